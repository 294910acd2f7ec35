/*
 * Keeps one heap text that grows in steps, appends separated fields at its end and reads them back
 * from the front by cutting them in place. Appending goes through Append for bare units, or
 * through OpenField and CloseField for counted fields; reading goes through TakeField, except in
 * NextTo, and the typed readers convert what it returns. The field counter is shared: writing uses
 * it to decide on a separator, GetField to know how many fields to skip. A text built here
 * therefore needs a counter reset, such as SetSeparator, before GetField can number its fields
 * from 1.
 */
#include "common/CdynBuf.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/CmMemory.h"
#include "common/CstrPtr.h"
#include "platform/base/Utf16.h"

namespace {

constexpr int kGrowStep = 256;

bool IsSpace(WCHAR c) { return c == u' ' || (c >= 9 && c <= 13); }

}  // namespace

CdynBuf::CdynBuf(WCHAR separator)
    : m_nFieldCount(0),
      m_nLastSeparator(0),
      m_bExact(separator > 3),
      m_wSeparator(separator),
      m_nReadOffset(0),
      m_nLength(0),
      m_nCapacity(0),
      m_pText(nullptr) {}

CdynBuf::CdynBuf(const WCHAR* text, WCHAR separator) : CdynBuf(separator) { SetText(text); }

CdynBuf::~CdynBuf() { std::free(m_pText); }

const WCHAR* CdynBuf::GetText() { return m_pText ? m_pText : u""; }

bool CdynBuf::SetText(const WCHAR* text) {
  // The read state starts over even when Reserve fails below and the old text stays.
  m_nFieldCount = 0;
  m_nLastSeparator = 0;
  m_nReadOffset = 0;
  int n = static_cast<int>(WStrLen(text));
  if (m_pText && text >= m_pText && text < m_pText + m_nCapacity) {
    // A part of our own text: it fits, and moves to the front.
    std::memmove(m_pText, text, static_cast<size_t>(n) * sizeof(WCHAR));
    m_pText[n] = 0;
    m_nLength = n;
    return true;
  }
  if (!Reserve(n + 1)) return false;
  if (n) std::memcpy(m_pText, text, static_cast<size_t>(n) * sizeof(WCHAR));
  m_pText[n] = 0;
  m_nLength = n;
  return true;
}

bool CdynBuf::AddText(const WCHAR* text) {
  if (!text) return true;
  return Append(text, static_cast<int>(WStrLen(text)));
}

void CdynBuf::Empty() {
  if (m_pText) m_pText[0] = 0;
  m_nLength = 0;
  m_nFieldCount = 0;
  m_nReadOffset = 0;
  m_nLastSeparator = 0;
}

// The read offset stays where it is, so after a change halfway through the text GetField takes the
// next unread field as field 1. A closed group is opened too.
void CdynBuf::SetSeparator(WCHAR code) {
  m_wSeparator = code;
  m_bExact = code > 3;
  m_nFieldCount = 0;
  m_nLastSeparator = 0;
}

// Reserve comes here when n is not below the capacity. From 256 units, a request for 300 gives
// 512, while one for exactly 256 returns with the buffer as it is.
bool CdynBuf::Grow(int n) {
  long long capacity = m_nCapacity;
  while (capacity < n) capacity += kGrowStep;
  if (m_pText && capacity == m_nCapacity) return true;
  if (capacity == 0) capacity = kGrowStep;
  if (capacity > INT32_MAX / 2) return false;
  auto* text = static_cast<WCHAR*>(CmAllocRetry(static_cast<size_t>(capacity) * sizeof(WCHAR)));
  if (!text) return false;  // the user has been told; the text stays as it was
  if (m_pText) std::memcpy(text, m_pText, static_cast<size_t>(m_nCapacity) * sizeof(WCHAR));
  // The new part is zeroed, so a first buffer reads as an empty text before anything is written to
  // it.
  std::memset(text + m_nCapacity, 0, static_cast<size_t>(capacity - m_nCapacity) * sizeof(WCHAR));
  std::free(m_pText);
  m_pText = text;
  m_nCapacity = static_cast<int>(capacity);
  return true;
}

bool CdynBuf::GrowBy(int n) {
  if (m_nLength == 0 && m_pText) m_nLength = static_cast<int>(WStrLen(m_pText));
  if (n < 0 || static_cast<long long>(m_nLength) + n + 1 > INT32_MAX / 2) return false;
  return Reserve(m_nLength + n + 1);
}

bool CdynBuf::IsEmpty() const { return !m_pText || !m_pText[0]; }

