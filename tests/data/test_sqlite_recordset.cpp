#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include <sys/wait.h>
#include <unistd.h>

#include "DataTestUtil.h"
#include "data/CDBCrypt.h"
#include "data/CSQLiteRecordset.h"

using namespace datatest;

namespace {

const LONG kF0 = 0, kF1 = 1, kF2 = 2;

class RecordsetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    ASSERT_TRUE(CreateDb(conn, Utf8ToUtf16(std::string("rs_") + info->name())));
    ASSERT_TRUE(conn.Execute(u"create table t (a int, b varchar(20))"));
    rs.reset(static_cast<CSQLiteRecordset*>(conn.CreateRecordset()));
    ASSERT_TRUE(rs);
  }
  // The rows of a query through a fresh recordset, as GetRows gives them.
  std::string Rows(const WCHAR* sql, CSQLiteConn* on = nullptr) {
    CSQLiteRecordset r(CSQLiteConn::kBusyTimeout);
    if (!r.Open(on ? on : &conn, sql, 3, 1, -1)) return "<failed>";
    CstrBuf out;
    r.GetRows(out);
    return U8(out.GetBuffer());
  }
  CSQLiteConn conn;
  std::unique_ptr<CSQLiteRecordset> rs;
};

TEST_F(RecordsetTest, AddNewInsertsThroughTheGeneratedStatement) {
  ASSERT_TRUE(rs->Open(&conn, u"t", 2, 3, 2));  // a bare table name
  EXPECT_TRUE(rs->IsEOF());
  EXPECT_EQ(rs->GetFieldCount(), 2);
  SqlRecorder rec(conn.GetHandle());
  EXPECT_TRUE(rs->AddNew());
  EXPECT_FALSE(rs->AddNew());  // already adding
  EXPECT_TRUE(rs->SetLong(u"A", 5));
  EXPECT_TRUE(rs->SetString(u"b", u"it's"));
  EXPECT_TRUE(rs->Update());
  EXPECT_TRUE(rec.Saw("INSERT INTO \"main\".\"t\" (a, b) VALUES (?, ?)"));
  EXPECT_EQ(Rows(u"select a, b from t"), "5\x02it's");
}

TEST_F(RecordsetTest, UpdateAndDeleteAddressTheRowById) {
  ASSERT_TRUE(conn.Execute(u"insert into t (rowid, a, b) values (7, 1, 'one')"));
  ASSERT_TRUE(conn.Execute(u"insert into t (rowid, a, b) values (8, 2, 'two')"));
  ASSERT_TRUE(rs->Open(&conn, u"select a, b from t where a = 1", 3, 3, -1));
  ASSERT_TRUE(rs->IsUpdatable());
  EXPECT_EQ(rs->GetRowId(), 7);
  SqlRecorder rec(conn.GetHandle());
  EXPECT_TRUE(rs->SetString(kF1, u"uno"));
  EXPECT_TRUE(rs->Update());
  EXPECT_TRUE(rec.Saw("UPDATE \"main\".\"t\" Set a=?, b=? WHERE rowid = 7"));
  EXPECT_EQ(Rows(u"select rowid, a, b from t"), "7\x02" "1\x02uno\x01" "8\x02" "2\x02two");
  EXPECT_TRUE(rs->Delete());
  EXPECT_TRUE(rec.Saw("DELETE FROM \"main\".\"t\" WHERE rowid=7"));
  EXPECT_EQ(Rows(u"select rowid, a, b from t"), "8\x02" "2\x02two");
}

// The row identifier is read from the row only when a write needs it: a
// write after a walk addresses the row the walk stands on, a new row has none,
// and past the end there is none.
TEST_F(RecordsetTest, WritesAfterAWalkAddressTheCurrentRow) {
  for (int id = 7; id <= 9; ++id)
    ASSERT_TRUE(conn.Execute(WFormatString(u"insert into t (rowid, a, b) values (%d, %d, 'x')", id, id).c_str()));
  ASSERT_TRUE(rs->Open(&conn, u"select a, b from t order by a", 3, 3, -1));
  ASSERT_TRUE(rs->MoveNext());
  ASSERT_TRUE(rs->MoveNext());
  SqlRecorder rec(conn.GetHandle());
  EXPECT_TRUE(rs->SetString(kF1, u"nine"));
  EXPECT_TRUE(rs->Update());
  EXPECT_TRUE(rec.Saw("UPDATE \"main\".\"t\" Set a=?, b=? WHERE rowid = 9"));
  EXPECT_EQ(rs->GetRowId(), 9);
  EXPECT_TRUE(rs->AddNew());
  EXPECT_EQ(rs->GetRowId(), 0);  // the new row has no identifier yet
  EXPECT_TRUE(rs->SetLong(kF0, 10));
  EXPECT_TRUE(rs->Update());
  EXPECT_FALSE(rs->MoveNext());
  EXPECT_EQ(rs->GetRowId(), 0);
  EXPECT_EQ(Rows(u"select rowid, a, b from t"), "7\x02" "7\x02x\x01" "8\x02" "8\x02x\x01" "9\x02" "9\x02nine\x01" "10\x02" "10\x02");
}

