#include "platform/kernel/LargePageRooms.h"

#include <sys/mman.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vx {
namespace {


constexpr size_t kLargePage = 2u << 20;

// Block sizes: each power of two and one and a half times it, so that a room
// wastes at most a third of its block.
constexpr size_t kBlockSizes[] = {16u << 10,  24u << 10,  32u << 10,  48u << 10,  64u << 10,
                                  96u << 10,  128u << 10, 192u << 10, 256u << 10, 384u << 10,
                                  512u << 10, 768u << 10, 1u << 20,   3u << 19,   2u << 20};
constexpr size_t kSizeCount = sizeof kBlockSizes / sizeof kBlockSizes[0];
constexpr size_t kNotOpen = static_cast<size_t>(-1);

size_t SizeIndex(size_t n) {
  size_t i = 0;
  while (kBlockSizes[i] < n) ++i;
  return i;
}

size_t RoundToLargePages(size_t n) { return (n + kLargePage - 1) & ~(kLargePage - 1); }

// `n` bytes (a whole number of large pages) at a large-page boundary, advised
// to be backed by large pages; null when the system has no memory for them.
void* MapLargePages(size_t n) {
  // One page more than asked, then the ends outside the boundary go back.
  void* at = mmap(nullptr, n + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(at);
  const uintptr_t aligned = (start + kLargePage - 1) & ~(kLargePage - 1);
  if (aligned > start) munmap(at, aligned - start);
  if (const size_t tail = start + n + kLargePage - (aligned + n)) munmap(reinterpret_cast<void*>(aligned + n), tail);
#ifdef MADV_HUGEPAGE
  // A hint: where the system refuses it the pages are ordinary ones.
  (void)madvise(reinterpret_cast<void*>(aligned), n, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

// One large page cut into blocks of one size.
struct Page {
  char* base = nullptr;
  size_t sizeIndex = 0;
  size_t blockCount = 0;
  size_t used = 0;
  size_t neverUsed = 0;          // blocks from here on were never handed out
  std::vector<uint32_t> freed;   // blocks handed out and given back
  size_t openAt = kNotOpen;      // where it stands among the pages with a free block
};

class Rooms {
 public:
  void* TakeBlock(size_t n) {
    const size_t s = SizeIndex(n);
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<Page*>& open = m_open[s];
    if (open.empty() && !AddPage(s)) throw std::bad_alloc();
    Page& page = *open.back();
    size_t block;
    if (!page.freed.empty()) {
      block = page.freed.back();
      page.freed.pop_back();
    } else {
      block = page.neverUsed++;
    }
    if (++page.used == page.blockCount) Close(page);
    return page.base + block * kBlockSizes[s];
  }

  void ReturnBlock(char* room) noexcept {
    const uintptr_t base = reinterpret_cast<uintptr_t>(room) & ~(kLargePage - 1);
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_pages.find(base);
    if (found == m_pages.end()) return;  // not a room of ours: nothing safe to do
    Page& page = *found->second;
    const size_t s = page.sizeIndex;
    const size_t block = static_cast<size_t>(room - page.base) / kBlockSizes[s];
    page.freed.push_back(static_cast<uint32_t>(block));  // capacity reserved: cannot throw
    if (page.openAt == kNotOpen) Open(page);
    if (--page.used > 0) return;
    // Nothing uses the page: kept for any size up to the bounds, else gone.
    Close(page);
    char* empty = page.base;
    --m_pageCount[s];
    m_pages.erase(found);
    if (m_warm.size() < kWarmSpareLargePages) {
      m_warm.push_back(empty);  // capacity reserved: cannot throw
    } else if (m_lazy.size() < kMaxSpareLargePages - kWarmSpareLargePages) {
#ifdef MADV_FREE
      (void)madvise(empty, kLargePage, MADV_FREE);
#endif
      m_lazy.push_back(empty);
    } else {
      munmap(empty, kLargePage);
    }
  }

  // A room of its own pages (`n` a whole number of large pages): a kept one
  // of about its size, else new ones.
  void* TakeBig(size_t n) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      size_t best = m_bigSpare.size();
      for (size_t i = 0; i < m_bigSpare.size(); ++i) {
        const size_t size = m_bigSpare[i].size;
        if (size >= n && size <= n + n / 2 && (best == m_bigSpare.size() || size < m_bigSpare[best].size)) best = i;
      }
      if (best < m_bigSpare.size()) {
        const BigRoom room = m_bigSpare[best];
        if (NoteBigOut(room)) {
          m_bigSpare.erase(m_bigSpare.begin() + static_cast<long>(best));
          m_bigSpareBytes -= room.size;
          return room.base;
        }
      }
    }
    void* base = MapLargePages(n);
    if (!base) throw std::bad_alloc();
    std::lock_guard<std::mutex> lock(m_lock);
    if (!NoteBigOut(BigRoom{static_cast<char*>(base), n})) {
      munmap(base, n);
      throw std::bad_alloc();
    }
    return base;
  }

  // Gives back a room of TakeBig's; `n` is what was asked for, the room may
  // be larger. Kept for the next room of about its size, up to a bound.
  void ReturnBig(char* room, size_t n) noexcept {
    std::lock_guard<std::mutex> lock(m_lock);
    size_t size = n;
    if (auto found = m_bigOut.find(reinterpret_cast<uintptr_t>(room)); found != m_bigOut.end()) {
      size = found->second;
      m_bigOut.erase(found);
    }
    if (size > kMaxSpareBigRoomBytes || m_bigSpare.capacity() < kMaxSpareBigRooms) {
      munmap(room, size);
      return;
    }
    // The oldest kept rooms make way for this one, which is warm now.
    while (!m_bigSpare.empty() &&
           (m_bigSpareBytes + size > kMaxSpareBigRoomBytes || m_bigSpare.size() >= kMaxSpareBigRooms)) {
      munmap(m_bigSpare.front().base, m_bigSpare.front().size);
      m_bigSpareBytes -= m_bigSpare.front().size;
      m_bigSpare.erase(m_bigSpare.begin());
    }
#ifdef MADV_FREE
    // The system may take the memory back whenever it needs it; until then
    // the next room of this size finds it mapped.
    (void)madvise(room, size, MADV_FREE);
#endif
    m_bigSpare.push_back(BigRoom{room, size});  // capacity reserved: cannot throw
    m_bigSpareBytes += size;
  }

 private:
  struct BigRoom {
    char* base;
    size_t size;
  };
  bool NoteBigOut(const BigRoom& room) {
    try {
      m_bigSpare.reserve(kMaxSpareBigRooms);
      m_bigOut.emplace(reinterpret_cast<uintptr_t>(room.base), room.size);
      return true;
    } catch (...) {
      return false;
    }
  }

  // A page for blocks of size `s`, spare or new, open for allocation.
  bool AddPage(size_t s) {
    try {
      auto page = std::make_unique<Page>();
      page->sizeIndex = s;
      page->blockCount = kLargePage / kBlockSizes[s];
      page->freed.reserve(page->blockCount);
      // Every page of the size may be open at once.
      m_open[s].reserve(m_pageCount[s] + 1);
      m_warm.reserve(kWarmSpareLargePages);
      m_lazy.reserve(kMaxSpareLargePages - kWarmSpareLargePages);
      // The pages kept as they are first, then those the system may have
      // taken back meanwhile, then new ones.
      std::vector<char*>& spare = m_warm.empty() ? m_lazy : m_warm;
      char* base;
      if (!spare.empty()) {
        base = spare.back();
        spare.pop_back();
      } else {
        base = static_cast<char*>(MapLargePages(kLargePage));
        if (!base) return false;
      }
      page->base = base;
      Page& added = *page;
      try {
        m_pages.emplace(reinterpret_cast<uintptr_t>(base), std::move(page));
      } catch (...) {
        munmap(base, kLargePage);
        throw;
      }
      ++m_pageCount[s];
      Open(added);
      return true;
    } catch (...) {
      return false;
    }
  }
  void Open(Page& page) noexcept {
    std::vector<Page*>& open = m_open[page.sizeIndex];
    page.openAt = open.size();
    open.push_back(&page);  // room for every page of the size is reserved as it comes
  }
  void Close(Page& page) noexcept {
    std::vector<Page*>& open = m_open[page.sizeIndex];
    open[page.openAt] = open.back();
    open[page.openAt]->openAt = page.openAt;
    open.pop_back();
    page.openAt = kNotOpen;
  }

  std::mutex m_lock;
  // Guarded by m_lock.
  std::unordered_map<uintptr_t, std::unique_ptr<Page>> m_pages;
  std::vector<Page*> m_open[kSizeCount];
  size_t m_pageCount[kSizeCount] = {};
  // Empty pages: kept as they are, and advised free.
  std::vector<char*> m_warm;
  std::vector<char*> m_lazy;
  // Rooms of their own pages: handed out (their mapped size), and given back
  // and kept, the oldest first.
  std::unordered_map<uintptr_t, size_t> m_bigOut;
  std::vector<BigRoom> m_bigSpare;
  size_t m_bigSpareBytes = 0;
};

// Never destroyed: rooms may be freed by other globals' destructors at exit.
Rooms& TheRooms() {
  static Rooms* rooms = new Rooms;
  return *rooms;
}

}  // namespace

void* AllocateRoom(size_t n) {
  if (!kLargePageRoomsKept || n < kSmallestLargePageRoom) return ::operator new(n);
  if (n > kLargePage) {
    if (n > static_cast<size_t>(-1) / 2) throw std::bad_alloc();
    return TheRooms().TakeBig(RoundToLargePages(n));
  }
  return TheRooms().TakeBlock(n);
}

void FreeRoom(void* room, size_t n) noexcept {
  if (!room) return;
  if (!kLargePageRoomsKept || n < kSmallestLargePageRoom) {
    ::operator delete(room);
  } else if (n > kLargePage) {
    TheRooms().ReturnBig(static_cast<char*>(room), RoundToLargePages(n));
  } else {
    TheRooms().ReturnBlock(static_cast<char*>(room));
  }
}

}  // namespace vx
