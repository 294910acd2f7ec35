// Every read-only command of the device-management library, request and reply
// byte for byte, through the real Execute of the built library.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/CmIPC.h"
#include "data/CDBConnRecord.h"
#include "platform/kernel/DateFormat.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Locale.h"
#include "platform/oledb/SqlCeProviders.h"
#include "tests/data/AppDbTestUtil.h"
#include "tests/mdm/MdmTestUtil.h"

using namespace mdmtest;

namespace {

// The error log reply is cut to its newest entries past 1 MiB.
constexpr LONG kLogCap = 1 << 20;
// The path starts with a folder macro, so HostPath has to expand it before a test can touch the
// file itself. UserDbRecord stores it unexpanded, which leaves the expansion to the library.
constexpr const WCHAR* kUserDb = u"%USERDATA%\\Vexlo5\\user.db";

// UserDbRecord appends the file path directly to this text, so it has to end in "Data Source="
// with nothing after it.
constexpr const char16_t* kAdoProvider = u"Provider=Microsoft.SQLSERVER.CE.OLEDB.3.5;Data Source=";

// The data source record of the user database for an engine: the SQLite
// engine takes the file, the ADO engine (0) an ADO connection string naming
// it through the SQLite-backed provider.
std::u16string UserDbRecord(int engine = kEngineSQLite, const std::u16string& file = kUserDb) {
  CDBConnRecord record;
  record.SetInt(CDBConnRecord::kKind, kConnUserDb);
  record.SetInt(CDBConnRecord::kSubtype, kSubSQLite);
  record.SetInt(CDBConnRecord::kEngineType, engine);
  record.SetField(CDBConnRecord::kDatabaseFile, file.c_str());
  // The path sits inside a longer connection string here, so its macro is expanded before the two
  // are joined. The database file field above keeps the macro for both engines.
  if (engine == kEngineADO) {
    CstrBuf expanded(file.c_str());
    CioFile::ExpandPath(expanded);
    record.SetField(CDBConnRecord::kConnectionText, (kAdoProvider + std::u16string(expanded.GetText())).c_str());
  } else {
    record.SetField(CDBConnRecord::kConnectionText, file.c_str());
  }
  return record.GetText();
}

// Expands the folder macros first and then maps the device path to the Linux one, which is the
// form SQLite and the standard library need when a test opens, removes or fills a file behind the
// library's back.
std::string HostPath(const WCHAR* device) {
  CstrBuf path(device);
  CioFile::ExpandPath(path);
  return vx::DeviceToLinuxPath(path.GetText());
}

// Each test starts without a user database and builds just the databases it needs. The application
// database is not removed here, so a test that depends on its content has to call BuildAppDb or
// build its own.
class ExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A leftover file would make the "create table items" of BuildUserDb fail. The result is
    // ignored because having no file yet is fine.
    std::remove(HostPath(kUserDb).c_str());
  }
  // The application database with a data source and a profile.
  void BuildAppDb(bool withDataSource = true, int engine = kEngineSQLite) {
    appdb::AppDbBuilder db;
    // The literal is split before the 2 because a hex escape takes every hex digit that follows;
    // unsplit, the 2 would become part of the character number.
    db.Object(kObjSysFile, u"ActiveProfile", u"Warehouse\x0001" u"2");
    // With this row SysFile holds two objects, the count QueryRunsOnlyStatementsThatRead expects
    // at its end. Without it, queries that lack the 0 prefix have no data source to run on.
    if (withDataSource) db.Object(kObjSysFile, u"DataConn1", UserDbRecord(engine));
    ASSERT_TRUE(db.Build());
  }
  // Ten rows: a number, a text, a blob that is null on odd rows.
  void BuildUserDb() {
    const std::string file = HostPath(kUserDb);
    // A failed ASSERT in this helper returns from the helper alone; the calling test is marked as
    // failed but runs on.
    ASSERT_TRUE(appdbtest::Sql(file, "create table items (n integer, name text, pic blob)"));
    for (int i = 0; i < 10; ++i)
      ASSERT_TRUE(appdbtest::Sql(file, "insert into items values (" + std::to_string(i) + ", 'item " +
                                           std::to_string(i) + "', " + (i % 2 ? "null" : "x'0102'") + ")"));
  }
};

