// Two links over 127.0.0.1 in each protocol mode, the framing fed a byte at a
// time and split at every position, keep-alives on the virtual clock, and the
// broken-link state on socket errors and on the peer's close.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>

#include "common/CmCrc32.h"
#include "tests/support/LinkTestPeer.h"

using namespace linktest;

namespace {

using Events = std::vector<std::pair<LONG, LONG>>;

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The byte-string layout of a received text line: length counting the NUL,
// the bytes, the NUL.
Bytes LineItem(const std::string& s) {
  Bytes out = {0, 0, 0, BYTE(s.size() + 1)};
  for (char c : s) out.push_back(static_cast<BYTE>(c));
  out.push_back(0);
  return out;
}

// The link takes the accepted end of a connection to the listener, in the
// given kind and mode.
template <class Link>
void AttachAccepted(Link& link, Listener& listener, int kind, int mode) {
  link.SetKind(kind);
  link.SetMode(mode);
  link.Attach(listener.Accept(), true);
}


// A connecting and an answering link in one mode, both with their workers.
struct ModePair : testing::Test {
  Listener listener;
  EventWindow clientOwner, serverOwner;
  std::unique_ptr<ClientLink> client;
  std::unique_ptr<SessionLink> server;

  void Open(LONG mode, LONG kind) {
    client = std::make_unique<ClientLink>(&clientOwner.hwnd, listener.port);
    client->SetKind(kind);
    client->SetMode(mode);
    client->SetState(CsktBase::kStateCreate);
    client->StartThread();
    server = std::make_unique<SessionLink>(&serverOwner.hwnd);
    server->SetKind(kind);
    server->SetMode(mode);
    SOCKET s = listener.Accept();
    ASSERT_NE(s, INVALID_SOCKET);
    server->Attach(s, true);
    server->StartThread();
    ASSERT_TRUE(PumpUntil([&] { return client->GetState() == CsktBase::kStateReady; }));
  }
  // Items gathered on a link until `count` arrived.
  std::vector<Bytes> Gather(CsktBase& link, size_t count) {
    std::vector<Bytes> got;
    PumpUntil([&] {
      for (auto& b : Items(link)) got.push_back(b);
      return got.size() >= count;
    });
    return got;
  }
  void TearDown() override {
    client.reset();
    server.reset();
    vx::SetVirtualClock(false);
  }
};

TEST_F(ModePair, RawModeCarriesTheBytesAsTheyAre) {
  Open(CsktBase::kModeRaw, 3);
  const Bytes data = {0xFF, 0xF1, 0x00, 0xFF};
  ASSERT_TRUE(client->Send(0, data.data(), 4));
  auto got = Gather(*server, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], data);
  // The event follows the item into the cache: wait for it to be handled.
  PumpUntil([&] { return !serverOwner.Events().empty(); });
  EXPECT_EQ(clientOwner.Events(), (Events{{CsktBase::kEventReady, 0}}));
  EXPECT_EQ(serverOwner.Events(), (Events{{CsktBase::kEventReceived, 0}}));
}

// Ready links with nothing to carry sleep their rounds away: a worker looks
// at its socket awake for a moment only after bytes came, never after the
// empty reads of an idle round (which would keep every idle link busy).
TEST_F(ModePair, IdleWorkersSleepTheirRounds) {
  Open(CsktBase::kModeProtocol, 9);
  const Bytes data = {1, 2, 3};
  ASSERT_TRUE(client->Send(1, data.data(), 3));
  ASSERT_EQ(Gather(*server, 1).size(), 1u);
  // A worker that read the exchange's bytes looks after them (the server's
  // may have left the reading to its owner, which gathers the item); its
  // last bytes may still earn each worker one look more.
  ASSERT_TRUE(PumpUntil([&] { return client->GetAwakeLooks() + server->GetAwakeLooks() >= 1; }));
  const LONG before[2] = {client->GetAwakeLooks(), server->GetAwakeLooks()};
  Sleep(1000);  // forty rounds
  EXPECT_LE(client->GetAwakeLooks() - before[0], 1);
  EXPECT_LE(server->GetAwakeLooks() - before[1], 1);
}

TEST_F(ModePair, LineModeGivesOneItemPerLine) {
  Open(CsktBase::kModeLines, 4);
  const Bytes text = Str("abc\r\nde\r\r");
  ASSERT_TRUE(client->Send(0, text.data(), static_cast<LONG>(text.size())));
  auto got = Gather(*server, 2);
  EXPECT_EQ(got, (std::vector<Bytes>{LineItem("abc"), LineItem("de")}));
}

TEST_F(ModePair, RecordModeFramesEachMessage) {
  Open(CsktBase::kModeRecords, 10);
  const Bytes a = {0x01, 0xFF, 0x02}, b = {0xFF, 0xFF};
  ASSERT_TRUE(client->Send(0, a.data(), 3));
  ASSERT_TRUE(client->Send(0, b.data(), 2));
  ASSERT_TRUE(server->Send(0, b.data(), 2));
  EXPECT_EQ(Gather(*server, 2), (std::vector<Bytes>{a, b}));
  EXPECT_EQ(Gather(*client, 1), (std::vector<Bytes>{b}));
}

