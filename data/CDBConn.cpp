/*
 * Gives every database engine its common ground: default answers for engines that lack a feature,
 * and the shared work built on the few calls an engine supplies. Reads by field name go through
 * FindField to an index, then GetValue, and the typed getters convert the VARIANT they receive.
 * CDBConn::Create picks the engine, and the connection then hands out recordsets, schemas,
 * commands and catalogs that the caller owns. The CDBSchemaRows functions turn the current row of
 * a schema recordset into plain values and step on, so calling one until it returns false walks
 * the rowset. Failures come back as false, null, zero or empty text.
 */
#include "data/CDBConn.h"

#include "data/CADOConn.h"
#include "data/COLEDBConn.h"
#include "data/CSQLiteConn.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Path.h"
#include "platform/window/Window.h"
#include "platform/window/Reentry.h"

namespace {

// Copies a VARIANT converted to another type; false (out empty) when it does not convert.
bool ConvertValue(const VARIANT& in, VARTYPE vt, VARIANT& out) {
  // VariantChangeType clears its destination before writing to it, so an uninitialised VARIANT
  // here would have garbage released as if it were a string or object.
  VariantInit(&out);
  return SUCCEEDED(VariantChangeType(&out, &in, 0, vt));
}

}  // namespace

// Lets windows stay responsive during a long walk. False means a quit is pending and the caller
// should stop its work; true covers both an empty queue and a stop at the message limit.
bool PumpMessages() {
  vx::reentry::CallUnderWay waiting;  // a wait inside a call: its pumps are nested ones
  constexpr int kMaxMessages = 50;
  MSG msg;
  // The limit keeps a steady stream of messages from holding the walk here; whatever is left waits
  // for the next pump.
  for (int i = 0; i < kMaxMessages; ++i) {
    // Looking without removing leaves a quit in the queue. The removal below is a separate call
    // and may fetch a different message from the one seen here, hence the second test.
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) break;
    // The quit belongs to the thread's own message loop: it stays queued.
    if (msg.message == WM_QUIT) return false;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) break;
    if (msg.message == WM_QUIT) {  // posted by another thread since the look
      // The quit has already been taken out of the queue, so it is posted again with its exit
      // code; otherwise the thread's own loop would never end.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The wait for new input is allowed up to 1 ms; it is not taken: a walk pumps
  // every 100 rows, and a millisecond each time made a 100,000-row walk a
  // second slower while the input it waits for is taken at the next pump anyway.
  MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT);
  return true;
}

// ---- CDBConn ------------------------------------------------------------------

CDBConn::CDBConn() : m_nDialect(0), m_bOpen(0), m_pOwnerData(nullptr) { VariantInit(&m_varSpare); }

CDBConn::~CDBConn() { VariantClear(&m_varSpare); }

namespace {
// With the default value, Create refuses engine type 0 until SetBuild has chosen another build.
CDBBuild g_build = CDBBuild::kDevice;  // this module's; set while it loads
}  // namespace

void CDBConn::SetBuild(CDBBuild build) { g_build = build; }
CDBBuild CDBConn::GetBuild() { return g_build; }

// Returns null for an unknown engine type, for type 0 in the device build, and when construction
// throws, so callers have one failure to test. The caller owns the result.
CDBConn* CDBConn::Create(int engineType, void* ownerData) {
  try {
    CDBConn* conn = nullptr;
    if (engineType == 0 && g_build != CDBBuild::kDevice) conn = new CADOConn();
    if (engineType == 2) conn = new COLEDBConn();
    if (engineType == 3) conn = new CSQLiteConn();
    // Set only after the constructor has run, so an engine cannot use the owner data while it is
    // being constructed.
    if (conn) conn->m_pOwnerData = ownerData;
    return conn;
  } catch (...) {
    return nullptr;
  }
}

CDBCatalog* CDBConn::CreateCatalog() {
  try {
    return new CDBCatalog();
  } catch (...) {
    return nullptr;
  }
}

CDBCommand* CDBConn::CreateCommand() {
  try {
    return new CDBCommand();
  } catch (...) {
    return nullptr;
  }
}

// The plain recordset made here is always at its end and refuses to open. An engine supplies its
// own class to get real rows; the caller deletes the object, as CDBRecordsetObj does.
CDBRecordset* CDBConn::CreateRecordset() {
  try {
    return new CDBRecordset();
  } catch (...) {
    return nullptr;
  }
}

