// Lexer and parser: token shapes, the statement forms of the dialect and the
// line and text of syntax errors.
#include <gtest/gtest.h>

#include "platform/base/Utf16.h"
#include "platform/script/DateTime.h"
#include "platform/script/Lexer.h"
#include "platform/script/Parser.h"

using namespace vx::script;

namespace {

std::u16string U(const char* s) { return Utf8ToUtf16(s); }

}  // namespace

// Counting tokens gives the indices used below: the line up to s$ makes tokens 0 to 14, the
// operators taking the odd places. The note after the apostrophe yields no token of its own, so
// the line end is token 15 and y is token 16.
TEST(ScriptLexer, NumbersStringsAndSuffixes) {
  auto t = Lex(U("x& = &HFFFF + &HFFFF& + &O17 + 1.5E2 + 3# + \"a\"\"b\" & s$ ' note\r\ny = 2"));
  // This must be an ASSERT, as the checks below index as far as t[16] and a shorter vector would
  // be read past its end.
  ASSERT_GE(t.size(), 20u);
  EXPECT_EQ(t[0].kind, Tok::Ident);
  EXPECT_EQ(t[0].suffix, u'&');
  EXPECT_EQ(t[2].kind, Tok::Int);
  EXPECT_EQ(t[2].ival, -1);  // &HFFFF is a 16-bit -1
  // The trailing & makes the same four hex digits a Long, so the sign bit of 16 bits no longer
  // counts and the value stays 65535.
  EXPECT_EQ(t[4].ival, 65535);
  EXPECT_EQ(t[6].ival, 15);
  EXPECT_EQ(t[8].kind, Tok::Float);
  EXPECT_DOUBLE_EQ(t[8].fval, 150.0);
  EXPECT_EQ(t[10].kind, Tok::Float);  // 3# is a Double
  EXPECT_EQ(t[12].kind, Tok::String);
  EXPECT_EQ(t[12].text, u"a\"b");
  EXPECT_EQ(t[14].suffix, u'$');
  EXPECT_EQ(t[15].kind, Tok::Newline);
  EXPECT_EQ(t[16].line, 2);
  EXPECT_TRUE(t[16].lineStart);
}

TEST(ScriptLexer, ContinuationJoinsLinesButKeepsLineNumbers) {
  auto t = Lex(U("a = 1 + _\r\n    2\r\nb = 3"));
  // a = 1 + 2 NL b = 3 End
  ASSERT_EQ(t.size(), 10u);
  EXPECT_EQ(t[4].ival, 2);
  EXPECT_EQ(t[4].line, 2);
  EXPECT_EQ(t[6].line, 3);
}

TEST(ScriptLexer, MalformedTokensEndWithAnError) {
  // Each source breaks off in a different token: an open string, a hex number of nine digits, an
  // impossible date, digits running into letters, an open bracket and a character that starts no
  // token. The lexer reports them in the token list itself, as its last entry.
  const char* bad[] = {"x = \"open", "x = &H123456789", "x = #13/45/2020#", "x = 12abc", "x = [unclosed", "x = 1 ` 2"};
  for (const char* src : bad) {
    auto t = Lex(U(src));
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back().kind, Tok::Error) << src;
  }
}

