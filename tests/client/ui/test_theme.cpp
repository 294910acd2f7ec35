// Theme values and their conversions, draw styles, fonts and the theme's
// drawing services.
#include "PixelTest.h"
#include "client/ui/CuiTheme.h"

using namespace pixeltest;

namespace {

// Pins down how theme settings turn into text, numbers, styles, fonts and pixels. Settings are
// stored under numeric keys, with a group in the high part and an item in the low part, and an
// unset key may fall back along a chain of others. Tests build their own theme, change a few keys
// and read back a resolved style, font, size or painted pixel. Display scale is global state: a
// Dpi object changes it until its scope ends, so where it stands relative to font creation
// matters. The later tests share a helper that picks the test font, a host that records requests,
// and an in-memory bitmap.
TEST(CuiThemeValue, ConversionsByType) {
  CuiThemeValue v;
  v.SetDouble(2.5);
  EXPECT_EQ(std::u16string(v.GetText()), u"2.5");
  EXPECT_EQ(v.GetType(), static_cast<DWORD>(CuiThemeValue::kDouble)) << "the text does not change the type";
  EXPECT_EQ(v.GetUInt(), 2u);
  EXPECT_EQ(v.GetByte(), 2);
  // The stored number is multiplied by eight: 2.5 * 8 = 20.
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
  // A number too large for a byte wraps instead of being capped: 300 gives 44, not 255.
  EXPECT_EQ(v.GetByte(), 300 & 0xFF);
  // An array of bytes has no text or number form, so the conversions below answer empty, zero or
  // false instead of failing.
  v.SetBytes(SafeArrayCreateVector(VT_UI1, 0, 3));
  EXPECT_EQ(std::u16string(v.GetText()), u"");
  EXPECT_EQ(v.GetUInt(), 0u);
  EXPECT_FALSE(v.GetBool());
  EXPECT_DOUBLE_EQ(v.GetDouble(), 0.0);
  // A colour with all its bits set is read as a signed number, which is why text and double give
  // -1 and not 4294967295.
  v.SetColor(0xFFFFFFFF);
  EXPECT_EQ(std::u16string(v.GetText()), u"-1");
  EXPECT_DOUBLE_EQ(v.GetDouble(), -1.0);
  EXPECT_EQ(v.GetSize(true, false, true), -1) << "unset stays -1 even in eighths";
  v.SetDouble(1.99);
  // 1.99 * 8 = 15.92, and the fraction is dropped, not rounded up to 16. The next check passes
  // true as the second argument, which skips the factor, so 1.99 becomes 1.
  EXPECT_EQ(v.GetSize(true, false, false), 15);
  EXPECT_EQ(v.GetSize(true, true, false), 1) << "raw";
  v.Clear();
  EXPECT_EQ(v.GetType(), 0u);
  // A cleared value reads as "0", unlike the byte array above, whose text is empty.
  EXPECT_EQ(std::u16string(v.GetText()), u"0");
}

TEST(CuiThemeValue, RectanglesAndPairsFromText) {
  CuiThemeValue v;
  v.SetText(u"10,20,30,40");
  RECT r = v.GetRect();
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.bottom, 40);
  // With only two numbers given, the last two sides must come back as 0 and not keep the 30 and 40
  // of the previous text.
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
  // Inheriting fills only what the child has not set. Its black text colour counts as set, because
  // 0 is a real colour and "unset" has a marker of its own.
  child.InheritFrom(parent);
  EXPECT_EQ(child.m_crFore, 0u) << "black stays";
  EXPECT_EQ(child.m_crBack1, RGB(9, 9, 9));
  EXPECT_EQ(child.m_bBackFill, 3);
  EXPECT_EQ(child.m_bBorderStyle, 0) << "border style is not inherited";
  // The first colour goes to both the highlight and the second back colour, the second to the
  // text. Values inherited a moment ago are overwritten.
  child.SetPlain(RGB(5, 5, 5), RGB(6, 6, 6));
  EXPECT_EQ(child.m_bBorderStyle, 3);
  EXPECT_EQ(child.m_bSkinned, 0);
  EXPECT_EQ(child.m_crHighlight, RGB(5, 5, 5));
  EXPECT_EQ(child.m_crBack2, RGB(5, 5, 5));
  EXPECT_EQ(child.m_crFore, RGB(6, 6, 6));
  child.m_rect = RECT{1, 2, 3, 4};
  CuiDrawStyle copy;
  copy.m_rect = RECT{7, 7, 7, 7};
  // Set to the opposite of the child's 0, so the check after the assignment proves that this flag,
  // like the rectangle, is left out of a copy.
  copy.m_bSkinned = 1;
  copy = child;
  EXPECT_EQ(copy.m_rect.left, 7) << "a copy takes bytes and colours, not the rectangle";
  EXPECT_EQ(copy.m_bSkinned, 1);
  EXPECT_EQ(copy.m_crFore, RGB(6, 6, 6));
}

