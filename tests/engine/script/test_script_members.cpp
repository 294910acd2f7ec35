// Script members each driven from Basic to what it really leaves behind: App's
// logged errors and balloons, the offline queuing of EmbeddedProc, SP's
// by-reference outputs, Server's return to the configured hosts, SearchList's
// forced display, and TM's own query and SearchList's all-columns rows on the
// real local database connector in the running engine.
#include <gtest/gtest.h>

#include <cstdio>

#include <sqlite3.h>

#include "ClientDouble.h"
#include "ProcTestUtil.h"
#include "ServerTestHost.h"
#include "engine/runtime/CmMenu.h"
#include "engine/script/EnvExtensions.h"
#include "engine/script/classes/CvbaApp.h"
#include "engine/script/classes/CvbaEmbedProc.h"
#include "engine/script/classes/CvbaSearchList.h"
#include "engine/script/classes/CvbaServer.h"
#include "platform/kernel/Library.h"
#include "platform/kernel/Path.h"
#include "tests/engine/runtime/EngineTestUtil.h"
#include "tests/support/ErrorLogLines.h"
#include "tests/support/appdb/AppDbFixture.h"
#include "tests/support/LocalDbLibrary.h"
#include "tests/engine/script/RunningEngine.h"

using namespace scriptobjtest;

// Runs a function of a loaded module of the running engine (the form-script tests' runner).
std::string RunFunction(CmEnvironment& env, const char16_t* path, std::vector<std::u16string> args);

namespace {

// ---- App and SearchList against the client ---------------------------------------------------

class ClientMembers : public ClientObjects {
 protected:
  void SetUp() override {
    ClientObjects::SetUp();
    app = Make<CvbaApp>(0x02);
    Offer(u"-App.", app.Get());
    auto proto = Make<CvbaSearchList>(0x18);
    Offer(u"~", proto.Get());
    Offer(u"^SearchList.Init", nullptr);
    Creatable(0x18);
  }
  void TearDown() override {
    app.Reset();
    ClientObjects::TearDown();
  }
  vx::ComPtr<CvbaApp> app;
};

// Each "%" takes the next parameter's text and keeps the character after it;
// the record carries the category, the procedure and the user, and nothing
// reaches the script's error list.
TEST_F(ClientMembers, LogErrorExWritesTheFormattedMessageToTheErrorLog) {
  struct Case {
    const char* call;
    LONG clientKind;
    const char* description;
    LONG category;
    const char* user;
  } cases[] = {
      {"App.LogErrorEx \"Pick\", \"Bin %s is full, %d left\", 2, \"A1\", 3", kClientGraphic,
       "Bin A1s is full, 3d left", 2, "ann"},
      {"App.LogErrorEx \"Pick\", \"no %s here, %s neither\", 1, \"B\"", kClientGraphic, "no Bs here, s neither", 1,
       "ann"},
      {"App.LogErrorEx \"Pick\", \"ends in %\", 5, \"x\"", kClientGraphic, "ends in x", 5, "ann"},
      // The transaction manager's sessions log under their queue, not the user.
      {"App.LogErrorEx \"Pick\", \"plain\", 3", kClientTmQueue, "plain", 3, ""},
  };
  env->m_strUserId.SetText(u"ann");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    env->m_nClientKind = c.clientKind;
    const size_t before = vxtest::ErrorLogRecords().size();
    EXPECT_EQ(Run(std::string("Function Run()\n  ") + c.call + "\n  Run = 1\nEnd Function\n"), "=1");
    const std::vector<CmErrorInfo> records = vxtest::ErrorLogRecords();
    ASSERT_EQ(records.size(), before + 1);
    const CmErrorInfo& r = records.back();
    EXPECT_EQ(N(r.description.GetText()), c.description);
    EXPECT_EQ(r.number, c.category);
    EXPECT_EQ(N(r.context4.GetText()), "Pick");
    EXPECT_EQ(N(r.context3.GetText()), c.user);
    EXPECT_TRUE(env->Errors().empty());
  }
}

