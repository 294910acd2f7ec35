/*
 * Gives scripts transactions, selects and log-on over enterprise connections. Members that take a
 * source turn it into a connection index through Resolve, while MakeList and ReadData work on the
 * default connection that SetSession chooses. Transaction levels are counted on the connection,
 * and each level holds one use of it from BeginTrans until EndTrans; the wish for a hard release
 * is a single flag in this object, whatever the connection. LogOn and LogOff share LogCall, which
 * waits for an answer that arrives by message, so a connection pointer from before the wait must
 * not be used after it.
 */
#include "engine/script/classes/CvbaERP.h"

#include "common/CmDynArray.h"
#include "common/VarArgs.h"
#include "engine/script/EnvTypeLib.h"
#include "platform/kernel/Clock.h"

namespace {

using vx::Method;
using R = CvbaERP;

// Callers that bound early keep the numeric ids, so a new member needs a new id and the existing
// ones must stay with their methods.
constexpr vx::DispMember kMembers[] = {
    Method<&R::BeginTrans>(1, u"BeginTrans(Optional ByRef Source As Variant) As Boolean"),
    Method<&R::CommitTrans>(2, u"CommitTrans(Optional ByRef Source As Variant) As Boolean"),
    Method<&R::LogOff>(3, u"LogOff(ByRef Source As Variant) As Boolean"),
    Method<&R::LogOn>(4, u"LogOn(ByRef Source As Variant, Optional ByRef UserId As Variant, "
                         u"Optional ByRef Password As Variant, Optional ByRef Options As Variant) As Boolean"),
    Method<&R::MakeList>(5, u"MakeList(ByRef SQL As String, Optional ReturnAllColumns As Boolean = False, "
                            u"Optional Normalize As Boolean = False, Optional ScaleDecimals As Boolean = True, "
                            u"Optional MaxRows As Long = 500) As String"),
    Method<&R::ReadData>(6, u"ReadData(ByRef SQL As String, ByRef Columns As Variant, ByRef Rows As Variant) As Boolean"),
    Method<&R::RollbackTrans>(7, u"RollbackTrans(Optional ByRef Source As Variant) As Boolean"),
    Method<&R::SetHardRelease>(8, u"SetHardRelease()"),
    Method<&R::SetSession>(9, u"SetSession(ByRef Source As Variant) As Boolean"),
};

// SetSession stores the default index under this kind and SessionConnection reads it back, so both
// have to use the same number.
constexpr int kEnterprise = 5;

}  // namespace

const vx::DispInterface CvbaERP::kDispInterface{"5E2A7C31-0500-7662-6145-525000000000"_guid, u"_vbaERP", kMembers,
                                                &kVexloEnvLib,
                                                TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE};

// The threshold is read once per object; a property changed later does not reach an ERP object
// that already exists.
CvbaERP::CvbaERP() { m_nTraceThreshold = CmDynArray::Shared().GetGroupInt(GetEnvProps().GetText(), 93, 0); }

// The environment's pointer is cleared only while it still names this object: another ERP object
// attached later may have taken the place, and its entry must survive.
CvbaERP::~CvbaERP() {
  if (m_pEnv && m_pEnv->m_pEnterprise == this) m_pEnv->m_pEnterprise = nullptr;
}

// The old environment is unhooked first, while m_pEnv still leads to it. The object attached last
// becomes the one the environment calls for ReleaseConn, and a null env only detaches.
CvbaLink& CvbaERP::Attach(CmEnvironment* env) {
  if (m_pEnv && m_pEnv->m_pEnterprise == this) m_pEnv->m_pEnterprise = nullptr;
  CvbaLink::Attach(env);
  if (env) env->m_pEnterprise = this;
  return *this;
}

void CvbaERP::Report(const WCHAR* method, const WCHAR* text, const WCHAR* parameter, bool translate) {
  ReportScriptError(m_pEnv, m_ErrorInfo, u"ERP", method, parameter, text, translate);
}

