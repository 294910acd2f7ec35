// The list controls through the client: the menu (a list view) with keys,
// taps, type-ahead, scroll bars and flicks; the list box, the image list with
// named images and a multi-column list of 10,000 rows; a screen that arrives
// during a type-ahead search.
#include <gtest/gtest.h>

#include "client/controls/CuiImageList.h"
#include "client/controls/CuiListBox.h"
#include "client/controls/CuiListView.h"
#include "client/controls/CuiMultiList.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/UiTestHarness.h"
#include "platform/window/TestHarness.h"
#include "tests/client/shell/ClientTestUtil.h"
#include "tests/client/shell/CutPacketUtil.h"
#include "tests/client/ui/PixelTest.h"

using namespace clienttest;

namespace {

struct Item {
  int kind;
  std::string image, text;
};

// A list view (the engine's menus) at (10, 30), 220 x 200.
Packet& ListView(Packet& p, int prompt, const std::vector<Item>& items, int style = 1, int scroll = 0,
                 int initial = 0, uint32_t events = 0, bool useTheme = false, bool normalize = false) {
  p.Head(4, prompt, events).Block(0, 0, 0, 0, "").Block(10, 30, 220, 200).U8(0);
  p.I16(static_cast<int>(items.size()));
  for (const Item& i : items) p.U8(i.kind).Str(i.image).Str(i.text);
  p.U8(useTheme ? 1 : 0).U8(style);
  p.I16(0).I16(0).I16(3).I16(3).I16(3).I16(3).I16(0).I16(0).I16(0);  // image, paddings, tiles, scale
  p.U8(normalize ? 1 : 0).U8(0).I16(0);                              // normalize, overflow, row padding
  p.U8(scroll).U8(0).I32(1).I32(1).I32(1).U8(0).I32(1).I16(-1).U8(0).I16(initial);
  return p;
}

std::vector<Item> MenuItems() {
  return {{0, "", "Goods receipt"}, {0, "", "Picking"}, {3, "", "-"}, {0, "", "Stock count"}, {0, "", "Logout"}};
}

Packet MenuScreen(const std::vector<Item>& items = MenuItems(), int scroll = 0, uint32_t events = 0) {
  Packet p;
  p.Seq(true, 3).Build("VxMenu", 2).Form();
  ListView(p, 1, items, 1, scroll, 0, events);
  p.Focus(1, 0, 1);
  return p;
}

// The client with stored images and a hook into the search's message pump.
class ListClient : public CappClient {
 public:
  using CappClient::CappClient;
  bool LoadStoreObject(int kind, int prompt, const WCHAR* name, CbyteBuf& out) override {
    (void)kind, (void)prompt;
    asked.emplace_back(name);
    auto it = images.find(name);
    if (it == images.end()) return false;
    out.WriteRaw(it->second.data(), static_cast<LONG>(it->second.size()));
    out.SetReadPos(0);
    return true;
  }
  bool PumpMessages() override {
    ++pumps;
    if (onPump) {
      auto f = std::move(onPump);
      onPump = nullptr;
      f();
    }
    return CappClient::PumpMessages();
  }
  std::map<std::u16string, std::vector<BYTE>> images;
  std::vector<std::u16string> asked;
  std::function<void()> onPump;
  int pumps = 0;
};

class Lists : public ::testing::Test {
 protected:
  void SetUp() override { vx::SetVirtualClock(true); }
  void TearDown() override { vx::SetVirtualClock(false); }
  RecordingShell shell;
  ListClient client{&shell};
  CuiListView* Menu() { return static_cast<CuiListView*>(client.GetControl(1)); }
  // Paints the screen once, so that scroll bars know their geometry.
  void PaintOnce() {
    pixeltest::Surface s(240, 320);
    client.PaintCanvas(s.dc, RECT{0, 0, 240, 320});
  }
  std::vector<BYTE> Kinds() const {
    std::vector<BYTE> k;
    for (const Reply& r : shell.replies) k.push_back(r.bytes.empty() ? 0 : r.bytes[0]);
    return k;
  }
  // The centre of item i's row in list mode.
  POINT ItemPoint(int i) {
    const RECT& items = Menu()->View()->m_rcItems;
    const int h = Menu()->View()->m_nRowHeight;
    return POINT{items.left + 20, items.top + i * h + h / 2 - Menu()->VPos()};
  }
  void Tap(POINT p, DWORD holdMs = 50) {
    client.Input().OnPenDown(p.x, p.y);
    vx::AdvanceClock(holdMs);
    client.Input().OnPenUp(p.x, p.y);
  }
};

TEST_F(Lists, TheMenuIsAListViewOfItsItems) {
  Feed(client, MenuScreen());
  ASSERT_NE(Menu(), nullptr);
  EXPECT_EQ(Menu()->GetType(), vxListView);
  EXPECT_EQ(Menu()->ItemCount(), 5);
  EXPECT_TRUE(Menu()->IsListMode());
  EXPECT_EQ(Menu()->GetSelectedIndex(), 0);
  EXPECT_GT(Menu()->View()->m_nRowHeight, 0);
  EXPECT_TRUE(shell.replies.empty());
}

TEST_F(Lists, ArrowsSkipSeparatorsWrapAndEnterSendsTheChoice) {
  Feed(client, MenuScreen());
  client.Input().OnKeyDown(VK_DOWN);
  client.Input().OnKeyDown(VK_DOWN);
  EXPECT_EQ(Menu()->GetSelectedIndex(), 3) << "the separator at 2 is stepped over";
  client.Input().OnKeyDown(VK_DOWN);
  client.Input().OnKeyDown(VK_DOWN);
  EXPECT_EQ(Menu()->GetSelectedIndex(), 0) << "Down on the last item wraps";
  client.Input().OnKeyDown(VK_UP);
  EXPECT_EQ(Menu()->GetSelectedIndex(), 4);
  client.Input().OnKeyDown(VK_HOME);
  client.Input().OnKeyDown(VK_NEXT);
  EXPECT_EQ(Menu()->GetSelectedIndex(), 4) << "Page Down never wraps";
  client.Input().OnKeyDown(VK_UP);
  EXPECT_TRUE(shell.replies.empty()) << "selections stay local without remote input";
  client.Input().OnKeyDown(VK_RETURN);
  ASSERT_EQ(shell.replies.size(), 2u);
  // Value record: kind 1, link mode 1, sequence 3, counter 1, prompt 1, then
  // kind byte 2, item 3, sub-item 0.
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{1, 1, 3, 0, 1, 0, 1, 2, 0, 3, 0, 0}));
  EXPECT_EQ(shell.replies[1].bytes[0], 14) << "then the key";
}

