#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/com/Bstr.h"

TEST(Bstr, LayoutLengthAndEmbeddedNul) {
  BSTR b = SysAllocString(u"abc");
  ASSERT_NE(b, nullptr);
  uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
  EXPECT_EQ(prefix, 6u);  // byte length before the text
  EXPECT_EQ(b[3], 0);     // and a NUL after it
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(SysStringByteLen(b), 6u);
  SysFreeString(b);

  BSTR e = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(SysStringLen(e), 3u);
  EXPECT_EQ(e[2], u'b');
  SysFreeString(e);

  BSTR z = SysAllocStringLen(nullptr, 4);
  EXPECT_EQ(SysStringLen(z), 4u);
  EXPECT_EQ(z[0], 0);
  SysFreeString(z);

  BSTR odd = SysAllocStringByteLen("xyz", 3);
  EXPECT_EQ(SysStringByteLen(odd), 3u);
  EXPECT_EQ(SysStringLen(odd), 1u);
  SysFreeString(odd);
}

TEST(Bstr, NullsAndReallocation) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  BSTR b = SysAllocString(u"old");
  ASSERT_TRUE(SysReAllocString(&b, u"newer"));
  EXPECT_EQ(std::u16string(b), u"newer");
  SysFreeString(b);
}

// A string resized with its own text keeps it (growing: zeros after it, and a
// terminator; shrinking: cut), wherever the block ends up.
TEST(Bstr, ReallocationWithItsOwnText) {
  BSTR b = SysAllocString(u"abc");
  ASSERT_TRUE(SysReAllocStringLen(&b, b, 6));
  ASSERT_EQ(SysStringLen(b), 6u);
  EXPECT_EQ(std::u16string(b, 6), std::u16string(u"abc\0\0\0", 6));
  EXPECT_EQ(b[6], u'\0');
  ASSERT_TRUE(SysReAllocStringLen(&b, b, 2));
  EXPECT_EQ(SysStringLen(b), 2u);
  EXPECT_EQ(std::u16string(b), u"ab");
  BSTR other = SysAllocString(u"xyz");
  ASSERT_TRUE(SysReAllocStringLen(&b, other, 2));  // another string's text: copied
  EXPECT_EQ(std::u16string(b), u"xy");
  SysFreeString(other);
  SysFreeString(b);
}

TEST(Bstr, TheHolderOwnsItsText) {
  {
    vx::BstrText copy(u"abc");
    ASSERT_NE(copy.Get(), nullptr);
    EXPECT_EQ(std::u16string(copy.Text()), u"abc");
  }
  vx::BstrText fromNull(nullptr), keptNull(nullptr, true), out;
  ASSERT_NE(fromNull.Get(), nullptr);  // an empty text, not a null one
  EXPECT_EQ(SysStringLen(fromNull.Get()), 0u);
  EXPECT_EQ(keptNull.Get(), nullptr);
  EXPECT_EQ(std::u16string(keptNull.Text()), u"");
  // An out argument the callee fills is freed with the holder.
  *out.Ref() = SysAllocString(u"filled");
  EXPECT_EQ(std::u16string(out.Text()), u"filled");
}

// Freed blocks are handed out again for texts of a like size: whatever block a
// text gets, it holds exactly its own units, its length and its terminator,
// also when a kept block is resized with its own text.
TEST(Bstr, ReusedBlocksHoldTheirOwnText) {
  for (int round = 0; round < 3; ++round) {
    std::vector<BSTR> texts;
    for (UINT len = 0; len < 300; len += 1 + round) {
      std::u16string want(len, u'a');
      for (UINT k = 0; k < len; ++k) want[k] = static_cast<char16_t>(u'a' + (k + round) % 26);
      BSTR b = SysAllocStringLen(want.data(), len);
      ASSERT_NE(b, nullptr);
      ASSERT_EQ(SysStringLen(b), len);
      EXPECT_EQ(std::u16string(b, len), want);
      EXPECT_EQ(b[len], u'\0');
      texts.push_back(b);
    }
    // Freed in another order than made, so blocks change hands across lengths.
    for (size_t k = 0; k < texts.size(); k += 2) SysFreeString(texts[k]);
    for (size_t k = 1; k < texts.size(); k += 2) {
      const UINT len = SysStringLen(texts[k]);
      ASSERT_TRUE(SysReAllocStringLen(&texts[k], texts[k], len + 7));
      EXPECT_EQ(SysStringLen(texts[k]), len + 7);
      EXPECT_EQ(texts[k][len], u'\0');
      EXPECT_EQ(texts[k][len + 7], u'\0');
      SysFreeString(texts[k]);
    }
  }
}

// A text made on one thread may be freed on another, which may end holding it.
TEST(Bstr, TextsCrossThreads) {
  std::vector<BSTR> made;
  for (int k = 0; k < 64; ++k) made.push_back(SysAllocString(u"a text of a few words"));
  std::thread freer([&made] {
    for (BSTR b : made) SysFreeString(b);
    BSTR again = SysAllocString(u"made where the others were freed");
    EXPECT_EQ(std::u16string(again), u"made where the others were freed");
    SysFreeString(again);
  });
  freer.join();
  BSTR here = SysAllocString(u"still fine here");
  EXPECT_EQ(std::u16string(here), u"still fine here");
  SysFreeString(here);
}
