#include "client/shell/CappShell.h"

#include <algorithm>

#include "client/shell/CappWindows.h"
#include "client/shell/CdevReply.h"
#include "common/CioFile.h"
#include "common/CmCommon.h"
#include "common/CmDynArray.h"
#include "common/CmIPC.h"
#include "common/CmWinCE.h"
#include "interfaces/EngineWindow.h"
#include "interfaces/NodeWindow.h"
#include "net/CioClientSync.h"
#include "platform/base/SysMessage.h"
#include "platform/com/Activation.h"
#include "platform/com/Dispatch.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Library.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Thread.h"
#include "platform/window/TestHarness.h"

// The shell's event sink on the engine's connection point: each event goes
// straight to the shell on the UI thread.
class CappEngineSink : public vx::DispatchObject<CappEngineSink> {
 public:
  static const vx::DispInterface kDispInterface;
  explicit CappEngineSink(CappShell* shell) : m_pShell(shell) {}
  HRESULT mceEchoData(LONG dest, SAFEARRAY** data) {
    if (m_pShell) m_pShell->OnEngineEcho(dest, data ? *data : nullptr);
    return S_OK;
  }
  HRESULT mceGetSize(LONG* width, LONG* height) {
    if (m_pShell) m_pShell->OnEngineGetSize(width, height);
    return S_OK;
  }
  void Detach() { m_pShell = nullptr; }
  // The engine may fire events this client does not know (a newer engine):
  // they are answered as handled so that the engine goes on as usual.
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, UINT* argErr) override {
    vx::DispatchImpl<CappEngineSink>::Invoke(id, riid, lcid, flags, params, result, excep, argErr);
    return S_OK;
  }

 private:
  CappShell* m_pShell;
};

namespace {
constexpr vx::DispMember kSinkMembers[] = {
    vx::Method<&CappEngineSink::mceEchoData>(kDispMceEchoData, u"mceEchoData(Dest As Int, ByRef Data As Byte())"),
    vx::Method<&CappEngineSink::mceGetSize>(kDispMceGetSize,
                                            u"mceGetSize(ByRef piWidth As Int, ByRef piHeight As Int)"),
};

CappShell* g_pHiddenOwner = nullptr;
}  // namespace

const vx::DispInterface CappEngineSink::kDispInterface{DIID__IioMCEvents, u"_IioMCEvents", kSinkMembers};

namespace {
// To the hidden window: the engine's last screen again (the re-entry
// injector's, posted as the engine's tick comes).
constexpr UINT kMsgEngineScreen = CsktBase::kEventMessage + 1;
}  // namespace

CappShell::CappShell() : m_client(this), m_connect(m_client.MainWindowSlot(), &m_client.GetTheme()) {}

CappShell::~CappShell() { Shutdown(); }

