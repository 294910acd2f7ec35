// VariantChangeType and the point conversions built on it.
//
// Every scalar source is read as one of three kinds of number (an exact
// integer, a double, or an exact decimal for currency, DECIMAL and text), and
// every numeric target is produced from that kind with banker's rounding and
// a range check. Texts and dates, booleans, objects, EMPTY and NULL are the
// special cases around that core.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "platform/base/CivilDate.h"
#include "platform/base/Utf16.h"
#include "platform/com/Unknown.h"
#include "platform/com/VarInternal.h"
#include "platform/com/VariantUtil.h"

using namespace vx::var;
using vx::VarLocale;

namespace {

using i128 = __int128;

// The form in which a source value travels from ReadNumber to StoreNumber. Only the member chosen
// by kind is meaningful: i for Int, r for Real, d for Exact. 128 bits let one signed type hold the
// full ranges of both VT_I8 and VT_UI8.
struct Number {
  enum Kind { Int, Real, Exact } kind = Int;
  i128 i = 0;
  double r = 0;
  DecNum d;
  bool fromBool = false;  // VARIANT_TRUE converts to all ones for unsigned targets
};

// VT_BOOL and VT_ERROR are left out on purpose of the callers: StoreNumber has a separate branch
// for booleans, and Convert treats error codes before it reaches the general number path.
bool IsIntegral(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8: return true;
    default: return false;
  }
}

bool IsNumericTarget(VARTYPE vt) {
  return IsIntegral(vt) || vt == VT_R4 || vt == VT_R8 || vt == VT_DATE || vt == VT_CY || vt == VT_DECIMAL ||
         vt == VT_BOOL;
}

// Bounds are inclusive. They are i128 so that the VT_UI8 maximum and the VT_I8 minimum can be
// compared with a candidate value without any change of sign.
bool IntRange(VARTYPE vt, i128* lo, i128* hi) {
  switch (vt) {
    case VT_I1: *lo = -128; *hi = 127; return true;
    case VT_UI1: *lo = 0; *hi = 255; return true;
    case VT_I2: *lo = -32768; *hi = 32767; return true;
    case VT_UI2: *lo = 0; *hi = 65535; return true;
    case VT_I4:
    case VT_INT:
    case VT_ERROR: *lo = INT32_MIN; *hi = INT32_MAX; return true;
    case VT_UI4:
    case VT_UINT: *lo = 0; *hi = UINT32_MAX; return true;
    case VT_I8: *lo = INT64_MIN; *hi = INT64_MAX; return true;
    case VT_UI8: *lo = 0; *hi = static_cast<i128>(UINT64_MAX); return true;
    default: return false;
  }
}

bool IsUnsigned(VARTYPE vt) { return vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UINT || vt == VT_UI8; }

// Reads a plain (dereferenced) scalar as a number; false when it is none.
bool ReadNumber(const VARIANT& v, Number* n) {
  switch (v.vt) {
    case VT_EMPTY: n->kind = Number::Int; n->i = 0; return true;
    case VT_I1: n->i = v.cVal; return true;
    case VT_UI1: n->i = v.bVal; return true;
    case VT_I2: n->i = v.iVal; return true;
    case VT_UI2: n->i = v.uiVal; return true;
    case VT_I4: n->i = v.lVal; return true;
    case VT_UI4: n->i = v.ulVal; return true;
    case VT_INT: n->i = v.intVal; return true;
    case VT_UINT: n->i = v.uintVal; return true;
    case VT_I8: n->i = v.llVal; return true;
    case VT_UI8: n->i = v.ullVal; return true;
    case VT_BOOL:
      // Any nonzero boolVal becomes -1, so a boolean stored as 1 yields the same number as
      // VARIANT_TRUE.
      n->i = v.boolVal ? -1 : 0;
      n->fromBool = true;
      return true;
    case VT_R4: n->kind = Number::Real; n->r = v.fltVal; return true;
    case VT_R8: n->kind = Number::Real; n->r = v.dblVal; return true;
    case VT_DATE: n->kind = Number::Real; n->r = v.date; return true;
    case VT_CY: n->kind = Number::Exact; n->d = DecNumFromCy(v.cyVal); return true;
    case VT_DECIMAL: n->kind = Number::Exact; n->d = DecNumFromDecimal(v.decVal); return true;
    default: return false;
  }
}

// Any result other than Ok or Overflow is reported as a type mismatch.
HRESULT FromNumResult(NumResult r) {
  return r == NumResult::Ok ? S_OK : r == NumResult::Overflow ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
}

// The result is not yet checked against a target type; StoreNumber compares it with IntRange
// before narrowing.
HRESULT NumberToInt(const Number& n, i128* out) {
  switch (n.kind) {
    case Number::Int: *out = n.i; return S_OK;
    case Number::Real: return FromNumResult(RoundToInt(n.r, out));
    case Number::Exact: return FromNumResult(RoundToInt(n.d, out));
  }
  // Reached only if kind holds none of its three values.
  return E_UNEXPECTED;
}

