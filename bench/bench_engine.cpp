// Costs of the engine's own work on the virtual clock (ticks run without
// waiting): from Init to the started application, and from SendData of one
// input record to the record waiting for the dispatcher in the client-input
// queue. The floor is writing the same entry bytes with CbyteBuf alone. The
// temporary device root is left behind for inspection.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "common/CbyteBuf.h"
#include "engine/runtime/ioMC.h"
#include "platform/kernel/Clock.h"
#include "platform/window/TestHarness.h"
#include "tests/data/fixture/AppDbFixture.h"

namespace {

// A field-value input record: code 1, flag, sequence, reply counter, prompt,
// kind 1, the value and four selection values.
void WriteInputRecord(CbyteBuf& b) {
  b.WriteRawByte(1);
  b.WriteRawByte(0);
  b.WriteRawByte(0);
  b.WriteShort(1);
  b.WriteShort(1);
  b.WriteRawByte(1);
  b.WriteString(u"ITEM-0001");
  for (int i = 0; i < 4; ++i) b.WriteShort(0);
}

bool BuildDatabase() {
  std::vector<appdb::Prompt> prompts;
  for (int i = 1; i <= 20; ++i) prompts.push_back({1, u"P" + std::u16string(1, static_cast<char16_t>(u'A' + i))});
  appdb::AppDbBuilder db;
  db.User(u"ann", u"", u"Main").Form(u"VxLogin", appdb::FormRecord(u"VxLogin", u"Login", prompts));
  return db.Build();
}

// Drains the quit message and whatever else the shut-down left.
void Drain() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
}

void StopEngine(ioMC* e) {
  e->Shutdown();
  for (int i = 0; i < 200 && !vx::wintest::QuitPending(); ++i) vx::wintest::AdvanceClockAndRun(1);
  Drain();
}

void BM_InitToStartedApplication(benchmark::State& state) {
  vx::SetVirtualClock(true);
  for (auto _ : state) {
    auto e = vx::ComPtr<ioMC>::Adopt(new ioMC());
    VARIANT_BOOL ok = VARIANT_FALSE;
    e->Init(0, 0, &ok);
    while (!e->Environment().m_bAppInitialised && ok) vx::wintest::AdvanceClockAndRun(1);
    state.PauseTiming();
    StopEngine(e.Get());
    e.Reset();
    state.ResumeTiming();
  }
  vx::SetVirtualClock(false);
}
BENCHMARK(BM_InitToStartedApplication)->Unit(benchmark::kMicrosecond);

void BM_SendDataToClientInput(benchmark::State& state) {
  vx::SetVirtualClock(true);
  auto e = vx::ComPtr<ioMC>::Adopt(new ioMC());
  VARIANT_BOOL ok = VARIANT_FALSE;
  e->Init(0, 0, &ok);
  while (!e->Environment().m_bAppInitialised && ok) vx::wintest::AdvanceClockAndRun(1);
  CbyteBuf record;
  WriteInputRecord(record);
  SAFEARRAY* array = record.ToSafeArray();
  CbyteBuf& input = e->Environment().m_ClientInput;
  for (auto _ : state) {
    e->SendData(0, &array, &ok);
    vx::wintest::RunUntilIdle();
    benchmark::DoNotOptimize(input.GetLength());
    input.Empty();
  }
  SafeArrayDestroy(array);
  StopEngine(e.Get());
  vx::SetVirtualClock(false);
}
BENCHMARK(BM_SendDataToClientInput);

// The floor: the inbox entry's bytes written with the record buffer alone.
void BM_FloorEntryWithByteBuf(benchmark::State& state) {
  CbyteBuf record;
  WriteInputRecord(record);
  CbyteBuf entry;
  for (auto _ : state) {
    entry.Empty();
    entry.WriteRawByte(0);
    entry.WriteBufBlock(record);
    benchmark::DoNotOptimize(entry.GetBuffer());
  }
}
BENCHMARK(BM_FloorEntryWithByteBuf);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("VEXLO_ROOT")) {
    char tmpl[] = "/tmp/bench_engine_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    setenv("VEXLO_ROOT", tmpl, 1);
  }
  if (!BuildDatabase()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
