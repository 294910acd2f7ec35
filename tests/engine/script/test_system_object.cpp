// SYS: system properties, the scripts' property records (and the record marks
// they refuse), connection fields, user lists, the engine switches and the
// provider objects of database, enterprise and web-service connections.
#include <gtest/gtest.h>

#include "ProcTestUtil.h"
#include "WebConnectorDouble.h"
#include "engine/script/classes/CvbaSystem.h"

using namespace scriptobjtest;

namespace {

// Runs small Basic scripts against one system object and checks both the text they return and what
// they leave behind in the host, the environment and the connection doubles. Each test starts with
// a fresh object offered to scripts as SYS. Scripts go in through Run, whose answer starts with
// "=", while Record looks at the stored property record directly, so a wrong layout shows even
// when SYS reads its own writing back correctly. Connections must be added before the script that
// asks for them runs.
class SystemObject : public DataObjects {
 protected:
  void SetUp() override {
    DataObjects::SetUp();
    sys = Make<CvbaSystem>(0x20);
    Offer(u"-SYS.", sys.Get());
  }
  // The fixture's reference goes first, so that it is no longer held when the base class takes its
  // own state down.
  void TearDown() override {
    sys.Reset();
    DataObjects::TearDown();
  }
  std::u16string Record(const std::u16string& id) { return host->records[{4, id}]; }
  vx::ComPtr<CvbaSystem> sys;
};

TEST_F(SystemObject, PropertyRecordsKeepIdsAndValuesInStep) {
  EXPECT_EQ(Run("Function Run()\n  SYS.SetProperty \"K\", \"A\", 1\nEnd Function\n"), "=");
  // The literal is split because a hex escape takes every hex digit after it: "\x00011" would be
  // one character, not a mark and a 1.
  EXPECT_EQ(N(Record(u"PROP_K")), N(u"A\x0001" u"1"));
  // Ids are matched without regard to case, so "a" finds A, and an id that is not in the record
  // reads as empty text.
  EXPECT_EQ(Run("Function Run()\n  SYS.SetProperty \"K\", \"B\", 2\n"
                "  Run = SYS.GetProperty(\"K\", \"a\") & SYS.GetProperty(\"K\", \"B\") & \"[\" & "
                "SYS.GetProperty(\"K\", \"C\") & \"]\"\nEnd Function\n"),
            "=12[]");
  // Ids are parted by value marks, one attribute mark ends them, and the values follow parted by
  // group marks. An id and its value share a position: B is second, and so is 2.
  EXPECT_EQ(N(Record(u"PROP_K")), N(u"A\x0002" u"B\x0001" u"1\x0004" u"2"));
  // Setting a known id replaces its value in place; the order of ids and the value of B must not
  // move.
  EXPECT_EQ(Run("Function Run()\n  SYS.SetProperty \"K\", \"A\", \"one\"\nEnd Function\n"), "=");
  EXPECT_EQ(N(Record(u"PROP_K")), N(u"A\x0002" u"B\x0001one\x0004" u"2"));
  int writes = host->writes;
  EXPECT_EQ(Run("Function Run()\n  SYS.DeleteProperty \"K\", \"Z\"\n  SYS.DeleteProperty \"K\", \"A\"\nEnd Function\n"),
            "=");
  // Two deletions ran, but the count rises by one.
  EXPECT_EQ(host->writes, writes + 1);  // the unknown id wrote nothing
  // The value has to leave together with its id, or B would now read the 1 that belonged to A.
  EXPECT_EQ(N(Record(u"PROP_K")), N(u"B\x0001" u"2"));
}

TEST_F(SystemObject, PropertyValuesAndIdsWithRecordMarksAreRefused) {
  EXPECT_EQ(Run("Function Run()\n  SYS.SetProperty \"K\", \"A\", 1\nEnd Function\n"), "=");
  int writes = host->writes;
  // In turn: a group mark in a value, a value mark in an id, an attribute mark in the record's
  // key, and a key of 251 characters.
  struct Case {
    const char* call;
  } cases[] = {{"SYS.SetProperty \"K\", \"A\", Chr(4) & \"y\""},
               {"SYS.SetProperty \"K\", \"A\" & Chr(2) & \"B\", 5"},
               {"SYS.SetProperty \"K\" & Chr(1), \"A\", 5"},
               {"SYS.SetProperty String(251, \"k\"), \"A\", 5"}};
  for (const Case& c : cases) {
    // Resume Next lets the script run on after the refusal, so that it can return the error
    // number, 5 for each case.
    EXPECT_EQ(Run(std::string("Function Run()\n  On Error Resume Next\n  ") + c.call +
                  "\n  Run = Err.Number\nEnd Function\n"),
              "=5")
        << c.call;
  }
  // The count was taken after the valid first write, so equality means that the refusals came
  // before anything reached the host.
  EXPECT_EQ(host->writes, writes);
  EXPECT_EQ(N(Record(u"PROP_K")), N(u"A\x0001" u"1"));
  // A sub-value mark is an ordinary part of a value.
  EXPECT_EQ(Run("Function Run()\n  SYS.SetProperty \"K\", \"A\", \"x\" & Chr(3)\n"
                "  Run = Len(SYS.GetProperty(\"K\", \"A\"))\nEnd Function\n"),
            "=2");
}

// Only the group mark parts the values: attribute and value marks inside a
// value are stored as given and read back whole, the other values untouched.
TEST_F(SystemObject, PropertyValuesKeepAttributeAndValueMarks) {
  EXPECT_EQ(Run("Function Run()\n  SYS.SetProperty \"K\", \"A\", \"x\" & Chr(1) & \"y\"\n"
                "  SYS.SetProperty \"K\", \"B\", \"z\" & Chr(2)\n"
                "  SYS.SetProperty \"K\", \"C\", 3\n"
                "  Run = (SYS.GetProperty(\"K\", \"A\") = \"x\" & Chr(1) & \"y\") & "
                "(SYS.GetProperty(\"K\", \"B\") = \"z\" & Chr(2)) & SYS.GetProperty(\"K\", \"C\")\n"
                "End Function\n"),
            "=TrueTrue3");
  // The first attribute mark ends the ids, so later ones belong to values. What follows it splits
  // at group marks into x-mark-y, z-mark and 3, one for each of A, B and C.
  EXPECT_EQ(N(Record(u"PROP_K")), N(u"A\x0002" u"B\x0002" u"C\x0001x\x0001y\x0004z\x0002\x0004" u"3"));
}

TEST_F(SystemObject, EnvironmentAndConnectionProperties) {
  // Here the values are parted by value marks, as the names are, unlike in the property records
  // above.
  host->records[{4, u"SystemProps"}] = u"TimeOut\x0002Site\x0001" u"30\x0002North";
  // Fields count from 1 and the empty fourth one keeps its place, so field 6 is the last text.
  data->AddConnection(u"4\x0004" u"21\x0004Host\x0004\x0004" u"ann\x0004secret");
  data->AddConnection(u"5\x0004" u"33\x0004Sap");
  data->AddConnection(u"5\x0004" u"8\x0004Other");
  // Connections are found by name in any case or by an index from 0. Fields 1 and 2 come back as
  // descriptions: 4 gives the screen mapping text and 21 gives TN5250. Kind 5 with 8 has no
  // description and reads empty, field 0 answers with an error text, and none of this adds to
  // SysErr.
  EXPECT_EQ(Run("Function Run()\n"
                "  Run = Replace(SYS.EnvironmentProperty(\"\"), Chr(2), \",\") & \"|\" & "
                "SYS.EnvironmentProperty(\"timeout\") & SYS.EnvironmentProperty(\"Site\") & \"[\" & "
                "SYS.EnvironmentProperty(\"None\") & \"]|\" & SYS.ConnectionProperty(\"Host\", 1) & \"|\" & "
                "SYS.ConnectionProperty(0, 2) & SYS.ConnectionProperty(\"host\", 6) & \"|\" & "
                "SYS.ConnectionProperty(1, 2) & \"[\" & SYS.ConnectionProperty(2, 2) & \"]\" & "
                "SYS.ConnectionProperty(1, 0) & \"[\" & SYS.ConnectionProperty(\"Nowhere\", 1) & \"]\" & SysErr.Count\n"
                "End Function\n"),
            "=TimeOut,Site|30North[]|Screen Mapping Connection|TN5250secret|SAP R/3[]ERROR:  Prop not Valid.[]0");
}

TEST_F(SystemObject, UserListSwitchesAndMessages) {
  // With True the list keeps ann alone: the third field is blank for bob and absent for cy.
  // Without it the whole text comes back, 8 + 1 + 8 + 1 + 4 = 22 characters.
  host->users = u"ann\x0002x\x0002on\x0001" u"bob\x0002y\x0002  \x0001" u"cy\x0002z";
  // Set beforehand so that UsePixels True has something to clear.
  env->m_bScriptCells = true;
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim s\n"
                "  s = Replace(Replace(SYS.UserList(True), Chr(1), \";\"), Chr(2), \",\") & \"|\" & "
                "Len(SYS.UserList) & SYS.ValidateWinUser(\"D\", \"ann\", \"pw\")\n"
                "  SYS.UsePixels True\n"
                "  SYS.CheckBoxNoClickFromCode = 7\n"
                "  SYS.SendMessage 4, \"call me\"\n"
                "  SYS.SetProcOptionFields \"F1\", , \"VER\"\n"
                "  Run = s\n"
                "End Function\n"),
            "=ann,x,on|22False");
  EXPECT_FALSE(env->m_bScriptCells);
  // The script assigned 7: a nonzero number counts as true.
  EXPECT_TRUE(env->m_bCheckBoxNoClick);
  EXPECT_EQ(host->messages, std::vector<std::string>{"4:call me"});
  // The skipped second argument still takes an empty field, which keeps VER in third place.
  EXPECT_EQ(N(env->m_strProcOptFields.GetText()), N(u"F1\x0001\x0001VER\x0001"));
}

