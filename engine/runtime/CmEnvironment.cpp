#include "engine/runtime/CmEnvironment.h"

#include <atomic>
#include <cstdarg>
#include <mutex>

#include "common/CioFile.h"
#include "common/CmCommon.h"
#include "data/CioVexlo.h"
#include "engine/runtime/CmClient.h"
#include "engine/runtime/CmClientSync.h"
#include "engine/runtime/CmProgressOwner.h"
#include "engine/runtime/CxyzDebugSession.h"
#include "platform/kernel/Locale.h"

namespace {

// The flags are asked for on every entry of a prompt (the SQL-safe flag, for
// one): each group's answer is kept once read, and forgotten when the text is
// replaced, so that asking again takes neither the lock nor a copy of the group.
struct EnvPropsStore {
  static constexpr int kCachedFlags = 128;
  static constexpr signed char kUnknown = -1;
  EnvPropsStore() { ForgetFlags(); }
  void ForgetFlags() {
    for (auto& f : flags) f.store(kUnknown, std::memory_order_relaxed);
  }
  std::mutex lock;
  CstrBuf text;
  std::atomic<signed char> flags[kCachedFlags];
};

EnvPropsStore& EnvProps() {
  static EnvPropsStore store;
  return store;
}

}  // namespace

CstrBuf GetEnvProps() {
  EnvPropsStore& store = EnvProps();
  std::lock_guard<std::mutex> lock(store.lock);
  return store.text;
}

void SetEnvProps(const WCHAR* text) {
  EnvPropsStore& store = EnvProps();
  std::lock_guard<std::mutex> lock(store.lock);
  store.text.SetText(text ? text : u"");
  store.ForgetFlags();
}

void EnvProp(int group, CstrBuf& out) {
  EnvPropsStore& store = EnvProps();
  std::lock_guard<std::mutex> lock(store.lock);
  out.GetField(store.text.GetBuffer(), group);
}

bool EnvPropFlag(int group) {
  EnvPropsStore& store = EnvProps();
  const bool cached = group >= 0 && group < EnvPropsStore::kCachedFlags;
  if (cached) {
    const signed char known = store.flags[group].load(std::memory_order_acquire);
    if (known != EnvPropsStore::kUnknown) return known != 0;
  }
  CstrBuf text;
  std::lock_guard<std::mutex> lock(store.lock);
  text.GetField(store.text.GetBuffer(), group);
  const bool flag = text.NotEmpty() && text.GetBuffer()[0] != u'0';
  // Kept under the lock, so that a text replaced meanwhile cannot be answered from the old one.
  if (cached) store.flags[group].store(flag ? 1 : 0, std::memory_order_release);
  return flag;
}

namespace {
LONG EnvPropInt(int group) {
  CstrBuf text;
  EnvProp(group, text);
  return text.ToLong();
}
}  // namespace

CmEnvironment::CmEnvironment()
    : m_ScriptHost(this), m_Host(this), m_pClientSync(std::make_unique<CmClientSyncChannel>(*this)) {
  m_pChannelSinks[kChanSync] = m_pClientSync.get();
}

CmEnvironment::~CmEnvironment() {
  m_pChannelSinks[kChanSync] = nullptr;
  ReleaseFinished();
  m_ScriptHost.DropSession();
  m_pClient.reset();
  m_pForms.reset();
  // The host may be the engine object that embeds us: never released from here.
  m_pHost.Detach();
}

// ---- Project start ----------------------------------------------------------------------

bool CmEnvironment::Start() {
  if (!m_ScriptHost.CountStart()) return false;  // the first tick only counts
  m_Host.Connect();
  if (m_nDeviceNo < 1) {
    ReportError(u"Server object has rejected this connection");
    m_ScriptHost.StartDone();
    m_ScriptHost.RequestStop();
    return false;
  }
  ReadEnvProps();
  m_pClient.reset();
  m_pForms = std::make_unique<CmForms>(this);
  CreateExtensions();
  if (m_ScriptHost.ScriptEngine()) RegisterExtensions(m_ScriptHost.ScriptEngine());
  m_nClientKind = kClientGraphic;
  m_pClient = std::make_unique<CmClient>(this);
  LoadDisplayTheme();
  ApplyLocale(m_lcidRequested);
  m_Events.BindSystemEvents(m_pExtensions[kExtSystemEvents].Get());
  m_nPendingAction = kActStartApplication;
  m_nMainLoopDepth = 0;
  m_ScriptHost.StartDone();
  return true;
}

void CmEnvironment::ReadEnvProps() {
  CstrBuf props;
  m_Host.ReadData(kObjSysFile, u"EnvProps", &props, nullptr, nullptr);
  SetEnvProps(props.GetText());
}