bool CdynBuf::FirstCharIs(WCHAR unit) const { return m_pText && m_pText[0] == unit; }

bool CdynBuf::Equals(const WCHAR* text, bool caseSensitive) const {
  if (!text) return false;
  const WCHAR* mine = m_pText ? m_pText : u"";
  return (caseSensitive ? WStrCmp(mine, text) : WStrCmpI(mine, text)) == 0;
}

bool CdynBuf::StartsWith(const WCHAR* text, bool caseSensitive) const {
  if (!text) return false;
  const WCHAR* mine = m_pText ? m_pText : u"";
  size_t n = WStrLen(text);
  return (caseSensitive ? WStrNCmp(mine, text, n) : WStrNCmpI(mine, text, n)) == 0;
}

bool CdynBuf::Delete(int start, int count) {
  if (!m_pText || start < 0) return false;
  if (count < 1) count = 1;
  CstrPtr from(m_pText);
  if (!from.Skip(start) || !from.More()) return false;
  CstrPtr to(from.GetCur());
  to.Skip(count);
  int a = static_cast<int>(from.GetCur() - m_pText);
  int b = static_cast<int>(to.GetCur() - m_pText);
  // The + 1 takes the terminator along. Deleting 2 from position 1 of "abcde" gives a = 1 and b =
  // 3: "de" and its NUL move to index 1, and the length becomes 3.
  std::memmove(m_pText + a, m_pText + b, static_cast<size_t>(m_nLength - b + 1) * sizeof(WCHAR));
  m_nLength -= b - a;
  if (m_nReadOffset > m_nLength) m_nReadOffset = m_nLength;
  return true;
}

void CdynBuf::ReplaceChar(WCHAR unit, WCHAR other) {
  // The loop runs to m_nLength, not to the first NUL, so fields already cut are covered, and a
  // unit of 0 matches the NULs that reading left behind.
  for (int i = 0; i < m_nLength; ++i)
    if (m_pText[i] == unit) m_pText[i] = other;
}

void CdynBuf::RemoveChar(WCHAR unit) {
  int out = 0;
  for (int i = 0; i < m_nLength; ++i)
    if (m_pText[i] != unit) m_pText[out++] = m_pText[i];
  if (m_pText) m_pText[out] = 0;
  m_nLength = out;
  if (m_nReadOffset > m_nLength) m_nReadOffset = m_nLength;
}

// ---------------------------------------------------------------------------
// Writing

bool CdynBuf::Append(const WCHAR* text, int n) {
  if (n <= 0) return true;
  if (static_cast<long long>(m_nLength) + n + 1 > INT32_MAX / 2) return false;
  if (m_pText && text >= m_pText && text < m_pText + m_nCapacity) {
    // Our own units would move when the text grows.
    try {
      std::u16string copy(text, static_cast<size_t>(n));
      return Append(copy.data(), n);
    } catch (...) {
      return false;
    }
  }
  if (!Reserve(m_nLength + n + 1)) return false;
  std::memcpy(m_pText + m_nLength, text, static_cast<size_t>(n) * sizeof(WCHAR));
  m_nLength += n;
  m_pText[m_nLength] = 0;
  return true;
}

// Does not raise the field counter: with a comma, AddField "a", AddSeparator, AddField "b" gives
// "a,,b", an empty field between them.
bool CdynBuf::AddSeparator() { return Append(&m_wSeparator, 1); }

bool CdynBuf::AddFieldN(const WCHAR* text, int n) {
  if (!text) return false;
  int len = 0;
  while (len < n && text[len]) ++len;
  return AddFieldOf(text, len);
}

bool CdynBuf::AddField(const WCHAR* text) {
  if (!text) return false;
  // Measured here: fields are a few units long, and a call into the base
  // library for each costs more than the scan.
  const WCHAR* end = text;
  while (*end) ++end;
  return AddFieldOf(text, static_cast<int>(end - text));
}

bool CdynBuf::AddFieldOf(const WCHAR* text, int len) {
  if (m_pText && text >= m_pText && text < m_pText + m_nCapacity) {
    // Our own units would move when the text grows.
    try {
      std::u16string copy(text, static_cast<size_t>(len));
      return AddFieldOf(copy.c_str(), len);
    } catch (...) {
      return false;
    }
  }
  WCHAR* out = OpenField(len);
  if (!out) return false;
  if (len) std::memcpy(out, text, static_cast<size_t>(len) * sizeof(WCHAR));
  CloseField(out + len);
  return true;
}

