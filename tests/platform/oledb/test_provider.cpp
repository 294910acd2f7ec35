// The SQLite-backed provider through its published interfaces: registration,
// creating and opening files, initialisation properties, commands, local
// transactions and error records.
#include <fstream>
#include <thread>

#include "OleDbTestUtil.h"

using namespace oledbtest;

namespace {

// Opens for reading only, so the check itself cannot create the file; a file that exists but
// cannot be read counts as absent.
bool HostExists(const std::string& host) { return std::ifstream(host).good(); }

}  // namespace

TEST_F(ProviderTest, ClassesResolveOnlyWhenRegistered) {
  // The fixture has already registered every class, so they are dropped first; otherwise the
  // lookups below would succeed from the start.
  vx::UnregisterSqlCeProviders();
  CLSID clsid{};
  for (const auto& c : vx::kSqlCeProviderClasses) EXPECT_EQ(CLSIDFromProgID(c.progId, &clsid), CO_E_CLASSSTRING);
  // The name is given in lower case while the table spells it with capitals, so the match must
  // ignore case. Only this one class may become resolvable.
  ASSERT_EQ(vx::RegisterSqlCeProvider(u"microsoft.sqlserver.mobile.oledb.3.0"), S_OK);
  for (const auto& c : vx::kSqlCeProviderClasses) {
    bool mobile = std::u16string(c.progId) == u"Microsoft.SQLSERVER.MOBILE.OLEDB.3.0";
    EXPECT_EQ(SUCCEEDED(CLSIDFromProgID(c.progId, &clsid)), mobile);
    if (mobile) {
      // Compared only after a successful lookup, because only then does clsid hold the answer for
      // this name.
      EXPECT_EQ(clsid, c.clsid);
    }
  }
  EXPECT_EQ(vx::RegisterSqlCeProvider(u"Microsoft.SQLSERVER.CE.OLEDB.2.0"), E_INVALIDARG);  // not a class of its own
}

TEST_F(ProviderTest, CreateDataSourceMakesADatabaseAndASession) {
  auto ds = NewSource();
  ASSERT_TRUE(ds);
  auto admin = As<IDBDataSourceAdmin>(ds.Get(), IID_IDBDataSourceAdmin);
  Props p;
  p.Str(DBPROP_INIT_DATASOURCE, Path(u"made").c_str());
  DBPROPSET set = p.Set();
  vx::ComPtr<IUnknown> session;
  // Naming an interface and an out pointer makes the one call create the file and open a session
  // on it. CreateDb passes IID_NULL and null instead and gets only the initialised source.
  ASSERT_EQ(admin->CreateDataSource(1, &set, nullptr, IID_IUnknown, session.Put()), S_OK);
  ASSERT_TRUE(session);
  EXPECT_TRUE(HostExists(Host(u"made")));
  // The source is initialised now: its setup is fixed.
  EXPECT_EQ(ds->Initialize(), DB_E_ALREADYINITIALIZED);
  auto props = As<IDBProperties>(ds.Get(), IID_IDBProperties);
  // The same property set is offered again, so the refusal comes from the state of the source and
  // not from the values.
  EXPECT_EQ(props->SetProperties(1, &set), DB_E_ALREADYINITIALIZED);

  DBROWCOUNT rows = 0;
  EXPECT_EQ(Run(session.Get(), u"CREATE TABLE t (id INTEGER, name TEXT)", &rows), S_OK);
  // The closing semicolon does not make this a second statement; a pair of real statements is
  // refused in CommandsRunOneStatementAndReportFailures.
  EXPECT_EQ(Run(session.Get(), u"INSERT INTO t VALUES (1, 'a'), (2, 'b');", &rows), S_OK);
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(Run(session.Get(), u"UPDATE t SET name = 'c' WHERE id = 9", &rows), S_OK);
  // An UPDATE that matches nothing still succeeds, and it must overwrite the 2 left in rows by the
  // INSERT.
  EXPECT_EQ(rows, 0);
  // CountRows opens its own read-only connection to the host file, so this proves the rows reached
  // the file while the session is still open.
  EXPECT_EQ(CountRows(Host(u"made"), "t"), 2);
}

