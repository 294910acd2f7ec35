/*
 * Turns the token list from Lex into the syntax tree of a module, or of one lone expression, by
 * recursive descent with a single forward cursor. Module items lead to procedures, whose bodies
 * are read by Block; Block hands each statement to Statement, and the block statements there call
 * Block again for their own bodies. Operands go through a chain of expression methods, one for
 * each precedence level, ending in Postfix and Primary. Errors are thrown as CompileFailure from
 * whatever depth finds them, so no method returns a status, and the first error ends the parse.
 * Besides the cursor, the methods share three counters: nesting depth, open single-line Ifs, and
 * loops already closed by a Next that named several.
 */
#include "platform/script/Parser.h"

#include <initializer_list>

#include "platform/script/Lexer.h"
#include "platform/script/Limits.h"

namespace vx::script {
namespace {

// Widens byte by byte, for messages and digits that are plain ASCII. The step through unsigned
// char matters where char is signed: a byte 0xE9 becomes 0x00E9 instead of sign-extending to
// 0xFFE9.
std::u16string U(const char* s) {
  std::u16string r;
  for (; *s; ++s) r += static_cast<char16_t>(static_cast<unsigned char>(*s));
  return r;
}

// Statement enders a block may stop at.
enum class Term : uint8_t { EndSub, EndFunction, EndProperty, EndIf, Else, ElseIf, Case, EndSelect, Loop, Next, Wend, EndWith, EndEnum };

// One parser reads one source and is then thrown away: nothing resets the cursor or the counters,
// and after a failure they stay as they were at the throw.
class Parser {
 public:
  explicit Parser(std::vector<Token> toks) : t_(std::move(toks)) {}

  // Items are added to m as they are read, so a failure halfway leaves the earlier ones in it.
  void Module(ModuleAst* m) {
    CheckLexError();
    while (true) {
      SkipSeparators();
      if (Cur().kind == Tok::End) break;
      ModuleItem(m);
    }
  }

  // For a source that is one expression and nothing else. Blank lines and colons around it are
  // passed over, but a second expression or statement after it is an error.
  ExprP LoneExpression() {
    CheckLexError();
    SkipSeparators();
    ExprP e = Expression();
    SkipSeparators();
    if (Cur().kind != Tok::End) Fail("Expected: end of statement");
    return e;
  }

 private:
  // ---- token helpers -------------------------------------------------------
  const Token& Cur() const { return t_[p_]; }
  // Looking past the end gives the last token again, so callers may test Ahead(2) without checking
  // how many tokens remain. The list must hold at least one token.
  const Token& Ahead(size_t n = 1) const { return t_[p_ + n < t_.size() ? p_ + n : t_.size() - 1]; }
  // The cursor stops on the last token instead of running off the list. A loop that advances until
  // it finds something must therefore also stop at Tok::End, or it would spin there for good.
  void Advance() {
    if (p_ + 1 < t_.size()) ++p_;
  }
  // With n = 0 this tests the current token, with n = 1 the one after it; that is how two-word
  // enders such as End If are recognised without moving the cursor.
  bool IsKw(Kw k, size_t n = 0) const { return Ahead(n).kind == Tok::Keyword && Ahead(n).kw == k; }
  bool IsOp(Op o, size_t n = 0) const { return Ahead(n).kind == Tok::Op && Ahead(n).op == o; }
  bool AcceptKw(Kw k) {
    if (!IsKw(k)) return false;
    Advance();
    return true;
  }
  bool AcceptOp(Op o) {
    if (!IsOp(o)) return false;
    Advance();
    return true;
  }
  // A word that is a keyword only where a statement expects it (For's Step).
  bool AcceptWord(std::u16string_view folded) {
    // A type character rules the word out: `Step%` is a variable, not the Step of a For.
    if (Cur().kind != Tok::Ident || Cur().suffix || FoldName(Cur().text) != folded) return false;
    Advance();
    return true;
  }
  void ExpectKw(Kw k) {
    if (!AcceptKw(k)) Fail((std::string("Expected: ") + KeywordText(k)).c_str());
  }
  void ExpectOp(Op o, const char* text) {
    if (!AcceptOp(o)) Fail((std::string("Expected: ") + text).c_str());
  }
  // Reports the line of the token the cursor is on. For a block that is never closed, that would
  // be wherever the search gave up, so those errors use FailAt with the line that opened the
  // block.
  [[noreturn]] void Fail(const char* msg) { throw CompileFailure{Cur().line, U(msg)}; }
  [[noreturn]] void FailAt(int line, const char* msg) { throw CompileFailure{line, U(msg)}; }

  // Has to run before any parsing. A list with a malformed token ends in Tok::Error and not
  // Tok::End, so loops that wait for End would not stop, and the lexer's own message would be lost
  // behind a syntax error.
  void CheckLexError() {
    for (const auto& t : t_)
      if (t.kind == Tok::Error) throw CompileFailure{t.line, t.text};
  }

  // Else ends a statement only while a single-line If is open, as in `If a Then x = 1 Else y = 2`,
  // where it closes `x = 1`. Elsewhere it is an ordinary token that the statement has to account
  // for.
  bool AtEos() const {
    const Token& c = Cur();
    if (c.kind == Tok::Newline || c.kind == Tok::Colon || c.kind == Tok::End) return true;
    return singleLine_ > 0 && c.kind == Tok::Keyword && c.kw == Kw::Else;
  }
  // Takes one colon but leaves a newline in place. SingleLineBody depends on that: it knows its
  // line is over by seeing the newline, and would run on into the next line if a statement had
  // swallowed it.
  void ExpectEos() {
    if (!AtEos()) Fail("Expected: end of statement");
    if (Cur().kind == Tok::Colon) Advance();
  }
  // Consumes nothing, not even the colon; the SkipSeparators at the start of Block does that.
  void ExpectLineEnd() {
    // Block headers end their line, or a ':' carries on with the first statement.
    if (!AtEos()) Fail("Expected: end of statement");
  }
  void SkipSeparators() {
    while (Cur().kind == Tok::Newline || Cur().kind == Tok::Colon) Advance();
  }

  // Held for the length of a recursive call, so that deeply nested source ends in a compile error
  // instead of exhausting the native stack. Any new method that can reach itself without passing
  // through a guarded one needs its own Nest.
  struct Nest {
    explicit Nest(Parser* p) : p_(p) {
      // When this throws, the destructor does not run and depth_ stays one too high, which does no
      // harm because the failure ends the whole parse.
      if (++p_->depth_ > kMaxNesting) p_->Fail("Nesting too deep");
    }
    ~Nest() { --p_->depth_; }
    Parser* p_;
  };

  // The type character is not part of the returned text and the cursor moves on, so callers that
  // need the suffix read it from Cur() before calling.
  std::u16string Name(const char* what) {
    if (Cur().kind != Tok::Ident) Fail((std::string("Expected: ") + what).c_str());
    std::u16string s = Cur().text;
    Advance();
    return s;
  }
  // A member name after '.' may be a reserved word (rs.Open, obj.Type, x.End).
  std::u16string MemberName() {
    if (Cur().kind != Tok::Ident && Cur().kind != Tok::Keyword) Fail("Expected: identifier");
    std::u16string s = Cur().text;
    Advance();
    return s;
  }

