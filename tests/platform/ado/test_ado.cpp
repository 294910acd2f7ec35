// Our ADO stand-in over the SQLite-backed provider: connection strings,
// opening and its failures, statements reported as errors, recordsets
// (empty, moving both ways, forward-only, NULLs, every column type, writes),
// commands with markers, schema rowsets and the catalog.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "platform/ado/Ado.h"
#include "platform/base/Utf16.h"
#include "tests/platform/oledb/OleDbTestUtil.h"

using namespace vx::ado;

namespace {

// Test messages and comparisons go through UTF-8, since gtest streams and compares std::string
// directly while the ADO side speaks UTF-16.
std::string U8(const std::u16string& s) { return Utf16ToUtf8(s.c_str()); }

// Fixture giving each test a database named after that test, with one connection already open on
// it. Tests create their own tables, and because test names differ they do not meet each other's
// data.
class Ado : public oledbtest::ProviderTest {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    // The name has to be set before CreateDb, and ConnStr() reads it again for the path. The file
    // must exist before Open, which fails on a missing one, as the bad connection string cases
    // show.
    name = Utf8ToUtf16(::testing::UnitTest::GetInstance()->current_test_info()->name());
    CreateDb(name);
    conn.Attach(new Connection());
    ASSERT_EQ(conn->Open(ConnStr().c_str(), u"", u"", 0), S_OK);
  }
  std::u16string ConnStr() { return u"Provider=Microsoft.SQLSERVER.CE.OLEDB.3.5;Data Source=" + Path(name); }
  // A fatal assertion inside a helper leaves only the helper, so the calling test goes on after a
  // failed statement. The SQL text is streamed into the message to show which call it was.
  void Exec(const char16_t* sql) { ASSERT_EQ(conn->Execute(sql, nullptr, adExecuteNoRecords, nullptr), S_OK) << U8(sql); }
  // Reads one field of the current row as text. NULL is caught before the conversion and becomes
  // "<null>"; a failed read or conversion becomes "<fail>", so the two cannot be mistaken for each
  // other or for an empty string.
  std::string Text(Recordset& rs, LONG field) {
    VARIANT v, t;
    VariantInit(&v);
    VariantInit(&t);
    std::string out = "<fail>";
    if (rs.GetValue(field, &v) == S_OK) {
      // Locale 0x0409 is US English, which fixes the decimal point and the date form whatever the
      // machine is set to. The expected "2/29/2024 1:14:15 PM" depends on it.
      if (v.vt == VT_NULL) out = "<null>";
      else if (SUCCEEDED(VariantChangeTypeEx(&t, &v, 0x0409, 0, VT_BSTR))) out = U8(t.bstrVal);
    }
    // Both variants were initialised before any branch, so clearing them is valid on the failing
    // paths too, where one or both are still empty.
    VariantClear(&v);
    VariantClear(&t);
    return out;
  }
  std::u16string name;
  vx::ComPtr<Connection> conn;
};

}  // namespace

TEST(AdoText, ConnectionStringValuesAndMasking) {
  // The rows fix the lookup rules: keys match without regard to case, blanks around key and value
  // are dropped, a semicolon inside double quotes belongs to the value, a part with no equals sign
  // is skipped, and an absent key gives an empty string.
  struct Case {
    const char16_t* text;
    const char16_t* key;
    const char* value;
  } cases[] = {
      {u"Provider=P;Data Source=\\a.sdf", u"data source", "\\a.sdf"},
      {u" provider = P ; x=1", u"Provider", "P"},
      {u"Password=\"a;b\";User ID=u", u"password", "a;b"},
      {u"Password=\"a;b\";User ID=u", u"User ID", "u"},
      {u"Provider=P", u"Password", ""},
      {u"junk;Provider=P;", u"Provider", "P"},
  };
  for (const Case& c : cases) EXPECT_EQ(U8(ConnectionStringValue(c.text, c.key)), c.value) << U8(c.text);
  // The mask has a fixed width, so "s3cret" and "x" both become four asterisks and the length does
  // not show. Both spellings of the key are covered.
  EXPECT_EQ(U8(MaskConnectionString(u"Provider=P;Password=s3cret;Pwd=x;User ID=u")),
            "Provider=P;Password=****;Pwd=****;User ID=u");
  // Here the key only ends in "Password", and the value is quoted with a semicolon inside. Cutting
  // at that semicolon would leave the tail of the password in the output, so the whole quoted run
  // is replaced and its quotes are kept.
  EXPECT_EQ(U8(MaskConnectionString(u"Jet OLEDB:Database Password=\"q;w\";Data Source=d")),
            "Jet OLEDB:Database Password=\"****\";Data Source=d");
}

