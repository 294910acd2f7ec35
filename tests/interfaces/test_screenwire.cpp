// The screen-command stream's records, byte for byte against bytes laid out by
// hand from the record tables, and the readers against broken input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interfaces/ScreenWire.h"
#include "tests/support/ExpectBytes.h"
#include "platform/com/Variant.h"

using namespace ScreenWire;

namespace {

using vxtest::Bytes;
using vxtest::Written;
using Expect = vxtest::ExpectBytes;

// Puts hand-made bytes into a buffer. The tests read right after a Load without setting the read
// position, so reading starts at the first of these bytes.
void Load(CbyteBuf& buf, const Bytes& bytes) { buf.SetData(bytes.data(), static_cast<LONG>(bytes.size())); }

// A block as on the wire: align, anchor, autosize, border, shadow, BACK FILL,
// THEME, font size, font style, multiline, six int16, three colours.
Expect& WireBlock(Expect& e, int seed, int colour1) {
  // Each one-byte member gets its own offset from the seed, so two members swapped by the writer
  // change the bytes. Seed 1 gives 1 2 3 4 5 7 6 8 9, then 1 for multiline.
  e.u8(seed).u8(seed + 1).u8(seed + 2).u8(seed + 3).u8(seed + 4);
  e.u8(seed + 6).u8(seed + 5);  // back fill before theme
  e.u8(seed + 7).u8(seed + 8).u8(1);
  e.i16(10).i16(20).i16(30).i16(40).i16(-5).i16(6);
  // The first colour is a parameter because white is not written as it stands: a block holding
  // FFFFFF is expected here as FFFFFD.
  return e.i32(colour1).i32(0x123456).i32(0x00ABCDEF);
}

// The struct that WireBlock describes in bytes: called with the same seed, the two must agree, so
// a change to one needs the same change in the other. Theme and backFill keep their offsets 5 and
// 6 here, although the wire carries them the other way round.
ScreenBlock Block(int seed, DWORD colour1) {
  ScreenBlock b;
  b.align = seed;
  b.anchor = seed + 1;
  b.autosize = seed + 2;
  b.borderStyle = seed + 3;
  b.dropShadow = seed + 4;
  b.theme = seed + 5;
  b.backFill = seed + 6;
  b.fontSize = seed + 7;
  b.fontStyle = seed + 8;
  b.multiline = true;
  b.left = 10;
  b.top = 20;
  b.width = 30;
  b.height = 40;
  b.anchorRight = -5;
  b.anchorBottom = 6;
  b.backColor1 = colour1;
  b.backColor2 = 0x123456;
  b.foreColor = 0xABCDEF;
  return b;
}

}  // namespace

TEST(ScreenWire, PropertyUpdateOfEveryValueType) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*set)(CmPropValue&);
    Bytes value;  // type byte and value
  };
  const Case cases[] = {
      {"bool", [](CmPropValue& v) { v.SetBool(true); }, {11, 1}},
      {"bool false", [](CmPropValue& v) { v.SetBool(false); }, {11, 0}},
      {"byte", [](CmPropValue& v) { v.SetByte(0xFF); }, {17, 0xFF}},
      {"ushort", [](CmPropValue& v) { v.SetUShort(0xBEEF); }, {18, 0xBE, 0xEF}},
      {"ulong", [](CmPropValue& v) { v.SetULong(0x00020005); }, {19, 0, 2, 0, 5}},
      {"text", [](CmPropValue& v) { v.SetString(u"Ab\u00e9"); }, {31, 0, 0, 0, 5, 'A', 'b', 0xC3, 0xA9, 0}},
      {"empty text", [](CmPropValue& v) { v.SetString(u""); }, {31, 0, 0, 0, 0}},
      {"double has no wire form", [](CmPropValue& v) { v.SetEighths(20, true, false, false); }, {5}},
      {"no array", [](CmPropValue& v) { v.SetArray(nullptr); }, {27, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CmPropValue value;
    c.set(value);
    CbyteBuf buf;
    // Prompt number and sub-index have two different bytes each, so a wrong byte order shows. The
    // write reports success for the double too, although no value follows its type byte.
    ASSERT_TRUE(WritePropertyUpdate(buf, 0x0102, PROP_CELL_VALUE, 3, 0x0405, value));
    Bytes expected = Expect().u8(0x31).i16(0x0102).u8(68).u8(3).i16(0x0405).b;
    expected.insert(expected.end(), c.value.begin(), c.value.end());
    EXPECT_EQ(Written(buf), expected);
  }
}

TEST(ScreenWire, PropertyUpdateOfBytesCarriesCountAndBytes) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 3);
  BYTE* data = nullptr;
  // The data pointer holds only between SafeArrayAccessData and SafeArrayUnaccessData, so the
  // three bytes are filled in before the array is handed on.
  ASSERT_EQ(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)), S_OK);
  data[0] = 0xFF;
  data[1] = 0;
  data[2] = 7;
  SafeArrayUnaccessData(array);
  CmPropValue value;
  value.SetArray(array);
  CbyteBuf buf;
  ASSERT_TRUE(WritePropertyUpdate(buf, 4, PROP_SIGNATURE_DATA, 0, 0, value));
  // The count 3 takes four bytes, then the data follows as it is. The zero in the middle shows
  // that bytes, unlike a text, do not end at a zero.
  EXPECT_EQ(Written(buf), Expect().u8(0x31).i16(4).u8(165).u8(0).i16(0).u8(27).i32(3).u8(0xFF).u8(0).u8(7).b);

  // The reader starts at the prompt number, so the leading 0x31 of the written record has to be
  // stepped over first.
  buf.SetReadPos(1);
  PropertyUpdate u;
  ASSERT_TRUE(ReadPropertyUpdate(buf, u));
  EXPECT_EQ(u.valueType, 27);
  ASSERT_NE(u.value.GetArray(), nullptr);
  EXPECT_EQ(u.value.GetArray()->rgsabound[0].cElements, 3u);
}

