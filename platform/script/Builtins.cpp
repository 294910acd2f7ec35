/*
 * Implements the functions and constants that a Basic script can use without declaring them,
 * working on automation VARIANTs. A call arrives as a BuiltinCall: the function reads its
 * arguments through the small Arg helpers, which convert and pass on error codes, writes its value
 * to c.result and returns 0 or an error. Null is tested before conversion where a function answers
 * Null with Null. Names reach functions through the kBuiltins table, whose row positions double as
 * ids, and constants come from kConsts, both searched by folded name through maps built on first
 * use. Random numbers, object creation and yielding go through the engine behind c.vm, so those
 * functions need a running Vm.
 */
#include "platform/script/Builtins.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/CodePage.h"
#include "platform/script/Arrays.h"
#include "platform/script/Bytecode.h"
#include "platform/script/DateTime.h"
#include "platform/script/Decimal.h"
#include "platform/script/Engine.h"
#include "platform/script/Errors.h"
#include "platform/script/Format.h"
#include "platform/script/LateBound.h"
#include "platform/script/Limits.h"
#include "platform/script/Lexer.h"
#include "platform/script/VarOps.h"
#include "platform/script/Vm.h"

namespace vx::script {

// Without a module the answer is false, so comparisons fall back to binary. CompareArg starts from
// this value.
bool BuiltinCall::TextCompare() const { return module && module->compareText; }

namespace {

using Text = std::u16string;

// Widens char by char, which is right for ASCII alone. The callers pass digits from snprintf and
// the English day and month names.
Text A(const char* s) { return Text(s, s + strlen(s)); }

bool IsNullArg(BuiltinCall& c, int i) { return c.Arg(i).vt == VT_NULL; }
// The old value is released before the tag changes, because afterwards nothing would tell what the
// result used to own.
void RetNull(BuiltinCall& c) {
  Release(*c.result);
  c.result->vt = VT_NULL;
}
int RetText(BuiltinCall& c, std::u16string_view s) { return SetString(*c.result, s); }
int ArgText(BuiltinCall& c, int i, Text* out) { return ToText(c.args[i], out); }

// The byte functions (LenB, MidB ...) see a String as the bytes it holds, a
// Byte array as its bytes, anything else as the bytes of its text.
using Bytes = std::string;
// Reads the byte length of a String rather than its character count, so odd lengths and embedded
// zeros survive. "AB" gives the four bytes 41 00 42 00.
int ArgBytes(BuiltinCall& c, int i, Bytes* out) {
  const VARIANT& v = c.Arg(i);
  if (v.vt == VT_BSTR) {
    out->assign(reinterpret_cast<const char*>(v.bstrVal), SysStringByteLen(v.bstrVal));
    return 0;
  }
  Var b;  // a String variable by reference, a Byte array, a number ...
  // Elements of this array are one byte wide, so the element count below is also the byte count.
  if (int e = ConvertTo(v, VT_ARRAY | VT_UI1, &b)) return e;
  out->assign(static_cast<const char*>(b.parray->pvData), ArrayElementCount(b.parray));
  return 0;
}
// Allocates by byte count, since a String built by the byte functions may hold an odd number of
// bytes. The new BSTR is handed to SetBstr and must not be freed here.
int RetBytes(BuiltinCall& c, std::string_view b) {
  BSTR s = SysAllocStringByteLen(b.data(), static_cast<UINT>(b.size()));
  if (!s) return kErrOutOfMemory;
  SetBstr(*c.result, s);
  return 0;
}
// One piece of code cuts characters (Left, Mid, InStr ...) and bytes (LeftB, MidB, InStrB ...).
int ArgUnits(BuiltinCall& c, int i, Text* out) { return ArgText(c, i, out); }
// The overloads for Text and Bytes let the templates below pick characters or bytes by their type
// parameter alone.
int ArgUnits(BuiltinCall& c, int i, Bytes* out) { return ArgBytes(c, i, out); }
int RetUnits(BuiltinCall& c, std::u16string_view s) { return RetText(c, s); }
int RetUnits(BuiltinCall& c, std::string_view b) { return RetBytes(c, b); }
int CompareUnits(std::u16string_view a, std::u16string_view b, bool text) { return CompareText(a, b, text); }
// Bytes have no letter case, so the compare mode is ignored and InStrB gives the same answer for
// vbTextCompare as for vbBinaryCompare.
int CompareUnits(std::string_view a, std::string_view b, bool) { return a.compare(b); }
int ArgLong(BuiltinCall& c, int i, int32_t* out) { return ToLong(c.args[i], out); }
int ArgDouble(BuiltinCall& c, int i, double* out) { return ToDouble(c.args[i], out); }

// vbBinaryCompare (0) or vbTextCompare (1) from an optional argument.
int CompareArg(BuiltinCall& c, int i, bool* text) {
  *text = c.TextCompare();
  // An omitted argument keeps the module's own compare setting, stored just above.
  if (!c.Has(i)) return 0;
  int32_t v;
  if (int e = ArgLong(c, i, &v)) return e;
  // -1 is accepted and also keeps the module's setting. 2 passes the range test but compares as
  // binary, because just 1 switches text mode on.
  if (v < -1 || v > 2) return kErrInvalidCall;
  if (v >= 0) *text = v == 1;
  return 0;
}

// Returns the zero-based position of the first match at or after from, or npos. The callers deal
// with an empty pattern themselves and turn the position into Basic's one-based one.
template <class S>
size_t Find(const S& s, const S& f, size_t from, bool text) {
  using View = std::basic_string_view<typename S::value_type>;
  // No position can be tried in this case, so the search leaves before anything is charged.
  if (f.size() > s.size()) return S::npos;
  size_t i = from;
  for (; i + f.size() <= s.size(); ++i)
    if (CompareUnits(View(s).substr(i, f.size()), View(f), text) == 0) break;
  // The search compares the pattern at every position it tried.
  ChargeText((i - from + 1) * (f.size() + 1));
  // Tells a match from a loop that ran out. With 5 units searched for 2, the last position tried
  // is 3; running out leaves i at 4, and 4 + 2 > 5 gives npos.
  return i + f.size() <= s.size() ? i : S::npos;
}

// ---- strings -------------------------------------------------------------------

int FnLen(BuiltinCall& c) {
  // Null is tested before any conversion, so the length of Null is Null and not an error.
  if (IsNullArg(c, 0)) {
    RetNull(c);
    return 0;
  }
  const VARIANT& v = c.Arg(0);
  // A String is measured in place without copying it. The count is in UTF-16 units, so a character
  // stored as a surrogate pair counts as two.
  if (v.vt == VT_BSTR) {
    SetI4(*c.result, static_cast<LONG>(SysStringLen(v.bstrVal)));
    return 0;
  }
  // Other types are measured by the text they convert to, not by their size in memory.
  Text t;
  if (int e = ArgText(c, 0, &t)) return e;
  SetI4(*c.result, static_cast<LONG>(t.size()));
  return 0;
}

// Counts bytes through ArgBytes, so the result for the String "AB" is 4 where FnLen gives 2.
int FnLenB(BuiltinCall& c) {
  if (IsNullArg(c, 0)) {
    RetNull(c);
    return 0;
  }
  Bytes b;
  if (int e = ArgBytes(c, 0, &b)) return e;
  SetI4(*c.result, static_cast<LONG>(b.size()));
  return 0;
}

// Serves Left, Right and their byte forms. Taking the piece from a view avoids a second copy of
// the text before RetUnits stores it.
template <class S>
int FnLeftRight(BuiltinCall& c, bool left) {
  using View = std::basic_string_view<typename S::value_type>;
  if (IsNullArg(c, 0)) {
    RetNull(c);
    return 0;
  }
  S s;
  int32_t n;
  if (int e = ArgUnits(c, 0, &s)) return e;
  if (int e = ArgLong(c, 1, &n)) return e;
  // Has to come before the cast to size_t, where a negative count would turn into a huge one and
  // return the whole text.
  if (n < 0) return kErrInvalidCall;
  // Clamping makes an oversized count return everything: Left("abc", 5) uses k = 3. For
  // Right("hello", 2) the piece starts at 5 - 2 = 3 and is "lo".
  size_t k = std::min<size_t>(static_cast<size_t>(n), s.size());
  return RetUnits(c, left ? View(s).substr(0, k) : View(s).substr(s.size() - k));
}
int FnLeft(BuiltinCall& c) { return FnLeftRight<Text>(c, true); }
int FnRight(BuiltinCall& c) { return FnLeftRight<Text>(c, false); }
int FnLeftB(BuiltinCall& c) { return FnLeftRight<Bytes>(c, true); }
int FnRightB(BuiltinCall& c) { return FnLeftRight<Bytes>(c, false); }

// Serves Mid and MidB. Inside, len = -1 means "to the end"; a script cannot pass that value, since
// an explicit negative length is refused.
template <class S>
int MidOf(BuiltinCall& c) {
  using View = std::basic_string_view<typename S::value_type>;
  if (IsNullArg(c, 0)) {
    RetNull(c);
    return 0;
  }
  S s;
  int32_t start, len = -1;
  if (int e = ArgUnits(c, 0, &s)) return e;
  if (int e = ArgLong(c, 1, &start)) return e;
  if (c.Has(2)) {
    if (int e = ArgLong(c, 2, &len)) return e;
    if (len < 0) return kErrInvalidCall;
  }
  // Guards the subtraction on the next line: a start of 0 would wrap to the largest size_t.
  if (start < 1) return kErrInvalidCall;
  size_t from = static_cast<size_t>(start - 1);
  // A start beyond the text is no error and gives an empty String.
  if (from >= s.size()) return RetUnits(c, View());
  // Subtracting from first keeps the length inside the text. Mid("hello", 2, 3) has from = 1 and n
  // = min(3, 4) = 3, which cuts "ell".
  size_t n = len < 0 ? s.size() - from : std::min<size_t>(static_cast<size_t>(len), s.size() - from);
  return RetUnits(c, View(s).substr(from, n));
}
int FnMid(BuiltinCall& c) { return MidOf<Text>(c); }
int FnMidB(BuiltinCall& c) { return MidOf<Bytes>(c); }

// Mid(var, start[, len]) = text: the old text with characters replaced, never a longer one.
int FnMidStatement(BuiltinCall& c) {
  // The statement form always gets four argument slots, so the new text sits at index 3 even when
  // the length at index 2 is left out. The changed text becomes the result.
  Text s, r;
  int32_t start, len = -1;
  if (int e = ArgText(c, 0, &s)) return e;
  if (int e = ArgLong(c, 1, &start)) return e;
  if (c.Has(2)) {
    if (int e = ArgLong(c, 2, &len)) return e;
    if (len < 0) return kErrInvalidCall;
  }
  if (int e = ArgText(c, 3, &r)) return e;
  // Stricter than MidOf: a start past the last character is an error here, because there is
  // nothing to overwrite. An empty old text therefore fails for any start.
  if (start < 1 || static_cast<size_t>(start) > s.size()) return kErrInvalidCall;
  size_t from = static_cast<size_t>(start - 1);
  // The count is the smallest of the new text, the room left and the given length, so the size
  // never changes. Mid("abcdef", 2, 3) = "XY" has n = min(2, 5, 3) = 2 and gives "aXYdef".
  size_t n = std::min(r.size(), s.size() - from);
  if (len >= 0) n = std::min<size_t>(n, static_cast<size_t>(len));
  s.replace(from, n, r.substr(0, n));
  return RetText(c, s);
}

// Serves InStr and InStrB. The argument count decides the layout: with three or more the first is
// the start position and both texts move up by one, so a compare mode can be given in the
// four-argument form alone.
template <class S>
int InStrOf(BuiltinCall& c) {
  int first = 0;
  int32_t start = 1;
  // InStr(start, s1, s2[, compare]) or InStr(s1, s2)
  if (c.argc >= 3) {
    // A Null start is an error, while a Null text further down makes the result Null.
    if (IsNullArg(c, 0)) return kErrInvalidUseOfNull;
    if (int e = ArgLong(c, 0, &start)) return e;
    if (start < 1) return kErrInvalidCall;
    first = 1;
  }
  if (IsNullArg(c, first) || IsNullArg(c, first + 1)) {
    RetNull(c);
    return 0;
  }
  S s, f;
  bool text;
  if (int e = ArgUnits(c, first, &s)) return e;
  if (int e = ArgUnits(c, first + 1, &f)) return e;
  if (int e = CompareArg(c, first + 2, &text)) return e;
  // A start just one past the end is still let through, so that the empty pattern can be found
  // there. Beyond that the answer is 0.
  if (static_cast<size_t>(start) > s.size() + 1) {
    SetI4(*c.result, 0);
    return 0;
  }
  // An empty pattern matches where the search starts: InStr(4, "abc", "") is 4, while a start of 5
  // was answered with 0 above. Find is not reached with an empty pattern.
  if (f.empty()) {
    SetI4(*c.result, start);
    return 0;
  }
  // Goes from the one-based start to Find's zero-based one and back again, with 0 standing for
  // "not found".
  size_t at = Find(s, f, static_cast<size_t>(start - 1), text);
  SetI4(*c.result, at == S::npos ? 0 : static_cast<LONG>(at + 1));
  return 0;
}
int FnInStr(BuiltinCall& c) { return InStrOf<Text>(c); }
int FnInStrB(BuiltinCall& c) { return InStrOf<Bytes>(c); }

int FnInStrRev(BuiltinCall& c) {
  if (IsNullArg(c, 0) || IsNullArg(c, 1)) {
    RetNull(c);
    return 0;
  }
  Text s, f;
  int32_t start = -1;
  bool text;
  if (int e = ArgText(c, 0, &s)) return e;
  if (int e = ArgText(c, 1, &f)) return e;
  if (c.Has(2))
    if (int e = ArgLong(c, 2, &start)) return e;
  if (int e = CompareArg(c, 3, &text)) return e;
  // -1 means "from the end" and is also the default. 0 and other negative values are refused
  // before the cast to size_t.
  if (start == 0 || start < -1) return kErrInvalidCall;
  // The start position is where a match must end at the latest, not where it begins.
  size_t end = start == -1 ? s.size() : std::min<size_t>(static_cast<size_t>(start), s.size());
  if (f.empty()) {
    SetI4(*c.result, start == -1 ? static_cast<LONG>(s.size()) : start);
    return 0;
  }
  LONG found = 0;
  // Scans forward and keeps the last hit, which is the rightmost match. InStrRev("abcabc", "bc",
  // 5) has end = 5: the hit at index 1 counts, the one at index 4 would end at 6 and is not tried,
  // so the result is 2. With -1 it is 5.
  for (size_t i = 0; i + f.size() <= end; ++i)
    if (CompareText(std::u16string_view(s).substr(i, f.size()), f, text) == 0) found = static_cast<LONG>(i + 1);
  SetI4(*c.result, found);
  return 0;
}

int FnReplace(BuiltinCall& c) {
  if (IsNullArg(c, 0)) {
    RetNull(c);
    return 0;
  }
  Text s, f, r;
  int32_t start = 1, count = -1;
  bool text;
  if (int e = ArgText(c, 0, &s)) return e;
  if (int e = ArgText(c, 1, &f)) return e;
  if (int e = ArgText(c, 2, &r)) return e;
  if (c.Has(3))
    if (int e = ArgLong(c, 3, &start)) return e;
  if (c.Has(4))
    if (int e = ArgLong(c, 4, &count)) return e;
  if (int e = CompareArg(c, 5, &text)) return e;
  // Checked before start is used as an offset below. A count of -1 means replace without a limit.
  if (start < 1 || count < -1) return kErrInvalidCall;
  // The result begins at `start`, as Basic's Replace returns it.
  Text src = static_cast<size_t>(start - 1) < s.size() ? s.substr(static_cast<size_t>(start - 1)) : Text();
  // An empty pattern must leave here: Find would match it at pos again and again without moving
  // on.
  if (f.empty() || count == 0) return RetText(c, src);
  Text out;
  size_t pos = 0;
  int done = 0;
  // The search runs over src and never over out, so a replacement containing the pattern does not
  // loop: Replace("aa", "a", "aa") ends with "aaaa".
  while (count < 0 || done < count) {
    size_t at = Find(src, f, pos, text);
    if (at == Text::npos) break;
    out.append(src, pos, at - pos);
    out += r;
    pos = at + f.size();
    ++done;
    // Checked in each round, since a short source with a long replacement can grow far beyond the
    // source's size before the loop ends.
    if (out.size() > Limits().maxText) return kErrStringSpace;
  }
  // Adds what follows the last match. With "aXbXc", "X" to "-" and a count of 1, out is "a-" and
  // pos is 2 here, so the result is "a-bXc".
  out.append(src, pos, Text::npos);
  return RetText(c, out);
}

// Maps one UTF-16 unit to one unit, so the length never changes.
int FnCase(BuiltinCall& c, bool upper) {
  if (IsNullArg(c, 0)) {
    RetNull(c);
    return 0;
  }
  Text s;
  if (int e = ArgText(c, 0, &s)) return e;
  for (auto& ch : s) {
    // Half of a surrogate pair is no character by itself; mapping it alone could break the pair.
    if (ch >= 0xD800 && ch <= 0xDFFF) continue;
    ch = static_cast<char16_t>(upper ? WCharUpper(ch) : WCharLower(ch));
  }
  return RetText(c, s);
}
int FnUCase(BuiltinCall& c) { return FnCase(c, true); }
int FnLCase(BuiltinCall& c) { return FnCase(c, false); }

// Proper case starts a word after these (and at the start).
bool IsWordSeparator(char16_t ch) { return ch == 0 || (ch >= 9 && ch <= 13) || ch == u' '; }

// StrConv's conversions of this system: case (1 upper, 2 lower, 3 proper) with
// 64 (the system code page's bytes to text) or 128 (text to those bytes). The
// width and kana conversions belong to East Asian locales only.
int FnStrConv(BuiltinCall& c) {
  Text s;
  int32_t how;
  if (int e = ArgText(c, 0, &s)) return e;
  if (int e = ArgLong(c, 1, &how)) return e;
  const int32_t kCase = 3, kUnicode = 64, kFromUnicode = 128;
  // Bits other than these three groups are refused, and so is asking for both directions at once.
  // 65 (64 + 1) is fine; 4 and 192 are not.
  if ((how & ~(kCase | kUnicode | kFromUnicode)) != 0 || (how & kUnicode && how & kFromUnicode)) return kErrInvalidCall;
  // The steps run in a fixed order: bytes to text first, then case on that text, then text to
  // bytes. Case mapping needs characters and would damage raw bytes.
  if (how & kUnicode) {
    // The bytes of the argument (a number's are those of its text) read in the code page.
    Bytes b;
    if (int e = ArgBytes(c, 0, &b)) return e;
    const int n = static_cast<int>(b.size());
    s.assign(b.size(), u'\0');
    // The buffer has one unit per byte and is then cut to the count actually written, since
    // several bytes can form one character. The n > 0 test is needed because the API treats a
    // length of 0 as an error.
    if (n > 0) s.resize(static_cast<size_t>(MultiByteToWideChar(CP_ACP, 0, b.data(), n, s.data(), n)));
  }
  bool wordStart = true;
  for (auto& ch : s) {
    const int mode = how & kCase;
    // In proper case just the unit after a separator goes up and all others go down: "hello WORLD"
    // becomes "Hello World".
    const bool up = mode == 1 || (mode == 3 && wordStart);
    if (mode && !(ch >= 0xD800 && ch <= 0xDFFF)) ch = static_cast<char16_t>(up ? WCharUpper(ch) : WCharLower(ch));
    wordStart = IsWordSeparator(ch);
  }
  if (!(how & kFromUnicode)) return RetText(c, s);
  std::string bytes(s.size() * 2 + 1, '\0');
  // WideCharToMultiByte fails on a length of 0, so an empty text skips the call.
  int n = s.empty() ? 0 : WideCharToMultiByte(CP_ACP, 0, s.data(), static_cast<int>(s.size()), bytes.data(),
                                                static_cast<int>(bytes.size()), nullptr, nullptr);
  // The String holds raw bytes here, so it is allocated by byte count. Three ASCII letters pack
  // into 3 bytes, a length that SysAllocStringLen could not express.
  BSTR packed = SysAllocStringByteLen(bytes.data(), static_cast<UINT>(n));
  if (!packed) return kErrOutOfMemory;
  SetBstr(*c.result, packed);
  return 0;
}

// LSet / RSet: the text aligned in the old value's length, cut to it when longer.
int FnAligned(BuiltinCall& c, bool left) {
  Text old, t;
  if (int e = ArgText(c, 0, &old)) return e;
  if (int e = ArgText(c, 1, &t)) return e;
  // Cutting keeps the leading characters for RSet as well as for LSet. Padding differs: "ab" in a
  // length of 5 becomes "ab   " for LSet and "   ab" for RSet.
  if (t.size() >= old.size()) return RetText(c, std::u16string_view(t).substr(0, old.size()));
  Text pad(old.size() - t.size(), u' ');
  return RetText(c, left ? t + pad : pad + t);
}
int FnLSet(BuiltinCall& c) { return FnAligned(c, true); }
int FnRSet(BuiltinCall& c) { return FnAligned(c, false); }

// A false condition is reported to the Vm and is not an error of the call itself, so 0 is returned
// either way. Without a Vm nothing happens, and the result is left as it was.
int FnDebugAssert(BuiltinCall& c) {
  bool ok;
  if (int e = ToBoolean(c.args[0], &ok)) return e;
  if (!ok && c.vm) c.vm->AssertFailed();
  return 0;
}

// Removes the blank U+0020 and nothing else; tabs, line ends and non-breaking spaces stay.
int FnTrimSide(BuiltinCall& c, bool left, bool right) {
  if (IsNullArg(c, 0)) {
    RetNull(c);
    return 0;
  }
  Text s;
  if (int e = ArgText(c, 0, &s)) return e;
  size_t b = 0, e2 = s.size();
  if (left)
    while (b < e2 && s[b] == u' ') ++b;
  // The right side stops at b, so a text of blanks alone ends with b == e2 and an empty piece
  // rather than a negative length.
  if (right)
    while (e2 > b && s[e2 - 1] == u' ') --e2;
  return RetText(c, std::u16string_view(s).substr(b, e2 - b));
}
int FnTrim(BuiltinCall& c) { return FnTrimSide(c, true, true); }
int FnLTrim(BuiltinCall& c) { return FnTrimSide(c, true, false); }
int FnRTrim(BuiltinCall& c) { return FnTrimSide(c, false, true); }

int FnSpace(BuiltinCall& c) {
  int32_t n;
  if (int e = ArgLong(c, 0, &n)) return e;
  if (n < 0) return kErrInvalidCall;
  // Tested before the text is built, so that an absurd count fails with an error instead of a
  // large allocation.
  if (static_cast<size_t>(n) > Limits().maxText) return kErrStringSpace;
  return RetText(c, Text(static_cast<size_t>(n), u' '));
}

// The count is judged before the character, so a negative count is an error even when the second
// argument is Null.
int FnString(BuiltinCall& c) {
  int32_t n;
  if (int e = ArgLong(c, 0, &n)) return e;
  if (n < 0) return kErrInvalidCall;
  if (static_cast<size_t>(n) > Limits().maxText) return kErrStringSpace;
  if (IsNullArg(c, 1)) {
    RetNull(c);
    return 0;
  }
  char16_t ch;
  const VARIANT& v = c.Arg(1);
  if (v.vt == VT_BSTR) {
    // SysStringLen is 0 for a null BSTR too, so the read of the first character below never goes
    // through a null pointer.
    if (SysStringLen(v.bstrVal) == 0) return kErrInvalidCall;
    ch = v.bstrVal[0];
  } else {
    int32_t code;
    if (int e = ArgLong(c, 1, &code)) return e;
    // A numeric code is reduced to its low byte: 321 is 0x141, which leaves 0x41, the letter A.
    ch = static_cast<char16_t>(code & 0xFF);
  }
  return RetText(c, Text(static_cast<size_t>(n), ch));
}

// The code becomes the UTF-16 unit directly, with no code page in between, so Chr(200) is U+00C8.
int FnChr(BuiltinCall& c) {
  int32_t n;
  if (int e = ArgLong(c, 0, &n)) return e;
  if (n < 0 || n > 255) return kErrInvalidCall;
  return RetText(c, Text(1, static_cast<char16_t>(n)));
}
int FnChrW(BuiltinCall& c) {
  int32_t n;
  if (int e = ArgLong(c, 0, &n)) return e;
  // Takes both signed and unsigned 16-bit codes. The mask on the next line folds them together: -1
  // gives 0xFFFF, just as 65535 does.
  if (n < -32768 || n > 65535) return kErrInvalidCall;
  return RetText(c, Text(1, static_cast<char16_t>(n & 0xFFFF)));
}
// Looks at the first unit alone. Characters come back as a Long, so codes above 32767 stay
// positive; bytes fit an Integer.
template <class S>
int AscOf(BuiltinCall& c) {
  S s;
  if (IsNullArg(c, 0)) return kErrInvalidUseOfNull;
  if (int e = ArgUnits(c, 0, &s)) return e;
  if (s.empty()) return kErrInvalidCall;
  if constexpr (std::is_same_v<S, Bytes>) {
    // The cast to uint8_t keeps bytes from 128 upward positive where char is signed.
    SetI2(*c.result, static_cast<uint8_t>(s[0]));
  } else {
    SetI4(*c.result, s[0]);
  }
  return 0;
}
int FnAsc(BuiltinCall& c) { return AscOf<Text>(c); }
int FnAscB(BuiltinCall& c) { return AscOf<Bytes>(c); }
// ChrB: a String of the one byte.
int FnChrB(BuiltinCall& c) {
  int32_t n;
  if (int e = ArgLong(c, 0, &n)) return e;
  if (n < 0 || n > 255) return kErrInvalidCall;
  const char b = static_cast<char>(n);
  return RetBytes(c, std::string_view(&b, 1));
}

int FnStrComp(BuiltinCall& c) {
  if (IsNullArg(c, 0) || IsNullArg(c, 1)) {
    RetNull(c);
    return 0;
  }
  Text a, b;
  bool text;
  if (int e = ArgText(c, 0, &a)) return e;
  if (int e = ArgText(c, 1, &b)) return e;
  if (int e = CompareArg(c, 2, &text)) return e;
  SetI4(*c.result, CompareText(a, b, text));
  return 0;
}

// Null is an error here, unlike in the trimming and case functions, which answer Null.
int FnStrReverse(BuiltinCall& c) {
  Text s;
  if (IsNullArg(c, 0)) return kErrInvalidUseOfNull;
  if (int e = ArgText(c, 0, &s)) return e;
  return RetText(c, Text(s.rbegin(), s.rend()));
}

// Builds a zero-based String array. An empty list gives the bounds 0 to -1, which is how Split
// returns "no parts".
int TextArray(const std::vector<Text>& parts, VARIANT* out) {
  SAFEARRAY* sa;
  if (int e = ArrayCreate(VT_BSTR, BoundList{{0, static_cast<int32_t>(parts.size()) - 1}}, false, &sa)) return e;
  for (size_t i = 0; i < parts.size(); ++i) {
    ChargeText(parts[i].size());
    BSTR b = SysAllocStringLen(parts[i].data(), static_cast<UINT>(parts[i].size()));
    if (!b) {
      // The array owns the strings stored so far, so destroying it frees them too. *out is not
      // touched before everything has been built.
      SafeArrayDestroy(sa);
      return kErrOutOfMemory;
    }
    *static_cast<BSTR*>(ArrayNth(sa, i)) = b;
  }
  Release(*out);
  out->vt = VT_ARRAY | VT_BSTR;
  out->parray = sa;
  return 0;
}

int FnSplit(BuiltinCall& c) {
  if (IsNullArg(c, 0)) return kErrInvalidUseOfNull;
  Text s, d = u" ";
  int32_t limit = -1;
  bool text;
  if (int e = ArgText(c, 0, &s)) return e;
  if (c.Has(1))
    if (int e = ArgText(c, 1, &d)) return e;
  if (c.Has(2))
    if (int e = ArgLong(c, 2, &limit)) return e;
  if (int e = CompareArg(c, 3, &text)) return e;
  std::vector<Text> parts;
  // An empty text or a limit of 0 gives an array without elements; an empty delimiter gives the
  // whole text as its single element.
  if (!s.empty() && limit != 0) {
    if (d.empty()) {
      parts.push_back(s);
    } else {
      size_t pos = 0;
      // Stops one part short of the limit, leaving the last one for the rest. Splitting "a,b,c"
      // with a limit of 2 pushes "a" here and "b,c" below. With a limit of 1 the loop does not run
      // at all.
      while (limit < 0 || static_cast<int32_t>(parts.size()) < limit - 1) {
        size_t at = Find(s, d, pos, text);
        if (at == Text::npos) break;
        parts.push_back(s.substr(pos, at - pos));
        pos = at + d.size();
        if (parts.size() > Limits().maxArrayElements) return kErrOutOfMemory;
      }
      // Runs even when pos is at the end of the text, so "a," gives the two parts "a" and "".
      parts.push_back(s.substr(pos));
    }
  }
  return TextArray(parts, c.result);
}

int FnJoin(BuiltinCall& c) {
  const VARIANT& a = c.Arg(0);
  // An array variable comes by reference, with one more pointer to follow than an array value.
  SAFEARRAY* sa = (a.vt & VT_ARRAY) ? ((a.vt & VT_BYREF) ? *a.pparray : a.parray) : nullptr;
  if (!(a.vt & VT_ARRAY)) return kErrTypeMismatch;
  if (sa && sa->cDims != 1) return kErrTypeMismatch;
  Text d = u" ";
  if (c.Has(1))
    if (int e = ArgText(c, 1, &d)) return e;
  Text out;
  const uint64_t n = ArrayElementCount(sa);
  ChargeWork(n / 4);
  for (uint64_t i = 0; i < n; ++i) {
    Var v;
    if (int e = ArrayLoad(sa, ArrayNth(sa, i), &v)) return e;
    Text t;
    // A Null element joins as empty text instead of raising an error.
    if (v.vt != VT_NULL)
      if (int e = ToText(v, &t)) return e;
    // The delimiter goes before each element but the first, so one element has none around it and
    // an empty array gives "".
    if (i) out += d;
    out += t;
    if (out.size() > Limits().maxText) return kErrStringSpace;
  }
  return RetText(c, out);
}

int FnArray(BuiltinCall& c) { return ArrayFromValues(c.args, c.argc, 0, c.result); }

int FnVal(BuiltinCall& c) {
  Text s;
  if (IsNullArg(c, 0)) return kErrInvalidUseOfNull;
  if (int e = ArgText(c, 0, &s)) return e;
  // The longest number at the start, blanks ignored.
  std::string t;
  // Blanks are dropped throughout, not just at the start, so Val("1 2 3") is 123. Anything outside
  // ASCII turns into a byte that no test below accepts, which ends the number there.
  for (char16_t ch : s)
    if (ch != u' ' && ch != u'\t' && ch != u'\n' && ch != u'\r') t += ch < 128 ? static_cast<char>(ch) : '\x7f';
  double v = 0;
  if (t.size() >= 2 && t[0] == '&' && (t[1] == 'H' || t[1] == 'h' || t[1] == 'O' || t[1] == 'o')) {
    const bool hex = t[1] == 'H' || t[1] == 'h';
    uint64_t x = 0;
    size_t i = 2;
    for (; i < t.size(); ++i) {
      char ch = static_cast<char>(tolower(static_cast<unsigned char>(t[i])));
      // Gives -1 for anything that is no digit of the base. The next line also ends an octal
      // number at 8 or 9, so "&O178" reads as octal 17, which is 15.
      int dgt = ch >= '0' && ch <= '9' ? ch - '0' : (hex && ch >= 'a' && ch <= 'f') ? ch - 'a' + 10 : -1;
      if (dgt < 0 || (!hex && dgt > 7)) break;
      x = x * (hex ? 16 : 8) + static_cast<uint64_t>(dgt);
      if (x > 0xFFFFFFFFull) break;
    }
    // Up to four hex digits read as a signed Integer and longer values as a signed Long: &HFFFF is
    // -1, &H10000 is 65536 and &HFFFFFFFF is -1.
    v = x <= 0xFFFF ? static_cast<int16_t>(x) : static_cast<int32_t>(static_cast<uint32_t>(x));
  } else {
    // The extent of the number is found by hand, so strtod is not given forms it would take but
    // Basic does not, such as "inf" or "0x10". "12.5abc" stops at i = 4.
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    while (i < t.size() && isdigit(static_cast<unsigned char>(t[i]))) ++i;
    if (i < t.size() && t[i] == '.') {
      ++i;
      while (i < t.size() && isdigit(static_cast<unsigned char>(t[i]))) ++i;
    }
    // The exponent counts just when a digit follows, so "1E" is 1. Basic's D exponent is rewritten
    // as e for strtod: "1D3" is 1000.
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E' || t[i] == 'd' || t[i] == 'D')) {
      size_t j = i + 1;
      if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
      if (j < t.size() && isdigit(static_cast<unsigned char>(t[j]))) {
        t[i] = 'e';
        i = j;
        while (i < t.size() && isdigit(static_cast<unsigned char>(t[i]))) ++i;
      }
    }
    // With no digits at the start the piece is empty or a lone sign, and strtod returns 0 for it.
    v = std::strtod(t.substr(0, i).c_str(), nullptr);
    if (!std::isfinite(v)) return kErrOverflow;
  }
  SetR8(*c.result, v);
  return 0;
}

// The text is made first, then the value is read as a Double to learn its sign. A number that is
// not negative gets a blank where the minus would stand: 5 becomes " 5".
int FnStr(BuiltinCall& c) {
  if (IsNullArg(c, 0)) {
    RetNull(c);
    return 0;
  }
  Text t;
  if (int e = ArgText(c, 0, &t)) return e;
  double d;
  if (int e = ArgDouble(c, 0, &d)) return e;
  if (d >= 0) t = u" " + t;
  return RetText(c, t);
}

int Convert(BuiltinCall& c, VARTYPE vt) { return ConvertTo(c.args[0], vt, c.result); }
int FnCStr(BuiltinCall& c) { return Convert(c, VT_BSTR); }
int FnCInt(BuiltinCall& c) { return Convert(c, VT_I2); }
int FnCLng(BuiltinCall& c) { return Convert(c, VT_I4); }
int FnCSng(BuiltinCall& c) { return Convert(c, VT_R4); }
int FnCDbl(BuiltinCall& c) { return Convert(c, VT_R8); }
int FnCBool(BuiltinCall& c) { return Convert(c, VT_BOOL); }
int FnCDate(BuiltinCall& c) { return Convert(c, VT_DATE); }
int FnCByte(BuiltinCall& c) { return Convert(c, VT_UI1); }
int FnCCur(BuiltinCall& c) { return Convert(c, VT_CY); }
int FnCDec(BuiltinCall& c) { return Convert(c, VT_DECIMAL); }
// An object is replaced by its default value, fetched into a local first and then moved into the
// result. Other values are copied as they are.
int FnCVar(BuiltinCall& c) {
  const VARIANT& v = c.Arg(0);
  if (v.vt == VT_DISPATCH) {
    Var dv;
    if (int e = DefaultValue(v.pdispVal, &dv)) return e;
    MoveValue(*c.result, dv);
    return 0;
  }
  return CopyValue(*c.result, v);
}
int FnCVErr(BuiltinCall& c) {
  int32_t n;
  if (int e = ArgLong(c, 0, &n)) return e;
  Release(*c.result);
  c.result->vt = VT_ERROR;
  c.result->scode = n;
  return 0;
}

int Radix(BuiltinCall& c, bool hex) {
  if (IsNullArg(c, 0)) {
    RetNull(c);
    return 0;
  }
  const VARIANT& v = c.Arg(0);
  int32_t n;
  if (int e = ArgLong(c, 0, &n)) return e;
  char buf[24];
  // A negative value from a 16-bit or smaller type keeps 16 bits: Hex of the Integer -1 is FFFF,
  // of the Long -1 it is FFFFFFFF. The longest output is 11 octal digits, well inside buf.
  uint32_t u = (v.vt == VT_I2 || v.vt == VT_UI1 || v.vt == VT_BOOL) && n >= -32768 && n < 0
                   ? static_cast<uint16_t>(n)
                   : static_cast<uint32_t>(n);
  snprintf(buf, sizeof buf, hex ? "%X" : "%o", u);
  return RetText(c, A(buf));
}
int FnHex(BuiltinCall& c) { return Radix(c, true); }
int FnOct(BuiltinCall& c) { return Radix(c, false); }

// ---- numbers ------------------------------------------------------------------

// What Abs, Int and Fix do to a number.
enum class Keep { Abs, Down, TowardZero };

// A Currency's magnitude, or its whole part rounded down or toward zero, on
// its exact count of ten-thousandths.
int CurrencyKeepType(int64_t x, Keep op, VARIANT* out) {
  constexpr int64_t kUnit = 10000;
  int64_t r;
  if (op == Keep::Abs) {
    // The lowest value has no positive counterpart in 64 bits, and negating it would be undefined.
    if (x == INT64_MIN) return kErrOverflow;
    r = x < 0 ? -x : x;
  } else {
    // Division truncates, so rounding down needs one more step for a negative remainder. -2.5 is
    // stored as -25000: whole is -2 with remainder -5000, so Down gives -3 and TowardZero stays at
    // -2.
    int64_t whole = x / kUnit;
    if (op == Keep::Down && x % kUnit < 0) --whole;
    // Rounding down close to the lower end can leave the range. This has to be seen before the
    // multiplication, which would overflow.
    if (whole < INT64_MIN / kUnit) return kErrOverflow;
    r = whole * kUnit;
  }
  Release(*out);
  out->vt = VT_CY;
  out->cyVal.int64 = r;
  return 0;
}

// The same of a Decimal, exact in all its digits.
int DecimalKeepType(const VARIANT& v, Keep op, VARIANT* out) {
  // The work is done on the Decimal itself, without a detour through Double that would lose
  // digits. Abs negates when the sign bit is set and copies the value otherwise.
  if (op != Keep::Abs) {
    DecimalWhole(v.decVal, op == Keep::Down, out);
  } else if (v.decVal.sign & DECIMAL_NEG) {
    DecimalNegate(v.decVal, out);
  } else {
    return CopyValue(*out, v);
  }
  return 0;
}

// The same of a Double (and of the types taken as one).
double DoubleKeepType(double d, Keep op) {
  return op == Keep::Abs ? std::fabs(d) : op == Keep::Down ? std::floor(d) : std::trunc(d);
}

// Serves Abs, Int and Fix. The result keeps the type of the argument where it can: whole numbers
// pass through Int and Fix unchanged, and a type changes just where the value would not fit or has
// no number type of its own.
int NumericKeepType(BuiltinCall& c, Keep op) {
  const bool abs = op == Keep::Abs;
  const auto fn = [op](double d) { return DoubleKeepType(d, op); };
  const VARIANT& v = c.Arg(0);
  if (v.vt == VT_NULL) {
    RetNull(c);
    return 0;
  }
  // Empty counts as zero and comes back as an Integer.
  if (v.vt == VT_EMPTY) {
    SetI2(*c.result, 0);
    return 0;
  }
  switch (v.vt) {
    case VT_I2:
      if (abs) {
        // -32768 has no positive Integer, so the result widens to a Long. The Long case below
        // widens to a Double for the same reason.
        if (v.iVal == INT16_MIN) {
          SetI4(*c.result, 32768);
          return 0;
        }
        SetI2(*c.result, static_cast<SHORT>(std::abs(v.iVal)));
        return 0;
      }
      return CopyValue(*c.result, v);
    case VT_I4:
      if (abs) {
        if (v.lVal == INT32_MIN) {
          SetR8(*c.result, 2147483648.0);
          return 0;
        }
        SetI4(*c.result, std::abs(v.lVal));
        return 0;
      }
      return CopyValue(*c.result, v);
    case VT_UI1:
    case VT_BOOL:
      if (v.vt == VT_BOOL) {
        // A Boolean turns into an Integer: Abs(True) is 1, while Int(True) and Fix(True) are -1.
        SetI2(*c.result, abs ? (v.boolVal ? 1 : 0) : (v.boolVal ? -1 : 0));
        return 0;
      }
      return CopyValue(*c.result, v);
    case VT_CY: return CurrencyKeepType(v.cyVal.int64, op, c.result);
    case VT_DECIMAL: return DecimalKeepType(v, op, c.result);
    case VT_R4: {
      Release(*c.result);
      c.result->vt = VT_R4;
      c.result->fltVal = static_cast<float>(fn(v.fltVal));
      return 0;
    }
    case VT_DATE: SetDate(*c.result, fn(v.date)); return 0;
    default: break;
  }
  // Doubles, Strings and the remaining types are worked out as a Double, and a failed conversion
  // is passed on.
  double d;
  if (int e = ArgDouble(c, 0, &d)) return e;
  SetR8(*c.result, fn(d));
  return 0;
}
int FnAbs(BuiltinCall& c) { return NumericKeepType(c, Keep::Abs); }
int FnInt(BuiltinCall& c) { return NumericKeepType(c, Keep::Down); }
int FnFix(BuiltinCall& c) { return NumericKeepType(c, Keep::TowardZero); }

int FnRound(BuiltinCall& c) {
  if (IsNullArg(c, 0)) {
    RetNull(c);
    return 0;
  }
  int32_t places = 0;
  if (c.Has(1))
    if (int e = ArgLong(c, 1, &places)) return e;
  if (places < 0 || places > 22) return kErrInvalidCall;
  const VARIANT& v = c.Arg(0);
  // Whole numbers have nothing to round and keep their type.
  if (v.vt == VT_I2 || v.vt == VT_I4 || v.vt == VT_UI1) return CopyValue(*c.result, v);
  double d;
  if (int e = ArgDouble(c, 0, &d)) return e;
  double scale = std::pow(10.0, places);
  double x = d * scale;
  // Half to even on the decimal digits as written, not on the binary residue.
  double r = std::nearbyint(x);
  // An exact half was settled by nearbyint, which takes the even neighbour: 2.5 gives 2. Other
  // values are reprinted with 15 digits to recover halves lost in binary. Round(1.015, 2) has x =
  // 101.49999999999999, which prints as 101.5, so r becomes 102 and the result 1.02 instead of
  // 1.01.
  if (std::fabs(x - std::trunc(x)) != 0.5) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.15g", x);
    double y = std::strtod(buf, nullptr);
    r = std::fabs(y - std::trunc(y)) == 0.5 ? std::nearbyint(y) : std::round(y);
  }
  r /= scale;
  // Currency is kept as a count of ten-thousandths, so the rounded value is scaled back to that. A
  // Single stays a Single below, and other types give a Double.
  if (v.vt == VT_CY) {
    Release(*c.result);
    c.result->vt = VT_CY;
    c.result->cyVal.int64 = static_cast<int64_t>(std::nearbyint(r * 10000.0));
    return 0;
  }
  if (v.vt == VT_R4) {
    Release(*c.result);
    c.result->vt = VT_R4;
    c.result->fltVal = static_cast<float>(r);
    return 0;
  }
  SetR8(*c.result, r);
  return 0;
}