TEST_F(Lists, TypeAheadPrefersWholeTextsAndStartsOverOnAMiss) {
  Feed(client, MenuScreen({{0, "", "abc"}, {0, "", "Zed"}, {0, "", "AB"}, {0, "", "dock"}}));
  client.Input().OnChar(u'a');
  EXPECT_EQ(Menu()->GetSelectedIndex(), 0) << "a: the first prefix";
  client.Input().OnChar(u'b');
  EXPECT_EQ(Menu()->GetSelectedIndex(), 2) << "ab: a whole text goes before a prefix";
  client.Input().OnChar(u'd');
  EXPECT_EQ(Menu()->GetSelectedIndex(), 3) << "abd matches nothing: d alone";
  EXPECT_EQ(std::u16string(Menu()->TypeAheadText().GetText()), u"d");
  client.Input().OnKeyDown(VK_BACK);
  EXPECT_TRUE(Menu()->TypeAheadText().IsEmpty());
}

TEST_F(Lists, TapsAndDoubleTapsByTheTapRules) {
  Feed(client, MenuScreen());
  Tap(ItemPoint(1));
  ASSERT_EQ(shell.replies.size(), 1u);
  // Click: kind 2, mode 1, sequence 3, counter 1, prompt 1, item 1, sub-item 0,
  // the terminal cell, double flag 0.
  const Bytes& click = shell.replies[0].bytes;
  ASSERT_EQ(click.size(), 16u);
  EXPECT_EQ(Bytes(click.begin(), click.begin() + 11), (Bytes{2, 1, 3, 0, 1, 0, 1, 0, 1, 0, 0}));
  EXPECT_EQ(click.back(), 0);
  vx::AdvanceClock(100);
  Tap(ItemPoint(1));
  ASSERT_EQ(shell.replies.size(), 2u);
  EXPECT_EQ(shell.replies[1].bytes.back(), 1) << "a second press within 250 ms is a double tap";
  vx::AdvanceClock(1000);
  Tap(ItemPoint(3), 400);
  EXPECT_EQ(shell.replies.size(), 2u) << "a held pen is no tap";
  EXPECT_EQ(Menu()->GetSelectedIndex(), 3) << "the press selected it all the same";
  vx::AdvanceClock(1000);
  Tap(POINT{40, 225});
  EXPECT_EQ(shell.replies.size(), 2u) << "below the last row hits no item";
}

// The second press of a real double tap reaches the input window as a
// double-click message, not as a pen-down: the menu row is activated by it.
TEST_F(Lists, ARealDoubleTapThroughTheWindowLayerActivatesTheRow) {
  vx::uitest::UseOffscreen();
  ASSERT_TRUE(client.CreateWindows(240, 320));
  Feed(client, MenuScreen());
  vx::uitest::RunUntilIdle();
  const POINT p = ItemPoint(3);
  HWND input = client.GetInputWindow();
  vx::uitest::Tap(input, p.x, p.y);
  vx::uitest::Tap(input, p.x, p.y);
  ASSERT_EQ(shell.replies.size(), 2u) << "the tap, then the double tap";
  for (const Reply& r : shell.replies) ASSERT_EQ(r.bytes.size(), 16u);
  // Kind 2, mode 1, sequence 3, the counter, prompt 1, item 3 ... the double flag.
  const Bytes& tap = shell.replies[0].bytes;
  const Bytes& second = shell.replies[1].bytes;
  EXPECT_EQ(Bytes(tap.begin(), tap.begin() + 9), (Bytes{2, 1, 3, 0, 1, 0, 1, 0, 3}));
  EXPECT_EQ(tap.back(), 0);
  EXPECT_EQ(Bytes(second.begin(), second.begin() + 9), (Bytes{2, 1, 3, 0, 2, 0, 1, 0, 3}));
  EXPECT_EQ(second.back(), 1) << "activated";
  EXPECT_EQ(Menu()->GetSelectedIndex(), 3);
  client.DestroyWindows();
}

