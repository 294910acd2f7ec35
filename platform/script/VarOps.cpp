/*
 * Carries out a script's operators and type conversions on VARIANT values, returning 0 or an error
 * number. An operator first passes each operand through Scalar, which follows references and
 * object default values and points either into the operand or into a temporary held by the caller.
 * GetNum then sorts the value into a numeric class, or GetBits does so for the logical operators,
 * and the Put and Set helpers store the result in the type that class calls for. ConvertTo serves
 * declared types and StoreThroughRef. Results are worked out before the destination is released,
 * so the destination may also be an operand.
 */
#include "platform/script/VarOps.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/base/Utf16.h"
#include "platform/script/Arrays.h"
#include "platform/script/DateTime.h"
#include "platform/script/Decimal.h"
#include "platform/script/Errors.h"
#include "platform/script/Limits.h"

namespace vx::script {
namespace {

// Numeric classes in widening order; Currency and Date are handled apart.
enum Cls : int { kByte = 1, kInt = 2, kLong = 3, kSingle = 4, kDouble = 5, kCur = 6, kDate = 7 };

// A number with its class. Classes up to kLong and kCur use i, the others use d, and GetNum fills
// just the one that applies. Read d or i directly only after testing cls; AsDouble picks the right
// field for every class.
struct Num {
  int cls = kInt;
  int64_t i = 0;  // Byte/Int/Long: the value; Cur: ten-thousandths
  double d = 0;   // Single/Double/Date
  double AsDouble() const {
    if (cls <= kLong) return static_cast<double>(i);
    // i counts ten-thousandths here: 12.5 is held as 125000 and comes back as 12.5.
    if (cls == kCur) return static_cast<double>(i) / 10000.0;
    return d;
  }
};

// GetNum and the integer results use this as the limit of a Long; anything beyond it becomes a
// Double or an Overflow.
bool FitsI32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Turns TextIsNumeric's yes or no into an error number. Blank text is not numeric, so it gives a
// type mismatch and not 0.
int ParseNumberText(std::u16string_view s, double* out) {
  if (!TextIsNumeric(s, out)) return kErrTypeMismatch;
  return 0;
}

// s must be a resolved scalar (no reference, no object).
int GetNum(const VARIANT& s, Num* n) {
  switch (s.vt) {
    // Empty counts as the Integer 0, so Empty plus an Integer stays an Integer.
    case VT_EMPTY: n->cls = kInt; n->i = 0; return 0;
    // True is -1, all bits set, so that the bitwise operators agree with the logical ones.
    case VT_BOOL: n->cls = kInt; n->i = s.boolVal ? -1 : 0; return 0;
    case VT_UI1: n->cls = kByte; n->i = s.bVal; return 0;
    case VT_I1: n->cls = kInt; n->i = s.cVal; return 0;
    case VT_I2: n->cls = kInt; n->i = s.iVal; return 0;
    // Unsigned 16-bit values go to Long because 65535 does not fit an Integer.
    case VT_UI2: n->cls = kLong; n->i = s.uiVal; return 0;
    case VT_I4: n->cls = kLong; n->i = s.lVal; return 0;
    case VT_INT: n->cls = kLong; n->i = s.intVal; return 0;
    // No class exists for these widths, so the value becomes a Long if it fits 32 signed bits and
    // a Double otherwise: a VT_UI4 of 3000000000 is a Double. This keeps i within 32 bits for the
    // integer classes, which Arith's 64-bit products and ToLong's final cast rely on.
    case VT_UI4:
    case VT_UINT:
    case VT_I8:
    case VT_UI8: {
      int64_t v;
      if (s.vt == VT_UI8) {
        // Tested before the cast to int64_t, which would turn such a value negative.
        if (s.ullVal > static_cast<uint64_t>(INT64_MAX)) {
          n->cls = kDouble;
          n->d = static_cast<double>(s.ullVal);
          return 0;
        }
        v = static_cast<int64_t>(s.ullVal);
      } else {
        v = s.vt == VT_I8 ? s.llVal : static_cast<int64_t>(s.ulVal);
      }
      if (FitsI32(v)) {
        n->cls = kLong;
        n->i = v;
      } else {
        n->cls = kDouble;
        n->d = static_cast<double>(v);
      }
      return 0;
    }
    case VT_R4: n->cls = kSingle; n->d = s.fltVal; return 0;
    case VT_R8: n->cls = kDouble; n->d = s.dblVal; return 0;
    // The raw count of ten-thousandths is taken over unchanged, so no digits are lost on the way
    // in.
    case VT_CY: n->cls = kCur; n->i = s.cyVal.int64; return 0;
    case VT_DATE: n->cls = kDate; n->d = s.date; return 0;
    case VT_DECIMAL: {
      double d = 0;
      if (FAILED(VarR8FromDec(&s.decVal, &d))) return kErrOverflow;
      n->cls = kDouble;
      n->d = d;
      return 0;
    }
    // Numeric text is a Double whatever it looks like: "3" * 4 gives the Double 12, not an
    // Integer.
    case VT_BSTR: {
      double d = 0;
      if (int e = ParseNumberText(StrView(s.bstrVal), &d)) return e;
      n->cls = kDouble;
      n->d = d;
      return 0;
    }
    case VT_NULL: return kErrInvalidUseOfNull;
    default: return kErrTypeMismatch;
  }
}

// Puts an integer result of class cls (Byte, Int, Long), widening on overflow
// (Overflow instead for typed operands).
int PutInteger(int64_t r, int cls, VARIANT* out, bool typed = false) {
  // Each branch tries the next wider type. Byte 200 + 100 is 300, which fails here and becomes an
  // Integer; Integer 30000 + 10000 becomes the Long 40000; Long 2147483647 + 1 becomes a Double.
  // With typed set, the first misfit is an Overflow and out stays untouched.
  if (cls == kByte && r >= 0 && r <= 255) {
    Release(*out);
    out->vt = VT_UI1;
    out->bVal = static_cast<BYTE>(r);
  } else if (typed && cls == kByte) {
    return kErrOverflow;
  } else if (cls <= kInt && r >= INT16_MIN && r <= INT16_MAX) {
    SetI2(*out, static_cast<SHORT>(r));
  } else if (typed && cls == kInt) {
    return kErrOverflow;
  } else if (FitsI32(r)) {
    SetI4(*out, static_cast<LONG>(r));
  } else if (typed) {
    return kErrOverflow;
  } else {
    SetR8(*out, static_cast<double>(r));
  }
  return 0;
}

// Infinity and NaN never reach a script through here; an operation that yields one reports
// Overflow and leaves out as it was.
int PutDouble(double r, VARIANT* out) {
  if (!std::isfinite(r)) return kErrOverflow;
  SetR8(*out, r);
  return 0;
}

// Gives n as Currency's ten-thousandths: a Long 12 becomes 120000. A value that is Currency
// already skips the Double, which holds only about 15 to 17 digits.
int ToCurUnits(const Num& n, int64_t* out) {
  if (n.cls == kCur) {
    *out = n.i;
    return 0;
  }
  // The range is tested in double before the cast, since casting a value outside int64_t is
  // undefined. The test is written as a negated "inside", so a NaN, for which both comparisons are
  // false, is rejected too.
  double v = n.AsDouble() * 10000.0;
  if (!(v > -9.2233720368547758e18 && v < 9.2233720368547758e18)) return kErrOverflow;
  *out = static_cast<int64_t>(std::nearbyint(v));
  return 0;
}

// Rounds to the nearest whole number, halves going to the even neighbour in the default rounding
// mode: 2.5 gives 2 and 3.5 gives 4. The first range test is made in double so that the cast to
// int64_t is defined; the second is exact.
int RoundToI64(double d, int64_t lo, int64_t hi, int64_t* out) {
  if (std::isnan(d)) return kErrOverflow;
  double r = std::nearbyint(d);
  if (r < static_cast<double>(lo) - 0.5 || r > static_cast<double>(hi) + 0.5) return kErrOverflow;
  int64_t v = static_cast<int64_t>(r);
  if (v < lo || v > hi) return kErrOverflow;
  *out = v;
  return 0;
}

// Whole-number value of n within the range of a Long. Integer classes pass straight through, as
// GetNum has already bounded them.
int NumToLong(const Num& n, int64_t* out) {
  if (n.cls <= kLong) {
    *out = n.i;
    return 0;
  }
  if (n.cls == kCur) {
    // Round ten-thousandths to whole units, half to even.
    int64_t q = n.i / 10000, r = n.i % 10000;
    // With 2.5 the quotient is 2 and the rest 5000; 2 is even, so it stays 2. With 3.5 the
    // quotient 3 is odd and goes up to 4. Division truncates toward zero, so negative amounts have
    // a negative rest and take the next line: -3.5 gives -4.
    if (r > 5000 || (r == 5000 && (q & 1))) ++q;
    if (r < -5000 || (r == -5000 && (q & 1))) --q;
    if (!FitsI32(q)) return kErrOverflow;
    *out = q;
    return 0;
  }
  return RoundToI64(n.d, INT32_MIN, INT32_MAX, out);
}

// Arith asks this to choose between joining and adding for the + operator.
bool IsStringLike(VARTYPE vt) { return vt == VT_BSTR; }

// Folds one UTF-16 unit for comparisons that ignore case. ASCII is done inline without a call; a
// surrogate pair is handled as two separate units.
char32_t FoldUnit(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? c + 32 : c;
  return WCharFold(c);
}

// Reads "true" or "false" in any case and with blanks around it, otherwise a number that is true
// unless 0. So " TRUE " and "2" are both true, while "yes" is a type mismatch.
int BoolFromText(std::u16string_view s, bool* out) {
  std::u16string t(s);
  size_t b = t.find_first_not_of(u" \t");
  size_t e = t.find_last_not_of(u" \t");
  t = b == std::u16string::npos ? std::u16string() : t.substr(b, e - b + 1);
  std::u16string k;
  for (char16_t c : t) k += static_cast<char16_t>(FoldUnit(c));
  if (k == u"true") {
    *out = true;
    return 0;
  }
  if (k == u"false") {
    *out = false;
    return 0;
  }
  double d;
  if (TextIsNumeric(s, &d)) {
    *out = d != 0;
    return 0;
  }
  return kErrTypeMismatch;
}

// Number of integer-ish class for the logical operators: Boolean stays apart.
struct Bits {
  // Set only when the operand is a Boolean or the text of one. PutBits gives a Boolean result only
  // if both sides have it.
  bool isBool = false;
  int cls = kInt;
  int64_t v = 0;
};

// Reduces an operand to whole-number bits. Fractions are rounded by NumToLong, and classes wider
// than Integer count as Long, so 2.5 And 3 works on 2 and 3 and gives a Long.
int GetBits(const VARIANT& s, Bits* b) {
  if (s.vt == VT_BOOL) {
    b->isBool = true;
    b->cls = kInt;
    b->v = s.boolVal ? -1 : 0;
    return 0;
  }
  if (s.vt == VT_BSTR) {
    bool t;
    double d;
    // Numbers are tried before the words, so "1" is the Long 1 with a single bit set, while "True"
    // is a Boolean with all bits set.
    if (TextIsNumeric(StrView(s.bstrVal), &d)) {
      int64_t v;
      if (int e = RoundToI64(d, INT32_MIN, INT32_MAX, &v)) return e;
      b->cls = kLong;
      b->v = v;
      return 0;
    }
    if (int e = BoolFromText(StrView(s.bstrVal), &t)) return e;
    b->isBool = true;
    b->v = t ? -1 : 0;
    return 0;
  }
  Num n;
  if (int e = GetNum(s, &n)) return e;
  int64_t v;
  if (int e = NumToLong(n, &v)) return e;
  // Single, Double, Currency and Date were rounded into the range of a Long above, so Long is
  // their class from here on.
  b->cls = n.cls == kByte ? kByte : (n.cls == kInt ? kInt : kLong);
  b->v = v;
  return 0;
}

// Picks the result type from both operands and trims r to it first. A Boolean next to another type
// counts as an Integer. As r then fits its class, PutInteger cannot fail and its return value is
// not needed.
void PutBits(const Bits& a, const Bits& b, int64_t r, VARIANT* out) {
  if (a.isBool && b.isBool) {
    SetBool(*out, r != 0);
    return;
  }
  int cls = kLong;
  int ca = a.isBool ? kInt : a.cls, cb = b.isBool ? kInt : b.cls;
  if (ca == kByte && cb == kByte) {
    cls = kByte;
    // Complementing a Byte in 64 bits gives a negative number: Not 5 is -6, and the low eight bits
    // make it the Byte 250.
    r &= 0xFF;
  } else if (ca <= kInt && cb <= kInt) {
    cls = kInt;
    r = static_cast<int16_t>(r);
  } else {
    r = static_cast<int32_t>(r);
  }
  PutInteger(r, cls, out);
}

}  // namespace

// A copied array cost its elements and the texts they hold.
static void ChargeArrayCopy(SAFEARRAY* sa) {
  // Cost is one unit for 8 elements plus one for 64 characters of text: 800 strings with 6400
  // characters in all cost 100 + 100. Only strings held directly or in Variant elements are
  // counted, not the contents of nested arrays.
  if (!sa) return;
  const uint64_t n = ArrayElementCount(sa);
  uint64_t texts = 0;
  if (sa->pvData && (sa->fFeatures & FADF_BSTR)) {
    const BSTR* e = static_cast<const BSTR*>(sa->pvData);
    for (uint64_t i = 0; i < n; ++i) texts += SysStringLen(e[i]);
  } else if (sa->pvData && (sa->fFeatures & FADF_VARIANT)) {
    const VARIANT* e = static_cast<const VARIANT*>(sa->pvData);
    for (uint64_t i = 0; i < n; ++i)
      if (e[i].vt == VT_BSTR) texts += SysStringLen(e[i].bstrVal);
  }
  ChargeWork(n / 8 + texts / 64);
}

// The new string is allocated before v is released, so v keeps its old value on failure and s may
// be a view of v's own text.
int SetString(VARIANT& v, std::u16string_view s) {
  ChargeText(s.size());
  BSTR b = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  if (!b) return kErrOutOfMemory;
  SetBstr(v, b);
  return 0;
}

namespace {

// Bytes of a value type that is copied as it is (0 for any other).
size_t PlainScalarWidth(VARTYPE vt) {
  // CopyValue takes the 0 as a sign that the type needs the automation layer. The widths must
  // match the size of the VARIANT member for the type, as that many bytes are read through the
  // reference.
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
      return 8;
    default:
      return 0;
  }
}

// The elements of a ParamArray refer to the caller's arguments; a copy of the
// array holds their values, as the references belong to that call only.
int ValuesForReferences(SAFEARRAY* sa) {
  // Only Variant elements can be references; arrays of other types hold their values directly.
  if (!sa || ArrayElemType(sa) != VT_VARIANT) return 0;
  const uint64_t n = ArrayElementCount(sa);
  for (uint64_t i = 0; i < n; ++i) {
    auto* e = static_cast<VARIANT*>(ArrayNth(sa, i));
    if (!(e->vt & VT_BYREF)) continue;
    // The value is copied into a temporary first, because e still holds the reference being read.
    // On an error some elements may still be references, so the caller discards the whole array.
    Var v;
    if (int err = CopyValue(v, *e)) return err;
    e->vt = VT_EMPTY;
    MoveValue(*e, v);
  }
  return 0;
}

}  // namespace

