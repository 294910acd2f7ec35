#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/base/Utf16.h"

TEST(Utf16, LengthCopyAndNullTexts) {
  EXPECT_EQ(WStrLen(nullptr), 0u);
  EXPECT_EQ(WStrLen(u"abc"), 3u);
  WCHAR buf[4];
  EXPECT_EQ(WStrCopy(buf, 4, u"abcdef"), 3u);
  EXPECT_EQ(std::u16string(buf), u"abc");
  EXPECT_EQ(WStrCopy(buf, 4, nullptr), 0u);
  EXPECT_EQ(buf[0], 0);
}

TEST(Utf16, CompareIgnoringCaseFoldsUnicode) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int sign;
  } cases[] = {
      {u"Temp", u"TEMP", 0},        {u"stra\u00DFe", u"STRA\u00DFE", 0},  // sharp s folds to itself
      {u"\u00C9t\u00E9", u"\u00E9T\u00C9", 0}, {u"\u03A3", u"\u03C3", 0},  // Greek sigma
      {u"abc", u"abd", -1},         {u"abc", u"ab", 1},
      {u"", nullptr, 0},            {u"\U0001D400", u"\U0001D400", 0},
  };
  for (const auto& c : cases) {
    int r = WStrCmpI(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << "case " << (&c - cases);
  }
  EXPECT_EQ(WStrNCmpI(u"HELLO world", u"hello there", 6), 0);
  EXPECT_NE(WStrCmp(u"Temp", u"TEMP"), 0);
}

TEST(Utf16, Search) {
  const WCHAR* hay = u"one Two three two";
  EXPECT_EQ(WStrStr(hay, u"two"), hay + 14);
  EXPECT_EQ(WStrStrI(hay, u"two"), hay + 4);
  EXPECT_EQ(WStrStr(hay, u"four"), nullptr);
  EXPECT_EQ(WStrStrI(u"ab", u"abc"), nullptr);  // needle longer than what is left
  EXPECT_EQ(WStrChr(hay, u'T'), hay + 4);
  EXPECT_EQ(WStrRChr(hay, u't'), hay + 14);
  EXPECT_EQ(WStrChr(hay, 0), hay + WStrLen(hay));
}

TEST(Utf16, CaseMappingKeepsLength) {
  std::u16string s = u"Stra\u00DFe \u00E9\U00010428";  // Deseret small letter long i
  WStrUpperInPlace(s.data());
  EXPECT_EQ(s, u"STRA\u00DFE \u00C9\U00010400");
  WStrLowerInPlace(s.data());
  EXPECT_EQ(s, u"stra\u00DFe \u00E9\U00010428");
}

TEST(Utf16, Utf8RoundTripsAndInvalidInput) {
  const char16_t* texts[] = {u"", u"A", u"\u00E9", u"\u20AC100", u"\U0001F600 smile", u"a\u0000b"};
  for (const char16_t* t : texts) {
    std::u16string w(t);
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(w)), w);
  }
  EXPECT_EQ(Utf16ToUtf8(u"\u00E9"), "\xC3\xA9");
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  struct Bad {
    const char* in;
    std::u16string out;
  } bad[] = {
      {"\xFF", u"\uFFFD"},               // never a lead byte
      {"\xC3", u"\uFFFD"},               // truncated at the end
      {"\xC3" "A", u"\uFFFD" "A"},       // truncated before an ASCII byte: the byte survives
      {"\xC0\xAF", u"\uFFFD\uFFFD"},     // overlong lead bytes are invalid
      {"\xED\xA0\x80", u"\uFFFD"},       // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD"},   // above U+10FFFF
  };
  for (const auto& b : bad) EXPECT_EQ(Utf8ToUtf16(b.in), b.out) << b.in;
  // A lone surrogate cannot be encoded and becomes the replacement character.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

TEST(Utf16, CountedConversionsMatchTheStringOnes) {
  const std::string bytes = "x\xC3\xA9\xF0\x9F\x98\x80\xFF\xC3";
  const std::u16string wide = Utf8ToUtf16(bytes);
  EXPECT_EQ(Utf8ToUtf16Into(bytes, nullptr, 0), wide.size());
  std::u16string w(wide.size() + 2, u'#');
  EXPECT_EQ(Utf8ToUtf16Into(bytes, w.data(), 2), wide.size());  // counts all, writes two
  EXPECT_EQ(w.substr(0, 3), wide.substr(0, 2) + u"#");
  EXPECT_EQ(Utf8ToUtf16Into(bytes, w.data(), w.size()), wide.size());
  EXPECT_EQ(w.substr(0, wide.size()), wide);
  const std::u16string lone = u"a" + std::u16string(1, u'\xD800') + u"b\U0001F600";
  const std::string utf8 = Utf16ToUtf8(lone);
  std::string b(utf8.size(), '#');
  EXPECT_EQ(Utf16ToUtf8Into(lone, nullptr, 0), utf8.size());
  EXPECT_EQ(Utf16ToUtf8Into(lone, b.data(), b.size()), utf8.size());
  EXPECT_EQ(b, utf8);
}

// The leading ASCII run is copied without decoding: whatever room cuts it or
// the text that follows it, a counted conversion writes exactly the prefix of
// the full one that fits, nothing past its room, and counts everything.
TEST(Utf16, CountedConversionsCutAnywhereInAndAfterTheAsciiRun) {
  const std::string texts[] = {"", "plain ascii", "ab\xC3\xA9" "cd", "\xC3\xA9" "ab", "abc\xF0\x9F\x98\x80", "ab\xFF" "c"};
  for (const std::string& bytes : texts) {
    const std::u16string wide = Utf8ToUtf16(bytes);
    for (size_t room = 0; room <= wide.size() + 1; ++room) {
      std::u16string w(wide.size() + 2, u'#');
      ASSERT_EQ(Utf8ToUtf16Into(bytes, w.data(), room), wide.size()) << bytes << " room " << room;
      const size_t fits = std::min(room, wide.size());
      EXPECT_EQ(w.substr(0, fits), wide.substr(0, fits)) << bytes << " room " << room;
      EXPECT_EQ(w.substr(fits), std::u16string(w.size() - fits, u'#')) << bytes << " room " << room;
    }
    const std::string utf8 = Utf16ToUtf8(wide);
    for (size_t room = 0; room <= utf8.size() + 1; ++room) {
      std::string b(utf8.size() + 2, '#');
      ASSERT_EQ(Utf16ToUtf8Into(wide, b.data(), room), utf8.size()) << bytes << " room " << room;
      const size_t fits = std::min(room, utf8.size());
      EXPECT_EQ(b.substr(0, fits), utf8.substr(0, fits)) << bytes << " room " << room;
      EXPECT_EQ(b.substr(fits), std::string(b.size() - fits, '#')) << bytes << " room " << room;
    }
  }
}
