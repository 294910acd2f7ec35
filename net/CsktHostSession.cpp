#include "net/CsktHostSession.h"

#include <memory>
#include <mutex>

#include "common/Check.h"
#include "common/CmDynArray.h"
#include "common/CmWinCE.h"
#include "platform/kernel/Clock.h"

namespace {

constexpr WCHAR kWindowClass[] = u"VexloHostSession";
constexpr UINT kDestroyMessage = 2;

// The progress texts of the upgrade steps.
const WCHAR* StepText(BYTE code) {
  switch (code) {
    case CsktHostSession::kStepRename:
      return u"Renaming file ";
    case CsktHostSession::kStepCopy:
      return u"Copying file ";
    case CsktHostSession::kStepSend:
      return u"Sending file ";
    case CsktHostSession::kStepRegister:
      return u"Registering object ";
    default:
      return u"Upgrade completed successfully";
  }
}

}  // namespace

CsktHostSession::CsktHostSession()
    : CsktBase(&m_hEventWindow),
      m_hWindow(nullptr),
      m_hEventWindow(nullptr),
      m_pEvents(nullptr) {
  // A device comes back on a session of its own after every break.
  RememberDevices();
}

CsktHostSession::~CsktHostSession() {
  // The worker uses the members of this class too: it stops before they go.
  TerminateThread(INFINITE);
  if (m_hWindow) {
    SetWindowLongPtrW(m_hWindow, GWLP_USERDATA, 0);
    if (IsWindow(m_hWindow)) DestroyWindow(m_hWindow);
  }
  // The base closes the socket without telling an owner that is going too.
  m_hEventWindow = nullptr;
}

LONG CsktHostSession::ModeOfKind(LONG kind) {
  if ((kind & 0x80) || kind == 1 || kind == 5 || kind == 7 || kind == 9) return kModeProtocol;
  if (kind == 4 || kind == 6) return kModeLines;
  if (kind == 10) return kModeRecords;
  return kModeRaw;
}

// ---- The hidden window -------------------------------------------------------------

LRESULT CALLBACK CsktHostSession::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* session = reinterpret_cast<CsktHostSession*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (session) return session->ProcessWindowMessage(message, wParam, lParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

bool CsktHostSession::CreateHiddenWindow() {
  if (m_hWindow && IsWindow(m_hWindow)) return true;
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = WindowProc;
    wc.lpszClassName = kWindowClass;
    return RegisterClassW(&wc) != 0;
  }();
  if (!registered) return false;
  m_hWindow = CreateWindowExW(0, kWindowClass, nullptr, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (!m_hWindow) return false;
  SetWindowLongPtrW(m_hWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  if (!m_hEventWindow) m_hEventWindow = m_hWindow;
  return true;
}

LRESULT CsktHostSession::ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kDestroyMessage) {
    TerminateThread(1000);
    return 0;
  }
  if (message == kEventMessage) {
    OnSocketEvent(static_cast<LONG>(wParam), static_cast<LONG>(lParam));
    return 0;
  }
  return DefWindowProcW(m_hWindow, message, wParam, lParam);
}

// ---- Opening and attaching -----------------------------------------------------------

bool CsktHostSession::Open(SOCKET socket, LONG kind, const WCHAR* hostText, bool start) {
  VX_DCHECK_THREAD(m_ownerThread);
  try {
    // A worker already running (a device that came back) makes no pass
    // while the link changes its socket and state under it.
    auto pass = PassLock();
    if (m_socket != INVALID_SOCKET && m_socket != socket) {
      // The device came back on a new connection: the old one goes, and
      // what was in transfer stays for the new one.
      Close(false, false, true);
    }
    StoreSocket(socket);
    m_nKind = kind;
    m_nMode = ModeOfKind(kind);
    SetHostText(hostText);
    m_dwDeadline = GetTickCount() + kKeepAliveMs;
    m_dwHelloDeadline = 0;
    m_nCarried = 0;
    m_nBytesRead = 0;
    m_payload.Empty();
    m_bPeerUpgradeMode = 0;
    m_upgradeSteps.Empty();
    m_security.Release();
    m_crypt.Release();
    if (!CreateHiddenWindow()) return false;
    if (m_nMode == kModeProtocol) {
      CmDynArray& dyn = CmDynArray::Shared();
      m_nSecurityKind = dyn.GetGroupBool(m_strSecuritySettings.GetBuffer(), 1, false) ? 1 : 0;
      m_bEncryptionWanted = dyn.GetGroupInt(m_strSecuritySettings.GetBuffer(), 11, 0) != 0;
      SetState(kStateHandshake);
    } else {
      SetState(kStateParameters);
    }
    if (!CreateSocket(false, true)) return false;
    if (m_socket != INVALID_SOCKET) StoreLocalAddress();
    if (pass.owns_lock()) pass.unlock();
    if (start && !StillRunning()) StartThread();
    return true;
  } catch (...) {
    return false;
  }
}

