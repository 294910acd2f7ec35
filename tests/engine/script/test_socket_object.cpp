// The script socket: its typed reads of the receive cache (a table of cases
// over the decoder) and sessions with peers on 127.0.0.1: an echo peer for
// every type, a short cache, the peer closing, UDP, and refused requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "ClientDouble.h"
#include "common/VarArgs.h"
#include "engine/script/classes/CvbaSocket.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/CodePage.h"
#include "tests/support/LinkTestPeer.h"

using namespace scriptobjtest;

namespace {

// ---- The typed read ---------------------------------------------------------------------------

struct DecodeCase {
  const char* name;
  Bytes cache;
  LONG type, maxLen;
  bool arrayWanted;
  LONG used;          // bytes the read takes
  VARTYPE vt;         // type of the value read
  std::string text;   // the value as text (arrays: their length)
};

std::string AsText(VARIANT& v) {
  if (v.vt == (VT_ARRAY | VT_UI1)) return std::to_string(SafeArrayCount(v.parray));
  if (v.vt == VT_EMPTY) return "";
  if (v.vt == VT_ERROR) return std::to_string(v.scode);
  VARIANT t;
  VariantInit(&t);
  VariantChangeTypeEx(&t, &v, 1033, VARIANT_ALPHABOOL, VT_BSTR);
  std::string s = t.vt == VT_BSTR ? N(t.bstrVal) : "?";
  VariantClear(&t);
  return s;
}

template <class T>
Bytes Raw(T v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

TEST(SocketCache, TypedReadsTakeTheirBytes) {
  const DecodeCase cases[] = {
      {"short", Raw<SHORT>(-2), 2, 0, false, 2, VT_I2, "-2"},
      {"long", Raw<LONG>(70000), 3, 0, false, 4, VT_I4, "70000"},
      {"single", Raw<float>(1.5f), 4, 0, false, 4, VT_R4, "1.5"},
      {"double", Raw<double>(-0.25), 5, 0, false, 8, VT_R8, "-0.25"},
      {"error code", Raw<LONG>(10061), 10, 0, false, 4, VT_ERROR, "10061"},
      {"boolean", {7, 9}, 11, 0, false, 1, VT_BOOL, "True"},
      {"byte", {200, 1}, 17, 0, false, 1, VT_UI1, "200"},
      {"long from a short cache", {1, 2, 3}, 3, 0, false, 0, VT_EMPTY, ""},
      {"double from a short cache", {1, 2, 3, 4, 5, 6, 7}, 5, 0, false, 0, VT_EMPTY, ""},
      // Text advances by the bytes it took, not by its characters.
      {"text", {'h', 0xC3, 0xA9, 'l', 'l', 'o'}, 8, 0, false, 6, VT_BSTR, "h\xC3\xA9llo"},
      {"text waits for the rest of a character", {'a', 0xE2, 0x82}, 8, 0, false, 1, VT_BSTR, "a"},
      {"text ignores the limit", {'a', 'b', 'c'}, 8, 1, false, 3, VT_BSTR, "abc"},
      {"bytes cut to the limit", Bytes(25, 'x'), 8209, 10, false, 10, VT_ARRAY | VT_UI1, "10"},
      {"bytes under the limit", Bytes(5, 'x'), 8209, 10, false, 5, VT_ARRAY | VT_UI1, "5"},
      {"type 0 for an array variable", {'a', 'b'}, 0, 0, true, 2, VT_ARRAY | VT_UI1, "2"},
      {"type 0 for any other variable", {'a', 'b'}, 0, 0, false, 2, VT_BSTR, "ab"},
      {"unknown type", {1, 2, 3, 4}, 99, 0, false, 0, VT_EMPTY, ""},
      {"empty cache", {}, 3, 0, false, 0, VT_EMPTY, ""},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(CvbaSocket::DecodeCache(c.cache.data(), static_cast<LONG>(c.cache.size()), c.type, c.maxLen,
                                      c.arrayWanted, CP_UTF8, &v),
              c.used);
    EXPECT_EQ(v.vt, c.vt);
    EXPECT_EQ(AsText(v), c.text);
    VariantClear(&v);
  }
}

// ---- Sessions -------------------------------------------------------------------------------

class SocketEvents : public vx::DispatchObject<SocketEvents> {
 public:
  static const vx::DispInterface kDispInterface;
  HRESULT OnError(LONG number, BSTR text) {
    errors.push_back({number, N(text ? text : u"")});
    return S_OK;
  }
  HRESULT OnDataArrival(LONG total) {
    lastTotal = total;
    ++arrivals;
    if (onData) onData();
    return S_OK;
  }
  HRESULT OnConnect() {
    ++connects;
    return S_OK;
  }
  HRESULT OnClose() {
    ++closes;
    return S_OK;
  }
  HRESULT OnSendProgress(LONG sent, LONG remaining) {
    progress.push_back({sent, remaining});
    return S_OK;
  }
  HRESULT OnSendComplete() {
    ++completes;
    return S_OK;
  }
  std::vector<std::pair<LONG, std::string>> errors;
  std::vector<std::pair<LONG, LONG>> progress;
  int arrivals = 0, connects = 0, closes = 0, completes = 0;
  // The script's own OnDataArrival, when set.
  std::function<void()> onData;
  LONG lastTotal = 0;
};
constexpr vx::DispMember kEventMembers[] = {
    vx::Method<&SocketEvents::OnError>(1, u"OnError(Number As Long, Description As String)"),
    vx::Method<&SocketEvents::OnDataArrival>(2, u"OnDataArrival(bytesTotal As Long)"),
    vx::Method<&SocketEvents::OnConnect>(3, u"OnConnect()"),
    vx::Method<&SocketEvents::OnClose>(4, u"OnClose()"),
    vx::Method<&SocketEvents::OnSendProgress>(5, u"OnSendProgress(bytesSent As Long, bytesRemaining As Long)"),
    vx::Method<&SocketEvents::OnSendComplete>(6, u"OnSendComplete()"),
};
const vx::DispInterface SocketEvents::kDispInterface{CvbaSocket::kEventInterface.iid, u"__Socket", kEventMembers};

class SocketTest : public ClientObjects {
 protected:
  void SetUp() override {
    ClientObjects::SetUp();
    skt = Make<CvbaSocket>(0x1C);
    events = vx::ComPtr<SocketEvents>::Adopt(new SocketEvents());
    vx::ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(skt->QueryInterface(IID_IConnectionPointContainer, cpc.PutVoid()), S_OK);
    ASSERT_EQ(cpc->FindConnectionPoint(CvbaSocket::kEventInterface.iid, m_cp.Put()), S_OK);
    ASSERT_EQ(m_cp->Advise(static_cast<IDispatch*>(events.Get()), &m_cookie), S_OK);
  }
  void TearDown() override {
    skt->sktClose();
    m_cp->Unadvise(m_cookie);
    m_cp.Reset();
    skt.Reset();
    ClientObjects::TearDown();
  }
  HRESULT Connect(USHORT port) {
    VARIANT host, p;
    SetVarString(&host, u"127.0.0.1");
    SetVarLong(&p, port);
    HRESULT hr = skt->sktConnect(&host, &p);
    VariantClear(&host);
    return hr;
  }
  void SendBytes(const Bytes& b) {
    VARIANT v;
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = ByteArray(b);
    EXPECT_EQ(skt->sktSendData(&v), S_OK);
    VariantClear(&v);
  }
  LONG Cached() {
    LONG n = 0;
    skt->BytesReceived(&n);
    return n;
  }
  // Reads one value of a type into a fresh variable.
  std::string Get(LONG type, LONG maxLen = 0, bool peek = false) {
    VARIANT var, t, m;
    VariantInit(&var);
    // SetVarLong clears what it is given first: stack garbage would be freed.
    VariantInit(&t);
    VariantInit(&m);
    VARIANT ref;
    ref.vt = VT_BYREF | VT_VARIANT;
    ref.pvarVal = &var;
    SetVarLong(&t, type);
    SetVarLong(&m, maxLen);
    EXPECT_EQ(peek ? skt->sktPeekData(&ref, &t, &m) : skt->sktGetData(&ref, &t, &m), S_OK);
    std::string s = AsText(var);
    VariantClear(&var);
    return s;
  }
  LONG State() {
    LONG s = -1;
    skt->State(&s);
    return s;
  }

  // A script that weighs over UDP, connected to `port` and its first ask
  // made: Ask sends "WEIGH"; Read gives the bytes cached and the state, then
  // `read` of the text d it takes.
  void ConnectWeighing(USHORT port, const std::string& read) {
    EXPECT_EQ(Run("Function Ask()\n  Sock.sktSendData \"WEIGH\"\n  Ask = Sock.State\nEnd Function\n"
                  "Function Read()\n  Dim d\n  Read = Sock.BytesReceived & \"|\" & Sock.State\n"
                  "  Sock.sktGetData d, 8\n  Read = Read & \"|\" & " + read + "\nEnd Function\n"
                  "Function Run()\n  Sock.Protocol = 1\n  Sock.sktConnect \"127.0.0.1\", " +
                  std::to_string(port) + "\n  Run = Sock.State\nEnd Function\n"),
              "=6");
    ASSERT_TRUE(linktest::PumpUntil([&] { return events->connects == 1; }));
    EXPECT_EQ(CallMain("Ask"), "=7");
  }
  // The scale takes the script's ask, and where it came from for its answer.
  static bool TakeAsk(SOCKET scale, sockaddr_in& from) {
    char buf[16] = {};
    int fromLen = sizeof from;
    return linktest::PumpUntil([&] { return linktest::Readable(scale); }) &&
           recvfrom(scale, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen) == 5;
  }

  vx::ComPtr<CvbaSocket> skt;
  vx::ComPtr<SocketEvents> events;

 private:
  vx::ComPtr<IConnectionPoint> m_cp;
  DWORD m_cookie = 0;
};

TEST_F(SocketTest, EchoSessionReadsEveryTypeAndSeesThePeerClose) {
  linktest::Listener listener;
  std::atomic<bool> closePeer{false};
  std::thread peer([&] {
    SOCKET s = listener.Accept();
    Bytes all;
    while (!closePeer) {
      Bytes got = linktest::ReadSome(s, 4096, 50);
      if (!got.empty()) send(s, reinterpret_cast<const char*>(got.data()), static_cast<int>(got.size()), 0);
    }
    closesocket(s);
  });
  BSTR ip = nullptr;
  skt->LocalIP(&ip);
  EXPECT_EQ(N(ip), "");  // no connection yet
  SysFreeString(ip);
  ip = nullptr;
  ASSERT_EQ(Connect(listener.port), S_OK);
  EXPECT_EQ(State(), CvbaSocket::kConnecting);
  ASSERT_TRUE(linktest::PumpUntil([&] { return events->connects == 1; }));
  EXPECT_EQ(State(), CvbaSocket::kConnected);
  skt->LocalIP(&ip);
  EXPECT_EQ(N(ip), "127.0.0.1");
  SysFreeString(ip);

  Bytes stream;
  for (const Bytes& part : {Raw<SHORT>(-7), Raw<LONG>(123456), Raw<float>(2.5f), Raw<double>(1e3),
                            Raw<LONGLONG>(12345678), Raw<double>(2.0), Bytes{1}, Bytes{0xAB}, Raw<LONG>(5),
                            Bytes{'o', 'k', 0xC3}})
    stream.insert(stream.end(), part.begin(), part.end());
  SendBytes(stream);
  // The worker fills the cache before the window hears of it: wait for both.
  ASSERT_TRUE(linktest::PumpUntil([&] {
    return Cached() == static_cast<LONG>(stream.size()) && events->arrivals >= 1 && events->completes >= 1;
  }));
  EXPECT_EQ(Get(2, 0, true), "-7");  // peeking twice reads the same and keeps the cache
  EXPECT_EQ(Get(2, 0, true), "-7");
  EXPECT_EQ(Cached(), static_cast<LONG>(stream.size()));
  EXPECT_EQ(Get(2), "-7");
  EXPECT_EQ(Get(3), "123456");
  EXPECT_EQ(Get(4), "2.5");
  EXPECT_EQ(Get(5), "1000");
  EXPECT_EQ(Get(6), "1234.5678");
  EXPECT_EQ(Get(7), "1/1/1900");
  EXPECT_EQ(Get(11), "True");
  EXPECT_EQ(Get(17), "171");
  EXPECT_EQ(Get(10), "5");
  // Three bytes left: a number does not fit and takes nothing.
  EXPECT_EQ(Get(5), "");
  EXPECT_EQ(Cached(), 3);
  EXPECT_EQ(Get(8), "ok");  // the first byte of a split character waits
  EXPECT_EQ(Cached(), 1);
  EXPECT_EQ(Get(8209), "1");
  EXPECT_EQ(Get(3), "");  // an empty cache leaves the variable empty

  closePeer = true;
  peer.join();
  ASSERT_TRUE(linktest::PumpUntil([&] { return events->closes == 1; }));
  EXPECT_EQ(State(), CvbaSocket::kClosed);
}

TEST_F(SocketTest, ABigBlockReportsProgressAndOneCompletion) {
  linktest::Listener listener;
  Bytes received;
  std::thread peer([&] {
    SOCKET s = listener.Accept();
    received = linktest::ReadSome(s, 200000, 10000);
    closesocket(s);
  });
  ASSERT_EQ(Connect(listener.port), S_OK);
  ASSERT_TRUE(linktest::PumpUntil([&] { return events->connects == 1; }));
  Bytes big(200000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i * 7);
  SendBytes(big);
  ASSERT_TRUE(linktest::PumpUntil([&] { return events->completes == 1; }));
  peer.join();
  EXPECT_EQ(received, big);
  for (auto& p : events->progress) EXPECT_EQ(p.first + p.second, 200000);
}

// A script closes its socket while a large send is queued to a peer that does
// not read, and connects to another peer: the next peer gets only what the
// script sends it, never the old session's data.
TEST_F(SocketTest, AClosedSessionsQueuedDataNeverReachesTheNextPeer) {
  Offer(u"-Sock.", skt.Get());
  linktest::Listener stalled, next;  // the first is never read: its buffers fill up
  const std::string port = std::to_string(stalled.port), nextPort = std::to_string(next.port);
  EXPECT_EQ(Run("Function Run()\n  Sock.sktConnect \"127.0.0.1\", " + port + "\n  Run = 1\nEnd Function\n"), "=1");
  ASSERT_TRUE(linktest::PumpUntil([&] { return events->connects == 1; }));
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim i, block\n"
                "  block = Space(1048576)\n"
                "  For i = 1 To 32\n"
                "    Sock.sktSendData block\n"
                "  Next\n"
                "  Sock.sktClose\n"
                "  Sock.sktConnect \"127.0.0.1\", " + nextPort + "\n"
                "  Run = Sock.State\n"
                "End Function\n"),
            "=6");
  ASSERT_TRUE(linktest::PumpUntil([&] { return events->connects == 2; }));
  // The next peer is taken from the listen queue only now: queueing 32 MB can
  // outlast any accept window on a slow (instrumented) build.
  Bytes received;
  std::thread peer([&] {
    SOCKET s = next.Accept();
    const Bytes mark = {'N', 'E', 'W'};
    auto marked = [&] { return received.size() >= 3 && Bytes(received.end() - 3, received.end()) == mark; };
    for (int rounds = 0; rounds < 500 && !marked(); ++rounds) {
      Bytes got = linktest::ReadSome(s, 1 << 20, 20);
      received.insert(received.end(), got.begin(), got.end());
    }
    closesocket(s);
  });
  EXPECT_EQ(Run("Function Run()\n  Sock.sktSendData \"NEW\"\n  Run = 1\nEnd Function\n"), "=1");
  peer.join();
  EXPECT_EQ(received.size(), 3u);
  // (Its start only: the old session's data would run to megabytes.)
  EXPECT_EQ(std::string(received.begin(), received.begin() + std::min<size_t>(received.size(), 16)), "NEW");
}

