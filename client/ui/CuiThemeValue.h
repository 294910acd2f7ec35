// One typed value of the theme: empty, a double, a boolean, an integer of 8,
// 16 or 32 bits (colours are 32-bit), a text or a byte array, with the
// conversions every getter makes whatever the type.
//
// Contract: conversions never fail (an unparsable text reads as 0, a byte
// array as 0 or ""). GetText's pointer lives in the value and stays valid
// until the value changes. The caller owns the value; UI thread only.
#pragma once

#include "common/CstrBuf.h"
#include "platform/com/Variant.h"

class CuiThemeValue {
 public:
  enum : DWORD {
    kEmpty = 0,
    kDouble = 5,    // VT_R8
    kBool = 11,     // VT_BOOL
    kByte = 17,     // VT_UI1
    kWord = 18,     // VT_UI2
    kUInt = 19,     // VT_UI4 (colours)
    kBytes = 27,    // VT_SAFEARRAY (images)
    kAnsiText = 30, // VT_LPSTR
    kText = 31,     // VT_LPWSTR
  };

  CuiThemeValue() = default;
  CuiThemeValue(const CuiThemeValue&) = delete;
  CuiThemeValue& operator=(const CuiThemeValue&) = delete;
  virtual ~CuiThemeValue();

  void Clear();
  void SetBool(bool value);
  void SetByte(BYTE value);
  void SetWord(WORD value);
  void SetColor(DWORD value);
  void SetUInt(DWORD value) { SetColor(value); }
  void SetDouble(double value);
  void SetText(const WCHAR* text);
  // Takes the array over (the value destroys it).
  void SetBytes(SAFEARRAY* array);

  DWORD GetType() const { return m_dwType; }
  bool GetBool();
  BYTE GetByte();
  DWORD GetUInt();
  double GetDouble();
  const WCHAR* GetText();
  // Sizes are kept in eighths of a unit: with `eighths` (and not `raw`) the
  // value times 8; with `unset` an integer -1 stays -1.
  LONG GetSize(bool eighths, bool raw, bool unset);
  // "l,t,r,b" (missing fields 0).
  RECT GetRect();
  // Two integers separated by `separator`.
  void GetPair(WCHAR separator, LONG& first, LONG& second);
  SAFEARRAY* GetBytes() const { return m_pBytes; }

  // The spare words the theme keeps with a value.
  DWORD m_dwSpare1 = 0;
  DWORD m_dwSpare2 = 0;

 private:
  bool IsText() const { return m_dwType == kText || m_dwType == kAnsiText; }
  // The text's leading decimal number (0 when there is none).
  LONG TextNumber();

  DWORD m_dwType = kEmpty;
  DWORD m_dwInt = 0;
  double m_dValue = 0;
  BYTE m_bValue = 0;
  CstrBuf m_sText;
  SAFEARRAY* m_pBytes = nullptr;
};