int FnSgn(BuiltinCall& c) {
  if (IsNullArg(c, 0)) {
    RetNull(c);
    return 0;
  }
  double d;
  if (int e = ArgDouble(c, 0, &d)) return e;
  SetI2(*c.result, d > 0 ? 1 : d < 0 ? -1 : 0);
  return 0;
}

// Runs one Double function with shared error rules: ok, when given, refuses arguments outside the
// domain as an invalid call, and a result that is not finite is an overflow. Exp(1000) overflows;
// Log(0) is refused.
int MathFn(BuiltinCall& c, double (*fn)(double), bool (*ok)(double)) {
  if (IsNullArg(c, 0)) {
    RetNull(c);
    return 0;
  }
  double d;
  if (int e = ArgDouble(c, 0, &d)) return e;
  // The tests are written as what is allowed, so a NaN argument fails them too.
  if (ok && !ok(d)) return kErrInvalidCall;
  double r = fn(d);
  if (!std::isfinite(r)) return kErrOverflow;
  SetR8(*c.result, r);
  return 0;
}
// The lambdas give MathFn a plain function pointer; std::sqrt and its relatives are overloaded, so
// their names alone would not say which version is meant.
int FnSqr(BuiltinCall& c) { return MathFn(c, [](double d) { return std::sqrt(d); }, [](double d) { return d >= 0; }); }
int FnExp(BuiltinCall& c) { return MathFn(c, [](double d) { return std::exp(d); }, nullptr); }
int FnLog(BuiltinCall& c) { return MathFn(c, [](double d) { return std::log(d); }, [](double d) { return d > 0; }); }
int FnSin(BuiltinCall& c) { return MathFn(c, [](double d) { return std::sin(d); }, nullptr); }
int FnCos(BuiltinCall& c) { return MathFn(c, [](double d) { return std::cos(d); }, nullptr); }
int FnTan(BuiltinCall& c) { return MathFn(c, [](double d) { return std::tan(d); }, nullptr); }
int FnAtn(BuiltinCall& c) { return MathFn(c, [](double d) { return std::atan(d); }, nullptr); }

