#include "engine/runtime/CxyzDebugSession.h"

#include "engine/runtime/CmEnvironment.h"
#include "net/CsktBase.h"
#include "platform/kernel/Clock.h"
#include "platform/window/Reentry.h"

// The connecting link to the development environment: a plain IPv4 connect,
// the connecting side's handshake parser.
class CxyzDebugLink : public CsktBase {
 public:
  using CsktBase::CsktBase;
  ~CxyzDebugLink() override { TerminateThread(1000); }
  void SetTarget(DWORD address, LONG port) {
    m_nAddress = address;
    m_nTargetPort = port;
  }
  bool Connect() override {
    m_dwDeadline = GetTickCount() + kHelloTimeoutMs;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<USHORT>(m_nTargetPort));
    // The first number of the dotted address is the least significant byte.
    a.sin_addr.s_addr = htonl(((m_nAddress & 0xFF) << 24) | (((m_nAddress >> 8) & 0xFF) << 16) |
                              (((m_nAddress >> 16) & 0xFF) << 8) | ((m_nAddress >> 24) & 0xFF));
    if (connect(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == SOCKET_ERROR && CheckSocketError())
      return false;
    SetState(kStateConnecting);
    return true;
  }
  bool Parse() override {
    ParseHandshakeReply();
    return true;
  }

 private:
  DWORD m_nAddress = 0;
  LONG m_nTargetPort = 0;
};

void CxyzDebugSessionDeleter::operator()(CxyzDebugSession* session) const { delete session; }

namespace {
const WCHAR* kWindowClass = u"VxDebugSessionWindow";
}

CxyzDebugSession::CxyzDebugSession(CmEnvironment* env)
    : m_pEnv(env), m_pLink(std::make_unique<CxyzDebugLink>(&m_hWnd)) {}

CxyzDebugSession::~CxyzDebugSession() {
  m_nMode = 0;  // the environment is going: its flag is not touched any more
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
  CloseLink();
}

bool CxyzDebugSession::CreateWindowPart() {
  if (m_hWnd && IsWindow(m_hWnd)) return true;
  WNDCLASSW wc{};
  wc.lpfnWndProc = WndProc;
  wc.lpszClassName = kWindowClass;
  RegisterClassW(&wc);  // registered by an earlier session: fine
  m_hWnd = CreateWindowExW(0, kWindowClass, nullptr, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, this);
  return m_hWnd != nullptr;
}

LRESULT CALLBACK CxyzDebugSession::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<CxyzDebugSession*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && msg == WM_DESTROY) {
    // Let go of the window first: the link's close reports itself to it, and
    // while the environment ends, what that notice would reach is gone. The
    // handle is forgotten only once the link's worker, which reads it to post
    // its events, has stopped (as every other owner of a link does).
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->CloseLink();
    self->m_hWnd = nullptr;
    return 0;
  }
  if (self && msg == CsktBase::kEventMessage) {
    self->OnNotify(static_cast<LONG>(wParam), static_cast<LONG>(lParam));
    // What the link brought (input, commands) waits for the engine's tick.
    self->m_pEnv->m_ScriptHost.ScheduleTick();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void CxyzDebugSession::CloseLink() {
  if (!m_pLink) return;
  m_pLink->TerminateThread(1000);
  m_pLink->Close(true, false, true);
  if (m_nMode == 1 && m_pEnv->m_bDebugging) m_pEnv->m_bDebugging = false;
  m_nMode = 0;
}

void CxyzDebugSession::QueueError(const char* method, const WCHAR* context, const WCHAR* description) {
  m_Error.Clear();
  m_Error.SetSource(u"Debug", method);
  m_Error.context1.SetText(context);
  m_Error.AddDescription(description);
  m_pEnv->QueueError(m_Error);  // the script's Err object reads it
}

void CxyzDebugSession::PumpOnce() {
  vx::reentry::CallUnderWay waiting;  // a wait inside a call: its pumps are nested ones
  MSG msg;
  for (int i = 0; i < 50; ++i) {
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) || msg.message == WM_QUIT) break;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
}

