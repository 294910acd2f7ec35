// List data: column records, limits, the list block, and the renderer's lines.
#include <gtest/gtest.h>

#include <string>

#include "common/gdi/CapiDPI.h"
#include "common/gdi/CapiGdi.h"
#include "engine/screens/CmListData.h"
#include "engine/screens/CmTextLayout.h"
#include "engine/screens/CmTheme.h"
#include "interfaces/ScreenWire.h"
#include "tests/client/ui/PixelTest.h"
#include "tests/support/ExpectBytes.h"

using vxtest::Written;
using Expect = vxtest::ExpectBytes;

namespace {

std::u16string Text(const CstrBuf& b) { return b.GetText(); }

// Restores the display scale after a test changed it.
struct ScaleGuard {
  CapiDPI saved = g_apiDPI;
  ~ScaleGuard() { g_apiDPI = saved; }
};

}  // namespace

TEST(ListColumn, AShortRecordTakesTheDefaults) {
  CmListColumn c;
  c.Parse(u"Item\u00031\u000380", 3);
  EXPECT_EQ(Text(c.caption), u"Item");
  EXPECT_EQ(c.align, 1);
  EXPECT_EQ(c.width, 80);
  EXPECT_EQ(c.autosize, 1);
  EXPECT_TRUE(c.visible);
  EXPECT_EQ(c.imageHeight, 16);
  EXPECT_EQ(c.imageWidth, 16);
  EXPECT_EQ(c.padLeft, 2);
  EXPECT_EQ(c.padBottom, 2);
  EXPECT_EQ(c.backColor1, 1u);
  // A U+0002 ends a record read with U+0003: the rest are defaults.
  c.Parse(u"Qty\u00032\u0002\u000340", 3);
  EXPECT_EQ(c.width, -1);
}

TEST(ListColumn, WidthsSurviveRoundTripsAtEveryScale) {
  ScaleGuard guard;
  for (double factor : {1.0, 2.0}) {
    g_apiDPI.Init(factor);
    CmListColumn c;
    c.Parse(u"Item\u00020\u000280\u00020", 2);
    for (int trip = 0; trip < 3; ++trip) {
      CdynBuf out(2);
      c.Write(out);
      CmListColumn again;
      again.Parse(out.GetText(), 2);
      EXPECT_EQ(again.width, 80) << factor;
      c.Parse(out.GetText(), 2);
    }
    EXPECT_EQ(c.DeviceWidth(), g_apiDPI.ScaleRound(80));
  }
}

TEST(ListColumn, PropertiesByTerminalAndDevice) {
  CmListColumn c;
  c.width = 80;
  CmPropValue v;
  ASSERT_TRUE(c.GetProperty(PROP_COLUMN_WIDTH, true, v));
  EXPECT_EQ(v.GetType(), 5);
  EXPECT_DOUBLE_EQ(v.GetDouble(), 10.0);
  ASSERT_TRUE(c.GetProperty(PROP_COLUMN_WIDTH, false, v));
  EXPECT_EQ(v.GetLong(), 80);
  c.width = -1;
  ASSERT_TRUE(c.GetProperty(PROP_COLUMN_WIDTH, true, v));
  EXPECT_EQ(v.GetLong(), -1);
  c.imageWidth = 24;
  c.imageHeight = 16;
  ASSERT_TRUE(c.GetProperty(PROP_COLUMN_IMAGESIZE, false, v));
  EXPECT_EQ(std::u16string(v.GetText()), u"24x16");
  EXPECT_FALSE(c.GetProperty(PROP_COLUMN_GRIDSTYLE, false, v));
  v.SetString(u"3,4,5,6");
  ASSERT_TRUE(c.SetProperty(PROP_COLUMN_PADDING, false, v));
  EXPECT_EQ(c.padLeft, 3);
  EXPECT_EQ(c.padBottom, 6);
  v.SetString(u"Lot\u00012\u000140");
  ASSERT_TRUE(c.SetProperty(PROP_LIST_SETCOLUMN, false, v));
  EXPECT_EQ(Text(c.caption), u"Lot");
  EXPECT_EQ(c.width, 40);
}

