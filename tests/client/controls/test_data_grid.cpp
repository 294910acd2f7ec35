// The data grid as the engine defines it (CmPromptDataGrid), through the real
// interpreter: its cells, the current cell edited in place, taps, keys, the
// engine moving the current cell, cell properties, and the reply records they
// give, byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client/controls/CuiDataGrid.h"
#include "engine/screens/CmPromptDataGrid.h"
#include "platform/kernel/Clock.h"
#include "tests/client/controls/EngineScreen.h"
#include "tests/client/ui/PixelTest.h"

using namespace clienttest;

using pixeltest::ShotPath;

namespace {

constexpr int kSeq = 9;

// The columns as whole column records (fields separated by U+0001): Item
// 80 (sized to its cells unless fixed), Qty right-aligned 50 (display-only when asked), Bin 70.
std::u16string ColumnRecord(int column, bool qtyDisplayOnly, bool fixedItem = false) {
  switch (column) {
    case 0: return fixedItem ? u"Item\u00010\u000180\u00010" : u"Item\u00010\u000180";
    case 1:
      return std::u16string(u"Qty\u00012\u000150\u00011\u00010\u00010\u0001\u00010\u00011\u00011\u00011\u00010\u0001") +
             (qtyDisplayOnly ? u"1" : u"0");
    default: return u"Bin\u00010\u000170";
  }
}

class DataGrid : public ::testing::Test {
 protected:
  void SetUp() override { vx::SetVirtualClock(true); }
  void TearDown() override { vx::SetVirtualClock(false); }

  screentest::TestHost engine;
  RecordingShell shell;
  CappClient client{&shell};

  // Form, the engine's grid (prompt 2) of four rows, a text box (3) below;
  // the focus on `focus`.
  // `firstCell` replaces the first item's name; `multiline` wraps the cells'
  // text, the first column keeping its 80 pixels.
  // `fixedItem` keeps the first column at 80 pixels on one line too.
  Packet Screen(int focus = 2, bool qtyDisplayOnly = false, const char16_t* firstCell = u"Bolt",
                bool multiline = false, bool fixedItem = false) {
    Packet p;
    p.Seq(true, kSeq).Build("Count", 3).Form();
    p.Append(enginescreen::Definition(engine, vxDataGrid, 2, u"", RECT{10, 40, 230, 160}, [&](CmPrompt& prompt) {
      CmPropValue v;
      v.SetBool(true);
      prompt.SetProperty(PROP_LISTHEADING_VISIBLE, 0, 0, v);
      prompt.FieldBlock().multiline = multiline;
      for (int c = 0; c < 3; ++c) {
        v.SetString(ColumnRecord(c, qtyDisplayOnly, multiline || fixedItem).c_str());
        prompt.SetProperty(PROP_LIST_SETCOLUMN, c + 1, 0, v);
      }
      const char16_t* cells[4][3] = {
          {firstCell, u"12", u"A1"}, {u"Nut", u"7", u"A2"}, {u"Washer", u"150", u"B1"}, {u"Screw", u"3", u"B2"}};
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) {
          v.SetString(cells[r][c]);
          prompt.SetProperty(PROP_CELL_VALUE, c + 1, r + 1, v);
        }
    }));
    p.TextBox(3, "Note", 200).Focus(1, 0, focus);
    return p;
  }
  CuiDataGrid* Grid() { return dynamic_cast<CuiDataGrid*>(client.GetControl(2)); }
  // A property update of the grid with an int32 value.
  void Property(int id, int index, int subIndex, uint32_t value) {
    Packet p;
    p.Seq(false, kSeq).U8('1').I16(2).U8(id).U8(index).I16(subIndex).U8(ScreenWire::kValueULong).I32(value);
    Feed(client, p);
  }
  void Tap(POINT p) {
    client.Input().OnPenDown(p.x, p.y);
    vx::AdvanceClock(40);
    client.Input().OnPenUp(p.x, p.y);
  }
  std::u16string Cell(int row, int column) {
    CstrBuf text;
    EXPECT_TRUE(Grid()->CellText(row, column, text));
    return text.GetText();
  }
  // The middle of a cell on the canvas; every row is the view's row height.
  POINT CellPoint(int row, int column) {
    CuiListColumn* c = nullptr;
    EXPECT_TRUE(row < Grid()->RowCount() && Grid()->GetColumn(column, c));
    const CuiItemView& view = *Grid()->View();
    const int h = view.m_nRowHeight;
    return POINT{view.m_rcItems.left + view.m_rcInsets.left + c->m_nX + c->m_nWidth / 2 - Grid()->HPos(),
                 view.m_rcItems.top + row * h + h / 2 - Grid()->VPos()};
  }
  void PaintTo(pixeltest::Surface& s) { client.PaintCanvas(s.dc, RECT{0, 0, s.w, s.h}); }
  // Record 25: prompt 2, the cell, the mode.
  static Bytes CellEvent(int counter, int row, int column, bool editing) {
    return Bytes{25, 1, kSeq, 0, static_cast<BYTE>(counter), 0, 2, 0, static_cast<BYTE>(row), 0,
                 static_cast<BYTE>(column), static_cast<BYTE>(editing)};
  }
  // A tap's record of `code`: prompt 2, the cell, the terminal cell under the pen, no double tap.
  Bytes TapRecord(BYTE code, int counter, int row, int column, POINT at) {
    Packet p;
    p.U8(code).U8(1).U8(kSeq).I16(counter).I16(2).I16(row).I16(column);
    p.I16(client.GetTheme().XToColumn(at.x)).I16(client.GetTheme().YToRow(at.y)).U8(0);
    return p.b;
  }
  // Record 1 with the grid's value (kind 4): text, cell, selection.
  static Bytes CellValue(int counter, const std::string& text, int row, int column, int anchor, int caret) {
    Packet p;
    p.U8(1).U8(1).U8(kSeq).I16(counter).I16(2).U8(4).Str(text).I16(row).I16(column);
    p.I16(0).I16(anchor).I16(0).I16(caret);
    return p.b;
  }
};

}  // namespace

