// The instruction budget against runaway programs: heavy statements are
// charged for their work, and one budget covers every run of an engine.
#include <gtest/gtest.h>

#include "ScriptTestUtil.h"

using namespace scripttest;

namespace {

// Calls **M|proc; the error number (0 on success).
int CallIn(Engine& engine, const char* proc) {
  Proc* p = engine.FindProc(U(std::string("**M|") + proc));
  if (!p) return -1;
  Var r;
  return engine.Call(p, nullptr, 0, &r) ? 0 : engine.vm().LastError().number;
}

// The module variable N of **M.
long Counter(ScriptFixture& fx) {
  Module* m = fx.engine.FindModule(u"**M");
  auto it = m ? m->symbols.find(u"n") : decltype(m->symbols)::iterator();
  if (!m || it == m->symbols.end()) return -1;
  int32_t n = -1;
  ToLong(m->vars[static_cast<size_t>(it->second.index)], &n);
  return n;
}

}  // namespace

TEST(ScriptBudget, HeavyStatementsSpendTheBudgetByTheirWork) {
  // Each round does work on thousands of characters or elements: a budget
  // that lets a light loop run twenty thousand rounds must stop these after a
  // few hundred.
  const struct {
    const char* what;
    const char* body;
  } cases[] = {
      {"long texts", "s = String(4000, \"x\") & \"y\""},
      {"text searches", "k = InStr(1, String(2000, \"a\"), String(1000, \"a\") & \"b\", 1)"},
      {"array copies", "b = a"},
      {"splits", "b = Split(String(3000, \",\"), \",\")"},
      {"joins", "s = Join(a, \"\")"},
      {"arrays made", "ReDim c(4000)"},
  };
  for (const auto& c : cases) {
    ScriptFixture fx;
    fx.engine.SetInstructionBudget(20000);
    const std::string src = std::string("Public N As Long\nSub Go()\n  Dim s, k, b, c(), i, a(4000)\n") +
                            "  Do\n    N = N + 1\n    " + c.body + "\n  Loop\nEnd Sub\n";
    ASSERT_TRUE(fx.engine.LoadModuleSource(u"**M", U(src))) << N(fx.engine.ErrorText());
    EXPECT_EQ(CallIn(fx.engine, "Go"), 18) << c.what;
    EXPECT_EQ(N(fx.engine.vm().LastError().description), "Instruction budget exhausted") << c.what;
    const long rounds = Counter(fx);
    EXPECT_GT(rounds, 0) << c.what;
    EXPECT_LT(rounds, 2000) << c.what;
  }
}

TEST(ScriptBudget, OneBudgetCoversEveryRun) {
  ScriptFixture fx;
  fx.engine.SetInstructionBudget(20000);
  ASSERT_TRUE(fx.engine.LoadModuleSource(
      u"**M", u"Public N As Long\nSub Spin()\n  Do\n    N = N + 1\n  Loop\nEnd Sub\nSub Bump()\n  N = N + 1000000\nEnd Sub\n"));
  EXPECT_EQ(CallIn(fx.engine, "Spin"), 18);
  const long spun = Counter(fx);
  EXPECT_GT(spun, 10000);
  // Later runs find the budget spent and do nothing at all.
  EXPECT_EQ(CallIn(fx.engine, "Bump"), 18);
  EXPECT_EQ(CallIn(fx.engine, "Spin"), 18);
  EXPECT_EQ(Counter(fx), spun);
  // A new budget lets them run again.
  fx.engine.SetInstructionBudget(20000);
  EXPECT_EQ(CallIn(fx.engine, "Bump"), 0);
  EXPECT_EQ(Counter(fx), spun + 1000000);
}

// A fuzzer input reported as a hang: a For loop whose Step comes out 0 grows
// a text round after round, each round copying the whole text, and the fuzzer
// calls every procedure three times, each call with a budget of its own. Run
// as the fuzzer runs it, it must end within one budget; reduced to its loop,
// the charge must stop it long before the 20,000 rounds a count of iterations
// alone would allow.
TEST(ScriptBudget, StepZeroLoopGrowingATextEndsWithinTheBudget) {
  const char* src =
      "Option Explicit\n"
      "Dim total As Long\n"
      "Public Function Main(Optional n = 20)\n"
      "  Dim i As Long, s As String, a()\n"
      "  ReDim a(n)\n"
      "  i = 5\n"  // the Step is taken before the counter starts: with i at 5 it is 0
      "  For i = 5 To n Step 2*    a(i) = i * i\n"
      "    s = s & CStr(i) & \",\"\n"
      "  Next\n"
      "  Select Case Len(s)\n"
      "    Case 1: Main = Empty\n"
      "    Case 1 To 5, Is > 100: Main = \"short or long\"\n"
      "    Case Else: Main = Split(s, \",\")\n"
      "  End Select\n"
      "  Do While total < 3\n"
      " A  !total = total + 1\n"
      "  Loop\n"
      "End Function\n";
  {
    ScriptFixture fx;
    fx.engine.SetInstructionBudget(20000);
    ASSERT_TRUE(fx.engine.LoadModuleSource(u"**M", U(src)));
    Proc* p = fx.engine.FindProc(u"**M|Main");
    ASSERT_TRUE(p);
    // The first run spends the budget; the later ones find it spent.
    for (int argc : {0, 1, 3}) {
      VARIANT args[3];
      for (auto& a : args) {
        a.vt = VT_I4;
        a.lVal = 3;
      }
      args[0].lVal = 30000;  // a long loop: ReDim a(30000) and For i = 5 To 30000
      Var r;
      EXPECT_FALSE(fx.engine.Call(p, args, argc, &r));
      EXPECT_EQ(fx.engine.vm().LastError().number, 18) << argc;
    }
  }
  ScriptFixture fx;
  fx.engine.SetInstructionBudget(20000);
  ASSERT_TRUE(fx.engine.LoadModuleSource(
      u"**M", u"Public N As Long\nSub Go()\n  Dim i As Long, s As String\n  For i = 5 To 20 Step 0\n"
              u"    s = s & CStr(i) & \",\"\n    N = N + 1\n  Next\nEnd Sub\n"));
  EXPECT_EQ(CallIn(fx.engine, "Go"), 18);
  EXPECT_GT(Counter(fx), 100);
  EXPECT_LT(Counter(fx), 3000);
}
