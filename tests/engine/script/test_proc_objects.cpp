// StoredProc with its parameters and SP, run by the real script engine on a
// database connection whose connector double the data layer starts by ProgID.
#include <gtest/gtest.h>

#include "ProcTestUtil.h"
#include "common/VarArgs.h"
#include "engine/script/classes/CvbaStoredProc.h"

using namespace scriptobjtest;

namespace {

// Runs small Basic functions that use StoredProc and SP, then checks both the text a function
// returns and the calls the connector double recorded. Tests that need a connection add the
// database before running their script, and use Db() only after a script has run. The audit test
// swaps in CallAudit, which turns each call entry into text, and puts the environment's own log
// back at the end. The option letters are tested on CvbaSP::MethodOf directly, without the engine.
class ProcObjects : public SpObjects {
 protected:
  void SetUp() override {
    SpObjects::SetUp();
    OfferProcClass<CvbaStoredProc>(0x1F, 0x1E, u"^StoredProc.Init");
  }
};

TEST_F(ProcObjects, StoredProcPassesInputOutputAndReturnParametersAndReadsTheResults) {
  AddDatabase(u"Stock");
  // The operands join from left to right, so Data is read before Execute and is still empty, hence
  // the gap in 3||True. Afterwards Param(1) holds the output GetBin:1 and Param(2) the return
  // value 42. The digits 100200 are size 10, the omitted size 0 and data type 200.
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim p, s\n"
                "  Set p = New StoredProc\n"
                "  p.DataSource = \"Stock\"\n"
                "  p.CommandText = \"GetBin\"\n"
                "  p.CommandTimeout = 9\n"
                "  p.CreateParameter 0, 200, 1, 10, \"A-1\"\n"
                "  p.CreateParameter 1, 200, 2\n"
                "  p.CreateParameter 2, 3, 4\n"
                "  s = p.ParamCount & \"|\" & p.Data & \"|\" & p.Execute\n"
                "  s = s & \"|\" & p.Param(0).Value & \",\" & p.Param(1).Value & \",\" & p.Param(2).Value\n"
                "  s = s & \"|\" & p.Param(0).Size & p.Param(1).Size & p.Param(0).DataType\n"
                "  s = s & \"|\" & Replace(Replace(p.Data, Chr(1), \";\"), Chr(2), \"=\") & \"|\" & "
                "Replace(p.Dict, Chr(2), \",\") & \"|\" & TypeName(p.Results) & SysErr.Count\n"
                "  Run = s\n"
                "End Function\n"),
            "=3||True|A-1,GetBin:1,42|100200|1=bolt;2=nut|ID,NAME|Object0");
  ASSERT_NE(connectortest::DbDouble::last, nullptr);
  // The count has to hold before the two entries are indexed.
  ASSERT_EQ(Db().calls.size(), 2u);
  // Each bracket shows a parameter's direction and the value sent: 1 input, 2 output, 4 return
  // value. The last two were created without a value, so nothing follows their colon.
  EXPECT_EQ(Db().calls[0], "StoredProc GetBin type 4 timeout 9 [1:A-1] [2:] [4:]");
  EXPECT_EQ(Db().calls[1], "CopyRecordset");  // once: Dict then comes from the cache
}

