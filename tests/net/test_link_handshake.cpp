// The handshake: the hello byte for byte, the answering side's checks of it,
// and accept, refusal, restart and redirect between two links on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "common/CmCommon.h"
#include "common/CmWinCE.h"
#include "net/CsktCache.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Path.h"
#include "tests/support/LinkTestPeer.h"

using namespace linktest;

namespace {

const GUID kGuid = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};

// The first two records of a device whose node program is installed.
const Bytes kHelloHead = {0xFF, 0xF1, 0xFF, 0xE5, 0x05, 0xFF, 0xF1, 0xFF, 0xE4, 0x00, 0x00, 0x00, 0x12, 0x05, 0x00, 0x08,
                          0x0F, 0x00, 0x16, 0x00, 0x00, 0x00, 0x07, 0x41, 0x52, 0x4D, 0x56, 0x34, 0x49, 0x00, 0x01};

Bytes ParametersRecord(BYTE kind, BYTE fresh, BYTE redirected) {
  Bytes r = {0xFF, 0xF1, 0xFF, 0xE2, 0, 0, 0, 33, kind};
  r.insert(r.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});  // GUID
  r.insert(r.end(), {0, 0, 0, 0x04, 0x09, fresh, 1, 0, 0, 0, 0, 0, 0, 0, 0, redirected});
  return r;
}

void SendPlain(SOCKET s, const Bytes& bytes) {
  ASSERT_EQ(send(s, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0),
            static_cast<int>(bytes.size()));
}

std::unique_ptr<ClientLink> DeviceLink(HWND* owner, USHORT port) {
  auto link = std::make_unique<ClientLink>(owner, port);
  link->SetGuid(kGuid);
  link->SetLocale(0x0409);
  link->SetPlatform(CsktBase::kPlatformDevice, u"ARMV4I", 1, true);
  return link;
}

// Steps a link without a worker until `done` holds (real time, bounded).
bool StepUntil(CsktBase& link, const std::function<bool()>& done, int ms = 5000) {
  return PumpUntil(
      [&] {
        link.Step();
        return done();
      },
      ms);
}

struct HandshakeTest : testing::Test {
  Listener listener;
  void TearDown() override { vx::SetVirtualClock(false); }
};

TEST_F(HandshakeTest, HelloIsLevelPlatformAndParametersInOneWrite) {
  EventWindow owner;
  auto link = DeviceLink(&owner.hwnd, listener.port);
  link->SetState(CsktBase::kStateCreate);
  ASSERT_TRUE(StepUntil(*link, [&] { return link->GetState() == CsktBase::kStateHandshake; }));
  SOCKET peer = listener.Accept();
  ASSERT_NE(peer, INVALID_SOCKET);
  // No peer accepted the link yet: it starts afresh.
  const Bytes expected = Cat({kHelloHead, ParametersRecord(7, 1, 0)});
  EXPECT_EQ(ReadSome(peer, expected.size() + 1, 500), expected);

  // The GUID text is the base name of incoming files.
  CstrBuf text(link->GetGuidText());
  EXPECT_EQ(std::u16string(text.GetBuffer()), u"01020304-0506-0708-090A-0B0C0D0E0F10");
  closesocket(peer);
}

// The E4 and E2 records of a link that was not told its platform: what the
// platform identification says of this build, built here from its answers.
Bytes OwnPlatformHello(bool nodeInstalled) {
  const std::string processor = Utf16ToUtf8(CmWinCE::ProcessorName());
  const SHORT code = static_cast<SHORT>(CmWinCE::PlatformCode());
  const BYTE family = code == 100 || code == 101 ? 2 : 1;
  const BYTE blockLength = static_cast<BYTE>(4 + 2 + 4 + processor.size() + 1 + 1);
  Bytes r = {0xFF, 0xF1, 0xFF, 0xE5, 0x05, 0xFF, 0xF1, 0xFF, 0xE4, 0, 0, 0, blockLength, 5, 0, 8, 15,
             static_cast<BYTE>(code >> 8), static_cast<BYTE>(code), 0, 0, 0,
             static_cast<BYTE>(processor.size() + 1)};
  r.insert(r.end(), processor.begin(), processor.end());
  r.insert(r.end(), {0, static_cast<BYTE>(nodeInstalled)});
  Bytes parameters = ParametersRecord(7, 1, 0);  // a new link starts afresh
  parameters[8 + 1 + 16 + 1 + 4 + 1] = family;  // after kind, GUID, flag, locale and fresh start
  return Cat({r, parameters});
}

