#include "engine/runtime/CmDataEnv.h"

#include <string>

#include "common/CmCommon.h"
#include "common/CmDynArray.h"
#include "common/CmIPC.h"
#include "engine/runtime/CmEnvironment.h"
#include "platform/kernel/Clock.h"
#include "platform/window/Window.h"
#include "platform/window/Reentry.h"

CmDataEnv::CmDataEnv(CmEnvironment* env) : m_pEnv(env) {}

CmDataEnv::~CmDataEnv() {
  m_Conns.clear();  // their connector interfaces before the connectors
  m_Connectors.clear();
}

// ---- The connection list ------------------------------------------------------------------

void CmDataEnv::LoadConnections() {
  m_Conns.clear();
  for (int n = 0; n < kMaxConnections; ++n) {
    CstrBuf id(u"DataConn"), record;
    id.AppendInt(n);
    ReadData(kTableSysFile, id.GetText(), &record, nullptr);
    // Number 0 is always there (empty when not configured); the list ends at the first gap after it.
    if (n > 0 && record.IsEmpty()) break;
    auto conn = std::make_unique<CioDataConn>(this);
    conn->Load(n);
    m_Conns.push_back(std::move(conn));
  }
  // The database, screen-mapping and enterprise objects start on the lowest-numbered
  // connection of their kind; number 0 is never chosen.
  for (int kind : {3, 4, 5}) {
    m_nDefaults[kind] = -1;
    for (size_t n = 1; n < m_Conns.size() && m_nDefaults[kind] < 0; ++n)
      if (m_Conns[n]->GetKind() == kind) m_nDefaults[kind] = static_cast<int>(n);
  }
  StartConnectors(-1, -1);
  m_Services.LoadQueues();
}

bool CmDataEnv::Range(int& first, int& last) const {
  const int count = static_cast<int>(m_Conns.size());
  if (first < 0) first = 0;
  if (last < 0 || last >= count) last = count - 1;
  return first <= last;
}

void CmDataEnv::StartConnectors(int first, int last) {
  if (!Range(first, last)) return;
  for (int i = first; i <= last; ++i) {
    CioDataConn& conn = *m_Conns[static_cast<size_t>(i)];
    conn.Load(i);
    if (conn.GetKind() != 0) conn.StartConnector(false);
  }
}

void CmDataEnv::ReleaseAll() {
  for (auto& conn : m_Conns) conn->ReleaseAll();
}

void CmDataEnv::DropConnections() {
  for (auto& conn : m_Conns) {
    conn->ReleaseAndClose();
    conn->Reset();
  }
  m_Conns.clear();
  // A forced connection names a place in the list just dropped.
  m_nForced = -1;
  ForgetNotice();
}

bool CmDataEnv::NotifyConnections(int first, int last) {
  if (!Range(first, last)) {
    m_nNoticePhase = 0;
    return true;
  }
  if (m_nNoticePhase == 0) {
    for (int i = first; i <= last; ++i) m_Conns[static_cast<size_t>(i)]->ReleaseAndClose();
    m_nNoticePhase = 1;
    m_nNoticeTick = vx::ClockNow();
    return false;
  }
  // Forgotten while its window still runs, a connection would be closed by
  // nobody if its end did not come (the engine's own end quits the thread's
  // loop right after): the wait lasts until each window has gone.
  if (vx::ClockNow() - m_nNoticeTick < kNotifyWaitMs)
    for (int i = first; i <= last; ++i) {
      CioDataConn& conn = *m_Conns[static_cast<size_t>(i)];
      if (conn.IsActive() || conn.IsEnding()) return false;
    }
  for (int i = first; i <= last; ++i) m_Conns[static_cast<size_t>(i)]->Reset();
  m_nNoticePhase = 0;
  return true;
}

void CmDataEnv::OnConnectorState(LONG wParam, LONG state) {
  if (CioDataConn* conn = Connection(static_cast<int>((static_cast<ULONG>(wParam) >> 2) & 0xFF)))
    conn->OnConnectorState(state);
}

CioDataConn* CmDataEnv::Connection(int index) {
  return index >= 0 && index < ConnectionCount() ? m_Conns[static_cast<size_t>(index)].get() : nullptr;
}

IioThread* CmDataEnv::GetConnector(const WCHAR* library) {
  auto it = m_Connectors.find(library ? library : u"");
  return it == m_Connectors.end() ? nullptr : it->second.Get();
}

void CmDataEnv::SetConnector(const WCHAR* library, IioThread* connector) {
  m_Connectors[library ? library : u""] = vx::ComPtr<IioThread>(connector);
}

int CmDataEnv::DefaultIndex(int kind) { return kind >= 0 && kind < 7 ? m_nDefaults[kind] : -1; }

void CmDataEnv::SetDefaultIndex(int kind, int index) {
  if (kind >= 0 && kind < 7) m_nDefaults[kind] = index;
}

