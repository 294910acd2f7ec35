// Drives the virtual clock for the thread that makes it: time moves on to
// whatever that thread waits for next, only while it sits in a wait, so its
// work between waits (and after the last) takes no virtual time. ClockMover
// moves it steadily instead, for waits of threads the test does not know.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/kernel/Clock.h"
#include "platform/kernel/ClockWaits.h"
#include "platform/kernel/Thread.h"

namespace vxtest {

class ClockDriver {
 public:
  ClockDriver()
      : m_driven(GetCurrentThreadId()), m_driver([this] {
          while (!m_stop)
            if (!vx::AdvanceClockWhileWaiting(m_driven)) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }) {}
  ~ClockDriver() { Stop(); }
  ClockDriver(const ClockDriver&) = delete;
  ClockDriver& operator=(const ClockDriver&) = delete;

  void Stop() {
    m_stop = true;
    if (m_driver.joinable()) m_driver.join();
  }

 private:
  const DWORD m_driven;
  std::atomic<bool> m_stop{false};
  std::thread m_driver;  // last: it starts once the rest is made
};

// Moves the virtual clock on by `stepMs` after every `pause` of real time,
// whatever any thread waits for, until it is stopped or goes: for a wait on
// a thread the test cannot name (a link's worker, a device service's), where
// ClockDriver cannot tell what is waited for.
class ClockMover {
 public:
  ClockMover(uint64_t stepMs, std::chrono::microseconds pause)
      : m_mover([this, stepMs, pause] {
          while (!m_stop) {
            vx::AdvanceClock(stepMs);
            std::this_thread::sleep_for(pause);
          }
        }) {}
  ~ClockMover() { Stop(); }
  ClockMover(const ClockMover&) = delete;
  ClockMover& operator=(const ClockMover&) = delete;

  void Stop() {
    m_stop = true;
    if (m_mover.joinable()) m_mover.join();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_mover;  // last: it starts once the rest is made
};

}  // namespace vxtest
