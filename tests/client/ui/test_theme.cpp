// Theme values and their conversions, draw styles, fonts and the theme's
// drawing services.
#include "PixelTest.h"
#include "client/ui/CuiTheme.h"

using namespace pixeltest;

namespace {

TEST(CuiThemeValue, ConversionsByType) {
  CuiThemeValue v;
  v.SetDouble(2.5);
  EXPECT_EQ(std::u16string(v.GetText()), u"2.5");
  EXPECT_EQ(v.GetType(), static_cast<DWORD>(CuiThemeValue::kDouble)) << "the text does not change the type";
  EXPECT_EQ(v.GetUInt(), 2u);
  EXPECT_EQ(v.GetByte(), 2);
  EXPECT_EQ(v.GetSize(true, false, false), 20) << "eighths";
  v.SetBool(true);
  EXPECT_EQ(std::u16string(v.GetText()), u"1");
  EXPECT_EQ(v.GetUInt(), 1u);
  EXPECT_DOUBLE_EQ(v.GetDouble(), 1.0);
  v.SetText(u"42");
  EXPECT_EQ(v.GetUInt(), 42u);
  EXPECT_DOUBLE_EQ(v.GetDouble(), 42.0);
  EXPECT_TRUE(v.GetBool());
  v.SetText(u"abc");
  EXPECT_EQ(v.GetUInt(), 0u);
  EXPECT_FALSE(v.GetBool());
  v.SetText(u"300");
  EXPECT_EQ(v.GetByte(), 300 & 0xFF);
  v.SetBytes(SafeArrayCreateVector(VT_UI1, 0, 3));
  EXPECT_EQ(std::u16string(v.GetText()), u"");
  EXPECT_EQ(v.GetUInt(), 0u);
  EXPECT_FALSE(v.GetBool());
  EXPECT_DOUBLE_EQ(v.GetDouble(), 0.0);
  v.SetColor(0xFFFFFFFF);
  EXPECT_EQ(std::u16string(v.GetText()), u"-1");
  EXPECT_DOUBLE_EQ(v.GetDouble(), -1.0);
  EXPECT_EQ(v.GetSize(true, false, true), -1) << "unset stays -1 even in eighths";
  v.SetDouble(1.99);
  EXPECT_EQ(v.GetSize(true, false, false), 15);
  EXPECT_EQ(v.GetSize(true, true, false), 1) << "raw";
  v.Clear();
  EXPECT_EQ(v.GetType(), 0u);
  EXPECT_EQ(std::u16string(v.GetText()), u"0");
}

TEST(CuiThemeValue, RectanglesAndPairsFromText) {
  CuiThemeValue v;
  v.SetText(u"10,20,30,40");
  RECT r = v.GetRect();
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.bottom, 40);
  v.SetText(u"10,20");
  r = v.GetRect();
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 0);
  EXPECT_EQ(r.bottom, 0);
  LONG a, b;
  v.SetText(u"240x320");
  v.GetPair(u'x', a, b);
  EXPECT_EQ(a, 240);
  EXPECT_EQ(b, 320);
}

TEST(CuiDrawStyle, InheritanceAndThePlainLook) {
  CuiDrawStyle parent, child;
  parent.m_crFore = RGB(1, 2, 3);
  parent.m_crBack1 = RGB(9, 9, 9);
  parent.m_bBackFill = 3;
  parent.m_bBorderStyle = 2;
  child.m_crFore = 0;  // black, not unset
  child.InheritFrom(parent);
  EXPECT_EQ(child.m_crFore, 0u) << "black stays";
  EXPECT_EQ(child.m_crBack1, RGB(9, 9, 9));
  EXPECT_EQ(child.m_bBackFill, 3);
  EXPECT_EQ(child.m_bBorderStyle, 0) << "border style is not inherited";
  child.SetPlain(RGB(5, 5, 5), RGB(6, 6, 6));
  EXPECT_EQ(child.m_bBorderStyle, 3);
  EXPECT_EQ(child.m_bSkinned, 0);
  EXPECT_EQ(child.m_crHighlight, RGB(5, 5, 5));
  EXPECT_EQ(child.m_crBack2, RGB(5, 5, 5));
  EXPECT_EQ(child.m_crFore, RGB(6, 6, 6));
  child.m_rect = RECT{1, 2, 3, 4};
  CuiDrawStyle copy;
  copy.m_rect = RECT{7, 7, 7, 7};
  copy.m_bSkinned = 1;
  copy = child;
  EXPECT_EQ(copy.m_rect.left, 7) << "a copy takes bytes and colours, not the rectangle";
  EXPECT_EQ(copy.m_bSkinned, 1);
  EXPECT_EQ(copy.m_crFore, RGB(6, 6, 6));
}

