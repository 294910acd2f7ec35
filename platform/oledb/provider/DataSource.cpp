// The provider's data source: initialisation properties, opening and creating
// database files, and the way to sessions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>
#include <map>
#include <mutex>

#include "platform/base/Utf16.h"
#include "platform/kernel/Path.h"
#include "platform/kernel/SqliteAttach.h"
#include "platform/oledb/provider/Provider.h"

namespace vx::sqlce {

// Hands back the hr it was given, so callers can report and return in one statement. If the record
// object cannot be created, the result code still reaches the caller, just without a text.
HRESULT ReportError(HRESULT hr, DWORD native, const std::u16string& description, REFIID iid) {
  ComPtr<IErrorRecords> records;
  if (FAILED(CreateErrorRecords(records.Put()))) return hr;
  ERRORINFO info{};
  info.hrError = hr;
  info.dwMinor = native;
  info.iid = iid;
  AddErrorText(records.Get(), info, kSource, description.c_str());
  ComPtr<IErrorInfo> top;
  // The records object is published through its IErrorInfo face, which replaces the calling
  // thread's current error object.
  if (SUCCEEDED(records->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(top.Put()))))
    SetErrorInfo(0, top.Get());
  return hr;
}

// Must run before the handle is closed, because both the message and the extended code are read
// from it. A null handle means SQLite could not even allocate one, hence the out-of-memory text
// and code.
HRESULT ReportSqlite(HRESULT hr, sqlite3* db, REFIID iid, const std::u16string& prefix) {
  const void* msg = db ? sqlite3_errmsg16(db) : nullptr;
  std::u16string text = prefix + (msg ? static_cast<const char16_t*>(msg) : u"out of memory");
  return ReportError(hr, db ? static_cast<DWORD>(sqlite3_extended_errcode(db)) : SQLITE_NOMEM, text, iid);
}