// The length moves only in CloseField, but the separator already overwrites the old terminator
// here, so a caller that gets a pointer must fill len units and call CloseField. The 2 extra units
// are the separator and the NUL.
WCHAR* CdynBuf::OpenField(int len) {
  // Separator and field go in together or not at all.
  if (static_cast<long long>(m_nLength) + len + 2 > INT32_MAX / 2 || !Reserve(m_nLength + len + 2)) return nullptr;
  WCHAR* out = m_pText + m_nLength;
  // Only counted fields bring a separator: after AddText "A", a first AddField "B" gives "AB".
  if (m_nFieldCount > 0) *out++ = m_wSeparator;
  return out;
}

void CdynBuf::CloseField(WCHAR* end) {
  *end = 0;
  m_nLength = static_cast<int>(end - m_pText);
  ++m_nFieldCount;
}

bool CdynBuf::AppendNumber(const char* digits, int n) {
  WCHAR* out = OpenField(n);
  if (!out) return false;
  for (int i = 0; i < n; ++i) out[i] = static_cast<WCHAR>(digits[i]);
  CloseField(out + n);
  return true;
}

bool CdynBuf::AddLong(LONG value) {
  char digits[16];
  auto res = std::to_chars(digits, digits + sizeof digits, value);
  return AppendNumber(digits, static_cast<int>(res.ptr - digits));
}

bool CdynBuf::AddHex(DWORD value) {
  char digits[16];
  auto res = std::to_chars(digits, digits + sizeof digits, value, 16);
  return AppendNumber(digits, static_cast<int>(res.ptr - digits));
}

bool CdynBuf::AddBool(bool value) { return AddField(value ? u"1" : u"0"); }

// ---------------------------------------------------------------------------
// Reading

WCHAR* CdynBuf::TakeField() {
  // With separator 3, the text a U+0003 b U+0002 c gives "a", then "b", and records 2. As 2 is
  // below 3, later calls return null before c until EndGroup sets the record to 0.
  if (!m_bExact && m_nLastSeparator != 0 && m_nLastSeparator < m_wSeparator) return nullptr;  // group closed
  // An empty field after a final separator is not returned: once "a" is read from "a," the offset
  // equals the length of 2.
  if (!m_pText || m_nReadOffset >= m_nLength) return nullptr;
  WCHAR* field = m_pText + m_nReadOffset;
  WCHAR* end = m_pText + m_nLength;
  WCHAR* p = field;
  // Two loops rather than one that asks at every unit which rule applies.
  if (m_bExact) {
    const WCHAR separator = m_wSeparator;
    while (p < end && *p != separator && *p != 0) ++p;
  } else {
    // The separator held apart: read through `this`, it would be loaded
    // again at every unit, as the units written could be the member.
    const WCHAR separator = m_wSeparator;
    while (p < end && *p > separator) ++p;
    // A NUL also stops the loop but is not recorded, so it cannot close the group.
    if (p < end && *p != 0) m_nLastSeparator = *p;
  }
  if (p < end) {
    *p = 0;
    ++p;
  }
  m_nReadOffset = static_cast<int>(p - m_pText);
  return field;
}

const WCHAR* CdynBuf::Next(const WCHAR* def) {
  const WCHAR* field = TakeField();
  return field ? field : def;
}

// Ignores the record of the last mark, so it reads on even in a closed group. It also stops at a
// NUL, and returns the rest of the text when the unit is not found.
const WCHAR* CdynBuf::NextTo(WCHAR unit) {
  if (!m_pText || m_nReadOffset >= m_nLength) return u"";
  WCHAR* start = m_pText + m_nReadOffset;
  while (m_nReadOffset < m_nLength) {
    WCHAR c = m_pText[m_nReadOffset++];
    if (c == 0) break;
    if (c == unit) {
      m_pText[m_nReadOffset - 1] = 0;
      break;
    }
  }
  return start;
}

bool CdynBuf::TakeNumber(long long& value) {
  const WCHAR* p = TakeField();
  // Only a missing or empty field counts as no number: "abc" has no digits and gives 0, and "
  // -12x" gives -12.
  if (!p || !*p) return false;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == u'-' || *p == u'+') negative = *p++ == u'-';
  long long n = 0;
  // Later digits are passed over but not added, so the value stays below 10 * 2^40 and cannot
  // overflow.
  for (; *p >= u'0' && *p <= u'9'; ++p)
    if (n < (1ll << 40)) n = n * 10 + (*p - u'0');  // far past 32 bits: stop growing
  value = negative ? -n : n;
  return true;
}