TEST(ListContent, LimitsRefuseTheExtraRowAndColumnAndKeepTheRest) {
  std::u16string text;
  for (int i = 0; i < 10001; ++i) text += (i ? u"\u0001" : u"") + std::u16string(u"v\u0002row");
  text += u"\u0004";
  for (int i = 0; i < 201; ++i) text += (i ? u"\u0001" : u"") + std::u16string(u"Col\u00020\u000240");
  CmListContent list;
  EXPECT_FALSE(list.ParseListText(text.c_str()));
  EXPECT_EQ(list.GetRowCount(), 10000);
  EXPECT_EQ(list.GetColumnCount(), 200);
  EXPECT_EQ(list.AddRow(), nullptr);
  EXPECT_EQ(list.AddColumn(), nullptr);
  CmListItem* last = nullptr;
  ASSERT_TRUE(list.GetRow(9999, last));
  EXPECT_EQ(Text(last->text), u"row");
}

TEST(ListContent, TextAndBlockOfSeveralColumnsAndRows) {
  CmListContent list;
  ASSERT_TRUE(list.ParseListText(
      u"A1\u0002Apples\u000212\u0001B2\u0002Bread\u0002\u0003FF\u0004Item\u00020\u000280\u0001Qty\u00022\u000240"));
  ASSERT_EQ(list.GetRowCount(), 2);
  ASSERT_EQ(list.GetColumnCount(), 2);
  CstrBuf text;
  list.WriteListText(text);
  const std::u16string col1 = u"Item\u00020\u000280\u00021\u00020\u00020\u0002\u00020\u00021\u00021\u00021\u00020"
                              u"\u00020\u00021\u000216\u000216\u00022\u00022\u00022\u00022\u00020\u00020";
  const std::u16string rows = u"A1\u0002Apples\u000212\u0001B2\u0002Bread\u0002\u0003FF\u0004";
  EXPECT_EQ(Text(text).substr(0, rows.size()), rows);
  EXPECT_EQ(Text(text).substr(rows.size(), col1.size()), col1);

  CbyteBuf block;
  ASSERT_TRUE(list.WriteBlock(block));
  std::string rec1 = "Item\x03" "0\x03" "80\x03" "1\x03" "0\x03" "0\x03\x03" "0\x03" "1\x03" "1\x03" "1\x03" "0\x03"
                     "0\x03" "1\x03" "16\x03" "16\x03" "2\x03" "2\x03" "2\x03" "2\x03" "0\x03" "0";
  std::string rec2 = rec1;
  rec2.replace(0, 10, "Qty\x03" "2\x03" "40\x03");
  Expect e;
  e.u8(2).text(rec1.c_str()).text(rec2.c_str()).i16(2).text("Apples\x02" "12").text("Bread\x02\x03" "FF");
  EXPECT_EQ(Written(block), e.b);

  ScreenWire::ListBlock read;
  ASSERT_TRUE(ScreenWire::ReadListBlock(block, false, read));
  ASSERT_EQ(read.rows.size(), 2u);
  EXPECT_EQ(read.rows[1].text, u"Bread\u0002\u0003FF");
  EXPECT_EQ(read.columns[1].substr(0, 4), u"Qty\u0003");
}

TEST(ListContent, TreeBlockCarriesIndentAndExpanded) {
  CmListContent tree(true);
  auto* row = static_cast<CmListTreeItem*>(tree.AddRow());
  row->indent = 2;
  row->expanded = true;
  row->text.SetText(u"x");
  CbyteBuf block;
  tree.WriteBlock(block);
  EXPECT_EQ(Written(block), Expect().u8(0).i16(1).u8(2).u8(1).text("x").b);
}

TEST(ListBlockReader, HostileBlocksAreRefused) {
  const vxtest::Bytes cases[] = {
      Expect().u8(201).b,                                  // too many columns
      Expect().u8(0).i16(10001).b,                         // rows missing past the limit
      Expect().u8(1).i32(0x7FFFFFFF).u8('a').b,            // a length past the data
      Expect().u8(0).i16(2).text("a").b,                   // rows missing
  };
  for (const vxtest::Bytes& bytes : cases) {
    CbyteBuf buf;
    buf.SetData(bytes.data(), static_cast<LONG>(bytes.size()));
    ScreenWire::ListBlock block;
    EXPECT_FALSE(ScreenWire::ReadListBlock(buf, false, block));
    EXPECT_LE(block.rows.size(), 1u);
  }
}