TEST(CuiFont, FactorsRelateTheFontToTheDesignCell) {
  CuiFont ten;
  // A size of 0 asks for the default, which is 10.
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
  // GDI reads a negative height as the height of the characters, not of the whole cell: 12 points
  // * 96 / 72 = 16 pixels.
  EXPECT_EQ(lf.lfHeight, -16);
  // Doubles the display scale for the rest of the test, so it must come after the checks on the
  // fonts made at scale 1.
  Dpi dpi(2.0);
  CuiFont hi;
  hi.Create(u"Vexlo Test Fixed", 0, 12, 0);
  EXPECT_EQ(hi.m_nTextHeight, 32);
  EXPECT_DOUBLE_EQ(hi.m_dFactorX, 1.0) << "the scale is taken out";
  CuiFont none;
  // Creation without a face name reports failure but still fills in the metrics, so code that lays
  // out text with such a font does not get a zero height.
  EXPECT_FALSE(none.Create(nullptr, 0, 10, 0));
  EXPECT_GT(none.m_nTextHeight, 0) << "metrics are read all the same";
}

TEST(CuiTheme, ByteAndColourChains) {
  CuiTheme t;
  EXPECT_EQ(t.GetByte(0x40005), 0);
  t.SetByte(0x30004, 12);
  EXPECT_EQ(t.GetByte(0x40005), 12) << "0x40005 -> 0xFF0004 -> 0x30004";
  // A value set nearer the start of the chain hides those behind it: the lookup stops at this 9
  // and no longer reaches the 12 under 0x30004.
  t.SetByte(0xFF0004, 9);
  EXPECT_EQ(t.GetByte(0x40005), 9);
  t.SetByte(0x40003, 4);
  EXPECT_EQ(t.GetByte(0xB0003), 4);
  // Nothing has been stored for these keys, so the colours come from defaults that a new theme has
  // without loading a record.
  EXPECT_EQ(t.GetColor(0xFF0001), 0x202020u);
  EXPECT_EQ(t.GetColor(0x130006), 0xFFFFFFu);
  EXPECT_EQ(t.GetColor(0x50001), kColorUnset) << "no chain";
  t.SetColor(0x30002, RGB(1, 2, 3));
  EXPECT_EQ(t.GetColor(0x130002), RGB(1, 2, 3));
  // Storing the marker does not block the chain: the lookup goes on to 0x30002 and finds the
  // colour set there.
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
  // Groups 5 to 8 get different colours so that the result tells which group was read: 5 for a
  // button, 6 for a pressed button, 7 for the combo box, 8 for its second style.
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
  // One call fills two styles for a combo box. The first mixes the block's rectangle and back
  // colour with theme values, such as the highlight from 0x20002, while the second takes its back
  // colour from group 8 and is not skinned.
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
  // Border style 4 hides a text box unless the state carries the border flag. The same appearance
  // is resolved twice, so only the flag can account for the difference.
  t.ResolveDrawStyle(kCtlTextBox, 0, four, s);
  EXPECT_EQ(s.m_bVisible, 0);
  t.ResolveDrawStyle(kCtlTextBox, CuiTheme::kStateBorderFlag, four, s);
  EXPECT_EQ(s.m_bVisible, 1);
  EXPECT_EQ(s.m_bSkinned, 1);
  CuiAppearance image;
  image.borderStyle = 3;
  t.ResolveDrawStyle(kCtlImage, 0, image, s);
  EXPECT_EQ(s.m_bVisible, 0) << "images with border style 3 are not shown";
  // Plain mode overrides both the block's own back colour, 9,9,9, and the theme's button colour,
  // 50,50,50, leaving the default background.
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
  // A nonzero id asked for by the caller wins over the theme's; 0 means "use the theme's".
  EXPECT_EQ(t.StyleIdFor(kCtlTextBox, 6), 6);
  CuiAppearance block;
  CuiSkin* a = t.GetStyleRenderer(kCtlButton, block, 0);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Style(), 4);
  EXPECT_EQ(t.GetStyleRenderer(kCtlButton, block, 4)->Variant(), 4);
  // A style id that has no renderer for this control type gives null, so callers must check the
  // result before using it.
  EXPECT_EQ(t.GetStyleRenderer(kCtlButton, block, 6), nullptr);
  t.GetStyleRenderer(kCtlTextBox, block, 0);
  // Four requests leave two entries: the button's default resolves to 4 and shares the entry of
  // the explicit 4, the failed 6 adds nothing, and the text box adds style 2.
  EXPECT_EQ(t.CachedRenderers(), 2u);
  // A change of direction empties the cache, so a renderer has to be fetched again afterwards; the
  // new one carries the new direction.
  t.SetRightToLeft(true);
  EXPECT_EQ(t.CachedRenderers(), 0u);
  EXPECT_EQ(t.GetStyleRenderer(kCtlButton, block, 0)->m_bRightToLeft, 1);
}

