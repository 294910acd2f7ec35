/*
 * Pins down the bytes that CbyteBuf writes and the values it reads back, mostly by comparing the
 * whole buffer with a literal byte list. The buffer's own numbers and length prefixes are
 * big-endian, while floating-point, currency and BMP data inside it are little-endian. Writers
 * append at the end and readers advance a separate read position, so a test can write and then
 * read without rewinding. An item cut short by the end of the data yields a default or a failure
 * and uses up what is left. The storage tests cover growth, borrowed memory and copying, and the
 * last ones swap process-wide allocation hooks that have to be put back afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/gdi/CapiBitmap.h"
#include "common/CbyteBuf.h"
#include "common/CmMemory.h"
#include "common/CstrBuf.h"
#include "platform/com/VariantUtil.h"
#include "tests/support/TestSupport.h"

using Bytes = std::vector<BYTE>;
using vx::ScopedVariant;

namespace {

// Copies from offset 0 to the length, so bytes that were already read are included and the read
// position plays no part in the comparison.
Bytes Data(CbyteBuf& b) {
  const BYTE* p = b.GetBuffer();
  return Bytes(p, p + b.GetLength());
}

// A buffer holding the given bytes, read position 0.
void Load(CbyteBuf& b, const Bytes& bytes) { ASSERT_TRUE(b.SetData(bytes.data(), static_cast<LONG>(bytes.size()))); }

// A braced part such as {0, 8} becomes the two bytes 0 and 8, because vector prefers its
// initializer-list constructor to the one taking a count and a value.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Lowest byte first, as BMP headers need. This is the reverse of the buffer's own order: 78
// becomes 4E 00 00 00 here, but 00 00 00 4E as a block length.
Bytes Le32(DWORD v) { return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; }

}  // namespace

// ---------------------------------------------------------------------------
// Strings

TEST(ByteBufString, EncodingByteForByte) {
  // The prefix counts UTF-8 bytes plus the closing zero, not characters: the euro sign takes three
  // bytes, the digit one and the zero one, which makes 5. Empty and null texts are both a bare
  // length 0 without a closing zero, so a reader cannot tell them apart.
  struct Case {
    const WCHAR* text;
    Bytes bytes;
  } cases[] = {
      {u"A", {0, 0, 0, 2, 0x41, 0}},
      {u"\u00E9", {0, 0, 0, 3, 0xC3, 0xA9, 0}},
      {u"\u20AC1", {0, 0, 0, 5, 0xE2, 0x82, 0xAC, 0x31, 0}},
      {u"", {0, 0, 0, 0}},
      {nullptr, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    CbyteBuf b;
    EXPECT_TRUE(b.WriteString(c.text));
    EXPECT_EQ(Data(b), c.bytes);
    const WCHAR* back = b.ReadString(u"dflt");
    if (c.text && *c.text)
      EXPECT_EQ(std::u16string(back), std::u16string(c.text));
    else
      EXPECT_EQ(std::u16string(back), u"dflt");  // an empty text reads back as the caller's default
    // Shows that the closing zero was consumed along with the text; otherwise the next item would
    // start one byte early.
    EXPECT_FALSE(b.More());
  }
  // The empty text of a string buffer is written the same way.
  CstrBuf empty;
  CbyteBuf b;
  b.WriteString(empty.GetBuffer());
  EXPECT_EQ(Data(b), (Bytes{0, 0, 0, 0}));
}

TEST(ByteBufString, ZeroBytesReadAsTheEmptyTextNotTheDefault) {
  CbyteBuf b;
  // Two records: length 2 with two zero bytes, then length 1 with a lone zero. A length above 0
  // means that a text is present, even one that ends at once, so the default is not used.
  Load(b, {0, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0});
  EXPECT_EQ(std::u16string(b.ReadString(u"dflt")), u"");
  EXPECT_EQ(std::u16string(b.ReadString(u"dflt")), u"");
  EXPECT_FALSE(b.More());
}

// ---------------------------------------------------------------------------
// Numbers and bytes

TEST(ByteBufWrite, ScalarsByteForByte) {
  // The lambdas capture nothing, which lets them convert to plain function pointers. White is
  // stored as 0x00FFFFFD while 0x00FFFFFE goes through unchanged. WriteDecimal and WriteText add
  // neither a length nor a closing zero, so an empty text leaves no trace; 65001 is the UTF-8 code
  // page.
  struct Case {
    const char* name;
    bool (*write)(CbyteBuf&);
    Bytes bytes;
  } cases[] = {
      {"short -2", [](CbyteBuf& b) { return b.WriteShort(-2); }, {0xFF, 0xFE}},
      {"long 1", [](CbyteBuf& b) { return b.WriteLong(1); }, {0, 0, 0, 1}},
      {"long -2", [](CbyteBuf& b) { return b.WriteLong(-2); }, {0xFF, 0xFF, 0xFF, 0xFE}},
      {"int64", [](CbyteBuf& b) { return b.WriteInt64(0x0102030405060708LL); }, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"byte low bits", [](CbyteBuf& b) { return b.WriteByte(0x1A5); }, {0xA5}},
      {"bool", [](CbyteBuf& b) { return b.WriteBool(7) && b.WriteBool(0); }, {1, 0}},
      {"colour white", [](CbyteBuf& b) { return b.WriteColor(0x00FFFFFF); }, {0, 0xFF, 0xFF, 0xFD}},
      {"colour near white", [](CbyteBuf& b) { return b.WriteColor(0x00FFFFFE); }, {0, 0xFF, 0xFF, 0xFE}},
      {"decimal", [](CbyteBuf& b) { return b.WriteDecimal(-42); }, {'-', '4', '2'}},
      {"text utf8", [](CbyteBuf& b) { return b.WriteText(65001, u"a\u00E9"); }, {'a', 0xC3, 0xA9}},
      {"text empty", [](CbyteBuf& b) { return b.WriteText(65001, u""); }, {}},
      {"block", [](CbyteBuf& b) { return b.WriteBlock("\xFF\x01", 2); }, {0, 0, 0, 2, 0xFF, 1}},
  };
  for (const auto& c : cases) {
    CbyteBuf b;
    EXPECT_TRUE(c.write(b)) << c.name;
    EXPECT_EQ(Data(b), c.bytes) << c.name;
  }
}

// The items carry no type marks, so the reads have to repeat the order and widths of the writes: 2
// + 4 + 8 + 1 + 1 = 16 bytes. ReadByte answers 200 rather than -56, so bytes come back unsigned.
TEST(ByteBufWrite, ReadersGiveBackWhatWasWritten) {
  CbyteBuf b;
  b.WriteShort(-2);
  b.WriteLong(-123456);
  b.WriteInt64(-5);
  b.WriteByte(200);
  b.WriteBool(1);
  EXPECT_EQ(b.ReadShort(), -2);
  EXPECT_EQ(b.ReadLong(), -123456);
  EXPECT_EQ(b.ReadInt64(), -5);
  EXPECT_EQ(b.ReadByte(), 200);
  EXPECT_TRUE(b.ReadBool());
  EXPECT_FALSE(b.More());
}

TEST(ByteBufWrite, OnlyTheByteWritersDoubleFF) {
  CbyteBuf b;
  b.SetDoubleFF(true);
  b.WriteBytes("\x41\xFF\x42", 3);
  EXPECT_EQ(Data(b), (Bytes{0x41, 0xFF, 0xFF, 0x42}));
  // Empty drops the bytes but leaves doubling switched on; the WriteByte below still adds two
  // bytes.
  b.Empty();
  b.WriteLong(0xFF);
  b.WriteByte(0xFF);
  b.WriteRawByte(0xFF);
  b.WriteRaw("\xFF", 1);
  b.WriteBlock("\xFF", 1);
  b.WriteShort(-1);
  // After the long's own FF come four more: two from WriteByte, and one each from WriteRawByte and
  // WriteRaw. The block then stores length 1 and a single FF, so its prefix still matches the
  // bytes behind it.
  EXPECT_EQ(Data(b), (Bytes{0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF}));
}

// Every 0xFF doubled, however many there are: none, a few, all of them, at
// either end, more than the room first made for them; a buffer that cannot
// grow (borrowed) keeps what it had when the doubled bytes do not fit.
TEST(ByteBufWrite, DoubledBytesAreEveryFFTwiceWhateverTheirShare) {
  // A plain byte-by-byte model of the rule, used as the expected result: FF 1 2 FF becomes FF FF 1
  // 2 FF FF.
  auto doubled = [](const Bytes& in) {
    Bytes out;
    for (BYTE c : in) {
      out.push_back(c);
      if (c == 0xFF) out.push_back(0xFF);
    }
    return out;
  };
  Bytes random(20000);
  // A fixed seed gives the same bytes on each run, and unsigned arithmetic wraps by definition.
  // The value is taken from bits 16 to 23 because the low bits of such a generator repeat after
  // short periods.
  unsigned x = 5;
  for (auto& v : random) {
    x = x * 1103515245u + 12345u;
    v = static_cast<BYTE>(x >> 16);
  }
  Bytes allFF(3000, 0xFF), ends = {0xFF, 1, 2, 0xFF}, none(5000, 0x7F);
  Bytes halfFF(4000);
  // An even index cast to BYTE stays even and so is never 0xFF. Exactly 2000 of the 4000 bytes get
  // doubled, giving 6000.
  for (size_t i = 0; i < halfFF.size(); ++i) halfFF[i] = i % 2 ? 0xFF : static_cast<BYTE>(i);
  for (const Bytes* in : {&random, &allFF, &ends, &none, &halfFF}) {
    CbyteBuf b;
    // Written before doubling starts, so the doubled bytes begin at offset 1 and the test also
    // shows that earlier content survives the growth.
    b.WriteRaw("\x01", 1);
    b.SetDoubleFF(true);
    ASSERT_TRUE(b.WriteBytes(in->data(), static_cast<LONG>(in->size())));
    Bytes expected = {1};
    Bytes tail = doubled(*in);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(Data(b), expected) << in->size();
  }
  BYTE room[8];
  CbyteBuf borrowed;
  ASSERT_TRUE(borrowed.AttachBuffer(room, sizeof room, 0));
  borrowed.SetDoubleFF(true);
  ASSERT_TRUE(borrowed.WriteBytes("\x01\x02", 2));
  // Two of the eight bytes are in use, leaving six. The four input bytes would fit as they are, so
  // the room has to be judged by the doubled size.
  EXPECT_FALSE(borrowed.WriteBytes(allFF.data(), 4));  // eight bytes doubled: no room for them
  // The write is all or nothing: no part of the doubled bytes counts as data after the failure.
  EXPECT_EQ(borrowed.GetLength(), 2);
  borrowed.Detach();
}

// ---------------------------------------------------------------------------
// Nested blocks

TEST(ByteBufBlocks, LengthsArePatchedWhenBlocksClose) {
  // BeginBlock puts down a four-byte length field, and EndBlock fills it with the number of bytes
  // written since. Passing 0 asks for that count, just as passing no argument does.
  CbyteBuf b;
  EXPECT_TRUE(b.BeginBlock());
  b.WriteLong(7);
  EXPECT_TRUE(b.EndBlock(0));
  EXPECT_EQ(Data(b), (Bytes{0, 0, 0, 4, 0, 0, 0, 7}));

  b.Empty();
  b.BeginBlock();
  b.WriteShort(1);
  b.BeginBlock();
  b.WriteLong(7);
  b.EndBlock();
  b.EndBlock();
  // The outer length includes the inner block's own length field: 2 for the short, 4 for the field
  // and 4 for the long make 10.
  EXPECT_EQ(Data(b), (Bytes{0, 0, 0, 10, 0, 1, 0, 0, 0, 4, 0, 0, 0, 7}));

  // A given length is stored as it is; no open block: nothing happens.
  b.Empty();
  b.BeginBlock();
  // A length other than 0 is not compared with the content; this block is empty and still claims
  // 0x1234 bytes.
  b.EndBlock(0x1234);
  EXPECT_FALSE(b.EndBlock());
  EXPECT_EQ(Data(b), (Bytes{0, 0, 0x12, 0x34}));
}

// Blocks nest five deep. A refused BeginBlock is still remembered, so the next EndBlock is spent
// on it instead of closing the fifth block too early. Callers can therefore keep their calls in
// pairs even when one was refused.
TEST(ByteBufBlocks, ASixthBlockIsRefusedAndClosesInPairs) {
  CbyteBuf b;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(b.BeginBlock());
  EXPECT_FALSE(b.BeginBlock());  // sixth: nothing written
  b.WriteRawByte(0xAA);
  EXPECT_FALSE(b.EndBlock());  // matches the refused one
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(b.EndBlock());
  EXPECT_EQ(b.GetBlockDepth(), 0);
  // Each length covers what follows its own field. The outermost one holds four more fields and
  // one byte, 4 * 4 + 1 = 17, and each level inwards has 4 less: 13, 9, 5, 1.
  EXPECT_EQ(Data(b), (Bytes{0, 0, 0, 17, 0, 0, 0, 13, 0, 0, 0, 9, 0, 0, 0, 5, 0, 0, 0, 1, 0xAA}));
  // Reading it back: each level holds the next.
  CbyteBuf level, inner;
  ASSERT_TRUE(b.ReadBlock(level));
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(level.ReadBlock(inner));
    // The inner block goes to a second buffer because level is the one being read. AssignBuf then
    // makes it the new source, and the sizes shrink from 17 to 13, 9, 5 and 1.
    level.AssignBuf(inner);
  }
  EXPECT_EQ(Data(level), (Bytes{0xAA}));
}

// ---------------------------------------------------------------------------
// Reading past the end

TEST(ByteBufRead, ShortItemsGiveDefaultsAndClamp) {
  // An item that is cut short gives the whole default, never a value built from the bytes at hand:
  // 01 02 03 read as a long with default -9 gives -9.
  struct Case {
    const char* name;
    Bytes bytes;
    bool (*read)(CbyteBuf&);
  } cases[] = {
      {"long of 3", {1, 2, 3}, [](CbyteBuf& b) { return b.ReadLong(-9) == -9; }},
      {"int of 3", {1, 2, 3}, [](CbyteBuf& b) { return b.ReadInt() == 0; }},
      {"short of 1", {1}, [](CbyteBuf& b) { return b.ReadShort(5) == 5; }},
      {"int64 of 7", {1, 2, 3, 4, 5, 6, 7}, [](CbyteBuf& b) { return b.ReadInt64() == 0; }},
      {"byte of 0", {}, [](CbyteBuf& b) { return b.ReadByte(9) == 9; }},
      {"bool of 0", {}, [](CbyteBuf& b) { return b.ReadBool(true); }},
      {"char of 0", {}, [](CbyteBuf& b) {
         // Starts at 7 so that the 0 checked below can only have come from ReadChar. It has no
         // default argument and reports the failure through its return value.
         BYTE c = 7;
         return !b.ReadChar(c) && c == 0;
       }},
  };
  for (const auto& c : cases) {
    CbyteBuf b;
    Load(b, c.bytes);
    EXPECT_TRUE(c.read(b)) << c.name;
    // The leftover bytes are used up, so a loop running on More() ends instead of meeting the same
    // fragment again.
    EXPECT_EQ(b.GetReadPos(), b.GetLength()) << c.name;
    EXPECT_FALSE(b.More()) << c.name;
  }
}

TEST(ByteBufRead, ReadBytesNeverCopiesPastTheData) {
  CbyteBuf b;
  Load(b, {1, 2, 3});
  BYTE out[8];
  // The filler differs from the data and from zero, which makes the bytes that ReadBytes stores
  // recognisable.
  std::memset(out, 0x55, sizeof out);
  EXPECT_TRUE(b.ReadBytes(out, 2));
  EXPECT_EQ(out[1], 2);
  // One byte is left and four are wanted. The target is zeroed over the whole requested length, so
  // the remaining 3 is not delivered, and the position still goes to the end.
  EXPECT_FALSE(b.ReadBytes(out, 4));
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(b.GetReadPos(), 3);
  EXPECT_FALSE(b.ReadBytes(out, -1));
}

// Damaged length prefixes: truncated, negative, longer than the data.
TEST(ByteBufRead, DamagedLengthsReadAsDefaults) {
  const Bytes records[] = {
      {0, 0, 1},                                 // length field cut short
      {0xFF, 0xFF, 0xFF, 0xFE, 'a', 'b', 'c'},  // negative
      {0x80, 0, 0, 0, 'a'},                     // most negative
      {0, 0, 0x10, 0, 'a', 'b', 'c'},           // runs past the end
      {0x7F, 0xFF, 0xFF, 0xFF, 'a'},            // largest
  };
  // The same record goes through five readers, with a rewind before each. None may yield a value,
  // and each has to stop at the end of the data, because a bad length gives no clue to where the
  // next item starts.
  for (const auto& r : records) {
    SCOPED_TRACE(::testing::PrintToString(r));
    CbyteBuf b;
    Load(b, r);
    EXPECT_EQ(std::u16string(b.ReadString(u"dflt")), u"dflt");
    EXPECT_EQ(b.GetReadPos(), b.GetLength());

    b.SetReadPos(0);
    b.SkipBlock();
    EXPECT_EQ(b.GetReadPos(), b.GetLength());

    b.SetReadPos(0);
    CbyteBuf target;
    // Old content, so that the length 0 below proves a failed ReadBlock empties its target instead
    // of leaving stale bytes.
    target.WriteLong(99);
    EXPECT_FALSE(b.ReadBlock(target));
    EXPECT_EQ(target.GetLength(), 0);
    EXPECT_EQ(b.GetReadPos(), b.GetLength());

    b.SetReadPos(0);
    EXPECT_EQ(b.ReadSafeArrayBlock(), nullptr);
    EXPECT_EQ(b.GetReadPos(), b.GetLength());

    b.SetReadPos(0);
    ScopedVariant v;
    Bytes asVariant = Cat({{0, 8}, r});  // a VT_BSTR with the damaged string
    Load(b, asVariant);
    EXPECT_FALSE(b.ReadVariant(v.Get()));
    EXPECT_EQ(b.GetReadPos(), b.GetLength());
    // The type word is big-endian as well: 0x20 0x11 is 0x2011. Only these two bytes change; the
    // damaged length now serves as the array's byte count.
    asVariant[1] = 0x11;  // VT_ARRAY|VT_UI1 with the damaged count
    asVariant[0] = 0x20;
    Load(b, asVariant);
    EXPECT_FALSE(b.ReadVariant(v.Get()));
    // The type already says array at this point, so the pointer has to be null or a later
    // VariantClear would free something that was never created.
    EXPECT_EQ(v->parray, nullptr);
    EXPECT_EQ(b.GetReadPos(), b.GetLength());
  }
  // A negative length skips nothing backwards.
  CbyteBuf b;
  Load(b, {0xFF, 0xFF, 0xFF, 0xF0, 1, 2});
  // The length is -16. Added to position 4 it would lead to -12, in front of the data; instead the
  // skip counts as 0 bytes and ends at 6.
  EXPECT_EQ(b.SkipBlock(), 0);
  EXPECT_EQ(b.GetReadPos(), 6);
  EXPECT_EQ(b.ReadSafeArray(-5), nullptr);
}

TEST(ByteBufRead, BlocksAndArraysRoundTrip) {
  CbyteBuf b;
  b.WriteBlock("xyz", 3);
  // Null with length 0 is a valid empty block and takes up four zero bytes.
  b.WriteBlock(nullptr, 0);
  b.WriteBlock("pq", 2);
  b.WriteBlock("\x01\x02", 2);
  CbyteBuf target;
  ASSERT_TRUE(b.ReadBlock(target, true));
  EXPECT_EQ(Data(target), (Bytes{'x', 'y', 'z'}));
  EXPECT_EQ(target.GetReadPos(), 0);
  // An empty block is a success with an empty target. A damaged one empties the target too, so
  // only the return value separates the two.
  EXPECT_TRUE(b.ReadBlock(target));
  EXPECT_EQ(target.GetLength(), 0);
  // The answer is the content's length without the four prefix bytes.
  EXPECT_EQ(b.SkipBlock(), 2);
  SAFEARRAY* array = b.ReadSafeArrayBlock();
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->rgsabound[0].cElements, 2u);
  EXPECT_EQ(static_cast<BYTE*>(array->pvData)[1], 2);
  // The array returned by ReadSafeArrayBlock belongs to the caller, who has to destroy it.
  SafeArrayDestroy(array);
  EXPECT_FALSE(b.More());
}

TEST(ByteBufRead, PeekIntLooksWithoutMoving) {
  CbyteBuf b;
  Load(b, {0x00, 0xFF, 0xFE, 0x7F});
  // Moves the position to 1, which shows that PeekInt counts its offset from there and not from
  // the start of the buffer.
  b.ReadByte();
  EXPECT_EQ(b.PeekInt(0, 1), 0xFF);
  // Two-byte values are signed, so FF FE gives -2, while the single byte FF above gives 255. A
  // refused peek answers 0, which looks the same as a stored 0.
  EXPECT_EQ(b.PeekInt(0, 2), -2);
  EXPECT_EQ(b.PeekInt(1, 2), static_cast<SHORT>(0xFE7F));
  EXPECT_EQ(b.PeekInt(2, 2), 0);   // one byte short
  EXPECT_EQ(b.PeekInt(-2, 1), 0);  // before the data
  EXPECT_EQ(b.PeekInt(0, 4), 0);   // other widths
  EXPECT_EQ(b.GetReadPos(), 1);
}

// ---------------------------------------------------------------------------
// VARIANTs

namespace {

// One row of the table: make fills an empty VARIANT, and bytes is the full record, a big-endian
// type word followed by the value.
struct VariantCase {
  const char* name;
  void (*make)(VARIANT*);
  Bytes bytes;
  bool readBack;  // ReadVariant's answer
};

// The rows use lambdas without captures, so the values that the reference types point to have to
// live outside them.
LONG g_byRefLong = 0x01020304;
SAFEARRAY* g_byRefArray = nullptr;
VARIANT g_inner;

}  // namespace

TEST(ByteBufVariant, TableByteForByte) {
  // Has to exist before the loop runs, since the array rows copy it or point at it. The FF in the
  // middle would show any doubling.
  g_byRefArray = SafeArrayCreateVector(VT_UI1, 0, 3);
  std::memcpy(g_byRefArray->pvData, "\x01\xFF\x03", 3);
  VariantInit(&g_inner);
  g_inner.vt = VT_I4;
  g_inner.lVal = -1;

  // Integers are big-endian, but R4, R8, CY and DATE are copied in memory order: 1.5f is
  // 0x3FC00000 and becomes 00 00 C0 3F. References are written as the value they point to, with
  // VT_BYREF gone. INT and UINT widen to eight bytes, INT with its sign and UINT with zeros.
  // UNKNOWN and I8 write their type word alone, and ReadVariant then answers false.
  const VariantCase cases[] = {
      {"empty", [](VARIANT*) {}, {0, 0}, true},
      {"null", [](VARIANT* v) { v->vt = VT_NULL; }, {0, 1}, true},
      {"error", [](VARIANT* v) { v->vt = VT_ERROR; v->scode = 5; }, {0, 10}, true},
      {"i2", [](VARIANT* v) { v->vt = VT_I2; v->iVal = -2; }, {0, 2, 0xFF, 0xFE}, true},
      {"i4", [](VARIANT* v) { v->vt = VT_I4; v->lVal = 1; }, {0, 3, 0, 0, 0, 1}, true},
      {"ui4", [](VARIANT* v) { v->vt = VT_UI4; v->ulVal = 0x80000001u; }, {0, 19, 0x80, 0, 0, 1}, true},
      {"byref i4", [](VARIANT* v) { v->vt = VT_BYREF | VT_I4; v->plVal = &g_byRefLong; }, {0, 3, 1, 2, 3, 4}, true},
      {"byref variant", [](VARIANT* v) { v->vt = VT_BYREF | VT_VARIANT; v->pvarVal = &g_inner; },
       {0, 3, 0xFF, 0xFF, 0xFF, 0xFF}, true},
      {"r4", [](VARIANT* v) { v->vt = VT_R4; v->fltVal = 1.5f; }, {0, 4, 0, 0, 0xC0, 0x3F}, true},
      {"r8", [](VARIANT* v) { v->vt = VT_R8; v->dblVal = 1.5; }, {0, 5, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, true},
      {"cy", [](VARIANT* v) { v->vt = VT_CY; v->cyVal.int64 = 12345; }, {0, 6, 0x39, 0x30, 0, 0, 0, 0, 0, 0}, true},
      {"date", [](VARIANT* v) { v->vt = VT_DATE; v->date = 2.0; }, {0, 7, 0, 0, 0, 0, 0, 0, 0, 0x40}, true},
      {"bstr", [](VARIANT* v) { v->vt = VT_BSTR; v->bstrVal = SysAllocString(u"A"); }, {0, 8, 0, 0, 0, 2, 0x41, 0},
       true},
      {"empty bstr", [](VARIANT* v) { v->vt = VT_BSTR; v->bstrVal = nullptr; }, {0, 8, 0, 0, 0, 0}, true},
      {"bool", [](VARIANT* v) { v->vt = VT_BOOL; v->boolVal = VARIANT_TRUE; }, {0, 11, 1}, true},
      {"decimal",
       [](VARIANT* v) {
         v->decVal.scale = 2;
         v->decVal.sign = DECIMAL_NEG;
         v->decVal.Hi32 = 0x11;
         v->decVal.Lo64 = 12345;
         // A DECIMAL covers the whole VARIANT and its first word is the same memory as vt. That is
         // why the 16 value bytes begin with 0E 00, which is VT_DECIMAL in memory order.
         v->vt = VT_DECIMAL;
       },
       {0, 14, 0x0E, 0, 2, 0x80, 0x11, 0, 0, 0, 0x39, 0x30, 0, 0, 0, 0, 0, 0}, true},
      {"i1", [](VARIANT* v) { v->vt = VT_I1; v->cVal = -1; }, {0, 16, 0xFF}, true},
      {"ui1", [](VARIANT* v) { v->vt = VT_UI1; v->bVal = 7; }, {0, 17, 7}, true},
      {"ui2", [](VARIANT* v) { v->vt = VT_UI2; v->uiVal = 0xFFFE; }, {0, 18, 0xFF, 0xFE}, true},
      {"int", [](VARIANT* v) { v->vt = VT_INT; v->intVal = -2; }, {0, 22, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE},
       true},
      {"uint", [](VARIANT* v) { v->vt = VT_UINT; v->uintVal = 0xFFFFFFFEu; }, {0, 23, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE},
       true},
      {"unknown", [](VARIANT* v) { v->vt = VT_UNKNOWN; v->punkVal = nullptr; }, {0, 13}, false},
      {"i8", [](VARIANT* v) { v->vt = VT_I8; v->llVal = 5; }, {0, 20}, false},
      {"byte array",
       [](VARIANT* v) {
         v->vt = VT_ARRAY | VT_UI1;
         // A copy of its own, so that clearing this VARIANT leaves the shared array intact for the
         // next row.
         SafeArrayCopy(g_byRefArray, &v->parray);
       },
       {0x20, 0x11, 0, 0, 0, 3, 1, 0xFF, 3}, true},
      {"byref byte array", [](VARIANT* v) { v->vt = VT_BYREF | VT_ARRAY | VT_UI1; v->pparray = &g_byRefArray; },
       {0x20, 0x11, 0, 0, 0, 3, 1, 0xFF, 3}, true},
      {"null array", [](VARIANT* v) { v->vt = VT_ARRAY | VT_UI1; v->parray = nullptr; }, {0x20, 0x11, 0, 0, 0, 0},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedVariant v;
    c.make(v.Get());
    CbyteBuf b;
    b.SetDoubleFF(false);
    EXPECT_TRUE(b.WriteVariant(v.Get()));
    EXPECT_EQ(Data(b), c.bytes);
    if (v->vt & VT_BYREF) VariantInit(v.Get());  // nothing of ours to free

    ScopedVariant back;
    EXPECT_EQ(b.ReadVariant(back.Get()), c.readBack);
    EXPECT_FALSE(b.More());
    // What comes back is the type written, holding the value written.
    CbyteBuf again;
    again.WriteVariant(back.Get());
    // Writing the result once more checks type and value in one comparison. Reference rows return
    // as plain types, yet give the same bytes.
    if (c.readBack) {
      EXPECT_EQ(Data(again), c.bytes);
    }
  }
  // Only after the loop, because the reference row points at this array.
  SafeArrayDestroy(g_byRefArray);
  g_byRefArray = nullptr;
}

TEST(ByteBufVariant, ValuesReadBack) {
  CbyteBuf b;
  ScopedVariant v;
  v->vt = VT_BOOL;
  v->boolVal = VARIANT_TRUE;
  b.WriteVariant(v.Get());
  // The type is overwritten without clearing first. That loses nothing here, since BOOL and UINT
  // own no memory and the BSTR is stored last.
  v->vt = VT_UINT;
  v->uintVal = 0xFFFFFFFEu;
  b.WriteVariant(v.Get());
  v->vt = VT_BSTR;
  v->bstrVal = SysAllocString(u"h\u00E9");
  b.WriteVariant(v.Get());

  ScopedVariant r;
  ASSERT_TRUE(b.ReadVariant(r.Get()));
  EXPECT_EQ(r->vt, VT_BOOL);
  // The record holds the single byte 1, and the reader stores it as it is. Code that uses such a
  // value has to test for nonzero, because comparing it with VARIANT_TRUE (-1) fails.
  EXPECT_EQ(r->boolVal, 1);  // not VARIANT_TRUE
  ASSERT_TRUE(b.ReadVariant(r.Get()));
  EXPECT_EQ(r->vt, VT_UINT);
  EXPECT_EQ(r->uintVal, 0xFFFFFFFEu);
  ASSERT_TRUE(b.ReadVariant(r.Get()));
  ASSERT_EQ(r->vt, VT_BSTR);
  EXPECT_EQ(std::u16string(r->bstrVal), u"h\u00E9");
  EXPECT_FALSE(b.ReadVariant(r.Get()));  // nothing left
  // The string from the previous read is gone as well: a failed read does not leave the old value
  // in the target.
  EXPECT_EQ(r->vt, VT_EMPTY);
}

TEST(ByteBufVariant, MalformedRecordsFailWithoutReadingPastTheData) {
  // The type is set before the value is read, so a cut record leaves its type behind; only a cut
  // type word gives VT_EMPTY. The decimal cut has 15 of its 16 bytes. The other two decimal rows
  // are complete but invalid: a scale may be at most 28, and the sign byte is 0 or 0x80.
  struct Case {
    const char* name;
    Bytes bytes;
    VARTYPE vtAfter;
  } cases[] = {
      {"type cut", {0}, VT_EMPTY},
      {"i2 cut", {0, 2, 1}, VT_I2},
      {"i4 cut", {0, 3, 1, 2, 3}, VT_I4},
      {"r4 cut", {0, 4, 0, 0, 0xC0}, VT_R4},
      {"r8 cut", {0, 5, 1, 2, 3, 4, 5, 6, 7}, VT_R8},
      {"cy cut", {0, 6, 1}, VT_CY},
      {"date cut", {0, 7}, VT_DATE},
      {"decimal cut", {0, 14, 0x0E, 0, 2, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}, VT_DECIMAL},
      {"decimal scale", {0, 14, 0x0E, 0, 29, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, VT_DECIMAL},
      {"decimal sign", {0, 14, 0x0E, 0, 2, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, VT_DECIMAL},
      {"bool cut", {0, 11}, VT_BOOL},
      {"int cut", {0, 22, 0, 0, 0, 0, 0, 0, 1}, VT_INT},
      {"bstr cut", {0, 8, 0, 0, 0, 5, 'a'}, VT_BSTR},
      {"array cut", {0x20, 0x11, 0, 0, 0, 9, 1, 2}, VT_ARRAY | VT_UI1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CbyteBuf b;
    Load(b, c.bytes);
    ScopedVariant v;
    EXPECT_FALSE(b.ReadVariant(v.Get()));
    EXPECT_EQ(v->vt, c.vtAfter);
    EXPECT_EQ(b.GetReadPos(), b.GetLength());
  }
}

TEST(ByteBufVariant, TypesWithoutAValueInTheFormat) {
  // Nothing follows their VARTYPE, so reading stops after it. A reference or a
  // record cannot come out of a record: no dangling pointer is left behind.
  struct Case {
    // 0x4003 is a reference to an I4, 0x1003 a vector of I4, 36 a record and 12 a VARIANT; these
    // come back as VT_EMPTY. DISPATCH (9) and UI8 (21) keep their type but get a zero value.
    Bytes bytes;
    VARTYPE vtAfter;
  } cases[] = {
      {{0x40, 0x03, 1, 2, 3, 4}, VT_EMPTY},
      {{0x10, 0x03, 1, 2}, VT_EMPTY},
      {{0x00, 36, 1}, VT_EMPTY},
      {{0x00, 12, 1}, VT_EMPTY},
      {{0x00, 9, 1}, VT_DISPATCH},
      {{0x00, 21, 1}, VT_UI8},
  };
  for (const auto& c : cases) {
    CbyteBuf b;
    Load(b, c.bytes);
    ScopedVariant v;
    EXPECT_FALSE(b.ReadVariant(v.Get()));
    EXPECT_EQ(v->vt, c.vtAfter);
    // llVal overlays the pointer members too, so this also shows that an interface pointer would
    // be null.
    EXPECT_EQ(v->llVal, 0);
    EXPECT_EQ(b.GetReadPos(), 2);
  }
}

TEST(ByteBufVariant, RecordedTypesCannotMisdescribeTheValue) {
  // A DECIMAL's first word sits where the VARTYPE lives; a record with 8
  // (VT_BSTR) there must not yield a BSTR made of the value bytes.
  CbyteBuf b;
  Load(b, {0, 14, 0x08, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x7F});
  ScopedVariant v;
  ASSERT_TRUE(b.ReadVariant(v.Get()));
  // Copying the 16 value bytes puts 8 into vt, so this holds only if the type is set again after
  // the copy.
  EXPECT_EQ(v->vt, VT_DECIMAL);
  EXPECT_EQ(v->decVal.Lo64, 0x7F70605040302010ull);

  // An array of another element type comes back as the bytes it carried.
  Load(b, {0x20, 0x03, 0, 0, 0, 2, 0xAB, 0xCD});
  // The type word 0x2003 announces I4 elements, but the count 2 is in bytes. Real I4 elements
  // would need eight bytes, so the result is an array of two single bytes.
  ASSERT_TRUE(b.ReadVariant(v.Get()));
  EXPECT_EQ(v->vt, VT_ARRAY | VT_UI1);
  ASSERT_NE(v->parray, nullptr);
  EXPECT_EQ(v->parray->cbElements, 1u);
  EXPECT_EQ(v->parray->rgsabound[0].cElements, 2u);
}

// ---------------------------------------------------------------------------
// Bitmaps

TEST(ByteBufBitmap, ThreeByTwoAt24BitsByteForByte) {
  HBITMAP bmp = CreateBitmap(3, 2, 1, 32, nullptr);
  for (int x = 0; x < 3; ++x) {
    // Red rises with x in the top row and green in the bottom one, so a mix-up of rows, columns or
    // channels changes the expected bytes.
    vx::SetBitmapPixel(bmp, x, 0, RGB(0x10 + x, 0x20, 0x30));  // top row
    vx::SetBitmapPixel(bmp, x, 1, RGB(0x40, 0x50 + x, 0x60));
  }
  CapiBitmap holder(bmp);
  CbyteBuf b;
  EXPECT_TRUE(b.WriteBitmap24(&holder));
  const Bytes header = Cat({Le32(40), Le32(3), Le32(2), {1, 0, 24, 0}, Le32(0), Le32(0), Le32(0), Le32(0),
                            Le32(0), Le32(0)});
  // Pixels are stored blue, green, red. Three of them take 9 bytes, and each row is padded to a
  // multiple of four, 12.
  const Bytes pixels = {
      0x60, 0x50, 0x40, 0x60, 0x51, 0x40, 0x60, 0x52, 0x40, 0, 0, 0,  // bottom row first
      0x30, 0x20, 0x10, 0x30, 0x20, 0x11, 0x30, 0x20, 0x12, 0, 0, 0,
  };
  // 78 is 14 for the file header, 40 for the info header and 24 for the pixels; the pixel offset
  // 54 is the first two. The same 78 stands big-endian in front of the file and little-endian
  // inside it.
  const Bytes expected = Cat({{0, 0, 0, 78}, {'B', 'M'}, Le32(78), {0, 0, 0, 0}, Le32(54), header, pixels});
  EXPECT_EQ(Data(b), expected);
  EXPECT_EQ(holder.GetHandle(), bmp);  // kept without the delete flag
}

TEST(ByteBufBitmap, OwnDepthCarriesTheColourTable) {
  // 1 bit: black and white entries, pixel offset 14 + 40 + 8.
  const BYTE mono[] = {0xA0, 0x00, 0x40, 0x00};  // rows 101 / 010
  CapiBitmap holder(CreateBitmap(3, 2, 1, 1, mono));
  CbyteBuf b;
  EXPECT_TRUE(b.WriteBitmap(&holder, true));
  const Bytes header = Cat({Le32(40), Le32(3), Le32(2), {1, 0, 1, 0}, Le32(0), Le32(0), Le32(0), Le32(0),
                            Le32(2), Le32(0)});
  // The rows handed to CreateBitmap are padded to two bytes and run from the top. In the file they
  // are padded to four and start at the bottom, so 0x40 comes before 0xA0. The size is 62 + 2 * 4
  // = 70.
  const Bytes expected = Cat({{0, 0, 0, 70}, {'B', 'M'}, Le32(70), {0, 0, 0, 0}, Le32(62), header,
                              {0, 0, 0, 0, 255, 255, 255, 0}, {0x40, 0, 0, 0, 0xA0, 0, 0, 0}});
  EXPECT_EQ(Data(b), expected);
  EXPECT_EQ(holder.GetHandle(), nullptr);  // deleted after writing

  // Entries by depth: 8 bits 256, 16 bits 3, 24 bits none, 32 bits 3.
  struct Case {
    // Row sizes for three pixels, rounded up to four bytes: at 4 bits 1.5 becomes 4, at 16 bits 6
    // becomes 8, at 24 bits 9 becomes 12.
    UINT bits;
    DWORD entries;
    DWORD rowBytes;
  } cases[] = {{4, 16, 4}, {8, 256, 4}, {16, 3, 8}, {24, 0, 12}, {32, 3, 12}};
  for (const auto& c : cases) {
    CapiBitmap h(CreateBitmap(3, 1, 1, c.bits, nullptr));
    CbyteBuf w;
    w.WriteBitmap(&h);
    const DWORD offset = 14 + 40 + 4 * c.entries;
    EXPECT_EQ(static_cast<DWORD>(w.ReadLong()), offset + c.rowBytes) << c.bits;
    // ByteAt counts from the start of the buffer, whatever was read, so 4 steps over the block
    // length and 10 is the BMP field for the pixel offset. Two bytes of it are enough: the largest
    // offset here is 14 + 40 + 1024 = 1078.
    EXPECT_EQ(static_cast<DWORD>(w.ByteAt(4 + 10) | (w.ByteAt(4 + 11) << 8)), offset) << c.bits;
    EXPECT_EQ(w.GetLength(), static_cast<LONG>(4 + offset + c.rowBytes)) << c.bits;
  }
}

TEST(ByteBufBitmap, NoBitmapWritesAZeroLength) {
  CbyteBuf b;
  EXPECT_TRUE(b.WriteBitmap24(nullptr));
  CapiBitmap empty;
  EXPECT_TRUE(b.WriteBitmap(&empty));
  // A bitmap whose image cannot be made (its handle no longer open) is written
  // as no bitmap too, so a reader stays in step.
  HBITMAP bmp = CreateBitmap(2, 2, 1, 24, nullptr);
  DeleteObject(bmp);
  CapiBitmap stale(bmp);
  EXPECT_FALSE(b.WriteBitmap24(&stale));
  // The handle was deleted above, so the holder has to let go of it and not delete it a second
  // time.
  stale.Detach();
  b.WriteLong(5);
  EXPECT_EQ(Data(b), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}));
}

// ---------------------------------------------------------------------------
// Storage

TEST(ByteBufStorage, GrowsInStepsAndExactly) {
  CbyteBuf b;
  EXPECT_EQ(b.GetAllocated(), 0);
  b.WriteRawByte(1);
  // No memory is taken before the first write, and then it comes in steps of 512: one byte takes
  // 512, and the 601 bytes after the next write take 1024.
  EXPECT_EQ(b.GetAllocated(), 512);
  std::vector<BYTE> big(600, 0xAB);
  b.WriteRaw(big.data(), 600);
  EXPECT_EQ(b.GetAllocated(), 1024);
  // With true the block gets exactly the size asked for; rounding up to the step would give 1536.
  EXPECT_TRUE(b.Reserve(1500, true));
  EXPECT_EQ(b.GetAllocated(), 1500);
  EXPECT_EQ(b.ByteAt(600), 0xAB);
  EXPECT_EQ(b.ByteAt(601), 0);  // beyond the data
  EXPECT_EQ(b.ByteAt(-1), 0);

  // Past 64 KB a block doubles, so big buffers fill in linear time.
  CbyteBuf large;
  std::vector<BYTE> chunk(64 * 1024, 1);
  large.WriteRaw(chunk.data(), 64 * 1024 - 1);
  EXPECT_EQ(large.GetAllocated(), 64 * 1024);
  // 65535 + 2 = 65537 bytes no longer fit into 65536, so the block doubles to 131072.
  large.WriteRaw(chunk.data(), 2);
  EXPECT_EQ(large.GetAllocated(), 128 * 1024);

  CbyteBuf small(16);
  small.WriteLong(1);
  EXPECT_EQ(small.GetAllocated(), 16);
  // With true the old bytes are zeroed and the block is kept. Index 3 held the 1 of the long, and
  // reading it below stays inside the 16 bytes still allocated.
  small.Empty(true);
  EXPECT_EQ(small.GetLength(), 0);
  EXPECT_EQ(small.GetAllocated(), 16);
  EXPECT_EQ(small.GetBuffer()[3], 0);  // wiped
}

TEST(ByteBufStorage, ABorrowedBlockFillsToItsLastByteAndNeverGrows) {
  BYTE memory[6] = {9, 9, 0, 0, 0, 0};
  CbyteBuf b;
  // The third argument is the number of bytes that already hold data. Reading starts with those,
  // and writing goes on behind them at offset 2.
  ASSERT_TRUE(b.AttachBuffer(memory, sizeof memory, 2));
  EXPECT_EQ(b.ReadShort(), 0x0909);
  EXPECT_TRUE(b.WriteLong(0x01020304));
  EXPECT_FALSE(b.WriteRawByte(5));
  // Would need six bytes, four for the length and two for the text. It fails without storing a
  // partial record, so the length stays 6.
  EXPECT_FALSE(b.WriteString(u"x"));
  EXPECT_EQ(b.GetLength(), 6);
  EXPECT_EQ(Bytes(memory, memory + 6), (Bytes{9, 9, 1, 2, 3, 4}));
  EXPECT_EQ(b.Detach(), memory);
  EXPECT_EQ(b.GetLength(), 0);
  EXPECT_TRUE(b.WriteLong(1));  // owns a block of its own again
}

TEST(ByteBufStorage, SafeArraysInAndOut) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 4);
  std::memcpy(array->pvData, "\x00\x00\x00\x07", 4);
  {
    CbyteBuf b;
    ASSERT_TRUE(b.AttachSafeArray(array));
    // The array stays locked for as long as the buffer uses its memory. The inner scope exists to
    // end the buffer before the lock count is checked again.
    EXPECT_EQ(array->cLocks, 1u);
    EXPECT_EQ(b.ReadLong(), 7);
    EXPECT_FALSE(b.WriteRawByte(1));  // borrowed and full
  }
  EXPECT_EQ(array->cLocks, 0u);  // access ended with the buffer

  CbyteBuf b;
  b.WriteLong(0x0A0B0C0D);
  b.ReadShort();
  // Takes only the unread part: two of the four bytes have been read, so 0C 0D remain.
  SAFEARRAY* tail = b.ToSafeArray();
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(tail->rgsabound[0].cElements, 2u);
  EXPECT_EQ(static_cast<BYTE*>(tail->pvData)[0], 0x0C);
  b.Empty();
  EXPECT_TRUE(b.WriteSafeArrayBlock(tail));
  EXPECT_TRUE(b.WriteSafeArrayBytes(array));
  EXPECT_TRUE(b.WriteSafeArrayBlock(nullptr));
  // The block form puts the count in front (2, then 0C 0D), the bytes form adds the four bytes
  // alone, and a null array becomes a length of 0.
  EXPECT_EQ(Data(b), (Bytes{0, 0, 0, 2, 0x0C, 0x0D, 0, 0, 0, 7, 0, 0, 0, 0}));
  SafeArrayDestroy(tail);
  SafeArrayDestroy(array);
}

TEST(ByteBufStorage, CopyingBetweenBuffersAndItself) {
  CbyteBuf a, b;
  a.WriteLong(1);
  a.ReadShort();
  // AssignBuf copies the whole content whatever was read, and it also sets the source's read
  // position back to 0, as the check on a shows.
  b.AssignBuf(a);
  EXPECT_EQ(Data(b), (Bytes{0, 0, 0, 1}));
  EXPECT_EQ(a.GetReadPos(), 0);
  a.ReadShort();
  b.AppendBuf(a);  // from a's read position
  // AppendBuf left a's read position at 2, so the same two unread bytes 0 1 are written again,
  // this time behind their length.
  b.WriteBufBlock(a);
  EXPECT_EQ(Data(b), (Bytes{0, 0, 0, 1, 0, 1, 0, 0, 0, 2, 0, 1}));
  // A buffer appended to itself while it grows.
  CbyteBuf self(4);
  self.WriteLong(0x01020304);
  // The four-byte block is full, so it has to grow while its own memory is the source. The bytes
  // would be lost if the old block were freed before the copy; WriteBlock below, given a pointer
  // into the buffer, depends on the same care.
  EXPECT_TRUE(self.AddBuf(self));
  EXPECT_TRUE(self.WriteBlock(self.GetBuffer(), 2));
  EXPECT_EQ(Data(self), (Bytes{1, 2, 3, 4, 1, 2, 3, 4, 0, 0, 0, 2, 1, 2}));

  CstrBuf hex;
  EXPECT_TRUE(self.ToHex(hex));
  EXPECT_EQ(std::u16string(hex.GetBuffer()), u"0102030401020304000000020102");
}

TEST(ByteBufStorage, CompactDropsWhatWasRead) {
  CbyteBuf b;
  b.WriteLong(1);
  // The length field sits at offset 4, behind the long. Compact removes those four bytes, so
  // EndBlock has to patch offset 0 instead.
  b.BeginBlock();
  b.WriteShort(2);
  b.ReadLong();
  b.Compact();
  EXPECT_EQ(b.GetReadPos(), 0);
  b.EndBlock();  // the open block moved with its bytes
  EXPECT_EQ(Data(b), (Bytes{0, 0, 0, 2, 0, 2}));
  b.SkipBlock();
  b.Compact();
  EXPECT_EQ(b.GetLength(), 0);
  // PutIntAt takes an offset, a value and a width, and only overwrites bytes that exist. Nothing
  // is there to overwrite now, and later a two-byte value at offset 1 of two bytes is refused as
  // well.
  EXPECT_FALSE(b.PutIntAt(0, 1, 1));
  b.WriteShort(0);
  EXPECT_TRUE(b.PutIntAt(0, 0x0102, 2));
  EXPECT_FALSE(b.PutIntAt(1, 0x0102, 2));
  EXPECT_EQ(Data(b), (Bytes{1, 2}));
}

// ---------------------------------------------------------------------------
// Memory running out

namespace {

// The hooks are plain functions, so what they record has to live at file scope.
std::u16string g_reported;
int g_exitCode = 0;
void* NoMemory(size_t) { return nullptr; }
// Takes the place of the wait between attempts, so the retries cost the test no time.
void NoPause(unsigned) {}
void Report(const WCHAR* text) { g_reported = text; }
void RecordExit(int code) { g_exitCode = code; }

}  // namespace

TEST(ByteBufMemory, AfterTheRetriesTheUserIsToldAndTheExitCalled) {
  CbyteBuf b;
  // Written while memory is still available. It gives the buffer content whose survival can be
  // checked, and the 4096 bytes below do not fit into its first block.
  b.WriteLong(1);
  auto oldHooks = CmSetAllocHooks({NoMemory, NoPause});
  auto oldReporter = CmSetNoMemoryReporter(Report);
  auto oldExit = CbyteBufSetFatalExit(RecordExit);
  std::vector<BYTE> big(4096, 1);
  bool wrote = b.WriteRaw(big.data(), 4096);
  // RecordExit returns where the default ends the process, which is how WriteRaw gets to answer
  // false. The old hooks go back before the checks, so nothing later runs with failing memory.
  CbyteBufSetFatalExit(oldExit);
  CmSetNoMemoryReporter(oldReporter);
  CmSetAllocHooks(oldHooks);

  EXPECT_FALSE(wrote);
  EXPECT_EQ(g_reported, u"Memory allocation error; try adjusting your system memory");
  EXPECT_EQ(g_exitCode, -1);
  EXPECT_EQ(Data(b), (Bytes{0, 0, 0, 1}));  // as it was
}

// Runs in a process of its own, because the default exit would take the whole test program down.
// For the same reason it does not restore the hook.
VEXLO_TEST_CHILD(bytebuf_out_of_memory) {
  CmSetAllocHooks({NoMemory, NoPause});
  CbyteBuf b;
  b.WriteLong(1);  // never returns: the process ends
  return 0;
}

TEST(ByteBufMemory, TheDefaultEndsTheProcessWithMinusOne) {
  int pid = vxtest::SpawnChild("bytebuf_out_of_memory");
  ASSERT_GT(pid, 0);
  // Only the low eight bits of an exit code reach the waiting parent.
  EXPECT_EQ(vxtest::WaitChild(pid), 255);  // -1 as an exit status
}
