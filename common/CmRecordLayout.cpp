/*
 * Walks the layout letters over the bytes with one running offset and accepts the record only when
 * the last field ends exactly at the last byte.
 */
#include "common/CmRecordLayout.h"

#include <cstdint>

namespace {

uint32_t BE32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

bool CmFitsLayout(const BYTE* p, size_t n, const char* layout) {
  if (!p) return n == 0 && (!layout || !*layout);
  size_t at = 0;
  for (const char* k = layout; *k; ++k) {
    const size_t need = *k == 'B' ? 1 : *k == 'H' ? 2 : 4;
    if (n - at < need) return false;
    if (*k == 'S') {
      const uint32_t len = BE32(p + at);
      at += 4;
      // The offset never exceeds n, so the subtraction cannot wrap, whereas at + len could.
      if (len > n - at) return false;
      if (len > 0 && p[at + len - 1] != 0) return false;  // the length counts a terminating NUL
      at += len;
    } else {
      at += need;
    }
  }
  return at == n;
}