// A request of the command byte alone, for commands without arguments or to test an unknown
// command number.
Bytes Request(BYTE command) { return ExpectBytes().u8(command).b; }

// Command 1 answered a failure, its text SQLite's "statement failed" holding
// `reason`.
void ExpectStatementFailed(const Answer& answer, const std::string& reason) {
  EXPECT_FALSE(answer.result);
  ASSERT_TRUE(answer.reply);
  // The text starts after six bytes: the command, the status and a four-byte length. One closing
  // byte is dropped as well, so a reply of at least seven bytes keeps the iterator range below
  // valid.
  ASSERT_GT(answer.reply->size(), 6u);
  EXPECT_EQ((*answer.reply)[1], 0);
  const std::string text(answer.reply->begin() + 6, answer.reply->end() - 1);
  // Searching backwards from position 0 can match only at the very start, so this is a "starts
  // with" test. The reason is then looked for anywhere, which leaves SQLite free to word the rest.
  EXPECT_EQ(text.rfind("SQL statement failed - ", 0), 0u) << text;
  EXPECT_NE(text.find(reason), std::string::npos) << text;
}

}  // namespace

TEST_F(ExecuteTest, ExportsExactlyTheEntriesTheNodeAndTheInstallerBind) {
  MdmLibrary library;
  ASSERT_TRUE(library.Loaded());
  for (const char* name : {"Execute", "Release", "Install_Init", "Install_Exit", "Uninstall_Init", "Uninstall_Exit"})
    EXPECT_NE(GetProcAddress(library.Module(), name), nullptr) << name;
  // A mangled C++ name, a near miss of Install_Exit and a global variable must all stay
  // unresolved; a symbol exported by accident would show up here.
  for (const char* name : {"_ZN11CmdmSession8DispatchER8CbyteBufPP9SAFEARRAY", "InstallExit", "g_Session"})
    EXPECT_EQ(GetProcAddress(library.Module(), name), nullptr) << name;
}

TEST_F(ExecuteTest, UnknownCommandsAndAnEmptyRequestLeaveNoReplyAndDestroyAHeldArray) {
  // The empty request reaches Execute as a null pointer with length 0, because Run passes no data
  // address for it.
  for (const Bytes& request : {Bytes{}, Request(0), Request(8), Request(11), Request(12), Request(15), Request(255)}) {
    MdmLibrary library;
    ASSERT_TRUE(library.Loaded());
    // Run puts this array at the reply address before the call. Execute has to destroy it and null
    // the pointer, or Run would read it back as a reply and the has_value check below would fail.
    SAFEARRAY* held = SafeArrayCreateVector(VT_UI1, 0, 3);
    Answer answer = library.Run(request, held);  // destroyed by Execute; ASan would see a leak otherwise
    EXPECT_FALSE(answer.result);
    // The empty request has no first byte to print, so it is labelled -1.
    EXPECT_FALSE(answer.reply.has_value()) << (request.empty() ? -1 : request[0]);
  }
}

TEST_F(ExecuteTest, ReleaseNumberAndItsFailureWhenTheDatabaseDoesNotOpen) {
  const std::string path = Utf8(DatabasePath());
  // An earlier test may have left the application database behind, and the failure can be seen
  // only while the file is missing. The message must name the expanded device path, not the host
  // path removed here.
  std::remove(vx::DeviceToLinuxPath(DatabasePath().c_str()).c_str());
  Answer missing = Execute(Request(6));
  EXPECT_FALSE(missing.result);
  ASSERT_TRUE(missing.reply);
  EXPECT_EQ(*missing.reply, Failure(6, "Cannot open the Vexlo database at " + path));
  BuildAppDb();
  Answer answer = Execute(Request(6));
  EXPECT_TRUE(answer.result);
  EXPECT_EQ(*answer.reply, ExpectBytes().u8(6).u8(1).i32(5080).b);
}

// The query command on the data source, the same request and reply for every
// engine the data source record may name.
class EngineQueryTest : public ExecuteTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    // The base SetUp is called by hand because this override replaces it; otherwise the user
    // database of the previous test would still be there.
    ExecuteTest::SetUp();
    // The ADO engine reaches the file through the provider registered by ProgID.
    if (GetParam() == kEngineADO) {
      ASSERT_EQ(vx::RegisterSqlCeProviders(), S_OK);
    }
  }
  // Runs for the SQLite engine too, where SetUp registered nothing.
  void TearDown() override { vx::UnregisterSqlCeProviders(); }
};

