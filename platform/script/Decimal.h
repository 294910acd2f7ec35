// Arithmetic on Decimal values (what CDec makes): exact on a 96-bit integer
// with a scale of 0..28 decimals, so that sums of money or long counts keep
// all 28-29 digits instead of a Double's 15. A result that needs more digits
// loses its last decimals (rounded half to even); one beyond the 96 bits with
// no decimals left to give up is an Overflow.
#pragma once

#include "platform/script/Ast.h"
#include "platform/script/Value.h"

namespace vx::script {

// Whether a op b is Decimal arithmetic: either operand a Decimal, neither a
// Date (resolved scalars).
inline bool TakesDecimal(const VARIANT& a, const VARIANT& b) {
  return (a.vt == VT_DECIMAL || b.vt == VT_DECIMAL) && a.vt != VT_DATE && b.vt != VT_DATE;
}

// a + b, a - b, a * b or a / b as a Decimal; the operands are converted to
// Decimal first. Returns 0 or an error number (Overflow, Division by zero,
// Type mismatch).
int DecimalArith(BinOp op, const VARIANT& a, const VARIANT& b, VARIANT* out);
// The sign of a - b, exactly.
int DecimalCompare(const VARIANT& a, const VARIANT& b, int* cmp);
// The whole part of d: rounded down (Int) or toward zero (Fix), a Decimal still.
void DecimalWhole(const DECIMAL& d, bool down, VARIANT* out);
// -d.
void DecimalNegate(const DECIMAL& d, VARIANT* out);

}  // namespace vx::script
