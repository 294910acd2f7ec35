/*
 * Turns pen input into host messages: RouteHit notes whether label or field was hit, and a later
 * release or double tap reports by that note.
 */
#include "client/controls/CuiTapControl.h"

bool CuiTapControl::HitTest(int x, int y) const {
  if (m_def.displayOnly || !m_def.visible) return false;
  return CuiControl::HitTest(x, y);
}

bool CuiTapControl::RouteHit(int x, int y, DWORD& routing) {
  if (m_def.displayOnly || !m_def.visible) return false;
  const POINT p{x, y};
  if (Contains(&m_rcLabel, p)) {
    m_bLabelHit = true;
    // With the focus here, routing keeps the value the caller passed in.
    if (!HasFocus()) routing = kRoutePen;
    return true;
  }
  if (Contains(&m_rcField, p)) {
    m_bLabelHit = false;
    routing = kRoutePen;
    return true;
  }
  return false;
}

void CuiTapControl::OnPenDown(int x, int y) {
  (void)x, (void)y;
  m_bPenDown = true;
}

void CuiTapControl::OnPenUp(int x, int y) {
  // A release without a preceding press sends nothing.
  if (!m_bPenDown) return;
  m_bPenDown = false;
  Report(x, y, false);
}

void CuiTapControl::OnDoubleClick(int x, int y) { Report(x, y, true); }

void CuiTapControl::Report(int x, int y, bool activate) {
  // A double tap on the label also sends just a focus request; activate is dropped.
  if (m_bLabelHit)
    m_pHost->SendFocus(m_def.promptNumber);
  else
    m_pHost->SendClick(m_def.promptNumber, 0, 0, x, y, activate);
}
