// Message queues: posting order and filters, sends between threads, timers on
// virtual time, WM_QUIT, and waits on handles and messages together.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "platform/kernel/Handle.h"
#include "platform/kernel/Sync.h"
#include "tests/platform/window/WindowTestUtil.h"

using namespace wintest;
using vx::wintest::AdvanceClockAndRun;
using vx::wintest::RunUntilIdle;

namespace {

using Messages = WindowTest;
using Timers = WindowTest;
using MsgWait = WindowTest;

constexpr UINT kAskBack = WM_USER + 200;
HWND g_back = nullptr;

// On kAskBack: sends kDouble back to g_back (a window of the thread that asked).
LRESULT CALLBACK AskBackProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kAskBack) return SendMessageW(g_back, kDouble, wParam, 0) + 1;
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// A thread that owns one window of `cls` and pumps until WM_QUIT.
struct PumpThread {
  explicit PumpThread(const WCHAR* cls) {
    std::promise<HWND> made;
    auto f = made.get_future();
    thread = std::thread([cls, &made] {
      HWND w = CreateWindowW(cls, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      made.set_value(w);
      MSG m;
      while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
      DestroyWindow(w);
    });
    hwnd = f.get();
    tid = GetWindowThreadProcessId(hwnd, nullptr);
  }
  ~PumpThread() {
    PostThreadMessageW(tid, WM_QUIT, 0, 0);
    thread.join();
  }
  HWND hwnd;
  DWORD tid;
  std::thread thread;
};

size_t TimersSeen(WPARAM id) {
  size_t n = 0;
  for (auto& s : SeenOf({WM_TIMER}))
    if (s.wParam == id) ++n;
  return n;
}

}  // namespace

TEST_F(Messages, PostedMessagesKeepTheirOrderAndFiltersPickOut) {
  HWND w = MakeWindow();
  PostMessageW(w, WM_USER + 1, 1, 10);
  PostMessageW(nullptr, WM_USER + 2, 2, 20);  // a thread message
  PostMessageW(w, WM_USER + 3, 3, 30);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 3, WM_USER + 3, PM_REMOVE));
  EXPECT_EQ(m.wParam, 3u);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));
  ASSERT_TRUE(PeekMessageW(&m, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));  // thread messages only
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 2));
  EXPECT_EQ(m.hwnd, nullptr);
  ASSERT_EQ(GetMessageW(&m, w, 0, 0), 1);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));
  EXPECT_EQ(m.lParam, 10);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(w);
}

TEST_F(Messages, PostsFromAnotherThreadArriveInOrder) {
  HWND w = MakeWindow();
  std::thread t([w] {
    for (int i = 0; i < 200; ++i) PostMessageW(w, WM_USER + 1, static_cast<WPARAM>(i), 0);
  });
  MSG m;
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.wParam, static_cast<WPARAM>(i));
    DispatchMessageW(&m);
  }
  t.join();
  EXPECT_EQ(SeenOf({WM_USER + 1}).size(), 200u);
  DestroyWindow(w);
}

// The times a thread has blocked so far (Linux counts them per thread).
long VoluntarySwitches(DWORD tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  return -1;
}

// A post wakes the thread whose queue it fills, and leaves a thread that waits
// for messages of its own asleep: with every post waking every waiting thread,
// each of the bystander's waits would end once per post (to look and sleep again).
TEST_F(Messages, APostWakesOnlyTheThreadOfItsQueue) {
  PumpThread bystander(RecordingClass());
  HWND w = MakeWindow();
  constexpr int kPosts = 200;
  std::atomic<int> handled{0};
  const long before = VoluntarySwitches(bystander.tid);
  ASSERT_GE(before, 0);
  std::thread poster([&] {
    // One at a time, each after the last was handled, so this thread's
    // queue is empty and its thread asleep when the next comes.
    for (int i = 0; i < kPosts; ++i) {
      PostMessageW(w, WM_USER + 1, static_cast<WPARAM>(i), 0);
      while (handled.load() <= i) std::this_thread::yield();
    }
  });
  MSG m;
  for (int i = 0; i < kPosts; ++i) {
    ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.wParam, static_cast<WPARAM>(i));
    DispatchMessageW(&m);
    ++handled;
  }
  poster.join();
  const long woken = VoluntarySwitches(bystander.tid) - before;
  EXPECT_LT(woken, kPosts / 10) << "the bystander woke " << woken << " times for " << kPosts << " posts to another thread";
  EXPECT_EQ(SeenOf({WM_USER + 1}).size(), static_cast<size_t>(kPosts));
  DestroyWindow(w);
}

