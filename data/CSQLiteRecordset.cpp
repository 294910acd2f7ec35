#include "data/CSQLiteRecordset.h"

#include "data/CDBCrypt.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include "data/CSQLiteConn.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"

// ---- Type tables ----------------------------------------------------------------

LONG SQLTypeToADOType(const WCHAR* declaredType) {
  struct Prefix {
    WCHAR group;
    const WCHAR* text;
    size_t n;
    LONG code;
  };
  // Prefixes that share their first letter, tried in this order.
  static const Prefix kPrefixes[] = {
      {u'L', u"LongVarCHar", 5, 201},   {u'M', u"money", 5, 6},      {u'M', u"memo", 4, 203},
      {u'N', u"nvarchar", 8, 202},      {u'N', u"ntext", 5, 203},     {u'N', u"numeric", 7, 131},
      {u'N', u"nchar", 5, 130},         {u'D', u"datetime", 8, 7},    {u'D', u"decimal", 7, 14},
      {u'D', u"date", 4, 7},
      {u'T', u"timestamp", 9, 135},     {u'T', u"text", 4, 201},      {u'T', u"tinyint", 7, 16},
      {u'S', u"smallint", 8, 2},        {u'B', u"bigint", 6, 20},     {u'B', u"bit", 3, 16},
      {u'B', u"binary", 6, 205},        {u'B', u"blob", 4, 205},      {u'C', u"clob", 4, 203},
      {u'I', u"int", 3, 3},             {u'I', u"image", 5, 205},     {u'F', u"float", 5, 5},
      {u'V', u"varbinary", 9, 205},     {u'V', u"varchar", 7, 200},   {u'R', u"real", 4, 4},
      {u'U', u"uniqueidentifier", 16, 72},
  };
  const WCHAR* p = declaredType ? declaredType : u"";
  while (*p == u' ') ++p;
  WCHAR first = *p;
  if (first >= u'a' && first <= u'z') first = static_cast<WCHAR>(first - u'a' + u'A');
  for (const Prefix& x : kPrefixes)
    if (x.group == first && WStrNCmpI(p, x.text, x.n) == 0) return x.code;
  return 0;
}

VARTYPE ADOTypeToVariantType(LONG code) {
  switch (code) {
    case 2: case 3: case 5: case 6: case 9: case 10: case 11: case 13: case 14:
    case 16: case 17: case 18: case 19: case 20: case 21: case 72:
      return static_cast<VARTYPE>(code);
    case 4: case 131: case 136: case 139:
      return VT_R4;
    case 7: case 133: case 134: case 135:
      return VT_DATE;
    case 8: case 129: case 130: case 200: case 202:
      return VT_BSTR;
    case 12: case 138:
      return VT_VARIANT;
    case 64: case 137:
      return VT_FILETIME;
    case 128: case 204: case 205:
      return VT_BLOB;
    case 132:
      return VT_USERDEFINED;
    case 201: case 203:
      return kVtLongText;
    default:
      return VT_EMPTY;
  }
}

namespace {

// SQLite keeps every real in 8 bytes: read as a single it would lose digits.
VARTYPE StoredVariantType(LONG code) {
  const VARTYPE vt = ADOTypeToVariantType(code);
  return vt == VT_R4 ? static_cast<VARTYPE>(VT_R8) : vt;
}

enum class Kind { kInt, kInt64, kReal, kText, kBytes, kLongText, kNone };

Kind KindOf(VARTYPE vt) {
  switch (vt) {
    case VT_I2: case VT_I4: case VT_BOOL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_INT:
    case VT_UINT:
      return Kind::kInt;
    case VT_I8: case VT_UI8:
      return Kind::kInt64;
    case VT_R4: case VT_R8: case VT_DATE: case VT_CY:
      return Kind::kReal;
    case VT_BSTR: case VT_DECIMAL: case VT_LPSTR: case VT_LPWSTR: case VT_CLSID:
      return Kind::kText;
    case VT_SAFEARRAY: case VT_BLOB:
      return Kind::kBytes;
    case kVtLongText:
      return Kind::kLongText;
    default:
      return Kind::kNone;
  }
}

// `in` converted to vt into `out` (out stays empty when it does not convert).
void ConvertInto(VARIANT& out, VARIANT& in, VARTYPE vt) {
  if (in.vt == vt) {
    out = in;  // takes over what `in` owns
    VariantInit(&in);
    return;
  }
  if (FAILED(VariantChangeType(&out, &in, 0, vt))) VariantInit(&out);
  VariantClear(&in);
}

BSTR ColumnText(sqlite3_stmt* stmt, int i) {
  const WCHAR* text = static_cast<const WCHAR*>(sqlite3_column_text16(stmt, i));
  int bytes = sqlite3_column_bytes16(stmt, i);
  return SysAllocStringLen(text ? text : u"", text ? static_cast<UINT>(bytes / 2) : 0);
}

SAFEARRAY* ColumnBytes(sqlite3_stmt* stmt, int i) {
  const void* blob = sqlite3_column_blob(stmt, i);
  int n = sqlite3_column_bytes(stmt, i);
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(n));
  if (!sa) return nullptr;
  // A vector just made is nobody else's: its bytes are filled in place.
  if (n > 0 && blob && sa->pvData) std::memcpy(sa->pvData, blob, static_cast<size_t>(n));
  return sa;
}

