#include "client/controls/CuiSearchGuard.h"

std::vector<CuiSearchGuard::Input> CuiSearchGuard::End() {
  std::vector<Input> held;
  if (--m_nSearching > 0) return held;
  m_nSearching = 0;
  held.swap(m_held);
  return held;
}

bool CuiSearchGuard::Hold(UINT message, WPARAM code) {
  if (!IsSearching()) return false;
  m_held.push_back(Input{message, code});
  return true;
}
