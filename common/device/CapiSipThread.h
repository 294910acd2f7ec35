// The soft input panel (on-screen keyboard) and its task-bar button belong to
// the device's shell. While a deliverable is loaded, one CapiSipThread takes
// them over: it hides the panel and its button, parks the panel at the bottom
// of the screen, lists the installed input methods on a worker thread, and at
// the end puts the panel, the button and the task bar back. The panel
// functions are looked up by name in the system library, so devices without
// them (and Linux, which has no such library) are served too: there the object
// does nothing. Where another owner of the process already holds the panel
// (ClaimInputPanel), the object stands down and touches nothing.
#pragma once

#include "common/CList.h"
#include "common/CThread.h"
#include "common/CstrBuf.h"
#include "platform/device/Sip.h"
#include "platform/kernel/Library.h"
#include "platform/window/Window.h"

// One installed input method.
class CapiSipInputMethod {
 public:
  virtual ~CapiSipInputMethod() = default;
  CstrBuf m_strName;
  CLSID m_clsid{};
};

class CapiSipThread : public CThread {
 public:
  // Binds the panel functions, hides the panel and its button, and starts the
  // enumeration of the input methods. Without the system library, or while
  // another owner holds the panel, nothing happens.
  CapiSipThread();
  // Waits for the enumeration, then RestoreWindows.
  ~CapiSipThread() override;
  CapiSipThread(const CapiSipThread&) = delete;
  CapiSipThread& operator=(const CapiSipThread&) = delete;

  // Lists the input methods; returns 0, which ends the worker.
  unsigned long EntryPoint() override;

  // Moves the panel to the bottom of the screen (or above the anchor window)
  // and shows it (bit 0 of show) or hides it. The result of the system's
  // show function when it has one, else 0; 0 without a panel window.
  int PlaceInputPanel(int show);
  // Puts the panel back where it was remembered, frees the system library,
  // shows or hides the button as it was found and shows the task bar.
  void RestoreWindows();
  // The enumeration callback: appends the method; nonzero to go on.
  int AddInputMethod(const IMENUMINFO* record);

  // The window above which the panel is placed (none: the screen's bottom).
  void SetAnchorWindow(HWND anchor) { m_hAnchor = anchor; }

  // The input methods found; read them only after the worker has ended
  // (WaitForEnumeration).
  int InputMethodCount() const { return m_methods.GetCount(); }
  const CapiSipInputMethod* InputMethodAt(int index) const { return m_methods.ItemAt(index); }
  // Waits up to ms for the worker to end; true when it has (or never ran).
  bool WaitForEnumeration(unsigned long ms);

  static constexpr UINT kNameUnits = MAX_PATH;

 private:
  HWND m_hTaskBar;
  HWND m_hButton;
  HWND m_hPanel;
  HWND m_hAnchor;
  RECT m_rcPanel;
  BYTE m_bButtonVisible;
  BYTE m_bPanelVisible;
  CList<CapiSipInputMethod> m_methods;
  HMODULE m_hCoreDll;
  PFN_SipGetCurrentIM m_pfnSipGetCurrentIM;
  PFN_SipEnumIM m_pfnSipEnumIM;
  PFN_SipSetCurrentIM m_pfnSipSetCurrentIM;
  PFN_SipShowIM m_pfnSipShowIM;
};
