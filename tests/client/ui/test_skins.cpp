// Icon strips, skins, scroll bars and style renderers: their rules, and what
// they draw compared with reference pictures.
#include "PixelTest.h"
#include "client/ui/CuiIconStrip.h"
#include "client/ui/CuiSkin.h"
#include "client/ui/CuiStyleRenderer.h"
#include "platform/kernel/Resource.h"

using namespace pixeltest;

namespace {

// ---- Icon strips --------------------------------------------------------------------

TEST(CuiIconStrip, TheSizeClassFollowsTheSmallerSide) {
  // Each size class is one bit of the mask, and this strip has all eight, so the widths below come
  // from the size rule and not from gaps in the strip.
  CuiIconStrip s;
  ASSERT_TRUE(s.Load(5121));
  EXPECT_EQ(s.GetClasses(), 0xFFu);
  // The smaller side decides: 20 x 40 is treated as 20 and gets the 16-pixel icon. The pairs 9/10
  // and 447/448 mark the limits, below and above which nothing is prepared and the width is 0.
  struct {
    int w, h;
    int width;  // of the prepared icon; 0 none
  } cases[] = {{9, 9, 0},    {10, 10, 12},  {20, 40, 16},   {16, 16, 16},  {23, 23, 16},
               {120, 120, 96}, {400, 400, 384}, {447, 447, 384}, {448, 448, 0}};
  for (auto& c : cases) {
    s.Prepare(RECT{0, 0, c.w, c.h}, 0);
    EXPECT_EQ(s.GetWidth(), c.width) << c.w << " x " << c.h;
  }
  s.Prepare(RECT{0, 0, 120, 120}, 0);
  // A side of 120 takes the 48-pixel class twice enlarged, 2 x 48 = 96, which is the width the
  // table expects for it.
  EXPECT_EQ(s.GetClass(), 0x10) << "the 48-pixel icon";
  EXPECT_EQ(s.GetMultiplier(), 2);
}

TEST(CuiIconStrip, ASmallRectangleDrawsTheTwelvePixelIconStickingOut) {
  // A strip of one fully inked 12-pixel icon.
  std::vector<BYTE> strip{0x01, 0, 0, 0x02, 0x46, 12, 12};
  // An entry is seven header bytes, four bytes for each pixel, four more bytes and then the edge
  // records. Here that makes 7 + 144 x 4 + 4 = 587 bytes, with no edge records at the end.
  for (int i = 0; i < 144; ++i) strip.insert(strip.end(), {0xFF, 0, 0, 0});
  strip.insert(strip.end(), {0, 0, 0, 0});
  CuiIconStrip s;
  ASSERT_TRUE(s.LoadBytes(1, strip.data(), strip.size()));
  Surface out(20, 20);
  // Prepare chooses and builds the icon, Draw only places it, so Prepare has to come first. The
  // 12-pixel icon is centred on the 10-pixel rectangle and covers 4 to 15 in both directions.
  s.Prepare(RECT{5, 5, 15, 15}, 0);
  s.Draw(out.dc, RECT{5, 5, 15, 15});
  int inked = 0, outside = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      bool ink = out.At(x, y) != RGB(255, 255, 255);
      inked += ink;
      // Right and bottom are exclusive, so x = 15 already counts as outside.
      outside += ink && (x < 5 || x >= 15 || y < 5 || y >= 15);
    }
  EXPECT_EQ(inked, 144);
  EXPECT_EQ(outside, 144 - 100) << "12 pixels in 10, one more on each side";
  EXPECT_NE(out.At(4, 4), RGB(255, 255, 255));
  EXPECT_NE(out.At(15, 15), RGB(255, 255, 255));
}