TEST(CuiFont, FactorsRelateTheFontToTheDesignCell) {
  CuiFont ten;
  ASSERT_TRUE(ten.Create(u"Vexlo Test Fixed", 0, 0, 0));
  EXPECT_EQ(ten.m_nSize, 10);
  EXPECT_EQ(ten.m_dFactorX, 1.0);
  EXPECT_EQ(ten.m_dFactorY, 1.0);
  CuiFont twelve;
  ASSERT_TRUE(twelve.Create(u"Vexlo Test Fixed", 0, 12, CuiFont::kBold));
  EXPECT_EQ(twelve.m_nTextHeight, 16) << "12 points at 96 dpi";
  EXPECT_EQ(twelve.m_nAveWidth, 8);
  EXPECT_EQ(twelve.m_nLineHeight, 17);
  EXPECT_DOUBLE_EQ(twelve.m_dFactorX, 1.0) << "8 pixels wide at 96 dpi";
  EXPECT_DOUBLE_EQ(twelve.m_dFactorY, 1.0);
  EXPECT_EQ(twelve.ScaleX(10), 10);
  LOGFONTW lf{};
  GetObjectW(twelve.GetHandle(), sizeof lf, &lf);
  EXPECT_EQ(lf.lfWeight, FW_BOLD);
  EXPECT_EQ(lf.lfHeight, -16);
  Dpi dpi(2.0);
  CuiFont hi;
  hi.Create(u"Vexlo Test Fixed", 0, 12, 0);
  EXPECT_EQ(hi.m_nTextHeight, 32);
  EXPECT_DOUBLE_EQ(hi.m_dFactorX, 1.0) << "the scale is taken out";
  CuiFont none;
  EXPECT_FALSE(none.Create(nullptr, 0, 10, 0));
  EXPECT_GT(none.m_nTextHeight, 0) << "metrics are read all the same";
}

TEST(CuiTheme, ByteAndColourChains) {
  CuiTheme t;
  EXPECT_EQ(t.GetByte(0x40005), 0);
  t.SetByte(0x30004, 12);
  EXPECT_EQ(t.GetByte(0x40005), 12) << "0x40005 -> 0xFF0004 -> 0x30004";
  t.SetByte(0xFF0004, 9);
  EXPECT_EQ(t.GetByte(0x40005), 9);
  t.SetByte(0x40003, 4);
  EXPECT_EQ(t.GetByte(0xB0003), 4);
  EXPECT_EQ(t.GetColor(0xFF0001), 0x202020u);
  EXPECT_EQ(t.GetColor(0x130006), 0xFFFFFFu);
  EXPECT_EQ(t.GetColor(0x50001), kColorUnset) << "no chain";
  t.SetColor(0x30002, RGB(1, 2, 3));
  EXPECT_EQ(t.GetColor(0x130002), RGB(1, 2, 3));
  t.SetColor(0x130002, kColorUnset);
  EXPECT_EQ(t.GetColor(0x130002), RGB(1, 2, 3)) << "a stored 1 is unset";
  CuiThemeValue v;
  v.SetText(u"Courier New");
  t.SetValue(0x20005, v);
  CuiThemeValue back;
  ASSERT_TRUE(t.GetValue(0x20005, back));
  EXPECT_EQ(std::u16string(back.GetText()), u"Courier New");
  EXPECT_FALSE(t.GetValue(0x123456, back));
}

