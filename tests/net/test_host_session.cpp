// The host session and the client link on 127.0.0.1: a device connects and is
// accepted, refused (and closed after the 10 s deadline) or redirected; the
// upgrade of a node's programs; transfers broken off by a reconnect at every
// stage arrive exactly once; the client's connection string.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>

#include "common/CioFile.h"
#include "common/CmCommon.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/File.h"
#include "net/CsktClient.h"
#include "net/CsktHostSession.h"
#include "tests/support/LinkProxy.h"
#include "tests/support/LinkTestData.h"
#include "tests/support/LinkTestPeer.h"
#include "tests/support/SlowRelay.h"

using namespace linktest;

namespace {

// What the owner of a session hears.
struct Recorder : CsktEvents {
  struct Record {
    DWORD type;
    Bytes bytes;
  };
  std::vector<LONG> states, errors, values;
  std::vector<Record> records;
  std::vector<std::u16string> requests;
  int queries = 0;
  std::u16string redirectHost;
  LONG redirectPort = 0;
  Bytes replyBytes;

  // Runs after each record taken (an owner that takes its time).
  std::function<void()> afterRecord;

  void OnRecord(DWORD, LONG, LONG, DWORD type, const BYTE* bytes, LONG n) override {
    records.push_back({type, Bytes(bytes, bytes + n)});
    if (afterRecord) afterRecord();
  }
  void OnError(DWORD, LONG code) override { errors.push_back(code); }
  void OnState(DWORD, LONG event) override { states.push_back(event); }
  void OnValue(LONG command, LONG) override { values.push_back(command); }
  void OnText(LONG, const WCHAR* name, CbyteBuf& reply) override {
    requests.emplace_back(name);
    if (!replyBytes.empty()) reply.WriteRaw(replyBytes.data(), static_cast<LONG>(replyBytes.size()));
  }
  bool OnQuery(LONG, const WCHAR*, CstrBuf& host, LONG& port) override {
    ++queries;
    if (redirectHost.empty()) return false;
    host.SetText(redirectHost.c_str());
    port = redirectPort;
    return true;
  }
};

const WCHAR kGuidText[] = u"A1B2C3D4-0506-0708-090A-0B0C0D0E0F10";

std::u16string ConnectString(USHORT port) {
  // Attribute 1 the host, 4 the port.
  return u"127.0.0.1\x0001\x0001\x0001" + Utf8ToUtf16(std::to_string(port));
}

Bytes Pattern(size_t n, unsigned seed) {
  Bytes out(n);
  for (auto& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = BYTE(seed >> 16);
  }
  return out;
}

// An owner busy for a while (spinning, as a slow device's processor is).
template <class Duration>
void SpinFor(Duration d) {
  const auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
  }
}

// Which of `sent` each item of `got` is, in the order they came (-1: none of them).
std::vector<int> Which(const std::vector<Bytes>& got, const std::vector<Bytes>& sent) {
  std::vector<int> out;
  for (const Bytes& g : got) {
    auto at = std::find(sent.begin(), sent.end(), g);
    out.push_back(at == sent.end() ? -1 : static_cast<int>(at - sent.begin()));
  }
  return out;
}

struct SessionTest : testing::Test {
  Listener listener;
  EventWindow deviceOwner;
  std::unique_ptr<CsktClient> device;
  Recorder owner;
  std::unique_ptr<CsktHostSession> session;

  void StartDevice(CsktClient* link = nullptr, USHORT port = 0, const WCHAR* guid = kGuidText) {
    device.reset(link ? link : new CsktClient(&deviceOwner.hwnd));
    device->Reconnect(ConnectString(port ? port : listener.port).c_str());
    ASSERT_TRUE(device->Open(7, 0, guid, u"Blue"));
    device->SetState(CsktBase::kStateConnect);
    device->StartThread();
  }
  // Accepts the device's connection into the session (a new one or the same
  // again after a reconnect).
  void AcceptInto(CsktHostSession& s, Recorder& events, bool worker = true, Listener* from = nullptr) {
    s.SetEvents(&events);
    SOCKET accepted = (from ? *from : listener).Accept();
    ASSERT_NE(accepted, INVALID_SOCKET);
    ASSERT_TRUE(s.Open(accepted, 7, u"", worker));
  }
  // Takes the device's next connection into `s` (its worker running) and
  // makes both ends ready.
  void ReadyOn(CsktHostSession& s, Recorder& events) {
    const int queries = events.queries;
    AcceptInto(s, events);
    ASSERT_TRUE(PumpUntil([&] { return events.queries > queries; }));
    ASSERT_TRUE(s.Attach());
    ASSERT_TRUE(PumpUntil([&] { return device->GetState() == CsktBase::kStateReady && s.IsPeerReady(); }));
  }
  // Waits until both ends saw their connection break.
  void AwaitBreak(CsktHostSession& s) {
    ASSERT_TRUE(PumpUntil([&] {
      return device->GetState() == CsktBase::kStateClosed && s.GetState() == CsktBase::kStateClosed;
    }));
  }
  // The engine drops the session whose connection broke; the device comes
  // back on a new one (its owner `events`), which sends `messages` in blocks
  // of 100 bytes.
  void BackOnANewSession(Recorder& events, const std::vector<Bytes>& messages) {
    session->Close(true, false, true);
    device->RetryNow();
    device->SetState(CsktBase::kStateCreate);
    session = std::make_unique<CsktHostSession>();
    ReadyOn(*session, events);
    session->SetBlockSize(100);
    for (const Bytes& m : messages) ASSERT_TRUE(session->Send(1, m.data(), static_cast<LONG>(m.size())));
  }
  // Both ends queue 500 messages at once (on threads of their own) and their
  // owners take what comes with `pause` after each item: every message must
  // be through within `ms`, once and in order.
  void ExchangeEachWay(int run, const std::function<void()>& pause, int ms) {
    session.reset();
    device.reset();
    Recorder events;
    events.afterRecord = pause;
    StartDevice();
    session = std::make_unique<CsktHostSession>();
    ReadyOn(*session, events);
    if (HasFatalFailure()) return;
    std::vector<Bytes> down, up;
    for (unsigned i = 0; i < 500; ++i) {
      down.push_back(Pattern(8 + (i * 37) % 300, 1000 * run + i));
      up.push_back(Pattern(8 + (i * 53) % 300, 700000 + 1000 * run + i));
      ASSERT_TRUE(session->Send(1, down.back().data(), static_cast<LONG>(down.back().size())));
      ASSERT_TRUE(device->Send(1, up.back().data(), static_cast<LONG>(up.back().size())));
    }
    std::vector<Bytes> deviceGot;
    EXPECT_TRUE(PumpUntil(
        [&] {
          while (CsktHeader* item = device->Incoming().PopReceived()) {
            deviceGot.emplace_back(item->m_data.begin(), item->m_data.end());
            delete item;
            pause();
          }
          return deviceGot.size() >= 500 && events.records.size() >= 500;
        },
        ms))
        << deviceGot.size() << " taken by the device, " << events.records.size() << " by the host; states "
        << device->GetState() << " " << session->GetState();
    std::vector<Bytes> hostGot;
    for (const auto& r : events.records) hostGot.push_back(r.bytes);
    std::vector<int> inOrder(500);
    for (int i = 0; i < 500; ++i) inOrder[static_cast<size_t>(i)] = i;
    EXPECT_EQ(Which(deviceGot, down), inOrder) << "to the device";
    EXPECT_EQ(Which(hostGot, up), inOrder) << "from the device";
    // The session goes first: its events point at this frame's recorder.
    session.reset();
  }
  // Whether every block of every queued item has gone out at least once.
  static bool AllSent(CsktHostSession& s) {
    for (int i = 0; i < s.Outgoing().GetCount(); ++i) {
      CsktHeader* item = s.Outgoing().GetAt(i);
      for (LONG b = 0; item && b < item->m_wBlockCount; ++b)
        if (!item->IsBlockSent(b) && !item->IsBlockDone(b)) return false;
    }
    return true;
  }
  // Runs a session without a worker until `done`, as its owner's timer would.
  static bool StepUntil(CsktHostSession& s, const std::function<bool()>& done) {
    return PumpUntil([&] {
      s.Step();
      return done();
    });
  }
  void TearDown() override {
    device.reset();
    session.reset();
    vx::SetVirtualClock(false);
  }
};

TEST(HostSessionModes, KindChoosesTheProtocolMode) {
  const std::pair<LONG, LONG> cases[] = {{0x82, 3}, {0x80, 3}, {1, 3}, {5, 3}, {7, 3}, {9, 3}, {4, 1},
                                         {6, 1},    {10, 2},   {0, 0}, {2, 0}, {3, 0}, {8, 0}, {11, 0}};
  for (auto [kind, mode] : cases) EXPECT_EQ(CsktHostSession::ModeOfKind(kind), mode) << kind;
}

