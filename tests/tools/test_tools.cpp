// vexlo-log and vexlo-queue run as the programs a person starts, on logs and
// queues the system's own writers made under the test's device root.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/CbyteBuf.h"
#include "common/CmIPC.h"
#include "data/CDBConnRecord.h"
#include "data/CioVexlo.h"
#include "data/CmDataServices.h"
#include "data/CmMacros.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Path.h"
#include "tests/data/DataEnvFake.h"
#include "tests/support/TestSupport.h"
#include "tests/support/appdb/AppDbFixture.h"

namespace {

struct ToolRun {
  int code = -1;
  std::string out;
};

// Runs a tool with its standard output captured (the device root is inherited).
ToolRun Tool(const std::string& program, const std::string& args = "") {
  ToolRun r;
  FILE* p = popen((program + " " + args + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string LogPath() {
  CstrBuf path;
  CmIPC::ErrorLogPath(path);
  return vx::DeviceToLinuxPath(path.GetBuffer());
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void SetClock(int day, int hour, int minute, int second) {
  vx::SetVirtualClock(true);
  SYSTEMTIME at{};
  at.wYear = 2026, at.wMonth = 12, at.wDay = static_cast<WORD>(day), at.wHour = static_cast<WORD>(hour);
  at.wMinute = static_cast<WORD>(minute), at.wSecond = static_cast<WORD>(second);
  vx::SetClockLocalTime(at);
}

void LogOne(LONG number, const WCHAR* source, const char* method, const WCHAR* description, const WCHAR* form = u"") {
  CmErrorInfo e;
  e.number = number;
  e.SetSource(source, method);
  e.description.SetText(description);
  e.context1.SetText(form);
  g_IPC.LogError(e);
}

class ErrorLogTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove(LogPath());
    std::filesystem::remove(LogPath() + ".old");
  }
  void TearDown() override {
    CmIPC::SetLogLimit(0);
    vx::ResetClockLocalTime();
  }
};

TEST_F(ErrorLogTool, PrintsTheRecordsTheWriterMadeNewestLast) {
  SetClock(13, 9, 1, 2);
  LogOne(5, u"CioVexlo", "OpenDatabase", u"Not a valid Vexlo database: Vexlo.xdb");
  SetClock(13, 9, 1, 7);
  CmErrorInfo e;
  e.number = -2147467259;
  e.systemCode = static_cast<LONG>(0x80004005);
  e.detailCode = 3;
  e.SetSource(u"ioMC", "Init");
  e.description.SetText(u"first line");
  e.AddDescription(u"second line");
  e.context1.SetText(u"GoodsReceipt");
  g_IPC.LogError(e);

  const ToolRun r = Tool(VEXLO_LOG_TOOL);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "== " + LogPath() +
                       "\n"
                       "2026-12-13 09:01:02  error 5 in CioVexlo.OpenDatabase\n"
                       "  description: Not a valid Vexlo database: Vexlo.xdb\n"
                       "2026-12-13 09:01:07  error -2147467259 in ioMC.Init\n"
                       "  description: first line\n"
                       "      second line\n"
                       "  codes: system 0x80004005, detail 3, number 0\n"
                       "  form: GoodsReceipt\n");
}

TEST_F(ErrorLogTool, TheOlderGenerationComesFirst) {
  CmIPC::SetLogLimit(150);  // room for one of these records a file
  SetClock(13, 10, 0, 0);
  LogOne(1, u"A", "First", u"the oldest, moved aside");
  SetClock(13, 10, 0, 1);
  LogOne(2, u"A", "Second", u"the newest");
  ASSERT_TRUE(std::filesystem::exists(LogPath() + ".old"));
  const ToolRun r = Tool(VEXLO_LOG_TOOL);
  EXPECT_EQ(r.code, 0);
  const size_t older = r.out.find("error 1 in A.First"), newer = r.out.find("error 2 in A.Second");
  ASSERT_NE(older, std::string::npos) << r.out;
  ASSERT_NE(newer, std::string::npos) << r.out;
  EXPECT_LT(older, newer);
  EXPECT_LT(r.out.find("== " + LogPath() + ".old\n"), older);
}

TEST_F(ErrorLogTool, TraceRecordsOfTheTraceLogAreRead) {
  // The trace log is written only where its folder exists.
  CstrBuf tracePath;
  CmIPC::TraceLogPath(tracePath);
  const std::string file = vx::DeviceToLinuxPath(tracePath.GetBuffer());
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  std::filesystem::remove(file);
  SetClock(13, 11, 12, 13);
  CmTraceInfo t;
  t.SetMethod(u"Form", u"Show");
  t.detailText.SetText(u"GoodsReceipt");
  t.detailNumber = 7;
  g_IPC.LogTrace(t);
  ASSERT_TRUE(std::filesystem::exists(file)) << file;
  const ToolRun r = Tool(VEXLO_LOG_TOOL, "'" + file + "'");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "2026-12-13 11:12:13  trace Form.Show()\n"
                   "  detail: GoodsReceipt\n"
                   "  numbers: 7, 0\n");
}

TEST_F(ErrorLogTool, MalformedLogsAreShownUpToTheFaultAndNamed) {
  SetClock(13, 9, 0, 0);
  LogOne(1, u"A", "One", u"before");
  const std::string first = ReadAll(LogPath());
  LogOne(2, u"A", "Two", u"after");
  const std::string both = ReadAll(LogPath());
  const std::string second = both.substr(first.size());
  const std::string dir = vxtest::Root() + "/malformed";
  std::filesystem::create_directories(dir);

  // A record of the right length whose inside is no record.
  std::string garbage = std::string("\0\0\0\x05", 4) + "\x01xyz!";
  const struct {
    const char* name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"empty", "", ""},
      {"three-bytes", std::string("\0\0\0", 3), "(the log ends in an entry cut off at byte 0: 3 bytes not shown)\n"},
      {"cut-in-the-second", first + second.substr(0, second.size() / 2),
       "2026-12-13 09:00:00  error 1 in A.One\n  description: before\n"
       "(the log ends in an entry cut off at byte " + std::to_string(first.size()) + ": " +
           std::to_string(second.size() / 2) + " bytes not shown)\n"},
      {"length-past-the-end", std::string("\x7f\xff\xff\xff", 4) + first,
       "(the log ends in an entry cut off at byte 0: " + std::to_string(first.size() + 4) + " bytes not shown)\n"},
      {"damaged-between", first + garbage + second,
       "2026-12-13 09:00:00  error 1 in A.One\n  description: before\n"
       "(entry 2 at byte " + std::to_string(first.size()) + " is damaged: 5 bytes that are no error or trace record)\n"
       "2026-12-13 09:00:00  error 2 in A.Two\n  description: after\n"},
  };
  for (const auto& c : cases) {
    const std::string file = dir + "/" + c.name;
    WriteAll(file, c.bytes);
    const ToolRun r = Tool(VEXLO_LOG_TOOL, file);
    EXPECT_EQ(r.code, 0) << c.name;
    EXPECT_EQ(r.out, c.expected) << c.name;
  }
  const ToolRun missing = Tool(VEXLO_LOG_TOOL, dir + "/no-such-log");
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "vexlo-log: cannot read " + dir + "/no-such-log\n");
}

