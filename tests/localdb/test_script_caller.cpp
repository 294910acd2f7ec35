// The connector as an application's script meets it: a Basic module of the
// script engine calls the ioDB object by name, late-bound, with Variants for
// its arguments, and the rows and answers it leaves are checked to the byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/Clock.h"
#include "platform/kernel/DateFormat.h"
#include "platform/script/Engine.h"
#include "tests/localdb/CallArgs.h"
#include "tests/localdb/EngineHost.h"
#include "tests/localdb/LocalDbTestUtil.h"
#include "tests/support/ExpectBytes.h"

using namespace localdbtest;
using vxtest::Bytes;
using vxtest::ExpectBytes;

namespace {

// Bytes as hexadecimal pairs, so that a difference shows where it is.
std::string Hex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
    out += ' ';
  }
  return out;
}

std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class ScriptCaller : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(RegisterConnector(), S_OK); }
  void SetUp() override {
    vx::SetVirtualClock(true);
    // A fixed moment, so that every date and time the connector stores is known.
    SYSTEMTIME at{};
    at.wYear = 2026;
    at.wMonth = 12;
    at.wDay = 13;
    at.wHour = 9;
    at.wMinute = 5;
    at.wSecond = 7;
    vx::SetClockLocalTime(at);
    WCHAR date[64] = {}, time[64] = {};
    GetDateFormatW(LOCALE_USER_DEFAULT, 0, &at, nullptr, date, 64);
    GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &at, nullptr, time, 64);
    processed = Utf16ToUtf8(date) + " " + Utf16ToUtf8(time);
  }
  void TearDown() override {
    script.reset();
    disp = nullptr;
    db = nullptr;
    if (w) Engine::End(w);
    vx::ResetClockLocalTime();
    vx::SetVirtualClock(false);
  }
  // Opens \data\<name>.db as a transaction database and hands the connection
  // to a fresh script engine under the name Db.
  void Open(const std::u16string& name, const char* sql = "") {
    ASSERT_TRUE(MakeDb(name, sql));
    file = HostFile(name);
    db = engine.Connect(Record(2, name), 1, &w);
    ASSERT_TRUE(db);
    LONG state = 0;
    db->ConnOpen(&state);
    ASSERT_EQ(state, kIoStateOpen);
    ASSERT_EQ(db->QueryInterface(IID_IDispatch, disp.PutVoid()), S_OK);
    script = std::make_unique<vx::script::Engine>();
    ASSERT_TRUE(script->AddExtension(u"Db", disp.Get()));
  }
  // Loads the module and runs its function Main with the arguments; the text
  // of its result, or the engine's error text.
  std::string Run(const std::string& source, std::vector<VARIANT> args = {}) {
    const std::u16string module = u"**S" + U(std::to_string(++modules));
    if (!script->LoadModuleSource(module, U(source))) return "compile: " + Utf16ToUtf8(script->ErrorText().c_str());
    VARIANT result;
    VariantInit(&result);
    const bool ok = script->Call(script->FindProc(module + u"|Main"), args.data(), static_cast<int>(args.size()), &result);
    std::string text;
    if (!ok) {
      text = "error: " + Utf16ToUtf8(script->ErrorText().c_str()) + " @" + std::to_string(script->ErrorLine());
    } else if (result.vt == (VT_ARRAY | VT_UI1)) {
      for (unsigned char b : BytesOf(result.parray)) text += static_cast<char>(b);
    } else if (SUCCEEDED(VariantChangeType(&result, &result, 0, VT_BSTR))) {
      text = Utf16ToUtf8(result.bstrVal ? result.bstrVal : u"");
    }
    VariantClear(&result);
    return text;
  }
  static VARIANT ByteArg(const Bytes& bytes) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = ArrayOf(bytes);
    return v;
  }

  Engine engine;
  HWND w = nullptr;
  vx::ComPtr<IioDB> db;
  vx::ComPtr<IDispatch> disp;
  std::unique_ptr<vx::script::Engine> script;
  std::string file;
  std::string processed;  // TimeProcessed of the fixed moment
  int modules = 0;
};

}  // namespace

