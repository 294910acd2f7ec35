// ERP on an enterprise connector double started by ProgID: transaction levels
// and the hard release, list and array selects; and an enterprise function
// called through EmbeddedProc whose table parameters read back through the
// result object by element paths; log-on and log-off answered by the
// connector's result message to the engine window.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ProcTestUtil.h"
#include "engine/runtime/CmForms.h"
#include "engine/screens/CmPrompt.h"
#include "engine/script/classes/CvbaERP.h"
#include "engine/script/classes/CvbaEmbedParam.h"
#include "engine/script/classes/CvbaEmbedProc.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/ClockWaits.h"
#include "platform/kernel/Thread.h"
#include "platform/window/TestHarness.h"
#include "tests/support/appdb/AppDbFixture.h"
#include "tests/support/ClockDriver.h"

using namespace scriptobjtest;

namespace {

// Ties the double to the ProgID in SetUp, so that an enterprise connection started by name gets
// the double.
inline constexpr CLSID kErpDoubleClsid = "5E2A7C31-0500-4442-4C77-0000000000F3"_guid;

// SetUp only registers the double and offers the ERP object to scripts. No connection exists until
// a test calls Connect or loads its own list, and the first test depends on that.
class ErpObjects : public DataObjects {
 protected:
  void SetUp() override {
    DataObjects::SetUp();
    // The cast goes by way of IioERP so that the pointer handed out is that interface's own
    // IDispatch.
    RegisterConnector(u"VexloDataC", kErpDoubleClsid,
                      [] { return static_cast<IDispatch*>(static_cast<IioERP*>(new connectortest::ErpDouble())); });
    erp = Make<CvbaERP>(0x0B);
    Offer(u"-ERP.", erp.Get());
  }
  void TearDown() override {
    // Let go of here because members are destroyed only after TearDown; the object would otherwise
    // outlive what the base class takes down.
    erp.Reset();
    DataObjects::TearDown();
  }
  // An enterprise connection (JD Edwards Enterprise One) made the session one.
  connectortest::ErpDouble& Connect() {
    // The literal is split because a hex escape takes in every hex digit after it: joined, the
    // mark and "31" would read as \x000431. "J" is no hex digit, so the name can follow its mark
    // directly.
    data->AddConnection(u"5\x0004" u"31\x0004Jde");
    int index = data->ConnectionCount() - 1;
    data->SetDefaultIndex(5, index);
    // The acquire starts the connector, which sets the `last` returned below. The use is given
    // back at once, so the use counts the log-on test checks start from 0.
    EXPECT_TRUE(data->Connection(index)->AcquireEnterprise(false, false));
    data->Connection(index)->Release();
    return *connectortest::ErpDouble::last;
  }
  vx::ComPtr<CvbaERP> erp;
};

TEST_F(ErpObjects, WithoutAnEnterpriseConnectionTheSourceIsInvalid) {
  // On Error Resume Next lets the script go on to read both error objects. The leading "=" comes
  // from Run, not from the script, here and in the other expected texts.
  EXPECT_EQ(Run("Function Run()\n  On Error Resume Next\n  Dim x\n  x = ERP.MakeList(\"select 1\")\n"
                "  Run = Err.Number & SysErr.Description(1)\nEnd Function\n"),
            "=5invalid source specified");
}

TEST_F(ErpObjects, TransactionLevelsAndTheHardRelease) {
  connectortest::ErpDouble& e = Connect();
  // Added after Connect, so the enterprise connection stays number 0, the one the checks below
  // read.
  AddDatabase(u"Local");
  // Makes the first BeginTrans fail: False with one error. The first CommitTrans still has that
  // level to end and reaches the connector; the second finds none and gives False without a call.
  // After SetHardRelease two levels are opened, and only the rollback that ends the outer one goes
  // out as hard.
  e.failNext = true;
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim s\n"
                "  s = ERP.BeginTrans() & SysErr.Count & ERP.CommitTrans() & ERP.CommitTrans() & \"|\"\n"
                "  ERP.SetHardRelease\n"
                "  s = s & ERP.BeginTrans(\"Local\") & ERP.BeginTrans() & ERP.RollbackTrans() & ERP.RollbackTrans()\n"
                "  Run = s & \"|\" & ERP.SetSession(\"Jde\") & SysErr.Count\n"
                "End Function\n"),
            "=False1TrueFalse|TrueTrueTrueTrue|True0");
  // A failed begin still counts a level; the database name falls back to the enterprise connection.
  EXPECT_EQ(e.calls, (std::vector<std::string>{"begin", "commit", "begin", "begin", "rollback", "rollback hard"}));
  // Three begins, the failed one included, were met by one commit and two rollbacks.
  EXPECT_EQ(data->Connection(0)->m_nOpenTrans, 0);
  // "Local" exists but is a database connection, so it cannot become the ERP session as "Jde"
  // could above.
  EXPECT_EQ(Run("Function Run()\n  On Error Resume Next\n  Dim x\n  x = ERP.SetSession(\"Local\")\n"
                "  Run = Err.Number & SysErr.Description(1)\nEnd Function\n"),
            "=5invalid source specified");
  // Levels left open are committed when the connection is released as a whole.
  Run("Function Run()\n  Run = ERP.BeginTrans() & ERP.BeginTrans()\nEnd Function\n");
  erp->ReleaseConn(0);
  erp->ReleaseConn(0);
  EXPECT_EQ(e.calls.back(), "commit");
  EXPECT_EQ(data->Connection(0)->m_nOpenTrans, 0);
}