TEST(AdoText, LiteralsAndNamesCannotLeaveTheirQuotes) {
  // The inner double quote is doubled, so x" becomes x"" inside the outer pair and the rest stays
  // part of one identifier.
  EXPECT_EQ(U8(QuoteName(u"x\"; drop table y; --")), "\"x\"\"; drop table y; --\"");
  struct Case {
    VARTYPE vt;
    // Used for VT_I4, VT_R8 and VT_DATE; the BSTR rows use text instead. For VT_BOOL the loop
    // always stores VARIANT_TRUE, which is -1 in the variant but must come out as 1.
    double number;
    const char16_t* text;
    const char* literal;
  } cases[] = {
      {VT_NULL, 0, nullptr, "NULL"},     {VT_I4, -42, nullptr, "-42"},     {VT_R8, 2.5, nullptr, "2.5"},
      {VT_BOOL, 1, nullptr, "1"},        {VT_BSTR, 0, u"it's", "'it''s'"}, {VT_BSTR, 0, u"'); drop", "'''); drop'"},
      {VT_DATE, 45351.5, nullptr, "'2024-02-29 12:00:00'"},
  };
  // In the date row, 45351 is the number of days from 1899-12-30 to 2024-02-29 and .5 is noon. In
  // the last string row, the leading apostrophe is doubled behind the opening quote, which gives
  // three in a row.
  for (const Case& c : cases) {
    VARIANT v;
    VariantInit(&v);
    v.vt = c.vt;
    if (c.vt == VT_I4) v.lVal = static_cast<LONG>(c.number);
    if (c.vt == VT_R8 || c.vt == VT_DATE) v.dblVal = c.number;
    if (c.vt == VT_BOOL) v.boolVal = VARIANT_TRUE;
    if (c.vt == VT_BSTR) v.bstrVal = SysAllocString(c.text);
    std::u16string out;
    EXPECT_TRUE(SqlLiteral(v, out));
    EXPECT_EQ(U8(out), c.literal);
    VariantClear(&v);
  }
  VARIANT bytes;
  VariantInit(&bytes);
  // Setting vt by hand makes the variant own the array, so VariantClear below destroys it.
  bytes.vt = VT_ARRAY | VT_UI1;
  bytes.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
  static_cast<BYTE*>(bytes.parray->pvData)[0] = 0x00;
  static_cast<BYTE*>(bytes.parray->pvData)[1] = 0xAB;
  static_cast<BYTE*>(bytes.parray->pvData)[2] = 0x27;  // an apostrophe byte stays hex
  std::u16string out;
  EXPECT_TRUE(SqlLiteral(bytes, out));
  EXPECT_EQ(U8(out), "X'00AB27'");
  VariantClear(&bytes);
  VARIANT object;
  VariantInit(&object);
  object.vt = VT_UNKNOWN;
  // An interface pointer has no SQL form; the conversion reports that through its return value.
  EXPECT_FALSE(SqlLiteral(object, out));
}

TEST_F(Ado, BadConnectionStringsFailWithTheirReason) {
  // The first two strings fail on the provider, absent or unknown. The last two name a known
  // provider but a missing file or no file at all, and give E_FAIL.
  struct Case {
    std::u16string text;
    HRESULT number;
  } cases[] = {
      {u"Data Source=" + Path(name), kErrProviderNotFound},
      {u"Provider=No.Such.Provider;Data Source=" + Path(name), kErrProviderNotFound},
      {u"Provider=Microsoft.SQLSERVER.CE.OLEDB.3.5;Data Source=\\data\\missing.sdf", E_FAIL},
      {u"Provider=Microsoft.SQLSERVER.CE.OLEDB.3.5", E_FAIL},
  };
  for (const Case& c : cases) {
    // A new connection for each string, so an error left by one case cannot satisfy the checks of
    // the next.
    vx::ComPtr<Connection> other;
    other.Attach(new Connection());
    EXPECT_NE(other->Open(c.text.c_str(), nullptr, nullptr, 0), S_OK) << U8(c.text);
    EXPECT_EQ(other->State(), adStateClosed);
    // Fatal, because the following lines index the first error.
    ASSERT_FALSE(other->Errors().empty()) << U8(c.text);
    EXPECT_EQ(other->Errors()[0].number, c.number) << U8(c.text);
    EXPECT_FALSE(other->Errors()[0].description.empty());
    // Nothing can run on it.
    EXPECT_EQ(other->Execute(u"SELECT 1", nullptr, 0, nullptr), kErrObjectClosed);
  }
}

