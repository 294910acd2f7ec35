/*
 * Keeps a list of rows and a current row, and makes the current row's value the value of the
 * prompt. Rows come from a stored source, a whole list text or one at a time, and InsertRow puts
 * each in place. Keys, typed text and properties move the selection through SetIndex or a single
 * step, and NotifySelection then hands the value to the host. Changes to rows or columns either
 * adjust the column layout at once or set m_bDataChanged, which LayoutIfChanged settles at the
 * next DrawText.
 */
#include "engine/screens/CmPromptListBox.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "common/CmDynArray.h"
#include "engine/screens/CmScreenHost.h"
#include "engine/screens/CmTermWriter.h"
#include "engine/screens/CmTextLayout.h"

using namespace ScreenWire;

namespace {

// The first cell of a row text: cut at the first U+0002, then at U+0003.
std::u16string FirstCell(const WCHAR* text) {
  // Null counts as empty. A separator that is not there gives npos, and substr then keeps the
  // whole text, so a plain text comes back uncut.
  std::u16string s(text ? text : u"");
  s = s.substr(0, s.find(u'\u0002'));
  return s.substr(0, s.find(u'\u0003'));
}

// Folds only A to Z; other letters, accented ones included, keep their case and so differ by case
// when sorting and finding.
std::u16string Lower(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return s;
}

}  // namespace

CmPromptListBox::CmPromptListBox(int fieldType, CmScreenHost* host, bool tree)
    : CmPrompt(fieldType, host), m_list(tree), m_render(&m_list, &host->GetTheme()) {
  m_render.SetTextLayout(&host->GetTextLayout());
}

// ---- Loading ----

void CmPromptListBox::LoadFieldRef(CdynBuf& record) {
  // The base class takes its own part of the record first, which leaves the cursor at the list
  // source. The sorted flag must be read before LoadListSource, because InsertRow asks it where
  // each row goes.
  CmPrompt::LoadFieldRef(record);
  m_listSource.SetText(record.Next(u""));
  m_bSorted = record.NextBool(false);
  LoadListSource();
}

// Stored rows are separated by U+0003 with "|" between value and text.
void CmPromptListBox::LoadListSource() {
  // The separators are replaced in a copy, so m_listSource stays as stored and ClearValue can load
  // it again. A source of 1|One, U+0003, 2|Two becomes two entries of two cells each.
  m_list.ClearRows();
  CstrBuf source(m_listSource);
  source.ReplaceCharWith(0x0003, 0x0001);
  source.ReplaceCharWith(u'|', 0x0002);
  // Without this test an empty source would still go once through the loop and add one blank row.
  if (!source.IsEmpty()) {
    std::u16string all(source.GetText());
    size_t start = 0;
    for (int i = 0;; ++i) {
      YieldEvery100(i);
      const size_t end = all.find(u'\u0001', start);
      // The last entry has no separator after it, and the length npos takes all that is left. A
      // source that ends in a separator therefore ends with an empty row.
      const std::u16string entry = all.substr(start, end == std::u16string::npos ? end : end - start);
      if (!AddStoredEntry(entry) || end == std::u16string::npos) break;
      start = end + 1;
    }
  }
  RowsChanged();
}

// The entry's cells are its text; all of them together are its value.
bool CmPromptListBox::AddStoredEntry(const std::u16string& entry) {
  // For the stored entry 1|One the text is the two cells 1 and One, and the value is the same text
  // joined by U+0003 instead of U+0002.
  std::u16string value = entry;
  std::replace(value.begin(), value.end(), u'\u0002', u'\u0003');
  return InsertRow(-1, value.c_str(), entry.c_str()) != nullptr;
}

void CmPromptListBox::ReadTypeDesign(CdynBuf& c) { ReadListStyleDesign(c, true); }

void CmPromptListBox::ReadListStyleDesign(CdynBuf& c, bool withRowSelector) {
  // Each read moves the cursor on, so the reads must keep the order of the design. A design
  // without a row selector must pass false, or every later field would be read from the wrong
  // place.
  m_nRowPadding = DesignCoord(c, -1);
  if (withRowSelector) m_bRowSelector = c.NextBool(true);
  m_nScrollBars = c.NextByte(0);
  m_nExtendColumn = DesignCoord(c, -1);
  m_nGridLines = c.NextByte(0);
  m_gridColor = c.NextHex(1);
  m_altColor = c.NextHex(1);
  m_headBack1 = c.NextHex(1);
  m_headBack2 = c.NextHex(1);
  m_nHeadFill = c.NextByte(0);
  m_headFore = c.NextHex(1);
  m_nHeadPadding = DesignCoord(c, -1);
  m_bHeadVisible = c.NextBool(true);
  // The design's columns replace the list's; the rows stay.
  const int columns = std::clamp<LONG>(c.NextLong(0), 0, CmListContent::kMaxColumns);
  // The count was clamped, so a negative one reads no columns and a large one stops at the list's
  // limit.
  m_list.ClearColumns();
  for (int i = 0; i < columns; ++i) m_list.AddColumn()->Parse(c.Next(u""), 3);
}

// The base design and the list box's fields, its columns, both anchorings;
// the field's height is the number of visible rows.
void CmPromptListBox::ReloadDesign() {
  // EnsureColumns comes after the base reload, so a design that names no columns still gets enough
  // for the first row's cells. The flag then makes the next draw lay out everything.
  CmPrompt::ReloadDesign();
  EnsureColumns(0);
  m_nVisibleRows = m_field.height;
  m_bDataChanged = true;
}

