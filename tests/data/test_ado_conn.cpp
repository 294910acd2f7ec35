// The desktop ADO engine's own cases: opening from the connection record and
// what its failures show (never a password), the error walk, creation with
// folder macros, names and key values that must not change a statement,
// schema lengths, commands with parameters, the catalog and recordset edges.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/CVxDispatch.h"
#include "data/CADOCommand.h"
#include "data/CADOConn.h"
#include "data/CADORecordset.h"
#include "data/CDBConnRecord.h"
#include "data/CDBCrypt.h"
#include "platform/base/Utf16.h"
#include "common/CioFile.h"
#include "platform/kernel/File.h"
#include "platform/registry/Registry.h"
#include "tests/platform/oledb/OleDbTestUtil.h"

namespace {

std::string U8(const WCHAR* t) { return Utf16ToUtf8(t ? t : u""); }
constexpr const char16_t* kProvider = u"Provider=Microsoft.SQLSERVER.CE.OLEDB.3.5;";

// The password field is written as hex text and is separate from any Password= inside the
// connection text. Without a password argument the field is not set.
CstrBuf Record(const std::u16string& connectionText, const char16_t* password = nullptr) {
  CDBConnRecord rec;
  rec.SetInt(CDBConnRecord::kSubtype, 6);
  rec.SetInt(CDBConnRecord::kEngineType, 0);
  rec.SetField(CDBConnRecord::kConnectionText, connectionText.c_str());
  if (password) rec.SetHexText(CDBConnRecord::kPassword, password);
  return CstrBuf(rec.GetText());
}

// Gives each test a data source of its own, named after the test, created in SetUp and left open
// on conn. HostFile is the same file as SQLite sees it, so Count can check stored rows without
// going through the ADO classes.
class AdoConn : public oledbtest::ProviderTest {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    // The build is a setting of the class, not of one connection, so TearDown has to put the
    // device build back for the tests that follow.
    CDBConn::SetBuild(CDBBuild::kDesktop);  // the engine of the desktop programs
    name = Utf8ToUtf16(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_TRUE(conn.Create(false, Record(ConnStr()))) << U8(conn.GetErrorText());
  }
  void TearDown() override {
    CDBConn::SetBuild(CDBBuild::kDevice);
    ProviderTest::TearDown();
  }
  // The brackets matter: two literals cannot be added, so the right side must become a string
  // before kProvider is put in front.
  std::u16string ConnStr() { return kProvider + (u"Data Source=\\data\\" + name + u".ado"); }
  std::string HostFile() { return vx::DeviceToLinuxPath((u"\\data\\" + name + u".ado").c_str()); }
  // A failed ASSERT_TRUE leaves only this helper; the test body carries on with the failure
  // recorded.
  void Exec(const char16_t* sql) { ASSERT_TRUE(conn.Execute(sql)) << U8(sql); }
  // The text may go on after the table name with a WHERE clause, as later tests use it; a name
  // with special characters has to arrive already quoted.
  int Count(const char* table) { return oledbtest::CountRows(HostFile(), table); }
  std::u16string name;
  CADOConn conn;
};

}  // namespace

TEST_F(AdoConn, TheOpenFailureNeverShowsThePassword) {
  // The file name repeats the password, so the provider's own text carries it too.
  const char16_t* secret = u"Hunter2pw";
  std::u16string text = kProvider + std::u16string(u"Data Source=\\data\\Hunter2pw.ado;Password=Hunter2pw;User ID=me");
  CADOConn other;
  ASSERT_FALSE(other.Open(Record(text, secret)));
  std::string shown = U8(other.GetErrorText());
  // rfind with position 0 finds the text only at the very start, so this is a "starts with" check.
  EXPECT_EQ(shown.rfind("Connection open failed; error: 80004005 - ", 0), 0u) << shown;
  // Both places are masked, the file name as well as the Password key, while the user id stays
  // readable.
  EXPECT_NE(shown.find("\r\nConnStr: Provider=Microsoft.SQLSERVER.CE.OLEDB.3.5;Data Source=\\data\\****.ado;"
                       "Password=****;User ID=me"),
            std::string::npos)
      << shown;
  // The record keeps the password as hex, so that form must not show up in the messages either.
  CstrBuf hex(secret);
  hex.ToHex();
  LONG native = 0, code = 0;
  CstrBuf walked;
  // The first call starts the walk and later ones continue it. All texts are added to shown, so
  // the two searches below cover the main message and every single error.
  for (bool first = true; other.GetError(first, native, code, walked); first = false)
    shown += U8(walked.GetBuffer());
  EXPECT_EQ(shown.find("Hunter2pw"), std::string::npos) << shown;
  EXPECT_EQ(shown.find(U8(hex.GetBuffer())), std::string::npos) << shown;
}

