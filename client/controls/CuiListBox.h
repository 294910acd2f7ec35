// The list box (field type 3): a scrollable table of rows and columns with an
// optional heading, one selected cell (row and column), keys, type-ahead,
// taps and touch scrolling. Its rows are drawn by the list-box presentation.
// The image list (type 19) and the multi-column list (type 22) are list boxes
// that keep their rows differently; they override the row hooks below.
#pragma once

#include "client/controls/CuiListControl.h"

class CuiListBox : public CuiListControl {
 public:
  explicit CuiListBox(CuiControlHost* host, int type = vxListBox);

  void InsertChar(WCHAR ch) override { TypeAheadInsert(ch); }
  void Backspace() override { TypeAheadBackspace(); }
  void OnKeyDown(UINT vk) override;
  void Paint(HDC dc, DWORD state) override { PaintList(dc, state, m_nRow, m_def.field); }
  bool WriteValue(CbyteBuf& out) override;
  int GetSelectedIndex() const override { return m_nRow; }
  void OnPenDown(int x, int y) override;
  void OnPenRelease(int x, int y, bool dragged) override;
  // A double tap on a row activates it (record 2 with the double flag), or
  // asks the engine (record 3) when it decides the selection.
  void OnDoubleClick(int x, int y) override;
  void OnStoreObjectUpdated(const WCHAR* name) override;

  // ---- CuiScrollContainer ----
  int GetRowCount() const override { return RowCount(); }
  bool GetRow(int index, CuiListRow*& out) const override;

  // Selects a cell; clamps; with notify and events bit 0x20 only asks the
  // server (record 16). True when the selection changed.
  bool Select(int row, int column, bool clearTypeAhead, bool notify);
  int SelectedRow() const { return m_nRow; }
  int SelectedColumn() const { return m_nColumn; }
  // The cell under a canvas point; false for none.
  virtual bool CellAt(int x, int y, int& row, int& column) const;
  virtual int RowCount() const { return static_cast<int>(m_rows.size()); }

 protected:
  bool ReadTypeData(CbyteBuf& in) override;
  bool SetProperty(const ScreenWire::PropertyUpdate& update) override;
  void Layout() override;
  void SelectAt(int x, int y) override;
  int SearchCount() const override { return RowCount(); }
  const WCHAR* SearchText(int index, CstrBuf& scratch) const override;
  void SelectFound(int index) override { Select(index, 0, false, true); }

  // The list block; false when it breaks off (what was read stays).
  virtual bool ReadListBlock(CbyteBuf& in);
  // Definition data after the list block.
  virtual bool ReadSettings(CbyteBuf& in);
  // The list style of a definition: extend column, grid lines and colour,
  // alternate colour, the heading's colours, fill, padding and visibility.
  void ReadStyle(CbyteBuf& in);
  // A row's top and height in list coordinates.
  virtual bool RowExtent(int row, int& top, int& height) const;
  // Cell property (ids 62-68): row = sub-index, column = index, both 1-based.
  virtual bool CellProperty(const ScreenWire::PropertyUpdate& u);
  // The row the selection moves to for a move of `delta` rows from the
  // selection (the tree skips hidden rows).
  virtual int MoveTarget(int target) const { return target; }
  // The theme's fall-backs for unset style values at field layout.
  virtual void ApplyThemeDefaults();
  // The heading's and the rows' paddings become the theme's, whatever the
  // definition gave: in design pixels for the rows' view, which scales them,
  // or `scaled` to the display for the grids, which take them as they are.
  void TakeThemePaddings(bool scaled = false);
  // The extent of a row of the grids, where every row has the view's row
  // height: found by multiplying, never by walking the rows.
  bool UniformRowExtent(int row, int& top, int& height) const;
  // Scrolls the row into view.
  void ScrollIntoView(int row);
  // The point in list coordinates (heading, origin and scroll taken out).
  POINT ToList(int x, int y) const;
  void SelectAfterRead(int row);
  // A new empty row of the column count (a tree row in the multi-column list).
  std::unique_ptr<CuiListRow> MakeRow() const;

  std::vector<std::unique_ptr<CuiListRow>> m_rows;
  int m_nColumn = 0, m_nRow = 0;
  int m_nLastTapColumn = -1, m_nLastTapRow = -1;
  int m_nRowPadding = 0;
};
