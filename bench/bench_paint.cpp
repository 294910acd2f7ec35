// Painting one full 480 x 800 frame of skinned controls with text, and
// presenting it (composing the window as the screen would show it), against
// the floor of copying the frame's pixels once with memcpy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench/RatioReporter.h"
#include "client/ui/CuiIconStrip.h"
#include "client/ui/CuiTheme.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Ui.h"
#include "platform/ui/UiTestHarness.h"

namespace {

// Draws a synthetic form through the theme and icon classes and times three things: painting and
// composing together, painting alone, and composing alone. A plain copy of the same number of
// 32-bit pixels is the yardstick. TheScreen builds one shared Screen on first use and publishes it
// in g_screen, where FormProc finds it when a WM_PAINT arrives. The combined benchmark paints
// through that message, while the paint-only one calls PaintForm directly. main then prints the
// combined time beside the memcpy time, looking both up by benchmark name.
constexpr int kW = 480, kH = 800;

struct Screen {
  CuiTheme theme;
  CuiIconStrip check;
  HFONT font = nullptr;
  HWND hwnd = nullptr;
};
// Set only after the window exists, so a WM_PAINT that arrives during creation falls through to
// DefWindowProcW.
Screen* g_screen = nullptr;

// A form: background gradient, then rows of a label, a text box with a
// look-up button, a check box and a button.
void PaintForm(HDC dc, Screen& s) {
  s.theme.Fill(dc, RECT{0, 0, kW, kH}, 3, RGB(0x20, 0x30, 0x50), RGB(0x00, 0x49, 0x6C));
  HGDIOBJ oldFont = SelectObject(dc, s.font);
  SetBkMode(dc, TRANSPARENT);
  for (int row = 0; row < 20; ++row) {
    // The last row starts at 8 + 19 * 39 = 749 and ends at 779, so all 20 rows fit in the 800
    // pixel height.
    const int y = 8 + row * 39;
    SetTextColor(dc, RGB(255, 255, 255));
    RECT label{8, y, 120, y + 30};
    DrawTextW(dc, u"Article", -1, &label, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    CuiAppearance box;
    box.rect = RECT{124, y, 330, y + 30};
    CuiDrawStyle style, side;
    s.theme.ResolveDrawStyle(kCtlComboBox, 0, box, style, &side);
    CuiStyleRenderer* r = s.theme.GetRenderer(s.theme.StyleIdFor(kCtlComboBox, 0));
    // Row 3 alone is drawn focused, so each frame takes the focused path once and the plain one 19
    // times.
    r->Paint(r->Part(0), dc, style, row == 3 ? static_cast<DWORD>(CuiStyleRenderer::kFocused) : 0u);
    RECT content;
    // content has no value until this call fills it, so the text must be drawn after it.
    r->LayoutContent(r->Part(0), style, side, content);
    r->Paint(r->Part(4), dc, side, 0);
    CuiPainter::DrawArrow(dc, RGB(0, 0, 0), side.m_rect, 4, kArrowDown);
    SetTextColor(dc, style.m_crFore);
    DrawTextW(dc, u"4006381333931", -1, &content, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    s.check.Prepare(RECT{0, 0, 24, 24}, RGB(0, 0, 0));
    s.check.Draw(dc, RECT{336, y + 3, 360, y + 27});
    CuiAppearance button;
    button.rect = RECT{366, y, 472, y + 30};
    CuiDrawStyle bs;
    s.theme.ResolveDrawStyle(kCtlButton, 0, button, bs);
    CuiStyleRenderer* br = s.theme.GetRenderer(s.theme.StyleIdFor(kCtlButton, 0));
    br->Paint(br->Part(1), dc, bs, 0);
    RECT inner;
    br->GetInnerRect(br->Part(1), bs, inner);
    SetTextColor(dc, bs.m_crFore);
    DrawTextW(dc, u"Search", -1, &inner, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  // Puts back the font the DC arrived with, so the form's font does not stay selected after
  // painting.
  SelectObject(dc, oldFont);
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PAINT && g_screen) {
    PAINTSTRUCT ps;
    // BeginPaint also validates the update region; without it the window would stay dirty and be
    // asked to paint again.
    HDC dc = BeginPaint(hwnd, &ps);
    PaintForm(dc, *g_screen);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

Screen& TheScreen() {
  static Screen* s = [] {
    // Has to come before the window is created further down.
    vx::uitest::UseOffscreen();
    auto* n = new Screen;
    n->theme.SetByte(0x20001, 2);
    n->theme.SetByte(0x10002, 4);
    n->theme.SetByte(0x10003, 1);
    n->theme.SetColor(0x20002, RGB(255, 128, 0));
    n->theme.SetColor(0x70001, RGB(255, 255, 255));
    n->theme.SetColor(0x70004, RGB(0, 0, 0));
    n->theme.SetColor(0x80001, RGB(200, 200, 200));
    n->theme.SetColor(0x50001, RGB(239, 239, 239));
    n->theme.SetColor(0x50004, RGB(0, 0, 0));
    n->check.Load(5121);
    // A negative height asks for a character height of 13, not a cell height.
    n->font = CreateFontW(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"Microsoft Sans Serif");
    WNDCLASSW wc{};
    wc.lpfnWndProc = FormProc;
    wc.lpszClassName = u"VxBenchForm";
    RegisterClassW(&wc);
    // WS_POPUP without a border or caption makes the client area the full 480 x 800.
    n->hwnd = CreateWindowExW(0, u"VxBenchForm", u"Form", WS_POPUP | WS_VISIBLE, 0, 0, kW, kH, nullptr, nullptr,
                              nullptr, nullptr);
    g_screen = n;
    return n;
  }();
  return *s;
}

double MemcpyFloorSeconds() {
  std::vector<uint32_t> a(static_cast<size_t>(kW) * kH, 0x123456), b(a.size());
  const int n = 200;
  std::memcpy(b.data(), a.data(), a.size() * 4);  // both buffers touched once before timing
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    // Changes one source pixel before each copy, so that no two copies are the same work. The
    // index stays below 200, well inside the 384,000 pixels.
    a[static_cast<size_t>(i)] = static_cast<uint32_t>(i);
    std::memcpy(b.data(), a.data(), a.size() * 4);
    benchmark::DoNotOptimize(b.data());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n;
}

void BM_PaintAndPresentFrame(benchmark::State& state) {
  Screen& s = TheScreen();
  vx::Image shown;
  // The body needs its own mean frame time to compute x_memcpy, so it keeps a clock beside the
  // library's.
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Without a dirty region UpdateWindow sends no WM_PAINT, and the loop would time only the
    // capture.
    InvalidateRect(s.hwnd, nullptr, FALSE);
    UpdateWindow(s.hwnd);
    vx::ui::CaptureWindow(s.hwnd, shown);
    benchmark::DoNotOptimize(shown.pixels.data());
  }
  const double frame =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / static_cast<double>(state.iterations());
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // How many plain copies of the frame's pixels one painted, presented frame costs.
  const double floor = MemcpyFloorSeconds();
  state.counters["memcpy_us"] = floor * 1e6;
  state.counters["x_memcpy"] = frame / floor;
}
BENCHMARK(BM_PaintAndPresentFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PaintOnly(benchmark::State& state) {
  Screen& s = TheScreen();
  // Drawing on a window DC skips the message and BeginPaint, leaving just the drawing calls in the
  // loop.
  HDC dc = GetDC(s.hwnd);
  for (auto _ : state) PaintForm(dc, s);
  ReleaseDC(s.hwnd, dc);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PaintOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PresentOnly(benchmark::State& state) {
  Screen& s = TheScreen();
  vx::Image shown;
  for (auto _ : state) {
    // Nothing is invalidated here, so the loop composes the window without asking for a repaint.
    vx::ui::CaptureWindow(s.hwnd, shown);
    benchmark::DoNotOptimize(shown.pixels.data());
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PresentOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyFrame(benchmark::State& state) {
  std::vector<uint32_t> a(static_cast<size_t>(kW) * kH, 0x123456), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size() * 4);
    benchmark::DoNotOptimize(b.data());
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return RunWithRatios(argc, argv, [](const RatioReporter& reporter) {
    // UseRealTime adds "/real_time" to a benchmark's name, so the first name carries it.
    // BM_MemcpyFrame is registered without it and keeps its plain name.
    reporter.RowMs("paint and present a 480x800 frame, ms", "BM_PaintAndPresentFrame/real_time", "BM_MemcpyFrame",
                   "<= 2");
  });
}