// Anchoring may change the height: the visible rows follow it.
void CmPromptListBox::ApplyFieldAnchors() {
  CmPrompt::ApplyFieldAnchors();
  m_nVisibleRows = std::max<LONG>(0, m_field.height);
}

// A count of zero or less means as many columns as the first row has cells, and one for an empty
// list. Columns are only ever added here, and the loop ends early when the list takes no more.
void CmPromptListBox::EnsureColumns(int count) {
  if (count <= 0) {
    CmListItem* first = nullptr;
    count = m_list.GetRow(0, first) ? CmDynArray().DCount(first->text.GetText(), 0x0002) : 1;
    count = std::max(count, 1);
  }
  while (m_list.GetColumnCount() < count && m_list.AddColumn()) {
  }
}

// ---- Rows ----

bool CmPromptListBox::AddItem(int position, const WCHAR* value, const WCHAR* text) {
  CmListItem* added = InsertRow(position, value, text);
  if (!added) return false;
  RowAdded(added, position);
  return true;
}

// A list filled a row at a time (a script's AddItem in a loop) would else lay
// every row out again for each row it adds.
void CmPromptListBox::RowAdded(CmListItem* row, int position) {
  // Counted before EnsureColumns, so that WidenForCells can tell whether the new row brought a new
  // column and a whole layout is due. The row is looked up by its serial, since sorting may have
  // put it anywhere.
  const int columns = m_list.GetColumnCount();
  EnsureColumns(0);
  WidenForCells(m_list.FindRow(row->serial, position < 0 ? m_list.GetRowCount() - 1 : position), -1, columns);
  Invalidate(kListDataChanged);
  NotifySelection(true);
}

// Rows only grew since the last layout (a row added, empty rows added, an
// empty cell filled): the autosize columns widen for the cells of `row`
// (-1 none) in `column` (-1 all) alone. Rows of several lines are measured
// again whole: a wider column changes how the other rows wrap.
void CmPromptListBox::WidenForCells(int row, int column, int columnsBefore) {
  // Widening needs a layout that is still current, the same columns as before, and rows whose
  // height cannot change. If one of these fails, or WidenForRow cannot do it, the whole layout is
  // left to the next draw.
  const bool widen = !m_bDataChanged && columnsBefore == m_list.GetColumnCount() && (!IsTerminal() || m_bOneLineRows);
  if (!widen || !m_render.WidenForRow(row, column)) m_bDataChanged = true;
  m_bRedraw = IsTerminal();
}

// A row taken out (a script's RemoveItem in a loop): the columns keep their
// layout unless the row held the last of a column's widest cells.
bool CmPromptListBox::RemoveRow(int index) {
  CmListItem* row = nullptr;
  if (!m_list.GetRow(index, row)) return false;
  // ForgetRow must run while the row is still in the list, as it finds it by index. When a whole
  // layout is already owed there is nothing to keep and the call is skipped.
  if (m_bDataChanged || !m_render.ForgetRow(index)) m_bDataChanged = true;
  m_bRedraw = IsTerminal();
  return m_list.RemoveRow(index);
}

// The closing step after many rows were loaded or sorted: one whole layout, one notice to the
// client and one selection notice, instead of one of each per row.
void CmPromptListBox::RowsChanged() {
  m_bDataChanged = true;
  m_bRedraw = IsTerminal();
  EnsureColumns(0);
  Invalidate(kListDataChanged);
  NotifySelection(true);
}

// One row in place, without the bookkeeping, so loads of many rows do it once.
CmListItem* CmPromptListBox::InsertRow(int position, const WCHAR* value, const WCHAR* text) {
  // A row without text shows its value: value 7 with an empty text is displayed, sorted and found
  // as 7.
  const WCHAR* shown = text && *text ? text : (value ? value : u"");
  // A position given by the caller wins over sorting; only a negative one is replaced by the
  // sorted place.
  if (position < 0 && m_bSorted) position = SortedPosition(shown);
  CmListItem* item = m_list.AddRow(position);
  if (!item) return nullptr;  // the list is full: nothing changes
  item->value.SetText(value ? value : u"");
  item->text.SetText(shown);
  return item;
}

int CmPromptListBox::SortedPosition(const WCHAR* text) {
  const std::u16string key = Lower(FirstCell(CmDynArray().Extract(text, 1, 1, 1)));
  CmListItem* row = nullptr;
  for (int r = 0; m_list.GetRow(r, row); ++r) {
    YieldEvery100(r);
    const std::u16string other = FirstCell(row->text.GetText());
    // Rows with an empty first cell are passed over, as they say nothing about the order. An equal
    // row ends the search too, so a new pear goes in before a Pear already there.
    if (!other.empty() && Lower(other) >= key) return r;
  }
  return m_list.GetRowCount();
}