TEST_F(ErrorLogTool, NoLogYetIsSaidSo) {
  const ToolRun r = Tool(VEXLO_LOG_TOOL);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "No error log at " + LogPath() + ": nothing was logged on this device root.\n");
}

// The engine's queue writer (CmMacros) with the application database's store
// behind it, as the engine's host road has it.
class StoringEnv : public datatest::FakeEnv {
 public:
  explicit StoringEnv(CioVexlo& db) : m_db(db) {}
  bool WriteQueue(const WCHAR* id, const WCHAR* queue, const CbyteBuf& bytes, LONG& seqNo) override {
    CbyteBuf copy;
    copy.SetData(bytes.GetBuffer(), bytes.GetLength());
    return m_db.SetQueue(id, queue, copy, &seqNo);
  }

 private:
  CioVexlo& m_db;
};

class QueueTool : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(builder.User(u"ann", u"x", u"Main").Build());
    DWORD flags = 0;
    ASSERT_TRUE(db.Connect(builder.ConnectionRecord().c_str(), 0, 0, &flags));
    file = builder.HostFile();
  }
  void TearDown() override {
    db.Close();
    vx::ResetClockLocalTime();
  }
  appdb::AppDbBuilder builder;
  CioVexlo db;
  std::string file;
};

TEST_F(QueueTool, PrintsWhatTheEngineQueuedOldestFirst) {
  StoringEnv env(db);
  CmDataServices services(&env);
  CmMacros macros(&env, &services);
  SetClock(13, 9, 30, 0);
  ASSERT_TRUE(macros.Queue(u"ReceiveGoods", u"A-100\u00065\u0006B-07", u"VxQueue", u"Stock"));
  const std::string first = Utf16ToUtf8(macros.GetTimeStamp());
  SetClock(13, 9, 31, 5);
  ASSERT_TRUE(macros.Queue(u"CountStock", u"", u"Counts", u""));
  const std::string second = Utf16ToUtf8(macros.GetTimeStamp());
  db.Close();  // the client has let go of the file as well

  for (const std::string& args : {std::string(), file}) {
    const ToolRun r = Tool(VEXLO_QUEUE_TOOL, args.empty() ? args : "'" + args + "'");
    EXPECT_EQ(r.code, 0) << args;
    EXPECT_EQ(r.out, first + " in VxQueue: ReceiveGoods(A-100, 5, B-07) by ann, queued 2026-12-13 09:30:00, for Stock\n" +
                         second + " in Counts: CountStock() by ann, queued 2026-12-13 09:31:05\n" +
                         "2 transactions queued in " + (args.empty() ? file : args) + ".\n")
        << args;
  }
}

