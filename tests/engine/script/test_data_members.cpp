// DB's pick lists, record sets, binary fields and log-on, and TM's queue
// members, run by the real script engine over the data connection layer with
// the database connector double; and what wrong arguments do to the members.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <thread>

#include "ProcTestUtil.h"
#include "engine/script/classes/CvbaApp.h"
#include "engine/script/classes/CvbaDB.h"
#include "engine/script/classes/CvbaSearchList.h"
#include "engine/script/classes/CvbaTM.h"
#include "platform/kernel/Clock.h"

using namespace scriptobjtest;

namespace {

class DataMembers : public DataObjects {
 protected:
  void SetUp() override {
    DataObjects::SetUp();
    AddDatabase(u"Tran");  // connection 0, the transaction database
    main = AddDatabase(u"Main");
    other = AddDatabase(u"Other");
    data->SetDefaultIndex(3, main);  // the lowest user database from 1 on, as the start makes it
    env->m_bAppActive = true;
    db = Make<CvbaDB>(0x06);
    tm = Make<CvbaTM>(0x22);
    Offer(u"-DB.", db.Get());
    Offer(u"-TM.", tm.Get());
  }
  void TearDown() override {
    db.Reset();
    tm.Reset();
    DataObjects::TearDown();
  }
  // The double behind connection n (made when the connection first opens).
  connectortest::DbDouble& DbOf(int n) {
    CioDataConn* c = data->Connection(n);
    EXPECT_TRUE(c->AcquireDatabase(false, false));
    c->Release();
    return *static_cast<connectortest::DbDouble*>(c->GetDB());
  }
  std::string Calls(int n) {
    std::string out;
    for (const std::string& c : DbOf(n).calls) out += (out.empty() ? "" : "|") + c;
    return out;
  }
  int Uses(int n) { return data->Connection(n)->GetUseCount(); }

  int main = -1, other = -1;
  vx::ComPtr<CvbaDB> db;
  vx::ComPtr<CvbaTM> tm;
};

TEST_F(DataMembers, MakeListRunsOnTheConnectionItsPrefixNamesAndWritesTheStatementBack) {
  DbOf(other).listText = u"K1\x02One\x01K2\x02Two\x04Item";
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim sql, list\n"
                "  sql = \"select Key, Name from Other.Items\"\n"
                "  list = DB.MakeList(sql, False, True, True, 20)\n"
                "  Run = sql & \"|\" & Replace(Replace(Replace(list, Chr(1), \";\"), Chr(2), \",\"), Chr(4), \"/\") & "
                "\"|\" & SysErr.Count\n"
                "End Function\n"),
            "=select Key, Name from Items|K1,One;K2,Two/Item|0");
  EXPECT_EQ(DbOf(other).calls.back(), "SelectList select Key, Name from Items 20 []");
  EXPECT_TRUE(DbOf(main).calls.empty());
  // Without a prefix the default user database; the connector's error empties the result.
  DbOf(main).failNext = true;
  EXPECT_EQ(Run("Function Run()\n  Run = \"[\" & DB.MakeList(\"select x from Items\") & \"]\" & SysErr.Count & "
                "SysErr.Number\nEnd Function\n"),
            "=[]17");
  ASSERT_FALSE(DbOf(main).calls.empty());
  EXPECT_EQ(DbOf(main).calls.back(), "SelectList select x from Items 500 []");
  EXPECT_EQ(Uses(main), 0);
  EXPECT_EQ(Uses(other), 0);
}

TEST_F(DataMembers, OpenResultsetHandsOutTheConnectorsRecordSetOrNothing) {
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim rs, sql\n"
                "  sql = \"select Item from Main.Counts\"\n"
                "  Set rs = DB.OpenResultset(sql, 3)\n"
                "  Run = (rs Is Nothing) & \"|\" & sql & \"|\" & SysErr.Count\n"
                "End Function\n"),
            "=False|select Item from Counts|0");
  EXPECT_EQ(DbOf(main).calls.back(), "SelectRS select Item from Counts 3 -1");
  DbOf(main).failNext = true;
  EXPECT_EQ(Run("Function Run()\n  Run = (DB.OpenResultset(\"select y from Nowhere\") Is Nothing) & SysErr.Count\n"
                "End Function\n"),
            "=True1");
}

