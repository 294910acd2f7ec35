// How much a thread idle in its message loop costs: its wake-ups (context
// switches) and its CPU share over stretches of real time. Battery life on a
// handheld depends on both; an idle program should sleep until an event.
#pragma once

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>

#include "platform/kernel/Clock.h"
#include "platform/window/TestHarness.h"

// What the thread did over one idle stretch (-1: not measured).
struct IdleUse {
  double wakeupsPerSecond = -1;
  double cpuPercent = -1;
};

inline double CpuSeconds(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Runs the calling thread's message loop in real time for `ms` ms each
// iteration, as the client's does, and reports how often the thread woke and
// what it spent.
inline IdleUse PumpIdle(benchmark::State& state, DWORD ms) {
  long long switches = 0;
  double cpu = 0, wall = 0;
  // A quit message left by an engine that ended before would wake every wait.
  MSG left;
  while (PeekMessageW(&left, nullptr, 0, 0, PM_REMOVE)) {
  }
  for (auto _ : state) {
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    const auto start = std::chrono::steady_clock::now();
    const uint64_t end = vx::ClockNow() + ms;
    for (uint64_t now = vx::ClockNow(); now < end; now = vx::ClockNow()) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
      vx::wintest::RunUntilIdle();
    }
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_THREAD, &after);
    switches += (after.ru_nvcsw - before.ru_nvcsw) + (after.ru_nivcsw - before.ru_nivcsw);
    cpu += CpuSeconds(after) - CpuSeconds(before);
  }
  IdleUse use;
  if (wall > 0) {
    use.wakeupsPerSecond = static_cast<double>(switches) / wall;
    use.cpuPercent = 100 * cpu / wall;
  }
  state.counters["wakeups/s"] = use.wakeupsPerSecond;
  state.counters["cpu%"] = use.cpuPercent;
  return use;
}
