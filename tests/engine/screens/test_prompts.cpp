// Prompts: their definitions and updates byte for byte, properties by id,
// anchoring, the change queue, terminal drawing and the field types' rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/screens/CmPromptCheckBox.h"
#include "engine/screens/CmPromptMultiList.h"
#include "engine/screens/CmPromptTextBox.h"
#include "engine/screens/CmTermWriter.h"
#include "tests/engine/screens/ScreenTestHost.h"
#include "tests/support/ExpectBytes.h"

using namespace screentest;
using vxtest::Bytes;
using vxtest::Written;
using Expect = vxtest::ExpectBytes;

namespace {

// A field may itself be a joined text: a block passed as one element spreads into its 19 fields,
// because both levels use the same separator. Empty fields keep their separators and so hold their
// place.
std::u16string Join(const std::vector<std::u16string>& fields) {
  std::u16string s;
  for (size_t i = 0; i < fields.size(); ++i) s += (i ? u"\u0002" : u"") + fields[i];
  return s;
}

// One block of a design: align 1, anchor, autosize 0, border 2, shadow 0,
// back fill 5, theme 3, font 9 bold, one line, the rectangle, distances 0,
// colours white, unset and red.
std::u16string BlockDesign(int left, int top, int width, int height, int anchor = 0) {
  // The anchor is written as one digit, so it must be 0 to 9 to agree with the number WireBlock
  // writes for it.
  return Join({u"1", std::u16string(1, u'0' + anchor % 10), u"0", u"2", u"0", u"5", u"3", u"9", u"2", u"0",
               Utf8ToUtf16(std::to_string(left)), Utf8ToUtf16(std::to_string(top)),
               Utf8ToUtf16(std::to_string(width)), Utf8ToUtf16(std::to_string(height)), u"0", u"0", u"FFFFFF", u"1",
               u"ff"});
}

// The same block as written: back fill before theme, int16 geometry.
Expect& WireBlock(Expect& e, int left, int top, int width, int height, int right, int bottom, int anchor = 0) {
  // Ten single bytes, six 16-bit numbers and three 32-bit colours, in this order. A change to the
  // numbers in BlockDesign has to be repeated here, since the two are written out separately.
  e.u8(1).u8(anchor).u8(0).u8(2).u8(0).u8(5).u8(3).u8(9).u8(2).u8(0);
  e.i16(left).i16(top).i16(width).i16(height).i16(right).i16(bottom);
  // White does not keep its value: FFFFFF in the design goes out as 0xFFFFFD, while 1 (unset) and
  // ff (red) go out unchanged. The reference is returned so that a caller can chain the type's own
  // fields.
  return e.i32(0xFFFFFD).i32(1).i32(0xFF);
}

// Brings a prompt up in stages: its number, then the field record, then the design text, which
// takes effect through ReloadDesign. ResetLayout comes last, before the test makes its own
// changes. Any host value the prompt should pick up has to be set before this call.
std::unique_ptr<CmPrompt> Load(TestHost& host, int type, int number, const std::u16string& design,
                               const std::u16string& fieldRecord = u"Item\u00021") {
  auto p = Make(type, host);
  p->SetPromptNumber(number);
  CdynBuf record(fieldRecord.c_str(), 2);
  p->LoadFieldRef(record);
  p->Design().SetText(design.c_str());
  p->ReloadDesign();
  p->ResetLayout();
  return p;
}

// The whole record of the prompt, as opposed to the queued changes that Changes reads.
Bytes Definition(CmPrompt& p) {
  CbyteBuf out;
  p.Serialize(out, true);
  return Written(out);
}

// Writes only the queued changes and uses them up: a second call with no change in between gives
// no bytes.
Bytes Changes(CmPrompt& p) {
  CbyteBuf out;
  p.Serialize(out, false);
  return Written(out);
}

}  // namespace

// ---- Definitions of each field type ----

TEST(PromptRecords, LabelEndsWithItsCaption) {
  TestHost host;
  auto p = Load(host, vxLabel, 2, Join({u"1", u"1", u"3", BlockDesign(10, 20, 100, 18), u"Qty"}));
  Expect e;
  // The head shared by the records here: type, prompt number, page, a 32-bit zero, visible and z
  // order. Page, visible and z order are the first three fields of the design.
  e.u8(10).i16(2).u8(1).i32(0).u8(1).i16(3);
  WireBlock(e, 10, 20, 100, 18, 0, 0).text("Qty");
  EXPECT_EQ(Definition(*p), e.b);
}

TEST(PromptRecords, ButtonHasNoLabelBlockAndCarriesItsCaption) {
  TestHost host;
  // Stops after the style: image 0 x 0, paddings 3.
  auto p = Load(host, vxButton, 4,
                Join({u"1", u"1", u"0", BlockDesign(5, 250, 80, 30), u"Tap to save", u"0", u"OK", u"1"}),
                u"Save\u00020\u0002ok.png");
  // The message "Tap to save" is in the design but not in these bytes. The caption comes from the
  // design and the picture name from the field record.
  Expect e;
  e.u8(9).i16(4).u8(1).i32(0).u8(1).i16(0);
  WireBlock(e, 5, 250, 80, 30, 0, 0).u8(0);  // display only
  e.u8(1).i16(0).i16(0).text("OK").text("ok.png").i16(3).i16(3).i16(3).i16(3);
  EXPECT_EQ(Definition(*p), e.b);
}