TEST_F(RecordsetTest, RowIdsBeyond32BitsAreKeptWhole) {
  // 2^32 + 7 would be row 7 if the identifier were cut to 32 bits.
  ASSERT_TRUE(conn.Execute(u"insert into t (rowid, a, b) values (7, 1, 'low')"));
  ASSERT_TRUE(conn.Execute(u"insert into t (rowid, a, b) values (4294967303, 2, 'high')"));
  ASSERT_TRUE(rs->Open(&conn, u"select a, b from t where a = 2", 3, 3, -1));
  EXPECT_EQ(rs->GetRowId(), 4294967303LL);
  SqlRecorder rec(conn.GetHandle());
  EXPECT_TRUE(rs->SetString(u"b", u"HIGH"));
  EXPECT_TRUE(rs->Update());
  EXPECT_TRUE(rec.Saw("UPDATE \"main\".\"t\" Set a=?, b=? WHERE rowid = 4294967303"));
  EXPECT_EQ(Rows(u"select rowid, b from t"), "7\x02low\x01" "4294967303\x02HIGH");
  EXPECT_TRUE(rs->Delete());
  EXPECT_EQ(Rows(u"select rowid, b from t"), "7\x02low");
}

// Tables and columns may carry names that are SQL keywords; the generated
// statements must still address them.
TEST_F(RecordsetTest, KeywordNamesAreQuotedInGeneratedStatements) {
  ASSERT_TRUE(conn.Execute(u"create table \"order\" (\"group\" int, a text)"));
  ASSERT_TRUE(conn.Execute(u"insert into \"order\" values (1, 'x')"));
  for (const WCHAR* sql : {u"select * from [order]", u"select \"group\", a from \"order\""}) {
    ASSERT_TRUE(rs->Open(&conn, sql, 3, 3, -1)) << U8(sql);
    EXPECT_TRUE(rs->IsUpdatable()) << U8(sql);
  }
  EXPECT_TRUE(rs->SetLong(u"group", 2));
  EXPECT_TRUE(rs->Update());
  EXPECT_TRUE(rs->AddNew());
  EXPECT_TRUE(rs->SetLong(u"group", 3));
  EXPECT_TRUE(rs->SetString(u"a", u"y"));
  EXPECT_TRUE(rs->Update());
  EXPECT_EQ(Rows(u"select \"group\", a from \"order\" order by rowid"), "2\x02x\x01" "3\x02y");
  ASSERT_TRUE(rs->Open(&conn, u"select * from [order] where \"group\" = 2", 3, 3, -1));
  EXPECT_TRUE(rs->Delete());
  EXPECT_EQ(Rows(u"select \"group\", a from \"order\""), "3\x02y");
}

// A write-back reaches only the stored columns the result columns come from:
// a joined, computed or renamed column must not overwrite the column of the
// row's table that carries its result name.
TEST_F(RecordsetTest, WritesBackOnlyColumnsOfTheRowsTable) {
  ASSERT_TRUE(conn.Execute(u"insert into t values (1, 'keep')"));
  ASSERT_TRUE(conn.Execute(u"create table u (k int, b varchar(20))"));
  ASSERT_TRUE(conn.Execute(u"insert into u values (1, 'other')"));
  ASSERT_TRUE(rs->Open(&conn, u"select t.a, u.b from t join u on t.a = u.k", 3, 3, -1));
  EXPECT_FALSE(rs->IsUpdatable());
  EXPECT_TRUE(rs->SetLong(u"a", 9));
  EXPECT_FALSE(rs->Update());
  EXPECT_EQ(Rows(u"select a, b from t"), "1\x02keep");

  ASSERT_TRUE(rs->Open(&conn, u"select a, a*100 as b from t", 3, 3, -1));
  ASSERT_TRUE(rs->IsUpdatable());
  SqlRecorder rec(conn.GetHandle());
  EXPECT_TRUE(rs->SetLong(u"a", 2));
  EXPECT_TRUE(rs->Update());
  EXPECT_TRUE(rec.Saw("UPDATE \"main\".\"t\" Set a=? WHERE rowid = 1"));
  EXPECT_EQ(Rows(u"select a, b from t"), "2\x02keep");
  // A computed value the caller set has nowhere to go: refused, nothing written.
  EXPECT_TRUE(rs->SetLong(u"a", 3));
  EXPECT_TRUE(rs->SetString(u"b", u"lost"));
  EXPECT_FALSE(rs->Update());
  EXPECT_EQ(U8(rs->GetErrorText()), "the field b cannot be written back");
  EXPECT_EQ(Rows(u"select a, b from t"), "2\x02keep");

  // A renamed column goes back to the column it was read from.
  ASSERT_TRUE(rs->Open(&conn, u"select b as a, a as b from t", 3, 3, -1));
  EXPECT_TRUE(rs->SetString(u"a", u"swapped"));
  EXPECT_TRUE(rs->Update());
  EXPECT_TRUE(rec.Saw("UPDATE \"main\".\"t\" Set b=?, a=? WHERE rowid = 1"));
  EXPECT_EQ(Rows(u"select a, b from t"), "2\x02swapped");
  EXPECT_TRUE(rs->AddNew());
  EXPECT_TRUE(rs->SetLong(u"b", 4));
  EXPECT_TRUE(rs->Update());
  EXPECT_EQ(Rows(u"select a, quote(b) from t order by rowid"), "2\x02'swapped'\x01" "4\x02NULL");
}

