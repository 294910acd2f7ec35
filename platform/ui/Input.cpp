// Keyboard and pen input as people give it: key state, hot keys, the window
// each message goes to, double taps, and the time stamp of each message.
// The Input* functions may be called from any thread (the SDL backend feeds
// them from its own); they only post.
#include <algorithm>
#include <cstdlib>

#include "platform/kernel/Clock.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Thread.h"
#include "platform/ui/Taps.h"
#include "platform/ui/UiInternal.h"
#include "platform/window/InputStamp.h"
#include "platform/window/UiHooks.h"

namespace vx::ui {

namespace {

struct HotKey {
  HWND hwnd;
  int id;
  UINT modifiers;
  UINT vk;
};

struct InputState {
  std::mutex lock;
  BYTE keys[256]{};  // 0x80 down, 0x01 toggled
  std::vector<HotKey> hotKeys;
  UINT doubleClickTime = 500;
  // The last pen down, for double taps.
  HWND lastDownWindow = nullptr;
  DWORD lastDownTime = 0;
  POINT lastDownPos{};
  bool penDown = false;
  POINT penPos{};
};

InputState& I() {
  static InputState* s = new InputState;
  return *s;
}

UINT ModifiersLocked(const InputState& s) {
  UINT m = 0;
  if (s.keys[VK_MENU] & 0x80) m |= MOD_ALT;
  if (s.keys[VK_CONTROL] & 0x80) m |= MOD_CONTROL;
  if (s.keys[VK_SHIFT] & 0x80) m |= MOD_SHIFT;
  if ((s.keys[VK_LWIN] | s.keys[VK_RWIN]) & 0x80) m |= MOD_WIN;
  return m;
}

// Keys go to the focus window, else to the active window.
HWND KeyTarget() {
  HWND f = GetFocus();
  return f ? f : GetActiveWindow();
}

bool WantsDoubleClicks(HWND hwnd) {
  WCHAR name[128];
  WNDCLASSW wc{};
  return GetClassNameW(hwnd, name, 128) && GetClassInfoW(nullptr, name, &wc) && (wc.style & CS_DBLCLKS);
}

POINT PenPos() {
  auto& s = I();
  std::lock_guard<std::mutex> g(s.lock);
  return s.penPos;
}

UINT Modifiers() {
  auto& s = I();
  std::lock_guard<std::mutex> g(s.lock);
  return ModifiersLocked(s) & (MOD_ALT | MOD_CONTROL | MOD_SHIFT);
}

// The modifier a virtual key is; 0 for other keys.
UINT ModifierOf(int vk) {
  switch (vk & 0xFF) {
    case VK_SHIFT: return MOD_SHIFT;
    case VK_CONTROL: return MOD_CONTROL;
    case VK_MENU: return MOD_ALT;
    default: return 0;
  }
}

}  // namespace

void InputKey(UINT vk, bool down) {
  EnsureInstalled();
  vk &= 0xFF;
  auto& s = I();
  bool wasDown;
  UINT mods;
  HWND hotTarget = nullptr;
  int hotId = 0;
  {
    std::lock_guard<std::mutex> g(s.lock);
    wasDown = (s.keys[vk] & 0x80) != 0;
    if (down) {
      if (!wasDown) s.keys[vk] ^= 0x01;
      s.keys[vk] |= 0x80;
    } else {
      s.keys[vk] &= static_cast<BYTE>(~0x80);
    }
    mods = ModifiersLocked(s);
    if (down)
      for (auto& h : s.hotKeys)
        if (h.vk == vk && h.modifiers == mods) hotTarget = h.hwnd, hotId = h.id;
  }
  const DWORD now = GetTickCount();
  const POINT at = PenPos();
  if (hotTarget) {
    vx::win::PostInput(hotTarget, WM_HOTKEY, static_cast<WPARAM>(hotId), MAKELONG(mods, vk), now, at, mods);
    return;
  }
  HWND target = KeyTarget();
  if (!target) return;
  // Alt without Ctrl makes system keys, as on the desktop; the Alt key's
  // own release is one too (it is no longer down once released).
  bool sys = ((mods & MOD_ALT) || (!down && vk == VK_MENU)) && !(mods & MOD_CONTROL);
  UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  LPARAM lp = 1 | (wasDown ? (1L << 30) : 0) | (down ? 0 : (1L << 31)) | (sys ? (1L << 29) : 0);
  vx::win::PostInput(target, msg, vk, lp, now, at, mods & (MOD_ALT | MOD_CONTROL | MOD_SHIFT));
}

void InputChar(WCHAR ch) {
  EnsureInstalled();
  HWND target = KeyTarget();
  if (target) vx::win::PostInput(target, WM_CHAR, ch, 1, GetTickCount(), PenPos(), Modifiers());
}

void InputComposition(bool start) {
  EnsureInstalled();
  HWND target = KeyTarget();
  if (target)
    vx::win::PostInput(target, start ? WM_IME_STARTCOMPOSITION : WM_IME_ENDCOMPOSITION, 0, 0, GetTickCount(),
                       PenPos(), Modifiers());
}

void InputPen(Pen what, POINT screen) {
  EnsureInstalled();
  auto& s = I();
  HWND target = GetCapture();
  if (!target) target = WindowFromPoint(screen);
  const DWORD now = GetTickCount();
  UINT msg = what == Pen::Down ? WM_LBUTTONDOWN : what == Pen::Up ? WM_LBUTTONUP : WM_MOUSEMOVE;
  bool dbl = false;
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.penPos = screen;
    if (what == Pen::Move && !s.penDown) return;  // a pen does not hover
    s.penDown = what != Pen::Up;
    s.keys[VK_LBUTTON] = s.penDown ? 0x80 : 0;
    if (what == Pen::Down && target) {
      dbl = target == s.lastDownWindow && now - s.lastDownTime <= s.doubleClickTime &&
            std::abs(screen.x - s.lastDownPos.x) <= 4 && std::abs(screen.y - s.lastDownPos.y) <= 4;
      // A double tap ends the pair: a third tap starts a new one.
      s.lastDownWindow = dbl ? nullptr : target;
      s.lastDownTime = now;
      s.lastDownPos = screen;
    }
  }
  if (!target || !TakesInput(target)) return;
  if (dbl && WantsDoubleClicks(target)) msg = WM_LBUTTONDBLCLK;
  POINT client = screen;
  ScreenToClient(target, &client);
  WPARAM keys = what == Pen::Up ? 0 : MK_LBUTTON;
  if (what == Pen::Down && GetWindowThreadProcessId(target, nullptr) == GetCurrentThreadId()) {
    HWND top = target;
    while (GetWindowLongW(top, GWL_STYLE) & WS_CHILD) top = GetParent(top);
    if (top && GetActiveWindow() != top) SetActiveWindow(top);
  }
  vx::win::PostInput(target, msg, keys, MAKELONG(static_cast<WORD>(client.x), static_cast<WORD>(client.y)), now,
                     screen, Modifiers());
}

