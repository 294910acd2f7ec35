// The "BCI" and "BCF" resource formats: small strips built by hand from the
// format tables, read back field by field; every damaged form refused.
#include <gtest/gtest.h>

#include <vector>

#include "PixelTest.h"
#include "client/ui/CuiSkin.h"
#include "platform/kernel/Resource.h"

namespace {

using Bytes = std::vector<BYTE>;

// Appends the high byte first, so 28 becomes 00 00 00 1C. The length fields of both formats are
// built this way, and the damage tests rely on it when they patch a length's top or bottom byte by
// offset.
void U32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<BYTE>(v >> s));
}
// High byte first like U32. A negative value would go out in two's complement, which is why
// setting the top bit of a stored size is enough to make it negative.
void S16(Bytes& b, int v) {
  b.push_back(static_cast<BYTE>((v >> 8) & 0xFF));
  b.push_back(static_cast<BYTE>(v & 0xFF));
}
void Raw(Bytes& b, std::initializer_list<int> v) {
  for (int x : v) b.push_back(static_cast<BYTE>(x));
}

// Two size entries: class 0x01 a 2 x 2 icon (bottom row: opaque black,
// transparent; top row: transparent, opaque red) with one edge pixel, and
// class 0x04 a 1 x 1 icon without edges.
Bytes HandBuiltBci(std::vector<size_t>* boundaries = nullptr) {
  Bytes b;
  Raw(b, {0x01});
  // The length counts the body only, not the class byte or itself: 2 size bytes, 16 of pixels, 4
  // of edge list length and 6 of edge make 28. The first entry therefore takes 33 bytes, and the
  // second, with a body of 10, ends at 48.
  U32(b, 2 + 16 + 4 + 6);
  Raw(b, {2, 2});
  Raw(b, {0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF});  // bottom row
  Raw(b, {0x00, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00});  // top row
  U32(b, 6);
  Raw(b, {0, 0, 0x80, 0x10, 0x20, 0x30});  // row 0 (top), column 0
  // Records the offset just past each entry, 33 and then 48, the places where a cut still leaves
  // whole entries.
  if (boundaries) boundaries->push_back(b.size());
  Raw(b, {0x04});
  U32(b, 2 + 4 + 4);
  Raw(b, {1, 1, 0xFF, 0x01, 0x02, 0x03});
  U32(b, 0);
  if (boundaries) boundaries->push_back(b.size());
  return b;
}

TEST(BciFormat, AHandBuiltStripReadsBackFieldByField) {
  Bytes b = HandBuiltBci();
  std::vector<BciIcon> icons;
  ASSERT_TRUE(ParseBci(b.data(), b.size(), icons));
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_EQ(icons[0].sizeClass, 0x01);
  EXPECT_EQ(icons[0].width, 2);
  EXPECT_EQ(icons[0].height, 2);
  // Pixels keep the order of the strip, bottom row first, while an edge counts its row from the
  // top. The BCF parser differs here: it hands its rows back top first.
  EXPECT_EQ(icons[0].pixels, (std::vector<uint32_t>{0xFF000000, 0x00FF00FF, 0x00FF00FF, 0xFFFF0000}));
  ASSERT_EQ(icons[0].edges.size(), 1u);
  EXPECT_EQ(icons[0].edges[0].alpha, 0x80);
  EXPECT_EQ(icons[0].edges[0].blue, 0x30);
  EXPECT_EQ(icons[1].sizeClass, 0x04);
  EXPECT_EQ(icons[1].pixels, (std::vector<uint32_t>{0xFF010203}));
  EXPECT_TRUE(icons[1].edges.empty());
}

TEST(BciFormat, EveryTruncationButAtAnEntryBoundaryIsRefused) {
  // Offset 0 counts as a boundary too, so empty input has to be accepted. With the two ends from
  // the builder, only the lengths 0, 33 and 48 may parse.
  std::vector<size_t> ends{0};
  Bytes b = HandBuiltBci(&ends);
  for (size_t n = 0; n <= b.size(); ++n) {
    std::vector<BciIcon> icons;
    bool boundary = std::find(ends.begin(), ends.end(), n) != ends.end();
    EXPECT_EQ(ParseBci(b.data(), n, icons), boundary) << n << " bytes";
    if (!boundary) {
      // A refusal must leave nothing behind, even when an entry was complete before the cut: at 40
      // bytes the first icon is whole, yet the list has to be empty.
      EXPECT_TRUE(icons.empty());
    }
  }
}

