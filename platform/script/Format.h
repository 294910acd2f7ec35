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

}  // namespace vx::script
