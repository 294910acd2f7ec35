// The connection: connection strings, opening a provider data source and its
// session, statements, transactions, the error list, schema rowsets and the
// creation of a database (ADOX Catalog.Create).
#include <cstdio>
#include <cstring>

#include "platform/ado/Ado.h"
#include "platform/base/Utf16.h"

namespace vx::ado {

namespace {

// Strips only blanks and tabs at the two ends. For a text of nothing else both searches give npos,
// and the check on the first one returns an empty string before any arithmetic is done on the
// positions.
std::u16string Trim(const std::u16string& s) {
  size_t b = s.find_first_not_of(u" \t");
  size_t e = s.find_last_not_of(u" \t");
  return b == std::u16string::npos ? std::u16string() : s.substr(b, e - b + 1);
}

// One "key=value" piece of a connection string: where its value starts and ends.
struct Piece {
  // The key is kept trimmed but in its original case, so the lookups compare it ignoring case.
  std::u16string key;
  // A half-open range of indexes into the string that was split, without any enclosing quotes.
  // Positions rather than a copy let MaskConnectionString replace a value in place; they hold only
  // while the text before them is unchanged.
  size_t valueBegin = 0, valueEnd = 0;
};

// Splits a connection string into pieces; a value in double quotes may hold ';'.
std::vector<Piece> Pieces(const std::u16string& s) {
  std::vector<Piece> out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t eq = s.find(u'=', pos);
    size_t semi = s.find(u';', pos);
    // A stretch without '=' before its ';' is no pair and is skipped. In "abc;Provider=x" the ';'
    // at 3 comes before the '=' at 12, so scanning resumes at 4; without this check the key would
    // read "abc;Provider".
    if (eq == std::u16string::npos || (semi != std::u16string::npos && semi < eq)) {
      if (semi == std::u16string::npos) break;
      pos = semi + 1;
      continue;
    }
    Piece p;
    p.key = Trim(s.substr(pos, eq - pos));
    size_t v = eq + 1;
    while (v < s.size() && s[v] == u' ') ++v;
    // A quoted value ends at the next quote, or at the end of the string when none follows. The
    // ';' found above may lie inside the quotes, so the end of the piece is searched again from
    // the closing quote, and text between that quote and the ';' is ignored.
    if (v < s.size() && s[v] == u'"') {
      size_t close = s.find(u'"', v + 1);
      if (close == std::u16string::npos) close = s.size();
      p.valueBegin = v + 1;
      p.valueEnd = close;
      size_t next = s.find(u';', close);
      pos = next == std::u16string::npos ? s.size() : next + 1;
    } else {
      size_t end = semi == std::u16string::npos ? s.size() : semi;
      p.valueBegin = v;
      p.valueEnd = end;
      // This may step one past the end of the string when no ';' follows, which simply ends the
      // loop.
      pos = end + 1;
    }
    out.push_back(std::move(p));
  }
  return out;
}

bool IsSecretKey(const std::u16string& key) {
  return WStrCmpI(key.c_str(), u"Password") == 0 || WStrCmpI(key.c_str(), u"Pwd") == 0 ||
         WStrCmpI(key.c_str(), u"Jet OLEDB:Database Password") == 0;
}

// Takes the length from the BSTR itself, so embedded null characters survive; a null BSTR reads as
// an empty text.
std::u16string Bstr(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

// Hands the provider the file, the user, the password and the order not to prompt as one property
// set, which must happen before Initialize. A result other than S_OK can still be a success code
// that says some property was not taken, so the caller has to compare with S_OK rather than use
// FAILED.
HRESULT SetInitProperties(IDBInitialize* source, const WCHAR* file, const WCHAR* user, const WCHAR* password) {
  ComPtr<IDBProperties> props;
  HRESULT hr = source->QueryInterface(IID_IDBProperties, reinterpret_cast<void**>(props.Put()));
  if (FAILED(hr)) return hr;
  DBPROP p[4]{};
  const DBPROPID ids[4] = {DBPROP_INIT_DATASOURCE, DBPROP_AUTH_USERID, DBPROP_AUTH_PASSWORD, DBPROP_INIT_PROMPT};
  const WCHAR* texts[3] = {file, user, password};
  // Every variant is initialised before any is filled, so the clearing loop at the end can run
  // over all four.
  for (int i = 0; i < 4; ++i) {
    p[i].dwPropertyID = ids[i];
    p[i].dwOptions = DBPROPOPTIONS_REQUIRED;
    VariantInit(&p[i].vValue);
  }
  for (int i = 0; i < 3; ++i) {
    p[i].vValue.vt = VT_BSTR;
    // A null text is sent as an empty string, so each of the three properties has a BSTR value.
    p[i].vValue.bstrVal = SysAllocString(texts[i] ? texts[i] : u"");
  }
  p[3].vValue.vt = VT_I2;
  p[3].vValue.iVal = DBPROMPT_NOPROMPT;
  DBPROPSET set{p, 4, DBPROPSET_DBINIT};
  hr = props->SetProperties(1, &set);
  // Frees the three strings allocated above, whether or not the provider accepted the set.
  for (DBPROP& x : p) VariantClear(&x.vValue);
  return hr;
}

}  // namespace

// The first piece with the key wins when a key is repeated. The value is trimmed even when it was
// quoted, and an absent key cannot be told from an empty value.
std::u16string ConnectionStringValue(const WCHAR* connectionString, const WCHAR* key) {
  std::u16string s = connectionString ? connectionString : u"";
  for (const Piece& p : Pieces(s))
    if (WStrCmpI(p.key.c_str(), key) == 0) return Trim(s.substr(p.valueBegin, p.valueEnd - p.valueBegin));
  return {};
}

// Only the characters in each value's range are replaced, so quotes and the other pieces stay as
// they were: Password="a;b" becomes Password="****". An empty secret stays empty.
std::u16string MaskConnectionString(const WCHAR* connectionString) {
  std::u16string s = connectionString ? connectionString : u"";
  std::vector<Piece> pieces = Pieces(s);
  // From the end, so earlier positions stay valid.
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
    if (IsSecretKey(it->key) && it->valueEnd > it->valueBegin)
      s.replace(it->valueBegin, it->valueEnd - it->valueBegin, u"****");
  return s;
}

std::u16string QuoteName(const std::u16string& name) {
  std::u16string out = u"\"";
  // The name my"t comes out as "my""t", which SQL reads as one identifier.
  for (char16_t c : name) {
    if (c == u'"') out += u'"';
    out += c;
  }
  return out + u"\"";
}

// Look at `out` only when the result is true: a text that fails the last check is still in it on a
// false return.
bool SqlLiteral(const VARIANT& in, std::u16string& out) {
  // Follows references to other variants down to the value itself; a reference of any other kind
  // reaches the refusal further down.
  const VARIANT* v = &in;
  while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  out.clear();
  switch (v->vt) {
    case VT_EMPTY: case VT_NULL: case VT_ERROR: out = u"NULL"; return true;
    // VARIANT_TRUE is -1, but a true value is written as 1.
    case VT_BOOL: out = v->boolVal ? u"1" : u"0"; return true;
    // Dates become quoted text to the whole second in year-first order, for example '2024-03-05
    // 14:07:09', so comparing them as text also orders them by time.
    case VT_DATE: {
      SYSTEMTIME st;
      if (!VariantTimeToSystemTime(v->date, &st)) return false;
      char buf[40];
      std::snprintf(buf, sizeof buf, "'%04u-%02u-%02u %02u:%02u:%02u'", st.wYear, st.wMonth, st.wDay, st.wHour,
                    st.wMinute, st.wSecond);
      out = Utf8ToUtf16(buf);
      return true;
    }
    // Seventeen significant digits are enough for a double to read back as the same value; 0.1 is
    // written as 0.10000000000000001. A VT_R4 is widened first.
    case VT_R4: case VT_R8: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.17g", v->vt == VT_R4 ? static_cast<double>(v->fltVal) : v->dblVal);
      out = Utf8ToUtf16(buf);
      return true;
    }
    case VT_BSTR: {
      out = u"'";
      // Runs over the counted length, doubling each single quote: O'Brien becomes 'O''Brien'. A
      // null BSTR has length 0 and gives '', not NULL.
      for (UINT i = 0, n = SysStringLen(v->bstrVal); i < n; ++i) {
        if (v->bstrVal[i] == u'\'') out += u'\'';
        out += v->bstrVal[i];
      }
      out += u'\'';
      return true;
    }
    case VT_ARRAY | VT_UI1: {
      const SAFEARRAY* sa = v->parray;
      if (!sa || sa->cDims != 1) return false;
      static const char16_t kHex[] = u"0123456789ABCDEF";
      out = u"X'";
      const BYTE* p = static_cast<const BYTE*>(sa->pvData);
      // Two digits for each byte, high half first: 0x1F gives 1F. An array without elements gives
      // X''.
      for (ULONG i = 0; i < sa->rgsabound[0].cElements; ++i) {
        out += kHex[p[i] >> 4];
        out += kHex[p[i] & 15];
      }
      out += u'\'';
      return true;
    }
    default: break;
  }
  // Every other number through its text, which is digits, sign and point only.
  VARIANT text;
  // The conversion uses the US English locale (0x0409) so that the decimal separator is a point
  // whatever the user's settings; a decimal comma would split one value into two in a list.
  VariantInit(&text);
  if ((v->vt & (VT_ARRAY | VT_BYREF)) || v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN ||
      FAILED(VariantChangeTypeEx(&text, v, 0x0409, 0, VT_BSTR)))
    return false;
  out = Bstr(text.bstrVal);
  VariantClear(&text);
  // The text goes into the statement without quotes, so a single character outside this set
  // refuses the whole value.
  for (char16_t c : out)
    if (!((c >= u'0' && c <= u'9') || c == u'-' || c == u'.' || c == u'+' || c == u'E' || c == u'e')) return false;
  return !out.empty();
}

