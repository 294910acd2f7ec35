#include "localdb/CioDB.h"


#include <chrono>
#include <thread>

#include "common/Check.h"
#include "common/CmDynArray.h"
#include "platform/base/Utf16.h"
#include "data/CSQLiteConn.h"
#include "data/CioVexlo.h"
#include "localdb/CioScriptObject.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Thread.h"

namespace {

// Codes after which the connection is reopened whatever the database.
constexpr LONG kReconnectCodes[] = {11, 10054, 12541, 40002, static_cast<LONG>(0x8000FFFF),
                                    static_cast<LONG>(0x80040E4D), -1022};

const WCHAR* OrEmpty(const WCHAR* text) { return text ? text : u""; }

}  // namespace

CioDB::CioDB() : m_conn(this) { m_conn.m_pDB = this; }

CioDB::~CioDB() {
  WaitWorker();
  // The worker may still hold this object after the deadline: stop it before the members go.
  TerminateThread(1000);
}

void CioDB::KeepAlive() {
  if (m_bSelfRef) return;
  m_bSelfRef = true;
  AddRef();
}

void CioDB::DropSelf() {
  if (!m_bSelfRef) return;
  m_bSelfRef = false;
  Release();  // may delete this object: the caller touches nothing of it afterwards
}

void CioDB::MakeRecord(CmErrorInfo& record, const WCHAR* method, const WCHAR* subject, const WCHAR* description,
                       LONG number) {
  record.Clear();
  record.number = number;
  record.source.SetText(u"CioDB::");
  record.source.Append(OrEmpty(method));
  record.context2.SetText(OrEmpty(subject));
  record.AddDescription(description);
}

// ---- Initialisation and options -----------------------------------------------------

STDMETHODIMP CioDB::Init(LONG hServer, LONG hOwner, BSTR sWndId, LONG iOwnerType, LONG iSource, LONG iItemId,
                         BSTR sProps, LONG* hMsgId) {
  try {
    m_conn.m_nItemId = iItemId;
    m_conn.m_nOwnerType = iOwnerType;
    m_conn.m_nSource = iSource;
    m_conn.m_hServer = reinterpret_cast<HWND>(static_cast<LONG_PTR>(hServer));
    m_conn.m_hOwner = reinterpret_cast<HWND>(static_cast<LONG_PTR>(hOwner));
    m_conn.m_strProps.SetText(OrEmpty(sProps));
    HWND window = nullptr;
    m_conn.NameWindow(OrEmpty(sWndId), &window);
    if (hMsgId) *hMsgId = static_cast<LONG>(reinterpret_cast<LONG_PTR>(window));
    m_conn.ParseProps();
    ApplyOptions();
    CstrBuf name;
    name.Format(u"VxODBCMtx%d", static_cast<int>(GetCurrentProcessId()));
    m_bLockMade = m_openLock.Create(name.GetText());
    if (!m_bLockMade) {
      CmErrorInfo record;
      MakeRecord(record, u"Init", m_conn.m_strSource.GetText(), u"connection synchronization object could not be created");
      ReportError(record, nullptr, true);
    }
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::Init");
  }
  return S_OK;
}

void CioDB::ApplyOptions() {
  CmDynArray da;
  const WCHAR* work = m_conn.m_strWork.GetText();
  m_bQualifySource = da.GetGroupBool(work, 81, false);
  m_bQualifyOwner = da.GetGroupBool(work, 80, false);
  m_bNoValidate = !da.GetGroupBool(work, 26, true);
  m_nCursorType = da.GetGroupBool(work, 29, false) ? 2 : 3;
}

// ---- Worker, open and close -----------------------------------------------------------

bool CioDB::WorkerRunning() { return StillRunning(); }

void CioDB::CloseConnection() { WaitWorker(); }

void CioDB::CommitLeftTransactions() {
  // Each end counts one level off whether or not it reached the file (a
  // commit refused is rolled back and reported).
  while (m_conn.m_nTransactions > 0) {
    const int before = m_conn.m_nTransactions;
    EndTrans(true, nullptr, VARIANT_TRUE);
    if (m_conn.m_nTransactions >= before) break;
  }
}

// Waits in real time: the worker is a real thread, whatever clock the rest reads.
void CioDB::WaitWorker() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWorkerWait);
  while (StillRunning() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  m_pCommand.reset();
  m_pRS.reset();
  m_pQueueRS.reset();
  m_pControlRS.reset();
  m_pSchema.reset();
  m_pCatalog.reset();
  m_pConn.reset();
}

void CioDB::OpenConnection(bool synchronous) {
  WaitWorker();
  m_pConn.reset(CDBConn::Create(m_conn.m_nEngineType, nullptr));
  if (!m_pConn) return;
  if (synchronous)
    EntryPoint();
  else if (!StillRunning())
    StartThread();
}