TEST(ScreenWire, SelectionStartGoesOutAsUnsignedLong) {
  CmPropValue value;
  // High word 2 and low word 5 make 0x00020005, which goes out as 00 02 00 05 after type 19.
  value.SetULong((2u << 16) | 5u);
  CbyteBuf buf;
  WritePropertyUpdate(buf, 3, PROP_TEXT_SELSTART, 0, 0, value);
  EXPECT_EQ(Written(buf), Expect().u8('1').i16(3).u8(170).u8(0).i16(0).u8(19).i32(0x00020005).b);
}

TEST(ScreenWire, LabelDefinitionEndsWithItsCaption) {
  ScreenDefinition d;
  d.fieldType = vxLabel;
  d.promptNumber = 2;
  d.page = 1;
  // With the top bit set, this checks that all 32 bits of the events go out.
  d.events = 0x80000001;
  d.visible = true;
  d.zOrder = 7;
  d.label = Block(1, 0xFFFFFF);
  d.caption.SetText(u"Qty");
  d.field = Block(50, 0);  // a label has no field block on the wire
  // The flag goes out only behind a field block, so for a label it must leave no byte: the record
  // ends with the caption.
  d.displayOnly = true;
  CbyteBuf buf;
  ASSERT_TRUE(WriteDefinition(buf, d));
  Expect e;
  // The head shared by all definitions: field type, prompt number in 16 bits, page in 8, events in
  // 32, visible in 8, z-order in 16. The blocks follow it.
  e.u8(10).i16(2).u8(1).i32(0x80000001).u8(1).i16(7);
  WireBlock(e, 1, 0xFFFFFD).text("Qty");  // white goes out as FFFFFD
  EXPECT_EQ(Written(buf), e.b);
}

TEST(ScreenWire, ButtonDefinitionHasNoLabelBlock) {
  ScreenDefinition d;
  d.fieldType = vxButton;
  d.promptNumber = 40000;  // cut to 16 bits
  d.page = 300;            // cut to 8 bits
  d.visible = false;
  d.zOrder = 1;
  // Filled in on purpose: a button must go from the head straight to its field block, so none of
  // these values may appear.
  d.label = Block(9, 0);
  d.field = Block(2, 0x010203);
  d.displayOnly = true;
  CbyteBuf buf;
  ASSERT_TRUE(WriteDefinition(buf, d));
  Expect e;
  e.u8(9).i16(40000).u8(300 & 0xFF).i32(0).u8(0).i16(1);
  // The last byte is displayOnly, which follows the field block.
  WireBlock(e, 2, 0x010203).u8(1);
  EXPECT_EQ(Written(buf), e.b);
}

