/*
 * Turns a VARIANT into text by a named format, a custom pattern or a fixed count of decimals.
 * FormatValue picks the route from the pattern and the value's type: named formats first, then
 * date patterns, text patterns and number patterns. Numbers on the pattern and fixed-decimal
 * routes become a DigitText, which Layout rounds and splits into integer and fraction digits
 * before signs, separators and literals are added. Working on decimal digits keeps binary rounding
 * errors out of the result. Functions returning int give 0 on success and otherwise pass up the
 * error of the failed conversion; no state is kept between calls.
 */
#include "platform/script/Format.h"

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/script/DateTime.h"
#include "platform/script/Errors.h"
#include "platform/script/VarOps.h"

namespace vx::script {
namespace {

const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
// Indexed by weekday - 1, so weekday 1 is Sunday.
const char* const kDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::u16string A(const char* s) { return std::u16string(s, s + strlen(s)); }
// The width is a minimum filled with zeros, never a cut: Num(5, 2) gives "05" and Num(2024, 2)
// gives "2024".
std::u16string Num(long v, int width = 0) {
  char buf[32];
  snprintf(buf, sizeof buf, "%0*ld", width, v);
  return A(buf);
}
// Folds ASCII letters only, which is enough for pattern letters and format names; other characters
// pass unchanged.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }
// Running past the end of s counts as no match, so callers may probe at any position without
// checking the length left.
bool StartsWithI(const std::u16string& s, size_t at, const char* w) {
  for (size_t i = 0; w[i]; ++i)
    if (at + i >= s.size() || Lower(s[at + i]) != Lower(static_cast<char16_t>(w[i]))) return false;
  return true;
}
std::u16string LowerAll(std::u16string s) {
  for (auto& c : s) c = Lower(c);
  return s;
}

// A number as decimal digits, what a number pattern lays out: a Double gives
// the 15 significant digits Basic shows for it, a Decimal every digit it has.
struct DigitText {
  std::string d = "0";  // significant digits ("0" for zero)
  int point = 1;        // digits before the decimal point (may be <= 0 or beyond d)
  bool neg = false;
  bool Zero() const { return d == "0"; }
};

// The value equals 0.d times ten to the power of point: 1234.5 gives d "12345" and point 4, and
// 0.05 gives d "5" and point -1.
DigitText DigitsOf(double v) {
  DigitText x;
  x.neg = v < 0;
  v = std::fabs(v);
  // Infinity and NaN must leave here as "0", because their printed form has no 'e' for the parsing
  // below to find.
  if (v == 0 || !std::isfinite(v)) return x;
  char buf[64];
  // One digit before the point and 14 after it make 15 significant digits. This rounding turns the
  // binary neighbour of 1.005 back into exactly 1005, so Layout sees a true half.
  snprintf(buf, sizeof buf, "%.14e", v);  // "d.dddddddddddddde+XX"
  const char* e = std::strchr(buf, 'e');
  x.d.assign(1, buf[0]);
  x.d.append(buf + 2, static_cast<size_t>(e - (buf + 2)));
  // The printed exponent counts from the first digit, while point counts the digits before the
  // decimal point, hence the + 1.
  x.point = std::atoi(e + 1) + 1;
  while (x.d.size() > 1 && x.d.back() == '0') x.d.pop_back();
  return x;
}

// The digits of a plain number text ("-123.045", "0.0765"), as a Decimal's text reads.
DigitText DigitsOfText(const std::u16string& t) {
  DigitText x;
  std::string d;
  int point = -1;
  for (char16_t c : t) {
    if (c == u'-') {
      x.neg = true;
    } else if (c == u'.') {
      point = static_cast<int>(d.size());
    } else if (c >= u'0' && c <= u'9') {
      d += static_cast<char>(c);
    }
  }
  if (point < 0) point = static_cast<int>(d.size());
  // Leading zeros are dropped and the point moves left with them: "0.0765" is read as "00765" with
  // point 1, then becomes "765" with point -1.
  const size_t lead = d.find_first_not_of('0');
  if (lead == std::string::npos) {
    // A zero carries no sign, so a text such as "-0.00" gives plain zero.
    x.neg = false;
    return x;
  }
  d.erase(0, lead);
  point -= static_cast<int>(lead);
  while (d.size() > 1 && d.back() == '0') d.pop_back();
  x.d = d;
  x.point = point;
  return x;
}

// The digits of |x| rounded to `decimals` places: integer part and fraction
// part. A half rounds away from zero on the decimal digits (2.5 -> 3, 0.125 ->
// 0.13, 1.005 -> 1.01), not on a binary value's exact expansion.
void Layout(DigitText x, int decimals, std::string* intPart, std::string* frac) {
  decimals = std::clamp(decimals, 0, 60);
  std::string& d = x.d;
  int& point = x.point;
  // With 0.125 and two decimals, d is "125" and point 0, so two digits stay and the third, a 5,
  // rounds them up to "13". When keep is negative, the first digit lies too far below the last
  // kept place to round it up.
  const int keep = point + decimals;  // digits of d that stay
  if (keep < static_cast<int>(d.size())) {
    const bool up = keep >= 0 && d[keep] >= '5';
    d.resize(std::max(keep, 0));
    if (up) {
      // The carry runs left through nines. For 9.99 with one decimal, "99" becomes "00", a 1 goes
      // in front and point grows to 2, giving 10.0.
      int i = keep - 1;
      while (i >= 0 && d[i] == '9') d[i--] = '0';
      if (i >= 0) {
        ++d[i];
      } else {
        d.insert(d.begin(), '1');
        ++point;
      }
    }
    // A value such as 0.0004 at two decimals has lost all its digits, so it is reset to the
    // canonical zero.
    if (d.empty()) {  // nothing reached the kept places
      d = "0";
      point = 1;
    }
  }
  // Lay the digits out around the point.
  std::string ip, fp;
  // Places beyond the stored digits are filled with zeros, since trailing zeros were stripped
  // earlier: d "5" with point 3 lays out as 500.
  for (int i = 0; i < point; ++i) ip += i < static_cast<int>(d.size()) ? d[i] : '0';
  if (ip.empty()) ip = "0";
  // After this the integer part is "0" or starts with a nonzero digit; FormatNumberSection relies
  // on that when it compares it with "0".
  size_t lead = ip.find_first_not_of('0');
  ip = lead == std::string::npos ? "0" : ip.substr(lead);
  for (int i = point; static_cast<int>(fp.size()) < decimals; ++i)
    fp += i >= 0 && i < static_cast<int>(d.size()) ? d[i] : '0';
  *intPart = ip;
  *frac = fp;
}

// The digits of a value: a Decimal's own, any other number's as a Double.
int DigitsOfValue(const VARIANT& v, DigitText* x) {
  if (v.vt == VT_DECIMAL) {
    std::u16string t;
    if (int e = ToText(v, &t)) return e;
    *x = DigitsOfText(t);
    return 0;
  }
  double d;
  if (int e = ToDouble(v, &d)) return e;
  *x = DigitsOf(d);
  return 0;
}

// A comma follows a digit when the count of digits still to come is a multiple of three, so
// "1234567" becomes "1,234,567". The input must be bare digits without sign or point.
std::string Group(const std::string& digits) {
  std::string out;
  int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    out += digits[i];
    int left = n - 1 - i;
    if (left > 0 && left % 3 == 0) out += ',';
  }
  return out;
}

// ---- numbers ----

struct NumItem {
  enum Kind { Zero, Hash, Point, Percent, Literal, Exp } kind;
  std::u16string text;  // Literal; Exp: "E+" / "E-" / "e+" / "e-"
  int expDigits = 0;
};

// Splits at semicolons that are neither quoted nor escaped. Quotes and backslashes stay in the
// pieces, since FormatNumberSection parses them again, and an empty pattern still gives one empty
// section, so secs[0] exists.
std::vector<std::u16string> Sections(const std::u16string& pattern) {
  std::vector<std::u16string> out(1);
  bool quoted = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char16_t c = pattern[i];
    if (c == u'"') quoted = !quoted;
    if (c == u'\\' && i + 1 < pattern.size()) {
      out.back() += c;
      out.back() += pattern[++i];
      continue;
    }
    if (c == u';' && !quoted) {
      out.emplace_back();
      continue;
    }
    out.back() += c;
  }
  return out;
}

