#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "DataTestUtil.h"
#include "common/CioFile.h"
#include "data/CSQLiteRecordset.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Sync.h"
#include "tests/support/TestSupport.h"

using namespace datatest;

namespace {

TEST(CSQLiteConn, OpenNeedsAPathAndAnExistingFile) {
  CSQLiteConn conn;
  CstrBuf empty(u"3\u00046");
  EXPECT_FALSE(conn.Open(empty));
  EXPECT_EQ(U8(conn.GetErrorText()), "database not specified");

  CreateDirectoryW(u"\\data", nullptr);
  CstrBuf missing = Record(u"missing");
  EXPECT_FALSE(conn.Open(missing));
  EXPECT_FALSE(conn.IsOpen());
  EXPECT_EQ(U8(conn.GetErrorText()), "database not specified");  // unchanged: a missing file has no message

  EXPECT_TRUE(conn.Create(false, missing));
  EXPECT_TRUE(conn.IsOpen());
  EXPECT_EQ(conn.GetDialect(), 0);  // Create does not read the subtype
  EXPECT_TRUE(conn.Close());
  EXPECT_FALSE(conn.IsOpen());
  EXPECT_TRUE(conn.Open(missing));
  EXPECT_EQ(conn.GetDialect(), 6);
}

TEST(CSQLiteConn, CreateWithReplaceStartsEmpty) {
  CSQLiteConn conn;
  ASSERT_TRUE(CreateDb(conn, u"replace"));
  ASSERT_TRUE(conn.Execute(u"create table t (a int)"));
  // Creating again while open closes the old handle first.
  ASSERT_TRUE(conn.Create(true, Record(u"replace")));
  EXPECT_FALSE(conn.Execute(u"insert into t values (1)"));
  EXPECT_TRUE(conn.Execute(u"create table t (a int)"));
}

TEST(CSQLiteConn, FolderMacrosExpandInTheRecord) {
  CSQLiteConn conn;
  WCHAR folder[MAX_PATH] = {};
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, folder, CSIDL_APPDATA, TRUE));
  for (const char16_t* macro : {u"%appdata%", u"%UserData%"}) {
    CstrBuf path(macro);
    conn.ExpandFolderMacros(path);
    EXPECT_EQ(std::u16string(path.GetBuffer()), std::u16string(folder));
  }
  CDBConnRecord rec;
  rec.SetField(CDBConnRecord::kDatabaseFile, u"%APPDATA%\\macro.db");
  ASSERT_TRUE(conn.Create(false, CstrBuf(rec.GetText())));
  std::u16string expected = std::u16string(folder) + u"\\macro.db";
  EXPECT_TRUE(CioFile::Exists(expected.c_str()));
}

TEST(CSQLiteConn, ExecuteAndTransactions) {
  CSQLiteConn conn;
  ASSERT_TRUE(CreateDb(conn, u"exec"));
  EXPECT_TRUE(conn.Execute(u"PRAGMA journal_mode = OFF;"));
  EXPECT_TRUE(conn.Execute(u"create table t (a int, b text)"));
  EXPECT_TRUE(conn.Execute(u"insert into t values (1, 'x')"));  // SQLITE_DONE
  EXPECT_TRUE(conn.Execute(u"select a from t"));                  // SQLITE_ROW
  EXPECT_TRUE(conn.Execute(u"create table wr (k text primary key) without rowid"));
  EXPECT_TRUE(conn.Execute(u"select k from wr"));  // no row identifier to add: run as written
  EXPECT_FALSE(conn.Execute(u"insert into nowhere values (1)"));
  EXPECT_NE(U8(conn.GetErrorText()).find("no such table"), std::string::npos);

  EXPECT_FALSE(conn.CommitTrans());  // no transaction open
  EXPECT_TRUE(conn.BeginTrans());
  EXPECT_FALSE(conn.BeginTrans());  // no nesting
  EXPECT_TRUE(conn.Execute(u"insert into t values (2, 'y')"));
  EXPECT_TRUE(conn.RollbackTrans());
  EXPECT_TRUE(conn.BeginTrans());
  EXPECT_TRUE(conn.Execute(u"insert into t values (3, 'z')"));
  EXPECT_TRUE(conn.CommitTrans());

  CSQLiteRecordset rs(CSQLiteConn::kBusyTimeout);
  ASSERT_TRUE(rs.Open(&conn, u"select a from t order by a", 3, 1, -1));
  CstrBuf rows;
  rs.GetRows(rows);
  EXPECT_EQ(U8(rows.GetBuffer()), "1\x01" "3");

  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(conn.GetHandle(), "pragma journal_mode", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "off");
  sqlite3_finalize(st);
}

