// The engine-neutral layer's cases run over every engine: SQLite files
// (engine type 3), the OLE DB engine over the registered provider (2) and the
// desktop ADO engine over our ADO stand-in (0). Each engine is made by the
// factory from its own kind of connection record, and is used only through
// the CDBConn family, as the callers use it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "data/CDBConn.h"
#include "data/CDBConnRecord.h"
#include "platform/base/Utf16.h"
#include "tests/platform/oledb/OleDbTestUtil.h"

namespace {

// Null turns into empty text, so a getter may give either for a missing field and still pass.
std::string U8(const WCHAR* t) { return Utf16ToUtf8(t ? t : u""); }
// The name is the same for the three engines, because gtest puts the type in the suite name. The
// file extensions .db, .sdf and .ado keep their files apart.
std::u16string TestName() { return Utf8ToUtf16(::testing::UnitTest::GetInstance()->current_test_info()->name()); }

struct SQLiteEngine {
  static constexpr int kType = 3;
  static std::u16string File(const std::u16string& name) { return u"\\data\\" + name + u".db"; }
  static void Fill(CDBConnRecord& rec, const std::u16string& name) {
    rec.SetInt(CDBConnRecord::kSubtype, 6);
    rec.SetField(CDBConnRecord::kDatabaseFile, File(name).c_str());
  }
};

struct OleDbEngine {
  static constexpr int kType = 2;
  static std::u16string File(const std::u16string& name) { return u"\\data\\" + name + u".sdf"; }
  static void Fill(CDBConnRecord& rec, const std::u16string& name) {
    rec.SetInt(CDBConnRecord::kSubtype, 7);
    rec.SetField(CDBConnRecord::kDatabaseFile, File(name).c_str());
  }
};

// This engine gets its file inside a connection text, not in the database file field the other two
// fill.
struct AdoEngine {
  static constexpr int kType = 0;
  static std::u16string File(const std::u16string& name) { return u"\\data\\" + name + u".ado"; }
  static void Fill(CDBConnRecord& rec, const std::u16string& name) {
    rec.SetInt(CDBConnRecord::kSubtype, 6);
    std::u16string text = u"Provider=Microsoft.SQLSERVER.CE.OLEDB.3.5;Data Source=" + File(name);
    rec.SetField(CDBConnRecord::kConnectionText, text.c_str());
  }
};

// Gives each test a new database and one recordset on the engine under test. Exec and Rows go
// through that engine, while Count goes to the file by its Linux path, so it shows what has really
// reached the file.
template <class Engine>
class Engines : public oledbtest::ProviderTest {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    CDBConn::SetBuild(CDBBuild::kDesktop);  // every engine, ADO among them
    CDBConnRecord rec;
    rec.SetInt(CDBConnRecord::kEngineType, Engine::kType);
    Engine::Fill(rec, TestName());
    conn.reset(CDBConn::Create(Engine::kType, nullptr));
    // A fatal failure here makes gtest skip the test body, so the tests can use conn and rs
    // without checking them.
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->Create(false, CstrBuf(rec.GetText()))) << U8(conn->GetErrorText());
    rs.reset(conn->CreateRecordset());
    ASSERT_TRUE(rs);
  }
  void TearDown() override {
    // The recordset goes before the connection that created it. The build setting is static and
    // would carry over into later tests, so it is put back as well.
    rs.reset();
    conn.reset();
    CDBConn::SetBuild(CDBBuild::kDevice);
    ProviderTest::TearDown();
  }
  // A fatal assertion leaves only this helper; the test that called it runs on after the failure
  // is recorded.
  void Exec(const char16_t* sql) { ASSERT_TRUE(conn->Execute(sql)) << U8(sql); }
  // Fields are parted by \x02 and rows by \x01, with nothing after the last row. The marker for a
  // failed open keeps it distinct from an empty result, which gives "". Closing at the end frees
  // the shared recordset for the next query.
  std::string Rows(const char16_t* sql) {
    if (!rs->Open(conn.get(), sql, 3, 1, kOpenStatement)) return "<open failed>";
    CstrBuf out;
    rs->GetRows(out);
    rs->Close();
    return U8(out.GetBuffer());
  }
  int Count(const char* table) { return oledbtest::CountRows(vx::DeviceToLinuxPath(Engine::File(TestName()).c_str()), table); }

  std::unique_ptr<CDBConn> conn;
  std::unique_ptr<CDBRecordset> rs;
};

