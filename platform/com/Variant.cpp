// VARIANT life cycle: initialise, clear, copy.
#include <cstring>

#include "platform/com/Unknown.h"
#include "platform/com/VariantUtil.h"

namespace vx {

// Following a null pvarVal ends the loop with v null, so null comes back for a broken chain as
// well as for a cycle. Depths 0 to 64 let 65 references be followed; one more returns null.
const VARIANT* VarDerefChain(const VARIANT* v) {
  for (int depth = 0; v && v->vt == (VT_BYREF | VT_VARIANT); ++depth) {
    if (depth > 64) return nullptr;  // a cycle of references
    v = v->pvarVal;
  }
  return v;
}

}  // namespace vx

// An invalid vt is refused before anything is read through the union, because vt alone says which
// member is live.
HRESULT VariantClear(VARIANTARG* v) {
  if (!v) return E_INVALIDARG;
  if (!vx::IsValidVariantType(v->vt)) return DISP_E_BADVARTYPE;
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      HRESULT hr = SafeArrayDestroy(v->parray);
      // Returning before the memset keeps the array pointer in v, so the caller still owns the
      // array and can clear it later.
      if (FAILED(hr)) return hr;
    } else if (v->vt == VT_BSTR) {
      SysFreeString(v->bstrVal);
    } else if (v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) {
      if (v->punkVal) v->punkVal->Release();
    }
  }
  // All 16 bytes are zeroed, not just vt, since a DECIMAL also uses the reserved words. Zero is
  // VT_EMPTY.
  std::memset(v, 0, sizeof *v);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return S_OK;
  if (!vx::IsValidVariantType(src->vt)) return DISP_E_BADVARTYPE;
  VARIANT tmp;
  // The byte copy settles scalars, decimals and references. The branches below replace or AddRef
  // just what tmp would otherwise share with src.
  std::memcpy(&tmp, src, sizeof tmp);
  if (!(src->vt & VT_BYREF)) {
    if (src->vt & VT_ARRAY) {
      HRESULT hr = SafeArrayCopy(src->parray, &tmp.parray);
      if (FAILED(hr)) return hr;
    } else if (src->vt == VT_BSTR && src->bstrVal) {
      // Copying by byte length keeps embedded nulls and odd byte counts, which a copy up to the
      // terminator would lose.
      tmp.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal), SysStringByteLen(src->bstrVal));
      if (!tmp.bstrVal) return E_OUTOFMEMORY;
    } else if ((src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) && src->punkVal) {
      src->punkVal->AddRef();
    }
  }
  // dest is cleared once tmp is complete, so a failed copy leaves dest as it was, and src may even
  // live inside something dest owns.
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    // tmp already holds its own string, array or reference here, which would leak if dest refused
    // to be cleared.
    VariantClear(&tmp);
    return hr;
  }
  std::memcpy(dest, &tmp, sizeof tmp);
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (!(src->vt & VT_BYREF)) return VariantCopy(dest, src);
  const VARIANT* from = src;
  if (src->vt == (VT_BYREF | VT_VARIANT)) {
    from = vx::VarDerefChain(src);
    if (!from) return E_INVALIDARG;
    // The chain has ended, so from is a reference of another kind and this recursion goes one
    // level deep at most.
    if (from->vt & VT_BYREF) return VariantCopyInd(dest, from);
    VARIANT tmp;
    VariantInit(&tmp);
    HRESULT hr = VariantCopy(&tmp, from);
    if (FAILED(hr)) return hr;
    hr = VariantClear(dest);
    if (FAILED(hr) && dest != src) {
      VariantClear(&tmp);
      return hr;
    }
    std::memcpy(dest, &tmp, sizeof tmp);
    return S_OK;
  }
  if (!vx::IsValidVariantType(src->vt)) return DISP_E_BADVARTYPE;
  if (!src->byref) return E_INVALIDARG;
  VARIANT val;
  VariantInit(&val);
  // Stripping the flag gives the type of the variable pointed at: VT_BYREF|VT_I4 (0x4003) becomes
  // VT_I4 (3).
  VARTYPE base = src->vt & ~VT_BYREF;
  val.vt = base;
  if (base & VT_ARRAY) {
    val.parray = *src->pparray;
  } else {
    // Cases are grouped by width, because the bits are moved unchanged and signedness does not
    // matter: VT_DATE travels through llVal as its 8 raw bytes.
    switch (base) {
      case VT_I1:
      case VT_UI1: val.bVal = *src->pbVal; break;
      case VT_I2:
      case VT_UI2:
      case VT_BOOL: val.iVal = *src->piVal; break;
      case VT_I4:
      case VT_UI4:
      case VT_INT:
      case VT_UINT:
      case VT_ERROR: val.lVal = *src->plVal; break;
      case VT_R4: val.fltVal = *src->pfltVal; break;
      case VT_I8:
      case VT_UI8:
      case VT_R8:
      case VT_CY:
      case VT_DATE: val.llVal = *src->pllVal; break;
      case VT_BSTR: val.bstrVal = *src->pbstrVal; break;
      case VT_DISPATCH:
      case VT_UNKNOWN: val.punkVal = *src->ppunkVal; break;
      case VT_DECIMAL:
        val.decVal = *src->pdecVal;
        // Assigning decVal overlays vt with the decimal's wReserved, so the type must be set again
        // afterwards.
        val.vt = VT_DECIMAL;
        break;
      default: return DISP_E_BADVARTYPE;
    }
  }
  // val borrows what the reference points at; VariantCopy makes it ours.
  VARIANT tmp;
  VariantInit(&tmp);
  HRESULT hr = VariantCopy(&tmp, &val);
  if (FAILED(hr)) return hr;
  // When dest is src it is a reference and owns nothing, so it can be overwritten without being
  // cleared.
  if (dest != src) {
    hr = VariantClear(dest);
    if (FAILED(hr)) {
      VariantClear(&tmp);
      return hr;
    }
  }
  std::memcpy(dest, &tmp, sizeof tmp);
  return S_OK;
}

