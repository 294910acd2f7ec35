/*
 * Creates, indexes, resizes and frees the SAFEARRAYs behind script arrays, and keeps the
 * per-thread counter that their creation is charged to. Access takes two steps: one call checks
 * the indices and yields an element address, and another loads, stores or refers to what lies
 * there according to the element type. Such an address holds only until the array is resized or
 * freed. The descriptor lists its bounds last dimension first while callers pass dimension 1
 * first, so indices into it are turned round.
 */
#include "platform/script/Arrays.h"

#include <algorithm>
#include <cstring>

#include "platform/script/Errors.h"
#include "platform/script/Limits.h"
#include "platform/script/VarOps.h"

namespace vx::script {

// Bounds are inclusive and counted in 64 bits: 1 to 3 gives 3 elements, and 0 to -1 is a valid
// empty dimension. An upper bound lower than that is a subscript error. The running product is
// tested after each dimension, so an oversized array is refused before anything is allocated.
int ArrayCreate(VARTYPE elem, const BoundList& bounds, bool fixed, SAFEARRAY** out) {
  *out = nullptr;
  if (bounds.empty() || bounds.size() > 60) return kErrSubscript;
  std::vector<SAFEARRAYBOUND> sab(bounds.size());
  uint64_t total = 1;
  for (size_t d = 0; d < bounds.size(); ++d) {
    const auto& b = bounds[d];
    int64_t count = static_cast<int64_t>(b.second) - b.first + 1;
    if (count < 0) return kErrSubscript;
    total *= static_cast<uint64_t>(count);
    if (total > Limits().maxArrayElements) return kErrOutOfMemory;
    sab[d].cElements = static_cast<ULONG>(count);  // dimension 1 first; the descriptor turns them round
    sab[d].lLbound = b.first;
  }
  SAFEARRAY* sa = SafeArrayCreate(elem, static_cast<UINT>(sab.size()), sab.data());
  if (!sa) return kErrOutOfMemory;
  // One unit for every eight elements; fewer than eight cost nothing.
  ChargeWork(total / 8);
  if (fixed) sa->fFeatures |= FADF_FIXEDSIZE;
  *out = sa;
  return 0;
}

VARTYPE ArrayElemType(SAFEARRAY* sa) {
  // These element kinds are recorded as feature flags; other types come from the API, and VT_EMPTY
  // stands for a type it cannot tell.
  if (sa->fFeatures & FADF_VARIANT) return VT_VARIANT;
  if (sa->fFeatures & FADF_BSTR) return VT_BSTR;
  if (sa->fFeatures & FADF_DISPATCH) return VT_DISPATCH;
  if (sa->fFeatures & FADF_UNKNOWN) return VT_UNKNOWN;
  VARTYPE vt = VT_EMPTY;
  if (FAILED(SafeArrayGetVartype(sa, &vt))) return VT_EMPTY;
  return vt;
}

int ArrayElement(SAFEARRAY* sa, const VARIANT* indices, int n, void** elem) {
  if (!sa || !sa->pvData) return kErrSubscript;
  if (n != sa->cDims) return kErrSubscript;
  // Dimension 1 varies fastest, so its stride is 1, and each further stride is the product of the
  // sizes before it. For (1 to 2, 0 to 3), indices (2, 3) give 1 * 1 + 3 * 2 = 7, the last of 8
  // elements.
  uint64_t offset = 0, stride = 1;
  for (int d = 0; d < n; ++d) {
    const SAFEARRAYBOUND& b = sa->rgsabound[sa->cDims - 1 - d];
    int32_t i;
    const VARIANT& v = Deref(indices[d]);
    if (v.vt == VT_I4) {
      i = v.lVal;
    } else if (v.vt == VT_I2) {
      i = v.iVal;
    } else if (int e = ToLong(v, &i)) {
      return e;
    }
    int64_t rel = static_cast<int64_t>(i) - b.lLbound;
    if (rel < 0 || rel >= static_cast<int64_t>(b.cElements)) return kErrSubscript;
    offset += static_cast<uint64_t>(rel) * stride;
    stride *= b.cElements;
  }
  *elem = static_cast<char*>(sa->pvData) + offset * sa->cbElements;
  return 0;
}

int ArrayLoad(SAFEARRAY* sa, void* elem, VARIANT* out) {
  const VARTYPE vt = ArrayElemType(sa);
  switch (vt) {
    case VT_VARIANT: return CopyValue(*out, *static_cast<VARIANT*>(elem));
    case VT_I4: SetI4(*out, *static_cast<LONG*>(elem)); return 0;
    case VT_I2: SetI2(*out, *static_cast<SHORT*>(elem)); return 0;
    case VT_R8: SetR8(*out, *static_cast<double*>(elem)); return 0;
    case VT_DATE: SetDate(*out, *static_cast<double*>(elem)); return 0;
    case VT_BOOL: SetBool(*out, *static_cast<VARIANT_BOOL*>(elem) != 0); return 0;
    default: break;
  }
  VARIANT ref;
  ArrayRef(sa, elem, &ref);
  return CopyValue(*out, ref);
}

void ArrayRef(SAFEARRAY* sa, void* elem, VARIANT* ref) {
  const VARTYPE vt = ArrayElemType(sa);
  if (vt == VT_VARIANT && (static_cast<VARIANT*>(elem)->vt & VT_BYREF)) {
    *ref = *static_cast<VARIANT*>(elem);  // a ParamArray's element: the argument itself
    return;
  }
  ref->vt = static_cast<VARTYPE>(VT_BYREF | vt);
  ref->byref = elem;
}

namespace {

// Stores into a VARIANT element; one that refers to a ParamArray's argument
// passes the value on to that argument.
int VariantElementStore(VARIANT& target, VARIANT& value, bool isSet) {
  // The new content is first completed in `own` and the target is touched last, so a failing
  // default value or copy leaves the element unchanged. Without Set, an object is replaced by its
  // default value.
  const VARIANT& v = Deref(value);
  Var own;
  if (!isSet && v.vt == VT_DISPATCH) {
    if (int e = DefaultValue(v.pdispVal, &own)) return e;
  } else if (&v != &value || (value.vt & VT_BYREF)) {
    if (int e = CopyValue(own, v)) return e;
  } else {
    MoveValue(own, value);
  }
  Release(value);
  if (target.vt & VT_BYREF) return StoreThroughRef(target, own);
  MoveValue(target, own);
  return 0;
}

}  // namespace

int ArrayStore(SAFEARRAY* sa, void* elem, VARIANT& value, bool isSet) {
  const VARTYPE vt = ArrayElemType(sa);
  if (vt == VT_VARIANT) return VariantElementStore(*static_cast<VARIANT*>(elem), value, isSet);
  // Numbers already of the element's type need no conversion and own nothing, so they are written
  // straight; other pairs go to StoreThroughRef. `isSet` matters only for VARIANT elements.
  if (vt == VT_I4 && value.vt == VT_I4) {
    *static_cast<LONG*>(elem) = value.lVal;
    return 0;
  }
  if (vt == VT_R8 && value.vt == VT_R8) {
    *static_cast<double*>(elem) = value.dblVal;
    return 0;
  }
  if (vt == VT_I2 && value.vt == VT_I2) {
    *static_cast<SHORT*>(elem) = value.iVal;
    return 0;
  }
  VARIANT ref;
  ArrayRef(sa, elem, &ref);
  return StoreThroughRef(ref, value);
}

int ArrayRedim(VARIANT& var, VARTYPE elem, const BoundList& bounds, bool preserve) {
  SAFEARRAY* old = (var.vt & VT_ARRAY) ? var.parray : nullptr;
  // A lock means someone may hold a pointer into the data, which resizing would leave dangling.
  if (old && old->cLocks) return kErrArrayLocked;
  if (old && (old->fFeatures & FADF_FIXEDSIZE)) return kErrArrayLocked;
  if (preserve && old) {
    if (old->cDims != bounds.size()) return kErrSubscript;
    // Only the last dimension may change; the others keep their bounds.
    for (size_t d = 0; d + 1 < bounds.size(); ++d) {
      const SAFEARRAYBOUND& b = old->rgsabound[old->cDims - 1 - d];
      if (b.lLbound != bounds[d].first || static_cast<int64_t>(b.cElements) != static_cast<int64_t>(bounds[d].second) - bounds[d].first + 1)
        return kErrSubscript;
    }
    const auto& last = bounds.back();
    int64_t count = static_cast<int64_t>(last.second) - last.first + 1;
    if (count < 0) return kErrSubscript;
    uint64_t inner = 1;
    for (USHORT i = 1; i < old->cDims; ++i) inner *= old->rgsabound[i].cElements;
    if (inner * static_cast<uint64_t>(count) > Limits().maxArrayElements) return kErrOutOfMemory;
    if (last.first == old->rgsabound[0].lLbound) {
      SAFEARRAYBOUND nb{static_cast<ULONG>(count), last.first};
      HRESULT hr = SafeArrayRedim(old, &nb);
      return FAILED(hr) ? ErrorFromHresult(hr) : 0;
    }
    // A new lower bound: build a new array and move the kept elements over.
    SAFEARRAY* sa;
    if (int e = ArrayCreate(ArrayElemType(old), bounds, false, &sa)) return e;
    // The last dimension varies slowest, so the kept elements lie at the front of both arrays and
    // move by position, not by index: going from (0 to 4) to (1 to 3) keeps three, and old index 0
    // becomes 1.
    uint64_t keep = std::min<uint64_t>(ArrayElementCount(old), ArrayElementCount(sa));
    const VARTYPE evt = ArrayElemType(old);
    for (uint64_t i = 0; i < keep; ++i) {
      void* src = ArrayNth(old, i);
      void* dst = ArrayNth(sa, i);
      std::memcpy(dst, src, sa->cbElements);
      std::memset(src, 0, sa->cbElements);  // moved: the old array no longer owns it
    }
    (void)evt;
    SafeArrayDestroy(old);
    var.vt = static_cast<VARTYPE>(VT_ARRAY | ArrayElemType(sa));
    var.parray = sa;
    return 0;
  }
  if (!(var.vt & VT_ARRAY) && elem == VT_EMPTY) elem = VT_VARIANT;
  SAFEARRAY* sa;
  // The new array is made before the old one goes, so a failure leaves the variable as it was.
  if (int e = ArrayCreate(elem, bounds, false, &sa)) return e;
  if (old) SafeArrayDestroy(old);
  if (!(var.vt & VT_ARRAY)) Release(var);
  var.vt = static_cast<VARTYPE>(VT_ARRAY | elem);
  var.parray = sa;
  return 0;
}

int ArrayErase(VARIANT& var, bool keepShape) {
  if (!(var.vt & VT_ARRAY)) return kErrTypeMismatch;
  SAFEARRAY* sa = var.parray;
  if (!sa) return 0;
  if (sa->cLocks) return kErrArrayLocked;
  if (keepShape || (sa->fFeatures & FADF_FIXEDSIZE)) {
    const VARTYPE vt = ArrayElemType(sa);
    const uint64_t n = ArrayElementCount(sa);
    for (uint64_t i = 0; i < n; ++i) {
      void* p = ArrayNth(sa, i);
      if (vt == VT_VARIANT) {
        Release(*static_cast<VARIANT*>(p));
      } else if (vt == VT_BSTR) {
        // Each freed pointer is cleared, because the array lives on and would otherwise free it
        // again later.
        SysFreeString(*static_cast<BSTR*>(p));
        *static_cast<BSTR*>(p) = nullptr;
      } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
        if (auto* u = *static_cast<IUnknown**>(p)) u->Release();
        *static_cast<IUnknown**>(p) = nullptr;
      } else {
        std::memset(p, 0, sa->cbElements);
      }
    }
    return 0;
  }
  SafeArrayDestroy(sa);
  // The type keeps VT_ARRAY with a null pointer: element access then fails with a subscript error,
  // and ArrayRedim can allocate afresh.
  var.parray = nullptr;
  return 0;
}

