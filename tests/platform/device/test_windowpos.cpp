/*
 * Checks window visibility, placement and the messages these changes send, plus the screen size
 * metrics. Windows of a test class share one procedure that logs three message types to a global
 * list before default handling. Tests clear that list when they want to ignore what creating a
 * window sent. The fixture registers the class before each test and removes it, with the windows,
 * afterwards.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/window/WindowPos.h"

namespace {

std::vector<UINT> g_seen;

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_SHOWWINDOW || m == WM_MOVE || m == WM_SIZE) g_seen.push_back(m);
  return DefWindowProcW(h, m, w, l);
}

class WindowPosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = u"PosTest";
    RegisterClassW(&wc);
    g_seen.clear();
  }
  void TearDown() override {
    // Windows go first, since a class cannot be unregistered while windows of it exist.
    for (HWND h : windows_) DestroyWindow(h);
    UnregisterClassW(u"PosTest", nullptr);
  }
  HWND Make(DWORD style, int x, int y, int w, int h, HWND parent = nullptr) {
    HWND hwnd = CreateWindowExW(0, u"PosTest", u"", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
    // Only parentless windows are recorded, because destroying a parent destroys its children as
    // well.
    if (!parent) windows_.push_back(hwnd);
    return hwnd;
  }
  std::vector<HWND> windows_;
};

TEST_F(WindowPosTest, ShowAndHide) {
  HWND h = Make(WS_POPUP, 0, 0, 10, 10);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(IsWindowVisible(h));
  EXPECT_FALSE(ShowWindow(h, SW_SHOWNA)) << "was hidden";
  EXPECT_TRUE(IsWindowVisible(h));
  EXPECT_TRUE(ShowWindow(h, SW_SHOW)) << "was visible";
  EXPECT_TRUE(ShowWindow(h, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(h));
  // Two entries stand for three ShowWindow calls on the valid window: SW_SHOW on the already
  // visible window added none.
  EXPECT_EQ(g_seen, (std::vector<UINT>{WM_SHOWWINDOW, WM_SHOWWINDOW})) << "only changes are announced";

  HWND child = Make(WS_CHILD | WS_VISIBLE, 1, 1, 2, 2, h);
  EXPECT_FALSE(IsWindowVisible(child)) << "its parent is hidden";
  ShowWindow(h, SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_FALSE(ShowWindow(reinterpret_cast<HWND>(0x4321), SW_SHOW));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(WindowPosTest, PositionsAndSizes) {
  HWND h = Make(WS_POPUP, 10, 20, 100, 50);
  HWND child = Make(WS_CHILD, 5, 6, 7, 8, h);
  RECT r{};
  ASSERT_TRUE(GetWindowRect(h, &r));
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.bottom, 70);
  ASSERT_TRUE(GetWindowRect(child, &r));
  // Child positions are relative to the parent: 10 + 5 = 15 and 20 + 6 = 26. Adding the size 7 by
  // 8 gives right 22 and bottom 34.
  EXPECT_EQ(r.left, 15);
  EXPECT_EQ(r.top, 26);
  EXPECT_EQ(r.right, 22);
  EXPECT_EQ(r.bottom, 34);

  g_seen.clear();
  // SWP_NOSIZE makes the two zero sizes ignored, so only WM_MOVE is logged.
  ASSERT_TRUE(SetWindowPos(h, nullptr, 0, 270, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
  ASSERT_TRUE(GetWindowRect(h, &r));
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 270);
  EXPECT_EQ(r.right - r.left, 100) << "size kept";
  EXPECT_EQ(r.bottom - r.top, 50);
  EXPECT_EQ(g_seen, std::vector<UINT>{WM_MOVE});

  ASSERT_TRUE(MoveWindow(h, 1, 2, 3, 4, TRUE));
  ASSERT_TRUE(GetWindowRect(h, &r));
  EXPECT_EQ(r.left, 1);
  EXPECT_EQ(r.top, 2);
  // Right and bottom are position plus size: 1 + 3 and 2 + 4.
  EXPECT_EQ(r.right, 4);
  EXPECT_EQ(r.bottom, 6);
  ASSERT_TRUE(SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW));
  EXPECT_TRUE(IsWindowVisible(h));
  EXPECT_FALSE(GetWindowRect(h, nullptr));
}

TEST(ScreenMetrics, SetByTheScreensProvider) {
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 240);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 320);
  vx::SetScreenSize(480, 800);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 800);
  EXPECT_EQ(GetSystemMetrics(12345), 0);
  // The screen size is global, so the values checked at the start are put back for other tests.
  vx::SetScreenSize(240, 320);
}

}  // namespace
