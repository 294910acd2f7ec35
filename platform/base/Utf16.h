// UTF-16 text helpers. Texts are NUL-terminated arrays of char16_t unless a
// length is given. Null pointers are accepted wherever a text is read and
// behave as the empty text, so callers need no guards of their own.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/base/WinTypes.h"

size_t WStrLen(const WCHAR* s);
// Copies at most room-1 units and always terminates (room > 0). Returns the units copied.
size_t WStrCopy(WCHAR* dst, size_t room, const WCHAR* src);
// Ordinal comparison by code unit; <0, 0, >0.
int WStrCmp(const WCHAR* a, const WCHAR* b);
int WStrNCmp(const WCHAR* a, const WCHAR* b, size_t n);
// Comparison ignoring case by Unicode simple case folding.
int WStrCmpI(const WCHAR* a, const WCHAR* b);
int WStrNCmpI(const WCHAR* a, const WCHAR* b, size_t n);
// First occurrence of a text or a unit; null when absent.
const WCHAR* WStrStr(const WCHAR* hay, const WCHAR* needle);
const WCHAR* WStrStrI(const WCHAR* hay, const WCHAR* needle);
const WCHAR* WStrChr(const WCHAR* s, WCHAR c);
const WCHAR* WStrRChr(const WCHAR* s, WCHAR c);

// Simple case mapping of one code point (surrogate pairs are handled by the callers
// that walk texts; a lone unit maps as itself when it has no mapping).
char32_t WCharFold(char32_t c);
// A text's code points folded: two texts that compare equal ignoring case
// give the same key.
std::u32string WStrFolded(std::u16string_view s);
char32_t WCharUpper(char32_t c);
char32_t WCharLower(char32_t c);
void WStrUpperInPlace(WCHAR* s);
void WStrLowerInPlace(WCHAR* s);

// Conversions for the layer itself and for tests. Invalid UTF-8 sequences and
// lone surrogates become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
std::string Utf16ToUtf8(const WCHAR* s);
// The same into a caller's buffer without a temporary: writes at most `room`
// units (none when out is null) and returns how many the whole text needs.
size_t Utf8ToUtf16Into(std::string_view s, WCHAR* out, size_t room);
size_t Utf16ToUtf8Into(std::u16string_view s, char* out, size_t room);

// ---- Bounded formatting ----------------------------------------------------
// printf-style formatting into a UTF-16 buffer that never writes past `room`
// units (room includes the terminating NUL, which is always written when room > 0).
// Conversions: %s (const WCHAR*), %S (const char*, UTF-8), %c (one unit), %d %i %u %x %X
// with the h, l, ll, I64, z length modifiers, %f %e %E %g %G, %p, %%;
// flags - + space 0 #, widths and precisions, also given as *.
// A null string argument prints as "(null)".
// Returns the number of units the complete result needs, without the NUL
// (as vsnprintf does), so a caller can grow and format again.
int WFormatV(WCHAR* out, size_t room, const WCHAR* format, va_list args);
int WFormat(WCHAR* out, size_t room, const WCHAR* format, ...);
// The same into a growing std::u16string.
std::u16string WFormatStringV(const WCHAR* format, va_list args);
std::u16string WFormatString(const WCHAR* format, ...);
