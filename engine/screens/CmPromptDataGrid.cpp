#include "engine/screens/CmPromptDataGrid.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/CmDynArray.h"
#include "engine/screens/CmScreenHost.h"
#include "engine/screens/CmTermWriter.h"
#include "engine/screens/CmTextLayout.h"
#include "platform/window/Reentry.h"

using namespace ScreenWire;

namespace {

int Chars(const std::u16string& s) { return static_cast<int>(s.size()); }

}  // namespace

CmPromptDataGrid::CmPromptDataGrid(int fieldType, CmScreenHost* host) : CmPromptListBox(fieldType, host) {
  m_bWrapAround = false;
  m_bRowSelector = false;
  m_bOneLineRows = true;  // the lit cell is written on its row's one line
}

void CmPromptDataGrid::LoadFieldRef(CdynBuf& record) { CmPrompt::LoadFieldRef(record); }

// The design's style fields (no row selector) and columns; a display-only
// current column moves on to a selectable one.
void CmPromptDataGrid::ReadTypeDesign(CdynBuf& c) {
  ReadListStyleDesign(c, false);
  LeaveDisplayOnlyColumn();
}

bool CmPromptDataGrid::LeaveDisplayOnlyColumn() {
  CmListColumn* column = nullptr;
  if (!m_list.GetColumn(m_nColumn, column) || !column->displayOnly) return false;
  int next = SelectableColumn(m_nColumn, 1);
  if (next < 0) next = SelectableColumn(m_nColumn, -1);
  if (next < 0) return false;
  // A cell being edited is committed before the cell moves on, as any other
  // move does: else its edit never reaches the script and the value is lost.
  // A refused commit keeps the cell (and editing) where it is; the caller's
  // notice then reports that cell again.
  if (m_bEditMode && !CommitCell(m_nRow, m_nColumn)) return true;
  m_nColumn = next;
  return true;
}

void CmPromptDataGrid::WriteTypeData(CbyteBuf& s) {
  (void)(m_list.WriteBlock(s) && s.WriteShort(m_nRowPadding) && s.WriteByte(m_nScrollBars) &&
         s.WriteShort(m_nExtendColumn) && s.WriteByte(m_nGridLines) && s.WriteColor(m_gridColor) &&
         s.WriteColor(m_altColor) && s.WriteColor(m_headBack1) && s.WriteColor(m_headBack2) &&
         s.WriteByte(m_nHeadFill) && s.WriteColor(m_headFore) && s.WriteShort(m_nHeadPadding) &&
         s.WriteBool(m_bHeadVisible) && s.WriteShort(m_nRow) && s.WriteByte(m_nColumn));
}

// ---- Cells ----

const WCHAR* CmPromptDataGrid::CellText(int row, int column) {
  CmListItem* item = nullptr;
  m_cell.clear();
  if (m_list.GetRow(row, item) && column >= 0) m_cell = CmDynArray().Extract(item->text.GetText(), 1, column + 1, 1);
  return m_cell.c_str();
}

void CmPromptDataGrid::StoreCellText(const WCHAR* text, int row, int column, bool editMode) {
  if (row < 0) row = m_nRow;
  if (column < 0) column = m_nColumn;
  CmListItem* item = nullptr;
  if (!m_list.GetRow(row, item) || column >= m_list.GetColumnCount()) return;
  // Typed or sent by the client, the text changes its column as a script's would.
  ReplaceCellText(row, column, text, m_list.GetColumnCount());
  m_bEditMode = editMode;
}

int CmPromptDataGrid::ColumnLeft(int column) {
  int x = 0;
  CmListColumn* c = nullptr;
  for (int i = 0; i < column && m_list.GetColumn(i, c); ++i)
    if (c->shown) x += c->cellWidth + 1;
  return x;
}

