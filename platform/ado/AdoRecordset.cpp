// The recordset: a provider rowset read into memory, moved over both ways,
// filtered, and written back to its table one statement per change.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ado/Ado.h"
#include "platform/base/Utf16.h"

namespace vx::ado {

namespace {

// Every character past ASCII counts as part of a word, so table and column names in other scripts
// stay in one piece when SingleTableSelect splits a statement.
bool IsWordChar(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c > 0x7F;
}

bool IsLongColumn(const DBCOLUMNINFO& c) { return (c.dwFlags & DBCOLUMNFLAGS_ISLONG) != 0; }
// Byte columns of any length and long texts come as a stream object instead of inline data, so the
// row buffer needs only a pointer for them. Load binds by this answer, and ToVariant recognises
// the result by the binding's DBTYPE_IUNKNOWN.
bool BindsAsStream(const DBCOLUMNINFO& c) {
  return c.wType == DBTYPE_BYTES || ((c.wType == DBTYPE_WSTR || c.wType == DBTYPE_STR) && IsLongColumn(c));
}

// The ADO type of a provider column: texts and bytes by length, the rest by
// the number OLE DB and ADO share.
LONG AdoTypeOf(const DBCOLUMNINFO& c) {
  switch (c.wType) {
    case DBTYPE_WSTR: return IsLongColumn(c) ? adLongVarWChar : adVarWChar;
    case DBTYPE_STR: return IsLongColumn(c) ? adLongVarChar : adVarChar;
    case DBTYPE_BYTES: return IsLongColumn(c) ? adLongVarBinary : adVarBinary;
    default: return c.wType;
  }
}

// Appends the whole stream to out in chunks of 8192 bytes. A read that brings less than a full
// chunk is taken as the end: 10000 bytes arrive as 8192 and then 1808. On failure out may hold a
// part of the data, which ToVariant throws away.
bool ReadStream(IUnknown* object, std::vector<BYTE>& out) {
  ComPtr<ISequentialStream> s;
  if (FAILED(object->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(s.Put())))) return false;
  BYTE chunk[8192];
  for (;;) {
    ULONG got = 0;
    HRESULT hr = s->Read(chunk, sizeof chunk, &got);
    if (FAILED(hr)) return false;
    out.insert(out.end(), chunk, chunk + got);
    if (got < sizeof chunk) return true;
  }
}

// One bound value of a row as a VARIANT.
HRESULT ToVariant(const DBCOLUMNINFO& c, const DBBINDING& b, BYTE* row, VARIANT& out) {
  VariantInit(&out);
  DBSTATUS status;
  // The row buffer is plain bytes, so values are copied out with memcpy instead of being read
  // through a cast pointer.
  std::memcpy(&status, row + b.obStatus, sizeof status);
  BYTE* v = row + b.obValue;
  if (b.wType == DBTYPE_IUNKNOWN) {
    IUnknown* object;
    std::memcpy(&object, v, sizeof object);
    if (status == DBSTATUS_S_ISNULL || !object) {
      // The row owns one reference to the stream object, and it has to be given back on the null
      // path as well as after reading.
      if (object) object->Release();
      out.vt = VT_NULL;
      return S_OK;
    }
    std::vector<BYTE> bytes;
    bool ok = ReadStream(object, bytes);
    object->Release();
    if (!ok) return DB_E_CANTCONVERTVALUE;
    if (c.wType == DBTYPE_BYTES) {
      SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
      if (!sa) return E_OUTOFMEMORY;
      // An empty value still becomes an array with zero elements, which keeps it apart from null.
      if (!bytes.empty()) std::memcpy(sa->pvData, bytes.data(), bytes.size());
      out.vt = VT_ARRAY | VT_UI1;
      out.parray = sa;
      return S_OK;
    }
    // Streamed narrow text is taken as UTF-8. Wide text is taken as UTF-16, so the byte count is
    // halved to get the number of characters.
    std::u16string text = c.wType == DBTYPE_STR
                              ? Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
                              : std::u16string(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
    out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    out.vt = VT_BSTR;
    return out.bstrVal ? S_OK : E_OUTOFMEMORY;
  }
  if (status == DBSTATUS_S_ISNULL) {
    out.vt = VT_NULL;
    return S_OK;
  }
  // A truncated value is accepted as it stands; any other status besides OK and null fails the
  // row, and with it the load.
  if (status != DBSTATUS_S_OK && status != DBSTATUS_S_TRUNCATED) return DB_E_CANTCONVERTVALUE;
  // Types a VARIANT holds as they are stored.
  static const struct {
    DBTYPE db;
    VARTYPE vt;
    size_t size;
  } kSame[] = {{DBTYPE_I2, VT_I2, 2},  {DBTYPE_I4, VT_I4, 4},   {DBTYPE_R4, VT_R4, 4},   {DBTYPE_R8, VT_R8, 8},
               {DBTYPE_CY, VT_CY, 8},  {DBTYPE_DATE, VT_DATE, 8}, {DBTYPE_I1, VT_I1, 1}, {DBTYPE_UI1, VT_UI1, 1},
               {DBTYPE_UI2, VT_UI2, 2}, {DBTYPE_UI4, VT_UI4, 4}, {DBTYPE_I8, VT_I8, 8}, {DBTYPE_UI8, VT_UI8, 8}};
  for (const auto& s : kSame)
    if (s.db == c.wType) {
      out.vt = s.vt;
      // The members of the VARIANT's union share one address, so copying s.size bytes to llVal
      // fills whichever member the type uses.
      std::memcpy(&out.llVal, v, s.size);
      return S_OK;
    }
  switch (c.wType) {
    case DBTYPE_BOOL: {
      SHORT b16;
      std::memcpy(&b16, v, 2);
      out.vt = VT_BOOL;
      // Any nonzero value becomes VARIANT_TRUE, which is -1, so that callers can compare against
      // that constant.
      out.boolVal = b16 ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
    case DBTYPE_WSTR: {
      // Counts characters up to the terminator but never past the buffer. For a column of 10
      // characters Load sets cbMaxLen to 22, which is 11 units, so n stops at 10 at the latest.
      size_t n = 0;
      while (n + 1 < b.cbMaxLen / 2 && (v[2 * n] || v[2 * n + 1])) ++n;
      out.bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(v), static_cast<UINT>(n));
      out.vt = VT_BSTR;
      return out.bstrVal ? S_OK : E_OUTOFMEMORY;
    }
    case DBTYPE_GUID: {
      GUID g;
      std::memcpy(&g, v, sizeof g);
      // The text form of a GUID takes 38 characters with its braces, plus the terminator.
      WCHAR text[40];
      if (!StringFromGUID2(g, text, 40)) return DB_E_CANTCONVERTVALUE;
      out.bstrVal = SysAllocString(text);
      out.vt = VT_BSTR;
      return out.bstrVal ? S_OK : E_OUTOFMEMORY;
    }
    case DBTYPE_NUMERIC: {
      DB_NUMERIC n;
      std::memcpy(&n, v, sizeof n);
      unsigned long long mag = 0;
      // The lowest byte is stored first, so the loop runs from the top byte down. With val
      // starting 0x39, 0x30 and the rest zero, mag is 12345, and a scale of 2 gives 123.45.
      for (int k = 7; k >= 0; --k) mag = (mag << 8) | n.val[k];
      double d = static_cast<double>(mag) / std::pow(10.0, n.scale);
      out.vt = VT_R8;
      // A nonzero sign marks a positive number in DB_NUMERIC, the reverse of a usual sign bit.
      out.dblVal = n.sign ? d : -d;
      return S_OK;
    }
    case DBTYPE_DBDATE: case DBTYPE_DBTIME: case DBTYPE_DBTIMESTAMP:
      out.vt = VT_DATE;
      return DbTimeToVariantDate(c.wType, v, out.date) ? S_OK : DB_E_CANTCONVERTVALUE;
    default:
      return DB_E_CANTCONVERTVALUE;
  }
}

// The row id kept behind the fields, as the digits of a WHERE clause. The id
// travels as text: a bare expression column would be cut to 32 bits.
bool RowKey(const VARIANT& id, std::u16string& key) {
  key.clear();
  if (id.vt != VT_BSTR || !id.bstrVal) return false;
  key.assign(id.bstrVal, SysStringLen(id.bstrVal));
  // The key is pasted into the statement without quotes, so only digits with an optional leading
  // minus may pass: "-42" is accepted, "4.0" and "4 " are not.
  for (size_t i = 0; i < key.size(); ++i)
    if (!((key[i] >= u'0' && key[i] <= u'9') || (i == 0 && key[i] == u'-'))) return false;
  return !key.empty();
}

// A VARIANT has no destructor, so strings and arrays leak unless a row passes through here before
// it is dropped. The slots stay in place and are empty afterwards, so clearing twice does no harm.
void ClearRow(std::vector<VARIANT>& row) {
  for (VARIANT& v : row) VariantClear(&v);
}

// The base table and select list of a statement "SELECT <list> FROM <table>
// [WHERE|ORDER BY|LIMIT ...]" over one table; false for anything else.
bool SingleTableSelect(const std::u16string& sql, std::u16string& table, std::u16string& list) {
  // Words outside quotes, with their positions.
  struct Word {
    std::u16string text;
    size_t begin, end;
  };
  std::vector<Word> words;
  for (size_t i = 0; i < sql.size();) {
    char16_t c = sql[i];
    // Quoted text becomes one word that keeps its quotes, so a column named "from" is never
    // mistaken for the keyword. A doubled quote inside does not end it, except in brackets; a
    // quote left open rejects the statement.
    if (c == u'\'' || c == u'"' || c == u'[' || c == u'`') {
      char16_t close = c == u'[' ? u']' : c;
      size_t j = i + 1;
      for (; j < sql.size(); ++j)
        if (sql[j] == close) {
          if (close != u']' && j + 1 < sql.size() && sql[j + 1] == close) {
            ++j;
            continue;
          }
          break;
        }
      if (j >= sql.size()) return false;
      words.push_back({sql.substr(i, j + 1 - i), i, j + 1});
      i = j + 1;
    } else if (IsWordChar(c)) {
      size_t j = i;
      while (j < sql.size() && (IsWordChar(sql[j]) || sql[j] == u'.')) ++j;
      words.push_back({sql.substr(i, j - i), i, j});
      i = j;
    } else if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
      ++i;
    } else {
      // Any other character is a word of its own, which lets the checks below see commas,
      // parentheses and semicolons.
      words.push_back({std::u16string(1, c), i, i + 1});
      ++i;
    }
  }
  auto is = [&](size_t k, const char16_t* w) { return k < words.size() && WStrCmpI(words[k].text.c_str(), w) == 0; };
  if (!is(0, u"SELECT") || is(1, u"DISTINCT")) return false;
  size_t from = 0, depth = 0;
  // Only a FROM outside parentheses counts. In "SELECT (SELECT x FROM u) FROM t" the inner one is
  // met at depth 1 and passed over, so the table is t.
  for (size_t k = 1; k < words.size() && !from; ++k) {
    if (words[k].text == u"(") ++depth;
    if (words[k].text == u")" && depth) --depth;
    if (!depth && is(k, u"FROM")) from = k;
  }
  // At least one word must stand between SELECT and FROM, and one must follow as the table.
  if (from < 2 || from + 1 >= words.size()) return false;
  size_t after = from + 2;
  // What follows the table name must open a known clause. This turns away "FROM t, u" and "FROM t
  // x", where the next word is a comma or an alias.
  if (after < words.size() && !is(after, u"WHERE") && !is(after, u"ORDER") && !is(after, u"LIMIT")) return false;
  // These words refuse the statement even inside a nested query, which at worst leaves a recordset
  // read-only. With grouped, united or joined rows, one row id would not name one result row.
  for (size_t k = after; k < words.size(); ++k)
    if (is(k, u"GROUP") || is(k, u"UNION") || is(k, u"JOIN") || words[k].text == u";") return false;
  std::u16string name = words[from + 1].text;
  if (name.size() >= 2 && (name[0] == u'"' || name[0] == u'[' || name[0] == u'`')) {
    std::u16string inner;
    for (size_t k = 1; k + 1 < name.size(); ++k) {
      inner += name[k];
      // The first of a doubled pair is kept and the second skipped, so the quoted name "a""b"
      // yields a"b.
      if (name[0] != u'[' && name[k] == name[0]) ++k;  // a doubled quote stands for one
    }
    name = inner;
  } else if (!IsWordChar(name[0])) {
    return false;
  }
  table = name;
  // The list keeps its spaces: "SELECT a, b FROM t WHERE a = 1" gives " a, b ". Reload puts it
  // into a statement with a WHERE of its own.
  list = sql.substr(words[0].end, words[from].begin - words[0].end);
  return true;
}

}  // namespace