TEST_F(AdoConn, ErrorWalkReadsEveryErrorOnceAndOnlyAfterAStart) {
  LONG native = 7, code = 7;
  CstrBuf text(u"old");
  // A call without a start also resets its outputs: the 7 becomes 0 and "old" becomes empty.
  EXPECT_FALSE(conn.GetError(false, native, code, text));  // no walk started
  EXPECT_EQ(native, 0);
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_FALSE(conn.Execute(u"selec nonsense"));
  ASSERT_TRUE(conn.GetError(true, native, code, text));
  EXPECT_NE(U8(text.GetBuffer()).find("syntax error"), std::string::npos);
  EXPECT_EQ(native, 1);  // SQLITE_ERROR
  // The code is a failed HRESULT, which is negative when read as a signed LONG.
  EXPECT_LT(code, 0);
  // The bad statement left one error, so the second step of the walk finds nothing more.
  EXPECT_FALSE(conn.GetError(false, native, code, text));
  ASSERT_TRUE(conn.GetError(true, native, code, text));  // a new walk starts over
  conn.ClearErrors(true);
  // Even a fresh start finds nothing once the errors are cleared.
  EXPECT_FALSE(conn.GetError(true, native, code, text));
}

TEST_F(AdoConn, CreateMakesTheSourceWithFolderMacrosExpanded) {
  WCHAR folder[MAX_PATH] = {};
  // The last argument creates the folder when it is missing, so the data source has somewhere to
  // go.
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, folder, CSIDL_APPDATA, TRUE));
  CADOConn other;
  ASSERT_TRUE(other.Create(false, Record(kProvider + std::u16string(u"Data Source=%appdata%\\made.ado"))))
      << U8(other.GetErrorText());
  EXPECT_TRUE(CioFile::Exists((std::u16string(folder) + u"\\made.ado").c_str()));
  EXPECT_EQ(other.GetDialect(), 6);
  // Without a Provider key nothing can be created, and the reason has to reach GetErrorText.
  CADOConn missingProvider;
  EXPECT_FALSE(missingProvider.Create(false, Record(u"Data Source=\\data\\never.ado")));
  EXPECT_NE(U8(missingProvider.GetErrorText()).find("Provider cannot be found"), std::string::npos);
}

// Registers the ACE provider by hand, first with a server under "Program Files (x86)" and then
// under "Program Files". Only the first makes FindAceProvider empty the connection text, after
// which Open fails.
TEST_F(AdoConn, AceProviderOfThe32BitBuildLosesItsConnectionString) {
  struct Case {
    const char16_t* server;
    bool emptied;
  } cases[] = {{u"C:\\Program Files (x86)\\ace\\ACEOLEDB.DLL", true}, {u"C:\\Program Files\\ace\\ACEOLEDB.DLL", false}};
  for (const Case& c : cases) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Microsoft.ACE.OLEDB.12.0\\CLSID", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char16_t* clsid = u"{3BE786A0-0366-4F5C-9434-25CF162E475E}";
    // The size is in bytes and includes the terminator: 38 characters plus one, times 2, is 78.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid), 78);
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{3BE786A0-0366-4F5C-9434-25CF162E475E}\\InprocServer32", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(c.server),
                   static_cast<DWORD>((std::u16string(c.server).size() + 1) * 2));
    RegCloseKey(key);
    // Only the provider field names ACE. The connection text still points at the provider and file
    // from SetUp, which is why Open succeeds in the second case.
    CDBConnRecord rec(Record(ConnStr()).GetText());
    rec.SetField(CDBConnRecord::kProvider, u"Microsoft.ACE.OLEDB.12.0");
    CstrBuf record(rec.GetText());
    // Changes the record it is given. Open below gets a new one made from rec, so it has to reach
    // the same result by itself.
    CADOConn::FindAceProvider(record);
    CstrBuf text;
    CDBConnRecord(record.GetText()).GetField(CDBConnRecord::kConnectionText, text);
    EXPECT_EQ(text.IsEmpty(), c.emptied) << U8(c.server);
    CADOConn other;
    EXPECT_EQ(other.Open(CstrBuf(rec.GetText())), !c.emptied);
    if (c.emptied) {
      // The last 11 characters are the line break (2) and "ConnStr: " (9), so nothing follows the
      // label: the connection string was empty.
      EXPECT_EQ(U8(other.GetErrorText()).substr(U8(other.GetErrorText()).size() - 11), "\r\nConnStr: ");
    }
  }
  // The registry outlives the loop, so the made-up provider is removed again.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, u"Microsoft.ACE.OLEDB.12.0");
  RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{3BE786A0-0366-4F5C-9434-25CF162E475E}");
}

