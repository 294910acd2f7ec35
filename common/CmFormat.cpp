#include "common/CmFormat.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/base/Utf16.h"
#include "platform/com/Bstr.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/DateFormat.h"
#include "platform/kernel/Locale.h"

namespace {

// A VARIANT that clears itself.
struct Var {
  VARIANT v;
  Var() { VariantInit(&v); }
  ~Var() { VariantClear(&v); }
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
};

// Values arrive as people type and see them: texts are read in the user's
// locale ("1234,5" and "01.02.2015" under a German one).
bool ToType(const VARIANT& value, VARTYPE vt, Var& out) {
  return SUCCEEDED(VariantChangeTypeEx(&out.v, &value, LOCALE_USER_DEFAULT, 0, vt)) && out.v.vt == vt;
}

bool ToDouble(const VARIANT& value, double& d) {
  Var r;
  if (!ToType(value, VT_R8, r)) return false;
  d = r.v.dblVal;
  return true;
}

bool ToDate(const VARIANT& value, DATE& d) {
  Var r;
  if (!ToType(value, VT_DATE, r)) return false;
  d = r.v.date;
  return true;
}

bool ToText(const VARIANT& value, std::u16string& s) {
  Var r;
  if (!ToType(value, VT_BSTR, r)) return false;
  s = r.v.bstrVal ? r.v.bstrVal : u"";
  return true;
}

bool ToSystemTime(const VARIANT& value, SYSTEMTIME& st) {
  DATE d;
  return ToDate(value, d) && VariantTimeToSystemTime(d, &st);
}

// First unit of a locale item, or the fallback when the item is empty.
WCHAR LocaleChar(LCTYPE item, WCHAR fallback) {
  WCHAR buf[8] = {};
  return GetLocaleInfoW(LOCALE_USER_DEFAULT, item, buf, 8) > 1 ? buf[0] : fallback;
}

std::u16string LocaleText(LCTYPE item) {
  WCHAR buf[64] = {};
  return GetLocaleInfoW(LOCALE_USER_DEFAULT, item, buf, 64) > 0 ? buf : u"";
}

bool Has(const std::u16string& s, const char16_t* set) { return s.find_first_of(set) != std::u16string::npos; }

bool IsDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }

// Replaces every unit that appears in `from` by the unit at the same place in `to`.
std::u16string MapChars(const WCHAR* text, const char16_t* from, const char16_t* to) {
  std::u16string s = text ? text : u"";
  for (WCHAR& c : s)
    if (const WCHAR* p = WStrChr(from, c)) c = to[p - from];
  return s;
}

int DayOfYear(const SYSTEMTIME& st) {
  static const int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int y = st.wYear;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return kBefore[st.wMonth - 1] + st.wDay + (leap && st.wMonth > 2 ? 1 : 0);
}

int DaysInYear(int y) { return ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 366 : 365; }

// Week of the year, weeks beginning on Sunday. Week 1 is the week of January 1
// (rule 1), the first week with at least four days of the year (2), or the
// first full week (3). Days before week 1 belong to the last week of the year
// before; days at the end of December stay in their own year.
int WeekOfYear(int dayOfYear, int jan1Weekday, int year, int firstWeekOfYear) {
  int start;  // 0-based day of the year on which week 1 begins (may be negative)
  if (firstWeekOfYear == 2)
    start = jan1Weekday <= 3 ? -jan1Weekday : 7 - jan1Weekday;
  else if (firstWeekOfYear == 3)
    start = jan1Weekday == 0 ? 0 : 7 - jan1Weekday;
  else
    start = -jan1Weekday;
  int d = dayOfYear - 1;
  if (d < start) {
    int prevDays = DaysInYear(year - 1);
    int prevJan1 = ((jan1Weekday - prevDays) % 7 + 7) % 7;
    return WeekOfYear(d + prevDays + 1, prevJan1, year - 1, firstWeekOfYear);
  }
  return (d - start) / 7 + 1;
}

}  // namespace

CmFormat::CmFormat() { m_date[0] = 0; }

CmFormat::~CmFormat() = default;

