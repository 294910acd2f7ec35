// JDEProcOpt: option names from the processing-option template, values from
// the data column the database connector hands back, program ids and versions
// kept one literal in the statements whatever they hold.
#include <gtest/gtest.h>

#include "ProcTestUtil.h"
#include "engine/script/classes/CvbaJDEProcOpt.h"
#include "tests/support/ErrorLogLines.h"

using namespace scriptobjtest;

namespace {

// Builds template records and stores them in the host under program.version keys, from which the
// object takes its option names. The option values come separately, from the bytes a test places
// in Db().binaryField. Scripts set ProgramId and then Version, and the tests compare the returned
// text, the SQL the double received and the reported errors.
std::u16string Template(const std::u16string& id, const std::vector<std::u16string>& names) {
  // A record has fourteen attributes joined by U+0001; only number 2, the template id, and number
  // 13, the options, are filled.
  std::u16string attrs[14];
  attrs[2] = id;
  // Options are separated by U+0002, and each name is followed by U+0003 and a filler x. Branch
  // and Mode give Branch, U+0003, x, U+0002, Mode, U+0003, x.
  for (size_t i = 0; i < names.size(); ++i) attrs[13] += (i ? u"\x0002" : u"") + names[i] + u"\x0003x";
  std::u16string out;
  // Empty attributes still get their separators, since the position of a part is what identifies
  // it.
  for (int i = 0; i < 14; ++i) out += (i ? u"\x0001" : u"") + attrs[i];
  return out;
}

class ProcOptObject : public DataObjects {
 protected:
  void SetUp() override {
    DataObjects::SetUp();
    host->records[{5, u"P01.V1"}] = Template(u"T01", {u"Branch", u"Mode", u"Limit"});
    host->records[{5, u"O'K.V1"}] = Template(u"T02", {u"One"});
    auto proto = Make<CvbaJDEProcOpt>(0x27);
    Offer(u"*", proto.Get());
    Offer(u"^JDEProcOpt.Init", nullptr);
    Creatable(0x27);
    AddDatabase(u"Erp");
    // Starts the connector now, because tests fill Db().binaryField before any script has opened
    // the connection. The Release on the next line balances this call.
    ASSERT_TRUE(data->Connection(0)->AcquireDatabase(false, false));
    data->Connection(0)->Release();
  }
};

TEST_F(ProcOptObject, NamesFromTheTemplateAndValuesFromTheDataColumn) {
  // UTF-16 text a|b: the second byte is 0.
  Db().binaryField = {'a', 0, '|', 0, 'b', 0, 0, 0};
  // Setting ProgramId alone gives the three names but no values, so the first Value(1) is empty.
  // Setting Version loads a|b: option 1 is a, and MODE finds b without regard to case. The third
  // option has no part in the data and reads as empty without an error.
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim o, s\n"
                "  Set o = New JDEProcOpt\n"
                "  o.ProgramId = \"P01\"\n"
                "  s = o.Count & o.TemplateId & o.ParamName(2) & \"[\" & o.Value(1) & \"]|\"\n"
                "  o.Version = \"V1\"\n"
                "  s = s & o.Value(1) & o.Value(\"MODE\") & \"[\" & o.Value(3) & \"]\" & SysErr.Count\n"
                "  Run = s\n"
                "End Function\n"),
            "=3T01Mode[]|ab[]0");
  ASSERT_FALSE(Db().calls.empty());
  EXPECT_EQ(Db().calls.back(), "GetBinaryField select VRPODATA from F983051 where VRPID = 'P01' and VRVERS = 'V1'");
  Db().binaryField = {'x', 'y', '|', 'z'};  // UTF-8
  // The names are separated by U+0001, and an empty part keeps its default: the table becomes F9
  // and the version column VER, while VRPID stays.
  env->m_strProcOptFields.SetText(u"F9\x0001\x0001" u"VER");
  EXPECT_EQ(Run("Function Run()\n  Dim o\n  Set o = New JDEProcOpt\n  o.ProgramId = \"P01\"\n  o.Version = \"V1\"\n"
                "  Run = o.Value(1) & o.Value(2)\nEnd Function\n"),
            "=xyz");
  EXPECT_EQ(Db().calls.back(), "GetBinaryField select VRPODATA from F9 where VRPID = 'P01' and VER = 'V1'");
}