// Every statement of a text runs in turn; the first failure ends the run
// with its error, and nothing after it runs.
TEST(CSQLiteConn, ExecuteRunsEveryStatementOfTheText) {
  CSQLiteConn conn;
  ASSERT_TRUE(CreateDb(conn, u"multi"));
  EXPECT_TRUE(conn.Execute(u"create table t (a int); insert into t values (1);; insert into t values (2) -- done\n"));
  // A SELECT first is rewritten; the statements after it still run as written.
  EXPECT_TRUE(conn.Execute(u"select a from t order by 1; insert into t values (3)"));
  EXPECT_FALSE(conn.Execute(u"insert into t values (4); insert into nowhere values (5); insert into t values (6)"));
  EXPECT_NE(U8(conn.GetErrorText()).find("no such table: nowhere"), std::string::npos);
  EXPECT_FALSE(conn.Execute(u"insert into t values (7); selec 8"));  // 7 stays, the error is the answer
  EXPECT_FALSE(conn.Execute(u" ; -- nothing to run\n"));
  CSQLiteRecordset rs(CSQLiteConn::kBusyTimeout);
  ASSERT_TRUE(rs.Open(&conn, u"select a from t order by a", 3, 1, -1));
  CstrBuf rows;
  rs.GetRows(rows);
  EXPECT_EQ(U8(rows.GetBuffer()), "1\x01" "2\x01" "3\x01" "4\x01" "7");
}

TEST(CSQLiteConn, ClosedConnectionRefusesWork) {
  CSQLiteConn conn;
  EXPECT_FALSE(conn.Execute(u"select 1"));
  EXPECT_FALSE(conn.BeginTrans());
  EXPECT_FALSE(conn.CommitTrans());
  EXPECT_FALSE(conn.RollbackTrans());
  LONG native = -1, code = -1;
  CstrBuf text(u"x");
  EXPECT_FALSE(conn.GetError(true, native, code, text));
  EXPECT_EQ(native, 0);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(conn.Step(nullptr), SQLITE_ERROR);
}

TEST(CSQLiteConn, ErrorWalkGivesOneError) {
  CSQLiteConn conn;
  ASSERT_TRUE(CreateDb(conn, u"errors"));
  EXPECT_FALSE(conn.Execute(u"selec nonsense"));
  LONG native = 0, code = 0;
  CstrBuf text;
  std::vector<std::string> walked;
  for (bool first = true; conn.GetError(first, native, code, text); first = false) {
    walked.push_back(U8(text.GetBuffer()));
    EXPECT_EQ(native, SQLITE_ERROR);
    EXPECT_EQ(code, SQLITE_ERROR);
    if (walked.size() > 5) break;
  }
  ASSERT_EQ(walked.size(), 1u);
  EXPECT_NE(walked[0].find("syntax error"), std::string::npos);
  EXPECT_FALSE(conn.GetError(false, native, code, text));
  EXPECT_EQ(native, 0);
  EXPECT_TRUE(text.IsEmpty());
}

