// The data grid (field type 14): a table of rows and columns with an optional
// heading and one current cell whose text the user edits in place.
//
// Contract:
// - The engine owns the table and the current cell: a tap on another cell
//   only reports the cell being left (value record, kind 4) and the tap
//   (record 2); the engine moves the current cell (PROP_LIST_ROWINDEX,
//   PROP_LIST_COLINDEX). Only a double tap, the definition and those two
//   properties move it on the client.
// - Every edit of the current cell's text (typing, Backspace, Delete,
//   PROP_CELL_VALUE) is recorded as the edited-cell record and sent at once
//   (record 1); entering and leaving edit mode sends record 25; a selection
//   the user changes sends record 6 (or waits for the next value record
//   while the server has not asked for remote input).
// - Outside edit mode the arrow keys go to the engine as key records; in
//   edit mode they move the caret. Enter toggles edit mode.
// - Cell properties past row 10000 or column 200 (or below 1) are ignored;
//   inside those limits missing rows and columns are made first.
// UI thread only.
#pragma once

#include "client/controls/CuiListBox.h"
#include "client/controls/CuiTextLayout.h"

class CuiDataGrid : public CuiListBox {
 public:
  explicit CuiDataGrid(CuiControlHost* host);

  void InsertChar(WCHAR ch) override;
  void Backspace() override;
  void Delete() override;
  void OnKeyDown(UINT vk) override;
  void Paint(HDC dc, DWORD state) override;
  bool WriteValue(CbyteBuf& out) override;
  bool ScrollBy(int dx, int dy) override;
  void OnPenMove(int x, int y) override;
  void OnPenRelease(int x, int y, bool dragged) override;
  void OnDoubleClick(int x, int y) override;
  void OnGotFocus() override;
  void OnLostFocus() override;
  bool TakesEnter() const override { return true; }
  bool OnEnter() override;

  // Moves the current cell (clamped, display-only columns passed over)
  // without a report; true when it moved.
  bool SelectCell(int row, int column);
  bool IsEditing() const { return m_bEditMode; }
  int CurrentColumn() const { return m_nColumn; }
  // The value of a cell; false outside the grid.
  bool CellText(int row, int column, CstrBuf& out) const;
  const CstrBuf& EditText() const { return m_value; }
  LONG Anchor() const { return m_nAnchorPos; }
  LONG Caret() const { return m_nCaretPos; }
  LONG CaretLine() const { return m_nCaretLine; }
  LONG FirstVisibleChar() const { return m_nFirstChar; }
  // The current cell on the canvas as the grid places it; `padded`: where
  // its text stands (a single line centred in the row).
  RECT CurrentCellRect(bool padded) const;

 protected:
  bool ReadSettings(CbyteBuf& in) override;
  bool SetProperty(const ScreenWire::PropertyUpdate& update) override;
  void ApplyThemeDefaults() override;
  bool HitItems(int x, int y, DWORD& routing) override;
  void SelectAt(int x, int y) override;
  bool CellProperty(const ScreenWire::PropertyUpdate& u) override;
  bool RowExtent(int row, int& top, int& height) const override;

 private:
  // The grid presentation that lays out and paints the heading and rows.
  CuiGridView& Grid() const;
  // Rows and columns made up to the 1-based row and column; false past the limits.
  bool Grow(int rows, int columns);
  void SetEditMode(bool on);
  // Writes the current cell's value; with `report` records the edit.
  void SetCurrentCellText(const WCHAR* text, bool report);
  // Stores the edited-cell record and asks the host to send it at once.
  void RecordEdit(const WCHAR* text, int row, int column);
  void LayoutEditor();
  void ScrollCaretIntoView();
  // Clamps and stores the selection; not silent: record 6 when it changed
  // (or `force`).
  void SetSelection(LONG anchorLine, LONG anchor, LONG caretLine, LONG caret, bool silent, bool force = false);
  void CollapseAt(LONG line, LONG position) { SetSelection(line, position, line, position, false); }
  void PositionFromPoint(int x, int y, LONG& line, LONG& position) const;
  void DeleteSelection();
  // Both ends of the selection, ordered.
  void SelectionSpan(LONG& from, LONG& to) const;
  int ColumnAlign() const;
  // The line's left edge inside the cell by the column's alignment.
  int AlignOffset(LONG line) const;
  void PaintEditor(HDC dc, const RECT& cell, bool focused);
  void Edited();

  CuiTextLayout m_layout;
  CuiTypedChar m_typed;  // the first half of a character typed as two units
  bool m_bEditMode = false;
  LONG m_nAnchorLine = 0, m_nAnchorPos = 0, m_nCaretLine = 0, m_nCaretPos = 0;
  LONG m_nFirstChar = 0, m_nFirstLine = 0;
  // The edited-cell record as WriteValue writes it.
  CstrBuf m_edited;
  int m_nEditRow = 0, m_nEditColumn = 0;
  LONG m_editSel[4] = {0, 0, 0, 0};
};
