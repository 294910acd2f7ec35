/*
 * Turns a completed pen press, or a double click, on a visible caption into a focus request that
 * carries the label's prompt number.
 */
#include "client/controls/CuiLabel.h"

bool CuiLabel::HitTest(int x, int y) const {
  const POINT p{x, y};
  return m_def.visible && Contains(&m_rcLabel, p);
}

void CuiLabel::Paint(HDC dc, DWORD state) {
  (void)state;
  if (m_def.visible) PaintLabel(dc);
  m_bRepaint = false;
}

void CuiLabel::OnPenDown(int x, int y) {
  (void)x, (void)y;
  m_bPenDown = true;
}

// The client sends nothing when the label has the focus already.
void CuiLabel::OnPenUp(int x, int y) {
  (void)x, (void)y;
  // A pen up without its own pen down sends nothing.
  if (!m_bPenDown) return;
  m_bPenDown = false;
  m_pHost->SendFocus(m_def.promptNumber);
}

void CuiLabel::OnDoubleClick(int x, int y) {
  (void)x, (void)y;
  m_pHost->SendFocus(m_def.promptNumber);
}