TEST_F(ProcObjects, StoredProcParametersCountFromZeroAndKeepOmittedSizes) {
  AddDatabase(u"Stock");
  // Asking for Param(3) on a new object creates parameters 0 to 3, so ParamCount is 4. Leaving out
  // the size keeps the 8 set before, while an explicit 0 replaces it, and leaving out the value
  // clears the earlier 5. The final 430 is command type 4 and timeout 30, the values of an object
  // that set neither.
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim p, s\n"
                "  Set p = New StoredProc\n"
                "  s = TypeName(p.Param(3)) & p.ParamCount\n"
                "  p.Param(1).Size = 8\n"
                "  p.CreateParameter 1, 0, 0, , 5\n"
                "  s = s & p.Param(1).Size & p.Param(1).Value\n"
                "  p.CreateParameter 1, 0, 0, 0\n"
                "  s = s & p.Param(1).Size & \"[\" & p.Param(1).Value & \"]\" & p.CommandType & p.CommandTimeout\n"
                "  Run = s\n"
                "End Function\n"),
            "=StoredParam4850[]430");
  // A negative index is refused.
  auto p = Make<CvbaStoredProc>(0x1F);
  IDispatch* out = nullptr;
  EXPECT_EQ(p->get_Param(-1, &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  // Nothing has been executed on this object, so it has no results to hand out.
  EXPECT_EQ(p->get_Results(&out), E_FAIL);
}

TEST_F(ProcObjects, StoredProcWithoutADatabaseConnectionIsFalseAndReportsNothing) {
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim p\n"
                "  Set p = New StoredProc\n"
                "  p.CommandText = \"GetBin\"\n"
                "  Run = p.Execute & SysErr.Count & \"[\" & p.Data & \"]\"\n"
                "End Function\n"),
            "=False0[]");
  // With one, an unknown source name runs on it; a failing procedure reports through Err.
  AddDatabase(u"Stock");
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim p\n"
                "  Set p = New StoredProc\n"
                "  p.DataSource = \"Nowhere\"\n"
                "  p.CommandText = \"GetBin\"\n"
                "  Run = p.Execute\n"
                "End Function\n"),
            "=True");
  // The flag fails one call and is then used up, so it is set right before the script that should
  // fail.
  Db().failNext = true;
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim p\n"
                "  Set p = New StoredProc\n"
                "  p.CommandText = \"GetBin\"\n"
                "  Run = p.Execute & SysErr.Count & SysErr.Description(1)\n"
                "End Function\n"),
            "=False1procedure failed");
}

TEST_F(ProcObjects, SpParameterArrayElementsReceiveTheOutputs) {
  AddDatabase(u"Stock");
  // Only b changes: it receives the procedure and method names from the double, while a keeps its
  // input. The leading 7 is the function result that CallSelect returns.
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim cols, rows, a, b, r\n"
                "  a = \"in\"\n"
                "  b = \"?\"\n"
                "  r = SP.CallSelect(\"Stock.GetBins\", cols, rows, a, b)\n"
                "  Run = r & \"|\" & a & \"|\" & b & \"|\" & Replace(cols, Chr(2), \",\") & \"|\" & SysErr.Count\n"
                "End Function\n"),
            "=7|in|GetBins:Exec|ID,NAME|0");
  EXPECT_EQ(Db().calls.back(), "CallSP GetBins method 'Exec' function params 2");
}

TEST(CvbaSPOptions, CallMethodAndFunctionFlagByOptions) {
  struct Case {
    const char16_t* options;
    const char* method;
    bool isFunction;
  } cases[] = {
      {u"O", "Open", false},  {u"or", "Open", true},     {u"S", "OpenArray", false}, {u"sY", "OpenArray", true},
      {u"A", "Exec", true},   {u"a", "Exec", true},      {u"", "", false},           {u"XR", "", true},
      {u"Ox", "Open", false},
  };
  for (const Case& c : cases) {
    CstrBuf method;
    // Starts as the opposite of the expected flag, so a MethodOf that left it untouched would fail
    // the case.
    bool isFunction = !c.isFunction;
    // The first letter picks the method in either case, and a following R or Y asks for a
    // function. A is a function without one, an unknown second letter as in Ox changes nothing,
    // and XR sets the flag although X names no method.
    CvbaSP::MethodOf(c.options, method, isFunction);
    EXPECT_EQ(N(method.GetText()), c.method) << N(c.options);
    EXPECT_EQ(isFunction, c.isFunction) << N(c.options);
  }
}

TEST_F(ProcObjects, SpWithAnUnknownConnectionIsAnInvalidArgument) {
  AddDatabase(u"Stock");
  data->SetDefaultIndex(3, -1);  // no default database to fall back on
  // Resume Next keeps the function running after the failed call, so it can still return Err and
  // the error list.
  EXPECT_EQ(Run("Function Run()\n"
                "  On Error Resume Next\n"
                "  Dim cols, rows, r\n"
                "  r = SP.CallProc(\"Nowhere.GetBins\", \"O\", cols, rows)\n"
                "  Run = (Err.Number <> 0) & \"|\" & SysErr.Count & SysErr.Description(1)\n"
                "End Function\n"),
            "=True|1invalid source specified");
  ASSERT_EQ(env->Errors().size(), 1u);
  EXPECT_EQ(N(env->Errors()[0].source.GetText()), "SP.CvbaSP::CallProc");
  // The context keeps the whole name the script passed, not just the source part before the dot.
  EXPECT_EQ(N(env->Errors()[0].context1.GetText()), "Nowhere.GetBins");
}

