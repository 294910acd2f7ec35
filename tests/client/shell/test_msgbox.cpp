// The server's message box and list window on the client: the ':' record read, display mode 4
// showing it with its default button, keys and taps choosing, and the answer
// (record 12) byte for byte; a box cut short is a packet error that leaves
// the box as it was.
#include <cstdlib>
#include <string>

#include "client/shell/CappClient.h"
#include "interfaces/ThemeProps.h"
#include "platform/ui/Backend.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/UiTestHarness.h"
#include <gtest/gtest.h>

#include "tests/client/shell/ClientTestUtil.h"
#include "tests/support/TestSupport.h"

using namespace clienttest;

namespace {

class ServerMsgBox : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::uitest::UseOffscreen();
    vx::SetVirtualClock(true);
    ASSERT_TRUE(client.CreateWindows(240, 320));
    Feed(client, LoginScreen(5));
    shell.replies.clear();
  }
  void TearDown() override {
    client.DestroyWindows();
    vx::SetVirtualClock(false);
  }
  // ':' box id, title, text, icon, button set (and set 9's captions), then
  // display mode 4 with the default button.
  static Packet Box(int id, int set, int defaultButton, const std::vector<std::string>& custom = {}) {
    Packet p;
    p.U8(':').U8(id).Str("Stock").Str("Not enough stock for this order.\\nOrder anyway?").U8(48).U8(set);
    if (set == 9) {
      p.U8(static_cast<int>(custom.size()));
      for (const auto& c : custom) p.Str(c);
    }
    return p.U8('2').U8(4).U8(defaultButton);
  }
  static Bytes Answer(int id, int index, uint32_t action) {
    return Bytes{12, 1, static_cast<BYTE>(id), 0, static_cast<BYTE>(index), static_cast<BYTE>(action >> 24),
                 static_cast<BYTE>(action >> 16), static_cast<BYTE>(action >> 8), static_cast<BYTE>(action)};
  }

  RecordingShell shell;
  CappClient client{&shell};
};

TEST_F(ServerMsgBox, KeysMoveBetweenTheButtonsAndEnterOrEscapeAnswers) {
  Feed(client, Box(7, 3, 1));
  CuiServerMsgBox& box = client.ServerMessageBox();
  ASSERT_TRUE(box.IsVisible());
  EXPECT_EQ(GetFocus(), box.Handle());
  ASSERT_EQ(box.Buttons().size(), 3u);
  EXPECT_EQ(box.Buttons()[0].caption, u"Yes");
  EXPECT_EQ(box.Buttons()[1].caption, u"No");
  EXPECT_EQ(box.Buttons()[2].caption, u"Cancel");
  EXPECT_EQ(std::u16string(box.Text().GetText()), u"Not enough stock for this order.\r\nOrder anyway?");
  EXPECT_EQ(box.Selected(), 1);
  vx::uitest::RunUntilIdle();
  if (const char* dir = std::getenv("VEXLO_DIALOG_SHOTS"))
    vx::uitest::SaveScreenshot(client.GetMainWindow(), std::string(dir) + "/server-message-box.png");

  vx::uitest::KeyPress(VK_RIGHT);
  vx::uitest::KeyPress(VK_RIGHT);  // wraps to the first
  EXPECT_EQ(box.Selected(), 0);
  vx::uitest::KeyPress(VK_LEFT);  // wraps to the last
  EXPECT_EQ(box.Selected(), 2);
  vx::uitest::KeyPress(VK_RETURN);
  EXPECT_TRUE(shell.replies.empty());  // the button shows pressed first
  vx::uitest::Advance(100);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].service, 0);
  EXPECT_EQ(shell.replies[0].bytes, Answer(7, 2, 0x10003));
  vx::uitest::KeyPress(VK_ESCAPE);
  ASSERT_EQ(shell.replies.size(), 2u);
  EXPECT_EQ(shell.replies[1].bytes, Answer(7, 2, 27));

  // Another display mode hides it and the canvas has the keys again.
  Feed(client, Packet().U8('2').U8(1).U8(1).I16(0).I16(2));
  EXPECT_FALSE(box.IsVisible());
  EXPECT_EQ(GetFocus(), client.GetInputWindow());
}