TEST_F(Ado, AFailingStatementIsAnErrorWithTheProvidersText) {
  EXPECT_NE(conn->Execute(u"INSERT INTO nowhere VALUES (1)", nullptr, adExecuteNoRecords, nullptr), S_OK);
  // Exactly one entry, carrying both a failing HRESULT and the engine's own code and message.
  ASSERT_EQ(conn->Errors().size(), 1u);
  EXPECT_TRUE(FAILED(conn->Errors()[0].number));
  EXPECT_NE(conn->Errors()[0].nativeError, 0);
  EXPECT_NE(U8(conn->Errors()[0].description).find("no such table"), std::string::npos);
  // The next statement starts a clean list.
  Exec(u"CREATE TABLE t (a int)");
  EXPECT_TRUE(conn->Errors().empty());
  LONG affected = 0;
  ASSERT_EQ(conn->Execute(u"INSERT INTO t VALUES (1)", &affected, adExecuteNoRecords, nullptr), S_OK);
  EXPECT_EQ(affected, 1);
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(conn->GetProperty(u"DBMS Name", &v), S_OK);
  // The connection string asks for a SQL Server CE provider, yet this property names the engine
  // that really runs the SQL.
  EXPECT_EQ(U8(v.bstrVal), "SQLite");
  VariantClear(&v);
  EXPECT_EQ(conn->GetProperty(u"No Such Property", &v), kErrItemNotFound);
}

TEST_F(Ado, EmptyRecordsetIsAtBothEnds) {
  Exec(u"CREATE TABLE t (a int)");
  Recordset rs;
  ASSERT_EQ(rs.Open(u"SELECT * FROM t", conn.Get(), adOpenStatic, adLockReadOnly, adCmdText), S_OK);
  EXPECT_TRUE(rs.IsEOF());
  EXPECT_TRUE(rs.IsBOF());
  EXPECT_EQ(rs.RecordCount(), 0);
  EXPECT_EQ(rs.FieldCount(), 1);
  // On an empty recordset a move forward is an error, while MoveFirst below succeeds and leaves it
  // at the end.
  EXPECT_EQ(rs.MoveNext(), kErrNoCurrentRecord);
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(rs.GetValue(0, &v), kErrNoCurrentRecord);
  // The field number is checked before the row: field 5 does not exist, so the answer is "item not
  // found" although there is no current record either.
  EXPECT_EQ(rs.GetValue(5, &v), kErrItemNotFound);
  EXPECT_EQ(rs.MoveFirst(), S_OK);
  EXPECT_TRUE(rs.IsEOF());
}

TEST_F(Ado, MovesBothWaysAndForwardOnlyDoesNot) {
  Exec(u"CREATE TABLE t (a int)");
  for (int i = 1; i <= 5; ++i) Exec((u"INSERT INTO t VALUES (" + Utf8ToUtf16(std::to_string(i)) + u")").c_str());
  Recordset rs;
  // The ORDER BY ties row positions to values, so the n-th row holds n and each Text() below tells
  // where the cursor stands.
  ASSERT_EQ(rs.Open(u"SELECT a FROM t ORDER BY a", conn.Get(), adOpenStatic, adLockReadOnly, adCmdText), S_OK);
  EXPECT_EQ(rs.RecordCount(), 5);
  EXPECT_FALSE(rs.IsBOF());
  EXPECT_EQ(Text(rs, 0), "1");
  ASSERT_EQ(rs.MoveLast(), S_OK);
  EXPECT_EQ(Text(rs, 0), "5");
  ASSERT_EQ(rs.MovePrevious(), S_OK);
  EXPECT_EQ(Text(rs, 0), "4");
  // From row 4 a step of -10 overshoots; the cursor stops before the first row and the call still
  // succeeds. Only a further step back from there is an error.
  ASSERT_EQ(rs.Move(-10), S_OK);
  EXPECT_TRUE(rs.IsBOF());
  EXPECT_EQ(rs.MovePrevious(), kErrNoCurrentRecord);
  // The place before the first row counts as position 0, so moving by 3 lands on row 3, not row 4.
  ASSERT_EQ(rs.Move(3), S_OK);
  EXPECT_EQ(Text(rs, 0), "3");
  ASSERT_EQ(rs.Move(10), S_OK);
  EXPECT_TRUE(rs.IsEOF());

  Recordset fwd;
  ASSERT_EQ(fwd.Open(u"SELECT a FROM t ORDER BY a", conn.Get(), adOpenForwardOnly, adLockReadOnly, adCmdText), S_OK);
  // A forward-only cursor does not know its row count and reports -1.
  EXPECT_EQ(fwd.RecordCount(), -1);
  EXPECT_EQ(fwd.MoveFirst(), S_OK);  // not moved yet
  // Once the cursor has left the first row there is no way back, so from here MoveFirst fails just
  // as MovePrevious and MoveLast do.
  ASSERT_EQ(fwd.MoveNext(), S_OK);
  EXPECT_EQ(Text(fwd, 0), "2");
  EXPECT_EQ(fwd.MovePrevious(), kErrFeatureNotAvailable);
  EXPECT_EQ(fwd.MoveLast(), kErrFeatureNotAvailable);
  EXPECT_EQ(fwd.MoveFirst(), kErrFeatureNotAvailable);
}