// Each case changes one byte of a good strip. The offsets follow the first entry: class at 0,
// length at 1 to 4, body from 5, edge list length at 23 to 26, and the edge's row and column at 27
// and 28. Row 2 is the first one outside an icon two pixels high.
TEST(BciFormat, DamagedEntriesAreRefused) {
  struct Case {
    const char* what;
    size_t at;
    BYTE value;
  } cases[] = {
      {"class of two bits", 0, 0x03},
      {"class 0", 0, 0x00},
      {"entry length past the end", 1, 0x7F},
      {"width larger than the body", 5, 9},
      {"edge list not a multiple of 6", 5 + 2 + 16 + 3, 5},
      {"edge row outside the icon", 5 + 2 + 16 + 4, 2},
      {"edge column outside the icon", 5 + 2 + 16 + 5, 7},
  };
  for (auto& c : cases) {
    Bytes b = HandBuiltBci();
    b[c.at] = c.value;
    std::vector<BciIcon> icons;
    EXPECT_FALSE(ParseBci(b.data(), b.size(), icons)) << c.what;
    EXPECT_TRUE(icons.empty());
  }
  Bytes extra = HandBuiltBci();
  extra[4] += 1;  // the first body claims one byte more than its parts
  // The spare byte goes in at offset 33, the end of the first body, to match the length raised
  // from 28 to 29. The second entry then still starts where the length says, so the leftover byte
  // is the only thing wrong.
  extra.insert(extra.begin() + 5 + 28, 0);
  std::vector<BciIcon> icons;
  EXPECT_FALSE(ParseBci(extra.data(), extra.size(), icons)) << "a body longer than its parts";
}

TEST(BciFormat, TheShippedStripsHoldAllEightClasses) {
  for (DWORD id : {5121u, 5122u}) {
    HRSRC r = FindResourceW(nullptr, MAKEINTRESOURCEW(id), u"BCI");
    ASSERT_TRUE(r) << id;
    const BYTE* p = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, r)));
    std::vector<BciIcon> icons;
    ASSERT_TRUE(ParseBci(p, SizeofResource(nullptr, r), icons)) << id;
    ASSERT_EQ(icons.size(), 8u);
    const int sizes[8] = {12, 16, 24, 32, 48, 64, 80, 96};
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(icons[i].sizeClass, 1 << i);
      EXPECT_EQ(icons[i].width, sizes[i]);
      EXPECT_GE(icons[i].edges.size(), 1u);
      // An icon pixel is either the transparent key colour or fully opaque; partial alpha belongs
      // in the edge list alone.
      for (uint32_t px : icons[i].pixels) EXPECT_TRUE(px == 0x00FF00FF || (px >> 24) == 0xFF) << std::hex << px;
    }
  }
}

// ---- BCF --------------------------------------------------------------------------

// A 32-bit BMP of w x h pixels (bottom row first), bfOffBits 66.
Bytes Bmp(int w, int h, const std::vector<uint32_t>& topFirst) {
  // Unlike the records around it, the bitmap is little-endian, as BMP files are. The two headers
  // take 14 + 40 = 54 bytes, and 12 more zeros bring the pixels to offset 66. At 32 bits a row
  // needs no padding, so a 3 x 2 image is 66 + 24 = 90 bytes.
  Bytes b{'B', 'M'};
  auto le32 = [&](uint32_t v) {
    for (int s = 0; s < 32; s += 8) b.push_back(static_cast<BYTE>(v >> s));
  };
  le32(66 + w * h * 4);
  le32(0);
  le32(66);
  le32(40);
  le32(w);
  le32(h);
  Raw(b, {1, 0, 32, 0});
  for (int i = 0; i < 6; ++i) le32(0);
  for (int i = 0; i < 12; ++i) b.push_back(0);
  // A positive height in the header means the rows are stored bottom up, so the image given top
  // first is written from its last row.
  for (int y = h - 1; y >= 0; --y)
    for (int x = 0; x < w; ++x) le32(topFirst[static_cast<size_t>(y) * w + x]);
  return b;
}