// A new row gets only the values the caller set: column defaults and automatic
// keys give the others.
TEST_F(RecordsetTest, AddNewLeavesUnsetColumnsToTheTable) {
  ASSERT_TRUE(conn.Execute(u"create table k (id integer primary key, n int default 7, s text)"));
  ASSERT_TRUE(rs->Open(&conn, u"select * from k", 3, 3, -1));
  SqlRecorder rec(conn.GetHandle());
  for (const WCHAR* s : {u"one", u"two"}) {
    EXPECT_TRUE(rs->AddNew());
    EXPECT_TRUE(rs->SetString(u"s", s));
    EXPECT_TRUE(rs->Update()) << U8(rs->GetErrorText());
  }
  EXPECT_TRUE(rec.Saw("INSERT INTO \"main\".\"k\" (s) VALUES (?)"));
  EXPECT_TRUE(rs->AddNew());
  EXPECT_TRUE(rs->Update());
  EXPECT_TRUE(rec.Saw("INSERT INTO \"main\".\"k\" DEFAULT VALUES"));
  EXPECT_EQ(Rows(u"select id, n, quote(s) from k"), "1\x02" "7\x02'one'\x01" "2\x02" "7\x02'two'\x01" "3\x02" "7\x02NULL");
}

// The rows of table w as SQLite stores them, a line each: quoted values,
// with the storage class of x.
std::vector<std::string> StoredRowsOfW(CSQLiteConn& conn) {
  const char* check = "select quote(n), quote(big), quote(d), typeof(x), quote(x), s, quote(c) from w order by rowid";
  sqlite3_stmt* st = nullptr;
  std::vector<std::string> got;
  if (sqlite3_prepare_v2(conn.GetHandle(), check, -1, &st, nullptr) != SQLITE_OK) return got;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string line;
    for (int i = 0; i < 7; ++i) line += std::string(i ? "|" : "") + reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    got.push_back(line);
  }
  sqlite3_finalize(st);
  return got;
}
TEST_F(RecordsetTest, UnchangedFieldsKeepWhatWasStored) {
  ASSERT_TRUE(conn.Execute(u"create table w (n int, big bigint, d double, x, s varchar(5), c text)"));
  ASSERT_TRUE(conn.Execute(u"insert into w values (NULL, 9000000000, 2.5, 42, 'old', NULL)"));
  ASSERT_TRUE(conn.Execute(u"insert into w values (6000000000, NULL, NULL, 'txt', 'old', 'c')"));
  for (int row = 1; row <= 2; ++row) {
    CstrBuf sql;
    sql.Format(u"select * from w where rowid = %d", row);
    ASSERT_TRUE(rs->Open(&conn, sql.GetBuffer(), 3, 3, -1));
    EXPECT_TRUE(rs->SetString(u"s", u"new"));
    EXPECT_TRUE(rs->Update());
  }
  EXPECT_EQ(StoredRowsOfW(conn), (std::vector<std::string>{"NULL|9000000000|2.5|integer|42|new|NULL",
                                                          "6000000000|NULL|NULL|text|'txt'|new|'c'"}));
}

