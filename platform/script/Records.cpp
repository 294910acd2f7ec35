/*
 * Builds the starting values of declared variables and moves records to and from a flat byte form.
 * A record is held as a one-dimensional run of Variants, one per field, and new ones are copied
 * from the prototype kept in the module. For an assignment between record types, one walk over the
 * field list serves both directions, a flag choosing whether values go into the bytes or come out
 * of them. Errors travel back as nonzero numbers, and the first one ends the walk.
 */
#include "platform/script/Records.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/script/Arrays.h"
#include "platform/script/Errors.h"
#include "platform/script/VarOps.h"

namespace vx::script {

int StartValue(const Module& m, VARTYPE vt, int fixedBounds, RecordOfVar rec, VARIANT* out, int fixedLen) {
  // Made a valid empty value before anything can fail, so an early error return leaves the caller
  // nothing to release.
  out->vt = VT_EMPTY;
  out->llVal = 0;
  // Fixed bounds come first because an array of records also has rec.record set; its elements are
  // filled from the prototype after the array is stored in out, which owns it even if the filling
  // fails.
  if (fixedBounds >= 0) {
    SAFEARRAY* sa = nullptr;
    if (int e = ArrayCreate(static_cast<VARTYPE>(vt & VT_TYPEMASK), m.bounds[fixedBounds], true, &sa)) return e;
    out->vt = vt;
    out->parray = sa;
    return rec.record >= 0 ? FillRecords(m, sa, rec.record) : 0;
  }
  if (rec.record >= 0 && !rec.array) return CopyValue(*out, m.records[rec.record]->prototype);
  if (fixedLen > 0) return SetString(*out, std::u16string(static_cast<size_t>(fixedLen), u'\0'));
  InitDeclared(*out, vt);
  return 0;
}

// Lengths count UTF-16 units: with n = 5 "abc" gains two blanks, with n = 2 it becomes "ab". n
// must not be negative, as the cast would make it huge.
int FitText(VARIANT& value, int n) {
  std::u16string text;
  if (int e = ToText(value, &text)) return e;
  text.resize(static_cast<size_t>(n), u' ');
  return SetString(value, text);
}

int FillRecords(const Module& m, SAFEARRAY* sa, int record) {
  if (!sa || ArrayElemType(sa) != VT_VARIANT) return kErrTypeMismatch;
  const uint64_t n = ArrayElementCount(sa);
  for (uint64_t i = 0; i < n; ++i) {
    auto* e = static_cast<VARIANT*>(ArrayNth(sa, i));
    // Elements that already hold a value are skipped, so records kept in the array retain their
    // contents.
    if (e->vt != VT_EMPTY) continue;
    if (int err = CopyValue(*e, m.records[record]->prototype)) return err;
  }
  return 0;
}

namespace {

// A record's bytes, laid out as VBA keeps them in memory.
class Image {
 public:
  // One object serves one pass: the position starts at 0 and only moves forward. The module and
  // the byte vector are held by reference and must outlive it.
  Image(const Module& m, std::vector<uint8_t>* bytes, bool reading) : m_(m), bytes_(*bytes), reading_(reading) {}

  // Writes (or, reading, reads back into) record `rec` of type `record`.
  int Record(int record, VARIANT& rec) {
    if ((rec.vt & ~VT_BYREF) != (VT_ARRAY | VT_VARIANT)) return kErrTypeMismatch;
    const RecordType& t = *m_.records[static_cast<size_t>(record)];
    SAFEARRAY* sa = (rec.vt & VT_BYREF) ? *rec.pparray : rec.parray;
    // The count check is what makes every field index below valid in the array.
    if (!sa || ArrayElementCount(sa) != t.fields.size()) return kErrTypeMismatch;
    Align(AlignOf(record));
    for (size_t i = 0; i < t.fields.size(); ++i)
      if (int e = Field(t.fields[i], *static_cast<VARIANT*>(ArrayNth(sa, i)))) return e;
    // Padding at the end keeps the next record of an array aligned: Byte, Long, Integer take
    // offsets 0, 4 and 8, end at 10 and are padded to 12.
    Align(AlignOf(record));
    return 0;
  }

