// A form taller than the screen: the focus sent by the server scrolls its
// field into view, a field that shows can be tapped, and a finger dragged
// over the form scrolls it back. Pen positions are given on the background
// window, which stays where it is, as a finger on the glass does.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "client/controls/CuiSignature.h"
#include "client/shell/CappClient.h"
#include "client/ui/CapiSip.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/UiTestHarness.h"
#include <gtest/gtest.h>

#include "tests/client/shell/ClientTestUtil.h"

using namespace clienttest;

namespace {

constexpr int kFields = 6;
int FieldTop(int prompt) { return 40 + (prompt - 1) * 100; }  // 40 .. 540

// A form whose last byte, the scroll-bar option, is `option`.
Packet& FormWithBars(Packet& p, int width, int height, int option) {
  return p.Head(0, 0).Block(0, 0, 240, 20, "Title").Block(0, 0, width, height).U8(0).U8(0).Str("").U8(option);
}

// A 240 x 600 form with six text boxes down its length.
Packet TallForm(int width = 240, int height = 600, int option = 0) {
  Packet p;
  p.Seq(true, 5).Build("Tall", kFields + 1);
  FormWithBars(p, width, height, option);
  for (int prompt = 1; prompt <= kFields; ++prompt)
    p.TextBox(prompt, ("Field " + std::to_string(prompt)).c_str(), FieldTop(prompt));
  return p.Focus(1, 0, 1);
}

class Scrolling : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::uitest::UseOffscreen();
    vx::SetVirtualClock(true);
    ASSERT_TRUE(client.CreateWindows(240, 320));
    GetClientRect(client.GetBackgroundWindow(), &view);
    ASSERT_GT(view.bottom, 200);
    ASSERT_LT(view.bottom, 600);
  }
  void TearDown() override {
    client.DestroyWindows();
    vx::SetVirtualClock(false);
  }
  // A key record (reply 14): counter, a virtual key.
  static Bytes KeyRecord(int counter, UINT vk) {
    Packet p;
    p.U8(14).U8(1).U8(5).I16(counter).U8(1).U8(0).I32(vk);
    return p.b;
  }
  RECT View() const {
    RECT r{};
    GetClientRect(client.GetBackgroundWindow(), &r);
    return r;
  }
  static void Shot(HWND hwnd, const char* name) {
    if (const char* dir = std::getenv("VEXLO_DIALOG_SHOTS"))
      vx::uitest::SaveScreenshot(hwnd, std::string(dir) + "/" + name + ".png");
  }
  // Where the canvas sits in the background window.
  POINT CanvasOrigin() const {
    POINT origin{0, 0};
    MapWindowPoints(client.GetInputWindow(), client.GetBackgroundWindow(), &origin, 1);
    return origin;
  }

  RecordingShell shell;
  CappClient client{&shell};
  RECT view{};
};

TEST_F(Scrolling, TheFocusOnTheLastFieldScrollsItIntoViewAndADragScrollsBack) {
  Feed(client, TallForm());
  ASSERT_EQ(client.GetControlCount(), static_cast<size_t>(kFields + 1));
  EXPECT_EQ(client.GetScrollY(), 0);
  EXPECT_EQ(client.GetScrollMaxY(), 600 - view.bottom);
  vx::uitest::RunUntilIdle();
  Shot(client.GetMainWindow(), "tall-form-top");

  // The server moves the focus to the last field: by as little as needed,
  // its bottom comes to the view's bottom.
  Packet focus;
  focus.Focus(1, 0, kFields);
  Feed(client, focus);
  ASSERT_EQ(client.GetFocusedPrompt(), kFields);
  const LONG scrolled = FieldTop(kFields) + 20 - view.bottom;
  EXPECT_EQ(client.GetScrollY(), scrolled);
  EXPECT_EQ(CanvasOrigin().y, -scrolled);
  vx::uitest::RunUntilIdle();
  Shot(client.GetMainWindow(), "tall-form-last-field");

  // A field that shows now can be tapped where it is seen: the box takes
  // the release itself (a click at the point, in the form's coordinates).
  shell.replies.clear();
  vx::uitest::Tap(client.GetBackgroundWindow(), 150, FieldTop(kFields - 1) - scrolled + 10);
  ASSERT_EQ(shell.replies.size(), 1u);
  // Kind 2, link mode, sequence, counter 1, the box's prompt, item and
  // sub-item 0; the terminal cell under the pen and the activate flag follow.
  const Bytes& click = shell.replies[0].bytes;
  ASSERT_EQ(click.size(), 16u);
  EXPECT_EQ(Bytes(click.begin(), click.begin() + 11), (Bytes{2, 1, 5, 0, 1, 0, kFields - 1, 0, 0, 0, 0}));
  EXPECT_EQ(click[14], client.GetTheme().YToRow(FieldTop(kFields - 1) + 10));

  // A finger put on the form beside the fields (left of them: the right
  // edge is the scroll bar's) and drawn down scrolls back.
  HWND bg = client.GetBackgroundWindow();
  vx::uitest::PenDown(bg, 4, 20);
  for (int y = 40; y <= 300; y += 20) {
    vx::uitest::Advance(30);
    vx::uitest::PenMove(bg, 4, y);
  }
  vx::uitest::Advance(30);
  vx::uitest::PenUp(bg, 4, 300);
  vx::uitest::Advance(2000);  // any momentum runs out
  EXPECT_EQ(client.GetScrollY(), 0);
  EXPECT_EQ(CanvasOrigin().y, 0);
  EXPECT_EQ(shell.replies.size(), 1u);  // the drag chose nothing
  vx::uitest::RunUntilIdle();
  Shot(client.GetMainWindow(), "tall-form-dragged-back");
}