TEST_F(DataMembers, SaveBitmapWritesTheBytesAndAFailedWriteIsFalse) {
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim b(2) As Byte\n"
                "  b(0) = 1: b(1) = 2: b(2) = 3\n"
                "  Run = DB.SaveBitmap(\"Other.Pictures\", \"Image\", b, \"Id = 4\") & "
                "DB.SaveBitmap(\"Pictures\", \"Image\", b)\n"
                "End Function\n"),
            "=TrueTrue");
  // The table goes to the connector as the script gave it; without a
  // connection it goes to the first user database.
  ASSERT_FALSE(DbOf(other).calls.empty());
  EXPECT_EQ(DbOf(other).calls.back(), "SetBinaryField Other.Pictures Image [Id = 4] 3");
  ASSERT_FALSE(DbOf(0).calls.empty());
  EXPECT_EQ(DbOf(0).calls.back(), "SetBinaryField Pictures Image [] 3");
  DbOf(0).failNext = true;
  EXPECT_EQ(Run("Function Run()\n  Dim b(0) As Byte\n  Run = DB.SaveBitmap(\"Pictures\", \"Image\", b) & SysErr.Count\n"
                "End Function\n"),
            "=False1");
}

TEST_F(DataMembers, LogOnAndLogOffWaitForTheConnectorsAnswer) {
  DbOf(main);  // the application's start has started the connector
  EXPECT_EQ(Run("Function Run()\n"
                "  Run = DB.LogOff(\"Main\") & SysErr.Description & \"|\" & DB.LogOn(\"Main\", , \"pw\") & "
                "DB.LogOn(\"Main\", \"joe\", \"pw\", \"x\") & \"|\" & DB.LogOff(\"Main\") & DB.LogOff(\"Main\")\n"
                "End Function\n"),
            "=Falseconnection is not logged in|TrueTrue|TrueFalse");
  ASSERT_GE(DbOf(main).calls.size(), 3u) << Calls(main);
  // The password travels as hexadecimal text; a left-out user is no text at all.
  EXPECT_EQ(DbOf(main).calls[0], "LogOn (null) 7077 []");
  EXPECT_EQ(DbOf(main).calls[1], "LogOn joe 7077 [x]");
  EXPECT_EQ(DbOf(main).calls[2], "LogOff");
  // The log-on's held use went with the log-off.
  EXPECT_EQ(Uses(main), 0);
  // A log-on the connector refuses outright holds no use and leaves the connection not logged on.
  DbOf(main).logOnResult = E_FAIL;
  EXPECT_EQ(Run("Function Run()\n  Run = DB.LogOn(\"Main\", \"joe\", \"pw\") & SysErr.Count\nEnd Function\n"),
            "=False1");
  EXPECT_EQ(Uses(main), 0);
  DbOf(main).logOnResult = S_OK;
  EXPECT_EQ(Run("Function Run()\n  Run = DB.LogOff(\"Main\") & SysErr.Description\nEnd Function\n"),
            "=Falseconnection is not logged in");

  // A connector that never answers: False once the connection's timeout passed.
  // (The virtual clock is moved on by a second thread while the wait runs.)
  vx::SetVirtualClock(true);
  DbOf(main).logOnAnswer = -1;
  const uint64_t start = vx::ClockNow();
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    for (int i = 0; i < 2000 && !stop; ++i) {
      vx::AdvanceClock(20);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_EQ(Run("Function Run()\n  Run = DB.LogOn(\"Main\", \"joe\", \"pw\")\nEnd Function\n"), "=False");
  const uint64_t took = vx::ClockNow() - start;
  stop = true;
  ticker.join();
  vx::SetVirtualClock(false);
  EXPECT_GE(took, 10000u);
  EXPECT_LT(took, 15000u);  // (the second thread runs on while the wait notices the deadline)
  // A refusal is an answer too.
  DbOf(main).logOnAnswer = 0;
  EXPECT_EQ(Run("Function Run()\n  Run = DB.LogOff(\"Main\")\nEnd Function\n"), "=False");
  EXPECT_EQ(Uses(main), 0);
}

TEST_F(DataMembers, MoveQueueMovesEveryItemOrNone) {
  connectortest::DbDouble& m = DbOf(main);
  connectortest::DbDouble& o = DbOf(other);
  m.queues[u"VxQueue"] = {1, 2, 3};
  m.queues[u"Parked"] = {};
  o.queues[u"Archive"] = {9};
  // Within one connection: one transaction, committed once.
  EXPECT_EQ(Run("Function Run()\n  Run = TM.MoveQueue(\"Main.VxQueue\", \"Main.Parked\") & SysErr.Count\n"
                "End Function\n"),
            "=True0");
  EXPECT_EQ(m.queues[u"Parked"], (std::vector<BYTE>{1, 2, 3}));
  EXPECT_TRUE(m.queues[u"VxQueue"].empty());
  EXPECT_EQ(Calls(main), "BeginTrans|tmMoveQueueSource VxQueue|tmMoveQueueDest Parked|CommitTrans|ReleaseObjects");
  // To another connection; a refused write rolls both sides back.
  m.calls.clear();
  o.failQueueDest = "Archive";
  EXPECT_EQ(Run("Function Run()\n  Run = TM.MoveQueue(\"Main.Parked\", \"Other.Archive\") & SysErr.Count & "
                "SysErr.Description\nEnd Function\n"),
            "=False1failed to write destination items");
  EXPECT_EQ(m.queues[u"Parked"], (std::vector<BYTE>{1, 2, 3}));
  EXPECT_EQ(o.queues[u"Archive"], (std::vector<BYTE>{9}));
  EXPECT_EQ(Calls(main), "BeginTrans|tmMoveQueueSource Parked|RollbackTrans|ReleaseObjects");
  o.failQueueDest.clear();
  // The destination refuses its commit: the source keeps its items and the move is no success.
  m.calls.clear();
  o.calls.clear();
  o.failCommit = true;
  EXPECT_EQ(Run("Function Run()\n  Run = TM.MoveQueue(\"Main.Parked\", \"Other.Archive\") & SysErr.Count\n"
                "End Function\n"),
            "=False1");
  EXPECT_EQ(m.queues[u"Parked"], (std::vector<BYTE>{1, 2, 3}));
  EXPECT_EQ(o.queues[u"Archive"], (std::vector<BYTE>{9}));
  EXPECT_EQ(Calls(main), "BeginTrans|tmMoveQueueSource Parked|RollbackTrans|ReleaseObjects");
  EXPECT_EQ(Calls(other), "BeginTrans|tmMoveQueueDest Archive|CommitTrans|RollbackTrans|ReleaseObjects");
  // A refused commit within one connection is no success either.
  m.failCommit = true;
  m.calls.clear();
  EXPECT_EQ(Run("Function Run()\n  Run = TM.MoveQueue(\"Main.Parked\", \"Main.VxQueue\")\nEnd Function\n"), "=False");
  EXPECT_EQ(m.queues[u"Parked"], (std::vector<BYTE>{1, 2, 3}));
  EXPECT_EQ(Calls(main),
            "BeginTrans|tmMoveQueueSource Parked|tmMoveQueueDest VxQueue|CommitTrans|RollbackTrans|ReleaseObjects");
  EXPECT_EQ(Run("Function Run()\n  Run = TM.MoveQueue(\"Main.Parked\", \"2.Archive\")\nEnd Function\n"), "=True");
  EXPECT_EQ(o.queues[u"Archive"], (std::vector<BYTE>{9, 1, 2, 3}));
  // An unknown destination: the script's error, no use left held.
  std::string r = Run("Function Run()\n  Run = TM.MoveQueue(\"Main.Parked\", \"Nowhere.Archive\")\nEnd Function\n");
  EXPECT_EQ(r.substr(0, 6), "error ") << r;
  ASSERT_EQ(env->Errors().size(), 1u);
  EXPECT_EQ(N(env->Errors()[0].source.GetText()), "CvbaTM::MoveQueue");
  EXPECT_EQ(N(env->Errors()[0].context1.GetText()), "Nowhere.Archive");
  EXPECT_EQ(N(env->Errors()[0].description.GetText()), "invalid source specified");
  // A name without a connection must be a listed queue; none is listed.
  r = Run("Function Run()\n  Run = TM.MoveQueue(\"VxQueue\", \"Main.Parked\")\nEnd Function\n");
  EXPECT_EQ(r.substr(0, 6), "error ") << r;
  EXPECT_EQ(Uses(main), 0);
  EXPECT_EQ(Uses(other), 0);
}

// No transaction database is configured: a queued call waits in the
// application database's queue.
class QueueWithoutTranDb : public DataObjects {
 protected:
  void SetUp() override {
    DataObjects::SetUp();
    tm = Make<CvbaTM>(0x22);
    Offer(u"-TM.", tm.Get());
  }
  void TearDown() override {
    tm.Reset();
    DataObjects::TearDown();
  }
  vx::ComPtr<CvbaTM> tm;
};

TEST_F(QueueWithoutTranDb, QueueMacroNumbersTheQueuedCallAndAbortTransRaisesTheFlag) {
  // The result is the number the queue gave the item (the fake numbers from 1).
  EXPECT_EQ(Run("Function Run()\n  Run = TM.QueueMacro(\"Ship\", \"A1\", 5, \"x\")\nEnd Function\n"), "=1");
  ASSERT_EQ(data->queued.size(), 1u);
  EXPECT_EQ(N(data->queued[0].queue), "VxQueue");
  // The record carries the macro's name and its parameters joined by U+0006.
  CbyteBuf record;
  record.SetData(data->queued[0].bytes.data(), static_cast<LONG>(data->queued[0].bytes.size()));
  record.ReadLong();
  record.ReadLong();
  record.ReadString();  // the connection: none
  EXPECT_EQ(N(record.ReadString(u"")), "Ship");
  EXPECT_EQ(N(record.ReadString(u"")), "A1\x06" "5\x06x");
  data->queueFails = true;
  EXPECT_EQ(Run("Function Run()\n  Run = TM.QueueMacro(\"Ship\")\nEnd Function\n"), "=0");
  EXPECT_EQ(Run("Function Run()\n  TM.AbortTrans\nEnd Function\n"), "=");
  EXPECT_TRUE(data->TakeAbortTransaction());
}

}  // namespace