void CmPromptListBox::SetListData(const WCHAR* text) {
  CmListColumn* only = nullptr;
  // A single column without a caption is taken for the one EnsureColumns makes by itself, and goes
  // with the rows. Other columns stay and keep their settings.
  ClearList(m_list.GetColumnCount() == 1 && m_list.GetColumn(0, only) && only->caption.IsEmpty());
  CmListContent parsed;
  parsed.ParseListText(text);
  CmListColumn* c = nullptr;
  // Starts after the columns the list already has, so only the extra ones are taken over: with two
  // kept and four parsed, the third and fourth are added. Each is copied by writing it to a record
  // and parsing that with the same separator.
  for (int i = m_list.GetColumnCount(); parsed.GetColumn(i, c); ++i) {
    CdynBuf record(2);
    c->Write(record);
    if (CmListColumn* added = m_list.AddColumn()) added->Parse(record.GetText(), 2);
  }
  CmListItem* row = nullptr;
  for (int r = 0; parsed.GetRow(r, row); ++r) {
    YieldEvery100(r);
    // Rows go in by InsertRow, so a sorted list sorts them; the first one refused ends the load
    // and the rows before it stay.
    if (!InsertRow(-1, row->value.GetText(), row->text.GetText())) break;
  }
  RowsChanged();
}

void CmPromptListBox::ClearList(bool alsoColumns) {
  // The selection goes back to row 0 before the rows go, so the notice at the end finds no row and
  // sets the field's value to empty. No row counts as drawn any more.
  m_nRow = m_nTop = m_nOffset = 0;
  m_nLastDrawnRow = -1;
  m_nLastDrawnTop = 0;
  m_bRedraw = IsTerminal();
  if (alsoColumns) m_list.ClearColumns();
  m_list.ClearRows();
  m_bDataChanged = true;
  Invalidate(kListDataChanged);
  NotifySelection(true);
}

// Rows put back in their order, so a sorted list sorts them in.
void CmPromptListBox::Resort() {
  // The rows must be taken out before ClearList, which would otherwise destroy them. ClearList
  // also resets the selection, so after a sort the first row is current and not the one selected
  // before.
  std::vector<std::unique_ptr<CmListItem>> rows = m_list.TakeRows();
  ClearList(false);
  for (size_t i = 0; i < rows.size(); ++i) {
    YieldEvery100(static_cast<int>(i));
    // The place is worked out while rows[i] still owns the item; PutRow then takes the item
    // itself, not a copy. Each search sees just the rows already put back, which are in order.
    const int position = m_bSorted ? SortedPosition(rows[i]->text.GetText()) : -1;
    if (!m_list.PutRow(position, std::move(rows[i]))) break;
  }
}

// The whole list is searched for an equal cell before any prefix counts. With the rows Anna and
// Ann, the text ann finds row 1, though row 0 begins with it.
int CmPromptListBox::FindItem(const WCHAR* text, bool allowPrefix) {
  const std::u16string wanted = Lower(text ? text : u"");
  if (wanted.empty()) return -1;
  CmListItem* row = nullptr;
  for (int r = 0; m_list.GetRow(r, row); ++r) {
    YieldEvery100(r);
    if (Lower(FirstCell(row->text.GetText())) == wanted) return r;
  }
  for (int r = 0; allowPrefix && m_list.GetRow(r, row); ++r) {
    YieldEvery100(r);
    if (Lower(FirstCell(row->text.GetText())).compare(0, wanted.size(), wanted) == 0) return r;
  }
  return -1;
}

// ---- Selection and moving ----

void CmPromptListBox::NotifySelection(bool force) {
  CmListItem* row = nullptr;
  const WCHAR* value = m_list.GetRow(m_nRow, row) ? row->value.GetText() : u"";
  const bool changed = m_pHost->SetFieldValue(m_nFieldNumber, value) != 0;
  if (changed || force) {
    Invalidate(kRowIndexChanged);
    m_pHost->SetScreenFlags(CmScreenHost::kScreenChanged);
  }
}

// Wrap around is always on: past the last row is the first, before the first
// the last. On a terminal a row may take several lines, so the top row moves
// on until the new row's lines fit under it.
void CmPromptListBox::MoveDown() {
  // Off a terminal the top row follows by one when the selection leaves the visible rows: with 5
  // visible and top 0, moving from row 4 to 5 makes the top 1. An empty list ends at row 0 either
  // way.
  const int count = m_list.GetRowCount();
  if (++m_nRow < count) {
    if (IsTerminal()) {
      KeepRowShown();
      return;
    }
    if (m_nRow - m_nTop >= std::max(1, m_nVisibleRows)) ++m_nTop;
  } else if (m_bWrapAround) {
    m_nRow = m_nTop = 0;
  } else {
    // With m_bWrapAround false the selection stays on the last row.
    m_nRow = std::max(0, count - 1);
  }
  LimitTop();
}

void CmPromptListBox::MoveUp() {
  const int count = m_list.GetRowCount();
  const int old = m_nRow;
  if (--m_nRow >= 0) {
    if (IsTerminal()) {
      KeepRowShown();
      return;
    }
    // Only when the old row was the top one, or above it, does the list scroll up with the
    // selection.
    if (m_nTop >= old) --m_nTop;
  } else if (m_bWrapAround) {
    m_nRow = std::max(0, count - 1);
    m_nTop = IsTerminal() ? TopShowingLast() : std::max(0, count - m_nVisibleRows);
  } else {
    m_nRow = m_nTop = 0;
  }
  LimitTop();
}

// At least one line even for a field of no height, so the loops that fit rows into it have room to
// work with.
int CmPromptListBox::ShownLines() { return std::max(1, m_nVisibleRows - (HeadingShown() ? 1 : 0)); }

