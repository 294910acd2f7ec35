// The base of every list control: a control with two embedded scroll bars
// (0 horizontal along the bottom, 1 vertical along the right edge) that
// answers its item presentation as a CuiScrollContainer, and the scrolling, pen,
// tap and type-ahead behaviour the list controls share.
//
// Contract:
// - RouteHit first gives a press on a shown bar to that bar (routing 9 for
//   the thumb, 5 for arrows and track); the control's own item test runs only
//   for points off the bars (HitItems).
// - A step, a drag or a new bar rectangle that moves a bar calls OnScroll,
//   which repaints the field; touch scrolling (ScrollBy) also reports the new
//   positions (record 8).
// - The type-ahead search lets the user interface breathe every 100 rows
//   through the host's PumpMessages. The host keeps its interpreter busy while
//   a control handles a key, so a screen (or the session's end) that arrives
//   during the search is applied after it and never deletes the control under
//   it. Keys, characters and pen messages that come meanwhile wait in the
//   queue, in their order, and act on the entry the search chose; a search
//   outranked by new entries chooses nothing.
// UI thread only.
#pragma once

#include <memory>
#include <vector>

#include "client/controls/CuiControl.h"
#include "client/controls/CuiItemView.h"
#include "client/controls/CuiScrollBar.h"
#include "client/controls/CuiSearchGuard.h"

class CuiListControl : public CuiControl, public CuiScrollContainer {
 public:
  static constexpr DWORD kTapMs = 250;
  static constexpr int kPumpEvery = 100;

  CuiListControl(int type, CuiControlHost* host);

  bool RouteHit(int x, int y, DWORD& routing) override;
  void OnPenDown(int x, int y) override;
  void CancelPen() override;
  void OnPenMove(int x, int y) override;
  bool OnHoldTimer() override;
  bool ScrollBy(int dx, int dy) override;
  void OnScroll() override;

  // ---- CuiScrollContainer: what every list answers alike ----
  int GetColumnCount() const override { return ColumnCount(); }
  bool GetColumn(int index, CuiListColumn*& out) const override;
  bool GetImage(const WCHAR* name, CbyteBuf& out) override;
  void SetPageStep(int axis, int pixels) override;
  void PlaceScrollBar(int axis, RECT& rect) override;
  void SetScrollMax(int axis, int pixels) override;

  CuiScrollBar& Bar(int axis) { return axis == 0 ? m_hbar : m_vbar; }
  int HPos() const { return m_hbar.GetPos(); }
  int VPos() const { return m_vbar.GetPos(); }
  int ColumnCount() const { return static_cast<int>(m_columns.size()); }
  CstrBuf& TypeAheadText() { return m_typeAhead; }
  CuiItemView* View() const { return m_pView.get(); }
  // Where the presentation lays its items out: the field inside its frame
  // (a combo box: its drop-down).
  virtual RECT ContentRect() const;

 protected:
  // The control's own part of a press off the bars: the label (a focus
  // request at the release), the heading (no hit) or the items, where the
  // press selects the entry under the pen (SelectAt).
  virtual bool HitItems(int x, int y, DWORD& routing);
  virtual void SelectAt(int x, int y) = 0;
  // Type-ahead: the number of entries and the text an entry is found by.
  virtual int SearchCount() const = 0;
  virtual const WCHAR* SearchText(int index, CstrBuf& scratch) const = 0;
  // Selects a found entry (type-ahead text kept, notified).
  virtual void SelectFound(int index) = 0;

  // The first entry whose text equals the typed text, else (with prefixes)
  // the first that starts with it, both without regard to case; -1 none, or
  // when the search was overtaken while messages were pumped.
  int FindEntry(const WCHAR* text, bool allowPrefix);
  void TypeAheadInsert(WCHAR ch);
  void TypeAheadBackspace();
  // One type-ahead search (insert or Backspace).
  void TypeAhead(WCHAR ch);
  // Releases a pressed bar; true when one was pressed.
  bool ReleaseBars();
  // Field repaint and a canvas repaint (a full one when the theme does not
  // draw the field's box).
  void RequestRepaint();
  // Skins and modes of both bars by the scroll-bars option.
  void LayoutBars(int option);
  // Lays the presentation out in the content rectangle when the data or the
  // settings changed since the last layout (measuring is done only then).
  void EnsureMeasured();
  // Label, frame and the measured view with the frame's text colour; false
  // when the field has nothing to paint.
  bool PaintFrame(HDC dc, DWORD state, const ScreenWire::ScreenBlock& block);
  // Label, frame, measured view, heading, items and bars.
  void PaintList(HDC dc, DWORD state, int selected, const ScreenWire::ScreenBlock& block);
  // The start every list's release shares; false when the release ends
  // there: no press, a bar let go, the label's focus request, or a drag
  // reported with the selection (item, subItem).
  bool ReleaseStart(bool dragged, int item, int subItem);
  // Records of the list block: columns replaced (separator 3).
  void SetColumns(const std::vector<std::u16string>& records);
  // Columns up to the 1-based index exist; false for an index out of range.
  bool GrowColumns(int index);
  // Column property by 1-based index; `grow` appends missing columns.
  bool ColumnProperty(const ScreenWire::PropertyUpdate& u, bool grow);
  // A text whose length must lie inside the data; false (read position at
  // the end) for a cut or oversized one.
  static bool ReadText(CbyteBuf& in, CstrBuf& out);
  // The list block of a PROP_LIST_DATA value into a buffer.
  static bool ValueBytes(const CmPropValue& value, CbyteBuf& out);
  // Notes a pen down for the tap rules; answers whether it follows the
  // previous pen down within the tap time.
  void NotePenDown();
  // A stored image arrived: every item that names it (any case) shows it.
  void RefreshItemImages(std::vector<std::unique_ptr<CuiListItem>>& items, const WCHAR* name);
  bool IsDoubleTapPress() const;

  std::vector<std::unique_ptr<CuiListColumn>> m_columns;
  std::unique_ptr<CuiItemView> m_pView;
  CstrBuf m_typeAhead;
  CuiSearchGuard m_search;
  HWND m_hWnd = nullptr;
  CuiScrollBar m_hbar, m_vbar;
  bool m_bPenDown = false;
  DWORD m_dwPenDown = 0, m_dwPrevPenDown = 0;
  bool m_bMeasure = true;
  bool m_bLabelHit = false;
  int m_nScrollOption = 0;
};