TEST(ScreenWire, TextBoxDefinitionHasBothBlocksAndReadsBack) {
  ScreenDefinition d;
  d.fieldType = vxTextBox;
  d.promptNumber = 5;
  d.page = 2;
  d.events = 3;
  d.visible = true;
  // A negative z-order goes out as FF FF and must come back as -1, not 65535.
  d.zOrder = -1;
  d.label = Block(3, 1);
  d.caption.Empty();
  d.field = Block(4, 0xFFFFFF);
  d.displayOnly = false;
  CbyteBuf buf;
  ASSERT_TRUE(WriteDefinition(buf, d));
  Expect e;
  e.u8(1).i16(5).u8(2).i32(3).u8(1).i16(-1);
  WireBlock(e, 3, 1).i32(0);  // empty caption: four zero bytes
  WireBlock(e, 4, 0xFFFFFD).u8(0);
  EXPECT_EQ(Written(buf), e.b);

  // The definition is read from the buffer it was written to, with no byte skipped: unlike a
  // property update, its first byte, the field type, belongs to what the reader takes.
  ScreenDefinition r;
  ASSERT_TRUE(ReadDefinition(buf, r));
  EXPECT_EQ(r.fieldType, 1);
  EXPECT_EQ(r.promptNumber, 5);
  EXPECT_EQ(r.zOrder, -1);
  // These two are checked by name because they change places on the wire; a reader that took them
  // in struct order would swap them.
  EXPECT_EQ(r.label.backFill, d.label.backFill);
  EXPECT_EQ(r.label.theme, d.label.theme);
  EXPECT_EQ(r.field.anchorRight, -5);  // sign-extended
  EXPECT_EQ(r.field.backColor1, 0xFFFFFDu);
  EXPECT_TRUE(r.caption.IsEmpty());
  // Nothing may be left over: a reader that took too few bytes would begin the next record in the
  // middle of this one.
  EXPECT_FALSE(buf.More());
}

TEST(ScreenWire, PacketFocusAndBuildRecords) {
  // Each writer appends to what the buffer holds, so the three records stand back to back in the
  // order of the calls: 2F for the packet head, 30 for the build record, 32 for the focus record.
  CbyteBuf buf;
  WritePacketHead(buf, true, 7);
  WriteBuildRecord(buf, u"Login", 3);
  WriteFocusRecord(buf, kLinkModeLocal, 0x1234, 2);
  EXPECT_EQ(Written(buf),
            Expect().u8(0x2F).u8(1).u8(7).u8(0x30).text("Login").i16(3).u8(0x32).u8(1).u8(1).i16(0x1234).i16(2).b);
}

TEST(ScreenWire, ReplyHeadWithAndWithoutCounter) {
  CbyteBuf buf;
  ReplyHead head;
  head.kind = kReplyFocus;
  head.sequence = 9;
  head.counter = 300;
  WriteReplyHead(buf, head, true);
  // The head is reused with its counter still at 300; only the flag passed to WriteReplyHead keeps
  // the counter out of the second record.
  head.kind = kReplyScreenSize;
  WriteReplyHead(buf, head, false);
  // The order is kind, link mode, sequence, then the counter if asked for. The link mode 1 was
  // never set here: it is what a new ReplyHead holds.
  EXPECT_EQ(Written(buf), Expect().u8(9).u8(1).u8(9).i16(300).u8(18).u8(1).u8(9).b);
  ReplyHead r;
  // Nothing in the bytes tells whether a counter follows, so the reader must be given the same
  // flag as the writer. With the wrong one, the two counter bytes would be taken for the next
  // head, or the next head for a counter.
  ASSERT_TRUE(ReadReplyHead(buf, r, true));
  EXPECT_EQ(r.linkMode, kLinkModeLocal);
  EXPECT_EQ(r.counter, 300);
  ASSERT_TRUE(ReadReplyHead(buf, r, false));
  EXPECT_EQ(r.kind, kReplyScreenSize);
  // Both heads are used up, and a read at the end of the data fails.
  EXPECT_FALSE(ReadReplyHead(buf, r, false));
}

