/*
 * Runs a skinned scroll bar as a child window and keeps its position, its picture and the pressed
 * part in step. SetPos, SetRange and Step end in Redraw, which paints into a cached memory bitmap;
 * that painting also leaves the part rectangles in m_state, where pen points are looked up. Pen
 * messages enter through Handle, are turned into a part and lead to Step or a drag, which move the
 * bar and then tell the owner. Create fixes the orientation by which SetStyle picks a skin, and
 * Place needs that skin's thickness, so the three are called in this order.
 */
#include "client/ui/CuiScrollBarWnd.h"

#include <algorithm>

#include "client/ui/CuiDialogs.h"
#include "platform/kernel/Clock.h"

namespace {

// The parent's client width when it reads right to left, else 0.
LONG MirrorWidth(HWND parent) {
  // Zero doubles as the sign for "no mirroring", on which CuiChildRect returns its rectangle
  // unchanged.
  if (!parent || !(GetWindowLongPtrW(parent, GWL_EXSTYLE) & WS_EX_LAYOUTRTL)) return 0;
  RECT client{};
  GetClientRect(parent, &client);
  return client.right;
}

}  // namespace

RECT CuiChildRect(HWND parent, const RECT& rect) {
  const LONG width = MirrorWidth(parent);
  if (!width) return rect;
  // The x edges trade places so that left stays below right: in a client 240 wide, 0 to 225
  // becomes 15 to 240.
  return RECT{width - rect.right, rect.top, width - rect.left, rect.bottom};
}

bool CuiScrollBarWnd::Create(HWND parent, const RECT& rect, int orientation) {
  // A second call keeps the existing window and orientation, whatever the arguments say.
  if (m_hWnd) return true;
  m_nOrientation = orientation;
  m_hWnd = CreateObjectWindow(u"VexloScrollBar", CS_DBLCLKS, 0, WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, rect,
                              parent, this, &ObjectWindowProc<CuiScrollBarWnd>);
  return m_hWnd != nullptr;
}

void CuiScrollBarWnd::Destroy() {
  // A parent that is destroyed takes its child windows with it, so the handle may already be dead
  // here.
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
  m_bVisible = false;
  m_dc.Release();
  m_nDcWidth = m_nDcHeight = 0;
}

void CuiScrollBarWnd::SetStyle(int style) {
  Reset();
  // The orientation serves as the variant index (0 horizontal, 1 vertical), so a vertical bar must
  // have been created before its style is set.
  m_renderer.Load(style, m_nOrientation);
}

// Changes fields only: the bitmap keeps its old picture until the next Redraw. With the range at
// 0, SetPos can only yield 0, so a new range has to be set before a new position.
void CuiScrollBarWnd::Reset() {
  m_nPart = kPartNone;
  m_state.m_nPos = 0;
  m_state.m_nRange = 0;
  if (m_hWnd) KillTimer(m_hWnd, kRepeatTimer);
}

void CuiScrollBarWnd::SetPos(LONG position) {
  position = std::clamp<LONG>(position, 0, m_state.m_nRange);
  if (position == m_state.m_nPos) return;
  m_state.m_nPos = position;
  Redraw();
}

void CuiScrollBarWnd::SetRange(LONG maximum) {
  maximum = std::max<LONG>(maximum, 0);
  if (maximum == m_state.m_nRange) return;
  m_state.m_nRange = maximum;
  // The position may now lie beyond the range. Paint holds its percentage at 100, so a thumb rests
  // at the end of the track meanwhile.
  Redraw();
}

bool CuiScrollBarWnd::Enable(bool show) {
  if (!m_hWnd || (show && !allowed)) return false;
  const bool changed = m_bVisible != show;
  m_bVisible = show;
  ShowWindow(m_hWnd, show ? SW_SHOWNA : SW_HIDE);
  if (show) InvalidateRect(m_hWnd, nullptr, FALSE);
  return changed;
}

int CuiScrollBarWnd::Thickness() const {
  return Vertical() ? m_renderer.VerticalThickness() : m_renderer.HorizontalThickness();
}

