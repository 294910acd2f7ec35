// The list box: rows and their values, sorting, cells, moving, type-ahead,
// its records and its terminal drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/screens/CmPromptComboBox.h"
#include "engine/screens/CmPromptListView.h"
#include "engine/screens/CmPromptMultiList.h"
#include "interfaces/ScreenWire.h"
#include "engine/screens/CmTermWriter.h"
#include "tests/engine/screens/ScreenTestHost.h"
#include "tests/support/ExpectBytes.h"

using namespace screentest;
using vxtest::Written;
using Expect = vxtest::ExpectBytes;

namespace {

// Exercises list prompts from loading to output: list box, combo box, multi-column list and list
// view. Each group has a builder that creates a prompt, numbers it and loads a record. The tests
// then change rows through properties, keys or typed characters and read the outcome from the
// content, the bound host field, the serialized bytes or the terminal output. Keys work on the
// current and top row left by the step before, so the order of calls within a test matters.
class ListBoxTest : public ::testing::Test {
 protected:
  std::unique_ptr<CmPromptListBox> Box(const char16_t* source, int visibleRows = 3) {
    auto* p = static_cast<CmPromptListBox*>(CreatePrompt(vxListBox, &host));
    p->SetPromptNumber(2);
    std::u16string record = std::u16string(u"Pick\u00025\u0002") + source;
    CdynBuf cursor(record.c_str(), 2);
    p->LoadFieldRef(cursor);
    // The size is set before ReloadDesign and again after it, so that ApplyFieldAnchors works with
    // the size the test asked for, whatever the design put there. Paging and top row checks depend
    // on this height.
    p->FieldBlock().height = visibleRows;
    p->FieldBlock().width = 12;
    p->ReloadDesign();
    p->FieldBlock().height = visibleRows;
    p->FieldBlock().width = 12;
    p->ApplyFieldAnchors();
    p->ResetLayout();
    return std::unique_ptr<CmPromptListBox>(p);
  }
  std::u16string Text(CmPromptListBox& p, int id, int sub = 0) {
    CmPropValue v;
    p.GetProperty(id, 0, sub, v);
    return v.GetText();
  }
  // Prompts are created with a pointer to this host, so it must outlive them. They are locals of
  // the test bodies and are destroyed before the fixture is.
  TestHost host;
};

}  // namespace

TEST_F(ListBoxTest, AnEmptyList) {
  auto p = Box(u"");
  EXPECT_EQ(p->GetCurrentRow(), 0);
  EXPECT_EQ(std::u16string(p->GetValue()), u"");
  // No row 1: its return value is refused, not read as empty.
  CmPropValue v;
  EXPECT_FALSE(p->GetProperty(PROP_LIST_RETVALUE, 0, 1, v));
  // 0x22 and 0x21 in the low word are Page Down and Page Up. With no rows to move to, both must
  // leave the current row at 0.
  LONG key = 0x10022;
  EXPECT_TRUE(p->PreTranslateKey(key, false, 0));
  key = 0x10021;
  p->PreTranslateKey(key, false, 0);
  EXPECT_EQ(p->GetCurrentRow(), 0);
}

TEST_F(ListBoxTest, StoredSourceRowsAndTheirValues) {
  auto p = Box(u"a|Apple\u0003b|Banana");
  ASSERT_EQ(p->Content().GetRowCount(), 2);
  CmListItem* row = nullptr;
  ASSERT_TRUE(p->Content().GetRow(0, row));
  // A stored row without a separate value uses all its cells as the value. The same cells are
  // joined by U+0003 in the value but by U+0002 in the text.
  EXPECT_EQ(std::u16string(row->value.GetText()), u"a\u0003Apple");
  EXPECT_EQ(std::u16string(row->text.GetText()), u"a\u0002Apple");
  EXPECT_EQ(p->Content().GetColumnCount(), 2);
  EXPECT_EQ(host.fields[5].value, u"a\u0003Apple");  // the current row's value is the field's
}

