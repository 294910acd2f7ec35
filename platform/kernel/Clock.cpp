#include "platform/kernel/Clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <thread>

#include "platform/base/CivilDate.h"
#include "platform/kernel/ClockWaits.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Thread.h"

namespace vx {

namespace {

// 100 ns ticks between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;

struct ClockState {
  std::mutex lock;  // leaf lock: taken inside WaitLock(), never the other way round
  // Written under the lock; read without it, since every tick count and
  // time-out of every thread reads them and a shared lock there makes busy
  // threads wait for each other in the kernel. The switch to virtual time
  // stores the virtual reading before the flag, the way back the offset
  // before the flag, so that a reader that sees the flag sees its reading.
  std::atomic<bool> isVirtual{false};
  std::atomic<uint64_t> virtualNow{0};
  std::atomic<int64_t> realOffset{0};  // real reading = steady milliseconds + realOffset
  // Odd while a switch is under way. A reader that saw the flag before the
  // switch and read the steady clock after it would get a real reading ahead
  // of the frozen virtual time, and its next reading would go back: it reads
  // again when a switch began or ended meanwhile.
  std::atomic<uint64_t> switches{0};
  // Wall time base: wallBaseMs (UTC) at clock reading wallBaseTick.
  bool wallSet = false;
  bool wallImplicit = false;  // set by the switch to virtual time, dropped on the way back
  int64_t wallBaseMs = 0;
  uint64_t wallBaseTick = 0;
};

ClockState& State() {
  static ClockState* s = new ClockState;  // never destroyed: threads may read it during exit
  return *s;
}

struct DeadlineSet {
  std::mutex lock;
  std::condition_variable added;
  std::multimap<uint64_t, DWORD> at;  // deadline -> the timer's thread (0: a wait)
  std::map<DWORD, int> parked;        // threads in a wait that takes no timers, and how many such waits
  std::map<DWORD, int> waiting;       // threads inside a wait's scope, and how many nested waits
  // Threads blocked in a wait step that nothing has woken since. A thread
  // counts as waiting only from the moment it blocks until it is woken: from
  // the wake on it runs its own code again (looks at what changed, returns
  // from the wait and goes on), and time must not move under that work. The
  // end of the wait's scope comes only after that work has begun.
  std::set<DWORD> blocked;
  std::condition_variable settled;    // a thread blocked, or left a wait's scope
};

thread_local int t_waitsTakeTimers = 0;

DeadlineSet& Deadlines() {
  static DeadlineSet* d = new DeadlineSet;
  return *d;
}

uint64_t SteadyMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

int64_t HostUnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// (Also without the lock: see ClockState.)
uint64_t NowLocked(const ClockState& s) {
  for (;;) {
    const uint64_t before = s.switches.load();
    if (before & 1) {
      std::this_thread::yield();
      continue;
    }
    const uint64_t now =
        s.isVirtual ? s.virtualNow.load() : static_cast<uint64_t>(static_cast<int64_t>(SteadyMs()) + s.realOffset);
    if (s.switches.load() == before) return now;
  }
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Broken-down time without zone (either UTC or local, as the caller means it).
bool SystemTimeToMs(const SYSTEMTIME& st, int64_t* ms) {
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
      st.wMilliseconds > 999)
    return false;
  int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay);
  *ms = ((days * 24 + st.wHour) * 60 + st.wMinute) * 60000LL + st.wSecond * 1000LL + st.wMilliseconds;
  return true;
}

SYSTEMTIME MsToSystemTime(int64_t ms) {
  int64_t days = FloorDiv(ms, 86400000LL);
  int64_t rest = ms - days * 86400000LL;
  const CivilDate c = CivilFromDays(days);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(c.year);
  st.wMonth = static_cast<WORD>(c.month);
  st.wDay = static_cast<WORD>(c.day);
  st.wDayOfWeek = static_cast<WORD>(DayOfWeek(days));
  st.wHour = static_cast<WORD>(rest / 3600000);
  st.wMinute = static_cast<WORD>(rest / 60000 % 60);
  st.wSecond = static_cast<WORD>(rest / 1000 % 60);
  st.wMilliseconds = static_cast<WORD>(rest % 1000);
  return st;
}

// Offset of the host's local time from UTC at a UTC instant, in seconds.
int64_t LocalOffsetAtUtc(int64_t unixSec) {
  time_t t = static_cast<time_t>(unixSec);
  struct tm tmv{};
  if (!localtime_r(&t, &tmv)) return 0;
  return tmv.tm_gmtoff;
}

// UTC milliseconds of a local wall reading given as "milliseconds as if UTC".
int64_t LocalMsToUtcMs(int64_t localMs) {
  int64_t sec = FloorDiv(localMs, 1000);
  int64_t sub = localMs - sec * 1000;
  int64_t days = FloorDiv(sec, 86400);
  int64_t rest = sec - days * 86400;
  const CivilDate c = CivilFromDays(days);
  struct tm tmv{};
  tmv.tm_year = static_cast<int>(c.year - 1900);
  tmv.tm_mon = static_cast<int>(c.month - 1);
  tmv.tm_mday = static_cast<int>(c.day);
  tmv.tm_hour = static_cast<int>(rest / 3600);
  tmv.tm_min = static_cast<int>(rest / 60 % 60);
  tmv.tm_sec = static_cast<int>(rest % 60);
  tmv.tm_isdst = -1;
  time_t t = mktime(&tmv);
  if (t == static_cast<time_t>(-1)) return localMs;  // out of the host's range: take it as UTC
  return static_cast<int64_t>(t) * 1000 + sub;
}

int64_t FileTimeTicks(const FILETIME& ft) {
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

FILETIME TicksToFileTime(int64_t ticks) {
  uint64_t u = static_cast<uint64_t>(ticks);
  return FILETIME{static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
}

}  // namespace

uint64_t ClockNow() { return NowLocked(State()); }

void SetVirtualClock(bool on) {
  auto& s = State();
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.isVirtual == on) return;
    uint64_t now = NowLocked(s);
    s.switches.fetch_add(1);
    if (on) {
      s.virtualNow = now;
      if (!s.wallSet) {
        s.wallSet = s.wallImplicit = true;
        s.wallBaseMs = HostUnixMs();
        s.wallBaseTick = now;
      }
    } else {
      s.realOffset = static_cast<int64_t>(now) - static_cast<int64_t>(SteadyMs());
      if (s.wallImplicit) s.wallSet = s.wallImplicit = false;
    }
    s.isVirtual = on;
    s.switches.fetch_add(1);
  }
  NotifyWaiters();
}