// Works in three passes: the section is parsed into items, the digits are scaled and rounded for
// the places counted, then the items are written out with the digits poured into the placeholders.
// A section without placeholders or a point gives just its literals, as in a zero section that
// says "none". With forceSign false the pattern itself has to show that the value is negative.
std::u16string FormatNumberSection(DigitText x, const std::u16string& sec, bool forceSign) {
  std::vector<NumItem> items;
  bool group = false;
  bool sawPoint = false;
  int intZeros = 0, fracZeros = 0, fracAll = 0;
  bool percent = false;
  for (size_t i = 0; i < sec.size(); ++i) {
    char16_t c = sec[i];
    if (c == u'"') {
      size_t end = sec.find(u'"', i + 1);
      if (end == std::u16string::npos) end = sec.size();
      items.push_back({NumItem::Literal, sec.substr(i + 1, end - i - 1)});
      i = end;
    } else if (c == u'\\' && i + 1 < sec.size()) {
      items.push_back({NumItem::Literal, std::u16string(1, sec[++i])});
    } else if (c == u'0' || c == u'#') {
      items.push_back({c == u'0' ? NumItem::Zero : NumItem::Hash, {}});
      if (sawPoint) {
        ++fracAll;
        // Holds the position of the last '0' after the point, not the count of zeros: "0.#0#"
        // gives 2, so two decimals stay even when they are zeros, while the third shows only if it
        // is not zero.
        if (c == u'0') fracZeros = fracAll;
      } else if (c == u'0') {
        ++intZeros;
      }
    } else if (c == u'.' && !sawPoint) {
      sawPoint = true;
      items.push_back({NumItem::Point, {}});
    } else if (c == u',') {
      // A comma before the point switches grouping on for the whole integer part, wherever it
      // stands, and is not printed at its own place.
      if (!sawPoint) group = true;
    } else if (c == u'%') {
      percent = true;
      items.push_back({NumItem::Percent, {}});
    } else if ((c == u'E' || c == u'e') && i + 1 < sec.size() && (sec[i + 1] == u'+' || sec[i + 1] == u'-')) {
      NumItem e{NumItem::Exp, sec.substr(i, 2)};
      i += 2;
      while (i < sec.size() && (sec[i] == u'0' || sec[i] == u'#')) {
        ++e.expDigits;
        ++i;
      }
      // The inner loop stopped on the first character after the exponent's digits; stepping back
      // lets the outer ++i land on it.
      --i;
      items.push_back(e);
    } else {
      items.push_back({NumItem::Literal, std::u16string(1, c)});
    }
  }
  // Moving the point multiplies by 100 without arithmetic on a Double, so 0.285 becomes exactly
  // 28.5.
  if (percent && !x.Zero()) x.point += 2;
  const bool neg = x.neg;
  int exponent = 0;
  const NumItem* expItem = nullptr;
  for (const auto& it : items)
    if (it.kind == NumItem::Exp) expItem = &it;
  int intPlaces = 0;
  for (const auto& it : items) {
    if (it.kind == NumItem::Point || it.kind == NumItem::Exp) break;
    if (it.kind == NumItem::Zero || it.kind == NumItem::Hash) ++intPlaces;
  }
  intPlaces = std::max(intPlaces, 1);
  if (expItem && !x.Zero()) {
    // The integer placeholders decide how many digits stand before the point. For 12345 under
    // "0.00E+00", point 5 less one place gives exponent 4, and the digits print as 1.23E+04.
    exponent = x.point - intPlaces;
    x.point = intPlaces;
  }
  std::string ip, fp;
  Layout(x, fracAll, &ip, &fp);
  // Under "0.00E+00", 9.996 rounds to 10.00, one integer digit too many. The point moves left, the
  // exponent rises to 1, and a second Layout gives 1.00. Layout takes its digits by value, so this
  // pass rounds the unrounded digits again.
  if (expItem && !x.Zero() && static_cast<int>(ip.size()) > intPlaces) {  // rounding carried into one more digit
    --x.point;
    ++exponent;
    Layout(x, fracAll, &ip, &fp);
  }
  // Trailing zeros only stay where a '0' asks for them.
  while (static_cast<int>(fp.size()) > fracZeros && !fp.empty() && fp.back() == '0') fp.pop_back();
  // Without a '0' before the point a zero integer part disappears: 0.5 under "#.##" prints as
  // ".5".
  if (ip == "0" && intZeros == 0) ip.clear();
  while (static_cast<int>(ip.size()) < intZeros) ip.insert(ip.begin(), '0');
  std::string groupedInt = group ? Group(ip) : ip;

  std::u16string out;
  // The minus needs a nonzero digit left after rounding, so -0.001 under "0.00" prints "0.00" and
  // not "-0.00".
  if (neg && forceSign && (!ip.empty() || !fp.empty()) && (ip.find_first_not_of('0') != std::string::npos ||
                                                           fp.find_first_not_of('0') != std::string::npos))
    out += u'-';
  // Integer placeholders take the digits right to left; the leftmost takes the rest.
  int intSlots = 0;
  for (const auto& it : items) {
    if (it.kind == NumItem::Point || it.kind == NumItem::Exp) break;
    if (it.kind == NumItem::Zero || it.kind == NumItem::Hash) ++intSlots;
  }
  int slot = 0;
  size_t fracPos = 0;
  bool inFrac = false;
  bool intDone = false;
  std::string intDigits = groupedInt;
  for (const auto& it : items) {
    switch (it.kind) {
      case NumItem::Literal: out += it.text; break;
      case NumItem::Percent: out += u'%'; break;
      case NumItem::Point:
        // A pattern such as ".00" has no integer placeholder, so the integer digits are written
        // here or would be lost: 12.5 prints as "12.50".
        if (!intDone) {
          out.append(intDigits.begin(), intDigits.end());
          intDone = true;
        }
        inFrac = true;
        out += u'.';
        break;
      case NumItem::Zero:
      case NumItem::Hash:
        if (!inFrac) {
          ++slot;
          if (group) {
            // With grouping, the first placeholder writes the whole integer part, commas included,
            // and the later ones write nothing.
            if (slot == 1) {
              out.append(intDigits.begin(), intDigits.end());
              intDone = true;
            }
          } else {
            // Placeholders after the first take one digit each from the right end.
            const int remainingSlots = intSlots - slot;
            if (slot == 1) {
              // The first placeholder takes the digits the later ones have no room for: 1234 under
              // "00" writes "123" here and leaves "4". With fewer digits than placeholders take is
              // zero or negative, and nothing is written yet.
              int take = static_cast<int>(intDigits.size()) - remainingSlots;
              if (take > 0) out.append(intDigits.begin(), intDigits.begin() + take);
              intDigits.erase(0, take > 0 ? static_cast<size_t>(take) : 0);
            } else {
              int have = static_cast<int>(intDigits.size());
              // Placeholders write nothing until the digits left are enough to fill the rest,
              // which keeps short numbers right-aligned. With ten placeholders, "(000) 000-0000"
              // turns 5551234567 into "(555) 123-4567".
              if (have > remainingSlots) {
                out += static_cast<char16_t>(intDigits[0]);
                intDigits.erase(0, 1);
              }
            }
            if (slot == intSlots) intDone = true;
          }
        } else {
          // Zeros that no '0' asked for were already trimmed from fp, so the remaining '#' places
          // print nothing.
          if (fracPos < fp.size()) out += static_cast<char16_t>(fp[fracPos]);
          ++fracPos;
        }
        break;
      case NumItem::Exp: {
        if (!intDone) {
          out.append(intDigits.begin(), intDigits.end());
          intDone = true;
        }
        out += it.text[0];
        // A negative exponent shows its minus under both forms; "E+" also prints a plus for the
        // others, while "E-" leaves them bare.
        if (exponent < 0) {
          out += u'-';
        } else if (it.text[1] == u'+') {
          out += u'+';
        }
        out += Num(std::abs(exponent), it.expDigits);
        break;
      }
    }
  }
  if (!intDone && intSlots > 0) out.append(intDigits.begin(), intDigits.end());
  return out;
}

