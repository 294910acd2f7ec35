// Automation dates: a double counting days since 30 December 1899, the time of
// day in the fraction. For dates before the epoch the fraction still counts
// forward from midnight (-1.25 is 29 Dec 1899 06:00), as automation defines it.
#pragma once

#include <string>
#include <string_view>

namespace vx::script {

struct DateParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0;
  int weekday = 7;  // 1 = Sunday ... 7 = Saturday
  int dayOfYear = 364;
};

// Valid automation dates run from 1 Jan 100 to 31 Dec 9999.
constexpr double kMinDate = -657434.0;
constexpr double kMaxDate = 2958465.99999999;

// Date of a calendar day; months and days out of range roll over as DateSerial
// does (month 13 is January of the next year, day 0 the last day of the month
// before). False when the result falls outside the valid range.
bool DateFromYmd(int year, int month, int day, double* out);
// Time of day as a fraction; hours, minutes and seconds roll over (may be negative).
double TimeFromHms(int hour, int minute, int second);
// Joins a day and a time of day the way automation stores them (see above).
double JoinDateTime(double day, double time);
bool SplitDate(double date, DateParts* out);

// Reads a date text the way source code writes date literals (US order,
// whatever the locale): "1/15/2024", "2024-01-15 10:30", "10:30:00 PM".
bool ParseDateLiteral(std::u16string_view text, double* out);
// The general date text of the user's locale ("1/15/2024 1:05:09 PM").
std::u16string FormatDateGeneral(double date);

// Local time now on the system clock, as an automation date (with fractions of seconds).
double NowAsDate();

}  // namespace vx::script