TEST(CuiIconStrip, PreparingAgainRebuildsOnlyWhenClassMultiplierOrTintChange) {
  CuiIconStrip s;
  s.Load(5122);
  // Sides of 32 and 40 lead to the same class and multiplier, so the second call keeps the icon
  // built by the first and the count stays at 1.
  s.Prepare(RECT{0, 0, 32, 32}, 0);
  s.Prepare(RECT{0, 0, 40, 40}, 0);  // the same class
  EXPECT_EQ(s.GetBuildCount(), 1);
  s.Prepare(RECT{0, 0, 40, 40}, RGB(200, 0, 0));
  EXPECT_EQ(s.GetBuildCount(), 2) << "only the tint changed";
  // A resource with the 48-pixel class alone: natural size up to 63, then
  // doubled; the class is the same, the icon is not.
  std::vector<BYTE> only48;
  {
    // A null module means the running program, so the strip has to be linked into the test itself
    // as a resource of type BCI.
    HRSRC r = FindResourceW(nullptr, MAKEINTRESOURCEW(5121), u"BCI");
    const BYTE* p = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, r)));
    std::vector<BciIcon> icons;
    ASSERT_TRUE(ParseBci(p, SizeofResource(nullptr, r), icons));
    size_t at = 0;
    for (auto& i : icons) {
      // The length of an entry is worked out from its parsed form: 5 + 2 header bytes, 4 for each
      // pixel, 4 more, and 6 for each edge. ParseBci must return the icons in strip order, or the
      // running offset would point into the wrong entry.
      size_t len = 5 + 2 + i.pixels.size() * 4 + 4 + i.edges.size() * 6;
      // The raw bytes are copied, so the new strip is exactly one entry as it stands in the
      // resource.
      if (i.sizeClass == 0x10) only48.assign(p + at, p + at + len);
      at += len;
    }
  }
  CuiIconStrip t;
  ASSERT_TRUE(t.LoadBytes(1, only48.data(), only48.size()));
  t.Prepare(RECT{0, 0, 50, 50}, 0);
  EXPECT_EQ(t.GetWidth(), 48);
  // At 70 the doubled icon is wider than the rectangle (96 against 70). The class bit is the same
  // as for 50, so a check of the class alone would wrongly keep the 48-pixel icon.
  t.Prepare(RECT{0, 0, 70, 70}, 0);
  EXPECT_EQ(t.GetWidth(), 96) << "the doubled icon is built, not the natural one kept";
  t.Prepare(RECT{0, 0, 20, 20}, 0);
  EXPECT_EQ(t.GetWidth(), 48) << "from 10 pixels on the only class serves";
}

TEST(CuiIconStrip, AMissingOrDamagedResourceDrawsNothing) {
  CuiIconStrip s;
  EXPECT_FALSE(s.Load(4999));
  EXPECT_EQ(s.GetClasses(), 0u);
  // The bytes end right after the seven-byte header. By the entry layout used above, a 1 x 1 icon
  // without edges would need 7 + 4 + 4 = 15.
  const BYTE bad[] = {0x01, 0, 0, 0, 99, 1, 1};
  EXPECT_FALSE(s.LoadBytes(7, bad, sizeof bad));
  Surface out(16, 16);
  // Prepare and Draw must be harmless after a failed load, since callers may go on without looking
  // at the result.
  s.Prepare(RECT{0, 0, 16, 16}, 0);
  s.Draw(out.dc, RECT{0, 0, 16, 16});
  EXPECT_EQ(out.Image().pixels, Surface(16, 16).Image().pixels);
}

