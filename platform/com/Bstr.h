// BSTR: a UTF-16 text preceded by its 4-byte byte length and followed by a NUL.
// The pointer handed out points at the text, so a BSTR reads as a plain
// NUL-terminated text, and may also hold embedded NULs (its length says).
#pragma once

#include "platform/base/WinTypes.h"

typedef WCHAR OLECHAR;
typedef OLECHAR* BSTR;
typedef const OLECHAR* LPCOLESTR;
typedef OLECHAR* LPOLESTR;

// Null for a null text.
BSTR SysAllocString(const OLECHAR* text);
// Copies len units from text (text may be null: the units are zeroed).
BSTR SysAllocStringLen(const OLECHAR* text, UINT len);
// len bytes from a byte string (odd lengths allowed).
BSTR SysAllocStringByteLen(const char* bytes, UINT len);
// Replaces *target by a copy; FALSE on allocation failure (the old text stays).
INT SysReAllocString(BSTR* target, const OLECHAR* text);
INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT len);
void SysFreeString(BSTR s);
// Units, not counting the NUL; 0 for null.
UINT SysStringLen(BSTR s);
UINT SysStringByteLen(BSTR s);

namespace vx {

// An owned BSTR, freed with the holder: a text argument for the length of a
// call, or an out argument (Ref) that the callee fills.
class BstrText {
 public:
  BstrText() = default;
  // A copy of the text; a null text gives an empty BSTR, or a null one with nullWhenNull.
  explicit BstrText(const WCHAR* text, bool nullWhenNull = false)
      : m_b(nullWhenNull && !text ? nullptr : SysAllocString(text ? text : u"")) {}
  ~BstrText() { SysFreeString(m_b); }
  BstrText(const BstrText&) = delete;
  BstrText& operator=(const BstrText&) = delete;
  BSTR Get() const { return m_b; }
  BSTR* Ref() { return &m_b; }
  // The text; "" for a null BSTR.
  const WCHAR* Text() const { return m_b ? m_b : u""; }

 private:
  BSTR m_b = nullptr;
};

}  // namespace vx