// Takes the cheapest path that fits: plain values by assignment, strings and objects by hand,
// references to numbers by a direct read, and the rest through VariantCopyInd. On each path the
// new value is complete before dst is released, so src may be dst itself or lie in something dst
// owns.
int CopyValue(VARIANT& dst, const VARIANT& src) {
  const VARIANT& s = Deref(src);
  if (!(s.vt & VT_BYREF) && !OwnsResource(s.vt)) {
    // A local copy is needed because releasing dst sets its type to Empty, which would wipe the
    // source when both are the same VARIANT.
    VARIANT copy = s;
    Release(dst);
    dst = copy;
    return 0;
  }
  if (s.vt == VT_BSTR) {
    // A null string stays null and costs no allocation, since null already means the empty string.
    BSTR b = nullptr;
    if (s.bstrVal) {
      ChargeText(SysStringLen(s.bstrVal));
      b = SysAllocStringLen(s.bstrVal, SysStringLen(s.bstrVal));
      if (!b) return kErrOutOfMemory;
    }
    SetBstr(dst, b);
    return 0;
  }
  if (s.vt == VT_DISPATCH || s.vt == VT_UNKNOWN) {
    VARIANT copy = s;
    // The new reference is taken before dst is released. If dst held the last reference to the
    // same object, the other order would destroy it.
    if (copy.punkVal) copy.punkVal->AddRef();
    Release(dst);
    dst = copy;
    return 0;
  }
  // Nonzero only for a non-null reference to one of PlainScalarWidth's types. References to
  // strings, objects and arrays give 0 and go on to VariantCopyInd.
  if (const size_t width = (s.vt & VT_BYREF) && s.byref ? PlainScalarWidth(s.vt & ~VT_BYREF) : 0) {
    // A reference to a number (an argument passed by reference): the value is
    // read where it lies. Every call of a procedure with such a parameter comes here.
    VARIANT copy;
    copy.vt = static_cast<VARTYPE>(s.vt & ~VT_BYREF);
    // Clears the whole payload, as fewer than 8 bytes may be copied in and CopyScalar later moves
    // all 8.
    copy.llVal = 0;
    std::memcpy(&copy.llVal, s.byref, width);
    Release(dst);
    dst = copy;
    return 0;
  }
  // Copying into a temporary keeps dst intact if VariantCopyInd or the clean-up of the elements
  // fails.
  VARIANT tmp;
  tmp.vt = VT_EMPTY;
  HRESULT hr = VariantCopyInd(&tmp, &s);
  if (FAILED(hr)) return ErrorFromHresult(hr);
  if (tmp.vt & VT_ARRAY) {
    ChargeArrayCopy(tmp.parray);
    // The copied array may still contain references to a caller's variables, which must not
    // outlive that call.
    if (int e = ValuesForReferences(tmp.parray)) {
      Release(tmp);
      return e;
    }
  }
  MoveValue(dst, tmp);
  return 0;
}