  // ---- module level ----------------------------------------------------------
  void ModuleItem(ModuleAst* m) {
    // Kept from the first token, so a declaration that begins with modifiers is reported at the
    // line where they stand.
    const int line = Cur().line;
    if (AcceptKw(Kw::Option)) {
      // Read as a member name because Private is a reserved word while Explicit, Compare and Base
      // are plain identifiers; folding then lets one chain of comparisons handle both sorts.
      std::u16string w = FoldName(MemberName());
      if (w == u"explicit") {
        m->optionExplicit = true;
      } else if (w == u"compare") {
        std::u16string how = FoldName(MemberName());
        if (how == u"text") {
          m->compareText = true;
        } else if (how == u"binary" || how == u"database") {
          // Database is accepted and treated as Binary.
          m->compareText = false;
        } else {
          Fail("Expected: Binary or Text");
        }
      } else if (w == u"base") {
        if (Cur().kind != Tok::Int || (Cur().ival != 0 && Cur().ival != 1)) Fail("Expected: 0 or 1");
        m->optionBase = static_cast<int>(Cur().ival);
        Advance();
      } else if (w == u"private") {
        MemberName();  // Option Private Module
      } else {
        Fail("Expected: Base or Compare or Explicit or Private");
      }
      ExpectEos();
      return;
    }
    if (AcceptKw(Kw::Attribute)) {  // exported source files begin with these
      while (!AtEos()) Advance();
      ExpectEos();
      return;
    }
    Visibility vis = Visibility::Private;
    bool explicitVis = false;
    bool isStatic = false;
    // Modifiers may come in any order, and the last visibility given wins. Friend counts as
    // Public. explicitVis is kept apart from vis because the default depends on what follows:
    // procedures, enums and types are public unless marked, variables and constants private.
    while (true) {
      if (AcceptKw(Kw::Public) || AcceptKw(Kw::Global)) {
        vis = Visibility::Public;
        explicitVis = true;
      } else if (AcceptKw(Kw::Private)) {
        vis = Visibility::Private;
        explicitVis = true;
      } else if (AcceptKw(Kw::Friend)) {
        vis = Visibility::Public;
        explicitVis = true;
      } else if (AcceptKw(Kw::Static)) {
        isStatic = true;
      } else {
        break;
      }
    }
    // These are only peeked at, since Procedure itself consumes the word to learn which kind it is
    // reading.
    if (IsKw(Kw::Sub) || IsKw(Kw::Function) || IsKw(Kw::Property)) {
      ProcDecl proc;
      proc.isPublic = !explicitVis || vis == Visibility::Public;
      proc.isStatic = isStatic;
      Procedure(&proc);
      m->procs.push_back(std::move(proc));
      return;
    }
    if (IsKw(Kw::Enum)) {
      Advance();
      EnumDecl e;
      e.isPublic = !explicitVis || vis == Visibility::Public;
      e.line = line;
      Enum(&e);
      m->enums.push_back(std::move(e));
      return;
    }
    if (IsKw(Kw::Type)) {
      Advance();
      TypeDecl t;
      t.isPublic = !explicitVis || vis == Visibility::Public;
      t.line = line;
      Type(&t);
      m->types.push_back(std::move(t));
      return;
    }
    if (IsKw(Kw::Declare)) Fail("Declare statements are not supported");
    if (IsKw(Kw::Const)) {
      Advance();
      Stmt s;
      s.kind = SK::Const;
      s.line = line;
      s.vis = vis;
      ConstList(&s);
      ExpectEos();
      m->decls.push_back(std::move(s));
      return;
    }
    // `Public x` declares a variable without Dim, so a visibility word alone is enough to get
    // here. A lone Static is not, and falls through to the error below.
    if (AcceptKw(Kw::Dim) || explicitVis) {
      Stmt s;
      s.kind = SK::Dim;
      s.line = line;
      s.vis = vis;
      AcceptKw(Kw::WithEvents);
      DimList(&s, false);
      ExpectEos();
      m->decls.push_back(std::move(s));
      return;
    }
    Fail("Invalid outside procedure");
  }

  // Fields are read by DimList, so they take the same bounds, types and fixed lengths as a Dim.
  // The check after it narrows that to one field per statement and refuses As New.
  void Type(TypeDecl* t) {
    t->name = Name("identifier");
    ExpectLineEnd();
    SkipSeparators();
    while (!(IsKw(Kw::End) && IsKw(Kw::Type, 1))) {
      if (Cur().kind == Tok::End) FailAt(t->line, "Expected: End Type");
      Stmt s;
      DimList(&s, false);
      // DimList adds at least one declaration or throws, so front() is valid here.
      if (s.decls.size() != 1 || s.decls[0].asNew) FailAt(s.decls.front().line, "Expected: end of statement");
      t->fields.push_back(std::move(s.decls[0]));
      if (t->fields.size() > 4000) Fail("Too many fields");
      ExpectEos();
      SkipSeparators();
    }
    if (t->fields.empty()) FailAt(t->line, "Expected: field declaration");
    // The loop ended on the pair End Type, which is two tokens, hence two advances. The other
    // two-word enders are consumed in the same way.
    Advance();
    Advance();
    ExpectEos();
  }

  // A member without `=` keeps an empty init, and its value is not worked out here. Expressions
  // after `=` are stored unevaluated, so they may be more than literals.
  void Enum(EnumDecl* e) {
    e->name = Name("identifier");
    ExpectLineEnd();
    SkipSeparators();
    while (!(IsKw(Kw::End) && IsKw(Kw::Enum, 1))) {
      if (Cur().kind == Tok::End) FailAt(e->line, "Expected: End Enum");
      VarDecl d;
      d.line = Cur().line;
      d.name = Name("identifier");
      if (AcceptOp(Op::Eq)) d.init = Expression();
      e->members.push_back(std::move(d));
      ExpectEos();
      SkipSeparators();
    }
    Advance();
    Advance();
    ExpectEos();
  }

  void Procedure(ProcDecl* proc) {
    proc->line = Cur().line;
    // The ender follows the kind: the body of a Function must close with End Function. Another
    // procedure's ender also stops Block, and the check after the body then reports the mismatch
    // at the line of the header.
    Term endTerm = Term::EndSub;
    if (AcceptKw(Kw::Sub)) {
      proc->kind = ProcKind::Sub;
    } else if (AcceptKw(Kw::Function)) {
      proc->kind = ProcKind::Function;
      endTerm = Term::EndFunction;
    } else {
      Fail("Property procedures are not supported");
    }
    proc->suffix = Cur().kind == Tok::Ident ? Cur().suffix : 0;
    proc->name = Name("identifier");
    if (AcceptOp(Op::LParen)) {
      if (!AcceptOp(Op::RParen)) {
        while (true) {
          ParamDecl pd;
          Param(&pd);
          proc->params.push_back(std::move(pd));
          if (AcceptOp(Op::RParen)) break;
          ExpectOp(Op::Comma, "list separator or )");
        }
      }
    }
    // The rules that depend on neighbouring parameters are checked once the whole list is known.
    // After an Optional, every later parameter must be Optional too, and a ParamArray must be last
    // and cannot follow an Optional.
    bool sawOptional = false;
    for (size_t i = 0; i < proc->params.size(); ++i) {
      const auto& pd = proc->params[i];
      if (pd.paramArray && i + 1 != proc->params.size()) FailAt(pd.line, "ParamArray must be the last parameter");
      if (pd.optional) sawOptional = true;
      if (sawOptional && !pd.optional && !pd.paramArray) FailAt(pd.line, "Expected: Optional");
      if (sawOptional && pd.paramArray) FailAt(pd.line, "Optional and ParamArray cannot be used together");
      // Compares each name with the earlier ones in folded form, so `a` and `A` clash, and the
      // error names the line of the later one.
      for (size_t j = 0; j < i; ++j)
        if (FoldName(proc->params[j].name) == FoldName(pd.name)) FailAt(pd.line, "Duplicate declaration in current scope");
    }
    if (AcceptKw(Kw::As)) {
      if (proc->kind != ProcKind::Function) Fail("Expected: end of statement");
      TypeName(&proc->ret);
      // Parentheses after the return type, as in `As Long()`, mean that the function returns an
      // array.
      if (AcceptOp(Op::LParen)) {
        ExpectOp(Op::RParen, ")");
        proc->retArray = true;
      }
    }
    ExpectLineEnd();
    Block(&proc->body, {endTerm});
    if (!AtTerm(endTerm)) FailAt(proc->line, endTerm == Term::EndSub ? "Expected: End Sub" : "Expected: End Function");
    proc->endLine = Cur().line;
    Advance();
    Advance();
    ExpectEos();
  }

  // The order of the words is fixed: Optional, then ByVal or ByRef, then ParamArray, then the
  // name. ByRef is accepted and leaves no mark, so byVal alone tells the two ways of passing
  // apart.
  void Param(ParamDecl* pd) {
    pd->line = Cur().line;
    if (AcceptKw(Kw::Optional)) pd->optional = true;
    if (AcceptKw(Kw::ByVal)) {
      pd->byVal = true;
    } else {
      AcceptKw(Kw::ByRef);
    }
    if (AcceptKw(Kw::ParamArray)) pd->paramArray = true;
    pd->suffix = Cur().kind == Tok::Ident ? Cur().suffix : 0;
    pd->name = Name("identifier");
    if (AcceptOp(Op::LParen)) {
      ExpectOp(Op::RParen, ")");
      pd->isArray = true;
    }
    // A ParamArray gathers the remaining arguments, so its name must carry `()`.
    if (pd->paramArray && !pd->isArray) Fail("Expected: array");
    if (AcceptKw(Kw::As)) TypeName(&pd->type);
    if (AcceptOp(Op::Eq)) {
      if (!pd->optional) Fail("Expected: Optional");
      pd->def = Expression();
    }
  }