bool InputTap(POINT screen) {
  {
    auto& s = I();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.penDown) return false;
  }
  InputPen(Pen::Down, screen);
  InputPen(Pen::Up, screen);
  return true;
}

}  // namespace vx::ui

using namespace vx::ui;

SHORT GetKeyState(int vk) {
  // A modifier reads as it was when the input being handled was given,
  // however long that input waited in the queue.
  DWORD stamp = 0;
  const UINT modifier = ModifierOf(vk);
  const bool stamped = modifier && vx::win::DispatchingInput(nullptr, &stamp) && (stamp & vx::win::kKeysStamped);
  auto& s = I();
  std::lock_guard<std::mutex> g(s.lock);
  BYTE k = s.keys[vk & 0xFF];
  const bool down = stamped ? (stamp & modifier) != 0 : (k & 0x80) != 0;
  return static_cast<SHORT>((down ? 0x8000 : 0) | (k & 0x01));
}

SHORT GetAsyncKeyState(int vk) {
  auto& s = I();
  std::lock_guard<std::mutex> g(s.lock);
  return static_cast<SHORT>((s.keys[vk & 0xFF] & 0x80) ? 0x8000 : 0);
}

UINT GetDoubleClickTime() {
  auto& s = I();
  std::lock_guard<std::mutex> g(s.lock);
  return s.doubleClickTime;
}

BOOL SetDoubleClickTime(UINT ms) {
  auto& s = I();
  std::lock_guard<std::mutex> g(s.lock);
  s.doubleClickTime = ms ? ms : 500;
  return TRUE;
}

BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk) {
  EnsureInstalled();
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  auto& s = I();
  std::lock_guard<std::mutex> g(s.lock);
  modifiers &= MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;
  for (auto& h : s.hotKeys) {
    if (h.vk == (vk & 0xFF) && h.modifiers == modifiers && !(h.hwnd == hwnd && h.id == id)) {
      SetLastError(ERROR_HOTKEY_ALREADY_REGISTERED);
      return FALSE;
    }
  }
  std::erase_if(s.hotKeys, [&](const HotKey& h) { return h.hwnd == hwnd && h.id == id; });
  s.hotKeys.push_back(HotKey{hwnd, id, modifiers, vk & 0xFF});
  return TRUE;
}

BOOL UnregisterHotKey(HWND hwnd, int id) {
  auto& s = I();
  std::lock_guard<std::mutex> g(s.lock);
  if (!std::erase_if(s.hotKeys, [&](const HotKey& h) { return h.hwnd == hwnd && h.id == id; })) {
    SetLastError(ERROR_HOTKEY_NOT_REGISTERED);
    return FALSE;
  }
  return TRUE;
}

namespace vx::ui {

// Hot keys die with their window.
void ForgetHotKeysOf(HWND hwnd) {
  auto& s = I();
  std::lock_guard<std::mutex> g(s.lock);
  std::erase_if(s.hotKeys, [&](const HotKey& h) { return h.hwnd == hwnd; });
  if (s.lastDownWindow == hwnd) s.lastDownWindow = nullptr;
}

}  // namespace vx::ui
