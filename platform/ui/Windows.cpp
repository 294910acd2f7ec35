// The tree of windows people can see: Z order, geometry, visibility, focus,
// activation and capture, kept in step with the window layer through its hooks.
#include <algorithm>

#include "platform/kernel/Thread.h"
#include "platform/ui/Taps.h"
#include "platform/ui/UiInternal.h"
#include "platform/window/UiHooks.h"

namespace vx::ui {

namespace {

// The lists run bottom first, so back() is the topmost sibling. When the parent has no record the
// caller gets a shared scratch list, emptied on each call, and whatever it inserts there is lost.
// The lock must be held, both for the lists and for that scratch.
std::vector<HWND>& SiblingsLocked(HWND parent) {
  if (!parent) return S().topLevel;
  UiWindow* p = Find(parent);
  static std::vector<HWND> none;
  none.clear();
  return p ? p->zChildren : none;
}

// Puts a window at the top of its siblings; a top-level window that is not
// topmost goes below the lowest topmost one, so that popups made always on
// top stay there whatever is made or raised after them. Lock held.
void PutOnTopLocked(std::vector<HWND>& list, const UiWindow& w) {
  auto at = list.end();
  // With the top-level list [A, B, T], T being topmost, a plain window C goes in before T and
  // gives [A, B, C, T]. Child windows and topmost windows go to the very end.
  if (!w.parent && !w.topmost)
    at = std::find_if(list.begin(), list.end(), [](HWND h) {
      const UiWindow* other = Find(h);
      return other && other->topmost;
    });
  list.insert(at, w.hwnd);
}

// The result is relative to the parent's top left corner when there is a parent, else in screen
// coordinates: a child at screen (110, 70) in a parent at (100, 50) gets left 10 and top 20.
RECT RectOf(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  if (HWND parent = GetParent(hwnd)) {
    RECT pr{};
    GetWindowRect(parent, &pr);
    OffsetRectBy(r, -pr.left, -pr.top);
  }
  return r;
}

// Everything the window layer knows is read before the lock is taken, then the record is filled in
// one locked step. Activation waits until the lock is released, because SetActiveWindow takes the
// same non-recursive mutex and runs window procedures.
void Created(HWND hwnd) {
  DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE));
  HWND parent = (style & WS_CHILD) ? GetParent(hwnd) : nullptr;
  RECT r = RectOf(hwnd);
  {
    auto& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    UiWindow& w = s.windows[hwnd];
    w.hwnd = hwnd;
    // This relies on the hook being called on the thread that creates the window; ForgetInputOf
    // later compares the value to choose a successor on the calling thread.
    w.tid = GetCurrentThreadId();
    w.parent = parent;
    w.rect = r;
    w.shown = (style & WS_VISIBLE) != 0;
    w.topmost = !parent && (exStyle & WS_EX_TOPMOST) != 0;
    if (parent && !Find(parent)) {
      // A child made in its parent's WM_CREATE is known here before the
      // parent is: it joins the parent's children when the parent arrives.
      s.early.push_back(hwnd);
    } else {
      PutOnTopLocked(SiblingsLocked(parent), w);
      // Children that arrived before this window are appended in the order they came, so the
      // latest of them ends up on top. Those waiting for another parent stay in the list.
      for (auto it = s.early.begin(); it != s.early.end();) {
        UiWindow* child = Find(*it);
        if (child && child->parent == hwnd) {
          w.zChildren.push_back(*it);
          it = s.early.erase(it);
        } else {
          ++it;
        }
      }
      if (w.shown) InvalidateLocked(w, nullptr, true, true);
    }
  }
  if ((style & WS_VISIBLE) && !parent) ActivateShown(hwnd);
}

// The Forget calls run first and unlocked: ForgetInputOf locks for itself and may send WM_ACTIVATE
// to another window. Handlers can therefore run before the record is looked up, and a window with
// no record ends the work there.
void Destroyed(HWND hwnd) {
  ForgetInputOf(hwnd);
  ForgetHotKeysOf(hwnd);
  ForgetImeOf(hwnd);
  bool wasTop = false;
  {
    auto& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    UiWindow* w = Find(hwnd);
    if (!w) return;
    wasTop = !w->parent;
    std::erase(SiblingsLocked(w->parent), hwnd);
    std::erase(s.early, hwnd);
    // The parent is marked while the links are intact, and the surface is dropped before the
    // erase, which leaves w dangling.
    if (w->parent) MarkDirtyLocked(w->parent);
    DropSurface(*w);
    s.windows.erase(hwnd);
  }
  if (wasTop) CurrentBackend().Withdraw(hwnd);
}