// A script reads 3 of the 7 bytes one peer sent (the rest it can still read
// once that peer has closed) and connects to another peer: what it reads then
// is the new peer's, not what the first one left unread.
TEST_F(SocketTest, ANewSessionReadsOnlyItsOwnPeersBytes) {
  Offer(u"-Sock.", skt.Get());
  linktest::Listener first, second;
  auto sendAndClose = [](linktest::Listener& listener, std::string text) {
    return std::thread([&listener, text] {
      SOCKET s = listener.Accept();
      send(s, text.data(), static_cast<int>(text.size()), 0);
      closesocket(s);
    });
  };
  std::thread firstPeer = sendAndClose(first, "DATAOLD");
  EXPECT_EQ(Run("Function Run()\n  Sock.sktConnect \"127.0.0.1\", " + std::to_string(first.port) +
                "\n  Run = 1\nEnd Function\n"),
            "=1");
  ASSERT_TRUE(linktest::PumpUntil([&] { return Cached() == 7 && events->closes == 1; }));
  firstPeer.join();
  const std::string read3 = "Function Run()\n  Dim d, i\n  For i = 1 To 3\n    Sock.sktGetData d, 17\n"
                            "    Run = Run & Chr(d)\n  Next\nEnd Function\n";
  EXPECT_EQ(Run(read3), "=DAT");
  std::thread secondPeer = sendAndClose(second, "NEW");
  const int arrivals = events->arrivals;
  EXPECT_EQ(Run("Function Run()\n  Sock.sktConnect \"127.0.0.1\", " + std::to_string(second.port) +
                "\n  Run = 1\nEnd Function\n"),
            "=1");
  ASSERT_TRUE(linktest::PumpUntil([&] { return events->arrivals > arrivals && events->closes == 2; }));
  secondPeer.join();
  EXPECT_EQ(Run("Function Run()\n  Dim d\n  Sock.sktGetData d, 8\n  Run = d\nEnd Function\n"), "=NEW");
  EXPECT_EQ(Cached(), 0);
}