int FnRnd(BuiltinCall& c) {
  float arg = 1;
  if (c.Has(0)) {
    double d;
    if (int e = ArgDouble(c, 0, &d)) return e;
    // Converting a double beyond the range of float is undefined, so the value is clamped to just
    // inside it first.
    arg = static_cast<float>(std::clamp(d, -3.4e38, 3.4e38));
  }
  Release(*c.result);
  c.result->vt = VT_R4;
  c.result->fltVal = c.vm->engine()->Rnd(arg);
  return 0;
}

int FnRandomize(BuiltinCall& c) {
  double seed = 0;
  if (c.Has(0))
    if (int e = ArgDouble(c, 0, &seed)) return e;
  // The second argument says that no seed was given, which a seed of 0 alone could not tell from
  // an explicit 0.
  c.vm->engine()->Randomize(seed, !c.Has(0));
  SetEmpty(*c.result);
  return 0;
}

// ---- information ------------------------------------------------------------------

int FnIsNumeric(BuiltinCall& c) {
  const VARIANT& v = c.Arg(0);
  bool r;
  switch (v.vt) {
    case VT_EMPTY:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_BOOL:
    case VT_UI1:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT: r = true; break;
    // Text counts as numeric by its content. Dates, Null, objects and arrays fall to the default
    // and are not numeric, while Empty and Boolean are.
    case VT_BSTR: r = TextIsNumeric(StrView(v.bstrVal)); break;
    default: r = false; break;
  }
  SetBool(*c.result, r);
  return 0;
}
int FnIsEmpty(BuiltinCall& c) {
  SetBool(*c.result, c.Arg(0).vt == VT_EMPTY);
  return 0;
}
int FnIsNull(BuiltinCall& c) {
  SetBool(*c.result, c.Arg(0).vt == VT_NULL);
  return 0;
}
int FnIsObject(BuiltinCall& c) {
  // The by-reference bit is removed first, so an object variable answers like an object value. The
  // pointer is not looked at, so Nothing counts as an object too.
  VARTYPE vt = c.Arg(0).vt & static_cast<VARTYPE>(~VT_BYREF);
  SetBool(*c.result, vt == VT_DISPATCH || vt == VT_UNKNOWN);
  return 0;
}
int FnIsArray(BuiltinCall& c) {
  SetBool(*c.result, (c.Arg(0).vt & VT_ARRAY) != 0);
  return 0;
}
int FnIsMissing(BuiltinCall& c) {
  SetBool(*c.result, IsMissing(c.Arg(0)));
  return 0;
}
int FnIsError(BuiltinCall& c) {
  SetBool(*c.result, c.Arg(0).vt == VT_ERROR);
  return 0;
}
int FnIsDate(BuiltinCall& c) {
  const VARIANT& v = c.Arg(0);
  bool r = v.vt == VT_DATE;
  if (v.vt == VT_BSTR) {
    double d;
    std::u16string z(StrView(v.bstrVal));
    // Text that reads as a plain number is refused even where VarDateFromStr would accept it.
    r = SUCCEEDED(VarDateFromStr(z.c_str(), LOCALE_USER_DEFAULT, 0, &d)) && !TextIsNumeric(z);
  }
  SetBool(*c.result, r);
  return 0;
}
int FnTypeName(BuiltinCall& c) { return RetText(c, TypeNameOf(c.Arg(0))); }
int FnVarType(BuiltinCall& c) {
  SetI2(*c.result, static_cast<SHORT>(VarTypeCode(c.Arg(0))));
  return 0;
}