bool IsVirtualClock() { return State().isVirtual; }

void AdvanceClock(uint64_t ms) {
  auto& s = State();
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.isVirtual) return;
    s.virtualNow += ms;
  }
  NotifyWaiters();
}

void SetClockLocalTime(const SYSTEMTIME& local) {
  int64_t localMs;
  if (!SystemTimeToMs(local, &localMs)) return;
  int64_t utc = LocalMsToUtcMs(localMs);
  auto& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  s.wallSet = true;
  s.wallImplicit = false;
  s.wallBaseMs = utc;
  s.wallBaseTick = NowLocked(s);
}

void ResetClockLocalTime() {
  auto& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  s.wallSet = s.wallImplicit = s.isVirtual;
  s.wallBaseMs = HostUnixMs();
  s.wallBaseTick = NowLocked(s);
}

int64_t WallClockUnixMs() {
  auto& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.wallSet) return HostUnixMs();
  return s.wallBaseMs + static_cast<int64_t>(NowLocked(s) - s.wallBaseTick);
}

FILETIME FileTimeFromUnixNs(int64_t ns) { return TicksToFileTime(FloorDiv(ns, 100) + kFileTimeUnixEpoch); }

int64_t UnixNsFromFileTime(const FILETIME& ft) { return (FileTimeTicks(ft) - kFileTimeUnixEpoch) * 100; }

uint64_t DeadlineAfter(DWORD ms) { return ms == INFINITE ? kNoDeadline : ClockNow() + ms; }

