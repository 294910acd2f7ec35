// How the lists lay out and draw what the engine sends, through the real
// interpreter: column widths and image rows in design pixels, the tree's
// indentation, a fill column in the middle, column formats, image cells that
// change their name, the row index set by the engine, and row counts outside
// the limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client/controls/CuiImageList.h"
#include "client/controls/CuiListBox.h"
#include "client/controls/CuiMultiList.h"
#include "platform/kernel/Clock.h"
#include "tests/client/shell/ClientTestUtil.h"
#include "tests/client/ui/PixelTest.h"

using namespace clienttest;

namespace {

std::string ShotPath(const char* name) {
  const char* dir = std::getenv("VEXLO_DIALOG_SHOTS");
  return std::string(dir && *dir ? dir : ".") + "/" + name + ".png";
}

// A column record: caption, alignment, width, autosize, then the fields
// after it as given (trim, decimals, format, fill, colours, style, display
// only, visible, image height and width).
std::string Column(const std::string& caption, int width, int autosize, const std::string& rest = "") {
  std::string c = caption + "\x03" "0\x03" + std::to_string(width) + "\x03" + std::to_string(autosize);
  return rest.empty() ? c : c + "\x03" + rest;
}

// The list box settings after the list block: row padding, row selector,
// scroll bars, extend column, grid lines, colours, heading, initial row.
Packet& ListSettings(Packet& p, int extendColumn = -1) {
  return p.I16(0).U8(1).U8(0).I16(extendColumn).U8(0).I32(1).I32(1).I32(1).I32(1).U8(0).I32(1).I16(-1).U8(1).I16(0);
}

Packet ListBoxScreen(const std::vector<std::string>& columns, const std::vector<std::string>& rows, int rowCount) {
  Packet p;
  p.Seq(true, 1).Build("List", 2).Form();
  p.Head(vxListBox, 1).Block(0, 0, 0, 0, "").Block(10, 30, 220, 200).U8(0);
  p.U8(static_cast<int>(columns.size()));
  for (const std::string& c : columns) p.Str(c);
  p.I16(rowCount);
  for (const std::string& r : rows) p.Str(r);
  ListSettings(p).Focus(1, 0, 1);
  return p;
}

class ListPresentation : public ::testing::Test {
 protected:
  void SetUp() override { vx::SetVirtualClock(true); }
  void TearDown() override { vx::SetVirtualClock(false); }
  RecordingShell shell;
  CappClient client{&shell};

  void Paint(const char* shot = nullptr) {
    pixeltest::Surface s(240, 300);
    client.PaintCanvas(s.dc, RECT{0, 0, 240, 300});
    if (shot) {
      EXPECT_TRUE(vx::SavePng(s.Image(), ShotPath(shot)));
    }
  }
  CuiListColumn* ColumnOf(int prompt, int index) {
    auto* list = dynamic_cast<CuiListControl*>(client.GetControl(prompt));
    CuiListColumn* c = nullptr;
    return list && list->GetColumn(index, c) ? c : nullptr;
  }
};

}  // namespace

TEST_F(ListPresentation, WidthsAndImageRowsAreDesignPixels) {
  // Paddings default to 2 on each side.
  Feed(client, ListBoxScreen({Column("Item", 100, 0), Column("Pic", 20, 1, "0\x03" "0\x03\x03" "0\x03\x03\x03\x03" "4\x03" "0\x03" "1\x03" "40\x03" "16"),
                              Column("Rest", 30, 0)},
                             {"A\x02pic\x02r"}, 1));
  Paint();
  ASSERT_NE(ColumnOf(1, 0), nullptr);
  EXPECT_EQ(ColumnOf(1, 0)->m_nWidth, 104);  // was 17 (100 divided by 8, and scaled)
  CuiListRow* row = nullptr;
  ASSERT_TRUE(static_cast<CuiListBox*>(client.GetControl(1))->GetRow(0, row));
  EXPECT_GE(row->m_nHeight, 44);  // 40 and the paddings; was 2 (divided by 22)
  EXPECT_GE(ColumnOf(1, 1)->m_nWidth, 20);
}

TEST_F(ListPresentation, TheColumnFormatShapesTheShownText) {
  const struct {
    std::string column, cell, shown;
  } cases[] = {
      {Column("Price", 60, 0, "0\x03" "0\x03" "0.00"), "3.14159", "3.14"},
      {Column("Qty", 60, 0, "0\x03" "2\x03" "0.0"), "1234", "12.3"},  // implied decimals first, then the format
      {Column("Plain", 60, 0), "3.14159", "3.14159"},
  };
  for (const auto& c : cases) {
    Feed(client, ListBoxScreen({c.column}, {c.cell}, 1));
    Paint();
    CuiListRow* row = nullptr;
    ASSERT_TRUE(static_cast<CuiListBox*>(client.GetControl(1))->GetRow(0, row));
    const std::u16string expected(c.shown.begin(), c.shown.end());
    EXPECT_EQ(std::u16string(row->Cell(0)->ShownText(*ColumnOf(1, 0))), expected) << c.column;
  }
}