  // Built-in type names arrive as plain identifiers and are looked up by folded text. Anything
  // else becomes Object with the name kept as written in className; whether such a type exists is
  // not checked here. The whole dotted name is compared, so `lib.String` is a class name and not
  // the built-in String.
  void TypeName(TypeSpec* ts) {
    ts->explicitType = true;
    std::u16string n = MemberName();
    while (AcceptOp(Op::Dot)) n += u"." + MemberName();
    std::u16string k = FoldName(n);
    static const struct {
      const char16_t* name;
      VarType type;
    } kTypes[] = {
        {u"variant", VarType::Variant}, {u"integer", VarType::Integer}, {u"long", VarType::Long},
        {u"single", VarType::Single},   {u"double", VarType::Double},   {u"currency", VarType::Currency},
        {u"date", VarType::Date},       {u"string", VarType::String},   {u"boolean", VarType::Boolean},
        {u"byte", VarType::Byte},       {u"object", VarType::Object},
    };
    for (const auto& e : kTypes) {
      if (k == e.name) {
        ts->type = e.type;
        if (ts->type == VarType::String && AcceptOp(Op::Star)) {
          if (Cur().kind != Tok::Int) Fail("Expected: integer");
          // The range is tested on the 64-bit value before it is narrowed to int. `String * 8`
          // gives fixedLen 8; a length of 0 or of 65527 fails with Overflow.
          if (Cur().ival < 1 || Cur().ival > kMaxFixedText) Fail("Overflow");
          ts->fixedLen = static_cast<int>(Cur().ival);
          Advance();
        }
        return;
      }
    }
    ts->type = VarType::Object;
    ts->className = n;
  }

  // Shared by Dim, Static, module variables, the fields of a Type and ReDim. With redim set, each
  // entry must have bounds and may name a field inside a record; without it, `()` with no bounds
  // is allowed and leaves dims empty while isArray is true.
  void DimList(Stmt* s, bool redim) {
    while (true) {
      VarDecl d;
      d.line = Cur().line;
      d.suffix = Cur().kind == Tok::Ident ? Cur().suffix : 0;
      d.name = Name("identifier");
      // Has to be decided before the parenthesis is read as bounds. In `ReDim a(1).v(5)`, the
      // `(1)` is followed by a dot and goes to FieldPlace as an index, which leaves `(5)` as the
      // bounds of v.
      if (redim && ((IsOp(Op::Dot) && !Cur().spaceBefore) || IndexThenDot())) d.target = FieldPlace(d);
      if (AcceptOp(Op::LParen)) {
        d.isArray = true;
        if (!AcceptOp(Op::RParen)) {
          while (true) {
            Bound b;
            ExprP first = Expression();
            if (AcceptKw(Kw::To)) {
              b.lo = std::move(first);
              b.hi = Expression();
            } else {
              // A single value is the upper bound: `Dim a(5)` sets hi to 5 and leaves lo empty,
              // while `Dim a(2 To 5)` sets both.
              b.hi = std::move(first);
            }
            d.dims.push_back(std::move(b));
            if (d.dims.size() > 60) Fail("Too many dimensions");
            if (AcceptOp(Op::RParen)) break;
            ExpectOp(Op::Comma, "list separator or )");
          }
        }
        if (redim && d.dims.empty()) Fail("Expected: array bounds");
      } else if (redim) {
        Fail("Expected: (");
      }
      if (AcceptKw(Kw::As)) {
        if (AcceptKw(Kw::New)) d.asNew = true;
        TypeName(&d.type);
        // A class name comes back from TypeName as Object, so this lets `As New Thing` through and
        // refuses `As New Long`.
        if (d.asNew && d.type.type != VarType::Object) Fail("Invalid use of New keyword");
      }
      s->decls.push_back(std::move(d));
      if (!AcceptOp(Op::Comma)) break;
    }
  }

  // Whether a parenthesis here holds an element's index rather than a ReDim's
  // bounds: its closing one is followed at once by a dot (a(1).v).
  bool IndexThenDot() const {
    if (!IsOp(Op::LParen)) return false;
    int depth = 0;
    for (size_t i = p_; i < t_.size(); ++i) {
      const Token& t = t_[i];
      if (t.kind == Tok::Newline || t.kind == Tok::Colon || t.kind == Tok::End) return false;
      if (t.kind != Tok::Op) continue;
      if (t.op == Op::LParen) ++depth;
      if (t.op == Op::RParen && --depth == 0)
        return i + 1 < t_.size() && t_[i + 1].kind == Tok::Op && t_[i + 1].op == Op::Dot && !t_[i + 1].spaceBefore;
    }
    return false;
  }

  // The field a ReDim sizes (x.v, x.inner.v, a(1).v): the record's name, then
  // its members and the indexes of the arrays of records among them.
  ExprP FieldPlace(const VarDecl& d) {
    // The record's name has already been consumed into d, so the tree starts from that copy and
    // grows outwards. `a(1).v` becomes a Member v whose base is a Call with argument 1, whose base
    // in turn is the Name a.
    auto e = std::make_unique<Expr>();
    e->kind = EK::Name;
    e->line = d.line;
    e->text = d.name;
    e->suffix = d.suffix;
    while (true) {
      if (IndexThenDot()) {
        auto element = Make(EK::Call, d.line);
        Advance();
        element->parens = true;
        ArgList(&element->args, true);
        ExpectOp(Op::RParen, ")");
        element->a = std::move(e);
        e = std::move(element);
      }
      // Without a following dot the place is complete, and the parenthesis that stands here now
      // holds the bounds, which DimList reads.
      if (!AcceptOp(Op::Dot)) break;
      auto member = std::make_unique<Expr>();
      member->kind = EK::Member;
      member->line = d.line;
      member->text = MemberName();
      member->a = std::move(e);
      e = std::move(member);
    }
    return e;
  }

  // Unlike a Dim, each entry must have a value, and the type is optional: `Const A = 1, B As Long
  // = 2` gives two declarations.
  void ConstList(Stmt* s) {
    while (true) {
      VarDecl d;
      d.line = Cur().line;
      d.suffix = Cur().kind == Tok::Ident ? Cur().suffix : 0;
      d.name = Name("identifier");
      if (AcceptKw(Kw::As)) TypeName(&d.type);
      ExpectOp(Op::Eq, "=");
      d.init = Expression();
      s->decls.push_back(std::move(d));
      if (!AcceptOp(Op::Comma)) break;
    }
  }

  // ---- blocks ----------------------------------------------------------------
  bool AtTerm(Term t) const {
    switch (t) {
      case Term::EndSub: return IsKw(Kw::End) && IsKw(Kw::Sub, 1);
      case Term::EndFunction: return IsKw(Kw::End) && IsKw(Kw::Function, 1);
      case Term::EndProperty: return IsKw(Kw::End) && IsKw(Kw::Property, 1);
      case Term::EndIf: return (IsKw(Kw::End) && IsKw(Kw::If, 1)) || IsKw(Kw::EndIf);
      case Term::Else: return IsKw(Kw::Else);
      case Term::ElseIf: return IsKw(Kw::ElseIf);
      case Term::Case: return IsKw(Kw::Case);
      case Term::EndSelect: return IsKw(Kw::End) && IsKw(Kw::Select, 1);
      case Term::Loop: return IsKw(Kw::Loop);
      // A For body also ends here when an inner `Next j, i` has already named its loop, although
      // no Next stands at the cursor any more.
      case Term::Next: return IsKw(Kw::Next) || pendingNext_ > 0;
      case Term::Wend: return IsKw(Kw::Wend);
      case Term::EndWith: return IsKw(Kw::End) && IsKw(Kw::With, 1);
      case Term::EndEnum: return IsKw(Kw::End) && IsKw(Kw::Enum, 1);
    }
    return false;
  }

