// Automation dates: days since 30 Dec 1899 in a double, the time of day in the
// fraction, which counts forward from midnight also for days before the epoch
// (-1.25 is 29 Dec 1899 06:00). Texts as the locale writes them.
#include <cmath>
#include <vector>

#include "platform/base/CivilDate.h"
#include "platform/base/Utf16.h"
#include "platform/com/VarInternal.h"

namespace vx::var {

// Turns checked parts into a date and leaves *out alone when a part is out of range. The order of
// tests matters: month is tested before DaysInMonth is asked about it, so that call only sees 1 to
// 12. This is also where ParseDateText gets its calendar check, so 30 Feb fails here.
bool DateFromParts(const DateParts& p, double* out) {
  if (p.year < 100 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 ||
      p.day > static_cast<int>(DaysInMonth(p.year, static_cast<unsigned>(p.month))) || p.hour < 0 || p.hour > 23 ||
      p.minute < 0 || p.minute > 59 || p.second < 0 || p.second > 59)
    return false;
  // The day count and the time of day are worked out apart, since before the epoch the fraction
  // does not simply add to the day. For 29 Dec 1899 06:00 the day is -1 and the fraction 21600 /
  // 86400 = 0.25, which have to join as -1.25, not -0.75.
  double day = static_cast<double>(
      DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day)) - kOleDateEpoch);
  *out = JoinOleDate(day, (p.hour * 3600.0 + p.minute * 60.0 + p.second) / 86400.0);
  return true;
}

bool PartsFromDate(double date, DateParts* out) {
  // The range is tested before the conversion, so OleDateToParts never gets NaN, an infinity or a
  // day outside the supported years.
  if (!std::isfinite(date) || !DateInRange(date)) return false;
  OleDateToParts(date, out);
  // The year is tested again on the finished parts, so true always means a year from 100 to 9999.
  // On false *out may already have been written.
  return out->year >= 100 && out->year <= 9999;
}

// ---- Reading ----------------------------------------------------------------------

namespace {

const char16_t* const kMonths[] = {u"january", u"february", u"march",     u"april",   u"may",      u"june",
                                   u"july",    u"august",   u"september", u"october", u"november", u"december"};
const char16_t* const kWeekdays[] = {u"sunday",   u"monday", u"tuesday", u"wednesday",
                                     u"thursday", u"friday", u"saturday"};

// A month named in full or by its first three letters (plus "Sept"); 0 if none.
int MonthFromWord(const std::u16string& w) {
  // Words of one or two letters name no month, so "a", "p" and "t" keep their other meanings.
  if (w.size() < 3) return 0;
  for (int i = 0; i < 12; ++i) {
    std::u16string_view full = kMonths[i];
    // Expects w in lower case, as Tokenize delivers it. "jan" and "january" give 1, while "janu"
    // matches nothing, because between three letters and the full name only "sept" is let through.
    if (w == full || (w.size() <= full.size() && full.substr(0, w.size()) == w && (w.size() == 3 || w == u"sept")))
      return i + 1;
  }
  return 0;
}

bool IsWeekday(const std::u16string& w) {
  if (w.size() < 3) return false;
  for (auto* d : kWeekdays) {
    std::u16string_view full = d;
    if (w == full || (w.size() == 3 && full.substr(0, 3) == w)) return true;
  }
  return false;
}

// One piece of the text. digits counts the digits as written, leading zeros included, because the
// parser tells a year from a day by it: "15" and "0015" have the same value but are read
// differently.
struct Token {
  enum Kind { Number, Word, Sep } kind;
  long value = 0;
  int digits = 0;
  std::u16string text;  // words in lower case; the separator character
};

// Splits the text where the kind of character changes, so "2015-02-01T10:00" needs no blanks
// around the T. Blanks and commas part tokens and leave none behind. Any character outside the
// known sets, such as an accented letter, fails the whole text.
bool Tokenize(std::u16string_view t, std::vector<Token>* out) {
  size_t i = 0;
  while (i < t.size()) {
    char16_t c = t[i];
    if (c == u' ' || c == u'\t' || c == u'\u00A0' || c == u',') {
      ++i;
      continue;
    }
    Token tok;
    if (c >= u'0' && c <= u'9') {
      tok.kind = Token::Number;
      while (i < t.size() && t[i] >= u'0' && t[i] <= u'9') {
        // Only the first nine digits are added up, which keeps value within a 32-bit long.
        // Counting goes on, so the longer run is refused below.
        if (tok.digits < 9) tok.value = tok.value * 10 + (t[i] - u'0');
        ++tok.digits;
        ++i;
      }
      if (tok.digits > 9) return false;
    } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
      tok.kind = Token::Word;
      while (i < t.size() && ((t[i] >= u'a' && t[i] <= u'z') || (t[i] >= u'A' && t[i] <= u'Z'))) {
        tok.text.push_back(static_cast<char16_t>(WCharLower(t[i])));
        ++i;
      }
    } else if (c == u'/' || c == u'-' || c == u'.' || c == u':') {
      tok.kind = Token::Sep;
      tok.text.push_back(c);
      ++i;
    } else {
      return false;
    }
    out->push_back(std::move(tok));
  }
  return true;
}

