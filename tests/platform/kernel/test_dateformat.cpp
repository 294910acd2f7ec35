/*
 * Checks the formatting of dates, times and locale items by comparing each call's text, returned
 * length and last error with tables of expected values. Two helpers turn a formatting call into a
 * string, and one fixed moment is the default input, so a table row has to name just the locale,
 * flags and picture. Further tests cover buffer sizes and rejected arguments, and the case where
 * no time is passed and the clock supplies it. That last case changes the process-wide clock and
 * has to put it back before it ends.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/base/Utf16.h"
#include "platform/kernel/DateFormat.h"

namespace {

// Sunday 1 February 2015, 14:30:05.250
SYSTEMTIME When() {
  SYSTEMTIME st{};
  st.wYear = 2015;
  st.wMonth = 2;
  st.wDay = 1;
  st.wDayOfWeek = 3;  // wrong on purpose: the weekday is worked out from the date
  st.wHour = 14;
  st.wMinute = 30;
  st.wSecond = 5;
  st.wMilliseconds = 250;
  return st;
}

// The call's count includes the terminating NUL, so the text is n - 1 units long. An empty picture
// gives n = 1 and an empty string, while a failed call gives 0 and the visible "<error>", so the
// two cannot be confused in a table.
std::u16string Date(LCID lcid, DWORD flags, const WCHAR* picture, SYSTEMTIME st = When()) {
  WCHAR buf[128];
  int n = GetDateFormatW(lcid, flags, &st, picture, buf, 128);
  return n > 0 ? std::u16string(buf, static_cast<size_t>(n - 1)) : u"<error>";
}

std::u16string Time(LCID lcid, DWORD flags, const WCHAR* picture, SYSTEMTIME st = When()) {
  WCHAR buf[128];
  int n = GetTimeFormatW(lcid, flags, &st, picture, buf, 128);
  return n > 0 ? std::u16string(buf, static_cast<size_t>(n - 1)) : u"<error>";
}

TEST(DateFormat, Dates) {
  struct Case {
    LCID lcid;
    DWORD flags;
    const WCHAR* picture;
    const WCHAR* result;
  };
  // With a null picture the flags choose the locale's own pattern, and flags of 0 mean the short
  // date. With a picture, the length of a run of letters picks the form, and runs longer than the
  // longest form act like it: "ddddd" gives "Sunday" just as "dddd" does. Inside quotes a doubled
  // quote stands for one quote, so 'o''clock' becomes o'clock.
  const Case cases[] = {
      {1033, DATE_SHORTDATE, nullptr, u"2/1/2015"},
      {1033, DATE_LONGDATE, nullptr, u"Sunday, February 01, 2015"},
      {1033, 0, nullptr, u"2/1/2015"},
      {1033, LOCALE_NOUSEROVERRIDE | DATE_SHORTDATE, nullptr, u"2/1/2015"},
      {2057, DATE_SHORTDATE, nullptr, u"01/02/2015"},
      {1031, DATE_SHORTDATE, nullptr, u"01.02.2015"},
      {1031, DATE_LONGDATE, nullptr, u"Sonntag, 1. Februar 2015"},
      {1036, DATE_LONGDATE, nullptr, u"dimanche 1 f\u00E9vrier 2015"},
      {1049, DATE_SHORTDATE, nullptr, u"02/01/2015"},  // no facts for its language: the invariant culture's
      {1043, DATE_SHORTDATE, nullptr, u"1-2-2015"},
      {1053, DATE_SHORTDATE, nullptr, u"2015-02-01"},
      {2067, DATE_LONGDATE, nullptr, u"zondag 1 februari 2015"},  // nl-BE borrows nl-NL's
      {3079, DATE_LONGDATE, nullptr, u"Sonntag, 1. Februar 2015"},  // de-AT borrows de-DE's
      {1033, 0, u"d dd ddd dddd ddddd", u"1 01 Sun Sunday Sunday"},
      {1033, 0, u"M MM MMM MMMM", u"2 02 Feb February"},
      {1033, 0, u"y yy yyyy yyyyy", u"15 15 2015 2015"},
      {1033, 0, u"g", u"A.D."},
      {1033, 0, u"'day' d 'o''clock' ''", u"day 1 o'clock '"},
      {1033, 0, u"yyyy-MM-dd", u"2015-02-01"},
      {1033, 0, u"", u""},
      {1031, 0, u"ddd MMM", u"So Feb"},
  };
  for (const auto& c : cases) EXPECT_EQ(Date(c.lcid, c.flags, c.picture), c.result) << c.lcid << " " << c.flags;

  // 2015 gives 15 for both "y" and "yy". A year ending in 05 tells them apart: 5 without the
  // leading zero, 05 with it.
  SYSTEMTIME y2k{};
  y2k.wYear = 2005;
  y2k.wMonth = 3;
  y2k.wDay = 9;
  EXPECT_EQ(Date(1033, 0, u"y/yy", y2k), u"5/05");
}

TEST(DateFormat, Times) {
  struct Case {
    DWORD flags;
    const WCHAR* picture;
    const WCHAR* result;
  };
  // Dropping a part also drops the separator that belongs to it: without seconds "2:30:05 PM"
  // becomes "2:30 PM", and without the marker "tt h:mm" becomes "2:30" with no leading space.
  // Forcing 24 hours changes just the hour, so the marker stays unless it is switched off as well.
  const Case cases[] = {
      {0, nullptr, u"2:30:05 PM"},
      {LOCALE_NOUSEROVERRIDE, nullptr, u"2:30:05 PM"},
      {TIME_NOSECONDS, nullptr, u"2:30 PM"},
      {TIME_NOMINUTESORSECONDS, nullptr, u"2 PM"},
      {TIME_NOTIMEMARKER, nullptr, u"2:30:05"},
      {TIME_FORCE24HOURFORMAT, nullptr, u"14:30:05 PM"},
      {TIME_FORCE24HOURFORMAT | TIME_NOTIMEMARKER, nullptr, u"14:30:05"},
      {0, u"h hh H HH m mm s ss t tt", u"2 02 14 14 30 30 5 05 P PM"},
      {0, u"tt h:mm", u"PM 2:30"},
      {TIME_NOTIMEMARKER, u"tt h:mm", u"2:30"},
      {0, u"HH'h'mm", u"14h30"},
      {0, u"dd yy", u"dd yy"},  // date codes are plain text here
  };
  for (const auto& c : cases) EXPECT_EQ(Time(1033, c.flags, c.picture), c.result) << c.flags;

  // Hour 0 must read as 12 on a 12-hour clock but as 00 on a 24-hour one. With an empty designator
  // "tt" adds nothing, yet the space before it in the picture is kept, unlike with
  // TIME_NOTIMEMARKER.
  SYSTEMTIME midnight = When();
  midnight.wHour = 0;
  midnight.wMinute = 5;
  EXPECT_EQ(Time(1033, 0, nullptr, midnight), u"12:05:05 AM");
  EXPECT_EQ(Time(1031, 0, nullptr, midnight), u"00:05:05");
  EXPECT_EQ(Time(1031, 0, u"HH:mm tt", midnight), u"00:05 ");  // no designators in German
}

TEST(DateFormat, SizesAndErrors) {
  SYSTEMTIME st = When();
  // Size query, then an exact fit, then one unit short.
  int need = GetDateFormatW(1033, DATE_LONGDATE, &st, nullptr, nullptr, 0);
  ASSERT_EQ(need, 26);  // "Sunday, February 01, 2015" and the NUL
  // Filled with x so that the NUL found at the end must have been written by the call.
  std::u16string buf(static_cast<size_t>(need), u'x');
  EXPECT_EQ(GetDateFormatW(1033, DATE_LONGDATE, &st, nullptr, buf.data(), need), need);
  EXPECT_EQ(buf.back(), u'\0');
  WCHAR small[25];
  // The calls below are told of at most 24 units, so this last one is a guard that shows any write
  // past the stated size.
  small[24] = u'#';
  EXPECT_EQ(GetDateFormatW(1033, DATE_LONGDATE, &st, nullptr, small, 24), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(small[24], u'#');
  EXPECT_EQ(GetTimeFormatW(1033, 0, &st, nullptr, small, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  struct Bad {
    LCID lcid;
    DWORD flags;
    const WCHAR* picture;
    WORD year, month, day;
    DWORD error;
  };
  // An unknown locale or an impossible date is an invalid parameter. Two date styles at once, a
  // style together with a picture, or an unaccepted flag bit is an invalid flag. 2015 is not a
  // leap year, so 29 February fails, and 1600 lies before 1601, where file times begin.
  const Bad bad[] = {
      {9999, 0, nullptr, 2015, 2, 1, ERROR_INVALID_PARAMETER},
      {1033, DATE_SHORTDATE | DATE_LONGDATE, nullptr, 2015, 2, 1, ERROR_INVALID_FLAGS},
      {1033, DATE_SHORTDATE, u"d", 2015, 2, 1, ERROR_INVALID_FLAGS},
      {1033, 0x100, nullptr, 2015, 2, 1, ERROR_INVALID_FLAGS},
      {1033, 0, nullptr, 2015, 2, 29, ERROR_INVALID_PARAMETER},
      {1033, 0, nullptr, 2015, 13, 1, ERROR_INVALID_PARAMETER},
      {1033, 0, nullptr, 1600, 12, 31, ERROR_INVALID_PARAMETER},
  };
  for (const auto& b : bad) {
    SYSTEMTIME d = When();
    d.wYear = b.year;
    d.wMonth = b.month;
    d.wDay = b.day;
    WCHAR out[32];
    EXPECT_EQ(GetDateFormatW(b.lcid, b.flags, &d, b.picture, out, 32), 0) << b.lcid << " " << b.flags;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(b.error)) << b.lcid << " " << b.flags;
  }
  SYSTEMTIME late = When();
  late.wHour = 24;
  WCHAR out[32];
  EXPECT_EQ(GetTimeFormatW(1033, 0, &late, nullptr, out, 32), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetTimeFormatW(1033, 0x100, &st, nullptr, out, 32), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  EXPECT_EQ(GetTimeFormatW(1033, 0, &st, nullptr, out, -1), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(DateFormat, NullTimeIsTheClock) {
  vx::SetVirtualClock(true);  // so that the minute cannot turn between the calls
  vx::SetClockLocalTime(When());
  WCHAR out[32];
  EXPECT_GT(GetDateFormatW(1033, 0, nullptr, u"yyyy-MM-dd", out, 32), 0);
  EXPECT_EQ(std::u16string(out), u"2015-02-01");
  EXPECT_GT(GetTimeFormatW(1033, 0, nullptr, u"HH:mm", out, 32), 0);
  EXPECT_EQ(std::u16string(out), u"14:30");
  // The clock is shared by the whole process, so both settings are undone here. The checks above
  // are EXPECTs, which carry on after a failure, so this is still reached.
  vx::ResetClockLocalTime();
  vx::SetVirtualClock(false);
}

TEST(DateFormat, LocaleItems) {
  struct Case {
    LCID lcid;
    LCTYPE type;
    const WCHAR* text;
  };
  // Name items are numbered consecutively from their first constant. Days start at Monday, so + 6
  // is Sunday, unlike wDayOfWeek, where Sunday is 0.
  const Case cases[] = {
      {1033, LOCALE_SDATE, u"/"},
      {1033, LOCALE_STIME, u":"},
      {1033, LOCALE_SSHORTDATE, u"M/d/yyyy"},
      {1033, LOCALE_SLONGDATE, u"dddd, MMMM dd, yyyy"},
      {1033, LOCALE_STIMEFORMAT | LOCALE_NOUSEROVERRIDE, u"h:mm:ss tt"},
      {1033, LOCALE_S1159, u"AM"},
      {1033, LOCALE_S2359, u"PM"},
      {1033, LOCALE_SDAYNAME1, u"Monday"},
      {1033, LOCALE_SDAYNAME1 + 6, u"Sunday"},
      {1033, LOCALE_SABBREVDAYNAME1 + 2, u"Wed"},
      {1033, LOCALE_SMONTHNAME1 + 11, u"December"},
      {1033, LOCALE_SABBREVMONTHNAME1, u"Jan"},
      {1031, LOCALE_SDATE, u"."},
      {1031, LOCALE_S1159, u""},
      {1031, LOCALE_SMONTHNAME1 + 2, u"M\u00E4rz"},
      {2057, LOCALE_SSHORTDATE, u"dd/MM/yyyy"},
      {1049, LOCALE_SSHORTDATE, u"MM/dd/yyyy"},
      {1049, LOCALE_STIMEFORMAT, u"HH:mm:ss"},
      {1033, LOCALE_IDEFAULTANSICODEPAGE, u"1252"},
  };
  for (const auto& c : cases) {
    WCHAR buf[64] = {};
    int n = GetLocaleInfoW(c.lcid, c.type, buf, 64);
    // The count includes the NUL: "/" returns 2, and the empty German designator returns 1, which
    // keeps it distinct from the 0 of a failure.
    EXPECT_EQ(n, static_cast<int>(WStrLen(c.text)) + 1) << c.lcid << " " << c.type;
    EXPECT_EQ(std::u16string(buf), c.text) << c.lcid << " " << c.type;
  }
  WCHAR buf[4];
  // Four units would hold the one-character separator, so the refusal comes from asking for a text
  // item as a number, not from the buffer size.
  EXPECT_EQ(GetLocaleInfoW(1033, LOCALE_SDATE | LOCALE_RETURN_NUMBER, buf, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  EXPECT_EQ(GetLocaleInfoW(1033, LOCALE_SABBREVMONTHNAME1 + 12, buf, 4), 0);  // past the last month name
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

}  // namespace
