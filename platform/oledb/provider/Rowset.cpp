// The provider's rowsets: column descriptions, accessors, fetching, the
// conversions between stored values and bound buffers, and writing changes.
#include "platform/oledb/provider/Rowset.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

#include "platform/base/Utf16.h"

namespace vx::sqlce {

// Copies the value out of SQLite, because a column value is valid only until the statement is
// stepped again or finalized. A NULL leaves the cell as constructed.
Cell Cell::From(sqlite3_value* v) {
  Cell c;
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      c.kind = kInt;
      c.i = sqlite3_value_int64(v);
      break;
    case SQLITE_FLOAT:
      c.kind = kReal;
      c.r = sqlite3_value_double(v);
      break;
    case SQLITE_TEXT: {
      c.kind = kText;
      const void* t = sqlite3_value_text16(v);
      // Asked for after the UTF-16 text, so that the count belongs to that form. It is in bytes,
      // so "abc" gives 6 and is halved to 3 characters.
      int n = sqlite3_value_bytes16(v);
      if (t) c.text.assign(static_cast<const char16_t*>(t), static_cast<size_t>(n) / 2);
      break;
    }
    case SQLITE_BLOB: {
      c.kind = kBlob;
      const BYTE* b = static_cast<const BYTE*>(sqlite3_value_blob(v));
      int n = sqlite3_value_bytes(v);
      // SQLite returns a null pointer for an empty blob; the cell then keeps the blob kind with no
      // bytes and does not turn into a NULL.
      if (b && n > 0) c.blob.assign(b, b + n);
      break;
    }
    default:
      break;
  }
  return c;
}

// Names cannot be passed as statement parameters, so they are quoted into the text. Inner quotes
// are doubled: a"b becomes "a""b", which keeps the name from ending early.
std::u16string QuoteName(const std::u16string& name) {
  std::u16string q = u"\"";
  for (char16_t ch : name) {
    q += ch;
    if (ch == u'"') q += u'"';
  }
  return q + u"\"";
}

namespace {

std::string Upper(const char16_t* s) {
  std::string out;
  // A null pointer, as for a column without a declared type, gives an empty string.
  for (; s && *s; ++s) out += (*s >= u'a' && *s <= u'z') ? static_cast<char>(*s - 32) : static_cast<char>(*s & 0x7F);
  return out;
}

// The numbers in "(a)" or "(a,b)" of a declared type.
void Arguments(const std::string& decl, long& a, long& b) {
  a = b = -1;
  size_t open = decl.find('(');
  if (open == std::string::npos) return;
  // "DECIMAL(10,2)" gives 10 and 2, and "NVARCHAR(50)" gives 50 and leaves b at -1.
  // "NVARCHAR(MAX)" has no number to read, so both stay -1.
  std::sscanf(decl.c_str() + open + 1, "%ld , %ld", &a, &b);
}

}  // namespace

// Derives the OLE DB type by searching the declared type for keywords, so the order of the tests
// is part of the logic: a name that contains another must be tested first. The sample is used just
// for columns without a declared type.
ColumnDef ColumnOfDeclaredType(const std::u16string& name, const char16_t* declared, int sampleClass) {
  ColumnDef c;
  c.name = name;
  // The declared type says nothing about NOT NULL, so the column is described as possibly null.
  c.flags = DBCOLUMNFLAGS_ISNULLABLE | DBCOLUMNFLAGS_MAYBENULL;
  std::string d = Upper(declared);
  auto has = [&](const char* word) { return d.find(word) != std::string::npos; };
  auto fixed = [&](DBTYPE t, DBLENGTH size) {
    c.type = t;
    c.size = size;
    c.flags |= DBCOLUMNFLAGS_ISFIXEDLENGTH;
  };
  auto longValue = [&](DBTYPE t) {
    c.type = t;
    c.size = 0x7FFFFFFF;
    c.flags |= DBCOLUMNFLAGS_ISLONG;
  };
  long a = -1, b = -1;
  Arguments(d, a, b);
  if (d.empty()) {
    // Results of expressions have no declared type, so the storage class of a value stands in:
    // count(*) yields an integer and becomes I4. With no non-null value to go by, the column
    // becomes long text.
    switch (sampleClass) {
      case SQLITE_INTEGER: fixed(DBTYPE_I4, 4); break;
      case SQLITE_FLOAT: fixed(DBTYPE_R8, 8); break;
      case SQLITE_BLOB: longValue(DBTYPE_BYTES); break;
      default: longValue(DBTYPE_WSTR); break;
    }
  } else if (has("BIGINT")) {
    fixed(DBTYPE_I8, 8);
  } else if (has("SMALLINT")) {
    fixed(DBTYPE_I2, 2);
  } else if (has("TINYINT")) {
    fixed(DBTYPE_UI1, 1);
  } else if (has("BIT") || has("BOOL")) {
    fixed(DBTYPE_BOOL, 2);
  } else if (has("INT")) {
    // Reached after BIGINT, SMALLINT and TINYINT, which contain "INT" themselves and would
    // otherwise end here with the wrong width.
    fixed(DBTYPE_I4, 4);
  } else if (has("UNIQUEIDENTIFIER") || has("GUID")) {
    fixed(DBTYPE_GUID, 16);
  } else if (has("MONEY")) {
    fixed(DBTYPE_CY, 8);
  } else if (has("NUMERIC") || has("DECIMAL")) {
    fixed(DBTYPE_NUMERIC, sizeof(DB_NUMERIC));
    // Missing or impossible arguments fall back to precision 18 and scale 0. DECIMAL(10,2) gives
    // 10 and 2, DECIMAL(50) gives 18 and 0, and DECIMAL(5,7) gives 5 and 0 because the scale
    // exceeds the precision.
    c.precision = static_cast<BYTE>(a > 0 && a <= 38 ? a : 18);
    c.scale = static_cast<BYTE>(b >= 0 && b <= c.precision ? b : 0);
  } else if (has("REAL") && !has("DOUBLE")) {
    // "DOUBLE" is excluded in the test so that a type naming both words gets eight bytes from the
    // next branch.
    fixed(DBTYPE_R4, 4);
  } else if (has("FLOA") || has("DOUB") || has("REAL")) {
    fixed(DBTYPE_R8, 8);
  } else if (has("DATETIME") || has("TIMESTAMP")) {
    // Must come before DATE and TIME, since both words occur in DATETIME.
    fixed(DBTYPE_DBTIMESTAMP, sizeof(DBTIMESTAMP));
  } else if (has("DATE")) {
    fixed(DBTYPE_DBDATE, sizeof(DBDATE));
  } else if (has("TIME")) {
    fixed(DBTYPE_DBTIME, sizeof(DBTIME));
  } else if (has("IMAGE") || has("BLOB") || has("BINARY")) {
    // A declared length is ignored for binary types: VARBINARY(16) is long as well, so
    // CheckBinding lets it be bound as a stream only.
    longValue(DBTYPE_BYTES);
  } else if ((has("CHAR") || has("TEXT")) && a > 0 && a <= 4000 && !has("MAX")) {
    c.type = DBTYPE_WSTR;
    // The size is in characters, so NVARCHAR(50) gives 50. Text without a length, or with one
    // above 4000, takes the long form below.
    c.size = static_cast<DBLENGTH>(a);
  } else {
    longValue(DBTYPE_WSTR);
  }
  if (c.type != DBTYPE_NUMERIC) {
    // 0xFF marks precision and scale as not applicable to the type.
    c.precision = 0xFF;
    c.scale = 0xFF;
  }
  return c;
}