namespace {

class AppMembers : public DataMembers {
 protected:
  void SetUp() override {
    DataMembers::SetUp();
    app = Make<CvbaApp>(0x02);
    Offer(u"-App.", app.Get());
  }
  void TearDown() override {
    app.Reset();
    DataMembers::TearDown();
  }
  vx::ComPtr<CvbaApp> app;
};

TEST_F(AppMembers, TimerValuesTextsAndConnections) {
  DbOf(main);  // open
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim s\n"
                "  App.TimerInterval = 250\n"
                "  App.TimerEnabled = True\n"
                "  s = App.TimerEnabled & App.TimerInterval\n"
                "  App.TimerEnabled = False\n"
                "  s = s & App.TimerEnabled & App.TimerInterval & \"|\"\n"
                "  App.SetValue \"Qty\", \"7\", \"Receipt\"\n"
                "  s = s & App.GetValue(\"Qty\", \"Receipt\") & \"[\" & App.GetValue(\"Qty\", \"Other\") & \"]|\"\n"
                "  s = s & App.GetString(\"Hello\") & App.GetString(12, \"Fallback\") & \"[\" & App.GetString(12) & \"]|\"\n"
                "  s = s & App.ConnAvailable(\"Main\") & App.ConnAvailable(2) & SysErr.Count\n"
                "  Run = s\n"
                "End Function\n"),
            "=True250False250|7[]|HelloFallback[]|TrueFalse0");
  EXPECT_FALSE(env->m_ScriptHost.IsAppTimerOn());
  // An unknown source: one record for SysErr and the script's error.
  std::string r = Run("Function Run()\n  Run = App.ConnAvailable(\"Nowhere\")\nEnd Function\n");
  EXPECT_EQ(r.substr(0, 6), "error ") << r;
  ASSERT_EQ(env->Errors().size(), 1u);
  EXPECT_EQ(N(env->Errors()[0].source.GetText()), "App.CvbaApp::ConnAvailable");
  EXPECT_EQ(N(env->Errors()[0].context1.GetText()), "Nowhere");
  EXPECT_EQ(N(env->Errors()[0].description.GetText()), "invalid source specified");
}

