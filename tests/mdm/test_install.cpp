// Application import (4) and data-file installation (7) through the real
// Execute: files made by the connector's own export, installed, compared row
// by row; damaged files and hostile names change nothing they should not.
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "common/CioIniFile.h"
#include "data/CDBConnRecord.h"
#include "data/CfileBuf.h"
#include "data/CmImpExp.h"
#include "mdm/CmdmSession.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/File.h"
#include "platform/oledb/SqlCeProviders.h"
#include "platform/registry/Registry.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/data/AppDbTestUtil.h"
#include "tests/mdm/MdmTestUtil.h"
#include "tests/support/ErrorLogLines.h"
#include "tests/support/ScriptOnPath.h"
#include "tests/support/ServerProvider.h"
#include "tests/support/TestSupport.h"

using namespace mdmtest;

namespace {

constexpr const WCHAR* kSourceDb = u"%USERDATA%\\source.db";
constexpr const WCHAR* kTargetDb = u"%USERDATA%\\Vexlo5\\target.db";
constexpr const WCHAR* kBdf = u"%USERDATA%\\install.bdf";

std::string HostPath(const WCHAR* device) {
  CstrBuf path(device);
  CioFile::ExpandPath(path);
  return vx::DeviceToLinuxPath(path.GetText());
}

std::u16string SqliteRecord(const WCHAR* file) {
  CDBConnRecord record;
  record.SetInt(CDBConnRecord::kKind, kConnUserDb);
  record.SetInt(CDBConnRecord::kSubtype, kSubSQLite);
  record.SetField(CDBConnRecord::kConnectionText, file);
  record.SetInt(CDBConnRecord::kEngineType, kEngineSQLite);
  record.SetField(CDBConnRecord::kDatabaseFile, file);
  record.SetBool(CDBConnRecord::kCreateMissing, true);
  return record.GetText();
}

// Every row of a table as SQLite quotes it, in rowid order.
std::vector<std::string> Rows(const std::string& file, const std::string& table) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, ("select * from \"" + table + "\" order by rowid").c_str(), -1, &st, nullptr) ==
          SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        // Texts as UTF-8 whatever the file's encoding; other values as stored.
        const int type = sqlite3_column_type(st, i);
        const void* bytes = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(st, i))
                                                : sqlite3_column_blob(st, i);
        const int n = sqlite3_column_bytes(st, i);
        row += std::to_string(type) + ":" +
               (bytes ? std::string(static_cast<const char*>(bytes), static_cast<size_t>(n)) : "") + "|";
      }
      out.push_back(row);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const WCHAR* f : {kSourceDb, kTargetDb, kBdf}) std::remove(HostPath(f).c_str());
    appdb::AppDbBuilder db;
    db.Object(kObjSysFile, u"ActiveProfile", u"Before");
    db.Module(u"Old", u"' the installed module");
    ASSERT_TRUE(db.Build());
  }
  // The row bytes of an object as the application database hands them out.
  Bytes ObjectRow(LONG kind, const WCHAR* id, const WCHAR* record) {
    appdb::AppDbBuilder source(u"%USERDATA%\\rows.xdb");
    source.Object(kind, id, record);
    EXPECT_TRUE(source.Build());
    CioVexlo vx(true);
    DWORD flags = 0;
    EXPECT_TRUE(vx.Connect(source.ConnectionRecord().c_str(), 0, 0, &flags));
    CbyteBuf row;
    EXPECT_TRUE(vx.ReadObjectRow(kind, id, row));
    return vxtest::Written(row);
  }
  std::string ReadRecord(LONG kind, const WCHAR* id) {
    CioVexlo vx(true);
    DWORD flags = 0;
    appdb::AppDbBuilder live;
    if (!vx.Connect(live.ConnectionRecord().c_str(), 0, 0, &flags)) return "<no database>";
    CstrBuf record;
    if (!vx.ReadObject(false, kind, id, &record, nullptr, nullptr, nullptr)) return "<none>";
    return appdbtest::U8(record.GetText());
  }
  // A user database of the ADO engine: \data\<name>.ado through a provider, of a DBMS kind.
  static std::u16string AdoUserDb(const char16_t* provider, const std::u16string& name, int subtype) {
    CreateDirectoryW(u"\\data", nullptr);
    const std::u16string file = u"\\data\\" + name + u".ado";
    CDBConnRecord record;
    record.SetInt(CDBConnRecord::kKind, kConnUserDb);
    record.SetInt(CDBConnRecord::kSubtype, subtype);
    record.SetInt(CDBConnRecord::kEngineType, kEngineADO);
    record.SetField(CDBConnRecord::kConnectionText,
                    (u"Provider=" + std::u16string(provider) + u";Data Source=" + file).c_str());
    record.SetField(CDBConnRecord::kDatabaseFile, file.c_str());
    return record.GetText();
  }
  // Installs the data file through the library and expects it installed.
  void ExpectInstalled() {
    Answer answer = Execute(ExpectBytes().u8(7).text(appdbtest::U8(kBdf).c_str()).b);
    ASSERT_TRUE(answer.reply);
    EXPECT_EQ(*answer.reply, ExpectBytes().u8(7).u8(1).b) << ::testing::PrintToString(vxtest::ErrorLogLines());
  }
  // How WriteBdf exports the tables: create mode (drop and make by default) and key columns.
  std::u16string createMode = u"2", keys;
  // A data file: version, application items, user database with the source's tables.
  void WriteBdf(LONG version, const std::vector<std::pair<std::u16string, Bytes>>& items, bool appTerminator,
                const std::vector<std::u16string>& tables, const std::u16string& userRecord) {
    CfileBuf file;
    ASSERT_TRUE(file.Open(kBdf, CfileBuf::kCreateAlways));
    file.WriteByte(1);
    file.WriteInt(version);
    if (!items.empty() || !appTerminator) {
      file.WriteByte(2);
      file.WriteByte(4);
      for (const auto& [id, row] : items) {
        file.WriteByte(6);
        file.WriteString(id.c_str());
        file.WriteInt(static_cast<LONG>(row.size()));
        for (BYTE b : row) file.WriteByte(b);
      }
      file.WriteByte(5);
      if (appTerminator) file.WriteByte(7);
    }
    if (!tables.empty()) {
      file.WriteByte(3);
      file.WriteString(userRecord.c_str());
      std::unique_ptr<CDBConn> conn(CDBConn::Create(kEngineSQLite, nullptr));
      ASSERT_TRUE(conn->Open(CstrBuf(SqliteRecord(kSourceDb).c_str())));
      CmImpExp exporter;
      for (const auto& table : tables) {
        // Attributes 2 to 5 (tables, create mode, rows), 6 to 12 empty, 13 the key columns.
        const std::u16string info = u"\x0001" + table + u"\x0001" + table + u"\x0001" + createMode +
                                    u"\x0001" u"1" + std::u16string(8, u'\x0001') + keys;
        ASSERT_TRUE(exporter.Export(conn.get(), info.c_str(), file)) << appdbtest::U8(exporter.GetErrorText());
      }
    }
  }
};