// A graphic client gets record 59 (the text as a counted UTF-8 string, the
// seconds as two bytes) on the screen channel; other clients get nothing.
TEST_F(ClientMembers, BalloonSendsItsRecordToAGraphicClientOnly) {
  const std::string program = "Function Run()\n  App.Balloon \"Batterie f\xC3\xA4llt\", 7\n  Run = 1\nEnd Function\n";
  env->m_nClientKind = kClientGraphic;
  EXPECT_EQ(Run(program), "=1");
  ASSERT_EQ(client->sent.size(), 1u);
  EXPECT_EQ(client->sent[0].first, 0);
  EXPECT_EQ(client->sent[0].second, Packet(ExpectBytes().u8(59).text("Batterie f\xC3\xA4llt").i16(7).b));
  client->sent.clear();
  env->m_nClientKind = kClientTerminal;
  EXPECT_EQ(Run(program), "=1");
  EXPECT_TRUE(client->sent.empty());
}

// The client's answer to the pick list: its code, link mode, the list's
// counter, the row and the key that chose it.
Bytes ListAnswer(BYTE counter, uint16_t row, uint32_t key) {
  return ExpectBytes().u8(20).u8(1).u8(counter).i16(row).i32(key).b;
}

// Without ShowEmptyList a one-row list is chosen unseen; with it the list is
// shown and the person's answer counts (here: leaving it); an empty list is
// shown with it, and said to be empty without it.
TEST_F(ClientMembers, ShowEmptyListShowsListsOfNoneOrOneRow) {
  env->m_bAppActive = env->m_bAppInitialised = true;
  struct Case {
    const char* name;
    bool force;
    bool oneRow;
    bool shown;         // the pick list reached the client
    const char* result;  // selection and index
  } cases[] = {
      {"one row, not forced", false, true, false, "=K1/1"},
      {"one row, forced and left", true, true, true, "=/0"},
      {"no rows, forced and left", true, false, true, "=/0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client->sent.clear();
    env->m_ClientInput.Empty();
    const Bytes answer = ListAnswer(NextCounter(env->m_Menu.Sequence()), 0, 27);
    env->m_ClientInput.WriteRaw(answer.data(), static_cast<LONG>(answer.size()));
    EXPECT_EQ(Run(std::string("Function Run()\n  Dim l\n  Set l = New SearchList\n  l.ShowEmptyList = ") +
                  (c.force ? "True" : "False") + "\n" + (c.oneRow ? "  l.AddItem \"K1\", \"one\"\n" : "") +
                  "  Run = l.ShowList & \"/\" & l.Index\nEnd Function\n"),
              c.result);
    bool shown = false;
    for (const Bytes& p : client->On(0)) shown = shown || (p.size() > 3 && p[0] == 0x2F && p[3] == CmMenu::kRecordList);
    EXPECT_EQ(shown, c.shown);
  }
  // The empty list unforced: the message box says so (answered with Exit).
  env->m_ClientInput.Empty();
  const Bytes exitBox = ExpectBytes().u8(12).u8(1).u8(NextCounter(env->m_MsgBox.Sequence())).i16(0).i32(0x10003).b;
  env->m_ClientInput.WriteRaw(exitBox.data(), static_cast<LONG>(exitBox.size()));
  EXPECT_EQ(Run("Function Run()\n  Dim l\n  Set l = New SearchList\n  Run = l.ShowList & \"/\" & l.Index\n"
                "End Function\n"),
            "=/0");
  EXPECT_EQ(N(env->m_MsgBox.Text()), "No list data was specified!");
}

// ---- EmbeddedProc, SP and Server over the data connections -------------------------------------

class DataMembersMore : public SpObjects {
 protected:
  void SetUp() override {
    SpObjects::SetUp();
    OfferProcClass<CvbaEmbedProc>(0x0A, 0x09, u"^EmbeddedProc.Init");
  }
};

// A database connection whose database is not there: it never opens.
class ClosedDb : public connectortest::DbDouble {
 public:
  STDMETHODIMP ConnOpen(LONG* state) override {
    *state = kIoStateClosed;
    return S_OK;
  }
  STDMETHODIMP ConnTest(VARIANT_BOOL* open) override {
    *open = VARIANT_FALSE;
    return S_OK;
  }
};
inline constexpr CLSID kClosedDbClsid = "5E2A7C31-0500-4442-4C77-0000000000F9"_guid;

// A database procedure whose connection is down: with QueueOffline the call
// becomes an item of its queue and QueueSeqNo its number; a queue that does
// not take it makes the call fail with no number.
TEST_F(DataMembersMore, QueueOfflineQueuesACallWhoseConnectionIsDown) {
  RegisterConnector(u"VexloLocalDb", kClosedDbClsid, [] { return static_cast<IDispatch*>(new ClosedDb()); });
  AddDatabase(u"Stock");
  // Schema: source Stock, kind 101, version, one parameter ORDER.
  host->schemas[u"PickOrder"] = u"\x01Stock\x01\x01\x01" u"101\x01" u"5.0.8.15" + std::u16string(8, u'\x01') + u"ORDER";
  const std::string program =
      "Function Run()\n"
      "  Dim p, r\n"
      "  Set p = New EmbeddedProc\n"
      "  p.Name = \"PickOrder\"\n"
      "  p.Param(\"ORDER\") = \"SO-7\"\n"
      "  p.QueueName = \"Orders\"\n"
      "  p.QueueOffline = True\n"
      "  On Error Resume Next\n"
      "  r = p.Execute\n"
      "  Run = r & \"/\" & p.QueueSeqNo & \"/\" & (Err.Number <> 0)\n"
      "End Function\n";
  EXPECT_EQ(Run(program), "=True/1/False");
  ASSERT_EQ(data->queued.size(), 1u);
  EXPECT_EQ(data->queued[0].queue, u"Orders");
  // The item names the procedure and carries the value the script set.
  const std::string item(data->queued[0].bytes.begin(), data->queued[0].bytes.end());
  EXPECT_NE(item.find("PickOrder"), std::string::npos);
  EXPECT_NE(item.find("SO-7"), std::string::npos);
  data->queueFails = true;
  EXPECT_EQ(Run(program), "=/0/True");
  EXPECT_EQ(data->queued.size(), 1u);
}

// CallAction runs the procedure for its effect: the return value and the
// by-reference elements come back; an unknown source is an invalid argument
// with its reason.
TEST_F(DataMembersMore, CallActionGivesBackItsOutputsOrRefusesAnUnknownSource) {
  AddDatabase(u"Stock");
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim a, b\n"
                "  a = \"in\"\n"
                "  b = \"?\"\n"
                "  Run = SP.CallAction(\"Stock.Restock\", a, b) & \"|\" & a & \"|\" & b & \"|\" & SysErr.Count\n"
                "End Function\n"),
            "=7|in|Restock:Exec|0");
  EXPECT_EQ(Db().calls.back(), "CallSP Restock method 'Exec' function params 2");
  data->SetDefaultIndex(3, -1);
  EXPECT_EQ(Run("Function Run()\n"
                "  On Error Resume Next\n"
                "  Dim r, b\n"
                "  r = SP.CallAction(\"Nowhere.Restock\", b)\n"
                "  Run = (Err.Number <> 0) & \"|\" & SysErr.Count & SysErr.Description(1)\n"
                "End Function\n"),
            "=True|1invalid source specified");
  ASSERT_EQ(env->Errors().size(), 1u);
  EXPECT_EQ(N(env->Errors()[0].source.GetText()), "SP.CvbaSP::CallAction");
  EXPECT_EQ(N(env->Errors()[0].context1.GetText()), "Nowhere.Restock");
}