// Sections stand for positive, negative, zero and Null values in that order, and a missing or
// empty negative or zero section falls back to the first. The second section gets no automatic
// minus: -5 under "0;(0)" gives "(5)", while under "0" alone it gives "-5".
int FormatNumberPattern(const VARIANT& v, const std::u16string& pattern, std::u16string* out) {
  auto secs = Sections(pattern);
  if (v.vt == VT_NULL) {
    *out = secs.size() >= 4 ? secs[3] : u"";
    return 0;
  }
  DigitText x;
  if (int e = DigitsOfValue(v, &x)) return e;
  if (x.neg && secs.size() >= 2 && !secs[1].empty()) {
    *out = FormatNumberSection(x, secs[1], false);
  } else if (x.Zero() && secs.size() >= 3 && !secs[2].empty()) {
    *out = FormatNumberSection(x, secs[2], false);
  } else {
    *out = FormatNumberSection(x, secs[0], true);
  }
  return 0;
}

// ---- dates ----

std::u16string FormatDatePattern(double date, const std::u16string& f) {
  DateParts p;
  if (!SplitDate(date, &p)) return u"";
  std::u16string out;
  // Remembers that an hour was just written, so that a following "m" or "mm" is read as minutes
  // rather than the month.
  bool lastWasHour = false;
  for (size_t i = 0; i < f.size();) {
    char16_t c = Lower(f[i]);
    auto run = [&](char16_t ch) {
      size_t n = 0;
      while (i + n < f.size() && Lower(f[i + n]) == ch) ++n;
      return n;
    };
    if (f[i] == u'"') {
      size_t end = f.find(u'"', i + 1);
      if (end == std::u16string::npos) end = f.size();
      out += f.substr(i + 1, end - i - 1);
      // An unclosed quote runs to the end of the pattern; i then passes the size and the loop
      // ends.
      i = end + 1;
      continue;
    }
    if (f[i] == u'\\' && i + 1 < f.size()) {
      out += f[i + 1];
      i += 2;
      continue;
    }
    // The AM/PM markers must be tested before the switch, or their 'a' would be copied as a
    // literal and their 'm' read as a month. The case of the marker's first letter sets the case
    // of the output.
    if (StartsWithI(f, i, "am/pm")) {
      out += p.hour < 12 ? (f[i] == u'a' ? u"am" : u"AM") : (f[i] == u'a' ? u"pm" : u"PM");
      i += 5;
      continue;
    }
    if (StartsWithI(f, i, "a/p")) {
      out += p.hour < 12 ? (f[i] == u'a' ? u"a" : u"A") : (f[i] == u'a' ? u"p" : u"P");
      i += 3;
      continue;
    }
    if (StartsWithI(f, i, "ampm")) {
      out += p.hour < 12 ? u"AM" : u"PM";
      i += 4;
      continue;
    }
    bool twelve = false;
    // The scan starts at the current position, so an hour uses the 12-hour clock when a marker
    // follows it later in the pattern.
    for (size_t k = i; k < f.size(); ++k)
      if (StartsWithI(f, k, "am/pm") || StartsWithI(f, k, "a/p") || StartsWithI(f, k, "ampm")) twelve = true;
    switch (c) {
      case u'y': {
        size_t n = run(u'y');
        if (n >= 3) {
          out += Num(p.year, 4);
        } else if (n == 2) {
          out += Num(p.year % 100, 2);
        } else {
          out += Num(p.dayOfYear);
        }
        i += n;
        lastWasHour = false;
        continue;
      }
      case u'd': {
        size_t n = run(u'd');
        if (n == 1) out += Num(p.day);
        if (n == 2) out += Num(p.day, 2);
        if (n == 3) out += A(kDays[p.weekday - 1]).substr(0, 3);
        if (n == 4) out += A(kDays[p.weekday - 1]);
        if (n == 5) out += Num(p.month) + u"/" + Num(p.day) + u"/" + Num(p.year, 4);
        if (n >= 6)
          out += A(kDays[p.weekday - 1]) + u", " + A(kMonths[p.month - 1]) + u" " + Num(p.day) + u", " + Num(p.year, 4);
        i += n;
        lastWasHour = false;
        continue;
      }
      case u'm': {
        size_t n = run(u'm');
        // After an hour (or before seconds) m means minutes.
        bool minutes = lastWasHour && n <= 2;
        // Looks past colons and spaces for seconds, so the "mm" in "mm:ss" means minutes even with
        // no hour before it. Three or more m's are never minutes.
        if (!minutes && n <= 2) {
          size_t k = i + n;
          while (k < f.size() && (f[k] == u':' || f[k] == u' ')) ++k;
          if (k < f.size() && Lower(f[k]) == u's') minutes = true;
        }
        if (minutes) {
          out += n == 1 ? Num(p.minute) : Num(p.minute, 2);
        } else if (n == 1) {
          out += Num(p.month);
        } else if (n == 2) {
          out += Num(p.month, 2);
        } else if (n == 3) {
          out += A(kMonths[p.month - 1]).substr(0, 3);
        } else {
          out += A(kMonths[p.month - 1]);
        }
        i += n;
        lastWasHour = false;
        continue;
      }
      case u'h': {
        size_t n = run(u'h');
        // Hours 0 and 12 both show as 12 on the 12-hour clock, and 13 shows as 1.
        int h = twelve ? (p.hour % 12 == 0 ? 12 : p.hour % 12) : p.hour;
        out += n == 1 ? Num(h) : Num(h, 2);
        i += n;
        lastWasHour = true;
        continue;
      }
      case u'n': {
        size_t n = run(u'n');
        out += n == 1 ? Num(p.minute) : Num(p.minute, 2);
        i += n;
        lastWasHour = false;
        continue;
      }
      case u's': {
        size_t n = run(u's');
        out += n == 1 ? Num(p.second) : Num(p.second, 2);
        i += n;
        lastWasHour = false;
        continue;
      }
      case u'q':
        // Integer division groups the months by three: May gives (5 - 1) / 3 + 1 = 2.
        out += Num((p.month - 1) / 3 + 1);
        ++i;
        continue;
      case u'w': {
        size_t n = run(u'w');
        if (n == 1) {
          out += Num(p.weekday);
        } else {
          // Steps back from the date's weekday to that of January 1, with + 7 keeping the
          // remainder from going negative. For a Wednesday on day 10, (3 - 2 + 7) % 7 = 1, a
          // Monday; the week is then (9 + 1) / 7 + 1 = 2, with weeks starting on Sunday and
          // January 1 in week 1.
          int jan1Weekday = ((p.weekday - 1) - (p.dayOfYear - 1) % 7 + 7) % 7;  // 0 = Sunday
          out += Num((p.dayOfYear - 1 + jan1Weekday) / 7 + 1);
        }
        i += n;
        continue;
      }
      case u'c':
        out += FormatDateGeneral(date);
        ++i;
        continue;
      case u't':
        // Only a run of five stands for the long time; a shorter run of t's falls through and is
        // copied as it is.
        if (StartsWithI(f, i, "ttttt")) {
          int h12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
          out += Num(h12) + u":" + Num(p.minute, 2) + u":" + Num(p.second, 2) + (p.hour < 12 ? u" AM" : u" PM");
          i += 5;
          continue;
        }
        break;
      default: break;
    }
    // Colons and spaces keep the hour in mind, so "h:mm" and "h mm" both give minutes; another
    // literal such as '/' clears it and m means month again.
    if (f[i] != u':') lastWasHour = lastWasHour && (f[i] == u' ');
    out += f[i];
    ++i;
  }
  return out;
}

