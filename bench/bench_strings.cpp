// CstrBuf beside std::u16string doing the same work in the same run: appends of
// 1 to 10000 units one unit at a time and in one piece, and Format.
#include <benchmark/benchmark.h>

#include <string>

#include "common/CstrBuf.h"
#include "platform/base/Utf16.h"

namespace {

// A new CstrBuf is built and dropped in every pass, so growing from empty to n units is part of
// the time measured.
void BM_CstrBuf_AppendChar(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    CstrBuf s;
    // The letters cycle through the alphabet: i = 25 gives z and i = 26 starts again at a.
    for (int i = 0; i < n; ++i) s.AppendChar(static_cast<WCHAR>(u'a' + i % 26));
    benchmark::DoNotOptimize(s.GetBuffer());
  }
  // Counts units, not passes, so the rates for different lengths compare directly.
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_U16String_PushBack(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::u16string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char16_t>(u'a' + i % 26));
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_CstrBuf_AppendText(benchmark::State& state) {
  // Built before the timed loop, so making the text is not measured.
  const std::u16string piece(static_cast<size_t>(state.range(0)), u'x');
  for (auto _ : state) {
    CstrBuf s;
    for (int i = 0; i < 8; ++i) s.Append(piece.c_str());
    benchmark::DoNotOptimize(s.GetBuffer());
  }
  // Eight pieces of two-byte units per pass: a length of 100 gives 8 * 100 * 2 = 1600 bytes.
  state.SetBytesProcessed(state.iterations() * 8 * state.range(0) * 2);
}

void BM_U16String_AppendText(benchmark::State& state) {
  const std::u16string piece(static_cast<size_t>(state.range(0)), u'x');
  for (auto _ : state) {
    std::u16string s;
    for (int i = 0; i < 8; ++i) s.append(piece.c_str());  // a NUL-terminated text, as CstrBuf gets it
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(state.iterations() * 8 * state.range(0) * 2);
}

void BM_CstrBuf_Format(benchmark::State& state) {
  const std::u16string arg(static_cast<size_t>(state.range(0)), u'y');
  // Lives across the passes, unlike in the append runs, so its construction is not timed.
  CstrBuf s;
  for (auto _ : state) {
    // The doubled percent sign prints as one: a length of 8 gives yyyyyyyy: 17 of 250 (6.80%), 27
    // units.
    s.Format(u"%s: %d of %d (%.2f%%)", arg.c_str(), 17, 250, 6.8);
    benchmark::DoNotOptimize(s.GetBuffer());
  }
}

void BM_U16String_Format(benchmark::State& state) {
  const std::u16string arg(static_cast<size_t>(state.range(0)), u'y');
  std::u16string s;
  for (auto _ : state) {
    s = WFormatString(u"%s: %d of %d (%.2f%%)", arg.c_str(), 17, 250, 6.8);
    benchmark::DoNotOptimize(s.data());
  }
}

// Runs with lengths 1, 10, 100, 1000 and 10000.
BENCHMARK(BM_CstrBuf_AppendChar)->RangeMultiplier(10)->Range(1, 10000);
BENCHMARK(BM_U16String_PushBack)->RangeMultiplier(10)->Range(1, 10000);
BENCHMARK(BM_CstrBuf_AppendText)->RangeMultiplier(10)->Range(1, 10000);
BENCHMARK(BM_U16String_AppendText)->RangeMultiplier(10)->Range(1, 10000);
BENCHMARK(BM_CstrBuf_Format)->Arg(8)->Arg(1000);
BENCHMARK(BM_U16String_Format)->Arg(8)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