// Fields are read from the row as they are asked for: a field read before the
// update (twice, the same value each time) goes back as stored all the same,
// and each row's fields are its own.
TEST_F(RecordsetTest, FieldsReadBeforeAnUpdateGoBackAsStored) {
  ASSERT_TRUE(conn.Execute(u"create table w (n int, big bigint, d double, x, s varchar(5), c text)"));
  ASSERT_TRUE(conn.Execute(u"insert into w values (NULL, 9000000000, 2.5, 42, 'old', NULL)"));
  ASSERT_TRUE(conn.Execute(u"insert into w values (6000000000, NULL, NULL, 'txt', 'old', 'c')"));
  ASSERT_TRUE(rs->Open(&conn, u"select * from w order by rowid", 3, 3, -1));
  auto text = [](VARIANT& v) {
    VARIANT t;
    VariantInit(&t);
    std::string s = v.vt == VT_EMPTY || v.vt == VT_NULL ? "-"
                    : SUCCEEDED(VariantChangeType(&t, &v, 0, VT_BSTR)) ? U8(t.bstrVal)
                                                                        : "?";
    VariantClear(&t);
    return s;
  };
  std::vector<std::string> seen;
  for (int row = 1; row <= 2; ++row, rs->MoveNext()) {
    ASSERT_FALSE(rs->IsEOF());
    std::string line;
    for (LONG f = 0; f < rs->GetFieldCount(); ++f) {
      VARIANT first, again;
      VariantInit(&first);
      VariantInit(&again);
      ASSERT_TRUE(rs->GetValue(f, &first, false));
      ASSERT_TRUE(rs->GetValue(f, &again, false));
      EXPECT_EQ(first.vt, again.vt) << "row " << row << " field " << f;
      EXPECT_EQ(text(first), text(again)) << "row " << row << " field " << f;
      line += std::string(f ? "|" : "") + text(first);
      VariantClear(&first);
      VariantClear(&again);
    }
    seen.push_back(line);
    EXPECT_TRUE(rs->SetString(u"s", u"new"));
    EXPECT_TRUE(rs->Update());
  }
  // What the fields read as: the columns' declared types decide (a NULL number
  // reads 0, a NULL text reads empty, a type without an entry reads nothing).
  EXPECT_EQ(seen, (std::vector<std::string>{"0|9000000000|-|42|old|", "6000000000|0|-|txt|old|c"}));
  rs->Close();
  EXPECT_EQ(StoredRowsOfW(conn), (std::vector<std::string>{"NULL|9000000000|2.5|integer|42|new|NULL",
                                                          "6000000000|NULL|NULL|text|'txt'|new|'c'"}));
}

TEST_F(RecordsetTest, ValuesAndTypes) {
  ASSERT_TRUE(conn.Execute(u"create table v (i integer, r float, s nvarchar(9), m memo, g blob, q real, x)"));
  ASSERT_TRUE(conn.Execute(u"insert into v values (-5, 1.25, 'abc', 'long', x'00ff10', 0.5, 'free')"));
  ASSERT_TRUE(rs->Open(&conn, u"select * from v", 3, 1, -1));
  struct {
    const char16_t* name;
    VARTYPE vt;
    LONG code;
  } expected[] = {{u"i", VT_I4, 3},     {u"r", VT_R8, 5},     {u"s", VT_BSTR, 202}, {u"m", 4095, 203},
                  {u"g", VT_BLOB, 205}, {u"q", VT_R8, 4},     {u"x", VT_BSTR, 202}};
  ASSERT_EQ(rs->GetFieldCount(), 7);
  for (LONG i = 0; i < 7; ++i) {
    VARTYPE vt = 0;
    LONG code = 0;
    EXPECT_TRUE(rs->GetFieldType(i, vt, code));
    EXPECT_EQ(std::u16string(rs->GetFieldName(i)), expected[i].name);
    EXPECT_EQ(vt, expected[i].vt) << i;
    EXPECT_EQ(code, expected[i].code) << i;
  }
  VARIANT v;
  VariantInit(&v);
  ASSERT_TRUE(rs->GetValue(u"I", &v, false));
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, -5);
  ASSERT_TRUE(rs->GetValue(u"m", &v, false));
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(v.bstrVal), u"long");
  ASSERT_TRUE(rs->GetValue(u"q", &v, false));
  EXPECT_EQ(v.vt, VT_R8);
  EXPECT_EQ(v.dblVal, 0.5);
  VariantClear(&v);
  EXPECT_EQ(rs->GetLong(u"i"), -5);
  EXPECT_EQ(U8(rs->GetString(u"r", false)), "1.25");
  CbyteBuf bytes;
  ASSERT_TRUE(rs->GetBinary(u"g", bytes));
  ASSERT_EQ(bytes.GetLength(), 3);
  EXPECT_EQ(bytes.ByteAt(0), 0x00);
  EXPECT_EQ(bytes.ByteAt(1), 0xFF);
  EXPECT_EQ(bytes.ByteAt(2), 0x10);
  EXPECT_FALSE(rs->GetBinary(u"s", bytes));  // not a binary field
  CbyteBuf fresh;
  BYTE payload[] = {1, 2, 3, 4};
  fresh.SetData(payload, 4);
  fresh.SetReadPos(1);  // from the read position on
  EXPECT_TRUE(rs->SetBinary(u"g", fresh));
  EXPECT_TRUE(rs->Update());
  EXPECT_EQ(Rows(u"select hex(g) from v"), "020304");

  // Unknown names and numbers change nothing and answer false, 0 or "".
  EXPECT_FALSE(rs->GetValue(u"nope", &v, false));
  EXPECT_EQ(rs->GetLong(u"nope"), 0);
  EXPECT_EQ(U8(rs->GetString(u"nope", false)), "");
  EXPECT_FALSE(rs->SetString(u"nope", u"x"));
  EXPECT_FALSE(rs->GetValue(kF0 + 7, &v, false));
  EXPECT_EQ(U8(rs->GetFieldName(-1)), "");
}