namespace {

// Applies the size limit of the provider string to a fresh handle.
void ApplyLimits(sqlite3* db, const DataSourceState& state) {
  // SQLite keeps this limit per connection and not in the file, so it has to be applied to each
  // handle that is opened. A value of 0 leaves SQLite's own maximum in place.
  if (state.maxPages <= 0) return;
  std::string sql = "PRAGMA max_page_count = " + std::to_string(state.maxPages);
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

std::u16string Trim(std::u16string s) {
  size_t b = s.find_first_not_of(u" \t");
  size_t e = s.find_last_not_of(u" \t");
  // A string of blanks alone has no first character to keep and becomes empty; without this case
  // substr would be called with npos and throw.
  return b == std::u16string::npos ? std::u16string() : s.substr(b, e - b + 1);
}

}  // namespace

bool ParseProviderString(const WCHAR* text, long long& maxPages) {
  maxPages = 0;
  std::u16string s = text ? text : u"";
  size_t pos = 0;
  // The bound includes s.size() so that an empty string or a trailing ';' yields one last empty
  // piece, which is skipped. At the final piece end equals the size, so pos becomes size + 1 and
  // the loop ends.
  while (pos <= s.size()) {
    size_t end = s.find(u';', pos);
    if (end == std::u16string::npos) end = s.size();
    std::u16string piece = Trim(s.substr(pos, end - pos));
    pos = end + 1;
    if (piece.empty()) continue;
    size_t eq = piece.find(u'=');
    if (eq == std::u16string::npos) return false;
    std::u16string key = Trim(piece.substr(0, eq));
    std::u16string value = Trim(piece.substr(eq + 1));
    // Keys are compared ignoring case. If the size is given more than once, the last one wins.
    if (WStrCmpI(key.c_str(), u"Max Database Size") != 0) continue;
    // Four digits are enough for the largest size, 4096, and capping the length here keeps the sum
    // below from overflowing. "0128" passes, "00128" does not.
    if (value.empty() || value.size() > 4) return false;
    long long mb = 0;
    for (char16_t c : value) {
      if (c < u'0' || c > u'9') return false;
      mb = mb * 10 + (c - u'0');
    }
    if (mb < 1 || mb > 4096) return false;
    // Megabytes become 4096-byte pages, 256 per megabyte: 128 gives 32768 pages and the maximum of
    // 4096 gives 1048576. The long long arithmetic is needed because 4096 MB is 2^32 bytes.
    maxPages = mb * 1024 * 1024 / 4096;
  }
  return true;
}

namespace {

bool IsInitProperty(DBPROPID id) {
  switch (id) {
    case DBPROP_INIT_PROMPT:
    case DBPROP_INIT_DATASOURCE:
    case DBPROP_AUTH_USERID:
    case DBPROP_AUTH_PASSWORD:
    case DBPROP_INIT_PROVIDERSTRING:
      return true;
    default:
      return false;
  }
}

// Used when a caller names the set but no properties. It must list the same ids as IsInitProperty,
// or ReadProperty would answer "not supported" for an id offered here.
constexpr DBPROPID kInitIds[] = {DBPROP_INIT_PROMPT, DBPROP_INIT_DATASOURCE, DBPROP_AUTH_USERID,
                                 DBPROP_AUTH_PASSWORD, DBPROP_INIT_PROVIDERSTRING};
constexpr DBPROPID kInfoIds[] = {DBPROP_DBMSNAME, DBPROP_DBMSVER};

// The answer of a call that handled several properties.
HRESULT Summary(ULONG total, ULONG failed) {
  if (failed == 0) return S_OK;
  // With three properties, three failures give the error code, while one or two give the success
  // code that tells the caller to look at each status.
  return failed == total ? DB_E_ERRORSOCCURRED : DB_S_ERRORSOCCURRED;
}

// m_state is the switch between the two modes: null while properties may be set, non-null once a
// file has been opened successfully. The methods ending in Locked expect m_mutex to be held
// already; std::mutex is not recursive, so they must not call the public methods.
class DataSource
    : public ComObject<DataSource, IDBInitialize, IDBProperties, IDBDataSourceAdmin, IDBCreateSession> {
 public:
  ~DataSource() override {
    // The map holds plain VARIANT structures whose strings are not freed by the map itself.
    for (auto& [id, v] : m_props) VariantClear(&v);
  }

  // ---- IDBInitialize ----
  STDMETHODIMP Initialize() override {
    ClearError();
    std::lock_guard<std::mutex> lock(m_mutex);
    return InitializeLocked();
  }

  STDMETHODIMP Uninitialize() override {
    ClearError();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Uninitialising a source that is not open counts as success.
    if (!m_state) return S_OK;
    // Sessions share the state; the data source cannot leave them behind.
    if (m_state.use_count() > 1) return DB_E_OBJECTOPEN;
    m_state.reset();
    return S_OK;
  }

  // ---- IDBProperties ----
  STDMETHODIMP GetProperties(ULONG cIdSets, const DBPROPIDSET* idSets, ULONG* pcSets, DBPROPSET** prgSets) override {
    ClearError();
    if (!pcSets || !prgSets) return E_INVALIDARG;
    *pcSets = 0;
    *prgSets = nullptr;
    if (cIdSets && !idSets) return E_INVALIDARG;
    // The whole request is checked before anything is allocated, so a malformed set later in the
    // array leaves nothing to undo.
    for (ULONG i = 0; i < cIdSets; ++i)
      if (idSets[i].cPropertyIDs && !idSets[i].rgPropertyIDs) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_mutex);
    try {
      // No sets asked for: every initialisation property (and the
      // information of an initialised source).
      std::vector<DBPROPIDSET> asked;
      if (cIdSets == 0) {
        asked.push_back({nullptr, 0, DBPROPSET_DBINIT});
        if (m_state) asked.push_back({nullptr, 0, DBPROPSET_DATASOURCEINFO});
      } else {
        asked.assign(idSets, idSets + cIdSets);
      }
      auto* sets = static_cast<DBPROPSET*>(CoTaskMemAlloc(sizeof(DBPROPSET) * asked.size()));
      if (!sets) return E_OUTOFMEMORY;
      // Zeroed sets have no properties and a null array, which lets FreePropertySets run over a
      // partly filled result when a later allocation fails.
      std::memset(sets, 0, sizeof(DBPROPSET) * asked.size());
      ULONG total = 0, failed = 0;
      for (size_t i = 0; i < asked.size(); ++i) {
        std::vector<DBPROPID> ids(asked[i].rgPropertyIDs, asked[i].rgPropertyIDs + asked[i].cPropertyIDs);
        // An empty id list asks for all properties of the set. For an unknown set the list stays
        // empty, and the set is returned with no properties and without counting as a failure.
        if (ids.empty()) {
          if (asked[i].guidPropertySet == DBPROPSET_DBINIT) ids.assign(std::begin(kInitIds), std::end(kInitIds));
          if (asked[i].guidPropertySet == DBPROPSET_DATASOURCEINFO)
            ids.assign(std::begin(kInfoIds), std::end(kInfoIds));
        }
        sets[i].guidPropertySet = asked[i].guidPropertySet;
        if (ids.empty()) continue;
        sets[i].rgProperties = static_cast<DBPROP*>(CoTaskMemAlloc(sizeof(DBPROP) * ids.size()));
        if (!sets[i].rgProperties) {
          FreePropertySets(static_cast<ULONG>(asked.size()), sets);
          return E_OUTOFMEMORY;
        }
        std::memset(sets[i].rgProperties, 0, sizeof(DBPROP) * ids.size());
        sets[i].cProperties = static_cast<ULONG>(ids.size());
        for (size_t j = 0; j < ids.size(); ++j) {
          DBPROP& p = sets[i].rgProperties[j];
          p.dwPropertyID = ids[j];
          VariantInit(&p.vValue);
          // A property that cannot be read does not stop the others; its own status says so and
          // the totals decide the result code.
          p.dwStatus = ReadProperty(asked[i].guidPropertySet, ids[j], p.vValue);
          ++total;
          if (p.dwStatus != DBPROPSTATUS_OK) ++failed;
        }
      }
      *pcSets = static_cast<ULONG>(asked.size());
      *prgSets = sets;
      return Summary(total, failed);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

  STDMETHODIMP GetPropertyInfo(ULONG, const DBPROPIDSET*, ULONG* pcInfoSets, DBPROPINFOSET** prgInfoSets,
                               OLECHAR** ppDesc) override {
    if (pcInfoSets) *pcInfoSets = 0;
    if (prgInfoSets) *prgInfoSets = nullptr;
    if (ppDesc) *ppDesc = nullptr;
    return E_NOTIMPL;
  }

  STDMETHODIMP SetProperties(ULONG cSets, DBPROPSET* sets) override {
    ClearError();
    std::lock_guard<std::mutex> lock(m_mutex);
    return SetPropertiesLocked(cSets, sets);
  }

  // ---- IDBDataSourceAdmin ----
  STDMETHODIMP CreateDataSource(ULONG cSets, DBPROPSET* sets, IUnknown* outer, REFIID riid,
                                IUnknown** ppSession) override {
    ClearError();
    if (ppSession) *ppSession = nullptr;
    if (outer) return DB_E_NOAGGREGATION;
    // IID_NULL means that the caller wants the file created but no session, and just in that case
    // the output pointer may be missing.
    if (riid != IID_NULL && !ppSession) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state) return DB_E_ALREADYINITIALIZED;
    HRESULT hr = SetPropertiesLocked(cSets, sets);
    // A partial success is treated as a failure here, so that no file is created from half of the
    // requested properties. The ones that were accepted stay stored in the source.
    if (hr != S_OK) return FAILED(hr) ? hr : DB_E_ERRORSOCCURRED;
    DataSourceState state;
    hr = ResolvePath(state);
    if (FAILED(hr)) return hr;
    // Exclusive creation: an existing file is never taken over.
    int fd = ::open(state.hostPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      // errno is saved at once, since building the message strings below may change it.
      int e = errno;
      std::u16string why = e == EEXIST   ? u"The database file already exists."
                           : e == ENOENT ? u"The folder of the database file does not exist."
                                         : u"The database file cannot be created.";
      return ReportError(E_FAIL, static_cast<DWORD>(e), why + u" [ File name = " + state.devicePath + u" ]",
                         IID_IDBDataSourceAdmin);
    }
    ::close(fd);
    // Stamp the empty file as a database so that it is one from the start.
    sqlite3* db = nullptr;
    // The path now names an empty file, which SQLite accepts as a new database. Writing the
    // application id forces the header out to disk.
    int rc = vx::OpenSqlite(state.hostPath.c_str(), SQLITE_OPEN_READWRITE, &db);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA application_id = 1448301388", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      // The order matters: the report reads its text from the handle, then the handle is closed,
      // and then the file is removed so that a later attempt does not meet its own leftover.
      hr = ReportSqlite(E_FAIL, db, IID_IDBDataSourceAdmin);
      sqlite3_close(db);
      ::unlink(state.hostPath.c_str());
      return hr;
    }
    sqlite3_close(db);
    // Goes through the same open and probe as a plain Initialize, so a created source ends up in
    // the same state as an opened one.
    hr = InitializeLocked();
    if (FAILED(hr)) return hr;
    if (riid == IID_NULL) return S_OK;
    return CreateSessionObject(m_state, riid, ppSession);
  }