using EngineTypes = ::testing::Types<SQLiteEngine, OleDbEngine, AdoEngine>;
// Puts the engine's name in the test names, as in Engines/SQLite, where gtest would otherwise show
// an index.
class EngineNames {
 public:
  template <class T>
  static std::string GetName(int) {
    if (T::kType == 3) return "SQLite";
    return T::kType == 2 ? "OleDb" : "Ado";
  }
};
TYPED_TEST_SUITE(Engines, EngineTypes, EngineNames);

}  // namespace

TYPED_TEST(Engines, ReadsFieldsByNumberAndName) {
  // The fixture is a dependent base class in a typed test, so its members are found only through
  // this->.
  this->Exec(u"CREATE TABLE t (a int, b nvarchar(20), c float)");
  this->Exec(u"INSERT INTO t VALUES (42, 'forty-two', 2.5)");
  auto& rs = *this->rs;
  ASSERT_TRUE(rs.Open(this->conn.get(), u"SELECT a, b, c FROM t", 3, 1, kOpenStatement));
  ASSERT_EQ(rs.GetFieldCount(), 3);
  CstrBuf names;
  rs.GetFieldNames(names);
  // The literal is split because a \x escape takes in each hexadecimal digit that follows: "\x02b"
  // would be the single character 0x2B.
  EXPECT_EQ(U8(names.GetBuffer()), "a\x02" "b\x02" "c");
  ASSERT_FALSE(rs.IsEOF());
  // LONG{0} names the overload by number outright; a bare 0 is also a null pointer constant, which
  // would fit the overload by name.
  EXPECT_EQ(rs.GetLong(LONG{0}), 42);
  EXPECT_EQ(rs.GetLong(u"a"), 42);
  EXPECT_EQ(U8(rs.GetString(u"b", false)), "forty-two");
  VARIANT v;
  VariantInit(&v);
  ASSERT_TRUE(rs.GetValue(LONG{2}, &v, false));
  EXPECT_EQ(v.vt, VT_R8);
  EXPECT_DOUBLE_EQ(v.dblVal, 2.5);
  VariantClear(&v);
  // A name the result does not have reads as nothing and changes nothing.
  EXPECT_EQ(rs.GetLong(u"nosuch"), 0);
  EXPECT_EQ(U8(rs.GetString(u"nosuch", false)), "");
  EXPECT_FALSE(rs.GetValue(u"nosuch", &v, false));
  EXPECT_EQ(rs.GetLong(LONG{0}), 42);
  rs.MoveNext();
  EXPECT_TRUE(rs.IsEOF());
}

TYPED_TEST(Engines, GetRowsTexts) {
  this->Exec(u"CREATE TABLE g (a nvarchar(10), b nvarchar(10), c nvarchar(10))");
  EXPECT_EQ(this->Rows(u"SELECT * FROM g"), "");
  this->Exec(u"INSERT INTO g VALUES ('first', '', 'third')");
  EXPECT_EQ(this->Rows(u"SELECT * FROM g"), "first\x02\x02third");
  this->Exec(u"INSERT INTO g VALUES ('x', NULL, 'z')");
  // NULL and '' give the same empty field, so this text cannot tell them apart.
  EXPECT_EQ(this->Rows(u"SELECT * FROM g"), "first\x02\x02third\x01x\x02\x02z");
}

TYPED_TEST(Engines, AddNewThroughATableWritesTheRow) {
  this->Exec(u"CREATE TABLE t (id int, name nvarchar(40), memo ntext)");
  auto& rs = *this->rs;
  ASSERT_TRUE(rs.Open(this->conn.get(), u"t", 3, 3, kOpenTable));
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE(rs.AddNew());
    ASSERT_TRUE(rs.SetLong(u"id", i));
    ASSERT_TRUE(rs.SetString(u"name", i == 1 ? u"O'Brien" : u"Smith"));
    ASSERT_TRUE(rs.SetString(u"memo", u"a long text"));
    ASSERT_TRUE(rs.Update());
  }
  // Rows opens the same recordset again, so the table has to be closed first.
  rs.Close();
  EXPECT_EQ(this->Count("t"), 2);
  EXPECT_EQ(this->Rows(u"SELECT id, name, memo FROM t ORDER BY id"), "1\x02O'Brien\x02" "a long text\x01" "2\x02Smith\x02" "a long text");
}