TEST_F(Ado, EveryColumnTypeAndNulls) {
  Exec(u"CREATE TABLE t (i int, s smallint, f real, d float, b bit, n numeric(10,2), dt datetime, "
       u"g uniqueidentifier, name nvarchar(20), memo ntext, pic image, big bigint, m money, u tinyint)");
  // Values are picked to expose a wrong width or sign: 9000000000 does not fit in 32 bits, 200
  // does not fit in a signed byte, and "Zoë" needs more than ASCII.
  Exec(u"INSERT INTO t VALUES (-42, 7, 1.5, 2.25, 1, -123.45, '2024-02-29 13:14:15', "
       u"'{01234567-89AB-CDEF-0123-456789ABCDEF}', 'Zoë', 'long text', x'00FF10', 9000000000, 12.5, 200)");
  Exec(u"INSERT INTO t (i) VALUES (NULL)");
  Recordset rs;
  ASSERT_EQ(rs.Open(u"SELECT * FROM t", conn.Get(), adOpenStatic, adLockReadOnly, adCmdText), S_OK);
  // Expected ADO type, variant type and text for each column. The two types need not correspond:
  // numeric is reported as adNumeric but arrives as a double, and a GUID arrives as a string. A
  // true bit reads "-1" because VARIANT_TRUE is -1.
  struct Want {
    const char16_t* field;
    LONG type;
    VARTYPE vt;
    const char* text;
  } want[] = {
      {u"i", adInteger, VT_I4, "-42"},         {u"s", adSmallInt, VT_I2, "7"},
      {u"f", adSingle, VT_R4, "1.5"},          {u"d", adDouble, VT_R8, "2.25"},
      {u"b", adBoolean, VT_BOOL, "-1"},      {u"n", adNumeric, VT_R8, "-123.45"},
      {u"dt", adDBTimeStamp, VT_DATE, "2/29/2024 1:14:15 PM"},
      {u"g", adGUID, VT_BSTR, "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
      {u"name", adVarWChar, VT_BSTR, "Zoë"},  {u"memo", adLongVarWChar, VT_BSTR, "long text"},
      {u"pic", adLongVarBinary, VT_ARRAY | VT_UI1, nullptr},
      {u"big", adBigInt, VT_I8, "9000000000"}, {u"m", adCurrency, VT_CY, "12.5"},
      {u"u", adUnsignedTinyInt, VT_UI1, "200"},
  };
  for (const Want& w : want) {
    LONG f = rs.FieldIndex(w.field);
    ASSERT_GE(f, 0) << U8(w.field);
    EXPECT_EQ(rs.Field(f)->type, w.type) << U8(w.field);
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(rs.GetValue(f, &v), S_OK);
    EXPECT_EQ(v.vt, w.vt) << U8(w.field);
    // The image column has no text form here; its bytes are checked after the loop.
    if (w.text) {
      EXPECT_EQ(Text(rs, f), w.text) << U8(w.field);
    }
    VariantClear(&v);
  }
  VARIANT pic;
  VariantInit(&pic);
  ASSERT_EQ(rs.GetValue(rs.FieldIndex(u"PIC"), &pic), S_OK);  // names ignore case
  // Fatal, so that byte 1 is read only from an array known to hold three.
  ASSERT_EQ(pic.parray->rgsabound[0].cElements, 3u);
  EXPECT_EQ(static_cast<BYTE*>(pic.parray->pvData)[1], 0xFF);
  VariantClear(&pic);
  ASSERT_EQ(rs.MoveNext(), S_OK);
  // The second row named only column i, so the others are NULL by omission. Column i was given an
  // explicit NULL and is checked after the loop by its number.
  for (const Want& w : want)
    if (U8(w.field) != "i") {
      EXPECT_EQ(Text(rs, rs.FieldIndex(w.field)), "<null>") << U8(w.field);
    }
  EXPECT_EQ(Text(rs, 0), "<null>");
}

TEST_F(Ado, WritesGoToTheTableWhateverItsName) {
  // Table y is the witness: the hostile table name and the hostile value both try to drop or empty
  // it, and its single row must still be there at the end.
  Exec(u"CREATE TABLE y (a int)");
  Exec(u"INSERT INTO y VALUES (1)");
  Exec(u"CREATE TABLE \"x\"\"; drop table y; --\" (\"k\"\"ey\" nvarchar(20), n int DEFAULT 5)");
  Recordset rs;
  // With adCmdTable the name is passed raw, unquoted, so the recordset has to quote it itself both
  // when selecting and when writing.
  ASSERT_EQ(rs.Open(u"x\"; drop table y; --", conn.Get(), adOpenDynamic, adLockOptimistic, adCmdTable), S_OK);
  ASSERT_TRUE(rs.CanUpdate());
  ASSERT_EQ(rs.AddNew(), S_OK);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"a'); DELETE FROM y; --");
  ASSERT_EQ(rs.SetValue(0, v), S_OK);
  ASSERT_EQ(rs.Update(), S_OK);
  // Column n was never set. The 5 comes from the table's DEFAULT, so Update must have fetched the
  // stored row again after inserting.
  EXPECT_EQ(Text(rs, 1), "5");  // the default, read back
  // Change it in place, then delete it.
  SysFreeString(v.bstrVal);
  // After Update the new row stays current, so SetValue without AddNew changes that row rather
  // than adding one. Only the string pointer is replaced; vt is still VT_BSTR, which is why the
  // old string had to be freed by hand first.
  v.bstrVal = SysAllocString(u"second");
  ASSERT_EQ(rs.SetValue(0, v), S_OK);
  ASSERT_EQ(rs.Update(), S_OK);
  VariantClear(&v);
  EXPECT_EQ(oledbtest::CountRows(Host(name), "y"), 1);
  Recordset check;
  ASSERT_EQ(check.Open(u"SELECT * FROM \"x\"\"; drop table y; --\" WHERE n = 5", conn.Get(), adOpenStatic,
                       adLockOptimistic, adCmdText),
            S_OK);
  // One row holding "second" shows that the second Update changed the inserted row; an extra
  // insert would have made the count 2.
  ASSERT_EQ(check.RecordCount(), 1);
  EXPECT_EQ(Text(check, 0), "second");
  ASSERT_EQ(check.Delete(), S_OK);
  // Delete does not move the cursor off the deleted row. The step forward is still needed, and
  // with no row behind it the recordset is at its end.
  ASSERT_EQ(check.MoveNext(), S_OK);
  EXPECT_TRUE(check.IsEOF());
  EXPECT_EQ(oledbtest::CountRows(Host(name), "\"x\"\"; drop table y; --\""), 0);
}