bool CsktHostSession::Attach() {
  VX_DCHECK_THREAD(m_ownerThread);
  if (m_nMode != kModeProtocol) return AttachPeer();
  // The engine's build carries no accepting security step: a session asked
  // for security refuses the device as the handshake would.
  if (m_nSecurityKind > 0) {
    Refuse(kRefuseSecurity);
    return false;
  }
  // Session keys (E0) when wanted, else the accept.
  return AttachPeer();
}

bool CsktHostSession::SendRedirect(const WCHAR* host, LONG port) {
  VX_DCHECK_THREAD(m_ownerThread);
  return Redirect(host, port);
}

bool CsktHostSession::Parse() {
  ParseHandshakeRequest();
  return true;
}

void CsktHostSession::SetState(LONG state) {
  VX_DCHECK(IsKnownState(state));
  try {
    if (m_nState.exchange(state) == state) return;
    if (state == kStateClosed) PostEvent(kEventClosed, 0);
    // The hello's deadline passed (the connecting side starts over from
    // here): a device that never says hello is not kept open for ever.
    if (state == kStateCreate) Close(false, true, true);
    // A broken link must not stay open with its dead socket: it is closed
    // (the owner hears of it), the caches stay for the device's return.
    if (state == kStateFailure) Close(false, true, true);
  } catch (...) {
    vx::LogCaught(u"CsktHostSession::SetState");
  }
}

// ---- Events ----------------------------------------------------------------------------

void CsktHostSession::OnSocketEvent(LONG event, LONG value) {
  VX_DCHECK_THREAD(m_ownerThread);
  try {
    const DWORD session = GetSessionNumber();
    switch (event) {
      case kEventClosed:
      case kEventReady:
      case kEventRefused:
        if (m_pEvents) m_pEvents->OnState(session, event);
        break;
      case kEventSecurityFailed:
      case kEventKeyExchangeFailed:
      case kEventSocketError:
        if (m_pEvents) m_pEvents->OnError(session, value ? value : event);
        break;
      case kEventReceived:
        while (CsktHeader* popped = m_incoming.PopReceived()) {
          std::unique_ptr<CsktHeader> item(popped);
          if (m_pEvents)
            m_pEvents->OnRecord(session, m_nKind, m_nMode, item->m_dwType, item->Data(),
                                static_cast<LONG>(item->m_data.size()));
        }
        break;
      case kEventRequest: {
        LONG code = 0, requestValue = 0;
        CstrBuf name;
        while (m_requests.Pop(code, requestValue, name)) {
          CbyteBuf reply;
          if (m_pEvents) m_pEvents->OnText(requestValue, name.GetBuffer(), reply);
          // An item the owner has no bytes for is not sent.
          SendNamedItem(code, name.GetBuffer(), reply);
        }
        break;
      }
      case kEventUnknownCommand:
        if (m_pEvents) m_pEvents->OnValue(value, 8);
        if (value == kCmdClose) Close(true, true, false);
        break;
      case kEventParameters: {
        CstrBuf host;
        LONG port = 0;
        if (m_pEvents && m_pEvents->OnQuery(m_nKind, GetGuidText().GetBuffer(), host, port))
          SendRedirect(host.GetBuffer(), port);
        else
          SetState(kStateParameters);
        break;
      }
      case kEventEndMarker:
        if (m_bPeerUpgradeMode != 0) RunUpgradeStep();
        break;
      case kEventTransferDropped:
        if (m_pEvents) m_pEvents->OnEvent(session, event, value);
        break;
      default:
        break;
    }
  } catch (...) {
    vx::LogCaught(u"CsktHostSession::OnSocketEvent");
  }
}