const WCHAR* CmFormat::SetResult(std::u16string_view text) {
  if (!m_result.SetText(text)) m_result.Empty();
  return m_result.GetText();
}

const WCHAR* CmFormat::Format(const WCHAR* value, const WCHAR* format, int firstDayOfWeek, int firstWeekOfYear) {
  try {
    if (!format || !*format) return SetResult(u"");
    Var v;
    v.v.vt = VT_BSTR;
    v.v.bstrVal = SysAllocString(value ? value : u"");
    if (!v.v.bstrVal) return SetResult(u"");

    std::u16string fmt = format;
    // "JDEDTE,<format>": the value is an ERP date, shown by the second field.
    if (fmt.substr(0, fmt.find(u',')) == u"JDEDTE") {
      size_t a = fmt.find(u',');
      std::u16string second;
      if (a != std::u16string::npos) {
        size_t b = fmt.find(u',', a + 1);
        second = fmt.substr(a + 1, b == std::u16string::npos ? std::u16string::npos : b - a - 1);
      }
      size_t first = second.find_first_not_of(u' ');
      second = first == std::u16string::npos ? u"" : second.substr(first, second.find_last_not_of(u' ') - first + 1);
      fmt = second;
      DATE d;
      // An ERP date that does not convert shows nothing rather than the DATE 0.
      if (fmt.empty() || !JdeToDate(v.v, d)) return SetResult(u"");
      VariantClear(&v.v);
      v.v.vt = VT_DATE;
      v.v.date = d;
    }
    const VARIANT& val = v.v;
    const WCHAR* f = fmt.c_str();

    if (fmt == u"INT32 Time") return FormatTimeLocale(val, LOCALE_NOUSEROVERRIDE, nullptr);
    if (fmt == u"INT32 Date") return FormatDateLocale(val, DATE_LONGDATE, nullptr);
    if (fmt == u"Short Date") return FormatDateLocale(val, DATE_SHORTDATE, nullptr);
    if (fmt == u"General Date" || fmt == u"c")
      return FormatDateTime(u"ddddd ttttt", val, firstDayOfWeek, firstWeekOfYear);
    if (fmt == u"ttttt") return FormatDateTime(u"ttttt", val, firstDayOfWeek, firstWeekOfYear);
    if (fmt == u"Medium Time") return FormatDateTime(u"hh:mm AMPM", val, firstDayOfWeek, firstWeekOfYear);
    if (fmt == u"Short Time") return FormatDateTime(u"hh:mm", val, firstDayOfWeek, firstWeekOfYear);
    if (fmt == u"General Number") {
      std::u16string s;
      return SetResult(ToText(val, s) ? s : u"");
    }
    if (fmt == u"Currency") return FormatNumber(val, u"$#,##0.00");
    if (fmt == u"Fixed") return FormatNumber(val, u"0.00");
    if (fmt == u"Standard") return FormatNumber(val, u"#,##0.00");
    if (fmt == u"Percent") return FormatNumber(val, u"0.00%");
    if (fmt == u"Scientific") return FormatScientific(val, u"0.00E+00");
    if (fmt == u"Yes/No") return YesNo(val);
    if (fmt == u"True/False") return TrueFalse(val);
    if (fmt == u"On/Off") return OnOff(val);

    if (Has(fmt, u"eE")) return FormatScientific(val, f);
    if (Has(fmt, u"@&<>!")) return FormatText(val, f);
    if (Has(fmt, u"#0.%-+$()")) return FormatNumber(val, f);
    if (Has(fmt, u"apmdyhsnwqcAPMDYHSNWQC")) return FormatDateTime(f, val, firstDayOfWeek, firstWeekOfYear);
    return SetResult(u"");
  } catch (...) {
    return SetResult(u"");
  }
}