// The theme the connect record names, from the themes table; its record
// travels unchanged to the client in the session records. A theme that is
// not there leaves an empty record: every property takes its default.
void CmEnvironment::LoadDisplayTheme() {
  m_strThemeText.Empty();
  m_Host.ReadData(kObjThemes, m_strThemeName.GetBuffer(), &m_strThemeText, nullptr, nullptr);
  m_pForms->Screen().GetTheme().Load(m_strThemeText.GetBuffer(), false);
}

void CmEnvironment::CopyEnvSettings() {
  EnvProp(82, m_strFunctionKeys);
  m_bDownIsEnter = EnvPropFlag(11);
  m_bDecimalComma = EnvPropFlag(13);
  m_bNoSavedValues = EnvPropFlag(14);
  m_bSqlSafe = EnvPropFlag(22);
  m_bOneBasedLists = EnvPropFlag(23);
  m_bScriptCells = EnvPropFlag(15);
  m_nAuditSql = EnvPropInt(87);
  m_nAuditCalls = EnvPropInt(90);
  m_nAuditMacros = EnvPropInt(89);
}

void CmEnvironment::LoadInputFilter() {
  m_InputFilter.Empty();
  CstrBuf path;
  path.BuildPath(false, u"%APPDATA%", u"Vexlo", u"FilterInput.ini");
  CioFile::ExpandPath(path);
  CioFile file;
  if (!file.Open(path.GetBuffer(), 3)) return;  // no file: an empty list
  CstrBuf line;
  while (file.ReadLine(line))
    if (line.NotEmpty()) m_InputFilter.WriteString(line.GetBuffer());
}

void CmEnvironment::ApplyClientKindDefaults() {
  switch (m_nClientKind) {
    case kClientGraphic:
      if (m_nScreenWidth <= 0) m_nScreenWidth = 240;
      if (m_nScreenHeight <= 0) m_nScreenHeight = 320;
      m_ScreenState.MarkSessionRecords();
      break;
    case kClientVoice:
    case kClientVoiceSocket:
      m_strLoginForm.SetText(u"Vocollect");
      m_nPlatformClass = 5;
      m_nScreenWidth = 80;
      m_nScreenHeight = 25;
      break;
    case kClientRss:
    case kClientSoa:
    case kClientSoaSocket:
      m_nPlatformClass = 7;
      m_nScreenWidth = 80;
      m_nScreenHeight = 25;
      break;
    default: {
      m_nPlatformClass = 6;
      if (m_nScreenWidth > 0 && m_nScreenHeight > 0) break;
      CstrBuf size;
      EnvProp(7, size);
      int x = size.Find(u"x", true, false, 0);
      LONG w = 0, h = 0;
      if (x > 1) {
        CstrBuf width(size), height(size);
        width.Mid(0, x - 1);
        height.Mid(x, size.GetLength() - x);
        w = width.ToLong();
        h = height.ToLong();
      }
      m_nScreenWidth = w > 0 ? w : 20;
      m_nScreenHeight = h > 0 ? h : 16;
      break;
    }
  }
}

CmProgressOwner* CmEnvironment::ProgressOwner() const {
  return dynamic_cast<CmProgressOwner*>(m_pExtensions[kExtServer].Get());
}

bool CmEnvironment::InitApplication() {
  if (m_bRemoteClient) UnloadAll();
  m_Events.BindSystemEvents(m_pExtensions[kExtSystemEvents].Get());
  m_Values.Clear();
  m_Values.ClearStack();
  m_ClientInput.Empty();
  m_bEndSent = false;
  CopyEnvSettings();
  LoadInputFilter();
  // The session starts with the application's default menu strip.
  CallExtension(kExtMenuStrip, u"Reset");
  // The progress window belongs to the client's window when the client runs in this process.
  if (CmProgressOwner* progress = ProgressOwner())
    progress->EnsureProgressWindows(m_hHostWnd && IsWindow(m_hHostWnd) ? m_hHostWnd : nullptr);
  m_bAppActive = true;
  m_strLoginForm.SetText(u"VxLogin");
  ApplyClientKindDefaults();
  m_bStop = false;
  m_bLocalEngine = true;
  m_nDisplayMode = ScreenWire::kModeForm;
  m_nMainLoopDepth = 0;
  m_nPendingAction = kActNone;
  if (m_lcidClient == 0) m_lcidClient = GetUserDefaultLCID();
  if (m_pClient) m_pClient->LoadSeparator();
  m_DataEnv.LoadConnections();
  // The host session of the screen-mapping object and of the log-on and log-off actions.
  m_nSmSession = m_DataEnv.DefaultIndex(4);
  if (m_pScreenMapping) m_pScreenMapping->SetSessionIndex(m_nSmSession);
  m_bAppInitialised = true;
  bool modulesLoaded = m_nClientKind == 0 || LoadPublicModules();
  if ((m_nClientKind >= kClientGraphic && m_nClientKind <= kClientVoice) || m_nClientKind == kClientTerminalSocket ||
      m_nClientKind == kClientVoiceSocket) {
    m_Events.Initialize();
    m_Events.OnLocale(static_cast<LONG>(m_lcidClient));
    // Only a client that shows forms logs in; the other kinds run without one.
    AutoLogin();
  }
  // Input that arrived before the start waits in the host's inbox.
  ProcessReceived(true);
  if (m_hSplash && IsWindow(m_hSplash)) PostMessageW(m_hSplash, kMsgSplashClose, 0, 0);
  if (!modulesLoaded) {
    // The user is told (and the log keeps it) before the session ends.
    ShowMessage(u"Scripting error in public modules - terminating application!");
    ExitSession();
    return false;
  }
  return m_bAppActive;
}

