// The OLE DB engine's recordset and schema reader over the provider library:
// reading with the type mappings, moving, the row buffer layout, long values,
// adding, changing and deleting rows, schema listings and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "data/CDBConnRecord.h"
#include "data/COLEDBConn.h"
#include "data/COLEDBRecordset.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Path.h"
#include "tests/platform/oledb/OleDbTestUtil.h"

namespace {

// Builds the text of a connection record that names \data\<name>.sdf. Host maps that same device
// path for the direct file checks, so both must keep the same folder and extension or they would
// look at different files.
CstrBuf Record(const std::u16string& name) {
  CDBConnRecord rec;
  rec.SetInt(CDBConnRecord::kSubtype, 7);
  rec.SetInt(CDBConnRecord::kEngineType, 2);
  rec.SetField(CDBConnRecord::kDatabaseFile, (u"\\data\\" + name + u".sdf").c_str());
  return CstrBuf(rec.GetText());
}

std::string Host(const std::u16string& name) { return vx::DeviceToLinuxPath((u"\\data\\" + name + u".sdf").c_str()); }

// A null pointer becomes empty text, so an engine call that returns null can be compared or
// printed without a crash.
std::string U8(const WCHAR* t) { return Utf16ToUtf8(t ? t : u""); }

// Reads one value straight from the file (test check, not through the engine).
std::string Stored(const std::u16string& db, const char* sql) {
  sqlite3* h = nullptr;
  std::string out = "<none>";
  if (sqlite3_open_v2(Host(db).c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // Stays null when the prepare fails, and sqlite3_finalize accepts null, so the call below
    // needs no test of its own.
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      out = sqlite3_column_type(st, 0) == SQLITE_NULL ? "<null>"
                                                      : reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  // Runs after a failed open as well, because SQLite usually hands out a handle even then and it
  // has to be released.
  sqlite3_close(h);
  return out;
}

// Byte i is (i * 31 + 7) mod 256, so the values start 7, 38, 69 and repeat after 256 bytes. A
// split at 12000 falls inside a period (12000 mod 256 is 224), so lost or swapped parts change the
// content and not just the length.
std::vector<BYTE> Pattern(size_t n) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(i * 31 + 7);
  return v;
}

// Gives each test an open connection to a database file named after the test. The tests create
// their own tables through Exec and check the outcome either through the engine or with Stored,
// which opens the file separately.
class OleDbRecordset : public oledbtest::ProviderTest {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    // One file per test: files outlive the tests of one run.
    db = Utf8ToUtf16(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A fatal failure here makes gtest skip the test body, so the tests can rely on an open
    // connection.
    ASSERT_TRUE(conn.Create(false, Record(db)));
  }
  // The assertion returns from this helper and not from the calling test. After a failed statement
  // the test is marked failed but carries on with its next line.
  void Exec(const char16_t* sql) { ASSERT_TRUE(conn.Execute(sql)) << U8(sql); }

  // A table of every mapped type with one full row and one row of NULLs.
  void MakeTypes() {
    // The 16 columns match the field count and the case table in ReadsEveryMappedType; a column
    // added here has to be added there too.
    Exec(u"CREATE TABLE t (i int, s smallint, f real, d float, b bit, n numeric(10,2), dt datetime, dd date, "
         u"tm time, g uniqueidentifier, name nvarchar(20), memo ntext, pic image, big bigint, m money, u tinyint)");
    // Several values would expose a narrowed or wrongly signed type: 9000000000 needs more than 32
    // bits, and 200 does not fit a signed byte.
    Exec(u"INSERT INTO t VALUES (-42, 7, 1.5, 2.25, 1, -123.45, '2024-02-29 13:14:15', '2023-12-31', '08:09:10', "
         u"'{01234567-89AB-CDEF-0123-456789ABCDEF}', 'Zoë', 'long text', x'00FF10', 9000000000, 12.3456, 200)");
    // The columns left out have no default, so they become NULL along with i.
    Exec(u"INSERT INTO t (i) VALUES (NULL)");
  }

  // Supplies the test's own database name. The leading :: is required, because inside the class
  // the plain name finds this one-argument member and hides the free function.
  std::string Stored(const char* sql) { return ::Stored(db, sql); }
  std::u16string db;
  COLEDBConn conn;
};

// Gives the day count from 1899-12-30 with the time as a fraction. For example, 1899-12-30
// 08:09:10 is 29350 / 86400, about 0.3397. The zero after the month is the day of the week, which
// the conversion ignores.
double DateOf(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  SYSTEMTIME st{static_cast<WORD>(y), static_cast<WORD>(mo), 0, static_cast<WORD>(d),
                static_cast<WORD>(h), static_cast<WORD>(mi), static_cast<WORD>(s), 0};
  double v = 0;
  SystemTimeToVariantTime(&st, &v);
  return v;
}

}  // namespace

// Both factory calls return objects that the caller owns and deletes through the base class
// pointers.
TEST_F(OleDbRecordset, ConnectionHandsOutTheEnginesClasses) {
  CDBRecordset* rs = conn.CreateRecordset();
  CDBSchema* schema = conn.CreateSchema();
  EXPECT_NE(dynamic_cast<COLEDBRecordset*>(rs), nullptr);
  EXPECT_NE(dynamic_cast<COLEDBSchema*>(schema), nullptr);
  delete rs;
  delete schema;
}

TEST_F(OleDbRecordset, ReadsEveryMappedType) {
  MakeTypes();
  COLEDBRecordset rs;
  // The last argument goes with the kind of source: the statements in these tests pass -1, the
  // table names pass 2 or, in one case, 512.
  ASSERT_TRUE(rs.Open(&conn, u"SELECT * FROM t", 3, 1, -1));
  ASSERT_EQ(rs.GetFieldCount(), 16);
  // A statement result has no hidden leading column, unlike a table opened by name, where the
  // first column is 1.
  EXPECT_EQ(rs.GetFirstColumn(), 0u);
  ASSERT_FALSE(rs.IsEOF());

  // The column's type code and the type of the value read are separate things. Column n has code
  // 131 but reads as a double, g has code 72 but reads as a string, and name and memo share code
  // 130 although one is a long value.
  struct Case {
    const char16_t* name;
    LONG code;
    VARTYPE vt;
  } cases[] = {{u"i", 3, VT_I4},      {u"s", 2, VT_I2},        {u"f", 4, VT_R4},       {u"d", 5, VT_R8},
               {u"b", 11, VT_BOOL},   {u"n", 131, VT_R8},      {u"dt", 135, VT_DATE},  {u"dd", 133, VT_DATE},
               {u"tm", 134, VT_DATE}, {u"g", 72, VT_BSTR},     {u"name", 130, VT_BSTR}, {u"memo", 130, VT_BSTR},
               {u"pic", 128, VT_ARRAY | VT_UI1}, {u"big", 20, VT_I8}, {u"m", 6, VT_CY}, {u"u", 17, VT_UI1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.name));
    LONG field = rs.FindField(c.name);
    ASSERT_GE(field, 0);
    VARTYPE vt = 0;
    LONG code = 0;
    ASSERT_TRUE(rs.GetFieldType(field, vt, code));
    EXPECT_EQ(code, c.code);
    VARIANT v;
    VariantInit(&v);
    ASSERT_TRUE(rs.GetValue(field, &v, false));
    EXPECT_EQ(v.vt, c.vt);
    // Frees the string or array the value may own before the variable goes out of scope.
    VariantClear(&v);
  }
  VARIANT v;
  VariantInit(&v);
  // Every call clears and refills the one shared variant, so the returned pointer shows a field's
  // value only until the next call. Each expectation below uses it at once.
  auto get = [&](const char16_t* n) {
    VariantClear(&v);
    EXPECT_TRUE(rs.GetValue(n, &v, false));
    return &v;
  };
  EXPECT_EQ(get(u"i")->lVal, -42);
  EXPECT_EQ(get(u"s")->iVal, 7);
  EXPECT_FLOAT_EQ(get(u"f")->fltVal, 1.5f);
  EXPECT_DOUBLE_EQ(get(u"d")->dblVal, 2.25);
  EXPECT_EQ(get(u"b")->boolVal, VARIANT_TRUE);
  // The decimal arrives as a double, which cannot hold -123.45 exactly, hence the tolerance.
  EXPECT_NEAR(get(u"n")->dblVal, -123.45, 1e-9);
  EXPECT_DOUBLE_EQ(get(u"dt")->date, DateOf(2024, 2, 29, 13, 14, 15));
  EXPECT_DOUBLE_EQ(get(u"dd")->date, DateOf(2023, 12, 31));
  // A time without a date lies on day zero of the date type, 1899-12-30.
  EXPECT_DOUBLE_EQ(get(u"tm")->date, DateOf(1899, 12, 30, 8, 9, 10));
  EXPECT_EQ(U8(get(u"g")->bstrVal), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_EQ(U8(get(u"name")->bstrVal), "Zoë");
  EXPECT_EQ(U8(get(u"memo")->bstrVal), "long text");
  EXPECT_EQ(get(u"big")->llVal, 9000000000LL);
  // Currency is a 64-bit integer scaled by 10,000, so 12.3456 is held as 123456.
  EXPECT_EQ(get(u"m")->cyVal.int64, 123456);
  EXPECT_EQ(get(u"u")->bVal, 200);
  // Releases the last value here, because the loop over the second row calls VariantInit, which
  // overwrites the variant without freeing anything.
  VariantClear(&v);
  EXPECT_EQ(rs.GetLong(u"i"), -42);
  EXPECT_EQ(U8(rs.GetString(u"s", false)), "7");
  CbyteBuf pic;
  ASSERT_TRUE(rs.GetBinary(u"pic", pic));
  ASSERT_EQ(pic.GetLength(), 3);
  // The first byte of the stored value is 00, so this also shows that a zero byte does not end the
  // data.
  EXPECT_EQ(pic.GetBuffer()[1], 0xFF);

  // The second row: every column NULL reads as an empty value, answer true.
  ASSERT_TRUE(rs.MoveNext());
  for (LONG f = 0; f < rs.GetFieldCount(); ++f) {
    VariantInit(&v);
    EXPECT_TRUE(rs.GetValue(f, &v, false)) << f;
    EXPECT_EQ(v.vt, VT_EMPTY) << f;
  }
  CbyteBuf none;
  // The buffer starts with one byte in it, so a length of 0 afterwards proves that GetBinary
  // empties it for a NULL and does not just leave it alone.
  none.SetData("x", 1);
  EXPECT_TRUE(rs.GetBinary(u"pic", none));
  EXPECT_EQ(none.GetLength(), 0);
  EXPECT_TRUE(rs.GetBinary(u"memo", none));
  EXPECT_EQ(none.GetLength(), 0);
  // Stepping past the last row answers false and also leaves the recordset at its end, with no row
  // to read.
  EXPECT_FALSE(rs.MoveNext());
  EXPECT_TRUE(rs.IsEOF());
  EXPECT_FALSE(rs.GetValue(0, &v, false));  // no row held
}

// Each slot holds the length at its start, the status 4 bytes on and the value 8 bytes on. The
// slots start at 0, 16 and 56 and the row takes 80 bytes, so code that reads the buffer must take
// offsets from the bindings.
TEST_F(OleDbRecordset, RowBufferSlotsFollowTheColumns) {
  Exec(u"CREATE TABLE t (a int, name nvarchar(10), memo ntext)");
  COLEDBRecordset rs;
  ASSERT_TRUE(rs.Open(&conn, u"SELECT * FROM t", 3, 1, -1));
  EXPECT_TRUE(rs.IsEOF());  // an empty result opens at its end
  struct Slot {
    DBBYTEOFFSET at;
    DBTYPE type;
    // nvarchar(10) needs 22 bytes: ten UTF-16 units and a terminator, two bytes each. The ntext
    // column is not stored inline; its slot holds an interface pointer.
    DBLENGTH max;
  } want[] = {{0, DBTYPE_I4, 4}, {16, DBTYPE_WSTR, 22}, {56, DBTYPE_IUNKNOWN, sizeof(IUnknown*)}};
  for (LONG f = 0; f < 3; ++f) {
    const DBBINDING* b = rs.GetBinding(f);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->obLength, want[f].at);
    EXPECT_EQ(b->obStatus, want[f].at + 4);
    EXPECT_EQ(b->obValue, want[f].at + 8);
    EXPECT_EQ(b->wType, want[f].type);
    EXPECT_EQ(b->cbMaxLen, want[f].max);
    // 7 combines the value, length and status parts of a binding.
    EXPECT_EQ(b->dwPart, 7u);
    // The long column alone carries an object description, since it is bound as a storage object.
    EXPECT_EQ(b->pObject != nullptr, f == 2);
  }
  EXPECT_EQ(rs.GetRowSize(), 80u);
  EXPECT_EQ(rs.GetBinding(3), nullptr);
}