TEST(CuiTheme, CellsTextFormatsAndFills) {
  CuiTheme t;
  t.SetCellSize(8, 22);
  EXPECT_EQ(t.ColumnToX(3), 24);
  EXPECT_EQ(t.RowToY(2), 44);
  // Positions inside a cell round down to that cell: 23 / 8 gives column 2, and 45 / 22 gives row
  // 2.
  EXPECT_EQ(t.XToColumn(23), 2);
  EXPECT_EQ(t.YToRow(45), 2);
  {
    Dpi dpi(2.0);
    // Only the way from cells to pixels applies the display scale: 3 * 8 * 2 = 48, while 48 / 8 =
    // 6 on the way back. At scale 2 the two calls are therefore not inverses.
    EXPECT_EQ(t.ColumnToX(3), 48);
    EXPECT_EQ(t.XToColumn(48), 6) << "unscaled";
  }
  // The two single-line rows with alignment 0 differ only in autosize, 4 or 6, and expect
  // different formats, so autosize alone can change the result.
  struct {
    BYTE align;
    bool multi;
    BYTE autosize;
    UINT format;
  } cases[] = {{1, false, 0, 0x825}, {2, true, 2, 0x812}, {0, false, 4, 0x811}, {0, false, 6, 0x810}, {0, true, 3, 0x800}};
  for (auto& c : cases) EXPECT_EQ(CuiTheme::DrawTextFormat(c.align, c.multi, c.autosize), c.format);
  Surface s(10, 10);
  // Fill 3 runs from the first colour at the top to the second at the bottom. Below, 2 ends in the
  // second colour at the right edge, 1 uses the first colour alone, and 6 reaches the second
  // colour in the middle and returns to the first.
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
  // No background bitmap has been prepared here, so a changed colour shows at the next paint
  // without a reset.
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
  // The record above is written as two adjacent literals because a hex escape takes in every hex
  // digit that follows: joined up, the last \x04 and FF would become one character.
  EXPECT_EQ(theme.GetColor(0x40001), 0xFFu);
  EXPECT_EQ(theme.GetColor(0x40002), 0x6F5100u);
}

namespace {

// A theme whose face is the fixed-metric test font.
void UseTestFace(CuiTheme& t) {
  CuiThemeValue face;
  face.SetText(u"Vexlo Test Fixed");
  t.SetValue(THM_FONTNAME, face);
}

// The stored objects a theme asks for, by name.
struct RecordingThemeHost : IappThemeHost {
  void LoadThemeObject(const WCHAR* name, CbyteBuf& out) override {
    asked.push_back(name ? name : u"");
    // Emptied first, so that with no bytes set the theme receives an empty buffer. That is how the
    // tests play an object missing from the store.
    out.Empty();
    if (!bytes.empty()) out.SetData(bytes.data(), static_cast<LONG>(bytes.size()));
  }
  std::vector<std::u16string> asked;
  std::vector<BYTE> bytes;
};

// A 2 x 2 32-bit BMP file of one colour (0x00RRGGBB).
std::vector<BYTE> SolidBmp(uint32_t rgb) {
  // 14 bytes of file header and 40 of info header, then four pixels of 4 bytes. Fields not written
  // below stay 0, which for the compression field means uncompressed.
  std::vector<BYTE> b(54 + 16, 0);
  // Writes the low n bytes of v, lowest first, as BMP requires: the pixel 0x336699 becomes 99 66
  // 33 00, that is blue, green, red and an unused byte.
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<BYTE>(v >> (8 * i));
  };
  b[0] = 'B', b[1] = 'M';
  put(2, static_cast<uint32_t>(b.size()), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, 2, 4);
  put(22, 2, 4);
  put(26, 1, 2);
  put(28, 32, 2);
  for (int i = 0; i < 4; ++i) put(54 + 4 * i, rgb, 4);
  return b;
}

}  // namespace