// Whether binding the field's loaded value would write back exactly what SQLite
// stored (storage class and value).
bool GivesBackStored(const CSQLiteField& f, int storage, sqlite3_stmt* stmt, int i) {
  VARIANT v;
  VariantInit(&v);
  bool same = false;
  switch (KindOf(f.m_vt)) {
    case Kind::kInt:
      if (storage == SQLITE_INTEGER && f.m_value.vt == VT_I4)
        same = f.m_value.lVal == sqlite3_column_int64(stmt, i);
      else if (storage == SQLITE_INTEGER && SUCCEEDED(VariantChangeType(&v, &f.m_value, 0, VT_I8)))
        same = v.llVal == sqlite3_column_int64(stmt, i);
      break;
    case Kind::kInt64:
      same = storage == SQLITE_INTEGER && f.m_value.vt != VT_EMPTY;
      break;
    case Kind::kReal:
      if (storage == SQLITE_FLOAT && f.m_value.vt == VT_R8)
        same = f.m_value.dblVal == sqlite3_column_double(stmt, i);
      else if (storage == SQLITE_FLOAT && SUCCEEDED(VariantChangeType(&v, &f.m_value, 0, VT_R8)))
        same = v.dblVal == sqlite3_column_double(stmt, i);
      break;
    case Kind::kText:
      same = storage == SQLITE_TEXT && f.m_value.vt == VT_BSTR;
      break;
    case Kind::kLongText:
      same = storage == SQLITE_TEXT;
      break;
    case Kind::kBytes:
      same = storage == SQLITE_BLOB;
      break;
    case Kind::kNone:
      break;
  }
  VariantClear(&v);
  return same;
}

}  // namespace

void DeclaredDigits(const WCHAR* declared, LONG& precision, LONG& scale) {
  precision = scale = 0;
  const WCHAR* p = declared ? declared : u"";
  while (*p && *p != u'(') ++p;
  if (!*p) return;
  auto number = [&p]() {
    LONG v = 0;
    while (*p == u' ') ++p;
    for (; *p >= u'0' && *p <= u'9' && v < 10000; ++p) v = v * 10 + (*p - u'0');
    while (*p == u' ') ++p;
    return v;
  };
  ++p;
  precision = number();
  if (*p == u',') {
    ++p;
    scale = number();
  }
}

// ---- CSQLiteField ---------------------------------------------------------------

CSQLiteField::CSQLiteField() : m_nType(0), m_vt(VT_EMPTY), m_pStored(nullptr), m_bStoredNull(false), m_bChanged(false) {
  VariantInit(&m_value);
}

CSQLiteField::~CSQLiteField() { Clear(); }

// ---- CSQLiteRecordset -----------------------------------------------------------

CSQLiteRecordset::CSQLiteRecordset(DWORD busyTimeout)
    : m_pDb(nullptr),
      m_dwBusyTimeout(busyTimeout),
      m_pStmt(nullptr),
      m_Fields(true),
      m_bEOF(1),
      m_bUpdatable(0),
      m_bAdding(0),
      m_llRowId(0),
      m_bRowIdPending(false) {}

CSQLiteRecordset::~CSQLiteRecordset() { Close(); }

bool CSQLiteRecordset::Close() {
  m_Fields.RemoveAll(true);
  if (m_pStmt) sqlite3_finalize(m_pStmt);
  m_pStmt = nullptr;
  m_pCrypt = nullptr;
  m_bScramble = 0;
  m_bEOF = 1;
  m_bUpdatable = 0;
  m_bAdding = 0;
  m_llRowId = 0;
  m_bRowIdPending = false;
  m_bFailed = false;
  m_visited.clear();
  m_nStepAhead = 0;
  return true;
}

bool CSQLiteRecordset::IsOpen() { return m_pStmt != nullptr && m_pConn != nullptr; }

bool CSQLiteRecordset::SetErrorFromDb() {
  m_strError.SetText(m_pDb ? static_cast<const WCHAR*>(sqlite3_errmsg16(m_pDb)) : u"database not open");
  return false;
}

int CSQLiteRecordset::StepStatement() { return CSQLiteConn::StepWithRetry(m_pStmt, m_dwBusyTimeout); }

void CSQLiteRecordset::ClearValues() {
  for (int i = 0; i < m_Fields.GetCount(); ++i) m_Fields.ItemAt(i)->Clear();
  m_llRowId = 0;
  m_bRowIdPending = false;
}

LONGLONG CSQLiteRecordset::GetRowId() const {
  if (m_bRowIdPending) {
    m_llRowId = sqlite3_column_int64(m_pStmt, 0);
    m_bRowIdPending = false;
  }
  return m_llRowId;
}

