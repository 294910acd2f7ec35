// Touch scrolling: follows a pen stroke from press to release, scrolls its
// owner by the pen's movement once it passes a drag threshold, recognises a
// flick at the release and then feeds the owner momentum steps that slow down
// and stop. It draws nothing and owns no timer: the owner runs the momentum
// timer and asks for each step. Tick counts come from the system clock, so
// tests drive it on virtual time.
//
// Points arrive packed (x low 16 bits, y high 16 bits, signed) in the client
// coordinates of the tracker's window and are taken to screen coordinates;
// in a window that reads right to left (WS_EX_LAYOUTRTL) x counts from the
// right, so the owner's horizontal offsets follow its reading order.
// UI thread only; no allocation (a fixed history of 20 samples).
#pragma once

#include "platform/ui/Ui.h"

// What the tracker's owner implements.
class IuiScrollTarget {
 public:
  virtual ~IuiScrollTarget() = default;
  // Positive values move the view towards the end (the pen moved left or up).
  virtual bool ScrollBy(int dx, int dy) = 0;
  // Starts the owner's momentum timer; whether momentum runs.
  virtual bool StartMomentum(bool flick) = 0;
  // One momentum step now.
  virtual void MomentumStep() = 0;
};

class CuiTouchTracker {
 public:
  static constexpr int kHistory = 20;
  static constexpr int kMaxSteps = 60;

  CuiTouchTracker(IuiScrollTarget* target, HWND* window);
  virtual ~CuiTouchTracker() = default;

  void OnPenDown(LPARAM point);
  void OnPenMove(LPARAM point);
  void OnPenUp(LPARAM point);
  // The next momentum step; false once momentum is over.
  bool GetScrollStep(int& dx, int& dy);
  // Content size along the scrolled axis; 1 to 1499 selects linear steps.
  void SetExtent(int pixels) { m_nExtent = pixels; }
  void Reset();

  bool IsDragging() const { return m_bDragging; }
  bool IsMomentum() const { return m_bMomentum; }
  bool IsTracking() const { return m_bTracking; }
  int MomentumX() const { return m_nStepX; }
  int MomentumY() const { return m_nStepY; }
  float StrokeSpeed() const { return m_fSpeed; }

  static LPARAM Pack(int x, int y) {
    return static_cast<LPARAM>(static_cast<WORD>(x) | static_cast<DWORD>(static_cast<WORD>(y)) << 16);
  }

 private:
  struct Sample {
    DWORD tick;
    POINT pt;
  };
  POINT ToScreen(LPARAM point) const;
  void Push(DWORD tick, POINT pt);
  int NextInterval();

  bool m_bDragging = false;
  bool m_bMomentum = false;
  bool m_bTracking = false;
  IuiScrollTarget* m_pTarget;
  HWND* m_phWnd;
  Sample m_history[kHistory]{};
  int m_nAccX = 0, m_nAccY = 0;
  int m_nThreshold = 10;
  int m_nStepX = 0, m_nStepY = 0;
  int m_nMinMomentum = 100;
  POINT m_press{};
  DWORD m_dwMoveStart = 0;
  int m_nStepCount = 0;
  float m_fSpeed = 0;
  int m_nExtent = 0;
  int m_nInterval = 0;
};