// One column of every type name the SQLite engine tells apart.
const char* kEveryType =
    "create table everything (id integer primary key, small smallint, tiny tinyint, flag bit, big bigint, "
    "r real, f float, cash money, num numeric(10,2), dec decimal, stamp datetime, ts timestamp, "
    "guid uniqueidentifier, t varchar(40), nt nvarchar(40), fixed nchar(10), note text, longnote ntext, "
    "pic blob, bin varbinary(8))";

}  // namespace

TEST_F(InstallTest, ImportAppStoresTheItemsAndKeepsThemWhenALaterByteIsMissing) {
  const Bytes row = ObjectRow(kObjModules, u"Shipping", u"Shipping\x0001" u"1");
  const Bytes head = ExpectBytes().u8(4).u8(1).i32(5080).u8(2).u8(4).b;
  const Bytes item = ExpectBytes().u8(6).text("Shipping").i32(static_cast<long long>(row.size())).raw(row).b;
  Answer answer = Execute(ExpectBytes().raw(head).raw(item).u8(5).u8(7).b);
  EXPECT_TRUE(answer.result);
  EXPECT_EQ(*answer.reply, ExpectBytes().u8(4).u8(1).b);
  EXPECT_EQ(ReadRecord(kObjModules, u"Shipping"), "Shipping\x01" "1");
  EXPECT_EQ(ReadRecord(kObjModules, u"Old"), appdbtest::U8(appdb::ModuleRecord(u"Old").c_str()));

  struct Case {
    Bytes request;
    const char* message;
  } cases[] = {
      {ExpectBytes().u8(4).u8(9).b, "Invalid signature"},
      {ExpectBytes().u8(4).u8(1).i32(5070).b, "Invalid version, please upgrade this device"},
      {ExpectBytes().u8(4).u8(1).i32(5080).u8(3).b, "App export header missing"},
      {ExpectBytes().u8(4).u8(1).i32(5080).u8(2).u8(5).b, "App data header missing"},
      {ExpectBytes().raw(head).u8(8).b, "Invalid order while processing app imports"},
      {ExpectBytes().raw(head).raw(item).b, "App data terminator missing"},
      {ExpectBytes().raw(head).raw(item).u8(5).u8(6).b, "App data terminator missing"},
      {ExpectBytes().raw(head).u8(6).text("Cut").i32(1000).u8(1).b, "App import failed on item 'Cut'"},
  };
  for (const Case& c : cases) {
    Answer failed = Execute(c.request);
    EXPECT_FALSE(failed.result);
    EXPECT_EQ(*failed.reply, Failure(4, c.message));
  }
  EXPECT_EQ(ReadRecord(kObjModules, u"Shipping"), "Shipping\x01" "1");
}