// Hands back the error code so that a caller can report and return in one statement; the callers
// have set their results to false or empty before that.
HRESULT CvbaERP::Invalid(const WCHAR* method, const WCHAR* parameter, bool translate) {
  Report(method, u"invalid source specified", parameter, translate);
  return E_INVALIDARG;
}

// The pointer is null when there is no connection, no connector object behind it, or one without
// this interface, so each caller tests it before a call.
vx::ComPtr<IioERP> CvbaERP::Connector(CioDataConn* conn) {
  vx::ComPtr<IioERP> erp;
  if (conn && conn->GetOther()) conn->GetOther()->QueryInterface(IID_IioERP, erp.PutVoid());
  return erp;
}

// The unsigned subtraction stays right when the tick counter wraps: a start of 0xFFFFFFF0 and a
// present count of 0x10 give 0x20, that is 32 ms. Call it straight after the connector returns, or
// other work is counted in.
void CvbaERP::Trace(const WCHAR* method, const WCHAR* argument, DWORD start) {
  m_nLastElapsed = static_cast<LONG>(GetTickCount() - start);
  TraceSlowCall(m_TraceInfo, u"ERP", method, argument, m_nLastElapsed, m_nTraceThreshold);
}

// Takes the name in the loose way, where SetSession asks for an exact one. An index without a
// connection behind it becomes -1, so a caller that gets 0 or more may use ConnectionAt without a
// null test, as long as no messages run in between.
int CvbaERP::Resolve(VARIANT* source) {
  CioDataEnv* data = DataEnvOf(m_pEnv);
  CstrBuf name;
  ArgText(source, name);
  int index = -1;
  if (data) CmDataServices(data).ResolveEnterprise(name.GetText(), index, false);
  return ConnectionAt(m_pEnv, index) ? index : -1;
}

// Checks the stored default again on each call, since the connection it points to may have gone
// after SetSession chose it.
int CvbaERP::SessionConnection() {
  CioDataEnv* data = DataEnvOf(m_pEnv);
  int index = data ? data->DefaultIndex(kEnterprise) : -1;
  return ConnectionAt(m_pEnv, index) ? index : -1;
}

// Opens one level. If the connection cannot be acquired the script gets False with S_OK and no
// level is counted, so no commit or rollback is owed for it.
HRESULT CvbaERP::BeginTrans(VARIANT* source, VARIANT_BOOL* ok) {
  return GuardMember([&]() -> HRESULT {
    *ok = VARIANT_FALSE;
    if (m_pEnv) m_pEnv->ClearErrors();
    CstrBuf name;
    ArgText(source, name);
    int index = Resolve(source);
    if (index < 0) return Invalid(u"CvbaERP::BeginTrans", name.GetText());
    CioDataConn* conn = ConnectionAt(m_pEnv, index);
    if (!conn->AcquireEnterprise(false, false)) return S_OK;
    vx::ComPtr<IioERP> erp = Connector(conn);
    DWORD start = GetTickCount();
    if (erp) erp->TranBegin(ErrSink(m_pEnv), ok);
    Trace(u"BeginTrans", u"", start);
    // The level counts whatever the connector answered; its use stays held for it.
    ++conn->m_nOpenTrans;
    return S_OK;
  });
}