TEST_F(Ado, ReadOnlyResultsRefuseWrites) {
  Exec(u"CREATE TABLE t (a int)");
  Exec(u"INSERT INTO t VALUES (1)");
  // The first case is refused for its lock type. The others ask for a writable lock but are
  // refused for their shape: a grouped count and a join do not correspond to single rows of one
  // table.
  struct Case {
    const char16_t* sql;
    LONG lock;
  } cases[] = {{u"SELECT * FROM t", adLockReadOnly},
               {u"SELECT count(*) FROM t GROUP BY a", adLockOptimistic},
               {u"SELECT t.a FROM t JOIN t AS u ON 1", adLockOptimistic}};
  for (const Case& c : cases) {
    Recordset rs;
    ASSERT_EQ(rs.Open(c.sql, conn.Get(), adOpenStatic, c.lock, adCmdText), S_OK) << U8(c.sql);
    EXPECT_FALSE(rs.CanUpdate());
    EXPECT_EQ(rs.AddNew(), kErrFeatureNotAvailable);
    EXPECT_EQ(rs.Delete(), kErrFeatureNotAvailable);
  }
  EXPECT_EQ(oledbtest::CountRows(Host(name), "t"), 1);
}

TEST_F(Ado, FilterKeepsMatchingRows) {
  Exec(u"CREATE TABLE t (a int, b nvarchar(10))");
  Exec(u"INSERT INTO t VALUES (1, 'x'), (2, 'y'), (3, 'x')");
  Recordset rs;
  ASSERT_EQ(rs.Open(u"SELECT * FROM t ORDER BY a", conn.Get(), adOpenStatic, adLockReadOnly, adCmdText), S_OK);
  VARIANT f;
  VariantInit(&f);
  f.vt = VT_BSTR;
  f.bstrVal = SysAllocString(u"b = 'x' AND a = 3");
  // Setting a filter also places the cursor on the first match: of the two rows with b = 'x' only
  // a = 3 passes, and it is read without a move.
  ASSERT_EQ(rs.SetFilter(f), S_OK);
  EXPECT_EQ(rs.RecordCount(), 1);
  EXPECT_EQ(Text(rs, 0), "3");
  VariantClear(&f);
  // The number 0 is adFilterNone, which lifts the filter and brings back all three rows. The
  // string was cleared first, since overwriting vt would have leaked it.
  f.vt = VT_I4;
  f.lVal = 0;
  ASSERT_EQ(rs.SetFilter(f), S_OK);
  EXPECT_EQ(rs.RecordCount(), 3);
  f.vt = VT_BSTR;
  f.bstrVal = SysAllocString(u"nosuch = 1");
  // A column name the recordset lacks is an error, not a filter that matches nothing.
  EXPECT_EQ(rs.SetFilter(f), kErrItemNotFound);
  VariantClear(&f);
}

