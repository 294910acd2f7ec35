// The progress popup of the desktop programs on the off-screen backend: where
// it stands on screens of several sizes, its height with and without Cancel,
// positions sent once, pumping that leaves a quit for the caller's loop,
// Cancel, text wrapped and cut at the bar, and a picture of it.
#include <gtest/gtest.h>

#include "common/ui/CATLProgress.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/support/TestSupport.h"

namespace {

// Counts the messages of one kind that reach a window, then passes them on.
struct Counter {
  static inline WNDPROC original = nullptr;
  static inline UINT watched = 0;
  static inline int seen = 0;
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    if (msg == watched) ++seen;
    return CallWindowProcW(original, hwnd, msg, w, l);
  }
  static void Watch(HWND hwnd, UINT msg) {
    watched = msg;
    seen = 0;
    original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Counter::Proc)));
  }
};

// A window that counts the posted messages it is handed.
LRESULT CALLBACK CountingProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_USER + 7) ++*reinterpret_cast<int*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return DefWindowProcW(hwnd, msg, w, l);
}

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::uitest::UseOffscreen();
    vx::SetVirtualClock(true);
    vx::SetScreenSize(1024, 768);
  }
  void TearDown() override {
    if (counter) DestroyWindow(counter);
    vx::uitest::RunUntilIdle();
    vx::SetScreenSize(240, 320);
    vx::SetVirtualClock(false);
  }
  // A window whose posted WM_USER + 7 messages count in `pumped`.
  HWND Counting() {
    static const bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = CountingProc;
      wc.lpszClassName = u"ProgressTestCounting";
      return RegisterClassW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    counter = CreateWindowExW(0, u"ProgressTestCounting", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                              nullptr);
    SetWindowLongPtrW(counter, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&pumped));
    return counter;
  }
  static RECT ClientOf(HWND parent, HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<LPPOINT>(&r), 2);
    return r;
  }
  HWND counter = nullptr;
  int pumped = 0;
};

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(ProgressTest, ThePopupIsCentredAndAtMost300Wide) {
  struct Case {
    int cx, cy;
    RECT expected;
  };
  const Case cases[] = {
      {1024, 768, RECT{362, 334, 662, 434}},
      {240, 320, RECT{0, 110, 240, 210}},  // a narrow screen: the whole width
      {300, 100, RECT{0, 0, 300, 100}},
      {301, 99, RECT{0, 0, 301, 100}},  // an odd pixel left over stays on the right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cx << " x " << c.cy);
    EXPECT_TRUE(SameRect(CATLProgress::PopupRect(c.cx, c.cy), c.expected));
  }
}

