// The one clock of the system. Tick counts, Sleep, every wait with a time-out,
// window timers and the local time all read it, so a test can switch it to
// virtual time and advance it instead of sleeping: while virtual, time stands
// still until AdvanceClock moves it, and every waiter whose deadline has passed
// wakes up then.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/base/WinTypes.h"

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;

// Milliseconds on the clock; the 32-bit count wraps after 49.7 days.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// Sleep(0) only yields; Sleep(INFINITE) never returns.
void Sleep(DWORD ms);

void GetLocalTime(LPSYSTEMTIME st);
void GetSystemTime(LPSYSTEMTIME st);  // UTC
void GetSystemTimeAsFileTime(LPFILETIME ft);
// Conversions fail with ERROR_INVALID_PARAMETER on fields out of range
// (wDayOfWeek is ignored on input and filled on output).
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft);
BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st);
BOOL FileTimeToLocalFileTime(const FILETIME* utc, LPFILETIME local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME utc);
// -1, 0 or 1.
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);

namespace vx {

// Milliseconds on the clock (monotonic, never goes back, also across switches
// between real and virtual time).
uint64_t ClockNow();

// Virtual time starts at the clock's current reading and stands still until
// advanced. Switching back lets real time run on from the virtual reading.
void SetVirtualClock(bool on);
bool IsVirtualClock();
// Moves virtual time forward and wakes every waiter; ignored in real time.
void AdvanceClock(uint64_t ms);

// Makes the local time read `local` now; from then on it moves with the clock
// (virtual or real). Without a base, the local time is the host's, and while
// the clock is virtual it starts from the host's time at the switch.
void SetClockLocalTime(const SYSTEMTIME& local);
void ResetClockLocalTime();
// UTC on the clock, in milliseconds since 1970-01-01.
int64_t WallClockUnixMs();

// FILETIME <-> nanoseconds since 1970-01-01 UTC (file times of the host).
FILETIME FileTimeFromUnixNs(int64_t ns);
int64_t UnixNsFromFileTime(const FILETIME& ft);

// ---- Waiting on the clock --------------------------------------------------

constexpr uint64_t kNoDeadline = UINT64_MAX;
// The clock reading `ms` from now; INFINITE gives kNoDeadline.
uint64_t DeadlineAfter(DWORD ms);

// One step of a wait, on the thread's own condition (BlockedWait): `lock`
// holds WaitLock(). Returns when notified, when `deadline` has passed on the
// clock, or after `pollMs` real milliseconds when pollMs > 0 (for states
// nobody notifies about, such as a lock held by another process). The caller
// re-checks its condition and the deadline after every step, and registers the
// deadline for the whole wait with a ClockDeadline (so that it never looks
// absent between two steps).
void ClockWaitStep(std::unique_lock<std::mutex>& lock, uint64_t deadline, DWORD pollMs = 0);

// A deadline someone will act on (a waiter's time-out, a window timer). While
// such an object lives, NextDeadline reports it, so a test driving virtual time
// can advance straight to the next thing that will happen.
class ClockDeadline {
 public:
  explicit ClockDeadline(uint64_t at);
  ~ClockDeadline();
  ClockDeadline(const ClockDeadline&) = delete;
  ClockDeadline& operator=(const ClockDeadline&) = delete;
  uint64_t At() const { return m_at; }

 private:
  uint64_t m_at;
};

// The earliest registered deadline; false when there is none.
bool NextDeadline(uint64_t* at);
// Virtual time only: advances to the earliest registered deadline when it lies
// ahead (returns true), else does nothing (false).
bool AdvanceClockToNextDeadline();
// For tests driving virtual time: waits, in real time and at most
// realTimeoutMs, until a deadline at `at` is registered, i.e. until the thread
// that will wait for it has got there. False on time-out.
bool AwaitDeadline(uint64_t at, DWORD realTimeoutMs = 30000);

}  // namespace vx