TEST_F(ListBoxTest, ListDataTextReadsBackTheSame) {
  auto p = Box(u"");
  CmPropValue v;
  // In list data the first field is the return value and only the rest are cells, so x does not
  // count as a column. In a stored source the first cell belongs to both.
  v.SetString(u"x\u0002one\u0002two");
  ASSERT_TRUE(p->SetProperty(PROP_LIST_DATA, 0, 0, v));
  CmListItem* row = nullptr;
  ASSERT_TRUE(p->Content().GetRow(0, row));
  EXPECT_EQ(std::u16string(row->value.GetText()), u"x");
  EXPECT_EQ(std::u16string(row->text.GetText()), u"one\u0002two");
  const std::u16string text = Text(*p, PROP_LIST_DATA);
  EXPECT_EQ(text.substr(0, text.find(u'\u0004')), u"x\u0002one\u0002two");
  // The whole text goes back in, including the column description after U+0004. It replaces the
  // row instead of adding one, and the two columns do not become four.
  v.SetString(text.c_str());
  p->SetProperty(PROP_LIST_DATA, 0, 0, v);
  EXPECT_EQ(p->Content().GetRowCount(), 1);
  EXPECT_EQ(p->Content().GetColumnCount(), 2);  // existing columns kept
}

TEST_F(ListBoxTest, SortedInsertionIgnoresCase) {
  auto p = Box(u"");
  p->SetPropertyBool(PROP_LIST_SORTED, true);
  for (const char16_t* v : {u"b", u"A", u"a"}) p->AddItem(-1, v, u"");
  CmListItem* row = nullptr;
  std::u16string order;
  for (int r = 0; p->Content().GetRow(r, row); ++r) order += row->value.GetText();
  // Without case, A and a are equal, and the later one goes in front: b, then A b, then a A b.
  // Ordering by character code would give A a b.
  EXPECT_EQ(order, u"aAb");
}

TEST_F(ListBoxTest, CellsCreateRowsAndColumnsWithinTheLimits) {
  auto p = Box(u"");
  CmPropValue v;
  v.SetString(u"7");
  // The indexes are column 2 and row 3, counted from 1. Writing there creates the rows and columns
  // up to that cell, which gives the 3 rows and 2 columns below.
  ASSERT_TRUE(p->SetProperty(PROP_CELL_VALUE, 2, 3, v));
  EXPECT_EQ(p->Content().GetRowCount(), 3);
  EXPECT_EQ(p->Content().GetColumnCount(), 2);
  CmPropValue got;
  ASSERT_TRUE(p->GetProperty(PROP_CELL_VALUE, 2, 3, got));
  EXPECT_EQ(std::u16string(got.GetText()), u"7");
  // Column 201 and, on the next line, row 10001 lie beyond the limits. The calls still report
  // success, so only the unchanged counts show that nothing was created.
  EXPECT_TRUE(p->SetProperty(PROP_CELL_VALUE, 201, 1, v));
  EXPECT_TRUE(p->SetProperty(PROP_CELL_VALUE, 1, 10001, v));
  EXPECT_EQ(p->Content().GetRowCount(), 3);
  EXPECT_EQ(p->Content().GetColumnCount(), 2);
}

TEST_F(ListBoxTest, MovingWrapsAroundAndTypeAheadFindsRows) {
  auto p = Box(u"alpha\u0003beta\u0003box\u0003delta\u0003echo", 2);
  LONG key = 0x10026;  // Up on row 0: the last row, top at count - visible
  p->PreTranslateKey(key, false, 0);
  EXPECT_EQ(p->GetCurrentRow(), 4);
  // Five rows with two visible put the top at 5 - 2 = 3, so the last row stands on the bottom
  // line.
  EXPECT_EQ(p->GetTopRow(), 3);
  key = 0x10028;  // Down on the last row: row 0, top 0
  p->PreTranslateKey(key, false, 0);
  EXPECT_EQ(p->GetCurrentRow(), 0);
  EXPECT_EQ(p->GetTopRow(), 0);
  // Typed characters add up to a prefix: b finds beta in row 1, and bo moves on to box in row 2.
  // No row starts with boz, so the z leaves the row alone and empties the typed text.
  p->InsertChar(u'b', false);
  EXPECT_EQ(p->GetCurrentRow(), 1);
  p->InsertChar(u'o', false);
  EXPECT_EQ(p->GetCurrentRow(), 2);
  p->InsertChar(u'z', false);
  EXPECT_EQ(p->GetCurrentRow(), 2);
  EXPECT_EQ(std::u16string(p->EditText().GetText()), u"");
  // One entry is recorded per real move: two for the arrow keys and two for the typed b and o. The
  // z that found nothing adds none.
  EXPECT_EQ(host.rowChanges, (std::vector<int>{4, 0, 1, 2}));
  key = 0x10026;
  // The last argument is the key pressed before this one, and 27 is Escape. Without it, Up would
  // have moved the row, as it did at the start of the test.
  p->PreTranslateKey(key, false, 27);  // Up right after Escape backs up
  EXPECT_EQ(host.messages.back(), u"<backup>");
  EXPECT_EQ(p->GetCurrentRow(), 2);
}

