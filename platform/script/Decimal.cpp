#include "platform/script/Decimal.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/script/Errors.h"
#include "platform/script/VarOps.h"

namespace vx::script {
namespace {

// An unsigned integer of 256 bits, little-endian limbs: room for a product of
// two 96-bit values scaled by 10^28 and more, so no step below can overflow.
struct Wide {
  std::array<uint32_t, 8> w{};

  bool IsZero() const {
    return std::all_of(w.begin(), w.end(), [](uint32_t x) { return x == 0; });
  }
  bool Fits96() const { return std::all_of(w.begin() + 3, w.end(), [](uint32_t x) { return x == 0; }); }
  void MulSmall(uint32_t m) {
    uint64_t carry = 0;
    for (auto& x : w) {
      const uint64_t t = static_cast<uint64_t>(x) * m + carry;
      x = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
  }
  // Divides by d; returns the remainder.
  uint32_t DivSmall(uint32_t d) {
    uint64_t rem = 0;
    for (int i = 7; i >= 0; --i) {
      const uint64_t t = (rem << 32) | w[static_cast<size_t>(i)];
      w[static_cast<size_t>(i)] = static_cast<uint32_t>(t / d);
      rem = t % d;
    }
    return static_cast<uint32_t>(rem);
  }
  void Add(const Wide& o) {
    uint64_t carry = 0;
    for (size_t i = 0; i < 8; ++i) {
      const uint64_t t = static_cast<uint64_t>(w[i]) + o.w[i] + carry;
      w[i] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
  }
  // this - o, for this >= o.
  void Sub(const Wide& o) {
    int64_t borrow = 0;
    for (size_t i = 0; i < 8; ++i) {
      int64_t t = static_cast<int64_t>(w[i]) - o.w[i] - borrow;
      borrow = t < 0;
      w[i] = static_cast<uint32_t>(t + (borrow << 32));
    }
  }
  int Cmp(const Wide& o) const {
    for (int i = 7; i >= 0; --i) {
      const size_t k = static_cast<size_t>(i);
      if (w[k] != o.w[k]) return w[k] < o.w[k] ? -1 : 1;
    }
    return 0;
  }
  bool Bit(int i) const { return (w[static_cast<size_t>(i / 32)] >> (i % 32)) & 1; }
  void Shl1(bool in) {
    for (int i = 7; i > 0; --i) w[static_cast<size_t>(i)] = (w[static_cast<size_t>(i)] << 1) | (w[static_cast<size_t>(i - 1)] >> 31);
    w[0] = (w[0] << 1) | (in ? 1u : 0u);
  }
};

// A signed value mantissa x 10^-scale, with any scale while it is worked on.
struct Num {
  Wide m;
  int scale = 0;
  bool neg = false;
};

Num FromDecimal(const DECIMAL& d) {
  Num n;
  n.m.w[0] = d.Lo32;
  n.m.w[1] = d.Mid32;
  n.m.w[2] = d.Hi32;
  n.scale = d.scale;
  n.neg = (d.sign & DECIMAL_NEG) != 0;
  return n;
}

int ToNum(const VARIANT& v, Num* out) {
  Var d;
  if (int e = ConvertTo(v, VT_DECIMAL, &d)) return e;
  *out = FromDecimal(d.decVal);
  return 0;
}

void ScaleUp(Num& n, int to) {
  for (; n.scale < to; ++n.scale) n.m.MulSmall(10);
}

// Gives up decimals until the value fits a Decimal, rounding half to even;
// `sticky`: digits already lost below the last one were not all zero.
int Fit(Num n, bool sticky, VARIANT* out) {
  while (n.scale < 0) {
    n.m.MulSmall(10);
    ++n.scale;
    if (!n.m.Fits96()) return kErrOverflow;
  }
  while (n.scale > DECIMAL_MAX_SCALE || !n.m.Fits96()) {
    if (n.scale == 0) return kErrOverflow;
    const uint32_t digit = n.m.DivSmall(10);
    --n.scale;
    if (n.scale <= DECIMAL_MAX_SCALE && n.m.Fits96()) {
      if (digit > 5 || (digit == 5 && (sticky || (n.m.w[0] & 1)))) {
        Wide one;
        one.w[0] = 1;
        n.m.Add(one);
      }
      sticky = false;
      continue;  // the carry may have reached bit 96
    }
    sticky = sticky || digit != 0;
  }
  Release(*out);
  DECIMAL& d = out->decVal;
  d.wReserved = VT_DECIMAL;
  d.scale = static_cast<BYTE>(n.scale);
  d.sign = n.neg && !n.m.IsZero() ? DECIMAL_NEG : 0;
  d.Lo32 = n.m.w[0];
  d.Mid32 = n.m.w[1];
  d.Hi32 = n.m.w[2];
  return 0;
}

Num AddSigned(Num a, Num b) {
  const int s = std::max(a.scale, b.scale);
  ScaleUp(a, s);
  ScaleUp(b, s);
  if (a.neg == b.neg) {
    a.m.Add(b.m);
    return a;
  }
  if (a.m.Cmp(b.m) >= 0) {
    a.m.Sub(b.m);
    return a;
  }
  b.m.Sub(a.m);
  return b;
}

int Divide(const Num& a, const Num& b, VARIANT* out) {
  if (b.m.IsZero()) return a.m.IsZero() ? kErrOverflow : kErrDivByZero;
  // The dividend scaled until the quotient carries 29 digits or more.
  Num x = a;
  Wide limit = b.m;
  for (int i = 0; i < 29; ++i) limit.MulSmall(10);
  while (x.m.Cmp(limit) < 0 && x.scale < 60) {
    x.m.MulSmall(10);
    ++x.scale;
  }
  Num q;
  q.neg = a.neg != b.neg;
  q.scale = x.scale - b.scale;
  Wide rem;
  for (int i = 255; i >= 0; --i) {
    rem.Shl1(x.m.Bit(i));
    q.m.Shl1(false);
    if (rem.Cmp(b.m) >= 0) {
      rem.Sub(b.m);
      q.m.w[0] |= 1;
    }
  }
  const bool sticky = !rem.IsZero();
  // An exact quotient keeps no zeros it does not need (1 / 4 is 0.25).
  if (!sticky) {
    while (q.scale > 0 && !q.m.IsZero()) {
      Wide t = q.m;
      if (t.DivSmall(10) != 0) break;
      q.m = t;
      --q.scale;
    }
  }
  return Fit(q, sticky, out);
}

}  // namespace

int DecimalArith(BinOp op, const VARIANT& av, const VARIANT& bv, VARIANT* out) {
  Num a, b;
  if (int e = ToNum(av, &a)) return e;
  if (int e = ToNum(bv, &b)) return e;
  switch (op) {
    case BinOp::Add: return Fit(AddSigned(a, b), false, out);
    case BinOp::Sub:
      b.neg = !b.neg;
      return Fit(AddSigned(a, b), false, out);
    case BinOp::Mul: {
      Num p;
      p.neg = a.neg != b.neg;
      p.scale = a.scale + b.scale;
      for (size_t i = 0; i < 3; ++i) {  // a times each 32-bit limb of b, moved up to its place
        Wide part = a.m;
        part.MulSmall(b.m.w[i]);
        std::rotate(part.w.rbegin(), part.w.rbegin() + static_cast<std::ptrdiff_t>(i), part.w.rend());
        p.m.Add(part);
      }
      return Fit(p, false, out);
    }
    case BinOp::Div: return Divide(a, b, out);
    default: return kErrInternal;
  }
}

int DecimalCompare(const VARIANT& av, const VARIANT& bv, int* cmp) {
  Num a, b;
  if (int e = ToNum(av, &a)) return e;
  if (int e = ToNum(bv, &b)) return e;
  b.neg = !b.neg;
  const Num d = AddSigned(a, b);
  *cmp = d.m.IsZero() ? 0 : d.neg ? -1 : 1;
  return 0;
}

void DecimalWhole(const DECIMAL& d, bool down, VARIANT* out) {
  Num n = FromDecimal(d);
  bool dropped = false;  // a nonzero digit went with the decimals
  for (; n.scale > 0; --n.scale) dropped = n.m.DivSmall(10) != 0 || dropped;
  if (down && n.neg && dropped) {
    Wide one;
    one.w[0] = 1;
    n.m.Add(one);  // a value with decimals is far below the largest: stays in 96 bits
  }
  Fit(n, false, out);
}

void DecimalNegate(const DECIMAL& d, VARIANT* out) {
  DECIMAL n = d;
  const bool zero = n.Lo32 == 0 && n.Mid32 == 0 && n.Hi32 == 0;
  n.sign = zero ? 0 : static_cast<BYTE>(n.sign ^ DECIMAL_NEG);
  Release(*out);
  out->decVal = n;
  out->vt = VT_DECIMAL;
}

}  // namespace vx::script
