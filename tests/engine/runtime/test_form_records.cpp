// The record behind a table-bound form: the generated statements, the read
// that spreads a row over the fields, the write at completion with its audit
// entry, and a write that fails keeping the entry on the form.
#include "tests/engine/runtime/FormDialogueUtil.h"

using namespace dialoguetest;

namespace {

// Items: Item (key, text), Qty (number, may not be empty), Descr (text, 10
// characters), then the options prompt (an unbound field). Prompts that hold
// a value are passed over, so a record read goes on to the options prompt.
std::u16string StockForm(const std::u16string& table = u"Items") {
  return FormText(u"Stock", table, 4, 0,
                  {{u"Item", true},
                   {u"Qty", false, false, true, false},
                   {u"Descr", false, true, true, false, 10},
                   {u"Opt", false, true, false, true, 0, false}},
                  {{u"Item", u"", u"", true}, {u"Qty"}, {u"Descr"}, {u"Opt", u"", u"", false, false, 2}});
}

// A database road that keeps the statements it is given and answers with a fixed row.
struct RecordingRoad : CmDataRoad {
  bool ReadRow(const WCHAR* sql, CstrBuf& out) override {
    statements.push_back(sql);
    out.SetText(row.c_str());
    return true;
  }
  bool ReadScalar(const WCHAR* sql, CstrBuf& out) override { return ReadRow(sql, out); }
  bool ExecuteText(const WCHAR* sql) override {
    statements.push_back(sql);
    return true;
  }
  bool MakeListText(const WCHAR*, CstrBuf& list) override {
    list.Empty();
    return false;
  }
  std::u16string row;
  std::vector<std::u16string> statements;
};

struct StockDialogue : Dialogue {
  static appdb::AppDbBuilder& Db() {
    static appdb::AppDbBuilder db;
    db.Form(u"Stock", StockForm()).Form(u"Stock2", StockForm(u"Stock-2024"));
    return db;
  }
  StockDialogue() : Dialogue(Db()) {}
};

}  // namespace

TEST(FormRecords, StatementsCarryTheUsersTextAsLiterals) {
  struct Case {
    const char* name;
    const char16_t* form;
    std::u16string row;  // what the read finds
    std::vector<std::pair<LONG, std::u16string>> after;  // values set after the read
    std::u16string select, write;
  } cases[] = {
      {"update of the changed field", u"Stock", u"A1\x01" u"3\x01" u"Bolt", {{2, u"5"}},
       u"select * from Items where  Item = 'A1'", u"update Items set Qty=5 where Item = 'A1'"},
      {"insert without a row", u"Stock", u"", {{2, u"5"}},
       u"select * from Items where  Item = 'A1'", u"insert into Items (Item, Qty, Descr) values ('A1', 5, ' ')"},
      {"empty number and cut text", u"Stock", u"", {{2, u""}, {3, u"Longer than ten"}},
       u"select * from Items where  Item = 'A1'",
       u"insert into Items (Item, Qty, Descr) values ('A1', 0, 'Longer tha')"},
      {"a table name that needs quotes", u"Stock2", u"", {{2, u"1"}},
       u"select * from 'Stock-2024' where  Item = 'A1'",
       u"insert into 'Stock-2024' (Item, Qty, Descr) values ('A1', 1, ' ')"},
      {"apostrophes in values", u"Stock", u"", {{2, u"2"}, {3, u"it's"}},
       u"select * from Items where  Item = 'A1'", u"insert into Items (Item, Qty, Descr) values ('A1', 2, 'it''s')"},
      {"a number field given text", u"Stock", u"", {{2, u"1 or 1=1"}},
       u"select * from Items where  Item = 'A1'",
       u"insert into Items (Item, Qty, Descr) values ('A1', '1 or 1=1', ' ')"},
  };
  for (const Case& c : cases) {
    StockDialogue d;
    RecordingRoad road;
    road.row = c.row;
    d.Env().m_pDataRoad = &road;
    ASSERT_TRUE(d.Open(c.form)) << c.name;
    d.Enter(u"A1");  // the last key field filled: the record is read
    for (auto& [field, text] : c.after) d.Env().SetFieldValue(field, text.c_str());
    EXPECT_TRUE(d.Env().SaveFormRecord()) << c.name;
    ASSERT_EQ(road.statements.size(), 2u) << c.name;
    EXPECT_EQ(road.statements[0], c.select) << c.name;
    EXPECT_EQ(road.statements[1], c.write) << c.name;
    d.Env().m_pDataRoad = nullptr;
  }
}

