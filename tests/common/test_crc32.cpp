#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/CmCrc32.h"

namespace {

struct TextCase {
  const WCHAR* text;
  DWORD crc;
};

TEST(CmCrc32, KnownTexts) {
  const TextCase cases[] = {
      {u"System Error", 0x2801BE60u},
      {u"abc", 0x1C57DB13u},
      {u"", 0u},
      {nullptr, 0u},
  };
  for (const auto& c : cases) EXPECT_EQ(CmCrc32Text(c.text), c.crc) << (c.text ? std::u16string(c.text).size() : 0);
}

TEST(CmCrc32, TextIsItsLittleEndianBytes) {
  const BYTE bytes[] = {'a', 0, 'b', 0, 'c', 0};
  EXPECT_EQ(CmCrc32(bytes, sizeof bytes), 0x1C57DB13u);
  // A counted text stops at its count, not at the NUL.
  EXPECT_EQ(CmCrc32Text(u"abcdef", 3), 0x1C57DB13u);
  // A unit above 0xFF contributes its high byte second.
  const BYTE euro[] = {0xAC, 0x20};
  EXPECT_EQ(CmCrc32Text(u"\u20AC"), CmCrc32(euro, 2));
}

TEST(CmCrc32, NoInitialOrFinalInversion) {
  // Initial value 0 and no final inversion: a zero byte keeps the sum at 0, and
  // the one-byte CRC is the table entry itself.
  const BYTE zero[4] = {};
  EXPECT_EQ(CmCrc32(zero, 4), 0u);
  const BYTE one = 1;
  EXPECT_EQ(CmCrc32(&one, 1), 0x77073096u);
  // The standard check string differs from the zlib value (0xCBF43926),
  // which the same register gives when started at all ones and inverted.
  EXPECT_EQ(CmCrc32("123456789", 9), 0x2DFD2D88u);
  EXPECT_EQ(~CmCrc32("123456789", 9, 0xFFFFFFFFu), 0xCBF43926u);
}

TEST(CmCrc32, ContinuesOverPieces) {
  const char* s = "The quick brown fox";
  DWORD whole = CmCrc32(s, 19);
  DWORD part = CmCrc32(s, 7);
  EXPECT_EQ(CmCrc32(s + 7, 12, part), whole);
  EXPECT_EQ(CmCrc32(nullptr, 5, 1234u), 1234u);
}

// The register advanced one bit at a time: the definition both roads (the
// carry-less folding and the tables) must agree with.
DWORD BitwiseCrc(const BYTE* p, size_t n, DWORD crc) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc;
}

// The same a byte at a time, over a table made by the bitwise definition, so
// that a megabyte can be checked at every offset and start in little time.
DWORD BytewiseCrc(const BYTE* p, size_t n, DWORD crc) {
  static const std::vector<DWORD> table = [] {
    std::vector<DWORD> t(256);
    for (size_t i = 0; i < 256; ++i) {
      const BYTE b = static_cast<BYTE>(i);
      t[i] = BitwiseCrc(&b, 1, 0);
    }
    return t;
  }();
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

// Every length up to 300 crosses each step of the folding (its 128-byte
// strides, its 16-byte steps, the tail left to the tables) and the short
// buffers that never fold; then the link's block, a size with an odd tail and
// a megabyte. Each at every offset from a 64-byte boundary, from several
// starting registers.
TEST(CmCrc32, BothRoadsAgreeWithDefinitionAtEveryLengthOffsetAndStart) {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {size_t{16000}, size_t{65536 + 7}, size_t{1} << 20}) lengths.push_back(n);
  const DWORD starts[] = {0u, 0xFFFFFFFFu, 0x5A5A5A5Au, 0x80000001u};

  std::vector<BYTE> store((size_t{1} << 20) + 16 + 64);
  uint32_t x = 12345;
  for (BYTE& b : store) b = static_cast<BYTE>((x = x * 1103515245u + 12345u) >> 24);
  BYTE* aligned = store.data() + (64 - reinterpret_cast<uintptr_t>(store.data()) % 64);

  for (size_t offset = 0; offset < 16; ++offset)
    for (size_t n : lengths)
      for (DWORD start : starts) {
        const BYTE* p = aligned + offset;
        const DWORD expected = BytewiseCrc(p, n, start);
        ASSERT_EQ(CmCrc32(p, n, start), expected) << "offset " << offset << " length " << n << " start " << start;
        ASSERT_EQ(CmCrc32Tables(p, n, start), expected)
            << "offset " << offset << " length " << n << " start " << start;
      }
}

TEST(CmCrc32, TextAgreesWithBitwiseDefinitionAtEveryLength) {
  std::u16string text;
  for (int i = 0; i < 37; ++i) text.push_back(static_cast<WCHAR>(0x20AC + i * 977));
  for (size_t n = 0; n <= text.size(); ++n) {
    std::vector<BYTE> le;
    for (size_t i = 0; i < n; ++i) {
      le.push_back(static_cast<BYTE>(text[i] & 0xFF));
      le.push_back(static_cast<BYTE>(text[i] >> 8));
    }
    EXPECT_EQ(CmCrc32Text(text.c_str(), static_cast<int>(n), 7u), BitwiseCrc(le.data(), le.size(), 7u)) << n;
  }
}

}  // namespace
