/*
 * Holds one typed value and converts it on reading. A setter records the type and fills the field
 * that belongs to it without resetting the others; the converting getters pick the field by the
 * recorded type, so one left over from an earlier type is not read. GetText does more than read:
 * it writes numbers into the text buffer, leaving the type alone, and GetRect and GetPair parse
 * the text it returns.
 */
#include "client/ui/CuiThemeValue.h"

#include <cstdlib>
#include <string>

#include "platform/base/Utf16.h"

CuiThemeValue::~CuiThemeValue() {
  if (m_pBytes) SafeArrayDestroy(m_pBytes);
}

void CuiThemeValue::Clear() {
  m_dwType = kEmpty;
  m_dwSpare1 = m_dwSpare2 = 0;
  m_dwInt = 0;
  m_dValue = 0;
  m_bValue = 0;
  m_sText.Empty();
  if (m_pBytes) SafeArrayDestroy(m_pBytes);
  m_pBytes = nullptr;
}

void CuiThemeValue::SetBool(bool value) {
  m_dwType = kBool;
  m_bValue = value ? 1 : 0;
}

void CuiThemeValue::SetByte(BYTE value) {
  m_dwType = kByte;
  m_dwInt = value;
}

void CuiThemeValue::SetWord(WORD value) {
  m_dwType = kWord;
  m_dwInt = value;
}

void CuiThemeValue::SetColor(DWORD value) {
  m_dwType = kUInt;
  m_dwInt = value;
}

void CuiThemeValue::SetDouble(double value) {
  m_dwType = kDouble;
  m_dValue = value;
}

void CuiThemeValue::SetText(const WCHAR* text) {
  m_dwType = kText;
  m_sText.SetText(text ? text : u"");
}

void CuiThemeValue::SetBytes(SAFEARRAY* array) {
  // Handing in the array already held must not destroy it, hence the pointer comparison before the
  // old one is freed.
  if (m_pBytes && m_pBytes != array) SafeArrayDestroy(m_pBytes);
  m_dwType = kBytes;
  m_pBytes = array;
}

LONG CuiThemeValue::TextNumber() { return m_sText.IsEmpty() ? 0 : m_sText.ToLong(); }

bool CuiThemeValue::GetBool() {
  switch (m_dwType) {
    case kDouble: return m_dValue != 0.0;
    case kBool: return m_bValue != 0;
    case kBytes: return false;
  }
  if (IsText()) return TextNumber() != 0;
  return m_dwInt != 0;
}

BYTE CuiThemeValue::GetByte() {
  switch (m_dwType) {
    // The step through LONG drops the fraction and lets negative values wrap: -1.0 reads as 255.
    case kDouble: return static_cast<BYTE>(static_cast<LONG>(m_dValue));
    case kBool: return m_bValue ? 1 : 0;
    case kBytes: return 0;
  }
  if (IsText()) return static_cast<BYTE>(TextNumber() & 0xFF);
  return static_cast<BYTE>(m_dwInt & 0xFF);
}

DWORD CuiThemeValue::GetUInt() {
  switch (m_dwType) {
    case kDouble: return static_cast<DWORD>(static_cast<LONG>(m_dValue));
    case kBool: return m_bValue ? 1 : 0;
    case kBytes: return 0;
  }
  if (IsText()) return static_cast<DWORD>(TextNumber());
  return m_dwInt;
}

double CuiThemeValue::GetDouble() {
  switch (m_dwType) {
    case kDouble: return m_dValue;
    case kBool: return m_bValue ? 1.0 : 0.0;
    case kBytes: return 0.0;
  }
  if (IsText()) return m_sText.IsEmpty() ? 0.0 : std::strtod(Utf16ToUtf8(m_sText.GetText()).c_str(), nullptr);
  // Integers are taken as signed here, so a stored 0xFFFFFFFF gives -1.0.
  return static_cast<LONG>(m_dwInt);
}

const WCHAR* CuiThemeValue::GetText() {
  switch (m_dwType) {
    case kDouble: {
      char buf[220];
      // Four significant digits are kept: 12.3456 becomes "12.35" and 12345.6 becomes "1.235e+04".
      std::snprintf(buf, sizeof buf, "%.4g", m_dValue);
      m_sText.SetText(Utf8ToUtf16(std::string(buf).substr(0, 200)).c_str());
      break;
    }
    case kBool:
      m_sText.SetText(m_bValue ? u"1" : u"0");
      break;
    case kBytes:
      return u"";
    case kText:
    case kAnsiText:
      break;
    case kEmpty:
      m_sText.Empty();
      m_sText.AppendInt(0);
      break;
    default:
      m_sText.Empty();
      m_sText.AppendInt(static_cast<LONG>(m_dwInt));
      break;
  }
  return m_sText.GetText();
}

LONG CuiThemeValue::GetSize(bool eighths, bool raw, bool unset) {
  // This test comes before the scaling, which would otherwise turn -1 into -8.
  if (unset && static_cast<LONG>(GetUInt()) == -1) return -1;
  if (!eighths || raw) return static_cast<LONG>(GetUInt());
  // Scaling works on the double so that fractions count: the text "1.5" gives 12. The cast cuts
  // the rest off, so 1.3 gives 10.
  return static_cast<LONG>(GetDouble() * 8.0);
}

namespace {

// The first `n` fields of a text split at `separator`, as decimal integers.
void Fields(const WCHAR* text, WCHAR separator, LONG* out, int n) {
  std::string s = Utf16ToUtf8(text ? text : u"");
  size_t pos = 0;
  for (int i = 0; i < n; ++i) {
    // True once the last field has been taken: "7,8" has size 3, pos becomes 4, and the fields
    // still wanted read 0. After a trailing separator pos equals the size instead, and an empty
    // field is parsed, which also gives 0.
    if (pos > s.size()) {
      out[i] = 0;
      continue;
    }
    size_t end = s.find(static_cast<char>(separator), pos);
    std::string field = s.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    out[i] = std::strtol(field.c_str(), nullptr, 10);
    pos = end == std::string::npos ? s.size() + 1 : end + 1;
  }
}

}  // namespace

RECT CuiThemeValue::GetRect() {
  LONG f[4];
  Fields(GetText(), u',', f, 4);
  return RECT{f[0], f[1], f[2], f[3]};
}

void CuiThemeValue::GetPair(WCHAR separator, LONG& first, LONG& second) {
  LONG f[2];
  Fields(GetText(), separator, f, 2);
  first = f[0];
  second = f[1];
}
