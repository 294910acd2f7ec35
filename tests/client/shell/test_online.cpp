// The client in online mode against a host on 127.0.0.1: the link connects
// to the host of its Hosts record, the host session plays the engine's part
// (it sends the first screen and reads the replies), and the network login
// dialog answers the link's request for credentials.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "client/controls/CuiCheckBox.h"
#include "client/controls/CuiImage.h"
#include "client/controls/CuiSignature.h"
#include "client/shell/CappHeadless.h"
#include "client/shell/CappShell.h"
#include "client/shell/CappWindows.h"
#include "common/CmCommon.h"
#include "data/CioVexlo.h"
#include "net/CsktHostSession.h"
#include "platform/base/Utf16.h"
#include "platform/device/Doubles.h"
#include "platform/device/Power.h"
#include "platform/gdi/Gdi.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/UiTestHarness.h"
#include "platform/window/Reentry.h"
#include "platform/window/TestHarness.h"
#include <gtest/gtest.h>

#include "tests/client/shell/ClientTestUtil.h"
#include "tests/client/shell/HostTestUtil.h"
#include "tests/support/ClockDriver.h"
#include "tests/support/LinkTestPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/appdb/AppDbFixture.h"

using namespace clienttest;

namespace {

// The host's side of the session: what it was told and what it received.
struct Host : RecordingHost {
  // A stored object the client asks for: the object row when the host has one.
  std::vector<std::u16string> asked;
  std::map<std::u16string, Bytes> objects;
  // Commands of the link the host does not take itself, such as the client's
  // 255 245 (asking for a screen packet again).
  std::vector<LONG> commands;
  void OnValue(LONG command, LONG) override { commands.push_back(command); }
  size_t Resends() const { return static_cast<size_t>(std::count(commands.begin(), commands.end(), 245)); }
  void OnText(LONG, const WCHAR* name, CbyteBuf& reply) override {
    asked.push_back(name);
    auto it = objects.find(name);
    if (it != objects.end()) reply.WriteRaw(it->second.data(), static_cast<LONG>(it->second.size()));
  }
};

class Online : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BeginClientProcess());
    ASSERT_NO_FATAL_FAILURE(BuildHosts(u""));
  }
  // One host: this test's listener (attribute 1 the name, 4 the port), then
  // the attributes `more` gives from 5 on; `env` adds groups of the
  // device's settings.
  void BuildHosts(const std::u16string& more, const std::vector<std::pair<int, std::u16string>>& env = {}) {
    const std::u16string hosts =
        u"127.0.0.1\x01\x01\x01" + Utf8ToUtf16(std::to_string(listener.port)) + more;
    appdb::AppDbBuilder db;
    db.EnvProp(59, u"Standard").Object(kObjSysFile, u"Hosts", hosts);
    for (const auto& [group, text] : env) db.EnvProp(group, text);
    std::string error;
    ASSERT_TRUE(db.Build(&error)) << error;
  }
  void TearDown() override {
    CuiDialogFrame::SetShownHook(nullptr);
    vx::device::RemovePowerManager();
    session.reset();
    EndEngineWorld();
  }
  static void Shot(HWND hwnd, const char* name) {
    const char* dir = std::getenv("VEXLO_DIALOG_SHOTS");
    if (dir && *dir) vx::uitest::SaveScreenshot(hwnd, std::string(dir) + "/" + name + ".png");
  }
  // Accepts the client's connection into a host session and lets it in.
  // An online start up to the host's accepted link.
  void StartAndAccept(CappShell& shell) {
    CappStartOptions options;
    ASSERT_TRUE(shell.Init(u"00000000-0000-0000-0000-0000000000A2", options));
    g_splashWnd.Release(true);
    ASSERT_TRUE(linktest::AdvanceUntil([&] { return shell.ConnectDialog().IsVisible(); }));
    AcceptClient(shell);
  }
  // A session started and accepted whose client shows the host's login screen.
  void StartWithLoginScreen(CappShell& shell) {
    ASSERT_NO_FATAL_FAILURE(StartAndAccept(shell));
    const Packet screen = LoginScreen(5);
    ASSERT_TRUE(session->Send(0, screen.b.data(), static_cast<LONG>(screen.b.size())));
    ASSERT_TRUE(linktest::AdvanceUntil([&] { return shell.Client().GetControlCount() == 5; }));
  }
  void AcceptClient(CappShell& shell, linktest::Listener* at = nullptr) {
    SOCKET accepted = (at ? *at : listener).Accept();
    ASSERT_NE(accepted, INVALID_SOCKET);
    session = std::make_unique<CsktHostSession>();
    session->SetEvents(&host);
    // The session attaches once it has this connection's hello (the device
    // and whether it starts afresh), however many came before.
    const int queries = host.queries;
    ASSERT_TRUE(session->Open(accepted, 1, u"", true));
    ASSERT_TRUE(linktest::AdvanceUntil([&] { return host.queries == queries + 1; }));
    ASSERT_TRUE(session->Attach());
    ASSERT_TRUE(linktest::AdvanceUntil([&] {
      return shell.GetLink()->GetState() == CsktBase::kStateReady && session->IsPeerReady();
    }));
  }

  // The host's screen of one check box (prompt 2, checked) at 5,50, 150 by
  // 24, with its label above it; the box has the focus.
  void SendTheCheckBoxScreen(CappShell& shell) {
    CappClient& client = shell.Client();
    Packet p;
    p.Seq(true, 5).Build("Delivery", 2).Form();
    p.Head(vxCheckBox, 2).Block(5, 30, 150, 20, "Delivered").Block(5, 50, 150, 24).U8(0).U8(1);
    p.Focus(1, 0, 2);
    ASSERT_TRUE(session->Send(0, p.b.data(), static_cast<LONG>(p.b.size())));
    ASSERT_TRUE(
        linktest::AdvanceUntil([&] { return client.GetControlCount() == 2 && client.GetFocusedPrompt() == 2; }));
    auto* box = dynamic_cast<CuiCheckBox*>(client.GetControl(2));
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->IsChecked());
  }
  // The session script's tap on that box reaches the host as the box's one
  // click, byte for byte, and the box stays checked.
  void ExpectTheScriptToClickTheCheckBox(CappShell& shell, const char* script, const char* shots) {
    CappClient& client = shell.Client();
    host.records.clear();
    std::ostringstream out;
    ASSERT_TRUE(RunHeadlessScript(shell, script, vxtest::Root() + "/" + shots, out, 20).ok) << out.str();
    ASSERT_TRUE(linktest::AdvanceUntil([&] { return !host.records.empty(); })) << out.str();
    auto* box = dynamic_cast<CuiCheckBox*>(client.GetControl(2));
    ASSERT_NE(box, nullptr);
    const RECT r = box->GetFieldRect();
    const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    Packet click;
    click.U8(2).U8(1).U8(5).I16(1).I16(2).I16(0).I16(0);
    click.I16(client.GetTheme().XToColumn(x)).I16(client.GetTheme().YToRow(y)).U8(0);
    ASSERT_EQ(host.records.size(), 1u);
    EXPECT_EQ(host.records[0].type, 0u);
    EXPECT_EQ(host.records[0].bytes, click.b);
    EXPECT_TRUE(box->IsChecked());
  }
  // Starts the client with a Hosts record ending in `more` and the device
  // library that `Library` installs played by a `Networks`: what was dialled
  // came up before the link connected, and the shut-down hangs it up.
  template <class Library, class Networks, class Dialled>
  void ExpectDialledBeforeTheLinkConnects(const std::u16string& more, const Dialled& dialled) {
    ASSERT_NO_FATAL_FAILURE(BuildHosts(more));
    Networks networks;
    networks.listening = listener.s;
    Library library(&networks);
    ASSERT_TRUE(library.Installed());
    {
      CappShell shell;
      StartAndAccept(shell);
      EXPECT_EQ(networks.dialled, dialled);
      EXPECT_EQ(networks.hostHadConnection, std::vector<bool>(dialled.size(), false));
      EXPECT_EQ(networks.up.load(), !dialled.empty());
      shell.Shutdown();
      // The link hangs up what it brought up.
      EXPECT_FALSE(networks.up.load());
    }
    session.reset();
    host.queries = 0;
  }

  linktest::Listener listener;
  Host host;
  std::unique_ptr<CsktHostSession> session;
};

