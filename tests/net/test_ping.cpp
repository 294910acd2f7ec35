// The ping helper against a stand-in ICMP socket (replies, foreign and
// malformed datagrams, silence on the virtual clock) and against the host's
// own sockets on 127.0.0.1 where the host allows them; the worker form's
// message; the address watch on a stand-in address table and the virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/CioIpWatch.h"
#include "net/CioPing.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Thread.h"
#include "platform/net/Icmp.h"
#include "platform/net/Winsock.h"
#include "platform/window/TestHarness.h"

namespace {

using Bytes = std::vector<BYTE>;

constexpr UINT kReplyMessage = WM_USER + 77;

USHORT OwnId() { return LOWORD(GetCurrentProcessId()); }
uint32_t Addr(const char* text) { return inet_addr(text); }

// An IPv4 datagram around an ICMP message: header of `ihl` words, then it.
Bytes Datagram(const Bytes& icmp, int ihl = 5, BYTE versionNibble = 4) {
  Bytes d(static_cast<size_t>(ihl) * 4, 0);
  if (d.empty()) d.resize(1);
  d[0] = static_cast<BYTE>((versionNibble << 4) | (ihl & 0x0F));
  d.insert(d.end(), icmp.begin(), icmp.end());
  return d;
}

// An ICMP message: type, code, checksum 0, identifier, sequence, data.
Bytes Icmp(BYTE type, USHORT id, USHORT seq, size_t dataLen = 36) {
  Bytes m = {type, 0, 0, 0, BYTE(id >> 8), BYTE(id & 0xFF), BYTE(seq >> 8), BYTE(seq & 0xFF)};
  m.resize(8 + dataLen, 0x45);
  return m;
}

Bytes GoodReply() { return Datagram(Icmp(0, OwnId(), 0)); }

// ---- The stand-in socket ---------------------------------------------------------

struct Incoming {
  Bytes bytes;
  uint32_t from = 0;
  int error = 0;  // returned instead of a datagram
};

struct FakeNet {
  std::mutex lock;
  int opens = 0;
  int openError = 0;  // != 0: opening fails with it
  int sendError = 0;
  std::vector<Bytes> sent;
  std::vector<uint32_t> sentTo;
  std::deque<Incoming> inbox;
  // Called for each request sent; may queue what comes back.
  std::function<void(FakeNet&, const Bytes&, uint32_t)> answer;

  void Queue(Bytes b, uint32_t from, int error = 0) { inbox.push_back(Incoming{std::move(b), from, error}); }
  size_t SentCount() {
    std::lock_guard<std::mutex> g(lock);
    return sent.size();
  }
};

class FakeSocket : public vx::net::IcmpSocket {
 public:
  explicit FakeSocket(std::shared_ptr<FakeNet> net) : m_net(std::move(net)) {}
  int Send(const BYTE* message, int len, uint32_t to) override {
    std::lock_guard<std::mutex> g(m_net->lock);
    if (m_net->sendError) return m_net->sendError;
    Bytes b(message, message + len);
    m_net->sent.push_back(b);
    m_net->sentTo.push_back(to);
    if (m_net->answer) m_net->answer(*m_net, b, to);
    return 0;
  }
  int Receive(BYTE* buf, int len, int* got, uint32_t* from) override {
    std::lock_guard<std::mutex> g(m_net->lock);
    if (m_net->inbox.empty()) return WSAEWOULDBLOCK;
    Incoming in = m_net->inbox.front();
    m_net->inbox.pop_front();
    if (in.error) return in.error;
    const int n = std::min<int>(len, static_cast<int>(in.bytes.size()));
    std::memcpy(buf, in.bytes.data(), static_cast<size_t>(n));
    *got = n;
    *from = in.from;
    return static_cast<int>(in.bytes.size()) > len ? WSAEMSGSIZE : 0;
  }

