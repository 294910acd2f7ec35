// Format(value, pattern): the named formats ("Fixed", "Short Date" ...) and the
// common user patterns for numbers ("#,##0.00", "0%", "0.00E+00", sections
// split by ';'), dates and times ("yyyy-mm-dd hh:nn:ss", "AM/PM") and text
// ("@", ">", "<"). US conventions: '.' decimal point, ',' thousands.
#pragma once

#include <string>

#include "platform/script/Value.h"

namespace vx::script {

int FormatValue(const VARIANT& value, const std::u16string& pattern, std::u16string* out);

// Number to text with a fixed count of decimals, optionally grouped by thousands.
std::u16string FormatFixed(double v, int decimals, bool group);

}  // namespace vx::script