int ArrayBound(SAFEARRAY* sa, int dim, bool upper, int32_t* out) {
  if (!sa || dim < 1 || dim > sa->cDims) return kErrSubscript;
  // An empty dimension reports an upper bound one below the lower: from 0 with no elements, 0 + 0
  // - 1 = -1.
  const SAFEARRAYBOUND& b = sa->rgsabound[sa->cDims - dim];
  *out = upper ? static_cast<int32_t>(static_cast<int64_t>(b.lLbound) + b.cElements - 1) : b.lLbound;
  return 0;
}

uint64_t ArrayElementCount(SAFEARRAY* sa) {
  if (!sa || !sa->pvData) return 0;
  uint64_t n = 1;
  for (USHORT i = 0; i < sa->cDims; ++i) n *= sa->rgsabound[i].cElements;
  return n;
}

void* ArrayNth(SAFEARRAY* sa, uint64_t i) { return static_cast<char*>(sa->pvData) + i * sa->cbElements; }

int ArrayOfArguments(VARIANT* args, int n, VARIANT* out) {
  SAFEARRAY* sa;
  if (int e = ArrayCreate(VT_VARIANT, BoundList{{0, n - 1}}, false, &sa)) return e;
  for (int i = 0; i < n; ++i) {
    *static_cast<VARIANT*>(ArrayNth(sa, i)) = args[i];
    args[i].vt = VT_EMPTY;
  }
  Release(*out);
  out->vt = VT_ARRAY | VT_VARIANT;
  out->parray = sa;
  return 0;
}

