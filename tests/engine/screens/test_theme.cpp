// The theme: the property set read from a record, defaults, chains, fonts,
// and a theme of the application database applied to prompts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/VarArgs.h"
#include "engine/screens/CmTheme.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"
#include "tests/client/ui/PixelTest.h"
#include "tests/data/AppDbTestUtil.h"
#include "tests/engine/screens/ScreenTestHost.h"

using namespace screentest;

namespace {

// A record with one attribute set: group g, item i.
std::u16string Record(int group, int item, const std::u16string& text) {
  std::u16string r(static_cast<size_t>(group - 1), u'\u0004');
  r += std::u16string(static_cast<size_t>(item - 1), u'\u0001');
  return r + text;
}

}  // namespace

TEST(Theme, AnEmptyRecordGivesTheDefaults) {
  CmTheme theme(nullptr);
  theme.Load(u"", false);
  EXPECT_EQ(std::u16string(theme.GetString(THM_SCREENSIZE)), u"240x320");
  EXPECT_EQ(std::u16string(theme.GetString(THM_FONTNAME)), u"Microsoft Sans Serif");
  EXPECT_EQ(theme.GetColor(THM_FORM_BACKCOLOR1), 0x200000u);
  EXPECT_EQ(theme.GetColor(THM_FORM_BACKCOLOR2), 0x6C4900u);
  EXPECT_EQ(theme.GetValue(THM_FORM_BACKFILL), GRADFILL_VERT);
  EXPECT_EQ(theme.GetValue(THM_FORM_FONTSIZE), 10);
  EXPECT_EQ(theme.GetValue(THM_FORM_FONTSTYLE), FONT_NORMAL);
  EXPECT_EQ(theme.GetValue(THM_LIST_ROWPADDING), 4);  // a record default, no applied one
  EXPECT_EQ(theme.GetLong(THM_MENU_PADLEFT), 3);
  EXPECT_EQ(theme.GetLong(THM_STRIP_HEIGHT), 36);
  EXPECT_EQ(std::u16string(theme.GetString(THM_MENU_BACKTEXT)), u"Back");
  EXPECT_EQ(std::u16string(theme.GetString(THM_MENU_EXITTEXT)), u"Logoff");
  EXPECT_EQ(std::u16string(theme.GetString(THM_FORM_IMAGE)), u"");
  EXPECT_FALSE(theme.GetBool(THM_STRIP_VISIBLE));
  EXPECT_TRUE(theme.GetBool(THM_MENU_HEADER));
  EXPECT_EQ(theme.GetValue(THM_STRIP_FONTSIZE), 8);
  CmPropValue v;
  EXPECT_FALSE(theme.GetProperty(0, v));
  EXPECT_EQ(v.GetType(), 0);
  ASSERT_TRUE(theme.GetProperty(THM_SELECTED_BACKFILL, v));
  EXPECT_EQ(v.GetType(), 19);  // a byte reported as 32 bits
  ASSERT_TRUE(theme.GetProperty(THM_STRIP_VISIBLE, v));
  EXPECT_EQ(v.GetType(), 11);

  CmTheme text(nullptr);
  text.Load(u"", true);
  EXPECT_EQ(std::u16string(text.GetString(THM_SCREENSIZE)), u"20x16");
  EXPECT_EQ(std::u16string(text.GetString(THM_FONTNAME)), u"Courier New");
  EXPECT_EQ(text.GetValue(THM_FORM_BACKFILL), 1);
  EXPECT_EQ(text.GetValue(THM_MENU_ADDITEM), 6);
  EXPECT_EQ(text.GetValue(THM_MENU_STYLE), 1);
}

TEST(Theme, RecordValuesByKind) {
  struct Case {
    int group, item;
    const char16_t* text;
    DWORD id;
    LONG expected;
  } cases[] = {
      {3, 4, u"3", THM_FORM_FONTSIZE, 6},      {3, 4, u"200", THM_FORM_FONTSIZE, 96},
      {3, 1, u"FF", THM_FORM_BACKCOLOR1, 0xFF}, {3, 1, u"1", THM_FORM_BACKCOLOR1, 0x200000},
      {1, 2, u"260", THM_STYLE_BUTTON, 4},     {21, 7, u"50", THM_STRIP_HEIGHT, 50},
      {2, 1, u"3", THM_BORDERSTYLE, 3},        {21, 12, u"0", THM_STRIP_VISIBLE, 0},
      {21, 12, u"yes", THM_STRIP_VISIBLE, 1},
  };
  for (const Case& c : cases) {
    CmTheme theme(nullptr);
    theme.Load(Record(c.group, c.item, c.text).c_str(), false);
    EXPECT_EQ(theme.GetLong(c.id), c.expected) << std::hex << c.id;
  }
}

