// Driving the message pump from tests, on the calling thread, without sleeps:
// switch the clock to virtual time (vx::SetVirtualClock), then advance it and
// run until idle.
#pragma once

#include <cstdint>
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

}  // namespace vx::wintest