void Restack(HWND hwnd, HWND after) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  UiWindow* w = Find(hwnd);
  if (!w) return;
  auto& list = SiblingsLocked(w->parent);
  // Taking the window out first prevents a duplicate entry, and means that a window placed after
  // itself is not found and goes to the top. In [A, B, C], moving C after B leaves [A, B], then
  // inserts before B: [A, C, B], with C just below B.
  std::erase(list, hwnd);
  if (after == HWND_BOTTOM) {
    list.insert(list.begin(), hwnd);
  } else {
    // After a sibling means just below it; HWND_TOP, HWND_TOPMOST and
    // anything that is no sibling mean the top.
    auto it = std::find(list.begin(), list.end(), after);
    if (it == list.end())
      PutOnTopLocked(list, *w);
    else
      list.insert(it, hwnd);
  }
  MarkDirtyLocked(hwnd);
}

// The window layer's notices enter here. Each branch takes the lock for itself, so the function
// must be entered without it.
void Changed(HWND hwnd, vx::win::WindowChange what, HWND insertAfter) {
  using vx::win::WindowChange;
  switch (what) {
    case WindowChange::Created:
      Created(hwnd);
      return;
    case WindowChange::Destroyed:
      Destroyed(hwnd);
      return;
    case WindowChange::Raised:
      Restack(hwnd, insertAfter);
      return;
    case WindowChange::Moved: {
      RECT r = RectOf(hwnd);
      auto& s = S();
      std::lock_guard<std::mutex> g(s.lock);
      UiWindow* w = Find(hwnd);
      if (!w) return;
      // Only a change of size invalidates the content. A 100 by 50 window moved from (0, 0) to
      // (10, 10) keeps its content, and just its top-level window is marked dirty.
      bool resized = (r.right - r.left) != (w->rect.right - w->rect.left) ||
                     (r.bottom - r.top) != (w->rect.bottom - w->rect.top);
      w->rect = r;
      if (resized) InvalidateLocked(*w, nullptr, true, false);
      MarkDirtyLocked(w->parent ? w->parent : hwnd);
      return;
    }
    case WindowChange::Shown:
    case WindowChange::Hidden: {
      bool show = what == WindowChange::Shown;
      bool top = false;
      {
        auto& s = S();
        std::lock_guard<std::mutex> g(s.lock);
        UiWindow* w = Find(hwnd);
        if (!w) return;
        w->shown = show;
        top = !w->parent;
        if (show) InvalidateLocked(*w, nullptr, true, true);
        if (w->parent) MarkDirtyLocked(w->parent);
        // Threads waiting in GetMessageW compare this counter with the value they saw before
        // sleeping, so the step wakes them to look for WM_PAINT again.
        ++s.paintGeneration;
      }
      // From here on the lock is free, as both ForgetInputOf and ActivateShown lock again and can
      // send messages.
      if (!show) {
        ForgetInputOf(hwnd);
        if (top) CurrentBackend().Withdraw(hwnd);
      } else if (top) {
        ActivateShown(hwnd);
      }
      return;
    }
  }
}

// Read without the lock, since the message queue calls it from its wait tests, where it must stay
// cheap.
uint64_t PaintGeneration() { return S().paintGeneration.load(); }

// The address of this table is its identity: EnsureInstalled compares it and ClearUiHooks
// withdraws by it. It must stay defined above g_installed, whose initializer hands that address
// out.
const vx::win::UiHooks kHooks = [] {
  vx::win::UiHooks h;
  h.nextPaint = NextPaint;
  h.paintGeneration = PaintGeneration;
  h.defProc = DefProc;
  h.changed = Changed;
  h.screenToClient = ScreenToClient;
  return h;
}();

// Loaded with the layer: windows made before any call of ours are seen too.
const bool g_installed = [] {
  vx::win::SetUiHooks(&kHooks);
  return true;
}();

// And gone with it: a program that got the layer only with a module it frees
// (the engine module draws its forms) keeps its windows, message-only.
struct HooksWithdrawal {
  // ClearUiHooks swaps in null only if this table is still the installed one, so another table set
  // meanwhile is left in place.
  ~HooksWithdrawal() { vx::win::ClearUiHooks(&kHooks); }
} g_withdrawal;

}  // namespace