 private:
  std::shared_ptr<FakeNet> m_net;
};

// Echoes a request back as the host would: the same identifier, sequence and data.
void EchoBack(FakeNet& net, const Bytes& req, uint32_t to) {
  Bytes reply = req;
  reply[0] = 0;
  net.Queue(Datagram(reply), to);
}

struct PingTest : testing::Test {
  std::shared_ptr<FakeNet> net = std::make_shared<FakeNet>();
  int starts = 0;  // every ping matches its WSAStartup with WSACleanup
  void SetUp() override {
    starts = vx::net::WinsockStartCount();
    auto n = net;
    vx::net::SetIcmpSocketFactory([n](int* error) -> std::unique_ptr<vx::net::IcmpSocket> {
      std::lock_guard<std::mutex> g(n->lock);
      ++n->opens;
      if (n->openError) {
        *error = n->openError;
        return nullptr;
      }
      *error = 0;
      return std::make_unique<FakeSocket>(n);
    });
  }
  void TearDown() override {
    vx::net::SetIcmpSocketFactory(nullptr);
    vx::net::SetIcmpSocketKinds(vx::net::kIcmpDatagramKind | vx::net::kIcmpRawKind);
    vx::SetVirtualClock(false);
    EXPECT_EQ(vx::net::WinsockStartCount(), starts);
  }
};

// Runs `work` on a thread while the virtual clock is moved on to each deadline
// someone waits for; returns once it has ended (bounded in real time).
bool RunOnVirtualClock(const std::function<void()>& work) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    work();
    done = true;
  });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done && std::chrono::steady_clock::now() < until) {
    if (!vx::AdvanceClockToNextDeadline()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  t.join();
  return done;
}

// ---- The request and the reply check ----------------------------------------------

TEST(PingBytes, RequestIsTheFortyFourByteEcho) {
  BYTE buf[CioPing::kBufferSize] = {};
  CioPing::BuildRequest(buf, 0x1234, 0x01020304);
  // Checksum by hand: 0800 + 1234 + 0000 + 0102 + 0304 + 16 x 4545 = 4728A,
  // folded 728E, complemented 8D71.
  Bytes expected = {8, 0, 0x8D, 0x71, 0x12, 0x34, 0, 0, 1, 2, 3, 4};
  expected.resize(44, 0x45);
  EXPECT_EQ(Bytes(buf, buf + 44), expected);
  EXPECT_EQ(buf[44], 0);  // nothing beyond the 44 bytes
  EXPECT_EQ(vx::net::InternetChecksum(buf, 44), 0);
}

TEST(PingBytes, ReplyCheck) {
  const USHORT id = 0xBEEF;
  struct Case {
    const char* what;
    Bytes datagram;
    bool ok;
  };
  Bytes withOptions = Datagram(Icmp(0, id, 0), 6);
  Bytes runt = Datagram(Icmp(0, id, 0, 0));
  runt.pop_back();  // 7 bytes of ICMP header
  Bytes longHeaderShortBody = Datagram(Icmp(0, id, 0, 0));
  longHeaderShortBody[0] = 0x4F;  // claims a 60-byte header in a 28-byte datagram
  const Case cases[] = {
      {"echo reply", Datagram(Icmp(0, id, 0)), true},
      {"echo reply, bare header", Datagram(Icmp(0, id, 0, 0)), true},
      {"echo reply after IP options", withOptions, true},
      {"our own request", Datagram(Icmp(8, id, 0)), false},
      {"unreachable", Datagram(Icmp(3, id, 0)), false},
      {"another identifier", Datagram(Icmp(0, id ^ 1, 0)), false},
      {"another sequence", Datagram(Icmp(0, id, 1)), false},
      {"ICMP header cut short", runt, false},
      {"header longer than the datagram", longHeaderShortBody, false},
      {"header length under 20", Datagram(Icmp(0, id, 0), 4), false},
      {"not IPv4", Datagram(Icmp(0, id, 0), 5, 6), false},
      {"one byte", Bytes{0x45}, false},
      {"nothing", Bytes{}, false},
  };
  for (auto& c : cases)
    EXPECT_EQ(CioPing::CheckReply(c.datagram.data(), static_cast<int>(c.datagram.size()), id), c.ok) << c.what;
  EXPECT_FALSE(CioPing::CheckReply(nullptr, 28, id));
}

// ---- Ping over the stand-in ---------------------------------------------------------

TEST_F(PingTest, AnsweredEcho) {
  net->answer = EchoBack;
  CioPing ping;
  EXPECT_TRUE(ping.Start(u"10.1.2.3", 500, nullptr, 0));
  ASSERT_EQ(net->sent.size(), 1u);
  EXPECT_EQ(net->sentTo[0], Addr("10.1.2.3"));
  const Bytes& req = net->sent[0];
  ASSERT_EQ(req.size(), 44u);
  EXPECT_EQ(req[0], 8);
  EXPECT_EQ((req[4] << 8) | req[5], OwnId());
  EXPECT_EQ(vx::net::InternetChecksum(req.data(), req.size()), 0);
}

TEST_F(PingTest, ForeignAndMalformedDatagramsAreSkipped) {
  net->answer = [](FakeNet& n, const Bytes& req, uint32_t to) {
    Bytes ownRequest = Datagram(req);
    n.Queue(ownRequest, to);                                           // a raw socket sees its own request
    n.Queue(Datagram(Icmp(0, OwnId() ^ 0x8000, 0)), to);               // another program's reply
    n.Queue(Datagram(Icmp(0, OwnId(), 9)), to);                        // another sequence
    n.Queue(Bytes{0x45, 0, 0}, to);                                    // a runt
    n.Queue(GoodReply(), Addr("10.9.9.9"));                            // our id, but from another host
    n.Queue(Bytes(CioPing::kBufferSize + 10, 0x45), to, WSAEMSGSIZE);  // too big for the buffer
    n.Queue(Bytes(2000, 0), to);                                       // truncated by the socket
    EchoBack(n, req, to);
  };
  CioPing ping;
  EXPECT_TRUE(ping.Start(u"10.1.2.3", 500, nullptr, 0));
  EXPECT_TRUE(net->inbox.empty());
}

TEST_F(PingTest, SilenceTimesOutOnTheClock) {
  vx::SetVirtualClock(true);
  // Only junk comes back: the ping still waits for the whole time-out.
  net->answer = [](FakeNet& n, const Bytes&, uint32_t to) { n.Queue(Datagram(Icmp(0, OwnId(), 3)), to); };
  CioPing ping;
  bool result = true;
  uint64_t start = vx::ClockNow(), end = 0;
  ASSERT_TRUE(RunOnVirtualClock([&] {
    result = ping.Start(u"192.0.2.1", 300, nullptr, 0);
    end = vx::ClockNow();
  }));
  EXPECT_FALSE(result);
  EXPECT_GE(end - start, 300u);
  EXPECT_LT(end - start, 300u + 50u);
  EXPECT_EQ(net->SentCount(), 1u);
}

TEST_F(PingTest, FailuresBeforeAnyWait) {
  struct Case {
    const char* what;
    const char16_t* host;
    int openError, sendError;
  };
  const Case cases[] = {
      {"no ICMP socket", u"10.1.2.3", WSAEACCES, 0},
      {"send refused", u"10.1.2.3", 0, WSAEHOSTUNREACH},
      {"empty host", u"", 0, 0},
      {"blank host", u"   ", 0, 0},
      // A label over 63 characters cannot be asked of any name server.
      {"name that does not resolve",
       u"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.invalid", 0, 0},
  };
  for (auto& c : cases) {
    {
      std::lock_guard<std::mutex> g(net->lock);
      net->openError = c.openError;
      net->sendError = c.sendError;
      net->sent.clear();
    }
    CioPing ping;
    // A wait would never end: the virtual clock stands still.
    vx::SetVirtualClock(true);
    EXPECT_FALSE(ping.Start(c.host, 60000, nullptr, 0)) << c.what;
    vx::SetVirtualClock(false);
    EXPECT_EQ(net->SentCount(), 0u) << c.what;
  }
  CioPing ping;
  EXPECT_FALSE(ping.Start(nullptr, 100, nullptr, 0));
}

TEST_F(PingTest, SocketErrorWhileWaitingFails) {
  net->answer = [](FakeNet& n, const Bytes&, uint32_t to) { n.Queue({}, to, WSAEHOSTUNREACH); };
  vx::SetVirtualClock(true);
  CioPing ping;
  EXPECT_FALSE(ping.Start(u"10.1.2.3", 60000, nullptr, 0));
}

TEST_F(PingTest, HostsSocketsUnavailableFailCleanly) {
  vx::net::SetIcmpSocketFactory(nullptr);
  vx::net::SetIcmpSocketKinds(0);
  int error = 0;
  EXPECT_EQ(vx::net::OpenIcmpSocket(&error), nullptr);
  EXPECT_EQ(error, WSAEACCES);
  CioPing ping;
  EXPECT_FALSE(ping.Start(u"127.0.0.1", 1000, nullptr, 0));
}

// ---- The worker and its message ---------------------------------------------------------

struct ReplyWindow {
  HWND hwnd = nullptr;
  static std::vector<MSG>& Seen() {
    static std::vector<MSG> v;
    return v;
  }
  static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == kReplyMessage) {
      Seen().push_back(MSG{h, msg, w, l, 0, {}});
      return 0;
    }
    return DefWindowProcW(h, msg, w, l);
  }
  ReplyWindow() {
    static const bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = Proc;
      wc.lpszClassName = u"VxPingReplies";
      return RegisterClassW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    hwnd = CreateWindowExW(0, u"VxPingReplies", nullptr, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    Seen().clear();
  }
  ~ReplyWindow() { DestroyWindow(hwnd); }
  // Pumps (moving the virtual clock on when it is virtual) until a reply came.
  bool AwaitReply() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      vx::wintest::RunUntilIdle();
      if (!Seen().empty()) return true;
      if (!vx::IsVirtualClock() || !vx::AdvanceClockToNextDeadline())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }
};

