// The engine's data connections with the real local database connector,
// started by ProgID through the COM layer (this program does not link it).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "data/CDBConnRecord.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Library.h"
#include "platform/kernel/Path.h"
#include "tests/data/DataEnvFake.h"
#include "tests/support/ClockDriver.h"
#include "tests/support/LocalDbLibrary.h"

using namespace datatest;

namespace {

std::u16string DbRecord(int kind, const std::u16string& source, const std::u16string& file, int openOption = 0) {
  CDBConnRecord rec;
  rec.SetInt(CDBConnRecord::kKind, kind);
  rec.SetInt(CDBConnRecord::kSubtype, 6);
  rec.SetField(CDBConnRecord::kSourceName, source.c_str());
  rec.SetInt(CDBConnRecord::kOpenOption, openOption);
  rec.SetInt(CDBConnRecord::kEngineType, 3);
  rec.SetField(CDBConnRecord::kDatabaseFile, (u"\\data\\" + file + u".db").c_str());
  return rec.GetText();
}

bool MakeFile(const std::u16string& file, const char* sql) {
  CreateDirectoryW(u"\\data", nullptr);
  std::string host = vx::DeviceToLinuxPath((u"\\data\\" + file + u".db").c_str());
  std::remove(host.c_str());
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(host.c_str(), &db) == SQLITE_OK && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

std::u16string Read(IioDB* db, const std::u16string& sql) {
  BSTR s = SysAllocString(sql.c_str());
  BSTR rows = nullptr;
  db->Read(s, &rows, VARIANT_FALSE, nullptr);
  std::u16string out = rows ? rows : u"";
  SysFreeString(rows);
  SysFreeString(s);
  return out;
}

void Execute(IioDB* db, const std::u16string& sql) {
  BSTR s = SysAllocString(sql.c_str());
  db->Execute(s, nullptr);
  SysFreeString(s);
}

class DataConn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(vxtest::CallLocalDb("DllRegisterServer"), S_OK);
  }
};

}  // namespace

TEST_F(DataConn, TransactionAndUserDatabasesThroughOneConnector) {
  ASSERT_TRUE(MakeFile(u"dc_trans", "create table Scans (Code text)"));
  ASSERT_TRUE(MakeFile(u"dc_users", "create table Users (Id text); insert into Users values ('ann')"));
  FakeEnv env;
  CioDataConn& trans = env.AddConnection(DbRecord(2, u"Trans", u"dc_trans", 1));
  CioDataConn& users = env.AddConnection(DbRecord(3, u"Users", u"dc_users", 1));
  EXPECT_EQ(trans.GetState(), CioDataConn::kIdle);
  // Project start: every connection's connector, none opened yet (open option 1).
  EXPECT_TRUE(trans.StartConnector(false));
  EXPECT_TRUE(users.StartConnector(false));
  EXPECT_EQ(env.connectors.size(), 1u);  // one connector object for the library
  ASSERT_NE(trans.GetDB(), nullptr);
  EXPECT_NE(trans.GetWindow(), users.GetWindow());

  // Acquiring opens the connection made at the start (it used to make a
  // second one and leave the first running) and waits until it is open.
  HWND started = trans.GetWindow();
  ASSERT_TRUE(trans.AcquireDatabase(false, false));
  EXPECT_EQ(trans.GetWindow(), started);
  ASSERT_TRUE(users.AcquireDatabase(false, false));
  EXPECT_EQ(trans.GetState(), CioDataConn::kOpen);
  EXPECT_EQ(trans.GetUseCount(), 1);
  Execute(trans.GetDB(), u"insert into Scans values ('A''1')");
  EXPECT_EQ(Read(trans.GetDB(), u"select Code from Scans"), u"A'1");
  EXPECT_EQ(Read(users.GetDB(), u"select Id from Users"), u"ann");
  EXPECT_TRUE(trans.ConnTest());
  trans.Release();
  users.Release();
  EXPECT_EQ(trans.GetUseCount(), 0);

  HWND tw = trans.GetWindow();
  trans.ReleaseAndClose();
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(tw); }));
  EXPECT_EQ(trans.GetState(), 0);  // the connector reported the window gone
}