TEST_F(ListBoxTest, DefinitionCarriesTheBlockAndTheCurrentRow) {
  auto p = Box(u"a\u0003b");
  // The row is moved off its starting value of 0 so that the closing i16(1) of the expected bytes
  // can only come from the selection.
  p->SelectRow(1, true);
  CbyteBuf full;
  p->Serialize(full, true);
  CbyteBuf common;
  p->WriteDefinition(common);
  vxtest::Bytes all = Written(full);
  vxtest::Bytes data(all.begin() + common.GetLength(), all.end());
  CbyteBuf block;
  p->Content().WriteBlock(block);
  Expect e;
  e.raw(Written(block)).i16(-1).u8(1).u8(0).i16(-1).u8(0).i32(1).i32(1).i32(1).i32(1).u8(0).i32(1).i16(-1).u8(1).i16(1);
  EXPECT_EQ(data, e.b);
}

TEST_F(ListBoxTest, ListDataUpdatesGoOutAsTheBlock) {
  auto p = Box(u"a");
  p->AddItem(-1, u"b", u"");
  CbyteBuf out;
  p->Serialize(out, false);
  CbyteBuf block;
  p->Content().WriteBlock(block);
  Expect e;
  // The update names prompt 2 and the property, and puts the length of the list block before the
  // block itself, so a reader knows where the block ends.
  e.u8('1').i16(2).u8(PROP_LIST_DATA).u8(0).i16(0).u8(27).i32(block.GetLength()).raw(Written(block));
  vxtest::Bytes bytes = Written(out);
  ASSERT_GE(bytes.size(), e.b.size());
  // Only the leading bytes are compared, because the output may go on with other updates after the
  // list data.
  EXPECT_EQ(vxtest::Bytes(bytes.begin(), bytes.begin() + static_cast<long>(e.b.size())), e.b);
}

