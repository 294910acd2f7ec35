#include "common/device/CapiSipThread.h"

#include "common/Check.h"
#include "platform/base/Utf16.h"
#include "platform/window/WindowPos.h"

namespace {

// The enumeration callback carries no context of its own: it runs on the
// worker, inside SipEnumIM, so the worker's object is kept per thread.
thread_local CapiSipThread* t_enumerating = nullptr;

int EnumCallback(IMENUMINFO* info) { return t_enumerating ? t_enumerating->AddInputMethod(info) : 0; }

}  // namespace

CapiSipThread::CapiSipThread()
    : m_hTaskBar(nullptr),
      m_hButton(nullptr),
      m_hPanel(nullptr),
      m_hAnchor(nullptr),
      m_rcPanel{},
      m_bButtonVisible(0),
      m_bPanelVisible(0),
      m_methods(true),
      m_hCoreDll(nullptr),
      m_pfnSipGetCurrentIM(nullptr),
      m_pfnSipEnumIM(nullptr),
      m_pfnSipSetCurrentIM(nullptr),
      m_pfnSipShowIM(nullptr) {
  try {
    m_hCoreDll = LoadLibraryW(u"Coredll.dll");
    if (!m_hCoreDll) return;
    // Inside a program that already owns the panel (the client shows its own
    // and hides the task bar when full-screen), taking it over would hide a
    // panel the program showed and, at the end, show the task bar under it.
    if (!vx::device::ClaimInputPanel(this)) {
      FreeLibrary(m_hCoreDll);
      m_hCoreDll = nullptr;
      return;
    }
    m_pfnSipGetCurrentIM = reinterpret_cast<PFN_SipGetCurrentIM>(GetProcAddress(m_hCoreDll, "SipGetCurrentIM"));
    m_pfnSipEnumIM = reinterpret_cast<PFN_SipEnumIM>(GetProcAddress(m_hCoreDll, "SipEnumIM"));
    m_pfnSipSetCurrentIM = reinterpret_cast<PFN_SipSetCurrentIM>(GetProcAddress(m_hCoreDll, "SipSetCurrentIM"));
    m_pfnSipShowIM = reinterpret_cast<PFN_SipShowIM>(GetProcAddress(m_hCoreDll, "SipShowIM"));
    if (m_pfnSipShowIM) m_pfnSipShowIM(SIPF_OFF);

    m_hTaskBar = FindWindowW(u"HHTaskBar", nullptr);
    m_hButton = FindWindowW(u"MS_SIPBUTTON", nullptr);
    m_hPanel = FindWindowW(u"SipWndClass", nullptr);
    if (m_hPanel) {
      PlaceInputPanel(2);
      GetWindowRect(m_hPanel, &m_rcPanel);
      m_bPanelVisible = IsWindowVisible(m_hPanel) ? 1 : 0;
    }
    if (m_hButton) {
      m_bButtonVisible = IsWindowVisible(m_hButton) ? 1 : 0;
      ShowWindow(m_hButton, SW_HIDE);
    }
    StartThread();
  } catch (...) {
    vx::LogCaught(u"CapiSipThread::CapiSipThread");
  }
}

CapiSipThread::~CapiSipThread() {
  // The worker writes the list and calls into the library: both must outlive it.
  TerminateThread(INFINITE);
  RestoreWindows();
  vx::device::ReleaseInputPanel(this);
}

bool CapiSipThread::WaitForEnumeration(unsigned long ms) { return TerminateThread(ms); }

unsigned long CapiSipThread::EntryPoint() {
  try {
    m_methods.RemoveAll(true);
    if (m_pfnSipEnumIM) {
      t_enumerating = this;
      m_pfnSipEnumIM(&EnumCallback);
      t_enumerating = nullptr;
    }
  } catch (...) {
    t_enumerating = nullptr;
  }
  return 0;
}

int CapiSipThread::AddInputMethod(const IMENUMINFO* record) {
  if (!record) return 1;
  try {
    auto* item = new CapiSipInputMethod;
    // The name fills a fixed array the library need not terminate.
    size_t n = 0;
    while (n < kNameUnits && record->szName[n]) ++n;
    if (!item->m_strName.SetText(std::u16string_view(record->szName, n))) {
      delete item;
      return 0;
    }
    item->m_clsid = record->clsid;
    if (!m_methods.Add(item)) {
      delete item;
      return 0;
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

int CapiSipThread::PlaceInputPanel(int show) {
  if (!m_hPanel) return 0;
  RECT panel{};
  if (!GetWindowRect(m_hPanel, &panel)) return 0;
  int height = panel.bottom - panel.top;
  int y;
  RECT anchor{};
  HWND parent = m_hAnchor ? GetParent(m_hAnchor) : nullptr;
  if (m_hAnchor && IsWindowVisible(m_hAnchor) && GetWindowRect(m_hAnchor, &anchor)) {
    y = anchor.top - height;
  } else if (parent && GetWindowRect(parent, &anchor)) {
    y = anchor.bottom - height;
  } else {
    y = GetSystemMetrics(SM_CYSCREEN) - height;
  }
  SetWindowPos(m_hPanel, nullptr, 0, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (m_pfnSipShowIM) return m_pfnSipShowIM((show & 1) ? SIPF_ON : SIPF_OFF);
  ShowWindow(m_hPanel, (show & 1) ? SW_SHOW : SW_HIDE);
  return 0;
}

void CapiSipThread::RestoreWindows() {
  if (m_hPanel)
    MoveWindow(m_hPanel, m_rcPanel.left, m_rcPanel.top, m_rcPanel.right - m_rcPanel.left,
               m_rcPanel.bottom - m_rcPanel.top, TRUE);
  m_pfnSipGetCurrentIM = nullptr;
  m_pfnSipEnumIM = nullptr;
  m_pfnSipSetCurrentIM = nullptr;
  m_pfnSipShowIM = nullptr;
  if (m_hCoreDll) FreeLibrary(m_hCoreDll);
  m_hCoreDll = nullptr;
  if (m_hButton) ShowWindow(m_hButton, m_bButtonVisible ? SW_SHOW : SW_HIDE);
  if (m_hTaskBar) ShowWindow(m_hTaskBar, SW_SHOW);
}