TEST(FormRecords, HostileAndQuotedKeysReadOnlyTheirOwnRow) {
  StockDialogue d;
  d.UseDatabase({u"create table Items (Item text, Qty int, Descr text)",
                 u"insert into Items values ('A1', 3, 'Bolt')",
                 u"insert into Items values ('O''Brien', 1, 'Irish')"});
  ASSERT_TRUE(d.Open(u"Stock"));
  d.Enter(u"x' or '1'='1");
  EXPECT_EQ(d.Value(2), u"");
  EXPECT_EQ(d.Value(3), u"");
  d.Env().m_bSqlSafe = true;
  d.Forms().ClearValues(false);
  d.Env().m_nCurrentPrompt = 1;
  // With the SQL-safe option the prompt holds the doubled form; the read takes it back.
  d.Enter(u"O''Brien");
  EXPECT_EQ(d.Value(2), u"1");
  EXPECT_EQ(d.Value(3), u"Irish");
}

TEST(FormRecords, AFilledKeyReadsTheRecordAndCompletionWritesItWithAnAuditRow) {
  StockDialogue d;
  d.UseDatabase({u"create table Items (Item text, Qty int, Descr text)",
                 u"insert into Items values ('A1', 3, 'Bolt')"});
  RecordingAudit audit;
  d.Env().m_pAuditLog = &audit;
  d.Env().m_nAuditSql = 2;
  ASSERT_TRUE(d.Open(u"Stock"));
  d.Enter(u"A1");
  EXPECT_EQ(d.Value(2), u"3");
  EXPECT_EQ(d.Value(3), u"Bolt");
  EXPECT_EQ(d.Env().m_nCurrentPrompt, 4);  // the filled prompts were passed over
  ASSERT_TRUE(d.Env().GotoPrompt(2, true, false));  // as a click on Qty does
  d.Settle();
  EXPECT_EQ(d.Env().m_nCurrentPrompt, 2);
  d.Enter(u"5");
  EXPECT_EQ(d.Env().m_nCurrentPrompt, 4);
  d.Enter(u"F");  // the options prompt: the form is completed
  EXPECT_EQ(d.Query(u"select Qty, Descr from Items where Item = 'A1'"), u"5\x01" u"Bolt");
  ASSERT_EQ(audit.entries.size(), 1u);
  EXPECT_EQ(audit.entries[0].level, 2);
  EXPECT_EQ(audit.entries[0].source, u"Local");
  EXPECT_EQ(audit.entries[0].text, u"update Items set Qty=5 where Item = 'A1'");
  // Cleared for the next entry, the values kept as the last ones.
  EXPECT_EQ(d.Value(1), u"");
  EXPECT_EQ(std::u16string(d.Forms().GetField(1)->last.GetText()), u"A1");
  EXPECT_EQ(d.Env().m_nCurrentPrompt, 1);
  EXPECT_FALSE(d.Env().m_bHold);
}

TEST(FormRecords, AWriteThatFailsKeepsTheFormAndItsValuesAndSaysSo) {
  StockDialogue d;
  d.UseDatabase({u"create table Items (Item text, Qty int, Descr text)", u"pragma query_only = on"});
  RecordingAudit audit;
  d.Env().m_pAuditLog = &audit;
  d.Env().m_nAuditSql = 1;
  ASSERT_TRUE(d.Open(u"Stock"));
  d.Enter(u"O'Brien");
  d.Enter(u"7");
  d.Enter(u"Irish");
  d.Enter(u"F");
  EXPECT_TRUE(Logged("Unable to process this transaction!"));
  EXPECT_EQ(d.Value(1), u"O'Brien");
  EXPECT_EQ(d.Value(2), u"7");
  EXPECT_EQ(d.Value(3), u"Irish");
  EXPECT_TRUE(d.Env().m_bHold);
  EXPECT_EQ(d.Env().m_nCurrentPrompt, 4);  // back on the options prompt
  EXPECT_TRUE(audit.entries.empty());
  EXPECT_EQ(d.Query(u"select count(*) from Items"), u"0");
  // Once the database takes writes again the same entry goes through.
  ASSERT_TRUE(d.conn->Execute(u"pragma query_only = off"));
  d.Enter(u"F");
  EXPECT_EQ(d.Query(u"select Item, Qty, Descr from Items"), u"O'Brien\x01" u"7\x01" u"Irish");
  EXPECT_EQ(d.Value(1), u"");
}

