// A device of a fleet over the real link on the virtual clock: it moves on
// through the servers of its Hosts record when one keeps failing, takes a
// changed record at once, asks for a server when it has none, follows the
// engine's target, synchronises its objects when it connects, and hands an
// upgrade to the node agent when the server says it is outdated.
#include <cstdlib>
#include <fstream>
#include <string>

#include "client/shell/CappShell.h"
#include "client/shell/CappWindows.h"
#include "common/CmCommon.h"
#include "data/CioVexlo.h"
#include "interfaces/NodeWindow.h"
#include "net/CioClientSync.h"
#include "net/CsktHostSession.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Path.h"
#include "platform/ui/UiTestHarness.h"
#include "platform/window/TestHarness.h"
#include <gtest/gtest.h>

#include "tests/client/shell/ClientTestUtil.h"
#include "tests/client/shell/HostTestUtil.h"
#include "tests/data/AppDbTestUtil.h"
#include "tests/support/LinkTestPeer.h"
#include "tests/support/appdb/AppDbFixture.h"

using namespace clienttest;

namespace {

std::u16string Port(USHORT port) { return Utf8ToUtf16(std::to_string(port)); }

// A Hosts record of 127.0.0.1 entries: attribute 1 the names, 4 the ports.
std::u16string HostsRecord(const std::vector<USHORT>& ports) {
  std::u16string names, numbers;
  for (size_t i = 0; i < ports.size(); ++i) {
    if (i) names += u'\x02', numbers += u'\x02';
    names += u"127.0.0.1";
    numbers += Port(ports[i]);
  }
  return names + u"\x01\x01\x01" + numbers;
}

class Fleet : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BeginClientProcess());
    vx::uitest::TakeMessageBoxes();
  }
  void TearDown() override {
    CuiDialogFrame::SetShownHook(nullptr);
    vx::uitest::AnswerMessageBoxes({});
    session.reset();
    vx::SetVirtualClock(false);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    CoUninitialize();
  }
  void Build(const std::u16string& hosts, appdb::AppDbBuilder db = {}) {
    db.EnvProp(59, u"Standard");
    if (!hosts.empty()) db.Object(kObjSysFile, u"Hosts", hosts);
    std::string error;
    ASSERT_TRUE(db.Build(&error)) << error;
  }
  void Start(CappShell& shell) {
    CappStartOptions options;
    ASSERT_TRUE(shell.Init(u"00000000-0000-0000-0000-0000000000F1", options));
    g_splashWnd.Release(true);
  }
  // Takes the client's connection on `on` into a host session and lets it in.
  void Accept(CappShell& shell, linktest::Listener& on) {
    ASSERT_TRUE(linktest::AdvanceUntil([&] { return linktest::Readable(on.s); }, 25, 60000));
    SOCKET accepted = on.Accept();
    ASSERT_NE(accepted, INVALID_SOCKET);
    session = std::make_unique<CsktHostSession>();
    session->SetEvents(&host);
    ASSERT_TRUE(session->Open(accepted, 1, u"", true));
    ASSERT_TRUE(linktest::AdvanceUntil([&] { return host.queries >= 1; }));
    ASSERT_TRUE(session->Attach());
    ASSERT_TRUE(linktest::AdvanceUntil([&] {
      return shell.GetLink()->GetState() == CsktBase::kStateReady && session->IsPeerReady();
    }));
  }
  // A start that ends after one box, answered `answer`: that box.
  vx::uitest::MessageBoxSeen RefusedStart(int answer) {
    CappShell shell;
    vx::uitest::AnswerMessageBoxes({answer});
    CappStartOptions options;
    EXPECT_FALSE(shell.Init(u"00000000-0000-0000-0000-0000000000F2", options));
    auto boxes = vx::uitest::TakeMessageBoxes();
    shell.Shutdown();
    EXPECT_EQ(boxes.size(), 1u);
    return boxes.empty() ? vx::uitest::MessageBoxSeen{} : boxes[0];
  }
  // The records of service 10 the host received so far.
  std::vector<Bytes> SyncRecords() const {
    std::vector<Bytes> out;
    for (const auto& r : host.records)
      if (r.type == kChanSync) out.push_back(r.bytes);
    return out;
  }
  // A screen and a key answered over the accepted link: whatever the client
  // sent at its connection went before that answer, and none of it was a
  // synchronisation.
  void ExpectNoSyncAtTheConnection(CappShell& shell) {
    const Packet screen = LoginScreen(5);
    ASSERT_TRUE(session->Send(0, screen.b.data(), static_cast<LONG>(screen.b.size())));
    ASSERT_TRUE(linktest::AdvanceUntil([&] { return shell.Client().GetControlCount() == 5; }));
    vx::uitest::KeyPress(VK_TAB);
    ASSERT_TRUE(linktest::AdvanceUntil([&] { return !host.records.empty(); }));
    EXPECT_EQ(host.records.back().type, static_cast<DWORD>(kChanScreen));
    EXPECT_TRUE(SyncRecords().empty());
  }

  RecordingHost host;
  std::unique_ptr<CsktHostSession> session;
};

