// Macros: stored Transaction functions run against a local database
// connection, or stored as queued transactions when they cannot run.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "common/CmDynArray.h"
#include "data/CDBConnRecord.h"
#include "data/CmMacros.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Library.h"
#include "platform/kernel/Path.h"
#include "platform/registry/Registry.h"
#include "tests/data/DataEnvFake.h"
#include "tests/support/LocalDbLibrary.h"

using namespace datatest;

namespace {

// The script's view of the database: statements on the environment's first
// database connection (a stand-in for the engine's DB object).
class ScriptDB : public vx::DispatchObject<ScriptDB> {
 public:
  static const vx::DispInterface kDispInterface;
  FakeEnv* env = nullptr;
  HRESULT Execute(BSTR sql) {
    for (auto& c : env->conns)
      if (c->GetDB()) return c->GetDB()->Execute(sql, nullptr);
    return E_FAIL;
  }
  HRESULT AbortTrans() {
    env->abort = true;
    return S_OK;
  }
};
constexpr vx::DispMember kScriptDBMembers[] = {
    vx::Method<&ScriptDB::Execute>(1, u"Execute(SQL As String)"),
    vx::Method<&ScriptDB::AbortTrans>(2, u"AbortTrans()"),
};
const vx::DispInterface ScriptDB::kDispInterface{"{6A1D00E3-0000-4000-8000-000000000001}"_guid, u"IScriptDBStandIn",
                                                 kScriptDBMembers};

std::u16string DbRecord(const std::u16string& source, const std::u16string& file) {
  CDBConnRecord rec;
  rec.SetInt(CDBConnRecord::kKind, 3);
  rec.SetInt(CDBConnRecord::kSubtype, 6);
  rec.SetField(CDBConnRecord::kSourceName, source.c_str());
  rec.SetInt(CDBConnRecord::kEngineType, 3);
  rec.SetField(CDBConnRecord::kDatabaseFile, (u"\\data\\" + file + u".db").c_str());
  return rec.GetText();
}

std::string Host(const std::u16string& file) { return vx::DeviceToLinuxPath((u"\\data\\" + file + u".db").c_str()); }

std::string Query(const std::u16string& file, const char* sql) {
  sqlite3* db = nullptr;
  std::string out;
  sqlite3_open(Host(file).c_str(), &db);
  sqlite3_exec(
      db, sql,
      [](void* o, int n, char** v, char**) {
        for (int i = 0; i < n; ++i) *static_cast<std::string*>(o) += std::string(v[i] ? v[i] : "") + ";";
        return 0;
      },
      &out, nullptr);
  sqlite3_close(db);
  return out;
}

SAFEARRAY* Params(std::initializer_list<const char16_t*> values) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
  LONG i = 0;
  for (const char16_t* v : values) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BSTR;
    x.bstrVal = SysAllocString(v);
    SafeArrayPutElement(sa, &i, &x);
    VariantClear(&x);
    ++i;
  }
  return sa;
}

// Record encoding by hand: big-endian numbers, strings as length (with the
// NUL), UTF-8 bytes and the NUL.
void Be(std::vector<unsigned char>& out, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void Str(std::vector<unsigned char>& out, const std::string& s) {
  Be(out, static_cast<uint32_t>(s.size() + 1), 4);
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
}

const char16_t* kAddScan =
    u"Function Transaction(Code, Qty)\r\n"
    u"  DB.Execute \"insert into Scans values ('\" & Replace(Code, \"'\", \"''\") & \"', \" & Qty & \")\"\r\n"
    u"  If Qty = 0 Then DB.AbortTrans\r\n"
    u"  Transaction = Qty >= 0\r\n"
    u"End Function\r\n";

class Macros : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(vxtest::CallLocalDb("DllRegisterServer"), S_OK);
  }
  void SetUp() override {
    CreateDirectoryW(u"\\data", nullptr);
    std::remove(Host(u"mac").c_str());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Host(u"mac").c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "create table Scans (Code text, Qty int)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    env.AddConnection(u"1\u00046\u0004App");
    env.AddConnection(DbRecord(u"Stock", u"mac"));
    env.AddConnection(DbRecord(u"Gone", u"mac_missing"));
    env.Store(CioDataEnv::kTableMacros, u"AddScan", u"\u0001\u0001Stock", kAddScan, 1);
    env.Store(CioDataEnv::kTableMacros, u"AddGone", u"\u0001\u0001Gone", kAddScan, 1);
    db_ = new ScriptDB();
    db_->env = &env;
    ASSERT_TRUE(env.AddGlobal(u"DB", db_));
  }
  void TearDown() override { db_->Release(); }

  FakeEnv env;
  CmDataServices services{&env};
  CmMacros macros{&env, &services};
  ScriptDB* db_ = nullptr;
};

}  // namespace

