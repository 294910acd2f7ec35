// The connection state object on its own: time windows, packed ids, the
// control messages, the statement-trace record and the completion notices.
#include <gtest/gtest.h>

#include "common/CbyteBuf.h"
#include "common/CmDynArray.h"
#include "localdb/CioDBConn.h"
#include "platform/kernel/Clock.h"
#include "platform/window/TestHarness.h"
#include "tests/localdb/LocalDbTestUtil.h"

using namespace localdbtest;

namespace {

// dayOfWeek runs from 0 (Sunday) to 6 (Saturday), giving 6 to 12 December, so wDay and wDayOfWeek
// agree.
SYSTEMTIME At(int dayOfWeek, int hour, int minute) {
  SYSTEMTIME t{};
  t.wYear = 2026;
  t.wMonth = 12;
  t.wDay = static_cast<WORD>(6 + dayOfWeek);  // 6 Dec 2026 is a Sunday
  t.wDayOfWeek = static_cast<WORD>(dayOfWeek);
  t.wHour = static_cast<WORD>(hour);
  t.wMinute = static_cast<WORD>(minute);
  return t;
}

// Stands in for the connector behind CioDBConn: it counts the closes and opens asked of it and
// does no database work.
struct FakeConnection : IioDBCallback {
  bool running = false;
  int closes = 0, opens = 0;
  bool lastSynchronous = false;
  CioDBConn* conn = nullptr;
  bool openSucceeds = true;
  bool WorkerRunning() override { return running; }
  void CloseConnection() override { ++closes; }
  void OpenConnection(bool synchronous) override {
    ++opens;
    lastSynchronous = synchronous;
    // Only a synchronous open clears m_bNotOpen at once. An asynchronous one leaves it alone, as
    // if a worker were still busy, which is why the hold test ends in kIoStateRetry.
    if (synchronous && openSucceeds) conn->m_bNotOpen = false;
  }
  bool ConnValidate() override { return true; }
  void CommitLeftTransactions() override {}
};

class ConnState : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::SetVirtualClock(true);
    fake.conn = &conn;
    conn.m_hServer = server.hwnd();
    conn.m_hOwner = owner.hwnd();
    // These three ids pack to the 12302 that the end test expects as wParam.
    conn.m_nOwnerType = 2;
    conn.m_nSource = 3;
    conn.m_nItemId = 12;
  }
  void TearDown() override {
    vx::ResetClockLocalTime();
    vx::SetVirtualClock(false);
  }
  // Control messages are posted to m_hWnd, so a test calls this before it posts any.
  void Name() {
    HWND w = nullptr;
    ASSERT_TRUE(conn.NameWindow(u"ABC", &w));
    ASSERT_EQ(w, conn.m_hWnd);
  }

  // Declared before conn, which keeps a pointer to it: members are destroyed in reverse order, so
  // the callback outlives its user.
  FakeConnection fake;
  CioDBConn conn{&fake};
  Recorder server, owner;
};

}  // namespace

TEST(TimeWindow, DaysAndMidnight) {
  struct Case {
    const char16_t* text;
    int day, hour, minute;
    bool inside;
  } cases[] = {
      {u"8:00\u000217:30\u00020\u00021\u00021\u00021\u00021\u00021\u00020", 1, 17, 30, true},
      {u"8:00\u000217:30\u00020\u00021\u00021\u00021\u00021\u00021\u00020", 1, 17, 31, false},
      {u"8:00\u000217:30\u00020\u00021\u00021\u00021\u00021\u00021\u00020", 0, 12, 0, false},
      {u"22:00\u00026:00\u00020\u00020\u00020\u00020\u00020\u00021\u00020", 5, 23, 0, true},
      {u"22:00\u00026:00\u00020\u00020\u00020\u00020\u00020\u00021\u00020", 6, 5, 59, true},
      {u"22:00\u00026:00\u00020\u00020\u00020\u00020\u00020\u00021\u00020", 5, 5, 0, false},
      {u"22:00\u00026:00\u00020\u00020\u00020\u00020\u00020\u00021\u00020", 6, 23, 0, false},
      {u"9:15\u00029:15\u00021", 0, 9, 15, true},
      {u"9:15\u00029:15\u00021", 0, 9, 16, false},
      {u"0:00\u000223:59", 3, 12, 0, false},  // no day flags: never inside
  };
  for (const Case& c : cases) {
    CioTimeWindow w;
    w.Parse(c.text);
    EXPECT_EQ(w.Contains(At(c.day, c.hour, c.minute)), c.inside)
        << Utf16ToUtf8(c.text) << " day " << c.day << " " << c.hour << ":" << c.minute;
  }
}

