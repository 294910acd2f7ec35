// The interpreter's stages one by one, where a fault would otherwise show only
// as a wrong program result: what the code generator emits for declared and
// Variant operands, the evaluator's fused and Long forms against the general
// path at their edges (ByRef arguments, overflow, division), and the operator
// and formatting functions called directly.
#include <gtest/gtest.h>

#include <algorithm>

#include "ScriptTestUtil.h"
#include "platform/script/Errors.h"
#include "platform/script/Format.h"

using namespace scripttest;

namespace {

// The instructions of procedure `proc` of a freshly loaded module.
std::vector<Instr> CodeOf(ScriptFixture& fx, const std::string& src, const std::string& proc) {
  // Raising the fixture's counter gives each call a module name of its own, so a test can load
  // several sources into one engine, as the Long forms test does with P and Q. A failed load is
  // reported with the engine's error text but does not end the helper.
  const std::u16string name = U("**C" + std::to_string(++fx.counter));
  EXPECT_TRUE(fx.engine.LoadModuleSource(name, U(src))) << N(fx.engine.ErrorText());
  Proc* p = fx.engine.FindProc(name + u"|" + U(proc));
  // Hands back a copy of the code. A procedure that isn't found gives an empty vector, on which a
  // count of 0 would still hold, so the load expectation above has to catch that case.
  return p ? p->code : std::vector<Instr>();
}

size_t Count(const std::vector<Instr>& code, OpCode op) {
  // std::count_if returns a signed difference; the cast lets callers compare with unsigned
  // literals such as 0u.
  return static_cast<size_t>(std::count_if(code.begin(), code.end(), [op](const Instr& i) { return i.op == op; }));
}
// Returns the first match in code order, or null. The pointer leads into the caller's vector, so
// that vector must outlive it and stay unchanged.
const Instr* Find(const std::vector<Instr>& code, OpCode op) {
  for (const Instr& i : code)
    if (i.op == op) return &i;
  return nullptr;
}

}  // namespace

TEST(ScriptCompiler, MarksOperatorsOfDeclaredOperands) {
  ScriptFixture fx;
  // Integer and constant: typed (a = 1); Variant and constant: not.
  auto code = CodeOf(fx, "Sub P(i As Integer, v)\nDim x\nx = i * 3\nx = v * 3\nx = -i\nx = -v\nEnd Sub\n", "P");
  std::vector<int> flags;
  // Collected in code order, so each flag lines up with one statement: i * 3, v * 3, -i, -v.
  for (const Instr& in : code)
    if (in.op == OpCode::ArithK || in.op == OpCode::Neg) flags.push_back(in.a);
  EXPECT_EQ(flags, (std::vector<int>{1, 0, 1, 0}));
}

TEST(ScriptCompiler, ComparisonsCarryWhichSideIsAVariant) {
  ScriptFixture fx;
  auto code = CodeOf(fx,
                     "Sub P(i As Long, s As String, v)\nDim b\nb = v = s\nb = i < v\nb = s > i\nb = v <> v\n"
                     "End Sub\n",
                     "P");
  std::vector<int> kinds;
  // The range test relies on the comparison opcodes standing together in OpCode from Eq to Ge. The
  // first = of each statement is an assignment and adds nothing, so four statements give four
  // kinds.
  for (const Instr& in : code)
    if (in.op >= OpCode::Eq && in.op <= OpCode::Ge) kinds.push_back(in.a);
  EXPECT_EQ(kinds, (std::vector<int>{kLeftVariant, kRightVariant, kBothTyped, kBothVariant}));
}

TEST(ScriptCompiler, LongStatementsUseTheLongForms) {
  ScriptFixture fx;
  auto code = CodeOf(fx, "Sub P()\nDim s As Long, i As Long\ns = (s + i * 7) Mod 1000003\ni = i + 1\nEnd Sub\n", "P");
  // i * 7: local and constant; s + ...: the local last; Mod: constant, stored into s.
  const Instr* mul = Find(code, OpCode::MulI4LK);
  const Instr* add = Find(code, OpCode::AddI4L);
  const Instr* mod = Find(code, OpCode::ModI4K);
  // Must stop the test here, since the lines below dereference all three pointers.
  ASSERT_TRUE(mul && add && mod);
  EXPECT_EQ(mul->b, 7);
  EXPECT_EQ(mod->a, 2);  // stores
  EXPECT_EQ(mod->b, 1000003);
  const Instr* inc = Find(code, OpCode::AddI4LK);
  ASSERT_TRUE(inc);
  EXPECT_EQ(inc->a, 2);  // i = i + 1 in one instruction
  // Both instructions read the local i, so their c operands must agree.
  EXPECT_EQ(inc->c, mul->c);
  // Holds for both statements together: the Mod and the increment each put their result into the
  // local themselves.
  EXPECT_EQ(Count(code, OpCode::StoreLocal), 0u);
  // An Integer operand is no Long form.
  auto ints = CodeOf(fx, "Sub Q()\nDim s As Integer\ns = s + 1\nEnd Sub\n", "Q");
  // The counts are unsigned, so a sum of 0 means that neither form occurs.
  EXPECT_EQ(Count(ints, OpCode::AddI4LK) + Count(ints, OpCode::AddI4K), 0u);
  EXPECT_EQ(Count(ints, OpCode::ArithK), 1u);
}

