/*
 * Runs script and engine requests against database connections: it finds the connection a request
 * means, passes the work to that connection's connector, times it and turns the outcome into
 * return values. SQL texts go through SqlConnection, which picks the connection and edits the
 * text; transactions and log-ons go through ResolveUserDatabase. Connectors report failures in the
 * environment's error list, so these calls clear the list first and read it afterwards to judge
 * success. The connection map carries transaction depth from call to call, and KeepLevels has to
 * correct it before a level begins or ends.
 */
#include "engine/script/classes/CvbaDB.h"

#include <string>

#include "common/CmDynArray.h"
#include "common/VarArgs.h"
#include "engine/script/EnvTypeLib.h"
#include "engine/script/classes/CvbaErr.h"
#include "platform/kernel/Clock.h"
#include "platform/window/PumpingCall.h"
#include "platform/window/Window.h"
#include "engine/script/CvbaConnUse.h"
#include "engine/runtime/CmMenu.h"

namespace {

using vx::Method;

// Ties each method to its number and to the signature scripts see. Defaults of optional arguments
// stand only in these texts, since the C++ declarations have none: a MakeList call without MaxRows
// gets its 500 from here. A change to a method's parameters has to be made in both places.
constexpr vx::DispMember kMembers[] = {
    Method<&CvbaDB::BeginTrans>(1, u"BeginTrans(Optional ByRef Source As Variant) As Boolean"),
    Method<&CvbaDB::CommitTrans>(2, u"CommitTrans(Optional ByRef Source As Variant) As Boolean"),
    Method<&CvbaDB::Count>(3, u"Count(Rows As String) As Variant"),
    Method<&CvbaDB::Execute>(4, u"Execute(ByRef SQL As String, Optional ByRef Cols As Variant, "
                                u"Optional ByRef Rows As Variant) As Variant"),
    Method<&CvbaDB::Extract>(5, u"Extract(Cols As String, Rows As String, RecNo As Integer, "
                                u"ByRef FldNo As Variant) As Variant"),
    Method<&CvbaDB::LogOff>(6, u"LogOff(ByRef Source As Variant) As Boolean"),
    Method<&CvbaDB::LogOn>(7, u"LogOn(ByRef Source As Variant, Optional ByRef UserId As Variant, "
                              u"Optional ByRef Password As Variant, Optional ByRef Options As Variant) As Boolean"),
    Method<&CvbaDB::MakeList>(8, u"MakeList(ByRef SQL As String, Optional RtnAllCols As Boolean = False, "
                                 u"Optional Normalize As Boolean = False, Optional ScaleDecimals As Boolean = True, "
                                 u"Optional MaxRows As Long = 500) As String"),
    Method<&CvbaDB::OpenResultset>(9, u"OpenResultset(ByRef SQL As String, Optional CursorType As Long = -1, "
                                      u"Optional LockType As Long = -1) As Object"),
    Method<&CvbaDB::RedirectDataSource>(10, u"RedirectDataSource(ByRef FromSource As Variant, "
                                            u"ByRef ToSource As Variant) As Boolean"),
    Method<&CvbaDB::RollbackTrans>(11, u"RollbackTrans(Optional ByRef Source As Variant) As Boolean"),
    Method<&CvbaDB::SaveBitmap>(12, u"SaveBitmap(TableName As String, FieldName As String, Data As Byte(), "
                                    u"Optional ByRef WhereClause As Variant) As Boolean"),
    Method<&CvbaDB::UseDataSource>(13, u"UseDataSource(ByRef Source As Variant) As Boolean"),
};

constexpr const WCHAR* kInvalidSource = u"invalid source specified";
// Reported by EndTrans when code running inside a later pumping call tries to end a level that was
// begun before that call.
constexpr const WCHAR* kOuterLevel =
    u"the transaction was begun before a call still under way; it stays open for the code that began it";

// Accepts one to nine decimal digits and nothing else: no sign, no blanks. Nine digits give at
// most 999999999, which fits a LONG, so the sum cannot overflow. "12" gives 1, then 1 * 10 + 2 =
// 12; "-1" and "3a" are refused and so are treated as names by the callers. After a refusal n may
// hold the digits read so far and must not be used.
bool IsNumber(const WCHAR* s, LONG& n) {
  n = 0;
  if (!s || !*s) return false;
  for (const WCHAR* p = s; *p; ++p) {
    if (*p < u'0' || *p > u'9' || p - s > 8) return false;
    n = n * 10 + (*p - u'0');
  }
  return true;
}

}  // namespace

// The flags publish the interface as dual and closed: TYPEFLAG_FNONEXTENSIBLE tells callers that
// no members beyond the table above turn up at run time.
const vx::DispInterface CvbaDB::kDispInterface{"5E2A7C31-0500-7662-6144-420000000000"_guid, u"_vbaDB", kMembers,
                                               &kVexloEnvLib,
                                               TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE};

// ---- The engine connection's connector ------------------------------------------------

bool CvbaDbEngineConnector::Outcome(CmEnvironment* env, bool ok, const WCHAR* method, const WCHAR* reason) {
  // Success passes straight through, and without an environment there is no list to queue on, so
  // the bare flag goes back.
  if (ok || !env) return ok;
  CmErrorInfo record;
  LONG native = 0, code = 0;
  CstrBuf text;
  // The fallback text covers both a null connection and one that has no error to give; the two
  // codes then stay 0.
  if (!m_pDb || !m_pDb->GetError(true, native, code, text)) text.SetText(u"the database connection is not open");
  // A reason replaces the text only. The codes still come from the connection, so a record set's
  // message can stand beside the connection's error numbers.
  if (reason && *reason) text.SetText(reason);
  record.SetSource(u"DB", method);
  record.systemCode = code;
  record.detailCode = native;
  record.description.SetText(text.GetText());
  env->QueueError(record);
  return false;
}

