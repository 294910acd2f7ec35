#include "cnc/CcncLink.h"

#include "common/CmIPC.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/File.h"

namespace {
constexpr WCHAR kWindowClass[] = u"VexloCncSession";
}

CcncLink::CcncLink() : CsktBase(&m_hWindow) {}

CcncLink::~CcncLink() {
  // The derived session is gone: no event may reach it any more.
  DetachWindow();
  // The worker posts to the window and reads the members: it stops first.
  TerminateThread(INFINITE);
  // Whatever was to be drained had its time before the sweep came.
  Close(true, false, true);
  if (m_hWindow) {
    SetWindowLongPtrW(m_hWindow, GWLP_USERDATA, 0);
    if (IsWindow(m_hWindow)) DestroyWindow(m_hWindow);
    m_hWindow = nullptr;
  }
  // A received file no record took is of no use to anyone.
  CstrBuf path;
  while (Incoming().PopReceivedFile(path)) DeleteFileW(path.GetText());
  if (m_strReceived.GetLength() > 0) DeleteFileW(m_strReceived.GetText());
}

void CcncLink::DetachWindow() {
  // Deleted under its own running code, the session would go on in freed memory.
  VX_INVARIANT(!IsRunning());
  m_peerGoes.Clear();
  if (m_hWindow) SetWindowLongPtrW(m_hWindow, GWLP_USERDATA, 0);
}

LRESULT CALLBACK CcncLink::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* link = reinterpret_cast<CcncLink*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!link || (message != kEventMessage && message != WM_TIMER))
    return DefWindowProcW(window, message, wParam, lParam);
  // Every road into the session's code passes here: the manager sees it
  // running for as long as the handler (and whatever it pumps) lasts.
  struct Running {
    explicit Running(int& n) : count(n) { ++count; }
    ~Running() { --count; }
    int& count;
  } running(link->m_nRunning);
  if (message == kEventMessage)
    link->OnSocketEvent(static_cast<LONG>(wParam), static_cast<LONG>(lParam));
  else
    link->OnWindowTimer(wParam);
  return 0;
}

void CcncLink::Drop() {
  TerminateThread(1000);
  Close(true, false, true);
}

void CcncLink::OfferPeerGoes(const char* event) {
  m_peerGoes.Clear();
  m_peerGoes.Add(event, [this] {
    const SOCKET s = GetSocket();
    return s != INVALID_SOCKET && GetState() == kStateReady && shutdown(s, SD_BOTH) == 0;
  });
}

bool CcncLink::PrepareLink(HWND parent, const WCHAR* guidText) {
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = WindowProc;
    wc.lpszClassName = kWindowClass;
    return RegisterClassW(&wc) != 0;
  }();
  if (!registered) return false;
  if (!m_hWindow) {
    m_hWindow = CreateWindowExW(0, kWindowClass, parent ? nullptr : u"static", parent ? WS_CHILD : WS_POPUP, 0, 0,
                                1, 1, parent, nullptr, nullptr, nullptr);
    if (!m_hWindow) return false;
    SetWindowLongPtrW(m_hWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  SetKind(7);
  SetMode(kModeProtocol);
  SetSendClose(true);
  GUID guid{};
  CstrBuf text(guidText ? guidText : u"");
  if (text.ToGUID(guid)) SetGuid(guid);
  m_dwStarted = GetTickCount();
  return true;
}

bool CcncLink::IsFinished() const {
  const LONG state = GetState();
  if (state == kStateClosed || state == kStateFailure || state == kStateRefusing || state == kStateCreate)
    return true;
  return state != kStateReady && GetTickCount() - m_dwStarted >= kHandshakeLimitMs;
}

bool CcncLink::TakeReceivedFile(CstrBuf& path) {
  CstrBuf newer;
  while (Incoming().PopReceivedFile(newer)) {
    // A newer transfer replaces one that no record took.
    if (m_strReceived.GetLength() > 0) DeleteFileW(m_strReceived.GetText());
    m_strReceived.SetFromBuf(newer);
  }
  if (m_strReceived.GetLength() == 0) return false;
  path.SetFromBuf(m_strReceived);
  return true;
}

void CcncLink::LogFileError(DWORD error, const WCHAR* what, const WCHAR* source, const WCHAR* to,
                            const WCHAR* target) {
  CmErrorInfo record;
  record.number = static_cast<LONG>(error);
  record.AddDetail(what, source ? source : u"", false);
  if (to) record.AddDetail(to, target ? target : u"", false);
  g_IPC.LogError(record);
}