// The top row is the current row at the latest; else it moves on until the
// lines from it through the current row fit under the heading.
void CmPromptListBox::KeepRowShown() {
  if (m_nRow < m_nTop) m_nTop = std::max(0, m_nRow);
  const int visible = ShownLines();
  // With rows of 2, 1 and 3 lines, 4 lines shown and row 2 current, the span from top 0 is 6;
  // dropping row 0 leaves 4 and the top is 1. The loop stops at the current row, so a row taller
  // than the field starts on its first line.
  for (int span = LinesBetween(m_nTop, m_nRow + 1); m_nTop < m_nRow && span > visible;) span -= RowLines(m_nTop++);
  m_bRedraw = true;
}

// Counted up from the last row, so it costs the shown lines, not the list.
int CmPromptListBox::TopShowingLast() {
  const int visible = ShownLines();
  int top = std::max(0, m_list.GetRowCount() - 1);
  // With rows of 1, 2 and 2 lines and 4 lines shown, the last two rows fill 4 lines and the first
  // would make 5, so the top is row 1.
  for (int lines = RowLines(top); top > 0 && lines + RowLines(top - 1) <= visible;) lines += RowLines(--top);
  return top;
}

// The top row never goes past the one that shows the last row on the
// field's last line: a terminal counts the lines under the heading, and the
// current row stays among those shown.
void CmPromptListBox::LimitTop() {
  const int count = m_list.GetRowCount();
  if (!IsTerminal()) {
    // Ten rows with 4 visible allow a top of 6 at most; a list shorter than the field keeps its
    // top at 0.
    m_nTop = std::max(0, std::min(m_nTop, std::max(0, count - m_nVisibleRows)));
    return;
  }
  m_nTop = std::max(0, std::min(m_nTop, TopShowingLast()));
  KeepRowShown();
}

void CmPromptListBox::StepToRow(int row) {
  // Goes through the virtual MoveDown and MoveUp, so the top row scrolls by the same rules for a
  // jump as for a single key. The cost grows with the distance.
  while (m_nRow != row) {
    const int before = m_nRow;
    if (m_nRow < row)
      MoveDown();
    else
      MoveUp();
    if (std::abs(m_nRow - row) >= std::abs(before - row)) break;
  }
}

void CmPromptListBox::SetIndex(int row, int top, bool force) {
  // Each move by index ends a typed search. A row outside the list becomes the nearest one, and 0
  // in an empty list. The top is set after the walk, which would otherwise scroll it away again.
  m_editText.Empty();
  row = std::clamp(row, 0, std::max(0, m_list.GetRowCount() - 1));
  StepToRow(row);
  if (top != -1) m_nTop = std::max(0, top);
  NotifySelection(force);
}

// Called with 0 after a backspace, to search again for what is left of the typed text. With
// nothing left the selection stays where it is.
void CmPromptListBox::TypeAhead(WCHAR c) {
  if (c) m_editText.AppendChar(c);
  if (m_editText.IsEmpty()) return;
  int found = FindItem(m_editText.GetText(), true);
  // When the longer text finds nothing, the new character starts a text of its own: after typing
  // ab, an x that makes no match as abx is searched as x.
  if (found < 0 && c) {
    m_editText.SetChar(c);
    found = FindItem(m_editText.GetText(), true);
  }
  if (found < 0) {
    m_editText.Empty();
    return;
  }
  CstrBuf typed(m_editText);
  const int old = m_nRow;
  SetIndex(found, -1, true);
  m_editText.SetFromBuf(typed);  // the moves clear it; the typed text goes on
  if (m_nRow != old) m_pHost->OnRowColChange(m_nPromptNumber, m_nRow, 0);
}

void CmPromptListBox::InsertChar(WCHAR c, bool) { TypeAhead(c); }

// The shortened text is looked up from the first row again, so the selection may move back up to
// an earlier match.
void CmPromptListBox::Backspace(bool) {
  m_editText.DropLast();
  TypeAhead(0);
}

void CmPromptListBox::Select(int row, int) { SetIndex(row, -1, true); }

bool CmPromptListBox::PreTranslateKey(LONG& key, bool, LONG previousKey) {
  // A key that reaches this method ends the typed search, whether or not it moves the selection.
  // Every path returns true.
  m_editText.Empty();
  if (key == 0x10026 && previousKey == 27) {
    m_pHost->Backup();
    return true;
  }
  const int last = std::max(0, m_list.GetRowCount() - 1), old = m_nRow;
  switch (key) {
    // A page is one row less than the visible rows, so one row stays in sight: with 5 visible,
    // paging down from row 10 goes to row 14. Both ends stop the move, which does not wrap as a
    // single step does.
    case 0x10021: SetIndex(std::max(0, m_nRow - m_nVisibleRows + 1), -1, true); break;
    case 0x10022: SetIndex(std::min(m_nRow + m_nVisibleRows - 1, last), -1, true); break;
    case 0x10023: SetIndex(last, -1, true); break;
    case 0x10024: SetIndex(0, -1, true); break;
    case 0x10025:
    case 0x10027:
      // Only the horizontal offset changes, by one at a time, and no further right than the used
      // width less the field's. The row stays, so the redraw is asked for here and not by
      // NotifySelection.
      m_nOffset = key == 0x10025 ? std::max(0, m_nOffset - 1)
                                 : std::min(m_nOffset + 1, m_render.GetUsedWidth() - static_cast<int>(m_field.width));
      Invalidate(kListDataChanged);
      m_bRedraw = true;
      m_pHost->SetScreenFlags(CmScreenHost::kScreenChanged);
      break;
    case 0x10026: MoveUp(), NotifySelection(true); break;
    case 0x10028: MoveDown(), NotifySelection(true); break;
    default: break;
  }
  if (m_nRow != old) m_pHost->OnRowColChange(m_nPromptNumber, m_nRow, 0);
  return true;
}