CDBSchema* CDBConn::CreateSchema() {
  try {
    return new CDBSchema();
  } catch (...) {
    return nullptr;
  }
}

bool CDBConn::BeginTrans() { return false; }
bool CDBConn::Close() { return true; }
bool CDBConn::CommitTrans() { return false; }

void CDBConn::ExpandFolderMacros(CstrBuf& path) {
  // Paths without a macro return before the shell is asked for the folder.
  if (!path.Contains(u"%APPDATA%", 0, true) && !path.Contains(u"%USERDATA%", 0, true)) return;
  // Both macros name the device's application-data folder.
  WCHAR folder[MAX_PATH] = {};
  // When the folder cannot be found the path keeps its macros unchanged. The buffer has MAX_PATH
  // characters because the call takes no size and requires that many.
  if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_APPDATA, FALSE)) return;
  path.Replace(u"%APPDATA%", folder, false, false, false);
  path.Replace(u"%USERDATA%", folder, false, false, false);
}

// Replaces the type placeholders in a statement with the words of the connected database. With
// dialect 7, "a %ntext%" becomes "a nvarchar(max)"; with dialect 5 it becomes "a nclob".
void CDBConn::ExpandTypeMacros(CstrBuf& sql) {
  // The stored dialect is only the fallback: a recognised DBMS name overrides it, and an
  // unrecognised or unavailable name leaves it in force.
  int dialect = m_nDialect;
  CstrBuf name;
  if (GetDBMSName(name)) {
    // The tests run from top to bottom and the first match wins, so a name containing two of these
    // words gets the earlier dialect.
    if (name.Contains(u"ACCESS", 0, true) || name.Contains(u"MS JET", 0, true))
      dialect = 1;
    else if (name.Contains(u"DB2", 0, true))
      dialect = 2;
    else if (name.Contains(u"ORA", 0, true))
      dialect = 5;
    else if (name.Contains(u"SQL SERVER", 0, true))
      dialect = 7;
    else if (name.Contains(u"SQLITE", 0, true))
      dialect = 6;
  }
  struct Words {
    const WCHAR* nvarchar;
    const WCHAR* ntext;
    const WCHAR* image;
    const WCHAR* datetime;
  };
  static const Words kAccess{u"varchar", u"longtext", u"image", u"datetime"};
  static const Words kDB2{u"varchar", u"clob", u"blob", u"timestamp"};
  static const Words kOracle{u"nvarchar2", u"nclob", u"blob", u"timestamp"};
  static const Words kSQLite{u"varchar", u"clob", u"blob", u"datetime"};
  static const Words kSQLServer{u"nvarchar", u"nvarchar(max)", u"varbinary(max)", u"datetime"};
  // Used for every dialect number without a case below, including the initial 0.
  static const Words kOther{u"nvarchar", u"clob", u"blob", u"timestamp"};
  const Words* w = &kOther;
  switch (dialect) {
    case 1: w = &kAccess; break;
    case 2: w = &kDB2; break;
    case 5: w = &kOracle; break;
    case 6: w = &kSQLite; break;
    case 7: w = &kSQLServer; break;
    default: break;
  }
  // No replacement word contains a percent sign, so one replacement cannot create a macro for the
  // next and their order does not matter.
  sql.Replace(u"%nvarchar%", w->nvarchar, false, false, false);
  sql.Replace(u"%ntext%", w->ntext, false, false, false);
  sql.Replace(u"%image%", w->image, false, false, false);
  sql.Replace(u"%datetime%", w->datetime, false, false, false);
}

