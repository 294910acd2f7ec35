/*
 * Reads and edits texts that are nested lists: groups split by GM, attributes by AM, values by VM,
 * sub-values by SVM, counted from 1. Reads go through ExtractView or FieldView; the view found is
 * converted, or copied into the scratch ring, where it lasts until the ring comes round to that
 * buffer again. A write changes the innermost container first and puts each result back into the
 * one around it, all levels sharing one Padding budget. The finished text reaches the caller's
 * buffer through Written, or through Assign for deletions. A refused place gives false and leaves
 * the buffer as it was.
 */
#include "common/CmDynArray.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Utf16.h"

// Every operation works on views of the caller's text: an element of any level
// is a contiguous run of it, so extraction needs no copy until the result is
// handed out. Writing operations compute the new text apart and assign it once.
namespace {

using View = std::u16string_view;
using Text = std::u16string;

constexpr WCHAR AM = CmDynArray::kAttrMark;
constexpr WCHAR VM = CmDynArray::kValueMark;
constexpr WCHAR SVM = CmDynArray::kSubValueMark;
constexpr WCHAR GM = CmDynArray::kGroupMark;
// A text handed out by the ring is overwritten by the ninth take after it.
constexpr int kRingSize = 9;

// Null counts as the empty text, so the callers need no null check of their own. The length runs
// up to the NUL.
View ViewOf(const WCHAR* text) { return text ? View(text) : View(); }

// 0x20003 is attribute 3 of group 2; 0xFFFF is still a plain attribute number. Negative ids are
// plain too, which lets -1 through as "append".
bool IsGroupId(int id) { return id > 0xFFFF; }
int GroupOf(int id) { return id >> 16; }
int AttrOf(int id) { return id & 0xFFFF; }

// The marks one write may lay down to reach a place beyond the end of its
// container, counted over every level it writes. Checked before a single mark
// is added, so a place near 2^31 is refused at once instead of asking for
// gigabytes of marks.
struct Padding {
  int left = CmDynArray::kMaxMarksAdded;
  bool tooFar = false;
  // A refusal takes nothing from the budget but leaves tooFar set, so the public method can tell
  // this refusal from the others after the nested calls have returned.
  bool Take(int marks) {
    if (marks <= left) {
      left -= marks;
      return true;
    }
    tooFar = true;
    return false;
  }
};

// WStrCmpI needs NUL-terminated texts and a view into a larger text has no NUL at its end, hence
// the two copies. The case-sensitive road compares in place.
bool SameText(View a, View b, bool caseSensitive) {
  if (caseSensitive) return a == b;
  return WStrCmpI(Text(a).c_str(), Text(b).c_str()) == 0;
}

bool BeginsWith(View element, View needle, bool caseSensitive) {
  return element.size() >= needle.size() && SameText(element.substr(0, needle.size()), needle, caseSensitive);
}

// The element (a, b, c) of a text; empty when it does not exist.
View ExtractView(View t, int a, int b, int c) {
  // An attribute below 1 names nothing when reading; -1 has a meaning only for writes.
  if (t.empty() || a < 1) return {};
  size_t i = 0;
  // Step over `count` marks of one kind; a group mark or a mark of a lower code
  // than `mark` met first means the element does not exist.
  auto skip = [&](int count, WCHAR mark) {
    for (; count > 0; ++i) {
      if (i >= t.size()) return false;
      WCHAR ch = t[i];
      // The higher the level, the lower its mark's code. Looking for a VM, an AM on the way means
      // the attribute is over; an SVM has a higher code and is passed as ordinary content.
      if (ch == GM || (ch >= AM && ch < mark)) return false;
      if (ch == mark) --count;
    }
    return true;
  };
  if (!skip(a - 1, AM)) return {};
  // The level number is compared with mark codes in the loop that finds the end, so AM, VM and SVM
  // must stay 1, 2 and 3. At level 2 the element ends at an AM or VM, while an SVM stays inside
  // it.
  int level = 1;
  if (b >= 1) {
    level = 2;
    if (b > 1 && !skip(b - 1, VM)) return {};
  }
  // With b = 0 no value is stepped over, so c counts inside the first value of the attribute. For
  // "x SVM y VM z", (1, 0, 2) gives "y" and (1, 0, 3) gives nothing, because the VM comes first.
  if (c >= 1) {
    level = 3;
    if (c > 1 && !skip(c - 1, SVM)) return {};
  }
  size_t start = i;
  while (i < t.size() && !(t[i] == GM || (t[i] >= AM && t[i] <= static_cast<WCHAR>(level)))) ++i;
  return t.substr(start, i - start);
}

// Segment `start` and the following `count - 1` (with the separators between).
View FieldView(View t, WCHAR sep, int start, int count) {
  // An empty view stands both for a segment that is missing and for one that is empty; callers
  // cannot tell them apart.
  if (start < 1 || count < 1 || t.empty()) return {};
  size_t i = 0;
  for (int n = 1; n < start; ++n) {
    size_t at = t.find(sep, i);
    if (at == View::npos) return {};
    i = at + 1;
  }
  size_t end = i;
  for (int n = 0; n < count; ++n) {
    end = t.find(sep, end);
    if (end == View::npos) {
      end = t.size();
      break;
    }
    // The separator is stepped over only while more segments are wanted, so the last one is left
    // out. For "a,b,c,d" with start 2 and count 2, i is 2, end goes 3, 4, 5, and the result is
    // "b,c". Running out of text early gives the segments there are.
    if (n + 1 < count) ++end;
  }
  return t.substr(i, end - i);
}

// The elements of a level, split at one mark.
template <class Fn>
void ForEachSegment(View t, WCHAR mark, Fn fn) {
  if (t.empty()) return;
  size_t i = 0;
  for (int n = 1;; ++n) {
    size_t at = t.find(mark, i);
    View seg = t.substr(i, at == View::npos ? View::npos : at - i);
    // The callback returns true to stop the walk. Segments are numbered from 1, and a mark at the
    // very end yields one more, empty segment.
    if (fn(n, seg)) return;
    if (at == View::npos) return;
    i = at + 1;
  }
}

// One more than the marks, empty elements included: "a VM VM b" has 3 values. Only a wholly empty
// text has none.
int CountOf(View t, WCHAR mark) { return t.empty() ? 0 : static_cast<int>(std::count(t.begin(), t.end(), mark)) + 1; }

// Where element n of a level begins: after n - 1 marks. At the attribute level
// a group mark ends the array. `missing` gets the marks that are lacking when
// the container (or the array) ends first; `i` then stands at that end.
size_t ElementStart(View t, WCHAR mark, int n, bool groupEnds, int& missing) {
  size_t i = 0;
  int need = n - 1;
  while (need > 0 && i < t.size() && !(groupEnds && t[i] == GM)) {
    if (t[i] == mark) --need;
    ++i;
  }
  // For "x" and n = 3, two marks are needed and none is found: missing is 2 and i stands at 1,
  // where the caller adds them. With groupEnds that place is just before the group mark, so the
  // groups behind it stay intact.
  missing = need;
  return i;
}

size_t ElementEnd(View t, size_t i, WCHAR mark, bool groupEnds) {
  while (i < t.size() && t[i] != mark && !(groupEnds && t[i] == GM)) ++i;
  return i;
}

Text Append(View t, WCHAR mark, View text) {
  Text out(t);
  // An empty container gets no mark, or the text would become element 2 behind an empty first one.
  if (!t.empty()) out += mark;
  out += text;
  return out;
}

// Element n of a level := text, adding marks when the container is shorter.
std::optional<Text> ReplaceLevel(View t, WCHAR mark, int n, View text, bool groupEnds, Padding& pad) {
  // n must be -1 or at least 1. With 0, ElementStart would report -1 missing marks, which turns
  // into a huge count in the append below; the callers rule it out first.
  if (n == -1) return Append(t, mark, text);
  int missing = 0;
  size_t start = ElementStart(t, mark, n, groupEnds, missing);
  if (!pad.Take(missing)) return std::nullopt;
  Text out(t.substr(0, start));
  out.append(static_cast<size_t>(missing), mark);
  out += text;
  out += t.substr(ElementEnd(t, start, mark, groupEnds));
  return out;
}

// A new element before element n of a level.
std::optional<Text> InsertLevel(View t, WCHAR mark, int n, View text, bool groupEnds, Padding& pad) {
  // An empty text is refused here, while ReplaceLevel accepts one and so blanks an element.
  if (text.empty() || n == 0 || n < -1) return std::nullopt;
  if (n == -1) return Append(t, mark, text);
  int missing = 0;
  size_t start = ElementStart(t, mark, n, groupEnds, missing);
  if (!pad.Take(missing)) return std::nullopt;
  Text out(t.substr(0, start));
  out.append(static_cast<size_t>(missing), mark);
  out += text;
  // The element that was at n moves one place on, an empty one too, so every
  // later element keeps its position relative to the others; only when there
  // was no element n (the container or the array ended) is nothing separated.
  bool containerEmpty = t.empty() || (groupEnds && t[0] == GM);
  // With "a AM b", inserting x at 2 gives "a AM x AM b". At 3 one mark is missing, and "a AM b AM
  // x" needs none after it.
  if (missing == 0 && !containerEmpty) out += mark;
  out += t.substr(start);
  return out;
}

// Element n of a level removed with the mark before it (or after it, for n = 1).
std::optional<Text> DeleteLevel(View t, WCHAR mark, int n, bool groupEnds) {
  // There is no "last element" form for deletion: -1 is refused like 0.
  if (t.empty() || n < 1) return std::nullopt;
  int missing = 0;
  size_t start = ElementStart(t, mark, n, groupEnds, missing);
  if (missing > 0) return std::nullopt;  // the container (or the array) ends first
  size_t end = ElementEnd(t, start, mark, groupEnds);
  Text out;
  if (n > 1) {
    // start - 1 is the mark before the element. Removing element 2 of "a AM b AM c" joins "a" and
    // "AM c", so one mark goes with it.
    out = Text(t.substr(0, start - 1));
    out += t.substr(end);
  } else {
    // Only this level's own mark is dropped. If the first attribute is also the last of its group,
    // a group mark follows and has to stay. Deleting a sole element leaves an empty text, which
    // still counts as success.
    out = Text(t.substr(end < t.size() && t[end] == mark ? end + 1 : end));
  }
  return out;
}

std::optional<Text> ReplaceAttrIn(View t, int a, View text, Padding& pad) {
  if (a == 0 || a < -1) return std::nullopt;
  // -1 appends at the very end of the text, after any groups.
  return ReplaceLevel(t, AM, a, text, true, pad);
}

std::optional<Text> ReplaceValueIn(View t, int a, int b, View text, Padding& pad) {
  // b = 0 is the whole attribute, so it is tested before the range check; this is also how a = -1
  // gets through to append an attribute.
  if (b == 0) return ReplaceAttrIn(t, a, text, pad);
  if (a < 1 || b < -1) return std::nullopt;
  // The attribute is rebuilt on its own and then written back as a whole. If it does not exist
  // yet, the view is empty and the missing marks are added at both levels.
  auto attr = ReplaceLevel(ExtractView(t, a, 0, 0), VM, b, text, false, pad);
  return attr ? ReplaceAttrIn(t, a, View(*attr), pad) : std::nullopt;
}

// Writing (3, 2, 2) into an empty text takes one SVM, one VM and two AMs, four marks from the same
// budget. A zero c or b ends the descent at the level above; with b = 0, c is ignored.
std::optional<Text> ReplaceIn(View t, int a, int b, int c, View text, Padding& pad) {
  if (c == 0) return ReplaceValueIn(t, a, b, text, pad);
  if (b == 0) return ReplaceAttrIn(t, a, text, pad);
  if (a < 1 || b < 1 || c < -1) return std::nullopt;
  auto value = ReplaceLevel(ExtractView(t, a, b, 0), SVM, c, text, false, pad);
  return value ? ReplaceValueIn(t, a, b, View(*value), pad) : std::nullopt;
}

// A write at an id: one above 0xFFFF names attribute id & 0xFFFF of group
// id >> 16, which is written apart and put back whole; any other id is an
// attribute of the text. `write` (array, attribute) gives the new array.
template <class Write>
std::optional<Text> AtId(View t, int id, Padding& pad, Write&& write) {
  if (!IsGroupId(id)) return write(t, id);
  // The array handed to `write` has no group mark in it, so the write cannot reach a neighbouring
  // group. The attribute part lies between 0 and 65535, so a group id cannot express the appending
  // -1.
  auto group = write(FieldView(t, GM, GroupOf(id), 1), AttrOf(id));
  return group ? ReplaceLevel(t, GM, GroupOf(id), View(*group), false, pad) : std::nullopt;
}

// The result is a text of its own, so replacing the buffer's content cannot disturb the views it
// was built from.
bool Assign(CstrBuf& buf, const std::optional<Text>& result) {
  if (!result) return false;
  return buf.SetText(View(*result));
}

Text Decimal(int value) {
  std::string s = std::to_string(value);
  return Text(s.begin(), s.end());
}

Text Hexadecimal(int value) {
  static const char* kDigits = "0123456789abcdef";
  // Unsigned, so that the shift ends at zero for negative numbers too: -1 gives "ffffffff".
  auto v = static_cast<uint32_t>(value);
  Text out;
  // The body runs at least once, which makes 0 come out as "0". Digits arrive lowest first and go
  // in at the front: 26 gives "a", then "1a".
  do {
    out.insert(out.begin(), static_cast<WCHAR>(kDigits[v & 15]));
    v >>= 4;
  } while (v);
  return out;
}

// The text's value by the runtime's text-to-integer conversion.
int ToInt(View v) {
  CstrBuf s;
  s.SetText(v);
  return s.ToLong();
}

double ToDouble(View v) {
  CstrBuf s;
  s.SetText(v);
  return s.ToDouble();
}

// The attribute an id names, in plain or group form.
View AttributeOf(View t, int id) {
  if (IsGroupId(id)) return ExtractView(FieldView(t, GM, GroupOf(id), 1), AttrOf(id), 0, 0);
  return ExtractView(t, id, 0, 0);
}

// Only the first character counts: "0" and "01" are false, any other non-empty text is true, even
// "false".
bool BoolOf(View v, bool def) { return v.empty() ? def : v[0] != u'0'; }

}  // namespace

