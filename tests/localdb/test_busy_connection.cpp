// A connection in use while the engine lets it go or another connection
// writes to its file: a close posted (as the engine posts one after every use
// of a connection it does not pool) that comes due while a long call works
// through the window messages waits for the call, a close of the time window
// waits for an open transaction, a receiver of a listing may use the same
// connection, and a list cut at its row limit or a binary read lets the file
// go for other writers. On the real clock: the virtual one never fires the
// close's timer inside a call.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "common/CSafeArray.h"
#include "common/CVxDispatch.h"
#include "common/CbyteBuf.h"
#include "data/CDBConnRecord.h"
#include "platform/kernel/Clock.h"
#include "platform/oledb/SqlCeProviders.h"
#include "tests/localdb/CallArgs.h"
#include "tests/localdb/EngineHost.h"
#include "tests/localdb/FakeErr.h"
#include "tests/localdb/LocalDbTestUtil.h"
#include "tests/localdb/Receivers.h"

using namespace localdbtest;

namespace {

constexpr int kRows = 450;  // four pumps in a walk of the rows
// Longer than the 25 ms of the request timer that carries a close out.
constexpr auto kPastRequestTick = std::chrono::milliseconds(100);

// A table of kRows numbered rows.
std::string NumberedRows(const char* table) {
  std::string t = table;
  return "create table " + t + " (SeqNo int primary key, Record text, Status int);"
         "with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(kRows) +
         ") insert into " + t + " select i, 'row ' || i, 0 from n;";
}

// A window of the test thread that runs a piece of work when a message
// posted to it is dispatched: what arrives at a call's pump.
class Doer {
 public:
  explicit Doer(std::function<void()> work) : m_work(std::move(work)) {
    static const bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &Doer::Proc;
      wc.lpszClassName = u"VxTestDoer";
      return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
    m_hwnd = CreateWindowExW(0, u"VxTestDoer", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~Doer() { DestroyWindow(m_hwnd); }
  Doer(const Doer&) = delete;
  Doer& operator=(const Doer&) = delete;
  void Post() { PostMessageW(m_hwnd, WM_USER + 7, 0, 0); }
  int done = 0;

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Doer*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self || msg != WM_USER + 7) return DefWindowProcW(hwnd, msg, wParam, lParam);
    ++self->done;
    self->m_work();
    return 0;
  }
  std::function<void()> m_work;
  HWND m_hwnd = nullptr;
};

size_t Count(const std::u16string& text, char16_t mark) {
  return text.empty() ? 0 : static_cast<size_t>(std::count(text.begin(), text.end(), mark)) + 1;
}

// The long calls over the kRows numbered rows of a table, each answering what
// it got ("450 rows"; "moved"); they work through the window messages every
// 100 rows. All rows of T as texts:
std::string ArrayRows(IioDB* db) {
  BSTR cols = nullptr, rows = nullptr;
  db->SelectArray(B(u"select SeqNo, Record from T order by SeqNo"), &cols, &rows, nullptr);
  std::u16string text = Str(rows);
  SysFreeString(cols);
  SysFreeString(rows);
  bool last = text.size() > 8 && text.substr(text.size() - 8) == u"\x02row 450";
  return std::to_string(Count(text, u'\x01')) + (last ? " rows" : " rows, not the last");
}
// The list data of T's rows (an empty answer when the list failed).
std::string ListRows(IioDB* db) {
  BSTR columns = SysAllocString(u"");
  BSTR data = nullptr;
  db->SelectList(B(u"select Record from T order by SeqNo"), 0, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, &columns,
                 &data, nullptr);
  const std::u16string list = Str(data);
  SysFreeString(columns);
  SysFreeString(data);
  const std::u16string rows = list.substr(0, list.find(u'\x04'));
  const bool last = rows.size() > 8 && rows.substr(rows.size() - 8) == u"\x02row 450";
  return std::to_string(Count(rows, u'\x01')) + (last ? " rows" : " rows, not the last");
}
// The row record of Q's rows.
std::string ItemRows(IioDB* db) {
  SAFEARRAY* data = nullptr;
  VARIANT_BOOL ok = VARIANT_FALSE;
  db->tmGetItems(B(u"select * from Q"), &data, &ok);
  CbyteBuf buf;
  if (data) buf.WriteSafeArrayBytes(data);
  SafeArrayDestroy(data);
  LONG fields = buf.ReadShort();
  for (LONG i = 0; i < fields; ++i) buf.ReadString(u"");
  return std::to_string(buf.ReadLong()) + (ok ? " rows" : " rows, no success");
}
// Q's rows moved to P as the engine moves a queue: both halves in one transaction.
std::string QueueMoved(IioDB* db) {
  VARIANT_BOOL ok = VARIANT_FALSE, read = VARIANT_FALSE, written = VARIANT_FALSE;
  db->BeginTrans(nullptr, VARIANT_FALSE, &ok);
  SAFEARRAY* items = nullptr;
  db->tmMoveQueueSource(B(u"Q"), &items, &read);
  db->tmMoveQueueDest(B(u"P"), &items, &written);
  SafeArrayDestroy(items);
  db->CommitTrans(nullptr, VARIANT_FALSE);
  return std::string(read && written ? "moved" : "not moved");
}

class BusyConnection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(RegisterConnector(), S_OK); }
  void SetUp() override { vx::SetVirtualClock(false); }
  void TearDown() override {
    for (HWND w : windows) End(w);
  }
  vx::ComPtr<IioDB> Open(const std::u16string& name, LONG source) { return OpenRecord(Record(2, name), source); }
  // A new database `prefix` + source made by `sql` (its name into `made`), opened as that source.
  vx::ComPtr<IioDB> Fresh(const std::u16string& prefix, const std::string& sql, LONG source,
                          std::u16string* made = nullptr) {
    const std::u16string name = prefix + Utf8ToUtf16(std::to_string(source));
    if (made) *made = name;
    return MakeDb(name, sql.c_str()) ? Open(name, source) : nullptr;
  }
  vx::ComPtr<IioDB> OpenRecord(const std::u16string& record, LONG source) {
    HWND w = nullptr;
    auto db = engine.Connect(record, source, &w);
    windows.push_back(w);
    LONG state = 0;
    if (db) db->ConnOpen(&state);
    EXPECT_EQ(state, kIoStateOpen);
    return db;
  }
  // The engine's close after a use, taken by the window, its request timer
  // already due when the next call starts.
  static void CloseComesDue(HWND w) {
    PostMessageW(w, kIoMsgClose, 0, 0);
    vx::wintest::RunUntilIdle();
    std::this_thread::sleep_for(kPastRequestTick);
  }
  // The engine's close, and the thread's messages run until the window has ended (bounded).
  static void End(HWND w) {
    PostMessageW(w, kIoMsgClose, 0, 0);
    for (int i = 0; i < 5000 && IsWindow(w); ++i) {
      vx::wintest::RunUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  bool ClosedYet() const {
    for (const auto& m : engine.owner.messages)
      if (m.msg == kIoMsgState && m.lParam == kIoStateClosed) return true;
    return false;
  }

  Engine engine;
  std::vector<HWND> windows;
};

}  // namespace