TEST_F(Online, TheFirstScreenComesFromTheHostAndTheRepliesGoBackOverTheLink) {
  CappShell shell;
  CappStartOptions options;  // no batch switch, start-up mode 0: online
  ASSERT_TRUE(shell.Init(u"00000000-0000-0000-0000-0000000000A1", options));
  g_splashWnd.Release(true);
  ASSERT_FALSE(shell.IsMobileMode());
  ASSERT_NE(shell.GetLink(), nullptr);
  EXPECT_EQ(shell.GetEngine(), nullptr);

  // The progress window shows after the first second of the attempt.
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return shell.ConnectDialog().IsVisible(); }));
  Shot(shell.ConnectDialog().Handle(), "online-connecting");
  AcceptClient(shell);
  EXPECT_EQ(session->GetKind(), 1);
  // The hello told the host the size of the main window, made before the link.
  LONG width = 0, height = 0;
  shell.Client().GetScreenSize(width, height);
  EXPECT_GT(width, 0);
  EXPECT_GT(height, 0);
  EXPECT_EQ(session->GetScreenWidth(), width);
  EXPECT_EQ(session->GetScreenHeight(), height);
  // Ready: the progress window goes and its seconds start again.
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return !shell.ConnectDialog().IsVisible(); }));
  EXPECT_EQ(shell.ConnectDialog().Seconds(), 0);

  // The host plays the engine: the first screen goes out as a transfer of
  // service 0 and the client builds it.
  const Packet screen = LoginScreen(5);
  ASSERT_TRUE(session->Send(0, screen.b.data(), static_cast<LONG>(screen.b.size())));
  CappClient& client = shell.Client();
  ASSERT_TRUE(linktest::AdvanceUntil([&] {
    return std::u16string(client.GetFormName().GetText()) == u"Login" && client.GetControlCount() == 5;
  }));
  EXPECT_EQ(client.GetFocusedPrompt(), 2);
  vx::uitest::RunUntilIdle();
  Shot(client.GetMainWindow(), "online-first-screen");

  // What the user types reaches the host as reply records on service 0.
  ASSERT_EQ(GetFocus(), client.GetInputWindow());
  vx::uitest::Type(u"ab");
  vx::uitest::KeyPress(VK_TAB);
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return host.records.size() >= 2; }));
  ASSERT_EQ(host.records.size(), 2u);
  const Bytes value = {1, 1, 5, 0, 1, 0, 2, 1, 0, 0, 0, 3, 'a', 'b', 0, 0, 0, 0, 2, 0, 0, 0, 2};
  EXPECT_EQ(host.records[0].type, 0u);
  EXPECT_EQ(host.records[0].bytes, value);
  EXPECT_EQ(host.records[1].type, 0u);
  EXPECT_EQ(host.records[1].bytes, (Bytes{14, 1, 5, 0, 2, 1, 0, 0, 0, 0, 9}));

  // The host asks for network credentials: the login dialog takes them, the
  // link gets them and connects again.
  CuiDialogFrame::SetShownHook([&](HWND dialog, const char* name) {
    ASSERT_STREQ(name, "login");
    vx::uitest::Type(u"corp");
    vx::uitest::KeyPress(VK_TAB);
    vx::uitest::Type(u"alice");
    vx::uitest::KeyPress(VK_TAB);
    vx::uitest::Type(u"secret");
    Shot(dialog, "online-network-login");
    vx::uitest::KeyPress(VK_RETURN);
  });
  shell.OnConnectionEvent(CsktBase::kEventNeedCredentials, 0);
  CioSktSecurity& security = shell.GetLink()->Security();
  EXPECT_EQ(std::u16string(security.Domain().GetText()), u"corp");
  EXPECT_EQ(std::u16string(security.User().GetText()), u"alice");
  EXPECT_EQ(std::u16string(security.Password().GetText()), u"secret");
  EXPECT_FALSE(shell.IsExiting());
  EXPECT_NE(shell.GetLink()->GetState(), CsktBase::kStateReady);  // connecting again

  // Cancelling the login is leaving: without an exit password the client ends.
  CuiDialogFrame::SetShownHook([&](HWND, const char*) { vx::uitest::KeyPress(VK_ESCAPE); });
  shell.OnConnectionEvent(CsktBase::kEventNeedCredentials, 0);
  EXPECT_TRUE(shell.IsExiting());
  shell.Shutdown();
}

