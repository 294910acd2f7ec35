#include "platform/script/DateTime.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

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

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

int MonthFromName(const std::u16string& w) {
  static const char16_t* kNames[12] = {u"january", u"february", u"march",     u"april",   u"may",      u"june",
                                       u"july",    u"august",   u"september", u"october", u"november", u"december"};
  if (w.size() < 3) return 0;
  for (int i = 0; i < 12; ++i) {
    std::u16string_view n(kNames[i]);
    if (w.size() <= n.size() && n.substr(0, w.size()) == w) return i + 1;
  }
  return 0;
}

int ExpandYear(int y, int digits) {
  if (digits <= 2) return y < 30 ? 2000 + y : 1900 + y;
  return y;
}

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

bool ParseDateText(std::u16string_view text, double* out) {
  struct Part {
    bool number;
    int value;
    int digits;
    std::u16string word;
    char16_t sepAfter;
  };
  std::vector<Part> parts;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    char16_t c = text[i];
    if (c >= u'0' && c <= u'9') {
      long long v = 0;
      int digits = 0;
      while (i < n && text[i] >= u'0' && text[i] <= u'9') {
        if (v < 100000) v = v * 10 + (text[i] - u'0');
        ++digits;
        ++i;
      }
      parts.push_back({true, static_cast<int>(v), digits, {}, 0});
    } else if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) {
      std::u16string w;
      while (i < n && ((text[i] >= u'A' && text[i] <= u'Z') || (text[i] >= u'a' && text[i] <= u'z'))) w += Lower(text[i++]);
      parts.push_back({false, 0, 0, w, 0});
    } else if (c == u' ' || c == u'\t') {
      ++i;
    } else if (c == u'/' || c == u'-' || c == u':' || c == u',' || c == u'.') {
      if (parts.empty() || parts.back().sepAfter != 0) {
        if (c != u',' || parts.empty()) return false;
      }
      parts.back().sepAfter = c;
      ++i;
    } else {
      return false;
    }
  }
  if (parts.empty()) return false;

  // The time: numbers joined by ':' (with the number before the first ':'), then AM/PM.
  int hour = -1, minute = 0, second = 0;
  std::vector<Part> dateParts;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (parts[k].number && parts[k].sepAfter == u':' && hour < 0) {
      if (k + 1 >= parts.size() || !parts[k + 1].number) return false;
      hour = parts[k].value;
      minute = parts[k + 1].value;
      size_t next = k + 2;
      if (parts[k + 1].sepAfter == u':') {
        if (next >= parts.size() || !parts[next].number) return false;
        second = parts[next].value;
        ++next;
      }
      if (next < parts.size() && !parts[next].number) {
        const std::u16string& w = parts[next].word;
        if (w == u"am" || w == u"a" || w == u"pm" || w == u"p") {
          if (hour < 1 || hour > 12) return false;
          const bool pm = w[0] == u'p';
          if (hour == 12) hour = 0;
          if (pm) hour += 12;
          ++next;
        }
      }
      if (hour > 23 || minute > 59 || second > 59) return false;
      k = next - 1;
      continue;
    }
    dateParts.push_back(parts[k]);
  }

  double day = 0;
  if (!dateParts.empty()) {
    int monthName = 0;
    std::vector<Part> nums;
    for (auto& p : dateParts) {
      if (p.number) {
        nums.push_back(p);
      } else {
        int m = MonthFromName(p.word);
        if (m == 0 || monthName != 0) return false;
        monthName = m;
      }
    }
    int y = 0, m = 0, d = 0;
    if (monthName) {
      m = monthName;
      if (nums.size() != 2) return false;
      // "15 Jan 2024", "Jan 15, 2024": the number with four digits (or above 31) is the year.
      if (nums[0].digits >= 3 || nums[0].value > 31) {
        y = ExpandYear(nums[0].value, nums[0].digits);
        d = nums[1].value;
      } else {
        d = nums[0].value;
        y = ExpandYear(nums[1].value, nums[1].digits);
      }
    } else if (nums.size() == 3) {
      if (nums[0].digits >= 3) {
        y = nums[0].value;
        m = nums[1].value;
        d = nums[2].value;
      } else {
        m = nums[0].value;
        d = nums[1].value;
        y = ExpandYear(nums[2].value, nums[2].digits);
        if (m > 12 && d <= 12) std::swap(m, d);
      }
    } else if (nums.size() == 2) {
      DateParts now;
      SplitDate(NowAsDate(), &now);
      if (nums[1].digits >= 3) {
        m = nums[0].value;
        d = 1;
        y = nums[1].value;
      } else {
        m = nums[0].value;
        d = nums[1].value;
        y = now.year;
      }
    } else {
      return false;
    }
    if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return false;
    if (!DateFromYmd(y, m, d, &day)) return false;
  } else if (hour < 0) {
    return false;
  }
  *out = JoinDateTime(day, hour < 0 ? 0 : TimeFromHms(hour, minute, second));
  return true;
}

std::u16string FormatDateGeneral(double date) {
  DateParts p;
  if (!SplitDate(date, &p)) return u"";
  const bool hasDay = std::trunc(date) != 0;
  const bool hasTime = p.hour != 0 || p.minute != 0 || p.second != 0;
  std::string s;
  char buf[64];
  if (hasDay) {
    snprintf(buf, sizeof buf, "%d/%d/%d", p.month, p.day, p.year);
    s = buf;
  }
  if (hasTime || !hasDay) {
    int h12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
    snprintf(buf, sizeof buf, "%d:%02d:%02d %s", h12, p.minute, p.second, p.hour < 12 ? "AM" : "PM");
    if (!s.empty()) s += ' ';
    s += buf;
  }
  return std::u16string(s.begin(), s.end());
}

double NowAsDate() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const time_t t = system_clock::to_time_t(now);
  struct tm lt;
  localtime_r(&t, &lt);
  double day = 0;
  DateFromYmd(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, &day);
  const double ms = static_cast<double>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  const double secs = lt.tm_hour * 3600.0 + lt.tm_min * 60.0 + lt.tm_sec + ms / 1000.0;
  return day + secs / 86400.0;
}

double SecondsSinceMidnight() {
  double now = NowAsDate();
  return (now - std::floor(now)) * 86400.0;
}

}  // namespace vx::script
