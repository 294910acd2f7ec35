// Table rows written from described data (CallSQL), procedure calls on an
// engine without commands, schema browsing and the call log, through IioDB
// on a SQLite database.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "common/CbyteBuf.h"
#include "common/CmDynArray.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/DateFormat.h"
#include "tests/localdb/CallArgs.h"
#include "tests/localdb/EngineHost.h"
#include "tests/localdb/FakeErr.h"
#include "tests/localdb/LocalDbTestUtil.h"
#include "tests/localdb/Receivers.h"
#include "tests/support/ExpectBytes.h"
#include "tests/support/TestSupport.h"

using namespace localdbtest;
using vxtest::Bytes;
using vxtest::ExpectBytes;

namespace {

// A column of a table form: name, SQL name, length, use, quote, nullable, type, allow-empty.
ExpectBytes& Col(ExpectBytes& e, const char* name, int length, const char* quote, int type, bool nullable = true,
                 bool use = true) {
  return e.text(name).text(name).i16(length).u8(use).text(quote).u8(nullable).i16(type).u8(0);
}

std::string HostOf(const std::u16string& devicePath) { return vx::DeviceToLinuxPath(devicePath.c_str()); }

std::string FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string Utf16Le(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

class Calls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(RegisterConnector(), S_OK); }
  void SetUp() override { vx::SetVirtualClock(true); }
  void TearDown() override {
    if (w) Engine::End(w);
    vx::SetVirtualClock(false);
  }
  void Open(const char* sql) {
    ASSERT_TRUE(MakeDb(u"calls", sql));
    db = engine.Connect(Record(2, u"calls"), 1, &w);
    LONG state = 0;
    db->ConnOpen(&state);
    ASSERT_EQ(state, kIoStateOpen);
  }
  // CallSQL with a table form and a value list; the statement it built.
  std::u16string CallSQL(const char16_t* method, const Bytes& schema, const Bytes& params, bool* ok = nullptr,
                         bool currency = false, LONG logState = 0, const std::u16string& logPath = u"",
                         const std::u16string& table = u"T") {
    SAFEARRAY* s = ArrayOf(schema);
    SAFEARRAY* p = ArrayOf(params);
    BSTR sql = nullptr;
    VARIANT_BOOL done = VARIANT_FALSE;
    EXPECT_EQ(db->CallSQL(B(method), B(table.c_str()), currency ? VARIANT_TRUE : VARIANT_FALSE, &s, &p, &sql, logState,
                          B(logPath), nullptr, &done),
              S_OK);
    SafeArrayDestroy(s);
    SafeArrayDestroy(p);
    if (ok) *ok = done == VARIANT_TRUE;
    std::u16string out = Str(sql);
    SysFreeString(sql);
    return out;
  }
  Engine engine;
  HWND w = nullptr;
  vx::ComPtr<IioDB> db;
};

}  // namespace

TEST_F(Calls, CallSqlBuildsInsertsAndUpdatesFromTheTableForm) {
  Open("create table T (A varchar(20), B int, C varchar(3), D datetime, E varchar(9))");
  ExpectBytes schema;
  schema.u8(100).i32(5);
  Col(schema, "A", 20, "'", 200);
  Col(schema, "B", 0, "", 3);
  Col(schema, "C", 3, "'", 200);
  Col(schema, "D", 0, "'", 135);
  Col(schema, "E", 0, "'", 200, false);
  // Insert: C cut to its length, D a function without quotes, E empty skipped.
  bool ok = false;
  Bytes values = ExpectBytes{}.u8(5).i16(0).text("x").u8(5).i16(1).text("12").u8(5).i16(2).text("abcdef")
                     .u8(5).i16(3).text("sysdate").u8(1).i16(7).b;
  EXPECT_EQ(CallSQL(u"insert", schema.b, values, &ok), u"insert into T (A,B,C,D) values ('x',12,'abc',sysdate)");
  EXPECT_FALSE(ok);  // SQLite has no sysdate

  // Update: any case, key A.
  values = ExpectBytes{}.u8(5).i16(0).text("x").u8(5).i16(1).text("12").u8(6).i16(0).b;
  EXPECT_EQ(CallSQL(u"UpDate", schema.b, values, &ok), u"update T set B = 12 where A = 'x'");
  EXPECT_TRUE(ok);

  // Currency: 1.234,50 becomes 1234.50 where the column has no quote.
  values = ExpectBytes{}.u8(5).i16(1).text("1.234,50").u8(5).i16(0).text("k").b;
  EXPECT_EQ(CallSQL(u"insert", schema.b, values, &ok, true), u"insert into T (A,B) values ('k',1234.50)");
  EXPECT_TRUE(ok);
}