void CmPromptDataGrid::FollowColumn(int column, int step) {
  CmListColumn* c = nullptr;
  if (!IsTerminal() || !m_list.GetColumn(column, c)) return;
  LayoutIfChanged();  // the column widths the scroll is measured in
  const int edge = ColumnLeft(column) - m_nOffset;
  const int by = c->cellWidth + (column > 0 ? 1 : 0);
  const int old = m_nOffset;
  if (step > 0 && edge > m_field.width)
    m_nOffset = std::max(old, std::min(m_nOffset + by, m_render.GetUsedWidth() - static_cast<int>(m_field.width)));
  else if (step < 0 && edge <= 0)
    m_nOffset = std::max(0, m_nOffset - by);
  if (m_nOffset != old) {
    m_bRedraw = true;
    Invalidate(kFieldChanged);  // a terminal draws only a field marked changed
  }
}

// A column made display-only while it is current, or added display-only
// by a cell or column property that grew the grid, hands the cell on, as the
// design's columns do: else the value edited (the client's cell, which it
// never puts in a display-only column) and the engine's cell differ.
void CmPromptDataGrid::AfterColumnChange() {
  if (LeaveDisplayOnlyColumn()) NotifySelection(true);
}

int CmPromptDataGrid::SelectableColumn(int from, int step) {
  CmListColumn* c = nullptr;
  for (int i = from + step; m_list.GetColumn(i, c); i += step)
    if (!c->displayOnly) return i;
  return -1;
}

// The current cell's text is the edit text and the data field's value; the
// caret stands where the column's alignment puts it.
void CmPromptDataGrid::ClearList(bool alsoColumns) {
  if (alsoColumns) m_nColumn = 0;
  CmPromptListBox::ClearList(alsoColumns);
}

void CmPromptDataGrid::NotifySelection(bool notify) {
  m_editText.SetText(CellText(m_nRow, m_nColumn));
  CmListColumn* c = nullptr;
  const int length = m_editText.GetLength();
  const int align = m_list.GetColumn(m_nColumn, c) ? c->align : 0;
  m_nSelEnd = m_nSelStart = align == AlignRight ? length : align == AlignCenter ? length / 2 : 0;
  const bool changed = m_pHost->SetFieldValue(m_nFieldNumber, m_editText.GetText()) != 0;
  if (changed || notify) {
    // Marked as the list box marks a new row, so a terminal draws the move.
    Invalidate(kRowIndexChanged);
    QueueChange(PROP_LIST_COLINDEX, 0, 0);
    m_pHost->SetScreenFlags(CmScreenHost::kScreenChanged);
  }
  m_nCellOffsetX = m_nCellOffsetY = 0;
  LayoutEdit();
}

// A target row or column on the grid as it is now: within its rows and
// columns, a display-only column passed over to the next selectable one.
void CmPromptDataGrid::ClampCell(int row, int column, int& targetRow, int& targetColumn) {
  targetRow = row < 0 ? m_nRow : std::clamp(row, 0, std::max(0, m_list.GetRowCount() - 1));
  targetColumn = m_nColumn;
  if (column < 0) return;
  targetColumn = std::clamp(column, 0, std::max(0, m_list.GetColumnCount() - 1));
  CmListColumn* c = nullptr;
  if (m_list.GetColumn(targetColumn, c) && c->displayOnly) {
    const int next = SelectableColumn(targetColumn, 1);
    if (next >= 0) targetColumn = next;
  }
}

void CmPromptDataGrid::SetCurrentCell(int row, int column, int top, bool notify) {
  int targetRow = 0, targetColumn = 0;
  ClampCell(row, column, targetRow, targetColumn);
  if (m_bEditMode && (targetRow != m_nRow || targetColumn != m_nColumn)) {
    if (!CommitCell(m_nRow, m_nColumn)) {
      NotifySelection(true);
      return;
    }
    // The after-edit handler may have removed rows, cleared the grid or moved
    // the cell: the move goes on on the grid as the handler left it.
    ClampCell(row, column, targetRow, targetColumn);
  }
  StepToRow(targetRow);
  if (top != -1) m_nTop = std::max(0, top);
  while (m_nColumn != targetColumn) {
    const int step = targetColumn > m_nColumn ? 1 : -1;
    const int next = SelectableColumn(m_nColumn, step);
    if (next < 0) break;
    m_nColumn = next;
    FollowColumn(next, step);
  }
  NotifySelection(notify);
}

