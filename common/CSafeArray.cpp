/*
 * Wraps a one-dimensional SAFEARRAY, owned or borrowed, and moves values between its elements and
 * VARIANTs. Access goes by element type: VARIANT elements are stored as they are, while typed ones
 * are converted on the way in and given their type tag on the way out. Beside the array the object
 * keeps a list of separately allocated VARIANTs that elements can refer to, and one scratch
 * VARIANT that backs the text GetString returns. Creating, copying or attaching first goes through
 * Destroy, which drops both the old array and those reference VARIANTs.
 */
#include "common/CSafeArray.h"

#include <cstdarg>
#include <cstring>
#include <new>

#include "common/CbyteBuf.h"
#include "common/VarArgs.h"
#include "platform/com/Unknown.h"
#include "platform/com/VariantUtil.h"

using vx::ScopedVariant;

namespace {

// Element types whose value lies in the VARIANT's 8-byte value slot.
bool IsSlotType(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BOOL: case VT_ERROR: case VT_I8: case VT_UI8:
      return true;
    default:
      return false;
  }
}

}  // namespace

CSafeArray::CSafeArray() : m_psa(nullptr), m_bOwned(true), m_RefVariants(true) { VariantInit(&m_varScratch); }

CSafeArray::CSafeArray(SAFEARRAY* array, bool owned) : m_psa(array), m_bOwned(owned), m_RefVariants(true) {
  VariantInit(&m_varScratch);
}

// The array remains the variable's: it is not destroyed here, and the variable must outlive this
// object's use of it.
CSafeArray::CSafeArray(const VARIANT* variable) : m_psa(VarArrayOf(variable)), m_bOwned(false), m_RefVariants(true) {
  VariantInit(&m_varScratch);
}

CSafeArray::~CSafeArray() {
  Destroy();
  VariantClear(&m_varScratch);
}

// The old array is gone even when this fails. With references set, n empty VARIANTs are allocated,
// but no element refers to one until PutRefVariant links it.
bool CSafeArray::Create(VARTYPE vt, LONG n, bool references) {
  Destroy();
  if (n < 0) return false;
  m_psa = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(n));
  m_bOwned = true;
  if (!m_psa) return false;
  return !references || AllocRefVariants(n);
}

bool CSafeArray::CreateFromBytes(const void* bytes, LONG n) {
  if (n > 0 && !bytes) return false;
  // Create destroys the present array first, so the source bytes must not lie inside it.
  if (!Create(VT_UI1, n)) return false;
  if (n > 0) {
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(m_psa, &data))) return false;
    std::memcpy(data, bytes, static_cast<size_t>(n));
    SafeArrayUnaccessData(m_psa);
  }
  return true;
}

bool CSafeArray::CreateFromBuffer(CbyteBuf& bytes) {
  LONG n = bytes.GetLength();
  return CreateFromBytes(n > 0 ? bytes.GetBuffer() : nullptr, n);
}

// The source must not be an array this object owns, because Destroy frees it before the copy is
// made. On failure the object is left empty.
bool CSafeArray::Copy(SAFEARRAY* array) {
  Destroy();
  m_bOwned = true;
  if (!array) return false;
  SAFEARRAY* copy = nullptr;
  if (FAILED(SafeArrayCopy(array, &copy))) return false;
  m_psa = copy;
  return true;
}

bool CSafeArray::Copy(const VARIANT* variable) { return Copy(VarArrayOf(variable)); }

void CSafeArray::Attach(SAFEARRAY* array, bool owned) {
  Destroy();
  m_psa = array;
  m_bOwned = owned;
}

// The caller takes over the array, and its release if it was owned. The reference VARIANTs stay
// behind, so elements linked to them are valid only until this object clears them or dies.
SAFEARRAY* CSafeArray::Detach() {
  SAFEARRAY* array = m_psa;
  m_psa = nullptr;
  m_bOwned = true;
  return array;
}

void CSafeArray::Destroy() {
  // A borrowed array is only forgotten, not freed.
  if (m_psa && m_bOwned) SafeArrayDestroy(m_psa);
  m_psa = nullptr;
  ClearRefVariants();
}

LONG CSafeArray::GetCount() const { return SafeArrayCount(m_psa); }

bool CSafeArray::Redim(LONG n) {
  if (!m_psa || n < 0) return false;
  // The lower bound is 0, matching the arrays Create makes. Shrinking releases the elements cut
  // off.
  SAFEARRAYBOUND bound{static_cast<ULONG>(n), 0};
  return SUCCEEDED(SafeArrayRedim(m_psa, &bound));
}

// The buffer must fit the element type. A string or interface comes out as the caller's own copy
// or reference, to be released by the caller.
bool CSafeArray::GetElement(LONG index, void* out) {
  return m_psa && out && SUCCEEDED(SafeArrayGetElement(m_psa, &index, out));
}

