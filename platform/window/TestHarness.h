// Driving the message pump from tests, on the calling thread, without sleeps:
// switch the clock to virtual time (vx::SetVirtualClock), then advance it and
// run until idle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/Window.h"

namespace vx::wintest {

// Dispatches every message the calling thread's queue holds now, including
// sends from other threads and timers due at the current clock reading, until
// none is left. A WM_QUIT stays queued for the outer loop (and ends the run).
// Returns the number of messages dispatched; stops after `maxMessages` (a
// window that keeps posting to itself would never be idle).
size_t RunUntilIdle(size_t maxMessages = 100000);

// Virtual time: moves the clock forward by `ms` in steps, stopping at each due
// time of the calling thread's timers on the way and running until idle
// there, so a timer fires as often as it would in real time. Real time: runs
// until idle. Returns the number of messages dispatched.
size_t AdvanceClockAndRun(uint64_t ms);

// Whether a WM_QUIT is waiting in the calling thread's queue (left there).
bool QuitPending(int* exitCode = nullptr);

// A log of every message posted in this process (PostMessageW, also to
// windows of other programs, and PostThreadMessageW), in posting order.
void StartPostLog();
std::vector<MSG> TakePostLog();
void StopPostLog();

// What a stretch of a test program (one test) left behind in the window
// layer: the windows and timers whose owner is gone while they stay.
//  - a window whose thread ended without destroying it;
//  - a window the marking thread made after the mark and has not destroyed;
//  - a timer set on a window while it was being destroyed (it never fires);
//  - a thread timer the marking thread set after the mark and has not killed
//    (it fires into whatever comes next).
// Windows and timers made before the mark (a program's own, made once) are
// not counted.
struct LifetimeMark {
  uint64_t window = 0;  // the first handle made after the mark
  uint64_t timer = 0;   // the first timer serial after it
  uint64_t event = 0;   // the first left-behind record after it
  DWORD tid = 0;
};
struct LeftBehind {
  std::vector<std::string> windows;
  std::vector<std::string> timers;
  bool Empty() const { return windows.empty() && timers.empty(); }
};
LifetimeMark MarkLifetimes();
// What was left behind since `mark`; what ended (a thread's windows, a
// dying window's timers) is reported once, to the first taker, so a test
// that leaves something on purpose takes it and the check after it does not
// see it again. What is still there is reported to every taker.
LeftBehind TakeLeftBehind(const LifetimeMark& mark);

}  // namespace vx::wintest