// Follows Variant references to their end and moves the value in there; a typed reference converts
// the value to its own type first. Conversion comes before any change to the target, so a failed
// store leaves the variable with its old value.
int StoreThroughRef(const VARIANT& ref, VARIANT& value) {
  if (ref.vt == (VT_BYREF | VT_VARIANT)) {
    VARIANT* target = ref.pvarVal;
    if (!target) return kErrObjectNotSet;
    // The target is itself a reference, so the store goes on to what it refers to and does not
    // replace the reference.
    if (target->vt & VT_BYREF) return StoreThroughRef(*target, value);
    // Storing a variable into itself changes nothing and must not release it.
    if (target == &value) return 0;
    MoveValue(*target, value);
    return 0;
  }
  if (!(ref.vt & VT_BYREF) || !ref.byref) return kErrTypeMismatch;
  const VARTYPE base = ref.vt & static_cast<VARTYPE>(~VT_BYREF);
  Var conv;
  if (base & VT_ARRAY) {
    const VARIANT& s = Deref(value);
    if (!(s.vt & VT_ARRAY)) return kErrTypeMismatch;
    // The new array is copied before the old one is destroyed, because the value may be the very
    // array the reference points at.
    if (int e = CopyValue(conv, s)) return e;
    if (*ref.pparray) SafeArrayDestroy(*ref.pparray);
    *ref.pparray = conv.parray;
    // The target now owns the array. Marking conv empty keeps its destructor from freeing it;
    // strings and interfaces below are handed over the same way.
    conv.vt = VT_EMPTY;
    return 0;
  }
  // conv has exactly the type base after this, so each case below may read its matching member.
  if (int e = ConvertTo(value, base, &conv)) return e;
  switch (base) {
    case VT_I2: *ref.piVal = conv.iVal; break;
    case VT_I4: *ref.plVal = conv.lVal; break;
    case VT_R4: *ref.pfltVal = conv.fltVal; break;
    case VT_R8: *ref.pdblVal = conv.dblVal; break;
    case VT_BOOL: *ref.pboolVal = conv.boolVal; break;
    case VT_DATE: *ref.pdate = conv.date; break;
    case VT_CY: *ref.pcyVal = conv.cyVal; break;
    case VT_UI1: *ref.pbVal = conv.bVal; break;
    case VT_ERROR: *ref.pscode = conv.scode; break;
    case VT_BSTR:
      SysFreeString(*ref.pbstrVal);
      *ref.pbstrVal = conv.bstrVal;
      conv.vt = VT_EMPTY;
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      // The target owns one reference to its old object, given up here. conv's reference then
      // passes to the target without another AddRef.
      if (*ref.ppunkVal) (*ref.ppunkVal)->Release();
      *ref.ppunkVal = conv.punkVal;
      conv.vt = VT_EMPTY;
      break;
    default: return kErrUnsupportedType;
  }
  return 0;
}

// Gets an object's default member by calling DISPID_VALUE without arguments. Property and method
// are both allowed, as an object may offer the member as either.
int DefaultValue(IDispatch* d, VARIANT* out) {
  if (!d) return kErrObjectNotSet;
  DISPPARAMS dp{nullptr, nullptr, 0, 0};
  // Kept apart from out, because out may hold the object being called and must not be released
  // during the call.
  Var result;
  EXCEPINFO ei;
  // The callee fills these fields only when it raises an exception. Zeroing them lets the strings
  // be freed below on every path, since SysFreeString accepts null.
  std::memset(&ei, 0, sizeof ei);
  UINT argErr = 0;
  HRESULT hr = d->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &dp,
                         &result, &ei, &argErr);
  SysFreeString(ei.bstrSource);
  SysFreeString(ei.bstrDescription);
  SysFreeString(ei.bstrHelpFile);
  if (FAILED(hr)) return hr == DISP_E_EXCEPTION ? kErrAutomation : ErrorFromHresult(hr);
  MoveValue(*out, result);
  return 0;
}

// Resolves v to a value that is neither a reference nor an object. *out points into v or at tmp,
// so both must outlive its use. Arrays, Null and Error values pass through, and callers have to
// test for those themselves.
int Scalar(const VARIANT& v, VARIANT& tmp, const VARIANT** out) {
  const VARIANT* s = &Deref(v);
  if (s->vt & VT_BYREF) {
    if (int e = CopyValue(tmp, *s)) return e;
    s = &tmp;
  }
  // An object's default value may be another object, so the loop repeats, and the limit ends
  // cycles such as an object that returns itself. Seven objects in a row can be resolved; an
  // eighth gives a type mismatch.
  for (int hop = 0; hop < 8; ++hop) {
    if (s->vt == VT_DISPATCH) {
      // The object may live in tmp, so the result goes to a separate variable first. Moving it
      // into tmp afterwards releases the object, which is no longer needed by then.
      Var dv;
      if (int e = DefaultValue(s->pdispVal, &dv)) return e;
      MoveValue(tmp, dv);
      s = &tmp;
      continue;
    }
    if (s->vt == VT_UNKNOWN) {
      if (!s->punkVal) return kErrObjectNotSet;
      IDispatch* d = nullptr;
      if (FAILED(s->punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))) || !d)
        return kErrTypeMismatch;
      Var dv;
      int e = DefaultValue(d, &dv);
      // Gives back the reference QueryInterface added. This comes before the error test so that
      // both outcomes release it.
      d->Release();
      if (e) return e;
      MoveValue(tmp, dv);
      s = &tmp;
      continue;
    }
    *out = s;
    return 0;
  }
  return kErrTypeMismatch;
}

// Tells whether s is a number and, if value is not null, stores it. Blanks around the text are
// ignored. Text with an &H or &O prefix is read here, the rest by VarR8FromStr under the user's
// locale settings.
bool TextIsNumeric(std::u16string_view s, double* value) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == u' ' || s[b] == u'\t')) ++b;
  while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t')) --e;
  if (b == e) return false;
  std::u16string_view t = s.substr(b, e - b);
  // Three characters are the least that holds a prefix and one digit; a bare "&H" goes on to the
  // general parser.
  if (t.size() >= 3 && t[0] == u'&') {
    const char16_t k = t[1];
    const bool hex = k == u'H' || k == u'h';
    const bool oct = k == u'O' || k == u'o';
    if (hex || oct) {
      uint64_t v = 0;
      size_t i = 2;
      for (; i < t.size(); ++i) {
        char16_t c = t[i];
        int d;
        if (c >= u'0' && c <= u'9') {
          d = c - u'0';
        } else if (hex && c >= u'a' && c <= u'f') {
          d = c - u'a' + 10;
        } else if (hex && c >= u'A' && c <= u'F') {
          d = c - u'A' + 10;
        } else {
          break;
        }
        if (oct && d > 7) return false;
        v = v * (hex ? 16 : 8) + static_cast<uint64_t>(d);
        // Limits the number to 32 bits. Testing after every digit also keeps v from overflowing on
        // long input.
        if (v > 0xFFFFFFFFull) return false;
      }
      // Something other than a digit stopped the loop, as in "&H1G", so the text is not a number.
      if (i != t.size()) return false;
      // The bits are read as signed, 16 of them if the number fits and 32 otherwise. &HFFFF is -1
      // and &H8000 is -32768, but &H10000 is 65536 and &HFFFFFFFF is -1 again.
      if (value) *value = v <= 0xFFFF ? static_cast<int16_t>(v) : static_cast<int32_t>(static_cast<uint32_t>(v));
      return true;
    }
  }
  // VarR8FromStr needs a terminating null, which a view into a longer text does not have.
  std::u16string z(t);
  double d = 0;
  if (FAILED(VarR8FromStr(z.c_str(), LOCALE_USER_DEFAULT, 0, &d))) return false;
  if (value) *value = d;
  return true;
}

