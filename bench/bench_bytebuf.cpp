// Record encoding speed: a million mixed records (integers, a string, a nested
// block) written and read back, beside a plain memcpy of the same bytes; and
// the field buffer's records of eight U+0004-separated fields, beside
// hand-written code that makes the same text and reads back the same values.
// And the link's checksum over one 16000-byte block, beside its table-only road.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/RatioReporter.h"
#include "common/CbyteBuf.h"
#include "common/CdynBuf.h"
#include "common/CmCrc32.h"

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

// The anchor: a hand-written big-endian codec of the same fields, producing
// the same bytes (checked before timing) with no checks beyond its own bounds.
struct HandCodec {
  std::vector<BYTE> bytes;
  size_t n = 0;
  BYTE* Room(size_t k) {
    if (n + k > bytes.size()) bytes.resize((n + k) * 2);
    BYTE* p = bytes.data() + n;
    n += k;
    return p;
  }
  void Be(uint64_t v, int width) {
    BYTE* p = Room(static_cast<size_t>(width));
    for (int i = width - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<BYTE>(v);
  }
  void PatchBe32(size_t at, uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 8) bytes[at + static_cast<size_t>(i)] = static_cast<BYTE>(v);
  }
  void String(std::u16string_view text) {
    // The texts here are ASCII; a real codec would encode the other ranges as well.
    Be(text.size() + 1, 4);
    BYTE* p = Room(text.size() + 1);
    for (char16_t c : text) *p++ = static_cast<BYTE>(c);
    *p = 0;
  }
};

void HandWrite(HandCodec& c) {
  c.n = 0;
  for (int i = 0; i < kRecords; ++i) {
    size_t outer = c.n;
    c.Be(0, 4);
    c.Be(static_cast<uint32_t>(i), 4);
    c.Be(static_cast<uint16_t>(i), 2);
    c.String(u"Item description");
    size_t inner = c.n;
    c.Be(0, 4);
    c.Be(static_cast<uint64_t>(static_cast<LONGLONG>(i) * 1000), 8);
    c.Be(static_cast<BYTE>(i & 0x7F), 1);
    c.Be(i & 1 ? 1 : 0, 1);
    c.PatchBe32(inner, static_cast<uint32_t>(c.n - inner - 4));
    c.PatchBe32(outer, static_cast<uint32_t>(c.n - outer - 4));
  }
}

long long HandRead(const HandCodec& c, std::u16string& text) {
  const BYTE* p = c.bytes.data();
  const BYTE* end = p + c.n;
  auto be = [&p](int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | *p++;
    return v;
  };
  long long sum = 0;
  while (end - p >= 4) {
    sum += static_cast<LONG>(be(4));
    sum += static_cast<LONG>(be(4));
    sum += static_cast<SHORT>(be(2));
    auto len = static_cast<size_t>(be(4));
    text.assign(p, p + len - 1);  // ASCII bytes widen to units
    p += len;
    sum += text[0];
    sum += static_cast<LONG>(be(4));
    sum += static_cast<LONGLONG>(be(8));
    sum += static_cast<BYTE>(be(1));
    sum += be(1) != 0;
  }
  return sum;
}

bool HandCodecMatches() {
  CbyteBuf b;
  WriteRecords(b);
  HandCodec c;
  HandWrite(c);
  std::u16string text;
  b.SetReadPos(0);
  return c.n == static_cast<size_t>(b.GetLength()) && std::memcmp(c.bytes.data(), b.GetBuffer(), c.n) == 0 &&
         HandRead(c, text) == ReadRecords(b);
}

void BM_HandWriteAndRead(benchmark::State& state) {
  if (!HandCodecMatches()) {
    state.SkipWithError("the hand-written codec does not produce the record bytes");
    return;
  }
  HandCodec c;
  HandWrite(c);  // grown once, before timing, as the reused record buffer
  std::u16string text;
  long long bytes = 0;
  for (auto _ : state) {
    HandWrite(c);
    benchmark::DoNotOptimize(HandRead(c, text));
    bytes += static_cast<long long>(c.n);
  }
  state.SetBytesProcessed(bytes);
}