TEST_F(RecordsetTest, OnlyAnInsertedIdentifierIsHidden) {
  ASSERT_TRUE(conn.Execute(u"insert into t values (1, 'x')"));
  ASSERT_TRUE(conn.Execute(u"create table u (a int, b text)"));
  ASSERT_TRUE(conn.Execute(u"insert into u values (2, 'y')"));
  struct {
    const char16_t* sql;
    LONG fields;
    const char* rows;
    bool updatable;
  } cases[] = {
      {u"select a, b from t", 2, "1\x02x", true},
      {u"select a, b from t union select a, b from u", 2, "1\x02x\x01" "2\x02y", false},
      {u"select t.a, u.b from t, u", 2, "1\x02y", false},
      {u"select t.a, u.b from t join u on t.a + 1 = u.a", 2, "1\x02y", false},
      {u"select * from (select a, b from u)", 2, "2\x02y", false},
      {u"pragma table_info(t)", 6, "0\x02" "a\x02INT\x02" "0\x02\x02" "0\x01" "1\x02" "b\x02varchar(20)\x02" "0\x02\x02" "0",
       false},
      {u"select 1 + 1", 1, "2", false},
  };
  for (auto& c : cases) {
    CSQLiteRecordset r(CSQLiteConn::kBusyTimeout);
    ASSERT_TRUE(r.Open(&conn, c.sql, 3, 1, -1)) << U8(c.sql);
    EXPECT_EQ(r.IsUpdatable(), c.updatable) << U8(c.sql);
    EXPECT_EQ(r.GetFieldCount(), c.fields) << U8(c.sql);
    CstrBuf out;
    r.GetRows(out);
    EXPECT_EQ(U8(out.GetBuffer()), c.rows) << U8(c.sql);
    // Nothing to address rows by: no writing back, no rewinding.
    if (!r.IsUpdatable()) {
      EXPECT_FALSE(r.Update());
      EXPECT_FALSE(r.Delete());
      EXPECT_FALSE(r.MoveFirst());
      EXPECT_EQ(r.GetRecordCount(), 0);
    }
  }
}

TEST_F(RecordsetTest, UnnamedColumnsAndViews) {
  ASSERT_TRUE(conn.Execute(u"insert into t values (1, 'x')"));
  ASSERT_TRUE(conn.Execute(u"create view tv as select a, b from t"));
  ASSERT_TRUE(rs->Open(&conn, u"select * from tv", 3, 1, -1));
  EXPECT_EQ(rs->GetFieldCount(), 2);
  EXPECT_EQ(U8(rs->GetString(u"b", false)), "x");
  // A table without row identifiers is read as it is.
  ASSERT_TRUE(conn.Execute(u"create table wr (k text primary key, v int) without rowid"));
  ASSERT_TRUE(conn.Execute(u"insert into wr values ('key', 3)"));
  ASSERT_TRUE(rs->Open(&conn, u"select * from wr", 3, 1, -1));
  EXPECT_FALSE(rs->IsUpdatable());
  EXPECT_EQ(rs->GetFieldCount(), 2);
  EXPECT_EQ(U8(rs->GetString(u"k", false)), "key");
  EXPECT_EQ(rs->GetLong(u"v"), 3);
  EXPECT_FALSE(rs->Update());
  ASSERT_TRUE(rs->Open(&conn, u"select a, '' from t", 3, 1, -1));
  EXPECT_EQ(rs->GetFieldCount(), 2);
  // A column without a name is called after its column number, the identifier counted.
  ASSERT_TRUE(rs->Open(&conn, u"select a, 5 as \"\" from t", 3, 1, -1));
  EXPECT_EQ(U8(rs->GetFieldName(1)), "Col2");
  ASSERT_TRUE(rs->Open(&conn, u"select 5 as \"\" from t", 3, 1, -1));
  EXPECT_EQ(U8(rs->GetFieldName(static_cast<LONG>(0))), "Col1");
}