// ---- Forms ------------------------------------------------------------------------------------

void CmEnvironment::RequestCloseForm() {
  LeavePrompt();
  m_ClientInput.Empty();
  m_nPendingAction = kActCloseForm;
  m_bStop = true;
}

// ---- Session end ----------------------------------------------------------------------------

void CmEnvironment::SendEndOfSession() {
  // Once per session: the shut-down sends it before it ends the session.
  if (m_bEndSent) return;
  static const BYTE kEnd[] = {ScreenWire::kCmdEscape, ScreenWire::kEscEndSession};
  m_Host.EchoData(kChanScreen, kEnd, sizeof kEnd, 0);
  m_bEndSent = true;
}

void CmEnvironment::ExitSession() {
  m_ClientInput.Empty();
  // The client hears the break from the client object, which owns its road.
  if (m_pClient)
    m_pClient->SendBreak();
  else
    SendEndOfSession();
  m_bAppActive = false;
  m_bStop = true;
  if (m_bRemoteClient)
    m_ScriptHost.RequestExit();
  else
    m_ScriptHost.RequestStop();
  m_ScriptHost.ScheduleTick();  // the tick ends the session
}

void CmEnvironment::EndSession(bool fullReset) {
  if (m_bAppInitialised) {
    m_bAppActive = false;
    m_bStop = true;
    if (m_nMainLoopDepth > 0 || m_nEventDepth > 0 || m_Events.FormGuard() || m_Events.SystemGuard()) return;
    ReleaseConnections();
    DisconnectServer();
    m_Events.Terminate();
    SendEndOfSession();
    RestoreModules(0, 0);
    m_ScriptHost.EndOfSession();
    m_DataEnv.DropConnections();
    m_bAppInitialised = false;
  }
  if (fullReset) {
    m_pClient.reset();
    ReleaseExtensions();
  }
  m_Host.ResetScript();
}

void CmEnvironment::DisconnectServer() { CallExtension(kExtServer, u"Disconnect"); }

// Late-bound by name: the script objects sit above the runtime.
bool CmEnvironment::CallExtension(int which, const WCHAR* method, const VARIANT* argument) {
  IDispatch* object = which >= 0 && which < kExtCount ? m_pExtensions[which].Get() : nullptr;
  if (!object) return false;
  bool called = false;
  vx::GuardLog(u"CmEnvironment::CallExtension", [&] {
    LPOLESTR name = const_cast<LPOLESTR>(method);
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id))) return;
    VARIANT arg;
    VariantInit(&arg);
    if (argument) VariantCopy(&arg, argument);
    DISPPARAMS params{argument ? &arg : nullptr, nullptr, argument ? 1u : 0u, 0};
    VARIANT result;
    VariantInit(&result);
    called = SUCCEEDED(object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr,
                                      nullptr));
    VariantClear(&result);
    VariantClear(&arg);
  });
  return called;
}

CmPrompt* CmEnvironment::HostScreenPrompt() {
  if (!m_pForms) return nullptr;
  const int hostPrompt = m_pForms->Screen().HostScreenPrompt();
  return hostPrompt > 0 ? m_pForms->GetPrompt(hostPrompt) : nullptr;
}

bool CmEnvironment::SetPromptData(LONG prompt, const BYTE* data, LONG length) {
  if (prompt < 0 || prompt > m_nPromptCount || length < 0) return false;
  CmPrompt* p = HostScreenPrompt();
  if (!p) return false;
  CbyteBuf bytes;
  if (length > 0 && !bytes.SetData(data, length)) return false;
  CmPropValue value;
  value.SetArray(bytes.ToSafeArray());
  p->SetProperty(PROP_HOST_VALUE, 0, 0, value);
  m_ScreenState.MarkChanged();
  return true;
}