// ---- Scratch ring ------------------------------------------------------------

CmScratchRing::CmScratchRing() : m_list(true), m_nIndex(-1) {}

CstrBuf* CmScratchRing::Next() {
  // The index starts at -1, so the first call uses slot 0. During the first round GetAt finds no
  // buffer, and a new one is added at the end of the list; later rounds reuse them.
  m_nIndex = (m_nIndex + 1) % kRingSize;
  CstrBuf* buf = nullptr;
  if (!m_list.GetAt(m_nIndex, buf)) {
    buf = new (std::nothrow) CstrBuf();
    if (!buf || !m_list.Add(buf)) {
      delete buf;
      return nullptr;
    }
  }
  buf->Empty();
  return buf;
}

// `units` may itself come from the ring, but only from its latest eight results: Next empties the
// oldest buffer before the copy is made. When no buffer can be had, the result is an empty
// literal, not null.
const WCHAR* CmScratchRing::Take(std::u16string_view units) {
  CstrBuf* buf = Next();
  if (!buf || !buf->SetText(units)) return u"";
  return buf->GetBuffer();
}

// ---- CmDynArray ---------------------------------------------------------------

CmDynArray::CmDynArray() = default;

CmDynArray::~CmDynArray() = default;

// Each thread gets its own instance at first use, so the ring and the too-far flag need no lock.
CmDynArray& CmDynArray::Shared() {
  thread_local CmDynArray instance;
  return instance;
}