void CmDataEnv::EndOpenTransaction(int kind, int index) {
  // Connections commit what a script left open, one level per call.
  if (kind == 5) {
    if (m_pEnv->m_pEnterprise) m_pEnv->m_pEnterprise->ReleaseConn(index);
    return;
  }
  CioDataConn* conn = Connection(index);
  if (!conn || (kind != 2 && kind != 3) || conn->m_nOpenTrans < 1 || !conn->GetDB()) return;
  conn->GetDB()->CommitTrans(m_pEnv->m_pExtensions[kExtErr].Get(), VARIANT_FALSE);
  --conn->m_nOpenTrans;
}

// ---- The host road ------------------------------------------------------------------------

bool CmDataEnv::ReadData(int tableKind, const WCHAR* id, CstrBuf* record, CstrBuf* code) {
  CstrBuf r;
  CstrBuf* rec = record ? record : &r;
  m_pEnv->m_Host.ReadData(tableKind, id, rec, code, nullptr);
  return rec->NotEmpty();
}

bool CmDataEnv::GetType(const WCHAR* id, int& type, int& tableKind) {
  LONG t = 0, k = 0;
  m_pEnv->m_Host.GetType(id, t, k);
  type = static_cast<int>(t);
  tableKind = static_cast<int>(k);
  return t != 0 || k != 0;
}

void CmDataEnv::GetIndex(const WCHAR* id, CstrBuf& categoryId, CstrBuf& source) {
  m_pEnv->m_Host.GetIndex(id, categoryId, source);
}

void CmDataEnv::GetSource(const WCHAR* id, CstrBuf& source) { m_pEnv->m_Host.GetSource(id, source); }

bool CmDataEnv::WriteQueue(const WCHAR* id, const WCHAR* queue, const CbyteBuf& bytes, LONG& seqNo) {
  seqNo = 0;
  CbyteBuf copy;
  if (bytes.GetLength() > 0 && !copy.SetData(bytes.GetBuffer(), bytes.GetLength())) return false;
  return m_pEnv->m_Host.WriteQueue(id, queue, copy, seqNo);
}

IDispatch* CmDataEnv::GetConn(int, int index, bool ignoreState, int screenId, LONG& state, LONG& poolIndex) {
  IDispatch* object = nullptr;
  m_pEnv->m_Host.GetConn(index, ignoreState, screenId, state, poolIndex, &object);
  return object;
}

void CmDataEnv::ReleaseConn(int index, LONG poolIndex) { m_pEnv->m_Host.ReleaseConn(index, poolIndex); }

void CmDataEnv::ReleaseReservation(int deviceNo, int index) { m_pEnv->m_Host.ReleaseReservation(deviceNo, index); }

void CmDataEnv::ScreenIndexes(const WCHAR* source, CstrBuf& out) { m_pEnv->m_Host.ScreenIndexes(source, out); }

SAFEARRAY* CmDataEnv::ScreenIds(const WCHAR* source) {
  CbyteBuf ids;
  m_pEnv->m_Host.ScreenIds(source, ids);
  return ids.GetLength() > 0 ? ids.ToSafeArray() : nullptr;
}

void CmDataEnv::PumpHostLink() { WaitAndPump(0); }

// ---- The running application --------------------------------------------------------------

int CmDataEnv::RunMode() {
  const LONG kind = m_pEnv->m_nClientKind;
  return kind == kClientTmEvent || kind == kClientTmQueue ? static_cast<int>(kind) : 0;
}

bool CmDataEnv::HostedMode() { return m_pEnv->m_bRemoteClient; }
bool CmDataEnv::IsRunning() { return m_pEnv->m_bAppActive; }
bool CmDataEnv::IsStopping() { return m_pEnv->m_ScriptHost.IsStopRequested(); }
int CmDataEnv::DeviceNumber() { return static_cast<int>(m_pEnv->m_nDeviceNo); }

// No connection is held back for the host unless it named one.
int CmDataEnv::ReservedConnection() {
  return m_pEnv->m_nReservedConnect > 0 ? static_cast<int>(m_pEnv->m_nReservedConnect) : -1;
}

HWND CmDataEnv::ServerWindow() { return m_pEnv->m_hHostWnd ? m_pEnv->m_hHostWnd : m_pEnv->m_hEngineWnd; }
HWND CmDataEnv::OwnerWindow() { return m_pEnv->m_hEngineWnd; }

void CmDataEnv::ClearErrors() { m_pEnv->ClearErrors(); }

void CmDataEnv::AddError(const WCHAR* source, const WCHAR* item, const WCHAR* text) {
  CmErrorInfo record;
  record.source.SetText(source ? source : u"");
  record.context1.SetText(item ? item : u"");
  record.description.SetText(text ? text : u"");
  m_pEnv->QueueError(record);
}

// The user decides whether a connection that does not come is waited for
// again: a Retry/Cancel box, Retry answering yes. Without a client to ask
// (no box can show) the wait ends.
bool CmDataEnv::AskRetry(const WCHAR* text) {
  CmMsgBox& box = m_pEnv->m_MsgBox;
  if (!box.CanShow()) return false;
  box.Show(g_Common.TranslateText(text), kRetryCancel, 1, nullptr, nullptr);
  return CstrBuf(box.ResultText()).Equals(kRetryAnswer, true);
}