// The null test comes first in the expression, so a missing connection counts as a failed call and
// Outcome reports it instead of the pointer being followed. The next three methods work the same
// way.
bool CvbaDbEngineConnector::BeginTrans(CmEnvironment* env) {
  return Outcome(env, m_pDb && m_pDb->BeginTrans(), u"BeginTrans");
}
bool CvbaDbEngineConnector::CommitTrans(CmEnvironment* env) {
  return Outcome(env, m_pDb && m_pDb->CommitTrans(), u"CommitTrans");
}
bool CvbaDbEngineConnector::RollbackTrans(CmEnvironment* env) {
  return Outcome(env, m_pDb && m_pDb->RollbackTrans(), u"RollbackTrans");
}
bool CvbaDbEngineConnector::Execute(CmEnvironment* env, const WCHAR* sql) {
  return Outcome(env, m_pDb && m_pDb->Execute(sql), u"Execute");
}

// Both texts are emptied before anything can fail, so a caller never reads the previous query's
// data. Failures are recorded under "Execute", the script call this read mostly serves, even when
// the engine's own reads or SelectList came here.
bool CvbaDbEngineConnector::SelectArray(CmEnvironment* env, const WCHAR* sql, CstrBuf& columns, CstrBuf& rows) {
  columns.Empty();
  rows.Empty();
  if (!m_pDb) return Outcome(env, false, u"Execute");
  // The unique_ptr owns the record set, so the early returns below release it too.
  std::unique_ptr<CDBRecordset> rs(m_pDb->CreateRecordset());
  if (!rs) return Outcome(env, false, u"Execute");
  if (!rs->Open(m_pDb, sql, -1, -1, kOpenStatement)) return Outcome(env, false, u"Execute", rs->GetErrorText());
  rs->GetFieldNames(columns);
  // The column names are already filled in at this point; they are dropped again so that a failed
  // read does not leave headings behind.
  if (!rs->GetRows(rows)) {
    columns.Empty();
    return Outcome(env, false, u"Execute", rs->GetErrorText());
  }
  rs->Close();
  return true;
}

// Builds the image in the order its reader needs: column count, names, row count, values. Two
// columns and three rows give 2, two names, 3, then six strings, with no marks between rows; the
// reader has to derive the row limits from the column count.
bool CvbaDbEngineConnector::SelectBytes(CmEnvironment* env, const WCHAR* sql, CbyteBuf& bytes) {
  bytes.Empty();
  if (!m_pDb) return Outcome(env, false, u"Execute");
  std::unique_ptr<CDBRecordset> rs(m_pDb->CreateRecordset());
  if (!rs) return Outcome(env, false, u"Execute");
  if (!rs->Open(m_pDb, sql, -1, -1, kOpenStatement)) return Outcome(env, false, u"Execute", rs->GetErrorText());
  LONG columns = rs->GetFieldCount();
  bytes.WriteShort(columns);
  for (LONG c = 0; c < columns; ++c) bytes.WriteString(rs->GetFieldName(c));
  // Values gather in a buffer of their own because the row count stands before them in the image
  // and is known only when the loop has ended.
  CbyteBuf values;
  LONG rows = 0;
  rs->MoveFirst();
  for (; !rs->IsEOF(); rs->MoveNext()) {
    for (LONG c = 0; c < columns; ++c) values.WriteString(rs->GetString(c, false));
    ++rows;
  }
  // The loop can end on a failed fetch as well as on the last row, so this is asked before the
  // count is written; a partial result would otherwise pass for a complete one.
  if (rs->HasFailed()) {
    bytes.Empty();
    return Outcome(env, false, u"Execute", rs->GetErrorText());
  }
  rs->Close();
  bytes.WriteLong(rows);
  values.SetReadPos(0);
  bytes.AppendBuf(values);
  return true;
}

// Always returns false, so that an override point can queue the error and refuse in one statement.
// Without an environment the refusal is silent.
bool CvbaDbConnector::Unsupported(CmEnvironment* env, const WCHAR* method) {
  if (!env) return false;
  CmErrorInfo record;
  record.SetSource(u"DB", method);
  record.description.SetText(u"the connection does not offer this call");
  env->QueueError(record);
  return false;
}

// This and the next methods are the answers of a connector that does not override them. Each
// clears its output argument, where it has one, before refusing, so the caller finds an empty
// list, a null object or number 0 rather than an old value.
bool CvbaDbConnector::SelectList(CmEnvironment* env, const WCHAR*, LONG, bool, bool, bool, CstrBuf& list) {
  list.Empty();
  return Unsupported(env, u"MakeList");
}
// CvbaDbEngineConnector keeps this default, as it does those for SaveBitmap, the queue, LogOn and
// LogOff; over such a connection these calls end in the queued error.
bool CvbaDbConnector::SelectRS(CmEnvironment* env, const WCHAR*, LONG, LONG, IDispatch** rs) {
  if (rs) *rs = nullptr;
  return Unsupported(env, u"OpenResultset");
}
bool CvbaDbConnector::SetBinaryField(CmEnvironment* env, const WCHAR*, const WCHAR*, const WCHAR*, SAFEARRAY*) {
  return Unsupported(env, u"SaveBitmap");
}
bool CvbaDbConnector::AddQueueItem(CmEnvironment* env, const WCHAR*, const CbyteBuf&, LONG& seqNo) {
  seqNo = 0;
  return Unsupported(env, u"QueueMacro");
}
bool CvbaDbConnector::LogOn(CmEnvironment* env, HWND, const WCHAR*, const WCHAR*, const WCHAR*) {
  return Unsupported(env, u"LogOn");
}
bool CvbaDbConnector::LogOff(CmEnvironment* env, HWND) { return Unsupported(env, u"LogOff"); }