// ---- Dates as stored: "YYYY-MM-DD HH:MM:SS" text --------------------------------------
bool ParseStamp(const Cell& c, Stamp& t) {
  // Numbers are read as automation dates, counting days from 1899-12-30: 1.5 is noon on
  // 1899-12-31.
  if (c.kind == Cell::kReal || c.kind == Cell::kInt) {
    SYSTEMTIME st{};
    if (!VariantTimeToSystemTime(c.kind == Cell::kReal ? c.r : static_cast<double>(c.i), &st)) return false;
    t = {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
    return true;
  }
  if (c.kind != Cell::kText) return false;
  std::string s = Utf16ToUtf8(c.text);
  Stamp r;
  // The separator is matched but not counted, so "2024-03-05" gives 3 and "2024-03-05T10:20:30"
  // gives 6. "2024-03-05 10:20" gives 5 and is refused, as the time must be complete.
  int n = std::sscanf(s.c_str(), "%d-%d-%d%*[ T]%d:%d:%d", &r.y, &r.mo, &r.d, &r.h, &r.mi, &r.s);
  if (n == 3 || n == 6) {
    if (n == 3) r.h = r.mi = r.s = 0;
  } else if (std::sscanf(s.c_str(), "%d:%d:%d", &r.h, &r.mi, &r.s) == 3) {
    // A time alone is placed on day zero of automation dates, the same day ReadValue uses for
    // DBTIME.
    r.y = 1899, r.mo = 12, r.d = 30;
  } else {
    return false;
  }
  // The result is assigned only now, so a failed parse leaves the caller's stamp untouched.
  t = r;
  return true;
}

// Writes the text form that ParseStamp reads back. The fields are padded with zeros, so stored
// four-digit years sort in time order as plain text: 5 March 2024 becomes "2024-03-05".
Cell StampCell(const Stamp& t, bool date, bool time) {
  char buf[64];
  if (date && time)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.y, t.mo, t.d, t.h, t.mi, t.s);
  else if (date)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.y, t.mo, t.d);
  else
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.h, t.mi, t.s);
  return Cell::Text(Utf8ToUtf16(buf));
}

namespace {

bool AsInt(const Cell& c, long long& v) {
  switch (c.kind) {
    case Cell::kInt: v = c.i; return true;
    case Cell::kReal:
      if (!(c.r > -9.3e18 && c.r < 9.3e18)) return false;
      // The fraction is cut off towards zero: 2.9 gives 2 and -2.9 gives -2.
      v = static_cast<long long>(c.r);
      return true;
    case Cell::kText: {
      std::string s = Utf16ToUtf8(c.text);
      char* end = nullptr;
      v = std::strtoll(s.c_str(), &end, 10);
      // The whole text must be a number: "12" passes, while "", "12abc" and "3.5" are refused.
      // Leading blanks are accepted by strtoll, trailing ones are not.
      return end && end != s.c_str() && *end == 0;
    }
    default: return false;
  }
}

bool AsReal(const Cell& c, double& v) {
  switch (c.kind) {
    case Cell::kInt: v = static_cast<double>(c.i); return true;
    case Cell::kReal: v = c.r; return true;
    case Cell::kText: {
      std::string s = Utf16ToUtf8(c.text);
      char* end = nullptr;
      v = std::strtod(s.c_str(), &end);
      // The same whole-text rule as in AsInt, but a fraction or exponent is allowed.
      return end && end != s.c_str() && *end == 0;
    }
    default: return false;
  }
}

// The bytes a stream of the column hands out.
std::vector<BYTE> StreamBytes(const Cell& c, DBTYPE columnType) {
  std::vector<BYTE> out;
  // Blobs are passed on byte for byte, whatever type the column declares.
  if (c.kind == Cell::kBlob) return c.blob;
  std::u16string text;
  // SQLite may store a number in a text column, so numbers are turned into text first: 42 becomes
  // "42", which is 4 bytes in UTF-16 or 2 in UTF-8. A NULL yields no bytes.
  if (c.kind == Cell::kText) text = c.text;
  else if (c.kind == Cell::kInt) text = Utf8ToUtf16(std::to_string(c.i));
  else if (c.kind == Cell::kReal) text = Utf8ToUtf16(std::to_string(c.r));
  if (columnType == DBTYPE_STR) {
    std::string u8 = Utf16ToUtf8(text);
    out.assign(u8.begin(), u8.end());
  } else {
    const BYTE* p = reinterpret_cast<const BYTE*>(text.data());
    out.assign(p, p + text.size() * 2);
  }
  return out;
}

// A read-only stream over one value, handed out by GetData.
class ValueStream : public ComObject<ValueStream, ISequentialStream> {
 public:
  // The stream owns its bytes, so it stays readable after the rowset has been changed or released.
  explicit ValueStream(std::vector<BYTE> bytes) : m_bytes(std::move(bytes)) {}
  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv) return STG_E_INVALIDPOINTER;
    size_t left = m_bytes.size() - m_pos;
    size_t n = cb < left ? cb : left;
    if (n) std::memcpy(pv, m_bytes.data() + m_pos, n);
    m_pos += n;
    if (pcbRead) *pcbRead = static_cast<ULONG>(n);
    // S_FALSE tells of a short read. For 10 bytes read in blocks of 8, the first call gives 8 with
    // S_OK, the second 2 with S_FALSE, and later calls 0 with S_FALSE.
    return n == cb ? S_OK : S_FALSE;
  }
  STDMETHODIMP Write(const void*, ULONG, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    return STG_E_INVALIDPOINTER;
  }

 private:
  std::vector<BYTE> m_bytes;
  size_t m_pos = 0;
};

// Reads a stream to its end and releases it.
bool DrainStream(IUnknown* object, std::vector<BYTE>& out) {
  out.clear();
  ComPtr<ISequentialStream> s;
  bool ok = SUCCEEDED(object->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(s.Put())));
  // The caller's reference is given up here whatever the outcome; reading goes on through the
  // separate reference in s. Callers must not touch the object afterwards.
  object->Release();
  if (!ok) return false;
  BYTE buf[8192];
  for (;;) {
    ULONG got = 0;
    HRESULT hr = s->Read(buf, sizeof buf, &got);
    if (FAILED(hr)) return false;
    out.insert(out.end(), buf, buf + got);
    // A stream may signal its end by S_FALSE, possibly together with the last bytes, or by a
    // successful read of nothing, so both are tested after the bytes are appended.
    if (hr != S_OK || got == 0) return true;
  }
}

