#include "client/shell/CappClient.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/controls/CuiPlaceholder.h"
#include "client/controls/CuiTextLayout.h"
#include "client/shell/CappSysRecords.h"
#include "client/shell/CappWindows.h"
#include "common/CioFile.h"
#include "common/CioIniFile.h"
#include "common/CmCommon.h"
#include "common/CmIPC.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/GlobalMemory.h"
#include "common/gdi/CapiDPI.h"
#include "platform/ui/Ui.h"
#include "platform/ui/Taps.h"
#include "platform/window/InputStamp.h"
#include "platform/window/Reentry.h"

using namespace ScreenWire;

namespace {

// About ten serious packet errors without a good packet between them end the
// program; isolated ones only ask for a resend.
constexpr int kSeriousErrorScore = 10;
constexpr int kErrorLimit = 100;

}  // namespace

CappClient::CappClient(IappShell* shell) : m_pShell(shell) {
  m_theme.SetHost(this);
  m_event.SetDoubleFF(false);
  m_input.SetDoubleFF(false);
  m_msgBox.answer = [this](BYTE id, SHORT index, LONG action) { SendMsgBoxResult(id, index, action); };
  m_msgBox.beforeInput = [this] { m_inputWnd.FinishPendingPress(); };
  m_list.report = [this](BYTE id, SHORT row, LONG key) { SendListEvent(id, row, key); };
  // The list window is no field: its images are asked for under prompt 0.
  m_list.loadImage = [this](const WCHAR* name, CbyteBuf& out) { return LoadStoreObject(1, 0, name, out); };
  // Typing into a long list searches it while messages are pumped; the
  // interpreter is held busy meanwhile, so a screen that arrives is applied
  // after the search and never replaces the rows under it.
  m_list.whileBusy = [this](const std::function<void()>& search) { WithControlBusy(search); };
  m_list.pumpMessages = [this] { return PumpMessages(); };
  m_list.beforeInput = [this] { m_inputWnd.FinishPendingPress(); };
  m_scanner.SetTarget([this] { return m_inputWnd.Handle(); });
  m_scanner.Load();
}

CappClient::~CappClient() {
  m_scanner.Unload();  // no label arrives for windows that are going
  DestroyWindows();
}

void CappClient::StepAsideForCamera() {
  m_bCameraHold = true;
  const HWND windows[] = {m_inputWnd.Handle(), m_hBackground, m_msgBox.Handle()};
  bool shown[3] = {};
  for (int i = 0; i < 3; ++i) {
    shown[i] = windows[i] && IsWindowVisible(windows[i]);
    if (shown[i]) ShowWindow(windows[i], SW_HIDE);
  }
  for (int i = 0; i < 3; ++i)
    if (shown[i]) ShowWindow(windows[i], SW_SHOW);
  m_bCameraHold = false;
  ProcessScreenCommands();
}

void CappClient::ScannerCommand(SHORT action) {
  switch (action) {
    case kScannerEnable: m_scanner.Enable(true); break;
    case kScannerDisable: m_scanner.Enable(false); break;
    case kScannerTrigger:
      if (m_scanner.IsEnabled()) m_scanner.Trigger();
      break;
    default: break;  // other actions mean nothing
  }
}

// ---------------------------------------------------------------------------
// Windows

bool CappClient::CreateWindows(int width, int height) {
  VX_DCHECK_THREAD(m_affinity);
  if (m_hMain) return true;
  m_nDesignWidth = width;
  m_nDesignHeight = height;
  // The theme's fonts are made at the scale they are drawn at.
  ApplyDisplayScale();
  m_hMain = m_frame.Create(this, m_pShell, width, height);
  if (!m_hMain) return false;
  // Behind an exit password the system key does not lead to the desktop.
  CstrBuf exitPassword;
  StoredPassword(CappSysRecords::kEnvDesktopPassword, exitPassword);
  if (!exitPassword.IsEmpty()) RegisterHotKey(m_hMain, kSystemHotKey, kSystemHotKeyModifiers, kSystemHotKeyVk);
  ReloadTheme();
  RECT rc{};
  GetClientRect(m_hMain, &rc);
  m_background.Create(m_hMain, rc);
  m_hBackground = m_background.Handle();
  if (!m_hBackground || !m_inputWnd.Create(m_hBackground, rc)) return false;
  // The theme's prepared background covers the form's canvas.
  m_theme.SetCanvasWindow(m_inputWnd.Handle());
  // The form's scroll bars lie along the frame's right and bottom edges,
  // hidden until a form needs them.
  m_hbar.Create(m_hMain, rc, 0);
  m_vbar.Create(m_hMain, rc, 1);
  ApplySettings();
  // The on-screen keyboard and the input panel lie along the frame's bottom;
  // either one showing or going lays the screen out again.
  m_keyboard.Create();
  m_keyboard.SetLayoutPrefix(u"en-us");
  g_apiSip.Attach(&m_hMain, &m_theme, [this] { FollowInputPanel(true); });
  m_keyboard.SetInputMode(0, false);
  CreateCommandBar();
  // The server's box captions come from the device language's own table.
  m_msgBox.SetLocale(g_lcidProcess);
  m_msgBox.SetInputHost(this);
  m_loginDialog.SetInputHost(this);
  ShowWindow(m_hMain, SW_SHOW);
  SetActiveWindow(m_hMain);
  SetFocus(m_inputWnd.Handle());
  RegisterArrivals();
  return true;
}