  // Statements until one of the enders stands at a statement start (or the source ends).
  void Block(std::vector<Stmt>* out, std::initializer_list<Term> enders) {
    Nest nest(this);
    while (true) {
      SkipSeparators();
      if (Cur().kind == Tok::End) return;
      for (Term t : enders)
        if (AtTerm(t)) return;
      // The end of a procedure closes every block: the open construct reports itself.
      if (AtTerm(Term::EndSub) || AtTerm(Term::EndFunction) || AtTerm(Term::EndProperty)) return;
      // A name left over from `Next j, i` belongs to an enclosing For, whose body would already
      // have returned above. Further statements in another sort of block, such as an If opened
      // between the two loops, mean that the names do not match the nesting.
      if (pendingNext_ > 0) Fail("Next without For");
      Statement(out);
    }
  }

  // ---- statements --------------------------------------------------------------
  void Statement(std::vector<Stmt>* out) {
    // Stays bound to the statement's first token while the cursor moves on, because the token list
    // does not change during the parse.
    const Token& c = Cur();
    // Labels: a name followed by ':' at the start of a line, or a line number.
    if (c.lineStart && c.kind == Tok::Ident && Ahead().kind == Tok::Colon && singleLine_ == 0) {
      Stmt s;
      s.kind = SK::Label;
      s.line = c.line;
      s.label = FoldName(c.text);
      Advance();
      Advance();
      out->push_back(std::move(s));
      return;
    }
    if (c.lineStart && c.kind == Tok::Int && singleLine_ == 0) {
      Stmt s;
      s.kind = SK::Label;
      s.line = c.line;
      // Built from the number's value and not its spelling. LabelName does the same for the target
      // of a jump, so the two texts agree. The colon after a line number is optional.
      s.label = U(std::to_string(c.ival).c_str());
      Advance();
      if (Cur().kind == Tok::Colon) Advance();
      out->push_back(std::move(s));
      return;
    }
    Stmt s;
    s.line = c.line;
    if (c.kind == Tok::Keyword) {
      switch (c.kw) {
        case Kw::Dim:
        case Kw::Static:
          s.isStatic = c.kw == Kw::Static;
          Advance();
          s.kind = SK::Dim;
          DimList(&s, false);
          ExpectEos();
          break;
        case Kw::Private:
        case Kw::Public:
        case Kw::Global:
          Fail("Invalid inside procedure");
        case Kw::Const:
          Advance();
          s.kind = SK::Const;
          ConstList(&s);
          ExpectEos();
          break;
        case Kw::If:
          If(&s);
          break;
        case Kw::Select:
          Select(&s);
          break;
        case Kw::For:
          For(&s);
          break;
        case Kw::Do:
          Do(&s);
          break;
        case Kw::While: {
          Advance();
          s.kind = SK::Do;
          // While ... Wend has no node of its own: it is stored as a Do loop with its test at the
          // top.
          s.sub = static_cast<uint8_t>(DoKind::PreWhile);
          s.value = Expression();
          ExpectLineEnd();
          Block(&s.body, {Term::Wend});
          if (!IsKw(Kw::Wend)) FailAt(s.line, "While without Wend");
          s.endLine = Cur().line;
          Advance();
          ExpectEos();
          break;
        }
        case Kw::With:
          Advance();
          s.kind = SK::With;
          s.target = Expression();
          ExpectLineEnd();
          Block(&s.body, {Term::EndWith});
          if (!AtTerm(Term::EndWith)) FailAt(s.line, "Expected: End With");
          Advance();
          Advance();
          ExpectEos();
          break;
        case Kw::Exit: {
          Advance();
          s.kind = SK::Exit;
          if (AcceptKw(Kw::Sub)) {
            s.sub = static_cast<uint8_t>(ExitKind::Sub);
          } else if (AcceptKw(Kw::Function)) {
            s.sub = static_cast<uint8_t>(ExitKind::Function);
          } else if (AcceptKw(Kw::Property)) {
            s.sub = static_cast<uint8_t>(ExitKind::Property);
          } else if (AcceptKw(Kw::For)) {
            s.sub = static_cast<uint8_t>(ExitKind::For);
          } else if (AcceptKw(Kw::Do)) {
            s.sub = static_cast<uint8_t>(ExitKind::Do);
          } else {
            Fail("Expected: Do or For or Function or Property or Sub");
          }
          ExpectEos();
          break;
        }
        case Kw::GoTo:
          Advance();
          s.kind = SK::GoTo;
          s.label = LabelName();
          ExpectEos();
          break;
        case Kw::GoSub:
          Advance();
          s.kind = SK::GoSub;
          s.label = LabelName();
          ExpectEos();
          break;
        case Kw::Return:
          Advance();
          s.kind = SK::Return;
          ExpectEos();
          break;
        case Kw::On:
          // OnError and OnJump both expect the cursor to be still on On, and consume it
          // themselves.
          if (IsOnError())
            OnError(&s);
          else
            OnJump(&s);
          break;
        case Kw::Resume:
          Advance();
          s.kind = SK::Resume;
          if (AcceptKw(Kw::Next)) {
            // `Resume` and `Resume 0` mean the same, so 0 is never looked up as a line number
            // here.
            s.sub = static_cast<uint8_t>(ResumeKind::Next);
          } else if (AtEos() || (Cur().kind == Tok::Int && Cur().ival == 0)) {
            if (!AtEos()) Advance();
            s.sub = static_cast<uint8_t>(ResumeKind::Same);
          } else {
            s.sub = static_cast<uint8_t>(ResumeKind::Label);
            s.label = LabelName();
          }
          ExpectEos();
          break;
        case Kw::ReDim:
          Advance();
          s.kind = SK::ReDim;
          s.preserve = AcceptKw(Kw::Preserve);
          DimList(&s, true);
          ExpectEos();
          break;
        case Kw::Erase:
          Advance();
          s.kind = SK::Erase;
          while (true) {
            s.list.push_back(Postfix(false));
            if (!AcceptOp(Op::Comma)) break;
          }
          ExpectEos();
          break;
        case Kw::End:
          // A lone End is a statement, but End before a block word is a stray ender, since a
          // matching one would have stopped Block before it got here. Other keywords fall through
          // on purpose: in `If a Then End Else x = 1`, the Else after End belongs to the If.
          if (Ahead().kind == Tok::Keyword) {
            switch (Ahead().kw) {
              case Kw::If: Fail("End If without block If");
              case Kw::Select: Fail("End Select without Select Case");
              case Kw::With: Fail("End With without With");
              case Kw::Sub:
              case Kw::Function:
              case Kw::Property: Fail("Expected: End of procedure matching its start");
              case Kw::Enum: Fail("End Enum without Enum");
              default: break;
            }
          }
          Advance();
          s.kind = SK::End;
          ExpectEos();
          break;
        // These words normally end a Block or are consumed by the statement that owns them.
        // Meeting one at the start of a statement means that no construct open at this level was
        // waiting for it.
        case Kw::EndIf: Fail("End If without block If");
        case Kw::Else: Fail("Else without If");
        case Kw::ElseIf: Fail("ElseIf without If");
        case Kw::Case: Fail("Case without Select Case");
        case Kw::Loop: Fail("Loop without Do");
        case Kw::Next: Fail("Next without For");
        case Kw::Wend: Fail("Wend without While");
        case Kw::Set:
          Advance();
          s.kind = SK::Set;
          // The target is read with Postfix and not Expression, because Expression would take the
          // `=` as a comparison and swallow the value as well.
          s.target = Postfix(false);
          ExpectOp(Op::Eq, "=");
          s.value = Expression();
          ExpectEos();
          break;
        case Kw::Let:
          Advance();
          s.kind = SK::Assign;
          s.target = Postfix(false);
          ExpectOp(Op::Eq, "=");
          s.value = Expression();
          ExpectEos();
          break;
        case Kw::Call: {
          Advance();
          s.kind = SK::Call;
          ExprP e = Postfix(false);
          // Without parentheses `Call Foo` yields a bare Name, with them a Call node; both are
          // stored as they are. Literals and other operands cannot be called.
          if (e->kind != EK::Name && e->kind != EK::Member && e->kind != EK::Call) Fail("Expected: procedure name");
          s.target = std::move(e);
          ExpectEos();
          break;
        }
        case Kw::Me:
          ExpressionStatement(&s);
          break;
        default:
          Fail("Syntax error");
      }
      out->push_back(std::move(s));
      return;
    }
    if (c.kind == Tok::Ident) {
      std::u16string k = FoldName(c.text);
      // Debug is not reserved, so the command is recognised only by the whole sequence Debug, dot,
      // Print. Any other use of the name goes on as an ordinary variable or object.
      if (k == u"debug" && IsOp(Op::Dot, 1) && Ahead(2).kind == Tok::Ident && FoldName(Ahead(2).text) == u"print") {
        Advance();
        Advance();
        Advance();
        Print(&s);
        out->push_back(std::move(s));
        return;
      }
      if (k == u"debug" && IsOp(Op::Dot, 1) && Ahead(2).kind == Tok::Ident && FoldName(Ahead(2).text) == u"assert") {
        Advance();
        Advance();
        Advance();
        std::vector<ExprP> args;
        args.push_back(Expression());
        s.kind = SK::Call;
        s.target = OwnCall(u"$DebugAssert", std::move(args), s.line);
        ExpectEos();
        out->push_back(std::move(s));
        return;
      }
      // Only LSet or RSet followed by another name is the statement; `lset = 3` assigns to a
      // variable of that name.
      if ((k == u"lset" || k == u"rset") && c.suffix == 0 && Ahead().kind == Tok::Ident) {
        AlignedAssign(&s, k == u"lset" ? u"$LSet" : u"$RSet");
        out->push_back(std::move(s));
        return;
      }
      // `Error 5` raises an error, while `Error = 1`, `Error(5)`, `Error.x` and a bare `Error` are
      // left to the ordinary path, where the word is just a name.
      if (k == u"error" && c.suffix == 0 && !IsOp(Op::Eq, 1) && !IsOp(Op::LParen, 1) && !IsOp(Op::Dot, 1) &&
          Ahead().kind != Tok::Newline && Ahead().kind != Tok::Colon && Ahead().kind != Tok::End) {
        Advance();
        s.kind = SK::RaiseError;
        s.value = Expression();
        ExpectEos();
        out->push_back(std::move(s));
        return;
      }
      ExpressionStatement(&s);
      out->push_back(std::move(s));
      return;
    }
    if (c.kind == Tok::Op && (c.op == Op::Dot || c.op == Op::Bang)) {
      ExpressionStatement(&s);
      out->push_back(std::move(s));
      return;
    }
    Fail("Syntax error");
  }