void OffsetRectBy(RECT& r, int dx, int dy) {
  r.left += dx, r.right += dx, r.top += dy, r.bottom += dy;
}

// The state is allocated once and not freed, so calls made while static objects are being
// destroyed still find it and its mutex.
State& S() {
  static State* s = new State;
  return *s;
}

void EnsureInstalled() {
  if (!g_installed || vx::win::GetUiHooks() != &kHooks) vx::win::SetUiHooks(&kHooks);
  RegisterSystemClasses();
}

// Call with the lock held, and don't keep the pointer beyond it: it points into the map, and
// Destroyed erases the entry.
UiWindow* Find(HWND hwnd) {
  auto& m = S().windows;
  auto it = m.find(hwnd);
  return it == m.end() ? nullptr : &it->second;
}

// A window counts as shown only if it and each of its ancestors are. An ancestor with no record
// gives false, and the depth limit ends the climb should the parent links ever form a loop.
bool ShownLocked(const UiWindow& w) {
  const UiWindow* p = &w;
  for (int depth = 0; p && depth < 1000; ++depth) {
    if (!p->shown) return false;
    if (!p->parent) return true;
    p = Find(p->parent);
  }
  return false;
}

// An unknown window gives null. If an ancestor has no record yet, the climb stops at the last
// known window, so the result may still be a child.
HWND TopLevelOfLocked(HWND hwnd) {
  UiWindow* w = Find(hwnd);
  for (int depth = 0; w && w->parent && depth < 1000; ++depth) {
    UiWindow* p = Find(w->parent);
    if (!p) break;
    w = p;
  }
  return w ? w->hwnd : nullptr;
}

// Adds up the parent-relative corners and leaves out the top-level window's own. A grandchild at
// (5, 5) in a child at (10, 20) gives (15, 25); with the top-level window at (200, 100),
// ScreenRectLocked then places it at (215, 125).
POINT OffsetInTopLocked(HWND hwnd) {
  POINT o{0, 0};
  UiWindow* w = Find(hwnd);
  for (int depth = 0; w && w->parent && depth < 1000; ++depth) {
    o.x += w->rect.left, o.y += w->rect.top;
    w = Find(w->parent);
  }
  return o;
}

RECT ScreenRectLocked(HWND hwnd) {
  UiWindow* w = Find(hwnd);
  if (!w) return RECT{};
  POINT o = OffsetInTopLocked(hwnd);
  // This Find cannot fail: hwnd has a record, so TopLevelOfLocked returns a window that has one
  // too.
  RECT t = Find(TopLevelOfLocked(hwnd))->rect;
  return RECT{t.left + o.x, t.top + o.y, t.left + o.x + (w->rect.right - w->rect.left),
              t.top + o.y + (w->rect.bottom - w->rect.top)};
}

void MarkDirtyLocked(HWND hwnd) {
  if (UiWindow* t = Find(TopLevelOfLocked(hwnd))) t->dirty = true;
}

}  // namespace vx::ui

using namespace vx::ui;

HWND GetWindow(HWND hwnd, UINT cmd) {
  EnsureInstalled();
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  UiWindow* w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (cmd == GW_CHILD) return w->zChildren.empty() ? nullptr : w->zChildren.back();
  // GetWindowOwner is called under the lock, so it must not call back into anything that takes it.
  if (cmd == GW_OWNER) return GetWindowOwner(hwnd);
  auto& list = w->parent ? Find(w->parent)->zChildren : s.topLevel;
  auto it = std::find(list.begin(), list.end(), hwnd);
  if (it == list.end()) return nullptr;
  // In a list [A, B, C] C is on top: FIRST is C, LAST is A, NEXT of C is B, and PREV of C is null.
  switch (cmd) {
    case GW_HWNDFIRST:
      return list.back();
    case GW_HWNDLAST:
      return list.front();
    case GW_HWNDNEXT:  // next one down
      return it == list.begin() ? nullptr : *(it - 1);
    case GW_HWNDPREV:
      return it + 1 == list.end() ? nullptr : *(it + 1);
  }
  return nullptr;
}

HWND GetTopWindow(HWND hwnd) {
  if (hwnd) return GetWindow(hwnd, GW_CHILD);
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  return s.topLevel.empty() ? nullptr : s.topLevel.back();
}

