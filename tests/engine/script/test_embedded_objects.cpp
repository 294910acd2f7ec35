// EmbeddedProc and EmbeddedParam: a schema object read through the host road,
// its parameter tree filled by a script, the parameter blob the connector
// double receives, the blob it hands back read by its structure, and handles
// on nested tables refused once their owner's tree is gone.
#include <gtest/gtest.h>

#include <map>

#include "ProcTestUtil.h"
#include "engine/script/classes/CvbaEmbedParam.h"
#include "engine/script/classes/CvbaEmbedProc.h"

using namespace scriptobjtest;

namespace {

using Bytes = std::vector<BYTE>;

// A column definition: the name, and the structure number as sub-value 18.
std::u16string Col(const std::u16string& name, int structure = 0) {
  // Structure 0 marks a plain column, which is written as its bare name with no sub-values at all.
  if (!structure) return name;
  // Seventeen separators leave sub-values 2 to 17 empty, so the number lands in the 18th.
  // Col(u"LINES", 1) gives LINES, seventeen \x0003 and then 1.
  return name + std::u16string(17, u'\x0003') + Utf8ToUtf16(std::to_string(structure));
}

// Builds the schema text the host double hands out. All test schemas share one layout and differ
// in source, kind, version and the optional list of parameter names.
std::u16string SchemaRecord(const std::u16string& source, int kind, const std::u16string& version,
                            const std::u16string& names = u"") {
  std::u16string attrs[17];
  attrs[1] = source;
  attrs[10] = names;
  attrs[4] = Utf8ToUtf16(std::to_string(kind));
  attrs[5] = version;
  // Attribute 13 lists the parameters, 14 the columns of structure 1 and 15 those of structure 2.
  // LINES points to structure 1 and its column SERIALS to structure 2, which gives a table inside
  // a table.
  attrs[13] = Col(u"ORDER") + u"\x0002" + Col(u"LINES", 1) + u"\x0002" + Col(u"STATUS");
  attrs[14] = Col(u"ITEM") + u"\x0002" + Col(u"QTY") + u"\x0002" + Col(u"SERIALS", 2);
  attrs[15] = Col(u"SERIAL");
  std::u16string out;
  // Empty attributes still get their separator, because the values are found by position: dropping
  // one would shift everything behind it.
  for (int i = 0; i < 16; ++i) out += (i ? u"\x0001" : u"") + attrs[i];
  return out;
}

// Appends a record head: the code, then the index with its high byte first. Rec(b, 5, 2) appends
// 5, 0, 2. Indexes count from 0, while the scripts count parameters, rows and columns from 1.
void Rec(Bytes& b, BYTE code, int index) {
  b.push_back(code);
  b.push_back(static_cast<BYTE>(index >> 8));
  b.push_back(static_cast<BYTE>(index));
}
// Appends a text as a four-byte length, high byte first, then the bytes and a NUL. The length
// includes the NUL, so "OK" becomes 0, 0, 0, 3, 'O', 'K', 0. An empty text is the length 0 alone,
// without a NUL.
void Str(Bytes& b, const std::string& s) {
  uint32_t n = s.empty() ? 0 : static_cast<uint32_t>(s.size() + 1);
  for (int k = 24; k >= 0; k -= 8) b.push_back(static_cast<BYTE>(n >> k));
  if (n) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
  }
}

class EmbeddedObjects : public DataObjects {
 protected:
  // The base SetUp has to run first, since the lines after it fill the host it prepares. PickOrder
  // and OldOrder differ in version alone; Bins has kind 100, the one that is called through
  // ExecuteMethod.
  void SetUp() override {
    DataObjects::SetUp();
    host->schemas[u"PickOrder"] = SchemaRecord(u"Stock", 101, u"5.0.8.15");
    host->schemas[u"Stock.PickOrder"] = host->schemas[u"PickOrder"];  // the host reads names with a prefix too
    host->schemas[u"OldOrder"] = SchemaRecord(u"Stock", 101, u"4.0");
    host->schemas[u"Bins"] = SchemaRecord(u"Stock", 100, u"5.0.8.15");
    OfferProcClass<CvbaEmbedProc>(0x0A, 0x09, u"^EmbeddedProc.Init");
    AddDatabase(u"Stock");
  }
};