// Builds the pick-list text from a plain SelectArray. Apart from what the two text helpers change,
// a row 1, Ann under the columns ID, NAME becomes 1 U+0002 1 U+0002 Ann, then U+0004, then ID
// U+0001 NAME: the key comes once for selection and again as the first shown field. The
// all-columns and scale-decimals flags have no effect here.
bool CvbaDbEngineConnector::SelectList(CmEnvironment* env, const WCHAR* sql, LONG maxRows, bool, bool normalize,
                                       bool, CstrBuf& list) {
  list.Empty();
  CstrBuf columns, rows;
  if (!SelectArray(env, sql, columns, rows)) return false;
  // Each row keyed by its first column and shown whole; one column heading per column.
  std::u16string items;
  LONG count = 0;
  for (const std::u16string& row : CmDynArray::SplitList(rows.GetText(), 0x0001)) {
    // The empty test stops a result without rows from adding a blank item, should splitting an
    // empty text yield one piece. A limit of 0 or less means no limit. The rows have been read in
    // full by now, so the limit shortens the list, not the query.
    if (rows.IsEmpty() || (maxRows > 0 && count == maxRows)) break;
    ++count;
    if (!items.empty()) items += u'\x0001';
    items += PickSelectionText(row.substr(0, row.find(u'\x0002')).c_str());
    for (const std::u16string& field : CmDynArray::SplitList(row, 0x0002)) {
      items += u'\x0002';
      items += PickColumnText(field.c_str(), normalize);
    }
  }
  std::u16string heads(columns.GetText());
  // SelectArray separates column names with U+0002, but in a list that mark divides the fields of
  // one item; headings are items of their own and need U+0001.
  for (WCHAR& ch : heads)
    if (ch == u'\x0002') ch = u'\x0001';
  items += u'\x0004';
  items += heads;
  list.SetText(items.c_str());
  return true;
}

// ---- DB -------------------------------------------------------------------------------

CvbaDB::CvbaDB() { m_nTraceThreshold = CmDynArray::Shared().GetGroupInt(GetEnvProps().GetText(), 92, 0); }

// The environment holds a plain pointer to this object, which would dangle after destruction. It
// is cleared only while it still points here, since another DB object may have attached itself
// since.
CvbaDB::~CvbaDB() {
  if (m_pEnv && m_pEnv->m_pDataRoad == this) m_pEnv->m_pDataRoad = nullptr;
}

CvbaLink& CvbaDB::Attach(CmEnvironment* env) {
  // Has to run before the base class attaches, while m_pEnv still names the old environment;
  // otherwise that one would keep pointing at an object that now serves another. Attaching to null
  // thus simply withdraws the road.
  if (m_pEnv && m_pEnv->m_pDataRoad == this) m_pEnv->m_pDataRoad = nullptr;
  CvbaLink::Attach(env);
  if (env) env->m_pDataRoad = this;
  return *this;
}

// Registers a connection or renews the one under the same number. The default is worked out afresh
// each time, because a new entry may have a lower number and a renewed one may have changed kind;
// the map is ordered by number, so the first match is the lowest.
void CvbaDB::AddConnection(LONG number, const WCHAR* name, LONG kind, std::unique_ptr<CvbaDbConnector> connector) {
  Connection& c = m_Connections[number];
  c.name.SetText(name ? name : u"");
  c.kind = kind;
  c.connector = std::move(connector);
  // The default is the lowest-numbered user database.
  m_nDefaultSource = -1;
  for (auto& [n, conn] : m_Connections)
    if (n >= 1 && conn.kind == kKindUserDb) {
      m_nDefaultSource = n;
      break;
    }
}

// The pointer stays good while further connections are added, since std::map does not move its
// elements. Callers rely on that when they hold it across a connector call.
CvbaDB::Connection* CvbaDB::At(LONG number) {
  auto it = m_Connections.find(number);
  return it == m_Connections.end() ? nullptr : &it->second;
}

LONG CvbaDB::Depth(LONG number) const {
  auto it = m_Connections.find(number);
  return it == m_Connections.end() ? 0 : it->second.depth;
}

// The redirect and the forced connection live in the data connection layer,
// so that every road to the data (SearchList, TM, Server ...) resolves as
// this object does.
LONG CvbaDB::Follow(LONG number) {
  // Without a data connection layer there are no redirects, and the number stands for itself.
  CioDataEnv* data = DataEnvOf(m_pEnv);
  return data ? CmDataServices(data).RedirectOf(number) : number;
}

LONG CvbaDB::SelectedSource() const {
  CioDataEnv* data = DataEnvOf(m_pEnv);
  return data ? data->ForcedIndex() : -1;
}