TEST_F(OleDbRecordset, TableOpensWithItsBookmarkHidden) {
  Exec(u"CREATE TABLE t (NAME nvarchar(10), k int)");
  Exec(u"INSERT INTO t VALUES ('a', 1)");
  COLEDBRecordset rs;
  ASSERT_TRUE(rs.Open(&conn, u"t", 2, 3, 2));
  // The table has two columns but the rowset reports three. Column 0 is the bookmark, so field 0
  // is column 1, and field indexes must be shifted by GetFirstColumn to reach a column.
  EXPECT_EQ(rs.GetColumnCount(), 3u);
  EXPECT_EQ(rs.GetFirstColumn(), 1u);
  EXPECT_EQ(rs.GetFieldCount(), 2);
  EXPECT_EQ(U8(rs.GetFieldName(0)), "NAME");
  EXPECT_EQ(U8(rs.GetString(0, false)), "a");
  // Names match exactly.
  EXPECT_EQ(rs.FindField(u"NAME"), 0);
  EXPECT_EQ(rs.FindField(u"name"), -1);
  // An unknown name reads as empty text or 0, which a stored value could also be. FindField and
  // its -1 tell the two apart.
  EXPECT_EQ(U8(rs.GetString(u"name", false)), "");
  EXPECT_EQ(rs.GetLong(u"K"), 0);
  EXPECT_EQ(rs.GetLong(u"k"), 1);
}

