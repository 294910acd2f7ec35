// A guard for code that may never come back (a loop that no longer
// advances): while the guard lives, a watcher thread waits; should the guarded
// code still be running when the time is up, the watcher names it and ends the
// test program with a failure, so a hang fails the suite instead of holding it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace vxtest {

class HangGuard {
 public:
  explicit HangGuard(std::string what, std::chrono::seconds limit = std::chrono::seconds(60))
      : m_what(std::move(what)), m_watcher([this, limit] { Watch(limit); }) {}
  ~HangGuard() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
    }
    m_finished.notify_one();
    m_watcher.join();
  }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  void Watch(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_finished.wait_for(lock, limit, [this] { return m_done; })) return;
    std::fprintf(stderr, "FAILED: never came back: %s\n", m_what.c_str());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  }

  std::string m_what;
  std::mutex m_mutex;
  std::condition_variable m_finished;
  bool m_done = false;
  std::thread m_watcher;  // last: it starts once the fields above are ready
};

}  // namespace vxtest