TEST_F(ListBoxTest, TerminalDrawingWithHeadingAndSelection) {
  host.clientKind = 2;
  auto p = Box(u"1|Apples\u00032|Pears\u00033|Plums", 3);
  CmPropValue v;
  v.SetString(u"Fruit");
  p->SetProperty(PROP_COLUMN_CAPTION, 2, 0, v);
  v.SetString(u"No");
  p->SetProperty(PROP_COLUMN_CAPTION, 1, 0, v);
  p->SetPropertyBool(PROP_LISTHEADING_VISIBLE, true);
  p->FieldBlock().left = 1;
  p->FieldBlock().top = 2;
  p->FieldBlock().height = 3;
  p->SelectRow(1, true);
  CbyteBuf out;
  CmTermWriter writer(&host, &out);
  p->DrawText(writer, true);
  const std::string bytes(reinterpret_cast<const char*>(out.GetBuffer()), out.GetLength());
  EXPECT_NE(bytes.find("\x1b[4m\x1b[3;2HNo Fruit    \x1b[24m"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("\x1b[4;2H1  Apples   "), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("\x1b[7m\x1b[5;2H2  Pears    "), std::string::npos) << bytes;
  EXPECT_EQ(p->GetCaret().y, 4);
}

// Rows of a wrap column take several terminal lines: the top row moves on
// until the current row's lines fit, rows are placed by the lines above them,
// and a move that keeps the top redraws only the two rows concerned.
TEST_F(ListBoxTest, TerminalRowsOfSeveralLines) {
  host.clientKind = 2;
  auto p = Box(u"", 3);
  p->FieldBlock().width = 5;
  p->SetPropertyBool(PROP_LISTHEADING_VISIBLE, false);
  CmPropValue v;
  // At a width of 5, "aa bb cc" and "yy zz ww" each break into two lines, while x and q take one.
  // The text after U+0004 describes the single column.
  v.SetString(u"1\u0002aa bb cc\u00012\u0002x\u00013\u0002yy zz ww\u00014\u0002q\u0004Note\u00020\u000240\u00024");
  p->SetProperty(PROP_LIST_DATA, 0, 0, v);
  CbyteBuf out;
  CmTermWriter writer(&host, &out);
  p->DrawText(writer, true);
  std::string bytes(reinterpret_cast<const char*>(out.GetBuffer()), out.GetLength());
  EXPECT_NE(bytes.find("\x1b[7m\x1b[1;1Haa bb"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("\x1b[2;1Hcc   "), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("\x1b[3;1Hx    "), std::string::npos) << bytes;

  LONG down = 0x10028;
  p->PreTranslateKey(down, false, 0);  // row 1: its line still fits under row 0's two
  EXPECT_EQ(p->GetTopRow(), 0);
  out.Empty();
  p->DrawText(writer, true);
  p->PreTranslateKey(down, false, 0);  // row 2 needs two lines: row 1 becomes the top
  EXPECT_EQ(p->GetCurrentRow(), 2);
  // Keeping row 0 at the top would need 2 + 1 + 2 = 5 lines, but there are only three. From row 1
  // on, 1 + 2 = 3 lines fit exactly.
  EXPECT_EQ(p->GetTopRow(), 1);
  out.Empty();
  p->DrawText(writer, true);
  bytes.assign(reinterpret_cast<const char*>(out.GetBuffer()), out.GetLength());
  EXPECT_NE(bytes.find("\x1b[1;1Hx    "), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("\x1b[7m\x1b[2;1Hyy zz"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("\x1b[3;1Hww   "), std::string::npos) << bytes;
  EXPECT_EQ(p->GetCaret().y, 1);

  LONG up = 0x10026;
  p->PreTranslateKey(up, false, 0);  // back to row 1, the top stays: only two rows drawn
  EXPECT_EQ(p->GetTopRow(), 1);
  out.Empty();
  // The earlier draws passed true for a full drawing. This one passes false, so the field is
  // marked as changed to make it draw, and the output can then show which rows were touched.
  p->FieldBlock().changed = true;
  p->DrawText(writer, false);
  bytes.assign(reinterpret_cast<const char*>(out.GetBuffer()), out.GetLength());
  EXPECT_NE(bytes.find("\x1b[2;1Hyy zz"), std::string::npos) << bytes;  // row 2 no longer lit
  EXPECT_NE(bytes.find("\x1b[7m\x1b[1;1Hx    "), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("q"), std::string::npos) << bytes;
  EXPECT_EQ(p->GetCaret().y, 0);

  // With the heading shown the rows have one line less.
  p->SetPropertyBool(PROP_LISTHEADING_VISIBLE, true);
  p->SelectRow(0, true);
  // The heading leaves two lines for rows, and row 0 alone fills both. The same move kept the top
  // at 0 earlier, when three lines were available.
  p->PreTranslateKey(down, false, 0);
  EXPECT_EQ(p->GetTopRow(), 1);
}

TEST_F(ListBoxTest, LongWalksLetMessagesRunEveryHundredRows) {
  auto p = Box(u"");
  std::u16string rows;
  for (int i = 0; i < 250; ++i) rows += (i ? u"\u0001" : u"") + std::u16string(u"v\u0002row");
  const int before = host.pumps;
  p->SetListData(rows.c_str());
  EXPECT_EQ(host.pumps - before, 3);  // after rows 0, 100 and 200
  EXPECT_EQ(p->Content().GetRowCount(), 250);
  const int afterLoad = host.pumps;
  EXPECT_EQ(p->FindItem(u"none", true), -1);  // two passes over 250 rows
  // Each pass lets messages run at rows 0, 100 and 200, just as loading did, so the two passes
  // make 2 x 3 = 6.
  EXPECT_EQ(host.pumps - afterLoad, 6);
}

// ---- Combo box ----

namespace {

// The record binds the combo to field 6, where the tests look for the chosen value. Unlike the
// list box builder it sets only the width, since the number of rows shown comes from the drop
// size.
std::unique_ptr<CmPromptComboBox> Combo(TestHost& host, const char16_t* source) {
  auto* p = static_cast<CmPromptComboBox*>(CreatePrompt(vxComboBox, &host));
  p->SetPromptNumber(3);
  std::u16string record = std::u16string(u"Unit\u00026\u0002") + source;
  CdynBuf cursor(record.c_str(), 2);
  p->LoadFieldRef(cursor);
  p->ReloadDesign();
  p->FieldBlock().width = 8;
  p->ApplyFieldAnchors();
  p->ResetLayout();
  return std::unique_ptr<CmPromptComboBox>(p);
}

}  // namespace

TEST(ComboBox, DropSizeMovesAndClosing) {
  TestHost host;
  auto p = Combo(host, u"EA\u0003BOX\u0003PAL");
  EXPECT_EQ(p->GetDropSize(), 3);  // the design's default
  CmPropValue v;
  v.SetULong(1);
  p->SetProperty(PROP_LIST_DROPSIZE, 0, 0, v);
  EXPECT_EQ(p->GetDropSize(), 2);  // at least 2 after anchoring
  LONG key = 0x10026;
  p->PreTranslateKey(key, false, 0);  // Up on row 0 stays
  EXPECT_EQ(p->GetCurrentRow(), 0);
  p->SelectRow(2, true);
  key = 0x10028;
  p->PreTranslateKey(key, false, 0);  // Down on the last row stays
  EXPECT_EQ(p->GetCurrentRow(), 2);
  // 0x27 in the low word is the right arrow, which opens the drop-down. Up and Down only move the
  // row and, unlike in the list box, stop at the ends.
  key = 0x10027;
  p->PreTranslateKey(key, false, 0);
  EXPECT_TRUE(p->IsOpen());
  p->ResetLayout();
  p->Select(1, 0);  // a choice closes the drop-down
  EXPECT_FALSE(p->IsOpen());
  EXPECT_EQ(host.fields[6].value, u"BOX");
  CbyteBuf out;
  p->Serialize(out, false);
  const vxtest::Bytes closed = Expect().u8('1').i16(3).u8(PROP_COMBO_OPEN).u8(0).i16(0).u8(11).u8(0).b;
  const vxtest::Bytes bytes = Written(out);
  // The closing update is searched for anywhere in the output, because the selection causes other
  // updates whose order is not the point here.
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), closed.begin(), closed.end()), bytes.end());
  CmPropValue row;
  EXPECT_FALSE(p->GetProperty(PROP_LIST_ROWSELECTOR, 0, 0, row));
}

