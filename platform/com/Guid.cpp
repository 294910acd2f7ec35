/*
 * Converts GUIDs to and from text, makes random ones and supplies the task-memory allocator. Both
 * directions of conversion run through one formatter, GuidToString, and one parser wrapper,
 * GuidFromString; the COM-style functions add argument checks, buffers and HRESULTs. Strings
 * returned through out-parameters come from CoTaskMemAlloc, so the caller releases them with
 * CoTaskMemFree.
 */
#include "platform/com/Guid.h"

#include <sys/random.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/base/Utf16.h"
#include "platform/com/Activation.h"

namespace vx {

std::u16string GuidToString(REFGUID g) {
  static const char hex[] = "0123456789ABCDEF";
  std::u16string s;
  s.reserve(38);
  auto put = [&](unsigned long long v, int digits) {
    // Highest nibble first, keeping leading zeros: 0x1A with 4 digits shifts by 12, 8, 4, 0 and
    // gives "001A".
    for (int i = digits - 1; i >= 0; --i) s.push_back(static_cast<char16_t>(hex[(v >> (4 * i)) & 0xF]));
  };
  s.push_back('{');
  put(g.Data1, 8);
  s.push_back('-');
  put(g.Data2, 4);
  s.push_back('-');
  put(g.Data3, 4);
  s.push_back('-');
  put(g.Data4[0], 2);
  put(g.Data4[1], 2);
  s.push_back('-');
  for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
  s.push_back('}');
  return s;
}

bool GuidFromString(const WCHAR* text, GUID* guid) {
  if (!text || !guid) return false;
  GUID g{};
  // Parsing into a local leaves *guid unchanged when the text is malformed.
  if (!guid_detail::ParseGuid(text, WStrLen(text), g)) return false;
  *guid = g;
  return true;
}

}  // namespace vx

int StringFromGUID2(REFGUID guid, LPOLESTR text, int cchMax) {
  // 38 characters plus the NUL; a smaller buffer is left untouched.
  if (!text || cchMax < 39) return 0;
  std::u16string s = vx::GuidToString(guid);
  std::memcpy(text, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
  return 39;
}

HRESULT IIDFromString(LPCOLESTR text, LPIID iid) {
  if (!iid) return E_INVALIDARG;
  // The braced form only, as interface identifiers are always written.
  if (!text || text[0] != u'{' || !vx::GuidFromString(text, iid)) return CO_E_CLASSSTRING;
  return S_OK;
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  if (!clsid) return E_INVALIDARG;
  if (!text) return CO_E_CLASSSTRING;
  if (text[0] == u'{') {
    if (vx::GuidFromString(text, clsid)) return S_OK;
    *clsid = CLSID_NULL;
    return CO_E_CLASSSTRING;
  }
  // Not a class identifier: callers may hand a ProgID here.
  HRESULT hr = CLSIDFromProgID(text, clsid);
  // Every lookup failure is reported as the same code, so the caller cannot tell why a ProgID did
  // not resolve.
  return SUCCEEDED(hr) ? hr : CO_E_CLASSSTRING;
}

static HRESULT TaskString(const std::u16string& s, LPOLESTR* out) {
  if (!out) return E_INVALIDARG;
  *out = static_cast<LPOLESTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(WCHAR)));
  if (!*out) return E_OUTOFMEMORY;
  std::memcpy(*out, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
  return S_OK;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) { return TaskString(vx::GuidToString(clsid), text); }
HRESULT StringFromIID(REFIID iid, LPOLESTR* text) { return TaskString(vx::GuidToString(iid), text); }

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_INVALIDARG;
  BYTE b[16];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    // An error, even an interrupted call, ends the loop; bytes already received are kept and the
    // fallback fills the rest.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < sizeof b) {
    // random_device can throw, and the exception must become an HRESULT here.
    try {
      std::random_device rd;
      for (size_t i = got; i < sizeof b; ++i) b[i] = static_cast<BYTE>(rd());
    } catch (...) {
      return E_FAIL;
    }
  }
  // Keeps the low nibble: 0xB7 becomes 0x47, so the third text group starts with 4.
  b[6] = static_cast<BYTE>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<BYTE>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  guid->Data1 = (DWORD(b[0]) << 24) | (DWORD(b[1]) << 16) | (DWORD(b[2]) << 8) | b[3];
  guid->Data2 = static_cast<WORD>((b[4] << 8) | b[5]);
  guid->Data3 = static_cast<WORD>((b[6] << 8) | b[7]);
  std::memcpy(guid->Data4, b + 8, 8);
  return S_OK;
}

// malloc(0) may return null, which callers would take for exhausted memory.
void* CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }
// Size 0 could make realloc free the block.
void* CoTaskMemRealloc(void* p, SIZE_T size) { return std::realloc(p, size ? size : 1); }
void CoTaskMemFree(void* p) { std::free(p); }
