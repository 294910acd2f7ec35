// The lock of what a link's two threads share within the process (its
// caches, its socket writer and pool of send buffers): recursive for its
// owner and taken with a time-out, like CapiMutex, but an uncontended lock is
// a plain mutex's, with no kernel handle to look up and no wake of every
// waiting thread when it is let go. The link takes these locks many times for
// every record, on both threads. Only a contended lock waits on the system
// clock, so that a test driving virtual time sees the wait and its time-out
// as it sees every other.
#pragma once

#include <chrono>
#include <mutex>

#include "platform/base/WinTypes.h"
#include "platform/kernel/Clock.h"

class CsktMutex {
 public:
  bool Lock(DWORD ms) {
    if (m_mutex.try_lock()) return true;
    const uint64_t deadline = vx::DeadlineAfter(ms);
    vx::ClockDeadline registered(deadline);
    for (;;) {
      // Woken at once when the lock is let go; the slices only look at the
      // clock, which may be virtual.
      if (m_mutex.try_lock_for(std::chrono::milliseconds(1))) return true;
      if (deadline != vx::kNoDeadline && vx::ClockNow() >= deadline) return false;
    }
  }
  // Only by the thread that holds it.
  void Unlock() { m_mutex.unlock(); }

 private:
  std::recursive_timed_mutex m_mutex;
};