TEST_F(SessionTest, DeviceIsAcceptedAndItemsAndRequestsFlowBothWays) {
  StartDevice();
  session = std::make_unique<CsktHostSession>();
  AcceptInto(*session, owner);
  ASSERT_TRUE(PumpUntil([&] { return owner.queries == 1; }));
  EXPECT_EQ(session->GetState(), CsktBase::kStateParameters);
  EXPECT_EQ(session->GetKind(), 7);
  EXPECT_EQ(std::u16string(session->GetGuidText().GetText()), kGuidText);
  EXPECT_EQ(std::u16string(session->GetTheme().GetText()), u"Blue");
  ASSERT_TRUE(session->Attach());
  ASSERT_TRUE(PumpUntil([&] { return device->GetState() == CsktBase::kStateReady && session->IsPeerReady(); }));
  EXPECT_EQ(session->GetState(), CsktBase::kStateReady);

  const Bytes up = {1, 0xFF, 2}, down = Pattern(40000, 1);
  ASSERT_TRUE(device->Send(3, up.data(), 3));
  ASSERT_TRUE(session->Send(4, down.data(), static_cast<LONG>(down.size())));
  ASSERT_TRUE(PumpUntil([&] { return !owner.records.empty(); }));
  EXPECT_EQ(owner.records[0].type, 3u);
  EXPECT_EQ(owner.records[0].bytes, up);
  std::vector<Bytes> got;
  ASSERT_TRUE(PumpUntil([&] {
    for (auto& b : Items(*device)) got.push_back(b);
    return !got.empty();
  }));
  EXPECT_EQ(got[0], down);

  // A request is answered with the owner's bytes as a named item (type 9).
  owner.replyBytes = {0xAA, 0xBB};
  const Bytes request = {0xFF, 0xD2, 0, 0, 0, 13, 0, 7, 0, 0, 0, 7, 'l', 'o', 'g', 'o', '.', 'p', 0};
  ASSERT_TRUE(device->SendRaw(request.data(), static_cast<LONG>(request.size())));
  got.clear();
  ASSERT_TRUE(PumpUntil([&] {
    for (auto& b : Items(*device)) got.push_back(b);
    return !got.empty();
  }));
  EXPECT_EQ(owner.requests, (std::vector<std::u16string>{u"logo.p"}));
  EXPECT_EQ(got[0], (Bytes{0, 7, 0, 0, 0, 7, 'l', 'o', 'g', 'o', '.', 'p', 0, 0, 0, 0, 2, 0xAA, 0xBB}));

  // F3 from the device closes the session and empties its caches (the close
  // gives what is queued its 2 s on the clock).
  ClockTicker ticker;
  const Bytes close = {0xFF, 0xF3};
  ASSERT_TRUE(device->SendRaw(close.data(), 2));
  ASSERT_TRUE(PumpUntil([&] { return session->GetState() == CsktBase::kStateClosed && !owner.states.empty(); }));
  EXPECT_EQ(owner.values, (std::vector<LONG>{0xF3}));
  EXPECT_EQ(owner.states, (std::vector<LONG>{CsktBase::kEventClosed}));
}

TEST_F(SessionTest, FiveHundredMessagesEachWayReachOwnersThatFallBehindOnceAndInOrder) {
  // Both ends on threads of their own send 500 messages at once; their
  // owners take them with pauses of 0 to 50 us each, fall more than the link
  // holds behind, and catch up while the peer still sends. A transfer turned
  // away for want of room holds back every later one until it is taken.
  std::mt19937 random(99);
  std::uniform_int_distribution<int> micros(0, 50);
  auto pause = [&] { SpinFor(std::chrono::microseconds(micros(random))); };
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    ExchangeEachWay(run, pause, 60000);
    if (HasFatalFailure()) return;
  }
}

TEST_F(SessionTest, FiveHundredMessagesEachWayReachOwnersThatTakeThreeMillisecondsAnItem) {
  // Owners as slow as a 400 MHz device: each falls behind at once and stays
  // behind while the peer sends. The link keeps pace with them: what it
  // turned away for want of room is taken as soon as there is room again,
  // not a few at a time on the sender's queries.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    const auto started = std::chrono::steady_clock::now();
    ExchangeEachWay(run, [] { SpinFor(std::chrono::milliseconds(3)); }, 30000);
    if (HasFatalFailure()) return;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    RecordProperty("run" + std::to_string(run) + "_seconds", std::to_string(took.count()));
    std::printf("500 messages each way, owners taking 3 ms an item: %.1f s\n", took.count());
  }
}

TEST_F(SessionTest, RefusedDeviceIsClosedAndTheSessionClosesAfterTenSeconds) {
  StartDevice();
  session = std::make_unique<CsktHostSession>();
  AcceptInto(*session, owner);
  ASSERT_TRUE(PumpUntil([&] { return owner.queries == 1; }));
  vx::SetVirtualClock(true);
  const uint64_t refused = vx::ClockNow();
  ASSERT_TRUE(session->Refuse(CsktBase::kRefuseVersion));
  ASSERT_TRUE(AdvanceUntil([&] { return device->GetState() == CsktBase::kStateClosed && deviceOwner.Saw(CsktBase::kEventClosed); }));
  EXPECT_EQ(deviceOwner.Events(), (std::vector<std::pair<LONG, LONG>>{{12, 0}, {CsktBase::kEventClosed, 0}}));
  // The session waits out the deadline, then closes and tells its owner.
  ASSERT_TRUE(AdvanceUntil([&] { return vx::ClockNow() >= refused + 9950; }));
  EXPECT_EQ(session->GetState(), CsktBase::kStateRefusing);
  EXPECT_TRUE(owner.states.empty());
  ASSERT_TRUE(AdvanceUntil([&] { return !owner.states.empty(); }));
  EXPECT_GE(vx::ClockNow(), refused + 10000);
  EXPECT_EQ(session->GetState(), CsktBase::kStateClosed);
  EXPECT_EQ(session->GetSocket(), INVALID_SOCKET);
  EXPECT_EQ(owner.states, (std::vector<LONG>{CsktBase::kEventClosed}));
}

TEST_F(SessionTest, ADeviceThatNeverSaysHelloIsClosedAfterFortyFiveSeconds) {
  SOCKET silent = ConnectPlain(listener.port);
  session = std::make_unique<CsktHostSession>();
  vx::SetVirtualClock(true);
  const uint64_t opened = vx::ClockNow();
  AcceptInto(*session, owner);
  ASSERT_TRUE(AdvanceUntil([&] { return vx::ClockNow() >= opened + 44900; }, 100));
  EXPECT_EQ(session->GetState(), CsktBase::kStateHandshake);
  ASSERT_TRUE(AdvanceUntil([&] { return !owner.states.empty(); }, 100));
  EXPECT_EQ(owner.states, (std::vector<LONG>{CsktBase::kEventClosed}));
  EXPECT_EQ(session->GetSocket(), INVALID_SOCKET);
  closesocket(silent);
}

TEST_F(SessionTest, SecurityOrEncryptionThisSideCannotOfferRefusesTheDevice) {
  const std::pair<const WCHAR*, LONG> cases[] = {{u"1", 10}, {u"\x0004\x0004\x0004\x0004\x0004\x0004\x0004\x0004\x0004\x0004" u"1", 10}};
  for (auto [settings, event] : cases) {
    StartDevice();
    session = std::make_unique<CsktHostSession>();
    session->SetSecuritySettings(settings);
    AcceptInto(*session, owner);
    ASSERT_TRUE(PumpUntil([&] { return owner.queries > 0; }));
    // The device's close after the refusal gives its hello 2 s on the clock.
    vx::SetVirtualClock(true);
    EXPECT_FALSE(session->Attach());
    EXPECT_EQ(session->GetState(), CsktBase::kStateRefusing);
    ASSERT_TRUE(AdvanceUntil([&] { return device->GetState() == CsktBase::kStateClosed && deviceOwner.Saw(CsktBase::kEventClosed); }));
    EXPECT_EQ(deviceOwner.Events().front().first, event);
    device.reset();
    session.reset();
    vx::wintest::RunUntilIdle();  // what the old link posted goes first
    deviceOwner.Forget();
    owner.queries = 0;
    vx::SetVirtualClock(false);
  }
}

TEST_F(SessionTest, EncryptionWantedSwapsTheKeysThenAccepts) {
  StartDevice();
  session = std::make_unique<CsktHostSession>();
  session->SetSecuritySettings(linktest::SecuritySettings({{11, u"1"}, {12, u"4"}, {13, u"AES128"}}).c_str());
  AcceptInto(*session, owner);
  ASSERT_TRUE(PumpUntil([&] { return owner.queries > 0; }));
  EXPECT_TRUE(session->Attach());
  ASSERT_TRUE(PumpUntil([&] { return device->GetState() == CsktBase::kStateReady && session->IsPeerReady(); }));
  EXPECT_TRUE(device->IsEncryptionOn());
  EXPECT_TRUE(session->IsEncryptionOn());
}