// Three servers that each drop every connection: the device goes on to the
// next one each time the retry deadline has passed, round the record.
TEST_F(Fleet, ThreeDroppingHostsAreVisitedInTurn) {
  linktest::Listener hosts[3];
  Build(HostsRecord({hosts[0].port, hosts[1].port, hosts[2].port}));
  CappShell shell;
  Start(shell);
  int dropped[3] = {0, 0, 0};
  std::vector<int> order;
  const DWORD start = GetTickCount();
  ASSERT_TRUE(linktest::AdvanceUntil(
      [&] {
        for (int i = 0; i < 3; ++i) {
          if (!linktest::Readable(hosts[i].s)) continue;
          closesocket(hosts[i].Accept(0));
          ++dropped[i];
          if (order.empty() || order.back() != i) order.push_back(i);
        }
        return GetTickCount() - start >= 90000;
      },
      25, 120000));
  for (int i = 0; i < 3; ++i) EXPECT_GE(dropped[i], 2) << "host " << i + 1;
  // In turn: 1, 2, 3, 1, ...
  ASSERT_GE(order.size(), 4u);
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], static_cast<int>(i % 3)) << i;
  EXPECT_TRUE(shell.ConnectDialog().IsVisible());
  shell.Shutdown();
}

// The servers edited in the configuration are used as soon as the user
// leaves it, not at the next start.
TEST_F(Fleet, HostsEditedInTheConfigurationAreUsedOnLeaving) {
  linktest::Listener first, second;
  Build(HostsRecord({first.port}));
  CappShell shell;
  Start(shell);
  Accept(shell, first);
  CappClient& client = shell.Client();
  // The configuration dialog writes the record and the user leaves it.
  CuiConfigHost& config = client;
  ASSERT_TRUE(config.WriteRecord(kObjSysFile, u"Hosts", HostsRecord({second.port}).c_str()));
  config.Leave();
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return linktest::Readable(second.s); }, 25, 60000));
  Accept(shell, second);
  EXPECT_EQ(shell.GetLink()->GetConnectPort(), second.port);
  shell.Shutdown();
}