const WCHAR* CmFormat::LocaleCall(const VARIANT& value, DWORD flags, const WCHAR* picture, bool time) {
  m_date[0] = 0;
  try {
    SYSTEMTIME st;
    if (!ToSystemTime(value, st)) return m_date;
    // The picture may spell the codes in either case; the platform wants its own.
    std::u16string pic = time ? MapChars(picture, u"MST", u"mst") : MapChars(picture, u"DmY", u"dMy");
    const WCHAR* p = pic.empty() ? nullptr : pic.c_str();
    int n = time ? GetTimeFormatW(LOCALE_USER_DEFAULT, flags, &st, p, m_date, kDateRoom)
                 : GetDateFormatW(LOCALE_USER_DEFAULT, flags, &st, p, m_date, kDateRoom);
    if (n <= 0) m_date[0] = 0;  // too long for the buffer, or refused: nothing
  } catch (...) {
    m_date[0] = 0;
  }
  return m_date;
}

const WCHAR* CmFormat::FormatTimeLocale(const VARIANT& value, DWORD flags, const WCHAR* picture) {
  return LocaleCall(value, flags, picture, true);
}

const WCHAR* CmFormat::FormatDateLocale(const VARIANT& value, DWORD flags, const WCHAR* picture) {
  return LocaleCall(value, flags, picture, false);
}

bool CmFormat::JdeToDate(const VARIANT& value, DATE& date) {
  try {
    Var r;
    if (!ToType(value, VT_I4, r)) return false;
    LONG n = r.v.lVal;
    LONG year = 1900 + n / 1000;
    LONG day = n % 1000;  // day 1 is January 1; larger numbers run on into the next year
    if (year < 100 || year > 9999) return false;
    SYSTEMTIME jan1{};
    jan1.wYear = static_cast<WORD>(year);
    jan1.wMonth = 1;
    jan1.wDay = 1;
    DATE base;
    if (!SystemTimeToVariantTime(&jan1, &base)) return false;
    // Whole days, so adding to the DATE's day count is exact on either side
    // of its zero; the result must still be a date the platform can show.
    DATE d = base + (day - 1);
    SYSTEMTIME check;
    if (!VariantTimeToSystemTime(d, &check)) return false;
    date = d;
    return true;
  } catch (...) {
    return false;
  }
}

const WCHAR* CmFormat::FormatScientific(const VARIANT& value, const WCHAR* picture) {
  try {
    std::u16string pic = picture ? picture : u"";
    size_t dot = pic.find(u'.');
    if (dot == std::u16string::npos) return SetResult(u"");
    size_t i = dot + 1;
    int decimals = 0;
    while (i < pic.size() && pic[i] == u'0') ++i, ++decimals;
    if (i >= pic.size()) return SetResult(u"");
    WCHAR letter = pic[i];

    double v;
    if (!ToDouble(value, v) || !std::isfinite(v)) return SetResult(u"");
    if (v == 0) return SetResult(pic);

    double m = std::fabs(v);
    int exponent = 0;
    while (m < 1) m *= 10, --exponent;
    while (m >= 10) m *= 0.1, ++exponent;
    // "%#" keeps the point when there are no decimals ("1.E+03").
    std::u16string mant = WFormatString(u"%#.*f", decimals, m);
    if (mant.size() > 1 && mant[0] == u'1' && mant[1] == u'0') {
      // Rounding carried into a second digit (9.999 -> "10.00"): renormalise.
      ++exponent;
      mant = WFormatString(u"%#.*f", decimals, m / 10);
    }
    std::u16string out;
    if (v < 0) out += u'-';
    out += mant;
    out += letter;
    out += exponent < 0 ? u'-' : u'+';
    int e = std::abs(exponent);
    if (e < 10) out += u'0';
    out += WFormatString(u"%d", e);
    return SetResult(out);
  } catch (...) {
    return SetResult(u"");
  }
}

