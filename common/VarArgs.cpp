/*
 * Moves values between VARIANT arguments and plain C++ types, and adds small COM, colour and text
 * helpers. The readers reset their output, let Examine strip references and decide whether the
 * argument is missing, and then convert or fetch what is there; a missing argument the caller
 * allows thus succeeds with the default. The writers for strings and numbers build a temporary
 * VARIANT and hand it to Store, which keeps the type of a by-reference variable but may change
 * that of a by-value one. The SetVar functions clear their target first, so it must already be an
 * initialised VARIANT.
 */
#include "common/VarArgs.h"

#include <cstdlib>
#include <cstring>

#include "common/CbyteBuf.h"
#include "common/CmMemory.h"
#include "common/CstrBuf.h"
#include "platform/base/Utf16.h"
#include "platform/com/Activation.h"
#include "platform/com/VariantUtil.h"

using vx::ScopedVariant;

namespace {

// MissingOk means that the caller passed a flag and so accepts a missing argument; MissingFail
// means that there was no flag, so the argument was required.
enum class Arg { Present, MissingOk, MissingFail };

// Finds the value of an argument and settles the missing flag.
Arg Examine(const VARIANT* arg, bool* missing, const VARIANT** value) {
  const VARIANT* v = VarDeref(arg);
  *value = v;
  // The value pointer can be null in the missing case, so callers test the returned state before
  // they use it.
  if (VarIsMissing(v)) {
    if (!missing) return Arg::MissingFail;
    *missing = true;
    return Arg::MissingOk;
  }
  if (missing) *missing = false;
  return Arg::Present;
}

// Into a by-value VARIANT (after VarDeref): the new value replaces the old.
bool Replace(VARIANT* target, VARIANT* converted) {
  VariantClear(target);  // a VARIANT that cannot be cleared held nothing we could free
  std::memcpy(target, converted, sizeof *target);
  // The bytes were moved, not copied, so the source must forget them; otherwise one BSTR or array
  // would have two owners and be freed twice.
  VariantInit(converted);
  return true;
}

// Stores a value into an argument: by value as type `byValueType`, by
// reference converted to the referenced variable's type.
bool Store(VARIANT* arg, const VARIANT* value, VARTYPE byValueType) {
  VARIANT* target = VarDeref(arg);
  if (!target || !value) return false;
  ScopedVariant conv;
  if (!(target->vt & VT_BYREF)) {
    // A by-value argument may change its type. The conversion goes into a temporary, so when it
    // fails the argument still holds its old value.
    if (FAILED(VariantChangeType(conv.Get(), value, VARIANT_ALPHABOOL, byValueType))) return false;
    return Replace(target, conv.Get());
  }
  // The referenced variable belongs to the caller and its type is fixed, so only a single value of
  // that type can be written through the pointer; arrays and null pointers are refused.
  if ((target->vt & VT_ARRAY) || !target->byref) return false;
  const VARTYPE refType = target->vt & VT_TYPEMASK;
  switch (refType) {
    case VT_I2: case VT_BOOL: case VT_UI2:
    case VT_I4: case VT_R4: case VT_ERROR: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_R8: case VT_CY: case VT_DATE:
    case VT_BSTR:
    case VT_I1: case VT_UI1:
      break;
    default:
      return false;
  }
  // For example, a VT_R8 of 2.0 stored into a VT_BYREF | VT_I2 argument becomes the VT_I2 value 2
  // and is written as two bytes.
  if (FAILED(VariantChangeType(conv.Get(), value, VARIANT_ALPHABOOL, refType))) return false;
  // Types of equal size share one union member, since only the bits have to move: a VT_DATE, which
  // is a double, travels as 8 bytes through pllVal.
  switch (refType) {
    case VT_I2: case VT_BOOL: case VT_UI2:
      *target->piVal = conv->iVal;
      return true;
    case VT_I1: case VT_UI1:
      *target->pbVal = conv->bVal;
      return true;
    case VT_R8: case VT_CY: case VT_DATE:
      *target->pllVal = conv->llVal;
      return true;
    case VT_BSTR:
      // The temporary keeps its own string, so the caller's variable gets a copy instead of the
      // pointer.
      return AssignBstr(target->pbstrVal, conv->bstrVal);
    default:  // the 32-bit types
      *target->plVal = conv->lVal;
      return true;
  }
}

}  // namespace