// Compares by UTF-16 unit, not by language rules, and the first difference decides. If one text
// begins with the other, the shorter is less: "abc" comes before "abcd". Text comparison folds
// case on both sides first.
int CompareText(std::u16string_view a, std::u16string_view b, bool textCompare) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char32_t x = a[i], y = b[i];
    if (textCompare) {
      x = FoldUnit(a[i]);
      y = FoldUnit(b[i]);
    }
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Applies one arithmetic operator. Equal integer types and two Doubles are answered at once; other
// operands are resolved, checked for Null, string joining and Decimal in that order, and then
// computed in the wider of their two classes. With typed set, an integer or Single result that
// does not fit is an Overflow where it would otherwise widen.
int Arith(BinOp op, const VARIANT& av, const VARIANT& bv, VARIANT* out, bool typed) {
  // Fast paths for the common integer and double cases.
  const VARIANT& a0 = Deref(av);
  const VARIANT& b0 = Deref(bv);
  if (a0.vt == b0.vt && (a0.vt == VT_I4 || a0.vt == VT_I2) && (op == BinOp::Add || op == BinOp::Sub || op == BinOp::Mul)) {
    // Two 32-bit values cannot overflow 64 bits in a sum, difference or product, so the true
    // result reaches PutInteger, which decides about widening.
    int64_t x = a0.vt == VT_I4 ? a0.lVal : a0.iVal;
    int64_t y = b0.vt == VT_I4 ? b0.lVal : b0.iVal;
    int64_t r = op == BinOp::Add ? x + y : op == BinOp::Sub ? x - y : x * y;
    return PutInteger(r, a0.vt == VT_I4 ? kLong : kInt, out, typed);
  }
  if (a0.vt == VT_R8 && b0.vt == VT_R8) {
    double x = a0.dblVal, y = b0.dblVal;
    switch (op) {
      case BinOp::Add: return PutDouble(x + y, out);
      case BinOp::Sub: return PutDouble(x - y, out);
      case BinOp::Mul: return PutDouble(x * y, out);
      case BinOp::Div:
        // 0 / 0 has no defined result and is an Overflow, while 5 / 0 is a division by zero.
        if (y == 0) return x == 0 || std::isnan(x) ? kErrOverflow : kErrDivByZero;
        return PutDouble(x / y, out);
      // Integer division, Mod and powers need rounding or operand checks and go through the
      // general code.
      default: break;
    }
  }

  Var ta, tb;
  const VARIANT* a;
  const VARIANT* b;
  if (int e = Scalar(av, ta, &a)) return e;
  if (int e = Scalar(bv, tb, &b)) return e;
  // Null makes the result Null, but not beside an array, which is a type error whatever the other
  // side is.
  if (a->vt == VT_NULL || b->vt == VT_NULL) {
    if ((a->vt & VT_ARRAY) || (b->vt & VT_ARRAY)) return kErrTypeMismatch;
    Release(*out);
    out->vt = VT_NULL;
    return 0;
  }
  if (op == BinOp::Add) {
    const bool sa = IsStringLike(a->vt), sb = IsStringLike(b->vt);
    // Two strings, or a string and Empty, are joined: "3" + "4" is "34". With a number on one side
    // the string converts instead, so "3" + 4 is the Double 7.
    if ((sa && (sb || b->vt == VT_EMPTY)) || (sb && a->vt == VT_EMPTY)) return Concat(*a, *b, out);
  }
  // The test depends on Add, Sub, Mul and Div coming before the other operators in BinOp.
  if (op <= BinOp::Div && TakesDecimal(*a, *b)) return DecimalArith(op, *a, *b, out);
  Num x, y;
  if (int e = GetNum(*a, &x)) return e;
  if (int e = GetNum(*b, &y)) return e;

  switch (op) {
    case BinOp::Add:
    case BinOp::Sub:
    case BinOp::Mul: {
      int cls = std::max(x.cls, y.cls);
      if (x.cls == kDate || y.cls == kDate) {
        double r;
        if (op == BinOp::Mul) {
          return PutDouble(x.AsDouble() * y.AsDouble(), out);
        }
        r = op == BinOp::Add ? x.AsDouble() + y.AsDouble() : x.AsDouble() - y.AsDouble();
        // The difference of two dates is a number of days, not a date. A date plus or minus a
        // plain number falls through and stays a date, provided it lies within the date range.
        if (op == BinOp::Sub && x.cls == kDate && y.cls == kDate) return PutDouble(r, out);
        if (!(r >= kMinDate && r <= kMaxDate)) return kErrOverflow;
        SetDate(*out, r);
        return 0;
      }
      // kCur is above kDouble in the class order, so max alone would choose Currency. A floating
      // operand makes the result a Double instead.
      if (cls == kCur && (x.cls == kSingle || x.cls == kDouble || y.cls == kSingle || y.cls == kDouble)) cls = kDouble;
      if (cls <= kLong) {
        int64_t r = op == BinOp::Add ? x.i + y.i : op == BinOp::Sub ? x.i - y.i : x.i * y.i;
        return PutInteger(r, cls, out, typed);
      }
      if (cls == kCur) {
        int64_t cx, cy, r;
        if (int e = ToCurUnits(x, &cx)) return e;
        if (int e = ToCurUnits(y, &cy)) return e;
        if (op == BinOp::Add) {
          if (__builtin_add_overflow(cx, cy, &r)) return kErrOverflow;
        } else if (op == BinOp::Sub) {
          if (__builtin_sub_overflow(cx, cy, &r)) return kErrOverflow;
        } else {
          // Both factors count ten-thousandths, so the product is 10000 times too large and can
          // need more than 64 bits. 1.5 * 2.5 is 15000 * 25000 = 375000000, divided by 10000 is
          // 37500, which is 3.75.
          __int128 p = static_cast<__int128>(cx) * cy;
          __int128 q = p / 10000, rem = p % 10000;
          // Halves go away from zero here: a rest of 5000 raises the quotient by one, and -5000
          // lowers it by one.
          if (rem >= 5000 || rem <= -5000) q += p < 0 ? -1 : 1;
          if (q > INT64_MAX || q < INT64_MIN) return kErrOverflow;
          r = static_cast<int64_t>(q);
        }
        Release(*out);
        out->vt = VT_CY;
        out->cyVal.int64 = r;
        return 0;
      }
      double r = op == BinOp::Add ? x.AsDouble() + y.AsDouble()
                 : op == BinOp::Sub ? x.AsDouble() - y.AsDouble()
                                    : x.AsDouble() * y.AsDouble();
      // The result is computed as a Double and narrowed only if a Single can hold it. A larger one
      // becomes a Double, or an Overflow for typed operands.
      if (cls == kSingle && std::fabs(r) <= FLT_MAX) {
        Release(*out);
        out->vt = VT_R4;
        out->fltVal = static_cast<float>(r);
        return 0;
      }
      if (cls == kSingle && typed) return kErrOverflow;
      return PutDouble(r, out);
    }
    case BinOp::Div: {
      double dx = x.AsDouble(), dy = y.AsDouble();
      if (dy == 0) return dx == 0 ? kErrOverflow : kErrDivByZero;
      double r = dx / dy;
      // A Single quotient needs a Single on one side and nothing wider on the other. Two integers
      // give a Double, so 7 / 2 is 3.5.
      const bool single = (x.cls == kSingle || y.cls == kSingle) && std::max(x.cls, y.cls) <= kSingle;
      if (single && std::fabs(r) <= FLT_MAX) {
        Release(*out);
        out->vt = VT_R4;
        out->fltVal = static_cast<float>(r);
        return 0;
      }
      return PutDouble(r, out);
    }
    case BinOp::IntDiv:
    case BinOp::Mod: {
      int64_t ix, iy;
      if (int e = NumToLong(x, &ix)) return e;
      if (int e = NumToLong(y, &iy)) return e;
      if (iy == 0) return kErrDivByZero;
      int64_t r = op == BinOp::IntDiv ? ix / iy : ix % iy;
      int cls = (x.cls == kByte && y.cls == kByte) ? kByte : (x.cls <= kInt && y.cls <= kInt) ? kInt : kLong;
      if (cls == kLong && !FitsI32(r)) return kErrOverflow;
      return PutInteger(r, cls, out, typed);
    }
    case BinOp::Pow: {
      double dx = x.AsDouble(), dy = y.AsDouble();
      // A negative base has a real result only for a whole exponent: (-2) ^ 3 is -8, while (-8) ^
      // 0.5 is an invalid call.
      if (dx < 0 && dy != std::floor(dy)) return kErrInvalidCall;
      if (dx == 0 && dy < 0) return kErrInvalidCall;
      return PutDouble(std::pow(dx, dy), out);
    }
    default: return kErrInternal;
  }
}