TEST(ScreenWire, UpdateReaderTakesEveryTypeAndSkipsUnknownOnes) {
  CbyteBuf buf;
  // Five updates back to back, without the leading 0x31. One PropertyUpdate is reused for all of
  // them, so each read must replace what the one before left behind.
  Load(buf, Expect()
                .i16(3).u8(170).u8(0).i16(0).u8(19).i32(0x00020005)           // ulong
                .i16(4).u8(25).u8(0).i16(0).u8(30).text("Name")               // text 30
                .i16(5).u8(16).u8(0).i16(0).u8(11).u8(9)                      // bool
                .i16(6).u8(68).u8(2).i16(7).u8(5)                             // double: no value
                .i16(7).u8(138).u8(0).i16(0).u8(18).i16(-1)                   // ushort
                .b);
  PropertyUpdate u;
  ASSERT_TRUE(ReadPropertyUpdate(buf, u));
  EXPECT_EQ(u.value.GetLong(), 0x00020005);
  ASSERT_TRUE(ReadPropertyUpdate(buf, u));
  EXPECT_EQ(std::u16string(u.value.GetText()), u"Name");
  ASSERT_TRUE(ReadPropertyUpdate(buf, u));
  // The byte was 9: a bool on the wire need not be exactly 1 to count as true.
  EXPECT_TRUE(u.value.GetBool());
  ASSERT_TRUE(ReadPropertyUpdate(buf, u));
  EXPECT_EQ(u.promptNumber, 6);
  EXPECT_EQ(u.index, 2);
  EXPECT_EQ(u.subIndex, 7);
  // Type 5 has no value to read, and the true of the update before must not linger: the value is
  // back to type 0. The next read succeeds only if no byte beyond the type was taken here.
  EXPECT_EQ(u.value.GetType(), 0);
  ASSERT_TRUE(ReadPropertyUpdate(buf, u));
  // Only the low 16 bits are compared, so the check holds whether the reader gives 65535 or -1.
  EXPECT_EQ(u.value.GetLong() & 0xFFFF, 0xFFFF);
  EXPECT_FALSE(buf.More());
}

TEST(ScreenWire, BrokenUpdatesStopAtTheEnd) {
  // Every cut of a good record, and lengths that run past the data or are
  // negative: false, read position at the end, no crash.
  Bytes good = Expect().i16(3).u8(25).u8(0).i16(0).u8(31).text("Caption").b;
  // The good record has 19 bytes: 7 up to the value type, 4 for the count, 8 for "Caption" and its
  // zero. The cuts keep 0 to 18 of them, so each field is cut at its start and inside.
  for (size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    CbyteBuf buf;
    Load(buf, Bytes(good.begin(), good.begin() + n));
    PropertyUpdate u;
    EXPECT_FALSE(ReadPropertyUpdate(buf, u));
    // A failed read uses up the rest, so a loop that runs while More() holds ends instead of
    // taking the remains for a new record.
    EXPECT_FALSE(buf.More());
  }
  // The first two are texts, with a count far past the single byte present and a negative one. The
  // last two are the same for byte arrays: 1000 announced with one byte there, and -1.
  const Bytes hostile[] = {
      Expect().i16(3).u8(25).u8(0).i16(0).u8(31).i32(0x7FFFFFFF).u8('x').b,
      Expect().i16(3).u8(25).u8(0).i16(0).u8(31).i32(-2).u8('x').u8(0).b,
      Expect().i16(3).u8(165).u8(0).i16(0).u8(27).i32(1000).u8(1).b,
      Expect().i16(3).u8(165).u8(0).i16(0).u8(27).i32(-1).b,
  };
  for (const Bytes& bytes : hostile) {
    CbyteBuf buf;
    Load(buf, bytes);
    PropertyUpdate u;
    EXPECT_FALSE(ReadPropertyUpdate(buf, u));
    EXPECT_FALSE(buf.More());
    // A count that cannot be met must not leave an array behind, not even a partly filled one.
    EXPECT_EQ(u.value.GetArray(), nullptr);
  }
}

TEST(ScreenWire, BrokenDefinitionsStopAtTheEnd) {
  ScreenDefinition d;
  d.fieldType = vxCheckBox;
  d.label = Block(1, 2);
  d.caption.SetText(u"Ok");
  d.field = Block(3, 4);
  CbyteBuf whole;
  WriteDefinition(whole, d);
  Bytes good = Written(whole);
  // The cuts run from no byte at all to one byte short of the whole record.
  for (size_t n = 0; n < good.size(); ++n) {
    CbyteBuf buf;
    Load(buf, Bytes(good.begin(), good.begin() + n));
    ScreenDefinition r;
    EXPECT_FALSE(ReadDefinition(buf, r)) << n;
    EXPECT_FALSE(buf.More());
  }
  // The uncut record must read, which shows that the cuts failed for their missing bytes alone.
  CbyteBuf buf;
  Load(buf, good);
  ScreenDefinition r;
  EXPECT_TRUE(ReadDefinition(buf, r));
}