// The block has no limit of its own beyond its widths: 255 columns and
// every row a 16-bit count names (10,000 is the limit of property updates).
TEST(ListBlockReader, ANegativeCountIsNoneAndOnlyTheWidthsLimitTheBlock) {
  // Every block is followed by a marker byte that must be read next.
  Expect negative = Expect().u8(1).text("A").i16(-3).u8(0x5A);
  Expect many = Expect().u8(0).i16(10002);
  for (int i = 0; i < 10002; ++i) many.text(i < 10001 ? "r" : "past");
  many.u8(0x5A);
  Expect wide = Expect().u8(255);
  for (int i = 0; i < 255; ++i) wide.text("C");
  wide.i16(1).text("past").u8(0x5A);
  const struct {
    const char* what;
    vxtest::Bytes bytes;
    size_t columns, rows;
  } cases[] = {{"negative", negative.b, 1, 0}, {"past 10,000 rows", many.b, 0, 10002}, {"255 columns", wide.b, 255, 1}};
  for (const auto& c : cases) {
    CbyteBuf buf;
    buf.SetData(c.bytes.data(), static_cast<LONG>(c.bytes.size()));
    ScreenWire::ListBlock block;
    EXPECT_TRUE(ScreenWire::ReadListBlock(buf, false, block)) << c.what;
    EXPECT_EQ(block.columns.size(), c.columns) << c.what;
    EXPECT_EQ(block.rows.size(), c.rows) << c.what;
    if (!block.rows.empty()) {
      EXPECT_EQ(block.rows.back().text, u"past") << c.what;
    }
    EXPECT_EQ(buf.ReadByte(), 0x5A) << c.what;
  }
}

// ---- Renderer ----

class ListRender : public ::testing::Test {
 protected:
  CmListContent list;
  CmTextLayout layout;
  CmPromptListData render{&list, nullptr};
  ListRender() { render.SetTextLayout(&layout); }
  CmListColumn* Column(const char16_t* record) {
    CmListColumn* c = list.AddColumn();
    c->Parse(record, 2);
    return c;
  }
  void Row(const char16_t* text) { list.AddRow()->text.SetText(text); }
};

TEST_F(ListRender, SpareWidthGoesToTheLastShownColumn) {
  Column(u"Item\u00020\u000280\u00020");   // 10 cells, fixed
  Column(u"Qty\u00022\u000240\u00020");    // 5 cells, fixed, right aligned
  Column(u"Hidden\u00020\u00020");         // width 0: not shown
  Row(u"Apples\u00027\u0002x");
  // Through the renderers' base, as the owners hold it.
  CmListData& base = render;
  base.LayoutColumns(20);
  CmListColumn* c = nullptr;
  ASSERT_TRUE(list.GetColumn(1, c));
  EXPECT_EQ(c->cellWidth, 9);
  EXPECT_EQ(base.GetUsedWidth(), 20);
  CstrBuf line;
  base.FormatRow(0, line);
  EXPECT_EQ(Text(line), u"Apples             7");
  base.gridLines = 4;
  base.FormatHeader(line);
  EXPECT_EQ(Text(line), u"Item      |      Qty");
}

TEST_F(ListRender, AutoWidthColumnsMeasureTheirCells) {
  Column(u"No\u00020\u0002-1\u00021");  // size to content
  Column(u"Name\u00020\u0002-1\u00020");  // -1 without autosize: shown with 0 cells
  Row(u"12345\u0002Bob");
  Row(u"\u4E00\u4E01\u0002Al");
  render.LayoutColumns(0);
  CmListColumn* c = nullptr;
  ASSERT_TRUE(list.GetColumn(0, c));
  EXPECT_EQ(c->cellWidth, 5);
  ASSERT_TRUE(list.GetColumn(1, c));
  EXPECT_TRUE(c->shown);
  EXPECT_EQ(c->cellWidth, 0);
  CstrBuf line;
  render.FormatRow(1, line);
  EXPECT_EQ(Text(line), u"\u4E00\u4E01  ");
}

