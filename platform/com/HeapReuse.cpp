#include "platform/com/HeapReuse.h"

#include <cstdint>
#include <cstdlib>

namespace vx::heap {

namespace {

constexpr size_t kClassBytes = 16;
constexpr size_t kClasses = 16;        // blocks up to 256 bytes (texts up to 124 units)
constexpr uint8_t kKeptPerClass = 8;  // at most 32 KB kept per thread

// The class of a block of `bytes`, kClasses when it is too large to keep.
size_t ClassOf(size_t bytes) {
  size_t c = bytes ? (bytes - 1) / kClassBytes : 0;
  return c < kClasses ? c : kClasses;
}

struct KeptBlock {
  KeptBlock* next;
};

// Trivially constructed, so that reaching it needs no guard; initial-exec, so
// that reaching it needs no call (the layer is loaded with the program, and
// these few bytes fit the static room the loader keeps should it not be).
struct KeptBlocks {
  KeptBlock* head[kClasses];
  uint8_t count[kClasses];
  uint8_t state;  // 0: keeps nothing yet, 1: keeping (frees at thread end), 2: the thread is ending
};
thread_local KeptBlocks t_kept __attribute__((tls_model("initial-exec")));

// Gives the thread's kept blocks back when the thread ends; blocks freed after
// that (by later destructors of the thread) go straight to the allocator.
struct KeptBlocksOwner {
  KeptBlocksOwner() { t_kept.state = 1; }
  ~KeptBlocksOwner() {
    t_kept.state = 2;
    for (size_t c = 0; c < kClasses; ++c) {
      while (KeptBlock* b = t_kept.head[c]) {
        t_kept.head[c] = b->next;
        std::free(b);
      }
      t_kept.count[c] = 0;
    }
  }
};

}  // namespace

size_t RoomFor(size_t bytes) {
  if (!kReuseBlocks) return bytes;
  size_t c = ClassOf(bytes);
  return c < kClasses ? (c + 1) * kClassBytes : bytes;
}

void* Take(size_t bytes) {
  if constexpr (kReuseBlocks) {
    const size_t c = ClassOf(bytes);
    if (c < kClasses && t_kept.head[c]) {
      KeptBlock* b = t_kept.head[c];
      t_kept.head[c] = b->next;
      --t_kept.count[c];
      return b;
    }
  }
  return std::malloc(RoomFor(bytes));
}

void Give(void* block, size_t bytes) {
  if constexpr (kReuseBlocks) {
    const size_t c = ClassOf(bytes);
    if (block && c < kClasses && t_kept.count[c] < kKeptPerClass) {
      if (t_kept.state == 0) {
        thread_local KeptBlocksOwner owner;  // registers the clean-up at the thread's end
      }
      if (t_kept.state == 1) {
        auto* b = static_cast<KeptBlock*>(block);
        b->next = t_kept.head[c];
        t_kept.head[c] = b;
        ++t_kept.count[c];
        return;
      }
    }
  }
  std::free(block);
}

}  // namespace vx::heap