LRESULT CALLBACK CappShell::HiddenProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == CsktBase::kEventMessage && g_pHiddenOwner) {
    g_pHiddenOwner->OnConnectionEvent(static_cast<LONG>(wp), static_cast<LONG>(lp));
    return 0;
  }
  if (msg == kMsgEngineScreen && g_pHiddenOwner) {
    g_pHiddenOwner->ShowEngineScreenAgain();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

bool CappShell::Init(const WCHAR* deviceId, const CappStartOptions& options) {
  VX_DCHECK_THREAD(m_affinity);
  m_options = options;
  m_deviceId.SetText(deviceId ? deviceId : u"");
  WNDCLASSW wc{};
  wc.lpfnWndProc = &CappShell::HiddenProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = u"VexloClientShell";
  RegisterClassW(&wc);
  g_pHiddenOwner = this;
  m_hHidden = CreateWindowExW(0, u"VexloClientShell", u"", 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);

  if (!m_records.OpenSystemDatabase()) {
    ReportDatabaseFailure();
    return false;
  }
  // The engine is installed when its library lies beside the program.
  CstrBuf engine;
  engine.BuildPath(true, g_strInstallDir.GetBuffer(), u"VexloEnv.dll", nullptr, nullptr);
  HMODULE probe = LoadLibraryW(engine.GetBuffer());
  m_bEngineInstalled = probe != nullptr;
  if (probe) FreeLibrary(probe);

  CstrBuf group;
  const bool offlineStart = m_records.GetEnvGroup(CappSysRecords::kEnvStartupMode, group) && group.ToLong() != 0;
  m_bMobile = m_bEngineInstalled && (options.batch || offlineStart);
  m_nUpdateCheck = m_records.GetEnvGroup(CappSysRecords::kEnvUpdateCheck, group) ? group.ToLong() : 0;
  m_bSyncAtFirstConnection = m_records.ReleaseChanged();

  if (!m_client.CreateWindows(options.width, options.height)) return false;
  // The splash stands for the client until the start-up releases it.
  g_splashWnd.Show(m_client.GetMainWindow());
  // The server is chosen at the start in either mode (a Cancel ends it): a
  // mobile session that goes online later connects to the one chosen here,
  // without a question in the middle of the session.
  if (!SelectServer()) return false;
  if (m_bMobile) {
    if (!InitEngine()) return false;
    ResetConnection();
    return true;
  }
  return ConnectOnline();
}

void CappShell::Shutdown() {
  VX_DCHECK_THREAD(m_affinity);
  // The program leaves: an end of session the engine sends on its way out
  // asks nothing (no exit password) and ends no loop.
  m_bExiting = true;
  EndEngine();
  UnadviseEngineEvents();
  DropLink();
  m_connect.CloseAndReset();
  m_com.ReleaseAll();
  m_ports.Destroy();
  m_client.DestroyWindows();
  g_splashWnd.Release(true);  // a splash never outlives its client
  if (m_hHidden) DestroyWindow(m_hHidden);
  m_hHidden = nullptr;
  if (g_pHiddenOwner == this) g_pHiddenOwner = nullptr;
  m_records.Close();
}

// ---------------------------------------------------------------------------
// Engine host

namespace {

// Longer than the engine's own shut-down may take (2 s for its main loop,
// 5 s for its scripts, 15 s for its connectors).
constexpr uint64_t kEngineEndMs = 25000;

// Whether an engine window of this thread is still there.
bool EngineWindowLeft() {
  HWND engine = FindWindowW(nullptr, kEngineWindowTitle);
  return engine && GetWindowThreadProcessId(engine, nullptr) == GetCurrentThreadId();
}

}  // namespace

// IioMC::Shutdown only asks: the engine's steps (System Terminate, the end of
// the session, its connectors' end, its windows) run on its window's timer.
// Released at once and with nobody pumping afterwards (the program's loop has
// ended), it would never take them, so the thread's messages run here until
// the engine's window is gone. Everything the thread can receive arrives
// meanwhile: the engine's screens and boxes (while its events are still
// advised), the user's input, a quit. A quit for the loop outside is posted
// again afterwards; the one the engine posts as its last step is its own
// end, which this wait stands for, and is taken.
void CappShell::EndEngine() {
  VX_DCHECK_THREAD(m_affinity);
  if (!m_pEngine || m_bEndingEngine) return;
  m_bEndingEngine = true;
  const vx::ComPtr<IioMC> engine = m_pEngine;
  MSG m;
  bool quit = PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != FALSE;
  int quitCode = quit ? static_cast<int>(m.wParam) : 0;
  engine->Shutdown();
  const uint64_t until = vx::ClockNow() + kEngineEndMs;
  while (EngineWindowLeft() && vx::ClockNow() < until) {
    if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        // The engine's window is still there: not its quit.
        quit = true;
        quitCode = static_cast<int>(m.wParam);
        continue;
      }
      TranslateMessage(&m);
      DispatchMessageW(&m);
    } else if (vx::IsVirtualClock()) {
      // Nothing moves a virtual clock while its thread waits here (a test, a
      // run without a display): the wait moves it, timer by timer.
      vx::wintest::AdvanceClockAndRun(std::min<uint64_t>(100, until - vx::ClockNow()));
    } else {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(until - vx::ClockNow()), QS_ALLINPUT);
    }
  }
  while (PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  if (quit) PostQuitMessage(quitCode);
  // Nothing that arrived may have put another engine in its place.
  VX_INVARIANT(m_pEngine.Get() == engine.Get());
  m_pEngine.Reset();
  m_bEndingEngine = false;
}

