// A table of rows and columns (field type 14) whose cells hold text and
// per-cell appearance, with one current cell the user moves to and may edit
// in place. Its value is the current cell's text. Rows, columns, cells and
// the heading are kept as in the list box; the grid adds the current column
// (display-only columns are passed over), the edit mode and the cell commit.
#pragma once

#include "engine/screens/CmPromptListBox.h"
#include "engine/screens/CmWrapLayout.h"

class CmPromptDataGrid : public CmPromptListBox {
 public:
  CmPromptDataGrid(int fieldType, CmScreenHost* host);

  void InsertChar(WCHAR c, bool silent) override;
  void Backspace(bool silent) override;
  void DeleteSelection(bool silent) override;
  void Select(int row, int column) override;
  bool PreTranslateKey(LONG& key, bool shift, LONG previousKey) override;
  void DrawText(CmTermWriter& writer, bool force) override;
  void ClearValue(bool clear) override;
  void GetSelection(int& start, int& length) override;
  bool GetProperty(int id, int index, int subIndex, CmPropValue& value) override;
  const WCHAR* GetValue() override;
  void LoadFieldRef(CdynBuf& record) override;
  bool SetProperty(int id, int index, int subIndex, const CmPropValue& value) override;
  void SetSelection(int startRow, int startColumn, int endRow, int endColumn, bool silent) override;
  void SetValue(const WCHAR* text, bool silent) override;
  void SetCellText(const WCHAR* text, int row, int column) override;
  int EnterKey(int key, int flag) override;
  void LoadDefaultValue(bool& result) override;
  // A value reloaded or set from outside, or a width anchored anew: the
  // edited cell is laid out again, so its layout never describes another text.
  void OnValueChanged() override;
  // The edit text as given (the list box's row search is not the grid's).
  void SetEditText(const WCHAR* text, int length) override;
  void ApplyFieldAnchors() override;

  // 0-based; -1 leaves that part as it is.
  void SetCurrentCell(int row, int column, int top, bool notify);
  // Fires "OnAfterCellEdit" for an edited cell; false when the script
  // cancelled. `rowAfter` receives where the cell's row is once the handler
  // has run, -1 when the handler removed it.
  bool CommitCell(int row, int column, int* rowAfter = nullptr);
  // The client's report that a cell's edit ended or began: the cell
  // committed, then the edit mode stored on the cell where its row is now.
  void CellEditReported(int row, int column, bool editing);
  // The cell an end of edit may name: the cell the client reported it began
  // to edit, or the current cell when no begun edit is known.
  bool IsEditedCell(int row, int column) const;
  int GetCurrentColumn() const { return m_nColumn; }
  bool IsEditing() const { return m_bEditMode; }
  // Terminal drawing: character cells scrolled off the left, and the first
  // visible line of the edited cell.
  int GetHorizontalScroll() const { return m_nOffset; }
  int GetCellLineOffset() const { return m_nCellOffsetY; }

 protected:
  void ReadTypeDesign(CdynBuf& cursor) override;
  void WriteTypeData(CbyteBuf& stream) override;
  // The grid's selection notice: the current cell's text becomes the value.
  void NotifySelection(bool notify) override;
  // Without its columns the grid's current column is the first again.
  void ClearList(bool alsoColumns) override;

 private:
  // The row a move key (Page Up or Down, Up, Down; the list's page and scroll
  // properties move the same way) leads to from the current row.
  int RowAfterMove(LONG key);
  // After a column or cell property, which may have grown the grid.
  void AfterColumnChange();
  // Where a move to (row, column) goes on the grid as it is now; -1 keeps
  // the current row or column.
  void ClampCell(int row, int column, int& targetRow, int& targetColumn);
  // The next (step 1) or previous (step -1) column that is not display-only, or -1.
  int SelectableColumn(int from, int step);
  // When the current column is display-only, the nearest one that is not
  // (after it first) becomes current, an edited cell committed first; true
  // when the column moved or a refused commit kept it (either way the cell
  // is to be reported again).
  bool LeaveDisplayOnlyColumn();
  bool m_bCommitting = false;  // the script's after-edit handler is running
  int m_nBegunRow = -1, m_nBegunColumn = -1;  // where the client's edit began, -1 when none
  void StoreCellText(const WCHAR* text, int row, int column, bool editMode);
  const WCHAR* CellText(int row, int column);
  void EditChanged(bool silent);
  void LoadDataText(const WCHAR* text);
  // Left edge of a column in character cells (the earlier shown columns and
  // one cell between each), before the horizontal scroll.
  int ColumnLeft(int column);
  // After a step to another column, a terminal scrolls so that it shows.
  void FollowColumn(int column, int step);
  // The edit text wrapped (a terminal: to the field height and the column's
  // width; a graphic client: in the field font and rectangle), and the caret
  // kept in view by the cell's offsets.
  void LayoutEdit();
  int CellWidth();
  int ExtentBetween(int from, int to);
  void LineStep(int step, int& caret, int& line);

  int m_nColumn = 0;
  bool m_bEditMode = false;
  int m_nSelStart = 0, m_nSelStartLine = 0, m_nSelEnd = 0, m_nSelEndLine = 0;
  std::u16string m_cell;
  CmWrapLayout m_editLayout;
  int m_nCellOffsetX = 0, m_nCellOffsetY = 0;
};