// ---- Connection ----------------------------------------------------------------

Connection::Connection() = default;
// Closing here also rolls back a transaction that was never committed.
Connection::~Connection() { Close(); }

// Fetching the thread's error object also removes it from the thread, so its records are added to
// m_errors once. The fallback text is used only when there are no records to read. `hr` comes back
// unchanged, which lets callers report and return in one statement.
HRESULT Connection::TakeProviderErrors(HRESULT hr, const std::u16string& fallback) {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.Put()) == S_OK && info) {
    ComPtr<IErrorRecords> records;
    ULONG n = 0;
    if (SUCCEEDED(info->QueryInterface(IID_IErrorRecords, reinterpret_cast<void**>(records.Put()))) &&
        SUCCEEDED(records->GetRecordCount(&n)) && n > 0) {
      for (ULONG i = 0; i < n; ++i) {
        ERRORINFO basic{};
        ComPtr<IErrorInfo> rec;
        BSTR text = nullptr;
        records->GetBasicErrorInfo(i, &basic);
        if (SUCCEEDED(records->GetErrorInfo(i, 0, rec.Put())) && rec) rec->GetDescription(&text);
        // A record without a failure code of its own takes the code of the call that failed; the
        // record's minor number becomes the native error.
        m_errors.push_back({FAILED(basic.hrError) ? basic.hrError : hr, static_cast<LONG>(basic.dwMinor), Bstr(text)});
        SysFreeString(text);
      }
      return hr;
    }
  }
  m_errors.push_back({hr, 0, fallback});
  return hr;
}