namespace vx {

HRESULT StoreThroughReference(VARIANT* ref, const VARIANT* value, LCID lcid, USHORT flags) {
  if (!ref || !value || !(ref->vt & VT_BYREF) || !ref->byref) return E_INVALIDARG;
  if (ref->vt == (VT_BYREF | VT_VARIANT)) {
    VARIANT* target = VarDerefChain(ref);
    if (!target) return E_INVALIDARG;
    // target is the end of the chain and a typed reference, so the second call takes the
    // conversion path below.
    if (target->vt & VT_BYREF) return StoreThroughReference(target, value, lcid, flags);
    return VariantCopyInd(target, value);
  }
  VARTYPE base = ref->vt & ~VT_BYREF;
  VARIANT conv;
  VariantInit(&conv);
  // Converting first means a failure returns before the old value is released. After success,
  // conv's string, array or interface moves into the variable, which is why conv is not cleared.
  HRESULT hr = VariantChangeTypeEx(&conv, value, lcid, flags, base);
  if (FAILED(hr)) return hr;
  if (base & VT_ARRAY) {
    SafeArrayDestroy(*ref->pparray);
    *ref->pparray = conv.parray;
    return S_OK;
  }
  switch (base) {
    case VT_BSTR:
      SysFreeString(*ref->pbstrVal);
      *ref->pbstrVal = conv.bstrVal;
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      if (*ref->ppunkVal) (*ref->ppunkVal)->Release();
      *ref->ppunkVal = conv.punkVal;
      break;
    case VT_DECIMAL:
      *ref->pdecVal = conv.decVal;
      // conv's first word was its VARTYPE, VT_DECIMAL; a plain DECIMAL variable must not keep it
      // in wReserved.
      ref->pdecVal->wReserved = 0;
      break;
    case VT_I1:
    case VT_UI1: *ref->pbVal = conv.bVal; break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: *ref->piVal = conv.iVal; break;
    case VT_R4: *ref->pfltVal = conv.fltVal; break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR: *ref->plVal = conv.lVal; break;
    default: *ref->pllVal = conv.llVal; break;  // the 8-byte types
  }
  return S_OK;
}

}  // namespace vx
