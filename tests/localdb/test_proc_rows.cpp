// A procedure call that hands back many rows and an in-out parameter, as the
// engine's StoredProc object makes it: the rows are copied out as a recordset
// object, a copy that works through the window messages every hundred rows,
// on the real clock (a close the engine posts comes due on it).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "common/CVxDispatch.h"
#include "data/CDBConnRecord.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"
#include "platform/oledb/SqlCeProviders.h"
#include "tests/localdb/EngineHost.h"
#include "tests/localdb/LocalDbTestUtil.h"
#include "tests/localdb/Receivers.h"

using namespace localdbtest;

namespace {

constexpr int kProcRows = 20000;  // two hundred pumps in the copy of the rows

class ProcRows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(RegisterConnector(), S_OK);
    ASSERT_EQ(vx::RegisterSqlCeProviders(), S_OK);
  }
  void SetUp() override { vx::SetVirtualClock(false); }
  // The engine's close, and the thread's messages run until the window has
  // ended (bounded), on the real clock.
  void TearDown() override {
    if (!w) return;
    PostMessageW(w, kIoMsgClose, 0, 0);
    for (int i = 0; i < 5000 && IsWindow(w); ++i) {
      vx::wintest::RunUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  Engine engine;
  HWND w = nullptr;
};

}  // namespace

// SP.Execute of a statement with a marker, its parameter in and out, whose
// rows are those above the parameter: every row comes back in the recordset
// object and the parameter is written back.
TEST_F(ProcRows, AProcedureCallGivesItsRowsAndItsInOutParameterBack) {
  ASSERT_TRUE(MakeDb(u"procrows", ("create table T (Id text, N int);"
                                   "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                                   std::to_string(kProcRows + 5) + ") insert into T select 'id ' || i, i from n;")
                                      .c_str()));
  // The file as the ADO engine's data source names it.
  const std::string file = HostFile(u"procrows");
  ASSERT_EQ(std::rename(file.c_str(), (file.substr(0, file.size() - 3) + ".ado").c_str()), 0);
  CDBConnRecord record;
  record.SetInt(CDBConnRecord::kKind, 3);
  record.SetInt(CDBConnRecord::kSubtype, 4);
  record.SetField(CDBConnRecord::kSourceName, u"Stock");
  record.SetInt(CDBConnRecord::kEngineType, 0);
  record.SetField(CDBConnRecord::kConnectionText,
                  u"Provider=Microsoft.SQLSERVER.CE.OLEDB.3.5;Data Source=\\data\\procrows.ado");
  auto db = engine.Connect(record.GetText(), 1, &w);
  ASSERT_TRUE(db);
  LONG state = 0;
  db->ConnOpen(&state);
  ASSERT_EQ(state, kIoStateOpen);
  auto param = vx::ComPtr<ParamObject>::Adopt(new ParamObject(3, 3, 5));  // in and out, a 4-byte integer
  SAFEARRAY* params = SafeArrayCreateVector(VT_DISPATCH, 0, 1);
  LONG at = 0;
  ASSERT_EQ(SafeArrayPutElement(params, &at, static_cast<IDispatch*>(param.Get())), S_OK);
  IDispatch* rows = nullptr;
  VARIANT_BOOL ok = VARIANT_FALSE;
  BSTR text = SysAllocString(u"select Id, N from T where N > ? order by N");
  // 0x40: the parameters as the objects describe them; command type 1, a statement with a marker.
  EXPECT_EQ(db->StoredProc(text, 0x41, VARIANT_FALSE, 30, &params, &rows, nullptr, &ok), S_OK);
  SysFreeString(text);
  SafeArrayDestroy(params);
  EXPECT_EQ(ok, VARIANT_TRUE) << Utf16ToUtf8(ErrMsg(db.Get()).c_str());
  ExpectParameterAndRows(*param.Get(), rows, kProcRows);
}