// No server configured: the user is asked to configure one; "No" leaves,
// "Yes" opens the configuration, which is not left without a server.
TEST_F(Fleet, NoHostsAsksForTheConfiguration) {
  Build(u"");
  const vx::uitest::MessageBoxSeen question = RefusedStart(IDNO);
  EXPECT_EQ(question.caption, u"Configuration Error");
  EXPECT_EQ(question.text, u"No Vexlo servers specified, enter configuration mode?");
  EXPECT_EQ(question.type & 0xF, static_cast<UINT>(MB_YESNO));
  CappShell shell;
  vx::uitest::AnswerMessageBoxes({IDYES});
  CappStartOptions options;
  ASSERT_TRUE(shell.Init(u"00000000-0000-0000-0000-0000000000F3", options));
  ASSERT_EQ(vx::uitest::TakeMessageBoxes().size(), 1u);
  // Nothing is tried meanwhile: the link's worker waits for a server.
  EXPECT_FALSE(shell.GetLink()->StillRunning());
  // The configuration opens (behind its password, none here).
  CappClient& client = shell.Client();
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return client.ConfigDialog().IsOpen(); }));
  // Leaving it with still no server says so and keeps it open.
  vx::uitest::AnswerMessageBoxes({IDOK});
  static_cast<CuiConfigHost&>(client).Leave();
  auto boxes = vx::uitest::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"You must configure a server within the Server Connections");
  EXPECT_TRUE(client.ConfigDialog().IsOpen());
  // With a server it closes and the device connects to it.
  linktest::Listener listener;
  ASSERT_TRUE(static_cast<CuiConfigHost&>(client).WriteRecord(kObjSysFile, u"Hosts",
                                                             HostsRecord({listener.port}).c_str()));
  static_cast<CuiConfigHost&>(client).Leave();
  EXPECT_TRUE(vx::uitest::TakeMessageBoxes().empty());
  EXPECT_FALSE(client.ConfigDialog().IsOpen());
  Accept(shell, listener);
  shell.Shutdown();
}

// The engine's command 'V' as its echo delivers it: a named host with port 0
// is 21098 and stays whatever fails; an empty host goes back to the record.
TEST_F(Fleet, TheEnginesTargetCommandTakesTheDefaultPortAndAnEmptyHostGoesBackToTheRecord) {
  linktest::Listener listener;
  Build(HostsRecord({listener.port}));
  CappShell shell;
  Start(shell);
  ASSERT_TRUE(shell.IsEngineInstalled());
  Accept(shell, listener);
  session.reset();

  Packet named;
  named.U8('V').Str("127.0.0.2").I32(0);
  CbyteBuf bytes;
  bytes.SetData(named.b.data(), static_cast<LONG>(named.b.size()));
  shell.DispatchRequest(kChanScreen, bytes);
  EXPECT_FALSE(shell.IsMobileMode());
  EXPECT_EQ(std::u16string(shell.GetLink()->GetConnectHost().GetText()), u"127.0.0.2");
  EXPECT_EQ(shell.GetLink()->GetConnectPort(), CsktClient::kDefaultPort);
  // Past several retry deadlines the host stays the engine's.
  const DWORD start = GetTickCount();
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return GetTickCount() - start >= 30000; }));
  EXPECT_EQ(std::u16string(shell.GetLink()->GetConnectHost().GetText()), u"127.0.0.2");
  EXPECT_EQ(shell.GetLink()->GetConnectPort(), CsktClient::kDefaultPort);

  Packet empty;
  empty.U8('V').Str("").I32(0);
  bytes.SetData(empty.b.data(), static_cast<LONG>(empty.b.size()));
  shell.DispatchRequest(kChanScreen, bytes);
  EXPECT_EQ(shell.GetLink()->GetConnectPort(), listener.port);
  Accept(shell, listener);
  shell.Shutdown();
}