TEST_F(InstallTest, DataFileRoundTripWithEveryColumnTypeRowByRow) {
  const std::string source = HostPath(kSourceDb);
  ASSERT_TRUE(appdbtest::Sql(source, kEveryType));
  ASSERT_TRUE(appdbtest::Sql(source, "insert into everything values (1, -300, 7, 1, 9000000000, 1.5, 0.25, 123456, "
                                     "-2.75, 8.5, 45000.5, 45001.25, '{6B29FC40-CA47-1067-B31D-00DD010662DA}', "
                                     "'it''s', 'n\xc3\xa4me', 'fixed', 'a longer note', 'long \xe2\x82\xac', "
                                     "x'00ff10', x'ff')"));
  ASSERT_TRUE(appdbtest::Sql(source, "insert into everything (id) values (2)"));
  const Bytes row = ObjectRow(kObjModules, u"New", u"New\x0001" u"2");
  WriteBdf(5080, {{u"New", row}}, true, {u"everything"}, SqliteRecord(kTargetDb));
  Answer answer = Execute(ExpectBytes().u8(7).text(appdbtest::U8(kBdf).c_str()).b);
  ASSERT_TRUE(answer.reply);
  EXPECT_EQ(*answer.reply, ExpectBytes().u8(7).u8(1).b) << ::testing::PrintToString(vxtest::ErrorLogLines());
  EXPECT_TRUE(answer.result);
  // The application database was replaced by the file's: the old module is gone.
  EXPECT_EQ(ReadRecord(kObjModules, u"New"), "New\x01" "2");
  EXPECT_EQ(ReadRecord(kObjModules, u"Old"), "<none>");
  EXPECT_EQ(ReadRecord(kObjSysFile, u"DataConn1"), appdbtest::U8(SqliteRecord(kTargetDb).c_str()));
  const auto expected = Rows(source, "everything");
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(Rows(HostPath(kTargetDb), "everything"), expected);
}

// Numbers a single cannot hold are installed with every digit, into columns
// of their own types (a money stays money, a numeric keeps its digits).
TEST_F(InstallTest, NumbersAreInstalledWithEveryDigitIntoTheirOwnTypes) {
  const std::string source = HostPath(kSourceDb), target = HostPath(kTargetDb);
  ASSERT_TRUE(appdbtest::Sql(source, "create table sums (id integer primary key, r real, cash money, "
                                     "num numeric(10,2));"
                                     "insert into sums values (1, 0.1, 12.34, 12345.67);"
                                     "insert into sums values (2, 123456789.125, 5, 0.1)"));
  WriteBdf(5080, {}, true, {u"sums"}, SqliteRecord(kTargetDb));
  Answer answer = Execute(ExpectBytes().u8(7).text(appdbtest::U8(kBdf).c_str()).b);
  ASSERT_TRUE(answer.reply);
  EXPECT_EQ(*answer.reply, ExpectBytes().u8(7).u8(1).b) << ::testing::PrintToString(vxtest::ErrorLogLines());
  EXPECT_EQ(Rows(target, "sums"),
            std::vector<std::string>({"1:1|2:0.1|2:12.34|2:12345.67|", "1:2|2:123456789.125|1:5|2:0.1|"}));
  EXPECT_EQ(appdbtest::Query(target, "select sql like '%\"cash\" money,%' and sql like '%\"num\" numeric(10,2)%' "
                                      "from sqlite_master where name = 'sums'"),
            "1");
}

// A user database of the ADO engine is a server database: the management
// library makes its tables with the server type names (an unlimited text is
// ntext, a long text LongVarWChar, a time stamp datetime), where a SQLite
// user database keeps the names its engine reads back. (The SQLite source
// reports no lengths: its varchar stays unsized.)
TEST_F(InstallTest, AServerUserDatabaseGetsTheServerTypeNames) {
  ASSERT_EQ(vx::RegisterSqlCeProviders(), S_OK);
  const std::string source = HostPath(kSourceDb);
  ASSERT_TRUE(appdbtest::Sql(source, "create table srv (id int primary key, note nvarchar, memo ntext, "
                                     "t varchar(40), big bigint, stamp timestamp);"
                                     "insert into srv values (1, 'n', 'm', 't', 9000000000, 45000.5)"));
  const std::string target = vx::DeviceToLinuxPath(u"\\data\\srv.ado");
  std::remove(target.c_str());
  WriteBdf(5080, {}, true, {u"srv"}, AdoUserDb(u"Microsoft.SQLSERVER.CE.OLEDB.3.5", u"srv", 7));
  ExpectInstalled();
  EXPECT_EQ(appdbtest::Query(target, "select sql from sqlite_master where name = 'srv'"),
            "CREATE TABLE \"srv\" (\"id\" int, \"note\" ntext, \"memo\" LongVarWChar, \"t\" varchar, "
            "\"big\" bigint, \"stamp\" datetime)");
  EXPECT_EQ(appdbtest::Query(target, "select count(*) from srv where id = 1 and note = 'n' and big = 9000000000"),
            "1");
}