TEST_F(OleDbRecordset, MovesForwardFromTheStartOrTheCurrentRow) {
  Exec(u"CREATE TABLE t (k int)");
  Exec(u"INSERT INTO t VALUES (1), (2), (3), (4)");
  COLEDBRecordset rs;
  ASSERT_TRUE(rs.Open(&conn, u"SELECT k FROM t ORDER BY k", 3, 1, -1));
  EXPECT_EQ(rs.GetLong(0), 1);
  // With true the count starts at the first row, with false at the current one. Two rows on from
  // the first is the row with 3.
  ASSERT_TRUE(rs.Move(2, true));
  EXPECT_EQ(rs.GetLong(0), 3);
  EXPECT_TRUE(rs.Move(0, false));  // stays
  EXPECT_EQ(rs.GetLong(0), 3);
  ASSERT_TRUE(rs.Move(1, false));
  EXPECT_EQ(rs.GetLong(0), 4);
  ASSERT_TRUE(rs.Move(0, true));
  EXPECT_EQ(rs.GetLong(0), 1);
  ASSERT_TRUE(rs.Move(2, false));
  EXPECT_EQ(rs.GetLong(0), 3);
  EXPECT_FALSE(rs.Move(-1, false));
  // Five rows on from the first lies beyond the four that exist, so the move fails and leaves the
  // recordset at its end. MoveFirst then brings it back for GetRows.
  EXPECT_FALSE(rs.Move(5, true));
  EXPECT_TRUE(rs.IsEOF());
  ASSERT_TRUE(rs.MoveFirst());
  CstrBuf rows;
  rs.GetRows(rows);
  // Rows are separated by the character 1, with none after the last row. The literal is written in
  // pieces because "\x012" would be read as a single hex escape.
  EXPECT_EQ(U8(rows.GetBuffer()), "1\x01" "2\x01" "3\x01" "4");
}

