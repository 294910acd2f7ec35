// The client end to end in mobile mode: the engine created by its ProgID
// from its module, the login form it sends drawn on the off-screen backend,
// a user typing, and the replies on their way to the engine.
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "client/controls/CuiCheckBox.h"
#include "client/controls/CuiComboBox.h"
#include "client/controls/CuiDataGrid.h"
#include "client/controls/CuiListBox.h"
#include "client/controls/CuiListView.h"
#include "client/controls/CuiPlaceholder.h"
#include "client/controls/CuiListControl.h"
#include "client/controls/CuiSignature.h"
#include "client/shell/CappHeadless.h"
#include "client/ui/CuiPainter.h"
#include "client/shell/CappShell.h"
#include "client/shell/CappStartup.h"
#include "client/shell/CappWindows.h"
#include "common/CmCommon.h"
#include "engine/runtime/ioMC.h"
#include "platform/base/Utf16.h"
#include "platform/com/Activation.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Library.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Path.h"
#include "platform/ui/Ui.h"
#include "platform/ui/UiTestHarness.h"
#include "platform/window/Reentry.h"
#include "platform/window/TestHarness.h"
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/client/shell/ClientTestUtil.h"
#include "tests/client/shell/HostTestUtil.h"
#include "tests/client/ui/PixelTest.h"
#include "tests/data/AppDbTestUtil.h"
#include "tests/support/LocalDbLibrary.h"
#include "tests/support/TestSupport.h"
#include "tests/support/appdb/AppDbFixture.h"

#include <sqlite3.h>

using namespace clienttest;

namespace {

bool BuildDemoDb() {
  appdb::AppDbBuilder db;
  db.User(u"demo", u"demo", u"Main").EnvProp(59, u"Standard").EnvProp(35, u"1");
  db.Menu(u"Main", u"Main Menu", {{u"GoodsReceipt", u"Goods receipt"}});
  // Its form refuses a quantity that is not above zero in the engine's message box.
  db.Form(u"GoodsReceipt",
          appdb::DesignedFormRecord(u"Goods Receipt", u"Receive goods",
                                    {{1, u"Item", u"Item"}, {1, u"Quantity", u"Quantity"}, {1, u"Location", u"Location"}},
                                    u"FFFFFF"),
          u"Option Explicit\r\n"
          u"Private Sub Quantity_OnEnter(Rsp, Cancel, ErrMsg)\r\n"
          u"  If Not (IsNumeric(Rsp) And Val(Rsp) > 0) Then\r\n"
          u"    Cancel = True\r\n"
          u"    ErrMsg = \"The quantity must be a number above zero\"\r\n"
          u"  End If\r\n"
          u"End Sub\r\n"
          u"Private Sub Form_OnUpdate(Cancel)\r\n"
          u"  TM.QueueMacro \"ReceiveGoods\", Item.Text, Quantity.Text, Location.Text\r\n"
          u"End Sub\r\n");
  std::string error;
  bool ok = db.Build(&error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BeginClientProcess());
    ASSERT_TRUE(BuildDemoDb());
    ASSERT_TRUE(RegisterEngine());
  }
  void TearDown() override { EndEngineWorld(); }
  // A client in batch mode on a database whose desktop (exit) password is
  // "demo", stored as hex, showing its login form.
  void StartWithExitPassword(CappShell& shell) {
    appdb::AppDbBuilder db;
    db.User(u"demo", u"demo", u"Main").EnvProp(59, u"Standard").EnvProp(37, u"64656D6F");
    ASSERT_TRUE(db.Build());
    CappStartOptions options;
    options.batch = true;
    ASSERT_TRUE(shell.Init(u"00000000-0000-0000-0000-000000000003", options));
    g_splashWnd.Release(true);
    ASSERT_TRUE(WaitForForm(shell, u"VxLogin"));
  }
  // A client in batch mode on the test's database, showing its login form.
  void StartAtLogin(CappShell& shell) {
    CappStartOptions options;
    options.batch = true;
    ASSERT_TRUE(shell.Init(u"00000000-0000-0000-0000-000000000001", options));
    g_splashWnd.Release(false);
    ASSERT_TRUE(WaitForForm(shell, u"VxLogin"));
  }
  // Runs the clock until the client shows a form of that name.
  bool WaitForForm(CappShell& shell, const char16_t* name) {
    for (int i = 0; i < 100; ++i) {
      if (shell.Client().GetFormName().GetText() == std::u16string(name) && shell.Client().GetControlCount() > 0)
        return true;
      vx::uitest::Advance(50);
    }
    return false;
  }
};

TEST_F(Session, LoginFormShowsTheTypedValuesReachTheEngineAndTheMenuFollows) {
  CappShell shell;
  std::vector<Reply> replies;
  shell.SetReplyTap([&](BYTE service, const BYTE* b, LONG n, bool raw) {
    replies.push_back({service, Bytes(b, b + n), raw});
  });
  CappStartOptions options;
  options.batch = true;
  ASSERT_TRUE(shell.Init(u"00000000-0000-0000-0000-000000000001", options));
  g_splashWnd.Release(false);  // as the program does; it closes after two seconds
  ASSERT_TRUE(shell.IsMobileMode());
  ASSERT_NE(shell.GetEngine(), nullptr);
  ASSERT_TRUE(WaitForForm(shell, u"VxLogin"));
  CappClient& client = shell.Client();
  EXPECT_EQ(client.GetFocusedPrompt(), 1);
  vx::uitest::Advance(2500);
  vx::uitest::RunUntilIdle();

  const std::string reference = std::string(VEXLO_REFERENCE_DIR) + "/login.png";
  if (std::getenv("VEXLO_UPDATE_REFERENCES")) {
    ASSERT_TRUE(vx::uitest::SaveScreenshot(client.GetMainWindow(), reference));
  }
  EXPECT_EQ(vx::uitest::DifferingPixels(client.GetMainWindow(), reference), 0);

  ASSERT_EQ(GetFocus(), client.GetInputWindow());
  replies.clear();
  const int before = client.GetPacketCount();
  const BYTE seq = client.GetScreenSequence();  // the login screen's: the replies carry it
  vx::uitest::Type(u"demo");
  vx::uitest::KeyPress(VK_TAB);
  vx::uitest::Advance(100);
  EXPECT_EQ(client.GetFocusedPrompt(), 2);  // the engine moved the focus
  vx::uitest::Type(u"demo");
  vx::uitest::KeyPress(VK_RETURN);
  vx::uitest::Advance(100);
  EXPECT_GT(client.GetPacketCount(), before + 1);  // the engine answered each key
  // The login took: the engine's next screen is the user's menu.
  EXPECT_TRUE(WaitForForm(shell, u"VxMenu"));
  EXPECT_NE(client.GetScreenSequence(), seq);
  // The menu's tile: the default item picture over its caption, wrapped.
  vx::uitest::RunUntilIdle();
  const std::string menuReference = std::string(VEXLO_REFERENCE_DIR) + "/session-menu.png";
  if (std::getenv("VEXLO_UPDATE_REFERENCES")) {
    ASSERT_TRUE(vx::uitest::SaveScreenshot(client.GetMainWindow(), menuReference));
  }
  EXPECT_EQ(vx::uitest::DifferingPixels(client.GetMainWindow(), menuReference), 0);

  const Bytes text = {0, 0, 0, 5, 'd', 'e', 'm', 'o', 0};
  auto value = [&](int counter, int prompt) {
    Bytes b = {1, 1, seq, 0, static_cast<BYTE>(counter), 0, static_cast<BYTE>(prompt), 1};
    b.insert(b.end(), text.begin(), text.end());
    const Bytes selection = {0, 0, 0, 4, 0, 0, 0, 4};  // single-line boxes: line 0
    b.insert(b.end(), selection.begin(), selection.end());
    return b;
  };
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0].bytes, value(1, 1));
  EXPECT_EQ(replies[1].bytes, (Bytes{14, 1, seq, 0, 2, 1, 0, 0, 0, 0, 9}));
  EXPECT_EQ(replies[2].bytes, value(3, 2));
  EXPECT_EQ(replies[3].bytes, (Bytes{14, 1, seq, 0, 4, 1, 0, 0, 0, 0, 13}));
  for (const Reply& r : replies) EXPECT_EQ(r.service, 0);
  shell.Shutdown();
}

// An engine that counts its shut-downs.
class CountingEngine : public ioMC {
 public:
  STDMETHODIMP Shutdown() override {
    ++shutdowns;
    return ioMC::Shutdown();
  }
  int shutdowns = 0;
};

// An engine that is made but whose own start fails, as with an application
// database it cannot open.
class EngineThatCannotStart : public ioMC {
 public:
  STDMETHODIMP Init(LONG, LONG, VARIANT_BOOL* ok) override {
    if (ok) *ok = VARIANT_FALSE;
    return E_FAIL;
  }
};

// The start then fails, and the user is told so in the start-up box instead
// of the client ending without a word.
TEST_F(Session, AnEngineWhoseOwnStartFailsShowsTheStartUpBox) {
  CappShell shell;
  shell.SetEngineFactory([]() -> IioMC* { return new EngineThatCannotStart(); });
  vx::uitest::AnswerMessageBoxes({IDOK});
  CappStartOptions options;
  options.batch = true;
  EXPECT_FALSE(shell.Init(u"00000000-0000-0000-0000-000000000006", options));
  const std::vector<vx::uitest::MessageBoxSeen> boxes = vx::uitest::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"System Error");
  EXPECT_THAT(Utf16ToUtf8(boxes[0].text),
              ::testing::StartsWith("Vexlo Mobile Framework initialization failed, please redeploy applications"));
  EXPECT_THAT(Utf16ToUtf8(boxes[0].text), ::testing::HasSubstr("The application engine could not start"));
  shell.Shutdown();
  g_splashWnd.Release(true);
}

// A device whose database is of an earlier release starts in mobile mode:
// the client brings the file to this release before the engine, which takes
// no other, opens it, and the engine's login form shows.
TEST_F(Session, ADatabaseOfAnotherReleaseStartsTheEngineAtItsLogin) {
  const std::string file = appdb::AppDbBuilder().HostFile();
  ASSERT_TRUE(appdbtest::Sql(file, "update SysRoot set RootValue = '5.0.7.1' where Id = 'RelNo'"));
  CappShell shell;
  vx::uitest::AnswerMessageBoxes({IDOK});  // a refusal's box would end the start
  ASSERT_NO_FATAL_FAILURE(StartAtLogin(shell));
  EXPECT_TRUE(vx::uitest::TakeMessageBoxes().empty());
  vx::uitest::AnswerMessageBoxes({});
  ASSERT_NE(shell.GetEngine(), nullptr);
  EXPECT_EQ(appdbtest::Query(file, "select RootValue from SysRoot where Id = 'RelNo'"), "5.0.8.0");
  shell.Shutdown();
}

TEST_F(Session, TheSplashStandsAloneUntilItGoesAndOnlyThenTheLoginFormShows) {
  CappShell shell;
  CappStartOptions options;
  options.batch = true;
  ASSERT_TRUE(shell.Init(u"00000000-0000-0000-0000-000000000005", options));
  HWND splash = g_splashWnd.Handle();
  HWND main = shell.Client().GetMainWindow();
  ASSERT_NE(splash, nullptr);
  EXPECT_TRUE(IsWindowVisible(splash));
  // Centred over the client's window.
  RECT s{}, m{};
  GetWindowRect(splash, &s);
  GetWindowRect(main, &m);
  EXPECT_NEAR((s.left + s.right) / 2, (m.left + m.right) / 2, 1);
  EXPECT_NEAR((s.top + s.bottom) / 2, (m.top + m.bottom) / 2, 1);
  g_splashWnd.Release(false);  // as the program does
  // The login form is built meanwhile, but the splash and the client's window
  // never show together: the form is not covered by it.
  bool formSeen = false;
  for (int i = 0; i < 60; ++i) {
    const bool splashUp = g_splashWnd.Handle() && IsWindowVisible(g_splashWnd.Handle());
    ASSERT_FALSE(splashUp && IsWindowVisible(main)) << i * 50 << " ms";
    formSeen = formSeen || shell.Client().GetFormName().GetText() == std::u16string(u"VxLogin");
    vx::uitest::Advance(50);
  }
  EXPECT_TRUE(formSeen);
  EXPECT_EQ(g_splashWnd.Handle(), nullptr) << "gone after its two seconds";
  EXPECT_FALSE(IsWindow(splash));
  EXPECT_TRUE(IsWindowVisible(main));
  EXPECT_EQ(GetFocus(), shell.Client().GetInputWindow());
  shell.Shutdown();
}

