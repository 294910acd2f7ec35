// The device-management library's two heavy commands against SQLite doing the
// same work directly, in the same run:
//   - installing a data file (command 7) whose user-database section carries
//     one table of 100,000 rows, against a plain SQLite import of the same
//     rows (prepared insert in one transaction);
//   - command 1 reading those 100,000 rows into its reply, through the SQLite
//     engine and through the ADO engine (engine type 0, over the SQLite-backed
//     provider), against the same query stepped through the SQLite C API with
//     every value taken as text.
// The session is the one the library runs (linked here, as the fuzz targets
// do, so no library loading is timed). The ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/RatioReporter.h"
#include "data/CDBConnRecord.h"
#include "data/CfileBuf.h"
#include "data/CmImpExp.h"
#include "mdm/CmdmSession.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Path.h"
#include "platform/oledb/SqlCeProviders.h"
#include "tests/support/appdb/AppDbFixture.h"

namespace {

constexpr int kRows = 100000;
constexpr const WCHAR* kSource = u"\\source.db";
constexpr const WCHAR* kTarget = u"\\target.db";
constexpr const WCHAR* kPlain = u"\\plain.db";
constexpr const WCHAR* kBdf = u"\\bench.bdf";
constexpr const char* kQuery = "select id, qty, price, name, note from items";

std::string Host(const WCHAR* device) { return vx::DeviceToLinuxPath(device); }

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// The rows every side works on.
bool FillItems(sqlite3* db) {
  if (!Exec(db, "create table items (id integer primary key, qty integer, price real, name varchar(40), note text);"
                "begin"))
    return false;
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "insert into items values (?, ?, ?, ?, ?)", -1, &insert, nullptr);
  for (int i = 0; i < kRows; ++i) {
    const std::string name = "item " + std::to_string(i);
    const std::string note = "a longer description of row " + std::to_string(i) + " with some more words in it";
    sqlite3_bind_int(insert, 1, i + 1);
    sqlite3_bind_int(insert, 2, i % 977);
    sqlite3_bind_double(insert, 3, i * 0.25);
    sqlite3_bind_text(insert, 4, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 5, note.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  return Exec(db, "commit");
}

// The source database, the data file made from it by the connector's export,
// and the application database the session opens.
bool Prepare() {
  sqlite3* db = nullptr;
  const bool filled = sqlite3_open(Host(kSource).c_str(), &db) == SQLITE_OK && FillItems(db);
  sqlite3_close(db);
  if (!filled || !appdb::AppDbBuilder().Build()) return false;
  CfileBuf file;
  if (!file.Open(kBdf, CfileBuf::kCreateAlways)) return false;
  file.WriteByte(1);
  file.WriteInt(CioVexlo::kReleaseNumber);
  file.WriteByte(3);
  file.WriteString(SqliteConnectionRecord(kTarget).c_str());
  std::unique_ptr<CDBConn> conn(CDBConn::Create(kEngineSQLite, nullptr));
  CmImpExp exporter;
  const WCHAR* info = u"\x0001items\x0001items\x0001" u"2\x0001" u"1";
  return conn && conn->Open(CstrBuf(SqliteConnectionRecord(kSource).c_str())) && exporter.Export(conn.get(), info, file);
}

// One request through the session; false when the reply is not a success.
bool Run(CmdmSession& session, CbyteBuf& request) {
  request.SetReadPos(0);
  SAFEARRAY* reply = nullptr;
  const bool ok = session.Dispatch(request, &reply);
  if (reply) SafeArrayDestroy(reply);
  return ok;
}

void BM_InstallBdf(benchmark::State& state) {
  CmdmSession session;
  CbyteBuf request;
  request.WriteByte(mdm::kInstallBdf);
  request.WriteString(kBdf);
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(Host(kTarget).c_str());
    state.ResumeTiming();
    if (!Run(session, request)) state.SkipWithError("the installation failed");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PlainSqliteImport(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(Host(kPlain).c_str());
    state.ResumeTiming();
    sqlite3* db = nullptr;
    if (sqlite3_open(Host(kPlain).c_str(), &db) != SQLITE_OK || !FillItems(db)) state.SkipWithError("import failed");
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_QueryCommand(benchmark::State& state) {
  CmdmSession session;
  CbyteBuf request;
  request.WriteByte(mdm::kRunQuery);
  request.WriteString(u"select id, qty, price, name, note from items");
  request.WriteLong(kRows);
  for (auto _ : state)
    if (!Run(session, request)) state.SkipWithError("the query failed");
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_QueryRawSqlite(benchmark::State& state) {
  sqlite3* db = nullptr;
  if (sqlite3_open(Host(kTarget).c_str(), &db) != SQLITE_OK) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, kQuery, -1, &select, nullptr);
    std::string reply;
    while (sqlite3_step(select) == SQLITE_ROW)
      for (int i = 0; i < 5; ++i) {
        const unsigned char* text = sqlite3_column_text(select, i);
        reply.append(text ? reinterpret_cast<const char*>(text) : "");
      }
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(reply.size());
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The same query with the data source named through the ADO engine: an ADO
// connection string over the provider registered by its ProgID.
void BM_QueryCommandAdo(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CDBConnRecord record;
  record.SetInt(CDBConnRecord::kSubtype, kSubSQLite);
  record.SetInt(CDBConnRecord::kEngineType, kEngineADO);
  record.SetField(CDBConnRecord::kConnectionText,
                  (std::u16string(u"Provider=Microsoft.SQLSERVER.CE.OLEDB.3.5;Data Source=") + kTarget).c_str());
  appdb::AppDbBuilder db;
  db.Object(kObjSysFile, u"DataConn1", record.GetText());
  if (vx::RegisterSqlCeProviders() != S_OK || !db.Build()) {
    state.SkipWithError("the ADO data source could not be named");
    return;
  }
  CmdmSession session;
  CbyteBuf request;
  request.WriteByte(mdm::kRunQuery);
  request.WriteString(Utf8ToUtf16(kQuery).c_str());
  request.WriteLong(kRows);
  for (auto _ : state)
    if (!Run(session, request)) state.SkipWithError("the query failed");
  state.SetItemsProcessed(state.iterations() * kRows);
  CoUninitialize();
}

// The installation leaves the target filled and "DataConn1" naming it, which
// the query benchmarks read.
BENCHMARK(BM_InstallBdf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainSqliteImport)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_QueryCommand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryRawSqlite)->Unit(benchmark::kMillisecond);
// Last: it names the ADO data source in the application database.
BENCHMARK(BM_QueryCommandAdo)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The device root of this run: a fresh folder unless the caller chose one.
  if (!std::getenv("VEXLO_ROOT")) {
    char folder[] = "/tmp/bench_mdm_XXXXXX";
    if (!mkdtemp(folder)) return 1;
    setenv("VEXLO_ROOT", folder, 1);
  }
  if (!Prepare()) {
    std::fprintf(stderr, "could not build the benchmark's databases and data file\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BDF install / plain SQLite import time ratio", "BM_InstallBdf/iterations:3",
                 "BM_PlainSqliteImport/iterations:3");
  reporter.PrintRatio("command 1 / raw SQLite query time ratio", "BM_QueryCommand", "BM_QueryRawSqlite");
  reporter.PrintRatio("command 1 through ADO / raw SQLite query time ratio", "BM_QueryCommandAdo",
                      "BM_QueryRawSqlite");
  benchmark::Shutdown();
  return 0;
}