namespace {

// A date and time that names its zone ("2024-01-02T03:04:05Z", "...000Z",
// "...+02:00", as SQLite's strftime and web services write them), as the
// device's local date and time; false for any other text.
bool ZonedDate(const WCHAR* text, UINT length, DATE& local) {
  std::u16string t(text ? text : u"", text ? length : 0);
  while (!t.empty() && t.back() == u' ') t.pop_back();
  if (t.find(u':') == std::u16string::npos) return false;  // a zone needs a time before it
  LONG offsetMinutes = 0;
  if (!t.empty() && (t.back() == u'Z' || t.back() == u'z')) {
    t.pop_back();
  } else {
    // [+-]HH:MM, [+-]HHMM or [+-]HH after the time.
    const size_t sign = t.find_last_of(u"+-");
    if (sign == std::u16string::npos || sign < t.find(u':')) return false;
    std::u16string digits;
    for (size_t i = sign + 1; i < t.size(); ++i) {
      if (t[i] >= u'0' && t[i] <= u'9') digits += t[i];
      else if (!(t[i] == u':' && i == sign + 3)) return false;
    }
    if (digits.size() != 2 && digits.size() != 4) return false;
    const LONG hours = (digits[0] - u'0') * 10 + (digits[1] - u'0');
    const LONG minutes = digits.size() == 4 ? (digits[2] - u'0') * 10 + (digits[3] - u'0') : 0;
    if (hours > 14 || minutes > 59) return false;
    offsetMinutes = (hours * 60 + minutes) * (t[sign] == u'-' ? -1 : 1);
    t.resize(sign);
  }
  VARIANT in, named;
  VariantInit(&in);
  VariantInit(&named);
  in.vt = VT_BSTR;
  in.bstrVal = SysAllocStringLen(t.data(), static_cast<UINT>(t.size()));
  const bool read = in.bstrVal && SUCCEEDED(VariantChangeType(&named, &in, 0, VT_DATE));
  VariantClear(&in);
  if (!read) return false;
  // The date number counts days from 1899-12-30; the Unix epoch is day 25569.
  constexpr double kUnixEpochDay = 25569.0;
  const double utcSeconds = (named.date - kUnixEpochDay) * 86400.0 - offsetMinutes * 60.0;
  const int64_t ns = static_cast<int64_t>(std::llround(utcSeconds)) * 1000000000LL;
  const FILETIME utc = vx::FileTimeFromUnixNs(ns);
  FILETIME here{};
  if (!FileTimeToLocalFileTime(&utc, &here)) return false;
  local = kUnixEpochDay + static_cast<double>(vx::UnixNsFromFileTime(here) / 1000000000LL) / 86400.0;
  return true;
}

// Column i of the statement's current row as the field's VARIANT type, into an
// empty `into` (which stays empty when the value does not convert).
void ReadColumn(sqlite3_stmt* stmt, int i, const CSQLiteField& f, VARIANT& into) {
  const VARTYPE type = f.m_vt;
  VARIANT tmp;
  VariantInit(&tmp);
  switch (static_cast<Kind>(f.m_nKind)) {
    case Kind::kInt: {
      sqlite3_int64 value = sqlite3_column_int64(stmt, i);
      if (value < INT_MIN || value > INT_MAX) {
        // Cut to 32 bits it would read as another number: keep it whole.
        into.vt = VT_I8;
        into.llVal = value;
      } else if (type == VT_I4) {
        into.vt = VT_I4;
        into.lVal = static_cast<LONG>(value);
      } else {
        tmp.vt = VT_I4;
        tmp.lVal = static_cast<LONG>(value);
        ConvertInto(into, tmp, type);
      }
      break;
    }
    case Kind::kInt64:
      tmp.vt = VT_I8;
      tmp.llVal = sqlite3_column_int64(stmt, i);
      ConvertInto(into, tmp, type);
      break;
    case Kind::kReal:
      if (type == VT_DATE && sqlite3_column_type(stmt, i) == SQLITE_TEXT) {
        // A date kept as text ("2024-01-02 03:04:05", as SQLite's own date
        // functions and most other writers store it) is the date it names;
        // read as a number it would be its year. This system writes the number.
        tmp.vt = VT_BSTR;
        tmp.bstrVal = ColumnText(stmt, i);
        DATE zoned = 0;
        if (ZonedDate(tmp.bstrVal, SysStringLen(tmp.bstrVal), zoned)) {
          VariantClear(&tmp);
          into.vt = VT_DATE;
          into.date = zoned;
          break;
        }
        ConvertInto(into, tmp, type);
        break;
      }
      if (type == VT_R8) {
        into.vt = VT_R8;
        into.dblVal = sqlite3_column_double(stmt, i);
        break;
      }
      if (sqlite3_column_type(stmt, i) == SQLITE_INTEGER) {
        // A whole amount is stored as an integer: through a double it could lose digits.
        tmp.vt = VT_I8;
        tmp.llVal = sqlite3_column_int64(stmt, i);
        ConvertInto(into, tmp, type);
        break;
      }
      tmp.vt = VT_R8;
      tmp.dblVal = sqlite3_column_double(stmt, i);
      ConvertInto(into, tmp, type);
      break;
    case Kind::kText:
      if (type == VT_BSTR) {
        into.vt = VT_BSTR;
        into.bstrVal = ColumnText(stmt, i);
        break;
      }
      tmp.vt = VT_BSTR;
      tmp.bstrVal = ColumnText(stmt, i);
      // A VARIANT cannot hold a GUID by value: its text is the value.
      ConvertInto(into, tmp, type == VT_CLSID ? static_cast<VARTYPE>(VT_BSTR) : type);
      break;
    case Kind::kLongText:
      into.vt = VT_BSTR;
      into.bstrVal = ColumnText(stmt, i);
      break;
    case Kind::kBytes:
      if (SAFEARRAY* sa = ColumnBytes(stmt, i)) {
        into.vt = VT_ARRAY | VT_UI1;
        into.parray = sa;
      }
      break;
    case Kind::kNone:
      break;
  }
}

}  // namespace

