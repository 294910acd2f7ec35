#include "platform/com/Bstr.h"

#include <cstdlib>
#include <cstring>

#include "platform/base/Utf16.h"
#include "platform/com/HeapReuse.h"

namespace {

// Layout: [uint32 byte length][text bytes][2 NUL bytes]; one extra NUL byte keeps
// odd byte lengths terminated as well.
size_t BlockBytes(UINT byteLen) { return sizeof(uint32_t) + byteLen + 3; }

char* BlockOf(BSTR s) { return reinterpret_cast<char*>(s) - sizeof(uint32_t); }

// Short texts come and go by the million (a field per row of a recordset walk,
// every text a script makes): a freed block is kept by the freeing thread for
// the next text of its size class, which costs less than the allocator's round
// trip. Every small block is allocated at the full size of its class, so any
// kept block of a class holds any text of that class. See HeapReuse.h for
// sanitizer builds.
constexpr size_t kClassBytes = 16;
constexpr size_t kClasses = 16;        // blocks up to 256 bytes (texts up to 124 units)
constexpr uint8_t kKeptPerClass = 8;  // at most 32 KB kept per thread

// The class of a block of `bytes`, kClasses when it is too large to keep.
size_t ClassOf(size_t bytes) {
  size_t c = (bytes - 1) / kClassBytes;
  return c < kClasses ? c : kClasses;
}

// The size to allocate for a block of `bytes`: the full class for small blocks.
size_t AllocBytesFor(size_t bytes) {
  if (!vx::heap::kReuseBlocks) return bytes;
  size_t c = ClassOf(bytes);
  return c < kClasses ? (c + 1) * kClassBytes : bytes;
}

struct KeptBlock {
  KeptBlock* next;
};

// Trivially constructed, so that the per-call access needs no guard.
struct KeptBlocks {
  KeptBlock* head[kClasses];
  uint8_t count[kClasses];
  uint8_t state;  // 0: keeps nothing yet, 1: keeping (frees at thread end), 2: the thread is ending
};
thread_local KeptBlocks t_kept __attribute__((tls_model("initial-exec")));

void FreeKept() {
  for (size_t c = 0; c < kClasses; ++c) {
    while (KeptBlock* b = t_kept.head[c]) {
      t_kept.head[c] = b->next;
      std::free(b);
    }
    t_kept.count[c] = 0;
  }
}

// Gives the thread's kept blocks back when the thread ends; texts freed after
// that (by later destructors of the thread) go straight to the allocator.
struct KeptBlocksOwner {
  KeptBlocksOwner() { t_kept.state = 1; }
  ~KeptBlocksOwner() {
    t_kept.state = 2;
    FreeKept();
  }
};

void* TakeBlock(size_t bytes) {
  if constexpr (vx::heap::kReuseBlocks) {
    const size_t c = ClassOf(bytes);
    if (c < kClasses && t_kept.head[c]) {
      KeptBlock* b = t_kept.head[c];
      t_kept.head[c] = b->next;
      --t_kept.count[c];
      return b;
    }
  }
  return std::malloc(AllocBytesFor(bytes));
}

void GiveBlock(char* block, size_t bytes) {
  if constexpr (vx::heap::kReuseBlocks) {
    const size_t c = ClassOf(bytes);
    if (c < kClasses && t_kept.count[c] < kKeptPerClass) {
      if (t_kept.state == 0) {
        thread_local KeptBlocksOwner owner;  // registers the clean-up at the thread's end
      }
      if (t_kept.state == 1) {
        auto* b = reinterpret_cast<KeptBlock*>(block);
        b->next = t_kept.head[c];
        t_kept.head[c] = b;
        ++t_kept.count[c];
        return;
      }
    }
  }
  std::free(block);
}

BSTR AllocBytes(const void* src, UINT byteLen) {
  if (byteLen > 0x7FFFFFF0u) return nullptr;
  auto* block = static_cast<char*>(TakeBlock(BlockBytes(byteLen)));
  if (!block) return nullptr;
  uint32_t n = byteLen;
  std::memcpy(block, &n, sizeof n);
  char* text = block + sizeof(uint32_t);
  if (src)
    std::memcpy(text, src, byteLen);
  else
    std::memset(text, 0, byteLen);
  text[byteLen] = text[byteLen + 1] = text[byteLen + 2] = 0;
  return reinterpret_cast<BSTR>(text);
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return AllocBytes(text, static_cast<UINT>(WStrLen(text) * sizeof(OLECHAR)));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT len) {
  if (len > 0x3FFFFFF0u) return nullptr;
  return AllocBytes(text, len * static_cast<UINT>(sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT len) { return AllocBytes(bytes, len); }

INT SysReAllocString(BSTR* target, const OLECHAR* text) {
  if (!target) return FALSE;
  BSTR n = SysAllocString(text);
  if (!n && text) return FALSE;
  SysFreeString(*target);
  *target = n;
  return TRUE;
}

INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT len) {
  if (!target) return FALSE;
  if (*target && text == *target) {
    // The string's own text, longer or shorter: resized where it lies, so that
    // growing a string piece by piece does not copy it every time. New room is zeroed.
    if (len > 0x3FFFFFF0u) return FALSE;
    const UINT oldBytes = SysStringByteLen(*target), bytes = len * static_cast<UINT>(sizeof(OLECHAR));
    auto* block = static_cast<char*>(std::realloc(BlockOf(*target), AllocBytesFor(BlockBytes(bytes))));
    if (!block) return FALSE;
    uint32_t n = bytes;
    std::memcpy(block, &n, sizeof n);
    char* t = block + sizeof(uint32_t);
    if (bytes > oldBytes) std::memset(t + oldBytes, 0, bytes - oldBytes);
    t[bytes] = t[bytes + 1] = t[bytes + 2] = 0;
    *target = reinterpret_cast<BSTR>(t);
    return TRUE;
  }
  BSTR n = SysAllocStringLen(text, len);
  if (!n) return FALSE;
  SysFreeString(*target);
  *target = n;
  return TRUE;
}

void SysFreeString(BSTR s) {
  if (s) GiveBlock(BlockOf(s), BlockBytes(SysStringByteLen(s)));
}

UINT SysStringByteLen(BSTR s) {
  if (!s) return 0;
  uint32_t n;
  std::memcpy(&n, BlockOf(s), sizeof n);
  return n;
}

UINT SysStringLen(BSTR s) { return SysStringByteLen(s) / sizeof(OLECHAR); }