// Each test of the suite runs once per engine. The generator turns the number into a readable
// suffix, which has to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Engines, EngineQueryTest, ::testing::Values(kEngineSQLite, kEngineADO),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == kEngineADO ? "ADO" : "SQLite");
                         });

TEST_P(EngineQueryTest, QueryOnTheDataSourceKeepsToTheRowLimit) {
  BuildAppDb(true, GetParam());
  BuildUserDb();
  // A positive limit cuts the ten rows, here to five; zero and negative limits mean no limit, and
  // a limit above the row count changes nothing.
  struct Case {
    LONG limit;
    int rows;
  } cases[] = {{5, 5}, {0, 10}, {-3, 10}, {20, 10}};
  for (const Case& c : cases) {
    Answer answer = Execute(ExpectBytes().u8(1).text("select n, name, pic from items order by n").i32(c.limit).b);
    EXPECT_TRUE(answer.result);
    ExpectBytes expect;
    // The reply carries a 16-bit column count, the column names and then every value as text, with
    // no row count. Only the full byte comparison therefore shows how many rows came back. Row 1,
    // for example, is "1", "item 1", "<NULL Binary Data>", and row 2 ends in "<Binary Data>".
    expect.u8(1).u8(1).i16(3).text("n").text("name").text("pic");
    for (int i = 0; i < c.rows; ++i)
      expect.text(std::to_string(i).c_str())
          .text(("item " + std::to_string(i)).c_str())
          .text(i % 2 ? "<NULL Binary Data>" : "<Binary Data>");
    ASSERT_TRUE(answer.reply);
    EXPECT_EQ(*answer.reply, expect.b) << "limit " << c.limit;
  }
}

