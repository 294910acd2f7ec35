// Costs of the engine's own work on the virtual clock (ticks run without
// waiting): from Init to the started application; from SendData of one input
// record to the record waiting in the client-input queue; and from SendData of
// the client's settings request to the answering packet at the client's sink
// (demultiplexing, one main-loop run, the packet and its event). The floors
// write the same bytes with CbyteBuf alone. The temporary device root is left
// behind for inspection.
#include <benchmark/benchmark.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/IdleMeasure.h"
#include "bench/RatioReporter.h"
#include "common/CbyteBuf.h"
#include "engine/runtime/CmClient.h"
#include "engine/runtime/CmEnvironment.h"
#include "engine/runtime/ioMC.h"
#include "engine/script/EnvExtensions.h"
#include "engine/script/classes/CvbaPrompt.h"
#include "platform/kernel/Clock.h"
#include "platform/script/ScriptEngine.h"
#include "platform/window/TestHarness.h"
#include "tests/support/appdb/AppDbFixture.h"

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

std::vector<appdb::Prompt> TextBoxes(int n) {
  std::vector<appdb::Prompt> prompts;
  for (int i = 1; i <= n; ++i) prompts.push_back({1, u"P" + std::u16string(u"0123456789").substr(i % 10, 1) + u"_" +
                                                       std::u16string(1, static_cast<char16_t>(u'A' + i % 26))});
  return prompts;
}

constexpr int kGridRows[] = {1000, 4000, 8000};
constexpr int kValueCounts[] = {2000, 8000};
std::u16string GridFormName(int rows) {
  std::u16string name = u"Grid";
  for (char c : std::to_string(rows)) name += static_cast<char16_t>(c);
  return name;
}

// The login form has 20 text boxes, "Big" 100.
bool BuildDatabase() {
  appdb::AppDbBuilder db;
  db.User(u"ann", u"", u"Main")
      .Form(u"VxLogin", appdb::DesignedFormRecord(u"VxLogin", u"Login", TextBoxes(20)))
      .Form(u"Big", appdb::DesignedFormRecord(u"Big", u"Big", TextBoxes(100)))
      .Form(u"Scripted", appdb::DesignedFormRecord(u"Scripted", u"Scripted", TextBoxes(20)),
            u"Private Sub Form_Load()\r\nEnd Sub\r\n");
  // Stock-count grids filled a row at a time as their form loads, one a size.
  for (int rows : kGridRows)
    db.Form(GridFormName(rows), appdb::DesignedFormRecord(GridFormName(rows), u"Count", {{14, u"Grid", u"", 200}}),
            u"Private Sub Form_Load()\r\n  Dim i\r\n"
            u"  For i = 1 To " + std::u16string(GridFormName(rows)).substr(4) + u"\r\n"
            u"    Grid.List.AddItem \"k\" & i, \"ITEM-\" & i, \"Bin \" & (i Mod 97), i * 7\r\n"
            u"  Next\r\nEnd Sub\r\n");
  // The same sizes filled cell by cell, three cells a row, and emptied row by
  // row as they load; value stores of 2,000 and 8,000 values set and read back.
  for (int rows : kGridRows) {
    const std::u16string n = std::u16string(GridFormName(rows)).substr(4);
    db.Form(u"Cells" + n, appdb::DesignedFormRecord(u"Cells" + n, u"Count", {{14, u"Grid", u"", 200}}),
            u"Private Sub Form_Load()\r\n  Dim i\r\n  For i = 1 To " + n + u"\r\n"
            u"    Grid.List.Cell(i, 1).Value = \"ITEM-\" & i\r\n    Grid.List.Cell(i, 2).Value = \"Bin \" & (i Mod 97)\r\n"
            u"    Grid.List.Cell(i, 3).Value = i * 7\r\n  Next\r\nEnd Sub\r\n");
    db.Form(u"Emptied" + n, appdb::DesignedFormRecord(u"Emptied" + n, u"Count", {{14, u"Grid", u"", 200}}),
            u"Private Sub Form_Load()\r\n  Dim i\r\n  For i = 1 To " + n + u"\r\n"
            u"    Grid.List.AddItem \"k\" & i, \"ITEM-\" & i, \"Bin \" & (i Mod 97), i * 7\r\n  Next\r\n"
            u"  For i = 1 To " + n + u"\r\n    Grid.List.RemoveItem 0\r\n  Next\r\nEnd Sub\r\n");
  }
  for (int count : kValueCounts) {
    const std::u16string n = std::u16string(GridFormName(count)).substr(4);
    db.Form(u"Values" + n, appdb::DesignedFormRecord(u"Values" + n, u"Values", TextBoxes(1)),
            u"Private Sub Form_Load()\r\n  Dim i, total\r\n  total = 0\r\n  For i = 1 To " + n + u"\r\n"
            u"    App.SetValue \"v\" & i, i, \"Store\"\r\n    App.SetValue \"f\" & i, i\r\n  Next\r\n"
            u"  For i = 1 To " + n + u"\r\n    total = total + CLng(App.GetValue(\"v\" & i, \"Store\")) + CLng(App.GetValue(\"f\" & i))\r\n"
            u"  Next\r\n  App.SetValue \"Total\", total, \"Store\"\r\nEnd Sub\r\n");
  }
  return db.Build();
}