bool CDBConn::Execute(const WCHAR*) { return false; }
bool CDBConn::GetProviderObject(IUnknown** provider) {
  if (provider) *provider = nullptr;
  return false;
}
bool CDBConn::GetDBMSName(CstrBuf&) { return false; }
// The outputs are reset even though there is no error to report, so a caller does not show values
// left from an earlier one.
bool CDBConn::GetError(bool, LONG& nativeCode, LONG& code, CstrBuf& text) {
  nativeCode = 0;
  code = 0;
  text.Empty();
  return false;
}
bool CDBConn::IsAvailable() { return true; }
bool CDBConn::Create(bool, CstrBuf) { return false; }
bool CDBConn::Open(CstrBuf) { return false; }
bool CDBConn::ReleaseObjects(bool) { return true; }
bool CDBConn::RollbackTrans() { return false; }
// Here the three savepoint calls are the transaction calls under another name, so rolling back to
// a savepoint undoes whatever RollbackTrans undoes, not just the latest steps.
bool CDBConn::SetSavepoint() { return BeginTrans(); }
// With no lock to take, the answer is success, so shared code can ask for the lock on any engine
// and go on.
bool CDBConn::TakeWriteLock() { return true; }
bool CDBConn::ReleaseSavepoint() { return CommitTrans(); }
bool CDBConn::RollbackToSavepoint() { return RollbackTrans(); }

// ---- CDBRecordset -------------------------------------------------------------

CDBRecordset::CDBRecordset() : m_bScramble(0), m_pCrypt(nullptr), m_pConn(nullptr) {}
CDBRecordset::~CDBRecordset() = default;

bool CDBRecordset::AddNew() { return false; }
bool CDBRecordset::Attach(IUnknown*) { return false; }
bool CDBRecordset::Close() { return true; }
bool CDBRecordset::CopyToClientRecordset(IDispatch** object) {
  if (object) *object = nullptr;
  return false;
}

bool CDBConn::Verify(bool) { return m_bOpen != 0; }
bool CDBRecordset::Delete() { return false; }
// Succeeds with a null object, unlike CopyToClientRecordset, so a caller that wants the object
// must test the pointer and not just the result.
bool CDBRecordset::Detach(IDispatch** object) {
  if (object) *object = nullptr;
  return true;
}
LONG CDBRecordset::GetFieldCount() { return 0; }
const WCHAR* CDBRecordset::GetFieldName(LONG) { return m_strResult.GetBuffer(); }

// The overloads taking a name all work like this one: FindField gives the index, and a negative
// index ends the call with the failure value before the indexed overload is reached.
bool CDBRecordset::GetFieldType(const WCHAR* name, VARTYPE& vt, LONG& code) {
  LONG n = FindField(name);
  return n >= 0 && GetFieldType(n, vt, code);
}
bool CDBRecordset::GetFieldType(LONG, VARTYPE&, LONG&) { return false; }
bool CDBRecordset::SetFilter(VARIANT) { return true; }

bool CDBRecordset::GetBinary(const WCHAR* name, CbyteBuf& out) {
  LONG n = FindField(name);
  return n >= 0 && GetBinary(n, out);
}
bool CDBRecordset::GetBinary(LONG, CbyteBuf&) { return false; }

// Joins the names with 0x0002, the separator GetRows puts between fields, so both texts can be
// split the same way.
void CDBRecordset::GetFieldNames(CstrBuf& out) {
  out.Empty();
  LONG n = GetFieldCount();
  for (LONG i = 0; i < n; ++i) {
    if (i > 0) out.AppendChar(0x0002);
    out.Append(GetFieldName(i));
  }
}

// Writes all rows as one text, with 0x0002 between fields and 0x0001 between rows and none at the
// end. Rows (a, b) and (c, d) give a, 0x0002, b, 0x0001, c, 0x0002, d. The walk starts at the
// first row and moves the recordset's position, so a caller loses its current row.
bool CDBRecordset::GetRows(CstrBuf& out) {
  out.Empty();
  LONG n = GetFieldCount();
  MoveFirst();
  LONG rows = 0;
  // Remembered from before the walk so that the check after each pump applies only to a recordset
  // that was open at the start.
  const bool open = IsOpen();
  while (!IsEOF()) {
    if (rows > 0) out.AppendChar(0x0001);
    for (LONG i = 0; i < n; ++i) {
      if (i > 0) out.AppendChar(0x0002);
      // GetString returns a pointer into a buffer that its next call overwrites, so each field is
      // appended at once. The false argument leaves the key check on.
      out.Append(GetString(i, false));
    }
    ++rows;
    // Pumping only at each hundredth row keeps its cost low: a walk over 250 rows pumps after rows
    // 100 and 200.
    if (rows % 100 == 0 && !PumpMessages()) break;
    // What the pump ran must not have closed the rows under the walk: it
    // would end here as if they were all read.
    VX_INVARIANT(!open || IsOpen());
    MoveNext();
  }
  if (!HasFailed()) return true;
  // A failed read gives no text at all, so rows read before the failure cannot pass for the full
  // result.
  out.Empty();
  return false;
}

