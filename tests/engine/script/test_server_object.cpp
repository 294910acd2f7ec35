// The script's own server session against a test host on 127.0.0.1: a host
// session on a thread of its own that accepts the link, reads each request
// record and answers it with the reply the test builds. Requests are checked
// byte for byte after their context; replies with the wrong context, the
// server's refusals, one session for several requests after Connect, and
// connecting without a time-out limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "ClientDouble.h"
#include "ProcTestUtil.h"
#include "ServerTestHost.h"
#include "common/CmDynArray.h"
#include "common/VarArgs.h"
#include "engine/script/CvbaChannel.h"
#include "interfaces/EngineWindow.h"
#include "engine/script/classes/CvbaServer.h"
#include "net/CsktCache.h"
#include "net/CsktHostSession.h"
#include "engine/runtime/CmEnvironment.h"
#include "engine/runtime/CmForms.h"
#include "platform/device/Doubles.h"
#include "platform/device/Power.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Path.h"
#include "platform/net/Icmp.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/support/ClockDriver.h"
#include "tests/support/LinkTestPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/appdb/AppDbFixture.h"

using namespace scriptobjtest;

namespace {

Bytes VarLong(LONG v) { return ExpectBytes().i16(VT_I4).i32(v).b; }
Bytes VarText(const char* s) { return ExpectBytes().i16(VT_BSTR).text(s).b; }

class ServerTest : public ClientObjects {
 protected:
  void SetUp() override {
    ClientObjects::SetUp();
    server = Make<CvbaServer>(0x19);
    Offer(u"-Server.", server.Get());
    host = std::make_unique<TestHost>();
    EXPECT_EQ(Run("Function Run()\n  Run = Server.SetHost(\"127.0.0.1\", " + std::to_string(host->Port()) +
                  ")\nEnd Function\n"),
              "=True");
  }
  void TearDown() override {
    VARIANT_BOOL ok;
    server->Disconnect(&ok);
    server.Reset();
    host.reset();
    ClientObjects::TearDown();
  }
  vx::ComPtr<CvbaServer> server;
  std::unique_ptr<TestHost> host;
};

TEST_F(ServerTest, CallMacroSendsItsArgumentsAndTakesTheServersValuesBack) {
  host->answer = [](const Bytes&) {
    return ExpectBytes().u8(1).u8(8).raw(VarLong(42)).raw(VarText("done")).raw(VarLong(9)).b;
  };
  EXPECT_EQ(Run("Function Run()\n  Dim p(1)\n  p(0) = 5\n  p(1) = \"in\"\n"
                "  Run = Server.CallMacro(\"Stock\", True, p) & \"|\" & p(0) & \"|\" & p(1)\nEnd Function\n"),
            "=8|42|done");
  ASSERT_EQ(host->Requests().size(), 1u);
  EXPECT_EQ(host->Requests()[0],
            ExpectBytes().u8(1).text("Stock").u8(1).i16(2).i16(VT_I2).i16(5).raw(VarText("in")).b);
  EXPECT_TRUE(env->Errors().empty());
  // Queued: the arguments stay as they were.
  host->answer = [](const Bytes&) { return ExpectBytes().u8(1).u8(4).raw(VarLong(1)).b; };
  EXPECT_EQ(Run("Function Run()\n  Dim p(0)\n  p(0) = 5\n"
                "  Run = Server.CallMacro(\"Stock\", False, p) & \"|\" & p(0)\nEnd Function\n"),
            "=4|5");
}

TEST_F(ServerTest, RequestRecordsAndTheirReplies) {
  struct Case {
    const char* name;
    const char* body;
    Bytes reply;  // after the context
    Bytes request;
    const char* result;
  } cases[] = {
      {"sql", "Dim c, r\n  Run = Server.ExecuteSQL(\"select 1\", c, r) & \"|\" & c & \"|\" & r",
       ExpectBytes().u8(1).text("A").text("1").b, ExpectBytes().u8(3).text("select 1").b, "True|A|1"},
      {"list", "Dim l\n  Run = Server.MakeList(\"select x\", l, True) & \"|\" & l",
       ExpectBytes().u8(1).text("x1\x01x2").b, ExpectBytes().u8(11).text("select x").u8(1).u8(0).b,
       "True|x1\x01x2"},
      {"queue", "Run = Server.QueueMacro(\"Post\", Array(\"a\", 2))", ExpectBytes().u8(1).i32(77).b,
       ExpectBytes().u8(2).text("Post").text("a\x06" "2").text("").text("").text("").text("").b, "77"},
      {"write", "Run = Server.WriteFile(\"f.txt\", \"hi\", True)", {1},
       ExpectBytes().u8(15).text("f.txt").u8(0).u8(255).text("hi").b, "True"},
      {"read", "Dim d\n  Run = Server.ReadFile(\"f.txt\", d) & \"|\" & d", ExpectBytes().u8(1).text("content").b,
       ExpectBytes().u8(14).text("f.txt").u8(0).b, "True|content"},
      {"read cut short", "Dim d\n  Run = Server.ReadFile(\"f.txt\", d) & \"|\" & d", ExpectBytes().u8(1).u8(0).b,
       ExpectBytes().u8(14).text("f.txt").u8(0).b, "False|"},
      {"read past its end", "Dim d\n  Run = Server.ReadFile(\"f.txt\", d) & \"|\" & d",
       ExpectBytes().u8(1).i32(9).u8('x').b, ExpectBytes().u8(14).text("f.txt").u8(0).b, "False|"},
      // A reply that does not hold what it claims is no success, as for ReadFile.
      {"sql without its rows", "Dim c, r\n  Run = Server.ExecuteSQL(\"select 1\", c, r) & \"|\" & c & \"|\" & r",
       ExpectBytes().u8(1).text("A").b, ExpectBytes().u8(3).text("select 1").b, "False||"},
      {"sql past its end", "Dim c, r\n  Run = Server.ExecuteSQL(\"select 1\", c, r) & \"|\" & c & \"|\" & r",
       ExpectBytes().u8(1).i32(50).u8('A').b, ExpectBytes().u8(3).text("select 1").b, "False||"},
      {"sql empty texts", "Dim c, r\n  Run = Server.ExecuteSQL(\"select 1\", c, r) & \"|\" & c & \"|\" & r",
       ExpectBytes().u8(1).text("").text("").b, ExpectBytes().u8(3).text("select 1").b, "True||"},
      {"list cut short", "Dim l\n  Run = Server.MakeList(\"select x\", l, True) & \"|\" & l",
       ExpectBytes().u8(1).u8(0).b, ExpectBytes().u8(11).text("select x").u8(1).u8(0).b, "False|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes reply = c.reply;
    host->answer = [reply](const Bytes&) { return reply; };
    const size_t before = host->Requests().size();
    EXPECT_EQ(Run(std::string("Function Run()\n  ") + c.body + "\nEnd Function\n"), std::string("=") + c.result);
    ASSERT_EQ(host->Requests().size(), before + 1);
    EXPECT_EQ(host->Requests().back(), c.request);
  }
}

// Every request's SQL goes to the server with the environment's %-tokens replaced.
TEST_F(ServerTest, RequestSqlGoesWithItsTokensReplaced) {
  // A form is open, as when a script runs: its values and the user fill the tokens.
  auto forms = vx::ComPtr<HostStub>::Adopt(new HostStub());
  forms->records[{7, u"Entry"}] = appdb::DesignedFormRecord(u"Entry", u"Entry", {{1, u"Qty"}});
  vx::ComPtr<IioMC> own = env->m_pHost;
  env->m_pHost = static_cast<IioMC*>(forms.Get());
  env->m_pForms = std::make_unique<CmForms>(env);
  ASSERT_TRUE(env->m_pForms->LoadForm(u"Entry"));
  env->m_pHost = own;
  env->m_nCurrentPrompt = 1;
  env->m_pForms->GetPrompt(1)->SetValue(u"42", true);
  env->m_strUserId.SetText(u"joe");
  struct Case {
    const char* body;
    Bytes reply;  // after the context
    Bytes request;
  } cases[] = {
      {"Dim c, r\n  Run = Server.ExecuteSQL(\"select a from t where u = %USER and q = %RSP\", c, r)",
       ExpectBytes().u8(1).text("A").text("1").b,
       ExpectBytes().u8(3).text("select a from t where u = joe and q = 42").b},
      {"Dim l\n  Run = Server.MakeList(\"select x from t where u = %USER and p = 100%%\", l)",
       ExpectBytes().u8(1).text("x").b,
       ExpectBytes().u8(11).text("select x from t where u = joe and p = 100%").u8(0).u8(0).b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Bytes reply = c.reply;
    host->answer = [reply](const Bytes&) { return reply; };
    EXPECT_EQ(Run(std::string("Function Run()\n  ") + c.body + "\nEnd Function\n"), "=True");
    ASSERT_FALSE(host->Requests().empty());
    EXPECT_EQ(host->Requests().back(), c.request);
  }
  env->m_pForms.reset();
}

// Data that is neither text nor bytes is refused before anything is sent: sent
// as an empty text with overwrite, it would wipe the file on the server.
TEST_F(ServerTest, WriteFileRefusesDataThatIsNeitherTextNorBytes) {
  host->answer = [](const Bytes&) { return Bytes{1}; };
  for (const char* data : {"Null", "Server", "Array(1, 2)", "Empty"}) {
    SCOPED_TRACE(data);
    const size_t before = host->Requests().size();
    const std::string r = Run(std::string("Function Run()\n  Dim ok\n  ok = \"unset\"\n  On Error Resume Next\n"
                                          "  ok = Server.WriteFile(\"f.txt\", ") + data + ", True)\n"
                              "  Run = ok & \"|\" & Err.Number\nEnd Function\n");
    EXPECT_EQ(r, "=unset|5") << r;
    EXPECT_EQ(host->Requests().size(), before);
  }
  // Numbers read as text.
  EXPECT_EQ(Run("Function Run()\n  Run = Server.WriteFile(\"f.txt\", 42)\nEnd Function\n"), "=True");
  ASSERT_FALSE(host->Requests().empty());
  EXPECT_EQ(host->Requests().back(), ExpectBytes().u8(15).text("f.txt").u8(0).u8(0).text("42").b);
}

// A byte array in Data asks for the file's bytes; the array held before goes
// first, so a refused read leaves nothing of it behind.
TEST_F(ServerTest, ReadFileIntoABytesArgumentDropsTheOldBytes) {
  const struct {
    const char* name;
    Bytes reply;  // after the context
    VARIANT_BOOL result;
    Bytes after;  // the bytes Data holds afterwards (none: Data is empty)
    bool empty;
  } cases[] = {
      {"read", ExpectBytes().u8(1).i32(2).u8(9).u8(8).b, VARIANT_TRUE, {9, 8}, false},
      {"refused", ExpectBytes().u8(0).text("no such file").b, VARIANT_FALSE, {}, true},
      {"cut short", ExpectBytes().u8(1).i32(5).u8(9).b, VARIANT_FALSE, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes reply = c.reply;
    host->answer = [reply](const Bytes&) { return reply; };
    VARIANT data;
    VariantInit(&data);
    data.vt = VT_ARRAY | VT_UI1;
    data.parray = ByteArray(Bytes{1, 2, 3});
    BSTR name = SysAllocString(u"f.bin");
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(server->ReadFile(name, &data, &ok), S_OK);
    SysFreeString(name);
    EXPECT_EQ(ok, c.result);
    ASSERT_FALSE(host->Requests().empty());
    EXPECT_EQ(host->Requests().back(), ExpectBytes().u8(14).text("f.bin").u8(1).b);
    if (c.empty) {
      EXPECT_EQ(data.vt, VT_EMPTY);
    } else {
      ASSERT_EQ(data.vt, VT_ARRAY | VT_UI1);
      CbyteBuf got;
      got.WriteSafeArrayBytes(data.parray);
      EXPECT_EQ(Bytes(got.GetBuffer(), got.GetBuffer() + got.GetLength()), c.after);
    }
    VariantClear(&data);
  }
}

TEST_F(ServerTest, TheServersRefusalAndAWrongContextAreErrors) {
  host->answer = [](const Bytes&) { return ExpectBytes().u8(0).text("table missing").b; };
  EXPECT_EQ(Run("Function Run()\n  Run = Server.ExecuteSQL(\"select * from t\")\nEnd Function\n"), "=False");
  ASSERT_EQ(env->Errors().size(), 1u);
  EXPECT_EQ(N(env->Errors()[0].description.GetText()), "table missing");
  EXPECT_EQ(N(env->Errors()[0].source.GetText()), "Server.CvbaServer::ExecuteSQL");
  EXPECT_EQ(N(env->Errors()[0].context1.GetText()), "select * from t");

  host->answer = [](const Bytes&) { return ExpectBytes().u8(1).text("").text("").b; };
  host->wrongContext = true;
  EXPECT_EQ(Run("Function Run()\n  Run = Server.ExecuteSQL(\"x\")\nEnd Function\n"), "=False");
  ASSERT_EQ(env->Errors().size(), 1u);
  EXPECT_EQ(N(env->Errors()[0].description.GetText()), "invalid context returned by server");
  VARIANT_BOOL connected = VARIANT_TRUE;
  server->IsConnected(&connected);
  EXPECT_EQ(connected, VARIANT_FALSE);
}

TEST_F(ServerTest, AfterConnectRequestsShareOneSession) {
  host->answer = [](const Bytes&) { return ExpectBytes().u8(1).text("").text("").b; };
  EXPECT_EQ(Run("Function Run()\n  Run = Server.ExecuteSQL(\"a\") & Server.ExecuteSQL(\"b\")\nEnd Function\n"),
            "=TrueTrue");
  EXPECT_EQ(host->Sessions(), 2);  // each request its own
  EXPECT_EQ(Run("Function Run()\n  Run = Server.Connect & Server.ExecuteSQL(\"a\") & Server.ExecuteSQL(\"b\") & "
                "Server.IsConnected\nEnd Function\n"),
            "=TrueTrueTrueTrue");
  EXPECT_EQ(host->Sessions(), 3);
}

// The client going to the background (the engine window's notice 1528 with
// 0: another program in front, the camera screen up) ends no session: a
// request waiting for the server still takes the reply that comes later.
TEST_F(ServerTest, ARequestOutlastsTheClientGoingInactive) {
  env->m_bAppInitialised = true;  // the application runs: the notice redraws its screen
  const HWND engineWindow = env->m_ScriptHost.GetHwnd();
  ASSERT_NE(engineWindow, nullptr);
  host->answer = [engineWindow](const Bytes&) {
    PostMessageW(engineWindow, EngineMessage(kSysMsgClientActive), 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    return ExpectBytes().u8(1).text("A").text("1").b;
  };
  EXPECT_EQ(Run("Function Run()\n  Dim c, r\n  Run = Server.ExecuteSQL(\"select 1\", c, r) & \"|\" & c & \"|\" & r\n"
                "End Function\n"),
            "=True|A|1");
  EXPECT_TRUE(env->Errors().empty());
  EXPECT_FALSE(env->m_bClientActive);  // the notice was taken while the request waited
}

// Script work that runs while a request waits for its reply (here a timer's
// procedure) and asks the object again is refused at once: the request under
// way keeps its own reply, and the nested one never goes out.
TEST_F(ServerTest, ARequestMadeWhileAnotherWaitsIsRefusedAndTakesNoReply) {
  std::atomic<bool> outerWaits{false};
  host->answer = [&](const Bytes& request) {
    const std::string text(request.begin(), request.end());
    const bool outer = text.find("outer") != std::string::npos;
    if (outer) {
      outerWaits = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return ExpectBytes().u8(1).text(outer ? "outer" : "inner").text("1").b;
  };
  std::string nested = "not run";
  WhileWaiting timer(20, [&] {
    if (!outerWaits) return false;  // only once the outer request waits for its reply
    nested = CallMain("Nested");
    return true;
  });
  EXPECT_EQ(Run("Function Nested()\n  Dim c, r\n  Nested = Server.ExecuteSQL(\"select inner\", c, r) & \"|\" & c\n"
                "End Function\n"
                "Function Run()\n  Dim c, r\n  Run = Server.ExecuteSQL(\"select outer\", c, r) & \"|\" & c\n"
                "End Function\n"),
            "=True|outer");
  EXPECT_EQ(nested, "=False|");
  ASSERT_EQ(host->Requests().size(), 1u);  // the nested request never left
  ASSERT_EQ(env->Errors().size(), 1u);
  EXPECT_EQ(N(env->Errors()[0].description.GetText()),
            "A Server request was made while another one of the same object still waits for its reply.");
  EXPECT_EQ(N(env->Errors()[0].source.GetText()), "Server.CvbaServer::ExecuteSQL");
}

TEST_F(ServerTest, NoTimeLimitStillConnectsAndARefusedPortIsReported) {
  EXPECT_EQ(server->CommandTimeout(-1), S_OK);
  EXPECT_EQ(server->TimeoutMs(), 0);
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(server->Connect(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  server->Disconnect(&ok);
  server->CommandTimeout(0);
  EXPECT_EQ(server->TimeoutMs(), CvbaServer::kDefaultTimeoutMs);

  const USHORT port = linktest::RefusedPort();
  EXPECT_EQ(Run("Function Run()\n  Server.SetHost \"127.0.0.1\", " + std::to_string(port) +
                "\n  Run = Server.Connect\nEnd Function\n"),
            "=False");
  ASSERT_EQ(env->Errors().size(), 1u);
  EXPECT_EQ(N(env->Errors()[0].description.GetText()), "unable to connect on port " + std::to_string(port));
  EXPECT_EQ(N(env->Errors()[0].context1.GetText()), "127.0.0.1");
}

// What the progress window looked like while a request waited for its reply:
// the host posts a look to a window of the test as it takes the request, and
// the look is taken on the engine's thread while the request waits.
struct ProgressLook {
  bool taken = false, visible = false;
  std::u16string text;
};

// The window the progress dialog belongs to, as the client's window is in a session.
HWND MakeProgressParent() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"ServerProgressParent";
  RegisterClassW(&wc);
  return CreateWindowExW(0, wc.lpszClassName, u"", WS_POPUP | WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, nullptr,
                         nullptr);
}

class ServerProgress : public ServerTest {
 protected:
  static constexpr UINT kLook = WM_USER + 1;
  void SetUp() override {
    ServerTest::SetUp();
    WNDCLASSW wc{};
    wc.lpfnWndProc = LookProc;
    wc.lpszClassName = u"ServerProgressLook";
    RegisterClassW(&wc);
    looker = CreateWindowExW(0, wc.lpszClassName, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(looker, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    parent = MakeProgressParent();
    server->EnsureProgressWindows(parent);
    ASSERT_TRUE(server->Progress().IsWindow());
    const HWND to = looker;
    host->answer = [to](const Bytes& request) {
      PostMessageW(to, kLook, 0, 0);
      if (request[0] == CvbaServer::kCallMacro) return ExpectBytes().u8(1).u8(4).b;
      if (request[0] == CvbaServer::kQueueMacro) return ExpectBytes().u8(1).i32(0).b;
      return ExpectBytes().u8(1).text("").text("").b;
    };
  }
  void TearDown() override {
    DestroyWindow(looker);
    DestroyWindow(parent);
    ServerTest::TearDown();
  }
  static LRESULT CALLBACK LookProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<ServerProgress*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self || message != kLook) return DefWindowProcW(hwnd, message, wParam, lParam);
    CATLProgressDlg& dlg = self->server->Progress();
    self->look.taken = true;
    self->look.visible = IsWindowVisible(dlg.GetHwnd()) != FALSE;
    self->look.text = dlg.ItemText(CATLProgressDlg::kTextId);
    if (self->onLook) self->onLook(dlg);
    return 0;
  }
  HWND looker = nullptr, parent = nullptr;
  ProgressLook look;
  std::function<void(CATLProgressDlg&)> onLook;
};

TEST_F(ServerProgress, RequestsShowTheirTextWhileTheyWaitWhenTheScriptAskedForIt) {
  const struct {
    const char* call;
    const char16_t* text;
    bool shows;
  } cases[] = {
      {"Server.ExecuteSQL(\"select 1\")", u"executing sql...", true},
      {"Server.MakeList(\"select 1\", l)", u"executing sql statement...", true},
      {"Server.CallMacro(\"M\", False, p)", u"executing macro...", true},
      {"Server.QueueMacro(\"M\", p)", u"queueing macro...", true},
      {"Server.ReadFile(\"f.txt\", l)", u"requesting file...", false},
      {"Server.WriteFile(\"f.txt\", \"x\")", u"transferring file...", false},
  };
  for (bool asked : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.call) + (asked ? " shown" : " not shown"));
      look = {};
      Run(std::string("Function Run()\n  Dim l, p(0)\n  Server.ShowProgress ") + (asked ? "True" : "False") +
          "\n  Run = " + c.call + "\nEnd Function\n");
      ASSERT_TRUE(look.taken);
      EXPECT_EQ(look.text, c.text);
      EXPECT_EQ(look.visible, asked && c.shows);
      EXPECT_FALSE(IsWindowVisible(server->Progress().GetHwnd())) << "hidden at the end";
      EXPECT_EQ(server->Progress().ShowCount(), 0);
    }
  }
  // A picture of the window as a request waits.
  const std::string png = vxtest::Root() + "/server-progress.png";
  onLook = [&](CATLProgressDlg& dlg) {
    server->OnProgress(0, 40);
    EXPECT_TRUE(vx::uitest::SaveScreenshot(dlg.GetHwnd(), png));
  };
  EXPECT_EQ(Run("Function Run()\n  Server.ShowProgress True\n  Run = Server.ExecuteSQL(\"select 1\")\nEnd Function\n"),
            "=True");
  EXPECT_EQ(std::u16string(server->Progress().ItemText(CATLProgressDlg::kPercentId)), u"40");
}

// Cancel ends a request that would otherwise wait for ever: the request
// fails as the server not answering, and the session is closed.
TEST_F(ServerProgress, CancelEndsTheWaitForAReply) {
  server->CommandTimeout(-1);
  host->silent = true;
  onLook = [](CATLProgressDlg& dlg) { SendMessageW(dlg.GetHwnd(), WM_COMMAND, CATLProgressDlg::kCancelId, 0); };
  EXPECT_EQ(Run("Function Run()\n  Server.ShowProgress True\n  Run = Server.ExecuteSQL(\"select 1\")\nEnd Function\n"),
            "=False");
  ASSERT_TRUE(look.visible);
  ASSERT_EQ(env->Errors().size(), 1u);
  EXPECT_EQ(N(env->Errors()[0].description.GetText()), "no server response");
  VARIANT_BOOL connected = VARIANT_TRUE;
  server->IsConnected(&connected);
  EXPECT_EQ(connected, VARIANT_FALSE);
  // The next request, and an explicit connect, start uncancelled.
  host->silent = false;
  onLook = nullptr;
  EXPECT_EQ(Run("Function Run()\n  Run = Server.ExecuteSQL(\"select 1\")\nEnd Function\n"), "=True");
  server->Progress().OnCancel();
  EXPECT_EQ(Run("Function Run()\n  Run = Server.Connect\nEnd Function\n"), "=True");
}

// The runtime's progress notices reach the window once the application runs;
// only kind 0 changes what shows.
TEST_F(ServerProgress, ProgressNoticesSetThePercentage) {
  const vx::ComPtr<IDispatch> before = env->m_pExtensions[kExtServer];
  env->m_pExtensions[kExtServer] = vx::ComPtr<IDispatch>(static_cast<IDispatch*>(server.Get()));
  const bool initialised = env->m_bAppInitialised;
  env->m_bAppInitialised = false;
  env->m_ScriptHost.QueueSystemMessage(15, 0, 30);
  EXPECT_EQ(std::u16string(server->Progress().ItemText(CATLProgressDlg::kPercentId)), u"")
      << "not before the application is initialised";
  env->m_bAppInitialised = true;
  const struct {
    LONG kind, value;
    const char16_t* percent;
  } cases[] = {{0, 30, u"30"}, {1, 1, u"30"}, {0, 250, u"100"}, {0, -5, u"100"}, {0, 0, u"0"}};
  for (const auto& c : cases) {
    env->m_ScriptHost.QueueSystemMessage(15, c.kind, c.value);
    EXPECT_EQ(std::u16string(server->Progress().ItemText(CATLProgressDlg::kPercentId)), c.percent);
  }
  EXPECT_FALSE(server->Progress().Cancelled());
  env->m_bAppInitialised = initialised;
  env->m_pExtensions[kExtServer] = before;
}

// Seconds beyond what 32 bits of milliseconds hold wait as long as they can
// rather than wrapping to a short or negative time.
TEST_F(ServerTest, ACommandTimeoutTooLongForMillisecondsIsTheLongestWait) {
  const std::pair<const char*, LONG> cases[] = {
      {"2147483", 2147483000}, {"2147484", 2147483647}, {"2147483647", 2147483647}, {"7", 7000}};
  for (const auto& [seconds, ms] : cases) {
    EXPECT_EQ(Run(std::string("Function Run()\n  Server.CommandTimeout ") + seconds + "\n  Run = 1\nEnd Function\n"),
              "=1")
        << seconds;
    EXPECT_EQ(server->TimeoutMs(), ms) << seconds;
  }
}

// ---- Tables, the queue and synchronisation ----------------------------------------------------

// The host road of the queue and of the application objects, as the server
// program's application database answers it.
class QueueHost : public ioMC {
 public:
  STDMETHODIMP vxcSelect(LONG table, BSTR, VARIANT_BOOL, BSTR* list) override {
    std::u16string ids;
    if (table == 3)
      for (auto& [id, item] : queue) ids += (ids.empty() ? u"" : u"\x0001") + id;
    SysFreeString(*list);
    *list = SysAllocString(ids.c_str());
    return S_OK;
  }
  STDMETHODIMP vxcReadQueue(BSTR id, BSTR* name, SAFEARRAY** bytes) override {
    if (unreadable.count(id ? id : u"")) return E_FAIL;
    auto it = queue.find(id ? id : u"");
    SysFreeString(*name);
    *name = SysAllocString(it == queue.end() ? u"" : it->second.first.c_str());
    if (*bytes) SafeArrayDestroy(*bytes);
    *bytes = ByteArray(it == queue.end() ? Bytes{} : it->second.second);
    return S_OK;
  }
  STDMETHODIMP vxcDelete(LONG table, BSTR id) override {
    if (table == 3) queue.erase(id ? id : u"");
    return S_OK;
  }
  STDMETHODIMP vxcSelectCRC(LONG table, BSTR* list) override {
    SysFreeString(*list);
    *list = SysAllocString(table == 7 ? forms.c_str() : u"");
    return S_OK;
  }
  STDMETHODIMP vxcWriteResource(BSTR id, SAFEARRAY** bytes) override {
    CbyteBuf b;
    if (bytes && *bytes) b.WriteSafeArrayBytes(*bytes);
    written[id ? id : u""] = Bytes(b.GetBuffer(), b.GetBuffer() + b.GetLength());
    return S_OK;
  }
  std::map<std::u16string, std::pair<std::u16string, Bytes>> queue;  // id -> queue name, item bytes
  std::u16string forms;                                               // "<name>\x02<crc>" joined by U+0001
  std::map<std::u16string, Bytes> written;
  std::set<std::u16string> unreadable;  // items whose read fails
};

inline constexpr CLSID kTableDbClsid = "5E2A7C31-0500-4442-4C77-0000000000F5"_guid;

// The local database connector's table transfers: an export writes its file,
// an import reads the file it is given.
class TableDb : public connectortest::DbDouble {
 public:
  static inline TableDb* made = nullptr;
  static inline bool refuseOpen = false;  // the database cannot be opened
  TableDb() { made = this; }
  STDMETHODIMP ConnOpen(LONG* state) override {
    if (!refuseOpen) return DbDouble::ConnOpen(state);
    *state = 0;
    return E_FAIL;
  }
  STDMETHODIMP ExportData(BSTR info, BSTR file, VARIANT_BOOL append, LONG, VARIANT_BOOL* ok) override {
    calls.push_back("export " + N(info) + " append " + std::to_string(append != VARIANT_FALSE));
    if (callMs && vx::IsVirtualClock()) vx::AdvanceClock(callMs);
    if (!exportBytes.empty())
      std::ofstream(vx::DeviceToLinuxPath(file), std::ios::binary)
          .write(reinterpret_cast<const char*>(exportBytes.data()), static_cast<std::streamsize>(exportBytes.size()));
    *ok = VBool(!exportBytes.empty());
    return S_OK;
  }
  STDMETHODIMP ImportData(BSTR file, LONG, BSTR db, BSTR owner, VARIANT_BOOL* ok) override {
    std::ifstream in(vx::DeviceToLinuxPath(file), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    imported = all.str();
    calls.push_back("import " + N(db) + "." + N(owner));
    if (callMs && vx::IsVirtualClock()) vx::AdvanceClock(callMs);
    *ok = VBool(in.good() || !imported.empty());
    return S_OK;
  }
  Bytes exportBytes;
  std::string imported;
  DWORD callMs = 0;  // how long a table call takes on the virtual clock
};

class ServerTables : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    env->m_strDeviceGuid.SetText(u"{D1}");
    data = std::make_unique<TestDataEnv>();
    env->m_pDataEnv = data.get();
    m_factory = vx::ComPtr<connectortest::ThreadFactory>::Adopt(new connectortest::ThreadFactory(
        [] { return static_cast<IDispatch*>(static_cast<IioDB*>(new TableDb())); }));
    m_registration =
        std::make_unique<connectortest::ConnectorRegistration>(u"VexloLocalDb", kTableDbClsid, m_factory.Get());
    data->AddConnection(u"3\x0004" u"6\x0004Local");
    data->SetDefaultIndex(3, 0);
    queueHost = vx::ComPtr<QueueHost>::Adopt(new QueueHost());
    env->m_pHost = static_cast<IioMC*>(queueHost.Get());
    // The progress dialog exists, as the engine makes it at start: a dialog
    // never created keeps no text for these tests to read.
    progressParent = MakeProgressParent();
    server->EnsureProgressWindows(progressParent);
    ASSERT_TRUE(server->Progress().IsWindow());
  }
  void TearDown() override {
    DestroyWindow(progressParent);
    env->m_pDataEnv = nullptr;
    data.reset();
    m_registration.reset();
    m_factory.Reset();
    ServerTest::TearDown();
    queueHost.Reset();
  }
  std::unique_ptr<TestDataEnv> data;
  vx::ComPtr<QueueHost> queueHost;
  HWND progressParent = nullptr;

 private:
  vx::ComPtr<connectortest::ThreadFactory> m_factory;
  std::unique_ptr<connectortest::ConnectorRegistration> m_registration;
};

// The table description the server reads: attributes 3, 4, 5, 10 and 13.
std::string TableInfo(const std::string& table, const std::string& sql, const std::string& keys) {
  return "\x01\x01" + table + "\x01" "0\x01" "2\x01\x01\x01\x01\x01" + sql + "\x01\x01\x01" + keys;
}

TEST_F(ServerTables, GetTableImportsTheFileTheServerSends) {
  host->tableFile = {'r', 'o', 'w', 's'};
  EXPECT_EQ(Run("Function Run()\n  Run = Server.GetTable(\"select * from Items\", \"Local.dbo.Items\", \"Id\")"
                "\nEnd Function\n"),
            "=True");
  ASSERT_EQ(host->Requests().size(), 1u);
  EXPECT_EQ(host->Requests()[0],
            ExpectBytes().u8(6).text(TableInfo("Local.dbo.Items", "select * from Items", "Id").c_str()).b);
  ASSERT_NE(TableDb::made, nullptr);
  EXPECT_EQ(TableDb::made->imported, "rows");
  EXPECT_EQ(TableDb::made->calls.back(), "import Local.dbo");
  EXPECT_EQ(std::u16string(server->Progress().ItemText(CATLProgressDlg::kTextId)), u"importing results...");
  // The transfer file goes with the session.
  EXPECT_EQ(N(server->ImportPath().GetText()), "");
  CstrBuf path;
  CsktCache::GetTempFolder(path);
  path.Append(u"\\{D1}.tmp");
  EXPECT_FALSE(CioFile::Exists(path.GetText()));
  EXPECT_TRUE(env->Errors().empty());
}

TEST_F(ServerTables, SendTableUploadsTheExportThenNamesTheTable) {
  EXPECT_EQ(Run("Function Run()\n  Run = Server.SendTable(\"select * from Items\", \"Items\")\nEnd Function\n"),
            "=False");
  ASSERT_EQ(env->Errors().size(), 1u);
  EXPECT_EQ(N(env->Errors()[0].description.GetText()), "database export failed");
  EXPECT_TRUE(host->Requests().empty());  // nothing exported, nothing sent
  EXPECT_EQ(std::u16string(server->Progress().ItemText(CATLProgressDlg::kTextId)), u"executing sql...");

  TableDb::made->exportBytes = {'a', ',', 'b'};
  EXPECT_EQ(Run("Function Run()\n  Run = Server.SendTable(\"select * from Items\", \"Items\", \"Id\")"
                "\nEnd Function\n"),
            "=True");
  EXPECT_EQ(TableDb::made->calls.back(), "export " + TableInfo("Items", "select * from Items", "Id") + " append 0");
  ASSERT_EQ(host->Requests().size(), 1u);
  EXPECT_EQ(host->Requests()[0], ExpectBytes().u8(5).text("Items").b);
  EXPECT_TRUE(host->uploadSeen);
  EXPECT_EQ(host->uploaded, (Bytes{'a', ',', 'b'}));
  EXPECT_EQ(std::u16string(server->Progress().ItemText(CATLProgressDlg::kTextId)), u"uploading data...");
  EXPECT_EQ(N(server->ExportPath().GetText()), "");
}

// A slow table call is traced with its SQL text, whatever its outcome.
TEST_F(ServerTables, ASlowExportIsTracedWithItsSql) {
  const CstrBuf props(GetEnvProps());
  std::u16string groups;
  for (int g = 1; g < 92; ++g) groups += CmDynArray::kGroupMark;
  SetEnvProps((groups + u"100").c_str());
  vx::ComPtr<CvbaServer> traced = Make<CvbaServer>(0x19);
  SetEnvProps(props.GetText());
  CstrBuf folder(u"%APPDATA%\\Vexlo"), log;
  CioFile::CreateFolders(folder);
  CmIPC::TraceLogPath(log);
  CioFile::DeleteFile(log.GetText());
  VARIANT none;
  VariantInit(&none);
  none.vt = VT_ERROR;
  none.scode = DISP_E_PARAMNOTFOUND;
  BSTR sql = SysAllocString(u"select * from Items"), table = SysAllocString(u"Items");
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(traced->SendTable(sql, table, &none, &ok), S_OK);  // starts the connector
  ASSERT_NE(TableDb::made, nullptr);
  TableDb::made->callMs = 500;
  vx::SetVirtualClock(true);
  EXPECT_EQ(traced->SendTable(sql, table, &none, &ok), S_OK);  // the export fails: no session is opened
  vx::SetVirtualClock(false);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(traced->LastElapsed(), 500);
  std::ifstream in(vx::DeviceToLinuxPath(log.GetText()), std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string trace = all.str();
  EXPECT_NE(trace.find("Server.SendTable()"), std::string::npos);
  EXPECT_NE(trace.find("select * from Items"), std::string::npos);
  CioFile::DeleteFile(log.GetText());
  SysFreeString(sql);
  SysFreeString(table);
}

TEST_F(ServerTables, AnUnreachableDatabaseIsReportedWithTheTable) {
  TableDb::refuseOpen = true;
  host->tableFile = {'r'};
  EXPECT_EQ(Run("Function Run()\n  Run = Server.GetTable(\"select * from Items\", \"Local.dbo.Items\")"
                "\nEnd Function\n"),
            "=False");
  ASSERT_EQ(env->Errors().size(), 1u);
  EXPECT_EQ(N(env->Errors()[0].description.GetText()), "database unavailable");
  EXPECT_EQ(N(env->Errors()[0].context1.GetText()), "Local.dbo.Items");
  TableDb::refuseOpen = false;
}

TEST_F(ServerTables, ATableOfNoConnectionIsRefused) {
  env->m_pDataEnv = nullptr;
  EXPECT_EQ(Run("Function Run()\n  On Error Resume Next\n  Dim r\n  r = Server.GetTable(\"select 1\", \"Nowhere.T\")\n"
                "  Run = Err.Number\nEnd Function\n"),
            "=5");
  ASSERT_EQ(env->Errors().size(), 1u);
  EXPECT_EQ(N(env->Errors()[0].description.GetText()), "invalid source specified");
  EXPECT_EQ(N(env->Errors()[0].context1.GetText()), "Nowhere.T");
  env->m_pDataEnv = data.get();
}

TEST_F(ServerTables, SendQueueExportsThenPurgesWhatTheServerTook) {
  // An empty queue: nothing to send, no session.
  EXPECT_EQ(Run("Function Run()\n  Run = Server.SendQueue\nEnd Function\n"), "=True");
  EXPECT_EQ(host->Sessions(), 0);
  EXPECT_EQ(std::u16string(server->Progress().ItemText(CATLProgressDlg::kTextId)), u"sending transactions...");

  queueHost->queue[u"Q1"] = {u"Orders", {1, 2}};
  queueHost->queue[u"Q2"] = {u"Moves", {3}};
  // The server takes Q2 and names an item this export never sent.
  host->answer = [](const Bytes& request) {
    if (request[0] == CvbaServer::kQueueExport) return ExpectBytes().u8(1).text("Q2").text("Other").b;
    return Bytes{1};
  };
  EXPECT_EQ(Run("Function Run()\n  Run = Server.SendQueue(\"Central\")\nEnd Function\n"), "=True");
  const std::vector<Bytes> requests = host->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], ExpectBytes()
                             .u8(4)
                             .text("{D1}")
                             .text("Q1").text("Central").i32(2).u8(1).u8(2)
                             .text("Q2").text("Central").i32(1).u8(3)
                             .b);
  EXPECT_EQ(requests[1], ExpectBytes().u8(16).text("{D1}").text("Q2").b);
  EXPECT_EQ(queueHost->queue.size(), 1u);
  EXPECT_EQ(queueHost->queue.count(u"Q1"), 1u);
  EXPECT_EQ(host->Sessions(), 1);

  // A list of taken ids cut short: those read whole are purged, the rest stays.
  queueHost->queue[u"Q3"] = {u"Moves", {4}};
  host->answer = [](const Bytes& request) {
    if (request[0] == CvbaServer::kQueueExport) return ExpectBytes().u8(1).text("Q3").i32(40).u8('Q').b;
    return Bytes{1};
  };
  EXPECT_EQ(Run("Function Run()\n  Run = Server.SendQueue\nEnd Function\n"), "=True");
  EXPECT_EQ(host->Requests().back(), ExpectBytes().u8(16).text("{D1}").text("Q3").b);
  EXPECT_EQ(queueHost->queue.count(u"Q3"), 0u);
  EXPECT_EQ(queueHost->queue.count(u"Q1"), 1u);

  // A refused export keeps the queue.
  host->answer = [](const Bytes&) { return ExpectBytes().u8(0).text("queue full").b; };
  EXPECT_EQ(Run("Function Run()\n  Run = Server.SendQueue\nEnd Function\n"), "=False");
  EXPECT_EQ(queueHost->queue.count(u"Q1"), 1u);
  ASSERT_EQ(env->Errors().size(), 1u);
  EXPECT_EQ(N(env->Errors()[0].context1.GetText()), "Export");

  // An item the host cannot read is not sent as empty bytes (the server would
  // take it and the purge delete it): it stays queued and the call is False.
  queueHost->queue[u"Q4"] = {u"Moves", {5}};
  queueHost->unreadable.insert(u"Q1");
  host->answer = [](const Bytes& request) {
    if (request[0] == CvbaServer::kQueueExport) return ExpectBytes().u8(1).text("Q1").text("Q4").b;
    return Bytes{1};
  };
  EXPECT_EQ(Run("Function Run()\n  Run = Server.SendQueue\nEnd Function\n"), "=False");
  const std::vector<Bytes> last = host->Requests();
  ASSERT_GE(last.size(), 2u);
  EXPECT_EQ(last[last.size() - 2], ExpectBytes().u8(4).text("{D1}").text("Q4").text("Moves").i32(1).u8(5).b);
  EXPECT_EQ(last.back(), ExpectBytes().u8(16).text("{D1}").text("Q4").b);
  EXPECT_EQ(queueHost->queue.count(u"Q1"), 1u);
  EXPECT_EQ(queueHost->queue.count(u"Q4"), 0u);
  ASSERT_EQ(env->Errors().size(), 1u);
  EXPECT_EQ(N(env->Errors()[0].description.GetText()), "queue item unavailable");
  EXPECT_EQ(N(env->Errors()[0].context1.GetText()), "Q1");
}

TEST_F(ServerTables, SyncAppsFollowsTheSynchronisationUntilItEnds) {
  queueHost->forms = u"F1\x0002" u"17";
  host->answer = [](const Bytes& request) {
    switch (request[0]) {
      case 18:  // the profile: the host offers F1 as the device has it and a new F2
        return ExpectBytes().u8(1).u8(19).u8(7).text("F1").i32(17).u8(7).text("F2").i32(5).b;
      case 20:
        return ExpectBytes().u8(1).u8(21).text("F2").i32(2).u8(9).u8(8).b;
      default:
        return Bytes{0};
    }
  };
  EXPECT_EQ(Run("Function Run()\n  Run = Server.SyncApps(\"Field\")\nEnd Function\n"), "=True");
  const std::vector<Bytes> requests = host->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], ExpectBytes().u8(18).text("Field").b);
  EXPECT_EQ(requests[1], ExpectBytes().u8(20).u8(7).text("F2").b);
  EXPECT_EQ(queueHost->written[u"F2"], (Bytes{9, 8}));
  EXPECT_EQ(std::u16string(server->Progress().ItemText(CATLProgressDlg::kTextId)), u"synchronizing applications...");
  // A server that keeps offering what it never sends does not hold the script.
  host->answer = [](const Bytes&) { return ExpectBytes().u8(1).u8(19).u8(7).text("F3").i32(5).b; };
  const size_t before = host->Requests().size();
  EXPECT_EQ(Run("Function Run()\n  Run = Server.SyncApps(\"Field\")\nEnd Function\n"), "=False");
  EXPECT_EQ(host->Requests().size() - before, 4u);
  ASSERT_EQ(env->Errors().size(), 1u);
  EXPECT_EQ(N(env->Errors()[0].description.GetText()), "invalid server response");
  // Without a profile and none active on the device the call is refused.
  EXPECT_EQ(Run("Function Run()\n  On Error Resume Next\n  Dim r\n  r = Server.SyncApps\n  Run = Err.Number\n"
                "End Function\n"),
            "=5");
  ASSERT_EQ(env->Errors().size(), 1u);
  EXPECT_EQ(N(env->Errors()[0].description.GetText()), "device active profile not found");
}