// The client's event sink: counts the packets it is sent.
class CountingSink : public vx::ComObject<CountingSink, IDispatch> {
 public:
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    if (id != kDispMceEchoData) return S_OK;
    ++packets;
    if (keep && params && params->cArgs >= 1) {
      const VARIANT& v = params->rgvarg[0];
      SAFEARRAY* a = (v.vt & VT_BYREF) ? (v.pparray ? *v.pparray : nullptr) : v.parray;
      void* d = nullptr;
      if (a && SUCCEEDED(SafeArrayAccessData(a, &d))) {
        const BYTE* b = static_cast<const BYTE*>(d);
        kept.emplace_back(b, b + a->rgsabound[0].cElements);
        SafeArrayUnaccessData(a);
      }
    }
    return S_OK;
  }
  long packets = 0;
  bool keep = false;  // keep the packets' bytes
  std::vector<std::vector<BYTE>> kept;
};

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

void BM_SettingsRequestToAnsweringPacket(benchmark::State& state) {
  vx::SetVirtualClock(true);
  auto e = vx::ComPtr<ioMC>::Adopt(new ioMC());
  auto sink = vx::ComPtr<CountingSink>::Adopt(new CountingSink());
  vx::ComPtr<IConnectionPointContainer> cpc;
  vx::ComPtr<IConnectionPoint> cp;
  DWORD cookie = 0;
  e->QueryInterface(IID_IConnectionPointContainer, cpc.PutVoid());
  cpc->FindConnectionPoint(DIID__IioMCEvents, cp.Put());
  cp->Advise(sink->GetUnknown(), &cookie);
  VARIANT_BOOL ok = VARIANT_FALSE;
  e->Init(0, 0, &ok);
  while (!e->Environment().m_bAppInitialised && ok) vx::wintest::AdvanceClockAndRun(1);
  vx::wintest::AdvanceClockAndRun(1);  // the first screen goes out
  const BYTE request[] = {10, 0};
  CbyteBuf record;
  record.WriteRaw(request, sizeof request);
  SAFEARRAY* array = record.ToSafeArray();
  long before = sink->packets;
  for (auto _ : state) {
    e->SendData(0, &array, &ok);
    vx::wintest::RunUntilIdle();
    e->Environment().m_pClient->Run();
  }
  if (sink->packets - before != static_cast<long>(state.iterations())) state.SkipWithError("a request went unanswered");
  SafeArrayDestroy(array);
  StopEngine(e.Get());
  vx::SetVirtualClock(false);
}
BENCHMARK(BM_SettingsRequestToAnsweringPacket);

// The floor of the answer: the settings packet's bytes with the record buffer alone.
void BM_FloorSettingsPacketWithByteBuf(benchmark::State& state) {
  CbyteBuf packet;
  for (auto _ : state) {
    packet.Empty();
    packet.WriteRawByte(0x2F);
    packet.WriteRawByte(0);
    packet.WriteRawByte(0);
    packet.WriteRawByte(0x9A);
    packet.WriteRawByte(7);
    packet.WriteString(GetEnvProps().GetBuffer());
    benchmark::DoNotOptimize(packet.GetBuffer());
  }
}
BENCHMARK(BM_FloorSettingsPacketWithByteBuf);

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

