// SM: keys, text, waits and readings sent to a host session double that the
// data layer starts by ProgID, the keys and characters the runtime forwards,
// screen navigation whose screen objects' functions the real Basic engine runs,
// and the runtime's log-on and log-off actions that end the session.
#include <gtest/gtest.h>

#include "ProcTestUtil.h"
#include "engine/runtime/CmForms.h"
#include "engine/script/classes/CvbaSM.h"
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
  vx::ComPtr<CvbaSM> sm;
};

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

}  // namespace