TEST_F(ProviderTest, CreateOnAnExistingFileFailsAndKeepsIt) {
  {
    // The inner block releases the session and then the source before the second attempt, so that
    // attempt meets a finished file and not one still held by this test.
    auto ds = CreateDb(u"kept");
    auto s = Session<IUnknown>(ds.Get(), IID_IUnknown);
    ASSERT_EQ(Run(s.Get(), u"CREATE TABLE t (x)"), S_OK);
    ASSERT_EQ(Run(s.Get(), u"INSERT INTO t VALUES (7)"), S_OK);
  }
  auto ds = NewSource();
  auto admin = As<IDBDataSourceAdmin>(ds.Get(), IID_IDBDataSourceAdmin);
  Props p;
  p.Str(DBPROP_INIT_DATASOURCE, Path(u"kept").c_str());
  DBPROPSET set = p.Set();
  EXPECT_EQ(admin->CreateDataSource(1, &set, nullptr, IID_NULL, nullptr), E_FAIL);
  auto errors = TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  // The message names the file by its device path, as the caller gave it, and not by the host
  // path.
  EXPECT_EQ(errors[0], u"The database file already exists. [ File name = \\data\\kept.sdf ]");
  // One row means the refused call neither replaced nor emptied the file; a damaged file would
  // give -1.
  EXPECT_EQ(CountRows(Host(u"kept"), "t"), 1);
  // A folder that does not exist gives its own reason.
  Props q;
  q.Str(DBPROP_INIT_DATASOURCE, u"\\nowhere\\x.sdf");
  DBPROPSET qs = q.Set();
  // The same source is used again, so a failed creation must leave it uninitialised and able to
  // try another path. TakeErrors has already removed the first error, so the single record read
  // next belongs to this call.
  EXPECT_EQ(admin->CreateDataSource(1, &qs, nullptr, IID_NULL, nullptr), E_FAIL);
  errors = TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(Contains(errors[0], u"folder")) << Utf16ToUtf8(errors[0]);
}

TEST_F(ProviderTest, InitializeRefusesMissingAndForeignFiles) {
  auto ds = NewSource();
  EXPECT_EQ(ds->Initialize(), E_FAIL);  // no file named
  auto errors = TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], u"No database file was named.");

  // OpenDb sets the path on the source whose Initialize just failed. Had that failure left the
  // source initialised, SetProperties would return DB_E_ALREADYINITIALIZED and not the E_FAIL
  // expected here.
  EXPECT_EQ(OpenDb(ds.Get(), u"absent"), E_FAIL);
  errors = TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(Contains(errors[0], u"cannot be found")) << Utf16ToUtf8(errors[0]);
  EXPECT_FALSE(HostExists(Host(u"absent")));  // opening never creates

  std::string junk = Host(u"junk");
  { std::ofstream(junk) << "this is not a database, just some bytes that are long enough to be read"; }
  auto ds2 = NewSource();
  EXPECT_EQ(OpenDb(ds2.Get(), u"junk"), E_FAIL);
  errors = TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(Contains(errors[0], u"cannot be opened")) << Utf16ToUtf8(errors[0]);
  std::ifstream in(junk);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: the refused file must keep its own bytes.
  EXPECT_EQ(content.rfind("this is not a database", 0), 0u);
}