TEST_F(DataGrid, TheEnginesDefinitionBuildsTheGrid) {
  Feed(client, Screen());
  ASSERT_NE(Grid(), nullptr);
  EXPECT_EQ(Grid()->RowCount(), 4);
  EXPECT_EQ(Grid()->ColumnCount(), 3);
  EXPECT_EQ(Cell(2, 0), u"Washer");
  EXPECT_EQ(Cell(3, 2), u"B2");
  EXPECT_EQ(Grid()->GetSelectedIndex(), 0);
  EXPECT_EQ(Grid()->CurrentColumn(), 0);
  EXPECT_EQ(std::u16string(Grid()->EditText().GetText()), u"Bolt");
  EXPECT_FALSE(Grid()->IsEditing());
  EXPECT_TRUE(shell.replies.empty());
  EXPECT_NE(client.GetControl(3), nullptr);  // the definitions after it were read
}

TEST_F(DataGrid, TypingReplacesTheCellAndReportsEveryEdit) {
  Feed(client, Screen());
  client.Input().OnChar(u'x');
  // Edit mode entered (record 25), then the cell's new text (record 1).
  ASSERT_EQ(shell.replies.size(), 2u);
  EXPECT_EQ(shell.replies[0].bytes, CellEvent(1, 0, 0, true));
  EXPECT_EQ(shell.replies[1].bytes, CellValue(2, "x", 0, 0, 1, 1));
  client.Input().OnChar(u'y');
  ASSERT_EQ(shell.replies.size(), 3u);
  EXPECT_EQ(shell.replies[2].bytes, CellValue(3, "xy", 0, 0, 2, 2));
  EXPECT_EQ(Cell(0, 0), u"xy");
  // Neither holds the typing back as type-ahead: the engine owes no answer.
  EXPECT_FALSE(client.RepliesOutstanding());
}

TEST_F(DataGrid, BackspaceAndDeleteEditTheTextInPlace) {
  Feed(client, Screen());
  client.Input().OnKeyDown(VK_RETURN);  // edit mode, caret at the start of "Bolt"
  client.Input().OnKeyDown(VK_END);
  client.Input().OnKeyDown(VK_BACK);
  EXPECT_EQ(Cell(0, 0), u"Bol");
  EXPECT_EQ(shell.replies.back().bytes, CellValue(2, "Bol", 0, 0, 3, 3));
  client.Input().OnKeyDown(VK_HOME);
  client.Input().OnKeyDown(VK_DELETE);
  EXPECT_EQ(Cell(0, 0), u"ol");
  EXPECT_EQ(shell.replies.back().bytes, CellValue(3, "ol", 0, 0, 0, 0));
  EXPECT_EQ(Grid()->Caret(), 0);
}