TEST(ComboBox, RecordSendsTheDropSizeAsOneByteAndCheckCellsAsText) {
  TestHost host;
  auto p = Combo(host, u"1");
  CmPropValue v;
  v.SetULong(1);
  p->SetProperty(PROP_COLUMN_LISTSTYLE, 1, 0, v);
  CmPropValue cell;
  ASSERT_TRUE(p->GetProperty(PROP_CELL_VALUE, 1, 1, cell));
  EXPECT_EQ(cell.GetType(), 31);
  EXPECT_EQ(std::u16string(cell.GetText()), u"1");
  // 300 does not fit in one byte, so the record carries 300 - 256 = 44. That byte comes straight
  // after the common part and the list block, which is how its index is found below.
  v.SetULong(300);
  p->SetProperty(PROP_LIST_DROPSIZE, 0, 0, v);
  CbyteBuf full, common, block;
  p->Serialize(full, true);
  p->WriteDefinition(common);
  p->Content().WriteBlock(block);
  EXPECT_EQ(full.GetBuffer()[common.GetLength() + block.GetLength()], 44);
}

// ---- Multi-column list ----

namespace {

// Builds five rows with the indents 0, 1, 2, 1, 0: r1 and r3 lie under r0, r2 lies under r1, and
// r4 stands alone. Row sub-indexes count from 1, hence the r + 1. No row is expanded, so a test
// starts with r1 to r3 hidden.
std::unique_ptr<CmPromptMultiList> Outline(TestHost& host) {
  auto* p = static_cast<CmPromptMultiList*>(CreatePrompt(vxMultiList, &host));
  p->SetPromptNumber(4);
  CdynBuf cursor(u"Tree\u00027\u0002r0\u0003r1\u0003r2\u0003r3\u0003r4", 2);
  p->LoadFieldRef(cursor);
  const BYTE indents[] = {0, 1, 2, 1, 0};
  CmPropValue v;
  for (int r = 0; r < 5; ++r) {
    v.SetByte(indents[r]);
    p->SetProperty(PROP_LIST_ROWINDENT, 0, r + 1, v);
  }
  return std::unique_ptr<CmPromptMultiList>(p);
}

// A row that does not exist counts as not hidden, so a false result alone does not prove that the
// row is there.
bool Hidden(CmPromptMultiList& p, int row) {
  CmListItem* item = nullptr;
  return p.Content().GetRow(row, item) && static_cast<CmListTreeItem*>(item)->hidden;
}

}  // namespace