bool CSafeArray::PutElement(LONG index, const VARIANT& value) {
  if (!m_psa) return false;
  if (ElementType() == VT_VARIANT) return SUCCEEDED(SafeArrayPutElement(m_psa, &index, const_cast<VARIANT*>(&value)));
  // A typed array takes the value converted to its element type.
  ScopedVariant copy;
  // VariantCopyInd follows a by-reference value to its content and leaves the caller's VARIANT
  // unchanged.
  if (FAILED(VariantCopyInd(copy.Get(), &value))) return false;
  return PutElementVariant(index, copy.Get());
}

bool CSafeArray::PutElementPtr(LONG index, void* value) {
  // For strings and interfaces SafeArrayPutElement expects the pointer itself, for other types the
  // address of the value.
  return m_psa && value && SUCCEEDED(SafeArrayPutElement(m_psa, &index, value));
}

VARTYPE CSafeArray::ElementType() {
  VARTYPE vt = VT_EMPTY;
  if (!m_psa || FAILED(SafeArrayElemType(m_psa, &vt))) return VT_EMPTY;
  return vt;
}

bool CSafeArray::GetElementVariant(LONG index, VARIANT* out) {
  // Old content is overwritten without being released, so pass a VARIANT that owns nothing. The
  // caller clears the result.
  VariantInit(out);
  if (!m_psa) return false;
  const VARTYPE vt = ElementType();
  HRESULT hr;
  if (vt == VT_VARIANT) return SUCCEEDED(SafeArrayGetElement(m_psa, &index, out));
  if (vt == VT_BSTR) hr = SafeArrayGetElement(m_psa, &index, &out->bstrVal);
  else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) hr = SafeArrayGetElement(m_psa, &index, &out->punkVal);
  else if (vt == VT_DECIMAL) hr = SafeArrayGetElement(m_psa, &index, &out->decVal);
  else if (IsSlotType(vt) && m_psa->cbElements <= 8) hr = SafeArrayGetElement(m_psa, &index, &out->llVal);
  else return false;
  // A failed read may have touched the value, so the result is reset to empty.
  if (FAILED(hr)) {
    VariantInit(out);
    return false;
  }
  out->vt = vt;  // after the DECIMAL, whose first word is the VARTYPE slot
  return true;
}

bool CSafeArray::PutElementVariant(LONG index, VARIANT* value) {
  if (!m_psa) return false;
  const VARTYPE vt = ElementType();
  if (vt == VT_VARIANT) return SUCCEEDED(SafeArrayPutElement(m_psa, &index, value));
  ScopedVariant conv;
  // Converting into a temporary keeps the caller's value intact: the text "12" put into a VT_I4
  // array is stored as the number 12.
  if (FAILED(VariantChangeType(conv.Get(), value, 0, vt))) return false;
  void* p;
  if (vt == VT_BSTR) p = conv->bstrVal;
  else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) p = conv->punkVal;
  else if (vt == VT_DECIMAL) p = &conv->decVal;
  else if (IsSlotType(vt)) p = &conv->llVal;
  else return false;
  // The array stores its own copy or reference, so the temporary can be cleared on return.
  return SUCCEEDED(SafeArrayPutElement(m_psa, &index, p));
}

// The pointer returned lives in the scratch VARIANT and is valid until the next GetString call or
// the end of this object; copy the text to keep it. A failed read or conversion gives an empty
// text.
const WCHAR* CSafeArray::GetString(LONG index) {
  VariantClear(&m_varScratch);
  VariantInit(&m_varScratch);
  ScopedVariant element;
  if (!GetElementVariant(index, element.Get())) return u"";
  // VARIANT_ALPHABOOL turns a boolean into a word instead of -1 or 0.
  if (FAILED(VariantChangeType(&m_varScratch, element.Get(), VARIANT_ALPHABOOL, VT_BSTR))) return u"";
  return m_varScratch.bstrVal ? m_varScratch.bstrVal : u"";
}

bool CSafeArray::PutVariant(LONG index, const VARIANT* value) {
  ScopedVariant element;
  if (!GetElementVariant(index, element.Get())) return false;
  // An element that refers to a reference VARIANT is written through to it.
  if (!PutArgVariant(element.Get(), value)) return false;
  // The element was read as a copy, so a plain value changes in the array only through this write.
  return PutElementVariant(index, element.Get());
}

bool CSafeArray::AllocRefVariants(LONG n) {
  ClearRefVariants();
  for (LONG i = 0; i < n; ++i) {
    auto* v = new (std::nothrow) VARIANT;
    // The VARIANTs made so far stay in the list, and the next ClearRefVariants frees them.
    if (!v) return false;
    VariantInit(v);
    if (!m_RefVariants.Add(v)) {
      delete v;
      return false;
    }
  }
  return true;
}

