// A connection in use while the engine lets it go or another connection
// writes to its file: a close posted (as the engine posts one after every use
// of a connection it does not pool) that comes due while a long call works
// through the window messages waits for the call, and a list cut at its row
// limit lets the file go for other writers. On the real clock: the virtual
// one never fires the close's timer inside a call.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "common/CbyteBuf.h"
#include "platform/kernel/Clock.h"
#include "tests/localdb/CallArgs.h"
#include "tests/localdb/EngineHost.h"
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

size_t Count(const std::u16string& text, char16_t mark) {
  return text.empty() ? 0 : static_cast<size_t>(std::count(text.begin(), text.end(), mark)) + 1;
}

class BusyConnection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(RegisterConnector(), S_OK); }
  void SetUp() override { vx::SetVirtualClock(false); }
  void TearDown() override {
    for (HWND w : windows) End(w);
  }
  vx::ComPtr<IioDB> Open(const std::u16string& name, LONG source) {
    HWND w = nullptr;
    auto db = engine.Connect(Record(2, name), source, &w);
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
      {"SelectArray", NumberedRows("T"),
       [](IioDB* db) {
         BSTR cols = nullptr, rows = nullptr;
         db->SelectArray(B(u"select SeqNo, Record from T order by SeqNo"), &cols, &rows, nullptr);
         std::u16string text = Str(rows);
         SysFreeString(cols);
         SysFreeString(rows);
         bool last = text.size() > 8 && text.substr(text.size() - 8) == u"\x02row 450";
         return std::to_string(Count(text, u'\x01')) + (last ? " rows" : " rows, not the last");
       },
       all + " rows", "select count(*) from T", all + "\n"},
      {"tmGetItems", NumberedRows("Q"),
       [](IioDB* db) {
         SAFEARRAY* data = nullptr;
         VARIANT_BOOL ok = VARIANT_FALSE;
         db->tmGetItems(B(u"select * from Q"), &data, &ok);
         CbyteBuf buf;
         if (data) buf.WriteSafeArrayBytes(data);
         SafeArrayDestroy(data);
         LONG fields = buf.ReadShort();
         for (LONG i = 0; i < fields; ++i) buf.ReadString(u"");
         return std::to_string(buf.ReadLong()) + " rows";
       },
       all + " rows", "select count(*) from Q", all + "\n"},
      // A queue move as the engine makes it: both halves in one transaction.
      {"queue move", NumberedRows("Q") + "create table P (SeqNo int primary key, Record text, Status int);",
       [](IioDB* db) {
         VARIANT_BOOL ok = VARIANT_FALSE, read = VARIANT_FALSE, written = VARIANT_FALSE;
         db->BeginTrans(nullptr, VARIANT_FALSE, &ok);
         SAFEARRAY* items = nullptr;
         db->tmMoveQueueSource(B(u"Q"), &items, &read);
         db->tmMoveQueueDest(B(u"P"), &items, &written);
         SafeArrayDestroy(items);
         db->CommitTrans(nullptr, VARIANT_FALSE);
         return std::string(read && written ? "moved" : "not moved");
       },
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
    const std::u16string name = u"busy" + Utf8ToUtf16(std::to_string(source));
    ASSERT_TRUE(MakeDb(name, c.sql.c_str()));
    auto db = Open(name, source++);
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