// ---- Value ----

const WCHAR* CmPromptListBox::GetValue() {
  // The pointer goes into m_scratch, so the text holds only until that buffer is filled again;
  // SetValue makes a copy for this reason.
  ReadFieldValue(m_scratch);
  return m_scratch.GetText();
}

void CmPromptListBox::SetEditText(const WCHAR* text, int) {
  // The text is matched against the first cells, not against the rows' values, and must equal one,
  // ignoring the case of A to Z. Without a match the selection stays.
  const int found = FindItem(text, false);
  if (found >= 0 && found != m_nRow) SetIndex(found, -1, true);
}

void CmPromptListBox::SetValue(const WCHAR* text, bool) {
  CstrBuf current(GetValue());
  if (!current.Equals(text ? text : u"", false)) SetEditText(text, -1);
}

void CmPromptListBox::ClearValue(bool reload) {
  // The rows must be loaded again before the index is reset, so that the notice carries the value
  // of the new first row.
  if (reload) LoadListSource();
  SetIndex(0, -1, true);
}

bool CmPromptListBox::Validate() {
  // The buffer may still hold a typed search; it is given the real value before the base class
  // validates.
  m_editText.SetText(GetValue());
  return CmPrompt::Validate();
}

// ---- Properties ----

bool CmPromptListBox::CellProperty(int id, int column, int row, const CmPropValue* set, CmPropValue* get) {
  // Serves both directions: get is filled when given, otherwise set is stored. Column and row
  // count from 1, and a cell's other attributes are sub-values beside its text, numbered by
  // CellSubValue.
  const int sub = std::max(1, CellSubValue(id));
  CmDynArray arrays;
  if (get) {
    CmListItem* item = nullptr;
    CmListColumn* c = nullptr;
    if (!m_list.GetRow(row - 1, item) || !m_list.GetColumn(column - 1, c)) return false;
    const WCHAR* cell = arrays.Extract(item->text.GetText(), 1, column, sub);
    // A check-box cell is true only when its text is exactly 1; empty or other text reads as
    // false.
    if (id == PROP_CELL_VALUE && c->listStyle == 1 && m_bCheckCellsAsBool)
      get->SetBool(std::u16string(cell) == u"1");
    else
      get->SetString(cell);
    return true;
  }
  // A set outside the limits does nothing but still answers true, whereas a read of a missing cell
  // answers false.
  if (row < 1 || row > CmListContent::kMaxRows || column < 1 || column > CmListContent::kMaxColumns) return true;
  // A grid filled cell by cell lays out only the cell it sets: new rows are
  // empty, and a cell's old value is taken out of its column's widths as a
  // removed row's would be.
  const int columns = m_list.GetColumnCount();
  // Setting a cell below the last row fills the gap with empty rows: row 5 of a list of two adds
  // three. If the list cannot grow that far, GetRow fails below and the cell is not set.
  bool grown = false;
  while (m_list.GetRowCount() < row && m_list.AddRow()) grown = true;
  EnsureColumns(column);
  CmListItem* item = nullptr;
  if (!m_list.GetRow(row - 1, item)) return true;
  if (id == PROP_CELL_VALUE) {
    ReplaceCellText(row - 1, column - 1, set->GetText(), columns);
    return true;
  }
  // These attributes do not touch the cell's text, so no column has to be measured for them. An
  // edit mode is not kept in the row at all; SetProperty still queues it for the client.
  if (id != PROP_CELL_EDITMODE) arrays.Replace(item->text, 1, column, sub, set->GetText());
  if (grown) WidenForCells(-1, -1, columns);  // empty rows: nothing wider
  return true;
}

void CmPromptListBox::ReplaceCellText(int row, int column, const WCHAR* text, int columnsBefore) {
  CmListItem* item = nullptr;
  if (!m_list.GetRow(row, item)) return;
  // The old text must be forgotten before it is replaced, since afterwards its width could no
  // longer be taken out. Only sub-value 1 is replaced, so the cell's other attributes stay.
  if (!m_bDataChanged && !m_render.ForgetRow(row, column)) m_bDataChanged = true;
  CmDynArray().Replace(item->text, 1, column + 1, 1, text ? text : u"");
  WidenForCells(row, column, columnsBefore);
}