void CSQLiteRecordset::LoadRow() {
  // Fields are read from the row where it lies as they are asked for: a walk
  // that reads each field once builds each value once, and fields nobody reads
  // cost nothing. The row stays in the statement until the next step. What the
  // fields held of the row before is cleared here.
  int count = m_Fields.GetCount();
  for (int i = 0; i < count; ++i) {
    CSQLiteField& f = *m_Fields.ItemAt(i);
    f.Clear();
    f.m_bPending = true;
  }
  // The row identifier is read only when a write or a caller asks for it.
  if (m_bUpdatable) m_Fields.ItemAt(0)->m_bPending = false;
  m_llRowId = 0;
  m_bRowIdPending = m_bUpdatable != 0;
  if (m_bUpdatable) m_visited.insert(sqlite3_column_int64(m_pStmt, 0));
}

CSQLiteField* CSQLiteRecordset::Loaded(LONG field) {
  CSQLiteField* f = Field(field);
  if (!f || !f->m_bPending) return f;
  f->m_bPending = false;
  const int i = Column(field);
  ReadColumn(m_pStmt, i, *f, f->m_value);
  // Rows that can be written back remember what was stored.
  if (!m_bUpdatable) return f;
  int storage = sqlite3_column_type(m_pStmt, i);
  if (storage == SQLITE_NULL)
    f->m_bStoredNull = true;
  else if (!GivesBackStored(*f, storage, m_pStmt, i))
    f->m_pStored = sqlite3_value_dup(sqlite3_column_value(m_pStmt, i));
  return f;
}

namespace {

// True when `rest` holds a statement: more than blanks, comments and ';'.
// Text that does not prepare counts as one.
bool MoreStatements(sqlite3* db, const WCHAR* rest) {
  while (rest && *rest) {
    sqlite3_stmt* next = nullptr;
    const void* after = nullptr;
    const int rc = CSQLiteConn::Prepare16(db, rest, &next, &after);
    if (next) sqlite3_finalize(next);
    if (next || rc != SQLITE_OK) return true;
    if (!after || after == rest) break;
    rest = static_cast<const WCHAR*>(after);
  }
  return false;
}

}  // namespace

bool CSQLiteRecordset::Open(CDBConn* conn, const WCHAR* sql, LONG, LONG, LONG options) {
  try {
    Close();
    m_strError.Empty();
    m_pConn = conn;
    auto* sqlite = dynamic_cast<CSQLiteConn*>(conn);
    m_pDb = sqlite ? sqlite->GetHandle() : nullptr;
    if (!m_pDb) {
      m_strError.SetText(u"database not open");
      return false;
    }
    CstrBuf text(sql);
    if ((options == kOpenTable || options == kOpenTableDirect) && (!sql || !WStrChr(sql, u' '))) {
      text.SetText(u"SELECT * FROM ");
      text.Append(sql);
    }
    CstrBuf prepared;
    bool updatable = false;
    sqlite->PrepareSQL(text.GetBuffer(), prepared, updatable);
    const void* tail = nullptr;
    if (CSQLiteConn::Prepare16(m_pDb, prepared.GetBuffer(), &m_pStmt, &tail) != SQLITE_OK) {
      if (m_pStmt) sqlite3_finalize(m_pStmt);
      m_pStmt = nullptr;
      // A view or a table without row identifiers has no rowid: read it as it is.
      if (!updatable || CSQLiteConn::Prepare16(m_pDb, text.GetBuffer(), &m_pStmt, &tail) != SQLITE_OK) {
        if (m_pStmt) sqlite3_finalize(m_pStmt);
        m_pStmt = nullptr;
        return SetErrorFromDb();
      }
      updatable = false;
    }
    // A recordset runs one statement: the rest of a longer text (a second
    // write) would be dropped without a word, so the text is refused unrun.
    if (MoreStatements(m_pDb, static_cast<const WCHAR*>(tail))) {
      Close();
      m_strError.SetText(u"the text holds more than one statement");
      return false;
    }
    m_bUpdatable = updatable ? 1 : 0;
    int rc = StepStatement();
    int columns = sqlite3_column_count(m_pStmt);
    for (int i = 0; i < columns; ++i) {
      auto* f = new CSQLiteField();
      if (!m_Fields.Add(f)) {
        delete f;
        Close();
        m_strError.SetText(u"out of memory");
        return false;
      }
      f->m_strName.SetText(static_cast<const WCHAR*>(sqlite3_column_name16(m_pStmt, i)));
      if (f->m_strName.IsEmpty()) f->m_strName.Format(u"Col%d", i);
      if (i == 0 && m_bUpdatable) {
        f->m_nType = 20;  // the row identifier is a 64-bit integer
      } else {
        const WCHAR* decl = static_cast<const WCHAR*>(sqlite3_column_decltype16(m_pStmt, i));
        f->m_nType = SQLTypeToADOType(decl && *decl ? decl : u"nvarchar");
      }
      f->m_vt = StoredVariantType(f->m_nType);
      f->m_nKind = static_cast<BYTE>(KindOf(f->m_vt));
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      // A failed first step (an error, or busy past the retries) is a failure,
      // not an empty result.
      SetErrorFromDb();
      CstrBuf reason(m_strError);
      Close();
      m_strError.SetFromBuf(reason);
      return false;
    }
    m_bEOF = rc != SQLITE_ROW;
    m_visited.clear();
    m_nStepAhead = 0;
    if (rc == SQLITE_ROW) LoadRow();
    return true;
  } catch (...) {
    Close();
    return false;
  }
}

