// A device's shell as the input panel code finds it, made of real windows of
// the window layer on a 240 x 320 screen: the task bar (hidden, as under a
// full-screen program), the panel's button (when asked for) and the input
// panel's window (shown away from the screen's bottom). A fixture derives
// from it, opens it in SetUp and closes it in TearDown.
#pragma once

#include <algorithm>
#include <vector>

#include "platform/device/Doubles.h"
#include "platform/window/Window.h"
#include "platform/window/WindowPos.h"

namespace devicetest {

inline RECT RectOf(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  return r;
}

// The device's system library, recording each show of the input panel.
struct RecordingPanel : vx::device::CoredllDouble {
  std::vector<DWORD> shows;
  BOOL SipShowIM(DWORD flags) override {
    shows.push_back(flags);
    return TRUE;
  }
};

class DeviceShell {
 protected:
  // The shell's window classes, and one more for other windows of a test.
  static constexpr const WCHAR* kClasses[] = {u"HHTaskBar", u"MS_SIPBUTTON", u"SipWndClass", u"VxSipOther"};

  void OpenShell(bool withButton) {
    vx::SetScreenSize(240, 320);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    // Only the classes registered here are taken away again: one the
    // program registered before the shell opened stays the program's.
    for (const WCHAR* name : kClasses) {
      wc.lpszClassName = name;
      if (RegisterClassW(&wc)) registered_.push_back(name);
    }
    taskBar_ = Make(u"HHTaskBar", WS_POPUP, 0, 0, 240, 26);
    if (withButton) button_ = Make(u"MS_SIPBUTTON", WS_POPUP | WS_VISIBLE, 200, 294, 40, 26);
    panel_ = Make(u"SipWndClass", WS_POPUP | WS_VISIBLE, 10, 20, 240, 80);
  }
  void CloseShell() {
    for (HWND h : windows_) DestroyWindow(h);
    windows_.clear();
    for (const WCHAR* name : registered_) UnregisterClassW(name, nullptr);
    registered_.clear();
  }
  // A top-level window is destroyed with the shell; a child with its parent.
  HWND Make(const WCHAR* cls, DWORD style, int x, int y, int w, int h, HWND parent = nullptr) {
    HWND hwnd = CreateWindowExW(0, cls, u"", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
    if (hwnd && !parent) windows_.push_back(hwnd);
    return hwnd;
  }
  void DestroyPanel() {
    DestroyWindow(panel_);
    windows_.erase(std::remove(windows_.begin(), windows_.end(), panel_), windows_.end());
    panel_ = nullptr;
  }

  HWND taskBar_ = nullptr, button_ = nullptr, panel_ = nullptr;
  std::vector<HWND> windows_;
  std::vector<const WCHAR*> registered_;
};

}  // namespace devicetest