TEST_F(DataGrid, EnterTogglesEditModeAndArrowsGoToTheEngineWhileBrowsing) {
  Feed(client, Screen());
  client.Input().OnKeyDown(VK_RETURN);
  client.Input().OnKeyDown(VK_RETURN);
  ASSERT_EQ(shell.replies.size(), 2u);
  EXPECT_EQ(shell.replies[0].bytes, CellEvent(1, 0, 0, true));
  EXPECT_EQ(shell.replies[1].bytes, CellEvent(2, 0, 0, false));
  // Browsing: Down is the engine's key (record 14: virtual, no shift, 0x28).
  client.Input().OnKeyDown(VK_DOWN);
  ASSERT_EQ(shell.replies.size(), 3u);
  EXPECT_EQ(shell.replies[2].bytes, (Bytes{14, 1, kSeq, 0, 3, 1, 0, 0, 0, 0, 0x28}));
  EXPECT_EQ(Grid()->GetSelectedIndex(), 0);  // the engine moves the cell, not the key
  // The engine has taken the key (its focus record), so keys are the
  // client's again. Editing: the arrows move the caret and send nothing.
  Packet answered;
  answered.Seq(false, kSeq).Focus(1, 3, 2);
  Feed(client, answered);
  client.Input().OnKeyDown(VK_RETURN);
  client.Input().OnKeyDown(VK_RIGHT);
  client.Input().OnKeyDown(VK_RIGHT);
  EXPECT_EQ(shell.replies.size(), 4u);
  EXPECT_EQ(Grid()->Caret(), 2);
}

// Where a cell's text wraps, a line's end and the next line's start are one
// position: Left and Right there change the line and keep the position. The
// caret travels to the engine with the cell when the focus leaves.
TEST_F(DataGrid, LeftAndRightChangeLineAtAWrappedLinesEdge) {
  const std::u16string text =
      u"alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho sigma tau";
  Feed(client, Screen(2, false, text.c_str(), true));
  client.Input().OnKeyDown(VK_RETURN);
  ASSERT_TRUE(Grid()->IsEditing());
  const auto caret = [&]() { return std::make_pair<int, int>(Grid()->CaretLine(), Grid()->Caret()); };
  client.Input().OnKeyDown(VK_END);
  const auto end = caret();
  ASSERT_GE(end.first, 2) << "the text wraps on at least three lines";
  EXPECT_EQ(end.second, static_cast<int>(text.size()));
  // Back to the start and forth to the end again, one key at a time.
  for (const UINT vk : {VK_LEFT, VK_RIGHT}) {
    const int step = vk == VK_RIGHT ? 1 : -1;
    auto at = caret();
    int lineChanges = 0;
    for (size_t keys = 0; keys < 2 * text.size(); ++keys) {
      client.Input().OnKeyDown(vk);
      const auto next = caret();
      if (next == at) break;  // at the text's edge
      if (next.first != at.first) {
        EXPECT_EQ(next.first, at.first + step);
        EXPECT_EQ(next.second, at.second) << "the line changes at the same position";
        ++lineChanges;
      } else {
        EXPECT_EQ(next.second, at.second + step);
      }
      at = next;
    }
    EXPECT_EQ(lineChanges, end.first);
    EXPECT_EQ(at, vk == VK_RIGHT ? end : std::make_pair(0, 0));
  }
  // One Left from the end of the text and then Right: the caret stands at
  // the end again, on the last line, and goes with the cell.
  client.Input().OnKeyDown(VK_LEFT);
  client.Input().OnKeyDown(VK_RIGHT);
  shell.replies.clear();
  Packet away;
  away.Seq(false, kSeq).Focus(1, 1, 3);
  Feed(client, away);
  ASSERT_EQ(shell.replies.size(), 2u);
  Packet value;
  value.U8(1).U8(1).U8(kSeq).I16(3).I16(2).U8(4).Str(std::string(text.begin(), text.end())).I16(0).I16(0);
  value.I16(end.first).I16(end.second).I16(end.first).I16(end.second);
  EXPECT_EQ(shell.replies[1].bytes, value.b);
}