// SetHost with no name reads the Hosts record again: a session then goes to
// the host it names, not to the address set before.
TEST_F(DataMembersMore, SetHostWithoutANameGoesBackToTheConfiguredHosts) {
  env->m_bAppActive = true;  // a session waits for the server only while the application runs
  vx::ComPtr<CvbaServer> server = Make<CvbaServer>(0x19);
  Offer(u"-Server.", server.Get());
  TestHost configured;
  configured.answer = [](const Bytes&) { return ExpectBytes().u8(1).text("").text("").b; };
  // Changed since the object was made: only a new reading finds it.
  host->records[{4, u"Hosts"}] = u"127.0.0.1\x01\x01\x01\x01" + Utf8ToUtf16(std::to_string(configured.Port()));
  const USHORT port = linktest::RefusedPort();
  EXPECT_EQ(Run("Function Run()\n  Server.SetHost \"127.0.0.1\", " + std::to_string(port) +
                "\n  Run = Server.SetHost(\"\") & Server.ExecuteSQL(\"select 1\") & SysErr.Count\nEnd Function\n"),
            "=TrueTrue0");
  EXPECT_EQ(configured.Sessions(), 1);
  VARIANT_BOOL ok;
  server->Disconnect(&ok);
}

// ---- TM and SearchList on the local database connector in the running engine -----------------