TEST_F(ServerTables, DialSettingsAreTheScriptsOwn) {
  EXPECT_EQ(Run("Function Run()\n  Server.SetWAN True, \"GPRS\", \"u\", \"p\"\n  Server.SetVPN False, \"Office\", \"v\", \"q\"\n"
                "  Run = 1\nEnd Function\n"),
            "=1");
  const CsktClient::DialSettings& wan = server->Link().GetDialSettings(0);
  const CsktClient::DialSettings& vpn = server->Link().GetDialSettings(1);
  EXPECT_TRUE(wan.use);
  EXPECT_EQ(N(wan.name.GetText()) + N(wan.user.GetText()) + N(wan.password.GetText()), "GPRSup");
  EXPECT_FALSE(vpn.use);
  EXPECT_EQ(N(vpn.name.GetText()) + N(vpn.user.GetText()) + N(vpn.password.GetText()), "Officevq");
}

// ---- The device sleeps ---------------------------------------------------------------------

// The device's power manager is there from before the Server object, as on a device.
class ServerResume : public ServerTest {
 protected:
  void SetUp() override {
    vx::device::InstallPowerManager();
    ServerTest::SetUp();
  }
  void TearDown() override {
    ServerTest::TearDown();
    vx::device::RemovePowerManager();
  }
};