// ---- Reading -----------------------------------------------------------------

int CmDynArray::DCount(const WCHAR* text, WCHAR mark) { return CountOf(ViewOf(text), mark); }

// With VM this is the number of values in attribute a; a missing or empty attribute gives 0.
int CmDynArray::DCountIn(const WCHAR* text, int a, WCHAR mark) {
  return CountOf(ExtractView(ViewOf(text), a, 0, 0), mark);
}

// `out` is set in either case, to an empty text when the segment is missing. False therefore also
// means a segment that exists but is empty.
bool CmDynArray::Field(CstrBuf& out, const WCHAR* text, WCHAR separator, int start, int count) {
  View v = FieldView(ViewOf(text), separator, start, count);
  out.SetText(v);
  return !v.empty();
}

const WCHAR* CmDynArray::FieldText(const WCHAR* text, WCHAR separator, int start, int count) {
  View v = FieldView(ViewOf(text), separator, start, count);
  return m_ring.Take(v);
}

// Reversing the text lets FieldView count from the end, and reversing the result restores its
// order. For "a,b,c" with start 1 and count 2 the field of "c,b,a" is "c,b", handed out as "b,c".
const WCHAR* CmDynArray::FieldFromEnd(const WCHAR* text, WCHAR separator, int start, int count) {
  Text reversed(ViewOf(text));
  std::reverse(reversed.begin(), reversed.end());
  Text field(FieldView(reversed, separator, start, count));
  std::reverse(field.begin(), field.end());
  return m_ring.Take(field);
}

