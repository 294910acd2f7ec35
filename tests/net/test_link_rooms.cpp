// Raw messages through a pair of links keep their rooms: once messages went
// across, the next ones are copied into the memory of earlier ones on both
// ends (the sender's queue and the receiver's items): no allocation of their
// size is made through the ordinary allocator, and their bytes take no page
// fault (fresh memory would take one for every 4 KB, or every 2 MB in large
// pages). Every allocation of this program is counted here for that.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include <sys/resource.h>

#include "tests/support/LinkTestPeer.h"

using namespace linktest;

namespace {

constexpr size_t kLarge = 16 * 1024;
std::atomic<bool> g_counting{false};
std::atomic<size_t> g_largeAllocations{0};

void* Allocate(size_t n) noexcept {
  if (g_counting.load(std::memory_order_relaxed) && n >= kLarge) g_largeAllocations.fetch_add(1);
  return std::malloc(n ? n : 1);
}

}  // namespace

// The replacements below pair malloc with free themselves; the compiler sees
// only the standard pairing and would warn at every delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// A connecting and an answering link in raw mode; the test polls the caches.
struct RawPair : testing::Test {
  Listener listener;
  HWND owner = nullptr;
  std::unique_ptr<ClientLink> sender;
  std::unique_ptr<SessionLink> receiver;

  void SetUp() override {
    sender = std::make_unique<ClientLink>(&owner, listener.port);
    sender->SetKind(3);
    sender->SetMode(CsktBase::kModeRaw);
    sender->SetState(CsktBase::kStateCreate);
    sender->StartThread();
    receiver = std::make_unique<SessionLink>(&owner);
    receiver->SetKind(3);
    receiver->SetMode(CsktBase::kModeRaw);
    SOCKET s = listener.Accept();
    ASSERT_NE(s, INVALID_SOCKET);
    receiver->Attach(s, true);
    receiver->StartThread();
    ASSERT_TRUE(PumpUntil([&] { return sender->GetState() == CsktBase::kStateReady; }));
  }
  void TearDown() override {
    g_counting = false;
    sender.reset();
    receiver.reset();
  }

  // A message of n bytes, different for every `seed`.
  static Bytes Message(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(seed * 31 + i * 7 + (i >> 8));
    return b;
  }

  // Sends the messages at once (their bytes one after the other in `all`)
  // and takes the received items until all arrived. The items are compared
  // where they lie (a copy would be an allocation of their size) and deleted
  // only when all are in, so that every item holds a room of its own meanwhile.
  bool SendAndTake(const std::vector<Bytes>& messages, const Bytes& all) {
    for (const Bytes& m : messages)
      if (!sender->Send(0, m.data(), static_cast<LONG>(m.size()), false)) return false;
    std::vector<std::unique_ptr<CsktHeader>> items;
    items.reserve(64);
    size_t got = 0;
    bool same = true;
    const bool arrived = PumpUntil([&] {
      while (CsktHeader* item = receiver->Incoming().PopReceived()) {
        items.emplace_back(item);
        same = same && got + item->m_data.size() <= all.size() &&
               std::equal(item->m_data.begin(), item->m_data.end(), all.begin() + static_cast<long>(got));
        got += item->m_data.size();
      }
      return got >= all.size();
    });
    return arrived && same && got == all.size();
  }
};

long PageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

TEST_F(RawPair, MessagesAfterTheFirstTakeNoNewMemoryOnEitherEnd) {
  constexpr size_t kSize = 40000;
  // The first messages make the rooms: several at once, so that a message
  // read in pieces later still finds a room for each piece.
  std::vector<Bytes> first;
  Bytes firstBytes;
  for (unsigned i = 0; i < 8; ++i) {
    first.push_back(Message(kSize, i));
    firstBytes.insert(firstBytes.end(), first.back().begin(), first.back().end());
  }
  ASSERT_TRUE(SendAndTake(first, firstBytes));

  // Messages of other sizes, each on its own: their bytes need no new memory
  // any more on either end.
  std::vector<std::vector<Bytes>> inputs;
  for (size_t size : {kSize, kSize / 2, kLarge}) inputs.push_back({Message(size, static_cast<unsigned>(size))});
  g_largeAllocations = 0;
  g_counting = true;
  const long faultsBefore = PageFaults();
  for (unsigned round = 0; round < 60; ++round) {
    const std::vector<Bytes>& m = inputs[round % inputs.size()];
    ASSERT_TRUE(SendAndTake(m, m[0])) << "round " << round;
  }
  const long faults = PageFaults() - faultsBefore;
  g_counting = false;
  EXPECT_EQ(g_largeAllocations.load(), 0u);
  // 60 messages, 1.5 MB in all, copied twice: fresh memory would fault
  // hundreds of times. (The sanitizers' own memory for every allocation,
  // and the quarantine that keeps freed blocks from being reused, fault
  // by design: the figure means something only without them.)
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(faults, 20) << faults;
#else
  (void)faults;
#endif
}

// The items the owner still holds keep the receiver's rooms alive after the
// links are gone, and return them safely then.
TEST_F(RawPair, AnItemTakenBeforeTheLinkWentIsStillWholeAndFreedLater) {
  const Bytes message = Message(30000, 7);
  ASSERT_TRUE(sender->Send(0, message.data(), static_cast<LONG>(message.size()), false));
  std::vector<std::unique_ptr<CsktHeader>> items;
  size_t got = 0;
  ASSERT_TRUE(PumpUntil([&] {
    while (CsktHeader* item = receiver->Incoming().PopReceived()) {
      got += item->m_data.size();
      items.emplace_back(item);
    }
    return got >= message.size();
  }));
  sender.reset();
  receiver.reset();
  Bytes joined;
  for (auto& item : items) joined.insert(joined.end(), item->m_data.begin(), item->m_data.end());
  EXPECT_EQ(joined, message);
  items.clear();  // each room goes back to rooms its link no longer has
}

}  // namespace