// The bar's own thickness also stands for that of the other bar. In a rectangle 240 x 320 a
// horizontal bar 15 thick gets y 305 to 320, and x 0 to 225 when the other one shows.
void CuiScrollBarWnd::Place(const RECT& rect, bool otherVisible, bool noRepaint) {
  if (!m_hWnd) return;
  RECT r = rect;
  const int t = Thickness();
  if (Vertical()) {
    r.left = r.right - t;
    if (otherVisible) r.bottom -= t;
  } else {
    r.top = r.bottom - t;
    if (otherVisible) r.right -= t;
  }
  // The bar reads as its parent does: a horizontal bar of a right-to-left
  // parent starts at its right end (position 0, the line-back arrow).
  HWND parent = GetParent(m_hWnd);
  const LONG_PTR ex = GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE);
  const bool rtl = parent && (GetWindowLongPtrW(parent, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
  if (rtl != ((ex & WS_EX_LAYOUTRTL) != 0))
    SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, rtl ? ex | WS_EX_LAYOUTRTL : ex & ~LONG_PTR{WS_EX_LAYOUTRTL});
  r = CuiChildRect(parent, r);
  // The size is held at 0 or more, because a rectangle smaller than the other bar would give a
  // negative one.
  SetWindowPos(m_hWnd, nullptr, r.left, r.top, std::max<LONG>(0, r.right - r.left), std::max<LONG>(0, r.bottom - r.top),
               SWP_NOZORDER | SWP_NOACTIVATE);
  // Leaving here also skips the pull-back below, so the position can stay beyond the range until a
  // Place that repaints.
  if (noRepaint) return;
  if (m_state.m_nPos > m_state.m_nRange) {
    m_state.m_nPos = m_state.m_nRange;
    if (m_pOwner) m_pOwner->SyncScrollPosition();
  }
  Redraw();
}

// Works from where the window really lies, so the bar must have been placed before. Taking the
// smaller edge means a rectangle that already ends short of the bar is never enlarged.
void CuiScrollBarWnd::ExcludeFromRect(RECT& rect) const {
  if (!m_bVisible || !m_hWnd) return;
  RECT bar{};
  GetWindowRect(m_hWnd, &bar);
  HWND parent = GetParent(m_hWnd);
  POINT corners[2]{{bar.left, bar.top}, {bar.right, bar.bottom}};
  ScreenToClient(parent, &corners[0]);
  ScreenToClient(parent, &corners[1]);
  const RECT at = CuiChildRect(parent, RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y});
  if (Vertical())
    rect.right = std::min(rect.right, at.left);
  else
    rect.bottom = std::min(rect.bottom, at.top);
}

// Besides drawing, this refreshes the thumb, track and arrow rectangles in m_state. PartAt and
// dragging depend on them, so any change of size, range or position has to come through here
// before the next pen message.
void CuiScrollBarWnd::Render() {
  if (!m_hWnd) return;
  RECT client{};
  GetClientRect(m_hWnd, &client);
  if (client.right <= 0 || client.bottom <= 0) return;
  if (!m_dc.GetHandle() || m_nDcWidth != client.right || m_nDcHeight != client.bottom) {
    m_dc.Release();
    if (!m_dc.Create(nullptr, client.right, client.bottom)) return;
    m_nDcWidth = client.right, m_nDcHeight = client.bottom;
  }
  HDC dc = m_dc.GetHandle();
  // The screen's background behind the bar first: transparent skin pixels
  // show it. The bar is drawn in its reading order and mirrored on its way
  // to a right-to-left window; the background is put in mirrored here, so
  // that it comes out as it lies behind the bar.
  POINT at{0, 0};
  MapWindowPoints(m_hWnd, GetParent(m_hWnd), &at, 1);
  SetLayout(dc, RightToLeft() ? LAYOUT_RTL : 0);
  if (m_pTheme) m_pTheme->FillBackground(dc, client, true, at);
  SetLayout(dc, 0);
  // Page areas have no pressed picture; while one is held the value stays kPressedNone.
  int pressed = CuiScrollRenderer::kPressedNone;
  if (m_nPart == kPartThumb) pressed = CuiScrollRenderer::kPressedThumb;
  if (m_nPart == kPartLineBack) pressed = CuiScrollRenderer::kPressedFirst;
  if (m_nPart == kPartLineForward) pressed = CuiScrollRenderer::kPressedSecond;
  m_renderer.Paint(dc, client, m_state, pressed);
}

void CuiScrollBarWnd::Redraw() {
  // Comes before the visibility check so that a hidden bar's picture and part rectangles are
  // already current when it is shown.
  Render();
  if (!m_hWnd || !m_bVisible) return;
  InvalidateRect(m_hWnd, nullptr, FALSE);
  UpdateWindow(m_hWnd);
}

void CuiScrollBarWnd::CopyTo(HDC dc, const RECT* update) {
  RECT client{};
  GetClientRect(m_hWnd, &client);
  // The bitmap is normally ready; it is made here only if it is absent or of another size than the
  // window.
  if (!m_dc.GetHandle() || m_nDcWidth != client.right || m_nDcHeight != client.bottom) Render();
  if (!m_dc.GetHandle()) return;
  RECT r = client;
  if (update) {
    r.left = std::max(r.left, update->left), r.top = std::max(r.top, update->top);
    r.right = std::min(r.right, update->right), r.bottom = std::min(r.bottom, update->bottom);
    if (r.right <= r.left || r.bottom <= r.top) return;
  }
  BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, m_dc.GetHandle(), r.left, r.top, SRCCOPY);
}

int CuiScrollBarWnd::PartAt(int x, int y) { return m_state.PartAt(x, y, Vertical(), m_nPageTarget); }