TEST(AuditLog, OnlyChangesAreLoggedAndAMissingLogIsReported) {
  CmEnvironment env;
  RecordingAudit audit;
  env.m_pAuditLog = &audit;
  env.m_nAuditSql = 1;
  env.AuditSql(u"select * from updates", u"Local");  // holds "update"
  env.AuditSql(u"select 1", u"Local");
  env.AuditSql(u"DELETE from t", u"Local");
  ASSERT_EQ(audit.entries.size(), 2u);
  EXPECT_EQ(audit.entries[0].text, u"select * from updates");
  EXPECT_EQ(audit.entries[1].text, u"DELETE from t");
  env.m_nAuditSql = 0;
  env.AuditSql(u"delete from t", u"Local");
  EXPECT_EQ(audit.entries.size(), 2u);

  env.m_nAuditCalls = 3;
  SAFEARRAY* data = SafeArrayCreateVector(VT_VARIANT, 0, 3);
  env.AuditCall(u"Erp", u"GetStock", u"", data);
  ASSERT_EQ(audit.entries.size(), 3u);
  EXPECT_EQ(audit.entries[2].params, u"Param1\x02Param2\x02Param3");  // one name per element
  EXPECT_EQ(audit.entries[2].text, u"GetStock");
  EXPECT_EQ(audit.entries[2].count, 3);

  audit.answer = CmAuditLog::Reach::kNotConfigured;
  env.AuditCall(u"Erp", u"GetStock", u"A", data);
  EXPECT_EQ(env.m_nAuditCalls, 0);  // not configured: off for the session
  env.m_nAuditMacros = 1;
  audit.answer = CmAuditLog::Reach::kUnavailable;
  env.AuditMacro(u"Ship", u"Local", u"Qty", data);
  EXPECT_TRUE(Logged("Audit Log database not available"));
  EXPECT_EQ(env.m_nAuditMacros, 1);
  SafeArrayDestroy(data);
}

TEST(HostScreenPrompt, ReadingItsScreenIsAskedForAtTheOpeningAndAtAnAttach) {
  static appdb::AppDbBuilder db;
  db.Form(u"Green", FormText(u"Green", u"", 0, 0, {{u"Item"}, {u"Host", false, true, false, true, 0, false}},
                             {{u"Item"}, {u"Host", u"", u"", false, false, vxHostScreen}}));
  Dialogue d(db);
  ASSERT_TRUE(d.Forms().LoadForm(u"Green"));
  for (LONG i = 0; i <= d.Forms().LastPrompt(); ++i) d.Forms().GetPrompt(i)->ResetLayout();
  // Whether a prompt has queued the scrape property (entries: id, index, sub-index in 2 bytes).
  auto asked = [&](LONG n) {
    const CbyteBuf& q = d.Forms().GetPrompt(n)->ChangeQueue();
    for (LONG i = 0; i + 4 <= q.GetLength(); i += 4)
      if (q.GetBuffer()[i] == PROP_HOST_SCRAPE) return true;
    return false;
  };
  d.Env().OpenForm();
  ASSERT_EQ(d.Forms().Screen().HostScreenPrompt(), 2);
  EXPECT_TRUE(asked(2));
  EXPECT_FALSE(asked(1));
  // An attach (system message 9) asks again.
  d.Forms().GetPrompt(2)->ResetLayout();
  d.Env().m_ScriptHost.QueueSystemMessage(9, 0, 0);
  d.Env().m_ScriptHost.ProcessSystemMessages();
  EXPECT_TRUE(asked(2));
}