TEST_F(SessionTest, RedirectedDeviceConnectsToTheOtherServerWhichAttachesItWithoutAsking) {
  Listener other;
  owner.redirectHost = u"127.0.0.1";
  owner.redirectPort = other.port;
  StartDevice();
  session = std::make_unique<CsktHostSession>();
  AcceptInto(*session, owner);
  ASSERT_TRUE(PumpUntil([&] { return owner.queries == 1; }));
  Recorder secondOwner;
  CsktHostSession second;
  AcceptInto(second, secondOwner, true, &other);
  ASSERT_TRUE(PumpUntil([&] { return second.GetState() == CsktBase::kStateParameters; }));
  EXPECT_EQ(owner.queries, 1);
  EXPECT_EQ(secondOwner.queries, 0);
  EXPECT_EQ(device->GetConnectPort(), other.port);
  ASSERT_TRUE(second.Attach());
  ASSERT_TRUE(PumpUntil([&] { return device->GetState() == CsktBase::kStateReady; }));
  EXPECT_FALSE(device->IsRedirected());
  second.TerminateThread(INFINITE);
}

// ---- Upgrade --------------------------------------------------------------------------

void Put32(Bytes& b, DWORD v) { b.insert(b.end(), {BYTE(v >> 24), BYTE(v >> 16), BYTE(v >> 8), BYTE(v)}); }

// A string as WriteString writes it: length counting the NUL, UTF-8, NUL.
Bytes Str(const std::string& s) {
  Bytes out;
  if (s.empty()) return Bytes(4, 0);
  Put32(out, static_cast<DWORD>(s.size() + 1));
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
  return out;
}

// The device's node: its hello is the upgrade hello.
class NodeLink : public CsktClient {
 public:
  NodeLink(HWND* owner, BYTE mode) : CsktClient(owner), m_bMode(mode) {}
  // The worker calls SendHello: it stops before this class goes.
  ~NodeLink() override { TerminateThread(INFINITE); }
  void SendHello() override {
    Bytes block = {3};  // connection kind
    block.insert(block.end(), {0xA1, 0xB2, 0xC3, 0xD4, 0x05, 0x06, 0x07, 0x08, 9, 10, 11, 12, 13, 14, 15, 16});
    block.insert(block.end(), {0, 22});  // platform code: CE500
    Bytes processor = Str("ARMV4I");
    block.insert(block.end(), processor.begin(), processor.end());
    block.push_back(m_bMode);
    Bytes hello = {0xFF, 0xF1, 0xFF, 0xDB};
    Put32(hello, static_cast<DWORD>(block.size()));
    hello.insert(hello.end(), block.begin(), block.end());
    SendRaw(hello.data(), static_cast<LONG>(hello.size()));
  }

 private:
  BYTE m_bMode;
};

struct UpgradeTest : SessionTest {
  CstrBuf savedInstall;
  void SetUp() override {
    savedInstall.SetText(g_strInstallDir.GetText());
    g_strInstallDir.SetText(u"\\Apps\\VxUpgrade");
    CstrBuf folder(u"\\Apps\\VxUpgrade\\WinCE\\CE500\\ARMV4I");
    CioFile::CreateFolders(folder);
  }
  void TearDown() override {
    SessionTest::TearDown();
    g_strInstallDir.SetText(savedInstall.GetText());
  }
  static void Write(const std::string& name, const Bytes& bytes) {
    CioFile f;
    std::u16string path = u"\\Apps\\VxUpgrade\\WinCE\\CE500\\ARMV4I\\" + Utf8ToUtf16(name);
    ASSERT_TRUE(f.Open(path.c_str(), CREATE_ALWAYS));
    ASSERT_TRUE(f.Write(bytes.data(), static_cast<int>(bytes.size())));
  }
};

TEST_F(UpgradeTest, NodeIsOfferedEveryStepAndFetchesTheProgramsTheServerHolds) {
  struct Step {
    BYTE code;
    std::string file;
  };
  // Mode 2 (engine not installed): the four programs, sent and named, then copied.
  const std::vector<Step> steps = {
      {14, "VexloNode.exe"},   {12, "VexloNode.exe.upd"}, {14, "VexloMdm.dll"},      {12, "VexloMdm.dll"},
      {14, "VexloConfig.exe"}, {12, "VexloConfig.exe"},   {14, "VexloClient.exe"},   {12, "VexloClient.exe"},
      {13, "VexloNode.exe.upd"}, {13, "VexloMdm.dll"},    {13, "VexloConfig.exe"},   {13, "VexloClient.exe"},
      {16, ""}};
  std::map<std::string, Bytes> files = {{"VexloNode.exe", Pattern(50000, 2)},
                                        {"VexloMdm.dll", Pattern(1000, 3)},
                                        {"VexloClient.exe", Pattern(20001, 4)}};
  for (auto& [name, bytes] : files) Write(name, bytes);  // VexloConfig.exe is missing

  StartDevice(new NodeLink(&deviceOwner.hwnd, 2));
  session = std::make_unique<CsktHostSession>();
  AcceptInto(*session, owner);
  ASSERT_TRUE(PumpUntil([&] { return device->GetState() == CsktBase::kStateReady; }));
  EXPECT_EQ(session->GetUpgradeMode(), 2);
  EXPECT_EQ(owner.queries, 0);

  LONG listLength = 0;
  for (auto& s : steps) listLength += 1 + static_cast<LONG>(Str(s.file).size());
  LONG read = 0;
  const Bytes next = {0xFF, 0xF1, 0xFF, 0xEF};
  for (auto& s : steps) {
    SCOPED_TRACE(s.file);
    ASSERT_TRUE(device->SendRaw(next.data(), 4));
    const char* text = s.code == 14 ? "Sending file " : s.code == 12 ? "Renaming file " : s.code == 13 ? "Copying file " : "";
    Bytes expected = {15};
    Put32(expected, static_cast<DWORD>(read * 100 / listLength));
    if (s.code == 16) {
      Bytes done = Str("Upgrade completed successfully");
      expected.insert(expected.end(), done.begin(), done.end());
      expected.push_back(16);
    } else {
      Bytes t = Str(text + s.file);
      expected.insert(expected.end(), t.begin(), t.end());
      if (s.code != 14) {
        expected.push_back(s.code);
        Bytes f = Str(s.file);
        expected.insert(expected.end(), f.begin(), f.end());
      }
    }
    read += 1 + static_cast<LONG>(Str(s.file).size());
    CsktHeader* item = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (item = device->Incoming().PopReceived()) != nullptr; }));
    std::unique_ptr<CsktHeader> owned(item);
    EXPECT_EQ(item->m_dwType, CsktHostSession::kProgressType);
    EXPECT_EQ(Bytes(item->m_data.begin(), item->m_data.end()), expected);
    if (s.code == 14 && files.count(s.file)) {
      CstrBuf path;
      ASSERT_TRUE(PumpUntil([&] { return device->Incoming().PopReceivedFile(path); }));
      CioFile f;
      ASSERT_TRUE(f.Open(path.GetBuffer(), OPEN_EXISTING));
      Bytes got(static_cast<size_t>(f.GetSize()));
      f.Read(got.data(), static_cast<int>(got.size()));
      EXPECT_EQ(got, files[s.file]);
    }
  }
  // No file came for the program the server lacks.
  CstrBuf none;
  EXPECT_FALSE(device->Incoming().PopReceivedFile(none));
  // Asked once more, the session has nothing left and closes.
  ClockTicker ticker;
  ASSERT_TRUE(device->SendRaw(next.data(), 4));
  ASSERT_TRUE(PumpUntil([&] { return session->GetState() == CsktBase::kStateClosed; }));
}

