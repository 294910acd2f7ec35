// The OLE DB engine's connection over the provider registered on the device:
// finding the provider, creating and opening files, statements, transactions,
// error walks, and the path taken when no provider is installed.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "data/CDBConnRecord.h"
#include "data/COLEDBConn.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Path.h"
#include "platform/oledb/SqlCeProviders.h"
#include "tests/platform/oledb/OleDbTestUtil.h"

namespace {

// An empty progId leaves the choice of provider to the default list, and the subtype becomes the
// connection's dialect. The path is a device path; Host gives the Linux path of the same file.
CstrBuf Record(const std::u16string& name, const char16_t* progId = u"", int subtype = 7) {
  CDBConnRecord rec;
  rec.SetInt(CDBConnRecord::kSubtype, subtype);
  rec.SetInt(CDBConnRecord::kEngineType, 2);
  rec.SetField(CDBConnRecord::kDatabaseFile, (u"\\data\\" + name + u".sdf").c_str());
  rec.SetField(CDBConnRecord::kProvider, progId);
  return CstrBuf(rec.GetText());
}

std::string Host(const std::u16string& name) { return vx::DeviceToLinuxPath((u"\\data\\" + name + u".sdf").c_str()); }

// Reads the file outside the connection under test, so rows of an open transaction do not count.
int CountRows(const std::u16string& name, const char* table) { return oledbtest::CountRows(Host(name), table); }

std::string U8(const WCHAR* t) { return Utf16ToUtf8(t); }

// Tests here begin with no provider registered, and each one registers what it needs. ClassOf uses
// the lookup result without a check, so it must be given a name that is in the provider table.
class OleDbConn : public oledbtest::NoProviderTest {
 protected:
  static GUID ClassOf(const char16_t* progId) { return vx::FindSqlCeProviderClass(progId)->clsid; }
};

}  // namespace

TEST_F(OleDbConn, FactoryGivesTheOleDbEngineForTypeTwo) {
  int owner = 0;
  CDBConn* conn = CDBConn::Create(2, &owner);
  ASSERT_NE(conn, nullptr);
  EXPECT_NE(dynamic_cast<COLEDBConn*>(conn), nullptr);
  EXPECT_EQ(conn->GetOwnerData(), &owner);
  EXPECT_FALSE(conn->IsOpen());
  delete conn;
}

TEST_F(OleDbConn, WithoutAProviderEveryProviderBoundCallFailsQuietly) {
  COLEDBConn conn;
  CLSID clsid{};
  EXPECT_FALSE(conn.CreateProvider(u"", clsid));
  EXPECT_FALSE(conn.Create(false, Record(u"none")));
  EXPECT_FALSE(conn.Open(Record(u"none")));
  EXPECT_STREQ(U8(conn.GetErrorText()).c_str(), "");  // a missing provider leaves no text
  // A Create that fails for want of a provider must not leave a file behind.
  std::ifstream probe(Host(u"none"));
  EXPECT_FALSE(probe.good());
  EXPECT_FALSE(conn.Execute(u"CREATE TABLE t (x)"));
  EXPECT_FALSE(conn.BeginTrans());
  EXPECT_FALSE(conn.CommitTrans());
  EXPECT_FALSE(conn.RollbackTrans());
  // The pointer is a dummy that is never followed. It starts non-null to prove that the failing
  // call clears its output; the stale texts and the fives below serve the same end.
  IUnknown* provider = reinterpret_cast<IUnknown*>(1);
  EXPECT_FALSE(conn.GetProviderObject(&provider));
  EXPECT_EQ(provider, nullptr);
  CstrBuf name(u"stale");
  EXPECT_FALSE(conn.GetDBMSName(name));
  EXPECT_TRUE(name.IsEmpty());
  LONG native = 5, code = 5;
  CstrBuf text(u"stale");
  EXPECT_FALSE(conn.GetError(true, native, code, text));
  EXPECT_EQ(native, 0);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(text.IsEmpty());
}

