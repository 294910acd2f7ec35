// Opening through the connector's COM interface when a time window says
// closed, and the log-on's reopen with its completion notice.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "common/CmDynArray.h"
#include "platform/kernel/Clock.h"
#include "tests/localdb/CallArgs.h"
#include "tests/localdb/EngineHost.h"
#include "tests/localdb/LocalDbTestUtil.h"

using namespace localdbtest;

namespace {

SYSTEMTIME Monday(int hour) {
  SYSTEMTIME t{};
  t.wYear = 2026;
  t.wMonth = 12;
  t.wDay = 7;
  t.wDayOfWeek = 1;
  t.wHour = static_cast<WORD>(hour);
  return t;
}

class ConnOpening : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(RegisterConnector(), S_OK); }
  void SetUp() override { vx::SetVirtualClock(true); }
  void TearDown() override {
    if (w) Engine::End(w);
    vx::ResetClockLocalTime();
    vx::SetVirtualClock(false);
  }
  // A connection to \data\open.db closed every day from 9:00 to 11:00.
  void Connect() {
    ASSERT_TRUE(MakeDb(u"open", "create table T (A int)"));
    CstrBuf record(Record(2, u"open").c_str());
    CmDynArray da;
    da.ReplaceGroup(record, 12, u"9:00\x02" u"11:00\x02" u"1\x02" u"1\x02" u"1\x02" u"1\x02" u"1\x02" u"1\x02" u"1");
    db = engine.Connect(record.GetText(), 1, &w);
    ASSERT_TRUE(db);
  }
  // Connected at noon, outside the closed window, and opened on this thread.
  void ConnectOpen() {
    vx::SetClockLocalTime(Monday(12));
    Connect();
    LONG state = 0;
    ASSERT_EQ(db->ConnOpen(&state), S_OK);
    ASSERT_EQ(state, kIoStateOpen);
  }
  std::string Rows() { return Sql(HostFile(u"open"), "select A from T"); }
  // Runs the virtual clock on a millisecond at a time until `done`, at most
  // `ms` of them, each with real ones beside it: the connector's worker is a
  // real thread, and the window's ticks, which wait for it, must not run out
  // before a loaded machine has let it finish.
  void RunWithWorker(const std::function<bool()>& done, int ms) {
    for (int i = 0; i < ms && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      vx::wintest::AdvanceClockAndRun(1);
    }
  }

  Engine engine;
  HWND w = nullptr;
  vx::ComPtr<IioDB> db;
};

}  // namespace

// An open connection asked to open inside its closed window lost its
// connection object yet still looked open: the next Execute died on it.
TEST_F(ConnOpening, InsideAClosedWindowTheConnectionIsNotOpenForEveryMethod) {
  vx::SetClockLocalTime(Monday(12));
  Connect();
  LONG state = 0;
  ASSERT_EQ(db->ConnOpen(&state), S_OK);
  ASSERT_EQ(state, kIoStateOpen);
  ASSERT_EQ(Execute(db.Get(), u"insert into T values (1)"), S_OK);
  ASSERT_EQ(Rows(), "1\n");

  vx::SetClockLocalTime(Monday(10));
  state = 0;
  ASSERT_EQ(db->ConnOpen(&state), S_OK);
  EXPECT_EQ(state, kIoStateHeld);
  vx::wintest::RunUntilIdle();
  EXPECT_EQ(engine.owner.LastState(), kIoStateHeld);

  EXPECT_EQ(Execute(db.Get(), u"insert into T values (2)"), S_OK);
  EXPECT_EQ(Read(db.Get(), u"select A from T"), u"");
  VARIANT_BOOL yes = VARIANT_TRUE;
  EXPECT_EQ(db->BeginTrans(nullptr, VARIANT_FALSE, &yes), S_OK);
  EXPECT_EQ(yes, VARIANT_FALSE);
  EXPECT_EQ(db->CommitTrans(nullptr, VARIANT_FALSE), S_OK);
  EXPECT_EQ(db->RollbackTrans(nullptr, VARIANT_FALSE), S_OK);
  yes = VARIANT_TRUE;
  EXPECT_EQ(db->ConnTest(&yes), S_OK);
  EXPECT_EQ(yes, VARIANT_FALSE);
  EXPECT_EQ(db->tmAddStats(B(u"Src"), 1, 2, 3, 4, 5), S_OK);
  IDispatch* conn = nullptr;
  EXPECT_EQ(db->GetConnection(&conn), S_OK);
  EXPECT_EQ(conn, nullptr);
  EXPECT_EQ(Rows(), "1\n");

  // Past the window it opens again.
  vx::SetClockLocalTime(Monday(12));
  ASSERT_EQ(db->ConnOpen(&state), S_OK);
  EXPECT_EQ(state, kIoStateOpen);
  EXPECT_EQ(Execute(db.Get(), u"insert into T values (3)"), S_OK);
  EXPECT_EQ(Rows(), "1\n3\n");
}