bool CSQLiteRecordset::OpenObject(CDBConn* conn, LONG objectKind, const WCHAR* sql, LONG cursorType) {
  if (!Open(conn, sql, cursorType, 3, kOpenStatement)) return false;
  // The application database's scrambler: long wide texts of objects pass through it.
  m_pCrypt = conn ? static_cast<CDBCrypt*>(conn->GetOwnerData()) : nullptr;
  m_bScramble = (m_pCrypt && m_pCrypt->IsActive(objectKind)) ? 1 : 0;
  return true;
}

bool CSQLiteRecordset::IsEOF() { return !m_pStmt || m_bEOF; }

bool CSQLiteRecordset::MoveFirst() {
  if (!m_bUpdatable || !m_pStmt) return false;
  ClearValues();
  sqlite3_reset(m_pStmt);
  m_visited.clear();
  m_nStepAhead = 0;
  return Stepped(StepStatement());
}

bool CSQLiteRecordset::Stepped(int rc) {
  m_bEOF = rc != SQLITE_ROW;
  m_bFailed = rc != SQLITE_ROW && rc != SQLITE_DONE;
  if (rc == SQLITE_ROW) {
    LoadRow();
    return true;
  }
  ClearValues();
  // A row that raised an error (an overflow, bad JSON, a function's own
  // error) ends the walk as its end would: HasFailed tells them apart.
  if (m_bFailed) SetErrorFromDb();
  return false;
}

bool CSQLiteRecordset::MoveNext() {
  if (!m_pStmt) return false;
  // Stepping a finished statement would start it over.
  if (m_bEOF) {
    ClearValues();
    return false;
  }
  // The fields own copies of what they loaded, never the row's own memory:
  // they are cleared after the step, in the one pass that marks the new row
  // pending.
  const int ahead = std::exchange(m_nStepAhead, 0);
  return Stepped(ahead ? ahead : StepStatement());
}

LONG CSQLiteRecordset::GetRecordCount() {
  if (!MoveFirst()) return 0;
  return sqlite3_data_count(m_pStmt);
}

LONG CSQLiteRecordset::GetFieldCount() {
  if (!m_pStmt) return 0;
  LONG n = m_Fields.GetCount() - (m_bUpdatable ? 1 : 0);
  return n > 0 ? n : 0;
}

const WCHAR* CSQLiteRecordset::GetFieldName(LONG field) {
  CSQLiteField* f = Field(field);
  m_strResult.SetText(f ? f->m_strName.GetBuffer() : u"");
  return m_strResult.GetBuffer();
}

const WCHAR* CSQLiteRecordset::GetDeclaredType(LONG field) {
  if (!m_pStmt || !Field(field)) return nullptr;
  return static_cast<const WCHAR*>(sqlite3_column_decltype16(m_pStmt, Column(field)));
}

bool CSQLiteRecordset::GetFieldType(LONG field, VARTYPE& vt, LONG& code) {
  CSQLiteField* f = Field(field);
  if (!f) return false;
  code = f->m_nType;
  vt = f->m_vt;
  return true;
}

bool CSQLiteRecordset::GetBinary(LONG field, CbyteBuf& out) {
  out.Empty();
  CSQLiteField* f = Loaded(field);
  if (!f || f->m_nType != 205) return false;
  if (f->m_value.vt == (VT_ARRAY | VT_UI1) && f->m_value.parray) {
    SAFEARRAY* sa = f->m_value.parray;
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(sa, 1, &lo);
    SafeArrayGetUBound(sa, 1, &hi);
    void* data = nullptr;
    if (hi >= lo && SUCCEEDED(SafeArrayAccessData(sa, &data))) {
      out.WriteRaw(data, hi - lo + 1);
      SafeArrayUnaccessData(sa);
    }
  }
  return out.GetLength() > 0;
}

bool CSQLiteRecordset::SetBinary(LONG field, CbyteBuf& data) {
  CSQLiteField* f = Loaded(field);
  if (!f || f->m_nType != 205) return false;
  SAFEARRAY* sa = data.ToSafeArray();
  if (!sa) return false;
  VariantClear(&f->m_value);
  f->m_value.vt = VT_ARRAY | VT_UI1;
  f->m_value.parray = sa;
  f->m_bChanged = true;
  return true;
}

LONGLONG CSQLiteRecordset::GetInt64(LONG field) {
  CSQLiteField* f = Loaded(field);
  if (!f) return 0;
  VARIANT v;
  VariantInit(&v);
  LONGLONG result = 0;
  if (SUCCEEDED(VariantChangeType(&v, &f->m_value, 0, VT_I8))) result = v.llVal;
  VariantClear(&v);
  return result;
}

bool CSQLiteRecordset::GetValue(LONG field, VARIANT* out, bool skipKeyCheck) {
  if (!out) return false;
  VariantClear(out);
  CSQLiteField* f = Field(field);
  if (!f) return false;
  if (f->m_bPending) {
    // Straight from the row into the caller's VARIANT: no kept copy to copy again.
    ReadColumn(m_pStmt, Column(field), *f, *out);
  } else if (FAILED(VariantCopy(out, &f->m_value))) {
    return false;
  }
  if (m_bScramble && m_pCrypt && f->m_nType == 203) return m_pCrypt->Decode(out, skipKeyCheck, true);
  return true;
}

