// Name resolution at load time: what a name in a procedure stands for. The
// order is the dialect's scoping: the procedure's own names, then the module's,
// then names other modules or the host published (through cells), then the
// built-ins. A name found nowhere still gets a cell, so a module loaded later
// or an object registered later can supply it without a recompile.
#pragma once

#include <string>
#include <unordered_map>

#include "platform/script/Builtins.h"
#include "platform/script/Bytecode.h"

namespace vx::script {

// What the compiler needs of the engine: the cells of global names and of
// names registered for one module only.
class CompileEnv {
 public:
  virtual ~CompileEnv() = default;
  virtual Cell* GlobalCell(const std::u16string& key, const std::u16string& name) = 0;
  virtual Cell* ScopedCell(const std::u16string& moduleKey, const std::u16string& key, const std::u16string& name) = 0;
  // Whether a cell for the name currently has a definition (nothing is created).
  virtual bool NameDefined(const std::u16string& moduleKey, const std::u16string& key) const = 0;
  // Whether a loaded module declares a Public Enum of that (folded) name.
  virtual bool PublicEnumDefined(const std::u16string& key) const = 0;
};

struct Binding {
  enum Kind : uint8_t { Unknown, Local, ModVar, Const, ModProc, EnumType, Builtin, ErrObject, Name };
  Kind kind = Unknown;
  int index = 0;                   // slot, variable, constant, procedure, built-in id or cell reference
  VARTYPE vt = VT_VARIANT;         // declared type of a variable
  const VARIANT* value = nullptr;  // Const: the value
};

class Resolver {
 public:
  Resolver(Module* m, CompileEnv* env) : m_(m), env_(env) {}

  Module* module() const { return m_; }

  // ---- procedure scope ----
  void BeginProc(Proc* p);
  void EndProc();
  Proc* proc() const { return proc_; }
  // -1 when the name is already declared in the procedure.
  int DeclareLocal(const std::u16string& name, VARTYPE vt);
  int AddHidden(VARTYPE vt = VT_VARIANT);
  bool DeclareLocalConst(const std::u16string& name, const VARIANT& value);
  bool DeclareStatic(const std::u16string& name, int moduleVar);
  bool IsDeclaredInProc(const std::u16string& key) const;
  // The running function's own name (its return value when used as a variable).
  bool IsOwnFunction(const std::u16string& key) const;

  // ---- lookup ----
  Binding Lookup(const std::u16string& key) const;
  // The built-in function or constant of that name, whatever the program
  // declares (a name qualified by the library, VBA.Left); Unknown when none.
  Binding LookupBuiltin(const std::u16string& key) const;
  // A cell reference for a name (created on first use, at source line `line`).
  int CellRefFor(const std::u16string& key, const std::u16string& name, bool explicitVar, int line);

 private:
  Module* m_;
  CompileEnv* env_;
  Proc* proc_ = nullptr;
  std::unordered_map<std::u16string, int> locals_;
  std::unordered_map<std::u16string, int> localConsts_;
  std::unordered_map<std::u16string, int> statics_;
  std::unordered_map<std::u16string, int> cellRefs_;
  mutable std::unordered_map<std::u16string, int> builtinConsts_;
};

}  // namespace vx::script