TEST_F(OleDbRecordset, LongBinaryComesBackWholeAndCanBeReadTwice) {
  Exec(u"CREATE TABLE t (pic image)");
  COLEDBRecordset rs;
  ASSERT_TRUE(rs.Open(&conn, u"t", 2, 3, 2));
  ASSERT_TRUE(rs.AddNew());
  auto bytes = Pattern(25000);
  CbyteBuf part1, part2;
  part1.SetData(bytes.data(), 12000);
  part2.SetData(bytes.data() + 12000, 13000);
  ASSERT_TRUE(rs.SetBinary(u"pic", part1));  // successive writes append
  ASSERT_TRUE(rs.SetBinary(u"pic", part2));
  ASSERT_TRUE(rs.Update());
  // Checks the stored length first, so a fault in writing is not mistaken for one in reading:
  // 12000 + 13000 bytes were set.
  EXPECT_EQ(Stored("SELECT length(pic) FROM t"), "25000");

  ASSERT_TRUE(rs.Open(&conn, u"SELECT pic FROM t", 3, 1, -1));
  // The second pass shows that reading a long value does not use it up while the row stays
  // current.
  for (int pass = 0; pass < 2; ++pass) {
    CbyteBuf got;
    ASSERT_TRUE(rs.GetBinary(0, got));
    ASSERT_EQ(got.GetLength(), 25000);
    EXPECT_EQ(std::vector<BYTE>(got.GetBuffer(), got.GetBuffer() + 25000), bytes) << pass;
  }
  VARIANT v;
  VariantInit(&v);
  ASSERT_TRUE(rs.GetValue(0, &v, false));
  ASSERT_EQ(v.vt, VT_ARRAY | VT_UI1);
  // The upper bound is inclusive, so 25000 elements counted from 0 end at 24999. The start value
  // -1 cannot pass if the call fails.
  LONG hi = -1;
  SafeArrayGetUBound(v.parray, 1, &hi);
  EXPECT_EQ(hi, 24999);
  VariantClear(&v);
}