TEST_F(Calls, CallSqlValuesWithQuotesAndMarksAreStoredIntact) {
  Open("create table T (A varchar(50), B varchar(50))");
  ExpectBytes schema;
  schema.u8(100).i32(2);
  Col(schema, "A", 0, "'", 200);
  Col(schema, "B", 0, "'", 200);
  bool ok = false;
  Bytes values = ExpectBytes{}.u8(5).i16(0).text("O'Brien'); drop table T; --").u8(5).i16(1)
                     .text("\x01" "a\x02" "b\x03" "c\x04").b;
  EXPECT_EQ(CallSQL(u"insert", schema.b, values, &ok),
            u"insert into T (A,B) values ('O''Brien''); drop table T; --','\x01" u"a\x02" u"b\x03" u"c\x04')");
  EXPECT_TRUE(ok);
  EXPECT_EQ(Read(db.Get(), u"select A, B from T"), u"O'Brien'); drop table T; --\x01\x01" u"a\x02" u"b\x03" u"c\x04");
}

// A column without quote text takes a number only, and a date column's own
// expression only as a bare name or to_date( of quoted arguments: a value that
// would add to the statement (another condition, another column) fails the
// call with its reason, builds nothing and leaves every row as it was, as
// the value, the key or the inserted value, with and without the currency step.
TEST_F(Calls, CallSqlRefusesAValueThatWouldWidenItsStatement) {
  Open("create table T (K int, B int, N varchar(20), D int);"
       "insert into T values (1, 10, 'a', 0); insert into T values (2, 20, 'b', 0)");
  ExpectBytes schema;
  schema.u8(100).i32(4);
  Col(schema, "K", 0, "", 3);
  Col(schema, "B", 0, "", 3);
  Col(schema, "N", 20, "'", 200);
  Col(schema, "D", 0, "", 135);
  auto update = [](int column, const char* value) {
    return ExpectBytes{}.u8(5).i16(0).text("1").u8(6).i16(0).u8(5).i16(static_cast<int16_t>(column)).text(value).b;
  };
  const struct {
    const char16_t* method;
    Bytes values;
    bool currency;
  } cases[] = {
      {u"update", update(1, "1 or 1=1"), false},
      {u"update", update(1, "1 or 1=1"), true},
      {u"update", update(1, "5, N = 'owned'"), false},
      {u"update", update(1, "5, N = 'owned'"), true},
      {u"update", ExpectBytes{}.u8(5).i16(0).text("1 or 1=1").u8(6).i16(0).u8(5).i16(1).text("99").b, false},
      {u"insert", ExpectBytes{}.u8(5).i16(0).text("3").u8(5).i16(1).text("4); delete from T; --").b, false},
      {u"update", update(3, "sysdate or 1=1"), false},
      {u"update", update(3, "to_date('1') or 1=1"), false},
      {u"update", update(3, "to_date('1'), N = 'owned'"), false},
      {u"update", update(3, "to_date('1' || N)"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    bool ok = true;
    EXPECT_EQ(CallSQL(c.method, schema.b, c.values, &ok, c.currency), u"");
    EXPECT_FALSE(ok);
    EXPECT_NE(ErrMsg(db.Get()).find(u"is not a number"), std::u16string::npos) << Utf16Le(ErrMsg(db.Get()));
    EXPECT_EQ(Read(db.Get(), u"select group_concat(K || B || N || D, ' ') from T"), u"110a0 220b0");
  }
  // Numbers pass as they are; so do a bare function name and to_date( of
  // quoted arguments, which the statement carries as written.
  bool ok = false;
  EXPECT_EQ(CallSQL(u"update", schema.b, update(1, " -1.5e2 "), &ok), u"update T set B =  -1.5e2  where K = 1");
  EXPECT_TRUE(ok);
  EXPECT_EQ(CallSQL(u"update", schema.b, update(3, "sysdate"), &ok), u"update T set D = sysdate where K = 1");
  EXPECT_EQ(CallSQL(u"update", schema.b, update(3, "TO_DATE('it''s', 'x')"), &ok),
            u"update T set D = TO_DATE('it''s', 'x') where K = 1");
}

TEST_F(Calls, CallSqlRefusesWhatItCannotBuild) {
  Open("create table T (A varchar(20))");
  ExpectBytes schema;
  schema.u8(100).i32(1);
  Col(schema, "A", 20, "'", 200);
  struct Case {
    const char16_t* method;
    Bytes schema, values;
    const char16_t* error;
  } cases[] = {
      {u"delete", schema.b, ExpectBytes{}.u8(5).i16(0).text("x").b, u"'delete' is not a supported method"},
      {u"update", schema.b, ExpectBytes{}.u8(6).i16(0).u8(5).i16(0).text("x").b, u"no data to insert/update"},
      {u"update", schema.b, ExpectBytes{}.u8(5).i16(0).text("x").b, u"no key fields defined for update"},
      {u"insert", schema.b, ExpectBytes{}.u8(5).i16(3).text("x").b, u"Error accessing parameter 3 for table 'T'"},
      {u"insert", schema.b, ExpectBytes{}.u8(5).i16(0).i32(99).b, u"the parameter list is cut short"},
      {u"insert", ExpectBytes{}.u8(101).i32(0).b, {}, u"schema object initialization failed"},
      {u"insert", Bytes(schema.b.begin(), schema.b.end() - 3), {}, u"schema object initialization failed"},
  };
  for (const auto& c : cases) {
    bool ok = true;
    EXPECT_EQ(CallSQL(c.method, c.schema, c.values, &ok), u"") << Utf16Le(c.error);
    EXPECT_FALSE(ok);
    EXPECT_NE(ErrMsg(db.Get()).find(c.error), std::u16string::npos) << Utf16Le(ErrMsg(db.Get()));
  }
  EXPECT_EQ(Read(db.Get(), u"select count(*) from T"), u"0");
}

TEST_F(Calls, CallSqlLogsTheStatementByLogState) {
  Open("create table T (A varchar(20) not null unique)");
  ExpectBytes schema;
  schema.u8(100).i32(1);
  Col(schema, "A", 20, "'", 200);
  const std::u16string log = u"\\data\\calls.log";
  const std::string host = HostOf(log);
  std::remove(host.c_str());
  bool ok = false;
  Bytes a = ExpectBytes{}.u8(5).i16(0).text("a").b;
  CallSQL(u"insert", schema.b, a, &ok, false, 1, log);  // succeeds: nothing logged at 1
  EXPECT_TRUE(ok);
  EXPECT_EQ(FileBytes(host), "");
  CallSQL(u"insert", schema.b, a, &ok, false, 1, log);  // fails on the unique key: logged
  EXPECT_FALSE(ok);
  CallSQL(u"insert", schema.b, ExpectBytes{}.u8(5).i16(0).text("b").b, &ok, false, 0, log);  // never at 0
  CallSQL(u"insert", schema.b, ExpectBytes{}.u8(5).i16(0).text("c").b, &ok, false, 2, log);  // always at 2
  EXPECT_EQ(FileBytes(host), Utf16Le(u"insert into T (A) values ('a')insert into T (A) values ('c')"));

  // Without a path: "<table>.xml" in the programs folder, the latest entry only.
  WCHAR folder[MAX_PATH] = {};
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, folder, CSIDL_PROGRAMS, TRUE));
  const std::string named = HostOf(std::u16string(folder) + u"\\T.xml");
  CallSQL(u"insert", schema.b, ExpectBytes{}.u8(5).i16(0).text("d").b, &ok, false, 2, u"");
  CallSQL(u"insert", schema.b, ExpectBytes{}.u8(5).i16(0).text("e").b, &ok, false, 2, u"");
  EXPECT_EQ(FileBytes(named), Utf16Le(u"insert into T (A) values ('e')"));
}