// Closes one level for both CommitTrans and RollbackTrans. It is the counterpart of BeginTrans:
// each level taken off the count also gives back the one use of the connection that BeginTrans
// acquired.
HRESULT CvbaERP::EndTrans(VARIANT* source, VARIANT_BOOL* ok, bool commit) {
  return GuardMember([&]() -> HRESULT {
    *ok = VARIANT_FALSE;
    if (m_pEnv) m_pEnv->ClearErrors();
    const WCHAR* method = commit ? u"CvbaERP::CommitTrans" : u"CvbaERP::RollbackTrans";
    CstrBuf name;
    ArgText(source, name);
    int index = Resolve(source);
    if (index < 0) return Invalid(method, name.GetText());
    CioDataConn* conn = ConnectionAt(m_pEnv, index);
    // Without an open level there is no held use either; going on would take the count below zero
    // and release a use that somebody else holds.
    if (conn->m_nOpenTrans <= 0) {
      Report(method, u"not in a BeginTrans block", name.GetText());
      return S_OK;
    }
    // A hard release goes with a commit or the outermost rollback, then is spent.
    bool hard = (commit || conn->m_nOpenTrans == 1) && m_bHardRelease;
    // The flag is cleared only after hard has been worked out from it. With two levels open and
    // the flag set, an inner rollback sends False and keeps the flag, then the outer rollback at
    // level 1 sends True and clears it; a commit at level 2 would send and clear it at once.
    if (commit || conn->m_nOpenTrans == 1) m_bHardRelease = false;
    vx::ComPtr<IioERP> erp = Connector(conn);
    DWORD start = GetTickCount();
    if (erp) {
      if (commit)
        erp->TranCommit(VBool(hard), ErrSink(m_pEnv), ok);
      else
        erp->TranRollback(VBool(hard), ErrSink(m_pEnv), ok);
    }
    Trace(commit ? u"CommitTrans" : u"RollbackTrans", u"", start);
    // The level ends even if the connector is missing or refuses, so a False result does not mean
    // that the script can try the same level again.
    --conn->m_nOpenTrans;
    conn->Release();
    return S_OK;
  });
}

HRESULT CvbaERP::CommitTrans(VARIANT* source, VARIANT_BOOL* ok) { return EndTrans(source, ok, true); }
HRESULT CvbaERP::RollbackTrans(VARIANT* source, VARIANT_BOOL* ok) { return EndTrans(source, ok, false); }

// Closes a single level per call, so a count of 2 becomes 1. It commits like EndTrans and spends
// the hard-release flag, but does not give back a use of the connection, and the connector's
// answer in done goes no further.
void CvbaERP::ReleaseConn(int index) {
  CioDataConn* conn = ConnectionAt(m_pEnv, index);
  if (!conn || conn->m_nOpenTrans <= 0) return;
  vx::ComPtr<IioERP> erp = Connector(conn);
  VARIANT_BOOL done = VARIANT_FALSE;
  if (erp) erp->TranCommit(VBool(m_bHardRelease), ErrSink(m_pEnv), &done);
  --conn->m_nOpenTrans;
  m_bHardRelease = false;
}

// Nothing is sent here. The flag waits for the next commit or outermost rollback, on whichever
// connection that happens to be.
HRESULT CvbaERP::SetHardRelease() {
  m_bHardRelease = true;
  return S_OK;
}

// The choice is stored in the data environment and not in this object, so it holds for whatever
// else reads the default of this kind. When the name is not found the former default stays.
HRESULT CvbaERP::SetSession(VARIANT* source, VARIANT_BOOL* ok) {
  return GuardMember([&]() -> HRESULT {
    *ok = VARIANT_FALSE;
    if (m_pEnv) m_pEnv->ClearErrors();
    CstrBuf name;
    ArgText(source, name);
    CioDataEnv* data = DataEnvOf(m_pEnv);
    int index = -1;
    // Strict: only an enterprise connection named exactly by Source.
    if (data) CmDataServices(data).ResolveEnterprise(name.GetText(), index, true);
    if (!ConnectionAt(m_pEnv, index)) return Invalid(u"CvbaERP::SetSession", name.GetText());
    // A missing data environment leaves index at -1 and ends at the check above, which is why data
    // is used here without a test.
    data->SetDefaultIndex(kEnterprise, index);
    *ok = VARIANT_TRUE;
    return S_OK;
  });
}