// ---- Type tests ----

VARIANT* VarDeref(VARIANT* v) { return vx::VarDerefChain(v); }
const VARIANT* VarDeref(const VARIANT* v) { return vx::VarDerefChain(v); }

// VT_ERROR counts as missing because automation passes an omitted optional argument as an error
// value; the code inside it is not looked at. A null pointer counts as missing too.
bool VarIsMissing(const VARIANT* v) {
  v = VarDeref(v);
  if (!v) return true;
  VARTYPE base = v->vt & VT_TYPEMASK;
  return base == VT_EMPTY || base == VT_NULL || base == VT_ERROR;
}

bool VarIsError(const VARIANT* v) {
  v = VarDeref(v);
  return !v || (v->vt & VT_TYPEMASK) == VT_ERROR;
}

bool VarIsByteArray(const VARIANT* v) {
  v = VarDeref(v);
  return v && (v->vt & (VT_ARRAY | VT_UI1)) == (VT_ARRAY | VT_UI1);
}

SAFEARRAY* VarArrayOf(const VARIANT* v) {
  v = VarDeref(v);
  if (!v || !(v->vt & VT_ARRAY)) return nullptr;
  // By reference there is one more level: pparray is the address of the caller's array pointer,
  // and that pointer may itself still be null.
  if (v->vt & VT_BYREF) return v->pparray ? *v->pparray : nullptr;
  return v->parray;
}

// Counts the elements of dimension 1 only: a 3 by 5 array gives 3, read from rgsabound[1]. A count
// too large for LONG is cut to INT32_MAX.
LONG SafeArrayCount(const SAFEARRAY* array) {
  if (!array || array->cDims == 0) return 0;
  ULONG n = array->rgsabound[array->cDims - 1].cElements;  // dimension 1 is stored last
  return n > static_cast<ULONG>(INT32_MAX) ? INT32_MAX : static_cast<LONG>(n);
}

// ---- Readers ----

namespace {

bool GetArgNumber(const VARIANT* arg, VARTYPE vt, VARIANT* out, bool* missing, bool textFirst) {
  const VARIANT* v;
  Arg state = Examine(arg, missing, &v);
  // A permitted missing argument succeeds without writing to out, which is why the callers test
  // its type before reading the number.
  if (state != Arg::Present) return state == Arg::MissingOk;
  ScopedVariant text;
  if (textFirst && (v->vt & 0x8)) {
    if (FAILED(VariantChangeType(text.Get(), v, VARIANT_ALPHABOOL, VT_BSTR))) return false;
    // From here v points to the temporary, which therefore has to live until the conversion below
    // is done.
    v = text.Get();
  }
  return SUCCEEDED(VariantChangeType(out, v, 0, vt));
}

}  // namespace

bool GetArgLong(const VARIANT* arg, LONG& out, bool* missing, bool textFirst) {
  out = 0;
  ScopedVariant n;
  if (!GetArgNumber(arg, VT_INT, n.Get(), missing, textFirst)) return false;
  if (n->vt == VT_INT) out = n->intVal;
  return true;
}

bool GetArgShort(const VARIANT* arg, SHORT& out, bool* missing, bool textFirst) {
  out = 0;
  ScopedVariant n;
  if (!GetArgNumber(arg, VT_I2, n.Get(), missing, textFirst)) return false;
  if (n->vt == VT_I2) out = n->iVal;
  return true;
}