TEST_F(Ado, CommandsPutParametersInAsLiterals) {
  Exec(u"CREATE TABLE t (a int, b nvarchar(40))");
  Command cmd;
  cmd.SetActiveConnection(conn.Get());
  cmd.SetCommandText(u"INSERT INTO t VALUES (?, ?) -- a ? in a comment");
  // Refresh makes one parameter for each marker in the text. The question mark in the trailing
  // comment is not a marker, so the count is 2.
  ASSERT_EQ(cmd.Refresh(), S_OK);
  ASSERT_EQ(cmd.ParameterCount(), 2);
  cmd.Item(0)->value.vt = VT_I4;
  cmd.Item(0)->value.lVal = 7;
  cmd.Item(1)->value.vt = VT_BSTR;
  cmd.Item(1)->value.bstrVal = SysAllocString(u"it's ?; DROP TABLE t");
  std::u16string sql;
  // Each marker is replaced by a literal in one pass. The question mark inside the second value
  // must not be taken for another marker, and its apostrophe is doubled, so the DROP stays data.
  ASSERT_EQ(cmd.BuildStatement(sql), S_OK);
  EXPECT_EQ(U8(sql), "INSERT INTO t VALUES (7, 'it''s ?; DROP TABLE t') -- a ? in a comment");
  LONG affected = 0;
  ASSERT_EQ(cmd.Execute(&affected, adExecuteNoRecords, nullptr), S_OK);
  EXPECT_EQ(affected, 1);
  Command query;
  query.SetActiveConnection(conn.Get());
  query.SetCommandText(u"SELECT b FROM t WHERE a = ?");
  Parameter p;
  p.value.vt = VT_I4;
  p.value.lVal = 7;
  // Parameters can also be added by hand, without Refresh; they are matched to markers by
  // position.
  ASSERT_EQ(query.Append(p), S_OK);
  Recordset rs;
  // The recordset comes back open and on its first row, and the stored text equals the original
  // with its single apostrophe.
  ASSERT_EQ(query.Execute(nullptr, 0, &rs), S_OK);
  EXPECT_EQ(Text(rs, 0), "it's ?; DROP TABLE t");
  // A marker without a value, and a procedure a SQLite source does not have, fail as errors.
  query.SetCommandText(u"SELECT ? + ?");
  // Two markers but only one appended parameter. The command fails before it has a full statement,
  // and the reason still lands in the connection's error list.
  EXPECT_EQ(query.Execute(nullptr, 0, nullptr), E_INVALIDARG);
  EXPECT_FALSE(conn->Errors().empty());
  // The command text is unchanged; only its type says it is now to be taken as a procedure name.
  query.SetCommandType(adCmdStoredProc);
  EXPECT_EQ(query.Execute(nullptr, 0, nullptr), kErrItemNotFound);
}