TEST(CuiIconStrip, ATintRecoloursEveryVisiblePixelButNotTheTransparentOnes) {
  // The background is 240 grey rather than white, so that a transparent pixel can be told from one
  // painted white.
  Surface out(84, 36, RGB(240, 240, 240));
  CuiIconStrip check, magnifier;
  check.Load(5121);
  magnifier.Load(5122);
  check.Prepare(RECT{0, 0, 32, 32}, 0);
  check.Draw(out.dc, RECT{2, 2, 34, 34});
  magnifier.Prepare(RECT{0, 0, 24, 24}, RGB(200, 30, 30));
  magnifier.Draw(out.dc, RECT{40, 6, 64, 30});
  check.Prepare(RECT{0, 0, 16, 16}, RGB(20, 120, 220));
  check.Draw(out.dc, RECT{66, 10, 82, 26});
  ExpectReference(out.Image(), "iconstrip_tinted");
  int red = 0, darkInRed = 0;
  for (int y = 6; y < 30; ++y)
    for (int x = 40; x < 64; ++x) {
      COLORREF c = out.At(x, y);
      // Only fully covered pixels have the exact tint; partly covered ones are mixed with the
      // background.
      red += c == RGB(200, 30, 30);
      // A mix of the tint with the background keeps red between 200 and 240, so a pixel with all
      // three channels under 100 could only come from a colour stored in the strip.
      darkInRed += GetRValue(c) < 100 && GetGValue(c) < 100 && GetBValue(c) < 100;
    }
  EXPECT_GT(red, 20);
  EXPECT_EQ(darkInRed, 0) << "no stored colour is left";
  EXPECT_EQ(out.At(41, 7), RGB(240, 240, 240)) << "transparent stays transparent";
}

// ---- Skins ---------------------------------------------------------------------------

TEST(CuiSkin, AMissingStyleTakesTheFirstRecordAndAMissingVariantIsEmpty) {
  // The two lookups fail differently: an unknown style (9) falls back to the first record and
  // still loads, while an unknown variant (6) makes Load return false and leaves the skin empty.
  CuiSkin first, nine, six;
  ASSERT_TRUE(first.Load(false, 1, 0));
  ASSERT_TRUE(nine.Load(false, 9, 0));
  EXPECT_EQ(nine.Fill(0).m_x, first.Fill(0).m_x);
  EXPECT_EQ(nine.BaseWidth(), first.BaseWidth());
  EXPECT_FALSE(six.Load(false, 1, 6));
  EXPECT_TRUE(six.IsEmpty());
  RECT r{10, 10, 50, 30}, o;
  // On an empty skin Apply returns false but still writes the output, which is then the input
  // rectangle unchanged. A caller can go on using o either way.
  EXPECT_FALSE(six.Inset(0).Apply(r, o));
  EXPECT_EQ(o.left, 10);
  EXPECT_EQ(o.right, 50);
  Surface out(60, 40);
  six.Fill(0).PaintCorner(six.SkinDC(), out.dc, r, 3);
  EXPECT_EQ(out.Image().pixels, Surface(60, 40).Image().pixels);
}

TEST(CuiSkin, ATintRecoloursTheEdgePixelsToo) {
  CuiSkin plain, tinted;
  ASSERT_TRUE(plain.Load(false, 1, 0));
  ASSERT_TRUE(tinted.Load(false, 1, 0, RGB(255, 128, 0)));
  // Counting the edges keeps the test from passing on a skin that has none, where the inner loop
  // would never run.
  size_t edges = 0;
  for (int i = 0; i < 8; ++i) {
    // The sizes must agree before the loop, because k indexes both lists.
    ASSERT_EQ(plain.Fill(i).m_edges.size(), tinted.Fill(i).m_edges.size());
    for (size_t k = 0; k < tinted.Fill(i).m_edges.size(); ++k) {
      const BciEdge &a = plain.Fill(i).m_edges[k], &b = tinted.Fill(i).m_edges[k];
      EXPECT_EQ(RGB(b.red, b.green, b.blue), RGB(255, 128, 0));
      EXPECT_EQ(b.alpha, a.alpha) << "the coverage stays";
      ++edges;
    }
  }
  EXPECT_GT(edges, 0u) << "the rounded corners have edge pixels";
}