bool CSQLiteRecordset::IsNull(LONG field) {
  if (!m_pStmt || m_bEOF || !Field(field)) return false;
  return sqlite3_column_type(m_pStmt, static_cast<int>(field) + (m_bUpdatable ? 1 : 0)) == SQLITE_NULL;
}

bool CSQLiteRecordset::SetValue(LONG field, const VARIANT* value) {
  CSQLiteField* f = Loaded(field);
  if (!f || !value) return false;
  if (m_bScramble && m_pCrypt && f->m_nType == 203) {
    VARIANT text;
    VariantInit(&text);
    bool missing = value->vt == VT_EMPTY || value->vt == VT_NULL || value->vt == VT_ERROR ||
                   (value->vt == VT_BSTR && !value->bstrVal);
    if (missing) {
      text.vt = VT_BSTR;
      text.bstrVal = SysAllocString(u"");
    } else if (FAILED(VariantChangeType(&text, value, 0, VT_BSTR))) {
      return false;
    }
    bool ok = m_pCrypt->Encode(&text, nullptr);
    if (ok) {
      VariantClear(&f->m_value);
      f->m_value = text;  // ownership moves into the field
      f->m_bChanged = true;
    } else {
      VariantClear(&text);
    }
    return ok;
  }
  if (FAILED(VariantCopy(&f->m_value, value))) return false;
  f->m_bChanged = true;
  return true;
}

bool CSQLiteRecordset::AddNew() {
  ClearValues();
  if (m_bAdding) return false;
  m_bAdding = 1;
  return true;
}

bool CSQLiteRecordset::AppendTable(CstrBuf& sql) {
  // Database and table, each quoted: a bare name may find another table, an
  // attached database's or a temporary one standing over the row's own.
  const WCHAR* db = static_cast<const WCHAR*>(sqlite3_column_database_name16(m_pStmt, 0));
  const WCHAR* table = static_cast<const WCHAR*>(sqlite3_column_table_name16(m_pStmt, 0));
  if (!db || !*db || !table || !*table) return false;
  AppendQuotedSqlName(sql, db);
  sql.AppendChar(u'.');
  AppendQuotedSqlName(sql, table);
  return true;
}

const WCHAR* CSQLiteRecordset::StoredColumn(int element) const {
  // Only columns SQLite traces to a column of the row's own table can take a
  // value back: a computed or aliased result column must not land in a stored
  // column that happens to carry its result name.
  auto text = [this](const void* p) { return static_cast<const WCHAR*>(p); };
  const WCHAR* rowTable = text(sqlite3_column_table_name16(m_pStmt, 0));
  const WCHAR* rowDb = text(sqlite3_column_database_name16(m_pStmt, 0));
  const WCHAR* table = text(sqlite3_column_table_name16(m_pStmt, element));
  const WCHAR* db = text(sqlite3_column_database_name16(m_pStmt, element));
  const WCHAR* column = text(sqlite3_column_origin_name16(m_pStmt, element));
  if (!rowTable || !rowDb || !table || !db || !column || !*column) return nullptr;
  if (WStrCmpI(rowTable, table) != 0 || WStrCmpI(rowDb, db) != 0) return nullptr;
  return column;
}

bool CSQLiteRecordset::WrittenColumns(bool adding, std::vector<WriteColumn>& out) {
  out.clear();
  for (int i = 1; i < m_Fields.GetCount(); ++i) {
    const CSQLiteField& f = *m_Fields.ItemAt(i);
    // A new row gets only what the caller set: the table's defaults and
    // automatic keys fill the rest.
    if (adding && !f.m_bChanged) continue;
    const WCHAR* column = StoredColumn(i);
    if (!column) {
      if (!f.m_bChanged) continue;
      m_strError.Format(u"the field %s cannot be written back", f.m_strName.GetText());
      return false;
    }
    auto same = std::find_if(out.begin(), out.end(),
                             [&](const WriteColumn& c) { return WStrCmpI(c.column.c_str(), column) == 0; });
    if (same == out.end())
      out.push_back({i, column});
    else if (f.m_bChanged)
      same->element = i;  // of two fields over one column, the one set last wins
  }
  return true;
}