BOOL BringWindowToTop(HWND hwnd) {
  return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// The client area is the whole window rectangle, with no border or caption taken off.
// ClientToScreen and ScreenToClient share that rule by using the window's corner as the client
// origin.
BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  RECT r;
  if (!rect || !GetWindowRect(hwnd, &r)) return FALSE;
  *rect = RECT{0, 0, r.right - r.left, r.bottom - r.top};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
  RECT r;
  if (!point || !GetWindowRect(hwnd, &r)) return FALSE;
  point->x += r.left, point->y += r.top;
  return TRUE;
}

// Also installed as a hook: the queue calls it when a stamped pen message is taken, so the answer
// must follow where the window lies now.
BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
  RECT r;
  if (!point || !GetWindowRect(hwnd, &r)) return FALSE;
  point->x -= r.left, point->y -= r.top;
  return TRUE;
}

// A null window stands for the screen, with origin (0, 0). From a window at (100, 50) to one at
// (30, 20), each point moves by (70, 30). A return of 0 can mean either an invalid window or no
// shift.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  RECT a{}, b{};
  if ((from && !GetWindowRect(from, &a)) || (to && !GetWindowRect(to, &b))) return 0;
  int dx = a.left - b.left, dy = a.top - b.top;
  for (UINT i = 0; points && i < count; ++i) points[i].x += dx, points[i].y += dy;
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

namespace vx::ui {
namespace {

// The deepest shown window under a point in `list` (bottom first), whose
// entries stand at `origin`; lock held.
HWND HitLocked(const std::vector<HWND>& list, POINT p, POINT origin) {
  // Walks from the top down, and the first shown window containing the point settles it; siblings
  // below are not tried. Children are searched only inside their parent's rectangle, so a part
  // sticking out cannot be hit.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    UiWindow* w = Find(*it);
    if (!w || !w->shown) continue;
    RECT r = w->rect;
    OffsetRectBy(r, origin.x, origin.y);
    // Right and bottom edges are outside: a window from 0 to 100 takes x = 99 but not x = 100.
    if (p.x < r.left || p.x >= r.right || p.y < r.top || p.y >= r.bottom) continue;
    HWND inner = HitLocked(w->zChildren, p, POINT{r.left, r.top});
    return inner ? inner : *it;
  }
  return nullptr;
}

}  // namespace
}  // namespace vx::ui

HWND WindowFromPoint(POINT point) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  return HitLocked(s.topLevel, point, POINT{0, 0});
}

// Returns whether the window was disabled before, not whether the call succeeded. WM_ENABLE is
// sent only on a real change, after the style is set and the window's own focus and capture are
// given up.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  if (!IsWindow(hwnd)) return FALSE;
  bool wasDisabled = (style & WS_DISABLED) != 0;
  bool disable = !enable;
  if (wasDisabled != disable) {
    SetWindowLongW(hwnd, GWL_STYLE, disable ? (style | WS_DISABLED) : (style & ~static_cast<LONG>(WS_DISABLED)));
    if (disable) {
      if (GetFocus() == hwnd) SetFocus(nullptr);
      if (GetCapture() == hwnd) ReleaseCapture();
    }
    SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  }
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  return (GetWindowLongW(hwnd, GWL_STYLE) & WS_DISABLED) ? FALSE : TRUE;
}

// An enabled button in a disabled dialog takes no input: the climb checks every window up to the
// first without WS_CHILD.
bool vx::ui::TakesInput(HWND hwnd) {
  for (int depth = 0; hwnd && depth < 1000; ++depth) {
    if (!IsWindowEnabled(hwnd)) return false;
    if (!(GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD)) return true;
    hwnd = GetParent(hwnd);
  }
  return false;
}

// ---- Focus, activation, capture ----------------------------------------------

namespace {

HWND TopLevelOf(HWND hwnd) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  return TopLevelOfLocked(hwnd);
}

}  // namespace

