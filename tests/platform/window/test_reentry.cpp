// The re-entry injector: only pumps inside another message's handling get
// events, the events are those registered for the thread, seen by the pump
// that got them, and a seed gives the same injections every run.
#include <algorithm>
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
constexpr UINT kOpenBox = WM_USER + 303;    // a box that waits for its answer
constexpr UINT kAnswerBox = WM_USER + 304;  // the innermost box's answer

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

// A window of this test's class `name` (registered the first time) on the calling thread.
HWND MakeWindow(const char16_t* name, WNDPROC proc) {
  WNDCLASSW wc{};
  if (!GetClassInfoW(nullptr, name, &wc)) {
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    if (!RegisterClassW(&wc)) return nullptr;
  }
  return CreateWindowExW(0, name, nullptr, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

PumpRun RunOnFreshThread(uint64_t seed) {
  PumpRun run;
  std::thread([&] {
    t_run = &run;
    vx::reentry::Start(seed);
    HWND w = MakeWindow(u"VxReentryTest", PumpingProc);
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

// A window whose boxes wait, one over another, each until its answer comes:
// as a value refused again and again brings its box up again.
struct Boxes {
  int open = 0;
  int most = 0;
  int opened = 0;
  std::vector<bool> answered;
};
thread_local Boxes* t_boxes = nullptr;

LRESULT CALLBACK BoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Boxes& b = *t_boxes;
  if (msg == kOpenBox) {
    const size_t mine = b.answered.size();
    b.answered.push_back(false);
    ++b.opened;
    b.most = std::max(b.most, ++b.open);
    MSG m;
    while (!b.answered[mine] && GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    --b.open;
    return 0;
  }
  if (msg == kAnswerBox) {
    for (size_t i = b.answered.size(); i-- > 0;)
      if (!b.answered[i]) {
        b.answered[i] = true;
        break;
      }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

TEST(Reentry, OnceTheShareIsSpentAWaitGetsOnlyAnswersAndEnds) {
  if (vxtest::Injected()) GTEST_SKIP() << "the injector's own test runs without it";
  Boxes boxes;
  std::vector<std::string> log;
  std::thread([&] {
    t_boxes = &boxes;
    vx::reentry::Start(7);
    HWND w = MakeWindow(u"VxReentryBoxes", BoxProc);
    ASSERT_NE(w, nullptr);
    {
      // The user opens a box more often than they answer one, and answers
      // none before they have opened 150: without an end to the openings the
      // boxes would pile up for as long as events come.
      vx::reentry::Registrations events;
      events.Add("open", [w] { return PostMessageW(w, kOpenBox, 0, 0) != FALSE; });
      events.Add("open again", [w] { return PostMessageW(w, kOpenBox, 0, 0) != FALSE; });
      events.Add("answer",
                 [w] { return t_boxes->opened >= 150 && t_boxes->open > 0 && PostMessageW(w, kAnswerBox, 0, 0) != FALSE; },
                 vx::reentry::Kind::Answer);
      SendMessageW(w, kOpenBox, 0, 0);  // the first box, opened by the program
      log = vx::reentry::ThreadLog();
    }
    DestroyWindow(w);
    vx::reentry::Stop();
  }).join();
  // Every box was answered, and the call came back.
  EXPECT_EQ(boxes.open, 0);
  EXPECT_GE(boxes.opened, 150);
  EXPECT_LE(boxes.opened, 201);
  // What came after the thread's share of 200 was answers alone.
  ASSERT_GT(log.size(), 200u);
  for (size_t i = 200; i < log.size(); ++i) EXPECT_EQ(log[i], "answer") << "event " << i;
}

}  // namespace