// ---- dates ------------------------------------------------------------------------

int FnNow(BuiltinCall& c) {
  double n = NowAsDate();
  DateParts p;
  SplitDate(n, &p);
  double day;
  DateFromYmd(p.year, p.month, p.day, &day);
  SetDate(*c.result, day + TimeFromHms(p.hour, p.minute, p.second));
  return 0;
}
int FnDate(BuiltinCall& c) {
  SetDate(*c.result, std::floor(NowAsDate()));
  return 0;
}
int FnTime(BuiltinCall& c) {
  double n = NowAsDate();
  DateParts p;
  SplitDate(n, &p);
  SetDate(*c.result, TimeFromHms(p.hour, p.minute, p.second));
  return 0;
}
int FnTimer(BuiltinCall& c) {
  double n = NowAsDate();
  Release(*c.result);
  c.result->vt = VT_R4;
  // Seconds since midnight: a day fraction of 0.5 gives 43200. As a Single, the value moves in
  // steps of 1/128 second late in the day.
  c.result->fltVal = static_cast<float>((n - std::floor(n)) * 86400.0);
  return 0;
}

// The number which picks the part, 0 to 5 from year down to second; anything else means the
// weekday, which also reads the optional first day of the week.
int DatePartOf(BuiltinCall& c, int which) {
  if (IsNullArg(c, 0)) {
    RetNull(c);
    return 0;
  }
  double d;
  if (int e = ToDate(c.args[0], &d)) return e;
  DateParts p;
  if (!SplitDate(d, &p)) return kErrOverflow;
  int v = 0;
  switch (which) {
    case 0: v = p.year; break;
    case 1: v = p.month; break;
    case 2: v = p.day; break;
    case 3: v = p.hour; break;
    case 4: v = p.minute; break;
    case 5: v = p.second; break;
    default: {
      int32_t first = 1;
      if (c.Has(1))
        if (int e = ArgLong(c, 1, &first)) return e;
      if (first < 0 || first > 7) return kErrInvalidCall;
      if (first == 0) first = 1;
      // Counts from the chosen first day. Weekday 4 with first = 2 gives (4 - 2 + 7) % 7 + 1 = 3.
      // The + 7 keeps the left side from going negative, since % keeps the sign: weekday 1 with
      // first = 2 gives 7.
      v = (p.weekday - first + 7) % 7 + 1;
    }
  }
  SetI2(*c.result, static_cast<SHORT>(v));
  return 0;
}
int FnYear(BuiltinCall& c) { return DatePartOf(c, 0); }
int FnMonth(BuiltinCall& c) { return DatePartOf(c, 1); }
int FnDay(BuiltinCall& c) { return DatePartOf(c, 2); }
int FnHour(BuiltinCall& c) { return DatePartOf(c, 3); }
int FnMinute(BuiltinCall& c) { return DatePartOf(c, 4); }
int FnSecond(BuiltinCall& c) { return DatePartOf(c, 5); }
int FnWeekday(BuiltinCall& c) { return DatePartOf(c, 6); }