TEST_F(Online, APictureTheDeviceLacksIsAskedOfTheHostAndShownWhenItComes) {
  CappShell shell;
  StartAndAccept(shell);
  // A screen whose image control (prompt 1) names a picture the device's
  // system database does not hold.
  Packet p;
  p.Seq(true, 5).Build("Crates", 2).Form();
  p.Head(6, 1).Block(0, 0, 0, 0, "").Block(20, 40, 100, 60).U8(0);  // image, display-only
  p.U8(8).U8(0).Str("Crate");  // placed in the middle, not embedded, by name
  p.Focus(1, 0, 1);
  ASSERT_TRUE(session->Send(0, p.b.data(), static_cast<LONG>(p.b.size())));
  CappClient& client = shell.Client();
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return client.GetControlCount() == 2; }));
  auto* image = dynamic_cast<CuiImage*>(client.GetControl(1));
  ASSERT_NE(image, nullptr);
  EXPECT_FALSE(image->Picture().IsLoaded());
  // The host is asked for it, and its answer (service 9, tagged with the
  // prompt) is stored and shown by the control it was asked for.
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return !host.asked.empty(); }));
  EXPECT_EQ(host.asked[0], u"Crate");
  EXPECT_FALSE(image->Picture().IsLoaded());
  vx::Image picture;
  picture.width = 12, picture.height = 10;
  picture.pixels.assign(120, 0xFF2040D0u);
  std::vector<BYTE> png;
  ASSERT_TRUE(vx::EncodePng(picture, png));
  CbyteBuf row;
  row.WriteByte(kObjImages);
  for (const WCHAR* text : {u"Crate", u"", u"", u""}) row.WriteString(text);
  row.WriteBlock(png.data(), static_cast<LONG>(png.size()));
  row.WriteLong(0);
  row.WriteLong(1);
  host.objects[u"Crate"] = Bytes(row.GetBuffer(), row.GetBuffer() + row.GetLength());
  // Asked again (the name set anew): now the host has it.
  Packet again;
  again.U8('1').I16(1).U8(PROP_IMAGE_RESID).U8(0).I16(0).U8(ScreenWire::kValueText).Str("Crate");
  ASSERT_TRUE(session->Send(0, again.b.data(), static_cast<LONG>(again.b.size())));
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return image->Picture().IsLoaded(); }));
  int w = 0, h = 0;
  ASSERT_TRUE(image->Picture().GetSize(w, h));
  EXPECT_EQ(w, 12);
  EXPECT_EQ(h, 10);
  CbyteBuf stored;
  EXPECT_TRUE(shell.SysRecords().ReadSysRecord(u"Crate", stored));
  EXPECT_EQ(shell.GetRecordUpdateFailures(), 0);
  shell.Shutdown();
}