TEST(ScreenWire, BlocksByFieldType) {
  // Types 9 (button), 12 and 13 have no label block, types 10 (label) and 17 no field block. The
  // two groups do not overlap, so each type has at least one block.
  for (int type = 0; type < 30; ++type) {
    EXPECT_EQ(HasLabelBlock(type), type != 9 && type != 12 && type != 13) << type;
    EXPECT_EQ(HasFieldBlock(type), type != 10 && type != 17) << type;
  }
}

// An id travels as a single byte, so its number is part of the format. The checks are spread over
// the list: an entry added or removed in between shifts those after it and fails here.
TEST(ScreenWire, PropertyIdsAreNumberedWithoutGaps) {
  EXPECT_EQ(PROP_CTL_ZORDER, 17);
  EXPECT_EQ(PROP_LABEL_ANCHOR_BOTTOM, 39);
  EXPECT_EQ(PROP_FIELD_ANCHOR_BOTTOM, 60);
  EXPECT_EQ(PROP_CELL_VALUE, 68);
  EXPECT_EQ(PROP_CHECKBOX_CANFOCUS, 71);
  EXPECT_EQ(PROP_COLUMN_WIDTH, 96);
  EXPECT_EQ(PROP_FORM_NOCAPTION, 105);
  EXPECT_EQ(PROP_HOST_VALUE, 108);
  EXPECT_EQ(PROP_IMAGE_WIDTH, 120);
  EXPECT_EQ(PROP_LIST_ROWINDEX, 138);
  EXPECT_EQ(PROP_LIST_SORTED, 144);
  EXPECT_EQ(PROP_LISTHEADING_VISIBLE, 150);
  EXPECT_EQ(PROP_MENU_USETHEME, 164);
  EXPECT_EQ(PROP_TEXT_SELSTART, 170);
  EXPECT_EQ(PROP_TEXT_VALTABLE, 174);
  EXPECT_EQ(PROP_DISP_WIDTH, 180);
  EXPECT_EQ(PROP_DESIGN_GROUP_COLUMN, 186);
  // This number is also that of the anchor in the label run, which starts at 18, so the value
  // alone does not tell the two apart.
  EXPECT_EQ(PROP_TYPE_COLUMN, 19);
}

TEST(ScreenWire, BlockAloneReadsBackAndStopsAtEveryCut) {
  const ScreenBlock block = Block(2, 0xFFFFFF);
  // A block takes 34 bytes: 10 single bytes, six 16-bit numbers and three 32-bit colours. The
  // label form adds the caption, 4 + 4 bytes for "Qty".
  for (const bool withCaption : {true, false}) {
    SCOPED_TRACE(withCaption ? "label block" : "field block");
    CbyteBuf whole;
    // The caption is passed in both rounds; for a field block the flag must keep it out.
    ASSERT_TRUE(WriteScreenBlock(whole, block, u"Qty", withCaption));
    Expect e;
    WireBlock(e, 2, 0xFFFFFD);
    if (withCaption) e.text("Qty");
    const Bytes good = Written(whole);
    ASSERT_EQ(good, e.b);

    ScreenBlock r;
    CstrBuf caption;
    // A null caption pointer tells the reader that no caption follows the block.
    ASSERT_TRUE(ReadScreenBlock(whole, r, withCaption ? &caption : nullptr));
    EXPECT_FALSE(whole.More());
    // Writing the read block again compares all its members at once.
    CbyteBuf again;
    WriteScreenBlock(again, r, caption.GetText(), withCaption);
    EXPECT_EQ(Written(again), e.b);  // white comes back as FFFFFD and stays so

    for (size_t n = 0; n < good.size(); ++n) {
      CbyteBuf buf;
      Load(buf, Bytes(good.begin(), good.begin() + n));
      EXPECT_FALSE(ReadScreenBlock(buf, r, withCaption ? &caption : nullptr)) << n;
      EXPECT_FALSE(buf.More()) << n;
    }
  }
}

