// The progress dialog on the off-screen backend: nested shows and hides, the
// percentage clamped, Cancel by tap and by key, centring on the parent, the
// template's texts, and a picture of the dialog as it shows.
#include <gtest/gtest.h>

#include "common/ui/CATLProgressDlg.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/support/TestSupport.h"

namespace {

// Gives each test a visible 240 by 320 parent at the screen's origin and a dialog already created
// on it but not yet shown. Virtual time is on while a test runs.
class ProgressDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::uitest::UseOffscreen();
    vx::SetVirtualClock(true);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"ProgressDlgTestParent";
    // The class stays registered after the first test, so later calls find the name taken. The
    // result is not checked; the assertion on the parent window shows whether the class is usable.
    RegisterClassW(&wc);
    parent = CreateWindowExW(0, wc.lpszClassName, u"parent", WS_POPUP | WS_VISIBLE, 0, 0, 240, 320, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    ASSERT_TRUE(dlg.Create(parent));
  }
  void TearDown() override {
    // TearDown runs before the dlg member is destroyed, so the parent goes first and the messages
    // this causes are handled while the dialog object still exists. The check covers a SetUp that
    // stopped before the parent was made.
    if (IsWindow(parent)) DestroyWindow(parent);
    vx::uitest::RunUntilIdle();
    vx::SetVirtualClock(false);
  }
  bool Visible() const { return IsWindowVisible(dlg.GetHwnd()) != FALSE; }
  // The point comes from the item's own rectangle, so the tap follows the layout if the button
  // moves.
  POINT CancelCentre() const {
    RECT r;
    CATLProgressDlg::ItemRect(CATLProgressDlg::kCancelId, r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  HWND parent = nullptr;
  CATLProgressDlg dlg;
};

TEST_F(ProgressDlgTest, CreatedHiddenCentredOnItsParentWithTheTemplatesTexts) {
  EXPECT_FALSE(Visible());
  WCHAR caption[64] = {};
  GetWindowTextW(dlg.GetHwnd(), caption, 64);
  EXPECT_EQ(std::u16string(caption), u"VexloCE Progress");
  EXPECT_EQ(std::u16string(dlg.ItemText(CATLProgressDlg::kCancelId)), u"Cancel");
  EXPECT_EQ(std::u16string(dlg.ItemText(CATLProgressDlg::kTextId)), u"");
  RECT r;
  GetWindowRect(dlg.GetHwnd(), &r);
  const SIZE size = CATLProgressDlg::WindowSize();
  EXPECT_EQ(r.right - r.left, size.cx);
  // The parent starts at 0,0, so the centred position is half of what the dialog leaves over: a
  // width of 200 would give a left edge of 20.
  EXPECT_EQ(r.left, (240 - size.cx) / 2);
  EXPECT_EQ(r.top, (320 - size.cy) / 2);
  // A parent smaller than the dialog puts it at the corner, never off the screen.
  CATLProgressDlg small;
  // The middle of this parent is at 60,60, so centring a dialog wider than 120 would need a
  // negative left edge.
  HWND tiny = CreateWindowExW(0, u"ProgressDlgTestParent", u"", WS_POPUP, 50, 50, 20, 20, nullptr, nullptr,
                              nullptr, nullptr);
  ASSERT_TRUE(small.Create(tiny));
  GetWindowRect(small.GetHwnd(), &r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  DestroyWindow(tiny);
}

// Every operation on a dialog that was never created does nothing: the shows
// made before it existed must not keep it on screen after a balanced Show and
// Hide once it does.
TEST(ProgressDlgUncreated, TakesNoPartUntilCreated) {
  // This test does not use the fixture, whose SetUp would already have created a dialog, so it
  // selects the off-screen backend itself.
  vx::uitest::UseOffscreen();
  CATLProgressDlg none;
  EXPECT_FALSE(none.Create(nullptr));
  none.Show();
  none.Show();
  none.SetPercent(7);
  none.SetText(u"Sending");
  none.OnCancel();
  // Had the two early shows counted, the later Show would make 3 and the Hide 2, and the dialog
  // would stay visible.
  EXPECT_EQ(none.ShowCount(), 0);
  EXPECT_FALSE(none.Cancelled());
  EXPECT_EQ(none.Position(), 0u);
  EXPECT_EQ(std::u16string(none.ItemText(CATLProgressDlg::kPercentId)), u"");
  EXPECT_EQ(std::u16string(none.ItemText(CATLProgressDlg::kTextId)), u"");

  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"ProgressDlgLateParent";
  RegisterClassW(&wc);
  HWND parent = CreateWindowExW(0, wc.lpszClassName, u"", WS_POPUP | WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  ASSERT_TRUE(none.Create(parent));
  none.Show();
  EXPECT_TRUE(IsWindowVisible(none.GetHwnd()));
  none.Hide();
  EXPECT_FALSE(IsWindowVisible(none.GetHwnd()));
  EXPECT_EQ(none.ShowCount(), 0);
  DestroyWindow(parent);
  vx::uitest::RunUntilIdle();
}

// The count runs 1, 2, 1, 0, stays at 0 for the extra Hide, then goes to 1. If it fell to -1, the
// last Show would only bring it back to 0.
TEST_F(ProgressDlgTest, ShowsAndHidesNest) {
  dlg.Show();
  dlg.Show();
  dlg.Hide();
  EXPECT_TRUE(Visible());
  dlg.Hide();
  EXPECT_FALSE(Visible());
  dlg.Hide();
  EXPECT_EQ(dlg.ShowCount(), 0);
  dlg.Show();
  EXPECT_TRUE(Visible()) << "one Show after an extra Hide shows again";
}

TEST_F(ProgressDlgTest, PercentIsClampedTo100AndShowStartsAtNought) {
  const struct {
    LONG in;
    UINT position;
    const char16_t* text;
  } cases[] = {{0, 0, u"0"}, {42, 42, u"42"}, {100, 100, u"100"}, {250, 100, u"100"}, {-1, 100, u"100"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    dlg.SetPercent(c.in);
    EXPECT_EQ(dlg.Position(), c.position);
    EXPECT_EQ(std::u16string(dlg.ItemText(CATLProgressDlg::kPercentId)), c.text);
  }
  // The last case left the bar at 100, so a 0 here can only come from Show.
  dlg.Show();
  EXPECT_EQ(dlg.Position(), 0u);
  EXPECT_EQ(std::u16string(dlg.ItemText(CATLProgressDlg::kPercentId)), u"0");
}

TEST_F(ProgressDlgTest, CancelHidesAtOnceAndTheNextShowClearsIt) {
  // The three rounds cancel by a tap, by Escape and by closing the window. Each starts with two
  // shows, so one cancel has to take the count from 2 straight to 0, where a plain Hide would
  // leave 1.
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    dlg.Show();
    dlg.Show();
    if (way == 0) {
      const POINT at = CancelCentre();
      vx::uitest::Tap(dlg.GetHwnd(), at.x, at.y);
    } else if (way == 1) {
      vx::uitest::KeyPress(VK_ESCAPE);
    } else {
      SendMessageW(dlg.GetHwnd(), WM_CLOSE, 0, 0);
    }
    vx::uitest::RunUntilIdle();
    EXPECT_TRUE(dlg.Cancelled());
    EXPECT_FALSE(Visible());
    EXPECT_EQ(dlg.ShowCount(), 0);
    // This Show clears the cancelled mark, and the Hide after it returns the count to 0 for the
    // next round.
    dlg.Show();
    EXPECT_FALSE(dlg.Cancelled());
    dlg.Hide();
  }
  // A tap beside the button cancels nothing.
  dlg.Show();
  vx::uitest::Tap(dlg.GetHwnd(), 3, 3 + 20);
  vx::uitest::RunUntilIdle();
  EXPECT_FALSE(dlg.Cancelled());
  EXPECT_TRUE(Visible());
}

TEST_F(ProgressDlgTest, TheBarFillsWithThePercentage) {
  dlg.Show();
  dlg.SetText(u"executing sql...");
  dlg.SetPercent(50);
  vx::uitest::RunUntilIdle();
  const std::string path = vxtest::Root() + "/progress.png";
  ASSERT_TRUE(vx::uitest::SaveScreenshot(dlg.GetHwnd(), path));
  vx::Image shot;
  ASSERT_TRUE(vx::ui::CaptureWindow(dlg.GetHwnd(), shot));
  RECT bar;
  CATLProgressDlg::ItemRect(CATLProgressDlg::kBarId, bar);
  const int y = (bar.top + bar.bottom) / 2;
  // Pixels are stored row by row, so a pixel's index is y times the width plus x. The lambda holds
  // shot by reference and so reads the second capture too.
  auto at = [&](int x) { return shot.pixels[static_cast<size_t>(y) * shot.width + x]; };
  // Both samples lie 3 pixels inside the bar's ends. At 50 percent one is in the filled half and
  // the other in the empty half; at 100 both are filled.
  EXPECT_NE(at(bar.left + 3), at(bar.right - 3)) << "half the bar filled";
  dlg.SetPercent(100);
  ASSERT_TRUE(vx::ui::CaptureWindow(dlg.GetHwnd(), shot));
  EXPECT_EQ(at(bar.left + 3), at(bar.right - 3)) << "all of it filled";
}

}  // namespace
