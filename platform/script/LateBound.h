// Late-bound calls on IDispatch: names to DISPIDs (cached per call site),
// arguments to DISPPARAMS (variables travel by reference, as Basic passes
// them), and failed calls to the dialect's error numbers and texts.
#pragma once

#include <string>

#include "platform/script/Bytecode.h"

namespace vx::script {

struct CallError {
  int32_t number = 0;
  std::u16string description;  // empty: the standard text of the number
  std::u16string source;
};

// args[0..argc) in the order written; the last site.argNames.size() of them are
// named. For puts the value is the last argument.
int InvokeSite(IDispatch* d, MemberSite& site, WORD flags, VARIANT* args, int argc, VARIANT* result, CallError* err);
// The same with a known DISPID and no named arguments.
int InvokeId(IDispatch* d, DISPID id, WORD flags, VARIANT* args, int argc, VARIANT* result, CallError* err);
// The DISPID of a name, or DISPID_UNKNOWN.
DISPID LookupName(IDispatch* d, const std::u16string& name);

// The IDispatch of a value that holds an object (AddRef'd into *out).
// Nothing gives 91, a non-object 424.
int ObjectOf(const VARIANT& v, IDispatch** out);

// The type name of an object as its type information tells (a leading "_" of an
// interface name dropped), or "Object".
std::u16string ObjectTypeName(IDispatch* d);

}  // namespace vx::script