// Joins both operands as text. One Null counts as the empty string, two give Null. The result is
// built in a new string before out is released, so a variable may be appended to itself.
int Concat(const VARIANT& av, const VARIANT& bv, VARIANT* out) {
  Var ta, tb;
  const VARIANT* a;
  const VARIANT* b;
  if (int e = Scalar(av, ta, &a)) return e;
  if (int e = Scalar(bv, tb, &b)) return e;
  if (a->vt == VT_NULL && b->vt == VT_NULL) {
    Release(*out);
    out->vt = VT_NULL;
    return 0;
  }
  // sa and sb hold converted text that va and vb point into; operands that are strings already are
  // viewed in place without a copy.
  std::u16string sa, sb;
  std::u16string_view va, vb;
  if (a->vt == VT_BSTR) {
    va = StrView(a->bstrVal);
  } else if (a->vt != VT_NULL) {
    if (int e = ToText(*a, &sa)) return e;
    va = sa;
  }
  if (b->vt == VT_BSTR) {
    vb = StrView(b->bstrVal);
  } else if (b->vt != VT_NULL) {
    if (int e = ToText(*b, &sb)) return e;
    vb = sb;
  }
  // A String of an odd number of bytes (ChrB, MidB ...) joins byte by byte.
  const size_t oddA = a->vt == VT_BSTR ? SysStringByteLen(a->bstrVal) & 1 : 0;
  // StrView counts whole characters and so leaves out an odd last byte; this remembers that it has
  // to be added again.
  const size_t oddB = b->vt == VT_BSTR ? SysStringByteLen(b->bstrVal) & 1 : 0;
  const size_t total = va.size() + vb.size();
  if (total > Limits().maxText) return kErrStringSpace;
  ChargeText(total);
  if (oddA | oddB) {
    // With 3 bytes on the left and 2 on the right, na is 1 * 2 + 1 = 3 and nb is 2, and the result
    // has 5 bytes with no gap between the parts.
    const size_t na = va.size() * 2 + oddA, nb = vb.size() * 2 + oddB;
    std::string bytes(na + nb, '\0');
    if (na) std::memcpy(bytes.data(), va.data(), na);  // an odd last byte lies within the BSTR
    if (nb) std::memcpy(bytes.data() + na, vb.data(), nb);
    BSTR r = SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size()));
    if (!r) return kErrOutOfMemory;
    SetBstr(*out, r);
    return 0;
  }
  // Allocates the result at its final size, unfilled, so that each part is copied just once.
  BSTR r = SysAllocStringLen(nullptr, static_cast<UINT>(total));
  if (!r) return kErrOutOfMemory;
  if (!va.empty()) std::memcpy(r, va.data(), va.size() * sizeof(char16_t));
  if (!vb.empty()) std::memcpy(r + va.size(), vb.data(), vb.size() * sizeof(char16_t));
  SetBstr(*out, r);
  return 0;
}

// Two Booleans are answered directly. Otherwise the operator works bit by bit on whole numbers,
// with separate rules for Null. In each switch, an operator that is not listed is taken as Imp,
// except in the Null part, where it yields Null.
int Logical(BinOp op, const VARIANT& av, const VARIANT& bv, VARIANT* out) {
  const VARIANT& a0 = Deref(av);
  const VARIANT& b0 = Deref(bv);
  if (a0.vt == VT_BOOL && b0.vt == VT_BOOL) {
    const bool x = a0.boolVal != 0, y = b0.boolVal != 0;
    bool r;
    switch (op) {
      case BinOp::And: r = x && y; break;
      case BinOp::Or: r = x || y; break;
      case BinOp::Xor: r = x != y; break;
      case BinOp::Eqv: r = x == y; break;
      default: r = !x || y; break;
    }
    SetBool(*out, r);
    return 0;
  }
  Var ta, tb;
  const VARIANT* a;
  const VARIANT* b;
  if (int e = Scalar(av, ta, &a)) return e;
  if (int e = Scalar(bv, tb, &b)) return e;
  const bool na = a->vt == VT_NULL, nb = b->vt == VT_NULL;
  if (na || nb) {
    if (na && nb) {
      Release(*out);
      out->vt = VT_NULL;
      return 0;
    }
    // The side that is not Null must still convert, so text that is no number or truth word is an
    // error even beside Null.
    Bits o;
    if (int e = GetBits(na ? *b : *a, &o)) return e;
    // Null is "unknown": the result is known only where the other side decides it.
    bool decided = false;
    int64_t r = 0;
    switch (op) {
      // False And Null is False and True Or Null is True, whatever the unknown side might be. Only
      // 0 decides And, and only -1, all bits set, decides Or: 5 Or Null stays Null.
      case BinOp::And: decided = o.v == 0; r = 0; break;
      case BinOp::Or: decided = o.v == -1; r = -1; break;
      case BinOp::Imp:
        // With the unknown on the left, a true right side makes the implication true. With it on
        // the right, a false left side does.
        if (na) {
          decided = o.v == -1;
          r = -1;
        } else {
          decided = o.v == 0;
          r = -1;
        }
        break;
      default: break;
    }
    if (!decided) {
      Release(*out);
      out->vt = VT_NULL;
      return 0;
    }
    // The known operand stands in for both sides, so the result takes its type.
    PutBits(o, o, r, out);
    return 0;
  }
  Bits x, y;
  if (int e = GetBits(*a, &x)) return e;
  if (int e = GetBits(*b, &y)) return e;
  int64_t r;
  switch (op) {
    case BinOp::And: r = x.v & y.v; break;
    case BinOp::Or: r = x.v | y.v; break;
    case BinOp::Xor: r = x.v ^ y.v; break;
    case BinOp::Eqv: r = ~(x.v ^ y.v); break;
    // Implication bit by bit: a result bit is 0 only where x has a 1 and y a 0.
    default: r = ~x.v | y.v; break;
  }
  PutBits(x, y, r, out);
  return 0;
}

// Changes the sign and keeps the operand's type where it can. Text becomes a Double, as GetNum
// reads it that way.
int Negate(const VARIANT& av, VARIANT* out, bool typed) {
  Var t;
  const VARIANT* a;
  if (int e = Scalar(av, t, &a)) return e;
  if (a->vt == VT_NULL) {
    Release(*out);
    out->vt = VT_NULL;
    return 0;
  }
  if (a->vt == VT_DECIMAL) {
    DecimalNegate(a->decVal, out);
    return 0;
  }
  Num n;
  if (int e = GetNum(*a, &n)) return e;
  switch (n.cls) {
    case kByte:
    case kInt:
    // A Byte has no negative values, so -(Byte 5) is the Integer -5. Negating Integer -32768 gives
    // 32768, which widens to a Long, or overflows when typed. The negation itself is done in 64
    // bits and cannot overflow.
    case kLong: return PutInteger(-n.i, n.cls == kByte ? kInt : n.cls, out, typed);
    case kSingle:
      Release(*out);
      out->vt = VT_R4;
      out->fltVal = static_cast<float>(-n.d);
      return 0;
    case kCur:
      // The lowest 64-bit value has no positive counterpart, and negating it would be undefined.
      if (n.i == INT64_MIN) return kErrOverflow;
      Release(*out);
      out->vt = VT_CY;
      out->cyVal.int64 = -n.i;
      return 0;
    case kDate:
      if (!(-n.d >= kMinDate && -n.d <= kMaxDate)) return kErrOverflow;
      SetDate(*out, -n.d);
      return 0;
    default: return PutDouble(-n.d, out);
  }
}

// Complements every bit: Not 5 is -6. True is -1, so its complement is 0 and Not True is False.
int Not(const VARIANT& av, VARIANT* out) {
  Var t;
  const VARIANT* a;
  if (int e = Scalar(av, t, &a)) return e;
  if (a->vt == VT_NULL) {
    Release(*out);
    out->vt = VT_NULL;
    return 0;
  }
  Bits b;
  if (int e = GetBits(*a, &b)) return e;
  PutBits(b, b, ~b.v, out);
  return 0;
}