TEST_F(OleDbRecordset, AddNewWritesSetFieldsAndLeavesDefaults) {
  // In SQLite an integer primary key is filled in by the database when left unset. The loop sets
  // neither id nor state, so id becomes 1 and then 2, and state takes its default 7.
  Exec(u"CREATE TABLE t (id integer primary key, name nvarchar(10), n numeric(8,2), memo ntext, "
       u"state int default 7, dt datetime, ok bit)");
  COLEDBRecordset rs;
  ASSERT_TRUE(rs.Open(&conn, u"t", 2, 3, 2));
  // The second pass shows that a finished Update leaves the recordset ready for another AddNew.
  for (int row = 0; row < 2; ++row) {
    ASSERT_TRUE(rs.AddNew());
    EXPECT_TRUE(rs.IsAdding());
    ASSERT_TRUE(rs.SetString(u"name", row ? u"second" : u"first"));
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = -123.45;
    ASSERT_TRUE(rs.SetValue(u"n", &v));
    ASSERT_TRUE(rs.SetString(u"memo", u"a long value"));
    // Changing the type without VariantClear is fine here, since neither a double nor a date owns
    // memory.
    v.vt = VT_DATE;
    v.date = DateOf(2025, 1, 2, 3, 4, 5);
    ASSERT_TRUE(rs.SetValue(u"dt", &v));
    ASSERT_TRUE(rs.SetLong(u"ok", 1));
    ASSERT_TRUE(rs.Update());
    EXPECT_FALSE(rs.IsAdding());
    // The new row is the current one, read back from the file.
    EXPECT_FALSE(rs.IsEOF());
    EXPECT_EQ(rs.GetLong(u"id"), row + 1);
    EXPECT_EQ(rs.GetLong(u"state"), 7);
    EXPECT_EQ(U8(rs.GetString(u"memo", false)), "a long value");
  }
  EXPECT_EQ(Stored("SELECT group_concat(id || ':' || name || ':' || state, ',') FROM t"),
            "1:first:7,2:second:7");
  EXPECT_EQ(Stored("SELECT n FROM t WHERE id = 1"), "-123.45");
  EXPECT_EQ(Stored("SELECT dt FROM t WHERE id = 1"), "2025-01-02 03:04:05");
  EXPECT_EQ(Stored("SELECT ok FROM t WHERE id = 1"), "1");
}

TEST_F(OleDbRecordset, UpdateChangesTheRowAndKeepsUntouchedLongValues) {
  Exec(u"CREATE TABLE t (k int, name nvarchar(5), memo ntext, pic image)");
  Exec(u"INSERT INTO t VALUES (1, 'abc', 'kept text', x'0102')");
  COLEDBRecordset rs;
  ASSERT_TRUE(rs.Open(&conn, u"t", 2, 3, 2));
  EXPECT_EQ(U8(rs.GetString(u"memo", false)), "kept text");  // the stream is read before the update
  ASSERT_TRUE(rs.SetString(u"name", u"xyz"));
  ASSERT_TRUE(rs.Update());
  // Only name was set, so the two long values must come through the update unchanged, both the one
  // read beforehand and the one not read.
  EXPECT_EQ(Stored("SELECT name || '|' || memo || '|' || hex(pic) FROM t"), "xyz|kept text|0102");
  EXPECT_EQ(U8(rs.GetString(u"memo", false)), "kept text");

  // A long value set twice through SetValue holds the second value only.
  ASSERT_TRUE(rs.SetString(u"memo", u"one"));
  // Text replaces the pending value, while successive SetBinary calls append to it, as
  // LongBinaryComesBackWholeAndCanBeReadTwice shows.
  ASSERT_TRUE(rs.SetString(u"memo", u"two"));
  ASSERT_TRUE(rs.Update());
  EXPECT_EQ(Stored("SELECT memo FROM t"), "two");

  // NULL can be written to any column.
  VARIANT null;
  VariantInit(&null);
  // Writing a NULL uses VT_NULL, although a NULL column reads back as VT_EMPTY.
  null.vt = VT_NULL;
  ASSERT_TRUE(rs.SetValue(u"pic", &null));
  ASSERT_TRUE(rs.SetValue(u"k", &null));
  ASSERT_TRUE(rs.Update());
  // Joining with a NULL gives NULL in SQL, so coalesce turns each one into a visible N.
  EXPECT_EQ(Stored("SELECT coalesce(k, 'N') || coalesce(pic, 'N') FROM t"), "NN");
}