Recordset::Recordset() = default;
Recordset::~Recordset() { Close(); }

// m_visible holds indices into m_rows, so both are emptied together.
void Recordset::ClearRows() {
  for (Row& r : m_rows) ClearRow(r);
  m_rows.clear();
  m_visible.clear();
}

void Recordset::ClearEdit() {
  ClearRow(m_pending);
  m_pending.clear();
  m_dirty.clear();
  m_edit = Edit::kNone;
}

// A pending edit is dropped here, not written; a caller that wants it kept must call Update first.
// Closing a closed recordset succeeds, and the Open methods rely on that to start from a blank
// state.
HRESULT Recordset::Close() {
  ClearEdit();
  ClearRows();
  m_fields.clear();
  m_filter.clear();
  m_table.clear();
  m_selectList.clear();
  m_open = false;
  m_client = false;
  m_pos = 0;
  m_moved = false;
  m_connection.Reset();
  return S_OK;
}

HRESULT Recordset::AppendField(const FieldInfo& field) {
  // ADO appends fields only to a recordset that is not open.
  if (m_open) return kErrFeatureNotAvailable;
  m_fields.push_back(field);
  return S_OK;
}

// Opens a recordset without a connection over the fields given to AppendField beforehand. With
// m_client set, Update and Delete change only the rows in memory and send no statement.
HRESULT Recordset::OpenClient() {
  if (m_open) return kErrFeatureNotAvailable;
  m_client = true;
  m_open = true;
  m_cursor = adOpenStatic;
  m_pos = 0;
  return S_OK;
}

