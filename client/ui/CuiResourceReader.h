// A reader of big-endian fields over resource bytes that come from outside
// the code (resources of other modules, files): every read is checked against
// the bytes left, and a failed read leaves the reader failed for good, so a
// parser can read a whole record and ask once whether it was all there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/WinTypes.h"

class CuiResourceReader {
 public:
  CuiResourceReader(const BYTE* data, size_t size) : m_p(data), m_n(data ? size : 0) {}

  bool Ok() const { return m_ok; }
  bool AtEnd() const { return m_pos >= m_n; }
  size_t Left() const { return m_ok ? m_n - m_pos : 0; }
  const BYTE* Here() const { return m_p + m_pos; }

  BYTE Byte() { return Take(1) ? m_p[m_pos - 1] : 0; }
  int16_t Short() {
    if (!Take(2)) return 0;
    return static_cast<int16_t>((m_p[m_pos - 2] << 8) | m_p[m_pos - 1]);
  }
  uint32_t Long() {
    if (!Take(4)) return 0;
    const BYTE* q = m_p + m_pos - 4;
    return (uint32_t(q[0]) << 24) | (uint32_t(q[1]) << 16) | (uint32_t(q[2]) << 8) | q[3];
  }
  // A sub-reader over the next n bytes (failed when they are not all there).
  CuiResourceReader Block(size_t n) {
    if (!Take(n)) return CuiResourceReader(nullptr, 0, false);
    return CuiResourceReader(m_p + m_pos - n, n);
  }
  bool Skip(size_t n) { return Take(n); }

 private:
  CuiResourceReader(const BYTE* data, size_t size, bool ok) : m_p(data), m_n(size), m_ok(ok) {}
  bool Take(size_t n) {
    if (!m_ok || n > m_n - m_pos) {
      m_ok = false;
      return false;
    }
    m_pos += n;
    return true;
  }

  const BYTE* m_p;
  size_t m_n;
  size_t m_pos = 0;
  bool m_ok = true;
};