void CvbaDB::Select(LONG number) {
  if (CioDataEnv* data = DataEnvOf(m_pEnv)) data->SetForcedIndex(number);
}

// Any connection of the data layer by name or number, else one registered here only.
LONG CvbaDB::ResolveAny(const CstrBuf& source) {
  // Connections of the data layer join the map first, so that a number resolved below can be found
  // by At. The data layer's own answer goes before the names registered here.
  TakeDataConnections();
  int index = -1;
  if (CioDataEnv* data = DataEnvOf(m_pEnv); data && CmDataServices(data).ResolveAny(source.GetText(), index))
    return index;
  LONG n = 0;
  // A text made of digits is a number and nothing more: "7" without a connection 7 gives -1 and is
  // not tried as a name.
  if (IsNumber(source.GetText(), n)) return At(n) ? n : -1;
  for (auto& [number, c] : m_Connections)
    if (SameTextNoCase(c.name.GetText(), source.GetText())) return number;
  return -1;
}

// The entry registered here decides; the data layer is asked only about numbers this object does
// not hold, such as connections that are not databases.
LONG CvbaDB::KindOf(LONG number) {
  if (Connection* c = At(number)) return c->kind;
  CioDataConn* conn = ConnectionAt(m_pEnv, number);
  return conn ? conn->GetKind() : -1;
}

// The connection is picked before values are substituted, so a substituted value cannot act as a
// connection prefix and send the statement elsewhere. A number from the data layer is used as it
// comes; only the default is passed through Follow here.
LONG CvbaDB::ResolveSql(CstrBuf& sql, bool substitute) {
  TakeDataConnections();
  int n = -1;
  if (CioDataEnv* data = DataEnvOf(m_pEnv)) CmDataServices(data).ResolveSQL(sql, n);
  if (m_pEnv && substitute) m_pEnv->SubstituteValues(sql);
  return n >= 0 ? n : Follow(m_nDefaultSource);
}

// Changes the text in place, so callers hand in a working copy and give the original text as the
// parameter for the error report.
CvbaDB::Connection* CvbaDB::SqlConnection(CstrBuf& sql, const WCHAR* method, const WCHAR* parameter, HRESULT& hr,
                                           bool substitute) {
  return Served(ResolveSql(sql, substitute), method, parameter, hr);
}

// The table names its connection, else the selected one, else the first user database; then its redirect.
LONG CvbaDB::ResolveTable(const WCHAR* table) {
  // Falls back to the first user database in number order when the data layer does not resolve the
  // reference, and then applies that database's redirect.
  TakeDataConnections();
  CstrBuf reference(table);
  int index = -1;
  if (CioDataEnv* data = DataEnvOf(m_pEnv); data && CmDataServices(data).ResolveDatabase(reference, index))
    return index;
  for (auto& [number, conn] : m_Connections)
    if (conn.kind == kKindUserDb) return Follow(number);
  return -1;
}

// A null return always comes with the HRESULT the caller has to pass on, which is why callers
// return hr at once. S_OK with null is a possible pair, so the pointer and not hr tells whether
// there is a connection.
CvbaDB::Connection* CvbaDB::Served(LONG number, const WCHAR* method, const WCHAR* parameter, HRESULT& hr) {
  hr = S_OK;
  Connection* c = At(number);
  if (c && c->connector && (c->kind == kKindUserDb || c->kind == kKindTransactionDb)) return c;
  // A connection of another kind is refused by the data layer, under its name.
  CioDataConn* other = c ? nullptr : ConnectionAt(m_pEnv, number);
  // Only a connection unknown to the map is asked for its own refusal. If it does not refuse, or
  // if the map's entry lacks a connector or has another kind, the call ends as an invalid source.
  if (other && !other->CheckDatabase()) return nullptr;
  hr = InvalidSource(method, parameter);
  return nullptr;
}

// Ends on a user database whenever there is one. The redirect is followed after the default is
// chosen, and its target is checked too: if 3 is redirected to 5 and 5 is a transaction database,
// the lowest-numbered user database is taken instead. Naming a transaction database has the same
// result.
LONG CvbaDB::ResolveUserDatabase(const CstrBuf& source) {
  TakeDataConnections();
  LONG n = source.GetText()[0] ? ResolveAny(source) : -1;
  if (n < 0) n = m_nDefaultSource;
  n = Follow(n);
  Connection* c = At(n);
  if (c && c->kind == kKindUserDb) return n;
  for (auto& [number, conn] : m_Connections)
    if (conn.kind == kKindUserDb) return number;
  return -1;
}

HRESULT CvbaDB::InvalidSource(const WCHAR* method, const WCHAR* parameter) {
  ReportScriptError(m_pEnv, m_ErrorInfo, u"DB", method, parameter, kInvalidSource, false);
  return E_INVALIDARG;
}

// The time is kept for LastElapsed even when nothing is logged. A threshold of 0 turns the log
// off; otherwise the time must exceed it: with 200, a call of 200 ms is not logged and one of 201
// ms is.
void CvbaDB::Trace(const WCHAR* argument, const WCHAR* method, LONG elapsed) {
  m_nLastElapsed = elapsed;
  if (m_nTraceThreshold == 0 || elapsed <= m_nTraceThreshold) return;
  m_TraceInfo.Clear();
  m_TraceInfo.SetMethod(nullptr, method);
  m_TraceInfo.detailText.SetText(argument ? argument : u"");
  m_TraceInfo.detailNumber = elapsed;
  g_IPC.LogTrace(m_TraceInfo);
}