TEST(ScriptCompiler, AppendsInPlaceOnlyToADeclaredStringNotReadOnTheRight) {
  ScriptFixture fx;
  auto code = CodeOf(fx,
                     "Sub P()\nDim s As String, v\ns = s & \"a\"\ns = s & s\nv = v & \"a\"\ns = s & Mid(s, 1)\nEnd Sub\n",
                     "P");
  // Only s = s & "a" qualifies. The second and fourth assignments read s again on the right, and v
  // is a Variant, which leaves three plain Concat instructions.
  EXPECT_EQ(Count(code, OpCode::AppendLocal), 1u);
  EXPECT_EQ(Count(code, OpCode::Concat), 3u);
}

// The fused and Long forms against the general path where they must step aside.
const struct {
  const char* name;
  const char* src;
  // What Run gives back as text: the result's type and value, as in "Long:10", or the error number
  // and the source line counted from 1, as in "Error 11 @4".
  const char* expect;
} kEdges[] = {
    {"ByRef Long argument: the local form writes through",
     "Sub Bump(n As Long)\nn = n + 1\nn = 2 * n\nEnd Sub\nFunction Main()\nDim k As Long\nk = 4\nBump k\nMain = k\n"
     "End Function\n",
     "Long:10"},
    {"ByRef Variant argument into a Long parameter by value",
     "Function Twice(ByVal n As Long) As Long\nTwice = n * 2\nEnd Function\nFunction Main()\nDim v\nv = \"21\"\n"
     "Main = Twice(v)\nEnd Function\n",
     "Long:42"},
    {"stored Long overflow leaves the local as it was",
     "Function Main()\nDim s As Long\ns = 2147483647\nOn Error Resume Next\ns = s + 1\nMain = Err.Number & \"/\" & s\n"
     "End Function\n",
     "String:6/2147483647"},
    {"Long Mod -1 and \\ -1", "Function Main()\nDim l As Long\nl = -7\nMain = (l Mod -1) & \"/\" & (l \\ -1)\nEnd Function\n",
     "String:0/7"},
    {"smallest Long \\ -1 overflows",
     "Function Main()\nDim l As Long\nl = -2147483647\nl = l - 1\nMain = l \\ -1\nEnd Function\n", "Error 6 @5"},
    {"Long \\ 0", "Function Main()\nDim l As Long, z As Long\nl = 5\nMain = l \\ z\nEnd Function\n", "Error 11 @4"},
    {"For counter of a ByRef Long steps the caller's variable",
     "Sub Count(n As Long)\nFor n = 1 To 3\nNext\nEnd Sub\nFunction Main()\nDim k As Long\nCount k\nMain = k\n"
     "End Function\n",
     "Long:4"},
    {"append to a ByRef String argument",
     "Sub Add(t As String)\nt = t & \"x\"\nt = t & 1\nEnd Sub\nFunction Main()\nDim s As String\ns = \"a\"\nAdd s\n"
     "Main = s\nEnd Function\n",
     "String:ax1"},
    {"append Null and a number", "Function Main()\nDim s As String\ns = \"a\"\ns = s & Null\ns = s & 2.5\nMain = s\nEnd Function\n",
     "String:a2.5"},
    {"element of a local array by a local index", "Function Main()\nDim a(3) As Long, i As Long\na(2) = 7\ni = 2\nMain = a(i)\nEnd Function\n",
     "Long:7"},
    {"local index out of range", "Function Main()\nDim a(3) As Long, i As Long\ni = 9\nMain = a(i)\nEnd Function\n",
     "Error 9 @4"},
    {"ByRef array and ByRef index",
     "Function Pick(a, i As Long)\nPick = a(i)\nEnd Function\nFunction Main()\nDim a(3) As String, k As Long\n"
     "a(1) = \"x\"\nk = 1\nMain = Pick(a, k)\nEnd Function\n",
     "String:x"},
    {"a condition jumps on a fused compare",
     "Function Main()\nDim i As Long, n As Long\nDo Until i >= 5\ni = i + 1\nIf i < 3 Then n = n + 10 Else n = n + 1\nLoop\n"
     "Main = n\nEnd Function\n",
     "Long:23"},
};