TEST_F(PingTest, WorkerPostsTheResult) {
  struct Case {
    const char* what;
    bool answers;
    WPARAM expected;
  };
  const Case cases[] = {{"answered", true, 1}, {"silent", false, 0}};
  for (auto& c : cases) {
    vx::SetVirtualClock(true);
    net->answer = c.answers ? std::function<void(FakeNet&, const Bytes&, uint32_t)>(EchoBack) : nullptr;
    ReplyWindow window;
    CioPing ping;
    const uint64_t start = vx::ClockNow();
    ASSERT_TRUE(ping.Start(u"10.1.2.3", 400, window.hwnd, kReplyMessage)) << c.what;
    ASSERT_TRUE(window.AwaitReply()) << c.what;
    ASSERT_EQ(ReplyWindow::Seen().size(), 1u) << c.what;
    EXPECT_EQ(ReplyWindow::Seen()[0].hwnd, window.hwnd);
    EXPECT_EQ(ReplyWindow::Seen()[0].wParam, c.expected) << c.what;
    EXPECT_EQ(ReplyWindow::Seen()[0].lParam, 0) << c.what;
    if (!c.answers) {
      EXPECT_GE(vx::ClockNow() - start, 400u);
    }
    vx::SetVirtualClock(false);
  }
}

TEST_F(PingTest, RestartAndDestructionStopTheRunningWorker) {
  vx::SetVirtualClock(true);  // the silent host's wait never ends by itself
  ReplyWindow window;
  {
    CioPing ping;
    ASSERT_TRUE(ping.Start(u"10.1.2.3", 60000, window.hwnd, kReplyMessage));
    // A second start stops the first run, which posts nothing. (The answer
    // changes under the fake's lock: the first run may be sending.)
    {
      std::lock_guard<std::mutex> g(net->lock);
      net->answer = EchoBack;
    }
    ASSERT_TRUE(ping.Start(u"10.1.2.4", 60000, window.hwnd, kReplyMessage));
    ASSERT_TRUE(window.AwaitReply());
    ASSERT_EQ(ReplyWindow::Seen().size(), 1u);
    EXPECT_EQ(ReplyWindow::Seen()[0].wParam, 1u);
    {
      std::lock_guard<std::mutex> g(net->lock);
      net->answer = nullptr;
    }
    ReplyWindow::Seen().clear();
    ASSERT_TRUE(ping.Start(u"10.1.2.5", 60000, window.hwnd, kReplyMessage));
    // Wait until the third run has sent its request and waits for a reply.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (net->SentCount() < 3 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_EQ(net->SentCount(), 3u);
  }  // destroyed mid-wait: stops without hanging and posts nothing
  vx::wintest::RunUntilIdle();
  EXPECT_TRUE(ReplyWindow::Seen().empty());
}