const WCHAR* CmDynArray::Extract(const WCHAR* text, int a, int b, int c) {
  View v = ExtractView(ViewOf(text), a, b, c);
  return m_ring.Take(v);
}

// `id` is always read as a group id here: a plain number has group 0, which FieldView answers with
// an empty view.
const WCHAR* CmDynArray::ExtractGroup(const WCHAR* text, int id, int b, int c) {
  View v = ExtractView(FieldView(ViewOf(text), GM, GroupOf(id), 1), AttrOf(id), b, c);
  return m_ring.Take(v);
}

// The default comes back as the caller's own pointer, not as a ring copy, so it lives as long as
// the caller keeps it. An empty attribute gives the default just like a missing one.
const WCHAR* CmDynArray::GetString(const WCHAR* text, int id, const WCHAR* defaultText) {
  View v = AttributeOf(ViewOf(text), id);
  if (v.empty()) return defaultText ? defaultText : u"";
  return m_ring.Take(v);
}

bool CmDynArray::GetBool(const WCHAR* text, int id, bool defaultValue) {
  return BoolOf(AttributeOf(ViewOf(text), id), defaultValue);
}

int CmDynArray::GetInt(const WCHAR* text, int id, int defaultValue) {
  View v = AttributeOf(ViewOf(text), id);
  return v.empty() ? defaultValue : ToInt(v);
}