TEST(PromptRecords, TextBoxHasBothBlocksAndItsValue) {
  TestHost host;
  // The second field of the record names host field 3, and the box takes its value from there
  // while loading, so the value has to be in place first.
  host.fields[3].value = u"A-17";
  auto p = Load(host, vxTextBox, 1,
                Join({u"2", u"1", u"1", BlockDesign(0, 40, 60, 18), u"Item", BlockDesign(70, 40, 100, 18),
                      u"Scan the item", u"0"}),
                u"Item\u00023\u0002\u0002\u0002\u0002\u0002\u00020\u00021\u00020\u00024");
  Expect e;
  // The page is 2 here, the first field of the design, and the z order 1 is its third.
  e.u8(1).i16(1).u8(2).i32(0).u8(1).i16(1);
  WireBlock(e, 0, 40, 60, 18, 0, 0).text("Item");
  WireBlock(e, 70, 40, 100, 18, 0, 0).u8(0);
  e.u8(1).u8(4).text("A-17").i16(0).i16(0).i16(0).i16(0);  // mask, SIP mode, value, selection
  EXPECT_EQ(Definition(*p), e.b);
}

TEST(PromptRecords, CheckBoxAddsItsStateAndStaysSquare) {
  TestHost host;
  auto p = Load(host, vxCheckBox, 5,
                Join({u"1", u"1", u"0", BlockDesign(0, 60, 60, 18), u"Damaged", BlockDesign(70, 60, 20, 12), u"",
                      u"0"}),
                u"Damaged\u00027\u00021\u00021");
  // The design asks for a box of 20 x 12 and 20 x 20 goes out: the height is raised to the width.
  Expect e;
  e.u8(7).i16(5).u8(1).i32(0).u8(1).i16(0);
  WireBlock(e, 0, 60, 60, 18, 0, 0).text("Damaged");
  WireBlock(e, 70, 60, 20, 20, 0, 0).u8(0);
  e.u8(1);  // checked by default
  EXPECT_EQ(Definition(*p), e.b);
  // The default is also stored in the host field that the record names, not only shown in the box.
  EXPECT_EQ(host.fields[7].value, u"1");
}

TEST(PromptRecords, FormAndFrame) {
  TestHost host;
  auto form = Load(host, vxForm, 0,
                   Join({u"1", u"1", u"0", BlockDesign(0, 0, 240, 20), u"Receipt", BlockDesign(0, 0, 240, 300), u"",
                         u"0", u"4", u"back.png", u"240", u"300", u"4"}));
  // A form writes both blocks. The 240 and 300 that follow the picture name in the design do not
  // appear among the form's own last fields.
  Expect e;
  e.u8(0).i16(0).u8(1).i32(0).u8(1).i16(0);
  WireBlock(e, 0, 0, 240, 20, 0, 0).text("Receipt");
  WireBlock(e, 0, 0, 240, 300, 0, 0).u8(0);
  e.u8(4).text("back.png").u8(4);
  EXPECT_EQ(Definition(*form), e.b);

  auto frame = Load(host, vxFrame, 6, Join({u"1", u"1", u"0", BlockDesign(4, 100, 200, 60), u"", u"0", u"Lot", u"2"}));
  Expect f;
  // A frame has only the field block; its caption follows the display-only byte instead of a label
  // block.
  f.u8(12).i16(6).u8(1).i32(0).u8(1).i16(0);
  WireBlock(f, 4, 100, 200, 60, 0, 0).u8(0).text("Lot").u8(2);
  EXPECT_EQ(Definition(*frame), f.b);
}