// ---- The host's own sockets on loopback ---------------------------------------------------

struct HostPing : testing::Test {
  int starts = 0;
  void SetUp() override { starts = vx::net::WinsockStartCount(); }
  void TearDown() override {
    vx::net::SetIcmpSocketKinds(vx::net::kIcmpDatagramKind | vx::net::kIcmpRawKind);
    EXPECT_EQ(vx::net::WinsockStartCount(), starts);
  }
  static bool Available(unsigned kinds) {
    vx::net::SetIcmpSocketKinds(kinds);
    int error = 0;
    return vx::net::OpenIcmpSocket(&error) != nullptr;
  }
};

TEST_F(HostPing, LoopbackAnswersOnEachKindTheHostAllows) {
  struct Case {
    const char* what;
    unsigned kinds;
    const char16_t* host;
  };
  const Case cases[] = {
      {"datagram socket", vx::net::kIcmpDatagramKind, u"127.0.0.1"},
      // A raw socket also sees the request itself come in on loopback first.
      {"raw socket", vx::net::kIcmpRawKind, u"127.0.0.1"},
      {"either, by name", vx::net::kIcmpDatagramKind | vx::net::kIcmpRawKind, u"localhost"},
  };
  int ran = 0;
  for (auto& c : cases) {
    if (!Available(c.kinds)) continue;
    ++ran;
    CioPing ping;
    EXPECT_TRUE(ping.Start(c.host, 5000, nullptr, 0)) << c.what;
  }
  if (!ran) GTEST_SKIP() << "this host allows no ICMP socket";
}