TEST(Theme, ScreenSizeIsNormalised) {
  struct Case {
    const char16_t* text;
    const char16_t* size;
  } cases[] = {{u"800X600", u"800x600"}, {u"640", u"640x320"}, {u"x480", u"240x480"}, {u"abc", u"240x320"}};
  for (const Case& c : cases) {
    CmTheme theme(nullptr);
    theme.Load(Record(2, 3, c.text).c_str(), false);
    EXPECT_EQ(std::u16string(theme.GetString(THM_SCREENSIZE)), c.size);
  }
}

TEST(Theme, ChainsFallBackToTheForm) {
  CmTheme theme(nullptr);
  theme.Load(Record(3, 4, u"14").c_str(), false);
  EXPECT_EQ(theme.GetValue(THM_TITLE_FONTSIZE), 14);  // title unset, no form value shown
  EXPECT_EQ(theme.GetLong(THM_TITLE_FONTSIZE), 0);    // GetLong follows no chain
  EXPECT_EQ(theme.GetColor(THM_CUR_FORECOLOR), 0xFFFFFFu);
  EXPECT_EQ(theme.GetColor(THM_CUR_BACKCOLOR1), 0x200000u);
  theme.SetNumber(THM_CUR_BACKCOLOR1, 0x123456);
  EXPECT_EQ(theme.GetColor(THM_CUR_BACKCOLOR1), 0x123456u);
  EXPECT_EQ(theme.GetColor(THM_LIST_GRIDCOLOR), 0x7F7F7Fu);
}

TEST(Theme, FontsAreCachedBySizeAndStyle) {
  CmTheme theme(nullptr);
  theme.Load(u"", false);
  EXPECT_EQ(theme.GetFont(0, 1), theme.GetFont(10, 1));
  EXPECT_NE(theme.GetFont(12, 2), theme.GetFont(12, 4));
  ASSERT_NE(theme.GetTerminalFont(), nullptr);
  EXPECT_EQ(std::u16string(theme.GetTerminalFont()->face.GetText()), u"Courier New");
  CmAppearance block;
  block.fontStyle = 2;
  theme.ApplyPromptFont(block);
  ASSERT_NE(block.font, nullptr);
  EXPECT_EQ(block.font->size, 10);
  EXPECT_EQ(block.font->style, 2);
}

class ThemeFromApp : public appdbtest::AppDbTest {
 protected:
  void SetUp() override {
    std::u16string record = Record(2, 5, u"DejaVu Sans") + u"\u00044\u0001\u0001\u000112\u00012";
    // group 2 item 5 the face; group 3: colour 1 "4" (dark red), item 4 size 12, item 5 bold
    Open(appdbtest::Builder().Object(15, u"Warehouse", record));
  }
};

TEST_F(ThemeFromApp, TheStoredThemeGivesPromptsTheirFontsAndColours) {
  TestHost host;
  host.appDb = vx.get();
  CstrBuf record;
  ASSERT_TRUE(host.ReadObject(15, u"Warehouse", record));
  host.theme.Load(record.GetText(), false);
  EXPECT_EQ(host.theme.GetColor(THM_CUR_BACKCOLOR1), 4u);
  auto p = Make(vxTextBox, host);
  p->SetPromptNumber(1);
  p->ApplyFieldAnchors();
  const CmThemeFont* font = p->FieldBlock().font;
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(std::u16string(font->face.GetText()), u"DejaVu Sans");
  EXPECT_EQ(font->size, 12);
  EXPECT_EQ(font->style, 2);
  auto label = Make(vxLabel, host);
  label->LabelBlock().fontSize = 8;
  label->ApplyLabelAnchors();
  EXPECT_EQ(label->LabelBlock().font->size, 8);
  EXPECT_EQ(label->LabelBlock().font->style, 2);
}

// ---- Fills and the form background ---------------------------------------------------------