// A query only reads: a statement that would write, here or in a file of its
// naming (outside the device root or in it), is refused with its reason, on
// the data source and on the application database alike, and leaves every row
// and every file as it was.
TEST_P(EngineQueryTest, QueryRunsOnlyStatementsThatRead) {
  BuildAppDb(true, GetParam());
  BuildUserDb();
  // The process number keeps test programs running at the same time from using the same file next
  // to their roots.
  const std::string outside = vxtest::Root() + "/../vx-outside-" + std::to_string(getpid()) + ".db";
  const std::string inside = vxtest::Root() + "/inside.db";
  // A leading 0 sends the statement to the application database, the others go to the data source.
  // The reason is only a fragment of the expected message: statements that name another file are
  // refused as not authorized, writes to the open database as readonly.
  const struct {
    std::string sql;
    const char* reason;
  } cases[] = {
      {"vacuum into '" + outside + "'", "authoriz"},
      {"attach database '" + outside + "' as z", "authoriz"},
      {"delete from items", "readonly"},
      {"create table more (a)", "readonly"},
      {"0vacuum into '" + outside + "'", "authoriz"},
      {"0attach database '" + outside + "' as z", "authoriz"},
      {"0delete from SysFile", "readonly"},
      // Not even a file of the device's own.
      {"/* x */ attach database '" + inside + "' as z", "authoriz"},
      {"0 -- x\nvacuum into '" + inside + "'", "authoriz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    Answer answer = Execute(ExpectBytes().u8(1).text(c.sql.c_str()).i32(0).b);
    ExpectStatementFailed(answer, c.reason);
    // Checked and then removed after each statement, so a file created by one case is reported
    // under that case and cannot fail the ones after it.
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_FALSE(std::filesystem::exists(inside));
    std::remove(outside.c_str());
    std::remove(inside.c_str());
  }
  // The refused delete must have left all ten items, and the query below must still find both
  // SysFile objects, ActiveProfile and DataConn1.
  Answer items = Execute(ExpectBytes().u8(1).text("select count(*) as n from items").i32(0).b);
  ASSERT_TRUE(items.reply);
  EXPECT_EQ(*items.reply, ExpectBytes().u8(1).u8(1).i16(1).text("n").text("10").b);
  Answer objects = Execute(ExpectBytes().u8(1).text("0select count(*) as n from SysFile").i32(0).b);
  ASSERT_TRUE(objects.reply);
  EXPECT_EQ(*objects.reply, ExpectBytes().u8(1).u8(1).i16(1).text("n").text("2").b);
}

// Reals, money and numerics a single cannot hold come back with every digit.
TEST_F(ExecuteTest, QueryAnswersNumbersWithEveryDigit) {
  BuildAppDb();
  // A single keeps about seven digits and would turn 123456789.125 into 123456792. The second row
  // checks the other direction: 0.1 must not grow extra digits, and 5 in a money column stays "5".
  ASSERT_TRUE(appdbtest::Sql(HostPath(kUserDb), "create table sums (r real, cash money, num numeric(10,2));"
                                                "insert into sums values (123456789.125, 12.34, 12345.67);"
                                                "insert into sums values (0.1, 5, 0.1)"));
  Answer answer = Execute(ExpectBytes().u8(1).text("select r, cash, num from sums order by rowid").i32(0).b);
  EXPECT_TRUE(answer.result);
  ASSERT_TRUE(answer.reply);
  EXPECT_EQ(*answer.reply, ExpectBytes().u8(1).u8(1).i16(3).text("r").text("cash").text("num")
                               .text("123456789.125").text("12.34").text("12345.67")
                               .text("0.1").text("5").text("0.1").b);
}

TEST_F(ExecuteTest, QueryWithTheZeroPrefixRunsOnTheApplicationDatabaseWithoutADataSource) {
  // Without DataConn1, success proves that the prefixed query never looks for a data source.
  BuildAppDb(false);
  // The 0 is taken off before the statement runs. The doubled quote is SQL for one quote, so b is
  // x'y, and the comparison in c comes back as the text "1".
  Answer answer = Execute(ExpectBytes().u8(1).text("0select 7 as a, 'x''y' as b, 1 = 1 as c").i32(0).b);
  EXPECT_TRUE(answer.result);
  ASSERT_TRUE(answer.reply);
  EXPECT_EQ(*answer.reply, ExpectBytes().u8(1).u8(1).i16(3).text("a").text("b").text("c").text("7").text("x'y").text("1").b);
}

TEST_F(ExecuteTest, QueryFailures) {
  BuildAppDb(false);
  // The order of the checks shows here: a request with no fields at all counts as an empty
  // statement, and only a statement without the 0 prefix gets as far as the missing data source.
  // The last three have a length far too large, a negative one, and just two of the four length
  // bytes.
  struct Case {
    Bytes request;
    Bytes reply;
  } cases[] = {
      {ExpectBytes().u8(1).text("").i32(0).b, Failure(1, "SQL statement not specified")},
      {ExpectBytes().u8(1).b, Failure(1, "SQL statement not specified")},
      {ExpectBytes().u8(1).text("select 1").i32(0).b, Failure(1, "Data source not configured")},
      // A length beyond the request is refused, not read past.
      {ExpectBytes().u8(1).i32(0x7FFFFFF0).u8('s').b, Failure(1, "The request's fields run past its end")},
      {ExpectBytes().u8(1).i32(-2).b, Failure(1, "The request's fields run past its end")},
      {ExpectBytes().u8(1).u8(0).u8(0).b, Failure(1, "The request's fields run past its end")},
  };
  for (const Case& c : cases) {
    Answer answer = Execute(c.request);
    EXPECT_FALSE(answer.result);
    ASSERT_TRUE(answer.reply);
    EXPECT_EQ(*answer.reply, c.reply);
  }
  // "nothing" is a keyword in SQLite, so the parser stops there with a syntax error before it
  // would miss the table.
  Answer bad = Execute(ExpectBytes().u8(1).text("0select nothing from nowhere").i32(0).b);
  ASSERT_TRUE(bad.reply);
  ASSERT_GT(bad.reply->size(), 6u);
  EXPECT_EQ((*bad.reply)[1], 0);
  const std::string text(bad.reply->begin() + 6, bad.reply->end() - 1);
  EXPECT_EQ(text.rfind("SQL statement failed - ", 0), 0u) << text;
  EXPECT_NE(text.find("syntax error"), std::string::npos) << text;
}

// A row that raises an error part way (an integer overflow at row 5 of 9)
// ends the walk as the last row would: the reply is the failure with its
// reason, never the four rows before it with success.
TEST_F(ExecuteTest, QueryWhoseRowFailsPartWayAnswersTheFailure) {
  BuildAppDb(false);
  // The smallest 64-bit integer has no positive counterpart, so abs raises the overflow when i is
  // 5; every other row simply returns i. The error thus comes while stepping, after the statement
  // was prepared and rows were read.
  Answer answer = Execute(ExpectBytes().u8(1).text("0with recursive n(i) as (select 1 union all select i + 1 from n "
                                                   "where i < 9) select i, case i when 5 then "
                                                   "abs(-9223372036854775808) else i end as v from n")
                              .i32(0)
                              .b);
  ExpectStatementFailed(answer, "integer overflow");
}

TEST_F(ExecuteTest, ProfileObjectAndTheirFailures) {
  BuildAppDb();
  Answer profile = Execute(Request(3));
  EXPECT_TRUE(profile.result);
  // The profile value comes back as stored, with the character 1 still between the name and the 2.
  EXPECT_EQ(*profile.reply, ExpectBytes().u8(3).u8(1).text("Warehouse\x01" "2").b);
  Answer object = Execute(ExpectBytes().u8(14).u8(4).text("DataConn1").b);
  EXPECT_TRUE(object.result);
  EXPECT_EQ(*object.reply, ExpectBytes().u8(14).u8(1).text(appdbtest::U8(UserDbRecord().c_str()).c_str()).b);
  Answer missing = Execute(ExpectBytes().u8(14).u8(4).text("NoSuchThing").b);
  EXPECT_FALSE(missing.result);
  EXPECT_EQ(*missing.reply, Failure(14, "Failed to read requested item"));
  // The length claims 100 bytes but a single one follows, so the request is refused before any
  // object is looked up.
  Answer cut = Execute(ExpectBytes().u8(14).u8(4).i32(100).u8('D').b);
  EXPECT_EQ(*cut.reply, Failure(14, "The request's fields run past its end"));
  // Builds the application database again with no objects at all, so the same command 3 that
  // succeeded above now finds no profile.
  appdb::AppDbBuilder bare;
  ASSERT_TRUE(bare.Build());
  Answer none = Execute(Request(3));
  EXPECT_FALSE(none.result);
  EXPECT_EQ(*none.reply, Failure(3, "Active profile not found"));
}

TEST_F(ExecuteTest, SchemaListsTablesWithTheirColumns) {
  BuildAppDb();
  BuildUserDb();
  // A table without rows must be listed like any other, since the schema does not depend on the
  // data.
  ASSERT_TRUE(appdbtest::Sql(HostPath(kUserDb), "create table empty_one (k varchar(12))"));
  Answer answer = Execute(Request(5));
  EXPECT_TRUE(answer.result);
  ASSERT_TRUE(answer.reply);
  // Names and counts are ours; the type numbers and lengths are the engine's.
  CbyteBuf reply;
  reply.SetData(answer.reply->data(), static_cast<LONG>(answer.reply->size()));
  EXPECT_EQ(reply.ReadByte(), 5);
  EXPECT_EQ(reply.ReadByte(), 1);
  // The table count is 16 bits wide and the column count of each table 32 bits. The reads below
  // must follow the reply's order exactly, because nothing in it marks where a field starts.
  ASSERT_EQ(reply.ReadShort(), 2);
  std::vector<std::pair<std::string, std::vector<std::string>>> tables;
  for (int t = 0; t < 2; ++t) {
    std::string name = appdbtest::U8(reply.ReadString(u""));
    const LONG n = reply.ReadLong();
    std::vector<std::string> columns;
    for (LONG i = 0; i < n; ++i) {
      columns.push_back(appdbtest::U8(reply.ReadString(u"")));
      // These two values belong to the engine and are not compared, but they must be read to reach
      // the next column's name.
      reply.ReadShort();
      reply.ReadShort();
    }
    tables.emplace_back(name, columns);
  }
  // Nothing may be left over; a wrong width anywhere above would leave bytes here or garble the
  // names.
  EXPECT_EQ(reply.Remaining(), 0);
  // Sorting by table name makes the check independent of the order the tables are listed in. The
  // columns inside each table are not sorted, so their order is checked.
  std::sort(tables.begin(), tables.end());
  EXPECT_EQ(tables[0].first, "empty_one");
  EXPECT_EQ(tables[0].second, std::vector<std::string>({"k"}));
  EXPECT_EQ(tables[1].first, "items");
  EXPECT_EQ(tables[1].second, std::vector<std::string>({"n", "name", "pic"}));
}

TEST_F(ExecuteTest, ListingOfAFolder) {
  // Folder macros are not expanded by the command: the server names device paths.
  CstrBuf folder(u"%USERDATA%\\listing");
  CioFile::ExpandPath(folder);
  const std::string device = appdbtest::U8(folder.GetText());
  const std::string host = vx::DeviceToLinuxPath(folder.GetText());
  std::filesystem::remove_all(host);
  std::filesystem::create_directories(host + "/sub");
  // This folder must not be listed: the count expected below is 2, for a.txt and sub alone.
  std::filesystem::create_directories(host + "/.hidden");
  // The reply repeats the search pattern, not the path as sent. A path that already ends in a
  // backslash gets only the asterisk, not a second backslash.
  Answer empty = Execute(ExpectBytes().u8(2).text((device + "\\sub\\").c_str()).b);
  EXPECT_TRUE(empty.result);
  EXPECT_EQ(*empty.reply, ExpectBytes().u8(2).u8(1).text((device + "\\sub\\*").c_str()).i32(0).b);
  std::ofstream(host + "/a.txt") << "hello";
  std::string slashed = device;
  // Sent with forward slashes, the path must come back with backslashes, as the expected head
  // further down shows.
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  Answer answer = Execute(ExpectBytes().u8(2).text(slashed.c_str()).b);
  EXPECT_TRUE(answer.result);
  WIN32_FIND_DATAW found{};
  HANDLE h = FindFirstFileW((std::u16string(folder.GetText()) + u"\\a.txt").c_str(), &found);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FindClose(h);
  SYSTEMTIME st{};
  // The time is the last access, not the last write, and it is formatted without a change to local
  // time, so the stamp is in UTC.
  FileTimeToSystemTime(&found.ftLastAccessTime, &st);
  WCHAR date[101] = {}, clock[101] = {};
  GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, 100);
  GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, clock, 100);
  const std::string stamp = appdbtest::U8(date) + " " + appdbtest::U8(clock);
  // Had both format calls failed, the stamp would be a single space, and the comparison below
  // would no longer say anything about the time.
  ASSERT_GT(stamp.size(), 4u);
  // A file entry is 0, the name, the size (5 for "hello") and the stamp; a folder entry is 1 and
  // the name only.
  const Bytes file = ExpectBytes().u8(0).text("a.txt").i32(5).text(stamp.c_str()).b;
  const Bytes sub = ExpectBytes().u8(1).text("sub").b;
  const Bytes head = ExpectBytes().u8(2).u8(1).text((device + "\\*").c_str()).i32(2).b;
  ASSERT_TRUE(answer.reply);
  // The order of entries depends on the file system, so either one is accepted.
  EXPECT_TRUE(*answer.reply == ExpectBytes().raw(head).raw(file).raw(sub).b ||
              *answer.reply == ExpectBytes().raw(head).raw(sub).raw(file).b);
  // 3 is the Windows code for a path that was not found. The message gives the pattern with its
  // asterisk, as a successful reply would.
  Answer missing = Execute(ExpectBytes().u8(2).text("\\no\\such\\folder").b);
  EXPECT_FALSE(missing.result);
  EXPECT_EQ(*missing.reply, Failure(2, "Error reading file system at \\no\\such\\folder\\*; error reported is 3"));
}