TEST_F(ProgressTest, TheLayoutWithAndWithoutCancel) {
  struct Case {
    bool cancel;
    int clientHeight;
  };
  for (const Case c : {Case{false, 75}, Case{true, 110}}) {
    SCOPED_TRACE(c.cancel ? "with Cancel" : "without Cancel");
    CATLProgress popup;
    ASSERT_TRUE(popup.Create(nullptr, u"Installing", 0, 100, c.cancel));
    HWND hwnd = popup.GetHwnd();
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_NE(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_EQ(GetParent(hwnd), nullptr);
    WCHAR caption[32] = {};
    GetWindowTextW(hwnd, caption, 32);
    EXPECT_EQ(std::u16string(caption), u"Installing");
    RECT window{}, client{};
    GetWindowRect(hwnd, &window);
    GetClientRect(hwnd, &client);
    EXPECT_TRUE(SameRect(window, RECT{362, 334, 662, 334 + c.clientHeight}));
    EXPECT_EQ(client.bottom, c.clientHeight);
    EXPECT_TRUE(SameRect(ClientOf(hwnd, popup.GetBar()), RECT{5, 40, 295, 70}));
    EXPECT_EQ(GetWindowLongW(popup.GetBar(), GWLP_ID), CATLProgress::kBarId);
    EXPECT_EQ(popup.GetCancel() != nullptr, c.cancel);
    if (c.cancel) {
      EXPECT_TRUE(SameRect(ClientOf(hwnd, popup.GetCancel()), RECT{195, 75, 295, 105}));
      EXPECT_EQ(GetWindowLongW(popup.GetCancel(), GWLP_ID), CATLProgress::kCancelId);
    }
    // The range of Create reached the bar.
    EXPECT_EQ(SendMessageW(popup.GetBar(), PBM_GETRANGE, FALSE, 0), 100);
  }
}

TEST_F(ProgressTest, AnUnchangedPositionIsNotSentAgain) {
  CATLProgress popup;
  ASSERT_TRUE(popup.Create(nullptr, u"", 0, 10, false));
  Counter::Watch(popup.GetBar(), PBM_SETPOS);
  popup.SetPos(4);
  popup.SetPos(4);
  EXPECT_EQ(Counter::seen, 1);
  popup.SetPos(5);
  EXPECT_EQ(Counter::seen, 2);
  EXPECT_EQ(SendMessageW(popup.GetBar(), PBM_GETPOS, 0, 0), 5);
}

TEST_F(ProgressTest, SetRangePumpsOnlyWhenTheRangeChanges) {
  CATLProgress popup;
  ASSERT_TRUE(popup.Create(nullptr, u"", 0, 10, false));
  PostMessageW(Counting(), WM_USER + 7, 0, 0);
  popup.SetRange(0, 10);
  EXPECT_EQ(pumped, 0);
  popup.SetRange(0, 20);
  EXPECT_EQ(pumped, 1);
  EXPECT_EQ(SendMessageW(popup.GetBar(), PBM_GETRANGE, FALSE, 0), 20);
}

TEST_F(ProgressTest, AWaitingQuitStopsThePumpingAndStaysQueued) {
  CATLProgress popup;
  ASSERT_TRUE(popup.Create(nullptr, u"", 0, 10, false));
  vx::uitest::RunUntilIdle();
  PostMessageW(Counting(), WM_USER + 7, 0, 0);
  PostQuitMessage(3);
  EXPECT_FALSE(popup.PumpMessages());
  EXPECT_EQ(pumped, 1);  // what came before the quit was dispatched
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_TRUE(popup.PumpMessages());
}

TEST_F(ProgressTest, CancelMarksThePopupAndLeavesItOpen) {
  CATLProgress popup;
  ASSERT_TRUE(popup.Create(nullptr, u"", 0, 10, true));
  vx::uitest::RunUntilIdle();
  // Another notification of the button, or another child's, is not a Cancel.
  SendMessageW(popup.GetHwnd(), WM_COMMAND, MAKELONG(CATLProgress::kCancelId, 1), 0);
  SendMessageW(popup.GetHwnd(), WM_COMMAND, MAKELONG(CATLProgress::kBarId, BN_CLICKED), 0);
  EXPECT_FALSE(popup.Cancelled());
  vx::uitest::Tap(popup.GetCancel(), 50, 15);
  EXPECT_TRUE(popup.Cancelled());
  EXPECT_TRUE(IsWindowVisible(popup.GetHwnd()));
  // Without Cancel nothing marks it, and the operations of a popup that was
  // never made do nothing.
  CATLProgress none;
  none.SetPos(3);
  none.SetRange(1, 2);
  none.Show(false);
  none.SetText(u"kept");
  EXPECT_EQ(std::u16string(none.GetText()), u"kept");
  EXPECT_FALSE(none.Cancelled());
}

TEST_F(ProgressTest, ALongTextWrapsInsideTheTextAreaAndIsCutAtTheBar) {
  CATLProgress popup;
  ASSERT_TRUE(popup.Create(nullptr, u"Installing VexloClient", 0, 100, true));
  popup.SetText(
      u"Copying the application database to the device and registering the libraries of the package, "
      u"one after the other, which takes a while on a slow device");
  popup.SetPos(40);
  vx::uitest::RunUntilIdle();
  ASSERT_TRUE(vx::uitest::SaveScreenshot(popup.GetHwnd(), vxtest::Root() + "/progress-popup.png"));
  vx::Image shot;
  ASSERT_TRUE(vx::ui::CaptureWindow(popup.GetHwnd(), shot));
  auto dark = [&](int y) {
    int n = 0;
    for (int x = 0; x < shot.width; ++x) {
      const uint32_t p = shot.pixels[static_cast<size_t>(y) * shot.width + x];
      if (((p >> 16) & 0xFF) < 128 && ((p >> 8) & 0xFF) < 128 && (p & 0xFF) < 128) ++n;
    }
    return n;
  };
  int firstLine = 0, secondLine = 0;
  for (int y = 5; y < 20; ++y) firstLine += dark(y);
  for (int y = 20; y < 35; ++y) secondLine += dark(y);
  EXPECT_GT(firstLine, 0);
  EXPECT_GT(secondLine, 0) << "the text wraps onto a second line";
  for (int y = 35; y < 40; ++y) EXPECT_EQ(dark(y), 0) << "nothing drawn between the text area and the bar, row " << y;
  // The left margin stays clear and the bar shows its position.
  for (int y = 5; y < 35; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(shot.pixels[static_cast<size_t>(y) * shot.width + x] & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(shot.pixels[55 * shot.width + 20] & 0xFFFFFF, 0x0078D7u) << "the bar's filled part";
  EXPECT_EQ(shot.pixels[55 * shot.width + 280] & 0xFFFFFF, 0xF0F0F0u) << "the bar's empty part";
}

}  // namespace