std::string TranFile() { return vx::DeviceToLinuxPath(u"\\data\\members.db"); }

// Runs statements on the transaction database file; no text when they all ran.
std::string Sql(const char* statements) {
  sqlite3* db = nullptr;
  char* error = nullptr;
  std::string out;
  if (sqlite3_open(TranFile().c_str(), &db) != SQLITE_OK || sqlite3_exec(db, statements, nullptr, nullptr, &error))
    out = error ? error : "not opened";
  sqlite3_free(error);
  sqlite3_close(db);
  return out;
}

const char16_t* kLiveScript =
    u"Public Function Items(Sql)\r\n"
    u"  Dim rs, ok\r\n"
    u"  ok = TM.GetItemsEx(Sql, rs)\r\n"
    u"  Items = ok & \"/\" & SysErr.Count & \"/\" & rs.RowCount\r\n"
    u"  If rs.RowCount > 0 Then Items = Items & \"/\" & rs.Param(\"Name\", 1)\r\n"
    u"End Function\r\n"
    u"Public Function Listed(AllRows)\r\n"
    u"  Dim l\r\n"
    u"  Set l = New SearchList\r\n"
    u"  l.SQL = \"select Item, Qty from Tran.Counts order by Item\"\r\n"
    u"  l.ReturnAllRows = (AllRows = \"1\")\r\n"
    u"  l.Count\r\n"
    u"  Listed = Replace(l.Value(1), Chr(3), \"+\") & \"/\" & Replace(l.Value(2), Chr(3), \"+\")\r\n"
    u"End Function\r\n"
    // Every row of a pick list, its columns joined by "+", the rows by "|".
    u"Public Function Picked(Sql)\r\n"
    u"  Dim l, rows, i, r\r\n"
    u"  l = DB.MakeList(CStr(Sql), True)\r\n"
    u"  If InStr(l, Chr(4)) > 0 Then l = Left(l, InStr(l, Chr(4)) - 1)\r\n"
    u"  rows = Split(l, Chr(1))\r\n"
    u"  For i = 0 To UBound(rows)\r\n"
    u"    r = rows(i)\r\n"
    u"    If InStr(r, Chr(2)) > 0 Then r = Left(r, InStr(r, Chr(2)) - 1)\r\n"
    u"    If i > 0 Then Picked = Picked & \"|\"\r\n"
    u"    Picked = Picked & Replace(r, Chr(3), \"+\")\r\n"
    u"  Next\r\n"
    u"End Function\r\n"
    u"Public Function Searched(Sql)\r\n"
    u"  Dim l, i\r\n"
    u"  Set l = New SearchList\r\n"
    u"  l.SQL = Sql\r\n"
    u"  l.ReturnAllRows = True\r\n"
    u"  l.Count\r\n"
    u"  i = 1\r\n"
    u"  Do While l.Value(i) <> \"\"\r\n"
    u"    If i > 1 Then Searched = Searched & \"|\"\r\n"
    u"    Searched = Searched & Replace(l.Value(i), Chr(3), \"+\")\r\n"
    u"    i = i + 1\r\n"
    u"  Loop\r\n"
    u"End Function\r\n"
    u"Public Function Executed(Sql)\r\n"
    u"  Executed = (DB.Execute(CStr(Sql)) = 0) & \"/\" & SysErr.Count\r\n"
    u"End Function\r\n"
    u"Public Function Nested(Depth)\r\n"
    u"  Nested = (DB.Execute(String(CLng(Depth), \"(\") & \"select 1 from Tran.Counts\") = 0) & \"/\" & _\r\n"
    u"    (SysErr.Count > 0)\r\n"
    u"End Function\r\n"
    u"Public Function Dated(Sql)\r\n"
    u"  Dim cols, rows, d\r\n"
    u"  DB.Execute CStr(Sql), cols, rows\r\n"
    u"  d = CDate(rows)\r\n"
    u"  Dated = Year(d) & \"-\" & Month(d) & \"-\" & Day(d) & \" \" & _\r\n"
    u"    Hour(d) & \":\" & Minute(d) & \":\" & Second(d)\r\n"
    u"End Function\r\n"
    u"Public Function ExecutedRows(Sql)\r\n"
    u"  Dim c, r\r\n"
    u"  ExecutedRows = (DB.Execute(CStr(Sql), c, r) = 0) & \"/\" & SysErr.Count & \"/\" & r\r\n"
    u"End Function\r\n";