// Text gives the code of its first unit, not its numeric value: the string "13" gives 49, the code
// of '1', while the number 13 gives 13. An empty string gives 0.
bool GetArgKeyCode(const VARIANT* arg, LONG& out, bool* missing) {
  out = 0;
  const VARIANT* v;
  Arg state = Examine(arg, missing, &v);
  if (state != Arg::Present) return state == Arg::MissingOk;
  ScopedVariant conv;
  if (v->vt & 0x8) {
    if (FAILED(VariantChangeType(conv.Get(), v, VARIANT_ALPHABOOL, VT_BSTR))) return false;
    out = conv->bstrVal ? conv->bstrVal[0] : 0;
    return true;
  }
  if (FAILED(VariantChangeType(conv.Get(), v, 0, VT_INT))) return false;
  out = conv->intVal;
  return true;
}

bool GetArgBool(const VARIANT* arg, bool& out, bool* missing) {
  out = false;
  const VARIANT* v;
  Arg state = Examine(arg, missing, &v);
  if (state != Arg::Present) return state == Arg::MissingOk;
  ScopedVariant conv;
  if (FAILED(VariantChangeType(conv.Get(), v, VARIANT_ALPHABOOL, VT_BOOL))) return false;
  out = conv->boolVal != VARIANT_FALSE;
  return true;
}

bool GetArgString(const VARIANT* arg, CstrBuf& out, bool* missing) {
  out.Empty();
  const VARIANT* v;
  Arg state = Examine(arg, missing, &v);
  if (state != Arg::Present) return state == Arg::MissingOk;
  ScopedVariant conv;
  // VARIANT_ALPHABOOL turns a boolean into a word such as "True" instead of "-1".
  if (FAILED(VariantChangeType(conv.Get(), v, VARIANT_ALPHABOOL, VT_BSTR))) return false;
  return out.SetText(conv->bstrVal ? conv->bstrVal : u"");
}

// The array is borrowed: it still belongs to the VARIANT, so the caller must not destroy it or use
// it after the argument is cleared. The result can be true with a null array, when a by-reference
// argument points to an array not yet created.
bool GetArgArray(const VARIANT* arg, SAFEARRAY*& out, bool* missing) {
  out = nullptr;
  const VARIANT* v;
  Arg state = Examine(arg, missing, &v);
  if (state != Arg::Present) return state == Arg::MissingOk;
  if (!(v->vt & VT_ARRAY)) return false;  // a value that holds no array has no array pointer to give
  out = VarArrayOf(v);
  return true;
}

bool GetArgBytes(const VARIANT* arg, CbyteBuf& out, bool* missing) {
  out.Empty(false);
  SAFEARRAY* array;
  if (!GetArgArray(arg, array, missing)) return false;
  // An array pointer that is still null reads as zero bytes, not as a failure.
  return !array || out.WriteSafeArrayBytes(array);
}

bool GetArgVariant(const VARIANT* arg, VARIANT* out, bool* missing) {
  if (!out) return false;
  // The output is cleared before the argument is read, so the argument must not be, or refer to,
  // the output itself.
  VariantClear(out);
  VariantInit(out);
  const VARIANT* v;
  Arg state = Examine(arg, missing, &v);
  if (state != Arg::Present) return state == Arg::MissingOk;
  // VariantCopyInd follows a reference and copies the value, so the result stays valid when the
  // caller's variable goes away.
  return SUCCEEDED(VariantCopyInd(out, v));
}

// ---- Writers ----

bool PutArgString(VARIANT* arg, const WCHAR* text) {
  ScopedVariant value;
  value->vt = VT_BSTR;
  value->bstrVal = SysAllocString(text ? text : u"");
  // A null text was replaced by an empty one, so a null BSTR here can only mean that the
  // allocation failed.
  return value->bstrVal && Store(arg, value.Get(), VT_BSTR);
}

bool PutArgDouble(VARIANT* arg, double number) {
  ScopedVariant value;
  value->vt = VT_R8;
  value->dblVal = number;
  return Store(arg, value.Get(), VT_R8);
}

bool PutArgLong(VARIANT* arg, LONG number) {
  ScopedVariant value;
  value->vt = VT_I4;
  value->lVal = number;
  return Store(arg, value.Get(), VT_I4);
}

