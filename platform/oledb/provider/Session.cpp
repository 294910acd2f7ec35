// The provider's sessions and commands. Each session owns one SQLite handle
// on the data source's file, so a session's transaction is its own: other
// sessions see its changes only once it commits. Nested transactions are
// savepoints inside the outermost one.
#include <cstring>
#include <string>

#include "platform/oledb/provider/Provider.h"
#include "platform/oledb/provider/Rowset.h"

namespace vx::sqlce {

namespace {

// The object behind a session pointer. It owns the SQLite handle it is given and tracks how deep
// its transactions are nested. Commands and rowsets made from it work on that same handle, so they
// run inside whatever transaction the session has open.
class Session
    : public ComObject<Session, IDBCreateCommand, ITransactionLocal, IOpenRowset, IDBSchemaRowset> {
 public:
  Session(std::shared_ptr<const DataSourceState> state, sqlite3* db) : m_state(std::move(state)), m_db(db) {}
  ~Session() override {
    // Closing the handle rolls back whatever transaction is still open.
    sqlite3_close(m_db);
  }

  sqlite3* Db() const { return m_db; }

  // ---- IDBCreateCommand ----
  STDMETHODIMP CreateCommand(IUnknown* outer, REFIID riid, IUnknown** ppCommand) override;

  // ---- IOpenRowset ----
  STDMETHODIMP OpenRowset(IUnknown* outer, DBID* table, DBID* index, REFIID riid, ULONG cSets, DBPROPSET sets[],
                          IUnknown** ppRowset) override {
    ClearError();
    if (ppRowset) *ppRowset = nullptr;
    if (outer) return DB_E_NOAGGREGATION;
    // The order of these two tests matters. Once both have passed, index is null and therefore
    // table is not, which the dereference of table further down relies on.
    if (!table && !index) return E_INVALIDARG;
    if (index) return DB_E_NOTSUPPORTED;  // rows come in table order only
    if (riid != IID_NULL && !ppRowset) return E_INVALIDARG;
    if (cSets && !sets) return E_INVALIDARG;
    if (table->eKind != DBKIND_NAME || !table->uName.pwszName || !*table->uName.pwszName)
      return ReportError(DB_E_NOTABLE, 0, u"A table is named by its name only.", IID_IOpenRowset);
    // Changes are offered when asked for; other rowset properties are
    // accepted and have no effect on a rowset read into memory.
    bool changeable = false;
    // Each property is marked as accepted, known or not. A true DBPROP_IROWSETCHANGE in any of the
    // sets turns changes on, and no later property turns them off again.
    for (ULONG i = 0; i < cSets; ++i) {
      if (sets[i].cProperties && !sets[i].rgProperties) return E_INVALIDARG;
      for (ULONG j = 0; j < sets[i].cProperties; ++j) {
        DBPROP& p = sets[i].rgProperties[j];
        p.dwStatus = DBPROPSTATUS_OK;
        if (sets[i].guidPropertySet == DBPROPSET_ROWSET && p.dwPropertyID == DBPROP_IROWSETCHANGE &&
            p.vValue.vt == VT_BOOL && p.vValue.boolVal)
          changeable = true;
      }
    }
    // A caller passing IID_NULL wants only the arguments checked. The table is not looked up, so a
    // name that does not exist still gives S_OK here.
    if (riid == IID_NULL) return S_OK;
    return CreateTableRowset(static_cast<IOpenRowset*>(this), m_db, table->uName.pwszName, changeable, riid,
                             ppRowset);
  }

  // ---- IDBSchemaRowset ----
  STDMETHODIMP GetRowset(IUnknown* outer, REFGUID schema, ULONG cRestrictions, const VARIANT restrictions[],
                         REFIID riid, ULONG, DBPROPSET[], IUnknown** ppRowset) override {
    ClearError();
    if (!ppRowset) return E_INVALIDARG;
    *ppRowset = nullptr;
    if (outer) return DB_E_NOAGGREGATION;
    if (cRestrictions && !restrictions) return E_INVALIDARG;
    return CreateSchemaRowset(m_db, schema, cRestrictions, restrictions, riid, ppRowset);
  }

  STDMETHODIMP GetSchemas(ULONG* pc, GUID** prg, ULONG** prgSupport) override {
    if (pc) *pc = 0;
    if (prg) *prg = nullptr;
    if (prgSupport) *prgSupport = nullptr;
    return E_NOTIMPL;
  }

  // ---- ITransaction ----
  STDMETHODIMP Commit(BOOL fRetaining, DWORD grfTC, DWORD grfRM) override {
    ClearError();
    if (grfRM != 0) return E_INVALIDARG;
    // Both accepted flags ask for a synchronous commit. Finish runs the SQL before it returns, so
    // they need no separate handling.
    if (grfTC != 0 && grfTC != XACTTC_SYNC_PHASEONE && grfTC != XACTTC_SYNC_PHASETWO) return XACT_E_NOTSUPPORTED;
    return Finish(false, fRetaining != 0);
  }

  STDMETHODIMP Abort(BOID*, BOOL fRetaining, BOOL fAsync) override {
    ClearError();
    if (fAsync) return XACT_E_NOTSUPPORTED;
    return Finish(true, fRetaining != 0);
  }

  STDMETHODIMP GetTransactionInfo(XACTTRANSINFO*) override { return E_NOTIMPL; }

  // ---- ITransactionLocal ----
  STDMETHODIMP GetOptionsObject(ITransactionOptions** ppOptions) override {
    if (ppOptions) *ppOptions = nullptr;
    return E_NOTIMPL;
  }

  STDMETHODIMP StartTransaction(ISOLEVEL isoLevel, ULONG isoFlags, ITransactionOptions*,
                                ULONG* pulLevel) override {
    ClearError();
    if (pulLevel) *pulLevel = 0;
    // SQLite transactions are serializable, which satisfies every level a
    // caller may ask for except the unsafe one.
    switch (isoLevel) {
      case ISOLATIONLEVEL_UNSPECIFIED:
      case ISOLATIONLEVEL_READUNCOMMITTED:
      case ISOLATIONLEVEL_READCOMMITTED:
      case ISOLATIONLEVEL_REPEATABLEREAD:
      case ISOLATIONLEVEL_SERIALIZABLE:
        break;
      default:
        return XACT_E_ISOLATIONLEVEL;
    }
    if (isoFlags != 0) return XACT_E_NOTSUPPORTED;
    // The level reported is the depth after the start: 1 for the outermost transaction, 2 for the
    // first one nested in it. On failure the caller's count stays 0.
    HRESULT hr = Begin();
    if (SUCCEEDED(hr) && pulLevel) *pulLevel = m_level;
    return hr;
  }

 private:
  std::string Savepoint(ULONG level) const { return "vx_level_" + std::to_string(level); }

  // Runs SQL that gives no rows. The text may hold several statements; sqlite3_exec stops at the
  // first that fails, and that error is the one reported.
  HRESULT Run(const std::string& sql) {
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return S_OK;
    return ReportSqlite(E_FAIL, m_db, IID_ITransactionLocal);
  }

  HRESULT Begin() {
    // The outermost level is a plain BEGIN, which in SQLite takes no lock yet, so a conflict with
    // another session shows up at a later statement. With m_level at 1 this runs SAVEPOINT
    // vx_level_2. The level is raised only after success, so it keeps matching what is open.
    HRESULT hr = Run(m_level == 0 ? std::string("BEGIN") : "SAVEPOINT " + Savepoint(m_level + 1));
    if (SUCCEEDED(hr)) ++m_level;
    return hr;
  }

  // Ends the innermost transaction; a retaining end starts a new one at the same level.
  HRESULT Finish(bool abort, bool retaining) {
    if (m_level == 0) return XACT_E_NOTRANSACTION;
    std::string sql;
    // Level 1 ends the real transaction. Deeper levels end a savepoint: RELEASE folds its changes
    // into the level outside, which can still undo them. ROLLBACK TO undoes the changes but leaves
    // the savepoint open, so a RELEASE must follow it. Aborting at level 2 runs "ROLLBACK TO
    // vx_level_2; RELEASE vx_level_2".
    if (m_level == 1)
      sql = abort ? "ROLLBACK" : "COMMIT";
    else if (abort)
      sql = "ROLLBACK TO " + Savepoint(m_level) + "; RELEASE " + Savepoint(m_level);
    else
      sql = "RELEASE " + Savepoint(m_level);
    HRESULT hr = Run(sql);
    if (FAILED(hr)) {
      // A failed rollback of the outermost level still leaves SQLite without
      // a transaction when autocommit is back on.
      if (m_level == 1 && sqlite3_get_autocommit(m_db)) m_level = 0;
      // When the transaction is still open, as after a COMMIT refused because the database is
      // busy, the level is kept and the caller can commit again or abort.
      return hr;
    }
    --m_level;
    // A retaining end at level 2 goes down to 1 and back up to 2. If the new start fails, its
    // error is returned although the old transaction has already ended.
    return retaining ? Begin() : S_OK;
  }

  std::shared_ptr<const DataSourceState> m_state;
  sqlite3* m_db;
  // The number of open levels: 0 for none, 1 for the BEGIN, and one more for each savepoint inside
  // it.
  ULONG m_level = 0;
};

// Tells whether nothing but blanks and semicolons is left up to the closing NUL. Null counts as
// nothing left.
bool OnlySeparators(const char16_t* s) {
  for (; s && *s; ++s)
    if (*s != u';' && *s != u' ' && *s != u'\t' && *s != u'\r' && *s != u'\n') return false;
  return true;
}

// Holds a command text and runs it on its session's handle. The text is prepared afresh on each
// Execute, so setting it does not check its syntax.
class Command : public ComObject<Command, ICommandText> {
 public:
  explicit Command(Session* session) : m_session(session) {}

