// SM: keys, text, waits and readings sent to a host session double that the
// data layer starts by ProgID, the keys and characters the runtime forwards,
// screen navigation whose screen objects' functions the real Basic engine runs,
// and the runtime's log-on and log-off actions that end the session.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "ProcTestUtil.h"
#include "engine/runtime/CmForms.h"
#include "engine/screens/CmPromptHostScreen.h"
#include "engine/script/classes/CvbaApp.h"
#include "engine/script/classes/CvbaEventHolders.h"
#include "engine/script/classes/CvbaSM.h"
#include "platform/kernel/Clock.h"
#include "tests/support/appdb/AppDbFixture.h"

using namespace scriptobjtest;

namespace {

inline constexpr CLSID kSessionDoubleClsid = "5E2A7C31-0500-4442-4C77-0000000000F2"_guid;

class SmObject : public DataObjects {
 protected:
  void SetUp() override {
    DataObjects::SetUp();
    RegisterConnector(u"VexloDataB", kSessionDoubleClsid,
                      [] { return static_cast<IDispatch*>(static_cast<IioSM*>(new connectortest::SessionDouble())); });
    // Menu MENU holds the screens ORDERS and DETAIL.
    data->screenTree = u"MENU\x0001ORDERS\x0002" u"DETAIL\x0001" u"1\x0002" u"1";
    sm = Make<CvbaSM>(0x1B);
    Offer(u"-SM.", sm.Get());
  }
  void TearDown() override {
    sm.Reset();
    DataObjects::TearDown();
  }
  // A host connection made the session, its connector started.
  connectortest::SessionDouble& Session() {
    data->AddConnection(u"4\x0004" u"21\x0004Host");
    const int index = data->ConnectionCount() - 1;
    sm->SetSessionIndex(index);
    EXPECT_TRUE(data->Connection(index)->AcquireHost(false, nullptr));
    data->Connection(index)->Release();
    auto& s = *connectortest::SessionDouble::last;
    s.screens = {{u"MENU", u"MAIN MENU  READY"}, {u"ORDERS", u"ORDER ENTRY"}, {u"DETAIL", u"ORDER DETAIL"}};
    s.menu = u"MENU";
    s.current = u"MENU";
    return s;
  }
  // Form Host: 1 Qty (text box), 2 Screen (host screen), opened as far as the
  // screen goes: bound, its host screen made known; the host-screen prompt.
  CmPromptHostScreen& OpenHostForm() {
    host->records[{7, u"Host"}] = appdb::DesignedFormRecord(u"Host", u"Host", {{1, u"Qty"}, {16, u"Screen"}});
    env->m_pForms = std::make_unique<CmForms>(env);
    EXPECT_TRUE(env->m_pForms->LoadForm(u"Host"));
    env->m_pForms->BindFormEvents();
    EXPECT_EQ(env->m_pForms->Screen().HostScreenPrompt(), 2);
    return static_cast<CmPromptHostScreen&>(*env->m_pForms->GetPrompt(2));
  }
  vx::ComPtr<CvbaSM> sm;
};

// The screen block a full send of the prompt writes: its bytes after the length.
std::vector<BYTE> SentScreen(CmPrompt& p) {
  CbyteBuf common, full;
  p.WriteDefinition(common);
  p.Serialize(full, true);
  const BYTE* b = full.GetBuffer() + common.GetLength();
  const LONG rest = full.GetLength() - common.GetLength();
  if (rest < 4) return {};
  const LONG n = b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3];
  EXPECT_EQ(n, rest - 4);
  return std::vector<BYTE>(b + 4, b + rest);
}

TEST_F(SmObject, WithoutASessionEveryHostMemberReportsIt) {
  EXPECT_EQ(Run("Function Run()\n  Run = SM.SendKey(12) & SM.CurScreen & SysErr.Count & SysErr.Description(1)\n"
                "End Function\n"),
            "=False2no host connection configured");
  ASSERT_FALSE(env->Errors().empty());
  EXPECT_EQ(N(env->Errors()[0].source.GetText()), "SM.CvbaSM::SendKey");
}