void CvbaDB::KeepLevels(Connection& c) {
  // Levels the connection ended without this object (a form's release
  // commits what its script left open) are ended here too: counted still,
  // the next outermost level would keep the old one's start, and an event
  // could not end the transaction it began itself.
  const LONG open = c.connector->OpenLevels(m_pEnv);
  // Only ever lowers the depth. A connector that does not count answers -1, which leaves this
  // object's own count in force.
  if (open >= 0 && open < c.depth) c.depth = open;
}

HRESULT CvbaDB::BeginTrans(VARIANT* source, VARIANT_BOOL* ok) {
  return GuardMember([&]() -> HRESULT {
    *ok = VARIANT_FALSE;
    // Old errors have to go first, because success is later read from the list being empty.
    if (m_pEnv) m_pEnv->ClearErrors();
    CstrBuf name;
    ArgText(source, name);
    LONG n = ResolveUserDatabase(name);
    Connection* c = At(n);
    if (!c || !c->connector) return InvalidSource(u"CvbaDB::BeginTrans", name.GetText());
    // Needs to come before the depth is tested below: a stale count of 1 would make a new
    // outermost level look nested, and its starting mark would not be taken.
    KeepLevels(*c);
    // Tick counts are unsigned, so the difference holds across the counter's wrap: from 0xFFFFFFF0
    // to 0x10 gives 0x20, which is 32 ms.
    DWORD start = GetTickCount();
    bool done = c->connector->BeginTrans(m_pEnv);
    Trace(u"", u"BeginTrans", static_cast<LONG>(GetTickCount() - start));
    // A level counts only once the connector has begun it. The mark is taken at the outermost
    // level alone, and EndTrans measures every level of the block against it.
    if (done && c->depth++ == 0) c->levelsBegun = vx::PumpingCall::Begun();
    *ok = VBool(done);
    return S_OK;
  });
}

// Shared by commit and rollback. Ending a level that is not open, or not this code's to end,
// reports an error and returns False with S_OK, leaving the connector and the depth untouched.
HRESULT CvbaDB::EndTrans(VARIANT* source, VARIANT_BOOL* ok, bool commit) {
  return GuardMember([&]() -> HRESULT {
    *ok = VARIANT_FALSE;
    if (m_pEnv) m_pEnv->ClearErrors();
    const WCHAR* method = commit ? u"CvbaDB::CommitTrans" : u"CvbaDB::RollbackTrans";
    CstrBuf name;
    ArgText(source, name);
    LONG n = ResolveUserDatabase(name);
    Connection* c = At(n);
    if (!c || !c->connector) return InvalidSource(method, name.GetText());
    KeepLevels(*c);
    if (c->depth <= 0) {
      ReportScriptError(m_pEnv, m_ErrorInfo, u"DB", method, u"", u"not in a BeginTrans block", false);
      return S_OK;
    }
    // The levels belong to the script further down the stack, which still
    // means to end them itself: refused, and the level stays open for it.
    if (vx::PumpingCall::InsideCallAfter(c->levelsBegun)) {
      ReportScriptError(m_pEnv, m_ErrorInfo, u"DB", method, u"", kOuterLevel, false);
      return S_OK;
    }
    DWORD start = GetTickCount();
    bool done = commit ? c->connector->CommitTrans(m_pEnv) : c->connector->RollbackTrans(m_pEnv);
    Trace(u"", commit ? u"CommitTrans" : u"RollbackTrans", static_cast<LONG>(GetTickCount() - start));
    // The level is counted as ended whatever the connector answered; a failure shows in the
    // returned flag and the error list, not in the depth.
    --c->depth;
    // The connector's errors decide: a commit it refused is no commit.
    *ok = VBool(done && (!m_pEnv || m_pEnv->Errors().empty()));
    return S_OK;
  });
}

HRESULT CvbaDB::CommitTrans(VARIANT* source, VARIANT_BOOL* ok) { return EndTrans(source, ok, true); }
HRESULT CvbaDB::RollbackTrans(VARIANT* source, VARIANT_BOOL* ok) { return EndTrans(source, ok, false); }

// Counts the separators and adds one: three rows joined by two U+0001 give 3. Empty text gives 0,
// so a lone row with no content is not counted.
HRESULT CvbaDB::Count(BSTR rows, VARIANT* count) {
  return GuardMember([&] {
    std::u16string text = TextOf(rows);
    LONG n = text.empty() ? 0 : 1 + static_cast<LONG>(std::count(text.begin(), text.end(), u'\x0001'));
    ResultLong(count, n);
    return S_OK;
  });
}

// Rows are fetched only when the caller passed an argument to receive them; otherwise the
// statement is just executed. Returns 0 for success, else the first error's number.
LONG CvbaDB::RunExecute(Connection& c, const WCHAR* sql, VARIANT* cols, VARIANT* rows) {
  bool wantRows = Given(cols) || Given(rows);
  DWORD start = GetTickCount();
  if (wantRows) {
    CstrBuf colText, rowText;
    if (c.connector->SelectArray(m_pEnv, sql, colText, rowText)) {
      if (Given(cols)) PutArgString(cols, colText.GetText());
      if (Given(rows)) PutArgString(rows, rowText.GetText());
    }
  } else {
    c.connector->Execute(m_pEnv, sql);
  }
  Trace(sql, u"Execute", static_cast<LONG>(GetTickCount() - start));
  // Decided by the errors the call recorded: an error numbered 0 is still an error.
  if (!m_pEnv || m_pEnv->Errors().empty()) return 0;
  LONG number = CvbaErr::FirstErrorNumber(m_pEnv, nullptr);
  // An error whose number is 0 is turned into -1, so that 0 keeps meaning success to the callers.
  return number != 0 ? number : -1;
}