// One or two digits fall in 1930 to 2029: "29" is 2029 and "30" is 1930. Three or more digits are
// taken literally, so "0015" is the year 15, which DateFromParts then refuses.
int ExpandYear(const Token& t) {
  if (t.digits <= 2) return t.value < 30 ? 2000 + static_cast<int>(t.value) : 1900 + static_cast<int>(t.value);
  return static_cast<int>(t.value);
}

int CurrentYear() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  return st.wYear;
}

}  // namespace

// Works in two passes: the first takes the time out of the tokens, the second reads what is left
// as a date by counting its numbers. *out is written only on success.
bool ParseDateText(std::u16string_view text, const VarLocale& loc, double* out) {
  std::vector<Token> toks;
  if (!Tokenize(text, &toks) || toks.empty()) return false;

  // Time: "h:mm[:ss]" with an optional AM/PM marker, or "h AM".
  bool haveTime = false;
  int hour = 0, minute = 0, second = 0;
  std::vector<Token> rest;
  for (size_t i = 0; i < toks.size(); ++i) {
    const Token& t = toks[i];
    // A colon counts only with a number behind it. Otherwise it stays in rest and fails the text
    // later.
    bool colon = i + 2 < toks.size() && toks[i + 1].kind == Token::Sep && toks[i + 1].text == u":" &&
                 toks[i + 2].kind == Token::Number;
    bool ampmNext = i + 1 < toks.size() && toks[i + 1].kind == Token::Word &&
                    (toks[i + 1].text == u"am" || toks[i + 1].text == u"pm" || toks[i + 1].text == u"a" ||
                     toks[i + 1].text == u"p");
    // Only the first time is taken. The colon of a second one ends up in rest, where it is an
    // error.
    if (t.kind == Token::Number && (colon || ampmNext) && !haveTime) {
      if (t.digits > 2) return false;
      haveTime = true;
      hour = static_cast<int>(t.value);
      size_t j = i + 1;
      if (colon) {
        if (toks[j + 1].digits > 2) return false;
        minute = static_cast<int>(toks[j + 1].value);
        j += 2;
        if (j + 1 < toks.size() && toks[j].kind == Token::Sep && toks[j].text == u":" &&
            toks[j + 1].kind == Token::Number) {
          if (toks[j + 1].digits > 2) return false;
          second = static_cast<int>(toks[j + 1].value);
          j += 2;
          // Fractions of a second are read and dropped.
          if (j + 1 < toks.size() && toks[j].kind == Token::Sep && toks[j].text == u"." &&
              toks[j + 1].kind == Token::Number)
            j += 2;
        }
      }
      if (j < toks.size() && toks[j].kind == Token::Word) {
        const std::u16string& w = toks[j].text;
        if (w == u"am" || w == u"a" || w == u"pm" || w == u"p") {
          // A marker demands a 12-hour clock value, so "13:05 PM" and "0:30 AM" fail. The modulo
          // below turns 12 AM into 0, 12 PM into 12 and 1 PM into 13.
          if (hour < 1 || hour > 12) return false;
          bool pm = w[0] == u'p';
          hour = hour % 12 + (pm ? 12 : 0);
          ++j;
        }
      }
      // j stands on the first token after the time and the loop adds one to i. For "1:05 PM" j
      // ends at 4, so i becomes 3 and the loop goes on at 4.
      i = j - 1;
      continue;
    }
    rest.push_back(t);
  }

  // Date: numbers and at most one month name; weekday names are ignored.
  std::vector<Token> nums;
  int monthName = 0;
  for (const Token& t : rest) {
    if (t.kind == Token::Number) {
      nums.push_back(t);
    } else if (t.kind == Token::Word) {
      if (int m = MonthFromWord(t.text)) {
        // A second month name makes the text ambiguous and fails it.
        if (monthName) return false;
        monthName = m;
      } else if (!IsWeekday(t.text) && t.text != u"t") {  // "T" joins date and time in ISO texts
        return false;
      }
    } else if (t.text == u":") {
      return false;
    }
  }

  // The time goes in unchecked, up to 99 in each field; DateFromParts or the branch for a time
  // alone tests it at the end.
  DateParts p{1899, 12, 30, hour, minute, second};
  // Three digits or a value no day can have mark a year: "45" and "015" are years, "31" is not.
  auto isYear = [](const Token& t) { return t.digits >= 3 || t.value > 31; };
  if (monthName) {
    p.month = monthName;
    // The year is taken as the second number unless the first can only be a year. "1 Feb 15" is 1
    // Feb 2015, and "45 Feb 1" is 1 Feb 1945.
    if (nums.size() == 2) {
      // "1 Feb 2015", "Feb 1, 2015", "2015 Feb 1"
      int yi = isYear(nums[0]) ? 0 : 1;
      p.year = ExpandYear(nums[yi]);
      p.day = static_cast<int>(nums[1 - yi].value);
    } else if (nums.size() == 1) {
      // "Feb 2015" means the first of that month, "Feb 5" that day in the current year, so the
      // latter result depends on the local clock.
      if (isYear(nums[0])) {
        p.year = ExpandYear(nums[0]);
        p.day = 1;
      } else {
        p.year = CurrentYear();
        p.day = static_cast<int>(nums[0].value);
      }
    } else {
      return false;
    }
  } else if (nums.size() == 3) {
    int a = static_cast<int>(nums[0].value), b = static_cast<int>(nums[1].value);
    // A first number that must be a year overrides the locale, so "2015-02-01" reads the same
    // everywhere.
    if (isYear(nums[0]) || loc.order == DateOrder::YMD) {
      p.year = ExpandYear(nums[0]);
      p.month = b;
      p.day = static_cast<int>(nums[2].value);
    } else {
      p.year = ExpandYear(nums[2]);
      if (loc.order == DateOrder::MDY) {
        p.month = a;
        p.day = b;
      } else {
        p.day = a;
        p.month = b;
      }
      // A month that cannot be one while the day could: read them swapped.
      if (p.month > 12 && p.day <= 12) std::swap(p.month, p.day);
    }
  } else if (nums.size() == 2) {
    if (isYear(nums[1])) {  // "2/2015": month and year
      p.year = ExpandYear(nums[1]);
      p.month = static_cast<int>(nums[0].value);
      p.day = 1;
    } else if (isYear(nums[0])) {  // "2015/2"
      p.year = ExpandYear(nums[0]);
      p.month = static_cast<int>(nums[1].value);
      p.day = 1;
    } else {
      // Two small numbers are day and month of the current year. Only DMY puts the day first; YMD
      // reads them like MDY.
      p.year = CurrentYear();
      int a = static_cast<int>(nums[0].value), b = static_cast<int>(nums[1].value);
      if (loc.order == DateOrder::DMY) {
        p.day = a;
        p.month = b;
      } else {
        p.month = a;
        p.day = b;
      }
      // In an MDY locale "25/12" would be month 25, so it becomes 25 Dec.
      if (p.month > 12 && p.day <= 12) std::swap(p.month, p.day);
    }
  } else if (nums.empty()) {
    // A weekday by itself is no date: "Monday" fails, while "Monday 10:00" passes as a time.
    if (!haveTime) return false;
  } else {
    return false;
  }
  // "6:00" gives 21600 / 86400 = 0.25. The ranges are tested here because this path does not reach
  // DateFromParts.
  if (nums.empty() && !monthName) {
    // A time alone: the day is 30 Dec 1899, value = the fraction.
    if (hour > 23 || minute > 59 || second > 59) return false;
    *out = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    return true;
  }
  return DateFromParts(p, out);
}

