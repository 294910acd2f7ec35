#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "common/CThread.h"
#include "common/CapiMutex.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "tests/support/TestSupport.h"

namespace {

struct ThreadVirtualTime : testing::Test {
  void SetUp() override { vx::SetVirtualClock(true); }
  void TearDown() override { vx::SetVirtualClock(false); }
};

// Shows what the base keeps, and a body of the usual shape: wait on the stop
// event in short rounds, return when it comes. `release` lets a test hold the
// body after the stop (ignoring it until then).
class Worker : public CThread {
 public:
  explicit Worker(bool ignoreStop = false) : m_ignoreStop(ignoreStop) {
    m_started = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~Worker() override {
    TerminateThread(INFINITE);  // the body uses our members: stop it while they exist
    CloseEvent(&m_started);
    CloseEvent(&m_release);
  }

  unsigned long EntryPoint() override {
    ++m_runs;
    ::SetEvent(m_started);
    if (m_ignoreStop) {
      ::WaitForSingleObject(m_release, INFINITE);
      return 7;
    }
    while (WaitForSingleObject(m_hStopEvent, 25) != WAIT_OBJECT_0) {
    }
    ++m_stops;
    ::WaitForSingleObject(m_release, INFINITE);
    return 0;
  }

  bool AwaitStart() { return ::WaitForSingleObject(m_started, 30000) == WAIT_OBJECT_0; }
  void Release() { ::SetEvent(m_release); }
  DWORD ThreadId() const { return m_dwThreadId; }

  std::atomic<int> m_runs{0};
  std::atomic<int> m_stops{0};

 private:
  const bool m_ignoreStop;
  HANDLE m_started;
  HANDLE m_release;
};

// Ends the body by itself: EntryPoint returns at once.
class QuickWorker : public CThread {
 public:
  unsigned long EntryPoint() override { return 5; }
  DWORD ThreadId() const { return m_dwThreadId; }
};

// StillRunning turns false only when the body has returned and cleaned up;
// nothing signals that moment, so look until it has happened.
bool AwaitIdle(CThread& t) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (t.StillRunning())
    if (std::chrono::steady_clock::now() > until) return false;
    else std::this_thread::yield();
  return true;
}

class CountedMutex : public CapiMutex {
 public:
  using CapiMutex::CapiMutex;
  LONG Count() const { return m_nLockCount; }
  HANDLE Handle() const { return m_hMutex; }
};

bool LockElsewhere(CapiMutex& m, DWORD ms) {
  // The other thread unlocks before it ends, so the mutex is never left abandoned.
  return std::async(std::launch::async, [&m, ms] {
    bool got = m.Lock(ms);
    if (got) m.Unlock();
    return got;
  }).get();
}

std::string Marker(const std::string& name) { return vxtest::Root() + "/marker-" + name; }

void Touch(const std::string& name) { std::ofstream(Marker(name)) << "x"; }

// Another process's progress: only the file system tells, so look until it does.
bool AwaitMarker(const std::string& name) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(Marker(name))) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace

TEST(CThread, StopsWithinTheTimeOut) {
  Worker w;
  EXPECT_FALSE(w.StillRunning());
  EXPECT_TRUE(w.TerminateThread(1000));  // nothing to stop
  ASSERT_TRUE(w.StartThread());
  ASSERT_TRUE(w.AwaitStart());
  EXPECT_TRUE(w.StillRunning());
  EXPECT_NE(w.ThreadId(), 0u);
  w.Release();
  EXPECT_TRUE(w.TerminateThread(30000));
  EXPECT_FALSE(w.StillRunning());
  EXPECT_EQ(w.ThreadId(), 0u);
  EXPECT_EQ(w.m_stops.load(), 1);
}

TEST(CThread, TerminateWithoutWaitingLeavesTheThreadUntilItsBodyReturns) {
  Worker w;
  ASSERT_TRUE(w.StartThread());
  ASSERT_TRUE(w.AwaitStart());
  EXPECT_TRUE(w.TerminateThread(0));
  EXPECT_TRUE(w.StillRunning());  // the body waits for Release after seeing the stop
  w.Release();
  ASSERT_TRUE(AwaitIdle(w));
  EXPECT_EQ(w.m_stops.load(), 1);
  EXPECT_EQ(w.ThreadId(), 0u);
}

