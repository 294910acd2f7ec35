#include "platform/window/TestHarness.h"

#include <atomic>
#include <mutex>

#include "platform/kernel/Clock.h"
#include "platform/kernel/Thread.h"
#include "platform/window/WindowInternal.h"

namespace vx::win {

namespace {

// What owners left behind, in order; only faults add to it, so it stays short.
struct LeftLog {
  std::mutex lock;
  struct Entry {
    uint64_t seq;
    LeftKind kind;
    std::string what;
  };
  std::vector<Entry> entries;
  uint64_t nextSeq = 0;
};

LeftLog& L() {
  static LeftLog* l = new LeftLog;  // threads may end after the exit handlers
  return *l;
}

// Off until a test marks a stretch: a program that nobody checks keeps no log.
std::atomic<bool> g_watching{false};

}  // namespace

bool WatchingLeftBehind() { return g_watching.load(std::memory_order_relaxed); }

void NoteLeftBehind(LeftKind kind, std::string what) {
  auto& l = L();
  std::lock_guard<std::mutex> g(l.lock);
  l.entries.push_back(LeftLog::Entry{l.nextSeq++, kind, std::move(what)});
}

}  // namespace vx::win

namespace vx::wintest {

size_t RunUntilIdle(size_t maxMessages) {
  size_t n = 0;
  MSG msg;
  while (n < maxMessages && PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    if (msg.message == WM_QUIT) break;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    ++n;
  }
  return n;
}

size_t AdvanceClockAndRun(uint64_t ms) {
  size_t n = RunUntilIdle();
  if (!IsVirtualClock()) return n;
  const uint64_t target = ClockNow() + ms;
  for (;;) {
    uint64_t now = ClockNow(), due;
    // A timer that is due already could not run (a WM_QUIT is waiting): go on.
    if (!win::NextTimerDue(&due) || due > target || due <= now) due = target;
    if (due > now) AdvanceClock(due - now);
    n += RunUntilIdle();
    if (ClockNow() >= target) return n;
  }
}

LifetimeMark MarkLifetimes() {
  win::g_watching = true;
  LifetimeMark m;
  m.window = win::NextWindowId();
  m.timer = win::NextTimerSerial();
  {
    auto& l = win::L();
    std::lock_guard<std::mutex> g(l.lock);
    m.event = l.nextSeq;
  }
  m.tid = GetCurrentThreadId();
  return m;
}

LeftBehind TakeLeftBehind(const LifetimeMark& mark) {
  LeftBehind r;
  {
    auto& l = win::L();
    std::lock_guard<std::mutex> g(l.lock);
    for (auto& e : l.entries)
      if (e.seq >= mark.event) (e.kind == win::LeftKind::Window ? r.windows : r.timers).push_back(std::move(e.what));
    std::erase_if(l.entries, [&](const win::LeftLog::Entry& e) { return e.seq >= mark.event; });
  }
  for (auto& w : win::AllWindows()) {
    if (w->remote || w->tid != mark.tid || w->id < mark.window) continue;
    {
      std::lock_guard<std::mutex> g(win::TableLock());
      if (w->destroying) continue;
    }
    r.windows.push_back(win::DescribeWindow(*w) + " made and never destroyed");
  }
  if (mark.tid == GetCurrentThreadId())
    for (auto& t : win::ThreadTimersSince(mark.timer)) r.timers.push_back(std::move(t));
  return r;
}

bool QuitPending(int* exitCode) {
  MSG msg;
  if (!PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) return false;
  if (exitCode) *exitCode = static_cast<int>(msg.wParam);
  return true;
}

}  // namespace vx::wintest
