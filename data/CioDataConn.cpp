#include "data/CioDataConn.h"

#include "common/CVxDispatch.h"
#include "common/Check.h"
#include "common/CmDynArray.h"
#include "platform/kernel/Clock.h"

namespace {

// Calls a connector member of the libraries reached late-bound: one by-reference argument.
bool CallConnector(IDispatch* object, const WCHAR* member, VARIANT* arg) {
  if (!object) return false;
  CVxDispatch d;
  d.Attach(object, true);
  DISPID id = 0;
  if (!d.GetDispId(member, id)) return false;
  d.SetArgCount(arg ? 1 : 0);
  if (arg) d.SetArgVariant(arg, 0, CVxDispatch::kByRef);
  bool ok = d.CallByDispId(id, nullptr);
  d.FreeArgs();
  return ok;
}

}  // namespace

CioDataConn::CioDataConn(CioDataEnv* env) : m_pEnv(env) {}

// A connection still running is asked to end: its connector keeps it alive until then.
CioDataConn::~CioDataConn() {
  AskToEnd();
  ReleaseConnectors();
}

void CioDataConn::AskToEnd() {
  if (m_hWnd && m_pEnv->WindowExists(m_hWnd) && !m_bPooled) m_pEnv->PostToWindow(m_hWnd, kIoMsgClose, 0, 0);
}

const WCHAR* CioDataConn::LibraryFor(int kind, int subtype) {
  switch (kind) {
    case 2:
    case 3:
      return u"VexloLocalDb";
    case 4:
      return u"VexloDataB";
    case 5:
      if (subtype == 31) return u"VexloDataC";
      if (subtype == 33) return u"VexloDataD";
      if (subtype == 35 || subtype == 37) return u"VexloDataE";
      return nullptr;
    case 6:
      return u"VexloDataF";
    default:
      return nullptr;
  }
}