LONGLONG CDBRecordset::GetInt64(const WCHAR* name) {
  LONG n = FindField(name);
  return n >= 0 ? GetInt64(n) : 0;
}
LONGLONG CDBRecordset::GetInt64(LONG) { return 0; }

LONG CDBRecordset::GetLong(const WCHAR* name) {
  LONG n = FindField(name);
  return n >= 0 ? GetLong(n) : 0;
}

// A null, a failed read and a value that does not convert all give 0, the same as a stored zero.
// Callers that must tell null apart ask IsNull first, as ProcedureParam does.
LONG CDBRecordset::GetLong(LONG field) {
  VARIANT v, i4;
  VariantInit(&v);
  LONG result = 0;
  // The converted VT_I4 holds no memory, so only the source value needs clearing.
  if (GetValue(field, &v, true) && ConvertValue(v, VT_I4, i4)) result = i4.lVal;
  VariantClear(&v);
  return result;
}

const WCHAR* CDBRecordset::GetString(const WCHAR* name, bool skipKeyCheck) {
  LONG n = FindField(name);
  if (n < 0) {
    m_strResult.Empty();
    return m_strResult.GetBuffer();
  }
  return GetString(n, skipKeyCheck);
}

// The text lives in m_strResult, and the pointer is good only until the next GetString on this
// recordset; a caller that needs two fields must copy the first. A null or unreadable field gives
// empty text.
const WCHAR* CDBRecordset::GetString(LONG field, bool skipKeyCheck) {
  m_strResult.Empty();
  VARIANT v, text;
  VariantInit(&v);
  if (GetValue(field, &v, skipKeyCheck) && ConvertValue(v, VT_BSTR, text)) {
    // The length comes from the BSTR itself, so a zero character inside the text does not cut it
    // short here. A null BSTR counts as length 0.
    m_strResult.SetText(std::u16string_view(text.bstrVal ? text.bstrVal : u"", SysStringLen(text.bstrVal)));
    // Cleared only in this branch, because ConvertValue is what initialises the variable; after a
    // failed GetValue it holds garbage.
    VariantClear(&text);
  }
  VariantClear(&v);
  return m_strResult.GetBuffer();
}

bool CDBRecordset::GetValue(const WCHAR* name, VARIANT* out, bool skipKeyCheck) {
  LONG n = FindField(name);
  return n >= 0 && GetValue(n, out, skipKeyCheck);
}
bool CDBRecordset::GetValue(LONG, VARIANT*, bool) { return false; }
// Reporting the end at once makes loops such as GetRows stop immediately on a recordset without an
// engine.
bool CDBRecordset::IsEOF() { return true; }
// A failed read counts as not null, so false does not prove that a value is there.
bool CDBRecordset::IsNull(LONG field) {
  VARIANT value;
  VariantInit(&value);
  const bool null = GetValue(field, &value, true) && value.vt == VT_NULL;
  VariantClear(&value);
  return null;
}
bool CDBRecordset::MoveFirst() { return false; }
bool CDBRecordset::MoveNext() { return false; }
bool CDBRecordset::Move(LONG, bool) { return false; }
bool CDBRecordset::Open(CDBConn*, const WCHAR*, LONG, LONG, LONG) { return false; }
bool CDBRecordset::OpenObject(CDBConn*, LONG, const WCHAR*, LONG) { return false; }
// -1 cannot be confused with the 0 of an empty result.
LONG CDBRecordset::GetRecordCount() { return -1; }