// A table or log name from the script is one file of the programs folder:
// it once walked out of it and replaced files elsewhere on the device.
TEST_F(Calls, CallLogNamesFromCallersStayInTheLogFolder) {
  Open("create table T (A varchar(20))");
  ExpectBytes schema;
  schema.u8(100).i32(1);
  Col(schema, "A", 20, "'", 200);
  const Bytes a = ExpectBytes{}.u8(5).i16(0).text("a").b;
  const std::string victim = HostOf(u"\\data\\victim.xml");
  { std::ofstream(victim, std::ios::binary) << "keep"; }
  const std::string victimLog = HostOf(u"\\data\\victim.log");
  { std::ofstream(victimLog, std::ios::binary) << "keep"; }
  WCHAR folder[MAX_PATH] = {};
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, folder, CSIDL_PROGRAMS, TRUE));
  struct Case {
    const char16_t* table;
    const char16_t* logPath;
    const char16_t* file;  // where the entry must land, inside the folder
  } cases[] = {
      {u"..\\..\\data\\victim", u"", u"______data_victim.xml"},
      {u"../../data/victim", u"", u"______data_victim.xml"},
      {u"a:b*c", u"", u"a_b_c.xml"},
      {u"T", u"../../data/victim.log", u"______data_victim.log"},
      {u"T", u"%APPDATA%x.log", u"_APPDATA_x.log"},
      {u"..", u"", u"__.xml"},
  };
  for (const Case& c : cases) {
    const std::string in = HostOf(std::u16string(folder) + u"\\" + c.file);
    std::remove(in.c_str());
    bool ok = true;
    const std::u16string sql = CallSQL(u"insert", schema.b, a, &ok, false, 2, c.logPath, c.table);
    ASSERT_FALSE(sql.empty()) << Utf16Le(c.table);
    EXPECT_EQ(FileBytes(in), Utf16Le(sql)) << Utf16Le(c.file);
    std::remove(in.c_str());
  }
  EXPECT_EQ(FileBytes(victim), "keep");
  EXPECT_EQ(FileBytes(victimLog), "keep");
}

