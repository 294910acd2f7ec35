/*
 * Creates the client's main frame, background, status popup and splash, and turns their messages
 * into calls on the client or the shell. The main frame and the background get the client at
 * creation and keep it in their user data, where later messages look it up. Status popup and
 * splash share one window class and procedure, with one window of each at a time held in
 * file-level handles. The splash closes only when its release was asked for and its minimum time
 * is over, unless forced; the main window, hidden meanwhile, then shows and takes the focus.
 */
#include "client/shell/CappWindows.h"

#include <algorithm>

#include "client/shell/CappClient.h"
#include "common/CmCommon.h"
#include "common/gdi/CapiDPI.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Library.h"

namespace {

// Runs on the main frame beside the heartbeat timer, so the two ids must differ.
constexpr UINT_PTR kStatusTimer = 2;
constexpr UINT_PTR kSplashTimer = 3;
constexpr UINT kSplashMinimumMs = 2000;
// Theme colours of the status popup: its fill and its text.
constexpr DWORD kStatusFillColour = 0xF0001;
constexpr DWORD kStatusTextColour = 0xF0006;

// Null until WM_CREATE has stored the pointer, and for the popups, which store none, so callers
// test the result. The window must keep a CappClient or nothing in its user data, as the cast
// cannot check it.
CappClient* ClientOf(HWND hwnd) { return reinterpret_cast<CappClient*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

HWND g_hStatus = nullptr;
IappShell* g_pShell = nullptr;  // the owner of the one main frame


HWND g_hSplash = nullptr;
HWND g_hSplashOwner = nullptr;  // hidden while the splash shows
uint64_t g_splashShown = 0;
// Set by the first release request; the splash may still stay up until its minimum time has
// passed.
bool g_splashReleased = false;

// Lives on the stack of CreateMainFrame. WM_CREATE arrives while CreateWindowExW is still running,
// so both pointers must be copied out there.
struct MainCreate {
  CappClient* client;
  IappShell* shell;
};

// The application messages, posted from other threads, dialogs and sinks.
void OnAppMessage(HWND hwnd, UINT msg, LPARAM lp) {
  CappClient* c = ClientOf(hwnd);
  switch (msg) {
    case WM_APP_EXIT:
    case WM_APP_CANCEL:
      if (g_pShell) g_pShell->ExitApp(true);
      break;
    case WM_APP_ENDSESSION:
      // Only the low byte of lParam counts as the end code.
      if (c) c->EscapeCommand(static_cast<BYTE>(lp));
      break;
    case WM_APP_COMEVENT:
      // The event travels as a bare pointer, so what it points to must live until this message is
      // handled.
      if (g_pShell) g_pShell->DeliverComEvent(reinterpret_cast<void*>(lp));
      break;
    case WM_APP_THEMERELOAD:
      if (c) c->ReloadTheme();
      break;
    case WM_APP_MOBILE:
      if (g_pShell) g_pShell->SwitchToMobile();
      break;
    case WM_APP_CONFIGURE:
      if (c) c->ConfigureWithPassword(false);
      break;
    case WM_APP_RECONNECT:
      if (g_pShell) g_pShell->ResetConnection();
      break;
    default: break;  // the rest of the range has no meaning yet
  }
}

LRESULT CALLBACK MainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      auto* mc = static_cast<MainCreate*>(cs->lpCreateParams);
      // Stored before the timer starts, so that the first heartbeat already finds the client.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(mc->client));
      g_pShell = mc->shell;
      SetTimer(hwnd, kHeartbeatTimer, kHeartbeatMs, nullptr);
      return 0;
    }
    case WM_TIMER:
      if (wp == kHeartbeatTimer) {
        if (CappClient* c = ClientOf(hwnd)) c->OnHeartbeat();
        return 0;
      }
      if (wp == kStatusTimer) {
        // An empty text takes the popup down and stops this timer, which makes it fire once per
        // message shown.
        CappWindows::ShowStatus(hwnd, u"", 0);
        return 0;
      }
      break;
    case WM_SIZE: {
      RECT rc{};
      GetClientRect(hwnd, &rc);
      // Each direct child except the status popup is stretched over the whole client area; the
      // popup keeps the size and place it was created with.
      for (HWND child = GetWindow(hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (child != g_hStatus) SetWindowPos(child, nullptr, 0, 0, rc.right, rc.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
      if (CappClient* c = ClientOf(hwnd)) {
        c->Layout();  // the view changed: ranges and position follow
        c->SendScreenSize();
      }
      return 0;
    }
    case WM_COPYDATA: {
      auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
      CstrBuf text;
      // The sender's data are only valid during this message, so the text is copied out before it
      // goes to the client.
      if (cds && cds->dwData == kCopyDataText && CappWindows::CopyDataText(cds, text))
        if (CappClient* c = ClientOf(hwnd)) c->SendTypedText(text.GetBuffer());
      return 0;
    }
    case WM_ACTIVATE:
      // Deactivation is the system's; activation puts the keys back.
      if (LOWORD(wp) == WA_INACTIVE) break;
      if (CappClient* c = ClientOf(hwnd)) c->RestoreFocus();
      return 0;
    case WM_SETFOCUS:
      if (CappClient* c = ClientOf(hwnd)) c->RestoreFocus();
      return 0;
    case WM_CLOSE:
      // Never destroyed by default processing: leaving is asked first.
      if (CappClient* c = ClientOf(hwnd)) c->RequestExit();
      return 1;
    case WM_APP_CLOSESPLASH:
      // Not forced: a splash younger than its minimum time stays, and its own timer closes it
      // later. This message lies below the WM_APP_FIRST range and so needs its own case.
      CappWindows::ReleaseSplash(false);
      return 1;
    case WM_PAINT: {
      // What no child covers (the corner between two scroll bars) shows the
      // screen's background.
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (CappClient* c = ClientOf(hwnd)) c->GetTheme().FillBackground(dc, ps.rcPaint, false);
      EndPaint(hwnd, &ps);
      return 0;
    }
    // Claims the erase as done, so that nothing flashes up before WM_PAINT fills the area.
    case WM_ERASEBKGND: return 1;
    case WM_DESTROY:
      KillTimer(hwnd, kHeartbeatTimer);
      return 0;
    default: break;
  }
  // The whole range ends here, so an unassigned message never reaches the default procedure.
  if (msg >= WM_APP_FIRST && msg <= WM_APP_LAST) {
    OnAppMessage(hwnd, msg, lp);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK BackgroundProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    // Here the creation parameter is the client itself, not a MainCreate as for the main frame.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    return 0;
  }
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (CappClient* c = ClientOf(hwnd)) c->GetTheme().PaintBackground(dc, ps.rcPaint, POINT{0, 0});
    EndPaint(hwnd, &ps);
    return 0;
  }
  if (msg == WM_ERASEBKGND) return 1;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK PopupProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT rc{};
    GetClientRect(hwnd, &rc);
    // The status popup, a child of the main window, wears the theme's
    // colours; the splash has no owner and keeps its own.
    COLORREF fill = RGB(0xFF, 0xFF, 0xE1), ink = RGB(0x20, 0x20, 0x20);
    if (CappClient* c = ClientOf(GetParent(hwnd))) {
      fill = c->GetTheme().GetColor(kStatusFillColour);
      ink = c->GetTheme().GetColor(kStatusTextColour);
    }
    CuiPainter::FillRect(dc, rc, fill);
    CuiPainter::DrawEdge(dc, rc, 0xF, 1);
    WCHAR text[512] = {};
    // The message is the window's own text, so changing it needs no other state; what exceeds 511
    // units is cut.
    GetWindowTextW(hwnd, text, 511);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, ink);
    CuiControl::Inflate(&rc, -6, -4);
    DrawTextW(dc, text, -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    EndPaint(hwnd, &ps);
    return 0;
  }
  if (msg == WM_TIMER && wp == kSplashTimer) {
    // Checked every 100 ms. A splash released after 500 ms stays until the first tick at 2000 ms
    // or later; the time has been tested here, so the release is forced.
    if (g_splashReleased && vx::ClockNow() - g_splashShown >= kSplashMinimumMs) CappWindows::ReleaseSplash(true);
    return 0;
  }
  // The engine lets go of the splash with WM_USER+501 when it has started;
  // the rest of the application range means nothing to a popup.
  if (msg >= WM_APP_FIRST && msg <= WM_APP_LAST) {
    // On the splash this message only lets go of it; on the main frame the same number leaves the
    // program.
    if (msg == WM_APP_CANCEL && hwnd == g_hSplash) CappWindows::ReleaseSplash(false);
    return 0;
  }
  if (msg == WM_ERASEBKGND) return 1;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

namespace CappWindows {

ATOM RegisterWindowClass(const WCHAR* name, WNDPROC proc) {
  WNDCLASSW wc{};
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = name;
  ATOM a = RegisterClassW(&wc);
  // Status popup and splash both register the popup class, so the second attempt fails and yields
  // 1. Callers create windows by class name and do not use the atom.
  return a ? a : 1;  // already registered
}


const WCHAR* MainTitle() { return g_Common.TranslateText(u"Vexlo Client"); }

HWND CreateMainFrame(CappClient* client, IappShell* shell, int width, int height) {
  static ATOM atom = RegisterWindowClass(u"VexloClientMain", MainProc);
  (void)atom;
  MainCreate mc{client, shell};
  // Made without WS_VISIBLE, so it stays hidden until someone shows it, as ReleaseSplash does.
  // Width and height include the window's frame.
  return CreateWindowExW(0, u"VexloClientMain", MainTitle(), WS_OVERLAPPEDWINDOW, 0, 0, width, height, nullptr,
                         nullptr, GetModuleHandleW(nullptr), &mc);
}

HWND CreateBackground(CappClient* client, HWND parent, const RECT& rc) {
  static ATOM atom = RegisterWindowClass(u"VexloClientBack", BackgroundProc);
  (void)atom;
  return CreateWindowExW(0, u"VexloClientBack", u"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, rc.left, rc.top,
                         rc.right - rc.left, rc.bottom - rc.top, parent, nullptr, GetModuleHandleW(nullptr), client);
}

void ShowStatus(HWND main, const WCHAR* text, UINT ms) {
  static ATOM atom = RegisterWindowClass(u"VexloClientPopup", PopupProc);
  (void)atom;
  if (!main) return;
  // Stops the old countdown first, so that it cannot take down a newer text or outlive the popup.
  KillTimer(main, kStatusTimer);
  if (!text || !*text || ms == 0) {
    if (g_hStatus) DestroyWindow(g_hStatus);
    g_hStatus = nullptr;
    return;
  }
  RECT rc{};
  GetClientRect(main, &rc);
  // Leaves 10 pixels on each side in narrow windows: a client width of 200 gives 180, and one of
  // 240 or more gives the full 220.
  const int w = std::min<int>(rc.right - 20, 220), h = 48;
  if (!g_hStatus)
    g_hStatus = CreateWindowExW(0, u"VexloClientPopup", text, WS_CHILD, (rc.right - w) / 2, (rc.bottom - h) / 2, w,
                                h, main, nullptr, GetModuleHandleW(nullptr), nullptr);
  else
    SetWindowTextW(g_hStatus, text);
  // Raises the popup above its sibling windows, which fill the same client area, and shows it, as
  // it was created hidden.
  SetWindowPos(g_hStatus, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  // New window text alone does not repaint the client area of this class.
  InvalidateRect(g_hStatus, nullptr, TRUE);
  SetTimer(main, kStatusTimer, ms, nullptr);
}

HWND GetStatusWindow() { return g_hStatus; }

HWND ShowSplash(HWND owner) {
  static ATOM atom = RegisterWindowClass(u"VexloClientPopup", PopupProc);
  (void)atom;
  // Done even when a splash is already up: a second call restarts its minimum time and cancels an
  // earlier release.
  g_splashShown = vx::ClockNow();
  g_splashReleased = false;
  if (g_hSplash && IsWindow(g_hSplash)) return g_hSplash;
  RECT at{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (owner) GetWindowRect(owner, &at);
  const int w = g_apiDPI.Scale(200), h = g_apiDPI.Scale(128);
  g_hSplash = CreateWindowExW(WS_EX_TOPMOST, u"VexloClientPopup", g_Common.TranslateText(u"Starting Vexlo..."),
                              WS_POPUP | WS_VISIBLE, at.left + (at.right - at.left - w) / 2,
                              at.top + (at.bottom - at.top - h) / 2, w, h, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  // Returns before the owner is hidden, so a failed splash does not leave the client without a
  // visible window.
  if (!g_hSplash) return nullptr;
  SetTimer(g_hSplash, kSplashTimer, 100, nullptr);
  // The client's window comes up when the splash goes: the first screen,
  // built meanwhile, is never covered by it.
  g_hSplashOwner = owner;
  if (owner) ShowWindow(owner, SW_HIDE);
  return g_hSplash;
}

HWND GetSplashWindow() { return g_hSplash; }

void ReleaseSplash(bool force) {
  // Recorded before the time is tested, so that a request made too early is carried out by the
  // splash's timer.
  g_splashReleased = true;
  if (!g_hSplash) return;
  // Shown at 1000 and released at 1800, the splash is 800 ms old and stays; from 3000 on it may
  // go.
  if (force || vx::ClockNow() - g_splashShown >= kSplashMinimumMs) {
    KillTimer(g_hSplash, kSplashTimer);
    DestroyWindow(g_hSplash);
    g_hSplash = nullptr;
    // The client's main window shows and takes the keys.
    HWND main = g_hSplashOwner && IsWindow(g_hSplashOwner) ? g_hSplashOwner : nullptr;
    g_hSplashOwner = nullptr;
    // With no owner given, or one destroyed meanwhile, the main frame is looked up by its class
    // name.
    if (!main) main = FindWindowW(u"VexloClientMain", nullptr);
    if (main) {
      ShowWindow(main, SW_SHOW);
      SetActiveWindow(main);
      // Comes after showing and activating the window, since a hidden window cannot take the
      // focus.
      if (CappClient* c = ClientOf(main)) c->RestoreFocus();
    }
  }
}

bool CopyDataText(const COPYDATASTRUCT* cds, CstrBuf& out) {
  out.Empty();
  if (!cds || !cds->lpData || cds->cbData == 0) return false;
  const auto* bytes = static_cast<const BYTE*>(cds->lpData);
  // The first byte must be the text type; the rest of the head is skipped unread.
  if (bytes[0] != kCopyDataTypeText) return false;
  std::u16string text;
  // The text starts at an odd offset: units are put together byte by byte.
  for (DWORD i = kCopyDataHead; i + 1 < cds->cbData; i += 2) {
    // Low byte first: 0x41 0x00 gives U+0041. With 9 bytes in all, offsets 5 to 8 hold two units;
    // a single byte left at the end is ignored.
    const WCHAR unit = static_cast<WCHAR>(bytes[i] | bytes[i + 1] << 8);
    // A NUL ends the text early but is not required, as the byte count bounds the loop too.
    if (!unit) break;
    text.push_back(unit);
  }
  return out.SetText(text);
}

}  // namespace CappWindows
