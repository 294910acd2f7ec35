// The button list and the desktop as the engine defines them
// (CmPromptDesktop under field types 21 and 20), through the real
// interpreter: the tiles with their default pictures, keys over the grid,
// type-ahead, taps, and the reply records they give, byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client/controls/CuiButtonList.h"
#include "platform/kernel/Clock.h"
#include "tests/client/controls/EngineScreen.h"
#include "tests/client/ui/PixelTest.h"

using namespace clienttest;

using pixeltest::ShotPath;

namespace {

constexpr int kSeq = 4;

class ButtonList : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { vx::SetVirtualClock(true); }
  void TearDown() override { vx::SetVirtualClock(false); }

  screentest::TestHost engine;
  RecordingShell shell;
  CappClient client{&shell};

  // Form, the engine's field (prompt 2) of five items without pictures of
  // their own, a text box (3) below; the focus on `focus`.
  Packet Screen(int focus = 2) {
    Packet p;
    p.Seq(true, kSeq).Build("Start", 3).Form();
    p.Append(enginescreen::Definition(engine, GetParam(), 2,
                                      u"|Stock\u0003|Count\u0003|Ship\u0003|Receive\u0003|Admin",
                                      RECT{0, 30, 240, 250}));
    p.TextBox(3, "Note", 260).Focus(1, 0, focus);
    return p;
  }
  CuiButtonList* List() { return dynamic_cast<CuiButtonList*>(client.GetControl(2)); }
  void Paint() {
    pixeltest::Surface s(240, 300);
    client.PaintCanvas(s.dc, RECT{0, 0, 240, 300});
  }
  POINT ItemPoint(int i) {
    CuiListItem* item = nullptr;
    EXPECT_TRUE(List()->GetItem(i, item));
    const RECT& items = List()->View()->m_rcItems;
    return POINT{items.left + (item->m_rect.left + item->m_rect.right) / 2 - List()->HPos(),
                 items.top + (item->m_rect.top + item->m_rect.bottom) / 2 - List()->VPos()};
  }
  void Tap(POINT p) {
    client.Input().OnPenDown(p.x, p.y);
    vx::AdvanceClock(40);
    client.Input().OnPenUp(p.x, p.y);
  }
  Bytes ClickRecord(int kind, int counter, int item, POINT p, bool flag) {
    Packet r;
    r.U8(kind).U8(1).U8(kSeq).I16(counter).I16(2).I16(item).I16(0);
    r.I16(client.GetTheme().XToColumn(p.x)).I16(client.GetTheme().YToRow(p.y)).U8(flag);
    return r.b;
  }
};

}  // namespace

TEST_P(ButtonList, TheEnginesDefinitionBuildsTheTiles) {
  Feed(client, Screen());
  ASSERT_NE(List(), nullptr);
  EXPECT_EQ(List()->GetType(), GetParam());
  EXPECT_EQ(List()->ItemCount(), 5);
  EXPECT_EQ(List()->GetSelectedIndex(), 0);
  EXPECT_TRUE(List()->View()->IsViewStyle(GetParam() == vxDesktop ? 4 : 3));
  CuiListItem* item = nullptr;
  ASSERT_TRUE(List()->GetItem(3, item));
  EXPECT_EQ(std::u16string(item->m_text.GetText()), u"Receive");
  EXPECT_TRUE(item->m_image.IsLoaded());  // the built-in picture of an item without one
  EXPECT_TRUE(shell.replies.empty());
  EXPECT_NE(client.GetControl(3), nullptr);
}

TEST_P(ButtonList, ArrowsMoveOverTheGridAndTheChoiceGoesWithTheNextRecord) {
  Feed(client, Screen());
  client.Input().OnKeyDown(VK_RIGHT);
  EXPECT_EQ(List()->GetSelectedIndex(), 1);
  client.Input().OnKeyDown(VK_LEFT);
  client.Input().OnKeyDown(VK_LEFT);  // wraps to the last tile of the first row
  const int wrapped = List()->GetSelectedIndex();
  EXPECT_GT(wrapped, 0);
  EXPECT_TRUE(shell.replies.empty());  // no remote input: nothing sent yet
  Packet p;
  p.Seq(false, kSeq).Focus(1, 0, 3);
  Feed(client, p);
  // Record 1: prompt 2, kind 2, the index, 0.
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{1, 1, kSeq, 0, 1, 0, 2, 2, 0, static_cast<BYTE>(wrapped), 0, 0}));
}