TEST_F(OleDbRecordset, UpdateLeavesValuesThatCouldNotBeReadAsStored) {
  Exec(u"CREATE TABLE t (k int, name nvarchar(3), other int)");
  // Stored by another program: a text in an integer column, a text longer than its column.
  Exec(u"INSERT INTO t VALUES ('abc', 'abcdef', 1)");
  COLEDBRecordset rs;
  // The answer of Open is not checked; what the test needs is that a row is held, which the next
  // line asserts.
  rs.Open(&conn, u"t", 2, 3, 2);
  ASSERT_FALSE(rs.IsEOF());
  ASSERT_TRUE(rs.SetLong(u"other", 2));
  ASSERT_TRUE(rs.Update());
  // Writing back what the row buffer could hold would damage k and name. Just the field that was
  // set may change.
  EXPECT_EQ(Stored("SELECT k || '|' || name || '|' || other FROM t"), "abc|abcdef|2");
}

// A refused write leaves the recordset usable and the values accepted earlier still pending, so
// the final Update stores 5 and abc despite the refusals between and after them.
TEST_F(OleDbRecordset, WritesThatDoNotFitAreRefused) {
  Exec(u"CREATE TABLE t (k int, name nvarchar(3), g uniqueidentifier, pic image)");
  Exec(u"INSERT INTO t VALUES (1, 'a', NULL, NULL)");
  COLEDBRecordset rs;
  ASSERT_TRUE(rs.Open(&conn, u"t", 2, 3, 2));
  // The largest signed 32-bit value is 2147483647.
  EXPECT_FALSE(rs.SetString(u"k", u"3000000000"));  // beyond a signed 32-bit column
  EXPECT_TRUE(rs.SetLong(u"k", 5));
  EXPECT_FALSE(rs.SetString(u"name", u"abcd"));  // longer than the column
  EXPECT_TRUE(rs.SetString(u"name", u"abc"));
  EXPECT_FALSE(rs.SetString(u"g", u"not a guid"));
  EXPECT_FALSE(rs.SetString(u"pic", u"text"));  // a binary column takes byte arrays only
  EXPECT_FALSE(rs.SetLong(u"missing", 1));
  ASSERT_TRUE(rs.Update());
  EXPECT_EQ(Stored("SELECT k || name FROM t"), "5abc");
}

TEST_F(OleDbRecordset, SignedColumnsTakeNegativeNumbers) {
  Exec(u"CREATE TABLE t (k int, s smallint)");
  Exec(u"INSERT INTO t VALUES (1, 1)");
  COLEDBRecordset rs;
  ASSERT_TRUE(rs.Open(&conn, u"t", 2, 3, 2));
  ASSERT_TRUE(rs.SetLong(u"k", -5));
  // -32768 is the lowest 16-bit value. The refused 40000, above the limit of 32767, must not
  // disturb it before the Update.
  ASSERT_TRUE(rs.SetLong(u"s", -32768));
  EXPECT_FALSE(rs.SetLong(u"s", 40000));  // beyond a signed 16-bit column
  ASSERT_TRUE(rs.Update());
  EXPECT_EQ(Stored("SELECT k || '|' || s FROM t"), "-5|-32768");
}

TEST_F(OleDbRecordset, DeleteRemovesTheHeldRowWithoutMoving) {
  Exec(u"CREATE TABLE t (k int)");
  Exec(u"INSERT INTO t VALUES (1), (2)");
  COLEDBRecordset rs;
  ASSERT_TRUE(rs.Open(&conn, u"t", 2, 3, 2));
  ASSERT_TRUE(rs.Delete());
  // The position stays on the deleted row, so the recordset is not at its end and MoveNext is
  // needed to reach the row with 2.
  EXPECT_FALSE(rs.IsEOF());
  EXPECT_FALSE(rs.Delete());  // already gone
  ASSERT_TRUE(rs.MoveNext());
  EXPECT_EQ(rs.GetLong(0), 2);
  EXPECT_EQ(oledbtest::CountRows(Host(db), "t"), 1);
}

TEST_F(OleDbRecordset, StatementResultsAreReadOnly) {
  Exec(u"CREATE TABLE t (k int)");
  Exec(u"INSERT INTO t VALUES (1)");
  COLEDBRecordset rs;
  ASSERT_TRUE(rs.Open(&conn, u"SELECT k FROM t", 3, 1, -1));
  // Setting a field changes the pending row and succeeds even here; the refusal comes at Update.
  ASSERT_TRUE(rs.SetLong(0, 9));
  EXPECT_FALSE(rs.Update());
  EXPECT_FALSE(rs.Delete());
  EXPECT_EQ(Stored("SELECT k FROM t"), "1");
}

