// Drives the virtual clock for the thread that makes it: time moves on to
// whatever that thread waits for next, only while it sits in a wait, so its
// work between waits (and after the last) takes no virtual time. ClockMover
// moves it steadily instead, for waits of threads the test does not know.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/kernel/Clock.h"
#include "platform/kernel/ClockWaits.h"
#include "platform/kernel/Thread.h"

namespace vxtest {

// A thread that takes one step on the clock after another until it is
// stopped or goes: the two ways below of moving the virtual clock.
class ClockThread {
 public:
  explicit ClockThread(std::function<void()> step)
      : m_thread([this, step = std::move(step)] {
          while (!m_stop) step();
        }) {}
  ~ClockThread() { Stop(); }
  ClockThread(const ClockThread&) = delete;
  ClockThread& operator=(const ClockThread&) = delete;

  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;  // last: it starts once the rest is made
};

class ClockDriver : public ClockThread {
 public:
  ClockDriver()
      : ClockThread([driven = GetCurrentThreadId()] {
          if (!vx::AdvanceClockWhileWaiting(driven)) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }) {}
};

// Moves the virtual clock on by `stepMs` after every `pause` of real time,
// whatever any thread waits for: for a wait on a thread the test cannot name
// (a link's worker, a device service's), where ClockDriver cannot tell what
// is waited for.
class ClockMover : public ClockThread {
 public:
  ClockMover(uint64_t stepMs, std::chrono::microseconds pause)
      : ClockThread([stepMs, pause] {
          vx::AdvanceClock(stepMs);
          std::this_thread::sleep_for(pause);
        }) {}
};

}  // namespace vxtest