// Each long call with the engine's close due when it starts: the call gets
// every row, the close waits for its return and then ends the connection.
TEST_F(BusyConnection, ACloseDuringALongCallWaitsForItsReturn) {
  struct Case {
    const char* name;
    std::string sql;
    // Runs the call; what it got, as "rows" (or an error text).
    std::function<std::string(IioDB*)> call;
    std::string got;
    const char* after;  // a query on the file after the connection ended, and its answer
    std::string afterAnswer;
  };
  const std::string all = std::to_string(kRows);
  Case cases[] = {
      {"SelectArray", NumberedRows("T"), &ArrayRows, all + " rows", "select count(*) from T", all + "\n"},
      {"tmGetItems", NumberedRows("Q"), &ItemRows, all + " rows", "select count(*) from Q", all + "\n"},
      // A queue move as the engine makes it: both halves in one transaction.
      {"queue move", NumberedRows("Q") + "create table P (SeqNo int primary key, Record text, Status int);", &QueueMoved,
       "moved", "select (select count(*) from Q) || ' ' || (select count(*) from P)", "0 " + all + "\n"},
      {"IndexTables",
       [] {
         std::string ddl = "begin;";
         for (int i = 1; i <= 250; ++i) ddl += "create table T" + std::to_string(i) + " (a int);";
         return ddl + "commit;";
       }(),
       [](IioDB* db) {
         auto rx = vx::ComPtr<Receiver>::Adopt(new Receiver());
         db->IndexTables(B(u""), B(u""), rx.Get());
         return std::to_string(rx->got.size()) + " tables";
       },
       "250 tables", "select count(*) from sqlite_master where type = 'table'", "250\n"},
  };
  LONG source = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string name;
    auto db = Fresh(u"busy", c.sql, source++, &name);
    ASSERT_TRUE(db);
    HWND w = windows.back();
    engine.owner.messages.clear();
    CloseComesDue(w);
    EXPECT_EQ(c.call(db.Get()), c.got);
    EXPECT_FALSE(ClosedYet());  // nothing was closed under the call
    End(w);
    EXPECT_FALSE(IsWindow(w));  // the close came once the call was done
    EXPECT_TRUE(ClosedYet());
    EXPECT_EQ(Sql(HostFile(name), c.after), c.afterAnswer);
  }
}

