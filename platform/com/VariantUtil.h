// Small VARIANT helpers of the layer, shared by its parts and open to callers.
#pragma once

#include <utility>

#include "platform/com/Variant.h"

namespace vx {

// A type a VARIANT may hold by value (not EMPTY/NULL, not VARIANT itself):
// I2 to BOOL, UNKNOWN, DECIMAL, I1 to UINT. Inline, since every clear and copy
// of a VARIANT asks.
inline bool IsScalarVartype(VARTYPE base) {
  constexpr unsigned kScalars = 0xFF6FFCu;  // bit n set: type n is a scalar
  return base < 32 && ((kScalars >> base) & 1u) != 0;
}
// Whether a VARIANT may carry vt at all (by value, by reference, as an array).
inline bool IsValidVariantType(VARTYPE vt) {
  const VARTYPE base = vt & VT_TYPEMASK;
  switch (vt & ~VT_TYPEMASK) {
    case 0: return base == VT_EMPTY || base == VT_NULL || IsScalarVartype(base);
    case VT_BYREF:
    case VT_ARRAY:
    case VT_ARRAY | VT_BYREF: return IsScalarVartype(base) || base == VT_VARIANT;
    default: return false;
  }
}
// Follows VT_BYREF|VT_VARIANT references to the VARIANT holding the value
// (which may itself be another kind of reference); null for a cycle.
const VARIANT* VarDerefChain(const VARIANT* v);
inline VARIANT* VarDerefChain(VARIANT* v) { return const_cast<VARIANT*>(VarDerefChain(static_cast<const VARIANT*>(v))); }

// Stores a value into the variable a by-reference VARIANT points at, converted
// (VariantChangeTypeEx with lcid and flags) to that variable's type; through
// VT_BYREF|VT_VARIANT the value is copied as it is. What the variable held
// before is released. The variable is unchanged when the conversion fails.
HRESULT StoreThroughReference(VARIANT* ref, const VARIANT* value, LCID lcid, USHORT flags);

// A VARIANT cleared when it goes out of scope.
class ScopedVariant {
 public:
  ScopedVariant() { VariantInit(&m_v); }
  ~ScopedVariant() { VariantClear(&m_v); }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;

  VARIANT* operator&() { return &m_v; }
  VARIANT* Get() { return &m_v; }
  const VARIANT* Get() const { return &m_v; }
  VARIANT* operator->() { return &m_v; }
  const VARIANT* operator->() const { return &m_v; }
  // Hands the value over to the caller, leaving VT_EMPTY.
  VARIANT Detach() {
    VARIANT v = m_v;
    VariantInit(&m_v);
    return v;
  }

 private:
  VARIANT m_v;
};

}  // namespace vx