int FnDateSerial(BuiltinCall& c) {
  int32_t y, m, d;
  if (int e = ArgLong(c, 0, &y)) return e;
  if (int e = ArgLong(c, 1, &m)) return e;
  if (int e = ArgLong(c, 2, &d)) return e;
  // Two-digit years are placed in a century: 29 is 2029 and 30 is 1930. Years from 100 upward and
  // negative ones are passed on as given.
  if (y >= 0 && y < 30) y += 2000;
  else if (y >= 30 && y < 100) y += 1900;
  double r;
  if (!DateFromYmd(y, m, d, &r)) return kErrInvalidCall;
  SetDate(*c.result, r);
  return 0;
}
int FnTimeSerial(BuiltinCall& c) {
  int32_t h, m, s;
  if (int e = ArgLong(c, 0, &h)) return e;
  if (int e = ArgLong(c, 1, &m)) return e;
  if (int e = ArgLong(c, 2, &s)) return e;
  double t = TimeFromHms(h, m, s);
  // Floor leaves a fraction that is never negative, which JoinDateTime then combines with the day:
  // a t of -0.25 splits into day -1 and 0.75.
  double day = std::floor(t);
  SetDate(*c.result, JoinDateTime(day, t - day));
  return 0;
}
int FnDateValue(BuiltinCall& c) {
  double d;
  if (int e = ToDate(c.args[0], &d)) return e;
  SetDate(*c.result, std::trunc(d));
  return 0;
}
int FnTimeValue(BuiltinCall& c) {
  double d;
  if (int e = ToDate(c.args[0], &d)) return e;
  // In automation dates the fraction is a time counted forward even when the day is negative, so
  // -1.25 is day -1 at 0.25, six in the morning. Hence the absolute value.
  SetDate(*c.result, std::fabs(d - std::trunc(d)));
  return 0;
}