TEST_F(ListPresentation, AFillColumnInTheMiddlePushesTheColumnsAfterIt) {
  // An image list (grid presentation) of three 40-pixel columns, the second filling.
  Packet p;
  p.Seq(true, 1).Build("Grid", 2).Form();
  p.Head(vxImageList, 1).Block(0, 0, 0, 0, "").Block(10, 30, 220, 200).U8(0);
  p.U8(3).Str(Column("A", 40, 0)).Str(Column("B", 40, 0)).Str(Column("C", 40, 0));
  p.I16(1).Str("").Str("a\x02" "b\x02" "c");
  p.I16(16).I16(16).I16(2).I16(2).I16(2).I16(2);
  ListSettings(p, 2).Focus(1, 0, 1);
  Feed(client, p);
  Paint("grid-fill-column");
  CuiListColumn *a = ColumnOf(1, 0), *b = ColumnOf(1, 1), *c = ColumnOf(1, 2);
  ASSERT_TRUE(a && b && c);
  EXPECT_GT(b->m_nWidth, 40);  // took the spare width
  EXPECT_GE(b->m_nX, a->m_nX + a->m_nWidth);
  EXPECT_GE(c->m_nX, b->m_nX + b->m_nWidth);  // was inside the widened column
  EXPECT_LE(c->m_nX + c->m_nWidth, 220);
}

TEST_F(ListPresentation, TreeRowsStartRightOfTheirIndentation) {
  // Row 2 is at level 1 without children: nothing may be drawn in its
  // first 32 pixels (the indentation), where the text was drawn before.
  // (The test theme leaves the list's text colour unset; a selected row's
  // text has the selection's colour.)
  Packet p;
  p.Seq(true, 4).Build("Tree", 2).Form();
  p.Head(vxMultiList, 1).Block(0, 0, 0, 0, "").Block(0, 20, 240, 280).U8(0);
  p.U8(1).Str(Column("Item", 120, 1));
  p.I16(3).U8(0).U8(1).Str("Parent").U8(1).U8(0).Str("WWWW").U8(1).U8(0).Str("WWWW");
  // Row 2 selected, so that its text is drawn in the selection's colours.
  ListSettings(p).Focus(1, 0, 1).U8('6').I16(1).I16(2);
  Feed(client, p);
  pixeltest::Surface s(240, 300);
  client.PaintCanvas(s.dc, RECT{0, 0, 240, 300});
  EXPECT_TRUE(vx::SavePng(s.Image(), ShotPath("tree-indent")));
  auto* list = static_cast<CuiMultiList*>(client.GetControl(1));
  CuiTreeRow* row = nullptr;
  ASSERT_TRUE(list->GetGridRow(2, row));
  const RECT& items = list->View()->m_rcItems;
  const int top = items.top + row->m_nTop - list->VPos();
  const COLORREF background = GetPixel(s.dc, items.left + 1, top + 1);
  int marks = 0, textRight = 0;
  for (int y = top + 1; y < top + row->m_nHeight - 1; ++y) {
    for (int x = items.left + 1; x < items.left + 30; ++x) marks += GetPixel(s.dc, x, y) != background;
    for (int x = items.left + 32; x < items.left + 110; ++x) textRight += GetPixel(s.dc, x, y) != background;
  }
  EXPECT_EQ(marks, 0);
  EXPECT_GT(textRight, 0);
}

TEST_F(ListPresentation, TheEnginesRowIndexStartsAtTheFirstColumnOfTreesAndImageLists) {
  Feed(client, MultiListScreen(5));
  auto* list = static_cast<CuiMultiList*>(client.GetControl(1));
  Packet p;
  p.Seq(false, 4);
  p.U8('1').I16(1).U8(PROP_LIST_COLINDEX).U8(0).I16(0).U8(ScreenWire::kValueULong).I32(2);
  Feed(client, p);
  ASSERT_EQ(list->SelectedColumn(), 2);
  Packet q;
  q.Seq(false, 4).U8('1').I16(1).U8(PROP_LIST_ROWINDEX).U8(0).I16(0).U8(ScreenWire::kValueULong).I32(3);
  Feed(client, q);
  EXPECT_EQ(list->SelectedRow(), 3);
  EXPECT_EQ(list->SelectedColumn(), 0);
  EXPECT_FALSE(list->IsModified());
}

TEST_F(ListPresentation, CommandSixOnAFormMovesTheListsRow) {
  Feed(client, MultiListScreen(8));
  auto* list = static_cast<CuiMultiList*>(client.GetControl(1));
  Packet p;
  p.Seq(false, 4).U8('6').I16(1).I16(6);
  Feed(client, p);
  EXPECT_EQ(list->SelectedRow(), 6);
  EXPECT_TRUE(shell.replies.empty());  // the engine set it: nothing goes back
  // A prompt with no control changes nothing and is no packet error.
  Packet q;
  q.Seq(false, 4).U8('6').I16(9).I16(2);
  Feed(client, q);
  EXPECT_EQ(list->SelectedRow(), 6);
  EXPECT_EQ(client.GetErrorCount(), 0);
}