TEST(CThread, StartingAgainStopsTheFirstRun) {
  Worker w;
  w.Release();  // bodies end as soon as they see the stop
  ASSERT_TRUE(w.StartThread());
  ASSERT_TRUE(w.AwaitStart());
  ASSERT_TRUE(w.StartThread());
  EXPECT_EQ(w.m_stops.load(), 1);  // the first run has ended before the second began
  ASSERT_TRUE(w.AwaitStart());
  EXPECT_EQ(w.m_runs.load(), 2);
  EXPECT_TRUE(w.StillRunning());
  EXPECT_NE(w.ThreadId(), 0u);
}

TEST_F(ThreadVirtualTime, StartingAgainFailsWhileTheBodyIgnoresTheStop) {
  Worker w(true);
  ASSERT_TRUE(w.StartThread());
  ASSERT_TRUE(w.AwaitStart());
  uint64_t t0 = vx::ClockNow();
  auto second = std::async(std::launch::async, [&w] { return w.StartThread(); });
  ASSERT_TRUE(vx::AwaitDeadline(t0 + 1000));
  vx::AdvanceClock(1000);
  EXPECT_FALSE(second.get());
  EXPECT_TRUE(w.StillRunning());
  EXPECT_EQ(w.m_runs.load(), 1);
  w.Release();
}

TEST(CThread, BodyReturningByItselfClearsTheThread) {
  QuickWorker w;
  ASSERT_TRUE(w.StartThread());
  ASSERT_TRUE(AwaitIdle(w));
  EXPECT_EQ(w.ThreadId(), 0u);
  EXPECT_TRUE(w.TerminateThread(1000));
  // Runs again after it ended by itself.
  ASSERT_TRUE(w.StartThread());
  ASSERT_TRUE(AwaitIdle(w));
}

TEST(CThread, CustomRoutineGetsTheObject) {
  static std::atomic<CThread*> seen{nullptr};
  QuickWorker w;
  size_t handles = vx::OpenHandleCount();
  ASSERT_TRUE(w.StartThread([](void* p) -> unsigned long {
    seen = static_cast<CThread*>(p);
    return 9;
  }));
  EXPECT_FALSE(w.StartThread(nullptr));
  EXPECT_TRUE(w.TerminateThread(30000));  // the routine does not clean up: the wait sees the end
  EXPECT_EQ(seen.load(), &w);
  EXPECT_FALSE(w.StillRunning());
  EXPECT_EQ(vx::OpenHandleCount(), handles);  // the finished thread's handle is closed
}

// A body that destroys its own object, as a worker that closes itself on a
// failure does; it then still runs on, touching only what it kept.
class SelfDestroying : public CThread {
 public:
  explicit SelfDestroying(HANDLE done) : m_done(done) {}
  unsigned long EntryPoint() override {
    HANDLE done = m_done;
    EXPECT_FALSE(TerminateThread(INFINITE));  // waiting for itself would never end
    delete this;
    ::SetEvent(done);
    return 0;
  }

 private:
  HANDLE m_done;
};

