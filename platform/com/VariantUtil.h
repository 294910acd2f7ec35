// Small VARIANT helpers of the layer, shared by its parts and open to callers.
#pragma once

#include <utility>

#include "platform/com/Variant.h"

namespace vx {

// A type a VARIANT may hold by value (not EMPTY/NULL, not VARIANT itself).
bool IsScalarVartype(VARTYPE base);
// Whether a VARIANT may carry vt at all (by value, by reference, as an array).
bool IsValidVariantType(VARTYPE vt);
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