// Down moves to the tile below the selected one and the value the engine
// gets is that tile, also in a panel that scrolls, from a selection the
// engine set beyond the first page, and after a tap the engine answered.
// Twelve tiles in three columns, one row of them to a page.
TEST_P(ButtonList, DownReportsTheTileBelowTheSelectedOne) {
  const auto screen = [&]() {
    std::u16string items;
    for (int i = 0; i < 12; ++i) items += (i ? u"\u0003|T" : u"|T") + std::u16string(1, u'A' + i);
    Packet p;
    p.Seq(true, kSeq).Build("Start", 3).Form();
    p.Append(enginescreen::Definition(engine, GetParam(), 2, items, RECT{0, 30, 240, 140}));
    Feed(client, p.TextBox(3, "Note", 260).Focus(1, 0, 2));
    shell.replies.clear();
  };
  int counter = 0;
  // The focus moves away and the value goes: record 1, prompt 2, kind 2.
  const auto reported = [&]() {
    Packet away;
    away.Seq(false, kSeq).Focus(1, counter, 3);
    Feed(client, away);
    EXPECT_EQ(shell.replies.size(), 1u);
    const int value = shell.replies.empty() ? -1 : shell.replies.back().bytes[9];
    shell.replies.clear();
    Packet back;
    back.Seq(false, kSeq).Focus(1, ++counter, 2);
    Feed(client, back);
    return value;
  };
  screen();
  pixeltest::Surface s(240, 300);
  client.PaintCanvas(s.dc, RECT{0, 0, 240, 300});
  ASSERT_EQ(List()->View()->m_nItemsPerPage, 3);
  // Keys alone: two rows down.
  client.Input().OnKeyDown(VK_DOWN);
  client.Input().OnKeyDown(VK_DOWN);
  EXPECT_EQ(List()->GetSelectedIndex(), 6);
  EXPECT_EQ(reported(), 6);
  // The engine selects tile 7 (third row, scrolled into view); Down is tile 10.
  Packet select;
  select.Seq(false, kSeq).U8('1').I16(2).U8(PROP_LIST_ROWINDEX).U8(0).I16(0).U8(ScreenWire::kValueUShort).I16(7);
  Feed(client, select);
  EXPECT_GT(List()->VPos(), 0);
  client.Input().OnKeyDown(VK_DOWN);
  EXPECT_EQ(List()->GetSelectedIndex(), 10);
  client.PaintCanvas(s.dc, RECT{0, 0, 240, 300});
  EXPECT_TRUE(vx::SavePng(s.Image(), ShotPath("tiles-down-" + std::to_string(GetParam()))));
  EXPECT_EQ(reported(), 10);
  // Up to tile 4 and a tap on it: the click goes, the engine answers; Down
  // is tile 7 again.
  client.Input().OnKeyDown(VK_UP);
  client.Input().OnKeyDown(VK_UP);
  const POINT p = ItemPoint(4);
  Tap(p);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes[0], 2);
  EXPECT_EQ(shell.replies[0].bytes[8], 4);
  shell.replies.clear();
  Packet answer;
  answer.Seq(false, kSeq).Focus(1, ++counter, 2);
  Feed(client, answer);
  client.Input().OnKeyDown(VK_DOWN);
  EXPECT_EQ(List()->GetSelectedIndex(), 7);
  EXPECT_EQ(reported(), 7);
}

TEST_P(ButtonList, TypingFindsACaption) {
  Feed(client, Screen());
  client.Input().OnChar(u'r');
  EXPECT_EQ(List()->GetSelectedIndex(), 3);
  client.Input().OnChar(u'e');
  EXPECT_EQ(List()->GetSelectedIndex(), 3);
  client.Input().OnChar(u'a');  // "rea" finds nothing, "a" finds Admin
  EXPECT_EQ(List()->GetSelectedIndex(), 4);
}