TEST_F(ProcOptObject, ApostrophesInProgramIdsAndVersionsStayInsideTheirLiterals) {
  Db().binaryField = {'1'};
  EXPECT_EQ(Run("Function Run()\n  Dim o\n  Set o = New JDEProcOpt\n  o.ProgramId = \"O'K\"\n"
                "  o.Version = \"V1\"\n  Run = o.Count & o.Value(\"one\")\nEnd Function\n"),
            "=11");
  ASSERT_FALSE(Db().calls.empty());
  // The template is looked up by program id with any version, and the apostrophe is doubled here
  // as well.
  EXPECT_EQ(N(host->wheres.back()), "where id like 'O''K.%'");
  EXPECT_EQ(Db().calls.back(), "GetBinaryField select VRPODATA from F983051 where VRPID = 'O''K' and VRVERS = 'V1'");
  // An empty field setting gives the default table and columns. Each apostrophe in the id is
  // doubled, so the text meant as a condition stays part of the compared value.
  EXPECT_EQ(N(CvbaJDEProcOpt::ValuesSql(u"", u"x' or '1'='1", u"v").c_str()),
            "select VRPODATA from F983051 where VRPID = 'x'' or ''1''=''1' and VRVERS = 'v'");
}

TEST_F(ProcOptObject, FailuresReportTheirTexts) {
  struct Case {
    const char* body;
    const char* result;
  } cases[] = {
      {"o.ProgramId = \"NONE\"", "=5|Processing option schema not found for 'NONE'"},
      {"o.ProgramId = \"P01\"\n  o.Version = \"V9\"", "=5|Processing option schema not found for 'P01.V9'"},
      {"x = o.Value(1)", "=-2147467259|Processing option data not found for '.'!"},
      {"o.ProgramId = \"P01\"\n  x = o.Value(9)", "=5|Requested value for parameter '8' not found!"},
      {"o.ProgramId = \"P01\"\n  x = o.Value(\"Nope\")", "=5|Parameter 'Nope' not found!"},
      {"o.ProgramId = \"P01\"\n  x = o.ParamName(4)", "=5|"},
      {"o.ProgramId = \"P01\"\n  o.Version = \"V1\"", "=5|Processing option data field is empty!"},
  };
  // Error 5 is Basic's invalid procedure call, and -2147467259 is E_FAIL as a signed number.
  // Value(9) is reported as parameter '8' because the message counts from zero. The last case
  // finds its template, but the double has no bytes to return.
  for (const Case& c : cases) {
    // Reading the description at SysErr.Count gives the newest entry, whatever was reported before
    // it.
    EXPECT_EQ(Run(std::string("Function Run()\n  On Error Resume Next\n  Dim o, x\n  Set o = New JDEProcOpt\n  ") +
                  c.body + "\n  Run = Err.Number & \"|\" & SysErr.Description(SysErr.Count)\nEnd Function\n"),
              c.result)
        << c.body;
  }
}

// A connector that throws instead of answering: the script goes on as before
// (the member ends with S_OK and what it had written), but the reason is no
// longer lost: it reaches the object's error record, which the error list
// (SysErr) shows, and the error log, each saying which member failed and why.
TEST_F(ProcOptObject, AMemberThatThrowsLeavesItsReasonInTheErrorListAndTheLog) {
  Db().binaryFieldThrows = "connector gone";
  // The log may already hold lines from earlier tests, so only the growth from this count is
  // checked.
  const size_t logged = vxtest::ErrorLogLines().size();
  // The digits 301 are three options, Err.Number 0 and one entry in the error list: the names stay
  // usable and the script sees no run-time error.
  EXPECT_EQ(Run("Function Run()\n  Dim o\n  Set o = New JDEProcOpt\n  o.ProgramId = \"P01\"\n  o.Version = \"V1\"\n"
                "  Run = o.Count & Err.Number & SysErr.Count & \"|\" & SysErr.Description(1)\n"
                "End Function\n"),
            "=301|connector gone");
  ASSERT_EQ(env->Errors().size(), 1u);
  // The load happens while Version is being set, so that member is named as the source.
  EXPECT_EQ(N(env->Errors()[0].source.GetText()), "CvbaJDEProcOpt.Version");
  const std::vector<std::string> lines = vxtest::ErrorLogLines();
  ASSERT_EQ(lines.size(), logged + 1);
  EXPECT_EQ(lines.back(), "CvbaJDEProcOpt.Version: connector gone");
}

}  // namespace