bool CappShell::InitEngine() {
  VX_DCHECK_THREAD(m_affinity);
  if (!m_bEngineInstalled || !m_bMobile) return true;
  // The engine being ended is not replaced under its own end.
  if (m_bEndingEngine) return false;
  // An engine held from before ends properly: events disconnected (its last
  // screens and its end of session are no longer the client's), shut down to
  // its end and released, before the new one is made.
  if (m_pEngine) {
    UnadviseEngineEvents();
    EndEngine();
  }
  IioMC* engine = nullptr;
  HRESULT hr = E_FAIL;
  if (m_engineFactory) {
    engine = m_engineFactory();
  } else {
    CLSID clsid{};
    hr = CLSIDFromProgID(kIioMCProgId, &clsid);
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IioMC, reinterpret_cast<void**>(&engine));
  }
  if (!engine) {
    // Redeploying mends a missing registration, not a full disk or a damaged
    // registry: the box and the log say which it was.
    CstrBuf cause(u"The application engine could not be created: ");
    if (hr == CO_E_CLASSSTRING || hr == REGDB_E_CLASSNOTREG)
      cause.Append(u"it is not registered on this device");
    else
      cause.Append(SystemErrorText(hr).c_str());
    ReportStartFailure(u"Vexlo Mobile Framework initialization failed, please redeploy applications",
                       cause.GetText());
    return false;
  }
  m_pEngine = vx::ComPtr<IioMC>::Adopt(engine);
  AdviseEngineEvents(engine);
  RegisterEngineArrivals();
  VARIANT_BOOL ok = VARIANT_FALSE;
  const LONG main = static_cast<LONG>(reinterpret_cast<LONG_PTR>(m_client.GetMainWindow()));
  const LONG splash = static_cast<LONG>(reinterpret_cast<LONG_PTR>(g_splashWnd.Handle()));
  const HRESULT init = m_pEngine->Init(main, splash, &ok);
  if (ok != VARIANT_FALSE) return true;
  // An engine that cannot start leaves the user with nothing at all: the
  // start-up box says so, and the engine's own record in the error log why.
  CstrBuf cause(u"The application engine could not start");
  if (FAILED(init) && init != E_FAIL) {
    cause.Append(u": ");
    cause.Append(SystemErrorText(init).c_str());
  } else {
    cause.Append(u"; its reason is in the error log (VexloErr.log)");
  }
  ReportStartFailure(u"Vexlo Mobile Framework initialization failed, please redeploy applications", cause.GetText());
  return false;
}

void CappShell::ReportDatabaseFailure() {
  CstrBuf text;
  switch (m_records.GetOpenFailure()) {
    case CappSysRecords::kCreateFailed:
      text.Format(g_Common.TranslateText(u"Unable to create system database at %s"), m_records.GetPath().GetText());
      break;
    case CappSysRecords::kOtherRelease:
      // Only a file this start made can say so (and is gone again): a file
      // of another release that was there is taken and brought up to date.
      text.SetText(u"The system database requires upgrading, please redeploy applications");
      break;
    default:
      text.Format(g_Common.TranslateText(u"Unable to open system database at %s"), m_records.GetPath().GetText());
      break;
  }
  m_client.ShowMessage(text.GetBuffer(), u"System Error", MB_OK | MB_ICONERROR);
}

void CappShell::ReportStartFailure(const WCHAR* message, const WCHAR* cause) {
  CstrBuf text(g_Common.TranslateText(message));
  text.Append(u"\r\n\r\n");
  text.Append(cause);
  CmErrorInfo info(0, text.GetText());
  info.source.SetText(u"VexloClient");
  g_IPC.LogError(info);
  m_client.ShowMessage(text.GetText(), u"System Error", MB_OK | MB_ICONERROR);
}

bool CappShell::AdviseEngineEvents(IioMC* engine) {
  vx::ComPtr<IConnectionPointContainer> cpc;
  if (!engine || FAILED(engine->QueryInterface(IID_IConnectionPointContainer, cpc.PutVoid()))) return false;
  if (FAILED(cpc->FindConnectionPoint(DIID__IioMCEvents, m_pConnectionPoint.Put()))) return false;
  if (!m_pSink) m_pSink = new CappEngineSink(this);  // our one reference
  m_dwCookie = 0;
  m_pConnectionPoint->Advise(m_pSink->GetUnknown(), &m_dwCookie);
  return m_dwCookie != 0;
}

void CappShell::UnadviseEngineEvents() {
  if (m_pConnectionPoint) {
    if (m_dwCookie) m_pConnectionPoint->Unadvise(m_dwCookie);
    m_pConnectionPoint.Reset();
  }
  m_dwCookie = 0;
  if (m_pSink) {
    m_pSink->Detach();
    m_pSink->Release();
    m_pSink = nullptr;
  }
}

void CappShell::OnEngineEcho(LONG dest, SAFEARRAY* data) {
  VX_DCHECK_THREAD(m_affinity);
  CbyteBuf request;
  if (data && !request.AttachSafeArray(data)) return;
  KeepLastScreen(dest, request);
  DispatchRequest(dest, request);
}

