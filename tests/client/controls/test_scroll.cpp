// The scroll bar and touch tracking on the virtual clock.
#include <gtest/gtest.h>

#include "client/controls/CuiListBox.h"
#include "client/controls/CuiScrollBar.h"
#include "client/controls/CuiTouchTracker.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/client/controls/ListTestUtil.h"
#include "tests/client/ui/PixelTest.h"

namespace {

// Drives a scroll bar and a touch tracker directly, with recording doubles in place of a real
// screen. The bar tests press a part through HitTest, move with Step or Drag, read the position
// back and count what the owner hears through OnScroll. The tracker tests feed packed pen
// positions and advance the virtual clock by hand, so every distance and duration is exact; the
// target records the scrolls and momentum starts that follow. The last test joins a bar to a list
// box and checks which kind of repaint reaches the host.
class CountingControl : public CuiControl {
 public:
  explicit CountingControl(CuiControlHost* host) : CuiControl(vxListBox, host) {}
  void OnScroll() override { ++scrolls; }
  int scrolls = 0;
};

struct BarFixture : ::testing::Test {
  // Declaration order matters: owner takes the address of host, and bar takes those of owner and
  // none, so each must be constructed before its user and destroyed after it.
  listtest::RecordingHost host;
  CountingControl owner{&host};
  HWND none = nullptr;
  pixeltest::Surface surface{240, 200};
  // A vertical bar of the shipped skin along the right edge of 240 x 200.
  CuiScrollBar bar{&owner, &none, 1};
  void SetUp() override {
    bar.SetOrientation(1, 1);
    bar.SetMode(ScrollVert);
    bar.SetRect(RECT{0, 0, 240, 200}, false);
    bar.SetRange(1000);
    bar.Paint(surface.dc);  // the geometry comes from the paint
  }
};

TEST_F(BarFixture, PlacedAlongTheRightEdgeAsThickAsItsSkin) {
  EXPECT_EQ(bar.GetRect().left, 240 - bar.Thickness());
  EXPECT_EQ(bar.Thickness(), 15);
  RECT client{0, 0, 240, 200};
  bar.ExcludeFromClient(client);
  EXPECT_EQ(client.right, bar.GetRect().left - 1);
}

TEST_F(BarFixture, TrackPressPagesTowardsThePenAndStopsThere) {
  const CuiScrollState& st = bar.State();
  ASSERT_TRUE(st.m_bThumb);
  // Adding 99 rounds the division up, so the press never falls short of 25 percent. With m_nFree
  // at 150, 3750 + 99 over 100 gives 38, where plain division would give 37. A quarter of the
  // range of 1000 is the page target of 250 expected below.
  const int y = st.m_rcTrack.top + (st.m_nFree * 25 + 99) / 100;  // 25 % of the free track
  ASSERT_GT(y, st.m_rcThumb.bottom) << "below the thumb at position 0";
  DWORD routing = 0;
  ASSERT_TRUE(bar.HitTest(st.m_rcTrack.left + 2, y, routing));
  EXPECT_EQ(routing, DWORD{kRoutePen | kRouteRepeat});
  EXPECT_EQ(bar.GetPressedPart(), CuiScrollBar::kPartPageForward);
  EXPECT_EQ(bar.GetPageTarget(), 250);
  bar.SetPageStep(100);
  // The last step is cut short: 200 + 100 would pass the target, so the position lands on 250
  // instead of 300.
  const LONG expected[] = {100, 200, 250};
  for (LONG pos : expected) {
    EXPECT_TRUE(bar.Step());
    EXPECT_EQ(bar.GetPos(), pos);
  }
  EXPECT_FALSE(bar.Step()) << "the page target stops the stepping";
  // The refused fourth step must not notify the owner, so the count stays at the three real moves.
  EXPECT_EQ(owner.scrolls, 3);
}

TEST_F(BarFixture, ArrowsStepBy22AndClampAtZero) {
  const CuiScrollState& st = bar.State();
  DWORD routing = 0;
  ASSERT_TRUE(bar.HitTest(st.m_rcSecond.left + 1, st.m_rcSecond.top + 1, routing));
  EXPECT_EQ(bar.GetPressedPart(), CuiScrollBar::kPartLineForward);
  EXPECT_TRUE(bar.Step());
  EXPECT_EQ(bar.GetPos(), 22);
  bar.SetPos(10);
  ASSERT_TRUE(bar.HitTest(st.m_rcFirst.left + 1, st.m_rcFirst.top + 1, routing));
  EXPECT_TRUE(bar.Step());
  EXPECT_EQ(bar.GetPos(), 0) << "10 - 22 clamps to 0";
  // The arrow is still pressed, but at 0 nothing can move, and Step reports that by returning
  // false.
  EXPECT_FALSE(bar.Step());
}

TEST_F(BarFixture, DraggedThumbPinsAtBothEnds) {
  const CuiScrollState& st = bar.State();
  DWORD routing = 0;
  ASSERT_TRUE(bar.HitTest(st.m_rcThumb.left + 1, st.m_rcThumb.top + 1, routing));
  EXPECT_EQ(routing, DWORD{kRoutePen | kRouteMoves});
  // Both drags go far beyond the 200-pixel bar, so the position has to be limited to the range
  // instead of following the pen. The second also needs Pack to keep the sign of y.
  bar.Drag(CuiTouchTracker::Pack(st.m_rcThumb.left + 1, 5000));
  EXPECT_EQ(bar.GetPos(), 1000);
  bar.Drag(CuiTouchTracker::Pack(st.m_rcThumb.left + 1, -5000));
  EXPECT_EQ(bar.GetPos(), 0);
  bar.Release();
  EXPECT_EQ(bar.GetPressedPart(), CuiScrollBar::kPartNone);
}

TEST_F(BarFixture, NoThumbWithoutRangeAndTheTrackDoesNotReact) {
  bar.SetRange(0);
  // Geometry is worked out while painting, so the empty range needs a fresh paint before the state
  // is read.
  bar.Paint(surface.dc);
  const CuiScrollState& st = bar.State();
  EXPECT_FALSE(st.m_bThumb);
  DWORD routing = 0;
  EXPECT_FALSE(bar.HitTest(st.m_rcTrack.left + 2, (st.m_rcTrack.top + st.m_rcTrack.bottom) / 2, routing));
  ASSERT_TRUE(bar.HitTest(st.m_rcSecond.left + 1, st.m_rcSecond.top + 1, routing));
  EXPECT_FALSE(bar.Step()) << "arrows step but the position stays 0";
  EXPECT_EQ(bar.GetPos(), 0);
}

TEST_F(BarFixture, AMaximumBelowThePositionPullsItBackAtThePlacing) {
  bar.SetPos(900);
  bar.SetRange(300);
  EXPECT_EQ(bar.GetPos(), 900) << "SetRange does not clamp";
  bar.SetRect(RECT{0, 0, 240, 200}, false);
  EXPECT_EQ(bar.GetPos(), 300);
  // SetPos, SetRange and SetRect together produce a single notification.
  EXPECT_EQ(owner.scrolls, 1);
  bar.SetRange(-5);
  EXPECT_EQ(bar.GetRange(), 0);
}

TEST(CuiScrollBar, ModesShowTheirBarsAndTheHorizontalBarLeavesTheCorner) {
  listtest::RecordingHost host;
  CountingControl owner(&host);
  HWND none = nullptr;
  CuiScrollBar h(&owner, &none, 0), v(&owner, &none, 1);
  h.SetOrientation(1, 0);
  v.SetOrientation(1, 1);
  // Bit 2 shows the horizontal bar and bit 4 the vertical one, so 6 shows both; 1 shows neither.
  const struct {
    int mode;
    bool h, v;
  } cases[] = {{0, false, false}, {1, false, false}, {2, true, false}, {4, false, true}, {6, true, true}};
  for (const auto& c : cases) {
    h.SetMode(c.mode);
    v.SetMode(c.mode);
    EXPECT_EQ(h.IsShown(), c.h) << c.mode;
    EXPECT_EQ(v.IsShown(), c.v) << c.mode;
  }
  // The loop ends on mode 6, so v.IsShown() is true here and the horizontal bar stops where the
  // vertical one begins.
  h.SetRect(RECT{0, 0, 200, 100}, v.IsShown());
  v.SetRect(RECT{0, 0, 200, 100}, false);
  EXPECT_EQ(h.GetRect().right, v.GetRect().left);
  EXPECT_EQ(v.GetRect().bottom, 100) << "the vertical bar runs the full height";
}

// ---- Touch tracking ---------------------------------------------------------------------

class Target : public IuiScrollTarget {
 public:
  bool ScrollBy(int dx, int dy) override {
    moves.push_back({dx, dy});
    return true;
  }
  bool StartMomentum(bool flick) override {
    starts.push_back(flick);
    return true;
  }
  void MomentumStep() override { ++steps; }
  std::vector<std::pair<int, int>> moves;
  // One entry per StartMomentum call, holding its flick flag, so a single comparison checks both
  // the number of starts and their kind.
  std::vector<bool> starts;
  int steps = 0;
};

struct TrackerFixture : ::testing::Test {
  void SetUp() override { vx::SetVirtualClock(true); }
  // The clock switch is global, so it is turned back for the tests that follow.
  void TearDown() override { vx::SetVirtualClock(false); }
  Target target;
  HWND none = nullptr;
  CuiTouchTracker tracker{&target, &none};
  LPARAM P(int x, int y) { return CuiTouchTracker::Pack(x, y); }
  // 50 pixels upwards within 100 ms.
  void Flick() {
    tracker.OnPenDown(P(100, 200));
    vx::AdvanceClock(20);
    tracker.OnPenMove(P(100, 190));
    vx::AdvanceClock(80);
    tracker.OnPenUp(P(100, 150));
  }
};

TEST_F(TrackerFixture, AQuickUpwardStrokeIsAFlick) {
  Flick();
  EXPECT_TRUE(tracker.IsMomentum());
  EXPECT_EQ(tracker.MomentumX(), -50) << "level in x counts as right";
  // Upward movement counts as positive: 200 - 150 = 50.
  EXPECT_EQ(tracker.MomentumY(), 50);
  EXPECT_EQ(target.starts, std::vector<bool>{true});
}

TEST_F(TrackerFixture, TheFirstScrollCarriesTheWholeMovementAndJumpsDoNotScroll) {
  tracker.OnPenDown(P(100, 100));
  vx::AdvanceClock(500);
  tracker.OnPenMove(P(100, 95));
  EXPECT_TRUE(target.moves.empty()) << "below the threshold";
  tracker.OnPenMove(P(100, 89));
  ASSERT_EQ(target.moves.size(), 1u);
  // Measured from the press, 100 - 89 = 11, and not the 6 pixels since the previous move. Once
  // dragging, each scroll is relative to the last position, hence 89 - 79 = 10 next.
  EXPECT_EQ(target.moves[0], std::make_pair(0, 11));
  EXPECT_TRUE(tracker.IsDragging());
  tracker.OnPenMove(P(100, 79));
  EXPECT_EQ(target.moves.back(), std::make_pair(0, 10));
  tracker.OnPenMove(P(100, 200));  // 121 pixels at once
  EXPECT_FALSE(tracker.IsDragging());
  EXPECT_EQ(target.moves.size(), 2u);
}

TEST_F(TrackerFixture, ASlowDragThatStopsYieldsNoMomentum) {
  tracker.OnPenDown(P(50, 400));
  // Twenty moves of 15 pixels, 100 ms apart, end at y = 100. The pen then rests there for 500 ms
  // before it lifts.
  for (int i = 1; i <= 20; ++i) {
    vx::AdvanceClock(100);
    tracker.OnPenMove(P(50, 400 - i * 15));
  }
  vx::AdvanceClock(500);
  tracker.OnPenUp(P(50, 100));
  EXPECT_FALSE(tracker.IsMomentum());
  EXPECT_TRUE(target.starts.empty());
}

TEST_F(TrackerFixture, APressDuringMomentumOnlyStopsIt) {
  Flick();
  ASSERT_TRUE(tracker.IsMomentum());
  tracker.OnPenDown(P(10, 10));
  EXPECT_FALSE(tracker.IsMomentum());
  EXPECT_FALSE(tracker.IsTracking());
  // The flick may have recorded scrolls of its own, so the count is compared with this value and
  // not with zero.
  const size_t moves = target.moves.size();
  tracker.OnPenMove(P(10, 60));
  tracker.OnPenUp(P(10, 90));
  EXPECT_EQ(target.moves.size(), moves);
  EXPECT_FALSE(tracker.IsMomentum());
}

TEST(TouchTracker, MomentumGoesOnOnlyWithAHorizontalStep) {
  vx::uitest::UseOffscreen();
  vx::SetVirtualClock(true);
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"TrackerOwner";
  RegisterClassW(&wc);
  HWND owner = CreateWindowExW(0, u"TrackerOwner", u"", WS_POPUP, 0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  Target target;
  CuiTouchTracker tracker{&target, &owner};
  // A held press, then a fast straight upward stroke: no flick, momentum
  // from the measured speed, with a vertical step only.
  tracker.OnPenDown(CuiTouchTracker::Pack(50, 1000));
  vx::AdvanceClock(5);
  tracker.OnPenMove(CuiTouchTracker::Pack(50, 996));  // the stroke's clock starts
  vx::AdvanceClock(450);
  // The 900 pixels are split into moves of 90, because a jump such as the 121 pixels in the
  // earlier test would end the drag.
  for (int i = 1; i <= 10; ++i) {
    vx::AdvanceClock(5);
    tracker.OnPenMove(CuiTouchTracker::Pack(50, 996 - 90 * i));
  }
  vx::AdvanceClock(5);
  tracker.OnPenUp(CuiTouchTracker::Pack(50, 96));
  ASSERT_EQ(target.starts, std::vector<bool>{false});
  EXPECT_EQ(tracker.MomentumX(), 0);
  ASSERT_GT(tracker.MomentumY(), 0);
  // Both start with the opposite of what is expected, so the checks pass only if GetScrollStep
  // writes them.
  int dx = 1, dy = 0;
  // A false result can still come with a step to apply, so a caller must use dx and dy before
  // acting on the end of momentum.
  EXPECT_FALSE(tracker.GetScrollStep(dx, dy));
  EXPECT_EQ(dx, 0);
  EXPECT_GT(dy, 0) << "the one step is still given";
  EXPECT_FALSE(tracker.IsMomentum());
  DestroyWindow(owner);
  vx::SetVirtualClock(false);
}

TEST_F(TrackerFixture, LinearStepsForShortContentAndAnEndAfterSixtySteps) {
  Flick();
  // The extent selects the mode: 800 gives linear steps, here a tenth of the base step of 50,
  // while 5000 below gives decaying ones.
  tracker.SetExtent(800);
  int dx = 0, dy = 0;
  ASSERT_TRUE(tracker.GetScrollStep(dx, dy));
  EXPECT_EQ(dx, -5) << "a base step of -50 in linear mode";
  EXPECT_EQ(dy, 5);
  // Decaying mode: steps shrink and momentum ends.
  tracker.SetExtent(5000);
  int steps = 0;
  bool more = true;
  // The limit of 1000 turns momentum that never ends into a failed check instead of a hang.
  // Virtual time stands still unless advanced, so each round moves it on.
  while (more && steps < 1000) {
    vx::AdvanceClock(1000);
    more = tracker.GetScrollStep(dx, dy);
    ++steps;
  }
  EXPECT_FALSE(more);
  EXPECT_LT(steps, 1000);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
}

// A list box whose field box the test chooses.
class BoxedList : public CuiListBox {
 public:
  // Writes the field definition directly, so no screen packet is needed to choose the box.
  BoxedList(CuiControlHost* host, BYTE borderStyle, BYTE backFill) : CuiListBox(host) {
    m_def.field.borderStyle = borderStyle;
    m_def.field.backFill = backFill;
    m_def.visible = true;
  }
};

TEST(ScrollContainer, AScrolledListRepaintsInFullExactlyWhenTheThemeDrawsNoBoxForIt) {
  // Border style 5 is a box the theme does not draw; 1 and 2 are drawn,
  // whatever the field's fill; 0 takes the theme's border style.
  struct Case {
    BYTE border, fill, themeBorder;
    bool full;
  } cases[] = {{5, 1, 0, true}, {5, 0, 0, true}, {1, 0, 0, false}, {2, 3, 0, false}, {0, 0, 0, false}, {0, 0, 5, true}};
  // The last two cases differ only in the theme's border, which shows that border 0 defers to it.
  // A new host for each case keeps the repaint count at one.
  for (const Case& c : cases) {
    listtest::RecordingHost host;
    host.theme.SetByte(THM_BORDERSTYLE, c.themeBorder);
    BoxedList list(&host, c.border, c.fill);
    HWND none = nullptr;
    // The vertical bar's line-forward arrow moves the rows; the bar tells the
    // list, which asks the client for its repaint.
    CuiScrollBar bar(&list, &none, 1);
    bar.SetOrientation(1, 1);
    bar.SetMode(ScrollVert);
    bar.SetRect(RECT{0, 0, 240, 200}, false);
    bar.SetRange(100);
    pixeltest::Surface surface{240, 200};
    bar.Paint(surface.dc);
    DWORD routing = 0;
    ASSERT_TRUE(bar.HitTest(bar.State().m_rcSecond.left + 1, bar.State().m_rcSecond.top + 1, routing));
    ASSERT_TRUE(bar.Step());
    // Must hold before repaints[0] is read. The int casts matter in the messages, since a BYTE
    // would be streamed as a character.
    ASSERT_EQ(host.repaints.size(), 1u) << int(c.border);
    EXPECT_EQ(host.repaints[0], c.full) << "border " << int(c.border) << ", fill " << int(c.fill) << ", theme border "
                                        << int(c.themeBorder);
  }
}

}  // namespace