bool CmPromptDataGrid::CommitCell(int row, int column, int* rowAfter) {
  if (rowAfter) *rowAfter = row;
  // The script's handler may itself move the cell (make its column display-
  // only): that move does not commit the cell a second time.
  if (!m_bEditMode || m_bCommitting) return true;
  struct Committing {
    bool& flag;
    explicit Committing(bool& f) : flag(f) { flag = true; }
    ~Committing() { flag = false; }
  } committing(m_bCommitting);
  CmListItem* item = nullptr;
  const uint64_t serial = m_list.GetRow(row, item) ? item->serial : 0;
  CstrBuf response(CellText(row, column));
  const std::u16string before = response.GetText();
  const bool cancelled = m_pHost->OnAfterCellEdit(row, column, response);
  // The handler may have removed, cleared, added or re-sorted rows: the cell
  // is where its row is now. A row that is gone takes its response with it,
  // since a cell property at its old number would write into the row that
  // took its place, or grow a cleared grid again.
  const int now = serial && column < m_list.GetColumnCount() ? m_list.FindRow(serial, row) : -1;
  if (rowAfter) *rowAfter = now;
  if (cancelled) {
    SetPropertyBool(PROP_CELL_EDITMODE, true);
    if (now >= 0) QueueChange(PROP_CELL_EDITMODE, column + 1, now + 1);
    return false;
  }
  // The edit the client began is committed: an end it sends later is for
  // the cell current then.
  m_nBegunRow = m_nBegunColumn = -1;
  if (now >= 0 && before != response.GetText()) {
    CmPropValue v;
    v.SetString(response.GetText());
    SetProperty(PROP_CELL_VALUE, column + 1, now + 1, v);
    // The response lands on the row that was edited, wherever the handler left it.
    VX_INVARIANT(m_list.GetRow(now, item) && item->serial == serial);
  }
  return true;
}

bool CmPromptDataGrid::IsEditedCell(int row, int column) const {
  // The client may begin an edit without moving the current cell first: the
  // cell it began is then the edited one, and the current cell is not.
  if (m_nBegunRow >= 0) return row == m_nBegunRow && column == m_nBegunColumn;
  return row == m_nRow && column == m_nColumn;
}

void CmPromptDataGrid::CellEditReported(int row, int column, bool editing) {
  // An end of edit is the end of the cell being edited: the script's response
  // is for that cell, and another cell's end would end this edit unheard.
  VX_INVARIANT(editing || !m_bEditMode || IsEditedCell(row, column));
  int now = row;
  if (!CommitCell(row, column, &now)) return;
  m_nBegunRow = editing ? now : -1;
  m_nBegunColumn = editing ? column : -1;
  if (now < 0) {
    m_bEditMode = editing;  // the cell's row is gone: the grid alone leaves or enters editing
    return;
  }
  CmPropValue v;
  v.SetBool(editing);
  SetProperty(PROP_CELL_EDITMODE, column + 1, now + 1, v);
}

void CmPromptDataGrid::SetCellText(const WCHAR* text, int row, int column) {
  StoreCellText(text, row, column, m_bEditMode);
  if (row == m_nRow && column == m_nColumn) m_editText.SetText(text ? text : u"");
}

void CmPromptDataGrid::SetValue(const WCHAR* text, bool) {
  const std::u16string wanted(text ? text : u"");
  if (wanted.empty()) return;
  CstrBuf want(wanted.c_str());
  for (int r = 0; r < m_list.GetRowCount(); ++r)
    for (int c = 0; c < m_list.GetColumnCount(); ++c)
      if (want.Equals(CellText(r, c), false)) {
        if (r != m_nRow || c != m_nColumn) SetCurrentCell(r, c, -1, true);
        return;
      }
}