TEST_F(ServerMsgBox, ATapAnswersAndAPressHeldTooLongDoesNot) {
  Feed(client, Box(9, 9, 0, {"Ship", "Back order"}));
  CuiServerMsgBox& box = client.ServerMessageBox();
  ASSERT_EQ(box.Buttons().size(), 2u);
  EXPECT_EQ(box.Buttons()[1].caption, u"Back order");
  const RECT r = box.Buttons()[1].rect;
  vx::uitest::Tap(box.Handle(), (r.left + r.right) / 2, (r.top + r.bottom) / 2, 500);
  EXPECT_TRUE(shell.replies.empty());
  EXPECT_EQ(box.Selected(), 1);
  vx::uitest::Advance(1000);  // not a double tap
  vx::uitest::Tap(box.Handle(), (r.left + r.right) / 2, (r.top + r.bottom) / 2, 50);
  EXPECT_TRUE(shell.replies.empty());  // pressed for 100 ms in all
  vx::uitest::Advance(50);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, Answer(9, 1, 0x10003));
  EXPECT_FALSE(box.IsVisible());
}

// A box with its own title, text, icon value and button set.
Packet IconBox(int icon, int set, const std::vector<std::string>& custom = {}) {
  Packet p;
  p.U8(':').U8(2).Str("Delivery").Str("The driver has left the depot.").U8(icon).U8(set);
  if (set == 9) {
    p.U8(static_cast<int>(custom.size()));
    for (const auto& c : custom) p.Str(c);
  }
  return p.U8('2').U8(4).U8(0);
}

TEST_F(ServerMsgBox, ReadingABoxBeepsTakesKeyboardModeZeroAndShowsTheIconOfItsKind) {
  client.ShowInputPanel(1);
  ASSERT_EQ(client.Keyboard().InputMode(), 1);
  vx::ui::TakeSoundLog();
  const struct {
    int icon, picture;
  } cases[] = {{16, 700}, {32, 706}, {48, 702}, {64, 704}, {0, 704}};
  CuiServerMsgBox& box = client.ServerMessageBox();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.icon);
    Feed(client, IconBox(c.icon, 1));
    EXPECT_EQ(box.IconId(), c.picture);
    EXPECT_EQ(client.Keyboard().InputMode(), 0);
    EXPECT_EQ(vx::ui::TakeSoundLog(), std::vector<std::string>{"beep:48"});
    client.ShowInputPanel(1);
  }
  client.ShowInputPanel(0);
  // Each picture is a resource of its own and shows in the title band.
  std::vector<long> differ;
  const std::string dir = vxtest::Root();
  for (int icon : {16, 32, 48, 64}) {
    Feed(client, IconBox(icon, 1));
    vx::uitest::RunUntilIdle();
    const std::string shot = dir + "/server-box-icon-" + std::to_string(icon) + ".png";
    ASSERT_TRUE(vx::uitest::SaveScreenshot(box.Handle(), shot));
    if (icon != 16) differ.push_back(vx::uitest::DifferingPixels(box.Handle(), dir + "/server-box-icon-16.png"));
    if (const char* out = std::getenv("VEXLO_DIALOG_SHOTS"))
      vx::uitest::SaveScreenshot(client.GetMainWindow(), std::string(out) + "/server-box-icon-" + std::to_string(icon) + ".png");
  }
  for (long d : differ) EXPECT_GT(d, 100);
}

TEST_F(ServerMsgBox, ButtonCaptionsComeFromTheBoxsOwnMessageTable) {
  CuiServerMsgBox& box = client.ServerMessageBox();
  box.SetLocale(0x0407);
  Feed(client, IconBox(64, 1));
  ASSERT_EQ(box.Buttons().size(), 2u);
  EXPECT_EQ(box.Buttons()[0].caption, u"OK");
  EXPECT_EQ(box.Buttons()[1].caption, u"Abbrechen");
  // A caption the table lacks stays English.
  Feed(client, IconBox(64, 4));
  EXPECT_EQ(box.Buttons()[0].caption, u"Yes");
  // Without a table of its own the box takes the program's translation.
  box.SetLocale(0);
  Feed(client, IconBox(64, 1));
  EXPECT_EQ(box.Buttons()[1].caption, u"Cancel");
}