TEST_F(RecordsetTest, MovingAndCounting) {
  for (int i = 1; i <= 3; ++i) {
    CstrBuf sql;
    sql.Format(u"insert into t values (%d, 'r%d')", i, i);
    ASSERT_TRUE(conn.Execute(sql.GetBuffer()));
  }
  ASSERT_TRUE(rs->Open(&conn, u"select a from t order by a", 3, 1, -1));
  EXPECT_EQ(rs->GetLong(kF0), 1);
  EXPECT_TRUE(rs->MoveNext());
  EXPECT_TRUE(rs->MoveNext());
  EXPECT_EQ(rs->GetLong(kF0), 3);
  EXPECT_FALSE(rs->MoveNext());
  EXPECT_TRUE(rs->IsEOF());
  EXPECT_FALSE(rs->MoveNext());  // stays at the end instead of starting over
  EXPECT_TRUE(rs->IsEOF());
  EXPECT_TRUE(rs->MoveFirst());
  EXPECT_EQ(rs->GetLong(kF0), 1);
  EXPECT_EQ(rs->GetRecordCount(), 2);  // the columns of the current row, identifier included
  ASSERT_TRUE(rs->Open(&conn, u"select a from t where a > 9", 3, 1, -1));
  EXPECT_TRUE(rs->IsEOF());
  EXPECT_EQ(rs->GetRecordCount(), 0);
  CstrBuf rows(u"junk");
  rs->GetRows(rows);
  EXPECT_TRUE(rows.IsEmpty());
}

TEST_F(RecordsetTest, GetRowsTexts) {
  ASSERT_TRUE(conn.Execute(u"create table g (a text, b text, c text)"));
  ASSERT_TRUE(conn.Execute(u"insert into g values ('first', '', 'third')"));
  EXPECT_EQ(Rows(u"select * from g"), "first\x02\x02third");
  ASSERT_TRUE(conn.Execute(u"insert into g values ('x', NULL, 'z')"));
  EXPECT_EQ(Rows(u"select * from g"), "first\x02\x02third\x01x\x02\x02z");
  CstrBuf names;
  ASSERT_TRUE(rs->Open(&conn, u"select * from g", 3, 1, -1));
  rs->GetFieldNames(names);
  EXPECT_EQ(U8(names.GetBuffer()), "a\x02" "b\x02" "c");
}

TEST_F(RecordsetTest, OpenFailures) {
  EXPECT_FALSE(rs->Open(&conn, u"select * from nowhere", 3, 1, -1));
  EXPECT_NE(U8(rs->GetErrorText()).find("no such table"), std::string::npos);
  EXPECT_TRUE(rs->IsEOF());
  CDBConn base;
  EXPECT_FALSE(rs->Open(&base, u"select 1", 3, 1, -1));
  CSQLiteConn closed;
  EXPECT_FALSE(rs->Open(&closed, u"select 1", 3, 1, -1));
  // A statement that fails on its first step is a failure, not an empty result.
  ASSERT_TRUE(conn.Execute(u"create table k (a int check (a > 0))"));
  EXPECT_FALSE(rs->Open(&conn, u"insert into k values (-1)", 3, 1, -1));
  EXPECT_NE(U8(rs->GetErrorText()).find("CHECK constraint failed"), std::string::npos);
}

TEST_F(RecordsetTest, FindDoublesApostrophes) {
  ASSERT_TRUE(conn.Execute(u"insert into t values (1, 'O''Brien')"));
  ASSERT_TRUE(conn.Execute(u"insert into t values (2, 'x')"));
  EXPECT_FALSE(rs->Find(u"t", 0, nullptr));  // not open yet
  ASSERT_TRUE(rs->Open(&conn, u"t", 3, 3, 2));
  const WCHAR* byName[] = {u"b", u"O'Brien", u"'", u"'"};
  SqlRecorder rec(conn.GetHandle());
  EXPECT_TRUE(rs->Find(u"t", 1, byName));
  EXPECT_TRUE(rec.Saw("SELECT t.rowid, * FROM t WHERE b='O''Brien'"));
  EXPECT_EQ(rs->GetLong(u"a"), 1);
  const WCHAR* injected[] = {u"b", u"x' or '1'='1", u"'", u"'", u"a", u"2", u"", u""};
  EXPECT_FALSE(rs->Find(u"t", 2, injected));
  const WCHAR* both[] = {u"b", u"x", u"'", u"'", u"a", u"2", u"", u""};
  EXPECT_TRUE(rs->Find(u"t", 2, both));
  EXPECT_TRUE(rec.Saw("SELECT t.rowid, * FROM t WHERE b='x' and a=2"));
}

TEST_F(RecordsetTest, RecordsetHolder) {
  CDBRecordsetObj holder;
  EXPECT_FALSE(holder.Open(nullptr));
  ASSERT_TRUE(holder.Open(&conn));
  ASSERT_TRUE(holder->Open(&conn, u"t", 3, 1, 2));
  CDBRecordset* first = holder.Get();
  ASSERT_TRUE(holder.Open(&conn));
  EXPECT_NE(holder.Get(), nullptr);
  (void)first;
  holder.Release();
  EXPECT_EQ(holder.Get(), nullptr);
}

