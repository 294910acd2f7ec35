// Members that write a result back into an argument, called by the real Basic
// engine: a variable receives the result, while a literal or an expression
// (a value the script frees after the call) is left alone. The walk calls
// every member of every class of the type library that has a by-reference
// parameter, once with literals, once with expressions and once with
// variables; under the sanitizer build a write into a value the script owns
// shows as a double free.
#include <gtest/gtest.h>

#include "ProcTestUtil.h"
#include "ScriptCalls.h"
#include "engine/script/EnvTypeLib.h"
#include "engine/script/classes/CvbaBase.h"
#include "engine/script/classes/CvbaDB.h"
#include "tests/support/LinkTestPeer.h"

using namespace scriptobjtest;
using namespace scriptcalls;

namespace {

class ArgumentWriteBack : public DataObjects {
 protected:
  void SetUp() override {
    DataObjects::SetUp();
    base = Make<CvbaBase>(0x03);
    db = Make<CvbaDB>(0x06);
    Offer(u"-Base.", base.Get());
    Offer(u"-DB.", db.Get());
  }
  void TearDown() override {
    base.Reset();
    db.Reset();
    DataObjects::TearDown();
  }
  vx::ComPtr<CvbaBase> base;
  vx::ComPtr<CvbaDB> db;
};

TEST_F(ArgumentWriteBack, AVariableTakesTheResultAndALiteralOrExpressionIsLeftAlone) {
  struct Case {
    const char* body;
    const char* result;
  };
  const Case cases[] = {
      // The audit's calls: each freed the caller's text twice.
      {"Base.LocateAdd \"x\", \"literal\"\n  Run = \"done\"", "=done"},
      {"Run = Base.LocateDel(\"x\", \"x,y\", \",\")", "=1"},
      {"On Error Resume Next\n  Dim s\n  s = \"select * from items\"\n  Run = DB.Execute(\"select * from items\", "
       "\"c\", \"r\")\n  Call DB.Execute((s), (s), (s))\n  Run = \"done\"",
       "=done"},
      // A variable is written; an expression made of it is not.
      {"Dim s\n  s = \"a\"\n  Base.LocateAdd \"b\", s, \",\"\n  Base.LocateAdd \"c\", (s), \",\"\n  Run = s", "=a,b"},
      {"Dim s\n  s = \"x,y\"\n  Run = Base.LocateDel(\"x\", s, \",\") & \"|\" & s", "=1|y"},
      {"Dim s, t\n  s = \"x,y\"\n  t = s\n  Run = Base.LocateDel(\"y\", s & \"\", \",\") & \"|\" & s & \"|\" & t",
       "=2|x,y|x,y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Run(std::string("Function Run()\n  ") + c.body + "\nEnd Function\n"), c.result);
  }
  // DB.Execute empties the variables asked for columns and rows before it runs the statement.
  EXPECT_EQ(Run("Function Run()\n  On Error Resume Next\n  Dim c, r\n  c = 5\n  r = \"old\"\n"
                "  DB.Execute \"select id from items\", c, r\n  Run = TypeName(c) & \"[\" & c & r & \"]\"\n"
                "End Function\n"),
            "=String[]");
}

// ---- The walk over the type library ---------------------------------------------------

TEST_F(ArgumentWriteBack, EveryByReferenceParameterOfEveryClassTakesLiteralsExpressionsAndVariables) {
  // Requests that wait for the client's answer run out their time at once.
  linktest::ClockTicker ticker;
  vx::ComPtr<ITypeLib> lib;
  ASSERT_EQ(vx::GetTypeLib(kVexloEnvLib, lib.Put()), S_OK);
  int classes = 0, members = 0;
  for (const vexloenv::EnvClass& c : vexloenv::EnvClasses()) {
    if (!c.create) continue;
    vx::ComPtr<IDispatch> object;
    ASSERT_EQ(c.create(nullptr, IID_IDispatch, object.PutVoid()), S_OK);
    if (auto* link = dynamic_cast<CvbaLink*>(object.Get())) link->Attach(env);
    vx::ComPtr<ITypeInfo> cls, itf;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(vexloenv::EnvClsid(c.number), cls.Put()), S_OK);
    HREFTYPE ref = 0;
    ASSERT_EQ(cls->GetRefTypeOfImplType(0, &ref), S_OK);
    ASSERT_EQ(cls->GetRefTypeInfo(ref, itf.Put()), S_OK);
    const std::vector<MemberCall> calls = ByRefMembers(itf.Get());
    if (calls.empty()) continue;
    char name[16];
    std::snprintf(name, sizeof name, "W%02X", c.number);
    Offer(Utf8ToUtf16(std::string("-") + name + ".").c_str(), object.Get());
    ++classes;
    for (const MemberCall& m : calls) {
      ++members;
      for (Shape shape : {Shape::Literal, Shape::Expression, Shape::Variable}) {
        const std::string program = CallProgram(name, m, shape);
        EXPECT_EQ(Run(program), "=ok") << program;
      }
    }
  }
  // The library's classes with by-reference parameters, the eight that write results back among them.
  EXPECT_GE(classes, 8);
  EXPECT_GE(members, 37);
}

}  // namespace
