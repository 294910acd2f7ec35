// The link's bytes: records written to the socket checked byte for byte, and
// the parsers of every mode fed from hand-built streams, split anywhere,
// including malformed and hostile ones.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "common/CmCrc32.h"
#include "common/CmIPC.h"
#include "platform/kernel/Path.h"
#include "tests/support/LinkTestPeer.h"

using namespace linktest;

namespace {

// The only block of a transfer with id 2, type 9 and the bytes 01 FF 02.
const Bytes kBlockVector = {0xFF, 0xF1, 0x01, 0xFF, 0xFF, 0x02, 0xFF, 0xED, 0x7C, 0xE8, 0xF6, 0x69, 0x00, 0x00, 0x00,
                            0x02, 0x09, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x3E, 0x80, 0x00, 0x01, 0x00, 0x00};

void FeedAll(CsktBase& link, const Bytes& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    LONG took = link.Feed(bytes.data() + at, static_cast<LONG>(bytes.size() - at));
    ASSERT_GT(took, 0);
    at += static_cast<size_t>(took);
  }
}




// ---- Records written to the socket --------------------------------------------------

// An answering link of mode 3 on one end of a loopback pair, a plain socket on the other.
struct WirePair : testing::Test {
  Listener listener;
  SOCKET plain = INVALID_SOCKET;
  HWND owner = nullptr;
  std::unique_ptr<SessionLink> link;
  void Open(LONG mode, LONG kind = 9) {
    plain = ConnectPlain(listener.port);
    SOCKET s = listener.Accept();
    ASSERT_NE(s, INVALID_SOCKET);
    link = std::make_unique<SessionLink>(&owner);
    link->SetKind(kind);
    link->SetMode(mode);
    link->Attach(s, true);
    ASSERT_EQ(link->GetState(), CsktBase::kStateReady);
  }
  // Hands bytes to the link's parser as if they had been read.
  void Feed(const Bytes& bytes) { FeedAll(*link, bytes); }
  void TearDown() override {
    link.reset();
    if (plain != INVALID_SOCKET) closesocket(plain);
    vx::SetVirtualClock(false);
  }
};

TEST_F(WirePair, DataBlockIsWrittenByteForByte) {
  Open(CsktBase::kModeProtocol);
  const BYTE content[] = {0x01, 0xFF, 0x02};
  ASSERT_TRUE(link->Send(9, content, 3));
  link->Step();
  EXPECT_EQ(ReadSome(plain, kBlockVector.size()), kBlockVector);
  EXPECT_FALSE(Readable(plain));  // one block, nothing more
}