unsigned long CioDB::EntryPoint() {
  if (!m_bLockMade || !m_openLock.Lock(kOpenLockWait)) return 0;
  m_conn.m_bNotOpen = true;
  m_conn.MarkStart();
  CstrBuf record(m_conn.m_strWork.GetText());
  HRESULT coInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CDBConn* conn = m_pConn.get();
  // Transactions and users are written: a data source that cannot take writes
  // (read-only, locked, not a database) would lose them, so it does not count as open.
  bool opened = conn && conn->Open(record);
  if (opened && !conn->Verify(true)) {
    opened = false;
    conn->Close();  // keeps its error text
  }
  // Queued transactions must outlive a device that loses power mid-write.
  if (opened) CSQLiteConn::UseDurableWrites(conn);
  if (opened) {
    CmDynArray da;
    int kind = da.GetGroupInt(record.GetText(), 2, 0);
    m_nDialect = kind == 2 ? 2 : kind == 5 ? 1 : 0;
    if (kind != 2 && kind != 5) {
      CstrBuf name;
      conn->GetDBMSName(name);
      std::u16string upper = name.GetText();
      WStrUpperInPlace(upper.data());
      if (upper.find(u"ORA") != std::u16string::npos) m_nDialect = 1;
      if (upper.find(u"DB2") != std::u16string::npos) m_nDialect = 2;
    }
    m_conn.m_bNotOpen = false;
    m_conn.NotifyState(kIoStateOpen);
  } else {
    CmErrorInfo error;
    CstrBuf text(u"open database failed - ");
    const WCHAR* reason = conn ? conn->GetErrorText() : nullptr;
    text.Append(reason && *reason ? reason : u"the data source could not be opened");
    MakeRecord(error, u"EntryPoint", m_conn.m_strSource.GetText(), text.GetText());
    ReportError(error, nullptr, true);
    m_conn.NotifyState(kIoStateRetry);
  }
  if (SUCCEEDED(coInit)) CoUninitialize();
  m_openLock.Unlock();
  return 0;
}

STDMETHODIMP CioDB::ConnOpen(LONG* piState) {
  try {
    // A connection asked to end opens nothing more: its window goes in a
    // tick or two, and a database opened now would stay open behind it with
    // nobody to close it. The owner hears that this one is gone and makes
    // a new one.
    if (m_conn.Ending()) {
      if (piState) *piState = kIoStateGone;
      return S_OK;
    }
    if (piState) *piState = m_conn.m_nState.load();
    // Asked from inside a call (its receiver, or an extension holding the
    // connection) or inside a transaction, an open would delete what the call
    // still reads and roll back what the caller means to commit: it waits.
    if (m_conn.Busy()) {
      m_conn.m_bOpenDue = true;
      return S_OK;
    }
    OpenNow();
    if (piState) *piState = m_conn.m_nState.load();
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::ConnOpen");
  }
  return S_OK;
}

void CioDB::OpenNow() {
  try {
    // An open that waited for a call to end finds the connection ending.
    if (m_conn.Ending()) return;
    WaitWorker();
    if (!m_conn.CheckSchedule()) {
      OpenConnection(true);
    } else {
      // WaitWorker has just dropped the connection: every method must see it
      // as not open (a stale open flag made the next Execute use a null one).
      m_conn.m_bNotOpen = true;
      m_conn.m_dwClosed |= 1;
      m_conn.NotifyState(kIoStateHeld);
    }
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::OpenNow");
  }
}

STDMETHODIMP CioDB::ConnTest(VARIANT_BOOL* pbIsOpen) {
  try {
    if (pbIsOpen) *pbIsOpen = VARIANT_FALSE;
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    bool ok = ConnValidate();
    if (pbIsOpen) *pbIsOpen = ok ? VARIANT_TRUE : VARIANT_FALSE;
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::ConnTest");
  }
  return S_OK;
}

bool CioDB::ConnValidate() {
  if (m_bNoValidate) return true;
  if (!EnsureRecordset()) return false;
  DWORD start = GetTickCount();
  if (!m_pRS->Open(m_pConn.get(), u"select count(*) from VexloCC", m_nCursorType, -1, 0)) {
    LONG native = 0, code = 0;
    CstrBuf text;
    for (bool first = true; m_pConn->GetError(first, native, code, text); first = false) {
      CheckReconnect(code);
      CheckReconnect(native);
    }
    m_pRS->Close();
    if (!m_bScratchTried && !IsNotOpen()) {
      m_bScratchTried = true;
      if (!m_pConn->Execute(u"create table VexloCC (pid int)")) m_bNoValidate = true;
    }
    return !IsNotOpen();
  }
  DWORD now = GetTickCount();
  if (now - start > kSlowTest && static_cast<LONG>(now - m_dwWarnAfter) >= 0) {
    m_dwWarnAfter = now + kSlowTestRepeat;
    CmErrorInfo warning;
    MakeRecord(warning, u"ConnValidate", m_conn.m_strSource.GetText(),
               u"The connectivity test was successful but exceeded 10 seconds", 1);
    g_IPC.LogError(warning);
  }
  m_pRS->Close();
  return true;
}