const WCHAR* CmFormat::FormatNumber(const VARIANT& value, const WCHAR* picture) {
  try {
    double v;
    if (!ToDouble(value, v) || !std::isfinite(v)) return SetResult(u"");
    const std::u16string q = picture ? picture : u"";
    const size_t qDot = q.find(u'.');
    int precision = 0, width = 0;
    for (size_t i = 0; i < q.size(); ++i) {
      WCHAR c = q[i];
      if (c == u'#' || c == u'0' || c == u'.') ++width;
      if (qDot != std::u16string::npos && i > qDot && (c == u'#' || c == u'0')) ++precision;
    }
    bool grouping = false;
    for (size_t i = 1; i + 1 < q.size() && i < qDot; ++i) {
      auto digit = [](WCHAR c) { return c == u'#' || c == u'0'; };
      if (q[i] == u',' && digit(q[i - 1]) && digit(q[i + 1])) grouping = true;
    }
    const WCHAR dec = LocaleChar(LOCALE_SDECIMAL, u'.');
    const WCHAR grp = LocaleChar(LOCALE_STHOUSAND, u',');

    // The digits are printed with "." and the picture writes its placeholders as
    // "." and ","; the walk works on those and the output takes the locale's
    // separators. A picture with a point but no decimals keeps the point ("0.").
    const bool pointOnly = qDot != std::u16string::npos && precision == 0;
    const std::u16string p = WFormatString(pointOnly ? u"%#0*.*f" : u"%0*.*f", width, precision, v);

    // Integer part: walk the digits and the picture together.
    std::u16string intPart;
    size_t pi = 0, qi = 0;
    bool nonZero = false, sawPoint = false;
    auto put = [&](WCHAR c) {
      intPart += c;
      if (c >= u'1' && c <= u'9') nonZero = true;
    };
    while (pi < p.size()) {
      WCHAR pc = p[pi];
      if (pc == u'.') {
        sawPoint = true;
        ++pi;
        break;
      }
      bool qEnd = qi >= q.size();
      WCHAR qc = qEnd ? 0 : q[qi];
      if (!qEnd && qc == u'.') {
        put(pc);
        ++pi;
      } else if (!qEnd && qc == u',') {
        ++qi;
      } else if (qEnd || qc == u'0') {
        put(pc);
        ++pi;
        if (!qEnd) ++qi;
      } else if (qc == u'#') {
        if (!(pc == u'0' && !nonZero)) put(pc);  // a leading zero under "#" is dropped
        ++pi;
        ++qi;
      } else {
        intPart += qc;  // a literal of the picture
        ++qi;
      }
    }
    std::u16string tail;
    if (!sawPoint) {
      // Literals after the last placeholder ("%" in "#0%") are written too.
      for (; qi < q.size(); ++qi)
        if (q[qi] != u'#' && q[qi] != u'0' && q[qi] != u',') tail += q[qi];
    }

    std::u16string out;
    if (grouping) {
      size_t digitsRight = 0;
      std::u16string rev;
      for (size_t i = intPart.size(); i-- > 0;) {
        WCHAR c = intPart[i];
        if (IsDigit(c)) {
          if (digitsRight > 0 && digitsRight % 3 == 0 && i + 1 < intPart.size() && IsDigit(intPart[i + 1]))
            rev += grp;
          ++digitsRight;
        }
        rev += c;
      }
      out.assign(rev.rbegin(), rev.rend());
    } else {
      out = intPart;
    }

    if (sawPoint) {
      out += dec;
      // Decimal part: from the right end back to the point, dropping trailing
      // zeros under "#" and writing the picture's literals in place.
      std::u16string collected;
      size_t pEnd = p.size(), pStop = p.find(u'.') + 1;
      size_t qEnd = q.size(), qStop = qDot == std::u16string::npos ? q.size() : qDot + 1;
      bool kept = false;
      while (pEnd > pStop || qEnd > qStop) {
        if (qEnd > qStop) {
          WCHAR qc = q[qEnd - 1];
          if (qc != u'#' && qc != u'0') {
            collected += qc;
            --qEnd;
            continue;
          }
          if (pEnd <= pStop) {  // more placeholders than digits: nothing to show
            --qEnd;
            continue;
          }
          WCHAR pc = p[pEnd - 1];
          if (!(qc == u'#' && pc == u'0' && !kept)) {
            collected += pc;
            kept = true;
          }
          --pEnd;
          --qEnd;
        } else {
          collected += p[--pEnd];
          kept = true;
        }
      }
      out.append(collected.rbegin(), collected.rend());
    }
    out += tail;
    return SetResult(out);
  } catch (...) {
    return SetResult(u"");
  }
}