HWND SetFocus(HWND hwnd) {
  EnsureInstalled();
  // Focus goes only to a window of the calling thread that takes input. Null passes this test and
  // clears the focus.
  if (hwnd && (!IsWindow(hwnd) || !vx::ui::TakesInput(hwnd) || GetWindowThreadProcessId(hwnd, nullptr) != GetCurrentThreadId())) {
    if (!IsWindow(hwnd)) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND old;
  {
    auto& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    old = s.focus;
    if (old == hwnd) return old;
    // The new focus is recorded before any message goes out, so handlers asking GetFocus see it,
    // and the lock is released because they may call back in.
    s.focus = hwnd;
  }
  if (hwnd) {
    HWND top = TopLevelOf(hwnd);
    if (top && GetActiveWindow() != top) SetActiveWindow(top);
  }
  // Each window's input method context goes with the focus: the losing
  // window hears that its context is off, the gaining one that its context
  // is on (before its WM_SETFOCUS), so it can place the composition and the
  // candidates where its caret will be.
  if (old && IsWindow(old)) {
    SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    if (IsWindow(old)) SendMessageW(old, WM_IME_SETCONTEXT, FALSE, ISC_SHOWUIALL);
  }
  // Handlers run by the activation or by WM_KILLFOCUS may have moved the focus on or destroyed the
  // window; testing again before each message keeps a window that lost the focus from being told
  // it has it.
  if (hwnd && GetFocus() == hwnd) SendMessageW(hwnd, WM_IME_SETCONTEXT, TRUE, ISC_SHOWUIALL);
  if (hwnd && GetFocus() == hwnd) SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  return s.focus;
}

// A child is replaced by its top-level window; null deactivates. Setting the window that is
// already active sends nothing, which also stops handlers that activate it again from recursing.
HWND SetActiveWindow(HWND hwnd) {
  EnsureInstalled();
  if (hwnd) {
    hwnd = TopLevelOf(hwnd);
    if (!hwnd) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
  }
  HWND old;
  {
    auto& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    old = s.active;
    if (old == hwnd) return old;
    s.active = hwnd;
  }
  if (old && IsWindow(old)) SendMessageW(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
  if (hwnd) SendMessageW(hwnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
  return old;
}

HWND GetActiveWindow() {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  return s.active;
}

BOOL SetForegroundWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  BringWindowToTop(TopLevelOf(hwnd));
  SetActiveWindow(hwnd);
  return TRUE;
}

HWND GetForegroundWindow() { return GetActiveWindow(); }

HWND SetCapture(HWND hwnd) {
  EnsureInstalled();
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND old;
  {
    auto& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    old = s.capture;
    s.capture = hwnd;
  }
  // Taking the capture again for the same window sends no message.
  if (old && old != hwnd && IsWindow(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old;
}

BOOL ReleaseCapture() {
  HWND old;
  {
    auto& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    old = s.capture;
    s.capture = nullptr;
  }
  if (old && IsWindow(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  return s.capture;
}

namespace vx::ui {

void ForgetInputOf(HWND hwnd) {
  // A window that goes away (or out of sight) takes its focus, capture, caret
  // and activation with it; the activation passes to the owner when it shows,
  // else to the top shown window.
  HWND owner = nullptr;
  bool wasActive = false;
  {
    auto& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    auto within = [&](HWND h) {
      for (int depth = 0; h && depth < 1000; ++depth) {
        if (h == hwnd) return true;
        UiWindow* w = Find(h);
        h = w ? w->parent : nullptr;
      }
      return false;
    };
    if (within(s.focus)) s.focus = nullptr;
    if (within(s.capture)) s.capture = nullptr;
    if (within(s.caret.owner)) s.caret = Caret{};
    if (s.active == hwnd) {
      // Cleared before a successor is chosen, so SetActiveWindow finds no old window and sends no
      // WM_ACTIVATE to the one going away.
      s.active = nullptr;
      wasActive = true;
    }
  }
  if (!wasActive) return;
  owner = GetWindowOwner(hwnd);
  if (owner && IsWindowVisible(owner)) {
    SetActiveWindow(owner);
    return;
  }
  HWND next = nullptr;
  {
    auto& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    // Searches from the top down. The window itself must be skipped, since Destroyed calls this
    // while it is still listed.
    for (auto it = s.topLevel.rbegin(); it != s.topLevel.rend() && !next; ++it)
      if (*it != hwnd && Find(*it)->shown && Find(*it)->tid == GetCurrentThreadId()) next = *it;
  }
  if (next) SetActiveWindow(next);
}

// Showing a window of another thread, or a disabled one, leaves the activation where it was.
void ActivateShown(HWND hwnd) {
  if (GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId() && IsWindowEnabled(hwnd)) SetActiveWindow(hwnd);
}

}  // namespace vx::ui