// Each link's thread asks, as its session starts, whether the node program is
// installed, and puts a file it receives in the temp folder: several at once,
// before anything has set those folders or made the temp folder. Each finds
// the same folders, the temp folder made whichever thread made it, and nothing
// is written behind their backs (the thread checker fails a race).
TEST(ProcessFolders, LinksThreadsReadThemAtOnceWhileUnset) {
  constexpr int kThreads = 6;
  std::atomic<int> waiting{kThreads};
  std::vector<std::u16string> temp(kThreads);
  std::vector<int> installed(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      for (--waiting; waiting.load() > 0;) std::this_thread::yield();
      installed[static_cast<size_t>(i)] = CmWinCE::NodeExists() ? 1 : 0;
      CstrBuf folder;
      if (CsktCache::GetTempFolder(folder)) temp[static_cast<size_t>(i)] = folder.GetText();
    });
  for (std::thread& t : threads) t.join();
  CstrBuf expected;
  ASSERT_TRUE(CsktCache::GetTempFolder(expected));
  EXPECT_NE(std::u16string(expected.GetText()), u"");
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(temp[static_cast<size_t>(i)], std::u16string(expected.GetText())) << i;
    EXPECT_EQ(installed[static_cast<size_t>(i)], CmWinCE::NodeExists() ? 1 : 0) << i;
  }
}

TEST_F(HandshakeTest, HelloNamesThePlatformOfThisBuild) {
  EXPECT_EQ(CmWinCE::PlatformCode(), 101);  // an x64 build
  CstrBuf saved(g_strInstallDir);
  const std::string folder = vx::DeviceToLinuxPath(u"\\Install");
  std::filesystem::create_directories(folder);
  g_strInstallDir.SetText(u"\\Install");
  struct Case {
    const char* file;  // in the install folder
    bool installed;
  } cases[] = {{nullptr, false}, {"VexloNode", false}, {"VexloNode.exe", true}};
  for (const Case& c : cases) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    if (c.file) std::ofstream(folder + "/" + c.file) << "x";
    EXPECT_EQ(CmWinCE::NodeExists(), c.installed);
    EventWindow owner;
    auto link = std::make_unique<ClientLink>(&owner.hwnd, listener.port);
    link->SetGuid(kGuid);
    link->SetLocale(0x0409);
    link->SetState(CsktBase::kStateCreate);
    ASSERT_TRUE(StepUntil(*link, [&] { return link->GetState() == CsktBase::kStateHandshake; }));
    SOCKET peer = listener.Accept();
    ASSERT_NE(peer, INVALID_SOCKET);
    const Bytes expected = OwnPlatformHello(c.installed);
    EXPECT_EQ(ReadSome(peer, expected.size() + 1, 500), expected) << (c.file ? c.file : "no file");
    closesocket(peer);
  }
  g_strInstallDir.SetFromBuf(saved);
}

TEST_F(HandshakeTest, RestartEmptiesTheCachesAndSendsTheHelloAgain) {
  EventWindow owner;
  auto link = DeviceLink(&owner.hwnd, listener.port);
  link->SetState(CsktBase::kStateCreate);
  ASSERT_TRUE(StepUntil(*link, [&] { return link->GetState() == CsktBase::kStateHandshake; }));
  SOCKET peer = listener.Accept();
  // Afresh, also the second time: no peer accepted the link between.
  const Bytes hello = Cat({kHelloHead, ParametersRecord(7, 1, 0)});
  ASSERT_EQ(ReadSome(peer, hello.size()), hello);
  const BYTE data[] = {1, 2, 3};
  ASSERT_TRUE(link->Send(4, data, 3));
  // In state 8 (receiving) the restart brings the hello again; caches are emptied.
  link->SetState(CsktBase::kStateHandshakeRecv);
  SendPlain(peer, {0xFF, 0xF1, 0xFF, 0xE3});
  ASSERT_TRUE(StepUntil(*link, [&] { return link->GetState() == CsktBase::kStateHandshake; }));
  EXPECT_EQ(ReadSome(peer, hello.size()), hello);
  EXPECT_EQ(link->Outgoing().GetCount(), 0);
  closesocket(peer);
}