// The client counterpart of the statements in Update. A new record first gets a row of nulls and
// becomes the current one, after which adding and editing both copy the changed fields into the
// current row.
HRESULT Recordset::KeepEdit() {
  if (m_edit == Edit::kAdd) {
    // Rows keep one slot past the fields (a table's row id), unused here. A
    // field never set reads as null, as a database gives it.
    m_rows.emplace_back(m_fields.size() + 1);
    for (VARIANT& v : m_rows.back()) {
      VariantInit(&v);
      v.vt = VT_NULL;
    }
    m_visible.push_back(m_rows.size() - 1);
    m_pos = static_cast<LONG>(m_visible.size()) - 1;
  }
  Row& row = Current();
  for (size_t i = 0; i < m_fields.size(); ++i) {
    if (!m_dirty[i]) continue;
    VariantClear(&row[i]);
    // The value moves by plain copy, so the pending slot must be reset at once. Otherwise
    // ClearEdit would free a string or array that the row now owns.
    row[i] = m_pending[i];
    VariantInit(&m_pending[i]);
  }
  ClearEdit();
  return S_OK;
}

// A client recordset has no connection to record the message, so its caller gets only the code.
HRESULT Recordset::Refuse(HRESULT hr, const char16_t* why) {
  return m_connection ? m_connection->Fail(hr, why) : hr;
}

