/*
 * Exercises device contexts: object selection, clip regions, lines, blits, text state and mirrored
 * layout. Most tests draw on a TestSurface and then count pixels of one colour, so both missing
 * and stray pixels change the result. Rectangles leave out their right and bottom edges and lines
 * leave out their end point, which is where many of the expected counts come from. Objects a test
 * creates are deleted at its end, with pens first replaced in the DC by the one SelectObject
 * returned.
 */
#include <gtest/gtest.h>

#include "GdiTestUtil.h"
#include "platform/gdi/Gdi.h"

TEST(GdiDc, NewDcHoldsStockObjectsAndSelectReturnsPrevious) {
  size_t before = vx::OpenGdiObjectCount();
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), GetStockObject(BLACK_PEN));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), GetStockObject(SYSTEM_FONT));
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 1);  // the stock 1 x 1 bitmap
  // A null DC stands for the screen, which has its own depth.
  EXPECT_EQ(GetDeviceCaps(nullptr, BITSPIXEL), 32);

  HPEN pen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
  HBRUSH brush = CreateSolidBrush(RGB(4, 5, 6));
  EXPECT_EQ(SelectObject(dc, pen), GetStockObject(BLACK_PEN));
  EXPECT_EQ(SelectObject(dc, brush), GetStockObject(WHITE_BRUSH));
  // Selecting the stock pen hands the created one back, so it is no longer in the DC when it is
  // deleted. The brush is still selected at its deletion, which is expected to succeed too.
  EXPECT_EQ(SelectObject(dc, GetStockObject(BLACK_PEN)), pen);
  EXPECT_EQ(GetObjectType(pen), static_cast<DWORD>(OBJ_PEN));
  EXPECT_EQ(GetObjectType(brush), static_cast<DWORD>(OBJ_BRUSH));
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_FALSE(DeleteObject(pen));  // stale
  EXPECT_EQ(SelectObject(dc, pen), nullptr);
  EXPECT_FALSE(DeleteObject(dc));  // a DC is closed by DeleteDC only
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_PEN)));  // harmless
  // The stock pen is still a pen after DeleteObject reported success on it.
  EXPECT_EQ(GetObjectType(GetStockObject(BLACK_PEN)), static_cast<DWORD>(OBJ_PEN));
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_EQ(vx::OpenGdiObjectCount(), before);
}

TEST(GdiDc, BitmapBelongsToOneDcAtATime) {
  HDC a = CreateCompatibleDC(nullptr), b = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(nullptr, 4, 4);
  HGDIOBJ oldA = SelectObject(a, bmp);
  ASSERT_NE(oldA, nullptr);
  // Null because a still holds the bitmap; putting oldA back in the next step releases it.
  EXPECT_EQ(SelectObject(b, bmp), nullptr);
  SelectObject(a, oldA);
  EXPECT_NE(SelectObject(b, bmp), nullptr);
  DeleteDC(b);  // deleting the DC frees the bitmap for others
  EXPECT_NE(SelectObject(a, bmp), nullptr);
  // The bitmap is selected in a again, so the DC goes first and the bitmap after it.
  DeleteDC(a);
  DeleteObject(bmp);
}