// The answering side checks the hello; what it sends back, record by record.
TEST_F(HandshakeTest, AnsweringSideRefusesLevelVersionAndOrderErrors) {
  const Bytes level5 = {0xFF, 0xF1, 0xFF, 0xE5, 0x05};
  auto platform = [](BYTE v2, BYTE v3, SHORT code, BYTE node) {
    return Bytes{0xFF, 0xF1, 0xFF, 0xE4, 0, 0, 0, 0x12, 5, 0, v2, v3, BYTE(code >> 8), BYTE(code), 0, 0, 0, 7,
                 'A',  'R',  'M',  'V', '4', 'I', 0, node};
  };
  const Bytes refused12 = {0xFF, 0xF1, 0xFF, 0xE1, 0x0C};
  struct Case {
    const char* name;
    Bytes in;
    SHORT serverHolds;  // platform for which the server has a newer client program
    Bytes reply;
    bool parameters;  // event 9 expected
    LONG version = 0;  // the client's version, once its platform was taken
  } cases[] = {
      {"level 4", {0xFF, 0xF1, 0xFF, 0xE5, 0x04}, -1, refused12, false},
      {"parameters first", ParametersRecord(7, 0, 0), -1, refused12, false},
      {"parameters before platform", Cat({level5, ParametersRecord(7, 0, 0)}), -1, refused12, false},
      {"platform before level", platform(8, 15, 22, 1), -1, refused12, false},
      {"version 5.0.7", Cat({level5, platform(7, 15, 22, 1)}), -1, refused12, false},
      {"old build, server has the new one", Cat({level5, platform(8, 14, 22, 1)}), 22, refused12, false},
      {"old build, server has none", Cat({level5, platform(8, 14, 22, 1), ParametersRecord(7, 0, 0)}), 101, {}, true,
       5000814},
      {"current build", Cat({level5, platform(8, 15, 22, 1), ParametersRecord(7, 1, 0)}), 22, {}, true, 5000815},
      {"security record", Cat({level5, {0xFF, 0xDF, 0x01}}), -1, {0xFF, 0xF1, 0xFF, 0xE1, 0x03}, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventWindow owner;
    SOCKET plain = ConnectPlain(listener.port);
    SessionLink session(&owner.hwnd);
    session.SetMode(CsktBase::kModeProtocol);
    session.m_nUpgradePlatform = c.serverHolds;
    session.Attach(listener.Accept());
    SendPlain(plain, c.in);
    if (c.parameters) {
      ASSERT_TRUE(StepUntil(session, [&] { return !owner.Events().empty(); }));
      EXPECT_EQ(owner.Events(), (std::vector<std::pair<LONG, LONG>>{{CsktBase::kEventParameters, 0}}));
      EXPECT_EQ(session.GetKind(), 7);
      EXPECT_EQ(session.GetLocale(), 0x0409u);
      EXPECT_FALSE(Readable(plain));
      EXPECT_EQ(session.GetPeerVersion(), c.version);
    } else {
      ASSERT_TRUE(StepUntil(session, [&] { return session.GetState() == CsktBase::kStateRefusing; }));
      EXPECT_EQ(ReadSome(plain, c.reply.size() + 1, 300), c.reply);
    }
    closesocket(plain);
  }
}

// Two links with their workers: the device connects, the server's owner
// approves on event 9, and both sides end ready.
struct LinkPair : HandshakeTest {
  EventWindow deviceOwner, serverOwner;
  std::unique_ptr<ClientLink> device;
  std::unique_ptr<SessionLink> server;
  void Connect(Listener& at, SessionLink& session) {
    SOCKET s = at.Accept();
    ASSERT_NE(s, INVALID_SOCKET);
    session.SetMode(CsktBase::kModeProtocol);
    session.Attach(s);
    session.StartThread();
  }
  void Start() {
    device = DeviceLink(&deviceOwner.hwnd, listener.port);
    server = std::make_unique<SessionLink>(&serverOwner.hwnd);
    device->SetState(CsktBase::kStateCreate);
    device->StartThread();
    Connect(listener, *server);
  }
  void TearDown() override {
    device.reset();
    server.reset();
    HandshakeTest::TearDown();
  }
};

TEST_F(LinkPair, AcceptMakesBothSidesReadyAndTransfersFlow) {
  Start();
  ASSERT_TRUE(PumpUntil([&] { return serverOwner.Saw(CsktBase::kEventParameters); }));
  ASSERT_TRUE(server->AttachPeer());
  ASSERT_TRUE(PumpUntil([&] { return serverOwner.Saw(CsktBase::kEventPeerReady); }));
  // The device sends its ready signal before it turns ready itself, so the
  // server can hear it a moment before the device's state shows it.
  EXPECT_TRUE(PumpUntil([&] { return device->GetState() == CsktBase::kStateReady; }));
  EXPECT_TRUE(device->IsPeerReady());
  EXPECT_TRUE(server->IsPeerReady());

  const BYTE up[] = {0xFF, 0x00, 0xFF, 0xFF, 0x41};
  const BYTE down[] = {0x42};
  ASSERT_TRUE(device->Send(3, up, sizeof up));
  ASSERT_TRUE(server->Send(4, down, sizeof down));
  Bytes atServer, atDevice;
  ASSERT_TRUE(PumpUntil([&] {
    Bytes a = TakeReceived(*server), b = TakeReceived(*device);
    atServer.insert(atServer.end(), a.begin(), a.end());
    atDevice.insert(atDevice.end(), b.begin(), b.end());
    return atServer.size() == sizeof up && atDevice.size() == sizeof down;
  }));
  EXPECT_EQ(atServer, Bytes(up, up + sizeof up));
  EXPECT_EQ(atDevice, Bytes(down, down + sizeof down));
  // The device's events in order: ready, then the received item (each event
  // follows its item into the cache: wait until both are handled).
  PumpUntil([&] { return deviceOwner.Events().size() >= 2 && serverOwner.Events().size() >= 3; });
  EXPECT_EQ(deviceOwner.Events(), (std::vector<std::pair<LONG, LONG>>{{CsktBase::kEventReady, 0}, {5, 0}}));
  EXPECT_EQ(serverOwner.Events(),
            (std::vector<std::pair<LONG, LONG>>{{CsktBase::kEventParameters, 0}, {CsktBase::kEventPeerReady, 0}, {5, 0}}));
}

TEST_F(LinkPair, RefusalReachesTheDeviceAsItsEventAndClosesIt) {
  struct Case {
    BYTE reason;
    LONG event;
  } cases[] = {{11, 12}, {13, 13}, {3, 10}, {4, 10}};
  for (auto& c : cases) {
    SCOPED_TRACE(int(c.reason));
    Start();
    device->SetCredentials(u"user", u"domain", u"secret");
    ASSERT_TRUE(PumpUntil([&] { return serverOwner.Saw(CsktBase::kEventParameters); }));
    // The device's close gives its hello 2 s on the clock.
    vx::SetVirtualClock(true);
    server->Refuse(c.reason);
    ASSERT_TRUE(AdvanceUntil([&] { return deviceOwner.Saw(CsktBase::kEventClosed); }));
    EXPECT_EQ(deviceOwner.Events(), (std::vector<std::pair<LONG, LONG>>{{c.event, 0}, {CsktBase::kEventClosed, 0}}));
    EXPECT_EQ(server->GetState(), CsktBase::kStateRefusing);
    // The password is asked for again after a refusal.
    EXPECT_FALSE(device->Security().HasCredentials());
    device.reset();
    server.reset();
    vx::SetVirtualClock(false);
    EventWindow::Seen().clear();
  }
}

TEST_F(LinkPair, RedirectMovesTheDeviceToTheOtherServerWhichAttachesWithoutAsking) {
  Listener other;
  Start();
  const BYTE queued[] = {7};
  ASSERT_TRUE(device->Send(1, queued, 1));
  ASSERT_TRUE(PumpUntil([&] { return serverOwner.Saw(CsktBase::kEventParameters); }));
  ASSERT_TRUE(server->Redirect(u"127.0.0.1", other.port));
  SessionLink second(&serverOwner.hwnd);
  Connect(other, second);
  // The redirected device says so in its parameters: state 7 without event 9.
  ASSERT_TRUE(PumpUntil([&] { return second.GetState() == CsktBase::kStateParameters; }));
  EXPECT_TRUE(second.IsRedirected());
  EXPECT_EQ(device->GetConnectPort(), other.port);
  EXPECT_EQ(device->Outgoing().GetCount(), 0);  // the caches went with the old server
  ASSERT_TRUE(second.AttachPeer());
  ASSERT_TRUE(PumpUntil([&] { return device->GetState() == CsktBase::kStateReady && !deviceOwner.Events().empty(); }));
  EXPECT_FALSE(device->IsRedirected());
  EXPECT_FALSE(second.IsRedirected());
  // No closed event on the way: the redirect is not an end of the link. The
  // message queued for the old server went with its caches: its owner hears so.
  EXPECT_EQ(deviceOwner.Events(), (std::vector<std::pair<LONG, LONG>>{{CsktBase::kEventTransferDropped, 1},
                                                                      {CsktBase::kEventReady, 0}}));
  second.TerminateThread(INFINITE);
}

TEST_F(LinkPair, AcceptWithFreshStartEmptiesTheCachesWithoutItKeepsThem) {
  // The owner says fresh start or not; or it says nothing, and the link,
  // which no peer accepted yet, starts afresh: the peer forgets what it held
  // of the device, and what the device queued meanwhile, numbered afresh, stays.
  enum Choice { kNotFresh, kFresh, kNotSaid };
  for (Choice choice : {kNotFresh, kFresh, kNotSaid}) {
    SCOPED_TRACE(choice);
    const bool fresh = choice != kNotFresh;
    const bool emptied = choice == kFresh;
    device = DeviceLink(&deviceOwner.hwnd, listener.port);
    server = std::make_unique<SessionLink>(&serverOwner.hwnd);
    if (choice != kNotSaid) device->SetFreshStart(fresh);
    // A transfer waits to be sent (its peer is not ready yet).
    const BYTE queued[] = {7};
    ASSERT_TRUE(device->Send(1, queued, 1));
    device->SetState(CsktBase::kStateCreate);
    device->StartThread();
    Connect(listener, *server);
    ASSERT_TRUE(PumpUntil([&] { return serverOwner.Saw(CsktBase::kEventParameters); }));
    EXPECT_EQ(server->GetFreshStart(), fresh);
    ASSERT_TRUE(server->AttachPeer());
    Bytes got;
    ASSERT_TRUE(PumpUntil([&] { return device->GetState() == CsktBase::kStateReady; }));
    PumpUntil(
        [&] {
          Bytes b = TakeReceived(*server);
          got.insert(got.end(), b.begin(), b.end());
          return !got.empty();
        },
        emptied ? 300 : 5000);
    EXPECT_EQ(got, emptied ? Bytes{} : Bytes{7});
    EXPECT_FALSE(device->GetFreshStart());
    device.reset();
    server.reset();
    EventWindow::Seen().clear();
  }
}

TEST_F(HandshakeTest, UpgradeHelloIsAcceptedOnlyForAPlatformTheServerServes) {
  for (SHORT holds : {SHORT(101), SHORT(22)}) {
    EventWindow owner;
    SOCKET plain = ConnectPlain(listener.port);
    SessionLink session(&owner.hwnd);
    session.SetMode(CsktBase::kModeProtocol);
    session.m_nUpgradePlatform = holds;
    session.Attach(listener.Accept());
    Bytes hello = {0xFF, 0xF1, 0xFF, 0xDB, 0, 0, 0, 28, 8};
    hello.insert(hello.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0, 101, 0, 0, 0, 4, 'X', '6', '4', 0, 3});
    SendPlain(plain, hello);
    const Bytes expected = holds == 101 ? kAcceptRecords : Bytes{0xFF, 0xF1, 0xFF, 0xE1, 0x0D};
    ASSERT_TRUE(StepUntil(session, [&] { return Readable(plain); }));
    EXPECT_EQ(holds == 101 ? ReadAccept(plain) : ReadSome(plain, expected.size() + 1, 300), expected);
    if (holds == 101) {
      EXPECT_EQ(session.GetState(), CsktBase::kStateReady);
      EXPECT_EQ(session.GetPeerUpgradeMode(), 3);
      EXPECT_EQ(session.GetKind(), 8);
    }
    closesocket(plain);
  }
}