void CuiScrollBarWnd::Step(int part) {
  LONG pos = m_state.m_nPos;
  switch (part) {
    case kPartLineBack: --pos; break;
    case kPartLineForward: ++pos; break;
    // A page move stops at the pen: from 50 with a step of 10 and a target of 45 it goes to 45,
    // and further repeats then change nothing.
    case kPartPageBack: pos = std::max(pos - m_nPageStep, m_nPageTarget); break;
    case kPartPageForward: pos = std::min(pos + m_nPageStep, m_nPageTarget); break;
    default: return;
  }
  pos = std::clamp<LONG>(pos, 0, m_state.m_nRange);
  if (pos == m_state.m_nPos) return;
  m_state.m_nPos = pos;
  Redraw();
  if (m_pOwner) m_pOwner->SyncScrollPosition();
}

void CuiScrollBarWnd::OnLButtonDown(int x, int y) {
  m_nPart = PartAt(x, y);
  if (m_nPart != kPartNone && m_nPart != kPartThumb) {
    Step(m_nPart);
    // Taken after the first step, so the time the owner spends on that step does not count towards
    // the repeat delay.
    m_dwPressTime = GetTickCount();
    SetTimer(m_hWnd, kRepeatTimer, kRepeatPeriodMs, nullptr);
  }
  Redraw();  // the pressed look
  // With the capture, moves and the release still arrive when the pen leaves the narrow bar.
  SetCapture(m_hWnd);
}

void CuiScrollBarWnd::OnMouseMove(int x, int y) {
  // The thumb can vanish during a drag, when the range drops to 0 or the track becomes too short
  // for it.
  if (m_nPart != kPartThumb || !m_state.m_bThumb || m_state.m_nFree <= 0) return;
  const LONG pos = m_state.PositionAt(Vertical() ? y - m_state.m_rcTrack.top : x - m_state.m_rcTrack.left);
  if (pos == m_state.m_nPos) return;
  SetPos(pos);
  // SetPos is silent, so a drag has to tell the owner itself.
  if (m_pOwner) m_pOwner->SyncScrollPosition();
}

void CuiScrollBarWnd::OnLButtonUp() {
  m_nPart = kPartNone;
  if (GetCapture() == m_hWnd) ReleaseCapture();
  KillTimer(m_hWnd, kRepeatTimer);
  Redraw();
}

void CuiScrollBarWnd::OnTimer() {
  if (m_nPart == kPartNone) {
    // A tick already in the queue can still arrive after KillTimer, when no part is pressed any
    // more.
    KillTimer(m_hWnd, kRepeatTimer);
    return;
  }
  // A tap makes one step; only a held press repeats.
  if (GetTickCount() - m_dwPressTime > kRepeatDelayMs) Step(m_nPart);
}

bool CuiScrollBarWnd::RightToLeft() const {
  return m_hWnd && (GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
}

LRESULT CuiScrollBarWnd::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  // Pen points come as they lie on the glass; the parts are found in the
  // bar's reading order.
  int x = static_cast<SHORT>(LOWORD(lp));
  // The signed cast matters during capture: left of or above the window the coordinates are
  // negative.
  const int y = static_cast<SHORT>(HIWORD(lp));
  if (RightToLeft()) {
    RECT client{};
    GetClientRect(m_hWnd, &client);
    // The last pixel is width - 1, so in a bar 100 wide x 0 becomes 99 and 99 becomes 0.
    x = client.right - 1 - x;
  }
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(m_hWnd, &ps);
      // CopyTo draws nothing for an empty rectangle, so an empty paint area is passed as null,
      // meaning the whole bar.
      const bool some = ps.rcPaint.right > ps.rcPaint.left && ps.rcPaint.bottom > ps.rcPaint.top;
      CopyTo(dc, some ? &ps.rcPaint : nullptr);
      EndPaint(m_hWnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      if (wp) CopyTo(reinterpret_cast<HDC>(wp), nullptr);
      return 1;
    case WM_TIMER:
      if (wp == kRepeatTimer) OnTimer();
      return 0;
    case WM_SIZE:
      // Placed anew: the parts under the pen are those of the new size.
      Render();
      return 0;
    case WM_MOUSEMOVE: OnMouseMove(x, y); return 0;
    case WM_LBUTTONDOWN: OnLButtonDown(x, y); return 0;
    case WM_LBUTTONUP: OnLButtonUp(); return 0;
    // The class has CS_DBLCLKS, so the second press of a quick pair comes here instead of as a
    // button-down. Without this step every other fast tap on an arrow would be lost.
    case WM_LBUTTONDBLCLK: {
      const int part = PartAt(x, y);
      if (part != kPartNone && part != kPartThumb) Step(part);
      return 0;
    }
    case WM_DESTROY:
      KillTimer(m_hWnd, kRepeatTimer);
      m_dc.Release();
      m_nDcWidth = m_nDcHeight = 0;
      return 0;
    default: break;
  }
  return DefWindowProcW(m_hWnd, msg, wp, lp);
}