// Conditions come in fours: column, value, opening and closing delimiter. Names are put in double
// quotes with inner ones doubled, and quoted values get their single quotes doubled. A value
// without delimiters passes as -1.5 but not as "1 or 1=1", and a # inside a #-delimited date is
// refused.
TEST(AdoFind, StatementQuotesNamesAndRefusesValuesThatWouldChangeIt) {
  struct Case {
    const char16_t* table;
    std::vector<const WCHAR*> conditions;
    const char* sql;  // null: refused
  } cases[] = {
      {u"Users", {u"Name", u"Smith", u"'", u"'", u"Age", u"42", u"", u""},
       "SELECT * FROM \"Users\" WHERE \"Name\"='Smith' and \"Age\"=42"},
      {u"x\"; drop table y; --", {u"k\"ey", u"O'Brien'; DELETE FROM y; --", u"'", u"'"},
       "SELECT * FROM \"x\"\"; drop table y; --\" WHERE \"k\"\"ey\"='O''Brien''; DELETE FROM y; --'"},
      {u"t", {u"d", u"2024-02-29 10:00:00", u"#", u"#"}, "SELECT * FROM \"t\" WHERE \"d\"=#2024-02-29 10:00:00#"},
      {u"t", {u"n", u"-1.5", u"", u""}, "SELECT * FROM \"t\" WHERE \"n\"=-1.5"},
      {u"t", {u"n", u"1 or 1=1", u"", u""}, nullptr},
      {u"t", {u"d", u"1#) or (1=1", u"#", u"#"}, nullptr},
      {u"t", {}, "SELECT * FROM \"t\" WHERE "},
  };
  for (const Case& c : cases) {
    CstrBuf sql;
    // Eight entries make two conditions. An empty list makes none and still succeeds, with a bare
    // WHERE at the end.
    bool ok = CADORecordset::BuildFindStatement(sql, c.table, static_cast<LONG>(c.conditions.size() / 4),
                                                c.conditions.data());
    EXPECT_EQ(ok, c.sql != nullptr) << U8(c.table);
    // After a refusal only the return value counts; the text is not looked at.
    if (c.sql) {
      EXPECT_EQ(U8(sql.GetBuffer()), c.sql);
    }
  }
}

TEST_F(AdoConn, ATableNamedLikeAStatementIsWrittenAsThatName) {
  Exec(u"CREATE TABLE y (a int)");
  Exec(u"INSERT INTO y VALUES (1)");
  // In SQL the doubled quote stands for one, so the table's real name is the text in table below,
  // with a quote and a DROP in it.
  Exec(u"CREATE TABLE \"x\"\"; drop table y; --\" (\"key\" nvarchar(20), n int)");
  const WCHAR* table = u"x\"; drop table y; --";
  // As a table import writes its rows: open the table, find the key, add or change.
  for (int pass = 0; pass < 2; ++pass) {
    CADORecordset rs;
    ASSERT_TRUE(rs.Open(&conn, table, 3, 3, kOpenTable));
    const WCHAR* key[] = {u"key", u"k'1", u"'", u"'"};
    // The first pass finds no row and adds one; the second finds that row and changes it. That is
    // why a single row is expected at the end.
    if (!rs.Find(table, 1, key)) {
      ASSERT_TRUE(rs.AddNew());  // no such row yet: the reopened recordset adds it
    }
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"k'1");
    ASSERT_TRUE(rs.SetValue(u"key", &v));
    VariantClear(&v);
    ASSERT_TRUE(rs.SetLong(u"n", pass == 0 ? 1 : -1));
    ASSERT_TRUE(rs.Update());
  }
  // Table y still has its row, so the DROP inside the other table's name was never run as a
  // statement.
  EXPECT_EQ(Count("y"), 1);
  EXPECT_EQ(Count("\"x\"\"; drop table y; --\""), 1);
  // SetLong passes the 32 bits unsigned; the file holds them so.
  EXPECT_EQ(Count("\"x\"\"; drop table y; --\" WHERE n = 4294967295 AND \"key\" = 'k''1'"), 1);
  CADORecordset rs;
  ASSERT_TRUE(rs.Open(&conn, u"SELECT n FROM \"x\"\"; drop table y; --\"", 3, 1, kOpenStatement));
  // Taken as SQL this value would match the row, since 1=1 is true. Find has to return false
  // instead.
  const WCHAR* attack[] = {u"n", u"1 or 1=1", u"", u""};
  EXPECT_FALSE(rs.Find(table, 1, attack));
}