TEST_F(Scrolling, AFormThatFitsDoesNotScrollAndANewScreenStartsAtTheTop) {
  Feed(client, TallForm());
  Packet focus;
  focus.Focus(1, 0, kFields);
  Feed(client, focus);
  ASSERT_GT(client.GetScrollY(), 0);
  // The focus back on the first field scrolls up to its caption.
  Packet first;
  first.Focus(1, 0, 1);
  Feed(client, first);
  EXPECT_EQ(client.GetScrollY(), 0);
  Feed(client, focus);
  ASSERT_GT(client.GetScrollY(), 0);

  Feed(client, LoginScreen(6));  // 240 x 300 fits
  EXPECT_EQ(client.GetScrollY(), 0);
  EXPECT_EQ(client.GetScrollMaxY(), 0);
  HWND bg = client.GetBackgroundWindow();
  vx::uitest::PenDown(bg, 236, 200);
  vx::uitest::Advance(30);
  vx::uitest::PenMove(bg, 236, 50);
  vx::uitest::PenUp(bg, 236, 50);
  vx::uitest::Advance(1000);
  EXPECT_EQ(client.GetScrollY(), 0);
  EXPECT_EQ(CanvasOrigin().y, 0);
}

TEST_F(Scrolling, TabKeysWalkTheFocusDownTheFormWhichScrollsAndShowsItsBar) {
  Feed(client, TallForm());
  CuiScrollBarWnd& vbar = client.VerticalBar();
  CuiScrollBarWnd& hbar = client.HorizontalBar();
  // Taller than the frame, not wider: the vertical bar shows along the
  // frame's right edge and the view is what it leaves.
  ASSERT_TRUE(vbar.IsVisible());
  EXPECT_TRUE(IsWindowVisible(vbar.Handle()));
  EXPECT_FALSE(hbar.IsVisible());
  const RECT v = View();
  RECT frame{};
  GetClientRect(client.GetMainWindow(), &frame);
  EXPECT_EQ(v.right, frame.right - vbar.Thickness());
  EXPECT_EQ(v.bottom, frame.bottom);
  EXPECT_EQ(vbar.GetRange(), 600 - v.bottom);
  EXPECT_EQ(client.GetScrollMaxY(), 600 - v.bottom);

  // Each Tab goes to the server as a key; its answer moves the focus on, and
  // the field comes into view the moment it has the focus.
  for (int prompt = 2; prompt <= kFields; ++prompt) {
    shell.replies.clear();
    vx::uitest::KeyPress(VK_TAB);
    ASSERT_EQ(shell.replies.size(), 1u) << prompt;
    EXPECT_EQ(shell.replies[0].bytes, KeyRecord(prompt - 1, VK_TAB));
    Packet focus;
    focus.Focus(1, prompt - 1, prompt);
    Feed(client, focus);
    ASSERT_EQ(client.GetFocusedPrompt(), prompt);
    const LONG bottom = FieldTop(prompt) + 20;
    const LONG expected = std::max<LONG>(0, bottom - v.bottom);
    EXPECT_EQ(client.GetScrollY(), expected) << prompt;
    EXPECT_EQ(CanvasOrigin().y, -expected) << prompt;
    EXPECT_EQ(vbar.GetPos(), expected) << "the bar follows";
  }
  vx::uitest::RunUntilIdle();
  Shot(client.GetMainWindow(), "tall-form-tabbed-to-last");

  // A drag over the form brings its top back, the bar with it.
  HWND bg = client.GetBackgroundWindow();
  vx::uitest::PenDown(bg, 5, 20);
  for (int y = 40; y <= 300; y += 20) {
    vx::uitest::Advance(30);
    vx::uitest::PenMove(bg, 5, y);
  }
  vx::uitest::Advance(30);
  vx::uitest::PenUp(bg, 5, 300);
  vx::uitest::Advance(2000);
  EXPECT_EQ(client.GetScrollY(), 0);
  EXPECT_EQ(vbar.GetPos(), 0);
  EXPECT_EQ(CanvasOrigin().y, 0);
  vx::uitest::RunUntilIdle();
  Shot(client.GetMainWindow(), "tall-form-dragged-to-top");
}