// A single-line cell narrower than its text scrolls by whole characters and
// one more, so that the character beyond the caret shows too: of digits,
// which are all as wide, each scroll to the right moves two characters (the
// last one may stop at the end of the text), and one to the left leaves the
// caret one character in.
TEST_F(DataGrid, ASingleLineCellScrollsOneCharacterPastTheCaret) {
  const std::u16string text = u"0123456789012345678901234567890123456789";
  Feed(client, Screen(2, false, text.c_str(), false, true));
  client.Input().OnKeyDown(VK_RETURN);
  ASSERT_TRUE(Grid()->IsEditing());
  client.Input().OnKeyDown(VK_HOME);
  ASSERT_EQ(Grid()->FirstVisibleChar(), 0);
  std::vector<LONG> rightSteps;
  LONG first = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    client.Input().OnKeyDown(VK_RIGHT);
    if (Grid()->FirstVisibleChar() != first) rightSteps.push_back(Grid()->FirstVisibleChar() - first);
    first = Grid()->FirstVisibleChar();
    EXPECT_LE(first, Grid()->Caret());
  }
  ASSERT_EQ(Grid()->Caret(), static_cast<LONG>(text.size()));
  ASSERT_GE(rightSteps.size(), 3u) << "the text is several cells wide";
  for (size_t i = 0; i + 1 < rightSteps.size(); ++i) EXPECT_EQ(rightSteps[i], 2) << i;
  pixeltest::Surface s(240, 300);
  PaintTo(s);
  ASSERT_TRUE(vx::SavePng(s.Image(), ShotPath("grid-cell-scrolled")));
  int leftScrolls = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    client.Input().OnKeyDown(VK_LEFT);
    if (Grid()->FirstVisibleChar() != first) {
      ++leftScrolls;
      EXPECT_EQ(Grid()->FirstVisibleChar(), std::max<LONG>(Grid()->Caret() - 1, 0)) << Grid()->Caret();
    }
    first = Grid()->FirstVisibleChar();
  }
  EXPECT_EQ(first, 0);
  EXPECT_GE(leftScrolls, 3);
}

TEST_F(DataGrid, ATapOnAnotherCellReportsTheCellLeftAndTheEngineMovesIt) {
  Feed(client, Screen());
  const POINT p = CellPoint(2, 2);
  Tap(p);
  // The current cell's record (1), then the tap (2: item 2, sub-item 2, the
  // terminal cell under the pen, no double tap).
  ASSERT_EQ(shell.replies.size(), 2u);
  EXPECT_EQ(shell.replies[0].bytes, CellValue(1, "Bolt", 0, 0, 0, 0));
  EXPECT_EQ(shell.replies[1].bytes, TapRecord(2, 2, 2, 2, p));
  EXPECT_EQ(Grid()->GetSelectedIndex(), 0);
  EXPECT_EQ(Grid()->CurrentColumn(), 0);
  // The engine's answer moves it.
  Property(PROP_LIST_ROWINDEX, 0, 0, 2);
  Property(PROP_LIST_COLINDEX, 0, 0, 2);
  EXPECT_EQ(Grid()->GetSelectedIndex(), 2);
  EXPECT_EQ(Grid()->CurrentColumn(), 2);
  EXPECT_EQ(std::u16string(Grid()->EditText().GetText()), u"B1");
}

