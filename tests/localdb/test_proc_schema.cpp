// Procedure descriptions from a server's parameter listing, through IioDB on
// the ADO engine: parameters stand at their ORDINAL_POSITION whatever order
// the listing gives them in, a listing that counts from 0 is numbered from 1,
// and on Oracle the OLE DB numbers become ADO's.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/CmDynArray.h"
#include "data/CDBConnRecord.h"
#include "platform/kernel/Clock.h"
#include "tests/localdb/CallArgs.h"
#include "tests/localdb/EngineHost.h"
#include "tests/localdb/LocalDbTestUtil.h"
#include "tests/support/ExpectBytes.h"
#include "tests/support/ServerProvider.h"

using namespace localdbtest;
using namespace servertest;
using vxtest::ExpectBytes;

namespace {

// Oracle's GETSTOCK numbers from 1 and lists its parameters out of order; SQL
// Server's GetStock counts its return value as 0, lists it second and ends
// with a parameter the listing gives no position.
constexpr const char* kProcedures =
    "create table ProcParams (PROCEDURE_CATALOG text, PROCEDURE_SCHEMA text, PROCEDURE_NAME text,"
    " PARAMETER_NAME text, ORDINAL_POSITION integer, PARAMETER_TYPE integer, DATA_TYPE integer,"
    " CHARACTER_MAXIMUM_LENGTH integer, NUMERIC_PRECISION integer, NUMERIC_SCALE integer, DESCRIPTION text,"
    " TYPE_NAME text);"
    "insert into ProcParams values"
    " ('Stock', 'INV', 'GETSTOCK', 'P_QTY', 2, 3, 131, null, 10, 2, 'quantity', 'NUMBER'),"
    " ('Stock', 'INV', 'GETSTOCK', 'P_ITEM', 1, 1, 202, 0, null, null, 'item', 'VARCHAR2'),"
    " ('Stock', 'INV', 'GETSTOCK', 'P_FLAG', 3, 2, 131, null, 1, 0, '', 'PL/SQL BOOLEAN'),"
    " ('Stock', 'INV', 'GETSTOCK', 'P_NOTE', 4, 1, 130, 1073741823, null, null, '', 'CLOB'),"
    " ('Stock', 'dbo', 'GetStock', '@Item', 1, 2, 202, 0, null, null, '', 'nvarchar'),"
    " ('Stock', 'dbo', 'GetStock', '@RETURN_VALUE', 0, 4, 3, null, 10, 0, '', 'int'),"
    " ('Stock', 'dbo', 'GetStock', '@Qty', 2, 3, 3, null, 10, 0, '', 'int'),"
    " ('Stock', 'dbo', 'GetStock', '@Late', null, 1, 11, null, null, null, '', 'bit');";

class ProcSchema : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(RegisterConnector(), S_OK); }
  void SetUp() override {
    vx::SetVirtualClock(true);
    ASSERT_EQ(provider.Registered(), S_OK);
    ASSERT_TRUE(MakeDb(u"procs", kProcedures));
    std::rename(HostFile(u"procs").c_str(), (HostFile(u"procs") + ".ado").c_str());
    std::lock_guard<std::mutex> hold(Listings().lock);
    Listings().catalogs.clear();
  }
  void TearDown() override { vx::SetVirtualClock(false); }

  // A connection of the ADO engine to the server, of the given DBMS kind (5 Oracle, 7 SQL Server).
  vx::ComPtr<IioDB> Open(int subtype) {
    CDBConnRecord record;
    record.SetInt(CDBConnRecord::kKind, 3);
    record.SetInt(CDBConnRecord::kSubtype, subtype);
    record.SetField(CDBConnRecord::kSourceName, u"Stock");
    record.SetInt(CDBConnRecord::kEngineType, 0);
    record.SetField(CDBConnRecord::kConnectionText, u"Provider=Vexlo.TestServer;Data Source=\\data\\procs.db.ado");
    auto db = engine.Connect(record.GetText(), 1, &window);
    LONG state = 0;
    if (db) db->ConnOpen(&state);
    EXPECT_EQ(state, kIoStateOpen);
    return db;
  }

  // The record and binary form GetProcedureSchema gives.
  void Describe(IioDB* db, const char16_t* owner, const char16_t* proc, std::u16string& record,
                vxtest::Bytes& form) {
    BSTR catalog = SysAllocString(u"Stock"), name = SysAllocString(proc), own = SysAllocString(owner),
         id = SysAllocString(u"P1"), out = nullptr;
    SAFEARRAY* blob = nullptr;
    EXPECT_EQ(db->GetProcedureSchema(catalog, name, own, id, &out, &blob), S_OK);
    record = Str(out);
    form = blob ? BytesOf(blob) : vxtest::Bytes{};
    for (BSTR b : {catalog, name, own, id, out}) SysFreeString(b);
    if (blob) SafeArrayDestroy(blob);
  }

  ServerProviderClass provider;
  Engine engine;
  HWND window = nullptr;
};