TEST_F(AppMembers, MenusLoginFormListsAndSleep) {
  host->records[{7, u"Other"}] = u"form";
  EXPECT_EQ(Run("Function Run()\n  App.ChangeLoginForm \"Nowhere\"\nEnd Function\n"), "=");
  EXPECT_EQ(N(env->m_strLoginForm.GetText()), "VxLogin");
  EXPECT_EQ(Run("Function Run()\n  App.ChangeLoginForm \"Other\"\nEnd Function\n"), "=");
  EXPECT_EQ(N(env->m_strLoginForm.GetText()), "Other");
  // A menu call waits for the main loop: marks become commas.
  EXPECT_EQ(Run("Function Run()\n  App.CallMenu \"MAIN\" & Chr(1) & \"TOOLS\"\nEnd Function\n"), "=");
  EXPECT_EQ(env->m_nPendingAction, kActShowMenu);
  EXPECT_EQ(N(env->m_strNextName.GetText()), "MAIN,TOOLS");
  EXPECT_TRUE(env->m_bStop);
  // Sleep returns at once while a stop waits, and on a stopped session.
  const DWORD start = GetTickCount();
  EXPECT_EQ(Run("Function Run()\n  App.Sleep 30\nEnd Function\n"), "=");
  env->m_bAppActive = false;
  EXPECT_EQ(Run("Function Run()\n  App.Sleep 30\nEnd Function\n"), "=");
  EXPECT_LT(GetTickCount() - start, 5000u);
  // One row is chosen without being shown.
  env->m_bAppActive = env->m_bAppInitialised = true;
  env->m_bStop = false;
  EXPECT_EQ(Run("Function Run()\n  Run = App.ShowList(\"K1\" & Chr(2) & \"One\" & Chr(4) & \"Item\")\nEnd Function\n"),
            "=K1");
  // The device's address, kept for the session: four numbers.
  const std::string ip = Run("Function Run()\n  Run = App.IpAddress()\nEnd Function\n");
  int a = -1, b = -1, c = -1, d = -1;
  EXPECT_EQ(std::sscanf(ip.c_str(), "=%d.%d.%d.%d", &a, &b, &c, &d), 4) << ip;
  EXPECT_EQ("=" + N(env->m_strDeviceAddress.GetText()), ip);
  // A menu selection needs a menu on the form: without one the script hears of it.
  EXPECT_EQ(Run("Function Run()\n  App.ExecuteMenuSelection \"1\"\nEnd Function\n").substr(0, 6), "error ");
  // A macro that is not there: MacroNotFound, and the runner says why.
  EXPECT_EQ(Run("Function Run()\n  Run = App.CallMacro(\"Nowhere\", True, 1, \"a\")\nEnd Function\n"), "=0");
  ASSERT_FALSE(data->errors.empty());
  EXPECT_NE(N(data->errors.back()).find("item not found"), std::string::npos) << N(data->errors.back());
  EXPECT_TRUE(data->queued.empty());
  // Keys and characters without a form go nowhere, harmlessly.
  EXPECT_EQ(Run("Function Run()\n  App.SendKey 13\n  App.SendKey 112\n  App.SendChar 65\nEnd Function\n"), "=");
}