namespace {

// How long a driver moving time for one thread gives that thread, woken but
// still inside its wait, to block again or leave (AdvanceToNext).
constexpr int kSettleMs = 50;

// Registers a deadline; `taker` is the timer's thread, 0 for a wait.
void AddDeadline(uint64_t at, DWORD taker) {
  auto& d = Deadlines();
  {
    std::lock_guard<std::mutex> g(d.lock);
    d.at.emplace(at, taker);
  }
  d.added.notify_all();
}

// d.lock held.
void RemoveDeadlineLocked(DeadlineSet& d, uint64_t at, DWORD taker) {
  auto [first, last] = d.at.equal_range(at);
  for (auto it = first; it != last; ++it)
    if (it->second == taker) {
      d.at.erase(it);
      return;
    }
}

void RemoveDeadline(uint64_t at, DWORD taker) {
  auto& d = Deadlines();
  std::lock_guard<std::mutex> g(d.lock);
  RemoveDeadlineLocked(d, at, taker);
}

// A wait of the calling thread begins or ends: unless the wait takes the
// thread's timers, the thread counts as parked meanwhile. Waits nest properly
// on their thread, so the end sees the same scope as the beginning. One look
// under the lock: a driver never sees the thread parked without its deadline,
// nor the other way round.
void MarkWait(bool begin, uint64_t at) {
  auto& d = Deadlines();
  const DWORD me = GetCurrentThreadId();
  const bool parks = t_waitsTakeTimers == 0;
  auto drop = [](std::map<DWORD, int>& counts, DWORD thread) {
    if (auto it = counts.find(thread); it != counts.end() && --it->second == 0) counts.erase(it);
  };
  {
    std::lock_guard<std::mutex> g(d.lock);
    if (begin) {
      ++d.waiting[me];
      if (parks) ++d.parked[me];
      if (at != kNoDeadline) d.at.emplace(at, 0);
    } else {
      if (at != kNoDeadline) RemoveDeadlineLocked(d, at, 0);
      if (parks) drop(d.parked, me);
      drop(d.waiting, me);
    }
  }
  if (begin && at != kNoDeadline) d.added.notify_all();
  if (!begin) d.settled.notify_all();
}

// Moves virtual time to the next deadline ahead unless a passed one still
// waits to be acted on; with `waiter`, only while that thread is in a wait.
// With `most`, by no more than that, and by that much when no deadline lies
// nearer (time passing in a wait). The look and the move are one step under
// the deadlines' lock, so the waiter cannot be woken between them.
bool AdvanceToNext(DWORD waiter, uint64_t most = kNoDeadline) {
  if (!IsVirtualClock()) return false;
  auto& d = Deadlines();
  auto& s = State();
  // A waiter registers its deadline and blocks under WaitLock(), and a wake
  // forgets it under that lock too: holding it, the driver sees the waiter
  // outside its wait, blocked, or woken and not yet blocked again. The last
  // lasts only while the waiter looks whether its wait is over (a wake for
  // someone else, or a step of a polled wait): the driver gives it a little
  // real time to block again or to leave the wait.
  std::unique_lock<std::mutex> waits(WaitLock(), std::defer_lock);
  if (waiter) {
    waits.lock();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettleMs);
    for (;;) {
      {
        std::lock_guard<std::mutex> g(d.lock);
        if (d.blocked.count(waiter)) break;
        if (!d.waiting.count(waiter) || std::chrono::steady_clock::now() >= until) return false;
      }
      d.settled.wait_for(waits, std::chrono::milliseconds(1));
    }
  }
  {
    std::lock_guard<std::mutex> g(d.lock);
    if (waiter && !d.blocked.count(waiter)) return false;
    std::lock_guard<std::mutex> c(s.lock);
    if (!s.isVirtual) return false;
    const uint64_t now = s.virtualNow;
    uint64_t next = kNoDeadline;
    for (const auto& [at, taker] : d.at) {
      if (at > now) {
        next = at;
        break;
      }
      // Passed: it holds time back unless it is a timer whose thread cannot
      // take it before its own wait ends.
      if (taker == 0 || !d.parked.count(taker)) return false;
    }
    if (most != kNoDeadline && (next == kNoDeadline || next - now > most)) next = now + most;
    if (next == kNoDeadline || next == now) return false;
    s.virtualNow = next;
    d.blocked.clear();  // every waiter is woken to look at the new time
  }
  if (waits.owns_lock()) waits.unlock();
  NotifyWaiters();
  return true;
}

}  // namespace

ClockDeadline::ClockDeadline(uint64_t at) : m_at(at) { MarkWait(true, at); }

ClockDeadline::~ClockDeadline() { MarkWait(false, m_at); }

TimerDeadline::TimerDeadline(uint64_t at, DWORD taker) : m_at(at), m_taker(taker) {
  if (at != kNoDeadline) AddDeadline(at, taker);
}

TimerDeadline::~TimerDeadline() {
  if (m_at != kNoDeadline) RemoveDeadline(m_at, m_taker);
}

WaitTakesTimers::WaitTakesTimers() { ++t_waitsTakeTimers; }
WaitTakesTimers::~WaitTakesTimers() { --t_waitsTakeTimers; }

bool NextDeadline(uint64_t* at) {
  auto& d = Deadlines();
  std::lock_guard<std::mutex> g(d.lock);
  if (d.at.empty()) return false;
  if (at) *at = d.at.begin()->first;
  return true;
}

void ForgetBlockedWaiters() {
  auto& d = Deadlines();
  std::lock_guard<std::mutex> g(d.lock);
  d.blocked.clear();
}

void ForgetBlockedWaiter(DWORD tid) {
  auto& d = Deadlines();
  std::lock_guard<std::mutex> g(d.lock);
  d.blocked.erase(tid);
}

bool AdvanceClockToNextDeadline() { return AdvanceToNext(0); }

bool AdvanceClockWhileWaiting(DWORD thread) { return thread != 0 && AdvanceToNext(thread); }