TEST(CuiSkin, HighResolutionScreensDoubleInsetsTilesAndBase) {
  CuiSkin one;
  one.Load(false, 1, 0);
  RECT a;
  one.GetContentInsets(a);
  // The first skin is loaded before the scale changes but read after it. Its numbers must stay
  // those of scale 1, so a skin takes its scale when it is loaded and has to be loaded again after
  // a change.
  Dpi dpi(2.0);
  CuiSkin two;
  two.Load(false, 1, 0);
  EXPECT_EQ(two.BaseWidth(), 2 * one.BaseWidth());
  EXPECT_EQ(two.Inset(0).m_left, 2 * one.Inset(0).m_left);
  EXPECT_EQ(two.Fill(5).m_x, 2 * one.Fill(5).m_x);
  EXPECT_EQ(two.Fill(0).Width(), 8);
}

TEST(CuiSkinInset, PlaceAndApplyByFlags) {
  CuiSkinInset in;
  // The last value is a set of side flags: 1 left, 4 right, 8 bottom. With left and right both
  // named, Place leaves the part between them, 16 to 100 - 16 = 84.
  in.Read(BcfInset{0, 16, 0, 16, 0, 5});
  RECT o;
  in.Place(RECT{0, 0, 100, 15}, o);
  EXPECT_EQ(o.left, 16);
  EXPECT_EQ(o.right, 84);
  // With the right side alone, Place gives the strip along that side instead: 100 - 16 = 84 up to
  // 100.
  in.Read(BcfInset{1, 16, 0, 16, 15, 4});
  in.Place(RECT{0, 0, 100, 15}, o);
  EXPECT_EQ(o.left, 84);
  EXPECT_EQ(o.right, 100);
  // Apply moves in only the named sides: left to 0 + 1 and bottom to 10 - 4 = 6. The values given
  // for top and right are ignored.
  in.Read(BcfInset{0, 1, 2, 3, 4, 1 | 8});
  in.Apply(RECT{0, 0, 10, 10}, o);
  EXPECT_EQ(o.left, 1);
  EXPECT_EQ(o.top, 0) << "top not named";
  EXPECT_EQ(o.bottom, 6);
}

TEST(CuiSkinInset, TheChamferRegionCutsFortyFiveDegreeCorners) {
  CuiSkinInset in;
  in.Read(BcfInset{2, 2, 2, 2, 2, 15});
  // The second rectangle limits the region to pixels 1 to 18. With insets of 2 each corner loses
  // three pixels, at the top left (1,1), (2,1) and (1,2), while the diagonal (3,1), (2,2), (1,3)
  // stays in. The caller owns the region and must delete it.
  HRGN rgn = in.ChamferRegion(RECT{0, 0, 20, 20}, RECT{1, 1, 19, 19});
  ASSERT_TRUE(rgn);
  for (POINT p : {POINT{1, 1}, POINT{2, 1}, POINT{1, 2}, POINT{18, 1}, POINT{17, 1}, POINT{18, 2}, POINT{18, 18},
                  POINT{1, 18}})
    EXPECT_FALSE(PtInRegion(rgn, p.x, p.y)) << p.x << "," << p.y;
  for (POINT p : {POINT{3, 1}, POINT{1, 3}, POINT{2, 2}, POINT{10, 1}, POINT{16, 1}, POINT{18, 3}})
    EXPECT_TRUE(PtInRegion(rgn, p.x, p.y)) << p.x << "," << p.y;
  EXPECT_FALSE(PtInRegion(rgn, 0, 10)) << "nothing beyond the inner limit";
  DeleteObject(rgn);
  // An inset that was never read yields no region, so there is nothing to delete; callers have to
  // allow for null.
  CuiSkinInset absent;
  EXPECT_EQ(absent.ChamferRegion(RECT{0, 0, 5, 5}, RECT{0, 0, 5, 5}), nullptr);
}

// ---- Scroll bars ------------------------------------------------------------------------