// Lower-cases ASCII letters so the interval names can be compared literally.
int IntervalOf(BuiltinCall& c, int i, Text* out) {
  if (int e = ArgText(c, i, out)) return e;
  for (auto& ch : *out)
    if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch + 32);
  return 0;
}

int FnDateAdd(BuiltinCall& c) {
  Text iv;
  double n, d;
  if (int e = IntervalOf(c, 0, &iv)) return e;
  if (int e = ArgDouble(c, 1, &n)) return e;
  if (int e = ToDate(c.args[2], &d)) return e;
  // A fraction of an interval is dropped toward zero, so adding 1.9 days adds 1.
  n = std::trunc(n);
  DateParts p;
  if (!SplitDate(d, &p)) return kErrInvalidCall;
  const double time = std::fabs(d - std::trunc(d));
  double r;
  // Years, quarters and months are counted in calendar months, because their length in days
  // varies. The other intervals have a fixed length and are added as days.
  if (iv == u"yyyy" || iv == u"q" || iv == u"m") {
    double months = iv == u"yyyy" ? n * 12 : iv == u"q" ? n * 3 : n;
    // Keeps the cast to int below in range.
    if (std::fabs(months) > 200000) return kErrInvalidCall;
    int m = p.month + static_cast<int>(months);
    int y = p.year;
    // Carries whole years in either direction. January minus one month gives m = 0: the year drops
    // by (12 - 0) / 12 = 1, and the next line turns m into 12, December.
    y += (m - 1) >= 0 ? (m - 1) / 12 : -((12 - m) / 12);
    m = ((m - 1) % 12 + 12) % 12 + 1;
    static const int kDim[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int dim = kDim[m - 1] + (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0));
    double day;
    // The day is cut to the length of the target month, so January 31 plus one month is the last
    // day of February. The time of day is added back unchanged.
    if (!DateFromYmd(y, m, std::min(p.day, dim), &day)) return kErrInvalidCall;
    r = JoinDateTime(day, time);
  } else {
    double days;
    if (iv == u"d" || iv == u"y" || iv == u"w") {
      days = n;
    } else if (iv == u"ww") {
      days = n * 7;
    } else if (iv == u"h") {
      days = n / 24;
    } else if (iv == u"n") {
      days = n / 1440;
    } else if (iv == u"s") {
      days = n / 86400;
    } else {
      return kErrInvalidCall;
    }
    // Work on the linear time line (day plus time forward), then back to automation's form.
    double t = d < 0 ? std::trunc(d) + time : d;
    double x = t + days;
    // The small offset, under a tenth of a millisecond, lets a sum that falls just short of
    // midnight count as the new day. An x of 0.9999999999 gives day 1, and the slightly negative
    // rest is set to 0 below.
    double day = std::floor(x + 1e-9);
    double frac = x - day;
    if (frac < 1e-9) frac = 0;
    r = JoinDateTime(day, frac);
  }
  // Written as "not inside" so that NaN is refused as well.
  if (!(r >= kMinDate && r <= kMaxDate)) return kErrInvalidCall;
  SetDate(*c.result, r);
  return 0;
}

// Mostly counts the calendar boundaries between two dates, not the time that passed: from December
// 31 to January 1 is one year for "yyyy". The result is negative when the second date is earlier.
int FnDateDiff(BuiltinCall& c) {
  Text iv;
  double a, b;
  if (int e = IntervalOf(c, 0, &iv)) return e;
  if (int e = ToDate(c.args[1], &a)) return e;
  if (int e = ToDate(c.args[2], &b)) return e;
  DateParts pa, pb;
  if (!SplitDate(a, &pa) || !SplitDate(b, &pb)) return kErrInvalidCall;
  // Puts a date on a line where later is always larger. -1.25 means day -1 plus a quarter, so it
  // becomes -0.75, whose floor is again day -1.
  auto linear = [](double d) {
    double day = std::trunc(d);
    return day + std::fabs(d - day);
  };
  double la = linear(a), lb = linear(b);
  double r;
  if (iv == u"yyyy") {
    r = pb.year - pa.year;
  } else if (iv == u"q") {
    r = (pb.year * 4 + (pb.month - 1) / 3) - (pa.year * 4 + (pa.month - 1) / 3);
  } else if (iv == u"m") {
    r = (pb.year * 12 + pb.month) - (pa.year * 12 + pa.month);
  } else if (iv == u"d" || iv == u"y") {
    r = std::floor(lb) - std::floor(la);
  } else if (iv == u"w") {
    // Counts full spans of seven days, where "ww" below counts the week starts passed. From a
    // Saturday to the next day "w" gives 0, while "ww" with weeks starting on Sunday gives 1.
    r = std::trunc((std::floor(lb) - std::floor(la)) / 7);
  } else if (iv == u"ww") {
    int32_t first = 1;
    if (c.Has(3))
      if (int e = ArgLong(c, 3, &first)) return e;
    // An unusable first day falls back to Sunday here, whereas DatePartOf reports an error for it.
    if (first < 1 || first > 7) first = 1;
    auto weekStart = [&](double d, const DateParts& p) { return std::floor(d) - ((p.weekday - first + 7) % 7); };
    r = (weekStart(lb, pb) - weekStart(la, pa)) / 7;
  } else if (iv == u"h") {
    // Hours are stored as binary fractions of a day and can lie a hair below the full hour; the
    // offset keeps such a time from counting as the hour before. Minutes do the same, and seconds
    // are rounded instead.
    r = std::floor(lb * 24 + 1e-7) - std::floor(la * 24 + 1e-7);
  } else if (iv == u"n") {
    r = std::floor(lb * 1440 + 1e-7) - std::floor(la * 1440 + 1e-7);
  } else if (iv == u"s") {
    r = std::llround(lb * 86400) - std::llround(la * 86400);
  } else {
    return kErrInvalidCall;
  }
  // The range is checked before the cast to LONG. Seconds reach this limit after about 68 years.
  if (std::fabs(r) > 2147483647.0) return kErrOverflow;
  SetI4(*c.result, static_cast<LONG>(r));
  return 0;
}

const char* const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
const char* const kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

int FnMonthName(BuiltinCall& c) {
  int32_t m;
  bool abbr = false;
  if (int e = ArgLong(c, 0, &m)) return e;
  if (c.Has(1))
    if (int e = ToBoolean(c.args[1], &abbr)) return e;
  if (m < 1 || m > 12) return kErrInvalidCall;
  Text t = A(kMonthNames[m - 1]);
  return RetText(c, abbr ? t.substr(0, 3) : t);
}
int FnWeekdayName(BuiltinCall& c) {
  int32_t w, first = 1;
  bool abbr = false;
  if (int e = ArgLong(c, 0, &w)) return e;
  if (c.Has(1))
    if (int e = ToBoolean(c.args[1], &abbr)) return e;
  if (c.Has(2))
    if (int e = ArgLong(c, 2, &first)) return e;
  if (first == 0) first = 1;
  if (w < 1 || w > 7 || first < 1 || first > 7) return kErrInvalidCall;
  // Day w is counted from first: w = 1 with first = 2 gives (0 + 1) % 7 = 1, Monday. The names are
  // English whatever the user's locale.
  Text t = A(kDayNames[(w - 1 + first - 1) % 7]);
  return RetText(c, abbr ? t.substr(0, 3) : t);
}

int FnFormat(BuiltinCall& c) {
  Text pattern, out;
  if (c.Has(1))
    if (int e = ArgText(c, 1, &pattern)) return e;
  // Without a second argument the pattern is still empty here, and FormatValue decides what that
  // means.
  if (int e = FormatValue(c.args[0], pattern, &out)) return e;
  return RetText(c, out);
}
// FormatNumber, FormatCurrency, FormatPercent: -1 decimals (or none given)
// stands for the usual two.
int FormatKind(BuiltinCall& c, NumberKind kind) {
  NumberLayout layout;
  if (c.Has(1))
    if (int e = ArgLong(c, 1, &layout.decimals)) return e;
  if (layout.decimals < -1) return kErrInvalidCall;
  // More than 20 decimals also falls back to two and is not refused.
  if (layout.decimals == -1 || layout.decimals > 20) layout.decimals = 2;
  // Maps arguments 2, 3 and 4 to the layout fields in this order. One left out keeps the value
  // that NumberLayout starts with.
  int* const choices[] = {&layout.leadingDigit, &layout.parens, &layout.group};
  for (int i = 0; i < 3; ++i)
    if (c.Has(2 + i))
      if (int e = ArgLong(c, 2 + i, choices[i])) return e;
  Text out;
  if (int e = FormatNumberKind(c.Arg(0), kind, layout, &out)) return e;
  return RetText(c, out);
}
int FnFormatNumber(BuiltinCall& c) { return FormatKind(c, NumberKind::Number); }
int FnFormatCurrency(BuiltinCall& c) { return FormatKind(c, NumberKind::Currency); }
int FnFormatPercent(BuiltinCall& c) { return FormatKind(c, NumberKind::Percent); }
int FnFormatDateTime(BuiltinCall& c) {
  int32_t kind = 0;
  if (c.Has(1))
    if (int e = ArgLong(c, 1, &kind)) return e;
  // Indexed by the vbGeneralDate to vbShortTime constants, 0 to 4, so the order must match
  // kConsts. The range check below precedes the lookup.
  static const char16_t* kPatterns[] = {u"General Date", u"Long Date", u"Short Date", u"Long Time", u"Short Time"};
  if (kind < 0 || kind > 4) return kErrInvalidCall;
  Text out;
  if (int e = FormatValue(c.args[0], kPatterns[kind], &out)) return e;
  return RetText(c, out);
}

// ---- objects, arrays, control ------------------------------------------------------

int FnCreateObject(BuiltinCall& c) {
  Text name;
  if (int e = ArgText(c, 0, &name)) return e;
  CallError ce;
  int e = c.vm->engine()->CreateObject(name, false, c.result, &ce);
  // The description of the failure goes out beside the error code, provided the caller gave a
  // place for it.
  if (e && c.errorText) *c.errorText = ce.description;
  return e;
}