 private:
  int Field(const RecordField& f, VARIANT& v) {
    if (f.rec.record >= 0 && !f.rec.array) return Record(f.rec.record, v);
    if (!(f.vt & VT_ARRAY)) return f.fixedLen > 0 ? Text(f.fixedLen, v) : Scalar(f.vt, v);
    SAFEARRAY* sa = v.vt & VT_ARRAY ? v.parray : nullptr;
    if (!sa || f.fixedBounds < 0) return kErrTypeMismatch;  // a dynamic array is a reference
    for (uint64_t i = 0, n = ArrayElementCount(sa); i < n; ++i) {
      void* at = ArrayNth(sa, i);
      if (f.rec.record >= 0) {
        if (int e = Record(f.rec.record, *static_cast<VARIANT*>(at))) return e;
        continue;
      }
      // Elements are stored in their own type, so each passes through a temporary Variant and,
      // when reading, is stored back.
      Var x;
      if (int e = ArrayLoad(sa, at, &x)) return e;
      if (int e = Scalar(static_cast<VARTYPE>(f.vt & VT_TYPEMASK), x)) return e;
      if (reading_)
        if (int e = ArrayStore(sa, at, x, false)) return e;
    }
    return 0;
  }
  int Text(int n, VARIANT& v) {
    Align(2);
    // Take may resize the vector, so the address of the bytes is formed only afterwards.
    const size_t at = Take(2 * static_cast<size_t>(n));
    if (!reading_) {
      std::u16string_view s = v.vt == VT_BSTR ? StrView(v.bstrVal) : std::u16string_view();
      std::memcpy(&bytes_[at], s.data(), 2 * std::min(s.size(), static_cast<size_t>(n)));
      return 0;
    }
    std::u16string s(static_cast<size_t>(n), u'\0');
    std::memcpy(s.data(), &bytes_[at], 2 * static_cast<size_t>(n));
    return SetString(v, s);
  }
  int Scalar(VARTYPE vt, VARIANT& v) {
    const size_t size = SizeOf(vt);
    // Size 0 marks a type without bytes of its own. The value's type must match only when writing;
    // reading replaces it.
    if (!size || (v.vt != vt && !reading_)) return kErrTypeMismatch;
    Align(std::min<size_t>(size, 4));
    const size_t at = Take(size);
    if (!reading_) {
      // The Variant's payload members share one address, so copying from llVal serves each type in
      // SizeOf.
      std::memcpy(&bytes_[at], &v.llVal, size);
      return 0;
    }
    // The old value is released while its type tag is still true; the payload is then cleared so a
    // narrow type leaves no stale upper bytes.
    Release(v);
    v.llVal = 0;
    std::memcpy(&v.llVal, &bytes_[at], size);
    v.vt = vt;
    return 0;
  }
  static size_t SizeOf(VARTYPE vt) {
    switch (vt) {
      case VT_UI1: return 1;
      case VT_I2:
      case VT_BOOL: return 2;
      case VT_I4:
      case VT_R4: return 4;
      case VT_R8:
      case VT_CY:
      case VT_DATE: return 8;
      default: return 0;
    }
  }
  size_t AlignOf(int record) const {
    size_t a = 1;
    for (const RecordField& f : m_.records[static_cast<size_t>(record)]->fields) {
      if (f.rec.record >= 0)
        a = std::max(a, AlignOf(f.rec.record));
      else
        a = std::max(a, f.fixedLen > 0 ? 2 : std::min<size_t>(SizeOf(static_cast<VARTYPE>(f.vt & VT_TYPEMASK)), 4));
    }
    return a;
  }
  // Rounds up to a multiple of a: position 5 with a = 4 gives 8. a must not be 0, which is why
  // Scalar rejects unsized types first.
  void Align(size_t a) { pos_ = (pos_ + a - 1) / a * a; }
  // The place of the next `n` bytes; reading past the end finds zeros.
  size_t Take(size_t n) {
    const size_t at = pos_;
    pos_ += n;
    if (bytes_.size() < pos_) bytes_.resize(pos_);
    return at;
  }

  const Module& m_;
  std::vector<uint8_t>& bytes_;
  bool reading_;
  size_t pos_ = 0;
};

}  // namespace

int LSetRecord(const Module& m, int srcType, const VARIANT& src, int dstType, VARIANT& dst) {
  std::vector<uint8_t> from, to;
  Var copy;
  // Record takes a mutable value even when it only writes bytes out, so the const source is
  // copied.
  if (int e = CopyValue(copy, src)) return e;
  if (int e = Image(m, &from, false).Record(srcType, copy)) return e;
  // Laying out the target's present value sets the size of its image and supplies the bytes a
  // shorter source does not cover: 4 bytes over 12 leave the last 8 as they were.
  if (int e = Image(m, &to, false).Record(dstType, dst)) return e;
  std::memcpy(to.data(), from.data(), std::min(from.size(), to.size()));
  // Read into a copy first: a field that fails leaves the target whole.
  Var result;
  if (int e = CopyValue(result, dst)) return e;
  if (int e = Image(m, &to, true).Record(dstType, result)) return e;
  MoveValue(dst, result);
  return 0;
}

}  // namespace vx::script
