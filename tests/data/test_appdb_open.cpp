/*
 * Covers how an application database is created, opened, upgraded and refused. The tests mostly
 * build a sound file, alter it directly through SQL or raw bytes, and then let a fresh CioVexlo
 * connect; the returned flags, the error text, the log and the file's own content show the
 * outcome. A CioVexlo made without an argument acts as the engine, which refuses another release,
 * and one made with true as the tool, which upgrades it. The table texts are checked against a
 * full written-out list, and the last test starts two processes that open one file at the same
 * moment.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "AppDbTestUtil.h"
#include "common/CioFile.h"
#include "platform/kernel/Path.h"
#include "data/CDBConnRecord.h"
#include "tests/support/StartLine.h"
#include "tests/support/TestSupport.h"

using namespace appdbtest;

namespace {

// A macro and not a constant, because the texts below are joined from adjacent literals at compile
// time. VxQueue does without it, as its id has 20 characters instead of 255.
#define ID255 "Id %nvarchar%(255) not null primary key, "
// The seventeen CREATE TABLE texts, kind 0 to 16, before the type macros.
const char* const kDDL[17] = {
    "CREATE TABLE SysRoot (" ID255 "RootValue %ntext%)",
    "CREATE TABLE VxIndex (" ID255 "CatId %nvarchar%(255), Source %nvarchar%(255))",
    "CREATE TABLE VxIcons(" ID255 "IconId %nvarchar%(255), ObjType int)",
    "CREATE TABLE VxQueue (Id %nvarchar%(20) not null primary key, QueueName %nvarchar%(255), BinObj %image%)",
    "CREATE TABLE Sysfile (" ID255 "Record %ntext%, XMLData %ntext%, CRC32 int)",
    "CREATE TABLE VxSchema (" ID255
    "Name %nvarchar%(255), ObjType int, ObjTable int, Link %nvarchar%(255), Record %ntext%, XMLData %ntext%, "
    "BinObj %image%, CRC32 int)",
    "CREATE TABLE VxUsers (" ID255
    "Name %nvarchar%(255), ProjectGroup %nvarchar%(255), Record %ntext%, XMLData %ntext%, BinObj %image%, CRC32 int)",
    "CREATE TABLE VxForms (" ID255
    "Name %nvarchar%(255), Link %nvarchar%(255), ProjectGroup %nvarchar%(255), Record %ntext%, XMLData %ntext%, "
    "VBA %ntext%, CRC32 int, Version int)",
    "CREATE TABLE VxImages (" ID255
    "Name %nvarchar%(255), ProjectGroup %nvarchar%(255), Record %ntext%, XMLData %ntext%, BinObj %image%, "
    "CRC32 int, Version int)",
    "CREATE TABLE VxMacros (" ID255
    "Name %nvarchar%(255), ProjectGroup %nvarchar%(255), ObjType int, Record %ntext%, XMLData %ntext%, "
    "VBA %ntext%, CRC32 int, Version int)",
    "CREATE TABLE VxMenus (" ID255
    "Name %nvarchar%(255), ProjectGroup %nvarchar%(255), Record %ntext%, XMLData %ntext%, CRC32 int, Version int)",
    "CREATE TABLE VxModules (" ID255
    "Name %nvarchar%(255), ProjectGroup %nvarchar%(255), Record %ntext%, XMLData %ntext%, VBA %ntext%, "
    "CRC32 int, Version int)",
    "CREATE TABLE VxProfiles (" ID255 "Name %nvarchar%(255), Record %ntext%, XMLData %ntext%, CRC32 int, Version int)",
    "CREATE TABLE VxScreens (" ID255
    "Name %nvarchar%(255), ProjectGroup %nvarchar%(255), ObjType int, Link %nvarchar%(255), Record %ntext%, "
    "XMLData %ntext%, VBA %ntext%, BinObj %image%, CRC32 int, Version int)",
    "CREATE TABLE VxText (" ID255
    "Name %nvarchar%(255), Record %ntext%, XMLData %ntext%, AltId int, CRC32 int, Version int)",
    "CREATE TABLE VxThemes (" ID255 "Name %nvarchar%(255), Record %ntext%, XMLData %ntext%, CRC32 int, Version int)",
    "CREATE TABLE VxVocollect(" ID255
    "Name %nvarchar%(255), ProjectGroup %nvarchar%(255), Record %ntext%, XMLData %ntext%, CRC32 int, Version int)",
};
// Indexed by kind like the texts above. Kind 4 is SysFile here but Sysfile in its CREATE TABLE
// text; SQLite treats both as one table, while a comparison of the stored name does not.
const char* const kTableNames[17] = {"SysRoot", "VxIndex", "VxIcons",   "VxQueue",   "SysFile",    "VxSchema",
                                     "VxUsers", "VxForms", "VxImages",  "VxMacros",  "VxMenus",    "VxModules",
                                     "VxProfiles", "VxScreens", "VxText", "VxThemes", "VxVocollect"};

// Gives the text as SQLite receives it: %nvarchar%(255) becomes varchar(255), %ntext% becomes clob
// and %image% becomes blob.
std::string Expanded(std::string s) {
  for (auto [from, to] : {std::pair{"%nvarchar%", "varchar"}, {"%ntext%", "clob"}, {"%image%", "blob"}}) {
    // The search starts from the beginning after each replacement. It comes to an end because no
    // replacement contains a percent sign, so a name just put in is not found again.
    for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, std::string(from).size(), to);
  }
  return s;
}

TEST(AppDbSchema, TableTextsAreExact) {
  for (LONG kind = 0; kind < 17; ++kind) {
    CstrBuf ddl;
    // BuildTableDDL leaves the type macros in place; their expansion shows only in the database
    // itself.
    ASSERT_TRUE(CioVexlo::BuildTableDDL(kind, ddl));
    EXPECT_EQ(U8(ddl.GetText()), kDDL[kind]) << "kind " << kind;
    EXPECT_EQ(U8(CioVexlo::TableName(kind)), kTableNames[kind]);
  }
  for (LONG kind : {-1L, 17L, 100L}) {
    // The text starts as x to show that a refused kind also empties it, so an old statement cannot
    // be run by mistake.
    CstrBuf ddl(u"x");
    EXPECT_FALSE(CioVexlo::BuildTableDDL(kind, ddl));
    EXPECT_TRUE(ddl.IsEmpty());
    EXPECT_EQ(U8(CioVexlo::TableName(kind)), "");
  }
}

TEST(AppDbSchema, MakeDatabaseStoresTheExpandedTextsAndTheRelease) {
  auto db = Builder();
  ASSERT_TRUE(db.Build());
  std::string file = db.HostFile();
  for (int kind = 0; kind < 17; ++kind) {
    // The lookup in sqlite_master compares letter case, so kind 4 must be asked for in the
    // spelling of its CREATE TABLE text.
    std::string name = kind == 4 ? "Sysfile" : kTableNames[kind];
    EXPECT_EQ(Query(file, "select sql from sqlite_master where type = 'table' and name = '" + name + "'"),
              Expanded(kDDL[kind]));
  }
  // Exactly seventeen: creating the database must add no table beyond the listed kinds.
  EXPECT_EQ(Query(file, "select count(*) from sqlite_master where type = 'table'"), "17");
  EXPECT_EQ(Query(file, "select RootValue from SysRoot where Id = 'RelNo'"), "5.0.8.0");
  EXPECT_EQ(Query(file, "select RootValue from SysRoot where Id = 'VerInfo'"), "<none>");
}

TEST(AppDbSchema, KeyIsStoredScrambled) {
  auto db = Builder().Key(u"K3y");
  ASSERT_TRUE(db.Build());
  std::string stored = Query(db.HostFile(), "select RootValue from SysRoot where Id = 'VerInfo'");
  EXPECT_NE(stored, "K3y");
  // The scrambled form comes in whole groups of six characters, whatever the length of the key.
  EXPECT_EQ(stored.size() % 6, 0u);
  CioVexlo vx;
  DWORD flags = 0;
  ASSERT_TRUE(vx.Connect(db.ConnectionRecord().c_str(), 0, 0, &flags));
  CstrBuf key;
  // The last argument asks for the value to be unscrambled; the connection can do so because the
  // builder's record carries the same key.
  ASSERT_TRUE(vx.GetRootValue(nullptr, u"VerInfo", key, true));
  EXPECT_EQ(U8(key.GetText()), "K3y");
}

TEST(AppDbVersion, NumbersOfVersionTexts) {
  struct Case {
    const char16_t* text;
    LONG number;
  } cases[] = {
      {u"5.0.8.0", 5080}, {u"5", 500},     {u"5.0.3.0", 5030}, {u"5.0.7.1", 5071}, {u"", 0},
      {u"5a", 5100},      {u"v5", 2700},   {u"5-0 8", 1300},   {u"12345", 1500},   {nullptr, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CioVexlo::VersionNumber(c.text), c.number) << (c.text ? U8(c.text) : "null");
}

// The error log. The log writer does not make its folder, so a test that
// looks for records (or their absence) makes it first.
std::string ErrorLogFile() {
  CstrBuf folder(u"%APPDATA%\\Vexlo5");
  CioFile::CreateFolders(folder);
  CstrBuf log(u"%APPDATA%\\Vexlo5\\VexloErr.log");
  // Expansion changes the text in place and has to come before the conversion, since the test
  // reads the log by its Linux path.
  CioFile::ExpandPath(log);
  return vx::DeviceToLinuxPath(log.GetText());
}

// Builds a fresh database for each test but opens nothing, so that a test can alter the file
// before the first connection sees it. A fatal failure in SetUp makes gtest skip the test body, so
// tests may count on db and file being set.
class AppDbOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    db = std::make_unique<appdb::AppDbBuilder>(Builder());
    ASSERT_TRUE(db->Build());
    file = db->HostFile();
  }
  std::u16string Record() { return db->ConnectionRecord(); }
  std::unique_ptr<appdb::AppDbBuilder> db;
  std::string file;
};

TEST_F(AppDbOpen, OpensWithFlagOneAndWritesTheProbe) {
  CioVexlo vx;
  // Starts with bits that are not expected back, so a Connect that merely added its own flags
  // would be noticed.
  DWORD flags = 0xFF;
  ASSERT_TRUE(vx.Connect(Record().c_str(), 0, 0, &flags));
  EXPECT_EQ(flags, CioVexlo::kFlagOpen);
  EXPECT_FALSE(vx.IsReadOnly());
  // Opening writes a row named Now as a probe of whether the file takes writes. Its value consists
  // of digits only.
  std::string now = Query(file, "select RootValue from SysRoot where Id = 'Now'");
  EXPECT_FALSE(now.empty());
  EXPECT_EQ(now.find_first_not_of("0123456789"), std::string::npos) << now;
  EXPECT_EQ(vx.GetDatabaseVersion(nullptr), 5080);
  vx.Close();
  // Close resets the state as well: neither flags nor a connection remain that could make the
  // object look open.
  EXPECT_EQ(vx.GetFlags(), 0u);
  EXPECT_EQ(vx.GetConnection(), nullptr);
}

// Another program opening the file at the same moment (the queue tool run in
// a loop) writes a probe of its own, which may land between this one's write
// and its read-back: the file keeps writes all the same and is not taken for
// read-only media, which would refuse every transaction queued afterwards.
// Here the other program's probe lands once, right after this one's write.
TEST_F(AppDbOpen, AnotherProgramsProbeLandingBetweenWriteAndReadBackLeavesTheFileWritable) {
  // The trigger runs inside the update that Connect makes, so its 4242 is in place before Connect
  // reads the row back. The condition on Landed lets it act once; later probes go through
  // unchanged.
  ASSERT_TRUE(Sql(file,
                  "create table Landed (n int);"
                  "create trigger other after update on SysRoot when new.Id = 'Now' and "
                  "(select count(*) from Landed) = 0 begin insert into Landed values (1); "
                  "update SysRoot set RootValue = '4242' where Id = 'Now'; end;"));
  CioVexlo vx;
  DWORD flags = 0;
  ASSERT_TRUE(vx.Connect(Record().c_str(), 0, 0, &flags));
  // Shows that the foreign probe really landed. Without this the test would also pass if the
  // trigger had never fired.
  EXPECT_EQ(Query(file, "select count(*) from Landed"), "1");
  EXPECT_EQ(flags, CioVexlo::kFlagOpen);
  EXPECT_FALSE(vx.IsReadOnly());
  CbyteBuf data;
  // A queue write is the practical proof, since it is what a database taken for read-only refuses.
  EXPECT_TRUE(vx.SetQueue(u"q1", u"VxQueue", data));
}

// A power loss mid-write must not corrupt the applications: the connection
// keeps a rollback journal and syncs fully.
TEST_F(AppDbOpen, WritesGoThroughARollbackJournalWithFullSyncs) {
  CioVexlo vx;
  DWORD flags = 0;
  ASSERT_TRUE(vx.Connect(Record().c_str(), 0, 0, &flags));
  ASSERT_NE(vx.GetConnection(), nullptr);
  // The settings are asked on the class's own connection, because synchronous belongs to a
  // connection and another one would report its own value. The caller owns the recordset, hence
  // the unique_ptr.
  std::unique_ptr<CDBRecordset> rs(vx.GetConnection()->CreateRecordset());
  struct Case {
    const char16_t* pragma;
    const char16_t* value;
  } cases[] = {{u"PRAGMA journal_mode", u"delete"}, {u"PRAGMA synchronous", u"2"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(rs->Open(vx.GetConnection(), c.pragma, 3, 1, -1)) << U8(c.pragma);
    // In SQLite, delete is the rollback journal that is removed at commit, and synchronous 2 is
    // FULL.
    EXPECT_EQ(U8(rs->GetString(LONG{0}, true)), U8(c.value)) << U8(c.pragma);
    rs->Close();
  }
}

TEST_F(AppDbOpen, ScramblingFlagsFollowTheKeys) {
  // Builds the file again, now with a key, in place of the one from SetUp.
  db->Key(u"alpha");
  ASSERT_TRUE(db->Build());
  struct Case {
    const char16_t* key;  // the connection's key; null: none in the record
    DWORD flags;
  } cases[] = {{u"alpha", 0x03}, {u"beta", 0x07}, {nullptr, 0x07}};
  for (const Case& c : cases) {
    // Each case starts from the builder's record and changes nothing but the key, so a difference
    // in the flags can only come from it.
    CDBConnRecord rec(db->ConnectionRecord().c_str());
    if (c.key)
      rec.SetHexText(CDBConnRecord::kScramblerKey, c.key);
    else
      rec.SetField(CDBConnRecord::kScramblerKey, u"");
    CioVexlo vx;
    DWORD flags = 0;
    ASSERT_TRUE(vx.Connect(rec.GetText(), 0, 0, &flags));
    // All three cases connect. Flag 0x04 is added when the connection's key is not the database's,
    // and a missing key counts like a wrong one.
    EXPECT_EQ(flags, c.flags) << (c.key ? U8(c.key) : "none");
  }
}

TEST_F(AppDbOpen, OtherReleaseIsRefusedByTheEngineUntouched) {
  ASSERT_TRUE(Sql(file, "update SysRoot set RootValue = '5.0.7.1' where Id = 'RelNo'"));
  // Taken after the release was changed and before the first Connect. Comparing whole files shows
  // that a refused open leaves not even its probe behind.
  std::string before = ReadBytes(file);
  std::string logFile = ErrorLogFile();
  std::string logBefore = ReadBytes(logFile);
  CioVexlo vx;  // the engine build
  DWORD flags = 0xFF;
  EXPECT_FALSE(vx.Connect(Record().c_str(), 0, 0, &flags));
  // Refused with no flag; the object says why: a sound file of another
  // release (the configuration program keeps such a file aside).
  EXPECT_EQ(flags, 0u);
  EXPECT_TRUE(vx.IsOtherRelease());
  EXPECT_EQ(vx.GetConnection(), nullptr);
  EXPECT_EQ(U8(vx.GetErrorText()),
            "Invalid Vexlo database version, please rebuild and redeploy the application files.");
  EXPECT_EQ(ReadBytes(file), before);
  EXPECT_EQ(ReadBytes(logFile), logBefore);  // silent
  // Every object operation tries again and is refused again.
  CstrBuf rec;
  // These calls find no open connection and try to connect themselves, so they could be the ones
  // to alter the file; the byte comparison after them covers that.
  EXPECT_FALSE(vx.ReadObject(false, kObjForms, u"x", &rec, nullptr, nullptr, nullptr));
  EXPECT_FALSE(vx.WriteObject(kObjForms, u"x", u"r", nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(ReadBytes(file), before);
}

TEST_F(AppDbOpen, ToolBuildUpgradesAnotherRelease) {
  ASSERT_TRUE(Sql(file, "update SysRoot set RootValue = '5.0.7.1' where Id = 'RelNo'"));
  // The argument true makes this the tool build, the one difference from the refusal in the test
  // before.
  CioVexlo vx(true);
  DWORD flags = 0;
  ASSERT_TRUE(vx.Connect(Record().c_str(), 0, 0, &flags));
  EXPECT_EQ(flags, CioVexlo::kFlagOpen | CioVexlo::kFlagUpgraded);
  EXPECT_EQ(Query(file, "select RootValue from SysRoot where Id = 'RelNo'"), "5.0.8.0");
}

TEST_F(AppDbOpen, OlderVersionNameIsRead) {
  // Renames the release row to the older name Version and gives it the value 5. With no RelNo row
  // left, the release must be read from there and comes out as 500, which calls for the upgrade.
  ASSERT_TRUE(Sql(file, "update SysRoot set Id = 'Version', RootValue = '5' where Id = 'RelNo'"));
  CioVexlo vx(true);
  DWORD flags = 0;
  ASSERT_TRUE(vx.Connect(Record().c_str(), 0, 0, &flags));
  EXPECT_EQ(flags & CioVexlo::kFlagUpgraded, CioVexlo::kFlagUpgraded);  // 500, not 5080
  EXPECT_EQ(vx.GetDatabaseVersion(nullptr), 5080);                       // RelNo written now
}

TEST_F(AppDbOpen, Release5030GainsProjectGroupColumns) {
  // The three tables are made again in an older shape without ProjectGroup, and the release text
  // is set to match. Both are needed: the text leads to the upgrade, and the missing columns give
  // it something to do.
  for (const char* table : {"VxUsers", "VxMenus", "VxModules"}) {
    ASSERT_TRUE(Sql(file, std::string("drop table ") + table));
    ASSERT_TRUE(Sql(file, std::string("create table ") + table +
                              " (Id varchar(255) not null primary key, Name varchar(255), Record clob, "
                              "XMLData clob, CRC32 int, Version int)"));
  }
  ASSERT_TRUE(Sql(file, "update SysRoot set RootValue = '5.0.3.0' where Id = 'RelNo'"));
  CioVexlo vx(true);
  DWORD flags = 0;
  ASSERT_TRUE(vx.Connect(Record().c_str(), 0, 0, &flags));
  for (const char* table : {"VxUsers", "VxMenus", "VxModules"}) {
    EXPECT_EQ(Query(file, std::string("select count(*) from pragma_table_info('") + table +
                              "') where name = 'ProjectGroup'"),
              "1")
        << table;
  }
  // A database of this release is left as it is.
  CioVexlo again(true);
  ASSERT_TRUE(again.Connect(Record().c_str(), 0, 0, &flags));
  // The upgrade stored the new release, so the second open reports no upgrade and does not try to
  // add the columns again.
  EXPECT_EQ(flags, CioVexlo::kFlagOpen);
}

TEST_F(AppDbOpen, NoVerInfoRowMeansNoScrambling) {
  ASSERT_EQ(Query(file, "select count(*) from SysRoot where Id = 'VerInfo'"), "0");
  CDBConnRecord rec(Record().c_str());
  rec.SetHexText(CDBConnRecord::kScramblerKey, u"whatever");
  CioVexlo vx;
  DWORD flags = 0;
  ASSERT_TRUE(vx.Connect(rec.GetText(), 0, 0, &flags));
  // The database decides whether texts are scrambled. A key in the connection record changes
  // nothing here, not even as a mismatch flag.
  EXPECT_EQ(flags, CioVexlo::kFlagOpen);
}

TEST_F(AppDbOpen, UnwritableDatabaseOpensReadOnly) {
  // Writes to the system root fail as on read-only media.
  ASSERT_TRUE(Sql(file,
                  "update SysRoot set RootValue = 'earlier' where Id = 'Now';"
                  "create trigger ro1 before update on SysRoot begin select raise(abort, 'read-only'); end;"
                  "create trigger ro2 before insert on SysRoot begin select raise(abort, 'read-only'); end;"
                  "update SysRoot set RootValue = RootValue;"
                  "insert or replace into SysRoot (Id, RootValue) values ('Now', 'earlier')") == false);
  // The script above is expected to fail, because its closing update runs into ro1. This count
  // makes sure that the failure came after both triggers were in place.
  ASSERT_EQ(Query(file, "select count(*) from sqlite_master where type = 'trigger'"), "2");
  CioVexlo vx;
  DWORD flags = 0;
  ASSERT_TRUE(vx.Connect(Record().c_str(), 0, 0, &flags));
  // Being unwritable does not stop the open: Connect succeeds and says so in a flag, and the write
  // methods have to respect it.
  EXPECT_EQ(flags, CioVexlo::kFlagOpen | CioVexlo::kFlagReadOnly);
  EXPECT_TRUE(vx.IsReadOnly());
  // The triggers guard SysRoot only, so SQLite itself would accept this row in VxForms. The
  // refusal comes from the class and its read-only state.
  EXPECT_FALSE(vx.WriteObject(kObjForms, u"F", u"rec", nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(vx.DeleteObject(kObjForms, u"F"));
  CbyteBuf data;
  EXPECT_FALSE(vx.SetQueue(u"q1", u"VxQueue", data));
  LONG seqNo = -1;
  EXPECT_FALSE(vx.SetQueue(u"q1", u"VxQueue", data, &seqNo));
  // A refused queue write sets the number to 0, so the -1 from before the call must not survive.
  EXPECT_EQ(seqNo, 0);
  EXPECT_FALSE(vx.SetIcon(u"F", u"a\x01" "b\x01" "icon", kObjForms));
}

TEST_F(AppDbOpen, MissingFileWithCreateFlagIsReportedAndNotMade) {
  std::string host = file + ".missing";
  CDBConnRecord rec(Record().c_str());
  // The same file in its two spellings: this path goes into the connection record, while host is
  // the one the test reads from.
  std::u16string path = db->File() + u".missing";
  rec.SetField(CDBConnRecord::kDatabaseFile, path.c_str());
  CioVexlo vx;
  DWORD flags = 0;
  EXPECT_FALSE(vx.Connect(rec.GetText(), 0, 0, &flags));
  EXPECT_EQ(flags, CioVexlo::kFlagMissing);
  EXPECT_EQ(ReadBytes(host), "");
  EXPECT_NE(U8(vx.GetErrorText()).find("Failed to open Vexlo database: "), std::string::npos);
  // The missing file is reported by its flag only while the create option is set, as it is in the
  // builder's record. Without the option the open fails with no flag at all.
  rec.SetBool(CDBConnRecord::kCreateMissing, false);
  EXPECT_FALSE(vx.Connect(rec.GetText(), 0, 0, &flags));
  EXPECT_EQ(flags, 0u);
}

TEST_F(AppDbOpen, FilesThatAreNotApplicationDatabasesAreRefusedUntouched) {
  std::string real = ReadBytes(file);
  // Makes sure that the cuts to 1500 and 100 bytes below really remove something.
  ASSERT_GT(real.size(), 4096u);
  std::string garbage(5000, '\0');
  // A fixed pattern, so that a failure can be repeated. Its first byte is 11, not the S with which
  // an SQLite file begins.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 37 + 11);
  // Another program's SQLite file.
  std::string other = file + ".other";
  // This file is sound SQLite but has no SysRoot, so a check that stops at the file format would
  // accept it.
  ASSERT_TRUE(Sql(other, "create table t (a int); insert into t values (1)"));
  std::string otherBytes = ReadBytes(other);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"garbage", garbage},
      {"truncated", real.substr(0, 1500)},
      {"header only", real.substr(0, 100)},
      {"other SQLite file", otherBytes},
  };
  for (const Case& c : cases) {
    WriteBytes(file, c.bytes);
    // The size is taken before the connection and compared afterwards, since the log may hold
    // records of earlier tests. Unlike a file of another release, an invalid file must be logged.
    size_t logged = ReadBytes(ErrorLogFile()).size();
    CioVexlo vx(true);  // even the build that may upgrade and create
    DWORD flags = 0;
    EXPECT_FALSE(vx.Connect(Record().c_str(), 0, 0, &flags)) << c.what;
    EXPECT_GT(ReadBytes(ErrorLogFile()).size(), logged) << c.what << ": no error record";
    EXPECT_EQ(flags, CioVexlo::kFlagInvalid) << c.what;
    EXPECT_NE(U8(vx.GetErrorText()).find("Not a valid Vexlo database: "), std::string::npos) << c.what;
    CstrBuf out;
    // The read and the write each start from an object that failed to open. They must be refused
    // too, and must not create tables in a foreign file.
    EXPECT_FALSE(vx.ReadObject(false, kObjForms, u"F", &out, nullptr, nullptr, nullptr));
    EXPECT_FALSE(vx.WriteObject(kObjForms, u"F", u"r", nullptr, nullptr, nullptr, nullptr));
    // Closed before the comparison, so that anything written at closing would show as well.
    vx.Close();
    EXPECT_EQ(ReadBytes(file), c.bytes) << c.what << " was changed";
  }
}

// A SysRoot without any release text is of release 0: the tool build
// upgrades it, the engine refuses it as another release, untouched.
TEST_F(AppDbOpen, SysRootWithoutAnyReleaseIsAnotherRelease) {
  // Only the rows go and the table stays, which keeps the file a valid application database.
  // Dropping SysRoot itself makes it an invalid one.
  ASSERT_TRUE(Sql(file, "delete from SysRoot"));
  std::string before = ReadBytes(file);
  CioVexlo engine;
  DWORD flags = 0xFF;
  EXPECT_FALSE(engine.Connect(Record().c_str(), 0, 0, &flags));
  EXPECT_EQ(flags, 0u);
  EXPECT_TRUE(engine.IsOtherRelease());
  EXPECT_EQ(ReadBytes(file), before);
  CioVexlo tool(true);
  ASSERT_TRUE(tool.Connect(Record().c_str(), 0, 0, &flags));
  EXPECT_EQ(flags, CioVexlo::kFlagOpen | CioVexlo::kFlagUpgraded);
  EXPECT_FALSE(tool.IsOtherRelease());
  EXPECT_EQ(Query(file, "select RootValue from SysRoot where Id = 'RelNo'"), "5.0.8.0");
}

TEST_F(AppDbOpen, MakeDatabaseLeavesAnExistingFileWithoutTheCreateOption) {
  std::string before = ReadBytes(file);
  CioVexlo vx(true);
  EXPECT_FALSE(vx.MakeDatabase(false, Record().c_str(), u""));
  EXPECT_EQ(ReadBytes(file), before);
  EXPECT_NE(U8(vx.GetErrorText()).find("Vexlo database could not be created: "), std::string::npos);
  // A marker row: once it is gone, the file was made anew and not merely opened and completed.
  ASSERT_TRUE(Sql(file, "insert into VxForms (Id) values ('Old')"));
  EXPECT_TRUE(vx.MakeDatabase(true, Record().c_str(), u""));
  EXPECT_EQ(Query(file, "select count(*) from VxForms"), "0");
}

TEST_F(AppDbOpen, RootValuesQuoteTheirIds) {
  CioVexlo vx;
  DWORD flags = 0;
  ASSERT_TRUE(vx.Connect(Record().c_str(), 0, 0, &flags));
  ASSERT_TRUE(vx.SetRootValue(nullptr, u"it's", u"O'Brien's", false));
  ASSERT_TRUE(vx.SetRootValue(nullptr, u"it's", u"second", false));  // updates the same row
  CstrBuf out;
  ASSERT_TRUE(vx.GetRootValue(nullptr, u"it's", out, false));
  EXPECT_EQ(U8(out.GetText()), "second");
  EXPECT_EQ(Query(file, "select count(*) from SysRoot where Id = 'it''s'"), "1");
  // Counts the whole table, so a second row for it's or one under a mangled id would show.
  EXPECT_EQ(Query(file, "select count(*) from SysRoot"), "3");  // RelNo, Now, it's
  // A missing id is no error: the call succeeds and empties the output, which still held second.
  // Callers have to test the text, not the result.
  ASSERT_TRUE(vx.GetRootValue(nullptr, u"absent' or '1'='1", out, false));
  EXPECT_TRUE(out.IsEmpty());
}

TEST_F(AppDbOpen, ReconnectCodes) {
  // The list comes from the connection record and adds codes to the built-in ones. Its entries are
  // separated by \x01 and may be decimal or hex: 0x4D2 is 1234 and matches, while 0x4D3 is 1235
  // and does not. The entry 12345 must not match 1234 either, so whole numbers are compared. The
  // code 0x80004005 reopens by itself for subtype 6, but for subtype 5 only when listed.
  struct Case {
    int subtype;
    const char16_t* list;
    LONG code;
    bool reopens;
  } cases[] = {
      {6, u"", 11, true},
      {6, u"", 10054, true},
      {6, u"", 12541, true},
      {6, u"", 40002, true},
      {6, u"", static_cast<LONG>(0x8000FFFF), true},
      {6, u"", static_cast<LONG>(0x80040E4D), true},
      {6, u"", -1022, true},
      {6, u"", static_cast<LONG>(0x80004005), true},
      {5, u"", static_cast<LONG>(0x80004005), false},
      {5, u"0x80004005", static_cast<LONG>(0x80004005), true},
      {6, u"", 1234, false},
      {6, u"99\x01" "1234", 1234, true},
      {6, u"0x4D2", 1234, true},
      {6, u"0x4D3\x01" "12345", 1234, false},
  };
  for (const Case& c : cases) {
    CDBConnRecord rec(Record().c_str());
    rec.SetInt(CDBConnRecord::kSubtype, c.subtype);
    rec.SetField(CDBConnRecord::kReconnectCodes, c.list);
    CioVexlo vx;
    DWORD flags = 0;
    ASSERT_TRUE(vx.Connect(rec.GetText(), 0, 0, &flags));
    EXPECT_EQ(vx.ReconnectOnError(c.code), c.reopens) << c.code << " subtype " << c.subtype;
    // Reopened or not, the database must be open afterwards with the same flags as before.
    EXPECT_EQ(vx.GetFlags(), CioVexlo::kFlagOpen);
  }
}

TEST_F(AppDbOpen, EnsureOpenReopensAClosedDatabase) {
  CioVexlo vx;
  DWORD flags = 0;
  ASSERT_TRUE(vx.Connect(Record().c_str(), 0, 0, &flags));
  // Close drops the connection but not the record given to Connect, and EnsureOpen depends on that
  // record.
  vx.Close();
  EXPECT_TRUE(vx.EnsureOpen());
  EXPECT_EQ(vx.GetFlags(), CioVexlo::kFlagOpen);
  CioVexlo never;
  EXPECT_FALSE(never.EnsureOpen());  // no record given yet
}

TEST_F(AppDbOpen, FailedReopenDuringTheErrorWalkEndsCleanly) {
  // Error 1 (SQLite's generic error) asks for a reopen; the reopen then finds
  // the file no longer an application database.
  CDBConnRecord rec(Record().c_str());
  rec.SetField(CDBConnRecord::kReconnectCodes, u"1");
  CioVexlo vx;
  DWORD flags = 0;
  ASSERT_TRUE(vx.Connect(rec.GetText(), 0, 0, &flags));
  // The table disappears through another connection while vx is still open, so vx learns of it
  // only at its next access.
  ASSERT_TRUE(Sql(file, "drop table SysRoot"));
  EXPECT_FALSE(vx.EnsureOpen());
  // The state is that of the failed reopen and not of the earlier good one. Without a connection
  // left, the later read has to try again and is refused.
  EXPECT_EQ(vx.GetFlags(), CioVexlo::kFlagInvalid);
  EXPECT_EQ(vx.GetConnection(), nullptr);
  CstrBuf out;
  EXPECT_FALSE(vx.ReadObject(false, kObjForms, u"F", &out, nullptr, nullptr, nullptr));
}

// Two programs opening one application database at the same moment (the
// engine starting while the queue tool, the configuration program or the
// node opens it), round after round: slots 4r+2i and 4r+2i+1 hold process i's
// flags and how long its open took in round r.
constexpr int kOpenRounds = 10;

// Runs in a process of its own, started by the test below. An exit code other than 0 reports a
// shared start line that could not be used or a meeting that failed, and the parent checks for it.
VEXLO_TEST_CHILD(appdb_open_together) {
  // args: start-line file, process number, connection record
  vxtest::StartLine line(args.at(0), 2, false);
  const int me = std::stoi(args.at(1));
  const std::u16string record = U16(args.at(2));
  if (!line.Ok()) return 2;
  for (int round = 0; round < kOpenRounds; ++round) {
    // Each round has two meetings, an even number before the open and an odd one after the close:
    // round 3 uses 6 and 7. The first makes the two opens start together, and the second keeps a
    // slower process from slipping into the next round.
    if (!line.Meet(2 * round)) return 3;
    const auto start = std::chrono::steady_clock::now();
    CioVexlo vx;
    DWORD flags = 0;
    // The result is not looked at, because the flags stored below tell the parent more: a failed
    // open lacks the open flag.
    vx.Connect(record.c_str(), 0, 0, &flags);
    const auto took = std::chrono::steady_clock::now() - start;
    // In round 3, process 1 writes its flags to slot 14 and its milliseconds to slot 15, so the
    // two processes do not share a slot.
    line.Slot(4 * round + 2 * me) = static_cast<int>(flags);
    line.Slot(4 * round + 2 * me + 1) =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    // Closing before the second meeting lets the next round start with the file open in neither
    // process.
    vx.Close();
    if (!line.Meet(2 * round + 1)) return 3;
  }
  return 0;
}

TEST_F(AppDbOpen, TwoProgramsOpeningAtOnceBothOpenWritableWithoutWaitingForTheTimeOut) {
  const std::string startLine = file + ".line";
  // The parent sets up the start line with true before it starts the children, which attach to the
  // same file with false.
  vxtest::StartLine line(startLine, 2, true);
  ASSERT_TRUE(line.Ok());
  const std::string record = U8(Record().c_str());
  const int first = vxtest::SpawnChild("appdb_open_together", {startLine, "0", record});
  const int second = vxtest::SpawnChild("appdb_open_together", {startLine, "1", record});
  // Both children must have ended before the slots are read, or later rounds might not be filled
  // in yet.
  EXPECT_EQ(vxtest::WaitChild(first, 600000), 0);
  EXPECT_EQ(vxtest::WaitChild(second, 600000), 0);
  for (int round = 0; round < kOpenRounds; ++round) {
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", process " << i);
      // The flags must be exactly the open one: a read-only bit here would mean that one process
      // took the other's probe for a file that loses writes.
      EXPECT_EQ(static_cast<DWORD>(line.Slot(4 * round + 2 * i).load()), CioVexlo::kFlagOpen);
      // The busy time-out is 15 s; an open that meets another one waits moments.
      EXPECT_LT(line.Slot(4 * round + 2 * i + 1).load(), 5000);
    }
  }
}

}  // namespace