// Reads the whole rowset into m_rows in three steps: describe the columns, bind them to one row
// buffer, then fetch and convert. On failure fields and rows may be partly filled, so OpenRowset
// and Open call Close. The caller must also start with empty fields, since this method appends to
// them.
HRESULT Recordset::Load(IRowset* rowset, bool hasRowId) {
  ComPtr<IColumnsInfo> info;
  ComPtr<IAccessor> accessor;
  HRESULT hr = rowset->QueryInterface(IID_IColumnsInfo, reinterpret_cast<void**>(info.Put()));
  if (SUCCEEDED(hr)) hr = rowset->QueryInterface(IID_IAccessor, reinterpret_cast<void**>(accessor.Put()));
  if (FAILED(hr)) return hr;
  DBORDINAL count = 0;
  DBCOLUMNINFO* cols = nullptr;
  OLECHAR* names = nullptr;
  hr = info->GetColumnInfo(&count, &cols, &names);
  if (FAILED(hr)) return hr;
  std::vector<DBCOLUMNINFO> columns;
  for (DBORDINAL i = 0; i < count; ++i)
    if (!(cols[i].dwFlags & DBCOLUMNFLAGS_ISBOOKMARK)) columns.push_back(cols[i]);
  std::vector<DBBINDING> bindings(columns.size());
  // Bindings point into this vector, so it gets its full size up front and must outlive
  // CreateAccessor.
  std::vector<DBOBJECT> objects(columns.size(), DBOBJECT{STGM_READ, IID_ISequentialStream});
  size_t offset = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    const DBCOLUMNINFO& c = columns[i];
    DBBINDING& b = bindings[i];
    b = DBBINDING{};
    b.iOrdinal = c.iOrdinal;
    b.obStatus = static_cast<DBBYTEOFFSET>(offset);
    b.obLength = static_cast<DBBYTEOFFSET>(offset + 4);
    b.obValue = static_cast<DBBYTEOFFSET>(offset + 8);
    b.dwPart = DBPART_VALUE | DBPART_LENGTH | DBPART_STATUS;
    b.bPrecision = c.bPrecision;
    b.bScale = c.bScale;
    if (BindsAsStream(c)) {
      b.wType = DBTYPE_IUNKNOWN;
      b.cbMaxLen = sizeof(IUnknown*);
      b.pObject = &objects[i];
    } else {
      b.wType = c.wType;
      b.cbMaxLen = c.wType == DBTYPE_WSTR ? (c.ulColumnSize + 1) * 2 : c.ulColumnSize;
    }
    if (b.cbMaxLen > 0x1000000) hr = DB_E_BADBINDINFO;  // no row buffer holds that
    // Each column takes 8 bytes for status and length, then its value, rounded up to a multiple of
    // 8. An I4 column at offset 0 ends at 12, so the next starts at 16; a text of 10 characters
    // there needs 8 + 22 bytes, ends at 46 and moves the offset to 48.
    offset = (offset + 8 + b.cbMaxLen + 7) & ~static_cast<size_t>(7);
    LONG attributes = (c.dwFlags & (DBCOLUMNFLAGS_ISNULLABLE | DBCOLUMNFLAGS_MAYBENULL)) ? adFldIsNullable : 0;
    if (IsLongColumn(c)) attributes |= adFldLong;
    m_fields.push_back({c.pwszName ? c.pwszName : u"", AdoTypeOf(c), static_cast<LONG>(c.ulColumnSize),
                        c.bPrecision, c.bScale, attributes});
  }
  // Field names have been copied into m_fields by now. The entries in columns still point into the
  // freed name block, so from here on only their types and flags may be read. A size error waits
  // until after this point so that both blocks are freed.
  CoTaskMemFree(cols);
  CoTaskMemFree(names);
  if (FAILED(hr)) return hr;
  HACCESSOR handle = 0;
  // The extra element keeps the array from being empty when there are no columns.
  std::vector<DBBINDSTATUS> status(bindings.size() + 1);
  hr = accessor->CreateAccessor(DBACCESSOR_ROWDATA, bindings.size(), bindings.data(), offset, &handle, status.data());
  if (FAILED(hr)) return hr;
  std::vector<BYTE> buffer(offset + 8);
  for (;;) {
    DBCOUNTITEM got = 0;
    HROW* rows = nullptr;
    hr = rowset->GetNextRows(0, 0, 64, &got, &rows);
    for (DBCOUNTITEM r = 0; r < got && SUCCEEDED(hr); ++r) {
      // Zeroing removes what the previous row left, above all a stream pointer that was already
      // released and would otherwise look like a value of this row.
      std::memset(buffer.data(), 0, buffer.size());
      hr = rowset->GetData(rows[r], handle, buffer.data());
      Row row(bindings.size());
      for (size_t i = 0; i < bindings.size(); ++i) {
        HRESULT one = SUCCEEDED(hr) ? ToVariant(columns[i], bindings[i], buffer.data(), row[i]) : hr;
        if (FAILED(one)) hr = one;
      }
      // The push hands the values over to m_rows. A row that failed halfway is cleared here, since
      // nobody else would free its strings.
      if (SUCCEEDED(hr)) m_rows.push_back(std::move(row));
      else ClearRow(row);
    }
    if (got) rowset->ReleaseRows(got, rows, nullptr, nullptr, nullptr);
    CoTaskMemFree(rows);
    // GetData overwrites the status of GetNextRows, so a last batch that still brings rows does
    // not end the loop by its code. The next call then returns no rows and does.
    if (FAILED(hr) || got == 0 || hr == DB_S_ENDOFROWSET) break;
  }
  accessor->ReleaseAccessor(handle, nullptr);
  if (FAILED(hr)) return hr;
  // The row id travels as the first column; it is kept behind the fields.
  if (hasRowId && !m_fields.empty()) {
    m_fields.erase(m_fields.begin());
    // Each row turns from [id, a, b] into [a, b, id]. Field i then matches slot i again, and
    // back() gives the id that Update and Delete need.
    for (Row& r : m_rows) std::rotate(r.begin(), r.begin() + 1, r.end());
  }
  return S_OK;
}

// Takes over rows a statement has already produced, as Command::Execute does. No row id is
// expected and m_table stays empty, so there is no table to write back to.
HRESULT Recordset::OpenRowset(IRowset* rowset, Connection* connection, LONG cursorType) {
  Close();
  if (!rowset) return E_INVALIDARG;
  m_connection = connection;
  m_cursor = cursorType;
  HRESULT hr = Load(rowset, false);
  if (FAILED(hr)) {
    Close();
    return hr;
  }
  m_open = true;
  ApplyFilter();
  return S_OK;
}

HRESULT Recordset::Open(const WCHAR* source, Connection* connection, LONG cursorType, LONG lockType, LONG options) {
  Close();
  if (!connection || connection->State() != adStateOpen) return kErrObjectClosed;
  m_connection = connection;
  m_cursor = cursorType;
  std::u16string text = source ? source : u"";
  bool isTable = options == adCmdTable || options == adCmdTableDirect;
  std::u16string table, list;
  if (isTable) {
    table = text;
    list = u" * ";
  }
  // For a table name list is already " * ". For a statement SingleTableSelect fills table and list
  // only when it can name one table; otherwise the text runs unchanged.
  bool writable = lockType != adLockReadOnly && (isTable || SingleTableSelect(text, table, list));
  ComPtr<IRowset> rowset;
  HRESULT hr = E_FAIL;
  if (writable) {
    // The row id beside the fields lets each change name its row.
    std::u16string head = u"SELECT CAST(_rowid_ AS TEXT), ";
    // Skips leading blanks and the six letters of SELECT, which SingleTableSelect has found to be
    // the first word. "SELECT a FROM t" becomes a select of the row id followed by " a FROM t".
    std::u16string sql = isTable ? head + u"* FROM " + QuoteName(text)
                                 : head + text.substr(text.find_first_not_of(u" \t\r\n") + 6);
    hr = connection->RunStatement(sql, rowset.Put(), nullptr);
    // A source without row ids (a view, a table without them) stays read-only.
    if (FAILED(hr) && !isTable) {
      writable = false;
      // The failed attempt was only a trial, so its error must not remain on the connection when
      // the plain statement succeeds.
      connection->ClearErrors();
    }
  }
  if (!writable) {
    std::u16string sql = isTable ? u"SELECT * FROM " + QuoteName(text) : text;
    hr = connection->RunStatement(sql, rowset.Put(), nullptr);
  }
  if (SUCCEEDED(hr) && !rowset) hr = connection->Fail(E_FAIL, u"The statement returns no rows.");
  if (SUCCEEDED(hr)) hr = Load(rowset.Get(), writable);
  if (FAILED(hr)) {
    ComPtr<Connection> keep = m_connection;
    Close();
    return hr;
  }
  // Set only after a successful load with row ids, because Update, Delete and Reload build their
  // statements from these two.
  if (writable) {
    m_table = table;
    m_selectList = list;
  }
  m_open = true;
  ApplyFilter();
  return S_OK;
}

