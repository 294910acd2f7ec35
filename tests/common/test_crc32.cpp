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
  // The standard check string differs from the zlib value (0xCBF43926).
  EXPECT_EQ(CmCrc32("123456789", 9), 0x2DFD2D88u);
}

TEST(CmCrc32, ContinuesOverPieces) {
  const char* s = "The quick brown fox";
  DWORD whole = CmCrc32(s, 19);
  DWORD part = CmCrc32(s, 7);
  EXPECT_EQ(CmCrc32(s + 7, 12, part), whole);
  EXPECT_EQ(CmCrc32(nullptr, 5, 1234u), 1234u);
}

// The register advanced one bit at a time: the definition the table-driven
// code must agree with for every length and alignment.
DWORD BitwiseCrc(const BYTE* p, size_t n, DWORD crc) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc;
}

TEST(CmCrc32, AgreesWithBitwiseDefinitionAtEveryLengthAndOffset) {
  std::vector<BYTE> bytes(80);
  uint32_t x = 12345;
  for (BYTE& b : bytes) b = static_cast<BYTE>((x = x * 1103515245u + 12345u) >> 24);
  for (size_t offset = 0; offset < 8; ++offset)
    for (size_t n = 0; n + offset <= bytes.size(); ++n)
      EXPECT_EQ(CmCrc32(bytes.data() + offset, n, 0x5A5A5A5Au), BitwiseCrc(bytes.data() + offset, n, 0x5A5A5A5Au))
          << offset << " " << n;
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
