// A tree of child windows: invalidation and paint order, Z order in what is
// shown, focus and capture moves, taps and double taps by their time stamps.
#include "UiTestUtil.h"

using namespace uitest;
namespace ut = vx::uitest;

namespace {

// Checks a small window tree by the order of logged messages, by update rectangles and by the
// colour of composed pixels. Each window has its own colour, so one pixel tells which window lies
// on top there. The fixture builds the tree but does not run the message loop, so the first paints
// are still waiting when a test begins. Tests run until idle and clear the shared log before the
// step they check, or older messages would be counted with it. Time moves by simulated taps and
// explicit advances.
constexpr COLORREF kRed = RGB(255, 0, 0), kGreen = RGB(0, 255, 0), kBlue = RGB(0, 0, 255), kGrey = RGB(90, 90, 90);

// top sits at (100, 50) on the screen and is 100 by 100. In its coordinates a covers 10 to 50 and
// b covers 30 to 70 both ways, so they overlap from 30 to 50, with b in front. Hence (15, 15) is
// over a alone and (65, 65) over b alone.
struct TreeTest : UiTest {
  HWND top = nullptr, a = nullptr, b = nullptr;
  void SetUp() override {
    UiTest::SetUp();
    top = Keep(Make(kRed, RECT{100, 50, 200, 150}));
    a = Make(kGreen, RECT{10, 10, 50, 50}, top);
    b = Make(kBlue, RECT{30, 30, 70, 70}, top);
  }
  // Lists the painted windows in paint order since the log was last cleared; a window painted
  // twice appears twice.
  std::vector<HWND> Painted() {
    std::vector<HWND> r;
    for (auto& s : Of({WM_PAINT})) r.push_back(s.hwnd);
    return r;
  }
};

TEST_F(TreeTest, NewWindowsPaintParentFirstThenChildrenFromTheBottomUp) {
  ut::RunUntilIdle();
  EXPECT_EQ(Painted(), (std::vector<HWND>{top, a, b}));
  RECT u;
  EXPECT_FALSE(GetUpdateRect(top, &u, FALSE));
  Log().clear();
  ut::RunUntilIdle();
  EXPECT_TRUE(Painted().empty()) << "validated windows are not painted again";
}

TEST_F(TreeTest, InvalidatingOneWindowPaintsThatWindowOnlyWithTheUnionOfItsRectangles) {
  ut::RunUntilIdle();
  Log().clear();
  // The union takes the smallest left and top and the largest right and bottom: 1, 0, 12, 6.
  RECT r1{1, 2, 5, 6}, r2{10, 0, 12, 3};
  InvalidateRect(a, &r1, FALSE);
  InvalidateRect(a, &r2, FALSE);
  RECT u;
  ASSERT_TRUE(GetUpdateRect(a, &u, FALSE));
  EXPECT_EQ(u.left, 1);
  EXPECT_EQ(u.top, 0);
  EXPECT_EQ(u.right, 12);
  EXPECT_EQ(u.bottom, 6);
  ut::RunUntilIdle();
  EXPECT_EQ(Painted(), (std::vector<HWND>{a}));
  // a is 40 by 40, so this rectangle clips to nothing and leaves no update region.
  RECT outside{100, 100, 120, 120};
  InvalidateRect(a, &outside, FALSE);
  EXPECT_FALSE(GetUpdateRect(a, &u, FALSE)) << "outside the window nothing is invalid";
}

TEST_F(TreeTest, AHiddenWindowIsNotPaintedUntilShown) {
  ShowWindow(b, SW_HIDE);
  ut::RunUntilIdle();
  EXPECT_EQ(Painted(), (std::vector<HWND>{top, a}));
  // (60, 60) lies inside b but beyond a, so with b hidden the parent's red shows.
  EXPECT_EQ(PixelAt(top, 60, 60), kRed) << "a hidden child does not show";
  Log().clear();
  ShowWindow(b, SW_SHOW);
  ut::RunUntilIdle();
  EXPECT_EQ(Painted(), (std::vector<HWND>{b}));
  EXPECT_EQ(PixelAt(top, 60, 60), kBlue);
}

TEST_F(TreeTest, WhatIsShownFollowsTheZOrderAndClipsChildrenToTheirParent) {
  // Starts at (15, 15) in top and would reach 115, but a ends at 50. So (12, 12) is still a's
  // green, and (65, 65) can never be grey.
  HWND inner = Make(kGrey, RECT{5, 5, 100, 100}, a);  // sticks out of a
  ut::RunUntilIdle();
  EXPECT_EQ(PixelAt(top, 0, 0), kRed);
  EXPECT_EQ(PixelAt(top, 12, 12), kGreen);
  EXPECT_EQ(PixelAt(top, 20, 20), kGrey) << "a's child lies over a";
  EXPECT_EQ(PixelAt(top, 45, 45), kBlue) << "b lies over a and its child";
  EXPECT_EQ(PixelAt(top, 65, 65), kBlue);
  EXPECT_EQ(GetWindow(top, GW_CHILD), b);
  // The two flags make the call ignore the zero position and size, so just the Z order changes.
  SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ut::RunUntilIdle();
  EXPECT_EQ(GetWindow(top, GW_CHILD), a);
  EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
  EXPECT_EQ(PixelAt(top, 45, 45), kGrey) << "a and its child now lie over b";
  EXPECT_EQ(PixelAt(top, 65, 65), kBlue) << "a's child is clipped to a";
  // WindowFromPoint takes screen coordinates, so top's origin (100, 50) is added to each point.
  EXPECT_EQ(WindowFromPoint(POINT{100 + 45, 50 + 45}), inner);
  EXPECT_EQ(WindowFromPoint(POINT{100 + 65, 50 + 65}), b);
  EXPECT_EQ(WindowFromPoint(POINT{100 + 5, 50 + 5}), top);
  EXPECT_EQ(WindowFromPoint(POINT{5, 5}), nullptr);
}

TEST_F(TreeTest, ResizingInvalidatesAndKeepsWhatFitsOfTheSurface) {
  ut::RunUntilIdle();
  Log().clear();
  // Wider but lower than before, 40 by 40 to 60 by 20, with the position unchanged, so the new
  // size alone causes the repaint.
  MoveWindow(a, 10, 10, 60, 20, TRUE);
  RECT u;
  ASSERT_TRUE(GetUpdateRect(a, &u, FALSE));
  EXPECT_EQ(u.right, 60);
  EXPECT_EQ(u.bottom, 20);
  ut::RunUntilIdle();
  EXPECT_EQ(Painted(), (std::vector<HWND>{a}));
  MoveWindow(a, 0, 0, 60, 20, TRUE);  // a move alone paints nothing
  Log().clear();
  ut::RunUntilIdle();
  EXPECT_TRUE(Painted().empty());
  // This point was outside a before the move. It is green without a new paint, so the picture a
  // already had is shown at its new place.
  EXPECT_EQ(PixelAt(top, 5, 5), kGreen);
}

TEST_F(TreeTest, FocusMovesWithKillAndSetFocusAndKeysFollowIt) {
  ut::RunUntilIdle();
  EXPECT_EQ(GetActiveWindow(), top);
  EXPECT_EQ(GetFocus(), top) << "an activated window takes the focus";
  SetFocus(a);
  // Cleared after the focus is on a, so the log holds just the change from a to b.
  Log().clear();
  HWND old = SetFocus(b);
  EXPECT_EQ(old, a);
  auto f = Of({WM_SETFOCUS, WM_KILLFOCUS});
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].hwnd, a);
  EXPECT_EQ(f[0].msg, static_cast<UINT>(WM_KILLFOCUS));
  EXPECT_EQ(reinterpret_cast<HWND>(f[0].wParam), b);
  EXPECT_EQ(f[1].hwnd, b);
  EXPECT_EQ(reinterpret_cast<HWND>(f[1].wParam), a);
  Log().clear();
  // KeyPress gives a down and an up, Type gives a WM_CHAR alone, which makes three messages, with
  // the character at index 2.
  ut::KeyPress(VK_RETURN);
  ut::Type(u"x");
  auto k = Of({WM_KEYDOWN, WM_KEYUP, WM_CHAR});
  ASSERT_EQ(k.size(), 3u);
  for (auto& s : k) EXPECT_EQ(s.hwnd, b);
  EXPECT_EQ(k[0].wParam, static_cast<WPARAM>(VK_RETURN));
  EXPECT_EQ(k[2].wParam, static_cast<WPARAM>(u'x'));
  EnableWindow(b, FALSE);
  EXPECT_EQ(GetFocus(), nullptr) << "a disabled window loses the focus";
  EXPECT_EQ(SetFocus(b), nullptr);
  EXPECT_EQ(GetFocus(), nullptr) << "and cannot take it";
  EnableWindow(b, TRUE);
  // The focus must be on a first, or destroying a would not show that the focus goes with it.
  SetFocus(a);
  DestroyWindow(a);
  EXPECT_EQ(GetFocus(), nullptr) << "the focus goes with its window";
}

