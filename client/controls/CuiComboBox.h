// The combo box (field type 5): a one-line field showing the current row of
// a list beside a drop button, and the list dropped down below the field,
// painted over the other controls. The field never opens its list by
// itself: the drop button asks the server (record 21) and the server opens
// it with PROP_COMBO_OPEN. The list closes by that property or when the
// field loses the focus. Rows, columns, selection, keys, type-ahead (which
// the host runs with its interpreter held busy, so a screen that arrives
// during the search is applied after it) and taps on the list are the list
// box's; the presentation is laid out in the drop-down.
// UI thread only.
#pragma once

#include "client/controls/CuiListBox.h"
#include "client/controls/CuiPressTimer.h"

class CuiComboBox : public CuiListBox {
 public:
  explicit CuiComboBox(CuiControlHost* host);

  void Paint(HDC dc, DWORD state) override;
  void PaintOverlay(HDC dc) override;
  // The drop button's pressed look, shown at once (also for a press that is
  // no pen's: Alt+Down).
  void ShowButtonPressed(bool pressed) {
    m_bButtonPressed = pressed;
    ShowFieldNow();
  }
  bool WantsPointerFirst() const override { return m_bOpen && HasFocus(); }
  bool RouteHit(int x, int y, DWORD& routing) override;
  void OnKeyDown(UINT vk) override;
  void OnPenDown(int x, int y) override;
  void OnPenRelease(int x, int y, bool dragged) override;
  void CancelPen() override;
  void OnLostFocus() override;
  RECT ContentRect() const override { return m_rcListInner; }

  bool IsOpen() const { return m_bOpen; }
  int DropRows() const { return m_nDropRows; }
  const RECT& ListRect() const { return m_rcList; }
  // The drop button at the right end of the field, as wide as the field is high.
  RECT ButtonRect() const;

 protected:
  bool ReadSettings(CbyteBuf& in) override;
  bool SetProperty(const ScreenWire::PropertyUpdate& update) override;
  void Layout() override;
  void ApplyThemeDefaults() override;

 private:
  // The drop-down below the field: measured with its rows, as high as
  // the drop rows (and the heading) need.
  void LayoutList();
  // The field's draw style with the renderer and skin that paint the
  // drop-down's box; both null when the style draws no skin.
  void ResolveDropBox(CuiDrawStyle& style, CuiStyleRenderer*& renderer, CuiSkin*& skin) const;
  void SetOpen(bool open);
  // A theme colour, or the fallback where the theme leaves it unset.
  COLORREF ThemeColour(int id, COLORREF fallback) const;

  int m_nDropRows = 0;
  bool m_bOpen = false;
  bool m_bButtonHit = false;
  bool m_bButtonPressed = false;
  // The press on the drop button; the request it makes waits for the
  // pressed look's minimum.
  DWORD m_dwButtonTick = 0;
  CuiPressTimer m_pressTimer;
  bool m_bListDirty = true;
  RECT m_rcList{}, m_rcListInner{};
};
