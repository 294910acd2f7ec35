// The lexer of the Basic dialect: turns a module's UTF-16 source into tokens.
// Line continuations are joined here, comments dropped, and every token keeps
// its line and whether blank space came before it (the parser needs that to
// tell `Foo (a), b` from `Foo(a)`).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vx::script {

enum class Tok : uint8_t { End, Newline, Colon, Ident, Keyword, Int, Float, String, Date, Op, Error };

// Reserved words. Type names (Integer, String, Date ...) are not reserved:
// `String(3, "x")` and `Date` are also functions, so the parser reads them in
// context; so are the words only one statement knows (For's Step, Option's
// Explicit, Compare and Base), which name variables and parameters elsewhere.
enum class Kw : uint8_t {
  None, And, As, Attribute, ByRef, ByVal, Call, Case, Const, Declare, Dim, Do, Each, Else, ElseIf, Empty, End,
  EndIf, Enum, Eqv, Erase, Exit, False, For, Friend, Function, Global, GoSub, GoTo, If, Imp, In, Is, Let, Like,
  Loop, Me, Mod, New, Next, Not, Nothing, Null, On, Option, Optional, Or, ParamArray, Preserve, Private, Property,
  Public, ReDim, Resume, Return, Select, Set, Static, Sub, Then, To, True, Type, TypeOf, Until, Wend, While,
  With, WithEvents, Xor,
};

enum class Op : uint8_t {
  None, Plus, Minus, Star, Slash, Backslash, Caret, Amp, Eq, Ne, Lt, Gt, Le, Ge, LParen, RParen, Comma, Dot, Bang,
  Assign /* := */, Semicolon,
};

struct Token {
  Tok kind = Tok::End;
  Kw kw = Kw::None;
  Op op = Op::None;
  char16_t suffix = 0;       // type character after an identifier or number ('$', '%', '&', '!', '#', '@')
  bool spaceBefore = false;  // blank space (or a line start) came right before the token
  bool lineStart = false;    // first token of a physical line (labels live there)
  int line = 0;              // 1-based
  int64_t ival = 0;          // Int
  double fval = 0;           // Float, Date (days since 30 Dec 1899)
  std::u16string text;       // Ident (as written), String (unquoted), Error (message)
};

// Lexes the whole source. On a malformed token the list ends with a Tok::Error
// token whose text is the message and whose line is where it happened.
std::vector<Token> Lex(const std::u16string& src);

// Case-folded key of an identifier: names in the dialect ignore case.
std::u16string FoldName(const std::u16string& name);

const char* KeywordText(Kw kw);

}  // namespace vx::script