void CioDB::CheckReconnect(LONG code) {
  bool reopen = false;
  for (LONG c : kReconnectCodes) reopen = reopen || code == c;
  if (!reopen && code == static_cast<LONG>(E_FAIL) && m_nDialect != 1) reopen = true;
  if (!reopen && code != 0) {
    CmDynArray da;
    const WCHAR* codes = m_conn.m_strReconnectCodes.GetText();
    CstrBuf hex;
    hex.Format(u"0x%X", static_cast<unsigned>(code));
    reopen = da.LocateInt(code, codes, 0, 0, true, false) > 0 || da.Locate(hex.GetText(), codes, 0, 0, true, false) > 0;
  }
  if (reopen) m_conn.Reopen(true);
}

// ---- The error report ----------------------------------------------------------------

HRESULT CioDB::ReportError(CmErrorInfo& record, IDispatch* pErr, bool log, bool askEngine) {
  std::unique_ptr<CioScriptObject> err;
  if (pErr) {
    err = std::make_unique<CioScriptObject>(pErr);
    if (log) err->GetEnv(record);
  }
  DWORD systemCode = ::GetLastError();
  bool found = false;
  if (m_pConn && askEngine) {
    LONG native = 0, code = 0;
    CstrBuf text;
    for (bool first = true; m_pConn->GetError(first, native, code, text); first = false) {
      // An engine with nothing to tell answers code 0 ("not an error"): a
      // failure of the connector's own that says what went wrong, such as a
      // statement it cannot take apart, keeps its own description alone.
      if (code == 0 && native == 0 && record.description.NotEmpty()) continue;
      CheckReconnect(code);
      CheckReconnect(native);
      if (err) err->AddError(code, native, text.GetText());
      if (!found) {
        record.systemCode = code;
        record.detailCode = native;
      }
      // A recordset's error is often the engine's own, already described.
      if (WStrCmp(record.description.GetText(), text.GetText()) != 0) record.AddDescription(text.GetText());
      found = true;
    }
    m_pConn->ReleaseObjects(false);
  }
  if (!found && systemCode != 0 && record.description.IsEmpty()) {
    CstrBuf message;
    message.AppendSysMessage(systemCode);
    record.AddDescription(message.GetText());
    if (err) err->AddError(static_cast<LONG>(systemCode), 0, message.GetText());
    record.number = static_cast<LONG>(systemCode);
  } else if (err && !found) {
    // Our own errors reach the script as well, or a failure would look like success to it.
    err->AddError(record.number, 0, record.description.GetText());
  }
  m_strLastError.SetText(record.description.GetText());
  if (log) g_IPC.LogError(record);
  err.reset();
  bool healthy = m_conn.m_nState.load() == kIoStateOpen && ConnValidate();
  return healthy ? S_OK : E_FAIL;
}

void CioDB::ReportElapsed(const WCHAR* statement) {
  DWORD ms = GetTickCount() - m_dwStart;
  if (m_conn.m_bTrace)
    m_conn.SendTrace(statement, ms);
  else
    m_conn.NotifyTime(ms);
}

// ---- Log-on, log-off and small methods ----------------------------------------------

STDMETHODIMP CioDB::LogOn(LONG hNotify, BSTR sUID, BSTR sPWD, BSTR sOptions) {
  try {
    m_conn.m_strOptions.SetText(OrEmpty(sOptions));
    CstrBuf item;
    if (sUID) {
      item.Format(u"|USER=%s", sUID);
      m_conn.m_strOptions.Append(item.GetText());
    }
    if (sPWD) {
      item.Format(u"|PASSWD=%s", sPWD);
      m_conn.m_strOptions.Append(item.GetText());
    }
    m_conn.ParseProps();
    ApplyOptions();
    m_conn.TakeNotice(CioDBConn::kNoticeOpen, reinterpret_cast<HWND>(static_cast<LONG_PTR>(hNotify)));
    // As the control messages do: an open just before must not hold this one back a second.
    m_conn.m_dwLastOpen = 0;
    m_conn.Request(CioDBConn::kReqClose | CioDBConn::kReqOpen);
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::LogOn");
  }
  return S_OK;
}

