// The data grid: cells, the current cell, edit commits, its record and its
// terminal drawing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/screens/CmPromptDataGrid.h"
#include "engine/screens/CmTermWriter.h"
#include "tests/engine/screens/ScreenTestHost.h"
#include "tests/support/ExpectBytes.h"

using namespace screentest;
using vxtest::Written;
using Expect = vxtest::ExpectBytes;

namespace {

std::unique_ptr<CmPromptDataGrid> Grid(TestHost& host) {
  auto* p = static_cast<CmPromptDataGrid*>(CreatePrompt(vxDataGrid, &host));
  p->SetPromptNumber(5);
  CdynBuf cursor(u"Lines\u00029", 2);
  p->LoadFieldRef(cursor);
  p->ReloadDesign();
  p->FieldBlock().height = 4;
  p->FieldBlock().width = 14;
  p->ApplyFieldAnchors();
  p->ResetLayout();
  return std::unique_ptr<CmPromptDataGrid>(p);
}

void Cell(CmPrompt& p, int row, int column, const char16_t* text) {
  CmPropValue v;
  v.SetString(text);
  p.SetProperty(PROP_CELL_VALUE, column, row, v);
}

// A shown grid of one row, "5" and "x", whose first cell is being edited:
// Enter began the edit and "0" was typed before the 5.
std::unique_ptr<CmPromptDataGrid> EditingGrid(TestHost& host) {
  auto g = Grid(host);
  g->SetPropertyBool(PROP_CTL_VISIBLE, true);
  Cell(*g, 1, 1, u"5");
  Cell(*g, 1, 2, u"x");
  g->SetCurrentCell(0, 0, -1, true);
  g->EnterKey(13, 0);
  g->InsertChar(u'0', false);
  return g;
}

}  // namespace

TEST(DataGrid, CurrentCellPassesOverDisplayOnlyColumnsAndClamps) {
  TestHost host;
  auto g = Grid(host);
  EXPECT_EQ(g->GetCurrentRow(), 0);
  g->SetCurrentCell(5, -1, -1, true);  // an empty grid stays on row 0
  EXPECT_EQ(g->GetCurrentRow(), 0);
  Cell(*g, 3, 3, u"x");
  EXPECT_EQ(g->Content().GetRowCount(), 3);
  EXPECT_EQ(g->Content().GetColumnCount(), 3);
  g->SetPropertyBool(PROP_CTL_VISIBLE, true);
  CmPropValue v;
  v.SetBool(true);
  g->SetProperty(PROP_COLUMN_DISPLAYONLY, 2, 0, v);
  LONG key = 0x10027;  // Right passes over the display-only column 2
  g->PreTranslateKey(key, false, 0);
  EXPECT_EQ(g->GetCurrentColumn(), 2);
  g->SetCurrentCell(9, -1, -1, true);
  EXPECT_EQ(g->GetCurrentRow(), 2);
  EXPECT_EQ(std::u16string(g->EditText().GetText()), u"x");
  EXPECT_EQ(host.fields[9].value, u"x");
  EXPECT_EQ(host.rowChanges, std::vector<int>{0});
}