TEST_F(RecordsetTest, SchemaListsTablesAndColumns) {
  ASSERT_TRUE(conn.Execute(u"create table u (id integer, name nvarchar(20), pic image)"));
  ASSERT_TRUE(conn.Execute(u"create view tv as select a from t"));
  std::unique_ptr<CDBSchema> schema(conn.CreateSchema());
  ASSERT_TRUE(schema);
  ASSERT_TRUE(schema->Open(&conn, kSchemaTables, 0, nullptr));
  CstrBuf s, name, type, desc;
  std::vector<std::string> tables;
  while (schema->GetTables(s, name, type, desc)) {
    tables.push_back(U8(name.GetBuffer()) + ":" + U8(type.GetBuffer()));
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_TRUE(desc.IsEmpty());
  }
  EXPECT_EQ(tables, (std::vector<std::string>{"t:table", "u:table"}));

  const WCHAR* restrictions[] = {nullptr, nullptr, u"u"};
  ASSERT_TRUE(schema->Open(&conn, kSchemaColumns, 3, restrictions));
  std::vector<std::string> columns;
  LONG t1, t2, len, prec, scale, nullable, flags;
  while (schema->GetColumns(name, desc, t1, t2, len, prec, scale, nullable, flags)) {
    columns.push_back(U8(name.GetBuffer()) + ":" + std::to_string(t1));
    EXPECT_EQ(t1, t2);
    EXPECT_EQ(nullable, 1);
    EXPECT_EQ(len + prec + scale + flags, 0);
  }
  EXPECT_EQ(columns, (std::vector<std::string>{"id:3", "name:202", "pic:205"}));
  EXPECT_TRUE(schema->Clear());
  EXPECT_TRUE(schema->GetColumns(name, desc, t1, t2, len, prec, scale, nullable, flags));
  EXPECT_EQ(U8(name.GetBuffer()), "id");

  EXPECT_FALSE(schema->Open(&conn, kSchemaProcedures, 0, nullptr));
  EXPECT_FALSE(schema->GetCatalogs(name));
  EXPECT_FALSE(schema->GetIndexColumns(name));
  EXPECT_EQ(schema->GetRecordCount(), 0);
  EXPECT_TRUE(schema->Close());
  EXPECT_FALSE(schema->GetTables(s, name, type, desc));
}

}  // namespace

namespace {

// Long wide texts of application objects pass through the connection owner's
// scrambler, but only for object kinds above 0 and only for long-text fields.
TEST(RecordsetScrambling, OnlyLongTextsOfObjectKindsAboveZero) {
  CDBCrypt crypt;
  crypt.SetKeys(u"K1", u"K1");
  std::unique_ptr<CDBConn> conn(CDBConn::Create(3, &crypt));
  ASSERT_TRUE(conn);
  CreateDirectoryW(u"\\data", nullptr);
  ASSERT_TRUE(conn->Create(true, Record(u"rs_scramble")));
  ASSERT_TRUE(conn->Execute(u"create table o (Id varchar(10), Record memo)"));
  ASSERT_TRUE(conn->Execute(u"insert into o values ('sys', 'x'), ('obj', 'x')"));
  auto* sqlite = static_cast<CSQLiteConn*>(conn.get());
  // What the file holds for one row.
  auto stored = [&](const char* id) {
    std::string sql = std::string("select Id, Record from o where Id = '") + id + "'";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(sqlite->GetHandle(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return std::string();
    std::string out;
    if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    sqlite3_finalize(st);
    return out;
  };
  struct {
    const char* id;
    LONG kind;
    bool scrambled;
  } cases[] = {{"sys", 0, false}, {"obj", 3, true}};
  for (const auto& c : cases) {
    std::unique_ptr<CDBRecordset> rs(conn->CreateRecordset());
    std::u16string sql = u"select Id, Record from o where Id = '" + Utf8ToUtf16(c.id) + u"'";
    ASSERT_TRUE(rs->OpenObject(conn.get(), c.kind, sql.c_str(), 3)) << c.id;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"Hello");
    EXPECT_TRUE(rs->SetValue(static_cast<LONG>(1), &v)) << c.id;
    VariantClear(&v);
    EXPECT_TRUE(rs->Update()) << c.id;
    std::string inFile = stored(c.id);
    if (c.scrambled) {
      EXPECT_NE(inFile, "Hello");
      EXPECT_EQ(inFile.size() % 6, 0u) << inFile;
      EXPECT_EQ(inFile.find_first_not_of("0123456789ABCDEF"), std::string::npos) << inFile;
    } else {
      EXPECT_EQ(inFile, "Hello");
    }
    // Reading through the same kind gives the value back either way.
    ASSERT_TRUE(rs->OpenObject(conn.get(), c.kind, sql.c_str(), 3));
    ASSERT_TRUE(rs->GetValue(static_cast<LONG>(1), &v, false)) << c.id;
    ASSERT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(v.bstrVal), u"Hello") << c.id;
    VariantClear(&v);
  }
}

}  // namespace