TEST_F(AdoConn, RecordsetEdges) {
  Exec(u"CREATE TABLE t (a int, s nvarchar(10))");
  Exec(u"INSERT INTO t VALUES (1, '42'), (2, 'abc'), (3, 'x'), (4, 'y'), (5, 'z')");
  CADORecordset none;
  // A recordset that was never opened counts as being at its end and has no field names.
  EXPECT_TRUE(none.IsEOF());
  EXPECT_EQ(none.GetFieldName(0), nullptr);
  CADORecordset rs;
  ASSERT_TRUE(rs.Open(&conn, u"SELECT a, s FROM t ORDER BY a", 3, 1, kOpenStatement));
  EXPECT_EQ(rs.GetRecordCount(), 5);
  // U8 turns a null pointer into an empty text, so this accepts either for an index past the last
  // field.
  EXPECT_EQ(U8(rs.GetFieldName(7)), "");
  // The text '42' is converted to a number; 'abc' further down gives 0 instead of a failure.
  EXPECT_EQ(rs.GetLong(u"s"), 42);
  ASSERT_TRUE(rs.MoveNext());
  rs.MoveNext();
  // With true the move counts from the first row: 3 leads to the fourth row, a = 4. Counted from
  // the current third row it would run past the end.
  ASSERT_TRUE(rs.Move(3, true));
  EXPECT_EQ(rs.GetLong(u"a"), 4);
  ASSERT_TRUE(rs.Move(0, true));
  EXPECT_EQ(rs.GetLong(u"s"), 42);
  rs.MoveNext();
  EXPECT_EQ(rs.GetLong(u"s"), 0);  // "abc"
  CbyteBuf bytes;
  // A text column is not handed out as binary data.
  EXPECT_FALSE(rs.GetBinary(u"s", bytes));
  VARTYPE vt = 0;
  LONG code = 0;
  ASSERT_TRUE(rs.GetFieldType(u"s", vt, code));
  // 202 is ADO's adVarWChar, the type of an nvarchar column.
  EXPECT_EQ(code, 202);
  EXPECT_EQ(vt, VT_BSTR);
  CADORecordset forward;
  ASSERT_TRUE(forward.Open(&conn, u"SELECT a FROM t", 0, 1, kOpenStatement));
  // Opened with 0 where the others pass 3, the recordset reports no count although it has five
  // rows; GetRows still reads them all.
  EXPECT_EQ(forward.GetRecordCount(), 0);
  CstrBuf rows;
  forward.GetRows(rows);
  // The literals are split because a hex escape takes every hex digit that follows: "\x012" would
  // be read as one character.
  EXPECT_EQ(U8(rows.GetBuffer()), "1\x01" "2\x01" "3\x01" "4\x01" "5");
}

TEST_F(AdoConn, SchemaColumnLengthsAndTheColumnsOrder) {
  // Texts over 4,000 characters are long texts to this provider, which reports
  // them as 2^31 - 1 characters: read as 0, as every length from 65,534 on.
  Exec(u"CREATE TABLE orders (z int, big nvarchar(4000), memo ntext, huge nvarchar(70000))");
  CADOSchema schema;
  // The third entry limits the columns to the table orders; null and an empty text leave the first
  // two open.
  const WCHAR* restrictions[] = {nullptr, u"", u"orders"};
  ASSERT_TRUE(schema.Open(&conn, kSchemaColumns, 3, restrictions));
  CstrBuf n, d;
  LONG type = 0, type2 = 0, length = 0, precision = 0, scale = 0, nullable = 0, flags = 0;
  std::vector<std::pair<std::string, LONG>> seen;
  // Each call reads one column and moves on; false after the last one ends the loop.
  while (schema.GetColumns(n, d, type, type2, length, precision, scale, nullable, flags))
    seen.emplace_back(U8(n.GetBuffer()), length);
  // z comes before big, so the columns follow the CREATE TABLE and not the alphabet. Only the
  // length 4000 is kept; the integer, the ntext and the 70,000 characters all read as 0.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, LONG>>{{"z", 0}, {"big", 4000}, {"memo", 0}, {"huge", 0}}));
  EXPECT_FALSE(schema.Open(&conn, 12, 0, nullptr));  // index rowsets are not offered
  CADOSchema procedures;
  ASSERT_TRUE(procedures.Open(&conn, kSchemaProcedures, 0, nullptr));
  CstrBuf s;
  // The procedures schema opens but has no rows, unlike the index schema above, which does not
  // open at all.
  EXPECT_FALSE(procedures.GetProcedures(s, n, d));
  // Clear lets the tables be read again from the first.
  Exec(u"CREATE TABLE items (k int)");
  CADOSchema tables;
  ASSERT_TRUE(tables.Open(&conn, kSchemaTables, 0, nullptr));
  CstrBuf t;
  std::vector<std::string> names;
  while (tables.GetTables(s, n, t, d)) names.push_back(U8(n.GetBuffer()));
  // "items" was created after "orders" yet is listed first.
  EXPECT_EQ(names, (std::vector<std::string>{"items", "orders"}));
  ASSERT_TRUE(tables.Clear());
  ASSERT_TRUE(tables.GetTables(s, n, t, d));
  EXPECT_EQ(U8(n.GetBuffer()), "items");
  // The count covers the whole rowset, not just the one row read since Clear.
  EXPECT_EQ(tables.GetRecordCount(), 2);
}