// An Access database (its DBMS name says so) gets the Access words: names
// between "[" and "]", a fixed text of no length MEMO.
TEST_F(InstallTest, AnAccessUserDatabaseGetsTheAccessDialect) {
  servertest::ServerProviderClass provider;
  ASSERT_EQ(provider.Registered(), S_OK);
  {
    std::lock_guard<std::mutex> hold(servertest::Listings().lock);
    servertest::Listings().dbmsName = u"MS Jet";
  }
  const std::string source = HostPath(kSourceDb);
  ASSERT_TRUE(appdbtest::Sql(source, "create table [the orders] (id int, fixed nchar, note nvarchar);"
                                     "insert into [the orders] values (1, 'f', 'n')"));
  const std::string target = vx::DeviceToLinuxPath(u"\\data\\acc.ado");
  std::remove(target.c_str());
  const std::u16string record = AdoUserDb(servertest::kServerProviderProgId, u"acc", 1);
  ASSERT_TRUE(appdbtest::Sql(target, "pragma user_version = 1"));  // the test provider opens, it does not create
  WriteBdf(5080, {}, true, {u"the orders"}, record);
  ExpectInstalled();
  {
    std::lock_guard<std::mutex> hold(servertest::Listings().lock);
    servertest::Listings().dbmsName.clear();
  }
  EXPECT_EQ(appdbtest::Query(target, "select sql from sqlite_master where name = 'the orders'"),
            "CREATE TABLE [the orders] ([id] int, [fixed] MEMO, [note] ntext)");
  EXPECT_EQ(appdbtest::Query(target, "select count(*) from [the orders] where id = 1 and fixed = 'f'"), "1");
}

TEST_F(InstallTest, DamagedOrForeignFilesLeaveTheApplicationDatabaseAsItWas) {
  const Bytes row = ObjectRow(kObjModules, u"New", u"New\x0001" u"2");
  struct Case {
    LONG version;
    bool terminator;
  } cases[] = {{5070, true}, {5080, false}};
  for (const Case& c : cases) {
    WriteBdf(c.version, {{u"New", row}}, c.terminator, {}, u"");
    Answer answer = Execute(ExpectBytes().u8(7).text(appdbtest::U8(kBdf).c_str()).b);
    EXPECT_FALSE(answer.result);
    EXPECT_EQ(*answer.reply, Failure(7, "There was an error while installing the Vexlo and or user database.  "
                                        "Check the error log for more details."));
    EXPECT_EQ(ReadRecord(kObjModules, u"Old"), appdbtest::U8(appdb::ModuleRecord(u"Old").c_str()));
    EXPECT_EQ(ReadRecord(kObjModules, u"New"), "<none>");
  }
  Answer missing = Execute(ExpectBytes().u8(7).text("").b);
  EXPECT_EQ(*missing.reply, Failure(7, "BDF path not specified"));
}

TEST_F(InstallTest, AHostileTableNameIsTakenAsANameAndNothingElseChanges) {
  const std::string source = HostPath(kSourceDb);
  ASSERT_TRUE(appdbtest::Sql(source, "create table \"x\"\"; drop table y; --\" (k integer primary key, v text)"));
  ASSERT_TRUE(appdbtest::Sql(source, "insert into \"x\"\"; drop table y; --\" values (1, 'it''s')"));
  ASSERT_TRUE(appdbtest::Sql(HostPath(kTargetDb), "create table y (a integer)"));
  ASSERT_TRUE(appdbtest::Sql(HostPath(kTargetDb), "insert into y values (42)"));
  WriteBdf(5080, {}, true, {u"x\"; drop table y; --"}, SqliteRecord(kTargetDb));
  Answer answer = Execute(ExpectBytes().u8(7).text(appdbtest::U8(kBdf).c_str()).b);
  EXPECT_TRUE(answer.result);
  EXPECT_EQ(Rows(HostPath(kTargetDb), "y"), std::vector<std::string>({"1:42|"}));
  EXPECT_EQ(Rows(HostPath(kTargetDb), "x\"\"; drop table y; --"), Rows(source, "x\"\"; drop table y; --"));
}

