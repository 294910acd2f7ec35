#include "client/ui/CapiSip.h"

#include <algorithm>

#include "client/ui/CuiKbdLayout.h"
#include "common/Check.h"
#include "common/CmCommon.h"
#include "platform/base/Utf16.h"
#include "platform/device/Sip.h"
#include "platform/gdi/Gdi.h"
#include "platform/ui/Ui.h"
#include "platform/window/WindowPos.h"

CapiSip g_apiSip;

namespace {

constexpr int kShowCommand = SW_SHOW;  // 5
constexpr int kButtonSize = 20;
constexpr int kDefaultMode = 4;  // Alpha: the panel a device shows first
constexpr int kFirstMode = 2, kLastMode = 6;  // the layouts the program carries
// The input-method menu's commands: this plus the method's list position.
constexpr UINT_PTR kFirstMethodCommand = 100;

bool Overlap(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

CapiSip::CapiSip() = default;

CapiSip::~CapiSip() {
  // The worker writes the list: it must end before the list goes.
  TerminateThread(kReadyMs);
  // A program that unbound itself left nothing; windows are not touched
  // after the window layer may have gone.
  if (m_panel || m_hButton) RestoreWindows();
  vx::device::ReleaseInputPanel(this);
}

bool CapiSip::Attach(HWND* owner, CuiTheme* theme, std::function<void()> areaChanged) {
  if (!owner || !*owner) return false;
  RestoreWindows();
  // The program owns the panel from here on: an engine loaded into it later
  // must leave the panel, its button and the task bar to this object.
  vx::device::ClaimInputPanel(this);
  m_owner = owner;
  m_theme = theme;
  m_areaChanged = std::move(areaChanged);
  IappInputHost* host = this;  // the panel asks this object, privately
  m_panel = std::make_unique<CuiKeyboard>(m_owner, host, m_theme);
  if (!m_panel->Create()) {
    m_panel.reset();
    vx::device::ReleaseInputPanel(this);
    return false;
  }
  // Registered on each binding, not once for the process: a class that was
  // taken away since (unregistered by whoever owned it) is there again, and
  // one already there is used as it is.
  WNDCLASSW wc{};
  wc.lpfnWndProc = &CapiSip::ButtonProc;
  wc.lpszClassName = u"MS_SIPBUTTON";
  RegisterClassW(&wc);
  m_hButton = CreateWindowExW(0, u"MS_SIPBUTTON", u"", WS_CHILD, 0, 0, kButtonSize, kButtonSize, *m_owner, nullptr,
                              nullptr, nullptr);
  m_hTaskBar = FindWindowW(u"HHTaskBar", nullptr);
  // The panel and its button start hidden; what they were is kept for the end.
  Show(2);
  m_bPanelVisible = IsShown();
  m_bButtonVisible = m_hButton && IsWindowVisible(m_hButton);
  ShowSipButton(0);
  if (!m_bStarted) m_bStarted = StartThread();
  return true;
}

void CapiSip::Detach(HWND owner) {
  if (m_owner && *m_owner == owner) RestoreWindows();
}

void CapiSip::RestoreWindows() {
  if (m_panel) {
    m_panel->SetInputMode(0, false);
    m_panel.reset();
  }
  if (m_hButton && IsWindow(m_hButton)) DestroyWindow(m_hButton);
  m_hButton = nullptr;
  if (m_hTaskBar && IsWindow(m_hTaskBar)) ShowWindow(m_hTaskBar, kShowCommand);
  m_hTaskBar = nullptr;
  m_owner = nullptr;
  m_areaChanged = nullptr;
  vx::device::ReleaseInputPanel(this);
}

bool CapiSip::HasPanel() const { return PanelWindow() != nullptr; }

bool CapiSip::IsShown() const {
  HWND panel = PanelWindow();
  return panel && IsWindowVisible(panel);
}

int CapiSip::CurrentMode() {
  if (m_nCurrent >= 0 && WaitReady() && m_nCurrent < static_cast<int>(m_methods.size()))
    return m_methods[m_nCurrent].mode;
  return kDefaultMode;
}

bool CapiSip::Show(int flags) {
  HWND panel = PanelWindow();
  if (!panel) return false;
  if (flags & 1) {
    // The keyboard lays itself along the owner's bottom; a system panel sits
    // above every window, so it is raised over the program's other children.
    m_panel->SetInputMode(CurrentMode(), false);
    SetWindowPos(panel, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  } else {
    m_panel->SetInputMode(0, false);
  }
  if (m_hButton && IsWindowVisible(m_hButton)) PlaceButton();
  return true;
}

void CapiSip::Place() {
  if (m_panel) m_panel->Place();
  if (m_hButton && IsWindowVisible(m_hButton)) PlaceButton();
}

bool CapiSip::ShowTaskBar(int show) {
  if (!m_hTaskBar) return false;
  ShowWindow(m_hTaskBar, show == kShowCommand ? SW_SHOW : SW_HIDE);
  return true;
}

bool CapiSip::ShowSipButton(int show) {
  if (!m_hButton) return false;
  if (show == kShowCommand) PlaceButton();
  ShowWindow(m_hButton, show == kShowCommand ? SW_SHOW : SW_HIDE);
  return true;
}

void CapiSip::PlaceButton() {
  if (!m_hButton || !m_owner || !*m_owner) return;
  // At the bottom right, or just above the panel while it shows, so that it
  // neither hides a key nor is hidden by one.
  RECT o{};
  GetClientRect(*m_owner, &o);
  ExcludePanel(o, *m_owner);
  SetWindowPos(m_hButton, HWND_TOP, o.right - kButtonSize, o.bottom - kButtonSize, kButtonSize, kButtonSize,
               SWP_NOACTIVATE);
}

void CapiSip::GetTaskBarRect(RECT& rc) const {
  rc = RECT{};
  if (m_hTaskBar) GetWindowRect(m_hTaskBar, &rc);
}

void CapiSip::ExcludePanel(RECT& rc, HWND window) const {
  if (!IsShown() || !window) return;
  RECT panel{};
  GetWindowRect(PanelWindow(), &panel);
  if (panel.right <= panel.left || panel.bottom <= panel.top) return;
  POINT top{panel.left, panel.top};
  ScreenToClient(window, &top);
  if (top.y < rc.bottom) rc.bottom = top.y - 1;
}

bool CapiSip::PanelVisibilityChanged() {
  if (!HasPanel()) return false;
  const bool shown = IsShown();
  if (shown == m_bPanelVisible) return false;
  m_bPanelVisible = shown;
  return true;
}

bool CapiSip::HideTaskBarIfShown() {
  if (!m_hTaskBar || !IsWindowVisible(m_hTaskBar)) return false;
  ShowWindow(m_hTaskBar, SW_HIDE);
  return true;
}

void CapiSip::UpdateSipButton(HWND main) {
  if (!m_hButton || !main) return;
  RECT button{}, frame{};
  GetWindowRect(m_hButton, &button);
  GetWindowRect(main, &frame);
  ShowWindow(m_hButton, Overlap(button, frame) ? SW_HIDE : SW_SHOW);
}

void CapiSip::EnumerateMethods(std::vector<ImeInfo>& out) {
  for (int mode = kFirstMode; mode <= kLastMode; ++mode) {
    CuiKbdLayout layout;
    if (!layout.LoadResource(mode) || layout.groups.empty()) continue;
    ImeInfo info;
    info.name.SetText(CuiKbdLayout::NameOfMode(mode));
    info.mode = mode;
    out.push_back(std::move(info));
  }
}

unsigned long CapiSip::EntryPoint() {
  vx::GuardLog(u"CapiSip::EntryPoint", [this] {
    m_methods.clear();
    EnumerateMethods(m_methods);
  });
  // Published under the lock, so that a window asking to be told either sees
  // the count or is told here.
  std::lock_guard<std::mutex> g(m_notifyLock);
  m_nListed.store(static_cast<int>(m_methods.size()), std::memory_order_release);
  if (m_hNotify) PostMessageW(m_hNotify, m_nNotifyMsg, 0, 0);
  m_hNotify = nullptr;
  return 0;
}

bool CapiSip::IsListed() const { return m_nListed.load(std::memory_order_acquire) >= 0; }

void CapiSip::NotifyWhenListed(HWND window, UINT msg) {
  std::lock_guard<std::mutex> g(m_notifyLock);
  m_hNotify = nullptr;
  if (window && IsListed()) {
    PostMessageW(window, msg, 0, 0);
    return;
  }
  m_hNotify = window;
  m_nNotifyMsg = msg;
}

bool CapiSip::WaitReady() {
  // Without a panel there are no methods, as on a device without the library.
  if (!m_bStarted || !HasPanel()) return false;
  return TerminateThread(kReadyMs);
}

int CapiSip::InputMethodCount() {
  // Without a panel there are no methods, as on a device without the library.
  if (!m_bStarted || !HasPanel()) return 0;
  return std::max(0, m_nListed.load(std::memory_order_acquire));
}

int CapiSip::CurrentPosition() {
  // The layout on the panel is the current method (its own ?123 key may
  // have switched it); a hidden panel keeps the one chosen last.
  int mode = m_panel ? m_panel->CurrentLayoutType() : 0;
  if (mode == 0) mode = CurrentMode();
  for (size_t i = 0; i < m_methods.size(); ++i)
    if (m_methods[i].mode == mode) return static_cast<int>(i);
  return -1;
}

bool CapiSip::GetCurrentIMName(CstrBuf& out) {
  out.Empty();
  if (!WaitReady()) return false;
  const int current = CurrentPosition();
  return current >= 0 && out.SetText(m_methods[static_cast<size_t>(current)].name.GetText());
}

void CapiSip::ListInputMethods(CstrBuf& out, WCHAR separator) {
  out.Empty();
  if (!WaitReady()) return;
  const WCHAR sep[2] = {separator, 0};
  for (size_t i = 0; i < m_methods.size(); ++i) {
    if (i) out.Append(sep);
    out.Append(m_methods[i].name.GetText());
  }
}

bool CapiSip::SelectInputMethod(int index) {
  if (!WaitReady() || index < 0 || index >= static_cast<int>(m_methods.size())) return false;
  m_nCurrent = index;
  if (IsShown()) Show(3);
  return true;
}

bool CapiSip::SelectInputMethodByName(const WCHAR* name) {
  if (!name || !WaitReady()) return false;
  for (size_t i = 0; i < m_methods.size(); ++i)
    if (m_methods[i].name.Equals(name, true)) return SelectInputMethod(static_cast<int>(i));
  return false;
}

bool CapiSip::SetInputMethod(int x, int y, HWND owner) {
  if (!WaitReady()) return false;
  const int current = CurrentPosition();
  HMENU menu = CreatePopupMenu();
  if (!menu) return false;
  for (size_t i = 0; i < m_methods.size(); ++i) {
    const CstrBuf& name = m_methods[i].name;
    // A method of that family cannot be switched to from here: the device
    // refuses the whole menu rather than leave the person in it half way.
    if (WStrNCmpI(name.GetText(), u"VRC89", 5) == 0) {
      DestroyMenu(menu);
      MessageBoxW(nullptr, g_Common.TranslateText(u"This option is not supported on this device."), u"",
                  MB_OK | MB_ICONEXCLAMATION | MB_TOPMOST);
      return false;
    }
    AppendMenuW(menu, MF_STRING | (static_cast<int>(i) == current ? MF_CHECKED : MF_UNCHECKED),
                kFirstMethodCommand + i, name.GetText());
  }
  if (!owner) owner = m_owner ? *m_owner : nullptr;
  // The menu opens upwards over the point, and away from the side the
  // reading starts at: rightwards, or leftwards reading right to left.
  HWND top = owner;
  while (top && (GetWindowLongW(top, GWL_STYLE) & WS_CHILD)) top = GetParent(top);
  const bool rtl = top && (GetWindowLongW(top, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
  const UINT_PTR chosen = static_cast<UINT_PTR>(TrackPopupMenu(
      menu, TPM_RETURNCMD | (rtl ? TPM_RIGHTALIGN : TPM_LEFTALIGN) | TPM_BOTTOMALIGN, x, y, 0, owner, nullptr));
  DestroyMenu(menu);
  if (chosen >= kFirstMethodCommand) SelectInputMethod(static_cast<int>(chosen - kFirstMethodCommand));
  Show(m_bPanelVisible ? 3 : 2);
  return chosen >= kFirstMethodCommand;
}

bool CapiSip::GetKeyTarget(HWND& target) {
  target = GetFocus();
  return target != nullptr;
}

void CapiSip::InputAreaChanged() {
  if (m_areaChanged) m_areaChanged();
}

LRESULT CALLBACK CapiSip::ButtonProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_LBUTTONUP:
      g_apiSip.Show(g_apiSip.IsShown() ? 2 : 3);
      return 0;
    case WM_PAINT: {
      // A small keyboard: a frame with two rows of keys.
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT c{};
      GetClientRect(hwnd, &c);
      HBRUSH back = CreateSolidBrush(0x303030), key = CreateSolidBrush(0xE0E0E0);
      FillRect(dc, &c, back);
      for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 4; ++col) {
          const RECT k{c.left + 2 + col * 4, c.top + 5 + row * 5, c.left + 5 + col * 4, c.top + 8 + row * 5};
          FillRect(dc, &k, key);
        }
      DeleteObject(back);
      DeleteObject(key);
      EndPaint(hwnd, &ps);
      return 0;
    }
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}