namespace {

constexpr COLORREF kRed = RGB(200, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 200);

// A canvas of a fixed size that counts its repaints, as a window would be
// invalidated and updated.
struct CountingCanvas : CmThemeCanvas {
  LONG width = 48, height = 64;
  int repaints = 0;
  bool GetClientSize(LONG& w, LONG& h) override {
    w = width;
    h = height;
    return true;
  }
  void Repaint() override { ++repaints; }
};

// Gives the bytes it holds for one image name.
struct ImageOwner : CmThemeOwner {
  std::u16string name;
  std::vector<BYTE> bytes;
  int asked = 0;
  void LoadThemeObject(const WCHAR* imageName, CbyteBuf& out) override {
    ++asked;
    if (name == imageName) out.WriteRaw(bytes.data(), static_cast<LONG>(bytes.size()));
  }
};

// Group 3 of a theme record: form colours, fill, and image placement and name.
std::u16string FormGroup(const std::u16string& colour1, const std::u16string& colour2, int fill, int align = 0,
                         const std::u16string& image = u"") {
  auto number = [](int n) { return Utf8ToUtf16(std::to_string(n)); };
  return u"\u0004\u0004" + colour1 + u"\u0001" + colour2 + u"\u0001" + number(fill) + u"\u0001\u0001\u0001" +
         u"\u0001" + (align ? number(align) : u"") + u"\u0001" + image;
}

// The background bitmap as a picture.
vx::Image Picture(HBITMAP bitmap, int w, int h) {
  pixeltest::Surface s(w, h);
  HDC src = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(src, bitmap);
  BitBlt(s.dc, 0, 0, w, h, src, 0, 0, SRCCOPY);
  SelectObject(src, old);
  DeleteDC(src);
  return s.Image();
}

}  // namespace

TEST(ThemeFills, EqualColoursOrNoGradientModeFillSolid) {
  CmTheme theme(nullptr);
  for (BYTE mode : {0, 1, 3, 6}) {
    pixeltest::Surface s(10, 10);
    theme.FillRect(s.dc, RECT{0, 0, 10, 10}, mode, kRed, mode < 2 ? kBlue : kRed);
    for (int y : {0, 5, 9}) EXPECT_EQ(s.At(3, y), kRed) << int(mode);
  }
}

TEST(ThemeFills, GradientsReachBothEndsAndTheSplitMeetsInTheBlend) {
  CmTheme theme(nullptr);
  pixeltest::Surface h(20, 4), v(4, 20), split(4, 21);
  theme.FillRect(h.dc, RECT{0, 0, 20, 4}, GRADFILL_HORZ, kRed, kBlue);
  EXPECT_EQ(h.At(0, 2), kRed);
  EXPECT_EQ(h.At(19, 2), kBlue);
  EXPECT_EQ(h.At(0, 0), h.At(0, 3));  // one colour down a column
  theme.FillRect(v.dc, RECT{0, 0, 4, 20}, GRADFILL_VERT, kRed, kBlue);
  EXPECT_EQ(v.At(2, 0), kRed);
  EXPECT_EQ(v.At(2, 19), kBlue);
  EXPECT_EQ(v.At(0, 10), v.At(3, 10));
  // 21 rows: the top half is rows 0..9, the rest 10..20.
  theme.FillRect(split.dc, RECT{0, 0, 4, 21}, GRADFILL_VERT_SPLIT, kRed, kBlue);
  const COLORREF mid = BlendColor(50, kRed, kBlue);
  EXPECT_EQ(split.At(1, 0), kRed);
  EXPECT_EQ(split.At(1, 9), mid);
  EXPECT_EQ(split.At(1, 10), kBlue);
  EXPECT_EQ(split.At(1, 20), mid);
}