TEST_F(AdoConn, CommandParametersAndTheirTexts) {
  Exec(u"CREATE TABLE t (a int, b nvarchar(40))");
  CADOCommand cmd;
  // A command that was never opened has no parameters and can still be asked.
  EXPECT_EQ(cmd.GetParameterCount(), 0);
  ASSERT_TRUE(cmd.OpenCall(&conn, u"INSERT INTO t VALUES (?, ?)", 1, 30, true));
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = 7;
  // The arguments start with the position, the direction (1 in, 2 out) and the ADO type: 3 is an
  // integer, 202 a variable-length Unicode text.
  ASSERT_TRUE(cmd.AddCallParameter(0, 1, 3, 0, 0, 0, &v));
  // Switching the type needs no VariantClear here, since an integer owns no memory. The string set
  // next does, and is freed once the third parameter has been added.
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"abc");
  ASSERT_TRUE(cmd.AddCallParameter(1, 1, 202, 0, 0, 0, &v));
  ASSERT_TRUE(cmd.Execute());
  EXPECT_EQ(cmd.GetRecordsAffected(), 1);
  // Output parameters keep no value; setting them changes nothing.
  ASSERT_TRUE(cmd.AddCallParameter(2, 2, 202, 50, 0, 0, &v));
  VariantClear(&v);
  EXPECT_EQ(cmd.GetParameterDirection(2), 2);
  v.vt = VT_I4;
  v.lVal = 9;
  // Setting the output parameter reports success, yet GetParameter still finds it empty.
  EXPECT_TRUE(cmd.SetParameter(2, &v));
  VARIANT out;
  VariantInit(&out);
  ASSERT_TRUE(cmd.GetParameter(2, &out));
  EXPECT_EQ(out.vt, VT_EMPTY);
  // Only positions 0 to 2 exist; the failure names the position that was asked for.
  EXPECT_FALSE(cmd.SetParameter(5, &v));
  EXPECT_EQ(U8(cmd.GetErrorText()).rfind("Cannot access parameter(5); error: ", 0), 0u);
  EXPECT_EQ(Count("t"), 1);

  CADOCommand query;
  ASSERT_TRUE(query.Open(&conn, u"SELECT b FROM t WHERE a = ?"));
  VARIANT nul;
  VariantInit(&nul);
  nul.vt = VT_BSTR;
  nul.bstrVal = SysAllocString(u"%null");
  // The parameter is declared as an integer, but the text "%null" is still taken as a null and not
  // converted to a number.
  ASSERT_TRUE(query.AddCallParameter(0, 1, 3, 0, 0, 0, &nul));
  VariantClear(&nul);
  ASSERT_TRUE(query.GetParameter(0, &out));
  EXPECT_EQ(out.vt, VT_NULL);
  // v still holds the integer 9 from the output parameter check, and no row has that value.
  ASSERT_TRUE(query.SetParameter(0, &v));  // 9: no row
  CADORecordset rs;
  ASSERT_TRUE(query.ExecuteRecordset(&rs));
  EXPECT_TRUE(rs.IsEOF());
  v.lVal = 7;
  ASSERT_TRUE(query.SetParameter(0, &v));
  // The command runs again with the new value, into the same recordset that just held the empty
  // result.
  ASSERT_TRUE(query.ExecuteRecordset(&rs));
  // LONG{0} selects the field by position; a bare 0 could also be taken as a null name.
  EXPECT_EQ(U8(rs.GetString(LONG{0}, false)), "abc");
  EXPECT_FALSE(query.ExecuteProc());  // a SQLite source has no procedures
}