// After a suspend the script's session is dead whatever its socket says: the
// link fails at once, and the script's next request connects again.
TEST_F(ServerResume, AResumeEndsTheSessionAtOnceAndTheNextRequestConnectsAgain) {
  host->answer = [](const Bytes&) { return ExpectBytes().u8(1).text("").text("").b; };
  EXPECT_EQ(Run("Function Run()\n  Run = Server.Connect & Server.IsConnected\nEnd Function\n"), "=TrueTrue");
  ASSERT_EQ(host->Sessions(), 1);

  ASSERT_GE(vx::device::SimulateSuspendResume(), 1);
  const DWORD resumed = GetTickCount();
  ASSERT_TRUE(linktest::PumpUntil([&] { return server->Link().GetState() != CsktBase::kStateReady; }, 5000));
  EXPECT_LT(GetTickCount() - resumed, 1000u);
  EXPECT_EQ(Run("Function Run()\n  Run = Server.IsConnected\nEnd Function\n"), "=False");

  EXPECT_EQ(Run("Function Run()\n  Run = Server.ExecuteSQL(\"a\") & Server.IsConnected\nEnd Function\n"),
            "=TrueTrue");
  EXPECT_EQ(host->Sessions(), 2);
}

// A suspend while the script has no session open breaks nothing: the next
// request connects afresh instead of failing on the notice left waiting.
TEST_F(ServerResume, AResumeWhileNoSessionIsOpenLeavesTheNextRequestToConnect) {
  host->answer = [](const Bytes&) { return ExpectBytes().u8(1).text("").text("").b; };
  EXPECT_EQ(Run("Function Run()\n  Run = Server.ExecuteSQL(\"a\")\nEnd Function\n"), "=True");
  ASSERT_EQ(host->Sessions(), 1);
  ASSERT_FALSE(server->Link().StillRunning()) << "no session between requests";

  ASSERT_EQ(vx::device::SimulateSuspendResume(), 3);
  EXPECT_EQ(Run("Function Run()\n  Run = Server.ExecuteSQL(\"b\")\nEnd Function\n"), "=True");
  EXPECT_EQ(host->Sessions(), 2);
  EXPECT_TRUE(env->Errors().empty());
  // Nor does a resume noticed then break the session after it.
  EXPECT_EQ(Run("Function Run()\n  Run = Server.Connect & Server.ExecuteSQL(\"c\")\nEnd Function\n"),
            "=TrueTrue");
  linktest::PumpUntil([] { return false; }, 200);
  EXPECT_TRUE(server->Link().GetState() == CsktBase::kStateReady);
}