TEST_F(Messages, PostThreadMessageNeedsAQueue) {
  std::promise<DWORD> tidPromise;
  std::promise<void> done;
  std::thread t([&] {
    tidPromise.set_value(GetCurrentThreadId());
    done.get_future().wait();
  });
  DWORD tid = tidPromise.get_future().get();
  EXPECT_FALSE(PostThreadMessageW(tid, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
  done.set_value();
  t.join();
}

// A reader that falls behind does not make its queue grow without end: past
// 10,000 waiting messages every poster is told so, and room comes back as the
// reader takes messages.
TEST_F(Messages, PostingFailsWhileTheQueueIsFull) {
  HWND w = MakeWindow();
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(PostMessageW(w, WM_USER + 1, static_cast<WPARAM>(i), 0)) << i;
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(w, WM_USER + 2, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(nullptr, WM_USER + 2, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
  DWORD self = GetCurrentThreadId();
  std::thread([self] {
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageW(self, WM_USER + 2, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
  }).join();
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 0u);
  EXPECT_TRUE(PostMessageW(w, WM_USER + 2, 0, 0));
  EXPECT_FALSE(PostMessageW(w, WM_USER + 2, 0, 0));
  EXPECT_EQ(RunUntilIdle(), 10000u);
  EXPECT_EQ(SeenOf({WM_USER + 1}).size(), 9999u);
  EXPECT_EQ(SeenOf({WM_USER + 2}).size(), 1u);
  EXPECT_TRUE(PostMessageW(w, WM_USER + 3, 0, 0));
  DestroyWindow(w);
}

// A thread answering another message by message looks for the next one a
// moment before it sleeps: it takes nearly every message of the exchange
// awake (sleeping and being woken for each cost both threads more than the
// message), while a sent message and the quit still reach it. On the real
// clock: the tests' virtual clock turns the look off.
TEST_F(Messages, AThreadInAQuickExchangeTakesTheNextMessageAwake) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer slows every message past the moment looked for";
#endif
  vx::SetVirtualClock(false);
  static std::atomic<int> answered{0};
  static const WCHAR* cls = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = [](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
      if (msg == WM_USER + 1) {
        ++answered;
        return 0;
      }
      if (msg == kDouble) return static_cast<LRESULT>(w) * 2;
      return DefWindowProcW(h, msg, w, l);
    };
    wc.lpszClassName = u"VxQuickExchange";
    RegisterClassW(&wc);
    return u"VxQuickExchange";
  }();
  answered = 0;
  constexpr int kMessages = 200;
  long before = 0;
  {
    PumpThread answering(cls);
    before = VoluntarySwitches(answering.tid);
    ASSERT_GE(before, 0);
    int late = 0;  // messages posted much later than meant
    for (int i = 0; i < kMessages; ++i) {
      // The next message comes a little after the answer, as over a link:
      // by then a thread that does not look has gone to sleep.
      const auto next = std::chrono::steady_clock::now() + std::chrono::microseconds(40);
      while (std::chrono::steady_clock::now() < next) std::this_thread::yield();
      if (std::chrono::steady_clock::now() - next > std::chrono::microseconds(100)) ++late;
      PostMessageW(answering.hwnd, WM_USER + 1, static_cast<WPARAM>(i), 0);
      while (answered.load() <= i) std::this_thread::yield();
    }
    const long slept = VoluntarySwitches(answering.tid) - before;
    // On a machine whose processors are all busy the threads wait for one
    // longer than the moment looked for: nothing to tell then. This thread's
    // own lateness tells, whether the other looks or not.
    if (late < kMessages / 10)
      EXPECT_LT(slept, kMessages / 2) << "the answering thread slept " << slept << " times in " << kMessages
                                      << " messages";
    else
      std::printf("the machine is busy (%d of %d messages went late): the sleeps are not counted\n", late,
                  kMessages);
    EXPECT_EQ(SendMessageW(answering.hwnd, kDouble, 21, 0), 42);
  }  // its quit ends the thread
  EXPECT_EQ(answered.load(), kMessages);
}

TEST_F(Messages, SendFromAnotherThreadRunsOnTheOwnersThread) {
  HWND w = MakeWindow();
  LRESULT result = 0;
  std::thread t([&] {
    result = SendMessageW(w, kDouble, 21, 0);
    PostMessageW(w, WM_USER + 1, 0, 0);
  });
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0 && m.message != WM_USER + 1) DispatchMessageW(&m);
  t.join();
  EXPECT_EQ(result, 42);
  auto seen = SeenOf({kDouble});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].tid, GetCurrentThreadId());
  DestroyWindow(w);
}