// Provider records still waiting on the thread take the place of `description`. That is why calls
// into the provider are preceded by SetErrorInfo(0, nullptr) in Open, RunStatement, OpenSchema and
// CreateDatabase: an older error would otherwise be reported as the reason for a new failure.
HRESULT Connection::Fail(HRESULT hr, const std::u16string& description) { return TakeProviderErrors(hr, description); }

// Reads the ProgID from the string and creates that provider in process. Both failures are already
// recorded in m_errors, so callers return the result without calling Fail again.
HRESULT Connection::NewSource(const WCHAR* connectionString, ComPtr<IDBInitialize>& source) {
  std::u16string provider = ConnectionStringValue(connectionString, u"Provider");
  CLSID clsid;
  if (provider.empty() || FAILED(CLSIDFromProgID(provider.c_str(), &clsid)))
    return Fail(kErrProviderNotFound, u"Provider cannot be found. It may not be properly installed.");
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDBInitialize,
                                reinterpret_cast<void**>(source.Put()));
  if (FAILED(hr)) return Fail(hr, u"Provider cannot be found. It may not be properly installed.");
  return S_OK;
}

// Works on a local source and stores it in m_source only after a session exists, so a failure on
// the way leaves the connection closed. Any earlier connection is closed first, even if the new
// one then fails to open.
HRESULT Connection::Open(const WCHAR* connectionString, const WCHAR* user, const WCHAR* password, LONG) {
  Close();
  m_errors.clear();
  SetErrorInfo(0, nullptr);
  try {
    m_connectionString = connectionString ? connectionString : u"";
    ComPtr<IDBInitialize> source;
    HRESULT hr = NewSource(connectionString, source);
    if (FAILED(hr)) return hr;
    std::u16string file = ConnectionStringValue(connectionString, u"Data Source");
    // An empty user or password argument counts as not given and falls back to the string's value.
    std::u16string u = user && *user ? user : ConnectionStringValue(connectionString, u"User ID");
    std::u16string p = password && *password ? password : ConnectionStringValue(connectionString, u"Password");
    hr = SetInitProperties(source.Get(), file.c_str(), u.c_str(), p.c_str());
    // Success codes other than S_OK mean a property was not set; they are turned into E_FAIL so
    // that the caller sees a failure.
    if (hr != S_OK) return Fail(FAILED(hr) ? hr : E_FAIL, u"The connection string holds a value the provider refuses.");
    hr = source->Initialize();
    if (FAILED(hr)) return Fail(hr, u"The data source cannot be opened.");
    ComPtr<IDBCreateSession> creator;
    hr = source->QueryInterface(IID_IDBCreateSession, reinterpret_cast<void**>(creator.Put()));
    if (SUCCEEDED(hr)) hr = creator->CreateSession(nullptr, IID_IUnknown, m_session.Put());
    if (FAILED(hr)) return Fail(hr, u"No session could be opened on the data source.");
    m_source = std::move(source);
    return S_OK;
  } catch (...) {
    m_session.Reset();
    return Fail(E_OUTOFMEMORY, u"Out of memory.");
  }
}

