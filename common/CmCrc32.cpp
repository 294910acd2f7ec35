#include "common/CmCrc32.h"

#include <array>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// The register holds a polynomial of degree < 32 reflected: bit 31 - i is the
// coefficient of x^i. Multiplying by x is a shift toward bit 0, and an x^32
// that falls out is replaced by its remainder (P without its x^32 term).
constexpr DWORD MulX(DWORD v) { return (v & 1) ? 0xEDB88320u ^ (v >> 1) : v >> 1; }

// Eight tables: table k advances the register over a byte followed by k zero
// bytes, so eight bytes are folded in with eight look-ups and no dependency
// between them (the byte-at-a-time loop is a chain of 8 dependent look-ups).
using Tables = std::array<std::array<DWORD, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (DWORD i = 0; i < 256; ++i) {
    DWORD c = i;
    for (int k = 0; k < 8; ++k) c = MulX(c);
    t[0][i] = c;
  }
  for (size_t k = 1; k < 8; ++k)
    for (DWORD i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr Tables kTables = MakeTables();

inline DWORD Step(DWORD crc, BYTE b) { return kTables[0][(crc ^ b) & 0xFF] ^ (crc >> 8); }

// Eight bytes in stream order, as two little-endian words.
inline DWORD Fold8(DWORD crc, uint32_t lo, uint32_t hi) {
  lo ^= crc;
  return kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
         kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
         kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
}

inline uint32_t Le32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

#if defined(__x86_64__)

// Long buffers by carry-less multiplication. The sum of a message M is
// M x^32 mod P, so any stretch of M may be replaced by another of the same
// length that is equal mod P. Sixteen bytes loaded little-endian are a
// polynomial A of degree < 128 in the register's reflected order (bit 0 of the
// first byte is the coefficient of x^127), and A followed by T bits of further
// data stands for A x^T. Split as A = H x^64 + L, that is
// H (x^(T+64) mod P) + L (x^T mod P): two 64-by-32-bit products of degree
// < 128, XORed into the 16 bytes that begin T bits later. So the buffer is
// folded down to its last 16 bytes, which the tables finish.
//
// PCLMULQDQ multiplies reflected operands one bit short (the product of two
// 64-bit halves, read as 128 reflected bits, is times x), and a 32-bit
// constant in the low bits of its 64-bit operand is another x^32; hence the
// constants are x^(T+64-33) and x^(T-33) mod P.
constexpr DWORD XPowModP(unsigned k) {
  DWORD v = 0x80000000u;  // x^0
  while (k--) v = MulX(v);
  return v;
}

// The constants that carry 16 bytes forward over `bits` bits of later data.
struct FoldConstants {
  DWORD high;  // for the first 8 bytes (the x^64..x^127 half)
  DWORD low;   // for the last 8
};

constexpr FoldConstants FoldOver(unsigned bits) { return {XPowModP(bits + 31), XPowModP(bits - 33)}; }

// Eight lanes of 16 bytes are carried over 128 bytes a step: eight independent
// multiply chains keep the multiplier busy where fewer would wait on its
// latency (four ran a fifth slower on the link's 16000-byte blocks).
constexpr size_t kStride = 8 * 16;
constexpr FoldConstants kOverStride = FoldOver(8 * kStride);
constexpr FoldConstants kOverLane = FoldOver(8 * 16);

// Shorter buffers go to the tables: at 32 bytes the set-up and the final 16
// bytes by table take as long as the tables over all of them; at 48 folding is
// already a quarter faster.
constexpr size_t kFoldMin = 48;

#define VX_CLMUL __attribute__((target("sse2,pclmul")))

VX_CLMUL inline __m128i Load(const BYTE* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

VX_CLMUL inline __m128i Constants(FoldConstants k) {
  return _mm_set_epi64x(static_cast<long long>(k.low), static_cast<long long>(k.high));
}

// x carried over the distance k stands for, XORed into `next`.
VX_CLMUL inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// x0 (the 16 bytes before p) and the strides from p on, n >= kStride - 16,
// down to 16 bytes that stand for all of them; p and n move past what is taken.
VX_CLMUL inline __m128i FoldStrides(__m128i x0, const BYTE*& p, size_t& n) {
  const __m128i overStride = Constants(kOverStride);
  const __m128i overLane = Constants(kOverLane);
  __m128i x1 = Load(p), x2 = Load(p + 16), x3 = Load(p + 32), x4 = Load(p + 48);
  __m128i x5 = Load(p + 64), x6 = Load(p + 80), x7 = Load(p + 96);
  for (p += kStride - 16, n -= kStride - 16; n >= kStride; p += kStride, n -= kStride) {
    x0 = Fold(x0, overStride, Load(p));
    x1 = Fold(x1, overStride, Load(p + 16));
    x2 = Fold(x2, overStride, Load(p + 32));
    x3 = Fold(x3, overStride, Load(p + 48));
    x4 = Fold(x4, overStride, Load(p + 64));
    x5 = Fold(x5, overStride, Load(p + 80));
    x6 = Fold(x6, overStride, Load(p + 96));
    x7 = Fold(x7, overStride, Load(p + 112));
  }
  __m128i x = Fold(Fold(Fold(x0, overLane, x1), overLane, x2), overLane, x3);
  return Fold(Fold(Fold(Fold(x, overLane, x4), overLane, x5), overLane, x6), overLane, x7);
}

// n >= kFoldMin.
VX_CLMUL DWORD FoldedCrc(const BYTE* p, size_t n, DWORD crc) {
  // The register counts as XORed into the first four bytes.
  __m128i x = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  p += 16;
  n -= 16;
  if (n >= kStride - 16) x = FoldStrides(x, p, n);
  const __m128i overLane = Constants(kOverLane);
  for (; n >= 16; p += 16, n -= 16) x = Fold(x, overLane, Load(p));
  alignas(16) BYTE last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), x);
  return CmCrc32Tables(p, n, CmCrc32Tables(last, sizeof last, 0));
}

#undef VX_CLMUL

bool HasCarrylessMultiply() {
  // Also from static constructors, which may run before the library's own.
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul");
}

#endif

}  // namespace

DWORD CmCrc32(const void* bytes, size_t n, DWORD crc) {
#if defined(__x86_64__)
  static const bool fold = HasCarrylessMultiply();
  if (fold && bytes && n >= kFoldMin) return FoldedCrc(static_cast<const BYTE*>(bytes), n, crc);
#endif
  return CmCrc32Tables(bytes, n, crc);
}

DWORD CmCrc32Tables(const void* bytes, size_t n, DWORD crc) {
  if (!bytes) return crc;
  const BYTE* p = static_cast<const BYTE*>(bytes);
  for (; n >= 8; n -= 8, p += 8) crc = Fold8(crc, Le32(p), Le32(p + 4));
  for (; n; --n) crc = Step(crc, *p++);
  return crc;
}

DWORD CmCrc32Text(const WCHAR* text, int units, DWORD crc) {
  if (!text) return crc;
  // Each unit counts as its two bytes little-endian whatever the host's order.
  int i = 0;
  if (units >= 0) {
    for (; units - i >= 4; i += 4)
      crc = Fold8(crc, static_cast<uint32_t>(text[i]) | static_cast<uint32_t>(text[i + 1]) << 16,
                  static_cast<uint32_t>(text[i + 2]) | static_cast<uint32_t>(text[i + 3]) << 16);
  }
  for (; units < 0 ? text[i] != 0 : i < units; ++i) {
    crc = Step(crc, static_cast<BYTE>(text[i] & 0xFF));
    crc = Step(crc, static_cast<BYTE>(text[i] >> 8));
  }
  return crc;
}
