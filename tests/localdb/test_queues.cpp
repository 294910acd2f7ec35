// Transaction queues through IioDB: the tables, an item's life, the imports
// of device transactions, and what survives a program killed mid-write.
#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>

#include "common/CbyteBuf.h"
#include "platform/kernel/Clock.h"
#include "tests/localdb/CallArgs.h"
#include "tests/localdb/EngineHost.h"
#include "tests/localdb/LocalDbTestUtil.h"
#include "tests/support/ExpectBytes.h"
#include "tests/support/TestSupport.h"

using namespace localdbtest;
using vxtest::Bytes;
using vxtest::ExpectBytes;

namespace {

// An item record: date, time, Source, Name, Record, FormId, UserId, DeviceNo, IPAddress, DevGuid.
Bytes Item(long date, long time, const char* name, const char* record, const char* guid = "DEV-1") {
  // The fields follow the order in which tmAddItem takes them. The fixed texts, the device number
  // 7 and the address appear again in the row that AnItemLivesFromAddThroughUpdateToPost builds by
  // hand, so a change here needs the same change there.
  return ExpectBytes{}.i32(date).i32(time).text("Scanner").text(name).text(record).text("frmScan").text("ann")
      .i16(7).text("10.0.0.9").text(guid).b;
}

// Each test opens a database of its own by name and then works through db, while file lets Sql
// read the same database from the side. That second view checks what was stored rather than what
// the engine reports.
class Queues : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(RegisterConnector(), S_OK); }
  // The virtual clock moves when a test advances it, so the ten-second rule of tmCheckItems can be
  // tested without waiting.
  void SetUp() override { vx::SetVirtualClock(true); }
  void TearDown() override {
    // A test that never calls Open leaves w null and has no connection to end. The connection ends
    // before the real clock returns.
    if (w) Engine::End(w);
    vx::SetVirtualClock(false);
  }
  vx::ComPtr<IioDB>& Open(const std::u16string& name) {
    EXPECT_TRUE(MakeDb(name));
    file = HostFile(name);
    db = engine.Connect(Record(2, name), 1, &w);
    LONG state = 0;
    db->ConnOpen(&state);
    EXPECT_EQ(state, kIoStateOpen);
    return db;
  }
  bool Create(const std::u16string& q) {
    // Success is told in two ways: the HRESULT is S_OK even for a refused action, and ok says
    // whether it was done. Starting at VARIANT_FALSE makes a call that writes nothing count as a
    // failure.
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(db->tmCreateQueue(B(q), &ok), S_OK);
    return ok == VARIANT_TRUE;
  }
  // Returns the number the queue gave the item, or -1 if the add was refused. The array stays the
  // caller's, so it is destroyed here after the call.
  LONG Add(const std::u16string& q, const Bytes& record) {
    SAFEARRAY* sa = ArrayOf(record);
    LONG n = -1;
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(db->tmAddItem(B(q), &sa, &n, &ok), S_OK);
    SafeArrayDestroy(sa);
    return ok == VARIANT_TRUE ? n : -1;
  }
  Engine engine;
  HWND w = nullptr;
  vx::ComPtr<IioDB> db;
  std::string file;
};

}  // namespace