TEST_F(Session, ASecondEngineEndsTheFirstProperly) {
  CappShell shell;
  std::vector<vx::ComPtr<CountingEngine>> made;
  shell.SetEngineFactory([&]() -> IioMC* {
    auto* e = new CountingEngine();
    made.push_back(vx::ComPtr<CountingEngine>(e));
    return e;  // the shell adopts this reference
  });
  CappStartOptions options;
  options.batch = true;
  ASSERT_TRUE(shell.Init(u"00000000-0000-0000-0000-000000000002", options));
  ASSERT_EQ(made.size(), 1u);
  shell.SwitchToMobile();
  // The first engine has finished its shut-down before the second was made,
  // and its end (whose last step posts a quit) does not end the program's
  // loop: the client goes on with the second.
  EXPECT_FALSE(vx::wintest::QuitPending());
  vx::uitest::Advance(1000);
  EXPECT_FALSE(vx::wintest::QuitPending());
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0]->shutdowns, 1);
  EXPECT_EQ(made[1]->shutdowns, 0);
  EXPECT_EQ(shell.GetEngine(), static_cast<IioMC*>(made[1].Get()));
  shell.Shutdown();
  EXPECT_EQ(made[1]->shutdowns, 1);
}

// An engine that keeps what the client sends it.
class RecordingEngine : public ioMC {
 public:
  STDMETHODIMP SendData(LONG dest, SAFEARRAY** buffer, VARIANT_BOOL* ok) override {
    CbyteBuf bytes;
    if (buffer && *buffer) bytes.WriteSafeArrayBytes(*buffer);
    sent.push_back({dest, Bytes(bytes.GetBuffer(), bytes.GetBuffer() + bytes.GetLength())});
    return ioMC::SendData(dest, buffer, ok);
  }
  std::vector<std::pair<LONG, Bytes>> sent;
};

