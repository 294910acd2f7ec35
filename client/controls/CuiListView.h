// The list view (field type 4) and the engine's menus: items with an image
// and a text, one selected item, shown in one of the list styles (1 text, 2
// image and text: rows of equal height, "list mode"; 3 buttons, 4 desktop:
// tiles on a grid, "tile mode"). With the use-theme flag it takes its whole
// look from the theme's menu group. Items of kind 3 and above are separators
// and cannot be selected.
#pragma once

#include "client/controls/CuiListControl.h"

class CuiListView : public CuiListControl {
 public:
  explicit CuiListView(CuiControlHost* host, int type = vxListView);

  void InsertChar(WCHAR ch) override { TypeAheadInsert(ch); }
  void Backspace() override { TypeAheadBackspace(); }
  void OnKeyDown(UINT vk) override;
  void Paint(HDC dc, DWORD state) override;
  bool WriteValue(CbyteBuf& out) override;
  int GetSelectedIndex() const override { return m_nItem; }
  bool ScrollBy(int dx, int dy) override;
  void OnPenRelease(int x, int y, bool dragged) override;
  // A double tap on an item chooses it (record 2 with the double flag).
  void OnDoubleClick(int x, int y) override;
  void OnStoreObjectUpdated(const WCHAR* name) override;

  // ---- CuiScrollContainer ----
  int GetRowCount() const override { return ItemCount(); }
  bool GetItem(int index, CuiListItem*& out) const override;

  bool Select(int index, bool clearTypeAhead, bool notify, bool wrap);
  // The item under a canvas point; -1 none.
  int ItemAt(int x, int y) const;
  int ItemCount() const { return static_cast<int>(m_items.size()); }
  bool IsListMode() const { return m_bListMode; }
  int Style() const { return m_nStyle; }

 protected:
  bool ReadTypeData(CbyteBuf& in) override;
  bool SetProperty(const ScreenWire::PropertyUpdate& update) override;
  void Layout() override;
  void SelectAt(int x, int y) override;
  int SearchCount() const override { return ItemCount(); }
  const WCHAR* SearchText(int index, CstrBuf& scratch) const override;
  void SelectFound(int index) override { Select(index, false, true, false); }

 protected:
  // The item block: count, then per item its kind (when the type sends
  // kinds), image name and caption.
  bool ReadItems(CbyteBuf& in);
  // After the settings of a definition: the presentation made anew, laid
  // out, and the initial item selected without a report.
  void FinishRead(int initial);
  // Keeps the presentation when it serves the style, else makes the right one.
  void EnsureView();
  void MoveOnGrid(int dx, int dy);
  void ApplyTheme();

  int m_nItem = 0;
  int m_nStyle = 0;
  bool m_bKindBytes = true;  // the items of the block carry a kind byte
  bool m_bListMode = true;
  bool m_bUseTheme = false;
  std::vector<std::unique_ptr<CuiListItem>> m_items;
  int m_nRowPadding = 0;
  // View settings kept here so that a replaced presentation gets them again.
  struct Settings {
    int imageHeight = 0, imageWidth = 0, padBottom = 3, padLeft = 3, padRight = 3, padTop = 3;
    int objHeight = 0, objWidth = 0, scaleText = 0, overflow = 0, gridLines = 0, headPadding = -1;
    bool normalize = false, headVisible = false;
    COLORREF grid = 1, head1 = 1, head2 = 1, headFore = 1;
    int headFill = 0, highlightKind = 0;
  } m_set;
};