// The audit of statements and of a transaction call, as a script writes it:
// each statement's row, the details taken apart from its text, and nothing
// for what is not a change or cannot be taken apart.
TEST_F(ScriptCaller, AuditRowsOfStatementsAndTransactionCalls) {
  Open(u"scriptaudit");
  const std::string answers = Run(
      "Function Main()\n"
      "  Dim ok, r, msg\n"
      "  Db.tmCreateLogs ok\n"
      "  r = CStr(ok)\n"
      "  Db.tmLogSQL 2, \"frm\", \"INSERT INTO t (a, b) VALUES (1, 'x')\", Nothing, ok\n"
      "  r = r & \",\" & ok\n"
      "  Db.tmLogSQL 2, \"frm\", \"update t set a = 1, b = 'y' where c = 3\", Nothing, ok\n"
      "  r = r & \",\" & ok\n"
      "  Db.tmLogSQL 2, \"frm\", \"select * from t\", Nothing, ok\n"
      "  r = r & \",\" & ok\n"
      "  Db.tmLogSQL 2, \"frm\", \"insert into t values (1)\", Nothing, ok\n"
      "  r = r & \",\" & ok\n"
      "  Db.GetErrMsg msg\n"
      "  Db.tmLogSQL 2, \"frm\", \"delete from t where a = 1\", Nothing, ok\n"
      "  r = r & \",\" & ok\n"
      "  Db.tmLogTransaction 2, \"frm\", \"Ship\", \"Qty\" & ChrW(2) & \"Item\", Array(5, \"A1\"), Nothing, ok\n"
      "  Main = r & \",\" & ok & \"|\" & msg\n"
      "End Function\n");
  EXPECT_EQ(answers, "True,True,True,True,False,True,True|transaction logging - SQL parsing error");
  // Without an error object there is no active user: device 0 and empty texts.
  EXPECT_EQ(Sql(file, "select SeqNo, TranDate, TranTime, Type, Source, TranId, TranData, DeviceNo, FormId, UserId, "
                      "IPAddress, DevGuid, typeof(TimeProcessed), TimeProcessed from Vexlo_Audit order by SeqNo"),
            "1|20261213|90507|INS|frm|INSERT|INSERT INTO t (a, b) VALUES (1, 'x')|0|||||text|" + processed + "\n" +
                "2|20261213|90507|UPD|frm|update|update t set a = 1, b = 'y' where c = 3|0|||||text|" + processed + "\n" +
                "3|20261213|90507|DEL|frm|delete|delete from t where a = 1|0|||||text|" + processed + "\n" +
                "4|20261213|90507|OBJ|frm|Ship|Qty=[5], Item=[A1]|0|||||text|" + processed + "\n");
  // The last value of an update runs to the next "=": its "where" words come with it.
  EXPECT_EQ(Sql(file, "select SeqNo, ParamId, ParamValue from Vexlo_AuditDetail order by rowid"),
            "1|a|1\n1|b|x\n2|a|1\n2|b|y where c\n4|Qty|5\n4|Item|A1\n");
  EXPECT_EQ(Sql(file, "select SeqNo from Vexlo_Control where Id = 'Vexlo_Audit'"), "4\n");
}