// Each long walk of rows with a read of the same connection arriving at its
// pump, as a script event reads the database while a list loads: the walk
// gets every row with success, and the read its own answer.
TEST_F(BusyConnection, AReadOfTheSameConnectionAtAWalksPumpLeavesTheWalkWhole) {
  struct Case {
    const char* name;
    std::string sql;
    std::string (*call)(IioDB*);
    std::string got;
    const char16_t* read;  // the read at the pump, answering "row 7"
  };
  const std::string all = std::to_string(kRows);
  const Case cases[] = {
      {"SelectList", NumberedRows("T"), &ListRows, all + " rows", u"select Record from T where SeqNo = 7"},
      {"SelectArray", NumberedRows("T"), &ArrayRows, all + " rows", u"select Record from T where SeqNo = 7"},
      {"tmGetItems", NumberedRows("Q"), &ItemRows, all + " rows", u"select Record from Q where SeqNo = 7"},
      {"queue move", NumberedRows("Q") + "create table P (SeqNo int primary key, Record text, Status int);",
       &QueueMoved, "moved", u"select Record from Q where SeqNo = 7"},
  };
  LONG source = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = Fresh(u"walk", c.sql, source++);
    ASSERT_TRUE(db);
    std::u16string answer;
    Doer reader([&] { answer = Read(db.Get(), c.read); });
    reader.Post();
    EXPECT_EQ(c.call(db.Get()), c.got);
    EXPECT_EQ(reader.done, 1);  // the read came in during the walk
    EXPECT_EQ(answer, u"row 7");
  }
  EXPECT_EQ(Sql(HostFile(u"walk4"), "select (select count(*) from Q) || ' ' || (select count(*) from P)"),
            "0 " + all + "\n");
}