// Conditions come in groups of four strings: column, value, text before the value, text after it.
// The group (c, it's, ', ') on table t gives SELECT * FROM t WHERE c='it''s'. The array must hold
// 4 * count entries.
bool CDBRecordset::BuildFindSQL(CstrBuf& sql, const WCHAR* table, LONG count, const WCHAR* const* conditions) {
  sql.Empty();
  if (count > 0 && !conditions) return false;
  sql.Append(u"SELECT * FROM ");
  sql.Append(table);
  sql.Append(u" WHERE ");
  for (LONG i = 0; i < count; ++i) {
    const WCHAR* const* c = conditions + 4 * i;
    if (i > 0) sql.Append(u" and ");
    sql.Append(c[0]);
    sql.AppendChar(u'=');
    sql.Append(c[2]);
    // A text between apostrophes carries its own apostrophes doubled, so a value
    // cannot end the literal early and change the statement.
    if (c[2] && WStrChr(c[2], u'\'')) {
      CstrBuf value(c[1]);
      value.Replace(u"'", u"''", true, false, false);
      sql.Append(value.GetBuffer());
    } else {
      sql.Append(c[1]);
    }
    sql.Append(c[3]);
  }
  return true;
}

// Replaces the current rows with the matching ones and stands on the first. False can mean nothing
// was open, the statement could not be built, the reopen failed or no row matched; in the last
// case the recordset stays open on the empty result.
bool CDBRecordset::Find(const WCHAR* table, LONG count, const WCHAR* const* conditions) {
  try {
    if (!IsOpen()) return false;
    CstrBuf sql(256);
    // Built before Close, so conditions that are refused leave the present rows open.
    if (!BuildFindSQL(sql, table, count, conditions)) return false;
    // Taken before Close, so the reopen does not depend on what closing does to m_pConn.
    CDBConn* conn = m_pConn;
    Close();
    if (!Open(conn, sql.GetBuffer(), 3, 3, kOpenStatement)) return false;
    if (IsEOF()) return false;
    return MoveFirst();
  } catch (...) {
    return false;
  }
}

bool CDBRecordset::SetBinary(const WCHAR* name, CbyteBuf& data) {
  LONG n = FindField(name);
  return n >= 0 && SetBinary(n, data);
}
bool CDBRecordset::SetBinary(LONG, CbyteBuf&) { return false; }

bool CDBRecordset::SetLong(const WCHAR* name, LONG value) {
  LONG n = FindField(name);
  return n >= 0 && SetLong(n, value);
}

bool CDBRecordset::SetLong(LONG field, LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return SetValue(field, &v);
}

bool CDBRecordset::SetString(const WCHAR* name, const WCHAR* text) {
  LONG n = FindField(name);
  return n >= 0 && SetString(n, text);
}

// A null pointer is stored as empty text, not as a database null; storing null needs SetValue with
// a VT_NULL variant.
bool CDBRecordset::SetString(LONG field, const WCHAR* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text ? text : u"");
  if (!v.bstrVal) return false;
  bool ok = SetValue(field, &v);
  // The string is freed as soon as SetValue returns, so an engine's SetValue must copy the text
  // and not keep the pointer.
  VariantClear(&v);
  return ok;
}

bool CDBRecordset::SetValue(const WCHAR* name, const VARIANT* value) {
  LONG n = FindField(name);
  return n >= 0 && SetValue(n, value);
}
bool CDBRecordset::SetValue(LONG, const VARIANT*) { return false; }
bool CDBRecordset::Update() { return false; }

// Searches in field order, so the first of several equal names wins; -1 means a null or unknown
// name. The search runs on every call by name, so a loop over many rows does better to look the
// index up once.
LONG CDBRecordset::FindField(const WCHAR* name) {
  if (!name) return -1;
  LONG n = GetFieldCount();
  for (LONG i = 0; i < n; ++i)
    if (WStrCmpI(GetFieldName(i), name) == 0) return i;
  return -1;
}

bool CDBRecordset::IsOpen() { return false; }

// ---- CDBSchema ----------------------------------------------------------------

CDBSchema::~CDBSchema() = default;
bool CDBSchema::Close() { return true; }
bool CDBSchema::SetFilter(VARIANT) { return true; }
bool CDBSchema::GetCatalogs(CstrBuf&) { return false; }
bool CDBSchema::GetProcedures(CstrBuf&, CstrBuf&, CstrBuf&) { return false; }
bool CDBSchema::GetProcedureParams(CstrBuf&, CstrBuf&, LONG&, LONG&, LONG&, LONG&, LONG&, LONG&, LONG&, LONG&,
                                   bool) {
  return false;
}
bool CDBSchema::GetTables(CstrBuf&, CstrBuf&, CstrBuf&, CstrBuf&) { return false; }
bool CDBSchema::GetColumns(CstrBuf&, CstrBuf&, LONG&, LONG&, LONG&, LONG&, LONG&, LONG&, LONG&) { return false; }
bool CDBSchema::GetIndexColumns(CstrBuf&) { return false; }
bool CDBSchema::Open(CDBConn*, LONG, LONG, const WCHAR* const*) { return false; }
bool CDBSchema::Clear() { return true; }
LONG CDBSchema::GetRecordCount() { return 0; }