// A script that fills the grid and then makes its first columns display-only
// (a count sheet whose last column alone is typed in) leaves the current
// cell on a column it may edit, and the value the client edits is that
// cell's: never the text of a column the client will not put its editor in.
TEST(DataGrid, AColumnMadeDisplayOnlyWhileCurrentHandsTheCellOn) {
  TestHost host;
  auto g = Grid(host);
  g->SetPropertyBool(PROP_CTL_VISIBLE, true);
  CmPropValue data;
  // Each row: its key, then its cells (item, location, count).
  data.SetString(u"A-100\u0002A-100\u0002A-01\u000240\u0001A-200\u0002A-200\u0002A-02\u000225");
  g->SetProperty(PROP_LIST_DATA, 0, 0, data);
  ASSERT_EQ(g->GetCurrentColumn(), 0);
  ASSERT_EQ(std::u16string(g->EditText().GetText()), u"A-100");
  CmPropValue on;
  on.SetBool(true);
  for (int column : {1, 2}) {
    g->ResetLayout();
    g->SetProperty(PROP_COLUMN_DISPLAYONLY, column, 0, on);
    EXPECT_EQ(g->GetCurrentColumn(), column) << column;
    // The client hears of the move with the cell's new text as the value.
    CbyteBuf out;
    g->Serialize(out, false);
    EXPECT_GT(out.GetLength(), 0) << column;
  }
  EXPECT_EQ(std::u16string(g->EditText().GetText()), u"40");
  EXPECT_EQ(host.fields[9].value, u"40");
  // Marking the last column too leaves nowhere to go: the cell stays.
  g->SetProperty(PROP_COLUMN_DISPLAYONLY, 3, 0, on);
  EXPECT_EQ(g->GetCurrentColumn(), 2);
  // A column other than the current one changes nothing.
  TestHost other;
  auto h = Grid(other);
  h->SetProperty(PROP_LIST_DATA, 0, 0, data);
  h->SetProperty(PROP_COLUMN_DISPLAYONLY, 2, 0, on);
  EXPECT_EQ(h->GetCurrentColumn(), 0);
  EXPECT_EQ(std::u16string(h->EditText().GetText()), u"A-100");
}

TEST(DataGrid, CommitsAndCancelledEdits) {
  TestHost host;
  auto g = Grid(host);
  Cell(*g, 1, 1, u"5");
  Cell(*g, 2, 1, u"7");
  g->SetCurrentCell(0, 0, -1, true);  // entering the cell loads its text
  g->EnterKey(13, 0);
  ASSERT_TRUE(g->IsEditing());
  g->InsertChar(u'0', false);
  EXPECT_EQ(std::u16string(g->EditText().GetText()), u"05");

  host.cancelCellEdit = true;
  g->ResetLayout();
  g->SetCurrentCell(1, -1, -1, true);  // the script refuses: same cell, still editing
  EXPECT_EQ(g->GetCurrentRow(), 0);
  EXPECT_TRUE(g->IsEditing());
  CbyteBuf out;
  g->Serialize(out, false);
  const vxtest::Bytes mode = Expect().u8('1').i16(5).u8(PROP_CELL_EDITMODE).u8(1).i16(1).u8(11).u8(1).b;
  const vxtest::Bytes bytes = Written(out);
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), mode.begin(), mode.end()), bytes.end());

  host.cancelCellEdit = false;
  host.cellResponse = u"50";
  g->SetCurrentCell(1, -1, -1, true);
  EXPECT_EQ(g->GetCurrentRow(), 1);
  CmPropValue cell;
  ASSERT_TRUE(g->GetProperty(PROP_CELL_VALUE, 1, 1, cell));
  EXPECT_EQ(std::u16string(cell.GetText()), u"50");  // the script's answer was stored
}