TEST(GdiDc, FillRectAndPixelsClipToBitmapAndRegion) {
  TestSurface s(10, 10);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  // Only columns 0 to 2 and rows 0 to 1 lie on the surface, which gives 3 * 2 = 6 pixels.
  RECT r{-5, -5, 3, 2};
  FillRect(s.dc, &r, red);
  EXPECT_EQ(s.Count(RGB(255, 0, 0), RECT{0, 0, 10, 10}), 6);

  HRGN clip = CreateRectRgn(5, 5, 8, 7);
  EXPECT_EQ(SelectClipRgn(s.dc, clip), SIMPLEREGION);
  RECT all{0, 0, 10, 10};
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  FillRect(s.dc, &all, blue);
  EXPECT_EQ(s.Count(RGB(0, 0, 255), all), 6);  // clipped to 3 x 2
  // GetClipRgn fills a region that already exists, so an empty one is made first. It returns 1
  // when a clip is set and 0 when there is none.
  HRGN got = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetClipRgn(s.dc, got), 1);
  RECT box{};
  EXPECT_EQ(GetRgnBox(got, &box), SIMPLEREGION);
  EXPECT_EQ(box.left, 5);
  EXPECT_EQ(box.bottom, 7);
  EXPECT_EQ(SelectClipRgn(s.dc, nullptr), SIMPLEREGION);
  EXPECT_EQ(GetClipRgn(s.dc, got), 0);
  // The clip was removed above, so this failure comes from the edge of the bitmap.
  EXPECT_EQ(GetPixel(s.dc, 10, 0), CLR_INVALID);
  // The casts give the list a single element type, since the handles are of different kinds.
  for (HGDIOBJ o : {static_cast<HGDIOBJ>(red), static_cast<HGDIOBJ>(blue), static_cast<HGDIOBJ>(clip),
                    static_cast<HGDIOBJ>(got)})
    DeleteObject(o);
}

TEST(GdiDc, CombineRegions) {
  // The rectangles a and b overlap in (5, 6)-(10, 10), and d is the destination reused by each
  // case. For the union only the bounding box is compared; COMPLEXREGION tells that the shape is
  // not one rectangle.
  HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(5, 6, 20, 20), d = CreateRectRgn(0, 0, 0, 0);
  struct {
    int mode;
    int result;
    RECT box;
  } cases[] = {{RGN_AND, SIMPLEREGION, {5, 6, 10, 10}},
               {RGN_COPY, SIMPLEREGION, {0, 0, 10, 10}},
               {RGN_OR, COMPLEXREGION, {0, 0, 20, 20}},
               {3 /* xor */, RGN_ERROR, {}}};
  for (auto& c : cases) {
    EXPECT_EQ(CombineRgn(d, a, b, c.mode), c.result);
    RECT box{};
    GetRgnBox(d, &box);
    // A failed combination promises no box, so none is compared.
    if (c.result != RGN_ERROR) {
      EXPECT_EQ(box.left, c.box.left);
      EXPECT_EQ(box.top, c.box.top);
      EXPECT_EQ(box.right, c.box.right);
      EXPECT_EQ(box.bottom, c.box.bottom);
    }
  }
  HRGN far = CreateRectRgn(50, 50, 60, 60);
  EXPECT_EQ(CombineRgn(d, a, far, RGN_AND), NULLREGION);
  for (HRGN r : {a, b, d, far}) DeleteObject(r);
}

// A line paints its start but not its end, and the end becomes the next start. The first line
// covers x = 1 to 5, which is 5 pixels; the second covers y = 1 to 3 at x = 6, which makes 8.
TEST(GdiDc, LineToDrawsWithPenExcludingEndPoint) {
  TestSurface s(10, 10);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
  HGDIOBJ old = SelectObject(s.dc, pen);
  MoveToEx(s.dc, 1, 1, nullptr);
  LineTo(s.dc, 6, 1);
  EXPECT_EQ(s.Count(0, RECT{0, 0, 10, 10}), 5);
  EXPECT_EQ(GetPixel(s.dc, 6, 1), RGB(255, 255, 255));
  LineTo(s.dc, 6, 4);  // from the new current position
  EXPECT_EQ(GetPixel(s.dc, 6, 1), 0u);
  EXPECT_EQ(GetPixel(s.dc, 6, 3), 0u);
  // The null pen paints nothing, so the count stays at 5 + 3.
  SelectObject(s.dc, GetStockObject(NULL_PEN));
  LineTo(s.dc, 0, 9);
  EXPECT_EQ(s.Count(0, RECT{0, 0, 10, 10}), 8);
  SelectObject(s.dc, old);
  DeleteObject(pen);
}