  STDMETHODIMP Cancel() override { return S_OK; }  // commands run to the end inside Execute

  STDMETHODIMP GetDBSession(REFIID riid, IUnknown** ppSession) override {
    if (!ppSession) return E_INVALIDARG;
    return m_session->QueryInterface(riid, reinterpret_cast<void**>(ppSession));
  }

  STDMETHODIMP GetCommandText(GUID* pguidDialect, LPOLESTR* ppText) override {
    ClearError();
    if (!ppText) return E_INVALIDARG;
    *ppText = nullptr;
    if (!m_hasText) return DB_E_NOCOMMAND;
    // The size counts the closing NUL: a text of two units takes 6 bytes. The copy comes from the
    // COM task allocator, and the caller frees it with CoTaskMemFree.
    size_t bytes = (m_text.size() + 1) * sizeof(char16_t);
    *ppText = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!*ppText) return E_OUTOFMEMORY;
    std::memcpy(*ppText, m_text.c_str(), bytes);
    if (pguidDialect) *pguidDialect = m_dialect;
    return S_OK;
  }

  STDMETHODIMP SetCommandText(REFGUID dialect, LPCOLESTR text) override {
    ClearError();
    // A refused dialect returns before anything is changed, so the earlier text stays in force.
    if (dialect != DBGUID_DEFAULT && dialect != DBGUID_SQL) return DB_E_DIALECTNOTSUPPORTED;
    try {
      // Null or empty text clears the command; Execute and GetCommandText then answer
      // DB_E_NOCOMMAND.
      m_hasText = text && *text;
      m_text = m_hasText ? text : u"";
      m_dialect = dialect;
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

  STDMETHODIMP Execute(IUnknown* outer, REFIID riid, DBPARAMS* params, DBROWCOUNT* pcRows,
                       IUnknown** ppRowset) override {
    ClearError();
    if (ppRowset) *ppRowset = nullptr;
    // The count stays at -1, meaning unknown, unless a writing statement runs to its end below.
    if (pcRows) *pcRows = -1;
    if (outer) return DB_E_NOAGGREGATION;
    if (riid != IID_NULL && !ppRowset) return E_INVALIDARG;
    if (!m_hasText) return DB_E_NOCOMMAND;
    if (params && params->cParamSets)
      return ReportError(E_INVALIDARG, 0, u"Command parameters are not supported.", IID_ICommandText);
    sqlite3* db = m_session->Db();
    sqlite3_stmt* stmt = nullptr;
    const void* tail = nullptr;
    // The length is passed in bytes, not in units. The tail points into m_text just past the first
    // statement, so m_text must not change until the tail has been checked.
    int rc = sqlite3_prepare16_v2(db, m_text.c_str(), static_cast<int>(m_text.size() * sizeof(char16_t)), &stmt,
                                  &tail);
    if (rc != SQLITE_OK) return ReportSqlite(DB_E_ERRORSINCOMMAND, db, IID_ICommandText);
    if (!stmt) return S_OK;  // only comments or separators: nothing to run
    if (!OnlySeparators(static_cast<const char16_t*>(tail))) {
      sqlite3_finalize(stmt);
      return ReportError(DB_E_ERRORSINCOMMAND, SQLITE_ERROR, u"A command runs one statement only.",
                         IID_ICommandText);
    }
    // A statement with result columns gives its rows when a rowset is asked for.
    if (sqlite3_column_count(stmt) > 0 && riid != IID_NULL) {
      // The statement is finalized here whether or not the rowset was made, so the rowset cannot
      // go on stepping it after this call.
      HRESULT hr = CreateStatementRowset(db, stmt, riid, ppRowset);
      sqlite3_finalize(stmt);
      return hr;
    }
    bool writes = !sqlite3_stmt_readonly(stmt);
    // The row count is the growth of the handle's running total, which also counts rows changed by
    // triggers. A total going from 10 to 13 gives 3.
    sqlite3_int64 before = sqlite3_total_changes64(db);
    // Any rows are stepped over and dropped, since the statement does its full work only when run
    // to the end.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    HRESULT hr = S_OK;
    // The error is taken from the handle before the statement is finalized, while it still
    // describes the failed step.
    if (rc != SQLITE_DONE) hr = ReportSqlite(E_FAIL, db, IID_ICommandText);
    sqlite3_finalize(stmt);
    if (SUCCEEDED(hr) && pcRows && writes) *pcRows = static_cast<DBROWCOUNT>(sqlite3_total_changes64(db) - before);
    return hr;
  }

 private:
  // Keeps the session, and with it the SQLite handle, alive while the command exists, even after
  // the caller has released the session.
  ComPtr<Session> m_session;
  std::u16string m_text;
  bool m_hasText = false;
  GUID m_dialect = DBGUID_DEFAULT;
};

// Defined down here because it needs the complete Command type.
STDMETHODIMP Session::CreateCommand(IUnknown* outer, REFIID riid, IUnknown** ppCommand) {
  ClearError();
  if (!ppCommand) return E_INVALIDARG;
  *ppCommand = nullptr;
  if (outer) return DB_E_NOAGGREGATION;
  Command* c = nullptr;
  try {
    c = new Command(this);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  HRESULT hr = c->QueryInterface(riid, reinterpret_cast<void**>(ppCommand));
  // Drops the reference held since creation. After a successful QueryInterface the caller's
  // reference remains; after a failed one the command goes away here.
  c->Release();
  return hr;
}

}  // namespace

HRESULT CreateSessionObject(std::shared_ptr<const DataSourceState> state, REFIID riid, IUnknown** session) {
  if (!session) return E_INVALIDARG;
  *session = nullptr;
  sqlite3* db = OpenDatabase(*state, IID_IDBCreateSession);
  if (!db) return E_FAIL;
  Session* s = nullptr;
  try {
    s = new Session(std::move(state), db);
  } catch (...) {
    // No session has taken over the handle at this point, so it must be closed here. Once the
    // constructor has run, the session's destructor does that.
    sqlite3_close(db);
    return E_OUTOFMEMORY;
  }
  HRESULT hr = s->QueryInterface(riid, reinterpret_cast<void**>(session));
  s->Release();
  return hr;
}

}  // namespace vx::sqlce