class LiveMembers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The connector library is found by its ProgID through the registry, as the engine finds it.
    ASSERT_EQ(vxtest::CallLocalDb("DllRegisterServer"), S_OK);
  }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(enginetest::EnterEngineWorld(m_cookie));
    CreateDirectoryW(u"\\data", nullptr);
    std::remove(TranFile().c_str());
    ASSERT_EQ(Sql("create table VxQueue (SeqNo integer primary key, TranDate integer, UserId text, Name text);"
                  "insert into VxQueue values (1, 20261212, 'u', 'Ship'), (2, 20261213, 'u', 'Bill');"
                  "create table Counts (Item text, Qty integer);"
                  "insert into Counts values ('A1', 2), ('B7', 4);"
                  "create table Stock (Location text, Item text, Qty integer);"
                  "insert into Stock values ('B2', 'x', 1), ('A1', 'y', 2), ('B2', 'z', 3), ('A1', 'w', 4), "
                  "('C3', 'v', 5);"
                  "create table Dates (Kind text, Day date, Stamp datetime);"
                  "insert into Dates values ('iso', '2024-01-02', '2024-01-02 03:04:05'), "
                  "('T', '2024-01-02T03:04:05', '2024-01-02T03:04:05.250'), "
                  // What this system itself writes: the day number (2 Jan 2024 06:00).
                  "('own', 45293.25, 45293.25)"),
              "");
    appdb::AppDbBuilder db;
    db.Object(kObjSysFile, u"DataConn0", appdb::LocalDbConnection(u"Tran", u"\\data\\members.db"))
        .Module(u"Live", kLiveScript);
    std::string error;
    ASSERT_TRUE(db.Build(&error)) << error;
    ASSERT_NO_FATAL_FAILURE(enginetest::CreateEngine(m_engine, env));
    ASSERT_NO_FATAL_FAILURE(enginetest::InitEngine(m_engine.Get()));
    for (int i = 0; i < 50 && !env->m_bAppInitialised; ++i) enginetest::Tick();
    ASSERT_TRUE(env->m_bAppInitialised);
    ASSERT_TRUE(env->LoadModule(u"Live", false));
    m_searchList = std::make_unique<ClassRegistration>(0x18);
  }
  void TearDown() override {
    m_searchList.reset();
    if (m_engine) enginetest::ShutDownAndDrain(m_engine.Get());
    m_engine.Reset();
    for (int i = 0; i < 50; ++i) enginetest::Tick(100);
    enginetest::LeaveEngineWorld(m_cookie);
  }

  // Scripts create the class by name; installed, the library is registered
  // and loaded by its path, which the class object registered here stands for.
  class ClassRegistration {
   public:
    explicit ClassRegistration(BYTE nn) : m_clsid(vexloenv::EnvClsid(nn)) {
      vx::ComPtr<IClassFactory> f;
      if (SUCCEEDED(vexloenv::GetClassObject(m_clsid, IID_IClassFactory, f.PutVoid())))
        CoRegisterClassObject(m_clsid, f.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie);
    }
    ~ClassRegistration() { CoRevokeClassObject(m_cookie); }

   private:
    CLSID m_clsid;
    DWORD m_cookie = 0;
  };

  CmEnvironment* env = nullptr;
  vx::ComPtr<IioMC> m_engine;

 private:
  DWORD m_cookie = 0;
  std::unique_ptr<ClassRegistration> m_searchList;
};

