// Reading speed of the SQLite engine: rows of five mixed columns (integer,
// real, short text, long text, blob) read through CDBRecordset, the same query
// through the desktop ADO engine (engine type 0: our ADO stand-in over the
// provider library), and read through the SQLite C API directly, in the same
// run. The walks run at 10,000, 100,000 and 1,000,000 rows, so that the cost
// per row can be seen to stay flat; the ratios to the direct read are printed
// at the end (the walk's main row at 100,000 rows).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/RatioReporter.h"
#include "data/CDBConnRecord.h"
#include "data/CSQLiteConn.h"
#include "data/CSQLiteRecordset.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Path.h"
#include "platform/oledb/SqlCeProviders.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kWalkRows = 100000;  // the size of the walk's main row and of the ADO engine's

// The first `rows` rows of the five columns.
std::u16string WalkQuery(int64_t rows) {
  return Utf8ToUtf16("select i, r, s, l, b from t limit " + std::to_string(rows));
}

CstrBuf g_record;

bool MakeDatabase() {
  CDBConnRecord rec;
  rec.SetInt(CDBConnRecord::kSubtype, 6);
  rec.SetField(CDBConnRecord::kDatabaseFile, u"\\bench_sqlite.db");
  g_record.SetText(rec.GetText());
  CSQLiteConn conn;
  if (!conn.Create(true, g_record)) return false;
  sqlite3* db = conn.GetHandle();
  if (sqlite3_exec(db, "PRAGMA journal_mode = OFF; create table t (i integer, r float, s varchar(40), l text, b blob);"
                       "begin;", nullptr, nullptr, nullptr) != SQLITE_OK)
    return false;
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "insert into t values (?, ?, ?, ?, ?)", -1, &ins, nullptr);
  unsigned char blob[32];
  for (int i = 0; i < kRows; ++i) {
    std::string s = "item " + std::to_string(i);
    std::string l = "a longer description of row " + std::to_string(i) + " with some more words in it";
    for (int k = 0; k < 32; ++k) blob[k] = static_cast<unsigned char>(i + k);
    sqlite3_bind_int(ins, 1, i * 7 - 1000);
    sqlite3_bind_double(ins, 2, i * 0.25);
    sqlite3_bind_text(ins, 3, s.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 4, l.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(ins, 5, blob, sizeof blob, SQLITE_TRANSIENT);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  return sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The query through an engine's recordset, every field read as a VARIANT.
void ReadThroughEngine(benchmark::State& state, CDBConn& conn, int64_t size) {
  const std::u16string query = WalkQuery(size);
  long long rows = 0;
  for (auto _ : state) {
    std::unique_ptr<CDBRecordset> rs(conn.CreateRecordset());
    rs->Open(&conn, query.c_str(), 3, 1, -1);
    long long sum = 0;
    VARIANT v;
    VariantInit(&v);
    for (; !rs->IsEOF(); rs->MoveNext()) {
      for (LONG f = 0; f < 5; ++f) {
        rs->GetValue(f, &v, false);
        sum += v.vt;
      }
      ++rows;
    }
    VariantClear(&v);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(rows);
}

void BM_CDBRecordset(benchmark::State& state) {
  CSQLiteConn conn;
  if (!conn.Open(g_record)) {
    state.SkipWithError("open failed");
    return;
  }
  ReadThroughEngine(state, conn, state.range(0));
}

void BM_AdoEngine(benchmark::State& state) {
  CDBConnRecord rec;
  rec.SetInt(CDBConnRecord::kEngineType, 0);
  rec.SetField(CDBConnRecord::kConnectionText, u"Provider=Microsoft.SQLSERVER.CE.OLEDB.3.5;Data Source=\\bench_sqlite.db");
  std::unique_ptr<CDBConn> conn(CDBConn::Create(0, nullptr));
  if (!conn || !conn->Open(CstrBuf(rec.GetText()))) {
    state.SkipWithError("open failed");
    return;
  }
  ReadThroughEngine(state, *conn, kWalkRows);
}

void BM_RawSqlite(benchmark::State& state) {
  sqlite3* db = nullptr;
  std::string path = vx::DeviceToLinuxPath(u"\\bench_sqlite.db");
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    state.SkipWithError("open failed");
    return;
  }
  const std::u16string query = WalkQuery(state.range(0));
  long long rows = 0;
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare16_v2(db, query.c_str(), -1, &st, nullptr);
    long long sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      sum += sqlite3_column_int(st, 0);
      sum += static_cast<long long>(sqlite3_column_double(st, 1));
      sum += static_cast<const WCHAR*>(sqlite3_column_text16(st, 2))[0];
      sum += static_cast<const WCHAR*>(sqlite3_column_text16(st, 3))[0];
      sum += sqlite3_column_bytes16(st, 3);
      sum += static_cast<const unsigned char*>(sqlite3_column_blob(st, 4))[0];
      sum += sqlite3_column_bytes(st, 4);
      ++rows;
    }
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_close(db);
  state.SetItemsProcessed(rows);
}

// The rows as list text (fields split by 0x0002, rows by 0x0001), at three
// sizes so that the growth shows: the cost per row must stay flat.
std::u16string RowsQuery(int64_t rows) {
  return Utf8ToUtf16("select i, r, s, l from t limit " + std::to_string(rows));
}

void BM_GetRows(benchmark::State& state) {
  CSQLiteConn conn;
  if (!conn.Open(g_record)) {
    state.SkipWithError("open failed");
    return;
  }
  std::u16string query = RowsQuery(state.range(0));
  CstrBuf text;
  for (auto _ : state) {
    std::unique_ptr<CDBRecordset> rs(conn.CreateRecordset());
    rs->Open(&conn, query.c_str(), 3, 1, -1);
    rs->GetRows(text);
    benchmark::DoNotOptimize(text.GetLength());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RawSqliteRowsText(benchmark::State& state) {
  sqlite3* db = nullptr;
  std::string path = vx::DeviceToLinuxPath(u"\\bench_sqlite.db");
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    state.SkipWithError("open failed");
    return;
  }
  std::u16string query = RowsQuery(state.range(0));
  std::u16string text;
  for (auto _ : state) {
    text.clear();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare16_v2(db, query.c_str(), -1, &st, nullptr);
    bool first = true;
    while (sqlite3_step(st) == SQLITE_ROW) {
      if (!first) text.push_back(u'\x0001');
      first = false;
      for (int f = 0; f < 4; ++f) {
        if (f > 0) text.push_back(u'\x0002');
        const auto* field = static_cast<const WCHAR*>(sqlite3_column_text16(st, f));
        text.append(field, static_cast<size_t>(sqlite3_column_bytes16(st, f)) / sizeof(WCHAR));
      }
    }
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(text.size());
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_CDBRecordset)->Arg(10000)->Arg(kWalkRows)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdoEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSqlite)->Arg(10000)->Arg(kWalkRows)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetRows)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSqliteRowsText)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The device root of this run: a fresh folder unless the caller chose one,
  // removed at the end (the database is a few hundred megabytes).
  std::string ownRoot;
  if (!std::getenv("VEXLO_ROOT")) {
    char tmpl[] = "/tmp/bench_sqlite_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    setenv("VEXLO_ROOT", tmpl, 1);
    ownRoot = tmpl;
  }
  struct RemoveRoot {
    const std::string& root;
    ~RemoveRoot() {
      std::error_code ignored;
      if (!root.empty()) std::filesystem::remove_all(root, ignored);
    }
  } removeRoot{ownRoot};
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (!MakeDatabase() || vx::RegisterSqlCeProviders() != S_OK) {
    std::fprintf(stderr, "could not build the benchmark database\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string walk = "/" + std::to_string(kWalkRows);
  reporter.PrintRatio("CDBRecordset / raw sqlite3 time ratio", "BM_CDBRecordset" + walk, "BM_RawSqlite" + walk);
  reporter.Row("CDBRecordset walk (of raw sqlite3 speed)", "BM_CDBRecordset" + walk, "BM_RawSqlite" + walk, ">= 0.7",
               true);
  for (const char* n : {"10000", "1000000"})
    reporter.Row((std::string("CDBRecordset walk, rows ") + n + " (of raw sqlite3 speed)").c_str(),
                 std::string("BM_CDBRecordset/") + n, std::string("BM_RawSqlite/") + n, "linear", true);
  reporter.PrintRatio("AdoEngine / raw sqlite3 time ratio", "BM_AdoEngine", "BM_RawSqlite" + walk);
  for (const char* n : {"1000", "10000", "100000"})
    reporter.Row((std::string("GetRows list text, rows ") + n + " (x raw sqlite3)").c_str(),
                 std::string("BM_GetRows/") + n, std::string("BM_RawSqliteRowsText/") + n, "<= 3, linear");
  vx::UnregisterSqlCeProviders();
  benchmark::Shutdown();
  return 0;
}
