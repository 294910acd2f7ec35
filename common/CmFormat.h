// Basic-style value formatting: a value given as text becomes display text by a
// named format ("Short Date", "Standard", "Yes/No" ...) or by a picture
// ("#,##0.00", "0.00E+00", "@@@-@@@@", "dd/mm/yyyy hh:nn"). Dates and times go
// through the platform's locale formatting of the user's default locale;
// numbers use that locale's decimal and thousands separators.
//
// Values are VARIANTs; each formatter converts the value to what it needs (a
// DATE, a double, a text) and a value that does not convert gives an empty
// text. A returned text lives in the object and stays valid until the next
// call on the same object.
#pragma once

#include <string>
#include <string_view>

#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"
#include "platform/com/Variant.h"

class CmFormat {
 public:
  CmFormat();
  virtual ~CmFormat();
  CmFormat(const CmFormat&) = delete;
  CmFormat& operator=(const CmFormat&) = delete;

  // firstDayOfWeek: 1 = Sunday .. 7 = Saturday (0 = Sunday); firstWeekOfYear:
  // 1 = the week of January 1, 2 = the first week with four days, 3 = the first
  // full week. Both matter only for the "w" and "ww" tokens.
  const WCHAR* Format(const WCHAR* value, const WCHAR* format, int firstDayOfWeek = 1, int firstWeekOfYear = 1);

  // The platform's time (date) formatting of the value with the flags and the
  // picture (the locale's own format when the picture is null or empty).
  const WCHAR* FormatTimeLocale(const VARIANT& value, DWORD flags, const WCHAR* picture);
  const WCHAR* FormatDateLocale(const VARIANT& value, DWORD flags, const WCHAR* picture);
  // An ERP date CYYDDD (115032 is 1 February 2015) as a DATE; false when the
  // value is not a number or the date lies outside the DATE range.
  static bool JdeToDate(const VARIANT& value, DATE& date);
  const WCHAR* FormatScientific(const VARIANT& value, const WCHAR* picture);
  const WCHAR* FormatNumber(const VARIANT& value, const WCHAR* picture);
  const WCHAR* FormatText(const VARIANT& value, const WCHAR* picture);
  const WCHAR* FormatDateTime(const WCHAR* picture, const VARIANT& value, int firstDayOfWeek, int firstWeekOfYear);
  // Splits off the next token: a delimiter character alone, or the run of
  // characters up to the next delimiter. Returns the rest, null at the end.
  static const WCHAR* NextToken(const WCHAR* picture, const WCHAR* delimiters, CstrBuf& token);
  // The current local date and time in the default locale's short formats, two
  // blanks between, within 24 characters: a time that does not fit whole is
  // left out rather than cut (a cut time reads as a different time).
  const WCHAR* NowText();
  // The same with `gap` between and without a limit.
  const WCHAR* NowText(const WCHAR* gap);
  // Date, gap and time within `limit` characters (0: no limit): the date cut
  // to the limit, the time only when it fits whole.
  static std::u16string JoinDateTime(std::u16string_view date, std::u16string_view time, std::u16string_view gap,
                                     size_t limit);
  const WCHAR* YesNo(const VARIANT& value);
  const WCHAR* TrueFalse(const VARIANT& value);
  const WCHAR* OnOff(const VARIANT& value);

 private:
  static constexpr int kDateRoom = 256;

  const WCHAR* SetResult(std::u16string_view text);
  const WCHAR* Truth(const VARIANT& value, const WCHAR* yes, const WCHAR* no);
  const WCHAR* NowLimited(const WCHAR* gap, size_t limit);
  const WCHAR* LocaleCall(const VARIANT& value, DWORD flags, const WCHAR* picture, bool time);

  CstrBuf m_result;
  WCHAR m_date[kDateRoom];
};
