/*
 * Turns a date or a time into UTF-16 text by following a picture such as "h:mm tt", with names,
 * separators and default pictures from the locale's table. Both public calls run the same course:
 * check locale and buffer, check flags, take the local time when none is given, validate the
 * fields, format, then write the result or report its size. Pictures are first split into field
 * runs and literal text, so the time flags can remove whole fields before anything is rendered.
 * Validation has to precede formatting, because month and weekday index the name tables directly.
 */
#include "platform/kernel/DateFormat.h"

#include <cstring>
#include <vector>

#include "platform/base/Utf16.h"

namespace vx {

// Returns false and leaves `text` untouched for an item that is not a date or time item. Day and
// month names are found by their offset from the first item of each range.
bool LocaleDateTimeItem(const LocaleRow& row, LCTYPE item, std::u16string& text) {
  const LocaleDateTime& f = LocaleDateTimeOf(row);
  const WCHAR* s = nullptr;
  switch (item) {
    case LOCALE_SDATE: s = f.dateSeparator; break;
    case LOCALE_STIME: s = f.timeSeparator; break;
    case LOCALE_SSHORTDATE: s = f.shortDate; break;
    case LOCALE_SLONGDATE: s = f.longDate; break;
    case LOCALE_STIMEFORMAT: s = f.timeFormat; break;
    case LOCALE_S1159: s = f.am; break;
    case LOCALE_S2359: s = f.pm; break;
    default:
      if (item >= LOCALE_SDAYNAME1 && item < LOCALE_SDAYNAME1 + 7)
        s = f.dayNames[item - LOCALE_SDAYNAME1];
      else if (item >= LOCALE_SABBREVDAYNAME1 && item < LOCALE_SABBREVDAYNAME1 + 7)
        s = f.abbrevDayNames[item - LOCALE_SABBREVDAYNAME1];
      else if (item >= LOCALE_SMONTHNAME1 && item < LOCALE_SMONTHNAME1 + 12)
        s = f.monthNames[item - LOCALE_SMONTHNAME1];
      else if (item >= LOCALE_SABBREVMONTHNAME1 && item < LOCALE_SABBREVMONTHNAME1 + 12)
        s = f.abbrevMonthNames[item - LOCALE_SABBREVMONTHNAME1];
      else
        return false;
  }
  // A null table entry counts as a known item with empty text.
  text = s ? s : u"";
  return true;
}

namespace {

// One piece of a picture: a run of one field letter, or literal text.
struct Piece {
  WCHAR field;  // 0 for literal text
  size_t count;
  std::u16string text;
};

// Splits a picture into field runs (letters in `fields`) and literal text
// (quoted text unquoted, '' as one quote).
std::vector<Piece> SplitPicture(const WCHAR* picture, const char16_t* fields) {
  std::vector<Piece> pieces;
  // Consecutive literal characters, quoted or not, join one piece: "d 'de' M" gives d, " de ", M.
  // DropFields relies on this when it removes a single neighbour as the whole separator.
  auto literal = [&pieces](WCHAR c) {
    if (pieces.empty() || pieces.back().field) pieces.push_back({0, 0, {}});
    pieces.back().text.push_back(c);
  };
  for (const WCHAR* p = picture; *p;) {
    WCHAR c = *p;
    if (c == u'\'') {
      ++p;
      if (*p == u'\'') {  // '' outside quotes is one quote
        literal(u'\'');
        ++p;
        continue;
      }
      // An unclosed quote runs to the end of the picture.
      while (*p) {
        if (*p == u'\'') {
          if (p[1] == u'\'') {
            literal(u'\'');
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        literal(*p++);
      }
      continue;
    }
    // The match is case-sensitive, which keeps M apart from m and H from h.
    if (WStrChr(fields, c)) {
      size_t n = 0;
      while (p[n] == c) ++n;
      pieces.push_back({c, n, {}});
      p += n;
      continue;
    }
    literal(c);
    ++p;
  }
  return pieces;
}

// Pads with zeros but never cuts: 5 with two digits gives "05", 2024 with one gives "2024".
void AppendNumber(std::u16string& out, unsigned value, int minDigits) {
  WCHAR buf[16];
  WFormat(buf, 16, u"%0*u", minDigits, value);
  out += buf;
}

// Checks a date the way the platform does (FILETIME range, real day of month)
// and fills in its day of the week.
bool ValidDate(const SYSTEMTIME& in, SYSTEMTIME& out) {
  SYSTEMTIME st = in;
  // The time of day is cleared for the round trip, so out-of-range time fields cannot make a good
  // date fail; the caller's values are put back afterwards.
  st.wHour = st.wMinute = st.wSecond = st.wMilliseconds = 0;
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft) || !FileTimeToSystemTime(&ft, &out)) return false;
  out.wHour = in.wHour;
  out.wMinute = in.wMinute;
  out.wSecond = in.wSecond;
  out.wMilliseconds = in.wMilliseconds;
  return true;
}

bool ValidTime(const SYSTEMTIME& t) {
  return t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000;
}

// `d` must come from ValidDate, which guarantees a month of 1 to 12 and a computed weekday.
std::u16string FormatDatePicture(const LocaleDateTime& f, const SYSTEMTIME& d, const WCHAR* picture) {
  std::u16string out;
  for (const Piece& p : SplitPicture(picture, u"dMyg")) {
    switch (p.field) {
      case 0: out += p.text; break;
      case u'd': {
        if (p.count <= 2) {
          AppendNumber(out, d.wDay, static_cast<int>(p.count));
        } else {
          // Sunday, 0, becomes 6 and Monday, 1, becomes 0.
          int monFirst = (d.wDayOfWeek + 6) % 7;  // the names start on Monday
          out += p.count == 3 ? f.abbrevDayNames[monFirst] : f.dayNames[monFirst];
        }
        break;
      }
      case u'M':
        if (p.count <= 2)
          AppendNumber(out, d.wMonth, static_cast<int>(p.count));
        else
          out += p.count == 3 ? f.abbrevMonthNames[d.wMonth - 1] : f.monthNames[d.wMonth - 1];
        break;
      case u'y':
        // For 2005, "y" gives 5 and "yy" gives 05; three or more letters give the full year.
        if (p.count <= 2)
          AppendNumber(out, d.wYear % 100u, static_cast<int>(p.count));
        else
          AppendNumber(out, d.wYear, 1);
        break;
      case u'g': out += u"A.D."; break;
    }
  }
  return out;
}

// Drops the pieces of the given fields, each with the literal text that ties it
// to the field before it (or, for a leading field, to the field after it).
void DropFields(std::vector<Piece>& pieces, const char16_t* fields) {
  for (size_t i = 0; i < pieces.size();) {
    if (!pieces[i].field || !WStrChr(fields, pieces[i].field)) {
      ++i;
      continue;
    }
    size_t from = i, to = i + 1;
    // Dropping s from "h:mm:ss tt" also takes the colon before it, leaving "h:mm tt". Dropping t
    // from "tt h:mm" takes the space after it. A literal that opens the picture stays, and the one
    // after the field goes instead.
    if (i > 0 && !pieces[i - 1].field && i > 1)
      from = i - 1;
    else if (to < pieces.size() && !pieces[to].field && (i == 0 || !pieces[i - 1].field))
      to = to + 1;
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(from), pieces.begin() + static_cast<std::ptrdiff_t>(to));
    // The pieces have moved down, so the scan resumes where the erased range began.
    i = from;
  }
}

std::u16string FormatTimePicture(const LocaleDateTime& f, const SYSTEMTIME& t, const WCHAR* picture, DWORD flags) {
  std::vector<Piece> pieces = SplitPicture(picture, u"hHmst");
  // Dropping minutes takes the seconds along, so "h:mm:ss tt" becomes "h tt".
  if (flags & TIME_NOMINUTESORSECONDS)
    DropFields(pieces, u"ms");
  else if (flags & TIME_NOSECONDS)
    DropFields(pieces, u"s");
  if (flags & TIME_NOTIMEMARKER) DropFields(pieces, u"t");
  std::u16string out;
  const WCHAR* designator = t.wHour < 12 ? f.am : f.pm;
  for (const Piece& p : pieces) {
    WCHAR field = p.field;
    // Only the hour changes; the run length still sets the padding, and the marker stays unless
    // its own flag drops it.
    if (field == u'h' && (flags & TIME_FORCE24HOURFORMAT)) field = u'H';
    int digits = p.count >= 2 ? 2 : 1;
    switch (field) {
      case 0: out += p.text; break;
      // Hours 0 and 12 both show as 12, and 13 shows as 1.
      case u'h': AppendNumber(out, t.wHour % 12 == 0 ? 12u : t.wHour % 12u, digits); break;
      case u'H': AppendNumber(out, t.wHour, digits); break;
      case u'm': AppendNumber(out, t.wMinute, digits); break;
      case u's': AppendNumber(out, t.wSecond, digits); break;
      case u't':
        if (p.count == 1) {
          if (*designator) out += designator[0];
        } else {
          out += designator;
        }
        break;
    }
  }
  return out;
}

// Writes a result the way both functions answer: with its NUL, or the size needed.
int WriteResult(const std::u16string& text, LPWSTR out, int room) {
  // Counting the NUL makes even an empty text return 1, so 0 always means failure.
  int need = static_cast<int>(text.size()) + 1;
  if (room == 0) return need;
  if (room < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, text.c_str(), static_cast<size_t>(need) * sizeof(WCHAR));
  return need;
}

// A null buffer is accepted only with a size of 0. On null the last error is already set, and the
// caller just returns 0.
const LocaleRow* CheckCall(LCID locale, LPWSTR out, int room) {
  if (room < 0 || (room > 0 && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const LocaleRow* r = FindLocale(locale);
  if (!r) SetLastError(ERROR_INVALID_PARAMETER);
  return r;
}

}  // namespace

}  // namespace vx

int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR dateStr, int cchDate) {
  const vx::LocaleRow* r = vx::CheckCall(locale, dateStr, cchDate);
  if (!r) return 0;
  DWORD kinds = flags & (DATE_SHORTDATE | DATE_LONGDATE);
  // A caller's own picture excludes both kind flags, and the two kinds exclude each other.
  if (kinds == (DATE_SHORTDATE | DATE_LONGDATE) || (format && kinds) ||
      (flags & ~(DATE_SHORTDATE | DATE_LONGDATE | LOCALE_NOUSEROVERRIDE))) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  SYSTEMTIME now{};
  if (!date) {
    GetLocalTime(&now);
    date = &now;
  }
  SYSTEMTIME d;
  if (!vx::ValidDate(*date, d)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const vx::LocaleDateTime& f = vx::LocaleDateTimeOf(*r);
  // With neither kind flag nor picture, the short date is used.
  const WCHAR* picture = format ? format : (kinds == DATE_LONGDATE ? f.longDate : f.shortDate);
  return vx::WriteResult(vx::FormatDatePicture(f, d, picture), dateStr, cchDate);
}

int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR timeStr, int cchTime) {
  const vx::LocaleRow* r = vx::CheckCall(locale, timeStr, cchTime);
  if (!r) return 0;
  if (flags & ~(TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT |
                LOCALE_NOUSEROVERRIDE)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  SYSTEMTIME now{};
  if (!time) {
    GetLocalTime(&now);
    time = &now;
  }
  if (!vx::ValidTime(*time)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const vx::LocaleDateTime& f = vx::LocaleDateTimeOf(*r);
  // The flags also apply to a picture passed by the caller, not just to the locale's.
  return vx::WriteResult(vx::FormatTimePicture(f, *time, format ? format : f.timeFormat, flags), timeStr, cchTime);
}