// ---- The address watch ---------------------------------------------------------------

MIB_IPADDRROW Row(const char* addr) {
  MIB_IPADDRROW r{};
  r.dwAddr = inet_addr(addr);
  r.dwMask = inet_addr("255.255.255.0");
  r.wType = MIB_IPADDR_PRIMARY;
  return r;
}

struct IpWatchTest : testing::Test {
  std::vector<MIB_IPADDRROW> rows;
  void SetUp() override { vx::SetVirtualClock(true); }
  void TearDown() override {
    vx::net::SetIpAddrTableOverride(nullptr);
    vx::SetVirtualClock(false);
  }
  void Table(std::initializer_list<const char*> addrs) {
    rows.clear();
    for (auto a : addrs) rows.push_back(Row(a));
    vx::net::SetIpAddrTableOverride(&rows);
  }
  // The next check, a second later.
  DWORD Next(CioIpWatch& w) {
    vx::AdvanceClock(CioIpWatch::kCheckIntervalMs);
    return w.HasChanged();
  }
};

TEST_F(IpWatchTest, ChangesOfTheAddressSet) {
  CioIpWatch w(nullptr);
  Table({"127.0.0.1", "10.0.0.5"});
  EXPECT_EQ(w.HasChanged(), CioIpWatch::kNetworkAppeared);  // first check: no change, but an address
  struct Step {
    const char* what;
    std::vector<const char*> table;
    DWORD bits;
  };
  const Step steps[] = {
      {"unchanged", {"127.0.0.1", "10.0.0.5"}, 0},
      {"same set, other order", {"10.0.0.5", "127.0.0.1"}, 0},
      {"address added", {"127.0.0.1", "10.0.0.5", "10.0.0.6"}, 1},
      {"address replaced", {"127.0.0.1", "10.0.0.7", "10.0.0.6"}, 1},
      {"only adapter pulled", {"127.0.0.1"}, 5},
      // An unset address (sorted first, it leaves the checksum as it was) is none.
      {"unset address", {"127.0.0.1", "0.0.0.0"}, 0},
      {"address back", {"127.0.0.1", "192.168.1.20"}, 3},
      {"everything gone", {}, 5},
      // An empty table's checksum is 0: what follows is still a change.
      {"loopback back", {"127.0.0.1"}, 1},
  };
  for (auto& s : steps) {
    rows.clear();
    for (auto a : s.table) rows.push_back(Row(a));
    vx::net::SetIpAddrTableOverride(&rows);
    EXPECT_EQ(Next(w), s.bits) << s.what;
  }
}