bool CSQLiteRecordset::BindField(sqlite3_stmt* stmt, int param, int column, CSQLiteField& f, bool adding) {
  if (!adding && !f.m_bChanged) {
    // Fields the caller left alone go back exactly as they were stored.
    if (f.m_bPending) return sqlite3_bind_value(stmt, param, sqlite3_column_value(m_pStmt, column)) == SQLITE_OK;
    if (f.m_pStored) return sqlite3_bind_value(stmt, param, f.m_pStored) == SQLITE_OK;
    if (f.m_bStoredNull) return sqlite3_bind_null(stmt, param) == SQLITE_OK;
  }
  VARIANT v;
  VariantInit(&v);
  int rc = SQLITE_OK;
  switch (KindOf(f.m_vt)) {
    case Kind::kInt:
      // Through 64 bits, so that a whole number read beyond 32 bits goes back whole.
      rc = SUCCEEDED(VariantChangeType(&v, &f.m_value, 0, VT_I8)) ? sqlite3_bind_int64(stmt, param, v.llVal)
                                                                 : sqlite3_bind_int(stmt, param, 0);
      break;
    case Kind::kInt64:
      rc = SUCCEEDED(VariantChangeType(&v, &f.m_value, 0, VT_I8)) ? sqlite3_bind_int64(stmt, param, v.llVal)
                                                                 : sqlite3_bind_null(stmt, param);
      break;
    case Kind::kReal:
      if (f.m_vt == VT_DATE)
        rc = SUCCEEDED(VariantChangeType(&v, &f.m_value, 0, VT_DATE)) ? sqlite3_bind_double(stmt, param, v.date)
                                                                     : sqlite3_bind_double(stmt, param, 0.0);
      else
        rc = SUCCEEDED(VariantChangeType(&v, &f.m_value, 0, VT_R8)) ? sqlite3_bind_double(stmt, param, v.dblVal)
                                                                   : sqlite3_bind_double(stmt, param, 0.0);
      break;
    case Kind::kText:
    case Kind::kLongText:
      if (SUCCEEDED(VariantChangeType(&v, &f.m_value, 0, VT_BSTR)))
        rc = sqlite3_bind_text16(stmt, param, v.bstrVal ? v.bstrVal : u"",
                                 static_cast<int>(SysStringLen(v.bstrVal) * sizeof(WCHAR)), SQLITE_TRANSIENT);
      else
        rc = sqlite3_bind_null(stmt, param);
      break;
    case Kind::kBytes: {
      SAFEARRAY* sa = nullptr;
      if (f.m_value.vt == (VT_ARRAY | VT_UI1))
        sa = f.m_value.parray;
      else if (SUCCEEDED(VariantChangeType(&v, &f.m_value, 0, VT_ARRAY | VT_UI1)))
        sa = v.parray;
      LONG lo = 0, hi = -1;
      void* data = nullptr;
      if (sa && SUCCEEDED(SafeArrayGetLBound(sa, 1, &lo)) && SUCCEEDED(SafeArrayGetUBound(sa, 1, &hi)) &&
          SUCCEEDED(SafeArrayAccessData(sa, &data))) {
        rc = sqlite3_bind_blob(stmt, param, data, static_cast<int>(hi - lo + 1), SQLITE_TRANSIENT);
        SafeArrayUnaccessData(sa);
      } else {
        rc = sqlite3_bind_null(stmt, param);
      }
      break;
    }
    case Kind::kNone:
      break;  // nothing bound: NULL
  }
  VariantClear(&v);
  return rc == SQLITE_OK;
}

bool CSQLiteRecordset::PauseWalk() {
  if (!m_pStmt || m_bEOF || !sqlite3_stmt_busy(m_pStmt)) return false;
  const LONG visible = m_Fields.GetCount() - (m_bUpdatable ? 1 : 0);
  for (LONG i = 0; i < visible; ++i) Loaded(i);
  GetRowId();
  sqlite3_reset(m_pStmt);
  m_nStepAhead = 0;
  return true;
}

void CSQLiteRecordset::ResumeWalk() {
  int rc = StepStatement();
  while (rc == SQLITE_ROW && m_visited.count(sqlite3_column_int64(m_pStmt, 0)) > 0) rc = StepStatement();
  m_nStepAhead = rc;
}

bool CSQLiteRecordset::RunWrite(CstrBuf& sql, const std::vector<WriteColumn>& columns, bool adding) {
  sqlite3_stmt* stmt = nullptr;
  if (CSQLiteConn::Prepare16(m_pDb, sql.GetBuffer(), &stmt, nullptr) != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return SetErrorFromDb();
  }
  for (size_t i = 0; i < columns.size(); ++i) {
    const int element = columns[i].element;
    if (!BindField(stmt, static_cast<int>(i + 1), element, *m_Fields.ItemAt(element), adding)) {
      SetErrorFromDb();
      sqlite3_finalize(stmt);
      return false;
    }
  }
  // While it stands on a row, this recordset's own walk holds the file's read
  // lock. A writer of another connection that got in first cannot commit while
  // that lock is held, and this write cannot get in before that one commits:
  // each would wait for the other until the time-out, and the loser's write
  // would fail (two programs opening the application database at once, each
  // writing its probe through a walk). A refused write therefore gives up the
  // walk's hold with its own, and the walk goes on where it stood afterwards.
  bool paused = false;
  int rc = CSQLiteConn::StepWithRetry(stmt, m_dwBusyTimeout, [this, &paused] {
    if (!paused) paused = PauseWalk();
  });
  if (rc != SQLITE_DONE) SetErrorFromDb();
  sqlite3_finalize(stmt);
  if (paused) ResumeWalk();
  return rc == SQLITE_DONE;
}