bool CioDataConn::Load(int index) {
  try {
    m_nState = kIdle;
    m_nKind = m_nSubtype = 0;
    m_nRedirect = -1;
    m_nPoolIndex = -1;
    m_nUseCount = m_nOpenTrans = 0;
    m_dwFlags = 0;
    m_strRecord.Empty();
    m_strSource.Empty();
    m_strItems.Empty();
    m_bPooled = m_bOption58 = m_bOption76 = false;
    m_nOpenOption = 0;
    m_nIndex = index;
    CstrBuf id;
    id.Format(u"DataConn%d", index);
    if (!m_pEnv->ReadData(CioDataEnv::kTableSysFile, id.GetText(), &m_strRecord, nullptr)) return false;
    CmDynArray da;
    // The record's fields are its groups (U+0004 marks), as the connector reads them too.
    const WCHAR* rec = m_strRecord.GetText();
    m_strSource.SetText(da.GetGroup(rec, 3, u""));
    m_nKind = da.GetGroupInt(rec, 1, 0);
    m_nSubtype = da.GetGroupInt(rec, 2, 0);
    m_nOpenOption = da.GetGroupInt(rec, 8, 0);
    m_nTimeout = da.GetGroupInt(rec, 88, 10);
    m_bPooled = da.GetGroupBool(rec, 9, false);
    int mode = m_pEnv->RunMode();
    if (mode == 11 || mode == 12) {
      CstrBuf setting;
      if (m_pEnv->ReadData(CioDataEnv::kTableSysFile, mode == 11 ? u"TMEvents" : u"TMQueues", &setting, nullptr)) {
        CstrBuf item(da.Extract(setting.GetText(), m_pEnv->TMItemNumber(), 0, 0));
        // The item's fields are its values; its sources the sub-values of value 3.
        CstrBuf wrapped(item.GetText());
        int p = da.Locate(m_strSource.GetText(), wrapped.GetText(), 1, 3, true, false);
        if (p > 0) {
          if (da.GetBool(da.Extract(wrapped.GetText(), 1, 4, p), 1, false)) m_bPooled = false;
          CstrBuf user(da.Extract(wrapped.GetText(), 1, 5, p)), password(da.Extract(wrapped.GetText(), 1, 6, p));
          if (!user.IsEmpty()) da.ReplaceGroup(m_strRecord, 5, user.GetText());
          if (!password.IsEmpty()) da.ReplaceGroup(m_strRecord, 6, password.GetText());
        }
      }
    }
    if (m_pEnv->NoPooling()) m_bPooled = false;
    if (m_pEnv->HostedMode()) m_bPooled = true;
    if (da.GetGroupBool(m_strRecord.GetText(), 8, false)) m_dwFlags |= 1;
    if (m_nKind == 4) {
      m_bOption58 = da.GetGroupBool(m_strRecord.GetText(), 58, false);
      m_bOption76 = da.GetGroupBool(m_strRecord.GetText(), 76, false);
      m_pEnv->ScreenIndexes(m_strSource.GetText(), m_strItems);
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool CioDataConn::StartConnector(bool open) {
  try {
    if (m_bPooled || m_nKind == 0 || m_nIndex == m_pEnv->ReservedConnection()) return false;
    if (m_nOpenOption == 0) open = true;
    m_nPoolIndex = m_pEnv->DeviceNumber();
    const WCHAR* library = LibraryFor(m_nKind, m_nSubtype);
    if (!library) return false;
    IioThread* connector = m_pEnv->GetConnector(library);
    if (!connector) {
      // By ProgID through the COM layer, never by linking the library.
      CstrBuf progId(library);
      progId.Append(u".ioThread");
      CLSID clsid{};
      vx::ComPtr<IioThread> made;
      if (FAILED(CLSIDFromProgID(progId.GetText(), &clsid))) {
        m_strNoConnector.SetText(progId.GetText());
        m_strNoConnector.Append(u" is not registered");
        return false;
      }
      const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IioThread, made.PutVoid());
      if (FAILED(hr) || !made) {
        m_strNoConnector.SetText(progId.GetText());
        m_strNoConnector.Append(u" could not be created");
        return false;
      }
      m_strNoConnector.Empty();
      m_pEnv->SetConnector(library, made.Get());
      connector = made.Get();
      BSTR id = SysAllocString(u"VxT");
      connector->Init(reinterpret_cast<LONG_PTR>(m_pEnv->ServerWindow()), reinterpret_cast<LONG_PTR>(m_pEnv->OwnerWindow()),
                      id, kOwnerType);
      SysFreeString(id);
    }
    // A connection made before (the project start makes them unopened) is
    // opened, not made again: a second one would leave the first running,
    // with its window and worker, for the rest of the process.
    bool live = m_hWnd && m_pEnv->WindowExists(m_hWnd) && HasInterface();
    if (!live) MakeConnection(connector);
    if (m_hWnd && HasInterface() && open) {
      OpenConnector();
      // One asked to end (closed a moment ago, its window not gone yet)
      // answers that it is gone: a new one takes its place, which the
      // session's end closes, rather than a database opened behind a window
      // about to go.
      if (live && m_nState == kIoStateGone) {
        MakeConnection(connector);
        if (m_hWnd && HasInterface()) OpenConnector();
      }
    }
    return HasInterface();
  } catch (...) {
    return false;
  }
}

void CioDataConn::MakeConnection(IioThread* connector) {
  // One that is replaced is asked to end rather than left running.
  if (m_hWnd && m_pEnv->WindowExists(m_hWnd)) m_pEnv->PostToWindow(m_hWnd, kIoMsgClose, 0, 0);
  ReleaseConnectors();
  BSTR props = SysAllocString(m_strRecord.GetText());
  LONGLONG window = 0;
  IDispatch* object = nullptr;
  connector->NewConn(m_nIndex, m_nPoolIndex, props, &window, &object);
  SysFreeString(props);
  m_hWnd = reinterpret_cast<HWND>(static_cast<LONG_PTR>(window));
  if (object) {
    if (m_nKind == 2 || m_nKind == 3)
      object->QueryInterface(IID_IioDB, reinterpret_cast<void**>(&m_pDB));
    else
      m_pOther = object, m_pOther->AddRef();
    object->Release();
  }
  if (m_nKind == 4 && m_pOther) {
    if (SAFEARRAY* ids = m_pEnv->ScreenIds(m_strSource.GetText())) {
      VARIANT arg;
      VariantInit(&arg);
      arg.vt = VT_ARRAY | VT_UI1;
      arg.parray = ids;
      CallConnector(m_pOther, u"InitScreens", &arg);
      VariantClear(&arg);
    }
  }
}

void CioDataConn::OpenConnector() {
  if (m_pDB) {
    LONG state = m_nState;
    m_pDB->ConnOpen(&state);
    m_nState = state;
    return;
  }
  VARIANT state;
  VariantInit(&state);
  state.vt = VT_I4;
  state.lVal = m_nState;
  if (CallConnector(m_pOther, u"ConnOpen", &state)) m_nState = state.lVal;
}

void CioDataConn::OnConnectorState(LONG state) {
  // A connector reports its end just before its window goes, on this thread:
  // an end heard while this connection's window still lives is the notice of
  // the one before it (a restart started the connection again before the old
  // one's last notice came in). Taken, it would leave the new one for gone.
  if (state == kIoStateGone && m_hWnd && m_pEnv->WindowExists(m_hWnd)) return;
  m_nState = state;
}

bool CioDataConn::ConnTest() {
  if (m_pDB) {
    VARIANT_BOOL open = VARIANT_FALSE;
    m_pDB->ConnTest(&open);
    return open != VARIANT_FALSE;
  }
  VARIANT open;
  VariantInit(&open);
  open.vt = VT_BOOL;
  open.boolVal = VARIANT_FALSE;
  return CallConnector(m_pOther, u"ConnTest", &open) && open.boolVal != VARIANT_FALSE;
}

bool CioDataConn::WaitConnected(bool noPrompt) {
  bool ask = true;
  DWORD since = 0;
  while (m_nState != kOpen) {
    if (!m_pEnv->IsRunning() || m_pEnv->IsStopping()) return false;
    if (ask) {
      // A connector that cannot be made now is tried again at the user's
      // Retry: its library may be installed meanwhile.
      if (m_hWnd && m_pEnv->WindowExists(m_hWnd))
        m_pEnv->PostToWindow(m_hWnd, kIoMsgReopen, 0, 0);
      else
        StartConnector(true);
      since = GetTickCount();
      ask = false;
      if (m_nState == kOpen) break;
      if (noPrompt) return false;
    }
    if (GetTickCount() - since >= kWaitLimit) {
      if (m_pEnv->QuietMode() || !m_pEnv->AskRetry(u"Unable to get requested connection!")) return false;
      ask = true;
      continue;
    }
    m_pEnv->WaitAndPump(kPumpWait);
  }
  return true;
}

bool CioDataConn::WaitForHost(bool noPrompt) {
  DWORD start = GetTickCount();
  while (m_bWaitingForHost) {
    if (!m_pEnv->IsRunning() || m_pEnv->IsStopping()) return false;
    if (static_cast<LONG>(GetTickCount() - m_dwHostDeadline) >= 0) {
      if (m_pEnv->QuietMode() || noPrompt || !m_pEnv->AskRetry(u"Unable to get requested connection!")) return false;
      m_dwHostDeadline = GetTickCount() + kWaitLimit;
    }
    if (GetTickCount() - start >= kHostWait) return true;
    m_pEnv->PumpHostLink();
    m_pEnv->WaitAndPump(kPumpWait);
  }
  return true;
}

bool CioDataConn::WaitToAskAgain(bool noPrompt, bool& waiting, DWORD& since) {
  if (noPrompt) return false;
  if (!waiting) {
    waiting = true;
    since = GetTickCount();
  }
  if (GetTickCount() - since >= kWaitLimit) {
    if (m_pEnv->QuietMode() || !m_pEnv->AskRetry(u"Unable to get requested connection!")) return false;
    since = GetTickCount();
  }
  m_pEnv->WaitAndPump(kPumpWait);
  return m_pEnv->IsRunning() && !m_pEnv->IsStopping();
}

bool CioDataConn::ReportUnavailable() {
  if (m_bWaitingForHost) {
    m_bWaitingForHost = false;
    m_pEnv->ReleaseReservation(m_pEnv->DeviceNumber(), m_nIndex);
  }
  m_pEnv->AddError(m_strSource.GetText(), nullptr, u"source is closed / unavailable");
  // The reason follows as an error of its own, so that a script can show why.
  if (m_strNoConnector.NotEmpty()) m_pEnv->AddError(m_strSource.GetText(), nullptr, m_strNoConnector.GetText());
  return false;
}

bool CioDataConn::TakeFromHost(bool noTest, const WCHAR* itemName, bool noPrompt) {
  m_bWaitingForHost = true;
  m_dwHostDeadline = GetTickCount() + kWaitLimit;
  IDispatch* object = nullptr;
  for (;;) {
    LONG state = 0, pool = -1;
    object = m_pEnv->GetConn(m_pEnv->DeviceNumber(), m_nIndex, noTest, m_nKind == 4 ? FindItem(itemName) : 0, state,
                             pool);
    if (object) {
      m_nState = state;
      m_nPoolIndex = pool;
      break;
    }
    if (!WaitForHost(noPrompt)) return ReportUnavailable();
  }
  m_bWaitingForHost = false;
  ReleaseConnectors();
  if (m_nKind == 2 || m_nKind == 3)
    object->QueryInterface(IID_IioDB, reinterpret_cast<void**>(&m_pDB));
  else
    m_pOther = object, m_pOther->AddRef();
  object->Release();
  return true;
}

bool CioDataConn::Acquire(int wantKind, bool noPrompt, bool noTest, const WCHAR* itemName, const WCHAR* wrongKindText) {
  VX_DCHECK_THREAD(m_affinity);
  try {
    m_pEnv->ClearErrors();
    if (!CheckKind(wantKind, wrongKindText)) return false;
    if (m_pEnv->HostedMode() && (wantKind == 3 || wantKind == 5) && m_nOpenOption == 1) noTest = true;
    bool waiting = false;  // for a pooled connector that opens
    DWORD since = 0;
    for (;;) {
      if (m_pEnv->IsRunning()) {
        if (!m_bPooled && m_nState != kOpen && !noTest) {
          if (m_nState == kIdle) StartConnector(true);
          if (!WaitConnected(noPrompt)) return ReportUnavailable();
        } else if (m_bPooled && m_nUseCount == 0 && !m_bLocked) {
          if (!TakeFromHost(noTest, itemName, noPrompt)) return false;
        }
      }
      if (!HasInterface()) return false;
      if (wantKind == 4) break;  // a single pass, no test
      if (m_nUseCount > 0 || noTest) break;
      if (ConnTest()) break;
      if (m_bPooled) {
        Release();
        if (!WaitToAskAgain(noPrompt, waiting, since)) return ReportUnavailable();
      } else {
        m_nState = kRetest;
      }
      if (!m_pEnv->IsRunning()) return false;
    }
    ++m_nUseCount;
    m_dwLastUse = GetTickCount();
    return true;
  } catch (...) {
    return false;
  }
}

bool CioDataConn::CheckKind(int wantKind, const WCHAR* wrongKindText) {
  const bool kindOk = wantKind == 3 ? (m_nKind == 2 || m_nKind == 3) : m_nKind == wantKind;
  if (!kindOk) m_pEnv->AddError(m_strSource.GetText(), nullptr, wrongKindText);
  return kindOk;
}

namespace {
constexpr const WCHAR* kNotDatabase = u"source specified is not a database connection";
}  // namespace

bool CioDataConn::CheckDatabase() { return CheckKind(3, kNotDatabase); }

bool CioDataConn::AcquireDatabase(bool noPrompt, bool noTest) {
  return Acquire(3, noPrompt, noTest, nullptr, kNotDatabase);
}
bool CioDataConn::AcquireHost(bool noPrompt, const WCHAR* itemName) {
  return Acquire(4, noPrompt, false, itemName, u"source specified is not a host connection");
}
bool CioDataConn::AcquireEnterprise(bool noPrompt, bool noTest) {
  return Acquire(5, noPrompt, noTest, nullptr, u"source specified is not an enterprise connection");
}
bool CioDataConn::AcquireWebService(bool noPrompt, bool noTest) {
  return Acquire(6, noPrompt, noTest, nullptr, u"source specified is not a web services connection");
}

void CioDataConn::Release() {
  VX_DCHECK_THREAD(m_affinity);
  try {
    if (m_nUseCount > 0) --m_nUseCount;
    if (m_nOpenTrans < 0) m_nOpenTrans = 0;
    m_dwLastUse = GetTickCount();
    if (!m_bPooled || m_nPoolIndex < 0 || m_bLocked || m_nUseCount > 0 || m_nOpenTrans > 0) return;
    if ((m_dwFlags & 2) && !m_pEnv->HostedMode()) {
      VARIANT notify;
      VariantInit(&notify);
      notify.vt = VT_I4;
      notify.lVal = 0;
      if (m_nKind == 5 || m_nKind == 6) CallConnector(m_pOther, u"LogOff", &notify);
      m_dwFlags &= ~2u;
    }
    ReleaseConnectors();
    m_pEnv->ReleaseConn(m_nIndex, m_nPoolIndex);
    m_nPoolIndex = -1;
    m_nState = kReleased;
    m_hWnd = nullptr;
  } catch (...) {
    vx::LogCaught(u"CioDataConn::Release");
  }
}

void CioDataConn::ReleaseAll() {
  if (m_nKind == 0) return;
  for (int n = m_nOpenTrans; n > 0; --n) m_pEnv->EndOpenTransaction(m_nKind, m_nIndex);
  m_nOpenTrans = 0;
  m_nUseCount = 0;
  Release();
}

void CioDataConn::ReleaseAndClose() {
  ReleaseAll();
  if (m_nKind && m_hWnd && m_nIndex != m_pEnv->ReservedConnection()) m_dwLastUse = GetTickCount();
  if (ClosesItsConnector()) {
    m_pEnv->PostToWindow(m_hWnd, kIoMsgTrace, 0, 255);
    m_pEnv->PostToWindow(m_hWnd, kIoMsgClose, 0, 0);
  }
}

bool CioDataConn::ClosesItsConnector() const {
  // A pooled one is the host pool's, and the reserved one stays.
  return m_nKind && !m_bPooled && m_hWnd && m_nIndex != m_pEnv->ReservedConnection();
}

bool CioDataConn::IsActive() {
  // A connector's end reports state 0 (gone) as its window goes: that one is
  // not active, and the close of the connections need not wait on it.
  if (m_hWnd && m_nState != kIdle && m_nState != kReleased && m_nIndex != m_pEnv->ReservedConnection() && GetTickCount() - m_dwLastUse < kIdleAfter)
    return true;
  m_nState = kIdle;
  return false;
}

bool CioDataConn::IsEnding() { return ClosesItsConnector() && m_pEnv->WindowExists(m_hWnd); }

bool CioDataConn::PostControl(int n, WPARAM wParam, LPARAM lParam) {
  return m_hWnd && m_pEnv->PostToWindow(m_hWnd, static_cast<UINT>(kIoMsgControlFirst + n), wParam, lParam);
}

int CioDataConn::FindItem(const WCHAR* name) {
  if (!name || !*name) return 0;
  CmDynArray da;
  return da.Locate(name, m_strItems.GetText(), 2, 0, true, false);
}

bool CioDataConn::MatchItem(const WCHAR* screen, const WCHAR* item) {
  CmDynArray da;
  int s = screen && *screen ? da.Locate(screen, m_strItems.GetText(), 1, 0, true, false) : 0;
  int i = FindItem(item);
  if (!s || !i) return false;
  return s == da.GetInt(da.Extract(m_strItems.GetText(), 3, i, 0), 1, 0);
}

bool CioDataConn::LookupItem(const WCHAR* name, CstrBuf& out) {
  out.Empty();
  int i = FindItem(name);
  if (!i) return false;
  CmDynArray da;
  int menu = da.GetInt(da.Extract(m_strItems.GetText(), 3, i, 0), 1, 0);
  if (menu < 1) return false;
  out.SetText(da.Extract(m_strItems.GetText(), 1, menu, 0));
  return true;
}

void CioDataConn::Reset() {
  // A connection a script opened again after the close was asked (a restart
  // of the connectors waits for the others to go quiet before it forgets
  // them) still runs: forgotten, it would keep its window, its worker and its
  // database open for the rest of the process. Asked twice, it ends once.
  if (m_nIndex != m_pEnv->ReservedConnection()) AskToEnd();
  m_nKind = m_nSubtype = 0;
  m_nPoolIndex = -1;
  m_hWnd = nullptr;
  m_nUseCount = m_nOpenTrans = 0;
  m_strRecord.Empty();
  m_strSource.Empty();
  m_strItems.Empty();
  m_dwFlags = 0;
  ReleaseConnectors();
}

void CioDataConn::ReleaseConnectors() {
  if (IioDB* db = std::exchange(m_pDB, nullptr)) db->Release();
  if (IDispatch* other = std::exchange(m_pOther, nullptr)) other->Release();
}
