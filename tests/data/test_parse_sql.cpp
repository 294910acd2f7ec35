/*
 * Checks how CmParseSQL splits SQL text, through a caller-held cursor that NextToken advances or
 * leaves in place. The table test drains whole strings through Tokens and compares text and kind;
 * the others pin down cursor positions and the character rule for identifiers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/CmParseSQL.h"
#include "platform/base/Utf16.h"

namespace {

struct Tok {
  std::u16string text;
  int kind;
  bool operator==(const Tok& o) const { return text == o.text && kind == o.kind; }
};

std::vector<Tok> Tokens(const WCHAR* sql, bool dot) {
  CmParseSQL p;
  std::vector<Tok> out;
  const WCHAR* cur = sql;
  CstrBuf tok;
  int kind;
  // Kind 0 ends the loop, not an empty text, since an empty literal is a token too. The cap of 100
  // stops a parser that fails to advance from hanging the test.
  for (int guard = 0; guard < 100; ++guard) {
    p.NextToken(cur, tok, kind, true, dot);
    if (kind == 0) break;
    out.push_back({tok.GetBuffer(), kind});
  }
  return out;
}

struct Case {
  const char16_t* sql;
  bool dot;
  std::vector<Tok> expected;
};

TEST(CmParseSQL, TokenTable) {
  // In #d#e# the second # closes the literal d, e is a bare word, and the last # opens a literal
  // that ends at once, giving an empty text of kind 1.
  const Case cases[] = {
      {u"[Order Details]", false, {{u"Order Details", 1}}},
      {u"'it''s'", false, {{u"it's", 1}}},
      {u"\"a\"\"b\" #d#e#", false, {{u"a\"b", 1}, {u"d", 1}, {u"e", 2}, {u"", 1}}},
      {u"[a]]b]", false, {{u"a]b", 1}}},
      {u"'open", false, {{u"open", 1}}},
      {u"dbo.Orders", true, {{u"dbo.Orders", 2}}},
      {u"dbo.Orders", false, {{u"dbo", 2}, {u".", 3}, {u"Orders", 2}}},
      {u"a<=b", false, {{u"a", 2}, {u"<=", 3}, {u"b", 2}}},
      {u"a<>b!=c>=d!<e!>f", false,
       {{u"a", 2}, {u"<>", 3}, {u"b", 2}, {u"!=", 3}, {u"c", 2}, {u">=", 3}, {u"d", 2}, {u"!<", 3}, {u"e", 2},
        {u"!>", 3}, {u"f", 2}}},
      {u"a<b >c =d", false, {{u"a", 2}, {u"<", 3}, {u"b", 2}, {u">", 3}, {u"c", 2}, {u"=", 3}, {u"d", 2}}},
      {u"x_1 \u00e9t\u00e9 \u0100z", false, {{u"x_1", 2}, {u"\u00e9", 3}, {u"t", 2}, {u"\u00e9", 3}, {u"\u0100z", 2}}},
      {u"select *,count(1)", false,
       {{u"select", 2}, {u"*", 3}, {u",", 3}, {u"count", 2}, {u"(", 3}, {u"1", 2}, {u")", 3}}},
      {u"   ", false, {}},
      {u"", false, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.sql, c.dot), c.expected) << Utf16ToUtf8(c.sql);
}

TEST(CmParseSQL, LookAheadDoesNotMove) {
  CmParseSQL p;
  const WCHAR* sql = u"  from t";
  const WCHAR* cur = sql;
  CstrBuf a, b;
  int ka, kb;
  p.NextToken(cur, a, ka, false, false);
  p.NextToken(cur, b, kb, false, false);
  EXPECT_EQ(cur, sql);
  EXPECT_EQ(std::u16string(a.GetBuffer()), u"from");
  EXPECT_EQ(std::u16string(b.GetBuffer()), u"from");
  p.NextToken(cur, a, ka, true, false);
  // Two blanks plus the four letters of "from" make 6: the cursor stops right behind the token,
  // before the next blank.
  EXPECT_EQ(cur, sql + 6);
}

TEST(CmParseSQL, EndLeavesCursorOnTerminator) {
  CmParseSQL p;
  const WCHAR* sql = u"x   ";
  const WCHAR* cur = sql;
  CstrBuf t;
  int k;
  p.NextToken(cur, t, k, true, false);
  EXPECT_EQ(p.NextToken(cur, t, k, true, false), 0);
  EXPECT_EQ(*cur, 0);
  // The first call stops at 1, behind x; the second skips three blanks to the terminator at 4 and
  // empties the token that held x.
  EXPECT_EQ(cur, sql + 4);
  EXPECT_TRUE(t.IsEmpty());
}

TEST(CmParseSQL, IdentChars) {
  EXPECT_TRUE(CmParseSQL::IsIdentChar(u'_', false));
  EXPECT_TRUE(CmParseSQL::IsIdentChar(u'9', false));
  EXPECT_TRUE(CmParseSQL::IsIdentChar(0x0100, false));
  EXPECT_FALSE(CmParseSQL::IsIdentChar(0x00FF, false));
  EXPECT_FALSE(CmParseSQL::IsIdentChar(u'.', false));
  EXPECT_TRUE(CmParseSQL::IsIdentChar(u'.', true));
  EXPECT_FALSE(CmParseSQL::IsIdentChar(u'$', true));
}

}  // namespace