bool CSQLiteRecordset::Update() {
  try {
    bool adding = m_bAdding != 0;
    m_bAdding = 0;
    // Only a result that carries its table's row identifier can be written back.
    if (!m_pStmt || !m_bUpdatable) {
      m_strError.SetText(u"the recordset cannot be updated");
      return false;
    }
    if (!adding && m_bEOF) {
      m_strError.SetText(u"no current row");
      return false;
    }
    CstrBuf sql(256);
    sql.Append(adding ? u"INSERT INTO " : u"UPDATE ");
    if (!AppendTable(sql)) {
      m_strError.SetText(u"the recordset cannot be updated");
      return false;
    }
    std::vector<WriteColumn> columns;
    if (!WrittenColumns(adding, columns)) return false;
    if (adding && columns.empty()) {
      sql.Append(u" DEFAULT VALUES");
    } else if (adding) {
      sql.Append(u" (");
      for (size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) sql.Append(u", ");
        AppendSqlName(sql, columns[i].column.c_str());
      }
      sql.Append(u") VALUES (");
      for (size_t i = 0; i < columns.size(); ++i) sql.Append(i > 0 ? u", ?" : u"?");
      sql.Append(u")");
    } else {
      if (columns.empty()) return true;  // nothing of the row's table is in the result
      sql.Append(u" Set ");
      for (size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) sql.Append(u", ");
        AppendSqlName(sql, columns[i].column.c_str());
        sql.Append(u"=?");
      }
      sql.Append(u" WHERE ");
      AppendSqlName(sql, m_Fields.ItemAt(0)->m_strName.GetBuffer());
      sql.Append(u" = ");
      sql.Append(WFormatString(u"%lld", static_cast<long long>(GetRowId())).c_str());
    }
    return RunWrite(sql, columns, adding);
  } catch (...) {
    return false;
  }
}

bool CSQLiteRecordset::Delete() {
  try {
    if (!m_pStmt || !m_bUpdatable || m_bEOF) return false;
    CstrBuf sql(128);
    sql.Append(u"DELETE FROM ");
    if (!AppendTable(sql)) return false;
    sql.Append(u" WHERE ");
    AppendSqlName(sql, m_Fields.ItemAt(0)->m_strName.GetBuffer());
    sql.Append(u"=");
    sql.Append(WFormatString(u"%lld", static_cast<long long>(GetRowId())).c_str());
    bool ok = RunWrite(sql, {}, false);
    for (int i = 0; i < m_Fields.GetCount(); ++i) {
      VariantClear(&m_Fields.ItemAt(i)->m_value);
      m_Fields.ItemAt(i)->m_bPending = false;  // the row is gone: its fields read empty
    }
    return ok;
  } catch (...) {
    return false;
  }
}

// ---- CSQLiteSchema --------------------------------------------------------------

CSQLiteSchema::CSQLiteSchema() : m_pRecordset(nullptr), m_nColumn(0) {}

CSQLiteSchema::~CSQLiteSchema() { Close(); }

bool CSQLiteSchema::Close() {
  if (m_pRecordset) {
    m_pRecordset->Close();
    delete m_pRecordset;
    m_pRecordset = nullptr;
  }
  m_nColumn = 0;
  return true;
}

bool CSQLiteSchema::Clear() {
  m_nColumn = 0;
  return true;
}

bool CSQLiteSchema::Open(CDBConn* conn, LONG schemaType, LONG restrictionCount, const WCHAR* const* restrictions) {
  try {
    Close();
    m_pRecordset = new (std::nothrow) CSQLiteRecordset(CSQLiteConn::kBusyTimeout);
    if (!m_pRecordset) {
      m_strError.SetText(u"SQLiteRecordset CreateInstance failed");
      return false;
    }
    bool ok = false;
    if (schemaType == kSchemaColumns) {
      const WCHAR* table = restrictionCount >= 3 && restrictions ? restrictions[2] : nullptr;
      // The table name comes from callers that read it from files and
      // requests: it goes into the text as a quoted name, never as SQL.
      CstrBuf sql(u"SELECT * FROM ");
      AppendSqlName(sql, table);
      ok = m_pRecordset->Open(conn, sql.GetBuffer(), 3, 3, kOpenStatement);
    } else if (schemaType == kSchemaTables) {
      ok = m_pRecordset->Open(conn, u"SELECT Name, Type FROM SQLite_Master WHERE Type='table'", 3, 3,
                              kOpenStatement);
    } else {
      return false;
    }
    if (!ok) m_strError.SetText(m_pRecordset->GetErrorText());
    return ok;
  } catch (...) {
    return false;
  }
}

bool CSQLiteSchema::GetTables(CstrBuf& schema, CstrBuf& name, CstrBuf& type, CstrBuf& description) {
  if (!m_pRecordset || m_pRecordset->IsEOF()) return false;
  schema.Empty();
  description.Empty();
  name.SetText(m_pRecordset->GetString(u"name", false));
  type.SetText(m_pRecordset->GetString(u"type", false));
  m_pRecordset->MoveNext();
  return true;
}

bool CSQLiteSchema::GetColumns(CstrBuf& name, CstrBuf& description, LONG& dataType, LONG& dataType2,
                               LONG& maxLength, LONG& precision, LONG& scale, LONG& nullable, LONG& flags) {
  if (!m_pRecordset || m_nColumn >= m_pRecordset->GetFieldCount()) return false;
  LONG n = m_nColumn++;
  VARTYPE vt = VT_EMPTY;
  LONG code = 0;
  m_pRecordset->GetFieldType(n, vt, code);
  name.SetText(m_pRecordset->GetFieldName(n));
  description.Empty();
  dataType = dataType2 = code;
  maxLength = precision = scale = flags = 0;
  nullable = 1;
  // A number's digits live only in its declared type: "numeric(10,2)".
  if (code == 131 || code == 14) DeclaredDigits(m_pRecordset->GetDeclaredType(n), precision, scale);
  return true;
}