// A command the client does not know leaves the rest of its packet
// unreadable: the packet is asked again (255 245), and a host that keeps
// sending such packets ends the program after eleven in a row, with the box.
TEST_F(Online, AnUnknownScreenCommandAsksForAResendAndElevenInARowEndTheProgram) {
  CappShell shell;
  ASSERT_NO_FATAL_FAILURE(StartWithLoginScreen(shell));
  CappClient& client = shell.Client();

  Packet p;
  p.Seq(false, 5).U8('1').I16(2).U8(PROP_CTL_VALUE).U8(0).I16(0).U8(ScreenWire::kValueText).Str("v0");
  p.U8(0x7E).I32(7);
  p.U8('1').I16(3).U8(PROP_CTL_VALUE).U8(0).I16(0).U8(ScreenWire::kValueText).Str("lost");
  ASSERT_TRUE(session->Send(0, p.b.data(), static_cast<LONG>(p.b.size())));
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return host.Resends() == 1; }));
  EXPECT_EQ(std::u16string(client.GetControl(2)->GetValue().GetText()), u"v0");
  EXPECT_EQ(std::u16string(client.GetControl(3)->GetValue().GetText()), u"");
  EXPECT_EQ(client.GetErrorCount(), 10);
  EXPECT_FALSE(shell.IsExiting());

  // Ten more with no good packet between: "System Error" shows, a tap on its
  // button answers it and the program ends.
  int boxes = 0;
  CuiDialogFrame::SetShownHook([&](HWND box, const char* name) {
    ASSERT_STREQ(name, "msgbox");
    ++boxes;
    RECT r{};
    GetClientRect(box, &r);
    Shot(box, "online-packet-errors");
    vx::uitest::Tap(box, r.right / 2, r.bottom - 16, 50);
  });
  const Packet unknown = Packet().Seq(false, 5).U8(0x80);
  for (size_t i = 2; i <= 11 && !shell.IsExiting(); ++i) {
    ASSERT_TRUE(session->Send(0, unknown.b.data(), static_cast<LONG>(unknown.b.size())));
    ASSERT_TRUE(linktest::AdvanceUntil([&] { return host.Resends() == i || shell.IsExiting(); })) << i;
  }
  CuiDialogFrame::SetShownHook(nullptr);
  EXPECT_TRUE(shell.IsExiting());
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(host.Resends(), 10u);
  const auto seen = vx::uitest::TakeMessageBoxes();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].caption, u"System Error");
  EXPECT_EQ(seen[0].text, u"Unrecoverable packet error detected, aborting");
  EXPECT_EQ(seen[0].answer, IDOK);
  shell.Shutdown();
}

// The host's close while the link is in transfer mode reaches the client as
// a command of the link it does not take: the session ends on it.
// The host sends a screen again while the client is in the middle of a box:
// under the re-entry injector it comes over the link, as the host's own would.
TEST_F(Online, AHostScreenAgainComesOverTheLinkWhileTheClientsBoxIsUp) {
  if (vxtest::Injected()) GTEST_SKIP() << "the test turns the injector on for one event itself";
  vx::reentry::Start(1, "host screen");  // before the link is made: it registers what can come over it
  {
    CappShell shell;
    ASSERT_NO_FATAL_FAILURE(StartWithLoginScreen(shell));
    CappClient& client = shell.Client();
    const int builds = client.GetBuildCount();
    const size_t before = vx::reentry::ThreadLog().size();
    // Someone waits for the screen and closes the box once it came (or after
    // a thousand looks): each look is a message the box's loop takes.
    struct Waiter {
      CappClient* client;
      int builds;
      int looks = 0;
      HWND box = nullptr;
    };
    static Waiter* s_waiter = nullptr;
    Waiter waiter{&client, builds};
    s_waiter = &waiter;
    WNDCLASSW wc{};
    wc.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
      if (msg != WM_USER + 7) return DefWindowProcW(hwnd, msg, wp, lp);
      if (s_waiter->client->GetBuildCount() > s_waiter->builds || ++s_waiter->looks > 1000)
        DestroyWindow(s_waiter->box);  // the box's loop ends with its window
      else
        PostMessageW(hwnd, WM_USER + 7, 0, 0);
      return 0;
    };
    wc.lpszClassName = u"VxTestScreenWaiter";
    RegisterClassW(&wc);
    const HWND looker = CreateWindowExW(0, u"VxTestScreenWaiter", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                        nullptr);
    CuiDialogFrame::SetShownHook([&](HWND box, const char*) {
      waiter.box = box;
      PostMessageW(looker, WM_USER + 7, 0, 0);
    });
    client.ShowMessage(u"Counting...", u"Stock", MB_OK);
    DestroyWindow(looker);
    const std::vector<std::string> log = vx::reentry::ThreadLog();
    ASSERT_GT(log.size(), before);
    EXPECT_EQ(log[before], "client: a host screen that replaces the current one");
    // The login screen built once more, from the host's own bytes.
    EXPECT_EQ(client.GetBuildCount(), builds + 1);
    EXPECT_EQ(std::u16string(client.GetFormName().GetText()), u"Login");
    EXPECT_EQ(client.GetControlCount(), 5u);
    vx::reentry::Stop();
    shell.Shutdown();
  }
  vx::reentry::Stop();
}

TEST_F(Online, TheHostsCloseEndsTheSession) {
  CappShell shell;
  ASSERT_NO_FATAL_FAILURE(StartWithLoginScreen(shell));
  CappClient& client = shell.Client();
  const BYTE close[2] = {0xFF, 0xF3};
  ASSERT_TRUE(session->SendRaw(close, 2));
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return shell.IsExiting(); }));
  EXPECT_EQ(client.GetControlCount(), 0u);
  shell.Shutdown();
}

