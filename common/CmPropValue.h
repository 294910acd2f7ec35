// The typed value of one property of a screen field or script object (caption,
// colour, size, position, flags, lists). It stores one type, converts on read to
// whatever the caller asks for, and keeps a word of flag bits that is also the
// value of the integer types (so setting an integer replaces the flags).
//
// Sizes and positions are kept in eighths of a layout unit; with scaling on,
// scripts see them as decimal numbers (20 eighths read as 2.5).
#pragma once

#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"
#include "platform/com/Variant.h"

class CmPropValue {
 public:
  // Type numbers (VARIANT types).
  enum : int {
    kEmpty = 0,
    kDouble = 5,
    kBool = 11,
    kByte = 17,
    kUShort = 18,
    kULong = 19,
    kArray = 27,
    kText30 = 30,
    kText = 31,
  };

  CmPropValue();
  virtual ~CmPropValue();
  CmPropValue(const CmPropValue&) = delete;
  CmPropValue& operator=(const CmPropValue&) = delete;

  // Setters set the type and its value; the other fields stay.
  void SetBool(bool flag);
  void SetBoolValue(LONG word);
  void SetByte(BYTE v);
  void SetUShort(USHORT v);
  void SetULong(ULONG v);
  bool SetString(const WCHAR* text);
  // The argument read as text (by reference or by value; a missing or
  // unconvertible argument gives false and leaves the value as it was).
  bool SetStringArg(const VARIANT* arg);
  // Takes ownership of the array (the one held before is destroyed).
  void SetArray(SAFEARRAY* array);
  bool SetRect(const RECT& rect);
  bool SetPair(int a, int b, WCHAR separator);
  void SetEighths(int v, bool scaled, bool fixed, bool minusOneAllowed);
  void SetFlag(DWORD mask, bool on);
  // Type and values 0, text emptied, array destroyed. The index and sub-index
  // of the property stay: they say which property the value belongs to.
  void Clear();

  bool GetBool() const;
  VARIANT_BOOL GetVariantBool() const;
  BYTE GetByte() const;
  LONG GetLong() const;
  double GetDouble() const;
  // The value as text; valid until the next call on this object.
  const WCHAR* GetText() const;
  VARIANT_BOOL HasFlags(DWORD mask) const;
  int GetEighths(bool scaled, bool fixed, bool minusOneAllowed) const;
  RECT GetRect() const;
  void GetPair(WCHAR separator, int& a, int& b) const;

  int GetType() const { return m_nType; }
  DWORD GetFlags() const { return m_dwFlags; }
  SAFEARRAY* GetArray() const { return m_pArray; }
  // Which element of a property the value belongs to (column and row of a cell,
  // for example); 0 for the plain properties.
  void SetIndex(LONG index, LONG subIndex) {
    m_nIndex = index;
    m_nSubIndex = subIndex;
  }
  LONG GetIndex() const { return m_nIndex; }
  LONG GetSubIndex() const { return m_nSubIndex; }

 private:
  bool IsText() const { return m_nType == kText || m_nType == kText30; }
  void DestroyArray();

  int m_nType = kEmpty;
  LONG m_nIndex = 0;
  LONG m_nSubIndex = 0;
  DWORD m_dwFlags = 0;
  double m_dValue = 0;
  LONG m_nBool = 0;
  mutable CstrBuf m_text;  // mutable: reading may adopt a BSTR handed out earlier
  SAFEARRAY* m_pArray = nullptr;
  mutable CstrBuf m_scratch;  // GetText of the non-text types
};