bool CdynBuf::TakeLong(LONG& value) {
  long long n = 0;
  if (!TakeNumber(n)) return false;
  // Keeps the low 32 bits, by way of unsigned types: 4294967295 becomes -1 and 4294967297 becomes
  // 1.
  value = static_cast<LONG>(static_cast<uint32_t>(static_cast<unsigned long long>(n)));
  return true;
}

// lo must not be above hi, as std::clamp requires; def is returned as given, not held to the
// range.
LONG CdynBuf::NextClamped(LONG lo, LONG hi, LONG def) {
  long long n = 0;
  return TakeNumber(n) ? static_cast<LONG>(std::clamp<long long>(n, lo, hi)) : def;
}

LONG CdynBuf::NextLong(LONG def) {
  LONG v;
  return TakeLong(v) ? v : def;
}

SHORT CdynBuf::NextShort(SHORT def) {
  LONG v;
  // Only the low 16 bits are kept: 70000 gives 4464.
  return TakeLong(v) ? static_cast<SHORT>(v) : def;
}

BYTE CdynBuf::NextByte(BYTE def) {
  LONG v;
  return TakeLong(v) ? static_cast<BYTE>(v) : def;
}

bool CdynBuf::NextBool(bool def) {
  LONG v;
  return TakeLong(v) ? v != 0 : def;
}

double CdynBuf::NextDouble(double def) {
  const WCHAR* p = TakeField();
  if (!p || !*p) return def;
  while (IsSpace(*p)) ++p;
  // std::from_chars accepts a minus sign but no plus, so a plus is stepped over first.
  if (*p == u'+') ++p;
  char ascii[64];
  int n = 0;
  while (n < 63 && p[n] > 0 && p[n] < 0x80) {
    ascii[n] = static_cast<char>(p[n]);
    ++n;
  }
  double value = 0.0;
  std::from_chars(ascii, ascii + n, value);  // the longest number at the start; 0 when none
  return value;
}

DWORD CdynBuf::NextHex(DWORD def) {
  const WCHAR* p = TakeField();
  if (!p || !*p) return def;
  DWORD v = 0;
  for (; *p; ++p) {
    WCHAR c = *p;
    DWORD digit = (c >= u'0' && c <= u'9') ? c - u'0'
                  : (c >= u'A' && c <= u'F') ? c - u'A' + 10
                  : (c >= u'a' && c <= u'f') ? c - u'a' + 10
                                               : 0;
    // Older digits shift out at the top, so of nine digits the last eight remain: "123456789"
    // gives 0x23456789.
    v = (v << 4) | digit;
  }
  return v;
}

void CdynBuf::SkipFields(int n) {
  if (n <= 0) return;
  // Raised by the full n even when the text runs out before n fields are taken.
  m_nFieldCount += n;
  for (int i = 0; i < n; ++i)
    if (!TakeField()) break;
}

// With the counter at 0 and n = 3, two fields are skipped, the counter goes to 3 and the third
// field is returned. Next and the plain readers do not raise the counter, so mixing them in shifts
// the numbering.
const WCHAR* CdynBuf::GetField(int n, const WCHAR* def) {
  SkipFields(n - m_nFieldCount - 1);
  ++m_nFieldCount;
  return Next(def);
}

LONG CdynBuf::GetFieldLong(int n, LONG def) {
  SkipFields(n - m_nFieldCount - 1);
  ++m_nFieldCount;
  return NextLong(def);
}

BYTE CdynBuf::GetFieldByte(int n, BYTE def) {
  SkipFields(n - m_nFieldCount - 1);
  ++m_nFieldCount;
  return NextByte(def);
}

bool CdynBuf::GetFieldBool(int n, bool def) {
  SkipFields(n - m_nFieldCount - 1);
  ++m_nFieldCount;
  return NextBool(def);
}

int CdynBuf::FieldCount() const {
  if (!m_pText || m_nReadOffset >= m_nLength) return 0;
  int n = 1;
  // Only the separator itself is counted. With separator 2 or 3, a lower mark also ends a field in
  // TakeField but adds nothing here.
  for (int i = m_nReadOffset; i < m_nLength; ++i)
    if (m_pText[i] == m_wSeparator) ++n;
  return n;
}

void CdynBuf::EndGroup(WCHAR code) {
  // When the last field ended at this code, the offset is already past it and only the record is
  // cleared. A separator above 3 never sets the record, so there a nonzero code skips one field.
  if (m_pText && m_nReadOffset < m_nLength && m_nLastSeparator != code) {
    while (m_nReadOffset < m_nLength && m_pText[m_nReadOffset] != m_wSeparator) ++m_nReadOffset;
    if (m_nReadOffset < m_nLength) ++m_nReadOffset;
  }
  m_nLastSeparator = 0;
}