// The client's status popups among the main window's children that show.
int ShownStatusPopups(HWND main) {
  int n = 0;
  for (HWND child = GetWindow(main, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    WCHAR name[64] = {};
    GetClassNameW(child, name, 63);
    if (std::u16string(name) == u"VexloClientStatus" && IsWindowVisible(child)) ++n;
  }
  return n;
}

// Switching to mobile mode says so while the engine starts, and the engine
// is told the screen's size when the session starts again.
TEST_F(Session, SwitchingToMobileSaysSoAndTellsTheEngineTheScreenSize) {
  CappShell shell;
  std::vector<vx::ComPtr<RecordingEngine>> made;
  std::vector<int> popupsAtCreation;
  shell.SetEngineFactory([&]() -> IioMC* {
    popupsAtCreation.push_back(ShownStatusPopups(shell.Client().GetMainWindow()));
    auto* e = new RecordingEngine();
    made.push_back(vx::ComPtr<RecordingEngine>(e));
    return e;
  });
  CappStartOptions options;
  options.batch = true;
  ASSERT_TRUE(shell.Init(u"00000000-0000-0000-0000-000000000007", options));
  g_splashWnd.Release(true);  // the main window shows
  shell.SwitchToMobile();
  for (int i = 0; i < 100 && !vx::wintest::QuitPending(); ++i) vx::uitest::Advance(100);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(popupsAtCreation, (std::vector<int>{0, 1}));
  EXPECT_EQ(ShownStatusPopups(shell.Client().GetMainWindow()), 0);
  // Kind 18: link mode, then the width and height of the screen.
  LONG w = 0, h = 0;
  shell.Client().GetScreenSize(w, h);
  const Bytes size = {18, 1, 0, 0, static_cast<BYTE>(w >> 8), static_cast<BYTE>(w), 0, 0, static_cast<BYTE>(h >> 8),
                      static_cast<BYTE>(h)};
  bool told = false;
  for (const auto& s : made[1]->sent) told = told || (s.first == kChanScreen && s.second == size);
  EXPECT_TRUE(told);
  shell.Shutdown();
}

// Two servers and no automatic connection: a mobile start asks which one to
// use, as an online start does, and a Cancel there ends the start. Once back
// in mobile mode from a server session (the link let go), the engine's turn
// to a server asks again; a Cancel then changes nothing: the engine keeps
// the session and the login typed next is answered.
TEST_F(Session, AMobileStartAsksForTheServerAndACancelledTurnOnlineKeepsTheEngine) {
  appdb::AppDbBuilder db;
  db.User(u"demo", u"demo", u"Main").EnvProp(59, u"Standard").EnvProp(9, u"0");
  db.Object(kObjSysFile, u"Hosts", u"127.0.0.1\x02" u"127.0.0.2\x01\x01\x01" u"21098\x02" u"21098");
  db.Menu(u"Main", u"Main Menu", {{u"GoodsReceipt", u"Goods receipt"}});
  ASSERT_TRUE(db.Build());
  int asked = 0;
  UINT answer = VK_ESCAPE;
  CuiDialogFrame::SetShownHook([&](HWND, const char* name) {
    if (std::string(name) != "server") return;
    ++asked;
    vx::uitest::KeyPress(answer);
  });
  CappStartOptions options;
  options.batch = true;
  {
    CappShell cancelled;
    EXPECT_FALSE(cancelled.Init(u"00000000-0000-0000-0000-000000000011", options));
    EXPECT_EQ(asked, 1);
    cancelled.Shutdown();
  }
  answer = VK_RETURN;
  CappShell shell;
  ASSERT_TRUE(shell.Init(u"00000000-0000-0000-0000-000000000011", options));
  EXPECT_EQ(asked, 2);
  g_splashWnd.Release(true);
  ASSERT_TRUE(shell.IsMobileMode());
  ASSERT_NE(shell.GetLink(), nullptr);  // made on the server chosen
  ASSERT_TRUE(WaitForForm(shell, u"VxLogin"));

  // From a server session back to the engine: the link goes with it. The
  // engine let go finishes its shut-down first, and its end does not end the
  // program's loop.
  shell.SwitchToMobile();
  ASSERT_TRUE(WaitForForm(shell, u"VxLogin"));
  EXPECT_FALSE(vx::wintest::QuitPending());
  ASSERT_EQ(shell.GetLink(), nullptr);
  answer = VK_ESCAPE;
  Packet online;
  online.U8('V').Str("").I32(0);
  CbyteBuf bytes;
  bytes.SetData(online.b.data(), static_cast<LONG>(online.b.size()));
  shell.DispatchRequest(kChanScreen, bytes);
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(shell.IsMobileMode());
  vx::uitest::Type(u"demo");
  vx::uitest::KeyPress(VK_TAB);
  vx::uitest::Advance(100);
  vx::uitest::Type(u"demo");
  vx::uitest::KeyPress(VK_RETURN);
  EXPECT_TRUE(WaitForForm(shell, u"VxMenu"));
  CuiDialogFrame::SetShownHook(nullptr);
  shell.Shutdown();
}

TEST_F(Session, TheEngineSinkAnswersEveryEventAsHandled) {
  CappShell shell;
  vx::ComPtr<CountingEngine> engine;
  shell.SetEngineFactory([&]() -> IioMC* {
    auto* e = new CountingEngine();
    engine = vx::ComPtr<CountingEngine>(e);
    return e;
  });
  CappStartOptions options;
  options.batch = true;
  ASSERT_TRUE(shell.Init(u"00000000-0000-0000-0000-000000000004", options));
  ASSERT_TRUE(engine);
  // The sink as the engine holds it: through its event connection point.
  vx::ComPtr<IConnectionPointContainer> cpc;
  ASSERT_TRUE(SUCCEEDED(engine->QueryInterface(IID_IConnectionPointContainer, cpc.PutVoid())));
  vx::ComPtr<IConnectionPoint> point;
  ASSERT_TRUE(SUCCEEDED(cpc->FindConnectionPoint(DIID__IioMCEvents, point.Put())));
  vx::ComPtr<IEnumConnections> connections;
  ASSERT_TRUE(SUCCEEDED(point->EnumConnections(connections.Put())));
  CONNECTDATA cd{};
  ULONG fetched = 0;
  ASSERT_EQ(connections->Next(1, &cd, &fetched), S_OK);
  ASSERT_EQ(fetched, 1u);
  vx::ComPtr<IDispatch> sink;
  ASSERT_TRUE(SUCCEEDED(cd.pUnk->QueryInterface(IID_IDispatch, sink.PutVoid())));
  cd.pUnk->Release();
  DISPPARAMS none{};
  EXPECT_EQ(sink->Invoke(77, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
  // A known event still does its work: the screen size comes back.
  LONG width = 0, height = 0;
  engine->FireGetSize(width, height);
  LONG expectW = 0, expectH = 0;
  shell.Client().GetScreenSize(expectW, expectH);
  EXPECT_GT(expectW, 0);
  EXPECT_EQ(width, expectW);
  EXPECT_EQ(height, expectH);
  shell.Shutdown();
}

TEST_F(Session, AnExitAfterTheMessageLoopEndedDoesNothing) {
  CappStartOptions options;
  options.batch = true;
  MSG m;
  for (bool loopEnded : {false, true}) {
    SCOPED_TRACE(loopEnded ? "after the loop" : "while running");
    CappShell shell;
    ASSERT_TRUE(shell.Init(u"00000000-0000-0000-0000-000000000005", options));
    vx::uitest::RunUntilIdle();
    ASSERT_FALSE(vx::wintest::QuitPending());
    if (loopEnded) shell.MarkExiting();
    shell.ExitApp(false);
    EXPECT_EQ(vx::wintest::QuitPending(), !loopEnded);
    while (PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    shell.Shutdown();
    // The engine finishes its shut-down on the clock before the next one starts.
    for (int i = 0; i < 100 && !vx::wintest::QuitPending(); ++i) vx::uitest::Advance(100);
    while (PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
  }
}

TEST_F(Session, ASecondClientFindsTheFirstByItsTitleAndLeaves) {
  CappShell shell;
  CappStartOptions options;
  options.batch = true;
  ASSERT_TRUE(shell.Init(u"00000000-0000-0000-0000-000000000003", options));
  EXPECT_EQ(CappStartup::FindRunningClient(), shell.Client().GetMainWindow());
  std::string cmd = std::string("VEXLO_UI_BACKEND=offscreen ") + VEXLO_CLIENT_PROGRAM + " -batch 2>&1";
  FILE* child = popen(cmd.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof(buf), child)) out += buf;
  const int status = pclose(child);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("runs already"), std::string::npos) << out;
  shell.Shutdown();
}

TEST_F(Session, LeavingAsksTheExitPasswordInItsDialogAndAHeadlessScriptAnswersIt) {
  CappShell shell;
  StartWithExitPassword(shell);
  if (HasFatalFailure()) return;
  const std::string dir = vxtest::Root() + "/vexlo-leave";
  // A dialog with no steps waiting is cancelled: the client stays.
  std::ostringstream out;
  CappHeadlessResult r = RunHeadlessScript(shell, "leave\n", dir, out);
  EXPECT_TRUE(r.ok) << out.str();
  EXPECT_FALSE(shell.IsExiting());
  EXPECT_NE(out.str().find("dialog \"password\" shown"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("stayed"), std::string::npos) << out.str();
  // A wrong password is told in a message box and the prompt stays; the right one leaves.
  out.str("");
  r = RunHeadlessScript(shell,
                        "dialog type Demo\ndialog key enter\ndialog type demo\ndialog shot exit-password\n"
                        "dialog key enter\nleave\n",
                        dir, out);
  EXPECT_TRUE(r.ok) << out.str();
  EXPECT_TRUE(shell.IsExiting());
  EXPECT_NE(out.str().find("message box \"Exit Password\": Invalid Password"), std::string::npos) << out.str();
  EXPECT_EQ(r.shots.size(), 1u);
  EXPECT_TRUE(vx::wintest::QuitPending());
  // The program's quit is taken off, so the engine's shut-down can run to its
  // own quit on the clock afterwards.
  MSG quit;
  while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  shell.Shutdown();
}

TEST_F(Session, AHeadlessScriptAnswersTheBoxTheEngineShowsWhileAKeyIsApplied) {
  CappShell shell;
  StartAtLogin(shell);
  const std::string dir = vxtest::Root() + "/vexlo-box";
  std::ostringstream out;
  // The box comes up while the engine applies the Enter of the refused
  // quantity; its answer must reach the engine's wait and end it.
  CappHeadlessResult r = RunHeadlessScript(shell,
                                           "wait 3000\ntype demo\nkey tab\nwait 200\ntype demo\nkey enter\nwait 3000\n"
                                           "expect VxMenu\nkey enter\nwait 3000\nexpect GoodsReceipt\ntype A-1\nkey enter\n"
                                           "dialog shot refused\ndialog key enter\ntype 0\nkey enter\nwait 500\n"
                                           "type 5\nkey enter\nwait 500\nqueue 0\ntype B-1\nkey enter\nwait 500\nqueue 1\n",
                                           dir, out, 20);
  EXPECT_TRUE(r.ok) << out.str();
  EXPECT_NE(out.str().find("dialog \"message\" shown\n  \"Vexlo Message\": The quantity must be a number above zero"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(r.shots.size(), 1u);
  CappClient& client = shell.Client();
  EXPECT_FALSE(client.ServerMessageBox().IsVisible());
  // The box was answered once; 5 was taken, and the completed form queued
  // its transaction, which the session reads back from the database.
  EXPECT_EQ(out.str().find("dialog \"message\" shown", out.str().find("dialog \"message\" shown") + 1), std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("the session queued no transaction\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("queued in VxQueue: ReceiveGoods(A-1, 5, B-1) by demo, queued "), std::string::npos)
      << out.str();
  EXPECT_EQ(client.GetFocusedPrompt(), 1);  // ready for the next receipt
  // A count the session did not queue fails the run.
  out.str("");
  EXPECT_FALSE(RunHeadlessScript(shell, "queue 1\n", dir, out, 20).ok) << out.str();
  EXPECT_NE(out.str().find("expected 1 queued transactions, found 0"), std::string::npos) << out.str();
  // A count that is no number fails the run too, though nothing was queued.
  for (const char* step : {"queue none\n", "queue 0x\n", "queue -0\n"}) {
    out.str("");
    EXPECT_FALSE(RunHeadlessScript(shell, step, dir, out, 20).ok) << step << out.str();
    EXPECT_NE(out.str().find("is no number"), std::string::npos) << out.str();
  }
  out.str("");
  EXPECT_TRUE(RunHeadlessScript(shell, "queue 0\n", dir, out, 20).ok) << out.str();
  // Steps for a dialog that never shows are not played: the run did not go as scripted.
  out.str("");
  EXPECT_FALSE(RunHeadlessScript(shell, "dialog shot refused\ndialog key enter\nwait 100\n", dir, out, 20).ok)
      << out.str();
  EXPECT_NE(out.str().find("no dialog showed for the step \"dialog shot refused\"\n"
                           "no dialog showed for the step \"dialog key enter\"\n"),
            std::string::npos)
      << out.str();
  // The first step that fails has the screen it failed on photographed and
  // named, so that what the client showed instead can be looked at.
  out.str("");
  r = RunHeadlessScript(shell, "shot before\nexpect VxNothing\nexpect VxNothingEither\n", dir, out, 20);
  EXPECT_FALSE(r.ok);
  const std::string failed = dir + "/02-failed.png";
  EXPECT_NE(out.str().find("expected the form \"VxNothing\", the client shows \"GoodsReceipt\"\n"
                           "the screen at the failed step \"expect VxNothing\": " + failed + "\n"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(out.str().find("failed step \"expect VxNothingEither\""), std::string::npos) << out.str();
  ASSERT_EQ(r.shots.size(), 2u);
  EXPECT_EQ(r.shots[1], failed);
  EXPECT_TRUE(std::filesystem::exists(failed));
  shell.Shutdown();
}

TEST_F(Session, AHeadlessStepThatNeverEndsStopsTheRunNamingTheStep) {
  CappShell shell;
  StartWithExitPassword(shell);
  if (HasFatalFailure()) return;
  const std::string dir = vxtest::Root() + "/vexlo-stuck";
  // The exit password's dialog is given a Tab and nothing that ends it: its
  // wait has no end, and the run stops by itself with the step named.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::ostringstream out;
        RunHeadlessScript(shell, "dialog key tab\nleave\n", dir, out, 1);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(3),
      ::testing::AllOf(::testing::HasSubstr("stuck at the step \"dialog key tab\""),
                       ::testing::Not(::testing::HasSubstr("data race"))));
  shell.Shutdown();
}

// Runs the client program headless on a session script (none when empty),
// under an outside time limit so that a run that never ends fails the test
// instead of holding it; the output and the exit code (124 when the limit
// ended it).
int RunClientProgram(const std::string& root, const std::string& script, std::string& out, int limitSeconds = 120) {
  // Under the address sanitizer the program's leak check at exit is left out:
  // the engine still finishing its shut-down when the program returns is not
  // what these runs check, and its report would stand for the exit code.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string cmd = "cd " + root + " && ASAN_OPTIONS='" + (asan ? asan : "") + ":detect_leaks=0' VEXLO_ROOT=" +
                          root + " VEXLO_UI_BACKEND=offscreen" +
                          (script.empty() ? std::string() : " VEXLO_CLIENT_SCRIPT=" + script) +
                          " VEXLO_CLIENT_SHOTS=" + root + "/shots timeout " + std::to_string(limitSeconds) + " " +
                          VEXLO_CLIENT_PROGRAM + " -batch 2>&1";
  FILE* child = popen(cmd.c_str(), "r");
  if (!child) return -1;
  out.clear();
  char buf[512];
  while (fgets(buf, sizeof(buf), child)) out += buf;
  const int status = pclose(child);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A device root of its own holding the application database of this test's
// root, with nothing registered in its registry.
std::string RootWithDatabaseOnly(const char* name) {
  appdb::AppDbBuilder db;
  const std::string from = db.HostFile();
  const std::string root = vxtest::Root() + "/" + name;
  std::filesystem::remove_all(root);
  const std::string to = root + from.substr(vxtest::Root().size());
  std::filesystem::create_directories(std::filesystem::path(to).parent_path());
  std::filesystem::copy_file(from, to);
  return root;
}

// The engine cannot be made (nothing registered): the box that says so comes
// up while the client starts, before any step of the session plays. Nobody
// will answer it, so the run ends at once with its text and exit code 3.
TEST_F(Session, AHeadlessStartThatShowsABoxEndsTheRunWithTheBoxText) {
  const std::string root = RootWithDatabaseOnly("vexlo-unregistered");
  const std::string script = root + "/session.txt";
  std::ofstream(script) << "wait 3000\nexpect VxLogin\n";
  std::string out;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(RunClientProgram(root, script, out), 3) << out;
  // Well before the stuck-watch's minute: the box ended the run, not the watch.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50)) << out;
  EXPECT_THAT(out, ::testing::HasSubstr("message box \"System Error\": Vexlo Mobile Framework initialization failed, "
                                        "please redeploy applications"));
  EXPECT_THAT(out, ::testing::HasSubstr("no step of the session answers it: the run ends"));
  EXPECT_THAT(out, ::testing::Not(::testing::HasSubstr("stuck at the step")));
  std::filesystem::remove_all(root);
}

// Without a session script nobody answers the start-up box either: the run
// ends as it does with one, at once, with the box's text and exit code 3.
TEST_F(Session, AHeadlessStartWithoutAScriptThatShowsABoxEndsTheRunWithTheBoxText) {
  const std::string root = RootWithDatabaseOnly("vexlo-unregistered-unscripted");
  std::string out;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(RunClientProgram(root, "", out, 90), 3) << out;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50)) << out;
  EXPECT_THAT(out, ::testing::HasSubstr("message box \"System Error\": Vexlo Mobile Framework initialization failed, "
                                        "please redeploy applications"));
  EXPECT_THAT(out, ::testing::HasSubstr("no step of the session answers it: the run ends"));
  std::filesystem::remove_all(root);
}

// The registration tool beside the client program, run on a device root;
// its output and exit code.
int RunRegistration(const std::string& root, const char* library, std::string& out) {
  const std::string tool = (std::filesystem::path(VEXLO_CLIENT_PROGRAM).parent_path() / "vexlo_regsvr").string();
  const std::string cmd = "cd " + std::filesystem::path(tool).parent_path().string() + " && VEXLO_ROOT=" + root +
                          " timeout 120 " + tool + " " + library + " 2>&1";
  FILE* child = popen(cmd.c_str(), "r");
  if (!child) return -1;
  out.clear();
  char buf[512];
  while (fgets(buf, sizeof(buf), child)) out += buf;
  const int status = pclose(child);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A demo user whose menu opens the goods receipt form with one field, Item,
// and the form's script.
bool BuildOneItemForm(const char16_t* script) {
  appdb::AppDbBuilder db;
  db.User(u"demo", u"demo", u"Main").EnvProp(59, u"Standard").EnvProp(35, u"1");
  db.Menu(u"Main", u"Main Menu", {{u"GoodsReceipt", u"Goods receipt"}});
  db.Form(u"GoodsReceipt",
          appdb::DesignedFormRecord(u"Goods Receipt", u"Receive goods", {{1, u"Item", u"Item"}}, u"FFFFFF"),
          script);
  return db.Build();
}

// A goods receipt of an item and a signature pad; completing it logs
// "Signed" with `logged`, a Basic expression.
bool BuildSigningForm(const std::u16string& logged) {
  appdb::AppDbBuilder db;
  db.User(u"demo", u"demo", u"Main").EnvProp(59, u"Standard").EnvProp(35, u"1");
  db.Menu(u"Main", u"Main Menu", {{u"GoodsReceipt", u"Goods receipt"}});
  db.Form(u"GoodsReceipt",
          appdb::DesignedFormRecord(u"Goods Receipt", u"Sign", {{1, u"Item"}, {11, u"Signature", u"", 90}}, u"FFFFFF"),
          u"Option Explicit\r\n"
          u"Private Sub Form_OnUpdate(Cancel)\r\n"
          u"  App.LogError \"Signed\", " + logged + u"\r\n"
          u"End Sub\r\n");
  return db.Build();
}

// Completing the item asks for a name in the input box, under a question the
// script prints, and logs the answer.
constexpr const char16_t* kAsksAName =
    u"Option Explicit\r\n"
    u"Private Sub Item_OnEnter(Rsp, Cancel, ErrMsg)\r\n"
    u"  Screen.Print 0, 5, \"Counted by?\"\r\n"
    u"  App.LogError \"Asked\", \"answer <\" & App.GetInput(0, 6, 12) & \">\"\r\n"
    u"End Sub\r\n";

// The demo user logs in and opens the goods receipt from the menu.
constexpr const char* kToGoodsReceipt =
    "wait 3000\ntype demo\nkey tab\nwait 200\ntype demo\nkey enter\nwait 3000\nexpect VxMenu\nkey enter\n"
    "wait 3000\nexpect GoodsReceipt\n";

size_t CountOf(const std::string& text, const char* what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A registry cut short (a copy that met a full disk): redeploying would not
// mend it, and the start-up box and the error log say what failed and why.
TEST_F(Session, TheStartBoxAndTheLogNameWhyTheEngineCouldNotBeCreated) {
  const std::string root = RootWithDatabaseOnly("vexlo-damaged-registry");
  std::string out;
  ASSERT_EQ(RunRegistration(root, "VexloEnv.dll", out), 0) << out;
  const std::string registry = root + "/.registry/registry.db";
  for (const char* side : {"-wal", "-shm"}) std::filesystem::remove(registry + side);
  std::filesystem::resize_file(registry, 4096);
  const std::string script = root + "/session.txt";
  std::ofstream(script) << "wait 3000\nexpect VxLogin\n";
  EXPECT_EQ(RunClientProgram(root, script, out), 3) << out;
  EXPECT_THAT(out, ::testing::HasSubstr("Vexlo Mobile Framework initialization failed, please redeploy applications"));
  EXPECT_THAT(out, ::testing::HasSubstr("The application engine could not be created: The configuration registry database is corrupt."));
  EXPECT_THAT(ReadWhole(root + "/Application Data/Vexlo5/VexloErr.log"),
              ::testing::HasSubstr("The application engine could not be created: The configuration registry database is corrupt."));
  std::filesystem::remove_all(root);
}

// A device root on a 2 MB file system: registration and the session fit in
// it; once the disk is full, the registration tool says so in the system's
// words instead of only that registration failed.
TEST_F(Session, ASmallDeviceRootRegistersAndRunsAndAFullOneIsNamed) {
  // A mount point of its own: another run on the same machine, or one
  // killed before it could unmount, must not meet this one's file system.
  std::string pattern = ::testing::TempDir() + "/vexlo-small-disk-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string mountPoint = pattern;
  if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=2m") != 0) {
    std::filesystem::remove(mountPoint);
    GTEST_SKIP() << "mounting a small file system needs the right to mount";
  }
  // Unmounted however the test ends; a child still holding a file there
  // must not leave the mount behind, so a busy one is detached.
  struct Unmount {
    std::string point;
    ~Unmount() {
      if (umount(point.c_str()) != 0) umount2(point.c_str(), MNT_DETACH);
      std::error_code ignored;
      std::filesystem::remove_all(point, ignored);
    }
  } unmount{mountPoint};
  const std::string root = mountPoint + "/root";
  {
    appdb::AppDbBuilder db;
    const std::string from = db.HostFile();
    const std::string to = root + from.substr(vxtest::Root().size());
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    std::filesystem::copy_file(from, to);
  }
  std::string out;
  EXPECT_EQ(RunRegistration(root, "VexloEnv.dll", out), 0) << out;
  EXPECT_EQ(RunRegistration(root, "vx_script.dll", out), 0) << out;
  const std::string script = root + "/session.txt";
  std::ofstream(script) << "wait 3000\nexpect VxLogin\ntype demo\nkey tab\nwait 200\ntype demo\nkey enter\n"
                           "wait 3000\nexpect VxMenu\n";
  EXPECT_EQ(RunClientProgram(root, script, out), 0) << out;
  {
    std::ofstream filler(mountPoint + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) {
    }
  }
  EXPECT_EQ(RunRegistration(mountPoint + "/another", "VexloEnv.dll", out), 1) << out;
  EXPECT_THAT(out, ::testing::HasSubstr("DllRegisterServer of VexloEnv.dll failed: "));
  EXPECT_THAT(out, ::testing::HasSubstr("No space left on device"));
}

// A device root that fills while registration writes: however little room is
// left, a failure names the full disk (the registry's own reason), never only
// the code a library turned it into, and the next registration, with room
// again, succeeds. The client on a root full to the last byte names it too.
TEST_F(Session, ANearlyFullDeviceRootIsNamedByRegistrationAndTheClient) {
  std::string pattern = ::testing::TempDir() + "/vexlo-full-disk-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string mountPoint = pattern;
  if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=2m") != 0) {
    std::filesystem::remove(mountPoint);
    GTEST_SKIP() << "mounting a small file system needs the right to mount";
  }
  struct Unmount {
    std::string point;
    ~Unmount() {
      if (umount(point.c_str()) != 0) umount2(point.c_str(), MNT_DETACH);
      std::error_code ignored;
      std::filesystem::remove_all(point, ignored);
    }
  } unmount{mountPoint};
  const std::string root = mountPoint + "/root", filler = mountPoint + "/filler";
  {
    appdb::AppDbBuilder db;
    const std::string from = db.HostFile();
    const std::string to = root + from.substr(vxtest::Root().size());
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    std::filesystem::copy_file(from, to);
  }
  std::string out;
  ASSERT_EQ(RunRegistration(root, "vx_script.dll", out), 0) << out;
  int refused = 0;
  for (long room : {4, 8, 16, 24, 32, 48, 64, 96, 128}) {
    SCOPED_TRACE(room);
    std::filesystem::remove(filler);
    ASSERT_EQ(RunRegistration(root, "VexloEnv.dll", out), 0) << out;
    struct statvfs fs{};
    ASSERT_EQ(statvfs(mountPoint.c_str(), &fs), 0);
    const long long free = static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
    std::ofstream(filler, std::ios::binary) << std::string(static_cast<size_t>(std::max(0LL, free - room * 1024)), 'f');
    if (RunRegistration(root, "VexloEnv.dll", out) == 0) continue;
    ++refused;
    EXPECT_THAT(out, ::testing::HasSubstr("DllRegisterServer of VexloEnv.dll failed: "));
    EXPECT_THAT(out, ::testing::HasSubstr(": No space left on device\n"));
  }
  EXPECT_GT(refused, 0);

  std::filesystem::remove(filler);
  ASSERT_EQ(RunRegistration(root, "VexloEnv.dll", out), 0) << out;
  const std::string script = root + "/session.txt";
  std::ofstream(script) << "wait 3000\nexpect VxLogin\n";
  {
    std::ofstream fill(filler, std::ios::binary);
    const std::string block(4096, 'f');
    while (fill.write(block.data(), block.size())) {
    }
    fill.clear();
    while (fill.put('f') && fill.flush()) {
    }
  }
  EXPECT_EQ(RunClientProgram(root, script, out), 3) << out;
  EXPECT_THAT(out, ::testing::HasSubstr("The application engine could not be created: No space left on device"));
}

// The queue table refuses every new item with the words of a full disk (a
// trigger injects the failure): the script that queued finds the
// database's reason in its error list and can show it, and the error log
// keeps it.
TEST_F(Session, AReceiptThatCannotBeQueuedNamesTheCause) {
  ASSERT_TRUE(BuildOneItemForm(u"Option Explicit\r\n"
                                 u"Private Sub Form_OnUpdate(Cancel)\r\n"
                                 u"  If TM.QueueMacro(\"ReceiveGoods\", Item.Text) = 0 Then\r\n"
                                 u"    Cancel = True\r\n"
                                 u"    App.MsgBox \"The receipt could not be queued: \" & SysErr.Description\r\n"
                                 u"  End If\r\n"
                                 u"End Sub\r\n"));
  sqlite3* file = nullptr;
  ASSERT_EQ(sqlite3_open(appdb::AppDbBuilder().HostFile().c_str(), &file), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(file,
                         "CREATE TRIGGER Full BEFORE INSERT ON VxQueue "
                         "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(file);
  sqlite3_close(file);
  CappShell shell;
  StartAtLogin(shell);
  std::ostringstream out;
  const CappHeadlessResult r = RunHeadlessScript(
      shell,
      std::string(kToGoodsReceipt) +
      "type A-1\nkey enter\nwait 500\nqueue 0\n",
      vxtest::Root() + "/vexlo-not-queued", out, 20);
  EXPECT_TRUE(r.ok) << out.str();
  EXPECT_THAT(out.str(), ::testing::HasSubstr("The receipt could not be queued: The transaction could not be queued: "
                                              "database or disk is full"));
  EXPECT_THAT(ReadWhole(vxtest::Root() + "/Application Data/Vexlo5/VexloErr.log"),
              ::testing::HasSubstr("The transaction could not be queued: database or disk is full"));
  shell.Shutdown();
}

// Another program reads the application database over and over while the
// off-screen client starts, logs in and queues a receipt (the queue tool, as
// the README offers it): each time the client meets the reader's lock it
// waits for it in real time, which the reader lets go of, not on the
// client's own clock, which stands still while the client waits. The run
// ends by itself with the receipt queued.
TEST_F(Session, AReaderOfTheDatabaseBesideTheOffScreenClientOnlyDelaysIt) {
  ASSERT_TRUE(BuildOneItemForm(u"Option Explicit\r\n"
                                 u"Private Sub Form_OnUpdate(Cancel)\r\n"
                                 u"  If TM.QueueMacro(\"ReceiveGoods\", Item.Text) = 0 Then Cancel = True\r\n"
                                 u"End Sub\r\n"));
  const std::string root = RootWithDatabaseOnly("vexlo-busy-reader");
  const std::string database = root + appdb::AppDbBuilder().HostFile().substr(vxtest::Root().size());
  std::string out;
  ASSERT_EQ(RunRegistration(root, "VexloEnv.dll", out), 0) << out;
  ASSERT_EQ(RunRegistration(root, "vx_script.dll", out), 0) << out;
  const std::string script = root + "/session.txt";
  std::ofstream(script) << kToGoodsReceipt << "type A-1\nkey enter\nwait 500\nqueue 1\n";
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    sqlite3* file = nullptr;
    if (sqlite3_open(database.c_str(), &file) != SQLITE_OK) return;
    // Each read holds the file's shared lock for a while, as a listing does.
    while (!done) {
      if (sqlite3_exec(file, "BEGIN; SELECT count(*) FROM VxQueue;", nullptr, nullptr, nullptr) == SQLITE_OK) ++reads;
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      sqlite3_exec(file, "COMMIT", nullptr, nullptr, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    sqlite3_close(file);
  });
  const int code = RunClientProgram(root, script, out, 100);
  done = true;
  reader.join();
  EXPECT_EQ(code, 0) << out;
  EXPECT_GT(reads.load(), 0);
  EXPECT_THAT(out, ::testing::HasSubstr("queued in VxQueue: ReceiveGoods(A-1) by demo"));
  std::filesystem::remove_all(root);
}

// The step "sign" draws a stroke across a signature field through the
// window layer, as a pen does: the pad takes it whole and the session goes
// on; the form completed with it hears a signature. A prompt that is no
// field fails the step.
TEST_F(Session, TheSignStepDrawsAStrokeTheSignatureTakes) {
  ASSERT_TRUE(BuildSigningForm(u"\"signature of \" & Len(Signature.Text)"));
  CappShell shell;
  StartAtLogin(shell);
  std::ostringstream out;
  const CappHeadlessResult r =
      RunHeadlessScript(shell, std::string(kToGoodsReceipt) + "type A-1\nkey enter\nwait 300\nsign 2\nwait 300\n",
                        vxtest::Root() + "/vexlo-sign", out, 20);
  EXPECT_TRUE(r.ok) << out.str();
  EXPECT_THAT(out.str(), ::testing::HasSubstr("signed prompt 2\n"));
  auto* pad = dynamic_cast<CuiSignature*>(shell.Client().GetControl(2));
  ASSERT_NE(pad, nullptr);
  EXPECT_GT(pad->Strokes().GetLength(), 12);  // more than a dot: the zigzag's points
  out.str("");
  EXPECT_TRUE(RunHeadlessScript(shell, "key enter\nwait 500\n", vxtest::Root() + "/vexlo-sign", out, 20).ok)
      << out.str();
  const std::string log = ReadWhole(vxtest::Root() + "/Application Data/Vexlo5/VexloErr.log");
  EXPECT_THAT(log, ::testing::HasSubstr("signature of "));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("signature of 0")));
  out.str("");
  EXPECT_FALSE(RunHeadlessScript(shell, "sign 9\n", vxtest::Root() + "/vexlo-sign", out, 20).ok);
  EXPECT_THAT(out.str(), ::testing::HasSubstr("no prompt 9 to sign"));
  shell.Shutdown();
}

// The engine sends a screen again while the pad takes a stroke (the
// re-entry injector's engine screen, narrowed to it, at the stroke's pumps):
// it comes as the engine's tick does, after the stroke, which is taken whole
// and reaches the engine, so that the completed form hears the signature.
TEST_F(Session, AnEngineScreenThatComesDuringAStrokeComesAfterItAndTheSignatureStays) {
  if (vxtest::Injected()) GTEST_SKIP() << "the test turns the injector on for its event itself";
  constexpr const char* kEvent = "client: an engine screen that replaces the current one";
  vx::reentry::Start(1, kEvent);  // before the engine starts: its screens are kept from the first
  ASSERT_TRUE(BuildSigningForm(u"\"signature of \" & Len(Signature.Text)"));
  CappShell shell;
  StartAtLogin(shell);
  std::ostringstream out;
  const std::string dir = vxtest::Root() + "/vexlo-sign-screen";
  const CappHeadlessResult r =
      RunHeadlessScript(shell, std::string(kToGoodsReceipt) + "type A-1\nkey enter\nwait 300\n", dir, out, 20);
  ASSERT_TRUE(r.ok) << out.str();
  const std::vector<std::string> before = vx::reentry::ThreadLog();
  EXPECT_TRUE(RunHeadlessScript(shell, "sign 2\nwait 300\n", dir, out, 20).ok) << out.str();
  const std::vector<std::string> log = vx::reentry::ThreadLog();
  vx::reentry::Stop();
  EXPECT_NE(std::find(log.begin() + static_cast<std::ptrdiff_t>(before.size()), log.end(), kEvent), log.end())
      << "the engine's screen came during the stroke";
  EXPECT_TRUE(RunHeadlessScript(shell, "key enter\nwait 500\n", dir, out, 20).ok) << out.str();
  const std::string errors = ReadWhole(vxtest::Root() + "/Application Data/Vexlo5/VexloErr.log");
  EXPECT_THAT(errors, ::testing::HasSubstr("signature of "));
  EXPECT_THAT(errors, ::testing::Not(::testing::HasSubstr("signature of 0")));
  shell.Shutdown();
}

// A form whose Load opens the local database connection 1 ("Stock") and
// whose quantity of 0 is refused in the engine's box (or, given another
// Quantity_OnEnter, whatever that one does).
namespace {
constexpr const char16_t* kRefusedInABox =
    u"Private Sub Quantity_OnEnter(Rsp, Cancel, ErrMsg)\r\n"
    u"  If Val(Rsp) <= 0 Then\r\n    Cancel = True\r\n    ErrMsg = \"Above zero, please\"\r\n  End If\r\nEnd Sub\r\n";
// A quantity of 0 has the user pick an item from a search list the script shows.
constexpr const char16_t* kPickedFromAList =
    u"Private Sub Quantity_OnEnter(Rsp, Cancel, ErrMsg)\r\n"
    u"  Dim l\r\n"
    u"  If Val(Rsp) <= 0 Then\r\n"
    u"    Set l = New SearchList\r\n"
    u"    l.SetColumn 1, \"Item\", 10\r\n"
    u"    l.AddItem \"K1\", \"Item 1\"\r\n"
    u"    l.AddItem \"K2\", \"Item 2\"\r\n"
    u"    Rsp = l.ShowList()\r\n"
    u"    Cancel = True\r\n"
    u"  End If\r\nEnd Sub\r\n";
void BuildStockForm(const char16_t* onEnter = kRefusedInABox) {
  ASSERT_EQ(vxtest::CallLocalDb("DllRegisterServer"), S_OK);
  CreateDirectoryW(u"\\data", nullptr);
  sqlite3* file = nullptr;
  ASSERT_EQ(sqlite3_open(vx::DeviceToLinuxPath(u"\\data\\stock.db").c_str(), &file), SQLITE_OK);
  sqlite3_exec(file, "create table if not exists Counts (Item text)", nullptr, nullptr, nullptr);
  sqlite3_close(file);
  appdb::AppDbBuilder db;
  db.User(u"demo", u"demo", u"Main").EnvProp(59, u"Standard").EnvProp(35, u"1");
  db.Menu(u"Main", u"Main Menu", {{u"GoodsReceipt", u"Goods receipt"}});
  db.Object(kObjSysFile, u"DataConn1", appdb::LocalDbConnection(u"Stock", u"\\data\\stock.db"));
  // Load opens the connection; a quantity of 0 is refused in the engine's box.
  db.Form(u"GoodsReceipt",
          appdb::DesignedFormRecord(u"Goods Receipt", u"Receive goods", {{1, u"Item", u"Item"}, {1, u"Quantity", u"Quantity"}},
                                    u"FFFFFF"),
          std::u16string(u"Option Explicit\r\n"
                         u"Private Sub Form_Load()\r\n  Dim c, r\r\n  DB.Execute \"select Item from Counts\", c, r\r\nEnd Sub\r\n") +
              onEnter);
  ASSERT_TRUE(db.Build());
}
}  // namespace

// A script event logs on to the form's connection while the engine's box
// waits inside a step (the re-entry injector's log-on, narrowed to it): the
// connection opened a moment before, so its connector opens again only a
// second on, by its own timer. The session's steps move the clock between
// them; inside a step, while the session's thread waits, the clock goes on
// as real time does, so the answer comes and the session runs to its end.
TEST_F(Session, AScriptEventsLogOnInsideAStepTakesItsAnswerOnTheClockThatGoesOn) {
  if (vxtest::Injected()) GTEST_SKIP() << "the test turns the injector on for its event itself";
  constexpr const char* kEvent = "engine: an event's DB.LogOn";
  ASSERT_NO_FATAL_FAILURE(BuildStockForm());
  vx::reentry::Start(1, kEvent);  // before the engine starts: its window registers the log-on
  CappShell shell;
  StartAtLogin(shell);
  std::ostringstream out;
  const CappHeadlessResult r = RunHeadlessScript(
      shell, std::string(kToGoodsReceipt) + "type A-1\nkey enter\ntype 0\nkey enter\nwait 500\ntype 0\nkey enter\nwait 500\n",
      vxtest::Root() + "/vexlo-log-on", out, 20);
  const std::vector<std::string> log = vx::reentry::ThreadLog();
  vx::reentry::Stop();
  EXPECT_TRUE(r.ok) << out.str();
  EXPECT_NE(std::find(log.begin(), log.end(), kEvent), log.end()) << "a log-on came inside a step";
  shell.Shutdown();
  // The connector's window ends at its own message, with its worker's end.
  for (int i = 0; i < 100; ++i) {
    vx::uitest::Advance(50);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The session ends while the engine's box, or a search list the script
// shows, waits inside a step, with log-ons, connector closes, writes or the
// host's restart of the connectors coming at its pumps (the re-entry
// injector narrowed to each row's events):
// the engine ends there, its quit left for the program's loop, and every
// connection it had open, the ones the log-ons reached too, has ended with
// it. No pump runs after the engine's quit: what it did not end stays.
namespace {
struct SessionEndRow {
  const char* events;
  uint64_t seed;
  const char16_t* onEnter = kRefusedInABox;  // where the session waits: the engine's box or a list
};
void PrintTo(const SessionEndRow& row, std::ostream* os) {
  *os << row.events << ", seed " << row.seed << (row.onEnter == kPickedFromAList ? ", at a list" : ", at a box");
}
class SessionEndAtABox : public Session, public ::testing::WithParamInterface<SessionEndRow> {};
}  // namespace

TEST_P(SessionEndAtABox, LeavesNoConnectionBehind) {
  if (vxtest::Injected()) GTEST_SKIP() << "the row turns the injector on for its events itself";
  // A thread gets a bounded share of injected events, spent already when an
  // earlier test of this program injected on it (each runs alone under ctest).
  if (vx::reentry::ThreadLog().size() >= 200) GTEST_SKIP() << "this thread's share of injected events is spent";
  ASSERT_NO_FATAL_FAILURE(BuildStockForm(GetParam().onEnter));
  vx::reentry::Start(GetParam().seed, GetParam().events);  // before the engine starts: its windows register
  const vx::wintest::LifetimeMark mark = vx::wintest::MarkLifetimes();
  CappShell shell;
  StartAtLogin(shell);
  std::ostringstream out;
  RunHeadlessScript(shell,
                    std::string(kToGoodsReceipt) + "type A-1\nkey enter\ntype 0\nkey enter\nwait 500\ntype 0\nkey enter\nwait 500\n",
                    vxtest::Root() + "/vexlo-session-end", out, 20);
  vx::reentry::Stop();
  // The engine ended with the session: its quit waits for the program's loop.
  ASSERT_TRUE(vx::wintest::QuitPending()) << "the session ended at a pump\n" << out.str();
  shell.Shutdown();
  std::string connectors;
  for (const std::string& w : vx::wintest::TakeLeftBehind(mark).windows)
    if (w.find("VexloLocalDbConn") != std::string::npos) connectors += w + "\n";
  EXPECT_EQ(connectors, "");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SessionEndAtABox,
    ::testing::Values(SessionEndRow{"engine: session end|an event's DB.LogOn", 49},
                      SessionEndRow{"engine: session end|an event's DB.LogOn", 80},
                      SessionEndRow{"client: host's end of session|an event's DB.LogOn|connector: close", 49},
                      SessionEndRow{"client: host's end of session|an event's DB.LogOn|connector: close", 80},
                      SessionEndRow{"engine: session end|an event's DB.LogOn|connector: close", 49, kPickedFromAList},
                      SessionEndRow{"engine: session end|an event's DB.LogOn|connector: close", 80, kPickedFromAList},
                      SessionEndRow{"client: host's end of session|an event's DB.LogOn|connector: close", 49,
                                    kPickedFromAList},
                      SessionEndRow{"client: host's end of session|an event's DB.LogOn|connector: close", 80,
                                    kPickedFromAList},
                      SessionEndRow{"engine: session end|an event's write|connector: close", 49},
                      SessionEndRow{"engine: session end|an event's write|connector: close", 80},
                      SessionEndRow{"engine: session end|connectors restarted|an event's DB.LogOn", 49},
                      SessionEndRow{"engine: session end|connectors restarted|an event's DB.LogOn", 80},
                      SessionEndRow{"engine: session end|connectors restarted|an event's DB.LogOn", 49, kPickedFromAList},
                      SessionEndRow{"engine: session end|connectors restarted|an event's DB.LogOn", 80, kPickedFromAList}));

// A completed form is ready for the next entry with every value emptied, its
// signature's strokes too: the next delivery does not show the last one's
// ink, nor count it as signed. A tap on the pad (down and up at one point)
// ends at once and leaves no ink, so the form completed after it hears no
// signature.
TEST_F(Session, ACompletedFormClearsItsSignatureAndATapOnThePadLeavesNoInk) {
  ASSERT_TRUE(BuildSigningForm(u"Item.Text & \" signature of \" & Len(Signature.Text)"));
  CappShell shell;
  StartAtLogin(shell);
  std::ostringstream out;
  const std::string dir = vxtest::Root() + "/vexlo-sign-again";
  ASSERT_TRUE(RunHeadlessScript(shell,
                                std::string(kToGoodsReceipt) +
                                    "type A-1\nkey enter\nwait 300\nsign 2\nwait 300\nkey enter\nwait 500\n"
                                    "shot next-entry\n",
                                dir, out, 20)
                  .ok)
      << out.str();
  auto* pad = dynamic_cast<CuiSignature*>(shell.Client().GetControl(2));
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(pad->Strokes().GetLength(), 0);
  std::string log = ReadWhole(vxtest::Root() + "/Application Data/Vexlo5/VexloErr.log");
  EXPECT_THAT(log, ::testing::HasSubstr("A-1 signature of "));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("A-1 signature of 0")));
  out.str("");
  ASSERT_TRUE(RunHeadlessScript(shell, "type A-2\nkey enter\nwait 300\ntap 2\nwait 300\nshot tapped\n", dir, out, 20).ok)
      << out.str();
  EXPECT_THAT(out.str(), ::testing::HasSubstr("tapped prompt 2\n"));
  EXPECT_EQ(pad->Strokes().GetLength(), 0);
  out.str("");
  ASSERT_TRUE(RunHeadlessScript(shell, "key enter\nwait 500\n", dir, out, 20).ok) << out.str();
  log = ReadWhole(vxtest::Root() + "/Application Data/Vexlo5/VexloErr.log");
  EXPECT_THAT(log, ::testing::HasSubstr("A-2 signature of 0"));
  shell.Shutdown();
}

TEST_F(Session, TheDefaultAnswerClosesEveryUnscriptedEngineBoxInTurn) {
  CappShell shell;
  StartAtLogin(shell);
  const std::string dir = vxtest::Root() + "/vexlo-boxes";
  std::ostringstream out;
  // Two refused quantities in a row, neither box scripted: Enter takes the
  // default button of each, and the receipt still completes.
  const CappHeadlessResult r =
      RunHeadlessScript(shell,
                        std::string(kToGoodsReceipt) + "type A-1\nkey enter\n"
                        "type 0\nkey enter\nwait 500\ntype 0\nkey enter\nwait 500\ntype x\nkey enter\nwait 500\n"
                        "type 5\nkey enter\nwait 500\ntype B-1\nkey enter\nwait 500\nqueue 1\n",
                        dir, out, 20);
  EXPECT_TRUE(r.ok) << out.str();
  const std::string text = out.str();
  EXPECT_EQ(CountOf(text, "no answer scripted: the default button taken"), 3u) << text;
  EXPECT_FALSE(shell.Client().ServerMessageBox().IsVisible());
  EXPECT_THAT(text, ::testing::HasSubstr("queued in VxQueue: ReceiveGoods(A-1, 5, B-1) by demo, queued "));
  shell.Shutdown();
}

// One script event shows two engine boxes in a row, neither scripted: the
// second comes while the answer to the first is still being taken, and Enter
// must end it too, or the engine waits in it for good.
TEST_F(Session, TheDefaultAnswerClosesTwoEngineBoxesOfOneEvent) {
  ASSERT_TRUE(BuildOneItemForm(u"Option Explicit\r\n"
                                 u"Private Sub Item_OnEnter(Rsp, Cancel, ErrMsg)\r\n"
                                 u"  App.MsgBox \"First of two\"\r\n"
                                 u"  App.MsgBox \"Second of two\"\r\n"
                                 u"End Sub\r\n"));
  CappShell shell;
  StartAtLogin(shell);
  std::ostringstream out;
  const CappHeadlessResult r = RunHeadlessScript(
      shell,
      std::string(kToGoodsReceipt) +
      "type A-1\nkey enter\nwait 500\ntype A-2\nkey enter\nwait 500\n",
      vxtest::Root() + "/vexlo-two-boxes", out, 20);
  EXPECT_TRUE(r.ok) << out.str();
  const std::string text = out.str();
  EXPECT_THAT(text, ::testing::HasSubstr("First of two"));
  EXPECT_THAT(text, ::testing::HasSubstr("Second of two"));
  EXPECT_EQ(CountOf(text, "the default button taken"), 4u) << text;
  EXPECT_FALSE(shell.Client().ServerMessageBox().IsVisible());
  shell.Shutdown();
}

// The middle of a row of the configuration dialog's current page, in its window.
POINT RowCentre(CuiConfigDialog& config, const char16_t* caption) {
  for (auto& row : config.Current()->children)
    if (std::u16string(row->caption.GetText()) == caption)
      return POINT{(row->rect.left + row->rect.right) / 2, (row->rect.top + row->rect.bottom) / 2 - config.ScrollOffset()};
  ADD_FAILURE() << "no row " << Utf16ToUtf8(caption);
  return POINT{};
}

std::u16string EnvGroup(CappShell& shell, int group) {
  CstrBuf env, out;
  shell.GetSysRecord(4, u"EnvProps", env);
  out.GetField(env.GetBuffer(), group);
  return out.GetText();
}

TEST_F(Session, TheConfigurationDialogEditsTheSettingsAndWritesEachChangeAtOnce) {
  CappShell shell;
  CappStartOptions options;
  options.batch = true;
  ASSERT_TRUE(shell.Init(u"00000000-0000-0000-0000-000000000004", options));
  g_splashWnd.Release(true);
  ASSERT_TRUE(WaitForForm(shell, u"VxLogin"));
  CappClient& client = shell.Client();
  CuiConfigDialog& config = client.ConfigDialog();
  const char* shots = std::getenv("VEXLO_DIALOG_SHOTS");
  auto shot = [&](const char* name) {
    vx::uitest::RunUntilIdle();
    if (shots && *shots) vx::uitest::SaveScreenshot(client.GetMainWindow(), std::string(shots) + "/" + name + ".png");
  };
  // No configuration password: the frame's configure message opens it.
  PostMessageW(client.GetMainWindow(), WM_APP_CONFIGURE, 0, 0);
  vx::uitest::RunUntilIdle();
  ASSERT_TRUE(config.IsOpen());
  ASSERT_EQ(config.Current()->children.size(), 4u);  // the engine is installed
  shot("config-root");
  POINT p = RowCentre(config, u"Mobile Settings");
  vx::uitest::Tap(config.Handle(), p.x, p.y);
  ASSERT_EQ(std::u16string(config.Current()->caption.GetText()), u"Mobile Settings");
  shot("config-mobile-settings");

  // A check toggles and its group is written.
  // Drags scroll the page to its end, activating nothing.
  // (The touch tracker takes a move of 100 pixels or more as a jump, not a
  // drag: each stroke moves in steps as a pen does; and strokes are a second
  // apart, since a second press at once on the same spot is a double tap.)
  for (int i = 0; i < 4; ++i) {
    vx::uitest::Advance(1000);
    vx::uitest::PenDown(config.Handle(), 100, 300);
    for (int y = 280; y >= 50; y -= 25) vx::uitest::PenMove(config.Handle(), 100, y);
    vx::uitest::PenUp(config.Handle(), 100, 50);
  }
  EXPECT_GT(config.ScrollOffset(), 300);
  EXPECT_EQ(std::u16string(config.Current()->caption.GetText()), u"Mobile Settings");
  shot("config-mobile-settings-end");
  p = RowCentre(config, u"Auto Connect");
  vx::uitest::Tap(config.Handle(), p.x, p.y);
  EXPECT_EQ(EnvGroup(shell, 9), u"0");
  vx::uitest::Tap(config.Handle(), p.x, p.y);
  EXPECT_EQ(EnvGroup(shell, 9), u"1");

  // A number is validated before it is written.
  vx::uitest::AnswerMessageBoxes({IDOK});
  CuiDialogFrame::SetShownHook([&](HWND, const char* name) {
    ASSERT_STREQ(name, "value");
    vx::uitest::Type(u"12a");
    vx::uitest::KeyPress(VK_RETURN);  // refused: the editor stays
    vx::uitest::KeyPress(VK_HOME);
    for (int i = 0; i < 3; ++i) vx::uitest::KeyPress(VK_DELETE);
    vx::uitest::Type(u"800");
    shot("config-value-editor");
    vx::uitest::KeyPress(VK_RETURN);
  });
  p = RowCentre(config, u"Maximum Picture Width");
  vx::uitest::Tap(config.Handle(), p.x, p.y);
  CuiDialogFrame::SetShownHook(nullptr);
  auto boxes = vx::uitest::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Value must be an integer");
  EXPECT_EQ(EnvGroup(shell, 16), u"800");

  // A choice opens its options; one tap selects and writes its code.
  for (int i = 0; i < 4; ++i) {
    vx::uitest::Advance(1000);
    vx::uitest::PenDown(config.Handle(), 100, 50);
    for (int y = 75; y <= 300; y += 25) vx::uitest::PenMove(config.Handle(), 100, y);
    vx::uitest::PenUp(config.Handle(), 100, 300);
  }
  EXPECT_EQ(config.ScrollOffset(), 0);
  p = RowCentre(config, u"Check For Updates");
  vx::uitest::Tap(config.Handle(), p.x, p.y);
  ASSERT_EQ(config.Current()->kind, CuiPropItem::kCodedChoice);
  CuiPropItem* daily = config.Current()->children[2].get();
  vx::uitest::Tap(config.Handle(), 100, (daily->rect.top + daily->rect.bottom) / 2 - config.ScrollOffset());
  EXPECT_EQ(EnvGroup(shell, 18), u"2");
  vx::uitest::Tap(config.Handle(), 10, 10);  // back to the page
  vx::uitest::Tap(config.Handle(), 10, 10);  // back to the root

  // A server entry is added and named; its name is the Hosts record's.
  vx::uitest::AnswerMessageBoxes({IDYES});
  p = RowCentre(config, u"Server Connections");
  vx::uitest::Tap(config.Handle(), p.x, p.y);
  RECT rc{};
  GetClientRect(config.Handle(), &rc);
  vx::uitest::Tap(config.Handle(), rc.right - 10, 10);  // the add action
  ASSERT_EQ(config.Current()->kind, CuiPropItem::kEntry);
  CuiDialogFrame::SetShownHook([&](HWND, const char*) {
    vx::uitest::Type(u"alpha");
    vx::uitest::KeyPress(VK_RETURN);
  });
  p = RowCentre(config, u"Server Name");
  vx::uitest::Tap(config.Handle(), p.x, p.y);
  CuiDialogFrame::SetShownHook(nullptr);
  CstrBuf hosts;
  shell.GetSysRecord(4, u"Hosts", hosts);
  EXPECT_EQ(std::u16string(hosts.GetText()), u"alpha");
  shot("config-server-entry");

  // Back at the top, leaving asks and closes the dialog.
  vx::uitest::AnswerMessageBoxes({IDYES});
  vx::uitest::Tap(config.Handle(), 10, 10);
  vx::uitest::Tap(config.Handle(), 10, 10);
  vx::uitest::Tap(config.Handle(), 10, 10);
  EXPECT_FALSE(config.IsOpen());
  boxes = vx::uitest::TakeMessageBoxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().text, u"Do you want to exit?");
  shell.Shutdown();
}

}  // namespace

// ---- Every field type, engine and client together ----

namespace {

// One field of the all-fields form: its type, name, column (0 left, 1 right)
// and field height on a 480 x 800 design, what its field reference carries
// after the field number, and the type's own design values after the common
// ones.
struct FieldDesign {
  int type;
  const char16_t* name;
  int column;
  int height;
  std::u16string ref{};
  std::u16string typeDesign{};
  RECT box{};  // left, top, width, height: placed by AllFields
};

constexpr long kLabelHeight = 18;

bool HasOwnLabel(int type) { return type != vxButton && type != vxFrame && type != vxLabel && type != vxVocollectTask; }

// The design of one prompt as the engine loads it: page, visible, z-order,
// the label block and caption where the type has them, the field block,
// message and display-only flag where it has one, then the type's values.
std::u16string PromptGroup(const FieldDesign& f, int number) {
  constexpr char16_t kV = u'\u0002';
  const std::u16string back = u"FFFFFF";
  auto num = [](long n) {
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
  };
  std::u16string definition = num(f.type) + kV + f.name + kV + num(number);
  if (!f.ref.empty()) definition += kV + f.ref;
  std::u16string design = u"1\u00021\u00020";
  const RECT& b = f.box;
  if (f.type == vxLabel || f.type == vxVocollectTask) {
    design += kV + appdb::DesignBlock(b.left, b.top, b.right, b.bottom, back) + kV + f.name + u" text";
  } else {
    if (HasOwnLabel(f.type))
      design += kV + appdb::DesignBlock(b.left, b.top - kLabelHeight, b.right, kLabelHeight, back) + kV + f.name;
    design += kV + appdb::DesignBlock(b.left, b.top, b.right, b.bottom, back) + kV + kV + u"0";
  }
  return definition + u'\u0001' + design + f.typeDesign;
}

// The fields in prompt order, each under its label in its column.
const std::vector<FieldDesign>& AllFields() {
  static const std::vector<FieldDesign> fields = [] {
    std::vector<FieldDesign> f = {
        {vxTextBox, u"Item", 0, 22},
        {vxOptions, u"Mode", 0, 22},
        {vxListBox, u"Unit", 0, 90, u"EA|Each\u0003BOX|Box\u0003PAL|Pallet"},
        {vxListView, u"Place", 0, 100},
        {vxComboBox, u"Size", 0, 22, u"S|Small\u0003M|Medium\u0003L|Large"},
        {vxImage, u"Pic", 1, 40},
        {vxCheckBox, u"Ok", 0, 22},
        {vxButton, u"Go", 1, 28, u"", u"\u0002Press"},
        {vxLabel, u"Note", 1, 22},
        {vxSignature, u"Sign", 0, 70},
        {vxFrame, u"Box", 1, 40, u"", u"\u0002Frame"},
        {vxDataGrid, u"Grid", 0, 90},
        {vxHostScreen, u"Host", 1, 60},
        {vxVocollectTask, u"Voice", 1, 22},
        {vxImageList, u"Icons", 1, 90},
        {vxDesktop, u"Desk", 1, 110, u"|North\u0003|South\u0003|East"},
        {vxButtonList, u"Btns", 1, 110, u"|Red\u0003|Blue\u0003|Green"},
        {vxMultiList, u"Tree", 0, 75},
        {vxTextBox, u"Done", 0, 22},
    };
    long top[2] = {26, 26};
    for (FieldDesign& d : f) {
      long& y = top[d.column];
      if (HasOwnLabel(d.type)) y += kLabelHeight;
      // A check box is a square on its larger side.
      d.box = RECT{d.column ? 245 : 5, y, d.type == vxCheckBox ? d.height : 230, d.height};
      y += d.height + 6;
    }
    return f;
  }();
  return fields;
}

// The all-fields form on a 480 x 800 design, with its script: the lists
// without a design source are filled when the form loads, taps are counted
// by prompt, and the completed form queues every field's value as the
// engine holds it.
bool BuildAllFieldsDb() {
  std::vector<appdb::Prompt> prompts;
  for (const FieldDesign& f : AllFields()) prompts.push_back({f.type, f.name, f.name});
  std::u16string record = appdb::FormRecord(u"All Fields", u"Every field", prompts);
  std::vector<std::u16string> groups;
  for (size_t start = 0;;) {
    const size_t end = record.find(u'\u0004', start);
    groups.push_back(record.substr(start, end == std::u16string::npos ? end : end - start));
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  groups[2] = u"Graphic\u00021\u0002480\u0002800\u00020\u00020\u0001Terminal\u00020\u000220\u000216\u00020\u00020";
  groups[3] = groups[3].substr(0, groups[3].find(u'\u0001')) + u'\u0001' + u"1\u00021\u00020\u0002" +
              appdb::DesignBlock(0, 0, 480, 20, u"FFFFFF") + u"\u0002Every field\u0002" +
              appdb::DesignBlock(0, 0, 480, 800, u"FFFFFF") + u"\u0002\u00020\u00020\u0002\u0002480\u0002800\u00020";
  for (size_t i = 0; i < AllFields().size(); ++i) groups[4 + i] = PromptGroup(AllFields()[i], static_cast<int>(i + 1));
  record.clear();
  for (size_t i = 0; i < groups.size(); ++i) record += (i ? u"\u0004" : u"") + groups[i];
  appdb::AppDbBuilder db;
  db.User(u"demo", u"demo", u"Main").EnvProp(59, u"Standard").EnvProp(35, u"1");
  db.Menu(u"Main", u"Main Menu", {{u"AllFields", u"All fields"}});
  db.Form(u"AllFields", record,
          u"Option Explicit\r\n"
          u"Dim clicks\r\n"
          u"Private Sub Form_Load()\r\n"
          u"  Place.List.AddItem \"N\", \"North\"\r\n"
          u"  Place.List.AddItem \"S\", \"South\"\r\n"
          u"  Grid.List.SetColumn 1, \"Item\", 120, 0\r\n"
          u"  Grid.List.SetColumn 2, \"Qty\", 80, 0\r\n"
          u"  Grid.List.AddItem \"B\", \"Bolt\", \"12\"\r\n"
          u"  Grid.List.AddItem \"N\", \"Nut\", \"7\"\r\n"
          u"  Icons.List.AddItemEx \"I1\", \"\", \"\", \"First\"\r\n"
          u"  Icons.List.AddItemEx \"I2\", \"\", \"\", \"Second\"\r\n"
          u"  Tree.List.AddItem \"T1\", \"Top\"\r\n"
          u"  Tree.List.AddItem \"T2\", \"Other\"\r\n"
          u"End Sub\r\n"
          u"Private Sub Form_Click(Which)\r\n"
          u"  clicks = clicks & Which & \" \"\r\n"
          u"End Sub\r\n"
          u"Private Sub Done_OnEnter(Rsp, Cancel, ErrMsg)\r\n"
          u"  Cancel = True\r\n"
          u"  ErrMsg = Item.Text & \"|\" & Mode.Text & \"|\" & Unit.Text & \"|\" & Place.Text & \"|\" & Size.Text & \"|\" & "
          u"Ok.Text & \"|\" & Grid.List.Cell(2, 1).Value & \"/\" & Grid.List.Cell(2, 2).Value & \"|\" & Icons.Text & \"|\" & Desk.Text & \"|\" & Btns.Text & "
          u"\"|\" & Tree.Text & \"|\" & (Len(Sign.Text) > 0) & \"|\" & Rsp & \"|\" & clicks\r\n"
          u"End Sub\r\n");
  std::string error;
  const bool ok = db.Build(&error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

}  // namespace

TEST_F(Session, AFormOfEveryFieldTypeOpensTakesAValueInEachAndTheEngineHoldsThem) {
  ASSERT_TRUE(BuildAllFieldsDb());
  CappShell shell;
  // The reply kinds each prompt sent the engine: values (1), list choices
  // and clicks (2, 3), combo box activation (21), strokes (22).
  std::map<int, std::set<int>> sent;
  shell.SetReplyTap([&](BYTE, const BYTE* b, LONG n, bool) {
    if (n >= 7 && (b[0] == 1 || b[0] == 2 || b[0] == 3 || b[0] == 21 || b[0] == 22)) sent[b[5] << 8 | b[6]].insert(b[0]);
  });
  CappStartOptions options;
  options.batch = true;
  options.width = 480;
  options.height = 800;
  ASSERT_TRUE(shell.Init(u"00000000-0000-0000-0000-000000000010", options));
  g_splashWnd.Release(false);
  ASSERT_TRUE(WaitForForm(shell, u"VxLogin"));
  const std::string dir = vxtest::Root() + "/vexlo-all-fields";
  std::ostringstream out;
  CappHeadlessResult r = RunHeadlessScript(shell,
                                           "wait 3000\ntype demo\nkey tab\nwait 200\ntype demo\nkey enter\nwait 3000\n"
                                           "expect VxMenu\nkey enter\nwait 3000\nexpect AllFields\nshot all-fields\n",
                                           dir, out, 20);
  ASSERT_TRUE(r.ok) << out.str();
  CappClient& client = shell.Client();
  // Every field is the control of its type, none a placeholder.
  for (size_t i = 0; i < AllFields().size(); ++i) {
    CuiControl* c = client.GetControl(static_cast<int>(i + 1));
    ASSERT_NE(c, nullptr) << i + 1;
    EXPECT_EQ(c->GetType(), AllFields()[i].type) << i + 1;
    EXPECT_EQ(dynamic_cast<CuiPlaceholder*>(c), nullptr) << i + 1;
  }
  // Each field takes its value as a user gives it: taps on the input
  // window where the control shows the row or item, keys, a pen stroke.
  HWND input = client.GetInputWindow();
  {
    // The list view's tiles on the themed form: from their top, and their
    // captions read on the tile's background (the menu's text was white on
    // a white skin).
    auto* place = dynamic_cast<CuiListControl*>(client.GetControl(4));
    ASSERT_NE(place, nullptr);
    EXPECT_EQ(place->VPos(), 0);
    pixeltest::Surface shown(480, 800);
    client.PaintCanvas(shown.dc, RECT{0, 0, 480, 800});
    const RECT& f = place->GetFieldRect();
    const COLORREF text = place->View()->m_crText;
    EXPECT_EQ(CuiPainter::ReadableOn(text, shown.At((f.left + f.right) / 2, (f.top + f.bottom) / 2)), text);
    // A tile that is not the current one has the button's colour at rest,
    // not the pressed one.
    CuiListItem* south = nullptr;
    ASSERT_TRUE(place->GetItem(1, south));
    const CuiItemView* view = place->View();
    const COLORREF tile = shown.At(view->m_rcItems.left + south->m_rect.left + view->m_nMarginLeft + 4,
                                   view->m_rcItems.top + south->m_rect.top + view->m_nMarginTop + 4 - place->VPos());
    EXPECT_EQ(tile, client.GetTheme().GetColor(THM_FIELDBUTTON_BACKCOLOR1));
    EXPECT_NE(tile, client.GetTheme().GetColor(THM_FIELDBUTTONDOWN_BACKCOLOR1));
  }
  auto settle = [] {
    vx::uitest::Advance(300);
    vx::uitest::RunUntilIdle();
  };
  auto tap = [&](POINT p) {
    vx::uitest::Tap(input, p.x, p.y);
    settle();
  };
  auto centre = [&](int prompt) {
    CuiControl* control = client.GetControl(prompt);
    EXPECT_NE(control, nullptr) << prompt;
    if (!control) return POINT{};
    const RECT& f = control->GetFieldRect();
    return POINT{(f.left + f.right) / 2, (f.top + f.bottom) / 2};
  };
  // Row or item `index` of a list under the pen (a grid's in its first column).
  auto listPoint = [&](int prompt, int index) {
    auto* list = dynamic_cast<CuiListControl*>(client.GetControl(prompt));
    EXPECT_NE(list, nullptr) << prompt;
    if (!list) return POINT{};
    const RECT& items = list->View()->m_rcItems;
    CuiListRow* row = nullptr;
    CuiTreeRow* treeRow = nullptr;
    CuiListItem* item = nullptr;
    if (dynamic_cast<CuiDataGrid*>(list)) {  // every row one row height
      const int h = list->View()->m_nRowHeight;
      return POINT{items.left + 30, items.top + index * h + h / 2 - list->VPos()};
    }
    if (list->GetRow(index, row) || (list->GetGridRow(index, treeRow) && (row = treeRow))) {
      return POINT{items.left + 30, items.top + row->m_nTop + row->m_nHeight / 2 - list->VPos()};
    }
    EXPECT_TRUE(list->GetItem(index, item)) << prompt;
    if (!item) return POINT{};
    return POINT{items.left + (item->m_rect.left + item->m_rect.right) / 2 - list->HPos(),
                 items.top + (item->m_rect.top + item->m_rect.bottom) / 2 - list->VPos()};
  };

  tap(centre(1));
  vx::uitest::Type(u"A-1");
  vx::uitest::KeyPress(VK_TAB);  // the options field shows while it is current
  settle();
  ASSERT_NE(client.GetControl(2), nullptr) << "the form is still shown";
  EXPECT_TRUE(client.GetControl(2)->IsVisible());
  vx::uitest::Type(u"X");
  settle();
  tap(listPoint(3, 1));  // Box
  tap(listPoint(4, 1));  // South
  {
    // The drop button opens the list of the combo box over the fields below.
    auto* combo = dynamic_cast<CuiComboBox*>(client.GetControl(5));
    ASSERT_NE(combo, nullptr);
    const RECT f = combo->GetFieldRect();
    tap(centre(5));  // the first tap gives it the focus
    EXPECT_EQ(client.GetFocusedPrompt(), 5);
    tap(POINT{f.right - 8, (f.top + f.bottom) / 2});
    combo = dynamic_cast<CuiComboBox*>(client.GetControl(5));
    ASSERT_NE(combo, nullptr) << "the form is still shown";
    ASSERT_TRUE(combo->IsOpen());
  }
  {
    const POINT medium = listPoint(5, 1);
    auto* combo = dynamic_cast<CuiComboBox*>(client.GetControl(5));
    ASSERT_NE(combo, nullptr) << "the form is still shown";
    const RECT& list = combo->ListRect();
    ASSERT_TRUE(medium.x >= list.left && medium.x < list.right && medium.y >= list.top && medium.y < list.bottom);
    tap(medium);
    combo = dynamic_cast<CuiComboBox*>(client.GetControl(5));
    ASSERT_NE(combo, nullptr) << "the form is still shown";
    EXPECT_FALSE(combo->IsOpen());  // a choice closes the list
  }
  tap(centre(7));  // checks the box
  tap(centre(8));  // a quick tap: the click follows the pressed look
  {
    // A stroke as the pen gives it: the pad follows it in a loop of its own
    // from the pen-down on, so the whole stroke is in the queue first.
    ASSERT_NE(client.GetControl(10), nullptr) << "the form is still shown";
    const RECT f = client.GetControl(10)->GetFieldRect();
    auto pen = [&](vx::ui::Pen what, LONG x, LONG y) {
      POINT p{x, y};
      ClientToScreen(input, &p);
      vx::ui::InputPen(what, p);
    };
    pen(vx::ui::Pen::Down, f.left + 20, f.top + 20);
    for (int i = 1; i <= 10; ++i) pen(vx::ui::Pen::Move, f.left + 20 + 15 * i, f.top + 20 + (i % 2) * 25);
    pen(vx::ui::Pen::Up, f.left + 170, f.top + 20);
    settle();
  }
  tap(listPoint(12, 1));  // the nut
  tap(listPoint(12, 1));  // a tap on the current cell edits it
  vx::uitest::Type(u"9");
  vx::uitest::KeyPress(VK_RETURN);
  settle();
  {
    // The second column stands beside the first (the script's first column
    // has no fixed width, the second its own).
    auto* grid = dynamic_cast<CuiListControl*>(client.GetControl(12));
    ASSERT_NE(grid, nullptr) << "the form is still shown";
    CuiListColumn* item = nullptr;
    CuiListColumn* qty = nullptr;
    ASSERT_TRUE(grid->GetColumn(0, item) && grid->GetColumn(1, qty));
    EXPECT_TRUE(item->m_bShown && qty->m_bShown);
    EXPECT_GT(qty->m_nX, 0);
    EXPECT_LT(qty->m_nX + qty->m_nWidth, grid->View()->m_rcItems.right - grid->View()->m_rcItems.left);
    POINT cell = listPoint(12, 1);
    cell.x = grid->View()->m_rcItems.left + qty->m_nX + qty->m_nWidth / 2 - grid->HPos();
    tap(cell);  // the nut's quantity
    tap(cell);
    vx::uitest::Type(u"5");
    vx::uitest::KeyPress(VK_RETURN);
    settle();
  }
  tap(listPoint(15, 0));  // First, then the key down to Second
  vx::uitest::KeyPress(VK_DOWN);
  settle();
  tap(listPoint(16, 1));  // South
  tap(listPoint(17, 1));  // Blue
  tap(listPoint(18, 1));  // Other
  // The engine took each choice and said so in its next screen.
  for (int prompt : {3, 5, 7, 16, 17}) ASSERT_NE(client.GetControl(prompt), nullptr) << "the form is still shown";
  EXPECT_EQ(client.GetControl(3)->GetSelectedIndex(), 1);
  EXPECT_EQ(client.GetControl(5)->GetSelectedIndex(), 1);
  EXPECT_EQ(client.GetControl(16)->GetSelectedIndex(), 1);
  EXPECT_EQ(client.GetControl(17)->GetSelectedIndex(), 1);
  EXPECT_TRUE(dynamic_cast<CuiCheckBox*>(client.GetControl(7))->IsChecked());
  tap(centre(19));
  vx::uitest::Type(u"end");
  settle();
  out.str("");
  r = RunHeadlessScript(shell, "shot all-fields-filled\nkey enter\nwait 500\n", dir, out, 20);
  EXPECT_TRUE(r.ok) << out.str();
  // Every field that takes a value sent it to the engine the way its kind
  // does: text (1), a click or choice (2, 3), the combo box's drop button
  // (21), the signature's strokes (22). (The check box's one tap asks for
  // the focus, which the engine takes as its click.)
  const std::map<int, std::set<int>> expected = {
      {1, {1}}, {2, {1}}, {3, {3}}, {4, {3}}, {5, {2, 21}}, {8, {2}}, {10, {22}},
      {12, {1, 3}}, {15, {3}}, {16, {3}}, {17, {3}}, {18, {3}}, {19, {1}}};
  for (const auto& [prompt, kinds] : expected)
    for (int kind : kinds) EXPECT_TRUE(sent[prompt].count(kind)) << "prompt " << prompt << " reply kind " << kind;
  // The form's script read every value back from the engine's value store
  // (a list's value, its value and text; the grid's cell; the signature's
  // strokes as present) and refused the entry with them as its message,
  // with the prompts whose taps reached its click event.
  const std::string text = out.str();
  EXPECT_THAT(text, ::testing::HasSubstr("\"Vexlo Message\": A-1|X|BOX"));
  EXPECT_THAT(text, ::testing::HasSubstr("Box|S|M"));
  EXPECT_THAT(text, ::testing::HasSubstr("Medium|1|Nut9/75|I2|South|Blue|T2|True|end|"));
  EXPECT_THAT(text, ::testing::HasSubstr(" 7 8 "));
  shell.Shutdown();
}

// The script asks for a line in the engine's input box: what a person types
// through the window layer once the box shows, ended with Enter, reaches
// App.GetInput and the script goes on with it.
TEST_F(Session, TheInputBoxTakesTheLineAPersonTypes) {
  ASSERT_TRUE(BuildOneItemForm(kAsksAName));
  CappShell shell;
  StartAtLogin(shell);
  std::ostringstream out;
  const CappHeadlessResult r = RunHeadlessScript(shell, std::string(kToGoodsReceipt) + "type A-1\n",
                                                 vxtest::Root() + "/vexlo-input", out, 20);
  EXPECT_TRUE(r.ok) << out.str();
  // The person types once the box shows, while the engine waits in it, and
  // time passes as it does for a person.
  int shown = 0;
  CuiDialogFrame::SetShownHook([&](HWND, const char* name) {
    if (std::string(name) != "input") return;
    ++shown;
    vx::uitest::Type(u"ann");
    // Enter as a keyboard gives it: the key and its character.
    vx::ui::InputKey(VK_RETURN, true);
    vx::ui::InputChar(u'\r');
    vx::ui::InputKey(VK_RETURN, false);
    vx::uitest::Advance(100);
  });
  vx::uitest::KeyPress(VK_RETURN);
  vx::uitest::Advance(500);
  CuiDialogFrame::SetShownHook(nullptr);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(shell.Client().GetDisplayMode(), ScreenWire::kModeForm);
  EXPECT_THAT(ReadWhole(vxtest::Root() + "/Application Data/Vexlo5/VexloErr.log"),
              ::testing::HasSubstr("answer <ann>"));
  shell.Shutdown();
}

// The input box asked for in a form's Load event, before the form has shown:
// the box shows over the form and a dialog step answers it; the script goes
// on with the answer and the form takes the focus after it.
TEST_F(Session, TheInputBoxOfAFormsLoadShowsAndIsAnswered) {
  ASSERT_TRUE(BuildOneItemForm(u"Option Explicit\r\n"
                               u"Private Sub Form_Load()\r\n"
                               u"  Screen.Print 0, 5, \"Your initials?\"\r\n"
                               u"  App.LogError \"Asked\", \"loaded by <\" & App.GetInput(0, 6, 4) & \">\"\r\n"
                               u"End Sub\r\n"));
  CappShell shell;
  StartAtLogin(shell);
  std::ostringstream out;
  const std::string dir = vxtest::Root() + "/vexlo-input-load";
  const CappHeadlessResult r = RunHeadlessScript(
      shell,
      "wait 3000\ntype demo\nkey tab\nwait 200\ntype demo\nkey enter\nwait 3000\nexpect VxMenu\n"
      "dialog type ab\ndialog shot asked-on-load\ndialog key enter\nkey enter\nwait 3000\nexpect GoodsReceipt\n"
      "type A-1\nshot after-load\n",
      dir, out, 20);
  EXPECT_TRUE(r.ok) << out.str();
  EXPECT_THAT(out.str(), ::testing::HasSubstr("the input box asks: Your initials?"));
  EXPECT_THAT(ReadWhole(vxtest::Root() + "/Application Data/Vexlo5/VexloErr.log"),
              ::testing::HasSubstr("loaded by <ab>"));
  EXPECT_EQ(shell.Client().GetDisplayMode(), ScreenWire::kModeForm);
  EXPECT_EQ(GetFocus(), shell.Client().GetInputWindow());
  shell.Shutdown();
}

// The headless session answers the input box with dialog steps, as it does
// a message box; a box no step answers ends the run with the screen's text.
TEST_F(Session, AHeadlessSessionAnswersTheInputBoxAndOneUnansweredEndsTheRun) {
  ASSERT_TRUE(BuildOneItemForm(kAsksAName));
  CappShell shell;
  StartAtLogin(shell);
  std::ostringstream out;
  const std::string dir = vxtest::Root() + "/vexlo-input-steps";
  CappHeadlessResult r = RunHeadlessScript(
      shell, std::string(kToGoodsReceipt) + "type A-1\ndialog type bob\ndialog shot asked\ndialog key enter\n"
                                            "key enter\nwait 500\n",
      dir, out, 20);
  EXPECT_TRUE(r.ok) << out.str();
  EXPECT_THAT(out.str(), ::testing::HasSubstr("the input box asks: Counted by?"));
  EXPECT_THAT(ReadWhole(vxtest::Root() + "/Application Data/Vexlo5/VexloErr.log"),
              ::testing::HasSubstr("answer <bob>"));
  // Nobody answers the next one: the run ends at once with the screen's
  // question, as the program does with exit code 3, and the engine's wait
  // is over (Escape answered it) instead of holding the run.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool ok = RunHeadlessScript(shell, "type A-2\nkey enter\nwait 500\n", dir, std::cerr, 20).ok;
        std::cerr << "display mode " << shell.Client().GetDisplayMode() << std::endl;
        std::_Exit(!ok && HeadlessBoxEndedRun() ? 3 : 1);
      },
      ::testing::ExitedWithCode(3),
      ::testing::AllOf(::testing::HasSubstr("the input box asks: Counted by?\n  no step of the session answers it"),
                       ::testing::HasSubstr("display mode 1\n")));
  EXPECT_EQ(shell.Client().GetDisplayMode(), ScreenWire::kModeForm);
  shell.Shutdown();
}

namespace {

// An application that keeps its state in Vexlo_Terminate, on a device whose
// exit password is "demo".
bool BuildAppThatSavesAtTerminate() {
  appdb::AppDbBuilder db;
  db.User(u"demo", u"demo", u"Main").EnvProp(59, u"Standard").EnvProp(37, u"64656D6F");
  db.Module(u"Vexlo.bas", u"Sub Vexlo_Terminate()\r\n  App.LogError \"Terminate\", \"state saved\"\r\nEnd Sub\r\n");
  return db.Build();
}

}  // namespace

// The client's exit (the shell's Shutdown, the program's last act, after
// which nothing pumps) lets the engine run its shut-down to the end first:
// the application's Terminate has saved its state, and nothing of the engine
// is left. What arrives while the exit waits for the engine: the engine's end
// of session, which asks no exit password at an exit; a quit meant for the
// loop outside, which is still there afterwards (the engine's own quit, its
// last step, is not).
TEST_F(Session, TheClientsExitRunsTheApplicationsTerminateAndEndsTheEngine) {
  const std::string log = vxtest::Root() + "/Application Data/Vexlo5/VexloErr.log";
  int asked = 0;
  CuiDialogFrame::SetShownHook([&](HWND, const char*) {
    ++asked;
    vx::uitest::KeyPress(VK_ESCAPE);
  });
  for (const bool quitQueued : {false, true}) {
    ASSERT_TRUE(BuildAppThatSavesAtTerminate());
    std::filesystem::remove(log);
    const vx::wintest::LifetimeMark mark = vx::wintest::MarkLifetimes();
    {
      CappShell shell;
      ASSERT_NO_FATAL_FAILURE(StartAtLogin(shell));
      if (quitQueued) PostQuitMessage(7);
      shell.Shutdown();
      const char* how = quitQueued ? "with a quit queued" : "alone";
      EXPECT_THAT(ReadWhole(log), ::testing::HasSubstr("state saved")) << how;
      EXPECT_EQ(FindWindowW(nullptr, kEngineWindowTitle), nullptr) << how;
      EXPECT_EQ(asked, 0) << how << ": an exit asks no exit password";
      int code = -1;
      EXPECT_EQ(vx::wintest::QuitPending(&code), quitQueued) << how;
      if (quitQueued) {
        EXPECT_EQ(code, 7);
      }
      MSG quit;
      PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    }
    const vx::wintest::LeftBehind left = vx::wintest::TakeLeftBehind(mark);
    EXPECT_TRUE(left.windows.empty()) << ::testing::PrintToString(left.windows);
  }
  CuiDialogFrame::SetShownHook(nullptr);
}

// The same through the client program itself, off-screen: the session
// script ends, the program returns, and Terminate has run.
TEST_F(Session, TheClientProgramsExitRunsTheApplicationsTerminate) {
  ASSERT_TRUE(BuildAppThatSavesAtTerminate());
  const std::string root = RootWithDatabaseOnly("vexlo-terminate");
  std::string out;
  ASSERT_EQ(RunRegistration(root, "VexloEnv.dll", out), 0) << out;
  ASSERT_EQ(RunRegistration(root, "vx_script.dll", out), 0) << out;
  const std::string script = root + "/session.txt";
  std::ofstream(script) << "wait 3000\nexpect VxLogin\n";
  EXPECT_EQ(RunClientProgram(root, script, out), 0) << out;
  EXPECT_THAT(ReadWhole(root + "/Application Data/Vexlo5/VexloErr.log"), ::testing::HasSubstr("state saved")) << out;
  std::filesystem::remove_all(root);
}
