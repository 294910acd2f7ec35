// The client's own on-screen keyboard: a child window along the bottom of the
// owner that draws a KBD layout over the theme's background and turns taps
// into key messages for the window the host names.
#pragma once

#include <memory>
#include <vector>

#include "client/ui/CuiKbdLayout.h"
#include "platform/base/WinTypes.h"
#include "platform/gdi/Gdi.h"
#include "platform/window/Window.h"

class CuiTheme;

// What the keyboard asks of the client that hosts it.
class IappInputHost {
 public:
  virtual ~IappInputHost() = default;
  virtual bool ShowInputPanel(int mode) = 0;
  virtual bool GetKeyTarget(HWND& target) = 0;
  virtual void InputAreaChanged() = 0;
};

class CuiKeyboard {
 public:
  CuiKeyboard(HWND* owner, IappInputHost* host, CuiTheme* theme) : m_owner(owner), m_host(host), m_theme(theme) {}
  virtual ~CuiKeyboard();

  bool Create();
  void SetInputMode(int mode, bool locked);
  int CurrentLayoutType() const { return m_layout ? m_layout->type : 0; }
  HWND Window() const { return m_hwnd; }
  CuiKbdLayout* Layout() { return m_layout; }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void Arrange();
  void Paint(HDC dc);
  void DrawKey(HDC dc, const CuiKbdKey& k, bool pressed);
  bool SendKey(const CuiKbdKey& k);
  void Release();

  HWND m_hwnd = nullptr;
  HWND* m_owner;
  IappInputHost* m_host;
  CuiTheme* m_theme;
  CuiKbdLayout* m_layout = nullptr;
  CuiKbdKey* m_pressed = nullptr;
  int m_mode = 0, m_pending = 0;
  bool m_locked = false, m_shift = false, m_caps = false, m_ctrl = false, m_alt = false, m_fnMode = false;
  bool m_ignoreRelease = false;
  std::vector<std::unique_ptr<CuiKbdLayout>> m_loaded;
};