// The host's commands that end, reopen or move the link reach the shell in
// the middle of its pass over the link's received transfers, with another
// transfer behind them: the client goes on with whoever serves it next (the
// engine in this process, or the host over the new connection, which shows
// its screen and gets the keys typed into it), or leaves when told to.
TEST_F(Online, TheHostsCommandsThatEndOrReopenTheLinkLeaveTheClientRunning) {
  ASSERT_TRUE(RegisterEngine());
  linktest::Listener other;
  enum class Next { Engine, Host, OtherHost, Leaves };
  const Packet endSession = Packet().Seq(false, 5).U8(ScreenWire::kCmdEscape).U8(ScreenWire::kEscEndSession);
  const struct {
    const char* what;
    Packet command;
    const char16_t* exitPassword;  // hex, as the settings store it
    Next next;
  } cases[] = {
      {"'W': to mobile mode", Packet().Seq(false, 5).U8(ScreenWire::kCmdSwitchToMobile).Str("").Str("").Str(""),
       u"", Next::Engine},
      {"'V' naming a server: a server switch",
       Packet().Seq(false, 5).U8(ScreenWire::kCmdMobileTarget).Str("127.0.0.1").I32(other.port), u"",
       Next::OtherHost},
      {"'V' naming none: a reconnect through the Hosts record",
       Packet().Seq(false, 5).U8(ScreenWire::kCmdMobileTarget).Str("").I32(0), u"", Next::Host},
      {"the session's end, the exit password cancelled: the session starts again", endSession, u"64656D6F",
       Next::Host},
      {"the session's end", endSession, u"", Next::Leaves},
  };
  // Behind the command: a value for the login screen's user box.
  const Packet behind =
      Packet().Seq(false, 5).U8('1').I16(2).U8(PROP_CTL_VALUE).U8(0).I16(0).U8(ScreenWire::kValueText).Str("x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(BuildHosts(u"", {{37, c.exitPassword}}));
    CuiDialogFrame::SetShownHook([](HWND, const char* name) {
      if (std::string(name) == "password") vx::uitest::KeyPress(VK_ESCAPE);
    });
    CappShell shell;
    ASSERT_NO_FATAL_FAILURE(StartWithLoginScreen(shell));
    CappClient& client = shell.Client();
    ASSERT_TRUE(session->Send(0, c.command.b.data(), static_cast<LONG>(c.command.b.size())));
    ASSERT_TRUE(session->Send(0, behind.b.data(), static_cast<LONG>(behind.b.size())));
    switch (c.next) {
      case Next::Engine:
        ASSERT_TRUE(linktest::AdvanceUntil([&] {
          return std::u16string(client.GetFormName().GetText()) == u"VxLogin" && client.GetControlCount() > 0;
        }));
        EXPECT_TRUE(shell.IsMobileMode());
        EXPECT_EQ(shell.GetLink(), nullptr);
        ASSERT_NE(shell.GetEngine(), nullptr);
        // The engine takes the keys: its login moves the focus on.
        ASSERT_EQ(client.GetFocusedPrompt(), 1);
        vx::uitest::Type(u"demo");
        vx::uitest::KeyPress(VK_TAB);
        EXPECT_TRUE(linktest::AdvanceUntil([&] { return client.GetFocusedPrompt() == 2; }));
        break;
      case Next::Host:
      case Next::OtherHost: {
        host.queries = 0;
        linktest::Listener& at = c.next == Next::Host ? listener : other;
        ASSERT_TRUE(linktest::AdvanceUntil([&] { return linktest::Readable(at.s); }, 25, 60000));
        ASSERT_NO_FATAL_FAILURE(AcceptClient(shell, &at));
        const Packet screen = LoginScreen(6);
        ASSERT_TRUE(session->Send(0, screen.b.data(), static_cast<LONG>(screen.b.size())));
        ASSERT_TRUE(linktest::AdvanceUntil([&] {
          return client.GetScreenSequence() == 6 && client.GetControlCount() == 5 && client.GetFocusedPrompt() == 2;
        }));
        EXPECT_FALSE(shell.IsMobileMode());
        host.records.clear();
        vx::uitest::Type(u"ab");
        vx::uitest::KeyPress(VK_TAB);
        ASSERT_TRUE(linktest::AdvanceUntil([&] { return host.records.size() >= 2; }));
        EXPECT_EQ(host.records[0].bytes,
                  (Bytes{1, 1, 6, 0, 1, 0, 2, 1, 0, 0, 0, 3, 'a', 'b', 0, 0, 0, 0, 2, 0, 0, 0, 2}));
        break;
      }
      case Next::Leaves:
        EXPECT_TRUE(linktest::AdvanceUntil([&] { return shell.IsExiting(); }));
        break;
    }
    EXPECT_EQ(shell.IsExiting(), c.next == Next::Leaves);
    CuiDialogFrame::SetShownHook(nullptr);
    shell.Shutdown();
    session.reset();
    MSG m;
    while (PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
  }
}

// The host drops the device and then every connection it makes (a host
// starting again): the user sees that the device is reconnecting, and the
// link waits longer after each failed attempt instead of trying again every
// few rounds; once the host takes it again the dialog goes.
TEST_F(Online, ADroppingHostShowsTheReconnectingDialogWhileTheLinkBacksOff) {
  CappShell shell;
  StartAndAccept(shell);
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return !shell.ConnectDialog().IsVisible(); }));

  session.reset();
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return shell.ConnectDialog().IsVisible(); }));
  Shot(shell.ConnectDialog().Handle(), "online-reconnecting");

  // Ten seconds of a host that closes whatever comes in: a handful of
  // attempts (every third round would be 130), and the dialog counts on.
  int dropped = 0;
  const DWORD start = GetTickCount();
  ASSERT_TRUE(linktest::AdvanceUntil([&] {
    if (linktest::Readable(listener.s)) {
      closesocket(listener.Accept(0));
      ++dropped;
    }
    return GetTickCount() - start >= 10000;
  }));
  const LONG attempts = shell.GetLink()->GetConnectAttempts();
  EXPECT_GE(attempts, 3);
  EXPECT_LE(attempts, 8);
  EXPECT_GE(dropped, 2);
  EXPECT_LE(dropped, 8);
  EXPECT_TRUE(shell.ConnectDialog().IsVisible());
  EXPECT_GE(shell.ConnectDialog().Seconds(), 9);

  // The host takes the next attempt: ready, the dialog goes, the back-off starts over.
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return linktest::Readable(listener.s); }, 25, 60000));
  AcceptClient(shell);
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return !shell.ConnectDialog().IsVisible(); }));
  EXPECT_EQ(shell.GetLink()->GetConnectAttempts(), 0);
}