TEST_F(Lists, AnUnfocusedListReportsAnItemClick) {
  Packet p;
  p.Seq(true, 3).Build("Two", 3).Form().TextBox(2, "Code", 240);
  ListView(p, 1, MenuItems());
  p.Focus(1, 0, 2);
  Feed(client, p);
  Tap(ItemPoint(1));
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes[0], 3);
  EXPECT_EQ(shell.replies[0].bytes.back(), 0);
}

TEST_F(Lists, TheServerOwnsTheSelectionWithEventsBit20) {
  Feed(client, MenuScreen(MenuItems(), 0, 0x20));
  client.Input().OnKeyDown(VK_DOWN);
  EXPECT_EQ(Menu()->GetSelectedIndex(), 0);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{16, 1, 3, 0, 1, 0, 1, 0, 1, 0, 0}));
}

std::vector<Item> LongList(int n) {
  std::vector<Item> items;
  for (int i = 0; i < n; ++i) items.push_back({0, "", "Entry " + std::to_string(i)});
  return items;
}

TEST_F(Lists, TheScrollBarScrollsALongList) {
  Feed(client, MenuScreen(LongList(60), ScrollVert));
  PaintOnce();
  CuiScrollBar& bar = Menu()->Bar(1);
  ASSERT_TRUE(bar.IsShown());
  ASSERT_GT(bar.GetRange(), 0);
  const RECT arrow = bar.State().m_rcSecond;
  client.Input().OnPenDown(arrow.left + 2, arrow.top + 2);
  EXPECT_EQ(Menu()->VPos(), 22) << "the press steps once";
  EXPECT_TRUE(Menu()->OnHoldTimer());
  EXPECT_EQ(Menu()->VPos(), 44) << "and the hold timer steps on";
  client.Input().OnPenUp(arrow.left + 2, arrow.top + 2);
  EXPECT_EQ(bar.GetPressedPart(), CuiScrollBar::kPartNone);
  EXPECT_TRUE(shell.replies.empty()) << "a bar press is no tap";
  client.Input().OnKeyDown(VK_END);
  EXPECT_EQ(Menu()->VPos(), bar.GetRange()) << "the last item scrolled into view";
}

TEST_F(Lists, AFlickOnTheInputWindowScrollsWithMomentum) {
  vx::uitest::UseOffscreen();
  ASSERT_TRUE(client.CreateWindows(240, 320));
  Feed(client, MenuScreen(LongList(200), ScrollVert));
  vx::uitest::RunUntilIdle();
  HWND input = client.GetInputWindow();
  vx::uitest::PenDown(input, 100, 200);
  vx::AdvanceClock(20);
  vx::uitest::PenMove(input, 100, 185);
  vx::AdvanceClock(40);
  vx::uitest::PenMove(input, 100, 160);
  vx::AdvanceClock(40);
  vx::uitest::PenUp(input, 100, 140);
  vx::uitest::RunUntilIdle();
  const int afterDrag = Menu()->VPos();
  EXPECT_GT(afterDrag, 0) << "the drag scrolled the list";
  EXPECT_TRUE(client.Input().GetTouchTracker().IsMomentum());
  for (int i = 0; i < 200 && client.Input().GetTouchTracker().IsMomentum(); ++i) vx::uitest::Advance(50);
  EXPECT_GT(Menu()->VPos(), afterDrag) << "momentum carried it further";
  EXPECT_FALSE(client.Input().GetTouchTracker().IsMomentum()) << "and stopped";
  const int stopped = Menu()->VPos();
  vx::uitest::Advance(1000);
  EXPECT_EQ(Menu()->VPos(), stopped);
  client.DestroyWindows();
}

TEST_F(Lists, AScreenArrivingDuringTheSearchIsAppliedAfterIt) {
  Feed(client, MenuScreen(LongList(250)));
  Packet rebuild;
  rebuild.Seq(true, 9).Build("Other", 2).Form().TextBox(1, "Code", 60).Focus(1, 0, 1);
  int buildsDuringSearch = -1;
  client.onPump = [&] {
    client.AppendInput(rebuild.b.data(), static_cast<LONG>(rebuild.b.size()));
    client.ProcessScreenCommands();
    buildsDuringSearch = client.GetBuildCount();
  };
  client.Input().OnChar(u'x');  // matches nothing: the whole list is walked twice
  EXPECT_EQ(buildsDuringSearch, 1) << "held while the list searched";
  EXPECT_GE(client.pumps, 3) << "every 100 rows";
  EXPECT_EQ(client.GetBuildCount(), 2) << "applied once the search ended";
  EXPECT_EQ(client.GetControl(1)->GetType(), vxTextBox);
}

