// Windows and timers that outlive their owner: a window its thread ended
// without destroying, a timer set on a window while it is being destroyed, a
// thread timer or a window left by a test. The test programs' main checks
// every test for them; here each is made on purpose and taken back.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/platform/window/WindowTestUtil.h"
#include "tests/support/TestSupport.h"

using namespace wintest;
using vx::wintest::AdvanceClockAndRun;
using vx::wintest::MarkLifetimes;
using vx::wintest::TakeLeftBehind;

namespace {

using LeftBehind = WindowTest;

bool Mentions(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

int g_lateCalls = 0;
HWND g_lateWindow = nullptr;

void CALLBACK CountLate(HWND hwnd, UINT, UINT_PTR, DWORD) {
  ++g_lateCalls;
  g_lateWindow = hwnd;
}

constexpr UINT_PTR kBlink = 7;

// A window that, like a control restarting its blink on whatever it gets,
// sets a timer while it is destroyed: with a timer procedure on WM_DESTROY,
// a plain one on WM_NCDESTROY.
LRESULT CALLBACK RearmingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_DESTROY) SetTimer(hwnd, kBlink, 10, CountLate);
  if (msg == WM_NCDESTROY) SetTimer(hwnd, kBlink + 1, 10, nullptr);
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

const WCHAR* RearmingClass() {
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = RearmingProc;
    wc.lpszClassName = u"VxRearming";
    return RegisterClassW(&wc) != 0;
  }();
  return registered ? u"VxRearming" : nullptr;
}

TEST_F(LeftBehind, AWindowItsThreadEndedWithIsSeenWithItsTimers) {
  const auto mark = MarkLifetimes();
  HWND kept = nullptr;
  std::thread([&] {
    kept = MakeWindow(u"Scanner");
    SetTimer(kept, 1, 100, nullptr);
    SetTimer(kept, 2, 100, nullptr);
    HWND done = MakeWindow();
    DestroyWindow(done);  // destroyed by its thread: not left behind
  }).join();
  EXPECT_FALSE(IsWindow(kept));
  const auto left = TakeLeftBehind(mark);
  ASSERT_EQ(left.windows.size(), 1u);
  EXPECT_TRUE(Mentions(left.windows, "of class 'VxRecording' titled 'Scanner'")) << left.windows[0];
  EXPECT_TRUE(Mentions(left.windows, "(2 timer(s) still set)")) << left.windows[0];
  EXPECT_TRUE(left.timers.empty());
  // Taken once: the check after the test does not see it again.
  EXPECT_TRUE(TakeLeftBehind(mark).Empty());
}

TEST_F(LeftBehind, ATimerSetOnADyingWindowNeverFiresAndIsSeen) {
  g_lateCalls = 0;
  g_lateWindow = nullptr;
  const auto mark = MarkLifetimes();
  HWND w = CreateWindowExW(0, RearmingClass(), nullptr, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(w);
  ASSERT_TRUE(DestroyWindow(w));
  AdvanceClockAndRun(1000);
  EXPECT_EQ(g_lateCalls, 0) << "a timer procedure ran for the destroyed window " << g_lateWindow;
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) << "a WM_TIMER of window " << m.hwnd;
  const auto left = TakeLeftBehind(mark);
  ASSERT_EQ(left.timers.size(), 1u);
  EXPECT_TRUE(Mentions(left.timers, "2 timer(s) set on window")) << left.timers[0];
  EXPECT_TRUE(Mentions(left.timers, "'VxRearming' while it was being destroyed")) << left.timers[0];
  EXPECT_TRUE(left.windows.empty());
}

TEST_F(LeftBehind, WindowsAndThreadTimersOfTheScopeAreSeenUntilTheirOwnerEndsThem) {
  HWND before = MakeWindow();
  const UINT_PTR earlier = SetTimer(nullptr, 0, 50, nullptr);
  const auto mark = MarkLifetimes();
  HWND made = MakeWindow(u"Left");
  const UINT_PTR set = SetTimer(nullptr, 0, 50, CountLate);
  const UINT_PTR killed = SetTimer(nullptr, 0, 50, nullptr);
  ASSERT_TRUE(KillTimer(nullptr, killed));
  SetTimer(made, 3, 50, nullptr);  // a window's timer goes with its window

  // What is still there is seen by every look, on the thread that marked.
  for (int look = 0; look < 2; ++look) {
    const auto left = TakeLeftBehind(mark);
    ASSERT_EQ(left.windows.size(), 1u);
    EXPECT_TRUE(Mentions(left.windows, "titled 'Left' made and never destroyed")) << left.windows[0];
    ASSERT_EQ(left.timers.size(), 1u);
    EXPECT_TRUE(Mentions(left.timers, "thread timer " + std::to_string(set) + " (every 50 ms, with a timer procedure)"))
        << left.timers[0];
  }
  DestroyWindow(made);
  KillTimer(nullptr, set);
  EXPECT_TRUE(TakeLeftBehind(mark).Empty());
  DestroyWindow(before);
  KillTimer(nullptr, earlier);
}

// Leaves a window and a timer for the check of the test program's main; run
// only by the test below, as a program of its own.
TEST_F(LeftBehind, DISABLED_LeavesAWindowAndATimer) {
  MakeWindow(u"Forgotten");
  SetTimer(nullptr, 0, 50, CountLate);
}

TEST(LeftBehindCheck, FailsTheProgramAndNamesTheTestWithOrWithoutInjection) {
  for (const char* injector : {"", "VEXLO_REENTRY=1 "}) {
    const std::string command = std::string(injector) + "'" + vxtest::SelfPath() +
                                "' --gtest_also_run_disabled_tests"
                                " --gtest_filter=LeftBehind.DISABLED_LeavesAWindowAndATimer 2>&1";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_TRUE(out);
    std::string text;
    std::array<char, 4096> chunk;
    for (size_t n; (n = fread(chunk.data(), 1, chunk.size(), out)) > 0;) text.append(chunk.data(), n);
    const int status = pclose(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << injector << text;
    EXPECT_NE(text.find("LeftBehind.DISABLED_LeavesAWindowAndATimer left a window behind: window"), std::string::npos)
        << injector << text;
    EXPECT_NE(text.find("titled 'Forgotten' made and never destroyed"), std::string::npos) << injector << text;
    EXPECT_NE(text.find("LeftBehind.DISABLED_LeavesAWindowAndATimer left a timer behind: thread timer"),
              std::string::npos)
        << injector << text;
  }
}

}  // namespace