const WCHAR* CmPromptDataGrid::GetValue() {
  if (IsCurrent()) return m_editText.GetText();
  ReadFieldValue(m_scratch);
  return m_scratch.GetText();
}

void CmPromptDataGrid::ClearValue(bool clear) {
  if (clear) m_list.ClearRows();
  m_nRow = m_nColumn = m_nTop = 0;
  m_bEditMode = false;
  m_nBegunRow = m_nBegunColumn = -1;  // the edit the client began is gone with it
  m_nSelStart = m_nSelStartLine = m_nSelEnd = m_nSelEndLine = 0;
  NotifySelection(true);
}

int CmPromptDataGrid::EnterKey(int, int) {
  m_bEditMode = !m_bEditMode;
  // Ended or begun here, the edit is the current cell's: an end the client
  // sends next is for that cell, not for one whose edit it began before.
  m_nBegunRow = m_nBegunColumn = -1;
  return 0;
}

// Entering the grid: the got-focus events see the field's value (an edit
// under way starts afresh), then the current cell is what is edited, the
// caret placed by the column's alignment and the cell's offsets at the start.
void CmPromptDataGrid::LoadDefaultValue(bool& result) {
  if (m_bEditMode) m_editText.Empty();
  if (m_editText.IsEmpty()) ReadFieldValue(m_editText);
  result = true;
  m_pHost->GotFocus(*this, m_editText, result);
  m_editText.SetText(CellText(m_nRow, m_nColumn));
  CmListColumn* c = nullptr;
  const int length = m_editText.GetLength();
  const int align = m_list.GetColumn(m_nColumn, c) ? c->align : 0;
  m_nSelEnd = m_nSelStart = align == AlignRight ? length : align == AlignCenter ? length / 2 : 0;
  m_nSelStartLine = 0;
  m_nSelEndLine = 0xFFFF;
  m_nCellOffsetX = m_nCellOffsetY = 0;
  LayoutEdit();
}

void CmPromptDataGrid::Select(int row, int column) { SetCurrentCell(row, column, -1, true); }

// ---- Editing the current cell ----

int CmPromptDataGrid::CellWidth() {
  CmListColumn* c = nullptr;
  return m_list.GetColumn(m_nColumn, c) ? std::max<int>(1, c->cellWidth - 1) : 1;
}

void CmPromptDataGrid::LayoutEdit() {
  LayoutIfChanged();
  const int width = CellWidth();
  int visible = 1;
  if (IsTerminal()) {
    visible = std::max<LONG>(1, m_field.height);
    m_editLayout.LayoutCells(m_editText.GetText(), true, visible, width);
  } else {
    // The engine keeps the graphic client's layout too: Up and Down hit it.
    m_editLayout.Layout(m_editText.GetText(), FieldFont(), true, m_field.laid);
    visible = std::max<LONG>(1, m_field.height / std::max(1, m_editLayout.GetLineHeight()));
  }
  const int caret = m_nSelEnd;
  if (m_editLayout.GetLineCount() > 1) {
    const int line = m_editLayout.LineOfChar(caret);
    if (line < m_nCellOffsetY) m_nCellOffsetY = line;
    if (line >= m_nCellOffsetY + visible) m_nCellOffsetY = line - visible + 1;
    m_nCellOffsetX = 0;
  } else {
    m_nCellOffsetY = 0;
    if (caret < m_nCellOffsetX) m_nCellOffsetX = caret;
    while (m_nCellOffsetX < caret && ExtentBetween(m_nCellOffsetX, caret) >= width) ++m_nCellOffsetX;
  }
}

// Cells on a terminal, pixels of the field font on a graphic client.
int CmPromptDataGrid::ExtentBetween(int from, int to) {
  if (IsTerminal()) return to - from;
  return m_editLayout.CaretX(0, to, 0) - m_editLayout.CaretX(0, from, 0);
}

