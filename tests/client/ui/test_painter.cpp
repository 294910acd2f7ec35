// Colour conversions, logical pixel blocks, border lines, arrows and soft dots.
#include "PixelTest.h"
#include "client/ui/CuiPainter.h"
#include "common/gdi/CapiGdi.h"

using namespace pixeltest;

namespace {

// Hue is in degrees, saturation and value run from 0 to 1. A grey gives 0 for both hue and
// saturation, so RGB(128, 128, 128) becomes (0, 0, 128/255).
TEST(CmColor, RgbToHsvOfKnownColours) {
  struct {
    COLORREF c;
    double h, s, v;
  } cases[] = {{RGB(0, 0, 0), 0, 0, 0},     {RGB(128, 128, 128), 0, 0, 128 / 255.0}, {RGB(255, 0, 0), 0, 1, 1},
               {RGB(0, 255, 0), 120, 1, 1}, {RGB(0, 0, 255), 240, 1, 1},             {RGB(255, 0, 255), 300, 1, 1}};
  for (auto& c : cases) {
    HsvColor h = CmColor::RgbToHsv(c.c);
    EXPECT_DOUBLE_EQ(h.hue, c.h) << std::hex << c.c;
    EXPECT_DOUBLE_EQ(h.saturation, c.s);
    EXPECT_DOUBLE_EQ(h.value, c.v);
  }
}

// HSV is held in doubles and the channels in bytes, so the way back may land one step off. The
// channel bytes widen to int before the subtraction, so a step down counts as 1, not 255.
TEST(CmColor, HsvToRgbAndBackLosesAtMostOneStepPerChannel) {
  EXPECT_EQ(CmColor::HsvToRgb(HsvColor{200, 1, 0}), 0u) << "value 0 is black whatever the hue";
  for (COLORREF c : {RGB(12, 200, 77), RGB(255, 255, 255), RGB(1, 2, 3), RGB(250, 10, 128), RGB(60, 60, 200)}) {
    COLORREF back = CmColor::HsvToRgb(CmColor::RgbToHsv(c));
    EXPECT_LE(std::abs(GetRValue(back) - GetRValue(c)), 1) << std::hex << c;
    EXPECT_LE(std::abs(GetGValue(back) - GetGValue(c)), 1);
    EXPECT_LE(std::abs(GetBValue(back) - GetBValue(c)), 1);
  }
}

TEST(CmColor, SwapRedBlueExchangesBytesZeroAndTwo) {
  // Byte 0 (0x33) and byte 2 (0x11) change places in the variable itself; 0x22 and the top byte
  // 0xAA stay.
  uint32_t v = 0xAA112233;
  CmColor::SwapRedBlue(v);
  EXPECT_EQ(v, 0xAA332211u);
}

// ReadableOn returns the text colour unchanged when it stands out. When it is too close to the
// background, a light grey replaces it on dark and a dark grey on light.
TEST(CmColor, TextReadsOnItsBackground) {
  const struct {
    COLORREF text, back, shown;
  } cases[] = {
      {RGB(0, 0, 0), RGB(0, 0, 0), RGB(0xF0, 0xF0, 0xF0)},              // unthemed: black on black
      {RGB(0x10, 0x10, 0x10), RGB(0x30, 0x30, 0x30), RGB(0xF0, 0xF0, 0xF0)},
      {RGB(0xFF, 0xFF, 0xFF), RGB(0xF8, 0xF8, 0xF8), RGB(0x20, 0x20, 0x20)},  // white on white
      {RGB(0, 0, 0), RGB(0xFF, 0xFF, 0xFF), RGB(0, 0, 0)},              // readable colours stay
      {RGB(0xFF, 0xFF, 0), RGB(0, 0, 0x80), RGB(0xFF, 0xFF, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(CmColor::ReadableOn(c.text, c.back), c.shown) << std::hex << c.text << " on " << c.back;
}

TEST(CmColor, PixelBlocksFollowTheDisplayScale) {
  // The side of the block is a whole number of pixels: 1.3 still gives one, 2.0 gives 2 x 2 = 4
  // black pixels.
  struct {
    double scale;
    int block;
  } cases[] = {{1.0, 1}, {1.3, 1}, {2.0, 2}};
  for (auto& c : cases) {
    Dpi dpi(c.scale);
    Surface s(6, 6);
    CmColor::FillPixelBlock(s.dc, 1, 1, RGB(0, 0, 0));
    int black = 0;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) black += s.At(x, y) == RGB(0, 0, 0);
    EXPECT_EQ(black, c.block * c.block) << "scale " << c.scale;
  }
}

TEST(CmColor, BlendPixelBlockMixesByAlpha) {
  Surface s(4, 4, RGB(200, 100, 0));
  // At alpha 0 the result is the colour passed in, not the one on the surface, so the return value
  // does not tell whether anything was painted.
  EXPECT_EQ(CmColor::BlendPixelBlock(s.dc, 0, 0, 0, RGB(0, 0, 255), 1), RGB(0, 0, 255));
  EXPECT_EQ(s.At(0, 0), RGB(200, 100, 0)) << "alpha 0 paints nothing";
  EXPECT_EQ(CmColor::BlendPixelBlock(s.dc, 1, 0, 255, RGB(0, 0, 255), 1), RGB(0, 0, 255));
  EXPECT_EQ(s.At(1, 0), RGB(0, 0, 255));
  // old x (1 - a) + new x a, truncated: a = 102/255 = 0.4
  COLORREF got = CmColor::BlendPixelBlock(s.dc, 2, 0, 102, RGB(0, 0, 255), 1);
  // 200 x 0.6 = 120, 100 x 0.6 = 60 and 255 x 0.4 = 102.
  EXPECT_EQ(got, RGB(120, 60, 102));
  EXPECT_EQ(s.At(2, 0), got);
}

TEST(CuiPainter, DrawEdgeBySideCode) {
  Surface s(10, 10);
  HPEN pen = CreatePen(PS_SOLID, 0, RGB(0, 0, 0));
  HGDIOBJ old = SelectObject(s.dc, pen);
  RECT r{1, 1, 8, 8};
  // DrawEdge is given no colour: it draws with the pen selected into the device context.
  CuiPainter::DrawEdge(s.dc, r, 3, 0);
  EXPECT_EQ(s.Image().pixels, Surface(10, 10).Image().pixels) << "side 3 draws nothing";
  CuiPainter::DrawEdge(s.dc, r, kEdgeLeft, 1);  // (1, 2) to (1, 8): six pixels
  int n = 0;
  for (int y = 0; y < 10; ++y) n += s.At(1, y) == RGB(0, 0, 0);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(s.At(1, 1), RGB(255, 255, 255));
  {
    Dpi dpi(2.0);
    Surface h(20, 20);
    // A pen, unlike a bitmap, may be selected into two device contexts at once. Width 0 means one
    // pixel at any scale, so the second column has to come from DrawEdge.
    SelectObject(h.dc, pen);
    CuiPainter::DrawEdge(h.dc, RECT{2, 2, 16, 16}, kEdgeLeft, 0);
    EXPECT_EQ(h.At(2, 8), RGB(0, 0, 0));
    EXPECT_EQ(h.At(3, 8), RGB(0, 0, 0)) << "two pixels wide on high-resolution screens";
    EXPECT_EQ(h.At(4, 8), RGB(255, 255, 255));
    SelectObject(h.dc, GetStockObject(BLACK_PEN));
  }
  // Both contexts must let go of the pen before DeleteObject, which should not be given a selected
  // pen.
  SelectObject(s.dc, old);
  DeleteObject(pen);
}

TEST(CuiPainter, ArrowsOfSizeOneAndUnknownDirections) {
  Surface s(10, 10);
  CuiPainter::DrawArrow(s.dc, RGB(0, 0, 0), RECT{0, 0, 10, 10}, 1, kArrowDown);
  int n = 0;
  // The mask drops the top byte, which is no part of the colour.
  for (uint32_t p : s.Image().pixels) n += (p & 0xFFFFFF) != 0xFFFFFF;
  EXPECT_EQ(n, 1) << "the tip only";
  Surface t(10, 10);
  CuiPainter::DrawArrow(t.dc, RGB(0, 0, 0), RECT{0, 0, 10, 10}, 5, 3);
  EXPECT_EQ(t.Image().pixels, Surface(10, 10).Image().pixels);
}

// The primitives of one design: a framed box with soft corner dots, a blended
// pixel and a filled block, drawn at the scale given.
void DrawScene(HDC dc, int u) {
  // Positions are multiplied by u, but the thickness of lines, dots and blocks follows the display
  // scale, so the caller must set a matching Dpi first.
  CuiPainter::FillRect(dc, RECT{4 * u, 4 * u, 36 * u, 26 * u}, RGB(230, 236, 245));
  CapiPen pen(dc, RGB(40, 80, 160), PS_SOLID, 0);
  // Right and bottom are one unit less than in the fill, because the fill excludes them while an
  // edge is drawn on them.
  RECT r{4 * u, 4 * u, 35 * u, 25 * u};
  for (int side : {kEdgeLeft, kEdgeTop, kEdgeRight, kEdgeBottom}) CuiPainter::DrawEdge(dc, r, side, 1);
  CuiPainter::DrawSoftDot(dc, RGB(40, 80, 160), 4 * u, 4 * u, 1, 1);
  CuiPainter::DrawSoftDot(dc, RGB(40, 80, 160), 35 * u, 25 * u, -1, -1);
  CmColor::BlendPixelBlock(dc, 20 * u, 15 * u, 128, RGB(255, 0, 0), 1);
  CmColor::FillPixelBlock(dc, 10 * u, 10 * u, RGB(0, 128, 0));
}

TEST(CuiPainter, PrimitivesAtDoubleScaleAreTheArtworkExactlyDoubled) {
  Surface one(40, 30);
  DrawScene(one.dc, 1);
  ExpectReference(one.Image(), "painter_scale1");
  // Set only now, so that the first scene is drawn at scale 1.
  Dpi dpi(2.0);
  Surface two(80, 60);
  DrawScene(two.dc, 2);
  ExpectReference(two.Image(), "painter_scale2");
  EXPECT_EQ(DifferFromDoubled(one.Image(), two.Image()), 0);
}

TEST(CuiPainter, ArrowsDarkenFromTipToBase) {
  Surface s(48, 16);
  const int dirs[4] = {kArrowLeft, kArrowUp, kArrowRight, kArrowDown};
  for (int i = 0; i < 4; ++i) CuiPainter::DrawArrow(s.dc, RGB(60, 140, 255), RECT{i * 12, 2, i * 12 + 12, 14}, 5, dirs[i]);
  ExpectReference(s.Image(), "painter_arrows");
  // Down arrow: tip at the centre moved down by 3, lines above it widen.
  EXPECT_EQ(s.At(36 + 6, 8 + 3), RGB(60, 140, 255));
  HsvColor tip = CmColor::RgbToHsv(s.At(42, 11)), base = CmColor::RgbToHsv(s.At(42, 7));
  EXPECT_LT(base.value, tip.value);
}

}  // namespace