TEST_F(ServerMsgBox, TheButtonFontFollowsTheThemeAndShrinksToFitButNotBelowSeven) {
  CuiServerMsgBox& box = client.ServerMessageBox();
  CuiTheme& theme = client.GetTheme();
  // Size 6 or less makes no font: the first box keeps the context's own.
  theme.SetByte(THM_MSGBOX_FONTSIZE, 6);
  Feed(client, IconBox(64, 1));
  EXPECT_EQ(box.ButtonFont(), nullptr);
  theme.SetByte(THM_MSGBOX_FONTSIZE, 12);
  theme.SetByte(THM_MSGBOX_FONTSTYLE, CuiFont::kBold);
  Feed(client, IconBox(64, 1));
  ASSERT_NE(box.ButtonFont(), nullptr);
  EXPECT_EQ(box.ButtonFont()->m_nSize, 12);
  EXPECT_EQ(box.ButtonFont()->m_dwFlags, DWORD{CuiFont::kBold});
  Feed(client, IconBox(64, 9, {"Deliver to the neighbour", "Leave at the door", "Bring back"}));
  ASSERT_NE(box.ButtonFont(), nullptr);
  const int shrunk = box.ButtonFont()->m_nSize;
  EXPECT_LT(shrunk, 12);
  EXPECT_GE(shrunk, 7);
  Feed(client, IconBox(64, 9, {"A caption far too long for any button of this small box to hold", "B", "C"}));
  EXPECT_EQ(box.ButtonFont()->m_nSize, 7);
  CuiFont* kept = box.ButtonFont();
  theme.SetByte(THM_MSGBOX_FONTSIZE, 5);
  Feed(client, IconBox(64, 1));
  EXPECT_EQ(box.ButtonFont(), kept);
  // The text is the theme's message font.
  EXPECT_EQ(box.TextFont(), theme.GetFontByKind(CuiTheme::kFontMessage));
}