TEST(BdfValues, ArraysOfNumbersKeepAllTheirBytesAndComeBackByType) {
  const WCHAR* path = u"\\arrays.bdf";  // the root: no folder needs making first
  SAFEARRAY* numbers = SafeArrayCreateVector(VT_I4, 0, 3);
  LONG* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(numbers, reinterpret_cast<void**>(&data)), S_OK);
  data[0] = 1;
  data[1] = 0x01020304;
  data[2] = -3;
  SafeArrayUnaccessData(numbers);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_I4;
  v.parray = numbers;
  {
    CfileBuf file;
    ASSERT_TRUE(file.Open(path, CfileBuf::kCreateAlways));
    ASSERT_TRUE(file.WriteVariant(&v));
    VARIANT texts;
    VariantInit(&texts);
    texts.vt = VT_ARRAY | VT_BSTR;
    texts.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
    EXPECT_FALSE(file.WriteVariant(&texts));  // refused whole, nothing written
    VariantClear(&texts);
  }
  const std::string bytes = appdbtest::ReadBytes(HostPath(path));
  const Bytes expect = ExpectBytes().i16(VT_ARRAY | VT_I4).i32(12).u8(1).u8(0).u8(0).u8(0).u8(4).u8(3).u8(2).u8(1)
                           .u8(0xFD).u8(0xFF).u8(0xFF).u8(0xFF).b;
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expect);
  CfileBuf file;
  ASSERT_TRUE(file.Open(path, CfileBuf::kOpenExisting));
  VARIANT back;
  VariantInit(&back);
  ASSERT_TRUE(file.ReadVariant(&back));
  ASSERT_EQ(back.vt, VT_ARRAY | VT_I4);
  ASSERT_EQ(back.parray->rgsabound[0].cElements, 3u);
  LONG* got = nullptr;
  SafeArrayAccessData(back.parray, reinterpret_cast<void**>(&got));
  EXPECT_EQ(got[1], 0x01020304);
  EXPECT_EQ(got[2], -3);
  SafeArrayUnaccessData(back.parray);
  VariantClear(&back);
  VariantClear(&v);
}

TEST_F(InstallTest, AKeyedRowIsUpdatedInPlaceAndANullLeavesItsFieldAsItWas) {
  const std::string source = HostPath(kSourceDb), target = HostPath(kTargetDb);
  ASSERT_TRUE(appdbtest::Sql(source, "create table items (code text primary key, qty integer, note text)"));
  ASSERT_TRUE(appdbtest::Sql(source, "insert into items values ('A''1', 3, null), ('B', 4, 'from file')"));
  createMode = u"1";  // keep a table laid out as the file's
  keys = u"code";
  WriteBdf(5080, {}, true, {u"items"}, SqliteRecord(kTargetDb));
  const Bytes install = ExpectBytes().u8(7).text(appdbtest::U8(kBdf).c_str()).b;
  ASSERT_EQ(*Execute(install).reply, ExpectBytes().u8(7).u8(1).b);
  EXPECT_EQ(Rows(target, "items"), std::vector<std::string>({"3:A'1|1:3|5:|", "3:B|1:4|3:from file|"}));
  ASSERT_TRUE(appdbtest::Sql(target, "update items set qty = 99, note = 'kept' where code = 'A''1'"));
  ASSERT_TRUE(appdbtest::Sql(target, "insert into items values ('C', 7, 'own')"));
  ASSERT_EQ(*Execute(install).reply, ExpectBytes().u8(7).u8(1).b);
  // The file's values win, its null does not; the device's own row stays.
  EXPECT_EQ(Rows(target, "items"),
            std::vector<std::string>({"3:A'1|1:3|3:kept|", "3:B|1:4|3:from file|", "3:C|1:7|3:own|"}));
}

// Cuts of a whole data file, installed by the session the library runs: never
// a crash; only a cut where a section or table record would begin installs;
// the device always keeps an application database (the old one or the
// file's), and a table is there whole or not at all.
TEST_F(InstallTest, EveryCutOfADataFileLeavesAWholeApplicationDatabaseAndWholeTables) {
  const std::string source = HostPath(kSourceDb), target = HostPath(kTargetDb);
  ASSERT_TRUE(appdbtest::Sql(source, "create table items (code text primary key, qty integer)"));
  ASSERT_TRUE(appdbtest::Sql(source, "insert into items values ('A', 1), ('B', 2)"));
  WriteBdf(5080, {{u"New", ObjectRow(kObjModules, u"New", u"New\x0001" u"2")}}, true, {u"items"},
           SqliteRecord(kTargetDb));
  const std::string whole = appdbtest::ReadBytes(HostPath(kBdf));
  const std::string cutFile = HostPath(u"%USERDATA%\\cut.bdf");
  const Bytes request = ExpectBytes().u8(7).text("%USERDATA%\\cut.bdf").b;
  std::set<std::string> seen;
  // About thirty cuts spread over the file, and the whole file last.
  const size_t step = std::max<size_t>(1, whole.size() / 30);
  for (size_t n = 1; n <= whole.size(); n = n == whole.size() ? n + 1 : std::min(n + step, whole.size())) {
    std::remove(target.c_str());
    appdbtest::WriteBytes(cutFile, whole.substr(0, n));
    CmdmSession session;
    CbyteBuf bytes;
    bytes.WriteBytes(request.data(), static_cast<LONG>(request.size()));
    SAFEARRAY* reply = nullptr;
    const bool ok = session.Dispatch(bytes, &reply);
    ASSERT_NE(reply, nullptr);
    SafeArrayDestroy(reply);
    if (ok && n < whole.size()) {
      EXPECT_LE(whole[n], 3) << n;  // a section or table record came next
    }
    EXPECT_TRUE(session.HoldsNothing());
    const std::string oldModule = ReadRecord(kObjModules, u"Old"), newModule = ReadRecord(kObjModules, u"New");
    ASSERT_NE(oldModule, "<no database>") << n;
    EXPECT_NE(oldModule == "<none>", newModule == "<none>") << n;
    const auto rows = Rows(target, "items");
    EXPECT_TRUE(rows.empty() || rows.size() == 2) << n;
    seen.insert(std::to_string(newModule != "<none>") + "/" + std::to_string(rows.size()));
    // The next cut starts from the database as it was.
    SetUp();
  }
  // The cuts reached every stage: nothing done, application replaced, tables filled.
  EXPECT_EQ(seen, (std::set<std::string>{"0/0", "1/0", "1/2"}));
}

