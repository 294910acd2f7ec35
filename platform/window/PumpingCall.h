// The calls of a thread that pump its messages while they are under way (a
// connector's walk over many rows, the engine's wait for a log-on's answer),
// numbered in the order they began. What a pump runs (a script event) runs
// inside the innermost such call; work begun before that call began belongs
// to code further down the stack, which still means to finish it. The
// numbers are the thread's across every module of the process, so a wait of
// the engine and a call of a connector loaded beside it count alike.
#pragma once

#include <cstdint>

namespace vx {

class PumpingCall {
 public:
  PumpingCall();
  ~PumpingCall();
  PumpingCall(const PumpingCall&) = delete;
  PumpingCall& operator=(const PumpingCall&) = delete;

  // The number of calls begun on this thread so far: taken when work begins
  // that code at a later call's pump must leave alone.
  static uint64_t Begun();
  // True when a call that began after `begun` was taken is still under way:
  // the code running now runs at its pump.
  static bool InsideCallAfter(uint64_t begun);

 private:
  uint64_t m_outer;  // the innermost call when this one began (0: none)
};

}  // namespace vx