bool CmPromptListBox::GetProperty(int id, int index, int subIndex, CmPropValue& v) {
  // For the cell ids index is the column and subIndex the row. The test needs these ids to stay
  // numbered without a break between the two ends, as the column ids below do.
  if (id >= PROP_CELL_BACKCOLOR1 && id <= PROP_CELL_VALUE) return CellProperty(id, index, subIndex, nullptr, &v);
  if (id >= PROP_COLUMN_ALIGN && id <= PROP_COLUMN_WIDTH) {
    CmListColumn* c = nullptr;
    return m_list.GetColumn(index - 1, c) && c->GetProperty(id, IsTerminal(), v);
  }
  switch (id) {
    case PROP_CTL_SCROLLBARS: v.SetByte(m_nScrollBars); return true;
    case PROP_LIST_ALTCOLOR: v.SetULong(m_altColor); return true;
    case PROP_LIST_COLINDEX: v.SetULong(static_cast<ULONG>(m_nColIndex)); return true;
    case PROP_LIST_COLUMNS: v.SetULong(static_cast<ULONG>(m_list.GetColumnCount())); return true;
    case PROP_LIST_COUNT: v.SetULong(static_cast<ULONG>(m_list.GetRowCount())); return true;
    case PROP_LIST_DATA:
      // The caller chooses the form through the value's own flags: the binary block that is also
      // sent in the stream, or the list as text.
      if (v.HasFlags(kWantsBytes)) {
        CbyteBuf block;
        m_list.WriteBlock(block);
        v.SetArray(block.ToSafeArray());
      } else {
        CstrBuf text;
        m_list.WriteListText(text);
        v.SetString(text.GetText());
      }
      return true;
    case PROP_LIST_EXTENDCOL: v.SetUShort(static_cast<USHORT>(m_nExtendColumn)); return true;
    case PROP_LIST_GRIDCOLOR: v.SetULong(m_gridColor); return true;
    case PROP_LIST_GRIDLINES: v.SetByte(m_nGridLines); return true;
    case PROP_LIST_RETVALUE: {
      CmListItem* row = nullptr;
      if (!m_list.GetRow(subIndex - 1, row)) return false;
      v.SetString(row->value.GetText());
      return true;
    }
    // Counts from 0, as the setter does, while the row of PROP_LIST_RETVALUE counts from 1.
    case PROP_LIST_ROWINDEX: v.SetULong(static_cast<ULONG>(m_nRow)); return true;
    case PROP_LIST_ROWPADDING: v.SetUShort(static_cast<USHORT>(m_nRowPadding)); return true;
    case PROP_LIST_ROWSELECTOR: v.SetBool(m_bRowSelector); return true;
    case PROP_LIST_SORTED: v.SetBool(m_bSorted); return true;
    case PROP_LISTHEADING_BACKCOLOR1: v.SetULong(m_headBack1); return true;
    case PROP_LISTHEADING_BACKCOLOR2: v.SetULong(m_headBack2); return true;
    case PROP_LISTHEADING_BACKFILL: v.SetByte(m_nHeadFill); return true;
    case PROP_LISTHEADING_FORECOLOR: v.SetULong(m_headFore); return true;
    case PROP_LISTHEADING_PADDING: v.SetUShort(static_cast<USHORT>(m_nHeadPadding)); return true;
    case PROP_LISTHEADING_VISIBLE: v.SetBool(m_bHeadVisible); return true;
    default: return CmPrompt::GetProperty(id, index, subIndex, v);
  }
}

// Anchors are applied after the new value is stored, because a changed field may get another
// height and with it another number of visible rows.
void CmPromptListBox::Finish(int id, bool queue) {
  if (queue) {
    m_field.changed = true;
    QueueChange(id, 0, 0);
  }
  if (m_field.changed) ApplyFieldAnchors();
  if (m_label.changed) ApplyLabelAnchors();
  m_pHost->SetScreenFlags(CmScreenHost::kScreenChanged);
}