TEST_F(Messages, SendToAThreadThatSendsBackDoesNotDeadlock) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = AskBackProc;
  wc.lpszClassName = u"VxAskBack";
  static bool registered = RegisterClassW(&wc) != 0;
  ASSERT_TRUE(registered);
  g_back = MakeWindow();
  PumpThread other(u"VxAskBack");
  // The other thread answers by sending to us while we wait for it.
  EXPECT_EQ(SendMessageW(other.hwnd, kAskBack, 5, 0), 11);
  auto seen = SeenOf({kDouble});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].tid, GetCurrentThreadId());
  DestroyWindow(g_back);
}

TEST_F(Messages, TwoThreadsSendingToEachOtherAtOnceBothComplete) {
  HWND mine = MakeWindow();
  std::promise<HWND> made;
  std::promise<void> go;
  auto goFuture = go.get_future().share();
  std::atomic<LRESULT> theirs{0};
  HANDLE thread = vx::StartThreadFunction(
      [&]() -> DWORD {
        HWND w = MakeWindow();
        made.set_value(w);
        goFuture.wait();
        theirs = SendMessageW(mine, kDouble, 3, 0);  // not pumping: only waiting in SendMessageW
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
        DestroyWindow(w);
        return 0;
      },
      0, nullptr);
  HWND other = made.get_future().get();
  go.set_value();
  EXPECT_EQ(SendMessageW(other, kDouble, 4, 0), 8);
  PostThreadMessageW(GetWindowThreadProcessId(other, nullptr), WM_QUIT, 0, 0);
  // Their send is answered within our SendMessageW or by this pump.
  MSG m;
  while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1)
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  CloseHandle(thread);
  EXPECT_EQ(theirs.load(), 6);
  DestroyWindow(mine);
}

TEST_F(Messages, SendToAThreadThatEndsReturnsZero) {
  const auto mark = vx::wintest::MarkLifetimes();
  std::promise<HWND> made;
  std::promise<void> leave;
  std::thread owner([&] {
    made.set_value(MakeWindow());
    leave.get_future().wait();  // never pumps
  });
  HWND w = made.get_future().get();
  std::future<LRESULT> sent = std::async(std::launch::async, [w] { return SendMessageW(w, kDouble, 1, 0); });
  leave.set_value();
  owner.join();
  EXPECT_EQ(sent.get(), 0);
  EXPECT_FALSE(IsWindow(w));  // a thread's windows end with it
  // ... and a thread that ends with its window left it behind.
  EXPECT_EQ(vx::wintest::TakeLeftBehind(mark).windows.size(), 1u);
}

TEST_F(Messages, SendMessageTimeoutGivesUpOnTheClock) {
  std::promise<HWND> made;
  std::promise<void> leave;
  std::thread owner([&] {
    HWND mine = MakeWindow();
    made.set_value(mine);
    leave.get_future().wait();
    DestroyWindow(mine);
  });
  HWND w = made.get_future().get();
  uint64_t t0 = vx::ClockNow();
  std::thread clock([t0] {
    EXPECT_TRUE(vx::AwaitDeadline(t0 + 1000));
    vx::AdvanceClock(1000);
  });
  DWORD_PTR r = 77;
  EXPECT_FALSE(SendMessageTimeoutW(w, kDouble, 1, 0, SMTO_NORMAL, 1000, &r));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(r, 77u);
  clock.join();
  leave.set_value();
  owner.join();
}

TEST_F(Messages, QuitComesAfterPostedMessagesAndStaysForTheOuterLoop) {
  HWND w = MakeWindow();
  PostMessageW(w, WM_USER + 1, 0, 0);
  PostQuitMessage(3);
  PostMessageW(w, WM_USER + 2, 0, 0);
  SetTimer(w, 1, 10, nullptr);
  vx::AdvanceClock(10);
  EXPECT_EQ(RunUntilIdle(), 2u);  // the two posts; the quit stops the run before the timer
  EXPECT_EQ(SeenOf({WM_USER + 1, WM_USER + 2}).size(), 2u);
  int code = 0;
  EXPECT_TRUE(vx::wintest::QuitPending(&code));
  EXPECT_EQ(code, 3);
  MSG m;
  EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(vx::wintest::QuitPending());
  EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), 1);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  DestroyWindow(w);
}

