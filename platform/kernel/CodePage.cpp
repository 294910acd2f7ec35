#include "platform/kernel/CodePage.h"

#include <unicode/ucnv.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/Utf16.h"
#include "platform/kernel/Locale.h"

namespace {

// CP_ACP is the ANSI code page of the process locale (Locale.h).
UINT ResolvePage(UINT cp) { return (cp == CP_ACP || cp == CP_OEMCP) ? GetACP() : cp; }

// Opens an ICU converter for a Windows code page under the names ICU knows it by.
UConverter* OpenConverter(UINT cp) {
  char name[32];
  const char* patterns[] = {"windows-%u", "cp%u", "ibm-%u"};
  for (const char* pat : patterns) {
    std::snprintf(name, sizeof name, pat, cp);
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name, &err);
    if (U_SUCCESS(err) && c) return c;
    if (c) ucnv_close(c);
  }
  return nullptr;
}

bool Decode(UINT cp, const char* bytes, size_t n, std::u16string& out) {
  if (cp == CP_UTF8) {
    out = Utf8ToUtf16(std::string_view(bytes, n));
    return true;
  }
  UConverter* c = OpenConverter(cp);
  if (!c) return false;
  out.assign(n * 2 + 2, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = ucnv_toUChars(c, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), bytes,
                              static_cast<int32_t>(n), &err);
  ucnv_close(c);
  if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return false;
  out.resize(static_cast<size_t>(len));
  return true;
}

bool Encode(UINT cp, const WCHAR* text, size_t n, std::string& out, bool* usedDefault) {
  if (usedDefault) *usedDefault = false;
  if (cp == CP_UTF8) {
    out = Utf16ToUtf8(std::u16string_view(text, n));
    return true;
  }
  UConverter* c = OpenConverter(cp);
  if (!c) return false;
  out.assign(n * 4 + 4, '\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = ucnv_fromUChars(c, out.data(), static_cast<int32_t>(out.size()), reinterpret_cast<const UChar*>(text),
                                static_cast<int32_t>(n), &err);
  ucnv_close(c);
  if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return false;
  out.resize(static_cast<size_t>(len));
  return true;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD /*flags*/, const char* bytes, int byteCount, WCHAR* out, int outUnits) {
  if (!bytes || byteCount == 0 || byteCount < -1 || outUnits < 0 || (outUnits > 0 && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminating NUL is converted too and counted in the result.
  size_t n = byteCount == -1 ? std::strlen(bytes) + 1 : static_cast<size_t>(byteCount);
  if (ResolvePage(codePage) == CP_UTF8) {
    // Straight into the caller's buffer: the record codec converts every text
    // field this way. A byte gives at most one unit, so a buffer of n units
    // always fits; a smaller one is measured first and left untouched when short.
    std::string_view in(bytes, n);
    size_t need = outUnits > 0 && static_cast<size_t>(outUnits) >= n ? Utf8ToUtf16Into(in, out, n)
                                                                        : Utf8ToUtf16Into(in, nullptr, 0);
    if (outUnits == 0 || static_cast<size_t>(outUnits) >= n) return static_cast<int>(need);
    if (need > static_cast<size_t>(outUnits)) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    return static_cast<int>(Utf8ToUtf16Into(in, out, need));
  }
  std::u16string w;
  if (!Decode(ResolvePage(codePage), bytes, n, w)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (outUnits == 0) return static_cast<int>(w.size());
  if (w.size() > static_cast<size_t>(outUnits)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, w.data(), w.size() * sizeof(WCHAR));
  return static_cast<int>(w.size());
}

int WideCharToMultiByte(UINT codePage, DWORD /*flags*/, const WCHAR* text, int unitCount, char* out, int outBytes,
                        const char* /*defaultChar*/, BOOL* usedDefault) {
  if (!text || unitCount == 0 || unitCount < -1 || outBytes < 0 || (outBytes > 0 && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = unitCount == -1 ? WStrLen(text) + 1 : static_cast<size_t>(unitCount);
  if (ResolvePage(codePage) == CP_UTF8) {
    // As above: a unit gives at most three bytes (a pair four for two units).
    if (usedDefault) *usedDefault = FALSE;
    std::u16string_view in(text, n);
    size_t need = outBytes > 0 && static_cast<size_t>(outBytes) >= 3 * n ? Utf16ToUtf8Into(in, out, 3 * n)
                                                                          : Utf16ToUtf8Into(in, nullptr, 0);
    if (outBytes == 0 || static_cast<size_t>(outBytes) >= 3 * n) return static_cast<int>(need);
    if (need > static_cast<size_t>(outBytes)) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    return static_cast<int>(Utf16ToUtf8Into(in, out, need));
  }
  std::string b;
  bool used = false;
  if (!Encode(ResolvePage(codePage), text, n, b, &used)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (usedDefault) *usedDefault = used ? TRUE : FALSE;
  if (outBytes == 0) return static_cast<int>(b.size());
  if (b.size() > static_cast<size_t>(outBytes)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, b.data(), b.size());
  return static_cast<int>(b.size());
}