TEST_F(ModePair, FullProtocolWithoutHandshakeForKindNine) {
  Open(CsktBase::kModeProtocol, 9);
  Bytes big(40000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = BYTE(i * 7 + (i >> 8));
  client->SetBlockSize(1000);
  ASSERT_TRUE(client->Send(6, big.data(), static_cast<LONG>(big.size())));
  auto got = Gather(*server, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], big);
  EXPECT_EQ(server->GetBlocksStored(), 40);
}

TEST_F(ModePair, PeerCloseIsABrokenLinkAtOnce) {
  Open(CsktBase::kModeRecords, 10);
  server->TerminateThread(INFINITE);
  server.reset();  // closes its socket
  ASSERT_TRUE(PumpUntil([&] { return clientOwner.Events().size() >= 3; }));
  EXPECT_EQ(clientOwner.Events(), (Events{{CsktBase::kEventReady, 0},
                                          {CsktBase::kEventSocketError, WSAECONNRESET},
                                          {CsktBase::kEventClosed, 0}}));
  EXPECT_EQ(client->GetState(), CsktBase::kStateClosed);
  EXPECT_EQ(client->GetSocket(), INVALID_SOCKET);
}

// A small message goes out from the owner's thread as it is queued, while the
// worker sits between its passes (on the virtual clock it passes only when the
// clock moves); a bigger one waits for the worker. The bytes are the data
// block record either way.
TEST(LinkSend, ASmallMessageLeavesAtOnceABigOneWithTheWorkersPass) {
  vx::SetVirtualClock(true);
  Listener listener;
  SOCKET plain = ConnectPlain(listener.port);
  HWND owner = nullptr;
  SessionLink link(&owner);
  AttachAccepted(link, listener, 9, CsktBase::kModeProtocol);
  link.StartThread();

  const Bytes small(16, 0x21);
  ASSERT_TRUE(link.Send(1, small.data(), static_cast<LONG>(small.size())));
  Bytes expected = {0xFF, 0xF1};
  expected.insert(expected.end(), small.begin(), small.end());
  const DWORD crc = CmCrc32(small.data(), small.size());
  const Bytes trailer = {0xFF, 0xED, BYTE(crc >> 24), BYTE(crc >> 16), BYTE(crc >> 8), BYTE(crc),
                         0, 0, 0, 2,           // id
                         1, 0,                 // type, not a file
                         0, 0, 0, 16,          // size
                         0, 0, 0x3E, 0x80,     // block size 16000
                         0, 1, 0, 0};          // one block, block 0
  expected.insert(expected.end(), trailer.begin(), trailer.end());
  EXPECT_EQ(ReadSome(plain, expected.size()), expected);

  // Two blocks: the owner only queues them.
  const Bytes big(20000, 0x42);
  ASSERT_TRUE(link.Send(1, big.data(), static_cast<LONG>(big.size())));
  EXPECT_FALSE(Readable(plain));
  ASSERT_TRUE(AdvanceUntil([&] { return Readable(plain); }));
  const Bytes sent = ReadSome(plain, 20000 + 2 * (2 + 24));
  EXPECT_EQ(sent.size(), 20000u + 2 * (2 + 24));

  link.TerminateThread(INFINITE);
  closesocket(plain);
  vx::SetVirtualClock(false);
}

