/*
 * Allocates memory in a retry loop and reports a final failure through an exchangeable reporter.
 * The allocator, the pause and the reporter sit in atomics shared by all threads. The setters
 * exchange them at run time, and allocation and reporting load them when called.
 */
#include "common/CmMemory.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/Check.h"
#include "platform/base/Utf16.h"

const WCHAR kCmNoMemoryText[] = u"Memory allocation error; try adjusting your system memory";

namespace {

constexpr int kAttempts = 100;
constexpr unsigned kPauseMs = 10;

void* DefaultAlloc(size_t bytes) { return std::malloc(bytes); }
void DefaultPause(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
void DefaultReporter(const WCHAR* text) { std::fprintf(stderr, "%s\n", Utf16ToUtf8(text).c_str()); }

std::atomic<void* (*)(size_t)> g_alloc{DefaultAlloc};
std::atomic<void (*)(unsigned)> g_pause{DefaultPause};
std::atomic<CmNoMemoryReporter> g_reporter{DefaultReporter};

}  // namespace

void* CmAllocRetry(size_t bytes) {
  if (bytes == 0) bytes = 1;  // malloc(0) may answer null, which is not a failure
  // Both hooks are read once, so a swap during the loop reaches only later calls. The last failure
  // has no pause after it: a failing call waits 99 times 10 ms, about a second, before it reports.
  auto alloc = g_alloc.load();
  auto pause = g_pause.load();
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (void* p = alloc(bytes)) return p;
    if (attempt < kAttempts) pause(kPauseMs);
  }
  CmReportNoMemory();
  return nullptr;
}

void CmReportNoMemory() {
  try {
    g_reporter.load()(kCmNoMemoryText);
  } catch (...) {
    // A reporter that fails must not turn an allocation failure into a crash.
    vx::LogCaught(u"CmReportNoMemory");
  }
}

CmNoMemoryReporter CmSetNoMemoryReporter(CmNoMemoryReporter reporter) {
  // Null becomes the default here, so the stored pointer can be called without a test.
  return g_reporter.exchange(reporter ? reporter : DefaultReporter);
}

CmAllocHooks CmSetAllocHooks(CmAllocHooks hooks) {
  CmAllocHooks old{g_alloc.exchange(hooks.alloc ? hooks.alloc : DefaultAlloc),
                   g_pause.exchange(hooks.pause ? hooks.pause : DefaultPause)};
  return old;
}