  std::u16string LabelName() {
    if (Cur().kind == Tok::Int) {
      std::u16string s = U(std::to_string(Cur().ival).c_str());
      Advance();
      return s;
    }
    return FoldName(Name("label"));
  }

  // An assignment or a call: `x = 1`, `obj.Prop(2) = 3`, `Foo 1, 2`, `Foo (a), b`, `obj.Method`.
  void ExpressionStatement(Stmt* s) {
    // Passing true lets Postfix give back a parenthesis that starts the first argument. For `Foo
    // (a), b` it returns just Foo, and ArgList below then reads `(a)` and `b` as two arguments.
    ExprP head = Postfix(true);
    if (AcceptOp(Op::Eq)) {
      s->kind = SK::Assign;
      s->target = std::move(head);
      s->value = Expression();
      ExpectEos();
      return;
    }
    if (head->kind != EK::Name && head->kind != EK::Member && head->kind != EK::Call && head->kind != EK::Bang)
      Fail("Expected: statement");
    s->kind = SK::Call;
    if (AtEos()) {
      s->target = std::move(head);
      ExpectEos();
      return;
    }
    // A head that already has its argument list cannot take a second one without parentheses, so
    // `Foo(1) 2` is refused.
    if (head->kind == EK::Call) Fail("Expected: end of statement");
    auto call = std::make_unique<Expr>();
    call->kind = EK::Call;
    call->line = head->line;
    call->a = std::move(head);
    // Arguments without parentheses run to the end of the statement, and parens is not set on this
    // node, which tells `Foo 1` from `Foo(1)` in the tree.
    ArgList(&call->args, false);
    s->target = std::move(call);
    ExpectEos();
  }

  // A call of one of the engine's own built-ins ("$..." names no source can write).
  ExprP OwnCall(const char16_t* builtin, std::vector<ExprP> args, int line) {
    auto call = Make(EK::Call, line);
    call->parens = true;
    call->a = Make(EK::Name, line);
    call->a->text = builtin;
    for (auto& a : args) call->args.push_back(Arg{std::move(a), {}});
    return call;
  }

  // LSet v = text / RSet v = text: v = the built-in of (v, text), which keeps
  // v's length and aligns the text in it.
  void AlignedAssign(Stmt* s, const char16_t* builtin) {
    Advance();
    s->kind = SK::Assign;
    s->target = Postfix(false);
    ExpectOp(Op::Eq, "=");
    std::vector<ExprP> args;
    // The target is needed twice, as the place to store to and as the first argument, and a node
    // has a single owner, so the argument gets a copy. `LSet s = "ab"` becomes `s = $LSet(s,
    // "ab")`.
    args.push_back(CloneExpr(*s->target));
    args.push_back(Expression());
    s->value = OwnCall(builtin, std::move(args), s->line);
    ExpectEos();
  }

  // Each pass stores one item with the separator that follows it. `Debug.Print a; b;` gives a with
  // ';' and b with ';', while `Debug.Print , x` starts with an item that has a separator and no
  // value.
  void Print(Stmt* s) {
    s->kind = SK::Print;
    while (!AtEos()) {
      PrintItem item;
      if (PrintPosition(&item)) {
      } else if (!IsOp(Op::Semicolon) && !IsOp(Op::Comma)) {
        item.value = Expression();
      }
      if (AcceptOp(Op::Semicolon)) {
        item.sep = u';';
      } else if (AcceptOp(Op::Comma)) {
        item.sep = u',';
      } else if (!AtEos()) {
        Fail("Expected: end of statement");
      }
      s->print.push_back(std::move(item));
    }
    ExpectEos();
  }

  // Spc(n) and Tab[(n)] place the next item; they exist in Print only. A
  // separator after them may be left out, as after any item.
  bool PrintPosition(PrintItem* item) {
    const Token& t = Ahead(0);
    if (t.kind != Tok::Ident) return false;
    const std::u16string k = FoldName(t.text);
    const bool spc = k == u"spc" && IsOp(Op::LParen, 1);
    const Tok next = Ahead(1).kind;
    // A bare Tab counts as a position only where nothing else could follow the item; in `Tab + 1`
    // it is an ordinary name. Spc always needs its parenthesis.
    const bool tab = k == u"tab" && (IsOp(Op::LParen, 1) || IsOp(Op::Semicolon, 1) || IsOp(Op::Comma, 1) ||
                                     next == Tok::Newline || next == Tok::Colon || next == Tok::End);
    if (!spc && !tab) return false;
    Advance();
    item->place = spc ? u's' : u't';
    if (AcceptOp(Op::LParen)) {
      item->value = Expression();
      ExpectOp(Op::RParen, ")");
    }
    return true;
  }

  // `On Error` and `On Local Error`; anything else after On is a computed jump.
  bool IsOnError() const {
    const Token& t = Ahead();
    if (t.kind != Tok::Ident) return false;
    std::u16string k = FoldName(t.text);
    return (k == u"error" && !IsOp(Op::LParen, 2)) ||
           (k == u"local" && Ahead(2).kind == Tok::Ident && FoldName(Ahead(2).text) == u"error");
  }

  // On n GoTo a, b ... / On n GoSub a, b ...
  void OnJump(Stmt* s) {
    Advance();
    s->kind = SK::OnJump;
    s->value = Expression();
    if (AcceptKw(Kw::GoSub)) {
      // Set to 1 for GoSub and left untouched for GoTo, which is how the two forms are told apart
      // later.
      s->sub = 1;
    } else if (!AcceptKw(Kw::GoTo)) {
      Fail("Expected: GoTo or GoSub");
    }
    do {
      s->labels.push_back(LabelName());
      if (s->labels.size() > 255) Fail("Too many line labels");
    } while (AcceptOp(Op::Comma));
    ExpectEos();
  }

