#include "platform/script/DateTime.h"

#include <cmath>

#include "platform/com/Variant.h"
#include "platform/kernel/Clock.h"

namespace vx::script {
namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (month 1..12).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int* y, int* m, int* d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned dd = doy - (153 * mp + 2) / 5 + 1;
  const unsigned mm = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int>(yy + (mm <= 2));
  *m = static_cast<int>(mm);
  *d = static_cast<int>(dd);
}

const long long kEpoch = DaysFromCivil(1899, 12, 30);

}  // namespace

bool DateFromYmd(int year, int month, int day, double* out) {
  long long y = year;
  long long m0 = static_cast<long long>(month) - 1;
  y += m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
  m0 = ((m0 % 12) + 12) % 12;
  if (y < 100 || y > 9999) {
    // One more chance: the day may bring it back into range (DateSerial(10000, 1, -1)).
    if (y < 99 || y > 10000) return false;
  }
  const double days = static_cast<double>(DaysFromCivil(y, static_cast<unsigned>(m0 + 1), 1) - kEpoch) + day - 1;
  if (days < kMinDate || days > std::floor(kMaxDate)) return false;
  *out = days;
  return true;
}

double TimeFromHms(int hour, int minute, int second) {
  return (static_cast<double>(hour) * 3600.0 + static_cast<double>(minute) * 60.0 + second) / 86400.0;
}

double JoinDateTime(double day, double time) { return day < 0 ? day - time : day + time; }

bool SplitDate(double date, DateParts* out) {
  if (!(date >= kMinDate - 1 && date <= kMaxDate + 1)) return false;
  double day = std::trunc(date);
  double frac = std::fabs(date - day);
  long long secs = std::llround(frac * 86400.0);
  long long dayIndex = static_cast<long long>(day);
  if (secs >= 86400) {
    secs -= 86400;
    dayIndex += 1;
  }
  CivilFromDays(dayIndex + kEpoch, &out->year, &out->month, &out->day);
  out->hour = static_cast<int>(secs / 3600);
  out->minute = static_cast<int>(secs / 60 % 60);
  out->second = static_cast<int>(secs % 60);
  out->weekday = static_cast<int>(((dayIndex % 7) + 7 + 6) % 7) + 1;
  out->dayOfYear = static_cast<int>(dayIndex + kEpoch - DaysFromCivil(out->year, 1, 1)) + 1;
  return true;
}

bool ParseDateLiteral(std::u16string_view text, double* out) {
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