  STDMETHODIMP DestroyDataSource() override {
    ClearError();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_state) return E_UNEXPECTED;
    if (m_state.use_count() > 1) return DB_E_OBJECTOPEN;
    // The path is copied first because resetting m_state may destroy the string it lives in.
    std::string host = m_state->hostPath;
    m_state.reset();
    ::unlink((host + "-journal").c_str());
    // The journal went first, so that it cannot be mistaken for the journal of a new file of the
    // same name; it is often absent, so that result is ignored. If this deletion fails, the source
    // is already uninitialised.
    if (::unlink(host.c_str()) != 0)
      return ReportError(E_FAIL, static_cast<DWORD>(errno), u"The database file cannot be deleted.",
                         IID_IDBDataSourceAdmin);
    return S_OK;
  }

  STDMETHODIMP GetCreationProperties(ULONG, const DBPROPIDSET*, ULONG* pcInfoSets, DBPROPINFOSET** prgInfoSets,
                                     OLECHAR** ppDesc) override {
    return GetPropertyInfo(0, nullptr, pcInfoSets, prgInfoSets, ppDesc);
  }
  STDMETHODIMP ModifyDataSource(ULONG, DBPROPSET*) override { return E_NOTIMPL; }

  // ---- IDBCreateSession ----
  STDMETHODIMP CreateSession(IUnknown* outer, REFIID riid, IUnknown** ppSession) override {
    ClearError();
    if (!ppSession) return E_INVALIDARG;
    *ppSession = nullptr;
    if (outer) return DB_E_NOAGGREGATION;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A session needs the path and limits of an opened source. Passing m_state on gives the
    // session a share of it, which is what Uninitialize and DestroyDataSource count.
    if (!m_state) return E_UNEXPECTED;
    return CreateSessionObject(m_state, riid, ppSession);
  }