bool CxyzDebugSession::Connect() {
  try {
    if (!CreateWindowPart()) return false;
    CmEnvironment& env = *m_pEnv;
    m_nPort = env.m_nDebugPort ? env.m_nDebugPort : kDefaultPort;
    const DWORD address = static_cast<DWORD>(env.m_nDebugHost);
    m_strAddress.Empty();
    for (int i = 0; i < 4; ++i) {
      if (i) m_strAddress.AppendChar(u'.');
      m_strAddress.AppendInt(static_cast<LONG>((address >> (8 * i)) & 0xFF));
    }
    m_nFailures = 0;
    m_bStopRequest = false;
    CloseLink();
    m_pLink->SetKind(kConnectionKind);
    m_pLink->SetMode(CsktBase::kModeProtocol);
    m_pLink->SetLocale(env.m_lcidClient);
    GUID guid{};
    if (env.m_strDeviceGuid.ToGUID(guid)) m_pLink->SetGuid(guid);
    m_pLink->SetPeerAddress(m_strAddress.GetBuffer(), m_nPort);
    m_pLink->SetTarget(address, m_nPort);
    bool ready = m_pLink->CreateSocket(true, true) && m_pLink->StartThread();
    const DWORD start = GetTickCount();
    while (ready && m_pLink->GetState() != CsktBase::kStateReady) {
      if (!env.m_bAppActive || env.m_bStop || m_nFailures >= kMaxFailures || m_bStopRequest ||
          GetTickCount() - start >= kConnectTimeoutMs) {
        ready = false;
        break;
      }
      // The development environment sends no accept: its parameters are enough.
      const LONG state = m_pLink->GetState();
      if (state == CsktBase::kStateHandshakeRecv) m_pLink->SetState(CsktBase::kStateReady);
      // A refused or failed attempt closes the link: the next one starts over,
      // until the failures are counted out (instead of waiting the whole minute
      // on a link that will not try again).
      if (state == CsktBase::kStateClosed) m_pLink->SetState(CsktBase::kStateCreate);
      PumpOnce();
    }
    if (!ready) {
      CstrBuf text(u"unable to connect on port ");
      text.AppendInt(m_nPort);
      QueueError("CxyzDebugSession::Connect", m_strAddress.GetBuffer(), text.GetBuffer());
      CloseLink();
      return false;
    }
    m_nMode = 1;
    env.m_Script.SetDebugMode(true);
    env.m_bDebugging = true;
    env.LoadModuleForDebug();
    env.ScreenState().AskRebuild();
    return true;
  } catch (...) {
    return false;
  }
}

bool CxyzDebugSession::Send(DWORD type, const BYTE* bytes, LONG length) {
  if (m_nMode != 1) return false;
  return m_pLink->Send(type, bytes, length);
}

void CxyzDebugSession::OnNotify(LONG code, LONG value) {
  (void)value;
  switch (code) {
    case CsktBase::kEventNeedCredentials:
      QueueError("CxyzDebugSession::OnNotify", u"Authentication",
                 u"Network credentials (domain/user/password) not provided");
      break;
    case CsktBase::kEventSecurityFailed:
      QueueError("CxyzDebugSession::OnNotify", u"Authentication",
                 u"Network credentials (domain/user/password) are invalid");
      ++m_nFailures;
      break;
    case CsktBase::kEventClosed:
      // A link that closes after it was up ends the debugging.
      if (m_nMode == 1) {
        m_nMode = 0;
        m_pEnv->m_bDebugging = false;
      }
      ++m_nFailures;
      break;
    case CsktBase::kEventKeyExchangeFailed:
    case CsktBase::kEventSocketError:
    case CsktBase::kEventRefused:
    // Refusals with an event of their own: the event is the refusal reason.
    case CsktBase::kEventRefusedOrder:
    case CsktBase::kEventRefusedVersion:
    case CsktBase::kEventRefusedNoUpgrade:
      ++m_nFailures;
      break;
    case CsktBase::kEventReceived:
      while (CsktHeader* item = m_pLink->Incoming().PopReceived()) {
        std::unique_ptr<CsktHeader> owned(item);
        const LONG n = static_cast<LONG>(item->m_dwSize);
        if (item->m_dwType == 1)
          OnCommandData(item->Data(), n);
        else
          m_pEnv->m_ClientInput.WriteRaw(item->Data(), n);
      }
      break;
    default:
      break;
  }
}

void CxyzDebugSession::OnCommandData(const BYTE* bytes, LONG length) {
  if (!bytes || length <= 0) return;
  m_Scratch.Empty();
  if (!m_Scratch.SetData(bytes, length)) return;
  m_Scratch.SetReadPos(0);
  while (m_Scratch.Remaining() > 0) {
    BYTE kind = m_Scratch.ReadByte();
    if (kind == kCmdStop) {
      m_bStopRequest = true;
      return;
    }
    if (kind != kCmdDebugger) return;
    CstrBuf text(m_Scratch.ReadString(u""));
    LONG command = m_Scratch.ReadLong();
    // The record's text goes to the debugger (a breakpoint's place, an
    // expression); what the debugger answers goes back as debug output.
    m_pEnv->m_Script.DebugCommand(text, command);
    if (text.NotEmpty()) SendOutput(text.GetBuffer(), command);
  }
}

bool CxyzDebugSession::SendOutput(const WCHAR* text, LONG number) {
  CbyteBuf record;
  record.WriteByte(1);
  record.WriteString(text);
  record.WriteLong(number);
  return Send(1, record.GetBuffer(), record.GetLength());
}

// ---- The environment's side -------------------------------------------------------------

bool CmEnvironment::ConnectDebugger() {
  if (!m_pDebug) m_pDebug.reset(new CxyzDebugSession(this));
  return m_pDebug->Connect();
}

void CmEnvironment::DebugPrint(const WCHAR* text, LONG value) {
  CmErrorInfo info;
  CstrBuf line(u"Sent to Worksmith: ");
  line.Append(text);
  info.AddDescription(line.GetBuffer());
  g_IPC.LogError(info);
  if (m_pDebug && m_bDebugging) m_pDebug->SendOutput(text, value);
}