HRESULT CvbaDB::Execute(BSTR* sql, VARIANT* cols, VARIANT* rows, VARIANT* result) {
  return GuardMember([&]() -> HRESULT {
    // The result starts as -1 and the output arguments as empty text, so a statement that finds no
    // connection returns neither success nor data from an earlier call.
    ResultLong(result, -1);
    if (Given(cols)) PutArgString(cols, u"");
    if (Given(rows)) PutArgString(rows, u"");
    if (m_pEnv) m_pEnv->ClearErrors();
    CstrBuf statement(sql ? TextOf(*sql) : u"");
    HRESULT hr = S_OK;
    Connection* c = SqlConnection(statement, u"CvbaDB::Execute", sql ? TextOf(*sql) : u"", hr);
    if (!c) return hr;
    // SQL is passed by reference: the script's variable receives the text that is about to run,
    // with the prefix removed and values filled in, even if the statement then fails.
    if (sql) AssignBstr(sql, statement.GetText());
    const LONG number = RunExecute(*c, statement.GetText(), cols, rows);
    ResultLong(result, number);
    if (number == 0 && m_pEnv) m_pEnv->AuditSql(statement.GetText(), c->name.GetText());
    return S_OK;
  });
}

// The engine's counterpart of Execute: same resolution, same run, same audit, but no rows fetched
// and the caller's text left unchanged.
bool CvbaDB::ExecuteText(const WCHAR* sql) {
  if (m_pEnv) m_pEnv->ClearErrors();
  CstrBuf statement(sql ? sql : u"");
  HRESULT hr = S_OK;
  Connection* c = SqlConnection(statement, u"CvbaDB::Execute", sql, hr);
  if (!c) return false;
  if (RunExecute(*c, statement.GetText(), nullptr, nullptr) != 0) return false;
  if (m_pEnv) m_pEnv->AuditSql(statement.GetText(), c->name.GetText());
  return true;
}

// Substitutes the environment's values into the statement, whereas ReadScalar sends its text
// without substitution.
bool CvbaDB::ReadRow(const WCHAR* sql, CstrBuf& row) { return ReadFirstRow(sql, true, row); }

// Takes what stands before the first U+0001 of the row: 5 U+0001 Ann gives 5. A query without rows
// succeeds with an empty value, so true does not prove that a row was found.
bool CvbaDB::ReadScalar(const WCHAR* sql, CstrBuf& value) {
  if (!ReadFirstRow(sql, false, value)) return false;
  std::u16string first(value.GetText());
  value.SetText(first.substr(0, first.find(u'\x0001')).c_str());
  return true;
}

// Reads the whole result through SelectArray and keeps the part before the first row separator.
// The cut has to come before the field marks are rewritten, since both separators are U+0001
// afterwards and the row's end could no longer be told.
bool CvbaDB::ReadFirstRow(const WCHAR* sql, bool substitute, CstrBuf& row) {
  row.Empty();
  if (m_pEnv) m_pEnv->ClearErrors();
  CstrBuf statement(sql ? sql : u"");
  HRESULT hr = S_OK;
  Connection* c = SqlConnection(statement, u"CvbaDB::Execute", sql, hr, substitute);
  if (!c) return false;
  CstrBuf columns, rows;
  const DWORD start = GetTickCount();
  const bool read = c->connector->SelectArray(m_pEnv, statement.GetText(), columns, rows);
  Trace(statement.GetText(), u"Read", static_cast<LONG>(GetTickCount() - start));
  if (!read) return false;
  // Rows are U+0001-separated with U+0002 between fields; the engine reads
  // the first row with U+0001 between its columns.
  std::u16string first(rows.GetText());
  first = first.substr(0, first.find(u'\x0001'));
  for (WCHAR& ch : first)
    if (ch == u'\x0002') ch = u'\x0001';
  row.SetText(first.c_str());
  return true;
}

bool CvbaDB::MakeListText(const WCHAR* sql, CstrBuf& list) {
  list.Empty();
  if (m_pEnv) m_pEnv->ClearErrors();
  CstrBuf statement(sql ? sql : u"");
  HRESULT hr = S_OK;
  Connection* c = SqlConnection(statement, u"CvbaDB::MakeList", sql, hr);
  if (!c) return false;
  const DWORD start = GetTickCount();
  // The connector's answer is not looked at; the text decides. False therefore means either a
  // failure or a query without rows, and a caller who must tell them apart has to look at the
  // error list.
  c->connector->SelectList(m_pEnv, statement.GetText(), 0, false, false, true, list);
  Trace(statement.GetText(), u"MakeList", static_cast<LONG>(GetTickCount() - start));
  // A list without rows starts with its U+0004.
  return list.NotEmpty() && list.GetText()[0] != u'\x0004';
}

// Commits once for each open level, innermost first. The depth drops even when a commit fails or
// there is no connector, so the loop always ends.
void CvbaDB::ReleaseConn(LONG number) {
  Connection* c = At(number);
  while (c && c->depth > 0) {
    if (c->connector) c->connector->CommitTrans(m_pEnv);
    --c->depth;
  }
}