// The library shows the installation in the desktop programs' progress popup
// (off-screen here), which stays with its last text until the library goes.
TEST_F(InstallTest, TheInstallationShowsItsProgressPopup) {
  vx::uitest::UseOffscreen();
  ASSERT_TRUE(appdbtest::Sql(HostPath(kSourceDb), "create table items (code text primary key, qty integer)"));
  ASSERT_TRUE(appdbtest::Sql(HostPath(kSourceDb), "insert into items values ('A', 1)"));
  WriteBdf(5080, {{u"New", ObjectRow(kObjModules, u"New", u"New\x0001" u"2")}}, true, {u"items"},
           SqliteRecord(kTargetDb));
  auto library = std::make_unique<MdmLibrary>();
  ASSERT_TRUE(library->Loaded());
  Answer answer = library->Run(ExpectBytes().u8(7).text(appdbtest::U8(kBdf).c_str()).b);
  EXPECT_EQ(*answer.reply, ExpectBytes().u8(7).u8(1).b);
  HWND popup = FindWindowW(nullptr, u"Installing Vexlo");
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(IsWindowVisible(popup));
  EXPECT_TRUE(GetWindowLongW(popup, GWL_EXSTYLE) & WS_EX_TOPMOST);
  HWND bar = GetWindow(popup, GW_CHILD);
  while (bar && GetWindowLongW(bar, GWL_ID) != 100) bar = GetWindow(bar, GW_HWNDNEXT);
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(IsWindowVisible(bar));  // hidden once the sections are done
  // A second installation speaks through the same popup.
  library->Run(ExpectBytes().u8(7).text(appdbtest::U8(kBdf).c_str()).b);
  EXPECT_EQ(FindWindowW(nullptr, u"Installing Vexlo"), popup);
  vx::uitest::RunUntilIdle();
  EXPECT_TRUE(vx::uitest::SaveScreenshot(popup, vxtest::Root() + "/mdm-install-popup.png"));
  library.reset();  // Release, as the node calls it before freeing the library
  EXPECT_FALSE(IsWindow(popup));
}

// 64-bit integers carry their 8 bytes (big-endian) in a data file, so the
// values after them stay in step; the record format alone would write the type only.
TEST(BdfValues, SixtyFourBitIntegersAreWrittenWholeAndTheNextValueStaysInStep) {
  struct Case {
    VARTYPE vt;
    LONGLONG value;
    Bytes bytes;
  } cases[] = {
      {VT_I8, 0x0102030405060708LL, ExpectBytes().i16(VT_I8).u8(1).u8(2).u8(3).u8(4).u8(5).u8(6).u8(7).u8(8).b},
      {VT_I8, -2, ExpectBytes().i16(VT_I8).i32(-1).i32(-2).b},
      {VT_UI8, static_cast<LONGLONG>(0x8000000000000000ULL), ExpectBytes().i16(VT_UI8).u8(0x80).i32(0).u8(0).u8(0).u8(0).b},
  };
  const WCHAR* path = u"\\wide.bdf";
  for (const Case& c : cases) {
    VARIANT wide, next;
    VariantInit(&wide);
    VariantInit(&next);
    wide.vt = c.vt;
    wide.llVal = c.value;
    next.vt = VT_I4;
    next.lVal = 7;
    {
      CfileBuf file;
      ASSERT_TRUE(file.Open(path, CfileBuf::kCreateAlways));
      ASSERT_TRUE(file.WriteVariant(&wide));
      ASSERT_TRUE(file.WriteVariant(&next));
    }
    const std::string bytes = appdbtest::ReadBytes(HostPath(path));
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), ExpectBytes().raw(c.bytes).i16(VT_I4).i32(7).b);
    CfileBuf file;
    ASSERT_TRUE(file.Open(path, CfileBuf::kOpenExisting));
    VARIANT back;
    VariantInit(&back);
    ASSERT_TRUE(file.ReadVariant(&back));
    EXPECT_EQ(back.vt, c.vt);
    EXPECT_EQ(back.llVal, c.value);
    ASSERT_TRUE(file.ReadVariant(&back));
    EXPECT_EQ(back.vt, VT_I4);
    EXPECT_EQ(back.lVal, 7);
    EXPECT_FALSE(file.HasMore());
  }
}

