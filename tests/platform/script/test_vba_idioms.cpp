// Idioms of programs written for VBA, run as a host runs them (through the
// engine's COM surface) with their Debug.Print lines compared with what VBA
// prints for them: named formats of a Decimal, Int and Fix keeping their
// argument's type, Enum-typed variables, a library-qualified class after New,
// ParamArray elements that stand for the caller's arguments, and words that
// are keywords only inside one statement used as names.
#include <gtest/gtest.h>

#include "ScriptComUtil.h"

using namespace scripttest;

namespace {

#define FMT(value, name) MAIN("Debug.Print Format(CDec(\"" value "\"), \"" name "\")")

// The named numeric formats lay out a Decimal's own digits (a Double holds 15).
const PrintedCase kNamedFormats[] = {
    {"Currency", FMT("22000000000000005.72", "Currency"), "$22,000,000,000,000,005.72"},
    {"negative Currency", FMT("-22000000000000005.725", "Currency"), "($22,000,000,000,000,005.73)"},
    {"Fixed rounds a half away from zero", FMT("-12345678901234567.895", "Fixed"), "-12345678901234567.90"},
    {"Standard", FMT("1234567890123456789.125", "Standard"), "1,234,567,890,123,456,789.13"},
    {"Percent", FMT("12345678901234567.891", "Percent"), "1234567890123456789.10%"},
    {"General Number", FMT("22000000000000005.72", "General Number"), "22000000000000005.72"},
    {"FormatNumber", MAIN("Debug.Print FormatNumber(CDec(\"22000000000000005.72\"), 2)"), "22,000,000,000,000,005.72"},
};

TEST(VbaIdioms, NamedFormatsOfADecimal) { RunPrinted(kNamedFormats, std::size(kNamedFormats)); }

// Int rounds down, Fix toward zero, and both give back the type they were
// given, so a Decimal or a Currency keeps every digit.
const PrintedCase kIntFix[] = {
    {"a Decimal past 2^53", MAIN("Debug.Print Int(CDec(\"12345678901234567890.5\")); TypeName(Fix(CDec(\"1.5\")))"),
     " 12345678901234567890 Decimal"},
    {"negative Decimals", MAIN("Debug.Print Int(CDec(\"-12345678901234567890.5\")); Fix(CDec(\"-12345678901234567890.5\"))"),
     "-12345678901234567891 -12345678901234567890 "},
    {"a negative half", MAIN("Debug.Print Int(CDec(\"-0.5\")); Fix(CDec(\"-0.5\")); TypeName(Int(CDec(\"-0.5\")))"),
     "-1  0 Decimal"},
    {"a whole negative Decimal stays", MAIN("Debug.Print Int(CDec(\"-79228162514264337593543950335\"))"),
     "-79228162514264337593543950335 "},
    {"Currency at its ends, the lowest rounded down overflows",
     MAIN("Debug.Print Int(CCur(\"922337203685477.5807\")); Fix(CCur(\"-922337203685477.5808\")); Int(CCur(\"-2.5\"))\n"
          "Debug.Print Int(CCur(\"-922337203685477.5808\"))"),
     " 922337203685477 -922337203685477 -3 |Error Run-time error 6: Overflow"},
    // what the cases above start from: a Currency made from text or a Decimal keeps every ten-thousandth
    {"CCur of text and of a Decimal",
     MAIN("Debug.Print CCur(\"-922337203685477\"); CCur(\"92233720368547.5807\"); CCur(CDec(\"922337203685477.5807\"))"),
     "-922337203685477  92233720368547.5807  922337203685477.5807 "},
};

TEST(VbaIdioms, IntAndFixKeepTheirType) { RunPrinted(kIntFix, std::size(kIntFix)); }

// A variable, parameter or function of an Enum type is a Long.
#define FRUITS "Enum fruits\napple\nbanana = 2\nEnd Enum\n"
const PrintedCase kEnums[] = {
    {"members and numbers", FRUITS MAIN("Dim f As fruits\nf = apple\nDebug.Print f;\nf = 2\nDebug.Print f; TypeName(f)"),
     " 0  2 Long"},
    {"a number converts", FRUITS MAIN("Dim f As fruits\nf = \"7\"\nf = f + 0.6\nDebug.Print f"), " 8 "},
    {"parameters and results",
     FRUITS "Function Next1(ByVal f As fruits) As fruits\nNext1 = f + 1\nEnd Function\n"
            MAIN("Dim f As fruits\nf = Next1(banana)\nDebug.Print f; TypeName(Next1(apple))"),
     " 3 Long"},
    {"an array of them", FRUITS MAIN("Dim fs(1) As fruits\nfs(1) = banana\nDebug.Print fs(0); fs(1)"), " 0  2 "},
    {"the language's Enums",
     MAIN("Dim r As VbMsgBoxResult, t As VBA.VbVarType\nr = vbNo: t = vbString\nDebug.Print r; t; TypeName(r)"),
     " 7  8 Long"},
    // each case is a module of its own: the next one takes this one's Public Enum
    {"a Public Enum, declared", "Public Enum colors\nred = 1\ngreen\nEnd Enum\n" MAIN(""), ""},
    {"used as a type by another module",
     "Function Pick(Optional c As colors = green) As colors\nPick = c\nEnd Function\n"
     MAIN("Dim c As colors\nc = red\nDebug.Print c; Pick(); TypeName(Pick())"),
     " 1  2 Long"},
};

TEST(VbaIdioms, EnumTypedVariablesAreLongs) { RunPrinted(kEnums, std::size(kEnums)); }

const PrintedCase kNewQualified[] = {
    {"New VBA.Collection", MAIN("Dim c As VBA.Collection\nSet c = New VBA.Collection\nc.Add 5\nDebug.Print c.Count; c(1)"),
     " 1  5 "},
    {"As New VBA.Collection", MAIN("Dim c As New VBA.Collection\nc.Add \"x\"\nDebug.Print TypeName(c); c.Count"),
     "Collection 1 "},
};

TEST(VbaIdioms, NewTakesALibraryQualifiedClass) { RunPrinted(kNewQualified, std::size(kNewQualified)); }

// Each ParamArray element stands for its argument: a variable (of any type)
// or an array element is changed through it, a literal or an expression is a
// temporary of the call.
#define TWICE "Sub Twice(ParamArray numbers())\nDim i\nFor i = 0 To UBound(numbers)\nnumbers(i) = numbers(i) * 2\nNext\nEnd Sub\n"
const PrintedCase kParamArrays[] = {
    {"variables, an element, a literal and an expression",
     TWICE MAIN("Dim a, n As Long, arr(1)\na = 1: n = 3: arr(1) = 5\nTwice a, n, arr(1), 7, a + 1\nDebug.Print a; n; arr(1)"),
     " 2  6  10 "},
    {"a typed variable keeps its type", TWICE MAIN("Dim n As Integer\nn = 20000\nTwice n"), "Error Run-time error 6: Overflow"},
    {"an element passed on ByRef",
     "Sub Bump(ByRef x)\nx = x + 1\nEnd Sub\nSub Each1(ParamArray p())\nBump p(0)\nDebug.Print p(0);\nEnd Sub\n"
     MAIN("Dim s As String\ns = \"4\"\nEach1 s\nDebug.Print s"),
     "55"},
    {"the array kept past the call holds values",
     "Dim kept\nSub Keep(ParamArray p())\np(0) = p(0) + 1\nkept = p\nEnd Sub\n"
     "Sub Change()\nDim x\nx = 3\nKeep x\nDebug.Print x;\nx = 9\nEnd Sub\n" MAIN("Change\nDebug.Print kept(0)"),
     " 4  4 "},
};

TEST(VbaIdioms, ParamArrayElementsStandForTheArguments) { RunPrinted(kParamArrays, std::size(kParamArrays)); }

// Step is a keyword only in For: elsewhere it names things.
const PrintedCase kContextualWords[] = {
    {"an Optional parameter",
     "Function Span(Optional step As Integer = 3)\nSpan = step * 2\nEnd Function\n" MAIN("Debug.Print Span(); Span(step:=5)"),
     " 6  10 "},
    {"a variable, also in For's Step",
     MAIN("Dim step, i\nstep = 2\nFor i = 1 To 6 Step step\nDebug.Print i;\nNext\nFor i = 3 To 1 Step -step\nDebug.Print i;\nNext"),
     " 1  3  5  3  1 "},
    // the start, the limit and the step are all taken before the counter starts
    {"For step = 1 To 7 Step step",
     "Dim m\n" MAIN("Dim step, j\nstep = 2: j = 3: m = 4\nFor step = 1 To 7 Step step: Debug.Print step;: Next\n"
                    "For j = 1 To j: Debug.Print j;: Next\nFor m = 1 To 9 Step m: Debug.Print m;: Next"),
     " 1  3  5  7  1  2  3  1  5  9 "},
};

TEST(VbaIdioms, StepNamesThingsOutsideFor) { RunPrinted(kContextualWords, std::size(kContextualWords)); }

// A write through a chain of indexes reaches the array the chain ends in,
// however deep it is held.
const PrintedCase kNestedElements[] = {
    {"an array in an array's element",
     MAIN("Dim v(1) As Variant\nv(0) = Array(1, 2, 3)\nv(0)(1) = 5\nDebug.Print v(0)(0); v(0)(1); v(0)(2)"), " 1  5  3 "},
    {"arrays in a Variant, two deep, and a module's variable",
     "Dim m\n" MAIN("Dim v\nv = Array(Array(1, Array(7, 8)), 2)\nv(0)(1)(0) = \"x\"\nm = Array(Array(0))\nm(0)(0) = 4\n"
                    "Debug.Print v(0)(1)(0); v(0)(1)(1); m(0)(0)"),
     "x 8  4 "},
    {"an object set into an element",
     MAIN("Dim v(0)\nv(0) = Array(Nothing)\nSet v(0)(0) = New Collection\nv(0)(0).Add 3\nDebug.Print v(0)(0).Count"),
     " 1 "},
    {"past the inner array's end",
     MAIN("Dim v(0)\nv(0) = Array(1)\nv(0)(4) = 5"), "Error Run-time error 9: Subscript out of range"},
    {"the outer array cannot be redimensioned under the write",
     "Dim v()\nFunction Grow()\nReDim v(9)\nGrow = 1\nEnd Function\n"
     MAIN("ReDim v(0)\nv(0) = Array(0)\nv(0)(0) = Grow()"),
     "Error Run-time error 10: This array is fixed or temporarily locked"},
};

TEST(VbaIdioms, AWriteThroughNestedIndexesIsKept) { RunPrinted(kNestedElements, std::size(kNestedElements)); }

// A String * n handed to a procedure by reference holds n characters again
// when the call returns, whatever the procedure stored.
#define FILL "Sub Fill(t As String, ByVal s As String)\nt = s\nDebug.Print Len(t);\nEnd Sub\n"
const PrintedCase kFixedLenByRef[] = {
    {"a longer text is cut", FILL MAIN("Dim s As String * 3\nFill s, \"abcdef\"\nDebug.Print \"[\" & s & \"]\""),
     " 6 [abc]"},
    {"a shorter one padded", FILL MAIN("Dim s As String * 3\nFill s, \"x\"\nDebug.Print \"[\" & s & \"]\""), " 1 [x  ]"},
    {"a module's variable, through a function's argument",
     "Dim g As String * 2\nFunction Put1(t As String) As Integer\nt = \"long\"\nPut1 = Len(t)\nEnd Function\n"
     MAIN("Debug.Print Put1(g); \"[\" & g & \"]\""),
     " 4 [lo]"},
    {"a record's field", "Type Rec\nCode As String * 2\nEnd Type\n" FILL
     MAIN("Dim r As Rec\nFill r.Code, \"wxyz\"\nDebug.Print \"[\" & r.Code & \"]\""), " 4 [wx]"},
};

TEST(VbaIdioms, AFixedLengthStringKeepsItsLengthPastACall) { RunPrinted(kFixedLenByRef, std::size(kFixedLenByRef)); }

// FormatNumber, FormatCurrency and FormatPercent: the digits after the point,
// then vbTrue, vbFalse or vbUseDefault for a leading 0, brackets round a
// negative number and grouping by thousands.
const PrintedCase kNumberFormats[] = {
    {"FormatCurrency",
     MAIN("Debug.Print FormatCurrency(1234.5); \" \"; FormatCurrency(-1234.5); \" \"; FormatCurrency(-1234.5, , , vbFalse)"),
     "$1,234.50 ($1,234.50) -$1,234.50"},
    {"FormatCurrency's options",
     MAIN("Debug.Print FormatCurrency(0.75, 2, vbFalse); \" \"; FormatCurrency(1234567, 0, , , vbFalse); \" \"; "
          "FormatCurrency(CDec(\"22000000000000005.725\"))"),
     "$.75 $1234567 $22,000,000,000,000,005.73"},
    {"FormatPercent",
     MAIN("Debug.Print FormatPercent(0.1234); \" \"; FormatPercent(12.3456, 1); \" \"; FormatPercent(-0.5, 0, , vbTrue); "
          "\" \"; FormatPercent(-0.25, 0)"),
     "12.34% 1,234.6% (50%) -25%"},
    {"FormatNumber's options",
     MAIN("Debug.Print FormatNumber(-0.5, 2, vbFalse); \" \"; FormatNumber(-3, 0, , vbTrue); \" \"; "
          "FormatNumber(1234567.891, 1, , , vbFalse); \" \"; FormatNumber(1234.5, -1, vbUseDefault)"),
     "-.50 (3) 1234567.9 1,234.50"},
    {"a text that is a number", MAIN("Debug.Print FormatCurrency(\"12.5\"); \" \"; FormatPercent(\"0.5\")"),
     "$12.50 50.00%"},
    {"not a number", MAIN("Debug.Print FormatCurrency(\"abc\")"), "Error Run-time error 13: Type mismatch"},
    {"fewer than no digits", MAIN("Debug.Print FormatPercent(1, -2)"),
     "Error Run-time error 5: Invalid procedure call or argument"},
};

TEST(VbaIdioms, NumberFormatFunctions) { RunPrinted(kNumberFormats, std::size(kNumberFormats)); }

}  // namespace
