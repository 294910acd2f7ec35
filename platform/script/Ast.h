// The syntax tree of one module, as the parser builds it and the code
// generator reads it. Nothing here is resolved yet: names are texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vx::script {

enum class BinOp : uint8_t {
  Add, Sub, Mul, Div, IntDiv, Mod, Pow, Concat, Eq, Ne, Lt, Gt, Le, Ge, Like, Is, And, Or, Xor, Eqv, Imp,
};
enum class UnOp : uint8_t { Neg, Not };

enum class EK : uint8_t {
  Int, Float, Str, Date, Bool, Empty, Null, Nothing,  // literals
  Name,      // identifier
  Member,    // a.name (a null: the object of the enclosing With)
  Bang,      // a!name: the default member with the name as its argument
  Call,      // a(args): a call, an array element or a parameterised property
  Unary,
  Binary,
  New,       // New ClassName
  TypeOfIs,  // TypeOf a Is ClassName
  Paren,     // (a): a value, never a variable (passed by value)
  Me,
  Missing,   // an omitted argument
};

// Declared types. Variant is the default; Object holds any IDispatch.
enum class VarType : uint8_t {
  Variant, Integer, Long, Single, Double, Currency, Date, String, Boolean, Byte, Object,
};

struct Expr;
using ExprP = std::unique_ptr<Expr>;

struct Arg {
  ExprP value;            // EK::Missing for an omitted argument
  std::u16string name;    // named argument (name := value), else empty
};

struct Expr {
  EK kind = EK::Empty;
  uint8_t op = 0;         // BinOp or UnOp
  char16_t suffix = 0;    // type character of a Name or Member
  bool parens = false;    // Call: the arguments were written in parentheses
  int line = 0;
  int64_t ival = 0;       // Int, Bool (-1/0)
  double fval = 0;        // Float, Date
  std::u16string text;    // Str, Name, Member, Bang, New, TypeOfIs (class)
  ExprP a, b;
  std::vector<Arg> args;
};

// A deep copy (a statement that names its target twice, as LSet does).
inline ExprP CloneExpr(const Expr& e) {
    auto c = std::make_unique<Expr>();
    c->kind = e.kind;
    c->op = e.op;
    c->suffix = e.suffix;
    c->parens = e.parens;
    c->line = e.line;
    c->ival = e.ival;
    c->fval = e.fval;
    c->text = e.text;
    if (e.a) c->a = CloneExpr(*e.a);
    if (e.b) c->b = CloneExpr(*e.b);
    for (const auto& a : e.args) c->args.push_back(Arg{CloneExpr(*a.value), a.name});
    return c;
  }

struct TypeSpec {
  VarType type = VarType::Variant;
  std::u16string className;  // As SomeClass (an object type known by name)
  bool explicitType = false;
  int fixedLen = 0;  // String * n: the text always holds n characters
};

struct Bound {
  ExprP lo;  // null: the option base
  ExprP hi;
};

struct VarDecl {
  std::u16string name;
  char16_t suffix = 0;
  int line = 0;
  bool isArray = false;       // declared with parentheses
  std::vector<Bound> dims;    // empty with isArray: a dynamic array
  TypeSpec type;
  bool asNew = false;         // Dim x As New Class
  ExprP init;                 // Const value
  ExprP target;               // ReDim of a record's field (x.v): the field's place
};

struct Stmt;
using Block = std::vector<Stmt>;

struct ElseIfPart {
  int line = 0;
  ExprP cond;
  Block body;
};

enum class CaseKind : uint8_t { Value, Range, Is };
struct CaseClause {
  CaseKind kind = CaseKind::Value;
  BinOp cmp = BinOp::Eq;  // for Is
  ExprP a, b;
};
struct CaseBlock {
  int line = 0;
  bool isElse = false;
  std::vector<CaseClause> clauses;
  Block body;
};

struct PrintItem {
  ExprP value;          // may be null (a separator alone)
  char16_t sep = 0;     // ';', ',' or 0 after the value
  char16_t place = 0;   // 's' Spc(value), 't' Tab(value) or Tab (no value), 0 a value to print
};

enum class SK : uint8_t {
  Dim, Const, Assign, Set, Call, If, Select, For, ForEach, Do, Exit, GoTo, Label, With, OnError, Resume, ReDim,
  Erase, End, Print, RaiseError,
  GoSub, Return, OnJump,  // OnJump: On n GoTo / On n GoSub (sub 1) to one of `labels`
};

enum class Visibility : uint8_t { Local, Private, Public };
enum class ExitKind : uint8_t { Sub, Function, Property, For, Do };
enum class DoKind : uint8_t { Forever, PreWhile, PreUntil, PostWhile, PostUntil };
enum class OnErrorKind : uint8_t { ResumeNext, GoToLabel, GoTo0, GoToMinus1 };
enum class ResumeKind : uint8_t { Same, Next, Label };

struct Stmt {
  SK kind = SK::Call;
  int line = 0;
  int endLine = 0;  // loops: the line of Next, Loop or Wend
  uint8_t sub = 0;  // ExitKind, DoKind, OnErrorKind, ResumeKind
  Visibility vis = Visibility::Local;
  bool isStatic = false;
  bool preserve = false;
  std::vector<VarDecl> decls;  // Dim, Const, ReDim (dims are the new bounds)
  ExprP target;                // Assign, Set, Call (the callee with its arguments), For/ForEach variable, With object
  ExprP value;                 // Assign/Set value, If/Do condition, Select test, For start, ForEach collection
  ExprP to, step;              // For
  Block body, elseBody;
  std::vector<ElseIfPart> elseIfs;
  std::vector<CaseBlock> cases;
  std::vector<ExprP> list;     // Erase
  std::vector<PrintItem> print;
  std::u16string label;        // GoTo, GoSub, Label, OnError GoTo, Resume label
  std::vector<std::u16string> labels;  // OnJump
};

enum class ProcKind : uint8_t { Sub, Function, PropertyGet, PropertyLet, PropertySet };

struct ParamDecl {
  std::u16string name;
  char16_t suffix = 0;
  int line = 0;
  bool byVal = false;
  bool optional = false;
  bool paramArray = false;
  bool isArray = false;
  TypeSpec type;
  ExprP def;
};

struct ProcDecl {
  std::u16string name;
  char16_t suffix = 0;
  ProcKind kind = ProcKind::Sub;
  bool isPublic = true;
  bool isStatic = false;
  int line = 0;
  int endLine = 0;
  std::vector<ParamDecl> params;
  TypeSpec ret;
  bool retArray = false;  // As Type(): the function returns an array of the type
  Block body;
};

struct EnumDecl {
  std::u16string name;
  bool isPublic = true;
  int line = 0;
  std::vector<VarDecl> members;  // init may be null: previous + 1
};

// Type ... End Type: a record of named fields (a field may be a fixed array or another record).
struct TypeDecl {
  std::u16string name;
  bool isPublic = true;
  int line = 0;
  std::vector<VarDecl> fields;
};

struct ModuleAst {
  bool optionExplicit = false;
  bool compareText = false;
  int optionBase = 0;
  std::vector<Stmt> decls;  // module-level Dim/Private/Public/Const
  std::vector<EnumDecl> enums;
  std::vector<TypeDecl> types;
  std::vector<ProcDecl> procs;
};

}  // namespace vx::script