TEST_F(SystemObject, GetConnectionHandsOutTheProviderObjectOfADatabase) {
  AddDatabase(u"Stock");
  // An unknown name gives Nothing without recording an error.
  EXPECT_EQ(Run("Function Run()\n  Run = TypeName(SYS.GetConnection(\"Nowhere\")) & SysErr.Count\nEnd Function\n"),
            "=Nothing0");
  EXPECT_EQ(Run("Function Run()\n  Run = TypeName(SYS.GetConnection(\"Stock\"))\nEnd Function\n"), "=Nothing");
  // The type name reads Nothing for Stock as well, so the database double is what tells this case
  // from the unknown name.
  ASSERT_NE(connectortest::DbDouble::last, nullptr);
  EXPECT_EQ(data->Connection(0)->GetUseCount(), 0);  // the engine keeps no use for the script
}

inline constexpr CLSID kErpConnClsid = "5E2A7C31-0500-4442-4C77-0000000000F3"_guid;
inline constexpr CLSID kWebConnClsid = "5E2A7C31-0500-4442-4C77-0000000000F4"_guid;

TEST_F(SystemObject, GetConnectionServesEnterpriseAndWebServiceConnections) {
  RegisterConnector(u"VexloDataC", kErpConnClsid,
                    [] { return static_cast<IDispatch*>(static_cast<IioERP*>(new connectortest::ErpDouble())); });
  // Filled in when the factory runs, so it stays null if the connector is never created. It is a
  // plain pointer and holds no reference.
  connectortest::WebDouble* web = nullptr;
  RegisterConnector(u"VexloDataF", kWebConnClsid, [&web] {
    web = new connectortest::WebDouble();
    return static_cast<IDispatch*>(static_cast<IioWEB*>(web));
  });
  data->AddConnection(u"5\x0004" u"31\x0004Jde");
  data->AddConnection(u"6\x0004" u"50\x0004Svc");
  data->AddConnection(u"4\x0004" u"21\x0004Host");
  // A screen connection such as Host has no provider object to give: it yields Nothing, again
  // without an error.
  EXPECT_EQ(Run("Function Run()\n"
                "  Run = (SYS.GetConnection(\"Jde\") Is Nothing) & (SYS.GetConnection(\"Svc\") Is Nothing) & "
                "TypeName(SYS.GetConnection(\"Host\")) & SysErr.Count\n"
                "End Function\n"),
            "=FalseFalseNothing0");
  ASSERT_NE(connectortest::ErpDouble::last, nullptr);
  EXPECT_EQ(connectortest::ErpDouble::last->calls, std::vector<std::string>{"connection"});
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(web->connections, 1);
  // Indexes 0 and 1 are Jde and Svc, the two that handed out an object.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(data->Connection(i)->GetUseCount(), 0);
}

}  // namespace

