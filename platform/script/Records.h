// Starting values of declared variables, records (Type ... End Type) among
// them: shared by the code generator (module variables, record prototypes) and
// the evaluator (locals at procedure entry, arrays after ReDim).
#pragma once

#include "platform/script/Bytecode.h"

namespace vx::script {

// The value a variable of declared type vt starts with: a fixed array of its
// bounds, a fresh record, a String * fixedLen of that many zero characters,
// or the type's zero. `out` holds nothing before.
// Returns 0 or an error number (Out of memory, a bound out of range).
int StartValue(const Module& m, VARTYPE vt, int fixedBounds, RecordOfVar rec, VARIANT* out, int fixedLen = -1);

// value as a text of exactly n characters: cut, or padded with blanks.
int FitText(VARIANT& value, int n);

// LSet of one record onto a record of another type: the bytes of the source
// as VBA lays a record out in memory (fields aligned to their size up to 4,
// String * n as n UTF-16 units) are copied over the start of the target's,
// whose fields are then read back from them; bytes past the source's end stay
// as they were. A field held by reference there (a String of no fixed length,
// a Variant, an object, a dynamic array) has no bytes to copy: Type mismatch.
int LSetRecord(const Module& m, int srcType, const VARIANT& src, int dstType, VARIANT& dst);

// Makes every empty element of an array of records a fresh record of type `record`.
int FillRecords(const Module& m, SAFEARRAY* sa, int record);

}  // namespace vx::script
