#include "cnc/CcncListen.h"

#include "cnc/CcncManager.h"
#include "cnc/CncAccess.h"
#include "common/CmIPC.h"
#include "common/CstrBuf.h"

namespace {
constexpr WCHAR kWindowClass[] = u"VexloCncListen";
}

LRESULT CALLBACK CcncListen::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CcncListen*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && message == WM_TIMER) {
    self->Poll();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

bool CcncListen::Start(CcncEvents* receiver, int port) {
  m_nPort = port > 0 ? port : cnc::kDefaultNodePort;
  if (!OpenSocket()) return false;
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = WindowProc;
    wc.lpszClassName = kWindowClass;
    return RegisterClassW(&wc) != 0;
  }();
  if (!m_hWnd && registered)
    m_hWnd = CreateWindowExW(0, kWindowClass, u"static", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (!m_hWnd) {
    Close();
    return false;
  }
  SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetTimer(m_hWnd, kPollTimer, kPollMs, nullptr);
  m_pReceiver = receiver;
  return true;
}

bool CcncListen::OpenSocket() {
  Close();
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = m_ulBind;
  any.sin_port = htons(static_cast<USHORT>(m_nPort));
  if (bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || listen(s, SOMAXCONN) != 0) {
    const int error = WSAGetLastError();  // the reason the node reports
    closesocket(s);
    WSASetLastError(error);
    return false;
  }
  m_socket = s;
  return true;
}

void CcncListen::Close() {
  if (m_socket == INVALID_SOCKET) return;
  closesocket(m_socket);
  m_socket = INVALID_SOCKET;
}

void CcncListen::Stop() {
  Close();
  if (m_hWnd) {
    KillTimer(m_hWnd, kPollTimer);
    SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
    DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
  }
  m_pReceiver = nullptr;
}

void CcncListen::Poll() {
  if (!m_pReceiver || m_socket == INVALID_SOCKET) return;
  vx_fd_set readable, errors;
  FD_ZERO(&readable);
  FD_ZERO(&errors);
  FD_SET(m_socket, &readable);
  FD_SET(m_socket, &errors);
  TIMEVAL wait{0, 1};
  const int n = select(0, &readable, nullptr, &errors, &wait);
  if (n == 0) return;
  if (n < 0 || FD_ISSET(m_socket, &errors)) {
    OpenSocket();
    return;
  }
  sockaddr_in peer{};
  int length = sizeof peer;
  SOCKET s = accept(m_socket, reinterpret_cast<sockaddr*>(&peer), &length);
  if (s == INVALID_SOCKET) return;
  const ULONG address = peer.sin_addr.s_addr;
  const BYTE* a = reinterpret_cast<const BYTE*>(&address);
  CstrBuf text;
  text.Format(u"%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
  // The allow-list comes before anything else: a refused peer gets no
  // accept, no session and no byte read.
  if (!cnc::IsPeerAllowed(address)) {
    CmErrorInfo record(static_cast<LONG>(WSAEACCES), u"Management connection refused");
    record.AddDetail(u"peer", text.GetText(), false);
    g_IPC.LogError(record);
    shutdown(s, SD_BOTH);
    closesocket(s);
    return;
  }
  int size = 100000;
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof size);
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  if (!m_pReceiver->OnAccept(s, text.GetText())) {
    shutdown(s, SD_RECEIVE);
    closesocket(s);
  }
}