TEST_F(ServerMsgBox, EnterAndATapShowTheButtonPressedAndPenDownTakesTheFocus) {
  CuiServerMsgBox& box = client.ServerMessageBox();
  Feed(client, IconBox(32, 4));
  vx::uitest::RunUntilIdle();
  const std::string dir = vxtest::Root();
  const std::string still = dir + "/server-box-still.png", pressed = dir + "/server-box-pressed.png";
  ASSERT_TRUE(vx::uitest::SaveScreenshot(box.Handle(), still));
  vx::uitest::KeyPress(VK_RETURN);
  ASSERT_TRUE(vx::uitest::SaveScreenshot(box.Handle(), pressed));
  if (const char* out = std::getenv("VEXLO_DIALOG_SHOTS"))
    vx::uitest::SaveScreenshot(client.GetMainWindow(), std::string(out) + "/server-box-pressed.png");
  EXPECT_GT(vx::uitest::DifferingPixels(box.Handle(), still), 50);
  vx::uitest::Advance(99);
  EXPECT_TRUE(shell.replies.empty());
  vx::uitest::Advance(1);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, Answer(2, 0, 0x10003));
  EXPECT_EQ(vx::uitest::DifferingPixels(box.Handle(), still), 0);

  // The pen on the second button takes the focus from the canvas.
  SetFocus(client.GetInputWindow());
  const RECT r = box.Buttons()[1].rect;
  vx::uitest::PenDown(box.Handle(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  EXPECT_EQ(GetFocus(), box.Handle());
  EXPECT_EQ(box.Selected(), 1);
  vx::uitest::Advance(150);
  vx::uitest::PenUp(box.Handle(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  // Held longer than the pressed look's 100 ms: the answer follows at once.
  vx::uitest::RunUntilIdle();
  ASSERT_EQ(shell.replies.size(), 2u);
  EXPECT_EQ(shell.replies[1].bytes, Answer(2, 1, 0x10003));
  EXPECT_FALSE(box.IsVisible());
}

TEST_F(ServerMsgBox, SelectButtonRepaintsTheBarAndAnIndexPastTheButtonsHighlightsNone) {
  CuiServerMsgBox& box = client.ServerMessageBox();
  Feed(client, IconBox(48, 3));
  vx::uitest::RunUntilIdle();
  const std::string first = vxtest::Root() + "/server-box-first.png";
  ASSERT_TRUE(vx::uitest::SaveScreenshot(box.Handle(), first));
  box.SelectButton(2);
  EXPECT_EQ(box.Selected(), 2);
  EXPECT_GT(vx::uitest::DifferingPixels(box.Handle(), first), 20);
  box.SelectButton(0);
  EXPECT_EQ(vx::uitest::DifferingPixels(box.Handle(), first), 0);
  // Display mode 4 with a default past the buttons: none is highlighted and
  // Enter answers that index.
  Feed(client, Packet().U8('2').U8(4).U8(5));
  EXPECT_EQ(box.Selected(), 5);
  vx::uitest::KeyPress(VK_RETURN);
  vx::uitest::Advance(100);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, Answer(2, 5, 0x10003));
}

TEST_F(ServerMsgBox, ABoxCutShortIsAPacketErrorAndTheShownBoxStays) {
  Feed(client, Box(3, 4, 0));
  CuiServerMsgBox& box = client.ServerMessageBox();
  const Packet whole = Box(4, 1, 0);
  // Cuts in the id, the title's length and text, the text, the icon and the
  // button set (before the display mode); fewer than the serious-error limit.
  const size_t n = whole.b.size();
  for (size_t cut : {size_t{1}, size_t{2}, size_t{4}, size_t{9}, size_t{20}, n - 6, n - 5, n - 4}) {
    Packet part;
    part.b.assign(whole.b.begin(), whole.b.begin() + static_cast<long>(cut));
    Feed(client, part);
    EXPECT_EQ(box.BoxId(), 3) << cut;
    EXPECT_EQ(box.Buttons().size(), 2u) << cut;
  }
  EXPECT_GT(client.GetErrorCount(), 0);
}

// A pick list: list id, two columns (caption in field 1), rows of two cells,
// then display mode 2 with the selected row.
Packet PickList(int id, int rows, int selected) {
  Packet p;
  p.U8('9').U8(id).U8(2).Str("Item").Str("Bin").I16(rows);
  for (int i = 0; i < rows; ++i) {
    const std::string n = std::to_string(i);
    p.Str((i == 7 ? std::string("Gamma") : "Item " + n) + "\x02" + "B" + n);
  }
  return p.U8('2').U8(2).I16(selected);
}

TEST_F(ServerMsgBox, APickListIsChosenByKeysTypingAndTapsAndReportsItsRow) {
  Feed(client, PickList(4, 30, 2));
  CuiListWindow& list = client.ListWindow();
  ASSERT_TRUE(list.IsVisible());
  EXPECT_EQ(GetFocus(), list.Handle());
  EXPECT_EQ(list.RowCount(), 30);
  EXPECT_EQ(list.Selected(), 2);
  EXPECT_EQ(list.Cell(3, 1), u"B3");
  EXPECT_TRUE(shell.replies.empty());  // showing reports nothing
  vx::uitest::RunUntilIdle();
  if (const char* dir = std::getenv("VEXLO_DIALOG_SHOTS"))
    vx::uitest::SaveScreenshot(client.GetMainWindow(), std::string(dir) + "/pick-list.png");
  auto event = [](int id, int row, uint32_t key) {
    return Bytes{20, 1, static_cast<BYTE>(id), static_cast<BYTE>(row >> 8), static_cast<BYTE>(row),
                 static_cast<BYTE>(key >> 24), static_cast<BYTE>(key >> 16), static_cast<BYTE>(key >> 8),
                 static_cast<BYTE>(key)};
  };
  vx::uitest::KeyPress(VK_UP);
  vx::uitest::KeyPress(VK_UP);
  vx::uitest::KeyPress(VK_UP);  // wraps to the last row, which scrolls into view
  EXPECT_EQ(list.Selected(), 29);
  EXPECT_GT(list.TopRow(), 0);
  // Moves are the client's own while the server leaves the input to it.
  EXPECT_TRUE(shell.replies.empty());
  vx::uitest::Type(u"ga");  // type-ahead on the first cell
  EXPECT_EQ(list.Selected(), 7);
  vx::uitest::KeyPress(VK_RETURN);
  EXPECT_EQ(shell.replies.back().bytes, event(4, 7, 13));
  vx::uitest::KeyPress(VK_ESCAPE);
  EXPECT_EQ(shell.replies.back().bytes, event(4, 7, 27));
  // A tap on a row selects and accepts it (double taps are not asked for).
  shell.replies.clear();
  vx::uitest::Advance(1000);
  const int rowY = 40;  // within the rows, under the heading
  vx::uitest::Tap(list.Handle(), 50, rowY);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes[0], 20);
  EXPECT_EQ(shell.replies[0].bytes.back(), 13);
  // Another display mode hides the list; a list cut short leaves it whole.
  Feed(client, Packet().U8('2').U8(1).U8(1).I16(0).I16(2));
  EXPECT_FALSE(list.IsVisible());
  Packet cut = PickList(5, 3, 0);
  cut.b.resize(cut.b.size() - 8);
  Feed(client, cut);
  EXPECT_EQ(list.ListId(), 4);
  EXPECT_EQ(list.RowCount(), 30);
}

TEST_F(ServerMsgBox, APickListIsMeasuredByItsGridViewWhosePagesTheKeysFollow) {
  client.GetTheme().SetByte(THM_SEARCH_SCROLLBARS, 6);
  Feed(client, PickList(4, 30, 0));
  CuiListWindow& list = client.ListWindow();
  ASSERT_TRUE(list.IsVisible());
  const CuiGridView& view = list.View();
  RECT rc{};
  GetClientRect(list.Handle(), &rc);
  // The heading spans the window; the rows are under it, beside the bar.
  EXPECT_EQ(view.m_rcHeader.top, 0);
  EXPECT_EQ(view.m_rcHeader.right, rc.right);
  EXPECT_EQ(view.m_rcItems.top, view.m_rcHeader.bottom);
  EXPECT_EQ(view.m_rcItems.right, rc.right - list.VerticalBar().Thickness());
  // The view set the bar up: the range is the rows' overhang, a page the
  // whole rows that fit.
  const int rh = view.m_nRowHeight, shown = view.m_rcItems.bottom - view.m_rcItems.top;
  ASSERT_GT(rh, 0);
  EXPECT_EQ(list.VerticalBar().GetRange(), 30 * rh - shown);
  EXPECT_EQ(list.VerticalBar().GetPageStep(), shown / rh * rh);
  // Page Down moves by those rows; from the last row it stays there.
  vx::uitest::KeyPress(VK_NEXT);
  EXPECT_EQ(list.Selected(), shown / rh);
  vx::uitest::KeyPress(VK_END);
  vx::uitest::KeyPress(VK_NEXT);
  EXPECT_EQ(list.Selected(), 29);
  // Bars other than 0 and 1 are no bars.
  const LONG range = list.VerticalBar().GetRange(), page = list.VerticalBar().GetPageStep();
  RECT area{0, 0, 100, 100};
  list.SetScrollMax(2, 5);
  list.SetPageStep(2, 5);
  list.PlaceScrollBar(2, area);
  EXPECT_EQ(list.VerticalBar().GetRange(), range);
  EXPECT_EQ(list.HorizontalBar().GetRange(), 0);
  EXPECT_EQ(list.VerticalBar().GetPageStep(), page);
  EXPECT_EQ(area.right, 100);

  // A row wider than the window: the horizontal bar shows, Left and Right
  // move by the view's column gap.
  Packet wide;
  wide.U8('9').U8(5).U8(1).Str("Wide").I16(2).Str(std::string(80, 'W')).Str("x").U8('2').U8(2).I16(0);
  Feed(client, wide);
  ASSERT_TRUE(list.HorizontalBar().IsVisible());
  EXPECT_GT(list.HorizontalBar().GetRange(), 0);
  EXPECT_EQ(view.m_nColumnGap % 2, 1);
  vx::uitest::KeyPress(VK_RIGHT);
  EXPECT_EQ(list.HorizontalBar().GetPos(), view.m_nColumnGap);
  vx::uitest::KeyPress(VK_LEFT);
  EXPECT_EQ(list.HorizontalBar().GetPos(), 0);

  // No columns and no rows: an empty list under its heading.
  Feed(client, Packet().U8('9').U8(6).U8(0).I16(0).U8('2').U8(2).I16(0));
  ASSERT_TRUE(list.IsVisible());
  EXPECT_EQ(list.RowCount(), 0);
  EXPECT_GT(view.m_rcHeader.bottom, 0);
  EXPECT_FALSE(list.VerticalBar().IsVisible());
  vx::uitest::KeyPress(VK_DOWN);
  EXPECT_EQ(list.Selected(), 0);
  vx::uitest::KeyPress(VK_RETURN);
  ASSERT_FALSE(shell.replies.empty());
  EXPECT_EQ(shell.replies.back().bytes, (Bytes{20, 1, 6, 0, 0, 0, 0, 0, 13}));
  vx::uitest::RunUntilIdle();
  if (const char* dir = std::getenv("VEXLO_DIALOG_SHOTS"))
    vx::uitest::SaveScreenshot(client.GetMainWindow(), std::string(dir) + "/pick-list-empty.png");
}

TEST_F(ServerMsgBox, APickListOfThirtyRowsScrollsByDragFlickAndBarToItsLastRow) {
  // The theme's option for the list window allows both bars.
  client.GetTheme().SetByte(THM_SEARCH_SCROLLBARS, 6);
  Feed(client, PickList(4, 30, 0));
  CuiListWindow& list = client.ListWindow();
  ASSERT_TRUE(list.IsVisible());
  HWND hwnd = list.Handle();
  RECT rc{};
  GetClientRect(hwnd, &rc);
  // Thirty rows are taller than the window, two columns not wider.
  CuiScrollBarWnd& vbar = list.VerticalBar();
  ASSERT_TRUE(vbar.IsVisible());
  EXPECT_FALSE(list.HorizontalBar().IsVisible());
  ASSERT_GT(vbar.GetRange(), 0);
  EXPECT_EQ(list.TopRow(), 0);
  vx::uitest::RunUntilIdle();
  if (const char* dir = std::getenv("VEXLO_DIALOG_SHOTS"))
    vx::uitest::SaveScreenshot(client.GetMainWindow(), std::string(dir) + "/pick-list-bar.png");

  // A finger drawn up over the rows scrolls them and chooses nothing.
  auto drag = [&](int from, int to) {
    vx::uitest::PenDown(hwnd, 60, from);
    const int step = from > to ? -10 : 10;
    for (int y = from + step; step < 0 ? y >= to : y <= to; y += step) {
      vx::uitest::Advance(40);
      vx::uitest::PenMove(hwnd, 60, y);
    }
    vx::uitest::Advance(600);  // a slow finger: no flick
    vx::uitest::PenUp(hwnd, 60, to);
    vx::uitest::Advance(1000);
  };
  drag(rc.bottom - 10, 40);
  EXPECT_GT(vbar.GetPos(), 0);
  EXPECT_GT(list.TopRow(), 0);
  EXPECT_TRUE(shell.replies.empty());
  drag(rc.bottom - 10, 40);
  drag(rc.bottom - 10, 40);
  EXPECT_EQ(vbar.GetPos(), vbar.GetRange()) << "the end of the rows stops the finger";
  EXPECT_TRUE(shell.replies.empty());
  // The last row is at the bottom now and a tap chooses it.
  vx::uitest::Advance(1000);
  vx::uitest::Tap(hwnd, 60, rc.bottom - 3);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{20, 1, 4, 0, 29, 0, 0, 0, 13}));
  EXPECT_EQ(list.Selected(), 29);
  vx::uitest::RunUntilIdle();
  if (const char* dir = std::getenv("VEXLO_DIALOG_SHOTS"))
    vx::uitest::SaveScreenshot(client.GetMainWindow(), std::string(dir) + "/pick-list-last-row.png");

  // Home brings the first row back; a flick carries the rows on after the
  // finger has left, further than the finger went.
  vx::uitest::KeyPress(VK_HOME);
  EXPECT_EQ(vbar.GetPos(), 0);
  shell.replies.clear();
  vx::uitest::Advance(1000);
  vx::uitest::PenDown(hwnd, 60, 200);
  for (int y : {180, 160, 140}) {
    vx::uitest::Advance(20);
    vx::uitest::PenMove(hwnd, 60, y);
  }
  vx::uitest::Advance(20);
  vx::uitest::PenUp(hwnd, 60, 140);
  const LONG lifted = vbar.GetPos();
  vx::uitest::Advance(3000);
  EXPECT_GT(vbar.GetPos(), lifted);
  EXPECT_TRUE(shell.replies.empty()) << "a flick chooses nothing";

  // The thumb dragged back to the top of the bar shows the first row.
  HWND bar = vbar.Handle();
  const CuiScrollState& st = vbar.State();
  const int x = (st.m_rcTrack.left + st.m_rcTrack.right) / 2;
  vx::uitest::PenDown(bar, x, st.m_rcThumb.top + 2);
  vx::uitest::PenMove(bar, x, -50);
  vx::uitest::PenUp(bar, x, -50);
  EXPECT_EQ(vbar.GetPos(), 0);
  EXPECT_EQ(list.TopRow(), 0);
}

}  // namespace