// The desktop matches a caption only up to its first mark (U+0002 or
// U+0003): "abc" is the whole of "Abc<2>zz", found before the longer "Abcd".
TEST(DesktopTypeAhead, ACaptionCountsUpToItsFirstMark) {
  vx::SetVirtualClock(true);
  RecordingShell shell;
  CappClient client{&shell};
  Packet p;
  p.Seq(true, kSeq).Build("Start", 2).Form();
  // Items of a name and a caption, then the settings: picture and tile
  // sizes, paddings, text scale, overflow, scroll bars, selected item.
  p.Head(vxDesktop, 2).Block(0, 0, 0, 0, "").Block(0, 30, 240, 220).U8(0).I16(4);
  for (const char* caption : {"Stock", "Abcd", "Abc\x02zz", "Admin"}) p.Str("").Str(caption);
  p.I16(32).I16(32).I16(3).I16(3).I16(3).I16(3).I16(70).I16(70).I16(0).U8(0).U8(0).I16(0);
  Feed(client, p.Focus(1, 0, 2));
  auto* desktop = dynamic_cast<CuiButtonList*>(client.GetControl(2));
  ASSERT_NE(desktop, nullptr);
  ASSERT_EQ(desktop->ItemCount(), 4);
  CuiListItem* item = nullptr;
  ASSERT_TRUE(desktop->GetItem(2, item));
  ASSERT_EQ(std::u16string(item->m_text.GetText()), u"Abc\u0002zz");
  for (char16_t c : std::u16string(u"abc")) client.Input().OnChar(c);
  EXPECT_EQ(desktop->GetSelectedIndex(), 2);
  // Past the mark nothing of the caption is matched: "abcz" starts again at "z".
  client.Input().OnChar(u'z');
  EXPECT_EQ(desktop->GetSelectedIndex(), 2) << "no caption begins with z: the selection stays";
  vx::SetVirtualClock(false);
}

// The text scale makes the captions that many points smaller than the
// field's font (10 when the field has none), never below 5; the engine's
// property changes it.
// The cells' margins are design pixels, at the display's scale as the boxes
// are: the tiles of a doubled display are twice as wide and twice as high.
TEST_P(ButtonList, CellMarginsFollowTheDisplayScale) {
  const auto tile = [&](double scale) {
    pixeltest::Dpi dpi(scale);
    RecordingShell quiet;
    CappClient c(&quiet);
    Packet p;
    p.Seq(true, kSeq).Build("Start", 3).Form();
    p.Append(enginescreen::Definition(engine, GetParam(), 2, u"|Stock\u0003|Count\u0003|Ship", RECT{0, 30, 240, 250}));
    Feed(c, p.Focus(1, 0, 2));
    const int w = static_cast<int>(240 * scale), h = static_cast<int>(300 * scale);
    pixeltest::Surface s(w, h);
    c.PaintCanvas(s.dc, RECT{0, 0, w, h});
    EXPECT_TRUE(vx::SavePng(s.Image(), ShotPath("tiles-" + std::to_string(GetParam()) + "-scale-" +
                                                std::to_string(static_cast<int>(scale)))));
    CuiListItem* item = nullptr;
    EXPECT_TRUE(dynamic_cast<CuiButtonList*>(c.GetControl(2))->GetItem(0, item));
    return item ? item->m_rect : RECT{};
  };
  const RECT one = tile(1.0), two = tile(2.0);
  // 3 + 70 + 3 wide; the button list adds its three caption lines below.
  EXPECT_EQ(one.right - one.left, 76);
  EXPECT_EQ(two.right - two.left, 2 * (one.right - one.left));
  if (GetParam() == vxDesktop) EXPECT_EQ(two.bottom - two.top, 2 * (one.bottom - one.top));
}