// One date letter outside quotes and escapes is enough. The 'E' of a scientific pattern is not
// among them, so "0.00E+00" stays a number pattern.
bool IsDatePattern(const std::u16string& f) {
  bool quoted = false;
  for (size_t i = 0; i < f.size(); ++i) {
    char16_t c = f[i];
    if (c == u'"') quoted = !quoted;
    if (quoted) continue;
    if (c == u'\\') {
      ++i;
      continue;
    }
    char16_t l = Lower(c);
    if (l == u'd' || l == u'm' || l == u'y' || l == u'h' || l == u'n' || l == u's' || l == u'q' || l == u'w') return true;
    if (StartsWithI(f, i, "am/pm") || StartsWithI(f, i, "a/p")) return true;
  }
  return false;
}

// Case marks apply to the whole text, wherever they stand in the pattern, and change ASCII letters
// only. Without placeholders the text itself is the result, and the pattern's other characters are
// not printed.
std::u16string FormatText(const std::u16string& s, const std::u16string& f) {
  bool upper = false, lower = false;
  size_t slots = 0;
  for (char16_t c : f) {
    if (c == u'>') upper = true;
    if (c == u'<') lower = true;
    if (c == u'@' || c == u'&') ++slots;
  }
  std::u16string t = s;
  if (upper)
    for (auto& c : t)
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  if (lower)
    for (auto& c : t)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  if (slots == 0) return t;
  // Placeholders fill right to left; '@' shows a space where no character is left.
  std::u16string out;
  size_t avail = t.size();
  size_t slot = 0;
  for (char16_t c : f) {
    if (c == u'>' || c == u'<' || c == u'!') continue;
    if (c == u'@' || c == u'&') {
      size_t remainingSlots = slots - slot - 1;
      // Text longer than the placeholders is not cut; the first one takes the surplus. "abcd"
      // under "@@" writes "abc" here and "d" at the second.
      if (slot == 0 && avail > slots) {
        out += t.substr(0, avail - slots + 1);
      } else {
        // When the text is too short this subtraction wraps around, so idx may be used only after
        // the length check below. "ab" under "@@@" gives " ab", while under "&&&" it gives "ab".
        size_t idx = t.size() - remainingSlots - 1;
        if (t.size() >= remainingSlots + 1 && idx < t.size() && t.size() > remainingSlots)
          out += t[idx];
        else if (c == u'@')
          out += u' ';
      }
      ++slot;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

namespace {

// A number laid out with a fixed count of decimals, without its sign: the
// digits, whether the value is negative, whether a digit other than 0 shows.
struct FixedText {
  std::u16string digits;
  bool neg = false;
  // Kept apart from neg so that callers can drop the sign of a value that rounded to zeros.
  bool shown = false;
};

// `shift` moves the point right (Percent shows hundredths as whole numbers).
int FixedOf(const VARIANT& v, int decimals, bool group, int shift, FixedText* out) {
  DigitText x;
  if (int e = DigitsOfValue(v, &x)) return e;
  if (!x.Zero()) x.point += shift;
  std::string ip, fp;
  Layout(x, decimals, &ip, &fp);
  std::string s = group ? Group(ip) : ip;
  if (decimals > 0) s += "." + fp;
  out->digits = A(s.c_str());
  out->neg = x.neg;
  out->shown = ip.find_first_not_of('0') != std::string::npos || fp.find_first_not_of('0') != std::string::npos;
  return 0;
}

// -0.001 at two decimals gives "0.00", since no nonzero digit is left to carry the minus.
int SignedFixed(const VARIANT& v, int decimals, bool group, int shift, std::u16string* out) {
  FixedText f;
  if (int e = FixedOf(v, decimals, group, shift, &f)) return e;
  *out = f.neg && f.shown ? u"-" + f.digits : f.digits;
  return 0;
}

}  // namespace

int FormatFixed(const VARIANT& v, int decimals, bool group, std::u16string* out) {
  return SignedFixed(v, decimals, group, 0, out);
}

// The number is laid out unsigned, then the currency or percent sign is added, and the negative
// form goes around the result: "-$5.00" or "($5.00)", and "(5.00%)" with the percent sign inside.
// Parentheses are the default for currency only.
int FormatNumberKind(const VARIANT& v, NumberKind kind, const NumberLayout& layout, std::u16string* out) {
  // vbUseDefault (-2) takes the US convention; any other value but vbFalse is on.
  auto on = [](int choice, bool usual) { return choice == -2 ? usual : choice != 0; };
  FixedText f;
  if (int e = FixedOf(v, layout.decimals, on(layout.group, true), kind == NumberKind::Percent ? 2 : 0, &f)) return e;
  // Removes the zero only when a point follows, so 0.5 becomes ".50" while a bare "0" stays.
  if (!on(layout.leadingDigit, true) && f.digits.size() > 1 && f.digits[0] == u'0' && f.digits[1] == u'.')
    f.digits.erase(0, 1);
  std::u16string body = kind == NumberKind::Currency  ? u"$" + f.digits
                        : kind == NumberKind::Percent ? f.digits + u"%"
                                                      : f.digits;
  if (!f.neg || !f.shown)
    *out = std::move(body);
  else if (on(layout.parens, kind == NumberKind::Currency))
    *out = u"(" + body + u")";
  else
    *out = u"-" + body;
  return 0;
}

// The order of the tests matters: named formats contain letters that would also read as date
// patterns, so they are compared first. The number pattern is the last resort.
int FormatValue(const VARIANT& value, const std::u16string& pattern, std::u16string* out) {
  Var tmp;
  const VARIANT* v;
  if (int e = Scalar(value, tmp, &v)) return e;
  // Null and Empty give an empty text here, without an error.
  if (pattern.empty()) {
    if (v->vt == VT_NULL || v->vt == VT_EMPTY) {
      out->clear();
      return 0;
    }
    return ToText(*v, out);
  }
  // The folded key serves only to compare names; custom patterns are used in their own case, since
  // literals and AM/PM markers depend on it.
  const std::u16string key = LowerAll(pattern);
  auto number = [&](double* d) { return ToDouble(*v, d); };
  auto date = [&](double* d) { return ToDate(*v, d); };
  double d = 0;
  if (key == u"general number") {
    // A Decimal keeps its own digits, which a trip through Double would cut.
    if (v->vt == VT_DECIMAL) return ToText(*v, out);
    if (int e = number(&d)) return e;
    Var r;
    SetR8(r, d);
    return ToText(r, out);
  }
  if (key == u"currency") {
    FixedText f;
    if (int e = FixedOf(*v, 2, true, 0, &f)) return e;
    *out = f.neg ? u"($" + f.digits + u")" : u"$" + f.digits;
    return 0;
  }
  if (key == u"fixed" || key == u"standard") return FormatFixed(*v, 2, key == u"standard", out);
  if (key == u"percent") {
    if (int e = SignedFixed(*v, 2, false, 2, out)) return e;
    *out += u'%';
    return 0;
  }
  if (key == u"scientific") return FormatNumberPattern(*v, u"0.00E+00", out);
  if (key == u"yes/no" || key == u"true/false" || key == u"on/off") {
    if (int e = number(&d)) return e;
    const bool t = d != 0;
    *out = key == u"yes/no" ? (t ? u"Yes" : u"No") : key == u"on/off" ? (t ? u"On" : u"Off") : (t ? u"True" : u"False");
    return 0;
  }
  // These named formats are shorthand for custom patterns. Minutes are written with n, which
  // cannot be confused with the month as m can.
  static const struct {
    const char16_t* name;
    const char16_t* pattern;
  } kDateNames[] = {
      {u"long date", u"dddd, mmmm d, yyyy"}, {u"medium date", u"dd-mmm-yy"}, {u"short date", u"m/d/yyyy"},
      {u"long time", u"h:nn:ss AM/PM"},      {u"medium time", u"hh:nn AM/PM"}, {u"short time", u"hh:nn"},
  };
  if (key == u"general date") {
    if (int e = date(&d)) return e;
    *out = FormatDateGeneral(d);
    return 0;
  }
  for (const auto& n : kDateNames) {
    if (key == n.name) {
      if (int e = date(&d)) return e;
      *out = FormatDatePattern(d, n.pattern);
      return 0;
    }
  }
  // A date value takes this route under whatever custom pattern is left; other values need date
  // letters in the pattern. Strings wait for the block below, which first asks whether they read
  // as numbers.
  if (v->vt == VT_DATE || (IsDatePattern(pattern) && v->vt != VT_BSTR)) {
    if (int e = date(&d)) return e;
    *out = FormatDatePattern(d, pattern);
    return 0;
  }
  if (v->vt == VT_BSTR) {
    double num;
    if (!TextIsNumeric(StrView(v->bstrVal), &num)) {
      // A failed date conversion is not an error here; the string is then formatted as text.
      if (IsDatePattern(pattern) && ToDate(*v, &d) == 0) {
        *out = FormatDatePattern(d, pattern);
        return 0;
      }
      *out = FormatText(std::u16string(StrView(v->bstrVal)), pattern);
      return 0;
    }
  }
  // Numbers and numeric strings are treated as text only when the pattern has text marks and no
  // digit placeholder, so "@@@@" pads a number with spaces on the left.
  if (pattern.find_first_of(u"0#") == std::u16string::npos && pattern.find_first_of(u"@&<>") != std::u16string::npos) {
    std::u16string s;
    if (int e = ToText(*v, &s)) return e;
    *out = FormatText(s, pattern);
    return 0;
  }
  return FormatNumberPattern(*v, pattern, out);
}

}  // namespace vx::script
