// The local database connector under the engine: 10,000 single-row inserts
// and a 10,000-row query through the engine's data connection (the connector
// started by ProgID, its worker and window included), the same statements
// through CDBConn directly, and through the SQLite C API. Each insert is its
// own statement and transaction, as a script's DB.Execute makes it. The
// ratios to raw SQLite are printed at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "data/CDBConnRecord.h"
#include "data/CSQLiteConn.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Library.h"
#include "platform/kernel/Path.h"
#include "tests/data/DataEnvFake.h"

namespace {

// Sets the loop length of the three insert runs, the rate in Note and the length check on the
// connector's reply.
constexpr int kRows = 10000;
// Seconds by path and operation, such as "raw insert". Note fills it and main reads it after the
// runs, so the key spellings must agree in both.
std::map<std::string, double> g_seconds;

// Takes a bare name: "bench_raw" becomes "\bench_raw.db". Host builds the same path, so the
// connection opens the file that Fresh has just created.
std::u16string Record(const std::u16string& file) {
  CDBConnRecord rec;
  rec.SetInt(CDBConnRecord::kKind, 2);
  rec.SetInt(CDBConnRecord::kSubtype, 6);
  rec.SetField(CDBConnRecord::kSourceName, u"Bench");
  rec.SetInt(CDBConnRecord::kEngineType, 3);
  rec.SetField(CDBConnRecord::kDatabaseFile, (u"\\" + file + u".db").c_str());
  return rec.GetText();
}

std::string Host(const std::u16string& file) { return vx::DeviceToLinuxPath((u"\\" + file + u".db").c_str()); }

// Deletes the previous file first, so every run starts with an empty, unindexed table and earlier
// rows cannot lengthen the query.
void Fresh(const std::u16string& file) {
  std::remove(Host(file).c_str());
  sqlite3* db = nullptr;
  sqlite3_open(Host(file).c_str(), &db);
  sqlite3_exec(db, "create table Scans (Id integer, Code text, Qty integer)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Insert(20) gives "insert into Scans values (20, 'code 20', 3)", as 20 % 17 is 3. All three paths
// build this text inside their timed loops, so its cost is common to them.
std::u16string Insert(int i) {
  return u"insert into Scans values (" + Utf8ToUtf16(std::to_string(i)) + u", 'code " + Utf8ToUtf16(std::to_string(i)) +
         u"', " + Utf8ToUtf16(std::to_string(i % 17)) + u")";
}

constexpr const char16_t* kQuery = u"select Id, Code, Qty from Scans";

void Note(benchmark::State& state, const char* name, double seconds) {
  g_seconds[name] = seconds;
  // Both calls in a benchmark write this one counter, so the reported rate is that of the later
  // call, the query. The floor of 1e-9 avoids dividing by zero.
  state.counters["rows/s"] = kRows / (seconds > 0 ? seconds : 1e-9);
}

template <class F>
double Time(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Connector(benchmark::State& state) {
  HMODULE lib = LoadLibraryW(u"VexloLocalDb.dll");
  auto reg = lib ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(lib, "DllRegisterServer")) : nullptr;
  // Registration has to come before AcquireDatabase, since the connector is started by its ProgID.
  // A failed load leaves reg null, and the test stops there.
  if (!reg || reg() != S_OK) {
    state.SkipWithError("connector not found beside the program");
    return;
  }
  for (auto _ : state) {
    Fresh(u"bench_connector");
    datatest::FakeEnv env;
    CioDataConn& conn = env.AddConnection(Record(u"bench_connector"));
    if (!conn.AcquireDatabase(true, false)) {
      state.SkipWithError("connection did not open");
      return;
    }
    IioDB* db = conn.GetDB();
    double ins = Time([&] {
      for (int i = 0; i < kRows; ++i) {
        // The allocation and release of each BSTR fall inside the measured time.
        BSTR s = SysAllocString(Insert(i).c_str());
        db->Execute(s, nullptr);
        SysFreeString(s);
      }
    });
    BSTR q = SysAllocString(kQuery);
    BSTR cols = nullptr, rows = nullptr;
    double sel = Time([&] { db->SelectArray(q, &cols, &rows, nullptr); });
    // Joined as in BM_RawSqlite, the shortest row, "0", "code 0", "0" with two separators, has 10
    // characters, so a full result exceeds 100,000. A null BSTR has length 0 and is caught too.
    if (SysStringLen(rows) < kRows * 10) state.SkipWithError("query came back short");
    SysFreeString(q);
    SysFreeString(cols);
    SysFreeString(rows);
    conn.Release();
    Note(state, "connector insert", ins);
    Note(state, "connector query", sel);
  }
  FreeLibrary(lib);
}

void BM_CDBConn(benchmark::State& state) {
  for (auto _ : state) {
    Fresh(u"bench_dbconn");
    CSQLiteConn conn;
    CstrBuf rec(Record(u"bench_dbconn").c_str());
    if (!conn.Open(rec)) {
      state.SkipWithError("open failed");
      return;
    }
    double ins = Time([&] {
      for (int i = 0; i < kRows; ++i) conn.Execute(Insert(i).c_str());
    });
    // Declared after conn, so the recordset is destroyed before the connection it was opened on.
    std::unique_ptr<CDBRecordset> rs(conn.CreateRecordset());
    CstrBuf rows;
    double sel = Time([&] {
      rs->Open(&conn, kQuery, 3, -1, 0);
      rs->GetRows(rows);
    });
    Note(state, "CDBConn insert", ins);
    Note(state, "CDBConn query", sel);
  }
}

void BM_RawSqlite(benchmark::State& state) {
  for (auto _ : state) {
    Fresh(u"bench_raw");
    sqlite3* db = nullptr;
    sqlite3_open(Host(u"bench_raw").c_str(), &db);
    double ins = Time([&] {
      for (int i = 0; i < kRows; ++i) {
        std::string sql = Utf16ToUtf8(Insert(i).c_str());
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
      }
    });
    std::u16string out;
    double sel = Time([&] {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare16_v2(db, kQuery, -1, &st, nullptr);
      bool first = true;
      while (sqlite3_step(st) == SQLITE_ROW) {
        if (!first) out += u'\u0001';
        first = false;
        for (int c = 0; c < 3; ++c) {
          if (c) out += u'\u0002';
          // SQLite may reuse this buffer at the next step, so the text is copied at once. A NULL
          // column adds nothing, but its separator stays.
          const void* t = sqlite3_column_text16(st, c);
          out += t ? static_cast<const char16_t*>(t) : u"";
        }
      }
      sqlite3_finalize(st);
    });
    sqlite3_close(db);
    Note(state, "raw insert", ins);
    Note(state, "raw query", sel);
  }
}

// Wall time is used because CPU time would leave out waits for the disk and for the connector's
// worker.
BENCHMARK(BM_Connector)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CDBConn)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawSqlite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* what : {"insert", "query"}) {
    double raw = g_seconds[std::string("raw ") + what];
    // A missing key reads as 0, so filtering out the raw benchmark prints no line instead of
    // dividing by zero. With 3 s against 2 s raw, the ratio is 1.50x.
    if (raw <= 0) continue;
    std::printf("%s: connector %.3f s (%.2fx raw), CDBConn %.3f s (%.2fx raw), raw SQLite %.3f s\n", what,
                g_seconds[std::string("connector ") + what], g_seconds[std::string("connector ") + what] / raw,
                g_seconds[std::string("CDBConn ") + what], g_seconds[std::string("CDBConn ") + what] / raw, raw);
  }
  return 0;
}
