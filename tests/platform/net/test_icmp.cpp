// The ICMP service: the Internet checksum, the raw shape given to datagram
// sockets' messages, the choice of socket kind, and an echo over loopback on
// the kinds the host allows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/net/Icmp.h"
#include "platform/net/Winsock.h"

namespace {

using Bytes = std::vector<BYTE>;
using vx::net::InternetChecksum;

TEST(Icmp, InternetChecksum) {
  struct Case {
    Bytes bytes;
    USHORT sum;
  };
  const Case cases[] = {
      {{}, 0xFFFF},
      {{0x01}, 0xFEFF},                    // a last odd byte is the high byte of its word
      {{0x12, 0x34}, 0xEDCB},
      {{0xFF, 0xFF, 0x00, 0x01}, 0xFFFE},  // the carry folds back in
      {{0x45, 0x00, 0x00, 0x1C}, 0xBAE3},
  };
  for (auto& c : cases) EXPECT_EQ(InternetChecksum(c.bytes.data(), c.bytes.size()), c.sum);
}

TEST(Icmp, RawShapeOfAnEchoReply) {
  // An echo reply as a datagram socket gives it: the kernel's identifier 0x0777.
  Bytes msg = {0, 0, 0, 0, 0x07, 0x77, 0, 0, 'a', 'b', 'c', 'd'};
  USHORT s = InternetChecksum(msg.data(), msg.size());
  msg[2] = BYTE(s >> 8);
  msg[3] = BYTE(s & 0xFF);
  const uint32_t from = inet_addr("10.1.2.3");
  BYTE out[64] = {};
  ASSERT_EQ(vx::net::RawShapeOfDatagram(msg.data(), int(msg.size()), from, 0x1234, out, sizeof out), 32);
  const Bytes header = {0x45, 0, 0, 32, 0, 0, 0, 0, 64, 1, 0, 0, 10, 1, 2, 3, 0, 0, 0, 0};
  Bytes gotHeader(out, out + 20);
  gotHeader[10] = gotHeader[11] = 0;
  EXPECT_EQ(gotHeader, header);
  EXPECT_EQ(InternetChecksum(out, 20), 0);  // header checksum valid
  EXPECT_EQ(out[20], 0);
  EXPECT_EQ(out[24], 0x12);  // the request's identifier
  EXPECT_EQ(out[25], 0x34);
  EXPECT_EQ(Bytes(out + 28, out + 32), (Bytes{'a', 'b', 'c', 'd'}));
  EXPECT_EQ(InternetChecksum(out + 20, 12), 0);  // ICMP checksum still valid
}

TEST(Icmp, RawShapeLeavesOtherMessagesAndCuts) {
  Bytes unreachable = {3, 1, 0xAA, 0xBB, 0x07, 0x77, 0, 0};
  BYTE out[64] = {};
  ASSERT_EQ(vx::net::RawShapeOfDatagram(unreachable.data(), 8, 0, 0x1234, out, sizeof out), 28);
  EXPECT_EQ(Bytes(out + 20, out + 28), unreachable);
  // Room for part of the header only, or for part of the message.
  BYTE small[24] = {};
  EXPECT_EQ(vx::net::RawShapeOfDatagram(unreachable.data(), 8, 0, 0x1234, small, 10), 10);
  EXPECT_EQ(small[0], 0x45);
  EXPECT_EQ(vx::net::RawShapeOfDatagram(unreachable.data(), 8, 0, 0x1234, small, 24), 24);
  EXPECT_EQ(Bytes(small + 20, small + 24), (Bytes{3, 1, 0xAA, 0xBB}));
  // A short echo reply is not touched beyond what it has.
  Bytes shortReply = {0, 0, 0, 0, 7};
  EXPECT_EQ(vx::net::RawShapeOfDatagram(shortReply.data(), 5, 0, 0x1234, out, sizeof out), 25);
  EXPECT_EQ(out[24], 7);
  EXPECT_EQ(vx::net::RawShapeOfDatagram(nullptr, 5, 0, 0x1234, out, sizeof out), 20);
  EXPECT_EQ(vx::net::RawShapeOfDatagram(shortReply.data(), 5, 0, 0x1234, nullptr, 10), 0);
}

struct IcmpHost : testing::Test {
  void TearDown() override { vx::net::SetIcmpSocketKinds(vx::net::kIcmpDatagramKind | vx::net::kIcmpRawKind); }
};

TEST_F(IcmpHost, NoKindAllowedFails) {
  vx::net::SetIcmpSocketKinds(0);
  int error = 0;
  EXPECT_EQ(vx::net::OpenIcmpSocket(&error), nullptr);
  EXPECT_EQ(error, WSAEACCES);
  EXPECT_EQ(vx::net::OpenIcmpSocket(nullptr), nullptr);
}

TEST_F(IcmpHost, EchoOverLoopback) {
  int ran = 0;
  for (unsigned kind : {vx::net::kIcmpDatagramKind, vx::net::kIcmpRawKind}) {
    vx::net::SetIcmpSocketKinds(kind);
    int error = 0;
    auto sock = vx::net::OpenIcmpSocket(&error);
    if (!sock) {
      EXPECT_NE(error, 0);
      continue;
    }
    ++ran;
    BYTE buf[1024];
    int got = 0;
    uint32_t from = 0;
    EXPECT_EQ(sock->Receive(buf, sizeof buf, &got, &from), WSAEWOULDBLOCK);  // never blocks
    EXPECT_EQ(sock->Send(buf, 7, inet_addr("127.0.0.1")), WSAEINVAL);        // no whole header
    Bytes req = {8, 0, 0, 0, 0xAB, 0xCD, 0, 1, 'p', 'i', 'n', 'g'};
    USHORT s = InternetChecksum(req.data(), req.size());
    req[2] = BYTE(s >> 8);
    req[3] = BYTE(s & 0xFF);
    ASSERT_EQ(sock->Send(req.data(), int(req.size()), inet_addr("127.0.0.1")), 0) << kind;
    bool replied = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!replied && std::chrono::steady_clock::now() < until) {
      int e = sock->Receive(buf, sizeof buf, &got, &from);
      if (e == WSAEWOULDBLOCK) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      ASSERT_EQ(e, 0);
      ASSERT_GE(got, 20 + 12);
      const int hl = (buf[0] & 0x0F) * 4;
      // Either kind gives the IP header first and our identifier back.
      if (buf[hl] == 0 && buf[hl + 4] == 0xAB && buf[hl + 5] == 0xCD) {
        replied = true;
        EXPECT_EQ(from, inet_addr("127.0.0.1"));
        EXPECT_EQ(Bytes(buf + hl + 8, buf + hl + 12), (Bytes{'p', 'i', 'n', 'g'}));
      }
    }
    EXPECT_TRUE(replied) << kind;
  }
  if (!ran) GTEST_SKIP() << "this host allows no ICMP socket";
}

}  // namespace