TEST(ScreenWire, BlockRunsNameTheMembersByWireId) {
  // The label run from id 18, the field run from id 40: the same members in
  // the same order, the caption only in the label run.
  const BlockMember run[] = {
      kMemberAlign,     kMemberAnchor,    kMemberAutosize,  kMemberBackColor1, kMemberBackColor2, kMemberBackFill,
      kMemberBorderStyle, kMemberCaption, kMemberDropShadow, kMemberFontSize,  kMemberFontStyle,  kMemberForeColor,
      kMemberMultiline, kMemberTheme,     kMemberLocn,      kMemberLeft,       kMemberTop,        kMemberSize,
      kMemberWidth,     kMemberHeight,    kMemberAnchorRight, kMemberAnchorBottom,
  };
  // The ids the next member should have. They move on only in the checks below, so the order of
  // the run array is itself under test.
  int labelId = 18, fieldId = 40;
  for (const BlockMember member : run) {
    SCOPED_TRACE(member);
    EXPECT_EQ(BlockPropertyOf(labelId).member, member);
    EXPECT_FALSE(BlockPropertyOf(labelId).isField);
    EXPECT_EQ(BlockPropertyId(member, false), labelId++);
    // The field run has no caption, so its counter stays put and the runs drift apart by one:
    // border style is 24 and 46, drop shadow 26 and 47.
    if (member == kMemberCaption) {
      EXPECT_EQ(BlockPropertyId(member, true), -1);
      continue;
    }
    EXPECT_EQ(BlockPropertyOf(fieldId).member, member);
    EXPECT_TRUE(BlockPropertyOf(fieldId).isField);
    EXPECT_EQ(BlockPropertyId(member, true), fieldId++);
  }
  // 22 members from 18 end at 40, where the field run starts; its 21 members end at 61.
  EXPECT_EQ(labelId, 40);
  EXPECT_EQ(fieldId, 61);
  // Ids outside both runs, among them 17, the last before the label run, give no member. The int{}
  // makes the list one type, as a braced list in a for loop needs.
  for (const int outside : {-1, 0, int{PROP_CTL_ZORDER}, int{PROP_BUTTON_STYLE}, 255})
    EXPECT_EQ(BlockPropertyOf(outside).member, kMemberNone) << outside;
  EXPECT_EQ(BlockPropertyId(kMemberNone, true), -1);
}

TEST(ScreenWire, BlockMembersGoOutAsUpdatesAndComeBack) {
  struct Case {
    BlockMember member;
    Bytes value;  // type byte and value, as the update carries it
  };
  // The values are those of Block(1, 0x010203). Coordinates take 16 bits inside a block but go out
  // as 32-bit type 19 in an update, so -5 is FF FF FF FB here. Caption, location and size are
  // missing because a block does not hold them.
  const Case cases[] = {
      {kMemberAlign, {17, 1}},
      {kMemberAnchor, {17, 2}},
      {kMemberAutosize, {17, 3}},
      {kMemberBackColor1, {19, 0, 1, 2, 3}},
      {kMemberBackColor2, {19, 0, 0x12, 0x34, 0x56}},
      {kMemberBackFill, {17, 7}},
      {kMemberBorderStyle, {17, 4}},
      {kMemberDropShadow, {17, 5}},
      {kMemberFontSize, {17, 8}},
      {kMemberFontStyle, {17, 9}},
      {kMemberForeColor, {19, 0, 0xAB, 0xCD, 0xEF}},
      {kMemberMultiline, {11, 1}},
      {kMemberTheme, {17, 6}},
      {kMemberLeft, {19, 0, 0, 0, 10}},
      {kMemberTop, {19, 0, 0, 0, 20}},
      {kMemberWidth, {19, 0, 0, 0, 30}},
      {kMemberHeight, {19, 0, 0, 0, 40}},
      {kMemberAnchorRight, {19, 0xFF, 0xFF, 0xFF, 0xFB}},  // -5
      {kMemberAnchorBottom, {19, 0, 0, 0, 6}},
  };
  const ScreenBlock block = Block(1, 0x010203);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    // Label and field carry the same value bytes; only the id differs, for instance 18 and 40 for
    // align.
    for (const bool isField : {false, true}) {
      const int id = BlockPropertyId(c.member, isField);
      CmPropValue value;
      ASSERT_TRUE(GetBlockMember(block, c.member, value));
      CbyteBuf buf;
      ASSERT_TRUE(WritePropertyUpdate(buf, 2, id, 0, 0, value));
      const Bytes expected = Expect().u8(0x31).i16(2).u8(id).u8(0).i16(0).raw(c.value).b;
      EXPECT_EQ(Written(buf), expected);

      buf.SetReadPos(1);
      PropertyUpdate u;
      ASSERT_TRUE(ReadPropertyUpdate(buf, u));
      ScreenBlock fresh;
      // The member is found from the id that was read, as a receiver would do it, and set in a new
      // block, so nothing of the original can hide a lost value.
      ASSERT_TRUE(SetBlockMember(fresh, BlockPropertyOf(u.id).member, u.value));
      CmPropValue back;
      ASSERT_TRUE(GetBlockMember(fresh, c.member, back));
      // Comparing the bytes written again covers type and value together, whatever type the member
      // has.
      CbyteBuf again;
      WritePropertyUpdate(again, 2, id, 0, 0, back);
      EXPECT_EQ(Written(again), expected);
    }
  }
}