TEST(CuiScrollRenderer, TheThumbFollowsPositionAndRange) {
  CuiScrollRenderer r;
  ASSERT_TRUE(r.Load(1, 0));
  EXPECT_EQ(r.HorizontalThickness(), 15);
  Surface out(200, 15);
  // Paint is also what computes the layout: it writes the rectangles of arrows, track and thumb
  // into the state, so they are valid only after a call and for the values used in it.
  CuiScrollState st;
  const RECT bar{0, 0, 200, 15};
  st.m_nRange = 0;
  r.Paint(out.dc, bar, st, 0);
  EXPECT_EQ(st.m_bThumb, 0) << "range 0: no thumb";
  EXPECT_EQ(st.m_rcTrack.left, 16);
  EXPECT_EQ(st.m_rcTrack.right, 184);
  EXPECT_EQ(st.m_rcFirst.right, 16);
  EXPECT_EQ(st.m_rcSecond.left, 184);
  // The thumb length is the track divided by range + 1. The track is 184 - 16 = 168, so a range of
  // 9 gives 168 / 10 = 16, above the minimum of 13.
  st.m_nRange = 9;
  st.m_nPos = 0;
  r.Paint(out.dc, bar, st, 0);
  ASSERT_EQ(st.m_bThumb, 1);
  EXPECT_EQ(st.m_rcThumb.right - st.m_rcThumb.left, 168 / 10 < 13 ? 13 : 168 / 10) << "a tenth, at least its tiles";
  EXPECT_EQ(st.m_rcThumb.left, 16);
  st.m_nPos = 9;
  r.Paint(out.dc, bar, st, 0);
  EXPECT_EQ(st.m_rcThumb.right, 184);
  st.m_nPos = 50;
  r.Paint(out.dc, bar, st, 0);
  EXPECT_EQ(st.m_rcThumb.right, 184) << "beyond the range stays at the end";
  // 168 / 1001 is 0 in whole numbers, so here the minimum length takes over.
  st.m_nRange = 1000;
  r.Paint(out.dc, bar, st, 0);
  EXPECT_EQ(st.m_rcThumb.right - st.m_rcThumb.left, 13) << "never shorter than cap + grip + cap";
}

TEST(CuiScrollRenderer, BarsInBothDirectionsAndPressedParts) {
  Surface out(120, 80, RGB(255, 255, 255));
  CuiScrollRenderer h, v;
  h.Load(1, 0);
  v.Load(2, 1);
  EXPECT_EQ(v.VerticalThickness(), 15);
  CuiScrollState sh, sv;
  sh.m_nRange = 4, sh.m_nPos = 1;
  sv.m_nRange = 3, sv.m_nPos = 3;
  // Paint is given the whole area and finds the bar's place itself: the horizontal one starts at
  // 80 - 15 = 65, the vertical one at 120 - 15 = 105.
  h.Paint(out.dc, RECT{0, 0, 100, 80}, sh, CuiScrollRenderer::kPressedFirst);
  v.Paint(out.dc, RECT{0, 0, 120, 60}, sv, CuiScrollRenderer::kPressedThumb);
  ExpectReference(out.Image(), "scrollbars");
  EXPECT_EQ(sh.m_rcTrack.top, 65) << "along the bottom";
  EXPECT_EQ(sv.m_rcTrack.left, 105) << "along the right side";
  // Position equals range, so the thumb touches the end of the track, 60 - 16 = 44, just before
  // the second arrow.
  EXPECT_EQ(sv.m_rcThumb.bottom, 44);
}

// ---- Style renderers ----------------------------------------------------------------------

CuiDrawStyle Style(RECT r, BYTE border = 2, BYTE shadow = 0, COLORREF back = RGB(250, 250, 210)) {
  // Fields not set here keep the defaults of CuiDrawStyle; the tests count on these being visible
  // and skinned. The highlight is the same orange that the renderers are built with.
  CuiDrawStyle s;
  s.m_rect = r;
  s.m_bBorderStyle = border;
  s.m_bDropShadow = shadow;
  s.m_crBack1 = back;
  s.m_crHighlight = RGB(255, 128, 0);
  return s;
}

