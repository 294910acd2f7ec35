#include "client/controls/CuiPressTimer.h"

#include <unordered_map>
#include <utility>

#include "platform/kernel/Clock.h"

namespace {
// The waits under way, by their timer: a timer names no object, and one whose
// owner is gone must not reach it.
thread_local std::unordered_map<UINT_PTR, CuiPressTimer*> t_waiting;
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
  t_waiting[m_nTimer] = this;
}

void CuiPressTimer::Finish() {
  Stop();
  if (!m_done) return;
  // The last thing done: the action may rebuild the screen and delete the owner.
  std::function<void()> done = std::move(m_done);
  m_done = nullptr;
  done();
}

void CuiPressTimer::Stop() {
  if (!m_nTimer) return;
  KillTimer(nullptr, m_nTimer);
  t_waiting.erase(m_nTimer);
  m_nTimer = 0;
}

void CALLBACK CuiPressTimer::OnTimer(HWND hwnd, UINT msg, UINT_PTR id, DWORD time) {
  (void)hwnd, (void)msg, (void)time;
  const auto it = t_waiting.find(id);
  if (it == t_waiting.end()) {
    KillTimer(nullptr, id);
    return;
  }
  it->second->Finish();
}