TEST_F(Scrolling, TheBarMovesTheFormByItsArrowsItsTrackAndItsThumb) {
  Feed(client, TallForm());
  vx::uitest::RunUntilIdle();
  CuiScrollBarWnd& vbar = client.VerticalBar();
  ASSERT_TRUE(vbar.IsVisible());
  const CuiScrollState& st = vbar.State();
  ASSERT_TRUE(st.m_bThumb);
  HWND bar = vbar.Handle();
  const int x = (st.m_rcTrack.left + st.m_rcTrack.right) / 2;
  // A tap on the down arrow: one step, the canvas with it.
  const int arrow = (st.m_rcSecond.top + st.m_rcSecond.bottom) / 2;
  vx::uitest::Tap(bar, x, arrow);
  EXPECT_EQ(client.GetScrollY(), 1);
  EXPECT_EQ(CanvasOrigin().y, -1);
  // A tap in the track below the thumb: a page towards the point.
  const LONG before = client.GetScrollY();
  vx::uitest::Tap(bar, x, st.m_rcTrack.bottom - 2);
  EXPECT_GT(client.GetScrollY(), before + 100);
  EXPECT_EQ(CanvasOrigin().y, -client.GetScrollY());
  // The thumb dragged to the top: the form's top shows again.
  const int grab = st.m_rcThumb.top + 2;
  vx::uitest::PenDown(bar, x, grab);
  vx::uitest::PenMove(bar, x, st.m_rcTrack.top - 30);
  vx::uitest::PenUp(bar, x, st.m_rcTrack.top - 30);
  EXPECT_EQ(client.GetScrollY(), 0);
  EXPECT_EQ(CanvasOrigin().y, 0);
  // The thumb dragged past the end: the last field shows.
  vx::uitest::PenDown(bar, x, st.m_rcThumb.top + 2);
  vx::uitest::PenMove(bar, x, st.m_rcTrack.bottom + 30);
  vx::uitest::PenUp(bar, x, st.m_rcTrack.bottom + 30);
  EXPECT_EQ(client.GetScrollY(), client.GetScrollMaxY());
  EXPECT_EQ(CanvasOrigin().y, -client.GetScrollMaxY());
  vx::uitest::RunUntilIdle();
  Shot(client.GetMainWindow(), "tall-form-bar-at-end");
}

TEST_F(Scrolling, BarsShowOnlyWhereTheOptionAllowsAndTheFormIsLarger) {
  struct Case {
    const char* name;
    int width, height, option;
    bool vertical, horizontal;
  } cases[] = {
      {"a form that fits has none", 240, 300, 0, false, false},
      {"tall: the vertical one", 240, 600, 0, true, false},
      {"wide and tall: both", 480, 600, 6, true, true},
      {"option 1: none, however large", 480, 600, 1, false, false},
      {"option 4: only the vertical one", 480, 600, 4, true, false},
      {"option 2: only the horizontal one", 480, 600, 2, false, true},
  };
  RECT frame{};
  GetClientRect(client.GetMainWindow(), &frame);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Feed(client, TallForm(c.width, c.height, c.option));
    EXPECT_EQ(client.VerticalBar().IsVisible(), c.vertical);
    EXPECT_EQ(client.HorizontalBar().IsVisible(), c.horizontal);
    EXPECT_EQ(IsWindowVisible(client.VerticalBar().Handle()) != FALSE, c.vertical);
    const RECT v = View();
    EXPECT_EQ(v.right, frame.right - (c.vertical ? client.VerticalBar().Thickness() : 0));
    EXPECT_EQ(v.bottom, frame.bottom - (c.horizontal ? client.HorizontalBar().Thickness() : 0));
    EXPECT_EQ(client.GetScrollMaxY(), std::max<LONG>(0, c.height - v.bottom));
    EXPECT_EQ(client.HorizontalBar().GetRange(), std::max<LONG>(0, c.width - v.right));
    if (c.vertical && c.horizontal) {
      vx::uitest::RunUntilIdle();
      Shot(client.GetMainWindow(), "wide-form-both-bars");
    }
  }
  // With no bar the form still scrolls by the finger.
  Feed(client, TallForm(240, 600, 1));
  HWND bg = client.GetBackgroundWindow();
  vx::uitest::PenDown(bg, 236, 300);
  for (int y = 280; y >= 60; y -= 20) {
    vx::uitest::Advance(30);
    vx::uitest::PenMove(bg, 236, y);
  }
  vx::uitest::PenUp(bg, 236, 60);
  vx::uitest::Advance(2000);
  EXPECT_GT(client.GetScrollY(), 200);
  // The end of the session takes the bars away with the form.
  Feed(client, TallForm());
  ASSERT_TRUE(client.VerticalBar().IsVisible());
  client.Reset();
  EXPECT_FALSE(client.VerticalBar().IsVisible());
  EXPECT_EQ(client.GetScrollY(), 0);
}

