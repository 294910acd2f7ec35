/*
 * Puts a text converter through its multibyte and UTF-16 conversions and checks both the returned
 * pointer and the length the object keeps beside it. GetLength describes the latest conversion, so
 * the tests read it before they convert again on the same object. Empty input, malformed bytes and
 * lone surrogates have to give defined text, and round trips have to restore the source bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/CapiUC.h"
#include "platform/kernel/CodePage.h"

namespace {

// Builds the string from an explicit count, so a wrong length shows up in the comparison instead
// of being hidden by the terminator.
std::string Bytes(const char* p, int n) { return std::string(p, static_cast<size_t>(n)); }

TEST(CapiUC, TrailingNulBytesAreNotText) {
  CapiUC uc;
  const char bytes[] = {0x41, 0x00, 0x00};
  // The count takes in all three bytes, yet the two zeros at the end are dropped: 0x41 gives one
  // unit and a length of 1.
  EXPECT_EQ(std::u16string(uc.Utf8ToWide(bytes, 3)), u"A");
  EXPECT_EQ(uc.GetLength(), 1);
  const char zeros[] = {0, 0};
  EXPECT_EQ(std::u16string(uc.Utf8ToWide(zeros, 2)), u"");
  EXPECT_EQ(uc.GetLength(), 0);
}

TEST(CapiUC, NullAndZeroCountGiveEmptyText) {
  CapiUC uc;
  for (int count : {-1, 0, 5}) {
    const WCHAR* w = uc.Utf8ToWide(static_cast<const char*>(nullptr), count);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(uc.GetLength(), 0);
    const char* m = uc.WideToUtf8(nullptr, count);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m[0], 0);
    EXPECT_EQ(uc.GetLength(), 0);
  }
  // A count of zero wins over the text behind the pointer; it does not mean "up to the NUL" as -1
  // does.
  EXPECT_EQ(std::u16string(uc.Utf8ToWide("abc", 0)), u"");
  EXPECT_EQ(std::string(uc.WideToUtf8(u"abc", 0)), "");
  const WCHAR nuls[] = {0, 0, 0};
  EXPECT_EQ(std::string(uc.WideToUtf8(nuls, 3)), "");
  EXPECT_EQ(uc.GetLength(), 0);
}

TEST(CapiUC, EAcute) {
  CapiUC uc;
  const char* m = uc.WideToUtf8(u"\u00e9", -1);
  // The length is in units of the output: two bytes for this letter in UTF-8, one unit when it
  // comes back as UTF-16.
  EXPECT_EQ(Bytes(m, uc.GetLength()), "\xC3\xA9");
  EXPECT_EQ(uc.GetLength(), 2);
  EXPECT_EQ(m[2], 0);
  const WCHAR* w = uc.Utf8ToWide("\xC3\xA9", 2);
  EXPECT_EQ(std::u16string(w), u"\u00e9");
  EXPECT_EQ(uc.GetLength(), 1);
}

TEST(CapiUC, RoundTrips) {
  const char* samples[] = {
      "plain ascii",
      "caf\xC3\xA9",
      "\xE4\xB8\xAD\xE6\x96\x87",  // two CJK characters
      "smile \xF0\x9F\x98\x80!",   // outside the BMP: a surrogate pair in UTF-16
      "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF",  // boundaries of each length
  };
  for (const char* s : samples) {
    // Two objects are needed because w points at the first one's result, which must stay readable
    // while the second converts it.
    CapiUC toWide, toUtf8;
    int n = static_cast<int>(std::char_traits<char>::length(s));
    const WCHAR* w = toWide.Utf8ToWide(s, n);
    int units = toWide.GetLength();
    const char* back = toUtf8.WideToUtf8(w, units);
    EXPECT_EQ(Bytes(back, toUtf8.GetLength()), std::string(s)) << s;
    // The same through NUL-terminated counts.
    const WCHAR* w2 = toWide.Utf8ToWide(s, -1);
    EXPECT_EQ(toWide.GetLength(), units);
    EXPECT_EQ(std::string(toUtf8.WideToUtf8(w2, -1)), std::string(s));
  }
  CapiUC uc;
  uc.Utf8ToWide("\xF0\x9F\x98\x80", 4);
  EXPECT_EQ(uc.GetLength(), 2);
}

TEST(CapiUC, InvalidInputIsConvertedAsThePlatformDoes) {
  const char* cases[] = {"\xFF", "A\xC3", "\xC3(", "\xED\xA0\x80", "\xC0\xAF", "ok\xF8\x88\x80\x80\x80!"};
  for (const char* bytes : cases) {
    int n = static_cast<int>(std::char_traits<char>::length(bytes));
    // 32 units are ample, as the longest case has 8 bytes and a byte yields at most one unit.
    WCHAR direct[32] = {};
    int units = MultiByteToWideChar(CP_UTF8, 0, bytes, n, direct, 32);
    CapiUC uc;
    std::u16string got(uc.Utf8ToWide(bytes, n));
    EXPECT_EQ(got, std::u16string(direct, static_cast<size_t>(units))) << bytes;
    EXPECT_EQ(uc.GetLength(), units);
    // Without this, both sides could agree by silently dropping the bad bytes.
    EXPECT_NE(got.find(u'\uFFFD'), std::u16string::npos) << bytes;
  }
  CapiUC a;
  EXPECT_EQ(std::u16string(a.Utf8ToWide("\xFF", 1)), u"\uFFFD");
  EXPECT_EQ(std::u16string(a.Utf8ToWide("A\xC3", 2)), u"A\uFFFD");
  CapiUC uc;
  const WCHAR lone[] = {u'a', 0xD800, u'b', 0};
  const char* m = uc.WideToUtf8(lone, -1);
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xBD
  // escape.
  EXPECT_EQ(Bytes(m, uc.GetLength()), "a\xEF\xBF\xBD" "b");
}

TEST(CapiUC, OtherCodePages) {
  CapiUC uc;
  const char* m = uc.ToMultiByte(1252, u"\u00e9\u20ac", -1);
  EXPECT_EQ(Bytes(m, uc.GetLength()), "\xE9\x80");
  EXPECT_EQ(std::u16string(uc.ToWide(1252, "\x80\xE9", 2)), u"\u20ac\u00e9");
  EXPECT_EQ(uc.GetLength(), 2);
}

TEST(CapiUC, EachConversionReplacesTheLast) {
  CapiUC uc;
  uc.Utf8ToWide("longer text here", -1);
  EXPECT_EQ(uc.GetLength(), 16);
  const char* m = uc.WideToUtf8(u"xy", 2);
  EXPECT_EQ(std::string(m), "xy");
  EXPECT_EQ(uc.GetLength(), 2);
  const WCHAR counted[] = {u'a', u'b', 0, 0};
  EXPECT_EQ(std::string(uc.WideToUtf8(counted, 4)), "ab");
  EXPECT_EQ(uc.GetLength(), 2);
}

}  // namespace
