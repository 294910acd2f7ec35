// The Winsock layer on loopback: TCP and UDP, non-blocking connects through
// select, error codes, options, names, and the address table.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/Winsock.h"

namespace {

// Each test runs between one WSAStartup and one WSACleanup. Sockets listed in open are closed at
// the end, so a test that closes a listed socket itself must also take it off the list.
struct Winsock : testing::Test {
  void SetUp() override {
    WSADATA d;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &d), 0);
  }
  void TearDown() override {
    // Sockets go first, while the start they were made under still counts.
    for (SOCKET s : open) closesocket(s);
    EXPECT_EQ(WSACleanup(), 0);
  }
  // The protocol follows from the type: SOCK_STREAM gets TCP, anything else gets UDP. The socket
  // is listed for closing at once, so an assertion that ends the test early does not leak it.
  SOCKET Make(int type) {
    SOCKET s = socket(AF_INET, type, type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP);
    EXPECT_NE(s, INVALID_SOCKET);
    open.push_back(s);
    return s;
  }
  // A connected pair on the loopback: the accepted end, and the client's
  // end in `client`; INVALID_SOCKET when either could not be made.
  SOCKET ConnectedPair(SOCKET* client) {
    USHORT port;
    SOCKET l = Listener(&port);
    *client = Make(SOCK_STREAM);
    sockaddr_in to = Loopback(port);
    // The system completes the connection into the listener's backlog, so a single thread can
    // connect first and accept afterwards without blocking itself.
    if (connect(*client, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return INVALID_SOCKET;
    SOCKET a = accept(l, nullptr, nullptr);
    if (a != INVALID_SOCKET) open.push_back(a);
    return a;
  }
  // Port 0 leaves the choice of a port to the system when the address is bound; PortOf then tells
  // which one it was.
  static sockaddr_in Loopback(USHORT port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    return a;
  }
  // The port comes back in network order and is turned round here, so the result can go straight
  // into Loopback, which turns it again.
  static USHORT PortOf(SOCKET s) {
    sockaddr_in a{};
    int len = sizeof a;
    EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
    return ntohs(a.sin_port);
  }
  // A listening socket on 127.0.0.1 and a port the system picked.
  SOCKET Listener(USHORT* port) {
    SOCKET l = Make(SOCK_STREAM);
    sockaddr_in a = Loopback(0);
    EXPECT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(l, SOMAXCONN), 0);
    *port = PortOf(l);
    return l;
  }
  // A port nobody listens on: bound and released again.
  USHORT DeadPort() {
    // Closed here and so not listed in open. Nothing reserves the port afterwards; callers should
    // connect to it soon, before another socket is given the same number.
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    USHORT p = PortOf(s);
    closesocket(s);
    return p;
  }
  // Waits up to ms milliseconds for one socket and returns what select returned: the number of
  // entries found ready, 0 after the time-out, or SOCKET_ERROR. The flags are read after the call
  // because select cuts the sets down to the ready sockets. A null flag pointer skips that answer.
  static int SelectOne(SOCKET s, bool read, bool write, bool except, int ms, bool* r, bool* w, bool* e) {
    fd_set rs, ws, es;
    FD_ZERO(&rs);
    FD_ZERO(&ws);
    FD_ZERO(&es);
    if (read) FD_SET(s, &rs);
    if (write) FD_SET(s, &ws);
    if (except) FD_SET(s, &es);
    // Whole seconds and the rest in microseconds: 1500 ms would give {1, 500000}.
    TIMEVAL tv{ms / 1000, (ms % 1000) * 1000};
    // A condition not asked for is passed as null, and its set stays empty, so its flag reads
    // false.
    int n = select(0, read ? &rs : nullptr, write ? &ws : nullptr, except ? &es : nullptr, &tv);
    if (r) *r = FD_ISSET(s, &rs);
    if (w) *w = FD_ISSET(s, &ws);
    if (e) *e = FD_ISSET(s, &es);
    return n;
  }
  std::vector<SOCKET> open;
};

}  // namespace