// Positions run from -1, before the first record, to the number of visible rows, past the last. An
// empty recordset sits at 0 and is at both ends at once.
bool Recordset::IsEOF() const { return !m_open || m_pos >= static_cast<LONG>(m_visible.size()); }
bool Recordset::IsBOF() const { return !m_open || m_pos < 0 || m_visible.empty(); }

// Moves, AddNew and SetFilter call this before they leave the current record, so an edit is
// written to the row it was made on. If the write fails they stop, and position and edit stay as
// they were.
HRESULT Recordset::Settle() { return m_edit == Edit::kNone ? S_OK : Update(); }

HRESULT Recordset::MoveFirst() {
  if (!m_open) return kErrObjectClosed;
  HRESULT hr = Settle();
  if (FAILED(hr)) return hr;
  // A forward-only recordset may go to its first record as long as nothing has moved yet. The edit
  // has already been written when this refuses.
  if (m_cursor == adOpenForwardOnly && m_moved) return Refuse(kErrFeatureNotAvailable, u"The rowset cannot scroll backward.");
  m_pos = 0;
  return S_OK;
}

HRESULT Recordset::MoveNext() { return Move(1); }
HRESULT Recordset::MovePrevious() { return Move(-1); }

HRESULT Recordset::MoveLast() {
  if (!m_open) return kErrObjectClosed;
  if (m_cursor == adOpenForwardOnly) return Refuse(kErrFeatureNotAvailable, u"The rowset cannot scroll backward.");
  HRESULT hr = Settle();
  if (FAILED(hr)) return hr;
  // With no visible rows this gives -1, which is put back to 0 so that the recordset reads as
  // empty at both ends.
  m_pos = static_cast<LONG>(m_visible.size()) - 1;
  if (m_pos < 0) m_pos = 0;
  return S_OK;
}

HRESULT Recordset::Move(LONG rows) {
  if (!m_open) return kErrObjectClosed;
  HRESULT hr = Settle();
  if (FAILED(hr)) return hr;
  if (rows < 0 && m_cursor == adOpenForwardOnly) return Refuse(kErrFeatureNotAvailable, u"The rowset cannot scroll backward.");
  LONG n = static_cast<LONG>(m_visible.size());
  if ((rows > 0 && IsEOF()) || (rows < 0 && m_pos < 0)) return Refuse(kErrNoCurrentRecord, u"Either BOF or EOF is True.");
  // The sum is made in 64 bits so that a huge step cannot overflow, then held between -1 and n.
  // With 5 rows at position 3, a step of 10 lands on 5, which is EOF, and a step of -10 on -1,
  // which is BOF.
  long long to = static_cast<long long>(m_pos) + rows;
  m_pos = static_cast<LONG>(to < -1 ? -1 : (to > n ? n : to));
  // A step of 0 writes a pending edit but does not count as a move, so MoveFirst stays possible on
  // a forward-only recordset.
  if (rows) m_moved = true;
  return S_OK;
}

// Counts the rows that pass the filter, not all rows held. A closed or forward-only recordset
// answers -1, for unknown.
LONG Recordset::RecordCount() const {
  if (!m_open || m_cursor == adOpenForwardOnly) return -1;
  return static_cast<LONG>(m_visible.size());
}

// Case is ignored, and of two fields with the same name the first is found.
LONG Recordset::FieldIndex(const WCHAR* name) const {
  if (!name) return -1;
  for (size_t i = 0; i < m_fields.size(); ++i)
    if (WStrCmpI(m_fields[i].name.c_str(), name) == 0) return static_cast<LONG>(i);
  return -1;
}

const FieldInfo* Recordset::Field(LONG index) const {
  return index >= 0 && index < FieldCount() ? &m_fields[index] : nullptr;
}

// The value must be an initialised VARIANT, as its old content is freed first. A pending change
// wins over the stored row, so a caller reads back what it has just set.
HRESULT Recordset::GetValue(LONG index, VARIANT* value) const {
  if (!value) return E_POINTER;
  VariantClear(value);
  if (!m_open) return kErrObjectClosed;
  if (!Field(index)) return kErrItemNotFound;
  if (m_edit != Edit::kNone && m_dirty[index]) return VariantCopy(value, &m_pending[index]);
  if (m_edit == Edit::kAdd) return S_OK;  // a new record's unset field is empty
  if (!OnRecord()) return kErrNoCurrentRecord;
  return VariantCopy(value, &Current()[index]);
}