TEST(CuiStyleRenderer, InvisibleAndPlainStyles) {
  CuiStyleRenderer r(false, 1, RGB(255, 128, 0));
  Surface out(60, 40);
  CuiDrawStyle s = Style(RECT{10, 10, 50, 30}, 2, 2);
  s.m_bVisible = 0;
  r.Paint(r.Part(0), out.dc, s, 0);
  EXPECT_EQ(out.Image().pixels, Surface(60, 40).Image().pixels) << "not even the background";
  s.m_bVisible = 1;
  s.m_bSkinned = 0;
  r.Paint(r.Part(0), out.dc, s, 0);
  RECT all{0, 0, 60, 40};
  int back = 0, white = 0;
  // Image pixels hold red in the high byte, the reverse of a COLORREF, so RGB(250, 250, 210) reads
  // 0xFAFAD2 here.
  for (uint32_t p : out.Image().pixels) back += (p & 0xFFFFFF) == 0xFAFAD2, white += (p & 0xFFFFFF) == 0xFFFFFF;
  EXPECT_EQ(back, 40 * 20) << "the whole rectangle in back colour 1";
  EXPECT_EQ(white, 60 * 40 - 40 * 20) << "no shadow, no border";
  (void)all;
  // Parts run from 0 to 5, and an index outside gives null rather than another part.
  EXPECT_EQ(r.Part(6), nullptr);
  EXPECT_EQ(r.Part(-1), nullptr);
}

TEST(CuiStyleRenderer, FocusHighlightsTheBorderOnlyForFramesWithBorderStyleTwo) {
  CuiStyleRenderer r(false, 1, RGB(255, 128, 0));
  // Each call paints on a fresh surface, so no highlight is left over from the call before. The
  // point (30, 10) lies in the middle of the top border, away from the rounded corners.
  auto borderHasHighlight = [&](int part, BYTE border) {
    Surface out(60, 40);
    r.Paint(r.Part(part), out.dc, Style(RECT{10, 10, 50, 30}, border), CuiStyleRenderer::kFocused);
    return out.At(30, 10) == RGB(255, 128, 0);
  };
  EXPECT_TRUE(borderHasHighlight(0, 2));
  EXPECT_TRUE(borderHasHighlight(1, 2));
  EXPECT_FALSE(borderHasHighlight(3, 2));
  EXPECT_FALSE(borderHasHighlight(4, 2));
  EXPECT_FALSE(borderHasHighlight(0, 1));
}

TEST(CuiStyleRenderer, TheShadowReachesFourPixelsAndStaysInTheClipBox) {
  for (double scale : {1.0, 2.0}) {
    Dpi dpi(scale);
    // The shadow's reach follows the display scale although the rectangle does not: 4 pixels at
    // scale 1 and 8 at scale 2. The samples right of the edge at 50 are thus 51 and 53 for shadow,
    // 54 and 58 for the clear background.
    const int d = scale == 2.0 ? 8 : 4;
    CuiStyleRenderer r(false, 1, RGB(255, 128, 0));
    Surface out(80, 60);
    r.Paint(r.Part(0), out.dc, Style(RECT{10, 10, 50, 30}, 2, 2), 0);
    EXPECT_NE(out.At(50 + d - 1 - d / 2, 25), RGB(255, 255, 255)) << scale;
    EXPECT_EQ(out.At(50 + d, 25), RGB(255, 255, 255)) << scale;
    EXPECT_NE(out.At(30, 30 + d / 2 - 1), RGB(255, 255, 255)) << scale;
    Surface clipped(80, 60);
    HRGN clip = CreateRectRgn(0, 0, 51, 60);
    SelectClipRgn(clipped.dc, clip);
    // SelectClipRgn takes a copy, so the region can be deleted at once.
    DeleteObject(clip);
    // The clip ends at x = 51, while the sample lies at 52 or 54, where the shadow would fall
    // without it. The renderer must therefore respect the caller's clip.
    r.Paint(r.Part(0), clipped.dc, Style(RECT{10, 10, 50, 30}, 2, 2), 0);
    SelectClipRgn(clipped.dc, nullptr);
    EXPECT_EQ(clipped.At(50 + d / 2, 25), RGB(255, 255, 255)) << "clipped away";
  }
}

