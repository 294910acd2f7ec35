// Drives the virtual clock for the thread that makes it: time moves on to
// whatever that thread waits for next, only while it sits in a wait, so its
// work between waits (and after the last) takes no virtual time.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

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

}  // namespace vxtest