// A cell typed into and then left because the script made its column
// display-only (a sheet that locks a column once it is counted) is committed
// first: the script sees the typed text and the grid keeps it. A script
// that refuses the commit keeps the cell, and the typing, where they are.
TEST(DataGrid, AnEditedCellIsCommittedBeforeItsColumnMadeDisplayOnlyHandsItOn) {
  CmPropValue on;
  on.SetBool(true);
  const struct {
    const char* what;
    bool cancel;
    std::u16string response;
    int column;
    std::u16string stored;
  } cases[] = {
      {"committed as typed", false, u"", 1, u"05"},
      {"the script's answer stored", false, u"50", 1, u"50"},
      {"refused: the cell stays", true, u"", 0, u"05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestHost host;
    auto g = EditingGrid(host);
    ASSERT_EQ(std::u16string(g->EditText().GetText()), u"05");
    host.cancelCellEdit = c.cancel;
    host.cellResponse = c.response;
    g->SetProperty(PROP_COLUMN_DISPLAYONLY, 1, 0, on);
    EXPECT_EQ(host.cellEdits, std::vector<std::u16string>{u"0,0:05"});
    EXPECT_EQ(g->GetCurrentColumn(), c.column);
    EXPECT_TRUE(g->IsEditing());
    CmPropValue cell;
    ASSERT_TRUE(g->GetProperty(PROP_CELL_VALUE, 1, 1, cell));
    EXPECT_EQ(std::u16string(cell.GetText()), c.stored);
  }
}

// The script's after-edit handler itself makes the current column display-
// only: the cell moves on once, and the handler is not called again.
TEST(DataGrid, AHandlerThatMakesItsOwnColumnDisplayOnlyIsCalledOnce) {
  CmPropValue on;
  on.SetBool(true);
  TestHost host;
  auto g = EditingGrid(host);
  host.onCellEdit = [&] { g->SetProperty(PROP_COLUMN_DISPLAYONLY, 1, 0, on); };
  g->SetProperty(PROP_COLUMN_DISPLAYONLY, 1, 0, on);
  EXPECT_EQ(host.cellEdits, std::vector<std::u16string>{u"0,0:05"});
  EXPECT_EQ(g->GetCurrentColumn(), 1);
  CmPropValue cell;
  ASSERT_TRUE(g->GetProperty(PROP_CELL_VALUE, 1, 1, cell));
  EXPECT_EQ(std::u16string(cell.GetText()), u"05");
}

TEST(DataGrid, SelectionDataTextAndValues) {
  TestHost host;
  auto g = Grid(host);
  CmPropValue v;
  v.SetString(u"v1|abc defgh|b\u0001v2|c|d");
  g->SetProperty(PROP_LIST_DATA, 0, 0, v);
  ASSERT_EQ(g->Content().GetRowCount(), 2);
  CmListItem* row = nullptr;
  ASSERT_TRUE(g->Content().GetRow(0, row));
  EXPECT_EQ(std::u16string(row->text.GetText()), u"abc defgh\u0002b");
  v.SetULong(0x00020005);
  g->SetProperty(PROP_TEXT_SELSTART, 0, 0, v);
  CmPropValue sel;
  g->GetProperty(PROP_TEXT_SELSTART, 0, 0, sel);
  EXPECT_EQ(sel.GetLong(), 0x00020005);
  g->SetValue(u"", false);
  EXPECT_EQ(g->GetCurrentRow(), 0);
  g->SetValue(u"D", false);
  EXPECT_EQ(g->GetCurrentRow(), 1);
  EXPECT_EQ(g->GetCurrentColumn(), 1);
}

TEST(DataGrid, RecordAndTerminalDrawing) {
  TestHost host;
  host.clientKind = 2;
  host.screenWidth = 20;
  auto g = Grid(host);
  CmPropValue v;
  v.SetString(u"Item\u00010\u000148\u00010");  // 6 cells, fixed
  g->SetProperty(PROP_LIST_SETCOLUMN, 1, 0, v);
  v.SetString(u"Qty\u00012\u000140\u00010");  // 5 cells, right aligned; takes the 2 spare
  g->SetProperty(PROP_LIST_SETCOLUMN, 2, 0, v);
  Cell(*g, 1, 1, u"Bolts");
  Cell(*g, 1, 2, u"12");
  Cell(*g, 2, 1, u"Nuts");
  Cell(*g, 2, 2, u"7");
  g->SetCurrentCell(1, 1, -1, true);

  CbyteBuf full, common, block;
  g->Serialize(full, true);
  g->WriteDefinition(common);
  g->Content().WriteBlock(block);
  const vxtest::Bytes all = Written(full);
  const vxtest::Bytes data(all.begin() + common.GetLength() + block.GetLength(), all.end());
  EXPECT_EQ(data, Expect().i16(-1).u8(0).i16(-1).u8(0).i32(1).i32(1).i32(1).i32(1).u8(0).i32(1).i16(-1).u8(1)
                      .i16(1).u8(1).b);

  g->FieldBlock().left = 0;
  g->FieldBlock().top = 0;
  CbyteBuf out;
  CmTermWriter writer(&host, &out);
  g->DrawText(writer, true);
  const std::string bytes(reinterpret_cast<const char*>(out.GetBuffer()), out.GetLength());
  EXPECT_NE(bytes.find("\x1b[4m\x1b[1;1HItem       Qty\x1b[24m"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("\x1b[2;1HBolts       12"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("\x1b[3;1HNuts         7"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("\x1b[7m\x1b[3;8H      7\x1b[0m"), std::string::npos) << bytes;  // the current cell
}

// On a terminal the horizontal scroll follows the current column: a step to
// a column whose left edge lies past the field scrolls by that column, a step
// back to one at or before the edge scrolls back.
TEST(DataGrid, TerminalScrollFollowsTheCurrentColumn) {
  TestHost host;
  host.clientKind = 2;
  auto g = Grid(host);
  g->FieldBlock().width = 10;
  CmPropValue v;
  for (int c = 1; c <= 3; ++c) {
    v.SetString(u"C\u00010\u000148\u00010");  // 6 cells each, fixed
    g->SetProperty(PROP_LIST_SETCOLUMN, c, 0, v);
    Cell(*g, 1, c, u"x");
  }
  LONG right = 0x10027, left = 0x10025;
  g->PreTranslateKey(right, false, 0);
  EXPECT_EQ(g->GetCurrentColumn(), 1);
  EXPECT_EQ(g->GetHorizontalScroll(), 0);  // its left edge (7) is inside the field
  g->PreTranslateKey(right, false, 0);
  EXPECT_EQ(g->GetCurrentColumn(), 2);
  EXPECT_EQ(g->GetHorizontalScroll(), 7);  // edge 14: scrolled by 6 + 1
  g->PreTranslateKey(left, false, 0);
  EXPECT_EQ(g->GetHorizontalScroll(), 0);  // edge 0 again: scrolled back
}

// A cell that wraps over several lines: Up and Down move the caret a line
// within the cell, and the drawn cell shows the caret's line.
TEST(DataGrid, TerminalEditOfACellOfSeveralLines) {
  TestHost host;
  host.clientKind = 2;
  auto g = Grid(host);
  g->FieldBlock().width = 6;
  CmPropValue v;
  v.SetString(u"Note\u00010\u000148\u00010");  // 6 cells: the edit text wraps at 5
  g->SetProperty(PROP_LIST_SETCOLUMN, 1, 0, v);
  Cell(*g, 1, 1, u"abc de fgh");  // lines "abc ", "de ", "fgh"
  g->SetCurrentCell(0, 0, -1, true);
  g->EnterKey(13, 0);
  ASSERT_TRUE(g->IsEditing());
  auto selEnd = [&] {
    CmPropValue s;
    g->GetProperty(PROP_TEXT_SELEND, 0, 0, s);
    return static_cast<ULONG>(s.GetLong());
  };
  LONG down = 0x10028, up = 0x10026, right = 0x10027;
  g->PreTranslateKey(right, false, 0);
  g->PreTranslateKey(down, false, 0);
  EXPECT_EQ(selEnd(), (1u << 16) | 5u);  // "de ", one character in
  EXPECT_EQ(g->GetCurrentRow(), 0);       // the row stays: the caret moved
  CbyteBuf out;
  CmTermWriter writer(&host, &out);
  g->FieldBlock().left = g->FieldBlock().top = 0;
  g->DrawText(writer, true);
  const std::string bytes(reinterpret_cast<const char*>(out.GetBuffer()), out.GetLength());
  EXPECT_NE(bytes.find("\x1b[7m\x1b[2;1Hde    "), std::string::npos) << bytes;  // under the heading
  EXPECT_EQ(g->GetCaret().x, 1);
  g->PreTranslateKey(up, false, 0);
  EXPECT_EQ(selEnd(), 1u);
  g->PreTranslateKey(up, false, 0);  // no line above: stays
  EXPECT_EQ(selEnd(), 1u);
}

// A cell edited over several lines, its caret on the last, then a shorter
// value set as the prompt's value (as a script's value property sets it):
// the terminal shows the new value, laid out anew.
TEST(DataGrid, AValueSetWhileACellOfSeveralLinesIsEditedIsLaidOutAnew) {
  TestHost host;
  host.clientKind = 2;
  auto g = Grid(host);
  g->FieldBlock().width = 6;
  CmPropValue v;
  v.SetString(u"Note\u00010\u000148\u00010");  // 6 cells: the edit text wraps at 5
  g->SetProperty(PROP_LIST_SETCOLUMN, 1, 0, v);
  Cell(*g, 1, 1, u"abc de fgh");
  g->SetCurrentCell(0, 0, -1, true);
  g->EnterKey(13, 0);
  LONG end = 0x10023;
  g->PreTranslateKey(end, false, 0);  // the caret after "fgh", on the third line
  v.SetString(u"ab");
  ASSERT_TRUE(g->SetProperty(PROP_CTL_VALUE, 0, 0, v));
  EXPECT_EQ(std::u16string(g->EditText().GetText()), u"ab");
  CbyteBuf out;
  CmTermWriter writer(&host, &out);
  g->FieldBlock().left = g->FieldBlock().top = 0;
  g->DrawText(writer, true);
  const std::string bytes(reinterpret_cast<const char*>(out.GetBuffer()), out.GetLength());
  EXPECT_NE(bytes.find("\x1b[7m\x1b[2;1Hab    "), std::string::npos) << bytes;
  EXPECT_EQ(g->GetCaret().x, 2);
}

// Entering the grid edits the current cell from its start, whatever the
// base prompt's default value would have put in.
TEST(DataGrid, EnteringTheGridEditsTheCurrentCell) {
  TestHost host;
  auto g = Grid(host);
  CmPropValue v;
  v.SetString(u"Qty\u00012\u000140\u00010");  // right aligned
  g->SetProperty(PROP_LIST_SETCOLUMN, 1, 0, v);
  Cell(*g, 1, 1, u"12");
  Cell(*g, 2, 1, u"345");
  g->SetCurrentCell(1, 0, -1, true);
  host.fields[9].defaultText = u"default";
  bool result = false;
  g->LoadDefaultValue(result);
  EXPECT_TRUE(result);
  EXPECT_EQ(host.focusText, u"345");  // the field's value, not its default
  EXPECT_EQ(std::u16string(g->EditText().GetText()), u"345");
  CmPropValue s;
  g->GetProperty(PROP_TEXT_SELEND, 0, 0, s);
  EXPECT_EQ(static_cast<ULONG>(s.GetLong()), 0xFFFFu << 16 | 3u);  // end of a right-aligned cell
}

// A graphic client's cell of several lines: the engine lays the edit text out
// in the field font and rectangle, and Up and Down hit the line above or
// below at the caret's x; with no line there the caret stays.
TEST(DataGrid, GraphicUpAndDownHitTheEditLayout) {
  TestHost host;
  auto g = Grid(host);
  g->FieldBlock().width = 40;  // one "aaaa" a line in the theme's field font
  g->FieldBlock().height = 100;
  g->ApplyFieldAnchors();
  Cell(*g, 1, 1, u"aaaa aaaa aaaa");
  g->SetCurrentCell(0, 0, -1, true);
  g->EnterKey(13, 0);
  ASSERT_TRUE(g->IsEditing());
  auto selEnd = [&] {
    CmPropValue s;
    g->GetProperty(PROP_TEXT_SELEND, 0, 0, s);
    return static_cast<ULONG>(s.GetLong());
  };
  LONG key = 0x10027;
  g->PreTranslateKey(key, false, 0);
  key = 0x10027;
  g->PreTranslateKey(key, false, 0);
  EXPECT_EQ(selEnd() & 0xFFFF, 2u);
  const struct {
    LONG key;
    ULONG line, caret;
  } steps[] = {{0x10028, 1, 7}, {0x10028, 2, 12}, {0x10028, 2, 12}, {0x10026, 1, 7}, {0x10026, 0, 2}, {0x10026, 0, 2}};
  for (const auto& step : steps) {
    key = step.key;
    EXPECT_TRUE(g->PreTranslateKey(key, false, 0));
    EXPECT_EQ(selEnd(), step.line << 16 | step.caret) << "after key " << std::hex << step.key;
    EXPECT_EQ(g->GetCurrentRow(), 0);  // the caret moved, not the row
  }
}

// Page Down and Page Up move by the visible rows but one; a grid that shows
// one row or none still moves a row per page, never against the key.
TEST(DataGrid, PagesMoveTowardTheKeyWhateverTheVisibleRows) {
  const struct {
    LONG height;
    int down, up;  // the row after Page Down from row 3, then Page Up from there
  } cases[] = {{4, 6, 3}, {1, 4, 3}, {0, 4, 3}};
  for (const auto& c : cases) {
    TestHost host;
    auto g = Grid(host);
    for (int r = 1; r <= 8; ++r) Cell(*g, r, 1, u"x");
    g->FieldBlock().height = c.height;
    g->ApplyFieldAnchors();
    g->SetCurrentCell(3, 0, -1, true);
    LONG key = 0x10022;
    EXPECT_TRUE(g->PreTranslateKey(key, false, 0));
    EXPECT_EQ(g->GetCurrentRow(), c.down) << "height " << c.height;
    key = 0x10021;
    EXPECT_TRUE(g->PreTranslateKey(key, false, 0));
    EXPECT_EQ(g->GetCurrentRow(), c.up) << "height " << c.height;
  }
}

// A clear that takes the columns away starts the current cell again at the
// first column; a clear of the rows only keeps the column.
TEST(DataGrid, AClearOfTheColumnsResetsTheCurrentColumn) {
  for (const bool columns : {true, false}) {
    TestHost host;
    auto g = Grid(host);
    Cell(*g, 2, 3, u"x");
    g->SetCurrentCell(1, 2, -1, true);
    ASSERT_EQ(g->GetCurrentColumn(), 2);
    g->SetPropertyBool(PROP_LIST_CLEAR, columns);
    EXPECT_EQ(g->GetCurrentRow(), 0);
    EXPECT_EQ(g->GetCurrentColumn(), columns ? 0 : 2) << "columns cleared: " << columns;
    EXPECT_EQ(g->Content().GetColumnCount(), columns ? 0 : 3);
    CmPropValue v;
    ASSERT_TRUE(g->GetProperty(PROP_LIST_COLINDEX, 0, 0, v));
    EXPECT_EQ(v.GetLong(), columns ? 0 : 2);  // what the client is told
  }
}

namespace {

// The laid-out width of each column of a grid.
std::vector<LONG> CellWidths(CmPromptDataGrid& g) {
  g.ApplyFieldAnchors();  // lays out what is owed
  std::vector<LONG> widths;
  CmListColumn* c = nullptr;
  for (int i = 0; g.Content().GetColumn(i, c); ++i) widths.push_back(c->cellWidth);
  return widths;
}

// The widths a whole layout gives the rows a grid holds now: a fresh grid
// given the same cells, captions and formats, laid out from nothing (the grid
// itself laid out whole again when it holds no rows, whose columns a fresh
// grid would not have).
std::vector<LONG> WholeLayoutWidths(CmPromptDataGrid& g, int clientKind) {
  CmPropValue v;
  v.SetULong(static_cast<ULONG>(-1));
  if (g.Content().GetRowCount() == 0) {
    g.SetProperty(PROP_LIST_EXTENDCOL, 0, 0, v);  // owes the whole layout
    return CellWidths(g);
  }
  TestHost host;
  host.clientKind = clientKind;
  host.terminalWidth = 40;
  auto fresh = Grid(host);
  fresh->FieldBlock().width = g.FieldBlock().width;
  CmListItem* row = nullptr;
  for (int r = 0; g.Content().GetRow(r, row); ++r) {
    const std::u16string text = row->text.GetText();
    int column = 1;
    for (size_t from = 0;; ++column) {
      const size_t to = text.find(u'\u0002', from);
      Cell(*fresh, r + 1, column, text.substr(from, to - from).c_str());
      if (to == std::u16string::npos) break;
      from = to + 1;
    }
  }
  for (int column = 1; column <= g.Content().GetColumnCount(); ++column)
    for (int id : {PROP_COLUMN_CAPTION, PROP_COLUMN_FORMAT}) {
      CmPropValue p;
      if (g.GetProperty(id, column, 0, p)) fresh->SetProperty(id, column, 0, p);
    }
  fresh->SetProperty(PROP_LIST_EXTENDCOL, 0, 0, v);
  return CellWidths(*fresh);
}

}  // namespace

// A grid is laid out only where a step changes it, whichever road changes a
// cell: a script's cell set, the user's typing, Backspace and Delete in the
// edited cell, the client's field data, a row added or taken out, a column's
// format or caption. After each step its columns are as wide as a whole
// layout of what it then holds makes them: widened by a longer cell,
// narrowed when the last of a column's widest cells is replaced or taken out,
// and kept when another as wide stays. On a graphic client and a terminal.
TEST(DataGrid, ColumnsLaidOutStepByStepAreWhatAWholeLayoutGives) {
  for (int kind : {1, 2}) {
    SCOPED_TRACE(kind == 1 ? "graphic client" : "terminal");
    TestHost host;
    host.clientKind = kind;
    host.terminalWidth = 40;
    auto g = Grid(host);
    g->FieldBlock().width = 30;
    g->SetPropertyBool(PROP_CTL_VISIBLE, true);
    CellWidths(*g);
    auto remove = [&](int row) {
      CmPropValue v;
      v.SetULong(static_cast<ULONG>(row));
      g->SetProperty(PROP_LIST_DELITEM, 0, 0, v);
    };
    auto column = [&](int id, int n, const char16_t* text) {
      CmPropValue v;
      v.SetString(text);
      g->SetProperty(id, n, 0, v);
    };
    auto type = [&](const char16_t* text) {
      for (const char16_t* c = text; *c; ++c) g->InsertChar(*c, false);
    };
    auto repeat = [](int n, const std::function<void()>& f) {
      for (int i = 0; i < n; ++i) f();
    };
    const struct {
      const char* what;
      std::function<void()> step;
    } steps[] = {
        {"row 1", [&] { Cell(*g, 1, 1, u"ab"), Cell(*g, 1, 2, u"x"); }},
        {"row 2 wider", [&] { Cell(*g, 2, 1, u"abcdefg"), Cell(*g, 2, 2, u"xyz"); }},
        {"row 3 as wide", [&] { Cell(*g, 3, 1, u"gfedcba"), Cell(*g, 3, 2, u"y"); }},
        {"row 5 leaves an empty row 4", [&] { Cell(*g, 5, 2, u"xy"); }},
        {"one of two widest replaced", [&] { Cell(*g, 2, 1, u"a"); }},
        {"the last widest replaced", [&] { Cell(*g, 3, 1, u"abc"); }},
        {"a cell widened in place", [&] { Cell(*g, 1, 2, u"wxyzwxyz"); }},
        {"typed into the first cell, the widest of its column",
         [&] {
           g->SetCurrentCell(0, 0, -1, true);
           g->EnterKey(13, 0);
           type(u"123456");
         }},
        {"Backspace shortens the widest", [&] { repeat(4, [&] { g->Backspace(false); }); }},
        {"Delete shortens it again", [&] { g->DeleteSelection(false); }},
        {"the client's field data widens a cell", [&] { g->SetCellText(u"klmnopqrst", 2, 0); }},
        {"the client's field data shortens the widest", [&] { g->SetCellText(u"klm", 2, 0); }},
        {"a row added wider",
         [&] {
           CmPropValue v;
           v.SetString(u"k\u0001abcdefghijkl\u0002z");
           g->SetProperty(PROP_LIST_ADDITEM, 0, -1, v);
         }},
        {"a format on the second column", [&] { column(PROP_COLUMN_FORMAT, 2, u"0.00"); }},
        {"typed into the formatted column",
         [&] {
           g->EnterKey(13, 0);
           g->SetCurrentCell(3, 1, -1, true);
           g->EnterKey(13, 0);
           type(u"12345");
         }},
        {"a caption wider than the cells", [&] { column(PROP_COLUMN_CAPTION, 1, u"Description of item"); }},
        {"the widest row taken out", [&] { remove(0); }},
        {"a narrow row taken out", [&] { remove(2); }},
        {"every row taken out", [&] { repeat(4, [&] { remove(0); }); }},
    };
    for (const auto& s : steps) {
      s.step();
      EXPECT_EQ(CellWidths(*g), WholeLayoutWidths(*g, kind)) << s.what;
    }
  }
}