namespace {

// Gives -1, 0 or 1 for less, equal or greater. The integer form beside it avoids the detour
// through double, which would blur large Currency amounts.
int Sign3(double x, double y) { return x < y ? -1 : x > y ? 1 : 0; }
int Sign3(int64_t x, int64_t y) { return x < y ? -1 : x > y ? 1 : 0; }

// Two numbers: a Single against a Double compares at the Single's precision, a
// Currency against a Single or Double as Currency.
int CompareNums(const Num& x, const Num& y, int* cmp) {
  // Integers compare exactly, without conversion.
  if (x.cls <= kLong && y.cls <= kLong) {
    *cmp = Sign3(x.i, y.i);
  } else if ((x.cls == kCur) != (y.cls == kCur) && (x.cls == kCur ? y : x).cls >= kSingle &&
             (x.cls == kCur ? y : x).cls <= kDouble) {
    // Both sides become ten-thousandths, so a Double of 0.33333 equals the Currency 0.3333. A
    // floating value too large for Currency is reported as an Overflow.
    int64_t cx, cy;
    if (int e = ToCurUnits(x, &cx)) return e;
    if (int e = ToCurUnits(y, &cy)) return e;
    *cmp = Sign3(cx, cy);
  } else if (x.cls == kCur && y.cls == kCur) {
    *cmp = Sign3(x.i, y.i);
  } else if ((x.cls == kSingle && y.cls == kDouble) || (x.cls == kDouble && y.cls == kSingle)) {
    *cmp = Sign3(static_cast<double>(static_cast<float>(x.d)), static_cast<double>(static_cast<float>(y.d)));
  } else {
    *cmp = Sign3(x.AsDouble(), y.AsDouble());
  }
  return 0;
}

}  // namespace

// Sets *cmp to -1, 0 or 1, or sets *isNull when either side is Null. operands tells which sides
// are Variants, and this matters only when a string meets a value of another type.
int CompareValues(const VARIANT& av, const VARIANT& bv, bool textCompare, int* cmp, bool* isNull, int operands) {
  *cmp = 0;
  *isNull = false;
  const VARIANT& a0 = Deref(av);
  const VARIANT& b0 = Deref(bv);
  // Equal common types need no temporaries and no conversion, and give the same order as the
  // general code below.
  if (a0.vt == b0.vt) {
    switch (a0.vt) {
      case VT_I4: *cmp = a0.lVal < b0.lVal ? -1 : a0.lVal > b0.lVal; return 0;
      case VT_I2: *cmp = a0.iVal < b0.iVal ? -1 : a0.iVal > b0.iVal; return 0;
      case VT_R8: *cmp = a0.dblVal < b0.dblVal ? -1 : a0.dblVal > b0.dblVal; return 0;
      case VT_BSTR: *cmp = CompareText(StrView(a0.bstrVal), StrView(b0.bstrVal), textCompare); return 0;
      default: break;
    }
  }
  Var ta, tb;
  const VARIANT* a;
  const VARIANT* b;
  if (int e = Scalar(av, ta, &a)) return e;
  if (int e = Scalar(bv, tb, &b)) return e;
  if (a->vt == VT_NULL || b->vt == VT_NULL) {
    *isNull = true;
    return 0;
  }
  // Arrays and Error values have no order. The test comes after the Null test, so Null beside an
  // array yields Null.
  if ((a->vt & VT_ARRAY) || (b->vt & VT_ARRAY) || a->vt == VT_ERROR || b->vt == VT_ERROR) return kErrTypeMismatch;
  const bool sa = a->vt == VT_BSTR, sb = b->vt == VT_BSTR;
  if (sa || sb) {
    if (sa && sb) {
      *cmp = CompareText(StrView(a->bstrVal), StrView(b->bstrVal), textCompare);
      return 0;
    }
    const VARIANT* str = sa ? a : b;
    const VARIANT* other = sa ? b : a;
    // The flags are given by position, so they have to be matched to whichever side holds the
    // string.
    const bool strVariant = (operands & (sa ? kLeftVariant : kRightVariant)) != 0;
    const bool otherVariant = (operands & (sa ? kRightVariant : kLeftVariant)) != 0;
    int c;  // the string against the other side
    if (other->vt == VT_EMPTY) {
      // Beside a string, Empty counts as the empty string and not as 0.
      c = CompareText(StrView(str->bstrVal), std::u16string_view(), textCompare);
    } else if (strVariant && otherVariant) {
      // Two Variants, one a number: the number is the smaller.
      Num n;
      // The number's value plays no part in the order; the call only makes a type that is no
      // number an error.
      if (int e = GetNum(*other, &n)) return e;
      c = 1;
    } else if (!strVariant && otherVariant) {
      // A declared String against a Variant: as text.
      std::u16string t;
      // The string "10" against a Variant holding 9 compares "1" with "9" first, so the string is
      // less. Against a declared number below, 10 is greater than 9.
      if (int e = ToText(*other, &t)) return e;
      c = CompareText(StrView(str->bstrVal), t, textCompare);
    } else {
      // A declared number: the string converts to it (a date for a date).
      Num n, sn;
      if (int e = GetNum(*other, &n)) return e;
      if (n.cls == kDate) {
        sn.cls = kDate;
        // ToDate accepts date text as well as numbers, whereas GetNum would reject text such as a
        // written date.
        if (int e = ToDate(*str, &sn.d)) return e;
      } else if (int e = GetNum(*str, &sn)) {
        return e;
      }
      if (int e = CompareNums(sn, n, &c)) return e;
    }
    *cmp = sa ? c : -c;
    return 0;
  }
  if (TakesDecimal(*a, *b)) return DecimalCompare(*a, *b, cmp);
  Num x, y;
  if (int e = GetNum(*a, &x)) return e;
  if (int e = GetNum(*b, &y)) return e;
  return CompareNums(x, y, cmp);
}

// Turns the three-way order into the Boolean for one operator. A Null operand gives Null, not
// False. An operator that is not listed is taken as "greater or equal".
int Compare(BinOp op, const VARIANT& a, const VARIANT& b, bool textCompare, VARIANT* out, int operands) {
  int c;
  bool isNull;
  if (int e = CompareValues(a, b, textCompare, &c, &isNull, operands)) return e;
  if (isNull) {
    Release(*out);
    out->vt = VT_NULL;
    return 0;
  }
  bool r;
  switch (op) {
    case BinOp::Eq: r = c == 0; break;
    case BinOp::Ne: r = c != 0; break;
    case BinOp::Lt: r = c < 0; break;
    case BinOp::Gt: r = c > 0; break;
    case BinOp::Le: r = c <= 0; break;
    default: r = c >= 0; break;
  }
  SetBool(*out, r);
  return 0;
}

namespace {

// Matches one pattern element at p against c; sets *len to the element's length.
// Returns -1 for a malformed element.
int MatchOne(std::u16string_view p, size_t pi, char16_t c, bool text, size_t* len) {
  // Returns 1 for a match and 0 for none. '*' is not handled here, as LikeMatch takes it out
  // before calling.
  char16_t pc = p[pi];
  if (pc == u'?') {
    *len = 1;
    return 1;
  }
  if (pc == u'#') {
    *len = 1;
    return c >= u'0' && c <= u'9';
  }
  if (pc == u'[') {
    size_t end = pi + 1;
    bool negate = false;
    if (end < p.size() && p[end] == u'!') {
      negate = true;
      ++end;
    }
    size_t start = end;
    // A ']' right after the opening may not close an empty list.
    while (end < p.size() && p[end] != u']') ++end;
    if (end >= p.size()) return -1;
    *len = end - pi + 1;
    bool hit = false;
    const char32_t fc = text ? FoldUnit(c) : c;
    for (size_t i = start; i < end; ++i) {
      char32_t lo = text ? FoldUnit(p[i]) : p[i];
      // A '-' makes a range only with a character on both sides inside the list. In "[a-]" it
      // stands for itself, and so does 'a'.
      if (i + 2 < end && p[i + 1] == u'-') {
        char32_t hi = text ? FoldUnit(p[i + 2]) : p[i + 2];
        if (hi < lo) return -1;
        if (fc >= lo && fc <= hi) hit = true;
        // Together with the loop's own step this skips the low end, the dash and the high end.
        i += 2;
      } else if (fc == lo) {
        hit = true;
      }
    }
    return hit != negate;
  }
  *len = 1;
  if (text) return FoldUnit(pc) == FoldUnit(c);
  return pc == c;
}

// Checks up front that every '[' is closed, so that such a pattern is an error for any text.
// Without this it would go unnoticed when the text ends or fails to match before the matcher gets
// there.
bool PatternValid(std::u16string_view p) {
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == u'[') {
      size_t end = p.find(u']', i + 1);
      if (end == std::u16string_view::npos) return false;
      i = end;
    }
  }
  return true;
}

}  // namespace