// Does without the fixture, since the first checks need a state with no start in effect. A start
// left open by an earlier test in the same process would stop it at the first assertion.
TEST(WinsockStart, CountsStartsAndRefusesSocketsWithoutOne) {
  ASSERT_EQ(vx::net::WinsockStartCount(), 0);
  EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  WSADATA d;
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), &d), WSAVERNOTSUPPORTED);
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &d), 0);
  EXPECT_EQ(d.wVersion, MAKEWORD(2, 2));
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &d), 0);
  // Each start is answered with the version it asked for, even while an earlier one at 2.2 is
  // open.
  EXPECT_EQ(d.wVersion, MAKEWORD(1, 1));
  // Only the two successful starts count; the refused version and the failed cleanup before them
  // left the count alone.
  EXPECT_EQ(vx::net::WinsockStartCount(), 2);
  EXPECT_EQ(WSACleanup(), 0);
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);  // one start is still open
  EXPECT_NE(s, INVALID_SOCKET);
  closesocket(s);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(vx::net::WinsockStartCount(), 0);
}

TEST_F(Winsock, ClosedAndForgedSocketsAreRefused) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(closesocket(s), 0);
  // A second close must fail and leave everything else untouched, which is why a closed socket's
  // number must not be handed out again.
  EXPECT_EQ(closesocket(s), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  char b[4] = {};
  // On a Unix host 0 and 1 are standard input and output, yet they get the same refusal as the
  // closed socket and the made-up number.
  for (SOCKET bad : {s, INVALID_SOCKET, static_cast<SOCKET>(0), static_cast<SOCKET>(1), static_cast<SOCKET>(0x5555)}) {
    EXPECT_EQ(send(bad, b, 4, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(recv(bad, b, 4, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  }
  // New sockets never take the number of a closed one.
  SOCKET again = Make(SOCK_STREAM);
  EXPECT_NE(again, s);
  EXPECT_EQ(socket(AF_INET + 21, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
}

TEST_F(Winsock, LoopbackTcpPairTalksAndSeesTheClose) {
  USHORT port;
  SOCKET l = Listener(&port);
  ASSERT_NE(port, 0);
  SOCKET c = Make(SOCK_STREAM);
  sockaddr_in to = Loopback(port);
  ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  sockaddr_in peer{};
  // The length goes both ways: room offered on the way in, size of the address on the way out. It
  // is therefore set again before getpeername.
  int len = sizeof peer;
  SOCKET a = accept(l, reinterpret_cast<sockaddr*>(&peer), &len);
  ASSERT_NE(a, INVALID_SOCKET);
  open.push_back(a);
  EXPECT_EQ(len, 16);
  EXPECT_STREQ(inet_ntoa(peer.sin_addr), "127.0.0.1");
  // The client was never bound by hand; connect picked its port, and accept must report that same
  // one.
  EXPECT_EQ(ntohs(peer.sin_port), PortOf(c));
  sockaddr_in there{};
  len = sizeof there;
  ASSERT_EQ(getpeername(c, reinterpret_cast<sockaddr*>(&there), &len), 0);
  EXPECT_EQ(ntohs(there.sin_port), port);

  // Starts with two bytes above 0x7F to show that the data passes unchanged. Two bytes and five
  // letters make the 7 sent; the closing zero stays behind.
  const char hello[] = "\xFF\xF1hello";
  ASSERT_EQ(send(c, hello, 7, 0), 7);
  char buf[32] = {};
  int got = 0;
  // TCP keeps no message boundaries, so the seven bytes may come in pieces. A result of 0 or less
  // ends the test, or the loop might never finish.
  while (got < 7) {
    int n = recv(a, buf + got, sizeof buf - got, 0);
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_EQ(std::memcmp(buf, hello, 7), 0);
  ASSERT_EQ(send(a, "ok", 2, 0), 2);
  // MSG_WAITALL holds the call until both bytes are there, so no loop is needed.
  EXPECT_EQ(recv(c, buf, 2, MSG_WAITALL), 2);

  // The peer closes: the reader is told 0.
  ASSERT_EQ(closesocket(a), 0);
  // The accepted socket was the last one listed, so dropping the last entry keeps the teardown
  // from closing it twice.
  open.pop_back();
  bool r;
  // A close by the peer makes the socket readable, though there are no bytes to read.
  EXPECT_EQ(SelectOne(c, true, false, false, 5000, &r, nullptr, nullptr), 1);
  EXPECT_TRUE(r);
  EXPECT_EQ(recv(c, buf, sizeof buf, 0), 0);
}

TEST_F(Winsock, NonBlockingConnectReportsWouldBlockThenCompletesThroughSelect) {
  USHORT port;
  SOCKET l = Listener(&port);
  SOCKET c = Make(SOCK_STREAM);
  u_long on = 1;
  ASSERT_EQ(ioctlsocket(c, FIONBIO, &on), 0);
  sockaddr_in to = Loopback(port);
  int r = connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to);
  // Loopback may finish at once; the usual answer is "would block".
  if (r == SOCKET_ERROR) {
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    // Both flags start at the opposite of what is expected, so they pass only if the call really
    // set them.
    bool w = false, e = true;
    EXPECT_EQ(SelectOne(c, false, true, true, 5000, nullptr, &w, &e), 1);
    EXPECT_TRUE(w);
    EXPECT_FALSE(e);
  }
  // Starts at -1, so a 0 afterwards must have been written by getsockopt.
  int err = -1, len = sizeof err;
  EXPECT_EQ(getsockopt(c, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len), 0);
  EXPECT_EQ(err, 0);
  // Connecting again is refused with WSAEISCONN, which confirms from the client's side that the
  // first connect went through.
  EXPECT_EQ(connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEISCONN);
  // Non-blocking reads with nothing there would block; the accepted socket
  // inherits the listener's mode.
  char b[8];
  EXPECT_EQ(recv(c, b, sizeof b, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  // The mode is set before accept, as the new socket takes it over from the listener. Linux does
  // not pass O_NONBLOCK on to accepted sockets, so there the layer has to do it.
  ASSERT_EQ(ioctlsocket(l, FIONBIO, &on), 0);
  SOCKET a = accept(l, nullptr, nullptr);
  ASSERT_NE(a, INVALID_SOCKET);
  open.push_back(a);
  EXPECT_EQ(recv(a, b, sizeof b, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  // The only connection has been taken, so the non-blocking listener has nothing left to give.
  EXPECT_EQ(accept(l, nullptr, nullptr), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  ASSERT_EQ(send(a, "abc", 3, 0), 3);
  bool rd = false;
  // FIONREAD counts only what has already arrived, so the data is awaited before it is asked for.
  ASSERT_EQ(SelectOne(c, true, false, false, 5000, &rd, nullptr, nullptr), 1);
  u_long avail = 0;
  EXPECT_EQ(ioctlsocket(c, FIONREAD, &avail), 0);
  EXPECT_EQ(avail, 3u);
}

TEST_F(Winsock, RefusedConnectsGive10061BothWays) {
  USHORT dead = DeadPort();
  sockaddr_in to = Loopback(dead);
  SOCKET c = Make(SOCK_STREAM);
  EXPECT_EQ(connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  EXPECT_EQ(WSAECONNREFUSED, 10061);

  SOCKET n = Make(SOCK_STREAM);
  u_long on = 1;
  ASSERT_EQ(ioctlsocket(n, FIONBIO, &on), 0);
  int r = connect(n, reinterpret_cast<sockaddr*>(&to), sizeof to);
  // On loopback the refusal may come from connect itself or only later through select; either road
  // is accepted, each with its own checks.
  if (r == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
    // As on Winsock: the failure shows in the except set, never as writable.
    bool w = true, e = false;
    // Unix hosts report a failed connect as writable, so the layer must move the failure to the
    // except set and keep it out of the write set.
    EXPECT_EQ(SelectOne(n, false, true, true, 5000, nullptr, &w, &e), 1);
    EXPECT_FALSE(w);
    EXPECT_TRUE(e);
    int err = 0, len = sizeof err;
    EXPECT_EQ(getsockopt(n, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len), 0);
    EXPECT_EQ(err, WSAECONNREFUSED);
    // Reading SO_ERROR clears the pending error on the host. Even so, the socket must not look
    // writable afterwards, so this poll finds nothing.
    EXPECT_EQ(SelectOne(n, false, true, false, 0, nullptr, &w, nullptr), 0);
  } else {
    // The condition above has already fetched the error, so this also relies on WSAGetLastError
    // leaving the code in place.
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  }
}

TEST_F(Winsock, UdpOnLoopbackWithSendersAddressAndTruncation) {
  SOCKET a = Make(SOCK_DGRAM);
  SOCKET b = Make(SOCK_DGRAM);
  sockaddr_in any = Loopback(0);
  ASSERT_EQ(bind(a, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  // Both ends are bound before anything is sent: b needs a port to be addressed, and the port of a
  // is compared with the sender's address below.
  ASSERT_EQ(bind(b, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  sockaddr_in toB = Loopback(PortOf(b));
  ASSERT_EQ(sendto(a, "Vexlo>CNC", 9, 0, reinterpret_cast<sockaddr*>(&toB), sizeof toB), 9);
  char buf[16] = {};
  sockaddr_in from{};
  int fromLen = sizeof from;
  ASSERT_EQ(recvfrom(b, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen), 9);
  EXPECT_EQ(std::string(buf, 9), "Vexlo>CNC");
  EXPECT_EQ(ntohs(from.sin_port), PortOf(a));
  EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

  // A datagram larger than the buffer: the buffer is filled, the call fails.
  ASSERT_EQ(sendto(a, "0123456789ABCDEF", 16, 0, reinterpret_cast<sockaddr*>(&toB), sizeof toB), 16);
  char small[10] = {};
  // Ten of the sixteen bytes fit. A plain Unix recvfrom would return 10 and drop the rest in
  // silence, where Winsock wants an error with the ten bytes still delivered.
  EXPECT_EQ(recvfrom(b, small, sizeof small, 0, nullptr, nullptr), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
  EXPECT_EQ(std::string(small, 10), "0123456789");

  BOOL yes = TRUE;
  EXPECT_EQ(setsockopt(a, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<char*>(&yes), sizeof yes), 0);
  BOOL got = FALSE;
  int len = sizeof got;
  EXPECT_EQ(getsockopt(a, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<char*>(&got), &len), 0);
  EXPECT_EQ(got, TRUE);
  // A too-short address is refused.
  EXPECT_EQ(sendto(a, "x", 1, 0, reinterpret_cast<sockaddr*>(&toB), 8), SOCKET_ERROR);
  // Eight bytes are fewer than the 16 of a sockaddr_in. The answer is WSAEFAULT, not the WSAEINVAL
  // that a host's EINVAL maps to.
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST_F(Winsock, OptionsTakeWinsockShapes) {
  SOCKET s = Make(SOCK_STREAM);
  int size = 102400, got = 0, len = sizeof got;
  EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&size), sizeof size), 0);
  EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&size), sizeof size), 0);
  EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&got), &len), 0);
  // Only a lower bound is checked, because the host may grant more than was asked; Linux doubles
  // the size and reports the doubled value.
  EXPECT_GE(got, size);
  linger l{1, 5}, lg{};
  EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&l), sizeof l), 0);
  // The length is set again before each getsockopt, as the call may have changed it.
  len = sizeof lg;
  EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&lg), &len), 0);
  EXPECT_EQ(lg.l_onoff, 1);
  EXPECT_EQ(lg.l_linger, 5);
  char one = 1;  // a one-byte BOOL, as callers often pass
  EXPECT_EQ(setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, 1), 0);
  len = sizeof got;
  EXPECT_EQ(getsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&got), &len), 0);
  EXPECT_EQ(got, 1);
  // The variable still holds 102400; for an on/off option any value other than zero means on.
  EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&size), sizeof size), 0);
  len = sizeof got;
  EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&got), &len), 0);
  EXPECT_EQ(got, SOCK_STREAM);
  EXPECT_EQ(setsockopt(s, SOL_SOCKET, 0x7777, reinterpret_cast<char*>(&size), sizeof size), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
  // Two bytes cannot hold the int result, so the call must fail rather than hand back half a
  // number.
  len = 2;
  EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&got), &len), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST_F(Winsock, BlockingReceiveTimeOutIs10060) {
  USHORT port;
  SOCKET l = Listener(&port);
  SOCKET c = Make(SOCK_STREAM);
  sockaddr_in to = Loopback(port);
  ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  SOCKET a = accept(l, nullptr, nullptr);
  open.push_back(a);
  // Winsock takes this time-out as a DWORD of milliseconds, where Unix sockets take a timeval, so
  // the layer has to convert it.
  DWORD ms = 20;
  ASSERT_EQ(setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&ms), sizeof ms), 0);
  char b[4];
  EXPECT_EQ(recv(c, b, sizeof b, 0), SOCKET_ERROR);
  // A Unix host reports an expired receive time-out as EAGAIN, which otherwise maps to
  // WSAEWOULDBLOCK. On a blocking socket it must become WSAETIMEDOUT instead.
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
}

