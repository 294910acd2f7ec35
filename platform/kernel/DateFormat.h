// Date and time formatting by locale: GetDateFormatW and GetTimeFormatW with
// pictures or the locale's own formats, and the date and time items of
// GetLocaleInfoW (separators, designators, pictures, day and month names).
//
// The facts come from the one locale table (vx::LocaleTable in Locale.h): each
// row points to a LocaleDateTime set; a row without one borrows the set of its
// language (de-AT answers as de-DE), else the invariant culture's (English
// names, "MM/dd/yyyy", "HH:mm:ss").
//
// Pictures follow the platform's conventions:
//   date: d dd (day), ddd dddd (day name), M MM (month), MMM MMMM (month name),
//         y yy (year in two digits), yyyy (the year), g gg (era);
//   time: h hh (12-hour clock), H HH (24-hour clock), m mm, s ss, t tt (designator).
// Text between single quotes is copied ('' is one quote); every other
// character is copied unchanged.
#pragma once

#include "platform/base/WinTypes.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Locale.h"

#include <string>

// Items answered by GetLocaleInfoW besides those listed in Locale.h.
#define LOCALE_SDATE 0x0000001Du
#define LOCALE_STIME 0x0000001Eu
#define LOCALE_SSHORTDATE 0x0000001Fu
#define LOCALE_SLONGDATE 0x00000020u
#define LOCALE_S1159 0x00000028u  // AM designator
#define LOCALE_S2359 0x00000029u  // PM designator
#define LOCALE_SDAYNAME1 0x0000002Au  // Monday; ...NAME7 (0x30) is Sunday
#define LOCALE_SABBREVDAYNAME1 0x00000031u
#define LOCALE_SMONTHNAME1 0x00000038u  // January; ...NAME12 is 0x43
#define LOCALE_SABBREVMONTHNAME1 0x00000044u
#define LOCALE_STIMEFORMAT 0x00001003u

// GetDateFormatW flags.
#define DATE_SHORTDATE 0x00000001u
#define DATE_LONGDATE 0x00000002u
// GetTimeFormatW flags.
#define TIME_NOMINUTESORSECONDS 0x00000001u
#define TIME_NOSECONDS 0x00000002u
#define TIME_NOTIMEMARKER 0x00000004u
#define TIME_FORCE24HOURFORMAT 0x00000008u

namespace vx {

// The date and time facts of a locale (names in the platform's order: days
// from Monday, months from January).
struct LocaleDateTime {
  const WCHAR* dateSeparator;
  const WCHAR* timeSeparator;
  const WCHAR* shortDate;
  const WCHAR* longDate;
  const WCHAR* timeFormat;
  const WCHAR* am;
  const WCHAR* pm;
  const WCHAR* dayNames[7];
  const WCHAR* abbrevDayNames[7];
  const WCHAR* monthNames[12];
  const WCHAR* abbrevMonthNames[12];
};

// The text of a date or time item of GetLocaleInfoW (item without flag bits);
// false when the item is not one of them.
bool LocaleDateTimeItem(const LocaleRow& row, LCTYPE item, std::u16string& text);

}  // namespace vx

// Both write the text with its NUL and return the units written; with cchDate 0
// they return the units needed. A null time means the current local time. Errors
// (0 with the last error): ERROR_INVALID_PARAMETER for an unknown locale or an
// invalid date or time (years before 1601 included), ERROR_INVALID_FLAGS for
// both DATE_SHORTDATE and DATE_LONGDATE or for those flags with a picture,
// ERROR_INSUFFICIENT_BUFFER when the room is too small. LOCALE_NOUSEROVERRIDE
// is accepted and changes nothing (there are no user overrides).
int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR dateStr, int cchDate);
int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR timeStr, int cchTime);
