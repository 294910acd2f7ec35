/*
 * Holds input back while a search runs and replays it, oldest first, once the last nested search
 * has ended.
 */
#include "client/controls/CuiSearchGuard.h"

void CuiSearchGuard::End(const std::function<void(const Input&)>& replay) {
  if (--m_nSearching > 0) return;
  m_nSearching = 0;
  // A search that ends inside replay leaves the remaining input to the outer loop.
  if (m_bReplaying) return;
  m_bReplaying = true;
  while (!m_held.empty()) {
    const Input in = m_held.front();
    m_held.erase(m_held.begin());
    replay(in);
  }
  m_bReplaying = false;
}

bool CuiSearchGuard::Hold(UINT message, WPARAM code, LPARAM where) {
  if (!IsSearching()) return false;
  m_held.push_back(Input{message, code, where});
  return true;
}
