// The connector as the engine meets it: registered by its own entry point,
// created by ProgID through the COM layer (this program does not link it),
// connections made by NewConn and driven through IioDB and window messages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/CVxDispatch.h"
#include "platform/oledb/SqlCeProviders.h"
#include "tests/localdb/FakeErr.h"
#include "tests/localdb/LocalDbTestUtil.h"
#include "tests/localdb/EngineHost.h"
#include "tests/support/TestSupport.h"
#include "platform/kernel/Clock.h"
#include "platform/registry/Registry.h"
#include "platform/window/TestHarness.h"

using namespace localdbtest;

namespace {

// A file that cannot be opened gives the empty string, the same as an empty file. The polling
// loops below rely on this: they read "empty" as "not written yet". The before-and-after
// comparison of a missing database also relies on it, as both sides are then "".
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Tells a missing file from an empty one, which ReadAll cannot do.
bool CioFileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The connector is registered once for the whole suite, while the virtual clock is switched on and
// off around each test. A test that changes the registration therefore has to put it back itself,
// or the tests after it cannot create the connector.
class LocalDbServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(RegisterConnector(), S_OK); }
  void SetUp() override { vx::SetVirtualClock(true); }
  void TearDown() override { vx::SetVirtualClock(false); }
};

}  // namespace

// Checks the keys written by registration, then unregisters through the library's own exported
// function and checks what goes and what stays. A null value name reads a key's default value, so
// the lookups without a name also prove that the key has one.
TEST_F(LocalDbServer, RegistrationLeavesNoThreadingModelAndKeepsTheTypeLibrary) {
  std::u16string text;
  for (const char16_t* clsid : {u"{5E2A7C31-0500-4442-4C77-000000000001}", u"{5E2A7C31-0500-4442-4C77-000000000002}"}) {
    std::u16string key = std::u16string(u"CLSID\\") + clsid;
    EXPECT_TRUE(vx::RegGetString(HKEY_CLASSES_ROOT, (key + u"\\InprocServer32").c_str(), nullptr, text));
    // The value must be absent, not merely empty. COM places an in-process class without a
    // ThreadingModel in the process's main single-threaded apartment.
    EXPECT_FALSE(vx::RegGetString(HKEY_CLASSES_ROOT, (key + u"\\InprocServer32").c_str(), u"ThreadingModel", text));
    EXPECT_TRUE(vx::RegGetString(HKEY_CLASSES_ROOT, (key + u"\\Programmable").c_str(), nullptr, text));
    ASSERT_TRUE(vx::RegGetString(HKEY_CLASSES_ROOT, (key + u"\\TypeLib").c_str(), nullptr, text));
    EXPECT_EQ(text, u"{5E2A7C31-0500-4442-4C77-000000000000}");
  }
  ASSERT_TRUE(vx::RegGetString(HKEY_CLASSES_ROOT, u"VexloLocalDb.ioDB\\CurVer", nullptr, text));
  EXPECT_EQ(text, u"VexloLocalDb.ioDB.1");
  ASSERT_TRUE(vx::RegGetString(HKEY_CLASSES_ROOT, u"VexloLocalDb.ioThread.1", nullptr, text));
  EXPECT_EQ(text, u"ioThread Class");
  ASSERT_TRUE(vx::RegGetString(HKEY_CLASSES_ROOT, u"TypeLib\\{5E2A7C31-0500-4442-4C77-000000000000}\\1.0", nullptr, text));
  EXPECT_EQ(text, u"Vexlo Local Database Services");

  HMODULE lib = LoadLibraryW(u"VexloLocalDb.dll");
  ASSERT_NE(lib, nullptr);
  auto unreg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(lib, "DllUnregisterServer"));
  ASSERT_EQ(unreg(), S_OK);
  EXPECT_FALSE(vx::RegGetString(HKEY_CLASSES_ROOT, u"VexloLocalDb.ioThread\\CLSID", nullptr, text));
  EXPECT_FALSE(vx::RegGetString(HKEY_CLASSES_ROOT, u"CLSID\\{5E2A7C31-0500-4442-4C77-000000000002}", nullptr, text));
  // Unregistering takes away the class and ProgID keys looked up just above, but the type
  // library's key has to outlive it.
  EXPECT_TRUE(vx::RegGetString(HKEY_CLASSES_ROOT, u"TypeLib\\{5E2A7C31-0500-4442-4C77-000000000000}\\1.0", nullptr, text));
  FreeLibrary(lib);
  // SetUpTestSuite does not run again for the next test, so the registration removed above is
  // restored here.
  ASSERT_EQ(RegisterConnector(), S_OK);
}