TEST_F(Scrolling, AFlickCarriesTheFormOnAfterTheFingerLeftAndATouchStopsIt) {
  Feed(client, TallForm());
  HWND bg = client.GetBackgroundWindow();
  vx::uitest::PenDown(bg, 4, 250);
  for (int y : {230, 210, 190}) {
    vx::uitest::Advance(20);
    vx::uitest::PenMove(bg, 4, y);
  }
  vx::uitest::Advance(20);
  vx::uitest::PenUp(bg, 4, 190);
  const LONG lifted = client.GetScrollY();
  EXPECT_GT(lifted, 0);
  EXPECT_TRUE(client.Input().GetTouchTracker().IsMomentum());
  vx::uitest::Advance(100);
  const LONG coasting = client.GetScrollY();
  EXPECT_GT(coasting, lifted);
  EXPECT_EQ(client.VerticalBar().GetPos(), coasting) << "the bar coasts along";
  // A touch while the form coasts stops it where it is, and selects nothing.
  shell.replies.clear();
  vx::uitest::PenDown(bg, 4, 100);
  const LONG stopped = client.GetScrollY();
  vx::uitest::PenUp(bg, 4, 100);
  vx::uitest::Advance(2000);
  EXPECT_EQ(client.GetScrollY(), stopped);
  EXPECT_LE(stopped, client.GetScrollMaxY());
  EXPECT_TRUE(shell.replies.empty());
}

}  // namespace

namespace {

// System records that read right to left (settings group 8).
class RightToLeftShell : public RecordingShell {
 public:
  bool GetSysRecord(LONG kind, const WCHAR* id, CstrBuf& out) override {
    if (kind != 4 || std::u16string(id) != u"EnvProps") return false;
    CstrBuf env;
    env.SetField(8, u"1");
    out.SetFromBuf(env);
    return true;
  }
};

class RightToLeft : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::uitest::UseOffscreen();
    vx::SetVirtualClock(true);
    ASSERT_TRUE(client.CreateWindows(240, 320));
    ASSERT_TRUE(client.IsRightToLeft());
  }
  void TearDown() override {
    client.DestroyWindows();
    vx::SetVirtualClock(false);
  }
  // A window's rectangle in its parent's client coordinates, as it stands.
  static RECT InParent(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    POINT corners[2]{{r.left, r.top}, {r.right, r.bottom}};
    ScreenToClient(GetParent(hwnd), &corners[0]);
    ScreenToClient(GetParent(hwnd), &corners[1]);
    return RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
  }
  static void Shot(HWND hwnd, const char* name) {
    if (const char* dir = std::getenv("VEXLO_DIALOG_SHOTS"))
      vx::uitest::SaveScreenshot(hwnd, std::string(dir) + "/" + name + ".png");
  }

  RightToLeftShell shell;
  CappClient client{&shell};
};

