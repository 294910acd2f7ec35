// Building VARIANTs in one expression and describing them as short texts
// ("I2:2", "BSTR:True"), so that tables of cases stay readable.
#pragma once

#include <charconv>
#include <string>

#include "platform/base/Utf16.h"
#include "platform/com/Unknown.h"

namespace vxcomtest {

// The other makers start from this blank value, then set the tag and, where there is a payload,
// the union member that belongs to it.
inline VARIANT MakeEmpty() {
  VARIANT v;
  VariantInit(&v);
  return v;
}
inline VARIANT MakeNull() {
  VARIANT v = MakeEmpty();
  v.vt = VT_NULL;
  return v;
}
inline VARIANT MakeI2(SHORT x) {
  VARIANT v = MakeEmpty();
  v.vt = VT_I2;
  v.iVal = x;
  return v;
}
inline VARIANT MakeI4(LONG x) {
  VARIANT v = MakeEmpty();
  v.vt = VT_I4;
  v.lVal = x;
  return v;
}
inline VARIANT MakeUI1(BYTE x) {
  VARIANT v = MakeEmpty();
  v.vt = VT_UI1;
  v.bVal = x;
  return v;
}
inline VARIANT MakeI8(LONGLONG x) {
  VARIANT v = MakeEmpty();
  v.vt = VT_I8;
  v.llVal = x;
  return v;
}
inline VARIANT MakeR4(float x) {
  VARIANT v = MakeEmpty();
  v.vt = VT_R4;
  v.fltVal = x;
  return v;
}
inline VARIANT MakeR8(double x) {
  VARIANT v = MakeEmpty();
  v.vt = VT_R8;
  v.dblVal = x;
  return v;
}
inline VARIANT MakeDate(double x) {
  VARIANT v = MakeEmpty();
  v.vt = VT_DATE;
  v.date = x;
  return v;
}
inline VARIANT MakeBool(bool b) {
  VARIANT v = MakeEmpty();
  v.vt = VT_BOOL;
  // VARIANT_TRUE is -1 in 16 bits, not 1, so Describe prints a true value as "BOOL:-1".
  v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}
inline VARIANT MakeCy(LONGLONG tenThousandths) {
  VARIANT v = MakeEmpty();
  v.vt = VT_CY;
  // A currency is an integer count of ten-thousandths: 12345 stands for 1.2345, and Describe
  // prints the raw count, "CY:12345".
  v.cyVal.int64 = tenThousandths;
  return v;
}
// The value is mantissa / 10^scale: MakeDec(12345, 2, true) is -123.45 and is described as
// "DEC:-12345e-2".
inline VARIANT MakeDec(ULONGLONG mantissa, BYTE scale, bool neg = false) {
  VARIANT v = MakeEmpty();
  v.decVal.Lo64 = mantissa;
  v.decVal.scale = scale;
  v.decVal.sign = neg ? DECIMAL_NEG : 0;
  // A DECIMAL lies over the whole VARIANT, with its reserved first word on top of vt, so the tag
  // is written after the decimal's fields.
  v.vt = VT_DECIMAL;
  return v;
}
inline VARIANT MakeError(SCODE e) {
  VARIANT v = MakeEmpty();
  v.vt = VT_ERROR;
  v.scode = e;
  return v;
}
// The caller owns the BSTR (VariantClear).
inline VARIANT MakeStr(const char16_t* s) {
  VARIANT v = MakeEmpty();
  v.vt = VT_BSTR;
  // A null s gives a null BSTR under the VT_BSTR tag, which counts as a text of length 0.
  v.bstrVal = SysAllocString(s);
  return v;
}

inline std::string Num(double x) {
  char buf[64];
  // to_chars gives the shortest digits that read back to the same double, whatever the locale (5
  // gives "5", 6.5 gives "6.5"). It writes no NUL, so r.ptr marks the end.
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

// "VT:value" for the scalar types; "VT" alone for EMPTY and NULL.
inline std::string Describe(const VARIANT& v) {
  // The whole tag is compared, flags included, so a reference or an array falls to the default:
  // VT_I4 | VT_BYREF is 0x4003 and prints "VT16387".
  switch (v.vt) {
    case VT_EMPTY: return "EMPTY";
    case VT_NULL: return "NULL";
    case VT_I1: return "I1:" + std::to_string(v.cVal);
    case VT_UI1: return "UI1:" + std::to_string(v.bVal);
    case VT_I2: return "I2:" + std::to_string(v.iVal);
    case VT_UI2: return "UI2:" + std::to_string(v.uiVal);
    case VT_I4: return "I4:" + std::to_string(v.lVal);
    case VT_UI4: return "UI4:" + std::to_string(v.ulVal);
    case VT_INT: return "INT:" + std::to_string(v.intVal);
    case VT_UINT: return "UINT:" + std::to_string(v.uintVal);
    case VT_I8: return "I8:" + std::to_string(v.llVal);
    case VT_UI8: return "UI8:" + std::to_string(v.ullVal);
    // The float is widened to double first, so 0.1f prints the longer digits of its exact value,
    // not "0.1".
    case VT_R4: return "R4:" + Num(v.fltVal);
    case VT_R8: return "R8:" + Num(v.dblVal);
    case VT_DATE: return "DATE:" + Num(v.date);
    case VT_CY: return "CY:" + std::to_string(v.cyVal.int64);
    case VT_BOOL: return "BOOL:" + std::to_string(v.boolVal);
    case VT_ERROR: return "ERROR:" + std::to_string(v.scode);
    // The length comes from the BSTR's prefix, so text after an embedded NUL is kept.
    case VT_BSTR: return "BSTR:" + Utf16ToUtf8(std::u16string(v.bstrVal, SysStringLen(v.bstrVal)));
    case VT_DECIMAL: {
      // The mantissa has 96 bits, more than a 64-bit integer holds: Hi32 supplies the top 32 above
      // Lo64.
      unsigned __int128 m = (static_cast<unsigned __int128>(v.decVal.Hi32) << 64) | v.decVal.Lo64;
      std::string d;
      // Digits come out lowest first and are put in front. The test stands at the end so that a
      // zero mantissa still gives "0".
      do {
        d.insert(d.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
      } while (m);
      // The scale is shown, not applied, so equal values with different scales stay distinct: 1.0
      // is "DEC:10e-1" and 1.00 is "DEC:100e-2".
      return std::string("DEC:") + (v.decVal.sign ? "-" : "") + d + "e-" + std::to_string(v.decVal.scale);
    }
    default: return "VT" + std::to_string(v.vt);
  }
}

}  // namespace vxcomtest
