// The re-entry injector: only pumps inside another message's handling get
// events, the events are those registered for the thread, seen by the pump
// that got them, and a seed gives the same injections every run.
#include <string>
#include <thread>
#include <vector>

#include "platform/window/Reentry.h"
#include "tests/platform/window/WindowTestUtil.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr UINT kPumpNow = WM_USER + 300;  // the handler pumps wParam times
constexpr UINT kEventA = WM_USER + 301;
constexpr UINT kEventB = WM_USER + 302;

struct PumpRun {
  std::vector<std::string> injected;     // the injector's log of this thread
  std::vector<UINT> handled;             // events the window got, in order
  uint64_t nestedPoints = 0;
  uint64_t pointsAfterOuterPumps = 0;    // pump points counted by pumps outside any handling
  std::vector<std::string> injectedOutside;
};

thread_local PumpRun* t_run = nullptr;

LRESULT CALLBACK PumpingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kPumpNow) {
    // A modal wait of its own: the pump runs while kPumpNow is handled.
    for (WPARAM i = 0; i < wParam; ++i) {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) {
        PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
        DispatchMessageW(&m);
      }
    }
    return 0;
  }
  if (msg == kEventA || msg == kEventB) {
    t_run->handled.push_back(msg);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

PumpRun RunOnFreshThread(uint64_t seed) {
  PumpRun run;
  std::thread([&] {
    t_run = &run;
    static const bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = PumpingProc;
      wc.lpszClassName = u"VxReentryTest";
      return RegisterClassW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    vx::reentry::Start(seed);
    HWND w = CreateWindowExW(0, u"VxReentryTest", nullptr, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    {
      vx::reentry::Registrations events;
      events.Add("a", [w] { return PostMessageW(w, kEventA, 0, 0) != FALSE; });
      events.Add("b", [w] { return PostMessageW(w, kEventB, 0, 0) != FALSE; });
      events.Add("never", [] { return false; });  // cannot arrive now: not counted

      // The thread's own loop is no nested pump: nothing arrives there.
      MSG m;
      for (int i = 0; i < 50; ++i)
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
      run.pointsAfterOuterPumps = vx::reentry::ThreadPoints();
      run.injectedOutside = vx::reentry::ThreadLog();

      SendMessageW(w, kPumpNow, 200, 0);
      // What the nested pumps were given, and nothing left behind for the outer loop.
      run.nestedPoints = vx::reentry::ThreadPoints();
      run.injected = vx::reentry::ThreadLog();
      EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
    }
    DestroyWindow(w);
    vx::reentry::Stop();
  }).join();
  return run;
}

std::vector<UINT> AsMessages(const std::vector<std::string>& names) {
  std::vector<UINT> r;
  for (auto& n : names) r.push_back(n == "a" ? kEventA : kEventB);
  return r;
}

TEST(Reentry, OnlyNestedPumpsGetEventsAndTheSeedRepeatsThem) {
  if (vxtest::Injected()) GTEST_SKIP() << "the injector's own test runs without it";
  const PumpRun first = RunOnFreshThread(1);
  EXPECT_EQ(first.pointsAfterOuterPumps, 0u);
  EXPECT_TRUE(first.injectedOutside.empty());
  // One pump point per look and its taking, 200 of them at least.
  EXPECT_GE(first.nestedPoints, 200u);
  ASSERT_FALSE(first.injected.empty());
  EXPECT_LT(first.injected.size(), first.nestedPoints);
  // Each event posted was seen by the pump it was injected at, in order.
  EXPECT_EQ(first.handled, AsMessages(first.injected));

  const PumpRun again = RunOnFreshThread(1);
  EXPECT_EQ(again.injected, first.injected);
  EXPECT_EQ(again.nestedPoints, first.nestedPoints);

  const PumpRun other = RunOnFreshThread(2);
  EXPECT_NE(other.injected, first.injected);
}

}  // namespace