TEST_F(EmbeddedObjects, NestedTablesThroughEmbeddedParamReachTheConnectorByteForByte) {
  // The connector hands back STATUS and a table whose own scalar record (a
  // code 5 inside the table) must not reach the parameters.
  Bytes reply;
  // Index 2 is STATUS. The records from code 2 to the closing 3 form the LINES table, whose inner
  // code 5 carries index 0, the same index ORDER has among the parameters.
  Rec(reply, 5, 2);
  Str(reply, "OK");
  Rec(reply, 2, 1);
  Rec(reply, 4, 0);
  Rec(reply, 5, 0);
  Str(reply, "nested");
  reply.push_back(3);
  // The first half of the result is the handle: type name, 3 rows, 1 column, SERIAL. The second
  // half is the owner: 2 rows, an empty read of row 5, still 2 rows, 3 parameters, LINES, 3
  // columns. Writing through "lines" shows that names match without regard to case.
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim e, p, s\n"
                "  Set e = New EmbeddedProc\n"
                "  e.Name = \"PickOrder\"\n"
                "  e.Param(\"ORDER\") = \"SO-1\"\n"
                "  e.Param(\"lines\", \"ITEM\", 2) = \"B-2\"\n"
                "  Set p = e.ParamEx(\"LINES\", \"SERIALS\", 2)\n"
                "  p.Param(\"SERIAL\", 1) = \"X1\"\n"
                "  p.Param(1, 3) = \"X3\"\n"
                "  s = TypeName(p) & p.RowCount & p.ColumnCount & p.ColumnName(1) & \"|\"\n"
                "  s = s & e.RowCount(\"LINES\") & \"[\" & e.Param(\"LINES\", \"ITEM\", 5) & \"]\" & "
                "e.RowCount(\"LINES\") & e.ParamCount & e.ParamName(2) & e.ColumnCount(\"LINES\") & \"|\"\n"
                "  Run = s\n"
                "End Function\n"),
            "=EmbeddedParam31SERIAL|2[]23LINES3|");
  // The connection's connector starts with its first use.
  ASSERT_TRUE(data->Connection(0)->AcquireDatabase(false, false));
  // Gives back the use taken just above; the acquire was needed only to bring the connector double
  // into being, so that the reply can be placed in it before the script runs.
  data->Connection(0)->Release();
  ASSERT_NE(connectortest::DbDouble::last, nullptr);
  Db().embeddedReply = reply;
  // Two separate ParamEx calls for the same row write into the same nested table. The result reads
  // True, OK, SO-1 and 0 errors; had the table's inner scalar leaked out, ORDER would read
  // "nested" instead of SO-1.
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim e\n"
                "  Set e = New EmbeddedProc\n"
                "  e.Name = \"Stock.PickOrder\"\n"
                "  e.Param(\"ORDER\") = \"SO-1\"\n"
                "  e.Param(\"LINES\", \"ITEM\", 2) = \"B-2\"\n"
                "  e.ParamEx(\"LINES\", \"SERIALS\", 2).Param(\"SERIAL\", 1) = \"X1\"\n"
                "  e.ParamEx(\"LINES\", \"SERIALS\", 2).Param(\"SERIAL\", 3) = \"X3\"\n"
                "  e.LogMode = 2\n"
                "  e.DebugLog = \"\\Temp\"\n"
                "  Run = e.Execute & e.Param(\"STATUS\") & e.Param(\"ORDER\") & SysErr.Count\n"
                "End Function\n"),
            "=TrueOKSO-10");
  // The connector gets the object name without the "Stock." prefix the script used, and the log
  // mode and log path as the script set them.
  EXPECT_EQ(Db().calls.back(), "CallEmbedded PickOrder schema 3 log 2 \\Temp");
  Bytes sent;
  Rec(sent, 5, 0);
  Str(sent, "SO-1");
  Rec(sent, 2, 1);
  Rec(sent, 4, 0);  // row 1: every value empty
  // Row 2 of LINES has index 1. It holds ITEM as column 0 and opens SERIALS as column 2; QTY was
  // not written and leaves no record.
  Rec(sent, 4, 1);
  Rec(sent, 5, 0);
  Str(sent, "B-2");
  Rec(sent, 2, 2);
  Rec(sent, 4, 0);
  Rec(sent, 5, 0);
  Str(sent, "X1");
  // The second SERIALS row is empty but still sends its row record, just as row 1 of LINES does,
  // so that X3 keeps its place as row 3.
  Rec(sent, 4, 1);
  Rec(sent, 4, 2);
  Rec(sent, 5, 0);
  Str(sent, "X3");
  // The first 3 closes SERIALS and the second closes LINES. STATUS is empty and therefore does not
  // follow.
  sent.push_back(3);
  sent.push_back(3);
  EXPECT_EQ(Db().embeddedSent, sent);
}

