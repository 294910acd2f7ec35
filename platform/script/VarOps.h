// The dialect's operators and coercions over VARIANT values, with Basic's
// rules: a result that leaves its type's range widens (Byte to Integer to Long
// to Double, Single to Double) when an operand is a Variant, and is Overflow
// (6) when both operands have declared types (typed variables, literals,
// constants, conversions; the compiler knows which: `typed`), strings
// take part in arithmetic as numbers, Null propagates, Empty is 0 or "",
// And/Or/Xor/Not are bitwise on integers, and objects stand for their default
// member. Every function returns 0 or a run-time error number.
#pragma once

#include <cstdint>
#include <string>

#include "platform/script/Ast.h"
#include "platform/script/Value.h"

namespace vx::script {

// Resolves a value for an operator: follows references and reads an object's
// default member. `out` points at `v` itself or at `tmp`.
int Scalar(const VARIANT& v, VARIANT& tmp, const VARIANT** out);

int Arith(BinOp op, const VARIANT& a, const VARIANT& b, VARIANT* out, bool typed = false);
int Concat(const VARIANT& a, const VARIANT& b, VARIANT* out);
int Logical(BinOp op, const VARIANT& a, const VARIANT& b, VARIANT* out);
int Negate(const VARIANT& a, VARIANT* out, bool typed = false);
int Not(const VARIANT& a, VARIANT* out);
// Which operands of a comparison are Variants (not of a declared type): the
// rules differ. Two Variants: a number is less than any string, Empty is 0
// against a number and "" against a string. A declared String against a
// Variant compares as text; a declared number against a string converts the
// string (Type mismatch when it is no number).
enum CompareOperands : uint8_t { kBothTyped = 0, kLeftVariant = 1, kRightVariant = 2, kBothVariant = 3 };
// = <> < > <= >= : VT_BOOL, or VT_NULL when either side is Null.
int Compare(BinOp op, const VARIANT& a, const VARIANT& b, bool textCompare, VARIANT* out,
            int operands = kBothVariant);
// Three-way comparison; *isNull when either side is Null (then *cmp is 0).
int CompareValues(const VARIANT& a, const VARIANT& b, bool textCompare, int* cmp, bool* isNull,
                  int operands = kBothVariant);
int Like(const VARIANT& a, const VARIANT& b, bool textCompare, VARIANT* out);
// Object identity (Nothing Is Nothing is True).
int Is(const VARIANT& a, const VARIANT& b, VARIANT* out);

// The truth of a condition: Null counts as False.
int Truth(const VARIANT& v, bool* out);

// Conversions with Basic's rules (banker's rounding, Overflow, Type mismatch,
// Invalid use of Null). The result replaces nothing; callers store it.
int ToDouble(const VARIANT& v, double* out);
int ToLong(const VARIANT& v, int32_t* out);
int ToInteger(const VARIANT& v, int16_t* out);
int ToBoolean(const VARIANT& v, bool* out);
int ToDate(const VARIANT& v, double* out);
int ToText(const VARIANT& v, std::u16string* out);
// Converts to the VARTYPE of a Basic type (CInt, CStr ..., typed variables).
int ConvertTo(const VARIANT& v, VARTYPE vt, VARIANT* out);
VARTYPE VarTypeOf(VarType t);

// Whether a text reads as a number ("12", " -1.5e3 ", "&H1F").
bool TextIsNumeric(std::u16string_view s, double* value = nullptr);

// String comparison: binary by code unit or text ignoring case. -1, 0, 1.
int CompareText(std::u16string_view a, std::u16string_view b, bool textCompare);
// Pattern matching of Like; -1 for an invalid pattern, else 0/1.
int LikeMatch(std::u16string_view s, std::u16string_view pattern, bool textCompare);

// The default property value of an object (DISPID 0), or an error number.
int DefaultValue(IDispatch* d, VARIANT* out);

}  // namespace vx::script
