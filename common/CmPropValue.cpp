/*
 * Keeps one value under a type number and converts it when it is read. A setter writes the type
 * and the member that belongs to it, and a getter switches on the type to pick that member and
 * convert it. The integer types share their word with the flag bits, so SetFlag also changes what
 * an integer reads as. GetRect and GetPair parse what GetText returns, and so work on the other
 * types too.
 */
#include "common/CmPropValue.h"

#include <cmath>
#include <cstdint>
#include <string_view>

#include "common/VarArgs.h"

namespace {

// A double as an integer of the given range: truncated, clamped at the ends,
// NaN as 0 (a plain cast of an out-of-range double is undefined).
int64_t Truncate(double v, int64_t lo, int64_t hi) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(lo)) return lo;
  // INT64_MAX rounds up to 2^63 as a double, a value the cast cannot hold, so the upper test must
  // include equality.
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(v);
}

LONG ToLongClamped(double v) { return static_cast<LONG>(Truncate(v, INT32_MIN, INT32_MAX)); }

// The decimal value of a part of a text (as the text getters read it).
LONG DecimalOf(std::u16string_view part) {
  // The part is a view with no NUL at its end, so it is copied into a buffer of its own before it
  // is read.
  CstrBuf b;
  if (!b.SetText(part)) return 0;
  return b.ToLong();
}

}  // namespace

CmPropValue::CmPropValue() = default;

CmPropValue::~CmPropValue() { DestroyArray(); }

void CmPropValue::DestroyArray() {
  if (m_pArray) SafeArrayDestroy(m_pArray);
  m_pArray = nullptr;
}

void CmPropValue::SetBool(bool flag) {
  m_nType = kBool;
  m_nBool = flag ? 1 : 0;
}

void CmPropValue::SetBoolValue(LONG word) {
  m_nType = kBool;
  // The word is kept as given, but the getters only test it for zero: a stored -1 reads as 1 from
  // GetLong.
  m_nBool = word;
}

void CmPropValue::SetByte(BYTE v) {
  m_nType = kByte;
  m_dwFlags = v;
}

void CmPropValue::SetUShort(USHORT v) {
  m_nType = kUShort;
  m_dwFlags = v;
}

void CmPropValue::SetULong(ULONG v) {
  m_nType = kULong;
  m_dwFlags = v;
}

bool CmPropValue::SetString(const WCHAR* text) {
  m_nType = kText;
  return m_text.SetText(text ? text : u"");
}

bool CmPropValue::SetStringArg(const VARIANT* arg) {
  try {
    // Converted into a local first, so that a failed conversion leaves the type and the old text
    // untouched.
    CstrBuf text;
    if (!GetArgString(arg, text)) return false;
    m_nType = kText;
    return m_text.SetFromBuf(text);
  } catch (...) {
    return false;
  }
}

void CmPropValue::SetArray(SAFEARRAY* array) {
  // Setting the array already held must not destroy it.
  if (array != m_pArray) DestroyArray();
  m_nType = kArray;
  m_pArray = array;
}

bool CmPropValue::SetRect(const RECT& rect) {
  m_nType = kText;
  return m_text.Format(u"%d,%d,%d,%d", static_cast<int>(rect.left), static_cast<int>(rect.top),
                       static_cast<int>(rect.right), static_cast<int>(rect.bottom));
}

bool CmPropValue::SetPair(int a, int b, WCHAR separator) {
  m_nType = kText;
  return m_text.Format(u"%d%c%d", a, separator, b);
}

void CmPropValue::SetEighths(int v, bool scaled, bool fixed, bool minusOneAllowed) {
  // With minusOneAllowed, -1 is a value of its own and stays an integer; scaled, it would become
  // -0.125. Unscaled or fixed values are also stored as they are.
  if ((minusOneAllowed && v == -1) || !scaled || fixed) {
    m_nType = kULong;
    m_dwFlags = static_cast<DWORD>(v);
  } else {
    m_nType = kDouble;
    m_dValue = v * 0.125;
  }
}

void CmPropValue::SetFlag(DWORD mask, bool on) {
  if (on)
    m_dwFlags |= mask;
  else
    m_dwFlags &= ~mask;
}

void CmPropValue::Clear() {
  m_nType = kEmpty;
  m_dwFlags = 0;
  m_dValue = 0;
  m_nBool = 0;
  m_text.Empty();
  DestroyArray();
}

// A double is tested before any truncation, so 0.5 is true here although GetLong gives 0.
bool CmPropValue::GetBool() const {
  switch (m_nType) {
    case kDouble: return m_dValue != 0;
    case kBool: return m_nBool != 0;
    case kArray: return false;
    case kText:
    case kText30: return m_text.GetLength() > 0 && m_text.ToLong() != 0;
    default: return m_dwFlags != 0;
  }
}

