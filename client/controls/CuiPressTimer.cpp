#include "client/controls/CuiPressTimer.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/kernel/Clock.h"

namespace {
// The waits under way in the order they began: a timer names no object, and
// one whose owner is gone must not reach it. Few at a time (one, as a rule).
thread_local std::vector<CuiPressTimer*> t_waiting;
}  // namespace

CuiPressTimer::~CuiPressTimer() { Stop(); }

DWORD CuiPressTimer::Remaining(DWORD pressTick) {
  const DWORD held = GetTickCount() - pressTick;
  return held < kPressMs ? kPressMs - held : 0;
}

void CuiPressTimer::Start(DWORD ms, std::function<void()> done) {
  Finish();
  m_done = std::move(done);
  // A thread timer: its id is new, so it cannot replace a timer of the screen.
  if (ms > 0) m_nTimer = SetTimer(nullptr, 0, ms, &CuiPressTimer::OnTimer);
  if (!m_nTimer) {
    Finish();
    return;
  }
  t_waiting.push_back(this);
}

void CuiPressTimer::Finish() {
  Stop();
  if (!m_done) return;
  // The last thing done: the action may rebuild the screen and delete the owner.
  std::function<void()> done = std::move(m_done);
  m_done = nullptr;
  done();
}

void CuiPressTimer::FinishAll() {
  // Each action may rebuild the screen and so end other waits: the list is
  // read afresh each time. Finish takes the wait off the list.
  while (!t_waiting.empty()) t_waiting.front()->Finish();
}

void CuiPressTimer::Stop() {
  if (!m_nTimer) return;
  KillTimer(nullptr, m_nTimer);
  t_waiting.erase(std::remove(t_waiting.begin(), t_waiting.end(), this), t_waiting.end());
  m_nTimer = 0;
}

void CALLBACK CuiPressTimer::OnTimer(HWND hwnd, UINT msg, UINT_PTR id, DWORD time) {
  (void)hwnd, (void)msg, (void)time;
  const auto it = std::find_if(t_waiting.begin(), t_waiting.end(),
                               [id](const CuiPressTimer* t) { return t->m_nTimer == id; });
  if (it == t_waiting.end()) {
    KillTimer(nullptr, id);
    return;
  }
  (*it)->Finish();
}
