// What a test driving virtual time needs to know about the deadlines it sees
// (Clock.h): whether the thread that will act on a passed deadline can act on
// it now. A window timer is taken only by its own thread, at its message
// queue; a thread sitting in a plain wait (a mutex, an event, Sleep, the answer
// to a sent message) takes none of its timers until that wait ends. So a
// passed timer of such a thread does not hold virtual time back, and
// AdvanceClockToNextDeadline goes on to the next deadline ahead, which may be
// the very wait's end; every other passed deadline still holds it back until
// it is acted on.
#pragma once

#include <cstdint>

#include "platform/base/WinTypes.h"

namespace vx {

// A window timer due at `at`, taken by thread `taker` at its message queue.
// (A ClockDeadline is a wait of the thread that made it, and marks that
// thread as parked while it lives.)
class TimerDeadline {
 public:
  TimerDeadline(uint64_t at, DWORD taker);
  ~TimerDeadline();
  TimerDeadline(const TimerDeadline&) = delete;
  TimerDeadline& operator=(const TimerDeadline&) = delete;
  uint64_t At() const { return m_at; }

 private:
  uint64_t m_at;
  DWORD m_taker;
};

// The waits of the calling thread inside this scope take its window timers
// (GetMessage and the like): a due timer there is the thread's next step.
class WaitTakesTimers {
 public:
  WaitTakesTimers();
  ~WaitTakesTimers();
  WaitTakesTimers(const WaitTakesTimers&) = delete;
  WaitTakesTimers& operator=(const WaitTakesTimers&) = delete;
};

// Virtual time only: AdvanceClockToNextDeadline, but only while `thread` sits
// blocked in a wait that nothing has woken yet (its own code does not run
// meanwhile). A driver that moves time for a thread this way never moves it
// while that thread works between two of its waits, nor once a wake has
// ended its wait and it runs again, which the thread would see as time
// passed during its work.
bool AdvanceClockWhileWaiting(DWORD thread);
// The same, moving time on by at most `most` ms: to the next deadline when it
// lies that near, else by `most` (time passes in a wait for something other
// than time, such as another thread's answer). A driver that gives it the
// real time gone by lets a thread's waits run on the real clock's pace.
bool AdvanceClockWhileWaiting(DWORD thread, uint64_t most);

}  // namespace vx
