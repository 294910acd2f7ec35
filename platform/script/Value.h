// Small helpers over VARIANT, the interpreter's one value type. Scalars are
// handled inline (no call into the automation layer); BSTRs, interfaces and
// arrays are released through it. A null BSTR is the empty string.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

namespace vx::script {

// Forced inline: the evaluator's loop tests it on every store, and the loop is
// too large for the compiler's own inlining budget to be relied on.
[[gnu::always_inline]] inline bool OwnsResource(VARTYPE vt) {
  return vt == VT_BSTR || vt == VT_DISPATCH || vt == VT_UNKNOWN || (vt & VT_ARRAY) || vt == VT_RECORD;
}

// Releases what v owns and leaves it empty. By-reference values own nothing.
inline void Release(VARIANT& v) {
  if ((v.vt & VT_BYREF) == 0 && OwnsResource(v.vt) && v.byref) VariantClear(&v);
  v.vt = VT_EMPTY;
}

// The evaluator's hot paths move plain scalars as two 8-byte halves, the type
// word and the payload, and write whole halves: a read that follows a write
// then finds its bytes in one earlier store (a 16-byte copy of a value whose
// payload was just written as 4 bytes waits for the store to reach the cache).
inline uint64_t HalfAt(const VARIANT& v, int half) {
  uint64_t x;
  std::memcpy(&x, reinterpret_cast<const char*>(&v) + 8 * half, 8);
  asm("" : "+r"(x));  // keeps the compiler from joining the halves into one 16-byte move
  return x;
}
inline void PutHalves(VARIANT& v, uint64_t head, uint64_t body) {
  std::memcpy(&v, &head, 8);
  std::memcpy(reinterpret_cast<char*>(&v) + 8, &body, 8);
}
inline void CopyScalar(VARIANT& dst, const VARIANT& src) { PutHalves(dst, HalfAt(src, 0), HalfAt(src, 1)); }

// Moves src into dst (dst is released first); src is left empty. In halves, as
// above: a function's result is moved out just after it was written.
inline void MoveValue(VARIANT& dst, VARIANT& src) {
  if (&dst == &src) return;
  Release(dst);
  CopyScalar(dst, src);
  src.vt = VT_EMPTY;
}
inline void PutI4(VARIANT& v, int32_t x) { PutHalves(v, VT_I4, static_cast<uint32_t>(x)); }
inline void PutI2(VARIANT& v, int16_t x) { PutHalves(v, VT_I2, static_cast<uint16_t>(x)); }
inline void PutR8(VARIANT& v, double x) {
  uint64_t b;
  std::memcpy(&b, &x, 8);
  PutHalves(v, VT_R8, b);
}

// A VARIANT owned by a C++ scope.
struct Var : VARIANT {
  Var() {
    vt = VT_EMPTY;
    llVal = 0;
  }
  ~Var() { Release(*this); }
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
  Var(Var&& o) noexcept : VARIANT(o) { o.vt = VT_EMPTY; }
  Var& operator=(Var&& o) noexcept {
    MoveValue(*this, o);
    return *this;
  }
  VARIANT& v() { return *this; }
};

// The VARIANT a VT_BYREF|VT_VARIANT chain ends at (other values: themselves).
inline const VARIANT& Deref(const VARIANT& v) {
  const VARIANT* p = &v;
  int guard = 0;
  while (p->vt == (VT_BYREF | VT_VARIANT) && p->pvarVal && ++guard < 16) p = p->pvarVal;
  return *p;
}
inline VARIANT& DerefMut(VARIANT& v) { return const_cast<VARIANT&>(Deref(v)); }

// Copies the value src stands for into dst: references are followed (also typed
// ones such as VT_BYREF|VT_BSTR), strings and arrays duplicated, interfaces AddRef'd.
// Returns 0 or an error number.
int CopyValue(VARIANT& dst, const VARIANT& src);
// Writes a value through a reference (VT_BYREF|VT_VARIANT or a typed reference,
// which converts to its type). `value` is consumed.
int StoreThroughRef(const VARIANT& ref, VARIANT& value);

// The value a variable declared with type vt starts with (0, "", an empty
// array, Nothing; Empty for a Variant). Nothing is released.
inline void InitDeclared(VARIANT& v, VARTYPE vt) {
  v.llVal = 0;
  v.vt = vt == VT_VARIANT ? static_cast<VARTYPE>(VT_EMPTY) : vt;
}

inline void SetEmpty(VARIANT& v) {
  Release(v);
  v.vt = VT_EMPTY;
}
inline void SetI2(VARIANT& v, SHORT x) {
  Release(v);
  v.vt = VT_I2;
  v.iVal = x;
}
inline void SetI4(VARIANT& v, LONG x) {
  Release(v);
  v.vt = VT_I4;
  v.lVal = x;
}
inline void SetR8(VARIANT& v, double x) {
  Release(v);
  v.vt = VT_R8;
  v.dblVal = x;
}
inline void SetBool(VARIANT& v, bool x) {
  Release(v);
  v.vt = VT_BOOL;
  v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE;
}
inline void SetDate(VARIANT& v, double x) {
  Release(v);
  v.vt = VT_DATE;
  v.date = x;
}
// Takes ownership of b (may be null: the empty string).
inline void SetBstr(VARIANT& v, BSTR b) {
  Release(v);
  v.vt = VT_BSTR;
  v.bstrVal = b;
}
int SetString(VARIANT& v, std::u16string_view s);
// Takes a new reference on d (may be null: Nothing).
inline void SetDispatch(VARIANT& v, IDispatch* d) {
  if (d) d->AddRef();
  Release(v);
  v.vt = VT_DISPATCH;
  v.pdispVal = d;
}

inline std::u16string_view StrView(BSTR b) { return b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view(); }

inline bool IsObjectType(VARTYPE vt) { return vt == VT_DISPATCH || vt == VT_UNKNOWN; }
inline bool IsMissing(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }
inline void SetMissing(VARIANT& v) {
  Release(v);
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND;
}

}  // namespace vx::script
