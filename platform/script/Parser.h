// The parser of the Basic dialect: tokens to the syntax tree of one module.
// Nesting is bounded so that a hostile source cannot exhaust the C++ stack in
// the parser, the code generator or the tree's destructor.
#pragma once

#include <string>

#include "platform/script/Ast.h"

namespace vx::script {

struct CompileError {
  int line = 0;
  std::u16string text;
};

// Thrown by the lexer, the parser and the code generator at the first error.
struct CompileFailure {
  int line;
  std::u16string text;
};

// Runs one stage of compilation: false, with the error's line and text, when
// it fails; anything else thrown can only be an allocation failure.
template <class Body>
bool RunCompileStage(CompileError* err, Body&& body) {
  try {
    body();
    return true;
  } catch (const CompileFailure& f) {
    if (err) {
      err->line = f.line;
      err->text = f.text;
    }
  } catch (...) {
    if (err) {
      err->line = 0;
      err->text = u"Out of memory";
    }
  }
  return false;
}

// Deepest nesting of expressions plus blocks that a source may use.
constexpr int kMaxNesting = 120;

// Parses a whole module. False with the first error's line and text.
bool ParseModule(const std::u16string& src, ModuleAst* out, CompileError* err);

// Parses a lone expression (the debugger's watch texts and the engine's own
// "CallersLine(-1)"). False when the text is not exactly one expression.
bool ParseExpression(const std::u16string& src, ExprP* out, CompileError* err);

}  // namespace vx::script