// The road of a person's letter: the input window's WM_CHAR, then the list's
// search, which pumps every 100 entries while it walks them all. Whatever
// the pump runs meanwhile (under VEXLO_REENTRY: the host's end of session,
// a key, a tap, a close) must leave the search a list to finish on.
TEST_F(Lists, ALetterTypedThroughTheInputWindowSearchesWhileThePumpRuns) {
  vx::uitest::UseOffscreen();
  ASSERT_TRUE(client.CreateWindows(240, 320));
  Feed(client, MenuScreen(LongList(250)));
  vx::uitest::RunUntilIdle();
  const int before = client.pumps;
  vx::uitest::Type(u"x");  // matches nothing: the whole list is walked
  EXPECT_GE(client.pumps - before, 3) << "the search pumped every 100 rows";
  ASSERT_NE(Menu(), nullptr);
  EXPECT_EQ(Menu()->GetRowCount(), 250);
  client.DestroyWindows();
}

// The 10,000-row limit is that of property updates: a list sent whole
// keeps every row its 16-bit count names, and the last can be reached.
TEST_F(Lists, AListSentWholeKeepsRowsPastTenThousand) {
  std::vector<Item> items;
  for (int i = 0; i < 12000; ++i) items.push_back({0, "", "Item " + std::to_string(i)});
  const struct {
    const char* what;
    Packet packet;
  } cases[] = {{"multi-column list", MultiListScreen(12000)}, {"list view", MenuScreen(items)}};
  for (const auto& c : cases) {
    Feed(client, c.packet);
    auto* list = dynamic_cast<CuiListControl*>(client.GetControl(1));
    ASSERT_NE(list, nullptr) << c.what;
    EXPECT_EQ(list->GetRowCount(), 12000) << c.what;
    client.Input().OnKeyDown(VK_END);
    EXPECT_EQ(list->GetSelectedIndex(), 11999) << c.what;
  }
}

TEST_F(Lists, MultiColumnListOfTenThousandRowsScrollsAndSelects) {
  Feed(client, MultiListScreen(10000));
  auto* list = static_cast<CuiMultiList*>(client.GetControl(1));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->RowCount(), 10000);
  PaintOnce();
  EXPECT_GT(list->Bar(1).GetRange(), 10000 * 10) << "every row measured";
  client.Input().OnKeyDown(VK_NEXT);
  EXPECT_EQ(list->SelectedRow(), 10) << "Page Down moves 10 rows";
  client.Input().OnKeyDown(VK_END);
  EXPECT_EQ(list->SelectedRow(), 9999);
  EXPECT_EQ(list->VPos(), list->Bar(1).GetRange());
  EXPECT_TRUE(list->ScrollBy(0, -500));
  EXPECT_FALSE(list->ScrollBy(0, 0));
  client.Input().OnChar(u'i');
  client.Input().OnChar(u'7');
  client.Input().OnChar(u'7');
  EXPECT_EQ(list->SelectedRow(), 77);
  client.Input().OnKeyDown(VK_RETURN);
  ASSERT_GE(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{1, 1, 4, 0, 1, 0, 1, 2, 0, 77, 0, 0}));
}

TEST_F(Lists, CollapsedRowsAreSkippedAndExpandersReport) {
  Packet p;
  p.Seq(true, 4).Build("Tree", 2).Form();
  p.Head(22, 1).Block(0, 0, 0, 0, "").Block(0, 20, 240, 280).U8(0);
  p.U8(1).Str("Name").I16(4);
  p.U8(0).U8(0).Str("Parent").U8(1).U8(0).Str("Child").U8(1).U8(0).Str("Child 2").U8(0).U8(1).Str("Next");
  p.I16(0).U8(1).U8(0).I16(-1).U8(0).I32(1).I32(1).I32(1).I32(1).U8(0).I32(1).I16(-1).U8(0).I16(0);
  p.Focus(1, 0, 1);
  Feed(client, p);
  auto* list = static_cast<CuiMultiList*>(client.GetControl(1));
  PaintOnce();
  client.Input().OnKeyDown(VK_DOWN);
  EXPECT_EQ(list->SelectedRow(), 3) << "the collapsed children are stepped over";
  // The expander of row 0 lies in its first 16 pixels.
  const RECT& items = list->View()->m_rcItems;
  client.Input().OnPenDown(items.left + 8, items.top + 3);
  ASSERT_EQ(shell.replies.size(), 2u);
  EXPECT_EQ(shell.replies[0].bytes[0], 1) << "the moved selection goes first";
  EXPECT_EQ(shell.replies[1].bytes, (Bytes{24, 1, 4, 0, 2, 0, 1, 0, 0, 1}));
  client.Input().OnPenUp(items.left + 8, items.top + 3);
  EXPECT_EQ(shell.replies.size(), 2u) << "an expander press is no tap";
  // The engine takes the replies; the focus record flushes the moved
  // selection once more (counter 3) and the next one settles.
  Feed(client, Packet().Seq(false, 4).Focus(1, 2, 1));
  Feed(client, Packet().Seq(false, 4).Focus(1, 3, 1));
  PaintOnce();
  client.Input().OnKeyDown(VK_DOWN);
  EXPECT_EQ(list->SelectedRow(), 1) << "expanded: the child is next";
}

std::vector<BYTE> PngOf(COLORREF colour) {
  vx::Image img;
  img.width = img.height = 4;
  img.pixels.assign(16, 0xFF000000u | (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour));
  std::vector<BYTE> out;
  EXPECT_TRUE(vx::EncodePng(img, out));
  return out;
}