// ---- Writing ----------------------------------------------------------------------

std::u16string FormatDateText(double date, const VarLocale& loc, ULONG flags) {
  DateParts p{};
  // A date outside the range yields an empty text.
  if (!PartsFromDate(date, &p)) return {};
  bool dayZero = p.year == 1899 && p.month == 12 && p.day == 30;
  bool midnight = p.hour == 0 && p.minute == 0 && p.second == 0;
  // The day 30 Dec 1899 stands for "no date", midnight for "no time".
  bool showDate = !(flags & VAR_TIMEVALUEONLY) && (!dayZero || (flags & VAR_DATEVALUEONLY));
  // At least one half is shown unless both flags are set, which gives an empty text. 0.0 is day
  // zero at midnight: the date is hidden, so the time is written. A midnight on another day shows
  // the date alone.
  bool showTime = !(flags & VAR_DATEVALUEONLY) && (!midnight || !showDate);
  std::u16string s;
  if (showDate) {
    auto num = [&](int v, bool two) {
      WCHAR buf[16];
      WFormat(buf, 16, two ? u"%02d" : u"%d", v);
      return std::u16string(buf);
    };
    // The year has at least four digits whatever twoDigitDayMonth says: year 100 is written
    // "0100".
    std::u16string y = num(p.year, false);
    while (y.size() < 4) y.insert(y.begin(), u'0');
    std::u16string m = num(p.month, loc.twoDigitDayMonth), d = num(p.day, loc.twoDigitDayMonth);
    std::u16string sep(1, loc.dateSep);
    switch (loc.order) {
      case DateOrder::MDY: s = m + sep + d + sep + y; break;
      case DateOrder::DMY: s = d + sep + m + sep + y; break;
      case DateOrder::YMD: s = y + sep + m + sep + d; break;
    }
  }
  if (showTime) {
    if (!s.empty()) s += u' ';
    WCHAR buf[32];
    if (loc.clock12) {
      // Hours 0 and 12 both leave 0 here and are written as 12; hour 13 is "1" with PM.
      int h = p.hour % 12;
      WFormat(buf, 32, u"%d:%02d:%02d %s", h ? h : 12, p.minute, p.second, p.hour < 12 ? u"AM" : u"PM");
    } else {
      WFormat(buf, 32, u"%02d:%02d:%02d", p.hour, p.minute, p.second);
    }
    s += buf;
  }
  return s;
}

}  // namespace vx::var