// Runs both edges of the source range, 0 and 254, with the numbers just outside it, -1 and 255.
// Kinds 2 and 3 are accepted; 0 and 1 are refused even with the valid source 3. A refusal is
// E_FAIL and no connection.
TEST_F(LocalDbServer, NewConnTakesSourcesUpTo254AndOnlyDatabaseKinds) {
  Engine engine;
  ASSERT_EQ(engine.m_hr, S_OK);
  ASSERT_TRUE(MakeDb(u"kinds"));
  struct Case {
    LONG source;
    int kind;
    HRESULT expected;
  } cases[] = {{254, 2, S_OK}, {0, 3, S_OK}, {255, 2, E_FAIL}, {-1, 3, E_FAIL}, {3, 1, E_FAIL}, {3, 0, E_FAIL}};
  for (const Case& c : cases) {
    HWND window = nullptr;
    HRESULT hr = S_OK;
    auto db = engine.Connect(Record(c.kind, u"kinds"), c.source, &window, &hr);
    EXPECT_EQ(hr, c.expected) << c.source << "/" << c.kind;
    EXPECT_EQ(static_cast<bool>(db), c.expected == S_OK);
    // A refused case has no connection and no window, so the window checks below do not apply to
    // it.
    if (!db) continue;
    // The window is named prefix, source, item id and "!".
    WCHAR name[64] = {};
    GetWindowTextW(window, name, 64);
    // The parts are joined without separators: source 254 with item id 7 gives "VxT2547!", and
    // source 0 gives "VxT07!".
    EXPECT_EQ(std::u16string(name), u"VxT" + Utf8ToUtf16(std::to_string(c.source)) + u"7!");
    Engine::End(window);
    EXPECT_FALSE(IsWindow(window));
  }
}