// A raw link's worker writes a 4 MB message to a plain peer that does not
// read yet, on the virtual clock: each test starts once the first bytes are
// out and the worker waits for room.
struct HalfWrittenSend : testing::Test {
  void SetUp() override {
    vx::SetVirtualClock(true);
    plain = ConnectPlain(listener.port);
    AttachAccepted(link, listener, 3, CsktBase::kModeRaw);
    link.StartThread();
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 13 + (i >> 12));
    ASSERT_TRUE(link.Send(0, data.data(), static_cast<LONG>(data.size())));
    ASSERT_TRUE(AdvanceUntil([&] { return Readable(plain); }, 10));
  }
  void TearDown() override {
    link.TerminateThread(INFINITE);
    closesocket(plain);
    vx::SetVirtualClock(false);
  }
  // The clock moves in steps of 10 ms, the worker given a moment for each.
  static void Advance(int steps) {
    for (int step = 0; step < steps; ++step) {
      vx::AdvanceClock(10);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  Listener listener;
  SOCKET plain = INVALID_SOCKET;
  HWND owner = nullptr;
  SessionLink link{&owner};
  Bytes data = Bytes(4 * 1024 * 1024);
};

// A raw message far larger than both ends' socket buffers, and a peer that
// stops reading once part of it is out, for a whole second of the link's
// clock. The part written can only be followed by its rest: the writer waits
// for the reader instead of breaking the link after five 10 ms waits, and
// every byte arrives once the peer reads again.
TEST_F(HalfWrittenSend, AMessageHalfWrittenWaitsForAReaderThatPausesInsteadOfBreakingTheLink) {
  Advance(100);
  EXPECT_EQ(link.GetState(), CsktBase::kStateReady);

  // The peer reads again, the clock going on as it does.
  Bytes got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (got.size() < data.size() && std::chrono::steady_clock::now() < until) {
    if (!Readable(plain)) {
      vx::AdvanceClock(10);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    char buf[65536];
    const int n = recv(plain, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  EXPECT_EQ(link.GetState(), CsktBase::kStateReady);
  EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes";
}

// The owner closes while the worker waits for room in a record half written:
// the close ends the wait instead of waiting as long as a slow reader would be
// given.
TEST_F(HalfWrittenSend, ACloseEndsTheWaitOfAMessageHalfWritten) {
  Advance(20);
  ASSERT_EQ(link.GetState(), CsktBase::kStateReady);

  std::atomic<bool> closed{false};
  const DWORD start = GetTickCount();
  std::thread closer([&] {
    link.Close(false, true, true);
    closed = true;
  });
  while (!closed && GetTickCount() - start < 10000) Advance(1);
  const DWORD took = GetTickCount() - start;
  closer.join();
  EXPECT_LT(took, 500u) << "the close waited for the writer";
  EXPECT_EQ(link.GetSocket(), INVALID_SOCKET);
}

// An answering link that runs a step of the test's when a failure breaks it.
class FailingLink : public SessionLink {
 public:
  using SessionLink::SessionLink;
  ~FailingLink() override { JoinHolder(); }
  void SetState(LONG state) override {
    SessionLink::SetState(state);
    if (state == kStateFailure && onFailure) std::exchange(onFailure, nullptr)();
  }
  // At the failure a second thread takes the send queue's lock and runs
  // `whileHeld` holding it, given the deadline of the put-back's first wait
  // for that lock; the failing pass goes on once the lock is held.
  void HoldQueueAtFailure(std::function<void(uint64_t firstTimeout)> whileHeld) {
    onFailure = [this, whileHeld] {
      const uint64_t firstTimeout = vx::ClockNow() + CsktCache::kLockTimeoutMs;
      m_holder = std::thread([this, whileHeld, firstTimeout] {
        CsktCacheLock lock(Outgoing());
        {
          std::lock_guard<std::mutex> g(m_heldLock);
          m_held = true;
        }
        m_heldChanged.notify_all();
        whileHeld(firstTimeout);
      });
      std::unique_lock<std::mutex> g(m_heldLock);
      m_heldChanged.wait(g, [&] { return m_held; });
    };
  }
  // True once the holder ran and ended.
  bool JoinHolder() {
    if (!m_holder.joinable()) return false;
    m_holder.join();
    return true;
  }
  std::function<void()> onFailure;

 private:
  std::thread m_holder;
  std::mutex m_heldLock;
  std::condition_variable m_heldChanged;
  bool m_held = false;
};

// A raw item is taken out of the queue while it is written; its write fails,
// and the owner empties the queue (a fresh start) just as the pass is about
// to put the item back. The item must not come back after the Clear.
TEST(LinkSend, AnItemWhoseWriteFailedDoesNotComeBackAfterTheQueueWasCleared) {
  vx::SetVirtualClock(true);
  Listener listener;
  SOCKET plain = ConnectPlain(listener.port);
  HWND owner = nullptr;
  FailingLink link(&owner);
  AttachAccepted(link, listener, 3, CsktBase::kModeRaw);
  const Bytes data(100, 0x5A);
  ASSERT_TRUE(link.Send(0, data.data(), static_cast<LONG>(data.size())));
  ASSERT_EQ(link.Outgoing().GetCount(), 1);
  // Writes on the link's socket fail from here on.
  shutdown(link.GetSocket(), SD_SEND);

  // When the write fails, a second thread takes the queue's lock; once the
  // pass waits for that lock to put the item back (its wait is a deadline on
  // the still virtual clock), the second thread empties the queue and lets go.
  bool cleared = false;
  link.HoldQueueAtFailure([&](uint64_t putBackTimeout) {
    EXPECT_EQ(link.Outgoing().GetCount(), 0);  // the item is out while written
    if (vx::AwaitDeadline(putBackTimeout, 10000)) {
      link.Outgoing().Clear();
      cleared = true;
    }
  });
  link.Step();
  ASSERT_TRUE(link.JoinHolder());
  EXPECT_TRUE(cleared);
  EXPECT_EQ(link.GetState(), CsktBase::kStateClosed);
  EXPECT_EQ(link.Outgoing().GetCount(), 0);
  closesocket(plain);
  vx::SetVirtualClock(false);
}

// The same failed write, but the second thread holds the queue's lock past
// the lock's time-out and then lets go without emptying the queue: the item
// must be back first in the queue, not dropped because the lock was late.
TEST(LinkSend, AnItemWhoseWriteFailedIsPutBackHoweverLongTheQueueStaysLocked) {
  vx::SetVirtualClock(true);
  Listener listener;
  SOCKET plain = ConnectPlain(listener.port);
  HWND owner = nullptr;
  FailingLink link(&owner);
  AttachAccepted(link, listener, 3, CsktBase::kModeRaw);
  Bytes data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i);
  ASSERT_TRUE(link.Send(0, data.data(), static_cast<LONG>(data.size())));
  shutdown(link.GetSocket(), SD_SEND);

  bool waitedPast = false;
  link.HoldQueueAtFailure([&](uint64_t firstTimeout) {
    // The put-back's first wait for the lock runs out while it is held...
    if (!vx::AwaitDeadline(firstTimeout, 10000)) return;
    vx::AdvanceClock(CsktCache::kLockTimeoutMs);
    // ...and it waits again instead of giving the item up.
    waitedPast = vx::AwaitDeadline(firstTimeout + CsktCache::kLockTimeoutMs, 3000);
  });
  link.Step();
  ASSERT_TRUE(link.JoinHolder());
  EXPECT_TRUE(waitedPast);
  ASSERT_EQ(link.Outgoing().GetCount(), 1);
  CsktHeader* item = link.Outgoing().GetAt(0);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(Bytes(item->m_data.begin(), item->m_data.end()), data);
  closesocket(plain);
  vx::SetVirtualClock(false);
}

TEST(LinkErrors, ConnectToAClosedPortReportsTheErrorAndCloses) {
  USHORT port;
  {
    Listener gone;
    port = gone.port;
  }
  EventWindow owner;
  ClientLink link(&owner.hwnd, port);
  link.SetState(CsktBase::kStateCreate);
  link.StartThread();
  ASSERT_TRUE(PumpUntil([&] { return owner.Events().size() >= 2; }));
  EXPECT_EQ(owner.Events(), (Events{{CsktBase::kEventSocketError, WSAECONNREFUSED}, {CsktBase::kEventClosed, 0}}));
}

// The connect in progress is taken up as soon as it completes: on the
// virtual clock, once the link has started its connect, the clock stands
// still and the link still goes on to the handshake (before, it waited for
// the end of its round, which only the clock's moving brings).
TEST(LinkConnect, ACompletedConnectIsTakenUpWithoutWaitingForTheRound) {
  vx::SetVirtualClock(true);
  Listener host;
  HWND owner = nullptr;
  ClientLink link(&owner, host.port);
  link.SetKind(9);
  link.SetState(CsktBase::kStateCreate);
  link.StartThread();
  ASSERT_TRUE(AdvanceUntil([&] { return link.GetState() >= CsktBase::kStateConnecting; }));
  const DWORD started = GetTickCount();
  EXPECT_TRUE(PumpUntil([&] { return link.GetState() > CsktBase::kStateConnecting; }, 5000));
  EXPECT_EQ(GetTickCount(), started);
  EXPECT_TRUE(Readable(host.s));
  link.TerminateThread(INFINITE);
  vx::SetVirtualClock(false);
}

// ---- Reconnecting to a host that is down, on the virtual clock ----------------------

// A connecting link that notes when (virtual tick) each of its connects starts.
class TimedClient : public ClientLink {
 public:
  using ClientLink::ClientLink;
  bool Connect() override {
    starts.push_back(GetTickCount());
    return ClientLink::Connect();
  }
  void SetState(LONG state) override {
    if (state == kStateReady && GetState() != kStateReady) ++readies;
    ClientLink::SetState(state);
  }
  std::vector<DWORD> starts;
  int readies = 0;
};

// The link's owner as the client shell is: every closed link is put back to
// connecting at once. One pass a round, for `ms` of virtual time.
void RunOwnerAndLink(TimedClient& link, DWORD ms) {
  for (DWORD t = 0; t < ms; t += CsktBase::kRoundMs) {
    link.Step();
    if (link.GetState() == CsktBase::kStateClosed) link.SetState(CsktBase::kStateCreate);
    vx::AdvanceClock(CsktBase::kRoundMs);
  }
}

USHORT ClosedPort() {
  Listener gone;
  return gone.port;
}

// The first connect goes at once; after each failure the next waits between
// half and all of a bound that doubles from 0.5 s up to 15 s, drawn anew each
// time; once the link was ready, the first reconnect goes at once again.
TEST(LinkReconnect, BacksOffWithJitterUpToABoundAndStartsAfreshOnceReady) {
  vx::SetVirtualClock(true);
  HWND owner = nullptr;
  TimedClient link(&owner, ClosedPort());
  link.SetKind(9);
  const DWORD t0 = GetTickCount();
  link.SetState(CsktBase::kStateCreate);
  RunOwnerAndLink(link, 120000);

  // Before, a host that was down had a connect every third round (1600 in
  // these two minutes); now each connect waits at least half its bound.
  const auto& starts = link.starts;
  ASSERT_GE(starts.size(), 8u);
  EXPECT_LE(starts.size(), 20u);
  EXPECT_LE(starts[0] - t0, 2 * CsktBase::kRoundMs);
  std::vector<DWORD> capped;
  for (size_t i = 1; i < starts.size(); ++i) {
    SCOPED_TRACE(i);
    const DWORD gap = starts[i] - starts[i - 1];
    const DWORD bound = CsktBase::RetryBound(static_cast<LONG>(i));
    EXPECT_GE(gap, bound / 2);
    // A pass a round, and the owner's turn after the failure.
    EXPECT_LE(gap, bound + 4 * CsktBase::kRoundMs);
    EXPECT_LE(gap, CsktBase::kRetryMaxMs + 4 * CsktBase::kRoundMs);
    if (bound == CsktBase::kRetryMaxMs) capped.push_back(gap);
  }
  EXPECT_EQ(CsktBase::RetryBound(1), 500u);
  EXPECT_EQ(CsktBase::RetryBound(2), 1000u);
  EXPECT_EQ(CsktBase::RetryBound(6), CsktBase::kRetryMaxMs);
  EXPECT_EQ(CsktBase::RetryBound(1000), CsktBase::kRetryMaxMs);
  // Jitter: the waits at the bound are not one fixed length.
  ASSERT_GE(capped.size(), 3u);
  EXPECT_NE(*std::min_element(capped.begin(), capped.end()), *std::max_element(capped.begin(), capped.end()));

  // The host comes back: the link connects at its next due attempt and is ready.
  Listener host;
  link.SetPeerAddress(u"127.0.0.1", host.port);
  const size_t before = starts.size();
  SOCKET accepted = INVALID_SOCKET;
  for (DWORD t = 0; t < CsktBase::kRetryMaxMs + 200 && link.GetState() != CsktBase::kStateReady; t += CsktBase::kRoundMs) {
    RunOwnerAndLink(link, CsktBase::kRoundMs);
    if (accepted == INVALID_SOCKET && link.starts.size() > before) accepted = host.Accept(2000);
  }
  ASSERT_EQ(link.GetState(), CsktBase::kStateReady);
  EXPECT_EQ(link.GetConnectAttempts(), 0);
  // The back-off starts over only once the link has held.
  EXPECT_GT(link.GetRetryLevel(), 0);
  RunOwnerAndLink(link, CsktBase::kRetryResetMs);
  ASSERT_EQ(link.GetState(), CsktBase::kStateReady);

  // The host drops the link and is gone again: the first reconnect goes at
  // once, the next after the first step of the back-off.
  link.SetPeerAddress(u"127.0.0.1", ClosedPort());
  const size_t ready = link.starts.size();
  const DWORD broken = GetTickCount();
  closesocket(accepted);
  RunOwnerAndLink(link, 3000);
  ASSERT_GE(link.starts.size(), ready + 2);
  EXPECT_LE(link.starts[ready] - broken, 4 * CsktBase::kRoundMs);
  const DWORD gap = link.starts[ready + 1] - link.starts[ready];
  EXPECT_GE(gap, CsktBase::RetryBound(1) / 2);
  EXPECT_LE(gap, CsktBase::RetryBound(1) + 4 * CsktBase::kRoundMs);
  vx::SetVirtualClock(false);
}

// A host that takes every connection and drops it at once: each connect
// reaches the ready state, yet the reconnects back off as for a host that is
// down, because none held for kRetryResetMs.
TEST(LinkReconnect, AHostThatAcceptsAndDropsAtOnceIsBackedOffAsOneThatIsDown) {
  vx::SetVirtualClock(true);
  Listener host;
  HWND owner = nullptr;
  TimedClient link(&owner, host.port);
  link.SetKind(9);
  link.SetState(CsktBase::kStateCreate);
  int dropped = 0;
  for (DWORD t = 0; t < 60000; t += CsktBase::kRoundMs) {
    RunOwnerAndLink(link, CsktBase::kRoundMs);
    // The host's side: whatever came in is closed as soon as it is seen,
    // after the link has had its pass to become ready on it.
    if (link.GetState() == CsktBase::kStateReady && Readable(host.s)) {
      closesocket(host.Accept(0));
      ++dropped;
    }
  }
  const auto& starts = link.starts;
  // Before, each of these connects went at once after its drop (hundreds a minute).
  ASSERT_GE(starts.size(), 6u);
  EXPECT_LE(starts.size(), 14u);
  EXPECT_GE(link.readies, static_cast<int>(starts.size()) - 1);
  EXPECT_GE(dropped, static_cast<int>(starts.size()) - 1);
  for (size_t i = 1; i < starts.size(); ++i) {
    SCOPED_TRACE(i);
    const DWORD gap = starts[i] - starts[i - 1];
    const DWORD bound = CsktBase::RetryBound(static_cast<LONG>(i));
    EXPECT_GE(gap, bound / 2);
    EXPECT_LE(gap, bound + 8 * CsktBase::kRoundMs);
  }
  vx::SetVirtualClock(false);
}

TEST(LinkBytewise, PeerWritingOneByteAtATimeIsUnderstood) {
  Listener listener;
  SOCKET plain = ConnectPlain(listener.port);
  EventWindow owner;
  SessionLink link(&owner.hwnd);
  AttachAccepted(link, listener, 9, CsktBase::kModeProtocol);
  link.StartThread();
  // The only block of transfer 2 (type 9, bytes 01 FF 02), then a record end marker.
  const Bytes stream = {0xFF, 0xF1, 0x01, 0xFF, 0xFF, 0x02, 0xFF, 0xED, 0x7C, 0xE8, 0xF6, 0x69, 0x00, 0x00, 0x00,
                        0x02, 0x09, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x3E, 0x80, 0x00, 0x01, 0x00, 0x00,
                        0xFF, 0xF1, 0xFF, 0xEF};
  for (BYTE b : stream) {
    ASSERT_EQ(send(plain, reinterpret_cast<const char*>(&b), 1, 0), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(ReadSome(plain, 10), (Bytes{0xFF, 0xF1, 0xFF, 0xE9, 0, 0, 0, 2, 0, 0}));
  std::vector<Bytes> got;
  ASSERT_TRUE(PumpUntil([&] {
    for (auto& b : Items(link)) got.push_back(b);
    return !got.empty() && owner.Events().size() >= 2;
  }));
  EXPECT_EQ(got, (std::vector<Bytes>{{0x01, 0xFF, 0x02}}));
  EXPECT_EQ(owner.Events(), (Events{{CsktBase::kEventReceived, 0}, {CsktBase::kEventEndMarker, 0}}));
  link.TerminateThread(INFINITE);
  closesocket(plain);
}

// ---- Framing fed directly: reads of any size give the same items --------------

std::vector<Bytes> FeedInPieces(LONG mode, const Bytes& stream, size_t piece, size_t firstCut = 0) {
  CsktBase link(nullptr);
  link.SetMode(mode);
  size_t at = 0;
  if (firstCut) {
    link.Feed(stream.data(), static_cast<LONG>(firstCut));
    at = firstCut;
  }
  while (at < stream.size()) {
    size_t n = std::min(piece, stream.size() - at);
    link.Feed(stream.data() + at, static_cast<LONG>(n));
    at += n;
  }
  return Items(link);
}

TEST(LinkFraming, RecordsSplitAnywhereArriveWhole) {
  // FF FF in payload, a record start in the middle that discards what came
  // before, an unknown command that empties the payload, and two records.
  const Bytes stream = {0xFF, 0xF1, 0x01, 0xFF, 0xFF, 0x02, 0xFF, 0xEF, 0x55, 0xFF, 0xF1, 0x03,
                        0xFF, 0x10, 0x04, 0xFF, 0xFF, 0xFF, 0xEF, 0xFF, 0xF1, 0xFF, 0xEF};
  const std::vector<Bytes> expected = {{0x01, 0xFF, 0x02}, {0x04, 0xFF}, {}};
  EXPECT_EQ(FeedInPieces(CsktBase::kModeRecords, stream, stream.size()), expected);
  EXPECT_EQ(FeedInPieces(CsktBase::kModeRecords, stream, 1), expected);
  for (size_t cut = 1; cut < stream.size(); ++cut)
    EXPECT_EQ(FeedInPieces(CsktBase::kModeRecords, stream, stream.size(), cut), expected) << cut;
}

TEST(LinkFraming, DataBlocksSplitAnywhereAreStoredOnce) {
  // Two blocks of one transfer (block size 2), with FF in the payload.
  auto block = [](Bytes bytes, BYTE index) {
    DWORD crc = CmCrc32(bytes.data(), bytes.size());
    Bytes r = {0xFF, 0xF1};
    for (BYTE b : bytes) {
      r.push_back(b);
      if (b == 0xFF) r.push_back(0xFF);
    }
    r.insert(r.end(), {0xFF, 0xED, BYTE(crc >> 24), BYTE(crc >> 16), BYTE(crc >> 8), BYTE(crc), 0, 0, 0, 5, 1, 0,
                       0, 0, 0, 3, 0, 0, 0, 2, 0, 2, 0, index});
    return r;
  };
  const Bytes stream = Cat({block({0xFF, 0xFF}, 0), block({0x07}, 1)});
  for (size_t piece : {size_t(1), size_t(3), stream.size()}) {
    auto items = FeedInPieces(CsktBase::kModeProtocol, stream, piece);
    ASSERT_EQ(items.size(), 1u) << piece;
    EXPECT_EQ(items[0], (Bytes{0xFF, 0xFF, 0x07}));
  }
}

TEST(LinkFraming, TextLinesAndTheirLimits) {
  EXPECT_EQ(FeedInPieces(CsktBase::kModeLines, Str("abc\r\nde\r"), 1), (std::vector<Bytes>{LineItem("abc"), LineItem("de")}));
  EXPECT_EQ(FeedInPieces(CsktBase::kModeLines, Str("\r\r\n"), 1), std::vector<Bytes>{});
  // A NUL in the read marks UTF-16 text: the line is kept as a UTF-8 string.
  const Bytes utf16 = {'a', 0, 0xE9, 0, '\r', 0, '\n', 0};
  EXPECT_EQ(FeedInPieces(CsktBase::kModeLines, utf16, utf16.size()),
            (std::vector<Bytes>{{0, 0, 0, 4, 'a', 0xC3, 0xA9, 0}}));
  // UTF-16 lines are gathered in whole units: characters above U+00FF keep
  // both bytes, and one whose low byte is CR (U+010D) does not end the line.
  const Bytes wide = {'a', 0, 0x0D, 0x01, 0x00, 0x01, '\r', 0, '\n', 0, 0xA9, 0x03, '\r', 0, '\n', 0};
  const std::vector<Bytes> wideLines = {{0, 0, 0, 6, 'a', 0xC4, 0x8D, 0xC4, 0x80, 0}, {0, 0, 0, 3, 0xCE, 0xA9, 0}};
  for (size_t piece : {wide.size(), size_t(2), size_t(3), size_t(5)})
    EXPECT_EQ(FeedInPieces(CsktBase::kModeLines, wide, piece), wideLines) << piece;
  // A line begun in a read without a NUL continues as UTF-16 once one comes.
  const Bytes late = {'a', 0, 'b', 0, '\r', 0};
  EXPECT_EQ(FeedInPieces(CsktBase::kModeLines, late, 1), (std::vector<Bytes>{{0, 0, 0, 3, 'a', 'b', 0}}));
  // A line that never ends is a broken link, not an endless wait.
  EventWindow owner;
  CsktBase link(&owner.hwnd);
  link.SetMode(CsktBase::kModeLines);
  Bytes endless(4096, 'x');
  for (int i = 0; i < 20 && owner.Events().empty(); ++i) link.Feed(endless.data(), static_cast<LONG>(endless.size()));
  EXPECT_EQ(owner.Events(), (Events{{CsktBase::kEventSocketError, WSAEMSGSIZE}, {CsktBase::kEventClosed, 0}}));
}

TEST(LinkFraming, RecordThatOutgrowsTheReceiveAreaBreaksTheLink) {
  EventWindow owner;
  CsktBase link(&owner.hwnd);
  link.SetMode(CsktBase::kModeRecords);
  Bytes endless(4096, 0x41);
  for (int i = 0; i < 20 && owner.Events().empty(); ++i) link.Feed(endless.data(), static_cast<LONG>(endless.size()));
  EXPECT_EQ(owner.Events(), (Events{{CsktBase::kEventSocketError, WSAEMSGSIZE}, {CsktBase::kEventClosed, 0}}));
  EXPECT_EQ(Items(link).size(), 0u);
}

TEST(LinkClose, QueuedDataGetsUpToTwoSecondsOfPumpingBeforeTheSocketCloses) {
  Listener listener;
  SOCKET plain = ConnectPlain(listener.port);
  HWND owner = nullptr;
  SessionLink link(&owner);
  AttachAccepted(link, listener, 9, CsktBase::kModeProtocol);
  const Bytes data(100, 0x5A);
  link.SetBlockSize(40);
  ASSERT_TRUE(link.Send(1, data.data(), 100));
  // Nothing was pumped yet; the peer never acknowledges, so the close waits
  // out its 2 s after having sent every block. The clock is moved on by
  // another thread while this one waits in the close.
  uint64_t waited = 0;
  {
    ClockTicker ticker;
    const uint64_t start = vx::ClockNow();
    link.Close(false, false, false);
    waited = vx::ClockNow() - start;
  }
  EXPECT_GE(waited, 2000u);
  EXPECT_LT(waited, 2100u);
  Bytes got = ReadSome(plain, 1000, 500);
  EXPECT_EQ(got.size(), 2u * (2 + 40 + 2 + 22) + (2 + 20 + 2 + 22));  // three blocks, then the end
  EXPECT_EQ(link.GetState(), CsktBase::kStateClosed);
  EXPECT_EQ(link.Outgoing().GetCount(), 1);  // kept for the next connection
  closesocket(plain);
}

// A link whose worker can be held inside a pass.
class HeldLink : public SessionLink {
 public:
  using SessionLink::SessionLink;
  std::atomic<bool> hold{false}, entered{false}, release{false}, closed{false}, closedDuringPass{false},
      passDone{false};
  bool CheckFailure() override {
    if (hold.exchange(false)) {
      entered = true;
      for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      closedDuringPass = closed.load();
      passDone = true;
    }
    return false;
  }
};

// The owner's Close must not pull the socket and the receive state from under
// a pass of the worker (a socket number closed under a read may already
// belong to another file): it waits for the pass to end.
TEST(LinkClose, CloseFromTheOwnerWaitsForTheWorkersPassInProgress) {
  Listener listener;
  SOCKET plain = ConnectPlain(listener.port);
  HWND owner = nullptr;
  HeldLink link(&owner);
  AttachAccepted(link, listener, 9, CsktBase::kModeProtocol);
  link.hold = true;
  link.StartThread();
  for (int i = 0; i < 500 && !link.entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(link.entered);
  std::thread closer([&] {
    link.Close(false, false, true);
    link.closed = true;
  });
  // Time for a Close that does not wait to finish; one that waits cannot.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  link.release = true;
  closer.join();
  for (int i = 0; i < 500 && !link.passDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(link.passDone);
  EXPECT_FALSE(link.closedDuringPass);
  EXPECT_EQ(link.GetState(), CsktBase::kStateClosed);
  EXPECT_EQ(link.GetSocket(), INVALID_SOCKET);
  link.TerminateThread(INFINITE);
  closesocket(plain);
}

// ---- The address watch on the virtual clock -------------------------------------

// The device's address table is read at most once a second: a link whose local
// address left it breaks, and with the watch on so does one whose table
// changed; a table that stays as it was keeps the link, also when it holds
// more addresses than the watch keeps (50).
TEST(LinkAddresses, ChangedTableBreaksAWatchingLinkWithinASecond) {
  vx::SetVirtualClock(true);
  struct Case {
    const char* name;
    int extra;
    bool watch;
    bool dropLocal;
  } cases[] = {
      {"few addresses, one goes", 3, true, false},
      {"more than fifty, one goes", 60, true, false},
      {"no watch, another goes", 3, false, false},
      {"no watch, the link's own goes", 3, false, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MIB_IPADDRROW> rows;
    MIB_IPADDRROW row{};
    row.dwAddr = htonl(INADDR_LOOPBACK);
    rows.push_back(row);
    for (int i = 0; i < c.extra; ++i) {
      row.dwAddr = htonl(0x0A000001u + static_cast<DWORD>(i));
      rows.push_back(row);
    }
    vx::net::SetIpAddrTableOverride(&rows);
    Listener listener;
    SOCKET plain = ConnectPlain(listener.port);
    HWND owner = nullptr;
    SessionLink link(&owner);
    link.SetKind(9);
    link.SetMode(CsktBase::kModeProtocol);
    link.SetWatchAddresses(c.watch);
    link.Attach(listener.Accept(), true);
    for (int pass = 0; pass < 3; ++pass) {
      link.Step();
      vx::AdvanceClock(1000);
    }
    EXPECT_EQ(link.GetState(), CsktBase::kStateReady);
    if (c.dropLocal)
      rows.erase(rows.begin());
    else
      rows.pop_back();
    vx::net::SetIpAddrTableOverride(&rows);
    link.Step();
    const bool breaks = c.watch || c.dropLocal;
    EXPECT_EQ(link.GetState(), breaks ? CsktBase::kStateClosed : CsktBase::kStateReady);
    vx::net::SetIpAddrTableOverride(nullptr);
    closesocket(plain);
  }
  vx::SetVirtualClock(false);
}

// ---- Keep-alives on the virtual clock --------------------------------------------

struct KeepAlive : testing::Test {
  Listener listener;
  SOCKET plain = INVALID_SOCKET;
  HWND owner = nullptr;
  void TearDown() override {
    if (plain != INVALID_SOCKET) closesocket(plain);
    vx::SetVirtualClock(false);
  }
};

TEST_F(KeepAlive, ReadyLinksOfKindOneAndHandshakingLinksAreKeptAliveAfterFifteenSeconds) {
  vx::SetVirtualClock(true);
  struct Case {
    LONG kind;
    bool ready;
    Bytes keepAlive;
  } cases[] = {
      {1, true, {0xFF, 0xF1, 0xFF, 0xEE}},
      {7, true, {}},
      {7, false, {0xFF, 0xF1}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.kind);
    plain = ConnectPlain(listener.port);
    SessionLink link(&owner);
    link.SetKind(c.kind);
    link.SetMode(CsktBase::kModeProtocol);
    link.Attach(listener.Accept(), c.ready);
    vx::AdvanceClock(14999);
    link.Step();
    EXPECT_FALSE(Readable(plain));
    vx::AdvanceClock(1);
    link.Step();
    EXPECT_EQ(ReadSome(plain, c.keepAlive.size() + 1, 200), c.keepAlive);
    // A send puts the next keep-alive 15 s after it.
    vx::AdvanceClock(14999);
    link.Step();
    EXPECT_FALSE(Readable(plain));
    closesocket(plain);
    plain = INVALID_SOCKET;
  }
}

}  // namespace