bool PutArgShort(VARIANT* arg, SHORT number) {
  ScopedVariant value;
  value->vt = VT_I2;
  value->iVal = number;
  return Store(arg, value.Get(), VT_I2);
}

bool PutArgVariant(VARIANT* arg, const VARIANT* value) {
  VARIANT* target = VarDeref(arg);
  if (!target) return false;
  ScopedVariant plain;  // the value without references
  // A null value leaves the temporary empty, so a by-value target that is missing becomes
  // VT_EMPTY.
  if (value && FAILED(VariantCopyInd(plain.Get(), value))) return false;
  if (!(target->vt & VT_BYREF)) {
    // A target with no value yet, or one of the same type, takes the value unconverted. Otherwise
    // its present type wins: a VT_I4 target given the text "12" ends up holding the number 12.
    if (VarIsMissing(target) || target->vt == plain->vt) return Replace(target, plain.Get());
    return Store(target, plain.Get(), target->vt);
  }
  // For a reference Store uses the type of the referenced variable; the type passed here plays no
  // part.
  return Store(target, plain.Get(), plain->vt);
}

// Takes over the content of the value: it is cleared whether or not the store succeeded, so the
// caller must not use it afterwards.
bool PutArgConverted(VARIANT* arg, VARIANT* value, VARTYPE vt) {
  bool ok = value && Store(arg, value, vt);
  if (value) VariantClear(value);
  return ok;
}

bool PutArgBytes(VARIANT* arg, CbyteBuf& bytes, LONG n) {
  VARIANT* target = VarDeref(arg);
  if (!target) return false;
  LONG count = bytes.GetLength();
  // A positive n only limits the count: with 10 bytes held, 4 writes 4, while 0 or 20 writes all
  // 10.
  if (n > 0 && n < count) count = n;
  bytes.SetReadPos(0);

  SAFEARRAY** slot;
  if (target->vt & VT_BYREF) {
    // The type of a referenced variable cannot be changed here, so it must already be a byte
    // array.
    if (target->vt != (VT_BYREF | VT_ARRAY | VT_UI1) || !target->pparray) return false;
    slot = target->pparray;
  } else {
    if (target->vt != (VT_ARRAY | VT_UI1)) {
      VariantClear(target);
      VariantInit(target);
      target->vt = VT_ARRAY | VT_UI1;
    }
    slot = &target->parray;
  }

  SAFEARRAY* array = *slot;
  if (array && (array->cDims != 1 || array->cbElements != 1)) {
    // Not a plain byte vector: resizing it would not give `count` bytes.
    if (FAILED(SafeArrayDestroy(array))) return false;
    // The slot is nulled before the new array is made, so a failed creation does not leave the
    // caller with a pointer to the destroyed one.
    array = *slot = nullptr;
  }
  if (array) {
    // Resizing keeps the array descriptor, so the pointer in the slot stays valid. The lower bound
    // becomes 0, whatever it was before.
    SAFEARRAYBOUND bound{static_cast<ULONG>(count), 0};
    if (FAILED(SafeArrayRedim(array, &bound))) return false;
  } else {
    // With a count of 0 this still makes an array, so the caller gets an empty one instead of a
    // null pointer.
    array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count));
    if (!array) return false;
    *slot = array;
  }
  if (count > 0) {
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return false;
    std::memcpy(data, bytes.GetBuffer(), static_cast<size_t>(count));
    SafeArrayUnaccessData(array);
  }
  return true;
}

// ---- VARIANT setters ----