HRESULT Recordset::SetValue(LONG index, const VARIANT& value) {
  if (!m_open) return kErrObjectClosed;
  if (!Field(index)) return Refuse(kErrItemNotFound, u"Item cannot be found in the collection corresponding to the requested name or ordinal.");
  if (!CanUpdate()) return Refuse(kErrFeatureNotAvailable, u"The recordset cannot be updated.");
  // The literal itself is thrown away; building it shows at once whether the value can be written,
  // instead of leaving the failure to Update.
  std::u16string literal;
  if (!SqlLiteral(value, literal)) return Refuse(DISP_E_TYPEMISMATCH, u"The value does not fit the field.");
  if (m_edit == Edit::kNone) {
    if (!OnRecord()) return Refuse(kErrNoCurrentRecord, u"Either BOF or EOF is True.");
    // The first change to a record opens the edit. Later ones add to it until Update, CancelUpdate
    // or a move ends it, and m_dirty marks which fields go into the statement.
    m_edit = Edit::kEdit;
    m_pending.assign(m_fields.size(), VARIANT{});
    for (VARIANT& v : m_pending) VariantInit(&v);
    m_dirty.assign(m_fields.size(), false);
  }
  HRESULT hr = VariantCopy(&m_pending[index], &value);
  if (SUCCEEDED(hr)) m_dirty[index] = true;
  return hr;
}

// Joins the new bytes to those already pending for the field and sets the result as a whole. The
// first chunk of an edit replaces the stored value: chunks of 3 and 2 bytes leave 5 bytes,
// whatever the row held before.
HRESULT Recordset::AppendChunk(LONG index, const VARIANT& bytes) {
  if (bytes.vt != (VT_ARRAY | VT_UI1) || !bytes.parray) return Refuse(DISP_E_TYPEMISMATCH, u"Only bytes can be appended.");
  VARIANT whole;
  VariantInit(&whole);
  HRESULT hr = S_OK;
  bool pending = m_edit != Edit::kNone && Field(index) && m_dirty[index];
  const VARIANT* before = pending ? &m_pending[index] : nullptr;
  ULONG had = before && before->vt == (VT_ARRAY | VT_UI1) ? before->parray->rgsabound[0].cElements : 0;
  ULONG add = bytes.parray->rgsabound[0].cElements;
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, had + add);
  if (!sa) return E_OUTOFMEMORY;
  if (had) std::memcpy(sa->pvData, before->parray->pvData, had);
  if (add) std::memcpy(static_cast<BYTE*>(sa->pvData) + had, bytes.parray->pvData, add);
  whole.vt = VT_ARRAY | VT_UI1;
  whole.parray = sa;
  hr = SetValue(index, whole);
  // SetValue has made its own copy, so the joined array is freed here whether or not it was
  // accepted.
  VariantClear(&whole);
  return hr;
}

HRESULT Recordset::AddNew() {
  if (!m_open) return kErrObjectClosed;
  if (!CanUpdate()) return Refuse(kErrFeatureNotAvailable, u"The recordset cannot be updated.");
  HRESULT hr = Settle();
  if (FAILED(hr)) return hr;
  // No row exists yet; the record lives in m_pending until Update, so CancelUpdate leaves m_rows,
  // m_visible and the position untouched.
  m_edit = Edit::kAdd;
  m_pending.assign(m_fields.size(), VARIANT{});
  for (VARIANT& v : m_pending) VariantInit(&v);
  m_dirty.assign(m_fields.size(), false);
  return S_OK;
}

HRESULT Recordset::CancelUpdate() {
  ClearEdit();
  return S_OK;
}