TEST(CThread, ABodyMayDestroyItsOwnObject) {
  HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  size_t handles = vx::OpenHandleCount();
  auto* worker = new SelfDestroying(done);
  ASSERT_TRUE(worker->StartThread());
  ASSERT_EQ(::WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(vx::OpenHandleCount(), handles);  // its thread and stop event are closed
  CloseHandle(done);
}

// A body that ignores the stop outlives the time-out; the object must not be
// freed under it. The body touches the object after it is let go, so freeing
// it earlier would show up under AddressSanitizer.
class Stubborn : public CThread {
 public:
  explicit Stubborn(HANDLE release) : m_release(release) {}
  unsigned long EntryPoint() override {
    HANDLE release = m_release;
    entered = true;
    ::WaitForSingleObject(release, INFINITE);
    m_bPause = !m_bPause;  // the object must still be there
    touchedAfterRelease = true;
    return 0;
  }
  static inline std::atomic<bool> entered{false};
  static inline std::atomic<bool> touchedAfterRelease{false};

 private:
  HANDLE m_release;
};

TEST_F(ThreadVirtualTime, DestroyingAnObjectWhoseBodyIgnoresTheStopWaitsForTheBody) {
  Stubborn::entered = false;
  Stubborn::touchedAfterRelease = false;
  HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto* w = new Stubborn(release);
  ASSERT_TRUE(w->StartThread());
  while (!Stubborn::entered) std::this_thread::yield();
  uint64_t t0 = vx::ClockNow();
  std::atomic<bool> deleted{false};
  std::thread deleter([&] {
    delete w;
    deleted = true;
  });
  ASSERT_TRUE(vx::AwaitDeadline(t0 + 1000));  // the destructor's bounded stop
  vx::AdvanceClock(1000);
  // ... has failed; it now waits on (no ASSERT: the body must be let go in any case)
  EXPECT_TRUE(vx::AwaitDeadline(t0 + 1000 + 5000, 10000));
  EXPECT_FALSE(deleted.load());
  ::SetEvent(release);
  deleter.join();
  EXPECT_TRUE(deleted.load());
  EXPECT_TRUE(Stubborn::touchedAfterRelease.load());
  CloseHandle(release);
}

TEST(CThread, CopiesShareTheHandles) {
  Worker w;
  w.Release();
  ASSERT_TRUE(w.StartThread());
  ASSERT_TRUE(w.AwaitStart());
  {
    CThread copy(w);
    EXPECT_TRUE(copy.StillRunning());
    EXPECT_TRUE(copy.TerminateThread(30000));  // stops the same thread through the shared stop event
  }
  EXPECT_EQ(w.m_stops.load(), 1);
  EXPECT_FALSE(w.StillRunning());
}

TEST(CapiMutex, RecursiveForItsOwnerAndExclusiveForOthers) {
  CountedMutex m;
  EXPECT_FALSE(m.Lock(0));  // no handle yet
  m.Unlock();
  ASSERT_TRUE(m.Create());
  EXPECT_TRUE(m.Lock(0));
  EXPECT_TRUE(m.Lock(0));
  EXPECT_EQ(m.Count(), 2);
  EXPECT_FALSE(LockElsewhere(m, 0));
  m.Unlock();
  EXPECT_FALSE(LockElsewhere(m, 0));  // still held once
  m.Unlock();
  EXPECT_EQ(m.Count(), 0);
  m.Unlock();  // one Unlock too many: nothing
  EXPECT_EQ(m.Count(), 0);
  EXPECT_TRUE(LockElsewhere(m, 0));
}

TEST(CapiMutex, UnlockByAnotherThreadDoesNothing) {
  CountedMutex m;
  ASSERT_TRUE(m.Create());
  ASSERT_TRUE(m.Lock(0));
  std::async(std::launch::async, [&m] { m.Unlock(); }).get();
  EXPECT_EQ(m.Count(), 1);
  EXPECT_FALSE(LockElsewhere(m, 0));
  m.Unlock();
  EXPECT_TRUE(LockElsewhere(m, 0));
}

TEST(CapiMutex, DoubleUnlockAfterOneLockReleasesOnce) {
  CountedMutex m;
  ASSERT_TRUE(m.Create());
  // Hold one level directly on the platform mutex, then one through the object.
  ASSERT_EQ(WaitForSingleObject(m.Handle(), 0), WAIT_OBJECT_0);
  ASSERT_TRUE(m.Lock(0));
  m.Unlock();
  m.Unlock();
  EXPECT_FALSE(LockElsewhere(m, 0));  // the direct level is still held
  EXPECT_TRUE(ReleaseMutex(m.Handle()));
  EXPECT_TRUE(LockElsewhere(m, 0));
}

TEST_F(ThreadVirtualTime, LockTimesOutWithTheClock) {
  CapiMutex m;
  ASSERT_TRUE(m.Create());
  ASSERT_TRUE(m.Lock(0));
  uint64_t t0 = vx::ClockNow();
  auto other = std::async(std::launch::async, [&m] { return m.Lock(4000); });
  ASSERT_TRUE(vx::AwaitDeadline(t0 + 4000));
  vx::AdvanceClock(4000);
  EXPECT_FALSE(other.get());
  m.Unlock();
}

TEST(CapiMutex, CopySharesTheMutexAndLeavesItOpen) {
  CountedMutex m;
  ASSERT_TRUE(m.Create());
  size_t handles = vx::OpenHandleCount();
  {
    CountedMutex copy(m);
    EXPECT_EQ(copy.Handle(), m.Handle());
    EXPECT_EQ(copy.Count(), 0);
    ASSERT_TRUE(m.Lock(0));
    EXPECT_FALSE(LockElsewhere(copy, 0));  // the same mutex
    m.Unlock();
    EXPECT_TRUE(LockElsewhere(copy, 0));
  }
  EXPECT_EQ(vx::OpenHandleCount(), handles);
  EXPECT_TRUE(m.Lock(0));  // the handle is still open
  m.Unlock();

  // A copy of an empty mutex is not attached, so its own Create is its own to close.
  CountedMutex empty;
  CountedMutex emptyCopy(empty);
  ASSERT_TRUE(emptyCopy.Create());
  // Create on a copy replaces the shared handle with its own, which it closes.
  {
    CountedMutex copy(m);
    ASSERT_TRUE(copy.Create());
    EXPECT_NE(copy.Handle(), m.Handle());
  }
  EXPECT_EQ(vx::OpenHandleCount(), handles + 1);  // only emptyCopy's own handle is new
}

TEST(CapiMutex, AMutexLeftByAnEndedThreadIsTaken) {
  CountedMutex m;
  ASSERT_TRUE(m.Create());
  std::thread([&m] { m.Lock(0); }).join();  // ends holding it
  EXPECT_TRUE(m.Lock(0));
  EXPECT_EQ(m.Count(), 2);  // the dead thread's level is never undone; ours is
  m.Unlock();
  EXPECT_TRUE(LockElsewhere(m, 0));
}

TEST(CapiMutex, DestructionUnlocksOneLevel) {
  auto* m = new CountedMutex;
  ASSERT_TRUE(m->Create());
  CountedMutex copy(*m);
  ASSERT_TRUE(m->Lock(0));
  EXPECT_FALSE(LockElsewhere(copy, 0));
  delete m;  // unlocks, and closes the handle the copy shares
  EXPECT_FALSE(copy.Lock(0));  // the shared handle is gone: refused, not a crash
}

// Holds the named mutex until the parent says "go", then releases it and
// stays alive until "done", so that the parent sees the release, not the exit.
VEXLO_TEST_CHILD(hold_named_mutex) {
  CapiMutex m;
  if (!m.Create(u"VexloTestSharedMutex") || !m.Lock(0)) return 1;
  Touch("held");
  if (!AwaitMarker("go")) return 2;
  m.Unlock();
  return AwaitMarker("done") ? 0 : 3;
}

TEST(CapiMutex, NamedMutexIsSharedWithAnotherProcess) {
  for (const char* name : {"held", "go", "done"}) std::filesystem::remove(Marker(name));
  CapiMutex m;
  ASSERT_TRUE(m.Create(u"VexloTestSharedMutex"));
  int child = vxtest::SpawnChild("hold_named_mutex");
  ASSERT_GT(child, 0);
  ASSERT_TRUE(AwaitMarker("held"));
  EXPECT_FALSE(m.Lock(0));
  {
    // While the other process holds it, a wait with a time-out ends with virtual time.
    vx::SetVirtualClock(true);
    uint64_t t0 = vx::ClockNow();
    auto timed = std::async(std::launch::async, [&m] { return m.Lock(5000); });
    EXPECT_TRUE(vx::AwaitDeadline(t0 + 5000));
    vx::AdvanceClock(5000);
    EXPECT_FALSE(timed.get());
    vx::SetVirtualClock(false);
  }
  Touch("go");
  EXPECT_TRUE(m.Lock(30000));
  m.Unlock();
  Touch("done");
  EXPECT_EQ(vxtest::WaitChild(child), 0);
}