// An audit log that keeps each call entry with its values as texts.
struct CallAudit : CmAuditLog {
  Reach LogSql(LONG, const WCHAR* source, const WCHAR* sql) override {
    entries.push_back("SQL " + N(source) + " " + N(sql));
    return Reach::kWritten;
  }
  Reach LogTransaction(LONG level, const WCHAR* source, const WCHAR* tranId, const WCHAR* params,
                       SAFEARRAY* data) override {
    std::string e = "CALL " + std::to_string(level) + " " + N(source) + " " + N(tranId) + " [" + N(params) + "]";
    // An entry may come without values; a null array counts as none and the loop is skipped.
    const LONG n = data ? SafeArrayCount(data) : 0;
    for (LONG i = 0; i < n; ++i) {
      VARIANT text;
      // VariantChangeType clears its destination first, so the variant must be initialised before
      // it is passed.
      VariantInit(&text);
      VariantChangeType(&text, &static_cast<VARIANT*>(data->pvData)[i], 0, VT_BSTR);
      // Every value gets a space in front, so an empty text still leaves a trailing one, as in
      // "A-1 ". A value that does not convert to text is written as a question mark.
      e += " " + (text.vt == VT_BSTR && text.bstrVal ? N(text.bstrVal) : std::string("?"));
      // Frees the string made by the conversion, once for each element.
      VariantClear(&text);
    }
    entries.push_back(e);
    return Reach::kWritten;
  }
  std::vector<std::string> entries;
};

TEST_F(ProcObjects, CallsThatWentThroughAreAuditedWithTheValuesTheyWereGiven) {
  AddDatabase(u"Stock");
  CallAudit audit;
  // The environment holds a plain pointer to this local object, so it must be pointed elsewhere
  // before the test returns.
  env->m_pAuditLog = &audit;
  // The level set here is the number that appears after CALL in the entries.
  env->m_nAuditCalls = 2;
  const char* storedProc =
      "Function Run()\n"
      "  Dim p\n"
      "  Set p = New StoredProc\n"
      "  p.DataSource = \"Stock\"\n"
      "  p.CommandText = \"GetBin\"\n"
      "  p.CreateParameter 0, 200, 1, 10, \"A-1\"\n"
      "  p.CreateParameter 1, 200, 2\n"
      "  Run = p.Execute & \",\" & p.Param(1).Value\n"
      "End Function\n";
  const char* sp =
      "Function Run()\n"
      "  Dim cols, rows, a, b\n"
      "  a = \"in\"\n"
      "  b = \"?\"\n"
      "  Run = SP.CallSelect(\"Stock.GetBins\", cols, rows, a, b) & \",\" & b\n"
      "End Function\n";
  EXPECT_EQ(Run(storedProc), "=True,GetBin:1");
  EXPECT_EQ(Run(sp), "=7,GetBins:Exec");
  // The values as they went in, not as the procedures left them; unnamed, they are Param1, Param2.
  EXPECT_EQ(audit.entries, (std::vector<std::string>{"CALL 2 Stock GetBin [Param1\x02Param2] A-1 ",
                                                     "CALL 2 Stock GetBins [Param1\x02Param2] in ?"}));
  // A call that failed is no entry of the log.
  Db().failNext = true;
  // Execute answers False, yet Param(1) still shows the output text.
  EXPECT_EQ(Run(storedProc), "=False,GetBin:1");
  Db().failNext = true;
  // A failed CallSelect returns -1 and leaves b with the value the script gave it.
  EXPECT_EQ(Run(sp), "=-1,?");
  EXPECT_EQ(audit.entries.size(), 2u);
  // Nor is any with the call audit off.
  env->m_nAuditCalls = 0;
  EXPECT_EQ(Run(sp), "=7,GetBins:Exec");
  EXPECT_EQ(audit.entries.size(), 2u);
  // Puts the environment's own log back before audit goes out of scope, so no later call reaches a
  // destroyed object.
  env->m_pAuditLog = &env->m_AuditConn;
}

}  // namespace