TEST_F(OleDbRecordset, FailuresAnswerFalse) {
  Exec(u"CREATE TABLE t (k int)");
  COLEDBRecordset rs;
  EXPECT_FALSE(rs.Open(&conn, u"SELECT * FROM nowhere", 3, 1, -1));
  EXPECT_NE(U8(rs.GetErrorText()).find("nowhere"), std::string::npos);
  EXPECT_FALSE(rs.Open(&conn, u"nowhere", 2, 3, 2));
  // A table that cannot be opened says which and why.
  EXPECT_EQ(U8(rs.GetErrorText()).rfind("COLEDBRecordset::OpenTable: open table nowhere; error ", 0), 0u)
      << U8(rs.GetErrorText());
  EXPECT_FALSE(rs.Open(&conn, u"t\"; DROP TABLE t; --", 2, 3, 512));  // a name, never SQL
  EXPECT_EQ(oledbtest::CountRows(Host(db), "t"), 0);
  // A statement without results opens with no rowset.
  EXPECT_TRUE(rs.Open(&conn, u"INSERT INTO t VALUES (3)", 2, 3, -1));
  EXPECT_TRUE(rs.IsEOF());
  EXPECT_FALSE(rs.MoveFirst());
  EXPECT_FALSE(rs.AddNew());
  EXPECT_FALSE(rs.Update());
  // With no rowset there are no fields, so reading field 0 below fails instead of touching a
  // buffer.
  EXPECT_EQ(rs.GetFieldCount(), 0);
  VARIANT v;
  VariantInit(&v);
  EXPECT_FALSE(rs.GetValue(0, &v, false));
  EXPECT_FALSE(rs.Attach(nullptr));
  // Create is not called on this connection, so both ways of opening must fail, by table name and
  // by statement.
  COLEDBConn closed;
  EXPECT_FALSE(rs.Open(&closed, u"t", 2, 3, 2));
  EXPECT_EQ(U8(rs.GetErrorText()), "COLEDBRecordset::OpenTable: no open connection");
  EXPECT_FALSE(rs.Open(&closed, u"SELECT 1", 3, 1, -1));
  // With nothing open the count is -1, which cannot be mistaken for an empty result, while
  // GetInt64 falls back to 0.
  EXPECT_EQ(rs.GetRecordCount(), -1);
  EXPECT_EQ(rs.GetInt64(0), 0);
}

TEST_F(OleDbRecordset, FindReopensOnTheMatchingRows) {
  Exec(u"CREATE TABLE t (k int, name nvarchar(9))");
  Exec(u"INSERT INTO t VALUES (1, 'a'), (2, 'b')");
  COLEDBRecordset rs;
  ASSERT_TRUE(rs.Open(&conn, u"t", 2, 3, 2));
  // One condition takes four entries: the column, the value and the two marks placed around it,
  // here the quotes a text value needs. The 1 passed to Find is the number of conditions, not of
  // entries.
  const WCHAR* found[] = {u"name", u"b", u"'", u"'"};
  ASSERT_TRUE(rs.Find(u"t", 1, found));
  EXPECT_EQ(rs.GetLong(u"k"), 2);
  const WCHAR* none[] = {u"k", u"9", u"", u""};
  EXPECT_FALSE(rs.Find(u"t", 1, none));
}

TEST_F(OleDbRecordset, AttachAndDetachHandTheRowsetOver) {
  Exec(u"CREATE TABLE t (k int)");
  Exec(u"INSERT INTO t VALUES (4)");
  COLEDBRecordset a;
  ASSERT_TRUE(a.Open(&conn, u"SELECT k FROM t", 3, 1, -1));
  // The made-up non-null pointer is not dereferenced. It is there so that a null afterwards proves
  // Detach wrote to it.
  IDispatch* disp = reinterpret_cast<IDispatch*>(1);
  EXPECT_TRUE(a.Detach(&disp));
  EXPECT_EQ(disp, nullptr);  // the provider's rowsets are not dispatch objects
  // Detach answers true and empties the recordset even though no dispatch pointer was handed out.
  EXPECT_TRUE(a.IsEOF());
  EXPECT_EQ(a.GetFieldCount(), 0);
}

// ---- Schema ------------------------------------------------------------------------------