TEST_F(Macros, RunAgainstTheLocalDatabase) {
  SAFEARRAY* p = Params({u"O'Neil", u"3"});
  EXPECT_TRUE(macros.Execute(u"AddScan", p, false, nullptr, nullptr));
  EXPECT_EQ(macros.GetStatus(), CmMacros::kDone);
  EXPECT_EQ(Query(u"mac", "select Code, Qty from Scans"), "O'Neil;3;");
  EXPECT_EQ(env.conns[1]->GetUseCount(), 0);  // released again
  EXPECT_TRUE(env.queued.empty());
  // A macro that returns false on a live connection is not queued.
  SAFEARRAY* n = Params({u"X", u"-1"});
  EXPECT_FALSE(macros.Execute(u"AddScan", n, true, nullptr, nullptr));
  EXPECT_TRUE(env.queued.empty());
  SafeArrayDestroy(p);
  SafeArrayDestroy(n);
}

TEST_F(Macros, SignatureAndMissingMacrosFailWithoutQueueing) {
  SAFEARRAY* three = Params({u"a", u"b", u"c"});
  EXPECT_FALSE(macros.Execute(u"AddScan", three, true, nullptr, nullptr));
  EXPECT_EQ(env.errors.back(), u"CmMacros::Execute|AddScan|function signature is invalid");
  EXPECT_FALSE(macros.Execute(u"NoSuchMacro", three, true, nullptr, nullptr));
  EXPECT_EQ(env.errors.back(), u"CmMacros::Execute|NoSuchMacro|item not found");
  EXPECT_TRUE(env.queued.empty());
  SafeArrayDestroy(three);
}

