// A list of rows (field type 3), each with a value and a display text of one
// or more cells, under optional column headings. The current row's value is
// the prompt's value. Graphic clients draw and scroll the list themselves;
// on character terminals the engine moves the selection and draws the list.
#pragma once

#include <string>
#include <vector>

#include "engine/screens/CmListData.h"
#include "engine/screens/CmPrompt.h"

class CmPromptListBox : public CmPrompt {
 public:
  // A tree list holds rows with an indent and an expanded flag.
  CmPromptListBox(int fieldType, CmScreenHost* host, bool tree = false);

  void InsertChar(WCHAR c, bool silent) override;
  void Backspace(bool silent) override;
  void Select(int row, int column) override;
  bool PreTranslateKey(LONG& key, bool shift, LONG previousKey) override;
  void DrawText(CmTermWriter& writer, bool force) override;
  void ClearValue(bool reload) override;
  bool GetProperty(int id, int index, int subIndex, CmPropValue& value) override;
  const WCHAR* GetValue() override;
  void LoadFieldRef(CdynBuf& record) override;
  void ReloadDesign() override;
  bool SetProperty(int id, int index, int subIndex, const CmPropValue& value) override;
  void SetEditText(const WCHAR* text, int length) override;
  void SetValue(const WCHAR* text, bool silent) override;
  bool Validate() override;
  void ApplyFieldAnchors() override;

  void SelectRow(int row, bool force) { SetIndex(row, -1, force); }
  virtual void SetIndex(int row, int top, bool force);
  // position < 0: appended, or sorted in when the list is sorted.
  bool AddItem(int position, const WCHAR* value, const WCHAR* text);
  void SetListData(const WCHAR* text);
  virtual void ClearList(bool alsoColumns);
  // -1 when no row's first cell equals the text (or, allowing a prefix, begins with it).
  virtual int FindItem(const WCHAR* text, bool allowPrefix);
  void TypeAhead(WCHAR c);

  CmListContent& Content() { return m_list; }
  int GetCurrentRow() const { return m_nRow; }
  int GetTopRow() const { return m_nTop; }

 protected:
  void ReadTypeDesign(CdynBuf& cursor) override;
  void WriteTypeData(CbyteBuf& stream) override;
  // The style fields shared by the list box and the combo box designs, from
  // the row padding (the list box's row selector read in between).
  void ReadListStyleDesign(CdynBuf& c, bool withRowSelector);
  // Where a row of this text goes in a sorted list: before the first row
  // whose first cell is not below the text's first part (ignoring case).
  int SortedPosition(const WCHAR* text);
  // A formatted line clipped to the field width after the horizontal offset.
  void ClipToField(const CstrBuf& line, CstrBuf& out);
  // Lays the columns out again when the rows or columns changed; on a
  // terminal the rows are measured again too. True when it did.
  bool LayoutIfChanged();
  // Terminal row sizes: how many screen lines each row takes (cells of wrap
  // columns go on over further lines), kept in the row's rectangle.
  void MeasureRows();
  int RowLines(int row);
  // The screen lines of the rows from `from` up to, not including, `to`
  // (0 when `to` is not after `from`). Asked only about the rows near the
  // top row, so a move costs the same however long the list is.
  int LinesBetween(int from, int to);
  // Lets window messages run once every 100 rows of a long walk.
  void YieldEvery100(int row);
  // Writes every line of a row from screen line `line` on, clipped to the field.
  void DrawRowLines(CmTermWriter& writer, int row, int line, int lastLine);

  virtual void LoadListSource();
  // One entry of the stored list source, its cells separated by U+0002,
  // added as a row; false when no row could be added.
  virtual bool AddStoredEntry(const std::u16string& entry);
  // One row down or up by the list's rules.
  virtual void MoveDown();
  virtual void MoveUp();
  // Whether the heading takes the field's first line on a terminal.
  virtual bool HeadingShown() { return m_bHeadVisible; }
  // The terminal lines the rows have: the field's, less the heading's.
  int ShownLines();
  // On a terminal: the top row moved just so far that the current row's
  // lines are all shown; the list is then drawn whole.
  void KeepRowShown();
  // The top row that shows the last row on the last of the shown lines.
  int TopShowingLast();
  // The top row within the list's end after a move.
  void LimitTop();
  // One row at a time toward the row; a step that brings the current row no
  // nearer ends the walk, so a list changed under the walk never holds it.
  void StepToRow(int row);
  // The new row, or null when the list is full.
  CmListItem* InsertRow(int position, const WCHAR* value, const WCHAR* text);
  void RowsChanged();
  // After one row was added by itself (at `position`, or appended or sorted
  // in when negative): the columns' layout, when it is current, is widened
  // by that row alone; the list is sent and drawn again.
  void RowAdded(CmListItem* row, int position);
  void WidenForCells(int row, int column, int columnsBefore);
  // The one road by which a cell's text (0-based row and column the list
  // has) is replaced, whoever replaces it: the columns' layout forgets the
  // old text and widens for the new one, or a whole layout is owed.
  void ReplaceCellText(int row, int column, const WCHAR* text, int columnsBefore);
  // Takes a row out, its layout kept where it can be; false when there is no such row.
  bool RemoveRow(int index);
  // Every row moved out and back in its sorted place, whole; the caller
  // does the bookkeeping of a changed list.
  void Resort();
  void EnsureColumns(int count);
  virtual void NotifySelection(bool force);
  bool CellProperty(int id, int column, int row, const CmPropValue* set, CmPropValue* get);
  void Finish(int id, bool queue);

  bool m_bWrapAround = true;
  bool m_bCheckCellsAsBool = true;  // check-box cells read as booleans
  bool m_bLitWithoutSelector = false;  // on a terminal the current row shows even without the row selector
  // Terminal rows take one line each (the list data's row line); else a row
  // with a wrap column goes on over further lines.
  bool m_bOneLineRows = false;
  // Sorted set true sorts the rows again each time, not only when it was
  // false (a row inserted at a place of its own is then sorted in).
  bool m_bSortEveryTrue = false;
  CmListContent m_list;
  CmPromptListData m_render;
  DWORD m_altColor = 1;
  LONG m_nColIndex = 0;
  LONG m_nExtendColumn = -1;
  DWORD m_gridColor = 1;
  BYTE m_nGridLines = 0;
  DWORD m_headBack1 = 1, m_headBack2 = 1, m_headFore = 1;
  BYTE m_nHeadFill = 0;
  LONG m_nHeadPadding = -1;
  bool m_bHeadVisible = false;
  CstrBuf m_listSource;
  int m_nRow = 0;
  int m_nVisibleRows = 0;
  bool m_bDataChanged = false;
  LONG m_nRowPadding = -1;
  bool m_bRowSelector = true;
  BYTE m_nScrollBars = 0;
  int m_nOffset = 0;
  int m_nTop = 0;
  // Terminal drawing: the whole list must be drawn again; what the last draw
  // showed, so that a move of the selection redraws only two rows.
  bool m_bRedraw = false;
  int m_nLastDrawnRow = -1, m_nLastDrawnTop = 0;
  bool m_bSorted = false;
  CstrBuf m_rowText;
};
