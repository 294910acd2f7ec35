// Format(value, pattern): the named formats ("Fixed", "Short Date" ...) and the
// common user patterns for numbers ("#,##0.00", "0%", "0.00E+00", sections
// split by ';'), dates and times ("yyyy-mm-dd hh:nn:ss", "AM/PM") and text
// ("@", ">", "<"). US conventions: '.' decimal point, ',' thousands.
#pragma once

#include <string>

#include "platform/script/Value.h"

namespace vx::script {

int FormatValue(const VARIANT& value, const std::u16string& pattern, std::u16string* out);

// A number (a scalar value) as text with a fixed count of decimals, optionally
// grouped by thousands; a Decimal keeps all its digits.
int FormatFixed(const VARIANT& v, int decimals, bool group, std::u16string* out);

// FormatNumber, FormatCurrency and FormatPercent: a count of decimals, then
// for a leading 0 before the point, brackets round a negative number and
// grouping by thousands each vbTrue, vbFalse or vbUseDefault (-2), which takes
// the US convention (a 0, brackets for a sum of money only, grouped).
enum class NumberKind { Number, Currency, Percent };
struct NumberLayout {
  int decimals = 2;
  int leadingDigit = -2;
  int parens = -2;
  int group = -2;
};
int FormatNumberKind(const VARIANT& v, NumberKind kind, const NumberLayout& layout, std::u16string* out);

}  // namespace vx::script