// Some expected values traced: Bump makes 4 into 5, then 10. The For counter ends one step past
// its limit, at 4. In the Do loop i = 1 and 2 add 10 each, and i = 3, 4 and 5 add 1 each, giving
// 23. The smallest Long divided by -1 would be 2147483648, one more than a Long holds.
TEST(ScriptVm, FusedFormsAgreeWithTheGeneralPath) {
  ScriptFixture fx;
  // One fixture serves all the cases, and EXPECT lets the rest run after a mismatch, with the
  // case's name in the message.
  for (const auto& c : kEdges) EXPECT_EQ(fx.Run(c.src), c.expect) << c.name;
}

TEST(ScriptOperators, TypedArithmeticOverflowsAndVariantsWiden) {
  Var a, b, r;
  SetI2(a, 32767);
  SetI2(b, 1);
  // The last argument tells whether the operands count as declared. If so the result must fit
  // their type, and 32767 + 1 does not fit an Integer; otherwise the same sum widens to a Long.
  EXPECT_EQ(Arith(BinOp::Add, a, b, &r, true), kErrOverflow);
  ASSERT_EQ(Arith(BinOp::Add, a, b, &r, false), 0);
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(r.lVal, 32768);
  // The one Integer whose negation, 32768, does not fit an Integer.
  SetI2(a, -32768);
  EXPECT_EQ(Negate(a, &r, true), kErrOverflow);
  ASSERT_EQ(Negate(a, &r, false), 0);
  EXPECT_EQ(r.vt, VT_I4);
}

TEST(ScriptOperators, CompareValuesFollowsTheOperandKinds) {
  Var n, s;
  SetI2(n, 10);
  SetString(s, u"9");
  int cmp = 0;
  // Starts as true so that the check after the first call proves CompareValues wrote it.
  bool isNull = true;
  ASSERT_EQ(CompareValues(n, s, false, &cmp, &isNull, kBothVariant), 0);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(cmp, -1);  // a number before a string
  ASSERT_EQ(CompareValues(n, s, false, &cmp, &isNull, kBothTyped), 0);
  EXPECT_EQ(cmp, 1);  // 10 > 9
  ASSERT_EQ(CompareValues(n, s, false, &cmp, &isNull, kLeftVariant), 0);
  EXPECT_EQ(cmp, -1);  // "10" < "9" as text
  // A declared number against a Variant holding text needs that text as a number, and "x" has
  // none, so the call returns an error instead of an order.
  SetString(s, u"x");
  EXPECT_EQ(CompareValues(n, s, false, &cmp, &isNull, kRightVariant), kErrTypeMismatch);
}

// A Double holds 1.005 as slightly less than that, so rounding the stored binary value would give
// 1.00; the expected 1.01 comes from rounding the decimal digits. 9.995 carries into a new leading
// digit, while 0.0005 has a 0 in its third decimal and so rounds down.
TEST(ScriptFormat, HalvesRoundAwayFromZeroOnTheShownDigits) {
  const struct {
    double v;
    const char16_t* pattern;
    const char16_t* expect;
  } cases[] = {
      {2.5, u"0", u"3"},          {-2.5, u"0", u"-3"},       {0.125, u"0.00", u"0.13"}, {1.005, u"0.00", u"1.01"},
      {9.995, u"0.00", u"10.00"}, {0.0005, u"0.00", u"0.00"}, {1e20, u"0", u"100000000000000000000"},
      {123456.5, u"#,##0", u"123,457"},
  };
  for (const auto& c : cases) {
    Var v;
    SetR8(v, c.v);
    std::u16string out;
    ASSERT_EQ(FormatValue(v, c.pattern, &out), 0);
    EXPECT_EQ(out, c.expect) << c.v << " " << N(c.pattern);
  }
  // Uses EXPECT because a gtest ASSERT returns without a value, which a lambda returning a string
  // cannot do.
  auto fixed = [](double d, int decimals, bool group) {
    Var v;
    SetR8(v, d);
    std::u16string out;
    EXPECT_EQ(FormatFixed(v, decimals, group, &out), 0);
    return out;
  };
  EXPECT_EQ(fixed(2.345, 2, true), u"2.35");
  // A negative number that rounds to zero loses its minus sign.
  EXPECT_EQ(fixed(-0.004, 2, false), u"0.00");
}