// An engine started on the 20-box login form, its first packet sent.
struct StartedEngine {
  StartedEngine() {
    vx::SetVirtualClock(true);
    e = vx::ComPtr<ioMC>::Adopt(new ioMC());
    // With the script objects a device's engine makes: the forms' event
    // bindings then know the events their scripts may handle.
    e->Environment().m_pMakeExtension = &vexloenv::MakeExtension;
    e->Environment().m_pMakePromptObject = &CvbaPrompt::Make;
    sink = vx::ComPtr<CountingSink>::Adopt(new CountingSink());
    vx::ComPtr<IConnectionPointContainer> cpc;
    vx::ComPtr<IConnectionPoint> cp;
    DWORD cookie = 0;
    e->QueryInterface(IID_IConnectionPointContainer, cpc.PutVoid());
    cpc->FindConnectionPoint(DIID__IioMCEvents, cp.Put());
    cp->Advise(sink->GetUnknown(), &cookie);
    VARIANT_BOOL ok = VARIANT_FALSE;
    e->Init(0, 0, &ok);
    while (!e->Environment().m_bAppInitialised && ok) vx::wintest::AdvanceClockAndRun(1);
    vx::wintest::AdvanceClockAndRun(1);
  }
  ~StartedEngine() {
    StopEngine(e.Get());
    vx::SetVirtualClock(false);
  }
  vx::ComPtr<ioMC> e;
  vx::ComPtr<CountingSink> sink;
};

// One text value for the current box and Enter: the value's update packet,
// then the packet of the focus move.
void QueueValueAndEnter(CmEnvironment& env) {
  CbyteBuf& in = env.m_ClientInput;
  in.WriteRawByte(1);
  in.WriteRawByte(0);
  in.WriteRawByte(env.ScreenState().Sequence());
  in.WriteShort(1);
  in.WriteShort(static_cast<SHORT>(env.m_nCurrentPrompt));
  in.WriteRawByte(1);
  in.WriteString(u"ITEM-0001");
  for (int i = 0; i < 4; ++i) in.WriteShort(0);
  const BYTE enter[] = {14, 0, env.ScreenState().Sequence(), 0, 2, 0, 0, 0, 0, 0, 13};
  in.WriteRaw(enter, sizeof enter);
}

// The floor of a case: the same packets' bytes written with the record buffer alone.
void WriteKeptPackets(benchmark::State& state, const std::vector<std::vector<BYTE>>& packets) {
  CbyteBuf out;
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& p : packets) {
      out.Empty();
      for (BYTE b : p) out.WriteRawByte(b);
      benchmark::DoNotOptimize(out.GetBuffer());
    }
  }
  for (const auto& p : packets) bytes += p.size();
  state.counters["bytes"] = static_cast<double>(bytes);
}

// Back on the first box, a value and Enter queued: the input the loop answers.
// The packets' bytes are kept only to make the floor: copying them is the
// sink's work, not the engine's.
void PrepareInput(StartedEngine& s, bool keep) {
  CmEnvironment& env = s.e->Environment();
  // The go-to done here, not by the loop.
  if (env.GotoPrompt(1, false, false)) {
    env.m_nPendingAction = kActNone;
    env.PerformGoTo();
  }
  env.ScreenState().ScreenSent();
  QueueValueAndEnter(env);
  s.sink->kept.clear();
  s.sink->keep = keep;
}

bool OpenBigForm(StartedEngine& s) {
  CmEnvironment& env = s.e->Environment();
  if (!env.m_pForms->LoadForm(u"Big")) return false;
  env.OpenForm();
  env.m_nPendingAction = kActNone;
  s.sink->keep = true;
  return true;
}

void SendFullScreen(StartedEngine& s) {
  CmEnvironment& env = s.e->Environment();
  s.sink->kept.clear();
  env.ScreenState().ScreenSent();
  env.ScreenState().AskResync();
  env.m_pClient->SendScreen();
}

// The packets a floor writes, made here when its case has not run first (as
// under random interleaving): an empty floor would time nothing and ramp its
// iteration count up without end.
const std::vector<std::vector<BYTE>>& InputPackets() {
  static std::vector<std::vector<BYTE>> packets = [] {
    StartedEngine s;
    PrepareInput(s, true);
    s.e->Environment().m_pClient->Run();
    return s.sink->kept;
  }();
  return packets;
}

const std::vector<std::vector<BYTE>>& FullPacket() {
  static std::vector<std::vector<BYTE>> packets = [] {
    StartedEngine s;
    if (!OpenBigForm(s)) return std::vector<std::vector<BYTE>>();
    SendFullScreen(s);
    return s.sink->kept;
  }();
  return packets;
}