// The mask applies to the default too: a default of -1 comes back as 255.
int CmDynArray::GetByte(const WCHAR* text, int id, int defaultValue) { return GetInt(text, id, defaultValue) & 0xFF; }

int CmDynArray::GetHex(const WCHAR* text, int id, int defaultValue) {
  View v = AttributeOf(ViewOf(text), id);
  if (v.empty()) return defaultValue;
  uint32_t value = 0;
  // "2a" gives 2, then 2 * 16 + 10 = 42. The arithmetic wraps at 32 bits, so "ffffffff" reads back
  // as -1, matching what Hexadecimal writes, and of a longer number the last eight digits count.
  for (WCHAR ch : v) value = value * 16 + CstrBuf::HexDigit(ch);
  return static_cast<int>(value);
}

const WCHAR* CmDynArray::GetGroup(const WCHAR* text, int n, const WCHAR* defaultText) {
  View v = FieldView(ViewOf(text), GM, n, 1);
  if (v.empty()) return defaultText ? defaultText : u"";
  return m_ring.Take(v);
}

bool CmDynArray::GetGroupBool(const WCHAR* text, int n, bool defaultValue) {
  return BoolOf(FieldView(ViewOf(text), GM, n, 1), defaultValue);
}

int CmDynArray::GetGroupInt(const WCHAR* text, int n, int defaultValue) {
  View v = FieldView(ViewOf(text), GM, n, 1);
  return v.empty() ? defaultValue : ToInt(v);
}

// The place decides what is searched: b >= 1 the sub-values of value (a, b), otherwise a >= 1 the
// values of attribute a, otherwise the attributes. The result is the position of the first match,
// or 0. An empty needle is never found, and with `whole` off the start of an element is enough.
int CmDynArray::Locate(const WCHAR* needle, const WCHAR* text, int a, int b, bool whole, bool caseSensitive) {
  View n = ViewOf(needle), t = ViewOf(text);
  if (n.empty() || t.empty()) return 0;
  View list;
  WCHAR mark;
  if (b >= 1) {
    list = ExtractView(t, a, b, 0);
    mark = SVM;
  } else if (a < 1) {
    list = t;  // the attributes of the whole text, groups not respected
    mark = AM;
  } else {
    list = ExtractView(t, a, 0, 0);
    mark = VM;
  }
  int found = 0;
  ForEachSegment(list, mark, [&](int pos, View element) {
    if (whole ? SameText(element, n, caseSensitive) : BeginsWith(element, n, caseSensitive)) found = pos;
    return found != 0;
  });
  return found;
}