// Takes two connections of different kinds through their whole life side by side: before the open,
// open, transactions, reads, connectivity tests and close. The return codes say little here,
// because Execute answers S_OK even when the connection runs nothing, so the effects are checked
// by reading the database.
TEST_F(LocalDbServer, TransactionAndUserDatabasesOpenRunAndClose) {
  Engine engine;
  ASSERT_TRUE(MakeDb(u"trans"));
  ASSERT_TRUE(MakeDb(u"users", "create table Users (Id text, Name text); insert into Users values ('u1', 'Ann')"));
  HWND tw = nullptr, uw = nullptr;
  auto trans = engine.Connect(Record(2, u"trans", u"Trans"), 1, &tw);
  auto users = engine.Connect(Record(3, u"users", u"Users"), 2, &uw);
  ASSERT_TRUE(trans && users);

  // Nothing runs before the first open.
  EXPECT_EQ(Execute(trans.Get(), u"create table Early (a int)"), S_OK);
  LONG state = -1;
  ASSERT_EQ(trans->ConnOpen(&state), S_OK);
  EXPECT_EQ(state, kIoStateOpen);
  ASSERT_EQ(users->ConnOpen(&state), S_OK);
  EXPECT_EQ(state, kIoStateOpen);
  // The create statement sent before the open answered S_OK, yet its table is missing. It was
  // neither run then nor kept back to run at the open.
  EXPECT_EQ(Read(trans.Get(), u"select count(*) from sqlite_master where name = 'Early'"), u"0");

  EXPECT_EQ(Execute(trans.Get(), u"create table Scans (Code text, Qty int)"), S_OK);
  VARIANT_BOOL began = VARIANT_FALSE;
  ASSERT_EQ(trans->BeginTrans(nullptr, VARIANT_TRUE, &began), S_OK);
  EXPECT_EQ(began, VARIANT_TRUE);
  EXPECT_EQ(Execute(trans.Get(), u"insert into Scans values ('A1', 3)"), S_OK);
  // Takes back the A1 row. The reads below would otherwise begin with A1, since they order by
  // Code.
  EXPECT_EQ(trans->RollbackTrans(nullptr, VARIANT_TRUE), S_OK);
  ASSERT_EQ(trans->BeginTrans(nullptr, VARIANT_TRUE, &began), S_OK);
  EXPECT_EQ(Execute(trans.Get(), u"insert into Scans values ('B2', 5)"), S_OK);
  EXPECT_EQ(Execute(trans.Get(), u"insert into Scans values ('C3', 7)"), S_OK);
  EXPECT_EQ(trans->CommitTrans(nullptr, VARIANT_TRUE), S_OK);
  EXPECT_EQ(Read(trans.Get(), u"select Code, Qty from Scans order by Code"), u"B2\u00015");

  BSTR sql = SysAllocString(u"select Code, Qty from Scans order by Code");
  BSTR cols = nullptr, rows = nullptr;
  ASSERT_EQ(trans->SelectArray(sql, &cols, &rows, nullptr), S_OK);
  EXPECT_EQ(Str(cols), u"Code\u0002Qty");
  // SelectArray uses the marks differently from Read: U+0002 stands between columns and U+0001
  // between rows. The two rows (B2, 5) and (C3, 7) become B2, U+0002, 5, U+0001, C3, U+0002, 7.
  EXPECT_EQ(Str(rows), u"B2\u00025\u0001C3\u00027");
  SysFreeString(cols);
  SysFreeString(rows);
  SysFreeString(sql);
  EXPECT_EQ(Read(users.Get(), u"select Name from Users where Id = 'u1'"), u"Ann");

  // The first connectivity test makes the scratch table, the next reads it.
  VARIANT_BOOL open = VARIANT_FALSE;
  ASSERT_EQ(users->ConnTest(&open), S_OK);
  EXPECT_EQ(open, VARIANT_TRUE);
  ASSERT_EQ(users->ConnTest(&open), S_OK);
  EXPECT_EQ(open, VARIANT_TRUE);
  // The count succeeds, so the scratch table exists, and it is 0, so the two connectivity tests
  // left no rows in it.
  EXPECT_EQ(Read(users.Get(), u"select count(*) from VexloCC"), u"0");

  // Statement times go to the server window with the packed ids.
  vx::wintest::RunUntilIdle();
  auto times = engine.server.Of(kIoMsgElapsed);
  ASSERT_FALSE(times.empty());
  // The first message comes from the transaction connection: kind 2, source 1, item id 7. Its time
  // is at least 1 even though the test runs under the virtual clock.
  EXPECT_EQ(times.front().wParam, IioPackIds(2, 1, 7));
  EXPECT_GE(times.front().lParam, 1);
  EXPECT_EQ(engine.owner.LastState(), kIoStateOpen);

  Engine::End(tw);
  Engine::End(uw);
  EXPECT_FALSE(IsWindow(tw));
  EXPECT_EQ(engine.owner.LastState(), kIoStateGone);
  // After the close the connection does nothing (and says so by doing nothing).
  EXPECT_EQ(Execute(trans.Get(), u"drop table Scans"), S_OK);
  // The closed connection cannot be asked whether the drop ran, so the file is opened directly
  // with SQLite. The select would fail with an error if the Scans table were gone.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(HostFile(u"trans").c_str(), &raw), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(raw, "select * from Scans", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
}