// A write on the connection, and a rollback, arriving at the pump of a queue
// move, which holds a transaction that its failure would roll back: each is
// refused with an error to its caller, nothing is written, and the move goes
// on whole. Outside a transaction (a list loading) the same write is kept.
TEST_F(BusyConnection, AWriteAtAQueueMovesPumpIsRefusedAndOneAtAListsPumpIsKept) {
  ASSERT_TRUE(MakeDb(u"movewrite", (NumberedRows("Q") + NumberedRows("T") +
                                    "create table P (SeqNo int primary key, Record text, Status int);"
                                    "create table Notes (Text text);")
                                       .c_str()));
  auto db = Open(u"movewrite", 1);
  ASSERT_TRUE(db);
  auto err = vx::ComPtr<FakeErr>::Adopt(new FakeErr());
  Doer writer([&] { Execute(db.Get(), u"insert into Notes values ('at the pump')", err.Get()); });
  Doer rollback([&] { db->RollbackTrans(err.Get(), VARIANT_FALSE); });
  writer.Post();
  rollback.Post();
  EXPECT_EQ(QueueMoved(db.Get()), "moved");
  EXPECT_EQ(writer.done + rollback.done, 2);
  ASSERT_EQ(err->added.size(), 2u);
  for (const auto& added : err->added) {
    EXPECT_EQ(added.number, 3);
    EXPECT_NE(added.text.find(u"transaction of a call still under way"), std::u16string::npos);
  }
  EXPECT_EQ(Sql(HostFile(u"movewrite"), "select count(*) from Notes"), "0\n");
  writer.Post();
  EXPECT_EQ(ListRows(db.Get()), std::to_string(kRows) + " rows");
  EXPECT_EQ(writer.done, 2);
  EXPECT_EQ(err->added.size(), 2u);
  EXPECT_EQ(Sql(HostFile(u"movewrite"), "select count(*) from Notes") + Sql(HostFile(u"movewrite"), "select count(*) from P"),
            "1\n" + std::to_string(kRows) + "\n");
}

// A list of more rows than its limit, then a write to the same file through
// a second connection: the list let the file go, so the write is taken.
TEST_F(BusyConnection, AListCutAtItsLimitLetsOtherConnectionsWrite) {
  ASSERT_TRUE(MakeDb(u"list", (NumberedRows("T") + "with recursive n(i) as (select 451 union all select i + 1 from n "
                                                    "where i < 600) insert into T select i, 'row ' || i, 0 from n;")
                                  .c_str()));
  auto reader = Open(u"list", 1);
  auto writer = Open(u"list", 2);
  ASSERT_TRUE(reader && writer);
  BSTR columns = SysAllocString(u"");
  BSTR data = nullptr;
  ASSERT_EQ(reader->SelectList(B(u"select Record from T order by SeqNo"), 0, VARIANT_FALSE, VARIANT_FALSE,
                               VARIANT_FALSE, &columns, &data, nullptr),
            S_OK);
  const std::u16string list = Str(data);
  SysFreeString(columns);
  SysFreeString(data);
  EXPECT_EQ(Count(list.substr(0, list.find(u'\x04')), u'\x01'), 500u);  // the limit
  Execute(writer.Get(), u"insert into T values (601, 'written', 0)");
  EXPECT_EQ(ErrMsg(writer.Get()), u"");
  EXPECT_EQ(Sql(HostFile(u"list"), "select Record from T where SeqNo = 601"), "written\n");
}

// A procedure call through the engine's road (parameter objects, the rows
// copied out as a recordset object) with the engine's close due and a
// release of the connection's objects arriving at its pump (as a request
// served meanwhile makes one): the row copy works through the window
// messages, and both wait until the rows and the in-out parameter are back.
TEST_F(BusyConnection, AProcedureCallWithACloseDueGivesItsRowsAndParameterBack) {
  ASSERT_EQ(vx::RegisterSqlCeProviders(), S_OK);
  // Numbers 1 to kRows + 5: the call asks for those above its parameter, 5.
  ASSERT_TRUE(MakeDb(u"busyproc", ("create table T (Id text, N int);"
                                   "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                                   std::to_string(kRows + 5) + ") insert into T select 'id ' || i, i from n;")
                                      .c_str()));
  auto db = OpenRecord(AdoRecord(u"busyproc"), 1);
  ASSERT_TRUE(db);
  HWND w = windows.back();
  auto param = vx::ComPtr<ParamObject>::Adopt(new ParamObject(3, 3, 5));  // in and out, a 4-byte integer
  SAFEARRAY* params = SafeArrayCreateVector(VT_DISPATCH, 0, 1);
  LONG at = 0;
  ASSERT_EQ(SafeArrayPutElement(params, &at, static_cast<IDispatch*>(param.Get())), S_OK);
  engine.owner.messages.clear();
  CloseComesDue(w);
  Doer release([&db] { db->ReleaseObjects(); });
  release.Post();
  IDispatch* rows = nullptr;
  VARIANT_BOOL ok = VARIANT_FALSE;
  // 0x40: the parameters as the objects describe them; command type 1, a statement with a marker.
  EXPECT_EQ(db->StoredProc(B(u"select Id, N from T where N > ? order by N"), 0x41, VARIANT_FALSE, 30, &params, &rows,
                           nullptr, &ok),
            S_OK);
  SafeArrayDestroy(params);
  EXPECT_EQ(ok, VARIANT_TRUE) << Utf16ToUtf8(ErrMsg(db.Get()).c_str());
  EXPECT_EQ(release.done, 1);  // the release came in during the call
  EXPECT_FALSE(ClosedYet());  // nothing was closed under the call
  ExpectParameterAndRows(*param.Get(), rows, kRows);
  End(w);
  EXPECT_FALSE(IsWindow(w));  // the close came once the call was done
  EXPECT_TRUE(ClosedYet());
}