TEST(ThemeFills, DiagonalsRunDownToTheRightOrLeftAndStayInsideTheirRectangle) {
  CmTheme theme(nullptr);
  for (int direction : {0, 1}) {
    pixeltest::Surface s(40, 40, RGB(0, 255, 0));
    const RECT r{10, 10, 30, 30};
    theme.DiagonalFill(s.dc, r, kRed, kBlue, direction);
    // Nothing outside the rectangle changes, nothing inside is left green.
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        const bool inside = x >= 10 && x < 30 && y >= 10 && y < 30;
        if (!inside) ASSERT_EQ(s.At(x, y), RGB(0, 255, 0)) << x << "," << y;
        else ASSERT_NE(s.At(x, y), RGB(0, 255, 0)) << x << "," << y;
      }
    // Along a band the colour stays; across it the colour moves.
    EXPECT_EQ(s.At(direction ? 13 : 26, 12), s.At(direction ? 12 : 27, 13));
    EXPECT_NE(s.At(12, 12), s.At(27, 12));
  }
  // A clip region the context had is kept.
  pixeltest::Surface s(20, 20, RGB(0, 255, 0));
  HRGN clip = CreateRectRgn(0, 0, 20, 5);
  SelectClipRgn(s.dc, clip);
  theme.DiagonalFill(s.dc, RECT{0, 0, 20, 20}, kRed, kBlue, 0);
  HRGN after = CreateRectRgn(0, 0, 0, 0);
  ASSERT_EQ(GetClipRgn(s.dc, after), 1);
  RECT box{};
  GetRgnBox(after, &box);
  EXPECT_EQ(box.bottom, 5);
  DeleteObject(after);
  DeleteObject(clip);
  SelectClipRgn(s.dc, nullptr);  // pixels outside a clip region do not read
  EXPECT_NE(s.At(5, 2), RGB(0, 255, 0));
  EXPECT_EQ(s.At(5, 10), RGB(0, 255, 0));
  // A tall narrow rectangle is covered whole.
  pixeltest::Surface tall(3, 40, RGB(0, 255, 0));
  theme.DiagonalFill(tall.dc, RECT{0, 0, 3, 40}, kRed, kBlue, 1);
  for (int y = 0; y < 40; ++y) ASSERT_NE(tall.At(1, y), RGB(0, 255, 0)) << y;
}

TEST(ThemeBackground, WithoutACanvasOnlyTheTerminalFontIsMade) {
  CmTheme theme(nullptr);
  theme.Load(FormGroup(u"FF", u"FF0000", GRADFILL_HORZ).c_str(), false);
  EXPECT_EQ(theme.GetBackgroundBitmap(), nullptr);
  ASSERT_NE(theme.GetTerminalFont(), nullptr);
  EXPECT_EQ(theme.GetValue(THM_BG_FONTSIZE), 10);
}

// Each fill mode of the form group, drawn on a 48 x 64 canvas and compared
// with the picture judged right when it was made.
TEST(ThemeBackground, EachFillModeDrawsItsReferencePicture) {
  for (int mode = GRADFILL_NONE; mode <= GRADFILL_VERT_SPLIT; ++mode) {
    CountingCanvas canvas;
    CmTheme theme(nullptr);
    theme.AttachCanvas(&canvas);
    theme.Load(FormGroup(u"C86400", u"32C8", mode).c_str(), false);
    ASSERT_NE(theme.GetBackgroundBitmap(), nullptr) << mode;
    EXPECT_EQ(canvas.repaints, 1);
    EXPECT_EQ(theme.GetLong(THM_BG_BACKFILL), mode);
    EXPECT_EQ(theme.GetColor(THM_BG_BACKCOLOR1), 0xC86400u);
    pixeltest::ExpectReference(Picture(theme.GetBackgroundBitmap(), 48, 64), "theme_fill_" + std::to_string(mode));
  }
}

TEST(ThemeBackground, TheBitmapIsRebuiltOnlyWhenItNoLongerFits) {
  CountingCanvas canvas;
  CmTheme theme(nullptr);
  theme.AttachCanvas(&canvas);
  theme.Load(FormGroup(u"FF", u"FF0000", GRADFILL_VERT).c_str(), false);
  ASSERT_EQ(canvas.repaints, 1);
  HBITMAP first = theme.GetBackgroundBitmap();
  theme.BuildBackground(false, true);
  EXPECT_EQ(canvas.repaints, 1);  // the same placement and size
  EXPECT_EQ(theme.GetBackgroundBitmap(), first);
  theme.SetNumber(THM_CUR_FORECOLOR, 0x123456);  // the text colour is not compared
  theme.BuildBackground(false, true);
  EXPECT_EQ(canvas.repaints, 1);
  EXPECT_EQ(theme.GetColor(THM_BG_FORECOLOR), 0x123456u);
  canvas.height = 80;  // the window grew
  theme.BuildBackground(false, true);
  EXPECT_EQ(canvas.repaints, 2);
  theme.SetNumber(THM_CUR_BACKCOLOR2, 0x00FF00);  // the form shown has colours of its own
  theme.BuildBackground(false, false);
  EXPECT_EQ(canvas.repaints, 2);  // rebuilt without a repaint
  EXPECT_EQ(theme.GetColor(THM_BG_BACKCOLOR2), 0x00FF00u);
  theme.BuildBackground(true, true);
  EXPECT_EQ(canvas.repaints, 3);
  EXPECT_FALSE(theme.IsBackgroundCurrent(theme.GetBuiltPlacement(), 48, 81));
  EXPECT_TRUE(theme.IsBackgroundCurrent(theme.GetBuiltPlacement(), 48, 80));
}