namespace {

// Another program that writes to the file while a walk stands on row 4,
// started before this one opens the file (a fork shares what SQLite knows of
// the process's own locks). Told by `go`, it takes the file's write lock,
// says so through `ready`, and commits, which waits for the walk's read lock
// to go. Its exit code is 0 when its commit went through.
class WriterAtRowFour {
 public:
  explicit WriterAtRowFour(const std::u16string& name) {
    if (pipe(m_go) != 0 || pipe(m_ready) != 0) return;
    fflush(nullptr);
    m_child = fork();
    if (m_child != 0) return;
    char byte = 0;
    bool ok = read(m_go[0], &byte, 1) == 1;
    CSQLiteConn other;
    ok = ok && other.Open(Record(name)) && other.BeginTrans() && other.Execute(u"insert into Other values (1)");
    byte = ok ? 1 : 0;
    ok = write(m_ready[1], &byte, 1) == 1 && ok && other.CommitTrans();
    other.Close();
    _exit(ok ? 0 : 1);
  }
  ~WriterAtRowFour() {
    for (int fd : {m_go[0], m_go[1], m_ready[0], m_ready[1]})
      if (fd >= 0) close(fd);
    if (m_child > 0) waitpid(m_child, nullptr, 0);
  }
  WriterAtRowFour(const WriterAtRowFour&) = delete;
  WriterAtRowFour& operator=(const WriterAtRowFour&) = delete;
  bool Started() const { return m_child > 0; }
  // True once the other program holds the write lock.
  bool Write() {
    char byte = 1;
    return write(m_go[1], &byte, 1) == 1 && read(m_ready[0], &byte, 1) == 1 && byte == 1;
  }
  // True when its commit went through.
  bool Committed() {
    int status = -1;
    const bool ended = waitpid(m_child, &status, 0) == m_child;
    m_child = -1;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  int m_go[2] = {-1, -1};
  int m_ready[2] = {-1, -1};
  pid_t m_child = -1;
};

}  // namespace

// A loop flags or deletes each row of a walk while another program commits
// at row 4: the write there is refused as busy until the walk gives up its
// read lock, and the walk then goes on with the row after the one it stood
// on, though the rows it changed have left its result. Every row is visited
// once and every write reaches the file.
TEST_F(RecordsetTest, AWalkThatWritesWhileAnotherProgramCommitsVisitsEachRowOnce) {
  struct Road {
    const char* name;
    bool remove;  // Delete, else Update of the flag
    const char* left;  // the rows the file holds afterwards, and the flagged ones among them
  } roads[] = {{"flag each row", false, "10\x02" "10"}, {"delete each row", true, "0\x02" "0"}};
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    const std::u16string name = Utf8ToUtf16(std::string("rs_walk_") + (road.remove ? "delete" : "flag"));
    std::remove(HostFile(name).c_str());
    WriterAtRowFour writer(name);
    ASSERT_TRUE(writer.Started());
    CSQLiteConn walker;
    ASSERT_TRUE(CreateDb(walker, name));
    ASSERT_TRUE(walker.Execute(u"create table Items (Id int, Sent int)"));
    ASSERT_TRUE(walker.Execute(u"create table Other (Id int)"));
    for (int i = 1; i <= 10; ++i)
      ASSERT_TRUE(walker.Execute(Utf8ToUtf16("insert into Items values (" + std::to_string(i) + ", 0)").c_str()));
    CSQLiteRecordset walk(CSQLiteConn::kBusyTimeout);
    ASSERT_TRUE(walk.Open(&walker, u"select Id, Sent from Items where Sent = 0", 3, 3, -1));
    std::string visited;
    bool written = true;
    for (; !walk.IsEOF(); walk.MoveNext()) {
      const LONG id = walk.GetLong(kF0);
      visited += std::to_string(id) + " ";
      if (id == 4) ASSERT_TRUE(writer.Write()) << "the other program could not write";
      written = (road.remove ? walk.Delete() : walk.SetLong(kF1, 1) && walk.Update()) && written;
    }
    EXPECT_FALSE(walk.HasFailed());
    walk.Close();
    EXPECT_TRUE(writer.Committed());
    EXPECT_TRUE(written);
    EXPECT_EQ(visited, "1 2 3 4 5 6 7 8 9 10 ");
    EXPECT_EQ(Rows(u"select count(*), count(case when Sent = 1 then 1 end) from Items", &walker), road.left);
    walker.Close();
  }
}