TEST_F(Timers, FireWhenDueOnceWhenLateAndAnewWhenSetAgain) {
  HWND w = MakeWindow();
  ASSERT_EQ(SetTimer(w, 7, 100, nullptr), 7u);
  RunUntilIdle();
  EXPECT_EQ(TimersSeen(7), 0u);
  vx::AdvanceClock(99);
  RunUntilIdle();
  EXPECT_EQ(TimersSeen(7), 0u);
  vx::AdvanceClock(1);
  RunUntilIdle();
  EXPECT_EQ(TimersSeen(7), 1u);
  // Ten periods pass before the pump comes by: one WM_TIMER.
  vx::AdvanceClock(1000);
  RunUntilIdle();
  EXPECT_EQ(TimersSeen(7), 2u);
  // A pump that keeps up sees one per period.
  AdvanceClockAndRun(1000);
  EXPECT_EQ(TimersSeen(7), 12u);
  // Setting the same id again starts its period anew.
  vx::AdvanceClock(60);
  SetTimer(w, 7, 100, nullptr);
  vx::AdvanceClock(60);
  RunUntilIdle();
  EXPECT_EQ(TimersSeen(7), 12u);
  vx::AdvanceClock(40);
  RunUntilIdle();
  EXPECT_EQ(TimersSeen(7), 13u);
  SetTimer(w, 7, 10, nullptr);
  AdvanceClockAndRun(100);
  EXPECT_EQ(TimersSeen(7), 23u);
  EXPECT_TRUE(KillTimer(w, 7));
  EXPECT_FALSE(KillTimer(w, 7));
  AdvanceClockAndRun(1000);
  EXPECT_EQ(TimersSeen(7), 23u);
  DestroyWindow(w);
}

TEST_F(Timers, SeveralTimersKeepTheirOwnPeriods) {
  HWND a = MakeWindow();
  HWND b = MakeWindow();
  SetTimer(a, 5, 30, nullptr);
  SetTimer(a, 6, 50, nullptr);
  SetTimer(b, 5, 70, nullptr);
  AdvanceClockAndRun(150);
  size_t a5 = 0, a6 = 0, b5 = 0;
  for (auto& s : SeenOf({WM_TIMER})) {
    if (s.hwnd == a && s.wParam == 5) ++a5;
    if (s.hwnd == a && s.wParam == 6) ++a6;
    if (s.hwnd == b && s.wParam == 5) ++b5;
  }
  EXPECT_EQ(a5, 5u);
  EXPECT_EQ(a6, 3u);
  EXPECT_EQ(b5, 2u);
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST_F(Timers, PostedMessagesComeBeforeADueTimer) {
  HWND w = MakeWindow();
  SetTimer(w, 1, 10, nullptr);
  vx::AdvanceClock(10);
  PostMessageW(w, WM_USER + 1, 0, 0);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(w);
}

TEST_F(Timers, ThreadTimerCallsItsProcedureAndForgedTimerMessagesDoNot) {
  static int fired = 0;
  static UINT_PTR firedId = 0;
  fired = 0;
  TIMERPROC proc = [](HWND, UINT, UINT_PTR id, DWORD) {
    ++fired;
    firedId = id;
  };
  UINT_PTR id = SetTimer(nullptr, 0, 50, proc);
  ASSERT_NE(id, 0u);
  EXPECT_NE(SetTimer(nullptr, 0, 50, proc), id);  // another new id
  KillTimer(nullptr, id + 1);
  AdvanceClockAndRun(100);
  EXPECT_EQ(fired, 2);
  EXPECT_EQ(firedId, id);
  PostMessageW(nullptr, WM_TIMER, 99, reinterpret_cast<LPARAM>(proc));
  RunUntilIdle();
  EXPECT_EQ(fired, 2);
  EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST_F(Timers, GetMessageWaitsForTheClock) {
  HWND w = MakeWindow();
  SetTimer(w, 9, 300, nullptr);
  std::thread clock([] { vx::AdvanceClock(300); });
  MSG m;
  EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), 1);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(m.wParam, 9u);
  clock.join();
  DestroyWindow(w);
}