// The characters U+0001 and U+0002 separate columns and rows in the connector's answers, so a
// stored value that contains them must still come back unchanged. The last value puts all four
// marks between apostrophes.
TEST_F(LocalDbServer, ApostrophesAndMarksRoundTrip) {
  Engine engine;
  ASSERT_TRUE(MakeDb(u"marks", "create table T (V text)"));
  HWND w = nullptr;
  auto db = engine.Connect(Record(2, u"marks"), 1, &w);
  LONG state = 0;
  db->ConnOpen(&state);
  ASSERT_EQ(state, kIoStateOpen);
  const std::u16string values[] = {u"O'Brien's", u"a\u0001b", u"c\u0002d", u"e\u0003f", u"g\u0004h",
                                   u"'\u0001\u0002\u0003\u0004'"};
  for (const auto& v : values) {
    std::u16string literal;
    // Doubles each apostrophe, as an SQL text literal needs: O'Brien's becomes O''Brien''s. The
    // other characters are copied as they are.
    for (char16_t c : v) literal += c == u'\'' ? u"''" : std::u16string(1, c);
    EXPECT_EQ(Execute(db.Get(), u"delete from T"), S_OK);
    EXPECT_EQ(Execute(db.Get(), u"insert into T values ('" + literal + u"')"), S_OK);
    EXPECT_EQ(ErrMsg(db.Get()), u"");
    EXPECT_EQ(Read(db.Get(), u"select V from T"), v);
    // Reading the value back is not enough: the same literal must also match the stored row when
    // it is used in a condition.
    EXPECT_EQ(Read(db.Get(), u"select count(*) from T where V = '" + literal + u"'"), u"1");
  }
  Engine::End(w);
}