// The engine's own reads through the object: an object record and the ids a
// where text selects come from the host; scripts cannot reach them by name.
TEST_F(SystemObject, ObjectRecordsAndIdsAreReadForTheEngineButNotForScripts) {
  host->records[{15, u"Blue"}] = u"Blue\x0001" u"1\x0002" u"2";
  host->records[{15, u"Black"}] = u"Black";
  host->records[{15, u"Red"}] = u"Red";
  BSTR id = SysAllocString(u"Blue"), where = SysAllocString(u"Id like 'Bl%'");
  // Starting from null makes an output that was never written readable as empty text below, and
  // SysFreeString accepts null.
  BSTR record = nullptr, list = nullptr, missing = nullptr;
  EXPECT_EQ(sys->ReadObjectRecord(15, id, &record), S_OK);
  EXPECT_EQ(N(record ? record : u""), N(u"Blue\x0001" u"1\x0002" u"2"));
  // No record of type 4 has this id. The call still succeeds, so a caller must look at the text
  // and not at the result code to notice a missing record.
  EXPECT_EQ(sys->ReadObjectRecord(4, id, &missing), S_OK);
  EXPECT_EQ(N(missing ? missing : u""), N(u""));
  EXPECT_EQ(sys->SelectObjectIds(15, where, &list), S_OK);
  // Black comes before Blue although it was stored later, and Red does not match the pattern.
  EXPECT_EQ(N(list ? list : u""), N(u"Black\x0001" u"Blue"));
  EXPECT_EQ(host->wheres.back(), u"Id like 'Bl%'");
  for (BSTR b : {id, where, record, list, missing}) SysFreeString(b);
  EXPECT_EQ(Run("Function Run()\n  On Error Resume Next\n  SYS.ReadObjectRecord 15, \"Blue\"\n"
                "  Run = (Err.Number <> 0) & \"\"\nEnd Function\n"),
            "=True");
}