// GetItemsEx runs the script's own statement unchanged on the transaction
// database; a statement the database refuses is False and an empty record set.
TEST_F(LiveMembers, GetItemsExRunsTheScriptsOwnStatement) {
  EXPECT_EQ(RunFunction(*env, u"**Live|Items", {u"select * from VxQueue where TranDate = 20261213"}), "True/0/1/Bill");
  EXPECT_EQ(RunFunction(*env, u"**Live|Items", {u"select * from VxQueue order by SeqNo desc"}), "True/0/2/Bill");
  EXPECT_EQ(RunFunction(*env, u"**Live|Items", {u"select * from NoSuchQueue"}), "False/0/0");
}

// With ReturnAllRows a row's selection value holds every column; without,
// its first only.
TEST_F(LiveMembers, ReturnAllRowsPutsEveryColumnInTheSelectionValue) {
  EXPECT_EQ(RunFunction(*env, u"**Live|Listed", {u"0"}), "A1/B7");
  EXPECT_EQ(RunFunction(*env, u"**Live|Listed", {u"1"}), "A1+2/B7+4");
}

// The rows sqlite3 itself gives for a statement on the transaction
// database: columns joined by "+", rows by "|".
std::string SqliteRows(const std::string& statement) {
  sqlite3* db = nullptr;
  std::string rows;
  if (sqlite3_open(TranFile().c_str(), &db) == SQLITE_OK) {
    sqlite3_exec(
        db, statement.c_str(),
        [](void* out, int n, char** values, char**) {
          auto& text = *static_cast<std::string*>(out);
          if (!text.empty()) text += "|";
          for (int i = 0; i < n; ++i) text += std::string(i ? "+" : "") + (values[i] ? values[i] : "");
          return 0;
        },
        &rows, nullptr);
  }
  sqlite3_close(db);
  return rows;
}

// A pick list and a SearchList show the rows the statement itself gives:
// DISTINCT drops the repeats, and ORDER BY 1 / GROUP BY 1 sort and group by
// the first column named, not by a row identifier the data layer put in front.
TEST_F(LiveMembers, PickListsShowTheRowsTheStatementGives) {
  // Written as scripts write them, the connection before the table; sqlite3 reads them without.
  const char* statements[] = {
      "select distinct Location from Tran.Stock",
      "select Location, Item from Tran.Stock order by 1",
      "select Location, Item from Tran.Stock order by 1 desc, 2",
      "select Location, count(*) from Tran.Stock group by 1",
      "select Location, sum(Qty) from Tran.Stock group by Location order by 2 desc",
      "select count(*) from Tran.Stock",
      "select all Item from Tran.Stock order by 1",
  };
  for (const char* statement : statements) {
    SCOPED_TRACE(statement);
    std::string plain = statement;
    plain.erase(plain.find("Tran."), 5);
    const std::string expected = SqliteRows(plain);
    ASSERT_FALSE(expected.empty());
    const std::u16string sql = Utf8ToUtf16(statement);
    EXPECT_EQ(RunFunction(*env, u"**Live|Picked", {sql}), expected);
    EXPECT_EQ(RunFunction(*env, u"**Live|Searched", {sql}), expected);
  }
  EXPECT_EQ(SqliteRows("select distinct Location from Stock"), "B2|A1|C3");
  EXPECT_EQ(SqliteRows("select Location, count(*) from Stock group by 1"), "A1+2|B2+2|C3+1");
}