// Listings whose receiver uses the same connection for each entry: it opens
// the connection (as an extension holding it may), describes the table or
// reads a row. Every entry is listed; the open is carried out when the
// listing has returned.
TEST_F(BusyConnection, AListingsReceiverThatUsesTheConnectionGetsEveryEntry) {
  ASSERT_TRUE(MakeDb(u"busylist", "create table A (x int); create table B (y int); create table C (z int);"
                                  "create table F98301 (DEPID text, DEVERS text, DETXT1 text, DETY text);"
                                  "insert into F98301 values ('P1', 'V1', 'one', 'R'), ('P2', 'V2', 'two', 'R'),"
                                  " ('P3', 'V3', 'three', 'R'), ('P4', 'V4', 'four', 'R');"));
  CDBConnRecord record;
  record.SetText(Record(2, u"busylist").c_str());
  record.SetInt(CDBConnRecord::kSubtype, 2);  // DB2: the processing options are listed
  auto db = OpenRecord(record.GetText(), 1);
  ASSERT_TRUE(db);
  IioDB* conn = db.Get();
  struct Use {
    const char* name;
    std::function<void()> action;
  };
  const Use uses[] = {
      {"ConnOpen",
       [conn] {
         LONG state = 0;
         conn->ConnOpen(&state);
       }},
      {"GetTableSchema",
       [conn] {
         BSTR out = nullptr;
         SAFEARRAY* blob = nullptr;
         conn->GetTableSchema(B(u""), B(u"A"), B(u""), B(u"1"), &out, &blob);
         SysFreeString(out);
         if (blob) SafeArrayDestroy(blob);
       }},
      {"Read", [conn] { Read(conn, u"select count(*) from F98301"); }},
  };
  struct Listing {
    const char* name;
    std::function<void(IDispatch*)> list;
    size_t entries;
  };
  const Listing listings[] = {
      {"IndexTables", [conn](IDispatch* rx) { conn->IndexTables(B(u""), B(u""), rx); }, 4},
      {"GetTables", [conn](IDispatch* rx) { conn->GetTables(B(u""), B(u""), B(u""), B(u""), rx); }, 4},
      {"GetProcOpts", [conn](IDispatch* rx) { conn->GetProcOpts(rx); }, 4},
  };
  for (const Listing& l : listings) {
    for (const Use& u : uses) {
      SCOPED_TRACE(std::string(l.name) + " with " + u.name);
      auto rx = vx::ComPtr<Receiver>::Adopt(new Receiver());
      rx->onItem = u.action;
      vx::wintest::RunUntilIdle();
      engine.owner.messages.clear();
      l.list(rx.Get());
      vx::wintest::RunUntilIdle();
      EXPECT_EQ(rx->got.size(), l.entries);
      // An open asked inside the listing was carried out after it: the connection is open again.
      const auto states = engine.owner.Of(kIoMsgState);
      EXPECT_EQ(states.size(), std::string(u.name) == "ConnOpen" ? 1u : 0u);
      EXPECT_EQ(engine.owner.LastState(), std::string(u.name) == "ConnOpen" ? LPARAM{kIoStateOpen} : LPARAM{-1});
    }
  }
}