const WCHAR* CmFormat::NextToken(const WCHAR* picture, const WCHAR* delimiters, CstrBuf& token) {
  token.Empty();
  if (!picture || !*picture) return nullptr;
  const WCHAR* p = picture;
  if (WStrChr(delimiters, *p)) {
    ++p;
  } else {
    while (*p && !WStrChr(delimiters, *p)) ++p;
  }
  token.AppendN(picture, static_cast<int>(p - picture));
  return *p ? p : nullptr;
}

const WCHAR* CmFormat::FormatText(const VARIANT& value, const WCHAR* picture) {
  try {
    std::u16string val;
    if (!ToText(value, val)) return SetResult(u"");
    std::u16string pic = picture ? picture : u"";
    bool fromRight = false;
    if (size_t at = pic.find(u'!'); at != std::u16string::npos) {
      // Placeholders fill from the right: work on both texts reversed.
      pic.erase(at, 1);
      std::reverse(pic.begin(), pic.end());
      std::reverse(val.begin(), val.end());
      fromRight = true;
    }
    if (size_t at = pic.find(u'>'); at != std::u16string::npos) {
      pic.erase(at, 1);
      WStrUpperInPlace(val.data());
    } else if (size_t lt = pic.find(u'<'); lt != std::u16string::npos) {
      pic.erase(lt, 1);
      WStrLowerInPlace(val.data());
    }
    std::u16string out;
    size_t next = 0;
    CstrBuf token;
    for (const WCHAR* rest = pic.c_str(); rest;) {
      rest = NextToken(rest, u"@&", token);
      const WCHAR* t = token.GetText();
      if (WStrCmp(t, u"@") == 0) {
        out += next < val.size() ? val[next++] : u' ';
      } else if (WStrCmp(t, u"&") == 0) {
        if (next < val.size()) out += val[next++];
      } else {
        out += t;
      }
    }
    if (fromRight) {
      std::reverse(out.begin(), out.end());
    } else if (next < val.size()) {
      out.append(val, next, std::u16string::npos);
    }
    return SetResult(out);
  } catch (...) {
    return SetResult(u"");
  }
}