TEST_F(Queues, CreateQueueWritesTheThreeTablesWithTheirExactStatements) {
  Open(u"ddl");
  for (const char* q : {"Orders", "VxQueue"}) {
    // The range constructor widens each char to one UTF-16 unit, which is right for these plain
    // ASCII names.
    ASSERT_TRUE(Create(std::u16string(q, q + std::strlen(q))));
    for (const char* suffix : {"", "_Completed", "_Failed"}) {
      std::string table = std::string(q) + suffix;
      std::string expected = "CREATE TABLE " + table +
          " (SeqNo int primary key, TranDate int, TranTime int, Source varchar(50) NULL, Name varchar(255) NULL, "
          "Record clob NULL, FormId varchar(255) NULL, UserId varchar(255) NULL, DeviceNo smallint, "
          "IPAddress varchar(15) NULL, DevGuid varchar(40) NULL, ExecDate int, ExecTime int, Status smallint)\n";
      // SQLite keeps the statement as it was given, apart from the first two words' case.
      std::string stored = Sql(file, "select sql from sqlite_master where name = '" + table + "'");
      // Twelve is the length of "CREATE TABLE". A missing table gives a shorter result, which is
      // left alone so that the comparison below shows it as it came.
      if (stored.size() > 12) stored.replace(0, 12, "CREATE TABLE");
      EXPECT_EQ(stored, expected);
    }
  }
  EXPECT_EQ(Sql(file, "select sql from sqlite_master where name = 'Vexlo_Control'"),
            "CREATE TABLE Vexlo_Control (Id varchar(255) not null primary key, SeqNo int)\n");
  EXPECT_TRUE(Create(u"Orders"));  // all there: nothing made, still success
  // The three are Orders, Orders_Completed and Orders_Failed. The indexes SQLite makes for the
  // primary keys are listed too, but their names begin with sqlite_autoindex_ and do not match the
  // pattern.
  EXPECT_EQ(Sql(file, "select count(*) from sqlite_master where name like 'Orders%'"), "3\n");
}