TEST_F(Macros, UnreachableConnectionQueuesTheCallByteForByte) {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Vexlo\\QueueStamps");  // no later stamp from another test
  vx::SetVirtualClock(true);
  SYSTEMTIME at{};
  at.wYear = 2026, at.wMonth = 12, at.wDay = 7, at.wHour = 10, at.wMinute = 20, at.wSecond = 30, at.wDayOfWeek = 1;
  vx::SetClockLocalTime(at);
  SAFEARRAY* p = Params({u"B2", u"5"});
  EXPECT_TRUE(macros.Execute(u"AddGone", p, true, nullptr, nullptr));
  EXPECT_EQ(macros.GetStatus(), CmMacros::kQueued);
  ASSERT_EQ(env.queued.size(), 1u);
  EXPECT_EQ(env.queued[0].queue, u"VxQueue");
  ASSERT_EQ(env.queued[0].id.size(), 17u);
  EXPECT_EQ(env.queued[0].id.substr(0, 14), u"20261207102030");
  std::vector<unsigned char> expected;
  Be(expected, 20261207, 4);
  Be(expected, 102030, 4);
  Str(expected, "Gone");
  Str(expected, "AddGone");
  Str(expected, "B2\x06" "5");
  Str(expected, "Stock");
  Str(expected, "ann");
  Be(expected, 12, 2);
  Str(expected, "10.0.0.7");
  Str(expected, "{G}");
  EXPECT_EQ(env.queued[0].bytes, expected);
  EXPECT_EQ(macros.GetSeqNo(), 1);  // the number the queue gave the item

  // A second call in the same tick still gets an id of its own.
  EXPECT_TRUE(macros.Execute(u"AddGone", p, true, u"Orders", nullptr));
  ASSERT_EQ(env.queued.size(), 2u);
  EXPECT_EQ(env.queued[1].queue, u"Orders");
  EXPECT_NE(env.queued[1].id, env.queued[0].id);
  EXPECT_EQ(macros.GetSeqNo(), 2);

  // Without the queue flag the acquire waits its 15 s (the clock moved on
  // by another thread), the user declines to retry, and the call fails saying so.
  std::atomic<bool> done{false};
  std::thread clock([&] {
    while (!done) {
      vx::AdvanceClock(500);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_FALSE(macros.Execute(u"AddGone", p, false, nullptr, nullptr));
  done = true;
  clock.join();
  EXPECT_EQ(macros.GetStatus(), CmMacros::kNotRun);
  EXPECT_EQ(env.errors.back(), u"CmMacros::Execute|AddGone|no connection available");
  SafeArrayDestroy(p);
  vx::ResetClockLocalTime();
  vx::SetVirtualClock(false);
}

TEST_F(Macros, AnAbortedRunIsQueuedAndAFailedQueueIsNoSuccess) {
  SAFEARRAY* zero = Params({u"Z", u"0"});
  EXPECT_TRUE(macros.Execute(u"AddScan", zero, true, nullptr, nullptr));
  EXPECT_EQ(macros.GetStatus(), CmMacros::kQueued);
  EXPECT_EQ(env.queued.size(), 1u);
  // The host refusing the queued record used to leave the call reported as queued.
  env.queueFails = true;
  SAFEARRAY* p = Params({u"B2", u"5"});
  EXPECT_FALSE(macros.Execute(u"AddGone", p, true, nullptr, nullptr));
  EXPECT_EQ(macros.GetStatus(), CmMacros::kNotRun);
  SafeArrayDestroy(zero);
  SafeArrayDestroy(p);
}

// A screen macro first makes its connection the host session; where no
// session can be selected the macro does not run on whatever the host shows,
// and is queued when the caller allows it.
TEST_F(Macros, ScreenMacroWithoutASelectableSessionIsNotRun) {
  env.AddConnection(u"4\u000421\u0004Host");
  env.Store(CioDataEnv::kTableScreens, u"MENU", u"MENU\u0001Menu\u0001Host\u0001" u"0", u"", 3);
  env.Store(CioDataEnv::kTableScreens, u"Pick", u"Pick\u0001Pick\u0001MENU\u0001" u"1",
            u"Function Transaction()\r\n  Transaction = True\r\nEnd Function\r\n", 3);
  EXPECT_FALSE(macros.Execute(u"Pick", nullptr, false, nullptr, nullptr));
  EXPECT_EQ(macros.GetStatus(), CmMacros::kNotRun);
  EXPECT_EQ(env.errors.back(), u"CmMacros::Execute|Pick|no connection available");
  EXPECT_TRUE(macros.Execute(u"Pick", nullptr, true, nullptr, nullptr));
  EXPECT_EQ(macros.GetStatus(), CmMacros::kQueued);
  EXPECT_EQ(env.hostCalls, (std::vector<std::u16string>{u"session 3", u"session 3"}));
  EXPECT_EQ(env.conns[3]->GetUseCount(), 0);
}

// A runner of a later process starts with no memory of the stamps given
// before; the clock set back an hour (end of daylight saving time) must not
// give it an id below, or equal to, one still waiting in the queue.
TEST_F(Macros, QueueIdsKeepRisingWhenTheClockIsSetBackBetweenRuns) {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Vexlo\\QueueStamps");
  vx::SetVirtualClock(true);
  SYSTEMTIME at{};
  at.wYear = 2026, at.wMonth = 10, at.wDay = 25, at.wHour = 2, at.wMinute = 30, at.wSecond = 0, at.wDayOfWeek = 0;
  vx::SetClockLocalTime(at);
  SAFEARRAY* p = Params({u"B2", u"5"});
  ASSERT_TRUE(macros.Execute(u"AddGone", p, true, nullptr, nullptr));
  at.wHour = 1;
  vx::SetClockLocalTime(at);
  CmMacros later{&env, &services};
  ASSERT_TRUE(later.Execute(u"AddGone", p, true, nullptr, nullptr));
  ASSERT_EQ(env.queued.size(), 2u);
  EXPECT_EQ(env.queued[0].id.substr(0, 14), u"20261025023000");
  EXPECT_EQ(env.queued[1].id.size(), 17u);
  EXPECT_GT(env.queued[1].id, env.queued[0].id);
  SafeArrayDestroy(p);
  vx::ResetClockLocalTime();
  vx::SetVirtualClock(false);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Vexlo\\QueueStamps");
}
