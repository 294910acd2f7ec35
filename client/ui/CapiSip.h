// The client's one owner of the soft input panel, its button and the task bar.
//
// Linux has no system input panel, so the panel is an on-screen keyboard of
// this program's own (the KBD layouts, Part of the client's drawing set) laid
// along the bottom of the program's main window, above every other child; its
// input methods are those layouts, listed once on a worker as the system's
// enumeration would be. The panel's button is a small window at the main
// window's bottom right that shows or hides the panel with a tap. Keys typed
// on the panel go to the window that has the keyboard focus, as a system
// panel's do. The task bar, when a window of its class exists, is shown and
// hidden as on a device.
//
// Contract:
// - One object for the program (g_apiSip); Attach binds it to the main window
//   (the client's frame, the configuration program's window), Detach (or the
//   destructor) puts the windows back: the panel hidden, the button as it was,
//   the task bar shown.
// - Every reader of the input methods waits for the worker first (WaitReady)
//   and answers empty when the list is not ready, except InputMethodCount,
//   which the command bar asks while it is being made on the UI thread: it
//   never waits (a wait could freeze the window for 30 s) and answers what
//   is listed so far; NotifyWhenListed tells a window once the list is done.
// - UI thread only, except the worker, which writes the list once and is
//   waited for before anyone reads it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "client/ui/CuiKeyboard.h"
#include "common/CThread.h"
#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"

class CuiTheme;

class CapiSip : public CThread, private IappInputHost {
 public:
  // One input method: its name and the keyboard mode of its layout (which
  // stands where a device keeps the method's class identifier).
  struct ImeInfo {
    CstrBuf name;
    int mode = 0;
  };

  CapiSip();
  ~CapiSip() override;
  CapiSip(const CapiSip&) = delete;
  CapiSip& operator=(const CapiSip&) = delete;

  // Makes the panel and its button over the main window (the slot must
  // outlive the binding), hidden, and starts listing the input methods the
  // first time. `areaChanged` is told when the panel appears or goes.
  bool Attach(HWND* owner, CuiTheme* theme, std::function<void()> areaChanged = nullptr);
  // Unbinds from that main window (nothing when bound to another one).
  void Detach(HWND owner);

  bool HasPanel() const;
  bool IsShown() const;
  // Bit 0 shows, clear hides; the panel is placed along the bottom first.
  // False without a panel. Virtual so that a test can stand in for the panel.
  virtual bool Show(int flags);
  // Show command 5 shows, 0 hides; false when there is no such window.
  bool ShowTaskBar(int show);
  bool ShowSipButton(int show);
  // The shown panel and the button placed again (the main window's size changed).
  void Place();
  // The task bar's screen rectangle; empty when there is none.
  void GetTaskBarRect(RECT& rc) const;
  // A rectangle of `window`'s client area cut above the shown panel.
  void ExcludePanel(RECT& rc, HWND window) const;
  // True when the panel's visibility differs from the last one seen.
  bool PanelVisibilityChanged();
  bool HideTaskBarIfShown();
  // The button shown where it leaves the main window free, hidden where it
  // covers it.
  void UpdateSipButton(HWND main);

  // The number of methods listed; 0 while the worker still lists them.
  // Never waits.
  int InputMethodCount();
  // Whether the worker has listed the methods (never waits).
  bool IsListed() const;
  // Posts `msg` to `window` once the methods are listed (at once when they
  // are); one window at a time, a null window cancels. Any thread.
  void NotifyWhenListed(HWND window, UINT msg);
  // False without a panel; waits up to 30 s for the worker to finish.
  bool WaitReady();
  bool GetCurrentIMName(CstrBuf& out);
  void ListInputMethods(CstrBuf& out, WCHAR separator);
  bool SelectInputMethod(int index);
  bool SelectInputMethodByName(const WCHAR* name);
  // The input-method menu at a screen point (it opens upwards from there):
  // every method, the current one checked; the one chosen becomes current.
  // The panel is then shown or hidden as it was last seen. True when a
  // method was chosen.
  // `owner` (the main window when null) lends the menu its font; reading
  // right to left, (x, y) is the menu's bottom right corner instead.
  bool SetInputMethod(int x, int y, HWND owner = nullptr);
  void RestoreWindows();

  // The worker: lists the layouts that load.
  unsigned long EntryPoint() override;

  HWND PanelWindow() const { return m_panel ? m_panel->Window() : nullptr; }
  HWND ButtonWindow() const { return m_hButton; }
  bool ButtonVisibleFlag() const { return m_bButtonVisible; }
  CuiKeyboard* Panel() { return m_panel.get(); }

  static constexpr DWORD kReadyMs = 30000;

 protected:
  // The installed methods, in the order people see them: here the layouts
  // that load. On the worker thread. (A stand-in for another device's
  // methods overrides it.)
  virtual void EnumerateMethods(std::vector<ImeInfo>& out);

 private:
  // IappInputHost of the panel: keys go to the focused window.
  bool ShowInputPanel(int) override { return false; }
  bool GetKeyTarget(HWND& target) override;
  void InputAreaChanged() override;
  static LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void PlaceButton();
  // The layout mode of the current method (Alpha when none was chosen).
  int CurrentMode();
  // The list position of the method in use: the layout on the panel, else the
  // one chosen last; -1 when none matches. After WaitReady.
  int CurrentPosition();

  HWND* m_owner = nullptr;
  CuiTheme* m_theme = nullptr;
  std::unique_ptr<CuiKeyboard> m_panel;
  HWND m_hButton = nullptr;
  HWND m_hTaskBar = nullptr;
  bool m_bButtonVisible = false;
  bool m_bPanelVisible = false;
  bool m_bStarted = false;
  int m_nCurrent = -1;  // list position of the current method; -1 none chosen
  std::function<void()> m_areaChanged;
  // Written by the worker only before it publishes m_nListed; read after
  // WaitReady or once m_nListed is set.
  std::vector<ImeInfo> m_methods;
  // -1 until the worker has listed the methods, then their number.
  std::atomic<int> m_nListed{-1};
  // Who is told when the list is done; guarded by m_notifyLock.
  std::mutex m_notifyLock;
  HWND m_hNotify = nullptr;
  UINT m_nNotifyMsg = 0;
};

// The program's one input panel controller.
extern CapiSip g_apiSip;