// Returns 1 for a match, 0 for none and -1 for a malformed pattern. Only the latest '*' is
// remembered, as letting an earlier one take more characters cannot find a match that the latest
// one misses.
int LikeMatch(std::u16string_view s, std::u16string_view p, bool text) {
  if (!PatternValid(p)) return -1;
  size_t si = 0, pi = 0;
  size_t starP = std::u16string_view::npos, starS = 0;
  uint64_t steps = 0;
  // Backtracking over '*' may try the pattern at every position.
  struct Charge {
    uint64_t& n;
    // As a destructor this charges the steps on every way out of the function, including the early
    // returns.
    ~Charge() { ChargeWork(n / 64); }
  } charge{steps};
  while (si < s.size()) {
    ++steps;
    if (pi < p.size() && p[pi] == u'*') {
      // The '*' takes no characters at first; starS records where the text stood, and a later
      // mismatch lets it take one more.
      starP = pi++;
      starS = si;
      continue;
    }
    if (pi < p.size()) {
      size_t len = 1;
      int m = MatchOne(p, pi, s[si], text, &len);
      if (m < 0) return -1;
      if (m) {
        ++si;
        pi += len;
        continue;
      }
    }
    if (starP != std::u16string_view::npos) {
      // For "abcbd" against "*bd", 'b' matches at index 1 but 'c' is not 'd'. The '*' then takes
      // more until the pattern is tried at index 3, where "bd" fits.
      pi = starP + 1;
      si = ++starS;
      continue;
    }
    return 0;
  }
  while (pi < p.size() && p[pi] == u'*') ++pi;
  return pi == p.size() ? 1 : 0;
}

// Null on either side gives Null. Other values are matched as text, so the number 12 is like "1#".
int Like(const VARIANT& av, const VARIANT& bv, bool textCompare, VARIANT* out) {
  Var ta, tb;
  const VARIANT* a;
  const VARIANT* b;
  if (int e = Scalar(av, ta, &a)) return e;
  if (int e = Scalar(bv, tb, &b)) return e;
  if (a->vt == VT_NULL || b->vt == VT_NULL) {
    Release(*out);
    out->vt = VT_NULL;
    return 0;
  }
  std::u16string s, p;
  if (int e = ToText(*a, &s)) return e;
  if (int e = ToText(*b, &p)) return e;
  int m = LikeMatch(s, p, textCompare);
  if (m < 0) return kErrInvalidPattern;
  SetBool(*out, m == 1);
  return 0;
}

// True if both operands are the same object. Two references to Nothing are the same; a value that
// is no object is an error.
int Is(const VARIANT& av, const VARIANT& bv, VARIANT* out) {
  const VARIANT& a = Deref(av);
  const VARIANT& b = Deref(bv);
  // Identity is the IUnknown pointer; no reference is kept.
  auto identity = [](const VARIANT& v, IUnknown** id) -> int {
    // One object may show a different pointer for each interface, but COM requires the same
    // IUnknown pointer each time, so that is what gets compared. If the query gives none, the
    // plain pointer is used.
    IUnknown* p;
    if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) {
      p = v.punkVal;
    } else if (v.vt == (VT_BYREF | VT_DISPATCH) || v.vt == (VT_BYREF | VT_UNKNOWN)) {
      p = *v.ppunkVal;
    } else {
      return kErrObjectRequired;
    }
    *id = p;
    IUnknown* u = nullptr;
    if (p && SUCCEEDED(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u))) && u) {
      *id = u;
      // The pointer is only compared from here on, never called, and the operand's own reference
      // keeps the object alive meanwhile.
      u->Release();
    }
    return 0;
  };
  IUnknown *x, *y;
  if (int e = identity(a, &x)) return e;
  if (int e = identity(b, &y)) return e;
  SetBool(*out, x == y);
  return 0;
}

// Decides a condition. Null counts as false here, whereas ToBoolean reports it as an invalid use
// of Null.
int Truth(const VARIANT& v, bool* out) {
  const VARIANT& d = Deref(v);
  switch (d.vt) {
    case VT_BOOL: *out = d.boolVal != 0; return 0;
    case VT_I4: *out = d.lVal != 0; return 0;
    case VT_I2: *out = d.iVal != 0; return 0;
    case VT_NULL:
    case VT_EMPTY: *out = false; return 0;
    default: break;
  }
  Var t;
  const VARIANT* s;
  if (int e = Scalar(v, t, &s)) return e;
  if (s->vt == VT_NULL) {
    *out = false;
    return 0;
  }
  return ToBoolean(*s, out);
}

// Any value GetNum accepts converts, so True gives -1, Empty gives 0 and numeric text its number.
int ToDouble(const VARIANT& v, double* out) {
  const VARIANT& d = Deref(v);
  if (d.vt == VT_R8) {
    *out = d.dblVal;
    return 0;
  }
  Var t;
  const VARIANT* s;
  if (int e = Scalar(v, t, &s)) return e;
  Num n;
  if (int e = GetNum(*s, &n)) return e;
  *out = n.AsDouble();
  return 0;
}

// Fractions round with halves to the even neighbour: 2.5 gives 2 and 3.5 gives 4. A value outside
// 32 bits is an Overflow.
int ToLong(const VARIANT& v, int32_t* out) {
  const VARIANT& d = Deref(v);
  if (d.vt == VT_I4) {
    *out = d.lVal;
    return 0;
  }
  if (d.vt == VT_I2) {
    *out = d.iVal;
    return 0;
  }
  Var t;
  const VARIANT* s;
  if (int e = Scalar(v, t, &s)) return e;
  Num n;
  if (int e = GetNum(*s, &n)) return e;
  int64_t r;
  if (int e = NumToLong(n, &r)) return e;
  *out = static_cast<int32_t>(r);
  return 0;
}

// Rounds through ToLong and then narrows: 32767.4 gives 32767, while 32768 is an Overflow.
int ToInteger(const VARIANT& v, int16_t* out) {
  int32_t l;
  if (int e = ToLong(v, &l)) return e;
  if (l < INT16_MIN || l > INT16_MAX) return kErrOverflow;
  *out = static_cast<int16_t>(l);
  return 0;
}

int ToBoolean(const VARIANT& v, bool* out) {
  Var t;
  const VARIANT* s;
  if (int e = Scalar(v, t, &s)) return e;
  if (s->vt == VT_BOOL) {
    *out = s->boolVal != 0;
    return 0;
  }
  if (s->vt == VT_BSTR) return BoolFromText(StrView(s->bstrVal), out);
  Num n;
  if (int e = GetNum(*s, &n)) return e;
  *out = n.cls <= kLong || n.cls == kCur ? n.i != 0 : n.d != 0;
  return 0;
}

int ToDate(const VARIANT& v, double* out) {
  Var t;
  const VARIANT* s;
  if (int e = Scalar(v, t, &s)) return e;
  if (s->vt == VT_DATE) {
    *out = s->date;
    return 0;
  }
  if (s->vt == VT_BSTR) {
    double d;
    std::u16string z(StrView(s->bstrVal));
    // Text is tried as a date first and as a plain number of days only if that fails. z supplies
    // the terminating null the call needs.
    if (SUCCEEDED(VarDateFromStr(z.c_str(), LOCALE_USER_DEFAULT, 0, &d))) {
      *out = d;
      return 0;
    }
    double num;
    if (TextIsNumeric(z, &num) && num >= kMinDate && num <= kMaxDate) {
      *out = num;
      return 0;
    }
    return kErrTypeMismatch;
  }
  Num n;
  if (int e = GetNum(*s, &n)) return e;
  double d = n.AsDouble();
  // Written as a negated "inside", so a NaN is rejected along with values outside the range.
  if (!(d >= kMinDate && d <= kMaxDate)) return kErrOverflow;
  *out = d;
  return 0;
}

// The common types are formatted here, the others by the automation layer under the user's locale.
// Null is an error, so operators that accept Null must test for it first, as Concat does.
int ToText(const VARIANT& v, std::u16string* out) {
  Var t;
  const VARIANT* s;
  if (int e = Scalar(v, t, &s)) return e;
  char buf[32];
  switch (s->vt) {
    case VT_EMPTY: out->clear(); return 0;
    case VT_NULL: return kErrInvalidUseOfNull;
    case VT_BSTR: out->assign(StrView(s->bstrVal)); return 0;
    case VT_BOOL: *out = s->boolVal ? u"True" : u"False"; return 0;
    case VT_I2:
    case VT_I4:
    case VT_UI1: {
      long v2 = s->vt == VT_I2 ? s->iVal : s->vt == VT_I4 ? s->lVal : s->bVal;
      snprintf(buf, sizeof buf, "%ld", v2);
      out->assign(buf, buf + strlen(buf));
      return 0;
    }
    case VT_ERROR: {
      // Only the low 16 bits are shown: a missing argument, 0x80020004, reads "Error 4".
      snprintf(buf, sizeof buf, "Error %d", static_cast<int>(s->scode & 0xFFFF));
      out->assign(buf, buf + strlen(buf));
      return 0;
    }
    default: break;
  }
  if (s->vt == (VT_ARRAY | VT_UI1) && s->parray) {
    // A Byte array is text by its bytes, two to a character.
    out->assign(static_cast<const char16_t*>(s->parray->pvData), ArrayElementCount(s->parray) / 2);
    return 0;
  }
  if (s->vt & VT_ARRAY) return kErrTypeMismatch;
  if (s->vt == VT_DATE) {
    *out = FormatDateGeneral(s->date);
    return 0;
  }
  Var r;
  HRESULT hr = VariantChangeTypeEx(&r, s, LOCALE_USER_DEFAULT, VARIANT_ALPHABOOL, VT_BSTR);
  if (FAILED(hr)) return ErrorFromHresult(hr);
  out->assign(StrView(r.bstrVal));
  return 0;
}

