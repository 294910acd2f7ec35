/*
 * Turns pen points into scroll calls on the target and, after the release, into momentum steps
 * that fade out. OnPenDown opens a stroke, OnPenMove scrolls by the differences between points,
 * and OnPenUp picks a fixed flick step or one derived from the recent samples. GetScrollStep then
 * hands that step out in scaled portions, with NextInterval spacing the calls. m_dwMoveStart
 * serves both phases: the start of movement during a stroke, the time of the last step during
 * momentum.
 */
#include "client/controls/CuiTouchTracker.h"

#include <cmath>
#include <cstdlib>

#include "common/gdi/CapiDPI.h"
#include "platform/kernel/Clock.h"
#include "platform/window/InputStamp.h"

// Keeps the address of the window handle and reads it at each use, so the window may be created
// later. Neither pointer is owned, and the target is called without a null check.
CuiTouchTracker::CuiTouchTracker(IuiScrollTarget* target, HWND* window) : m_pTarget(target), m_phWnd(window) {}

POINT CuiTouchTracker::ToScreen(LPARAM point) const {
  POINT p{static_cast<SHORT>(point & 0xFFFF), static_cast<SHORT>((point >> 16) & 0xFFFF)};
  if (m_phWnd && *m_phWnd) {
    ClientToScreen(*m_phWnd, &p);
    // A window that reads right to left scrolls its content the other way
    // along x: its owner's offsets count from the right edge, so a finger
    // moving left moves the view towards the start.
    if (GetWindowLongW(*m_phWnd, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) p.x = -p.x;
  }
  return p;
}

void CuiTouchTracker::Push(DWORD tick, POINT pt) {
  for (int i = kHistory - 1; i > 0; --i) m_history[i] = m_history[i - 1];
  m_history[0] = Sample{tick, pt};
}

// Nothing else sets m_nStepCount back to 0, so a momentum run starts at full strength only after
// this. The extent goes too and must be set again for linear steps.
void CuiTouchTracker::Reset() {
  m_nStepX = m_nStepY = 0;
  m_bDragging = m_bMomentum = m_bTracking = false;
  m_dwMoveStart = 0;
  m_nStepCount = 0;
  m_fSpeed = 0;
  m_nExtent = 0;
  m_nInterval = 0;
}

void CuiTouchTracker::OnPenDown(LPARAM point) {
  // A press during momentum only stops it.
  if (m_bMomentum) {
    // Tracking ends as well, so the moves and the release that follow this press are ignored.
    Reset();
    return;
  }
  m_press = ToScreen(point);
  for (Sample& s : m_history) s = Sample{};
  // A stroke is measured in the times its points were given.
  m_history[0] = Sample{vx::win::InputTime(), m_press};
  m_nAccX = m_nAccY = 0;
  m_nThreshold = g_apiDPI.Scale(10);
  m_bDragging = false;
  m_bTracking = true;
}

void CuiTouchTracker::OnPenMove(LPARAM point) {
  if (!m_bTracking) return;
  const POINT p = ToScreen(point);
  const DWORD now = vx::win::InputTime();
  if (m_dwMoveStart == 0 && (std::abs(p.x - m_press.x) > 3 || std::abs(p.y - m_press.y) > 3)) m_dwMoveStart = now;
  const POINT prev = m_history[0].pt;
  if (p.x == prev.x && p.y == prev.y) return;
  Push(now, p);
  const int dx = prev.x - p.x, dy = prev.y - p.y;
  // A jump is not a drag.
  if (std::abs(dx) > 99 || std::abs(dy) > 99) {
    m_bDragging = false;
    return;
  }
  if (m_bDragging) {
    m_pTarget->ScrollBy(dx, dy);
    return;
  }
  // Movement below the threshold is saved up, not lost: with a threshold of 10, three moves of 4
  // to the left scroll nothing twice and then 12 at once.
  m_nAccX += dx, m_nAccY += dy;
  if (std::abs(m_nAccX) < m_nThreshold && std::abs(m_nAccY) < m_nThreshold) return;
  m_bDragging = true;
  m_pTarget->ScrollBy(m_nAccX, m_nAccY);
}

void CuiTouchTracker::OnPenUp(LPARAM point) {
  if (!m_bTracking) return;
  const POINT p = ToScreen(point);
  const DWORD now = vx::win::InputTime();
  const DWORD elapsed = now - m_dwMoveStart;
  const double distance = std::hypot(static_cast<double>(p.x - m_press.x), static_cast<double>(p.y - m_press.y));
  m_fSpeed = static_cast<float>(distance / static_cast<float>(elapsed * 4.0f));
  const int dirX = p.x >= m_press.x ? 2 : 1;
  const int dirY = p.y >= m_press.y ? 8 : 4;
  const bool flick = elapsed < 400 && (std::abs(p.x - m_press.x) > 3 || std::abs(p.y - m_press.y) > 3);
  m_bMomentum = flick;
  m_press = POINT{};
  m_dwMoveStart = 0;
  const POINT prev = m_history[0].pt;
  if (p.x != prev.x || p.y != prev.y) {
    Push(now, p);
    if (m_bDragging) m_pTarget->ScrollBy(prev.x - p.x, prev.y - p.y);
  }
  m_bTracking = false;
  m_nStepX = m_nStepY = 0;
  m_nMinMomentum = g_apiDPI.Scale(100);
  if (flick) {
    // An axis without movement counts as right or down, so a flick has a step on both axes:
    // straight up gives -50 across and 50 down.
    m_nStepX = dirX == 1 ? 50 : -50;
    m_nStepY = dirY == 4 ? 50 : -50;
    m_pTarget->StartMomentum(true);
    if (!m_bMomentum) m_pTarget->MomentumStep();
    return;
  }
  // The velocity of the last 400 ms of the stroke.
  const Sample& newest = m_history[0];
  int sumX = 0, sumY = 0;
  DWORD oldest = newest.tick;
  // The differences run from newer to older, so their sum is positive for a pen moving left or up,
  // as ScrollBy expects. Tick 0 marks a slot not filled since the press.
  for (int i = 1; i < kHistory; ++i) {
    const Sample& s = m_history[i];
    if (s.tick == 0 || newest.tick - s.tick > 400) break;
    sumX += s.pt.x - m_history[i - 1].pt.x;
    sumY += s.pt.y - m_history[i - 1].pt.y;
    oldest = s.tick;
  }
  if (std::abs(sumX) < m_nMinMomentum) sumX = 0;
  if (std::abs(sumY) < m_nMinMomentum) sumY = 0;
  const DWORD span = newest.tick - oldest;
  if ((sumX == 0 && sumY == 0) || span == 0) return;
  RECT rc{};
  if (m_phWnd && *m_phWnd) GetClientRect(*m_phWnd, &rc);
  const float s = static_cast<float>(g_apiDPI.Scale(10) > 0 ? g_apiDPI.Scale(10) : 10);
  m_nStepX = static_cast<int>(static_cast<float>(sumX) / static_cast<float>(span) / s) * (rc.right - rc.left);
  m_nStepY = static_cast<int>(static_cast<float>(sumY) / static_cast<float>(span) / s) * (rc.bottom - rc.top);
  m_bMomentum = m_pTarget->StartMomentum(false);
  if (m_bMomentum) m_pTarget->MomentumStep();
}

int CuiTouchTracker::NextInterval() {
  if (m_fSpeed == 0 || !m_bMomentum || m_nStepCount > kMaxSteps) return 0;
  const double k = 0.7 / m_fSpeed;
  m_nStepCount += std::max(1, static_cast<int>(k + 0.5));
  const double sq = static_cast<double>(m_nStepCount + 10) * (m_nStepCount + 10);
  // Waits grow as the run goes on: a speed of 0.25 gives k = 2.8 and counts in threes; at count 3
  // the result is 3, raised to 10, and at count 30 it is 35.
  const int interval = static_cast<int>(0.004 * std::fabs(std::trunc(2 * k * sq)));
  return std::max(interval, 10);
}

bool CuiTouchTracker::GetScrollStep(int& dx, int& dy) {
  dx = m_nStepX, dy = m_nStepY;
  if (m_nStepCount > kMaxSteps) {
    dx = dy = 0;
    m_bMomentum = false;
    return false;
  }
  const DWORD now = GetTickCount();
  // No interval yet means the first step is due at once. Later calls that come too early get a
  // zero step but still report momentum, so the caller must go by the result, not the step.
  if (m_nInterval == 0) {
    m_dwMoveStart = now;
  } else if (now - m_dwMoveStart <= static_cast<DWORD>(m_nInterval)) {
    dx = dy = 0;
    return m_bMomentum;
  }
  if (m_nExtent >= 1 && m_nExtent <= 1499) {
    auto linear = [](int v) { return v == 0 ? 0 : (v > 0 ? 1 : -1) * std::max(1, std::abs(v) / 10); };
    dx = linear(dx), dy = linear(dy);
  } else {
    // A step of 50 becomes 58 at count 0 and 8 at count 60; the limit checked above keeps the
    // factor positive.
    const float f = static_cast<float>(70 - m_nStepCount) * (1.0f / 60.0f);
    dx = static_cast<int>(f * static_cast<float>(dx));
    dy = static_cast<int>(f * static_cast<float>(dy));
  }
  // Comes after the scaling, because it advances the count, and before m_bMomentum is updated,
  // because it returns 0 without momentum.
  m_nInterval = NextInterval();
  m_dwMoveStart = now;
  // The horizontal step decides whether momentum goes on (a flick always
  // has one; a stroke measured as purely vertical gets its one step only).
  m_bMomentum = dx != 0;
  return m_bMomentum;
}
