// Run-time error numbers of the dialect (the numbers Basic programs test
// Err.Number against) and their standard descriptions.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/WinTypes.h"

namespace vx::script {

enum ErrNo : int32_t {
  kErrNone = 0,
  kErrReturnWithoutGoSub = 3,
  kErrInvalidCall = 5,
  kErrOverflow = 6,
  kErrOutOfMemory = 7,
  kErrSubscript = 9,
  kErrArrayLocked = 10,
  kErrDivByZero = 11,
  kErrTypeMismatch = 13,
  kErrStringSpace = 14,
  kErrTooComplex = 16,
  kErrCantPerform = 17,
  kErrInterrupted = 18,
  kErrResumeWithoutError = 20,
  kErrOutOfStack = 28,
  kErrNotDefined = 35,
  kErrInternal = 51,
  kErrObjectNotSet = 91,
  kErrForNotInitialized = 92,
  kErrInvalidPattern = 93,
  kErrInvalidUseOfNull = 94,
  kErrObjectRequired = 424,
  kErrCantCreate = 429,
  kErrAutomation = 440,
  kErrNoSuchMember = 438,
  kErrDuplicateKey = 457,
  kErrActionNotSupported = 445,
  kErrNoNamedArgs = 446,
  kErrNamedArgNotFound = 448,
  kErrArgNotOptional = 449,
  kErrWrongArgCount = 450,
  kErrPropertyLet = 451,
  kErrUnsupportedType = 458,
  kErrDisabledCommand = 70,  // "Permission denied": the host switched the command off
  kErrUserDefined = 1000,    // first number free for applications (Err.Raise vbObjectError + n)
};

// The standard description of a number, or "Application-defined or object-defined error".
std::u16string ErrorDescription(int32_t number);

// The error number a failed IDispatch call stands for (DISP_E_* and friends).
int32_t ErrorFromHresult(HRESULT hr);

}  // namespace vx::script