// ---- Upgrade ---------------------------------------------------------------------------

bool CsktHostSession::HoldsClientProgram(SHORT platform, const WCHAR* processor) {
  return CmWinCE::ClientExists(platform, processor);
}

bool CsktHostSession::HoldsCurrentClient(SHORT platform, const WCHAR* processor) {
  BYTE major, minor, build, revision;
  return CmWinCE::IsClientVersion(platform, processor, major, minor, build, revision);
}

void CsktHostSession::AppendStep(BYTE code, const WCHAR* file) {
  m_upgradeSteps.WriteRawByte(code);
  m_upgradeSteps.WriteString(file);
}

void CsktHostSession::OnUpgradeHello() {
  // The programs go unencrypted: the device's node has no keys.
  m_bEncryptionOn = false;
  m_upgradeSteps.Empty();
  m_upgradeSteps.SetReadPos(0);
  const bool full = m_bPeerUpgradeMode == 3;
  const WCHAR* script = m_nPeerPlatform == 100 ? u"wwb9_32w.dll" : u"wwb9_32.dll";
  static const WCHAR* const kPrograms[] = {u"VexloMdm.dll", u"VexloConfig.exe", u"VexloClient.exe"};
  const WCHAR* const engine[] = {script, u"RO9ENT.ocx", u"VexloLocalDb.dll", u"VexloEnv.dll"};
  AppendStep(kStepSend, u"VexloNode.exe");
  AppendStep(kStepRename, u"VexloNode.exe.upd");
  for (const WCHAR* file : kPrograms) {
    AppendStep(kStepSend, file);
    AppendStep(kStepRename, file);
  }
  if (full) {
    for (const WCHAR* file : engine) {
      AppendStep(kStepSend, file);
      AppendStep(kStepRename, file);
    }
  }
  AppendStep(kStepCopy, u"VexloNode.exe.upd");
  for (const WCHAR* file : kPrograms) AppendStep(kStepCopy, file);
  if (full) {
    for (const WCHAR* file : engine) {
      AppendStep(kStepCopy, file);
      // The script engine itself is not registered, the other three are.
      if (file != script) AppendStep(kStepRegister, file);
    }
  }
  AppendStep(kStepEnd, u"");
}

void CsktHostSession::RunUpgradeStep() {
  if (!m_upgradeSteps.More()) {
    Close(true, true, false);
    return;
  }
  const LONG total = m_upgradeSteps.GetLength();
  const LONG percent = total > 0 ? m_upgradeSteps.GetReadPos() * 100 / total : 100;
  const BYTE code = m_upgradeSteps.ReadByte();
  CstrBuf file(m_upgradeSteps.ReadString(u""));
  CbyteBuf record;
  record.WriteRawByte(kProgressTag);
  record.WriteLong(percent);
  CstrBuf text(StepText(code));
  if (code != kStepEnd) text.Append(file.GetBuffer());
  record.WriteString(text.GetBuffer());
  switch (code) {
    case kStepRename:
    case kStepCopy:
    case kStepRegister:
      record.WriteRawByte(code);
      record.WriteString(file.GetBuffer());
      break;
    case kStepEnd:
      record.WriteRawByte(kStepEnd);
      break;
    default:
      break;
  }
  Send(kProgressType, record.GetBuffer(), record.GetLength());
  if (code == kStepSend) {
    // A file the server lacks is simply not sent; the device asks on.
    CstrBuf path;
    if (CmWinCE::PlatformPath(path, m_nPeerPlatform, GetPeerProcessor().GetBuffer(), file.GetBuffer()))
      SendFile(path.GetBuffer(), false);
  }
}