TEST(MultiList, CollapsedRowsHideTheirChildrenAndKeysPassOverThem) {
  TestHost host;
  auto p = Outline(host);
  EXPECT_FALSE(Hidden(*p, 0));
  EXPECT_TRUE(Hidden(*p, 1) && Hidden(*p, 2) && Hidden(*p, 3));
  EXPECT_FALSE(Hidden(*p, 4));
  LONG key = 0x10028;
  // Rows 1 to 3 are hidden, so a single Down goes from row 0 straight to row 4.
  p->PreTranslateKey(key, false, 0);
  EXPECT_EQ(p->GetCurrentRow(), 4);
  key = 0x10028;
  p->PreTranslateKey(key, false, 0);  // no wrap-around
  EXPECT_EQ(p->GetCurrentRow(), 4);

  p->SetPropertyBool(PROP_LIST_ROWEXPANDED, true);  // sub-index 0: no row
  CmPropValue v;
  EXPECT_TRUE(p->GetProperty(PROP_LIST_ROWEXPANDED, 0, 0, v));
  EXPECT_FALSE(v.GetBool());
  v.SetBool(true);
  // Expanding r0 shows its direct children r1 and r3. r2 remains hidden because its own parent r1
  // is still collapsed.
  p->SetProperty(PROP_LIST_ROWEXPANDED, 0, 1, v);  // the first row, its child stays collapsed
  EXPECT_FALSE(Hidden(*p, 1));
  EXPECT_TRUE(Hidden(*p, 2));
  EXPECT_FALSE(Hidden(*p, 3));

  p->SelectRow(2, true);  // a hidden row can be made current
  EXPECT_EQ(p->GetCurrentRow(), 2);
}

TEST(MultiList, ResortingKeepsIndentsAndTheRecordCarriesThem) {
  TestHost host;
  auto p = Outline(host);
  CmPropValue v;
  v.SetBool(true);
  p->SetProperty(PROP_LIST_ROWEXPANDED, 0, 5, v);
  // The rows are in order already, so sorting must leave each where it was. This lets the checks
  // use fixed indexes to show that indents and the expanded flag of r4 come through the sort.
  p->SetPropertyBool(PROP_LIST_SORTED, true);
  CmListItem* row = nullptr;
  ASSERT_TRUE(p->Content().GetRow(4, row));
  EXPECT_EQ(std::u16string(row->text.GetText()), u"r4");
  EXPECT_TRUE(static_cast<CmListTreeItem*>(row)->expanded);
  CbyteBuf block;
  p->Content().WriteBlock(block);
  ScreenWire::ListBlock read;
  ASSERT_TRUE(ScreenWire::ReadListBlock(block, true, read));
  ASSERT_EQ(read.rows.size(), 5u);
  EXPECT_EQ(read.rows[2].indent, 2);
  EXPECT_TRUE(read.rows[4].expanded);
}