// The order matters: the transaction is ended while its session still exists, and the session is
// released before Uninitialize, which OLE DB refuses while sessions are open. Calling it on a
// closed connection does nothing, and the error list is kept for the caller to read.
HRESULT Connection::Close() {
  if (m_transaction) m_transaction->Abort(nullptr, FALSE, FALSE);
  m_transaction.Reset();
  m_session.Reset();
  if (m_source) m_source->Uninitialize();
  m_source.Reset();
  return S_OK;
}

// Adds to the error list without clearing it; Execute does the clearing. A null `rowset` asks the
// provider for IID_NULL, meaning that no rows are wanted. On success the provider's own code is
// returned, which need not be S_OK.
HRESULT Connection::RunStatement(const std::u16string& sql, IRowset** rowset, DBROWCOUNT* affected) {
  if (rowset) *rowset = nullptr;
  if (!m_session) return Fail(kErrObjectClosed, u"The operation is not allowed when the object is closed.");
  SetErrorInfo(0, nullptr);
  ComPtr<IDBCreateCommand> factory;
  ComPtr<ICommandText> command;
  HRESULT hr = m_session->QueryInterface(IID_IDBCreateCommand, reinterpret_cast<void**>(factory.Put()));
  if (SUCCEEDED(hr)) hr = factory->CreateCommand(nullptr, IID_ICommandText, reinterpret_cast<IUnknown**>(command.Put()));
  if (SUCCEEDED(hr)) hr = command->SetCommandText(DBGUID_DEFAULT, sql.c_str());
  if (SUCCEEDED(hr))
    hr = command->Execute(nullptr, rowset ? IID_IRowset : IID_NULL, nullptr, affected,
                          reinterpret_cast<IUnknown**>(rowset));
  if (FAILED(hr)) return Fail(hr, u"The statement failed.");
  return hr;
}

HRESULT Connection::Execute(const WCHAR* sql, LONG* recordsAffected, LONG, std::unique_ptr<Recordset>* rows) {
  m_errors.clear();
  // The outputs are reset before the statement runs, so after a failure the caller finds -1 and no
  // recordset rather than leftovers.
  if (recordsAffected) *recordsAffected = -1;
  if (rows) rows->reset();
  ComPtr<IRowset> rowset;
  DBROWCOUNT n = -1;
  HRESULT hr = RunStatement(sql ? sql : u"", rows ? rowset.Put() : nullptr, &n);
  if (FAILED(hr)) return hr;
  if (recordsAffected) *recordsAffected = static_cast<LONG>(n);
  // A statement without rows leaves `rowset` null, and `*rows` then stays null although the call
  // succeeds.
  if (rows && rowset) {
    auto rs = std::make_unique<Recordset>();
    hr = rs->OpenRowset(rowset.Get(), this, adOpenStatic);
    if (FAILED(hr)) return hr;
    *rows = std::move(rs);
  }
  return S_OK;
}