// Values go through memcpy because the offsets in a binding are chosen by the caller and need not
// be aligned for the type.
template <class T>
void Put(BYTE* p, T v) {
  std::memcpy(p, &v, sizeof v);
}
template <class T>
T Get(const BYTE* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool IsStreamable(const ColumnDef& c) {
  return c.type == DBTYPE_BYTES || c.type == DBTYPE_WSTR || c.type == DBTYPE_STR;
}

// One set of checked bindings. The count starts at 1 for the creator, and ReleaseAccessor removes
// the entry when it reaches 0.
struct Accessor {
  std::vector<DBBINDING> bindings;
  ULONG refs = 1;
};

// Holds a complete copy of the rows in memory, so fetching does not touch the database. A row
// handle is the row's index plus one, which leaves 0 as the invalid handle. Changes are written to
// the table first and then read back into the copy.
class Rowset : public ComObject<Rowset, IRowset, IColumnsInfo, IAccessor, IRowsetChange> {
 public:
  // m_deleted takes its size from m_rows after the move, which works because the members are
  // declared, and so initialised, in that order.
  Rowset(std::vector<ColumnDef> columns, std::vector<std::vector<Cell>> rows)
      : m_columns(std::move(columns)), m_rows(std::move(rows)), m_deleted(m_rows.size(), false) {
    m_bookmark = !m_columns.empty() && (m_columns[0].flags & DBCOLUMNFLAGS_ISBOOKMARK);
  }

  // Makes the rowset write back to a table; its column 0 is the row id.
  void SetTable(IUnknown* owner, sqlite3* db, std::u16string table) {
    // From here on the rowset accepts changes, since Changeable tests the table name and the
    // handle. The handle is borrowed and is not closed by the rowset.
    m_owner = owner;
    m_db = db;
    m_table = std::move(table);
  }

  // ---- IColumnsInfo ----
  STDMETHODIMP GetColumnInfo(DBORDINAL* pc, DBCOLUMNINFO** pInfo, OLECHAR** pNames) override {
    ClearError();
    if (!pc || !pInfo || !pNames) return E_INVALIDARG;
    *pc = 0;
    *pInfo = nullptr;
    *pNames = nullptr;
    size_t chars = 0;
    // Each name needs its terminator: "Id" and "Name" take 3 + 5 = 8 characters.
    for (const auto& c : m_columns) chars += c.name.size() + 1;
    // The caller receives two blocks to free, the descriptions and the names they point into. The
    // extra element keeps the request above zero bytes when there are no columns.
    auto* info = static_cast<DBCOLUMNINFO*>(CoTaskMemAlloc(sizeof(DBCOLUMNINFO) * (m_columns.size() + 1)));
    auto* names = static_cast<OLECHAR*>(CoTaskMemAlloc(sizeof(OLECHAR) * (chars + 1)));
    if (!info || !names) {
      CoTaskMemFree(info);
      CoTaskMemFree(names);
      return E_OUTOFMEMORY;
    }
    std::memset(info, 0, sizeof(DBCOLUMNINFO) * (m_columns.size() + 1));
    OLECHAR* p = names;
    for (size_t i = 0; i < m_columns.size(); ++i) {
      const ColumnDef& c = m_columns[i];
      DBCOLUMNINFO& ci = info[i];
      std::memcpy(p, c.name.c_str(), (c.name.size() + 1) * sizeof(OLECHAR));
      // An unnamed column gets a null pointer, though its terminator still takes one character in
      // the block.
      ci.pwszName = c.name.empty() ? nullptr : p;
      p += c.name.size() + 1;
      ci.iOrdinal = FirstOrdinal() + i;
      // Columns are marked writable just when a table is attached, and not the bookmark, in line
      // with what ReadBuffer lets through.
      ci.dwFlags = c.flags | (m_table.empty() || (c.flags & DBCOLUMNFLAGS_ISBOOKMARK) ? 0 : DBCOLUMNFLAGS_WRITE);
      ci.ulColumnSize = c.size;
      ci.wType = c.type;
      ci.bPrecision = c.precision;
      ci.bScale = c.scale;
      ci.columnid.eKind = DBKIND_NAME;
      ci.columnid.uName.pwszName = ci.pwszName;
    }
    *pc = m_columns.size();
    *pInfo = info;
    *pNames = names;
    return S_OK;
  }

  STDMETHODIMP MapColumnIDs(DBORDINAL, const DBID[], DBORDINAL[]) override { return E_NOTIMPL; }

  // ---- IAccessor ----
  STDMETHODIMP AddRefAccessor(HACCESSOR h, DBREFCOUNT* pc) override {
    auto it = m_accessors.find(h);
    if (it == m_accessors.end()) return DB_E_BADACCESSORHANDLE;
    ++it->second.refs;
    if (pc) *pc = it->second.refs;
    return S_OK;
  }

  STDMETHODIMP CreateAccessor(DBACCESSORFLAGS flags, DBCOUNTITEM count, const DBBINDING bindings[], DBLENGTH,
                              HACCESSOR* ph, DBBINDSTATUS status[]) override {
    ClearError();
    if (!ph) return E_INVALIDARG;
    *ph = 0;
    // Only accessors for row data are offered; other flags, alone or combined, are refused.
    if (flags != DBACCESSOR_ROWDATA) return DB_E_BADBINDINFO;
    if (count && !bindings) return E_INVALIDARG;
    bool bad = false;
    try {
      Accessor a;
      for (DBCOUNTITEM i = 0; i < count; ++i) {
        // Checking continues after a bad binding so that the caller gets a status for each one.
        // GetData and ReadBuffer depend on this check, since they index columns by the stored
        // ordinals without testing them again.
        DBBINDSTATUS st = CheckBinding(bindings[i]);
        if (status) status[i] = st;
        if (st != DBBINDSTATUS_OK) bad = true;
        a.bindings.push_back(bindings[i]);
        a.bindings.back().pObject = nullptr;  // the description is the caller's; only its flags matter here
      }
      // One bad binding refuses the whole accessor, and the caller's handle stays 0.
      if (bad) return DB_E_ERRORSOCCURRED;
      *ph = ++m_lastAccessor;
      m_accessors.emplace(*ph, std::move(a));
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

  STDMETHODIMP GetBindings(HACCESSOR, DBACCESSORFLAGS*, DBCOUNTITEM*, DBBINDING**) override { return E_NOTIMPL; }

  STDMETHODIMP ReleaseAccessor(HACCESSOR h, DBREFCOUNT* pc) override {
    auto it = m_accessors.find(h);
    if (it == m_accessors.end()) return DB_E_BADACCESSORHANDLE;
    // The count is copied because the entry may be erased before it is reported.
    ULONG left = --it->second.refs;
    if (left == 0) m_accessors.erase(it);
    if (pc) *pc = left;
    return S_OK;
  }

  // ---- IRowset ----
  STDMETHODIMP AddRefRows(DBCOUNTITEM, const HROW[], DBREFCOUNT[], DBROWSTATUS[]) override { return S_OK; }

  STDMETHODIMP GetData(HROW row, HACCESSOR h, void* data) override {
    ClearError();
    auto it = m_accessors.find(h);
    if (it == m_accessors.end()) return DB_E_BADACCESSORHANDLE;
    // Handles run from 1 to the number of rows, so both 0 and a larger value are refused before
    // indexing.
    if (row == 0 || row > m_rows.size()) return DB_E_BADROWHANDLE;
    if (m_deleted[row - 1]) return DB_E_DELETEDROW;
    if (!data) return E_INVALIDARG;
    BYTE* base = static_cast<BYTE*>(data);
    bool failed = false;
    // A column that fails does not stop the rest; its own status tells the caller which one it
    // was. A truncated text does not count as a failure.
    for (const DBBINDING& b : it->second.bindings)
      if (!WriteValue(m_rows[row - 1][b.iOrdinal - FirstOrdinal()], m_columns[b.iOrdinal - FirstOrdinal()], b, base))
        failed = true;
    return failed ? DB_E_ERRORSOCCURRED : S_OK;
  }

  STDMETHODIMP GetNextRows(HCHAPTER, DBROWOFFSET offset, DBROWCOUNT cRows, DBCOUNTITEM* pObtained,
                           HROW** prghRows) override {
    ClearError();
    if (!pObtained || !prghRows) return E_INVALIDARG;
    *pObtained = 0;
    if (offset < 0 || cRows < 0) return E_INVALIDARG;  // forward only
    if (cRows == 0) return S_OK;
    // The offset counts live rows; deleted ones are passed over without using it up. Running out
    // of rows here leads to the end-of-rowset answer below.
    for (DBROWOFFSET i = 0; i < offset && NextLive(); ++i) ++m_next;
    // NextLive leaves m_next on a live row, so the increment both moves past it and gives its
    // handle: index 0 yields handle 1.
    std::vector<HROW> got;
    while (static_cast<DBROWCOUNT>(got.size()) < cRows && NextLive()) got.push_back(++m_next);
    if (got.empty()) return DB_S_ENDOFROWSET;
    // A null array asks for one to be allocated, which the caller frees. A non-null one is taken
    // to have room for cRows handles.
    if (!*prghRows) {
      *prghRows = static_cast<HROW*>(CoTaskMemAlloc(sizeof(HROW) * got.size()));
      if (!*prghRows) return E_OUTOFMEMORY;
    }
    std::memcpy(*prghRows, got.data(), sizeof(HROW) * got.size());
    *pObtained = got.size();
    // With three rows and requests for two, the calls give 2 with S_OK, then 1 with
    // DB_S_ENDOFROWSET, then 0 with DB_S_ENDOFROWSET.
    return static_cast<DBROWCOUNT>(got.size()) < cRows ? DB_S_ENDOFROWSET : S_OK;
  }

  STDMETHODIMP ReleaseRows(DBCOUNTITEM count, const HROW rows[], DBROWOPTIONS[], DBREFCOUNT refs[],
                           DBROWSTATUS[]) override {
    if (count && !rows) return E_INVALIDARG;
    // Rows stay in memory for the life of the rowset, so there is nothing to free and the count is
    // reported as 0.
    for (DBCOUNTITEM i = 0; i < count; ++i)
      if (refs) refs[i] = 0;
    return S_OK;
  }

  STDMETHODIMP RestartPosition(HCHAPTER) override {
    // The next fetch starts at the first row again; deleted rows are still passed over, and
    // inserted ones are met at the end.
    m_next = 0;
    return S_OK;
  }

  // ---- IRowsetChange ----
  STDMETHODIMP DeleteRows(HCHAPTER, DBCOUNTITEM count, const HROW rows[], DBROWSTATUS status[]) override {
    ClearError();
    if (HRESULT hr = Changeable(); FAILED(hr)) return hr;
    if (count && !rows) return E_INVALIDARG;
    ULONG failed = 0;
    for (DBCOUNTITEM i = 0; i < count; ++i) {
      // Each row is deleted by its own statement, so rows deleted before a failure stay deleted
      // and the later ones are still tried.
      HRESULT hr = DeleteOne(rows[i]);
      if (status) status[i] = SUCCEEDED(hr) ? 0 : 1;
      if (FAILED(hr)) ++failed;
    }
    if (failed == 0) return S_OK;
    return failed == count ? DB_E_ERRORSOCCURRED : DB_S_ERRORSOCCURRED;
  }

  STDMETHODIMP SetData(HROW row, HACCESSOR h, void* data) override {
    ClearError();
    std::vector<std::pair<size_t, Cell>> values;
    // Comes before the checks of the rowset and the row, because streams in the buffer must be
    // taken over even when the call is then refused.
    HRESULT hr = ReadBuffer(h, data, values);
    if (FAILED(hr)) return hr;
    if (HRESULT c = Changeable(); FAILED(c)) return c;
    if (row == 0 || row > m_rows.size()) return DB_E_BADROWHANDLE;
    if (m_deleted[row - 1]) return DB_E_DELETEDROW;
    // An UPDATE with an empty SET list is not valid SQL, and there is nothing to change.
    if (values.empty()) return S_OK;
    // Builds, for two values, UPDATE "T" SET "A" = ?, "B" = ? WHERE rowid = ?. The marks follow
    // the order of values, which Run relies on when it binds them.
    std::u16string sql = u"UPDATE " + QuoteName(m_table) + u" SET ";
    for (size_t i = 0; i < values.size(); ++i)
      sql += (i ? u", " : u"") + QuoteName(m_columns[values[i].first].name) + u" = ?";
    sql += u" WHERE rowid = ?";
    long long id = m_rows[row - 1][0].i;
    hr = Run(sql, values, &id);
    if (FAILED(hr)) return hr;
    // The row is read back because the database may store something other than what was sent, for
    // example through type affinity or a trigger.
    return Reload(row - 1, id);
  }

  STDMETHODIMP InsertRow(HCHAPTER, HACCESSOR h, void* data, HROW* phRow) override {
    ClearError();
    if (phRow) *phRow = 0;
    std::vector<std::pair<size_t, Cell>> values;
    // First for the same reason as in SetData: the streams have to be consumed whatever follows.
    HRESULT hr = ReadBuffer(h, data, values);
    if (FAILED(hr)) return hr;
    if (HRESULT c = Changeable(); FAILED(c)) return c;
    std::u16string sql = u"INSERT INTO " + QuoteName(m_table);
    if (values.empty()) {
      // An empty column list is not valid in SQLite, so a row without values needs this form.
      sql += u" DEFAULT VALUES";
    } else {
      std::u16string names, marks;
      for (size_t i = 0; i < values.size(); ++i) {
        // Names and marks grow together, so the n-th mark belongs to the n-th name. Columns left
        // out get their defaults from the table.
        names += (i ? u", " : u"") + QuoteName(m_columns[values[i].first].name);
        marks += i ? u", ?" : u"?";
      }
      sql += u" (" + names + u") VALUES (" + marks + u")";
    }
    hr = Run(sql, values, nullptr);
    if (FAILED(hr)) return hr;
    try {
      // The new row goes to the end, so existing handles keep their meaning and its own handle is
      // the new row count.
      m_rows.emplace_back(m_columns.size());
      m_deleted.push_back(false);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    // The id must be fetched before another insert runs on this handle. Reading the row back fills
    // in defaults and generated values.
    hr = Reload(m_rows.size() - 1, sqlite3_last_insert_rowid(m_db));
    if (SUCCEEDED(hr) && phRow) *phRow = m_rows.size();
    return hr;
  }

 private:
  // Ordinal 0 belongs to the bookmark; without one the columns start at 1.
  DBORDINAL FirstOrdinal() const { return m_bookmark ? 0 : 1; }

  // Moves to the next row that is not deleted but not past it, so repeated calls give the same
  // answer until the caller advances m_next.
  bool NextLive() {
    while (m_next < m_rows.size() && m_deleted[m_next]) ++m_next;
    return m_next < m_rows.size();
  }

  HRESULT Changeable() const {
    if (m_table.empty() || !m_db)
      return ReportError(DB_E_NOTSUPPORTED, 0, u"This rowset cannot be changed.", IID_IRowsetChange);
    return S_OK;
  }

  DBBINDSTATUS CheckBinding(const DBBINDING& b) const {
    // The lower bound is tested first, so the subtraction in the second test starts from an
    // ordinal that is not below the first one.
    if (b.iOrdinal < FirstOrdinal() || b.iOrdinal - FirstOrdinal() >= m_columns.size())
      return DBBINDSTATUS_BADORDINAL;
    if (!(b.dwPart & DBPART_VALUE) || b.obValue < 0 || b.obLength < 0 || b.obStatus < 0)
      return DBBINDSTATUS_BADBINDINFO;
    const ColumnDef& c = m_columns[b.iOrdinal - FirstOrdinal()];
    // A stream can be bound to text and binary columns, and the caller has to name
    // ISequentialStream as the interface it expects.
    if (b.wType == DBTYPE_IUNKNOWN)
      return IsStreamable(c) && b.pObject && b.pObject->iid == IID_ISequentialStream
                 ? DBBINDSTATUS_OK
                 : DBBINDSTATUS_UNSUPPORTEDCONVERSION;
    // Values are bound in the type the column reports; WriteValue converts from what SQLite
    // stored, not between OLE DB types.
    if (b.wType != c.type) return DBBINDSTATUS_UNSUPPORTEDCONVERSION;
    // Long binary values have no inline form and need a stream. Long text may be bound inline and
    // is cut to the slot.
    if ((c.flags & DBCOLUMNFLAGS_ISLONG) && c.type != DBTYPE_WSTR) return DBBINDSTATUS_UNSUPPORTEDCONVERSION;
    // The slot must hold at least the terminator; with less, the room computed in WriteValue would
    // fall below zero.
    if (c.type == DBTYPE_WSTR && b.cbMaxLen < 2) return DBBINDSTATUS_BADBINDINFO;
    return DBBINDSTATUS_OK;
  }

  // Writes one stored value into the caller's slot of a binding.
  bool WriteValue(const Cell& cell, const ColumnDef& col, const DBBINDING& b, BYTE* base) const {
    BYTE* v = base + b.obValue;
    DBLENGTH length = 0;
    // Writes just the status and length parts the binding asks for, and tells GetData whether the
    // column counts as delivered. NULL and truncated do.
    auto done = [&](DBSTATUS s, DBLENGTH n) {
      if (b.dwPart & DBPART_STATUS) Put<DBSTATUS>(base + b.obStatus, s);
      if (b.dwPart & DBPART_LENGTH) Put<ULONG>(base + b.obLength, static_cast<ULONG>(n));
      return s == DBSTATUS_S_OK || s == DBSTATUS_S_ISNULL || s == DBSTATUS_S_TRUNCATED;
    };
    if (cell.kind == Cell::kNull) {
      // A NULL leaves other value slots untouched, but a stream slot gets a null pointer so that
      // the caller does not release whatever was there.
      if (b.wType == DBTYPE_IUNKNOWN) Put<IUnknown*>(v, nullptr);
      return done(DBSTATUS_S_ISNULL, 0);
    }
    long long i = 0;
    double r = 0;
    Stamp t;
    switch (b.wType) {
      case DBTYPE_IUNKNOWN: {
        ValueStream* s = nullptr;
        try {
          s = new ValueStream(StreamBytes(cell, col.type));
        } catch (...) {
          // An exception must not leave a COM method, so it becomes the status of this one column.
          return done(DBSTATUS_E_UNAVAILABLE, 0);
        }
        length = sizeof(IUnknown*);
        Put<IUnknown*>(v, static_cast<ISequentialStream*>(s));  // the caller's reference
        return done(DBSTATUS_S_OK, length);
      }
      case DBTYPE_I2: case DBTYPE_I4: case DBTYPE_I8: case DBTYPE_I1: case DBTYPE_UI1: case DBTYPE_UI2:
      case DBTYPE_UI4: case DBTYPE_UI8: case DBTYPE_BOOL:
        if (!AsInt(cell, i)) return done(DBSTATUS_E_CANTCONVERTVALUE, 0);
        switch (b.wType) {
          case DBTYPE_I2: Put<SHORT>(v, static_cast<SHORT>(i)); length = 2; break;
          case DBTYPE_I4: Put<int32_t>(v, static_cast<int32_t>(i)); length = 4; break;
          case DBTYPE_I1: case DBTYPE_UI1: *v = static_cast<BYTE>(i); length = 1; break;
          case DBTYPE_UI2: Put<USHORT>(v, static_cast<USHORT>(i)); length = 2; break;
          case DBTYPE_UI4: Put<uint32_t>(v, static_cast<uint32_t>(i)); length = 4; break;
          // OLE automation represents true as -1, with all bits set, so any non-zero stored value
          // is mapped to it.
          case DBTYPE_BOOL: Put<SHORT>(v, static_cast<SHORT>(i ? -1 : 0)); length = 2; break;
          default: Put<long long>(v, i); length = 8; break;
        }
        return done(DBSTATUS_S_OK, length);
      case DBTYPE_R4: case DBTYPE_R8: case DBTYPE_CY:
        if (!AsReal(cell, r)) return done(DBSTATUS_E_CANTCONVERTVALUE, 0);
        // Currency is a 64-bit count of ten-thousandths: 12.34 becomes 123400. Rounding matters,
        // since the product of a double can lie just below the whole number.
        if (b.wType == DBTYPE_R4) Put<float>(v, static_cast<float>(r)), length = 4;
        else if (b.wType == DBTYPE_R8) Put<double>(v, r), length = 8;
        else Put<long long>(v, std::llround(r * 10000)), length = 8;
        return done(DBSTATUS_S_OK, length);
      case DBTYPE_NUMERIC: {
        if (!AsReal(cell, r)) return done(DBSTATUS_E_CANTCONVERTVALUE, 0);
        DB_NUMERIC n{};
        n.precision = col.precision;
        n.scale = col.scale;
        n.sign = r >= 0 ? 1 : 0;
        double m = std::fabs(r) * std::pow(10.0, col.scale);
        if (!(m < 1.8e19)) return done(DBSTATUS_E_CANTCONVERTVALUE, 0);
        unsigned long long u = static_cast<unsigned long long>(std::llround(m));
        // The scaled number is stored with its lowest byte first: 12.34 at scale 2 is 1234, or
        // 0x04D2, so val starts with D2 04. The upper eight bytes stay zero.
        for (int k = 0; k < 8; ++k) n.val[k] = static_cast<BYTE>(u >> (8 * k));
        std::memcpy(v, &n, sizeof n);
        return done(DBSTATUS_S_OK, sizeof n);
      }
      case DBTYPE_DBDATE: case DBTYPE_DBTIME: case DBTYPE_DBTIMESTAMP: case DBTYPE_DATE:
        // The stored value may hold more than the binding takes: a date slot drops the time, and a
        // time slot drops the date.
        if (!ParseStamp(cell, t)) return done(DBSTATUS_E_CANTCONVERTVALUE, 0);
        if (b.wType == DBTYPE_DBDATE) {
          DBDATE d{static_cast<SHORT>(t.y), static_cast<USHORT>(t.mo), static_cast<USHORT>(t.d)};
          std::memcpy(v, &d, sizeof d);
          length = sizeof d;
        } else if (b.wType == DBTYPE_DBTIME) {
          DBTIME d{static_cast<USHORT>(t.h), static_cast<USHORT>(t.mi), static_cast<USHORT>(t.s)};
          std::memcpy(v, &d, sizeof d);
          length = sizeof d;
        } else if (b.wType == DBTYPE_DBTIMESTAMP) {
          DBTIMESTAMP d{static_cast<SHORT>(t.y), static_cast<USHORT>(t.mo), static_cast<USHORT>(t.d),
                        static_cast<USHORT>(t.h), static_cast<USHORT>(t.mi), static_cast<USHORT>(t.s), 0};
          std::memcpy(v, &d, sizeof d);
          length = sizeof d;
        } else {
          // The third field is the day of the week, which the conversion does not need. The result
          // is a day count, the form ParseStamp accepts for numbers.
          SYSTEMTIME st{static_cast<WORD>(t.y), static_cast<WORD>(t.mo), 0, static_cast<WORD>(t.d),
                        static_cast<WORD>(t.h), static_cast<WORD>(t.mi), static_cast<WORD>(t.s), 0};
          double d = 0;
          if (!SystemTimeToVariantTime(&st, &d)) return done(DBSTATUS_E_CANTCONVERTVALUE, 0);
          Put<double>(v, d);
          length = 8;
        }
        return done(DBSTATUS_S_OK, length);
      case DBTYPE_GUID: {
        GUID g{};
        // Two stored forms are read: a 16-byte blob, copied as it is, and the text form that
        // ReadValue writes.
        if (cell.kind == Cell::kBlob && cell.blob.size() == sizeof g) std::memcpy(&g, cell.blob.data(), sizeof g);
        else if (cell.kind != Cell::kText || FAILED(IIDFromString(cell.text.c_str(), &g)))
          return done(DBSTATUS_E_CANTCONVERTVALUE, 0);
        std::memcpy(v, &g, sizeof g);
        return done(DBSTATUS_S_OK, sizeof g);
      }
      case DBTYPE_WSTR: {
        std::vector<BYTE> bytes = StreamBytes(cell, DBTYPE_WSTR);
        // A slot of 10 bytes has room for 8 bytes of text, four characters, plus the terminator;
        // an odd size is rounded down.
        size_t room = (b.cbMaxLen / 2 - 1) * 2;  // whole characters, leaving the terminator
        size_t n = bytes.size() < room ? bytes.size() : room;
        if (n) std::memcpy(v, bytes.data(), n);
        v[n] = 0;
        v[n + 1] = 0;
        // The length is that of the whole value, not of the part copied: "Hello" in a 10-byte slot
        // arrives as "Hell", truncated, with length 10, so the caller knows the size it needs.
        return done(n < bytes.size() ? DBSTATUS_S_TRUNCATED : DBSTATUS_S_OK, bytes.size());
      }
      default:
        return done(DBSTATUS_E_CANTCONVERTVALUE, 0);
    }
  }

  // Reads one bound slot into a value to store. Streams are taken over.
  HRESULT ReadValue(const DBBINDING& b, const ColumnDef& col, BYTE* base, Cell& out) const {
    BYTE* v = base + b.obValue;
    // A binding without a status part cannot express NULL that way, so its value is taken as
    // present.
    DBSTATUS status = (b.dwPart & DBPART_STATUS) ? Get<DBSTATUS>(base + b.obStatus) : DBSTATUS_S_OK;
    out = Cell();
    if (b.wType == DBTYPE_IUNKNOWN) {
      IUnknown* object = Get<IUnknown*>(v);
      // A null stream pointer also stores NULL. An object passed along with a NULL status is
      // released unread, as its ownership came with the buffer.
      if (status == DBSTATUS_S_ISNULL || !object) {
        if (object && status == DBSTATUS_S_ISNULL) object->Release();
        return S_OK;
      }
      std::vector<BYTE> bytes;
      // The object is gone after this call, on failure too, so no release follows.
      if (!DrainStream(object, bytes)) return DB_E_CANTCONVERTVALUE;
      if (col.type == DBTYPE_BYTES) {
        out.kind = Cell::kBlob;
        out.blob = std::move(bytes);
      } else if (col.type == DBTYPE_STR) {
        out = Cell::Text(Utf8ToUtf16(std::string(bytes.begin(), bytes.end())));
      } else {
        // UTF-16 text takes two bytes per unit, so an odd count such as 5 cannot be whole text.
        if (bytes.size() % 2) return DB_E_CANTCONVERTVALUE;
        out = Cell::Text(std::u16string(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2));
      }
      return S_OK;
    }
    if (status == DBSTATUS_S_ISNULL) return S_OK;
    switch (b.wType) {
      case DBTYPE_I2: out = Cell::Int(Get<SHORT>(v)); break;
      case DBTYPE_I4: out = Cell::Int(Get<int32_t>(v)); break;
      case DBTYPE_I8: out = Cell::Int(Get<long long>(v)); break;
      case DBTYPE_I1: out = Cell::Int(static_cast<signed char>(*v)); break;
      case DBTYPE_UI1: out = Cell::Int(*v); break;
      case DBTYPE_UI2: out = Cell::Int(Get<USHORT>(v)); break;
      case DBTYPE_UI4: out = Cell::Int(Get<uint32_t>(v)); break;
      case DBTYPE_UI8: out = Cell::Int(static_cast<long long>(Get<unsigned long long>(v))); break;
      // Any non-zero value is stored as 1; WriteValue turns it back into -1.
      case DBTYPE_BOOL: out = Cell::Int(Get<SHORT>(v) ? 1 : 0); break;
      case DBTYPE_R4: out.kind = Cell::kReal; out.r = Get<float>(v); break;
      case DBTYPE_R8: out.kind = Cell::kReal; out.r = Get<double>(v); break;
      // Undoes the scaling of WriteValue: 123400 is stored as 12.34.
      case DBTYPE_CY: out.kind = Cell::kReal; out.r = static_cast<double>(Get<long long>(v)) / 10000; break;
      case DBTYPE_NUMERIC: {
        DB_NUMERIC n;
        std::memcpy(&n, v, sizeof n);
        // The value is assembled in 64 bits, so a number that reaches into the upper eight bytes
        // is refused before it could lose digits.
        for (int k = 8; k < 16; ++k)
          if (n.val[k]) return DB_E_CANTCONVERTVALUE;
        unsigned long long u = 0;
        // Runs from the highest byte down: D2 04 gives 0x04, then 0x04D2, which is 1234.
        for (int k = 7; k >= 0; --k) u = (u << 8) | n.val[k];
        out.kind = Cell::kReal;
        out.r = static_cast<double>(u) / std::pow(10.0, n.scale) * (n.sign ? 1 : -1);
        // Whole numbers replace the real computed above by an exact integer, since a double cannot
        // hold all integers beyond 2^53. The limit keeps the conversion to a signed value in
        // range.
        if (n.scale == 0 && u <= static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
          out = Cell::Int(n.sign ? static_cast<long long>(u) : -static_cast<long long>(u));
        break;
      }
      case DBTYPE_DATE: {
        Cell d;
        d.kind = Cell::kReal;
        d.r = Get<double>(v);
        Stamp t;
        // The double takes the number branch of ParseStamp, so an automation date is stored as
        // text like the other dates.
        if (!ParseStamp(d, t)) return DB_E_CANTCONVERTVALUE;
        out = StampCell(t, col.type != DBTYPE_DBTIME, col.type != DBTYPE_DBDATE);
        break;
      }
      case DBTYPE_DBDATE: {
        DBDATE d;
        std::memcpy(&d, v, sizeof d);
        out = StampCell({d.year, d.month, d.day, 0, 0, 0}, true, false);
        break;
      }
      case DBTYPE_DBTIME: {
        DBTIME d;
        std::memcpy(&d, v, sizeof d);
        // The date is a filler: StampCell writes just the time here.
        out = StampCell({1899, 12, 30, d.hour, d.minute, d.second}, false, true);
        break;
      }
      case DBTYPE_DBTIMESTAMP: {
        DBTIMESTAMP d;
        std::memcpy(&d, v, sizeof d);
        out = StampCell({d.year, d.month, d.day, d.hour, d.minute, d.second}, true, true);
        break;
      }
      case DBTYPE_GUID: {
        GUID g;
        std::memcpy(&g, v, sizeof g);
        // The braced form has 38 characters and a terminator, which fits into 40.
        WCHAR text[40];
        StringFromGUID2(g, text, 40);
        out = Cell::Text(text);
        break;
      }
      case DBTYPE_WSTR: {
        // The length part counts bytes; the text never reads past the slot.
        size_t cap = b.cbMaxLen / 2;
        size_t n = cap;
        // Without a length part the whole slot is searched, and the text ends at the first zero
        // character or at the end of the slot.
        if (b.dwPart & DBPART_LENGTH) n = Get<ULONG>(base + b.obLength) / 2;
        if (n > cap) n = cap;
        const char16_t* p = reinterpret_cast<const char16_t*>(v);
        std::u16string s;
        for (size_t k = 0; k < n; ++k) {
          char16_t ch;
          // Copied character by character through memcpy, since the slot may lie at an odd
          // address.
          std::memcpy(&ch, p + k, 2);
          if (!ch) break;
          s += ch;
        }
        out = Cell::Text(std::move(s));
        break;
      }
      default:
        return DB_E_CANTCONVERTVALUE;
    }
    return S_OK;
  }

  // The values a buffer sets, per column; the bookmark and slots whose status
  // is neither OK nor NULL (to be ignored, or as read with a fault) are left
  // out. Every stream handed in (status OK) is consumed, even when the call
  // fails, since the caller hands its ownership over.
  HRESULT ReadBuffer(HACCESSOR h, void* data, std::vector<std::pair<size_t, Cell>>& values) const {
    auto it = m_accessors.find(h);
    if (it == m_accessors.end()) return DB_E_BADACCESSORHANDLE;
    if (!data) return E_INVALIDARG;
    BYTE* base = static_cast<BYTE*>(data);
    HRESULT result = S_OK;
    try {
      for (const DBBINDING& b : it->second.bindings) {
        // CreateAccessor has checked the ordinal, so the index is within the columns.
        size_t col = b.iOrdinal - FirstOrdinal();
        DBSTATUS status = (b.dwPart & DBPART_STATUS) ? Get<DBSTATUS>(base + b.obStatus) : DBSTATUS_S_OK;
        // Only a value or a NULL is written. A slot whose status tells of a
        // value that could not be read whole (truncated, not convertible)
        // would overwrite the stored value with a damaged one.
        if (status != DBSTATUS_S_OK && status != DBSTATUS_S_ISNULL) continue;
        // After a first failure, or in a read-only rowset, the loop goes on just to release the
        // remaining streams. The values are then of no use, but leaving early would leak those
        // objects.
        bool skip = (m_columns[col].flags & DBCOLUMNFLAGS_ISBOOKMARK) || FAILED(result) || m_table.empty();
        if (skip) {
          if (b.wType == DBTYPE_IUNKNOWN)
            if (IUnknown* o = Get<IUnknown*>(base + b.obValue)) o->Release();
          continue;
        }
        Cell c;
        HRESULT hr = ReadValue(b, m_columns[col], base, c);
        if (FAILED(hr)) {
          result = hr;
          continue;
        }
        // The index is kept with the value because left-out slots make positions in this list
        // differ from column positions.
        values.emplace_back(col, std::move(c));
      }
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    if (FAILED(result))
      return ReportError(result, 0, u"A value cannot be converted to its column's type.", IID_IRowsetChange);
    return S_OK;
  }

  // Runs one statement that returns no rows. Values are bound in list order from parameter 1, and
  // the row id, if given, goes to the parameter after the last value; the SQL text must be built
  // in that order.
  HRESULT Run(const std::u16string& sql, const std::vector<std::pair<size_t, Cell>>& values, const long long* id) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare16_v2(m_db, sql.c_str(), static_cast<int>(sql.size() * 2), &stmt, nullptr) != SQLITE_OK)
      return ReportSqlite(E_FAIL, m_db, IID_IRowsetChange);
    int p = 1;
    for (const auto& [col, c] : values) {
      switch (c.kind) {
        case Cell::kInt: sqlite3_bind_int64(stmt, p, c.i); break;
        case Cell::kReal: sqlite3_bind_double(stmt, p, c.r); break;
        case Cell::kText:
          // SQLITE_TRANSIENT makes SQLite take its own copy. The length is in bytes, two per
          // character.
          sqlite3_bind_text16(stmt, p, c.text.data(), static_cast<int>(c.text.size() * 2), SQLITE_TRANSIENT);
          break;
        case Cell::kBlob:
          sqlite3_bind_blob(stmt, p, c.blob.data(), static_cast<int>(c.blob.size()), SQLITE_TRANSIENT);
          break;
        default: sqlite3_bind_null(stmt, p); break;
      }
      ++p;
    }
    // For an UPDATE of two columns this is parameter 3; for a DELETE it is parameter 1. An INSERT
    // passes null and has no such mark.
    if (id) sqlite3_bind_int64(stmt, p, *id);
    int rc = sqlite3_step(stmt);
    HRESULT hr = S_OK;
    if (rc != SQLITE_DONE) {
      // A violated constraint gets its own result code, so callers can tell refused data from
      // other failures. The code and text are taken before the statement is finalized.
      int base = sqlite3_errcode(m_db);
      hr = ReportSqlite(base == SQLITE_CONSTRAINT ? DB_E_INTEGRITYVIOLATION : E_FAIL, m_db, IID_IRowsetChange);
    }
    sqlite3_finalize(stmt);
    return hr;
  }

  // Reads a row of the table again into the rowset's copy.
  HRESULT Reload(size_t index, long long id) {
    // The same column list as in CreateTableRowset, so the k-th result belongs to the k-th column,
    // with the row id at 0.
    std::u16string sql = u"SELECT rowid, * FROM " + QuoteName(m_table) + u" WHERE rowid = ?";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare16_v2(m_db, sql.c_str(), static_cast<int>(sql.size() * 2), &stmt, nullptr) != SQLITE_OK)
      return ReportSqlite(E_FAIL, m_db, IID_IRowsetChange);
    sqlite3_bind_int64(stmt, 1, id);
    HRESULT hr = S_OK;
    // The count is compared because the table may have gained or lost columns since the rowset was
    // opened; the cells would then no longer match the descriptions.
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_count(stmt) == static_cast<int>(m_columns.size())) {
      for (size_t k = 0; k < m_columns.size(); ++k)
        m_rows[index][k] = Cell::From(sqlite3_column_value(stmt, static_cast<int>(k)));
    } else {
      hr = ReportError(E_FAIL, 0, u"The changed row cannot be read again.", IID_IRowsetChange);
    }
    sqlite3_finalize(stmt);
    return hr;
  }

  HRESULT DeleteOne(HROW row) {
    if (row == 0 || row > m_rows.size()) return DB_E_BADROWHANDLE;
    if (m_deleted[row - 1]) return DB_E_DELETEDROW;
    std::vector<std::pair<size_t, Cell>> none;
    long long id = m_rows[row - 1][0].i;
    HRESULT hr = Run(u"DELETE FROM " + QuoteName(m_table) + u" WHERE rowid = ?", none, &id);
    // The row is marked, not erased: erasing would shift the later rows and make their handles
    // point to the wrong ones. After a failure it stays live.
    if (SUCCEEDED(hr)) m_deleted[row - 1] = true;
    return hr;
  }

  ComPtr<IUnknown> m_owner;  // keeps the session (and its handle) alive
  sqlite3* m_db = nullptr;
  std::u16string m_table;  // empty: read-only
  bool m_bookmark = false;
  std::vector<ColumnDef> m_columns;
  // Grows with inserts and does not shrink, which keeps row handles valid.
  std::vector<std::vector<Cell>> m_rows;
  // Runs parallel to m_rows; each added row needs an entry here as well.
  std::vector<bool> m_deleted;
  size_t m_next = 0;  // index of the next row to fetch
  std::map<HACCESSOR, Accessor> m_accessors;
  // Counts up with each accessor, so handles are not reused after release and 0 is not given out.
  HACCESSOR m_lastAccessor = 0;
};

// Gives up the creation reference in either case. On success the caller's reference is what keeps
// the rowset alive; if the interface is not supported, the release destroys it.
HRESULT Hand(Rowset* r, REFIID riid, IUnknown** out) {
  HRESULT hr = r->QueryInterface(riid, reinterpret_cast<void**>(out));
  r->Release();
  return hr;
}

// Steps a statement to its end, keeping every row.
HRESULT ReadRows(sqlite3* db, sqlite3_stmt* stmt, std::vector<std::vector<Cell>>& rows, REFIID iid) {
  int n = sqlite3_column_count(stmt);
  int rc;
  // Reading to the end is what detaches a rowset from its statement. It also means that memory use
  // grows with the size of the result.
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::vector<Cell> row;
    row.reserve(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) row.push_back(Cell::From(sqlite3_column_value(stmt, k)));
    rows.push_back(std::move(row));
  }
  // An error in the middle fails the whole read, so a partial result is not mistaken for a
  // complete one.
  if (rc != SQLITE_DONE) return ReportSqlite(E_FAIL, db, iid);
  return S_OK;
}

std::vector<ColumnDef> ColumnsOf(sqlite3_stmt* stmt, const std::vector<std::vector<Cell>>& rows, int from) {
  std::vector<ColumnDef> cols;
  int n = sqlite3_column_count(stmt);
  for (int k = from; k < n; ++k) {
    // The first non-null value of the column decides the sample; if there is none it stays
    // SQLITE_NULL. Later rows may hold other storage classes, as SQLite permits.
    int sample = SQLITE_NULL;
    for (const auto& r : rows)
      if (r[static_cast<size_t>(k)].kind != Cell::kNull) {
        Cell::Kind kind = r[static_cast<size_t>(k)].kind;
        sample = kind == Cell::kInt ? SQLITE_INTEGER : kind == Cell::kReal ? SQLITE_FLOAT
                 : kind == Cell::kBlob ? SQLITE_BLOB : SQLITE_TEXT;
        break;
      }
    const void* name = sqlite3_column_name16(stmt, k);
    // Null for expressions, which sends ColumnOfDeclaredType to the sample.
    const void* decl = sqlite3_column_decltype16(stmt, k);
    cols.push_back(ColumnOfDeclaredType(name ? static_cast<const char16_t*>(name) : u"",
                                        static_cast<const char16_t*>(decl), sample));
  }
  return cols;
}

}  // namespace

