// Internal pieces of the automation conversions: exact decimal numbers,
// number and date texts. Not for use outside platform/com.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/VarLocale.h"
#include "platform/com/Variant.h"

namespace vx::var {

// An exact decimal number: (-1)^neg x digits x 10^exp. digits holds no leading
// or trailing zeros; zero is the empty digit string.
struct DecNum {
  bool neg = false;
  std::string digits;
  long exp = 0;

  bool IsZero() const { return digits.empty(); }
  void Normalize();
};

// Result of a range-checked conversion.
enum class NumResult { Ok, Overflow, NotANumber };

// Reads a number as the locale writes it: blanks around, a sign in front or
// behind or parentheses, thousands separators in the integer part, the
// decimal separator, an exponent, or &H / &O integers.
bool ParseNumberText(std::u16string_view text, const VarLocale& loc, DecNum* out);
// The plain text of an exact number ("-12.5"), with the locale's separator.
std::u16string FormatDecNum(const DecNum& n, const VarLocale& loc);
// The shortest text with `precision` significant digits, as %G writes it
// ("1E+20", "0.1"), with the locale's separator.
std::u16string FormatReal(double x, int precision, const VarLocale& loc);

DecNum DecNumFromInt(__int128 v);
DecNum DecNumFromCy(CY cy);
DecNum DecNumFromDecimal(const DECIMAL& d);
// Double to 15 significant digits, the precision automation keeps.
bool DecNumFromReal(double x, DecNum* out);

// Banker's rounding to an integer; Overflow beyond +-2^126.
NumResult RoundToInt(const DecNum& n, __int128* out);
NumResult RoundToInt(double x, __int128* out);
NumResult DecNumToReal(const DecNum& n, double* out);
// Rounds to at most 28 decimals and 96 bits of mantissa.
NumResult DecNumToDecimal(const DecNum& n, DECIMAL* out);

// ---- Dates ----
struct DateParts {
  int year, month, day, hour, minute, second;
};
bool DateFromParts(const DateParts& p, double* out);
// Rounded to the second.
bool PartsFromDate(double date, DateParts* out);
bool ParseDateText(std::u16string_view text, const VarLocale& loc, double* out);
std::u16string FormatDateText(double date, const VarLocale& loc, ULONG flags);

constexpr double kMinDate = -657434.0;           // 1 Jan 100
constexpr double kMaxDate = 2958465.9999999999;  // 31 Dec 9999, 23:59:59.999
inline bool DateInRange(double d) { return d >= kMinDate && d < 2958466.0; }

}  // namespace vx::var