HRESULT Connection::BeginTrans(LONG* level) {
  if (!m_session) return Fail(kErrObjectClosed, u"The operation is not allowed when the object is closed.");
  // m_transaction doubles as the flag for a running transaction, so a second BeginTrans is refused
  // until CommitTrans, RollbackTrans or Close has cleared it.
  if (m_transaction) return Fail(XACT_E_NOTSUPPORTED, u"Transactions do not nest on this data source.");
  ComPtr<ITransactionLocal> t;
  HRESULT hr = m_session->QueryInterface(IID_ITransactionLocal, reinterpret_cast<void**>(t.Put()));
  ULONG lvl = 0;
  if (SUCCEEDED(hr)) hr = t->StartTransaction(ISOLATIONLEVEL_READCOMMITTED, 0, nullptr, &lvl);
  if (FAILED(hr)) return Fail(hr, u"The transaction could not be started.");
  // Stored only once the transaction has really started; a failed start leaves the connection free
  // to try again.
  m_transaction = std::move(t);
  if (level) *level = static_cast<LONG>(lvl);
  return S_OK;
}

HRESULT Connection::CommitTrans() {
  if (!m_transaction) return Fail(XACT_E_NOTRANSACTION, u"No transaction is active.");
  HRESULT hr = m_transaction->Commit(FALSE, XACTTC_SYNC, 0);
  // After a failed commit m_transaction is kept, so the caller can still call RollbackTrans, and
  // Close would abort it.
  if (FAILED(hr)) return Fail(hr, u"The transaction could not be committed.");
  m_transaction.Reset();
  return S_OK;
}

HRESULT Connection::RollbackTrans() {
  if (!m_transaction) return Fail(XACT_E_NOTRANSACTION, u"No transaction is active.");
  HRESULT hr = m_transaction->Abort(nullptr, FALSE, FALSE);
  // Cleared even when Abort fails, unlike in CommitTrans, so a second RollbackTrans reports that
  // no transaction is active.
  m_transaction.Reset();
  return FAILED(hr) ? Fail(hr, u"The transaction could not be rolled back.") : S_OK;
}

// Translates the ADO schema number to the provider's GUID and wraps the resulting rowset in a
// static recordset. `out` is null unless the call succeeds.
HRESULT Connection::OpenSchema(LONG schema, const VARIANT& restrictions, std::unique_ptr<Recordset>& out) {
  out.reset();
  if (!m_session) return Fail(kErrObjectClosed, u"The operation is not allowed when the object is closed.");
  static const struct {
    LONG ado;
    GUID guid;
  } kSchemas[] = {{adSchemaCatalogs, DBSCHEMA_CATALOGS},         {adSchemaColumns, DBSCHEMA_COLUMNS},
                  {adSchemaProcedures, DBSCHEMA_PROCEDURES},     {adSchemaTables, DBSCHEMA_TABLES},
                  {adSchemaProcedureParameters, DBSCHEMA_PROCEDURE_PARAMETERS},
                  {adSchemaPrimaryKeys, DBSCHEMA_PRIMARY_KEYS}};
  const GUID* guid = nullptr;
  // A number not in the table is refused as an unavailable feature; adSchemaIndexes is one of
  // those, though the header defines it.
  for (const auto& s : kSchemas)
    if (s.ado == schema) guid = &s.guid;
  if (!guid) return Fail(kErrFeatureNotAvailable, u"Object or provider is not capable of performing requested operation.");
  ULONG count = 0;
  const VARIANT* list = nullptr;
  if (restrictions.vt == (VT_ARRAY | VT_VARIANT)) {
    const SAFEARRAY* sa = restrictions.parray;
    if (!sa || sa->cDims != 1) return Fail(E_INVALIDARG, u"The restrictions are not a list.");
    // The array's elements are passed on in place, without a copy, and by position from its first
    // element whatever its lower bound. For adSchemaTables, a list of VT_EMPTY, VT_EMPTY and
    // "Orders" gives count 3 and restricts the third column, TABLE_NAME.
    count = sa->rgsabound[0].cElements;
    list = static_cast<const VARIANT*>(sa->pvData);
  } else if (restrictions.vt != VT_EMPTY && restrictions.vt != VT_ERROR) {
    return Fail(E_INVALIDARG, u"The restrictions are not a list.");
  }
  ComPtr<IDBSchemaRowset> schemas;
  ComPtr<IRowset> rowset;
  SetErrorInfo(0, nullptr);
  HRESULT hr = m_session->QueryInterface(IID_IDBSchemaRowset, reinterpret_cast<void**>(schemas.Put()));
  if (SUCCEEDED(hr))
    hr = schemas->GetRowset(nullptr, *guid, count, list, IID_IRowset, 0, nullptr,
                            reinterpret_cast<IUnknown**>(rowset.Put()));
  if (FAILED(hr)) return Fail(hr, u"The schema rowset could not be opened.");
  auto rs = std::make_unique<Recordset>();
  hr = rs->OpenRowset(rowset.Get(), this, adOpenStatic);
  if (FAILED(hr)) return hr;
  out = std::move(rs);
  return S_OK;
}