void BM_HandWrite(benchmark::State& state) {
  HandCodec c;
  HandWrite(c);
  long long bytes = 0;
  for (auto _ : state) {
    HandWrite(c);
    benchmark::DoNotOptimize(c.bytes.data());
    bytes += static_cast<long long>(c.n);
  }
  state.SetBytesProcessed(bytes);
}

void BM_HandRead(benchmark::State& state) {
  HandCodec c;
  HandWrite(c);
  std::u16string text;
  long long bytes = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(HandRead(c, text));
    bytes += static_cast<long long>(c.n);
  }
  state.SetBytesProcessed(bytes);
}

// ---------------------------------------------------------------------------
// The field buffer: one record of eight fields (numbers, texts, hex, a flag,
// an empty field) written into a buffer kept across records, then read back.

constexpr int kFieldRecords = 200000;

void WriteFieldRecord(CdynBuf& b, int i) {
  b.Empty();
  b.AddLong(i);
  b.AddField(u"Item description");
  b.AddHex(0xABC00u + static_cast<DWORD>(i));
  b.AddBool(i & 1);
  b.AddField(u"");
  b.AddLong(-3 * i);
  b.AddField(u"B-07");
  b.AddLong(i % 1000);
}

// Returns a checksum of the values read, so that nothing is optimised away.
long long FieldRecords(CdynBuf& b) {
  long long sum = 0;
  for (int i = 0; i < kFieldRecords; ++i) {
    WriteFieldRecord(b, i);
    sum += b.GetLength();
    sum += b.NextLong();
    sum += b.Next(u"")[0];
    sum += b.NextHex();
    sum += b.NextBool();
    sum += b.Next(u"")[0];
    sum += b.NextLong();
    sum += b.Next(u"")[1];
    sum += b.NextLong();
  }
  return sum;
}

// The anchor: the same text built in a string kept across records and read
// back by a scan for the separator, with only the checks the input needs.
struct HandFields {
  std::u16string text;
  size_t at = 0;
  void Sep() {
    if (!text.empty()) text.push_back(u'\x04');
  }
  void Long(long v) {
    Sep();
    char d[16];
    auto r = std::to_chars(d, d + sizeof d, v);
    text.append(d, r.ptr);
  }
  void Hex(unsigned long v) {
    Sep();
    char d[16];
    auto r = std::to_chars(d, d + sizeof d, v, 16);
    text.append(d, r.ptr);
  }
  void Text(std::u16string_view t) {
    Sep();
    text.append(t);
  }
  std::u16string_view Field() {
    size_t end = text.find(u'\x04', at);
    if (end == std::u16string::npos) end = text.size();
    std::u16string_view f(text.data() + at, end - at);
    at = end < text.size() ? end + 1 : end;
    return f;
  }
  long ReadLong() {
    std::u16string_view f = Field();
    size_t k = 0;
    bool negative = !f.empty() && f[0] == u'-';
    if (negative) ++k;
    long v = 0;
    for (; k < f.size(); ++k) v = v * 10 + (f[k] - u'0');
    return negative ? -v : v;
  }
  unsigned long ReadHex() {
    unsigned long v = 0;
    for (char16_t c : Field()) v = (v << 4) | static_cast<unsigned long>(c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10);
    return v;
  }
};

void WriteHandRecord(HandFields& h, int i) {
  h.Long(i);
  h.Text(u"Item description");
  h.Hex(0xABC00u + static_cast<unsigned long>(i));
  h.Text(i & 1 ? u"1" : u"0");
  h.Text(u"");
  h.Long(-3L * i);
  h.Text(u"B-07");
  h.Long(i % 1000);
}

long long HandFieldRecords(HandFields& h) {
  long long sum = 0;
  for (int i = 0; i < kFieldRecords; ++i) {
    h.text.clear();
    h.at = 0;
    WriteHandRecord(h, i);
    sum += static_cast<long long>(h.text.size());
    sum += h.ReadLong();
    std::u16string_view t = h.Field();
    sum += t.empty() ? 0 : t[0];
    sum += static_cast<long long>(h.ReadHex());
    sum += h.ReadLong() != 0;
    t = h.Field();
    sum += t.empty() ? 0 : t[0];
    sum += h.ReadLong();
    sum += h.Field()[1];
    sum += h.ReadLong();
  }
  return sum;
}