TEST_F(UpgradeTest, FullUpgradeAddsTheEngineFilesAndRegistersThreeOfThemAndAPlatformWithoutClientIsRefused) {
  Write("VexloClient.exe", {1});
  StartDevice(new NodeLink(&deviceOwner.hwnd, 3));
  session = std::make_unique<CsktHostSession>();
  AcceptInto(*session, owner);
  ASSERT_TRUE(PumpUntil([&] { return session->GetState() == CsktBase::kStateReady; }));
  const CbyteBuf& list = session->GetUpgradeSteps();
  std::vector<std::pair<int, std::string>> got;
  CbyteBuf reader;
  reader.SetData(list.GetBuffer(), list.GetLength());
  while (reader.More()) {
    const int code = reader.ReadByte();
    got.push_back({code, Utf16ToUtf8(reader.ReadString(u""))});
  }
  const std::vector<std::pair<int, std::string>> expected = {
      {14, "VexloNode.exe"},    {12, "VexloNode.exe.upd"}, {14, "VexloMdm.dll"},     {12, "VexloMdm.dll"},
      {14, "VexloConfig.exe"},  {12, "VexloConfig.exe"},   {14, "VexloClient.exe"},  {12, "VexloClient.exe"},
      {14, "wwb9_32.dll"},      {12, "wwb9_32.dll"},       {14, "RO9ENT.ocx"},       {12, "RO9ENT.ocx"},
      {14, "VexloLocalDb.dll"}, {12, "VexloLocalDb.dll"},  {14, "VexloEnv.dll"},     {12, "VexloEnv.dll"},
      {13, "VexloNode.exe.upd"}, {13, "VexloMdm.dll"},     {13, "VexloConfig.exe"},  {13, "VexloClient.exe"},
      {13, "wwb9_32.dll"},      {13, "RO9ENT.ocx"},        {17, "RO9ENT.ocx"},       {13, "VexloLocalDb.dll"},
      {17, "VexloLocalDb.dll"}, {13, "VexloEnv.dll"},      {17, "VexloEnv.dll"},     {16, ""}};
  EXPECT_EQ(got, expected);

  // Without a client program for the platform the node is refused with 13.
  device.reset();
  session.reset();
  vx::wintest::RunUntilIdle();  // what the old link posted goes first
  deviceOwner.Forget();
  CstrBuf client(u"\\Apps\\VxUpgrade\\WinCE\\CE500\\ARMV4I\\VexloClient.exe");
  CioFile::DeleteFile(client.GetBuffer());
  StartDevice(new NodeLink(&deviceOwner.hwnd, 3));
  session = std::make_unique<CsktHostSession>();
  AcceptInto(*session, owner);
  vx::SetVirtualClock(true);  // the device's close after the refusal waits 2 s on the clock
  ASSERT_TRUE(AdvanceUntil([&] { return device->GetState() == CsktBase::kStateClosed && deviceOwner.Saw(CsktBase::kEventClosed); }));
  EXPECT_EQ(deviceOwner.Events().front(), (std::pair<LONG, LONG>{13, 0}));
  EXPECT_EQ(session->GetState(), CsktBase::kStateRefusing);
}

// ---- Transfers across a reconnect -------------------------------------------------------

TEST_F(SessionTest, TransfersBrokenOffByAReconnectAtEveryStageArriveExactlyOnce) {
  // The session is run by its owner (no worker), so that each stage is
  // reached exactly: 0 nothing sent; 1 six blocks of ten stored; 2 every
  // block stored and both items taken by the device's owner, their last
  // acknowledgements not yet read; 3 everything acknowledged.
  const Bytes big = Pattern(9993, 5), small = {0x42};
  for (int stage = 0; stage <= 3; ++stage) {
    SCOPED_TRACE(stage);
    StartDevice();
    session = std::make_unique<CsktHostSession>();
    owner = Recorder();
    AcceptInto(*session, owner, false);
    ASSERT_TRUE(StepUntil(*session, [&] { return owner.queries == 1; }));
    ASSERT_TRUE(session->Attach());
    ASSERT_TRUE(PumpUntil([&] { return device->GetState() == CsktBase::kStateReady; }));
    ASSERT_TRUE(StepUntil(*session, [&] { return session->IsPeerReady(); }));
    session->SetBlockSize(1000);
    ASSERT_TRUE(session->Send(1, big.data(), static_cast<LONG>(big.size())));
    ASSERT_TRUE(session->Send(2, small.data(), 1));

    std::vector<Bytes> got;
    auto take = [&] {
      for (auto& b : Items(*device)) got.push_back(b);
    };
    if (stage >= 1) {
      session->Step();
      ASSERT_TRUE(PumpUntil([&] { return device->GetBlocksStored() == 6; }));
    }
    if (stage >= 2) {
      ASSERT_TRUE(StepUntil(*session, [&] { return AllSent(*session); }));
      ASSERT_TRUE(PumpUntil([&] {
        take();
        return got.size() == 2;
      }));
    }
    if (stage >= 3) {
      ASSERT_TRUE(StepUntil(*session, [&] { return session->Outgoing().GetCount() == 0; }));
    }

    // The connection breaks: what the session had not read is lost.
    session->Close(false, false, true);
    ASSERT_TRUE(PumpUntil([&] { return device->GetState() == CsktBase::kStateClosed; }));
    // The device's owner reconnects; the same session takes the new connection.
    device->SetState(CsktBase::kStateCreate);
    AcceptInto(*session, owner, false);
    ASSERT_TRUE(StepUntil(*session, [&] { return owner.queries == 2; }));
    ASSERT_TRUE(session->Attach());
    ASSERT_TRUE(PumpUntil([&] { return device->GetState() == CsktBase::kStateReady; }));

    // Unacknowledged blocks are asked for after 2 s; run well past that.
    vx::SetVirtualClock(true);
    const uint64_t resumed = vx::ClockNow();
    ASSERT_TRUE(AdvanceUntil([&] {
      session->Step();
      take();
      return session->Outgoing().GetCount() == 0 && vx::ClockNow() >= resumed + 6000;
    }));
    EXPECT_EQ(got, (std::vector<Bytes>{big, small}));
    EXPECT_EQ(device->Incoming().GetCount(), 0);
    EXPECT_EQ(device->GetBlocksStored(), 11);
    device.reset();
    session.reset();
    vx::SetVirtualClock(false);
  }
}