HRESULT NumberToReal(const Number& n, double* out) {
  switch (n.kind) {
    case Number::Int: *out = static_cast<double>(n.i); return S_OK;
    case Number::Real: *out = n.r; return S_OK;
    case Number::Exact: return FromNumResult(DecNumToReal(n.d, out));
  }
  return E_UNEXPECTED;
}

// Tests the value before any rounding, so 0.4 counts as nonzero and converts to True although it
// would round to the integer 0.
bool NumberIsZero(const Number& n) {
  switch (n.kind) {
    case Number::Int: return n.i == 0;
    case Number::Real: return n.r == 0;
    case Number::Exact: return n.d.IsZero();
  }
  return true;
}

// Writes a number into out as the numeric type vt.
HRESULT StoreNumber(const Number& n, VARTYPE vt, VARIANT* out) {
  // The result is built in a local and copied to out only at the end, so a failed conversion
  // leaves out as it was.
  VARIANT r;
  VariantInit(&r);
  r.vt = vt;
  if (vt == VT_BOOL) {
    r.boolVal = NumberIsZero(n) ? VARIANT_FALSE : VARIANT_TRUE;
  } else if (IsIntegral(vt)) {
    i128 v = 0, lo = 0, hi = 0;
    // True reads as -1, which the range check would refuse for an unsigned target. Taking the
    // upper bound instead gives 255 for VT_UI1 and 65535 for VT_UI2, while VT_I2 goes through the
    // normal path and stays -1.
    if (n.fromBool && IsUnsigned(vt) && n.i == -1) {
      IntRange(vt, &lo, &hi);
      v = hi;  // VARIANT_TRUE keeps all its bits
    } else {
      HRESULT hr = NumberToInt(n, &v);
      if (FAILED(hr)) return hr;
      IntRange(vt, &lo, &hi);
      // This must precede the casts below, which would silently drop high bits: 300 for VT_UI1
      // would become 44.
      if (v < lo || v > hi) return DISP_E_OVERFLOW;
    }
    switch (vt) {
      case VT_I1: r.cVal = static_cast<CHAR>(v); break;
      case VT_UI1: r.bVal = static_cast<BYTE>(v); break;
      case VT_I2: r.iVal = static_cast<SHORT>(v); break;
      case VT_UI2: r.uiVal = static_cast<USHORT>(v); break;
      case VT_I4: r.lVal = static_cast<LONG>(v); break;
      case VT_UI4: r.ulVal = static_cast<ULONG>(v); break;
      case VT_INT: r.intVal = static_cast<INT>(v); break;
      case VT_UINT: r.uintVal = static_cast<UINT>(v); break;
      case VT_I8: r.llVal = static_cast<LONGLONG>(v); break;
      case VT_UI8: r.ullVal = static_cast<ULONGLONG>(v); break;
      default: return E_UNEXPECTED;
    }
  } else if (vt == VT_R8 || vt == VT_R4 || vt == VT_DATE) {
    double d = 0;
    HRESULT hr = NumberToReal(n, &d);
    if (FAILED(hr)) return hr;
    // An infinity that was already in a floating source may pass on to VT_R8 or VT_R4. One that
    // arises from an integer or exact decimal means the value did not fit.
    if (!std::isfinite(d) && n.kind != Number::Real) return DISP_E_OVERFLOW;
    if (vt == VT_R4) {
      // Checked while still a double, because narrowing a finite value beyond the float range
      // would not give a usable number.
      if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return DISP_E_OVERFLOW;
      r.fltVal = static_cast<FLOAT>(d);
    } else if (vt == VT_DATE) {
      if (!std::isfinite(d) || !DateInRange(d)) return DISP_E_OVERFLOW;
      r.date = d;
    } else {
      r.dblVal = d;
    }
  } else if (vt == VT_CY) {
    i128 v = 0;
    NumResult nr = NumResult::Ok;
    switch (n.kind) {
      // Currency is an integer count of ten-thousandths, so 3 is stored as 30000. The largest
      // 64-bit source times 10000 still fits in i128, so the product cannot overflow before the
      // range check.
      case Number::Int: v = n.i * 10000; break;
      case Number::Real: nr = RoundToInt(n.r * 10000.0, &v); break;
      case Number::Exact: {
        DecNum d = n.d;
        // Raising the decimal exponent by 4 multiplies by 10000 without touching the digits: 1.5,
        // held as 15 with exponent -1, becomes 15 with exponent 3, or 15000. Zero needs no scaling
        // and is left alone.
        if (!d.IsZero()) d.exp += 4;
        nr = RoundToInt(d, &v);
        break;
      }
    }
    if (nr != NumResult::Ok) return FromNumResult(nr);
    if (v < INT64_MIN || v > INT64_MAX) return DISP_E_OVERFLOW;
    r.cyVal.int64 = static_cast<LONGLONG>(v);
  } else if (vt == VT_DECIMAL) {
    DecNum d;
    switch (n.kind) {
      case Number::Int: d = DecNumFromInt(n.i); break;
      case Number::Real:
        if (!DecNumFromReal(n.r, &d)) return DISP_E_OVERFLOW;
        break;
      case Number::Exact: d = n.d; break;
    }
    DECIMAL dec;
    HRESULT hr = FromNumResult(DecNumToDecimal(d, &dec));
    if (FAILED(hr)) return hr;
    r.decVal = dec;
    // The DECIMAL overlays the whole VARIANT, including vt, so the assignment above has
    // overwritten the type and it must be set again.
    r.vt = VT_DECIMAL;
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  *out = r;
  return S_OK;
}

bool EqualsIgnoreCase(std::u16string_view a, const char16_t* b) {
  // WStrCmpI takes a terminated string, which a view does not promise, so the text is copied
  // first.
  std::u16string aa(a);
  return WStrCmpI(aa.c_str(), b) == 0;
}

// Treats a null BSTR as empty text and takes the length from the BSTR itself, so embedded zero
// characters are kept. The view borrows the string and must not outlive it.
std::u16string_view BstrView(BSTR s) { return s ? std::u16string_view(s, SysStringLen(s)) : std::u16string_view(); }

HRESULT MakeBstr(const std::u16string& s, VARIANT* out) {
  // On success out owns the new string. Its old content is overwritten without being freed, so it
  // must not hold anything that needs clearing.
  BSTR b = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  if (!b) return E_OUTOFMEMORY;
  VariantInit(out);
  out->vt = VT_BSTR;
  out->bstrVal = b;
  return S_OK;
}

// A plain scalar (not EMPTY/NULL/object/array) to text.
HRESULT ScalarToText(const VARIANT& v, const VarLocale& loc, USHORT flags, std::u16string* out) {
  switch (v.vt) {
    case VT_BOOL:
      // VARIANT_LOCALBOOL wins when both flags are set. With neither flag, True becomes the text
      // -1, its numeric value.
      if (flags & VARIANT_LOCALBOOL)
        *out = v.boolVal ? loc.trueName : loc.falseName;
      else if (flags & VARIANT_ALPHABOOL)
        *out = v.boolVal ? u"True" : u"False";
      else
        *out = v.boolVal ? u"-1" : u"0";
      return S_OK;
    case VT_DATE:
      if (!DateInRange(v.date)) return DISP_E_OVERFLOW;
      *out = FormatDateText(v.date, loc, 0);
      return S_OK;
    // A double is formatted with 15 and a float with 7 significant digits, so that digits beyond
    // the precision of the type do not appear in the text.
    case VT_R8: *out = FormatReal(v.dblVal, 15, loc); return S_OK;
    case VT_R4: *out = FormatReal(v.fltVal, 7, loc); return S_OK;
    case VT_CY: *out = FormatDecNum(DecNumFromCy(v.cyVal), loc); return S_OK;
    case VT_DECIMAL: *out = FormatDecNum(DecNumFromDecimal(v.decVal), loc); return S_OK;
    default: {
      Number n;
      // Only the integer types are expected here. The floating, date and decimal types have
      // returned above, and the kind test refuses anything else that is not an integer.
      if (!ReadNumber(v, &n) || n.kind != Number::Int) return DISP_E_TYPEMISMATCH;
      *out = FormatDecNum(DecNumFromInt(n.i), loc);
      return S_OK;
    }
  }
}

// Accepts the English words, the words of the locale, or a number. " TRUE " is trimmed and matches
// by name, while "2" matches no name, parses as a number and gives true because it is not zero.
HRESULT TextToBool(std::u16string_view t, const VarLocale& loc, bool* out) {
  std::u16string s(t);
  size_t b = s.find_first_not_of(u" \t");
  size_t e = s.find_last_not_of(u" \t");
  // Text made only of blanks has no first position, so it is turned into an empty string before
  // substr could be called with npos.
  s = b == std::u16string::npos ? std::u16string() : s.substr(b, e - b + 1);
  if (EqualsIgnoreCase(s, u"True") || EqualsIgnoreCase(s, loc.trueName)) {
    *out = true;
    return S_OK;
  }
  if (EqualsIgnoreCase(s, u"False") || EqualsIgnoreCase(s, loc.falseName)) {
    *out = false;
    return S_OK;
  }
  DecNum n;
  if (!ParseNumberText(s, loc, &n)) return DISP_E_TYPEMISMATCH;
  *out = !n.IsZero();
  return S_OK;
}

HRESULT Convert(VARIANT* out, const VARIANT& in, LCID lcid, USHORT flags, VARTYPE vt, int depth);

// The value of an object: its default member (DISPID 0) read as a property.
HRESULT DefaultValue(IDispatch* d, LCID lcid, VARIANT* value) {
  // On this path value has not been initialized, so the caller must neither read nor clear it
  // after a failure.
  if (!d) return DISP_E_TYPEMISMATCH;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VariantInit(value);
  HRESULT hr = d->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
  if (FAILED(hr)) {
    // The callee may have written a partial result before failing. It is released here, and each
    // failure is reported as a type mismatch whatever code the object returned.
    VariantClear(value);
    return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

// in: by value (references already followed); out: receives an owned value.
HRESULT Convert(VARIANT* out, const VARIANT& in, LCID lcid, USHORT flags, VARTYPE vt, int depth) {
  // The order of the tests below matters: each one relies on the earlier ones having removed their
  // types. By the time numbers are read, arrays, objects, NULL and error codes are gone. out is
  // overwritten without being cleared.
  VARTYPE from = in.vt;
  // An identical type is copied as it stands, with no range check or reformatting. VT_VARIANT as a
  // target means any type, so it is a copy too.
  if (from == vt || vt == VT_VARIANT) return VariantCopy(out, &in);
  if (vt == VT_EMPTY) {
    VariantInit(out);
    return S_OK;
  }
  // An array can only be copied to its own exact type, which the first test has already handled.
  if ((from & VT_ARRAY) || (vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;

  // Objects.
  if (from == VT_DISPATCH || from == VT_UNKNOWN) {
    if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
      VariantInit(out);
      out->vt = vt;
      // A null object pointer stays null and just takes the requested type.
      if (!in.punkVal) return S_OK;
      void* p = nullptr;
      HRESULT hr = in.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &p);
      if (FAILED(hr)) {
        // Takes back the vt set above, so that out does not claim to hold an object after a failed
        // query.
        VariantInit(out);
        return vt == VT_DISPATCH ? DISP_E_TYPEMISMATCH : hr;
      }
      out->punkVal = static_cast<IUnknown*>(p);
      return S_OK;
    }
    // Limits a chain of objects whose default value is yet another object. Depth starts at 0, so
    // nine default values can be read, at depths 0 to 8; a tenth object ends in a mismatch instead
    // of endless recursion.
    if (from == VT_UNKNOWN || (flags & VARIANT_NOVALUEPROP) || depth > 8) return DISP_E_TYPEMISMATCH;
    VARIANT value;
    HRESULT hr = DefaultValue(in.pdispVal, lcid, &value);
    if (FAILED(hr)) return hr;
    // The default value may itself be a reference. v can point into value, so the copy into plain
    // has to be made before value is cleared.
    const VARIANT* v = vx::VarDerefChain(&value);
    VARIANT plain;
    VariantInit(&plain);
    hr = v ? VariantCopyInd(&plain, v) : DISP_E_TYPEMISMATCH;
    VariantClear(&value);
    if (FAILED(hr)) return hr;
    hr = Convert(out, plain, lcid, flags, vt, depth + 1);
    VariantClear(&plain);
    return hr;
  }
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;

  // NULL converts to nothing but itself; only EMPTY becomes NULL.
  if (from == VT_NULL) return DISP_E_TYPEMISMATCH;
  if (vt == VT_NULL) {
    if (from != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    VariantInit(out);
    out->vt = VT_NULL;
    return S_OK;
  }

  // Error codes travel only between integral types.
  if (from == VT_ERROR || vt == VT_ERROR) {
    // Goes through the usual range check: a negative code such as -2147024809 fits VT_I4 and VT_I8
    // but overflows VT_UI4.
    if (from == VT_ERROR && IsIntegral(vt)) {
      Number n;
      n.i = in.scode;
      return StoreNumber(n, vt, out);
    }
    if (vt == VT_ERROR && IsIntegral(from)) {
      Number n;
      ReadNumber(in, &n);
      // An error code shares its storage with lVal, so the number is stored as VT_I4 and then only
      // relabelled. An unsigned 2147942487 is above the signed maximum and is refused as an
      // overflow, not wrapped.
      HRESULT hr = StoreNumber(n, VT_I4, out);
      if (SUCCEEDED(hr)) out->vt = VT_ERROR;
      return hr;
    }
    return DISP_E_TYPEMISMATCH;
  }

  if (vt == VT_BSTR) {
    // EMPTY becomes a string of length zero here, while toward a numeric type it reads as 0.
    if (from == VT_EMPTY) return MakeBstr(std::u16string(), out);
    std::u16string s;
    // The locale is looked up only for text: number to number needs none.
    HRESULT hr = ScalarToText(in, vx::FindVarLocale(lcid), flags, &s);
    if (FAILED(hr)) return hr;
    return MakeBstr(s, out);
  }

  if (!IsNumericTarget(vt)) return DISP_E_BADVARTYPE;

  if (from == VT_BSTR) {
    const VarLocale& loc = vx::FindVarLocale(lcid);
    std::u16string_view text = BstrView(in.bstrVal);
    // Booleans and dates have text forms that are not numbers, so they use parsers of their own
    // instead of the numeric path below.
    if (vt == VT_BOOL) {
      bool b = false;
      HRESULT hr = TextToBool(text, loc, &b);
      if (FAILED(hr)) return hr;
      VariantInit(out);
      out->vt = VT_BOOL;
      out->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
    if (vt == VT_DATE) {
      double d = 0;
      if (!ParseDateText(text, loc, &d)) return DISP_E_TYPEMISMATCH;
      VariantInit(out);
      out->vt = VT_DATE;
      out->date = d;
      return S_OK;
    }
    Number n;
    // Text is parsed to an exact decimal, not a double, so "0.1" reaches currency as exactly 1000
    // ten-thousandths.
    n.kind = Number::Exact;
    if (!ParseNumberText(text, loc, &n.d)) return DISP_E_TYPEMISMATCH;
    return StoreNumber(n, vt, out);
  }

  Number n;
  if (!ReadNumber(in, &n)) return DISP_E_BADVARTYPE;
  return StoreNumber(n, vt, out);
}

// References are valid as a source but not as a target, since a conversion yields a value and has
// no storage to refer to.
bool ValidTarget(VARTYPE vt) {
  if (vt == VT_EMPTY || vt == VT_NULL || vt == VT_VARIANT) return true;
  if (vt & VT_BYREF) return false;
  return vx::IsValidVariantType(vt);
}

}  // namespace

namespace {

// An integer already of the wanted type, held or referenced: what the general
// path would produce is a copy of its bits. Hosts converting their arguments
// mostly meet this case, on every call.
bool SameInteger(const VARIANTARG& src, VARTYPE vt, uint64_t* bits) {
  size_t size;
  switch (vt) {
    case VT_I1: case VT_UI1: size = 1; break;
    case VT_I2: case VT_UI2: size = 2; break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: size = 4; break;
    case VT_I8: case VT_UI8: size = 8; break;
    default: return false;
  }
  // Either the variant's own data or the storage it refers to. A null reference gives false, which
  // leaves it to the general path.
  const void* from;
  if (src.vt == vt) {
    from = &src.llVal;
  } else if (src.vt == (VT_BYREF | vt) && src.byref) {
    from = src.byref;
  } else {
    return false;
  }
  *bits = 0;
  // Only the bytes of the type are read, because a referenced integer may have nothing valid after
  // it. The unread bytes are zero, and storing all of bits in the union puts the value back at the
  // same offset.
  std::memcpy(bits, from, size);
  return true;
}

}  // namespace

// dest and src may be the same variant: both paths finish reading the source before they clear the
// destination. If the conversion itself fails, dest keeps its old content.
HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* src, LCID lcid, USHORT flags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  if (!ValidTarget(vt)) return DISP_E_BADVARTYPE;
  if (!vx::IsValidVariantType(src->vt) && src->vt != VT_EMPTY && src->vt != VT_NULL) return DISP_E_BADVARTYPE;
  if (uint64_t bits; SameInteger(*src, vt, &bits)) {
    // A variant that refers to a value and is converted in place is not cleared; its type and data
    // are just replaced. The referenced storage is not written to.
    if (dest != src || !(dest->vt & VT_BYREF)) {
      if (HRESULT hr = VariantClear(dest); FAILED(hr)) return hr;
    }
    dest->vt = vt;
    dest->wReserved1 = dest->wReserved2 = dest->wReserved3 = 0;
    dest->ullVal = bits;
    return S_OK;
  }
  try {
    // Read through the reference into a plain value we own.
    VARIANT plain;
    VariantInit(&plain);
    HRESULT hr = VariantCopyInd(&plain, src);
    if (FAILED(hr)) return hr;
    VARIANT result;
    VariantInit(&result);
    hr = Convert(&result, plain, lcid, flags, vt, 0);
    VariantClear(&plain);
    if (FAILED(hr)) return hr;
    if (dest != src || !(dest->vt & VT_BYREF)) {
      hr = VariantClear(dest);
      if (FAILED(hr)) {
        // The converted value is still owned here and may hold a string or object, so it must be
        // released when it cannot be delivered.
        VariantClear(&result);
        return hr;
      }
    }
    // Moves ownership bit by bit. result must not be cleared afterwards, or dest would be left
    // with a freed string or a released object.
    std::memcpy(dest, &result, sizeof result);
    return S_OK;
  } catch (...) {
    // The string work can throw on a failed allocation, and an exception must not cross an
    // interface that reports by HRESULT.
    return E_OUTOFMEMORY;
  }
}

HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt) {
  return VariantChangeTypeEx(dest, src, LOCALE_USER_DEFAULT, flags, vt);
}

// ---- Point conversions ------------------------------------------------------------

namespace {

// Wraps the text in a temporary BSTR variant, converts it and picks the result through the member
// pointer, which has to match vt. *out is written only on success. The targets used are plain
// values, so r needs no clearing.
template <class T>
HRESULT FromStr(LPCOLESTR text, LCID lcid, ULONG flags, VARTYPE vt, T* out, T VARIANT::*field) {
  if (!text || !out) return E_INVALIDARG;
  VARIANT src;
  VariantInit(&src);
  src.vt = VT_BSTR;
  src.bstrVal = SysAllocString(text);
  if (!src.bstrVal) return E_OUTOFMEMORY;
  VARIANT r;
  VariantInit(&r);
  HRESULT hr = VariantChangeTypeEx(&r, &src, lcid, static_cast<USHORT>(flags), vt);
  SysFreeString(src.bstrVal);
  if (SUCCEEDED(hr)) *out = r.*field;
  return hr;
}

// The result starts as null, so a caller never sees an old pointer after a failure. On success the
// caller owns the string and frees it with SysFreeString.
HRESULT ToStr(VARIANT& src, LCID lcid, ULONG flags, BSTR* out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  VARIANT r;
  VariantInit(&r);
  // Only the two boolean flags are passed on to the general conversion. The date flags are dealt
  // with in this function.
  USHORT vflags = 0;
  if (flags & VARIANT_ALPHABOOL) vflags |= VARIANT_ALPHABOOL;
  if (flags & VARIANT_LOCALBOOL) vflags |= VARIANT_LOCALBOOL;
  HRESULT hr;
  // The general path formats dates with flags of 0, so a request for only the date or only the
  // time part must call the formatter directly. It needs the same range check that ScalarToText
  // makes.
  if (src.vt == VT_DATE && (flags & (VAR_DATEVALUEONLY | VAR_TIMEVALUEONLY))) {
    if (!DateInRange(src.date)) return DISP_E_OVERFLOW;
    r.vt = VT_BSTR;
    std::u16string s = FormatDateText(src.date, vx::FindVarLocale(lcid), flags);
    r.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    hr = r.bstrVal ? S_OK : E_OUTOFMEMORY;
  } else {
    hr = VariantChangeTypeEx(&r, &src, lcid, vflags, VT_BSTR);
  }
  if (SUCCEEDED(hr)) *out = r.bstrVal;
  return hr;
}

// Number to number, so the locale passed along has no effect on the result. Both member pointers
// must match their type codes, as nothing here verifies it.
template <class T>
HRESULT Between(VARTYPE fromVt, T value, T VARIANT::*fromField, VARTYPE toVt, auto* out, auto VARIANT::*toField) {
  if (!out) return E_INVALIDARG;
  VARIANT src;
  VariantInit(&src);
  src.vt = fromVt;
  src.*fromField = value;
  VARIANT r;
  VariantInit(&r);
  HRESULT hr = VariantChangeTypeEx(&r, &src, LOCALE_USER_DEFAULT, 0, toVt);
  if (SUCCEEDED(hr)) *out = r.*toField;
  return hr;
}

}  // namespace

HRESULT VarR8FromStr(LPCOLESTR t, LCID l, ULONG f, DOUBLE* o) { return FromStr(t, l, f, VT_R8, o, &VARIANT::dblVal); }
HRESULT VarR4FromStr(LPCOLESTR t, LCID l, ULONG f, FLOAT* o) { return FromStr(t, l, f, VT_R4, o, &VARIANT::fltVal); }
HRESULT VarI4FromStr(LPCOLESTR t, LCID l, ULONG f, LONG* o) { return FromStr(t, l, f, VT_I4, o, &VARIANT::lVal); }
HRESULT VarI2FromStr(LPCOLESTR t, LCID l, ULONG f, SHORT* o) { return FromStr(t, l, f, VT_I2, o, &VARIANT::iVal); }
HRESULT VarUI1FromStr(LPCOLESTR t, LCID l, ULONG f, BYTE* o) { return FromStr(t, l, f, VT_UI1, o, &VARIANT::bVal); }
HRESULT VarI8FromStr(LPCOLESTR t, LCID l, ULONG f, LONGLONG* o) { return FromStr(t, l, f, VT_I8, o, &VARIANT::llVal); }
HRESULT VarBoolFromStr(LPCOLESTR t, LCID l, ULONG f, VARIANT_BOOL* o) {
  return FromStr(t, l, f, VT_BOOL, o, &VARIANT::boolVal);
}
HRESULT VarDateFromStr(LPCOLESTR t, LCID l, ULONG f, DATE* o) { return FromStr(t, l, f, VT_DATE, o, &VARIANT::date); }
HRESULT VarCyFromStr(LPCOLESTR t, LCID l, ULONG f, CY* o) { return FromStr(t, l, f, VT_CY, o, &VARIANT::cyVal); }
HRESULT VarDecFromStr(LPCOLESTR t, LCID l, ULONG f, DECIMAL* o) {
  if (!t || !o) return E_INVALIDARG;
  VARIANT src;
  VariantInit(&src);
  src.vt = VT_BSTR;
  src.bstrVal = SysAllocString(t);
  VARIANT r;
  VariantInit(&r);
  HRESULT hr = VariantChangeTypeEx(&r, &src, l, static_cast<USHORT>(f), VT_DECIMAL);
  SysFreeString(src.bstrVal);
  if (SUCCEEDED(hr)) {
    *o = r.decVal;
    // This field overlays the variant's vt, so the copy carries the type code along. It is zeroed
    // to give the caller a clean DECIMAL.
    o->wReserved = 0;
  }
  return hr;
}

HRESULT VarBstrFromR8(DOUBLE v, LCID l, ULONG f, BSTR* o) {
  VARIANT s;
  VariantInit(&s);
  s.vt = VT_R8;
  s.dblVal = v;
  return ToStr(s, l, f, o);
}
HRESULT VarBstrFromR4(FLOAT v, LCID l, ULONG f, BSTR* o) {
  VARIANT s;
  VariantInit(&s);
  s.vt = VT_R4;
  s.fltVal = v;
  return ToStr(s, l, f, o);
}
HRESULT VarBstrFromI4(LONG v, LCID l, ULONG f, BSTR* o) {
  VARIANT s;
  VariantInit(&s);
  s.vt = VT_I4;
  s.lVal = v;
  return ToStr(s, l, f, o);
}
HRESULT VarBstrFromI8(LONGLONG v, LCID l, ULONG f, BSTR* o) {
  VARIANT s;
  VariantInit(&s);
  s.vt = VT_I8;
  s.llVal = v;
  return ToStr(s, l, f, o);
}
HRESULT VarBstrFromBool(VARIANT_BOOL v, LCID l, ULONG f, BSTR* o) {
  VARIANT s;
  VariantInit(&s);
  s.vt = VT_BOOL;
  s.boolVal = v;
  return ToStr(s, l, f, o);
}
HRESULT VarBstrFromDate(DATE v, LCID l, ULONG f, BSTR* o) {
  VARIANT s;
  VariantInit(&s);
  s.vt = VT_DATE;
  s.date = v;
  return ToStr(s, l, f, o);
}
HRESULT VarBstrFromCy(CY v, LCID l, ULONG f, BSTR* o) {
  VARIANT s;
  VariantInit(&s);
  s.vt = VT_CY;
  s.cyVal = v;
  return ToStr(s, l, f, o);
}
HRESULT VarBstrFromDec(const DECIMAL* v, LCID l, ULONG f, BSTR* o) {
  if (!v) return E_INVALIDARG;
  VARIANT s;
  s.decVal = *v;
  // Must follow the assignment to decVal, which overwrites vt. That assignment also fills the
  // variant, so no VariantInit is needed.
  s.vt = VT_DECIMAL;
  return ToStr(s, l, f, o);
}

HRESULT VarI4FromR8(DOUBLE v, LONG* o) { return Between(VT_R8, v, &VARIANT::dblVal, VT_I4, o, &VARIANT::lVal); }
HRESULT VarI2FromR8(DOUBLE v, SHORT* o) { return Between(VT_R8, v, &VARIANT::dblVal, VT_I2, o, &VARIANT::iVal); }
HRESULT VarI8FromR8(DOUBLE v, LONGLONG* o) { return Between(VT_R8, v, &VARIANT::dblVal, VT_I8, o, &VARIANT::llVal); }
// The double is scaled to ten-thousandths, so 2.5 is returned with int64 equal to 25000.
// VarR8FromCy undoes the scaling.
HRESULT VarCyFromR8(DOUBLE v, CY* o) { return Between(VT_R8, v, &VARIANT::dblVal, VT_CY, o, &VARIANT::cyVal); }
HRESULT VarR8FromCy(CY v, DOUBLE* o) { return Between(VT_CY, v, &VARIANT::cyVal, VT_R8, o, &VARIANT::dblVal); }
HRESULT VarDecFromR8(DOUBLE v, DECIMAL* o) {
  if (!o) return E_INVALIDARG;
  VARIANT s;
  VariantInit(&s);
  s.vt = VT_R8;
  s.dblVal = v;
  VARIANT r;
  VariantInit(&r);
  HRESULT hr = VariantChangeType(&r, &s, 0, VT_DECIMAL);
  if (SUCCEEDED(hr)) {
    *o = r.decVal;
    o->wReserved = 0;
  }
  return hr;
}
HRESULT VarR8FromDec(const DECIMAL* v, DOUBLE* o) {
  if (!v || !o) return E_INVALIDARG;
  VARIANT s;
  s.decVal = *v;
  s.vt = VT_DECIMAL;
  VARIANT r;
  VariantInit(&r);
  HRESULT hr = VariantChangeType(&r, &s, 0, VT_R8);
  if (SUCCEEDED(hr)) *o = r.dblVal;
  return hr;
}
HRESULT VarDecFromI8(LONGLONG v, DECIMAL* o) {
  if (!o) return E_INVALIDARG;
  std::memset(o, 0, sizeof *o);
  // Negating in unsigned arithmetic also covers the smallest value: -9223372036854775808 gives the
  // magnitude 9223372036854775808, which a signed negation could not represent. The scale stays 0
  // from the memset.
  unsigned long long mag = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  o->Lo64 = mag;
  o->sign = v < 0 ? DECIMAL_NEG : 0;
  return S_OK;
}

// ---- Dates and calendar fields ------------------------------------------------------

INT VariantTimeToSystemTime(DOUBLE date, LPSYSTEMTIME st) {
  if (!st) return FALSE;
  DateParts p{};
  // Returns FALSE without touching st when the date cannot be split into parts.
  if (!PartsFromDate(date, &p)) return FALSE;
  st->wYear = static_cast<WORD>(p.year);
  st->wMonth = static_cast<WORD>(p.month);
  st->wDay = static_cast<WORD>(p.day);
  // The date value has no weekday of its own, so it is computed from the calendar day.
  st->wDayOfWeek = static_cast<WORD>(
      vx::DayOfWeek(vx::DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day))));
  st->wHour = static_cast<WORD>(p.hour);
  st->wMinute = static_cast<WORD>(p.minute);
  st->wSecond = static_cast<WORD>(p.second);
  // The date is split only down to whole seconds, so milliseconds do not survive a round trip
  // through this function.
  st->wMilliseconds = 0;
  return TRUE;
}