// Up (step -1) or Down (step 1) in a cell of several lines: a terminal goes
// one cell up or down; a graphic client's layout is hit at the caret's x,
// half a line above the caret's line or half a line below the next.
void CmPromptDataGrid::LineStep(int step, int& caret, int& line) {
  const int length = m_editText.GetLength();
  line = m_editLayout.LineOfChar(caret);
  const int target = line + step;
  CmWrapLayout::Line from, to;
  if (step == 0 || !m_editLayout.GetLine(line, from) || !m_editLayout.GetLine(target, to)) return;
  if (IsTerminal()) {
    const bool lastLine = target == m_editLayout.GetLineCount() - 1;
    const int room = to.lastChar - to.firstChar + (lastLine ? 1 : 0);
    caret = std::min(length, to.firstChar + std::clamp(caret - from.firstChar, 0, std::max(0, room)));
    line = target;
    return;
  }
  CmListColumn* c = nullptr;
  const int align = m_list.GetColumn(m_nColumn, c) ? c->align : 0;
  const RECT& r = m_editLayout.GetRect();
  const int h = std::max(1, m_editLayout.GetLineHeight());
  const int top = static_cast<int>(r.top) + (line - m_nCellOffsetY) * h;
  const int x = static_cast<int>(r.left) + m_editLayout.CaretX(line, caret, 0) + m_editLayout.AlignShift(line, align);
  m_editLayout.HitTest(x, step < 0 ? top - h / 2 : top + h + h / 2, align, 0, m_nCellOffsetY, line, caret);
}

void CmPromptDataGrid::OnValueChanged() {
  const int length = m_editText.GetLength();
  m_nSelStart = std::clamp(m_nSelStart, 0, length);
  m_nSelEnd = std::clamp(m_nSelEnd, 0, length);
  LayoutEdit();
}

void CmPromptDataGrid::SetEditText(const WCHAR* text, int length) { CmPrompt::SetEditText(text, length); }

void CmPromptDataGrid::ApplyFieldAnchors() {
  CmPromptListBox::ApplyFieldAnchors();
  LayoutEdit();
}

void CmPromptDataGrid::EditChanged(bool silent) {
  m_nSelStartLine = m_nSelEndLine = 0xFFFF;
  // Stored first: the edit is laid out in its column's width as the new text makes it.
  StoreCellText(m_editText.GetText(), -1, -1, true);
  LayoutEdit();
  if (!silent) Invalidate(kValueChanged);
}

void CmPromptDataGrid::InsertChar(WCHAR c, bool silent) {
  std::u16string text(m_editText.GetText());
  const int from = std::clamp(std::min(m_nSelStart, m_nSelEnd), 0, Chars(text));
  const int to = std::clamp(std::max(m_nSelStart, m_nSelEnd), 0, Chars(text));
  text.replace(static_cast<size_t>(from), static_cast<size_t>(to - from), 1, c);
  m_editText.SetText(text.c_str());
  m_nSelStart = m_nSelEnd = from + 1;
  EditChanged(silent);
}

void CmPromptDataGrid::Backspace(bool silent) {
  std::u16string text(m_editText.GetText());
  int from = std::clamp(std::min(m_nSelStart, m_nSelEnd), 0, Chars(text));
  const int to = std::clamp(std::max(m_nSelStart, m_nSelEnd), 0, Chars(text));
  if (from == to) {
    if (from == 0) return;
    --from;
  }
  text.erase(static_cast<size_t>(from), static_cast<size_t>(to - from));
  m_editText.SetText(text.c_str());
  m_nSelStart = m_nSelEnd = from;
  EditChanged(silent);
}