TEST_F(RightToLeft, TheFormsVerticalBarStandsAtTheLeftEdgeAndItsTapsScrollTheForm) {
  Feed(client, TallForm());
  vx::uitest::RunUntilIdle();
  CuiScrollBarWnd& vbar = client.VerticalBar();
  ASSERT_TRUE(vbar.IsVisible());
  RECT frame{};
  GetClientRect(client.GetMainWindow(), &frame);
  // The bar takes the frame's left strip; the view stands beside it, to the
  // frame's right edge.
  const RECT bar = InParent(vbar.Handle());
  EXPECT_EQ(bar.left, 0);
  EXPECT_EQ(bar.right, vbar.Thickness());
  const RECT shown = InParent(client.GetBackgroundWindow());
  EXPECT_EQ(shown.left, bar.right);
  EXPECT_EQ(shown.right, frame.right);
  EXPECT_EQ(client.GetScrollMaxY(), 600 - (shown.bottom - shown.top));
  Shot(client.GetMainWindow(), "right-to-left-tall-form");

  // Taps where the bar is seen, on the frame's left edge: the down arrow
  // steps, the track below the thumb pages towards the pen.
  const CuiScrollState& st = vbar.State();
  ASSERT_TRUE(st.m_bThumb);
  const int x = bar.left + (st.m_rcTrack.left + st.m_rcTrack.right) / 2;
  vx::uitest::Tap(client.GetMainWindow(), x, bar.top + (st.m_rcSecond.top + st.m_rcSecond.bottom) / 2);
  EXPECT_EQ(client.GetScrollY(), 1);
  vx::uitest::Tap(client.GetMainWindow(), x, bar.top + st.m_rcTrack.bottom - 2);
  EXPECT_GT(client.GetScrollY(), 100);
  POINT origin{0, 0};
  MapWindowPoints(client.GetInputWindow(), client.GetBackgroundWindow(), &origin, 1);
  EXPECT_EQ(origin.y, -client.GetScrollY());
  vx::uitest::RunUntilIdle();
  Shot(client.GetMainWindow(), "right-to-left-tall-form-paged");
}

TEST_F(RightToLeft, TheListWindowsBarStandsAtItsLeftEdgeBesideRowsThatReadFromTheRight) {
  client.GetTheme().SetByte(THM_SEARCH_SCROLLBARS, 6);
  Packet p;
  p.U8('9').U8(3).U8(2).Str("Item").Str("Bin").I16(30);
  for (int i = 0; i < 30; ++i) p.Str("Item " + std::to_string(i) + "\x02" "B" + std::to_string(i));
  Feed(client, p.U8('2').U8(2).I16(0));
  CuiListWindow& list = client.ListWindow();
  ASSERT_TRUE(list.IsVisible());
  CuiScrollBarWnd& vbar = list.VerticalBar();
  ASSERT_TRUE(vbar.IsVisible());
  EXPECT_FALSE(list.HorizontalBar().IsVisible());
  RECT client_rc{};
  GetClientRect(list.Handle(), &client_rc);
  const RECT bar = InParent(vbar.Handle());
  EXPECT_EQ(bar.left, 0);
  EXPECT_EQ(bar.right, vbar.Thickness());
  // The bar runs beside the rows, under the heading, to the window's bottom.
  const RECT rows = list.View().m_rcItems;
  EXPECT_EQ(bar.top, rows.top);
  EXPECT_EQ(bar.bottom, client_rc.bottom);
  // In the rows' own (right-to-left) order the bar is at their end.
  EXPECT_EQ(rows.right, client_rc.right - vbar.Thickness());
  vx::uitest::RunUntilIdle();
  Shot(client.GetMainWindow(), "right-to-left-pick-list");

  // A tap on the bar's down arrow scrolls the rows and chooses nothing.
  const CuiScrollState& st = vbar.State();
  const int x = bar.left + (st.m_rcSecond.left + st.m_rcSecond.right) / 2;
  vx::uitest::Tap(list.Handle(), x, bar.top + (st.m_rcSecond.top + st.m_rcSecond.bottom) / 2);
  EXPECT_EQ(vbar.GetPos(), 1);
  vx::uitest::Tap(list.Handle(), x, bar.top + st.m_rcTrack.bottom - 2);
  EXPECT_GT(list.TopRow(), 0);
  EXPECT_TRUE(shell.replies.empty());
  // A tap on a row, anywhere across it, still chooses that row.
  vx::uitest::Advance(1000);
  const int y = rows.top + list.View().m_nRowHeight / 2;
  const int row = (y - rows.top + vbar.GetPos()) / list.View().m_nRowHeight;
  vx::uitest::Tap(list.Handle(), client_rc.right - 10, y);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{20, 1, 3, 0, static_cast<BYTE>(row), 0, 0, 0, 13}));
  EXPECT_EQ(list.Selected(), row);
  vx::uitest::RunUntilIdle();
  Shot(client.GetMainWindow(), "right-to-left-pick-list-scrolled");
}