// An item added and posted by a script: the completed row holds its number,
// the columns the script named and the post's date and time, and reads back
// as the row record, byte for byte.
TEST_F(ScriptCaller, APostedItemsRow) {
  Open(u"scriptpost");
  const Bytes item = ExpectBytes{}.i32(20261201).i32(80000).text("Scanner").text("Order").text("A-1").text("frmScan")
                         .text("ann").i16(7).text("10.0.0.9").text("DEV-1").b;
  const Bytes values = ExpectBytes{}.i16(2).text("Record").text("done").text("UserId").text("bob").b;
  std::vector<VARIANT> args = {ByteArg(item), ByteArg(values)};
  const std::string answer = Run(
      "Function Main(item, values)\n"
      "  Dim ok, n\n"
      "  Dim rows() As Byte\n"
      "  Db.tmCreateQueue \"Orders\", ok\n"
      "  Db.tmAddItem \"Orders\", item, n, ok\n"
      "  If Not ok Then Main = \"add\": Exit Function\n"
      "  Db.tmPostItem n, \"Orders\", 1, values, ok\n"
      "  If Not ok Then Main = \"post\": Exit Function\n"
      "  Db.tmGetItems \"select * from Orders_Completed\", rows, ok\n"
      "  Main = rows\n"
      "End Function\n",
      args);
  for (VARIANT& v : args) VariantClear(&v);
  ASSERT_EQ(answer.rfind("error", 0), std::string::npos) << answer;
  EXPECT_EQ(Sql(file, "select * from Orders_Completed"), "1|NULL|NULL|NULL|NULL|done|NULL|bob|NULL|NULL|NULL|20261213|90507|NULL\n");
  EXPECT_EQ(Sql(file, "select count(*) from Orders"), "0\n");
  ExpectBytes expect;
  expect.i16(14);
  for (const char* c : {"SeqNo", "TranDate", "TranTime", "Source", "Name", "Record", "FormId", "UserId", "DeviceNo",
                        "IPAddress", "DevGuid", "ExecDate", "ExecTime", "Status"})
    expect.text(c);
  // Columns the post left empty read as the empty text, or 0 for a number.
  expect.i32(1).text("1").text("0").text("0").text("").text("").text("done").text("").text("bob").text("0").text("")
      .text("").text("20261213").text("90507").text("0");
  EXPECT_EQ(Hex(Bytes(answer.begin(), answer.end())), Hex(expect.b));
}

// A file that is not there: the script's call fails, its answer is the
// text the user was shown, and nothing reached the database.
TEST_F(ScriptCaller, ImportOfAMissingFile) {
  Open(u"scriptimport");
  testing::internal::CaptureStderr();
  const std::string answer = Run(
      "Function Main()\n"
      "  Dim ok, msg, number\n"
      "  ok = True\n"
      "  On Error Resume Next\n"
      "  Db.ImportData \"\\data\\missing.bdf\", 0, \"\", \"\", ok\n"
      "  number = Err.Number\n"
      "  On Error GoTo 0\n"
      "  Db.GetErrMsg msg\n"
      "  Main = Hex(number) & \"|\" & ok & \"|\" & msg\n"
      "End Function\n");
  const std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, "80004005|False|Error opening \\data\\missing.bdf");
  // Without a window layer in the library the box is written as "caption: text".
  EXPECT_NE(shown.find("Vexlo: Error opening \\data\\missing.bdf\n"), std::string::npos) << shown;
  EXPECT_EQ(Sql(file, "select count(*) from sqlite_master"), "0\n");
}

// A data file imported under the schema's name, as ImportData's prefix gives
// it: the table made as main.A2 takes its rows.
TEST_F(ScriptCaller, ImportIntoATableNamedWithItsSchema) {
  Open(u"scriptschema", "create table A2 (Code text primary key, Qty integer);"
                        "insert into A2 values ('x', 1); insert into A2 values ('y', 2)");
  const std::string answer = Run(
      "Function Main()\n"
      "  Dim ok, msg, info\n"
      "  info = Chr(1) & \"A2\" & Chr(1) & \"A2\" & Chr(1) & \"2\" & Chr(1) & \"1\" & String(8, Chr(1)) & \"Code\"\n"
      "  Db.ExportData info, \"\\data\\a2.bdf\", False, 0, ok\n"
      "  If Not ok Then Main = \"export\": Exit Function\n"
      "  Db.Execute \"delete from A2\", Nothing\n"
      "  Db.ImportData \"\\data\\a2.bdf\", 0, \"main\", \"\", ok\n"
      "  Db.GetErrMsg msg\n"
      "  Main = ok & \"|\" & msg\n"
      "End Function\n");
  EXPECT_EQ(answer, "True|");
  EXPECT_EQ(Sql(file, "select Code, Qty from A2 order by Code"), "x|1\ny|2\n");
}