STDMETHODIMP CioDB::LogOff(LONG hNotify) {
  try {
    m_conn.m_strOptions.Empty();
    m_conn.ParseProps();
    ApplyOptions();
    m_conn.TakeNotice(CioDBConn::kNoticeClose, reinterpret_cast<HWND>(static_cast<LONG_PTR>(hNotify)));
    m_conn.Request(CioDBConn::kReqClose | CioDBConn::kReqOpen);
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::LogOff");
  }
  return S_OK;
}

STDMETHODIMP CioDB::GetConnection(IDispatch** ppConn) {
  try {
    if (!ppConn) return S_OK;
    if (*ppConn) (*ppConn)->Release();
    *ppConn = nullptr;
    IUnknown* provider = nullptr;
    if (m_pConn && !IsNotOpen() && m_pConn->GetProviderObject(&provider) && provider) {
      provider->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(ppConn));
      provider->Release();
    }
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::GetConnection");
  }
  return S_OK;
}

STDMETHODIMP CioDB::GetErrMsg(BSTR* sErrMsg) {
  if (!sErrMsg) return S_OK;
  SysFreeString(*sErrMsg);
  *sErrMsg = SysAllocString(m_strLastError.GetText());
  return S_OK;
}

STDMETHODIMP CioDB::ReleaseObjects() {
  try {
    // Asked from inside a call (a message its pump dispatches, a receiver it
    // calls), the release would close what the call still reads: it waits.
    if (m_conn.m_nCalls > 0) {
      m_conn.m_bReleaseDue = true;
      return S_OK;
    }
    for (auto* rs : {m_pRS.get(), m_pQueueRS.get(), m_pControlRS.get()})
      if (rs) rs->Close();
    if (m_pCommand) m_pCommand->Close();
    if (m_pSchema) m_pSchema->Close();
    if (m_pCatalog) m_pCatalog->Close();
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::ReleaseObjects");
  }
  return S_OK;
}

// ---- The control table --------------------------------------------------------------

bool CioDB::CreateControl() {
  if (!EnsureRecordset()) return false;
  struct Table {
    const WCHAR* name;
    const WCHAR* ddl;
  };
  const Table tables[] = {
      {u"Vexlo_Control", u"create table Vexlo_Control (Id %nvarchar%(255) not null primary key, SeqNo int)"},
      {u"Vexlo_Imports", u"create table Vexlo_Imports (DevGuid %nvarchar%(40), TranId %nvarchar%(20))"},
  };
  for (const Table& t : tables) {
    bool exists = m_pRS->Open(m_pConn.get(), t.name, 2, 2, kOpenTableDirect);
    m_pRS->Close();
    if (exists) continue;
    CstrBuf ddl(t.ddl);
    m_pConn->ExpandTypeMacros(ddl);
    if (!m_pConn->Execute(ddl.GetText())) {
      CmErrorInfo record;
      MakeRecord(record, u"CreateControl", ddl.GetText(), nullptr);
      ReportError(record, nullptr, true);
      return false;
    }
    if (t.name == tables[0].name) m_pConn->Execute(u"insert into Vexlo_Control values ('VERSION', 5080)");
  }
  return true;
}

bool CioDB::GetControl(const WCHAR* controlId, LONG& number, bool increment) {
  number = 0;
  if (!m_pConn) return false;
  if (!m_pControlRS) m_pControlRS.reset(m_pConn->CreateRecordset());
  if (!m_pControlRS) return false;
  // The id is a value: quoted with its apostrophes doubled, never pasted in as it is.
  CstrBuf sql(u"select * from Vexlo_Control where Id = '");
  CioVexlo::AppendSqlText(sql, controlId);
  sql.AppendChar(u'\'');
  if (!m_pControlRS->Open(m_pConn.get(), sql.GetText(), 2, 2, -1)) {
    CmErrorInfo record;
    MakeRecord(record, u"GetControl", sql.GetText(), nullptr);
    ReportError(record, nullptr, true);
    m_pControlRS.reset();
    return false;
  }
  m_pControlRS->MoveFirst();
  if (m_pControlRS->IsEOF()) {
    m_pControlRS->AddNew();
    m_pControlRS->SetString(u"Id", OrEmpty(controlId));
  } else {
    number = m_pControlRS->GetLong(u"SeqNo");
  }
  if (!increment) return true;
  ++number;
  return SetControl(number);
}

bool CioDB::SetControl(LONG number) {
  if (!m_pControlRS) return false;
  bool ok = m_pControlRS->SetLong(u"SeqNo", number) && m_pControlRS->Update();
  if (!ok) {
    CmErrorInfo record;
    MakeRecord(record, u"SetControl", m_conn.m_strSource.GetText(), u"Vexlo_Control update failed");
    ReportError(record, nullptr, true);
  }
  m_pControlRS->Close();
  m_pControlRS.reset();
  return ok;
}
