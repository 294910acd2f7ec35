#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/kernel/Clock.h"
#include "platform/kernel/ClockWaits.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"

namespace {

struct VirtualTime : testing::Test {
  void SetUp() override { vx::SetVirtualClock(true); }
  void TearDown() override {
    vx::ResetClockLocalTime();
    vx::SetVirtualClock(false);
  }
};

SYSTEMTIME Make(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s, WORD ms) {
  SYSTEMTIME st{};
  st.wYear = y;
  st.wMonth = mo;
  st.wDay = d;
  st.wHour = h;
  st.wMinute = mi;
  st.wSecond = s;
  st.wMilliseconds = ms;
  return st;
}

uint64_t Ticks(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

using TimeFields = std::tuple<WORD, WORD, WORD, WORD, WORD, WORD, WORD, WORD>;
TimeFields Fields(const SYSTEMTIME& s) {
  return {s.wYear, s.wMonth, s.wDay, s.wDayOfWeek, s.wHour, s.wMinute, s.wSecond, s.wMilliseconds};
}

}  // namespace

TEST_F(VirtualTime, StandsStillUntilAdvancedAndWrapsTheTickCount) {
  uint64_t t0 = vx::ClockNow();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // real time passes, virtual time does not
  EXPECT_EQ(vx::ClockNow(), t0);
  vx::AdvanceClock(1500);
  EXPECT_EQ(GetTickCount64(), t0 + 1500);

  // Up to 5 ms before the 32-bit count wraps, then past it.
  uint64_t now = vx::ClockNow();
  vx::AdvanceClock(0x100000000ULL - (now & 0xFFFFFFFFu) - 5);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFFBu);
  uint64_t before = GetTickCount64();
  vx::AdvanceClock(10);
  EXPECT_EQ(GetTickCount(), 5u);
  EXPECT_EQ(GetTickCount64(), before + 10);

  // Back in real time the clock runs on from the virtual reading.
  uint64_t last = vx::ClockNow();
  vx::SetVirtualClock(false);
  EXPECT_GE(vx::ClockNow(), last);
  vx::AdvanceClock(100000);  // ignored in real time
  EXPECT_LT(vx::ClockNow(), last + 100000);
}

TEST_F(VirtualTime, SleepEndsExactlyWhenVirtualTimePassesItsDeadline) {
  uint64_t t0 = vx::ClockNow();
  std::atomic<bool> done{false};
  std::thread sleeper([&] {
    Sleep(500);
    done = true;
  });
  ASSERT_TRUE(vx::AwaitDeadline(t0 + 500));
  vx::AdvanceClock(499);
  EXPECT_FALSE(done.load());  // the clock has not reached the deadline, so it cannot have ended
  vx::AdvanceClock(1);
  sleeper.join();
  EXPECT_TRUE(done.load());
}

TEST_F(VirtualTime, AdvancesToTheNextRegisteredDeadline) {
  uint64_t t0 = vx::ClockNow();
  std::thread a([] { Sleep(300); });
  std::thread b([] { Sleep(100); });
  ASSERT_TRUE(vx::AwaitDeadline(t0 + 300));
  ASSERT_TRUE(vx::AwaitDeadline(t0 + 100));
  uint64_t next = 0;
  ASSERT_TRUE(vx::NextDeadline(&next));
  EXPECT_EQ(next, t0 + 100);
  EXPECT_TRUE(vx::AdvanceClockToNextDeadline());
  EXPECT_EQ(vx::ClockNow(), t0 + 100);
  b.join();
  EXPECT_TRUE(vx::AdvanceClockToNextDeadline());
  EXPECT_EQ(vx::ClockNow(), t0 + 300);
  a.join();
  EXPECT_FALSE(vx::NextDeadline(&next));
  EXPECT_FALSE(vx::AdvanceClockToNextDeadline());
}