  void OnError(Stmt* s) {
    Advance();
    if (Cur().kind == Tok::Ident && FoldName(Cur().text) == u"local") Advance();
    if (!(Cur().kind == Tok::Ident && FoldName(Cur().text) == u"error")) Fail("Expected: Error");
    Advance();
    s->kind = SK::OnError;
    if (AcceptKw(Kw::Resume)) {
      ExpectKw(Kw::Next);
      s->sub = static_cast<uint8_t>(OnErrorKind::ResumeNext);
    } else if (AcceptKw(Kw::GoTo)) {
      if (Cur().kind == Tok::Int && Cur().ival == 0) {
        Advance();
        s->sub = static_cast<uint8_t>(OnErrorKind::GoTo0);
      } else if (IsOp(Op::Minus) && Ahead().kind == Tok::Int && Ahead().ival == 1) {
        Advance();
        Advance();
        s->sub = static_cast<uint8_t>(OnErrorKind::GoToMinus1);
      } else {
        s->sub = static_cast<uint8_t>(OnErrorKind::GoToLabel);
        s->label = LabelName();
      }
    } else {
      Fail("Expected: GoTo or Resume");
    }
    ExpectEos();
  }

  void If(Stmt* s) {
    Advance();
    s->kind = SK::If;
    s->value = Expression();
    ExpectKw(Kw::Then);
    // Anything on the line after Then, even a colon, makes this the single-line form, which has no
    // End If.
    if (Cur().kind != Tok::Newline && Cur().kind != Tok::End) {
      // Single-line form: statements separated by ':' up to Else or the line's end.
      ++singleLine_;
      SingleLineBody(&s->body);
      if (AcceptKw(Kw::Else)) SingleLineBody(&s->elseBody);
      --singleLine_;
      // The newline is only checked and not consumed, so that a single-line If around this one
      // also sees its line end.
      if (Cur().kind != Tok::Newline && Cur().kind != Tok::End && Cur().kind != Tok::Colon)
        Fail("Expected: end of statement");
      return;
    }
    Block(&s->body, {Term::ElseIf, Term::Else, Term::EndIf});
    while (IsKw(Kw::ElseIf)) {
      ElseIfPart part;
      part.line = Cur().line;
      Advance();
      part.cond = Expression();
      ExpectKw(Kw::Then);
      ExpectLineEnd();
      Block(&part.body, {Term::ElseIf, Term::Else, Term::EndIf});
      s->elseIfs.push_back(std::move(part));
    }
    // Only End If closes the Else part. A later ElseIf or a second Else therefore reaches
    // Statement and is refused there.
    if (AcceptKw(Kw::Else)) Block(&s->elseBody, {Term::EndIf});
    if (!AtTerm(Term::EndIf)) FailAt(s->line, "Block If without End If");
    // EndIf is one token and End If is two.
    if (IsKw(Kw::EndIf)) {
      Advance();
    } else {
      Advance();
      Advance();
    }
    ExpectEos();
  }

  // Cannot use Block or SkipSeparators, which step over newlines and would pull the following
  // lines into the body. An empty body is allowed and gives no statements.
  void SingleLineBody(std::vector<Stmt>* out) {
    Nest nest(this);
    while (true) {
      if (Cur().kind == Tok::Newline || Cur().kind == Tok::End || IsKw(Kw::Else)) return;
      if (Cur().kind == Tok::Colon) {
        Advance();
        continue;
      }
      Statement(out);
    }
  }

  void Select(Stmt* s) {
    Advance();
    ExpectKw(Kw::Case);
    s->kind = SK::Select;
    s->value = Expression();
    ExpectEos();
    SkipSeparators();
    // Only Case may follow the header. Any other statement there ends the loop at once and is
    // reported as a missing End Select, while a Select with no cases at all is accepted.
    while (IsKw(Kw::Case)) {
      CaseBlock cb;
      cb.line = Cur().line;
      Advance();
      if (AcceptKw(Kw::Else)) {
        cb.isElse = true;
      } else {
        while (true) {
          // `Case 1 To 5, Is > 10, 20` makes three clauses: a Range with a = 1 and b = 5, an Is
          // with its comparison and a = 10, and a plain value 20 that keeps the default kind.
          CaseClause cl;
          if (AcceptKw(Kw::Is)) {
            cl.kind = CaseKind::Is;
            const Token& o = Cur();
            if (o.kind != Tok::Op) Fail("Expected: comparison operator");
            switch (o.op) {
              case Op::Eq: cl.cmp = BinOp::Eq; break;
              case Op::Ne: cl.cmp = BinOp::Ne; break;
              case Op::Lt: cl.cmp = BinOp::Lt; break;
              case Op::Gt: cl.cmp = BinOp::Gt; break;
              case Op::Le: cl.cmp = BinOp::Le; break;
              case Op::Ge: cl.cmp = BinOp::Ge; break;
              default: Fail("Expected: comparison operator");
            }
            Advance();
            cl.a = Expression();
          } else {
            cl.a = Expression();
            if (AcceptKw(Kw::To)) {
              cl.kind = CaseKind::Range;
              cl.b = Expression();
            }
          }
          cb.clauses.push_back(std::move(cl));
          if (!AcceptOp(Op::Comma)) break;
        }
      }
      ExpectLineEnd();
      Block(&cb.body, {Term::Case, Term::EndSelect});
      // Saved first, because cb is moved into the list on the next line.
      const bool wasElse = cb.isElse;
      s->cases.push_back(std::move(cb));
      if (wasElse && IsKw(Kw::Case)) Fail("Case Else must be the last Case");
    }
    if (!AtTerm(Term::EndSelect)) FailAt(s->line, "Select Case without End Select");
    Advance();
    Advance();
    ExpectEos();
  }

  void For(Stmt* s) {
    Advance();
    if (AcceptKw(Kw::Each)) {
      s->kind = SK::ForEach;
      // Loop variables are simple names, so no member or index can follow. This also keeps the `=`
      // of a counting For out of an expression.
      s->target = Variable();
      ExpectKw(Kw::In);
      s->value = Expression();
    } else {
      s->kind = SK::For;
      s->target = Variable();
      ExpectOp(Op::Eq, "=");
      s->value = Expression();
      ExpectKw(Kw::To);
      s->to = Expression();
      // The expression before it stops at Step by itself, since a name cannot continue a finished
      // operand. Without Step the field stays empty.
      if (AcceptWord(u"step")) s->step = Expression();
    }
    ExpectLineEnd();
    Block(&s->body, {Term::Next});
    s->endLine = Cur().line;
    // An inner Next has already named this loop, so it claims one of the waiting names and
    // consumes no tokens.
    if (pendingNext_ > 0) {
      --pendingNext_;
      return;
    }
    if (!IsKw(Kw::Next)) FailAt(s->line, "For without Next");
    Advance();
    // The first name closes this loop, and each further one closes one more loop around it. With j
    // inside i, `Next j, i` ends the j loop here and sets pendingNext_ to 1; the body of i then
    // stops at once, and its For brings the count back to 0.
    if (!AtEos()) {
      Variable();
      while (AcceptOp(Op::Comma)) {
        Variable();
        ++pendingNext_;
      }
    }
    if (pendingNext_ == 0) ExpectEos();
  }

  // Reads a bare variable name with its type character. The order matters: Name moves the cursor,
  // so line and suffix are taken first.
  ExprP Variable() {
    auto e = std::make_unique<Expr>();
    e->kind = EK::Name;
    e->line = Cur().line;
    e->suffix = Cur().kind == Tok::Ident ? Cur().suffix : 0;
    e->text = Name("variable");
    return e;
  }

  void Do(Stmt* s) {
    Advance();
    s->kind = SK::Do;
    s->sub = static_cast<uint8_t>(DoKind::Forever);
    if (AcceptKw(Kw::While)) {
      s->sub = static_cast<uint8_t>(DoKind::PreWhile);
      s->value = Expression();
    } else if (AcceptKw(Kw::Until)) {
      s->sub = static_cast<uint8_t>(DoKind::PreUntil);
      s->value = Expression();
    }
    ExpectLineEnd();
    Block(&s->body, {Term::Loop});
    if (!IsKw(Kw::Loop)) FailAt(s->line, "Do without Loop");
    s->endLine = Cur().line;
    Advance();
    if (AcceptKw(Kw::While) || AcceptKw(Kw::Until)) {
      // The loop may be tested at the top or at the bottom but not at both, so `Do While a ...
      // Loop Until b` is an error.
      if (s->sub != static_cast<uint8_t>(DoKind::Forever)) Fail("Expected: end of statement");
      // The accepted word is now one token behind the cursor; looking back tells While from Until.
      s->sub = static_cast<uint8_t>(t_[p_ - 1].kw == Kw::While ? DoKind::PostWhile : DoKind::PostUntil);
      s->value = Expression();
    }
    ExpectEos();
  }

