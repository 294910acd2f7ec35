// Processes of one test that must act at the same moment (two programs
// opening one file, writing one settings file, starting on one fresh device):
// a small file mapped by each holds the counters they meet at and the
// results they leave for the parent. Meeting is a spin on shared memory, so
// the processes leave each mark within microseconds of each other.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

namespace vxtest {

class StartLine {
 public:
  static constexpr int kMarks = 4096;
  static constexpr int kSlots = 4096;

  // `create`: the parent makes the file empty; children open it.
  StartLine(const std::string& path, int processes, bool create) : m_processes(processes) {
    const int fd = open(path.c_str(), O_RDWR | (create ? O_CREAT | O_TRUNC : 0), 0644);
    if (fd < 0) return;
    if (create && ftruncate(fd, sizeof(Shared)) != 0) {
      close(fd);
      return;
    }
    void* at = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (at != MAP_FAILED) m_shared = static_cast<Shared*>(at);
  }
  ~StartLine() {
    if (m_shared) munmap(m_shared, sizeof(Shared));
  }
  StartLine(const StartLine&) = delete;
  StartLine& operator=(const StartLine&) = delete;

  bool Ok() const { return m_shared != nullptr; }

  // Arrives at mark `n` and waits until every process has; false when they
  // have not all come within `timeoutMs`.
  bool Meet(int n, int timeoutMs = 60000) {
    if (!m_shared || n < 0 || n >= kMarks) return false;
    std::atomic<int>& mark = m_shared->marks[n];
    mark.fetch_add(1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (unsigned spins = 0; mark.load() < m_processes; ++spins) {
      if ((spins & 1023) == 1023) {
        if (std::chrono::steady_clock::now() > until) return false;
        sched_yield();
      }
    }
    return true;
  }

  // A result a process leaves for the others (0 until set).
  std::atomic<int>& Slot(int i) { return m_shared->slots[i]; }

 private:
  struct Shared {
    std::atomic<int> marks[kMarks];
    std::atomic<int> slots[kSlots];
  };
  static_assert(std::atomic<int>::is_always_lock_free, "counters shared between processes");
  int m_processes;
  Shared* m_shared = nullptr;
};

}  // namespace vxtest