// A log-on right after an open was held back by the one-second spacing: no
// reopen, no notice until the minute timer.
TEST_F(ConnOpening, LogOnReopensAtOnceAndTellsTheWaitingWindow) {
  vx::SetClockLocalTime(Monday(12));
  Connect();
  // Opened by the engine's control message: the worker reports 6 when it is open.
  PostMessageW(w, kIoMsgOpen, 0, 0);
  RunWithWorker([&] { return engine.owner.LastState() == kIoStateOpen; }, 2000);
  ASSERT_EQ(engine.owner.LastState(), kIoStateOpen);

  Recorder waiting;
  ASSERT_EQ(db->LogOn(waiting.handle(), B(u""), B(u""), B(u"")), S_OK);
  // The worker that opened may still be ending, and the close waits for it.
  // Well inside the one-second spacing the log-on must not wait for.
  RunWithWorker([&] { return !waiting.Of(kIoMsgDone).empty(); }, 500);
  auto done = waiting.Of(kIoMsgDone);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].wParam, 1u);  // the source
  EXPECT_EQ(done[0].lParam, 1);
  EXPECT_EQ(engine.owner.LastState(), kIoStateOpen);
  EXPECT_EQ(Execute(db.Get(), u"insert into T values (7)"), S_OK);
  EXPECT_EQ(Rows(), "7\n");
}

// A log-off before the log-on's open replaced its waiting window: the log-on's
// caller never heard back.
TEST_F(ConnOpening, ALogOffMeanwhileStillAnswersTheLogOn) {
  ASSERT_NO_FATAL_FAILURE(ConnectOpen());
  Recorder first, second;
  ASSERT_EQ(db->LogOn(first.handle(), B(u""), B(u""), B(u"")), S_OK);
  ASSERT_EQ(db->LogOff(second.handle()), S_OK);
  vx::wintest::AdvanceClockAndRun(200);
  auto a = first.Of(kIoMsgDone);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].lParam, 0);  // superseded, not done
  auto b = second.Of(kIoMsgDone);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].lParam, 1);
}

// The engine let the connection go while the worker still opened it: the
// close was put off tick after tick, so the window and the connection
// outlived the release whenever the ticks came faster than the open.
TEST_F(ConnOpening, EndingWhileTheWorkerOpensEndsWithoutFurtherTicks) {
  vx::SetClockLocalTime(Monday(12));
  Connect();
  PostMessageW(w, kIoMsgOpen, 0, 0);
  vx::wintest::AdvanceClockAndRun(25);  // the open starts the worker
  PostMessageW(w, kIoMsgClose, 0, 0);
  for (int i = 0; i < 3; ++i) vx::wintest::AdvanceClockAndRun(25);  // close, shut down, end
  EXPECT_FALSE(IsWindow(w));
  auto states = engine.owner.Of(kIoMsgState);
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[states.size() - 2].lParam, kIoStateClosed);
  EXPECT_EQ(states.back().lParam, kIoStateGone);
  VARIANT_BOOL open = VARIANT_TRUE;
  EXPECT_EQ(db->ConnTest(&open), S_OK);
  EXPECT_EQ(open, VARIANT_FALSE);
}

// A log-on the engine's release overtook, and one made after the end, were
// never answered: their callers waited for a 1542 that could not come.
TEST_F(ConnOpening, ALogOnTheEndOvertakesIsAnsweredNotDone) {
  ASSERT_NO_FATAL_FAILURE(ConnectOpen());
  Recorder overtaken, late;
  ASSERT_EQ(db->LogOn(overtaken.handle(), B(u""), B(u""), B(u"")), S_OK);
  PostMessageW(w, kIoMsgClose, 0, 0);
  vx::wintest::AdvanceClockAndRun(200);
  ASSERT_FALSE(IsWindow(w));
  ASSERT_EQ(db->LogOn(late.handle(), B(u""), B(u""), B(u"")), S_OK);
  vx::wintest::RunUntilIdle();
  for (Recorder* waiting : {&overtaken, &late}) {
    auto done = waiting->Of(kIoMsgDone);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].wParam, 1u);
    EXPECT_EQ(done[0].lParam, 0);
  }
  EXPECT_EQ(engine.owner.LastState(), kIoStateGone);
}