TEST_F(HandshakeTest, DeviceWithoutCredentialsIsAskedForThemWithThemAnswersAndBadKeysFail) {
  // The NTLM negotiate message: signature, type 1, the flags (Unicode,
  // target, NTLM, always sign, extended security, target information, 128
  // and 56 bits), empty domain and workstation fields.
  const Bytes negotiate = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 1, 0, 0, 0, 0x05, 0x82, 0x88, 0xA0,
                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    Bytes record;
    bool credentials;
    std::vector<std::pair<LONG, LONG>> events;
    Bytes reply;
  } cases[] = {
      // First security record, NTLM, target "t".
      {{0xFF, 0xF1, 0xFF, 0xDF, 0, 0, 0, 9, 1, 1, 1, 0, 0, 0, 2, 't', 0},
       false,
       {{CsktBase::kEventNeedCredentials, 0}},
       {}},
      {{0xFF, 0xF1, 0xFF, 0xDF, 0, 0, 0, 9, 1, 1, 1, 0, 0, 0, 2, 't', 0},
       true,
       {},
       Cat({{0xFF, 0xF1}, negotiate, {0xFF, 0xDF, 1}})},
      // Keys of provider 1 with AES-256 (which that provider lacks), and no blob.
      {{0xFF, 0xF1, 0xFF, 0xE0, 0, 0, 0, 1, 0, 0, 0x66, 0x10}, true, {{CsktBase::kEventKeyExchangeFailed, 0}}, {}},
  };
  for (auto& c : cases) {
    EventWindow owner;
    auto link = DeviceLink(&owner.hwnd, listener.port);
    if (c.credentials) link->SetCredentials(u"u", u"d", u"p");
    link->SetState(CsktBase::kStateCreate);
    ASSERT_TRUE(StepUntil(*link, [&] { return link->GetState() == CsktBase::kStateHandshake; }));
    SOCKET peer = listener.Accept();
    ReadSome(peer, 72);  // the hello
    SendPlain(peer, c.record);
    if (c.events.empty()) {
      Bytes got;
      ASSERT_TRUE(StepUntil(*link, [&] {
        Bytes more = ReadSome(peer, c.reply.size() - got.size(), 20);
        got.insert(got.end(), more.begin(), more.end());
        return got.size() >= c.reply.size();
      }));
      EXPECT_EQ(got, c.reply);
    } else {
      ASSERT_TRUE(StepUntil(*link, [&] { return !owner.Events().empty(); }));
      EXPECT_FALSE(Readable(peer));  // nothing is sent back
    }
    EXPECT_EQ(owner.Events(), c.events);
    closesocket(peer);
  }
}