TEST_F(AppMembers, UserReadsTheRecordAndTakesTheUsersNumberFromIt) {
  host->records[{6, u"ANN"}] = u"ANN\u0001414E4E\u0001MAIN\u000142";
  struct Case {
    const char* user;
    const char* record;
    LONG number;
  } cases[] = {
      {"ANN", "ANN\u0001414E4E\u0001MAIN\u000142", 42},
      {"NOBODY", "", 0},  // no record: no number either
      {"", "", 0},
  };
  for (const Case& c : cases) {
    env->m_nUserLevel = 7;
    EXPECT_EQ(Run(std::string("Function Run()\n  App.User = \"") + c.user + "\"\n  Run = App.User\nEnd Function\n"),
              std::string("=") + c.user);
    EXPECT_EQ(N(env->m_strUserRecord.GetText()), c.record) << c.user;
    EXPECT_EQ(env->m_nUserLevel, c.number) << c.user;
  }
}

// Wrong argument counts and types through the script engine: the run-time
// error numbers of the language (450 wrong number of arguments, 13 type
// mismatch), never a crash.
TEST_F(AppMembers, WrongArgumentsAreTheScriptsRunTimeErrors) {
  struct Case {
    const char* call;
    const char* number;
  } cases[] = {
      {"App.MsgBox", "450"},
      {"App.MsgBox \"a\", \"b\"", "13"},
      {"App.SendKey \"x\"", "13"},
      {"App.ShowList \"a\", True, 1", "450"},
      {"App.GetInput \"x\", 1", "13"},
      {"App.SetDisplay \"a\", \"wide\"", "13"},
      {"App.CallMacro", "450"},
      {"App.TimerInterval = \"often\"", "13"},
      {"App.Sleep", "450"},
      {"App.ExecuteMenuSelection", "450"},
      {"DB.MakeList \"select 1\", \"yes\"", "13"},
      {"DB.OpenResultset \"s\", \"x\"", "13"},
      {"DB.SaveBitmap \"t\", \"f\", 5", "13"},
      {"DB.LogOn", "450"},
      {"DB.LogOff 1, 2", "450"},
      {"TM.MoveQueue \"a\"", "450"},
      {"TM.QueueMacro", "450"},
      {"TM.AbortTrans 1", "450"},
      {"TM.CheckStatus \"q\", \"first\"", "13"},
  };
  for (const Case& c : cases) {
    const std::string r = Run(std::string("Function Run()\n  ") + c.call + "\nEnd Function\n");
    EXPECT_EQ(r.substr(0, 6), "error ") << c.call << ": " << r;
    EXPECT_NE(r.find(c.number), std::string::npos) << c.call << ": " << r;
  }
}

}  // namespace
