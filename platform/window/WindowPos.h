// Where windows stand and whether they show: visibility, position and size,
// and the size of the screen they stand on. Nothing is drawn here; the state
// is what the drawing layer and the callers read.
#pragma once

#include "platform/window/Window.h"

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWNA 8
#define SW_RESTORE 9

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define SWP_NOOWNERZORDER 0x0200

#define HWND_TOP (reinterpret_cast<HWND>(0))
#define HWND_BOTTOM (reinterpret_cast<HWND>(1))
#define HWND_TOPMOST (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-2)))

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1

// Sets or clears WS_VISIBLE (SW_HIDE and SW_MINIMIZE hide, the others show) and
// sends WM_SHOWWINDOW when that changes. Nonzero when the window was visible.
BOOL ShowWindow(HWND hwnd, int cmd);
// WS_VISIBLE on the window and on every parent up to its top-level window.
BOOL IsWindowVisible(HWND hwnd);
// In screen coordinates: a child's position is relative to its parent's.
BOOL GetWindowRect(HWND hwnd, LPRECT rect);
// Moves and sizes (x, y relative to the parent for a child); WM_MOVE and
// WM_SIZE follow a change. SWP_SHOWWINDOW / SWP_HIDEWINDOW as ShowWindow.
// The Z order is not kept.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
// SM_CXSCREEN, SM_CYSCREEN; 0 for metrics not kept.
int GetSystemMetrics(int index);

namespace vx {

// The screen's size in pixels (240 x 320 until set), set by whoever provides
// the screen: the display layer, or a test.
void SetScreenSize(int width, int height);

}  // namespace vx