// A binary column read, then a write to the same file by another program:
// the read's statement has ended, so the file takes the write.
TEST_F(BusyConnection, ABinaryReadLetsAnotherProgramWrite) {
  ASSERT_TRUE(MakeDb(u"busyblob", "create table T (Id int, Data blob); insert into T values (1, x'0102030405');"));
  auto db = Open(u"busyblob", 1);
  ASSERT_TRUE(db);
  SAFEARRAY* data = nullptr;
  ASSERT_EQ(db->GetBinaryField(B(u"select Data from T where Id = 1"), &data, nullptr), S_OK);
  EXPECT_EQ(BytesOf(data), (vxtest::Bytes{1, 2, 3, 4, 5}));
  SafeArrayDestroy(data);
  const std::string file = HostFile(u"busyblob");
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The other program: one write, no waiting for a lock.
    sqlite3* other = nullptr;
    int rc = sqlite3_open(file.c_str(), &other);
    if (rc == SQLITE_OK) rc = sqlite3_exec(other, "insert into T values (2, x'06')", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    _exit(rc);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), SQLITE_OK);  // not SQLITE_BUSY, "database is locked"
  EXPECT_EQ(Sql(file, "select count(*) from T"), "2\n");
}

namespace {

// Rows of a queue move in the test: enough that the destination's writing
// works through the window messages well past the source's close coming due.
constexpr int kMoveRows = 20000;

// The engine's queue move between two connections: a transaction on each,
// the rows taken out of the source, written to the destination, the
// destination committed before the source, and each refused commit
// (an HRESULT or a report to the error object) rolled back on both sides.
// Whether it reported the rows moved.
bool MoveQueue(IioDB* from, IioDB* to, const std::function<void()>& betweenHalves) {
  auto err = vx::ComPtr<FakeErr>::Adopt(new FakeErr());
  VARIANT_BOOL begunA = VARIANT_FALSE, begunB = VARIANT_FALSE, read = VARIANT_FALSE, written = VARIANT_FALSE;
  from->BeginTrans(err.Get(), VARIANT_FALSE, &begunA);
  to->BeginTrans(err.Get(), VARIANT_FALSE, &begunB);
  if (!begunA || !begunB) return false;
  SAFEARRAY* items = nullptr;
  from->tmMoveQueueSource(B(u"Q"), &items, &read);
  betweenHalves();
  if (read) to->tmMoveQueueDest(B(u"Q"), &items, &written);
  SafeArrayDestroy(items);
  auto committed = [&](IioDB* db) {
    const size_t errors = err->added.size();
    return SUCCEEDED(db->CommitTrans(err.Get(), VARIANT_FALSE)) && err->added.size() == errors;
  };
  bool moved = read && written;
  if (!moved) {
    to->RollbackTrans(err.Get(), VARIANT_FALSE);
    from->RollbackTrans(err.Get(), VARIANT_FALSE);
  } else if (!committed(to)) {
    to->RollbackTrans(err.Get(), VARIANT_FALSE);
    from->RollbackTrans(err.Get(), VARIANT_FALSE);
    moved = false;
  } else if (!committed(from)) {
    from->RollbackTrans(err.Get(), VARIANT_FALSE);
    moved = false;
  }
  return moved;
}

}  // namespace