HRESULT CvbaERP::MakeList(BSTR* sql, VARIANT_BOOL allColumns, VARIANT_BOOL normalize, VARIANT_BOOL scaleDecimals,
                          LONG maxRows, BSTR* out) {
  return GuardMember([&]() -> HRESULT {
    // The result is made a valid empty text first, so every early return below hands the script an
    // empty list.
    ResultBstr(out, u"");
    if (m_pEnv) m_pEnv->ClearErrors();
    CstrBuf statement;
    SubstituteStatement(m_pEnv, sql, statement);
    // text points into statement, so statement must stay unchanged until the last use of text in
    // the trace.
    const WCHAR* text = statement.GetText();
    int index = SessionConnection();
    if (index < 0) return Invalid(u"CvbaERP::MakeList", text);
    CvbaConnUse use(m_pEnv);
    if (!use.Enterprise(index)) return S_OK;
    vx::ComPtr<IioERP> erp = use.Other<IioERP>(IID_IioERP);
    if (!erp) return S_OK;
    BSTR b = SysAllocString(text), cols = nullptr, list = nullptr;
    DWORD start = GetTickCount();
    erp->SelectList(b, maxRows, allColumns, normalize, scaleDecimals, &cols, &list, ErrSink(m_pEnv));
    Trace(u"MakeList", text, start);
    // The result is taken from list before list is freed. The column names in cols are not part of
    // this member's result, but the connector allocated them and they have to be freed as well.
    ResultBstr(out, TextOf(list));
    SysFreeString(b);
    SysFreeString(cols);
    SysFreeString(list);
    return S_OK;
  });
}

HRESULT CvbaERP::ReadData(BSTR* sql, VARIANT* columns, VARIANT* rows, VARIANT_BOOL* ok) {
  return GuardMember([&]() -> HRESULT {
    *ok = VARIANT_FALSE;
    PutArgString(columns, u"");
    PutArgString(rows, u"");
    // The result is worked out at the end from an empty error list, so errors left by earlier
    // calls have to go first or a good read would come back as False.
    if (m_pEnv) m_pEnv->ClearErrors();
    CstrBuf statement;
    SubstituteStatement(m_pEnv, sql, statement);
    const WCHAR* text = statement.GetText();
    int index = SessionConnection();
    if (index < 0) return Invalid(u"CvbaERP::ReadData", text);
    CvbaConnUse use(m_pEnv);
    if (!use.Enterprise(index)) return S_OK;
    vx::ComPtr<IioERP> erp = use.Other<IioERP>(IID_IioERP);
    if (!erp) return S_OK;
    BSTR b = SysAllocString(text), cols = nullptr, data = nullptr;
    DWORD start = GetTickCount();
    erp->SelectArray(b, &cols, &data, ErrSink(m_pEnv));
    Trace(u"ReadData", text, start);
    // Both texts are handed over even when the connector reported errors; the script has to look
    // at the Boolean to know whether they are complete.
    PutArgString(columns, TextOf(cols));
    PutArgString(rows, TextOf(data));
    SysFreeString(b);
    SysFreeString(cols);
    SysFreeString(data);
    *ok = VBool(!m_pEnv || m_pEnv->Errors().empty());
    return S_OK;
  });
}

// ---- Log-on and log-off ------------------------------------------------------------------

template <class Call>
bool CvbaERP::LogCall(int index, const WCHAR* method, Call&& call) {
  // Acquires a use, asks the connector, waits for its posted answer and gives the use back. m_pEnv
  // is used without a test, so callers must have refused a null environment, as LogOn and LogOff
  // do.
  CioDataConn* conn = ConnectionAt(m_pEnv, index);
  // The connection need not be open yet: logging on is what opens it.
  if (!conn || !conn->AcquireEnterprise(false, true)) return false;
  vx::ComPtr<IioERP> erp = Connector(conn);
  // Read before the call, since the connection may be gone once messages have run.
  const LONG timeout = conn->GetTimeout();
  DWORD start = GetTickCount();
  bool answered = false;
  // Has to come before the call: the answer is posted by the connector, and the environment must
  // already be expecting it when it arrives.
  m_pEnv->ExpectConnectorResult(index);
  // The wait starts only if the connector accepted the call; otherwise no answer would come and
  // the script would sit out the whole timeout.
  if (erp && SUCCEEDED(call(erp.Get(), *conn))) answered = WaitForLogOnResult(m_pEnv, index, timeout);
  Trace(method, u"", start);
  // Messages ran during the wait: the connection is looked up again.
  if ((conn = ConnectionAt(m_pEnv, index))) conn->Release();
  // Both parts are needed: a timeout gives no answer, and an answer other than 1 is a refusal.
  return answered && m_pEnv->ConnectorResult(index) == 1;
}

