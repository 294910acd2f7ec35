// The scroll bar window: its rules, and the pen on its arrows, page areas
// and thumb through the window layer, on virtual time.
#include <gtest/gtest.h>

#include <vector>

#include "client/ui/CuiScrollBarWnd.h"
#include "client/ui/CuiTheme.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/UiTestHarness.h"

namespace {

struct CountingOwner : IappScrollHost {
  void SyncScrollPosition() override { ++syncs; }
  int syncs = 0;
};

LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

class ScrollBarWnd : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::uitest::UseOffscreen();
    vx::SetVirtualClock(true);
    WNDCLASSW wc{};
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = u"VxBarParent";
    RegisterClassW(&wc);
    parent = CreateWindowExW(0, u"VxBarParent", u"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 300, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    ASSERT_TRUE(bar.Create(parent, RECT{0, 0, 200, 300}, 1));
    bar.SetStyle(1);
    ASSERT_GT(bar.Thickness(), 0);
    bar.allowed = true;
    bar.Enable(true);
    bar.SetRange(100);
    bar.Place(RECT{0, 0, 200, 300}, false);
    vx::uitest::RunUntilIdle();
  }
  void TearDown() override {
    bar.Destroy();
    DestroyWindow(parent);
    vx::SetVirtualClock(false);
  }
  static POINT Middle(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

  CuiTheme theme;
  CountingOwner owner;
  CuiScrollBarWnd bar{&owner, &theme};
  HWND parent = nullptr;
};

TEST_F(ScrollBarWnd, RulesOfRangePositionAndShowing) {
  RECT r{};
  GetWindowRect(bar.Handle(), &r);
  EXPECT_EQ(r.right - r.left, bar.Thickness());
  EXPECT_EQ(r.bottom - r.top, 300);
  EXPECT_TRUE(IsWindowVisible(bar.Handle()));
  RECT area{0, 0, 200, 300};
  bar.ExcludeFromRect(area);
  EXPECT_EQ(area.right, 200 - bar.Thickness());

  CuiScrollBarWnd other{&owner, &theme};
  EXPECT_FALSE(other.Enable(true)) << "no window";
  ASSERT_TRUE(other.Create(parent, RECT{0, 0, 200, 300}, 0));
  EXPECT_FALSE(other.Enable(true)) << "not allowed";
  EXPECT_FALSE(IsWindowVisible(other.Handle()));
  other.SetRange(-5);
  EXPECT_EQ(other.GetRange(), 0);
  other.SetRange(10);
  other.SetPos(12);
  EXPECT_EQ(other.GetPos(), 10);
  other.SetPos(-3);
  EXPECT_EQ(other.GetPos(), 0);
  // A range lowered under the position pulls it down at the next placing,
  // and the owner hears of it then.
  bar.SetPos(90);
  bar.SetRange(40);
  EXPECT_EQ(bar.GetPos(), 90);
  bar.Place(RECT{0, 0, 200, 300}, false);
  EXPECT_EQ(bar.GetPos(), 40);
  EXPECT_EQ(owner.syncs, 1);
  // The horizontal bar stops short of a shown vertical one.
  other.allowed = true;
  EXPECT_TRUE(other.Enable(true));
  EXPECT_FALSE(other.Enable(true)) << "no change";
  other.SetStyle(1);
  other.Place(RECT{0, 0, 200, 300}, true);
  GetWindowRect(other.Handle(), &r);
  EXPECT_EQ(r.right - r.left, 200 - other.Thickness());
  EXPECT_EQ(r.top, 300 - other.Thickness());
}

TEST_F(ScrollBarWnd, AnArrowStepsOnceAtOnceAndRepeatsOnlyWhenHeld) {
  const POINT down = Middle(bar.State().m_rcSecond);
  const POINT up = Middle(bar.State().m_rcFirst);
  ASSERT_GT(down.y, up.y);
  // The back arrow at 0 moves nothing and tells nobody.
  vx::uitest::PenDown(bar.Handle(), up.x, up.y);
  EXPECT_EQ(bar.PressedPart(), CuiScrollBarWnd::kPartLineBack);
  vx::uitest::PenUp(bar.Handle(), up.x, up.y);
  EXPECT_EQ(bar.GetPos(), 0);
  EXPECT_EQ(owner.syncs, 0);

  vx::uitest::PenDown(bar.Handle(), down.x, down.y);
  EXPECT_EQ(bar.GetPos(), 1);
  EXPECT_EQ(owner.syncs, 1);
  vx::uitest::Advance(200);
  EXPECT_EQ(bar.GetPos(), 1) << "no repeat before 250 ms";
  vx::uitest::Advance(800);
  const LONG held = bar.GetPos();
  EXPECT_GT(held, 1);
  EXPECT_LE(held, 100);
  vx::uitest::PenUp(bar.Handle(), down.x, down.y);
  EXPECT_EQ(bar.PressedPart(), CuiScrollBarWnd::kPartNone);
  vx::uitest::Advance(500);
  EXPECT_EQ(bar.GetPos(), held) << "the repeat ends with the pen";
  EXPECT_EQ(owner.syncs, held);
}

TEST_F(ScrollBarWnd, APageStepStopsAtThePressedPointAndTheThumbFollowsThePen) {
  bar.SetPageStep(10);
  const RECT track = bar.State().m_rcTrack;
  const RECT thumb = bar.State().m_rcThumb;
  ASSERT_TRUE(bar.State().m_bThumb);
  ASSERT_GT(track.bottom, thumb.bottom + 20);
  // A press just below the thumb: one page would pass the pressed point.
  const int x = (track.left + track.right) / 2, y = thumb.bottom + 5;
  vx::uitest::PenDown(bar.Handle(), x, y);
  EXPECT_EQ(bar.PressedPart(), CuiScrollBarWnd::kPartPageForward);
  const LONG target = bar.PageTarget();
  EXPECT_GT(target, 0);
  EXPECT_LE(bar.GetPos(), target);
  vx::uitest::Advance(1000);
  EXPECT_EQ(bar.GetPos(), std::min<LONG>(target, 100)) << "held, it never passes the point";
  vx::uitest::PenUp(bar.Handle(), x, y);

  // The thumb dragged to the track's end is the range; back to its start is 0.
  const RECT now = bar.State().m_rcThumb;
  vx::uitest::PenDown(bar.Handle(), x, now.top + 1);
  EXPECT_EQ(bar.PressedPart(), CuiScrollBarWnd::kPartThumb);
  vx::uitest::PenMove(bar.Handle(), x, track.bottom + 40);
  EXPECT_EQ(bar.GetPos(), 100);
  vx::uitest::PenMove(bar.Handle(), x, track.top - 40);
  EXPECT_EQ(bar.GetPos(), 0);
  vx::uitest::PenUp(bar.Handle(), x, track.top - 40);
  const int syncs = owner.syncs;
  vx::uitest::PenMove(bar.Handle(), x, track.bottom);
  EXPECT_EQ(bar.GetPos(), 0) << "released, the thumb stays";
  EXPECT_EQ(owner.syncs, syncs);
}

}  // namespace