// ---- The device's networks -------------------------------------------------------------

// The device's cellular networks: two destinations, "Work" and "GPRS". A
// connection asked for comes up at once; each dial notes whether the host
// already had a connection of the client's waiting.
struct CellularNetworks : vx::device::CellCoreDouble {
  static GUID Guid(BYTE n) {
    GUID g{};
    g.Data1 = 0xCE11u;
    g.Data4[7] = n;
    return g;
  }
  HRESULT ConnMgrEnumDestinations(int index, CONNMGR_DESTINATION_INFO* info) override {
    static const char16_t* const kNames[] = {u"Work", u"GPRS"};
    if (index < 0 || index > 1) return E_FAIL;
    *info = CONNMGR_DESTINATION_INFO{};
    info->guid = Guid(static_cast<BYTE>(index));
    std::u16string(kNames[index]).copy(info->szDescription, 4);
    return S_OK;
  }
  HRESULT ConnMgrConnectionStatus(HANDLE, DWORD* status) override {
    *status = up ? CONNMGR_STATUS_CONNECTED : CONNMGR_STATUS_DISCONNECTED;
    return S_OK;
  }
  HRESULT ConnMgrReleaseConnection(HANDLE, LONG) override {
    up = false;
    return S_OK;
  }
  HRESULT ConnMgrEstablishConnectionSync(CONNMGR_CONNECTIONINFO* request, HANDLE* connection, DWORD,
                                         DWORD* status) override {
    dialled.push_back(request->guidDestNet.Data4[7]);
    hostHadConnection.push_back(linktest::Readable(listening));
    up = true;
    *connection = reinterpret_cast<HANDLE>(0xCE11);
    *status = CONNMGR_STATUS_CONNECTED;
    return S_OK;
  }
  SOCKET listening = INVALID_SOCKET;
  std::atomic<bool> up{false};
  // Written by the link's worker; read once the link is ready.
  std::vector<int> dialled;
  std::vector<bool> hostHadConnection;
};

// A Hosts record that asks for a cellular destination (attribute 10 on, 11
// its name) has it brought up once, before the link's socket connects; one
// that asks for none dials nothing.
TEST_F(Online, TheCellularNetworkTheHostsRecordNamesComesUpBeforeTheLinkConnects) {
  struct Case {
    const char* what;
    std::u16string more;  // attributes 5 on
    std::vector<int> dialled;
  } cases[] = {
      {"cellular asked for", u"\x01\x01\x01\x01\x01\x01" u"1\x01GPRS", {1}},
      {"named but not asked for", u"\x01\x01\x01\x01\x01\x01" u"0\x01GPRS", {}},
      {"nothing asked for", u"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectDialledBeforeTheLinkConnects<vx::device::ScopedCellCore, CellularNetworks>(c.more, c.dialled);
  }
}

// The device's dial-up (RAS) phone book: an entry dialled comes up at once;
// each dial notes its entry, user and password and whether the host already
// had a connection of the client's waiting.
struct DialUpEntries : vx::device::CoredllDouble {
  DWORD RasDial(LPRASDIALPARAMS params, LPHRASCONN connection) override {
    dialled.push_back(Utf16ToUtf8(params->szEntryName) + " " + Utf16ToUtf8(params->szUserName) + " " +
                      Utf16ToUtf8(params->szPassword));
    hostHadConnection.push_back(linktest::Readable(listening));
    up = true;
    *connection = reinterpret_cast<HRASCONN>(0x4A5);
    return 0;
  }
  DWORD RasGetConnectStatus(HRASCONN, LPRASCONNSTATUS status) override {
    if (!up) return ERROR_INVALID_HANDLE;
    status->rasconnstate = RASCS_Connected;
    return 0;
  }
  DWORD RasHangUp(HRASCONN) override {
    up = false;
    return 0;
  }
  SOCKET listening = INVALID_SOCKET;
  std::atomic<bool> up{false};
  // Written by the link's worker; read once the link is ready.
  std::vector<std::string> dialled;
  std::vector<bool> hostHadConnection;
};

// On a device without the cellular library, a Hosts record that asks for a
// dial-up entry (attribute 10 on, 11 to 13 its entry, user and password) has
// it dialled once, before the link's socket connects; one that asks for none
// dials nothing.
TEST_F(Online, TheDialUpEntryTheHostsRecordNamesIsDialledBeforeTheLinkConnects) {
  struct Case {
    const char* what;
    std::u16string more;  // attributes 5 on
    std::vector<std::string> dialled;
  } cases[] = {
      {"dial-up asked for", u"\x01\x01\x01\x01\x01\x01" u"1\x01Office\x01joe\x01secret", {"Office joe secret"}},
      {"named but not asked for", u"\x01\x01\x01\x01\x01\x01" u"0\x01Office\x01joe\x01secret", {}},
      {"nothing asked for", u"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectDialledBeforeTheLinkConnects<vx::device::ScopedCoredll, DialUpEntries>(c.more, c.dialled);
  }
}

// The power watch holds up neither the link's passes nor its stop: the
// worker, told to stop while the clock stands, ends at once.
TEST_F(Online, TheLinksWorkerStopsAtOnceWhileThePowerIsWatched) {
  vx::device::InstallPowerManager();
  CappShell shell;
  StartAndAccept(shell);
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return !shell.ConnectDialog().IsVisible(); }));
  CsktClient* link = shell.GetLink();
  // A round on, the worker looks at the power notices; a look that waited
  // would wait here for a clock that stands.
  vx::AdvanceClock(CsktBase::kRoundMs);
  vx::AwaitDeadline(vx::ClockNow() + CmPowerCheck::kNoticeWaitMs, 500);
  link->TerminateThread(0);
  const bool stopped = linktest::PumpUntil([&] { return !link->StillRunning(); }, 3000);
  EXPECT_TRUE(stopped) << "the stop waited for the clock";
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return !link->StillRunning(); }));
  shell.Shutdown();
}

