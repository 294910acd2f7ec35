// The dialect's built-in functions and constants. Each function receives its
// arguments as pushed (variables arrive as references, so UBound(big) copies
// nothing) and writes its result; it returns 0 or a run-time error number.
#pragma once

#include <cstdint>
#include <string>

#include "platform/script/Value.h"

namespace vx::script {

class Vm;
struct Module;

struct BuiltinCall {
  Vm* vm = nullptr;              // null while folding constants at compile time
  const Module* module = nullptr;
  const VARIANT* args = nullptr;
  int argc = 0;
  VARIANT* result = nullptr;
  std::u16string* errorText = nullptr;  // a description for the error, when not the standard one

  const VARIANT& Arg(int i) const { return Deref(args[i]); }
  bool Has(int i) const { return i < argc && !IsMissing(Deref(args[i])); }
  bool TextCompare() const;
};

using BuiltinFn = int (*)(BuiltinCall& c);

enum BuiltinFlags : uint8_t {
  kPure = 1,       // may be folded when every argument is constant
  kCommand = 2,    // a command the host may switch off (DisableCommands)
  kStringFn = 4,   // has a "$" form returning a String
};

struct BuiltinDef {
  const char16_t* name;
  BuiltinFn fn;
  int8_t minArgs;
  int8_t maxArgs;  // -1: any number
  uint8_t flags;
};

// Finds a built-in by folded name (without a type character). Null when none.
const BuiltinDef* FindBuiltin(const std::u16string& key);
int BuiltinId(const BuiltinDef* def);
const BuiltinDef& BuiltinById(int id);
int BuiltinCount();
// Names that the host may switch off although no function of that name exists
// here (so calling them reports "disabled" rather than "not defined").
bool IsKnownCommandName(const std::u16string& key);

// Built-in constants (vbCrLf, vbString, vbObjectError ...) by folded name.
bool FindBuiltinConst(const std::u16string& key, VARIANT* out);

// The language's own Enums (VbMsgBoxResult, VbVarType ...) by folded name,
// alone or after "vba.": as types they are Longs.
bool IsBuiltinEnumType(const std::u16string& key);

// Type names as TypeName reports them.
std::u16string TypeNameOf(const VARIANT& v);
int VarTypeCode(const VARIANT& v);

}  // namespace vx::script