TYPED_TEST(Engines, FindReopensOnTheMatchingRowsWithApostrophesKept) {
  this->Exec(u"CREATE TABLE t (id int, name nvarchar(40))");
  this->Exec(u"INSERT INTO t VALUES (1, 'O''Brien'), (2, 'Smith')");
  auto& rs = *this->rs;
  ASSERT_TRUE(rs.Open(this->conn.get(), u"SELECT * FROM t", 3, 1, kOpenStatement));
  // One criterion takes four entries: the column, the raw value and the two quotes to put around
  // it. The apostrophe is passed undoubled, and the number in the next criterion gets empty
  // quotes.
  const WCHAR* match[] = {u"name", u"O'Brien", u"'", u"'"};
  ASSERT_TRUE(rs.Find(u"t", 1, match));
  EXPECT_EQ(rs.GetLong(u"id"), 1);
  const WCHAR* none[] = {u"id", u"3", u"", u""};
  EXPECT_FALSE(rs.Find(u"t", 1, none));
  EXPECT_EQ(this->Count("t"), 2);
}

TYPED_TEST(Engines, TransactionsRollBackAndCommit) {
  this->Exec(u"CREATE TABLE t (a int)");
  ASSERT_TRUE(this->conn->BeginTrans());
  this->Exec(u"INSERT INTO t VALUES (1)");
  ASSERT_TRUE(this->conn->RollbackTrans());
  EXPECT_EQ(this->Count("t"), 0);
  ASSERT_TRUE(this->conn->BeginTrans());
  this->Exec(u"INSERT INTO t VALUES (2)");
  ASSERT_TRUE(this->conn->CommitTrans());
  // One row means that only the committed insert is there; a rollback that had kept its row would
  // make it two.
  EXPECT_EQ(this->Count("t"), 1);
}

TYPED_TEST(Engines, AFailingStatementIsReportedWithItsReason) {
  EXPECT_FALSE(this->conn->Execute(u"INSERT INTO nowhere VALUES (1)"));
  LONG native = 0, code = 0;
  CstrBuf text;
  this->conn->GetError(true, native, code, text);
  // The two sources are joined because the test does not fix which of them carries the reason for
  // a given engine. The result of GetError is not checked here.
  std::string reason = U8(text.GetBuffer()) + U8(this->conn->GetErrorText());
  EXPECT_NE(reason.find("no such table"), std::string::npos) << reason;
}

TYPED_TEST(Engines, SchemaListsTablesAndColumnsInOrder) {
  this->Exec(u"CREATE TABLE orders (z int, a nvarchar(30), m float)");
  this->Exec(u"CREATE TABLE items (k int)");
  std::unique_ptr<CDBSchema> schema(this->conn->CreateSchema());
  ASSERT_TRUE(schema);
  ASSERT_TRUE(schema->Open(this->conn.get(), kSchemaTables, 0, nullptr));
  CstrBuf s, n, t, d;
  std::vector<std::string> tables;
  while (schema->GetTables(s, n, t, d)) tables.push_back(U8(n.GetBuffer()));
  std::sort(tables.begin(), tables.end());  // each engine keeps its own order
  EXPECT_EQ(tables, (std::vector<std::string>{"items", "orders"}));

  // Restrictions go by position, as in OLE DB: catalog, schema, table. Null leaves a position
  // open.
  const WCHAR* restrictions[] = {nullptr, nullptr, u"orders"};
  ASSERT_TRUE(schema->Open(this->conn.get(), kSchemaColumns, 3, restrictions));
  std::vector<std::string> columns;
  LONG type = 0, type2 = 0, length = 0, precision = 0, scale = 0, nullable = 0, flags = 0;
  while (schema->GetColumns(n, d, type, type2, length, precision, scale, nullable, flags)) {
    columns.push_back(U8(n.GetBuffer()));
    EXPECT_EQ(type, type2);  // sizes and flags are each engine's own
  }
  // The names were declared out of alphabetical order, so a sorted list would fail here.
  EXPECT_EQ(columns, (std::vector<std::string>{"z", "a", "m"}));
}

TYPED_TEST(Engines, ClosedConnectionRefusesWork) {
  ASSERT_TRUE(this->conn->Close());
  EXPECT_FALSE(this->conn->IsOpen());
  EXPECT_FALSE(this->conn->Execute(u"CREATE TABLE t (a int)"));
  EXPECT_FALSE(this->conn->BeginTrans());
  EXPECT_FALSE(this->rs->Open(this->conn.get(), u"SELECT 1", 3, 1, kOpenStatement));
}

TYPED_TEST(Engines, TypeMacrosFollowTheSourcesName) {
  CstrBuf name;
  ASSERT_TRUE(this->conn->GetDBMSName(name));
  EXPECT_EQ(U8(name.GetBuffer()), "SQLite");
  // Only the type words are replaced; the length in brackets stays as written.
  CstrBuf sql(u"create table x (a %nvarchar%(10), b %ntext%, c %image%)");
  this->conn->ExpandTypeMacros(sql);
  EXPECT_EQ(U8(sql.GetBuffer()), "create table x (a varchar(10), b clob, c blob)");
}
