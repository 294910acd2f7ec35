// Costs of the application database's object path: the column value scrambler
// on a 1 KB text (each way), and one form written and read back whole through
// CioVexlo (checksum, derived columns, icon row) on a plain and on a scrambled
// database. The temporary device root is left behind for inspection.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/CDBConnRecord.h"
#include "data/CDBCrypt.h"
#include "data/CioVexlo.h"
#include "platform/com/Bstr.h"

namespace {

// Returns exactly 1024 UTF-16 units: the phrase is 29 units long, so 36 copies make 1044 and the
// resize cuts the last one short.
std::u16string Text1K() {
  std::u16string s;
  while (s.size() < 1024) s += u"Form record text with values\x01";
  s.resize(1024);
  return s;
}

// Encode works in place on the variant, so each pass needs a fresh string; its allocation and
// release are therefore part of the time measured.
void BM_ScramblerEncode1K(benchmark::State& state) {
  CDBCrypt crypt;
  crypt.SetKeys(u"BenchKey", u"BenchKey");
  std::u16string text = Text1K();
  for (auto _ : state) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text.c_str());
    crypt.Encode(&v, nullptr);
    benchmark::DoNotOptimize(v.bstrVal);
    VariantClear(&v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_ScramblerEncode1K);

void BM_ScramblerDecode1K(benchmark::State& state) {
  CDBCrypt crypt;
  crypt.SetKeys(u"BenchKey", u"BenchKey");
  std::u16string text = Text1K();
  VARIANT enc;
  VariantInit(&enc);
  enc.vt = VT_BSTR;
  enc.bstrVal = SysAllocString(text.c_str());
  crypt.Encode(&enc, nullptr);
  // The scrambled text is copied out before VariantClear frees it, so that each pass below can
  // decode its own new string.
  std::u16string scrambled(enc.bstrVal);
  VariantClear(&enc);
  for (auto _ : state) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(scrambled.c_str());
    if (!crypt.Decode(&v, false, true)) state.SkipWithError("decode failed");
    VariantClear(&v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_ScramblerDecode1K);

// Creates the database and then connects to it with the same connection record; Connect runs only
// if MakeDatabase succeeded, and false means either step failed. An empty key leaves the scrambler
// field out of the record, which gives the plain database.
bool OpenDb(CioVexlo& vx, const WCHAR* file, const WCHAR* key) {
  CDBConnRecord rec;
  rec.SetInt(CDBConnRecord::kSubtype, kSubSQLite);
  rec.SetInt(CDBConnRecord::kEngineType, kEngineSQLite);
  rec.SetField(CDBConnRecord::kDatabaseFile, file);
  if (*key) rec.SetHexText(CDBConnRecord::kScramblerKey, key);
  DWORD flags = 0;
  return vx.MakeDatabase(true, rec.GetText(), key) && vx.Connect(rec.GetText(), 0, 0, &flags);
}

// Opening the database happens once, before the timed loop, so an iteration costs one write and
// one read of the same form.
void FormRoundTrip(benchmark::State& state, const WCHAR* file, const WCHAR* key) {
  CioVexlo vx(true);
  if (!OpenDb(vx, file, key)) {
    state.SkipWithError("no database");
    return;
  }
  std::u16string record = Text1K(), vba = Text1K();
  long i = 0;
  for (auto _ : state) {
    // Alternating content so that every write really changes the row.
    vba[0] = (i++ & 1) ? u'A' : u'B';
    if (!vx.WriteObject(kObjForms, u"BenchForm", record.c_str(), vba.c_str(), nullptr, nullptr, nullptr))
      state.SkipWithError("write failed");
    CstrBuf r, v;
    if (!vx.ReadObject(true, kObjForms, u"BenchForm", &r, &v, nullptr, nullptr)) state.SkipWithError("read failed");
  }
}

void BM_FormWriteRead(benchmark::State& state) { FormRoundTrip(state, u"\\bench_appdb_plain.xdb", u""); }
BENCHMARK(BM_FormWriteRead);

// Uses a file of its own, so that a database made with the key is never opened by the plain case.
void BM_FormWriteReadScrambled(benchmark::State& state) {
  FormRoundTrip(state, u"\\bench_appdb_scrambled.xdb", u"BenchKey");
}
BENCHMARK(BM_FormWriteReadScrambled);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("VEXLO_ROOT")) {
    // A writable array, because mkdtemp puts the chosen name in place of the X's; setenv copies
    // it, so it may go out of scope before the benchmarks run.
    char tmpl[] = "/tmp/bench_appdb_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    setenv("VEXLO_ROOT", tmpl, 1);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
