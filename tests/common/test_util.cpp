/*
 * Checks CmUtil's text helpers, mostly through tables of inputs with their expected results:
 * cutting and formatting text, parsing sizes, matching masks, reading XML attributes and building
 * SQL values. The edge rows matter most, as they fix what null, empty, oversized and malformed
 * input gives. Results of Format live in a ring of buffers inside the CmUtil object, so a returned
 * pointer stays good only for a limited number of further calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/CmUtil.h"

namespace {

// Building a string from a null pointer is undefined, so null becomes a visible text that fails
// the comparison instead.
std::u16string S(const WCHAR* w) { return w ? std::u16string(w) : u"<null>"; }

TEST(CmUtil, LeftMidRight) {
  CmUtil u;
  struct Case {
    const char* op;
    const WCHAR* text;
    int p, n;
    const WCHAR* result;
  };
  // Mid counts positions from 1, so position 2 and length 3 of abcdef give bcd. A length of -1
  // takes the rest, and one that is too long is cut at the end: position 5, length 9 gives ef.
  const Case cases[] = {
      {"L", u"abc", 0, 5, u"abc"},    {"L", u"abc", 0, 0, u""},       {"L", u"abc", 0, 2, u"ab"},
      {"L", nullptr, 0, 2, u""},      {"M", u"abcdef", 2, 3, u"bcd"}, {"M", u"abcdef", 7, 1, u""},
      {"M", u"abcdef", 3, -1, u"cdef"}, {"M", u"abcdef", 5, 9, u"ef"}, {"M", u"", 1, 1, u""},
      {"M", u"abcdef", 0, 2, u"ab"},  // below 1 counts as 1
      {"R", u"abcdef", 0, 2, u"ef"},  {"R", u"abc", 0, 10, u"abc"},   {"R", u"abc", 0, 0, u""},
      {"R", u"", 0, 3, u""},
  };
  for (const auto& c : cases) {
    // The position matters for Mid alone; the L and R rows carry an unused 0.
    const WCHAR* r = c.op[0] == 'L' ? u.Left(c.text, c.n) : c.op[0] == 'M' ? u.Mid(c.text, c.p, c.n) : u.Right(c.text, c.n);
    EXPECT_EQ(S(r), c.result) << c.op << " " << c.p << " " << c.n;
  }
  EXPECT_EQ(S(u.Repeat(u'-', 3)), u"---");
  EXPECT_EQ(S(u.Repeat(u'-', 0)), u"");
  EXPECT_EQ(S(u.Repeat(u'-', -2)), u"");
}

TEST(CmUtil, BuildPathAndFormat) {
  CmUtil u;
  EXPECT_EQ(S(u.BuildPath(u"%APPDATA%", u"Vexlo5", u"Temp")), u"%APPDATA%\\Vexlo5\\Temp");
  // Slashes become backslashes, neighbouring parts get exactly one between them, the empty part
  // adds none, and the leading backslash stays.
  EXPECT_EQ(S(u.BuildPath(u"\\a\\", u"b/c", u"", u"d")), u"\\a\\b\\c\\d");
  EXPECT_EQ(S(u.BuildPath(u"x", nullptr)), u"x");
  EXPECT_EQ(S(u.Format(u"%s=%d", u"n", 42)), u"n=42");
  // A result longer than any estimate from the format alone still comes whole.
  std::u16string wide(1000, u'w');
  // The star takes the width from the arguments: 600 columns and two brackets make 602 characters
  // out of a five-character format.
  EXPECT_EQ(S(u.Format(u"[%*s]", 600, u"x")).size(), 602u);
  EXPECT_EQ(S(u.Format(u"%s%s", wide.c_str(), wide.c_str())).size(), 2000u);
}

TEST(CmUtil, ScratchRing) {
  CmUtil u;
  std::vector<const WCHAR*> taken;
  for (int i = 0; i < 9; ++i) taken.push_back(u.Format(u"t%d", i));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(S(taken[static_cast<size_t>(i)]), u"t" + std::u16string(1, u'0' + i));
  // Nine results are valid side by side. The tenth call takes the oldest buffer again, so the
  // first pointer now reads t9 while the second still reads t1. A caller that needs a text for
  // longer must copy it.
  const WCHAR* tenth = u.Format(u"t%d", 9);
  EXPECT_EQ(tenth, taken[0]);
  EXPECT_EQ(S(taken[0]), u"t9");
  EXPECT_EQ(S(taken[1]), u"t1");
}

TEST(CmUtil, ParseSize) {
  CmUtil u;
  struct Case {
    const WCHAR* text;
    bool ok;
    int w, h;
  };
  // A refused text still leaves what was read up to the offending character: "320 x 240" stops at
  // the blank with 320 and 0, and "1,2,3" stops at the second comma with 1 and 2.
  const Case cases[] = {
      {u"320", true, 320, 0},      {u"320,240", true, 320, 240}, {u"320x240", true, 320, 240},
      {u"320X240", true, 320, 240}, {u",", true, 0, 0},          {u"", true, 0, 0},
      {u"320 x 240", false, 320, 0}, {u"32a", false, 32, 0},     {u"1,2,3", false, 1, 2},
  };
  for (const auto& c : cases) {
    // Starting at -1 shows that both outputs are written in each case, the height as 0 when no
    // second number is given.
    int w = -1, h = -1;
    EXPECT_EQ(u.ParseSize(c.text, w, h), c.ok) << S(c.text).size();
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
  int w = 0, h = 0;
  EXPECT_FALSE(u.ParseSize(nullptr, w, h));
  EXPECT_TRUE(u.ParseSize(u"99999999999999999999", w, h));  // wraps, never overflows
}

TEST(CmUtil, StripSpecial) {
  CmUtil u;
  // Fourteen different characters to be dropped stand between fifteen letters, so one left behind
  // breaks the run from a to o.
  CstrBuf t(u"a@b?c/d\\e$f g'h#i.j|k-l%m(n)o");
  u.StripSpecial(t);
  EXPECT_EQ(S(t.GetBuffer()), u"abcdefghijklmno");
}

TEST(CmUtil, MatchMask) {
  CmUtil u;
  struct Case {
    const WCHAR* text;
    const WCHAR* mask;
    bool match;
  };
  // A count asks for exactly that many letters (A) or digits (N), and the mask must use up the
  // whole text: abc123 fails 3A2N because of its sixth character. Quoted text must match in case
  // as well.
  const Case cases[] = {
      {u"abc12", u"3A2N", true},     {u"abc123", u"3A2N", false}, {u"ab12", u"3A2N", false},
      {u"ID-1234", u"'ID-'4N", true}, {u"ID-123", u"'ID-'4N", false}, {u"id-1234", u"'ID-'4N", false},
      {u"ID-1234", u"\"ID-'4N", true},  // either quote closes
      {u"abcdef", u"A", true},       {u"abc1", u"A", false},      {u"", u"", true},
      {u"", u"A", false},            {u"a", u"", false},          {nullptr, nullptr, true},
      {u"\u4e2d\u6587", u"2a", true},  // above 255 counts as a letter
      {u"\u00e9", u"1a", false},        // e acute (below 256) does not
      {u"12ab", u"0N2A", false},         // no count: the rest of the text
      {u"12", u"0N", true},          {u"12", u"x2N", true},       // a stray count character
  };
  // Standard streams cannot print a u16string, so a failure shows the lengths of text and mask.
  for (const auto& c : cases) EXPECT_EQ(u.MatchMask(c.text, c.mask), c.match) << S(c.text).size() << " " << S(c.mask).size();
}

TEST(CmUtil, XmlHelpers) {
  CmUtil u;
  // The element items comes first so that a search for item must compare the whole name, not just
  // its beginning. In the v value, am and bogus are not entities XML defines; together they leave
  // a single U+0001 between the decoded brackets.
  const WCHAR* xml = u"<root><items count=\"2\"/><item name='a &amp; b' v=\"&lt;&am;&bogus;&gt;\"/><item name=\"second\"/></root>";
  EXPECT_EQ(S(u.XmlAttribute(xml, u"item", u"name")), u"a & b");
  EXPECT_EQ(S(u.XmlAttribute(xml, u"item", u"v")), u"<\x01>");
  EXPECT_EQ(S(u.XmlAttribute(xml, u"items", u"count")), u"2");
  EXPECT_EQ(S(u.XmlAttribute(xml, u"item", u"missing")), u"");
  EXPECT_EQ(S(u.XmlAttribute(xml, u"nothing", u"name")), u"");
  // Without a closing quote the result is empty, not the remaining text.
  EXPECT_EQ(S(u.XmlAttribute(u"<a x=\"unterminated", u"a", u"x")), u"");
  CstrBuf pair;
  EXPECT_TRUE(u.FormatPair(pair, -3, 14));
  EXPECT_EQ(S(pair.GetBuffer()), u"-3,14");
}

TEST(CmUtil, NumberTexts) {
  struct Case {
    const WCHAR* text;
    // A leading plus and one decimal point pass only as an SQL number, and only the SQL check
    // limits the length, to 38 digits. Neither takes an exponent or a leading blank.
    bool integer, sql;
  } cases[] = {
      {u"42", true, true},      {u"-7", true, true},     {u"+7", false, true},   {u"-", false, false},
      {u"", false, false},      {nullptr, false, false}, {u"1.5", false, true},  {u"1.5.2", false, false},
      {u".5", false, true},     {u"1e3", false, false},  {u" 1", false, false},  {u"007", true, true},
      {u"12345678901234567890123456789012345678", true, true},    // 38 digits
      {u"123456789012345678901234567890123456789", true, false},  // 39: no SQL number
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CmUtil::IsIntegerText(c.text), c.integer) << S(c.text).size();
    EXPECT_EQ(CmUtil::IsSqlNumber(c.text), c.sql) << S(c.text).size();
  }
}

TEST(CmUtil, SqlValues) {
  struct Case {
    const WCHAR* value;
    // The flag text forces quotes even around a number. The flag doubled says that quotes inside
    // the value are doubled already: O''Hara then keeps its two, and without the flag gets four.
    bool text, doubled;
    const WCHAR* want;
  } cases[] = {
      {u"-12.5", false, false, u"-12.5"},          {u"12", true, false, u"'12'"},
      {u"O'Hara", false, false, u"'O''Hara'"},     {u"O''Hara", false, true, u"'O''Hara'"},
      {u"O''Hara", false, false, u"'O''''Hara'"},  {nullptr, false, false, u"''"},
      {u"1; drop table t", false, false, u"'1; drop table t'"},
  };
  for (const Case& c : cases) {
    // The text already in the buffer shows that the value is appended. A value that is not an SQL
    // number is quoted whole, so the semicolon in the last row stays inside the literal.
    CstrBuf sql(u"x = ");
    CmUtil::AppendSqlValue(sql, c.value, c.text, c.doubled);
    EXPECT_EQ(S(sql.GetText()), u"x = " + std::u16string(c.want)) << S(c.value).size();
  }
}

}  // namespace