int CmDynArray::LocateInt(int number, const WCHAR* text, int a, int b, bool whole, bool caseSensitive) {
  Text n = Decimal(number);
  return Locate(n.c_str(), text, a, b, whole, caseSensitive);
}

// Searches records by one field: the elements are split again at `separator`, and segment fieldNo
// has to equal the needle. Unlike Locate, an empty needle is allowed and matches the first element
// whose field is empty or missing.
int CmDynArray::LocateText(const WCHAR* needle, const WCHAR* text, int a, WCHAR separator, int fieldNo,
                           bool caseSensitive) {
  View n = ViewOf(needle), t = ViewOf(text);
  View list = a < 1 ? t : ExtractView(t, a, 0, 0);
  int found = 0;
  ForEachSegment(list, a < 1 ? AM : VM, [&](int pos, View element) {
    if (SameText(FieldView(element, separator, fieldNo, 1), n, caseSensitive)) found = pos;
    return found != 0;
  });
  return found;
}

// Gives the position of an equal element or the place to insert at, without saying which. In the
// ascending list a, c, e the needle "d" stops at e and gives 3; "z" passes all three and gives 4.
// The list must already be in the same order and case rule, since the walk stops at the first
// element past the needle.
int CmDynArray::LocateSorted(const WCHAR* needle, const WCHAR* list, bool descending, bool caseSensitive) {
  View n = ViewOf(needle), l = ViewOf(list);
  if (n.empty() || l.empty()) return 1;
  Text nt(n);
  int stop = 0, count = 0;
  ForEachSegment(l, AM, [&](int pos, View element) {
    count = pos;
    Text et(element);
    int cmp = caseSensitive ? WStrCmp(et.c_str(), nt.c_str()) : WStrCmpI(et.c_str(), nt.c_str());
    if (cmp == 0 || (descending ? cmp < 0 : cmp > 0)) stop = pos;
    return stop != 0;
  });
  return stop ? stop : count + 1;
}

// The same walk comparing by value: in 2, 10, 30 the needle 5 gives 2, whereas by text "10" would
// sort before "2".
int CmDynArray::LocateSortedNum(const WCHAR* needle, const WCHAR* list, bool descending) {
  View n = ViewOf(needle), l = ViewOf(list);
  if (n.empty() || l.empty()) return 1;
  double nv = ToDouble(n);
  int stop = 0, count = 0;
  ForEachSegment(l, AM, [&](int pos, View element) {
    count = pos;
    double ev = ToDouble(element);
    if (SameText(element, n, false) || ev == nv || (descending ? ev < nv : ev > nv)) stop = pos;
    return stop != 0;
  });
  return stop ? stop : count + 1;
}

// Finds the needle or adds it to the end of the list, and gives its position either way; `found`
// tells the two apart. An empty needle gives 0 and adds nothing.
int CmDynArray::LocateIn(const WCHAR* needle, CstrBuf& list, WCHAR mark, bool caseSensitive, bool& found) {
  found = false;
  View n = ViewOf(needle);
  if (n.empty()) return 0;
  View l(list.GetBuffer());
  int pos = 0, count = 0;
  ForEachSegment(l, mark, [&](int at, View element) {
    count = at;
    if (SameText(element, n, caseSensitive)) pos = at;
    return pos != 0;
  });
  if (pos) {
    found = true;
    return pos;
  }
  // The new text is built before SetText, because `l` and the segments are views into the list's
  // own buffer.
  Text appended = Append(l, mark, n);
  list.SetText(View(appended));
  return count + 1;
}

// ---- Writing -----------------------------------------------------------------

bool CmDynArray::Written(CstrBuf& buf, const std::optional<std::u16string>& result, bool tooFar) {
  // Set on each write that ends here, so a success clears an earlier refusal. Deletions go
  // straight to Assign and leave the flag as the last write set it.
  m_bTooFar = tooFar;
  return Assign(buf, result);
}

// `a` is a plain attribute number here, never split into group and attribute as Replace does with
// its id.
bool CmDynArray::ReplaceAt(CstrBuf& buf, int a, int b, int c, const WCHAR* text) {
  Padding pad;
  auto result = ReplaceIn(View(buf.GetBuffer()), a, b, c, ViewOf(text), pad);
  return Written(buf, result, pad.tooFar);
}