// A peer answers and closes; the script's OnDataArrival reads the answer and
// connects for the next exchange. The first session's close, queued behind
// its data, must not close the new socket: the second peer gets the request.
TEST_F(SocketTest, ASessionOpenedFromOnDataArrivalKeepsItsSocket) {
  Offer(u"-Sock.", skt.Get());
  linktest::Listener first, second;
  std::thread answering([&] {
    SOCKET s = first.Accept();
    send(s, "HELLO", 5, 0);
    closesocket(s);
  });
  Bytes received;
  std::thread next([&] {
    SOCKET s = second.Accept();
    received = linktest::ReadSome(s, 4, 10000);
    closesocket(s);
  });
  std::string arrived = "not run";
  events->onData = [&] { arrived = CallMain("Arrived"); };
  EXPECT_EQ(Run("Dim answer\n"
                "Function Arrived()\n  Sock.sktGetData answer, 8\n  Sock.sktConnect \"127.0.0.1\", " +
                std::to_string(second.port) + "\n  Arrived = Sock.State\nEnd Function\n"
                "Function Ask()\n  Sock.sktSendData \"NEXT\"\n  Ask = answer & \"|\" & Sock.State\nEnd Function\n"
                "Function Run()\n  Sock.sktConnect \"127.0.0.1\", " + std::to_string(first.port) +
                "\n  Run = Sock.State\nEnd Function\n"),
            "=6");
  EXPECT_TRUE(linktest::PumpUntil([&] { return events->connects == 2 || events->closes > 0; }));
  answering.join();
  events->onData = nullptr;
  EXPECT_EQ(arrived, "=6");
  EXPECT_EQ(events->arrivals, 1);
  EXPECT_EQ(events->connects, 2);
  EXPECT_EQ(events->closes, 0);
  EXPECT_EQ(CallMain("Ask"), "=HELLO|7");
  next.join();
  EXPECT_EQ(std::string(received.begin(), received.end()), "NEXT");
}