bool HandFieldsMatch() {
  CdynBuf b;
  HandFields h;
  if (FieldRecords(b) != HandFieldRecords(h)) return false;
  // The last record's text, before reading cut it: both write the same units.
  const int i = kFieldRecords - 1;
  WriteFieldRecord(b, i);
  h.text.clear();
  WriteHandRecord(h, i);
  return h.text == std::u16string_view(b.GetText());
}

void BM_FieldBufWriteAndRead(benchmark::State& state) {
  CdynBuf b;
  FieldRecords(b);  // grown once, before timing
  for (auto _ : state) benchmark::DoNotOptimize(FieldRecords(b));
  state.SetItemsProcessed(state.iterations() * kFieldRecords);
}

void BM_HandFieldsWriteAndRead(benchmark::State& state) {
  if (!HandFieldsMatch()) {
    state.SkipWithError("the hand-written fields do not make the field buffer's text and values");
    return;
  }
  HandFields h;
  HandFieldRecords(h);
  for (auto _ : state) benchmark::DoNotOptimize(HandFieldRecords(h));
  state.SetItemsProcessed(state.iterations() * kFieldRecords);
}

// ---------------------------------------------------------------------------
// The checksum of one link block (the sender and the receiver each sum every
// block they move), by CmCrc32 and by the table look-ups alone that it falls
// back on where the CPU has no carry-less multiply.

constexpr size_t kLinkBlock = 16000;

std::vector<BYTE> LinkBlock() {
  std::vector<BYTE> block(kLinkBlock);
  uint32_t x = 2463534242u;
  for (BYTE& b : block) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<BYTE>(x);
  }
  return block;
}

template <DWORD (*Crc)(const void*, size_t, DWORD)>
void SumBlocks(benchmark::State& state) {
  const std::vector<BYTE> block = LinkBlock();
  if (CmCrc32(block.data(), block.size()) != CmCrc32Tables(block.data(), block.size())) {
    state.SkipWithError("CmCrc32 and the table look-ups disagree");
    return;
  }
  DWORD crc = 0;
  for (auto _ : state) benchmark::DoNotOptimize(crc = Crc(block.data(), block.size(), crc));
  state.SetBytesProcessed(static_cast<long long>(state.iterations()) * static_cast<long long>(kLinkBlock));
}

void BM_Crc32Block(benchmark::State& state) { SumBlocks<CmCrc32>(state); }
void BM_Crc32TablesBlock(benchmark::State& state) { SumBlocks<CmCrc32Tables>(state); }

}  // namespace

BENCHMARK(BM_WriteAndRead)->Unit(benchmark::kMillisecond);
// The rows' cases run five times each and are compared by their medians:
// one run disturbed by the machine moved a row by half its value.
BENCHMARK(BM_WriteAndReadReused)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_WriteReused)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandWriteAndRead)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_HandWrite)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_HandRead)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_FieldBufWriteAndRead)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_HandFieldsWriteAndRead)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Crc32Block)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_Crc32TablesBlock)->Unit(benchmark::kMicrosecond)->Repetitions(5);

int main(int argc, char** argv) {
  return RunWithRatios(argc, argv, [](const RatioReporter& reporter) {
    // Speed relative to the anchor: its time over ours (1 = as fast).
    const std::string r = "/repeats:5";
    reporter.Row("record codec write (of hand-written speed)", "BM_WriteReused" + r, "BM_HandWrite" + r, ">= 0.6",
                 true);
    reporter.Row("record codec read (of hand-written speed)", "BM_Read" + r, "BM_HandRead" + r, ">= 0.6", true);
    reporter.Row("record codec write+read (of hand-written speed)", "BM_WriteAndReadReused" + r,
                 "BM_HandWriteAndRead" + r, ">= 0.6", true);
    reporter.Row("field buffer write+read (x hand-written time)", "BM_FieldBufWriteAndRead" + r,
                 "BM_HandFieldsWriteAndRead" + r, "<= 1.7");
    reporter.Row("link block CRC-32 (of table-only speed)", "BM_Crc32Block" + r, "BM_Crc32TablesBlock" + r, ">= 4",
                 true);
  });
}