TEST(CuiTheme, ResolveFontTakesTheBlocksSizeAndStyleOrTheThemesDefaults) {
  CuiTheme t;
  UseTestFace(t);
  t.SetByte(THM_FORM_FONTSIZE, 12);
  t.SetByte(THM_FORM_FONTSTYLE, CuiFont::kBold);
  const struct {
    BYTE size, style;
    bool plain, title;
    int wantSize;
    DWORD wantStyle;
  } cases[] = {
      {0, 0, false, false, 12, CuiFont::kBold},          // the theme's defaults
      {14, CuiFont::kItalic, false, false, 14, CuiFont::kItalic},
      {14, 0, false, false, 14, CuiFont::kBold},         // each value falls back alone
      {14, CuiFont::kItalic, true, false, 12, CuiFont::kBold},  // plain mode: always the defaults
      {0, 0, false, true, 12, CuiFont::kBold},           // title unset: its chain ends at the form's
      {9, CuiFont::kUnderline, false, true, 9, CuiFont::kUnderline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.size) << "/" << int(c.style) << " plain " << c.plain << " title " << c.title);
    // Set on every pass, because all the cases share one theme and plain mode would otherwise
    // carry over into the next.
    t.SetPlainMode(c.plain);
    CuiAppearance block;
    block.fontSize = c.size;
    block.fontStyle = c.style;
    CuiFont* f = c.title ? t.ResolveTitleFont(block) : t.ResolveFont(block);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(block.font, f) << "stored in the block";
    EXPECT_EQ(f->m_nSize, c.wantSize);
    EXPECT_EQ(f->m_dwFlags, c.wantStyle);
    EXPECT_EQ(f, t.GetFont(c.wantSize, c.wantStyle)) << "one font per size and style";
  }
  t.SetPlainMode(false);
  // The title's own defaults.
  t.SetByte(THM_TITLE_FONTSIZE, 16);
  t.SetByte(THM_TITLE_FONTSTYLE, CuiFont::kItalic);
  CuiAppearance title;
  EXPECT_EQ(t.ResolveTitleFont(title)->m_nSize, 16);
  EXPECT_EQ(title.font->m_dwFlags, DWORD{CuiFont::kItalic});
  // The form being shown brings its own size, which wins over the theme's.
  t.SetByte(THM_CUR_FONTSIZE, 13);
  CuiAppearance body;
  // Only the size changes, from 12 to 13; the style still falls back to the theme's bold, as the
  // next check shows.
  EXPECT_EQ(t.ResolveFont(body)->m_nSize, 13);
  EXPECT_EQ(body.font->m_dwFlags, DWORD{CuiFont::kBold});
}

TEST(CuiTheme, ListFontsTakeTheListSizeForZeroAndAddTheDelta) {
  CuiTheme t;
  UseTestFace(t);
  EXPECT_EQ(t.GetListFont(0, 0, 0)->m_nSize, 10) << "nothing set: size 10";
  t.SetByte(THM_FORM_FONTSIZE, 11);
  EXPECT_EQ(t.GetListFont(0, 0, 0)->m_nSize, 11) << "the list size falls back to the form's";
  t.SetByte(THM_SEARCH_FONTSIZE, 9);
  // 9 + 2 = 11; starting from the form's 11 it would be 13. In the next check a given size
  // replaces the list size before the delta is added: 12 - 1 = 11.
  EXPECT_EQ(t.GetListFont(0, 0, 2)->m_nSize, 11);
  EXPECT_EQ(t.GetListFont(12, CuiFont::kBold, -1)->m_nSize, 11);
  EXPECT_EQ(t.GetListFont(12, CuiFont::kBold, -1)->m_dwFlags, DWORD{CuiFont::kBold});
}