void CappClient::RegisterArrivals() {
  // The host's close reaches the frame as the link posts it (0xF3, the
  // host's end of session); keys, characters and taps come in as the device
  // gives them, to the window that has the focus or lies under the pen.
  constexpr LPARAM kHostClose = 0xF3;
  const HWND main = m_hMain;
  const HWND input = m_inputWnd.Handle();
  m_reentry.Add("client: host's end of session",
                [main] { return PostMessageW(main, WM_APP_ENDSESSION, 0, kHostClose) != FALSE; });
  auto key = [](UINT vk) {
    return [vk] {
      if (!GetFocus() && !GetActiveWindow()) return false;
      vx::ui::InputKey(vk, true);
      vx::ui::InputKey(vk, false);
      return true;
    };
  };
  m_reentry.Add("client: Enter", key(VK_RETURN));
  m_reentry.Add("client: Down", key(VK_DOWN));
  m_reentry.Add("client: character", [] {
    if (!GetFocus() && !GetActiveWindow()) return false;
    vx::ui::InputChar(u'a');
    return true;
  });
  m_reentry.Add("client: tap", [input] {
    RECT r{};
    if (!IsWindow(input) || !IsWindowVisible(input) || !GetWindowRect(input, &r)) return false;
    return vx::ui::InputTap(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  });
  // A box over the frame disables it, and the user cannot close a window
  // that takes no input.
  // A tap on what is in front (a box over the form, the pick list): at its
  // middle and along its foot, where a box has its buttons, a place in turn.
  m_reentry.Add("client: tap on the window in front", [next = 0]() mutable {
    const HWND front = GetActiveWindow();
    RECT r{};
    if (!front || !IsWindowVisible(front) || !IsWindowEnabled(front) || !GetWindowRect(front, &r)) return false;
    static constexpr POINT kPercent[] = {{50, 50}, {35, 88}, {65, 88}, {50, 88}, {20, 85}, {80, 85}};
    const POINT p = kPercent[next++ % std::size(kPercent)];
    return vx::ui::InputTap(POINT{r.left + (r.right - r.left) * p.x / 100, r.top + (r.bottom - r.top) * p.y / 100});
  }, vx::reentry::Kind::Answer);
  m_reentry.Add("client: close of the window", [main] {
    return IsWindow(main) && IsWindowEnabled(main) && PostMessageW(main, WM_CLOSE, 0, 0) != FALSE;
  });
}

void CappClient::CreateCommandBar() {
  m_commandBar.sendCommand = [this](const WCHAR* command) { SendCommand(command); };
  m_commandBar.beforeInput = [this] { m_inputWnd.FinishPendingPress(); };
  m_commandBar.layoutScreen = [this] { Layout(); };
  m_commandBar.loadImage = [this](const WCHAR* name, CbyteBuf& bytes) {
    return LoadStoreObject(1, 0, name, bytes);
  };
  m_commandBar.toggleKeyboard = [this] { m_keyboard.SetInputMode(g_apiSip.IsShown() ? 11 : 1, false); };
  m_commandBar.openSettings = [this] {
    // The configuration comes up behind its password, over no screen.
    if (m_hBackground) ShowWindow(m_hBackground, SW_HIDE);
    PostMessageW(m_hMain, WM_APP_CONFIGURE, 0, 0);
  };
  m_commandBar.modalShown = [this] { return m_nDisplayMode == kModeMessageBox; };
  m_commandBar.resetConnection = [this] {
    if (m_pShell) m_pShell->ResetConnection();
  };
  m_commandBar.exitSession = [this] {
    if (m_pShell) m_pShell->ExitApp(true);
  };
  if (!m_commandBar.Create(g_apiSip.HasPanel())) return;
  m_commandBar.SetRightToLeft(m_bRightToLeft);
  m_commandBar.ApplyTheme();
  Layout();
}

void CappClient::DestroyWindows() {
  VX_DCHECK_THREAD(m_affinity);
  m_reentry.Clear();
  if (m_hMain) g_apiSip.Detach(m_hMain);
  m_hbar.Destroy();
  m_vbar.Destroy();
  m_statusPopup.Hide();
  if (m_hMain && IsWindow(m_hMain)) DestroyWindow(m_hMain);
  m_inputWnd.Destroy();
  m_background.Forget();
  m_hMain = m_hBackground = nullptr;
}

void CappClient::GetScreenSize(LONG& width, LONG& height) const {
  width = height = 0;
  RECT rc{};
  if (m_hMain && GetClientRect(m_hMain, &rc)) {
    // The engine lays its screens out in design pixels.
    width = g_apiDPI.Unscale(rc.right - rc.left);
    height = g_apiDPI.Unscale(rc.bottom - rc.top);
  }
}

void CappClient::SetFormSize(LONG width, LONG height) {
  m_nFormWidth = width;
  m_nFormHeight = height;
  Layout();
}

SIZE CappClient::GetViewSize() const {
  RECT view{};
  if (!m_hBackground || !GetClientRect(m_hBackground, &view)) return SIZE{0, 0};
  return SIZE{view.right, view.bottom};
}

void CappClient::OnViewResized() {
  const SIZE view = GetViewSize();
  if (m_bReadingScreen || (view.cx == m_viewSize.cx && view.cy == m_viewSize.cy)) return;
  m_viewSize = view;
  // The form first: the others lay out against its new size.
  for (auto& [prompt, control] : m_controls) control->OnResize();
  RequestRepaint(true);
}

void CappClient::LayoutAllControls() {
  // The form first: the others lay out against its size.
  for (auto& [prompt, control] : m_controls) control->LayoutAgain();
  RequestRepaint(true);
}

void CappClient::Layout() {
  const HWND input = m_inputWnd.Handle();
  if (!input || !m_hBackground) return;
  // The view is the frame less what the keyboard or the input panel covers
  // at its bottom, so that the focus can be scrolled above them.
  RECT area{};
  GetClientRect(m_hMain, &area);
  m_keyboard.FitToScreen(area);
  m_commandBar.Place(area);
  m_list.OnSize();
  PlaceScrollBars(area);
  // The view stands beside the vertical bar, which reading right to left
  // puts at the frame's left edge.
  RECT shown{};
  GetWindowRect(m_hBackground, &shown);
  POINT corner{shown.left, shown.top};
  ScreenToClient(m_hMain, &corner);
  const RECT at = CuiChildRect(m_hMain, area);
  if (area.bottom > area.top && (corner.x != at.left || shown.right - shown.left != at.right - at.left ||
                                 shown.bottom - shown.top != at.bottom - at.top))
    SetWindowPos(m_hBackground, nullptr, at.left, at.top, at.right - at.left, at.bottom - at.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  // The canvas is the form, at least as large as the view, moved by minus
  // the scroll position; a form that now fits pulls the position back.
  OnViewResized();
  RECT view{};
  GetClientRect(m_hBackground, &view);
  m_nScrollMaxX = std::max<LONG>(0, m_nFormWidth - view.right);
  m_nScrollMaxY = std::max<LONG>(0, m_nFormHeight - view.bottom);
  m_nScrollX = std::clamp<LONG>(m_nScrollX, 0, m_nScrollMaxX);
  m_nScrollY = std::clamp<LONG>(m_nScrollY, 0, m_nScrollMaxY);
  m_hbar.SetRange(m_nScrollMaxX);
  m_vbar.SetRange(m_nScrollMaxY);
  m_hbar.SetPos(m_nScrollX);
  m_vbar.SetPos(m_nScrollY);
  // A page of the bar is a view less a line, so that a line stays in sight.
  m_hbar.SetPageStep(std::max<LONG>(1, view.right - g_apiDPI.Scale(20)));
  m_vbar.SetPageStep(std::max<LONG>(1, view.bottom - g_apiDPI.Scale(20)));
  // Reading right to left the form starts at the view's right edge and
  // scrolls leftwards: the canvas is placed in the view's reading order.
  const LONG canvasWidth = std::max<LONG>(m_nFormWidth, view.right);
  const RECT canvas = CuiChildRect(m_hBackground, RECT{-m_nScrollX, -m_nScrollY, canvasWidth - m_nScrollX,
                                                       std::max<LONG>(m_nFormHeight, view.bottom) - m_nScrollY});
  SetWindowPos(input, nullptr, canvas.left, canvas.top, canvas.right - canvas.left, canvas.bottom - canvas.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void CappClient::PlaceScrollBars(RECT& area) {
  // 0 is the form's default: either bar as the form needs it.
  const int option = m_nScrollBarOption == 0 ? 6 : m_nScrollBarOption;
  m_hbar.allowed = (option & 2) != 0;
  m_vbar.allowed = (option & 4) != 0;
  // A bar shows only where the form is larger than the frame: one over a
  // form that fits would take its room for nothing and make it scroll.
  // The list window and the server's message box cover the frame: no form
  // bar stands beside them.
  const bool form = m_nDisplayMode == kModeForm || m_nDisplayMode == kModeInput;
  const bool tall = form && m_nFormHeight > area.bottom - area.top;
  const bool wide = form && m_nFormWidth > area.right - area.left;
  m_vbar.Enable(m_vbar.allowed && tall);
  m_hbar.Enable(m_hbar.allowed && wide);
  m_vbar.Place(area, false, true);
  m_vbar.ExcludeFromRect(area);
  m_hbar.Place(area, m_vbar.IsVisible(), true);
  m_hbar.ExcludeFromRect(area);
}

void CappClient::ShowScrollBars(int flags) {
  if (flags == m_nScrollBarOption) return;
  m_nScrollBarOption = flags;
  m_bLayoutPending = true;
}

void CappClient::SyncScrollPosition() {
  // The bars clamp: their positions are the form's.
  m_nScrollX = m_hbar.IsVisible() ? m_hbar.GetPos() : m_nScrollX;
  m_nScrollY = m_vbar.IsVisible() ? m_vbar.GetPos() : m_nScrollY;
  Layout();
}

bool CappClient::ScrollTo(LONG x, LONG y) {
  const LONG oldX = m_nScrollX, oldY = m_nScrollY;
  m_nScrollX = x;
  m_nScrollY = y;
  Layout();
  return oldX != m_nScrollX || oldY != m_nScrollY;
}

void CappClient::ScrollToFocus() {
  CuiControl* c = m_nFocusedPrompt != 0 ? GetControl(m_nFocusedPrompt) : nullptr;
  if (!c || !m_hBackground || m_nDisplayMode != kModeForm) return;
  // The caption and the field together, so that the user sees what is asked.
  RECT r = c->GetFieldRect();
  const RECT& label = c->GetLabelRect();
  if (label.right > label.left && label.bottom > label.top) {
    r.left = std::min(r.left, label.left), r.top = std::min(r.top, label.top);
    r.right = std::max(r.right, label.right), r.bottom = std::max(r.bottom, label.bottom);
  }
  // Cut to the form: a control beyond its edge scrolls no further than the form.
  r.right = std::min<LONG>(r.right, m_nFormWidth);
  r.bottom = std::min<LONG>(r.bottom, m_nFormHeight);
  RECT view{};
  GetClientRect(m_hBackground, &view);
  // The target's far edge at the view's far edge, unless that would hide its
  // start; the position depends on the target only, never on the way there.
  const LONG x = std::max<LONG>(0, std::min<LONG>(r.left, r.right - view.right));
  const LONG y = std::max<LONG>(0, std::min<LONG>(r.top, r.bottom - view.bottom));
  if (ScrollTo(x, y)) Repaint(true);
}

int CappClient::ShowMessage(const WCHAR* text, const WCHAR* caption, UINT type) {
  VX_DCHECK_THREAD(m_affinity);
  CstrBuf t(g_Common.TranslateText(text)), c(g_Common.TranslateText(caption));
  // A box of its own for each question: one asked while another is open (a
  // link event handled under a box) gets its own window over it.
  CuiMsgBox box;
  // The on-screen keyboard and the input panel go while it is up: they
  // would cover its buttons and type into nothing.
  box.SetInputHost(this);
  m_pShell->HideConnectDialog();
  const int answer = box.Show(m_hMain, c.GetBuffer(), t.GetBuffer(), CuiMsgBox::IconFor(type), type);
  ResumeConnecting();
  return answer;
}

bool CappClient::EnvGroup(int group, CstrBuf& out) {
  CstrBuf env;
  out.Empty();
  return m_pShell->GetSysRecord(4, u"EnvProps", env) && out.GetField(env.GetBuffer(), group);
}

void CappClient::StoredPassword(int group, CstrBuf& plain) {
  CstrBuf stored;
  plain.Empty();
  EnvGroup(group, stored);
  CappSysRecords::DecodePassword(stored.GetBuffer(), plain);
}

void CappClient::ApplyDisplayScale() {
  // A scale outside (0, 10] is not a scale: the display keeps its own.
  CstrBuf group;
  EnvGroup(CappSysRecords::kEnvScale, group);
  const double scale = group.ToDouble();
  const double before = g_apiDPI.GetScale();
  g_apiDPI.Init(scale > 0 && scale <= 10 ? scale : 1.0);
  // Fonts made before (at the start, or at the scale before) are made again.
  if (g_apiDPI.GetScale() != before) m_theme.RemakeFonts();
}

void CappClient::ApplySettings() {
  VX_DCHECK_THREAD(m_affinity);
  if (!m_hMain) return;
  CstrBuf group;
  EnvGroup(CappSysRecords::kEnvRightToLeft, group);
  m_bRightToLeft = group.IsTrue();
  EnvGroup(CappSysRecords::kEnvFullScreen, group);
  m_bFullScreen = group.IsTrue();
  ApplyDisplayScale();

  m_inputWnd.SetRightToLeft(m_bRightToLeft);
  for (HWND hwnd : {m_hMain, m_hBackground, m_list.Handle()}) {
    if (!hwnd) continue;
    const LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE, m_bRightToLeft ? ex | WS_EX_LAYOUTRTL : ex & ~LONG_PTR{WS_EX_LAYOUTRTL});
  }
  m_commandBar.SetRightToLeft(m_bRightToLeft);
  m_theme.SetRightToLeft(m_bRightToLeft);
  LoadScrollBarStyle();
  // The characters a typing scanner frames its labels with; a label always ends.
  EnvGroup(CappSysRecords::kEnvScanPrefix, group);
  m_chScanPrefix = ParseScanChar(group.GetText());
  EnvGroup(CappSysRecords::kEnvScanSuffix, group);
  m_chScanSuffix = ParseScanChar(group.GetText());
  if (m_chScanSuffix == 0) m_chScanSuffix = 13;
  EnvGroup(CappSysRecords::kEnvDoubleTapAccept, group);
  m_bDoubleTapAccept = group.IsTrue();
  if (m_bFullScreen) {
    // No frame and no caption: the whole screen is the client's.
    SetWindowLongPtrW(m_hMain, GWL_STYLE, (GetWindowLongPtrW(m_hMain, GWL_STYLE) & ~LONG_PTR{WS_OVERLAPPEDWINDOW}) | WS_POPUP);
    SetWindowPos(m_hMain, HWND_TOP, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                 SWP_NOACTIVATE | SWP_FRAMECHANGED);
  } else if (m_nDesignWidth > 0 && m_nDesignHeight > 0) {
    // A window on a larger screen grows with the scale, so that the engine
    // still lays its screens out on the handheld's design size and every
    // part of them is drawn larger, not cut off.
    SetWindowPos(m_hMain, nullptr, 0, 0, g_apiDPI.ScaleRound(m_nDesignWidth), g_apiDPI.ScaleRound(m_nDesignHeight),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  Layout();
  Repaint(true);
}

WCHAR CappClient::ParseScanChar(const WCHAR* text) {
  const std::u16string t(text ? text : u"");
  std::u16string lower(t);
  for (auto& ch : lower)
    if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch - u'A' + u'a');
  // Escapes as a user types them in the settings, tried in this order.
  if (lower.find(u"\\n") != std::u16string::npos) return 10;
  if (lower.find(u"\\r") != std::u16string::npos) return 13;
  if (lower.find(u"\\t") != std::u16string::npos) return 9;
  auto number = [&](size_t from, int base) -> WCHAR {
    if (from >= t.size()) return 0;
    const std::string digits = Utf16ToUtf8(t.substr(from).c_str());
    return static_cast<WCHAR>(std::strtoul(digits.c_str(), nullptr, base));
  };
  if (lower.find(u"\\x") != std::u16string::npos) {
    if (WCHAR v = number(2, 16)) return v;
  }
  if (lower.find(u'\\') != std::u16string::npos) {
    if (WCHAR v = number(1, 10)) return v;
  }
  return t.empty() ? 0 : t[0];
}

void CappClient::RequestExit() {
  VX_DCHECK_THREAD(m_affinity);
  CstrBuf password;
  StoredPassword(CappSysRecords::kEnvDesktopPassword, password);
  // With an exit password its prompt is the confirmation; without one the
  // user is asked, so that a stray close does not end the session.
  if (password.IsEmpty() && ShowMessage(u"Do you want to exit?", u"Exit Session", MB_YESNO | MB_ICONQUESTION) != IDYES) {
    RestoreFocus();
    return;
  }
  m_pShell->ExitApp(!password.IsEmpty());
}

void CappClient::ConfigureWithPassword(bool force) {
  VX_DCHECK_THREAD(m_affinity);
  if (m_config.IsOpen() || !m_hMain) return;
  // The link and its top-most dialog wait while the settings are open (the
  // servers may be the very thing being edited); the dialog's close resumes
  // connecting through the main frame.
  m_pShell->HideConnectDialog();
  CstrBuf password;
  StoredPassword(CappSysRecords::kEnvConfigPassword, password);
  if (!force && !password.IsEmpty()) {
    CuiPasswordDialog prompt(&m_hMain, &m_theme);
    prompt.showMessage = [this](const WCHAR* text, const WCHAR* caption) {
      ShowMessage(text, caption, MB_OK | MB_ICONERROR);
    };
    m_bAskingConfigPassword = true;
    const bool ok = prompt.Prompt(password.GetBuffer(), g_Common.TranslateText(u"Configuration Password"));
    m_bAskingConfigPassword = false;
    if (!ok) {
      RestoreFocus();
      m_pShell->ResetConnection();
      // The session starts again in sight: its dialog is no longer held.
      m_pShell->GoConnect();
      return;
    }
  }
  if (!m_config.Open(m_hMain)) m_pShell->GoConnect();
}

void CappClient::ResumeConnecting() {
  if (!m_bAskingConfigPassword && !m_config.IsOpen()) m_pShell->GoConnect();
}

void CappClient::Leave() {
  // A device that needs a server is not let out without one.
  if (!m_pShell->Configure()) return;
  m_config.Close();
  // The settings take effect: the servers, the theme and the session start again.
  ApplySettings();
  ReloadTheme();
  RestoreFocus();
  m_pShell->Reinitialize();
}

bool CappClient::ReadRecord(LONG kind, const WCHAR* id, CstrBuf& out) {
  if (m_pShell->GetSysRecord(kind, id, out)) return true;
  out.Empty();
  return false;
}

void CappClient::ListObjects(LONG kind, CstrBuf& out) { m_pShell->SelectSysRecords(kind, out); }

bool CappClient::WriteRecord(LONG kind, const WCHAR* id, const WCHAR* text) {
  return m_pShell->WriteSysRecordRaw(kind, id, text);
}

bool CappClient::EncodePassword(const WCHAR* plain, CstrBuf& hex, CstrBuf& error) {
  return CappSysRecords::EncodePassword(plain, hex, &error);
}

bool CappClient::DecodePassword(const WCHAR* hex, CstrBuf& plain) { return CappSysRecords::DecodePassword(hex, plain); }

void CappClient::ReloadTheme() {
  CstrBuf env, name, record;
  if (m_pShell->GetSysRecord(4, u"EnvProps", env)) name.GetField(env.GetBuffer(), 59);
  if (name.IsEmpty()) name.SetText(u"Standard");
  m_theme_name.SetFromBuf(name);
  // A missing record leaves the theme with its defaults.
  if (!m_pShell->GetSysRecord(15, name.GetBuffer(), record)) record.Empty();
  m_theme.Load(record.GetBuffer());
  LoadThemeImage();
  if (m_commandBar.Handle()) m_commandBar.ApplyTheme();
  LoadScrollBarStyle();
  Layout();
  Repaint(true);
}

void CappClient::LoadScrollBarStyle() {
  // A new skin starts the bars afresh; the layout gives them their ranges
  // and the form's position back.
  const int style = m_theme.GetByte(THM_STYLE_SCROLLBAR);
  m_hbar.SetStyle(style);
  m_vbar.SetStyle(style);
}

void CappClient::LoadThemeImage() { m_theme.ReloadImages(); }

void CappClient::LoadThemeObject(const WCHAR* name, CbyteBuf& out) {
  out.Empty();
  LoadStoreObject(1, kStoreTargetTheme, name, out);
}

void CappClient::OnStoreRecordUpdated(int target, const WCHAR* name) {
  VX_DCHECK_THREAD(m_affinity);
  if (target == kStoreTargetTheme) {
    LoadThemeImage();
    Repaint(true);
    return;
  }
  // The command bar asks for its pictures with id 0.
  if (target == 0 || target == kStoreTargetAll) m_commandBar.OnStoreObjectUpdated(name);
  if (target == kStoreTargetAll) {
    for (auto& [prompt, control] : m_controls) control->OnStoreObjectUpdated(name);
    return;
  }
  if (CuiControl* c = GetControl(target)) c->OnStoreObjectUpdated(name);
}

bool CappClient::ShowLoginDialog(CstrBuf& domain, CstrBuf& user, CstrBuf& password) {
  VX_DCHECK_THREAD(m_affinity);
  // Typing goes to the dialog's fields; the canvas gets the focus back after.
  m_pShell->HideConnectDialog();
  const bool ok = m_loginDialog.Prompt(domain, user, password);
  ResumeConnecting();
  RestoreFocus();
  return ok;
}

bool CappClient::AskExitPassword(const WCHAR* password) {
  if (!password || !*password) return true;
  m_passwordDialog.showMessage = [this](const WCHAR* text, const WCHAR* caption) {
    ShowMessage(text, caption, MB_OK | MB_ICONERROR);
  };
  m_pShell->HideConnectDialog();
  const bool ok = m_passwordDialog.Prompt(password, nullptr);
  ResumeConnecting();
  RestoreFocus();
  return ok;
}

// ---------------------------------------------------------------------------
// Interpreter

void CappClient::AppendInput(const BYTE* bytes, LONG n) {
  VX_DCHECK_THREAD(m_affinity);
  if (bytes && n > 0) m_input.WriteRaw(bytes, n);
}

void CappClient::ProcessScreenCommands() {
  VX_DCHECK_THREAD(m_affinity);
  if (!m_input.More()) return;
  if (m_bCameraHold || m_bBusy) {
    // Held: the heartbeat takes the data up once the hold is over. Armed once
    // only, since arming it again would put its tick off each time.
    if (!m_bHeartbeatWoken && m_hMain) m_bHeartbeatWoken = SetTimer(m_hMain, kHeartbeatTimer, kHeartbeatMs, nullptr) != 0;
    return;
  }
  // A press still showing its pressed look was made on the screen as it
  // stands: its event goes before the host's commands change that screen.
  // Sending it may hand the engine's answer to a run of its own, which
  // takes these bytes too.
  m_inputWnd.FinishPendingPress();
  if (!m_input.More() || m_bBusy) return;
  m_bBusy = true;
  ++m_nPackets;
  const int oldMode = m_nDisplayMode;
  BYTE command = 0;
  while (m_input.ReadChar(command)) {
    if (!DispatchCommand(command)) {
      AbortOnPacketError(true);
      m_bBusy = false;
      return;
    }
  }
  m_input.Empty();
  if (m_nErrorCount > 0) --m_nErrorCount;
  Repaint(m_bLayoutPending || m_nDisplayMode != oldMode);
  m_bLayoutPending = false;
  m_commandBar.ApplyPending();
  RestoreFocus();
  m_bBusy = false;
  if (m_nControlBusy == 0) RunHeldAppMessages();
}

void CappClient::OnHeartbeat() {
  VX_DCHECK_THREAD(m_affinity);
  m_bHeartbeatWoken = false;
  ProcessScreenCommands();
  FollowInputPanel(false);
  // Still held, the run above armed it again; with nothing left it sleeps.
  if (!m_bHeartbeatWoken && m_hMain) KillTimer(m_hMain, kHeartbeatTimer);
}

// The heartbeat's look at what lies around the frame: the input panel's
// visibility (the view ends above the panel, and the input-method menu puts
// the panel back as last seen) and the task bar a full screen hides again.
// An idle heartbeat sleeps, so the panel also calls this itself whenever the
// area it covers changes. The panel's button is left as it is: here it is a
// child of the frame, not of a task bar, so the rule that hides it while the
// frame covers it would hide it for good.
void CappClient::FollowInputPanel(bool areaChanged) {
  if (g_apiSip.PanelVisibilityChanged() || areaChanged) Layout();
  if (m_bFullScreen && m_hMain && g_apiSip.HideTaskBarIfShown()) {
    SetWindowPos(m_hMain, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    InvalidateRect(m_hMain, nullptr, TRUE);
  }
}

bool CappClient::DispatchCommand(BYTE command) {
  CbyteBuf& in = m_input;
  CstrBuf text;
  switch (command) {
    case kCmdPacket: CheckSequence(); return true;
    case kCmdBuild: return BuildScreen();
    case kCmdUpdate: UpdateControl(); return true;
    case kCmdDisplayMode: SetDisplayMode(); return true;
    case kCmdFocus: SetFocusPrompt(); return true;
    case kCmdScreenEnd:
    case kCmdClearToEol:
    case kCmdClearToEnd:
    case kCmdClearScreen:
      ClearText(command);
      m_bDirty = true;
      return true;
    case kCmdRowIndex: SetRowIndex(); return true;
    case kCmdStatus: m_statusPopup.ShowFromStream(m_input); return true;
    case kCmdBeep: MessageBeep(in.ReadByte()); return true;
    case kCmdScreenText: AddScreenText(); return true;
    case kCmdScreenBox: AddScreenBox(); return true;
    case kCmdMobileTarget: {
      text.SetText(in.ReadString(u""));
      LONG port = in.ReadLong();
      m_pShell->SetMobileTarget(text.GetBuffer(), port);
      return true;
    }
    case kCmdSwitchToMobile: {
      CstrBuf user, menu, form;
      user.SetText(in.ReadString(u""));
      menu.SetText(in.ReadString(u""));
      form.SetText(in.ReadString(u""));
      if (!user.IsEmpty()) m_user.SetFromBuf(user);
      if (!menu.IsEmpty()) m_menu.SetFromBuf(menu);
      if (!form.IsEmpty()) m_form.SetFromBuf(form);
      if (m_pShell->IsEngineInstalled()) m_pShell->SwitchToMobile();
      return true;
    }
    case kCmdScanner: ScannerCommand(in.ReadShort()); return true;
    case kCmdBarRemove: m_commandBar.RemoveServerButton(in.ReadShort()); return true;
    case kCmdPlaySound: PlaySoundFile(); return true;
    case kCmdRunProgram: RunProgram(); return true;
    case kCmdBarSetButton: return m_commandBar.SetServerButton(in);
    case kCmdBarClear: m_commandBar.ClearServerButtons(); return true;
    case kCmdBarShow: m_commandBar.SetVisible(in.ReadByte()); return true;
    case kCmdKeyboard: {
      // The server's choice is locked: a control's request does not undo it.
      const BYTE mode = in.ReadByte();
      m_keyboard.SetInputMode(mode == 0 ? 11 : mode, true);
      return true;
    }
    case kCmdConversion: SetConversionMode(); return true;
    case kCmdSelectPanel: SelectInputPanel(); return true;
    case kCmdListPanels: SendInputPanelReply(kReplyListPanels); return true;
    case kCmdReportPanel: SendInputPanelReply(kReplyInputPanel); return true;
    case kCmdSession: SessionCommand(); return true;
    case kCmdEscape: EscapeCommand(in.ReadByte()); return true;
    case kCmdMessageBox: return m_msgBox.Read(in);
    case kCmdListWindow: return m_list.Read(in);
    default:
      // A command this client does not know: its length is unknown, so the
      // rest of the packet cannot be read. It is a serious packet error: the
      // packet is asked again, and a host that keeps sending what cannot be
      // read ends the session instead of leaving half-built screens.
      ReportOnce(m_reportedCommands, command, u"A screen packet holds command ",
                 u", which this client does not know; the packet was dropped", u"CappClient.ProcessScreenCommands");
      return false;
  }
}

void CappClient::ClearText(BYTE command) {
  switch (command) {
    case kCmdScreenEnd: m_textScreen.Clear(); break;
    case kCmdClearToEol: m_textScreen.ClearToLineEnd(); break;
    case kCmdClearToEnd: m_textScreen.ClearToScreenEnd(); break;
    default: m_textScreen.ClearScreen(); break;
  }
}

void CappClient::AddScreenText() {
  const SHORT column = m_input.ReadShort();
  const SHORT row = m_input.ReadShort();
  CstrBuf text;
  text.SetText(m_input.ReadString(u""));
  m_textScreen.AddText(m_theme.ColumnToX(column), m_theme.RowToY(row), text.GetText());
  m_bDirty = true;
}

void CappClient::AddScreenBox() {
  LONG cells[4] = {};
  for (LONG& v : cells) v = m_input.ReadShort();
  m_textScreen.AddLines(m_theme.ColumnToX(cells[0]), m_theme.RowToY(cells[1]), m_theme.ColumnToX(cells[2]),
                        m_theme.RowToY(cells[3]));
  m_bDirty = true;
}

void CappClient::SelectInputPanel() {
  CstrBuf panel;
  panel.SetText(m_input.ReadString(u""));
  const std::u16string_view name(panel.GetText());
  const bool digits =
      !name.empty() && std::all_of(name.begin(), name.end(), [](WCHAR c) { return c >= u'0' && c <= u'9'; });
  if (digits)
    g_apiSip.SelectInputMethod(static_cast<int>(panel.ToLong()));
  else
    g_apiSip.SelectInputMethodByName(panel.GetBuffer());
}

void CappClient::SendInputPanelReply(BYTE kind) {
  // The kind alone, then one text: no link mode on the panel's service.
  CstrBuf text;
  if (kind == kReplyListPanels)
    g_apiSip.ListInputMethods(text, u'|');
  else
    g_apiSip.GetCurrentIMName(text);
  m_event.Empty();
  m_event.WriteByte(kind);
  m_event.WriteString(text.GetBuffer());
  EndReply(kChanSip);
}

bool CappClient::ShowInputPanel(int mode) {
  if (m_keyboard.InputMode() != mode) m_keyboard.SetInputMode(mode, false);
  return true;
}

bool CappClient::GetKeyTarget(HWND& target) {
  switch (m_nDisplayMode) {
    case kModeList: target = m_list.Handle(); break;
    case kModeMessageBox: target = m_msgBox.Handle(); break;
    case kModeForm:
    case kModeInput: target = m_inputWnd.Handle(); break;
    default: target = nullptr; break;
  }
  return target != nullptr;
}

bool CappClient::ReadStoredText(const WCHAR* name, CstrBuf& out) {
  out.Empty();
  return m_pShell && m_pShell->GetSysRecord(kObjSysFile, name, out);
}

void CappClient::InputAreaChanged() {
  Layout();
  ScrollToFocus();
}

void CappClient::CheckSequence() {
  const bool reset = m_input.ReadBool();
  const BYTE sequence = m_input.ReadByte();
  if (reset || sequence == m_nSequence)
    m_nSequence = sequence;
  else
    AbortOnPacketError(false);
}

bool CappClient::BuildScreen() {
  // The new screen is read aside. A packet that breaks off inside a
  // definition is the screen that arrived (what is missing reads as its
  // defaults); one whose form did not arrive whole, or whose prompts clash,
  // leaves the screen. A build cut short before its count is not an empty
  // screen.
  if (m_input.Remaining() < 4) return false;
  const BYTE* p = m_input.ReadPtr();
  const LONG nameLength = static_cast<LONG>(static_cast<DWORD>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
  if (nameLength < 0 || nameLength > m_input.Remaining() - 4 - 2) return false;
  CstrBuf formName;
  formName.SetText(m_input.ReadString(u""));
  const SHORT count = m_input.ReadShort();
  std::map<int, std::unique_ptr<CuiControl>> controls;
  // The new form sizes the view while the screen shown still stands: that
  // screen is not laid out again for it.
  struct Reading {
    bool& flag;
    ~Reading() { flag = false; }
  } reading{m_bReadingScreen = true};
  m_nNextLayout = 0;
  for (int i = 0; i < count; ++i) {
    BYTE type = 0;
    if (!m_input.ReadChar(type)) {
      if (controls.empty()) return false;
      break;  // the packet ended between records: the screen is what arrived
    }
    std::unique_ptr<CuiControl> control = CreateFieldControl(type, this);
    if (!control) return false;
    // A record that breaks off (the packet ends inside it, or it claims more
    // than arrived) ends the packet: the screen is what arrived, once the
    // form has.
    const bool whole = control->ReadDefinition(m_input);
    if (!whole) {
      if (controls.empty()) return false;
      m_input.SetReadPos(m_input.GetLength());
    }
    const int prompt = control->GetPromptNumber();
    if (prompt < 0 || controls.count(prompt)) {
      if (whole) return false;
      break;  // cut before its own prompt number: the screen is what came before
    }
    const auto* missing = dynamic_cast<const CuiPlaceholder*>(control.get());
    controls[prompt] = std::move(control);
    if (missing) {
      ReportOnce(m_reportedTypes, type, u"A screen holds field type ",
                 u", which this client cannot show; a placeholder stands in for it", u"CappClient.BuildScreen");
      // A type whose data length is unknown took the rest of the packet:
      // the screen is what was read up to it.
      if (missing->SwallowedRest()) break;
    }
    if (!whole) break;
  }
  // A status of the screen before must not stay over the new controls.
  m_statusPopup.Hide();
  m_form.SetFromBuf(formName);
  m_keyboard.Reset();
  m_drawOrder.clear();
  m_controls = std::move(controls);
  m_textScreen.Clear();
  m_nFocusedPrompt = 0;
  m_nCurrentPage = 1;
  m_inputWnd.EndGestures();
  ScrollTo(0, 0);
  SortDrawOrder();
  if (CuiControl* form = GetControl(0)) form->Invalidate();  // lays out the canvas again
  m_bLayoutPending = true;
  m_bDirty = true;
  ++m_nBuilds;
  return true;
}

void CappClient::ReportOnce(std::set<int>& reported, int value, const WCHAR* before, const WCHAR* after,
                            const WCHAR* source) {
  if (!reported.insert(value).second) return;  // once per value, not once per packet
  const std::string number = std::to_string(value);
  const std::u16string text = before + std::u16string(number.begin(), number.end()) + after;
  CmErrorInfo info(0, text.c_str());
  info.source.SetText(source);
  g_IPC.LogError(info);
}

CuiControl* CappClient::GetControl(int prompt) const {
  auto it = m_controls.find(prompt);
  return it == m_controls.end() ? nullptr : it->second.get();
}

bool CappClient::RenumberControl(int from, int to) {
  if (from == to) return true;
  // The form keeps 0, and a number in use stays with its control: two
  // controls of one number would leave one of them beyond every update.
  if (from == 0 || to <= 0 || m_controls.count(to)) return false;
  auto node = m_controls.extract(from);
  if (node.empty()) return false;
  node.key() = to;
  m_controls.insert(std::move(node));
  // What is kept by number follows the control: a focused one keeps its
  // keys, a pressed one its release.
  if (m_nFocusedPrompt == from) m_nFocusedPrompt = to;
  m_inputWnd.RenumberControl(from, to);
  return true;
}

void CappClient::UpdateControl() {
  const SHORT prompt = m_input.ReadShort();
  if (CuiControl* control = GetControl(prompt)) {
    control->ReadPropertyUpdate(m_input);
    return;
  }
  // No control of that prompt: the body is read and dropped, so that the
  // commands after it are not misread.
  PropertyUpdate discard;
  ReadPropertyUpdateBody(m_input, discard);
}

void CappClient::SortDrawOrder() {
  m_drawOrder.clear();
  for (auto& entry : m_controls) {
    CuiControl* control = entry.second.get();
    if (entry.first == 0 || control->GetPage() != m_nCurrentPage) continue;
    auto at = std::find_if(m_drawOrder.begin(), m_drawOrder.end(),
                           [control](CuiControl* c) { return c->GetZOrder() > control->GetZOrder(); });
    m_drawOrder.insert(at, control);
  }
  if (CuiControl* form = GetControl(0)) m_drawOrder.insert(m_drawOrder.begin(), form);
}

void CappClient::ShowFormWindows() {
  for (HWND hwnd : {m_hBackground, m_inputWnd.Handle()})
    if (hwnd) ShowWindow(hwnd, SW_SHOW);
}

void CappClient::SetDisplayMode() {
  const BYTE mode = m_input.ReadByte();
  m_nDisplayMode = mode;
  if (mode != kModeMessageBox) m_msgBox.Hide();
  if (mode != kModeList) m_list.Hide();
  // The list window and the server's message box take the whole screen: the
  // keyboard steps aside while they show and comes back after.
  // A status popup goes when the list, the terminal field or the server's box
  // takes the screen; over a form it stays, with the keyboard held back.
  if (mode >= kModeList && mode <= kModeMessageBox) m_statusPopup.Hide();
  if (mode >= kModeForm && mode <= kModeMessageBox && (mode != kModeForm || !m_statusPopup.Handle()))
    m_keyboard.SetSuspended(mode == kModeList || mode == kModeMessageBox);
  switch (mode) {
    case kModeForm:
      ShowFormWindows();
      SetFocusPrompt();
      break;
    case kModeList:
      m_list.SetSingleTapAccepts(!m_bDoubleTapAccept);
      m_list.Show(m_input.ReadShort());
      break;
    case kModeInput:
      // A field that breaks off ends the packet; the field stays as it was.
      if (!m_inputWnd.ReadTerminalField(m_input)) m_input.SetReadPos(m_input.GetLength());
      ShowFormWindows();
      Repaint(false);
      // Told once the field is read, so that an answer given at once names this field.
      if (HWND input = m_inputWnd.Handle()) CuiNotifyShown(input, "input");
      break;
    case kModeMessageBox: m_msgBox.Show(m_input.ReadByte()); break;
    default: break;
  }
  Layout();  // the form's bars belong to the form's modes
}

void CappClient::SetFocusPrompt() {
  const int old = m_nFocusedPrompt;
  const BYTE mode = m_input.ReadByte();
  const SHORT counter = m_input.ReadShort();
  const SHORT prompt = m_input.ReadShort();
  // An engine that has not seen this client's replies yet: take its counter.
  if (mode != m_nLinkMode) m_nReplyCounter = counter;
  m_bOutstanding = m_nReplyCounter != counter;
  // The control leaving may still report (a grid ends its edit) while it has
  // the focus; the flush then sends what it left pending.
  CuiControl* leaving = old != prompt ? GetControl(old) : nullptr;
  if (leaving) leaving->OnLostFocus();
  SendFlush();
  m_nFocusedPrompt = prompt;
  if (leaving) {
    leaving->Invalidate();
    m_keyboard.Reset();
  }
  CuiControl* control = GetControl(prompt);
  if (!control) {
    AbortOnPacketError(false);
    return;
  }
  if (old != prompt) control->OnGotFocus();
  control->Invalidate();
  control->ApplyKeyboardMode();
  if (control->GetPage() != m_nCurrentPage && prompt != 0) {
    m_nCurrentPage = control->GetPage();
    SortDrawOrder();
    m_bDirty = true;
  }
  ScrollToFocus();
}

void CappClient::SetRowIndex() {
  const SHORT prompt = m_input.ReadShort();
  const SHORT row = m_input.ReadShort();
  // In list mode the row is the list window's; on a form, the list control's.
  if (m_nDisplayMode == kModeList) {
    m_list.SetSelection(row, true, false, false);
  } else if (m_nDisplayMode == kModeForm) {
    CuiControl* control = GetControl(prompt);
    if (!control) return;
    control->ApplyShortProperty(PROP_LIST_ROWINDEX, static_cast<USHORT>(row));
  }
}


void CappClient::SessionCommand() {
  const BYTE sub = m_input.ReadByte();
  CstrBuf text;
  switch (sub) {
    case kSessionState:
      m_bRemoteInput = m_input.ReadBool();
      m_nSequence = m_input.ReadByte();
      m_nReplyCounter = m_input.ReadShort();
      m_bOutstanding = false;
      break;
    case kSessionTheme:
      text.SetText(m_input.ReadString(u""));
      if (m_theme_name.IsEmpty()) m_theme_name.SetText(u"Standard");
      m_pShell->WriteSysRecordRaw(15, m_theme_name.GetBuffer(), text.GetBuffer());
      ReloadTheme();
      break;
    case kSessionScanChars:
      m_chScanPrefix = m_input.ReadByte();
      m_chScanSuffix = m_input.ReadByte();
      if (m_chScanSuffix == 0) m_chScanSuffix = 13;
      // Kind 10 carries kind and link mode only.
      m_event.Empty();
      m_event.WriteByte(kReplySessionAck);
      m_event.WriteByte(m_nLinkMode);
      EndReply();
      break;
    case kSessionEnvProps: {
      text.SetText(m_input.ReadString(u""));
      if (!text.IsEmpty()) {
        CstrBuf group;
        group.GetField(text.GetBuffer(), 12);
        m_bDoubleTapAccept = group.IsTrue();
      }
      break;
    }
    case kSessionKeyboard:
      text.SetText(m_input.ReadString(u""));
      m_keyboard.SetLayoutPrefix(text.GetBuffer());
      break;
    case kSessionUser: m_user.SetText(m_input.ReadString(u"")); break;
    case kSessionMenu: m_menu.SetText(m_input.ReadString(u"")); break;
    case kSessionForm: m_form.SetText(m_input.ReadString(u"")); break;
    default: break;
  }
}

void CappClient::EscapeCommand(BYTE code) {
  VX_DCHECK_THREAD(m_affinity);
  if (code != kEscEndSession) return;
  m_input.Empty();
  Reset();
  m_pShell->ExitApp(true);
}

void CappClient::Reset() {
  VX_DCHECK_THREAD(m_affinity);
  // No session, nothing shown: the next session's screen shows its windows.
  m_msgBox.Hide();
  m_list.Hide();
  for (HWND hwnd : {m_inputWnd.Handle(), m_hBackground})
    if (hwnd) ShowWindow(hwnd, SW_HIDE);
  // The command bar goes with the other windows of the session.
  m_commandBar.Show(false);
  m_keyboard.SetInputMode(0, false);
  m_nDisplayMode = 0;
  m_nErrorCount = 0;
  m_nSequence = 0;
  m_nReplyCounter = 0;
  m_bOutstanding = false;
  ClearScreen();
  // No form: the bars go and the canvas returns to the view.
  m_nFormWidth = m_nFormHeight = 0;
  m_nScrollX = m_nScrollY = 0;
  m_hbar.Reset();
  m_vbar.Reset();
  Layout();
  m_inputWnd.ForgetExtent();
}

void CappClient::ClearScreen() {
  m_drawOrder.clear();
  m_controls.clear();
  m_textScreen.Clear();
  m_nFocusedPrompt = 0;
  m_inputWnd.EndGestures();
  m_bDirty = true;
}

void CappClient::AbortOnPacketError(bool serious) {
  m_input.Empty();
  if (serious) m_nErrorCount += kSeriousErrorScore;
  if (m_nErrorCount > kErrorLimit) {
    if (m_bExitRequested) return;
    m_bExitRequested = true;
    ShowMessage(u"Unrecoverable packet error detected, aborting", u"System Error", MB_OK | MB_ICONERROR);
    m_pShell->ExitApp(false);
    return;
  }
  const BYTE resend[2] = {kReplyEscape, kEscResend};
  CbyteBuf out;
  out.WriteRaw(resend, 2);
  m_pShell->SendReply(kChanScreen, out, true);
}

void CappClient::RestoreFocus() {
  // The server's message box and the list window keep the keys while shown.
  for (HWND shown : {m_msgBox.IsVisible() ? m_msgBox.Handle() : nullptr, m_list.IsVisible() ? m_list.Handle() : nullptr})
    if (shown) {
      if (GetFocus() != shown) SetFocus(shown);
      return;
    }
  // The canvas takes the keys while the client's main window is the active one.
  const HWND input = m_inputWnd.Handle();
  if (input && GetFocus() != input && GetActiveWindow() == m_hMain) SetFocus(input);
}

// ---------------------------------------------------------------------------
// Replies

void CappClient::BeginReply(BYTE kind, bool counted, bool setOutstanding) {
  m_event.Empty();
  ReplyHead head;
  head.kind = kind;
  head.linkMode = m_nLinkMode;
  head.sequence = m_nSequence;
  if (counted) {
    ++m_nReplyCounter;
    if (setOutstanding) m_bOutstanding = true;
    head.counter = m_nReplyCounter;
  }
  WriteReplyHead(m_event, head, counted);
}

void CappClient::EndReply(BYTE service, bool raw) {
  m_event.SetReadPos(0);
  m_pShell->SendReply(service, m_event, raw);
  m_event.Empty();
}

void CappClient::SendMsgBoxResult(BYTE boxId, SHORT index, LONG action) {
  // Kind and link mode, no sequence: the box id names the question.
  m_event.Empty();
  m_event.WriteByte(kReplyMsgBox);
  m_event.WriteByte(m_nLinkMode);
  m_event.WriteByte(boxId);
  m_event.WriteShort(index);
  m_event.WriteLong(action);
  EndReply();
}

void CappClient::SendListEvent(BYTE listId, SHORT row, LONG key) {
  // Without remote input the client moves the selection itself: only the
  // row chosen (with its key) is the server's business.
  if (key == 0 && !m_bRemoteInput) return;
  // Kind and link mode, no sequence: the list id names the list.
  m_event.Empty();
  m_event.WriteByte(kReplyListEvent);
  m_event.WriteByte(m_nLinkMode);
  m_event.WriteByte(listId);
  m_event.WriteShort(row);
  m_event.WriteLong(key);
  EndReply();
}

void CappClient::SendCommand(const WCHAR* text) {
  SendFlush();
  BeginReply(kReplyCommand, true);
  m_event.WriteString(text ? text : u"");
  EndReply();
}

void CappClient::SendFlush() {
  VX_DCHECK_THREAD(m_affinity);
  CuiControl* focused = GetControl(m_nFocusedPrompt);
  if (!focused) return;
  if (focused->IsModified()) {
    BeginReply(kReplyValue, true);
    m_event.WriteShort(m_nFocusedPrompt);
    const LONG before = m_event.GetLength();
    if (focused->WriteValue(m_event) && m_event.GetLength() > before) EndReply();
    m_event.Empty();
  }
  if (!m_typeAhead.IsEmpty()) {
    BeginReply(kReplyTypeAhead, true);
    m_event.WriteString(m_typeAhead.GetBuffer());
    EndReply();
    m_typeAhead.Empty();
  }
}

void CappClient::SendClick(int prompt, int item, int subItem, int x, int y, bool activate) {
  SendClickRecord(kReplyClick, prompt, item, subItem, x, y, activate);
}

void CappClient::SendItemClick(int prompt, int item, int subItem, int x, int y, bool flag) {
  SendClickRecord(kReplyItemClick, prompt, item, subItem, x, y, flag);
}

void CappClient::SendSelection(int prompt, int item, int subItem, int hpos, int vpos) {
  if (!m_bRemoteInput) return;
  SendFlush();
  BeginReply(kReplySelection, false);
  for (int v : {prompt, item, subItem, hpos, vpos}) m_event.WriteShort(v);
  EndReply();
}

void CappClient::SendScrollPos(int prompt, int hpos, int vpos) {
  if (!m_bRemoteInput) return;
  SendFlush();
  BeginReply(kReplyScrollPos, false);
  for (int v : {prompt, hpos, vpos}) m_event.WriteShort(v);
  EndReply();
}

void CappClient::SendSelectRequest(int prompt, int item, int subItem) {
  SendFlush();
  BeginReply(kReplySelectRequest, true);
  for (int v : {prompt, item, subItem}) m_event.WriteShort(v);
  EndReply();
}

void CappClient::SendCheck(int prompt, int row, bool expanded) {
  SendFlush();
  BeginReply(kReplyCheck, true);
  m_event.WriteShort(prompt);
  m_event.WriteShort(row);
  m_event.WriteBool(expanded);
  EndReply();
}

void CappClient::SendActivate(int prompt, int row, bool open) {
  SendFlush();
  BeginReply(kReplyActivate, true);
  m_event.WriteShort(prompt);
  m_event.WriteShort(row);
  m_event.WriteBool(open);
  EndReply();
}

bool CappClient::LoadStoreObject(int kind, int prompt, const WCHAR* name, CbyteBuf& out) {
  out.Empty();
  if (kind != 1 || !name || !*name || !m_pShell) return false;
  if (!m_pShell->ReadSysImage(name, out)) {
    // The server sends it later, tagged for the asker (OnStoreRecordUpdated).
    m_pShell->RequestStoreObject(static_cast<SHORT>(prompt), name);
    return false;
  }
  out.SetReadPos(0);
  return out.GetLength() > 0;
}

void CappClient::SendPendingValue() {
  const bool outstanding = m_bOutstanding;
  SendFlush();
  m_bOutstanding = outstanding;
}

bool CappClient::SendSelectionRange(int prompt, int anchorLine, int anchor, int caretLine, int caret) {
  // Without remote input the range travels with the control's value at the
  // next flush.
  if (!m_bRemoteInput) {
    if (CuiControl* c = GetControl(prompt)) c->SetModified(true);
    return false;
  }
  SendFlush();
  BeginReply(kReplySelectionRange, false);
  for (int v : {prompt, anchorLine, anchor, caretLine, caret}) m_event.WriteShort(v);
  EndReply();
  return true;
}

void CappClient::SendCellEvent(int prompt, int row, int column, bool editing) {
  // Counted, but the engine owes no answer to it.
  BeginReply(kReplyCellEvent, true, false);
  for (int v : {prompt, row, column}) m_event.WriteShort(v);
  m_event.WriteBool(editing);
  EndReply();
}

void CappClient::SendClickRecord(BYTE kind, int prompt, int item, int subItem, int x, int y, bool activate) {
  SendFlush();
  BeginReply(kind, true);
  m_event.WriteShort(prompt);
  m_event.WriteShort(item);
  m_event.WriteShort(subItem);
  // The terminal cell under the pen.
  m_event.WriteShort(m_theme.XToColumn(x));
  m_event.WriteShort(m_theme.YToRow(y));
  m_event.WriteBool(activate);
  EndReply();
}

void CappClient::SendKey(bool virtualKey, LONG key) {
  SendFlush();
  BeginReply(kReplyKey, true);
  m_event.WriteBool(virtualKey);
  m_event.WriteBool((GetKeyState(VK_SHIFT) & 0x8000) != 0);
  m_event.WriteLong(key & 0xFFFF);
  EndReply();
}

void CappClient::SendFocus(int prompt) {
  if (prompt == m_nFocusedPrompt) return;
  SendFlush();
  BeginReply(kReplyFocus, true);
  m_event.WriteShort(prompt);
  EndReply();
}

void CappClient::SendSignature(int prompt, const CbyteBuf& strokes) {
  // No flush: the pad's own value would go twice; the pad's focus request
  // has flushed any other field.
  BeginReply(kReplySignature, true);
  m_event.WriteShort(prompt);
  m_event.WriteBlock(strokes.GetBuffer(), strokes.GetLength());
  EndReply();
}

HDC CappClient::GetCanvasDC() { return m_inputWnd.GetCanvasDC(); }

int CappClient::PenToFormX(int x) { return m_inputWnd.FormX(x); }

void CappClient::ReleaseCanvasDC(HDC dc) {
  m_inputWnd.ReleaseCanvasDC(dc);
}

CuiTextLayout* CappClient::NextTextLayout() {
  if (m_nNextLayout == m_layoutPool.size()) m_layoutPool.push_back(std::make_unique<CuiTextLayout>());
  return m_layoutPool[m_nNextLayout++].get();
}

HWND CappClient::GetCaretWindow() const {
  const bool shown = m_nDisplayMode == kModeForm || m_nDisplayMode == kModeInput;
  const HWND input = m_inputWnd.Handle();
  return input && shown && GetActiveWindow() == m_hMain ? input : nullptr;
}

void CappClient::SendAccept() {
  SendFlush();
  BeginReply(kReplyAccept, true);
  m_event.WriteShort(m_nFocusedPrompt);
  EndReply();
}

void CappClient::SendText(const WCHAR* text) {
  CstrBuf value;
  if (!text) {
    m_bWedgeScan = false;
    m_inputWnd.StopWedgeTimer();
    value.SetFromBuf(m_typedText);
    m_typedText.Empty();
  } else {
    value.SetText(text);
  }
  if (value.IsEmpty()) return;
  SendFlush();
  BeginReply(kReplyText, true);
  m_event.WriteString(value.GetBuffer());
  EndReply();
}

void CappClient::SendTerminalText(BYTE fieldId, const WCHAR* text) {
  // Kind and link mode, no sequence: the field id names the field.
  m_event.Empty();
  m_event.WriteByte(kReplyTerminalText);
  m_event.WriteByte(m_nLinkMode);
  m_event.WriteByte(fieldId);
  m_event.WriteString(text);
  EndReply();
}

void CappClient::SendTypedText(const WCHAR* text) {
  // The changed value goes first, even when no text follows it.
  SendFlush();
  if (text && *text) SendText(text);
}

void CappClient::SendScreenSize() {
  LONG w = 0, h = 0;
  GetScreenSize(w, h);
  m_event.Empty();
  m_event.WriteByte(kReplyScreenSize);
  m_event.WriteByte(m_nLinkMode);
  m_event.WriteLong(w);
  m_event.WriteLong(h);
  EndReply();
}

bool CappClient::PumpMessages() {
  // Paints, timers and what other threads post; the user's keys, characters
  // and taps, whichever window they are for, stay queued in their order with
  // their own time and keys, and come once the work that pumps has chosen.
  constexpr UINT kBreathe = PM_QS_POSTMESSAGE | PM_QS_PAINT | PM_QS_SENDMESSAGE;
  vx::reentry::CallUnderWay waiting;  // a wait inside a call: its pumps are nested ones
  MSG msg;
  for (int i = 0; i < 50 && PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | kBreathe); ++i) {
    if (msg.message == WM_QUIT) return false;  // left for the outer loop
    PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | kBreathe);
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

bool CappClient::HoldAppMessage(UINT msg, LPARAM lp) {
  if (m_nControlBusy == 0) return false;
  m_heldAppMessages.emplace_back(msg, lp);
  return true;
}

void CappClient::RunHeldAppMessages() {
  std::vector<std::pair<UINT, LPARAM>> held;
  held.swap(m_heldAppMessages);
  for (const auto& [msg, lp] : held) {
    if (msg == WM_CLOSE)
      RequestExit();
    else
      m_frame.OnAppMessage(msg, lp);
  }
}

// ---------------------------------------------------------------------------
// Painting

void CappClient::Repaint(bool dirty) {
  if (dirty) m_bDirty = true;
  // The pick list covers the form: it is what is drawn again (a picture of
  // one of its cells may just have arrived).
  if (m_nDisplayMode == kModeList && m_list.IsVisible()) {
    m_list.Redraw();
    return;
  }
  if (HWND input = m_inputWnd.Handle()) InvalidateRect(input, nullptr, FALSE);
}

void CappClient::PaintCanvas(HDC dc, const RECT& clip) {
  // The caret is the focused field's: it shows only where that field puts it.
  if (HWND input = m_inputWnd.Handle()) HideCaret(input);
  m_theme.PaintBackground(dc, clip, POINT{0, 0});
  for (CuiControl* c : m_drawOrder)
    c->Paint(dc, c->GetPromptNumber() == m_nFocusedPrompt && c->GetPromptNumber() != 0 ? DWORD{kPaintFocused} : DWORD{0});
  if (CuiControl* focused = m_nFocusedPrompt != 0 ? GetControl(m_nFocusedPrompt) : nullptr) focused->PaintOverlay(dc);
  // The text screen of a terminal application lies over the form.
  m_textScreen.Paint(dc, clip);
  if (m_nDisplayMode == kModeInput) m_inputWnd.DrawTerminalField(dc);
  m_bDirty = false;
}
