/*
 * Allocates, resizes and frees texts that carry their byte count in front. AllocBytes writes the
 * count, the text and three zero bytes, then hands out the address just past the count. Freeing
 * and measuring step back from that address to find the count, so only a pointer to the start of
 * such a text may be passed in.
 */
#include "platform/com/Bstr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/base/Utf16.h"
#include "platform/com/HeapReuse.h"

namespace {

// Layout: [uint32 byte length][text bytes][2 NUL bytes]; one extra NUL byte keeps
// odd byte lengths terminated as well.
size_t BlockBytes(UINT byteLen) { return sizeof(uint32_t) + byteLen + 3; }

// Must not be given null; callers test for it first.
char* BlockOf(BSTR s) { return reinterpret_cast<char*>(s) - sizeof(uint32_t); }

BSTR AllocBytes(const void* src, UINT byteLen) {
  // The largest block is 0x7FFFFFF0 + 7 = 0x7FFFFFF7 bytes, still below 2^31.
  if (byteLen > 0x7FFFFFF0u) return nullptr;
  auto* block = static_cast<char*>(vx::heap::Take(BlockBytes(byteLen)));
  if (!block) return nullptr;
  uint32_t n = byteLen;
  std::memcpy(block, &n, sizeof n);
  char* text = block + sizeof(uint32_t);
  if (src)
    std::memcpy(text, src, byteLen);
  else
    std::memset(text, 0, byteLen);
  // With 3 text bytes, offsets 3 to 5 are cleared, so a reader going by 2-byte units finds a whole
  // zero unit at offset 4.
  text[byteLen] = text[byteLen + 1] = text[byteLen + 2] = 0;
  return reinterpret_cast<BSTR>(text);
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return AllocBytes(text, static_cast<UINT>(WStrLen(text) * sizeof(OLECHAR)));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT len) {
  // Checked before doubling, which could wrap: 0x80000001 units would become 2 bytes. The limit
  // itself gives 0x7FFFFFE0, which AllocBytes accepts.
  if (len > 0x3FFFFFF0u) return nullptr;
  return AllocBytes(text, len * static_cast<UINT>(sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT len) { return AllocBytes(bytes, len); }

INT SysReAllocString(BSTR* target, const OLECHAR* text) {
  if (!target) return FALSE;
  BSTR n = SysAllocString(text);
  // A null text is no failure: the target is freed and becomes null.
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
    // Read before the realloc, which may move the block and end the old one.
    const UINT oldBytes = SysStringByteLen(*target), bytes = len * static_cast<UINT>(sizeof(OLECHAR));
    auto* block = static_cast<char*>(std::realloc(BlockOf(*target), vx::heap::RoomFor(BlockBytes(bytes))));
    // A failed realloc leaves the old block valid, and *target still points at it.
    if (!block) return FALSE;
    uint32_t n = bytes;
    std::memcpy(block, &n, sizeof n);
    char* t = block + sizeof(uint32_t);
    // Growing from 4 to 10 bytes clears offsets 4 to 9.
    if (bytes > oldBytes) std::memset(t + oldBytes, 0, bytes - oldBytes);
    t[bytes] = t[bytes + 1] = t[bytes + 2] = 0;
    *target = reinterpret_cast<BSTR>(t);
    return TRUE;
  }
  BSTR n = SysAllocStringLen(text, len);
  if (!n) return FALSE;
  // Freed only after the copy, since text may point into the middle of the old string.
  SysFreeString(*target);
  *target = n;
  return TRUE;
}

void SysFreeString(BSTR s) {
  if (s) vx::heap::Give(BlockOf(s), BlockBytes(SysStringByteLen(s)));
}

UINT SysStringByteLen(BSTR s) {
  if (!s) return 0;
  uint32_t n;
  std::memcpy(&n, BlockOf(s), sizeof n);
  return n;
}

// An odd trailing byte is not counted: 5 bytes give 2 units.
UINT SysStringLen(BSTR s) { return SysStringByteLen(s) / sizeof(OLECHAR); }