TEST(CuiTheme, DrawStylesComeFromTheSectionOfTheControlType) {
  CuiTheme t;
  t.SetByte(0x20001, 2);
  t.SetColor(0x20002, RGB(255, 128, 0));
  t.SetColor(0x50001, RGB(50, 50, 50));
  t.SetColor(0x60001, RGB(60, 60, 60));
  t.SetColor(0x70004, RGB(70, 70, 70));
  t.SetColor(0x80001, RGB(80, 80, 80));
  t.SetByte(0x80003, 3);
  CuiAppearance block;
  block.rect = RECT{1, 2, 30, 20};
  block.backColor1 = RGB(9, 9, 9);
  CuiDrawStyle s, second;
  t.ResolveDrawStyle(kCtlButton, 0, CuiAppearance{}, s);
  EXPECT_EQ(s.m_crBack1, RGB(50, 50, 50));
  t.ResolveDrawStyle(kCtlButton, CuiTheme::kStatePressed, CuiAppearance{}, s);
  EXPECT_EQ(s.m_crBack1, RGB(60, 60, 60)) << "pressed colours";
  t.ResolveDrawStyle(kCtlComboBox, 0, block, s, &second);
  EXPECT_EQ(s.m_crBack1, RGB(9, 9, 9)) << "the definition's own colour wins";
  EXPECT_EQ(s.m_crFore, RGB(70, 70, 70));
  EXPECT_EQ(s.m_crHighlight, RGB(255, 128, 0));
  EXPECT_EQ(s.m_rect.right, 30);
  EXPECT_EQ(s.m_bBorderStyle, 2);
  EXPECT_EQ(s.m_bSkinned, 1);
  EXPECT_EQ(second.m_crBack1, RGB(80, 80, 80));
  EXPECT_EQ(second.m_bBorderStyle, 3);
  EXPECT_EQ(second.m_bSkinned, 0);
  CuiDrawStyle form;
  form.m_crFore = RGB(4, 4, 4);
  t.ResolveDrawStyle(kCtlLabel, 0, CuiAppearance{}, s, nullptr, &form);
  EXPECT_EQ(s.m_crFore, RGB(4, 4, 4)) << "labels take the form's";
  CuiAppearance four;
  four.borderStyle = 4;
  t.ResolveDrawStyle(kCtlTextBox, 0, four, s);
  EXPECT_EQ(s.m_bVisible, 0);
  t.ResolveDrawStyle(kCtlTextBox, CuiTheme::kStateBorderFlag, four, s);
  EXPECT_EQ(s.m_bVisible, 1);
  EXPECT_EQ(s.m_bSkinned, 1);
  CuiAppearance image;
  image.borderStyle = 3;
  t.ResolveDrawStyle(kCtlImage, 0, image, s);
  EXPECT_EQ(s.m_bVisible, 0) << "images with border style 3 are not shown";
  t.SetPlainMode(true);
  t.ResolveDrawStyle(kCtlButton, 0, block, s);
  EXPECT_EQ(s.m_bSkinned, 0);
  EXPECT_EQ(s.m_crBack1, 0x202020u);
}

TEST(CuiTheme, RenderersAreCachedByStyleIdUntilTheLayoutFlagChanges) {
  CuiTheme t;
  t.SetByte(0x10002, 4);
  t.SetByte(0x10003, 2);
  EXPECT_EQ(t.StyleIdFor(kCtlButton, 0), 4);
  EXPECT_EQ(t.StyleIdFor(kCtlTextBox, 0), 2);
  EXPECT_EQ(t.StyleIdFor(kCtlTextBox, 6), 6);
  CuiAppearance block;
  CuiSkin* a = t.GetStyleRenderer(kCtlButton, block, 0);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Style(), 4);
  EXPECT_EQ(t.GetStyleRenderer(kCtlButton, block, 4)->Variant(), 4);
  EXPECT_EQ(t.GetStyleRenderer(kCtlButton, block, 6), nullptr);
  t.GetStyleRenderer(kCtlTextBox, block, 0);
  EXPECT_EQ(t.CachedRenderers(), 2u);
  t.SetRightToLeft(true);
  EXPECT_EQ(t.CachedRenderers(), 0u);
  EXPECT_EQ(t.GetStyleRenderer(kCtlButton, block, 0)->m_bRightToLeft, 1);
}