TEST_F(Ado, SchemaRowsetsAndCatalog) {
  Exec(u"CREATE TABLE b (z int, a nvarchar(30) NOT NULL)");
  Exec(u"CREATE TABLE a (k int)");
  VARIANT none;
  VariantInit(&none);
  std::unique_ptr<Recordset> tables;
  ASSERT_EQ(conn->OpenSchema(adSchemaTables, none, tables), S_OK);
  ASSERT_EQ(tables->RecordCount(), 2);
  // Table b was created first, so finding "a" in the first row means that the listing is sorted by
  // name.
  EXPECT_EQ(Text(*tables, tables->FieldIndex(u"TABLE_NAME")), "a");
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_ARRAY | VT_VARIANT;
  // Restrictions are positional: catalog, schema, table. The new array's elements start out empty,
  // and an empty one does not restrict, so only the table name at index 2 narrows the listing.
  r.parray = SafeArrayCreateVector(VT_VARIANT, 0, 3);
  static_cast<VARIANT*>(r.parray->pvData)[2].vt = VT_BSTR;
  static_cast<VARIANT*>(r.parray->pvData)[2].bstrVal = SysAllocString(u"b");
  std::unique_ptr<Recordset> cols;
  ASSERT_EQ(conn->OpenSchema(adSchemaColumns, r, cols), S_OK);
  VariantClear(&r);
  ASSERT_EQ(cols->RecordCount(), 2);
  // Columns keep their order in the table, z before a, unlike the sorted table listing.
  EXPECT_EQ(Text(*cols, cols->FieldIndex(u"COLUMN_NAME")), "z");
  cols->MoveNext();
  EXPECT_EQ(Text(*cols, cols->FieldIndex(u"CHARACTER_MAXIMUM_LENGTH")), "30");
  EXPECT_EQ(Text(*cols, cols->FieldIndex(u"IS_NULLABLE")), "0");
  EXPECT_EQ(conn->OpenSchema(adSchemaIndexes, none, cols), kErrFeatureNotAvailable);
  // A file holds no procedures: the parameters listing is empty, with the
  // columns a server's listing has, position and type name among them.
  std::unique_ptr<Recordset> params;
  ASSERT_EQ(conn->OpenSchema(adSchemaProcedureParameters, none, params), S_OK);
  EXPECT_TRUE(params->IsEOF());
  for (const char16_t* name : {u"PARAMETER_NAME", u"ORDINAL_POSITION", u"PARAMETER_TYPE", u"DATA_TYPE",
                               u"CHARACTER_MAXIMUM_LENGTH", u"NUMERIC_PRECISION", u"NUMERIC_SCALE", u"DESCRIPTION",
                               u"TYPE_NAME"})
    EXPECT_GE(params->FieldIndex(name), 0) << U8(name);

  Catalog cat;
  ASSERT_EQ(cat.SetActiveConnection(conn.Get()), S_OK);
  std::vector<CatalogColumn> columns;
  // The table is found as "B" although it was created as "b".
  ASSERT_EQ(cat.Columns(u"B", columns), S_OK);
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(U8(columns[1].name), "a");
  VARIANT yes;
  VariantInit(&yes);
  yes.vt = VT_BOOL;
  yes.boolVal = VARIANT_TRUE;
  // Allowing empty strings can be set to true but not to false. The next check still passes false,
  // yet gets "item not found", so the column is looked up before the value is judged.
  EXPECT_EQ(cat.SetColumnProperty(u"b", u"a", u"Jet OLEDB:Allow Zero Length", yes), S_OK);
  yes.boolVal = VARIANT_FALSE;
  EXPECT_EQ(cat.SetColumnProperty(u"b", u"a", u"Jet OLEDB:Allow Zero Length", yes), kErrFeatureNotAvailable);
  EXPECT_EQ(cat.SetColumnProperty(u"b", u"nosuch", u"Jet OLEDB:Allow Zero Length", yes), kErrItemNotFound);
  EXPECT_EQ(cat.Columns(u"nosuch", columns), kErrItemNotFound);
}

TEST_F(Ado, TransactionsAndCreatingADatabase) {
  Exec(u"CREATE TABLE t (a int)");
  ASSERT_EQ(conn->BeginTrans(nullptr), S_OK);
  Exec(u"INSERT INTO t VALUES (1)");
  ASSERT_EQ(conn->RollbackTrans(), S_OK);
  EXPECT_EQ(oledbtest::CountRows(Host(name), "t"), 0);
  ASSERT_EQ(conn->BeginTrans(nullptr), S_OK);
  Exec(u"INSERT INTO t VALUES (1)");
  ASSERT_EQ(conn->CommitTrans(), S_OK);
  EXPECT_EQ(oledbtest::CountRows(Host(name), "t"), 1);
  EXPECT_NE(conn->CommitTrans(), S_OK);  // none active

  std::u16string fresh = u"Provider=Microsoft.SQLSERVER.CE.OLEDB.3.5;Data Source=" + Path(name + u"_new");
  std::vector<Error> errors;
  // Errors go to a list supplied by the caller, since there is no connection object yet to hold
  // them.
  ASSERT_EQ(Connection::CreateDatabase(fresh.c_str(), errors), S_OK);
  EXPECT_TRUE(errors.empty());
  EXPECT_NE(Connection::CreateDatabase(fresh.c_str(), errors), S_OK);  // never taken over
  ASSERT_FALSE(errors.empty());
  vx::ComPtr<Connection> other;
  other.Attach(new Connection());
  EXPECT_EQ(other->Open(fresh.c_str(), nullptr, nullptr, 0), S_OK);
}

namespace {

// A property or method of an automation object by name, with at most one argument.
HRESULT InvokeByName(IDispatch* object, const char16_t* name, WORD flags, const VARIANT* arg, VARIANT* result) {
  DISPID id = 0;
  // GetIDsOfNames takes non-const pointers for historical reasons but only reads the names, hence
  // the cast.
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return hr;
  VARIANT args[1];
  // A shallow copy: the caller still owns any string in the argument and clears it after the call.
  // With no argument the slot stays unset, and neither its address nor a count reaches Invoke.
  if (arg) args[0] = *arg;
  DISPPARAMS params{arg ? args : nullptr, nullptr, arg ? 1u : 0u, 0};
  return object->Invoke(id, IID_NULL, 0, flags, &params, result, nullptr, nullptr);
}

}  // namespace