bool CmPromptListBox::SetProperty(int id, int index, int subIndex, const CmPropValue& v) {
  if (id >= PROP_CELL_BACKCOLOR1 && id <= PROP_CELL_VALUE) {
    // The result is not passed on, so a script's cell set always succeeds; only a column or row
    // below 1 is kept out of the queue.
    CellProperty(id, index, subIndex, &v, nullptr);
    m_field.changed = true;
    if (index >= 1 && subIndex >= 1) QueueChange(id, index, subIndex);
    Finish(id, false);
    return true;
  }
  // A column the list cannot have is refused, so the script hears of it.
  if ((id >= PROP_COLUMN_ALIGN && id <= PROP_COLUMN_WIDTH) || id == PROP_LIST_SETCOLUMN) {
    if (index < 1 || index > CmListContent::kMaxColumns) return false;
    EnsureColumns(index);
    CmListColumn* c = nullptr;
    if (m_list.GetColumn(index - 1, c)) c->SetProperty(id, IsTerminal(), v);
    // Any column setting owes a whole layout, since a width or a caption can move the other
    // columns.
    m_field.changed = m_bDataChanged = true;
    QueueChange(id, index, 0);
    Finish(id, false);
    return true;
  }
  // Cases that reach the client through Invalidate and NotifySelection clear this, so that the
  // same change is not queued as a single property as well.
  bool queue = true;
  const int last = std::max(0, m_list.GetRowCount() - 1);
  switch (id) {
    case PROP_CTL_SCROLLBARS: m_nScrollBars = v.GetByte(); break;
    case PROP_CTL_VALUE: SetEditText(v.GetText(), -1), queue = false; break;
    case PROP_LIST_ADDITEM: {
      // attribute 1 the row's value, attribute 2 its text
      CmDynArray arrays;
      // The value is copied out before arrays is used for the text, so it does not depend on what
      // the second Extract leaves there.
      CstrBuf value(arrays.Extract(v.GetText(), 1, 0, 0));
      AddItem(subIndex, value.GetText(), arrays.Extract(v.GetText(), 2, 0, 0));
      queue = false;
      break;
    }
    case PROP_LIST_ALTCOLOR: m_altColor = static_cast<DWORD>(v.GetLong()); break;
    case PROP_LIST_CLEAR: ClearList(v.GetBool()), queue = false; break;
    case PROP_LIST_COLINDEX: m_nColIndex = v.GetLong(); break;
    case PROP_LIST_DATA: SetListData(v.GetText()), queue = false; break;
    case PROP_LIST_DELITEM:
      if (RemoveRow(v.GetLong())) {
        // If the removed row leaves the selection past the end, it steps back: taking row 2 out of
        // three rows while it is current leaves row 1. Otherwise the index stays, and the forced
        // notice reports the row now standing there.
        if (m_nRow >= m_list.GetRowCount()) MoveUp();
        Invalidate(kListDataChanged);
        NotifySelection(true);
      }
      queue = false;
      break;
    case PROP_LIST_EXTENDCOL: m_nExtendColumn = ClampCoord(v.GetLong()), m_bDataChanged = true; break;
    case PROP_LIST_GRIDCOLOR: m_gridColor = static_cast<DWORD>(v.GetLong()); break;
    case PROP_LIST_GRIDLINES: m_nGridLines = v.GetByte(); break;
    case PROP_LIST_PAGEDOWN: SetIndex(std::min(m_nRow + m_nVisibleRows - 1, last), -1, true), queue = false; break;
    case PROP_LIST_PAGEUP: SetIndex(std::max(0, m_nRow - m_nVisibleRows + 1), -1, true), queue = false; break;
    case PROP_LIST_RETVALUE: {
      CmListItem* row = nullptr;
      if (!m_list.GetRow(subIndex - 1, row)) return false;
      row->value.SetText(v.GetText());
      queue = false;
      break;
    }
    case PROP_LIST_ROWINDEX: SetIndex(v.GetLong(), -1, true), queue = false; break;
    case PROP_LIST_ROWPADDING: m_nRowPadding = ClampCoord(v.GetLong()); break;
    case PROP_LIST_ROWSELECTOR: m_bRowSelector = v.GetBool(); break;
    case PROP_LIST_SCROLLDOWN: MoveDown(), NotifySelection(true), queue = false; break;
    case PROP_LIST_SCROLLUP: MoveUp(), NotifySelection(true), queue = false; break;
    case PROP_LIST_SORTED: {
      // Decided before m_bSorted is overwritten, as it compares with the old state; the new state
      // must be set before Resort, which reads it. Setting false leaves the rows in their present
      // order.
      const bool resort = v.GetBool() && (m_bSortEveryTrue || !m_bSorted);
      m_bSorted = v.GetBool();
      if (resort) Resort(), RowsChanged();
      queue = false;
      break;
    }
    case PROP_LISTHEADING_BACKCOLOR1: m_headBack1 = static_cast<DWORD>(v.GetLong()); break;
    case PROP_LISTHEADING_BACKCOLOR2: m_headBack2 = static_cast<DWORD>(v.GetLong()); break;
    case PROP_LISTHEADING_BACKFILL: m_nHeadFill = v.GetByte(); break;
    case PROP_LISTHEADING_FORECOLOR: m_headFore = static_cast<DWORD>(v.GetLong()); break;
    case PROP_LISTHEADING_PADDING: m_nHeadPadding = ClampCoord(v.GetLong()); break;
    case PROP_LISTHEADING_VISIBLE: m_bHeadVisible = v.GetBool(); break;
    default: return CmPrompt::SetProperty(id, index, subIndex, v);
  }
  Finish(id, queue);
  return true;
}

// ---- Stream and terminal ----

void CmPromptListBox::WriteTypeData(CbyteBuf& s) {
  (void)(m_list.WriteBlock(s) && s.WriteShort(m_nRowPadding) && s.WriteBool(m_bRowSelector) &&
         s.WriteByte(m_nScrollBars) && s.WriteShort(m_nExtendColumn) && s.WriteByte(m_nGridLines) &&
         s.WriteColor(m_gridColor) && s.WriteColor(m_altColor) && s.WriteColor(m_headBack1) &&
         s.WriteColor(m_headBack2) && s.WriteByte(m_nHeadFill) && s.WriteColor(m_headFore) &&
         s.WriteShort(m_nHeadPadding) && s.WriteBool(m_bHeadVisible) && s.WriteShort(m_nRow));
}

void CmPromptListBox::ClipToField(const CstrBuf& line, CstrBuf& out) {
  CmTextLayout& layout = m_pHost->GetTextLayout();
  const int width = std::max<LONG>(0, m_field.width);
  layout.SetText(line.GetText());
  // The offset can fall below 0 when the columns are narrower than the field, and then counts as
  // 0.
  layout.ClipToWidth(out, std::max(0, m_nOffset), -1, 0, width, 0, u' ');
  // Blanks are written even for nothing, so that they cover what stood on the line before.
  if (out.IsEmpty()) out.AppendChars(u' ', width);
}