// A datagram peer on 127.0.0.1, on a port it was given free.
SOCKET UdpPeer(USHORT& port) {
  linktest::StartWinsock();
  SOCKET peer = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = linktest::Loopback(0);
  bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int len = sizeof a;
  getsockname(peer, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return peer;
}

TEST_F(SocketTest, UdpDatagramsGoToTheRemotePort) {
  USHORT port = 0;
  SOCKET peer = UdpPeer(port);
  skt->put_Protocol(1);
  ASSERT_EQ(Connect(port), S_OK);
  ASSERT_TRUE(linktest::PumpUntil([&] { return events->connects == 1; }));
  SendBytes({'p', 'i', 'n', 'g'});
  char buf[16] = {};
  sockaddr_in from{};
  int fromLen = sizeof from;
  ASSERT_TRUE(linktest::PumpUntil([&] { return linktest::Readable(peer); }));
  int n = recvfrom(peer, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "ping");
  sendto(peer, "pong", 4, 0, reinterpret_cast<sockaddr*>(&from), fromLen);
  ASSERT_TRUE(linktest::PumpUntil([&] { return Cached() == 4; }));
  EXPECT_EQ(Get(8), "pong");
  closesocket(peer);
}

// A scale or a printer answers in datagrams longer than a receive piece: a
// script asks over UDP, the peer answers with 200 bytes and then 4. Both reach
// the cache whole, in order, and the session stays open for more.
TEST_F(SocketTest, AUdpReplyLongerThanAPieceArrivesWholeAndTheSessionStaysOpen) {
  Offer(u"-Sock.", skt.Get());
  USHORT port = 0;
  SOCKET peer = UdpPeer(port);
  ASSERT_NO_FATAL_FAILURE(ConnectWeighing(port, "Len(d) & \"|\" & Left(d, 3) & Right(d, 5)"));
  sockaddr_in from{};
  ASSERT_TRUE(TakeAsk(peer, from));
  std::string reply(200, '.');
  reply.replace(0, 3, "KG=");
  sendto(peer, reply.data(), 200, 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sendto(peer, "12.5", 4, 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
  ASSERT_TRUE(linktest::PumpUntil([&] { return Cached() == 204 || events->closes > 0; }));
  EXPECT_EQ(CallMain("Read"), "=204|7|204|KG=.12.5");
  EXPECT_TRUE(events->errors.empty()) << events->errors.front().first << " " << events->errors.front().second;
  EXPECT_EQ(events->closes, 0);
  closesocket(peer);
}

// A datagram socket stays open whatever a datagram brings: a scale that
// sends an empty keep-alive before its reading, and one that is not yet
// listening when the script first asks (its "port unreachable" fails the
// next read, which raises OnError and ends only that read). Either way the
// script's next ask and the scale's reading get through.
TEST_F(SocketTest, AUdpSocketStaysOpenOnAnEmptyDatagramAndOnAPeerNotYetListening) {
  Offer(u"-Sock.", skt.Get());
  const struct {
    const char* what;
    bool listening;      // the scale has its port when the script first asks
    bool keepAlive;      // it sends an empty datagram before its reading
    std::vector<LONG> errors;
  } cases[] = {
      {"an empty datagram before the reading", true, true, {}},
      {"a peer not yet listening at the first ask", false, false, {10061}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events->errors.clear();
    events->closes = events->connects = 0;
    USHORT port = 0;
    SOCKET scale = UdpPeer(port);
    if (!c.listening) closesocket(scale);
    ASSERT_NO_FATAL_FAILURE(ConnectWeighing(port, "d"));
    if (!c.listening) {
      // The refusal comes back to the first ask; the scale comes up after it.
      ASSERT_TRUE(linktest::PumpUntil([&] { return !events->errors.empty() || events->closes > 0; }));
      scale = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a = linktest::Loopback(port);
      ASSERT_EQ(bind(scale, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      EXPECT_EQ(CallMain("Ask"), "=7");
    }
    sockaddr_in from{};
    ASSERT_TRUE(TakeAsk(scale, from));
    if (c.keepAlive) sendto(scale, "", 0, 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sendto(scale, "12.5", 4, 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
    ASSERT_TRUE(linktest::PumpUntil([&] { return Cached() == 4 || events->closes > 0; }));
    EXPECT_EQ(CallMain("Read"), "=4|7|12.5");
    EXPECT_EQ(events->closes, 0);
    std::vector<LONG> errors;
    for (const auto& [number, text] : events->errors) {
      errors.push_back(number);
      EXPECT_EQ(text.rfind("socket error.\r\nReason: ", 0), 0u) << text;
    }
    EXPECT_EQ(errors, c.errors);
    closesocket(scale);
    skt->sktClose();
  }
}

TEST_F(SocketTest, RefusedRequestsReportThroughOnError) {
  skt->put_Protocol(2);
  EXPECT_EQ(Connect(1), E_FAIL);
  ASSERT_TRUE(linktest::PumpUntil([&] { return events->errors.size() == 1; }));
  EXPECT_EQ(events->errors[0].second.rfind("The socket connection request failed.\r\nReason: ", 0), 0u);
  EXPECT_NE(events->errors[0].first, 0);
  EXPECT_EQ(State(), CvbaSocket::kClosed);

  // A port nobody listens on: the connection is refused while it is pending.
  skt->put_Protocol(0);
  const USHORT port = linktest::RefusedPort();
  ASSERT_EQ(Connect(port), S_OK);
  ASSERT_TRUE(linktest::PumpUntil([&] { return events->errors.size() == 2; }));
  EXPECT_EQ(events->errors[1].first, 10061);
  EXPECT_EQ(events->connects, 0);

  BSTR name = SysAllocString(u"no-such-host.invalid");
  EXPECT_EQ(skt->put_RemoteHost(name), E_FAIL);
  SysFreeString(name);
}

}  // namespace

// The caches' lock held elsewhere too long: a send gives up after 5000 ms and
// a read after 2000 ms (virtual time), each saying why through OnError;
// neither hangs the script.
TEST_F(SocketTest, ACacheLockHeldTooLongEndsTheSendAndTheReadWithTheirTexts) {
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    held = skt->CacheMutex().Lock(INFINITE);
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (held) skt->CacheMutex().Unlock();
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  vx::SetVirtualClock(true);
  std::atomic<bool> waiting{true};
  std::thread driver([&] {
    while (waiting)
      if (!vx::AdvanceClockToNextDeadline()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  });
  uint64_t start = vx::ClockNow();
  SendBytes({1, 2, 3});
  const uint64_t sendWaited = vx::ClockNow() - start;
  // Each notice reports the error of its time: the send's is heard first.
  MSG m;
  for (int i = 0; i < 1000 && events->errors.empty(); ++i)
    if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  start = vx::ClockNow();
  EXPECT_EQ(Get(3), "");
  const uint64_t readWaited = vx::ClockNow() - start;
  waiting = false;
  driver.join();
  vx::SetVirtualClock(false);
  release = true;
  holder.join();
  EXPECT_GE(sendWaited, CvbaSocket::kSendLockWait);
  EXPECT_GE(readWaited, CvbaSocket::kReceiveLockWait);
  ASSERT_TRUE(linktest::PumpUntil([&] { return events->errors.size() == 2; }));
  EXPECT_EQ(events->errors[0],
            (std::pair<LONG, std::string>{0, "socket error.\r\nReason: Send mutex timed out while trying to cache data "
                                             "to send."}));
  EXPECT_EQ(events->errors[1], (std::pair<LONG, std::string>{0, "Error.  A mutex timed out while attempting to get data"}));
  // Once free, the lock serves again: nothing was cached by the refused send.
  EXPECT_EQ(Cached(), 0);
}
