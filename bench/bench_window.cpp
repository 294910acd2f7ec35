// Message traffic through the window layer: posting and pumping on one thread,
// a send to another thread's window (two thread switches per call), and a
// timer tick under virtual time.
#include <benchmark/benchmark.h>

#include <future>
#include <thread>

#include "platform/kernel/Clock.h"
#include "platform/window/TestHarness.h"
#include "platform/window/Window.h"

namespace {

// The answer depends on the message: the benchmarks pass 1 with WM_USER and get 2 back.
LRESULT CALLBACK Echo(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER) return static_cast<LRESULT>(wParam + 1);
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

const WCHAR* EchoClass() {
  // The static's initialiser runs once even when two threads arrive together, so the class is
  // registered a single time; a failure is remembered and gives nullptr from then on.
  static bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Echo;
    wc.lpszClassName = u"VxBenchEcho";
    return RegisterClassW(&wc) != 0;
  }();
  return registered ? u"VxBenchEcho" : nullptr;
}

HWND MakeEcho() { return CreateWindowW(EchoClass(), nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr); }

void BM_PostAndDispatch(benchmark::State& state) {
  HWND w = MakeEcho();
  MSG m;
  for (auto _ : state) {
    // Each post is taken out again in the same pass, so the queue does not grow with the iteration
    // count.
    PostMessageW(w, WM_USER, 1, 0);
    PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
    benchmark::DoNotOptimize(DispatchMessageW(&m));
  }
  DestroyWindow(w);
}
BENCHMARK(BM_PostAndDispatch);

void BM_SendSameThread(benchmark::State& state) {
  HWND w = MakeEcho();
  for (auto _ : state) benchmark::DoNotOptimize(SendMessageW(w, WM_USER, 1, 0));
  DestroyWindow(w);
}
BENCHMARK(BM_SendSameThread);

void BM_SendToAnotherThread(benchmark::State& state) {
  std::promise<HWND> made;
  std::thread pump([&made] {
    // Created on the pump thread, because a window's messages are handled by the thread that made
    // it.
    HWND w = MakeEcho();
    made.set_value(w);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    DestroyWindow(w);
  });
  // Blocks until the pump thread has its window, so no send starts without a handle.
  HWND w = made.get_future().get();
  for (auto _ : state) benchmark::DoNotOptimize(SendMessageW(w, WM_USER, 1, 0));
  // WM_QUIT makes GetMessageW return 0 and so ends the pump's loop; without it the join would wait
  // forever.
  PostThreadMessageW(GetWindowThreadProcessId(w, nullptr), WM_QUIT, 0, 0);
  pump.join();
}
BENCHMARK(BM_SendToAnotherThread);

void BM_TimerTickVirtualTime(benchmark::State& state) {
  vx::SetVirtualClock(true);
  HWND w = MakeEcho();
  // A period of 1 ms matches the step of 1 in the loop below.
  SetTimer(w, 1, 1, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(vx::wintest::AdvanceClockAndRun(1));
  DestroyWindow(w);
  vx::SetVirtualClock(false);
}
BENCHMARK(BM_TimerTickVirtualTime);

}  // namespace

BENCHMARK_MAIN();