// A cell's font style (the engine's cell property 65, kept as the cell's
// sixth sub-value) draws that cell in its font: the same text in two rows
// looks different once one of them is bold, and alike again at style 0.
TEST_F(Lists, ACellsFontStyleDrawsItInThatFont) {
  Packet p;
  p.Seq(true, 6).Build("Images", 2).Form();
  p.Head(19, 1).Block(0, 0, 0, 0, "").Block(0, 20, 240, 200).U8(0);
  p.U8(2).Str("Item").Str("Qty").I16(3);
  for (int i = 0; i < 3; ++i) p.Str("").Str(std::string("Crate\x02" "4"));
  p.I16(24).I16(24).I16(2).I16(2).I16(2).I16(2).I16(7).U8(1).U8(0).I16(-1).U8(0).I32(1).I32(1).I32(1).I32(1).U8(0)
      .I32(1).I16(-1).U8(0).I16(2);
  Feed(client, p.Focus(1, 0, 1));
  auto* list = static_cast<CuiImageList*>(client.GetControl(1));
  ASSERT_NE(list, nullptr);
  // The two unselected rows' pixels, row 0 against row 1.
  const auto rowsAlike = [&](const char* shot) {
    pixeltest::Surface s(240, 320);
    client.PaintCanvas(s.dc, RECT{0, 0, 240, 320});
    EXPECT_TRUE(vx::SavePng(s.Image(), pixeltest::ShotPath(shot)));
    const RECT& items = list->View()->m_rcItems;
    const int h = list->View()->m_nRowHeight;
    EXPECT_GT(h, 0);
    for (int y = items.top; y < items.top + h; ++y)
      for (int x = items.left; x < items.right; ++x)
        if (s.At(x, y) != s.At(x, y + h)) return false;
    return true;
  };
  EXPECT_TRUE(rowsAlike("image-list-plain"));
  const auto cellStyle = [&](int style) {
    Packet u;
    u.Seq(false, 6).U8('1').I16(1).U8(PROP_CELL_FONTSTYLE).U8(1).I16(1).U8(ScreenWire::kValueULong).I32(style);
    Feed(client, u);
  };
  cellStyle(2);  // bold
  EXPECT_FALSE(rowsAlike("image-list-bold-cell")) << "the first row's item is bold";
  cellStyle(0);
  EXPECT_TRUE(rowsAlike("image-list-plain-again")) << "style 0 is the list's own font";
}

TEST_F(Lists, ImageListRowsShowNamedImagesAndGrowOnCellUpdates) {
  client.images[u"BOX"] = PngOf(RGB(255, 0, 0));
  Packet p;
  p.Seq(true, 6).Build("Images", 2).Form();
  p.Head(19, 1).Block(0, 0, 0, 0, "").Block(0, 20, 240, 200).U8(0);
  p.U8(2).Str("Item").Str("Qty").I16(2).Str("BOX").Str(std::string("Crate\x02" "4")).Str("").Str(std::string("Pallet\x02" "1"));
  p.I16(24).I16(24).I16(2).I16(2).I16(2).I16(2).I16(7).U8(1).U8(0).I16(-1).U8(0).I32(1).I32(1).I32(1).I32(1).U8(0)
      .I32(1).I16(-1).U8(0).I16(0);
  p.Focus(1, 0, 1);
  // A cell update for row 3, column 5 grows the table.
  p.U8('1').I16(1).U8(PROP_CELL_VALUE).U8(5).I16(3).U8(ScreenWire::kValueText).Str("x");
  Feed(client, p);
  auto* list = static_cast<CuiImageList*>(client.GetControl(1));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(client.asked, std::vector<std::u16string>{u"BOX"});
  EXPECT_TRUE(list->Item(0)->m_image.IsLoaded());
  EXPECT_EQ(list->RowCount(), 3);
  EXPECT_EQ(list->ColumnCount(), 5);
  EXPECT_EQ(std::u16string(list->Item(2)->m_text.GetText()), u"\x2\x2\x2\x2x");
  // Typing matches the first cell only.
  client.Input().OnChar(u'4');
  EXPECT_EQ(list->SelectedRow(), 0);
  client.Input().OnChar(u'p');
  EXPECT_EQ(list->SelectedRow(), 1);
  PaintOnce();
  EXPECT_NE(list->View()->m_nRowHeight, 0);
}

}  // namespace