// Style 3 with two variants. Variant 0: insets 0 (2,1,2,1 flags 15) and 3
// (0,1,1,1 flags 14); fills 0 (x 0, 2 x 2, one edge) and 5 (x 2, 1 x 1); base
// 3 x 2; the bitmap's top row red, black, green and bottom row blue, white,
// magenta. Variant 1: nothing but a 1 x 1 bitmap.
Bytes HandBuiltBcf(size_t* variantOneAt = nullptr) {
  Bytes v0;
  U32(v0, 20);
  Raw(v0, {0});
  S16(v0, 2), S16(v0, 1), S16(v0, 2), S16(v0, 1);
  Raw(v0, {15});
  Raw(v0, {3});
  S16(v0, 0), S16(v0, 1), S16(v0, 1), S16(v0, 1);
  Raw(v0, {14});
  // Each fill is 7 bytes of index, x, width and height, then a 4-byte edge length and its edges.
  // The first has one edge of 6 bytes and the second none: 17 + 11 = 28.
  U32(v0, (7 + 4 + 6) + (7 + 4));
  Raw(v0, {0});
  S16(v0, 0), S16(v0, 2), S16(v0, 2);
  U32(v0, 6);
  Raw(v0, {1, 0, 0x40, 1, 2, 3});
  Raw(v0, {5});
  S16(v0, 2), S16(v0, 1), S16(v0, 1);
  U32(v0, 0);
  S16(v0, 3), S16(v0, 2);
  Bytes bmp = Bmp(3, 2, {0xFFFF0000, 0xFF000000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0x00FF00FF});
  U32(v0, static_cast<uint32_t>(bmp.size()));
  v0.insert(v0.end(), bmp.begin(), bmp.end());
  Bytes v1;
  U32(v1, 0);
  U32(v1, 0);
  S16(v1, 1), S16(v1, 1);
  Bytes bmp1 = Bmp(1, 1, {0xFF123456});
  U32(v1, static_cast<uint32_t>(bmp1.size()));
  v1.insert(v1.end(), bmp1.begin(), bmp1.end());
  Bytes body;
  U32(body, static_cast<uint32_t>(v0.size()));
  body.insert(body.end(), v0.begin(), v0.end());
  // Variant 0 fills 154 bytes behind its 4-byte length, so variant one's length field lies at 5 +
  // 158 = 163 in the finished record. The 5 stands for the style id and record length, which are
  // put in front only afterwards.
  if (variantOneAt) *variantOneAt = 5 + body.size();
  U32(body, static_cast<uint32_t>(v1.size()));
  body.insert(body.end(), v1.begin(), v1.end());
  Bytes b{3};
  U32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

TEST(BcfFormat, AHandBuiltRecordReadsBackFieldByField) {
  Bytes b = HandBuiltBcf();
  std::vector<BcfStyle> styles;
  ASSERT_TRUE(ParseBcf(b.data(), b.size(), styles));
  ASSERT_EQ(styles.size(), 1u);
  EXPECT_EQ(styles[0].id, 3);
  ASSERT_EQ(styles[0].variants.size(), 2u);
  const BcfVariant& v = styles[0].variants[0];
  ASSERT_EQ(v.insets.size(), 2u);
  EXPECT_EQ(v.insets[0].left, 2);
  EXPECT_EQ(v.insets[0].top, 1);
  EXPECT_EQ(v.insets[0].flags, 15);
  EXPECT_EQ(v.insets[1].index, 3);
  EXPECT_EQ(v.insets[1].flags, 14);
  ASSERT_EQ(v.fills.size(), 2u);
  EXPECT_EQ(v.fills[0].width, 2);
  ASSERT_EQ(v.fills[0].edges.size(), 1u);
  EXPECT_EQ(v.fills[0].edges[0].row, 1);
  EXPECT_EQ(v.fills[0].edges[0].alpha, 0x40);
  EXPECT_EQ(v.fills[1].index, 5);
  EXPECT_EQ(v.fills[1].x, 2);
  EXPECT_EQ(v.baseWidth, 3);
  EXPECT_EQ(v.baseHeight, 2);
  EXPECT_EQ(v.pixels, (std::vector<uint32_t>{0xFFFF0000, 0xFF000000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0x00FF00FF}))
      << "rows come back top first";
  EXPECT_EQ(styles[0].variants[1].pixels, (std::vector<uint32_t>{0xFF123456}));
}

TEST(BcfFormat, EveryTruncationIsRefused) {
  Bytes b = HandBuiltBcf();
  // The record is a single style, so no shorter prefix is complete and there are no boundaries to
  // except. The loop starts at 1 and leaves empty input untested.
  for (size_t n = 1; n < b.size(); ++n) {
    std::vector<BcfStyle> styles;
    EXPECT_FALSE(ParseBcf(b.data(), n, styles)) << n << " bytes";
    EXPECT_TRUE(styles.empty());
  }
}

TEST(BcfFormat, DamagedRecordsAreRefused) {
  size_t v1 = 0;
  Bytes good = HandBuiltBcf(&v1);
  // Offsets into variant 0: its insets start at 13, its fills at 37 and its bitmap at 73. They
  // depend on the exact layout of HandBuiltBcf, so a change there must be carried over here, or
  // the cases damage other fields than they name.
  const size_t insets = 5 + 4 + 4, fills = insets + 20 + 4, bmp = fills + 28 + 4 + 4;
  struct Case {
    const char* what;
    size_t at;
    BYTE value;
  } cases[] = {
      {"record length past the end", 1, 0x40},
      {"variant length past the record", 5, 0x40},
      {"inset block not a multiple of 10", insets - 1, 21},
      {"negative tile width", fills + 3, 0xFF},
      {"edge outside its tile", fills + 11, 5},
      {"BMP magic", bmp, 'X'},
      {"BMP bfSize past the image", bmp + 3, 0x7F},
      {"BMP of 24 bits", bmp + 28, 24},
      {"BMP compressed", bmp + 30, 1},
      {"variant one's base width negative", v1 + 12, 0x80},
  };
  for (auto& c : cases) {
    Bytes b = good;
    // Guards the write below against an offset that no longer fits the record.
    ASSERT_LT(c.at, b.size()) << c.what;
    b[c.at] = c.value;
    std::vector<BcfStyle> styles;
    EXPECT_FALSE(ParseBcf(b.data(), b.size(), styles)) << c.what;
  }
}

// A skin's base is made in memory at its size: one no screen could show is
// refused before any of it is made (two 16-bit sizes could ask half a
// gigabyte), the load leaving the skin empty, as a damaged record does.
TEST(BcfFormat, ABaseLargerThanAnyScreenIsRefusedBeforeItsMemoryIsTaken) {
  // Offset 65, where the base width and then the height stand as two bytes each. Only these four
  // are patched; the bitmap stays 3 x 2, so the outcome hangs on the declared size.
  const size_t base = 5 + 4 + 4 + 20 + 4 + 28;  // variant 0's base width
  struct Case {
    int width, height;
    double scale;
    bool loads;
  } cases[] = {
      {2048, 2048, 1.0, true},  {2048, 2049, 1.0, false}, {30000, 4000, 1.0, false},
      {1024, 1024, 2.0, true},  {1024, 1025, 2.0, false}, {32767, 32767, 1.0, false},
  };
  for (const Case& c : cases) {
    Bytes b = HandBuiltBcf();
    b[base] = static_cast<BYTE>(c.width >> 8), b[base + 1] = static_cast<BYTE>(c.width);
    b[base + 2] = static_cast<BYTE>(c.height >> 8), b[base + 3] = static_cast<BYTE>(c.height);
    // Set before the skin is loaded, because the limit applies to the scaled size: 1024 x 1024 at
    // 2.0 comes to 2048 x 2048 and loads, while one row more is refused. The scale returns to 1.0
    // at the end of each pass.
    pixeltest::Dpi dpi(c.scale);
    CuiSkin skin;
    // A good load comes first, so that IsEmpty below shows a refused load clearing what the skin
    // already held rather than a skin that was never filled.
    ASSERT_TRUE(skin.LoadFrom(HandBuiltBcf().data(), HandBuiltBcf().size(), false, 3, 0));
    EXPECT_EQ(skin.LoadFrom(b.data(), b.size(), false, 3, 0), c.loads) << c.width << " x " << c.height;
    EXPECT_EQ(skin.IsEmpty(), !c.loads) << "what the last load left";
    // Both sizes that load are 2048 wide once scaled, 2048 at 1.0 and 1024 at 2.0, so one number
    // serves for both.
    if (c.loads) EXPECT_EQ(skin.BaseWidth(), 2048);
    CuiScrollRenderer bar;
    EXPECT_EQ(bar.LoadFrom(b.data(), b.size(), 3, 0), c.loads) << "the scroll bar's skin: " << c.width;
  }
}

TEST(BcfFormat, TheShippedSkinsHoldTheirStylesAndVariants) {
  struct {
    DWORD id;
    size_t styles, variants;
  } shipped[] = {{5111, 7, 6}, {5112, 3, 2}};
  for (auto& s : shipped) {
    HRSRC r = FindResourceW(nullptr, MAKEINTRESOURCEW(s.id), u"BCF");
    ASSERT_TRUE(r);
    const BYTE* p = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, r)));
    std::vector<BcfStyle> styles;
    ASSERT_TRUE(ParseBcf(p, SizeofResource(nullptr, r), styles)) << s.id;
    ASSERT_EQ(styles.size(), s.styles);
    for (size_t i = 0; i < styles.size(); ++i) {
      // Style ids count from 1 in the order of the records, without gaps.
      EXPECT_EQ(styles[i].id, i + 1);
      EXPECT_EQ(styles[i].variants.size(), s.variants);
    }
  }
}

}  // namespace