TEST_F(ListRender, CheckBoxColumnsAndWrappedCells) {
  Column(u"Ok\u00020\u0002-1\u00020\u00020\u00020\u0002\u00020\u00021\u00021\u00021\u00021");  // list style 1
  Column(u"Note\u00020\u000240\u00024");  // 5 cells, wrapping
  Row(u"1\u0002ab cd ef");
  Row(u"0\u0002ok");
  render.headingVisible = true;
  render.LayoutColumns(5);  // the check box column has no cells of its own: no spare
  CstrBuf line;
  render.FormatHeader(line);
  EXPECT_EQ(Text(line), u"Ok  Note ");
  CdynBuf carry(2);
  EXPECT_TRUE(render.FormatRowLines(0, line, carry));
  EXPECT_EQ(Text(line), u" X  ab cd");
  EXPECT_FALSE(render.FormatRowLines(0, line, carry));
  EXPECT_EQ(Text(line), u"    ef   ");
  EXPECT_FALSE(render.FormatRowLines(1, line, carry));
  EXPECT_EQ(Text(line), u"    ok   ");
}

TEST_F(ListRender, HostileWidthsAndLongCellsKeepTheLineBounded) {
  ScaleGuard scale;
  g_apiDPI.Init(2.0);
  CmListColumn* huge = Column(u"Big\u00020\u00022147483647\u00020");  // fixed, past any screen
  EXPECT_EQ(huge->width, 0xFFFF);  // as far as the width property goes: scaling cannot overflow
  Column(u"Auto\u00020\u0002-1\u00021");  // sized to a cell of a million characters
  Row((u"a\u0002" + std::u16string(1000000, u'x')).c_str());
  render.LayoutColumns(20);
  CmListColumn* c = nullptr;
  for (int i = 0; list.GetColumn(i, c); ++i) EXPECT_EQ(c->cellWidth, CmPromptListData::kMaxCellWidth) << i;
  CstrBuf line;
  render.FormatRow(0, line);
  EXPECT_EQ(line.GetLength(), 2 * CmPromptListData::kMaxCellWidth + 1);
}

TEST(ListWrap, FirstLines) {
  CstrBuf first;
  CmPromptListData::WrapCellText(u"ab cd ef", first, 5);
  EXPECT_EQ(Text(first), u"ab cd");
  CmPromptListData::WrapCellText(u"abcdefgh ij", first, 5);
  EXPECT_EQ(Text(first), u"abcdefgh");  // a long first word stays whole
  CmPromptListData::WrapCellText(u"  ab  ", first, 5);
  EXPECT_EQ(Text(first), u"ab");
}

// ---- Drawing in pixels ----

namespace {

// A memory context of the list's own kind, white, read back through a
// pixel test surface.
struct Canvas {
  CapiMemDC dc;
  int w, h;
  Canvas(int width, int height) : w(width), h(height) {
    dc.Create(nullptr, w, h);
    BitBlt(dc.GetHandle(), 0, 0, w, h, pixeltest::Surface(w, h).dc, 0, 0, SRCCOPY);
  }
  pixeltest::Surface Read() {
    pixeltest::Surface s(w, h);
    BitBlt(s.dc, 0, 0, w, h, dc.GetHandle(), 0, 0, SRCCOPY);
    return s;
  }
};

constexpr COLORREF kInk = RGB(160, 20, 40);

}  // namespace