// A driver moving time for one thread moves it only while that thread sits in
// a wait: the work it does between its waits takes no virtual time, however
// many deadlines of other threads lie ahead.
TEST_F(VirtualTime, TimeMovesForAThreadOnlyWhileItWaits) {
  const uint64_t t0 = vx::ClockNow();
  std::thread other([] { Sleep(100); });
  ASSERT_TRUE(vx::AwaitDeadline(t0 + 100));
  std::atomic<DWORD> worker{0};
  std::atomic<bool> goWait{false};
  std::thread working([&] {
    worker = GetCurrentThreadId();
    while (!goWait) std::this_thread::yield();  // its own work: no wait
    Sleep(1000);
  });
  while (!worker) std::this_thread::yield();
  EXPECT_FALSE(vx::AdvanceClockWhileWaiting(worker));
  EXPECT_FALSE(vx::AdvanceClockWhileWaiting(0));
  EXPECT_EQ(vx::ClockNow(), t0);
  goWait = true;
  ASSERT_TRUE(vx::AwaitDeadline(t0 + 1000));
  EXPECT_TRUE(vx::AdvanceClockWhileWaiting(worker));
  EXPECT_EQ(vx::ClockNow(), t0 + 100);
  other.join();
  EXPECT_TRUE(vx::AdvanceClockWhileWaiting(worker));
  EXPECT_EQ(vx::ClockNow(), t0 + 1000);
  working.join();
  std::thread later([] { Sleep(500); });
  ASSERT_TRUE(vx::AwaitDeadline(t0 + 1500));
  EXPECT_FALSE(vx::AdvanceClockWhileWaiting(worker)) << "its wait is over";
  EXPECT_EQ(vx::ClockNow(), t0 + 1000);
  EXPECT_TRUE(vx::AdvanceClockToNextDeadline());
  later.join();
}

// A wait ended by a wake (here an event set by another thread) ends there:
// from then on the thread runs its own code again, before it has even left
// the wait's call, and a driver moving time for it must not move it.
TEST_F(VirtualTime, TimeStandsStillForAThreadOnceAWakeHasEndedItsWait) {
  const uint64_t t0 = vx::ClockNow();
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  std::thread other([] { Sleep(100); });
  ASSERT_TRUE(vx::AwaitDeadline(t0 + 100));
  std::atomic<DWORD> worker{0};
  std::atomic<DWORD> result{WAIT_FAILED};
  std::atomic<bool> done{false};
  std::thread working([&] {
    worker = GetCurrentThreadId();
    result = WaitForSingleObject(event, 1000);
    while (!done) std::this_thread::yield();  // its work after the wait
  });
  ASSERT_TRUE(vx::AwaitDeadline(t0 + 1000));
  // Blocked in its wait: time may move for it.
  for (int i = 0; i < 100000 && !vx::AdvanceClockWhileWaiting(worker); ++i) std::this_thread::yield();
  ASSERT_EQ(vx::ClockNow(), t0 + 100);
  other.join();  // its passed deadline no longer holds time back
  SetEvent(event);
  EXPECT_FALSE(vx::AdvanceClockWhileWaiting(worker)) << "woken: its wait is over";
  while (result == WAIT_FAILED) std::this_thread::yield();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_FALSE(vx::AdvanceClockWhileWaiting(worker));
  EXPECT_EQ(vx::ClockNow(), t0 + 100);
  done = true;
  working.join();
  CloseHandle(event);
}