// The image the theme names comes from the owner, is decoded into slot 1 and
// drawn at its placement over the fill; bytes that are no picture leave the
// slot empty and the background plain.
TEST(ThemeBackground, TheOwnersImageIsDrawnAtItsPlacement) {
  vx::Image dot;
  dot.width = dot.height = 4;
  dot.pixels.assign(16, 0xFFFFFF00u);  // opaque yellow
  ImageOwner owner;
  owner.name = u"Logo";
  ASSERT_TRUE(vx::EncodePng(dot, owner.bytes));
  struct Case {
    int align;
    int x, y;  // a pixel the image covers at that placement
  } cases[] = {{IMG_TOP_LEFT, 0, 0}, {IMG_CENTER_CENTER, 24, 32}, {IMG_BOTTOM_RIGHT, 47, 63}};
  for (const Case& c : cases) {
    CountingCanvas canvas;
    CmTheme theme(&owner);
    theme.AttachCanvas(&canvas);
    theme.Load(FormGroup(u"0", u"0", GRADFILL_NONE, c.align, u"Logo").c_str(), false);
    ASSERT_TRUE(theme.HasBackgroundImage());
    const vx::Image pic = Picture(theme.GetBackgroundBitmap(), 48, 64);
    EXPECT_EQ(pic.pixels[static_cast<size_t>(c.y) * 48 + c.x], 0xFFFFFF00u) << c.align;
    EXPECT_EQ(pic.pixels[static_cast<size_t>(40) * 48 + 5], 0xFF000000u) << c.align;  // the fill around it
  }
  // An image in slot 2 (the form's own) is drawn instead of the theme's, and
  // a new image rebuilds a background that otherwise still fits.
  {
    struct VirtualTime {  // back to real time however the block ends
      VirtualTime() { vx::SetVirtualClock(true); }
      ~VirtualTime() { vx::SetVirtualClock(false); }
    } virtualTime;
    CountingCanvas canvas;
    CmTheme theme(&owner);
    theme.AttachCanvas(&canvas);
    theme.Load(FormGroup(u"0", u"0", GRADFILL_NONE, IMG_TOP_LEFT, u"Logo").c_str(), false);
    vx::Image red = dot;
    red.pixels.assign(16, 0xFFFF0000u);
    std::vector<BYTE> png;
    ASSERT_TRUE(vx::EncodePng(red, png));
    vx::AdvanceClock(5);  // a later load stamp
    ASSERT_TRUE(theme.ImageSlot(2).LoadFromBytes(png.data(), static_cast<int>(png.size())));
    theme.BuildBackground(false, true);
    EXPECT_EQ(canvas.repaints, 2);
    EXPECT_EQ(Picture(theme.GetBackgroundBitmap(), 48, 64).pixels[0], 0xFFFF0000u);
  }
  // Placement 1 (disabled) loads the image but draws none of it.
  CountingCanvas canvas;
  CmTheme plain(&owner);
  plain.AttachCanvas(&canvas);
  plain.Load(FormGroup(u"0", u"0", GRADFILL_NONE, IMG_DISABLED, u"Logo").c_str(), false);
  EXPECT_TRUE(plain.HasBackgroundImage());
  EXPECT_EQ(Picture(plain.GetBackgroundBitmap(), 48, 64).pixels[0], 0xFF000000u);
  owner.bytes = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  CmTheme broken(&owner);
  broken.Load(FormGroup(u"0", u"0", GRADFILL_NONE, IMG_TOP_LEFT, u"Logo").c_str(), false);
  EXPECT_FALSE(broken.HasBackgroundImage());
  const int asked = owner.asked;
  CmTheme unnamed(&owner);
  unnamed.Load(u"", false);
  EXPECT_EQ(owner.asked, asked);  // no name, no request
}