// The selection, or the character at the caret; in a right-aligned column
// the caret then moves one left, staying with the text's end.
void CmPromptDataGrid::DeleteSelection(bool silent) {
  std::u16string text(m_editText.GetText());
  const int from = std::clamp(std::min(m_nSelStart, m_nSelEnd), 0, Chars(text));
  int to = std::clamp(std::max(m_nSelStart, m_nSelEnd), 0, Chars(text));
  if (from == to) {
    if (to == Chars(text)) return;
    ++to;
  }
  text.erase(static_cast<size_t>(from), static_cast<size_t>(to - from));
  m_editText.SetText(text.c_str());
  CmListColumn* c = nullptr;
  const bool right = m_list.GetColumn(m_nColumn, c) && c->align == AlignRight;
  m_nSelStart = m_nSelEnd = right ? std::max(0, from - 1) : from;
  EditChanged(silent);
}

void CmPromptDataGrid::GetSelection(int& start, int& length) {
  start = std::min(m_nSelStart, m_nSelEnd);
  length = std::abs(m_nSelEnd - m_nSelStart);
}

void CmPromptDataGrid::SetSelection(int startLine, int start, int endLine, int end, bool silent) {
  const int length = m_editText.GetLength();
  start = std::clamp(start, 0, length);
  end = std::clamp(end, 0, length);
  const bool changed =
      start != m_nSelStart || end != m_nSelEnd || startLine != m_nSelStartLine || endLine != m_nSelEndLine;
  m_nSelStart = start, m_nSelEnd = end, m_nSelStartLine = startLine, m_nSelEndLine = endLine;
  if (changed) LayoutEdit();
  if (changed && !silent) Invalidate(kValueChanged);
}

// ---- Keys ----

// A page is the visible rows but one, and at least one row: a grid showing
// no row or one still pages, and never against the key's direction.
int CmPromptDataGrid::RowAfterMove(LONG key) {
  const int last = std::max(0, m_list.GetRowCount() - 1), page = std::max(1, m_nVisibleRows - 1);
  switch (key) {
    case 0x10021: return std::max(0, m_nRow - page);
    case 0x10022: return std::min(m_nRow + page, last);
    case 0x10026: return std::max(0, m_nRow - 1);
    case 0x10028: return std::min(m_nRow + 1, last);
    default: return m_nRow;
  }
}

bool CmPromptDataGrid::PreTranslateKey(LONG& key, bool shift, LONG) {
  if (m_bEditMode) {
    // Caret keys inside the cell; Up and Down move a line within a cell
    // that wraps over several (on terminals, one cell up or down).
    const int length = m_editText.GetLength();
    int caret = m_nSelEnd;
    if (key == 0x10024) caret = 0;
    if (key == 0x10023) caret = length;
    if (key == 0x10025) caret = std::max(0, caret - 1);
    if (key == 0x10027) caret = std::min(length, caret + 1);
    int line = 0;
    if (m_editLayout.GetLineCount() > 1) {
      LayoutEdit();
      line = m_editLayout.LineOfChar(caret);
      LineStep(key == 0x10026 ? -1 : key == 0x10028 ? 1 : 0, caret, line);
    }
    // Shift keeps the selection's start where a graphic client draws it.
    if (shift && !IsTerminal())
      SetSelection(m_nSelStartLine, m_nSelStart, line, caret, false);
    else
      SetSelection(line, caret, line, caret, false);
    return true;
  }
  const int oldRow = m_nRow, oldColumn = m_nColumn, last = std::max(0, m_list.GetRowCount() - 1);
  switch (key) {
    case 0x10021:
    case 0x10022:
    case 0x10026:
    case 0x10028: SetCurrentCell(RowAfterMove(key), -1, -1, true); break;
    case 0x10023: SetCurrentCell(last, -1, -1, true); break;
    case 0x10024: SetCurrentCell(0, -1, -1, true); break;
    case 0x10025: {
      const int previous = SelectableColumn(m_nColumn, -1);
      if (previous >= 0) SetCurrentCell(-1, previous, -1, true);
      break;
    }
    case 0x10027: {
      const int next = SelectableColumn(m_nColumn, 1);
      if (next >= 0) SetCurrentCell(-1, next, -1, true);
      break;
    }
    default: break;
  }
  if (m_nRow != oldRow || m_nColumn != oldColumn) m_pHost->OnRowColChange(m_nPromptNumber, m_nRow, m_nColumn);
  return true;
}

