// Rooms of large pages: every size keeps its bytes, rooms of 16 KB and more
// lie in pages advised to be large, a room given back is taken again before
// any new memory, an empty page serves any size next, and threads may take
// and give back at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/LargePageRooms.h"

namespace {

constexpr uintptr_t kLargePage = 2u << 20;

uintptr_t PageOf(const void* p) { return reinterpret_cast<uintptr_t>(p) & ~(kLargePage - 1); }

// The VmFlags line of the mapping that holds `address`, empty when none does.
std::string MappingFlags(uintptr_t address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-') {
      inside = address >= from && address < to;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return line + " ";
  }
  return {};
}

void Fill(void* room, size_t n, unsigned seed) {
  auto* b = static_cast<unsigned char*>(room);
  for (size_t i = 0; i < n; i += 511) b[i] = static_cast<unsigned char>(seed + i);
  b[n - 1] = static_cast<unsigned char>(seed * 3);
}

bool Holds(const void* room, size_t n, unsigned seed) {
  const auto* b = static_cast<const unsigned char*>(room);
  for (size_t i = 0; i < n; i += 511)
    if (i != n - 1 && b[i] != static_cast<unsigned char>(seed + i)) return false;
  return b[n - 1] == static_cast<unsigned char>(seed * 3);
}