TEST_F(DataGrid, AColumnWithoutFixedWidthLeavesTheNextBesideIt) {
  // "No fixed width" as the engine may send it: -1 in 32 bits, or in 16 bits
  // (0xFFFF), by property or in the definition's column record.
  struct Case {
    const char* name;
    bool definition;
    BYTE type;
  } cases[] = {{"property int32", false, ScreenWire::kValueULong},
               {"property int16", false, ScreenWire::kValueUShort},
               {"definition", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell.replies.clear();
    if (c.definition) {
      Packet p;
      p.Seq(true, kSeq).Build("Count", 3).Form();
      p.Append(enginescreen::Definition(engine, vxDataGrid, 2, u"", RECT{10, 40, 230, 160}, [&](CmPrompt& prompt) {
        CmPropValue v;
        v.SetString(u"Item\u00010\u000165535");
        prompt.SetProperty(PROP_LIST_SETCOLUMN, 1, 0, v);
        v.SetString(ColumnRecord(1, false).c_str());
        prompt.SetProperty(PROP_LIST_SETCOLUMN, 2, 0, v);
        v.SetString(u"Nut");
        prompt.SetProperty(PROP_CELL_VALUE, 1, 1, v);
        v.SetString(u"7");
        prompt.SetProperty(PROP_CELL_VALUE, 2, 1, v);
      }));
      Feed(client, p.TextBox(3, "Note", 200).Focus(1, 0, 2));
    } else {
      Feed(client, Screen());
      Packet p;
      p.Seq(false, kSeq).U8('1').I16(2).U8(PROP_COLUMN_WIDTH).U8(1).I16(0).U8(c.type);
      if (c.type == ScreenWire::kValueUShort)
        p.I16(0xFFFF);
      else
        p.I32(0xFFFFFFFF);
      Feed(client, p);
    }
    pixeltest::Surface shown(240, 300);
    PaintTo(shown);  // the columns as laid out for the screen
    CuiListColumn* first = nullptr;
    CuiListColumn* second = nullptr;
    ASSERT_TRUE(Grid()->GetColumn(0, first) && Grid()->GetColumn(1, second));
    EXPECT_EQ(first->m_nDesignWidth, -1);
    const RECT& items = Grid()->View()->m_rcItems;
    EXPECT_GT(second->m_nX, 0);
    EXPECT_LT(second->m_nX + second->m_nWidth, items.right - items.left);
    // A tap on the second column reaches it, at a place on the screen.
    const POINT at = CellPoint(0, 1);
    EXPECT_LT(at.x, items.right);
    Tap(at);
    ASSERT_FALSE(shell.replies.empty());
    const Bytes& tap = shell.replies.back().bytes;
    EXPECT_EQ(tap, TapRecord(2, tap[4], 0, 1, at));  // the counter is the client's own
  }
}

TEST_F(DataGrid, ATapOnTheCurrentCellEditsAndItsCaretGoesWithTheNextValue) {
  Feed(client, Screen());
  // At the right end of "Bolt" the caret lands after its last character.
  const RECT cell = Grid()->CurrentCellRect(true);
  Tap(POINT{cell.right - 2, (cell.top + cell.bottom) / 2});
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, CellEvent(1, 0, 0, true));
  EXPECT_TRUE(Grid()->IsEditing());
  EXPECT_EQ(Grid()->Caret(), 4);
  // Without remote input the range waits for the next value record: the
  // focus moving away ends editing and sends it.
  Packet p;
  p.Seq(false, kSeq).Focus(1, 1, 3);
  Feed(client, p);
  ASSERT_EQ(shell.replies.size(), 3u);
  EXPECT_EQ(shell.replies[1].bytes, CellEvent(2, 0, 0, false));
  EXPECT_EQ(shell.replies[2].bytes, CellValue(3, "Bolt", 0, 0, 4, 4));
  EXPECT_FALSE(Grid()->IsEditing());
}

// Losing the focus ends editing (record 25) and then reports the cell with
// its selection (record 1), also when no edit was pending; a grid that was
// browsing reports the cell alone.
TEST_F(DataGrid, LosingTheFocusEndsEditingThenReportsTheCell) {
  Feed(client, Screen());
  client.Input().OnKeyDown(VK_RETURN);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, CellEvent(1, 0, 0, true));
  Packet away;
  away.Seq(false, kSeq).Focus(1, 1, 3);
  Feed(client, away);
  ASSERT_EQ(shell.replies.size(), 3u);
  EXPECT_EQ(shell.replies[1].bytes, CellEvent(2, 0, 0, false));
  EXPECT_EQ(shell.replies[2].bytes, CellValue(3, "Bolt", 0, 0, 0, 0));
  // Back on the grid, browsing, and away again: the cell alone.
  Packet back;
  back.Seq(false, kSeq).Focus(1, 3, 2);
  Feed(client, back);
  shell.replies.clear();
  Packet again;
  again.Seq(false, kSeq).Focus(1, 3, 3);
  Feed(client, again);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, CellValue(4, "Bolt", 0, 0, 0, 0));
}