TEST_P(ButtonList, TheTextScaleMakesTheCaptionsSmaller) {
  const struct {
    int fontSize, scale, expected;
  } cases[] = {{0, 0, 10}, {0, 3, 7}, {6, 3, 5}, {6, 9, 5}, {12, 2, 10}, {12, -1, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fontSize * 100 + c.scale);
    Packet p;
    p.Seq(true, kSeq).Build("Start", 2).Form();
    p.Head(GetParam(), 2).Block(0, 0, 0, 0, "");
    p.U8(0).U8(0).U8(0);
    for (int i = 0; i < 4; ++i) p.U8(0);
    p.U8(c.fontSize).U8(0).U8(0).I16(0).I16(30).I16(240).I16(220).I16(0).I16(0).I32(1).I32(1).I32(1);
    p.U8(0).I16(2).Str("").Str("Stock").Str("").Str("Count");
    p.I16(32).I16(32).I16(3).I16(3).I16(3).I16(3).I16(70).I16(70).I16(c.scale).U8(0).U8(0).I16(0);
    Feed(client, p.Focus(1, 0, 2));
    ASSERT_NE(List(), nullptr);
    Paint();  // the captions' font is chosen as the tiles are laid out
    ASSERT_NE(List()->View()->m_pFont, nullptr);
    EXPECT_EQ(List()->View()->m_pFont->m_nSize, c.expected);
  }
  Packet scale;
  scale.Seq(false, kSeq).U8('1').I16(2).U8(PROP_MENU_SCALETEXT).U8(0).I16(0).U8(ScreenWire::kValueULong).I32(4);
  Feed(client, scale);
  Paint();
  EXPECT_EQ(List()->View()->m_pFont->m_nSize, 8);
}

TEST_P(ButtonList, ATapActivatesTheTileAndAnUnfocusedOneReportsIt) {
  Feed(client, Screen());
  const POINT p = ItemPoint(2);
  Tap(p);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, ClickRecord(2, 1, 2, p, true));
  EXPECT_EQ(List()->GetSelectedIndex(), 2);
  Packet away;
  away.Seq(false, kSeq).Focus(1, 1, 3);
  Feed(client, away);
  shell.replies.clear();
  const POINT q = ItemPoint(4);
  Tap(q);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, ClickRecord(3, 2, 4, q, true)) << "an unfocused tile activates too";
}

// Beside the tiles an unfocused panel reports its selection as the tile
// tapped; a focused panel whose selection the engine owns (events 0x20)
// still activates the tile tapped.
TEST_P(ButtonList, TapsBesideTheTilesAndUnderTheEnginesSelectionActivate) {
  Feed(client, Screen(3));
  // The field's lower right, past the last row of tiles.
  const RECT& items = List()->View()->m_rcItems;
  const POINT beside{items.right - 3, items.bottom - 3};
  ASSERT_LT(List()->ItemAt(beside.x, beside.y), 0);
  ASSERT_TRUE(List()->HitTest(beside.x, beside.y));
  Tap(beside);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, ClickRecord(3, 1, 0, beside, true));
  shell.replies.clear();
  // Focused, the selection the engine's: the press asks (record 16), the
  // release activates the tile under the pen.
  Packet p;
  p.Seq(false, kSeq).U8('1').I16(2).U8(PROP_CTL_EVENTS).U8(0).I16(0).U8(ScreenWire::kValueULong).I32(0x20);
  p.Focus(1, 1, 2);
  Feed(client, p);
  const POINT t = ItemPoint(2);
  Tap(t);
  ASSERT_EQ(shell.replies.size(), 2u);
  EXPECT_EQ(shell.replies[0].bytes[0], 16);
  EXPECT_EQ(shell.replies[1].bytes, ClickRecord(2, 3, 2, t, true));
}