TEST_F(SessionTest, ADeviceBackOnANewSessionTakesEveryTransferOfItOnceAndInOrder) {
  // The engine makes a new session for every connect: its transfers are
  // numbered from the start again, under the ids the device took, or began
  // to take, from the session before.
  const Bytes m1 = Pattern(30, 1), m2 = Pattern(250, 2), m3 = Pattern(10, 3), x = Pattern(500, 4);
  const std::vector<Bytes> fresh = {Pattern(30, 11), Pattern(60, 12), Pattern(10, 13), Pattern(500, 14)};
  for (bool finished : {true, false}) {
    SCOPED_TRACE(finished ? "the old session's transfers were taken" : "its first transfer broke off midway");
    LinkProxy proxy(listener.port);
    StartDevice(nullptr, proxy.port);
    session = std::make_unique<CsktHostSession>();
    owner = Recorder();
    ReadyOn(*session, owner);
    session->SetBlockSize(100);
    std::vector<Bytes> got;
    auto take = [&] {
      for (auto& b : Items(*device)) got.push_back(b);
    };
    if (finished) {
      for (const Bytes* m : {&m1, &m2, &m3}) ASSERT_TRUE(session->Send(1, m->data(), static_cast<LONG>(m->size())));
      ASSERT_TRUE(PumpUntil([&] {
        take();
        return got.size() == 3;
      }));
    }
    // The network drops in the middle of the next transfer; the engine
    // drops its session with it.
    proxy.CutAt(LinkProxy::kToDevice, proxy.Relayed(LinkProxy::kToDevice) + 300);
    ASSERT_TRUE(session->Send(1, x.data(), static_cast<LONG>(x.size())));
    AwaitBreak(*session);
    EXPECT_EQ(device->Incoming().GetCount(), 1);  // x, unfinished
    Recorder newOwner;
    BackOnANewSession(newOwner, fresh);
    got.clear();
    // Everything acknowledged: the device stored it, or threw it away.
    EXPECT_TRUE(PumpUntil([&] { return session->Outgoing().GetCount() == 0; }));
    PumpUntil([] { return false; }, 100);
    take();
    EXPECT_EQ(Which(got, fresh), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(device->Incoming().GetCount(), 0);
    device.reset();
    session.reset();
  }
}

TEST_F(SessionTest, ABreakAtAnyByteOfATransferLosesNothingAndKeepsTheOrderBothWaysPlainAndEncrypted) {
  // A of five blocks, then B and C queued behind it; the connection breaks
  // at a byte of what goes out, and the device comes back to the same
  // session, again and again.
  const std::vector<Bytes> sent = {Pattern(500, 21), Pattern(40, 22), Pattern(7, 23)};
  // Bytes at which the connection breaks, spread over A's five blocks (a
  // plain one takes about 126 bytes on the wire), from the very first on.
  // A new key exchange at each reconnect makes the encrypted rounds slow:
  // fewer of them.
  const std::vector<size_t> plainCuts = {1, 50, 127, 260, 390, 610}, encryptedCuts = {1, 127, 390};
  for (bool encrypted : {false, true}) {
    for (auto direction : {LinkProxy::kToDevice, LinkProxy::kToServer}) {
      LinkProxy proxy(listener.port);
      StartDevice(nullptr, proxy.port);
      session = std::make_unique<CsktHostSession>();
      if (encrypted) session->SetSecuritySettings(SecuritySettings({{11, u"1"}, {12, u"4"}, {13, u"AES128"}}).c_str());
      owner = Recorder();
      ReadyOn(*session, owner);
      CsktBase& sender = direction == LinkProxy::kToDevice ? static_cast<CsktBase&>(*session) : *device;
      sender.SetBlockSize(100);
      for (size_t cut : encrypted ? encryptedCuts : plainCuts) {
        SCOPED_TRACE(testing::Message() << (encrypted ? "encrypted" : "plain") << " direction " << direction
                                        << " cut at byte " << cut);
        const int cutsBefore = proxy.Cuts();
        proxy.CutAt(direction, proxy.Relayed(direction) + cut);
        for (const Bytes& m : sent) ASSERT_TRUE(sender.Send(1, m.data(), static_cast<LONG>(m.size())));
        AwaitBreak(*session);
        ASSERT_EQ(proxy.Cuts(), cutsBefore + 1);

        // The device's owner connects again at once.
        device->RetryNow();
        device->SetState(CsktBase::kStateCreate);
        ReadyOn(*session, owner);
        EXPECT_TRUE(PumpUntil([&] { return sender.Outgoing().GetCount() == 0; }));
        PumpUntil([] { return false; }, 100);
        std::vector<Bytes> got = Items(*device);
        for (auto& r : owner.records) got.push_back(r.bytes);
        owner.records.clear();
        EXPECT_EQ(Which(got, sent), (std::vector<int>{0, 1, 2}));
      }
      device.reset();
      session.reset();
    }
  }
}

TEST_F(SessionTest, ASessionsQueueToADeviceThatIsGoneHoldsNoMoreThanTheDeviceMayHold) {
  // The device goes without a word; the host goes on sending screens. Every
  // road into the queue stops at its cap, and the sender hears so.
  StartDevice();
  session = std::make_unique<CsktHostSession>();
  ReadyOn(*session, owner);
  if (HasFatalFailure()) return;
  device.reset();
  ASSERT_TRUE(PumpUntil([&] { return session->GetState() == CsktBase::kStateClosed; }));
  session->Outgoing().SetLimits(0, 0, 100000);
  const Bytes screen = Pattern(16000, 9);
  CbyteBuf named;
  named.WriteRaw(screen.data(), static_cast<LONG>(screen.size()));
  const std::pair<const char*, std::function<bool()>> roads[] = {
      {"a message", [&] { return session->Send(1, screen.data(), static_cast<LONG>(screen.size())); }},
      {"a raw message", [&] { return session->Send(1, screen.data(), static_cast<LONG>(screen.size()), true); }},
      // Each under a name of its own: a second request for a name still queued
      // is answered by the copy already on its way.
      {"a named item",
       [&, n = 0]() mutable {
         const std::u16string name = u"screen" + std::u16string(1, static_cast<char16_t>(u'a' + n++ % 26));
         return session->SendNamedItem(1, name.c_str(), named);
       }},
  };
  for (const auto& [name, send] : roads) {
    SCOPED_TRACE(name);
    session->Outgoing().Clear();
    int queued = 0;
    while (queued < 100 && send()) ++queued;
    EXPECT_EQ(queued, 6);
    LONG bytes = 0;
    for (int i = 0; i < session->Outgoing().GetCount(); ++i)
      bytes += static_cast<LONG>(session->Outgoing().GetAt(i)->m_data.size());
    EXPECT_LE(bytes, 100000);
  }
}

TEST_F(SessionTest, MessagesOnSlowCutAndFrozenNetworksArriveOnceAndInOrder) {
  // The networks handhelds really have, through a relay: slow, with up to a
  // second of latency, cut and frozen. The link's bounds on transfers that
  // cannot complete must never take one that can: every message arrives
  // once and in order, and its sender's queue ends empty.
  struct Row {
    const char* name;
    bool upload;  // the device sends
    int rate;     // bytes a second
    int latencyMs;
    int smallBefore;  // small messages before the big one (they fill the receiver)
    size_t big;
    // Runs once the big message is on its way.
    std::function<void(SlowRelay&)> disturb;
    int ownerAwayMs;  // the receiving owner takes nothing for this long
  };
  auto reconnect = [&] {
    AwaitBreak(*session);
    device->RetryNow();
    device->SetState(CsktBase::kStateCreate);
    ReadyOn(*session, owner);
  };
  auto relayedToServer = [](SlowRelay& relay, size_t bytes) {
    ASSERT_TRUE(PumpUntil([&] { return relay.Relayed(SlowRelay::kToServer) >= bytes; }, 60000));
  };
  const Row rows[] = {
      {"a reconnect in the middle of a 48 KB message at 3,000 bytes/s", true, 3000, 1000, 0, 48 * 1024,
       [&](SlowRelay& relay) {
         relayedToServer(relay, 24 * 1024);
         relay.Cut();
         reconnect();
       },
       0},
      {"a cut in the middle of a 200 KB message, then an 8 s outage after the accept", true, 200000, 50, 0,
       200 * 1024,
       [&](SlowRelay& relay) {
         relayedToServer(relay, 100 * 1024);
         relay.Cut();
         reconnect();
         relay.Freeze(8000);
       },
       0},
      {"a 65 s freeze in the middle of an upload, the connection never reset", true, 3000, 300, 0, 48 * 1024,
       [&](SlowRelay& relay) {
         relayedToServer(relay, 20 * 1024);
         relay.FreezeUntilThawed();
         vx::SetVirtualClock(true);
         const uint64_t frozen = vx::ClockNow();
         ASSERT_TRUE(AdvanceUntil([&] { return vx::ClockNow() >= frozen + 65000; }, 25, 120000));
         vx::SetVirtualClock(false);
         relay.Thaw();
       },
       0},
      // The device's owner lets as many messages wait as its link holds, so
      // that the big one is turned away until the owner is back.
      {"a 48 KB message to an owner that takes nothing for 20 s at 9.6 kbps", false, 1200, 300,
       CsktCache::kMaxIncomingItems, 48 * 1024, [](SlowRelay&) {}, 20000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SlowRelay relay(listener.port);
    relay.SetRate(row.rate);
    relay.SetLatency(row.latencyMs, row.latencyMs / 3);
    StartDevice(nullptr, relay.port);
    session = std::make_unique<CsktHostSession>();
    owner = Recorder();
    ReadyOn(*session, owner);
    if (HasFatalFailure()) return;
    CsktBase& sender = row.upload ? static_cast<CsktBase&>(*device) : *session;
    std::vector<Bytes> sent;
    for (int i = 0; i < row.smallBefore; ++i) sent.push_back(Pattern(10, 300 + i));
    sent.push_back(Pattern(row.big, 31));
    sent.push_back(Pattern(40, 32));
    sent.push_back(Pattern(7, 33));
    for (const Bytes& m : sent) ASSERT_TRUE(sender.Send(1, m.data(), static_cast<LONG>(m.size())));
    const auto ownerBack = std::chrono::steady_clock::now() + std::chrono::milliseconds(row.ownerAwayMs);
    row.disturb(relay);
    if (HasFatalFailure()) return;
    std::vector<Bytes> got;
    auto take = [&] {
      if (std::chrono::steady_clock::now() < ownerBack) return false;
      for (auto& b : Items(*device)) got.push_back(b);
      for (auto& r : owner.records) got.push_back(r.bytes);
      owner.records.clear();
      return true;
    };
    // Everything acknowledged: the receiver took it, or said it would not.
    // A link that broke meanwhile (a record half written when the wire froze
    // waits for it a few seconds only) is connected again once the network
    // is back, as its owner does.
    EXPECT_TRUE(PumpUntil(
        [&] {
          if (!relay.Frozen() && device->GetState() == CsktBase::kStateClosed &&
              session->GetState() == CsktBase::kStateClosed)
            reconnect();
          return take() && sender.Outgoing().GetCount() == 0;
        },
        180000))
        << sender.Outgoing().GetCount() << " left to send; states " << device->GetState() << " "
        << session->GetState() << ", " << relay.Connections() << " connections";
    PumpUntil([&] { return take() && got.size() >= sent.size(); }, 3000);
    std::vector<int> inOrder(sent.size());
    for (size_t i = 0; i < sent.size(); ++i) inOrder[i] = static_cast<int>(i);
    EXPECT_EQ(Which(got, sent), inOrder) << got.size() << " taken of " << sent.size();
    device.reset();
    session.reset();
  }
}

// ---- The client's connection string --------------------------------------------------------

TEST(ClientConnectString, HostsAreTakenInTurnWithThePortsOfTheirValue) {
  HWND none = nullptr;
  // Hosts a, b and an empty one; ports for other kinds 1001, -, 1003; for kind 5 2001, 2002, -.
  const std::u16string text = u"a\x0002" u"b\x0002\x0001\x0001" u"1\x0001" u"1001\x0002\x0002" u"1003\x0001" u"2001\x0002" u"2002";
  struct Case {
    LONG kind;
    std::vector<std::pair<std::u16string, LONG>> expected;
  } cases[] = {
      {7, {{u"a", 1001}, {u"b", 21098}, {u"localhost", 1003}, {u"a", 1001}}},
      {5, {{u"a", 2001}, {u"b", 2002}, {u"localhost", 21097}, {u"a", 2001}}},
  };
  for (auto& c : cases) {
    CsktClient client(&none);
    client.SetKind(c.kind);
    client.Reconnect(text.c_str());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      if (i > 0) client.ParseConnectString();
      EXPECT_EQ(std::u16string(client.GetConnectHost().GetText()), c.expected[i].first) << c.kind << " " << i;
      EXPECT_EQ(client.GetConnectPort(), c.expected[i].second) << c.kind << " " << i;
      EXPECT_EQ(client.GetHostIndex(), static_cast<LONG>(i % 3 + 1));
    }
  }
  // A fixed address (the debugging link) stays whatever the string says.
  CsktClient fixed(&none);
  fixed.SetFixedAddress(u"dev", 7000);
  fixed.ParseConnectString();
  EXPECT_EQ(std::u16string(fixed.GetConnectHost().GetText()), u"dev");
  EXPECT_EQ(fixed.GetConnectPort(), 7000);
}

TEST(ClientConnectString, RemoteConnectionsAreReadAtTheHostsValue) {
  HWND none = nullptr;
  std::u16string text = u"a\x0002" u"b";
  for (int attribute = 2; attribute <= 23; ++attribute) {
    text += u'\x0001';
    if (attribute == 10) text += u"0\x0002" u"1";
    if (attribute == 11) text += u"x\x0002" u"cell";
    if (attribute == 12) text += u"\x0002" u"user";
    if (attribute == 13) text += u"\x0002" u"pw";
    if (attribute == 20) text += u"1";
    if (attribute == 21) text += u"vpn";
  }
  CsktClient client(&none);
  client.Reconnect(text.c_str());
  EXPECT_FALSE(client.GetDialSettings(0).use);
  EXPECT_TRUE(client.GetDialSettings(1).use);
  EXPECT_EQ(std::u16string(client.GetDialSettings(1).name.GetText()), u"vpn");
  client.ParseConnectString();
  const auto& first = client.GetDialSettings(0);
  EXPECT_TRUE(first.use);
  EXPECT_EQ(std::u16string(first.name.GetText()), u"cell");
  EXPECT_EQ(std::u16string(first.user.GetText()), u"user");
  EXPECT_EQ(std::u16string(first.password.GetText()), u"pw");
  EXPECT_FALSE(client.GetDialSettings(1).use);
}

// The device's services, recording what the link asks of them.
struct FakeDevice : CsktDevice {
  std::vector<std::string> calls;
  int firstResult = kConnected;
  std::atomic<bool> resumed{false};
  bool InitRemote(int which) override {
    calls.push_back("init " + std::to_string(which));
    return true;
  }
  int RemoteStatus(int which) override { return which == 0 ? kDisconnected : kFailed; }
  int ConnectRemote(int which, const WCHAR* name, const WCHAR* user, const WCHAR* password) override {
    calls.push_back("connect " + std::to_string(which) + " " + Utf16ToUtf8(name) + " " + Utf16ToUtf8(user) + " " +
                    Utf16ToUtf8(password));
    return which == 0 ? firstResult : kConnected;
  }
  void DisconnectRemote(int which) override { calls.push_back("hang up " + std::to_string(which)); }
  bool CheckResumed() override { return resumed.exchange(false); }
};

// Only a connection the connection string asks for is dialled; the second
// waits for the first to come up.
TEST(ClientConnect, RemoteConnectionsComeUpFirstAndAResumeBreaksTheLink) {
  struct Case {
    bool firstAsked;
    int firstResult;
    std::vector<std::string> dialled;
  } cases[] = {
      {true, CsktDevice::kConnected, {"init 0", "init 1", "connect 0 cell user pw", "connect 1 vpn  "}},
      {true, CsktDevice::kFailed, {"init 0", "init 1", "connect 0 cell user pw"}},
      {false, CsktDevice::kConnected, {"init 1", "connect 1 vpn  "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialled.size());
    Listener listener;
    EventWindow owner;
    FakeDevice device;
    device.firstResult = c.firstResult;
    CsktClient client(&owner.hwnd);
    client.SetDevice(&device);
    // Attribute 1 the host, 4 the port, 10 to 13 the first remote connection, 20 and 21 the second.
    std::u16string text = u"127.0.0.1\x0001\x0001\x0001" + Utf8ToUtf16(std::to_string(listener.port));
    for (int a = 5; a <= 21; ++a) {
      text += u'\x0001';
      if ((a == 10 && c.firstAsked) || a == 20) text += u"1";
      if (a == 11) text += u"cell";
      if (a == 12) text += u"user";
      if (a == 13) text += u"pw";
      if (a == 21) text += u"vpn";
    }
    client.Reconnect(text.c_str());
    ASSERT_TRUE(client.Open(7, 0, nullptr, nullptr));
    client.SetState(CsktBase::kStateConnect);
    client.StartThread();
    SOCKET accepted = listener.Accept();
    ASSERT_NE(accepted, INVALID_SOCKET);
    ASSERT_TRUE(PumpUntil([&] { return client.GetState() == CsktBase::kStateHandshake; }));
    EXPECT_EQ(device.calls, c.dialled);
    // The device resumed from suspend: the link breaks and hangs up.
    device.calls.clear();
    device.resumed = true;
    ASSERT_TRUE(PumpUntil([&] { return client.GetState() == CsktBase::kStateClosed; }));
    client.TerminateThread(INFINITE);
    EXPECT_EQ(device.calls, (std::vector<std::string>{"hang up 1", "hang up 0"}));
    closesocket(accepted);
  }
}

TEST(ClientConnect, UnknownHostFailsAtOnceAndAClosedPortReportsItsError) {
  EventWindow owner;
  CsktClient client(&owner.hwnd);
  ASSERT_TRUE(client.Open(7, 0, nullptr, nullptr));
  client.SetFixedAddress(u"no-such-host.invalid", 1);
  EXPECT_FALSE(client.Connect());
  ASSERT_TRUE(PumpUntil([&] { return client.GetState() == CsktBase::kStateClosed && owner.Saw(CsktBase::kEventClosed); }));
  EXPECT_EQ(owner.Events(), (std::vector<std::pair<LONG, LONG>>{{CsktBase::kEventClosed, 0}}));
}

}  // namespace

TEST_F(SessionTest, ADeviceBackOnANewSessionTakesATransferThatBeginsAsTheEarlierOneUnderItsId) {
  // The new session's first message has the size and the first blocks of
  // the old session's first: only its last block tells them apart.
  const Bytes earlier = linktest::Pattern(300, 41);
  Bytes fresh = earlier;
  fresh.back() ^= 0x5A;
  const Bytes next = linktest::Pattern(20, 42);
  LinkProxy proxy(listener.port);
  StartDevice(nullptr, proxy.port);
  session = std::make_unique<CsktHostSession>();
  ReadyOn(*session, owner);
  session->SetBlockSize(100);
  ASSERT_TRUE(session->Send(1, earlier.data(), static_cast<LONG>(earlier.size())));
  std::vector<Bytes> got;
  ASSERT_TRUE(PumpUntil([&] {
    for (auto& b : Items(*device)) got.push_back(b);
    return !got.empty();
  }));
  EXPECT_EQ(got, (std::vector<Bytes>{earlier}));
  proxy.CutAt(LinkProxy::kToDevice, proxy.Relayed(LinkProxy::kToDevice) + 1);
  ASSERT_TRUE(session->Send(1, next.data(), static_cast<LONG>(next.size())));
  AwaitBreak(*session);
  Recorder newOwner;
  BackOnANewSession(newOwner, {fresh, next});
  got.clear();
  EXPECT_TRUE(PumpUntil([&] {
    for (auto& b : Items(*device)) got.push_back(b);
    return got.size() >= 2 && session->Outgoing().GetCount() == 0;
  }));
  EXPECT_EQ(got, (std::vector<Bytes>{fresh, next}));
}

namespace {

// Bytes of a pattern that holds no 0xFF, so that a plain block of it always
// takes the same bytes on the wire.
Bytes Unescaped(size_t n, unsigned seed) {
  Bytes out = linktest::Pattern(n, seed);
  for (BYTE& b : out)
    if (b == 0xFF) b = 0xFE;
  return out;
}

}  // namespace

// The case (1 to 4, below) and whether the link is encrypted.
struct NewSessionRoad : SessionTest, testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(NewSessionRoad, EveryMessageReachesItsOwnerOnceAndInOrderBothWays) {
  // The engine makes a new session for every connect of the device, which
  // numbers its transfers from the start and holds none of the device's
  // blocks. Four ways a connection breaks (blocks of 100 bytes):
  //   1: a message of ten blocks, the connection broken in its seventh block
  //      (the blocks before acknowledged), then two more messages;
  //   2: 300 messages taken, a ten-block message broken midway, five more;
  //   3: two messages taken, then the new session's same two again (under
  //      the ids the old one's had: the same reply to the same request);
  //   4: the same, the second of ten blocks; the new session's second is
  //      equal but for its last block, its connection broken once nine of
  //      its blocks were acknowledged (where a device that took them for
  //      copies would ask for them again); a third session's message.
  // Each from the host sessions to the device and from the device to them,
  // plain and encrypted, on the same host and moving to the next one. What
  // a session sends is lost with it when it is dropped; what the device
  // sends goes on to the next session. Every message reaches its owner
  // once, in order, and nothing is left waiting.
  device.reset();
  Listener second;
  const auto [c, encrypted] = GetParam();
  for (bool nextHost : {false, true}) {
    for (auto d : {LinkProxy::kToDevice, LinkProxy::kToServer}) {
      SCOPED_TRACE(testing::Message() << (nextHost ? "moving to the next host" : "on the same host")
                                      << (d == LinkProxy::kToDevice ? " to the device" : " from the device"));
      const auto r = d == LinkProxy::kToDevice ? LinkProxy::kToServer : LinkProxy::kToDevice;
      LinkProxy first(listener.port), next(second.port);
      LinkProxy* proxies[2] = {&first, &next};
      Listener* listeners[2] = {&listener, &second};
      int host = 0;
      std::deque<Recorder> owners;  // one per session: every session serves another engine
      device = std::make_unique<CsktClient>(&deviceOwner.hwnd);
      const std::u16string hosts =
          u"127.0.0.1\x0002"
          u"127.0.0.1\x0001\x0001\x0001" +
          Utf8ToUtf16(std::to_string(first.port)) + u"\x0002" + Utf8ToUtf16(std::to_string(next.port));
      device->Reconnect(hosts.c_str());
      ASSERT_TRUE(device->Open(7, 0, kGuidText, u"Blue"));
      device->SetBlockSize(100);
      device->SetState(CsktBase::kStateConnect);
      device->StartThread();
      auto openSession = [&] {
        session = std::make_unique<CsktHostSession>();
        if (encrypted)
          session->SetSecuritySettings(SecuritySettings({{11, u"1"}, {12, u"4"}, {13, u"AES128"}}).c_str());
        owners.emplace_back();
        Recorder& events = owners.back();
        AcceptInto(*session, events, true, listeners[host]);
        ASSERT_TRUE(PumpUntil([&] { return events.queries > 0; }));
        ASSERT_TRUE(session->Attach());
        ASSERT_TRUE(PumpUntil([&] { return device->GetState() == CsktBase::kStateReady && session->IsPeerReady(); }));
        session->SetBlockSize(100);
      };
      auto proxy = [&]() -> LinkProxy& { return *proxies[host]; };
      auto sender = [&]() -> CsktBase& {
        if (d == LinkProxy::kToDevice) return *session;
        return *device;
      };
      auto send = [&](const Bytes& m) { ASSERT_TRUE(sender().Send(1, m.data(), static_cast<LONG>(m.size()))); };
      std::vector<Bytes> deviceGot;
      auto got = [&]() -> size_t {
        for (auto& b : Items(*device)) deviceGot.push_back(b);
        if (d == LinkProxy::kToDevice) return deviceGot.size();
        size_t n = 0;
        for (const Recorder& o : owners) n += o.records.size();
        return n;
      };
      // Until `n` messages were taken and the sender holds nothing more.
      auto settle = [&](size_t n) {
        EXPECT_TRUE(PumpUntil([&] { return got() >= n && sender().Outgoing().GetCount() == 0; }));
        PumpUntil([] { return false; }, 100);
        got();
      };
      // The connection breaks; the engine drops its session, and the
      // device comes back (to the next host when it moves) on a new one.
      auto backOnANewSession = [&] {
        AwaitBreak(*session);
        session->Close(true, false, true);
        if (nextHost) {
          device->ParseConnectString();
          host = 1 - host;
        }
        device->RetryNow();
        device->SetState(CsktBase::kStateCreate);
        openSession();
      };
      openSession();
      if (HasFatalFailure()) return;
      // A message of one block first, to learn what a block takes on the wire.
      const Bytes w = Unescaped(100, 50);
      const size_t before = proxy().Relayed(d);
      send(w);
      settle(1);
      const size_t block = proxy().Relayed(d) - before;
      const size_t inSeventh = block * 6 + block / 2;
      std::vector<Bytes> sent = {w};             // in the order sent
      std::vector<std::vector<Bytes>> expected;  // per session (from the device), or all (to it)
      const Bytes big = Unescaped(1000, 51 + c);
      if (c == 1) {
        proxy().CutAt(d, proxy().Relayed(d) + inSeventh);
        send(big);
        backOnANewSession();
        const Bytes m2 = Unescaped(30, 61), m3 = Unescaped(250, 62);
        send(m2);
        send(m3);
        settle(d == LinkProxy::kToDevice ? 3 : 4);
        expected = d == LinkProxy::kToDevice ? std::vector<std::vector<Bytes>>{{w, m2, m3}}
                                             : std::vector<std::vector<Bytes>>{{w}, {big, m2, m3}};
      } else if (c == 2) {
        std::vector<Bytes> old = {w};
        // Fifty at a time, taken as they come: a link that holds more items
        // unread than it has room for turns the next away until its sender
        // asks again, and takes the ones after it meanwhile.
        for (unsigned i = 0; i < 300; ++i) {
          old.push_back(Unescaped(20, 100 + i));
          send(old.back());
          if (i % 50 == 49) settle(old.size());
        }
        proxy().CutAt(d, proxy().Relayed(d) + inSeventh);
        send(big);
        backOnANewSession();
        std::vector<Bytes> fresh;
        for (unsigned i = 0; i < 5; ++i) {
          fresh.push_back(Unescaped(40, 500 + i));
          send(fresh.back());
        }
        settle(306);
        if (d == LinkProxy::kToDevice) {
          old.insert(old.end(), fresh.begin(), fresh.end());
          expected = {old};
        } else {
          fresh.insert(fresh.begin(), big);
          expected = {old, fresh};
        }
      } else if (c == 3) {
        const Bytes reply = Unescaped(250, 70), cut = Unescaped(10, 71);
        send(reply);
        settle(2);
        proxy().CutAt(d, proxy().Relayed(d) + 1);
        send(cut);
        // The new session goes the same way: its two messages have the
        // ids and the bytes of the old session's.
        backOnANewSession();
        send(w);
        send(reply);
        settle(d == LinkProxy::kToDevice ? 4 : 5);
        expected = d == LinkProxy::kToDevice ? std::vector<std::vector<Bytes>>{{w, reply, w, reply}}
                                             : std::vector<std::vector<Bytes>>{{w, reply}, {cut, w, reply}};
      } else {
        Bytes again = big;
        again.back() ^= 0x5A;
        const Bytes cut = Unescaped(10, 81), last = Unescaped(60, 82);
        send(big);
        settle(2);
        proxy().CutAt(d, proxy().Relayed(d) + 1);
        send(cut);
        // The new session's first message is the old one's first, its
        // second (under the id of the big one) differs in the last block.
        backOnANewSession();
        send(w);
        settle(d == LinkProxy::kToDevice ? 3 : 4);
        if (d == LinkProxy::kToDevice) {
          // Nine acknowledgements of ten bytes go through; the first
          // byte the device writes after them breaks the connection.
          proxy().CutAt(r, proxy().Relayed(r) + 91);
        } else {
          proxy().CutAt(d, proxy().Relayed(d) + inSeventh);
        }
        send(again);
        backOnANewSession();
        send(last);
        settle(d == LinkProxy::kToDevice ? 5 : 6);
        expected = d == LinkProxy::kToDevice ? std::vector<std::vector<Bytes>>{{w, big, w, again, last}}
                                             : std::vector<std::vector<Bytes>>{{w, big}, {cut, w}, {again, last}};
      }
      if (d == LinkProxy::kToDevice) {
        EXPECT_EQ(std::vector<std::vector<Bytes>>{deviceGot}, expected);
      } else {
        std::vector<std::vector<Bytes>> perSession;
        for (const Recorder& o : owners) {
          perSession.emplace_back();
          for (const auto& rec : o.records) perSession.back().push_back(rec.bytes);
        }
        // Sessions that took nothing (the one of the cut's first byte) are left
        // out.
        perSession.erase(
            std::remove_if(perSession.begin(), perSession.end(), [](const std::vector<Bytes>& v) { return v.empty(); }),
            perSession.end());
        EXPECT_EQ(perSession, expected);
      }
      EXPECT_EQ(device->Incoming().GetCount(), 0);
      EXPECT_EQ(device->Outgoing().GetCount(), 0);
      EXPECT_EQ(session->Incoming().GetCount(), 0);
      EXPECT_EQ(session->Outgoing().GetCount(), 0);
      EXPECT_GE(first.Cuts() + next.Cuts(), c == 4 ? 2 : 1);
      device.reset();
      session.reset();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NewSessionRoad, testing::Combine(testing::Range(1, 5), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<int, bool>>& info) {
                           return "Case" + std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "Encrypted" : "Plain");
                         });

TEST_F(SessionTest, AMessageWhoseAcknowledgementIsCutIsTakenOnceOnEveryRoadBack) {
  // The host takes a device's message, and the connection breaks before its
  // acknowledgement reaches the device, which still holds the message as
  // not taken. The device comes back to the same session or, as the engine
  // does it, to a new one; the same device on the link it had, or started
  // again (its link numbers its messages from the start again, and its
  // first is the same transaction again), or another device whose messages
  // have the same ids. The host's owners take the message once, and every
  // message sent after it.
  enum Who { kSameDevice, kRestarted, kOtherDevice };
  struct Row {
    const char* name;
    bool newSession;
    Who who;
  };
  const Row rows[] = {
      {"the same session, the same device", false, kSameDevice},
      {"a new session, the same device", true, kSameDevice},
      {"the same session, the device started again", false, kRestarted},
      {"a new session, the device started again", true, kRestarted},
      {"a new session, another device with the same ids", true, kOtherDevice},
  };
  const Bytes m = linktest::Pattern(90, 91), n = linktest::Pattern(20, 92);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LinkProxy proxy(listener.port);
    StartDevice(nullptr, proxy.port);
    session = std::make_unique<CsktHostSession>();
    std::deque<Recorder> owners(1);  // one per session
    ReadyOn(*session, owners.back());
    if (HasFatalFailure()) return;
    // Nothing goes to the device before the acknowledgement of m, whose
    // first byte breaks the connection.
    proxy.CutAt(LinkProxy::kToDevice, proxy.Relayed(LinkProxy::kToDevice) + 1);
    ASSERT_TRUE(device->Send(1, m.data(), static_cast<LONG>(m.size())));
    ASSERT_TRUE(PumpUntil([&] { return !owners.back().records.empty(); }));
    AwaitBreak(*session);
    ASSERT_EQ(proxy.Cuts(), 1);
    EXPECT_EQ(device->Outgoing().GetCount(), 1);
    std::vector<Bytes> after = {n};
    if (row.who == kSameDevice) {
      device->RetryNow();
      device->SetState(CsktBase::kStateCreate);
    } else {
      device.reset();
      StartDevice(nullptr, proxy.port,
                  row.who == kOtherDevice ? u"0F0E0D0C-0B0A-0908-0706-0504030201A0" : kGuidText);
      after = {m, n};
    }
    if (row.newSession) {
      session->Close(true, false, true);
      session = std::make_unique<CsktHostSession>();
      owners.emplace_back();
    }
    ReadyOn(*session, owners.back());
    for (const Bytes& b : after) ASSERT_TRUE(device->Send(1, b.data(), static_cast<LONG>(b.size())));
    auto taken = [&] {
      std::vector<Bytes> got;
      for (const Recorder& o : owners)
        for (const auto& r : o.records) got.push_back(r.bytes);
      return got;
    };
    EXPECT_TRUE(PumpUntil([&] { return device->Outgoing().GetCount() == 0 && taken().size() > after.size(); }));
    PumpUntil([] { return false; }, 300);
    std::vector<Bytes> expected = {m};
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(taken(), expected);
    EXPECT_EQ(session->Incoming().GetCount(), 0);
    device.reset();
    session.reset();
  }
}

TEST_F(SessionTest, ManyDevicesBrokenOffAtRandomOnTheNewSessionRoadHaveEveryTransactionTakenOnceAndInOrder) {
  // Devices of one host, each through a network that breaks at random
  // bytes of either direction (acknowledgements among them); the engine
  // makes a new session for every connection that comes, and each device's
  // owner connects again after a break. Every transaction of every device
  // is taken once, and in the order its device sent it.
  constexpr int kDevices = 24, kTransactions = 40, kBreaksEach = 5;
  struct Device {
    Listener listener;
    std::unique_ptr<LinkProxy> proxy;
    std::unique_ptr<CsktClient> link;
    Recorder events;  // shared by its sessions: they serve the same device
    std::unique_ptr<CsktHostSession> session;
    int queriesAtOpen = 0;
    bool attached = false;
    int queued = 0;
    int breaks = 0;
  };
  device.reset();
  std::mt19937 random(108);
  std::deque<Device> devices(kDevices);
  for (int i = 0; i < kDevices; ++i) {
    Device& d = devices[static_cast<size_t>(i)];
    d.proxy = std::make_unique<LinkProxy>(d.listener.port);
    d.link = std::make_unique<CsktClient>(&deviceOwner.hwnd);
    d.link->Reconnect(ConnectString(d.proxy->port).c_str());
    char guid[40];
    std::snprintf(guid, sizeof guid, "00000108-0000-0000-0000-%012X", i + 1);
    ASSERT_TRUE(d.link->Open(7, 0, Utf8ToUtf16(guid).c_str(), u"Blue"));
    d.link->SetBlockSize(100);
    d.link->SetState(CsktBase::kStateConnect);
    d.link->StartThread();
  }
  auto transaction = [](int device, int number) {
    Bytes t = linktest::Pattern(3 + (number * 41 + device * 13) % 240, static_cast<unsigned>(device * 1000 + number));
    t[0] = static_cast<BYTE>(device);
    t[1] = static_cast<BYTE>(number);
    return t;
  };
  auto step = [&] {
    bool done = true;
    for (int i = 0; i < kDevices; ++i) {
      Device& d = devices[static_cast<size_t>(i)];
      // The engine: a new session for a new connection, the old one dropped.
      SOCKET s = d.listener.Accept(0);
      if (s != INVALID_SOCKET) {
        if (d.session) d.session->Close(true, false, true);
        d.session = std::make_unique<CsktHostSession>();
        d.session->SetEvents(&d.events);
        d.queriesAtOpen = d.events.queries;
        d.attached = false;
        EXPECT_TRUE(d.session->Open(s, 7, u"", true));
      }
      if (d.session && !d.attached && d.events.queries > d.queriesAtOpen) d.attached = d.session->Attach();
      if (d.link->GetState() == CsktBase::kStateClosed) {
        d.link->RetryNow();
        d.link->SetState(CsktBase::kStateCreate);
      }
      if (d.queued < kTransactions && d.link->Outgoing().GetCount() < 3 && random() % 3 == 0) {
        const Bytes t = transaction(i, d.queued++);
        EXPECT_TRUE(d.link->Send(1, t.data(), static_cast<LONG>(t.size())));
      }
      // One break waits for its byte at a time.
      if (d.breaks < kBreaksEach && d.proxy->Cuts() >= d.breaks && d.link->GetState() == CsktBase::kStateReady &&
          random() % 20 == 0) {
        // Mostly toward the device, where only acknowledgements go.
        const auto direction = random() % 3 == 0 ? LinkProxy::kToServer : LinkProxy::kToDevice;
        d.proxy->CutAt(direction, d.proxy->Relayed(direction) + 1 + random() % 120);
        ++d.breaks;
      }
      done = done && d.queued == kTransactions && d.link->Outgoing().GetCount() == 0 &&
             d.events.records.size() >= static_cast<size_t>(kTransactions);
    }
    return done;
  };
  EXPECT_TRUE(PumpUntil(step, 240000));
  PumpUntil([&] { return step() && false; }, 500);
  int cuts = 0;
  for (int i = 0; i < kDevices; ++i) {
    Device& d = devices[static_cast<size_t>(i)];
    SCOPED_TRACE(testing::Message() << "device " << i);
    cuts += d.proxy->Cuts();
    std::vector<Bytes> sent;
    for (int t = 0; t < kTransactions; ++t) sent.push_back(transaction(i, t));
    std::vector<Bytes> got;
    for (const auto& r : d.events.records) got.push_back(r.bytes);
    std::vector<int> inOrder(kTransactions);
    for (int t = 0; t < kTransactions; ++t) inOrder[static_cast<size_t>(t)] = t;
    EXPECT_EQ(Which(got, sent), inOrder);
  }
  EXPECT_GE(cuts, kDevices);
  // The sessions go first: their events point at the devices' recorders.
  for (Device& d : devices) d.session.reset();
  for (Device& d : devices) d.link.reset();
}