void SetVariantBool(VARIANT_BOOL* out, bool value) {
  // VARIANT_TRUE is -1, not 1, so a bool cannot simply be cast.
  if (out) *out = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void SetVarShort(VARIANT* v, SHORT value) {
  if (!v) return;
  VariantClear(v);
  VariantInit(v);
  v->vt = VT_I2;
  v->iVal = value;
}

void SetVarLong(VARIANT* v, LONG value) {
  if (!v) return;
  VariantClear(v);
  VariantInit(v);
  v->vt = VT_I4;
  v->lVal = value;
}

// The target is cleared first, so it must not be the source as well; on failure it is left empty.
// Unlike VariantCopyInd, VariantCopy keeps a by-reference source as a reference, so the variable
// it points to must outlive the copy.
bool SetVarCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest) return false;
  VariantClear(dest);
  VariantInit(dest);
  return src && SUCCEEDED(VariantCopy(dest, src));
}

// The old value is freed before the text is copied, so the text must not be the string this
// VARIANT holds.
bool SetVarString(VARIANT* v, const WCHAR* text) {
  if (!v) return false;
  VariantClear(v);
  VariantInit(v);
  BSTR copy = SysAllocString(text ? text : u"");
  // The type is set only once there is a string, so a failed allocation leaves a valid empty
  // VARIANT.
  if (!copy) return false;
  v->vt = VT_BSTR;
  v->bstrVal = copy;
  return true;
}

// SysReAllocString frees the string the variable held, so the variable must contain a valid BSTR
// or null, never an uninitialised pointer.
bool AssignBstr(BSTR* variable, const WCHAR* text) {
  return variable && SysReAllocString(variable, text ? text : u"");
}

// Ownership of the array passes to the VARIANT, whose clearing will destroy it. It must not be the
// array already held there, since that is freed first. A null array leaves the VARIANT as it was.
void SetVarArray(VARIANT* v, SAFEARRAY* array) {
  if (!v || !array) return;
  VariantClear(v);
  VariantInit(v);
  VARTYPE element;
  if (FAILED(SafeArrayElemType(array, &element))) element = VT_UI1;
  v->vt = VT_ARRAY | element;
  v->parray = array;
}

// An array made with a recorded element type reports it directly. For the others the feature flags
// tell only interface pointers and VARIANTs apart; the rest give E_FAIL, and SetVarArray then
// falls back to VT_UI1.
HRESULT SafeArrayElemType(SAFEARRAY* array, VARTYPE* vt) {
  if (!array || !vt) return E_INVALIDARG;
  if (array->fFeatures & FADF_HAVEVARTYPE) return SafeArrayGetVartype(array, vt);
  if (array->fFeatures & FADF_DISPATCH) *vt = VT_DISPATCH;
  else if (array->fFeatures & FADF_UNKNOWN) *vt = VT_UNKNOWN;
  else if (array->fFeatures & FADF_VARIANT) *vt = VT_VARIANT;
  else return E_FAIL;
  return S_OK;
}

// ---- COM helpers ----

void* CreateObjectByProgID(const WCHAR* format, REFIID iid, DWORD classContext, int number) {
  if (!format) return nullptr;
  WCHAR progId[512];
  // The text is a format only when a number is given: "Lib.Item%d" with 3 becomes "Lib.Item3".
  // With 0 it is copied as it stands, so a percent sign in it has no effect.
  if (number != 0)
    WFormat(progId, 512, format, number);
  else
    WStrCopy(progId, 512, format);
  CLSID clsid;
  if (FAILED(CLSIDFromProgID(progId, &clsid))) return nullptr;
  IDispatch* dispatch = nullptr;
  if (FAILED(CoCreateInstance(clsid, nullptr, classContext, IID_IDispatch, reinterpret_cast<void**>(&dispatch))) ||
      !dispatch)
    return nullptr;
  // GUID_NULL asks for the IDispatch itself, and its reference goes to the caller, who must
  // release it.
  if (iid == GUID_NULL) return dispatch;
  void* wanted = nullptr;
  if (FAILED(dispatch->QueryInterface(iid, &wanted))) wanted = nullptr;
  // The interface that was asked for holds its own reference, so this one is given back whether or
  // not the query succeeded.
  dispatch->Release();
  return wanted;
}