// "%NULL" in any case binds a null, as a first value and as a later one (by
// reference too), and the caller's VARIANT holds that null afterwards; any
// other text is bound as it stands.
TEST_F(AdoConn, TheNullByNameIsBoundAsANullAndTheCallerSeesIt) {
  Exec(u"CREATE TABLE t (a int, b nvarchar(40))");
  CADOCommand cmd;
  ASSERT_TRUE(cmd.OpenCall(&conn, u"INSERT INTO t VALUES (?, ?)", 1, 30, true));
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  a.vt = VT_I4;
  a.lVal = 1;
  b.vt = VT_BSTR;
  b.bstrVal = SysAllocString(u"%Null");
  ASSERT_TRUE(cmd.AddCallParameter(0, 1, 3, 0, 0, 0, &a));
  ASSERT_TRUE(cmd.AddCallParameter(1, 1, 202, 0, 0, 0, &b));
  // AddCallParameter itself changed the caller's text into a null, before anything was executed.
  EXPECT_EQ(b.vt, VT_NULL);
  ASSERT_TRUE(cmd.Execute());
  VARIANT later, ref;
  VariantInit(&later);
  later.vt = VT_BSTR;
  later.bstrVal = SysAllocString(u"%NULL");
  // ref only points at later. The null has to be written through the reference, so the check looks
  // at later and not at ref.
  ref.vt = VT_BYREF | VT_VARIANT;
  ref.pvarVal = &later;
  a.lVal = 2;
  ASSERT_TRUE(cmd.SetParameter(0, &a));
  ASSERT_TRUE(cmd.SetParameter(1, &ref));
  EXPECT_EQ(later.vt, VT_NULL);
  ASSERT_TRUE(cmd.Execute());
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  // The blank at the end makes this an ordinary text, which is stored as '%NULL ' and leaves the
  // VARIANT as it was.
  text.bstrVal = SysAllocString(u"%NULL ");
  a.lVal = 3;
  ASSERT_TRUE(cmd.SetParameter(0, &a));
  ASSERT_TRUE(cmd.SetParameter(1, &text));
  EXPECT_EQ(text.vt, VT_BSTR);
  ASSERT_TRUE(cmd.Execute());
  // Still a BSTR and still the caller's, so it is freed here.
  VariantClear(&text);
  EXPECT_EQ(Count("t"), 3);
  // Rows 1 and 2 came from the two null forms, the direct value and the reference; row 3 holds the
  // text.
  EXPECT_EQ(Count("t WHERE b IS NULL AND a IN (1, 2)"), 2);
  EXPECT_EQ(Count("t WHERE a = 3 AND b = '%NULL '"), 1);
}

TEST_F(AdoConn, CatalogAllowsZeroLengthOnlyOnASelectedTablesColumn) {
  Exec(u"CREATE TABLE t (a nvarchar(10))");
  // The caller owns the returned catalog. The cast below also checks that this connection creates
  // the ADO kind.
  std::unique_ptr<CDBCatalog> base(conn.CreateCatalog());
  auto* cat = dynamic_cast<CADOCatalog*>(base.get());
  ASSERT_NE(cat, nullptr);
  ASSERT_TRUE(cat->Open(&conn));
  // The column exists, but no table is selected yet, so the call fails.
  EXPECT_FALSE(cat->AllowZeroLength(u"a"));
  EXPECT_FALSE(cat->SelectTable(u"nosuch"));
  // "T" finds the table t: case does not matter for the table name.
  ASSERT_TRUE(cat->SelectTable(u"T"));
  EXPECT_TRUE(cat->AllowZeroLength(u"a"));
  // A selected table is not enough; the column must exist in it.
  EXPECT_FALSE(cat->AllowZeroLength(u"b"));
}

TEST_F(AdoConn, LongTextsOfObjectRecordsetsPassThroughTheScrambler) {
  // Declared before the connection that is given its address, so it is destroyed after it. The
  // recordset is declared after the connection and goes before it for the same reason.
  CDBCrypt crypt;
  crypt.SetKeys(u"K1", u"K1");
  std::unique_ptr<CDBConn> owned(CDBConn::Create(0, &crypt));
  ASSERT_TRUE(owned);
  // A second connection to the file SetUp created, this time with a scrambler.
  ASSERT_TRUE(owned->Open(Record(ConnStr())));
  ASSERT_TRUE(owned->Execute(u"CREATE TABLE o (Id nvarchar(10), Record ntext)"));
  ASSERT_TRUE(owned->Execute(u"INSERT INTO o VALUES ('obj', 'x')"));
  const WCHAR* sql = u"SELECT Id, Record FROM o";
  std::unique_ptr<CDBRecordset> rs(owned->CreateRecordset());
  ASSERT_TRUE(rs->OpenObject(owned.get(), 3, sql, 3));
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"Hello");
  // The object recordset takes the plain text; the scrambling happens on the way to the file, as
  // the checks below show.
  ASSERT_TRUE(rs->SetValue(u"Record", &v));
  VariantClear(&v);
  ASSERT_TRUE(rs->Update());
  // The plain recordset reads what is stored; the object recordset unscrambles it.
  ASSERT_TRUE(rs->Open(owned.get(), sql, 3, 1, kOpenStatement));
  std::string stored = U8(rs->GetString(u"Record", false));
  EXPECT_NE(stored, "Hello");
  // The stored form consists only of the digits 0 to 9 and the letters A to F.
  EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos) << stored;
  ASSERT_TRUE(rs->OpenObject(owned.get(), 3, sql, 3));
  EXPECT_EQ(U8(rs->GetString(u"Record", false)), "Hello");
  // A null into a long text of a recordset with a scrambler is stored as the empty text.
  v.vt = VT_NULL;
  ASSERT_TRUE(rs->SetValue(u"Record", &v));
  ASSERT_TRUE(rs->Update());
  // The null was written as a value, so no row has a null Record.
  EXPECT_EQ(Count("o WHERE Record IS NULL"), 0);
}