// An audit log that keeps each call entry with its values as texts.
struct CallAudit : CmAuditLog {
  Reach LogSql(LONG, const WCHAR* source, const WCHAR* text) override {
    sql.push_back(N(source) + " " + N(text));
    return Reach::kWritten;
  }
  // Turns one call into a single line of text: source, transaction id, the names in brackets, then
  // the values in array order. A null array adds no values.
  Reach LogTransaction(LONG, const WCHAR* source, const WCHAR* tranId, const WCHAR* params,
                       SAFEARRAY* data) override {
    std::string e = N(source) + " " + N(tranId) + " [" + N(params) + "]";
    for (LONG i = 0; data && i < static_cast<LONG>(data->rgsabound[0].cElements); ++i) {
      const VARIANT& v = static_cast<VARIANT*>(data->pvData)[i];
      // A value that is not a string, or is a null string, still adds its leading blank. That is
      // why a table parameter shows up as two blanks in a row in the expected entry.
      e += " " + (v.vt == VT_BSTR && v.bstrVal ? N(v.bstrVal) : std::string());
    }
    entries.push_back(e);
    return Reach::kWritten;
  }
  std::vector<std::string> entries, sql;
};

// Runs the same two scripts once with success and once with a failure, and checks that the audit
// log grows on success alone. Calls and table methods are switched on separately, through
// m_nAuditCalls and m_nAuditSql.
TEST_F(EmbeddedObjects, AProcedureCallThatWentThroughIsAuditedWithItsParameterNames) {
  host->schemas[u"NamedOrder"] = SchemaRecord(u"Stock", 101, u"5.0.8.15", u"ORDER\x02LINES\x02STATUS");
  ASSERT_TRUE(data->Connection(0)->AcquireDatabase(false, false));
  data->Connection(0)->Release();
  CallAudit audit;
  // The environment now points at a local object, so the pointer must be put back before the test
  // ends. Checks after this line use EXPECT and not ASSERT, because an early return would skip
  // that step.
  env->m_pAuditLog = &audit;
  env->m_nAuditCalls = 1;
  Bytes reply;
  Rec(reply, 5, 2);
  Str(reply, "OK");
  Db().embeddedReply = reply;
  const char* call =
      "Function Run()\n"
      "  Dim e\n"
      "  Set e = New EmbeddedProc\n"
      "  e.Name = \"NamedOrder\"\n"
      "  e.Param(\"ORDER\") = \"SO-1\"\n"
      "  Run = e.Execute & e.Param(\"STATUS\")\n"
      "End Function\n";
  EXPECT_EQ(Run(call), "=TrueOK");
  // The names of the schema, one per value; the table parameter has no value of its own.
  EXPECT_EQ(audit.entries, (std::vector<std::string>{"Stock NamedOrder [ORDER\x02LINES\x02STATUS] SO-1  OK"}));
  // The flag makes the next connector call fail. The script then gets False, and the empty STATUS
  // adds nothing behind it.
  Db().failNext = true;
  EXPECT_EQ(Run(call), "=False");
  EXPECT_EQ(audit.entries.size(), 1u);  // a failed call is no entry
  // A table method is audited by the statement the connector made of it.
  env->m_nAuditSql = 1;
  const char* method =
      "Function Run()\n"
      "  Dim e\n"
      "  Set e = New EmbeddedProc\n"
      "  e.Name = \"Bins\"\n"
      "  Run = e.ExecuteMethod(\"Update\")\n"
      "End Function\n";
  EXPECT_EQ(Run(method), "=True");
  // The entry is the source, Stock, followed by the statement text "Update Bins".
  EXPECT_EQ(audit.sql, (std::vector<std::string>{"Stock Update Bins"}));
  Db().failNext = true;
  EXPECT_EQ(Run(method), "=False");
  EXPECT_EQ(audit.sql.size(), 1u);
  // Restores the environment's own log while audit still exists; otherwise the environment would
  // keep a pointer to a destroyed object.
  env->m_pAuditLog = &env->m_AuditConn;
}