// Two Server objects, each with its own session: the one suspend ends both,
// and each connects again.
TEST_F(ServerResume, EverySessionEndsAtTheResume) {
  TestHost other;
  vx::ComPtr<CvbaServer> backup = Make<CvbaServer>(0x19);
  Offer(u"-Backup.", backup.Get());
  host->answer = [](const Bytes&) { return ExpectBytes().u8(1).text("").text("").b; };
  other.answer = host->answer;
  EXPECT_EQ(Run("Function Run()\n  Backup.SetHost \"127.0.0.1\", " + std::to_string(other.Port()) +
                "\n  Run = Server.Connect & Backup.Connect\nEnd Function\n"),
            "=TrueTrue");

  // The suspend notice reaches both; what follows it may find a queue opened afresh.
  ASSERT_GE(vx::device::SimulateSuspendResume(), 2);
  ASSERT_TRUE(linktest::PumpUntil([&] {
    return server->Link().GetState() != CsktBase::kStateReady && backup->Link().GetState() != CsktBase::kStateReady;
  }, 5000));
  EXPECT_EQ(Run("Function Run()\n  Run = Server.ExecuteSQL(\"a\") & Backup.ExecuteSQL(\"b\")\nEnd Function\n"),
            "=TrueTrue");
  EXPECT_EQ(host->Sessions(), 2);
  EXPECT_EQ(other.Sessions(), 2);
  VARIANT_BOOL ok;
  backup->Disconnect(&ok);
}