TEST_F(IpWatchTest, FirstCheckWithoutNetworkAndAfterEmptyTable) {
  Table({"127.0.0.1"});
  CioIpWatch a(nullptr);
  EXPECT_EQ(a.HasChanged(), 0u);
  Table({});
  CioIpWatch b(nullptr);
  EXPECT_EQ(b.HasChanged(), 0u);
  Table({"127.0.0.1", "10.0.0.1"});
  EXPECT_EQ(Next(b), 3u);
}

TEST_F(IpWatchTest, AtMostOnceASecond) {
  CioIpWatch w(nullptr);
  Table({"127.0.0.1", "10.0.0.5"});
  EXPECT_EQ(w.HasChanged(), 2u);
  Table({"127.0.0.1"});
  vx::AdvanceClock(999);
  EXPECT_EQ(w.HasChanged(), 0u);  // not yet looked at
  vx::AdvanceClock(1);
  EXPECT_EQ(w.HasChanged(), 5u);
  EXPECT_EQ(w.HasChanged(), 0u);
}

TEST_F(IpWatchTest, ChecksAcrossTheTickCountWrap) {
  // Move the clock to half a second before the 32-bit tick count wraps.
  const DWORD now = GetTickCount();
  vx::AdvanceClock((0x100000000ull - now - 500) % 0x100000000ull);
  ASSERT_EQ(GetTickCount(), 0xFFFFFE0Cu);
  CioIpWatch w(nullptr);
  Table({"127.0.0.1", "10.0.0.5"});
  EXPECT_EQ(w.HasChanged(), 2u);
  Table({"127.0.0.1"});
  vx::AdvanceClock(600);  // wrapped, but the next check is still 400 ms ahead
  EXPECT_EQ(w.HasChanged(), 0u);
  vx::AdvanceClock(400);
  EXPECT_EQ(w.HasChanged(), 5u);
}

TEST_F(IpWatchTest, PostsTheBitsToItsWindow) {
  ReplyWindow window;  // only used as a target here
  vx::wintest::StartPostLog();
  CioIpWatch w(window.hwnd);
  Table({"127.0.0.1", "10.0.0.5"});
  EXPECT_EQ(w.HasChanged(), 2u);
  EXPECT_EQ(Next(w), 0u);  // nothing to tell: nothing posted
  Table({"127.0.0.1"});
  EXPECT_EQ(Next(w), 5u);
  auto log = vx::wintest::TakePostLog();
  vx::wintest::StopPostLog();
  vx::wintest::RunUntilIdle();
  std::vector<std::pair<WPARAM, LPARAM>> posted;
  for (auto& m : log)
    if (m.message == CioIpWatch::kChangedMessage && m.hwnd == window.hwnd) posted.push_back({m.wParam, m.lParam});
  EXPECT_EQ(posted, (std::vector<std::pair<WPARAM, LPARAM>>{{2, 0}, {5, 0}}));
}

TEST_F(IpWatchTest, HostTableIsRead) {
  vx::net::SetIpAddrTableOverride(nullptr);
  CioIpWatch w(nullptr);
  // The host's loopback at least is there: the first check reads it (and
  // reports no address change, whatever the host has).
  EXPECT_EQ(w.HasChanged() & CioIpWatch::kAddressesChanged, 0u);
  EXPECT_EQ(Next(w) & CioIpWatch::kAddressesChanged, 0u);
}

}  // namespace