std::u16string Sub(const std::u16string& record, int value, int sub) {
  CmDynArray da;
  const WCHAR* v = da.Extract(record.c_str(), 14, value, sub);
  return v ? v : u"";
}

TEST_F(ProcSchema, OracleParametersStandAtTheirPositionsInAdoNumbers) {
  auto db = Open(5);
  ASSERT_TRUE(db);
  std::u16string record;
  vxtest::Bytes form;
  Describe(db.Get(), u"INV", u"GETSTOCK", record, form);
  CmDynArray da;
  EXPECT_EQ(std::u16string(da.Extract(record.c_str(), 11, 0, 0)),
            u"P_ITEM\x02P_QTY\x02P_FLAG\x02P_NOTE\x02SP_COLUMNS\x02SP_ROWS");
  // An unsized text gets 4,000; an output (OLE DB 3) is ADO's 2, an
  // input-output (OLE DB 2) ADO's 3 and the boolean type name makes type 11;
  // an unlimited text reads as length 0.
  ExpectBytes expected;
  expected.u8(101).i32(6);
  expected.text("P_ITEM").i16(202).i16(4000).u8(0).u8(0).u8(1);
  expected.text("P_QTY").i16(131).i16(0).u8(10).u8(2).u8(2);
  expected.text("P_FLAG").i16(11).i16(0).u8(1).u8(0).u8(3);
  expected.text("P_NOTE").i16(130).i16(0).u8(0).u8(0).u8(1);
  expected.text("SP_COLUMNS").i16(-17).i16(0).u8(0).u8(0).u8(2);
  expected.text("SP_ROWS").i16(-17).i16(0).u8(0).u8(0).u8(2);
  EXPECT_EQ(form, expected.b);
  EXPECT_EQ(Sub(record, 2, 3), u"2");
  EXPECT_EQ(Sub(record, 2, 29), u"2");   // the parameter type, converted too
  EXPECT_EQ(Sub(record, 3, 28), u"11");
  EXPECT_EQ(Sub(record, 2, 24), u"quantity");
  // The first read narrows by the catalog, the second does not.
  std::lock_guard<std::mutex> hold(Listings().lock);
  EXPECT_EQ(Listings().catalogs, (std::vector<std::u16string>{u"Stock", u""}));
  Engine::End(window);
}

TEST_F(ProcSchema, AListingThatCountsFromZeroIsNumberedFromOne) {
  auto db = Open(7);
  ASSERT_TRUE(db);
  std::u16string record;
  vxtest::Bytes form;
  Describe(db.Get(), u"dbo", u"GetStock", record, form);
  CmDynArray da;
  // The return value (position 0) is 1, @Item (1) is 2, @Qty 3; @Late has
  // no position and follows the one before it; "@" is dropped. Nothing is
  // converted off Oracle: the input-output stays 2, the output 3 and the
  // unsized text 0.
  EXPECT_EQ(std::u16string(da.Extract(record.c_str(), 11, 0, 0)),
            u"RETURN_VALUE\x02Item\x02Qty\x02Late\x02SP_COLUMNS\x02SP_ROWS");
  ExpectBytes expected;
  expected.u8(101).i32(6);
  expected.text("RETURN_VALUE").i16(3).i16(0).u8(10).u8(0).u8(4);
  expected.text("Item").i16(202).i16(0).u8(0).u8(0).u8(2);
  expected.text("Qty").i16(3).i16(0).u8(10).u8(0).u8(3);
  expected.text("Late").i16(11).i16(0).u8(0).u8(0).u8(1);
  expected.text("SP_COLUMNS").i16(-17).i16(0).u8(0).u8(0).u8(2);
  expected.text("SP_ROWS").i16(-17).i16(0).u8(0).u8(0).u8(2);
  EXPECT_EQ(form, expected.b);
  EXPECT_EQ(Sub(record, 1, 3), u"1");
  EXPECT_EQ(Sub(record, 4, 3), u"4");
  Engine::End(window);
}

}  // namespace