// ---- Busy databases -----------------------------------------------------------
//
// A lock held by another connection (mostly another process) is waited for in
// real time, whatever the system's clock does: these run with the clock
// virtual and standing still, as the off-screen client's does.

// Real milliseconds until the worker is done (or `limitMs` passed).
uint64_t WaitDone(const std::atomic<bool>& done, uint64_t limitMs) {
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  while (!done.load() && elapsed() < limitMs) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return elapsed();
}

class BusyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDb(conn, u"busy"));
    ASSERT_TRUE(conn.Execute(u"create table t (a int)"));
    ASSERT_TRUE(conn.Execute(u"insert into t values (1)"));
    ASSERT_EQ(sqlite3_open(HostFile(u"busy").c_str(), &other), SQLITE_OK);
    // The peer's COMMIT may meet the waiting statement in the middle of a retry.
    sqlite3_busy_timeout(other, 10000);
    vx::SetVirtualClock(true);
  }
  void TearDown() override {
    vx::SetVirtualClock(false);
    sqlite3_close(other);
  }
  LONG Count() {
    CSQLiteRecordset rs(CSQLiteConn::kBusyTimeout);
    if (!rs.Open(&conn, u"select count(*) from t", 3, 1, -1)) return -1;
    return rs.GetLong(static_cast<LONG>(0));
  }
  CSQLiteConn conn;
  sqlite3* other = nullptr;
};

TEST_F(BusyTest, WriterWaitsForTheLockAndThenSucceeds) {
  ASSERT_TRUE(Exec(other, "BEGIN IMMEDIATE; INSERT INTO t VALUES (2);"));
  std::atomic<bool> done{false};
  bool ok = false;
  std::thread worker([&] {
    ok = conn.Execute(u"insert into t values (3)");
    done = true;
  });
  WaitDone(done, 1500);
  EXPECT_FALSE(done.load()) << "the writer gave up while the lock was held";
  EXPECT_TRUE(Exec(other, "COMMIT;"));
  // Let go of, the lock is taken within the writer's next tries.
  EXPECT_LT(WaitDone(done, 10000), 10000u);
  worker.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(Count(), 3);
}

TEST_F(BusyTest, WriterGivesUpCleanlyAndLosesNothing) {
  ASSERT_TRUE(Exec(other, "BEGIN IMMEDIATE; INSERT INTO t VALUES (2);"));
  std::atomic<bool> done{false};
  bool ok = true;
  std::thread worker([&] {
    ok = conn.Execute(u"insert into t values (3)");
    done = true;
  });
  const uint64_t waited = WaitDone(done, 4 * CSQLiteConn::kBusyTimeout);
  worker.join();
  EXPECT_FALSE(ok);
  // A step retries for 15 s of real time.
  EXPECT_GE(waited, CSQLiteConn::kBusyTimeout - 100);
  LONG native = 0, code = 0;
  CstrBuf text;
  ASSERT_TRUE(conn.GetError(true, native, code, text));
  EXPECT_EQ(code, SQLITE_BUSY);
  EXPECT_EQ(U8(text.GetBuffer()), "database is locked");
  // The other connection's work is intact and commits; this one can write again.
  ASSERT_TRUE(Exec(other, "COMMIT;"));
  EXPECT_EQ(Count(), 2);
  EXPECT_TRUE(conn.Execute(u"insert into t values (3)"));
  EXPECT_EQ(Count(), 3);
}

