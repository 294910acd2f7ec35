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
#include <thread>

#include "platform/base/WinTypes.h"
#include "platform/kernel/Clock.h"

// Tries a lock for a few microseconds before the caller goes to sleep on it.
// The link's two threads hold these locks for a moment at a time (a lookup in
// a cache, a record handed to the socket); a thread that sleeps on one held
// that briefly pays a wake-up in the kernel on both sides, and on a busy
// machine a wait for a processor besides, longer than the hold itself. With
// one processor the holder cannot run while we spin: no spin there.
template <class Lockable>
bool SpinTryLock(Lockable& lock) {
  static const int spins = std::thread::hardware_concurrency() > 1 ? 200 : 0;
  for (int i = 0; i < spins; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
    if (lock.try_lock()) return true;
  }
  return false;
}

class CsktMutex {
 public:
  bool Lock(DWORD ms) {
    if (m_mutex.try_lock() || SpinTryLock(m_mutex)) return true;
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