 private:
  HRESULT ResolvePath(DataSourceState& state) {
    // The type has to be tested as well as the presence, because SetOne also stores VT_EMPTY
    // values.
    auto it = m_props.find(DBPROP_INIT_DATASOURCE);
    if (it == m_props.end() || it->second.vt != VT_BSTR || !it->second.bstrVal || !*it->second.bstrVal)
      return ReportError(E_FAIL, 0, u"No database file was named.", IID_IDBInitialize);
    // Two forms of the path are kept: the device form appears in error messages, the host form
    // goes to the file system and SQLite.
    state.devicePath = it->second.bstrVal;
    if (!DeviceToLinuxPath(it->second.bstrVal, state.hostPath))
      return ReportError(E_FAIL, 0, u"The database path is not valid. [ File name = " + state.devicePath + u" ]",
                         IID_IDBInitialize);
    auto ps = m_props.find(DBPROP_INIT_PROVIDERSTRING);
    // The result can be ignored: SetOne parsed the same string before storing it and refused a
    // malformed one.
    if (ps != m_props.end() && ps->second.vt == VT_BSTR) ParseProviderString(ps->second.bstrVal, state.maxPages);
    return S_OK;
  }

  // Works on a fresh state and publishes it in m_state as the last step, so a failure leaves the
  // source uninitialised and ready for another try.
  HRESULT InitializeLocked() {
    if (m_state) return DB_E_ALREADYINITIALIZED;
    auto state = std::make_shared<DataSourceState>();
    HRESULT hr = ResolvePath(*state);
    if (FAILED(hr)) return hr;
    sqlite3* db = OpenDatabase(*state, IID_IDBInitialize);
    // OpenDatabase has already left the error record with the details.
    if (!db) return E_FAIL;
    // The handle was just a test that the file opens; the data source keeps none.
    sqlite3_close(db);
    m_state = std::move(state);
    return S_OK;
  }

  // Validates one property and, when sound, keeps it.
  DBPROPSTATUS SetOne(const GUID& set, DBPROP& p) {
    if (set != DBPROPSET_DBINIT || !IsInitProperty(p.dwPropertyID)) return DBPROPSTATUS_NOTSUPPORTED;
    if (p.dwOptions != DBPROPOPTIONS_REQUIRED && p.dwOptions != DBPROPOPTIONS_OPTIONAL) return DBPROPSTATUS_BADOPTION;
    const VARIANT& v = p.vValue;
    // An empty value is accepted for each known property and takes the place of what was set
    // before.
    if (v.vt != VT_EMPTY) {
      if (p.dwPropertyID == DBPROP_INIT_PROMPT) {
        if (v.vt != VT_I2 || v.iVal < DBPROMPT_PROMPT || v.iVal > DBPROMPT_NOPROMPT) return DBPROPSTATUS_BADVALUE;
      } else if (v.vt != VT_BSTR) {
        return DBPROPSTATUS_BADVALUE;
      } else if (p.dwPropertyID == DBPROP_INIT_PROVIDERSTRING) {
        long long pages = 0;
        if (!ParseProviderString(v.bstrVal, pages)) return DBPROPSTATUS_BADVALUE;
      }
    }
    VARIANT copy;
    VariantInit(&copy);
    // The copy is made before the old value is cleared, so a failed copy leaves the stored
    // property as it was.
    if (FAILED(VariantCopy(&copy, &v))) return DBPROPSTATUS_BADVALUE;
    VARIANT& slot = m_props[p.dwPropertyID];
    // For a property set for the first time, operator[] has just inserted a zeroed VARIANT, which
    // is VT_EMPTY and can be cleared like any other.
    VariantClear(&slot);
    slot = copy;
    return DBPROPSTATUS_OK;
  }

