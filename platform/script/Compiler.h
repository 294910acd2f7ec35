// The code generator: a module's syntax tree to procedures of instructions,
// with names resolved by the Resolver. Module-level constants, enum members,
// parameter defaults and fixed array bounds are evaluated here, once.
#pragma once

#include "platform/script/Bytecode.h"
#include "platform/script/Parser.h"
#include "platform/script/Resolver.h"

namespace vx::script {

// Fills an empty Module (its name and key set) from the tree. False with the
// first error; the module is then unusable.
bool CompileModule(const ModuleAst& ast, Module* m, CompileEnv* env, CompileError* err);

// Compiles an expression to be evaluated in the frame of `context` (its locals
// visible), or with module-level and global names only when context is null.
// The code leaves the value on the stack and returns.
bool CompileEval(const Expr& e, Module* m, const Proc* context, CompileEnv* env, Proc* out, CompileError* err);

}  // namespace vx::script