int FnDoEvents(BuiltinCall& c) {
  c.vm->engine()->FireYield();
  SetI2(*c.result, 0);
  return 0;
}

int Bound(BuiltinCall& c, bool upper) {
  const VARIANT& v = c.Arg(0);
  // The type is checked before the union is read as an array pointer; any other type would make
  // that pointer meaningless.
  if (!(v.vt & VT_ARRAY)) return kErrTypeMismatch;
  SAFEARRAY* sa = (v.vt & VT_BYREF) ? *v.pparray : v.parray;
  int32_t dim = 1;
  if (c.Has(1))
    if (int e = ArgLong(c, 1, &dim)) return e;
  int32_t r;
  if (int e = ArrayBound(sa, dim, upper, &r)) return e;
  SetI4(*c.result, r);
  return 0;
}
int FnUBound(BuiltinCall& c) { return Bound(c, true); }
int FnLBound(BuiltinCall& c) { return Bound(c, false); }

int FnIIf(BuiltinCall& c) {
  bool t;
  if (int e = Truth(c.args[0], &t)) return e;
  return CopyValue(*c.result, c.args[t ? 1 : 2]);
}
int FnChoose(BuiltinCall& c) {
  double d;
  if (int e = ArgDouble(c, 0, &d)) return e;
  d = std::trunc(d);
  // The index itself counts in argc, so with three choices argc is 4 and 1 to 3 are valid.
  // Anything outside, NaN included, gives Null and no error. A fraction was dropped above, so 2.9
  // picks the second choice.
  if (!(d >= 1 && d < c.argc)) {
    RetNull(c);
    return 0;
  }
  return CopyValue(*c.result, c.args[static_cast<int>(d)]);
}
int FnSwitch(BuiltinCall& c) {
  // Arguments come in pairs of condition and value, so an odd count is an error.
  if (c.argc % 2) return kErrInvalidCall;
  for (int i = 0; i + 1 < c.argc; i += 2) {
    bool t;
    if (int e = Truth(c.args[i], &t)) return e;
    // The first true condition wins, and the ones after it are not tested, so they cannot raise a
    // conversion error here. With none true the result is Null.
    if (t) return CopyValue(*c.result, c.args[i + 1]);
  }
  RetNull(c);
  return 0;
}
int FnError(BuiltinCall& c) {
  // Without an argument this describes the Vm's current error. Number 0 means no error and gives
  // an empty text.
  int32_t n = c.vm ? c.vm->Err().number : 0;
  if (c.Has(0))
    if (int e = ArgLong(c, 0, &n)) return e;
  return RetText(c, n == 0 ? Text() : ErrorDescription(n));
}
int FnCallersLine(BuiltinCall& c) {
  int32_t level = 0;
  if (c.Has(0))
    if (int e = ArgLong(c, 0, &level)) return e;
  return RetText(c, c.vm->CallersLine(level));
}
int FnStop(BuiltinCall& c) {
  // A breakpoint written in the code: pause when a debugger is attached.
  Engine* eng = c.vm->engine();
  // Outside debug mode the statement has no effect and the script runs on.
  if (eng->DebugMode()) c.vm->SetStep(Vm::StepMode::Into);
  SetEmpty(*c.result);
  return 0;
}

// Each row holds a name, its function, the lowest and highest argument count (-1 for no upper
// limit) and flags. The row position is the id that BuiltinId hands out, so inserting or moving a
// row renumbers the ones after it. Names starting with $ stand for statements such as LSet.
const BuiltinDef kBuiltins[] = {
    {u"Len", FnLen, 1, 1, kPure},
    {u"LenB", FnLenB, 1, 1, kPure},
    {u"LeftB", FnLeftB, 2, 2, kPure | kStringFn},
    {u"RightB", FnRightB, 2, 2, kPure | kStringFn},
    {u"MidB", FnMidB, 2, 3, kPure | kStringFn},
    {u"InStrB", FnInStrB, 2, 4, kPure},
    {u"AscB", FnAscB, 1, 1, kPure},
    {u"ChrB", FnChrB, 1, 1, kPure | kStringFn},
    {u"Left", FnLeft, 2, 2, kPure | kStringFn},
    {u"Right", FnRight, 2, 2, kPure | kStringFn},
    {u"Mid", FnMid, 2, 3, kPure | kStringFn},
    {u"InStr", FnInStr, 2, 4, kPure},
    {u"InStrRev", FnInStrRev, 2, 4, kPure},
    {u"Replace", FnReplace, 3, 6, kPure},
    {u"UCase", FnUCase, 1, 1, kPure | kStringFn},
    {u"LCase", FnLCase, 1, 1, kPure | kStringFn},
    {u"Trim", FnTrim, 1, 1, kPure | kStringFn},
    {u"LTrim", FnLTrim, 1, 1, kPure | kStringFn},
    {u"RTrim", FnRTrim, 1, 1, kPure | kStringFn},
    {u"Space", FnSpace, 1, 1, kPure | kStringFn},
    {u"String", FnString, 2, 2, kPure | kStringFn},
    {u"Chr", FnChr, 1, 1, kPure | kStringFn},
    {u"ChrW", FnChrW, 1, 1, kPure | kStringFn},
    {u"Asc", FnAsc, 1, 1, kPure},
    {u"AscW", FnAsc, 1, 1, kPure},
    {u"StrComp", FnStrComp, 2, 3, kPure},
    {u"StrReverse", FnStrReverse, 1, 1, kPure},
    {u"Split", FnSplit, 1, 4, 0},
    {u"Join", FnJoin, 1, 2, 0},
    {u"Array", FnArray, 0, -1, 0},
    {u"Val", FnVal, 1, 1, kPure},
    {u"Str", FnStr, 1, 1, kPure | kStringFn},
    {u"CStr", FnCStr, 1, 1, kPure},
    {u"CInt", FnCInt, 1, 1, kPure},
    {u"CLng", FnCLng, 1, 1, kPure},
    {u"CSng", FnCSng, 1, 1, kPure},
    {u"CDbl", FnCDbl, 1, 1, kPure},
    {u"CBool", FnCBool, 1, 1, kPure},
    {u"CDate", FnCDate, 1, 1, kPure},
    {u"CByte", FnCByte, 1, 1, kPure},
    {u"CCur", FnCCur, 1, 1, kPure},
    {u"CVar", FnCVar, 1, 1, 0},
    {u"CVErr", FnCVErr, 1, 1, kPure},
    {u"Hex", FnHex, 1, 1, kPure | kStringFn},
    {u"Oct", FnOct, 1, 1, kPure | kStringFn},
    {u"Abs", FnAbs, 1, 1, kPure},
    {u"Int", FnInt, 1, 1, kPure},
    {u"Fix", FnFix, 1, 1, kPure},
    {u"Round", FnRound, 1, 2, kPure},
    {u"Sgn", FnSgn, 1, 1, kPure},
    {u"Sqr", FnSqr, 1, 1, kPure},
    {u"Exp", FnExp, 1, 1, kPure},
    {u"Log", FnLog, 1, 1, kPure},
    {u"Sin", FnSin, 1, 1, kPure},
    {u"Cos", FnCos, 1, 1, kPure},
    {u"Tan", FnTan, 1, 1, kPure},
    {u"Atn", FnAtn, 1, 1, kPure},
    {u"Rnd", FnRnd, 0, 1, 0},
    {u"Randomize", FnRandomize, 0, 1, 0},
    {u"IsNumeric", FnIsNumeric, 1, 1, kPure},
    {u"IsEmpty", FnIsEmpty, 1, 1, kPure},
    {u"IsNull", FnIsNull, 1, 1, kPure},
    {u"IsObject", FnIsObject, 1, 1, 0},
    {u"IsArray", FnIsArray, 1, 1, 0},
    {u"IsDate", FnIsDate, 1, 1, kPure},
    {u"IsMissing", FnIsMissing, 1, 1, 0},
    {u"IsError", FnIsError, 1, 1, 0},
    {u"TypeName", FnTypeName, 1, 1, 0},
    {u"VarType", FnVarType, 1, 1, 0},
    {u"Now", FnNow, 0, 0, 0},
    {u"Date", FnDate, 0, 0, kStringFn},
    {u"Time", FnTime, 0, 0, kStringFn},
    {u"Timer", FnTimer, 0, 0, 0},
    {u"Year", FnYear, 1, 1, kPure},
    {u"Month", FnMonth, 1, 1, kPure},
    {u"Day", FnDay, 1, 1, kPure},
    {u"Hour", FnHour, 1, 1, kPure},
    {u"Minute", FnMinute, 1, 1, kPure},
    {u"Second", FnSecond, 1, 1, kPure},
    {u"Weekday", FnWeekday, 1, 2, kPure},
    {u"DateAdd", FnDateAdd, 3, 3, kPure},
    {u"DateDiff", FnDateDiff, 3, 5, kPure},
    {u"DateSerial", FnDateSerial, 3, 3, kPure},
    {u"TimeSerial", FnTimeSerial, 3, 3, kPure},
    {u"DateValue", FnDateValue, 1, 1, kPure},
    {u"TimeValue", FnTimeValue, 1, 1, kPure},
    {u"MonthName", FnMonthName, 1, 2, kPure},
    {u"WeekdayName", FnWeekdayName, 1, 3, kPure},
    {u"Format", FnFormat, 1, 4, kPure | kStringFn},
    {u"FormatNumber", FnFormatNumber, 1, 5, kPure},
    {u"FormatCurrency", FnFormatCurrency, 1, 5, kPure},
    {u"FormatPercent", FnFormatPercent, 1, 5, kPure},
    {u"FormatDateTime", FnFormatDateTime, 1, 2, kPure},
    {u"CreateObject", FnCreateObject, 1, 2, 0},
    {u"DoEvents", FnDoEvents, 0, 0, 0},
    {u"UBound", FnUBound, 1, 2, 0},
    {u"LBound", FnLBound, 1, 2, 0},
    {u"IIf", FnIIf, 3, 3, kPure},
    {u"Choose", FnChoose, 2, -1, 0},
    {u"Switch", FnSwitch, 2, -1, 0},
    {u"Error", FnError, 0, 1, kStringFn},
    {u"CallersLine", FnCallersLine, 0, 1, 0},
    {u"Stop", FnStop, 0, 0, kCommand},
    {u"$MidStatement", FnMidStatement, 4, 4, 0},
    {u"$LSet", FnLSet, 2, 2, 0},
    {u"$RSet", FnRSet, 2, 2, 0},
    {u"$DebugAssert", FnDebugAssert, 1, 1, 0},
    {u"StrConv", FnStrConv, 2, 3, kPure},
    {u"CDec", FnCDec, 1, 1, kPure},
};

