/*
 * Exercises the GDI wrappers by drawing into memory bitmaps and reading single pixels back, and by
 * counting open GDI objects to find leaks. Most image tests use a generated picture whose colours
 * encode each pixel's position, so one pixel tells which part was copied and where. The screen DPI
 * and g_apiDPI are shared by the whole process; the tests that change the screen DPI use a fixture
 * that restores 96 and a factor of 1.0. The closing tests send bitmaps through CbyteBuf and feed
 * it damaged ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "common/gdi/CapiBitmap.h"
#include "common/gdi/CapiDPI.h"
#include "common/gdi/CapiFontCache.h"
#include "common/gdi/CapiGdi.h"
#include "common/gdi/CapiImage.h"
#include "platform/com/Variant.h"
#include "platform/kernel/Locale.h"
#include "tests/support/TestSupport.h"

namespace {

// Pixels of one colour in a rectangle of the DC.
int Count(HDC dc, COLORREF c, RECT r) {
  int n = 0;
  // The right and bottom edges are left out, as in GDI rectangles, so a 10 x 10 rectangle counts
  // 100 pixels at most.
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) n += GetPixel(dc, x, y) == c;
  return n;
}

// A top-down 32-bit BMP file of the given 0x00RRGGBB pixels.
std::vector<BYTE> Bmp(int w, int h, const std::vector<uint32_t>& px) {
  // 54 is the 14-byte file header plus the 40-byte info header. Rows of 32-bit pixels need no
  // padding, so pixel i starts at 54 + 4 * i.
  std::vector<BYTE> b(54 + px.size() * 4, 0);
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
  };
  b[0] = 'B';
  b[1] = 'M';
  put(2, static_cast<uint32_t>(b.size()), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, static_cast<uint32_t>(w), 4);
  // A negative height marks a picture stored from the top row down, which lets px be listed in
  // reading order. The cast keeps the bit pattern: -2 is stored as FE FF FF FF.
  put(22, static_cast<uint32_t>(-h), 4);
  put(26, 1, 2);
  put(28, 32, 2);
  for (size_t i = 0; i < px.size(); ++i) put(54 + 4 * i, px[i], 4);
  return b;
}

// A picture whose every pixel tells its position: red = x, green = y.
std::vector<BYTE> PositionBmp(int w, int h) {
  // Blue is fixed at 0x80 so that even pixel (0, 0) differs from the black of a new memory bitmap.
  // Each coordinate has one byte, so pictures have to stay within 256 pixels a side.
  std::vector<uint32_t> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px.push_back((uint32_t(x) << 16) | (uint32_t(y) << 8) | 0x80);
  return Bmp(w, h, px);
}

class ScreenDpi : public ::testing::Test {
 protected:
  void TearDown() override {
    // The screen value has to be set first, because Init works from it. TearDown also runs after a
    // failed ASSERT, so later tests start from the normal scale.
    vx::SetScreenDpi(96, 96);
    g_apiDPI.Init(1.0);
  }
};

}  // namespace

TEST_F(ScreenDpi, InitScalesByScreenAndFactor) {
  struct {
    // A factor of 0 or below counts as 1. A horizontal DPI of 0 falls back to the vertical one,
    // 120 / 96 = 1.25, and with both at 0 the result is 96. A factor of 1.5 gives 96 * 1.5 = 144,
    // which is not yet high resolution.
    int dpiX, dpiY;
    double factor;
    double dpi, scale;
    bool highRes;
  } cases[] = {
      {192, 192, 1.0, 192, 2.0, true}, {96, 96, 0, 96, 1.0, false},   {96, 96, -1, 96, 1.0, false},
      {0, 120, 1.0, 120, 1.25, false}, {0, 0, 1.0, 96, 1.0, false},   {96, 96, 1.5, 144, 1.5, false},
  };
  for (auto& c : cases) {
    vx::SetScreenDpi(c.dpiX, c.dpiY);
    CapiDPI d;
    d.Init(c.factor);
    EXPECT_DOUBLE_EQ(d.GetDPI(), c.dpi) << c.dpiX << " " << c.factor;
    EXPECT_DOUBLE_EQ(d.GetScale(), c.scale);
    EXPECT_EQ(d.IsHighRes(), c.highRes);
  }
}

TEST_F(ScreenDpi, ScalingRoundsAsDocumented) {
  vx::SetScreenDpi(192, 192);
  CapiDPI d;
  d.Init(1.0);
  EXPECT_EQ(d.ScaleRound(-3), -6);
  // Scale and Unscale drop the fraction: 3.4 gives 3 here, and 7 / 2 = 3.5 gives 3 below.
  EXPECT_EQ(d.Scale(1.7), 3);
  EXPECT_EQ(d.ScaleRound(-1.3), -3);  // -2.6 - 0.5, truncated
  EXPECT_EQ(d.PointsToPixels(10), 26);  // 10 * 192 / 72 = 26.67
  EXPECT_EQ(d.Unscale(7), 3);
  // 2.5 is rounded to 3 in high resolution, whereas the same method only truncates at normal
  // resolution, as the last check shows.
  EXPECT_EQ(d.DoubleIfHighRes(1.25), 3);
  RECT r{1, 2, 3, 4};
  d.ScaleRect(r);
  EXPECT_EQ(r.left, 2);
  EXPECT_EQ(r.bottom, 8);
  // The amounts are scaled as well, to 2 and 4. The rectangle 2, 4, 6, 8 therefore becomes 0, 0,
  // 8, 12.
  d.InflateRect(r, 1, 2);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 8);
  EXPECT_EQ(r.bottom, 12);
  d.UnscaleRect(r);
  EXPECT_EQ(r.right, 4);

  vx::SetScreenDpi(96, 96);
  d.Init(1.0);
  EXPECT_EQ(d.ScaleRound(1.25), 1);
  EXPECT_EQ(d.DoubleIfHighRes(1.75), 1);  // not high resolution: unchanged (truncated to int)
}

TEST(CapiMemDC, CreateAttachAndReleaseRestoreTheDc) {
  // Taken before the inner scope and compared after it, so anything the wrapper or the test fails
  // to free shows up as a difference.
  size_t before = vx::OpenGdiObjectCount();
  {
    CapiMemDC mem;
    ASSERT_TRUE(mem.Create(nullptr, 20, 10));
    EXPECT_EQ(GetDeviceCaps(mem.GetHandle(), BITSPIXEL), 32);
    BITMAP bm{};
    GetObject(mem.GetBitmap(), sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 20);

    HFONT a = CreateFontW(-10, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"Vexlo Test Fixed");
    HFONT b = CreateFontW(-12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"Vexlo Test Fixed");
    EXPECT_TRUE(mem.SelectFont(a));
    // The second font replaces the first while the DC is in use. Both remain the test's to delete,
    // which has to wait until Release has taken them out of the DC.
    EXPECT_TRUE(mem.SelectFont(b));
    EXPECT_EQ(GetCurrentObject(mem.GetHandle(), OBJ_FONT), b);
    HDC dc = mem.GetHandle();
    HBITMAP bmp = mem.GetBitmap();
    mem.Release();
    EXPECT_EQ(GetObjectType(dc), 0u);   // DC deleted
    EXPECT_EQ(GetObjectType(bmp), 0u);  // owned bitmap deleted
    EXPECT_EQ(mem.GetHandle(), nullptr);
    DeleteObject(a);
    DeleteObject(b);

    HBITMAP mine = CreateCompatibleBitmap(nullptr, 3, 3);
    ASSERT_TRUE(mem.AttachBitmap(mine, false));
    EXPECT_EQ(GetCurrentObject(mem.GetHandle(), OBJ_BITMAP), mine);
    mem.Release();
    EXPECT_EQ(GetObjectType(mine), static_cast<DWORD>(OBJ_BITMAP));  // not owned: kept
    // Released, the bitmap may go into another DC.
    HDC other = CreateCompatibleDC(nullptr);
    // A bitmap can be selected into only one DC at a time, so this fails if Release left it
    // selected.
    EXPECT_NE(SelectObject(other, mine), nullptr);
    DeleteDC(other);
    // With true the wrapper takes the bitmap over, and its destructor has to delete it for the
    // final count to match.
    ASSERT_TRUE(mem.AttachBitmap(mine, true));
  }
  EXPECT_EQ(vx::OpenGdiObjectCount(), before);
}

TEST(CapiMemDC, TextColoursAreCachedAndDrawn) {
  CapiMemDC mem;
  ASSERT_TRUE(mem.Create(nullptr, 30, 10));
  HDC dc = mem.GetHandle();
  mem.SetTextColors(TRANSPARENT, RGB(255, 0, 0), RGB(0, 0, 255));
  EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
  EXPECT_EQ(GetTextColor(dc), RGB(255, 0, 0));
  EXPECT_EQ(GetBkColor(dc), RGB(255, 255, 255));  // not set in transparent mode
  // The cache skips values already set, even if the DC was changed behind it.
  SetTextColor(dc, RGB(1, 1, 1));
  // The colour set directly on the DC stays, because the values passed equal the remembered ones.
  // Code that changes the DC behind the wrapper cannot count on this call to set it right.
  mem.SetTextColors(TRANSPARENT, RGB(255, 0, 0), RGB(0, 0, 255));
  EXPECT_EQ(GetTextColor(dc), RGB(1, 1, 1));
  // Blue was passed twice before but never applied in transparent mode. It has to take effect now,
  // so a skipped background colour must not be remembered as set.
  mem.SetTextColors(OPAQUE, RGB(0, 255, 0), RGB(0, 0, 255));
  EXPECT_EQ(GetBkColor(dc), RGB(0, 0, 255));
  EXPECT_EQ(GetTextColor(dc), RGB(0, 255, 0));

  HFONT f = CreateFontW(-10, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"Vexlo Test Fixed");
  mem.SelectFont(f);
  RECT r{0, 0, 30, 10};
  EXPECT_EQ(mem.DrawText(u"x", &r, DT_SINGLELINE), 10);
  EXPECT_EQ(Count(dc, RGB(0, 255, 0), r), 32);
  // Comes after the pixel checks because a right-to-left layout mirrors the x coordinates of the
  // DC.
  mem.SetLayout(true);
  EXPECT_EQ(GetLayout(dc), static_cast<DWORD>(LAYOUT_RTL));
  mem.Release();
  DeleteObject(f);
}

TEST(CapiHolders, PenBrushAndClipPutTheDcBack) {
  size_t before = vx::OpenGdiObjectCount();
  CapiMemDC mem;
  ASSERT_TRUE(mem.Create(nullptr, 10, 10));
  HDC dc = mem.GetHandle();
  HGDIOBJ stockPen = GetCurrentObject(dc, OBJ_PEN);
  {
    CapiPen pen(dc, RGB(255, 0, 0), PS_SOLID, 1);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), pen.GetHandle());
    HPEN first = pen.GetHandle();
    // The new pen takes the old one's place in the DC, and the old one is then deleted; GDI does
    // not allow deleting a pen that is still selected.
    ASSERT_TRUE(pen.Create(RGB(0, 255, 0), PS_SOLID, 1));
    EXPECT_EQ(GetObjectType(first), 0u);  // replaced and deleted
    MoveToEx(dc, 0, 0, nullptr);
    LineTo(dc, 3, 0);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 255, 0));
  }
  EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), stockPen);

  {
    CapiBrush brush(RGB(9, 9, 9));
    CapiBrush empty;
    EXPECT_EQ(empty.GetHandle(), nullptr);
    ASSERT_TRUE(empty.Create(RGB(1, 1, 1)));
    RECT all{0, 0, 10, 10};
    // Clip objects nest and have to end in reverse order. The outer one leaves 6 x 6 = 36 pixels;
    // the inner one can only narrow that, to 2..4 on both axes, which is 4 pixels.
    CapiClipRgn outer(dc, RECT{2, 2, 8, 8});
    {
      CapiClipRgn inner(dc, RECT{0, 0, 4, 4});  // within the outer clipping: 2..4
      FillRect(dc, &all, brush.GetHandle());
      EXPECT_EQ(Count(dc, RGB(9, 9, 9), all), 4);
    }
    // Paints over the four pixels of the inner fill too, so the full 36 are expected.
    FillRect(dc, &all, empty.GetHandle());
    EXPECT_EQ(Count(dc, RGB(1, 1, 1), all), 36);  // back to the outer clipping
  }
  // GetClipRgn needs an existing region to copy into, and it answers 0 when the DC has no clipping
  // region.
  HRGN probe = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetClipRgn(dc, probe), 0);  // no clipping left
  DeleteObject(probe);
  mem.Release();
  EXPECT_EQ(vx::OpenGdiObjectCount(), before);
}

TEST(CapiImage, LoadsFromBytesBufferAndFile) {
  CapiImage img;
  EXPECT_FALSE(img.IsLoaded());
  int w = 0, h = 0;
  EXPECT_FALSE(img.GetSize(w, h));
  auto bmp = PositionBmp(5, 3);
  ASSERT_TRUE(img.LoadFromBytes(bmp.data(), static_cast<int>(bmp.size())));
  ASSERT_TRUE(img.GetSize(w, h));
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 3);

  // Bad bytes replace the old picture with none.
  std::vector<BYTE> junk(bmp.begin(), bmp.begin() + 40);
  // Forty bytes end inside the 54 bytes of headers, so no picture can be made from them.
  EXPECT_FALSE(img.LoadFromBytes(junk.data(), static_cast<int>(junk.size())));
  EXPECT_FALSE(img.IsLoaded());

  CbyteBuf buf;
  buf.SetData(bmp.data(), static_cast<LONG>(bmp.size()));
  EXPECT_TRUE(img.LoadFromBuffer(buf));
  img.ReleaseImage();
  EXPECT_FALSE(img.IsLoaded());

  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is loaded. The path \pic.bmp used below leads to the test root.
  std::ofstream(vxtest::Root() + "/pic.bmp", std::ios::binary).write(reinterpret_cast<const char*>(bmp.data()), bmp.size());
  ASSERT_TRUE(img.LoadFromFile(u"\\pic.bmp"));
  EXPECT_TRUE(img.IsLoaded());
  EXPECT_FALSE(img.LoadFromFile(u"\\missing.bmp"));
  EXPECT_FALSE(img.IsLoaded());
}

TEST(CapiImage, ToBitmapCopiesThePicture) {
  CapiImage img;
  auto bmp = PositionBmp(4, 2);
  ASSERT_TRUE(img.LoadFromBytes(bmp.data(), static_cast<int>(bmp.size())));
  CapiBitmap out(img.ToBitmap());
  ASSERT_NE(out.GetHandle(), nullptr);
  // The far corner shows that both axes are copied in the right direction; the near corner alone
  // would not reveal a swap of x and y.
  EXPECT_EQ(vx::GetBitmapPixel(out.GetHandle(), 3, 1), RGB(3, 1, 0x80));
  EXPECT_EQ(vx::GetBitmapPixel(out.GetHandle(), 0, 0), RGB(0, 0, 0x80));
}

TEST(CapiImage, DrawPlacesByAlignment) {
  // A 4 x 2 picture in a 10 x 6 rectangle at (10, 20), and a 10 x 6 picture in
  // a 4 x 2 rectangle (larger than the rectangle: part of it shows).
  struct Case {
    // Values 4 to 12 form a grid of three by three, read row by row from the top left. A centred
    // picture is moved by half the free room: (10 - 4) / 2 = 3 gives 13 and (6 - 2) / 2 = 2 gives
    // 22. The last two rows put 20 x 10 pixels into the same rectangle, so the offset moves into
    // the picture: (20 - 10) / 2 = 5 and (10 - 6) / 2 = 2.
    int alignment;
    int imgW, imgH;
    RECT expect;       // drawn rectangle
    int srcX, srcY;    // picture position shown at the drawn rectangle's corner
  } cases[] = {
      {4, 4, 2, {10, 20, 14, 22}, 0, 0},  {5, 4, 2, {13, 20, 17, 22}, 0, 0},  {6, 4, 2, {16, 20, 20, 22}, 0, 0},
      {7, 4, 2, {10, 22, 14, 24}, 0, 0},  {8, 4, 2, {13, 22, 17, 24}, 0, 0},  {9, 4, 2, {16, 22, 20, 24}, 0, 0},
      {10, 4, 2, {10, 24, 14, 26}, 0, 0}, {11, 4, 2, {13, 24, 17, 26}, 0, 0}, {12, 4, 2, {16, 24, 20, 26}, 0, 0},
      {99, 4, 2, {10, 20, 14, 22}, 0, 0},  // unknown: top left
      {8, 20, 10, {10, 20, 20, 26}, 5, 2},   // the middle part
      {12, 20, 10, {10, 20, 20, 26}, 10, 4},  // the bottom right part
  };
  for (auto& c : cases) {
    // A new DC for each case gives a black background, which the count of coloured pixels depends
    // on.
    CapiMemDC mem;
    ASSERT_TRUE(mem.Create(nullptr, 40, 40));
    HDC dc = mem.GetHandle();
    CapiImage img;
    auto bmp = PositionBmp(c.imgW, c.imgH);
    ASSERT_TRUE(img.LoadFromBytes(bmp.data(), static_cast<int>(bmp.size())));
    RECT drawn{};
    ASSERT_TRUE(img.Draw(dc, RECT{10, 20, 20, 26}, c.alignment, &drawn));
    EXPECT_EQ(drawn.left, c.expect.left) << c.alignment;
    EXPECT_EQ(drawn.top, c.expect.top) << c.alignment;
    EXPECT_EQ(drawn.right, c.expect.right) << c.alignment;
    EXPECT_EQ(drawn.bottom, c.expect.bottom) << c.alignment;
    EXPECT_EQ(GetPixel(dc, drawn.left, drawn.top), RGB(c.srcX, c.srcY, 0x80)) << c.alignment;
    // Nothing outside the drawn rectangle.
    int inside = (drawn.right - drawn.left) * (drawn.bottom - drawn.top);
    // No picture pixel is black, so the non-black pixels of the whole bitmap have to equal the
    // drawn area; a pixel too many or too few breaks the match.
    EXPECT_EQ(40 * 40 - Count(dc, 0, RECT{0, 0, 40, 40}), inside) << c.alignment;
  }
}

TEST(CapiImage, NoneStretchAndTile) {
  CapiImage img;
  auto bmp = PositionBmp(3, 2);
  ASSERT_TRUE(img.LoadFromBytes(bmp.data(), static_cast<int>(bmp.size())));
  CapiMemDC mem;
  ASSERT_TRUE(mem.Create(nullptr, 20, 20));
  HDC dc = mem.GetHandle();
  // Values that drawing would not produce, so an untouched rectangle can be recognised.
  RECT drawn{-1, -1, -1, -1};
  EXPECT_TRUE(img.Draw(dc, RECT{0, 0, 8, 5}, CapiImage::kNone, &drawn));
  EXPECT_EQ(Count(dc, 0, RECT{0, 0, 20, 20}), 400);
  EXPECT_EQ(drawn.left, -1);  // not reported for these alignments

  // Each picture pixel covers 2 x 2 pixels, so (5, 3) shows picture pixel (2, 1) and (4, 1) shows
  // (2, 0).
  EXPECT_TRUE(img.Draw(dc, RECT{0, 0, 6, 4}, CapiImage::kStretch, nullptr));
  EXPECT_EQ(GetPixel(dc, 5, 3), RGB(2, 1, 0x80));
  EXPECT_EQ(GetPixel(dc, 4, 1), RGB(2, 0, 0x80));
  EXPECT_EQ(GetPixel(dc, 6, 0), 0u);

  CapiMemDC tiles;
  ASSERT_TRUE(tiles.Create(nullptr, 20, 20));
  HDC t = tiles.GetHandle();
  // Tiling starts at the rectangle's corner, not at the DC's origin. Tiles begin at x = 1, 4, 7
  // and y = 1, 3, 5, and the last one is cut to a single pixel.
  EXPECT_TRUE(img.Draw(t, RECT{1, 1, 8, 6}, CapiImage::kTile, nullptr));
  EXPECT_EQ(GetPixel(t, 1, 1), RGB(0, 0, 0x80));
  EXPECT_EQ(GetPixel(t, 4, 3), RGB(0, 0, 0x80));  // second row, second column
  EXPECT_EQ(GetPixel(t, 7, 5), RGB(0, 0, 0x80));  // cut tile at the corner
  EXPECT_EQ(GetPixel(t, 6, 4), RGB(2, 1, 0x80));
  EXPECT_EQ(400 - Count(t, 0, RECT{0, 0, 20, 20}), 7 * 5);

  CapiMemDC one;
  ASSERT_TRUE(one.Create(nullptr, 4, 4));
  EXPECT_TRUE(img.Draw(one.GetHandle(), RECT{2, 2, 3, 3}, CapiImage::kTile, nullptr));
  EXPECT_EQ(16 - Count(one.GetHandle(), 0, RECT{0, 0, 4, 4}), 1);  // one cut tile
  EXPECT_EQ(GetPixel(one.GetHandle(), 2, 2), RGB(0, 0, 0x80));
}

TEST(CapiFontCache, CachesByFaceLocaleSizeAndFlags) {
  g_apiDPI.Init(1.0);
  CapiFontCache cache;
  int h1 = 0, w1 = 0, h2 = 0, w2 = 0;
  // An empty face and zeros select defaults, which the entry below spells out: Microsoft Sans
  // Serif, size 10 and the process locale. The defaults are filled in before the lookup, so the
  // same values given explicitly find the same font.
  HFONT a = cache.GetFont(u"", 0, 0, 0, &h1, &w1);
  ASSERT_NE(a, nullptr);
  HFONT b = cache.GetFont(nullptr, 0, 0, 0, &h2, &w2);
  EXPECT_EQ(a, b);
  EXPECT_EQ(h1, h2);
  EXPECT_EQ(w1, w2);
  EXPECT_GT(w1, 0);
  CapiFontEntry* e = cache.FindEntry(a);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->face.Equals(u"Microsoft Sans Serif", true));
  EXPECT_EQ(e->size, 10);
  EXPECT_EQ(e->locale, vx::GetProcessLocale());
  EXPECT_DOUBLE_EQ(e->scaleX, 1.0);
  // The face is compared without regard to case, and the height and width pointers may be null.
  // After three requests there is still one entry.
  EXPECT_EQ(cache.GetFont(u"MICROSOFT sans serif", 0, 10, 0, nullptr, nullptr), a);
  EXPECT_EQ(cache.GetCount(), 1);

  // The locale belongs to the key because it decides the character set of the font, Russian for
  // 1049.
  HFONT ru = cache.GetFont(u"Microsoft Sans Serif", 1049, 10, 0, nullptr, nullptr);
  EXPECT_NE(ru, a);
  EXPECT_EQ(cache.GetCount(), 2);
  EXPECT_EQ(CapiFontCache::CharsetOfLocale(1049), RUSSIAN_CHARSET);
  EXPECT_EQ(CapiFontCache::CharsetOfLocale(1033), ANSI_CHARSET);
  EXPECT_NE(cache.GetFont(u"Microsoft Sans Serif", 0, 10, CapiFontCache::kBold, nullptr, nullptr), a);
  EXPECT_EQ(cache.GetCount(), 3);
}

TEST(CapiFontCache, MeasuresWithTheTestFace) {
  g_apiDPI.Init(1.0);
  CapiFontCache cache;
  struct {
    // The height is size * 96 / 72 pixels plus one: 10 points give 13.33, so 13 + 1 = 14. In the
    // larger rows scaleX is the width divided by 8, for example 24 / 8 = 3; the smallest row would
    // give less than 1 and stays at 1.
    int size;
    int height, width;
    double scaleX, scaleY;
  } cases[] = {
      {12, 17, 8, 1.0, 1.0},   // 16 pixels + 1
      {24, 33, 16, 2.0, 1.0},  // 32 + 1; (33 + 5) / 22 = 1
      {36, 49, 24, 3.0, 2.0},  // 48 + 1; (49 + 5) / 22 = 2
      {10, 14, 6, 1.0, 1.0},   // ten points: scales stay 1
  };
  for (auto& c : cases) {
    int h = 0, w = 0;
    HFONT f = cache.GetFont(u"Vexlo Test Fixed", 1033, c.size, 0, &h, &w);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(h, c.height) << c.size;
    EXPECT_EQ(w, c.width) << c.size;
    EXPECT_EQ(cache.GetHeight(f), c.height);
    CapiFontEntry* e = cache.FindEntry(f);
    EXPECT_DOUBLE_EQ(e->scaleX, c.scaleX) << c.size;
    EXPECT_DOUBLE_EQ(e->scaleY, c.scaleY) << c.size;
  }
  // An uncached font is measured.
  HFONT own = cache.CreateFont(u"Vexlo Test Fixed", 1033, 12, 0);
  // The answer includes the extra pixel, just as for a cached font of this size.
  EXPECT_EQ(cache.GetHeight(own), 17);
  EXPECT_TRUE(cache.IsFixedPitch(own));
  // A font from CreateFont is not kept by the cache, so the caller has to delete it.
  DeleteObject(own);
}

TEST(CapiFontCache, FixedFaceNamesAreSortedWithoutCase) {
  CapiFontCache cache;
  // The names come as one string with the character U+0001 between them, so a caller has to split
  // it.
  EXPECT_EQ(std::u16string(cache.GetFixedFaceNames()), u"Courier New\u0001DejaVu Sans Mono\u0001Vexlo Test Fixed");
  HFONT f = cache.GetFixedFont(1033, 10, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(cache.FindEntry(f)->face.Equals(u"Courier New", true));
  EXPECT_TRUE(cache.IsFixedPitch(f));
  EXPECT_FALSE(cache.IsFixedPitch(cache.GetFont(u"", 1033, 10, 0, nullptr, nullptr)));
}

TEST(CapiFontCache, CreateFontSetsStyle) {
  CapiFontCache cache;
  HFONT f = cache.CreateFont(u"Vexlo Test Fixed", 1049, 12, CapiFontCache::kBold | CapiFontCache::kUnderline);
  ASSERT_NE(f, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  // The metrics come from the font as GDI selected it, so they show what the flags led to and not
  // merely what was asked for.
  SelectObject(dc, f);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  EXPECT_EQ(tm.tmWeight, FW_BOLD);
  EXPECT_EQ(tm.tmUnderlined, 1);
  EXPECT_EQ(tm.tmItalic, 0);
  EXPECT_EQ(tm.tmCharSet, RUSSIAN_CHARSET);
  // The bare pixel height, 12 * 96 / 72 = 16, without the one that GetHeight adds.
  EXPECT_EQ(tm.tmHeight, 16);
  // The font is still selected here, so the DC has to go first for the font to be deletable.
  DeleteDC(dc);
  DeleteObject(f);
}

TEST_F(ScreenDpi, InflateRectMovesEachEdgeByTheRoundedScaledAmount) {
  vx::SetScreenDpi(144, 144);  // scale 1.5
  g_apiDPI.Init(1.0);
  const struct {
    int dx, dy;
    RECT want;
  } cases[] = {
      {1, 3, RECT{8, 15, 32, 45}},   // 1.5 -> 2, 4.5 -> 5
      {-1, -3, RECT{12, 25, 28, 35}},  // negative amounts shrink, rounded away from zero
      {0, 0, RECT{10, 20, 30, 40}},
  };
  for (const auto& c : cases) {
    // The amount is scaled and rounded once and then applied to both sides, so the rectangle keeps
    // its centre. With 1 and 3 at scale 1.5, left goes from 10 to 8 and right from 30 to 32.
    RECT r{10, 20, 30, 40};
    g_apiDPI.InflateRect(r, c.dx, c.dy);
    EXPECT_EQ(r.left, c.want.left) << c.dx;
    EXPECT_EQ(r.top, c.want.top) << c.dy;
    EXPECT_EQ(r.right, c.want.right) << c.dx;
    EXPECT_EQ(r.bottom, c.want.bottom) << c.dy;
  }
}

TEST(CapiImage, LoadsFromAByteSafeArrayAndDropsThePictureItHadForNoneOrBadBytes) {
  auto bmp = PositionBmp(5, 3);
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bmp.size()));
  ASSERT_NE(array, nullptr);
  void* data = nullptr;
  ASSERT_TRUE(SUCCEEDED(SafeArrayAccessData(array, &data)));
  std::copy(bmp.begin(), bmp.end(), static_cast<BYTE*>(data));
  // Ends the test's own access, so the only lock that could block SafeArrayDestroy below is one
  // left by LoadFromSafeArray.
  SafeArrayUnaccessData(array);
  CapiImage img;
  ASSERT_TRUE(img.LoadFromSafeArray(array));
  int w = 0, h = 0;
  ASSERT_TRUE(img.GetSize(w, h));
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 3);
  // The access was ended: the array can be destroyed.
  EXPECT_TRUE(SUCCEEDED(SafeArrayDestroy(array)));

  // The picture from the first array is still loaded, so this shows that a null array drops it.
  EXPECT_FALSE(img.LoadFromSafeArray(nullptr));
  EXPECT_FALSE(img.IsLoaded());
  SAFEARRAY* junk = SafeArrayCreateVector(VT_UI1, 0, 40);
  // Loaded again so that the failing call below has a picture to drop.
  ASSERT_TRUE(img.LoadFromBytes(bmp.data(), static_cast<int>(bmp.size())));
  EXPECT_FALSE(img.LoadFromSafeArray(junk));
  EXPECT_FALSE(img.IsLoaded());
  SafeArrayDestroy(junk);
  SAFEARRAY* empty = SafeArrayCreateVector(VT_UI1, 0, 0);
  EXPECT_FALSE(img.LoadFromSafeArray(empty));
  SafeArrayDestroy(empty);
}

TEST(CbyteBufBitmap, ABitmapWrittenIsReadBackPixelForPixel) {
  CapiImage img;
  auto bmp = PositionBmp(6, 4);
  ASSERT_TRUE(img.LoadFromBytes(bmp.data(), static_cast<int>(bmp.size())));
  // Both ways of writing are tried, as 24 bits and in the bitmap's own depth. The picture uses
  // only red, green and blue, so the 24-bit form loses nothing.
  for (bool as24 : {true, false}) {
    CapiBitmap holder(img.ToBitmap());
    CbyteBuf b;
    ASSERT_TRUE(as24 ? b.WriteBitmap24(&holder) : b.WriteBitmap(&holder));
    b.WriteByte(0x5A);  // what follows stays in step
    CapiBitmap back;
    ASSERT_TRUE(b.ReadBitmap(back)) << as24;
    ASSERT_NE(back.GetHandle(), nullptr);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) EXPECT_EQ(vx::GetBitmapPixel(back.GetHandle(), x, y), RGB(x, y, 0x80)) << x << "," << y;
    EXPECT_EQ(b.ReadByte(), 0x5A);
  }
}

// Each damaged file starts from the same valid picture and breaks one thing, so that a row tests
// one check of ReadBitmap. The patched offsets are BMP fields: 2 is the file size, 10 the pixel
// offset and 18 the width.
TEST(CbyteBufBitmap, AShortOrDamagedImageIsRefused) {
  auto bmp = PositionBmp(6, 4);
  auto put = [](std::vector<BYTE>& v, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<BYTE>(value >> (8 * i));
  };
  struct Case {
    const char* what;
    std::vector<BYTE> file;
    LONG declared;  // the block's length field; -1 the file's size
  };
  std::vector<Case> cases;
  cases.push_back({"no bitmap (length 0)", {}, 0});
  cases.push_back({"block longer than the data", bmp, static_cast<LONG>(bmp.size()) + 10});
  cases.push_back({"headers cut", std::vector<BYTE>(bmp.begin(), bmp.begin() + 40), -1});
  auto magic = bmp;
  magic[0] = 'X';
  cases.push_back({"no magic", magic, -1});
  auto size = bmp;
  put(size, 2, static_cast<uint32_t>(bmp.size()) + 1);
  cases.push_back({"file size past the block", size, -1});
  auto off = bmp;
  put(off, 10, static_cast<uint32_t>(bmp.size()) + 4);
  cases.push_back({"pixels' offset past the file", off, -1});
  auto pixels = bmp;
  pixels.resize(bmp.size() - 8);
  // The size field is reduced along with the bytes. Otherwise the file size check would refuse the
  // file before the missing two pixels were noticed.
  put(pixels, 2, static_cast<uint32_t>(pixels.size()));
  cases.push_back({"fewer pixel bytes than the picture needs", pixels, -1});
  auto huge = bmp;
  // At four bytes a pixel one row would take 8,589,934,588 bytes, more than 32 bits can hold, so a
  // size computed in 32 bits would wrap and could look small enough.
  put(huge, 18, 0x7FFFFFFF);
  cases.push_back({"a width far beyond the bytes", huge, -1});
  for (const auto& c : cases) {
    CbyteBuf b;
    b.WriteLong(c.declared < 0 ? static_cast<LONG>(c.file.size()) : c.declared);
    if (!c.file.empty()) b.WriteBytes(c.file.data(), static_cast<LONG>(c.file.size()));
    // Starts with a real bitmap, so the null handle afterwards proves that a refused image also
    // drops what the target held.
    CapiBitmap out(CreateBitmap(1, 1, 1, 32, nullptr));
    EXPECT_FALSE(b.ReadBitmap(out)) << c.what;
    EXPECT_EQ(out.GetHandle(), nullptr) << c.what;
  }
}
