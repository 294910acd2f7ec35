/*
 * Turns window messages into calls on the client and the shell. Proc finds the object behind a
 * window and hands the message to Handle, which answers ordinary window messages itself and passes
 * the application range on to OnAppMessage. Before that, and before a close is acted on, the
 * client may hold the message back. Both pointers are set by Create and checked before use, so a
 * frame without a client or shell lets such messages pass without effect.
 */
#include "client/shell/CappMainFrame.h"

#include "client/shell/CappClient.h"
#include "client/shell/CappWindows.h"
#include "client/shell/IappShell.h"
#include "common/CmCommon.h"

ATOM CappMainFrame::RegisterWindowClass(const WCHAR* name, WNDPROC proc) {
  WNDCLASSW wc{};
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = name;
  ATOM a = RegisterClassW(&wc);
  return a ? a : 1;  // already registered
}

const WCHAR* CappMainFrame::Title() { return g_Common.TranslateText(u"Vexlo Client"); }

HWND CappMainFrame::Create(CappClient* client, IappShell* shell, int width, int height) {
  // A function-local static, so the class is registered on the first call only.
  static ATOM atom = RegisterWindowClass(kClassName, Proc);
  (void)atom;
  // Set before the window is made: WM_CREATE and other messages are handled while CreateWindowExW
  // is still running.
  m_pClient = client;
  m_pShell = shell;
  m_hWnd = CreateWindowExW(0, kClassName, Title(), WS_OVERLAPPEDWINDOW, 0, 0, width, height, nullptr, nullptr,
                           GetModuleHandleW(nullptr), this);
  return m_hWnd;
}

void CappMainFrame::OnAppMessage(UINT msg, LPARAM lp) {
  CappClient* c = m_pClient;
  IappShell* shell = m_pShell;
  switch (msg) {
    case WM_APP_EXIT:
    case WM_APP_CANCEL:
      if (shell) shell->ExitApp(true);
      break;
    case WM_APP_ENDSESSION:
      // Only the low byte of lp is the command: the shell's posted value 0xF3 arrives here as
      // 0xF3.
      if (c) c->EscapeCommand(static_cast<BYTE>(lp));
      break;
    case WM_APP_COMEVENT:
      // The object may be gone by the time the posted message is taken; the shell's host checks
      // that it is still hosted before reading it.
      if (shell) shell->DeliverComEvent(reinterpret_cast<void*>(lp));
      break;
    case WM_APP_THEMERELOAD:
      if (c) c->ReloadTheme();
      break;
    case WM_APP_MOBILE:
      if (shell) shell->SwitchToMobile();
      break;
    case WM_APP_CONFIGURE:
      if (c) c->ConfigureWithPassword(false);
      break;
    case WM_APP_RECONNECT:
      if (shell) shell->GoConnect();
      break;
    default: break;  // the rest of the range has no meaning yet
  }
}

LRESULT CALLBACK CappMainFrame::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = CuiWindowObject<CappMainFrame>(hwnd, msg, lp);
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  // Handle works on m_hWnd, and CreateWindowExW has not returned it yet when WM_CREATE starts the
  // timer.
  if (msg == WM_NCCREATE || msg == WM_CREATE) self->m_hWnd = hwnd;
  return self->Handle(msg, wp, lp);
}

LRESULT CappMainFrame::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  HWND hwnd = m_hWnd;
  CappClient* c = m_pClient;
  switch (msg) {
    // The shell stops and restarts this same timer id around its connection dialog.
    case WM_CREATE: SetTimer(hwnd, kHeartbeatTimer, kHeartbeatMs, nullptr); return 0;
    case WM_TIMER:
      if (wp == kHeartbeatTimer) {
        if (c) c->OnHeartbeat();
        return 0;
      }
      break;
    case WM_SIZE: {
      RECT rc{};
      GetClientRect(hwnd, &rc);
      HWND status = c ? c->StatusPopup().Handle() : nullptr;
      // Each child but the status popup fills the client area; SWP_NOZORDER keeps the sibling
      // order this walk relies on.
      for (HWND child = GetWindow(hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (child != status) SetWindowPos(child, nullptr, 0, 0, rc.right, rc.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
      if (c) {
        c->Layout();  // the view changed: ranges and position follow
        c->SendScreenSize();
      }
      return 0;
    }
    case WM_COPYDATA: {
      auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
      CstrBuf text;
      if (cds && cds->dwData == kCopyDataText && CopyDataText(cds, text) && c) c->SendTypedText(text.GetBuffer());
      return 0;
    }
    case WM_ACTIVATE:
      // Deactivation is the system's; activation puts the keys back.
      if (LOWORD(wp) == WA_INACTIVE) break;
      if (c) c->RestoreFocus();
      return 0;
    case WM_SETFOCUS:
      if (c) c->RestoreFocus();
      return 0;
    case WM_CLOSE:
      // Never destroyed by default processing: leaving is asked first. While
      // a control's search holds the user's keys and taps, the question waits
      // for the search: asked inside it, it could never be answered.
      if (c && !c->HoldAppMessage(msg, lp)) c->RequestExit();
      return 1;
    case WM_APP_CLOSESPLASH:
      if (HWND splash = g_splashWnd.Handle()) PostMessageW(splash, WM_APP_CANCEL, 0, 0);
      return 1;
    case WM_PAINT: {
      // What no child covers (the corner between two scroll bars) shows the
      // screen's background.
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (c) c->GetTheme().FillBackground(dc, ps.rcPaint, false);
      EndPaint(hwnd, &ps);
      return 0;
    }
    // Claimed as erased because WM_PAINT fills the background itself.
    case WM_ERASEBKGND: return 1;
    case WM_DESTROY:
      KillTimer(hwnd, kHeartbeatTimer);
      return 0;
    default: break;
  }
  if (msg >= WM_APP_FIRST && msg <= WM_APP_LAST) {
    // Without a client nothing can hold the message, and the shell's commands still run.
    if (!c || !c->HoldAppMessage(msg, lp)) OnAppMessage(msg, lp);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

bool CappMainFrame::CopyDataText(const COPYDATASTRUCT* cds, CstrBuf& out) {
  // Emptied first, so a rejected payload leaves no old text behind.
  out.Empty();
  if (!cds || !cds->lpData || cds->cbData == 0) return false;
  const auto* bytes = static_cast<const BYTE*>(cds->lpData);
  if (bytes[0] != kCopyDataTypeText) return false;
  std::u16string text;
  // The text starts at an odd offset: units are put together byte by byte.
  for (DWORD i = kCopyDataHead; i + 1 < cds->cbData; i += 2) {
    // The low byte comes first: AC 20 gives 0x20AC. An odd byte left at the end is dropped by the
    // loop's bound.
    const WCHAR unit = static_cast<WCHAR>(bytes[i] | bytes[i + 1] << 8);
    if (!unit) break;
    text.push_back(unit);
  }
  return out.SetText(text);
}
