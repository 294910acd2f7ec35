/*
 * Checks how CDBCrypt scrambles the text in a VARIANT and restores it in place. SetKeys takes a
 * stored key, which switches the scrambling on, and a current key, which Decode compares with the
 * one embedded in the text. Encode writes groups of six hexadecimal digits, one key nibble and
 * then five value nibbles shifted by it, so the key travels with the text. The Text helper owns
 * the BSTR and shows the outcome through Str.
 */
#include <gtest/gtest.h>

#include <string>

#include "data/CDBCrypt.h"
#include "platform/com/Bstr.h"

namespace {

// A VARIANT holding a text, cleared when it goes.
struct Text {
  VARIANT v;
  explicit Text(const char16_t* s) {
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(s);
  }
  ~Text() { VariantClear(&v); }
  // A null BSTR gives the marker too, so a test expecting u"" demands a real empty string.
  std::u16string Str() const { return v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal) : u"<not text>"; }
};

// Lower case also gives -100, so the digit checks catch text not written in upper case.
int Hex(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -100;
}

TEST(DBCrypt, StartsDisabled) {
  CDBCrypt c;
  EXPECT_FALSE(c.IsEnabled());
  EXPECT_FALSE(c.KeysDiffer());
  EXPECT_FALSE(c.IsActive(7));
}

// Without a stored key the keys do not count as different, even with u"k" as the current one. Once
// enabled, the comparison is case-sensitive, and a null or empty current key differs.
TEST(DBCrypt, SetKeysGivesTheFlags) {
  struct Case {
    const char16_t* stored;
    const char16_t* current;
    bool enabled, differ;
  } cases[] = {
      {nullptr, u"k", false, false}, {u"", u"k", false, false}, {u"k", u"k", true, false},
      {u"k", u"K", true, true},      {u"k", nullptr, true, true}, {u"k", u"", true, true},
  };
  for (const Case& c : cases) {
    CDBCrypt crypt;
    crypt.SetKeys(c.stored, c.current);
    EXPECT_EQ(crypt.IsEnabled(), c.enabled) << (c.stored ? "stored" : "null");
    EXPECT_EQ(crypt.KeysDiffer(), c.differ);
    EXPECT_EQ(crypt.IsActive(0), false);  // the system root stays plain
    EXPECT_EQ(crypt.IsActive(1), c.enabled);
  }
}

TEST(DBCrypt, OneByteKeyAndThreeByteValueMakeFourGroups) {
  CDBCrypt c;
  c.SetKeys(u"K", u"K");
  Text t(u"abc");
  ASSERT_TRUE(c.Encode(&t.v, nullptr));
  std::u16string s = t.Str();
  ASSERT_EQ(s.size(), 24u);  // 4 groups of 6 digits
  // Key nibbles: 'K' = 0x4B, then the terminator 0x00.
  const int keyNibbles[] = {4, 0xB, 0, 0};
  // Value nibbles: 'a' 'b' 'c' and the terminator; the rest is filler.
  const int valueNibbles[] = {6, 1, 6, 2, 6, 3, 0, 0};
  for (int g = 0; g < 4; ++g) {
    int k = Hex(s[g * 6]);
    EXPECT_EQ(k, keyNibbles[g]) << "group " << g;
    for (int i = 0; i < 5; ++i) {
      int n = g * 5 + i;
      int d = Hex(s[g * 6 + 1 + i]);
      ASSERT_GE(d, 0) << "digit not upper-case hexadecimal";
      // The shift is undone modulo 16. The nibbles of 'a' are 6 and 1 and the first key nibble is
      // 4, so group 0 reads 4A5A6A, and its first A gives (10 - 4 + 16) % 16 = 6. Nibbles from 8
      // on are filler, so only their being hexadecimal is checked.
      if (n < 8) {
        EXPECT_EQ((d - k + 16) % 16, valueNibbles[n]) << "value nibble " << n;
      }
    }
  }
}

// The count is the larger of the key's nibbles and a fifth of the value's nibbles, rounded up,
// with both terminators included.
TEST(DBCrypt, GroupCountFollowsTheLongerSource) {
  struct Case {
    const char16_t* key;
    const char16_t* value;
    size_t groups;
  } cases[] = {
      {u"K", u"abc", 4},                  // key: 2 * 2 nibbles
      {u"K", u"abcdefghijklmnopqrst", 9},  // value: 42 nibbles -> 9 groups
      {u"", u"abcd", 2},                   // key: terminator only; value 10 nibbles -> 2
      {u"key", u"x", 8},                   // key 8 nibbles
      {u"K", u"\u00e9", 4},                // UTF-8: two value bytes
  };
  for (const Case& c : cases) {
    CDBCrypt crypt;
    crypt.SetKeys(c.key, c.key);
    Text t(c.value);
    ASSERT_TRUE(crypt.Encode(&t.v, nullptr));
    EXPECT_EQ(t.Str().size(), 6 * c.groups) << std::string(c.value, c.value + 1).size();
  }
}

