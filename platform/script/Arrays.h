// Script arrays are SAFEARRAYs (typed ones for typed declarations, of VARIANT
// otherwise) held in a VARIANT. Elements are found by computing the offset
// directly; reads copy the element out, writes convert to the element type.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/script/Value.h"

namespace vx::script {

using BoundList = std::vector<std::pair<int32_t, int32_t>>;  // (lower, upper) per dimension, dimension 1 first

int ArrayCreate(VARTYPE elem, const BoundList& bounds, bool fixed, SAFEARRAY** out);
VARTYPE ArrayElemType(SAFEARRAY* sa);

// The address of an element; indices are values (converted to Long).
// Subscript out of range (9) for a wrong count or an index outside the bounds.
int ArrayElement(SAFEARRAY* sa, const VARIANT* indices, int n, void** elem);
int ArrayLoad(SAFEARRAY* sa, void* elem, VARIANT* out);
// Converts `value` to the element type and stores it (value is consumed).
int ArrayStore(SAFEARRAY* sa, void* elem, VARIANT& value, bool isSet);
// A by-reference VARIANT to the element.
void ArrayRef(SAFEARRAY* sa, void* elem, VARIANT* ref);

// ReDim of an array variable (the VARIANT a variable holds): a new array, or the
// old one resized in its last dimension with Preserve.
int ArrayRedim(VARIANT& var, VARTYPE elem, const BoundList& bounds, bool preserve);
// Erase: a fixed array (or one the caller knows to be sized for good) keeps its
// shape with every element reset; a dynamic one is freed.
int ArrayErase(VARIANT& var, bool keepShape = false);
// LBound / UBound of dimension `dim` (1-based).
int ArrayBound(SAFEARRAY* sa, int dim, bool upper, int32_t* out);
uint64_t ArrayElementCount(SAFEARRAY* sa);
// Element i in storage order (For Each and Join walk arrays this way).
void* ArrayNth(SAFEARRAY* sa, uint64_t i);

// A ParamArray: a one-dimensional array of VARIANT from 0 taking the arguments
// over as they are (a reference stays one, so the element stands for the
// caller's variable); the argument slots are left empty.
int ArrayOfArguments(VARIANT* args, int n, VARIANT* out);
// A one-dimensional array of VARIANT with lower bound `lower` holding copies of the values.
int ArrayFromValues(const VARIANT* values, int n, int32_t lower, VARIANT* out);

}  // namespace vx::script
