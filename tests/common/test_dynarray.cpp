/*
 * Checks `CmDynArray`, which reads and edits one flat UTF-16 text as nested groups, attributes,
 * values and sub-values told apart by the marks 4, 1, 2 and 3. Most tests are tables of rows: `T`
 * turns readable text into marked text, a method runs on it, and `Show` turns the result back for
 * comparison. Reads return pointers into a ring of scratch buffers owned by the object, so a
 * result lasts only for a limited number of further texts, while edits change a `CstrBuf` in place
 * and report success as a bool. Positions count from 1, and an id above 0xFFFF carries a group
 * number above its low 16 bits. The later tests pin the limit on added marks, the lifetime of
 * scratch texts and the separate shared instance of each thread.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/CmDynArray.h"
#include "platform/base/Utf16.h"

namespace {

// Texts are written with visible stand-ins for the marks:
// | attribute, ] value, } sub-value, ^ group.
std::u16string T(const char* s) {
  // The result is returned by value, so `T(...).c_str()` is valid only to the end of the full
  // expression that contains it. Tests that need the input longer store the string first.
  std::u16string out;
  for (; *s; ++s) {
    switch (*s) {
      case '|': out += u'\x01'; break;
      case ']': out += u'\x02'; break;
      case '}': out += u'\x03'; break;
      case '^': out += u'\x04'; break;
      default: out += static_cast<char16_t>(*s);
    }
  }
  return out;
}

// The reverse of `T`; a null pointer shows as an empty string, so comparing through it can't tell
// null from empty. Units are converted one at a time, which splits a surrogate pair, so the
// surrogate test compares UTF-16 strings directly.
std::string Show(const WCHAR* w) {
  std::string out;
  for (; w && *w; ++w) {
    switch (*w) {
      case 1: out += '|'; break;
      case 2: out += ']'; break;
      case 3: out += '}'; break;
      case 4: out += '^'; break;
      default: out += Utf16ToUtf8(std::u16string(1, *w));
    }
  }
  return out;
}

TEST(CmDynArray, Counting) {
  CmDynArray d;
  struct Case {
    const char* text;
    WCHAR mark;
    int count;
  };
  // The count is the number of marks plus one, except that an empty text counts 0: "|" gives 2 and
  // "x|" gives 2. Only the mark asked for counts, so "x]y|z" has 2 parts by mark 2 although an
  // attribute mark follows.
  const Case cases[] = {
      {"", 1, 0}, {"x", 1, 1}, {"x|", 1, 2}, {"x|y|z", 1, 3}, {"x]y|z", 2, 2}, {"x^y", 4, 2}, {"|", 1, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(d.DCount(T(c.text).c_str(), c.mark), c.count) << c.text;
  EXPECT_EQ(d.DCount(nullptr, 1), 0);
  // Attribute 2 is "b]c]d", whose two value marks make 3 values. Attribute 5 does not exist and
  // counts 0, not 1.
  EXPECT_EQ(d.DCountIn(T("a|b]c]d|e").c_str(), 2, 2), 3);
  EXPECT_EQ(d.DCountIn(T("a|b]c]d|e").c_str(), 5, 2), 0);
}

TEST(CmDynArray, Extract) {
  CmDynArray d;
  struct Case {
    const char* text;
    int a, b, c;
    const char* element;
  };
  // A 0 in `b` or `c` means that level is not asked for, so the whole enclosing element comes back
  // with its inner marks. Asking for value 1, sub-value 1 of "x]v}s" gives "x", because an element
  // without inner marks is its own first part.
  const Case cases[] = {
      {"x|y", 3, 0, 0, ""},          // beyond the last attribute
      {"x^y", 2, 0, 0, ""},          // the group mark ends the array
      {"x|y", 2, 0, 0, "y"},
      {"x]v}s|y", 1, 0, 0, "x]v}s"},  // an attribute keeps its values
      {"x]v}s|y", 1, 2, 0, "v}s"},
      {"x]v}s|y", 1, 2, 2, "s"},
      {"x]v}s|y", 1, 1, 1, "x"},
      {"x]v}s|y", 1, 3, 0, ""},  // the attribute mark comes first
      {"x]v}s|y", 1, 1, 2, ""},  // the value mark comes first
      {"x]v|y", 2, 1, 0, "y"},
      {"x|y^z", 2, 0, 0, "y"},
      {"", 1, 0, 0, ""},
      {"x", 0, 0, 0, ""},
      {"x", -1, 0, 0, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Show(d.Extract(T(c.text).c_str(), c.a, c.b, c.c)), c.element)
        << c.text << " " << c.a << "," << c.b << "," << c.c;
  // The id 2 * 65536 + 2 selects group 2, "c|d]e", then its attribute 2, "d]e"; value 2 of that is
  // "e".
  EXPECT_EQ(Show(d.ExtractGroup(T("a|b^c|d]e").c_str(), 2 * 65536 + 2, 2, 0)), "e");
}

TEST(CmDynArray, FieldsAndGroups) {
  CmDynArray d;
  struct Case {
    const char* text;
    WCHAR sep;
    int start, count;
    const char* field;
    const char* fromEnd;
  };
  // `FieldFromEnd` counts the start from the right but keeps the text order: start 2, count 2 on
  // "a,b,c,d" takes c and the field before it, giving "b,c". A count past either end is cut short,
  // as in start 3, count 9, while a start or count of 0 gives nothing.
  const Case cases[] = {
      {"a,b,c,d", u',', 2, 2, "b,c", "b,c"},
      {"a,b,c,d", u',', 1, 1, "a", "d"},
      {"a,b,c,d", u',', 3, 9, "c,d", "a,b"},
      {"a,b,c,d", u',', 5, 1, "", ""},
      {"a,b,c,d", u',', 0, 1, "", ""},
      {"a,b,c,d", u',', 1, 0, "", ""},
      {"ab|cd", 1, 2, 1, "cd", "ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Show(d.FieldText(T(c.text).c_str(), c.sep, c.start, c.count)), c.field) << c.text << c.start;
    EXPECT_EQ(Show(d.FieldFromEnd(T(c.text).c_str(), c.sep, c.start, c.count)), c.fromEnd) << c.text << c.start;
    // The old content shows that `Field` overwrites its output even when it returns false;
    // otherwise the rows without a field would leave "old" behind.
    CstrBuf out(u"old");
    EXPECT_EQ(d.Field(out, T(c.text).c_str(), c.sep, c.start, c.count), *c.field != 0);
    EXPECT_EQ(Show(out.GetBuffer()), c.field);
  }
}

TEST(CmDynArray, TypedReading) {
  CmDynArray d;
  // Group 1 holds five attributes and group 2 holds g1, g2 and 42. A plain id stays within group
  // 1, which is why attribute 9 falls back to the default, and attribute 5 is "ff" without the
  // group mark.
  std::u16string rec = T("abc|0|12x|-7|ff^g1|g2|42");
  const WCHAR* t = rec.c_str();
  EXPECT_EQ(Show(d.GetString(t, 1, u"def")), "abc");
  EXPECT_EQ(Show(d.GetString(t, 9, u"def")), "def");
  EXPECT_EQ(Show(d.GetString(t, -1, u"def")), "def");
  EXPECT_EQ(Show(d.GetString(t, 2 * 65536 + 2, u"def")), "g2");
  // Only the text decides when there is one: "0" is false and "abc" is true whatever the default.
  // The default counts only for a missing element.
  EXPECT_FALSE(d.GetBool(t, 2, true));
  EXPECT_TRUE(d.GetBool(t, 1, false));
  EXPECT_TRUE(d.GetBool(t, 9, true));
  EXPECT_EQ(d.GetInt(t, 3, 5), 12);
  EXPECT_EQ(d.GetInt(t, 4, 5), -7);
  EXPECT_EQ(d.GetInt(t, 1, 5), 0);  // no digits
  EXPECT_EQ(d.GetInt(t, 9, 5), 5);
  EXPECT_EQ(d.GetInt(t, 2 * 65536 + 3, 0), 42);  // attribute 3 of group 2
  // The number is narrowed to its low eight bits and not clamped, so 300 reads as 44.
  EXPECT_EQ(d.GetByte(T("300").c_str(), 1, 0), 300 & 0xFF);
  EXPECT_EQ(d.GetHex(t, 5, 0), 255);
  EXPECT_EQ(d.GetHex(T("1g").c_str(), 1, 0), 16 + 255);  // a non-digit counts 255
  EXPECT_EQ(d.GetHex(t, 9, 77), 77);
  EXPECT_EQ(Show(d.GetGroup(t, 2, u"x")), "g1|g2|42");
  EXPECT_EQ(Show(d.GetGroup(t, 3, u"x")), "x");
  EXPECT_EQ(d.GetGroupInt(T("a^17").c_str(), 2, 0), 17);
  EXPECT_FALSE(d.GetGroupBool(T("a^0").c_str(), 2, true));
  // Group 2 exists here but is empty, and the default is used as for a missing one.
  EXPECT_TRUE(d.GetGroupBool(T("a^").c_str(), 2, true));
}

TEST(CmDynArray, Locating) {
  CmDynArray d;
  struct Case {
    const char* needle;
    const char* text;
    int a, b;
    bool whole, caseSensitive;
    int pos;
  };
  // With `a` and `b` both 0 the attributes are searched, with `a` set the values of that
  // attribute, and with `b` set too the sub-values of that value. The result is the position
  // within the searched level, and 0 means not found; an empty needle or an empty text also gives
  // 0.
  const Case cases[] = {
      {"ab", "x|a]abc", 2, 0, false, true, 2},
      {"ab", "x|a]abc", 2, 0, true, true, 0},
      {"abc", "x|a]abc", 2, 0, true, true, 2},
      {"ABC", "x|a]abc", 2, 0, true, true, 0},
      {"ABC", "x|a]abc", 2, 0, true, false, 2},
      {"y", "x|y^y", 0, 0, true, true, 0},     // the group mark belongs to the element "y^y"
      {"z", "x|y^z|z", 0, 0, true, true, 3},   // groups are not respected here
      {"s2", "x]v}s1}s2", 1, 2, true, true, 3},  // value 2 is "v}s1}s2"; its sub-values are v, s1, s2
      {"s", "x]v}s1}s2", 1, 2, false, true, 2},
      {"", "x", 0, 0, true, true, 0},
      {"x", "", 0, 0, true, true, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(d.Locate(T(c.needle).c_str(), T(c.text).c_str(), c.a, c.b, c.whole, c.caseSensitive), c.pos)
        << c.needle << " in " << c.text;
  EXPECT_EQ(d.Locate(u"s1", T("x]v}s1}s2").c_str(), 1, 2, true, true), 2);
  EXPECT_EQ(d.LocateInt(42, T("1|42|7").c_str(), 0, 0, true, true), 2);
  // `LocateText` compares one field of each element, split by the given separator. Field 1 of
  // "k2,b" is "k2", so the answer is element 2; with attribute 2 given, as below, the values of
  // that attribute are walked instead.
  EXPECT_EQ(d.LocateText(u"k2", T("k1,a|k2,b|k3,c").c_str(), 0, u',', 1, true), 2);
  EXPECT_EQ(d.LocateText(u"B", T("k1,a|k2,b").c_str(), 0, u',', 2, false), 2);
  EXPECT_EQ(d.LocateText(u"c", T("x|k1,a]k2,c").c_str(), 2, u',', 2, true), 2);
  EXPECT_EQ(d.LocateText(u"q", T("k1,a|k2,b").c_str(), 0, u',', 2, true), 0);
}

TEST(CmDynArray, LocateSorted) {
  CmDynArray d;
  struct Case {
    const char* needle;
    const char* list;
    bool descending, caseSensitive;
    int pos;
  };
  // The result is where the needle stands or would have to be inserted: both "b" and "c" give 2 in
  // "a|c|e", so the position alone doesn't say whether the needle is present. Past the last
  // element it is the count plus one, and an empty list gives 1.
  const Case cases[] = {
      {"b", "a|c|e", false, true, 2}, {"c", "a|c|e", false, true, 2}, {"f", "a|c|e", false, true, 4},
      {"d", "e|c|a", true, true, 2},  {"B", "a|b|c", false, false, 2}, {"", "a", false, true, 1},
      {"a", "", false, true, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(d.LocateSorted(T(c.needle).c_str(), T(c.list).c_str(), c.descending, c.caseSensitive), c.pos)
        << c.needle << " in " << c.list;
  // Compared as texts, "9" would sort after "10" and "30" and land at the end; as a number it
  // belongs between 2 and 10.
  EXPECT_EQ(d.LocateSortedNum(u"9", T("2|10|30").c_str(), false), 2);  // as numbers, not as texts
  EXPECT_EQ(d.LocateSortedNum(u"10", T("2|10|30").c_str(), false), 2);
  EXPECT_EQ(d.LocateSortedNum(u"5", T("30|10|2").c_str(), true), 3);
  EXPECT_EQ(d.LocateSortedNum(u"99", T("2|10").c_str(), false), 3);
}

TEST(CmDynArray, LocateIn) {
  CmDynArray d;
  CstrBuf list;
  // Starts as true so that the first check proves the call itself cleared it.
  bool found = true;
  EXPECT_EQ(d.LocateIn(u"a", list, 1, true, found), 1);
  EXPECT_FALSE(found);
  EXPECT_EQ(Show(list.GetBuffer()), "a");
  // A text that is not in the list is appended and its new position returned, with `found` false.
  // A caller must look at `found` to learn whether the list changed.
  EXPECT_EQ(d.LocateIn(u"b", list, 1, true, found), 2);
  EXPECT_EQ(Show(list.GetBuffer()), "a|b");
  EXPECT_EQ(d.LocateIn(u"B", list, 1, false, found), 2);
  EXPECT_TRUE(found);
  // An empty text is neither found nor added; position 0 sets this apart from an append, which
  // also leaves `found` false.
  EXPECT_EQ(d.LocateIn(u"", list, 1, true, found), 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(Show(list.GetBuffer()), "a|b");
}

enum class Op { Replace, ReplaceAttr, ReplaceValue, ReplaceSegment, Insert, InsertAttr, InsertSubValue, Delete };

struct EditCase {
  Op op;
  const char* before;
  // These are normally the attribute id, value and sub-value, but for `ReplaceSegment` `a` is the
  // segment position and `b` carries the separator character. Operations that take fewer positions
  // ignore the rest.
  int a, b, c;
  const char* text;
  bool done;
  const char* after;
};

bool Apply(CmDynArray& d, CstrBuf& buf, const EditCase& e) {
  std::u16string t = T(e.text);
  switch (e.op) {
    case Op::Replace: return d.Replace(buf, e.a, e.b, e.c, t.c_str());
    case Op::ReplaceAttr: return d.ReplaceAttr(buf, e.a, t.c_str());
    case Op::ReplaceValue: return d.ReplaceValue(buf, e.a, e.b, t.c_str());
    case Op::ReplaceSegment: return d.ReplaceSegment(buf, static_cast<WCHAR>(e.b), e.a, t.c_str());
    case Op::Insert: return d.Insert(buf, e.a, e.b, t.c_str());
    case Op::InsertAttr: return d.InsertAttr(buf, e.a, t.c_str());
    case Op::InsertSubValue: return d.InsertSubValue(buf, e.a, e.b, e.c, t.c_str());
    case Op::Delete: return d.Delete(buf, e.a, e.b, e.c);
  }
  return false;
}

TEST(CmDynArray, EditsInPlace) {
  // Equals 131075: the high half holds group 2 and the low half attribute 3. Subtracting 1
  // therefore stays in group 2 and names attribute 2.
  const int G2A3 = 2 * 65536 + 3;
  // Missing marks are laid down level by level: writing attribute 3, value 1, sub-value 2 into "a"
  // adds two attribute marks and one sub-value mark, giving "a||}t". A position of -1 appends,
  // without a mark if the enclosing element is empty, so "a|" becomes "a|t"; `ReplaceSegment`
  // differs and writes the first segment. Deleting removes one neighbouring mark too, whereas
  // replacing with an empty text keeps the marks.
  const EditCase cases[] = {
      // Replacing.
      {Op::Replace, "x|y", 4, 0, 0, "t", true, "x|y||t"},
      {Op::ReplaceAttr, "", -1, 0, 0, "t", true, "t"},
      {Op::ReplaceAttr, "x^z", -1, 0, 0, "t", true, "x^z|t"},  // at the very end of the text
      {Op::Replace, "x|y^z", 3, 0, 0, "t", true, "x|y|t^z"},
      {Op::Replace, "a|b|c", 2, 0, 0, "t", true, "a|t|c"},
      {Op::Replace, "a|b|c", 2, 0, 0, "", true, "a||c"},  // emptied, marks kept
      {Op::Replace, "a|b|c", 0, 0, 0, "t", false, "a|b|c"},
      {Op::Replace, "a|b]c|d", 2, 2, 0, "t", true, "a|b]t|d"},
      {Op::Replace, "a|b|d", 2, 3, 0, "t", true, "a|b]]t|d"},
      {Op::Replace, "a|b]c}d", 2, 2, 2, "t", true, "a|b]c}t"},
      {Op::Replace, "a|b]c", 2, 2, -1, "t", true, "a|b]c}t"},
      {Op::Replace, "a", 3, 1, 2, "t", true, "a||}t"},
      {Op::ReplaceValue, "a|b", 2, -1, 0, "t", true, "a|b]t"},
      {Op::ReplaceValue, "a|", 2, -1, 0, "t", true, "a|t"},
      {Op::Replace, "a^b|c|d", G2A3, 0, 0, "t", true, "a^b|c|t"},  // inside group 2
      {Op::Replace, "a", G2A3, 0, 0, "t", true, "a^||t"},
      {Op::ReplaceSegment, "a,b", 4, u',', 0, "t", true, "a,b,,t"},
      {Op::ReplaceSegment, "a,b", -1, u',', 0, "t", true, "t,b"},
      // Inserting.
      {Op::InsertAttr, "x|y|z", 2, 0, 0, "t", true, "x|t|y|z"},
      {Op::InsertAttr, "x|y|z", 1, 0, 0, "t", true, "t|x|y|z"},
      {Op::InsertAttr, "x|y|z", 5, 0, 0, "t", true, "x|y|z||t"},
      {Op::InsertAttr, "x|y|z", -1, 0, 0, "t", true, "x|y|z|t"},
      {Op::InsertAttr, "x|y|z", 2, 0, 0, "", false, "x|y|z"},
      {Op::InsertAttr, "x|y|z", 0, 0, 0, "t", false, "x|y|z"},
      {Op::InsertAttr, "x^z", 2, 0, 0, "t", true, "x|t^z"},
      {Op::InsertAttr, "", 1, 0, 0, "t", true, "t"},
      // An empty element moves on like any other, so later positions shift.
      {Op::InsertAttr, "x||z", 2, 0, 0, "t", true, "x|t||z"},
      {Op::InsertAttr, "x|", 2, 0, 0, "t", true, "x|t|"},
      {Op::Insert, "a|b]c", 2, 2, 0, "t", true, "a|b]t]c"},
      {Op::Insert, "a|b]c", 2, 0, 0, "t", true, "a|t|b]c"},
      {Op::InsertSubValue, "a|b]c}d", 2, 2, 2, "t", true, "a|b]c}t}d"},
      {Op::InsertSubValue, "a|b]c}d", 2, 2, 0, "t", true, "a|b]t]c}d"},
      // An id above 0xFFFF names a group and an attribute in it, as for Replace.
      {Op::InsertAttr, "a^b|c", G2A3 - 1, 0, 0, "t", true, "a^b|t|c"},
      {Op::Insert, "a", G2A3, 2, 0, "t", true, "a^||]t"},
      {Op::InsertSubValue, "a^b|c|d", G2A3, 1, 2, "t", true, "a^b|c|d}t"},
      // A place more than 65535 marks beyond the text is refused, the text kept.
      {Op::InsertAttr, "x", 65537, 0, 0, "t", true, "t|x"},  // group 1, attribute 1
      {Op::InsertAttr, "x", 65536, 0, 0, "t", false, "x"},   // group 1, attribute 0
      {Op::InsertAttr, "x", 0x7FFFFFFF, 0, 0, "t", false, "x"},
      {Op::InsertSubValue, "", 0x7FFFFFFF, 65535, 65535, "t", false, ""},
      {Op::Replace, "x", 0x7FFFFFFF, 0, 0, "t", false, "x"},
      {Op::Replace, "x", 1, 65535, 65535, "t", false, "x"},
      {Op::ReplaceSegment, "a,b", 0x7FFFFFFF, u',', 0, "t", false, "a,b"},
      // Deleting.
      {Op::Delete, "x|y", 1, 0, 0, "", true, "y"},
      {Op::Delete, "x|y", 2, 0, 0, "", true, "x"},
      {Op::Delete, "x|y", 3, 0, 0, "", false, "x|y"},
      {Op::Delete, "x^y", 2, 0, 0, "", false, "x^y"},  // the group mark comes first
      {Op::Delete, "x|y^z", 1, 0, 0, "", true, "y^z"},
      {Op::Delete, "x", 1, 0, 0, "", true, ""},
      {Op::Delete, "", 1, 0, 0, "", false, ""},
      {Op::Delete, "a|b]c]d", 2, 2, 0, "", true, "a|b]d"},
      {Op::Delete, "a|b]c]d", 2, 1, 0, "", true, "a|c]d"},
      {Op::Delete, "a|b]c]d", 2, 4, 0, "", false, "a|b]c]d"},
      {Op::Delete, "a|b]c}d}e", 2, 2, 2, "", true, "a|b]c}e"},
  };
  for (const auto& e : cases) {
    CmDynArray d;
    // Each row gets its own object and buffer, so no row depends on an earlier edit or a leftover
    // `TooFar` state. The text is compared after refused edits as well, to prove they changed
    // nothing.
    CstrBuf buf(T(e.before).c_str());
    EXPECT_EQ(Apply(d, buf, e), e.done) << e.before << " op " << static_cast<int>(e.op) << " " << e.a;
    EXPECT_EQ(Show(buf.GetBuffer()), e.after) << e.before << " op " << static_cast<int>(e.op) << " " << e.a;
  }
}

// A write reaches a place at most 65535 marks beyond the text; one further out
// is refused before anything is laid down, and says why.
TEST(CmDynArray, WritesAddAtMostAsManyMarksAsANumberMayAsk) {
  CmDynArray d;
  CstrBuf buf(u"x");
  EXPECT_TRUE(d.InsertAttr(buf, 65535, u"t"));  // attribute 65535: 65534 marks
  EXPECT_FALSE(d.TooFar());
  // One unit for "x", 65534 marks and one unit for "t" make 65536.
  EXPECT_EQ(std::u16string_view(buf.GetBuffer()).size(), 65536u);
  buf.SetText(u"x");
  // The marks of all levels are added up: value 65535 and sub-value 65535 need 65534 each, 131068
  // together. The && makes sure `TooFar` is read after the call whose outcome it describes.
  EXPECT_TRUE(d.Replace(buf, 1, 65535, 65535, u"t") == false && d.TooFar());
  EXPECT_EQ(Show(buf.GetBuffer()), "x");
  // Attribute 0 is an invalid position, not a distant one, and this call also clears the state
  // left by the refusal before it.
  EXPECT_TRUE(d.InsertAttr(buf, 0, u"t") == false && !d.TooFar());  // refused for another reason
  // 0x7FFFFFFF splits into group 32767 and attribute 65535, so 32766 + 65534 marks plus one value
  // mark are needed, above the limit.
  EXPECT_TRUE(d.Insert(buf, 0x7FFFFFFF, 2, u"t") == false && d.TooFar());
}

// An insert never takes the place of the element it goes before, an empty one
// included: a record taken apart with ExtractRemove and put back with
// InsertAttr (as property records are rewritten) is whole again when its
// second attribute is empty, and parallel value lists keep their positions.
TEST(CmDynArray, InsertingBeforeAnEmptyElementKeepsIt) {
  CmDynArray d;
  for (const char16_t* text : {u"ids\x01\x01x", u"ids\x01\x01", u"ids\x01\x01x\x04g2"}) {
    CstrBuf buf(text);
    // Removal takes the element together with its following mark: from ids, an empty attribute and
    // x, what remains starts with the mark that ends the empty attribute. Inserting must add a
    // mark of its own to restore the text exactly.
    std::u16string ids = d.ExtractRemove(buf, 1, 0, 0);
    EXPECT_TRUE(d.InsertAttr(buf, 1, ids.c_str()));
    EXPECT_EQ(std::u16string(buf.GetText()), std::u16string(text));
  }
  CstrBuf names(u"n1\x02\x02n3"), types(u"t1\x02\x02t3");
  // The values n1, empty, n3 become n1, new, empty, n3. If the insert had filled the empty slot
  // there would be only three values, and n3 would no longer be at position 4.
  EXPECT_TRUE(d.Insert(names, 1, 2, u"new"));
  EXPECT_TRUE(d.Insert(types, 1, 2, u"T"));
  EXPECT_EQ(d.DCount(names.GetText(), 0x0002), 4);
  EXPECT_EQ(std::u16string(d.Extract(names.GetText(), 1, 4, 0)), u"n3");
  EXPECT_EQ(std::u16string(d.Extract(types.GetText(), 1, 4, 0)), u"t3");
}

TEST(CmDynArray, TypedWritesAndTextDeletes) {
  CmDynArray d;
  CstrBuf buf;
  // Attribute 2 of an empty buffer needs a leading mark, giving "|-15"; the next write fills value
  // 2 of the still empty attribute 1, and the third appends attribute 3.
  EXPECT_TRUE(d.ReplaceAttrInt(buf, 2, -15));
  EXPECT_TRUE(d.ReplaceValueInt(buf, 1, 2, 7));
  EXPECT_TRUE(d.ReplaceInt(buf, 3, 0, 0, 0));
  EXPECT_EQ(Show(buf.GetBuffer()), "]7|-15|0");
  EXPECT_TRUE(d.ReplaceAttrBool(buf, 1, true));
  EXPECT_TRUE(d.ReplaceAttrHex(buf, 2, 255));
  // The text has only one group so far, so writing group 2 adds the group mark first. A hex write
  // of -1 gives the 32-bit pattern, eight f digits.
  EXPECT_TRUE(d.ReplaceGroupBool(buf, 2, false));
  EXPECT_TRUE(d.ReplaceGroupHex(buf, 3, -1));
  EXPECT_EQ(Show(buf.GetBuffer()), "1|ff|0^0^ffffffff");
  EXPECT_TRUE(d.ReplaceGroup(buf, 2, u"g"));
  EXPECT_TRUE(d.DeleteGroup(buf, 1));
  EXPECT_EQ(Show(buf.GetBuffer()), "g^ffffffff");

  buf.SetText(T("a|b|c").c_str());
  // Returns the position of the element it removed, or 0 when nothing matched and the buffer stays
  // as it was. The last argument turns case sensitivity on.
  EXPECT_EQ(d.DeleteText(buf, u"B", 1, false), 2);
  EXPECT_EQ(Show(buf.GetBuffer()), "a|c");
  EXPECT_EQ(d.DeleteText(buf, u"C", 1, true), 0);
  EXPECT_EQ(Show(buf.GetBuffer()), "a|c");
  EXPECT_EQ(Show(d.ExtractRemove(buf, 2, 0, 0)), "c");
  EXPECT_EQ(Show(buf.GetBuffer()), "a");
  // The -1 appends here, making "a,z"; deleting segment 1 together with its separator then leaves
  // "z".
  EXPECT_TRUE(d.InsertSegment(buf, u',', -1, u"z"));
  EXPECT_TRUE(d.DeleteSegment(buf, u',', 1));
  EXPECT_EQ(Show(buf.GetBuffer()), "z");
}

TEST(CmDynArray, ScratchRingLifetime) {
  CmDynArray d;
  std::u16string text = T("t0|t1|t2|t3|t4|t5|t6|t7|t8|t9");
  std::vector<const WCHAR*> taken;
  // The raw pointers are kept on purpose. The ring has nine buffers, so a returned text survives
  // eight further ones and a caller who needs it longer must copy it.
  for (int i = 1; i <= 9; ++i) taken.push_back(d.Extract(text.c_str(), i, 0, 0));
  // Nine texts taken: all still hold their values.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Show(taken[static_cast<size_t>(i)]), "t" + std::to_string(i));
  // Reading numbers and editing in place take no scratch buffer.
  CstrBuf buf(u"x");
  d.GetInt(text.c_str(), 1, 0);
  d.ReplaceAttr(buf, 2, u"y");
  EXPECT_EQ(Show(taken[0]), "t0");
  // The tenth text reuses the first buffer; the second stays.
  const WCHAR* tenth = d.Extract(text.c_str(), 10, 0, 0);
  // Equal addresses prove that the buffer was reused, so the older pointer now shows the newer
  // text.
  EXPECT_EQ(tenth, taken[0]);
  EXPECT_EQ(Show(taken[0]), "t9");
  EXPECT_EQ(Show(taken[1]), "t1");
  // A default is handed back as given and takes no buffer either.
  const WCHAR* def = u"default";
  // The same pointer comes back, so a default lives as long as the caller's own storage and not as
  // long as a scratch buffer.
  EXPECT_EQ(d.GetString(text.c_str(), 20, def), def);
  EXPECT_EQ(Show(taken[1]), "t1");
}

TEST(CmDynArray, SharedInstanceIsPerThread) {
  // The input string is gone after this statement, so the result has to be a copy in this thread's
  // scratch ring.
  const WCHAR* mine = CmDynArray::Shared().Extract(T("main|x").c_str(), 1, 0, 0);
  std::thread other([] {
    // Twenty texts are more than the nine buffers of a ring; with one instance for all threads,
    // "main" would be overwritten.
    for (int i = 0; i < 20; ++i) CmDynArray::Shared().Extract(T("other").c_str(), 1, 0, 0);
  });
  other.join();
  EXPECT_EQ(Show(mine), "main");
}

TEST(CmDynArray, SurrogatePairsAreKept) {
  CmDynArray d;
  // The character takes two UTF-16 units. Reading from the front and counting fields from the end
  // must both return the pair whole and in order.
  std::u16string text = u"\U0001D11E" + T("|") + u"b\U0001D11E";
  EXPECT_EQ(std::u16string(d.Extract(text.c_str(), 2, 0, 0)), u"b\U0001D11E");
  EXPECT_EQ(std::u16string(d.FieldFromEnd(text.c_str(), 1, 1, 1)), u"b\U0001D11E");
}

}  // namespace

TEST(CmDynArray, SplitFieldsAndListsByOneMark) {
  using V = std::vector<std::u16string>;
  // The literals are split after a mark because b, c and d are hex digits, and an escape such as
  // \x01 would otherwise swallow them. Only the mark passed in splits, so a value mark stays
  // inside its field.
  struct Case {
    const char16_t* text;
    V fields;  // n marks give n + 1 fields
    V list;    // an empty text is no list entry at all
  } cases[] = {
      {u"", {u""}, {}},
      {u"a", {u"a"}, {u"a"}},
      {u"a\x01" u"b", {u"a", u"b"}, {u"a", u"b"}},
      {u"\x01", {u"", u""}, {u"", u""}},
      {u"a\x01\x01" u"c\x02" u"d", {u"a", u"", u"c\x02" u"d"}, {u"a", u"", u"c\x02" u"d"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CmDynArray::SplitFields(c.text, CmDynArray::kAttrMark), c.fields);
    EXPECT_EQ(CmDynArray::SplitList(c.text, CmDynArray::kAttrMark), c.list);
  }
  EXPECT_TRUE(CmDynArray::SplitList(static_cast<const WCHAR*>(nullptr), CmDynArray::kAttrMark).empty());
}