namespace {

constexpr const WCHAR* kPendingExport = u"%USERDATA%\\Vexlo5\\Temp\\dataexports.bdf";
constexpr const WCHAR* kClientIni = u"%USERDATA%\\Vexlo5\\Client.ini";
constexpr const WCHAR* kProductKey = u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile";
constexpr const WCHAR* kInstallFolder = u"\\inst";

using InstallInitFn = int (*)(HWND, BOOL, BOOL, LPCWSTR);
using InstallExitFn = int (*)(HWND, LPCWSTR, WORD, WORD, WORD, WORD, WORD);
using UninstallInitFn = int (*)(HWND, LPCWSTR);
using UninstallExitFn = int (*)(HWND);

// The library as the platform installer takes it: loaded by its device name,
// the four setup entries bound by their exported names, no Release.
struct SetupEntries {
  SetupEntries() : module(LoadLibraryW(u"VexloMdm.dll")) {
    installInit = reinterpret_cast<InstallInitFn>(GetProcAddress(module, "Install_Init"));
    installExit = reinterpret_cast<InstallExitFn>(GetProcAddress(module, "Install_Exit"));
    uninstallInit = reinterpret_cast<UninstallInitFn>(GetProcAddress(module, "Uninstall_Init"));
    uninstallExit = reinterpret_cast<UninstallExitFn>(GetProcAddress(module, "Uninstall_Exit"));
  }
  ~SetupEntries() {
    if (module) FreeLibrary(module);
  }
  bool Bound() const { return installInit && installExit && uninstallInit && uninstallExit; }
  int Exit(const WORD (&failures)[5] = {0, 0, 0, 0, 0}) {
    return installExit(nullptr, kInstallFolder, failures[0], failures[1], failures[2], failures[3], failures[4]);
  }
  HMODULE module;
  InstallInitFn installInit = nullptr;
  InstallExitFn installExit = nullptr;
  UninstallInitFn uninstallInit = nullptr;
  UninstallExitFn uninstallExit = nullptr;
};

// InstallMode in the product's key; null removes the value.
void SetInstallMode(const WCHAR* mode) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  if (mode)
    RegSetValueExW(key, u"InstallMode", 0, REG_SZ, reinterpret_cast<const BYTE*>(mode),
                   static_cast<DWORD>((std::u16string(mode).size() + 1) * sizeof(WCHAR)));
  else
    RegDeleteValueW(key, u"InstallMode");
  RegCloseKey(key);
}

// The GUID entry of the user's settings file (36 characters: 8-4-4-4-12 digits).
bool HasDeviceGuid() {
  CioIniFile ini;
  CstrBuf iniPath(kClientIni);
  CioFile::ExpandPath(iniPath);
  const WCHAR* guid = ini.GetString(iniPath.GetText(), u"Environment", u"GUID", u"");
  return guid && std::u16string(guid).size() == 36 && guid[8] == u'-' && guid[23] == u'-';
}

// Neither settings file holds a GUID (the device-wide one would be copied).
void ForgetDeviceGuid() {
  std::remove(HostPath(kClientIni).c_str());
  std::remove(vx::DeviceToLinuxPath(u"\\Application\\Client.ini").c_str());
}

class SetupEntryTest : public InstallTest {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    ForgetDeviceGuid();
    std::remove((vxtest::Root() + "/batch.txt").c_str());
    CstrBuf log;
    CmIPC::ErrorLogPath(log);
    std::remove(vx::DeviceToLinuxPath(log.GetText()).c_str());
    ASSERT_TRUE(entries.Bound());
  }
  void TearDown() override { SetInstallMode(nullptr); }
  // A pending data export that brings the module "New".
  void PendingExport() {
    WriteBdf(5080, {{u"New", ObjectRow(kObjModules, u"New", u"New\x0001" u"2")}}, true, {}, u"");
    std::filesystem::create_directories(std::filesystem::path(HostPath(kPendingExport)).parent_path());
    std::filesystem::copy_file(HostPath(kBdf), HostPath(kPendingExport),
                               std::filesystem::copy_options::overwrite_existing);
  }
  bool PendingLeft() { return std::filesystem::exists(HostPath(kPendingExport)); }
  SetupEntries entries;
};

}  // namespace

TEST_F(SetupEntryTest, TheInitAndUninstallEntriesAnswerZeroAndDoNothingElse) {
  SetInstallMode(u"0");
  PendingExport();
  EXPECT_EQ(entries.installInit(nullptr, TRUE, FALSE, kInstallFolder), 0);
  EXPECT_EQ(entries.uninstallInit(nullptr, kInstallFolder), 0);
  EXPECT_EQ(entries.uninstallExit(nullptr), 0);
  EXPECT_TRUE(PendingLeft()) << "nothing imported";
  EXPECT_EQ(ReadRecord(kObjModules, u"New"), "<none>");
  EXPECT_FALSE(HasDeviceGuid());
  EXPECT_TRUE(vxtest::ErrorLogRecords().empty());
}

