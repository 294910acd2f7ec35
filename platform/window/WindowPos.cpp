/*
 * Keeps window visibility, position and size in the shared window objects, and the screen size in
 * two atomics. The window calls resolve their handle through Local, read or change the object
 * under the table lock, and only then send messages and change notices. A window procedure may
 * call back into these functions from such a message, and one thread cannot take the mutex twice,
 * so nothing is sent while it is held. MoveWindow goes through SetWindowPos, which leaves showing
 * and hiding to ShowWindow.
 */
#include "platform/window/WindowPos.h"

#include <atomic>
#include <mutex>

#include "platform/window/UiHooks.h"
#include "platform/window/WindowInternal.h"

namespace {

std::atomic<int> g_screenWidth{240};
std::atomic<int> g_screenHeight{320};

// The local window behind a handle; proxies of other programs' windows have no
// geometry here.
std::shared_ptr<vx::win::WindowObj> Local(HWND hwnd) {
  auto w = vx::win::Lookup(hwnd);
  if (!w || w->remote) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return w;
}

// Sets the visible bit; true when it changed.
bool SetVisible(vx::win::WindowObj& w, bool show) {
  std::lock_guard<std::mutex> g(vx::win::TableLock());
  bool was = (w.style & WS_VISIBLE) != 0;
  if (was == show) return false;
  w.style = show ? (w.style | WS_VISIBLE) : (w.style & ~static_cast<DWORD>(WS_VISIBLE));
  return true;
}

}  // namespace

BOOL ShowWindow(HWND hwnd, int cmd) {
  auto w = Local(hwnd);
  if (!w) return FALSE;
  bool show = !(cmd == SW_HIDE || cmd == SW_MINIMIZE);
  bool was;
  {
    std::lock_guard<std::mutex> g(vx::win::TableLock());
    was = (w->style & WS_VISIBLE) != 0;
  }
  // SetVisible tests and flips the bit under one lock, so of two threads showing the window at
  // once only one sends the message. A message-only window keeps its bit as it is.
  if (!w->messageOnly && SetVisible(*w, show)) {
    SendMessageW(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    vx::win::NotifyWindowChanged(hwnd, show ? vx::win::WindowChange::Shown : vx::win::WindowChange::Hidden);
  }
  return was ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  auto w = Local(hwnd);
  // The depth limit ends the walk should the parent links form a loop; that case, like a parent
  // that is gone, counts as not visible.
  for (int depth = 0; w && depth < 1000; ++depth) {
    HWND parent;
    {
      std::lock_guard<std::mutex> g(vx::win::TableLock());
      if (!(w->style & WS_VISIBLE)) return FALSE;
      parent = w->parent;
    }
    if (!parent) return TRUE;
    w = vx::win::Lookup(parent);
  }
  return FALSE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  auto w = Local(hwnd);
  if (!w) return FALSE;
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECT r;
  HWND parent;
  {
    std::lock_guard<std::mutex> g(vx::win::TableLock());
    r = w->rect;
    parent = w->parent;
  }
  // Adds each ancestor's origin: a child at (10, 20) sized 30 x 40 in a top-level window at (100,
  // 50) gives (110, 70, 140, 110).
  for (int depth = 0; parent && depth < 1000; ++depth) {
    auto p = vx::win::Lookup(parent);
    if (!p) break;
    std::lock_guard<std::mutex> g(vx::win::TableLock());
    r.left += p->rect.left, r.right += p->rect.left;
    r.top += p->rect.top, r.bottom += p->rect.top;
    parent = p->parent;
  }
  *rect = r;
  return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  auto w = Local(hwnd);
  if (!w) return FALSE;
  bool moved = false, sized = false;
  RECT now;
  {
    std::lock_guard<std::mutex> g(vx::win::TableLock());
    RECT r = w->rect;
    // The size is taken before the origin changes, so a pure move keeps it: (10, 10, 50, 30) moved
    // to (0, 0) becomes (0, 0, 40, 20).
    LONG width = r.right - r.left, height = r.bottom - r.top;
    if (!(flags & SWP_NOMOVE)) {
      moved = r.left != x || r.top != y;
      r.left = x, r.top = y;
    }
    if (!(flags & SWP_NOSIZE)) {
      sized = width != cx || height != cy;
      width = cx < 0 ? 0 : cx, height = cy < 0 ? 0 : cy;
    }
    r.right = r.left + width, r.bottom = r.top + height;
    w->rect = now = r;
  }
  if (moved) SendMessageW(hwnd, WM_MOVE, 0, MAKELONG(now.left, now.top));
  if (sized) SendMessageW(hwnd, WM_SIZE, 0, MAKELONG(now.right - now.left, now.bottom - now.top));
  if (moved || sized) vx::win::NotifyWindowChanged(hwnd, vx::win::WindowChange::Moved);
  if (!(flags & SWP_NOZORDER)) vx::win::NotifyWindowChanged(hwnd, vx::win::WindowChange::Raised, insertAfter);
  // Runs last, so WM_SHOWWINDOW follows WM_MOVE and WM_SIZE; with both flags set, showing wins.
  if (flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)) ShowWindow(hwnd, (flags & SWP_SHOWWINDOW) ? SW_SHOWNA : SW_HIDE);
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL /*repaint*/) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
      return g_screenWidth;
    case SM_CYSCREEN:
      return g_screenHeight;
    default:
      return 0;
  }
}

namespace vx {

void SetScreenSize(int width, int height) {
  g_screenWidth = width < 0 ? 0 : width;
  g_screenHeight = height < 0 ? 0 : height;
}

}  // namespace vx