void CmPromptListBox::YieldEvery100(int row) {
  // Row 0 counts too: a walk over 250 rows lets messages run at rows 0, 100 and 200.
  if (row % 100 == 0) m_pHost->PumpPendingMessages();
}

bool CmPromptListBox::LayoutIfChanged() {
  // Handed over on each call, before the early return, because a changed grid or heading setting
  // does not by itself owe a layout but is still needed for drawing.
  m_render.gridLines = m_nGridLines;
  m_render.headingVisible = m_bHeadVisible;
  m_render.extendColumn = m_nExtendColumn;
  if (!m_bDataChanged) return false;
  m_bDataChanged = false;
  m_render.LayoutColumns(m_field.width);
  // Measured after the columns are laid out, since their widths decide where the cells wrap.
  if (IsTerminal() && !m_bOneLineRows) MeasureRows();
  return true;
}

void CmPromptListBox::MeasureRows() {
  CstrBuf line;
  CmListItem* item = nullptr;
  for (int r = 0; m_list.GetRow(r, item); ++r) {
    CdynBuf carry(2);
    int lines = 1;
    while (m_render.FormatRowLines(r, line, carry)) ++lines;
    // Sized at 8 units a character and 22 a line, which RowLines divides out again: a row of three
    // lines gets 66, and 66 / 22 is 3. The width is that of its last line.
    item->rect = {0, 0, static_cast<LONG>(line.GetLength()) * 8, lines * 22};
  }
}

int CmPromptListBox::RowLines(int row) {
  CmListItem* item = nullptr;
  if (!m_list.GetRow(row, item)) return 0;
  // A row the list does not have takes no lines, and a row it has takes at least one, even before
  // it was measured.
  return IsTerminal() && !m_bOneLineRows ? std::max<LONG>(1, item->rect.bottom / 22) : 1;
}

int CmPromptListBox::LinesBetween(int from, int to) {
  int lines = 0;
  for (int r = std::max(0, from); r < std::min(to, m_list.GetRowCount()); ++r) lines += RowLines(r);
  return lines;
}

void CmPromptListBox::DrawRowLines(CmTermWriter& writer, int row, int line, int lastLine) {
  CstrBuf text, out;
  CdynBuf carry(2);
  // Lit depends only on the current row, so drawing the row that lost the selection again is
  // enough to unlight it.
  const bool lit = (m_bRowSelector || m_bLitWithoutSelector) && row == m_nRow;
  for (bool more = true; more && line <= lastLine; ++line) {
    if (m_bOneLineRows)
      m_render.FormatRow(row, text), more = false;
    else
      more = m_render.FormatRowLines(row, text, carry);
    ClipToField(text, out);
    writer.WriteAt(m_field.left, line, out.GetText(), lit, false);
  }
}

// The whole list when its data, its top row or its offset changed (heading,
// the visible rows' lines, blank lines after the last row); else only the row
// that lost the selection and the row that has it.
void CmPromptListBox::DrawText(CmTermWriter& writer, bool force) {
  // Taken before the base class draws, so the decision does not rest on what that draw leaves in
  // the flag.
  const bool redraw = m_field.changed || force;
  CmPrompt::DrawText(writer, force);
  if (!redraw) return;
  // LayoutIfChanged stands first so that the || can never skip it; the drawing below needs its
  // settings and row heights.
  const bool whole = LayoutIfChanged() || m_bRedraw || m_nTop != m_nLastDrawnTop || force;
  m_bRedraw = false;
  const int width = std::max<LONG>(0, m_field.width);
  const int first = m_field.top + (m_bHeadVisible ? 1 : 0);
  const int lines = std::max(0, static_cast<int>(m_field.height) - (m_bHeadVisible ? 1 : 0));
  const int last = first + lines - 1;
  if (whole) {
    CstrBuf line, out;
    if (m_bHeadVisible) {
      m_render.FormatHeader(line);
      ClipToField(line, out);
      writer.UnderlineOn();
      writer.WriteAt(m_field.left, m_field.top, out.GetText(), false, false);
      writer.UnderlineOff();
    }
    int at = first;
    for (int row = m_nTop; row < m_list.GetRowCount() && at <= last; ++row) {
      DrawRowLines(writer, row, at, last);
      // The last row may reach past the field; DrawRowLines cuts it at the last line, and the
      // loops here end.
      at += RowLines(row);
    }
    for (; at <= last; ++at)
      writer.WriteAt(m_field.left, at, std::u16string(static_cast<size_t>(width), u' ').c_str(), false, false);
  } else {
    // Rows are placed by the lines the rows above them take, so that rows
    // wrapping over several lines land where the whole draw put them.
    if (m_nLastDrawnRow >= 0 && m_nLastDrawnRow != m_nRow && m_nLastDrawnRow >= m_nTop)
      DrawRowLines(writer, m_nLastDrawnRow, first + LinesBetween(m_nTop, m_nLastDrawnRow), last);
    if (m_nRow < m_list.GetRowCount()) DrawRowLines(writer, m_nRow, first + LinesBetween(m_nTop, m_nRow), last);
  }
  // Remembered for the next draw, which compares with them to choose between two rows and the
  // whole list. The caret goes to the first line of the current row.
  m_nLastDrawnRow = m_nRow;
  m_nLastDrawnTop = m_nTop;
  m_nCaretRow = first + LinesBetween(m_nTop, m_nRow);
  m_nCaretColumn = m_field.left;
}