HRESULT CvbaDB::Extract(BSTR cols, BSTR rows, SHORT recNo, VARIANT* fldNo, VARIANT* result) {
  return GuardMember([&]() -> HRESULT {
    ResultText(result, u"");
    CstrBuf field;
    if (!ArgText(fldNo, field)) return S_OK;
    LONG f = 0;
    CmDynArray& dyn = CmDynArray::Shared();
    // The field may be given by position or by column name; a name is looked up in the column list
    // to get its position. A position or record number below 1 leaves the result empty, with no
    // error.
    if (!IsNumber(field.GetText(), f))
      f = dyn.Locate(field.GetText(), TextOf(cols), 1, 0, true, false);
    if (f > 0 && recNo > 0) ResultText(result, dyn.Extract(TextOf(rows), recNo, f, 0));
    return S_OK;
  });
}

HRESULT CvbaDB::RedirectDataSource(VARIANT* fromSource, VARIANT* toSource, VARIANT_BOOL* ok) {
  return GuardMember([&]() -> HRESULT {
    *ok = VARIANT_FALSE;
    CstrBuf from, to;
    ArgText(fromSource, from);
    ArgText(toSource, to);
    // The data connection holds the redirect: every road that resolves it follows.
    LONG f = ResolveAny(from);
    CioDataConn* c = ConnectionAt(m_pEnv, f);
    // The redirect is stored on the data layer's connection, so a source registered only in this
    // object cannot be redirected and is reported as invalid.
    if (!c) return InvalidSource(u"CvbaDB::RedirectDataSource", from.GetText());
    LONG t = ResolveAny(to);
    // -1 means no redirect: redirecting 3 to 3 cancels what was set, and so does a target that
    // resolves to nothing.
    c->m_nRedirect = (t == f) ? -1 : t;
    *ok = VARIANT_TRUE;
    return S_OK;
  });
}

HRESULT CvbaDB::UseDataSource(VARIANT* source, VARIANT_BOOL* ok) {
  return GuardMember([&]() -> HRESULT {
    *ok = VARIANT_TRUE;
    // The old selection is dropped before the argument is examined, so every exit except the last
    // leaves no connection selected. Passing nothing, or 0, is the way to go back to normal
    // resolution.
    Select(-1);
    CstrBuf name;
    ArgText(source, name);
    LONG number = 0;
    if (!name.GetText()[0] || (IsNumber(name.GetText(), number) && number < 1)) return S_OK;
    LONG n = ResolveAny(name);
    // A name that resolves to nothing also ends here, with True and no selection; False is kept
    // for a connection that exists but is not a user database.
    if (n <= 0) return S_OK;
    if (KindOf(n) != kKindUserDb) {
      *ok = VARIANT_FALSE;
      return InvalidSource(u"CvbaDB::UseDataSource", name.GetText());
    }
    Select(n);
    return S_OK;
  });
}

HRESULT CvbaDB::MakeList(BSTR* sql, VARIANT_BOOL rtnAllCols, VARIANT_BOOL normalize, VARIANT_BOOL scaleDecimals,
                         LONG maxRows, BSTR* list) {
  // Set outside the guarded part, so the script has a valid empty string whichever way the call
  // ends.
  ResultBstr(list, u"");
  return GuardMember([&]() -> HRESULT {
    if (m_pEnv) m_pEnv->ClearErrors();
    CstrBuf statement(sql ? TextOf(*sql) : u"");
    HRESULT hr = S_OK;
    Connection* c = SqlConnection(statement, u"CvbaDB::MakeList", sql ? TextOf(*sql) : u"", hr);
    if (!c) return hr;
    if (sql) AssignBstr(sql, statement.GetText());
    CstrBuf text;
    const DWORD start = GetTickCount();
    c->connector->SelectList(m_pEnv, statement.GetText(), maxRows, rtnAllCols != VARIANT_FALSE,
                             normalize != VARIANT_FALSE, scaleDecimals != VARIANT_FALSE, text);
    Trace(statement.GetText(), u"MakeList", static_cast<LONG>(GetTickCount() - start));
    // The list is handed over only when no error was recorded; otherwise the script keeps the
    // empty text and finds the reason in the error list.
    if (!m_pEnv || m_pEnv->Errors().empty()) {
      if (m_pEnv) m_pEnv->AuditSql(statement.GetText(), c->name.GetText());
      ResultBstr(list, text.GetText());
    }
    return S_OK;
  });
}

HRESULT CvbaDB::OpenResultset(BSTR* sql, LONG cursorType, LONG lockType, IDispatch** result) {
  *result = nullptr;
  return GuardMember([&]() -> HRESULT {
    if (m_pEnv) m_pEnv->ClearErrors();
    CstrBuf statement(sql ? TextOf(*sql) : u"");
    HRESULT hr = S_OK;
    Connection* c = SqlConnection(statement, u"CvbaDB::OpenResultset", sql ? TextOf(*sql) : u"", hr);
    if (!c) return hr;
    if (sql) AssignBstr(sql, statement.GetText());
    IDispatch* rs = nullptr;
    const DWORD start = GetTickCount();
    const bool opened = c->connector->SelectRS(m_pEnv, statement.GetText(), cursorType, lockType, &rs);
    Trace(statement.GetText(), u"OpenResultset", static_cast<LONG>(GetTickCount() - start));
    // A record set comes back only from a query that reported nothing.
    if (opened && rs && (!m_pEnv || m_pEnv->Errors().empty())) {
      if (m_pEnv) m_pEnv->AuditSql(statement.GetText(), c->name.GetText());
      *result = rs;
    } else if (rs) {
      // The connector gave one reference. On success it passes to the caller; here the caller gets
      // null, so it has to be released or the record set would leak.
      rs->Release();
    }
    return S_OK;
  });
}