TEST(LargePageRooms, EverySizeKeepsItsBytesAndLargeOnesLieInLargePages) {
  const bool largePages = vx::kLargePageRoomsKept &&
                          static_cast<bool>(std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"));
  const size_t sizes[] = {1,         16 * 1024 - 1, 16 * 1024,     48299,          64 * 1024,     64 * 1024 + 1,
                          1u << 20,  3u << 19,      kLargePage - 1, kLargePage,     kLargePage + 1, 5u << 20};
  std::vector<std::pair<void*, size_t>> rooms;
  unsigned seed = 1;
  for (size_t n : sizes) {
    void* room = vx::AllocateRoom(n);
    ASSERT_NE(room, nullptr) << n;
    Fill(room, n, seed++);
    rooms.emplace_back(room, n);
    if (n >= vx::kSmallestLargePageRoom && largePages)
      EXPECT_NE(MappingFlags(reinterpret_cast<uintptr_t>(room)).find(" hg "), std::string::npos) << n;
  }
  seed = 1;
  for (auto& [room, n] : rooms) EXPECT_TRUE(Holds(room, n, seed++)) << n;
  for (auto& [room, n] : rooms) vx::FreeRoom(room, n);
  vx::FreeRoom(nullptr, 64 * 1024);  // nothing to give back
}

TEST(LargePageRooms, AGivenBackRoomIsTakenAgainAndAnEmptyPageServesAnySize) {
  if (!vx::kLargePageRoomsKept) GTEST_SKIP() << "every room is its own allocation under the address sanitizer";
  // Three pages' worth of 64 KB rooms, given back and asked for again: the
  // same rooms, no new memory.
  std::vector<void*> first;
  std::set<void*> seen;
  std::set<uintptr_t> pages;
  for (int i = 0; i < 96; ++i) {
    first.push_back(vx::AllocateRoom(64 * 1024));
    seen.insert(first.back());
    pages.insert(PageOf(first.back()));
  }
  EXPECT_EQ(seen.size(), first.size());  // no room handed out twice
  for (void* room : first) vx::FreeRoom(room, 64 * 1024);
  std::vector<void*> again;
  for (int i = 0; i < 96; ++i) {
    again.push_back(vx::AllocateRoom(60000));  // another size of the same block
    EXPECT_TRUE(seen.count(again.back())) << i;
  }
  for (void* room : again) vx::FreeRoom(room, 60000);
  // The pages, empty now, are taken by rooms of another size.
  std::vector<void*> other;
  for (int i = 0; i < 4; ++i) {
    other.push_back(vx::AllocateRoom(1u << 20));
    EXPECT_TRUE(pages.count(PageOf(other.back()))) << i;
  }
  for (void* room : other) vx::FreeRoom(room, 1u << 20);
}

// Rooms of more than a large page: one given back is taken again by the next
// room of about its size (not by one much smaller or larger), keeps no more
// than the bound, and a room larger than the bound goes back to the system.
TEST(LargePageRooms, AGivenBackBigRoomServesTheNextOfAboutItsSize) {
  if (!vx::kLargePageRoomsKept) GTEST_SKIP() << "every room is its own allocation under the address sanitizer";
  const size_t big = 9 * kLargePage + 5;  // ten large pages
  void* first = vx::AllocateRoom(big);
  ASSERT_NE(first, nullptr);
  Fill(first, big, 7);
  vx::FreeRoom(first, big);
  void* small = vx::AllocateRoom(3 * kLargePage);  // far smaller: pages of its own
  EXPECT_NE(small, first);
  void* larger = vx::AllocateRoom(16 * kLargePage);  // larger than the kept room
  EXPECT_NE(larger, first);
  void* again = vx::AllocateRoom(8 * kLargePage + 1);  // nine large pages: takes the ten kept
  EXPECT_EQ(again, first);
  Fill(again, big, 9);  // the whole room is there, as it was mapped
  EXPECT_TRUE(Holds(again, big, 9));
  vx::FreeRoom(again, 8 * kLargePage + 1);
  void* third = vx::AllocateRoom(big);  // given back under its smaller size, kept whole
  EXPECT_EQ(third, first);
  for (auto [room, n] : {std::pair{third, big}, {small, 3 * kLargePage}, {larger, 16 * kLargePage}})
    vx::FreeRoom(room, n);
  // Past the bound nothing is kept: a room above it is new every time.
  const size_t huge = vx::kMaxSpareBigRoomBytes + kLargePage;
  void* h1 = vx::AllocateRoom(huge);
  const uintptr_t h1Page = reinterpret_cast<uintptr_t>(h1);
  vx::FreeRoom(h1, huge);
  EXPECT_EQ(MappingFlags(h1Page), "");  // unmapped at once
}

TEST(LargePageRooms, ThreadsTakeAndGiveBackAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> faults(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &faults] {
      std::mt19937 random(static_cast<unsigned>(t));
      struct Held {
        void* room;
        size_t n;
        unsigned seed;
      };
      std::vector<Held> held;
      for (unsigned i = 0; i < 3000; ++i) {
        if (held.size() < 12 && random() % 3 != 0) {
          const size_t n = 16 * 1024 + random() % (3u << 20);
          void* room = vx::AllocateRoom(n);
          Fill(room, n, i);
          held.push_back({room, n, i});
          continue;
        }
        if (held.empty()) continue;
        const size_t k = random() % held.size();
        if (!Holds(held[k].room, held[k].n, held[k].seed)) ++faults[static_cast<size_t>(t)];
        vx::FreeRoom(held[k].room, held[k].n);
        held[k] = held.back();
        held.pop_back();
      }
      for (auto& h : held) vx::FreeRoom(h.room, h.n);
    });
  }
  for (auto& th : threads) th.join();
  for (int f : faults) EXPECT_EQ(f, 0);
}

TEST(LargePageRooms, AContainerOfRoomsCopiesAndGrowsAsAnyOther) {
  std::vector<unsigned char, vx::RoomAllocator<unsigned char>> bytes;
  const std::string text(100000, 'x');
  bytes.assign(text.begin(), text.end());
  bytes.insert(bytes.end(), {'a', 'b'});
  ASSERT_EQ(bytes.size(), 100002u);
  EXPECT_EQ(std::memcmp(bytes.data(), text.data(), text.size()), 0);
  EXPECT_EQ(bytes[100001], 'b');
  auto copy = bytes;
  EXPECT_TRUE(copy == bytes);
}

}  // namespace