// The list data draws its heading and its rows in the theme's font: the
// heading in its strip at the top, the rows from the one a scroll of one row
// reaches, each line from its third cell on, and nothing below the bounds.
// The picture is compared with the expected lines drawn by hand in the
// same font and colour.
TEST_F(ListRender, HeaderAndRowsAreDrawnFromTheScrollAndTheSkippedCells) {
  CmTheme theme(nullptr);
  CmPromptListData drawn{&list, &theme};
  drawn.SetTextLayout(&layout);
  const CmThemeFont* font = theme.GetFont(0, 0);
  ASSERT_NE(font, nullptr);
  const int rh = font->height;
  ASSERT_GT(rh, 0);
  Column(u"Item\u00020\u000280\u00020");  // 10 cells, fixed
  Column(u"Qty\u00022\u000240\u00020");   // 5 cells, fixed, right aligned
  for (const char16_t* row : {u"Apples\u00027", u"Bananas\u000212", u"Cherries\u00023", u"Dates\u000240"}) Row(row);
  drawn.headingVisible = true;
  drawn.textColour = kInk;
  // 126 pixels make (126 + 2) / 8 = 16 cells: the two columns and a blank between.
  const int bottom = 4 * rh - rh / 2;  // the third row shown only in part
  drawn.SetBounds({0, 0, 126, bottom});
  EXPECT_EQ(drawn.GetRowHeight(), rh);
  EXPECT_EQ(drawn.GetHeaderRect().bottom, rh);
  EXPECT_EQ(drawn.GetBounds().top, rh);
  EXPECT_EQ(drawn.GetTotalWidth(), 16);
  EXPECT_EQ(drawn.GetUsedWidth(), 16);

  Canvas got(130, 4 * rh + 4);
  drawn.DrawHeader(got.dc, 2);
  drawn.DrawRows(got.dc, 0, 2, rh);

  // The same lines by hand: the heading, then rows 1 to 3 from their third cell.
  pixeltest::Surface want(130, 4 * rh + 4);
  SelectObject(want.dc, font->font);
  SetBkMode(want.dc, TRANSPARENT);
  SetTextColor(want.dc, kInk);
  const char16_t* lines[] = {u"em         Qty", u"nanas       12", u"erries       3", u"tes         40"};
  for (int i = 0; i < 4; ++i) {
    RECT r{0, i * rh, 126, (i + 1) * rh};
    DrawTextW(want.dc, lines[i], -1, &r, DT_LEFT | DT_TOP | DT_SINGLELINE);
  }
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  RECT below{0, bottom, 130, 4 * rh + 4};
  FillRect(want.dc, &below, white);
  DeleteObject(white);

  const vx::Image picture = got.Read().Image();
  vx::SavePng(picture, pixeltest::ShotPath("listdata_header_and_rows"));
  const vx::Image expected = want.Image();
  long inked = 0, differ = 0;
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    inked += picture.pixels[i] != 0xFFFFFFFFu;
    differ += picture.pixels[i] != expected.pixels[i];
  }
  EXPECT_GT(inked, 100);  // the lines are there
  EXPECT_EQ(differ, 0);
}

// Without a heading the bounds stay whole; without a font nothing is drawn.
TEST_F(ListRender, BoundsWithoutAHeadingAndDrawingWithoutAFont) {
  CmTheme theme(nullptr);
  CmPromptListData drawn{&list, &theme};
  drawn.SetTextLayout(&layout);
  Column(u"Item\u00020\u000280\u00020");
  Row(u"Apples");
  drawn.SetBounds({4, 10, 86, 60});  // (82 + 2) / 8 = 10 cells
  EXPECT_EQ(drawn.GetBounds().top, 10);
  EXPECT_EQ(drawn.GetHeaderRect().bottom, 0);
  EXPECT_EQ(drawn.GetTotalWidth(), 10);

  render.SetBounds({0, 0, 80, 40});  // the fixture's renderer has no theme
  EXPECT_EQ(render.GetRowHeight(), 0);
  Canvas blank(80, 40);
  render.DrawRows(blank.dc, 0, 0, 0);
  render.DrawHeader(blank.dc, 0);
  const pixeltest::Surface read = blank.Read();
  for (int y = 0; y < 40; y += 3)
    for (int x = 0; x < 80; x += 3) ASSERT_EQ(read.At(x, y), RGB(255, 255, 255)) << x << "," << y;
}

// Of the kinds a renderer is asked about, the list data is kind 5 only; the
// renderers' base is none.
TEST_F(ListRender, OnlyKindFiveIsTheListData) {
  CmListData base(&list);
  for (int kind : {0, 1, 4, 5, 6, 255}) {
    EXPECT_EQ(render.IsKind(kind), kind == 5) << kind;
    EXPECT_FALSE(base.IsKind(kind)) << kind;
  }
}
