// Locales: identifiers (LCIDs), the user's default locale, the process locale
// and the few locale items the system reads.
//
// One table (vx::LocaleTable) describes every locale the system knows: its
// LCID, the host locale name it corresponds to, its message-table language
// code, its number separators, its ANSI code page, its date and time facts and
// its words for True and False. Everything that needs a
// fact about a locale (the message table, text conversion, value formatting,
// fonts) reads it from there, so the facts are kept in one place.
//
// The user's default locale comes from the environment (LC_ALL, else LANG, as
// "ll_TT[.codeset][@modifier]"); 1033 (English, United States) when it is unset,
// "C"/"POSIX" or not in the table. The process locale starts as the user's
// default and decides what CP_ACP means (GetACP).
#pragma once

#include <span>

#include "platform/base/WinTypes.h"

typedef DWORD LCTYPE;

#define MAKELANGID(p, s) (static_cast<WORD>((static_cast<WORD>(s) << 10) | static_cast<WORD>(p)))
#define PRIMARYLANGID(lgid) (static_cast<WORD>(lgid) & 0x3FF)
#define SUBLANGID(lgid) (static_cast<WORD>(lgid) >> 10)
#define MAKELCID(lgid, srtid) (static_cast<DWORD>((static_cast<DWORD>(static_cast<WORD>(srtid)) << 16) | static_cast<DWORD>(static_cast<WORD>(lgid))))
#define LANGIDFROMLCID(lcid) (static_cast<WORD>(lcid))
#define SORT_DEFAULT 0x0

#define LOCALE_NEUTRAL 0x0000u
#define LOCALE_INVARIANT 0x007Fu
#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_SYSTEM_DEFAULT 0x0800u

// Flags that may be or'ed into an LCTYPE.
#define LOCALE_NOUSEROVERRIDE 0x80000000u
#define LOCALE_USE_CP_ACP 0x40000000u
#define LOCALE_RETURN_NUMBER 0x20000000u

// Items answered by GetLocaleInfoW.
#define LOCALE_ILANGUAGE 0x00000001u           // LANGID as four hexadecimal digits ("040c")
#define LOCALE_IDEFAULTCODEPAGE 0x0000000Bu    // OEM code page
#define LOCALE_SDECIMAL 0x0000000Eu
#define LOCALE_STHOUSAND 0x0000000Fu
#define LOCALE_IDEFAULTANSICODEPAGE 0x00001004u  // ANSI code page, "0" for Unicode-only locales
#define LOCALE_SISO639LANGNAME 0x00000059u       // "fr"
#define LOCALE_SISO3166CTRYNAME 0x0000005Au      // "FR"
#define LOCALE_SNAME 0x0000005Cu                 // "fr-FR"

namespace vx {

struct LocaleDateTime;  // DateFormat.h

struct LocaleRow {
  LCID lcid;
  // Host locale name as in LANG, without codeset ("fr_FR", "sr_RS@latin").
  const char* hostName;
  // Locale name in the dashed form ("fr-FR", "sr-Latn-CS").
  const WCHAR* name;
  // Two lower-case letters naming the language block of the BTF message table
  // ("fr", "zc", "zt", "iw"), or empty where no block is chosen (every English
  // locale, and Spanish with modern sort 3082).
  char messageCode[3];
  const WCHAR* decimalSeparator;
  const WCHAR* thousandSeparator;
  // 0 for locales that have no ANSI code page (Unicode only).
  UINT ansiCodePage;
  UINT oemCodePage;
  // Separators, pictures and names for dates and times; null where the
  // locale borrows them (see LocaleDateTimeOf).
  const LocaleDateTime* dateTime = nullptr;
  // The local words for the truth values, as automation writes and reads
  // booleans ("Wahr", "Falsch"); null where the locale borrows them (see
  // LocaleBoolNamesOf).
  const WCHAR* trueName = nullptr;
  const WCHAR* falseName = nullptr;
};

// Every known locale, in ascending LCID order.
std::span<const LocaleRow> LocaleTable();
// The row of an LCID (LOCALE_USER_DEFAULT, LOCALE_SYSTEM_DEFAULT and 0 mean the
// user's default, LOCALE_INVARIANT reads as 1033); null when unknown.
const LocaleRow* FindLocale(LCID lcid);
// The LCID of a host locale name such as the environment's ("de_CH.UTF-8",
// "sr_RS@latin", "pt"); 0 when it names no known locale.
LCID LcidFromHostName(const char* hostName);
// The date and time facts of a row; a row without them borrows those of the
// first row of its language that has them, else the invariant culture's.
const LocaleDateTime& LocaleDateTimeOf(const LocaleRow& row);
// The truth-value words of a row, borrowed the same way ("True" and "False"
// where its language has none).
void LocaleBoolNamesOf(const LocaleRow& row, const WCHAR** trueName, const WCHAR** falseName);

// The process locale (used for CP_ACP). Starts as GetUserDefaultLCID().
// Setting 0 returns to the user's default.
void SetProcessLocale(LCID lcid);
LCID GetProcessLocale();

}  // namespace vx

LCID GetUserDefaultLCID();
LCID GetSystemDefaultLCID();
LANGID GetUserDefaultLangID();
LANGID GetSystemDefaultLangID();
LCID GetThreadLocale();

// The ANSI code page of the process locale (1252 when the locale is unknown,
// 65001 for a locale without an ANSI page: the host's texts are UTF-8).
UINT GetACP();
UINT GetOEMCP();
// Whether a byte starts a two-byte character in a code page (932, 936, 949,
// 950; CP_ACP is the process page). Single-byte pages have no lead bytes.
BOOL IsDBCSLeadByteEx(UINT codePage, BYTE testChar);
BOOL IsDBCSLeadByte(BYTE testChar);

// Writes the item with its NUL and returns the units written; with cchData 0
// returns the units needed. LOCALE_RETURN_NUMBER writes the number as a DWORD
// over two units (returns 2). Errors (0 with the last error):
// ERROR_INVALID_PARAMETER for an unknown locale, ERROR_INVALID_FLAGS for an item
// not answered, ERROR_INSUFFICIENT_BUFFER when cchData is too small.
int GetLocaleInfoW(LCID locale, LCTYPE lcType, LPWSTR lcData, int cchData);

#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004L
#endif