// Filler is what makes two encodings differ. The 14 key nibbles of u"Secret" force 14 groups, room
// for 70 value nibbles, and the longest value here uses 28. A value of 34 ASCII characters would
// leave no filler.
TEST(DBCrypt, RoundTripsAndDiffersEachTime) {
  CDBCrypt c;
  c.SetKeys(u"Secret", u"Secret");
  const char16_t* values[] = {u"x", u"Hello, world", u"\u00fcber \u20ac 5\x01\x02", u"line1\r\nline2"};
  for (const char16_t* value : values) {
    Text a(value), b(value);
    ASSERT_TRUE(c.Encode(&a.v, nullptr));
    ASSERT_TRUE(c.Encode(&b.v, nullptr));
    EXPECT_NE(a.Str(), b.Str()) << "filler nibbles should differ";
    EXPECT_NE(a.Str(), value);
    ASSERT_TRUE(c.Decode(&a.v, false, true));
    ASSERT_TRUE(c.Decode(&b.v, false, true));
    EXPECT_EQ(a.Str(), value);
    EXPECT_EQ(b.Str(), value);
  }
}

TEST(DBCrypt, EmptyTextStaysEmptyBothWays) {
  CDBCrypt c;
  c.SetKeys(u"k", u"k");
  Text t(u"");
  EXPECT_TRUE(c.Encode(&t.v, nullptr));
  EXPECT_EQ(t.Str(), u"");
  EXPECT_TRUE(c.Decode(&t.v, false, true));
  EXPECT_EQ(t.Str(), u"");
}

TEST(DBCrypt, WrongKeyReadsEmptyUnlessTheCheckIsSkipped) {
  CDBCrypt writer, reader;
  writer.SetKeys(u"A", u"A");
  // The stored key matches the writer's, yet Decode fails, because the check is against the
  // current key.
  reader.SetKeys(u"A", u"B");
  Text t1(u"payload"), t2(u"payload");
  ASSERT_TRUE(writer.Encode(&t1.v, nullptr));
  ASSERT_TRUE(writer.Encode(&t2.v, nullptr));
  EXPECT_FALSE(reader.Decode(&t1.v, false, true));
  EXPECT_EQ(t1.Str(), u"");
  EXPECT_TRUE(reader.Decode(&t2.v, true, true));
  EXPECT_EQ(t2.Str(), u"payload");
}

TEST(DBCrypt, EmptyCurrentKeyKeepsTheValueButAnswersFalse) {
  CDBCrypt writer, reader;
  writer.SetKeys(u"A", u"A");
  reader.SetKeys(u"A", u"");
  Text t(u"payload");
  ASSERT_TRUE(writer.Encode(&t.v, nullptr));
  EXPECT_FALSE(reader.Decode(&t.v, false, true));
  EXPECT_EQ(t.Str(), u"payload");
}

TEST(DBCrypt, ExplicitKeyIsEmbedded) {
  CDBCrypt c;
  c.SetKeys(u"A", u"A");
  Text t(u"v");
  ASSERT_TRUE(c.Encode(&t.v, u"Other"));
  CDBCrypt other;
  other.SetKeys(u"Other", u"Other");
  // The copy must come before the first Decode, which empties the text when the key check fails.
  Text copy(t.Str().c_str());
  EXPECT_FALSE(c.Decode(&t.v, false, true));
  EXPECT_TRUE(other.Decode(&copy.v, false, true));
  EXPECT_EQ(copy.Str(), u"v");
}

TEST(DBCrypt, DecodeAcceptsLowerCaseAndSkipsTwoWithoutWholeText) {
  CDBCrypt c;
  c.SetKeys(u"key", u"key");
  Text t(u"lower");
  ASSERT_TRUE(c.Encode(&t.v, nullptr));
  std::u16string s = t.Str();
  for (char16_t& ch : s)
    if (ch >= u'A' && ch <= u'F') ch = static_cast<char16_t>(ch - u'A' + u'a');
  Text low(s.c_str());
  EXPECT_TRUE(c.Decode(&low.v, false, true));
  EXPECT_EQ(low.Str(), u"lower");
  Text prefixed((u"##" + t.Str()).c_str());
  EXPECT_TRUE(c.Decode(&prefixed.v, false, false));
  EXPECT_EQ(prefixed.Str(), u"lower");
}

TEST(DBCrypt, MalformedTextsReadEmptyWithoutCrash) {
  CDBCrypt c;
  c.SetKeys(u"key", u"key");
  const char16_t* texts[] = {u"not hex at all", u"4", u"4B", u"ZZZZZZ", u"0123456789ABCDEF0", u"\x01\x02"};
  for (const char16_t* text : texts) {
    Text t(text);
    EXPECT_FALSE(c.Decode(&t.v, false, true));
    EXPECT_EQ(t.Str(), u"");
  }
  // A truncated scrambled text decodes what it still carries and no more.
  Text t(u"payload");
  ASSERT_TRUE(c.Encode(&t.v, nullptr));
  // Seven digits are one whole group and the key digit of the next, so five value nibbles remain:
  // 'p', 'a' and half of 'y'.
  Text cut(t.Str().substr(0, 7).c_str());
  c.Decode(&cut.v, true, true);
  EXPECT_EQ(cut.v.vt, VT_BSTR);
}

TEST(DBCrypt, NonTextValuesAreConvertedFirst) {
  CDBCrypt c;
  c.SetKeys(u"k", u"k");
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = 1234;
  ASSERT_TRUE(c.Encode(&v, nullptr));
  // The original type is not restored: the number comes back as text.
  ASSERT_EQ(v.vt, VT_BSTR);
  ASSERT_TRUE(c.Decode(&v, false, true));
  EXPECT_EQ(std::u16string(v.bstrVal), u"1234");
  VariantClear(&v);
  EXPECT_FALSE(c.Encode(nullptr, nullptr));
}

}  // namespace