TEST_F(OleDbRecordset, SchemaListsTablesColumnsAndKeys) {
  Exec(u"CREATE TABLE b (id int primary key not null, name nvarchar(30), memo ntext, n numeric(9,3))");
  // Table a is created after b, and its key names y before x. The listings can then be told apart
  // from creation order and from column order.
  Exec(u"CREATE TABLE a (x int, y int, primary key (y, x))");
  COLEDBSchema schema;
  CstrBuf s1, name, type, desc;
  // The first number selects the listing, and the matching getter must follow: 20 with GetTables,
  // 4 with GetColumns, 28 with GetIndexColumns, 1 with GetCatalogs, 16 with GetProcedures and 26
  // with GetProcedureParams. Each getter call steps to the next row and answers false after the
  // last.
  ASSERT_TRUE(schema.Open(&conn, 20, 0, nullptr));
  std::vector<std::string> tables;
  while (schema.GetTables(s1, name, type, desc)) {
    tables.push_back(U8(name.GetBuffer()));
    EXPECT_EQ(U8(type.GetBuffer()), "TABLE");
  }
  EXPECT_EQ(tables, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(schema.Clear());
  // After Clear the listing starts over at its first row, although the loop above had run to the
  // end.
  ASSERT_TRUE(schema.GetTables(s1, name, type, desc));
  EXPECT_EQ(U8(name.GetBuffer()), "a");

  // The third restriction is the table name, and the 3 passed to Open is the number of entries in
  // this array.
  const WCHAR* onlyB[] = {u"", u"", u"b"};
  ASSERT_TRUE(schema.Open(&conn, 4, 3, onlyB));
  struct Col {
    std::string name;
    LONG type, max, precision, scale, nullable;
  };
  std::vector<Col> cols;
  LONG t1, t2, max, prec, scale, nullable, flags;
  while (schema.GetColumns(name, desc, t1, t2, max, prec, scale, nullable, flags)) {
    EXPECT_EQ(t1, t2);
    cols.push_back({U8(name.GetBuffer()), t1, max, prec, scale, nullable});
  }
  ASSERT_EQ(cols.size(), 4u);
  EXPECT_EQ(cols[0].name, "id");
  EXPECT_EQ(cols[0].type, 3);
  EXPECT_EQ(cols[0].nullable, 0);
  EXPECT_EQ(cols[1].type, 130);
  // The length of a text column is counted in characters, not bytes: nvarchar(30) gives 30.
  EXPECT_EQ(cols[1].max, 30);
  EXPECT_NE(cols[1].nullable, 0);
  EXPECT_EQ(cols[2].type, 130);
  EXPECT_EQ(cols[2].max, 0);  // unlimited
  EXPECT_EQ(cols[3].type, 131);
  EXPECT_EQ(cols[3].precision, 9);
  EXPECT_EQ(cols[3].scale, 3);

  const WCHAR* onlyA[] = {u"", u"", u"a"};
  ASSERT_TRUE(schema.Open(&conn, 28, 3, onlyA));
  std::vector<std::string> keys;
  CstrBuf key;
  while (schema.GetIndexColumns(key)) keys.push_back(U8(key.GetBuffer()));
  // Key columns come in the order of the key, y and then x, not in the order the table declares
  // them.
  EXPECT_EQ(keys, (std::vector<std::string>{"y", "x"}));

  ASSERT_TRUE(schema.Open(&conn, 1, 0, nullptr));
  ASSERT_TRUE(schema.GetCatalogs(name));
  // One database file is one catalog, so the second call finds no further row.
  EXPECT_FALSE(schema.GetCatalogs(name));

  // No procedures in these files: the listings open and are empty.
  ASSERT_TRUE(schema.Open(&conn, 16, 0, nullptr));
  EXPECT_FALSE(schema.GetProcedures(s1, name, desc));
  ASSERT_TRUE(schema.Open(&conn, 26, 0, nullptr));
  LONG p1, p2;
  LONG position = 0;
  EXPECT_FALSE(schema.GetProcedureParams(name, desc, t1, t2, max, prec, scale, p1, p2, position, false));
}

TEST_F(OleDbRecordset, SchemaFailures) {
  COLEDBSchema schema;
  CstrBuf s1, name, type, desc;
  EXPECT_FALSE(schema.GetTables(s1, name, type, desc));  // not open
  EXPECT_FALSE(schema.Open(&conn, 7, 0, nullptr));       // the provider refuses the null id
  // A failed Open leaves no listing behind, so the getter answers false just as it did before the
  // first Open.
  EXPECT_FALSE(schema.GetTables(s1, name, type, desc));
  COLEDBConn closed;
  EXPECT_FALSE(schema.Open(&closed, 20, 0, nullptr));
  // On a closed connection the failure already comes while creating the session, and the error
  // text names that step.
  EXPECT_EQ(U8(schema.GetErrorText()).rfind("create session; error ", 0), 0u);
  // Close answers true even though no listing is open.
  EXPECT_TRUE(schema.Close());
}