TEST_F(OleDbConn, ProviderIsFoundByNameOrFromTheDefaultList) {
  struct Case {
    const char* what;
    std::vector<const char16_t*> registered;
    const char16_t* asked;
    const char16_t* expected;  // null: no class
  };
  const Case cases[] = {
      {"empty name: first of the list", {u"Microsoft.SQLSERVER.LITE.OLEDB.2.0", u"Microsoft.SQLSERVER.CE.OLEDB.3.5"},
       u"", u"Microsoft.SQLSERVER.CE.OLEDB.3.5"},
      {"empty name: 3.5 before all", {u"Microsoft.SQLSERVER.OLEDB.CE.3.5", u"Microsoft.SQLSERVER.MOBILE.OLEDB.3.0"},
       u"", u"Microsoft.SQLSERVER.OLEDB.CE.3.5"},
      {"empty name: the last resort", {u"Microsoft.SQLSERVER.LITE.OLEDB.2.0"}, u"",
       u"Microsoft.SQLSERVER.LITE.OLEDB.2.0"},
      {"old 2.0 name in any case", {u"Microsoft.SQLSERVER.OLEDB.CE.2.0"}, u"MICROSOFT.sqlserver.ce.oledb.2.0",
       u"Microsoft.SQLSERVER.OLEDB.CE.2.0"},
      {"named and registered", {u"Microsoft.SQLSERVER.OLEDB.CE.2.0", u"Microsoft.SQLSERVER.OLEDB.CE.3.5"},
       u"Microsoft.SQLSERVER.OLEDB.CE.2.0", u"Microsoft.SQLSERVER.OLEDB.CE.2.0"},
      {"named but absent: the list", {u"Microsoft.SQLSERVER.MOBILE.OLEDB.3.0"}, u"No.Such.Provider",
       u"Microsoft.SQLSERVER.MOBILE.OLEDB.3.0"},
      {"2.0 is not in the list", {u"Microsoft.SQLSERVER.OLEDB.CE.2.0"}, u"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Registrations outlive a case, so the earlier ones must go or they would change which class
    // the list yields.
    vx::UnregisterSqlCeProviders();
    for (const char16_t* p : c.registered) ASSERT_EQ(vx::RegisterSqlCeProvider(p), S_OK);
    COLEDBConn conn;
    CLSID clsid{};
    EXPECT_EQ(conn.CreateProvider(c.asked, clsid), c.expected != nullptr);
    if (c.expected) {
      EXPECT_EQ(clsid, ClassOf(c.expected));
    }
  }
}

TEST_F(OleDbConn, CreateOpensTheNewFileWithTheRecordsProperties) {
  ASSERT_EQ(vx::RegisterSqlCeProvider(u"Microsoft.SQLSERVER.MOBILE.OLEDB.3.0"), S_OK);
  CDBConnRecord rec(Record(u"fresh", u"", 7).GetBuffer());
  rec.SetField(CDBConnRecord::kUserId, u"clerk");
  // The record holds the password as hexadecimal text, but the provider must receive it in plain
  // form, which the property check below confirms.
  rec.SetHexText(CDBConnRecord::kPassword, u"p\u00e4ss");
  COLEDBConn conn;
  ASSERT_TRUE(conn.Create(false, CstrBuf(rec.GetText()))) << U8(conn.GetErrorText());
  EXPECT_TRUE(conn.IsOpen());
  EXPECT_EQ(conn.GetDialect(), 7);

  // The five initialisation properties, as the provider holds them.
  IUnknown* unk = nullptr;
  ASSERT_TRUE(conn.GetProviderObject(&unk));
  IDBProperties* props = nullptr;
  ASSERT_EQ(unk->QueryInterface(IID_IDBProperties, reinterpret_cast<void**>(&props)), S_OK);
  // A null list with a count of zero asks for the whole property set, not for none.
  DBPROPIDSET ask{nullptr, 0, DBPROPSET_DBINIT};
  ULONG n = 0;
  DBPROPSET* got = nullptr;
  ASSERT_EQ(props->GetProperties(1, &ask, &n, &got), S_OK);
  ASSERT_EQ(n, 1u);
  // The map points into the array the provider returned, so it must not be used after
  // FreePropertySets.
  std::map<DBPROPID, VARIANT*> byId;
  for (ULONG i = 0; i < got[0].cProperties; ++i) byId[got[0].rgProperties[i].dwPropertyID] = &got[0].rgProperties[i].vValue;
  EXPECT_EQ(byId[DBPROP_INIT_PROMPT]->vt, VT_I2);
  EXPECT_EQ(byId[DBPROP_INIT_PROMPT]->iVal, DBPROMPT_NOPROMPT);
  EXPECT_EQ(std::u16string(byId[DBPROP_INIT_DATASOURCE]->bstrVal), u"\\data\\fresh.sdf");
  EXPECT_EQ(std::u16string(byId[DBPROP_AUTH_USERID]->bstrVal), u"clerk");
  EXPECT_EQ(std::u16string(byId[DBPROP_AUTH_PASSWORD]->bstrVal), u"p\u00e4ss");
  // The size limit comes from the connection itself, as the record above does not set one.
  EXPECT_EQ(std::u16string(byId[DBPROP_INIT_PROVIDERSTRING]->bstrVal), u"Max Database Size=4096;");
  vx::FreePropertySets(n, got);
  props->Release();
  // GetProviderObject hands over a reference, which the caller has to release.
  unk->Release();

  CstrBuf name;
  ASSERT_TRUE(conn.GetDBMSName(name));
  EXPECT_STREQ(U8(name.GetBuffer()).c_str(), "SQLite");
  // The DBMS name picks the column types, which the provider's files accept.
  CstrBuf ddl(u"CREATE TABLE t (Id %nvarchar%(255) not null primary key, Body %ntext%, Pic %image%)");
  conn.ExpandTypeMacros(ddl);
  EXPECT_STREQ(U8(ddl.GetBuffer()).c_str(),
               "CREATE TABLE t (Id varchar(255) not null primary key, Body clob, Pic blob)");
  EXPECT_TRUE(conn.Execute(ddl.GetBuffer()));
  EXPECT_TRUE(conn.Execute(u"INSERT INTO t (Id) VALUES ('a')"));
  EXPECT_EQ(CountRows(u"fresh", "t"), 1);

  EXPECT_TRUE(conn.Close());
  EXPECT_FALSE(conn.IsOpen());
  EXPECT_FALSE(conn.GetProviderObject(&unk));
  // Nothing may be written after Close. The same key 'b' is inserted again after reopening, which
  // the primary key would refuse if this call had got through.
  EXPECT_FALSE(conn.Execute(u"INSERT INTO t (Id) VALUES ('b')"));
  // Open reads the same file again; the dialect comes from the record.
  ASSERT_TRUE(conn.Open(Record(u"fresh", u"", 4)));
  EXPECT_EQ(conn.GetDialect(), 4);
  EXPECT_TRUE(conn.Execute(u"INSERT INTO t (Id) VALUES ('b')"));
  EXPECT_EQ(CountRows(u"fresh", "t"), 2);
}

TEST_F(OleDbConn, CreateOnAnExistingFileCarriesTheProvidersReason) {
  ASSERT_EQ(vx::RegisterSqlCeProviders(), S_OK);
  COLEDBConn conn;
  ASSERT_TRUE(conn.Create(false, Record(u"twice")));
  ASSERT_TRUE(conn.Execute(u"CREATE TABLE t (x)"));
  ASSERT_TRUE(conn.Execute(u"INSERT INTO t VALUES (1)"));
  COLEDBConn other;
  EXPECT_FALSE(other.Create(true, Record(u"twice")));  // replace does not delete
  std::string text = U8(other.GetErrorText());
  // rfind with position 0 matches only at the start of the text. The comparison stops before the
  // error number, which is therefore not fixed by the test.
  EXPECT_EQ(text.rfind("CreateDataSource '\\data\\twice.sdf'; error ", 0), 0u) << text;
  EXPECT_NE(text.find("\nReason: \tSource: Vexlo SQL Compact provider\n\tDescription: The database file already exists."),
            std::string::npos)
      << text;
  EXPECT_FALSE(other.IsOpen());
  // The row written through the first connection is still there, so the refused Create did not
  // touch the file.
  EXPECT_EQ(CountRows(u"twice", "t"), 1);
}

TEST_F(OleDbConn, OpenOfAMissingFileFailsWithTheInitializeText) {
  ASSERT_EQ(vx::RegisterSqlCeProviders(), S_OK);
  COLEDBConn conn;
  EXPECT_FALSE(conn.Open(Record(u"missing")));
  std::string text = U8(conn.GetErrorText());
  EXPECT_EQ(text.rfind("Initialize; error ", 0), 0u) << text;
  EXPECT_FALSE(conn.IsOpen());
  // A failed Open leaves the dialect at 0, although the record asks for 7.
  EXPECT_EQ(conn.GetDialect(), 0);
}

TEST_F(OleDbConn, ErrorWalkGivesEveryProviderRecordInOneCall) {
  ASSERT_EQ(vx::RegisterSqlCeProviders(), S_OK);
  COLEDBConn conn;
  ASSERT_TRUE(conn.Create(false, Record(u"errors")));
  EXPECT_FALSE(conn.Execute(u"INSERT INTO nowhere VALUES (1)"));
  LONG native = 9, code = 9;
  CstrBuf text;
  // GetError answers false even when it delivers a text, and it sets both numbers to 0, so callers
  // have to look at the text.
  EXPECT_FALSE(conn.GetError(true, native, code, text));
  EXPECT_EQ(native, 0);
  EXPECT_EQ(code, 0);
  EXPECT_STREQ(U8(text.GetBuffer()).c_str(),
               "\tSource: Vexlo SQL Compact provider\n\tDescription: no such table: nowhere");
  // The error object was handed over: a second walk finds none.
  EXPECT_FALSE(conn.GetError(true, native, code, text));
  EXPECT_STREQ(U8(text.GetBuffer()).c_str(), "Undefined error (0x0)");

  // Several records, one with neither source nor description.
  IErrorRecords* records = nullptr;
  ASSERT_EQ(vx::CreateErrorRecords(&records), S_OK);
  ERRORINFO info{E_FAIL, 0, {}, IID_ICommand, 0};
  // The record added last is read first: the expected text begins with the empty record and ends
  // with this one. A missing source drops its line, while a missing description is replaced by
  // "None supplied".
  vx::AddErrorText(records, info, u"A", u"first");
  records->AddErrorRecord(&info, 0, nullptr, nullptr, 0);
  IErrorInfo* top = nullptr;
  ASSERT_EQ(records->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&top)), S_OK);
  // SetErrorInfo takes its own reference to the thread's error object, so both local references
  // can be released before GetError collects it.
  SetErrorInfo(0, top);
  top->Release();
  records->Release();
  EXPECT_FALSE(conn.GetError(true, native, code, text));
  EXPECT_STREQ(U8(text.GetBuffer()).c_str(), "\tDescription: None supplied\n\tSource: A\n\tDescription: first");
}