TEST_F(Queues, AnItemLivesFromAddThroughUpdateToPost) {
  Open(u"life");
  ASSERT_TRUE(Create(u"Orders"));
  ASSERT_TRUE(Create(u"VxQueue"));
  EXPECT_EQ(Add(u"Orders", Item(20260102, 93005, "Order", "A")), 1);
  // A date of 0 asks the engine to stamp the item itself. The time 101010 given with it is dropped
  // as well, as the checks further down expect today's date and another time.
  EXPECT_EQ(Add(u"Orders", Item(0, 101010, "Order", "B")), 2);
  // An empty queue name stands for VxQueue. Numbers are counted per queue, so this item is 1
  // although Orders has already reached 2.
  EXPECT_EQ(Add(u"", Item(20260102, 1, "Order", "C")), 1);  // the default queue
  EXPECT_EQ(Sql(file, "select SeqNo from Vexlo_Control where Id = 'Orders'"), "2\n");
  EXPECT_EQ(Sql(file, "select count(*) from VxQueue"), "1\n");
  SYSTEMTIME st{};
  GetLocalTime(&st);
  // The date is one decimal number, year * 10000 + month * 100 + day, so 2 January 2026 is
  // 20260102.
  EXPECT_EQ(Sql(file, "select TranDate from Orders where SeqNo = 2"),
            std::to_string(st.wYear * 10000 + st.wMonth * 100 + st.wDay) + "\n");
  EXPECT_NE(Sql(file, "select TranTime from Orders where SeqNo = 2"), "101010\n");

  // Every pair counted is stored, the last one too.
  SAFEARRAY* values = ArrayOf(ExpectBytes{}.i16(2).text("Record").text("A2").text("Status").text("3").b);
  VARIANT_BOOL ok = VARIANT_FALSE;
  // The values are a short with the pair count, then name and value as text in turn. The status
  // "3" goes in as text and reads back as the number 3, which marks the item as in progress.
  ASSERT_EQ(db->tmUpdateItem(1, B(u"Orders"), &values, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  SafeArrayDestroy(values);
  EXPECT_EQ(Sql(file, "select Record, Status from Orders where SeqNo = 1"), "A2|3\n");

  // The next waiting item is 2 (1 is in progress); its row record by hand.
  LONG n = 0;
  SAFEARRAY* row = nullptr;
  ASSERT_EQ(db->tmGetItem(&n, B(u"Orders"), &row, &ok), S_OK);
  EXPECT_EQ(n, 2);
  ExpectBytes expect;
  // Fourteen is the number of columns in a queue table, and the names follow in the order of the
  // create statement.
  expect.i16(14);
  for (const char* c : {"SeqNo", "TranDate", "TranTime", "Source", "Name", "Record", "FormId", "UserId", "DeviceNo",
                        "IPAddress", "DevGuid", "ExecDate", "ExecTime", "Status"})
    expect.text(c);
  std::string date = Sql(file, "select TranDate from Orders where SeqNo = 2");
  std::string time = Sql(file, "select TranTime from Orders where SeqNo = 2");
  // Sql ends each row with a line feed, which has to go before the text can be compared with a
  // field of the record.
  date.pop_back();
  time.pop_back();
  // One row, then its fourteen values. Numbers are written as text too, so DeviceNo is "7" and the
  // unset ExecDate, ExecTime and Status are each "0".
  expect.i32(1).text("2").text(date.c_str()).text(time.c_str()).text("Scanner").text("Order").text("B")
      .text("frmScan").text("ann").text("7").text("10.0.0.9").text("DEV-1").text("0").text("0").text("0");
  EXPECT_EQ(BytesOf(row), expect.b);
  SafeArrayDestroy(row);
  row = nullptr;

  // A wrong status changes nothing.
  for (LONG status : {0, 3}) EXPECT_EQ(db->tmPostItem(2, B(u"Orders"), status, nullptr, &ok), E_INVALIDARG);
  // The same pair serves both posts: status 1 sends item 2 to Orders_Completed, status 2 sends
  // item 1 to Orders_Failed. Item 1 can be posted although its Status is 3.
  values = ArrayOf(ExpectBytes{}.i16(1).text("Record").text("done").b);
  ASSERT_EQ(db->tmPostItem(2, B(u"Orders"), 1, &values, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  ASSERT_EQ(db->tmPostItem(1, B(u"Orders"), 2, &values, &ok), S_OK);
  SafeArrayDestroy(values);
  // The posted row holds SeqNo, the named columns and the post's date and time, nothing of the queue row.
  EXPECT_EQ(Sql(file, "select SeqNo, Name, Record, Status, ExecDate > 0, ExecTime >= 0 from Orders_Completed"),
            "2|NULL|done|NULL|1|1\n");
  EXPECT_EQ(Sql(file, "select SeqNo, Name, Record, Status from Orders_Failed"), "1|NULL|done|NULL\n");
  EXPECT_EQ(Sql(file, "select count(*) from Orders"), "0\n");
  LONG queued = -1, completed = -1, failed = -1;
  EXPECT_EQ(db->tmGetStatus(B(u"Orders"), &queued, &completed, &failed), S_OK);
  // Packs three counts into one comparison: none queued, one completed and one failed give 0 * 100
  // + 1 * 10 + 1 = 11.
  EXPECT_EQ(queued * 100 + completed * 10 + failed, 11);
  // Both n and row are cleared first. An empty queue is no error: the call returns S_OK, ok is
  // false and n stays 0.
  n = 0;
  ASSERT_EQ(db->tmGetItem(&n, B(u"Orders"), &row, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(n, 0);
}

// A post that fails at any step leaves the item waiting in its queue: no
// status of a finished item without its copy, no item in both tables.
TEST_F(Queues, APostThatFailsHalfWayLeavesNoHalfPosting) {
  Open(u"halfpost");
  ASSERT_TRUE(Create(u"Q"));
  Add(u"Q", Item(20260101, 1, "T", "x"));
  // The two faults hit different steps. The trigger refuses the delete from Q, and the unknown
  // column makes the write of the named value fail. They have to run in this order, because the
  // second setup drops the trigger of the first.
  struct Fault {
    const char16_t* setup;  // the fault injected into the database
    const char* pairs;      // a named column of the record
  } faults[] = {
      {u"create trigger NoDelete before delete on Q begin select raise(abort, 'power gone'); end", "Record"},
      {u"drop trigger NoDelete", "NoSuchColumn"},
  };
  for (const Fault& f : faults) {
    ASSERT_EQ(Execute(db.Get(), f.setup), S_OK);
    SAFEARRAY* values = ArrayOf(ExpectBytes{}.i16(1).text(f.pairs).text("done").b);
    // Starts as true, so the call itself has to write the failure.
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(db->tmPostItem(1, B(u"Q"), 1, &values, &ok), S_OK);
    SafeArrayDestroy(values);
    EXPECT_EQ(ok, VARIANT_FALSE) << f.pairs;
    // The item is still there with status 0, so a post that marked it before failing has been
    // undone. The next fault, and the clean post after the loop, need it in this state.
    EXPECT_EQ(Sql(file, "select SeqNo, Status from Q"), "1|0\n") << f.pairs;
    EXPECT_EQ(Sql(file, "select count(*) from Q_Completed"), "0\n") << f.pairs;
  }
  // Without a fault the same post goes through.
  SAFEARRAY* values = ArrayOf(ExpectBytes{}.i16(1).text("Record").text("done").b);
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(db->tmPostItem(1, B(u"Q"), 1, &values, &ok), S_OK);
  SafeArrayDestroy(values);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(Sql(file, "select count(*) from Q"), "0\n");
  EXPECT_EQ(Sql(file, "select SeqNo, Record from Q_Completed"), "1|done\n");
}

TEST_F(Queues, CheckItemsRepairsHalfPostedItemsAndResetsStuckOnesAfterTenSeconds) {
  Open(u"check");
  ASSERT_TRUE(Create(u"Q"));
  for (int i = 0; i < 3; ++i) Add(u"Q", Item(20260101, 1, "T", "x"));
  // A status of 1 on a row still in Q is what a post leaves if it marks the item but never moves
  // it. The check finishes the move, and the row arrives in Q_Completed with its status.
  ASSERT_EQ(Execute(db.Get(), u"update Q set Status = 1 where SeqNo = 1"), S_OK);
  // Status 3 means taken but not posted, so this item counts as stuck only after some time. Item 3
  // keeps status 0 as the control.
  ASSERT_EQ(Execute(db.Get(), u"update Q set Status = 3 where SeqNo = 2"), S_OK);
  EXPECT_EQ(db->tmCheckItems(B(u"Q")), S_OK);
  EXPECT_EQ(Sql(file, "select SeqNo, Status from Q_Completed"), "1|1\n");
  EXPECT_EQ(Sql(file, "select SeqNo, Status from Q"), "2|3\n3|0\n");
  // Five seconds after the first check the item is left alone. The further 6000 ms make 11
  // seconds, past the limit of ten, and the third check sets it back to 0 so that it can be taken
  // again.
  vx::AdvanceClock(5000);
  db->tmCheckItems(B(u"Q"));
  EXPECT_EQ(Sql(file, "select Status from Q where SeqNo = 2"), "3\n");
  vx::AdvanceClock(6000);
  db->tmCheckItems(B(u"Q"));
  EXPECT_EQ(Sql(file, "select Status from Q where SeqNo = 2"), "0\n");
}

TEST_F(Queues, DeleteItemsTakesEveryPieceOfTheKeyList) {
  Open(u"del");
  ASSERT_TRUE(Create(u"Q"));
  for (int i = 0; i < 7; ++i) Add(u"Q", Item(20260101, 1, "T", "x"));
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(db->tmDeleteItems(B(u"Q"), B(u"5\u0001x\u00017"), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(Sql(file, "select group_concat(SeqNo) from (select SeqNo from Q order by SeqNo)"), "1,2,3,4,6\n");
}

TEST_F(Queues, AFailedRemoteAddLeavesNoImportRowAndTheResendIsTaken) {
  Open(u"remote");
  ASSERT_TRUE(Create(u"Other"));  // makes the control and import tables, not the queue "Q"
  // Both values are full of apostrophes. They have to reach the tables as data and come back
  // unchanged, as the select from Vexlo_Imports checks.
  const std::u16string guid = u"DEV' or '1'='1", id = u"T'1";
  SAFEARRAY* sa = ArrayOf(Item(20260101, 1, "T", "x"));
  VARIANT_BOOL ok = VARIANT_TRUE;
  // The add fails because there is no table Q yet. An import row left behind would make the resend
  // look like a duplicate: it would be reported as done and the item would be lost.
  ASSERT_EQ(db->tmAddItemRemote(B(guid), B(id), B(u"Q"), &sa, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(Sql(file, "select count(*) from Vexlo_Imports"), "0\n");
  ASSERT_TRUE(Create(u"Q"));
  // The first pass queues the item, the second is the resend. Both report success, but Q holds one
  // row afterwards.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(db->tmAddItemRemote(B(guid), B(id), B(u"Q"), &sa, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
  }
  SafeArrayDestroy(sa);
  EXPECT_EQ(Sql(file, "select count(*) from Q"), "1\n");
  EXPECT_EQ(Sql(file, "select DevGuid, TranId from Vexlo_Imports"), "DEV' or '1'='1|T'1\n");
  SAFEARRAY* list = nullptr;
  ASSERT_EQ(db->tmGetImports(B(guid), &list), S_OK);
  // The list holds the transaction ids of this one device, without the device id itself.
  EXPECT_EQ(BytesOf(list), ExpectBytes{}.text("T'1").b);
  SafeArrayDestroy(list);
  EXPECT_EQ(db->tmDelImport(B(guid), B(id)), S_OK);
  EXPECT_EQ(Sql(file, "select count(*) from Vexlo_Imports"), "0\n");
}

TEST_F(Queues, MoveItemsIsAllOrNothing) {
  Open(u"move");
  ASSERT_TRUE(Create(u"Q"));
  for (int i = 0; i < 3; ++i) Add(u"Q", Item(20260101, 1, "T", "x"));
  VARIANT_BOOL ok = VARIANT_FALSE;
  // Item 1 exists and item 9 does not. The missing one fails the whole call, so item 1 must still
  // be in Q, which the count of 3 shows. The target is spelled Q_FAILED because SQLite compares
  // table names without case.
  ASSERT_EQ(db->tmMoveItems(B(u"Q"), B(u"Q_FAILED"), B(u"1\u00019"), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  // With 0 as its start, rfind tries only the first position, so this is a test for how the
  // message begins. Whatever follows is left open.
  EXPECT_EQ(ErrMsg(db.Get()).rfind(u"MoveItems - record# 9  not found", 0), 0u);
  EXPECT_EQ(Sql(file, "select count(*) from Q"), "3\n");
  ASSERT_EQ(db->tmMoveItems(B(u"Q"), B(u"Q_FAILED"), B(u"1\u00012"), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // Brings item 2 back from the failed table. It keeps its number and has status 0 again, so it is
  // waiting like item 3, which never left.
  ASSERT_EQ(db->tmMoveItems(B(u"Q_Failed"), B(u"Q"), B(u"2"), &ok), S_OK);
  EXPECT_EQ(Sql(file, "select group_concat(SeqNo) from Q_Failed"), "1\n");
  EXPECT_EQ(Sql(file, "select group_concat(SeqNo || ':' || Status) from (select * from Q order by SeqNo)"), "2:0,3:0\n");
}

TEST_F(Queues, QueueTransferCarriesEveryRowOnceAndRefusesAWrongShape) {
  Open(u"xfer");
  ASSERT_TRUE(Create(u"Q"));
  ASSERT_TRUE(Create(u"D"));
  for (int i = 0; i < 3; ++i) Add(u"Q", Item(20260101, 1, "T", "x"));
  SAFEARRAY* data = nullptr;
  VARIANT_BOOL ok = VARIANT_FALSE;
  // The source call empties Q and hands its rows over in data. Until tmMoveQueueDest has stored
  // them, that array is the one place where they exist.
  ASSERT_EQ(db->tmMoveQueueSource(B(u"Q"), &data, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(Sql(file, "select count(*) from Q"), "0\n");
  ASSERT_EQ(db->tmMoveQueueDest(B(u"D"), &data, &ok), S_OK);
  EXPECT_EQ(Sql(file, "select group_concat(SeqNo) from (select SeqNo from D order by SeqNo)"), "1,2,3\n");
  // Whatever arrived meanwhile: no row twice, and none lost once both ends said they did their part.
  VX_INVARIANT(Sql(file, "select count(*) - count(distinct SeqNo) from D") == "0\n");
  if (ok == VARIANT_TRUE) VX_INVARIANT(Sql(file, "select (select count(*) from Q) + (select count(*) from D)") == "3\n");
  SafeArrayDestroy(data);
  // A column count of 13 does not fit the fourteen columns of D, so the call is refused as a bad
  // argument.
  SAFEARRAY* wrong = ArrayOf(ExpectBytes{}.i16(13).b);
  EXPECT_EQ(db->tmMoveQueueDest(B(u"D"), &wrong, &ok), E_INVALIDARG);
  SafeArrayDestroy(wrong);
  data = nullptr;
  ASSERT_EQ(db->tmMoveQueueSource(B(u"Q"), &data, &ok), S_OK);
  EXPECT_EQ(BytesOf(data), ExpectBytes{}.i16(14).b);  // empty: the column count alone
  SafeArrayDestroy(data);
}

// The rows taken out are the rows read, whatever the table's first column is:
// a row whose SeqNo equals another row's first column stays where it is not read.
TEST_F(Queues, QueueTransferTakesOutTheRowsItReadOnATableKeyedOtherwise) {
  Open(u"xferkey");
  // The trap is the value 10: it is the SeqNo of the first row and the Id of the second. A delete
  // that matched the value of one column against the other would take out the wrong rows.
  ASSERT_EQ(Sql(file, "create table X (Id integer, SeqNo integer, Note text);"
                      "insert into X values (1, 10, 'a'); insert into X values (10, 99, 'b')"),
            "");
  SAFEARRAY* data = nullptr;
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(db->tmMoveQueueSource(B(u"X"), &data, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // This form has the column count, then the values of row after row, each led by its variant
  // type. It carries no column names and no row count, so the end of the data ends the rows.
  EXPECT_EQ(BytesOf(data), ExpectBytes{}.i16(3).i16(VT_I4).i32(1).i16(VT_I4).i32(10).i16(VT_BSTR).text("a")
                               .i16(VT_I4).i32(10).i16(VT_I4).i32(99).i16(VT_BSTR).text("b").b);
  SafeArrayDestroy(data);
  EXPECT_EQ(Sql(file, "select count(*) from X"), "0\n");
}

// ---- Killed mid-write --------------------------------------------------------------

// The child: adds and posts items for ever, writing each number whose add
// returned success to the pipe whose descriptor it is given.
VEXLO_TEST_CHILD(queue_writer) {
  // The exit codes name the step that failed: 2 for the arguments, 3 for the connection, 4 for the
  // queue, 5 for an add and 6 for the pipe.
  if (args.size() != 1) return 2;
  int out = std::atoi(args[0].c_str());
  Engine engine;
  HWND w = nullptr;
  auto db = engine.Connect(Record(2, u"power"), 1, &w);
  LONG state = 0;
  if (!db || db->ConnOpen(&state) != S_OK || state != kIoStateOpen) return 3;
  VARIANT_BOOL ok = VARIANT_FALSE;
  db->tmCreateQueue(B(u"Q"), &ok);
  if (ok != VARIANT_TRUE) return 4;
  const Bytes record = Item(20260101, 1, "T", "scan");
  for (;;) {
    SAFEARRAY* sa = ArrayOf(record);
    LONG n = 0;
    db->tmAddItem(B(u"Q"), &sa, &n, &ok);
    SafeArrayDestroy(sa);
    if (ok != VARIANT_TRUE) return 5;
    std::string line = std::to_string(n) + "\n";
    // The number is written after the add has returned success, so whatever the parent reads is an
    // item that must survive. A kill between the two leaves an item that is stored but never
    // announced, and the parent makes no demand about it.
    if (write(out, line.data(), line.size()) < 0) return 6;
    // Odd items stay in the queue. Of the even ones 4, 8 and so on go to the completed table, and
    // 2, 6 and so on to the failed one, so the kill can also land inside a post of either kind.
    if (n % 2 == 0) db->tmPostItem(n, B(u"Q"), n % 4 == 0 ? 1 : 2, nullptr, &ok);
  }
}

TEST_F(Queues, PowerLossKeepsEveryAddedItemOnce) {
  // One database serves all the rounds, and acknowledged grows with them. An item added in the
  // first round is looked for again after each later kill.
  ASSERT_TRUE(MakeDb(u"power"));
  const std::string path = HostFile(u"power");
  // The fixed seed gives the same series of delays in each run, though where the kill lands still
  // depends on the machine.
  std::mt19937 rng(2026);
  std::set<long> acknowledged;
  // Each round starts a program of its own: instrumented (the re-entry
  // injector, a sanitizer), beside the other stages, a hundred of them
  // outlast the test's time, and the losses this test looks for are the same
  // in fewer.
  const int rounds = vxtest::Instrumented() ? 20 : 100;
  for (int round = 0; round < rounds; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int child = vxtest::SpawnChild("queue_writer", {std::to_string(fds[1])});
    ASSERT_GT(child, 0);
    // The parent has to drop its copy of the write end. Otherwise the read loop after the kill
    // would never see the end of the pipe and would hang.
    close(fds[1]);
    // Once the child is adding, it runs a random while before the kill.
    std::string text;
    char buf[4096];
    pollfd pf{fds[0], POLLIN, 0};
    // Waits up to 20 seconds for the first number, so the kill hits a child that is already adding
    // and not one that is starting.
    ASSERT_EQ(poll(&pf, 1, 20000), 1) << "round " << round;
    ssize_t got = read(fds[0], buf, sizeof buf);
    if (got > 0) text.append(buf, static_cast<size_t>(got));
    usleep(std::uniform_int_distribution<int>(0, 20000)(rng));
    // SIGKILL cannot be caught, so the child runs no destructor, no rollback and no close: its
    // database file stays as it was at that moment.
    kill(child, SIGKILL);
    // The child must be gone before its tables are read. What it wrote to the pipe outlives it,
    // and the loop below collects the rest.
    vxtest::WaitChild(child, 10000);
    while ((got = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(got));
    close(fds[0]);
    // Takes the text up to each line feed as one number: "12\n13\n" gives 12 and 13. A tail
    // without a line feed is not counted.
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      acknowledged.insert(std::stol(text.substr(at, end - at)));
    // When the file is next used, SQLite undoes or completes a write that was cut off. This check
    // comes first, as the counts below mean little on a damaged file.
    ASSERT_EQ(Sql(path, "pragma integrity_check"), "ok\n") << "round " << round;
    // With union all an item that sits in two tables is listed twice. A plain union would merge
    // the two and hide the double.
    std::string all = Sql(path, "select SeqNo from Q union all select SeqNo from Q_Completed "
                                "union all select SeqNo from Q_Failed");
    std::map<long, int> seen;
    for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
      ++seen[std::stol(all.substr(at, end - at))];
    // A count of 0 means the item was lost and 2 means it was doubled. Numbers in the tables that
    // were never announced are not looked at.
    for (long n : acknowledged) ASSERT_EQ(seen[n], 1) << "item " << n << " after round " << round;
    // A post is whole or not at all: no item stays in the queue marked as done.
    ASSERT_EQ(Sql(path, "select count(*) from Q where Status <> 0"), "0\n") << "round " << round;
  }
  // On average each round must bring more than one new item; otherwise the kills did not hit a
  // program at work.
  EXPECT_GT(acknowledged.size(), static_cast<size_t>(rounds));
}

TEST_F(Queues, AuditAndStatisticsRowsForARunOfCalls) {
  Open(u"logs");
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(db->tmCreateLogs(&ok), S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(Sql(file, "select count(*) from sqlite_master where name in "
                      "('Vexlo_Audit', 'Vexlo_AuditDetail', 'Vexlo_ConnStats', 'Vexlo_Control', 'Vexlo_Imports')"),
            "5\n");
  EXPECT_EQ(db->tmAddStats(B(u"Main'src"), 0, 10, 1, 7, 2), S_OK);
  // The average is the execution time divided by the requests as whole numbers: 10 / 4 gives 2. In
  // the call before, with 0 requests, the average is 0 and no division takes place.
  EXPECT_EQ(db->tmAddStats(B(u"Main'src"), 4, 10, 1, 7, 2), S_OK);
  EXPECT_EQ(Sql(file, "select Source, Requests, ExecTime, WaitTime, AvgTime, MaxTime, PoolCount from Vexlo_ConnStats"),
            "Main'src|0|10|1|0|7|2\nMain'src|4|10|1|2|7|2\n");
  // Two transaction calls: the first with details, the second without.
  SAFEARRAY* values = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  VARIANT* v = nullptr;
  SafeArrayAccessData(values, reinterpret_cast<void**>(&v));
  v[0].vt = VT_I4;
  v[0].lVal = 5;
  v[1].vt = VT_BSTR;
  v[1].bstrVal = SysAllocString(u"A'1");
  SafeArrayUnaccessData(values);
  // The first argument chooses the depth: 2 writes the audit row and one detail row per parameter,
  // 1 writes the audit row alone. Both calls take a number from Vexlo_Control.
  ASSERT_EQ(db->tmLogTransaction(2, B(u"frm"), B(u"Ship"), B(u"Qty\u0002Item"), &values, nullptr, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  ASSERT_EQ(db->tmLogTransaction(1, B(u"frm"), B(u"Ship"), B(u"Qty\u0002Item"), &values, nullptr, &ok), S_OK);
  SafeArrayDestroy(values);
  EXPECT_EQ(Sql(file, "select SeqNo, Type, Source, TranId, TranData from Vexlo_Audit order by SeqNo"),
            "1|OBJ|frm|Ship|Qty=[5], Item=[A'1]\n2|OBJ|frm|Ship|Qty=[5], Item=[A'1]\n");
  EXPECT_EQ(Sql(file, "select SeqNo, ParamId, ParamValue from Vexlo_AuditDetail"), "1|Qty|5\n1|Item|A'1\n");
  EXPECT_EQ(Sql(file, "select SeqNo from Vexlo_Control where Id = 'Vexlo_Audit'"), "2\n");
  // A failure leaves no row and takes no number.
  ASSERT_EQ(Execute(db.Get(), u"drop table Vexlo_AuditDetail"), S_OK);
  values = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  ASSERT_EQ(db->tmLogTransaction(2, B(u"frm"), B(u"Ship"), B(u"Qty"), &values, nullptr, &ok), S_OK);
  SafeArrayDestroy(values);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(Sql(file, "select count(*) from Vexlo_Audit"), "2\n");
  EXPECT_EQ(Sql(file, "select SeqNo from Vexlo_Control where Id = 'Vexlo_Audit'"), "2\n");
}

// A control id is a value: one with an apostrophe is stored and found as it is.
TEST_F(Queues, AControlIdWithAQuoteIsStoredAsItIs) {
  Open(u"quoteid");
  ASSERT_TRUE(Create(u"Q"));
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(db->tmSetControl(B(u"O'Brien"), 5, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // The first call makes the row, the second changes it. The select must show one row with 6, not
  // two.
  ASSERT_EQ(db->tmSetControl(B(u"O'Brien"), 6, &ok), S_OK);
  EXPECT_EQ(Sql(file, "select Id, SeqNo from Vexlo_Control where Id like 'O%'"), "O'Brien|6\n");
  LONG n = 0;
  ok = VARIANT_FALSE;
  ASSERT_EQ(db->tmGetControl(B(u"O'Brien"), &n, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(n, 6);
}