TEST_F(Winsock, ClosingWakesAThreadBlockedInAccept) {
  USHORT port;
  SOCKET l = Listener(&port);
  // Nothing makes the thread reach accept before the socket is closed. Both orders are allowed,
  // and both must end in INVALID_SOCKET.
  auto accepted = std::async(std::launch::async, [l] { return accept(l, nullptr, nullptr); });
  EXPECT_EQ(closesocket(l), 0);
  // Already closed, so it is taken off the teardown's list.
  open.erase(std::find(open.begin(), open.end(), l));
  // On Linux, closing a descriptor does not by itself wake a thread blocked in accept on it.
  // Without a wake from the layer, this get would hang instead of failing.
  EXPECT_EQ(accepted.get(), INVALID_SOCKET);
}

TEST_F(Winsock, SelectRefusesEmptySetsAndUnknownSockets) {
  fd_set rs;
  FD_ZERO(&rs);
  TIMEVAL tv{0, 0};
  // A set that is passed but holds no socket is an error, not a short sleep.
  EXPECT_EQ(select(0, &rs, nullptr, nullptr, &tv), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  FD_SET(static_cast<SOCKET>(0x999999), &rs);
  EXPECT_EQ(select(0, &rs, nullptr, nullptr, &tv), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  // The set macros keep a list of sockets without duplicates, up to FD_SETSIZE.
  FD_ZERO(&rs);
  // The macros only keep numbers and do not ask whether a socket stands behind them, so small
  // made-up values will do.
  FD_SET(static_cast<SOCKET>(8), &rs);
  FD_SET(static_cast<SOCKET>(8), &rs);
  FD_SET(static_cast<SOCKET>(12), &rs);
  EXPECT_EQ(rs.fd_count, 2u);
  FD_CLR(static_cast<SOCKET>(8), &rs);
  EXPECT_EQ(rs.fd_count, 1u);
  EXPECT_FALSE(FD_ISSET(8, &rs));
  EXPECT_TRUE(FD_ISSET(12, &rs));
  // One entry is left from before, so a hundred more would make 101. The count stops at
  // FD_SETSIZE, and further additions are dropped without an error.
  for (SOCKET s = 100; s < 200; ++s) FD_SET(s, &rs);
  EXPECT_EQ(rs.fd_count, static_cast<UINT>(FD_SETSIZE));
  // A zero time-out polls: an idle socket is not readable.
  SOCKET u = Make(SOCK_DGRAM);
  bool r = true;
  EXPECT_EQ(SelectOne(u, true, false, false, 0, &r, nullptr, nullptr), 0);
  EXPECT_FALSE(r);
}

TEST(WinsockNames, DottedAddressesAndByteOrder) {
  struct Case {
    const char* text;
    ULONG expected;
  };
  // With fewer than four parts, the last one fills the remaining bytes, so "10.1" is 10.0.0.1.
  // Parts may be hexadecimal, as in "0x7f.1" for 127.0.0.1. A part above 255 in the four-part
  // form, a fifth part, an empty text and a null pointer all give INADDR_NONE.
  const Case cases[] = {
      {"127.0.0.1", htonl(0x7F000001)},
      {"192.168.1.20", htonl(0xC0A80114)},
      {"10.1", htonl(0x0A000001)},
      {"0x7f.1", htonl(0x7F000001)},
      {"256.1.1.1", INADDR_NONE},
      {"", INADDR_NONE},
      {"abc", INADDR_NONE},
      {"1.2.3.4.5", INADDR_NONE},
      {nullptr, INADDR_NONE},
  };
  for (const auto& c : cases) EXPECT_EQ(inet_addr(c.text), c.expected) << (c.text ? c.text : "(null)");
  in_addr a;
  a.s_addr = inet_addr("172.16.254.3");
  EXPECT_STREQ(inet_ntoa(a), "172.16.254.3");
  // The address is kept in network order, so its first byte in memory is the first number of the
  // dotted form.
  EXPECT_EQ(a.S_un.S_un_b.s_b1, 172);
  EXPECT_EQ(a.S_un.S_un_b.s_b4, 3);
  // Holds on a little-endian host, where htons swaps the two bytes.
  EXPECT_EQ(htons(0x1234), 0x3412);
  EXPECT_EQ(ntohl(htonl(0x01020304u)), 0x01020304u);
}

TEST_F(Winsock, HostLookupAndHostName) {
  hostent* h = gethostbyname("localhost");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->h_addrtype, AF_INET);
  EXPECT_EQ(h->h_length, 4);
  bool loop = false;
  // The list ends with a null pointer, and each entry points to four raw bytes in network order.
  // They are copied out because a char pointer promises no alignment for a ULONG.
  for (char** p = h->h_addr_list; *p; ++p) {
    ULONG v;
    std::memcpy(&v, *p, 4);
    loop = loop || v == htonl(INADDR_LOOPBACK);
  }
  EXPECT_TRUE(loop);
  // The first result is done with by now, as Winsock may use the same storage for the next one. A
  // dotted address needs no lookup and yields exactly one entry, itself.
  h = gethostbyname("192.168.7.9");
  ASSERT_NE(h, nullptr);
  ULONG v;
  std::memcpy(&v, h->h_addr, 4);
  EXPECT_EQ(v, inet_addr("192.168.7.9"));
  EXPECT_EQ(h->h_addr_list[1], nullptr);
  char name[256];
  ASSERT_EQ(gethostname(name, sizeof(name)), 0);
  EXPECT_GT(std::strlen(name), 0u);
  char tiny[1];
  // One byte has room for the closing zero alone, so no name fits.
  EXPECT_EQ(gethostname(tiny, 1), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST(WinsockAddressTable, SizeFirstThenSortedRowsWithLoopback) {
  ULONG size = 0;
  // The first call has no buffer and only learns the size; the real call follows with a buffer of
  // that size.
  ASSERT_EQ(GetIpAddrTable(nullptr, &size, TRUE), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_GE(size, sizeof(MIB_IPADDRTABLE));
  std::vector<BYTE> buf(size);
  auto* t = reinterpret_cast<MIB_IPADDRTABLE*>(buf.data());
  // The buffer is large enough, but the call must go by the size it is told, here that of the
  // entry count alone.
  ULONG small = sizeof(DWORD);
  EXPECT_EQ(GetIpAddrTable(t, &small, TRUE), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_EQ(GetIpAddrTable(t, &size, TRUE), static_cast<DWORD>(NO_ERROR));
  // Every running host has its loopback interface up.
  bool loop = false;
  for (DWORD i = 0; i < t->dwNumEntries; ++i) {
    loop = loop || t->table[i].dwAddr == htonl(INADDR_LOOPBACK);
    if (i) {
      EXPECT_LE(ntohl(t->table[i - 1].dwAddr), ntohl(t->table[i].dwAddr));
    }
  }
  EXPECT_TRUE(loop);
  EXPECT_EQ(GetIpAddrTable(t, nullptr, TRUE), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(WinsockAddressTable, TestsCanStandInATable) {
  std::vector<MIB_IPADDRROW> rows(3);
  rows[0].dwAddr = inet_addr("192.168.1.5");
  rows[1].dwAddr = inet_addr("127.0.0.1");
  rows[2].dwAddr = inet_addr("10.0.0.7");
  vx::net::SetIpAddrTableOverride(&rows);
  ULONG size = 0;
  GetIpAddrTable(nullptr, &size, TRUE);
  std::vector<BYTE> buf(size);
  auto* t = reinterpret_cast<MIB_IPADDRTABLE*>(buf.data());
  ASSERT_EQ(GetIpAddrTable(t, &size, TRUE), static_cast<DWORD>(NO_ERROR));
  ASSERT_EQ(t->dwNumEntries, 3u);
  EXPECT_EQ(t->table[0].dwAddr, inet_addr("10.0.0.7"));
  EXPECT_EQ(t->table[1].dwAddr, inet_addr("127.0.0.1"));
  EXPECT_EQ(t->table[2].dwAddr, inet_addr("192.168.1.5"));
  ASSERT_EQ(GetIpAddrTable(t, &size, FALSE), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(t->table[0].dwAddr, inet_addr("192.168.1.5"));
  rows.clear();
  // Set again after the clear, so the test does not depend on whether the override keeps a copy of
  // the rows.
  vx::net::SetIpAddrTableOverride(&rows);  // no network at all
  size = static_cast<ULONG>(buf.size());
  ASSERT_EQ(GetIpAddrTable(t, &size, TRUE), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(t->dwNumEntries, 0u);
  // Must not be left out: the vector ends with this test, and later ones should not be handed its
  // empty table.
  vx::net::SetIpAddrTableOverride(nullptr);
}

// The ping helper's road: a raw ICMP socket delivers whole IP datagrams, so the
// reply is found behind the IP header. Needs the host's permission.
TEST_F(Winsock, RawIcmpEchoOnLoopbackComesBackWithItsIpHeader) {
  SOCKET s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (s == INVALID_SOCKET) {
    EXPECT_EQ(WSAGetLastError(), WSAEACCES);
    GTEST_SKIP() << "no permission for raw sockets";
  }
  open.push_back(s);
  u_long on = 1;
  ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
  // An echo request: type 8, code 0, a checksum still zero, identifier 0x5AA5 and sequence 0. The
  // remaining bytes start out as zero.
  unsigned char req[44] = {8, 0, 0, 0, 0x5A, 0xA5, 0, 0};
  std::memset(req + 12, 0x45, 32);
  uint32_t sum = 0;
  // Adds the message up as big-endian 16-bit words while its checksum field is zero; the even
  // length keeps i + 1 in range. Here 0x0800 + 0x5AA5 + 16 * 0x4545 = 0x4B6F5, which folds to
  // 0xB6F9.
  for (size_t i = 0; i < sizeof req; i += 2) sum += static_cast<uint32_t>(req[i] << 8 | req[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // The complement goes in high byte first: 0xB6F9 becomes 0x4906, stored as 0x49 and 0x06.
  req[2] = static_cast<unsigned char>(~sum >> 8);
  req[3] = static_cast<unsigned char>(~sum);
  sockaddr_in to = Loopback(0);
  ASSERT_EQ(sendto(s, reinterpret_cast<char*>(req), sizeof req, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<int>(sizeof req));
  // Our own request passes by on loopback, too: look for the reply.
  for (int tries = 0; tries < 10; ++tries) {
    bool r = false;
    // Silence for two seconds ends the search, and the loop's limit ends it if other ICMP traffic
    // keeps coming; both lead to the failure below.
    if (SelectOne(s, true, false, false, 2000, &r, nullptr, nullptr) != 1) break;
    unsigned char buf[1024];
    int n = recvfrom(s, reinterpret_cast<char*>(buf), sizeof buf, 0, nullptr, nullptr);
    ASSERT_GT(n, 0);
    // The low four bits of the first byte give the IP header's length in 4-byte words: 0x45 means
    // 5 * 4 = 20 bytes, or more if there are options.
    int hl = (buf[0] & 0x0F) * 4;
    ASSERT_GE(n, hl + 8);
    if (buf[hl] != 0) continue;  // not an echo reply
    EXPECT_EQ(buf[hl + 4], 0x5A);
    EXPECT_EQ(buf[hl + 5], 0xA5);
    return;
  }
  ADD_FAILURE() << "no echo reply";
}

namespace {

TEST_F(Winsock, WaitForASocketEndsOnItsBytesOnAWakeOrAfterItsTime) {
  SOCKET c = INVALID_SOCKET;
  SOCKET a = ConnectedPair(&c);
  ASSERT_NE(a, INVALID_SOCKET);
  vx::net::SocketWake wake;
  EXPECT_EQ(vx::net::WaitSocketOrWake(a, wake, 10), vx::net::kWaitTimeout);
  // A signal given before the wait is kept for it, and taken by it.
  wake.Signal();
  // Signals do not add up: two given before a wait are both taken by that one wait, and the next
  // runs into its time-out.
  wake.Signal();
  EXPECT_EQ(vx::net::WaitSocketOrWake(a, wake, 10000), vx::net::kWaitWoken);
  EXPECT_EQ(vx::net::WaitSocketOrWake(a, wake, 10), vx::net::kWaitTimeout);
  // From another thread while waiting.
  std::thread waker([&] { wake.Signal(); });
  // The signal may come before or during this wait. As it is kept until taken, the result is the
  // same either way.
  EXPECT_EQ(vx::net::WaitSocketOrWake(a, wake, 10000), vx::net::kWaitWoken);
  waker.join();
  ASSERT_EQ(send(c, "x", 1, 0), 1);
  EXPECT_EQ(vx::net::WaitSocketOrWake(a, wake, 10000), vx::net::kWaitSocket);
  // The peer's close reads too.
  char byte;
  // Takes the byte out, so that the next wait can end only because of the peer's shutdown.
  ASSERT_EQ(recv(a, &byte, 1, 0), 1);
  shutdown(c, SD_SEND);
  EXPECT_EQ(vx::net::WaitSocketOrWake(a, wake, 10000), vx::net::kWaitSocket);
  EXPECT_EQ(vx::net::WaitSocketOrWake(12345, wake, 10), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(Winsock, WaitForTheWakeAloneLeavesTheSocketAside) {
  SOCKET c = INVALID_SOCKET;
  SOCKET a = ConnectedPair(&c);
  ASSERT_NE(a, INVALID_SOCKET);
  vx::net::SocketWake wake;
  // Bytes waiting on a socket do not end it.
  ASSERT_EQ(send(c, "x", 1, 0), 1);
  // Makes sure the byte has arrived, so the next wait really runs with data pending on the socket.
  ASSERT_EQ(vx::net::WaitSocketOrWake(a, wake, 10000), vx::net::kWaitSocket);
  EXPECT_EQ(vx::net::WaitWakeMicros(wake, 10000), vx::net::kWaitTimeout);
  // A signal kept from before, then one from another thread; each is taken.
  wake.Signal();
  EXPECT_EQ(vx::net::WaitWakeMicros(wake, 10000000), vx::net::kWaitWoken);
  // The previous wait used up the signal, so nothing is left to end this one.
  EXPECT_EQ(vx::net::WaitWakeMicros(wake, 10000), vx::net::kWaitTimeout);
  std::thread waker([&] { wake.Signal(); });
  EXPECT_EQ(vx::net::WaitWakeMicros(wake, 10000000), vx::net::kWaitWoken);
  waker.join();
  // The signal taken by the wait alone is gone for the socket's wait too.
  EXPECT_EQ(vx::net::WaitSocketOrWake(a, wake, 10), vx::net::kWaitSocket);
}

// The writable wait: a connected socket with room ends it at once, as does
// a non-blocking connect once it has completed; a wake still ends it.
TEST_F(Winsock, WaitForRoomToWriteEndsOnACompletedConnect) {
  USHORT port;
  SOCKET l = Listener(&port);
  SOCKET c = Make(SOCK_STREAM);
  u_long on = 1;
  ASSERT_EQ(ioctlsocket(c, FIONBIO, &on), 0);
  sockaddr_in to = Loopback(port);
  // An immediate success is fine too; a failure must be the "would block" of a connect still under
  // way.
  if (connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to) == SOCKET_ERROR)
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  vx::net::SocketWake wake;
  // The last argument asks for room to write instead of bytes to read, which is how a finished
  // connect shows.
  EXPECT_EQ(vx::net::WaitSocketOrWake(c, wake, 10000, true), vx::net::kWaitSocket);
  SOCKET a = accept(l, nullptr, nullptr);
  ASSERT_NE(a, INVALID_SOCKET);
  open.push_back(a);
  // Nothing to read on the accepted side; room to write on it.
  EXPECT_EQ(vx::net::WaitSocketOrWake(a, wake, 10), vx::net::kWaitTimeout);
  EXPECT_EQ(vx::net::WaitSocketOrWake(a, wake, 10000, true), vx::net::kWaitSocket);
  wake.Signal();
  // The socket still has room to write, so both reasons hold at once; the wake is the one
  // reported.
  EXPECT_EQ(vx::net::WaitSocketOrWake(a, wake, 10000, true), vx::net::kWaitWoken);
}

}  // namespace