TEST_F(RightToLeft, AWideFormStartsAtItsRightEdgeAndScrollsLeftwardsByBarAndFinger) {
  Feed(client, TallForm(480, 600));
  vx::uitest::RunUntilIdle();
  HWND bg = client.GetBackgroundWindow();
  RECT view{};
  GetClientRect(bg, &view);
  const RECT canvas = InParent(client.GetInputWindow());
  const LONG width = canvas.right - canvas.left;
  ASSERT_EQ(width, 480);
  // The form's beginning is its right edge: scrolled by x (the focused
  // field's far edge brought into view), that edge stands x beyond the
  // view's right edge, and what lies beyond the view is to the left.
  const LONG x0 = client.GetScrollX();
  EXPECT_LT(x0, 20);
  EXPECT_EQ(canvas.right, view.right + x0);
  EXPECT_EQ(canvas.left, view.right + x0 - 480);
  Shot(client.GetMainWindow(), "right-to-left-wide-form");

  // The horizontal bar reads right to left as well: its line-back arrow is
  // at its right end, the forward arrow at its left end; a tap on the
  // forward arrow, where it is seen, moves the form towards its end.
  CuiScrollBarWnd& hbar = client.HorizontalBar();
  ASSERT_TRUE(hbar.IsVisible());
  EXPECT_TRUE(GetWindowLongPtrW(hbar.Handle(), GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
  const RECT bar = InParent(hbar.Handle());
  const CuiScrollState& st = hbar.State();
  const int barWidth = bar.right - bar.left;
  const int forwardX = barWidth - 1 - (st.m_rcSecond.left + st.m_rcSecond.right) / 2;
  const int y = (st.m_rcSecond.top + st.m_rcSecond.bottom) / 2;
  EXPECT_LT(forwardX, barWidth / 2) << "the forward arrow is at the bar's left end";
  vx::uitest::Tap(hbar.Handle(), forwardX, y);
  EXPECT_EQ(client.GetScrollX(), x0 + 1);
  EXPECT_EQ(InParent(client.GetInputWindow()).right, view.right + x0 + 1) << "the form moved right, showing more of its end";
  // Back at the start, the thumb stands at the bar's right end.
  client.ScrollTo(0, 0);
  ASSERT_TRUE(st.m_bThumb);
  EXPECT_GT(barWidth - 1 - (st.m_rcThumb.left + st.m_rcThumb.right) / 2, barWidth / 2);
  vx::uitest::RunUntilIdle();
  vx::uitest::Advance(1000);

  // A finger drawn to the right pulls the form's hidden end into view: the
  // scroll position grows (it would shrink reading left to right). It goes
  // between the fields (y 100): on one, it would be the field's drag.
  vx::uitest::PenDown(bg, 60, 100);
  for (int x : {80, 100, 120, 140}) {
    vx::uitest::Advance(100);
    vx::uitest::PenMove(bg, x, 100);
  }
  vx::uitest::Advance(600);
  vx::uitest::PenUp(bg, 140, 100);
  EXPECT_GT(client.GetScrollX(), 40);
  EXPECT_EQ(hbar.GetPos(), client.GetScrollX());
  EXPECT_EQ(InParent(client.GetInputWindow()).right, view.right + client.GetScrollX());
  vx::uitest::RunUntilIdle();
  Shot(client.GetMainWindow(), "right-to-left-wide-form-dragged");
  // And back to the left: the form returns to its start, no further.
  vx::uitest::Advance(1000);
  vx::uitest::PenDown(bg, 200, 100);
  for (int x : {160, 120, 80, 40, 10}) {
    vx::uitest::Advance(100);
    vx::uitest::PenMove(bg, x, 100);
  }
  vx::uitest::Advance(600);
  vx::uitest::PenUp(bg, 10, 100);
  EXPECT_EQ(client.GetScrollX(), 0);
}

// Labels at the form's left (prompt 1) and right (prompt 2) on one line, and
// one more at the left further down (prompt 4); the button (3) has the focus.
Packet SidesForm(int height = 300) {
  Packet p;
  p.Seq(true, 5).Build("Sides", 5).Form(240, height).Label(1, "Left", 40);
  p.Head(10, 2).Block(150, 40, 80, 20, "Right").Button(3, "OK", 200).Label(4, "Lower", 100);
  return p.Focus(1, 0, 3);
}

// The prompt a focus request (a label tapped) names; -1 for another reply.
int FocusPrompt(const Bytes& reply) {
  if (reply.size() != 7 || reply[0] != ScreenWire::kReplyFocus) return -1;
  return reply[5] << 8 | reply[6];
}

// The form is drawn mirrored: a tap reaches the control drawn under the pen,
// not the one at the same distance from the other edge.
TEST_F(RightToLeft, TapsAndDoubleTapsReachTheControlDrawnUnderThePen) {
  Feed(client, SidesForm());
  vx::uitest::RunUntilIdle();
  HWND input = client.GetInputWindow();
  RECT rc{};
  GetClientRect(input, &rc);
  ASSERT_EQ(rc.right, 240);
  Shot(client.GetMainWindow(), "right-to-left-sides");
  // The form's left label is drawn at the window's right: its ink lies there.
  vx::Image shown;
  ASSERT_TRUE(vx::ui::CaptureWindow(input, shown));
  auto ink = [&](int x0, int x1) {
    long n = 0;
    for (int y = 40; y < 60; ++y)
      for (int x = x0; x < x1; ++x) n += (shown.pixels[y * shown.width + x] & 0xFFFFFF) != (shown.pixels[120 * shown.width + 120] & 0xFFFFFF);
    return n;
  };
  ASSERT_GT(ink(150, 230), 0);
  ASSERT_GT(ink(10, 90), 0);

  struct Case {
    const char* name;
    int x;       // where the pen is, as the window's pixels lie
    int prompt;  // the label drawn there
  };
  const Case cases[] = {{"drawn at the right: the form's left label", 200, 1},
                        {"drawn at the left: the form's right label", 40, 2},
                        {"at the right edge", 225, 1},
                        {"at the left edge", 12, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell.replies.clear();
    vx::uitest::Advance(1000);
    vx::uitest::Tap(input, c.x, 50);
    ASSERT_EQ(shell.replies.size(), 1u);
    EXPECT_EQ(FocusPrompt(shell.replies[0].bytes), c.prompt);
  }
  // A double tap: the second press comes as a double click, to the same label.
  shell.replies.clear();
  vx::uitest::Advance(1000);
  vx::uitest::Tap(input, 40, 50);
  vx::uitest::Tap(input, 40, 50);
  ASSERT_EQ(shell.replies.size(), 2u) << "the tap, then the double tap";
  EXPECT_EQ(FocusPrompt(shell.replies[0].bytes), 2);
  EXPECT_EQ(FocusPrompt(shell.replies[1].bytes), 2);
}

// A stroke on a pad of a mirrored form is stored as the form reads it: each
// point after the press turned as the press was, so the stroke lies where the
// pen went and nothing jumps across the pad.
TEST_F(RightToLeft, AStrokeOnAMirroredPadIsStoredWhereThePenWent) {
  Packet p;
  p.Seq(true, 5).Build("Pad", 3).Form().Label(1, "Sign", 20);
  p.Head(vxSignature, 2).Block(10, 60, 70, 20, "Sign").Block(90, 60, 140, 80).U8(0).I32(0);
  Feed(client, p.Focus(1, 0, 1));
  vx::uitest::RunUntilIdle();
  auto* pad = static_cast<CuiSignature*>(client.GetControl(2));
  ASSERT_NE(pad, nullptr);
  const RECT area = pad->DrawingArea();
  HWND input = client.GetInputWindow();
  RECT rc{};
  GetClientRect(input, &rc);
  auto lp = [](int x, int y) { return static_cast<LPARAM>((static_cast<DWORD>(y) << 16) | static_cast<DWORD>(x)); };
  // The window's pixels, right to left: 120, 100, 80 and 60 lie over the
  // pad, which the form places at 90 to 230 from its own left (the right).
  const int xs[] = {120, 100, 80, 60};
  const int y = 100;
  // The pen's messages are queued together, as the pad reads them itself.
  ASSERT_TRUE(PostMessageW(input, WM_LBUTTONDOWN, MK_LBUTTON, lp(xs[0], y)));
  for (int i = 1; i < 4; ++i)
    ASSERT_TRUE(PostMessageW(input, i == 3 ? WM_LBUTTONUP : WM_MOUSEMOVE, i == 3 ? 0 : MK_LBUTTON, lp(xs[i], y)));
  vx::uitest::RunUntilIdle();
  pad = dynamic_cast<CuiSignature*>(client.GetControl(2));
  ASSERT_NE(pad, nullptr) << "the screen is still shown";
  const CbyteBuf& strokes = pad->Strokes();
  ASSERT_EQ(strokes.GetLength(), 4u + 3u * 8u) << "three segments";
  const BYTE* b = strokes.GetBuffer();
  auto at = [&](size_t i) { return static_cast<int16_t>(b[i] << 8 | b[i + 1]); };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const size_t seg = 4 + static_cast<size_t>(i) * 8;
    EXPECT_EQ(at(seg), rc.right - 1 - xs[i] - area.left);
    EXPECT_EQ(at(seg + 2), y - area.top);
    EXPECT_EQ(at(seg + 4), rc.right - 1 - xs[i + 1] - area.left);
    EXPECT_EQ(at(seg + 6), y - area.top);
  }
}

// A drag that begins where the mirrored form is empty scrolls it, though
// the same pixels read left to right would lie on a label (prompt 4).
TEST_F(RightToLeft, ADragOnTheEmptyPartOfAMirroredFormScrollsIt) {
  Feed(client, SidesForm(600));
  vx::uitest::RunUntilIdle();
  ASSERT_GT(client.GetScrollMaxY(), 0);
  ASSERT_EQ(client.GetScrollY(), 0);
  HWND bg = client.GetBackgroundWindow();
  HWND input = client.GetInputWindow();
  // The window's pixel 40 reads as the form's x 40 from its right edge.
  POINT at{40, 110};
  MapWindowPoints(input, bg, &at, 1);
  shell.replies.clear();
  vx::uitest::Advance(1000);
  vx::uitest::PenDown(bg, at.x, at.y);
  for (int dy : {20, 40, 60, 80, 100}) {
    vx::uitest::Advance(50);
    vx::uitest::PenMove(bg, at.x, at.y - dy);
  }
  vx::uitest::Advance(600);
  vx::uitest::PenUp(bg, at.x, at.y - 100);
  vx::uitest::RunUntilIdle();
  EXPECT_GT(client.GetScrollY(), 50) << "the form followed the pen";
  EXPECT_TRUE(shell.replies.empty()) << "no label was pressed";
  Shot(client.GetMainWindow(), "right-to-left-sides-dragged");
}

TEST_F(RightToLeft, TheCommandBarReadsFromTheRightAndItsMenusOpenFromItsRightEnd) {
  Feed(client, TallForm());
  Feed(client, Packet().U8('k').U8(1));
  ASSERT_TRUE(g_apiSip.WaitReady());
  vx::uitest::RunUntilIdle();
  CuiCommandBar& bar = client.CommandBar();
  ASSERT_TRUE(bar.IsShown());
  EXPECT_TRUE(GetWindowLongPtrW(bar.Handle(), GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
  RECT barRect{};
  GetWindowRect(bar.Handle(), &barRect);
  const int width = barRect.right - barRect.left;
  // The toggle is at the bar's right end: a tap there shows the menu set.
  vx::uitest::Advance(1000);
  vx::uitest::Tap(bar.Handle(), width - 1 - (bar.ToggleRect().left + bar.ToggleRect().right) / 2,
                  (bar.ToggleRect().top + bar.ToggleRect().bottom) / 2);
  vx::uitest::Advance(CuiCommandBar::kPressedMs);
  ASSERT_TRUE(bar.InMenuMode());
  vx::uitest::RunUntilIdle();
  Shot(client.GetMainWindow(), "right-to-left-command-bar");
  int inputMode = -1;
  for (size_t i = 0; i < bar.MenuButtons().size(); ++i)
    if (bar.MenuButtons()[i]->type == CuiCommandButton::kInputMode) inputMode = static_cast<int>(i);
  ASSERT_GE(inputMode, 0);
  const RECT button = bar.MenuButtons()[static_cast<size_t>(inputMode)]->rect;
  // "Input Mode" by a tap where it is seen: its menu opens upwards from the
  // button's top right corner (where its reading starts) and leftwards.
  RECT menuRect{};
  std::vector<std::u16string> items;
  vx::uitest::OnPopupMenu([&](const vx::uitest::PopupMenuSeen& s) {
    GetWindowRect(s.window, &menuRect);
    items = s.items;
    EXPECT_EQ(s.font, client.GetTheme().GetFontByKind(CuiTheme::kFontCommandBar)->GetHandle()) << "the bar's font";
    vx::uitest::KeyPress(VK_ESCAPE);
    return false;
  });
  vx::uitest::Advance(1000);
  vx::uitest::Tap(bar.Handle(), width - 1 - (button.left + button.right) / 2 + bar.ScrollOffset(),
                  (button.top + button.bottom) / 2);
  vx::uitest::Advance(CuiCommandBar::kPressedMs);
  vx::uitest::OnPopupMenu(nullptr);
  ASSERT_FALSE(items.empty()) << "the tap found the Input Mode button";
  EXPECT_EQ(menuRect.right, barRect.left + width - (button.left - bar.ScrollOffset()));
  EXPECT_EQ(menuRect.bottom, barRect.top + button.top);
  // "Options" opens above the bar's left end, where its reading ends.
  int options = -1;
  for (size_t i = 0; i < bar.MenuButtons().size(); ++i)
    if (bar.MenuButtons()[i]->type == CuiCommandButton::kOptions) options = static_cast<int>(i);
  ASSERT_GE(options, 0);
  vx::uitest::OnPopupMenu([&](const vx::uitest::PopupMenuSeen& s) {
    GetWindowRect(s.window, &menuRect);
    vx::uitest::KeyPress(VK_ESCAPE);
    return false;
  });
  EXPECT_EQ(bar.ShowOptionsMenu(), 0u);
  vx::uitest::OnPopupMenu(nullptr);
  EXPECT_EQ(menuRect.left, barRect.left);
  EXPECT_EQ(menuRect.bottom, barRect.top);
}

}  // namespace
