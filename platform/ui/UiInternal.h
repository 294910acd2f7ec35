// What the files of the drawing layer share. Not for callers.
//
// One lock guards the state below; it is never held while a window procedure,
// a window-layer call that may send messages, or the backend runs.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ui/Backend.h"
#include "platform/ui/Ui.h"

namespace vx::ui {

struct UiWindow {
  HWND hwnd = nullptr;
  DWORD tid = 0;
  HWND parent = nullptr;          // null for a top-level window
  bool shown = false;             // its own WS_VISIBLE
  bool topmost = false;           // WS_EX_TOPMOST: stays above the other top-level windows
  RECT rect{};                    // relative to the parent's client area (screen for a top-level window)
  std::vector<HWND> zChildren;    // bottom first
  RECT invalid{};                 // update rectangle, empty when nothing waits
  bool erase = false;
  bool dirty = false;             // top-level: drawn since last presented
  // The window's surface and own DC, made on first use.
  HDC dc = nullptr;
  HBITMAP surface = nullptr;
  HGDIOBJ oldBitmap = nullptr;
  int width = 0, height = 0;
};

struct Caret {
  HWND owner = nullptr;
  int width = 0, height = 0;
  POINT pos{};
  int hideCount = 1;  // shown while 0
};

struct State {
  std::mutex lock;
  std::map<HWND, UiWindow> windows;
  std::vector<HWND> topLevel;  // bottom first
  std::vector<HWND> early;     // children known before their parent, in creation order
  HWND focus = nullptr, active = nullptr, capture = nullptr;
  Caret caret;
  std::atomic<uint64_t> paintGeneration{0};
};
State& S();

void OffsetRectBy(RECT& r, int dx, int dy);
// The entry of a window the layer knows; lock held. Null when unknown.
UiWindow* Find(HWND hwnd);
// Whether the window and all its parents are shown; lock held.
bool ShownLocked(const UiWindow& w);
HWND TopLevelOfLocked(HWND hwnd);
// The window's offset from its top-level window's origin; lock held.
POINT OffsetInTopLocked(HWND hwnd);
// Screen rectangle of a window; lock held.
RECT ScreenRectLocked(HWND hwnd);

// Invalidates a window and, when `children`, everything below it; lock held.
void InvalidateLocked(UiWindow& w, const RECT* rect, bool erase, bool children);
void MarkDirtyLocked(HWND hwnd);
// The window's DC with its surface sized to the window (made or resized here).
HDC SurfaceDc(HWND hwnd);
void DropSurface(UiWindow& w);

// Presents every dirty top-level window of the calling thread.
void PresentDirty();
// The default handling of the layer's messages (UiHooks::defProc).
LRESULT DefProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool* handled);
bool NextPaint(HWND filter, MSG* out);

// Focus and capture follow a window that goes away; called without the lock.
void ForgetInputOf(HWND hwnd);
void ForgetHotKeysOf(HWND hwnd);
void ForgetImeOf(HWND hwnd);
// A shown top-level window becomes the active one.
void ActivateShown(HWND hwnd);

// Registers the classes of the layer ("EDIT", "BUTTON", "msctls_progress32",
// the message box, the input-method window); once.
void RegisterSystemClasses();
void EnsureInstalled();

}  // namespace vx::ui