TEST(GdiDc, BitBltAndStretchBlt) {
  TestSurface src(4, 2, RGB(0, 0, 0));
  SetPixel(src.dc, 0, 0, RGB(255, 0, 0));
  SetPixel(src.dc, 3, 1, RGB(0, 255, 0));
  TestSurface dst(10, 10);
  // The offset (2, 3) moves red from (0, 0) to (2, 3) and green from (3, 1) to (5, 4). Column 6 is
  // the first one past the copy and stays white.
  EXPECT_TRUE(BitBlt(dst.dc, 2, 3, 4, 2, src.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(dst.dc, 2, 3), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dst.dc, 5, 4), RGB(0, 255, 0));
  EXPECT_EQ(GetPixel(dst.dc, 6, 4), RGB(255, 255, 255));

  TestSurface big(8, 4);
  EXPECT_TRUE(StretchBlt(big.dc, 0, 0, 8, 4, src.dc, 0, 0, 4, 2, SRCCOPY));
  EXPECT_EQ(big.Count(RGB(255, 0, 0), RECT{0, 0, 8, 4}), 4);  // one pixel became 2 x 2
  EXPECT_EQ(big.Count(RGB(0, 255, 0), RECT{6, 2, 8, 4}), 4);
  EXPECT_FALSE(BitBlt(dst.dc, 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY));
  // A blit onto itself reads the source first.
  EXPECT_TRUE(BitBlt(src.dc, 1, 0, 3, 2, src.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(src.dc, 1, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(src.dc, 0, 0), RGB(255, 0, 0));
}

TEST(GdiDc, TextColoursModesAndLayout) {
  HDC dc = CreateCompatibleDC(nullptr);
  // Each setter returns the value it replaces, which shows the defaults of a new DC: opaque
  // background mode, black text, white background and no mirroring.
  EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
  EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
  EXPECT_EQ(SetTextColor(dc, RGB(1, 2, 3)), 0u);
  EXPECT_EQ(GetTextColor(dc), RGB(1, 2, 3));
  EXPECT_EQ(SetBkColor(dc, RGB(9, 9, 9)), RGB(255, 255, 255));
  EXPECT_EQ(SetLayout(dc, LAYOUT_RTL), 0u);
  EXPECT_EQ(GetLayout(dc), static_cast<DWORD>(LAYOUT_RTL));
  DeleteDC(dc);
  EXPECT_EQ(GetLayout(dc), GDI_ERROR);

  TestSurface s(10, 2);
  SetLayout(s.dc, LAYOUT_RTL);
  SetPixel(s.dc, 0, 0, RGB(255, 0, 0));
  // Mirroring is switched off before reading, so the pixel is looked up in plain coordinates:
  // logical x = 0 went to 10 - 1 - 0 = 9.
  SetLayout(s.dc, 0);
  EXPECT_EQ(GetPixel(s.dc, 9, 0), RGB(255, 0, 0));  // mirrored
}

TEST(GdiDc, ScreenResolutionIsASetting) {
  // The two values differ so that swapped axes would show. The setting belongs to no DC and
  // outlives the test, so it is put back to 96 at the end.
  vx::SetScreenDpi(192, 120);
  EXPECT_EQ(GetDeviceCaps(nullptr, LOGPIXELSX), 192);
  EXPECT_EQ(GetDeviceCaps(nullptr, LOGPIXELSY), 120);
  vx::SetScreenDpi(96, 96);
}

TEST(GdiDc, HugeAndMirroredBlitsTouchOnlyTheBitmap) {
  TestSurface src(2, 2, RGB(255, 0, 0));
  TestSurface s(4, 4);
  // The destination runs from -1000000000 to 1000000000 on both axes. Stepping through all of it
  // would take about 4 * 10^18 pixels, so the work has to be cut to the 4 x 4 bitmap first.
  ASSERT_TRUE(StretchBlt(s.dc, -1000000000, -1000000000, 2000000000, 2000000000, src.dc, 0, 0, 2, 2, SRCCOPY));
  EXPECT_EQ(s.Count(RGB(255, 0, 0), RECT{0, 0, 4, 4}), 16);
  // Source pixels off the source bitmap are black, however far off.
  ASSERT_TRUE(StretchBlt(s.dc, 0, 0, 4, 4, src.dc, -2000000000, 0, 2000000000, 2, SRCCOPY));
  EXPECT_EQ(s.Count(0, RECT{0, 0, 4, 4}), 16);

  vx::Image img;
  img.width = img.height = 1;
  img.pixels = {0xFF00FF00};
  // The right edge is at 100000000, so the stretched pixel covers all 4 columns of row 1.
  ASSERT_TRUE(vx::DrawImage(s.dc, -2000000000, 1, 2100000000, 1, img, 0, 0, 1, 1));
  EXPECT_EQ(s.Count(RGB(0, 255, 0), RECT{0, 0, 4, 4}), 4);

  SetLayout(s.dc, LAYOUT_RTL);
  TestSurface blue(1, 1, RGB(0, 0, 255));
  ASSERT_TRUE(BitBlt(s.dc, 0, 3, 1, 1, blue.dc, 0, 0, SRCCOPY));
  SetLayout(s.dc, 0);
  EXPECT_EQ(GetPixel(s.dc, 3, 3), RGB(0, 0, 255));
  EXPECT_EQ(s.Count(RGB(0, 0, 255), RECT{0, 0, 4, 4}), 1);
}

TEST(GdiDc, LinesDiagonalWideAndFarOff) {
  TestSurface s(8, 8);
  HPEN pen = CreatePen(PS_SOLID, 1, 0);
  HGDIOBJ old = SelectObject(s.dc, pen);
  MoveToEx(s.dc, 0, 0, nullptr);
  LineTo(s.dc, 4, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(GetPixel(s.dc, i, i), 0u) << i;
  EXPECT_EQ(s.Count(0, RECT{0, 0, 8, 8}), 4);
  // From far away: only the part over the bitmap is stepped through.
  MoveToEx(s.dc, -2000000000, 6, nullptr);
  LineTo(s.dc, 2000000000, 6);
  EXPECT_EQ(s.Count(0, RECT{0, 6, 8, 7}), 8);
  SelectObject(s.dc, old);
  DeleteObject(pen);

  TestSurface w(8, 8);
  HPEN wide = CreatePen(PS_SOLID, 3, 0);
  old = SelectObject(w.dc, wide);
  MoveToEx(w.dc, 4, 1, nullptr);
  // The squares cover columns 3 to 5 and rows 0 to 6, leaving row 7 free for the dotted line.
  LineTo(w.dc, 4, 6);  // points 1..5, each a 3 x 3 square
  EXPECT_EQ(w.Count(0, RECT{0, 0, 8, 8}), 3 * 7);
  HPEN dash = CreatePen(PS_DOT, 1, RGB(255, 0, 0));
  // This replaces the wide pen directly, and old still holds the original pen, so restoring it
  // below releases both.
  SelectObject(w.dc, dash);
  MoveToEx(w.dc, 0, 7, nullptr);
  LineTo(w.dc, 8, 7);
  // The dotted pen paints half of the 8 points.
  EXPECT_EQ(w.Count(RGB(255, 0, 0), RECT{0, 7, 8, 8}), 4);
  SelectObject(w.dc, old);
  DeleteObject(wide);
  DeleteObject(dash);
}

TEST(GdiDc, AComplexClipRegionLetsDrawingThroughItsRectanglesOnly) {
  TestSurface s(20, 20);
  // An L shape: the top row band and the left column band.
  HRGN l = CreateRectRgn(0, 0, 20, 5), col = CreateRectRgn(0, 0, 5, 20);
  // The destination is also the first source, so the combination has to work in place.
  ASSERT_EQ(CombineRgn(l, l, col, RGN_OR), COMPLEXREGION);
  EXPECT_TRUE(PtInRegion(l, 2, 15));
  EXPECT_FALSE(PtInRegion(l, 10, 10));
  SelectClipRgn(s.dc, l);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT all{0, 0, 20, 20};
  FillRect(s.dc, &all, red);
  // The 5 x 5 corner shared by both bands counts once: 100 + 75.
  EXPECT_EQ(s.Count(RGB(255, 0, 0), all), 20 * 5 + 5 * 15);
  EXPECT_EQ(GetPixel(s.dc, 10, 10), CLR_INVALID) << "outside the region nothing is read";
  EXPECT_EQ(SetPixel(s.dc, 10, 10, 0), CLR_INVALID);
  HRGN got = CreateRectRgn(0, 0, 0, 0);
  ASSERT_EQ(GetClipRgn(s.dc, got), 1);
  EXPECT_TRUE(PtInRegion(got, 2, 15));
  // A bounding box of the L would contain this point, so the region read back kept its real shape.
  EXPECT_FALSE(PtInRegion(got, 10, 10));
  for (HGDIOBJ o : {static_cast<HGDIOBJ>(l), static_cast<HGDIOBJ>(col), static_cast<HGDIOBJ>(red),
                    static_cast<HGDIOBJ>(got)})
    DeleteObject(o);
}

TEST(GdiDc, TransparentBltLeavesTheKeyColourOut) {
  TestSurface src(4, 2, RGB(255, 0, 255)), dst(8, 4, RGB(0, 0, 255));
  SetPixel(src.dc, 1, 0, RGB(10, 20, 30));
  SetPixel(src.dc, 3, 1, RGB(40, 50, 60));
  // The stretch doubles both sides, so each of the two pixels that differ from the key becomes 2 x
  // 2, and the other 24 keep the blue below.
  ASSERT_TRUE(TransparentBlt(dst.dc, 0, 0, 8, 4, src.dc, 0, 0, 4, 2, RGB(255, 0, 255)));
  RECT all{0, 0, 8, 4};
  EXPECT_EQ(dst.Count(RGB(10, 20, 30), all), 4) << "doubled in both directions";
  EXPECT_EQ(dst.Count(RGB(40, 50, 60), all), 4);
  EXPECT_EQ(dst.Count(RGB(0, 0, 255), all), 32 - 8);
  EXPECT_EQ(dst.Count(RGB(255, 0, 255), all), 0);
}

TEST(GdiDc, ARightToLeftDcClipsTheMirroredArea) {
  TestSurface s(20, 4);
  SetLayout(s.dc, LAYOUT_RTL);
  HRGN left = CreateRectRgn(0, 0, 5, 4);
  SelectClipRgn(s.dc, left);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT all{0, 0, 20, 4};
  // The fill covers the whole surface, so the clip alone decides what turns red: logical columns 0
  // to 4 are columns 15 to 19 of the bitmap.
  FillRect(s.dc, &all, red);
  SetLayout(s.dc, 0);
  EXPECT_EQ(s.Count(RGB(255, 0, 0), RECT{15, 0, 20, 4}), 20) << "the logical left is the right of the bitmap";
  EXPECT_EQ(s.Count(RGB(255, 0, 0), RECT{0, 0, 15, 4}), 0);
  // The layout is set again before the clip is read back, since the expected box is in mirrored
  // coordinates.
  SetLayout(s.dc, LAYOUT_RTL);
  HRGN got = CreateRectRgn(0, 0, 0, 0);
  ASSERT_EQ(GetClipRgn(s.dc, got), 1);
  RECT box;
  GetRgnBox(got, &box);
  EXPECT_EQ(box.left, 0) << "read back in the DC's coordinates";
  EXPECT_EQ(box.right, 5);
  for (HGDIOBJ o : {static_cast<HGDIOBJ>(left), static_cast<HGDIOBJ>(red), static_cast<HGDIOBJ>(got)}) DeleteObject(o);
}
