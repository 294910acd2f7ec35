// The client's own on-screen keyboard: a child window along the bottom of the
// owner that draws a KBD layout over the theme's background and turns taps
// into key messages for the window the host names.
#pragma once

#include <memory>
#include <vector>

#include "client/ui/CuiKbdLayout.h"
#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"
#include "platform/gdi/Gdi.h"
#include "platform/window/Window.h"

class CapiSip;
class CuiFont;
class CuiTheme;

// What the keyboard asks of the client that hosts it.
class IappInputHost {
 public:
  virtual ~IappInputHost() = default;
  virtual bool ShowInputPanel(int mode) = 0;
  virtual bool GetKeyTarget(HWND& target) = 0;
  virtual void InputAreaChanged() = 0;
  // A stored layout text by its name ("<prefix>.<layout>"); false when there
  // is none.
  virtual bool ReadStoredText(const WCHAR* name, CstrBuf& out) {
    (void)name;
    out.Empty();
    return false;
  }
};

class CuiKeyboard {
 public:
  // `sip` is the input panel that mode 1 shows and the other modes hide; the
  // panel's own keyboard has none.
  CuiKeyboard(HWND* owner, IappInputHost* host, CuiTheme* theme, CapiSip* sip = nullptr)
      : m_owner(owner), m_host(host), m_theme(theme), m_sip(sip) {}
  virtual ~CuiKeyboard();

  bool Create();
  // 0 and 11 hide, 1 the input panel, 2 to 10 a layout of this keyboard.
  // Ignored while suspended, and while locked unless this call is locked.
  void SetInputMode(int mode, bool locked);
  // The locale whose stored layouts come first ("en-us": "en-us.Alpha"
  // before the program's own Alpha); a new prefix forgets the loaded layouts.
  void SetLayoutPrefix(const WCHAR* prefix);
  // The mode's layout: the stored text of that name when there is one, else
  // the program's resource (the custom layouts have none).
  void LoadLayout(CuiKbdLayout& layout, int mode);
  // Back to no keyboard, unlocked.
  void Reset();
  // While suspended (another window holds the screen) nothing is shown and
  // mode changes wait; released, the mode in force comes back.
  void SetSuspended(bool suspended);
  // Cuts a work area (the owner's client coordinates) above the input panel
  // or this keyboard, whichever shows, placing it again first (the owner's
  // size may have changed).
  void FitToScreen(RECT& rc);
  // Lays the shown keyboard out again along the owner's bottom.
  void Place();
  int InputMode() const { return m_mode; }
  bool IsLocked() const { return m_locked; }
  bool IsSuspended() const { return m_suspended; }
  int CurrentLayoutType() const { return m_layout ? m_layout->type : 0; }
  HWND Window() const { return m_hwnd; }
  CuiKbdLayout* Layout() { return m_layout; }
  // The layouts' "Fn" key: it switches function-key mode on and off, in
  // which keys with an FN number show and send F1 to F12.
  static constexpr WORD kFnKey = 31;
  bool IsFunctionKeyMode() const { return m_fnMode; }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void Arrange();
  // The largest theme font whose label fits the key's rectangle.
  CuiFont* FitFont(const CuiKbdKey& k);
  // Whether every label the key can show is as narrow as the room the
  // painter gives it in that font, as the theme measures it.
  bool LabelFits(CuiFont& font, const CuiKbdKey& k);
  void Paint(HDC dc);
  void DrawKey(HDC dc, const CuiKbdKey& k, bool pressed);
  // The key's outline in the DC's pen, filled in the pressed colour.
  static void RoundedOutline(HDC dc, const RECT& r, bool filled);
  // A glyph key's drawing in its label area.
  static void DrawGlyph(HDC dc, int keyDown, const RECT& area, COLORREF colour);
  void DrawLabel(HDC dc, const CuiKbdKey& k, const RECT& outline, const RECT& area, COLORREF colour);
  bool SendKey(const CuiKbdKey& k);
  void Release();
  // Hides the input panel and this window; true when either was shown.
  bool HideAll();

  HWND m_hwnd = nullptr;
  HWND* m_owner;
  IappInputHost* m_host;
  CuiTheme* m_theme;
  CapiSip* m_sip;
  CuiKbdLayout* m_layout = nullptr;
  CuiKbdKey* m_pressed = nullptr;
  int m_mode = 0, m_pending = 0;
  bool m_locked = false, m_shift = false, m_caps = false, m_ctrl = false, m_alt = false, m_fnMode = false;
  bool m_ignoreRelease = false, m_suspended = false;
  std::vector<std::unique_ptr<CuiKbdLayout>> m_loaded;
  CstrBuf m_prefix;
  // Theme fonts in increasing size, grown one size at a time as larger keys
  // ask; the index is where the last key with a word label settled, so the
  // next one starts its search there.
  std::vector<CuiFont*> m_fonts;
  size_t m_fontIndex = 0;
};