bool CmDynArray::Replace(CstrBuf& buf, int id, int b, int c, const WCHAR* text) {
  Padding pad;
  auto result = AtId(View(buf.GetBuffer()), id, pad,
                     [&](View t, int a) { return ReplaceIn(t, a, b, c, ViewOf(text), pad); });
  return Written(buf, result, pad.tooFar);
}

bool CmDynArray::ReplaceValue(CstrBuf& buf, int a, int b, const WCHAR* text) {
  Padding pad;
  auto result = ReplaceValueIn(View(buf.GetBuffer()), a, b, ViewOf(text), pad);
  return Written(buf, result, pad.tooFar);
}

bool CmDynArray::ReplaceAttr(CstrBuf& buf, int a, const WCHAR* text) {
  Padding pad;
  auto result = ReplaceAttrIn(View(buf.GetBuffer()), a, ViewOf(text), pad);
  return Written(buf, result, pad.tooFar);
}

bool CmDynArray::ReplaceInt(CstrBuf& buf, int id, int b, int c, int value) {
  return Replace(buf, id, b, c, Decimal(value).c_str());
}

bool CmDynArray::ReplaceValueInt(CstrBuf& buf, int a, int b, int value) {
  return ReplaceValue(buf, a, b, Decimal(value).c_str());
}

bool CmDynArray::ReplaceAttrInt(CstrBuf& buf, int a, int value) { return ReplaceAttr(buf, a, Decimal(value).c_str()); }

bool CmDynArray::ReplaceAttrBool(CstrBuf& buf, int a, bool value) { return ReplaceAttr(buf, a, value ? u"1" : u"0"); }

bool CmDynArray::ReplaceAttrHex(CstrBuf& buf, int a, int value) {
  return ReplaceAttr(buf, a, Hexadecimal(value).c_str());
}

bool CmDynArray::ReplaceSegment(CstrBuf& buf, WCHAR mark, int n, const WCHAR* text) {
  // n <= 1 (also -1) is the first segment.
  Padding pad;
  // Raising n to 1 also keeps -1 from reaching ReplaceLevel, where it would append. Group marks
  // are ordinary content unless `mark` is GM itself.
  auto result = ReplaceLevel(View(buf.GetBuffer()), mark, std::max(n, 1), ViewOf(text), false, pad);
  return Written(buf, result, pad.tooFar);
}

bool CmDynArray::ReplaceGroup(CstrBuf& buf, int n, const WCHAR* text) { return ReplaceSegment(buf, GM, n, text); }

bool CmDynArray::ReplaceGroupBool(CstrBuf& buf, int n, bool value) { return ReplaceGroup(buf, n, value ? u"1" : u"0"); }

bool CmDynArray::ReplaceGroupHex(CstrBuf& buf, int n, int value) {
  return ReplaceGroup(buf, n, Hexadecimal(value).c_str());
}

// With b = -1 the value goes to the end of the attribute. The attribute is taken out, extended and
// put back, so an attribute beyond the end is created with its marks.
bool CmDynArray::Insert(CstrBuf& buf, int id, int b, const WCHAR* text) {
  if (b == 0) return InsertAttr(buf, id, text);
  Padding pad;
  auto result = AtId(View(buf.GetBuffer()), id, pad, [&](View t, int a) -> std::optional<Text> {
    if (a < 1) return std::nullopt;
    auto attr = InsertLevel(ExtractView(t, a, 0, 0), VM, b, ViewOf(text), false, pad);
    return attr ? ReplaceAttrIn(t, a, View(*attr), pad) : std::nullopt;
  });
  return Written(buf, result, pad.tooFar);
}

// -1 appends at the very end of the text, so when there are groups the new attribute lands in the
// last one.
bool CmDynArray::InsertAttr(CstrBuf& buf, int id, const WCHAR* text) {
  Padding pad;
  auto result = AtId(View(buf.GetBuffer()), id, pad,
                     [&](View t, int a) { return InsertLevel(t, AM, a, ViewOf(text), true, pad); });
  return Written(buf, result, pad.tooFar);
}

// Here -1 does append and 0 is refused, unlike ReplaceSegment, which takes both as the first
// segment.
bool CmDynArray::InsertSegment(CstrBuf& buf, WCHAR mark, int n, const WCHAR* text) {
  Padding pad;
  auto result = InsertLevel(View(buf.GetBuffer()), mark, n, ViewOf(text), false, pad);
  return Written(buf, result, pad.tooFar);
}