void CappShell::OnEngineGetSize(LONG* width, LONG* height) {
  VX_DCHECK_THREAD(m_affinity);
  LONG w = 0, h = 0;
  m_client.GetScreenSize(w, h);
  if (width) *width = w;
  if (height) *height = h;
}

// ---------------------------------------------------------------------------
// Dispatch

void CappShell::DispatchRequest(LONG service, CbyteBuf& request) {
  VX_DCHECK_THREAD(m_affinity);
  switch (service) {
    case kChanScreen:
      m_client.AppendInput(request.ReadPtr(), request.Remaining());
      m_client.ProcessScreenCommands();
      break;
    case kChanSysRecord: SystemRecordUpdate(request); break;
    case kChanSync: {
      CioClientSync sync;
      sync.Init(&m_records, m_client.GetMainWindow());
      sync.ProcessRecords(request);
      // The answers travel on the sync channel as transfers of the link, like
      // the request that starts a synchronisation.
      if (sync.Reply().GetLength() > 0) SendReply(kChanSync, sync.Reply(), false);
      break;
    }
    case kChanDevice4:
      m_gps.Execute(m_serviceReply, request);
      SendServiceReply(service, m_serviceReply);
      break;
    case kChanDevice7:
      m_files.Execute(request);
      SendServiceReply(service, m_files.Reply());
      break;
    case kChanDeviceObject:
      m_com.Execute(request);
      SendServiceReply(service, m_com.Reply());
      break;
    case kChanDevice5: m_camera.Execute(request); break;
    case kChanDevice11: m_ports.Execute(request); break;
    default: LogUnserved(service); break;
  }
}

void CappShell::SendServiceReply(LONG service, CbyteBuf& reply) {
  reply.SetReadPos(0);
  if (reply.GetLength() > 0) SendReply(static_cast<BYTE>(service), reply, false);
}

void CappShell::DeliverComEvent(void* object) {
  // The host checks that the object is still hosted before it reads it.
  CbyteBuf events;
  m_com.TakeEvent(events, static_cast<CappComObject*>(object));
  SendServiceReply(kChanDeviceObject, events);
}

void CappShell::LogUnserved(LONG service) {
  cdev::LogDropped(u"CappShell.DispatchRequest", u"A request for a service this client does not offer was dropped",
                   service);
}

void CappShell::SystemRecordUpdate(CbyteBuf& request) {
  const SHORT target = request.ReadShort();
  CstrBuf id;
  id.SetText(request.ReadString(u""));
  const LONG n = request.ReadLong();
  // The row image must lie inside what was received.
  bool ok = n > 0 && n <= request.Remaining();
  if (ok) {
    CbyteBuf row;
    row.SetData(request.ReadPtr(), n);
    request.Skip(n);
    ok = m_records.WriteObjectRow(id.GetBuffer(), row);
  }
  if (ok) {
    m_client.OnStoreRecordUpdated(target, id.GetBuffer());
    return;
  }
  if (++m_nRecordFailures == 1)
    m_client.ShowMessage(u"Failed to update the local system database", u"System Error", MB_OK | MB_ICONERROR);
}