// The device sleeps and wakes: its connection is gone, whatever the socket
// still says. The link fails at once (not by the keep-alive, nor by the
// host's deadline) and the client connects again.
TEST_F(Online, AResumeFromSuspendBreaksTheLinkAtOnceAndTheClientConnectsAgain) {
  vx::device::InstallPowerManager();
  CappShell shell;
  StartAndAccept(shell);
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return !shell.ConnectDialog().IsVisible(); }));
  linktest::AdvanceUntil([&] { return false; }, 25, 300);
  ASSERT_EQ(shell.GetLink()->GetState(), CsktBase::kStateReady) << "a quiet link stays up";

  // The worker may take the suspend notice, and open its queue afresh, before
  // the other two are written: those then reach no queue.
  ASSERT_GE(vx::device::SimulateSuspendResume(), 1);
  const DWORD resumed = GetTickCount();
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return shell.GetLink()->GetState() != CsktBase::kStateReady; }));
  EXPECT_LT(GetTickCount() - resumed, 1000u);

  session.reset();
  host.queries = 0;
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return linktest::Readable(listener.s); }, 25, 60000));
  AcceptClient(shell);
  EXPECT_EQ(shell.GetLink()->GetState(), CsktBase::kStateReady);
  // With a power manager the link's worker reads its notices with a wait of
  // its own on the virtual clock, which must move while the shut-down waits
  // for that worker.
  vxtest::ClockDriver driver;
  shell.Shutdown();
}

// A tap of the session script on the host's check box goes to the host as
// the box's click (kind 2: link mode, sequence, counter, prompt, item and
// sub-item 0, the terminal cell under the pen, activate clear); the box
// stays as it was until the host sets it.
TEST_F(Online, ATapOnACheckBoxReachesTheHostAsItsClick) {
  CappShell shell;
  StartAndAccept(shell);
  ASSERT_NO_FATAL_FAILURE(SendTheCheckBoxScreen(shell));
  ExpectTheScriptToClickTheCheckBox(shell, "tap 2\nwait 300\n", "vexlo-online-tap");
  shell.Shutdown();
}

// A device set to right-to-left shows the form mirrored: the script's tap
// lands where the box is drawn, on the other side of the screen from its
// design position, and reaches the host as the box's click all the same.
TEST_F(Online, ATapOnACheckBoxOfAMirroredFormReachesTheHostAsItsClick) {
  ASSERT_NO_FATAL_FAILURE(BuildHosts(u"", {{8, u"1"}}));
  CappShell shell;
  StartAndAccept(shell);
  ASSERT_TRUE(shell.Client().IsRightToLeft());
  ASSERT_NO_FATAL_FAILURE(SendTheCheckBoxScreen(shell));
  ExpectTheScriptToClickTheCheckBox(shell, "tap 2\nwait 300\n", "vexlo-online-tap-mirrored");
  shell.Shutdown();
}

// The script's signature on a mirrored form is drawn where the pad shows:
// the pad takes the whole zigzag and the host gets its strokes (kind 22:
// link mode, sequence, counter, prompt, the strokes as a block).
TEST_F(Online, ASignatureOnAMirroredFormReachesTheHostAsItsStrokes) {
  ASSERT_NO_FATAL_FAILURE(BuildHosts(u"", {{8, u"1"}}));
  CappShell shell;
  StartAndAccept(shell);
  CappClient& client = shell.Client();
  Packet p;
  p.Seq(true, 5).Build("Delivery", 2).Form();
  p.Head(vxSignature, 2).Block(0, 0, 0, 0, "").Block(5, 50, 150, 80).U8(0).I32(0);
  p.Focus(1, 0, 2);
  ASSERT_TRUE(session->Send(0, p.b.data(), static_cast<LONG>(p.b.size())));
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return client.GetControlCount() == 2 && client.GetFocusedPrompt() == 2; }));
  host.records.clear();
  std::ostringstream out;
  ASSERT_TRUE(RunHeadlessScript(shell, "sign 2\nwait 300\n", vxtest::Root() + "/vexlo-online-sign-mirrored", out, 20).ok)
      << out.str();
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return !host.records.empty(); })) << out.str();
  auto* pad = dynamic_cast<CuiSignature*>(client.GetControl(2));
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(pad->GetSegmentCount(), 12);  // the zigzag's twelve turns, none lost off the pad
  const CbyteBuf& strokes = pad->Strokes();
  Packet expected;
  expected.U8(22).U8(1).U8(5).I16(1).I16(2).I32(static_cast<uint32_t>(strokes.GetLength()));
  expected.b.insert(expected.b.end(), strokes.GetBuffer(), strokes.GetBuffer() + strokes.GetLength());
  ASSERT_EQ(host.records.size(), 1u);
  EXPECT_EQ(host.records[0].type, 0u);
  EXPECT_EQ(host.records[0].bytes, expected.b);
  shell.Shutdown();
}