TEST(CuiStyleRenderer, TheSidePartIsASquareAgainstItsSide) {
  CuiStyleRenderer r(false, 1, RGB(255, 128, 0));
  CuiSkin* part = r.Part(0);  // its inset 3 names the right side
  ASSERT_TRUE(part->Inset(3).m_bPresent);
  CuiDrawStyle e = Style(RECT{0, 0, 100, 20}), side = Style(RECT{});
  RECT content;
  // LayoutContent fills in the rectangle of the side part, which starts empty, and shortens the
  // content to end where the side part begins. Here the square is 18 on a side and runs from 99 -
  // 18 = 81 to 99.
  r.LayoutContent(part, e, side, content);
  EXPECT_EQ(side.m_rect.right, 99);
  EXPECT_EQ(side.m_rect.right - side.m_rect.left, side.m_rect.bottom - side.m_rect.top);
  EXPECT_EQ(side.m_rect.bottom - side.m_rect.top, 18);
  EXPECT_EQ(content.right, side.m_rect.left);
  // In a width of 12 an 18-pixel square would begin left of the element, so its left edge is held
  // at the start of the content.
  CuiDrawStyle narrow = Style(RECT{0, 0, 12, 20});
  r.LayoutContent(part, narrow, side, content);
  EXPECT_EQ(side.m_rect.left, 3) << "not left of the content";
  EXPECT_EQ(content.right, content.left) << "the side part takes the whole content width";
}

// Every variant of a style as a frame, and a button, at one scale.
void DrawFrames(HDC dc, int u, bool focus) {
  // The renderers are built inside the function, after the caller has set the scale, because skins
  // take their metrics when they load.
  CuiStyleRenderer r(false, 1, RGB(255, 128, 0));
  for (int part = 0; part < 6; ++part) {
    // Frames are 24 wide and 30 apart, so the sixth ends at 178 and fits the 190 of the surface.
    // Only part 1 gets a shadow.
    CuiDrawStyle s = Style(RECT{(4 + part * 30) * u, 4 * u, (4 + part * 30 + 24) * u, 22 * u}, 2, part == 1 ? 2 : 0);
    r.Paint(r.Part(part), dc, s, focus ? static_cast<DWORD>(CuiStyleRenderer::kFocused) : 0u);
  }
  CuiStyleRenderer button(false, 4, RGB(255, 128, 0));
  CuiDrawStyle b = Style(RECT{4 * u, 28 * u, 64 * u, 44 * u}, 2, 2, RGB(239, 239, 239));
  button.Paint(button.Part(1), dc, b, 0);
  CuiDrawStyle combo = Style(RECT{80 * u, 28 * u, 150 * u, 44 * u}, 2, 0, RGB(255, 255, 255)), side = Style(RECT{});
  RECT content;
  button.Paint(button.Part(0), dc, combo, 0);
  // This has to come before the side part and the arrow are drawn, as both use the rectangle it
  // fills in.
  button.LayoutContent(button.Part(0), combo, side, content);
  side.m_crBack1 = RGB(200, 200, 200);
  button.Paint(button.Part(4), dc, side, 0);
  CuiPainter::DrawArrow(dc, RGB(0, 0, 0), side.m_rect, 4, kArrowDown);
}