  // ---- expressions -------------------------------------------------------------
  ExprP Make(EK kind, int line) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->line = line;
    return e;
  }
  ExprP Bin(BinOp op, ExprP a, ExprP b, int line) {
    auto e = Make(EK::Binary, line);
    e->op = static_cast<uint8_t>(op);
    e->a = std::move(a);
    e->b = std::move(b);
    return e;
  }

  // The entry to the precedence chain, from the loosest operator to the tightest: Imp, Eqv, Xor,
  // Or, And, Not, comparison, &, + and -, Mod, \, * and /, sign, ^. Each level reads its operands
  // from the next one, so moving an operator means changing which method calls which.
  ExprP Expression() {
    Nest nest(this);
    return Imp();
  }

  ExprP Imp() {
    ExprP l = Eqv();
    while (IsKw(Kw::Imp)) {
      int line = Cur().line;
      Advance();
      // The line is taken before Advance, so the node carries the line of its operator. Folding
      // the result back into l makes the operator group from the left, as at the other binary
      // levels: 10 - 3 - 2 is (10 - 3) - 2 = 5.
      l = Bin(BinOp::Imp, std::move(l), Eqv(), line);
    }
    return l;
  }
  ExprP Eqv() {
    ExprP l = XorE();
    while (IsKw(Kw::Eqv)) {
      int line = Cur().line;
      Advance();
      l = Bin(BinOp::Eqv, std::move(l), XorE(), line);
    }
    return l;
  }
  ExprP XorE() {
    ExprP l = OrE();
    while (IsKw(Kw::Xor)) {
      int line = Cur().line;
      Advance();
      l = Bin(BinOp::Xor, std::move(l), OrE(), line);
    }
    return l;
  }
  ExprP OrE() {
    ExprP l = AndE();
    while (IsKw(Kw::Or)) {
      int line = Cur().line;
      Advance();
      l = Bin(BinOp::Or, std::move(l), AndE(), line);
    }
    return l;
  }
  ExprP AndE() {
    ExprP l = NotE();
    while (IsKw(Kw::And)) {
      int line = Cur().line;
      Advance();
      l = Bin(BinOp::And, std::move(l), NotE(), line);
    }
    return l;
  }
  // Not binds looser than comparison and tighter than And: `Not a = b And c` is `(Not (a = b)) And
  // c`. It calls itself for `Not Not x` without going through Expression, hence its own Nest.
  ExprP NotE() {
    if (IsKw(Kw::Not)) {
      Nest nest(this);
      auto e = Make(EK::Unary, Cur().line);
      Advance();
      e->op = static_cast<uint8_t>(UnOp::Not);
      e->a = NotE();
      return e;
    }
    return Compare();
  }
  // All comparisons share one level, with Like and Is among them. An `=` met here is always a
  // comparison, because statements take the `=` of an assignment themselves before they ask for
  // the value.
  ExprP Compare() {
    ExprP l = Concat();
    while (true) {
      BinOp op;
      const Token& c = Cur();
      if (c.kind == Tok::Op && c.op == Op::Eq) {
        op = BinOp::Eq;
      } else if (c.kind == Tok::Op && c.op == Op::Ne) {
        op = BinOp::Ne;
      } else if (c.kind == Tok::Op && c.op == Op::Lt) {
        op = BinOp::Lt;
      } else if (c.kind == Tok::Op && c.op == Op::Gt) {
        op = BinOp::Gt;
      } else if (c.kind == Tok::Op && c.op == Op::Le) {
        op = BinOp::Le;
      } else if (c.kind == Tok::Op && c.op == Op::Ge) {
        op = BinOp::Ge;
      } else if (IsKw(Kw::Like)) {
        op = BinOp::Like;
      } else if (IsKw(Kw::Is)) {
        op = BinOp::Is;
      } else {
        return l;
      }
      int line = c.line;
      Advance();
      l = Bin(op, std::move(l), Concat(), line);
    }
  }
  // Joining text binds looser than arithmetic, so `1 + 2 & 3` joins 3 and 3 into "33".
  ExprP Concat() {
    ExprP l = Additive();
    while (IsOp(Op::Amp)) {
      int line = Cur().line;
      Advance();
      l = Bin(BinOp::Concat, std::move(l), Additive(), line);
    }
    return l;
  }
  ExprP Additive() {
    ExprP l = ModE();
    while (IsOp(Op::Plus) || IsOp(Op::Minus)) {
      BinOp op = IsOp(Op::Plus) ? BinOp::Add : BinOp::Sub;
      int line = Cur().line;
      Advance();
      l = Bin(op, std::move(l), ModE(), line);
    }
    return l;
  }
  ExprP ModE() {
    ExprP l = IntDiv();
    while (IsKw(Kw::Mod)) {
      int line = Cur().line;
      Advance();
      l = Bin(BinOp::Mod, std::move(l), IntDiv(), line);
    }
    return l;
  }
  ExprP IntDiv() {
    ExprP l = Multiplicative();
    while (IsOp(Op::Backslash)) {
      int line = Cur().line;
      Advance();
      l = Bin(BinOp::IntDiv, std::move(l), Multiplicative(), line);
    }
    return l;
  }
  ExprP Multiplicative() {
    ExprP l = Unary();
    while (IsOp(Op::Star) || IsOp(Op::Slash)) {
      BinOp op = IsOp(Op::Star) ? BinOp::Mul : BinOp::Div;
      int line = Cur().line;
      Advance();
      l = Bin(op, std::move(l), Unary(), line);
    }
    return l;
  }
  // Unary minus binds looser than '^' (-2 ^ 2 is -4).
  ExprP Unary() {
    if (IsOp(Op::Minus) || IsOp(Op::Plus) || IsKw(Kw::Not)) {
      Nest nest(this);
      const bool neg = IsOp(Op::Minus);
      const bool isNot = IsKw(Kw::Not);
      int line = Cur().line;
      Advance();
      if (isNot) {
        auto e = Make(EK::Unary, line);
        e->op = static_cast<uint8_t>(UnOp::Not);
        // A Not in the middle of an expression takes everything down to comparison level on its
        // right, so `1 + Not a = b` is `1 + (Not (a = b))`.
        e->a = NotE();
        return e;
      }
      ExprP operand = Unary();
      // A unary plus leaves no node behind.
      if (!neg) return operand;
      auto e = Make(EK::Unary, line);
      e->op = static_cast<uint8_t>(UnOp::Neg);
      e->a = std::move(operand);
      return e;
    }
    return Power();
  }
  // Powers group from the left too: `2 ^ 3 ^ 2` is 8 ^ 2 = 64.
  ExprP Power() {
    ExprP l = Postfix(false);
    while (IsOp(Op::Caret)) {
      int line = Cur().line;
      Advance();
      l = Bin(BinOp::Pow, std::move(l), PowerOperand(), line);
    }
    return l;
  }
  // Lets a sign stand right after `^`, which Postfix alone would refuse. The sign covers only the
  // one operand, so `2 ^ -1 ^ 2` is (2 ^ -1) ^ 2 = 0.25.
  ExprP PowerOperand() {
    if (IsOp(Op::Minus) || IsOp(Op::Plus)) {
      Nest nest(this);
      const bool neg = IsOp(Op::Minus);
      int line = Cur().line;
      Advance();
      ExprP operand = PowerOperand();
      if (!neg) return operand;
      auto e = Make(EK::Unary, line);
      e->op = static_cast<uint8_t>(UnOp::Neg);
      e->a = std::move(operand);
      return e;
    }
    return Postfix(false);
  }

