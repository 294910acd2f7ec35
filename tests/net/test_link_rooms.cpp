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

#include "platform/kernel/LargePageRooms.h"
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

// What the checks of memory mean: the rooms are kept only without the
// address sanitizer (which gives each its own allocation), and both
// sanitizers keep memory of their own for every allocation, which faults by
// design.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kFaultsCount = false;
#else
constexpr bool kFaultsCount = true;
#endif

// `count` messages of `size` bytes, and their bytes one after the other.
void Messages(size_t count, size_t size, std::vector<Bytes>& messages, Bytes& all) {
  for (size_t i = 0; i < count; ++i) {
    messages.push_back(RawPair::Message(size, static_cast<unsigned>(i + size)));
    all.insert(all.end(), messages.back().begin(), messages.back().end());
  }
}

TEST_F(RawPair, MessagesAfterTheFirstTakeNoNewMemoryOnEitherEnd) {
  constexpr size_t kSize = 40000;
  // The first messages make the rooms, of each size: several at once, so
  // that a message read in pieces later still finds a room for each piece.
  for (size_t size : {kSize, kSize / 2, kLarge}) {
    std::vector<Bytes> first;
    Bytes firstBytes;
    Messages(8, size, first, firstBytes);
    ASSERT_TRUE(SendAndTake(first, firstBytes));
  }

  // Then each on its own: their bytes need no new memory any more on either
  // end.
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
  if (vx::kLargePageRoomsKept) EXPECT_EQ(g_largeAllocations.load(), 0u);
  // 60 messages, 1.5 MB in all, copied twice: fresh memory would fault
  // hundreds of times.
  if (kFaultsCount) EXPECT_LT(faults, 20) << faults;
}

// A bulk transfer queues its messages faster than the peer's owner takes
// them, so both ends hold most of a burst at once: 16 MB here, in 64 KB
// messages all queued before the first is taken. The second burst lies in
// the first one's memory, on both ends.
TEST_F(RawPair, ABurstHeldOnceIsHeldAgainWithoutNewMemory) {
  std::vector<Bytes> burst;
  Bytes all;
  Messages(256, 64 * 1024, burst, all);
  ASSERT_TRUE(SendAndTake(burst, all));
  g_largeAllocations = 0;
  g_counting = true;
  const long faultsBefore = PageFaults();
  ASSERT_TRUE(SendAndTake(burst, all));
  const long faults = PageFaults() - faultsBefore;
  g_counting = false;
  if (vx::kLargePageRoomsKept) EXPECT_EQ(g_largeAllocations.load(), 0u);
  // A link that kept 8 MB of rooms of its own took 800 to 1,200 faults
  // here; kept rooms take a few at most, a few dozen on a loaded machine
  // (reads come shorter then, and rooms of other sizes take a new page).
  if (kFaultsCount) EXPECT_LT(faults, 200) << faults;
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