// The block is limited only by its widths: a negative count reads no rows,
// and rows past the 10,000 that property updates can reach are all kept.
TEST_F(ListPresentation, RowCountsOfTheBlockReadAsNoneOrWhole) {
  const struct {
    const char* what;
    int count, sent, kept;
  } cases[] = {{"negative", -3, 0, 0}, {"past the updates' limit", 10003, 10003, 10003}, {"the widest", 32767, 32767, 32767}};
  for (const auto& c : cases) {
    std::vector<std::string> rows;
    for (int i = 0; i < c.sent; ++i) rows.push_back("r" + std::to_string(i));
    Feed(client, ListBoxScreen({Column("Item", 60, 0)}, rows, c.count));
    auto* list = dynamic_cast<CuiListBox*>(client.GetControl(1));
    ASSERT_NE(list, nullptr) << c.what;
    EXPECT_EQ(list->RowCount(), c.kept) << c.what;
    EXPECT_EQ(client.GetFocusedPrompt(), 1) << c.what;  // the command after the list ran
    EXPECT_EQ(client.GetErrorCount(), 0) << c.what;
  }
}

TEST_F(ListPresentation, AnImageCellWhoseNameChangesShowsTheNewPicture) {
  // Two stored images of different colours; the cell names the red one first.
  class ImageClient : public CappClient {
   public:
    using CappClient::CappClient;
    bool LoadStoreObject(int, int, const WCHAR* name, CbyteBuf& out) override {
      const COLORREF colour = std::u16string(name) == u"red" ? RGB(255, 0, 0) : RGB(0, 0, 255);
      vx::Image img;
      img.width = img.height = 16;
      img.pixels.assign(256, 0xFF000000u | (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour));
      std::vector<BYTE> png;
      vx::EncodePng(img, png);
      out.WriteRaw(png.data(), static_cast<LONG>(png.size()));
      out.SetReadPos(0);
      return true;
    }
  } images(&shell);
  const std::string pic = Column("Pic", 20, 1, "0\x03" "0\x03\x03" "0\x03\x03\x03\x03" "4\x03" "0\x03" "1\x03" "16\x03" "16");
  Feed(images, ListBoxScreen({pic}, {"red"}, 1));
  // The pixels of a colour in the row's cell.
  auto countInRow = [&](COLORREF colour) {
    pixeltest::Surface s(240, 300);
    images.PaintCanvas(s.dc, RECT{0, 0, 240, 300});
    auto* list = static_cast<CuiListBox*>(images.GetControl(1));
    CuiListRow* row = nullptr;
    list->GetRow(0, row);
    const RECT& items = list->View()->m_rcItems;
    int n = 0;
    for (int y = items.top + row->m_nTop; y < items.top + row->m_nTop + row->m_nHeight; ++y)
      for (int x = items.left; x < items.right; ++x) n += GetPixel(s.dc, x, y) == colour;
    return n;
  };
  EXPECT_GT(countInRow(RGB(255, 0, 0)), 100);
  EXPECT_EQ(countInRow(RGB(0, 0, 255)), 0);
  Packet p;
  p.Seq(false, 1).U8('1').I16(1).U8(PROP_CELL_VALUE).U8(1).I16(1).U8(ScreenWire::kValueText).Str("blue");
  Feed(images, p);
  EXPECT_GT(countInRow(RGB(0, 0, 255)), 100);
  EXPECT_EQ(countInRow(RGB(255, 0, 0)), 0);  // was still red
}

TEST_F(ListPresentation, ACellWithAFontStyleOfItsOwnIsMeasuredAndDrawnInIt) {
  // Sub-value 6 of a cell is its font style (1 bold); the other cell keeps the column's font.
  Feed(client, ListBoxScreen({Column("Item", 100, 0)}, {"Plain", "Bold\x03\x03\x03\x03\x03" "1"}, 2));
  Paint();
  CuiListRow* plain = nullptr;
  CuiListRow* bold = nullptr;
  auto* list = static_cast<CuiListBox*>(client.GetControl(1));
  ASSERT_TRUE(list->GetRow(0, plain) && list->GetRow(1, bold));
  ASSERT_NE(ColumnOf(1, 0)->m_pFont, nullptr);
  EXPECT_EQ(plain->Cell(0)->m_pFont, ColumnOf(1, 0)->m_pFont);
  ASSERT_NE(bold->Cell(0)->m_pFont, nullptr);
  EXPECT_NE(bold->Cell(0)->m_pFont, ColumnOf(1, 0)->m_pFont);
  EXPECT_EQ(bold->Cell(0)->m_pFont->m_dwFlags, 1u);
}