// The program lets go of its splash as soon as it has started, and the
// splash keeps the client's window hidden for its first two seconds. A host
// quick with its first screen has it built behind the splash: the script's
// "expect" waits until the form shows, and so does a tap with no "expect"
// before it, so the tap reaches the box either way.
TEST_F(Online, ATapOnACheckBoxBehindTheSplashWaitsForTheFormToShow) {
  const struct {
    const char* script;
    const char* shots;
  } cases[] = {
      {"expect Delivery\ntap 2\nwait 300\n", "vexlo-online-tap-splash"},
      {"tap 2\nwait 300\n", "vexlo-online-tap-splash-bare"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    CappShell shell;
    CappStartOptions options;
    ASSERT_TRUE(shell.Init(u"00000000-0000-0000-0000-0000000000A3", options));
    g_splashWnd.Release(false);
    ASSERT_TRUE(linktest::AdvanceUntil([&] { return shell.ConnectDialog().IsVisible(); }));
    AcceptClient(shell);
    ASSERT_NO_FATAL_FAILURE(SendTheCheckBoxScreen(shell));
    ASSERT_FALSE(IsWindowVisible(shell.Client().GetMainWindow()));
    ExpectTheScriptToClickTheCheckBox(shell, c.script, c.shots);
    shell.Shutdown();
    session.reset();
    host.queries = 0;
  }
}

// The user opens the settings from the connection dialog while the link
// retries against a host that drops every connection: for the minute the
// settings are open the link makes no attempt and the top-most connection
// dialog stays away from them; leaving them connects again.
TEST_F(Online, TheConfigurationHoldsTheLinkAndItsDialogAndLeavingItConnectsAgain) {
  CappShell shell;
  StartAndAccept(shell);
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return !shell.ConnectDialog().IsVisible(); }));
  session.reset();
  CuiConnectDialog& connecting = shell.ConnectDialog();
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return connecting.IsVisible(); }));

  // "Settings" tapped on the connection dialog.
  const auto& buttons = connecting.Buttons();
  auto settings = std::find_if(buttons.begin(), buttons.end(), [](const auto& b) { return b.code == 59; });
  ASSERT_NE(settings, buttons.end());
  vx::uitest::Tap(connecting.Handle(), (settings->rect.left + settings->rect.right) / 2,
                  (settings->rect.top + settings->rect.bottom) / 2, 50);
  vx::uitest::RunUntilIdle();
  CappClient& client = shell.Client();
  CuiConfigDialog& config = client.ConfigDialog();
  ASSERT_TRUE(config.IsOpen());
  EXPECT_FALSE(connecting.IsVisible());

  const LONG attempts = shell.GetLink()->GetConnectAttempts();
  int dropped = 0;
  bool dialogShown = false;
  const DWORD start = GetTickCount();
  ASSERT_TRUE(linktest::AdvanceUntil(
      [&] {
        if (linktest::Readable(listener.s)) {
          closesocket(listener.Accept(0));
          ++dropped;
        }
        dialogShown = dialogShown || connecting.IsVisible();
        return GetTickCount() - start >= 60000;
      },
      25, 120000));
  Shot(client.GetMainWindow(), "online-configuration-held");
  EXPECT_FALSE(dialogShown);
  EXPECT_EQ(shell.GetLink()->GetConnectAttempts(), attempts) << "no attempt while the settings are open";
  EXPECT_LE(dropped, 1) << "at most one attempt made before the settings opened";
  EXPECT_TRUE(config.IsOpen());

  // Leaving: the back arrow at the top, then "Yes" tapped in the question.
  int questions = 0;
  CuiDialogFrame::SetShownHook([&](HWND box, const char* name) {
    if (std::string(name) != "msgbox") return;  // the connection dialog coming back
    ++questions;
    RECT r{};
    GetClientRect(box, &r);
    vx::uitest::Tap(box, r.right / 4, r.bottom - 16, 50);
  });
  vx::uitest::Tap(config.Handle(), 10, 10, 50);
  CuiDialogFrame::SetShownHook(nullptr);
  vx::uitest::RunUntilIdle();
  EXPECT_EQ(questions, 1);
  // The question was the dialog's own, answered by the tap; taken from the
  // log so that no later test finds it there.
  const std::vector<vx::uitest::MessageBoxSeen> boxes = vx::uitest::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Do you want to exit?");
  EXPECT_EQ(boxes[0].answer, IDYES);
  ASSERT_FALSE(config.IsOpen());
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return connecting.IsVisible(); }));
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return linktest::Readable(listener.s); }, 25, 60000));
  AcceptClient(shell);
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return !connecting.IsVisible(); }));
  shell.Shutdown();
}

}  // namespace