TEST_F(TreeTest, ThePenGoesToTheWindowUnderItUnlessAWindowHoldsTheCapture) {
  ut::RunUntilIdle();
  Log().clear();
  // Makes the test window class take the capture on a pen down. The flag is shared, so it is set
  // back before the plain tap below.
  CaptureOnDown() = true;
  ut::PenDown(top, 15, 15);  // over a only
  EXPECT_EQ(GetCapture(), a);
  ut::PenMove(top, 65, 65);  // over b, still a's
  ut::PenUp(top, 65, 65);
  auto p = Of({WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP});
  ASSERT_EQ(p.size(), 3u);
  for (auto& s : p) EXPECT_EQ(s.hwnd, a);
  EXPECT_EQ(LOWORD(p[0].lParam), 5) << "client coordinates of a";
  EXPECT_EQ(HIWORD(p[0].lParam), 5);
  // Top's 65 is 55 for a, which starts at 10; that is past a's width of 40. The cast to short
  // matters under capture, where coordinates left of the window are negative.
  EXPECT_EQ(static_cast<short>(LOWORD(p[2].lParam)), 55);
  EXPECT_EQ(p[0].wParam, static_cast<WPARAM>(MK_LBUTTON));
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(Of({WM_CAPTURECHANGED}).size(), 1u);
  Log().clear();
  CaptureOnDown() = false;
  ut::Tap(top, 65, 65);
  auto q = Of({WM_LBUTTONDOWN, WM_LBUTTONUP});
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].hwnd, b);
  EXPECT_EQ(q[1].hwnd, b);
  Log().clear();
  EnableWindow(b, FALSE);
  ut::Tap(top, 65, 65);
  // The log covers the parent too, so the tap is not passed on to top either.
  EXPECT_TRUE(Of({WM_LBUTTONDOWN}).empty()) << "a disabled window gets no pen";
}

