/*
 * Checks CstrBuf, a growing UTF-16 text buffer, from its storage and BSTR exchange through
 * formatting, searching and editing to fields, hexadecimal, GUIDs and numbers. Most tests walk a
 * table, build a new string for each row, call one method and compare the resulting text, with the
 * row's index in the failure message. Two measures run side by side: GetLength and buffer offsets
 * count 16-bit units, while editing positions and widths count a surrogate pair as one character.
 * Allocation failures come from FailingHeap, which replaces the allocation hooks for the length of
 * a scope.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/CbyteBuf.h"
#include "common/CmMemory.h"
#include "common/CstrBuf.h"
#include "platform/com/Guid.h"

namespace {

// Reading goes through GetBuffer, which also takes in a text left by a COM callee. The copy ends
// at the first NUL, so tests check GetLength separately where the length matters.
std::u16string Text(CstrBuf& s) { return std::u16string(s.GetBuffer()); }

const std::u16string kPair = {0xD83D, 0xDE00};  // one character outside the BMP

// ---- Storage ---------------------------------------------------------------

TEST(CstrBuf, NewStringReadsEmpty) {
  CstrBuf s;
  EXPECT_EQ(s.GetLength(), 0);
  // Even a string that was never written must give a readable buffer with a NUL in it, so callers
  // need no null check.
  ASSERT_NE(s.GetBuffer(), nullptr);
  EXPECT_EQ(s.GetBuffer()[0], 0);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_FALSE(s.NotEmpty());
  EXPECT_EQ(s.CharCount(), 0);
}

TEST(CstrBuf, CapacityGrowsExactlyThenIn256UnitSteps) {
  CstrBuf s;
  std::vector<int> steps;
  s.GetLength();  // the first buffer: the grow step
  steps.push_back(s.GetCapacity());
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(s.AppendChar(static_cast<WCHAR>(u'a' + i % 26)));
    if (s.GetCapacity() != steps.back()) steps.push_back(s.GetCapacity());
  }
  // After the small first sizes each step adds 256: 5 + 256 = 261 and 261 + 256 = 517. The 300
  // units no longer fit in 261, so the last step is reached.
  EXPECT_EQ(steps, (std::vector<int>{1, 5, 261, 517}));
  EXPECT_EQ(s.GetLength(), 300);
  EXPECT_EQ(s.GetBuffer()[300], 0);
}

TEST(CstrBuf, LongAppendsMoveTheTextRarely) {
  // The capacity seen still grows in 256-unit steps, but the storage under it
  // grows geometrically: 100,000 appends move the text a few dozen times, not
  // once per step (which made building long texts quadratic).
  CstrBuf s;
  // The old pointer is only compared, never read through, since the storage behind it may have
  // been released by a move.
  const WCHAR* last = s.GetBuffer();
  int moves = 0, steps = 0, capacity = s.GetCapacity();
  for (int i = 0; i < 100000; ++i) {
    ASSERT_TRUE(s.AppendChar(static_cast<WCHAR>(u'a' + i % 26)));
    if (s.GetCapacity() != capacity) {
      EXPECT_LE(s.GetCapacity() - capacity, 256 + 5) << i;
      capacity = s.GetCapacity();
      ++steps;
    }
    if (s.GetBuffer() != last) {
      last = s.GetBuffer();
      ++moves;
    }
  }
  // 100,000 units in steps of 256 make about 390 steps, while a move on each of them would break
  // the limit of 40.
  EXPECT_GT(steps, 300);
  EXPECT_LT(moves, 40);
  EXPECT_EQ(s.GetLength(), 100000);
  EXPECT_EQ(s.GetBuffer()[100000], 0);
  // 99999 is 3846 * 26 + 3, so the last letter is d.
  EXPECT_EQ(s.GetBuffer()[99999], static_cast<WCHAR>(u'a' + 99999 % 26));
}

TEST(CstrBuf, ReserveAndGrowStep) {
  CstrBuf s(100);
  // The number given is the size of the first buffer, which this access creates.
  s.GetBuffer();
  EXPECT_EQ(s.GetCapacity(), 100);
  CstrBuf r;
  EXPECT_TRUE(r.Reserve(10));
  EXPECT_EQ(r.GetCapacity(), 10);
  EXPECT_TRUE(r.Reserve(10));
  EXPECT_EQ(r.GetCapacity(), 10);
  EXPECT_TRUE(r.Reserve(11));
  // One unit more than the capacity adds a whole step: 10 + 256 = 266. Asking again for 10 before
  // that changed nothing.
  EXPECT_EQ(r.GetCapacity(), 266);
  EXPECT_TRUE(r.Reserve(600));
  // Steps are added until the request fits: 266 + 256 = 522 is below 600, so a second step makes
  // it 778.
  EXPECT_EQ(r.GetCapacity(), 778);
  // Text written into the buffer directly is found again by GetLength and GrowBy.
  std::memcpy(r.GetBuffer(), u"abc", 8);
  EXPECT_EQ(r.GetLength(), 3);
  EXPECT_TRUE(r.Append(u"d"));
  EXPECT_EQ(Text(r), u"abcd");
  // A request close to the largest int must be refused, without overflow when a step is added and
  // without harm to the text.
  EXPECT_FALSE(r.Reserve(0x7FFFFFFF));
  EXPECT_EQ(Text(r), u"abcd");
}

// Allocation failure: every attempt fails, the pauses are counted instead of slept.
struct FailingHeap {
  // The hooks are plain function pointers with no context argument, so the counters have to be
  // static. The constructor resets them for each use.
  static int& Attempts() {
    static int n;
    return n;
  }
  static int& Pauses() {
    static int n;
    return n;
  }
  static std::u16string& Reported() {
    static std::u16string s;
    return s;
  }
  static void* Alloc(size_t) {
    ++Attempts();
    return nullptr;
  }
  // Counts the waits between attempts, so a hundred failures take no real time. The expected wait
  // is 10 ms.
  static void Pause(unsigned ms) {
    EXPECT_EQ(ms, 10u);
    ++Pauses();
  }
  static void Report(const WCHAR* text) { Reported() += text; }

  // Everything is cleared before the hooks go in, so the counts belong to this scope alone. The
  // setters return what was installed before.
  FailingHeap() {
    Attempts() = Pauses() = 0;
    Reported().clear();
    oldHooks = CmSetAllocHooks({Alloc, Pause});
    oldReporter = CmSetNoMemoryReporter(Report);
  }
  // Puts the previous hooks back even when an assertion leaves the test early. Otherwise later
  // tests would fail to allocate.
  ~FailingHeap() {
    CmSetAllocHooks(oldHooks);
    CmSetNoMemoryReporter(oldReporter);
  }
  CmAllocHooks oldHooks;
  CmNoMemoryReporter oldReporter;
};

TEST(CstrBuf, FailedAllocationKeepsTheOldBuffer) {
  CstrBuf s(u"abc");
  const WCHAR* before = s.GetBuffer();
  std::u16string big(1000, u'x');
  {
    // Both texts are built before this line, because nothing can be allocated until the scope
    // ends.
    FailingHeap heap;
    EXPECT_FALSE(s.Append(big.c_str()));
    // One pause lies between two attempts and none follows the last, hence 100 attempts and 99
    // pauses.
    EXPECT_EQ(FailingHeap::Attempts(), 100);
    EXPECT_EQ(FailingHeap::Pauses(), 99);
    EXPECT_EQ(FailingHeap::Reported(), u"Memory allocation error; try adjusting your system memory");
    // The same pointer shows that the old buffer is given up only once a new one has been
    // obtained.
    EXPECT_EQ(s.GetBuffer(), before);
    EXPECT_EQ(Text(s), u"abc");
    EXPECT_EQ(s.GetLength(), 3);
    // Format and Insert must get their room before they change anything, or the text would be left
    // half edited.
    EXPECT_FALSE(s.Format(u"%s", big.c_str()));
    EXPECT_FALSE(s.Insert(big.c_str(), 1));
    EXPECT_EQ(Text(s), u"abc");
    // Work that needs no more room still succeeds.
    EXPECT_TRUE(s.SetText(u"xy"));
  }
  EXPECT_EQ(Text(s), u"xy");
  EXPECT_TRUE(s.Append(big.c_str()));
  // With the real allocator back, the same append works: 2 + 1000 = 1002.
  EXPECT_EQ(s.GetLength(), 1002);
}

TEST(CstrBuf, SurrogatePairCountsOnce) {
  CstrBuf s(kPair.c_str());
  // The pair takes two units and four bytes but is one character, so DropLast must remove both
  // units. Removing one would leave half a pair behind.
  EXPECT_EQ(s.GetLength(), 2);
  EXPECT_EQ(s.ByteLength(), 4);
  EXPECT_EQ(s.CharCount(), 1);
  EXPECT_TRUE(s.DropLast());
  EXPECT_EQ(s.GetLength(), 0);
  // An empty text has nothing to drop, which is reported as false.
  EXPECT_FALSE(s.DropLast());
  s.SetText((u"ab" + kPair).c_str());
  s.DropLast();
  EXPECT_EQ(Text(s), u"ab");
}

// ---- The BSTR protocol ------------------------------------------------------

// A COM callee with an [in, out] BSTR*: frees what it is given and stores a new text.
void CalleeReplaces(BSTR* p, const WCHAR* text) {
  SysFreeString(*p);
  *p = SysAllocString(text);
}
// A callee with an [out] BSTR*: overwrites without looking.
void CalleeOut(BSTR* p, const WCHAR* text) { *p = SysAllocString(text); }
// [in, out]: appends to what it is given.
void CalleeAppends(BSTR* p) {
  // A null BSTR means an empty text and must not be read through.
  std::u16string t(*p ? *p : u"");
  t += u"def";
  SysFreeString(*p);
  *p = SysAllocString(t.c_str());
}

TEST(CstrBuf, BstrRefAdoptsTheCalleesText) {
  CstrBuf s(u"old");
  // With true the callee receives an emptied text. What it stores in the pointer is taken over
  // when the string is next used, here by Text.
  CalleeReplaces(s.BstrRef(true), u"from the callee");
  EXPECT_EQ(Text(s), u"from the callee");
  EXPECT_EQ(s.GetLength(), 15);

  CalleeOut(s.BstrRef(true), u"out only");  // nothing leaks for an [out] callee
  EXPECT_EQ(Text(s), u"out only");

  s.SetText(u"abc");
  // With false the current text is passed in, so the callee can extend abc to abcdef.
  CalleeAppends(s.BstrRef(false));
  EXPECT_EQ(Text(s), u"abcdef");

  // The copy of a string with a pending BSTR copies the callee's text.
  CalleeReplaces(s.BstrRef(true), u"pending");
  // Copying must first take in the pending text of the source. Afterwards both strings read the
  // same.
  CstrBuf copy(s);
  EXPECT_EQ(Text(copy), u"pending");
  EXPECT_EQ(Text(s), u"pending");

  // A callee that stores nothing leaves the emptied text.
  s.BstrRef(true);
  // Passing true already emptied the string, so the old text does not come back when the callee
  // does nothing.
  EXPECT_EQ(Text(s), u"");
}

TEST(CstrBuf, GetBstrIsACopyOfTheText) {
  CstrBuf s(u"hello");
  BSTR b = s.GetBSTR();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 5u);
  EXPECT_EQ(std::u16string(b), u"hello");
  EXPECT_EQ(s.GetBSTR(), b);  // cached until the next member call
  EXPECT_TRUE(s.Append(u"!"));
  EXPECT_EQ(Text(s), u"hello!");
  // Handing a string's own BSTR back to it is safe.
  s.SetText(s.GetBSTR());
  EXPECT_EQ(Text(s), u"hello!");
  // The argument is the string's own cached BSTR, which a member call drops. Its text has to be
  // read before that: 6 units become 12.
  s.Append(s.GetBSTR());
  EXPECT_EQ(Text(s), u"hello!hello!");
}

// ---- Assignment and appending ----------------------------------------------

TEST(CstrBuf, AssignAndAppend) {
  CstrBuf s;
  EXPECT_TRUE(s.SetText(u"abc"));
  // A null text appends nothing and counts as success.
  EXPECT_TRUE(s.Append(nullptr));
  EXPECT_TRUE(s.AddText(u"d"));
  EXPECT_TRUE(s.AddTextRaw(u"e"));
  EXPECT_TRUE(s.AddChar(u'f'));
  EXPECT_EQ(Text(s), u"abcdef");
  CstrBuf t(u"X");
  EXPECT_TRUE(t.AddBuf(s));
  // The source is the target itself, so its length must be fixed before copying: 7 units become
  // 14, not an endless copy.
  EXPECT_TRUE(t.AddBuf(t));
  EXPECT_EQ(Text(t), u"XabcdefXabcdef");
  EXPECT_TRUE(t.SetFromBuf(s));
  EXPECT_EQ(Text(t), u"abcdef");
  t = CstrBuf(u"assigned");
  EXPECT_EQ(Text(t), u"assigned");
  EXPECT_TRUE(t.SetChar(u'z'));
  EXPECT_EQ(Text(t), u"z");
  // The view holds 9 units with a NUL after the fourth, and the text ends at that NUL.
  EXPECT_TRUE(t.SetText(std::u16string_view(u"view\0tail", 9)));
  EXPECT_EQ(Text(t), u"view");
  EXPECT_TRUE(t.SetText(static_cast<const WCHAR*>(nullptr)));
  EXPECT_EQ(Text(t), u"");
  EXPECT_TRUE(t.AppendChars(u'-', 3));
  // The count is in bytes, so 4 bytes add the two units a and b.
  EXPECT_TRUE(t.AppendBytes(u"abcd", 4));
  EXPECT_EQ(Text(t), u"---ab");
  t.AppendChar(0);  // a NUL unit is not appended into the length
  EXPECT_EQ(t.GetLength(), 5);
}

TEST(CstrBuf, OwnTextAsArgument) {
  CstrBuf s(u"0123456789");
  // Source and target overlap in the same buffer, so the units have to be moved with overlap in
  // mind.
  EXPECT_TRUE(s.SetText(s.GetBuffer() + 4));
  EXPECT_EQ(Text(s), u"456789");
  // Appending its own text forces a reallocation while reading from the old buffer.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(s.Append(s.GetBuffer()));
  // Every append doubles the text, and six doublings make 64 copies of 6 units, 384 in all.
  EXPECT_EQ(s.GetLength(), 6 * 64);
  // Offset 378 leaves the last 6 of 384 units. The argument lies in the buffer that Format is
  // about to replace, so the result must be built before the old text goes.
  EXPECT_TRUE(s.Format(u"<%s>", s.GetBuffer() + 378));
  EXPECT_EQ(Text(s), u"<456789>");
  // The whole text goes in after the first unit, giving the opening <, then <456789>, then the
  // rest of the old text.
  EXPECT_TRUE(s.Insert(s.GetBuffer(), 1));
  EXPECT_EQ(Text(s), u"<<456789>456789>");
}

TEST(CstrBuf, AppendNStopsAtTheTextsEnd) {
  // Exactly four units on the heap: reading a fifth shows under the sanitizer.
  auto text = std::make_unique<WCHAR[]>(4);
  std::memcpy(text.get(), u"abc", 8);
  CstrBuf s(u">");
  // The count is an upper limit. Copying ends at the NUL even when 1000 units are allowed.
  EXPECT_TRUE(s.AppendN(text.get(), 1000));
  EXPECT_EQ(Text(s), u">abc");
  EXPECT_TRUE(s.AppendN(text.get(), 2));
  EXPECT_EQ(Text(s), u">abcab");
  EXPECT_TRUE(s.AppendN(text.get(), 0));
  EXPECT_TRUE(s.AppendN(nullptr, 5));
  // The zero count and the null pointer added nothing: 1 + 3 + 2 = 6.
  EXPECT_EQ(s.GetLength(), 6);
}

TEST(CstrBuf, AppendNumbers) {
  CstrBuf s;
  // Written as a subtraction because 2147483648 does not fit an int. Its value cannot be negated
  // in an int either, so the conversion has to treat the sign with care.
  s.AppendInt(-2147483647 - 1);
  s.AppendChar(u' ');
  s.AppendInt(42);
  s.AppendChar(u' ');
  // Hexadecimal comes in lower case without prefix or leading zeros, yet zero still gives one
  // digit.
  s.AppendHex(0xDEADBEEF);
  s.AppendChar(u' ');
  s.AppendHex(0);
  EXPECT_EQ(Text(s), u"-2147483648 42 deadbeef 0");
}

TEST(CstrBuf, AppendSysMessage) {
  CstrBuf s(u"Error: ");
  EXPECT_TRUE(s.AppendSysMessage(2));
  // The system's text is appended without a line break at its end.
  EXPECT_EQ(Text(s), u"Error: The system cannot find the file specified.");
  s.SetText(u"x");
  EXPECT_TRUE(s.AppendSysMessage(10061));
  // Only the length is checked here, as the exact wording is not what matters.
  EXPECT_GT(s.GetLength(), 10);
  s.SetText(u"x");
  EXPECT_FALSE(s.AppendSysMessage(123456));  // no text for unknown codes, as the platform call fails
  EXPECT_EQ(Text(s), u"x");
}

TEST(CstrBuf, AppendQuoted) {
  // Each of these units is enough on its own to require quotes, so each is tried alone between two
  // letters.
  const std::u16string triggers = u"@?/\\$ '#.|-%()";
  for (char16_t c : triggers) {
    std::u16string word = u"a";
    word += c;
    word += u"b";
    CstrBuf s(u"=");
    // The = already in the string must stay outside the quotes: only the appended word is quoted.
    s.AppendQuoted(word.c_str());
    EXPECT_EQ(Text(s), u"='" + word + u"'") << static_cast<int>(c);
  }
  // These texts go in unquoted. Comma, semicolon and underscore do not call for quotes, and an
  // empty text adds nothing, not even an empty pair of quotes.
  struct Case {
    const char16_t* text;
    const char16_t* expected;
  } plain[] = {{u"word", u"=word"}, {u"under_score", u"=under_score"}, {u"", u"="}, {u"a,b;c", u"=a,b;c"}};
  for (const auto& c : plain) {
    CstrBuf s(u"=");
    s.AppendQuoted(c.text);
    EXPECT_EQ(Text(s), c.expected);
  }
}

TEST(CstrBuf, BuildPath) {
  // Parts are joined with one backslash, whether or not the text before already ends in one, and
  // forward slashes are turned round. Null parts are skipped, but an empty first part still gets
  // its separator, so an empty part and b give \b. With append false the starting text is
  // discarded.
  struct Case {
    const char16_t* start;
    bool append;
    const char16_t* p1;
    const char16_t* p2;
    const char16_t* p3;
    const char16_t* p4;
    const char16_t* expected;
  } cases[] = {
      {u"", false, u"Temp", nullptr, nullptr, nullptr, u"Temp"},
      {u"", false, u"\\Temp", u"x.txt", nullptr, nullptr, u"\\Temp\\x.txt"},
      {u"", false, u"\\Temp\\", u"x.txt", nullptr, nullptr, u"\\Temp\\x.txt"},
      {u"", false, u"a", nullptr, u"b", u"c/d", u"a\\b\\c\\d"},
      {u"", false, u"", u"b", nullptr, nullptr, u"\\b"},
      {u"ignored", false, u"a", nullptr, nullptr, nullptr, u"a"},
      {u"\\Root", true, u"sub", u"f", nullptr, nullptr, u"\\Root\\sub\\f"},
      {u"\\Root\\", true, u"sub", nullptr, nullptr, nullptr, u"\\Root\\sub"},
      {u"C:/x", true, nullptr, nullptr, nullptr, nullptr, u"C:\\x"},
  };
  for (const auto& c : cases) {
    CstrBuf s(c.start);
    EXPECT_TRUE(s.BuildPath(c.append, c.p1, c.p2, c.p3, c.p4));
    EXPECT_EQ(Text(s), c.expected) << "case " << (&c - cases);
  }
}

// ---- Format -------------------------------------------------------------------

TEST(CstrBuf, FormatArgumentsFarLongerThanTheEstimate) {
  std::u16string longText(10000, u'x');
  // A different last unit shows that the long argument arrives complete.
  longText[9999] = u'!';
  CstrBuf s;
  ASSERT_TRUE(s.Format(u"[%s|%s]", longText.c_str(), u"end"));
  // 10000 for the text, 3 for end and 3 for the brackets and the bar make 10006.
  EXPECT_EQ(s.GetLength(), 10006);
  EXPECT_EQ(Text(s), u"[" + longText + u"|end]");
  EXPECT_GE(s.GetCapacity(), 10006);
  // Widths and precisions are not in the estimate either.
  ASSERT_TRUE(s.Format(u"%5000d|%.3000f", 7, 1.5));
  // The padded 7 fills 5000 units, then come the bar, the 1 with its point, and 3000 decimals. The
  // first decimal is therefore at index 5003.
  EXPECT_EQ(s.GetLength(), 5000 + 1 + 2 + 3000);
  EXPECT_EQ(s.GetBuffer()[4999], u'7');
  EXPECT_EQ(s.GetBuffer()[5003], u'5');
}

TEST(CstrBuf, FormatConversions) {
  // Each row carries its own call, because the variable arguments differ in number and type and
  // cannot be stored in a table.
  struct Case {
    std::u16string expected;
    bool (*run)(CstrBuf&);
  } cases[] = {
      {u"[ab        ]", [](CstrBuf& s) { return s.Format(u"[%-10s]", u"ab"); }},
      {u"[  3.14]", [](CstrBuf& s) { return s.Format(u"[%6.2f]", 3.14159); }},
      {u"0000002a", [](CstrBuf& s) { return s.Format(u"%08x", 42); }},
      {u"   -7", [](CstrBuf& s) { return s.Format(u"%*d", 5, -7); }},
      {u"abc 100%", [](CstrBuf& s) { return s.Format(u"%.3s %d%%", u"abcdef", 100); }},
      {u"narrow", [](CstrBuf& s) { return s.Format(u"%S", "narrow"); }},
  };
  for (auto& c : cases) {
    CstrBuf s(u"previous");
    EXPECT_TRUE(c.run(s));
    EXPECT_EQ(Text(s), c.expected);
    EXPECT_GE(s.GetCapacity(), 256);  // the buffer is sized from the estimate
  }
  CstrBuf s(u"kept");
  // A null or empty format succeeds and leaves the text alone instead of clearing it.
  EXPECT_TRUE(s.Format(nullptr));
  EXPECT_TRUE(s.Format(u""));
  EXPECT_EQ(Text(s), u"kept");
}

TEST(CstrBuf, SetNumber) {
  // With implied set, the value is first divided by ten for each decimal, so 1234 with 2 becomes
  // 12.34. Negative decimals count as 0, and 25 is limited to 20 digits. 2.5 without decimals
  // gives 2, since the exact half goes to the even digit. 1e150 has 151 digits before the point
  // and is cut.
  struct Case {
    double value;
    int decimals;
    bool implied;
    const char16_t* expected;
  } cases[] = {
      {3.14159, 2, false, u"3.14"},  {2.5, 0, false, u"2"},    {1234, 2, true, u"12.34"},
      {-5, 1, true, u"-0.5"},        {1.0, -3, false, u"1"},  {0.1, 25, false, u"0.10000000000000000555"},
      {1e150, 2, false, nullptr},
  };
  for (const auto& c : cases) {
    CstrBuf s;
    EXPECT_TRUE(s.SetNumber(c.value, c.decimals, c.implied));
    if (c.expected)
      EXPECT_EQ(Text(s), c.expected);
    else
      EXPECT_EQ(s.GetLength(), 100);  // limited to 100 units
  }
}

// ---- Search and comparison -------------------------------------------------------

TEST(CstrBuf, EqualsStartsWithContains) {
  CstrBuf s(u"Hello World");
  EXPECT_TRUE(s.Equals(u"Hello World", true));
  EXPECT_FALSE(s.Equals(u"hello world", true));
  EXPECT_TRUE(s.Equals(u"hello world", false));
  // Null equals no text, and the comparison must not read through it.
  EXPECT_FALSE(s.Equals(nullptr, false));
  CstrBuf e;
  EXPECT_TRUE(e.Equals(u"", true));
  EXPECT_TRUE(s.StartsWith(u"Hello", true));
  EXPECT_FALSE(s.StartsWith(u"hello", true));
  EXPECT_TRUE(s.StartsWith(u"hello", false));
  // A prefix longer than the text fails at the text's end instead of reading on.
  EXPECT_FALSE(s.StartsWith(u"Hello World and more", false));
  EXPECT_TRUE(s.Contains(u"World"));
  EXPECT_FALSE(s.Contains(u"world"));
  EXPECT_TRUE(s.Contains(u"world", 0, true));
  // World begins at index 6, so a search from 6 finds it and one from 7 does not. A start beyond
  // the end finds nothing.
  EXPECT_TRUE(s.Contains(u"World", 6));
  EXPECT_FALSE(s.Contains(u"World", 7));
  EXPECT_FALSE(s.Contains(u"World", 50));
  EXPECT_TRUE(s.HasChar(u'W'));
  EXPECT_FALSE(s.HasChar(u'w'));
  // The terminating NUL is not part of the text.
  EXPECT_FALSE(s.HasChar(0));
}

TEST(CstrBuf, FindWholeWordAndStart) {
  // The result counts units from 1, with 0 for not found, while the start counts characters from
  // 0. In the pair row, start 2 skips the pair and the first a, so the match is the second ab at
  // unit index 5, reported as 6.
  struct Case {
    std::u16string text;
    const char16_t* find;
    bool ignoreCase;
    bool wholeWord;
    int start;
    int expected;
  } cases[] = {
      {u"xab ab", u"ab", false, false, 0, 2},
      {u"xab ab", u"ab", false, true, 0, 5},
      {u"ab-cd", u"cd", false, true, 0, 4},   // the minus sign ends a word
      {u"ab.cd", u"cd", false, true, 0, 0},   // the dot does not
      {u"ab_cd", u"cd", false, true, 0, 0},
      {u"AB ab", u"ab", true, false, 0, 1},
      {u"AB ab", u"ab", true, false, 1, 4},
      {kPair + u"ab ab", u"ab", false, false, 2, 6},  // start counts the pair once
      {u"abc", u"", false, false, 0, 0},
      {u"abc", u"abcd", false, false, 0, 0},
  };
  for (const auto& c : cases) {
    CstrBuf s(c.text.c_str());
    EXPECT_EQ(s.Find(c.find, c.ignoreCase, c.wholeWord, c.start), c.expected) << "case " << (&c - cases);
    WCHAR* p = s.FindPtr(c.find, c.ignoreCase, c.wholeWord, c.start);
    // FindPtr must agree with Find: the pointer's offset plus one is the position, and null
    // corresponds to 0.
    EXPECT_EQ(p ? static_cast<int>(p - s.GetBuffer()) + 1 : 0, c.expected);
  }
}

TEST(CstrBuf, RightPtr) {
  CstrBuf s((u"ab" + kPair + u"c").c_str());
  // The last two characters are three units here, because the pair is kept whole. Asking for more
  // than there is gives the whole text, asking for none the end of it.
  EXPECT_EQ(std::u16string(s.RightPtr(2)), kPair + u"c");
  EXPECT_EQ(std::u16string(s.RightPtr(10)), u"ab" + kPair + u"c");
  EXPECT_EQ(std::u16string(s.RightPtr(0)), u"");
}

TEST(CstrBuf, NumbersFromText) {
  // Both conversions skip leading blanks and stop at the first unit that does not fit. ToLong also
  // stops at the point, so -3.5e2x is -350 as a double but -3 as a LONG. An exponent without
  // digits is ignored, and values beyond the LONG range end at its limits.
  struct Case {
    const char16_t* text;
    double asDouble;
    LONG asLong;
  } cases[] = {
      {u"12abc", 12, 12},
      {u"  -3.5e2x", -350, -3},
      {u"+7", 7, 7},
      {u"", 0, 0},
      {u"abc", 0, 0},
      {u"1e", 1, 1},
      {u".5", 0.5, 0},
      {u"99999999999", 99999999999.0, 2147483647},
      {u"-99999999999", -99999999999.0, -2147483647 - 1},
      {u"\t42", 42, 42},
      {u"4\u00e92", 4, 4},
  };
  for (const auto& c : cases) {
    CstrBuf s(c.text);
    EXPECT_DOUBLE_EQ(s.ToDouble(), c.asDouble) << "case " << (&c - cases);
    EXPECT_EQ(s.ToLong(), c.asLong) << "case " << (&c - cases);
  }
}

TEST(CstrBuf, IsTrueAndIsEmpty) {
  // A text starting with 0 is false even when more follows, as 01 shows, while no and plain spaces
  // are true. The spaces make the two answers differ: that text is true and, with IsEmpty(true),
  // empty as well.
  struct Case {
    const char16_t* text;
    bool isTrue;
    bool emptyWithSpaces;
  } cases[] = {{u"", false, true}, {u"0", false, false}, {u"01", false, false}, {u"1", true, false},
               {u"no", true, false}, {u"   ", true, true}, {u" x ", true, false}};
  for (const auto& c : cases) {
    CstrBuf s(c.text);
    EXPECT_EQ(s.IsTrue(), c.isTrue) << "case " << (&c - cases);
    EXPECT_EQ(s.IsEmpty(true), c.emptyWithSpaces) << "case " << (&c - cases);
    EXPECT_EQ(s.IsEmpty(false), *c.text == 0);
  }
}

TEST(CstrBuf, IsDelimiterAndHexDigit) {
  for (WCHAR c : {u' ', u'-', u',', u'(', u'\t', u'@', static_cast<WCHAR>(0xD7), static_cast<WCHAR>(0xA0)})
    EXPECT_TRUE(CstrBuf::IsDelimiter(c)) << static_cast<int>(c);
  for (WCHAR c : {u'a', u'Z', u'5', u'_', u'.', static_cast<WCHAR>(0xE9), static_cast<WCHAR>(0x100),
                  static_cast<WCHAR>(0x4E2D)})
    EXPECT_FALSE(CstrBuf::IsDelimiter(c)) << static_cast<int>(c);
  // The second argument makes the dot a delimiter too, which Replace offers as its last flag.
  EXPECT_TRUE(CstrBuf::IsDelimiter(u'.', true));
  EXPECT_EQ(CstrBuf::HexDigit(u'0'), 0);
  EXPECT_EQ(CstrBuf::HexDigit(u'9'), 9);
  EXPECT_EQ(CstrBuf::HexDigit(u'a'), 10);
  EXPECT_EQ(CstrBuf::HexDigit(u'F'), 15);
  // 255 lies outside 0 to 15, so it can mark a unit that is no hexadecimal digit.
  EXPECT_EQ(CstrBuf::HexDigit(u'g'), 255);
  EXPECT_EQ(CstrBuf::HexDigit(0xFF10), 255);  // a full-width digit is not one
}

// ---- Editing in place -----------------------------------------------------------

TEST(CstrBuf, MidDeleteInsertByCharacters) {
  // Four characters in five units, so a method that counts units instead would split the pair or
  // miss by one.
  const std::u16string text = u"a" + kPair + u"bc";  // characters: a, pair, b, c
  // For mid and delete the numbers are start and count, both in characters. The other operations
  // use the first one only, as a position. Insert places a position past the end at the end.
  // SetCharAt appends at 4, the character count, but does nothing at 5, and at 1 it replaces the
  // whole pair by one unit.
  struct Case {
    const char* op;
    int a;
    int b;
    std::u16string expected;
  } cases[] = {
      {"mid", 1, 2, kPair + u"b"},
      {"mid", 0, 2, u"a" + kPair},
      {"mid", 2, 99, u"bc"},
      {"mid", 4, 1, u""},
      {"mid", 9, 1, u""},
      {"delete", 1, 1, u"abc"},
      {"delete", 0, 0, kPair + u"bc"},  // at least one character
      {"delete", 2, 99, u"a" + kPair},
      {"delete", 4, 1, text},
      {"insert", 2, 0, u"a" + kPair + u"XYbc"},
      {"insert", 1, 0, u"aXY" + kPair + u"bc"},
      {"insert", 99, 0, text + u"XY"},
      {"insertchar", 2, 0, u"a" + kPair + u"Zbc"},
      {"insertchar", 4, 0, text + u"Z"},
      {"setcharat", 1, 0, u"aZbc"},
      {"setcharat", 4, 0, text + u"Z"},
      {"setcharat", 5, 0, text},
  };
  for (const auto& c : cases) {
    CstrBuf s(text.c_str());
    std::string op = c.op;
    if (op == "mid") s.Mid(c.a, c.b);
    if (op == "delete") s.Delete(c.a, c.b);
    if (op == "insert") s.Insert(u"XY", c.a);
    if (op == "insertchar") s.InsertChar(u'Z', c.a);
    if (op == "setcharat") s.SetCharAt(u'Z', c.a);
    EXPECT_EQ(Text(s), c.expected) << "case " << (&c - cases);
    // The length is checked beside the text, since a remembered length that was not updated would
    // not show in the text.
    EXPECT_EQ(s.GetLength(), static_cast<int>(c.expected.size()));
  }
}

TEST(CstrBuf, ReplaceWholeWord) {
  // The search runs from left to right and goes on behind each match, so aaa with aa replaced
  // gives b and the remaining a. A null replacement deletes, and an empty search text changes
  // nothing. In t.id the dot joins the word unless the last flag is set, so only the free id is
  // replaced.
  struct Case {
    const char16_t* text;
    const char16_t* find;
    const char16_t* with;
    bool caseSensitive;
    bool wholeWord;
    bool dotEndsWord;
    const char16_t* expected;
  } cases[] = {
      {u"cat catalog cat", u"cat", u"dog", true, false, false, u"dog dogalog dog"},
      {u"cat catalog cat", u"cat", u"dog", true, true, false, u"dog catalog dog"},
      {u"Cat cAT", u"cat", u"x", false, false, false, u"x x"},
      {u"Cat cAT", u"cat", u"x", true, false, false, u"Cat cAT"},
      {u"t.id = id", u"id", u"key", true, true, false, u"t.id = key"},
      {u"t.id = id", u"id", u"key", true, true, true, u"t.key = key"},
      {u"aaa", u"aa", u"b", true, false, false, u"ba"},
      {u"aaa", u"a", u"aa", true, false, false, u"aaaaaa"},  // the replacement is not searched again
      {u"abc", u"b", nullptr, true, false, false, u"ac"},
      {u"abc", u"", u"x", true, false, false, u"abc"},
  };
  for (const auto& c : cases) {
    CstrBuf s(c.text);
    EXPECT_TRUE(s.Replace(c.find, c.with, c.caseSensitive, c.wholeWord, c.dotEndsWord));
    EXPECT_EQ(Text(s), c.expected) << "case " << (&c - cases);
  }
}

TEST(CstrBuf, UnitEdits) {
  CstrBuf s(u"a,b,,c");
  // One unit may grow into several, so the text can need more room. Neighbouring commas are each
  // replaced.
  EXPECT_TRUE(s.ReplaceChar(u',', u"; "));
  EXPECT_EQ(Text(s), u"a; b; ; c");
  EXPECT_TRUE(s.ReplaceCharWith(u';', u'|'));
  EXPECT_EQ(Text(s), u"a| b| | c");
  // Replacing with 0 removes the units. Writing a NUL instead would end the text at the first one.
  EXPECT_TRUE(s.ReplaceCharWith(u'|', 0));
  EXPECT_EQ(Text(s), u"a b  c");
  EXPECT_TRUE(s.RemoveChar(u' '));
  EXPECT_EQ(Text(s), u"abc");
  // The literal is split because a hexadecimal escape takes in all hexadecimal digits that follow,
  // and the a would become part of it.
  s.SetText(u"\x01" u"a\tb\x1f c");
  // The limit itself is included: the space, 0x20, goes along with the control units below it.
  EXPECT_TRUE(s.RemoveUpTo(0x20));
  EXPECT_EQ(Text(s), u"abc");
  EXPECT_TRUE(s.TruncateAt(u'b'));
  // The found unit goes too, not just what follows it. When the unit is absent, the result is
  // false.
  EXPECT_EQ(Text(s), u"a");
  EXPECT_FALSE(s.TruncateAt(u'z'));
  s.SetText(u"  mid dle  ");
  EXPECT_TRUE(s.TrimRight());
  EXPECT_EQ(Text(s), u"  mid dle");
  EXPECT_TRUE(s.TrimLeft());
  EXPECT_EQ(Text(s), u"mid dle");
  s.SetText(u"\t x \t");
  EXPECT_TRUE(s.Trim());
  EXPECT_EQ(Text(s), u"\t x \t");  // only spaces are trimmed
  s.SetText((u"ab" + kPair).c_str());
  EXPECT_TRUE(s.Reverse());
  EXPECT_EQ(Text(s), kPair + u"ba");  // the pair stays a valid pair
  EXPECT_TRUE(s.MaskWith(u'*'));
  // Four units are three characters, so masking writes three stars and shortens the text.
  EXPECT_EQ(Text(s), u"***");
}

TEST(CstrBuf, PadLeft) {
  // The result has exactly the given width in characters. Shorter texts are filled on the left,
  // longer ones keep their right end, so 12345 at width 3 gives 345 and width 0 gives nothing.
  struct Case {
    std::u16string text;
    int width;
    std::u16string expected;
  } cases[] = {
      {u"7", 3, u"007"},       {u"12345", 3, u"345"}, {u"123", 3, u"123"},
      {u"", 2, u"00"},         {u"5", 0, u""},        {u"a" + kPair + u"b", 2, kPair + u"b"},
      {kPair, 3, u"00" + kPair},
  };
  for (const auto& c : cases) {
    CstrBuf s(c.text.c_str());
    EXPECT_TRUE(s.PadLeft(c.width, u'0'));
    EXPECT_EQ(Text(s), c.expected) << "case " << (&c - cases);
  }
}

TEST(CstrBuf, ExpandNewlines) {
  // The first rows hold a written backslash and letter, not control units. A written \r\n makes
  // one line break, but \N\r makes two, because only r before n is taken as a pair. The flag adds
  // the units 1 to 3 as breaks, each on its own.
  struct Case {
    const char16_t* text;
    bool control;
    const char16_t* expected;
  } cases[] = {
      {u"A\\nB", false, u"A\r\nB"},
      {u"A\\r\\nB", false, u"A\r\nB"},
      {u"A\\R\\NB", false, u"A\r\nB"},
      {u"A\\rB", false, u"A\r\nB"},
      {u"A\\N\\r", false, u"A\r\n\r\n"},
      {u"a\x01" u"b\x02" u"c\x03", false, u"a\x01" u"b\x02" u"c\x03"},
      {u"a\x01" u"b\x02" u"c\x03", true, u"a\r\nb\r\nc\r\n"},
      {u"\\t stays", true, u"\\t stays"},
  };
  for (const auto& c : cases) {
    CstrBuf s(c.text);
    EXPECT_TRUE(s.ExpandNewlines(c.control));
    EXPECT_EQ(Text(s), c.expected) << "case " << (&c - cases);
  }
}

// ---- Fields -----------------------------------------------------------------

TEST(CstrBuf, GetField) {
  // Fields are numbered from 1 and separated by the unit 4.
  const std::u16string abc = u"a\x04" u"b\x04" u"c";
  struct Case {
    std::u16string text;
    int n;
    bool ok;
    const char16_t* expected;
  } cases[] = {
      {abc, 1, true, u"a"},
      {abc, 2, true, u"b"},
      {abc, 3, true, u"c"},
      {abc, 4, false, u""},
      {abc, 0, false, u""},
      {u"a\x04\x04" u"c", 2, true, u""},  // an empty field in the middle is a field
      {u"a\x04", 2, false, u""},          // an empty last field is not
      {u"", 1, false, u""},
      {u"only", 1, true, u"only"},
  };
  for (const auto& c : cases) {
    // The old text shows that a failed call also empties the string, so the return value alone
    // tells a missing field from an empty one.
    CstrBuf s(u"previous");
    EXPECT_EQ(s.GetField(c.text.c_str(), c.n), c.ok) << "case " << (&c - cases);
    EXPECT_EQ(Text(s), c.expected) << "case " << (&c - cases);
  }
  CstrBuf self(abc.c_str());
  // The source is the buffer being overwritten, so the field must be taken out before the text
  // changes.
  EXPECT_TRUE(self.GetField(self.GetBuffer(), 3));
  EXPECT_EQ(Text(self), u"c");
}

TEST(CstrBuf, SetField) {
  // Missing separators are added up to the field asked for: field 3 of a needs two of them before
  // the x. Emptying a field keeps its separator, so the fields behind it keep their numbers.
  struct Case {
    const char16_t* text;
    int n;
    const char16_t* value;
    std::u16string expected;
  } cases[] = {
      {u"a", 3, u"x", u"a\x04\x04x"},
      {u"a\x04" u"b\x04" u"c", 2, u"XY", u"a\x04XY\x04" u"c"},
      {u"a\x04" u"b", 1, u"", u"\x04" u"b"},
      {u"", 1, u"x", u"x"},
      {u"", 2, u"x", u"\x04x"},
  };
  for (const auto& c : cases) {
    CstrBuf s(c.text);
    EXPECT_TRUE(s.SetField(c.n, c.value));
    EXPECT_EQ(Text(s), c.expected) << "case " << (&c - cases);
  }
  CstrBuf s(u"a");
  // Fields start at 1, so 0 is refused.
  EXPECT_FALSE(s.SetField(0, u"x"));
  EXPECT_TRUE(s.SetFieldInt(2, -15));
  EXPECT_EQ(Text(s), u"a\x04-15");
}

// ---- Hexadecimal, GUIDs, numbers -------------------------------------------------

TEST(CstrBuf, HexRoundTrip) {
  // The third unit is 0x141, whose low byte 0x41 is the letter A. The way back gives A, so only
  // units up to 0xFF survive the round trip.
  CstrBuf s(u"AB\u0141");
  EXPECT_TRUE(s.ToHex());
  EXPECT_EQ(Text(s), u"414241");  // the low 8 bits of each unit
  EXPECT_TRUE(s.FromHex());
  EXPECT_EQ(Text(s), u"ABA");
  s.SetText(u"ff0a");
  EXPECT_TRUE(s.FromHex());
  // Two digits make one unit: ff becomes 0xFF and 0a the line feed.
  EXPECT_EQ(Text(s), u"\u00ff\n");
}

TEST(CstrBuf, FromHexBadInputEmpties) {
  // An odd number of digits, a letter beyond F, a space and full-width digits each make the whole
  // text invalid. The string is emptied instead of keeping the part converted so far.
  for (const char16_t* bad : {u"414", u"41G2", u"4 41", u"\uff11\uff11"}) {
    CstrBuf s(bad);
    EXPECT_FALSE(s.FromHex());
    EXPECT_EQ(Text(s), u"");
  }
}

TEST(CstrBuf, HexToBytes) {
  CbyteBuf out;
  out.WriteLong(0x01020304);  // emptied first
  CstrBuf s(u"00ff7Aa0x1G");  // x and G count as 0 in their halves; the odd last digit is ignored
  // Unlike FromHex this accepts bad digits. The pairs are 00, ff, 7A, a0 and x1, the last one
  // giving 0x01, and the single G at the end forms no pair.
  EXPECT_TRUE(s.HexToBytes(out));
  const BYTE expected[] = {0x00, 0xFF, 0x7A, 0xA0, 0x01};
  ASSERT_EQ(out.GetLength(), 5);
  EXPECT_EQ(std::memcmp(out.GetBuffer(), expected, 5), 0);
  CstrBuf empty;
  EXPECT_TRUE(empty.HexToBytes(out));
  // An empty text succeeds with no bytes, so the five from the call before must be gone.
  EXPECT_EQ(out.GetLength(), 0);
}

TEST(CstrBuf, GuidRoundTrip) {
  const GUID g = "{B20ABC7B-3858-11D6-8F7F-0000861EF01D}"_guid;
  CstrBuf s;
  EXPECT_TRUE(s.FromGUID(g));
  // The text comes without braces, in upper case, 36 units long.
  EXPECT_EQ(Text(s), u"B20ABC7B-3858-11D6-8F7F-0000861EF01D");
  GUID back{};
  EXPECT_TRUE(s.ToGUID(back));
  EXPECT_TRUE(back == g);
  s.SetText(u"b20abc7b_3858_11d6_8f7f_0000861ef01d");  // any one separator unit, either case
  EXPECT_TRUE(s.ToGUID(back));
  EXPECT_TRUE(back == g);
}

TEST(CstrBuf, ToGuidRejectsShortOrBadTexts) {
  const GUID g = "{B20ABC7B-3858-11D6-8F7F-0000861EF01D}"_guid;
  std::u16string full = u"B20ABC7B-3858-11D6-8F7F-0000861EF01D";
  // The lengths end the text at different points, and 35 lacks just the last digit.
  for (size_t n : {size_t{25}, size_t{26}, size_t{35}}) {
    // Too short for all 32 digits: the parser must stop at the text's end.
    CstrBuf s(full.substr(0, n).c_str());
    // Starting from a valid value shows that a failed parse sets the result to GUID_NULL instead
    // of leaving it or a half-read one.
    GUID out = g;
    EXPECT_FALSE(s.ToGUID(out)) << n;
    EXPECT_TRUE(out == GUID_NULL) << n;
  }
  // Here the length is right and only the last two digits are wrong, so checking the length is not
  // enough.
  CstrBuf bad(u"B20ABC7B-3858-11D6-8F7F-0000861EF0ZZ");
  GUID out = g;
  EXPECT_FALSE(bad.ToGUID(out));
  EXPECT_TRUE(out == GUID_NULL);
}

TEST(CstrBuf, IsNumericAndImpliedDecimals) {
  struct Case {
    const char16_t* text;
    bool numeric;
  } cases[] = {{u"12", true},   {u" -3.5 ", true}, {u"1e3", true}, {u"", false},
               {u"12abc", false}, {u"abc", false}};
  for (const auto& c : cases) {
    CstrBuf s(c.text);
    EXPECT_EQ(s.IsNumeric(), c.numeric) << "case " << (&c - cases);
  }
  CstrBuf s(u"12345");
  EXPECT_TRUE(s.ImpliedDecimals(2));
  EXPECT_EQ(Text(s), u"123.45");
  s.SetText(u"-5");
  EXPECT_TRUE(s.ImpliedDecimals(3));
  // Leading zeros are supplied when there are fewer digits than decimals: -5 with 3 is -5 / 1000.
  EXPECT_EQ(Text(s), u"-0.005");
  s.SetText(u"77");
  EXPECT_TRUE(s.ImpliedDecimals(0));
  EXPECT_EQ(Text(s), u"77");
  s.SetText(u"x1");
  // Without a number in it the text is left as it was and the call reports false.
  EXPECT_FALSE(s.ImpliedDecimals(2));
  EXPECT_EQ(Text(s), u"x1");
}

}  // namespace