TEST_F(SmObject, KeysTextAndWaitsReachTheSession) {
  connectortest::SessionDouble& s = Session();
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim s, t, c, r\n"
                "  s = SM.SendKey(12) & SM.SendText(\"AB\", 5, \"0\") & SM.SendText(\"ABCDEFG\", 5, \"0\") & "
                "SM.SendText(\"AB\", 5) & SM.SendCTRL(\"c\") & SM.SetCursor(3, 4)\n"
                "  s = s & \"|\" & SM.WaitForText(\"READY\", 3) & SM.WaitForCursor(3, 4, 1) & SM.WaitForHost(1)\n"
                "  SM.GetText 1, 1, 9, t\n"
                "  SM.GetCursor c, r\n"
                "  s = s & \"|\" & t & c & r & SM.GetAttribute(1, 1) & SM.GetForeColor(1, 1) & SM.GetBackColor(1, 1)\n"
                "  s = s & \"|\" & SM.CurScreen & SM.IsScreen(\"MENU\") & SM.IsScreen(\"(any)\") & SM.FindText(\"READY\", 1, 1, c, r) & c\n"
                "  t = \"ab\"\n"
                "  SM.PadInput t, 4\n"
                "  Run = s & \"|[\" & t & \"]\" & SysErr.Count\n"
                "End Function\n"),
            "=TrueTrueTrueTrueTrueTrue|TrueTrueTrue|MAIN MENU342152|MENUTrueTrueTrue12|[ab  ]0");
  std::vector<std::string> sent(s.log.begin(), s.log.begin() + 6);
  EXPECT_EQ(sent, (std::vector<std::string>{"key 12", "text 000AB", "text CDEFG", "text AB   ", "ctrl 67",
                                            "cursor 3,4"}));
}

TEST_F(SmObject, InputErrorsLocksAndTheErrorListLimit) {
  connectortest::SessionDouble& s = Session();
  s.nextError = 1;
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim r\n"
                "  r = SM.SendKey(12) & SysErr.Description(1) & \"|\"\n"
                "  r = r & SM.BeginTrans() & SM.BeginTrans() & SM.CommitTrans() & SM.CommitTrans() & SM.CommitTrans()\n"
                "  Run = r & SysErr.Description(2) & SM.WaitForText(\"NEVER\", 0)\n"
                "End Function\n"),
            "=FalseTerminal keyboard is currently locked|TrueTrueTrueTrueFalsenot in a BeginTrans blockFalse");
  // A script polling a session that keeps failing does not grow the list for ever.
  for (int i = 0; i < 300; ++i) {
    s.nextError = -2;
    VARIANT_BOOL ok = VARIANT_TRUE;
    sm->SendKey(12, &ok);
  }
  EXPECT_EQ(env->Errors().size(), CvbaSM::kMaxQueuedErrors);
}

// A session that keeps saying it is ready and then refuses the key: the call
// ends at its time-out with the busy error, not when the host gives in.
TEST_F(SmObject, ASessionReadyButRefusingEndsAtTheTimeOut) {
  connectortest::SessionDouble& s = Session();
  s.busyAsks = 1000;  // 50 s of refusals before the key would go through
  env->m_hEngineWnd = env->m_ScriptHost.GetHwnd();  // where the session reports that it is ready
  vx::SetVirtualClock(true);
  const uint64_t start = vx::ClockNow();
  const std::string result =
      Run("Function Run()\n  SM.SetTimeout 2\n  Run = SM.SendKey(12) & \"|\" & SysErr.Count & \"|\" & "
          "SysErr.Description(1)\nEnd Function\n");
  const uint64_t took = vx::ClockNow() - start;
  vx::SetVirtualClock(false);
  EXPECT_EQ(result, "=False|1|Host session is busy/locked");
  ASSERT_EQ(env->Errors().size(), 1u);
  EXPECT_EQ(N(env->Errors()[0].source.GetText()), "SM.CvbaSM::WaitForInput");
  EXPECT_GE(took, 2000u);
  EXPECT_LE(took, 2100u);
  EXPECT_LE(s.refused, 41);
  EXPECT_TRUE(std::find(s.log.begin(), s.log.end(), "key 12") == s.log.end());
}