// ---- Properties ----

// Rows "value | cell | cell" (the bars are cell marks; the value is dropped),
// then U+0004 and the column records.
void CmPromptDataGrid::LoadDataText(const WCHAR* text) {
  ClearList(true);
  CmListContent parsed;
  std::u16string all(text ? text : u"");
  const size_t group = all.find(u'\u0004');
  std::u16string rows = all.substr(0, group);
  std::replace(rows.begin(), rows.end(), u'|', u'\u0002');
  parsed.ParseListText((rows + (group == std::u16string::npos ? u"" : all.substr(group))).c_str());
  CmListColumn* c = nullptr;
  for (int i = 0; parsed.GetColumn(i, c); ++i) {
    CdynBuf record(2);
    c->Write(record);
    if (CmListColumn* added = m_list.AddColumn()) added->Parse(record.GetText(), 2);
  }
  CmListItem* row = nullptr;
  for (int r = 0; parsed.GetRow(r, row); ++r)
    if (!InsertRow(-1, u"", row->text.GetText())) break;
  RowsChanged();
}

bool CmPromptDataGrid::GetProperty(int id, int index, int subIndex, CmPropValue& v) {
  switch (id) {
    case PROP_CELL_EDITMODE:
      if (subIndex < 1 || subIndex > m_list.GetRowCount() || index < 1 || index > m_list.GetColumnCount())
        return false;
      v.SetBool(m_bEditMode);
      return true;
    case PROP_LIST_COLINDEX: v.SetULong(static_cast<ULONG>(m_nColumn)); return true;
    case PROP_TEXT_SELSTART:
      v.SetULong(static_cast<ULONG>(m_nSelStartLine) << 16 | (static_cast<ULONG>(m_nSelStart) & 0xFFFF));
      return true;
    case PROP_TEXT_SELEND:
      v.SetULong(static_cast<ULONG>(m_nSelEndLine) << 16 | (static_cast<ULONG>(m_nSelEnd) & 0xFFFF));
      return true;
    case PROP_LIST_ROWSELECTOR: return CmPrompt::GetProperty(id, index, subIndex, v);
    default: return CmPromptListBox::GetProperty(id, index, subIndex, v);
  }
}