TEST_F(Calls, ProcedureCallsFailCleanlyOnAnEngineWithoutCommands) {
  Open("create table T (A int)");
  auto err = vx::ComPtr<FakeErr>::Adopt(new FakeErr());
  BSTR cols = nullptr, rows = nullptr;
  VARIANT ret;
  VariantInit(&ret);
  EXPECT_EQ(db->CallSP(B(u"GetStock"), B(u"OpenArray"), VARIANT_FALSE, nullptr, &cols, &rows, &ret, err.Get()), S_OK);
  EXPECT_EQ(Str(cols), u"");
  EXPECT_EQ(ret.vt, VT_I4);
  EXPECT_FALSE(err->added.empty());
  EXPECT_NE(ErrMsg(db.Get()).find(u"the database engine has no commands"), std::u16string::npos);
  const size_t reports = err->added.size();
  SysFreeString(cols);
  SysFreeString(rows);

  VARIANT_BOOL ok = VARIANT_TRUE;
  IDispatch* rs = nullptr;
  EXPECT_EQ(db->StoredProc(B(u"GetStock"), 0x44, VARIANT_TRUE, 30, nullptr, &rs, err.Get(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(rs, nullptr);

  SAFEARRAY* schema = ArrayOf(ExpectBytes{}.u8(101).i32(1).text("Qty").i16(3).i16(4).u8(0).u8(0).u8(1).b);
  SAFEARRAY* params = ArrayOf(ExpectBytes{}.u8(5).i16(0).text("3").b);
  ok = VARIANT_TRUE;
  EXPECT_EQ(db->CallEmbedded(B(u"GetStock"), &schema, &params, 2, B(u""), err.Get(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(err->added.size(), 3 * reports);
  SafeArrayDestroy(schema);
  SafeArrayDestroy(params);
}

TEST_F(Calls, TableSchemaAndListings) {
  Open("create table Orders (Id int, Note varchar(200), At datetime); create table \"Order Lines\" (X int)");
  BSTR record = nullptr;
  SAFEARRAY* blob = nullptr;
  ASSERT_EQ(db->GetTableSchema(B(u""), B(u"Orders"), B(u""), B(u"T1"), &record, &blob), S_OK);
  CmDynArray da;
  EXPECT_EQ(std::u16string(da.Extract(record, 11, 0, 0)), u"Id\x02Note\x02" u"At");
  EXPECT_EQ(std::u16string(da.Extract(record, 2, 0, 0)), u"Local");
  EXPECT_EQ(std::u16string(da.Extract(record, 5, 0, 0)), u"100");
  // SQLite reports no lengths: every column stays unlimited; the first is the key.
  ExpectBytes form;
  form.u8(100).i32(3);
  form.text("Id").text("Id").i16(0).u8(1).text("").u8(1).i16(3).u8(0);
  form.text("Note").text("Note").i16(0).u8(1).text("'").u8(1).i16(200).u8(0);
  form.text("At").text("At").i16(0).u8(1).text("'").u8(0).i16(7).u8(0);  // dates: quoted, never nullable
  EXPECT_EQ(BytesOf(blob), form.b);
  EXPECT_EQ(std::u16string(da.Extract(record, 14, 1, 8)), u"1");
  SysFreeString(record);
  SafeArrayDestroy(blob);
  record = nullptr;
  blob = nullptr;
  EXPECT_EQ(db->GetTableSchema(B(u""), B(u""), B(u""), B(u"T1"), &record, &blob), S_OK);
  EXPECT_EQ(Str(record), u"");
  EXPECT_EQ(blob, nullptr);
  SysFreeString(record);
  record = nullptr;

  auto rx = vx::ComPtr<Receiver>::Adopt(new Receiver());
  EXPECT_EQ(db->GetTables(B(u""), B(u""), B(u""), B(u"Ord*"), rx.Get()), S_OK);
  EXPECT_EQ(rx->got, (std::vector<std::u16string>{u"Orders||Orders|", u"Order Lines||Order Lines|"}));
  rx->got.clear();
  rx->cancelAfter = 1;
  EXPECT_EQ(db->IndexTables(B(u""), B(u""), rx.Get()), S_OK);
  EXPECT_EQ(rx->got, (std::vector<std::u16string>{u"1|Orders"}));
  rx->got.clear();
  rx->cancelAfter = 1000;
  EXPECT_EQ(db->IndexTables(B(u""), B(u"dbo"), rx.Get()), S_OK);
  EXPECT_EQ(rx->got, (std::vector<std::u16string>{u"1|Orders", u"2|[Order Lines]"}));

  // SQLite keeps no catalogs and no procedures: reported, empty results.
  BSTR catalogs = SysAllocString(u"stale");
  EXPECT_EQ(db->IndexCatalogs(&catalogs), S_OK);
  EXPECT_EQ(Str(catalogs), u"");
  SysFreeString(catalogs);
  EXPECT_NE(ErrMsg(db.Get()), u"");
  rx->got.clear();
  EXPECT_EQ(db->GetProcedures(B(u""), B(u""), B(u""), rx.Get()), S_OK);
  EXPECT_TRUE(rx->got.empty());
  EXPECT_EQ(db->GetProcedureSchema(B(u""), B(u"P"), B(u""), B(u"X"), &record, &blob), S_OK);
  EXPECT_EQ(Str(record), u"");
  SysFreeString(record);
}

namespace {

std::string Sql(const std::string& query) { return localdbtest::Sql(HostFile(u"calls"), query); }

}  // namespace

TEST_F(Calls, LogSqlAuditsChangesWithTheirColumnsAndTheActiveUser) {
  Open("pragma user_version = 1");
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(db->tmCreateLogs(&ok), S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE);
  auto err = vx::ComPtr<FakeErr>::Adopt(new FakeErr());
  struct Case {
    LONG level;
    const char16_t* sql;
    bool success;
    const char* audit;    // Type|TranId, empty: no row
    const char* details;  // ParamId=ParamValue;...
  } cases[] = {
      {2, u"select * from t", true, "", ""},
      {2, u"INSERT INTO t (a, b) VALUES (1, 'x')", true, "INS|INSERT", "a=1;b=x;"},
      // A value runs to the next "=", so the last one carries its "where" words.
      {2, u"update t set a = 1, b = 'y' where c = 3", true, "UPD|update", "a=1;b=y where c;"},
      // Lists are cut at every comma and end at the first bracket, quotes or not; apostrophes go.
      {2, u"insert into t (a, b, c) values ('O''Brien, Jr.', f(1, 2), 'x)')", true, "INS|insert",
       "a=OBrien;b=Jr.;c=f(1;"},
      {2, u"update t set a = 'x,y' where c = 3", true, "UPD|update", "a=x;y' where c=3;"},
      {2, u"insert into t values (1)", false, "", ""},
      {2, u"delete from t where a = 1", true, "DEL|delete", ""},
      {3, u"Delete * from t", true, "DEL|Delete", ""},
      {1, u"insert into t (a) values (2)", true, "INS|insert", ""},
  };
  int rows = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16Le(c.sql));
    ok = VARIANT_FALSE;
    ASSERT_EQ(db->tmLogSQL(c.level, B(u"frm"), B(c.sql), err.Get(), &ok), S_OK);
    EXPECT_EQ(ok == VARIANT_TRUE, c.success);
    if (!*c.audit) {
      EXPECT_EQ(Sql("select count(*) from Vexlo_Audit"), std::to_string(rows) + "\n");
      continue;
    }
    ++rows;
    const std::string n = std::to_string(rows);
    EXPECT_EQ(Sql("select Type, TranId, Source, DeviceNo, FormId, UserId, IPAddress, DevGuid from Vexlo_Audit "
                  "where SeqNo = " + n),
              std::string(c.audit) + "|frm|7|Orders|ann|10.0.0.7|DEV-1\n");  // 7: the connection's device
    std::string details = Sql("select ParamId || '=' || ParamValue || ';' from Vexlo_AuditDetail where SeqNo = " + n);
    details.erase(std::remove(details.begin(), details.end(), '\n'), details.end());
    EXPECT_EQ(details, c.details);
  }
  EXPECT_NE(ErrMsg(db.Get()).find(u"transaction logging - SQL parsing error"), std::u16string::npos);
  // The transaction calls fill the user columns too.
  SAFEARRAY* values = SafeArrayCreateVector(VT_VARIANT, 0, 0);
  ASSERT_EQ(db->tmLogTransaction(1, B(u"frm"), B(u"Ship"), B(u""), &values, err.Get(), &ok), S_OK);
  SafeArrayDestroy(values);
  EXPECT_EQ(Sql("select Type, UserId, DevGuid from Vexlo_Audit where TranId = 'Ship'"), "OBJ|ann|DEV-1\n");
  // The processing time is text in the system's date and time formats, not a day number.
  SYSTEMTIME now{};
  GetLocalTime(&now);
  WCHAR date[64] = {}, time[64] = {};
  GetDateFormatW(LOCALE_USER_DEFAULT, 0, &now, nullptr, date, 64);
  GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &now, nullptr, time, 64);
  EXPECT_EQ(Sql("select typeof(TimeProcessed), TimeProcessed from Vexlo_Audit where TranId = 'Ship'"),
            "text|" + Utf16ToUtf8(date) + " " + Utf16ToUtf8(time) + "\n");
}

TEST_F(Calls, ShowLogHandsEachQueueRowWithItsTimes) {
  Open("create table Q (SeqNo int, Name varchar(20), UserId varchar(20), Record text, TranDate int, TranTime int, "
       "ExecDate int, ExecTime int);"
       "insert into Q values (2, 'Order', 'ann', 'r2', 20240131, 93005, 0, 0);"
       "insert into Q values (1, 'Scan', 'bob', 'r1', 20231231, 235959, 20240101, 5);"
       "insert into Q values (3, 'Order', 'ann', 'stop', 2024013, 1, 0, 0);"
       "insert into Q values (4, 'Order', 'ann', 'never', 20240131, 1, 0, 0);");
  auto rx = vx::ComPtr<LogReceiver>::Adopt(new LogReceiver());
  EXPECT_EQ(db->xpShowLog(0, B(u"Q"), B(u"where SeqNo < 9"), rx.Get()), S_OK);
  EXPECT_EQ(rx->got, (std::vector<std::u16string>{u"1|Scan|bob|2023-12-31 23:59:59|2024-01-01 00:00:05|r1",
                                                  u"2|Order|ann|2024-01-31 09:30:05||r2", u"3|Order|ann|||stop"}));
  // A table that is not there is reported.
  EXPECT_EQ(db->xpShowLog(0, B(u"Missing"), B(u""), rx.Get()), S_OK);
  EXPECT_NE(ErrMsg(db.Get()).find(u"Missing"), std::u16string::npos);
}

// A receiver that looks something up on the same connection for each row
// (as a script's list does with Db.Read) still gets every row.
TEST_F(Calls, ShowLogHandsEveryRowToAReceiverThatReadsTheSameConnection) {
  Open("create table Q (SeqNo int, Name varchar(20), UserId varchar(20), Record text, TranDate int, TranTime int, "
       "ExecDate int, ExecTime int);"
       "insert into Q values (1, 'Scan', 'bob', 'r1', 0, 0, 0, 0);"
       "insert into Q values (2, 'Order', 'ann', 'r2', 0, 0, 0, 0);"
       "insert into Q values (3, 'Order', 'bob', 'r3', 0, 0, 0, 0);"
       "create table Users (Id varchar(20), FullName varchar(40));"
       "insert into Users values ('bob', 'Bob Brown');");
  auto rx = vx::ComPtr<LogReceiver>::Adopt(new LogReceiver());
  std::vector<std::u16string> looked;
  rx->onItem = [&] { looked.push_back(Read(db.Get(), u"select FullName from Users where Id = 'bob'")); };
  EXPECT_EQ(db->xpShowLog(0, B(u"Q"), B(u""), rx.Get()), S_OK);
  EXPECT_EQ(rx->got, (std::vector<std::u16string>{u"1|Scan|bob|||r1", u"2|Order|ann|||r2", u"3|Order|bob|||r3"}));
  EXPECT_EQ(looked, (std::vector<std::u16string>(3, u"Bob Brown")));
}

namespace {
// A column description as the list writes it back: the given caption,
// alignment and decimals, every other field at its default.
std::u16string Column(const std::u16string& caption, int align, int decimals) {
  std::u16string d = u"\x02";
  return caption + d + std::u16string(1, static_cast<char16_t>(u'0' + align)) + d + u"-1" + d + u"1" + d + u"0" + d +
         std::u16string(1, static_cast<char16_t>(u'0' + decimals)) + d + d + u"0" + d + u"1" + d + u"1" + d + u"1" +
         d + u"0" + d + u"0" + d + u"1" + d + u"16" + d + u"16" + d + u"2" + d + u"2" + d + u"2" + d + u"2" + d +
         u"0" + d + u"0";
}
}  // namespace

TEST_F(Calls, SelectListGivesDisplayAndPlainValuesWithTheColumnDescriptions) {
  Open("create table L (Name varchar(20), Qty int);"
       "insert into L values ('a' || char(1) || 'b' || char(4), 12345);"
       "insert into L values (' pad ', 5);"
       "insert into L values ('c', 7);");
  struct Case {
    const char16_t* columnsIn;
    LONG maxRows;
    bool allCols, normalize;
    std::u16string columnsOut, data;
  } cases[] = {
      // No descriptions: captions from the fields, the integer column right-aligned; only the first column shown.
      {u"", 0, false, false, Column(u"Name", 0, 0) + u"\x01" + Column(u"Qty", 2, 0),
       u"ab\x02" u"ab\x02" u"12345\x01 pad \x02 pad \x02" u"5\x01" u"c\x02" u"c\x02" u"7\x04" +
           Column(u"Name", 0, 0) + u"\x01" + Column(u"Qty", 2, 0)},
      // Decimals on both (a text that is no number stays as it is), every column shown, values trimmed, two rows.
      {u"Name\x02" u"0\x02-1\x02" u"1\x02" u"0\x02" u"1\x01Qty\x02" u"1\x02-1\x02" u"1\x02" u"0\x02" u"2", 2, true,
       true, Column(u"Name", 0, 1) + u"\x01" + Column(u"Qty", 1, 2),
       u"ab\x03" u"123.45\x02" u"ab\x02" u"12345\x01pad\x03" u"0.05\x02pad\x02" u"5\x04" + Column(u"Name", 0, 1) +
           u"\x01" + Column(u"Qty", 1, 2)},
  };
  for (const auto& c : cases) {
    BSTR columns = SysAllocString(c.columnsIn);
    BSTR data = nullptr;
    ASSERT_EQ(db->SelectList(B(u"select Name, Qty from L order by rowid"), c.maxRows, c.allCols ? VARIANT_TRUE : 0,
                             c.normalize ? VARIANT_TRUE : 0, VARIANT_FALSE, &columns, &data, nullptr),
              S_OK);
    EXPECT_EQ(Str(columns), c.columnsOut);
    EXPECT_EQ(Str(data), c.data);
    SysFreeString(columns);
    SysFreeString(data);
  }
}

TEST_F(Calls, ProcessingOptionsOnlyOnDb2) {
  ASSERT_TRUE(MakeDb(u"calls", "create table F98301 (DEPID text, DEVERS text, DETXT1 text, DETY text);"
                               "insert into F98301 values ('P4205 ', ' ZJDE0001', 'Pick list', 'R');"
                               "insert into F98301 values ('P4210', 'ZJDE0002', 'Sales', 'O')"));
  auto rx = vx::ComPtr<Receiver>::Adopt(new Receiver());
  for (int subtype : {6, 2}) {
    CDBConnRecord rec;
    rec.SetText(Record(2, u"calls").c_str());
    rec.SetInt(CDBConnRecord::kSubtype, subtype);
    HWND window = nullptr;
    auto conn = engine.Connect(rec.GetText(), subtype, &window);
    LONG state = 0;
    conn->ConnOpen(&state);
    ASSERT_EQ(state, kIoStateOpen);
    EXPECT_EQ(conn->GetProcOpts(rx.Get()), S_OK);
    BSTR schema = nullptr;
    SAFEARRAY* blob = nullptr;
    EXPECT_EQ(conn->GetProcOptSchema(B(u"P4205.ZJDE0001"), B(u"Picking"), &schema, &blob), S_OK);
    // The engine here cannot read the option column DEOPT#: reported on DB2, nothing asked elsewhere.
    EXPECT_EQ(ErrMsg(conn.Get()).find(u"GetProcOptSchema: SQL query error") != std::u16string::npos, subtype == 2);
    SysFreeString(schema);
    if (blob) SafeArrayDestroy(blob);
    Engine::End(window);
  }
  EXPECT_EQ(rx->got, (std::vector<std::u16string>{u"P4205.ZJDE0001|Pick list|P4205.ZJDE0001|P4205"}));
}

// Each call of the connector that walks rows, against a row it cannot read
// (its JSON is damaged, so the step that reaches it fails): a failure the
// caller can read in the connector's message, never the rows before it (or
// none) as if they were the whole answer.
TEST_F(Calls, WalksThatStopOnARowThatCannotBeReadAnswerTheFailure) {
  struct Walker {
    const char* name;
    const char* tables;
    std::function<std::u16string(IioDB*)> walk;  // what the call answered, as text
  } walkers[] = {
      {"Read", "create table Bad (Raw text); insert into Bad values ('{bad'); alter table Bad add column Checked as (json(Raw));",
       [](IioDB* db) { return Read(db, u"select Checked from Bad"); }},
      {"tmGetImports",
       "create table Vexlo_Imports (DevGuid text, Raw text);"
       "insert into Vexlo_Imports values ('D', '{\"id\":\"T1\"}'), ('D', '{bad'), ('D', '{\"id\":\"T3\"}');"
       "alter table Vexlo_Imports add column TranId as (json_extract(Raw, '$.id'));",
       [](IioDB* db) {
         SAFEARRAY* list = nullptr;
         EXPECT_EQ(db->tmGetImports(B(u"D"), &list), S_OK);
         const bool listed = list != nullptr;
         if (list) SafeArrayDestroy(list);
         return listed ? std::u16string(u"a list") : std::u16string();
       }},
      {"xpShowLog",
       "create table Q (SeqNo int, Name varchar(20), UserId varchar(20), Raw text, TranDate int, TranTime int, "
       "ExecDate int, ExecTime int);"
       "insert into Q values (1, 'Scan', 'bob', '{}', 0, 0, 0, 0), (2, 'Scan', 'bob', '{bad', 0, 0, 0, 0), "
       "(3, 'Scan', 'bob', '{}', 0, 0, 0, 0); alter table Q add column Record as (json(Raw));",
       [](IioDB* db) {
         auto rx = vx::ComPtr<LogReceiver>::Adopt(new LogReceiver());
         EXPECT_EQ(db->xpShowLog(0, B(u"Q"), B(u""), rx.Get()), S_OK);
         std::u16string got;
         for (const auto& row : rx->got) got += row + u";";
         return got;
       }},
  };
  for (const Walker& walker : walkers) {
    SCOPED_TRACE(walker.name);
    if (w) Engine::End(w);
    w = nullptr;
    Open(walker.tables);
    EXPECT_EQ(walker.walk(db.Get()), u"");
    EXPECT_NE(ErrMsg(db.Get()).find(u"malformed JSON"), std::u16string::npos) << Utf16Le(ErrMsg(db.Get()));
  }
}