void CappShell::OnConnectionEvent(LONG code, LONG value) {
  VX_DCHECK_THREAD(m_affinity);
  switch (code) {
    case CsktBase::kEventClosed:
    case CsktBase::kEventSocketError: OnLinkLost(); break;
    case CsktBase::kEventReady:
      m_connect.Hide();
      m_connect.ResetSeconds();
      // A database of another release is brought up to date from then on.
      if (m_bSyncAtFirstConnection) {
        m_bSyncAtFirstConnection = false;
        m_nUpdateCheck = 1;
      }
      if (m_nUpdateCheck == 1 || m_nUpdateCheck == 2) StartSync(m_nUpdateCheck == 1);
      break;
    case CsktBase::kEventNeedCredentials: {
      if (!m_link) return;
      // The link's domain, user or password is missing: the user gives them.
      m_connect.Hide();
      m_connect.SetCancelled(true);
      CioSktSecurity& security = m_link->Security();
      CstrBuf domain(security.Domain().GetText()), user(security.User().GetText()), password;
      const bool ok = m_client.ShowLoginDialog(domain, user, password);
      m_connect.SetCancelled(false);
      if (ok && m_link) {
        m_link->SetCredentials(user.GetBuffer(), domain.GetBuffer(), password.GetBuffer());
        ResetConnection();
      } else {
        // Cancelling the login is choosing to leave.
        ExitApp(false);
      }
      break;
    }
    case CsktBase::kEventSecurityFailed:
    case CsktBase::kEventRefused: {
      const bool security = code == CsktBase::kEventSecurityFailed;
      const WCHAR* text =
          security ? u"Invalid network credentials specified" : u"Your connection was rejected by the server";
      const WCHAR* caption = security ? u"Authentication Failure" : u"Connection Failure";
      if (m_client.ShowMessage(text, caption, MB_RETRYCANCEL | MB_ICONERROR) == IDRETRY)
        ResetConnection();
      else
        ExitApp(true);
      break;
    }
    case CsktBase::kEventKeyExchangeFailed:
      if (m_client.ShowMessage(u"Data encryption failed, enter configuration mode?", u"Configuration Error",
                               MB_YESNO | MB_ICONERROR) == IDYES)
        PostMessageW(m_client.GetMainWindow(), WM_APP_CONFIGURE, 0, 0);
      else
        ExitApp(false);
      break;
    case CsktBase::kEventReceived: {
      while (CsktHeader* item = TakeReceived()) {
        CbyteBuf data;
        data.SetData(item->Data(), static_cast<LONG>(item->m_dwSize));
        const LONG type = static_cast<LONG>(item->m_dwType);
        delete item;
        KeepLastScreen(type, data);
        DispatchRequest(type, data);
      }
      break;
    }
    case CsktBase::kEventUnknownCommand:
      // The host's close arrives this way (0xF3) while a transfer runs: the
      // main frame ends the session on it. Without a frame the notice is no one's.
      if (HWND main = m_client.GetMainWindow()) PostMessageW(main, WM_APP_ENDSESSION, 0, value);
      break;
    case CsktBase::kEventRefusedOrder:
    case CsktBase::kEventRefusedVersion: OnUpgradeRefusal(code); break;
    case CsktBase::kEventRefusedNoUpgrade:
      m_client.ShowMessage(
          u"The Vexlo Mobile Framework installed on this device requires upgrading, please see your system "
          u"adminstrator",
          u"Upgrade Required", MB_OK | MB_ICONERROR);
      ExitApp(false);
      break;
    default: break;
  }
}

CsktHeader* CappShell::TakeReceived() {
  if (!m_link) return nullptr;
  CsktCacheLock lock(m_link->Incoming());
  return m_link->Incoming().PopReceived();
}

void CappShell::OnLinkLost() {
  if (m_bExitInProgress || !m_link) return;
  // The link reconnects by itself, waiting longer after each failed attempt;
  // a server that stays unreachable past the retry deadline gives way to the
  // next one of the Hosts record (a host set by the engine stays).
  if (m_link->RetryDue()) {
    if (m_bAutoConnect) m_link->ParseConnectString();
    m_link->SetRetryDeadline();
    if (!m_bMobile) ShowConnectDialog();
  } else if (!m_bMobile && !m_connect.IsVisible()) {
    ShowConnectDialog();
  }
  m_link->SetState(CsktBase::kStateCreate);
}

void CappShell::OnUpgradeRefusal(LONG code) {
  if (m_client.ShowMessage(u"The Vexlo Mobile Framework installed on this device requires upgrading, continue?",
                           u"Upgrade Required", MB_YESNO | MB_ICONERROR) == IDYES)
    StartUpgrade(code);
  // This framework cannot work with the server: the client leaves either way.
  ExitApp(false);
}

bool CappShell::GetServer(ULONG& address, LONG& port) const {
  address = 0;
  port = 0;
  return m_link && m_link->GetServer(address, port);
}