// A first log-on takes two uses: the one of LogCall, returned after the wait, and one that goes
// with the kLoggedOn mark. A repeated log-on finds the mark and takes only the first. The mark is
// set before the connector is asked, so a refused log-on leaves it in place, and LogOff gives back
// both mark and use.
HRESULT CvbaERP::LogOn(VARIANT* source, VARIANT* user, VARIANT* password, VARIANT* options, VARIANT_BOOL* ok) {
  return GuardMember([&]() -> HRESULT {
    *ok = VARIANT_FALSE;
    if (!m_pEnv) return S_OK;
    m_pEnv->ClearErrors();
    CstrBuf name;
    ArgText(source, name);
    int index = Resolve(source);
    if (index < 0) return Invalid(u"CvbaERP::LogOn", name.GetText(), true);
    // Left-out user and password go as null texts, left-out options as empty.
    CstrBuf uid, pwd, opts;
    bool hasUser = Given(user) && ArgText(user, uid);
    // The password is passed on in the form that ToHex leaves; if that step fails, hasPassword is
    // false and the connector gets a null text, as for a left-out password.
    bool hasPassword = Given(password) && ArgText(password, pwd) && pwd.ToHex();
    if (Given(options)) ArgText(options, opts);
    *ok = VBool(LogCall(index, u"LogOn", [&](IioERP* erp, CioDataConn& conn) {
      // The first log-on that reaches the connector marks the connection and
      // holds one use for as long as it stays logged on.
      if (!(conn.m_dwFlags & CioDataConn::kLoggedOn) && conn.AcquireEnterprise(false, true))
        conn.m_dwFlags |= CioDataConn::kLoggedOn;
      BSTR u = hasUser ? SysAllocString(uid.GetText()) : nullptr;
      BSTR p = hasPassword ? SysAllocString(pwd.GetText()) : nullptr;
      BSTR o = SysAllocString(opts.GetText());
      HRESULT hr = erp->LogOn(NotifyWindow(m_pEnv), u, p, o);
      SysFreeString(u);
      SysFreeString(p);
      SysFreeString(o);
      return hr;
    }));
    return S_OK;
  });
}

HRESULT CvbaERP::LogOff(VARIANT* source, VARIANT_BOOL* ok) {
  return GuardMember([&]() -> HRESULT {
    *ok = VARIANT_FALSE;
    if (!m_pEnv) return S_OK;
    m_pEnv->ClearErrors();
    CstrBuf name;
    ArgText(source, name);
    int index = Resolve(source);
    if (index < 0) return Invalid(u"CvbaERP::LogOff", name.GetText(), true);
    CioDataConn* conn = ConnectionAt(m_pEnv, index);
    // Without the mark no use is held for a log-on, so there would be nothing to give back after
    // the call.
    if (!(conn->m_dwFlags & CioDataConn::kLoggedOn)) {
      Report(u"CvbaERP::LogOff", u"connection is not logged in", name.GetText(), true);
      return S_OK;
    }
    bool done = LogCall(index, u"LogOff", [&](IioERP* erp, CioDataConn&) { return erp->LogOff(NotifyWindow(m_pEnv)); });
    // The mark and the use it held go whatever the connector answered.
    if ((conn = ConnectionAt(m_pEnv, index)) && (conn->m_dwFlags & CioDataConn::kLoggedOn)) {
      // The mark goes together with its use, so a second LogOff stops at the test above and cannot
      // release the connection twice.
      conn->m_dwFlags &= ~CioDataConn::kLoggedOn;
      conn->Release();
    }
    *ok = VBool(done);
    return S_OK;
  });
}