// As in Delete, a zero c or b moves the operation to the level above, and with b = 0 a non-zero c
// is ignored.
bool CmDynArray::InsertSubValue(CstrBuf& buf, int id, int b, int c, const WCHAR* text) {
  if (c == 0) return Insert(buf, id, b, text);
  if (b == 0) return InsertAttr(buf, id, text);
  Padding pad;
  auto result = AtId(View(buf.GetBuffer()), id, pad, [&](View t, int a) -> std::optional<Text> {
    if (a < 1 || b < 1) return std::nullopt;
    auto value = InsertLevel(ExtractView(t, a, b, 0), SVM, c, ViewOf(text), false, pad);
    return value ? ReplaceValueIn(t, a, b, View(*value), pad) : std::nullopt;
  });
  return Written(buf, result, pad.tooFar);
}

// A zero index widens what is removed: c = 0 takes the whole value and b = 0 the whole attribute,
// whatever c says.
bool CmDynArray::Delete(CstrBuf& buf, int a, int b, int c) {
  if (c == 0) return DeleteValue(buf, a, b);
  if (b == 0) return DeleteAttr(buf, a);
  View t(buf.GetBuffer());
  if (a < 1 || b < 1) return false;
  auto value = DeleteLevel(ExtractView(t, a, b, 0), SVM, c, false);
  Padding none;  // the element exists: putting it back adds no mark
  return value && Assign(buf, ReplaceValueIn(t, a, b, View(*value), none));
}

bool CmDynArray::DeleteValue(CstrBuf& buf, int a, int b) {
  if (b == 0) return DeleteAttr(buf, a);
  View t(buf.GetBuffer());
  if (a < 1) return false;
  auto attr = DeleteLevel(ExtractView(t, a, 0, 0), VM, b, false);
  Padding none;  // the element exists: putting it back adds no mark
  return attr && Assign(buf, ReplaceAttrIn(t, a, View(*attr), none));
}

// Counting stops at the first group mark, so only attributes of the first group can be removed;
// DeleteSegment with AM counts on through the groups.
bool CmDynArray::DeleteAttr(CstrBuf& buf, int a) {
  return Assign(buf, DeleteLevel(View(buf.GetBuffer()), AM, a, true));
}

bool CmDynArray::DeleteSegment(CstrBuf& buf, WCHAR mark, int n) {
  return Assign(buf, DeleteLevel(View(buf.GetBuffer()), mark, n, false));
}

bool CmDynArray::DeleteGroup(CstrBuf& buf, int n) { return DeleteSegment(buf, GM, n); }

// Removes the first match only and gives the position it had, or 0. A null or empty text removes
// the first empty element.
int CmDynArray::DeleteText(CstrBuf& buf, const WCHAR* text, WCHAR mark, bool caseSensitive) {
  View t(buf.GetBuffer()), v = ViewOf(text);
  int pos = 0;
  ForEachSegment(t, mark, [&](int at, View element) {
    if (SameText(element, v, caseSensitive)) pos = at;
    return pos != 0;
  });
  if (!pos || !DeleteSegment(buf, mark, pos)) return 0;
  return pos;
}

const WCHAR* CmDynArray::ExtractRemove(CstrBuf& buf, int a, int b, int c) {
  // The copy into the ring has to come before the deletion, which rewrites the buffer the element
  // lies in.
  const WCHAR* element = Extract(buf.GetBuffer(), a, b, c);
  Delete(buf, a, b, c);
  return element;
}

// Always gives at least one field: an empty text is one empty field, and "a,,b" gives three.
// SplitList differs only for the empty text, which it takes as a list of no elements, as CountOf
// does.
std::vector<std::u16string> CmDynArray::SplitFields(std::u16string_view text, WCHAR mark) {
  std::vector<std::u16string> out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(mark, start);
    out.emplace_back(text.substr(start, end == text.npos ? text.npos : end - start));
    if (end == text.npos) return out;
    start = end + 1;
  }
}

std::vector<std::u16string> CmDynArray::SplitList(std::u16string_view text, WCHAR mark) {
  if (text.empty()) return {};
  return SplitFields(text, mark);
}

std::vector<std::u16string> CmDynArray::SplitList(const WCHAR* text, WCHAR mark) {
  return SplitList(std::u16string_view(text ? text : u""), mark);
}