// ---- The device's networks --------------------------------------------------------------------

// A cellular network that takes its time to come up: its connect waits until
// the test lets it through (or for its time-out on the clock).
struct SlowCellular : vx::device::CellCoreDouble {
  SlowCellular() : through(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~SlowCellular() override { CloseHandle(through); }
  HRESULT ConnMgrEnumDestinations(int index, CONNMGR_DESTINATION_INFO* info) override {
    if (index != 0) return E_FAIL;
    *info = CONNMGR_DESTINATION_INFO{};
    info->guid.Data1 = 0xCE11u;
    std::u16string(u"GPRS").copy(info->szDescription, 4);
    return S_OK;
  }
  HRESULT ConnMgrConnectionStatus(HANDLE, DWORD* status) override {
    *status = up ? CONNMGR_STATUS_CONNECTED : CONNMGR_STATUS_DISCONNECTED;
    return S_OK;
  }
  HRESULT ConnMgrReleaseConnection(HANDLE, LONG) override {
    up = false;
    ++released;
    return S_OK;
  }
  HRESULT ConnMgrEstablishConnectionSync(CONNMGR_CONNECTIONINFO*, HANDLE* connection, DWORD timeout,
                                         DWORD* status) override {
    ++dials;
    dialling = true;
    const bool came = WaitForSingleObject(through, timeout) == WAIT_OBJECT_0;
    dialEnded = true;
    dialling = false;
    *status = came ? CONNMGR_STATUS_CONNECTED : CONNMGR_STATUS_CONNECTIONFAILED;
    if (!came) return E_FAIL;
    up = true;
    *connection = reinterpret_cast<HANDLE>(0xCE11);
    return S_OK;
  }
  HANDLE through;
  std::atomic<int> dials{0}, released{0};
  std::atomic<bool> dialling{false}, up{false}, dialEnded{false};
};

// The script gives up on a session whose cellular network is still coming
// up: its close does not wait for the dial (minutes on a device), and what
// the dial brings up afterwards is hung up again.
TEST_F(ServerTest, AConnectThatGivesUpDuringADialEndsWithoutWaitingForIt) {
  SlowCellular networks;
  vx::device::ScopedCellCore library(&networks);
  ASSERT_TRUE(library.Installed());
  vx::SetVirtualClock(true);
  // The clock moves while the script waits, and stands once it is done;
  // slowly until the dial has begun, so that on a loaded machine the script
  // does not give up before the dial's thread runs (no dial is cut short then).
  vxtest::ClockThread mover([&networks] {
    vx::AdvanceClock(networks.dials > 0 ? 25 : 1);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  });
  const uint64_t start = vx::ClockNow();
  const std::string result = Run(
      "Function Run()\n  Server.SetWAN True, \"GPRS\", \"\", \"\"\n  Server.CommandTimeout 2\n"
      "  Run = Server.Connect\nEnd Function\n");
  mover.Stop();
  const uint64_t took = vx::ClockNow() - start;
  const bool dialOver = networks.dialEnded;
  // The script may set its networks again meanwhile: the dial keeps what it began with.
  const std::string again =
      Run("Function Run()\n  Server.SetWAN True, \"Work\", \"\", \"\"\n  Run = 1\nEnd Function\n");
  SetEvent(networks.through);
  const bool hungUp = linktest::PumpUntil([&] { return !networks.dialling && networks.released == 1; });
  vx::SetVirtualClock(false);

  EXPECT_EQ(result, "=False");
  // The dial's own time-out is three minutes; the mover runs the clock on
  // while this thread waits for the processor, so the bound leaves room.
  EXPECT_LT(took, 60000u) << "the close waited for the dial";
  EXPECT_FALSE(dialOver) << "the close waited for the dial";
  EXPECT_EQ(again, "=1");
  EXPECT_TRUE(hungUp);
  EXPECT_FALSE(networks.up);
  EXPECT_EQ(networks.dials, 1);
  ASSERT_FALSE(env->Errors().empty());
  EXPECT_EQ(N(env->Errors()[0].description.GetText()), "unable to connect on port " + std::to_string(host->Port()));
}

// A host on a lossy link that answers the first echo request and no other:
// each echo is answered as its own, on the raw socket's terms.
class FirstEchoOnly : public vx::net::IcmpSocket {
 public:
  explicit FirstEchoOnly(std::atomic<int>& sent) : m_sent(sent) {}
  int Send(const BYTE* message, int len, uint32_t to) override {
    if (m_sent++ == 0) {
      m_reply.assign(20, 0);
      m_reply[0] = 0x45;
      m_reply.insert(m_reply.end(), message, message + len);
      m_reply[20] = 0;  // echo reply
      m_from = to;
    }
    return 0;
  }
  int Receive(BYTE* buf, int len, int* got, uint32_t* from) override {
    if (m_reply.empty() || static_cast<int>(m_reply.size()) > len) return WSAEWOULDBLOCK;
    std::memcpy(buf, m_reply.data(), m_reply.size());
    *got = static_cast<int>(m_reply.size());
    *from = m_from;
    m_reply.clear();
    return 0;
  }

 private:
  std::atomic<int>& m_sent;
  Bytes m_reply;
  uint32_t m_from = 0;
};

// One Ping is one echo request: a host that answered it is reachable, even
// when it would let a second one go unanswered.
TEST_F(ServerTest, PingSendsOneEchoAndAnswersWhatItHeard) {
  std::atomic<int> sent{0};
  vx::net::SetIcmpSocketFactory([&sent](int* error) -> std::unique_ptr<vx::net::IcmpSocket> {
    *error = 0;
    return std::make_unique<FirstEchoOnly>(sent);
  });
  vx::SetVirtualClock(true);
  std::string result;
  {
    vxtest::ClockDriver driver;  // a second echo would wait out its time-out
    result = Run("Function Run()\n  Run = Server.Ping(\"10.1.2.3\")\nEnd Function\n");
  }
  vx::SetVirtualClock(false);
  vx::net::SetIcmpSocketFactory(nullptr);
  EXPECT_EQ(result, "=True");
  EXPECT_EQ(sent, 1);
}

}  // namespace