INT SystemTimeToVariantTime(LPSYSTEMTIME st, DOUBLE* date) {
  if (!st || !date) return FALSE;
  // wDayOfWeek is not read; the date follows from the other fields alone.
  DateParts p{st->wYear, st->wMonth, st->wDay, st->wHour, st->wMinute, st->wSecond};
  double d = 0;
  if (st->wMilliseconds > 999 || !DateFromParts(p, &d)) return FALSE;
  // A day has 86400000 milliseconds. In a negative date the fraction still counts forward in time
  // but is written away from zero: -1.25 is 06:00 on day -1. Later times therefore need a
  // subtraction.
  double ms = st->wMilliseconds / 86400000.0;
  *date = d >= 0 ? d + ms : d - ms;
  return TRUE;
}

// ---- Comparison -------------------------------------------------------------------------

namespace {
// Sign of a - b for exact numbers.
int CompareExact(const DecNum& a, const DecNum& b) {
  // With a zero or with different signs, the signs alone decide. The result may be 2 or -2, so
  // callers should use only its sign.
  if (a.IsZero() || b.IsZero() || a.neg != b.neg) {
    int sa = a.IsZero() ? 0 : a.neg ? -1 : 1, sb = b.IsZero() ? 0 : b.neg ? -1 : 1;
    return sa - sb;
  }
  // Digit count plus exponent gives the position of the leading digit. 1.5 (15, exponent -1) and 2
  // (2, exponent 0) both give 1, and comparing "15" with "2" as text then ranks 1.5 lower. This
  // needs digit strings without leading or trailing zeros.
  long ma = static_cast<long>(a.digits.size()) + a.exp, mb = static_cast<long>(b.digits.size()) + b.exp;
  int mag = ma != mb ? (ma < mb ? -1 : 1) : a.digits.compare(b.digits) < 0 ? -1 : a.digits == b.digits ? 0 : 1;
  // Of two negative numbers, the one with the larger magnitude is the smaller.
  return a.neg ? -mag : mag;
}
}  // namespace