TEST_F(BusyTest, ReaderFailsInsteadOfSeeingAnEmptyResult) {
  // An exclusive lock keeps readers out too.
  ASSERT_TRUE(Exec(other, "BEGIN EXCLUSIVE; INSERT INTO t VALUES (2);"));
  std::atomic<bool> done{false};
  bool opened = true;
  bool eof = false;
  CSQLiteRecordset rs(CSQLiteConn::kBusyTimeout);
  std::thread worker([&] {
    opened = rs.Open(&conn, u"select a from t", 3, 1, -1);
    eof = rs.IsEOF();
    done = true;
  });
  const uint64_t waited = WaitDone(done, 4 * CSQLiteConn::kBusyTimeout);
  worker.join();
  EXPECT_FALSE(opened);
  EXPECT_TRUE(eof);
  EXPECT_GE(waited, CSQLiteConn::kBusyTimeout - 100);
  EXPECT_EQ(U8(rs.GetErrorText()), "database is locked");
  EXPECT_EQ(rs.GetFieldCount(), 0);
  ASSERT_TRUE(Exec(other, "COMMIT;"));
  EXPECT_EQ(Count(), 2);
}

}  // namespace

// ---- A lock held by another process ------------------------------------------------

namespace {

const WCHAR kReleaseMutex[] = u"vx_test_data_busy_release";

// Holds the write lock on the file until the parent lets go of the named mutex.
VEXLO_TEST_CHILD(hold_write_lock) {
  sqlite3* db = nullptr;
  if (sqlite3_open(HostFile(u"busy_process").c_str(), &db) != SQLITE_OK) return 2;
  sqlite3_busy_timeout(db, 10000);  // the parent's probe may hold the lock a moment
  if (!Exec(db, "BEGIN IMMEDIATE; INSERT INTO t VALUES (20);")) return 3;
  HANDLE release = CreateMutexW(nullptr, FALSE, kReleaseMutex);
  if (!release || WaitForSingleObject(release, 60000) == WAIT_TIMEOUT) return 4;
  bool committed = Exec(db, "COMMIT;");
  ReleaseMutex(release);
  CloseHandle(release);
  sqlite3_close(db);
  return committed ? 0 : 5;
}

TEST(CSQLiteConnProcess, WriterWaitsForAnotherProcess) {
  CSQLiteConn conn;
  ASSERT_TRUE(CreateDb(conn, u"busy_process"));
  ASSERT_TRUE(conn.Execute(u"create table t (a int)"));
  HANDLE release = CreateMutexW(nullptr, TRUE, kReleaseMutex);
  ASSERT_NE(release, nullptr);
  int child = vxtest::SpawnChild("hold_write_lock");
  ASSERT_GT(child, 0);
  // Wait until the child holds the lock: taking it ourselves must fail.
  sqlite3* probe = nullptr;
  ASSERT_EQ(sqlite3_open(HostFile(u"busy_process").c_str(), &probe), SQLITE_OK);
  // A loaded machine may take long to start the child: wait on real time, and
  // only go on once the lock is really held.
  bool held = false;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!held && std::chrono::steady_clock::now() < giveUp) {
    held = sqlite3_exec(probe, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_BUSY;
    if (!held) {
      sqlite3_exec(probe, "ROLLBACK", nullptr, nullptr, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  sqlite3_close(probe);
  ASSERT_TRUE(held) << "the child never took the write lock";

  vx::SetVirtualClock(true);
  std::atomic<bool> done{false};
  bool ok = false;
  std::thread worker([&] {
    ok = conn.Execute(u"insert into t values (1)");
    done = true;
  });
  WaitDone(done, 1500);
  EXPECT_FALSE(done.load());
  ReleaseMutex(release);
  // The child commits in real time, and the writer, whose clock stands still,
  // takes the lock after it.
  EXPECT_EQ(vxtest::WaitChild(child), 0);
  EXPECT_LT(WaitDone(done, 10000), 10000u);
  worker.join();
  vx::SetVirtualClock(false);
  CloseHandle(release);
  EXPECT_TRUE(ok);
  CSQLiteRecordset rs(CSQLiteConn::kBusyTimeout);
  ASSERT_TRUE(rs.Open(&conn, u"select a from t order by a", 3, 1, -1));
  CstrBuf rows;
  rs.GetRows(rows);
  EXPECT_EQ(U8(rows.GetBuffer()), "1\x01" "20");
}

}  // namespace