TEST_F(QueueTool, EmptyQueueDamagedRecordAndMissingDatabase) {
  db.Close();
  ToolRun r = Tool(VEXLO_QUEUE_TOOL);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "No transactions are queued in " + file + ".\n");

  DWORD flags = 0;
  ASSERT_TRUE(db.Connect(builder.ConnectionRecord().c_str(), 0, 0, &flags));
  CbyteBuf cut;
  cut.WriteLong(20261213);
  cut.WriteLong(93000);
  cut.WriteLong(40);  // a string length past the end
  ASSERT_TRUE(db.SetQueue(u"20261213093000000", u"VxQueue", cut));
  db.Close();
  r = Tool(VEXLO_QUEUE_TOOL);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "20261213093000000 in VxQueue: a damaged record (12 bytes)\n1 transaction queued in " + file + ".\n");

  r = Tool(VEXLO_QUEUE_TOOL, vxtest::Root() + "/nothing.xdb");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "vexlo-queue: there is no application database at " + vxtest::Root() + "/nothing.xdb\n");
  EXPECT_FALSE(std::filesystem::exists(vxtest::Root() + "/nothing.xdb"));

  const std::string notOurs = vxtest::Root() + "/not-ours.xdb";
  WriteAll(notOurs, "plain text");
  r = Tool(VEXLO_QUEUE_TOOL, notOurs);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out.rfind("vexlo-queue: " + notOurs + " does not open as an application database", 0), 0u) << r.out;
  EXPECT_EQ(ReadAll(notOurs), "plain text");
}

