/*
 * Converts between calendar fields, text and automation date doubles. Calendar arithmetic goes
 * through the civil-date helpers, and text goes through OLE Automation. The functions keep no
 * shared state, so call order is free.
 */
#include "platform/script/DateTime.h"

#include <cmath>

#include "platform/base/CivilDate.h"
#include "platform/com/Variant.h"
#include "platform/kernel/Clock.h"

namespace vx::script {
bool DateFromYmd(int year, int month, int day, double* out) {
  long long y = year;
  long long m0 = static_cast<long long>(month) - 1;
  // Floors the month carry, since C++ division truncates toward zero: month 0 gives m0 = -1, a
  // carry of -1 and, below, index 11, December of the previous year.
  y += m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
  m0 = ((m0 % 12) + 12) % 12;
  if (y < 100 || y > 9999) {
    // One more chance: the day may bring it back into range (DateSerial(10000, 1, -1)).
    if (y < 99 || y > 10000) return false;
  }
  // Adding the day as a double keeps extreme day values from overflowing an integer.
  const double days = static_cast<double>(DaysFromCivil(y, static_cast<unsigned>(m0 + 1), 1) - kOleDateEpoch) + day - 1;
  if (days < kMinDate || days > std::floor(kMaxDate)) return false;
  *out = days;
  return true;
}

double TimeFromHms(int hour, int minute, int second) {
  return (static_cast<double>(hour) * 3600.0 + static_cast<double>(minute) * 60.0 + second) / 86400.0;
}

double JoinDateTime(double day, double time) { return JoinOleDate(day, time); }

bool SplitDate(double date, DateParts* out) {
  // The negated test also rejects NaN, which fails both comparisons.
  if (!(date >= kMinDate - 1 && date <= kMaxDate + 1)) return false;
  const int64_t day = OleDateToParts(date, out);
  out->weekday = static_cast<int>(DayOfWeek(day)) + 1;
  out->dayOfYear = static_cast<int>(DayOfYear(day));
  return true;
}

bool ParseDateLiteral(std::u16string_view text, double* out) {
  // The API needs a terminating null, which a view may lack.
  std::u16string z(text);
  return SUCCEEDED(VarDateFromStr(z.c_str(), 0x0409, 0, out));
}

std::u16string FormatDateGeneral(double date) {
  BSTR b = nullptr;
  std::u16string r;
  if (SUCCEEDED(VarBstrFromDate(date, LOCALE_USER_DEFAULT, 0, &b)) && b) r.assign(b, SysStringLen(b));
  SysFreeString(b);
  return r;
}

double NowAsDate() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  double day = 0;
  DateFromYmd(st.wYear, st.wMonth, st.wDay, &day);
  return day + (st.wHour * 3600.0 + st.wMinute * 60.0 + st.wSecond + st.wMilliseconds / 1000.0) / 86400.0;
}

}  // namespace vx::script