HRESULT CreateListRowset(std::vector<ColumnDef> columns, std::vector<std::vector<Cell>> rows, REFIID riid,
                         IUnknown** rowset) {
  try {
    // No table is attached, so such a rowset refuses changes.
    return Hand(new Rowset(std::move(columns), std::move(rows)), riid, rowset);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CreateStatementRowset(sqlite3* db, sqlite3_stmt* stmt, REFIID riid, IUnknown** rowset) {
  try {
    std::vector<std::vector<Cell>> rows;
    // The statement is stepped to its end but not finalized here; that stays with the caller. The
    // rowset does not use it after this function.
    HRESULT hr = ReadRows(db, stmt, rows, IID_ICommandText);
    if (FAILED(hr)) return hr;
    // Comes after reading the rows, because undeclared columns take their type from them.
    std::vector<ColumnDef> cols = ColumnsOf(stmt, rows, 0);
    return CreateListRowset(std::move(cols), std::move(rows), riid, rowset);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CreateTableRowset(IUnknown* owner, sqlite3* db, const std::u16string& table, bool changeable, REFIID riid,
                          IUnknown** rowset) {
  try {
    // The row id is selected first, so it ends up as column 0 of each row, where SetData and
    // DeleteOne look for it.
    std::u16string sql = u"SELECT rowid, * FROM " + QuoteName(table);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare16_v2(db, sql.c_str(), static_cast<int>(sql.size() * 2), &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return ReportError(DB_E_NOTABLE, SQLITE_ERROR, u"The table does not exist. [ Table name = " + table + u" ]",
                         IID_IOpenRowset);
    }
    std::vector<std::vector<Cell>> rows;
    HRESULT hr = ReadRows(db, stmt, rows, IID_IOpenRowset);
    if (FAILED(hr)) {
      sqlite3_finalize(stmt);
      return hr;
    }
    ColumnDef bookmark;
    bookmark.name = u"";
    // SQLite row ids are 64-bit integers. The bookmark flag set below makes the rowset start its
    // ordinals at 0, so the table's own columns still begin at 1.
    bookmark.type = DBTYPE_I8;
    bookmark.size = 8;
    bookmark.flags = DBCOLUMNFLAGS_ISBOOKMARK | DBCOLUMNFLAGS_ISFIXEDLENGTH;
    std::vector<ColumnDef> cols{bookmark};
    // Starts at 1 to skip the row id, which the bookmark above describes. Without that the
    // descriptions would be one longer than the rows.
    for (auto& c : ColumnsOf(stmt, rows, 1)) cols.push_back(std::move(c));
    // Finalized after ColumnsOf, which still reads names and declared types from the statement.
    sqlite3_finalize(stmt);
    auto* r = new Rowset(std::move(cols), std::move(rows));
    // Must come before Hand, which gives up the reference held here and may destroy the rowset.
    if (changeable) r->SetTable(owner, db, table);
    return Hand(r, riid, rowset);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace vx::sqlce