// Numbers of a design that the stream cannot carry are held to its range, as
// the same values set by property are; they never wrap to another value.
TEST(PromptRecords, DesignNumbersOutOfRangeAreHeldAsTheirPropertiesAre) {
  TestHost host;
  // Several inputs are picked so that plain truncation would give a believable number: 4294967297
  // and -4294967295 both leave 1 in 32 bits, 65537 leaves 1 in 16 bits, and 70000 leaves 4464. The
  // last case lies in range and must pass unchanged.
  struct Case {
    const char16_t* page;
    const char16_t* width;
    const char16_t* zOrder;
    int wirePage;
    int wireWidth;
    int wireZOrder;
  } cases[] = {
      {u"99999999999", u"70000", u"70000", 255, 32767, 32767},
      {u"4294967297", u"-70000", u"-4294967295", 255, -32768, -32768},
      {u"-5", u"99999999999", u"65537", 0, 32767, 32767},
      {u"3", u"1200", u"2", 3, 1200, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.width));
    // Spelled out because BlockDesign takes int, which cannot hold a width such as 99999999999.
    // Every field but the geometry matches BlockDesign, so WireBlock still describes the result.
    const std::u16string block = Join({u"1", u"0", u"0", u"2", u"0", u"5", u"3", u"9", u"2", u"0", u"4", u"100",
                                       c.width, u"60", u"0", u"0", u"FFFFFF", u"1", u"ff"});
    auto frame = Load(host, vxFrame, 6, Join({c.page, u"1", c.zOrder, block, u"", u"0", u"Lot", u"2"}));
    Expect f;
    f.u8(12).i16(6).u8(c.wirePage).i32(0).u8(1).i16(c.wireZOrder);
    WireBlock(f, 4, 100, c.wireWidth, 60, 0, 0).u8(0).text("Lot").u8(2);
    EXPECT_EQ(Definition(*frame), f.b);
    // The property path holds the same number to the same value.
    auto other = Make(vxFrame, host);
    CmPropValue v;
    // Read as 64 bits, held to the int range and then cast, so a negative width travels as its
    // unsigned bit pattern: -70000 becomes 4294897296 and must still end as -32768.
    v.SetULong(static_cast<ULONG>(std::clamp<long long>(std::stoll(Utf16ToUtf8(c.width)), INT32_MIN, INT32_MAX)));
    ASSERT_TRUE(other->SetProperty(PROP_FIELD_WIDTH, 0, 0, v));
    EXPECT_EQ(other->FieldBlock().width, frame->FieldBlock().width);
  }
}

// ---- Whole records of the list-shaped and rich field types ----

namespace {

// A design of both blocks and nothing of the type's own, so the type's part
// of the record carries its defaults.
std::u16string BothBlocks() {
  return Join({u"1", u"1", u"0", BlockDesign(0, 40, 60, 18), u"Cap", BlockDesign(70, 40, 100, 80), u"", u"0"});
}

// Expected bytes for the design of BothBlocks, up to and including the display-only byte. The two
// share the same rectangles and caption, so a change to one needs the same change to the other.
Expect WholeHead(int type, int number) {
  Expect e;
  e.u8(type).i16(number).u8(1).i32(0).u8(1).i16(0);
  WireBlock(e, 0, 40, 60, 18, 0, 0).text("Cap");
  WireBlock(e, 70, 40, 100, 80, 0, 0).u8(0);
  return e;
}

// The column a list completes for itself: every field its default, U+0003 marks.
const char* const kDefaultColumn =
    "\x03" "0\x03" "-1\x03" "1\x03" "0\x03" "0\x03\x03" "0\x03" "1\x03" "1\x03" "1\x03" "0\x03" "0\x03" "1\x03"
    "16\x03" "16\x03" "2\x03" "2\x03" "2\x03" "2\x03" "0\x03" "0";

// Row padding, row selector, scroll bars, extend column, grid lines, grid,
// alternate and heading colours, back fill, fore colour, heading padding,
// heading visible, current row: the list box's trailer at the defaults of a
// design that stops before them (the heading shown).
Expect& ListTrailer(Expect& e, int currentRow) {
  e.i16(-1).u8(1).u8(0).i16(-1).u8(0).i32(1).i32(1).i32(1).i32(1).u8(0).i32(1).i16(-1).u8(1);
  return e.i16(currentRow);
}

}  // namespace

TEST(PromptRecords, MultiColumnListRowsCarryIndentAndExpandedBeforeTheirText) {
  TestHost host;
  // The rows come from the third field of the record, parted by U+0003.
  auto p = Load(host, vxMultiList, 4, BothBlocks(), u"Tree\u00027\u0002Pallets\u0003Boxes\u0003Units");
  CmPropValue v;
  v.SetByte(1);
  // The last index is the row, counted from 1: 2 is "Boxes" and 3 is "Units", while "Pallets" is
  // row 1.
  p->SetProperty(PROP_LIST_ROWINDENT, 0, 2, v);
  v.SetByte(2);
  p->SetProperty(PROP_LIST_ROWINDENT, 0, 3, v);
  v.SetBool(true);
  p->SetProperty(PROP_LIST_ROWEXPANDED, 0, 1, v);
  p->Select(1, 0);
  Expect e = WholeHead(vxMultiList, 4);
  e.u8(1).text(kDefaultColumn).i16(3);
  // Each row is an indent byte, an expanded byte and the text. Values that were not set go out as
  // 0, so "Pallets" has 0 and 1, "Units" 2 and 0.
  e.u8(0).u8(1).text("Pallets").u8(1).u8(0).text("Boxes").u8(2).u8(0).text("Units");
  ListTrailer(e, 1);
  EXPECT_EQ(Definition(*p), e.b);
}

TEST(PromptRecords, ImageSendsItsAlignmentAndTheResourceIdOrTheBitmap) {
  TestHost host;
  auto p = Load(host, vxImage, 6, BothBlocks(), u"Logo\u00020\u0002logo.png\u0002\u00022");
  Expect e = WholeHead(vxImage, 6);
  // The alignment 2 is the last field of the record. The zero after it says that a resource id
  // follows and not a bitmap.
  e.u8(2).u8(0).text("logo.png");
  EXPECT_EQ(Definition(*p), e.b);
}