  // A primary with its member accesses, calls and indexes. At the head of a
  // statement a '(' after blank space may open the first argument instead of
  // an argument list (`Foo (a), b`); that is decided by what follows the ')'.
  ExprP Postfix(bool statementHead) {
    Nest nest(this);
    ExprP e = Primary();
    while (true) {
      // A dot after blank space is not a member of what came before. Inside a With, `Foo .Bar`
      // passes the member Bar of the With object to Foo.
      if (IsOp(Op::Dot) && !Cur().spaceBefore) {
        int line = Cur().line;
        Advance();
        auto m = Make(EK::Member, line);
        m->suffix = Cur().kind == Tok::Ident ? Cur().suffix : 0;
        m->text = MemberName();
        m->a = std::move(e);
        e = std::move(m);
      } else if (IsOp(Op::Bang)) {
        int line = Cur().line;
        Advance();
        auto m = Make(EK::Bang, line);
        m->text = MemberName();
        m->a = std::move(e);
        e = std::move(m);
      } else if (IsOp(Op::LParen)) {
        // Literals and parenthesised values cannot be called or indexed, so the parenthesis is
        // left for the caller to deal with.
        if (e->kind != EK::Name && e->kind != EK::Member && e->kind != EK::Call && e->kind != EK::Bang &&
            e->kind != EK::Me)
          return e;
        const bool spaced = Cur().spaceBefore;
        // Going back to this position is enough to undo the attempt, because reading arguments
        // changes no other lasting state. For the same reason e must not be moved into c until the
        // choice below is made.
        const size_t save = p_;
        auto c = Make(EK::Call, Cur().line);
        Advance();
        c->parens = true;
        if (!AcceptOp(Op::RParen)) {
          ArgList(&c->args, true);
          ExpectOp(Op::RParen, ")");
        }
        if (statementHead && e->kind != EK::Call) {
          const bool ends = AtEos();
          // What may follow a real argument list is the end of the statement, an `=`, or a further
          // dot, parenthesis or `!`. Anything else, as in `Foo (a) + 1, b`, shows that the
          // parenthesis was just the start of the first argument.
          if (!(ends || IsOp(Op::Eq) || IsOp(Op::Dot) || IsOp(Op::LParen) || IsOp(Op::Bang))) {
            p_ = save;  // the parenthesis belongs to the first argument
            return e;
          }
          // `Foo (x)` with a space passes the expression `(x)`, so the value is wrapped in a Paren
          // node, the same shape that `Foo (x), y` gives its first argument. `Foo(x)` without the
          // space keeps x bare.
          if (ends && spaced && c->args.size() == 1 && c->args[0].name.empty() && c->args[0].value->kind != EK::Missing) {
            auto par = Make(EK::Paren, c->args[0].value->line);
            par->a = std::move(c->args[0].value);
            c->args[0].value = std::move(par);
          }
        }
        c->a = std::move(e);
        e = std::move(c);
      } else {
        return e;
      }
    }
  }

  void ArgList(std::vector<Arg>* args, bool inParens) {
    while (true) {
      Arg a;
      // An omitted argument is stored as Missing to keep the later ones in position: `Foo , 2`
      // gives Missing and 2, and `f(1, )` gives 1 and Missing.
      if (IsOp(Op::Comma) || (inParens && IsOp(Op::RParen)) || (!inParens && AtEos())) {
        a.value = Make(EK::Missing, Cur().line);
      } else {
        // A named argument is a name followed by `:=`, which the lexer gives as a single token.
        // The name is kept as written, not folded.
        if (Cur().kind == Tok::Ident && IsOp(Op::Assign, 1)) {
          a.name = Cur().text;
          Advance();
          Advance();
        } else if (IsKw(Kw::ByVal) && !inParens) {
          // ByVal before an argument is accepted in a call without parentheses and leaves no trace
          // in the tree.
          Advance();
        }
        a.value = Expression();
      }
      args->push_back(std::move(a));
      if (args->size() > 255) Fail("Too many arguments");
      if (!AcceptOp(Op::Comma)) break;
    }
    // A trailing omitted argument list "f(1, )" keeps its Missing entries; a lone
    // Missing from an empty list never happens (callers check for ')' first).
  }

  ExprP Primary() {
    // Still refers to the same token after Advance, which is why the cases below can use c.line
    // once the cursor has moved.
    const Token& c = Cur();
    switch (c.kind) {
      case Tok::Int: {
        auto e = Make(EK::Int, c.line);
        e->ival = c.ival;
        e->suffix = c.suffix;
        Advance();
        return e;
      }
      case Tok::Float: {
        auto e = Make(EK::Float, c.line);
        e->fval = c.fval;
        e->suffix = c.suffix;
        Advance();
        return e;
      }
      case Tok::String: {
        auto e = Make(EK::Str, c.line);
        e->text = c.text;
        Advance();
        return e;
      }
      case Tok::Date: {
        auto e = Make(EK::Date, c.line);
        e->fval = c.fval;
        Advance();
        return e;
      }
      case Tok::Ident: {
        auto e = Make(EK::Name, c.line);
        e->text = c.text;
        e->suffix = c.suffix;
        Advance();
        return e;
      }
      case Tok::Keyword:
        switch (c.kw) {
          case Kw::True:
          case Kw::False: {
            auto e = Make(EK::Bool, c.line);
            // True is -1, all bits set, so a bitwise Not turns it into 0, which is False.
            e->ival = c.kw == Kw::True ? -1 : 0;
            Advance();
            return e;
          }
          case Kw::Empty: Advance(); return Make(EK::Empty, c.line);
          case Kw::Null: Advance(); return Make(EK::Null, c.line);
          case Kw::Nothing: Advance(); return Make(EK::Nothing, c.line);
          case Kw::Me: Advance(); return Make(EK::Me, c.line);
          case Kw::New: {
            int line = c.line;
            Advance();
            auto e = Make(EK::New, line);
            // A class name and not an expression: the dotted parts are joined into one text, and a
            // parenthesis is not read as part of it.
            e->text = MemberName();
            while (AcceptOp(Op::Dot)) e->text += u"." + MemberName();
            return e;
          }
          case Kw::TypeOf: {
            int line = c.line;
            Advance();
            auto e = Make(EK::TypeOfIs, line);
            // Postfix stops before Is; a full Expression would take Is as the comparison operator,
            // and the ExpectKw after it would fail.
            e->a = Postfix(false);
            ExpectKw(Kw::Is);
            e->text = MemberName();
            while (AcceptOp(Op::Dot)) e->text += u"." + MemberName();
            return e;
          }
          default:
            break;
        }
        break;
      case Tok::Op:
        if (c.op == Op::LParen) {
          int line = c.line;
          Advance();
          auto e = Make(EK::Paren, line);
          e->a = Expression();
          ExpectOp(Op::RParen, ")");
          return e;
        }
        if (c.op == Op::Dot) {  // .Member inside With
          int line = c.line;
          Advance();
          // The base is left empty, which marks a member of the enclosing With object. The same
          // goes for the leading `!` below. Whether there is an enclosing With is not checked
          // here.
          auto e = Make(EK::Member, line);
          e->suffix = Cur().kind == Tok::Ident ? Cur().suffix : 0;
          e->text = MemberName();
          return e;
        }
        if (c.op == Op::Bang) {
          int line = c.line;
          Advance();
          auto e = Make(EK::Bang, line);
          e->text = MemberName();
          return e;
        }
        break;
      default:
        break;
    }
    // Reached by each token that cannot start an operand. Fail does not return, so no value is
    // needed after it.
    Fail("Expected: expression");
  }

  // Not changed after construction; references returned by Cur and Ahead stay valid for the whole
  // parse because of that.
  std::vector<Token> t_;
  // Index of the current token, never beyond the last one.
  size_t p_ = 0;
  // Number of Nest guards alive at the moment.
  int depth_ = 0;
  // Single-line Ifs being read; above zero, Else ends a statement and labels are not recognised.
  int singleLine_ = 0;
  // Names after the first in a Next that enclosing For loops have still to claim.
  int pendingNext_ = 0;
};

}  // namespace

// Lexing runs inside the lambda as well, so both steps belong to the same compile stage and share
// its error handling.
bool ParseModule(const std::u16string& src, ModuleAst* out, CompileError* err) {
  return RunCompileStage(err, [&] {
    Parser p(Lex(src));
    p.Module(out);
  });
}

// Unlike the module's tree, *out is assigned only after the whole expression has been read, so a
// failed parse leaves it as it was.
bool ParseExpression(const std::u16string& src, ExprP* out, CompileError* err) {
  return RunCompileStage(err, [&] {
    Parser p(Lex(src));
    *out = p.LoneExpression();
  });
}

}  // namespace vx::script