// The macro takes its parameters by position, in schema order, and its changes to them come back
// to the object. STATUS is built before Order is emptied, so it reads "closed SO-9", and the
// emptied ORDER shows that an empty text is written back too.
TEST_F(EmbeddedObjects, AMacroGivesBackWhatItLeftInItsParameters) {
  host->schemas[u"CloseOrder"] = SchemaRecord(u"Stock", 2, u"5.0.8.15");
  data->Store(CioDataEnv::kTableMacros, u"CloseOrder", u"CloseOrder\x01G\x01Stock",
              u"Function Transaction(Order, Lines, Status)\r\n"
              u"  Status = \"closed \" & Order\r\n"
              u"  Order = \"\"\r\n"
              u"  Transaction = True\r\n"
              u"End Function\r\n",
              2);
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim e\n"
                "  Set e = New EmbeddedProc\n"
                "  e.Name = \"CloseOrder\"\n"
                "  e.Param(\"ORDER\") = \"SO-9\"\n"
                "  Run = e.Execute & \"|\" & e.Param(\"STATUS\") & \"|\" & e.Param(\"ORDER\")\n"
                "End Function\n"),
            "=True|closed SO-9|");
}

// A macro of a screen-mapping connection whose connector runs macros itself
// goes to that connector: every value as a text, tables as empty texts, and
// the texts it hands back into the scalar parameters.
TEST_F(EmbeddedObjects, AMacroOfAHostSessionRunsInItsConnector) {
  // The connector class has to be registered before the script first uses the connection. The cast
  // goes through IioSM so that the pointer handed out is the IDispatch of that interface.
  RegisterConnector(u"VexloDataB", "5E2A7C31-0500-4442-4C77-0000000000F3"_guid,
                    [] { return static_cast<IDispatch*>(static_cast<IioSM*>(new connectortest::SessionDouble())); });
  data->AddConnection(u"4\x0004" u"25\x0004Terminal");
  // The source names the connection added above, which is how the macro ends up at the session
  // connector instead of the database one.
  host->schemas[u"Ship"] = SchemaRecord(u"Terminal", 3, u"5.0.8.15");
  // The double hands each text back with "!" added, so ORDER becomes "SO-1!" and the empty STATUS
  // becomes "!". The last digit shows that no error was recorded.
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim e\n"
                "  Set e = New EmbeddedProc\n"
                "  e.Name = \"Ship\"\n"
                "  e.Param(\"ORDER\") = \"SO-1\"\n"
                "  Run = e.Execute & \"|\" & e.Param(\"ORDER\") & \"|\" & e.Param(\"STATUS\") & \"|\" & SysErr.Count\n"
                "End Function\n"),
            "=True|SO-1!|!|0");
  ASSERT_NE(connectortest::SessionDouble::last, nullptr);
  EXPECT_EQ(connectortest::SessionDouble::last->log.back(), "macro Ship 3");
  // The blob opens with the number of values, 3, and each value is its variant type in two bytes
  // followed by the text. LINES goes out as an empty string, so the positions still match the
  // parameters.
  Bytes expected = {0, 3};
  for (const char* text : {"SO-1", "", ""}) {
    expected.insert(expected.end(), {0, VT_BSTR});
    Str(expected, text);
  }
  EXPECT_EQ(connectortest::SessionDouble::last->macroSent, expected);
}