namespace {

TEST_F(Lists, TheMenuIsDrawnAsTheReferenceShows) {
  // A light theme: form and menu white, the selection blue.
  CuiTheme& theme = client.GetTheme();
  for (DWORD id : {THM_TITLE_BACKCOLOR1, THM_MENU_BACKCOLOR1, THM_MENU_BACKCOLOR2, THM_SELECTED_FORECOLOR})
    theme.SetColor(id, RGB(255, 255, 255));
  theme.SetColor(THM_MENU_FORECOLOR, RGB(0x20, 0x20, 0x20));
  theme.SetColor(THM_SELECTED_BACKCOLOR1, RGB(0x33, 0x66, 0xCC));
  Feed(client, MenuScreen(LongList(12), ScrollVert));
  client.Input().OnKeyDown(VK_DOWN);
  pixeltest::Surface s(240, 320);
  client.PaintCanvas(s.dc, RECT{0, 0, 240, 320});
  pixeltest::ExpectReference(s.Image(), "menu");
}

TEST_F(Lists, AThemedMenuMarksItsChoiceInTheMenuSelectionColour) {
  // The menu group's selection colour: neither the list's nor the menu's
  // add-item byte read as a colour (a near-black 6 here). The theme's list
  // style replaces the definition's buttons, so the view is made with the
  // theme's settings.
  CuiTheme& theme = client.GetTheme();
  theme.SetByte(THM_MENU_STYLE, 1);
  theme.SetByte(THM_MENU_ADDITEM, MENUADD_BOTH);
  theme.SetColor(THM_SELECTED_BACKCOLOR1, RGB(0, 0xFF, 0));
  theme.SetColor(THM_MENUSEL_BACKCOLOR1, RGB(0xC0, 0x40, 0x10));
  Packet p;
  p.Seq(true, 3).Build("VxMenu", 2).Form();
  ListView(p, 1, MenuItems(), LISTSTYLE_BUTTONS, 0, 0, 0, true);
  p.Focus(1, 0, 1);
  Feed(client, p);
  ASSERT_NE(Menu(), nullptr);
  ASSERT_TRUE(Menu()->IsListMode());
  pixeltest::Surface s(240, 320);
  client.PaintCanvas(s.dc, RECT{0, 0, 240, 320});
  // Above the text, inside the chosen row's fill.
  const POINT chosen = ItemPoint(0);
  const int rowTop = chosen.y - Menu()->View()->m_nRowHeight / 2;
  EXPECT_EQ(s.At(chosen.x, rowTop + 1), RGB(0xC0, 0x40, 0x10));
}

TEST_F(Lists, TruncatedListDefinitionsShowWhatArrived) {
  // The definition up to its last item; the settings after it are missing.
  Packet whole;
  whole.Seq(true, 3).Build("VxMenu", 2).Form().Head(4, 1).Block(0, 0, 0, 0, "").Block(10, 30, 220, 200).U8(0).I16(3);
  const size_t itemsStart = whole.b.size();
  for (const char* text : {"One", "Two", "Three"}) whole.U8(0).Str("").Str(text);
  // Every cut from inside the form on: what arrived is shown once the form
  // did, the list with the items that arrived.
  EXPECT_GT(FeedEachCut<ListClient>(whole, 30, whole.b.size(), LoginScreen(), 5), 0);
  for (size_t cut = itemsStart; cut < whole.b.size(); ++cut) {
    ListClient c(&shell);
    Packet p;
    p.b.assign(whole.b.begin(), whole.b.begin() + static_cast<long>(cut));
    Feed(c, p);
    auto* list = dynamic_cast<CuiListView*>(c.GetControl(1));
    ASSERT_NE(list, nullptr) << cut;
    EXPECT_LE(list->ItemCount(), 3) << cut;
  }
  // Settings missing at the end of the packet read as their defaults.
  Feed(client, whole);
  ASSERT_NE(Menu(), nullptr);
  EXPECT_EQ(Menu()->ItemCount(), 3);
  EXPECT_TRUE(Menu()->IsListMode());
}

TEST_F(Lists, HostileCountsAreRefusedWithoutGrowing) {
  const struct {
    const char* what;
    Packet packet;
  } cases[] = {
      {"item count past the data", [] {
         Packet p;
         p.Seq(true, 3).Build("M", 2).Form().Head(4, 1).Block(0, 0, 0, 0, "").Block(10, 30, 220, 200).U8(0).I16(30000);
         return p;
       }()},
      {"item text length past the data", [] {
         Packet p;
         p.Seq(true, 3).Build("M", 2).Form().Head(4, 1).Block(0, 0, 0, 0, "").Block(10, 30, 220, 200).U8(0).I16(1);
         p.U8(0).I32(0x7FFFFFFF);
         return p;
       }()},
      {"list box whose 201 columns are cut short", [] {
         Packet p;
         p.Seq(true, 3).Build("M", 2).Form().Head(3, 1).Block(0, 0, 0, 0, "").Block(10, 30, 220, 200).U8(0).U8(201);
         return p;
       }()},
  };
  // The packet ends inside the list: the list shows with what arrived, no
  // more items or columns than the data held.
  for (const auto& c : cases) {
    ListClient fresh(&shell);
    Feed(fresh, LoginScreen());
    Feed(fresh, c.packet);
    EXPECT_EQ(fresh.PendingInput(), 0) << c.what;
    ASSERT_EQ(fresh.GetControlCount(), 2u) << c.what;
    ASSERT_NE(fresh.GetControl(1), nullptr) << c.what;
    if (auto* view = dynamic_cast<CuiListView*>(fresh.GetControl(1))) EXPECT_LE(view->ItemCount(), 1) << c.what;
    if (auto* box = dynamic_cast<CuiListControl*>(fresh.GetControl(1))) EXPECT_LE(box->ColumnCount(), 1) << c.what;
  }
}

TEST_F(Lists, ListDataPropertyReplacesTheItemsAndAbsurdCellIndexesAreIgnored) {
  Feed(client, MultiListScreen(3));
  auto* list = static_cast<CuiMultiList*>(client.GetControl(1));
  // Cell properties beyond 10,000 rows or the columns change nothing.
  Packet p;
  p.Seq(false, 4);
  p.U8('1').I16(1).U8(PROP_CELL_VALUE).U8(1).I16(10001).U8(ScreenWire::kValueText).Str("x");
  p.U8('1').I16(1).U8(PROP_CELL_VALUE).U8(9).I16(2).U8(ScreenWire::kValueText).Str("x");
  p.U8('1').I16(1).U8(PROP_CELL_VALUE).U8(2).I16(5).U8(ScreenWire::kValueText).Str("five");
  // The list data: one column, two rows.
  Packet block;
  block.U8(1).Str("Only").I16(2).U8(0).U8(0).Str("r1").U8(1).U8(0).Str("r2");
  p.U8('1').I16(1).U8(PROP_LIST_DATA).U8(0).I16(0).U8(ScreenWire::kValueBytes).I32(static_cast<uint32_t>(block.b.size()));
  p.Append(block.b);
  Feed(client, p);
  EXPECT_EQ(client.GetErrorCount(), 0);
  EXPECT_EQ(list->ColumnCount(), 1);
  EXPECT_EQ(list->RowCount(), 2);
  CuiTreeRow* row = nullptr;
  ASSERT_TRUE(list->GetGridRow(1, row));
  EXPECT_EQ(row->m_nLevel, 1);
  EXPECT_EQ(std::u16string(row->Cell(0)->m_text.GetText()), u"r2");
}

}  // namespace

