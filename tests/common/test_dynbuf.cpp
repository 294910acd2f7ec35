/*
 * Checks `CdynBuf`, a growing UTF-16 buffer that is both a forward reader and a writer of
 * separated fields. Reading moves an offset and cuts the text in place, so fields are pointers
 * into the buffer's own storage and the whole text is no longer available afterwards. Separators
 * that are hierarchy marks also stop at higher marks, which closes the group until `EndGroup`
 * reopens it. The last test swaps the allocation hooks to show that a failed growth leaves the
 * buffer unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/CdynBuf.h"
#include "common/CmMemory.h"

namespace {

// Gives null a visible text of its own, so a null result can't pass for an empty field.
std::u16string S(const WCHAR* t) { return t ? std::u16string(t) : std::u16string(u"<null>"); }

}  // namespace

TEST(DynBuf, ExactSeparatorFields) {
  CdynBuf d(u"a\x04\x04" u"b", 4);
  // Counts the fields still to be read: two separators make 3, and after the last read it is 0. An
  // empty field in the middle reads as "", and the default appears only once the text is used up.
  EXPECT_EQ(d.FieldCount(), 3);
  EXPECT_EQ(S(d.Next(u"D")), u"a");
  EXPECT_EQ(S(d.Next(u"D")), u"");
  EXPECT_EQ(S(d.Next(u"D")), u"b");
  EXPECT_EQ(S(d.Next(u"D")), u"D");
  EXPECT_EQ(d.FieldCount(), 0);
  // Reading cut the text in place.
  EXPECT_EQ(S(d.GetText()), u"a");
}

TEST(DynBuf, HierarchicalGroupsCloseAndReopen) {
  CdynBuf d(u"x\x03y\x02z", 3);
  EXPECT_EQ(S(d.Next(u"D")), u"x");
  EXPECT_EQ(S(d.Next(u"D")), u"y");  // ended by U+0002, which closes the group
  EXPECT_EQ(S(d.Next(u"D")), u"D");
  EXPECT_EQ(d.NextLong(-1), -1);
  // The mark that ended "y" was already passed, so nothing is skipped and reading goes on at "z".
  d.EndGroup(2);
  EXPECT_EQ(S(d.Next(u"D")), u"z");
  EXPECT_EQ(S(d.Next(u"D")), u"D");
}

TEST(DynBuf, EndGroupSkipsTheRestOfAGroupItDidNotSeeEnd) {
  // Separator 2: "a" ends at U+0002 (the separator itself, group open); EndGroup(1)
  // then moves past the next U+0002.
  CdynBuf d(u"a\x02" u"b\x02" u"c", 2);
  EXPECT_EQ(S(d.Next()), u"a");
  d.EndGroup(1);
  EXPECT_EQ(S(d.Next()), u"c");
}

TEST(DynBuf, WritingFields) {
  CdynBuf d(4);
  d.AddLong(1);
  d.AddField(u"A");
  d.AddBool(false);
  EXPECT_EQ(S(d.GetText()), u"1\x04" u"A\x04" u"0");
  EXPECT_EQ(d.GetFieldCounter(), 3);

  CdynBuf e(u',');
  e.AddHex(0xBEEF);
  e.AddLong(-20);
  // Takes the first two units only. The `AddText` below adds no separator, so its "!" joins this
  // field as "xy!".
  e.AddFieldN(u"xyz", 2);
  e.AddField(nullptr);  // nothing
  e.AddText(u"!");
  e.AddSeparator();
  EXPECT_EQ(S(e.GetText()), u"beef,-20,xy!,");
}

TEST(DynBuf, NumbersFromFields) {
  CdynBuf d(u"\x04" u"42\x04-7\x04" u"70000\x04 300\x04" u"1fZ\x04" u"2.5e1\x04" u"abc\x04" u"0", 4);
  EXPECT_EQ(d.NextLong(99), 99);  // empty field: the default, not 0
  EXPECT_EQ(d.NextLong(99), 42);
  EXPECT_EQ(d.NextLong(), -7);
  // Narrowing keeps the low bits: 70000 becomes 4464 here, and 300 becomes 44 in the next read.
  EXPECT_EQ(d.NextShort(), static_cast<SHORT>(70000));
  EXPECT_EQ(d.NextByte(), static_cast<BYTE>(300));
  EXPECT_EQ(d.NextHex(), 0x1F0u);  // Z counts as a 0 digit
  EXPECT_DOUBLE_EQ(d.NextDouble(), 25.0);
  EXPECT_EQ(d.NextLong(5), 0);  // not a number
  EXPECT_FALSE(d.NextBool(true));
  EXPECT_TRUE(d.NextBool(true));  // nothing left
}

TEST(DynBuf, GetFieldCountsFromTheFieldCounter) {
  CdynBuf d(u"f1\x04" u"f2\x04" u"f3\x04" u"4\x04" u"f5", 4);
  EXPECT_EQ(S(d.GetField(3, u"D")), u"f3");
  EXPECT_EQ(d.GetFieldCounter(), 3);
  EXPECT_EQ(d.GetFieldLong(4, -1), 4);
  EXPECT_EQ(S(d.GetField(2, u"D")), u"f5");  // only forward: the next field
  EXPECT_EQ(S(d.GetField(9, u"D")), u"D");
  CdynBuf e(u"1\x04" u"2\x04" u"3", 4);
  // Skipped fields count too: the counter stands at 1, so asking for field 3 passes over "2" and
  // reads "3".
  e.SkipFields(1);
  EXPECT_EQ(e.GetFieldByte(3, 0), 3);
}

TEST(DynBuf, NextToCutsAtAUnit) {
  CdynBuf d(u"key=value;rest", 4);
  EXPECT_EQ(S(d.NextTo(u'=')), u"key");
  EXPECT_EQ(S(d.NextTo(u';')), u"value");
  EXPECT_EQ(S(d.NextTo(u';')), u"rest");
  EXPECT_EQ(S(d.NextTo(u';')), u"");
}

TEST(DynBuf, StorageGrowsIn256UnitSteps) {
  CdynBuf d;
  EXPECT_EQ(d.GetCapacity(), 0);
  EXPECT_TRUE(d.Reserve(10));
  EXPECT_EQ(d.GetCapacity(), 256);
  EXPECT_TRUE(d.Reserve(300));
  EXPECT_EQ(d.GetCapacity(), 512);
  std::u16string big(600, u'x');
  // 600 units and the terminator need a third step of 256, hence 768.
  EXPECT_TRUE(d.SetText(big.c_str()));
  EXPECT_EQ(d.GetCapacity(), 768);
  EXPECT_EQ(d.GetLength(), 600);
}

TEST(DynBuf, TextEditing) {
  CdynBuf d(u"Hello World", 4);
  EXPECT_TRUE(d.Equals(u"hello world", false));
  EXPECT_FALSE(d.Equals(u"hello world", true));
  EXPECT_FALSE(d.Equals(nullptr, false));
  EXPECT_TRUE(d.StartsWith(u"HELLO", false));
  EXPECT_TRUE(d.FirstCharIs(u'H'));
  d.ReplaceChar(u'o', u'0');
  d.RemoveChar(u'l');
  EXPECT_EQ(S(d.GetText()), u"He0 W0rd");
  // Positions in characters: the pair U+1F600 is one.
  CdynBuf e(u"a\U0001F600bc", 4);
  EXPECT_TRUE(e.Delete(1, 1));
  EXPECT_EQ(S(e.GetText()), u"abc");
  EXPECT_TRUE(e.Delete(1, 0));  // at least one
  EXPECT_EQ(S(e.GetText()), u"ac");
  // Position 2 is the end of "ac", so there is no character to delete.
  EXPECT_FALSE(e.Delete(2, 1));
  CdynBuf empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_TRUE(empty.Equals(u"", true));  // two empty texts
  EXPECT_EQ(S(empty.GetText()), u"");
}

TEST(DynBuf, SetTextFromItsOwnField) {
  CdynBuf d(u"a\x04" u"bcd", 4);
  d.Next();
  // Points into the buffer that the next call overwrites, so `SetText` has to cope with a source
  // inside its own storage.
  const WCHAR* rest = d.Next();
  EXPECT_TRUE(d.SetText(rest));
  EXPECT_EQ(S(d.GetText()), u"bcd");
  EXPECT_TRUE(d.AddField(d.GetText()));  // appending its own text while it grows
  EXPECT_EQ(S(d.GetText()), u"bcdbcd");
}

TEST(DynBuf, SetSeparatorSwitchesModes) {
  CdynBuf d(u"a,b\x02" u"c", u',');
  EXPECT_EQ(S(d.Next()), u"a");
  d.SetSeparator(2);
  EXPECT_EQ(d.GetReadOffset(), 2);  // the read offset stays
  EXPECT_EQ(S(d.Next()), u"b");
  EXPECT_EQ(S(d.Next()), u"c");
}

namespace {
void* NoMemory(size_t) { return nullptr; }
// Stands in for the wait hook, so the test doesn't pause when memory runs out.
void NoPause(unsigned) {}
int g_reports = 0;
void CountReport(const WCHAR*) { ++g_reports; }
}  // namespace

TEST(DynBuf, MemoryRunningOutLeavesTheTextAsItWas) {
  CdynBuf d(u"abc", 4);
  auto hooks = CmSetAllocHooks({NoMemory, NoPause});
  auto reporter = CmSetNoMemoryReporter(CountReport);
  std::u16string big(1000, u'x');
  // The result is only stored here, so that the real hooks and reporter are back before any check
  // runs. A thousand units don't fit the first 256-unit step, which forces the growth that fails.
  bool added = d.AddField(big.c_str());
  CmSetNoMemoryReporter(reporter);
  CmSetAllocHooks(hooks);
  EXPECT_FALSE(added);
  EXPECT_EQ(g_reports, 1);
  EXPECT_EQ(S(d.GetText()), u"abc");
  EXPECT_EQ(d.GetFieldCounter(), 0);
}
