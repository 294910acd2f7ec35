// Starting values of declared variables, records (Type ... End Type) among
// them: shared by the code generator (module variables, record prototypes) and
// the evaluator (locals at procedure entry, arrays after ReDim).
#pragma once

#include "platform/script/Bytecode.h"

namespace vx::script {

// The value a variable of declared type vt starts with: a fixed array of its
// bounds, a fresh record, or the type's zero. `out` holds nothing before.
// Returns 0 or an error number (Out of memory, a bound out of range).
int StartValue(const Module& m, VARTYPE vt, int fixedBounds, RecordOfVar rec, VARIANT* out);

// Makes every empty element of an array of records a fresh record of type `record`.
int FillRecords(const Module& m, SAFEARRAY* sa, int record);

}  // namespace vx::script