HRESULT Connection::GetProperty(const WCHAR* name, VARIANT* value) {
  if (!value) return E_POINTER;
  // `value` must hold an initialised variant, since its old content is freed here.
  VariantClear(value);
  if (!m_source) return Fail(kErrObjectClosed, u"The operation is not allowed when the object is closed.");
  // Zero stands for a name that is not supported; it is caught below before the provider is asked.
  DBPROPID id = 0;
  if (name && WStrCmpI(name, u"DBMS Name") == 0) id = DBPROP_DBMSNAME;
  if (name && WStrCmpI(name, u"DBMS Version") == 0) id = DBPROP_DBMSVER;
  if (!id) return Fail(kErrItemNotFound, u"Item cannot be found in the collection corresponding to the requested name or ordinal.");
  ComPtr<IDBProperties> props;
  HRESULT hr = m_source->QueryInterface(IID_IDBProperties, reinterpret_cast<void**>(props.Put()));
  if (FAILED(hr)) return Fail(hr, u"The provider has no properties.");
  DBPROPIDSET ids{&id, 1, DBPROPSET_DATASOURCEINFO};
  ULONG n = 0;
  DBPROPSET* sets = nullptr;
  hr = props->GetProperties(1, &ids, &n, &sets);
  // The value is copied because the property sets are freed just below. A success code without
  // exactly one property is reported as an item not found.
  if (hr == S_OK && n == 1 && sets[0].cProperties == 1) hr = VariantCopy(value, &sets[0].rgProperties[0].vValue);
  else if (SUCCEEDED(hr)) hr = kErrItemNotFound;
  vx::FreePropertySets(n, sets);
  return FAILED(hr) ? Fail(hr, u"The property cannot be read.") : S_OK;
}

HRESULT Connection::CreateDatabase(const WCHAR* connectionString, std::vector<Error>& errors) {
  // This connection is never opened; it lends its error list to NewSource and Fail, and the list
  // is handed to the caller at the end. On success that list is empty, which also clears whatever
  // `errors` held before.
  ComPtr<Connection> scratch;
  scratch.Attach(new Connection());
  ComPtr<IDBInitialize> source;
  HRESULT hr = scratch->NewSource(connectionString, source);
  ComPtr<IDBDataSourceAdmin> admin;
  if (SUCCEEDED(hr)) hr = source->QueryInterface(IID_IDBDataSourceAdmin, reinterpret_cast<void**>(admin.Put()));
  if (SUCCEEDED(hr)) {
    DBPROP p{};
    p.dwPropertyID = DBPROP_INIT_DATASOURCE;
    VariantInit(&p.vValue);
    p.vValue.vt = VT_BSTR;
    // Only the file is passed on; a user or password in the string plays no part in the creation.
    p.vValue.bstrVal = SysAllocString(ConnectionStringValue(connectionString, u"Data Source").c_str());
    DBPROPSET set{&p, 1, DBPROPSET_DBINIT};
    SetErrorInfo(0, nullptr);
    hr = admin->CreateDataSource(1, &set, nullptr, IID_NULL, nullptr);
    VariantClear(&p.vValue);
    if (FAILED(hr)) scratch->Fail(hr, u"The database could not be created.");
  }
  errors = scratch->m_errors;
  return hr;
}

// ---- Catalog -------------------------------------------------------------------

HRESULT Catalog::SetActiveConnection(Connection* connection) {
  // A refused connection leaves the earlier one in place. The state is checked only here: if the
  // connection is closed later, the catalog's calls fail in OpenSchema.
  if (!connection || connection->State() != adStateOpen) return kErrObjectClosed;
  m_connection = connection;
  return S_OK;
}