bool CmPromptDataGrid::SetProperty(int id, int index, int subIndex, const CmPropValue& v) {
  const ULONG packed = static_cast<ULONG>(v.GetLong());
  switch (id) {
    case PROP_CELL_EDITMODE:
      if (subIndex >= 1 && subIndex <= CmListContent::kMaxRows && index >= 1 && index <= CmListContent::kMaxColumns) {
        CmPromptListBox::SetProperty(id, index, subIndex, v);  // grows rows and columns
        m_bEditMode = v.GetBool();
      }
      return true;
    case PROP_LIST_COLINDEX: SetCurrentCell(-1, v.GetLong(), -1, true); break;
    case PROP_LIST_ROWINDEX: SetCurrentCell(v.GetLong(), -1, -1, true); break;
    // Moves of the current cell like any other, so an edited cell is committed.
    case PROP_LIST_PAGEDOWN: SetCurrentCell(RowAfterMove(0x10022), -1, -1, true); break;
    case PROP_LIST_PAGEUP: SetCurrentCell(RowAfterMove(0x10021), -1, -1, true); break;
    case PROP_LIST_SCROLLDOWN: SetCurrentCell(RowAfterMove(0x10028), -1, -1, true); break;
    case PROP_LIST_SCROLLUP: SetCurrentCell(RowAfterMove(0x10026), -1, -1, true); break;
    case PROP_LIST_ADDITEM: {
      CmDynArray a;
      CstrBuf text(a.Extract(v.GetText(), 2, 0, 0));
      if (CmListItem* added = InsertRow(subIndex, u"", text.GetText())) RowAdded(added, subIndex);
      break;
    }
    case PROP_LIST_DATA:
      LoadDataText(v.GetText());
      if (LeaveDisplayOnlyColumn()) NotifySelection(true);
      break;
    case PROP_TEXT_SELSTART:
      SetSelection(static_cast<int>(packed >> 16), static_cast<int>(packed & 0xFFFF), m_nSelEndLine, m_nSelEnd, false);
      break;
    case PROP_TEXT_SELEND:
      SetSelection(m_nSelStartLine, m_nSelStart, static_cast<int>(packed >> 16), static_cast<int>(packed & 0xFFFF),
                   false);
      break;
    case PROP_LIST_ROWSELECTOR: return CmPrompt::SetProperty(id, index, subIndex, v);
    default: {
      if (!CmPromptListBox::SetProperty(id, index, subIndex, v)) return false;
      const bool cell = id >= PROP_CELL_BACKCOLOR1 && id <= PROP_CELL_VALUE;
      const bool column = (id >= PROP_COLUMN_ALIGN && id <= PROP_COLUMN_WIDTH) || id == PROP_LIST_SETCOLUMN;
      if (cell || column) AfterColumnChange();
      return true;
    }
  }
  Finish(id, false);
  return true;
}

// ---- Terminal ----

// The list box draws the heading and rows; the current cell is written over
// them highlighted, at its column.
void CmPromptDataGrid::DrawText(CmTermWriter& writer, bool force) {
  const bool redraw = m_field.changed || force;
  CmPromptListBox::DrawText(writer, force);
  if (!redraw || m_nRow < m_nTop || m_nRow >= m_nTop + m_nVisibleRows) return;
  int x = 0;
  CmListColumn* c = nullptr;
  for (int i = 0; i < m_nColumn && m_list.GetColumn(i, c); ++i)
    if (c->shown) x += c->cellWidth + 1;
  if (!m_list.GetColumn(m_nColumn, c) || !c->shown) return;
  x -= m_nOffset;
  if (x < 0 || x >= m_field.width) return;
  CmTextLayout& layout = m_pHost->GetTextLayout();
  CstrBuf cell;
  const int width = std::min<int>(c->cellWidth, static_cast<int>(m_field.width) - x);
  // The cell shows the edit text from its offsets: the caret's wrap line
  // (from the first visible one) or, on one line, from the horizontal offset.
  int shownFrom = m_nCellOffsetX, caretAt = m_nSelEnd - m_nCellOffsetX;
  CstrBuf text(m_editText);
  if (m_editLayout.GetLineCount() > 1) {
    CmWrapLayout::Line l;
    const int caretLine = std::max(m_nCellOffsetY, m_editLayout.LineOfChar(m_nSelEnd));
    if (m_editLayout.GetLine(caretLine, l)) {
      const std::u16string all(m_editText.GetText());
      const size_t from = std::min(all.size(), static_cast<size_t>(std::max(0, l.firstChar)));
      text.SetText(all.substr(from, static_cast<size_t>(std::max(0, l.lastChar - l.firstChar + 1))).c_str());
      shownFrom = 0;
      caretAt = m_nSelEnd - l.firstChar;
    }
  }
  if (layout.SetText(text.GetText()))
    layout.PadToWidth(cell, std::max(0, shownFrom), width, c->align, u' ');
  else
    cell.AppendChars(u' ', width);
  const int line = m_field.top + (m_bHeadVisible ? 1 : 0) + m_nRow - m_nTop;
  writer.WriteAt(m_field.left + x, line, cell.GetText(), true, false);
  writer.InverseOff();
  m_nCaretColumn = m_field.left + x + std::clamp(caretAt, 0, width);
  m_nCaretRow = line;
}