TEST_F(ExecuteTest, ErrorLogWholeAndCappedToItsNewestEntries) {
  CstrBuf path;
  CmIPC::ErrorLogPath(path);
  const std::string host = vx::DeviceToLinuxPath(path.GetText());
  // With no log file the command fails without any reply array, unlike the other commands, which
  // answer with a failure text.
  std::remove(host.c_str());
  Answer none = Execute(Request(13));
  EXPECT_FALSE(none.result);
  EXPECT_FALSE(none.reply.has_value());
  for (int i = 0; i < 3; ++i) {
    CmErrorInfo info;
    info.AddDescription((u"record " + std::u16string(1, char16_t(u'0' + i))).c_str());
    g_IPC.LogError(info);
  }
  // Read straight from the file, so the reply is compared with the raw log, entry lengths
  // included, and not with a rebuilt form of it.
  const std::string bytes = appdbtest::ReadBytes(host);
  Answer whole = Execute(Request(13));
  EXPECT_TRUE(whole.result);
  EXPECT_EQ(*whole.reply, ExpectBytes().u8(13).u8(1).i32(static_cast<long long>(bytes.size())).raw(Bytes(bytes.begin(), bytes.end())).b);

  // Entries of 1000 bytes until the log is well past the cap.
  std::string big;
  for (int i = 0; big.size() < 3u * (1u << 20); ++i) {
    std::string record(996, static_cast<char>('a' + i % 26));
    // Each entry is a four-byte length, high byte first, and its content: 0x03E4 is 996, and 4 +
    // 996 makes 1000 bytes. The explicit size 4 is needed because the text starts with zero bytes,
    // which would end it at once. The loop stops at 3146 entries, or 3146000 bytes.
    big += std::string("\0\0\x03\xe4", 4) + record;
  }
  appdbtest::WriteBytes(host, big);
  Answer capped = Execute(Request(13));
  EXPECT_TRUE(capped.result);
  CbyteBuf reply;
  reply.SetData(capped.reply->data(), static_cast<LONG>(capped.reply->size()));
  // Skips the command and the status. The length read next must cover everything that follows, the
  // notice entry as well as the kept log.
  reply.Skip(2);
  const LONG n = reply.ReadLong();
  EXPECT_EQ(n, reply.Remaining());
  CbyteBuf record;
  // A cut log begins with an extra entry ahead of the kept ones, and it must parse as an ordinary
  // error record so that a log reader can handle it like the rest.
  ASSERT_TRUE(CmIPC::NextEntry(reply, record));
  CmErrorInfo notice;
  LONG date = 0, time = 0;
  ASSERT_TRUE(CmIPC::ReadErrorRecord(record, notice, date, time));
  // The cap of 1048576 covers only the kept entries, without the notice. As the cut falls between
  // entries, the tail must be a multiple of 1000 less than one entry below the cap, which leaves
  // only 1048000.
  const LONG tail = reply.Remaining();
  EXPECT_LE(tail, kLogCap);
  EXPECT_GT(tail, kLogCap - 1000);
  EXPECT_EQ(tail % 1000, 0);
  // The tail must equal the end of the log byte for byte, so it is the newest entries that stay,
  // in their old order.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.ReadPtr()), static_cast<size_t>(tail)),
            big.substr(big.size() - static_cast<size_t>(tail)));
}

