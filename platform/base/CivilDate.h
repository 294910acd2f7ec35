// Calendar arithmetic on the proleptic Gregorian calendar, shared by the clock
// (SYSTEMTIME, FILETIME), automation dates and the script engine's dates, so
// every date in the system is counted one way.
//
// A day number counts days since 1970-01-01 (negative before it). The
// conversions are exact for every year a 64-bit day number holds.
#pragma once

#include <cmath>
#include <cstdint>

namespace vx {

struct CivilDate {
  int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

constexpr bool IsLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// month is 1..12.
constexpr unsigned DaysInMonth(int64_t y, unsigned m) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Day number of a date (month 1..12, day 1..31; not range checked).
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years start in March here, so the leap day falls at the end of a year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

constexpr CivilDate CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// 0 = Sunday ... 6 = Saturday (1970-01-01 was a Thursday).
constexpr unsigned DayOfWeek(int64_t days) { return static_cast<unsigned>(((days % 7) + 11) % 7); }

// 1 for 1 January.
constexpr unsigned DayOfYear(int64_t days) {
  return static_cast<unsigned>(days - DaysFromCivil(CivilFromDays(days).year, 1, 1)) + 1;
}

// ---- Automation (OLE) dates ---------------------------------------------------
// A double counting days since 1899-12-30 with the time of day in the fraction;
// before that day the fraction still counts forward from midnight (-1.25 is
// 29 Dec 1899 06:00).

constexpr int64_t kOleDateEpoch = -25569;  // day number of 1899-12-30

// The day number (since 1970) and the second of the day of an automation date,
// rounded to the second (23:59:59.6 rounds into the next day). The date must be
// finite.
inline void SplitOleDate(double date, int64_t* day, int64_t* second) {
  const double whole = std::trunc(date);
  int64_t secs = std::llround(std::fabs(date - whole) * 86400.0);
  int64_t d = static_cast<int64_t>(whole);
  if (secs >= 86400) {
    secs -= 86400;
    d += 1;
  }
  *day = d + kOleDateEpoch;
  *second = secs;
}

// Splits an automation date into the year, month, day, hour, minute and second
// members of any parts struct that has them (int members); returns the day
// number (since 1970). The date must be finite.
template <class Parts>
int64_t OleDateToParts(double date, Parts* out) {
  int64_t day = 0, secs = 0;
  SplitOleDate(date, &day, &secs);
  const CivilDate c = CivilFromDays(day);
  out->year = static_cast<int>(c.year);
  out->month = static_cast<int>(c.month);
  out->day = static_cast<int>(c.day);
  out->hour = static_cast<int>(secs / 3600);
  out->minute = static_cast<int>(secs / 60 % 60);
  out->second = static_cast<int>(secs % 60);
  return day;
}

// An automation date from its day (days since 1899-12-30, whole) and the
// fraction of the day (0 <= time < 1).
constexpr double JoinOleDate(double day, double time) { return day < 0 ? day - time : day + time; }

}  // namespace vx