TEST_F(HandshakeTest, NoAcceptWithinFortyFiveSecondsEndsTheLink) {
  vx::SetVirtualClock(true);
  EventWindow owner;
  auto link = DeviceLink(&owner.hwnd, listener.port);
  link->SetState(CsktBase::kStateCreate);
  ASSERT_TRUE(StepUntil(*link, [&] { return link->GetState() == CsktBase::kStateHandshake; }));
  SOCKET peer = listener.Accept();
  ReadSome(peer, 72);  // the hello
  const uint64_t start = vx::ClockNow();
  link->StartThread();
  // The worker's rounds wait on the clock: move it on a round at a time.
  // Nothing happens before the 45 s are up.
  ASSERT_TRUE(AdvanceUntil([&] { return vx::ClockNow() >= start + 44000; }, 100));
  EXPECT_TRUE(owner.Events().empty());
  ASSERT_TRUE(AdvanceUntil([&] { return owner.Events().size() >= 2; }, 100));
  auto events = owner.Events();
  EXPECT_EQ(events[0].first, CsktBase::kEventSocketError);
  EXPECT_EQ(events[1].first, CsktBase::kEventClosed);
  link->TerminateThread(INFINITE);
  closesocket(peer);
}

// Hostile handshake records: blocks that claim more than any record holds or
// carry values no server sends break the link; short blocks read as defaults.
TEST(HandshakeMalformed, OversizedBlocksAndImpossibleValuesBreakTheLink) {
  using Events = std::vector<std::pair<LONG, LONG>>;
  const Events broken = {{CsktBase::kEventSocketError, WSAEMSGSIZE}, {CsktBase::kEventClosed, 0}};
  const Bytes level5 = {0xFF, 0xF1, 0xFF, 0xE5, 0x05};
  struct Case {
    const char* name;
    bool answering;
    Bytes in;
  } cases[] = {
      {"platform block of 2 GB", true, Cat({level5, {0xFF, 0xE4, 0x7F, 0xFF, 0xFF, 0xFF}})},
      {"parameter block of 100000", true, Cat({level5, {0xFF, 0xE2, 0x00, 0x01, 0x86, 0xA0}})},
      {"upgrade hello of 4 GB", true, {0xFF, 0xDB, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"redirect block of 2 GB", false, {0xFF, 0xDC, 0x7F, 0xFF, 0xFF, 0xFF}},
      {"redirect to port 0", false, {0xFF, 0xDC, 0, 0, 0, 10, 0, 0, 0, 2, 'h', 0, 0, 0, 0, 0}},
      {"redirect to port 70000", false, {0xFF, 0xDC, 0, 0, 0, 10, 0, 0, 0, 2, 'h', 0, 0, 1, 0x11, 0x70}},
      {"redirect without host", false, {0xFF, 0xDC, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x52, 0x09}},
      {"security block of 1 MB", false, {0xFF, 0xDF, 0, 0x10, 0, 0}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventWindow owner;
    if (c.answering) {
      SessionLink link(&owner.hwnd);
      link.SetMode(CsktBase::kModeProtocol);
      link.SetState(CsktBase::kStateHandshake);
      link.FeedHandshake(c.in);
    } else {
      ClientLink link(&owner.hwnd);
      link.FeedHandshake(c.in);
    }
    vx::wintest::RunUntilIdle();
    EXPECT_EQ(owner.Events(), broken);
  }
}

TEST(HandshakeMalformed, ParametersSplitAnywhereAreReadOnceWholeAndShortBlocksReadAsDefaults) {
  const Bytes level5 = {0xFF, 0xF1, 0xFF, 0xE5, 0x05};
  const Bytes platform = {0xFF, 0xF1, 0xFF, 0xE4, 0, 0, 0, 0x12, 5, 0, 8, 15, 0, 22, 0, 0, 0, 7,
                          'A', 'R', 'M', 'V', '4', 'I', 0, 1};
  const Bytes hello = Cat({level5, platform, ParametersRecord(7, 0, 0)});
  for (size_t cut = 1; cut < hello.size(); ++cut) {
    EventWindow owner;
    SessionLink link(&owner.hwnd);
    link.SetMode(CsktBase::kModeProtocol);
    link.SetState(CsktBase::kStateHandshake);
    link.FeedHandshake(Bytes(hello.begin(), hello.begin() + static_cast<long>(cut)));
    link.FeedHandshake(Bytes(hello.begin() + static_cast<long>(cut), hello.end()));
    vx::wintest::RunUntilIdle();
    ASSERT_EQ(owner.Events(), (std::vector<std::pair<LONG, LONG>>{{CsktBase::kEventParameters, 0}})) << cut;
    CstrBuf text(link.GetGuidText());
    EXPECT_EQ(std::u16string(text.GetBuffer()), u"01020304-0506-0708-090A-0B0C0D0E0F10");
  }
  // A platform block of two bytes: the version reads as 0.0.x and is refused.
  EventWindow owner;
  SessionLink link(&owner.hwnd);
  link.SetMode(CsktBase::kModeProtocol);
  link.SetState(CsktBase::kStateHandshake);
  link.FeedHandshake(Cat({level5, {0xFF, 0xF1, 0xFF, 0xE4, 0, 0, 0, 2, 5, 0}}));
  EXPECT_EQ(link.GetState(), CsktBase::kStateRefusing);
}

}  // namespace
