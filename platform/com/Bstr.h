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