// BeginTrans adds a level, and each CommitTrans takes one away. Only the commit that reaches level
// 0 writes to the file: the row inserted at level 2 is counted as 0 after the first commit and as
// 1 after the second.
TEST_F(OleDbConn, TransactionsCountDownTheProvidersLevels) {
  ASSERT_EQ(vx::RegisterSqlCeProviders(), S_OK);
  COLEDBConn conn;
  ASSERT_TRUE(conn.Create(false, Record(u"tx")));
  ASSERT_TRUE(conn.Execute(u"CREATE TABLE t (x)"));
  EXPECT_FALSE(conn.CommitTrans());  // no transaction yet

  ASSERT_TRUE(conn.BeginTrans());
  EXPECT_EQ(conn.GetTransactionLevel(), 1u);
  ASSERT_TRUE(conn.BeginTrans());
  EXPECT_EQ(conn.GetTransactionLevel(), 2u);
  EXPECT_TRUE(conn.Execute(u"INSERT INTO t VALUES (1)"));  // runs inside the transaction
  EXPECT_TRUE(conn.CommitTrans());
  EXPECT_TRUE(conn.InTransaction());  // the session stays until level 0
  EXPECT_EQ(conn.GetTransactionLevel(), 1u);
  EXPECT_EQ(CountRows(u"tx", "t"), 0);
  EXPECT_TRUE(conn.CommitTrans());
  EXPECT_FALSE(conn.InTransaction());
  EXPECT_EQ(CountRows(u"tx", "t"), 1);

  ASSERT_TRUE(conn.BeginTrans());
  EXPECT_TRUE(conn.Execute(u"INSERT INTO t VALUES (2)"));
  EXPECT_TRUE(conn.RollbackTrans());
  EXPECT_FALSE(conn.InTransaction());
  // The count is still the one row committed before, so the rollback dropped the second insert.
  EXPECT_EQ(CountRows(u"tx", "t"), 1);
  EXPECT_FALSE(conn.RollbackTrans());

  // Closing inside a transaction drops the session and what it held.
  ASSERT_TRUE(conn.BeginTrans());
  EXPECT_TRUE(conn.Execute(u"INSERT INTO t VALUES (3)"));
  // Close does not commit: the level returns to 0 and the third row is lost.
  EXPECT_TRUE(conn.Close());
  EXPECT_FALSE(conn.InTransaction());
  EXPECT_EQ(conn.GetTransactionLevel(), 0u);
  EXPECT_EQ(CountRows(u"tx", "t"), 1);
}