// Every statement of a text runs; the first that fails stops the run and is
// the call's error, those before it staying done.
TEST_F(LiveMembers, ExecuteRunsEveryStatementOfItsText) {
  EXPECT_EQ(RunFunction(*env, u"**Live|Executed",
                        {u"insert into Tran.Counts values ('C1', 1); insert into Counts values ('D1', 2);  "}),
            "True/0");
  EXPECT_EQ(SqliteRows("select Item from Counts order by Item"), "A1|B7|C1|D1");
  EXPECT_EQ(RunFunction(*env, u"**Live|Executed",
                        {u"insert into Tran.Counts values ('E1', 1); insert into NoSuchTable values (1); "
                         u"insert into Counts values ('F1', 1)"}),
            "False/1");
  EXPECT_EQ(SqliteRows("select Item from Counts order by Item"), "A1|B7|C1|D1|E1");
}

// A date column, and a date kept as ISO text, read as the dates they name;
// the number this system writes reads as before.
TEST_F(LiveMembers, DatesReadAsTheirDates) {
  const struct {
    const char16_t* sql;
    const char* date;
  } cases[] = {
      {u"select Day from Tran.Dates where Kind = 'iso'", "2024-1-2 0:0:0"},
      {u"select Stamp from Tran.Dates where Kind = 'iso'", "2024-1-2 3:4:5"},
      {u"select Day from Tran.Dates where Kind = 'T'", "2024-1-2 3:4:5"},
      {u"select Stamp from Tran.Dates where Kind = 'T'", "2024-1-2 3:4:5"},
      {u"select Day from Tran.Dates where Kind = 'own'", "2024-1-2 6:0:0"},
      {u"select Stamp from Tran.Dates where Kind = 'own'", "2024-1-2 6:0:0"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunFunction(*env, u"**Live|Dated", {c.sql}), c.date) << Utf16ToUtf8(c.sql);
}

// Parentheses nested past what any parser takes fail the statement with an
// error; the engine goes on.
TEST_F(LiveMembers, DeeplyNestedParenthesesAreAnErrorNotACrash) {
  EXPECT_EQ(RunFunction(*env, u"**Live|Nested", {u"100000"}), "False/True");
  EXPECT_EQ(RunFunction(*env, u"**Live|Executed", {u"insert into Tran.Counts values ((('G1')), 1)"}), "True/0");
}

// A statement asked for its rows runs alone: a text of a second statement
// is refused unrun rather than have the second dropped without a word; a
// closing ';' or comment is no statement.
TEST_F(LiveMembers, AStatementReadForItsRowsRunsAloneOrNotAtAll) {
  EXPECT_EQ(RunFunction(*env, u"**Live|ExecutedRows",
                        {u"insert into Tran.Counts values ('C1', 1); insert into Counts values ('D1', 2)"}),
            "False/1/");
  EXPECT_EQ(SqliteRows("select Item from Counts order by Item"), "A1|B7");
  EXPECT_EQ(RunFunction(*env, u"**Live|ExecutedRows", {u"select Qty from Tran.Counts where Item = 'B7'; -- one\n;"}),
            "True/0/4");
}

}  // namespace