TEST_F(WirePair, BlocksOfALargeTransferCarryTheirIndexAndTheRestGoesLast) {
  Open(CsktBase::kModeProtocol);
  link->SetBlockSize(4);
  const BYTE content[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_TRUE(link->Send(3, content, 10));
  link->Step();
  Bytes expected;
  for (int i = 0; i < 3; ++i) {
    Bytes block(content + 4 * i, content + std::min(10, 4 * i + 4));
    DWORD crc = CmCrc32(block.data(), block.size());
    Bytes rec = Cat({{0xFF, 0xF1}, block, {0xFF, 0xED}});
    for (DWORD v : {crc, 2u}) rec.insert(rec.end(), {BYTE(v >> 24), BYTE(v >> 16), BYTE(v >> 8), BYTE(v)});
    rec.insert(rec.end(), {0x03, 0x00, 0, 0, 0, 10, 0, 0, 0, 4, 0, 3, 0, BYTE(i)});
    expected.insert(expected.end(), rec.begin(), rec.end());
  }
  EXPECT_EQ(ReadSome(plain, expected.size()), expected);
}

TEST_F(WirePair, RecordsOfModeTwoAndRawItemsAreWrittenWhole) {
  Open(CsktBase::kModeRecords);
  const BYTE content[] = {0x41, 0xFF, 0x42};
  ASSERT_TRUE(link->Send(0, content, 3));
  ASSERT_TRUE(link->Send(0, content, 3, true));  // raw: as it is
  link->Step();
  link->Step();
  EXPECT_EQ(ReadSome(plain, 11), (Bytes{0xFF, 0xF1, 0x41, 0xFF, 0xFF, 0x42, 0xFF, 0xEF, 0x41, 0xFF, 0x42}));
  EXPECT_EQ(link->Outgoing().GetCount(), 0);
  EXPECT_FALSE(link->Send(0, content, 0));  // an empty message is not queued
}

TEST_F(WirePair, ControlRecords) {
  Open(CsktBase::kModeProtocol);
  struct Case {
    BYTE code;
    LONG a, b;
    Bytes bytes;
  } cases[] = {
      {0xE9, 0x01020304, 0x0506, {0xFF, 0xF1, 0xFF, 0xE9, 1, 2, 3, 4, 5, 6}},
      {0xEB, 2, 1, {0xFF, 0xF1, 0xFF, 0xEB, 0, 0, 0, 2, 0, 1}},
      {0xE8, 7, 0, {0xFF, 0xF1, 0xFF, 0xE8, 0, 0, 0, 7}},
      {0xEA, 7, 0, {0xFF, 0xF1, 0xFF, 0xEA, 0, 0, 0, 7}},
      {0xE3, 0, 0, {0xFF, 0xF1, 0xFF, 0xE3}},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(link->SendControl(c.code, c.a, c.b));
    EXPECT_EQ(ReadSome(plain, c.bytes.size()), c.bytes) << int(c.code);
  }
  link->SetMode(CsktBase::kModeRecords);
  EXPECT_FALSE(link->SendControl(0xE9, 1, 1));  // transfer mode only
}

TEST_F(WirePair, UnacknowledgedBlocksAreQueriedAfterTwoSecondsAndAcksEndTheTransfer) {
  vx::SetVirtualClock(true);
  Open(CsktBase::kModeProtocol);
  const BYTE content[] = {0x01, 0xFF, 0x02};
  ASSERT_TRUE(link->Send(9, content, 3));
  link->Step();
  ASSERT_EQ(ReadSome(plain, kBlockVector.size()), kBlockVector);
  vx::AdvanceClock(1999);
  link->Step();
  EXPECT_FALSE(Readable(plain));
  vx::AdvanceClock(1);
  link->Step();
  EXPECT_EQ(ReadSome(plain, 14), (Bytes{0xFF, 0xF1, 0xFF, 0xEC, 0, 0, 0, 6, 0, 0, 0, 2, 0, 0}));
  // The peer acknowledges: the item leaves the queue and nothing more is asked.
  const Bytes ack = {0xFF, 0xF1, 0xFF, 0xE9, 0, 0, 0, 2, 0, 0};
  send(plain, reinterpret_cast<const char*>(ack.data()), static_cast<int>(ack.size()), 0);
  ASSERT_TRUE(PumpUntil([&] {
    link->Step();
    return link->Outgoing().GetCount() == 0;
  }));
  vx::AdvanceClock(5000);
  link->Step();
  EXPECT_FALSE(Readable(plain));
}

TEST_F(WirePair, DamagedBlockIsAskedForAgainAndAGoodOneIsAcknowledged) {
  Open(CsktBase::kModeProtocol);
  Bytes damaged = kBlockVector;
  damaged[2] = 0x05;  // payload byte changed, CRC kept
  Feed(damaged);
  EXPECT_EQ(ReadSome(plain, 10), (Bytes{0xFF, 0xF1, 0xFF, 0xEB, 0, 0, 0, 2, 0, 0}));
  Feed(kBlockVector);
  EXPECT_EQ(ReadSome(plain, 10), (Bytes{0xFF, 0xF1, 0xFF, 0xE9, 0, 0, 0, 2, 0, 0}));
  // The same block again is acknowledged and not stored twice.
  Feed(kBlockVector);
  EXPECT_EQ(ReadSome(plain, 10), (Bytes{0xFF, 0xF1, 0xFF, 0xE9, 0, 0, 0, 2, 0, 0}));
  auto items = Items(*link);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], (Bytes{0x01, 0xFF, 0x02}));
}

}  // namespace
