#include "platform/base/Utf16.h"

#include <unicode/uchar.h>

#include <cstring>
#include <type_traits>

namespace {

// Reads one code point at s[i] and advances i; a lone surrogate is its own value.
inline char32_t NextCodePoint(const WCHAR* s, size_t& i) {
  char32_t c = s[i++];
  if (c >= 0xD800 && c <= 0xDBFF && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
    c = 0x10000 + ((c - 0xD800) << 10) + (s[i] - 0xDC00);
    ++i;
  }
  return c;
}

const WCHAR kEmpty[1] = {0};
inline const WCHAR* Safe(const WCHAR* s) { return s ? s : kEmpty; }

// Compares by folded code points; `limit` counts units of either text.
int CompareFolded(const WCHAR* a, const WCHAR* b, size_t limit) {
  a = Safe(a);
  b = Safe(b);
  size_t i = 0, j = 0;
  while (i < limit && j < limit) {
    if (!a[i] || !b[j]) return (a[i] ? 1 : 0) - (b[j] ? 1 : 0);
    char32_t ca = WCharFold(NextCodePoint(a, i));
    char32_t cb = WCharFold(NextCodePoint(b, j));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

}  // namespace

size_t WStrLen(const WCHAR* s) {
  if (!s) return 0;
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

size_t WStrCopy(WCHAR* dst, size_t room, const WCHAR* src) {
  if (!dst || room == 0) return 0;
  src = Safe(src);
  size_t n = 0;
  while (n + 1 < room && src[n]) {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = 0;
  return n;
}

int WStrCmp(const WCHAR* a, const WCHAR* b) { return WStrNCmp(a, b, SIZE_MAX); }

int WStrNCmp(const WCHAR* a, const WCHAR* b, size_t n) {
  a = Safe(a);
  b = Safe(b);
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (!a[i]) break;
  }
  return 0;
}

int WStrCmpI(const WCHAR* a, const WCHAR* b) { return CompareFolded(a, b, SIZE_MAX); }
int WStrNCmpI(const WCHAR* a, const WCHAR* b, size_t n) { return CompareFolded(a, b, n); }

const WCHAR* WStrStr(const WCHAR* hay, const WCHAR* needle) {
  if (!hay) return nullptr;
  size_t n = WStrLen(needle);
  if (n == 0) return hay;
  for (const WCHAR* p = hay; *p; ++p)
    if (*p == needle[0] && WStrNCmp(p, needle, n) == 0) return p;
  return nullptr;
}

const WCHAR* WStrStrI(const WCHAR* hay, const WCHAR* needle) {
  if (!hay) return nullptr;
  size_t n = WStrLen(needle);
  if (n == 0) return hay;
  for (const WCHAR* p = hay; *p; ++p)
    if (CompareFolded(p, needle, n) == 0 && WStrLen(p) >= n) return p;
  return nullptr;
}

const WCHAR* WStrChr(const WCHAR* s, WCHAR c) {
  if (!s) return nullptr;
  for (;; ++s) {
    if (*s == c) return s;
    if (!*s) return nullptr;
  }
}

const WCHAR* WStrRChr(const WCHAR* s, WCHAR c) {
  if (!s) return nullptr;
  const WCHAR* hit = nullptr;
  for (;; ++s) {
    if (*s == c) hit = s;
    if (!*s) return hit;
  }
}

char32_t WCharFold(char32_t c) { return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT)); }

std::u32string WStrFolded(std::u16string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(WCharFold(c));
  }
  return out;
}
char32_t WCharUpper(char32_t c) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))); }
char32_t WCharLower(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }

namespace {
// Maps in place; a mapping that would change the unit count (outside the BMP
// boundary) leaves the character alone, so the text never changes length.
template <class F>
void MapInPlace(WCHAR* s, F map) {
  if (!s) return;
  size_t i = 0;
  while (s[i]) {
    size_t start = i;
    char32_t c = NextCodePoint(s, i);
    char32_t m = map(c);
    size_t units = i - start;
    if (units == 1 && m <= 0xFFFF && !(m >= 0xD800 && m <= 0xDFFF)) {
      s[start] = static_cast<WCHAR>(m);
    } else if (units == 2 && m > 0xFFFF) {
      s[start] = static_cast<WCHAR>(0xD800 + ((m - 0x10000) >> 10));
      s[start + 1] = static_cast<WCHAR>(0xDC00 + ((m - 0x10000) & 0x3FF));
    }
  }
}
}  // namespace