TEST_F(TreeTest, DoubleTapsAreTimedByTheMessagesTimeStamps) {
  HWND dbl = Make(kGrey, RECT{0, 0, 20, 20}, top, WS_VISIBLE, true);
  ut::RunUntilIdle();
  // The client's rule: two downs on one item within 250 ms are a double tap.
  struct Case {
    DWORD gap;
    bool isDouble;
  } cases[] = {{100, true}, {249, true}, {251, false}, {400, false}};
  for (const Case& c : cases) {
    Log().clear();
    ut::Tap(dbl, 5, 5, 40);
    // The first tap already took 40 ms, so a gap of 100 needs 60 more between up and down. A gap
    // below 40 would wrap, as DWORD is unsigned.
    ut::Advance(c.gap - 40);
    ut::Tap(dbl, 6, 5, 40);
    auto downs = Of({WM_LBUTTONDOWN, WM_LBUTTONDBLCLK});
    ASSERT_EQ(downs.size(), 2u);
    LONG gap = downs[1].time - downs[0].time;
    EXPECT_EQ(gap, static_cast<LONG>(c.gap));
    EXPECT_EQ(gap < 250, c.isDouble) << "gap " << c.gap;
    // Within the system's double-click time a CS_DBLCLKS window also gets
    // WM_LBUTTONDBLCLK for the second down.
    EXPECT_EQ(downs[1].msg, c.gap <= 500 ? static_cast<UINT>(WM_LBUTTONDBLCLK) : static_cast<UINT>(WM_LBUTTONDOWN));
    // A tap lasts as long as the pen stays down.
    auto ups = Of({WM_LBUTTONUP});
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(ups[0].time - downs[0].time, 40);
    // Longer than the double-click time, so the next case's first tap does not pair with this
    // one's second.
    ut::Advance(1000);
  }
  Log().clear();
  ut::Tap(dbl, 5, 5, 10);
  ut::Advance(50);
  ut::Tap(top, 60, 60, 10);  // another window: never a double
  EXPECT_EQ(Of({WM_LBUTTONDBLCLK}).size(), 0u);
}

TEST_F(TreeTest, ShowingAndDestroyingTopLevelWindowsMovesTheActivation) {
  ut::RunUntilIdle();
  HWND popup = Make(kGrey, RECT{0, 0, 30, 30}, nullptr, WS_VISIBLE);
  // an owned popup
  HWND owned = CreateWindowExW(0, PaintingClass(), u"", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, top, nullptr, nullptr,
                               nullptr);
  EXPECT_EQ(GetActiveWindow(), owned);
  DestroyWindow(owned);
  EXPECT_EQ(GetActiveWindow(), top) << "the owner takes the activation back";
  SetActiveWindow(popup);
  // popup has no owner, so the activation falls to top, the top-level window that remains.
  DestroyWindow(popup);
  EXPECT_EQ(GetActiveWindow(), top);
}

}  // namespace