// Update check mode 1: every connection starts a synchronisation, forced;
// the records go over the link as transfers of service 10.
TEST_F(Fleet, ASyncStartsAtTheConnectionAndItsRecordsGoOnTheWire) {
  linktest::Listener listener;
  appdb::AppDbBuilder db;
  db.EnvProp(18, u"1").EnvProp(19, u"Field");
  Build(HostsRecord({listener.port}), db);
  CappShell shell;
  Start(shell);
  Accept(shell, listener);
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return !SyncRecords().empty(); }));
  // Record 18 with the profile: a string of 4-byte length counting the NUL.
  EXPECT_EQ(SyncRecords()[0], (Bytes{18, 0, 0, 0, 6, 'F', 'i', 'e', 'l', 'd', 0}));
  // The host lists an object the device lacks; the device asks for it.
  Bytes list = {19, 7, 0, 0, 0, 5, 'F', 'o', 'r', 'm', 0, 0x12, 0x34, 0x56, 0x78};
  ASSERT_TRUE(session->Send(kChanSync, list.data(), static_cast<LONG>(list.size())));
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return SyncRecords().size() >= 2; }));
  EXPECT_EQ(SyncRecords()[1], (Bytes{20, 7, 0, 0, 0, 5, 'F', 'o', 'r', 'm', 0}));

  // The next connection synchronises again (forced: the same day).
  session.reset();
  host.records.clear();
  Accept(shell, listener);
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return !SyncRecords().empty(); }));
  EXPECT_EQ(SyncRecords()[0], (Bytes{18, 0, 0, 0, 6, 'F', 'i', 'e', 'l', 'd', 0}));
  shell.Shutdown();
}

TEST_F(Fleet, WithoutAnUpdateCheckNoSyncIsStarted) {
  linktest::Listener listener;
  Build(HostsRecord({listener.port}));
  CappShell shell;
  Start(shell);
  Accept(shell, listener);
  ExpectNoSyncAtTheConnection(shell);
  shell.Shutdown();
}

// A device whose database is of an earlier release (5.0.7.1) starts: the
// client takes the file and writes this release's number into it, and at its
// first connection synchronises although no update check is set: the host's
// newer form replaces the device's. Started again, the file is of this
// release and nothing is synchronised.
TEST_F(Fleet, ADatabaseOfAnotherReleaseStartsAndIsSynchronisedAtTheFirstConnection) {
  linktest::Listener listener;
  appdb::AppDbBuilder db;
  db.EnvProp(19, u"Field").Form(u"Orders", u"Orders as deployed");
  Build(HostsRecord({listener.port}), db);
  const std::string file = db.HostFile();
  ASSERT_TRUE(appdbtest::Sql(file, "update SysRoot set RootValue = '5.0.7.1' where Id = 'RelNo'"));
  {
    CappShell shell;
    vx::uitest::AnswerMessageBoxes({IDOK});  // a refusal's box would end the start
    ASSERT_NO_FATAL_FAILURE(Start(shell));
    EXPECT_TRUE(vx::uitest::TakeMessageBoxes().empty());
    vx::uitest::AnswerMessageBoxes({});
    EXPECT_EQ(appdbtest::Query(file, "select RootValue from SysRoot where Id = 'RelNo'"), "5.0.8.0");
    ASSERT_NO_FATAL_FAILURE(Accept(shell, listener));
    ASSERT_TRUE(linktest::AdvanceUntil([&] { return !SyncRecords().empty(); }));
    EXPECT_EQ(SyncRecords()[0], (Bytes{18, 0, 0, 0, 6, 'F', 'i', 'e', 'l', 'd', 0}));
    // The host's Orders is another than the device's: the device asks for it.
    const Bytes list = {19, 7, 0, 0, 0, 7, 'O', 'r', 'd', 'e', 'r', 's', 0, 0x12, 0x34, 0x56, 0x78};
    ASSERT_TRUE(session->Send(kChanSync, list.data(), static_cast<LONG>(list.size())));
    ASSERT_TRUE(linktest::AdvanceUntil([&] { return SyncRecords().size() >= 2; }));
    EXPECT_EQ(SyncRecords()[1], (Bytes{20, 7, 0, 0, 0, 7, 'O', 'r', 'd', 'e', 'r', 's', 0}));
    // Its row (kind, then Name, Link, ProjectGroup, Record, XMLData, VBA,
    // CRC32, Version) comes in record 21 and is stored.
    const WCHAR* record = u"Orders as the host has it";
    CbyteBuf row;
    row.WriteByte(kObjForms);
    for (const WCHAR* text : {u"Orders", u"", u"", record, u"", u""}) row.WriteString(text);
    row.WriteLong(static_cast<LONG>(CioVexlo::ObjectChecksum(kObjForms, record, u"", nullptr, 0)));
    row.WriteLong(2);
    CbyteBuf items;
    items.WriteByte(21);
    items.WriteString(u"Orders");
    items.WriteBlock(row.GetBuffer(), row.GetLength());
    ASSERT_TRUE(session->Send(kChanSync, items.GetBuffer(), items.GetLength()));
    CstrBuf stored;
    ASSERT_TRUE(linktest::AdvanceUntil([&] {
      return shell.SysRecords().GetRecord(kObjForms, u"Orders", stored) && stored.Equals(record, true);
    }));
    EXPECT_TRUE(shell.SysRecords().Database().VerifyObject(kObjForms, u"Orders"));
    EXPECT_EQ(SyncRecords().size(), 2u);  // record 21 is not answered
    shell.Shutdown();
  }
  session.reset();
  host.records.clear();
  host.queries = 0;
  CappShell shell;
  ASSERT_NO_FATAL_FAILURE(Start(shell));
  EXPECT_TRUE(vx::uitest::TakeMessageBoxes().empty());
  ASSERT_NO_FATAL_FAILURE(Accept(shell, listener));
  ExpectNoSyncAtTheConnection(shell);
  shell.Shutdown();
}