// A thread whose timer came due while it sits in a plain wait (a mutex held
// elsewhere) cannot take the timer before that wait ends: a driver moving
// virtual time to the next deadline goes on to the wait's end, and the timer
// comes once the thread pumps again. A due timer of a thread that is not
// waiting still holds time back until it is taken.
TEST_F(Timers, VirtualTimeGoesPastTheDueTimerOfAThreadInAPlainWait) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);  // held here all along
  ASSERT_NE(mutex, nullptr);
  std::atomic<bool> done{false};
  DWORD result = 0;
  uint64_t waited = 0;
  bool timerAfter = false;
  std::thread waiter([&] {
    const UINT_PTR timer = SetTimer(nullptr, 0, 10, nullptr);
    const uint64_t start = vx::ClockNow();
    result = WaitForSingleObject(mutex, 2000);
    waited = vx::ClockNow() - start;
    MSG m;
    timerAfter = PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE) != 0;
    KillTimer(nullptr, timer);
    done = true;
  });
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < giveUp)
    if (!vx::AdvanceClockToNextDeadline()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const bool ended = done;
  ReleaseMutex(mutex);  // a waiter still stuck (the fault) gets the mutex and ends
  waiter.join();
  CloseHandle(mutex);
  ASSERT_TRUE(ended) << "virtual time stood still at the due timer of a thread in a wait";
  EXPECT_EQ(result, static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_GE(waited, 2000u);
  EXPECT_TRUE(timerAfter);

  // This thread is at work, not in a wait: its due timer is its next step.
  const UINT_PTR soon = SetTimer(nullptr, 0, 10, nullptr);
  const UINT_PTR later = SetTimer(nullptr, 0, 50, nullptr);
  vx::AdvanceClock(10);
  EXPECT_FALSE(vx::AdvanceClockToNextDeadline());
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  const uint64_t before = vx::ClockNow();
  EXPECT_TRUE(vx::AdvanceClockToNextDeadline());
  EXPECT_EQ(vx::ClockNow(), before + 10);
  KillTimer(nullptr, soon);
  KillTimer(nullptr, later);
}

TEST_F(MsgWait, WakesOnAQueuedMessageAnEventAPostAndATimer) {
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  MSG m;
  PostMessageW(nullptr, WM_USER, 0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
  }

  std::thread setter([ev] { SetEvent(ev); });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
  setter.join();

  const DWORD me = GetCurrentThreadId();
  std::thread poster([me] { PostThreadMessageW(me, WM_USER + 1, 0, 0); });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, INFINITE, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
  poster.join();
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));

  uint64_t t0 = vx::ClockNow();
  std::thread clock([t0] {
    EXPECT_TRUE(vx::AwaitDeadline(t0 + 500));
    vx::AdvanceClock(500);
  });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 500, QS_ALLINPUT), WAIT_TIMEOUT);
  clock.join();

  HWND w = MakeWindow();
  SetTimer(w, 1, 200, nullptr);
  std::thread clock2([] { vx::AdvanceClock(200); });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, INFINITE, QS_TIMER), WAIT_OBJECT_0 + 1);
  clock2.join();
  // A due timer does not end a wait for posted messages only.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 0, QS_POSTMESSAGE), WAIT_TIMEOUT);
  DestroyWindow(w);
  CloseHandle(ev);
}

TEST_F(MsgWait, WakesOnASendFromAnotherThread) {
  HWND w = MakeWindow();
  auto sent = std::async(std::launch::async, [w] { return SendMessageW(w, kDouble, 8, 0); });
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_SENDMESSAGE), WAIT_OBJECT_0);
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));  // delivers the send, returns nothing
  EXPECT_EQ(sent.get(), 16);
  DestroyWindow(w);
}

TEST_F(Messages, PostLogRecordsWhatWasPosted) {
  HWND w = MakeWindow();
  vx::wintest::StartPostLog();
  PostMessageW(w, WM_USER + 10, 1, 2);
  PostThreadMessageW(GetCurrentThreadId(), WM_USER + 11, 3, 4);
  auto log = vx::wintest::TakePostLog();
  vx::wintest::StopPostLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].hwnd, w);
  EXPECT_EQ(log[0].message, static_cast<UINT>(WM_USER + 10));
  EXPECT_EQ(log[0].lParam, 2);
  EXPECT_EQ(log[1].hwnd, nullptr);
  EXPECT_EQ(log[1].wParam, 3u);
  DestroyWindow(w);
}

TEST_F(Messages, BroadcastReachesTopLevelWindowsOnly) {
  HWND a = MakeWindow(u"A");
  HWND b = MakeWindow();
  HWND child = MakeWindow(nullptr, WS_CHILD, a);
  HWND hidden = MakeWindow(nullptr, 0, HWND_MESSAGE);
  EXPECT_TRUE(PostMessageW(HWND_BROADCAST, WM_USER + 50, 1, 0));
  RunUntilIdle();
  std::vector<HWND> got;
  for (auto& s : SeenOf({WM_USER + 50})) got.push_back(s.hwnd);
  std::sort(got.begin(), got.end());
  std::vector<HWND> expected{a, b};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
  (void)child;
  DestroyWindow(a);
  DestroyWindow(b);
  DestroyWindow(hidden);
}
