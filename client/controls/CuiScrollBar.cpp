/*
 * Turns presses, steps and drags into a pixel position between 0 and the range, and draws the bar
 * from it. HitTest records the pressed part and, for the thumb, the grab offset; Step and Drag
 * rely on these and move through MoveTo, which tells the owner. Release forgets the part. Painting
 * and hit-testing share m_state, while m_bShown gates both.
 */
#include "client/controls/CuiScrollBar.h"

#include <algorithm>

#include "client/controls/CuiControl.h"

CuiScrollBar::CuiScrollBar(CuiControl* owner, HWND* window, int orientation)
    : m_nOrientation(orientation), m_pOwner(owner), m_phWnd(window) {
  m_state.m_nFree = 0;
  m_state.m_bThumb = 0;
}

void CuiScrollBar::SetOrientation(int style, int orientation) {
  m_nOrientation = orientation;
  m_renderer.Load(style, orientation);
}

void CuiScrollBar::SetMode(int mode) { m_bShown = (mode & (Vertical() ? 4 : 2)) != 0; }

int CuiScrollBar::Thickness() const {
  return Vertical() ? m_renderer.VerticalThickness() : m_renderer.HorizontalThickness();
}

// The corner left free is as wide as this bar's own thickness. With thickness 10, a horizontal bar
// in a 200 by 100 rectangle at 0,0 gets top 90 and, with leaveCorner, right 190.
void CuiScrollBar::SetRect(const RECT& rect, bool leaveCorner, bool noRepaint) {
  m_rcBar = rect;
  const int t = Thickness();
  if (Vertical()) {
    m_rcBar.left = m_rcBar.right - t;
    if (leaveCorner) m_rcBar.bottom -= t;
  } else {
    m_rcBar.top = m_rcBar.bottom - t;
    if (leaveCorner) m_rcBar.right -= t;
  }
  if (noRepaint) return;
  if (m_state.m_nPos > m_state.m_nRange) {
    m_state.m_nPos = m_state.m_nRange;
    if (m_pOwner) m_pOwner->OnScroll();
  }
  Repaint();
}

void CuiScrollBar::ExcludeFromClient(RECT& client) const {
  if (!m_bShown) return;
  if (Vertical()) {
    if (m_rcBar.left <= client.right) client.right = std::min(client.right, m_rcBar.left - 1);
  } else if (m_rcBar.top <= client.bottom) {
    client.bottom = std::min(client.bottom, m_rcBar.top - 1);
  }
}

void CuiScrollBar::SetRange(LONG maximum) {
  maximum = std::max<LONG>(maximum, 0);
  if (maximum == m_state.m_nRange) return;
  m_state.m_nRange = maximum;
  Repaint();
}

// Unlike MoveTo, this does not call OnScroll, so an owner setting the position itself is not
// called back.
void CuiScrollBar::SetPos(LONG position) {
  position = std::clamp<LONG>(position, 0, m_state.m_nRange);
  if (position == m_state.m_nPos) return;
  m_state.m_nPos = position;
  Repaint();
}

void CuiScrollBar::Paint(HDC dc) {
  if (!m_bShown || m_bSuspended) return;
  int pressed = CuiScrollRenderer::kPressedNone;
  if (m_nPart == kPartThumb) pressed = CuiScrollRenderer::kPressedThumb;
  if (m_nPart == kPartLineBack) pressed = CuiScrollRenderer::kPressedFirst;
  if (m_nPart == kPartLineForward) pressed = CuiScrollRenderer::kPressedSecond;
  m_renderer.Paint(dc, m_rcBar, m_state, pressed);
}

void CuiScrollBar::Repaint() {
  if (!m_bShown || m_bSuspended) return;
  // The canvas repaints the owner as a whole; the bar marks its part dirty.
  if (m_pOwner) m_pOwner->Invalidate();
  if (m_phWnd && *m_phWnd) InvalidateRect(*m_phWnd, &m_rcBar, FALSE);
}

bool CuiScrollBar::HitTest(int x, int y, DWORD& routing) {
  m_nPart = kPartNone;
  if (!m_bShown) return false;
  m_nPart = m_state.PartAt(x, y, Vertical(), m_nPageTarget);
  if (m_nPart == kPartNone) return false;
  if (m_nPart == kPartThumb) {
    // The grab point inside the thumb stays under the pen while it drags.
    m_nDragX = x - m_state.m_rcThumb.left;
    m_nDragY = y - m_state.m_rcThumb.top;
    routing = kRoutePen | kRouteMoves;
    return true;
  }
  routing = kRoutePen | kRouteRepeat;
  return true;
}

// Clamping comes before the comparison, so a step against either end counts as no move and returns
// false. The position is stored before OnScroll, so the owner reads the new one there.
bool CuiScrollBar::MoveTo(LONG position) {
  position = std::clamp<LONG>(position, 0, m_state.m_nRange);
  if (position == m_state.m_nPos) return false;
  m_state.m_nPos = position;
  if (m_pOwner) m_pOwner->OnScroll();
  Repaint();
  return true;
}

bool CuiScrollBar::Step() {
  const LONG pos = m_state.m_nPos;
  switch (m_nPart) {
    case kPartLineBack: return MoveTo(pos - kLineStep);
    case kPartLineForward: return MoveTo(pos + kLineStep);
    // A page step never passes m_nPageTarget, which HitTest had PartAt fill in. Paging forward
    // from 100 by 50 with target 130 stops at 130, and the next step returns false.
    case kPartPageBack: return MoveTo(std::max(pos - m_nPageStep, m_nPageTarget));
    case kPartPageForward: return MoveTo(std::min(pos + m_nPageStep, m_nPageTarget));
    default: return false;
  }
}

void CuiScrollBar::Drag(LPARAM packedPoint) {
  if (!m_state.m_bThumb || m_state.m_nFree <= 0) return;
  const int x = static_cast<SHORT>(packedPoint & 0xFFFF);
  const int y = static_cast<SHORT>((packedPoint >> 16) & 0xFFFF);
  // The grab offset and the track's start are taken off the pen's coordinate. A vertical thumb at
  // top 30 grabbed at y 34 keeps offset 4; with the track at 10, a pen at 54 gives 40.
  MoveTo(m_state.PositionAt(Vertical() ? y - m_nDragY - m_state.m_rcTrack.top : x - m_nDragX - m_state.m_rcTrack.left));
}

void CuiScrollBar::Release() {
  m_nPart = kPartNone;
  m_bPressed = false;
  Repaint();
}

// Neither repaints nor calls OnScroll; that is left to the caller.
void CuiScrollBar::Reset() {
  m_nPart = kPartNone;
  m_state.m_nPos = 0;
  m_state.m_nRange = 0;
}