// Err.Clear stands between the steps so that each number belongs to its own access; -2147467259 is
// E_FAIL. Clear cuts off p, and loading another schema cuts off q, for reads and writes alike.
// Setting e to Nothing does not: the last q still answers with 0 rows and SERIAL, and raises no
// error.
TEST_F(EmbeddedObjects, AHandleIsRefusedOnceItsOwnerIsClearedRenamedOrReleased) {
  EXPECT_EQ(Run("Function Run()\n"
                "  On Error Resume Next\n"
                "  Dim e, p, q, s, x\n"
                "  Set e = New EmbeddedProc\n"
                "  e.Name = \"PickOrder\"\n"
                "  Set p = e.ParamEx(\"LINES\", \"SERIALS\", 1)\n"
                "  p.Param(\"SERIAL\", 2) = \"Z\"\n"
                "  s = p.RowCount & p.Param(\"SERIAL\", 2)\n"
                "  e.Clear\n"
                "  x = p.RowCount\n"
                "  s = s & \"|\" & Err.Number\n"
                "  Err.Clear\n"
                "  e.Name = \"PickOrder\"\n"
                "  Set q = e.ParamEx(\"LINES\", \"SERIALS\", 1)\n"
                "  e.Name = \"OldOrder\"\n"
                "  p.Param(\"SERIAL\", 1) = \"late\"\n"
                "  s = s & \"|\" & Err.Number\n"
                "  Err.Clear\n"
                "  x = q.ColumnCount\n"
                "  s = s & Err.Number\n"
                "  Err.Clear\n"
                "  Set q = e.ParamEx(\"LINES\", \"SERIALS\", 1)\n"
                "  Set e = Nothing\n"
                "  s = s & \"|\" & q.RowCount & q.ColumnName(1) & (Err.Number <> 0)\n"
                "  Run = s\n"
                "End Function\n"),
            "=2Z|-2147467259|-2147467259-2147467259|0SERIALFalse");
}