TEST_F(ErpObjects, ListsAndArraysOnTheSessionConnection) {
  connectortest::ErpDouble& e = Connect();
  // Chr(2) parts the fields and is made visible: A1 and Bolt come back as "A1=Bolt". ReadData
  // gives its success as the value and fills c with the column names.
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim c, r, s\n"
                "  s = Replace(ERP.MakeList(\"select item from F4101\", True, , , 20), Chr(2), \"=\")\n"
                "  s = s & \"|\" & ERP.ReadData(\"select item, qty from F41021\", c, r) & Replace(c, Chr(2), \",\")\n"
                "  Run = s\n"
                "End Function\n"),
            "=A1=Bolt|TrueITEM,QTY");
  // "all" comes from the True and 20 from the last argument. Without them the call goes out with
  // 500 and no "all", as the next test shows.
  EXPECT_EQ(e.calls[0], "list select item from F4101 20 all scaled");
  // A refused read is no script error: ReadData gives False, the script runs on without On Error,
  // and the reason is in SysErr.
  e.failNext = true;
  EXPECT_EQ(Run("Function Run()\n  Dim c, r\n  Run = ERP.ReadData(\"select x\", c, r) & SysErr.Description(1)\n"
                "End Function\n"),
            "=Falseselect failed");
}

TEST_F(ErpObjects, StatementsGetTheUsersValuesAndAreWrittenBack) {
  connectortest::ErpDouble& e = Connect();
  host->records[{7, u"Pick"}] = appdb::DesignedFormRecord(u"Pick", u"Picking", {{1, u"Item"}});
  env->m_pForms = std::make_unique<CmForms>(env);
  ASSERT_TRUE(env->m_pForms->LoadForm(u"Pick"));
  // %RSP stands for the value of the current prompt, so one must be current; %Item finds the same
  // prompt by its name.
  env->m_nCurrentPrompt = 1;
  env->m_pForms->GetPrompt(1)->SetValue(u"A7", true);
  env->m_strUserId.SetText(u"ann");
  // The statements are passed in a variable, not as literals, because the text with the values put
  // in is written back to it.
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim q, c, r, s\n"
                "  q = \"select * from F4101 where ITEM = '%RSP' and USR = '%USER'\"\n"
                "  s = (Len(ERP.MakeList(q)) > 0) & \"|\" & q & \"|\"\n"
                "  q = \"select QTY from F41021 where ITEM = '%Item'\"\n"
                "  Run = s & ERP.ReadData(q, c, r) & \"|\" & q\n"
                "End Function\n"),
            "=True|select * from F4101 where ITEM = 'A7' and USR = 'ann'|True|select QTY from F41021 where ITEM = 'A7'");
  EXPECT_EQ(e.calls, (std::vector<std::string>{"list select * from F4101 where ITEM = 'A7' and USR = 'ann' 500 scaled",
                                               "array select QTY from F41021 where ITEM = 'A7'"}));
  // The forms were made with a pointer to env, so they go while it still stands.
  env->m_pForms.reset();
}