namespace {

Packet ListBoxScreen(int rows, uint32_t events = 0) {
  Packet p;
  p.Seq(true, 2).Build("Pick", 2).Form();
  p.Head(3, 1, events).Block(0, 0, 0, 0, "").Block(10, 30, 220, 200).U8(0);
  p.U8(2).Str(std::string("Code\x03" "0\x03" "50")).Str("Name").I16(rows);
  for (int i = 0; i < rows; ++i) p.Str("C" + std::to_string(i) + "\x02" + "Name " + std::to_string(i));
  p.I16(0).U8(1).U8(0).I16(-1).U8(0).I32(1).I32(1).I32(1).I32(1).U8(0).I32(1).I16(-1).U8(0).I16(0);
  p.Focus(1, 0, 1);
  return p;
}

TEST_F(Lists, ListBoxSelectsCellsByTapAndPagesByTenRows) {
  Feed(client, ListBoxScreen(5));
  auto* box = static_cast<CuiListBox*>(client.GetControl(1));
  ASSERT_EQ(box->GetType(), vxListBox);
  EXPECT_EQ(box->RowCount(), 5);
  client.Input().OnKeyDown(VK_NEXT);
  EXPECT_EQ(box->SelectedRow(), 4) << "Page Down on 5 rows clamps to the last";
  client.Input().OnKeyDown(VK_DOWN);
  EXPECT_EQ(box->SelectedRow(), 4) << "the list box does not wrap";
  // A tap on the second column of row 2.
  PaintOnce();
  CuiListRow* row = nullptr;
  ASSERT_TRUE(box->GetRow(2, row));
  CuiListColumn* second = nullptr;
  ASSERT_TRUE(box->GetColumn(1, second));
  const RECT& items = box->View()->m_rcItems;
  Tap(POINT{items.left + second->m_nX + 4, items.top + row->m_nTop + row->m_nHeight / 2});
  EXPECT_EQ(box->SelectedRow(), 2);
  EXPECT_EQ(box->SelectedColumn(), 1);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(Bytes(shell.replies[0].bytes.begin(), shell.replies[0].bytes.begin() + 11), (Bytes{2, 1, 2, 0, 1, 0, 1, 0, 2, 0, 1}));
}

TEST_F(Lists, ListBoxCellPropertiesAppendRowsAndAnEmptyListStaysStill) {
  Feed(client, ListBoxScreen(10));
  auto* box = static_cast<CuiListBox*>(client.GetControl(1));
  Packet p;
  p.Seq(false, 2).U8('1').I16(1).U8(PROP_CELL_VALUE).U8(2).I16(12).U8(ScreenWire::kValueText).Str("twelve");
  Feed(client, p);
  ASSERT_EQ(box->RowCount(), 12);
  CuiListRow* row = nullptr;
  ASSERT_TRUE(box->GetRow(11, row));
  EXPECT_EQ(std::u16string(row->Cell(1)->m_text.GetText()), u"twelve");
  ListClient other(&shell);
  Feed(other, ListBoxScreen(0));
  auto* empty = static_cast<CuiListBox*>(other.GetControl(1));
  for (UINT vk : {VK_DOWN, VK_UP, VK_NEXT, VK_END, VK_HOME}) other.Input().OnKeyDown(vk);
  EXPECT_EQ(empty->SelectedRow(), 0);
  EXPECT_EQ(empty->SelectedColumn(), 0);
  EXPECT_TRUE(shell.replies.empty());
}

}  // namespace