// Column font size, grid style, image size, list style and padding are not
// the grid's: a column keeps its own, though such a property may add columns.
TEST_F(DataGrid, ColumnSettingsTheGridLeavesOnlyAddColumns) {
  Feed(client, Screen());
  CuiListColumn* first = nullptr;
  ASSERT_TRUE(Grid()->GetColumn(0, first));
  const BYTE size = first->m_nFontSize, style = first->m_nStyle;
  const int padLeft = first->m_nPadLeft, imageWidth = first->m_nImageWidth;
  Property(PROP_COLUMN_FONTSIZE, 1, 0, 20);
  Property(PROP_COLUMN_LISTSTYLE, 1, 0, 3);
  Packet texts;
  texts.Seq(false, kSeq);
  texts.U8('1').I16(2).U8(PROP_COLUMN_PADDING).U8(1).I16(0).U8(ScreenWire::kValueText).Str("9,9,9,9");
  texts.U8('1').I16(2).U8(PROP_COLUMN_IMAGESIZE).U8(1).I16(0).U8(ScreenWire::kValueText).Str("40x40");
  Feed(client, texts);
  EXPECT_EQ(first->m_nFontSize, size);
  EXPECT_EQ(first->m_nStyle, style);
  EXPECT_EQ(first->m_nPadLeft, padLeft);
  EXPECT_EQ(first->m_nImageWidth, imageWidth);
  // The grid style of a fifth column: the grid has five columns, each row five cells.
  Property(PROP_COLUMN_GRIDSTYLE, 5, 0, 1);
  EXPECT_EQ(Grid()->ColumnCount(), 5);
  CuiListRow* row = nullptr;
  ASSERT_TRUE(Grid()->GetRow(3, row));
  EXPECT_EQ(row->CellCount(), 5);
  // Other column settings still apply.
  Property(PROP_COLUMN_ALIGN, 1, 0, 2);
  EXPECT_EQ(first->m_nAlign, 2);
}

TEST_F(DataGrid, DisplayOnlyColumnsArePassedOver) {
  Feed(client, Screen(2, true));
  Property(PROP_LIST_COLINDEX, 0, 0, 1);
  EXPECT_EQ(Grid()->CurrentColumn(), 2);
}

TEST_F(DataGrid, CellPropertiesGrowTheGridWithinItsLimits) {
  Feed(client, Screen(3));
  struct Case {
    int column, row;
    int rows, columns;
  } cases[] = {{5, 6, 6, 5}, {1, 10001, 6, 5}, {201, 1, 6, 5}, {0, 1, 6, 5}, {1, 0, 6, 5}};
  for (const Case& c : cases) {
    Property(PROP_CELL_BACKCOLOR1, c.column, c.row, 0xFF);
    EXPECT_EQ(Grid()->RowCount(), c.rows) << c.column << "," << c.row;
    EXPECT_EQ(Grid()->ColumnCount(), c.columns) << c.column << "," << c.row;
  }
  // A new value in a grown cell is there and is reported as the edited cell.
  shell.replies.clear();
  Packet p;
  p.Seq(false, kSeq).U8('1').I16(2).U8(PROP_CELL_VALUE).U8(5).I16(6).U8(ScreenWire::kValueText).Str("New");
  Feed(client, p);
  EXPECT_EQ(Cell(5, 4), u"New");
  EXPECT_TRUE(Grid()->IsModified());  // not focused: it goes with a later flush
}

// A hidden fill column hands the spare width to the nearest shown column
// before it (the next when none is): the shown columns reach the grid's
// right edge and no empty strip is left.
TEST_F(DataGrid, AHiddenFillColumnGivesTheSpareWidthToTheShownColumnBeforeIt) {
  const struct {
    const char* name;
    int hidden;   // 0-based, also the fill column
    int widened;  // 0-based
  } cases[] = {{"the last column", 2, 1}, {"the middle column", 1, 0}, {"the first column", 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Packet p;
    p.Seq(true, kSeq).Build("Count", 3).Form();
    p.Append(enginescreen::Definition(engine, vxDataGrid, 2, u"", RECT{10, 40, 230, 160}, [&](CmPrompt& prompt) {
      CmPropValue v;
      v.SetBool(true);
      prompt.SetProperty(PROP_LISTHEADING_VISIBLE, 0, 0, v);
      const char16_t* columns[3] = {u"Item\u00010\u000140", u"Qty\u00012\u000130", u"Bin\u00010\u000140"};
      const char16_t* hidden[3] = {u"Item\u00010\u00010", u"Qty\u00012\u00010", u"Bin\u00010\u00010"};
      for (int k = 0; k < 3; ++k) {
        v.SetString(k == c.hidden ? hidden[k] : columns[k]);
        prompt.SetProperty(PROP_LIST_SETCOLUMN, k + 1, 0, v);
      }
      v.SetULong(static_cast<ULONG>(c.hidden + 1));
      prompt.SetProperty(PROP_LIST_EXTENDCOL, 0, 0, v);
      const char16_t* cells[2][3] = {{u"Bolt", u"12", u"A1"}, {u"Nut", u"7", u"A2"}};
      for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 3; ++k) {
          v.SetString(cells[r][k]);
          prompt.SetProperty(PROP_CELL_VALUE, k + 1, r + 1, v);
        }
    }));
    Feed(client, p.TextBox(3, "Note", 200).Focus(1, 0, 2));
    ASSERT_EQ(Cell(1, 0), u"Nut");
    pixeltest::Surface s(240, 220);
    PaintTo(s);
    const RECT& items = Grid()->View()->m_rcItems;
    const RECT& insets = Grid()->View()->m_rcInsets;
    CuiListColumn* column = nullptr;
    int right = 0;
    for (int k = 0; Grid()->GetColumn(k, column); ++k) {
      if (k == c.hidden) {
        EXPECT_FALSE(column->m_bShown);
        continue;
      }
      right = std::max(right, column->m_nX + column->m_nWidth + column->m_nSpacing);
      if (k == c.widened) {
        EXPECT_GT(column->m_nWidth, k == 1 ? 30 : 40) << "took the spare width";
      }
    }
    EXPECT_EQ(right, items.right - items.left - insets.left + insets.right) << "the shown columns reach the right edge";
    if (c.hidden == 2) {
      EXPECT_TRUE(vx::SavePng(s.Image(), ShotPath("data-grid-hidden-fill")));
      pixeltest::ExpectReference(s.Image(), "data-grid-hidden-fill");
    }
  }
}