TEST(ConnStateStatic, PackedIdsAndPropertyKeys) {
  // 12 * 1024 + 3 * 4 + 2 = 12302: the item sits above the low ten bits.
  EXPECT_EQ(IioPackIds(2, 3, 12), 12302u);
  // Only ten bits of the item survive: 1500 - 1024 = 476.
  EXPECT_EQ(IioPackIds(2, 3, 1500) >> 10, 476u);
  // Keys match in any case, and the result is the group number in the working record; 0 stands for
  // an unknown or null key.
  EXPECT_EQ(CioDBConn::PropertyField(u"user"), 5);
  EXPECT_EQ(CioDBConn::PropertyField(u"PassWd"), 6);
  EXPECT_EQ(CioDBConn::PropertyField(u"CFIT"), 21);
  EXPECT_EQ(CioDBConn::PropertyField(u"NOSUCH"), 0);
  EXPECT_EQ(CioDBConn::PropertyField(nullptr), 0);
}

TEST_F(ConnState, OptionsReplaceGroupsOfTheWorkingRecord) {
  conn.m_strProps.SetText(u"3\u00046\u0004Src\u0004\u0004old");
  conn.m_strOptions.SetText(u"|user=ann|PASSWD=secret|COLOUR=blue");
  Name();
  conn.ParseProps();
  CmDynArray da;
  EXPECT_EQ(std::u16string(da.GetGroup(conn.m_strWork.GetText(), 5, u"")), u"ann");
  EXPECT_EQ(std::u16string(da.GetGroup(conn.m_strWork.GetText(), 6, u"")), u"secret");
  EXPECT_EQ(std::u16string(conn.m_strSource.GetText()), u"Src");
  WCHAR name[32] = {};
  GetWindowTextW(conn.m_hWnd, name, 32);
  // The name given, then source 3, item 12 and "!".
  EXPECT_EQ(std::u16string(name), u"ABC312!");
}

// Ending the window used to end the whole process, and the engine with it
// when the client hosts both; now the window goes and state 0 is reported.
TEST_F(ConnState, EndMessageReportsStateZeroAndKeepsTheProcess) {
  Name();
  // Kept aside because ending clears m_hWnd.
  HWND w = conn.m_hWnd;
  PostMessageW(w, kIoMsgEnd, 0, 0);
  // The clock is not advanced: the end must follow from the message alone.
  vx::wintest::RunUntilIdle();
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(conn.m_hWnd, nullptr);
  EXPECT_EQ(owner.LastState(), kIoStateGone);
  EXPECT_EQ(server.LastState(), kIoStateGone);
  EXPECT_EQ(owner.Of(kIoMsgState).back().wParam, 12302u);
  EXPECT_FALSE(vx::wintest::QuitPending());
}

TEST_F(ConnState, CloseThenEndOnControlMessage1525) {
  Name();
  // Set by hand, as no open has run.
  conn.m_nState = kIoStateOpen;
  PostMessageW(conn.m_hWnd, kIoMsgClose, 0, 0);
  // Closing and ending are worked off in clock ticks, so time has to pass; the one message must
  // yield both states, in this order.
  vx::wintest::AdvanceClockAndRun(200);
  EXPECT_EQ(fake.closes, 1);
  auto states = owner.Of(kIoMsgState);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].lParam, kIoStateClosed);
  EXPECT_EQ(states[1].lParam, kIoStateGone);
  EXPECT_EQ(conn.m_hWnd, nullptr);
}

TEST_F(ConnState, HoldKeepsTheConnectionClosedUntilReleased) {
  Name();
  conn.m_nState = kIoStateOpen;
  PostMessageW(conn.m_hWnd, kIoMsgHold, 1, 0);
  vx::wintest::AdvanceClockAndRun(100);
  EXPECT_EQ(owner.LastState(), kIoStateHeld);
  PostMessageW(conn.m_hWnd, kIoMsgOpen, 0, 0);
  vx::wintest::AdvanceClockAndRun(100);
  EXPECT_EQ(fake.opens, 0);
  // wParam 0 lifts the hold. One open must follow without another kIoMsgOpen.
  PostMessageW(conn.m_hWnd, kIoMsgHold, 0, 0);
  vx::wintest::AdvanceClockAndRun(100);
  EXPECT_EQ(fake.opens, 1);
  EXPECT_FALSE(fake.lastSynchronous);
  EXPECT_EQ(owner.LastState(), kIoStateRetry);  // the worker reports 6 when it is open
  PostMessageW(conn.m_hWnd, kIoMsgState, 0, 0);
  vx::wintest::RunUntilIdle();
  EXPECT_EQ(server.Of(kIoMsgState).size(), owner.Of(kIoMsgState).size());
}