const WCHAR* CmFormat::FormatDateTime(const WCHAR* picture, const VARIANT& value, int firstDayOfWeek,
                                      int firstWeekOfYear) {
  try {
    SYSTEMTIME st;
    if (!ToSystemTime(value, st)) return SetResult(u"");
    const std::u16string timeSep = LocaleText(LOCALE_STIME);
    const std::u16string dateSep = LocaleText(LOCALE_SDATE);
    const std::u16string am = LocaleText(LOCALE_S1159);
    const std::u16string pm = LocaleText(LOCALE_S2359);
    const int doy = DayOfYear(st);
    const int jan1 = ((st.wDayOfWeek - (doy - 1)) % 7 + 7) % 7;
    // 0 and values outside 1..7 count from Sunday.
    const int first = (firstDayOfWeek >= 1 && firstDayOfWeek <= 7) ? firstDayOfWeek - 1 : 0;

    std::u16string out;
    bool hourSeen = false, designatorSeen = false;
    CstrBuf tokenBuf;
    for (const WCHAR* rest = picture; rest;) {
      rest = NextToken(rest, u" :", tokenBuf);
      std::u16string tok = tokenBuf.GetText();
      if (!tok.empty() && tok[0] == u'\\') {
        if (tok.size() == 1) {
          // The escaped character is a delimiter: take it from the rest.
          if (rest) {
            out += *rest++;
            if (!*rest) rest = nullptr;
          }
          continue;
        }
        out += tok[1];
        tok.erase(0, 2);
        if (tok.empty()) continue;
      }
      const WCHAR* t = tok.c_str();
      if (WStrCmpI(t, u"AMPM") == 0) {
        out += st.wHour < 12 ? am : pm;
      } else if (WStrCmpI(t, u"n") == 0) {
        out += WFormatString(u"%u", st.wMinute);
      } else if (WStrCmpI(t, u"nn") == 0) {
        out += WFormatString(u"%02u", st.wMinute);
      } else if (WStrCmpI(t, u"y") == 0) {
        out += WFormatString(u"%d", doy);
      } else if (WStrCmpI(t, u"q") == 0) {
        out += WFormatString(u"%d", (st.wMonth - 1) / 3 + 1);
      } else if (WStrCmpI(t, u"w") == 0) {
        out += WFormatString(u"%d", (st.wDayOfWeek - first + 7) % 7 + 1);
      } else if (WStrCmpI(t, u"ww") == 0) {
        out += WFormatString(u"%d", WeekOfYear(doy, jan1, st.wYear, firstWeekOfYear));
      } else if (WStrCmpI(t, u"AM/PM") == 0 || WStrCmpI(t, u"A/P") == 0) {
        std::u16string d = FormatTimeLocale(value, 0, tok.size() == 5 ? u"tt" : u"t");
        if (tok == u"am/pm" || tok == u"a/p") WStrLowerInPlace(d.data());
        out += d;
        designatorSeen = true;
      } else if (tok == u"ttttt") {
        out += FormatTimeLocale(value, LOCALE_NOUSEROVERRIDE, nullptr);
      } else if (tok == u"dddddd") {
        out += FormatDateLocale(value, DATE_LONGDATE, nullptr);
      } else if (tok == u"ddddd") {
        out += FormatDateLocale(value, DATE_SHORTDATE, nullptr);
      } else if (tok == u":") {
        out += timeSep;
      } else if (tok == u"/") {
        out += dateSep;
      } else {
        // "m" after an hour means minutes, otherwise the month; "h" is the
        // 24-hour clock unless a designator came first. An "H" is an hour too,
        // so that "HH:mm" shows minutes and not the month.
        std::u16string rw;
        for (size_t i = 0; i < tok.size();) {
          WCHAR c = tok[i];
          if (c == u'm') {
            size_t n = 0;
            while (i + n < tok.size() && tok[i + n] == u'm') ++n;
            rw.append(n, hourSeen ? u'm' : u'M');
            hourSeen = false;
            i += n;
            continue;
          }
          if (c == u'h') {
            rw += designatorSeen ? u'h' : u'H';
            hourSeen = true;
          } else if (c == u'H') {
            rw += c;
            hourSeen = true;
          } else {
            rw += c;
          }
          ++i;
        }
        if (Has(rw, u"HhmSs"))
          out += FormatTimeLocale(value, 0, rw.c_str());
        else if (Has(rw, u"MmDdYy"))
          out += FormatDateLocale(value, 0, rw.c_str());
        else
          out += rw;
      }
    }
    return SetResult(out);
  } catch (...) {
    return SetResult(u"");
  }
}

const WCHAR* CmFormat::Truth(const VARIANT& value, const WCHAR* yes, const WCHAR* no) {
  try {
    Var r;
    if (!ToType(value, VT_BOOL, r)) return SetResult(u"");
    return SetResult(r.v.boolVal ? yes : no);
  } catch (...) {
    return SetResult(u"");
  }
}

const WCHAR* CmFormat::YesNo(const VARIANT& value) { return Truth(value, u"Yes", u"No"); }
const WCHAR* CmFormat::TrueFalse(const VARIANT& value) { return Truth(value, u"True", u"False"); }
const WCHAR* CmFormat::OnOff(const VARIANT& value) { return Truth(value, u"On", u"Off"); }

std::u16string CmFormat::JoinDateTime(std::u16string_view date, std::u16string_view time, std::u16string_view gap,
                                      size_t limit) {
  std::u16string text(date.substr(0, limit ? limit : date.size()));
  text += gap;
  if (!limit || text.size() + time.size() <= limit) text += time;
  if (limit && text.size() > limit) text.resize(limit);
  return text;
}

const WCHAR* CmFormat::NowLimited(const WCHAR* gap, size_t limit) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  WCHAR date[kDateRoom] = {}, time[kDateRoom] = {};
  GetDateFormatW(LOCALE_USER_DEFAULT, 0, &now, nullptr, date, kDateRoom);
  GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &now, nullptr, time, kDateRoom);
  return SetResult(JoinDateTime(date, time, gap ? gap : u"", limit));
}

const WCHAR* CmFormat::NowText() { return NowLimited(u"  ", 24); }

const WCHAR* CmFormat::NowText(const WCHAR* gap) { return NowLimited(gap, 0); }