// The main job asks the demo maker what a database already under the device
// root holds before it puts the demo there: only a database a client made on
// its own (nothing but its system root) may be replaced.
TEST(DemoDbCheck, TellsAnApplicationAClientsEmptyDatabaseAndDataOfItsOwnApart) {
  const std::string dir = vxtest::Root() + "/check";
  std::filesystem::create_directories(dir);
  auto record = [](const std::string& host) {
    const std::u16string path = vx::LinuxToDevicePath(host);
    CDBConnRecord rec;
    rec.SetInt(CDBConnRecord::kSubtype, kSubSQLite);
    rec.SetInt(CDBConnRecord::kEngineType, kEngineSQLite);
    rec.SetBool(CDBConnRecord::kCreateMissing, true);
    rec.SetField(CDBConnRecord::kDatabaseFile, path.c_str());
    rec.SetField(CDBConnRecord::kReserved, u"0");
    rec.SetField(CDBConnRecord::kConnectionText, path.c_str());
    return std::u16string(rec.GetText());
  };
  // What a client starting on a root without a database makes.
  const std::string empty = dir + "/empty.xdb";
  {
    CioVexlo db(true);
    ASSERT_TRUE(db.MakeDatabase(true, record(empty).c_str(), nullptr));
  }
  // The same with a transaction queued in it.
  const std::string queued = dir + "/queued.xdb";
  {
    CioVexlo db(true);
    ASSERT_TRUE(db.MakeDatabase(true, record(queued).c_str(), nullptr));
    DWORD flags = 0;
    ASSERT_TRUE(db.Connect(record(queued).c_str(), 0, 0, &flags));
    CbyteBuf item;
    item.WriteLong(20261213);
    ASSERT_TRUE(db.SetQueue(u"20261213100000000", u"VxQueue", item));
  }
  appdb::AppDbBuilder app;
  ASSERT_TRUE(app.User(u"demo", u"demo", u"Main").Build());
  const std::string notOurs = dir + "/not-ours.xdb";
  WriteAll(notOurs, "plain text");

  const struct {
    std::string file;
    int code;
    std::string said;
  } cases[] = {
      {app.HostFile(), 0, app.HostFile() + " holds an application (1 user)\n"},
      {empty, 3, empty + " holds no application: its object tables are empty\n"},
      {queued, 4, queued + " holds no application (no user to log in as) but data of its own: 1 in VxQueue\n"},
      {dir + "/missing.xdb", 1, dir + "/missing.xdb does not exist\n"},
  };
  for (const auto& c : cases) {
    const ToolRun r = Tool(VEXLO_DEMODB_TOOL, "--check '" + c.file + "'");
    EXPECT_EQ(r.code, c.code) << c.file;
    EXPECT_EQ(r.out, c.said) << c.file;
  }
  const ToolRun r = Tool(VEXLO_DEMODB_TOOL, "--check '" + notOurs + "'");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out.rfind(notOurs + " does not open as an application database", 0), 0u) << r.out;
  EXPECT_EQ(ReadAll(notOurs), "plain text");
  EXPECT_FALSE(std::filesystem::exists(dir + "/missing.xdb"));
}