// ---- CDBSchemaRows --------------------------------------------------------------

namespace CDBSchemaRows {

namespace {
// Guards each reader below: at the end, or without a recordset, the reader returns false and
// leaves the caller's outputs untouched.
bool Row(CDBRecordset* rs) { return rs && !rs->IsEOF(); }
void Text(CDBRecordset* rs, const WCHAR* column, CstrBuf& out) { out.SetText(rs->GetString(column, false)); }
}  // namespace

// Lengths outside 0 to 65533 are reported as 0: 4000 stays 4000, while -1 and 65534 both become 0.
LONG MaxLength(LONG n) { return n > 0xFFFD || n < 0 ? 0 : n; }

namespace {
// A parameter row and a column row describe their type with the same fields.
void TypeFields(CDBRecordset* rs, LONG& dataType, LONG& dataType2, LONG& maxLength, LONG& precision, LONG& scale) {
  dataType = dataType2 = rs->GetLong(u"DATA_TYPE");
  maxLength = MaxLength(rs->GetLong(u"CHARACTER_MAXIMUM_LENGTH"));
  precision = rs->GetLong(u"NUMERIC_PRECISION");
  scale = rs->GetLong(u"NUMERIC_SCALE");
}
}  // namespace

bool Catalog(CDBRecordset* rs, CstrBuf& name) {
  if (!Row(rs)) return false;
  Text(rs, u"CATALOG_NAME", name);
  rs->MoveNext();
  return true;
}

bool Procedure(CDBRecordset* rs, CstrBuf& schema, CstrBuf& name, CstrBuf& description) {
  if (!Row(rs)) return false;
  Text(rs, u"PROCEDURE_SCHEMA", schema);
  Text(rs, u"PROCEDURE_NAME", name);
  Text(rs, u"DESCRIPTION", description);
  rs->MoveNext();
  return true;
}

// Reads one parameter row. The position is input as well as output: a rowset without usable
// ordinals counts on from the caller's value, so the same variable must be passed for each row.
bool ProcedureParam(CDBRecordset* rs, CstrBuf& name, CstrBuf& description, LONG& dataType, LONG& dataType2,
                    LONG& maxLength, LONG& precision, LONG& scale, LONG& paramType, LONG& direction,
                    LONG& position, bool convert) {
  if (!Row(rs)) return false;
  CstrBuf typeName;
  Text(rs, u"TYPE_NAME", typeName);
  Text(rs, u"PARAMETER_NAME", name);
  Text(rs, u"DESCRIPTION", description);
  paramType = rs->GetLong(u"PARAMETER_TYPE");
  dataType = rs->GetLong(u"DATA_TYPE");
  // Kept raw for now, because the conversion below must see a length of 0 as delivered. Limiting
  // it first would turn -1 into 0 and then into 4000.
  maxLength = rs->GetLong(u"CHARACTER_MAXIMUM_LENGTH");
  precision = rs->GetLong(u"NUMERIC_PRECISION");
  scale = rs->GetLong(u"NUMERIC_SCALE");
  const LONG ordinal = rs->FindField(u"ORDINAL_POSITION");
  // Null is tested separately because GetLong would return 0 for it, which would look like a real
  // position and break the counting.
  if (ordinal >= 0 && !rs->IsNull(ordinal)) position = rs->GetLong(ordinal);
  else ++position;
  if (convert) {
    if ((dataType == 129 || dataType == 130 || dataType == 202) && maxLength == 0) maxLength = 4000;
    if (WStrStrI(typeName.GetText() ? typeName.GetText() : u"", u"bool")) dataType = 11;
    // Swaps 2 and 3. The else is essential: with two independent tests a 2 would become 3 and then
    // 2 again.
    if (paramType == 2) paramType = 3;
    else if (paramType == 3) paramType = 2;
  }
  direction = paramType;
  // Copied after the conversion, so both type outputs carry the changed type, such as 11 for a
  // type name containing "bool".
  dataType2 = dataType;
  maxLength = MaxLength(maxLength);
  rs->MoveNext();
  return true;
}

bool Table(CDBRecordset* rs, CstrBuf& schema, CstrBuf& name, CstrBuf& type, CstrBuf& description) {
  if (!Row(rs)) return false;
  Text(rs, u"TABLE_SCHEMA", schema);
  Text(rs, u"TABLE_NAME", name);
  Text(rs, u"TABLE_TYPE", type);
  Text(rs, u"DESCRIPTION", description);
  rs->MoveNext();
  return true;
}

// The caller's values are filled before the step to the next row, since the reads apply to the
// current row; the result of that step is not reported, and the end shows up at the next call.
bool Column(CDBRecordset* rs, CstrBuf& name, CstrBuf& description, LONG& dataType, LONG& dataType2,
            LONG& maxLength, LONG& precision, LONG& scale, LONG& nullable, LONG& flags) {
  if (!Row(rs)) return false;
  Text(rs, u"COLUMN_NAME", name);
  Text(rs, u"DESCRIPTION", description);
  TypeFields(rs, dataType, dataType2, maxLength, precision, scale);
  nullable = rs->GetLong(u"IS_NULLABLE");
  flags = rs->GetLong(u"COLUMN_FLAGS");
  rs->MoveNext();
  return true;
}

bool IndexColumn(CDBRecordset* rs, CstrBuf& column) {
  if (!Row(rs)) return false;
  Text(rs, u"COLUMN_NAME", column);
  rs->MoveNext();
  return true;
}

}  // namespace CDBSchemaRows