TEST(PromptRecords, ImageListDesktopAndButtonList) {
  TestHost host;
  auto list = Load(host, vxImageList, 2, BothBlocks(), u"Parts\u00029\u00020");
  CmPropValue v;
  // U+0001 parts the rows, U+0002 their fields, and U+0004 ends the rows and begins the columns.
  // Each row is a key, a picture and a text.
  v.SetString(u"k1\u0002box.png\u0002Box\u0001k2\u0002bag.png\u0002Bag\u0004\u00020\u000280");
  list->SetProperty(PROP_LIST_DATA, 0, 0, v);
  // Skipping 6 bytes of the default column drops its empty caption, the alignment 0 and the width
  // -1 with their marks, and the new start puts 80 in place of -1. The literals are split after
  // each \x03 because a digit right behind it would be read as part of the hex escape.
  const std::string column = std::string("\x03") + "0\x03" "80\x03" + (kDefaultColumn + 6);
  Expect e = WholeHead(vxImageList, 2);
  // The keys k1 and k2 are not sent; a row goes out as picture name and text only.
  e.u8(1).text(column.c_str()).i16(2).text("box.png").text("Box").text("bag.png").text("Bag");
  e.i16(32).i16(32).i16(3).i16(3).i16(3).i16(3);
  ListTrailer(e, 0);
  EXPECT_EQ(Definition(*list), e.b);

  // Both types write the same record apart from the type byte. Their items come as
  // "picture|caption" parted by U+0003, and go out as a count and pairs of texts, with no column
  // record before them.
  for (int type : {vxDesktop, vxButtonList}) {
    auto desk = Load(host, type, 3, BothBlocks(), u"Home\u00024\u0002pick.png|Picking\u0003recv.png|Receiving");
    desk->Select(1, 0);
    Expect d = WholeHead(type, 3);
    d.i16(2).text("pick.png").text("Picking").text("recv.png").text("Receiving");
    // The final 1 is the selection made above; the numbers before it are what the type writes when
    // the design stops early.
    d.i16(32).i16(32).i16(3).i16(3).i16(3).i16(3).i16(70).i16(70).i16(2).u8(0).u8(0).i16(1);
    EXPECT_EQ(Definition(*desk), d.b) << type;
  }
}

TEST(PromptRecords, SignatureAndHostScreenSendOneLengthBlock) {
  TestHost host;
  auto sig = Load(host, vxSignature, 8, BothBlocks(), u"Sig\u00023");
  sig->SetValue(u"00640028000000000063002700", true);
  Expect e = WholeHead(vxSignature, 8);
  // The length counts bytes, not hex digits: the 26 digits of the value make 13.
  e.i32(13).raw({0, 100, 0, 40, 0, 0, 0, 0, 0, 99, 0, 39, 0});
  EXPECT_EQ(Definition(*sig), e.b);

  auto screen = Load(host, vxHostScreen, 9, BothBlocks(), u"Host\u00020\u0002Mainframe");
  Expect h = WholeHead(vxHostScreen, 9);
  h.i32(0);  // no connection to capture from: an empty block
  EXPECT_EQ(Definition(*screen), h.b);
}

// ---- Updates ----

TEST(PromptRecords, ALeftQueuedTwiceGoesOutOnceWithItsLastValue) {
  TestHost host;
  auto p = Load(host, vxTextBox, 3, Join({u"1", u"1", u"0", BlockDesign(0, 0, 50, 18), u"A", BlockDesign(60, 0, 50, 18)}));
  CmPropValue v;
  v.SetULong(70);
  p->SetProperty(PROP_FIELD_LEFT, 0, 0, v);
  v.SetULong(80);
  p->SetProperty(PROP_FIELD_LEFT, 0, 0, v);
  v.SetULong(90);
  p->SetProperty(PROP_FIELD_LEFT, 0, 0, v);
  // An update is the marker 0x31, the prompt number, the property id, column, row, the value's
  // type and the value. Type 19 is VT_UI4, an unsigned 32-bit number. QueueChange takes only id,
  // column and row, so the value is the one the prompt holds when the queue is written: 90, not 70
  // or 80.
  EXPECT_EQ(Changes(*p), Expect().u8(0x31).i16(3).u8(54).u8(0).i16(0).u8(19).i32(90).b);
  EXPECT_EQ(Changes(*p), Bytes());  // sent once
}

TEST(PromptRecords, SelectionStartGoesOutAsRowAndColumn) {
  TestHost host;
  // Makes prompt 3 the current one, so the selection set below belongs to the prompt that has the
  // focus.
  host.current = 3;
  auto p = Load(host, vxTextBox, 3, Join({u"1", u"1", u"0", BlockDesign(0, 0, 50, 18), u"A", BlockDesign(60, 0, 200, 18)}));
  // Eight characters are put in before the selection is set, so that column 5 exists.
  p->SetEditText(u"ABCDEFGH", -1);
  p->ResetLayout();
  CmPropValue v;
  // The row is in the high 16 bits and the column in the low 16, so row 0 and column 5 make the
  // plain number 5.
  v.SetULong((0u << 16) | 5u);
  ASSERT_TRUE(p->SetProperty(PROP_TEXT_SELSTART, 0, 0, v));
  CbyteBuf out;
  // Writes this one property straight into the buffer, without going through the queue.
  p->WritePropertyUpdate(out, PROP_TEXT_SELSTART, 0, 0);
  EXPECT_EQ(Written(out), Expect().u8('1').i16(3).u8(170).u8(0).i16(0).u8(19).i32(5).b);
}