TEST_F(EmbeddedObjects, ArgumentAndSchemaErrorsCarryTheirTexts) {
  struct Case {
    // An expression the script evaluates on a fresh object e that has PickOrder loaded.
    const char* call;
    // The exact text expected as the first entry of SysErr.
    const char* text;
  } cases[] = {
      {"e.Param(\"NOPE\")", "parameter 'NOPE' not found"},
      {"e.Param(\"ORDER\", \"X\")", "parameter 'ORDER' is not a table / structure but a column / row was specified"},
      {"e.Param(\"LINES\")", "parameter 'LINES' is a table / structure but a column / row was not specified"},
      {"e.Param(\"LINES\", \"NOPE\")", "parameter 'LINES', column 'NOPE' not found"},
      {"e.ParamEx(\"ORDER\", \"ITEM\")", "parameter 'ORDER' is not a table / structure"},
      {"e.ParamEx(\"LINES\", \"ITEM\", 0)",
       "parameter 'LINES' is a table / structure but a column / row was not specified"},
      {"e.ParamEx(\"LINES\", \"QTY\")",
       "parameter 'LINES', column 'QTY' is not a table / structure, use 'Param' to access this item"},
      {"e.ParamEx(\"LINES\", \"SERIALS\").ParamEx(\"SERIAL\", 0)",
       "when using 'ParamEx' a column and row must be specified"},
      {"e.ParamEx(\"LINES\", \"SERIALS\").ColumnName(2)", "Column '2' not found"},
      {"e.ColumnName(\"LINES\", 4)", "Parameter 'LINES', Column '4' not found"},
      {"e.ColumnCount(\"ORDER\")", "Parameter 'ORDER' is not a table or structure"},
      {"e.ParamName(4)", "Parameter '4' not found"},
      {"e.ExecuteMethod(\"Insert\")", "use 'Execute' for non-table objects"},
  };
  // Each case must raise a script error and also leave exactly one entry in SysErr, hence "True1"
  // before the text. The count stays 1 from case to case, so entries do not carry over between
  // runs.
  for (const Case& c : cases) {
    std::string program = std::string("Function Run()\n  On Error Resume Next\n  Dim e, x\n") +
                          "  Set e = New EmbeddedProc\n  e.Name = \"PickOrder\"\n  x = " + c.call +
                          "\n  Run = (Err.Number <> 0) & SysErr.Count & SysErr.Description(1)\nEnd Function\n";
    EXPECT_EQ(Run(program), std::string("=True1") + c.text) << c.call;
  }
  // The error's source and parameter name the object and its schema name.
  ASSERT_FALSE(env->Errors().empty());
  // These checks look at what the last case of the table left behind. A new case added at the end
  // changes the expected method name here.
  EXPECT_EQ(N(env->Errors()[0].source.GetText()), "EmbeddedProc.CvbaEmbedProc::ExecuteMethod");
  EXPECT_EQ(N(env->Errors()[0].context1.GetText()), "PickOrder");
  // A name that cannot be loaded raises an error and leaves Name empty, as the empty brackets
  // show.
  EXPECT_EQ(Run("Function Run()\n  On Error Resume Next\n  Dim e\n  Set e = New EmbeddedProc\n"
                "  e.Name = \"Missing\"\n  Run = (Err.Number <> 0) & SysErr.Description(1) & \"[\" & e.Name & \"]\"\n"
                "End Function\n"),
            "=Trueschema object 'Missing' not found![]");
}

TEST_F(EmbeddedObjects, RowsGrowOnlyByWritingAndStopAtTheListLimit) {
  // Reading row 5 gives an empty text and leaves 2 rows, while writing it makes 5. The column text
  // "2" is taken as a column number and finds QTY, so the value is 4. Writing row 10001 fails and
  // the count stays 5.
  EXPECT_EQ(Run("Function Run()\n"
                "  On Error Resume Next\n"
                "  Dim e, s\n"
                "  Set e = New EmbeddedProc\n"
                "  e.Name = \"PickOrder\"\n"
                "  e.Param(\"LINES\", \"QTY\", 2) = 4\n"
                "  s = \"[\" & e.Param(\"LINES\", \"QTY\", 5) & \"]\" & e.RowCount(\"LINES\")\n"
                "  e.Param(\"LINES\", \"QTY\", 5) = 1\n"
                "  s = s & e.RowCount(\"LINES\") & e.Param(\"LINES\", \"2\", 2)\n"
                "  e.Param(\"LINES\", \"QTY\", 10001) = 1\n"
                "  s = s & \"|\" & (Err.Number <> 0) & e.RowCount(\"LINES\") & SysErr.Description(1)\n"
                "  Run = s\n"
                "End Function\n"),
            "=[]254|True5unable to set value for parameter 'LINES'");
}