VARIANT_BOOL CmPropValue::GetVariantBool() const { return GetBool() ? VARIANT_TRUE : VARIANT_FALSE; }

BYTE CmPropValue::GetByte() const {
  switch (m_nType) {
    case kDouble:
      // Truncated to 64 bits first, then cut to the low byte: 300.7 gives 300, then 44, and -1.0
      // gives 255.
      return static_cast<BYTE>(static_cast<uint64_t>(Truncate(m_dValue, INT64_MIN, INT64_MAX)) & 0xFF);
    case kBool: return m_nBool != 0 ? 1 : 0;
    case kArray: return 0;
    case kText:
    case kText30: return static_cast<BYTE>(static_cast<DWORD>(m_text.ToLong()) & 0xFF);
    default: return static_cast<BYTE>(m_dwFlags & 0xFF);
  }
}

LONG CmPropValue::GetLong() const {
  switch (m_nType) {
    // Doubles are clamped, so 3e9 reads as 2147483647, while an integer word is reinterpreted:
    // 0xFFFFFFFF reads as -1.
    case kDouble: return ToLongClamped(m_dValue);
    case kBool: return m_nBool != 0 ? 1 : 0;
    case kArray: return 0;
    case kText:
    case kText30: return m_text.ToLong();
    default: return static_cast<LONG>(m_dwFlags);
  }
}

double CmPropValue::GetDouble() const {
  switch (m_nType) {
    case kDouble: return m_dValue;
    case kBool: return m_nBool != 0 ? 1.0 : 0.0;
    case kArray: return 0;
    case kText:
    case kText30: return m_text.ToDouble();
    // The word read as the integer getters read it, so that a -1 kept as an
    // integer (SetEighths) shows as -1.
    default: return static_cast<double>(static_cast<LONG>(m_dwFlags));
  }
}

// Text types return their own buffer; the others are written into m_scratch, which the next such
// call overwrites. Doubles keep four significant digits, and an empty value with no flags set
// reads as "0".
const WCHAR* CmPropValue::GetText() const {
  bool ok = true;
  switch (m_nType) {
    case kText:
    case kText30: return m_text.GetText();
    case kDouble: ok = m_scratch.Format(u"%.4g", m_dValue); break;
    case kBool: ok = m_scratch.SetText(m_nBool != 0 ? u"1" : u"0"); break;
    case kArray: ok = m_scratch.SetText(u""); break;
    default: ok = m_scratch.Format(u"%d", static_cast<int>(static_cast<LONG>(m_dwFlags))); break;
  }
  if (!ok) m_scratch.Empty();
  return m_scratch.GetText();
}

VARIANT_BOOL CmPropValue::HasFlags(DWORD mask) const {
  // Every bit of the mask must be set; a mask of 0 is therefore met by any value.
  return (m_dwFlags & mask) == mask ? VARIANT_TRUE : VARIANT_FALSE;
}

int CmPropValue::GetEighths(bool scaled, bool fixed, bool minusOneAllowed) const {
  // Tested before scaling, so a value of -1.0 returns -1 and not -8. Otherwise this reverses
  // SetEighths: 2.5 gives 20.
  if (minusOneAllowed && GetLong() == -1) return -1;
  if (!scaled || fixed) return GetLong();
  return static_cast<int>(Truncate(GetDouble() * 8, INT32_MIN, INT32_MAX));
}

RECT CmPropValue::GetRect() const {
  // The view points into this object's text buffer, so nothing in the loop may call GetText again.
  // Parts that are missing stay 0, and text after the fourth comma is ignored: "10,20,30" gives a
  // bottom of 0.
  std::u16string_view text = GetText();
  LONG v[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4 && !text.empty(); ++i) {
    size_t comma = text.find(u',');
    v[i] = DecimalOf(text.substr(0, comma));
    text = comma == std::u16string_view::npos ? std::u16string_view() : text.substr(comma + 1);
  }
  RECT r;
  r.left = v[0];
  r.top = v[1];
  r.right = v[2];
  r.bottom = v[3];
  return r;
}

void CmPropValue::GetPair(WCHAR separator, int& a, int& b) const {
  std::u16string_view text = GetText();
  // Split at the first separator only. "640x480" with 'x' gives 640 and 480; without a separator
  // the whole text goes to a, and b is 0.
  size_t at = text.find(separator);
  a = DecimalOf(text.substr(0, at));
  b = at == std::u16string_view::npos ? 0 : DecimalOf(text.substr(at + 1));
}