TEST(ScreenWire, BlockTakesHostileValuesWithinItsFields) {
  struct Case {
    const char* name;
    BlockMember member;
    void (*set)(CmPropValue&);
    LONG expected;  // the member read back as a number
  };
  // Coordinates are held to the int16 range: 70000 becomes 32767 and -70000, passed as unsigned,
  // becomes -32768. Byte members are cut instead: 0x1234 leaves 0x34. Texts are read as numbers
  // first, then treated the same way. For multiline, 2 counts as 1.
  const Case cases[] = {
      {"coordinate past int16", kMemberLeft, [](CmPropValue& v) { v.SetULong(70000); }, 32767},
      {"coordinate below int16", kMemberTop, [](CmPropValue& v) { v.SetULong(static_cast<ULONG>(-70000)); }, -32768},
      {"negative coordinate", kMemberAnchorRight, [](CmPropValue& v) { v.SetULong(0xFFFFFFFF); }, -1},
      {"byte from a wider value", kMemberFontSize, [](CmPropValue& v) { v.SetULong(0x1234); }, 0x34},
      {"byte from a text", kMemberAlign, [](CmPropValue& v) { v.SetString(u"2"); }, 2},
      {"coordinate from a text", kMemberWidth, [](CmPropValue& v) { v.SetString(u"99999"); }, 32767},
      {"multiline from a zero text", kMemberMultiline, [](CmPropValue& v) { v.SetString(u"0"); }, 0},
      {"multiline from a number", kMemberMultiline, [](CmPropValue& v) { v.SetByte(2); }, 1},
      {"colour from no array", kMemberForeColor, [](CmPropValue& v) { v.SetArray(nullptr); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CmPropValue value;
    c.set(value);
    // The block starts with other values in the members under test, such as ABCDEF in the fore
    // colour, so an expected 0 shows that the member was really set.
    ScreenBlock b = Block(1, 0x010203);
    // A value out of range is fitted, not refused: the call still returns true.
    ASSERT_TRUE(SetBlockMember(b, c.member, value));
    CmPropValue back;
    ASSERT_TRUE(GetBlockMember(b, c.member, back));
    EXPECT_EQ(back.GetLong(), c.expected);
  }
}

TEST(ScreenWire, BlockHoldsNoCaptionLocationOrSize) {
  const ScreenBlock original = Block(3, 0x0A0B0C);
  CbyteBuf before;
  WriteScreenBlock(before, original, nullptr, false);
  // Caption, location and size have ids in the runs, but a block has no member of its own for
  // them, so a caller has to handle them before or after these two calls.
  for (const BlockMember member : {kMemberNone, kMemberCaption, kMemberLocn, kMemberSize}) {
    SCOPED_TRACE(member);
    ScreenBlock b = original;
    CmPropValue value;
    value.SetULong(0x00050006);
    EXPECT_FALSE(SetBlockMember(b, member, value));
    EXPECT_FALSE(GetBlockMember(b, member, value));
    CbyteBuf after;
    WriteScreenBlock(after, b, nullptr, false);
    // A refused set must leave the block as it was; comparing all its bytes also catches a value
    // that landed in some other member.
    EXPECT_EQ(Written(after), Written(before));
  }
}