// Only the loop's answer is timed, by hand: pausing the benchmark's timers
// around the preparation reads the thread's CPU clock twice an iteration,
// which on a virtual machine costs more than the answer itself.
void TimeAnswers(benchmark::State& state, StartedEngine& s) {
  CmEnvironment& env = s.e->Environment();
  for (auto _ : state) {
    PrepareInput(s, false);
    const auto start = std::chrono::steady_clock::now();
    env.m_pClient->Run();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  if (env.m_nCurrentPrompt != 2) state.SkipWithError("the focus did not move on");
}

void BM_InputToPacket20Prompts(benchmark::State& state) {
  StartedEngine s;
  TimeAnswers(state, s);
}
BENCHMARK(BM_InputToPacket20Prompts)->UseManualTime();

// The same on a form with a script of its own that handles none of the
// events an Enter raises: each event is still asked of its bindings.
void BM_InputToPacket20PromptsScripted(benchmark::State& state) {
  StartedEngine s;
  CmEnvironment& env = s.e->Environment();
  if (!env.m_pForms->LoadForm(u"Scripted")) {
    state.SkipWithError("the scripted form did not load");
    return;
  }
  env.OpenForm();
  env.m_nPendingAction = kActNone;
  TimeAnswers(state, s);
}
BENCHMARK(BM_InputToPacket20PromptsScripted)->UseManualTime();

void BM_FloorInputPacketsWithByteBuf(benchmark::State& state) {
  if (InputPackets().empty()) state.SkipWithError("the input made no packets");
  WriteKeptPackets(state, InputPackets());
}
BENCHMARK(BM_FloorInputPacketsWithByteBuf);

void BM_FullPacket100Prompts(benchmark::State& state) {
  StartedEngine s;
  if (!OpenBigForm(s)) {
    state.SkipWithError("the 100-prompt form did not load");
    return;
  }
  for (auto _ : state) SendFullScreen(s);
}
BENCHMARK(BM_FullPacket100Prompts);

void BM_FloorFullPacketWithByteBuf(benchmark::State& state) {
  if (FullPacket().empty()) state.SkipWithError("the 100-prompt form made no packet");
  WriteKeptPackets(state, FullPacket());
}
BENCHMARK(BM_FloorFullPacketWithByteBuf);

// A stock-count form whose Form_Load fills its grid with AddItem, row by
// row, opened and sent to the client. The growth rows compare the cost a
// row: a fill that lays every row out again for each new row costs more a
// row the longer the grid.
void BM_GridFilledFromFormLoad(benchmark::State& state) {
  StartedEngine s;
  CmEnvironment& env = s.e->Environment();
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool loaded = env.m_pForms->LoadForm(GridFormName(rows).c_str());
    if (loaded) {
      env.OpenForm();
      env.m_pClient->Run();
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    CmPrompt* grid = loaded ? env.m_pForms->GetPrompt(1) : nullptr;
    if (!grid || grid->GetPropertyLong(PROP_LIST_COUNT, 0, 0) != rows) {
      state.SkipWithError("the grid was not filled");
      break;
    }
  }
}
BENCHMARK(BM_GridFilledFromFormLoad)->Arg(1000)->Arg(4000)->Arg(8000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A form of `prefix` and the size loaded and opened, timed; false (the
// benchmark skipped with the reason) when its Form_Load did not do its work.
template <class Check>
void TimeFormLoad(benchmark::State& state, const char16_t* prefix, Check done) {
  StartedEngine s;
  CmEnvironment& env = s.e->Environment();
  const int n = static_cast<int>(state.range(0));
  const std::u16string name = prefix + std::u16string(GridFormName(n)).substr(4);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool loaded = env.m_pForms->LoadForm(name.c_str());
    if (loaded) {
      env.OpenForm();
      env.m_pClient->Run();
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!loaded || !done(env, n)) {
      state.SkipWithError("the form's Form_Load did not do its work");
      break;
    }
  }
}

// The grid filled through Cell(i, c).Value, three cells a row.
void BM_GridFilledCellByCell(benchmark::State& state) {
  TimeFormLoad(state, u"Cells", [](CmEnvironment& env, int rows) {
    CmPrompt* grid = env.m_pForms->GetPrompt(1);
    return grid && grid->GetPropertyLong(PROP_LIST_COUNT, 0, 0) == rows;
  });
}
BENCHMARK(BM_GridFilledCellByCell)->Arg(1000)->Arg(4000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The grid filled with AddItem and emptied again with RemoveItem as it loads.
void BM_GridEmptiedByRemoveItem(benchmark::State& state) {
  TimeFormLoad(state, u"Emptied", [](CmEnvironment& env, int) {
    CmPrompt* grid = env.m_pForms->GetPrompt(1);
    return grid && grid->GetPropertyLong(PROP_LIST_COUNT, 0, 0) == 0;
  });
}
BENCHMARK(BM_GridEmptiedByRemoveItem)->Arg(1000)->Arg(4000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// As many values set and read back through App.SetValue and App.GetValue,
// in a named store and on the form.
void BM_ValuesSetAndRead(benchmark::State& state) {
  TimeFormLoad(state, u"Values", [](CmEnvironment& env, int n) {
    CstrBuf total;
    env.m_Values.GetValue(u"Store", u"Total", total);
    return total.ToLong() == static_cast<LONG>(n) * (n + 1);
  });
}
BENCHMARK(BM_ValuesSetAndRead)->Arg(2000)->Arg(8000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- Idle ------------------------------------------------------------------------------------

IdleUse g_idleEngine, g_idleAnchor;

// The engine on its login form with nothing to do, its clock real: its thread
// should sleep until something comes.
void BM_IdleEngineOnForm(benchmark::State& state) {
  StartedEngine s;
  vx::SetVirtualClock(false);
  vx::wintest::RunUntilIdle();
  g_idleEngine = PumpIdle(state, 500);
  // Its shut-down runs on the virtual clock again, so that it ends here and
  // its quit message does not wake the benchmarks after it.
  vx::SetVirtualClock(true);
}
BENCHMARK(BM_IdleEngineOnForm)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the same loop on a thread with no engine, which sleeps until an event.
void BM_IdleAnchorSleepingThread(benchmark::State& state) { g_idleAnchor = PumpIdle(state, 500); }
BENCHMARK(BM_IdleAnchorSleepingThread)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("VEXLO_ROOT")) {
    char tmpl[] = "/tmp/bench_engine_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    setenv("VEXLO_ROOT", tmpl, 1);
  }
  if (!BuildDatabase()) return 1;
  // The engine runs its forms' scripts with our Basic engine, as on a device.
  DWORD scriptEngine = 0;
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) ||
      vx::script::RegisterScriptEngineClass(&scriptEngine) != S_OK)
    return 1;
  return RunWithRatios(argc, argv, [](const RatioReporter& reporter) {
    reporter.Row("engine: input to answering packets, 20 prompts (x record buffer)", "BM_InputToPacket20Prompts/manual_time",
                 "BM_FloorInputPacketsWithByteBuf", "<= 4");
    const struct {
      const char* measure;
      const char* large;
      double rows;
    } growth[] = {
        {"engine: grid filled from Form_Load, cost a row at 4,000 rows (x at 1,000)",
         "BM_GridFilledFromFormLoad/4000/manual_time", 4000},
        {"engine: grid filled from Form_Load, cost a row at 8,000 rows (x at 1,000)",
         "BM_GridFilledFromFormLoad/8000/manual_time", 8000},
    };
    for (const auto& g : growth)
      reporter.GrowthRow(g.measure, g.large, g.rows, "BM_GridFilledFromFormLoad/1000/manual_time", 1000, "<= 1.5");
    reporter.GrowthRow("engine: grid filled by Cell(i, c).Value, cost a row at 4,000 rows (x at 1,000)",
                       "BM_GridFilledCellByCell/4000/manual_time", 4000, "BM_GridFilledCellByCell/1000/manual_time", 1000,
                       "<= 1.3");
    reporter.GrowthRow("engine: grid emptied by RemoveItem, cost a row at 4,000 rows (x at 1,000)",
                       "BM_GridEmptiedByRemoveItem/4000/manual_time", 4000,
                       "BM_GridEmptiedByRemoveItem/1000/manual_time", 1000, "<= 1.3");
    reporter.GrowthRow("engine: App.SetValue and GetValue, cost a value at 8,000 (x at 2,000)",
                       "BM_ValuesSetAndRead/8000/manual_time", 8000, "BM_ValuesSetAndRead/2000/manual_time", 2000,
                       "<= 1.3");
    // Idle use is a count, not a ratio of times: the row carries the engine's
    // wake-ups a second (and its CPU share beside the sleeping thread's).
    if (g_idleEngine.wakeupsPerSecond >= 0) {
      std::printf("engine idle on a form: %.1f wake-ups a second, %.2f%% CPU (a sleeping thread: %.1f, %.2f%%)\n",
                  g_idleEngine.wakeupsPerSecond, g_idleEngine.cpuPercent, g_idleAnchor.wakeupsPerSecond,
                  g_idleAnchor.cpuPercent);
      PrintSummaryRow("engine idle on a form: wake-ups a second", "BM_IdleEngineOnForm", "BM_IdleAnchorSleepingThread",
                      g_idleEngine.wakeupsPerSecond, "<= 20");
      PrintSummaryRow("engine idle on a form: CPU percent", "BM_IdleEngineOnForm", "BM_IdleAnchorSleepingThread",
                      g_idleEngine.cpuPercent, "<= 0.5");
    }
  });
}