TEST_P(ButtonList, TheTilesAreDrawn) {
  Feed(client, Screen());
  pixeltest::Surface s(240, 300);
  client.PaintCanvas(s.dc, RECT{0, 0, 240, 300});
  EXPECT_TRUE(vx::SavePng(s.Image(), ShotPath(GetParam() == vxDesktop ? "desktop" : "button-list")));
  // Each tile shows something other than the field's background.
  const RECT f = List()->GetFieldRect();
  const COLORREF back = GetPixel(s.dc, f.right - 3, f.bottom - 3);
  for (int i = 0; i < 5; ++i) {
    CuiListItem* item = nullptr;
    ASSERT_TRUE(List()->GetItem(i, item));
    const RECT& items = List()->View()->m_rcItems;
    int drawn = 0;
    for (int y = item->m_rect.top; y < item->m_rect.bottom; ++y)
      for (int x = item->m_rect.left; x < item->m_rect.right; ++x)
        drawn += GetPixel(s.dc, items.left + x, items.top + y) != back;
    EXPECT_GT(drawn, 50) << i;
    // On the desktop the caption lies under the picture, apart from it: the
    // drawn rows of a tile fall into two runs.
    if (GetParam() != vxDesktop || i == 0) continue;  // the first is selected
    int runs = 0;
    bool inRun = false;
    for (int y = item->m_rect.top; y < item->m_rect.bottom; ++y) {
      bool any = false;
      for (int x = item->m_rect.left; x < item->m_rect.right && !any; ++x)
        any = GetPixel(s.dc, items.left + x, items.top + y) != back;
      runs += any && !inRun;
      inRun = any;
    }
    EXPECT_EQ(runs, 2) << i;
  }
  pixeltest::ExpectReference(s.Image(), GetParam() == vxDesktop ? "desktop" : "button-list");
}

INSTANTIATE_TEST_SUITE_P(Types, ButtonList, ::testing::Values(static_cast<int>(vxButtonList), static_cast<int>(vxDesktop)));

namespace {

// A list view as the engine writes it (prompt 2, focused, item 0 selected):
// in its own style and text scale, or in the theme's menu style.
struct TileMenuCase {
  const char* name;
  bool useTheme;
  int style, scale;  // the list view's own
  int fontSize;      // its field's (0: the theme's)
  int expected;      // the captions' size
};

Packet TileMenuScreen(screentest::TestHost& engine, const TileMenuCase& c) {
  Packet p;
  p.Seq(true, kSeq).Build("Menu", 2).Form();
  p.Append(enginescreen::Definition(engine, vxListView, 2, u"", RECT{0, 30, 240, 290}, [&](CmPrompt& prompt) {
    CmPropValue v;
    int position = 0;
    for (const char16_t* row : {u"1\u0001Receive goods", u"2\u0001Put away", u"3\u0001Stock count",
                                u"4\u0001Item lookup", u"5\u0001Log out"}) {
      v.SetString(row);
      prompt.SetProperty(PROP_LIST_ADDITEM, 0, ++position, v);
    }
    v.SetBool(c.useTheme);
    prompt.SetProperty(PROP_MENU_USETHEME, 0, 0, v);
    v.SetByte(static_cast<BYTE>(c.style));
    prompt.SetProperty(PROP_MENU_STYLE, 0, 0, v);
    v.SetUShort(static_cast<USHORT>(c.scale));
    prompt.SetProperty(PROP_MENU_SCALETEXT, 0, 0, v);
    prompt.FieldBlock().fontSize = static_cast<BYTE>(c.fontSize);
  }));
  return p.Focus(1, 0, 2);
}

}  // namespace

// The list view's button grid shrinks its captions by the text scale, as the
// button list does; the theme's tile menu by the theme's scale; its desktop
// style does not.
TEST(TileMenu, TheButtonGridsCaptionsShrinkByTheTextScale) {
  screentest::TestHost engine;
  RecordingShell shell;
  CappClient client{&shell};
  client.GetTheme().SetByte(THM_MENU_STYLE, 3);
  client.GetTheme().SetByte(THM_MENU_SCALETEXT, 4);
  const TileMenuCase cases[] = {
      {"its own button style, scale 4", false, 3, 4, 0, 6},
      {"its own button style, scale 8", false, 3, 8, 0, 5},
      {"its own button style, size 12, scale 2", false, 3, 2, 12, 10},
      {"its own button style, scale 0", false, 3, 0, 0, 10},
      {"the theme's tile menu, its scale 4", true, 0, 0, 0, 6},
      {"its own desktop style", false, 4, 4, 0, 10},
  };
  for (const auto& c : cases) {
    Feed(client, TileMenuScreen(engine, c));
    auto* list = dynamic_cast<CuiListView*>(client.GetControl(2));
    ASSERT_NE(list, nullptr) << c.name;
    pixeltest::Surface s(240, 300);
    client.PaintCanvas(s.dc, RECT{0, 0, 240, 300});
    ASSERT_NE(list->View()->m_pFont, nullptr) << c.name;
    EXPECT_EQ(list->View()->m_pFont->m_nSize, c.expected) << c.name;
    // A second layout does not shrink them again.
    list->View()->Layout(list->View()->m_rcView);
    EXPECT_EQ(list->View()->m_pFont->m_nSize, c.expected) << c.name;
  }
}