// The current cell is framed in the border of the field style's tinted skin
// (the theme's focus colour), drawn over the cell and its half of the gaps.
TEST_F(DataGrid, TheGridIsDrawnWithItsCurrentCellFramedInTheTintedSkin) {
  client.GetTheme().SetColor(THM_FOCUSCOLOR, RGB(255, 128, 0));
  Feed(client, Screen());
  client.Input().OnChar(u'Z');
  pixeltest::Surface s(240, 220);
  PaintTo(s);
  EXPECT_TRUE(vx::SavePng(s.Image(), ShotPath("data-grid")));
  // Painted again in another focus colour, only the border changes: it is
  // the tinted skin's, round the cell and its half of the gaps.
  client.GetTheme().SetColor(THM_FOCUSCOLOR, RGB(0, 128, 255));
  pixeltest::Surface again(240, 220);
  PaintTo(again);
  const RECT cell = Grid()->CurrentCellRect(false);
  const int gap = Grid()->View()->m_nColumnGap;
  const RECT band{cell.left - gap / 2, cell.top, cell.right + gap / 2 + 1, cell.bottom};
  const RECT inside{band.left + 3, band.top + 3, band.right - 3, band.bottom - 3};
  int changed = 0;
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      if (s.At(x, y) == again.At(x, y)) continue;
      ++changed;
      const auto in = [x, y](const RECT& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; };
      ASSERT_TRUE(in(band) && !in(inside)) << x << "," << y << " is not on the border";
    }
  EXPECT_GT(changed, 2 * (cell.right - cell.left)) << "a border all round";
  // Every row shows its text: pixels unlike the cell's own background.
  for (int row = 1; row < 4; ++row) {
    const POINT c = CellPoint(row, 0);
    const COLORREF back = GetPixel(s.dc, c.x + 36, c.y + 4);
    int drawn = 0;
    for (int x = c.x - 36; x < c.x + 36; ++x)
      for (int y = c.y - 5; y < c.y + 5; ++y) drawn += GetPixel(s.dc, x, y) != back;
    EXPECT_GT(drawn, 10) << row;
  }
  pixeltest::ExpectReference(s.Image(), "data-grid");
}

// Columns stand the average character width of the grid's font (bold),
// made odd, apart: the line between two columns goes through the gap's
// middle.
TEST_F(DataGrid, ColumnsStandTheAverageCharacterWidthMadeOddApart) {
  Feed(client, Screen());
  pixeltest::Surface s(240, 220);
  PaintTo(s);
  const CuiItemView& view = *Grid()->View();
  CuiFont* bold = client.GetTheme().GetFont(view.m_nFontSize ? view.m_nFontSize : 10, 1);
  ASSERT_NE(bold, nullptr);
  const int expected = bold->m_nAveWidth | 1;
  ASSERT_GT(expected, 1);
  for (int k = 0; k + 1 < Grid()->ColumnCount(); ++k) {
    CuiListColumn* left = nullptr;
    CuiListColumn* right = nullptr;
    ASSERT_TRUE(Grid()->GetColumn(k, left) && Grid()->GetColumn(k + 1, right));
    EXPECT_EQ(right->m_nX - (left->m_nX + left->m_nWidth), expected) << k;
  }
}

