// Helpers of the form dialogue tests: form records with bound fields and text
// box prompts (defaults, edits, key, required), an engine with that form
// loaded and entered, typing and Enter, the pending go-to performed as the
// main loop would, a SQLite database behind the DB object, and an audit log
// that keeps what it is given.
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "data/CDBConn.h"
#include "data/CDBConnRecord.h"
#include "engine/runtime/CmForms.h"
#include "engine/script/classes/CvbaDB.h"
#include "platform/kernel/File.h"
#include "tests/engine/runtime/EngineTestUtil.h"

namespace dialoguetest {

using namespace enginetest;

struct Field {
  std::u16string name;
  bool key = false;
  bool text = true;
  bool updatable = true;
  bool mayBeEmpty = true;
  int length = 0;
  bool bound = true;
};

struct TextPrompt {
  std::u16string name;
  std::u16string defaults{};
  std::u16string edits{};
  bool key = false;
  bool required = false;
  int type = 1;  // 1 text box, 2 options prompt
  std::u16string valTable{};  // the table the value must be found in, and its column
  std::u16string valField{};
};

inline std::u16string Num(long n) { return Utf8ToUtf16(std::to_string(n)); }

// A form record: properties (title, table in attribute 6, kind 7, mode 8), one
// field record per field, a graphic layout, the form prompt, then prompt n
// bound to field n.
inline std::u16string FormText(const std::u16string& title, const std::u16string& table, int kind, int mode,
                               const std::vector<Field>& fields, const std::vector<TextPrompt>& prompts) {
  const std::u16string A(1, u'\x01'), V(1, u'\x02'), G(1, u'\x04');
  std::u16string s = title + A + A + A + A + A + table + A + Num(kind) + A + Num(mode) + G;
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    if (i) s += A;
    s += (f.bound ? u"1" : u"0") + V + Num(static_cast<long>(i + 1)) + V + f.name + V + f.name + V + u"0" + V +
         Num(f.length) + V + (f.key ? u"1" : u"0") + V + (f.text ? u"1" : u"0") + V + (f.updatable ? u"1" : u"0") +
         V + (f.mayBeEmpty ? u"1" : u"0") + V + u"0" + V + u"0" + V + u"0";
  }
  s += G + u"Graphic" + V + u"1" + V + u"240" + V + u"320" + V + u"0" + V + u"0";
  s += G + u"0" + V + u"Form" + V + u"0" + A + title;
  for (size_t i = 0; i < prompts.size(); ++i) {
    const TextPrompt& p = prompts[i];
    s += G + Num(p.type) + V + p.name + V + Num(static_cast<long>(i + 1)) + V + p.defaults + V + p.edits + V + V +
         p.valTable + V + p.valField + V + (p.key ? u"1" : u"0") + V + u"0" + V + (p.required ? u"1" : u"0") + V + u"0" + A + p.name;
  }
  return s;
}

// An audit log that keeps its entries and answers as told.
struct RecordingAudit : CmAuditLog {
  struct Entry {
    LONG level;
    std::u16string source, text, params;
    LONG count;
  };
  Reach LogSql(LONG level, const WCHAR* source, const WCHAR* sql) override {
    if (answer == Reach::kWritten) entries.push_back({level, source, sql, u"", 0});
    return answer;
  }
  Reach LogTransaction(LONG level, const WCHAR* source, const WCHAR* tranId, const WCHAR* params,
                       SAFEARRAY* data) override {
    if (answer == Reach::kWritten)
      entries.push_back({level, source, tranId, params, data ? static_cast<LONG>(data->rgsabound[0].cElements) : 0});
    return answer;
  }
  Reach answer = Reach::kWritten;
  std::vector<Entry> entries;
};

// The engine with one form loaded and its first prompt entered.
struct Dialogue {
  explicit Dialogue(appdb::AppDbBuilder& db) {
    EXPECT_TRUE(db.Build());
    e = vx::ComPtr<ioMC>::Adopt(new ioMC());
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(e->Init(0, 0, &ok), S_OK);
    RunPendingStart(Env());
    Env().m_pForms = std::make_unique<CmForms>(&Env());
  }
  ~Dialogue() {
    if (dbObject) dbObject->Attach(nullptr);
    dbObject.Reset();
    Env().m_pAuditLog = nullptr;
    ShutDownAndDrain(e.Get());
  }
  CmEnvironment& Env() { return e->Environment(); }
  CmForms& Forms() { return *Env().m_pForms; }

  bool Open(const WCHAR* name) {
    if (!Forms().LoadForm(name)) return false;
    Env().OpenForm();
    Settle();
    return true;
  }
  // The main loop's part: pending go-tos performed until none is left.
  void Settle() {
    for (int i = 0; i < 50 && Env().m_nPendingAction == kActGoToPrompt; ++i) {
      Env().m_nPendingAction = kActNone;
      Env().PerformGoTo();
    }
  }
  CmPrompt* Current() { return Env().PromptAt(0); }
  std::u16string Value(LONG field) { return Forms().GetFieldValue(field); }
  // Types a whole value into the current prompt and presses Enter.
  void Enter(const std::u16string& text) {
    Current()->SetEditText(text.c_str(), -1);
    Env().NextPrompt();
    Settle();
  }
  // A SQLite database behind the DB object as its only user database.
  void UseDatabase(const std::vector<const char16_t*>& statements) {
    CreateDirectoryW(u"\\data", nullptr);
    CDBConnRecord rec;
    rec.SetInt(CDBConnRecord::kSubtype, 6);
    rec.SetInt(CDBConnRecord::kEngineType, 3);
    rec.SetField(CDBConnRecord::kDatabaseFile, u"\\data\\dialogue.db");
    conn.reset(CDBConn::Create(3, nullptr));
    ASSERT_TRUE(conn && conn->Create(true, CstrBuf(rec.GetText())));
    for (const char16_t* s : statements) ASSERT_TRUE(conn->Execute(s)) << Utf16ToUtf8(s);
    dbObject = vx::ComPtr<CvbaDB>::Adopt(new CvbaDB());
    dbObject->Attach(&Env());
    dbObject->AddConnection(1, u"Local", CvbaDB::kKindUserDb, std::make_unique<CvbaDbEngineConnector>(conn.get()));
  }
  // The first row of a query on the test database (U+0001 between columns).
  std::u16string Query(const WCHAR* sql) {
    CstrBuf row;
    EXPECT_TRUE(dbObject->ReadRow(sql, row));
    return row.GetText();
  }

  vx::ComPtr<ioMC> e;
  std::unique_ptr<CDBConn> conn;
  vx::ComPtr<CvbaDB> dbObject;
};

}  // namespace dialoguetest