TEST_F(EmbeddedObjects, AFailedCallChecksTheSchemaVersionAndTablesNeedExecuteMethod) {
  // This run is there to start the connector, since the double must exist before failNext can be
  // set; its result is not checked.
  Run("Function Run()\n  Dim e\n  Set e = New EmbeddedProc\n  e.Name = \"PickOrder\"\n  Run = e.Execute\nEnd Function\n");
  ASSERT_NE(connectortest::DbDouble::last, nullptr);
  Db().failNext = true;
  // OldOrder carries version 4.0, so the failed call records a second error about the version
  // behind the general one. PickOrder, run next with the newer version, records the general error
  // alone.
  EXPECT_EQ(Run("Function Run()\n  Dim e\n  Set e = New EmbeddedProc\n  e.Name = \"OldOrder\"\n"
                "  Run = e.Execute & SysErr.Count & SysErr.Description(1) & \"|\" & SysErr.Description(2)\n"
                "End Function\n"),
            "=False2Error executing stored procedure|item version mismatch - please redownload the object schema");
  Db().failNext = true;
  EXPECT_EQ(Run("Function Run()\n  Dim e\n  Set e = New EmbeddedProc\n  e.Name = \"PickOrder\"\n"
                "  Run = e.Execute & SysErr.Count\nEnd Function\n"),
            "=False1");
  // Bins has kind 100, and Execute raises an error for it. This is the counterpart of calling
  // ExecuteMethod on PickOrder, which is refused as well.
  EXPECT_EQ(Run("Function Run()\n  On Error Resume Next\n  Dim e, r\n  Set e = New EmbeddedProc\n  e.Name = \"Bins\"\n"
                "  r = e.Execute\n  Run = (Err.Number <> 0) & SysErr.Description(1)\nEnd Function\n"),
            "=Trueuse 'ExecuteMethod' for table objects");
}

TEST(CvbaParamTreeBlob, KeyFieldsComeFirstAndEmptyScalarsAreLeftOut) {
  CvbaParamTree tree;
  tree.Load(SchemaRecord(u"S", 100, u"5.0.8.15"));
  // Structs()[0] holds the parameters themselves, and its column indexes match those of Values():
  // 0 is ORDER, 1 LINES and 2 STATUS.
  tree.Structs()[0].columns[0].keyField = true;
  tree.Structs()[0].columns[2].keyField = true;
  tree.Values()[2].text = u"Ä";
  CbyteBuf out;
  tree.WriteBlob(100, out);
  // Two key records, for 0 and 2, come before the value. The letter takes two bytes in UTF-8, so
  // with the NUL its length is 3. ORDER is empty and LINES has no rows, so neither sends a value.
  Bytes expected{6, 0, 0, 6, 0, 2, 5, 0, 2, 0, 0, 0, 3, 0xC3, 0x84, 0};
  EXPECT_EQ(Bytes(out.GetBuffer(), out.GetBuffer() + out.GetLength()), expected);
  // Disabled parameters are written for enterprise functions only.
  tree.Structs()[0].columns[1].disabled = true;
  tree.WriteBlob(102, out);
  // The disabled record for LINES now leads, and the key records are gone although the key flags
  // are still set. The buffer holds nothing of the first blob, so WriteBlob starts it afresh.
  Bytes disabled{1, 0, 1, 5, 0, 2, 0, 0, 0, 3, 0xC3, 0x84, 0};
  EXPECT_EQ(Bytes(out.GetBuffer(), out.GetBuffer() + out.GetLength()), disabled);
}

