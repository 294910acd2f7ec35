// GUIDs: the 16-byte identifiers of classes, interfaces and type libraries,
// their text form "{B20ABC7B-3858-11D6-8F7F-0000861EF01D}", and a way to write
// them as compile-time constants:
//
//   constexpr GUID CLSID_Engine = "{B20ABC7B-3858-11D6-8F7F-0000861EF01D}"_guid;
//   constexpr GUID IID_Other = vx::GuidOf("B20ABC79-3858-11D6-8F7F-0000861EF01D");
//
// (braces optional; a malformed literal does not compile).
#pragma once

#include <cstddef>
#include <string>

#include "platform/com/Bstr.h"
#include "platform/com/ComTypes.h"

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16);

typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;

constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a == b ? TRUE : FALSE; }
inline BOOL IsEqualIID(REFIID a, REFIID b) { return a == b ? TRUE : FALSE; }
inline BOOL IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b ? TRUE : FALSE; }

namespace vx {

namespace guid_detail {
constexpr int HexValue(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces.
// Returns false for anything else; never reads past n units.
template <class Ch>
constexpr bool ParseGuid(const Ch* s, size_t n, GUID& g) {
  if (n == 38) {
    if (s[0] != '{' || s[37] != '}') return false;
    ++s;
    n = 36;
  }
  if (n != 36) return false;
  unsigned long long parts[5] = {};
  constexpr int widths[5] = {8, 4, 4, 4, 12};
  size_t pos = 0;
  for (int p = 0; p < 5; ++p) {
    if (p > 0) {
      if (s[pos] != '-') return false;
      ++pos;
    }
    for (int i = 0; i < widths[p]; ++i, ++pos) {
      int v = HexValue(static_cast<char16_t>(s[pos]));
      if (v < 0) return false;
      parts[p] = parts[p] * 16 + static_cast<unsigned>(v);
    }
  }
  g.Data1 = static_cast<DWORD>(parts[0]);
  g.Data2 = static_cast<WORD>(parts[1]);
  g.Data3 = static_cast<WORD>(parts[2]);
  g.Data4[0] = static_cast<BYTE>(parts[3] >> 8);
  g.Data4[1] = static_cast<BYTE>(parts[3]);
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<BYTE>(parts[4] >> (8 * (5 - i)));
  return true;
}

// Only reached at compile time for a bad literal: the call makes it a hard error.
inline void MalformedGuidLiteral() {}
}  // namespace guid_detail

consteval GUID GuidOf(const char* text) {
  size_t n = 0;
  while (text[n]) ++n;
  GUID g{};
  if (!guid_detail::ParseGuid(text, n, g)) guid_detail::MalformedGuidLiteral();
  return g;
}

}  // namespace vx

consteval GUID operator""_guid(const char* text, size_t n) {
  GUID g{};
  if (!vx::guid_detail::ParseGuid(text, n, g)) vx::guid_detail::MalformedGuidLiteral();
  return g;
}

// Writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (uppercase) with its NUL.
// Returns the units written including the NUL (39), or 0 when cchMax is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR text, int cchMax);
// Reads the braced text form. CO_E_CLASSSTRING for anything else
// (CLSIDFromString also accepts a ProgID, as callers expect).
HRESULT IIDFromString(LPCOLESTR text, LPIID iid);
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
// Text form into a new task-memory string (free it with CoTaskMemFree).
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
// A new random (version 4) GUID.
HRESULT CoCreateGuid(GUID* guid);

// Task memory (the allocator of out-parameters handed across interfaces).
void* CoTaskMemAlloc(SIZE_T size);
void* CoTaskMemRealloc(void* p, SIZE_T size);
void CoTaskMemFree(void* p);

namespace vx {
// The braced uppercase text form.
std::u16string GuidToString(REFGUID guid);
// Parses the text form, braces optional; false for anything else.
bool GuidFromString(const WCHAR* text, GUID* guid);
}  // namespace vx

// ---- Well-known identifiers -----------------------------------------------
inline constexpr GUID GUID_NULL = "00000000-0000-0000-0000-000000000000"_guid;
inline constexpr IID IID_NULL = GUID_NULL;
inline constexpr CLSID CLSID_NULL = GUID_NULL;
inline constexpr IID IID_IUnknown = "00000000-0000-0000-C000-000000000046"_guid;
inline constexpr IID IID_IClassFactory = "00000001-0000-0000-C000-000000000046"_guid;
inline constexpr IID IID_IDispatch = "00020400-0000-0000-C000-000000000046"_guid;
inline constexpr IID IID_ITypeInfo = "00020401-0000-0000-C000-000000000046"_guid;
inline constexpr IID IID_ITypeLib = "00020402-0000-0000-C000-000000000046"_guid;
inline constexpr IID IID_IEnumVARIANT = "00020404-0000-0000-C000-000000000046"_guid;
inline constexpr IID IID_IProvideClassInfo = "B196B283-BAB4-101A-B69C-00AA00341D07"_guid;
inline constexpr IID IID_IConnectionPointContainer = "B196B284-BAB4-101A-B69C-00AA00341D07"_guid;
inline constexpr IID IID_IEnumConnectionPoints = "B196B285-BAB4-101A-B69C-00AA00341D07"_guid;
inline constexpr IID IID_IConnectionPoint = "B196B286-BAB4-101A-B69C-00AA00341D07"_guid;
inline constexpr IID IID_IEnumConnections = "B196B287-BAB4-101A-B69C-00AA00341D07"_guid;