TEST(PromptRecords, UnansweredEntriesAreDropped) {
  TestHost host;
  auto frame = Load(host, vxFrame, 2, Join({u"1", u"1", u"0", BlockDesign(0, 0, 50, 18), u"", u"0", u"Lot", u"0"}));
  CmPropValue v;
  v.SetByte(2);
  ASSERT_TRUE(frame->SetProperty(PROP_FRAME_STYLE, 0, 0, v));
  Bytes changes = Changes(*frame);
  // the field geometry the anchoring touched may go, the style does not
  for (size_t i = 0; i + 3 < changes.size(); ++i) {
    // Records vary in length, so every offset is tried as the start of one; the id stands three
    // bytes on, after the marker and the 16-bit prompt number. Adding 3 to i, rather than taking
    // it from the size, keeps the loop from running when there are no bytes at all.
    if (changes[i] == 0x31) {
      EXPECT_NE(changes[i + 3], PROP_FRAME_STYLE);
    }
  }
  // An entry that gives no bytes is still taken off the queue, so it is not tried again with the
  // next update.
  EXPECT_EQ(frame->ChangeQueue().GetLength(), 0);
}

TEST(PromptQueue, AnEntryIsQueuedOnceAndMarksTheScreen) {
  TestHost host;
  auto p = Make(vxTextBox, host);
  p->QueueChange(PROP_CELL_VALUE, 2, 300);
  // Cleared after the first entry so that the next check sees only what the repeat does. The same
  // id, column and row add nothing and leave the flag at 0; a row of 301 is a new entry, adds four
  // units and sets the flag.
  host.flags = 0;
  p->QueueChange(PROP_CELL_VALUE, 2, 300);
  EXPECT_EQ(p->ChangeQueue().GetLength(), 4);
  EXPECT_EQ(host.flags, 0);
  p->QueueChange(PROP_CELL_VALUE, 2, 301);
  EXPECT_EQ(p->ChangeQueue().GetLength(), 8);
  EXPECT_EQ(host.flags, CmScreenHost::kScreenChanged);
}

// ---- Properties by id ----

