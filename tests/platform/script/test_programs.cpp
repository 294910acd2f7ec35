// A table of small programs and what Main returns: operators and coercions,
// control flow, procedures, arrays, error handling and the built-ins.
#include <gtest/gtest.h>

#include "ScriptTestUtil.h"

using namespace scripttest;

namespace {

// One row of a table. Run reports an outcome as a single string, so expect pins the type as well
// as the value: "Integer:5" and "Long:5" are different results. A run-time error reads "Error 6
// @2", the number and then the line; a source that does not compile reads "Compile 2: Overflow",
// the line and then the message. Lines count from 1 over the whole of src, so adding a line above
// the failing statement changes the expected text. "Empty:" has nothing after its colon, since an
// Empty value has no text.
struct Program {
  const char* name;
  const char* src;
  const char* expect;
};

// Runs the rows in order and compares each outcome as text. The length has to be passed in,
// because an array given as a pointer no longer knows its size. A failing row does not end the
// loop, so one run lists every row that differs.
void RunTable(const Program* table, size_t n) {
  // One fixture serves the whole table, while every call of RunTable makes a new one. A row should
  // therefore set up whatever it depends on: the random number rows, for example, give a negative
  // seed before they compare two values. A row that relied on what an earlier one left behind
  // would change its outcome when rows are moved or run alone.
  ScriptFixture fx;
  for (size_t i = 0; i < n; ++i) {
    std::string got = fx.Run(table[i].src);
    // The name and the full source go into the message because all rows share this one line, and
    // the line number of a failure cannot tell which program failed. EXPECT is used rather than
    // ASSERT so that the remaining rows still run. As got is a std::string, the comparison with
    // expect is by content, not by address.
    EXPECT_EQ(got, table[i].expect) << table[i].name << "\n" << table[i].src;
  }
}

#define FN(body) "Function Main()\n" body "\nEnd Function\n"

// The type of a result depends on where the operands come from. Two Integer literals keep their
// type, so 32767 + 1 is error 6, while the same sum with the 32767 held in a Variant widens to
// Long. Several rows are chosen so that a wrong grouping gives another value: 2 ^ 3 ^ 2 is 8 ^ 2 =
// 64, where grouping from the right would give 512, and Not 1 = 2 is Not (1 = 2), which is True.
// In 5.5 Mod 4 the 5.5 first becomes 6, leaving 2. CCur(1.23456) is rounded to 1.2346 before it is
// doubled, giving 2.4692 and not 2.46912.
const Program kOperators[] = {
    {"integer add stays Integer", FN("Main = 2 + 3"), "Integer:5"},
    {"Integer literals overflow", FN("Main = 32767 + 1"), "Error 6 @2"},
    {"a Variant Integer widens to Long", FN("Dim v\nv = 32767\nMain = v + 1"), "Long:32768"},
    {"a Variant Long widens to Double", FN("Dim v\nv = 2147483647\nMain = v + 1"), "Double:2147483648"},
    {"division is Double", FN("Main = 7 / 2"), "Double:3.5"},
    {"integer division truncates", FN("Main = -7 \\ 2"), "Integer:-3"},
    {"Mod keeps the dividend's sign", FN("Main = -7 Mod 3"), "Integer:-1"},
    {"Mod rounds reals half to even", FN("Main = 5.5 Mod 4"), "Long:2"},
    {"power and unary minus", FN("Main = -2 ^ 2"), "Double:-4"},
    {"power is left associative", FN("Main = 2 ^ 3 ^ 2"), "Double:64"},
    {"string plus number is a sum", FN("Main = \"3\" + 4"), "Double:7"},
    {"string plus string joins", FN("Main = \"3\" + \"4\""), "String:34"},
    {"ampersand joins numbers", FN("Main = 1 & 2"), "String:12"},
    {"Null propagates through +", FN("Main = IsNull(Null + 1)"), "Boolean:True"},
    {"Null & text is the text", FN("Main = Null & \"x\""), "String:x"},
    {"Empty counts as zero", FN("Dim v\nMain = v + 5"), "Integer:5"},
    {"And is bitwise on integers", FN("Main = 12 And 10"), "Integer:8"},
    {"Or on Booleans", FN("Main = (1 > 2) Or (3 > 2)"), "Boolean:True"},
    {"Not of an integer", FN("Main = Not 0"), "Integer:-1"},
    {"Xor", FN("Main = 6 Xor 3"), "Integer:5"},
    {"True is -1", FN("Main = True + 0"), "Integer:-1"},
    {"comparison of text", FN("Main = \"abc\" < \"abd\""), "Boolean:True"},
    {"binary compare is case sensitive", FN("Main = \"A\" = \"a\""), "Boolean:False"},
    {"Option Compare Text", "Option Compare Text\n" FN("Main = (\"A\" = \"a\")"), "Boolean:True"},
    {"number and numeric text compare as numbers", FN("Main = (10 = \"10\")"), "Boolean:True"},
    {"Like with wildcards", FN("Main = \"Vexlo-42\" Like \"V*-##\""), "Boolean:True"},
    {"Like with a list", FN("Main = \"b7\" Like \"[a-c][!a-z]\""), "Boolean:True"},
    {"precedence of & and +", FN("Main = \"a\" & 1 + 2"), "String:a3"},
    {"Not binds looser than =", FN("Main = Not 1 = 2"), "Boolean:True"},
    {"date plus number is a date", FN("Main = Month(#1/31/2024# + 1)"), "Integer:2"},
    {"currency keeps four places", FN("Main = CCur(1.23456) * 2"), "Currency:2.4692"},
};

// Three failures must stay apart: a number that does not fit is 6, text that is no number is 13,
// and Null put into a typed variable is 94. Likewise 1 / 0 is 11 but 0 / 0 is 6. Rounding goes to
// the even neighbour on a half, so 2.5 gives 2 and 3.5 gives 4. A typed variable converts at the
// assignment, so its errors name the line of that assignment. The two literals out of range are
// refused while compiling, before any statement runs. "3DoubleEmpty" is the VarType of a Long
// followed by two type names.
const Program kCoercions[] = {
    {"CInt rounds half to even", FN("Main = CInt(2.5) & \",\" & CInt(3.5)"), "String:2,4"},
    {"CLng of text", FN("Main = CLng(\" 42 \")"), "Long:42"},
    {"CInt overflow is 6", FN("Main = CInt(40000)"), "Error 6 @2"},
    {"CInt of text that is no number is 13", FN("Main = CInt(\"abc\")"), "Error 13 @2"},
    {"CByte range", FN("Main = CByte(256)"), "Error 6 @2"},
    {"CBool of text", FN("Main = CBool(\"True\") And CBool(\"0\") = False"), "Boolean:True"},
    {"CDbl of text", FN("Main = CDbl(\"1.5\") * 2"), "Double:3"},
    {"CStr of a Boolean", FN("Main = CStr(True)"), "String:True"},
    {"CStr of a Double", FN("Main = CStr(0.1 + 0.2)"), "String:0.3"},
    {"CDate of text", FN("Main = Year(CDate(\"2024-03-05\"))"), "Integer:2024"},
    {"Val stops at the first non digit", FN("Main = Val(\" 12.5kg\")"), "Double:12.5"},
    {"Val of hex", FN("Main = Val(\"&H1F\")"), "Double:31"},
    {"typed Integer variable rounds", FN("Dim i As Integer\ni = 2.7\nMain = i"), "Integer:3"},
    {"typed Integer variable overflows", FN("Dim i As Integer\ni = 32767\ni = i + 1\nMain = i"), "Error 6 @4"},
    {"typed Long takes numeric text", FN("Dim l As Long\nl = \"12\"\nMain = l + 1"), "Long:13"},
    {"typed String takes a number", FN("Dim s As String\ns = 12\nMain = s & \"!\""), "String:12!"},
    {"typed Boolean from number", FN("Dim b As Boolean\nb = 5\nMain = b"), "Boolean:True"},
    {"Null into a typed variable is 94", FN("Dim l As Long\nl = Null"), "Error 94 @3"},
    {"text into Long is 13", FN("Dim l As Long\nl = \"x\""), "Error 13 @3"},
    {"type suffix declares", FN("Dim s$\nMain = TypeName(s)"), "String:String"},
    {"division by zero is 11", FN("Main = 1 / 0"), "Error 11 @2"},
    {"zero by zero is overflow", FN("Main = 0 / 0"), "Error 6 @2"},
    {"integer division by zero", FN("Main = 5 \\ 0"), "Error 11 @2"},
    {"a Currency literal out of range does not compile", FN("Main = 9E+20@"), "Compile 2: Overflow"},
    {"a Single literal out of range does not compile", FN("Main = 1E+300!"), "Compile 2: Overflow"},
    {"Choose out of range is Null", FN("Main = IsNull(Choose(1E+300, 1))"), "Boolean:True"},
    {"VarType and TypeName", FN("Main = VarType(1&) & TypeName(1.5) & TypeName(Empty)"), "String:3DoubleEmpty"},
};

const Program kFlow[] = {
    {"For with Step", FN("Dim i, s\nFor i = 10 To 1 Step -3\ns = s & i & \",\"\nNext\nMain = s"), "String:10,7,4,1,"},
    {"For counter ends past the limit", FN("Dim i\nFor i = 1 To 3\nNext\nMain = i"), "Integer:4"},
    {"For that never runs", FN("Dim i, n\nFor i = 5 To 1\nn = n + 1\nNext\nMain = n & \"/\" & i"), "String:/5"},
    {"nested For with Next i, j",
     FN("Dim i, j, n\nFor i = 1 To 3\nFor j = 1 To 2\nn = n + 1\nNext j, i\nMain = n"), "Integer:6"},
    {"Exit For", FN("Dim i\nFor i = 1 To 100\nIf i = 7 Then Exit For\nNext\nMain = i"), "Integer:7"},
    {"Do While", FN("Dim n\nDo While n < 5\nn = n + 2\nLoop\nMain = n"), "Integer:6"},
    {"Do Until at the end", FN("Dim n\nDo\nn = n + 1\nLoop Until n >= 3\nMain = n"), "Integer:3"},
    {"Do Loop While runs once", FN("Dim n\nDo\nn = n + 1\nLoop While False\nMain = n"), "Integer:1"},
    {"While Wend", FN("Dim n\nWhile n < 4\nn = n + 1\nWend\nMain = n"), "Integer:4"},
    {"Exit Do", FN("Dim n\nDo\nn = n + 1\nIf n = 9 Then Exit Do\nLoop\nMain = n"), "Integer:9"},
    {"ElseIf chain", FN("Dim x\nx = 5\nIf x < 3 Then\nMain = \"a\"\nElseIf x < 6 Then\nMain = \"b\"\nElse\nMain = \"c\"\nEnd If"),
     "String:b"},
    {"single-line If with Else", FN("If 1 > 2 Then Main = 1 Else Main = 2"), "Integer:2"},
    {"single-line If with colons", FN("Dim a\nIf True Then a = 1: a = a + 1\nMain = a"), "Integer:2"},
    {"Select Case list, range and Is",
     FN("Dim r, v\nFor Each v In Array(1, 4, 12, 99)\nSelect Case v\nCase 1, 2: r = r & \"a\"\nCase 3 To 5: r = r & \"b\"\n"
        "Case Is > 50: r = r & \"d\"\nCase Else: r = r & \"c\"\nEnd Select\nNext\nMain = r"),
     "String:abcd"},
    {"Select Case on text", FN("Select Case \"b\"\nCase \"a\": Main = 1\nCase \"b\": Main = 2\nEnd Select"), "Integer:2"},
    {"GoTo", FN("Dim n\nn = 1\nGoTo Skip\nn = 2\nSkip:\nMain = n"), "Integer:1"},
    {"line continuation", FN("Main = 1 + _\n  2"), "Integer:3"},
    {"With on nothing is an error 91", FN("Dim o As Object\nWith o\n.Foo\nEnd With"), "Error 91 @4"},
    {"For Each over an array", FN("Dim v, s\nFor Each v In Array(\"x\", \"y\")\ns = s & v\nNext\nMain = s"), "String:xy"},
    {"End stops silently", FN("Main = 1\nEnd\nMain = 2"), "Empty:"},
};

// The rows on ByVal and ByRef check when an argument is read and where a write ends up. In Pair(x,
// Bump(x)) the second argument raises x from 1 to 11, and the first must show 11, so a local
// cannot be copied before the later arguments have run. A ByRef parameter declared Long still
// writes into the caller's Double, giving "Double:7". In the Kinds row, 235116717 is the VarTypes
// 2, 3, 5, 11, 6, 7 and 17 joined, which shows that no type is lost on the way. Too few arguments
// are 449, too many 450, both at the line of the call.
const Program kProcedures[] = {
    {"ByRef changes the caller",
     FN("Dim x\nx = 1\nBump x\nMain = x") "Sub Bump(ByRef v)\nv = v + 10\nEnd Sub\n", "Integer:11"},
    {"ByVal keeps the caller", FN("Dim x\nx = 1\nBump x\nMain = x") "Sub Bump(ByVal v)\nv = v + 10\nEnd Sub\n", "Integer:1"},
    // A plain local given to a ByVal parameter is taken by value at the call;
    // conversions and their errors stay the callee's, as for a reference.
    {"ByVal local converts on entry",
     FN("Dim v, s As String\nv = \"21\": s = \"4\"\nMain = Twice(v) + Twice(s) & TypeName(v) & TypeName(s)")
         "Function Twice(ByVal n As Long) As Long\nTwice = n * 2\nEnd Function\n",
     "String:50StringString"},
    {"ByVal local out of the parameter's range is 6",
     FN("Dim v\nv = 1E+10\nMain = Twice(v)") "Function Twice(ByVal n As Long) As Long\nTwice = n * 2\nEnd Function\n",
     "Error 6 @4"},
    {"ByVal local of an array passes a copy",
     FN("Dim a\na = Array(1, 2)\nMain = First(a) & a(0)") "Function First(ByVal v)\nv(0) = 9\nFirst = v(0)\nEnd Function\n",
     "String:91"},
    {"ByVal local is read after an earlier argument's call wrote it",
     FN("Dim x\nx = 1\nMain = Pair(x, Bump(x))") "Function Bump(v)\nv = v + 10\nEnd Function\n"
         "Function Pair(ByVal a, ByVal b)\nPair = a\nEnd Function\n",
     "Integer:11"},
    // A function called by its bare name runs code too: the parameter that
    // refers to the module variable it writes is read after it.
    {"ByVal local is read after a bare-name call wrote it through a module variable",
     "Dim g\n" FN("g = 1\nMain = Outer(g)") "Function Outer(x)\nOuter = Pair(x, Bumpg)\nEnd Function\n"
         "Function Bumpg()\ng = g + 10\nEnd Function\n"
         "Function Pair(ByVal a, ByVal b)\nPair = a\nEnd Function\n",
     "Integer:11"},
    {"an element passed by reference frees its array for the next statement",
     FN("Dim a() As Long, n As Long\nReDim a(3)\nBump a(1)\nn = Twice(a(1))\nReDim a(5)\nMain = UBound(a) * 10 + n")
         "Sub Bump(v)\nv = v + 1\nEnd Sub\nFunction Twice(v) As Long\nTwice = v * 2\nEnd Function\n",
     "Long:52"},
    {"a Missing argument for a required parameter is 449",
     FN("Main = G()") "Function G(Optional v)\nG = F(v)\nEnd Function\nFunction F(x)\nF = 1\nEnd Function\n",
     "Error 449 @5"},
    {"a typed ByRef parameter keeps the reference to another type",
     FN("Dim d As Double\nd = 2.5\nSetTo d\nMain = d") "Sub SetTo(n As Long)\nn = 7\nEnd Sub\n", "Double:7"},
    {"comparisons with a local on the right, of every kind",
     FN("Dim s, n As Long, d As Double, e, z\ns = \"abc\": n = 5: d = 5.5: z = Null\n"
        "Main = Cmp(4, n) & (n < d) & (\"abd\" > s) & IsNull(1 < z) & (e = n) & (0 = e) & (n > n)")
         "Function Cmp(ByVal a As Long, b As Long)\nCmp = (a < b) & (a >= b)\nEnd Function\n",
     "String:TrueFalseTrueTrueTrueFalseTrueFalse"},
    {"results of every kind come back to the caller",
     FN("Dim a, t As String\nt = \"y\"\na = Arr(t)\nMain = Txt(t) & UBound(a) & a(1) & IsEmpty(NoResult()) & t")
         "Function Txt(ByVal s As String) As String\nTxt = s & \"x\"\nEnd Function\n"
         "Function Arr(s)\nDim k\nk = 2\nArr = Array(1, s, k)\nEnd Function\nFunction NoResult()\nDim s\ns = \"unused\"\nEnd Function\n",
     "String:yx2yTruey"},
    {"parentheses pass by value", FN("Dim x\nx = 1\nBump (x)\nMain = x") "Sub Bump(v)\nv = v + 10\nEnd Sub\n", "Integer:1"},
    {"typed variables read through their references",
     FN("Dim i As Integer, n As Long, d As Double, b As Boolean, c As Currency, t As Date, y As Byte\n"
        "i = -7: n = 70000: d = 2.5: b = True: c = 1.25: t = #1/2/2003#: y = 200\n"
        "Main = Show(i, n, d, b, c, t, y) & \"/\" & ToLong(d) & \"/\" & Kinds(i, n, d, b, c, t, y)")
         "Function Show(ByVal i As Integer, ByVal n As Long, ByVal d As Double, ByVal b As Boolean, "
         "ByVal c As Currency, ByVal t As Date, ByVal y As Byte) As String\n"
         "i = i + 1: n = n + 1\nShow = i & \",\" & n & \",\" & d & \",\" & b & \",\" & c & \",\" & Year(t) & \",\" & y\n"
         "End Function\n"
         "Function ToLong(ByVal n As Long) As Long\nToLong = n\nEnd Function\n"
         "Function Kinds(ByVal a, ByVal b, ByVal c, ByVal d, ByVal e, ByVal f, ByVal g) As String\n"
         "Kinds = VarType(a) & VarType(b) & VarType(c) & VarType(d) & VarType(e) & VarType(f) & VarType(g)\n"
         "End Function\n",
     "String:-6,70001,2.5,True,1.25,2003,200/2/235116717"},
    {"typed ByRef converts through the reference",
     FN("Dim n As Long\nSetText n\nMain = n") "Sub SetText(v)\nv = \"42\"\nEnd Sub\n", "Long:42"},
    {"optional with default", FN("Main = Add(1) + Add(1, 5)") "Function Add(a, Optional b = 2)\nAdd = a + b\nEnd Function\n",
     "Integer:9"},
    {"IsMissing", FN("Main = Probe()") "Function Probe(Optional v)\nProbe = IsMissing(v)\nEnd Function\n", "Boolean:True"},
    {"named arguments", FN("Main = Sub2(b:=10, a:=1)") "Function Sub2(a, b)\nSub2 = a - b\nEnd Function\n", "Integer:-9"},
    {"ParamArray", FN("Main = Total(1, 2, 3, 4)")
         "Function Total(ParamArray xs())\nDim v\nFor Each v In xs\nTotal = Total + v\nNext\nEnd Function\n",
     "Integer:10"},
    {"recursion", FN("Main = Fact(10)") "Function Fact(n)\nIf n <= 1 Then Fact = 1 Else Fact = n * Fact(n - 1)\nEnd Function\n",
     "Long:3628800"},
    {"runaway recursion is 28", FN("Main = Deep(1)") "Function Deep(n)\nDeep = Deep(n + 1)\nEnd Function\n", "Error 28 @5"},
    {"wrong argument count", FN("Main = Two(1)") "Function Two(a, b)\nEnd Function\n", "Error 449 @2"},
    {"too many arguments", FN("Main = Two(1, 2, 3)") "Function Two(a, b)\nEnd Function\n", "Error 450 @2"},
    {"function name is its return value", FN("Main = 1\nMain = Main + 1"), "Integer:2"},
    {"Static keeps its value",
     FN("Counter\nCounter\nMain = Counter()") "Function Counter()\nStatic n\nn = n + 1\nCounter = n\nEnd Function\n",
     "Integer:3"},
    {"module variable", "Dim total\n" FN("Add 2\nAdd 3\nMain = total") "Sub Add(n)\ntotal = total + n\nEnd Sub\n",
     "Integer:5"},
    {"module constant and enum", "Const Base = 100\nEnum Kind\n  KA\n  KB = 10\n  KC\nEnd Enum\n" FN("Main = Base + KC + Kind.KA"),
     "Long:111"},
    {"Call statement", "Dim shared\n" FN("Call Inc(3)\nMain = shared") "Sub Inc(n)\nshared = shared + n\nEnd Sub\n", "Integer:3"},
    {"Option Explicit refuses an undeclared assignment",
     "Option Explicit\n" FN("Call Inc(3)") "Sub Inc(n)\nshared = n\nEnd Sub\n", "Compile 6: Variable not defined"},
};

// A single number in Dim is the upper bound, so a(3) has the elements 0 to 3, and UBound adds 3 to
// the 7 in the first row; Option Base 1 moves only the lower bound. For Each walks the first index
// fastest: (0,0), (1,0), (0,1), (1,1), which yields "1234". While an element is passed by
// reference its array must not be resized, or the reference would point to storage that is gone;
// that is error 10. The lock ends with the call, as a row of kProcedures shows by a ReDim right
// after two such calls. An empty Split has the upper bound -1, so a loop from 0 does not run.
const Program kArrays[] = {
    {"fixed array", FN("Dim a(3) As Long\na(2) = 7\nMain = a(2) + a(0) + UBound(a)"), "Long:10"},
    {"To bounds", FN("Dim a(1 To 5)\nMain = LBound(a) & \"-\" & UBound(a)"), "String:1-5"},
    {"two dimensions", FN("Dim m(2, 3)\nm(1, 2) = \"x\"\nMain = m(1, 2) & UBound(m, 2)"), "String:x3"},
    {"ReDim Preserve keeps elements",
     FN("Dim a()\nReDim a(2)\na(1) = \"k\"\nReDim Preserve a(5)\nMain = a(1) & UBound(a)"), "String:k5"},
    {"ReDim without Preserve clears", FN("Dim a()\nReDim a(2)\na(1) = 5\nReDim a(2)\nMain = IsEmpty(a(1))"), "Boolean:True"},
    {"subscript out of range is 9", FN("Dim a(2)\nMain = a(3)"), "Error 9 @3"},
    {"unallocated dynamic array is 9", FN("Dim a() As String\nMain = UBound(a)"), "Error 9 @3"},
    {"typed array converts", FN("Dim a(1) As Integer\na(0) = \"7\"\nMain = TypeName(a(0)) & a(0)"), "String:Integer7"},
    {"array assignment copies", FN("Dim a, b\na = Array(1, 2)\nb = a\nb(0) = 9\nMain = a(0)"), "Integer:1"},
    {"array element by reference",
     FN("Dim a(1)\na(0) = 1\nBump a(0)\nMain = a(0)") "Sub Bump(v)\nv = v * 5\nEnd Sub\n", "Integer:5"},
    {"ReDim of an array passed element by reference is 10",
     "Dim g()\n" FN("ReDim g(2)\nGrow g(1)") "Sub Grow(v)\nReDim g(9)\nEnd Sub\n", "Error 10 @7"},
    {"Erase of a fixed array resets", FN("Dim a(2)\na(1) = 3\nErase a\nMain = IsEmpty(a(1))"), "Boolean:True"},
    {"Option Base 1", "Option Base 1\n" FN("Dim a(3)\nMain = LBound(a) & UBound(a)"), "String:13"},
    {"For Each over a two-dimensional array", FN("Dim m(1, 1), v, n\nm(0, 0) = 1: m(1, 0) = 2: m(0, 1) = 3: m(1, 1) = 4\nFor Each v In m\nn = n & v\nNext\nMain = n"),
     "String:1234"},
    {"Split and Join", FN("Dim p\np = Split(\"a,b,c\", \",\")\nMain = UBound(p) & Join(p, \"-\")"), "String:2a-b-c"},
    {"Split of empty text", FN("Main = UBound(Split(\"\"))"), "Long:-1"},
    {"IsArray", FN("Main = IsArray(Array()) And Not IsArray(1)"), "Boolean:True"},
};

const Program kErrors[] = {
    {"On Error Resume Next", FN("On Error Resume Next\nDim x\nx = 1 / 0\nMain = Err.Number"), "Long:11"},
    {"Resume Next continues after the failing line",
     FN("Dim s\nOn Error Resume Next\ns = \"a\"\ns = s & (1 / 0)\ns = s & \"b\"\nMain = s"), "String:ab"},
    {"On Error GoTo and Resume Next",
     FN("Dim s\nOn Error GoTo H\ns = \"a\"\nError 5\ns = s & \"c\"\nMain = s\nExit Function\nH:\ns = s & Err.Number\nResume Next"),
     "String:a5c"},
    {"Resume retries", FN("Dim n, d\nOn Error GoTo H\nMain = 10 / d\nExit Function\nH:\nd = 2\nResume"), "Double:5"},
    {"Resume label", FN("On Error GoTo H\nError 9\nFin:\nMain = \"done\"\nExit Function\nH:\nResume Fin"), "String:done"},
    {"Err.Raise with own number and text",
     FN("On Error Resume Next\nErr.Raise vbObjectError + 7, \"Mine\", \"Bad thing\"\n"
        "Main = (Err.Number - vbObjectError) & \"|\" & Err.Description & \"|\" & Err.Source"),
     "String:7|Bad thing|Mine"},
    {"Err.Clear", FN("On Error Resume Next\nError 13\nErr.Clear\nMain = Err.Number"), "Long:0"},
    {"error passes to the caller's handler",
     FN("On Error Resume Next\nFail\nMain = Err.Number") "Sub Fail()\nDim a(1)\na(5) = 1\nEnd Sub\n", "Long:9"},
    {"On Error GoTo 0 turns handling off", FN("On Error Resume Next\nOn Error GoTo 0\nMain = 1 / 0"), "Error 11 @4"},
    {"error in the handler goes up", FN("On Error GoTo H\nError 5\nExit Function\nH:\nError 6"), "Error 6 @6"},
    {"Resume without error is 20", FN("Resume Next"), "Error 20 @2"},
    {"object required is 424", FN("Dim x\nx = 5\nMain = x.Foo"), "Error 424 @4"},
    {"Nothing is 91", FN("Dim o As Object\nMain = o.Foo"), "Error 91 @3"},
    {"Set of a number is 424", FN("Dim o\nSet o = 5"), "Error 424 @3"},
    {"undefined procedure is 35", FN("Main = NoSuchThing(1)"), "Error 35 @2"},
    {"Err.Number of an Error statement", FN("On Error Resume Next\nError 28\nMain = Err.Number & Err.Description"),
     "String:28Out of stack space"},
};

// Many rows join several results into one string, so an expected text is read piece by piece:
// "345" is three positions, 3, 4 and 5, and "3-3-2" is Abs, Int and Fix, where Int goes down to -3
// and Fix cuts to -2. Replace with a start returns the text from that position on, so "aaaa" from
// 2 gives three characters, "bba". DateDiff counts month borders, making 31 January to 1 February
// one month, whereas DateAdd clamps 31 January plus a month to the 29th. The Mid statement never
// changes the length: only XYZ of "XYZW" fits into three places.
const Program kBuiltins[] = {
    {"Len Left Right Mid", FN("Main = Len(\"hello\") & Left(\"hello\", 2) & Right(\"hello\", 3) & Mid(\"hello\", 2, 2)"),
     "String:5helloel"},
    {"Mid to the end", FN("Main = Mid(\"abcdef\", 4)"), "String:def"},
    {"InStr and InStrRev", FN("Main = InStr(\"abcabc\", \"c\") & InStr(4, \"abcabc\", \"a\") & InStrRev(\"abcabc\", \"b\")"),
     "String:345"},
    {"InStr text compare", FN("Main = InStr(1, \"ABC\", \"b\", vbTextCompare)"), "Long:2"},
    {"Replace", FN("Main = Replace(\"a-b-c\", \"-\", \"+\")"), "String:a+b+c"},
    {"Replace with start and count", FN("Main = Replace(\"aaaa\", \"a\", \"b\", 2, 2)"), "String:bba"},
    {"UCase LCase Trim", FN("Main = UCase(\"ab\") & LCase(\"CD\") & \"[\" & Trim(\"  x  \") & \"]\""), "String:ABcd[x]"},
    {"LTrim RTrim Space String", FN("Main = LTrim(\" a \") & RTrim(\" b \") & Space(2) & String(3, \"z\")"),
     "String:a  b  zzz"},
    {"Chr Asc ChrW AscW", FN("Main = Chr(65) & Asc(\"a\") & AscW(ChrW(8364))"), "String:A978364"},
    {"StrComp", FN("Main = StrComp(\"a\", \"b\") & StrComp(\"B\", \"b\", 1)"), "String:-10"},
    {"Hex and Oct", FN("Main = Hex(255) & \" \" & Oct(8) & \" \" & Hex(-1)"), "String:FF 10 FFFF"},
    {"Abs Int Fix", FN("Main = Abs(-3) & Int(-2.5) & Fix(-2.5)"), "String:3-3-2"},
    {"Round half to even", FN("Main = Round(2.5) & Round(3.5) & Round(1.235, 2)"), "String:241.24"},
    {"Sgn Sqr", FN("Main = Sgn(-4) & Sqr(16)"), "String:-14"},
    {"Sqr of a negative is 5", FN("Main = Sqr(-1)"), "Error 5 @2"},
    {"Str and Val", FN("Main = Str(5) & \"|\" & Str(-5)"), "String: 5|-5"},
    {"IsNumeric IsDate IsEmpty IsNull",
     FN("Main = IsNumeric(\"12\") & IsNumeric(\"x\") & IsDate(\"1/2/2024\") & IsEmpty(Empty) & IsNull(Null)"),
     "String:TrueFalseTrueTrueTrue"},
    {"DateSerial and parts",
     FN("Dim d\nd = DateSerial(2024, 2, 29)\nMain = Year(d) & \"-\" & Month(d) & \"-\" & Day(d) & \" \" & Weekday(d)"),
     "String:2024-2-29 5"},
    {"DateSerial rolls over", FN("Main = DateSerial(2024, 13, 1) = DateSerial(2025, 1, 1)"), "Boolean:True"},
    {"TimeSerial and parts", FN("Dim t\nt = TimeSerial(13, 5, 9)\nMain = Hour(t) & \":\" & Minute(t) & \":\" & Second(t)"),
     "String:13:5:9"},
    {"DateAdd months clamps the day", FN("Main = Day(DateAdd(\"m\", 1, #1/31/2024#))"), "Integer:29"},
    {"DateAdd days and hours", FN("Main = DateAdd(\"h\", 36, #1/1/2024#) = #1/2/2024 12:00#"), "Boolean:True"},
    {"DateDiff", FN("Main = DateDiff(\"d\", #1/1/2024#, #3/1/2024#) & \" \" & DateDiff(\"m\", #1/31/2024#, #2/1/2024#)"),
     "String:60 1"},
    {"Format numbers",
     FN("Main = Format(1234.5, \"#,##0.00\") & \"|\" & Format(0.256, \"0.0%\") & \"|\" & Format(5, \"000\") & \"|\" & "
        "Format(-3, \"0;(0)\")"),
     "String:1,234.50|25.6%|005|(3)"},
    {"Format dates", FN("Main = Format(#3/5/2024 14:07:09#, \"yyyy-mm-dd hh:nn:ss\") & \"|\" & Format(#3/5/2024#, \"dddd d mmm\")"),
     "String:2024-03-05 14:07:09|Tuesday 5 Mar"},
    {"Format named", FN("Main = Format(1234.567, \"Fixed\") & \"|\" & Format(1234.567, \"Standard\") & \"|\" & Format(1, \"Yes/No\")"),
     "String:1234.57|1,234.57|Yes"},
    {"Format text", FN("Main = Format(\"abc\", \">\")"), "String:ABC"},
    {"IIf and Choose", FN("Main = IIf(1 > 2, \"a\", \"b\") & Choose(2, \"x\", \"y\", \"z\")"), "String:by"},
    {"Rnd is in [0, 1)", FN("Dim i, ok\nok = True\nFor i = 1 To 100\nIf Rnd() >= 1 Or Rnd() < 0 Then ok = False\nNext\nMain = ok"),
     "Boolean:True"},
    {"Rnd with a negative seed repeats", FN("Dim a\na = Rnd(-3)\nMain = (a = Rnd(-3))"), "Boolean:True"},
    {"TypeName of an array", FN("Dim a(1) As Long\nMain = TypeName(a)"), "String:Long()"},
    {"Error function", FN("Main = Error(11)"), "String:Division by zero"},
    {"constants", FN("Main = Len(vbCrLf) & vbTab & vbString"), "String:2\t8"},
    {"Mid statement", FN("Dim s\ns = \"abcdef\"\nMid(s, 2, 3) = \"XYZW\"\nMain = s"), "String:aXYZef"},
    {"String of a code", FN("Main = String(2, 65)"), "String:AA"},
    {"Timer is a Single", FN("Main = TypeName(Timer)"), "String:Single"},
    {"Date and Time types", FN("Main = TypeName(Date) & TypeName(Time) & (Int(Now) = Date)"), "String:DateDateTrue"},
    {"CSng and CVar", FN("Main = TypeName(CSng(1.5)) & TypeName(CVar(\"x\"))"), "String:SingleString"},
    {"Rnd -1 then Randomize repeats a sequence",
     FN("Dim a\nRnd -1\nRandomize 7\na = Rnd()\nRnd -1\nRandomize 7\nMain = (a = Rnd())"), "Boolean:True"},
    {"IsObject", FN("Dim o As Object\nMain = IsObject(o) & IsObject(1)"), "String:TrueFalse"},
    {"Format scientific and optional digits",
     FN("Main = Format(12345.678, \"0.00E+00\") & \"|\" & Format(3.5, \"#.##\") & \"|\" & Format(0.5, \"0.0\")"),
     "String:1.23E+04|3.5|0.5"},
    {"DateAdd years and DateDiff weeks and hours",
     FN("Main = Year(DateAdd(\"yyyy\", -2, #3/1/2024#)) & \" \" & DateDiff(\"ww\", #1/1/2024#, #1/29/2024#) & \" \" & "
        "DateDiff(\"h\", #1/1/2024 8:00#, #1/2/2024 9:30#)"),
     "String:2022 4 25"},
    {"Like with ? and text compare", "Option Compare Text\n" FN("Main = (\"ABC\" Like \"a?c\") & (\"x\" Like \"[!a-w]\")"),
     "String:TrueTrue"},
    {"Like with a bad pattern is 93", FN("Main = \"a\" Like \"[a\""), "Error 93 @2"},
    {"Now holds a date", FN("Main = Year(Now) > 2000"), "Boolean:True"},
};

}  // namespace

// The size is taken here, where the compiler still sees the array itself, so a row added to a
// table is run without any count to update. Each table is a test of its own, which lets one area
// be run alone and gives it a fresh fixture. A new table needs its own TEST line here, as nothing
// else would run it.
TEST(ScriptPrograms, Operators) { RunTable(kOperators, std::size(kOperators)); }
TEST(ScriptPrograms, Coercions) { RunTable(kCoercions, std::size(kCoercions)); }
TEST(ScriptPrograms, ControlFlow) { RunTable(kFlow, std::size(kFlow)); }
TEST(ScriptPrograms, Procedures) { RunTable(kProcedures, std::size(kProcedures)); }
TEST(ScriptPrograms, Arrays) { RunTable(kArrays, std::size(kArrays)); }
TEST(ScriptPrograms, ErrorHandling) { RunTable(kErrors, std::size(kErrors)); }
TEST(ScriptPrograms, Builtins) { RunTable(kBuiltins, std::size(kBuiltins)); }