bool CmDataEnv::PostToWindow(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  return PostMessageW(window, msg, wParam, lParam) != FALSE;
}

bool CmDataEnv::WindowExists(HWND window) { return IsWindow(window) != FALSE; }

void CmDataEnv::WaitAndPump(DWORD ms) {
  vx::reentry::CallUnderWay waiting;  // a wait inside a call: its pumps are nested ones
  // A connection is waited for in a loop of these: the tick goes on meanwhile.
  CmScriptHost::EngineWait engineWait(m_pEnv->m_ScriptHost);
  if (ms) MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT);
  MSG msg;
  for (int i = 0; i < 50 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // the thread's loop still ends
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

bool CmDataEnv::TakeAbortTransaction() {
  const bool was = m_bAbort;
  m_bAbort = false;
  return was;
}

// ---- Macros -------------------------------------------------------------------------------

namespace {

// A macro's procedure path is "**<macro>|<its Transaction signature line>".
// The script engine knows the macro's module by the macro's name and the
// procedure by its own name, so both are taken out of the path.
struct MacroPath {
  explicit MacroPath(const WCHAR* path) {
    const std::u16string p(path ? path : u"");
    const size_t bar = p.find(u'|');
    module = p.substr(0, bar);
    name = module.rfind(u"**", 0) == 0 ? module.substr(2) : module;
    std::u16string signature = bar == std::u16string::npos ? std::u16string() : p.substr(bar + 1);
    signature = signature.substr(0, signature.find(u'('));
    const size_t end = signature.find_last_not_of(u" \t");
    signature = end == std::u16string::npos ? std::u16string() : signature.substr(0, end + 1);
    const size_t start = signature.find_last_of(u" \t");
    procedure = module + u"|" + (start == std::u16string::npos ? signature : signature.substr(start + 1));
  }
  std::u16string module, name, procedure;
};

}  // namespace

bool CmDataEnv::PushModules(const WCHAR* path, const WCHAR* script, const WCHAR* modules) {
  LONG names = 0, count = 0;
  const bool ok = m_pEnv->PushModules(MacroPath(path).name.c_str(), script, modules, names, count);
  m_SavedModules.emplace_back(names, count);
  return ok;
}

void CmDataEnv::RestoreModules() {
  if (m_SavedModules.empty()) return;
  auto [names, count] = m_SavedModules.back();
  m_SavedModules.pop_back();
  m_pEnv->RestoreModules(names, count);
}

CioDataEnv::RunResult CmDataEnv::RunProcedure(const WCHAR* path, SAFEARRAY* params, VARIANT* result) {
  vx::ComPtr<IScriptProcedure> proc;
  if (!m_pEnv->m_Script.GetProcedure(MacroPath(path).procedure.c_str(), proc.Put()) || !proc) return kNoProcedure;
  VARIANT_BOOL defined = VARIANT_FALSE;
  if (FAILED(proc->IsDefined(&defined)) || defined == VARIANT_FALSE) return kNoProcedure;
  return SUCCEEDED(proc->CallValue(params, result)) ? kRan : kFailed;
}

bool CmDataEnv::IsModuleLoaded(const WCHAR* name) { return m_pEnv->m_Script.IsModuleLoaded(name); }

bool CmDataEnv::SelectHostSession(int index) {
  return m_pEnv->m_pScreenMapping && m_pEnv->m_pScreenMapping->TrySetSession(index);
}

bool CmDataEnv::GoToHostScreen(const WCHAR* screen) {
  return m_pEnv->m_pScreenMapping && m_pEnv->m_pScreenMapping->RunGoToScreen(screen);
}

bool CmDataEnv::AuditOn() { return m_pEnv->m_nAuditMacros != 0; }

void CmDataEnv::AuditMacro(int, const WCHAR* name, const WCHAR* connection, const WCHAR* params, SAFEARRAY* args) {
  // The log names each value: a stored macro declares its parameters' names
  // (one value each of its record's sixth attribute); others keep the values' text.
  int type = 0, table = 0;
  CstrBuf record, names;
  if (GetType(name, type, table) && table == kTableMacros && ReadData(table, name, &record, nullptr))
    names.SetText(CmDynArray::Shared().Extract(record.GetText(), 6, 0, 0));
  m_pEnv->AuditMacro(name, connection, names.NotEmpty() ? names.GetText() : params, args);
}

void CmDataEnv::GetIdentity(CstrBuf& appId, CstrBuf& userId, CstrBuf& address, CstrBuf& guid) {
  appId.SetText(m_pEnv->m_strMenuName.GetText());  // the application the user runs: its menu
  userId.SetText(m_pEnv->m_strUserId.GetText());
  address.SetText(m_pEnv->m_strDeviceAddress.GetText());
  guid.SetText(m_pEnv->m_strDeviceGuid.GetText());
}

// ---- The environment's side ---------------------------------------------------------------

void CmEnvironment::ReleaseConnections() { m_DataEnv.ReleaseAll(); }