TEST(CuiStyleRenderer, FramesAndButtonsFromTheSkinInEveryVariant) {
  Surface one(190, 50, RGB(255, 255, 255));
  DrawFrames(one.dc, 1, false);
  ExpectReference(one.Image(), "frames_scale1");
  Surface focused(190, 50, RGB(255, 255, 255));
  DrawFrames(focused.dc, 1, true);
  ExpectReference(focused.Image(), "frames_focused");
  Dpi dpi(2.0);
  Surface two(380, 100, RGB(255, 255, 255));
  DrawFrames(two.dc, 2, false);
  ExpectReference(two.Image(), "frames_scale2");
}

TEST(CuiStyleRenderer, RightToLeftMirrorsTheWholeElement) {
  auto draw = [](bool rtl) {
    Surface out(120, 40, RGB(255, 255, 255));
    // A right-to-left device context counts x from the right edge, so the same coordinates below
    // serve both directions.
    if (rtl) SetLayout(out.dc, LAYOUT_RTL);
    CuiStyleRenderer r(rtl, 1, RGB(255, 128, 0));
    CuiDrawStyle combo = Style(RECT{6, 6, 100, 26}, 2, 2), side = Style(RECT{});
    RECT content;
    r.Paint(r.Part(0), out.dc, combo, static_cast<DWORD>(CuiStyleRenderer::kFocused));
    r.LayoutContent(r.Part(0), combo, side, content);
    side.m_crBack1 = RGB(180, 200, 230);
    r.Paint(r.Part(4), out.dc, side, 0);
    CuiPainter::DrawArrow(out.dc, RGB(0, 0, 0), side.m_rect, 4, kArrowDown);
    CuiIconStrip icon;
    icon.Load(5122);
    icon.Prepare(RECT{0, 0, 16, 16}, 0);
    icon.Draw(out.dc, RECT{content.left, 8, content.left + 16, 24});
    SetLayout(out.dc, 0);
    return out.Image();
  };
  // Column x of one picture is compared with column width - 1 - x of the other, so 0 is held
  // against 119. The icon and the shadow must therefore be mirrored too, not just moved.
  vx::Image ltr = draw(false), rtl = draw(true);
  ExpectReference(rtl, "rtl_combo");
  long differ = 0;
  for (int y = 0; y < ltr.height; ++y)
    for (int x = 0; x < ltr.width; ++x)
      differ += rtl.pixels[static_cast<size_t>(y) * rtl.width + x] !=
                ltr.pixels[static_cast<size_t>(y) * ltr.width + (ltr.width - 1 - x)];
  EXPECT_EQ(differ, 0) << "right to left is the mirror image";
}

}  // namespace

// A strip cut short inside an entry is refused whole: no class of it is
// used (the entries before the cut are not read as if the rest were zeros),
// and what was loaded before is gone.
TEST(CuiIconStrip, AStripCutInsideAnEntryIsRefusedWhole) {
  HRSRC r = FindResourceW(nullptr, MAKEINTRESOURCEW(5121), u"BCI");
  ASSERT_NE(r, nullptr);
  const BYTE* p = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, r)));
  const size_t n = SizeofResource(nullptr, r);
  // The cuts fall on the last byte, a few bytes before the end, in the middle, and at 6, which is
  // inside the seven-byte header of the first entry.
  for (size_t cut : {n - 1, n - 7, n / 2, size_t{6}}) {
    SCOPED_TRACE(cut);
    CuiIconStrip s;
    // The whole strip is loaded first, so that the refused load has something to clear; otherwise
    // an empty class mask would prove nothing.
    ASSERT_TRUE(s.LoadBytes(5121, p, n));
    ASSERT_EQ(s.GetClasses(), 0xFFu);
    EXPECT_FALSE(s.LoadBytes(5121, p, cut));
    EXPECT_EQ(s.GetClasses(), 0u);
    Surface out(40, 40);
    s.Prepare(RECT{0, 0, 40, 40}, 0);
    s.Draw(out.dc, RECT{0, 0, 40, 40});
    EXPECT_EQ(out.Image().pixels, Surface(40, 40).Image().pixels);
  }
}
