// Record encoding speed: a million mixed records (integers, a string, a nested
// block) written and read back, beside a plain memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "common/CbyteBuf.h"

namespace {

constexpr int kRecords = 1000000;

void WriteRecords(CbyteBuf& b) {
  for (int i = 0; i < kRecords; ++i) {
    b.BeginBlock();
    b.WriteLong(i);
    b.WriteShort(static_cast<short>(i));
    b.WriteString(u"Item description");
    b.BeginBlock();
    b.WriteInt64(static_cast<LONGLONG>(i) * 1000);
    b.WriteByte(i & 0x7F);
    b.WriteBool(i & 1);
    b.EndBlock();
    b.EndBlock();
  }
}

// Returns a checksum so that nothing is optimised away.
long long ReadRecords(CbyteBuf& b) {
  long long sum = 0;
  while (b.More()) {
    sum += b.ReadInt();
    sum += b.ReadLong();
    sum += b.ReadShort();
    sum += b.ReadString(u"")[0];
    sum += b.ReadInt();
    sum += b.ReadInt64();
    sum += b.ReadByte();
    sum += b.ReadBool();
  }
  return sum;
}

void BM_WriteAndRead(benchmark::State& state) {
  long long bytes = 0;
  for (auto _ : state) {
    CbyteBuf b;
    WriteRecords(b);
    benchmark::DoNotOptimize(ReadRecords(b));
    bytes += b.GetLength();
  }
  state.SetBytesProcessed(bytes);
}

// The same with one buffer kept across rounds (as the socket layer's pooled
// send buffers are): no growth, no fresh pages.
void BM_WriteAndReadReused(benchmark::State& state) {
  CbyteBuf b;
  WriteRecords(b);  // grown once, before timing
  long long bytes = 0;
  for (auto _ : state) {
    b.Empty();
    WriteRecords(b);
    benchmark::DoNotOptimize(ReadRecords(b));
    bytes += b.GetLength();
  }
  state.SetBytesProcessed(bytes);
}

void BM_WriteReused(benchmark::State& state) {
  CbyteBuf b;
  WriteRecords(b);  // grown once, before timing
  long long bytes = 0;
  for (auto _ : state) {
    b.Empty();
    WriteRecords(b);
    benchmark::DoNotOptimize(b.GetBuffer());
    bytes += b.GetLength();
  }
  state.SetBytesProcessed(bytes);
}

void BM_Read(benchmark::State& state) {
  CbyteBuf b;
  WriteRecords(b);
  long long bytes = 0;
  for (auto _ : state) {
    b.SetReadPos(0);
    benchmark::DoNotOptimize(ReadRecords(b));
    bytes += b.GetLength();
  }
  state.SetBytesProcessed(bytes);
}

// The same number of bytes moved by memcpy, for scale.
void BM_Memcpy(benchmark::State& state) {
  CbyteBuf b;
  WriteRecords(b);
  const size_t n = static_cast<size_t>(b.GetLength());
  std::vector<BYTE> dst(n);
  long long bytes = 0;
  for (auto _ : state) {
    std::memcpy(dst.data(), b.GetBuffer(), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    bytes += static_cast<long long>(n);
  }
  state.SetBytesProcessed(bytes);
}

}  // namespace

BENCHMARK(BM_WriteAndRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteAndReadReused)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteReused)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
