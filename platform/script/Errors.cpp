/*
 * Two stateless mappings serve the script's error record: a run-time error number to its standard
 * text, and a failed HRESULT to such a number, so a failed call can be turned into a number first
 * and that number into text.
 */
#include "platform/script/Errors.h"

#include "platform/com/ComTypes.h"

namespace vx::script {

// The numbers are literals here but are named in ErrNo, so a number added there needs its own case
// to get a text of its own.
std::u16string ErrorDescription(int32_t number) {
  switch (number) {
    case 3: return u"Return without GoSub";
    case 5: return u"Invalid procedure call or argument";
    case 6: return u"Overflow";
    case 7: return u"Out of memory";
    case 9: return u"Subscript out of range";
    case 10: return u"This array is fixed or temporarily locked";
    case 11: return u"Division by zero";
    case 13: return u"Type mismatch";
    case 14: return u"Out of string space";
    case 16: return u"Expression too complex";
    case 17: return u"Can't perform requested operation";
    case 18: return u"User interrupt occurred";
    case 20: return u"Resume without error";
    case 28: return u"Out of stack space";
    case 35: return u"Sub or Function not defined";
    case 51: return u"Internal error";
    case 70: return u"Permission denied";
    case 91: return u"Object variable or With block variable not set";
    case 92: return u"For loop not initialized";
    case 93: return u"Invalid pattern string";
    case 94: return u"Invalid use of Null";
    case 424: return u"Object required";
    case 457: return u"This key is already associated with an element of this collection";
    case 429: return u"ActiveX component can't create object";
    case 438: return u"Object doesn't support this property or method";
    case 440: return u"Automation error";
    case 445: return u"Object doesn't support this action";
    case 446: return u"Object doesn't support named arguments";
    case 448: return u"Named argument not found";
    case 449: return u"Argument not optional";
    case 450: return u"Wrong number of arguments or invalid property assignment";
    case 451: return u"Property let procedure not defined and property get procedure did not return an object";
    case 458: return u"Variable uses an Automation type not supported in Visual Basic";
    // Numbers without a case, such as 1000 or a raw negative HRESULT, share this text, so the
    // result is never empty.
    default: return u"Application-defined or object-defined error";
  }
}

// Known codes go through the table first, then the Basic range is unpacked, and what is left
// passes through. S_OK matches none of these and comes back as 0, which is kErrNone.
int32_t ErrorFromHresult(HRESULT hr) {
  switch (hr) {
    case DISP_E_MEMBERNOTFOUND:
    case DISP_E_UNKNOWNNAME: return kErrNoSuchMember;
    case DISP_E_BADPARAMCOUNT: return kErrWrongArgCount;
    case DISP_E_TYPEMISMATCH: return kErrTypeMismatch;
    case DISP_E_OVERFLOW: return kErrOverflow;
    case DISP_E_PARAMNOTOPTIONAL: return kErrArgNotOptional;
    case DISP_E_PARAMNOTFOUND: return kErrNamedArgNotFound;
    case DISP_E_NONAMEDARGS: return kErrNoNamedArgs;
    case DISP_E_BADINDEX: return kErrSubscript;
    case DISP_E_DIVBYZERO: return kErrDivByZero;
    case DISP_E_ARRAYISLOCKED: return kErrArrayLocked;
    case DISP_E_BADVARTYPE: return kErrUnsupportedType;
    // A missing interface and an unimplemented method both read as 445, the object lacking the
    // action.
    case E_NOTIMPL:
    case E_NOINTERFACE: return kErrActionNotSupported;
    case E_OUTOFMEMORY: return kErrOutOfMemory;
    case E_INVALIDARG: return kErrInvalidCall;
    case E_POINTER: return kErrObjectNotSet;
    default: break;
  }
  // Errors raised by automation objects in the Basic range travel as 0x800Axxxx.
  if ((static_cast<uint32_t>(hr) & 0xFFFF0000u) == 0x800A0000u) return static_cast<int32_t>(hr & 0xFFFF);
  // An unmapped failure keeps its full value, which is negative as an int32_t and so cannot be
  // mistaken for one of the small positive numbers. By contrast 0x800A01A8 has already left above
  // as 424, "Object required".
  return static_cast<int32_t>(hr);
}

}  // namespace vx::script