void CmEnvironment::ScrapeHostScreen(bool on) {
  if (CmPrompt* p = HostScreenPrompt()) {
    CmPropValue value;
    value.SetBool(on);
    p->SetProperty(PROP_HOST_SCRAPE, 0, 0, value);
  }
}

// ---- Received data ----------------------------------------------------------------------

void CmEnvironment::ProcessReceived(bool fetch) {
  if (fetch) m_Host.RecvData();
  BYTE channel = 0;
  CbyteBuf data;
  while (TakeReceived(channel, data)) DispatchChannel(channel, data.GetBuffer(), data.GetLength());
}

bool CmEnvironment::TakeReceived(BYTE& channel, CbyteBuf& data) {
  // Out of the buffer before it is dispatched: an event that shows a box waits
  // inside the dispatch, and the box's answer comes in behind this entry.
  CbyteBuf& in = m_Received;
  in.SetReadPos(0);
  // Entries are whole when they are queued; a length that claims more than
  // is there, or less than nothing, ends the walk (the rest cannot be trusted).
  LONG length = -1;
  if (in.Remaining() >= 5) {
    channel = in.ReadByte();
    length = in.ReadLong();
  }
  if (length < 0 || length > in.Remaining()) {
    in.Empty();
    return false;
  }
  data.Empty();
  if (length > 0) data.SetData(in.ReadPtr(), length);
  in.Skip(length);
  in.Compact();
  return true;
}

void CmEnvironment::DispatchChannel(BYTE channel, const BYTE* data, LONG length) {
  switch (channel) {
    case kChanScreen:
      if (ClientSendsRecords())
        m_ClientInput.WriteRaw(data, length);
      else
        m_ClientInput.WriteBlock(data, length);
      break;
    case 1:  // command records of the development environment that came through the host
      if (m_pDebug) m_pDebug->OnCommandData(data, length);
      break;
    case 3:  // replies and events of objects hosted on the client, by slot
      if (length > 0 && data[0] < m_HostedObjects.size() && m_HostedObjects[data[0]])
        m_HostedObjects[data[0]]->PutReply(channel, data + 1, length - 1);
      break;
    default:
      // Device replies (4, 5, 7, 11) and soft-input-panel replies (6) go to
      // their waiting object, client synchronisation (10) to its answerer;
      // any other entry is passed over.
      if (channel < 16 && m_pChannelSinks[channel]) m_pChannelSinks[channel]->PutReply(channel, data, length);
      break;
  }
}

LONG CmEnvironment::TakeHostedSlot(CmChannelSink* sink) {
  for (size_t i = 0; i < m_HostedObjects.size(); ++i)
    if (!m_HostedObjects[i]) {
      m_HostedObjects[i] = sink;
      return static_cast<LONG>(i);
    }
  if (m_HostedObjects.size() >= 256) return -1;  // the slot travels as one byte
  m_HostedObjects.push_back(sink);
  return static_cast<LONG>(m_HostedObjects.size() - 1);
}

void CmEnvironment::FreeHostedSlot(LONG slot, CmChannelSink* sink) {
  if (slot < 0 || static_cast<size_t>(slot) >= m_HostedObjects.size() || m_HostedObjects[slot] != sink) return;
  m_HostedObjects[slot] = nullptr;
  while (!m_HostedObjects.empty() && !m_HostedObjects.back()) m_HostedObjects.pop_back();
}

// ---- Locale ---------------------------------------------------------------------------------

// ---- Error report ---------------------------------------------------------------------------

void CmEnvironment::ReportError(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  ReportErrorV(format, args);
  va_end(args);
}

void CmEnvironment::ReportErrorV(const WCHAR* format, va_list args) {
  CstrBuf text;
  for (const WCHAR* p = format ? format : u""; *p; ++p) {
    if (*p != u'%') {
      text.AppendChar(*p);
      continue;
    }
    WCHAR kind = *++p;
    if (!kind) break;
    if (kind == u's' || kind == u'S') {
      const WCHAR* s = va_arg(args, const WCHAR*);
      // Small numbers passed where a text belongs are no text.
      if (reinterpret_cast<uintptr_t>(s) > 0xFFFF) text.Append(s);
    } else {
      text.AppendInt(va_arg(args, int));
    }
  }
  m_ErrorInfo.Clear();
  // The form is known to its manager whether or not a client is linked.
  if (m_pForms) m_ErrorInfo.context4.SetText(m_pForms->FormName());
  m_ErrorInfo.context3.SetText(m_strUserId.GetBuffer());
  m_ErrorInfo.AddDescription(text.GetBuffer());
  g_IPC.LogError(m_ErrorInfo);
}