TEST_F(Ado, AClientRecordsetKeepsItsRecordsInMemoryAndAnswersAsAnAutomationObject) {
  // Held by unique_ptr because ownership passes to the automation wrapper further down.
  auto rs = std::make_unique<Recordset>();
  FieldInfo code{u"Code", adVarWChar, 10, 0, 0, adFldIsNullable};
  FieldInfo qty{u"Qty", adInteger, 4, 10, 0, 0};
  ASSERT_EQ(rs->AppendField(code), S_OK);
  ASSERT_EQ(rs->AppendField(qty), S_OK);
  // No connection is involved: the appended fields alone define the record layout, which is frozen
  // once the recordset is open.
  ASSERT_EQ(rs->OpenClient(), S_OK);
  EXPECT_EQ(rs->AppendField(code), kErrFeatureNotAvailable) << "fields are appended only while closed";
  EXPECT_TRUE(rs->IsClient());
  EXPECT_TRUE(rs->CanUpdate());
  EXPECT_TRUE(rs->IsEOF());
  EXPECT_EQ(rs->RecordCount(), 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(rs->AddNew(), S_OK);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = i * 10;
    ASSERT_EQ(rs->SetValue(1, v), S_OK);
    // The middle record leaves Code unset, so the records are (A, 0), (NULL, 10) and (B, 20). The
    // integer in v owns nothing, so only the string branch has to clear it.
    if (i != 1) {
      v.vt = VT_BSTR;
      v.bstrVal = SysAllocString(i ? u"B" : u"A");
      ASSERT_EQ(rs->SetValue(0, v), S_OK);
      VariantClear(&v);
    }
    ASSERT_EQ(rs->Update(), S_OK);
  }
  EXPECT_EQ(rs->RecordCount(), 3);
  ASSERT_EQ(rs->MoveFirst(), S_OK);
  EXPECT_EQ(Text(*rs, 0), "A");
  // A change of the current record, then a delete.
  VARIANT changed;
  VariantInit(&changed);
  changed.vt = VT_I4;
  changed.lVal = 99;
  ASSERT_EQ(rs->SetValue(1, changed), S_OK);
  ASSERT_EQ(rs->Update(), S_OK);
  EXPECT_EQ(Text(*rs, 1), "99");
  ASSERT_EQ(rs->MoveNext(), S_OK);
  EXPECT_EQ(Text(*rs, 0), "<null>") << "never set";
  ASSERT_EQ(rs->Delete(), S_OK);
  // What remains is (A, 99) and (B, 20); the wrapped object must report these same values.
  EXPECT_EQ(rs->RecordCount(), 2);

  // Kept as a raw pointer because rs is empty after the move. It is valid only as long as the
  // wrapper lives, so the last checks through it come before Release.
  Recordset* inside = rs.get();
  IDispatch* object = nullptr;
  ASSERT_EQ(RecordsetObject::Wrap(std::move(rs), &object), S_OK);
  EXPECT_EQ(RecordsetObject::From(object), inside);
  VARIANT result, arg;
  VariantInit(&result);
  VariantInit(&arg);
  // The cursor was left on the deleted record, so it must be moved before anything is read. The
  // lower-case name shows that member names ignore case, as "qty" does for fields.
  ASSERT_EQ(InvokeByName(object, u"movefirst", DISPATCH_METHOD, nullptr, &result), S_OK);
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString(u"qty");
  ASSERT_EQ(InvokeByName(object, u"Collect", DISPATCH_PROPERTYGET, &arg, &result), S_OK);
  VariantClear(&arg);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 99);
  VariantClear(&result);
  // The values are the default member: the object called with a field number.
  arg.vt = VT_I2;
  // A 16-bit integer serves as a field number, where the call above used a field name.
  arg.iVal = 0;
  DISPPARAMS params{&arg, nullptr, 1, 0};
  ASSERT_EQ(object->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, &params, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(U8(result.bstrVal), "A");
  VariantClear(&result);
  ASSERT_EQ(InvokeByName(object, u"RecordCount", DISPATCH_PROPERTYGET, nullptr, &result), S_OK);
  EXPECT_EQ(result.lVal, 2);
  arg.vt = VT_I4;
  arg.lVal = 5;
  // Only fields 0 and 1 exist.
  EXPECT_EQ(InvokeByName(object, u"FieldName", DISPATCH_PROPERTYGET, &arg, &result), kErrItemNotFound);
  EXPECT_EQ(InvokeByName(object, u"Close", DISPATCH_METHOD, nullptr, nullptr), S_OK);
  // Close empties the recordset but does not destroy it; the wrapper still holds it, so its state
  // can be read.
  EXPECT_EQ(inside->State(), adStateClosed);
  EXPECT_FALSE(inside->IsClient());
  object->Release();
  // Nothing else is taken for one of ours.
  Connection* other = new Connection();
  // From has to recognise the wrapper itself and returns null for any other object, here a
  // Connection.
  EXPECT_EQ(RecordsetObject::From(other), nullptr);
  other->Release();
  EXPECT_EQ(RecordsetObject::Wrap(nullptr, &object), E_INVALIDARG);
}