// ---- CDBCommand and CDBCatalog ------------------------------------------------

bool CDBCommand::Open(CDBConn*, const WCHAR*) { return false; }
bool CDBCommand::Close() { return true; }
bool CDBCommand::SetCommandText(const WCHAR*) { return false; }
bool CDBCommand::AddParameter(const WCHAR*, LONG, LONG, LONG) { return false; }
bool CDBCommand::SetParameter(LONG, VARIANT*) { return false; }
bool CDBCommand::GetParameter(LONG, VARIANT*) { return false; }
LONG CDBCommand::GetParameterCount() { return 0; }
bool CDBCommand::Execute() { return false; }
bool CDBCommand::ExecuteRecordset(CDBRecordset*) { return false; }
LONG CDBCommand::GetRecordsAffected() { return 0; }
bool CDBCommand::Refresh() { return false; }
// Leaves a message in m_strError, so a caller can tell an engine without commands from a call that
// failed.
bool CDBCommand::OpenCall(CDBConn*, const WCHAR*, LONG, LONG, bool) {
  m_strError.SetText(u"the database engine has no commands");
  return false;
}
bool CDBCommand::AddCallParameter(LONG, LONG, LONG, LONG, LONG, LONG, VARIANT*) { return false; }
LONG CDBCommand::GetParameterDirection(LONG) { return 0; }

// The catalog's defaults succeed without acting, so true from CreateTable or DropTable here does
// not mean that a table was made or removed.
bool CDBCatalog::Open(CDBConn*) { return true; }
bool CDBCatalog::Close() { return true; }
bool CDBCatalog::CreateTable(const WCHAR*) { return true; }
bool CDBCatalog::DropTable(const WCHAR*) { return true; }

// ---- CDBRecordsetObj ----------------------------------------------------------

CDBRecordsetObj::~CDBRecordsetObj() { Release(); }

// Only creates the recordset object; a statement still has to be opened on it. Any earlier
// recordset is released first, even when conn is null and the call then returns false.
bool CDBRecordsetObj::Open(CDBConn* conn) {
  Release();
  if (conn) m_pRecordset = conn->CreateRecordset();
  return m_pRecordset != nullptr;
}

void CDBRecordsetObj::Release() {
  if (!m_pRecordset) return;
  // The base destructor does not close anything, so Close is called while the engine's object is
  // still whole.
  m_pRecordset->Close();
  delete m_pRecordset;
  // Reset so that a second Release, such as the destructor's after an explicit one, finds nothing
  // to delete.
  m_pRecordset = nullptr;
}
