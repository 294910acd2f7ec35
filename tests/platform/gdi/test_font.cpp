/*
 * Exercises fonts and text: metrics, face substitution, drawing, enumeration and charset lookup.
 * Two kinds of face are used. The test face has simple proportions (each character half as wide as
 * the height, ascent four fifths of it), so its sizes and pixel counts are checked exactly, while
 * the other faces are checked by ranges and comparisons. A font has to be selected into a DC
 * before it can be measured or drawn, and it is released, by selecting the stock font or deleting
 * the DC, before it is deleted.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "GdiTestUtil.h"
#include "platform/gdi/Gdi.h"

namespace {

// A negative height asks for the character height without internal leading, a positive one for the
// whole cell.
HFONT Font(const char16_t* face, int height, int weight = FW_NORMAL, bool underline = false) {
  return CreateFontW(height, 0, 0, 0, weight, 0, underline, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face);
}

}  // namespace

TEST(GdiFont, TestFaceHasExactMetrics) {
  // The face is spelt in another case than in the tests below: the lookup ignores case, yet
  // GetObject returns the name as it was given.
  HFONT f = Font(u"vexlo test FIXED", -20);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(GetObjectType(f), static_cast<DWORD>(OBJ_FONT));
  LOGFONTW lf{};
  EXPECT_EQ(GetObject(f, sizeof lf, &lf), static_cast<int>(sizeof lf));
  EXPECT_EQ(lf.lfHeight, -20);
  EXPECT_EQ(std::u16string(lf.lfFaceName), u"vexlo test FIXED");
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, f);
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(dc, &tm));
  EXPECT_EQ(tm.tmHeight, 20);
  EXPECT_EQ(tm.tmAscent, 16);
  EXPECT_EQ(tm.tmDescent, 4);
  EXPECT_EQ(tm.tmAveCharWidth, 10);
  // The bit works opposite to its name: set means variable pitch, so 0 is a fixed face.
  EXPECT_EQ(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, 0);
  SIZE sz{};
  // The 5 UTF-16 units form 4 characters of 10 pixels each.
  ASSERT_TRUE(GetTextExtentPoint32W(dc, u"abc\U0001F600", 5, &sz));  // a surrogate pair is one character
  EXPECT_EQ(sz.cx, 40);
  EXPECT_EQ(sz.cy, 20);
  DeleteDC(dc);
  DeleteObject(f);
}

TEST(GdiFont, DejaVuFacesStandForTheSystemFaces) {
  HDC dc = CreateCompatibleDC(nullptr);
  struct {
    const char16_t* face;
    // An unknown face falls back to a proportional one.
    bool fixed;
  } cases[] = {{u"Microsoft Sans Serif", false}, {u"Courier New", true}, {u"No Such Face", false}};
  for (auto& c : cases) {
    HFONT f = Font(c.face, -13);
    SelectObject(dc, f);
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(dc, &tm)) << "font files missing?";
    // The height of 13 leaves out the internal leading, so the full cell must come out larger.
    EXPECT_GT(tm.tmHeight, 13);
    EXPECT_LT(tm.tmHeight, 20);
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_EQ((tm.tmPitchAndFamily & TMPF_FIXED_PITCH) == 0, c.fixed);
    SIZE i{}, w{};
    GetTextExtentPoint32W(dc, u"iiii", 4, &i);
    GetTextExtentPoint32W(dc, u"WWWW", 4, &w);
    // Narrow and wide letters measure the same only in a fixed face, which checks the pitch bit
    // against real widths.
    EXPECT_EQ(i.cx == w.cx, c.fixed);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(f);
  }
  // A positive height is the whole cell.
  HFONT cell = Font(u"Microsoft Sans Serif", 30);
  SelectObject(dc, cell);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  // Scaling to whole pixels may miss the requested cell by one.
  EXPECT_NEAR(tm.tmHeight, 30, 1);
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(cell);
  DeleteDC(dc);
}

TEST(GdiFont, BoldIsWiderThanRegular) {
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT regular = Font(u"Microsoft Sans Serif", -20), bold = Font(u"Microsoft Sans Serif", -20, FW_BOLD);
  SIZE a{}, b{};
  SelectObject(dc, regular);
  GetTextExtentPoint32W(dc, u"Hello world", 11, &a);
  SelectObject(dc, bold);
  GetTextExtentPoint32W(dc, u"Hello world", 11, &b);
  EXPECT_GT(b.cx, a.cx);
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(regular);
  DeleteObject(bold);
  DeleteDC(dc);
}

TEST(GdiFont, TextOutInksOnlyTheTextBox) {
  TestSurface s(100, 40);
  HFONT f = Font(u"Microsoft Sans Serif", -16);
  SelectObject(s.dc, f);
  // An opaque background would fill the text box and could hide how little the glyphs themselves
  // paint.
  SetBkMode(s.dc, TRANSPARENT);
  SetTextColor(s.dc, RGB(0, 0, 0));
  ASSERT_TRUE(TextOutW(s.dc, 10, 5, u"Hi", 2));
  SIZE sz{};
  GetTextExtentPoint32W(s.dc, u"Hi", 2, &sz);
  RECT box{10, 5, 10 + sz.cx, 5 + sz.cy};
  // Anything not pure white counts as ink, including the grey edges of smoothed glyphs. Equal
  // totals mean that no ink fell outside the measured box, and the lower bound rules out that
  // nothing was drawn.
  int inked = 100 * 40 - s.Count(RGB(255, 255, 255), RECT{0, 0, 100, 40});
  int inside = sz.cx * sz.cy - s.Count(RGB(255, 255, 255), box);
  EXPECT_GT(inked, 10);
  EXPECT_EQ(inked, inside);
  SelectObject(s.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
}

TEST(GdiFont, DrawTextAlignsAndCalculates) {
  TestSurface s(60, 40);
  HFONT f = Font(u"Vexlo Test Fixed", -10);  // 5 pixels per character, 10 high
  SelectObject(s.dc, f);
  SetTextColor(s.dc, 0);
  SetBkMode(s.dc, TRANSPARENT);
  RECT calc{3, 4, 3, 4};
  // The length -1 means the text ends at its terminator. CR LF is one break, so the two lines are
  // 2 * 10 high and the longer, "cdef", is 4 * 5 wide. The top left corner stays in place.
  EXPECT_EQ(DrawTextW(s.dc, u"ab\r\ncdef", -1, &calc, DT_CALCRECT), 20);
  EXPECT_EQ(calc.right, 3 + 20);
  EXPECT_EQ(calc.bottom, 4 + 20);
  EXPECT_EQ(s.Count(0, RECT{0, 0, 60, 40}), 0);  // measuring draws nothing

  RECT r{0, 0, 60, 30};
  // Right alignment starts the cell at 60 - 5 = 55, bottom alignment at 30 - 10 = 20.
  EXPECT_EQ(DrawTextW(s.dc, u"x", 1, &r, DT_SINGLELINE | DT_RIGHT | DT_BOTTOM), 10);
  // The box of "x" is 4 x 8 (one pixel short of the cell, ascent 8) at 55..59, 20..28.
  EXPECT_EQ(s.Count(0, RECT{55, 20, 59, 28}), 32);
  // The same count over the whole surface shows that nothing was drawn elsewhere.
  EXPECT_EQ(s.Count(0, RECT{0, 0, 60, 40}), 32);

  TestSurface c(60, 40);
  SelectObject(c.dc, f);
  SetTextColor(c.dc, 0);
  RECT narrow{0, 0, 7, 10};  // clipped to the rectangle
  DrawTextW(c.dc, u"xxxx", 4, &narrow, DT_SINGLELINE);
  // The first box fills columns 0 to 3; the second starts at 5 and loses all but columns 5 and 6
  // to the edge at 7.
  EXPECT_EQ(c.Count(0, RECT{0, 0, 60, 40}), 4 * 8 + 2 * 8);
  RECT centre{0, 0, 60, 10};
  TestSurface d(60, 10);
  SelectObject(d.dc, f);
  SetTextColor(d.dc, 0);
  // Two characters are 10 wide, so they start at (60 - 10) / 2 = 25.
  DrawTextW(d.dc, u"xx", 2, &centre, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  EXPECT_EQ(d.Count(0, RECT{25, 0, 35, 10}), 2 * 4 * 8);
  // The font is selected in three DCs, and each has to let go of it before it is deleted.
  SelectObject(s.dc, GetStockObject(SYSTEM_FONT));
  SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
  SelectObject(d.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
}

TEST(GdiFont, OpaqueModeFillsBackground) {
  TestSurface s(20, 10);
  HFONT f = Font(u"Vexlo Test Fixed", -10);
  SelectObject(s.dc, f);
  SetBkMode(s.dc, OPAQUE);
  SetBkColor(s.dc, RGB(0, 0, 255));
  SetTextColor(s.dc, RGB(255, 0, 0));
  TextOutW(s.dc, 0, 0, u" x", 2);
  EXPECT_EQ(s.Count(RGB(255, 0, 0), RECT{0, 0, 20, 10}), 32);
  // Two cells of 5 x 10 are filled, the space included, and the glyph covers 32 of those 100
  // pixels.
  EXPECT_EQ(s.Count(RGB(0, 0, 255), RECT{0, 0, 20, 10}), 100 - 32);
  SelectObject(s.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
}

TEST(GdiFont, EnumeratesFacesWithPitch) {
  struct Seen {
    int count = 0;
    bool courierFixed = false, sansVariable = false;
  } seen;
  // The callback is a plain function pointer and cannot capture, so the results travel through the
  // LPARAM as a pointer to seen. Returning 1 asks for the next face.
  EnumFontFamiliesW(
      nullptr, nullptr,
      [](const LOGFONTW* lf, const TEXTMETRICW* tm, DWORD, LPARAM p) {
        auto* s = reinterpret_cast<Seen*>(p);
        ++s->count;
        bool fixed = !(tm->tmPitchAndFamily & TMPF_FIXED_PITCH);
        if (std::u16string(lf->lfFaceName) == u"Courier New") s->courierFixed = fixed;
        if (std::u16string(lf->lfFaceName) == u"Microsoft Sans Serif") s->sansVariable = !fixed;
        return 1;
      },
      reinterpret_cast<LPARAM>(&seen));
  EXPECT_GE(seen.count, 3);
  EXPECT_TRUE(seen.courierFixed);
  EXPECT_TRUE(seen.sansVariable);
  int calls = 0;
  // The comma expression counts the call and then returns 0.
  EnumFontFamiliesW(
      nullptr, nullptr, [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM p) { return ++*reinterpret_cast<int*>(p), 0; },
      reinterpret_cast<LPARAM>(&calls));
  EXPECT_EQ(calls, 1);  // 0 stops the enumeration
}

TEST(GdiFont, CharsetOfCodePage) {
  struct {
    UINT cp;
    BOOL ok;
    UINT charset;
  } cases[] = {{1252, TRUE, ANSI_CHARSET}, {1251, TRUE, RUSSIAN_CHARSET}, {932, TRUE, SHIFTJIS_CHARSET},
               {0, FALSE, 0}, {65001, FALSE, 0}};
  for (auto& c : cases) {
    CHARSETINFO ci{};
    // With TCI_SRCCODEPAGE the code page number itself is passed in the pointer argument, not an
    // address, hence the casts.
    EXPECT_EQ(TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<uintptr_t>(c.cp)), &ci, TCI_SRCCODEPAGE), c.ok);
    if (c.ok) {
      EXPECT_EQ(ci.ciCharset, c.charset);
    }
  }
}