// Built once, on the first call; C++ makes the initialization of such a static thread-safe. Keys
// are folded names, so a lookup must use a folded name too.
const std::unordered_map<std::u16string, int>& Index() {
  static const std::unordered_map<std::u16string, int> map = [] {
    std::unordered_map<std::u16string, int> m;
    for (size_t i = 0; i < sizeof kBuiltins / sizeof kBuiltins[0]; ++i) m.emplace(FoldName(kBuiltins[i].name), static_cast<int>(i));
    return m;
  }();
  return map;
}

// The numeric and Boolean kinds use value, and kind 1 uses text. Kind 4 is a String of one NUL
// character, which a zero-terminated text pointer could not carry, so its text stays null.
struct ConstDef {
  const char16_t* name;
  int kind;  // 0 integer (I4), 1 text, 2 boolean, 3 integer (I2)
  int32_t value;
  const char16_t* text;
};

// vbWide, vbNarrow, vbKatakana and vbHiragana exist as names, but FnStrConv answers their bits
// with kErrInvalidCall.
const ConstDef kConsts[] = {
    {u"vbCrLf", 1, 0, u"\r\n"}, {u"vbCr", 1, 0, u"\r"}, {u"vbLf", 1, 0, u"\n"}, {u"vbNewLine", 1, 0, u"\r\n"},
    {u"vbTab", 1, 0, u"\t"}, {u"vbNullString", 1, 0, u""}, {u"vbNullChar", 4, 0, nullptr}, {u"vbBack", 1, 0, u"\b"},
    {u"vbFormFeed", 1, 0, u"\f"}, {u"vbVerticalTab", 1, 0, u"\v"},
    {u"vbTrue", 3, -1, nullptr}, {u"vbFalse", 3, 0, nullptr}, {u"vbUseDefault", 3, -2, nullptr},
    {u"vbObjectError", 0, static_cast<int32_t>(0x80040000u), nullptr},
    {u"vbBinaryCompare", 0, 0, nullptr}, {u"vbTextCompare", 0, 1, nullptr}, {u"vbDatabaseCompare", 0, 2, nullptr},
    {u"vbEmpty", 0, 0, nullptr}, {u"vbNull", 0, 1, nullptr}, {u"vbInteger", 0, 2, nullptr}, {u"vbLong", 0, 3, nullptr},
    {u"vbSingle", 0, 4, nullptr}, {u"vbDouble", 0, 5, nullptr}, {u"vbCurrency", 0, 6, nullptr},
    {u"vbDate", 0, 7, nullptr}, {u"vbString", 0, 8, nullptr}, {u"vbObject", 0, 9, nullptr}, {u"vbError", 0, 10, nullptr},
    {u"vbBoolean", 0, 11, nullptr}, {u"vbVariant", 0, 12, nullptr}, {u"vbDataObject", 0, 13, nullptr},
    {u"vbDecimal", 0, 14, nullptr}, {u"vbByte", 0, 17, nullptr}, {u"vbArray", 0, 8192, nullptr},
    {u"vbSunday", 0, 1, nullptr}, {u"vbMonday", 0, 2, nullptr}, {u"vbTuesday", 0, 3, nullptr},
    {u"vbWednesday", 0, 4, nullptr}, {u"vbThursday", 0, 5, nullptr}, {u"vbFriday", 0, 6, nullptr},
    {u"vbSaturday", 0, 7, nullptr}, {u"vbUseSystemDayOfWeek", 0, 0, nullptr}, {u"vbFirstJan1", 0, 1, nullptr},
    {u"vbFirstFourDays", 0, 2, nullptr}, {u"vbFirstFullWeek", 0, 3, nullptr}, {u"vbUseSystem", 0, 0, nullptr},
    {u"vbGeneralDate", 0, 0, nullptr}, {u"vbLongDate", 0, 1, nullptr}, {u"vbShortDate", 0, 2, nullptr},
    {u"vbLongTime", 0, 3, nullptr}, {u"vbShortTime", 0, 4, nullptr},
    {u"vbOKOnly", 0, 0, nullptr}, {u"vbOKCancel", 0, 1, nullptr}, {u"vbAbortRetryIgnore", 0, 2, nullptr},
    {u"vbYesNoCancel", 0, 3, nullptr}, {u"vbYesNo", 0, 4, nullptr}, {u"vbRetryCancel", 0, 5, nullptr},
    {u"vbCritical", 0, 16, nullptr}, {u"vbQuestion", 0, 32, nullptr}, {u"vbExclamation", 0, 48, nullptr},
    {u"vbInformation", 0, 64, nullptr}, {u"vbDefaultButton1", 0, 0, nullptr}, {u"vbDefaultButton2", 0, 256, nullptr},
    {u"vbDefaultButton3", 0, 512, nullptr}, {u"vbOK", 0, 1, nullptr}, {u"vbCancel", 0, 2, nullptr},
    {u"vbAbort", 0, 3, nullptr}, {u"vbRetry", 0, 4, nullptr}, {u"vbIgnore", 0, 5, nullptr}, {u"vbYes", 0, 6, nullptr},
    {u"vbNo", 0, 7, nullptr},
    {u"vbUpperCase", 0, 1, nullptr}, {u"vbLowerCase", 0, 2, nullptr}, {u"vbProperCase", 0, 3, nullptr},
    {u"vbWide", 0, 4, nullptr}, {u"vbNarrow", 0, 8, nullptr}, {u"vbKatakana", 0, 16, nullptr},
    {u"vbHiragana", 0, 32, nullptr}, {u"vbUnicode", 0, 64, nullptr}, {u"vbFromUnicode", 0, 128, nullptr},
};

}  // namespace

// The key has to be folded already. The pointer leads into the static table, so it stays valid and
// is not to be freed; an unknown name gives null.
const BuiltinDef* FindBuiltin(const std::u16string& key) {
  auto it = Index().find(key);
  return it == Index().end() ? nullptr : &kBuiltins[it->second];
}
// Works by pointer distance, so def must come from kBuiltins, for example from FindBuiltin, and
// must not be null or a copy of a row.
int BuiltinId(const BuiltinDef* def) { return static_cast<int>(def - kBuiltins); }
// The id is not checked; it must be from 0 to BuiltinCount() - 1.
const BuiltinDef& BuiltinById(int id) { return kBuiltins[id]; }
int BuiltinCount() { return static_cast<int>(sizeof kBuiltins / sizeof kBuiltins[0]); }

// Compares with lower-case names, so the key is expected in folded form. "stop" is in kBuiltins as
// well, marked there as a command.
bool IsKnownCommandName(const std::u16string& key) {
  return key == u"inputbox" || key == u"dialog" || key == u"getfilepath" || key == u"showpopupmenu" || key == u"stop";
}

bool IsBuiltinEnumType(const std::u16string& key) {
  static const char16_t* const kEnums[] = {u"vbcomparemethod", u"vbvartype",     u"vbdayofweek",
                                           u"vbfirstweekofyear", u"vbdatetimeformat", u"vbmsgboxstyle",
                                           u"vbmsgboxresult",  u"vbstrconv",     u"vbtristate"};
  // A leading "vba." is skipped, so the qualified and the plain name both match. The view borrows
  // from key, which outlives this call.
  const std::u16string_view name =
      key.starts_with(u"vba.") ? std::u16string_view(key).substr(4) : std::u16string_view(key);
  for (const char16_t* e : kEnums)
    if (name == e) return true;
  return false;
}

// Takes a folded name and writes the constant to *out. When the name is unknown it returns false
// and leaves *out alone.
bool FindBuiltinConst(const std::u16string& key, VARIANT* out) {
  static const std::unordered_map<std::u16string, const ConstDef*> map = [] {
    std::unordered_map<std::u16string, const ConstDef*> m;
    for (const auto& c : kConsts) m.emplace(FoldName(c.name), &c);
    return m;
  }();
  auto it = map.find(key);
  if (it == map.end()) return false;
  const ConstDef& c = *it->second;
  switch (c.kind) {
    case 0: SetI4(*out, c.value); break;
    case 1: SetString(*out, c.text); break;
    // The length is given explicitly, because a view made from the bare literal would stop at the
    // NUL and be empty.
    case 4: SetString(*out, std::u16string_view(u"\0", 1)); break;
    case 2: SetBool(*out, c.value != 0); break;
    // Kind 3 ends up here and gives an Integer, so vbTrue is an Integer and not a Boolean.
    default: SetI2(*out, static_cast<SHORT>(c.value)); break;
  }
  return true;
}

// Names the type as Basic's TypeName does. For an array it builds a blank value of the element
// type and names that, so an array of VT_I4 gives "Long()".
std::u16string TypeNameOf(const VARIANT& v) {
  const VARIANT& d = Deref(v);
  VARTYPE vt = d.vt & static_cast<VARTYPE>(~VT_BYREF);
  if (vt & VT_ARRAY) {
    VARIANT e;
    e.vt = vt & VT_TYPEMASK;
    e.llVal = 0;
    // Must be caught before the recursive call, where the blank value's null pointer would be
    // named "Nothing".
    if (e.vt == VT_DISPATCH) return u"Object()";
    return TypeNameOf(e) + u"()";
  }
  switch (vt) {
    case VT_EMPTY: return u"Empty";
    case VT_NULL: return u"Null";
    case VT_I2: return u"Integer";
    case VT_I4: return u"Long";
    case VT_R4: return u"Single";
    case VT_R8: return u"Double";
    case VT_CY: return u"Currency";
    case VT_DATE: return u"Date";
    case VT_BSTR: return u"String";
    case VT_BOOL: return u"Boolean";
    case VT_ERROR: return u"Error";
    case VT_DECIMAL: return u"Decimal";
    case VT_UI1: return u"Byte";
    case VT_VARIANT: return u"Variant";
    case VT_UNKNOWN: return u"Unknown";
    case VT_DISPATCH: {
      // An object variable holds a pointer to the object pointer. Once that is followed, null
      // means Nothing, and ObjectTypeName is asked just for a real object.
      IDispatch* p = (d.vt & VT_BYREF) ? *d.ppdispVal : d.pdispVal;
      return p ? ObjectTypeName(p) : u"Nothing";
    }
    default: return u"Unknown";
  }
}

// Drops the by-reference bit but keeps the array bit, so an array of Longs gives 8192 + 3 = 8195,
// that is vbArray + vbLong.
int VarTypeCode(const VARIANT& v) {
  const VARIANT& d = Deref(v);
  VARTYPE vt = d.vt & static_cast<VARTYPE>(~VT_BYREF);
  return vt;
}

}  // namespace vx::script