bool GetTypeLibReference(const WCHAR* progId, CstrBuf& out) {
  out.Empty();
  // GUID_NULL makes the returned pointer an IDispatch, which is what allows the cast from void*.
  auto* dispatch = static_cast<IDispatch*>(CreateObjectByProgID(progId, GUID_NULL, CLSCTX_INPROC_SERVER, 0));
  if (!dispatch) return false;
  ITypeInfo* info = nullptr;
  ITypeLib* lib = nullptr;
  TLIBATTR* attr = nullptr;
  UINT index = 0;
  // Each step needs the pointer from the one before, so the chain stops at the first failure. The
  // pointers start as null, so the releases below free just what was obtained.
  if (SUCCEEDED(dispatch->GetTypeInfo(0, 1024, &info)) && info && SUCCEEDED(info->GetContainingTypeLib(&lib, &index)) &&
      lib && SUCCEEDED(lib->GetLibAttr(&attr)) && attr) {
    WCHAR libid[64];
    // A GUID in text form takes 39 units with its braces and NUL, so 64 are enough. A library of
    // version 2.8 gives its braced GUID followed by #2#8#0.
    if (StringFromGUID2(attr->guid, libid, 64) > 0)
      out.Format(u"%s#%d#%d#0", libid, static_cast<int>(attr->wMajorVerNum), static_cast<int>(attr->wMinorVerNum));
    lib->ReleaseTLibAttr(attr);
  }
  if (lib) lib->Release();
  if (info) info->Release();
  dispatch->Release();
  // Success is read from the output, which is still empty if a step above failed.
  return !out.IsEmpty();
}

// ---- Colour and text helpers ----

COLORREF BlendColor(int percent, COLORREF colour1, COLORREF colour2) {
  // The percentage is the share of the second colour; values outside 1 to 99 return one of the two
  // colours unchanged.
  if (percent < 1) return colour1;
  if (percent > 99) return colour2;
  const double f = percent * 0.01;
  auto mix = [f](int a, int b) {
    // The cast cuts towards zero, so the result leans towards the first colour: from 200 to 101 at
    // 50 percent the change of -49.5 becomes -49, which gives 151.
    int c = a + static_cast<int>((b - a) * f);
    return c < 0 ? 0 : (c > 255 ? 255 : c);
  };
  return RGB(mix(GetRValue(colour1), GetRValue(colour2)), mix(GetGValue(colour1), GetGValue(colour2)),
             mix(GetBValue(colour1), GetBValue(colour2)));
}

namespace {

int FormatInto(WCHAR* buffer, int units, const WCHAR* format, va_list args) {
  if (!buffer || units <= 0 || !format) return -1;
  int needed = WFormatV(buffer, static_cast<size_t>(units), format, args);
  if (needed < 0) {
    // After a failed format the buffer still ends up as a valid empty string.
    buffer[0] = 0;
    return -1;
  }
  // Returns the units that fit, not the length needed: with a buffer of 8, a text of 12 units
  // gives 7, because one unit is kept for the NUL.
  return needed < units ? needed : units - 1;
}

}  // namespace

int SPrintfW(WCHAR* buffer, int units, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatInto(buffer, units, format, args);
  va_end(args);
  return n;
}

int SnPrintfW(WCHAR* buffer, int units, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatInto(buffer, units, format, args);
  va_end(args);
  return n;
}

// The copy is made before the old string is released, so the text may be the very string the
// variable holds.
bool AssignStringCopy(WCHAR** variable, const WCHAR* text, bool keep) {
  if (!variable) return false;
  size_t n = WStrLen(text);
  auto* copy = static_cast<WCHAR*>(CmAllocRetry((n + 1) * sizeof(WCHAR)));
  if (!copy) return false;  // the variable keeps the string it held
  if (n) std::memcpy(copy, text, n * sizeof(WCHAR));
  copy[n] = 0;
  // With keep set the old string is left alone, for a variable that holds nothing yet or a string
  // owned elsewhere. Otherwise it must be null or a block that std::free accepts.
  if (!keep) std::free(*variable);
  *variable = copy;
  return true;
}