// Writes the pending edit as one INSERT or UPDATE and reads the row back. If the statement is
// refused the edit stays pending, so the caller can correct a value or call CancelUpdate. Once the
// statement has run the edit is over, even when reading back fails.
HRESULT Recordset::Update() {
  if (!m_open) return kErrObjectClosed;
  if (m_edit == Edit::kNone) return S_OK;
  if (m_client) return KeepEdit();
  std::u16string names, values, sets;
  for (size_t i = 0; i < m_fields.size(); ++i) {
    if (!m_dirty[i]) continue;
    std::u16string literal;
    if (!SqlLiteral(m_pending[i], literal)) return Refuse(DISP_E_TYPEMISMATCH, u"The value does not fit the field.");
    std::u16string name = QuoteName(m_fields[i].name);
    // The three lists grow side by side. Fields a and b set to literals 1 and 2 give the names a,
    // b and the values 1, 2 for an INSERT, and a = 1, b = 2 for an UPDATE.
    names += (names.empty() ? u"" : u", ") + name;
    values += (values.empty() ? u"" : u", ") + literal;
    sets += (sets.empty() ? u"" : u", ") + name + u" = " + literal;
  }
  HRESULT hr = S_OK;
  if (m_edit == Edit::kAdd) {
    std::u16string sql = u"INSERT INTO " + QuoteName(m_table) +
                         (names.empty() ? u" DEFAULT VALUES" : u" (" + names + u") VALUES (" + values + u")");
    hr = m_connection->RunStatement(sql, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    // The new row, read back with its defaults, becomes the current record.
    m_rows.emplace_back(m_fields.size() + 1);
    for (VARIANT& v : m_rows.back()) VariantInit(&v);
    // The new row joins the visible ones without being tested against the filter; the next
    // ApplyFilter decides about it.
    m_visible.push_back(m_rows.size() - 1);
    m_pos = static_cast<LONG>(m_visible.size()) - 1;
    // The id of a new row is known only to the database, so the read-back must follow the INSERT
    // on the same connection before another insert changes it.
    hr = Reload(m_rows.size() - 1, u"last_insert_rowid()");
  } else if (!sets.empty()) {
    std::u16string key;
    if (!RowKey(Current().back(), key)) return Refuse(E_FAIL, u"The row has no id.");
    hr = m_connection->RunStatement(u"UPDATE " + QuoteName(m_table) + u" SET " + sets + u" WHERE _rowid_ = " + key,
                                    nullptr, nullptr);
    if (FAILED(hr)) return hr;
    // The row is found by its old id, and the whole row is read again because the database may
    // have changed other columns as well.
    hr = Reload(m_visible[m_pos], key);
  }
  ClearEdit();
  return hr;
}

HRESULT Recordset::Reload(size_t row, const std::u16string& where) {
  ComPtr<IRowset> rowset;
  std::u16string sql = u"SELECT CAST(_rowid_ AS TEXT), " + m_selectList + u" FROM " + QuoteName(m_table) +
                        u" WHERE _rowid_ = " + where;
  HRESULT hr = m_connection->RunStatement(sql, rowset.Put(), nullptr);
  if (FAILED(hr)) return hr;
  // A second recordset does the reading, so the current fields and rows stay intact if it fails.
  Recordset fresh;
  fresh.m_connection = m_connection;
  hr = fresh.Load(rowset.Get(), true);
  // Unless exactly one row with the same number of fields comes back, the row in memory stays as
  // it is and the call still succeeds.
  if (FAILED(hr) || fresh.m_rows.size() != 1 || fresh.m_fields.size() != m_fields.size()) return FAILED(hr) ? hr : S_OK;
  ClearRow(m_rows[row]);
  m_rows[row] = std::move(fresh.m_rows[0]);
  // The values now belong to m_rows, and emptying this list keeps the destructor of fresh from
  // freeing them too.
  fresh.m_rows.clear();
  return S_OK;
}

HRESULT Recordset::Delete() {
  if (!m_open) return kErrObjectClosed;
  if (!CanUpdate()) return Refuse(kErrFeatureNotAvailable, u"The recordset cannot be updated.");
  // Changes pending on the record are dropped, since the row they belong to is going away. An
  // AddNew in progress is dropped as well, and the record at the current position is the one
  // deleted.
  ClearEdit();
  if (!OnRecord()) return Refuse(kErrNoCurrentRecord, u"Either BOF or EOF is True.");
  if (!m_client) {
    std::u16string key;
    if (!RowKey(Current().back(), key)) return Refuse(E_FAIL, u"The row has no id.");
    HRESULT hr = m_connection->RunStatement(u"DELETE FROM " + QuoteName(m_table) + u" WHERE _rowid_ = " + key,
                                            nullptr, nullptr);
    if (FAILED(hr)) return hr;
  }
  // The record stays current (ADO leaves it there, deleted) until the next move.
  size_t gone = m_visible[m_pos];
  // Only the index is removed. The emptied row keeps its slot in m_rows, because erasing it would
  // shift every later index in m_visible.
  m_visible.erase(m_visible.begin() + m_pos);
  ClearRow(m_rows[gone]);
  // Deleting position 2 of 5 leaves 1, and MoveNext then goes to 2, where the former position 3
  // now is. Deleting the first record leaves -1.
  --m_pos;  // the next move lands on the record after the deleted one
  return S_OK;
}

// ---- Filter ------------------------------------------------------------------

bool Recordset::PassesFilter(const Row& row) const {
  for (const Term& t : m_filter) {
    VARIANT text;
    VariantInit(&text);
    // The fixed locale gives numbers and dates the same text whatever the user's settings are.
    bool match = SUCCEEDED(VariantChangeTypeEx(&text, &row[t.field], 0x0409, 0, VT_BSTR)) &&
                 WStrCmpI(text.bstrVal ? text.bstrVal : u"", t.text.c_str()) == 0;
    VariantClear(&text);
    if (!match) return false;
  }
  return true;
}

// Rebuilds the visible list from the rows in memory without asking the database again. The
// position returns to the first match, and a forward-only recordset counts as not yet moved.
void Recordset::ApplyFilter() {
  m_visible.clear();
  for (size_t i = 0; i < m_rows.size(); ++i)
    if (PassesFilter(m_rows[i])) m_visible.push_back(i);
  m_pos = 0;
  m_moved = false;
}

// Reads "Field = value" terms joined by AND. All terms are read and the pending edit is written
// before m_filter changes, so on any error the old filter stays in force.
HRESULT Recordset::SetFilter(const VARIANT& criteria) {
  if (!m_open) return kErrObjectClosed;
  std::vector<Term> terms;
  if (criteria.vt == VT_BSTR && SysStringLen(criteria.bstrVal) > 0) {
    std::u16string s(criteria.bstrVal, SysStringLen(criteria.bstrVal));
    size_t pos = 0;
    while (pos < s.size()) {
      size_t eq = s.find(u'=', pos);
      if (eq == std::u16string::npos) return Refuse(E_INVALIDARG, u"The filter is not of the form Field = value.");
      std::u16string name = s.substr(pos, eq - pos);
      // A name made only of blanks becomes empty: the first erase removes everything, and the
      // second starts at npos + 1, which is 0.
      name.erase(0, name.find_first_not_of(u" "));
      name.erase(name.find_last_not_of(u" ") + 1);
      LONG field = FieldIndex(name.c_str());
      if (field < 0) return Refuse(kErrItemNotFound, u"The filter names a field the recordset does not have.");
      size_t v = s.find_first_not_of(u" ", eq + 1);
      std::u16string value;
      // Quotes allow blanks and the word AND in a value, and a doubled quote stands for one. "Name
      // = 'it''s' AND Id = 5" gives the terms Name with it's and Id with 5. An unquoted value ends
      // at the first blank.
      if (v != std::u16string::npos && s[v] == u'\'') {
        size_t k = v + 1;
        for (; k < s.size(); ++k) {
          if (s[k] == u'\'' && k + 1 < s.size() && s[k + 1] == u'\'') value += s[++k];
          else if (s[k] == u'\'') break;
          else value += s[k];
        }
        pos = k + 1;
      } else {
        size_t end = v == std::u16string::npos ? s.size() : s.find(u' ', v);
        value = v == std::u16string::npos ? u"" : s.substr(v, end == std::u16string::npos ? std::u16string::npos : end - v);
        pos = end == std::u16string::npos ? s.size() : end;
      }
      terms.push_back({field, value});
      size_t next = s.find_first_not_of(u" ", pos);
      if (next == std::u16string::npos) break;
      if (next + 3 > s.size() || WStrCmpI(s.substr(next, 3).c_str(), u"AND") != 0)
        return Refuse(E_INVALIDARG, u"Filter terms are joined by AND.");
      pos = next + 3;
    }
  } else if (!(criteria.vt == VT_I4 && criteria.lVal == 0) && !(criteria.vt == VT_I2 && criteria.iVal == 0) &&
             criteria.vt != VT_BSTR && criteria.vt != VT_EMPTY) {
    return Refuse(E_INVALIDARG, u"The filter is not of the form Field = value.");
  }
  HRESULT hr = Settle();
  if (FAILED(hr)) return hr;
  m_filter = std::move(terms);
  ApplyFilter();
  return S_OK;
}

// ---- Command -----------------------------------------------------------------

Parameter::Parameter() { VariantInit(&value); }
Parameter::Parameter(const Parameter& other)
    : name(other.name), direction(other.direction), type(other.type), size(other.size),
      precision(other.precision), scale(other.scale), attributes(other.attributes) {
  // VariantCopy frees what its target holds, so the target must be initialised before it is copied
  // into.
  VariantInit(&value);
  VariantCopy(&value, &other.value);
}
Parameter& Parameter::operator=(const Parameter& other) {
  if (this == &other) return *this;
  name = other.name, direction = other.direction, type = other.type, size = other.size;
  precision = other.precision, scale = other.scale, attributes = other.attributes;
  // The old value is freed by the copy itself, and the test above keeps an object from being
  // copied onto itself.
  VariantCopy(&value, &other.value);
  return *this;
}
Parameter::~Parameter() { VariantClear(&value); }

// The pointer leads into the command's own list; Append may move the entries and Refresh drops
// them, so it must not be kept across either.
Parameter* Command::Item(LONG index) {
  return index >= 0 && index < ParameterCount() ? &m_parameters[index] : nullptr;
}

HRESULT Command::Append(const Parameter& parameter) {
  try {
    m_parameters.push_back(parameter);
    return S_OK;
  } catch (...) {
    // Turns an exception into an error code so that it does not reach a caller that expects an
    // HRESULT.
    return E_OUTOFMEMORY;
  }
}

namespace {

// Positions of the '?' markers outside quotes and comments.
std::vector<size_t> Markers(const std::u16string& sql) {
  // In "a = ? AND b = '?'" only position 4 is returned. A doubled quote needs no special case: the
  // first one closes the text and the second opens a new one. A quote left open ends the search.
  std::vector<size_t> out;
  for (size_t i = 0; i < sql.size(); ++i) {
    char16_t c = sql[i];
    if (c == u'\'' || c == u'"' || c == u'[' || c == u'`') {
      char16_t close = c == u'[' ? u']' : c;
      size_t j = sql.find(close, i + 1);
      i = j == std::u16string::npos ? sql.size() : j;
    } else if (c == u'-' && i + 1 < sql.size() && sql[i + 1] == u'-') {
      size_t j = sql.find(u'\n', i);
      i = j == std::u16string::npos ? sql.size() : j;
    } else if (c == u'?') {
      out.push_back(i);
    }
  }
  return out;
}

}  // namespace

// Replaces the list with one nullable text parameter for each marker, dropping values set earlier.
// A marker says nothing about its type, so the caller sets values, and types if needed,
// afterwards.
HRESULT Command::Refresh() {
  if (!m_connection) return kErrObjectClosed;
  if (m_type == adCmdStoredProc)
    return m_connection->Fail(kErrItemNotFound, u"The data source has no procedure of that name.");
  m_parameters.clear();
  for (size_t i = 0, n = Markers(m_text).size(); i < n; ++i) {
    Parameter p;
    p.type = adVarWChar;
    p.attributes = adParamNullable;
    m_parameters.push_back(p);
  }
  return S_OK;
}

// Parameters are matched to markers by order, not by name, and those that are output only take no
// marker. Markers are found in m_text and not in the growing result, so a question mark inside a
// value is never replaced.
HRESULT Command::BuildStatement(std::u16string& sql) const {
  sql.clear();
  std::vector<size_t> markers = Markers(m_text);
  size_t at = 0, next = 0;
  for (const Parameter& p : m_parameters) {
    if (p.direction != adParamInput && p.direction != adParamInputOutput) continue;
    if (next >= markers.size()) return E_INVALIDARG;
    std::u16string literal;
    if (!SqlLiteral(p.value, literal)) return DISP_E_TYPEMISMATCH;
    // For "a = ? AND b = ?" the markers are at 4 and 14. The first round adds "a = " and a literal
    // and sets at to 5; the second adds " AND b = " and a literal and sets it to 15.
    sql += m_text.substr(at, markers[next] - at) + literal;
    at = markers[next++] + 1;
  }
  if (next != markers.size()) return E_INVALIDARG;  // a marker without a value
  sql += m_text.substr(at);
  return S_OK;
}

HRESULT Command::Execute(LONG* recordsAffected, LONG options, Recordset* rows) {
  // The count is -1, for unknown, on every path that ends before a statement has run.
  if (recordsAffected) *recordsAffected = -1;
  if (!m_connection) return kErrObjectClosed;
  m_connection->ClearErrors();
  // The mask keeps the low seven bits of the options, so flags set above them do not hide the
  // command type.
  if (m_type == adCmdStoredProc || (options & 0x7F) == adCmdStoredProc)
    return m_connection->Fail(kErrItemNotFound, u"The data source has no procedure of that name.");
  std::u16string sql;
  HRESULT hr = BuildStatement(sql);
  if (FAILED(hr)) return m_connection->Fail(hr, u"The command's parameters do not match its markers.");
  ComPtr<IRowset> rowset;
  DBROWCOUNT n = -1;
  // Without a recordset to fill no rowset is asked for, and the statement is run only for its
  // effect and its count.
  hr = m_connection->RunStatement(sql, rows ? rowset.Put() : nullptr, &n);
  if (FAILED(hr)) return hr;
  if (recordsAffected) *recordsAffected = static_cast<LONG>(n);
  if (rows) {
    // A statement without rows leaves the given recordset closed instead of showing rows from an
    // earlier use.
    if (!rowset) return rows->Close();
    return rows->OpenRowset(rowset.Get(), m_connection.Get(), adOpenStatic);
  }
  return S_OK;
}

}  // namespace vx::ado