TEST_F(SetupEntryTest, InstallerFailuresAreLoggedInTheirOrderAndAnswerOneWithoutAnImport) {
  static const char* const kTexts[5] = {
      "There was an error creating one or more subdirectories.",
      "There was an error copying one or more files.",
      "There was an error creating one or more registry keys.",
      "There was an error creating one or more registry values.",
      "There was an error creating one or more shortcuts.",
  };
  SetInstallMode(u"0");
  PendingExport();
  const WORD cases[][5] = {{0, 2, 0, 0, 0}, {1, 0, 0, 0, 0}, {0, 0, 0, 0, 7}, {3, 1, 1, 2, 1}};
  for (const auto& failures : cases) {
    CstrBuf path;
    CmIPC::ErrorLogPath(path);
    std::remove(vx::DeviceToLinuxPath(path.GetText()).c_str());
    EXPECT_EQ(entries.Exit(failures), 1);
    std::vector<std::string> expected;
    for (int i = 0; i < 5; ++i)
      if (failures[i]) expected.push_back(std::string("Vexlo MDM installation error.\r\n") + kTexts[i]);
    std::vector<std::string> logged;
    for (const CmErrorInfo& info : vxtest::ErrorLogRecords()) logged.push_back(Utf16ToUtf8(info.description.GetText()));
    EXPECT_EQ(logged, expected);
  }
  EXPECT_TRUE(PendingLeft());
  EXPECT_EQ(ReadRecord(kObjModules, u"New"), "<none>");
  EXPECT_FALSE(HasDeviceGuid()) << "the entry returned before its GUID check";
}

TEST_F(SetupEntryTest, ModeZeroImportsThePendingExportAndDeletesItWhenTheNodeIsNotRunning) {
  SetInstallMode(u"0");
  PendingExport();
  EXPECT_EQ(entries.Exit(), 0);
  EXPECT_EQ(ReadRecord(kObjModules, u"New"), "New\x01" "2");
  EXPECT_FALSE(PendingLeft());
  EXPECT_TRUE(HasDeviceGuid());
}

TEST_F(SetupEntryTest, ModeZeroWhileTheNodeRunsLeavesThePendingExport) {
  SetInstallMode(u"0");
  PendingExport();
  HANDLE node = StartStandIn({u"-title", u"VexloCNC"});
  ASSERT_NE(node, nullptr);
  HWND window = AwaitWindow(u"VexloCNC");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(entries.Exit(), 0);
  EXPECT_TRUE(PendingLeft());
  EXPECT_EQ(ReadRecord(kObjModules, u"New"), "<none>");
  EXPECT_TRUE(HasDeviceGuid());
  PostMessageW(window, kEndStandIn, 0, 0);
  EXPECT_EQ(ExitCode(node), 0);
}

// Mode 1 restarts the node: its window gets the exit message, then the node
// program of the install folder starts (a script of that name on the search
// path notes its start); one that cannot start is logged with the reason.
TEST_F(SetupEntryTest, ModeOneStopsTheRunningNodeAndStartsItAgain) {
  SetInstallMode(u"1");
  PendingExport();
  auto script = std::make_unique<vxtest::ScriptOnPath>("VexloNode", "echo started >> \"$VEXLO_ROOT/node-started.txt\"\n");
  HANDLE node = StartStandIn({u"-node"});
  ASSERT_NE(node, nullptr);
  ASSERT_NE(AwaitWindow(u"VexloCNC"), nullptr);
  EXPECT_EQ(entries.Exit(), 0);
  script.reset();
  EXPECT_EQ(ExitCode(node), 0);
  EXPECT_EQ(BatchLog(), "1524 0 0\n");
  const std::string started = vxtest::Root() + "/node-started.txt";
  for (int i = 0; i < 2000 && appdbtest::ReadBytes(started).empty(); ++i) Sleep(5);  // its start is not ours to drive
  EXPECT_EQ(appdbtest::ReadBytes(started), "started\n");
  EXPECT_TRUE(PendingLeft()) << "mode 1 imports nothing";
  EXPECT_TRUE(HasDeviceGuid());
  EXPECT_TRUE(vxtest::ErrorLogRecords().empty());

  // Without a node program anywhere, the failed start is logged.
  std::remove(started.c_str());
  EXPECT_EQ(entries.Exit(), 0);
  const auto records = vxtest::ErrorLogRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Utf16ToUtf8(records[0].description.GetText()),
            "The VxMDM process could not be started: \\inst\\VexloNode.exe, Reason: 2");
  EXPECT_TRUE(appdbtest::ReadBytes(started).empty());
}

TEST_F(SetupEntryTest, AnyOtherModeOrNoneOnlyChecksTheDeviceGuid) {
  PendingExport();
  for (const WCHAR* mode : {u"2", u"17", static_cast<const WCHAR*>(nullptr)}) {
    ForgetDeviceGuid();
    SetInstallMode(mode);
    EXPECT_EQ(entries.Exit(), 0);
    EXPECT_TRUE(HasDeviceGuid());
    EXPECT_TRUE(PendingLeft());
    EXPECT_EQ(ReadRecord(kObjModules, u"New"), "<none>");
  }
}