// Every row is as high as every other, whatever its cells hold: a cell
// whose column wraps its text keeps its row's height, so the lines between
// rows stand one row height apart and a tap finds its row by division.
TEST_F(DataGrid, EveryRowIsAsHighAsTheOthers) {
  constexpr COLORREF kGrid = RGB(200, 0, 0);
  Feed(client, Screen(3, false, u"A bolt whose name takes several lines in its column"));
  Property(PROP_COLUMN_AUTOSIZE, 1, 0, AUTOSIZE_VERT);
  Property(PROP_LIST_GRIDCOLOR, 0, 0, kGrid);
  Property(PROP_LIST_GRIDLINES, 0, 0, 2);
  Property(PROP_LIST_COLINDEX, 0, 0, 2);  // the current cell's frame off the first column
  pixeltest::Surface s(240, 220);
  PaintTo(s);
  const CuiItemView& view = *Grid()->View();
  const int x = view.m_rcItems.left + view.m_rcInsets.left + 4;
  std::vector<int> lines;
  for (int y = view.m_rcItems.top; y < view.m_rcItems.bottom; ++y)
    if (s.At(x, y) == kGrid) lines.push_back(y);
  ASSERT_EQ(lines.size(), 4u) << "a line under each row";
  const int height = lines[0] - view.m_rcItems.top + 1;
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i] - lines[i - 1], height) << i;
  // A tap in the middle of the last row's first cell is that cell's.
  const POINT at{x, lines[3] - height / 2};
  Tap(at);
  ASSERT_FALSE(shell.replies.empty());
  const Bytes& tap = shell.replies.back().bytes;
  EXPECT_EQ(tap, TapRecord(3, tap[4], 3, 0, at));  // the counter is the client's own
}

// The grids' heading has a line between every two shown columns where the
// grid lines ask for vertical lines, in line with those of the rows, and
// none where they do not: the data grid and the image list, which share the
// grid presentation with the list view in grid style.
TEST_F(DataGrid, TheHeadingHasColumnLinesWhereTheGridLinesAskForThem) {
  constexpr COLORREF kGrid = RGB(200, 0, 0);
  for (const int type : {vxDataGrid, vxImageList})
    for (const int lines : {0, 2, 4, 6}) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", grid lines " << lines);
      Packet p;
      p.Seq(true, kSeq).Build("Count", 3).Form();
      p.Append(enginescreen::Definition(engine, type, 2, u"", RECT{10, 40, 230, 160}, [&](CmPrompt& prompt) {
        CmPropValue v;
        v.SetBool(true);
        prompt.SetProperty(PROP_LISTHEADING_VISIBLE, 0, 0, v);
        for (int c = 0; c < 3; ++c) {
          v.SetString(ColumnRecord(c, false, true).c_str());
          prompt.SetProperty(PROP_LIST_SETCOLUMN, c + 1, 0, v);
          v.SetString(u"7");
          for (int r = 1; r <= 2; ++r) prompt.SetProperty(PROP_CELL_VALUE, c + 1, r, v);
        }
      }));
      Feed(client, p.TextBox(3, "Note", 200).Focus(1, 0, 3));
      Property(PROP_LIST_GRIDCOLOR, 0, 0, kGrid);
      Property(PROP_LIST_GRIDLINES, 0, 0, lines);
      pixeltest::Surface s(240, 220);
      PaintTo(s);
      auto* list = dynamic_cast<CuiListControl*>(client.GetControl(2));
      ASSERT_NE(list, nullptr);
      const CuiItemView& view = *list->View();
      ASSERT_GT(view.m_rcHeader.bottom, view.m_rcHeader.top);
      const auto columnLines = [&](int y) {
        std::vector<int> xs;
        for (int x = view.m_rcItems.left; x < view.m_rcItems.right; ++x)
          if (s.At(x, y) == kGrid) xs.push_back(x);
        return xs;
      };
      const std::vector<int> heading = columnLines((view.m_rcHeader.top + view.m_rcHeader.bottom) / 2);
      EXPECT_EQ(heading.size(), (lines & 4) ? 2u : 0u);
      // The second row: the first holds the data grid's framed current cell.
      EXPECT_EQ(heading, columnLines(view.m_rcItems.top + view.m_nRowHeight * 3 / 2)) << "in line with the rows'";
      // With every line asked for, the whole picture: heading and rows ruled alike.
      if (lines == 6) pixeltest::ExpectReference(s.Image(), type == vxDataGrid ? "data-grid-ruled" : "image-list-ruled");
    }
}