// A type that is not listed counts as a Variant. InitDeclared turns that VT_VARIANT into an Empty
// value.
VARTYPE VarTypeOf(VarType t) {
  switch (t) {
    case VarType::Integer: return VT_I2;
    case VarType::Long: return VT_I4;
    case VarType::Single: return VT_R4;
    case VarType::Double: return VT_R8;
    case VarType::Currency: return VT_CY;
    case VarType::Date: return VT_DATE;
    case VarType::String: return VT_BSTR;
    case VarType::Boolean: return VT_BOOL;
    case VarType::Byte: return VT_UI1;
    case VarType::Object: return VT_DISPATCH;
    default: return VT_VARIANT;
  }
}

// A String and a Byte array convert into each other byte for byte (an odd
// last byte included); anything else goes to bytes through its text.
static int BytesOfValue(const VARIANT& d, VARIANT* out) {
  std::u16string t;
  // Points into d's string or into t, so both have to last until the bytes are copied. out is
  // released only after that and may therefore be the source.
  const char* bytes;
  size_t n;
  if (d.vt == VT_BSTR || d.vt == (VT_BYREF | VT_BSTR)) {
    const BSTR b = d.vt == VT_BSTR ? d.bstrVal : *d.pbstrVal;
    bytes = reinterpret_cast<const char*>(b);
    // The byte length is used because the character count would drop an odd last byte.
    n = SysStringByteLen(b);
  } else {
    if (int e = ToText(d, &t)) return e;
    bytes = reinterpret_cast<const char*>(t.data());
    n = t.size() * 2;
  }
  if (n > 0xFFFFFFFFu) return kErrOutOfMemory;
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(n));
  if (!sa) return kErrOutOfMemory;
  if (n) std::memcpy(sa->pvData, bytes, n);
  Release(*out);
  out->vt = VT_ARRAY | VT_UI1;
  out->parray = sa;
  return 0;
}

// The reverse of BytesOfValue. The byte count is kept, so 5 bytes make a string of byte length 5
// in which StrView shows 2 characters. A null array gives an empty string.
static int TextOfBytes(SAFEARRAY* sa, VARIANT* out) {
  const uint64_t n = sa ? ArrayElementCount(sa) : 0;
  BSTR b = SysAllocStringByteLen(n ? static_cast<const char*>(sa->pvData) : "", static_cast<UINT>(n));
  if (!b) return kErrOutOfMemory;
  SetBstr(*out, b);
  return 0;
}

// Converts v to exactly the type vt. Each case computes its result before touching out, so out
// keeps its value on failure and may be v itself.
int ConvertTo(const VARIANT& v, VARTYPE vt, VARIANT* out) {
  if (vt == VT_VARIANT) return CopyValue(*out, v);
  if (vt == (VT_ARRAY | VT_UI1)) {
    const VARIANT& d = Deref(v);
    // Only an array of bytes fits a Byte array; arrays of other element types are not converted
    // one element at a time.
    if (d.vt & VT_ARRAY) return (d.vt & VT_TYPEMASK) == VT_UI1 ? CopyValue(*out, d) : kErrTypeMismatch;
    return BytesOfValue(d, out);
  }
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    const VARIANT& d = Deref(v);
    if (d.vt == VT_DISPATCH || d.vt == VT_UNKNOWN) {
      // An object known only by IUnknown has to be asked for IDispatch. The reference the query
      // returns passes to out, so no further AddRef is made.
      if (vt == VT_DISPATCH && d.vt == VT_UNKNOWN && d.punkVal) {
        IDispatch* disp = nullptr;
        if (FAILED(d.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)))) return kErrTypeMismatch;
        Release(*out);
        out->vt = VT_DISPATCH;
        out->pdispVal = disp;
        return 0;
      }
      return CopyValue(*out, d);
    }
    // Empty becomes Nothing; any other value that is no object is a type mismatch.
    if (d.vt == VT_EMPTY) {
      Release(*out);
      out->vt = vt;
      out->punkVal = nullptr;
      return 0;
    }
    return kErrTypeMismatch;
  }
  const VARIANT& d = Deref(v);
  // Catches a value of the right type, whether held directly or behind a reference. The cases
  // below are therefore true conversions, or objects whose default value has yet to be read.
  if ((d.vt & ~VT_BYREF) == vt) return CopyValue(*out, d);
  if (d.vt == VT_NULL) return kErrInvalidUseOfNull;
  switch (vt) {
    case VT_I2: {
      int16_t x;
      if (int e = ToInteger(v, &x)) return e;
      SetI2(*out, x);
      return 0;
    }
    case VT_I4: {
      int32_t x;
      if (int e = ToLong(v, &x)) return e;
      SetI4(*out, x);
      return 0;
    }
    case VT_UI1: {
      int32_t x;
      if (int e = ToLong(v, &x)) return e;
      // ToLong has already rounded, so 255.4 is stored as 255, while 255.6 becomes 256 and
      // overflows.
      if (x < 0 || x > 255) return kErrOverflow;
      Release(*out);
      out->vt = VT_UI1;
      out->bVal = static_cast<BYTE>(x);
      return 0;
    }
    case VT_R8: {
      double x;
      if (int e = ToDouble(v, &x)) return e;
      SetR8(*out, x);
      return 0;
    }
    case VT_R4: {
      double x;
      if (int e = ToDouble(v, &x)) return e;
      if (std::fabs(x) > FLT_MAX) return kErrOverflow;
      Release(*out);
      out->vt = VT_R4;
      out->fltVal = static_cast<float>(x);
      return 0;
    }
    case VT_CY: {
      Var t;
      const VARIANT* s;
      if (int e = Scalar(v, t, &s)) return e;
      if (s->vt == VT_DECIMAL || s->vt == VT_BSTR) {
        // Their digits give the ten-thousandths exactly; a Double would round
        // the last ones of a large amount.
        Var r;
        if (SUCCEEDED(VariantChangeTypeEx(&r, s, LOCALE_USER_DEFAULT, 0, VT_CY))) {
          MoveValue(*out, r);
          return 0;
        }
        // For a Decimal the failure means it is out of range. A String goes on to GetNum, which
        // also reads the forms TextIsNumeric handles itself.
        if (s->vt == VT_DECIMAL) return kErrOverflow;
      }
      Num n;
      if (int e = GetNum(*s, &n)) return e;
      int64_t units;
      if (int e = ToCurUnits(n, &units)) return e;
      Release(*out);
      out->vt = VT_CY;
      out->cyVal.int64 = units;
      return 0;
    }
    case VT_DATE: {
      double x;
      if (int e = ToDate(v, &x)) return e;
      SetDate(*out, x);
      return 0;
    }
    case VT_BOOL: {
      bool x;
      if (int e = ToBoolean(v, &x)) return e;
      SetBool(*out, x);
      return 0;
    }
    case VT_BSTR: {
      // Takes over the bytes unchanged. ToText would halve the count and lose an odd last byte.
      if (d.vt == (VT_ARRAY | VT_UI1)) return TextOfBytes(d.parray, out);
      std::u16string s;
      if (int e = ToText(v, &s)) return e;
      return SetString(*out, s);
    }
    case VT_ERROR: {
      int32_t x;
      if (int e = ToLong(v, &x)) return e;
      Release(*out);
      out->vt = VT_ERROR;
      out->scode = x;
      return 0;
    }
    default: {
      Var r, shown;
      const VARIANT* from = &d;
      if (vt == VT_DECIMAL && (d.vt & ~VT_BYREF) == VT_R4) {
        // A Single is the 7 significant digits it shows, not its binary value.
        char buf[32];
        snprintf(buf, sizeof buf, "%.6e", (d.vt & VT_BYREF) ? *d.pfltVal : d.fltVal);
        // A Single 0.1 is really 0.100000001490116; printed with 7 digits it is 1.000000e-01,
        // which reads back as the Double 0.1, and the Decimal becomes 0.1.
        SetR8(shown, std::strtod(buf, nullptr));
        from = &shown;
      }
      HRESULT hr = VariantChangeTypeEx(&r, from, LOCALE_USER_DEFAULT, 0, vt);
      if (FAILED(hr)) return ErrorFromHresult(hr);
      MoveValue(*out, r);
      return 0;
    }
  }
}

}  // namespace vx::script