HRESULT CvbaDB::SaveBitmap(BSTR tableName, BSTR fieldName, SAFEARRAY* data, VARIANT* whereClause, VARIANT_BOOL* ok) {
  *ok = VARIANT_FALSE;
  return GuardMember([&]() -> HRESULT {
    if (m_pEnv) m_pEnv->ClearErrors();
    CstrBuf where;
    if (!ArgText(whereClause, where)) return DISP_E_TYPEMISMATCH;
    HRESULT hr = S_OK;
    // There is no SQL text to carry a prefix, so the table reference itself picks the connection.
    Connection* c = Served(ResolveTable(TextOf(tableName)), u"CvbaDB::SaveBitmap", TextOf(tableName), hr);
    if (!c) return hr;
    const DWORD start = GetTickCount();
    const bool written =
        c->connector->SetBinaryField(m_pEnv, TextOf(tableName), TextOf(fieldName), where.GetText(), data) &&
        (!m_pEnv || m_pEnv->Errors().empty());
    Trace(u"", u"SaveBitmap", static_cast<LONG>(GetTickCount() - start));
    *ok = VBool(written);
    // Auditing here also depends on an environment property, unlike the SQL calls, which audit
    // without asking for one.
    if (written && m_pEnv && EnvPropFlag(87)) {
      CstrBuf audit;
      // Follows the connector's rule that no where text means a new row, so the log shows an
      // insert or an update accordingly. The bytes themselves are replaced by a placeholder.
      if (where.IsEmpty())
        audit.Format(u"insert into %s (%s) values ('<binary data>')", TextOf(tableName), TextOf(fieldName));
      else
        audit.Format(u"update %s set %s='<binary data>' where %s", TextOf(tableName), TextOf(fieldName),
                     where.GetText());
      m_pEnv->AuditSql(audit.GetText(), c->name.GetText());
    }
    return S_OK;
  });
}

// Turns a request that is answered later into a call that returns the outcome: announce the
// number, send the request, wait, then read the result. Without an environment there is nowhere
// for the answer to arrive, so the source is refused.
HRESULT CvbaDB::LogOnOff(VARIANT* source, bool on, const WCHAR* user, const WCHAR* password, const WCHAR* options,
                         VARIANT_BOOL* ok) {
  *ok = VARIANT_FALSE;
  return GuardMember([&]() -> HRESULT {
    const WCHAR* method = on ? u"CvbaDB::LogOn" : u"CvbaDB::LogOff";
    if (m_pEnv) m_pEnv->ClearErrors();
    CstrBuf name;
    if (!ArgText(source, name)) return DISP_E_TYPEMISMATCH;
    const LONG number = ResolveUserDatabase(name);
    Connection* c = At(number);
    if (!c || !c->connector || !m_pEnv) return InvalidSource(method, name.GetText());
    if (!on && !c->loggedOn) {
      ReportScriptError(m_pEnv, m_ErrorInfo, u"DB", method, name.GetText(), u"connection is not logged in");
      return S_OK;
    }
    // Comes before the request, so that an answer arriving early is already expected.
    m_pEnv->ExpectConnectorResult(number);
    const HWND notify = m_pEnv->m_ScriptHost.GetHwnd();
    const DWORD start = GetTickCount();
    const bool asked = on ? c->connector->LogOn(m_pEnv, notify, user, password, options)
                          : c->connector->LogOff(m_pEnv, notify);
    // The wait makes sense only if the request went out; the logged-on mark follows the request,
    // while the returned flag follows the answer, where 1 is success.
    if (asked) {
      c->loggedOn = on;
      WaitForLogOnResult(m_pEnv, number, c->connector->Timeout(m_pEnv));
    }
    // A request the connector refused held its uses too.
    c->connector->EndLogOnOff(m_pEnv);
    Trace(u"", on ? u"LogOn" : u"LogOff", static_cast<LONG>(GetTickCount() - start));
    *ok = VBool(asked && m_pEnv->ConnectorResult(number) == 1);
    return S_OK;
  });
}

HRESULT CvbaDB::LogOn(VARIANT* source, VARIANT* userId, VARIANT* password, VARIANT* options, VARIANT_BOOL* ok) {
  CstrBuf user, pwd, opts;
  // Arguments are checked before any connection is touched; one that cannot be read as text fails
  // the whole call.
  if (!ArgText(userId, user) || !ArgText(password, pwd) || !ArgText(options, opts)) {
    *ok = VARIANT_FALSE;
    return DISP_E_TYPEMISMATCH;
  }
  // The password travels as hexadecimal text.
  pwd.ToHex();
  // Null tells the connector that a value was not given, which differs from one given as empty
  // text. Options make no such difference and arrive as empty text when left out.
  return LogOnOff(source, true, Given(userId) && !VarIsMissing(userId) ? user.GetText() : nullptr,
                  Given(password) && !VarIsMissing(password) ? pwd.GetText() : nullptr, opts.GetText(), ok);
}

HRESULT CvbaDB::LogOff(VARIANT* source, VARIANT_BOOL* ok) {
  return LogOnOff(source, false, nullptr, nullptr, nullptr, ok);
}