int ArrayFromValues(const VARIANT* values, int n, int32_t lower, VARIANT* out) {
  SAFEARRAY* sa;
  BoundList b{{lower, lower + n - 1}};
  if (int e = ArrayCreate(VT_VARIANT, b, false, &sa)) return e;
  for (int i = 0; i < n; ++i) {
    // `out` is replaced only after all copies have succeeded, so a failure leaves it unchanged;
    // the partial array is destroyed with what it holds.
    if (int e = CopyValue(*static_cast<VARIANT*>(ArrayNth(sa, i)), values[i])) {
      SafeArrayDestroy(sa);
      return e;
    }
  }
  Release(*out);
  out->vt = VT_ARRAY | VT_VARIANT;
  out->parray = sa;
  return 0;
}

}  // namespace vx::script

namespace vx::script {

ScriptLimits& Limits() {
  static ScriptLimits limits;
  return limits;
}

namespace {
// The counter of the innermost meter on this thread; null when none is active, and charges are
// then ignored.
thread_local int* t_ticks = nullptr;
}

void ChargeWork(uint64_t units) {
  if (!t_ticks || units == 0) return;
  // Far enough below zero to force the next check, never so far as to wrap.
  constexpr int kFloor = -(1 << 28);
  // The charge is capped at 2^28 and the result at -2^28, so the stored count stays within an int.
  // With 1000 left, 5000 units give -4000.
  const int64_t left = static_cast<int64_t>(*t_ticks) - static_cast<int64_t>(std::min<uint64_t>(units, 1u << 28));
  *t_ticks = left < kFloor ? kFloor : static_cast<int>(left);
}

// Meters nest: the destructor puts back the counter found here, so they must end in reverse order
// on the thread that made them, and `ticks` must outlive its meter.
WorkMeter::WorkMeter(int* ticks) : previous_(t_ticks) { t_ticks = ticks; }
WorkMeter::~WorkMeter() { t_ticks = previous_; }

}  // namespace vx::script