TEST(CuiTheme, CellsTextFormatsAndFills) {
  CuiTheme t;
  t.SetCellSize(8, 22);
  EXPECT_EQ(t.ColumnToX(3), 24);
  EXPECT_EQ(t.RowToY(2), 44);
  EXPECT_EQ(t.XToColumn(23), 2);
  EXPECT_EQ(t.YToRow(45), 2);
  {
    Dpi dpi(2.0);
    EXPECT_EQ(t.ColumnToX(3), 48);
    EXPECT_EQ(t.XToColumn(48), 6) << "unscaled";
  }
  struct {
    BYTE align;
    bool multi;
    BYTE autosize;
    UINT format;
  } cases[] = {{1, false, 0, 0x825}, {2, true, 2, 0x812}, {0, false, 4, 0x811}, {0, false, 6, 0x810}, {0, true, 3, 0x800}};
  for (auto& c : cases) EXPECT_EQ(CuiTheme::DrawTextFormat(c.align, c.multi, c.autosize), c.format);
  Surface s(10, 10);
  t.Fill(s.dc, RECT{0, 0, 10, 10}, 3, RGB(0, 0, 0), RGB(90, 180, 255));
  EXPECT_EQ(s.At(5, 0), RGB(0, 0, 0));
  EXPECT_EQ(s.At(5, 9), RGB(90, 180, 255));
  t.Fill(s.dc, RECT{0, 0, 10, 10}, 2, RGB(0, 0, 0), RGB(90, 180, 255));
  EXPECT_EQ(s.At(9, 5), RGB(90, 180, 255));
  t.Fill(s.dc, RECT{0, 0, 10, 10}, 1, RGB(7, 7, 7), RGB(90, 180, 255));
  EXPECT_EQ(s.At(9, 9), RGB(7, 7, 7));
  t.Fill(s.dc, RECT{0, 0, 10, 10}, 6, RGB(0, 0, 0), RGB(100, 100, 100));
  EXPECT_EQ(s.At(0, 0), RGB(0, 0, 0));
  EXPECT_EQ(s.At(0, 9), RGB(0, 0, 0));
  EXPECT_EQ(s.At(0, 4), RGB(100, 100, 100));
  t.PaintBackground(s.dc, RECT{0, 0, 10, 10}, POINT{0, 0});
  EXPECT_EQ(s.At(3, 3), 0x202020u);
  t.m_back[0].m_crColor2 = RGB(1, 1, 1);
  t.PaintBackground(s.dc, RECT{0, 0, 10, 10}, POINT{0, 0});
  EXPECT_EQ(s.At(3, 3), RGB(1, 1, 1));
}

}  // namespace

TEST(CuiTheme, ARecordIsLoadedWithThePropertySetsDefaults) {
  CuiTheme theme;
  theme.SetColor(0x50001, 0x123456);  // dropped by the load
  theme.Load(u"");
  // An empty record: every applied default (title colours, fill, text).
  EXPECT_EQ(theme.GetColor(0x40001), 0x691E00u);
  EXPECT_EQ(theme.GetColor(0x40007), 0xFFFFFFu);
  EXPECT_EQ(theme.GetByte(0x40003), 3);
  EXPECT_EQ(theme.GetColor(0x50001), 0xEFEFEFu);
  CuiThemeValue face;
  ASSERT_TRUE(theme.GetValue(0x20005, face));
  EXPECT_EQ(std::u16string(face.GetText()), u"Microsoft Sans Serif");
  // Group 4, item 1 is the title's first back colour (hex COLORREF digits);
  // what the record leaves out keeps its default.
  theme.Load(u"\x04\x04\x04" u"FF");
  EXPECT_EQ(theme.GetColor(0x40001), 0xFFu);
  EXPECT_EQ(theme.GetColor(0x40002), 0x6F5100u);
}