// The VARIANT returned still belongs to the list. An index out of range gives null and leaves the
// output untouched.
VARIANT* CSafeArray::GetRefVariant(LONG i, VARIANT* value) {
  VARIANT* ref = m_RefVariants.ItemAt(i);
  if (ref && value) VariantCopy(value, ref);
  return ref;
}

bool CSafeArray::PutRefVariant(LONG index, const VARIANT* value) {
  if (!m_psa || index < 0 || index >= GetCount()) return false;
  // Only a VARIANT element can hold the reference: written into an element of
  // another type it would run past the element.
  if (ElementType() != VT_VARIANT) return false;
  // Fills the list up to the index: with an empty list, index 3 adds four VARIANTs. Each has its
  // own allocation, so growing the list does not move those that elements already point to.
  while (m_RefVariants.GetCount() <= index) {
    auto* v = new (std::nothrow) VARIANT;
    if (!v) return false;
    VariantInit(v);
    if (!m_RefVariants.Add(v)) {
      delete v;
      return false;
    }
  }
  VARIANT* ref = m_RefVariants.ItemAt(index);
  VariantClear(ref);
  VariantInit(ref);
  // The reference VARIANT gets its own copy, so later changes to the caller's variable do not show
  // here.
  if (value && FAILED(VariantCopyInd(ref, value))) return false;
  VARIANT element;
  VariantInit(&element);
  element.vt = VT_BYREF | VT_VARIANT;
  element.pvarVal = ref;
  // Only the pointer goes into the element; the list keeps ownership of the VARIANT behind it.
  return SUCCEEDED(SafeArrayPutElement(m_psa, &index, &element));
}

void CSafeArray::ClearRefVariants() {
  // Deleting an item frees only its storage, so a string or interface it holds must be released
  // first.
  for (int i = 0; i < m_RefVariants.GetCount(); ++i) VariantClear(m_RefVariants.ItemAt(i));
  m_RefVariants.RemoveAll(true);
}

SAFEARRAY* CSafeArray::CreateVariants(const VARTYPE* types, LONG n, ...) {
  if (!Create(VT_VARIANT, n) || (n > 0 && !types)) return nullptr;
  va_list args;
  va_start(args, n);
  for (LONG i = 0; i < n; ++i) {
    const VARTYPE vt = types[i];
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    switch (vt) {
      case VT_I2: case VT_BOOL: case VT_UI2:
        // Variable arguments arrive promoted: short integers as int, and float as double further
        // down.
        v.iVal = static_cast<SHORT>(va_arg(args, int));
        break;
      case VT_I4: case VT_INT: case VT_UI4: case VT_UINT:
        v.lVal = va_arg(args, int);
        break;
      case VT_R4:
        v.fltVal = static_cast<float>(va_arg(args, double));
        break;
      case VT_R8: case VT_DATE:
        v.dblVal = va_arg(args, double);
        break;
      case VT_CY:
        v.cyVal.int64 = va_arg(args, LONGLONG);
        break;
      case VT_BSTR:
        v.bstrVal = SysAllocString(va_arg(args, const WCHAR*));
        break;
      case VT_DISPATCH:
        v.pdispVal = va_arg(args, IDispatch*);
        // Balances the VariantClear after the element is stored; without it the caller's own
        // reference would be released.
        if (v.pdispVal) v.pdispVal->AddRef();
        break;
      case VT_DECIMAL:
        if (const DECIMAL* d = va_arg(args, const DECIMAL*)) v.decVal = *d;
        // Copying the DECIMAL overwrites the type tag, which shares its first word.
        v.vt = VT_DECIMAL;
        break;
      case VT_I1: case VT_UI1:
        v.bVal = static_cast<BYTE>(va_arg(args, int));
        break;
      default:
        if (vt & VT_BYREF) {
          const VARTYPE base = vt & VT_TYPEMASK;
          if (base >= VT_I2 && base <= VT_UINT && base != VT_ERROR && base != VT_UNKNOWN && base != 15 &&
              base != VT_I8 && base != VT_UI8) {
            // The array refers to the caller's variable and does not own what
            // it holds: clearing or destroying the array never releases a
            // referenced interface, so an AddRef here would never be undone.
            v.byref = va_arg(args, void*);
          } else {
            v.vt = VT_EMPTY;  // a reference with nothing to refer to
          }
        }
        break;
    }
    SafeArrayPutElement(m_psa, &i, &v);  // a failed element stays empty
    // The array has its own copy by now, so this frees only the temporary.
    VariantClear(&v);
  }
  va_end(args);
  // The array still belongs to this object; a caller who wants to keep it must use Detach.
  return m_psa;
}