namespace {
// Holds an exclusive lock on a database until told to stop (a file it finds).
VEXLO_TEST_CHILD(hold_exclusive_lock) {
  sqlite3* db = nullptr;
  // The exit codes tell the failures apart: 2 for the open, 3 for the lock or the insert. The
  // parent expects 0.
  if (sqlite3_open(args.at(0).c_str(), &db) != SQLITE_OK) return 2;
  if (sqlite3_exec(db, "begin exclusive; insert into T values ('held')", nullptr, nullptr, nullptr) != SQLITE_OK) return 3;
  // Written after the exclusive transaction has begun, so a parent that finds text in this file
  // knows that the lock is held. The temporary stream closes at the end of the statement, which
  // puts the text on disk at once.
  std::ofstream(args.at(1)) << "locked";
  // Gives up after 60000 waits of a millisecond, so a parent that ends early does not leave this
  // process running for good.
  for (int i = 0; i < 60000 && ReadAll(args.at(2)).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return 0;
}
}  // namespace

// Four files that cannot be used, each for its own reason: missing, read-only, not a database, and
// locked by another process. The connector must report the retry state and a reason, run nothing,
// and leave the bytes of the file alone.
TEST_F(LocalDbServer, FilesThatCannotServeFailWithStateTwoAndStayAsTheyWere) {
  Engine engine;
  std::string garbage(3000, '\0');
  // Fills the file with a fixed pattern: 5, 46, 87 and so on, modulo 256. An SQLite file starts
  // with the text "SQLite format 3", so this one cannot pass for a database.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 41 + 5);
  ASSERT_TRUE(MakeDb(u"readonly", "create table T (V text)"));
  // Root writes whatever the mode says: there the file is made immutable instead.
  chmod(HostFile(u"readonly").c_str(), 0444);
  // For an ordinary user the mode set above is enough and the command is not run. For root the
  // result depends on chattr, which some file systems refuse; the loop then reports the read-only
  // case as a failure and goes on with the others.
  bool readOnlyHolds = geteuid() != 0 || std::system(("chattr +i '" + HostFile(u"readonly") + "' 2>/dev/null").c_str()) == 0;
  ASSERT_TRUE(MakeDb(u"notadb"));
  std::ofstream(HostFile(u"notadb"), std::ios::binary | std::ios::trunc) << garbage;
  ASSERT_TRUE(MakeDb(u"locked", "create table T (V text)"));
  std::string ready = vxtest::Root() + "/lock.ready", stop = vxtest::Root() + "/lock.stop";
  int child = vxtest::SpawnChild("hold_exclusive_lock", {HostFile(u"locked"), ready, stop});
  ASSERT_GT(child, 0);
  // Connecting before the child holds the lock would open the file normally, so the test waits for
  // the child's signal first.
  for (int i = 0; i < 60000 && ReadAll(ready).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(ReadAll(ready).empty()) << "the child never took the lock";

  struct Case {
    const char16_t* name;
    const char* reason;
  } cases[] = {{u"missing", ""}, {u"readonly", "readonly"}, {u"notadb", "not a database"}, {u"locked", "locked"}};
  for (const Case& c : cases) {
    if (!readOnlyHolds && std::u16string(c.name) == u"readonly") {
      ADD_FAILURE() << "no way to make a file read-only for this user";
      continue;
    }
    // Read before the connector touches the file. For the missing file this is "", and it would
    // still be "" if an empty file were created, which is why its existence is checked separately
    // after the loop.
    std::string before = ReadAll(HostFile(c.name));
    HWND w = nullptr;
    auto db = engine.Connect(Record(2, c.name), 1, &w);
    ASSERT_TRUE(db);
    LONG state = -1;
    EXPECT_EQ(db->ConnOpen(&state), S_OK);
    EXPECT_EQ(state, kIoStateRetry) << Utf16ToUtf8(c.name);
    std::string message = Utf16ToUtf8(ErrMsg(db.Get()).c_str());
    // Finding the prefix at position 0 means that the message starts with it. The missing file's
    // reason is the empty string, which is found in any text, so for that case the prefix is the
    // whole check.
    EXPECT_EQ(message.rfind("open database failed - ", 0), 0u) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    // Nothing runs on it, and the file is as it was.
    EXPECT_EQ(Execute(db.Get(), u"insert into T values ('x')"), S_OK);
    VARIANT_BOOL open = VARIANT_TRUE;
    db->ConnTest(&open);
    EXPECT_EQ(open, VARIANT_FALSE);
    Engine::End(w);
    // The window is ended and the reference dropped before the file is read again, so the
    // comparison also covers what closing might write.
    db.Reset();
    EXPECT_EQ(ReadAll(HostFile(c.name)), before) << Utf16ToUtf8(c.name) << " was changed";
  }
  // Has to come before the wait: the child keeps its lock until it finds text in this file or its
  // polling runs out.
  std::ofstream(stop) << "stop";
  EXPECT_EQ(vxtest::WaitChild(child), 0);
  EXPECT_FALSE(CioFileExists(HostFile(u"missing")));
  // The immutable mark goes first, because a file that carries it refuses a change of mode, even
  // from root.
  if (geteuid() == 0) std::system(("chattr -i '" + HostFile(u"readonly") + "' 2>/dev/null").c_str());
  chmod(HostFile(u"readonly").c_str(), 0644);
}

// A failed statement is reported in two places, the Err object passed with the call and the
// connection's last error text, while the return code stays S_OK. The object is also asked once
// for its environment.
TEST_F(LocalDbServer, AFailingStatementReachesTheErrObjectAndTheLastErrorText) {
  Engine engine;
  ASSERT_TRUE(MakeDb(u"errs"));
  HWND w = nullptr;
  auto db = engine.Connect(Record(2, u"errs", u"Errs"), 1, &w);
  LONG state = 0;
  db->ConnOpen(&state);
  auto* err = new FakeErr();
  EXPECT_EQ(Execute(db.Get(), u"insert into NoSuchTable values (1)", err), S_OK);
  ASSERT_EQ(err->added.size(), 1u);
  EXPECT_NE(Utf16ToUtf8(err->added[0].text.c_str()).find("no such table"), std::string::npos);
  EXPECT_EQ(err->envCalls, 1);
  EXPECT_NE(Utf16ToUtf8(ErrMsg(db.Get()).c_str()).find("no such table"), std::string::npos);
  // A query that fails on a healthy connection answers S_OK; the text tells.
  HRESULT hr = E_FAIL;
  EXPECT_EQ(Read(db.Get(), u"select * from Nowhere", &hr), u"");
  EXPECT_EQ(hr, S_OK);
  err->Release();
  Engine::End(w);
}

// A binary field is written and read back, then a recordset is asked of an engine that has none.
// In both parts S_OK means that the call was carried out; the flag tells whether it succeeded.
TEST_F(LocalDbServer, BinaryFieldsAndHandedOutRecordsets) {
  Engine engine;
  ASSERT_TRUE(MakeDb(u"bin", "create table Sig (Id text, Img blob); insert into Sig values ('s1', null)"));
  HWND w = nullptr;
  auto db = engine.Connect(Record(3, u"bin"), 1, &w);
  LONG state = 0;
  db->ConnOpen(&state);
  // Bytes that text handling would damage: a zero, which would end a string, 0xFF, the apostrophe
  // 0x27, and the values 1 and 4, which are marks in the texts of other tests.
  const BYTE bytes[] = {0, 1, 0xFF, 0x27, 4};
  SAFEARRAY* data = SafeArrayCreateVector(VT_UI1, 0, sizeof bytes);
  memcpy(data->pvData, bytes, sizeof bytes);
  BSTR table = SysAllocString(u"Sig"), field = SysAllocString(u"Img"), where = SysAllocString(u"Id = 's1'");
  BSTR none = SysAllocString(u"Id = 'zz'");
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(db->SetBinaryField(table, field, where, &data, nullptr, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // The condition matches no row. The call must not insert one, but answer with a false flag and
  // the error text checked below.
  ASSERT_EQ(db->SetBinaryField(table, field, none, &data, nullptr, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(ErrMsg(db.Get()).rfind(u"no existing record found", 0), 0u);
  BSTR sql = SysAllocString(u"select Img from Sig where Id = 's1'");
  SAFEARRAY* back = nullptr;
  ASSERT_EQ(db->GetBinaryField(sql, &back, nullptr), S_OK);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->rgsabound[0].cElements, sizeof bytes);
  EXPECT_EQ(memcmp(back->pvData, bytes, sizeof bytes), 0);
  SafeArrayDestroy(back);
  SafeArrayDestroy(data);

  // The SQLite engine has no recordset object to hand out: that is a failure, not an empty success.
  IDispatch* rs = nullptr;
  VARIANT_BOOL success = VARIANT_TRUE;
  BSTR query = SysAllocString(u"select Id from Sig");
  ASSERT_EQ(db->SelectRS(query, &rs, -2, -1, nullptr, &success), S_OK);
  EXPECT_EQ(success, VARIANT_FALSE);
  EXPECT_EQ(rs, nullptr);
  EXPECT_EQ(ErrMsg(db.Get()).rfind(u"the database engine cannot hand out a recordset object", 0), 0u);
  BSTR cols = nullptr, rows = nullptr;
  // There is no recordset to copy, as rs is still null. Here the failure is in the return code
  // itself, since this call has no success flag.
  EXPECT_EQ(db->CopyRecordset(&rs, &cols, &rows), E_FAIL);
  EXPECT_EQ(Str(cols), u"");
  // SysFreeString accepts null, so cols and rows can be in the list whether or not the failed copy
  // set them.
  for (BSTR b : {table, field, where, none, sql, query, cols, rows}) SysFreeString(b);
  Engine::End(w);
}

// On the ADO engine the recordset object SelectRS hands out is one that
// CopyRecordset reads back: its field names and rows as texts.
TEST_F(LocalDbServer, AnAdoRecordsetHandedOutIsCopiedBack) {
  // The providers have to be registered before the engine connects with the ADO record below.
  ASSERT_EQ(vx::RegisterSqlCeProviders(), S_OK);
  ASSERT_TRUE(MakeDb(u"adors", "create table T (Id text, N int); insert into T values ('a', 1), ('b', 2)"));
  Engine engine;
  HWND w = nullptr;
  auto db = engine.Connect(AdoRecord(u"adors"), 1, &w);
  ASSERT_TRUE(db);
  LONG state = 0;
  db->ConnOpen(&state);
  IDispatch* rs = nullptr;
  VARIANT_BOOL success = VARIANT_FALSE;
  BSTR query = SysAllocString(u"select Id, N from T order by Id");
  ASSERT_EQ(db->SelectRS(query, &rs, -2, -1, nullptr, &success), S_OK);
  ASSERT_EQ(success, VARIANT_TRUE) << Utf16ToUtf8(ErrMsg(db.Get()).c_str());
  ASSERT_NE(rs, nullptr);
  BSTR cols = nullptr, rows = nullptr;
  EXPECT_EQ(db->CopyRecordset(&rs, &cols, &rows), S_OK);
  EXPECT_EQ(Str(cols), u"Id\u0002N");
  // The same marks as SelectArray uses: U+0002 between columns, U+0001 between rows. The integers
  // 1 and 2 arrive as digits.
  EXPECT_EQ(Str(rows), u"a\u00021\u0001b\u00022");
  // The caller's object is still the open recordset.
  ASSERT_NE(rs, nullptr);
  CVxDispatch object;
  object.Attach(rs, false);
  int count = 0;
  EXPECT_TRUE(object.GetPropertyInt(u"FieldCount", count));
  EXPECT_EQ(count, 2);
  object.Release(false);
  for (BSTR b : {query, cols, rows}) SysFreeString(b);
  Engine::End(w);
}

TEST_F(LocalDbServer, StatementTraceGoesToTheServerWindow) {
  Engine engine;
  ASSERT_TRUE(MakeDb(u"trace"));
  HWND w = nullptr;
  auto db = engine.Connect(Record(2, u"trace"), 5, &w);
  LONG state = 0;
  db->ConnOpen(&state);
  // The switch is posted, so it takes effect when the messages are pumped. Clearing the server's
  // list afterwards removes what the open sent and leaves the next statement's trace to be counted
  // alone.
  PostMessageW(w, kIoMsgTrace, 1, 0);
  vx::wintest::RunUntilIdle();
  engine.server.messages.clear();
  EXPECT_EQ(Execute(db.Get(), u"create table T (a int)"), S_OK);
  auto traces = engine.server.Of(WM_COPYDATA);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].kind, 81u);
  // byte 1, owner type 2, source 5, item id 7, the statement, at least 1 ms
  const std::string sql = "create table T (a int)";
  // The statement has 22 characters, so the count byte before it is 23, one more than its length.
  // The whole block is 9 bytes ahead of the text, 22 of text and 3 after it.
  std::vector<unsigned char> expected = {1, 2, 5, 0, 7, 0, 0, 0, static_cast<unsigned char>(sql.size() + 1)};
  expected.insert(expected.end(), sql.begin(), sql.end());
  expected.insert(expected.end(), {0, 0, 1});
  EXPECT_EQ(traces[0].data, expected);
  EXPECT_TRUE(engine.server.Of(kIoMsgElapsed).empty());
  Engine::End(w);
}

// Two engine threads, each with its own connector object and connection,
// opened by their workers (control 1526) and used side by side.
TEST_F(LocalDbServer, TwoConnectionsFromTwoThreadsEachOnItsOwnWorker) {
  // The loops below wait in real time for the workers, so the virtual clock that SetUp switched on
  // is turned off.
  vx::SetVirtualClock(false);
  ASSERT_TRUE(MakeDb(u"one", "create table T (n int)"));
  ASSERT_TRUE(MakeDb(u"two", "create table T (n int)"));
  std::atomic<int> done{0};
  auto run = [&](const char16_t* name, int rows, std::u16string* result) {
    // Made inside the thread because a window belongs to the thread that creates it, and its
    // messages can be pumped there alone.
    Engine engine;
    HWND w = nullptr;
    auto db = engine.Connect(Record(2, name), 1, &w);
    if (!db) return;
    PostMessageW(w, kIoMsgOpen, 0, 0);
    // The open is asked for by message and its result comes back as a state message to the owner,
    // so this thread must keep pumping while it waits. The limit of 5000 rounds turns a lost
    // answer into a failed check instead of a hang.
    for (int i = 0; i < 5000 && engine.owner.LastState() != kIoStateOpen; ++i) {
      vx::wintest::RunUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < rows; ++i) Execute(db.Get(), u"insert into T values (" + Utf8ToUtf16(std::to_string(i)) + u")");
    *result = Read(db.Get(), u"select count(*), sum(n) from T");
    PostMessageW(w, kIoMsgClose, 0, 0);
    // Waits for the window to go before the engine leaves scope, so the close can finish while its
    // thread still handles messages.
    for (int i = 0; i < 5000 && IsWindow(w); ++i) {
      vx::wintest::RunUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Not reached when the connection could not be made, so a count of 2 proves that both threads
    // ran to the end.
    ++done;
  };
  std::u16string r1, r2;
  std::thread a(run, u"one", 300, &r1), b(run, u"two", 200, &r2);
  a.join();
  b.join();
  EXPECT_EQ(done.load(), 2);
  // Thread one inserts 0 to 299, which sum to 299 * 300 / 2 = 44850; thread two inserts 0 to 199,
  // which sum to 19900. A row lost or written to the other database would change these numbers.
  EXPECT_EQ(r1, u"300\u000144850");
  EXPECT_EQ(r2, u"200\u000119900");
}

TEST_F(LocalDbServer, ControlNumbersAreStoredAndReadBackWhateverTheId) {
  Engine engine;
  ASSERT_TRUE(MakeDb(u"ctl", "create table Vexlo_Control (Id varchar(255) not null primary key, SeqNo int)"));
  HWND w = nullptr;
  auto db = engine.Connect(Record(2, u"ctl"), 1, &w);
  LONG state = 0;
  db->ConnOpen(&state);
  // The ids with apostrophes must be handled as plain values. Pasted unchanged into a condition,
  // the third would be true for all rows, and its first read would find the 42 stored for an
  // earlier id instead of 0.
  for (const char16_t* id : {u"Orders", u"O'Brien's queue", u"x' or '1'='1"}) {
    BSTR b = SysAllocString(id);
    VARIANT_BOOL ok = VARIANT_FALSE;
    LONG n = -1;
    ASSERT_EQ(db->tmGetControl(b, &n, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(n, 0);  // no row yet
    ASSERT_EQ(db->tmSetControl(b, 41, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE) << Utf16ToUtf8(ErrMsg(db.Get()).c_str());
    // The first call had to create the row; this one has to change it. The count after the loop
    // confirms one row for each of the three ids.
    ASSERT_EQ(db->tmSetControl(b, 42, &ok), S_OK);
    ASSERT_EQ(db->tmGetControl(b, &n, &ok), S_OK);
    EXPECT_EQ(n, 42) << Utf16ToUtf8(id);
    SysFreeString(b);
  }
  EXPECT_EQ(Read(db.Get(), u"select count(*) from Vexlo_Control"), u"3");
  Engine::End(w);
}