// A stored list source as designs store it today (cells separated by "|",
// entries by U+0003) loads as a list box's; an entry that begins with the
// outline mark U+0005 carries its expanded flag, indent and value first.
TEST(MultiList, StoredEntriesCarryTheirOutlineWhenMarked) {
  // In the second case "1|0|k1|Fruit" means expanded, indent 0, value k1 and one cell. Apple
  // therefore shows, while Seed and Pecan are hidden under the collapsed Apple and Nuts. In the
  // third case "yes" counts as collapsed and 99999 is limited to 255, whereas -1 counts as
  // expanded and the indent -3 becomes 0.
  struct Case {
    const char16_t* source;
    std::vector<std::u16string> texts, values;
    std::vector<int> indents, expanded, hidden;
  } cases[] = {
      {u"a|Apple\u0003b|Banana",
       {u"a\u0002Apple", u"b\u0002Banana"}, {u"a\u0003Apple", u"b\u0003Banana"}, {0, 0}, {0, 0}, {0, 0}},
      {u"\u00051|0|k1|Fruit\u0003\u00050|1|k2|Apple|red\u0003\u00050|2|k3|Seed\u0003\u00050|0|k4|Nuts\u0003\u00050|1|k5|Pecan",
       {u"Fruit", u"Apple\u0002red", u"Seed", u"Nuts", u"Pecan"}, {u"k1", u"k2", u"k3", u"k4", u"k5"},
       {0, 1, 2, 0, 1}, {1, 0, 0, 0, 0}, {0, 0, 1, 0, 1}},
      // Marked and plain entries mixed; missing and hostile outline fields (a
      // row without cells shows its value, as a list box's does).
      {u"\u0005\u0003x|y\u0003\u0005yes|99999|v\u0003\u0005-1|-3",
       {u"", u"x\u0002y", u"v", u""}, {u"", u"x\u0003y", u"v", u""}, {0, 0, 255, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    TestHost host;
    auto* p = static_cast<CmPromptMultiList*>(CreatePrompt(vxMultiList, &host));
    // The raw pointer gets an owner at once, because a failing ASSERT returns from the test and
    // would otherwise leave the prompt undeleted.
    std::unique_ptr<CmPromptMultiList> owner(p);
    p->SetPromptNumber(4);
    CdynBuf cursor((u"Tree\u00027\u0002" + std::u16string(c.source)).c_str(), 2);
    p->LoadFieldRef(cursor);
    ASSERT_EQ(p->Content().GetRowCount(), static_cast<int>(c.texts.size())) << U8(c.source);
    for (int r = 0; r < p->Content().GetRowCount(); ++r) {
      CmListItem* item = nullptr;
      ASSERT_TRUE(p->Content().GetRow(r, item));
      const auto* row = static_cast<CmListTreeItem*>(item);
      EXPECT_EQ(std::u16string(row->text.GetText()), c.texts[r]) << U8(c.source) << " row " << r;
      EXPECT_EQ(std::u16string(row->value.GetText()), c.values[r]) << U8(c.source) << " row " << r;
      EXPECT_EQ(row->indent, c.indents[r]) << U8(c.source) << " row " << r;
      EXPECT_EQ(row->expanded, c.expanded[r] != 0) << U8(c.source) << " row " << r;
      EXPECT_EQ(row->hidden, c.hidden[r] != 0) << U8(c.source) << " row " << r;
    }
    // What the client is sent carries the outline.
    CbyteBuf block;
    p->Content().WriteBlock(block);
    ScreenWire::ListBlock read;
    ASSERT_TRUE(ScreenWire::ReadListBlock(block, true, read));
    ASSERT_EQ(read.rows.size(), c.texts.size());
    for (size_t r = 0; r < read.rows.size(); ++r) {
      EXPECT_EQ(read.rows[r].indent, c.indents[r]);
      EXPECT_EQ(read.rows[r].expanded, c.expanded[r] != 0);
    }
  }
}

// ---- List view and the menu list ----

namespace {

std::unique_ptr<CmPromptListView> Menu(TestHost& host, int visibleRows = 4) {
  auto* p = static_cast<CmPromptListView*>(CreatePrompt(vxListView, &host));
  p->SetPromptNumber(1);
  CdynBuf cursor(u"Menu\u00028\u00020\u00020", 2);
  p->LoadFieldRef(cursor);
  p->ReloadDesign();
  p->FieldBlock().height = visibleRows;
  p->FieldBlock().width = 10;
  p->ApplyFieldAnchors();
  p->ResetLayout();
  return std::unique_ptr<CmPromptListView>(p);
}

}  // namespace

TEST(ListView, SeparatorsAndEmptyItemsArePassedOver) {
  TestHost host;
  auto p = Menu(host);
  p->AddMenuItem(-1, u"REC", u"", u"Receipt", u"frmRec");
  p->AddMenuItem(-1, u"-", u"", u"", u"");
  p->AddMenuItem(-1, u"PICK", u"", u"Picking", u"frmPick");
  p->AddMenuItem(-1, u"X", u"", u"", u"");
  LONG key = 0x10028;
  // The separator in row 1 is skipped on the way to row 2. The next Down skips row 3, which has a
  // key but no caption, and wraps to row 0.
  p->PreTranslateKey(key, false, 0);
  EXPECT_EQ(p->GetCurrentRow(), 2);  // over the separator
  key = 0x10028;
  p->PreTranslateKey(key, false, 0);
  EXPECT_EQ(p->GetCurrentRow(), 0);  // over the empty item, wrapping
  // The current text is the last argument given to AddMenuItem, not the caption, while the bound
  // field 8 receives the key.
  EXPECT_EQ(std::u16string(p->GetCurrentText()), u"frmRec");
  EXPECT_EQ(host.fields[8].value, u"REC");

  TestHost other;
  auto only = Menu(other);
  only->AddMenuItem(-1, u"-", u"", u"", u"");
  only->AddMenuItem(-1, u"-", u"", u"", u"");
  key = 0x10028;
  // With separators only, a search for the next selectable row could circle for ever. The test
  // asks that the call returns and that the row stays below the count; it does not fix which row
  // is current.
  only->PreTranslateKey(key, false, 0);  // nothing selectable: the search ends
  EXPECT_LT(only->GetCurrentRow(), 2);
}

TEST(ListView, KindsTopItemAndSorting) {
  TestHost host;
  // The host knows an icon for _Logout but has none set for _back. The two items therefore get
  // different kinds, and the image 301 comes from the host because the item itself is added with
  // an empty one.
  host.icons[u"_Logout"] = {7, u"301"};
  auto p = Menu(host, 4);
  p->AddMenuItem(-1, u" _back ", u"", u"Back", u"");
  p->AddMenuItem(-1, u"_Logout", u"", u"Logout", u"");
  CmListItem* item = nullptr;
  ASSERT_TRUE(p->Content().GetRow(0, item));
  EXPECT_EQ(item->kind, 2);
  // The key was given with spaces around it and is stored without them.
  EXPECT_EQ(std::u16string(item->value.GetText()), u"_back");
  ASSERT_TRUE(p->Content().GetRow(1, item));
  EXPECT_EQ(item->kind, 0);  // the host reported an icon type
  EXPECT_EQ(std::u16string(item->image.GetText()), u"301");

  for (const char16_t* t : {u"c", u"d", u"e", u"F"}) p->AddMenuItem(-1, t, u"", t, u"");
  p->SetIndex(5, -1, true);
  // Six items with four visible put the top at 6 - 4 = 2, so that row 5 is on the last line.
  EXPECT_EQ(p->GetTopRow(), 2);
  // Without case the order is Back, c, d, e, F, Logout. Ordering by character code would put c
  // last. Sorting also takes the current row from 5 back to 0.
  p->SetPropertyBool(PROP_LIST_SORTED, true);
  EXPECT_EQ(p->GetCurrentRow(), 0);
  ASSERT_TRUE(p->Content().GetRow(0, item));
  EXPECT_EQ(std::u16string(item->text.GetText()), u"Back");
  ASSERT_TRUE(p->Content().GetRow(5, item));
  EXPECT_EQ(std::u16string(item->text.GetText()), u"Logout");
}

TEST(ListView, AddItemAndListDataTakeTheirFieldsInTheirOrders) {
  TestHost host;
  auto p = Menu(host);
  CmPropValue v;
  EXPECT_FALSE(p->GetProperty(PROP_MENU_OPTIONS, 0, 0, v));  // an empty list gives nothing
  v.SetString(u"K\u0001T\u0001I\u0001G");
  p->SetProperty(PROP_LIST_ADDITEM, 0, -1, v);
  v.SetString(u"K\u0002I\u0002T\u0002G");
  p->SetProperty(PROP_LIST_DATA, 0, 0, v);
  for (int r = 0; r < p->GetCount(); ++r) {
    CmListItem* item = nullptr;
    ASSERT_TRUE(p->Content().GetRow(r, item));
    EXPECT_EQ(std::u16string(item->value.GetText()), u"K");
    EXPECT_EQ(std::u16string(item->text.GetText()), u"T");
    EXPECT_EQ(std::u16string(item->image.GetText()), u"I");
    EXPECT_EQ(std::u16string(item->tag.GetText()), u"G");
  }
  EXPECT_EQ(p->GetCount(), 1);  // the list data replaced the items
  CbyteBuf out;
  p->WritePropertyUpdate(out, PROP_LIST_DATA, 0, 0);
  // The block length 15 is made up of 2 bytes for the row count, 1 single byte and 6 bytes for
  // each of the two texts. The key K and the tag G are not part of the update.
  EXPECT_EQ(Written(out), Expect()
                              .u8('1').i16(1).u8(PROP_LIST_DATA).u8(0).i16(0).u8(27)
                              .i32(2 + 1 + 6 + 6).i16(1).u8(0).text("I").text("T")
                              .b);
}

TEST(ListView, TerminalMenu) {
  TestHost host;
  host.clientKind = 2;
  host.screenWidth = 10;
  auto p = Menu(host, 3);
  p->AddMenuItem(-1, u"REC", u"", u"Receipt", u"");
  p->AddMenuItem(-1, u"PICK", u"", u"Picking", u"");
  p->SelectRow(1, true);
  CbyteBuf out;
  CmTermWriter writer(&host, &out);
  p->DrawText(writer, true);
  const std::string bytes(reinterpret_cast<const char*>(out.GetBuffer()), out.GetLength());
  // the design shows the heading on the field's first line; the items follow
  EXPECT_NE(bytes.find("\x1b[2;1HReceipt"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("\x1b[7m\x1b[3;1HPicking"), std::string::npos) << bytes;
}