  HRESULT SetPropertiesLocked(ULONG cSets, DBPROPSET* sets) {
    if (cSets && !sets) return E_INVALIDARG;
    // Malformed arrays are refused before the first property is touched.
    for (ULONG i = 0; i < cSets; ++i)
      if (sets[i].cProperties && !sets[i].rgProperties) return E_INVALIDARG;
    // Initialisation properties are fixed once the file is open.
    if (m_state) return DB_E_ALREADYINITIALIZED;
    ULONG total = 0, failed = 0;
    try {
      for (ULONG i = 0; i < cSets; ++i)
        for (ULONG j = 0; j < sets[i].cProperties; ++j) {
          DBPROP& p = sets[i].rgProperties[j];
          // The outcome is written into the caller's own structure. Processing goes on after a
          // failure, and properties accepted earlier in the call are kept.
          p.dwStatus = SetOne(sets[i].guidPropertySet, p);
          ++total;
          if (p.dwStatus != DBPROPSTATUS_OK) ++failed;
        }
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return Summary(total, failed);
  }

  DBPROPSTATUS ReadProperty(const GUID& set, DBPROPID id, VARIANT& out) {
    if (set == DBPROPSET_DBINIT && IsInitProperty(id)) {
      auto it = m_props.find(id);
      // A known property that was never set is reported as OK, with the value left VT_EMPTY as the
      // caller initialised it.
      if (it != m_props.end() && FAILED(VariantCopy(&out, &it->second))) return DBPROPSTATUS_NOTSUPPORTED;
      return DBPROPSTATUS_OK;
    }
    // What the source is only makes sense once a file is open.
    if (set == DBPROPSET_DATASOURCEINFO && m_state) {
      if (id == DBPROP_DBMSNAME) {
        out.vt = VT_BSTR;
        out.bstrVal = SysAllocString(u"SQLite");
        return out.bstrVal ? DBPROPSTATUS_OK : DBPROPSTATUS_NOTSUPPORTED;
      }
      if (id == DBPROP_DBMSVER) {
        out.vt = VT_BSTR;
        out.bstrVal = SysAllocString(Utf8ToUtf16(sqlite3_libversion()).c_str());
        return out.bstrVal ? DBPROPSTATUS_OK : DBPROPSTATUS_NOTSUPPORTED;
      }
    }
    return DBPROPSTATUS_NOTSUPPORTED;
  }

  // Guards m_props and m_state against calls from several threads.
  std::mutex m_mutex;
  std::map<DBPROPID, VARIANT> m_props;
  // Each session is given a share, so a use count above 1 means that sessions are still alive.
  std::shared_ptr<DataSourceState> m_state;  // set while initialised
};

}  // namespace

// The caller owns the returned handle and must close it. A null result means the error record has
// been set, so callers add no report of their own.
sqlite3* OpenDatabase(const DataSourceState& state, REFIID iid) {
  sqlite3* db = nullptr;
  int rc = vx::OpenSqlite(state.hostPath.c_str(), SQLITE_OPEN_READWRITE, &db);
  if (rc == SQLITE_CANTOPEN) {
    // SQLite can hand out a handle even when opening fails, so it is closed on the error paths
    // too; closing null does nothing.
    sqlite3_close(db);
    ReportError(E_FAIL, static_cast<DWORD>(rc),
                u"The database file cannot be found. Check the path to the database. [ File name = " +
                    state.devicePath + u" ]",
                iid);
    return nullptr;
  }
  // SQLite reads the header lazily; reading the schema proves the file is a database.
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    // Reported before the close, while the handle still holds the message.
    ReportSqlite(E_FAIL, db, iid, u"The database file cannot be opened: ");
    sqlite3_close(db);
    return nullptr;
  }
  ApplyLimits(db, state);
  return db;
}

HRESULT CreateDataSourceObject(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateComInstance<DataSource>(outer, riid, ppv);
}

}  // namespace vx::sqlce
