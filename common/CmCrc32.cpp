#include "common/CmCrc32.h"

#include <array>
#include <cstdint>

namespace {

// Eight tables: table k advances the register over a byte followed by k zero
// bytes, so eight bytes are folded in with eight look-ups and no dependency
// between them (the byte-at-a-time loop is a chain of 8 dependent look-ups).
using Tables = std::array<std::array<DWORD, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (DWORD i = 0; i < 256; ++i) {
    DWORD c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (size_t k = 1; k < 8; ++k)
    for (DWORD i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr Tables kTables = MakeTables();

inline DWORD Step(DWORD crc, BYTE b) { return kTables[0][(crc ^ b) & 0xFF] ^ (crc >> 8); }

// Eight bytes in stream order, as two little-endian words.
inline DWORD Fold8(DWORD crc, uint32_t lo, uint32_t hi) {
  lo ^= crc;
  return kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
         kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
         kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
}

inline uint32_t Le32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

DWORD CmCrc32(const void* bytes, size_t n, DWORD crc) {
  if (!bytes) return crc;
  const BYTE* p = static_cast<const BYTE*>(bytes);
  for (; n >= 8; n -= 8, p += 8) crc = Fold8(crc, Le32(p), Le32(p + 4));
  for (; n; --n) crc = Step(crc, *p++);
  return crc;
}

DWORD CmCrc32Text(const WCHAR* text, int units, DWORD crc) {
  if (!text) return crc;
  // Each unit counts as its two bytes little-endian whatever the host's order.
  int i = 0;
  if (units >= 0) {
    for (; units - i >= 4; i += 4)
      crc = Fold8(crc, static_cast<uint32_t>(text[i]) | static_cast<uint32_t>(text[i + 1]) << 16,
                  static_cast<uint32_t>(text[i + 2]) | static_cast<uint32_t>(text[i + 3]) << 16);
  }
  for (; units < 0 ? text[i] != 0 : i < units; ++i) {
    crc = Step(crc, static_cast<BYTE>(text[i] & 0xFF));
    crc = Step(crc, static_cast<BYTE>(text[i] >> 8));
  }
  return crc;
}
