#include <gtest/gtest.h>

#include <string>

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

}  // namespace