// The host hands out a pooled connector that answers closed, again and again:
// with the no-prompt flag the acquire fails after the first ask; without it,
// the thread's messages are pumped between asks and after the wait the user
// is asked to retry, and Cancel ends it. Never an endless round.
TEST_F(DataConn, APooledConnectionThatNeverOpensEndsWithinItsBound) {
  ASSERT_TRUE(MakeFile(u"dc_pool", "create table T (x)"));
  FakeEnv env;
  CioDataConn& closed = env.AddConnection(DbRecord(3, u"Closed", u"dc_pool", 1));
  ASSERT_TRUE(closed.StartConnector(false));  // made, never opened
  ASSERT_NE(closed.GetDB(), nullptr);
  env.pooled = closed.GetDB();
  std::u16string record = DbRecord(3, u"Pooled", u"dc_pool");
  CDBConnRecord pooledRecord;
  pooledRecord.SetText(record.c_str());
  pooledRecord.SetInt(CDBConnRecord::kPooled, 1);
  CioDataConn& pooled = env.AddConnection(pooledRecord.GetText());
  vx::SetVirtualClock(true);
  vxtest::ClockDriver driver;
  EXPECT_FALSE(pooled.AcquireDatabase(true, false));
  EXPECT_EQ(env.poolAsks, 1);
  EXPECT_EQ(env.errors.back(), u"Pooled||source is closed / unavailable");
  env.poolAsks = 0;
  env.retries = 1;
  const uint64_t start = vx::ClockNow();
  EXPECT_FALSE(pooled.AcquireDatabase(false, false));
  const uint64_t took = vx::ClockNow() - start;
  driver.Stop();
  vx::SetVirtualClock(false);
  EXPECT_EQ(env.retries, -1);  // asked twice: Retry, then Cancel
  EXPECT_GE(took, 2 * CioDataConn::kWaitLimit);
  EXPECT_LT(took, 2 * CioDataConn::kWaitLimit + 1000);
  // About one ask per pass of 50 ms (a pass may end early when a message
  // comes), not a busy round.
  EXPECT_LE(env.poolAsks, 2 * static_cast<int>(took / CioDataConn::kPumpWait) + 10);
  EXPECT_TRUE(env.running);
  EXPECT_EQ(env.errors.back(), u"Pooled||source is closed / unavailable");
  EXPECT_EQ(pooled.GetUseCount(), 0);
}

TEST_F(DataConn, WrongKindsAndUnreachableSourcesReportToTheErrorList) {
  FakeEnv env;
  CioDataConn& erp = env.AddConnection(u"5\u000430\u0004Erp");
  EXPECT_FALSE(erp.AcquireDatabase(true, false));
  ASSERT_EQ(env.errors.size(), 1u);
  EXPECT_EQ(env.errors[0], u"Erp||source specified is not a database connection");
  // An enterprise subtype without a connector library: nothing to start, and
  // with the no-prompt flag the acquire fails at once.
  EXPECT_EQ(CioDataConn::LibraryFor(5, 30), nullptr);
  EXPECT_FALSE(erp.StartConnector(true));
  EXPECT_FALSE(erp.AcquireEnterprise(true, false));
  EXPECT_EQ(env.errors.back(), u"Erp||source is closed / unavailable");

  CioDataConn& missing = env.AddConnection(DbRecord(3, u"Gone", u"dc_nowhere"));
  EXPECT_FALSE(missing.AcquireDatabase(true, false));
  EXPECT_EQ(env.errors.back(), u"Gone||source is closed / unavailable");
  EXPECT_EQ(missing.GetUseCount(), 0);
}

TEST_F(DataConn, NamesTheLibraryOfEveryKind) {
  EXPECT_EQ(std::u16string(CioDataConn::LibraryFor(2, 0)), u"VexloLocalDb");
  EXPECT_EQ(std::u16string(CioDataConn::LibraryFor(3, 6)), u"VexloLocalDb");
  EXPECT_EQ(std::u16string(CioDataConn::LibraryFor(4, 0)), u"VexloDataB");
  EXPECT_EQ(std::u16string(CioDataConn::LibraryFor(5, 33)), u"VexloDataD");
  EXPECT_EQ(std::u16string(CioDataConn::LibraryFor(5, 37)), u"VexloDataE");
  EXPECT_EQ(std::u16string(CioDataConn::LibraryFor(6, 0)), u"VexloDataF");
  EXPECT_EQ(CioDataConn::LibraryFor(1, 0), nullptr);
}
