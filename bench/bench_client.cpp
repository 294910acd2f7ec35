// From a screen packet arriving to the painted frame: the interpreter builds
// the controls and the input window paints them, for the login form, a form
// of 20 prompts, a data grid of 1,000 rows and a combo box opened on 1,000
// rows; against the paint of the same screen alone (the ratios are printed
// at the end).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/IdleMeasure.h"
#include "bench/RatioReporter.h"
#include "client/shell/CappClient.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/client/controls/HostileScreens.h"
#include "tests/client/shell/ClientTestUtil.h"

namespace {

using clienttest::Packet;

Packet LoginPacket(int sequence) {
  Packet p;
  p.Seq(true, sequence).Build("VxLogin", 3).Form().TextBox(1, "User", 40).TextBox(2, "Password", 70, "", true);
  p.Focus(1, 0, 1);
  return p;
}

Packet TwentyPromptPacket(int sequence) {
  Packet p;
  p.Seq(true, sequence).Build("Receipt", 21).Form(480, 800);
  for (int i = 1; i <= 20; ++i) {
    const int top = 30 + (i - 1) * 36;
    if (i % 5 == 0)
      p.Button(i, "Next", top);
    else if (i % 5 == 1)
      p.Label(i, "Goods receipt line", top);
    else
      p.TextBox(i, "Quantity", top, "12");
  }
  p.Focus(1, 0, 2);
  return p;
}

// Three columns, then `rows` rows of three cells.
Packet& ListBlock(Packet& p, int rows) {
  p.U8(3).Str(std::string("Item\x03" "0\x03" "120")).Str(std::string("Qty\x03" "2\x03" "60")).Str("Bin");
  p.I16(rows);
  for (int i = 0; i < rows; ++i) {
    const std::string n = std::to_string(i);
    p.Str("Item " + n + "\x02" + std::to_string(i * 7 % 1000) + "\x02" + "B" + n);
  }
  return p;
}

Packet DataGridPacket(int sequence) {
  Packet p;
  p.Seq(true, sequence).Build("Count", 2).Form(480, 800);
  p.Head(vxDataGrid, 1).Block(0, 0, 0, 0, "").Block(10, 30, 460, 700).U8(0);
  ListBlock(p, 1000);
  // Row padding, scroll bars, extend column, grid lines, four colours, the
  // heading's fill, colour, padding and visibility, the current cell.
  p.I16(-1).U8(6).I16(-1).U8(3).I32(1).I32(1).I32(1).I32(1).U8(0).I32(1).I16(-1).U8(1).I16(0).U8(0);
  p.Focus(1, 0, 1);
  return p;
}

Packet OpenComboPacket(int sequence) {
  Packet p;
  p.Seq(true, sequence).Build("Units", 2).Form(480, 800);
  p.Head(vxComboBox, 1).Block(10, 30, 100, 24, "Unit").Block(120, 30, 340, 24).U8(0);
  ListBlock(p, 1000);
  hostile::ComboSettings(p, 20, true, 0).Focus(1, 0, 1);
  p.U8('1').I16(1).U8(PROP_COMBO_OPEN).U8(0).I16(0).U8(ScreenWire::kValueBool).U8(1);
  return p;
}

struct Client {
  clienttest::RecordingShell shell;
  CappClient client{&shell};
  Client(int w, int h) {
    vx::uitest::UseOffscreen();
    client.CreateWindows(w, h);
    vx::uitest::RunUntilIdle();
  }
};

void PacketToFrame(benchmark::State& state, Packet (*make)(int), int w, int h) {
  Client c(w, h);
  int sequence = 0;
  for (auto _ : state) {
    Packet p = make(++sequence & 0x7F);
    clienttest::Feed(c.client, p);
    vx::uitest::RunUntilIdle();
  }
  state.counters["controls"] = static_cast<double>(c.client.GetControlCount());
}

void PaintAlone(benchmark::State& state, Packet (*make)(int), int w, int h) {
  Client c(w, h);
  clienttest::Feed(c.client, make(1));
  vx::uitest::RunUntilIdle();
  for (auto _ : state) {
    c.client.Repaint(true);
    vx::uitest::RunUntilIdle();
  }
}

void BM_LoginPacketToFrame(benchmark::State& s) { PacketToFrame(s, LoginPacket, 240, 320); }
void BM_LoginPaintAlone(benchmark::State& s) { PaintAlone(s, LoginPacket, 240, 320); }
void BM_TwentyPromptPacketToFrame(benchmark::State& s) { PacketToFrame(s, TwentyPromptPacket, 480, 800); }
void BM_TwentyPromptPaintAlone(benchmark::State& s) { PaintAlone(s, TwentyPromptPacket, 480, 800); }

// Scrolling a multi-column list of 10,000 rows one page at a time, each
// page painted; against the paint of an empty frame (the form alone).
void BM_TenThousandRowsPageScroll(benchmark::State& state) {
  Client c(240, 320);
  clienttest::Feed(c.client, clienttest::MultiListScreen(10000));
  vx::uitest::RunUntilIdle();
  CuiControl* list = c.client.GetControl(1);
  const RECT field = list->GetFieldRect();
  const int page = field.bottom - field.top - 40;
  int direction = 1;
  for (auto _ : state) {
    if (!list->ScrollBy(0, direction * page)) {
      direction = -direction;  // the end: back the other way
      list->ScrollBy(0, direction * page);
    }
    vx::uitest::RunUntilIdle();
  }
  state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

Packet EmptyPacket(int sequence) {
  Packet p;
  p.Seq(true, sequence).Build("Empty", 1).Form();
  return p;
}

void BM_EmptyFramePaint(benchmark::State& state) {
  PaintAlone(state, EmptyPacket, 240, 320);
  state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A multi-column list of `rows` rows sent whole, to its painted frame. The
// block's 16-bit count bounds a list at 32,767 rows.
void BM_ListPacketToFrame(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Client c(240, 320);
  int sequence = 0;
  Packet p = clienttest::MultiListScreen(rows);
  for (auto _ : state) {
    p.b[2] = static_cast<uint8_t>(++sequence & 0x7F);  // the sequence byte after "/" and the reset flag
    clienttest::Feed(c.client, p);
    vx::uitest::RunUntilIdle();
  }
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ListPacketToFrame)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

// The widest block of nothing the wire allows (255 empty columns over 32,767
// empty rows, 132 KB), to its painted frame: it must cost in proportion to its
// bytes, well under a second.
Packet WideEmptyListPacket(int sequence) {
  Packet p = hostile::WideEmptyList(vxListBox);
  p.b[2] = static_cast<uint8_t>(sequence);  // the sequence byte after "/" and the reset flag
  return p;
}
void BM_WideEmptyListPacketToFrame(benchmark::State& s) { PacketToFrame(s, WideEmptyListPacket, 240, 320); }
BENCHMARK(BM_WideEmptyListPacketToFrame)->Unit(benchmark::kMillisecond);

void BM_DataGridPacketToFrame(benchmark::State& s) { PacketToFrame(s, DataGridPacket, 480, 800); }
void BM_DataGridPaintAlone(benchmark::State& s) { PaintAlone(s, DataGridPacket, 480, 800); }
void BM_OpenComboPacketToFrame(benchmark::State& s) { PacketToFrame(s, OpenComboPacket, 480, 800); }
void BM_OpenComboPaintAlone(benchmark::State& s) { PaintAlone(s, OpenComboPacket, 480, 800); }

BENCHMARK(BM_DataGridPacketToFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DataGridPaintAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenComboPacketToFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenComboPaintAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TenThousandRowsPageScroll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EmptyFramePaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoginPacketToFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoginPaintAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwentyPromptPacketToFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwentyPromptPaintAlone)->Unit(benchmark::kMicrosecond);

// The client's windows on a 20-prompt form with nothing to do, its clock
// real: its thread should sleep until something comes. (The engine that
// runs on the same thread in the program is measured by bench_engine.)
IdleUse g_idleClient;
void BM_IdleClientOnForm(benchmark::State& state) {
  Client c(480, 800);
  clienttest::Feed(c.client, TwentyPromptPacket(1));
  vx::uitest::RunUntilIdle();
  g_idleClient = PumpIdle(state, 500);
}
BENCHMARK(BM_IdleClientOnForm)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return RunWithRatios(argc, argv, [](const RatioReporter& reporter) {
    reporter.RowMs("client: 20-prompt packet to painted frame, ms", "BM_TwentyPromptPacketToFrame",
                   "BM_TwentyPromptPaintAlone", "<= 1");
    reporter.GrowthRow("client list packet to frame, 10,000 rows (x 10 x 1,000 rows)", "BM_ListPacketToFrame/10000",
                       10000, "BM_ListPacketToFrame/1000", 1000, "~1, linear");
    reporter.GrowthRow("client list packet to frame, 30,000 rows (x 30 x 1,000 rows)", "BM_ListPacketToFrame/30000",
                       30000, "BM_ListPacketToFrame/1000", 1000, "~1, linear");
    reporter.PrintRatio("data grid of 1,000 rows, packet to frame / paint alone", "BM_DataGridPacketToFrame",
                        "BM_DataGridPaintAlone");
    reporter.PrintRatio("combo box open on 1,000 rows, packet to frame / paint alone", "BM_OpenComboPacketToFrame",
                        "BM_OpenComboPaintAlone");
    if (g_idleClient.wakeupsPerSecond >= 0) {
      std::printf("client idle on a form: %.1f wake-ups a second, %.2f%% CPU\n", g_idleClient.wakeupsPerSecond,
                  g_idleClient.cpuPercent);
      PrintSummaryRow("client idle on a form: wake-ups a second", "BM_IdleClientOnForm", "-",
                      g_idleClient.wakeupsPerSecond, "<= 20 with the engine's");
      PrintSummaryRow("client idle on a form: CPU percent", "BM_IdleClientOnForm", "-", g_idleClient.cpuPercent,
                      "<= 0.5 with the engine's");
    }
  });
}
