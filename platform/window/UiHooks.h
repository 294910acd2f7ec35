// The seam between the window layer and the drawing layer above it
// (platform/ui). The window layer keeps the tree of windows and the message
// queues; what people see of a window (its update region, its pixels, focus,
// capture and input) belongs to the drawing layer, which registers these hooks
// once when it is loaded. Without the drawing layer every hook is absent and
// the window layer behaves as a message-only system.
#pragma once

#include <cstdint>

#include "platform/window/Window.h"

namespace vx::win {

// What happened to a window, for WindowChanged.
enum class WindowChange {
  Created,    // WM_CREATE answered; the window is in the tree
  Shown,      // WS_VISIBLE set
  Hidden,     // WS_VISIBLE cleared
  Moved,      // position or size changed
  Raised,     // z-order: `insertAfter` names where it now stands
  Destroyed,  // about to leave the table (WM_DESTROY has run)
};

struct UiHooks {
  // Whether a window of the calling thread that passes the filter waits to be
  // painted; fills `out` with its WM_PAINT (which stays pending until the
  // window is validated). Called without any lock of the window layer held.
  bool (*nextPaint)(HWND filter, MSG* out) = nullptr;
  // A number that changes whenever some window becomes invalid, so a waiting
  // pump looks again. Must not lock.
  uint64_t (*paintGeneration)() = nullptr;
  // The default handling of the messages the drawing layer owns (WM_PAINT,
  // WM_ERASEBKGND, input, focus ...); `handled` false leaves them to the
  // window layer's own default.
  LRESULT (*defProc)(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool* handled) = nullptr;
  // Called on the window's thread, no lock held.
  void (*changed)(HWND hwnd, WindowChange what, HWND insertAfter) = nullptr;
  // A screen point in the client coordinates of `hwnd` as the window lies
  // now. No lock of the window layer held.
  BOOL (*screenToClient)(HWND hwnd, POINT* point) = nullptr;
};

// Registers the drawing layer's hooks (the object must live as long as the
// library that registers it).
void SetUiHooks(const UiHooks* hooks);
// Takes the hooks back when they are still `hooks`: the library that set them
// unloads, and the window layer goes on without a drawing layer.
void ClearUiHooks(const UiHooks* hooks);
const UiHooks* GetUiHooks();
void NotifyWindowChanged(HWND hwnd, WindowChange what, HWND insertAfter = nullptr);

// Posts an input message with its own time stamp and screen position (what
// GetMessageTime and GetMessagePos report once it is taken) and the modifier
// keys down when it was given (MOD_ALT, MOD_CONTROL, MOD_SHIFT), which
// GetKeyState reports while it is dispatched. A pen message's lParam (its
// client point) is worked out again from `pt` whenever the message is taken
// from the queue: the window may have moved since the pen was there (a form
// dragged by the points queued before it), and the point means the place on
// the screen the pen touched.
bool PostInput(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, DWORD time, POINT pt, DWORD keys);

}  // namespace vx::win