TEST_F(ErpObjects, LogOnAndLogOffWaitForTheConnectorsAnswer) {
  connectortest::ErpDouble& e = Connect();
  // The connector's answer comes as a message to the engine window, so the window must be a real
  // one. The application must count as active too, since a session that ends also ends the wait.
  env->m_hEngineWnd = env->m_ScriptHost.GetHwnd();
  env->m_bAppActive = true;
  CioDataConn& conn = *data->Connection(0);
  // LogOff on a connection not logged in fails before reaching the connector, so only the two
  // log-ons are in `calls`. The refused log-on shows a count of 0: it adds no error, and the one
  // LogOff left is gone. "bad" travels as 626164, the codes of b, a and d.
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim s\n"
                "  s = ERP.LogOff(\"Jde\") & SysErr.Description(1) & \"|\"\n"
                "  s = s & ERP.LogOn(\"Jde\", \"ann\", \"bad\") & SysErr.Count & \"|\"\n"
                "  Run = s & ERP.LogOn(\"Jde\", \"ann\", \"pw\", \"LANG=E\")\n"
                "End Function\n"),
            "=Falseconnection is not logged in|False0|True");
  // The password goes in its hexadecimal form; the first log-on marks the
  // connection and holds one use for it, a second does not add another.
  EXPECT_EQ(e.calls, (std::vector<std::string>{"logon 'ann' '626164' ''", "logon 'ann' '7077' 'LANG=E'"}));
  EXPECT_NE(conn.m_dwFlags & CioDataConn::kLoggedOn, 0u);
  EXPECT_EQ(conn.GetUseCount(), 1);
  // The first LogOff clears the mark and gives back the use the log-on held; the second finds no
  // log-on to end.
  EXPECT_EQ(Run("Function Run()\n  Run = ERP.LogOff(\"Jde\") & ERP.LogOff(\"Jde\")\nEnd Function\n"), "=TrueFalse");
  EXPECT_EQ(e.calls.back(), "logoff");
  EXPECT_EQ(conn.m_dwFlags & CioDataConn::kLoggedOn, 0u);
  EXPECT_EQ(conn.GetUseCount(), 0);
  // Left-out user and password go as null texts; a session that ends during
  // the wait ends it with False.
  e.answer = 2;
  EXPECT_EQ(Run("Function Run()\n  Run = ERP.LogOn(\"Jde\")\nEnd Function\n"), "=False");
  EXPECT_EQ(e.calls.back(), "logon null null ''");
  EXPECT_FALSE(env->m_bAppActive);
}

TEST_F(ErpObjects, ALogOnNobodyAnswersEndsAtTheConnectionsTimeout) {
  connectortest::ErpDouble& e = Connect();
  e.answer = 1;
  env->m_hEngineWnd = env->m_ScriptHost.GetHwnd();
  env->m_bAppActive = true;
  // Switched on before the start is read, so both readings come from the same clock and the ten
  // seconds need not pass in real time.
  vx::SetVirtualClock(true);
  // Virtual time moves on to whatever the log-on wait waits for next.
  vxtest::ClockDriver clock;
  uint64_t start = vx::ClockNow();
  std::string result = Run("Function Run()\n  Run = ERP.LogOn(\"Jde\", \"ann\", \"pw\")\nEnd Function\n");
  uint64_t waited = vx::ClockNow() - start;
  // The driver stops before the system clock returns, so nothing is still moving virtual time when
  // the clocks change over.
  clock.Stop();
  vx::SetVirtualClock(false);
  EXPECT_EQ(result, "=False");
  EXPECT_GE(waited, 10000u);  // no time-out configured: 10 s
  EXPECT_LT(waited, 10200u);
}