namespace {

TEST_F(Lists, AFastVerticalStrokeWithoutAFlickGivesOneMomentumStepAndEnds) {
  vx::uitest::UseOffscreen();
  ASSERT_TRUE(client.CreateWindows(240, 320));
  Feed(client, MenuScreen(LongList(400), ScrollVert));
  vx::uitest::RunUntilIdle();
  HWND input = client.GetInputWindow();
  // A small start, a pause (no flick: the stroke lasts over 400 ms), then a
  // fast run upwards: momentum from the stroke's speed, vertical only. Its
  // steps go on only while they have a horizontal part, so the release gives
  // the one step and the list stays there.
  vx::uitest::PenDown(input, 100, 220);
  vx::AdvanceClock(10);
  vx::uitest::PenMove(input, 100, 216);
  vx::AdvanceClock(490);
  for (int y : {210, 130, 50}) {
    vx::uitest::PenMove(input, 100, y);
    vx::AdvanceClock(5);
  }
  vx::uitest::RunUntilIdle();
  const int dragged = Menu()->VPos();
  vx::uitest::PenUp(input, 100, 40);
  vx::uitest::RunUntilIdle();
  ASSERT_EQ(client.Input().GetTouchTracker().MomentumX(), 0);
  ASSERT_GT(client.Input().GetTouchTracker().MomentumY(), 0);
  for (int i = 0; i < 10; ++i) vx::uitest::Advance(20);
  EXPECT_FALSE(client.Input().GetTouchTracker().IsMomentum()) << "a fast stroke's momentum would run for 60 steps";
  const int stopped = Menu()->VPos();
  EXPECT_GT(stopped, dragged) << "the release scrolls on by its one step";
  for (int i = 0; i < 10; ++i) vx::uitest::Advance(20);
  EXPECT_EQ(Menu()->VPos(), stopped);
  client.DestroyWindows();
}

}  // namespace

namespace {

TEST_F(Lists, TileModeMovesOnTheGridAndEveryTapIsADoubleTap) {
  Packet p;
  p.Seq(true, 3).Build("Tiles", 2).Form();
  std::vector<Item> items;
  for (int i = 0; i < 5; ++i) items.push_back({0, "", "T" + std::to_string(i)});
  ListView(p, 1, items, 3);
  p.Focus(1, 0, 1);
  Feed(client, p);
  ASSERT_FALSE(Menu()->IsListMode());
  client.Input().OnKeyDown(VK_HOME);  // lays the tiles out
  const CuiItemView& view = *Menu()->View();
  // 220 - 4 pixels of frame by (70 + 6) wide cells: 2 columns; 5 items in 3 rows.
  EXPECT_EQ(std::u16string(view.m_placement.GetText()), u"0\x2" u"1\x1" u"2\x2" u"3\x1" u"4");
  client.Input().OnKeyDown(VK_RIGHT);
  EXPECT_EQ(Menu()->GetSelectedIndex(), 1);
  client.Input().OnKeyDown(VK_RIGHT);
  EXPECT_EQ(Menu()->GetSelectedIndex(), 0) << "past the last place of the row: its first place";
  client.Input().OnKeyDown(VK_UP);
  EXPECT_EQ(Menu()->GetSelectedIndex(), 4) << "above the first row: the last row";
  CuiListItem* tile = nullptr;
  ASSERT_TRUE(Menu()->GetItem(3, tile));
  const RECT& area = view.m_rcItems;
  Tap(POINT{area.left + (tile->m_rect.left + tile->m_rect.right) / 2 - Menu()->HPos(),
            area.top + (tile->m_rect.top + tile->m_rect.bottom) / 2 - Menu()->VPos()});
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes[0], 2);
  EXPECT_EQ(shell.replies[0].bytes[8], 3) << "item 3";
  EXPECT_EQ(shell.replies[0].bytes.back(), 1) << "tiles report every tap with the double flag";
}

// A normalized menu in tiles shows its captions without their keys: the
// buttons cut through the first "=" and, in a caption without "(", through
// the first ")"; the desktop cuts through the first ")" in any case. The
// screen looks as one whose captions were sent already cut.
TEST_F(Lists, NormalizedTilesShowTheirCaptionsWithoutKeys) {
  const std::vector<std::string> sent = {"1=Pick (fast)", "A) Pick", "(A) Pick"};
  const struct {
    int style;
    std::vector<std::string> shown;
  } cases[] = {{LISTSTYLE_BUTTONS, {"Pick (fast)", " Pick", "(A) Pick"}}, {LISTSTYLE_DESKTOP, {"", " Pick", " Pick"}}};
  const auto shot = [&](int style, const std::vector<std::string>& captions, bool normalize) {
    RecordingShell quiet;
    CappClient c(&quiet);
    Packet p;
    p.Seq(true, 3).Build("Tiles", 2).Form();
    std::vector<Item> items;
    for (const std::string& caption : captions) items.push_back({0, "", caption});
    ListView(p, 1, items, style, 0, 0, 0, false, normalize);
    Feed(c, p.Focus(1, 0, 1));
    pixeltest::Surface s(240, 320);
    c.PaintCanvas(s.dc, RECT{0, 0, 240, 320});
    return s.Image();
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.style);
    const auto normalized = shot(k.style, sent, true);
    EXPECT_TRUE(vx::SavePng(normalized, pixeltest::ShotPath("tiles-normalized-" + std::to_string(k.style))));
    EXPECT_TRUE(normalized.pixels == shot(k.style, k.shown, false).pixels) << "shown as if sent cut";
    EXPECT_FALSE(normalized.pixels == shot(k.style, sent, false).pixels) << "shown as sent";
  }
}

}  // namespace