TEST_F(ExecuteTest, EachRequestLeavesTheDatabasesClosed) {
  BuildAppDb();
  BuildUserDb();
  // One library stays loaded for all the requests, so the files have to be closed by the end of
  // each request and not just by Release or the unload.
  MdmLibrary library;
  ASSERT_TRUE(library.Loaded());
  // Covers both databases, the schema and release number commands, and a statement that fails,
  // since the error path has to close its database too.
  const Bytes requests[] = {ExpectBytes().u8(1).text("0select 1").i32(0).b,
                            ExpectBytes().u8(1).text("select * from items").i32(0).b, Request(5), Request(6),
                            ExpectBytes().u8(1).text("0no sql").i32(0).b};
  for (const Bytes& request : requests) {
    library.Run(request);
    // Nothing of the library still holds either file: each can be locked whole.
    for (const std::string& file : {vx::DeviceToLinuxPath(DatabasePath().c_str()), HostPath(kUserDb)}) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
      // SQLite refuses an exclusive transaction while another connection holds a lock on the file,
      // for example through a statement left unfinished. The commit gives the lock back before the
      // next request.
      EXPECT_EQ(sqlite3_exec(db, "begin exclusive; commit", nullptr, nullptr, nullptr), SQLITE_OK)
          << file << " after command " << int(request[0]);
      sqlite3_close(db);
    }
  }
  // The same loaded library must still answer normally after the failed statement.
  EXPECT_EQ(*library.Run(Request(6)).reply, ExpectBytes().u8(6).u8(1).i32(5080).b);
}