// A refusal for an outdated framework (event 12) answered Yes: the node
// agent is asked for the upgrade from this server, then the client leaves.
// Event 11, or no agent installed: the user is told it is not installed.
TEST_F(Fleet, AnOutdatedClientHandsTheUpgradeToTheNodeAgent) {
  linktest::Listener listener;
  Build(HostsRecord({listener.port}));
  // An install folder with the agent's program in it.
  const CstrBuf savedInstall(g_strInstallDir.GetText());
  const std::u16string folder = u"%USERDATA%\\UpgradeInstall";
  CstrBuf install(folder.c_str());
  CioFile::CreateFolders(install);
  CstrBuf node;
  node.BuildPath(false, install.GetBuffer(), nodewire::kProgram, nullptr, nullptr);
  { std::ofstream(vx::DeviceToLinuxPath(node.GetBuffer())) << "agent"; }

  // The agent's window, as a running agent has it.
  struct Posted {
    WPARAM address = 0;
    LPARAM port = 0;
    int count = 0;
  };
  static Posted posted;
  posted = {};
  WNDCLASSW wc{};
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == nodewire::kMsgUpgrade) {
      posted.address = w, posted.port = l, ++posted.count;
      return 0;
    }
    return DefWindowProcW(h, m, w, l);
  };
  wc.lpszClassName = u"FleetTestNode";
  RegisterClassW(&wc);
  HWND agent = CreateWindowExW(0, u"FleetTestNode", nodewire::kWindowTitle, 0, 0, 0, 1, 1, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(agent, nullptr);

  struct Case {
    LONG event;
    bool agentInstalled;
    bool upgraded;
  } cases[] = {{CsktBase::kEventRefusedVersion, true, true},
               {CsktBase::kEventRefusedOrder, true, false},
               {CsktBase::kEventRefusedVersion, false, false}};
  for (const Case& c : cases) {
    g_strInstallDir.SetText(c.agentInstalled ? install.GetText() : savedInstall.GetText());
    posted = {};
    CappShell shell;
    Start(shell);
    Accept(shell, listener);
    vx::uitest::TakeMessageBoxes();
    vx::uitest::AnswerMessageBoxes({IDYES, IDOK});
    shell.OnConnectionEvent(c.event, 0);
    vx::uitest::RunUntilIdle();
    auto boxes = vx::uitest::TakeMessageBoxes();
    ASSERT_GE(boxes.size(), 1u) << c.event;
    EXPECT_EQ(boxes[0].text, u"The Vexlo Mobile Framework installed on this device requires upgrading, continue?");
    if (c.upgraded) {
      EXPECT_EQ(boxes.size(), 1u);
      EXPECT_EQ(posted.count, 1);
      EXPECT_EQ(posted.address, static_cast<WPARAM>(htonl(INADDR_LOOPBACK)));
      EXPECT_EQ(posted.port, static_cast<LPARAM>(listener.port));
    } else {
      ASSERT_EQ(boxes.size(), 2u) << c.event;
      EXPECT_EQ(boxes[1].caption, u"Upgrade Required");
      EXPECT_EQ(boxes[1].text,
                u"The Vexlo Mobile Device Management is not installed on this device, please see your system "
                u"adminstrator");
      EXPECT_EQ(posted.count, 0);
    }
    EXPECT_TRUE(shell.IsExiting()) << c.event;  // the client leaves either way
    shell.Shutdown();
    session.reset();
    MSG m;
    while (PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
  }
  g_strInstallDir.SetText(savedInstall.GetText());
  DestroyWindow(agent);
}

// Leaving because the login was cancelled, or because the user would not
// configure the encryption, is the user's own answer: no exit password is
// asked on top of it.
TEST_F(Fleet, ACancelledLoginOrARefusedConfigurationLeavesWithoutThePassword) {
  linktest::Listener listener;
  appdb::AppDbBuilder db;
  db.EnvProp(37, u"616263");  // an exit password
  Build(HostsRecord({listener.port}), db);
  for (LONG event : {CsktBase::kEventNeedCredentials, CsktBase::kEventKeyExchangeFailed}) {
    SCOPED_TRACE(event);
    CappShell shell;
    Start(shell);
    Accept(shell, listener);
    std::vector<std::string> shown;
    CuiDialogFrame::SetShownHook([&](HWND, const char* name) {
      shown.push_back(name);
      vx::uitest::KeyPress(VK_ESCAPE);
    });
    vx::uitest::AnswerMessageBoxes({IDNO});
    shell.OnConnectionEvent(event, 0);
    CuiDialogFrame::SetShownHook(nullptr);
    EXPECT_TRUE(shell.IsExiting());
    for (const std::string& name : shown) EXPECT_NE(name, "password");
    vx::uitest::TakeMessageBoxes();
    shell.Shutdown();
    session.reset();
    MSG m;
    while (PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
  }
}

// A box answered while the session is up does not keep the connection
// dialog away for good: when the host drops the device later, it shows.
TEST_F(Fleet, AfterABoxOfAnUpSessionTheDialogStillShowsWhenTheHostDrops) {
  linktest::Listener listener;
  Build(HostsRecord({listener.port}));
  CappShell shell;
  Start(shell);
  Accept(shell, listener);
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return !shell.ConnectDialog().IsVisible(); }));
  vx::uitest::AnswerMessageBoxes({IDOK});
  shell.Client().ShowMessage(u"Order saved", u"Orders", MB_OK | MB_ICONERROR);
  ASSERT_EQ(vx::uitest::TakeMessageBoxes().size(), 1u);
  session.reset();
  EXPECT_TRUE(linktest::AdvanceUntil([&] { return shell.ConnectDialog().IsVisible(); }));
  shell.Shutdown();
}

// A system database that does not open is named in the message, and kept.
TEST_F(Fleet, ADatabaseThatDoesNotOpenIsNamedInItsMessage) {
  CstrBuf path;
  g_Common.GetDatabasePath(path);
  const std::string host = vx::DeviceToLinuxPath(path.GetBuffer());
  { std::ofstream(host, std::ios::binary) << "somebody's file"; }
  const vx::uitest::MessageBoxSeen box = RefusedStart(IDOK);
  EXPECT_EQ(box.caption, u"System Error");
  EXPECT_EQ(box.text, u"Unable to open system database at " + std::u16string(path.GetText()));
  std::ifstream in(host, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "somebody's file");
  std::remove(host.c_str());
}

}  // namespace