TEST_F(ErpObjects, LevelsLeftOpenAreCommittedWhenTheConnectionIsReleasedAsAWhole) {
  // The environment's own connection list, loaded from the connection records.
  host->records[{4, u"DataConn0"}] = u"5\x0004" u"31\x0004Jde";
  // Takes the fixture's connection list away, so the script works on the environment's own, loaded
  // below.
  env->m_pDataEnv = nullptr;
  env->m_bAppActive = true;
  env->m_DataEnv.LoadConnections();
  env->m_DataEnv.SetDefaultIndex(5, 0);
  EXPECT_EQ(Run("Function Run()\n  Run = ERP.BeginTrans() & ERP.BeginTrans()\nEnd Function\n"), "=TrueTrue");
  // Connect was not called here: the connector is started by the script's first use of the
  // connection, so it is checked before it is dereferenced.
  ASSERT_NE(connectortest::ErpDouble::last, nullptr);
  connectortest::ErpDouble& e = *connectortest::ErpDouble::last;
  env->ReleaseConnections();
  // Each open level gets a commit of its own: two begins, two commits, and the count returns to 0.
  EXPECT_EQ(e.calls, (std::vector<std::string>{"begin", "begin", "commit", "commit"}));
  EXPECT_EQ(env->m_DataEnv.Connection(0)->m_nOpenTrans, 0);
  env->m_DataEnv.DropConnections();
  // The connection's window ends on the close just posted to it, as the
  // engine's loop would deliver it.
  vx::wintest::RunUntilIdle();
}

// Builds a column's record. A structure number goes behind 17 marks, in the 18th field:
// Col(u"LINES", 1) is LINES, the marks, then "1". With 0 the column is a plain value and its name
// is enough.
std::u16string Col(const std::u16string& name, int structure = 0) {
  if (!structure) return name;
  return name + std::u16string(17, u'\x0003') + Utf8ToUtf16(std::to_string(structure));
}

TEST_F(ErpObjects, EnterpriseFunctionResultsReadThroughTheResultObject) {
  connectortest::ErpDouble& e = Connect();
  std::u16string attrs[16];
  attrs[1] = u"Jde";
  attrs[4] = u"102";
  attrs[5] = u"5.0.8.15";
  // Attribute 13 holds the function's own parameters, and a structure number n points to the
  // columns in attribute 13 + n: LINES (1) to 14, its SERIALS (2) to 15.
  attrs[13] = Col(u"ORDER") + u"\x0002" + Col(u"LINES", 1);
  attrs[14] = Col(u"ITEM") + u"\x0002" + Col(u"SERIALS", 2);
  attrs[15] = Col(u"SERIAL");
  std::u16string record;
  // The mark goes before each attribute but the first, so the ones left empty still keep their
  // place in the record.
  for (int i = 0; i < 16; ++i) record += (i ? u"\x0001" : u"") + attrs[i];
  host->schemas[u"Jde.GetOrder"] = record;
  OfferProcClass<CvbaEmbedProc>(0x0A, 0x09, u"^EmbeddedProc.Init");
  // The double answers a cell with the path it was asked for, in groups of three whose last number
  // is a position counted from 0. LINES is parameter 1, row 2 is 1 and ITEM is column 0, hence "2
  // 0 1 4 0 1 7 0 0". The path through SERIALS adds a row and a column on the way: row 3 of LINES
  // gives 2, row 2 of SERIALS gives 1.
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim p, s\n"
                "  Set p = New EmbeddedProc\n"
                "  p.Name = \"Jde.GetOrder\"\n"
                "  p.Param(\"ORDER\") = \"SO-9\"\n"
                "  p.DisableParam \"LINES\", True\n"
                "  s = p.Execute & p.RowCount(\"LINES\") & \"|\" & p.Param(\"LINES\", \"ITEM\", 2) & \"|\"\n"
                "  s = s & p.ParamEx(\"LINES\", \"SERIALS\", 3).RowCount & \"|\" & "
                "p.ParamEx(\"LINES\", \"SERIALS\", 3).Param(\"SERIAL\", 2)\n"
                "  p.Param(\"LINES\", \"ITEM\", 1) = \"local\"\n"
                "  Run = s\n"
                "End Function\n"),
            "=True4|cell 2 0 1 4 0 1 7 0 0|4|cell 2 0 1 4 0 2 2 0 1 4 0 1 7 0 0");
  // Still the last call although the script assigned a cell after Execute: that write does not go
  // to the connector.
  EXPECT_EQ(e.calls.back(), "call Jde.GetOrder level 0 params 15");  // records (1, 1) and (5, 0, "SO-9")
  ASSERT_TRUE(e.result);
  // RowCount("LINES") is the script's first read, so the first question is for the rows at the
  // path of LINES.
  EXPECT_EQ(e.result->asked[0], "rows 2 0 1 8");
}

}  // namespace
