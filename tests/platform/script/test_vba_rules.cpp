// Where the dialect follows VBA's documented rules and a script could tell the
// difference: the arithmetic of each numeric type (a declared type overflows,
// a Variant widens), Format's rounding of halves (away from zero, while Round
// and the conversions round to even), and the comparison of Variant subtypes
// (Empty and Null included). Every expected value is what VBA's reference
// documents for the case, not what this engine printed.
#include <gtest/gtest.h>

#include "ScriptTestUtil.h"

using namespace scripttest;

namespace {

struct Case {
  const char* name;
  const char* src;
  const char* expect;
};

void RunTable(const Case* table, size_t n) {
  ScriptFixture fx;
  for (size_t i = 0; i < n; ++i)
    EXPECT_EQ(fx.Run(table[i].src), table[i].expect) << table[i].name << "\n" << table[i].src;
}

#define FN(body) "Function Main()\n" body "\nEnd Function\n"

// Declared operands (typed variables, literals, constants, conversions) keep
// their type and raise Overflow (6); with a Variant operand the result is a
// Variant that widens: Byte to Integer, Integer to Long, Long and Single to
// Double. Currency has no wider type: Overflow either way.
const Case kArithmetic[] = {
    // Integer
    {"product of two Integer literals into a Long", FN("Dim l As Long\nl = 300 * 200\nMain = l"), "Error 6 @3"},
    {"one Long operand makes it Long", FN("Main = 300& * 200"), "Long:60000"},
    {"CLng first", FN("Main = CLng(300) * 200"), "Long:60000"},
    {"sum of Integer literals", FN("Main = 32767 + 1"), "Error 6 @2"},
    {"Integer variable plus literal", FN("Dim i As Integer\ni = 32767\nMain = i + 1"), "Error 6 @4"},
    {"Integer variable times literal", FN("Dim i As Integer\ni = 200\nMain = i * 200"), "Error 6 @4"},
    {"Integer variable minus literal", FN("Dim i As Integer\ni = -32768\nMain = i - 1"), "Error 6 @4"},
    {"negating the smallest Integer", FN("Dim i As Integer\ni = -32768\nMain = -i"), "Error 6 @4"},
    {"smallest Integer \\ -1", FN("Dim i As Integer\ni = -32768\nMain = i \\ -1"), "Error 6 @4"},
    {"Integer result in range", FN("Dim i As Integer\ni = 32766\nMain = i + 1"), "Integer:32767"},
    {"Integer plus Variant widens to Long", FN("Dim i As Integer, v\ni = 32767\nv = 1\nMain = i + v"), "Long:32768"},
    {"Variant Integer times literal widens", FN("Dim v\nv = 200\nMain = v * 200"), "Long:40000"},
    {"Variant Integer negated widens", FN("Dim v\nv = CInt(-32768)\nMain = -v"), "Long:32768"},
    {"Variant Integer \\ -1 widens", FN("Dim v\nv = CInt(-32768)\nMain = v \\ -1"), "Long:32768"},
    {"Integer conversions overflow", FN("Main = CInt(300) * CInt(200)"), "Error 6 @2"},
    {"typed function results overflow", "Function K() As Integer\nK = 30000\nEnd Function\n" FN("Main = K() + K()"),
     "Error 6 @5"},
    {"constant expression overflows", "Const K = 300 * 200\n" FN("Main = K"), "Compile 1: Overflow"},
    {"Integer For counter steps past its range", FN("Dim i As Integer\nFor i = 32766 To 32767\nNext\nMain = i"),
     "Error 6 @4"},
    // Long
    {"sum of Long literals", FN("Main = 2147483647 + 1"), "Error 6 @2"},
    {"product of Long literals", FN("Main = 65536 * 65536"), "Error 6 @2"},
    {"Long variable", FN("Dim l As Long\nl = -2147483647\nMain = l - 2"), "Error 6 @4"},
    {"Variant Long widens to Double", FN("Dim v\nv = 2147483647\nMain = v + 1"), "Double:2147483648"},
    {"Long plus Variant widens to Double", FN("Dim l As Long, v\nl = 65536\nv = 65536\nMain = l * v"),
     "Double:4294967296"},
    // Byte
    {"Byte plus Byte stays Byte", FN("Dim b As Byte, c As Byte\nb = 200\nc = 55\nMain = b + c"), "Byte:255"},
    {"Byte plus Byte overflows", FN("Dim b As Byte, c As Byte\nb = 200\nc = 100\nMain = b + c"), "Error 6 @5"},
    {"Byte minus Byte below zero", FN("Dim b As Byte, c As Byte\nb = 100\nc = 200\nMain = b - c"), "Error 6 @5"},
    {"Byte conversions multiplied", FN("Main = CByte(200) * CByte(2)"), "Error 6 @2"},
    {"Byte plus Integer is Integer", FN("Dim b As Byte\nb = 255\nMain = b + 1"), "Integer:256"},
    {"Variant Byte widens to Integer", FN("Dim v\nv = CByte(200)\nMain = v + CByte(100)"), "Integer:300"},
    {"Variant Byte below zero widens", FN("Dim v\nv = CByte(1)\nMain = v - CByte(2)"), "Integer:-1"},
    {"negated Byte is Integer", FN("Dim b As Byte\nb = 5\nMain = -b"), "Integer:-5"},
    // Currency
    {"Currency keeps four places", FN("Main = CCur(1.5) * 3"), "Currency:4.5"},
    {"Currency overflows", FN("Dim c As Currency\nc = 922337203685477@\nMain = c + 1"), "Error 6 @4"},
    {"Variant Currency overflows too", FN("Dim v\nv = CCur(922337203685477@)\nMain = v + 1"), "Error 6 @4"},
    {"Currency times Double is Double", FN("Main = CCur(2) * 1.5"), "Double:3"},
    // Single
    {"Single overflows", FN("Dim s As Single\ns = 3E+38\nMain = s * 10"), "Error 6 @4"},
    {"Single within range", FN("Dim s As Single\ns = 1.5\nMain = s * 2"), "Single:3"},
};

// Format rounds a half away from zero (on the decimal digits the value shows),
// Round, CInt, CLng and CByte round a half to the even neighbour.
const Case kHalves[] = {
    {"0 picture, 2.5", FN("Main = Format(2.5, \"0\")"), "String:3"},
    {"0 picture, 3.5", FN("Main = Format(3.5, \"0\")"), "String:4"},
    {"0 picture, 6.5", FN("Main = Format(6.5, \"0\")"), "String:7"},
    {"0 picture, -2.5", FN("Main = Format(-2.5, \"0\")"), "String:-3"},
    {"0 picture, 0.5", FN("Main = Format(0.5, \"0\")"), "String:1"},
    {"0 picture, just under a half", FN("Main = Format(0.4999, \"0\")"), "String:0"},
    {"# picture, 0.5", FN("Main = Format(0.5, \"#\")"), "String:1"},
    {"two places, 0.125", FN("Main = Format(0.125, \"0.00\")"), "String:0.13"},
    {"two places, 1.005", FN("Main = Format(1.005, \"0.00\")"), "String:1.01"},
    {"two places, 2.675", FN("Main = Format(2.675, \"0.00\")"), "String:2.68"},
    {"two places, -0.125", FN("Main = Format(-0.125, \"0.00\")"), "String:-0.13"},
    {"grouped, 1234.5", FN("Main = Format(1234.5, \"#,##0\")"), "String:1,235"},
    {"carry into a new digit", FN("Main = Format(9.995, \"0.00\")"), "String:10.00"},
    {"percent, 0.125", FN("Main = Format(0.125, \"0%\")"), "String:13%"},
    {"percent with a place, 0.0125", FN("Main = Format(0.0125, \"0.0%\")"), "String:1.3%"},
    {"scientific, 1250", FN("Main = Format(1250, \"0.0E+00\")"), "String:1.3E+03"},
    {"Fixed, 2.345", FN("Main = Format(2.345, \"Fixed\")"), "String:2.35"},
    {"Standard, 1234.565", FN("Main = Format(1234.565, \"Standard\")"), "String:1,234.57"},
    {"Percent, 0.00125", FN("Main = Format(0.00125, \"Percent\")"), "String:0.13%"},
    {"FormatNumber, 2.345", FN("Main = FormatNumber(2.345, 2)"), "String:2.35"},
    {"Round to even, 2.5", FN("Main = Round(2.5)"), "Double:2"},
    {"Round to even, 3.5", FN("Main = Round(3.5)"), "Double:4"},
    {"Round to even, 0.5", FN("Main = Round(0.5)"), "Double:0"},
    {"CInt to even, 2.5", FN("Main = CInt(2.5)"), "Integer:2"},
    {"CInt to even, 3.5", FN("Main = CInt(3.5)"), "Integer:4"},
    {"CLng to even, -2.5", FN("Main = CLng(-2.5)"), "Long:-2"},
    {"CByte to even, 4.5", FN("Main = CByte(4.5)"), "Byte:4"},
};

// Comparison. Two Variants: numbers compare as numbers, strings as strings, a
// number is less than a string, Empty is 0 against a number and "" against a
// string, two Empties are equal. A declared number against a Variant or a
// declared string: the string converts (Type mismatch, 13, when it is no
// number). A declared String against a Variant: as text. Null on either side
// gives Null. Single against Double compares at Single precision, Currency
// against Double as Currency.
#define VV(a, b, op) FN("Dim x, y\nx = " a "\ny = " b "\nMain = x " op " y")
const Case kComparisons[] = {
    // two Variants
    {"Variant number = Variant numeric string", VV("5", "\"5\"", "="), "Boolean:False"},
    {"Variant number < Variant string", VV("5", "\"5\"", "<"), "Boolean:True"},
    {"Variant string > Variant number", VV("\"5\"", "5", ">"), "Boolean:True"},
    {"Variant 10 < Variant \"9\" (number first)", VV("10", "\"9\"", "<"), "Boolean:True"},
    {"Variant Double < Variant text", VV("1.5", "\"a\"", "<"), "Boolean:True"},
    {"Variant numbers", VV("10", "9.5", ">"), "Boolean:True"},
    {"Variant strings compare as text", VV("\"10\"", "\"9\"", "<"), "Boolean:True"},
    {"Variant Integer = Variant Double", VV("2", "2#", "="), "Boolean:True"},
    {"Empty = 0", VV("Empty", "0", "="), "Boolean:True"},
    {"Empty > -1", VV("Empty", "-1", ">"), "Boolean:True"},
    {"Empty = \"\"", VV("Empty", "\"\"", "="), "Boolean:True"},
    {"Empty < \"a\"", VV("Empty", "\"a\"", "<"), "Boolean:True"},
    {"Empty = \"0\" compares as text", VV("Empty", "\"0\"", "="), "Boolean:False"},
    {"Empty = Empty", VV("Empty", "Empty", "="), "Boolean:True"},
    {"Null = Null", VV("Null", "Null", "="), "Null:"},
    {"Null <> 1", VV("Null", "1", "<>"), "Null:"},
    {"Empty = Null", VV("Empty", "Null", "="), "Null:"},
    // a declared number and a Variant
    {"Integer = Variant numeric string", FN("Dim i As Integer, v\ni = 5\nv = \"5\"\nMain = i = v"), "Boolean:True"},
    {"Integer > Variant \"9\" as numbers", FN("Dim i As Integer, v\ni = 10\nv = \"9\"\nMain = i > v"),
     "Boolean:True"},
    {"Integer = Variant text", FN("Dim i As Integer, v\ni = 5\nv = \"abc\"\nMain = i = v"), "Error 13 @5"},
    {"Long = Empty", FN("Dim l As Long, v\nMain = l = v"), "Boolean:True"},
    {"Integer vs Null", FN("Dim i As Integer\nMain = i < Null"), "Null:"},
    // declared both
    {"literal number = numeric text", FN("Main = (10 = \"10\")"), "Boolean:True"},
    {"literal 10 > \"9\" as numbers", FN("Main = (10 > \"9\")"), "Boolean:True"},
    {"literal number = text", FN("Main = (5 = \"abc\")"), "Error 13 @2"},
    {"Len is a Long: text converts", FN("Main = (Len(\"abcdefghi\") > \"10\")"), "Boolean:False"},
    {"Mid$ is a String: a Variant converts to text", FN("Dim v\nv = 10\nMain = (Mid$(\"9\", 1) > v)"),
     "Boolean:True"},
    {"Mid is a Variant: a number before a string", FN("Dim v\nv = 10\nMain = (Mid(\"9\", 1) > v)"),
     "Boolean:True"},
    {"Date = date text", FN("Dim d As Date\nd = #1/2/2024#\nMain = d = \"1/2/2024\""), "Boolean:True"},
    // a declared String and a Variant
    {"String \"10\" < Variant 9 as text", FN("Dim s As String, v\ns = \"10\"\nv = 9\nMain = s < v"),
     "Boolean:True"},
    {"String = Variant number as text", FN("Dim s As String, v\ns = \"5\"\nv = 5\nMain = s = v"), "Boolean:True"},
    {"String = Variant Boolean as text", FN("Dim s As String, v\ns = \"True\"\nv = True\nMain = s = v"),
     "Boolean:True"},
    {"String = Empty", FN("Dim s As String, v\nMain = s = v"), "Boolean:True"},
    // precision
    {"Single = Double at Single precision", FN("Dim s As Single, d As Double\ns = 0.1\nd = 0.1\nMain = s = d"),
     "Boolean:True"},
    {"Double = Double keeps full precision", FN("Dim d As Double, e As Double\nd = 0.1\ne = CSng(0.1)\nMain = d = e"),
     "Boolean:False"},
    {"Currency = Double as Currency", FN("Dim c As Currency, d As Double\nc = 0.1\nd = 0.10001\nMain = c = d"),
     "Boolean:True"},
    // Select Case compares with the same rules
    {"Select on a Variant against text", FN("Dim v\nv = 10\nSelect Case v\nCase Is < \"9\"\nMain = \"text\"\n"
                                           "Case Else\nMain = \"number\"\nEnd Select"),
     "String:text"},
    {"Select on an Integer against text", FN("Dim i As Integer\ni = 10\nSelect Case i\nCase Is < \"9\"\n"
                                            "Main = \"text\"\nCase Else\nMain = \"number\"\nEnd Select"),
     "String:number"},
};

TEST(VbaRules, ArithmeticOfEachNumericType) { RunTable(kArithmetic, std::size(kArithmetic)); }
TEST(VbaRules, FormatRoundsHalvesAwayFromZero) { RunTable(kHalves, std::size(kHalves)); }
TEST(VbaRules, ComparisonOfVariantSubtypes) { RunTable(kComparisons, std::size(kComparisons)); }

}  // namespace
