/*
 * Checks events, mutexes, critical sections and the waits on them, within one thread, between
 * threads and between processes. Most tests put objects into a known state and then wait with a
 * zero time-out, which reads the state without blocking but also takes an auto-reset event or a
 * mutex. Because mutexes and critical sections belong to threads, ownership is probed from a
 * second thread. Time-outs run on a virtual clock that the test advances itself, and the tests
 * across processes start child programs that report through exit codes and marker files.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "platform/kernel/Clock.h"
#include "platform/kernel/DeviceRoot.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "tests/support/TestSupport.h"

namespace {

// The clock setting is shared by the whole process, so TearDown switches it back; it also runs
// after a failed assertion, and later tests get real time again.
struct SyncVirtualTime : testing::Test {
  void SetUp() override { vx::SetVirtualClock(true); }
  void TearDown() override { vx::SetVirtualClock(false); }
};

// A handle that cannot be waited on.
struct PlainObject : vx::KernelObject {};

// Result of a wait done on another thread.
DWORD WaitElsewhere(HANDLE h, DWORD ms) {
  // Uses a new thread because a mutex lets its owner in again, so a wait on the calling thread
  // would not show that it is held. The call blocks until that wait ends. If the wait takes a
  // mutex, the thread ends while owning it and so abandons it.
  return std::async(std::launch::async, [h, ms] { return WaitForSingleObject(h, ms); }).get();
}

}  // namespace

TEST(Event, ResetModesAndInitialStates) {
  struct Case {
    BOOL manual, initial;
    DWORD first, second;  // two waits with no time-out
  };
  const Case cases[] = {
      {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},  // an auto-reset event lets one wait through
      {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},  // a manual-reset event stays set
  };
  for (const auto& c : cases) {
    HANDLE ev = CreateEventW(nullptr, c.manual, c.initial, nullptr);
    ASSERT_NE(ev, nullptr);
    // These two waits show the initial state and whether a successful wait clears it: an
    // auto-reset event created set gives success and then a time-out.
    EXPECT_EQ(WaitForSingleObject(ev, 0), c.first);
    EXPECT_EQ(WaitForSingleObject(ev, 0), c.second);
    EXPECT_TRUE(SetEvent(ev));
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    // For an auto-reset event the wait above has already cleared it; for a manual-reset event this
    // call is what makes the next wait time out.
    EXPECT_TRUE(ResetEvent(ev));
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(ev));
  }
}

TEST(Event, AutoResetWakesOneWaiterManualResetWakesAll) {
  HANDLE autoEv = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE threads[2];
  // Each thread ends as soon as its wait succeeds, so waiting on the thread handles shows which of
  // them got through.
  for (auto& t : threads)
    t = vx::StartThreadFunction([autoEv] { return WaitForSingleObject(autoEv, INFINITE); }, 0, nullptr);
  // It does not matter whether the threads are waiting yet: the event stays set until one wait
  // takes it.
  SetEvent(autoEv);
  DWORD first = WaitForMultipleObjects(2, threads, FALSE, INFINITE);
  // Guards the index 1 - first below, which is valid just for 0 and 1.
  ASSERT_LT(first, 2u);
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT);  // taken by the one that woke
  EXPECT_EQ(WaitForSingleObject(threads[1 - first], 0), WAIT_TIMEOUT);
  SetEvent(autoEv);
  EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, INFINITE), WAIT_OBJECT_0);

  HANDLE manualEv = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE more[3];
  for (auto& t : more)
    t = vx::StartThreadFunction([manualEv] { return WaitForSingleObject(manualEv, INFINITE); }, 0, nullptr);
  // A thread that starts its wait after this call still gets through, because no wait clears a
  // manual-reset event.
  SetEvent(manualEv);
  EXPECT_EQ(WaitForMultipleObjects(3, more, TRUE, INFINITE), WAIT_OBJECT_0);
  for (HANDLE h : threads) CloseHandle(h);
  for (HANDLE h : more) CloseHandle(h);
  CloseHandle(autoEv);
  CloseHandle(manualEv);
}

TEST(Wait, AnyGivesTheFirstSignalledAllTakesNothingUntilEverythingIsReady) {
  HANDLE ev[3];
  for (auto& e : ev) e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Set in the order 2, 1, yet the wait reports 1 first: the lowest index wins, not the earliest
  // signal. Each wait takes just the event it reports, so the next one finds 2 and the third finds
  // nothing.
  SetEvent(ev[2]);
  SetEvent(ev[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, ev, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, ev, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, ev, FALSE, 0), WAIT_TIMEOUT);

  SetEvent(ev[0]);
  SetEvent(ev[1]);
  // ev[2] is not set, so waiting for all three times out. Had the wait taken ev[0] and ev[1] on
  // the way, the wait for those two below would fail.
  EXPECT_EQ(WaitForMultipleObjects(3, ev, TRUE, 0), WAIT_TIMEOUT);
  // The failed wait-all left both set events alone.
  EXPECT_EQ(WaitForMultipleObjects(2, ev, TRUE, 0), WAIT_OBJECT_0);
  // The successful wait for all did take both events, so neither is left.
  EXPECT_EQ(WaitForMultipleObjects(2, ev, FALSE, 0), WAIT_TIMEOUT);
  for (HANDLE e : ev) CloseHandle(e);
}

TEST_F(SyncVirtualTime, TimeOutsEndWithVirtualTimeAndInfiniteWaitsDoNot) {
  HANDLE ev[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  for (BOOL all : {FALSE, TRUE}) {
    uint64_t t0 = vx::ClockNow();
    // 0xDEAD is not a value the wait is expected to return, so it marks a wait that has not ended
    // yet.
    std::atomic<DWORD> result{0xDEAD};
    std::thread waiter([&] { result = WaitForMultipleObjects(2, ev, all, 1000); });
    // The deadline must be in place before the clock moves. A waiter that began after the advance
    // would count its 1000 ms from a later time, and the join below would not return. The step of
    // 999 and then 1 tests the exact edge.
    ASSERT_TRUE(vx::AwaitDeadline(t0 + 1000));
    vx::AdvanceClock(999);
    EXPECT_EQ(result.load(), 0xDEADu);  // the deadline has not come, so the wait cannot have ended
    vx::AdvanceClock(1);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
  }
  std::atomic<DWORD> result{0xDEAD};
  std::thread waiter([&] { result = WaitForSingleObject(ev[1], INFINITE); });
  // The waiter may or may not be waiting by now. Either way the event set next is manual-reset and
  // stays set, so the join returns.
  vx::AdvanceClock(10000000);
  SetEvent(ev[1]);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  for (HANDLE e : ev) CloseHandle(e);
}

TEST(Wait, BadHandlesAndArgumentsFail) {
  HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(closed);
  // A valid, open handle to an object that has no signalled state, so it is refused for its kind
  // and not because it is closed.
  HANDLE plain = vx::InsertHandle(std::make_shared<PlainObject>());
  for (HANDLE h : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, closed, plain}) {
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  // Created set, so a wait on it alone would succeed. In the mixed array below the closed handle
  // fails the whole call even though the first handle is ready.
  HANDLE ev = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE mixed[2] = {ev, closed};
  EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_FAILED);
  // The same handle twice is refused when waiting for all. When waiting for any it is accepted:
  // the array of MAXIMUM_WAIT_OBJECTS equal handles further down returns index 0.
  HANDLE twice[2] = {ev, ev};
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // One element more than the limit, so the same array serves for the count that is too large, for
  // zero and for the largest count allowed.
  HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
  for (auto& h : many) h = ev;
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(0, many, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(SetEvent(plain));
  EXPECT_FALSE(ReleaseMutex(ev));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(ev);
  CloseHandle(plain);
}

TEST(Wait, OwnWakeConditionEndsTheWait) {
  std::atomic<bool> flag{false};
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto waiting = std::async(std::launch::async, [&] {
    return vx::WaitForObjects(1, &ev, false, INFINITE, [&] { return flag.load(); });
  });
  // The flag is set before the notification, so a waiter woken by it finds the condition true. A
  // wait that starts later finds it true on its first check.
  flag = true;
  vx::NotifyWaiters();
  // The condition is reported with the index after the last handle: 1 for one handle, and 0 in the
  // call below, which has no handles.
  EXPECT_EQ(waiting.get(), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(vx::WaitForObjects(0, nullptr, false, INFINITE, [] { return true; }), WAIT_OBJECT_0);
  CloseHandle(ev);
}

TEST(Mutex, RecursiveForItsOwnerAndReleasedOnlyByIt) {
  // Created with TRUE, the mutex is already held once by this thread. The wait below makes it two
  // levels, so two releases are needed before another thread can take it, and a third one fails.
  HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // second level
  EXPECT_EQ(WaitElsewhere(m, 0), WAIT_TIMEOUT);
  auto other = std::async(std::launch::async, [m] {
    // The last error is kept per thread, so it has to be cleared and read on the thread that makes
    // the call.
    SetLastError(0);
    BOOL ok = ReleaseMutex(m);
    return std::make_pair(ok, GetLastError());
  }).get();
  EXPECT_FALSE(other.first);
  EXPECT_EQ(other.second, static_cast<DWORD>(ERROR_NOT_OWNER));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitElsewhere(m, 0), WAIT_TIMEOUT);  // one level still held
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  // Free now; a thread that takes it and ends abandons it, see below.
  HANDLE unowned = CreateMutexW(nullptr, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(unowned, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(unowned));
  CloseHandle(unowned);
  CloseHandle(m);
}

TEST(Mutex, AbandonedByAnEndedThreadIsReportedOnce) {
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  // Both a thread of the layer and a plain std::thread abandon what they hold.
  HANDLE t = vx::StartThreadFunction([m] { return WaitForSingleObject(m, 0); }, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  // The unset event stands first, so the result also shows how the index is added: the mutex is at
  // 1 and gives WAIT_ABANDONED_0 + 1.
  HANDLE both[2] = {ev, m};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_ABANDONED_0 + 1);
  EXPECT_TRUE(ReleaseMutex(m));  // the waiter owns it now
  // The next wait reports plain success: being abandoned is reported to one owner and then
  // forgotten.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m));

  // The join makes sure the thread has ended, and with it its ownership, before the wait below.
  std::thread([m] { WaitForSingleObject(m, 0); }).join();
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(t);
  CloseHandle(m);
  CloseHandle(ev);
}

TEST(Names, SameNameOpensTheSameObjectOfTheSameKind) {
  // Starts with the very error that means "existed", so the zero below proves that creating a new
  // name resets it.
  SetLastError(ERROR_ALREADY_EXISTS);
  HANDLE m1 = CreateMutexW(nullptr, TRUE, u"VexloSyncTestMutex");
  ASSERT_NE(m1, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  HANDLE m2 = CreateMutexW(nullptr, TRUE, u"VexloSyncTestMutex");  // existed: not taken again
  ASSERT_NE(m2, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitElsewhere(m2, 0), WAIT_TIMEOUT);
  // Had the second create taken the mutex again, this one release would leave one level held and
  // the wait on the other thread below would time out.
  EXPECT_TRUE(ReleaseMutex(m2));  // one object: releasing through either handle
  EXPECT_EQ(WaitElsewhere(m1, 0), WAIT_OBJECT_0);

  // Events and mutexes share one set of names, so a name in use by a mutex cannot be opened as an
  // event; the reverse is checked below.
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"VexloSyncTestMutex"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  HANDLE e1 = CreateEventW(nullptr, TRUE, FALSE, u"VexloSyncTestEvent");
  HANDLE e2 = CreateEventW(nullptr, FALSE, FALSE, u"VexloSyncTestEvent");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"VexloSyncTestEvent"), nullptr);
  SetEvent(e2);
  EXPECT_EQ(WaitForSingleObject(e1, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e1, 0), WAIT_OBJECT_0);  // manual reset, as first created
  CloseHandle(e1);
  CloseHandle(e2);
  CloseHandle(m1);
  CloseHandle(m2);
  // The last handle gone, the name is new again.
  HANDLE again = CreateMutexW(nullptr, FALSE, u"VexloSyncTestMutex");
  // The wait on the other thread above left the mutex abandoned. That state goes with the last
  // handle, so the new object starts clean.
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);  // and not abandoned any more
  ReleaseMutex(again);
  CloseHandle(again);
}

// Exit code 0 when creating the named mutex found it existing (args[1] "1") or new ("0").
VEXLO_TEST_CHILD(open_named_mutex) {
  // Turns each char into one UTF-16 unit, which is correct for the ASCII names the tests pass.
  std::u16string name(args[0].begin(), args[0].end());
  HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!m) return 2;
  // Read directly after the create, because a later call could change the last error. Exit code 2
  // is kept for a create that failed, apart from 1 for the wrong answer.
  bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  return existed == (args[1] == "1") ? 0 : 1;
}

// Takes the named mutex and ends without releasing it.
VEXLO_TEST_CHILD(take_named_mutex_and_die) {
  std::u16string name(args[0].begin(), args[0].end());
  HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
  // Returns while owning the mutex and with its handle open, so ownership ends just because the
  // process does. Exit code 0 means the mutex was really taken.
  return m && WaitForSingleObject(m, 10000) == WAIT_OBJECT_0 ? 0 : 1;
}

TEST(Names, NamedMutexAcrossProcesses) {
  // Open here but not owned: the first child finds the name existing, and the third can take the
  // mutex without waiting for this process.
  HANDLE m = CreateMutexW(nullptr, FALSE, u"VexloCrossA");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(vxtest::WaitChild(vxtest::SpawnChild("open_named_mutex", {"VexloCrossA", "1"})), 0);
  EXPECT_EQ(vxtest::WaitChild(vxtest::SpawnChild("open_named_mutex", {"VexloCrossB", "0"})), 0);

  // A process that dies holding the mutex leaves it abandoned for the next owner.
  EXPECT_EQ(vxtest::WaitChild(vxtest::SpawnChild("take_named_mutex_and_die", {"VexloCrossA"})), 0);
  // The exit status has been collected by now, so the child is gone. Its death is reported once,
  // and the wait after the release gives plain success.
  EXPECT_EQ(WaitForSingleObject(m, 10000), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
}

// Takes the named mutex args[0], says so in the file args[1] and holds it
// until the file args[2] exists.
VEXLO_TEST_CHILD(hold_named_mutex) {
  std::u16string name(args[0].begin(), args[0].end());
  HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!m || WaitForSingleObject(m, 10000) != WAIT_OBJECT_0) return 1;
  // Written after the mutex is taken, so the parent, which polls for this file, knows that the
  // mutex is held once it appears.
  std::ofstream(args[1]) << "held";
  // Looks every 5 ms and gives up after about 30 seconds of sleeping, so the child does not stay
  // for ever if the parent fails before writing the file.
  for (int waited = 0; !std::filesystem::exists(args[2]); waited += 5) {
    if (waited > 30000) return 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ReleaseMutex(m) ? 0 : 3;
}

// A clean-up tool moves the run folder away while a process has a named
// mutex open; a process that opens the name afterwards meets a new folder.
// The two still exclude each other.
TEST(Names, ANamedMutexFollowsItsNameWhenTheRunFolderIsMovedAway) {
  namespace fs = std::filesystem;
  HANDLE m = CreateMutexW(nullptr, FALSE, u"VexloMovedRun");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  // Must be free before the folder moves, or the child could not take it.
  ASSERT_TRUE(ReleaseMutex(m));
  const std::string run = vx::DeviceRunFolder(), moved = run + ".moved";
  // These names extend the run folder's own name, so the files lie beside the folder and stay in
  // place when it is renamed.
  const std::string held = run + "-held", release = run + "-release";
  // Clears what an interrupted run may have left: a filled target folder would make the rename
  // fail, an old "held" file would end the polling too early, and an old "release" file would let
  // the child go at once.
  fs::remove_all(moved);
  fs::remove(held);
  fs::remove(release);
  fs::rename(run, moved);
  const int child = vxtest::SpawnChild("hold_named_mutex", {"VexloMovedRun", held, release});
  for (int waited = 0; waited < 30000 && !fs::exists(held); waited += 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(fs::exists(held));
  // The handle was opened before the move and the child's after it; the time-out shows that both
  // still mean one mutex.
  EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the other process holds it";
  std::ofstream(release) << "go";
  EXPECT_EQ(vxtest::WaitChild(child), 0);
  // Plain success and not WAIT_ABANDONED_0, because the child released the mutex before it ended.
  EXPECT_EQ(WaitForSingleObject(m, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
  fs::remove_all(moved);
  fs::remove(held);
  fs::remove(release);
}

TEST(CriticalSection, RecursiveAndExclusive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  auto tryElsewhere = [&] {
    // A section taken by the probe is left on the same thread, since it belongs to the thread that
    // entered it; otherwise the last probe would leave it held by a thread that has ended.
    return std::async(std::launch::async, [&] {
      BOOL got = TryEnterCriticalSection(&cs);
      if (got) LeaveCriticalSection(&cs);
      return got;
    }).get();
  };
  EXPECT_FALSE(tryElsewhere());
  // Two entries were made above, one by Enter and one by TryEnter, so this first leave keeps the
  // section held and the second one frees it.
  LeaveCriticalSection(&cs);
  EXPECT_FALSE(tryElsewhere());  // still held once
  LeaveCriticalSection(&cs);
  EXPECT_TRUE(tryElsewhere());
  DeleteCriticalSection(&cs);
}