TEST_F(ProviderTest, SetPropertiesChecksEveryProperty) {
  // One property and the status it must get. When text is true, value and options are used;
  // otherwise number is, and options is ignored because I2 leaves it at zero.
  struct Case {
    const char* what;
    GUID set;
    DBPROPID id;
    bool text;
    const char16_t* value;
    SHORT number;
    DBPROPOPTIONS options;
    DBPROPSTATUS status;
  };
  // The provider string is read as key=value pieces split at semicolons. Blanks, empty pieces and
  // other keys pass, but a piece without an equals sign does not. The size limit is inclusive:
  // 4096 is accepted, 4097 is not, and 1x fails because the whole value must be a number.
  const Case cases[] = {
      {"data source", DBPROPSET_DBINIT, DBPROP_INIT_DATASOURCE, true, u"\\data\\a.sdf", 0, 0, DBPROPSTATUS_OK},
      {"user", DBPROPSET_DBINIT, DBPROP_AUTH_USERID, true, u"sa", 0, 0, DBPROPSTATUS_OK},
      {"prompt", DBPROPSET_DBINIT, DBPROP_INIT_PROMPT, false, nullptr, DBPROMPT_NOPROMPT, 0, DBPROPSTATUS_OK},
      {"prompt out of range", DBPROPSET_DBINIT, DBPROP_INIT_PROMPT, false, nullptr, 9, 0, DBPROPSTATUS_BADVALUE},
      {"prompt as text", DBPROPSET_DBINIT, DBPROP_INIT_PROMPT, true, u"4", 0, 0, DBPROPSTATUS_BADVALUE},
      {"path as number", DBPROPSET_DBINIT, DBPROP_INIT_DATASOURCE, false, nullptr, 1, 0, DBPROPSTATUS_BADVALUE},
      {"size", DBPROPSET_DBINIT, DBPROP_INIT_PROVIDERSTRING, true, u"Max Database Size=4096;", 0, 0,
       DBPROPSTATUS_OK},
      {"other keys", DBPROPSET_DBINIT, DBPROP_INIT_PROVIDERSTRING, true, u" mode = Read Write ; ;", 0, 0,
       DBPROPSTATUS_OK},
      {"size too big", DBPROPSET_DBINIT, DBPROP_INIT_PROVIDERSTRING, true, u"Max Database Size=4097", 0, 0,
       DBPROPSTATUS_BADVALUE},
      {"size not a number", DBPROPSET_DBINIT, DBPROP_INIT_PROVIDERSTRING, true, u"max database size=1x", 0, 0,
       DBPROPSTATUS_BADVALUE},
      {"piece without =", DBPROPSET_DBINIT, DBPROP_INIT_PROVIDERSTRING, true, u"junk", 0, 0,
       DBPROPSTATUS_BADVALUE},
      {"unknown id", DBPROPSET_DBINIT, 0x999, true, u"x", 0, 0, DBPROPSTATUS_NOTSUPPORTED},
      {"other set", DBPROPSET_DATASOURCEINFO, DBPROP_DBMSNAME, true, u"x", 0, 0, DBPROPSTATUS_NOTSUPPORTED},
      {"bad option", DBPROPSET_DBINIT, DBPROP_AUTH_USERID, true, u"x", 0, 7, DBPROPSTATUS_BADOPTION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new source for each case keeps a property accepted earlier from affecting the next result.
    auto ds = NewSource();
    auto props = As<IDBProperties>(ds.Get(), IID_IDBProperties);
    Props p;
    if (c.text)
      p.Str(c.id, c.value, c.options);
    else
      p.I2(c.id, c.number);
    // Set hands out a pointer into the vector, so it is called after the last property is added; a
    // later push_back could move the storage.
    DBPROPSET set = p.Set(c.set);
    HRESULT hr = props->SetProperties(1, &set);
    // The provider writes the status back into the caller's own array, which is why it can be read
    // from p.
    EXPECT_EQ(p.props[0].dwStatus, c.status);
    // With a single property, one failure means nothing was set, hence the error code. The mixed
    // set below has one success and gets DB_S_ERRORSOCCURRED, which counts as success for FAILED.
    EXPECT_EQ(hr, c.status == DBPROPSTATUS_OK ? S_OK : DB_E_ERRORSOCCURRED);
  }
  // One good and one bad: partly done.
  auto ds = NewSource();
  auto props = As<IDBProperties>(ds.Get(), IID_IDBProperties);
  Props p;
  p.Str(DBPROP_AUTH_USERID, u"u").Str(0x999, u"x");
  DBPROPSET set = p.Set();
  EXPECT_EQ(props->SetProperties(1, &set), DB_S_ERRORSOCCURRED);
  EXPECT_EQ(props->SetProperties(1, nullptr), E_INVALIDARG);
}

TEST_F(ProviderTest, GetPropertiesGivesWhatWasSetAndTheDbmsOnceOpen) {
  // The returned source is dropped at once; only the file it made is needed, to be opened by
  // another source.
  CreateDb(u"props");
  auto ds = NewSource();
  auto props = As<IDBProperties>(ds.Get(), IID_IDBProperties);
  Props p;
  p.Str(DBPROP_INIT_DATASOURCE, Path(u"props").c_str()).Str(DBPROP_AUTH_PASSWORD, u"secret").I2(DBPROP_INIT_PROMPT, 4);
  DBPROPSET set = p.Set();
  ASSERT_EQ(props->SetProperties(1, &set), S_OK);

  DBPROPID initIds[] = {DBPROP_AUTH_PASSWORD, DBPROP_INIT_PROMPT, DBPROP_AUTH_USERID};
  DBPROPID infoIds[] = {DBPROP_DBMSNAME};
  DBPROPIDSET ask[] = {{initIds, 3, DBPROPSET_DBINIT}, {infoIds, 1, DBPROPSET_DATASOURCEINFO}};
  ULONG n = 0;
  DBPROPSET* got = nullptr;
  // Before Initialize the DBMS is unknown: part of the answer fails.
  EXPECT_EQ(props->GetProperties(2, ask, &n, &got), DB_S_ERRORSOCCURRED);
  // Both sets come back even though one property failed, so the caller must look at each dwStatus
  // and still free the whole answer.
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(std::u16string(got[0].rgProperties[0].vValue.bstrVal), u"secret");
  EXPECT_EQ(got[0].rgProperties[1].vValue.iVal, 4);
  EXPECT_EQ(got[0].rgProperties[2].vValue.vt, VT_EMPTY);  // never set
  EXPECT_EQ(got[1].rgProperties[0].dwStatus, DBPROPSTATUS_NOTSUPPORTED);
  // The caller owns the returned sets and their values. They are freed before n and got are reused
  // by the next call, which would otherwise lose the pointer.
  vx::FreePropertySets(n, got);

  ASSERT_EQ(ds->Initialize(), S_OK);
  // Passing the address of the second element with a count of 1 asks for the information set
  // alone, so the answer is now complete and gives S_OK.
  ASSERT_EQ(props->GetProperties(1, &ask[1], &n, &got), S_OK);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(std::u16string(got[0].rgProperties[0].vValue.bstrVal), u"SQLite");
  vx::FreePropertySets(n, got);
  // No sets named: every initialisation property and the information set.
  ASSERT_EQ(props->GetProperties(0, nullptr, &n, &got), S_OK);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(got[0].cProperties, 5u);
  vx::FreePropertySets(n, got);
}

TEST_F(ProviderTest, CommandsRunOneStatementAndReportFailures) {
  auto ds = CreateDb(u"cmd");
  auto s = Session<IDBCreateCommand>(ds.Get(), IID_IDBCreateCommand);
  vx::ComPtr<ICommandText> cmd;
  ASSERT_EQ(s->CreateCommand(nullptr, IID_ICommandText, reinterpret_cast<IUnknown**>(cmd.Put())), S_OK);
  EXPECT_EQ(cmd->Execute(nullptr, IID_NULL, nullptr, nullptr, nullptr), DB_E_NOCOMMAND);
  EXPECT_EQ(cmd->SetCommandText(IID_IUnknown, u"SELECT 1"), DB_E_DIALECTNOTSUPPORTED);
  ASSERT_EQ(cmd->SetCommandText(DBGUID_SQL, u"CREATE TABLE t (id INTEGER PRIMARY KEY)"), S_OK);
  LPOLESTR text = nullptr;
  GUID dialect{};
  ASSERT_EQ(cmd->GetCommandText(&dialect, &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"CREATE TABLE t (id INTEGER PRIMARY KEY)");
  EXPECT_EQ(dialect, DBGUID_SQL);
  // The text was allocated for the caller with the COM task allocator, so it is released with
  // CoTaskMemFree once compared.
  CoTaskMemFree(text);
  ASSERT_EQ(cmd->Execute(nullptr, IID_NULL, nullptr, nullptr, nullptr), S_OK);

  struct Case {
    const char16_t* sql;
    HRESULT hr;
    const char16_t* reason;
  };
  // The order matters: the first INSERT of 5 must succeed for the second to break the primary key.
  // Faults in the command text give DB_E_ERRORSINCOMMAND, while a fault met when running gives
  // E_FAIL. A null reason means success with no error object.
  const Case cases[] = {
      {u"SELEC nothing", DB_E_ERRORSINCOMMAND, u"syntax error"},
      {u"INSERT INTO missing VALUES (1)", DB_E_ERRORSINCOMMAND, u"no such table: missing"},
      {u"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)", DB_E_ERRORSINCOMMAND, u"one statement"},
      {u"INSERT INTO t VALUES (5)", S_OK, nullptr},
      {u"INSERT INTO t VALUES (5)", E_FAIL, u"UNIQUE constraint failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.sql));
    EXPECT_EQ(Run(s.Get(), c.sql), c.hr);
    // Taking the object also clears it, so each case sees only its own errors.
    auto errors = TakeErrors();
    if (!c.reason) {
      EXPECT_TRUE(errors.empty());
      continue;
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(Contains(errors[0], c.reason)) << Utf16ToUtf8(errors[0]);
  }
  // Only the row 5 is there. Had the first half of the refused pair run, the count would be 2.
  EXPECT_EQ(CountRows(Host(u"cmd"), "t"), 1);  // the pair of statements ran neither

  // A query gives a rowset when asked for one; without one it just runs.
  EXPECT_EQ(Run(s.Get(), u"SELECT * FROM t", nullptr, IID_IRowset), S_OK);
  EXPECT_EQ(Run(s.Get(), u"SELECT * FROM t"), S_OK);
  // Asking for a rowset from a statement that yields no rows is not an error; Run releases a
  // rowset only if it got one.
  EXPECT_EQ(Run(s.Get(), u"INSERT INTO t VALUES (6)", nullptr, IID_IRowset), S_OK);
}

TEST_F(ProviderTest, LocalTransactionsNestAsSavepoints) {
  auto ds = CreateDb(u"tx");
  auto s = Session<ITransactionLocal>(ds.Get(), IID_ITransactionLocal);
  ASSERT_EQ(Run(s.Get(), u"CREATE TABLE t (x)"), S_OK);
  EXPECT_EQ(s->Commit(FALSE, XACTTC_SYNC, 0), XACT_E_NOTRANSACTION);
  EXPECT_EQ(s->Abort(nullptr, FALSE, FALSE), XACT_E_NOTRANSACTION);
  // Starts at a value no call here should return, so the later 1 must really have been written by
  // StartTransaction.
  ULONG level = 9;
  // The refused isolation level must not open a transaction; the next start would otherwise report
  // level 2.
  EXPECT_EQ(s->StartTransaction(ISOLATIONLEVEL_CHAOS, 0, nullptr, &level), XACT_E_ISOLATIONLEVEL);

  ASSERT_EQ(s->StartTransaction(ISOLATIONLEVEL_READCOMMITTED, 0, nullptr, &level), S_OK);
  EXPECT_EQ(level, 1u);
  ASSERT_EQ(Run(s.Get(), u"INSERT INTO t VALUES ('outer')"), S_OK);
  ASSERT_EQ(s->StartTransaction(ISOLATIONLEVEL_READCOMMITTED, 0, nullptr, &level), S_OK);
  EXPECT_EQ(level, 2u);
  ASSERT_EQ(Run(s.Get(), u"INSERT INTO t VALUES ('inner')"), S_OK);
  // The last argument asks for an asynchronous abort. The refusal must leave the inner level open,
  // since the next line aborts it.
  EXPECT_EQ(s->Abort(nullptr, FALSE, TRUE), XACT_E_NOTSUPPORTED);
  EXPECT_EQ(s->Abort(nullptr, FALSE, FALSE), S_OK);  // the inner level only
  // Zero and not -1: the table was committed before the transaction began, so the second
  // connection can read it but sees no pending rows.
  EXPECT_EQ(CountRows(Host(u"tx"), "t"), 0);           // nothing is visible before the commit
  EXPECT_EQ(s->Commit(FALSE, XACTTC_SYNC, 0), S_OK);
  // The outer row alone survives, as the inner one went with its aborted level.
  EXPECT_EQ(CountRows(Host(u"tx"), "t"), 1);

  // A retaining commit keeps a transaction open at the same level.
  ASSERT_EQ(s->StartTransaction(ISOLATIONLEVEL_READCOMMITTED, 0, nullptr, &level), S_OK);
  ASSERT_EQ(Run(s.Get(), u"INSERT INTO t VALUES ('kept')"), S_OK);
  EXPECT_EQ(s->Commit(TRUE, XACTTC_SYNC, 0), S_OK);
  ASSERT_EQ(Run(s.Get(), u"INSERT INTO t VALUES ('dropped')"), S_OK);
  // This succeeds only because the retaining commit left a transaction open; it takes the dropped
  // row with it, and the next abort finds nothing to end.
  EXPECT_EQ(s->Abort(nullptr, FALSE, FALSE), S_OK);
  EXPECT_EQ(s->Abort(nullptr, FALSE, FALSE), XACT_E_NOTRANSACTION);
  // The two rows are outer and kept.
  EXPECT_EQ(CountRows(Host(u"tx"), "t"), 2);
}

TEST_F(ProviderTest, SessionsHoldTheSourceOpen) {
  auto ds = CreateDb(u"held");
  auto s = Session<IUnknown>(ds.Get(), IID_IUnknown);
  EXPECT_EQ(ds->Uninitialize(), DB_E_OBJECTOPEN);
  // Letting go of the only session is what allows Uninitialize to succeed on the next line.
  s.Reset();
  EXPECT_EQ(ds->Uninitialize(), S_OK);
  auto creator = As<IDBCreateSession>(ds.Get(), IID_IDBCreateSession);
  vx::ComPtr<IUnknown> none;
  EXPECT_EQ(creator->CreateSession(nullptr, IID_IUnknown, none.Put()), E_UNEXPECTED);
  EXPECT_EQ(ds->Initialize(), S_OK);  // the properties are still there
  auto admin = As<IDBDataSourceAdmin>(ds.Get(), IID_IDBDataSourceAdmin);
  // The source is initialised again at this point, and destroying it removes the file from the
  // host.
  EXPECT_EQ(admin->DestroyDataSource(), S_OK);
  EXPECT_FALSE(HostExists(Host(u"held")));
}

TEST_F(ProviderTest, DatabaseSizeLimitOfTheProviderString) {
  CreateDb(u"small");
  auto ds = NewSource();
  auto props = As<IDBProperties>(ds.Get(), IID_IDBProperties);
  Props p;
  // The file was made without a limit, so the limit comes from this opening. With a value of 1, a
  // blob of 500000 bytes fits and one of 2000000 does not.
  p.Str(DBPROP_INIT_DATASOURCE, Path(u"small").c_str()).Str(DBPROP_INIT_PROVIDERSTRING, u"Max Database Size=1;");
  DBPROPSET set = p.Set();
  ASSERT_EQ(props->SetProperties(1, &set), S_OK);
  ASSERT_EQ(ds->Initialize(), S_OK);
  auto s = Session<IUnknown>(ds.Get(), IID_IUnknown);
  ASSERT_EQ(Run(s.Get(), u"CREATE TABLE b (v BLOB)"), S_OK);
  EXPECT_EQ(Run(s.Get(), u"INSERT INTO b VALUES (zeroblob(500000))"), S_OK);
  EXPECT_EQ(Run(s.Get(), u"INSERT INTO b VALUES (zeroblob(2000000))"), E_FAIL);
  auto errors = TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(Contains(errors[0], u"full")) << Utf16ToUtf8(errors[0]);
  // The failed INSERT leaves no partial row; only the smaller blob is counted.
  EXPECT_EQ(CountRows(Host(u"small"), "b"), 1);
}

// Uses no fixture, because error objects are built directly and need no registered provider. The
// minor codes 11, 22 and 33 mark the records in the order they are added.
TEST(OleDbErrorObject, IsPerThreadAndHandedOverOnce) {
  vx::ComPtr<IErrorRecords> records;
  ASSERT_EQ(vx::CreateErrorRecords(records.Put()), S_OK);
  ERRORINFO first{E_FAIL, 11, {}, IID_ICommand, 0};
  ERRORINFO second{DB_E_NOCOMMAND, 22, {}, IID_ICommandText, 0};
  ASSERT_EQ(vx::AddErrorText(records.Get(), first, u"src", u"older"), S_OK);
  ASSERT_EQ(vx::AddErrorText(records.Get(), second, u"", u"newer"), S_OK);
  ERRORINFO plain{E_ABORT, 33, {}, IID_IUnknown, 0};
  // A record added without an error object of its own has no text, so it later reads back as an
  // empty description.
  ASSERT_EQ(records->AddErrorRecord(&plain, 0, nullptr, nullptr, 0), S_OK);
  ULONG n = 0;
  ASSERT_EQ(records->GetRecordCount(&n), S_OK);
  EXPECT_EQ(n, 3u);
  ERRORINFO basic{};
  ASSERT_EQ(records->GetBasicErrorInfo(2, &basic), S_OK);
  // Index 0 is the newest record. With three records, index 2 is therefore the first one added,
  // with minor code 11, and index 3 is out of range.
  EXPECT_EQ(basic.dwMinor, 11u);
  EXPECT_EQ(records->GetBasicErrorInfo(3, &basic), E_INVALIDARG);

  vx::ComPtr<IErrorInfo> top;
  ASSERT_EQ(records->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(top.Put())), S_OK);
  SetErrorInfo(0, top.Get());
  std::thread([] {
    // Starts as a non-null value that must never be used, so the check below proves that
    // GetErrorInfo clears the pointer when there is nothing to return.
    IErrorInfo* other = reinterpret_cast<IErrorInfo*>(1);
    EXPECT_EQ(GetErrorInfo(0, &other), S_FALSE);  // another thread has none
    EXPECT_EQ(other, nullptr);
  }).join();
  auto texts = TakeErrors();
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"", u"newer", u"older"}));
  IErrorInfo* again = nullptr;
  // TakeErrors has already taken the object, and reading it empties the thread's slot.
  EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
  // A thread that ends with an error object set lets go of it.
  std::thread([&] { SetErrorInfo(0, top.Get()); }).join();
  // AddRef returns the new count, which makes it a probe. If this thread's slot or the ended
  // thread still held the object, the result would be above 3.
  ULONG refs = records->AddRef();
  records->Release();
  EXPECT_EQ(refs, 3u);  // `records`, `top` and the probe itself
  // An object of another kind is not ours to add texts to.
  EXPECT_EQ(vx::AddErrorText(nullptr, first, u"", u""), E_INVALIDARG);
}
