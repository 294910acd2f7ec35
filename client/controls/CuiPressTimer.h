// The end of a pressed look that must be seen for a minimum time. A quick tap
// lifts the pen sooner; the look then stays and a thread timer ends it and
// lets the control act, so the window's thread never waits. A control owns
// one; a control deleted while it waits takes its timer with it. What the
// user does next must not overtake the waiting action: the input window runs
// every wait under way (FinishAll) before it handles a later key, character
// or tap, and the client before it takes the host's next commands.
// UI thread only.
#pragma once

#include <functional>

#include "platform/window/Window.h"

class CuiPressTimer {
 public:
  static constexpr DWORD kPressMs = 100;

  CuiPressTimer() = default;
  ~CuiPressTimer();
  CuiPressTimer(const CuiPressTimer&) = delete;
  CuiPressTimer& operator=(const CuiPressTimer&) = delete;

  // The milliseconds a press made at `pressTick` must still be shown.
  static DWORD Remaining(DWORD pressTick);
  // Runs `done` after `ms`: at once when ms is 0 or no timer can be made (the
  // action is never lost). A wait under way is finished first.
  void Start(DWORD ms, std::function<void()> done);
  bool Pending() const { return m_nTimer != 0; }
  // A waiting action runs now.
  void Finish();
  // Every action waiting on this thread runs now, in the order they began.
  static void FinishAll();

 private:
  void Stop();
  static void CALLBACK OnTimer(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);

  UINT_PTR m_nTimer = 0;
  std::function<void()> m_done;
};