namespace {

// Where a child stands in its parent's client area.
RECT InParent(HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  POINT corners[2]{{r.left, r.top}, {r.right, r.bottom}};
  ScreenToClient(GetParent(child), &corners[0]);
  ScreenToClient(GetParent(child), &corners[1]);
  return RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

TEST_F(ScrollBarWnd, ReadingRightToLeftTheVerticalBarStandsAtTheLeftAndTheHorizontalOneLeavesTheCornerThere) {
  CuiScrollBarWnd hbar{&owner, &theme};
  ASSERT_TRUE(hbar.Create(parent, RECT{0, 0, 200, 300}, 0));
  hbar.SetStyle(1);
  hbar.allowed = true;
  ASSERT_TRUE(hbar.Enable(true));
  const int v = bar.Thickness(), h = hbar.Thickness();
  struct Case {
    bool rtl;
    RECT vertical, horizontal, rest;  // the bars as they stand; the rectangle left to the content
  } cases[] = {
      {false, {200 - v, 0, 200, 300}, {0, 300 - h, 200 - v, 300}, {0, 0, 200 - v, 300 - h}},
      {true, {0, 0, v, 300}, {v, 300 - h, 200, 300}, {0, 0, 200 - v, 300 - h}},
  };
  for (const Case& c : cases) {
    const LONG_PTR ex = GetWindowLongPtrW(parent, GWL_EXSTYLE);
    SetWindowLongPtrW(parent, GWL_EXSTYLE, c.rtl ? ex | WS_EX_LAYOUTRTL : ex & ~LONG_PTR{WS_EX_LAYOUTRTL});
    // The owner's layout: the vertical bar first, then the horizontal one
    // beside it, each taken off the rectangle (in the reading order).
    RECT area{0, 0, 200, 300};
    bar.Place(area, false);
    bar.ExcludeFromRect(area);
    hbar.Place(RECT{0, 0, 200, 300}, true);
    hbar.ExcludeFromRect(area);
    const RECT vr = InParent(bar.Handle()), hr = InParent(hbar.Handle());
    EXPECT_EQ((std::vector<LONG>{vr.left, vr.top, vr.right, vr.bottom}),
              (std::vector<LONG>{c.vertical.left, c.vertical.top, c.vertical.right, c.vertical.bottom}))
        << c.rtl;
    EXPECT_EQ((std::vector<LONG>{hr.left, hr.top, hr.right, hr.bottom}),
              (std::vector<LONG>{c.horizontal.left, c.horizontal.top, c.horizontal.right, c.horizontal.bottom}))
        << c.rtl;
    EXPECT_EQ((std::vector<LONG>{area.left, area.top, area.right, area.bottom}),
              (std::vector<LONG>{c.rest.left, c.rest.top, c.rest.right, c.rest.bottom}))
        << c.rtl;
  }
  // The pen on the left bar's down arrow steps it.
  vx::uitest::RunUntilIdle();
  const int before = bar.GetPos();
  const RECT arrow = bar.State().m_rcSecond;
  vx::uitest::Tap(parent, (arrow.left + arrow.right) / 2, (arrow.top + arrow.bottom) / 2);
  EXPECT_EQ(bar.GetPos(), before + 1);
}

}  // namespace