// The themed tile menu's buttons are the theme's button skin; the selected
// one has its copy tinted with the focus colour, the others do not.
TEST(TileMenu, TheThemedTilesAreTheButtonSkinTheSelectedOneTinted) {
  screentest::TestHost engine;
  RecordingShell shell;
  CappClient client{&shell};
  const COLORREF focus = RGB(0x00, 0xC0, 0xFF);
  client.GetTheme().SetByte(THM_MENU_STYLE, 3);
  client.GetTheme().SetColor(THM_FOCUSCOLOR, focus);
  Feed(client, TileMenuScreen(engine, TileMenuCase{"themed", true, 0, 0, 0, 0}));
  auto* list = dynamic_cast<CuiListView*>(client.GetControl(2));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetSelectedIndex(), 0);
  pixeltest::Surface s(240, 300);
  client.PaintCanvas(s.dc, RECT{0, 0, 240, 300});
  const RECT& items = list->View()->m_rcItems;
  for (int i = 0; i < 5; ++i) {
    CuiListItem* item = nullptr;
    ASSERT_TRUE(list->GetItem(i, item));
    int tinted = 0;
    for (int y = item->m_rect.top; y < item->m_rect.bottom; ++y)
      for (int x = item->m_rect.left; x < item->m_rect.right; ++x) tinted += s.At(items.left + x, items.top + y) == focus;
    if (i == 0)
      EXPECT_GT(tinted, 100) << "the selected button's frame in the focus colour";
    else
      EXPECT_EQ(tinted, 0) << i;
  }
  EXPECT_TRUE(vx::SavePng(s.Image(), ShotPath("tile-menu-themed")));
  pixeltest::ExpectReference(s.Image(), "tile-menu-themed");
}

// The list view's text grid: the selected row is the rows' skin, its frame
// round the selection's colour, and the cells keep clear of that frame.
TEST(TileMenu, TheTextGridsSelectedRowIsTheRowSkin) {
  screentest::TestHost engine;
  RecordingShell shell;
  CappClient client{&shell};
  Feed(client, TileMenuScreen(engine, TileMenuCase{"text grid", false, 1, 0, 0, 0}));
  auto* list = dynamic_cast<CuiListView*>(client.GetControl(2));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetSelectedIndex(), 0);
  pixeltest::Surface s(240, 300);
  client.PaintCanvas(s.dc, RECT{0, 0, 240, 300});
  EXPECT_TRUE(vx::SavePng(s.Image(), ShotPath("list-view-text-grid")));
  const CuiItemView& view = *list->View();
  COLORREF back = 0, fore = 0;
  view.SelectionColours(back, fore);
  EXPECT_GT(view.m_rcInsets.left, 0) << "the cells start inside the skin's frame";
  const RECT& items = view.m_rcItems;
  const LONG top = items.top, bottom = items.top + view.m_nRowHeight;
  EXPECT_EQ(s.At(items.right - 8, (top + bottom) / 2), back) << "the selection's colour inside";
  const COLORREF frame = s.At((items.left + items.right) / 2, top);
  EXPECT_NE(frame, back) << "a frame round it";
  for (LONG x = items.left + 6; x < items.right - 6; ++x) EXPECT_EQ(s.At(x, top), frame) << x;
  // The next row has no frame.
  EXPECT_NE(s.At((items.left + items.right) / 2, bottom + 1), frame);
}
