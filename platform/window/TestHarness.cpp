#include "platform/window/TestHarness.h"

#include "platform/kernel/Clock.h"
#include "platform/window/WindowInternal.h"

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

bool QuitPending(int* exitCode) {
  MSG msg;
  if (!PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) return false;
  if (exitCode) *exitCode = static_cast<int>(msg.wParam);
  return true;
}

}  // namespace vx::wintest