TEST_F(ConnState, AClosedTimeWindowClosesAtTheMinuteTick) {
  vx::SetClockLocalTime(At(1, 10, 0));
  // The closed window is group 12: 9:00 to 11:00, Sunday off, Monday on. The clock stands at
  // Monday 10:00, inside it.
  conn.m_strProps.SetText(u"3\u00046\u0004Src\u0004\u0004\u0004\u0004\u0004\u0004\u0004\u0004\u0004"
                          u"9:00\u000211:00\u00020\u00021");
  Name();
  conn.ParseProps();
  conn.m_nState = kIoStateOpen;
  // Just over a minute, so that the minute timer comes due once.
  vx::wintest::AdvanceClockAndRun(61000);
  EXPECT_EQ(fake.closes, 1);
  EXPECT_EQ(owner.LastState(), kIoStateHeld);
  // Inside the window every open is dropped.
  PostMessageW(conn.m_hWnd, kIoMsgOpen, 0, 0);
  vx::wintest::AdvanceClockAndRun(100);
  EXPECT_EQ(fake.opens, 0);
}

TEST_F(ConnState, TraceRecordBytesAndTheSixteenBitClamp) {
  Name();
  // Two different non-zero bytes, so a swapped or lost byte would show.
  conn.m_nItemId = 0x0102;
  struct Case {
    DWORD ms;
    BYTE hi, lo;
  } cases[] = {{0, 0, 1}, {300, 0x01, 0x2C}, {65535, 0xFF, 0xFF}, {70000, 0xFF, 0xFF}, {200000, 0xFF, 0xFF}};
  // The time is sent high byte first, between 1 and 65535: 0 becomes 1, 300 is 0x012C, and 70000
  // stays at 0xFFFF where plain truncation would leave 4464.
  for (const Case& c : cases) {
    server.messages.clear();
    conn.SendTrace(u"select 1", c.ms);
    auto traces = server.Of(WM_COPYDATA);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].kind, 81u);
    EXPECT_EQ(traces[0].wParam, reinterpret_cast<WPARAM>(conn.m_hWnd));
    // The 9 counts the eight characters of the text and its closing zero; the item id before it is
    // also high byte first.
    const std::vector<unsigned char> expected = {1, 2, 3, 0x01, 0x02, 0, 0, 0, 9, 's', 'e', 'l', 'e', 'c', 't',
                                                 ' ', '1', 0, c.hi, c.lo};
    EXPECT_EQ(traces[0].data, expected) << c.ms;
  }
  // With no server window, nothing may be sent.
  conn.m_hServer = nullptr;
  server.messages.clear();
  conn.SendTrace(u"select 1", 5);
  EXPECT_TRUE(server.messages.empty());
}

// Each round asks for a close and an open but for a different notice, so exactly one notice per
// round must arrive.
TEST_F(ConnState, LogOnAndLogOffNoticesReachTheWaitingWindow) {
  Name();
  Recorder waiting;
  conn.m_hNotify = waiting.hwnd();
  conn.m_dwNotices = CioDBConn::kNoticeClose;
  conn.Request(CioDBConn::kReqClose | CioDBConn::kReqOpen);
  vx::wintest::AdvanceClockAndRun(100);
  // Set again because a notice uses up the waiting window, as the last check shows.
  conn.m_hNotify = waiting.hwnd();
  conn.m_dwNotices = CioDBConn::kNoticeOpen;
  // Opens are spaced a second apart and only 100 ms have passed; clearing the time of the last one
  // lets this open run now.
  conn.m_dwLastOpen = 0;
  conn.Request(CioDBConn::kReqClose | CioDBConn::kReqOpen);
  vx::wintest::AdvanceClockAndRun(100);
  auto done = waiting.Of(kIoMsgDone);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].wParam, 3u);
  // 1 means done; the fake's synchronous open succeeds, so the second round reports 1 too.
  EXPECT_EQ(done[0].lParam, 1);
  EXPECT_EQ(done[1].lParam, 1);
  EXPECT_TRUE(fake.lastSynchronous);  // a log-on opens on this thread
  EXPECT_EQ(conn.m_hNotify, nullptr);
}