TEST(CuiTheme, TextWidthAndExtentAddTwoScaledPixelsToTheWidth) {
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    // Comes before the theme and its font, so that both are made at this scale, and ends with each
    // pass.
    Dpi dpi(scale);
    CuiTheme t;
    UseTestFace(t);
    CuiFont* f = t.GetFont(10, 0);
    ASSERT_NE(f, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, f->GetHandle());
    SIZE plain{};
    GetTextExtentPoint32W(dc, u"Wq xy", 5, &plain);
    SelectObject(dc, old);
    DeleteDC(dc);
    ASSERT_GT(plain.cx, 0);
    const int two = g_apiDPI.ScaleRound(2);
    EXPECT_EQ(t.TextWidth(f, u"Wq xy"), plain.cx + two);
    SIZE s{};
    t.TextExtent(f, u"Wq xy", s);
    EXPECT_EQ(s.cx, plain.cx + two);
    EXPECT_EQ(s.cy, plain.cy);
    // Empty or null text has no width at all; the two extra pixels are added only when there is
    // something to measure.
    EXPECT_EQ(t.TextWidth(f, u""), 0);
    EXPECT_EQ(t.TextWidth(f, nullptr), 0);
    t.TextExtent(f, u"", s);
    EXPECT_EQ(s.cx, 0);
    EXPECT_EQ(s.cy, 0);
  }
}

// Widths come from the font as it is now: a font made again in place (as a
// change of display scale does) or a font freed and another made (whose
// handle may take the freed one's value) never answers with the advances of
// the font before it. Lists measure through this on every layout.
TEST(CuiTheme, TextWidthFollowsTheFontItIsGivenNotAFontBeforeIt) {
  CuiTheme t;
  // The reference for the checks below: GDI measures the whole text in one call with the font as
  // it is now, plus the same two scaled pixels that TextWidth adds.
  auto whole = [](CuiFont* f, const std::u16string& text) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, f->GetHandle());
    SIZE s{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &s);
    SelectObject(dc, old);
    DeleteDC(dc);
    return static_cast<int>(s.cx) + g_apiDPI.ScaleRound(2);
  };
  const std::u16string text = u"Wide Words, 42 of them";
  CuiFont* f = t.GetFont(10, 0);
  ASSERT_NE(f, nullptr);
  const int small = t.TextWidth(f, text.c_str());
  EXPECT_EQ(small, whole(f, text)) << "summed advances agree with the text measured whole";
  EXPECT_EQ(t.TextWidth(f, u"W\u00e9de"), whole(f, u"W\u00e9de")) << "non-ASCII text is measured whole";
  // Made again in place at another size.
  ASSERT_TRUE(f->Create(f->m_sFace.GetText(), f->m_lcid, 24, 0));
  const int large = t.TextWidth(f, text.c_str());
  EXPECT_EQ(large, whole(f, text));
  // From size 10 to 24 is a factor of 2.4, so the width must more than double; widths remembered
  // for the old size would fail here.
  EXPECT_GT(large, small * 2);
  // Freed, then another font made: whatever handle it gets, its own widths.
  for (int size : {10, 30, 8}) {
    SCOPED_TRACE(size);
    // Freed at the end of each pass, before the next font is made, which gives the system the
    // chance to hand out the same handle value again.
    auto other = std::make_unique<CuiFont>();
    ASSERT_TRUE(other->Create(u"Microsoft Sans Serif", 0, size, 0));
    EXPECT_EQ(t.TextWidth(other.get(), text.c_str()), whole(other.get(), text));
    SIZE extent{};
    t.TextExtent(other.get(), text.c_str(), extent);
    EXPECT_EQ(extent.cx, whole(other.get(), text));
    EXPECT_EQ(extent.cy, other->m_nTextHeight);
  }
}