// The main job sets the display scale in the device's database: one group
// of the settings changes, the others stay; a group that is no number, or a
// file that is not there, is refused and nothing is made.
TEST(DemoDb, EnvSetsOneGroupOfTheSettingsAndKeepsTheOthers) {
  appdb::AppDbBuilder app;
  ASSERT_TRUE(app.User(u"demo", u"demo", u"Main").EnvProp(59, u"Standard").EnvProp(29, u"1").Build());
  const ToolRun r = Tool(VEXLO_DEMODB_TOOL, "--env '" + app.HostFile() + "' 29 2");
  EXPECT_EQ(r.code, 0) << r.out;
  {
    CioVexlo db;
    DWORD flags = 0;
    ASSERT_TRUE(db.Connect(app.ConnectionRecord().c_str(), 0, 0, &flags));
    CstrBuf props, group;
    ASSERT_TRUE(db.ReadObject(false, kObjSysFile, u"EnvProps", &props, nullptr, nullptr, nullptr));
    group.GetField(props.GetBuffer(), 29);
    EXPECT_EQ(Utf16ToUtf8(group.GetText()), "2");
    group.GetField(props.GetBuffer(), 59);
    EXPECT_EQ(Utf16ToUtf8(group.GetText()), "Standard");
  }
  EXPECT_EQ(Tool(VEXLO_DEMODB_TOOL, "--env '" + app.HostFile() + "' scale 2").code, 2);
  const std::string missing = vxtest::Root() + "/missing.xdb";
  const ToolRun none = Tool(VEXLO_DEMODB_TOOL, "--env '" + missing + "' 29 2");
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.out.find("does not exist"), std::string::npos) << none.out;
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// The demo as the build makes it from its text: every task's form with its
// field types, the form bound to its macro, the images by name, and the
// warehouse's local database with its tables filled.
TEST(DemoDb, TheDemoFromItsTextHoldsEveryTaskAndTheWarehouse) {
  const ToolRun r = Tool(VEXLO_DEMODB_TOOL, std::string(VEXLO_DEMO_DIR) + "/demo.txt");
  ASSERT_EQ(r.code, 0) << r.out;
  appdb::AppDbBuilder app;  // the default file, where the demo is made
  CioVexlo db;
  DWORD flags = 0;
  ASSERT_TRUE(db.Connect(app.ConnectionRecord().c_str(), 0, 0, &flags));
  // Prompt n's definition (type, name, field) is group 4 + n of a form record.
  auto prompt = [&](const char16_t* form, int n) {
    CstrBuf record;
    EXPECT_TRUE(db.ReadObject(false, kObjForms, form, &record, nullptr, nullptr, nullptr)) << Utf16ToUtf8(form);
    std::u16string text(record.GetText()), group;
    for (int g = 0, start = 0; g <= 3 + n; ++g) {
      const size_t end = text.find(u'\x04', start);
      group = text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
      if (end == std::u16string::npos) break;
      start = static_cast<int>(end) + 1;
    }
    return Utf16ToUtf8(group.substr(0, group.find(u'\x01')));
  };
  const struct {
    const char16_t* form;
    int n;
    const char* definition;
  } prompts[] = {
      {u"GoodsReceipt", 3, "1\x02Location\x02" "3"}, {u"PutAway", 3, "5\x02Location\x02" "3"},
      {u"StockCount", 1, "14\x02" "Count\x02" "1"},  {u"ItemLookup", 2, "19\x02Items\x02" "2"},
      {u"Delivery", 3, "7\x02Undamaged\x02" "3"},    {u"Delivery", 4, "11\x02Signature\x02" "4"},
      {u"StockEnquiry", 1, "1\x02Item\x02" "1"},
  };
  for (const auto& p : prompts) EXPECT_EQ(prompt(p.form, p.n), p.definition) << Utf16ToUtf8(p.form) << " " << p.n;
  // The delivery is completed through its macro with its first three fields.
  CstrBuf delivery, macro, vba;
  ASSERT_TRUE(db.ReadObject(false, kObjForms, u"Delivery", &delivery, nullptr, nullptr, nullptr));
  const std::string props = Utf16ToUtf8(std::u16string(delivery.GetText()).substr(0, std::u16string(delivery.GetText()).find(u'\x04')));
  EXPECT_EQ(props, "Delivery\x01Proof of delivery\x01\x01\x01\x01" "Deliver\x01" "2");
  ASSERT_TRUE(db.ReadObject(false, kObjMacros, u"Deliver", &macro, &vba, nullptr, nullptr));
  EXPECT_EQ(Utf16ToUtf8(macro.GetText()), "Deliver\x01\x01Warehouse\x01" "0\x01\x01Order\x02Receiver\x02Undamaged");
  EXPECT_NE(Utf16ToUtf8(vba.GetText()).find("Function Transaction(Order, Receiver, Undamaged)"), std::string::npos);
  // Menu icons and item pictures are PNG images stored under their names.
  for (const char16_t* image : {u"receipt", u"logout", u"bolt", u"hinge"}) {
    CbyteBuf png;
    ASSERT_TRUE(db.GetImage(image, png)) << Utf16ToUtf8(image);
    ASSERT_GT(png.GetLength(), 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(png.GetBuffer()) + 1, 3), "PNG") << Utf16ToUtf8(image);
  }
  db.Close();
  // The warehouse's database lies beside the application's.
  const std::string warehouse = std::filesystem::path(app.HostFile()).parent_path().string() + "/Warehouse.db";
  sqlite3* file = nullptr;
  ASSERT_EQ(sqlite3_open_v2(warehouse.c_str(), &file, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::string counts;
  for (const char* table : {"Locations", "Items", "Stock", "Deliveries"}) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(file, ("select count(*) from " + std::string(table)).c_str(), -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    counts += std::string(counts.empty() ? "" : " ") + table + "=" + std::to_string(sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(file);
  EXPECT_EQ(counts, "Locations=5 Items=4 Stock=4 Deliveries=0");
}

// A demo text with a fault is refused with the line that has it; nothing is
// made in its place.
TEST(DemoDb, AFaultInTheTextIsNamed) {
  const std::string dir = vxtest::Root() + "/faulty";
  std::filesystem::create_directories(dir);
  const struct {
    const char* text;
    const char* said;
  } cases[] = {
      {"form|F|F|F||5:\n", "cannot read the prompt \"5:\" of the form F"},
      {"form|F|F|F||Item:Item:tall\n", "cannot read the prompt \"Item:Item:tall\" of the form F"},
      {"bind|F|M|1\nform|F|F|F||Item\n", "the bind line names the form F before its form line"},
      {"sql|1|create table T (x)\n", "the sql line names the data connection 1 before its data line"},
      {"image|i|nowhere.png\n", "cannot read " },
      {"data|1|W|%USERDATA%\\Vexlo5\\W.db\nsql|1|create tabel T (x)\n", "the statement \"create tabel T (x)\" failed"},
      {"what|ever\n", "cannot read the line \"what|ever\""},
      // Numbers and items that are not there or do not fit are named, never a crash.
      {"menu|Main|Title||x\n", "an item of the menu Main has no form"},
      {"form|F|F|F||Item\nbind|F|M|x\n", "cannot read the number \"x\" of the bind line"},
      {"form|F|F|F||99999999999:Item\n", "cannot read the prompt \"99999999999:Item\" of the form F"},
      {"form|F|F|F||Item:Item:99999999999\n", "cannot read the prompt \"Item:Item:99999999999\" of the form F"},
      {"data|x|W|W.db\n", "cannot read the number \"x\" of the data line"},
      {"sql|x|create table T (x)\n", "cannot read the number \"x\" of the sql line"},
      {"env|-1|x\n", "cannot read the number \"-1\" of the env line"},
  };
  for (const auto& c : cases) {
    std::ofstream(dir + "/demo.txt") << c.text;
    const ToolRun r = Tool(VEXLO_DEMODB_TOOL, dir + "/demo.txt");
    EXPECT_EQ(r.code, 1) << c.text;
    EXPECT_NE(r.out.find(std::string("vexlo_demodb: ") + c.said), std::string::npos) << c.text << r.out;
  }
}

// The main job as a user starts it (`./build.sh run` without a display): the
// warehouse demo's whole session through the real client, engine, Basic
// engine and local database, on a device root of its own. Every form the
// session visits answers its keys and boxes, and the four transactions are
// queued.
TEST(MainJob, TheWarehouseSessionRunsToItsEndAndQueuesItsFourTransactions) {
  const std::string root = ::testing::TempDir() + "/vexlo-main-job";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  // Under the address sanitizer the client's leak check at exit is left out,
  // as for the client's other program runs: the engine still finishing its
  // shut-down as the program returns is not what this run checks.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string env = std::string("env -u DISPLAY -u WAYLAND_DISPLAY ASAN_OPTIONS='") + (asan ? asan : "") +
                          ":detect_leaks=0' VEXLO_ROOT='" + root + "' timeout 300 ";
  const ToolRun r = Tool(env + VEXLO_MAIN_JOB, std::string("'") + VEXLO_BUILD_DIR + "'");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("The session ran to its end; 22 screenshots written."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("4 transactions queued"), std::string::npos) << r.out;
  for (const char* queued : {"ReceiveGoods(A-100, 5, B-07) by demo", "PutAway(A-100, 5, B-07) by demo",
                             "CountStock(A-100, A-01, 38, ann) by demo", "CountStock(B-300, B-07, 118, ann) by demo"})
    EXPECT_NE(r.out.find(queued), std::string::npos) << queued;
  std::filesystem::remove_all(root);
}

}  // namespace