// A queue move whose source connection enters a closed time window at the
// minute while the destination writes: the minute's close waits for the
// source's transaction, the rows end in exactly one queue, and the move
// reports where they are. Then the close is carried out.
TEST_F(BusyConnection, AQueueMoveWhoseSourceClosesAtTheMinuteLeavesItsRowsInOneQueue) {
  const std::string queue = "create table Q (SeqNo int primary key, Record text, Status int);";
  ASSERT_TRUE(MakeDb(u"movefrom", (queue + "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                                   std::to_string(kMoveRows) + ") insert into Q select i, 'row ' || i, 0 from n;")
                                      .c_str()));
  ASSERT_TRUE(MakeDb(u"moveto", queue.c_str()));
  // One second before the source's closed window of 9:05 to 9:10, every day.
  SYSTEMTIME at{};
  at.wYear = 2026;
  at.wMonth = 12;
  at.wDay = 14;
  at.wHour = 9;
  at.wMinute = 4;
  at.wSecond = 59;
  vx::SetClockLocalTime(at);
  const auto minute = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  CDBConnRecord source;
  source.SetText(Record(2, u"movefrom").c_str());
  source.SetField(12, u"9:05\x02" u"9:10\x02" u"1\x02" u"1\x02" u"1\x02" u"1\x02" u"1\x02" u"1\x02" u"1");
  auto from = OpenRecord(source.GetText(), 1);
  auto to = Open(u"moveto", 2);
  ASSERT_TRUE(from && to);
  HWND fromWindow = windows[0];
  vx::wintest::RunUntilIdle();
  engine.owner.messages.clear();
  // The destination starts writing when the source's minute timer is due.
  const bool reported = MoveQueue(from.Get(), to.Get(), [&] { std::this_thread::sleep_until(minute + kPastRequestTick); });
  const std::string counts = Sql(HostFile(u"movefrom"), "select count(*) from Q") + Sql(HostFile(u"moveto"), "select count(*) from Q");
  vx::ResetClockLocalTime();
  const std::string all = std::to_string(kMoveRows) + "\n";
  EXPECT_TRUE(counts == "0\n" + all || counts == all + "0\n") << counts;
  EXPECT_EQ(reported, counts == "0\n" + all) << counts;
  EXPECT_TRUE(reported);  // nothing stopped the move
  // The window's close came after the transaction: the source is held closed.
  for (int i = 0; i < 200 && engine.owner.LastState() != kIoStateHeld; ++i) {
    vx::wintest::RunUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(engine.owner.LastState(), LPARAM{kIoStateHeld});
  EXPECT_TRUE(IsWindow(fromWindow));
}

// A statement inside a transaction fails with a code the connection reopens
// on: the reopen waits for the transaction, whose commit is carried out
// (not answered with success while nothing is committed), and then the
// connection is reopened.
TEST_F(BusyConnection, ACommitAfterAnErrorThatAsksForAReconnectIsCarriedOut) {
  ASSERT_TRUE(MakeDb(u"busyretry", "create table T (Id int primary key);"));
  CDBConnRecord record;
  record.SetText(Record(2, u"busyretry").c_str());
  record.SetField(CDBConnRecord::kReconnectCodes, u"1");  // SQLite's "SQL error or missing database"
  auto db = OpenRecord(record.GetText(), 1);
  ASSERT_TRUE(db);
  vx::wintest::RunUntilIdle();
  engine.owner.messages.clear();
  auto err = vx::ComPtr<FakeErr>::Adopt(new FakeErr());
  VARIANT_BOOL begun = VARIANT_FALSE;
  db->BeginTrans(err.Get(), VARIANT_FALSE, &begun);
  ASSERT_EQ(begun, VARIANT_TRUE);
  Execute(db.Get(), u"insert into T values (1)", err.Get());
  Execute(db.Get(), u"insert into NoSuchTable values (1)", err.Get());
  ASSERT_EQ(err->added.size(), 1u);
  std::this_thread::sleep_for(kPastRequestTick);
  vx::wintest::RunUntilIdle();  // the reopen's time comes inside the transaction
  EXPECT_EQ(engine.owner.LastState(), LPARAM{kIoStateRetry});  // asked, not carried out
  EXPECT_EQ(db->CommitTrans(err.Get(), VARIANT_FALSE), S_OK);
  EXPECT_EQ(err->added.size(), 1u);  // the commit went through
  EXPECT_EQ(Sql(HostFile(u"busyretry"), "select count(*) from T"), "1\n");
  // Then the connection is reopened.
  for (int i = 0; i < 200 && engine.owner.LastState() != kIoStateOpen; ++i) {
    vx::wintest::RunUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(engine.owner.LastState(), LPARAM{kIoStateOpen});
  EXPECT_EQ(Read(db.Get(), u"select count(*) from T"), u"1");
}
