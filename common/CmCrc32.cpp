#include "common/CmCrc32.h"

#include <array>

namespace {

constexpr std::array<DWORD, 256> MakeTable() {
  std::array<DWORD, 256> t{};
  for (DWORD i = 0; i < 256; ++i) {
    DWORD c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<DWORD, 256> kTable = MakeTable();

inline DWORD Step(DWORD crc, BYTE b) { return kTable[(crc ^ b) & 0xFF] ^ (crc >> 8); }

}  // namespace

DWORD CmCrc32(const void* bytes, size_t n, DWORD crc) {
  if (!bytes) return crc;
  const BYTE* p = static_cast<const BYTE*>(bytes);
  for (size_t i = 0; i < n; ++i) crc = Step(crc, p[i]);
  return crc;
}

DWORD CmCrc32Text(const WCHAR* text, int units, DWORD crc) {
  if (!text) return crc;
  // Unit by unit so the byte order is little-endian whatever the host's.
  for (int i = 0; units < 0 ? text[i] != 0 : i < units; ++i) {
    crc = Step(crc, static_cast<BYTE>(text[i] & 0xFF));
    crc = Step(crc, static_cast<BYTE>(text[i] >> 8));
  }
  return crc;
}
