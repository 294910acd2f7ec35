/*
 * Pins down how CstrPtr walks zero-terminated UTF-16 text, where a surrogate pair is one step
 * although CurChar hands out just its first unit. A move reports whether a character is there to
 * stand on, so stepping onto the terminator returns false even though the position has changed.
 * Several tests share kPairText, whose four units make three characters. The rest covers null and
 * empty texts, writing in place, copying whole characters and matching whole words.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/CstrBuf.h"
#include "common/CstrPtr.h"

namespace {

// A, U+1F600 as a pair, B
const WCHAR kPairText[] = {u'A', 0xD83D, 0xDE00, u'B', 0};

TEST(CstrPtr, NextVisitsPairAsOneCharacter) {
  CstrPtr p(kPairText);
  EXPECT_EQ(p.CharCount(), 3);
  std::vector<WCHAR> seen;
  std::vector<bool> more;
  // The body runs before Next is asked, so the first character is recorded too. The Next that
  // lands on the terminator returns false and ends the loop.
  do {
    seen.push_back(p.CurChar());
  } while (p.Next());
  EXPECT_EQ(seen, (std::vector<WCHAR>{u'A', 0xD83D, u'B'}));
  EXPECT_FALSE(p.More());
  EXPECT_FALSE(p.Next());  // at the end
}

TEST(CstrPtr, ToLastAndPrev) {
  CstrPtr p(kPairText);
  ASSERT_TRUE(p.ToLast());
  EXPECT_EQ(p.CurChar(), u'B');
  ASSERT_TRUE(p.Prev());
  EXPECT_EQ(p.CurChar(), 0xD83D);  // onto the pair's high surrogate
  ASSERT_TRUE(p.Prev());
  EXPECT_EQ(p.CurChar(), u'A');
  EXPECT_FALSE(p.Prev());  // at the start

  const WCHAR endsInPair[] = {u'x', 0xD83D, 0xDE00, 0};
  CstrPtr q(endsInPair);
  ASSERT_TRUE(q.ToLast());
  // The last unit is at index 2, but the last character starts at index 1, so ToLast must step
  // back over the low surrogate.
  EXPECT_EQ(q.GetCur(), endsInPair + 1);
  EXPECT_EQ(q.PeekNext(), 0);
}

TEST(CstrPtr, PrevOnTerminatorFails) {
  CstrPtr p(u"ab");
  EXPECT_FALSE(p.Skip(2));  // the second step reports nothing follows
  EXPECT_FALSE(p.More());
  // Prev does not return to b from the terminator: the position stays, as IsChar(0) shows.
  EXPECT_FALSE(p.Prev());
  EXPECT_TRUE(p.IsChar(0));
}

TEST(CstrPtr, SkipBackPeek) {
  CstrPtr p(kPairText);
  EXPECT_TRUE(p.Skip(1));
  EXPECT_EQ(p.CurChar(), 0xD83D);
  EXPECT_EQ(p.PeekNext(), u'B');  // the low surrogate is part of the current character
  EXPECT_EQ(p.CharCount(), 2);
  EXPECT_TRUE(p.Skip(1));
  // The pointer is on B, so two steps back cross three units: the pair, then A.
  EXPECT_TRUE(p.Back(2));
  EXPECT_EQ(p.GetCur(), kPairText);
  EXPECT_FALSE(p.Back(1));
  EXPECT_TRUE(p.ToStart());
}

TEST(CstrPtr, NullAndEmptyTexts) {
  CstrPtr p(nullptr);
  EXPECT_EQ(p.CurChar(), 0);
  EXPECT_FALSE(p.More());
  EXPECT_FALSE(p.Next());
  EXPECT_FALSE(p.Prev());
  EXPECT_FALSE(p.ToStart());
  EXPECT_FALSE(p.ToLast());
  EXPECT_FALSE(p.PutChar(u'x'));
  EXPECT_EQ(p.CharCount(), 0);
  EXPECT_EQ(p.PeekNext(), 0);
  EXPECT_EQ(p.GetCur(), nullptr);
  CstrPtr e(u"");
  // There is no character to stand on, so this fails although the text is not null.
  EXPECT_FALSE(e.ToStart());
  EXPECT_FALSE(e.ToLast());
  EXPECT_FALSE(e.IsWordAt(u"a", true));
}

TEST(CstrPtr, PutCharAndAttach) {
  WCHAR text[] = u"abc";
  CstrPtr p;
  p.Attach(text);
  p.Next();
  EXPECT_TRUE(p.PutChar(u'X'));
  EXPECT_EQ(std::u16string(text), u"aXc");
  EXPECT_EQ(p.CurChar(), u'X');
}

TEST(CstrPtr, CopyAndAppendCharacters) {
  CstrPtr p(kPairText);
  WCHAR out[8] = {u'?', u'?', u'?', u'?', u'?', u'?', u'?', u'?'};
  WCHAR* o = out;
  EXPECT_TRUE(p.CopyCharTo(o));
  EXPECT_TRUE(p.CopyCharTo(o));
  // A takes one unit and the pair two. The question marks filling out would show up in the next
  // check if no zero followed the copied units.
  EXPECT_EQ(o, out + 3);
  EXPECT_EQ(std::u16string(out), std::u16string({u'A', 0xD83D, 0xDE00}));

  CstrBuf s;
  EXPECT_TRUE(p.AppendCharTo(s));
  // The append before this one moved past B, so nothing is left and s keeps its single character.
  EXPECT_FALSE(p.AppendCharTo(s));
  EXPECT_EQ(std::u16string(s.GetBuffer()), u"B");
}

TEST(CstrPtr, IsWordAt) {
  struct Case {
    const char16_t* text;
    int skip;
    const char16_t* word;
    bool caseSensitive;
    bool expected;
  } cases[] = {
      {u"SELECT a", 0, u"SELECT", true, true},
      {u"XSELECT a", 1, u"SELECT", true, false},
      {u"SELECTED", 0, u"SELECT", true, false},
      {u"select a", 0, u"SELECT", true, false},
      {u"select a", 0, u"SELECT", false, true},
      {u"(SELECT)", 1, u"SELECT", true, true},
      {u"SELECT_x", 0, u"SELECT", true, true},  // the underscore does not continue a word here
      {u"1SELECT", 1, u"SELECT", true, false},
      {u"\u00e9SELECT", 1, u"SELECT", true, true},  // 0xE9 is not above 255
      {u"\u0100SELECT", 1, u"SELECT", true, false},
      {u"SELECT\u0100", 0, u"SELECT", true, false},
      {u"SEL", 0, u"SELECT", false, false},
  };
  for (const auto& c : cases) {
    CstrPtr p(c.text);
    // Moves into the text so that the character in front of the word counts too: in XSELECT the X
    // before position 1 rules the match out.
    p.Skip(c.skip);
    EXPECT_EQ(p.IsWordAt(c.word, c.caseSensitive), c.expected) << "case " << (&c - cases);
  }
}

}  // namespace
