/*
 * Exercises bitmap handles from creation through pixel access to export as a device-independent
 * bitmap, comparing exact bytes and colours. MakeInfo builds the header and colour table a caller
 * would pass; Dib sizes a buffer from that header, runs the copy and returns the bytes. Two row
 * conventions meet here: initial bits given to CreateBitmap are top row first and padded to 2
 * bytes, while DIB rows are padded to 4 bytes and run bottom up unless the height is negative.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/gdi/Gdi.h"

namespace {

// Header plus colour table, laid out as a DIB expects them.
std::vector<BYTE> MakeInfo(LONG w, LONG h, WORD bits, std::vector<RGBQUAD> table = {}) {
  // One allocation holds both parts because BITMAPINFO expects the table directly behind the
  // 40-byte header; two colours give 48 bytes.
  std::vector<BYTE> info(40 + 4 * table.size(), 0);
  auto* hdr = reinterpret_cast<BITMAPINFOHEADER*>(info.data());
  hdr->biSize = 40;
  hdr->biWidth = w;
  hdr->biHeight = h;
  hdr->biPlanes = 1;
  hdr->biBitCount = bits;
  hdr->biCompression = BI_RGB;
  hdr->biClrUsed = static_cast<DWORD>(table.size());
  if (!table.empty()) std::memcpy(info.data() + 40, table.data(), 4 * table.size());
  return info;
}

// The header decides the size, depth and row order of the result, so one bitmap can be exported in
// several formats. The checks are EXPECT because gtest's ASSERT macros need a function returning
// void.
std::vector<BYTE> Dib(HBITMAP bmp, const std::vector<BYTE>& info) {
  const auto* hdr = reinterpret_cast<const BITMAPINFOHEADER*>(info.data());
  long long size = vx::DibImageSize(*hdr);
  EXPECT_GT(size, 0);
  // The 0xEE fill makes a byte the copy never wrote stand out, so the zero padding in the expected
  // arrays proves that padding is really written.
  std::vector<BYTE> bits(static_cast<size_t>(size), 0xEE);
  EXPECT_TRUE(vx::CopyBitmapToDib(bmp, reinterpret_cast<const BITMAPINFO*>(info.data()), bits.data()));
  return bits;
}

}  // namespace

TEST(GdiBitmap, GetObjectDescribesTheBitmap) {
  HBITMAP bmp = CreateBitmap(3, 2, 1, 24, nullptr);
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(GetObjectType(bmp), static_cast<DWORD>(OBJ_BITMAP));
  // A null buffer asks for the size needed instead of the data.
  EXPECT_EQ(GetObject(bmp, 0, nullptr), static_cast<int>(sizeof(BITMAP)));
  BITMAP bm{};
  ASSERT_EQ(GetObject(bmp, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 3);
  EXPECT_EQ(bm.bmHeight, 2);
  EXPECT_EQ(bm.bmPlanes, 1);
  EXPECT_EQ(bm.bmBitsPixel, 24);
  EXPECT_EQ(bm.bmWidthBytes, 10);  // 9 bytes, word-aligned
  EXPECT_EQ(bm.bmBits, nullptr);
  EXPECT_TRUE(DeleteObject(bmp));
}

TEST(GdiBitmap, RefusesBadSizesAndStaleHandles) {
  // Taken before the refused calls, so the later before + 1 also shows that none of the four left
  // an object behind.
  size_t before = vx::OpenGdiObjectCount();
  EXPECT_EQ(CreateBitmap(0, 5, 1, 24, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(5, -1, 1, 24, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(5, 5, 1, 33, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(5, 5, 0, 8, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  HBITMAP bmp = CreateBitmap(1, 1, 1, 1, nullptr);
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(vx::OpenGdiObjectCount(), before + 1);
  EXPECT_TRUE(DeleteObject(bmp));
  // From here the handle is stale, and each call reports that in its own way: FALSE, 0 or
  // CLR_INVALID.
  EXPECT_FALSE(DeleteObject(bmp));
  BITMAP bm{};
  EXPECT_EQ(GetObject(bmp, sizeof bm, &bm), 0);
  EXPECT_EQ(vx::GetBitmapPixel(bmp, 0, 0), CLR_INVALID);
  std::vector<BYTE> info = MakeInfo(1, 1, 24);
  // One 24-bit pixel is 3 bytes, padded to a 4-byte row.
  BYTE bits[4];
  EXPECT_FALSE(vx::CopyBitmapToDib(bmp, reinterpret_cast<const BITMAPINFO*>(info.data()), bits));
  EXPECT_EQ(vx::OpenGdiObjectCount(), before);
}

TEST(GdiBitmap, InitialBitsByDepth) {
  // 24 bits: rows of 2 pixels (6 bytes, already word-aligned), top row first, B G R.
  const BYTE rgb[] = {0x01, 0x02, 0x03, 0x10, 0x20, 0x30,  //
                      0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF};
  HBITMAP bmp = CreateBitmap(2, 2, 1, 24, rgb);
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(vx::GetBitmapPixel(bmp, 0, 0), RGB(3, 2, 1));
  EXPECT_EQ(vx::GetBitmapPixel(bmp, 1, 0), RGB(0x30, 0x20, 0x10));
  EXPECT_EQ(vx::GetBitmapPixel(bmp, 0, 1), RGB(0, 0, 0xFF));
  EXPECT_EQ(vx::GetBitmapPixel(bmp, 1, 1), RGB(0xFF, 0, 0));
  // The width is 2, so x = 2 is the first column outside.
  EXPECT_EQ(vx::GetBitmapPixel(bmp, 2, 0), CLR_INVALID);
  DeleteObject(bmp);

  // 1 bit: 1 is white, rows padded to 2 bytes.
  const BYTE mono[] = {0xA0, 0x00, 0x40, 0x00};
  // The leftmost pixel is the high bit: 0xA0 is 1010 0000, giving white, black, white, and 0x40 is
  // 0100 0000, giving white in the middle of the second row.
  bmp = CreateBitmap(3, 2, 1, 1, mono);
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(vx::GetBitmapPixel(bmp, 0, 0), RGB(255, 255, 255));
  EXPECT_EQ(vx::GetBitmapPixel(bmp, 1, 0), RGB(0, 0, 0));
  EXPECT_EQ(vx::GetBitmapPixel(bmp, 2, 0), RGB(255, 255, 255));
  EXPECT_EQ(vx::GetBitmapPixel(bmp, 1, 1), RGB(255, 255, 255));
  // A 1-bit bitmap keeps the nearer of black and white.
  EXPECT_TRUE(vx::SetBitmapPixel(bmp, 0, 1, RGB(200, 190, 180)));
  EXPECT_EQ(vx::GetBitmapPixel(bmp, 0, 1), RGB(255, 255, 255));
  EXPECT_TRUE(vx::SetBitmapPixel(bmp, 0, 1, RGB(60, 70, 80)));
  EXPECT_EQ(vx::GetBitmapPixel(bmp, 0, 1), RGB(0, 0, 0));
  EXPECT_FALSE(vx::SetBitmapPixel(bmp, 3, 0, 0));
  DeleteObject(bmp);

  // 16 bits: 5-5-5 little-endian, expanded back to 8 bits per channel.
  const BYTE w555[] = {0x1F, 0x7C};  // red 31, green 0, blue 31
  // The two bytes read as 0x7C1F, which is 0 11111 00000 11111.
  bmp = CreateBitmap(1, 1, 1, 16, w555);
  EXPECT_EQ(vx::GetBitmapPixel(bmp, 0, 0), RGB(255, 0, 255));
  // Each channel keeps its top 5 bits and gets its low 3 back from the top of those: 0x34 becomes
  // 6, then 6 * 8 + 1 = 0x31.
  EXPECT_TRUE(vx::SetBitmapPixel(bmp, 0, 0, RGB(0x12, 0x34, 0x56)));
  EXPECT_EQ(vx::GetBitmapPixel(bmp, 0, 0), RGB(0x10, 0x31, 0x52));
  DeleteObject(bmp);
}

TEST(GdiBitmap, DibAt24BitsIsBottomUpWithPaddedRows) {
  HBITMAP bmp = CreateBitmap(3, 2, 1, 32, nullptr);
  // Each pixel gets its own colour, so a swapped row, column or channel would change the expected
  // bytes.
  for (int x = 0; x < 3; ++x) {
    vx::SetBitmapPixel(bmp, x, 0, RGB(x + 1, 0x10, 0x20));  // top row
    vx::SetBitmapPixel(bmp, x, 1, RGB(0xA0, x + 1, 0xB0));  // bottom row
  }
  // A row is 3 * 3 = 9 bytes, padded to 12.
  std::vector<BYTE> bits = Dib(bmp, MakeInfo(3, 2, 24));
  const std::vector<BYTE> expected = {
      0xB0, 0x01, 0xA0, 0xB0, 0x02, 0xA0, 0xB0, 0x03, 0xA0, 0, 0, 0,  // bottom row first
      0x20, 0x10, 0x01, 0x20, 0x10, 0x02, 0x20, 0x10, 0x03, 0, 0, 0,
  };
  EXPECT_EQ(bits, expected);

  // A negative height gives the rows top first; 32 bits adds a zero byte.
  bits = Dib(bmp, MakeInfo(3, -2, 32));
  ASSERT_EQ(bits.size(), 24u);
  EXPECT_EQ(std::vector<BYTE>(bits.begin(), bits.begin() + 4), (std::vector<BYTE>{0x20, 0x10, 0x01, 0x00}));
  EXPECT_EQ(std::vector<BYTE>(bits.begin() + 12, bits.begin() + 16), (std::vector<BYTE>{0xB0, 0x01, 0xA0, 0x00}));
  // A 32-bit DIB larger than the bitmap, bottom row first: what lies
  // outside the bitmap is zero.
  bits = Dib(bmp, MakeInfo(4, 3, 32));
  const std::vector<BYTE> larger = {
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                     // past the bitmap
      0xB0, 0x01, 0xA0, 0, 0xB0, 0x02, 0xA0, 0, 0xB0, 0x03, 0xA0, 0, 0, 0, 0, 0,         // bottom row
      0x20, 0x10, 0x01, 0, 0x20, 0x10, 0x02, 0, 0x20, 0x10, 0x03, 0, 0, 0, 0, 0,         // top row
  };
  EXPECT_EQ(bits, larger);
  DeleteObject(bmp);
}

TEST(GdiBitmap, IndexedDibsTakeTheNearestTableColour) {
  HBITMAP bmp = CreateBitmap(10, 1, 1, 24, nullptr);
  // Neither colour is in the black and white table exactly, so the export has to pick the nearest
  // entry.
  for (int x = 0; x < 10; ++x) vx::SetBitmapPixel(bmp, x, 0, x % 3 == 0 ? RGB(250, 250, 250) : RGB(5, 5, 5));
  // 1 bit, black and white: pixels 0, 3, 6, 9 white -> 1001 0010 01.. .... padded to 4 bytes.
  std::vector<BYTE> bits = Dib(bmp, MakeInfo(10, 1, 1, {{0, 0, 0, 0}, {255, 255, 255, 0}}));
  EXPECT_EQ(bits, (std::vector<BYTE>{0x92, 0x40, 0x00, 0x00}));

  // A table of equal (zero) entries: the first one wins.
  bits = Dib(bmp, MakeInfo(10, 1, 8, std::vector<RGBQUAD>(256, RGBQUAD{0, 0, 0, 0})));
  EXPECT_EQ(bits, std::vector<BYTE>(12, 0));

  // 4 bits, two nibbles a byte, high nibble first.
  std::vector<RGBQUAD> table(16, RGBQUAD{0, 0, 0, 0});
  // The light pixels match entry 5 exactly; the dark ones are nearest to the zero entries and take
  // the first, index 0. The indexes 5 0 0 5 0 0 5 0 0 5 pack into five bytes, padded to 8.
  table[5] = RGBQUAD{250, 250, 250, 0};
  bits = Dib(bmp, MakeInfo(10, 1, 4, table));
  EXPECT_EQ(bits, (std::vector<BYTE>{0x50, 0x05, 0x00, 0x50, 0x05, 0, 0, 0}));
  DeleteObject(bmp);
}

TEST(GdiBitmap, SixteenBitDibIs555) {
  HBITMAP bmp = CreateBitmap(1, 1, 1, 24, nullptr);
  vx::SetBitmapPixel(bmp, 0, 0, RGB(0xFF, 0x80, 0x08));
  std::vector<BYTE> bits = Dib(bmp, MakeInfo(1, 1, 16));
  // r 31, g 16, b 1 -> 0 11111 10000 00001 = 0x7E01, little-endian, row padded to 4.
  EXPECT_EQ(bits, (std::vector<BYTE>{0x01, 0x7E, 0x00, 0x00}));
  DeleteObject(bmp);
}

TEST(GdiBitmap, UnusableDibHeadersAreRefused) {
  HBITMAP bmp = CreateBitmap(2, 2, 1, 24, nullptr);
  BYTE bits[64];
  // DibImageSize reports an unusable header as a negative size, and the copy must refuse the same
  // headers.
  for (WORD depth : {0, 2, 12, 48}) {
    std::vector<BYTE> info = MakeInfo(2, 2, depth);
    EXPECT_LT(vx::DibImageSize(*reinterpret_cast<const BITMAPINFOHEADER*>(info.data())), 0) << depth;
    EXPECT_FALSE(vx::CopyBitmapToDib(bmp, reinterpret_cast<const BITMAPINFO*>(info.data()), bits)) << depth;
  }
  std::vector<BYTE> info = MakeInfo(0, 2, 24);
  EXPECT_FALSE(vx::CopyBitmapToDib(bmp, reinterpret_cast<const BITMAPINFO*>(info.data()), bits));
  info = MakeInfo(2, 2, 24);
  // Apart from the compression this header is a plain 2 x 2 at 24 bits, so the refusal comes from
  // that field.
  reinterpret_cast<BITMAPINFOHEADER*>(info.data())->biCompression = BI_BITFIELDS;
  EXPECT_FALSE(vx::CopyBitmapToDib(bmp, reinterpret_cast<const BITMAPINFO*>(info.data()), bits));
  DeleteObject(bmp);
}