TEST(CvbaParamTreeBlob, ReturnedBlobsAreReadByStructure) {
  struct Case {
    const char* name;
    Bytes blob;
    bool ok;
    // Index and text of the scalars outside any table, in the order of the blob and not of their
    // indexes.
    std::vector<std::pair<int, std::string>> scalars;
  } cases[] = {
      {"empty", {}, true, {}},
      {"two scalars", {5, 0, 1, 0, 0, 0, 2, 'a', 0, 5, 0, 0, 0, 0, 0, 0}, true, {{1, "a"}, {0, ""}}},
      // The code-5 byte inside a table's data and inside a string changes nothing.
      {"table holding code 5", {2, 0, 3, 4, 0, 0, 5, 0, 0, 0, 0, 0, 4, 5, 0, 1, 0, 3, 5, 0, 2, 0, 0, 0, 2, 'z', 0},
       true, {{2, "z"}}},
      {"nested tables", {2, 0, 0, 4, 0, 0, 2, 0, 1, 4, 0, 0, 3, 3}, true, {}},
      {"key and disabled records", {6, 0, 0, 1, 0, 2}, true, {}},
      {"truncated index", {5, 0}, false, {}},
      {"truncated string", {5, 0, 0, 0, 0, 0, 9, 'a', 'b', 0}, false, {}},
      {"oversized length", {5, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 'a', 0}, false, {}},
      {"string without its NUL", {5, 0, 0, 0, 0, 0, 2, 'a', 'b'}, false, {}},
      {"table never closed", {2, 0, 0, 4, 0, 0}, false, {}},
      {"end without a table", {3}, false, {}},
      {"unknown code", {5, 0, 0, 0, 0, 0, 0, 9}, false, {}},
  };
  // The scalars are compared for refused blobs too and must then be empty. In "unknown code" a
  // complete empty scalar comes before the bad byte 9, yet nothing is handed out, so a caller
  // never sees half a reply.
  for (const Case& c : cases) {
    std::vector<std::pair<int, std::u16string>> got;
    EXPECT_EQ(CvbaParamTree::ReadReply(c.blob.data(), c.blob.size(), got), c.ok) << c.name;
    std::vector<std::pair<int, std::string>> texts;
    for (auto& [i, t] : got) texts.emplace_back(i, N(t));
    EXPECT_EQ(texts, c.scalars) << c.name;
  }
  // Nesting beyond the limit is refused rather than followed.
  Bytes deep;
  // A hundred openings get a hundred closings, so the blob is not refused for a table left open.
  for (int i = 0; i < 100; ++i) Rec(deep, 2, 0);
  for (int i = 0; i < 100; ++i) deep.push_back(3);
  std::vector<std::pair<int, std::u16string>> got;
  EXPECT_FALSE(CvbaParamTree::ReadReply(deep.data(), deep.size(), got));
}

TEST_F(EmbeddedObjects, AQueuedCallKeepsTheNumberItsQueueGaveIt) {
  // The result is read left to right: 0 before any call, then True with 1 and True with 2.
  // Changing QueueName keeps the object usable, and the third call brings 3.
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim p, s\n"
                "  Set p = New EmbeddedProc\n"
                "  p.Name = \"PickOrder\"\n"
                "  p.Param(\"ORDER\") = \"SO-1\"\n"
                "  s = p.QueueSeqNo & p.Queue & p.QueueSeqNo & p.Queue & p.QueueSeqNo\n"
                "  p.QueueName = \"Orders\"\n"
                "  Run = s & p.Queue & p.QueueSeqNo\n"
                "End Function\n"),
            "=0True1True2True3");
  ASSERT_EQ(data->queued.size(), 3u);
  EXPECT_EQ(data->queued[2].queue, u"Orders");
  // A queue that does not take the call: False, no number.
  data->queueFails = true;
  // The leading True says that Queue raised an error; it is not the return value of Queue. The
  // sequence number stays 0.
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim p, s\n"
                "  Set p = New EmbeddedProc\n"
                "  p.Name = \"PickOrder\"\n"
                "  On Error Resume Next\n"
                "  s = p.Queue\n"
                "  Run = (Err.Number <> 0) & p.QueueSeqNo\n"
                "End Function\n"),
            "=True0");
}

// The host road: a host that could not store the item (here one without an
// application database) fails the write, and no number comes back.
TEST_F(EmbeddedObjects, AnItemTheHostDidNotStoreIsNotCountedAsQueued) {
  CbyteBuf item;
  item.WriteString(u"PickOrder");
  // Starts at -1 so that the 0 checked below can only come from WriteQueue, which resets the
  // number even when it fails.
  LONG seqNo = -1;
  EXPECT_FALSE(env->m_DataEnv.WriteQueue(u"20261212101010001", u"VxQueue", item, seqNo));
  EXPECT_EQ(seqNo, 0);
}

}  // namespace