HRESULT Catalog::Tables(std::vector<std::u16string>& names) {
  names.clear();
  if (!m_connection) return kErrObjectClosed;
  VARIANT none;
  VariantInit(&none);
  std::unique_ptr<Recordset> rs;
  HRESULT hr = m_connection->OpenSchema(adSchemaTables, none, rs);
  if (FAILED(hr)) return hr;
  LONG col = rs->FieldIndex(u"TABLE_NAME");
  for (; !rs->IsEOF(); rs->MoveNext()) {
    VARIANT v;
    VariantInit(&v);
    // Rows whose name is not a text are left out rather than failing the whole list.
    if (SUCCEEDED(rs->GetValue(col, &v)) && v.vt == VT_BSTR) names.push_back(Bstr(v.bstrVal));
    VariantClear(&v);
  }
  return S_OK;
}

HRESULT Catalog::Columns(const WCHAR* table, std::vector<CatalogColumn>& columns) {
  columns.clear();
  if (!m_connection) return kErrObjectClosed;
  std::vector<std::u16string> tables;
  HRESULT hr = Tables(tables);
  if (FAILED(hr)) return hr;
  // The spelling stored in the schema is used in the query below, not the caller's, and a table
  // that is not listed never reaches the SQL text.
  const std::u16string* found = nullptr;
  for (const auto& t : tables)
    if (table && WStrCmpI(t.c_str(), table) == 0) found = &t;
  if (!found) return kErrItemNotFound;
  // The columns of the table as a query without rows describes them.
  std::unique_ptr<Recordset> rs;
  // The condition 0 is false for every row, so nothing is read from the table, yet the recordset
  // still carries the name, type and size of each column. Execute also clears the connection's
  // earlier errors.
  hr = m_connection->Execute((u"SELECT * FROM " + QuoteName(*found) + u" WHERE 0").c_str(), nullptr, 0, &rs);
  if (FAILED(hr) || !rs) return FAILED(hr) ? hr : E_FAIL;
  for (LONG i = 0; i < rs->FieldCount(); ++i)
    columns.push_back({rs->Field(i)->name, rs->Field(i)->type, rs->Field(i)->definedSize});
  return S_OK;
}

// SQLite columns always take zero-length texts: the one provider property
// the callers set reads true, and can only be set to true.
constexpr const char16_t* kAllowZeroLength = u"Jet OLEDB:Allow Zero Length";

// Checks the table, then the column, then the property, and answers kErrItemNotFound for whichever
// is missing. `value` may be null to test for existence only; otherwise it must be initialised,
// because it is cleared first. Each call reads the table list and runs the column query again.
HRESULT Catalog::ColumnProperty(const WCHAR* table, const WCHAR* column, const WCHAR* property, VARIANT* value) {
  if (value) VariantClear(value);
  std::vector<CatalogColumn> columns;
  HRESULT hr = Columns(table, columns);
  if (FAILED(hr)) return hr;
  for (const auto& c : columns) {
    if (!column || WStrCmpI(c.name.c_str(), column) != 0) continue;
    if (!property || WStrCmpI(property, kAllowZeroLength) != 0) return kErrItemNotFound;
    if (value) {
      value->vt = VT_BOOL;
      value->boolVal = VARIANT_TRUE;
    }
    return S_OK;
  }
  return kErrItemNotFound;
}

// Changes nothing in the database: it succeeds only when the wanted value is the one the property
// already has. Setting true returns S_OK, setting false kErrFeatureNotAvailable.
HRESULT Catalog::SetColumnProperty(const WCHAR* table, const WCHAR* column, const WCHAR* property,
                                   const VARIANT& value) {
  VARIANT now;
  VariantInit(&now);
  HRESULT hr = ColumnProperty(table, column, property, &now);
  if (FAILED(hr)) return hr;
  VARIANT wanted;
  VariantInit(&wanted);
  // Converting to VT_BOOL first makes the comparison work for numbers as well: 1 becomes
  // VARIANT_TRUE (-1), the same value ColumnProperty returns. A value that cannot be converted
  // returns the conversion's error.
  hr = VariantChangeType(&wanted, &value, 0, VT_BOOL);
  if (FAILED(hr)) return hr;
  return wanted.boolVal == now.boolVal ? S_OK : kErrFeatureNotAvailable;
}

}  // namespace vx::ado