TEST(PromptProperties, ReadsAndWritesById) {
  TestHost host;
  auto p = Load(host, vxTextBox, 3, Join({u"2", u"1", u"4", BlockDesign(0, 0, 50, 18), u"Qty", BlockDesign(60, 0, 50, 18)}),
                u"Qty\u00029");
  // The types are VARIANT type numbers: 11 is a boolean, 17, 18 and 19 are unsigned numbers of 8,
  // 16 and 32 bits, and 31 is a wide string. Reading and writing are separate: PROP_CTL_VALUE is
  // answered as a string but refuses to be set.
  struct Case {
    int id;
    int type;      // answered with this value type; 0: not answered
    bool settable;
  } cases[] = {
      {PROP_CTL_ATTRIBUTE, 18, false}, {PROP_CTL_DISPLAYONLY, 11, true}, {PROP_CTL_EVENTS, 19, false},
      {PROP_CTL_FIELDID, 31, false},   {PROP_CTL_LABEL, 0, false},       {PROP_CTL_MESSAGE, 31, true},
      {PROP_CTL_OBJECT, 17, false},    {PROP_CTL_PAGENO, 18, false},     {PROP_CTL_PROMPTNO, 18, false},
      {PROP_CTL_REQUIRED, 11, true},   {PROP_CTL_SCROLLX, 0, false},     {PROP_CTL_VALUE, 31, false},
      {PROP_CTL_VISIBLE, 11, true},    {PROP_CTL_ZORDER, 18, true},      {PROP_LABEL_ALIGN, 17, true},
      {PROP_LABEL_BACKCOLOR1, 19, true}, {PROP_LABEL_BACKFILL, 0, false}, {PROP_FIELD_BACKFILL, 17, true},
      {PROP_LABEL_CAPTION, 31, true},  {PROP_LABEL_MULTILINE, 11, true}, {PROP_LABEL_LOCN, 0, false},
      {PROP_FIELD_SIZE, 0, false},     {PROP_FIELD_WIDTH, 19, true},     {PROP_FIELD_ANCHOR_BOTTOM, 19, true},
      {PROP_TEXT_SIPMODE, 17, true},   {PROP_TEXT_SELEND, 19, true},     {PROP_CTL_ISKEY, 11, true},
      {PROP_FORM_WIDTH, 0, false},     {PROP_CHECKBOX_VALUE, 0, false},  {PROP_DESIGN_GROUP_COLUMN, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // A fresh value for each case, so a property that is not answered must leave the type at 0.
    CmPropValue v;
    EXPECT_EQ(p->GetProperty(c.id, 0, 0, v), c.type != 0);
    EXPECT_EQ(v.GetType(), c.type);
    CmPropValue set;
    // Every property is offered the same unsigned 1, whatever its own type, so those that can be
    // set have to convert it. The cases run on one prompt, and a set stays in force for the cases
    // after it.
    set.SetULong(1);
    EXPECT_EQ(p->SetProperty(c.id, 0, 0, set), c.settable);
  }
  // The attribute number is the second field of the record, 9, and not the prompt number 3.
  EXPECT_EQ(p->GetPropertyLong(PROP_CTL_ATTRIBUTE, 0, 0), 9);
  EXPECT_EQ(p->GetPropertyLong(PROP_CTL_PROMPTNO, 0, 0), 3);
}

TEST(PromptProperties, MessageAndRequiredStayOnTheEngineSide) {
  TestHost host;
  auto p = Make(vxTextBox, host);
  CmPropValue v;
  v.SetString(u"Scan it");
  p->SetProperty(PROP_CTL_MESSAGE, 0, 0, v);
  p->SetPropertyBool(PROP_CTL_REQUIRED, true);
  // These two sets reach the prompt but queue nothing, so the client is not told about them.
  EXPECT_EQ(p->ChangeQueue().GetLength(), 0);
  EXPECT_TRUE(p->IsRequired());
}

TEST(PromptProperties, HostileGeometryIsKeptWithinTheStream) {
  TestHost host;
  auto p = Make(vxTextBox, host);
  // With all four anchors on, the sizes and the far distances both take part in the layout of
  // every set below.
  p->FieldBlock().anchor = ANCHOR_LEFT | ANCHOR_RIGHT | ANCHOR_TOP | ANCHOR_BOTTOM;
  CmPropValue v;
  // As a signed number this is the lowest int and the next value the highest; sums with either
  // would overflow if they were not held first.
  v.SetULong(0x80000000u);
  EXPECT_TRUE(p->SetProperty(PROP_FIELD_LEFT, 0, 0, v));
  v.SetULong(0x7FFFFFFFu);
  EXPECT_TRUE(p->SetProperty(PROP_FIELD_WIDTH, 0, 0, v));
  EXPECT_TRUE(p->SetProperty(PROP_FIELD_ANCHOR_RIGHT, 0, 0, v));
  EXPECT_GE(p->FieldBlock().left, CmPrompt::kMinCoord);
  EXPECT_LE(p->FieldBlock().width, CmPrompt::kMaxCoord);
  // The right edge is a left and a width added up, each at most kMaxCoord, hence twice the limit.
  EXPECT_LE(p->FieldBlock().laid.right, 2 * CmPrompt::kMaxCoord);
}

TEST(PromptProperties, VisibilityAndDisplayOnlyOfTheCurrentPromptAskForARefocus) {
  TestHost host;
  host.current = 3;
  auto p = Make(vxTextBox, host);
  p->SetPromptNumber(3);
  p->SetPropertyBool(PROP_CTL_DISPLAYONLY, true);
  p->SetPropertyBool(PROP_CTL_VISIBLE, false);
  EXPECT_EQ(host.refocus, 2);
  // Prompt 4 is not the host's current one, so hiding it leaves the count at 2.
  p->SetPromptNumber(4);
  p->SetPropertyBool(PROP_CTL_VISIBLE, false);
  EXPECT_EQ(host.refocus, 2);
}

TEST(PromptProperties, ALabelTakesFieldWidthAsItsOwn) {
  TestHost host;
  auto p = Load(host, vxLabel, 2, Join({u"1", u"1", u"0", BlockDesign(10, 20, 100, 18), u"Qty"}));
  CmPropValue v;
  v.SetULong(150);
  ASSERT_TRUE(p->SetProperty(PROP_FIELD_WIDTH, 0, 0, v));
  EXPECT_EQ(p->LabelBlock().width, 150);
  // The distance to the right edge follows at once: the form is 240 wide, which leaves 240 - 150 -
  // 10 = 80.
  EXPECT_EQ(p->LabelBlock().anchorRight, 240 - 150 - 10);
  // The change goes out under the label's own id, although it was set through the field's.
  EXPECT_EQ(Changes(*p), Expect().u8('1').i16(2).u8(PROP_LABEL_WIDTH).u8(0).i16(0).u8(19).i32(150).b);
}

TEST(PromptProperties, ButtonImageValueTypes) {
  TestHost host;
  auto p = Make(vxButton, host);
  CmPropValue v;
  ASSERT_TRUE(p->GetProperty(PROP_IMAGE_PADLEFT, 0, 0, v));
  // The padding answers as 32 bits (19) and the height below as 16 bits (18).
  EXPECT_EQ(v.GetType(), 19);
  ASSERT_TRUE(p->GetProperty(PROP_IMAGE_HEIGHT, 0, 0, v));
  EXPECT_EQ(v.GetType(), 18);
}

// ---- Factory, scaling, anchoring ----

TEST(PromptFactory, TypesAndFallbacks) {
  TestHost host;
  // Neither 13 nor 99 has a prompt class of its own; both come out as a text box, so a caller gets
  // a usable prompt for an unknown type.
  EXPECT_EQ(Make(13, host)->GetFieldType(), vxTextBox);
  EXPECT_EQ(Make(99, host)->GetFieldType(), vxTextBox);
  EXPECT_NE(dynamic_cast<CmPromptTextBox*>(Make(vxOptions, host).get()), nullptr);
  auto task = Make(vxVocollectTask, host);
  EXPECT_EQ(task->GetPropertyLong(PROP_CTL_OBJECT, 0, 0), 17);
  // CanFocus(false) takes visibility into account, so the task is made visible first.
  task->SetPropertyBool(PROP_CTL_VISIBLE, true);
  EXPECT_TRUE(task->CanFocus(false));
  EXPECT_FALSE(Make(vxLabel, host)->CanFocus(true));
  EXPECT_FALSE(Make(vxButton, host)->CanFocus(true));
  auto box = Make(vxTextBox, host);
  EXPECT_TRUE(box->CanFocus(true));  // invisible but forced
  box->SetPropertyBool(PROP_CTL_DISPLAYONLY, true);
  // Forcing sets aside only the visibility: a display-only box refuses the focus even then, as
  // labels and buttons do.
  EXPECT_FALSE(box->CanFocus(true));
}

TEST(PromptLayout, TerminalDesignsAreInCells) {
  TestHost host;
  host.clientKind = 2;
  host.formWidth = 20;
  host.formHeight = 16;
  auto p = Load(host, vxLabel, 1, Join({u"1", u"1", u"0", BlockDesign(100, 45, 80, 22), u"Qty"}));
  // At 8 pixels a cell, 100 gives 12.5 and is cut to 12, and the width 80 gives 10.
  EXPECT_EQ(p->LabelBlock().left, 12);
  EXPECT_EQ(p->LabelBlock().top, 2);
  EXPECT_EQ(p->LabelBlock().width, 10);
  EXPECT_EQ(p->LabelBlock().height, 1);
}

TEST(PromptLayout, AnchorsMoveAndStretch) {
  TestHost host;
  auto p = Make(vxTextBox, host);
  p->SetPromptNumber(1);  // prompt 0 is the form, anchored to the screen
  // A live reference into the prompt: the assignments below change the block itself, and the
  // checks read what the layout left there.
  CmAppearance& f = p->FieldBlock();
  f.left = 10, f.top = 10, f.width = 50, f.height = 20;
  // The distances are taken while the form is still 240 x 300: 240 - 10 - 50 = 180 and 300 - 10 -
  // 20 = 270. Taken after the form is widened, they would already include the extra width and
  // nothing would move.
  p->UpdateAnchorDistances(f);  // right 180, bottom 270
  host.formWidth = 300;
  f.anchor = ANCHOR_RIGHT;
  p->ApplyFieldAnchors();
  // 300 - 180 - 50 = 70.
  EXPECT_EQ(f.left, 70);  // moved with the right edge, same width
  EXPECT_EQ(f.width, 50);
  // Put back by hand, since the step before moved it. The right distance is still 180, so with
  // both sides held the width becomes 300 - 180 - 10 = 110.
  f.left = 10;
  f.anchor = ANCHOR_LEFT | ANCHOR_RIGHT;
  p->ApplyFieldAnchors();
  EXPECT_EQ(f.width, 110);  // stretched
  CmPropValue v;
  v.SetULong(40);
  p->SetProperty(PROP_FIELD_LEFT, 0, 0, v);
  // Setting the left by property measures the distance anew, 150, so later layouts keep the new
  // place instead of pulling it back.
  EXPECT_EQ(f.anchorRight, 300 - 110 - 40);
}

// ---- Terminal drawing ----

TEST(PromptDrawing, FrameCaptionIsCutToTheBox) {
  TestHost host;
  host.clientKind = 2;
  auto frame = Make(vxFrame, host);
  CmAppearance& f = frame->FieldBlock();
  f.left = 1, f.top = 1, f.width = 10, f.height = 3;
  CmPropValue v;
  v.SetString(u"Goods receipt");
  frame->SetProperty(PROP_LABEL_CAPTION, 0, 0, v);
  CbyteBuf out;
  CmTermWriter writer(&host, &out);
  frame->DrawText(writer, true);
  std::string bytes(reinterpret_cast<const char*>(out.GetBuffer()), out.GetLength());
  // Escape positions count from 1 as row;column, so the box at (1, 1) starts at 2;2 and its
  // caption one cell further, at 2;3. The width 10 less two corners leaves 8 cells: "Goods re".
  EXPECT_NE(bytes.find("\x1b[2;3HGoods re"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("\x1b[2;3H--------"), std::string::npos);
}

// The form's title fills the terminal's top row whether the form is shown or
// not yet: the prompts beneath never write over that row.
TEST(PromptDrawing, FormTitleFillsTheTopRowShownOrHidden) {
  for (bool visible : {true, false}) {
    SCOPED_TRACE(visible);
    TestHost host;
    host.clientKind = 2;
    host.terminalWidth = 12;
    auto form = Load(host, vxForm, 0,
                     Join({u"1", visible ? u"1" : u"0", u"0", BlockDesign(0, 0, 240, 22), u"Receipt",
                           BlockDesign(0, 0, 240, 300), u"", u"0", u"4", u"", u"240", u"300", u"0"}));
    CbyteBuf out;
    CmTermWriter writer(&host, &out);
    form->DrawText(writer, true);
    const std::string bytes(reinterpret_cast<const char*>(out.GetBuffer()), out.GetLength());
    // The title is centred over the whole row: 12 cells less 7 letters leave 5 blanks, 2 before
    // and 3 after.
    EXPECT_NE(bytes.find("\x1b[1;1H  Receipt   "), std::string::npos) << bytes;
  }
}

TEST(PromptDrawing, CheckBoxAndMaskedTextBox) {
  TestHost host;
  host.clientKind = 2;
  host.current = 2;
  auto box = Make(vxCheckBox, host);
  box->SetPromptNumber(2);
  box->FieldBlock().left = 3;
  box->SetValue(u"1", true);
  CbyteBuf out;
  CmTermWriter writer(&host, &out);
  box->DrawText(writer, true);
  std::string bytes(reinterpret_cast<const char*>(out.GetBuffer()), out.GetLength());
  // The box belongs to the current prompt, so its mark is drawn between the codes for reverse
  // video and reset.
  EXPECT_NE(bytes.find("[\x1b[7mx\x1b[0m]"), std::string::npos) << bytes;
  // The caret stands on the mark, one cell past the bracket at 3.
  EXPECT_EQ(box->GetCaret().x, 4);

  host.current = 5;
  auto pin = Make(vxTextBox, host);
  pin->SetPromptNumber(5);
  pin->FieldBlock().width = 6;
  pin->FieldBlock().height = 1;
  pin->SetPropertyBool(PROP_TEXT_INPUTMASK, true);
  pin->SetEditText(u"1234", -1);
  CbyteBuf shown;
  CmTermWriter w2(&host, &shown);
  pin->DrawText(w2, true);
  std::string text(reinterpret_cast<const char*>(shown.GetBuffer()), shown.GetLength());
  // One star for each character and blanks up to the width of 6. Only the drawing is masked: the
  // value read below is still the digits.
  EXPECT_NE(text.find("****  "), std::string::npos) << text;
  EXPECT_EQ(std::u16string(pin->GetValue()), u"1234");
}

TEST(PromptDrawing, AMultiColumnListDrawsOnlyItsLabelOnTerminals) {
  TestHost host;
  host.clientKind = 2;
  const std::u16string label = BlockDesign(8, 40, 40, 20);
  auto list = Load(host, vxMultiList, 4, Join({u"1", u"1", u"0", label, u"Items", BlockDesign(8, 80, 80, 60), u"", u"0"}),
                   u"Tree\u00027\u0002Pallets\u0003Boxes");
  // A plain label with the same block and caption gives the bytes to expect from the list; its
  // different prompt number must not show in the output.
  auto alone = Load(host, vxLabel, 5, Join({u"1", u"1", u"0", label, u"Items"}));
  // Each prompt gets its own buffer and writer, so nothing written for the first can affect the
  // comparison.
  auto draw = [&](CmPrompt& p) {
    CbyteBuf out;
    CmTermWriter writer(&host, &out);
    p.DrawText(writer, true);
    return std::string(reinterpret_cast<const char*>(out.GetBuffer()), out.GetLength());
  };
  const std::string drawn = draw(*list);
  EXPECT_NE(drawn.find("Items"), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find("Pallets"), std::string::npos) << drawn;  // the rows are the client's to show
  EXPECT_EQ(drawn, draw(*alone));
}

// The caret's place is kept with what it was worked out from: a box that moves
// with the same text and selection places it again, one that does not keeps it.
TEST(PromptCaret, TheCaretFollowsTheBoxWhenOnlyItsPlaceChanges) {
  TestHost host;
  host.clientKind = 2;  // cells: exact numbers
  host.current = 3;
  auto box = Make(vxTextBox, host);
  box->SetPromptNumber(3);
  box->FieldBlock().left = 2;
  box->FieldBlock().width = 10;
  box->FieldBlock().height = 1;
  box->ApplyFieldAnchors();
  box->SetEditText(u"abc", -1);
  // Start and end are both row 0, column 3, which puts the caret behind the last letter.
  box->SetSelection(0, 3, 0, 3, true);
  EXPECT_EQ(box->GetCaret().x, 2 + 3);
  box->FieldBlock().left = 7;
  box->ApplyFieldAnchors();
  EXPECT_EQ(box->GetCaret().x, 7 + 3);
  // Nothing has changed since the last layout, so the place must stay the same and not be added up
  // twice.
  box->ApplyFieldAnchors();
  EXPECT_EQ(box->GetCaret().x, 7 + 3);
  // The same selection in another text of the same length is placed anew.
  box->SetEditText(u"a\u3042c", -1);  // a wide character takes two cells
  box->SetSelection(0, 3, 0, 3, true);
  // The cells before the caret are 1 + 2 + 1 = 4. Length and selection are the same as for "abc",
  // so only the text itself shows that the old place is out of date.
  EXPECT_EQ(box->GetCaret().x, 7 + 4);
}