// The user ends the program while a script waits on the host session: the
// quit message ends every kind of wait at once and stays queued, so that the
// program's own loop still sees it and closes.
TEST_F(SmObject, AQuitDuringAWaitEndsItAndStaysQueued) {
  connectortest::SessionDouble& s = Session();
  env->m_hEngineWnd = env->m_ScriptHost.GetHwnd();  // where the session reports that it is ready
  struct Case {
    const char* name;
    const char* body;
    int passAfter, busyAsks;  // of the session double
    const char* result;
  } cases[] = {
      // A wait that went on would see its condition pass in the end.
      {"text wait", "Run = SM.WaitForText(\"NEVER\", 10)", 60, 0, "False"},
      {"screen wait", "Run = SM.WaitForScreen(\"ORDERS\", 10)", 60, 0, "False"},
      // A session that never takes the key: a wait that went on would end busy.
      {"input wait", "SM.SetTimeout 5\n  Run = SM.SendKey(12) & SysErr.Count", 0, 1 << 30, "False0"},
      {"pause after input", "SM.SetDelay 3000\n  Run = SM.SendKey(12)", 0, 0, "True"},
      {"reset wait", "SM.SetDelay 0\n  SM.ResetConnection\n  Run = SysErr.Count", 0, 0, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.passAfter = c.passAfter;
    s.busyAsks = c.busyAsks;
    s.waits = 0;
    env->ClearErrors();
    WhileWaiting quit(30, [] {
      PostQuitMessage(0);
      return true;
    });
    EXPECT_EQ(Run(std::string("Function Run()\n  ") + c.body + "\nEnd Function\n"), std::string("=") + c.result);
    MSG msg;
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_LT(s.waits, 60);
  }
}

// The Alt members report a missing session under their own names.
TEST_F(SmObject, AltMembersWithoutASessionReportUnderTheirOwnNames) {
  EXPECT_EQ(Run("Function Run()\n  Run = SM.SendKeyAlt(1, 2, 12) & SM.SendTextAlt(1, 2, \"A\") & "
                "SM.SendCTRLAlt(1, 2, \"c\") & SysErr.Count & SysErr.Description(1)\nEnd Function\n"),
            "=FalseFalseFalse3no host connection configured");
  ASSERT_EQ(env->Errors().size(), 3u);
  EXPECT_EQ(N(env->Errors()[0].source.GetText()), "SM.CvbaSM::SendKeyAlt");
  EXPECT_EQ(N(env->Errors()[1].source.GetText()), "SM.CvbaSM::SendTextAlt");
  EXPECT_EQ(N(env->Errors()[2].source.GetText()), "SM.CvbaSM::SendCTRLAlt");
}

// A host (screen object) name selects the session of the connection its
// screen belongs to; an unknown name keeps the session; a connection name
// selects that connection.
TEST_F(SmObject, SetSessionTakesAHostNameToItsConnection) {
  Session();
  const LONG first = sm->Session();
  data->AddConnection(u"4\x0004" u"21\x0004Host2");
  const LONG second = data->ConnectionCount() - 1;
  data->Store(CioDataEnv::kTableScreens, u"PICKING", u"\x0001\x0001Host2");
  struct Case {
    const char* source;
    LONG session;
  };
  const Case cases[] = {{"\"PICKING\"", second}, {"\"NOSUCH\"", second}, {"\"Host\"", first}, {"\"Host2\"", second}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(Run(std::string("Function Run()\n  Run = SM.SetSession(") + c.source + ")\nEnd Function\n"), "=True");
    EXPECT_EQ(sm->Session(), c.session);
  }
  EXPECT_TRUE(env->Errors().empty());
}

TEST_F(SmObject, NegativeWaitsLookOnceAndTimeOutsStayWithinBounds) {
  connectortest::SessionDouble& s = Session();
  s.passAfter = 20;  // a wait that went on would see its condition pass in the end
  EXPECT_EQ(Run("Function Run()\n"
                "  Run = SM.WaitForText(\"NEVER\", -1) & SM.WaitForScreen(\"NONE\", -32768) & "
                "SM.WaitForCursor(9, 9, -5) & SysErr.Count\n"
                "End Function\n"),
            "=FalseFalseFalse0");
  EXPECT_EQ(s.waits, 3);
  struct Case {
    const char* seconds;
    LONG ms;
  };
  const Case cases[] = {{"2", 2000}, {"-1", 5000}, {"0", 0}, {"-2147483648", 5000}, {"32767", 32767000},
                        {"2147484", 32767000}, {"2147483647", 32767000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(Run(std::string("Function Run()\n  Run = SM.SetTimeout(") + c.seconds + ")\nEnd Function\n"), "=True");
    EXPECT_EQ(sm->Timeout(), c.ms);
  }
}

// The pause after each input is bounded as a wait is: a negative one is none,
// a huge one the longest wait instead of weeks on the engine thread.
TEST_F(SmObject, ThePauseAfterInputStaysWithinBounds) {
  struct Case {
    const char* ms;
    LONG delay;
  };
  const Case cases[] = {{"250", 250}, {"0", 0}, {"-1", 0}, {"-2147483648", 0}, {"32767000", 32767000},
                        {"32767001", 32767000}, {"2147483647", 32767000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(Run(std::string("Function Run()\n  Run = SM.SetDelay(") + c.ms + ")\nEnd Function\n"), "=True");
    EXPECT_EQ(sm->Delay(), c.delay);
  }
}

TEST_F(SmObject, MacroParametersGoAsTypedValuesAndComeBack) {
  connectortest::SessionDouble& s = Session();
  EXPECT_EQ(Run("Function Run()\n  Dim a, b, r\n  a = \"x\"\n  b = 5\n  r = SM.CallMacro(\"Pick\", a, b)\n"
                "  Run = r & a & b\nEnd Function\n"),
            "=8x!6");
  EXPECT_EQ(s.log.back(), "macro Pick 2");
  // A reply that claims more values than it holds gives back what it has.
  s.shortReply = true;
  EXPECT_EQ(Run("Function Run()\n  Dim a\n  a = \"y\"\n  Run = SM.CallMacro(\"Pick\", a) & a\nEnd Function\n"),
            "=8y!");
}

TEST_F(SmObject, ForwardedCharactersAndKeys) {
  connectortest::SessionDouble& s = Session();
  LONG session = sm->Session();
  sm->SetSessionIndex(-1);
  sm->ForwardChar(session, u'-');
  sm->ForwardChar(session, u'x');
  sm->ForwardChar(session, 13);
  sm->ForwardChar(session, 1);  // other control characters are dropped
  sm->ForwardKey(session, 0x1002D, false);
  sm->ForwardKey(session, 0x10074, false);
  sm->ForwardKey(session, 0x10009, true);
  sm->ForwardChar(session, 27);
  EXPECT_EQ(s.log, (std::vector<std::string>{"text -", "text x", "key 12", "key 46", "key 17", "key 3", "key 63"}));
  EXPECT_EQ(sm->Session(), -1);  // restored after each
}

// What is typed on a form's host-screen prompt goes to the session of the
// prompt's connection, after KeyPress; on any other prompt it stays on the form.
TEST_F(SmObject, InputTypedOnAHostScreenPromptGoesToItsSession) {
  AddDatabase(u"Main");  // connection 0: a host session is never connection 0
  connectortest::SessionDouble& s = Session();
  sm->SetSessionIndex(-1);
  // 1 Qty (text box), 2 Screen (host screen)
  host->records[{7, u"Host"}] = appdb::DesignedFormRecord(u"Host", u"Host", {{1, u"Qty"}, {16, u"Screen"}});
  host->records[{7, u"Plain"}] = appdb::DesignedFormRecord(u"Plain", u"Plain", {{1, u"Qty"}, {1, u"Code"}});
  env->m_pForms = std::make_unique<CmForms>(env);
  ASSERT_TRUE(env->m_pForms->LoadForm(u"Host"));
  env->m_pForms->BindFormEvents();  // as the form's opening does: the host screen makes itself known
  ASSERT_EQ(env->m_pForms->Screen().HostScreenPrompt(), 2);
  env->m_nDisplayMode = 1;
  struct Typed {
    LONG code;  // a character, or a key above 0xFFFF
    bool shift = false;
  };
  auto type = [&](std::initializer_list<Typed> input) {
    for (const Typed& in : input) {
      if (in.code > 0xFFFF) {
        LONG key = in.code;
        env->ProcessKey(key, in.shift, false);
      } else {
        WCHAR c = static_cast<WCHAR>(in.code);
        env->ProcessChar(c, 0);
      }
    }
  };
  env->m_nCurrentPrompt = 2;
  s.log.clear();
  type({{u'4'}, {u'-'}, {13}, {0x10074}, {0x10009, true}, {0x1002D}});
  EXPECT_EQ(s.log, (std::vector<std::string>{"text 4", "text -", "key 12", "key 17", "key 3", "key 46"}));
  EXPECT_EQ(sm->Session(), -1);  // the session it was forwarded to lasted the call only
  EXPECT_EQ(env->m_nLastKey, 0x1002D);
  // On the text box the same input edits the box and the session hears nothing.
  env->m_nCurrentPrompt = 1;
  s.log.clear();
  type({{u'4'}, {u'2'}});
  EXPECT_TRUE(s.log.empty());
  EXPECT_EQ(N(env->m_pForms->GetPrompt(1)->EditText().GetText()), "42");
  // The next form has no host screen: its prompt 2 is a text box like any other.
  ASSERT_TRUE(env->m_pForms->LoadForm(u"Plain"));
  env->m_pForms->BindFormEvents();
  EXPECT_EQ(env->m_pForms->Screen().HostScreenPrompt(), 0);
  env->m_nCurrentPrompt = 2;
  type({{u'7'}});
  EXPECT_TRUE(s.log.empty());
  env->m_pForms.reset();
}

TEST_F(SmObject, NavigationFunctionsOfScreenObjectsMoveTheSession) {
  connectortest::SessionDouble& s = Session();
  s.current = u"DETAIL";
  s.routes[u"DETAIL||15"] = u"MENU";
  s.routes[u"MENU|1|12"] = u"ORDERS";
  // Screen objects: their code is Basic run by the script engine.
  struct Screen {
    const char16_t* name;
    const char16_t* code;
  } screens[] = {
      {u"DETAIL", u"Function ReturnToMainMenu() As Boolean\r\n  ReturnToMainMenu = SM.SendKey(15)\r\nEnd Function\r\n"},
      {u"ORDERS", u"Function GoToScreen() As Boolean\r\n  GoToScreen = SM.SendText(\"1\") And SM.SendKey(12)\r\n"
                  u"End Function\r\n"},
  };
  for (const Screen& sc : screens) host->records[{13, sc.name}] = u"";
  host->codes[{13, u"DETAIL"}] = screens[0].code;
  host->codes[{13, u"ORDERS"}] = screens[1].code;
  EXPECT_EQ(Run("Function Run()\n  Run = SM.GoToScreen(\"ORDERS\") & SM.CurScreen & SM.IsScreen(\"This\")\nEnd Function\n"),
            "=TrueORDERSTrue");
  std::vector<std::string> inputs;
  for (const std::string& line : s.log)
    if (line.rfind("is ", 0) != 0) inputs.push_back(line);
  EXPECT_EQ(inputs, (std::vector<std::string>{"key 15", "text 1", "key 12"}));
  // Already there: no navigation function runs.
  s.log.clear();
  EXPECT_EQ(Run("Function Run()\n  Run = SM.GoToScreen(\"ORDERS\")\nEnd Function\n"), "=True");
  EXPECT_EQ(s.log, std::vector<std::string>{"is ORDERS"});
  // A screen listed nowhere: back at the menu, then False.
  s.current = u"MENU";
  EXPECT_EQ(Run("Function Run()\n  Run = SM.GoToScreen(\"ELSEWHERE\")\nEnd Function\n"), "=False");
}

// A screen macro (a VxScreens object of type 3) selects the host session of
// its own screen's connection and brings it to that screen before its
// Transaction function runs; a session that cannot get there runs nothing.
TEST_F(SmObject, ScreenMacroRunsOnItsOwnScreenOfItsOwnSession) {
  AddDatabase(u"Main");  // connection 0 is no host
  connectortest::SessionDouble& s = Session();
  s.routes[u"DETAIL||15"] = u"MENU";
  const std::u16string orders =
      u"Function GoToScreen() As Boolean\r\n  GoToScreen = SM.SendText(\"1\") And SM.SendKey(12)\r\nEnd Function\r\n"
      u"Function Transaction(Qty)\r\n  Transaction = (SM.CurScreen = \"ORDERS\") And SM.SendText(Qty)\r\nEnd Function\r\n";
  const std::u16string detail =
      u"Function ReturnToMainMenu() As Boolean\r\n  ReturnToMainMenu = SM.SendKey(15)\r\nEnd Function\r\n";
  // ORDERS is an entry of menu MENU, whose connection is the host session.
  data->Store(CioDataEnv::kTableScreens, u"MENU", u"MENU\x0001Menu\x0001Host\x0001" u"0", u"", 3);
  data->Store(CioDataEnv::kTableScreens, u"ORDERS", u"ORDERS\x0001Orders\x0001MENU\x0001" u"1", orders, 3);
  host->records[{13, u"DETAIL"}] = u"";
  host->records[{13, u"ORDERS"}] = u"";
  host->codes[{13, u"DETAIL"}] = detail;
  host->codes[{13, u"ORDERS"}] = orders;
  ASSERT_TRUE(data->AddGlobal(u"SM", sm.Get()));
  auto app = Make<CvbaApp>(0x02);
  Offer(u"-App.", app.Get());
  struct Case {
    const char16_t* shown;  // the session's screen before the call
    bool routed;            // the menu's choice 1 leads to ORDERS
    const char* result;
    std::vector<std::string> inputs;
  } cases[] = {
      {u"DETAIL", true, "=8", {"key 15", "text 1", "key 12", "text 5"}},
      {u"ORDERS", true, "=8", {"text 5"}},
      // The session never reaches the screen: the macro does not run.
      {u"MENU", false, "=1", {"text 1", "key 12"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(N(c.shown));
    sm->SetSessionIndex(-1);  // no session selected before the macro
    s.current = c.shown;
    if (c.routed)
      s.routes[u"MENU|1|12"] = u"ORDERS";
    else
      s.routes.erase(u"MENU|1|12");
    s.log.clear();
    EXPECT_EQ(Run("Function Run()\n  Run = App.CallMacro(\"ORDERS\", False, \"5\")\nEnd Function\n"), c.result);
    std::vector<std::string> inputs;
    for (const std::string& line : s.log)
      if (line.rfind("is ", 0) != 0) inputs.push_back(line);
    EXPECT_EQ(inputs, c.inputs);
    EXPECT_EQ(sm->Session(), data->ConnectionCount() - 1);
    EXPECT_EQ(data->Connection(data->ConnectionCount() - 1)->GetUseCount(), 0);
  }
}

TEST_F(SmObject, PendingActionsLogTheSessionOnAndOffAndEndTheSession) {
  Session();
  host->records[{13, u"MENU"}] = u"";
  host->codes[{13, u"MENU"}] =
      u"Function LogOnToMainMenu() As Boolean\r\n"
      u"  LogOnToMainMenu = SM.SendText(SM.SessionUser) And SM.SendText(SM.SessionPwd) And SM.SendKey(12)\r\n"
      u"End Function\r\n"
      u"Function LogoffFromMainMenu() As Boolean\r\n  LogoffFromMainMenu = SM.SendKey(15)\r\nEnd Function\r\n";
  CioDataConn& conn = *data->Connection(0);
  env->m_nSmSession = sm->Session();
  struct Case {
    LONG action;
    const char16_t* before;
    const char16_t* after;
  } cases[] = {{kActSmLogOn, u"SIGNON", u"MENU"}, {kActSmLogOff, u"MENU", u"SIGNON"}};
  for (const Case& c : cases) {
    // A use the session's end drops; an idle connection starts its session anew.
    ASSERT_TRUE(conn.AcquireHost(false, nullptr));
    connectortest::SessionDouble& s = *connectortest::SessionDouble::last;
    s.screens = {{u"MENU", u"MAIN MENU"}, {u"SIGNON", u"SIGN ON"}};
    s.menu = u"MENU";
    s.current = c.before;
    s.user = u"ann";
    s.password = u"pw";
    s.routes[u"SIGNON|annpw|12"] = u"MENU";
    s.routes[u"MENU||15"] = u"SIGNON";
    sm->SetSessionIndex(-1);
    env->m_ScriptHost.EndOfSession();
    env->m_nPendingAction = c.action;
    EXPECT_TRUE(env->RunPendingAction());
    EXPECT_EQ(N(s.current), N(c.after));
    // The connector kept the session's own user and password.
    EXPECT_EQ(N(s.user) + N(s.password), "annpw");
    EXPECT_EQ(sm->Session(), env->m_nSmSession);
    EXPECT_TRUE(env->m_ScriptHost.IsExitRequested());
    EXPECT_EQ(conn.GetUseCount(), 0);
    EXPECT_EQ(conn.GetState(), CioDataConn::kIdle);
    EXPECT_EQ(env->m_nPendingAction, kActNone);
  }
}

// The form's host-screen prompt shows its session's screen: scraping starts
// when the form opens (holding one lock level however often the form is
// attached), a full send without a pending screen captures the current one,
// and closing stops the scraping and gives the level back.
TEST_F(SmObject, AHostScreenPromptShowsItsSessionsScreenAndScrapesIt) {
  AddDatabase(u"Main");
  connectortest::SessionDouble& s = Session();
  const LONG session = sm->Session();
  sm->SetSessionIndex(-1);
  CioDataConn& conn = *data->Connection(session);
  CmPromptHostScreen& screen = OpenHostForm();
  EXPECT_EQ(screen.GetSourceId(), session);
  s.log.clear();
  env->ScrapeHostScreen(true);  // as the form's opening does
  EXPECT_EQ(s.log, std::vector<std::string>{"scrape"});
  EXPECT_EQ(conn.m_nOpenTrans, 1);
  const std::vector<BYTE> menu = s.ScreenStream();
  EXPECT_EQ(std::string(menu.begin() + 11, menu.end() - 1), "MAIN MENU  READY");
  EXPECT_EQ(SentScreen(screen), menu);  // the scraped screen, not a capture
  EXPECT_EQ(s.log.size(), 1u);
  // Sent once; the next full send takes the screen the session shows now.
  s.current = u"ORDERS";
  EXPECT_EQ(SentScreen(screen), s.ScreenStream());
  EXPECT_EQ(s.log.back(), "capture");
  // Attached again: the screen is scraped anew, the level stays one.
  env->ScrapeHostScreen(true);
  EXPECT_EQ(conn.m_nOpenTrans, 1);
  s.log.clear();
  env->ScrapeHostScreen(false);  // as closing the form does
  EXPECT_EQ(s.log, std::vector<std::string>{"stop scraping"});
  EXPECT_EQ(conn.m_nOpenTrans, 0);
  EXPECT_EQ(conn.GetUseCount(), 0);
  // Stopping what is not running ends no level a script holds, and says nothing.
  sm->SetSessionIndex(session);
  EXPECT_EQ(Run("Function Run()\n  Run = SM.BeginTrans\nEnd Function\n"), "=True");
  s.log.clear();
  env->ScrapeHostScreen(false);
  EXPECT_TRUE(s.log.empty());
  EXPECT_EQ(conn.m_nOpenTrans, 1);
  EXPECT_TRUE(env->Errors().empty());
  EXPECT_EQ(sm->Session(), session);
  env->m_pForms.reset();
}

// Another program's prompt data (WM_COPYDATA code 81) is shown by the form's
// host-screen prompt; a record for a prompt past the form's last one, of
// another kind or too short for its head is passed over.
TEST_F(SmObject, PromptDataOfAnotherProgramShowsInTheHostScreenPrompt) {
  CmPromptHostScreen& screen = OpenHostForm();
  env->m_nPromptCount = 2;
  const std::vector<std::vector<BYTE>> records = {
      {},
      {2, 0, 1, 0},
      {2, 0, 9, 0, 1, 'b', 'a', 'd'},
      {1, 0, 1, 0, 1, 'z', 'z'},
      {2, 0, 2, 0x12, 0x34, 'A', 'B', 'C'},
  };
  HWND engine = env->m_ScriptHost.GetHwnd();
  for (const std::vector<BYTE>& r : records) {
    COPYDATASTRUCT cds{kSysMsgPromptData, static_cast<DWORD>(r.size()),
                       r.empty() ? nullptr : const_cast<BYTE*>(r.data())};
    SendMessageW(engine, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
  }
  env->m_ScriptHost.ProcessSystemMessages(false);
  CmPropValue value;
  ASSERT_TRUE(screen.GetProperty(PROP_HOST_VALUE, 0, 0, value));
  CbyteBuf shown;
  shown.AttachSafeArray(value.GetArray());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(shown.GetBuffer()), shown.GetLength()), "ABC");
  EXPECT_TRUE(env->ScreenState().Pending(kRefreshUpdate));
  env->m_pForms.reset();
}

// What the connector hands back as a screen is outside data: anything but a
// byte array, a failed call or no array at all is no screen, and a source that
// is no host session is not asked.
TEST_F(SmObject, ScreensThatAreNoByteArraysAreNoScreens) {
  const int database = AddDatabase(u"Main");
  connectortest::SessionDouble& s = Session();
  const LONG session = sm->Session();
  struct Case {
    const char* what;
    std::function<SAFEARRAY*()> array;
    HRESULT result;
  } cases[] = {
      {"longs", [] { return SafeArrayCreateVector(VT_I4, 0, 4); }, S_OK},
      {"two dimensions",
       [] {
         SAFEARRAYBOUND bounds[2] = {{3, 0}, {3, 0}};
         return SafeArrayCreate(VT_UI1, 2, bounds);
       },
       S_OK},
      {"a failed call", [] { return SafeArrayCreateVector(VT_UI1, 0, 4); }, E_FAIL},
      {"no array", [] { return static_cast<SAFEARRAY*>(nullptr); }, S_OK},
  };
  for (const Case& c : cases) {
    for (bool scrape : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (scrape ? " scraped" : " captured"));
      s.handOdd = true;
      s.oddScreen = c.array();
      s.screenResult = c.result;
      CbyteBuf stream;
      stream.WriteRawByte(9);
      EXPECT_FALSE(scrape ? sm->Scrape(session, true, stream) : sm->CaptureScreen(session, stream));
      EXPECT_EQ(stream.GetLength(), 0);
    }
  }
  s.handOdd = false;
  s.screenResult = S_OK;
  EXPECT_EQ(data->Connection(session)->m_nOpenTrans, 0);  // a scrape that failed holds nothing
  s.log.clear();
  CbyteBuf stream;
  EXPECT_FALSE(sm->CaptureScreen(database, stream));
  EXPECT_FALSE(sm->Scrape(database, true, stream));
  EXPECT_FALSE(sm->CaptureScreen(99, stream));
  EXPECT_FALSE(sm->Scrape(-1, false, stream));
  EXPECT_TRUE(s.log.empty());
  EXPECT_TRUE(env->Errors().empty());
  // A good screen after all that.
  EXPECT_TRUE(sm->CaptureScreen(session, stream));
  EXPECT_EQ(std::vector<BYTE>(stream.GetBuffer(), stream.GetBuffer() + stream.GetLength()), s.ScreenStream());
}

// A form's OnEscape, OnCursor and OnFkey cancel a key on the host screen by
// stopping what runs (here: the form closes); nothing reaches the host then.
TEST_F(SmObject, EventsThatStopKeepTheirKeyFromTheHost) {
  AddDatabase(u"Main");
  connectortest::SessionDouble& s = Session();
  const LONG session = sm->Session();
  auto app = Make<CvbaApp>(0x02);
  Offer(u"-App.", app.Get());
  auto formEvents = Make<CvbaFormEvents>(0x0E);
  env->m_pExtensions[kExtFormEvents] = vx::ComPtr<IDispatch>(static_cast<IDispatch*>(formEvents.Get()));
  env->m_ScriptHost.SetValue(u"Host",
                             u"Sub Form_OnEscape()\n  App.ExitForm\nEnd Sub\n"
                             u"Sub Form_OnFkey(Fkey)\n  If Fkey = 5 Then App.ExitForm\n"
                             u"  If Fkey = 6 Then Fkey = 30\n  If Fkey = 7 Then Fkey = 8\nEnd Sub\n"
                             u"Sub Form_OnCursor(Cursor)\n  If Cursor = \"U\" Then App.ExitForm\nEnd Sub\n");
  VARIANT_BOOL loaded = VARIANT_FALSE;
  BSTR name = SysAllocString(u"**Host");
  engine->LoadModule(name, &loaded);
  SysFreeString(name);
  ASSERT_TRUE(loaded);
  OpenHostForm();
  env->m_Events.SetForm(env->m_pForms.get());
  struct Case {
    LONG input;  // a character, or a key above 0xFFFF
    std::vector<std::string> sent;
    bool stopped;
  } cases[] = {
      {27, {}, true},                // OnEscape closed the form
      {0x10074, {}, true},           // F5: OnFkey closed the form
      {0x10075, {}, false},          // F6 became F30: no key
      {0x10076, {"key 20"}, false},  // F7 became F8
      {0x10026, {}, true},           // Up: OnCursor closed the form
      {0x10028, {"key 6"}, false},   // Down goes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    s.log.clear();
    env->m_bStop = false;
    env->m_nPendingAction = kActNone;
    if (c.input > 0xFFFF)
      sm->ForwardKey(session, c.input, false);
    else
      sm->ForwardChar(session, static_cast<WCHAR>(c.input));
    EXPECT_EQ(s.log, c.sent);
    EXPECT_EQ(env->m_bStop, c.stopped);
  }
  env->m_Events.SetForm(nullptr);
  env->m_pForms.reset();
  env->m_pExtensions[kExtFormEvents].Reset();
}

}  // namespace