TEST_F(VirtualTime, LocalTimeFollowsTheClockFromASetBase) {
  vx::SetClockLocalTime(Make(2024, 2, 29, 23, 59, 59, 500));
  SYSTEMTIME st;
  GetLocalTime(&st);
  EXPECT_EQ(Fields(st), TimeFields(2024, 2, 29, 4, 23, 59, 59, 500));  // a Thursday
  vx::AdvanceClock(1000);
  GetLocalTime(&st);
  EXPECT_EQ(Fields(st), TimeFields(2024, 3, 1, 5, 0, 0, 0, 500));

  // UTC and local time name the same instant.
  SYSTEMTIME utc;
  GetSystemTime(&utc);
  FILETIME fu, fl, fromLocal;
  ASSERT_TRUE(SystemTimeToFileTime(&utc, &fu));
  ASSERT_TRUE(FileTimeToLocalFileTime(&fu, &fl));
  ASSERT_TRUE(SystemTimeToFileTime(&st, &fromLocal));
  EXPECT_EQ(Ticks(fl), Ticks(fromLocal));
  FILETIME back;
  ASSERT_TRUE(LocalFileTimeToFileTime(&fl, &back));
  EXPECT_EQ(Ticks(back), Ticks(fu));
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  EXPECT_EQ(Ticks(now), Ticks(fu));
}

TEST(Clock, SystemTimeAndFileTimeConvertBothWays) {
  struct Case {
    SYSTEMTIME st;
    uint64_t ticks;
    WORD dayOfWeek;
  };
  const Case cases[] = {
      {Make(1601, 1, 1, 0, 0, 0, 0), 0ULL, 1},                                  // Monday
      {Make(1970, 1, 1, 0, 0, 0, 0), 116444736000000000ULL, 4},                 // Thursday
      {Make(2000, 1, 1, 0, 0, 0, 0), 125911584000000000ULL, 6},                 // Saturday
      {Make(2000, 2, 29, 12, 30, 15, 250), 125911584000000000ULL + (59ULL * 86400 + 12 * 3600 + 30 * 60 + 15) * 10000000 + 2500000, 2},
  };
  for (const auto& c : cases) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
    EXPECT_EQ(Ticks(ft), c.ticks);
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    SYSTEMTIME want = c.st;
    want.wDayOfWeek = c.dayOfWeek;
    EXPECT_EQ(Fields(back), Fields(want));
  }
  const SYSTEMTIME bad[] = {Make(2023, 2, 29, 0, 0, 0, 0), Make(1900, 2, 29, 0, 0, 0, 0), Make(2024, 13, 1, 0, 0, 0, 0),
                            Make(2024, 1, 0, 0, 0, 0, 0),  Make(2024, 1, 1, 24, 0, 0, 0),  Make(2024, 1, 1, 0, 60, 0, 0),
                            Make(2024, 1, 1, 0, 0, 0, 1000), Make(1600, 12, 31, 0, 0, 0, 0)};
  for (const auto& b : bad) {
    FILETIME ft;
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&b, &ft)) << b.wYear << "-" << b.wMonth << "-" << b.wDay;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  FILETIME negative{0, 0x80000000u};
  SYSTEMTIME st;
  EXPECT_FALSE(FileTimeToSystemTime(&negative, &st));
}

TEST(Clock, UnixNanosecondsAndFileTimes) {
  FILETIME ft = vx::FileTimeFromUnixNs(1500000000123456700LL);
  EXPECT_EQ(Ticks(ft), 116444736000000000ULL + 15000000001234567ULL);
  EXPECT_EQ(vx::UnixNsFromFileTime(ft), 1500000000123456700LL);
  FILETIME earlier = vx::FileTimeFromUnixNs(-100);  // before 1970 still counts from 1601
  EXPECT_EQ(Ticks(earlier), 116444736000000000ULL - 1);
  EXPECT_EQ(CompareFileTime(&earlier, &ft), -1);
  EXPECT_EQ(CompareFileTime(&ft, &earlier), 1);
  EXPECT_EQ(CompareFileTime(&ft, &ft), 0);
}

TEST(Clock, RealTimeSleepLastsAtLeastItsTime) {
  ASSERT_FALSE(vx::IsVirtualClock());
  auto start = std::chrono::steady_clock::now();
  uint64_t t0 = GetTickCount64();
  Sleep(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  EXPECT_GE(GetTickCount64() - t0, 20u);
}