bool CappShell::StartUpgrade(LONG code) {
  VX_DCHECK_THREAD(m_affinity);
  CstrBuf node;
  if (code == CsktBase::kEventRefusedOrder || !CmWinCE::GetNodePath(node) || !CioFile::Exists(node.GetBuffer())) {
    m_client.ShowMessage(u"The Vexlo Mobile Device Management is not installed on this device, please see your "
                         u"system adminstrator",
                         u"Upgrade Required", MB_OK | MB_ICONERROR);
    return false;
  }
  ULONG address = 0;
  LONG port = 0;
  GetServer(address, port);
  // A running agent takes the request on its window; otherwise it starts for it.
  if (HWND agent = FindWindowW(nullptr, nodewire::kWindowTitle)) {
    PostMessageW(agent, nodewire::kMsgUpgrade, static_cast<WPARAM>(address), static_cast<LPARAM>(port));
    return true;
  }
  CstrBuf args;
  args.Format(nodewire::kUpgradeArguments, static_cast<unsigned>(address), static_cast<unsigned>(port));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(node.GetBuffer(), args.GetBuffer(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    m_client.ShowMessage(u"The Vexlo Mobile Device Management failed to start, please see your system adminstrator",
                         u"Upgrade Required", MB_OK | MB_ICONERROR);
    return false;
  }
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return true;
}

bool CappShell::StartSync(bool force) {
  VX_DCHECK_THREAD(m_affinity);
  CstrBuf profile;
  m_records.GetEnvGroup(CappSysRecords::kEnvProfile, profile);
  CioClientSync sync;
  sync.Init(&m_records, m_client.GetMainWindow());
  sync.CheckLastSync(profile.GetBuffer(), force);
  sync.Reply().SetReadPos(0);
  if (sync.Reply().GetLength() > 0) SendReply(kChanSync, sync.Reply(), false);
  return true;
}

bool CappShell::HasHosts(const WCHAR* hosts) {
  const auto attrs = CmDynArray::SplitFields(hosts, u'\x1');
  for (const auto& name : CmDynArray::SplitFields(attrs[0], u'\x2'))
    if (!name.empty()) return true;
  return false;
}

bool CappShell::SelectServer() {
  CstrBuf hosts;
  m_records.GetRecord(kObjSysFile, u"Hosts", hosts);
  CstrBuf group;
  m_bAutoConnect = !m_records.GetEnvGroup(CappSysRecords::kEnvAutoConnect, group) || group.IsEmpty() ||
                   group.IsTrue() || group.ToLong() != 0;
  const auto entries = CmDynArray::SplitFields(CmDynArray::SplitFields(hosts.GetText(), u'\x1')[0], u'\x2');
  if (!m_bAutoConnect && entries.size() >= 2 && !entries[0].empty()) {
    g_splashWnd.Release(true);
    CuiServerSelectDialog dialog(m_client.MainWindowSlot(), &m_client.GetTheme());
    const bool ok = dialog.Prompt(hosts.GetBuffer(), g_Common.TranslateText(u"Select Vexlo Server"));
    m_client.RestoreFocus();
    if (!ok) return false;
    hosts.SetFromBuf(dialog.Result());
  }
  m_hosts.SetFromBuf(hosts);
  if (!m_link) {
    m_linkDevice = std::make_unique<CsktLinkDevice>();
    m_link = std::make_unique<CsktClient>(&m_hHidden);
    // Before the first connect: a cellular or dial-up network the Hosts
    // record asks for comes up first, and a resume from suspend breaks the link.
    m_link->SetDevice(m_linkDevice.get());
    // The main window is sized by now: the hello tells the host the device's
    // real screen, so that its screens are laid out for it.
    LONG width = 0, height = 0;
    m_client.GetScreenSize(width, height);
    m_link->SetScreenSize(width, height);
    CstrBuf theme;
    m_records.GetEnvGroup(CappSysRecords::kEnvTheme, theme);
    if (!m_link->Open(1, 0, m_deviceId.GetBuffer(), theme.IsEmpty() ? u"Standard" : theme.GetBuffer())) return false;
    RegisterLinkArrivals();
  }
  m_link->Reconnect(hosts.GetBuffer());
  return true;
}

void CappShell::RegisterLinkArrivals() {
  m_reentry.Clear();
  // In mobile mode the link stays made but the screens are the engine's.
  m_reentry.Add("client: a host screen that replaces the current one", [this] {
    if (m_bMobile || !m_link || m_link->GetState() != CsktBase::kStateReady || m_lastScreen.GetLength() == 0)
      return false;
    return m_link->Incoming().AddReceived(m_link.get(), m_lastScreen.GetBuffer(), m_lastScreen.GetLength());
  });
}

void CappShell::RegisterEngineArrivals() {
  // The engine in this process sends its screens from its own tick, a
  // message of this thread: a pump that hands out the thread's messages runs
  // it (a list's search), one that keeps them for later (a stroke on the
  // signature pad) has it come after. The link made in mobile mode sends none.
  m_engineReentry.Clear();
  m_engineReentry.Add("client: an engine screen that replaces the current one", [this] {
    return EngineScreenCanCome() && PostMessageW(m_hHidden, kMsgEngineScreen, 0, 0) != FALSE;
  });
}

bool CappShell::EngineScreenCanCome() const {
  return m_bMobile && m_pEngine && m_hHidden && m_lastScreen.GetLength() > 0;
}

void CappShell::ShowEngineScreenAgain() {
  if (!EngineScreenCanCome()) return;
  CbyteBuf screen;
  screen.SetData(m_lastScreen.GetBuffer(), m_lastScreen.GetLength());
  DispatchRequest(kChanScreen, screen);
}

void CappShell::KeepLastScreen(LONG type, const CbyteBuf& data) {
  const bool screen = type == kChanScreen && data.GetLength() > 0 && data.GetBuffer()[0] == ScreenWire::kCmdPacket;
  if (screen && vx::reentry::On()) m_lastScreen.SetData(data.GetBuffer(), data.GetLength());
}

void CappShell::DropLink() {
  m_reentry.Clear();
  m_lastScreen.Empty();
  if (m_link) {
    m_link->Close(true, false, true);
    m_link->TerminateThread(1000);
    m_link.reset();
  }
  m_linkDevice.reset();
}

void CappShell::ShowConnectDialog() {
  if (!m_link) return;
  m_connect.SetHost(m_link->GetConnectHost().GetBuffer());
  m_connect.SetEngineInstalled(m_bEngineInstalled);
  m_connect.Show();
}

bool CappShell::ConnectOnline() {
  if (!HasHosts(m_hosts.GetText())) {
    // Nothing to connect to: the user configures a server or leaves.
    g_splashWnd.Release(true);
    if (m_client.ShowMessage(u"No Vexlo servers specified, enter configuration mode?", u"Configuration Error",
                             MB_YESNO | MB_ICONERROR) != IDYES)
      return false;
    if (HWND main = m_client.GetMainWindow()) PostMessageW(main, WM_APP_CONFIGURE, 0, 0);
    return true;
  }
  m_link->SetRetryDeadline();
  m_link->SetState(CsktBase::kStateConnect);
  ShowConnectDialog();
  return m_link->StartThread();
}

bool CappShell::Configure() {
  VX_DCHECK_THREAD(m_affinity);
  // The servers are chosen when the settings are applied (Reinitialize);
  // here the record only has to name one.
  CstrBuf hosts;
  m_records.GetRecord(kObjSysFile, u"Hosts", hosts);
  if (m_bMobile || HasHosts(hosts.GetText())) return true;
  m_client.ShowMessage(u"You must configure a server within the Server Connections", u"",
                       MB_OK | MB_ICONEXCLAMATION);
  return false;
}

void CappShell::Reinitialize() {
  VX_DCHECK_THREAD(m_affinity);
  // The client applied its display settings; the servers are read again.
  if (!m_bMobile) SelectServer();
  ResetConnection();
}

void CappShell::HideConnectDialog() {
  if (HWND main = m_client.GetMainWindow()) KillTimer(main, kHeartbeatTimer);
  m_connect.SetCancelled(true);
  if (m_link) m_link->SetPaused(true);
  m_connect.Hide();
}

void CappShell::GoConnect() {
  // The heartbeat runs again and the connection dialog may show again in
  // every mode and state: a session that is up still needs its heartbeat
  // after a box was answered, and its dialog when it drops later.
  if (HWND main = m_client.GetMainWindow()) SetTimer(main, kHeartbeatTimer, kHeartbeatMs, nullptr);
  m_connect.SetCancelled(false);
  if (m_bMobile || !m_link) return;
  m_link->SetPaused(false);
  const LONG state = m_link->GetState();
  if (state == CsktBase::kStateReady) return;
  if (state == CsktBase::kStateClosed || state == CsktBase::kStateRefusing || state == CsktBase::kStateFailure) {
    m_link->SetRetryDeadline();
    m_link->SetState(CsktBase::kStateCreate);
  }
  ShowConnectDialog();
}

// ---------------------------------------------------------------------------
// IappShell

void CappShell::SendReply(BYTE service, CbyteBuf& buf, bool raw) {
  VX_DCHECK_THREAD(m_affinity);
  const BYTE* bytes = buf.ReadPtr();
  const LONG n = buf.Remaining();
  if (m_replyTap) m_replyTap(service, bytes, n, raw);
  if (m_bMobile) {
    if (m_pEngine && n >= 0) {
      CbyteBuf copy;
      copy.SetData(bytes, n);
      SAFEARRAY* array = copy.ToSafeArray();
      VARIANT_BOOL ok = VARIANT_FALSE;
      m_pEngine->SendData(service, &array, &ok);
      if (array) SafeArrayDestroy(array);
    }
  } else if (m_link && m_link->GetState() == CsktBase::kStateReady) {
    m_link->Send(service, bytes, n, raw);
  }
  buf.Empty();
}

void CappShell::RequestStoreObject(SHORT tag, const WCHAR* name) {
  VX_DCHECK_THREAD(m_affinity);
  if (m_bMobile || !name || !*name || !m_link || m_link->GetState() != CsktBase::kStateReady) return;
  CbyteBuf args;
  if (!args.WriteShort(tag) || !args.WriteString(name)) return;
  CbyteBuf record;
  if (!record.WriteRawByte(0xFF) || !record.WriteRawByte(CsktBase::kCmdRequest) || !record.WriteLong(args.GetLength()) ||
      !record.WriteRaw(args.GetBuffer(), args.GetLength()))
    return;
  record.SetReadPos(0);
  SendReply(kChanScreen, record, true);
}

void CappShell::SendReplyArray(BYTE service, SAFEARRAY* bytes, bool raw) {
  VX_DCHECK_THREAD(m_affinity);
  CbyteBuf buf;
  if (bytes) buf.WriteSafeArrayBytes(bytes);
  buf.SetReadPos(0);
  SendReply(service, buf, raw);
}

void CappShell::SendInputText(const WCHAR* text) { m_client.SendText(text); }

void CappShell::ExitApp(bool askPassword) {
  VX_DCHECK_THREAD(m_affinity);
  if (m_bExiting || m_bExitInProgress) return;
  CstrBuf stored, password;
  if (askPassword && m_records.GetEnvGroup(CappSysRecords::kEnvDesktopPassword, stored) &&
      CappSysRecords::DecodePassword(stored.GetBuffer(), password) && !password.IsEmpty()) {
    m_bExitInProgress = true;
    const bool ok = m_client.AskExitPassword(password.GetBuffer());
    m_bExitInProgress = false;
    if (!ok) {
      // A wrong answer or a cancel stays, and the session starts again.
      ResetConnection();
      return;
    }
  }
  m_bExitInProgress = true;
  m_bExiting = true;
  PostQuitMessage(0);
}

void CappShell::SwitchToMobile() {
  VX_DCHECK_THREAD(m_affinity);
  // Starting the engine takes a moment: the user sees what happens.
  CuiStatusPopup popup(&m_client);
  popup.Show(g_Common.TranslateText(u"Switching to Mobile mode."), 30000);
  if (HWND shown = popup.Handle()) UpdateWindow(shown);
  m_client.PumpMessages();
  m_bMobile = true;
  DropLink();
  if (InitEngine()) ResetConnection();
  popup.Hide();
}

void CappShell::SetMobileTarget(const WCHAR* host, LONG port) {
  VX_DCHECK_THREAD(m_affinity);
  if (!m_bEngineInstalled) return;
  const bool named = host && *host;
  // No link yet: it is made on the Hosts record. An empty host goes back to
  // the record's rotation; a named one is kept whatever fails. The link is
  // made before the engine is let go: when it cannot be made (the selection
  // cancelled), the session stays with the engine as it was.
  if (!m_link) {
    if (!SelectServer()) return;
  } else if (!named) {
    m_link->Reconnect(m_hosts.GetBuffer());
  }
  UnadviseEngineEvents();
  if (named) m_link->SetFixedAddress(host, port > 0 ? port : CsktClient::kDefaultPort);
  m_bMobile = false;
  ResetConnection();
}

bool CappShell::GetSysRecord(LONG kind, const WCHAR* id, CstrBuf& out) { return m_records.GetRecord(kind, id, out); }

bool CappShell::SelectSysRecords(LONG kind, CstrBuf& out) { return m_records.ListIds(kind, out); }

void CappShell::ResetConnection() {
  VX_DCHECK_THREAD(m_affinity);
  if (m_bMobile) {
    if (!m_pEngine) return;
    CappClient& c = m_client;
    CstrBuf user(c.GetUser().GetText()), menu(c.GetMenu().GetText()), form(c.GetFormName().GetText());
    VARIANT_BOOL ok = VARIANT_FALSE;
    m_pEngine->SetForm(user.GetBSTR(), menu.GetBSTR(), form.GetBSTR(), &ok);
    m_client.SendScreenSize();
    return;
  }
  if (!m_link) return;
  ShowConnectDialog();
  m_link->SetRetryDeadline();
  // The user's own retry is tried at once, whatever the back-off reached.
  m_link->RetryNow();
  m_link->SetState(CsktBase::kStateCreate);
  m_link->SetPaused(false);
  if (!m_link->StillRunning()) m_link->StartThread();
}

bool CappShell::WriteSysRecordRaw(LONG kind, const WCHAR* id, const WCHAR* record) {
  return m_records.WriteRecord(kind, id, record);
}