void WStrUpperInPlace(WCHAR* s) { MapInPlace(s, WCharUpper); }
void WStrLowerInPlace(WCHAR* s) { MapInPlace(s, WCharLower); }

namespace {

// The one decoder and the one encoder: each hands its output unit by unit to
// `emit`, so that the string builders and the counted writers below agree.
template <class Emit>
void DecodeUtf8(std::string_view s, Emit emit) {
  size_t i = 0;
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = b[i];
    char32_t cp;
    size_t len;
    if (c < 0x80) {
      emit(static_cast<char16_t>(c));
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F;
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F;
      len = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07;
      len = 4;
    } else {
      emit(u'\uFFFD');
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k < len; ++k) {
      if (i + k >= n || (b[i + k] & 0xC0) != 0x80) break;
      cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    bool bad = k < len || (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
               (len == 4 && (cp < 0x10000 || cp > 0x10FFFF));
    if (bad) {
      // One replacement for the broken sequence's lead byte; resynchronise after it.
      emit(u'\uFFFD');
      i += (k < len) ? k : len;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      emit(static_cast<char16_t>(0xD800 + (cp >> 10)));
      emit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      emit(static_cast<char16_t>(cp));
    }
    i += len;
  }
}

template <class Emit>
void EncodeUtf8(std::u16string_view s, Emit emit) {
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c < 0x80) {
      emit(static_cast<char>(c));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x800) {
      emit(static_cast<char>(0xC0 | (c >> 6)));
      emit(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      emit(static_cast<char>(0xE0 | (c >> 12)));
      emit(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      emit(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      emit(static_cast<char>(0xF0 | (c >> 18)));
      emit(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      emit(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      emit(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

// Writes while there is room and counts everything.
template <class T>
struct CountedWriter {
  T* out;
  size_t room;
  size_t count = 0;
  void operator()(T unit) {
    if (count < room) out[count] = unit;
    ++count;
  }
};

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  DecodeUtf8(s, [&out](char16_t u) { out.push_back(u); });
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  EncodeUtf8(s, [&out](char c) { out.push_back(c); });
  return out;
}

// The ASCII run at the start of a text (most texts are nothing else) is one
// unit a byte either way: copied (as far as `room` goes) without decoding. The
// rest starts at a character of its own, so it converts as it would in place.
template <class From, class To>
size_t CopyAsciiRun(const From* in, size_t n, To* out, size_t room) {
  size_t i = 0;
  if (out) {
    const size_t lead = n < room ? n : room;
    for (; i < lead && static_cast<std::make_unsigned_t<From>>(in[i]) < 0x80; ++i) out[i] = static_cast<To>(in[i]);
  } else {
    while (i < n && static_cast<std::make_unsigned_t<From>>(in[i]) < 0x80) ++i;
  }
  return i;
}

size_t Utf8ToUtf16Into(std::string_view s, WCHAR* out, size_t room) {
  const size_t ascii = CopyAsciiRun(s.data(), s.size(), out, room);
  CountedWriter<WCHAR> w{out ? out + ascii : nullptr, out ? room - ascii : 0};
  DecodeUtf8(s.substr(ascii), [&w](char16_t u) { w(u); });
  return ascii + w.count;
}

size_t Utf16ToUtf8Into(std::u16string_view s, char* out, size_t room) {
  const size_t ascii = CopyAsciiRun(s.data(), s.size(), out, room);
  CountedWriter<char> w{out ? out + ascii : nullptr, out ? room - ascii : 0};
  EncodeUtf8(s.substr(ascii), [&w](char c) { w(c); });
  return ascii + w.count;
}

std::string Utf16ToUtf8(const WCHAR* s) { return Utf16ToUtf8(std::u16string_view(Safe(s), WStrLen(s))); }