namespace {

// The receiver's side of a handed-out recordset: only IDispatch, through the
// automation client the connector uses for the objects it is given.
struct Receiver {
  explicit Receiver(IDispatch* object) { d.Attach(object, false); }
  std::string Value(LONG field) {
    // Arguments stay in the dispatch object between calls, so each of these helpers clears them
    // before its own. Shown does not, because it uses the ones its caller has just set.
    d.FreeArgs();
    d.SetArgCount(1);
    d.SetArgLong(&field, 0, 0);
    return Shown(u"Collect");
  }
  std::string Value(const char16_t* name) {
    BSTR text = SysAllocString(name);
    d.FreeArgs();
    d.SetArgCount(1);
    d.SetArgString(&text, 0, 0);
    std::string shown = Shown(u"Collect");
    // Freed only after Shown has made the call that uses the text as its argument.
    SysFreeString(text);
    return shown;
  }
  LONG Long(const char16_t* name) {
    d.FreeArgs();
    // -99 marks a failed read, so it cannot be mistaken for a count or state of 0.
    LONG n = -99;
    return d.GetPropertyLong(name, n) ? n : -99;
  }
  // A Boolean property: true only for VT_BOOL true.
  bool Flag(const char16_t* name) {
    d.FreeArgs();
    VARIANT v;
    VariantInit(&v);
    const bool set = d.GetProperty(name, &v) && v.vt == VT_BOOL && v.boolVal == VARIANT_TRUE;
    VariantClear(&v);
    return set;
  }
  bool Call(const char16_t* method) {
    d.FreeArgs();
    DISPID id = 0;
    // The name is looked up first; a method the object does not know gives false without a call.
    return d.GetDispId(method, id) && d.CallByDispId(id, nullptr);
  }
  // A value as text; "<null>" for a database null, "<failed>" when the call failed.
  std::string Shown(const char16_t* property) {
    VARIANT v;
    VariantInit(&v);
    if (!d.GetProperty(property, &v)) return "<failed>";
    std::string out = v.vt == VT_NULL ? "<null>" : "";
    VARIANT text;
    VariantInit(&text);
    // A null is sorted out beforehand because it cannot be converted to text. Numbers can, so an
    // integer 2 is shown as "2".
    if (v.vt != VT_NULL && SUCCEEDED(VariantChangeType(&text, &v, 0, VT_BSTR))) out = U8(text.bstrVal);
    VariantClear(&text);
    VariantClear(&v);
    return out;
  }
  CVxDispatch d;
};

}  // namespace

TEST_F(AdoConn, DetachHandsTheOpenRecordsetToTheReceiverAsAnAutomationObject) {
  Exec(u"CREATE TABLE people (id INTEGER, name TEXT)");
  Exec(u"INSERT INTO people VALUES (1, 'Ann')");
  Exec(u"INSERT INTO people VALUES (2, NULL)");
  CADORecordset rs;
  ASSERT_TRUE(rs.Open(&conn, u"SELECT id, name FROM people ORDER BY id", 3, 1, kOpenStatement));
  ASSERT_TRUE(rs.MoveNext());  // handed out where it stands
  IDispatch* object = nullptr;
  ASSERT_TRUE(rs.Detach(&object));
  ASSERT_NE(object, nullptr);
  EXPECT_FALSE(rs.IsOpen()) << "no longer held";
  // The wrapper is empty after the hand-over and reports no fields, while the object it gave away
  // stays usable.
  EXPECT_EQ(rs.GetFieldCount(), 0);
  Receiver r(object);
  // The receiver begins on the second row, where MoveNext had left the recordset.
  EXPECT_EQ(r.Value(0), "2");
  // Asked for as NAME, the column name is found: field names ignore case.
  EXPECT_EQ(r.Value(u"NAME"), "<null>");
  EXPECT_EQ(r.Long(u"RecordCount"), 2);
  // 1 is ADO's adStateOpen.
  EXPECT_EQ(r.Long(u"State"), 1) << "still open";
  ASSERT_TRUE(r.Call(u"MoveFirst"));
  EXPECT_EQ(r.Value(u"name"), "Ann");
  EXPECT_EQ(r.Value(7), "<failed>") << "no such field";
  EXPECT_EQ(r.Value(u"nothing"), "<failed>");
  // From the first of two rows, the first step reaches the second row and the next one the end.
  ASSERT_TRUE(r.Call(u"MoveNext"));
  ASSERT_TRUE(r.Call(u"MoveNext"));
  EXPECT_TRUE(r.Flag(u"EOF"));
  // Without a receiver the recordset is let go; nothing is handed out.
  CADORecordset other;
  ASSERT_TRUE(other.Open(&conn, u"SELECT id FROM people", 3, 1, kOpenStatement));
  EXPECT_TRUE(other.Detach(nullptr));
  EXPECT_FALSE(other.IsOpen());
  // A pointer that is neither null nor valid, so the null found afterwards must have been written
  // by Detach. It is never followed.
  IDispatch* none = reinterpret_cast<IDispatch*>(1);
  EXPECT_TRUE(other.Detach(&none));
  EXPECT_EQ(none, nullptr) << "nothing held, nothing handed out";
}