// A date is a Double counting days from 30 December 1899, with the time of day as its fraction. A
// literal with only a time therefore has day 0, which is why #10:30 PM# splits into 1899-12-30
// 22:30.
TEST(ScriptDate, LiteralsReadInUsOrderAndCalendarMathRollsOver) {
  struct Case {
    const char* src;
    int y, m, d, hh, mi, ss;
  } cases[] = {
      {"#1/15/2024#", 2024, 1, 15, 0, 0, 0},
      {"#2024-01-15#", 2024, 1, 15, 0, 0, 0},
      {"#15 Jan 2024#", 2024, 1, 15, 0, 0, 0},
      {"#1/15/2024 13:05:09#", 2024, 1, 15, 13, 5, 9},
      {"#10:30 PM#", 1899, 12, 30, 22, 30, 0},
      {"#2/29/2000#", 2000, 2, 29, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto t = Lex(U(c.src));
    ASSERT_EQ(t[0].kind, Tok::Date) << c.src;
    DateParts p;
    ASSERT_TRUE(SplitDate(t[0].fval, &p));
    EXPECT_EQ(p.year, c.y) << c.src;
    EXPECT_EQ(p.month, c.m) << c.src;
    EXPECT_EQ(p.day, c.d) << c.src;
    EXPECT_EQ(p.hour, c.hh) << c.src;
    EXPECT_EQ(p.minute, c.mi) << c.src;
    EXPECT_EQ(p.second, c.ss) << c.src;
  }
  // A day or month out of range is refused in a literal: 30 February is an error and does not
  // become 2 March. DateFromYmd below does the opposite and carries the excess over.
  for (const char* bad : {"#2/30/2023#", "#13/13/2020#", "#25:00#", "#hello#", "#1/2/2024"})
    EXPECT_EQ(Lex(U(bad)).back().kind, Tok::Error) << bad;
  double d;
  ASSERT_TRUE(DateFromYmd(2024, 13, 1, &d));  // month 13 is January next year
  DateParts p;
  SplitDate(d, &p);
  EXPECT_EQ(p.year, 2025);
  EXPECT_EQ(p.month, 1);
  ASSERT_TRUE(DateFromYmd(2024, 3, 0, &d));  // day 0 is the last of the month before
  SplitDate(d, &p);
  EXPECT_EQ(p.day, 29);
  // The fraction of a negative date counts forward from midnight of its day. For -1.25 the -1
  // gives 29 December and the .25 gives 06:00; plain subtraction from 30 December would give 28
  // December 18:00.
  ASSERT_TRUE(SplitDate(-1.25, &p));  // 29 Dec 1899 06:00
  EXPECT_EQ(p.day, 29);
  EXPECT_EQ(p.hour, 6);
  EXPECT_EQ(p.weekday, 6);  // a Friday
}

TEST(ScriptParser, ParsesAModuleOfEveryStatementForm) {
  const char* src =
      "Option Explicit\n"
      "Attribute VB_Name = \"Main\"\n"
      "Private Const Max As Long = 10, Name = \"x\"\n"
      "Public Total As Long, Items() As String\n"
      "Public Enum Colour\n  Red\n  Green = 5\nEnd Enum\n"
      "Public Function Sum(ByVal a As Long, b, ParamArray rest()) As Long\n"
      "  Dim i As Long, arr(1 To 3, 4) As Integer\n"
      "  If a > 1 Then Sum = 1 Else Sum = 2\n"
      "  If a Then\n    a = 1\n  ElseIf b Then\n    a = 2\n  Else\n    a = 3\n  End If\n"
      "  Select Case a\n    Case 1, 2 To 3, Is > 10\n      a = 0\n    Case Else\n  End Select\n"
      "  For i = 1 To 10 Step 2: Next i\n"
      "  For Each v In rest\n  Next\n"
      "  Do While a < 3\n    a = a + 1\n    If a = 2 Then Exit Do\n  Loop\n"
      "  Do\n  Loop Until a\n"
      "  While False\n  Wend\n"
      "  With obj\n    .Caption = \"x\"\n    .Show 1, 2\n  End With\n"
      "  On Error GoTo Fail\n  On Error Resume Next\n  On Error GoTo 0\n"
      "  ReDim Preserve Items(5)\n  Erase Items\n"
      "  Debug.Print \"a\"; a, b\n"
      "  Foo (a), b\n  Call Foo(1, , x:=3)\n  Set obj = New Collection\n"
      "  Exit Function\n"
      "Fail:\n  Resume Next\n"
      "End Function\n"
      "Sub Foo(a, Optional b = 2, Optional x)\nEnd Sub\n";
  ModuleAst m;
  CompileError err;
  ASSERT_TRUE(ParseModule(U(src), &m, &err)) << err.line << ": " << Utf16ToUtf8(err.text);
  EXPECT_TRUE(m.optionExplicit);
  ASSERT_EQ(m.decls.size(), 2u);
  EXPECT_EQ(m.decls[0].kind, SK::Const);
  EXPECT_EQ(m.decls[0].decls.size(), 2u);
  EXPECT_EQ(m.decls[1].vis, Visibility::Public);
  EXPECT_TRUE(m.decls[1].decls[1].isArray);
  ASSERT_EQ(m.enums.size(), 1u);
  EXPECT_EQ(m.enums[0].members.size(), 2u);
  ASSERT_EQ(m.procs.size(), 2u);
  const ProcDecl& f = m.procs[0];
  EXPECT_EQ(f.kind, ProcKind::Function);
  ASSERT_EQ(f.params.size(), 3u);
  EXPECT_TRUE(f.params[0].byVal);
  EXPECT_FALSE(f.params[1].byVal);
  EXPECT_TRUE(f.params[2].paramArray);
  EXPECT_EQ(f.ret.type, VarType::Long);
  EXPECT_TRUE(m.procs[1].params[1].optional);
  EXPECT_NE(m.procs[1].params[1].def, nullptr);
  // "Foo (a), b": two arguments, the first parenthesised (passed by value).
  const Stmt* fooCall = nullptr;
  // Only the top level of the body is walked and the last match wins. The parens test must leave
  // out Call Foo(1, , x:=3), whose three arguments would otherwise replace this call and fail the
  // count below.
  for (const auto& s : f.body)
    if (s.kind == SK::Call && s.target->kind == EK::Call && s.target->a->kind == EK::Name && !s.target->parens)
      fooCall = &s;
  ASSERT_NE(fooCall, nullptr);
  ASSERT_EQ(fooCall->target->args.size(), 2u);
  EXPECT_EQ(fooCall->target->args[0].value->kind, EK::Paren);
}

TEST(ScriptParser, PrecedenceFollowsBasic) {
  struct Case {
    const char* src;
    EK rootKind;
    uint8_t rootOp;
  } cases[] = {
      {"-2 ^ 2", EK::Unary, static_cast<uint8_t>(UnOp::Neg)},
      {"Not a = b", EK::Unary, static_cast<uint8_t>(UnOp::Not)},
      {"a & b + c", EK::Binary, static_cast<uint8_t>(BinOp::Concat)},
      {"a Or b And c", EK::Binary, static_cast<uint8_t>(BinOp::Or)},
      {"a + b Mod c", EK::Binary, static_cast<uint8_t>(BinOp::Add)},
      {"a Mod b \\ c", EK::Binary, static_cast<uint8_t>(BinOp::Mod)},
      {"a = b & c", EK::Binary, static_cast<uint8_t>(BinOp::Eq)},
  };
  for (const auto& c : cases) {
    ExprP e;
    CompileError err;
    ASSERT_TRUE(ParseExpression(U(c.src), &e, &err)) << c.src;
    EXPECT_EQ(e->kind, c.rootKind) << c.src;
    EXPECT_EQ(e->op, c.rootOp) << c.src;
  }
}

TEST(ScriptParser, SyntaxErrorsNameTheLine) {
  struct Case {
    const char* src;
    int line;
    const char* text;
  } cases[] = {
      {"Sub A()\n  x = \n End Sub", 2, "Expected: expression"},
      {"Sub A()\n  If x Then\n    y = 1\nEnd Sub", 2, "Block If without End If"},
      {"Sub A()\n  For i = 1 To 2\nEnd Sub", 2, "For without Next"},
      {"Sub A()\n  Next\nEnd Sub", 2, "Next without For"},
      {"Sub A()\n  Loop\nEnd Sub", 2, "Loop without Do"},
      {"Sub A()\n  x = 1", 1, "Expected: End Sub"},
      {"x = 1", 1, "Invalid outside procedure"},
      {"Sub A()\n\n  s = \"abc\nEnd Sub", 3, "Unterminated string"},
      {"Sub A(a, a)\nEnd Sub", 1, "Duplicate declaration in current scope"},
      {"Sub A(Optional a, b)\nEnd Sub", 1, "Expected: Optional"},
      {"Sub A()\n  Select Case x\n  Case Else\n  Case 1\n  End Select\nEnd Sub", 4, "Case Else must be the last Case"},
  };
  for (const auto& c : cases) {
    ModuleAst m;
    CompileError err;
    EXPECT_FALSE(ParseModule(U(c.src), &m, &err)) << c.src;
    EXPECT_EQ(err.line, c.line) << c.src;
    EXPECT_EQ(Utf16ToUtf8(err.text), c.text) << c.src;
  }
}

// Both inputs are also incomplete, yet the depth message must come first, which shows that parsing
// stops at the limit instead of descending to the end of the input. Parentheses and blocks are
// tried separately because expressions and statements nest in different ways.
TEST(ScriptParser, DeepNestingIsRefusedNotOverflowed) {
  std::string deep = "Sub A()\n  x = ";
  for (int i = 0; i < 100000; ++i) deep += "(";
  deep += "1";
  ModuleAst m;
  CompileError err;
  EXPECT_FALSE(ParseModule(U(deep.c_str()), &m, &err));
  EXPECT_EQ(Utf16ToUtf8(err.text), "Nesting too deep");
  std::string blocks = "Sub A()\n";
  for (int i = 0; i < 5000; ++i) blocks += "If x Then\n";
  EXPECT_FALSE(ParseModule(U(blocks.c_str()), &m, &err));
  EXPECT_EQ(Utf16ToUtf8(err.text), "Nesting too deep");
}