bool AdvanceClockWhileWaiting(DWORD thread, uint64_t most) { return thread != 0 && AdvanceToNext(thread, most); }

bool AwaitDeadline(uint64_t at, DWORD realTimeoutMs) {
  auto& d = Deadlines();
  std::unique_lock<std::mutex> g(d.lock);
  return d.added.wait_for(g, std::chrono::milliseconds(realTimeoutMs), [&] { return d.at.count(at) > 0; });
}

void ClockWaitStep(std::unique_lock<std::mutex>& lock, uint64_t deadline, DWORD pollMs) {
  uint64_t now = ClockNow();
  if (deadline != kNoDeadline && now >= deadline) return;
  BlockedWait blocked;
  auto& cv = blocked.Condition();
  using Steady = std::chrono::steady_clock;
  auto limit = Steady::time_point::max();
  if (pollMs) limit = Steady::now() + std::chrono::milliseconds(pollMs);
  // Virtual deadlines are reached only through AdvanceClock, which notifies.
  if (!IsVirtualClock() && deadline != kNoDeadline)
    limit = std::min(limit, Steady::now() + std::chrono::milliseconds(deadline - now));
  // Marked while WaitLock() is held, so no wake can come between the mark
  // and the wait: a wake takes that lock before it forgets the marks.
  auto& d = Deadlines();
  const DWORD me = GetCurrentThreadId();
  {
    std::lock_guard<std::mutex> g(d.lock);
    d.blocked.insert(me);
  }
  d.settled.notify_all();
  if (limit == Steady::time_point::max())
    cv.wait(lock);
  else
    cv.wait_until(lock, limit);
  std::lock_guard<std::mutex> g(d.lock);
  d.blocked.erase(me);
}

}  // namespace vx

DWORD GetTickCount() { return static_cast<DWORD>(vx::ClockNow()); }

ULONGLONG GetTickCount64() { return vx::ClockNow(); }

void Sleep(DWORD ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  uint64_t deadline = vx::DeadlineAfter(ms);
  // The real clock reads whole milliseconds, up to one behind the true time:
  // one more keeps a real sleep at least as long as asked.
  if (deadline != vx::kNoDeadline && !vx::IsVirtualClock()) ++deadline;
  // Registered under the wait lock, as every wait is (AdvanceToNext).
  std::unique_lock<std::mutex> lk(vx::WaitLock());
  vx::ClockDeadline registered(deadline);
  while (deadline == vx::kNoDeadline || vx::ClockNow() < deadline) vx::ClockWaitStep(lk, deadline);
}

void GetSystemTime(LPSYSTEMTIME st) {
  if (st) *st = vx::MsToSystemTime(vx::WallClockUnixMs());
}

void GetLocalTime(LPSYSTEMTIME st) {
  if (!st) return;
  int64_t utc = vx::WallClockUnixMs();
  int64_t sec = vx::FloorDiv(utc, 1000);
  *st = vx::MsToSystemTime(utc + vx::LocalOffsetAtUtc(sec) * 1000);
}

void GetSystemTimeAsFileTime(LPFILETIME ft) {
  if (ft) *ft = vx::FileTimeFromUnixNs(vx::WallClockUnixMs() * 1000000);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
  int64_t ms;
  if (!st || !ft || !vx::SystemTimeToMs(*st, &ms)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *ft = vx::TicksToFileTime(ms * 10000 + vx::kFileTimeUnixEpoch);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
  if (!ft || !st || (ft->dwHighDateTime & 0x80000000u)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t ticks = vx::FileTimeTicks(*ft);
  *st = vx::MsToSystemTime(vx::FloorDiv(ticks - vx::kFileTimeUnixEpoch, 10000));
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, LPFILETIME local) {
  if (!utc || !local) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t ticks = vx::FileTimeTicks(*utc);
  int64_t sec = vx::FloorDiv(ticks - vx::kFileTimeUnixEpoch, 10000000);
  *local = vx::TicksToFileTime(ticks + vx::LocalOffsetAtUtc(sec) * 10000000);
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME utc) {
  if (!local || !utc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t ticks = vx::FileTimeTicks(*local);
  int64_t localMs = vx::FloorDiv(ticks - vx::kFileTimeUnixEpoch, 10000);
  int64_t subMs = ticks - vx::kFileTimeUnixEpoch - localMs * 10000;
  *utc = vx::TicksToFileTime(vx::LocalMsToUtcMs(localMs) * 10000 + subMs + vx::kFileTimeUnixEpoch);
  return TRUE;
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  uint64_t x = static_cast<uint64_t>(vx::FileTimeTicks(*a));
  uint64_t y = static_cast<uint64_t>(vx::FileTimeTicks(*b));
  return x < y ? -1 : x > y ? 1 : 0;
}