TEST_F(AdoConn, TheClientCopyHoldsFieldsAndRowsAndLivesWithoutTheConnection) {
  Exec(u"CREATE TABLE stock (code TEXT NOT NULL, qty INTEGER, note TEXT)");
  // Row i holds "C" and i, twice i, and a note only when i is even: row 3 is ('C3', 6, NULL).
  for (int i = 0; i < 250; ++i)  // past the copy's message pumps every 100 rows
    Exec((u"INSERT INTO stock VALUES ('C" + Utf8ToUtf16(std::to_string(i)) + u"', " +
          Utf8ToUtf16(std::to_string(i * 2)) + (i % 2 ? u", NULL)" : u", 'n')"))
             .c_str());
  CADORecordset rs;
  ASSERT_TRUE(rs.Open(&conn, u"SELECT code, qty, note FROM stock ORDER BY rowid", 3, 1, kOpenStatement));
  ASSERT_TRUE(rs.Move(100, true));  // the copy starts from the first row whatever the position
  IDispatch* object = nullptr;
  ASSERT_TRUE(rs.CopyToClientRecordset(&object));
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(rs.IsEOF()) << "the source is left at its end";
  // Gets the recordset behind the automation object, so copy and the Receiver below work on the
  // same one.
  vx::ado::Recordset* copy = vx::ado::RecordsetObject::From(object);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->IsClient());
  EXPECT_EQ(copy->ActiveConnection(), nullptr);
  ASSERT_EQ(copy->FieldCount(), 3);
  for (LONG i = 0; i < 3; ++i) {
    // The source is at its end but still open, so its fields can be compared with the copied ones.
    EXPECT_EQ(copy->Field(i)->name, rs.GetRecordsetObject()->Field(i)->name);
    EXPECT_EQ(copy->Field(i)->type, rs.GetRecordsetObject()->Field(i)->type);
    // Masking out the nullable flag must leave nothing, whatever else the source's field had set.
    EXPECT_EQ(copy->Field(i)->attributes & ~vx::ado::adFldIsNullable, 0) << "only the nullable flag is kept";
  }
  conn.Close();  // the copy does not need it
  Receiver r(object);
  EXPECT_EQ(r.Long(u"RecordCount"), 250);
  ASSERT_TRUE(r.Call(u"MoveFirst"));
  for (int i = 0; i < 250; ++i) {
    ASSERT_EQ(r.Value(u"code"), "C" + std::to_string(i));
    ASSERT_EQ(r.Value(1), std::to_string(i * 2));
    // A null is told apart from an empty text: Shown gives "<null>" for the one and "" for the
    // other.
    ASSERT_EQ(r.Value(2), i % 2 ? "<null>" : "n") << "a null stays unset";
    ASSERT_TRUE(r.Call(u"MoveNext"));
  }
  EXPECT_TRUE(r.Flag(u"EOF"));
  // Its records change in memory only.
  ASSERT_EQ(copy->MoveFirst(), S_OK);
  EXPECT_EQ(copy->Delete(), S_OK);
  // Deleted through copy and counted through the automation object: 250 becomes 249.
  EXPECT_EQ(r.Long(u"RecordCount"), 249);
}

TEST_F(AdoConn, TheClientCopyOfAnEmptyRecordsetHasTheFieldsAndNoRows) {
  Exec(u"CREATE TABLE empty_one (a INTEGER, b TEXT)");
  CADORecordset rs;
  ASSERT_TRUE(rs.Open(&conn, u"SELECT a, b FROM empty_one", 3, 1, kOpenStatement));
  IDispatch* object = nullptr;
  // Having no rows is not a failure; the copy is still made and handed out.
  ASSERT_TRUE(rs.CopyToClientRecordset(&object));
  Receiver r(object);
  EXPECT_EQ(r.Long(u"FieldCount"), 2);
  EXPECT_EQ(r.Long(u"RecordCount"), 0);
  EXPECT_TRUE(r.Flag(u"EOF"));
  // FieldName takes a position as its argument, counted from 0, so 1 asks for the second column.
  // The argument is set by hand because Shown sends whatever is there.
  LONG second = 1;
  r.d.FreeArgs();
  r.d.SetArgCount(1);
  r.d.SetArgLong(&second, 0, 0);
  EXPECT_EQ(r.Shown(u"FieldName"), "b");
  // Unlike Detach, which accepts a null and lets the recordset go, the copy refuses it.
  EXPECT_FALSE(rs.CopyToClientRecordset(nullptr)) << "nowhere to hand it";
}