TEST(CuiTheme, TextHeightIsTheWrappedHeightAndAtLeastOneLine) {
  CuiTheme t;
  CuiFont* f = t.GetFont(10, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(t.TextHeight(f, u"", 50, DT_WORDBREAK), f->m_nLineHeight);
  EXPECT_EQ(t.TextHeight(f, nullptr, 50, DT_WORDBREAK), f->m_nLineHeight);
  EXPECT_EQ(t.TextHeight(f, u"one", 500, DT_WORDBREAK), f->m_nLineHeight);
  const int narrow = t.TextHeight(f, u"one two three four five", 40, DT_WORDBREAK);
  EXPECT_GE(narrow, 3 * f->m_nTextHeight) << "wrapped to several lines";
  // A line break in the text starts a new line even without word wrapping. Lines are counted in
  // text heights, but the result never drops below one full line height.
  EXPECT_EQ(t.TextHeight(f, u"one\ntwo", 500, 0), std::max(2 * f->m_nTextHeight, f->m_nLineHeight));
}

TEST(CuiTheme, FontsAreMadeForTheThemesLocaleAndItsCodePageIsKept) {
  CuiTheme t;
  UseTestFace(t);
  t.SetLocale(0x0409);
  EXPECT_EQ(t.GetLocale(), LCID{0x0409});
  EXPECT_EQ(t.GetCodePage(), 1252u);
  CuiFont* western = t.GetFont(10, 0);
  EXPECT_EQ(western->m_lcid, LCID{0x0409});
  t.SetLocale(0x0419);
  EXPECT_EQ(t.GetCodePage(), 1251u);
  CuiFont* cyrillic = t.GetFont(10, 0);
  // The size and style are the same, so only the locale can tell the two fonts apart. Both stay
  // alive, which is what makes comparing their pointers meaningful.
  EXPECT_NE(cyrillic, western);
  EXPECT_EQ(cyrillic->m_lcid, LCID{0x0419});
  t.SetLocale(0x0409);
  EXPECT_EQ(t.GetFont(10, 0), western) << "each locale's fonts are kept";
}

TEST(CuiTheme, UpdateMetricsMakesEveryFontAgainInPlaceAtTheNewScale) {
  CuiTheme t;
  UseTestFace(t);
  CuiFont* f = t.GetFont(12, 0);
  const int before = f->m_nTextHeight;
  {
    Dpi dpi(2.0);
    t.UpdateMetrics();
    EXPECT_EQ(t.GetFont(12, 0), f) << "callers keep their pointers";
    EXPECT_EQ(f->m_nTextHeight, 2 * before);
    // The cell is kept unscaled and the scale is applied only on conversion: 3 * 8 * 2 = 48. A
    // cell stored at its scaled width would be doubled twice and give 96.
    EXPECT_DOUBLE_EQ(t.CellWidth(), 8.0) << "the size-10 terminal font keeps the design cell";
    EXPECT_DOUBLE_EQ(t.CellHeight(), 22.0);
    EXPECT_EQ(t.ColumnToX(3), 48);
  }
  // The Dpi object is gone, so the scale is 1 again, but the fonts keep their doubled size until
  // the metrics are updated.
  t.UpdateMetrics();
  EXPECT_EQ(f->m_nTextHeight, before);
}

TEST(CuiTheme, ReloadImagesAsksTheHostForThePictureTheThemeNames) {
  RecordingThemeHost host;
  host.bytes = SolidBmp(0x336699);
  CuiTheme t(&host);
  t.ReloadImages();
  EXPECT_TRUE(host.asked.empty()) << "no picture named: nothing asked";
  EXPECT_FALSE(t.HasBackgroundImage());
  CuiThemeValue name;
  name.SetText(u"Backdrop");
  t.SetValue(THM_FORM_IMAGE, name);
  t.ReloadImages();
  // Exactly one request in the list also confirms that the first reload, with no picture named,
  // did not reach the host.
  EXPECT_EQ(host.asked, std::vector<std::u16string>{u"Backdrop"});
  EXPECT_TRUE(t.HasBackgroundImage());
  // A store that no longer holds it leaves no picture.
  host.bytes.clear();
  t.ReloadImages();
  EXPECT_FALSE(t.HasBackgroundImage());
  // Without a host nothing is asked.
  CuiTheme alone;
  alone.SetValue(THM_FORM_IMAGE, name);
  alone.ReloadImages();
  EXPECT_FALSE(alone.HasBackgroundImage());
}

// The prepared background covers the canvas window: a reset makes it again
// from the colours and picture the theme has now (not the ones it was made
// with) and, when asked, has the canvas paint itself again; a new picture
// makes it again too.
TEST(CuiTheme, ResetBackgroundMakesTheBackgroundAgainAndRepaintsTheCanvas) {
  vx::uitest::UseOffscreen();
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"ThemeCanvas";
  RegisterClassW(&wc);
  HWND canvas = CreateWindowExW(0, u"ThemeCanvas", u"canvas", WS_POPUP | WS_VISIBLE, 0, 0, 40, 30, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(canvas, nullptr);
  RecordingThemeHost host;
  CuiTheme t(&host);
  t.SetByte(THM_CUR_BACKFILL, 1);
  t.m_back[0].m_crColor1 = RGB(10, 20, 30);
  CapiMemDC target;
  ASSERT_TRUE(target.Create(nullptr, 40, 30));
  const RECT all{0, 0, 40, 30};
  // Paints afresh before each reading, so the pixel shows what the theme would draw now and not
  // what an earlier call left in the target.
  auto shown = [&](int x, int y) {
    t.PaintBackground(target.GetHandle(), all, POINT{0, 0});
    return GetPixel(target.GetHandle(), x, y);
  };
  // No messages are dispatched in this test, so an area marked for repainting stays marked until
  // it is validated. Passing FALSE asks about it without erasing the background.
  auto pending = [&] {
    RECT r{};
    return GetUpdateRect(canvas, &r, FALSE) != FALSE;
  };
  // Without a canvas there is nothing to prepare: the colour is used directly.
  t.ResetBackground(true);
  EXPECT_FALSE(t.HasBackgroundBitmap());
  t.SetCanvasWindow(canvas);
  // A window created visible may already be waiting for its first paint. Clearing that makes sure
  // a pending repaint seen later comes from ResetBackground.
  ValidateRect(canvas, nullptr);
  t.ResetBackground(false);
  ASSERT_TRUE(t.HasBackgroundBitmap());
  EXPECT_EQ(shown(39, 29), RGB(10, 20, 30)) << "made over the whole canvas";
  EXPECT_FALSE(pending()) << "no repaint asked";
  t.m_back[0].m_crColor1 = RGB(200, 100, 50);
  EXPECT_EQ(shown(5, 5), RGB(10, 20, 30)) << "the prepared background until it is reset";
  t.ResetBackground(true);
  EXPECT_EQ(shown(5, 5), RGB(200, 100, 50));
  EXPECT_TRUE(pending()) << "the canvas paints itself again";
  // A picture loaded while a background is prepared is in it at once.
  CuiThemeValue name;
  name.SetText(u"Backdrop");
  t.SetValue(THM_FORM_IMAGE, name);
  t.SetByte(THM_CUR_IMAGEALIGN, 2);  // stretched over the canvas
  host.bytes = SolidBmp(0x336699);
  // The name, the alignment and the bytes must all be in place by now, since this call both loads
  // the picture and makes the prepared background again.
  t.ReloadImages();
  ASSERT_TRUE(t.HasBackgroundBitmap());
  EXPECT_EQ(shown(20, 15), RGB(0x33, 0x66, 0x99));
  DestroyWindow(canvas);
}

TEST(CuiTheme, ResetBackgroundDropsThePreparedBackground) {
  CuiTheme t;
  t.m_back[0].m_crColor1 = RGB(10, 20, 30);
  const RECT all{0, 0, 4, 4};
  CapiImage picture;
  const std::vector<BYTE> bmp = SolidBmp(0xFF0000);
  ASSERT_TRUE(picture.LoadFromBytes(bmp.data(), static_cast<int>(bmp.size())));
  // Puts a prepared background in place directly, without a canvas window. It is red while the
  // theme's colour is not, so the pixel tells which of the two was painted.
  t.SetBackgroundBitmap(picture.ToBitmap());
  ASSERT_TRUE(t.HasBackgroundBitmap());
  CapiMemDC target;
  ASSERT_TRUE(target.Create(nullptr, 4, 4));
  t.PaintBackground(target.GetHandle(), all, POINT{0, 0});
  ASSERT_EQ(GetPixel(target.GetHandle(), 1, 1), RGB(255, 0, 0)) << "the prepared background while it is there";
  t.ResetBackground(true);
  // With no canvas to take a size from, the reset can only drop the bitmap, and painting goes back
  // to the plain colour.
  EXPECT_FALSE(t.HasBackgroundBitmap());
  t.PaintBackground(target.GetHandle(), all, POINT{0, 0});
  EXPECT_EQ(GetPixel(target.GetHandle(), 1, 1), RGB(10, 20, 30)) << "the background's colour, not the dropped bitmap";
}