// Compares owned copies with references followed, so neither argument is changed. The outcome is a
// VARCMP_ code, or an error for types that have no order here, such as objects.
HRESULT VarCmp(const VARIANT* left, const VARIANT* right, LCID lcid, ULONG flags) {
  if (!left || !right) return E_INVALIDARG;
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  // Both variants were initialized first, so clearing them is valid whichever copy failed.
  if (FAILED(VariantCopyInd(&a, left)) || FAILED(VariantCopyInd(&b, right))) {
    VariantClear(&a);
    VariantClear(&b);
    return DISP_E_TYPEMISMATCH;
  }
  HRESULT result = DISP_E_TYPEMISMATCH;
  auto order = [](auto x, auto y) -> HRESULT { return x < y ? VARCMP_LT : x > y ? VARCMP_GT : VARCMP_EQ; };
  // A NULL on either side decides the outcome before any value is looked at, even when both are
  // NULL.
  if (a.vt == VT_NULL || b.vt == VT_NULL) {
    result = VARCMP_NULL;
  } else if ((a.vt == VT_BSTR || a.vt == VT_EMPTY) && (b.vt == VT_BSTR || b.vt == VT_EMPTY)) {
    // EMPTY takes part as empty text here, but against a number it is read as 0 further down.
    std::u16string sa(BstrView(a.vt == VT_BSTR ? a.bstrVal : nullptr));
    std::u16string sb(BstrView(b.vt == VT_BSTR ? b.bstrVal : nullptr));
    // The exact comparison goes by code units over the full length. The one that ignores case sees
    // terminated strings and so stops at an embedded zero character.
    int c = (flags & NORM_IGNORECASE) ? WStrCmpI(sa.c_str(), sb.c_str()) : sa.compare(sb);
    result = order(c, 0);
  } else if (a.vt == VT_BSTR || b.vt == VT_BSTR) {
    Number n;
    const VARIANT& other = a.vt == VT_BSTR ? b : a;
    // The text is not parsed: "5" ranks above 10 simply because it is text. ReadNumber serves only
    // to check that the other side is a number.
    if (ReadNumber(other, &n)) result = a.vt == VT_BSTR ? VARCMP_GT : VARCMP_LT;  // a number sorts before a text
  } else {
    Number na, nb;
    if (ReadNumber(a, &na) && ReadNumber(b, &nb)) {
      if (na.kind == Number::Int && nb.kind == Number::Int) {
        // Integers are compared without a detour through double, which could not tell
        // 9007199254740993 from 9007199254740992. Booleans come here as -1 and 0, so True sorts
        // before False.
        result = order(na.i, nb.i);
      } else if (na.kind != Number::Real && nb.kind != Number::Real) {
        // An integer is lifted to a decimal, so comparison with currency or DECIMAL stays exact.
        result = order(CompareExact(na.kind == Number::Int ? DecNumFromInt(na.i) : na.d,
                                    nb.kind == Number::Int ? DecNumFromInt(nb.i) : nb.d),
                       0);
      } else {
        // Once either side is floating, both are compared as doubles, and an exact operand is
        // limited to that precision.
        double x = 0, y = 0;
        NumberToReal(na, &x);
        NumberToReal(nb, &y);
        result = order(x, y);
      }
    }
  }
  (void)lcid;
  // The copies may own strings or object references, so all outcomes after the copying run through
  // this cleanup.
  VariantClear(&a);
  VariantClear(&b);
  return result;
}