TEST_F(OleDbConn, ExpandsFolderMacrosInThePath) {
  ASSERT_EQ(vx::RegisterSqlCeProviders(), S_OK);
  CstrBuf expanded(u"%APPDATA%\\macro.sdf");
  COLEDBConn conn;
  conn.ExpandFolderMacros(expanded);
  std::u16string folder(expanded.GetBuffer());
  // Cutting at the last backslash leaves the folder, which has to exist before a file can be
  // created in it. The result of CreateDirectoryW is ignored, as the folder may already be there.
  folder.resize(folder.rfind(u'\\'));
  CreateDirectoryW(folder.c_str(), nullptr);
  CDBConnRecord rec(Record(u"x").GetBuffer());
  // The macro is in lower case here and in upper case above, and both must lead to the same
  // folder, since the probe looks under the upper-case expansion.
  rec.SetField(CDBConnRecord::kDatabaseFile, u"%appdata%\\macro.sdf");
  ASSERT_TRUE(conn.Create(false, CstrBuf(rec.GetText()))) << U8(conn.GetErrorText());
  std::ifstream probe(vx::DeviceToLinuxPath(expanded.GetBuffer()));
  EXPECT_TRUE(probe.good());
}

TEST_F(OleDbConn, RegisteredProviderWhoseLibraryIsMissing) {
  // Registration succeeds without looking for the library, so the failure shows only when the
  // provider is loaded. Unlike a missing registration, this one does leave an error text.
  ASSERT_EQ(vx::RegisterSqlCeProvider(u"Microsoft.SQLSERVER.OLEDB.CE.3.5", u"NoSuchProvider.dll"), S_OK);
  COLEDBConn conn;
  EXPECT_FALSE(conn.Open(Record(u"nolib", u"Microsoft.SQLSERVER.OLEDB.CE.3.5")));
  std::string text = U8(conn.GetErrorText());
  EXPECT_EQ(text.rfind("Initialize provider 'Microsoft.SQLSERVER.OLEDB.CE.3.5'; error ", 0), 0u) << text;
  COLEDBConn other;
  EXPECT_FALSE(other.Create(false, Record(u"nolib")));
  text = U8(other.GetErrorText());
  // The text quotes the name given in the record, here empty, and not the name of the provider
  // found through the list.
  EXPECT_EQ(text.rfind("Initialize provider ''; error ", 0), 0u) << text;
  std::ifstream probe(Host(u"nolib"));
  EXPECT_FALSE(probe.good());
}
