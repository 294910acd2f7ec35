// VARIANT life cycle and SAFEARRAY: ownership, deep copies, bounds, locks.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/Com.h"
#include "tests/platform/com/VarTestUtil.h"

using namespace vxcomtest;

namespace {

// An object whose reference count the test can watch.
class Counted : public vx::ComObject<Counted, IUnknown> {};

TEST(VariantLayout, ClassicSixteenBytes) {
  // With scale 1 and the sign byte set, 125 stands for -12.5. 0x0E is VT_DECIMAL (14), low byte
  // first.
  VARIANT v = MakeDec(125, 1, true);
  const auto* b = reinterpret_cast<const unsigned char*>(&v);
  // vt in the DECIMAL's reserved word, then scale, sign, Hi32, Lo64.
  const unsigned char expect[16] = {0x0E, 0x00, 0x01, 0x80, 0, 0, 0, 0, 125, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b, expect, 16), 0);
  VARIANT i = MakeI4(0x01020304);
  // An I4 occupies bytes 8 to 11 only, low byte first. Comparing all sixteen also pins the
  // reserved words and the last four bytes to zero, so MakeI4 may not leave them unset.
  const unsigned char expectI4[16] = {0x03, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&i, expectI4, 16), 0);
}

TEST(VariantLife, ClearReleasesAndLeavesReferencesAlone) {
  auto* obj = new Counted();
  VARIANT v = MakeEmpty();
  v.vt = VT_UNKNOWN;
  v.punkVal = obj;
  // Two references from here on: one belongs to the VARIANT, the other to the test. Without the
  // second, the clear would destroy obj and its count could no longer be read.
  obj->AddRef();
  EXPECT_EQ(obj->RefCount(), 2u);
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(obj->RefCount(), 1u);
  EXPECT_EQ(v.vt, VT_EMPTY);

  // A by-reference interface is the caller's: clearing does not release it.
  IUnknown* held = obj;
  VARIANT r = MakeEmpty();
  r.vt = VT_BYREF | VT_UNKNOWN;
  r.ppunkVal = &held;
  EXPECT_EQ(VariantClear(&r), S_OK);
  EXPECT_EQ(obj->RefCount(), 1u);

  BSTR s = SysAllocString(u"keep");
  VARIANT rs = MakeEmpty();
  rs.vt = VT_BYREF | VT_BSTR;
  rs.pbstrVal = &s;
  EXPECT_EQ(VariantClear(&rs), S_OK);
  EXPECT_EQ(std::u16string(s), u"keep");  // still ours to free
  SysFreeString(s);

  VARIANT bad = MakeEmpty();
  // 15 lies between VT_DECIMAL (14) and VT_I1 (16) and names no type. The refused clear must leave
  // vt as it was, not reset it to VT_EMPTY.
  bad.vt = 15;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(bad.vt, 15);
  obj->Release();
}

TEST(VariantLife, CopyIsDeep) {
  auto* obj = new Counted();
  VARIANT src = MakeEmpty();
  src.vt = VT_UNKNOWN;
  src.punkVal = obj;  // adopts the birth reference
  VARIANT dst = MakeStr(u"old");  // cleared by the copy
  ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
  EXPECT_EQ(obj->RefCount(), 2u);
  // Clearing leaves dst as VT_EMPTY, so the next copy into it finds nothing to release.
  VariantClear(&dst);
  EXPECT_EQ(obj->RefCount(), 1u);

  VARIANT s = MakeEmpty();
  s.vt = VT_BSTR;
  // The explicit length is needed: SysAllocString would stop at the NUL and keep only "a".
  s.bstrVal = SysAllocStringLen(u"a\0b", 3);
  ASSERT_EQ(VariantCopy(&dst, &s), S_OK);
  // The two VARIANTs are cleared separately below, so a shared pointer would be freed twice.
  EXPECT_NE(dst.bstrVal, s.bstrVal);
  EXPECT_EQ(SysStringLen(dst.bstrVal), 3u);  // embedded NUL kept
  EXPECT_EQ(dst.bstrVal[2], u'b');
  VariantClear(&dst);
  VariantClear(&s);

  // Two elements, of which only index 1 is filled; element 0 stays a null BSTR and goes through
  // the copy as well.
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 2);
  BSTR x = SysAllocString(u"x");
  LONG one = 1;
  SafeArrayPutElement(psa, &one, x);
  SysFreeString(x);
  VARIANT a = MakeEmpty();
  a.vt = VT_ARRAY | VT_BSTR;
  a.parray = psa;
  ASSERT_EQ(VariantCopy(&dst, &a), S_OK);
  EXPECT_NE(dst.parray, psa);
  BSTR *pa = nullptr, *pb = nullptr;
  SafeArrayAccessData(psa, reinterpret_cast<void**>(&pa));
  SafeArrayAccessData(dst.parray, reinterpret_cast<void**>(&pb));
  // A distinct array is not enough: each array frees its own elements, so the strings inside must
  // be distinct too.
  EXPECT_NE(pa[1], pb[1]);
  EXPECT_EQ(std::u16string(pb[1]), u"x");
  // Both locks must go before the clears, since VariantClear refuses a locked array with
  // DISP_E_ARRAYISLOCKED and would leave it allocated.
  SafeArrayUnaccessData(psa);
  SafeArrayUnaccessData(dst.parray);
  VariantClear(&dst);
  VariantClear(&a);
  VariantClear(&src);
}

TEST(VariantLife, CopyIndFollowsReferences) {
  LONG x = 42;
  VARIANT r = MakeEmpty();
  r.vt = VT_BYREF | VT_I4;
  r.plVal = &x;
  VARIANT out = MakeEmpty();
  ASSERT_EQ(VariantCopyInd(&out, &r), S_OK);
  EXPECT_EQ(Describe(out), "I4:42");

  VARIANT inner = MakeStr(u"deep");
  VARIANT ref1 = MakeEmpty();
  ref1.vt = VT_BYREF | VT_VARIANT;
  ref1.pvarVal = &inner;
  VARIANT ref2 = MakeEmpty();
  ref2.vt = VT_BYREF | VT_VARIANT;
  ref2.pvarVal = &ref1;
  // Two levels are followed, ref2 to ref1 to inner, and the string at the end is duplicated, so
  // out and inner each need a clear.
  ASSERT_EQ(VariantCopyInd(&out, &ref2), S_OK);
  EXPECT_EQ(Describe(out), "BSTR:deep");
  EXPECT_NE(out.bstrVal, inner.bstrVal);
  VariantClear(&out);
  VariantClear(&inner);

  // A copy keeps the reference; CopyInd in place turns it into the value.
  VARIANT copy = MakeEmpty();
  ASSERT_EQ(VariantCopy(&copy, &r), S_OK);
  EXPECT_EQ(copy.vt, VT_BYREF | VT_I4);
  EXPECT_EQ(copy.plVal, &x);
  // Source and destination are the same VARIANT, so the pointer to x has to be read before the
  // destination is overwritten.
  ASSERT_EQ(VariantCopyInd(&copy, &copy), S_OK);
  EXPECT_EQ(Describe(copy), "I4:42");
}

TEST(VariantLife, StoreThroughReferenceConverts) {
  BSTR s = SysAllocString(u"old");
  VARIANT ref = MakeEmpty();
  ref.vt = VT_BYREF | VT_BSTR;
  ref.pbstrVal = &s;
  VARIANT v = MakeI4(12);
  // The type behind the reference decides the conversion: the I4 12 arrives as the text "12". The
  // store replaces s itself, so the free below is for the new string.
  ASSERT_EQ(vx::StoreThroughReference(&ref, &v, 1033, 0), S_OK);
  EXPECT_EQ(std::u16string(s), u"12");
  SysFreeString(s);

  SHORT flag = 0;
  // ref can be pointed at a new target without a clear, because a by-reference VARIANT owns
  // nothing.
  ref.vt = VT_BYREF | VT_BOOL;
  ref.piVal = &flag;
  VARIANT t = MakeStr(u"True");
  ASSERT_EQ(vx::StoreThroughReference(&ref, &t, 1033, VARIANT_ALPHABOOL), S_OK);
  // VARIANT_TRUE is -1, not 1, so a plain C++ true stored in the SHORT would fail here.
  EXPECT_EQ(flag, VARIANT_TRUE);
  VariantClear(&t);

  LONG n = 5;
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &n;
  VARIANT bad = MakeStr(u"x");
  // "x" is no number. The conversion has to fail before anything is written, which is why n still
  // holds 5.
  EXPECT_EQ(vx::StoreThroughReference(&ref, &bad, 1033, 0), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(n, 5);
  VariantClear(&bad);
}

// ---- SAFEARRAY ----

TEST(SafeArray, BoundsFlagsAndVartype) {
  // The arguments are the lower bound and the element count, so the upper bound is -2 + 5 - 1 = 2.
  SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, -2, 5);
  ASSERT_NE(psa, nullptr);
  LONG lb = 0, ub = 0;
  EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lb), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
  EXPECT_EQ(lb, -2);
  EXPECT_EQ(ub, 2);
  EXPECT_EQ(SafeArrayGetDim(psa), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(psa), 4u);
  // Dimensions are numbered from 1, so 2 is the first one this vector lacks.
  EXPECT_EQ(SafeArrayGetLBound(psa, 2, &lb), DISP_E_BADINDEX);
  VARTYPE vt = 0;
  EXPECT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
  EXPECT_EQ(vt, VT_I4);
  EXPECT_TRUE(psa->fFeatures & FADF_HAVEVARTYPE);
  SafeArrayDestroy(psa);

  struct Row {
    VARTYPE vt;
    USHORT flag;
    ULONG size;
  } rows[] = {{VT_BSTR, FADF_BSTR, sizeof(BSTR)},
              {VT_VARIANT, FADF_VARIANT, 16},
              {VT_UNKNOWN, FADF_UNKNOWN, sizeof(void*)},
              {VT_DISPATCH, FADF_DISPATCH, sizeof(void*)},
              {VT_DECIMAL, FADF_HAVEVARTYPE, 16},
              {VT_UI1, FADF_HAVEVARTYPE, 1}};
  for (const Row& r : rows) {
    SAFEARRAY* a = SafeArrayCreateVector(r.vt, 0, 1);
    ASSERT_NE(a, nullptr) << r.vt;
    // Strings, VARIANTs and interfaces carry a flag of their own, which tells how elements are
    // released; the plain types are checked for FADF_HAVEVARTYPE only.
    EXPECT_TRUE(a->fFeatures & r.flag) << r.vt;
    EXPECT_EQ(a->cbElements, r.size) << r.vt;
    EXPECT_EQ(SafeArrayGetVartype(a, &vt), S_OK);
    EXPECT_EQ(vt, r.vt);
    SafeArrayDestroy(a);
  }
  // VT_EMPTY has no element size, and VT_RECORD needs a record description that this call cannot
  // take.
  EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_RECORD, 0, 1), nullptr);
}

TEST(SafeArray, ElementsAreCopiedInAndOut) {
  // Valid indices are 1 and 2, so the 3 and 0 tried below lie just outside at either end.
  SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 1, 2);
  auto* obj = new Counted();
  VARIANT v = MakeEmpty();
  v.vt = VT_UNKNOWN;
  v.punkVal = obj;  // birth reference
  LONG i = 1;
  ASSERT_EQ(SafeArrayPutElement(psa, &i, &v), S_OK);
  EXPECT_EQ(obj->RefCount(), 2u);
  VARIANT got = MakeEmpty();
  ASSERT_EQ(SafeArrayGetElement(psa, &i, &got), S_OK);
  // The three references are those of v, the array element and got; each is given back separately
  // below.
  EXPECT_EQ(obj->RefCount(), 3u);
  VariantClear(&got);
  i = 3;
  EXPECT_EQ(SafeArrayPutElement(psa, &i, &v), DISP_E_BADINDEX);
  i = 0;
  EXPECT_EQ(SafeArrayGetElement(psa, &i, &got), DISP_E_BADINDEX);
  SafeArrayDestroy(psa);  // releases the element's reference
  EXPECT_EQ(obj->RefCount(), 1u);
  VariantClear(&v);

  SAFEARRAY* strs = SafeArrayCreateVector(VT_BSTR, 0, 1);
  i = 0;
  BSTR mine = SysAllocString(u"mine");
  ASSERT_EQ(SafeArrayPutElement(strs, &i, mine), S_OK);
  SysFreeString(mine);  // the array holds its own copy
  BSTR out = nullptr;
  ASSERT_EQ(SafeArrayGetElement(strs, &i, &out), S_OK);
  EXPECT_EQ(std::u16string(out), u"mine");
  SysFreeString(out);
  SafeArrayDestroy(strs);

  SAFEARRAY* objs = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
  auto* o2 = new Counted();
  // Interface and BSTR elements are passed as the pointer itself, not its address. The parameter
  // is a void*, so the cast makes sure that it is the IUnknown pointer that gets stored.
  ASSERT_EQ(SafeArrayPutElement(objs, &i, static_cast<IUnknown*>(o2)), S_OK);
  EXPECT_EQ(o2->RefCount(), 2u);
  ASSERT_EQ(SafeArrayPutElement(objs, &i, nullptr), S_OK);  // replacing releases the old one
  EXPECT_EQ(o2->RefCount(), 1u);
  SafeArrayDestroy(objs);
  o2->Release();
}

TEST(SafeArray, LockedArrayIsNotDestroyed) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 4);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
  EXPECT_EQ(psa->cLocks, 1u);
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
  // Eight elements from index 0. A redim could move the data while the caller still holds the
  // pointer from SafeArrayAccessData, hence the refusal.
  SAFEARRAYBOUND b{8, 0};
  EXPECT_EQ(SafeArrayRedim(psa, &b), DISP_E_ARRAYISLOCKED);
  VARIANT v = MakeEmpty();
  v.vt = VT_ARRAY | VT_UI1;
  // v now owns psa, so the final VariantClear destroys the array and no SafeArrayDestroy follows.
  v.parray = psa;
  EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);  // still holding the array
  EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
  // One unlock matched the one lock; a further one must fail rather than take the count below
  // zero.
  EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);
  EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST(SafeArray, RedimKeepsAndReleases) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 3);
  const char16_t* words[] = {u"a", u"b", u"c"};
  for (LONG i = 0; i < 3; ++i) {
    BSTR w = SysAllocString(words[i]);  // a BSTR array takes BSTRs, never plain texts
    SafeArrayPutElement(psa, &i, w);
    SysFreeString(w);
  }
  // Five elements from index 1, giving bounds 1..5. Elements are kept by position, not by index:
  // "c" moves from index 2 to index 3.
  SAFEARRAYBOUND grow{5, 1};
  ASSERT_EQ(SafeArrayRedim(psa, &grow), S_OK);
  LONG lb = 0, ub = 0;
  SafeArrayGetLBound(psa, 1, &lb);
  SafeArrayGetUBound(psa, 1, &ub);
  EXPECT_EQ(lb, 1);
  EXPECT_EQ(ub, 5);
  BSTR out = nullptr;
  LONG i = 3;  // third element, index 3 after the new lower bound
  ASSERT_EQ(SafeArrayGetElement(psa, &i, &out), S_OK);
  EXPECT_EQ(std::u16string(out), u"c");
  SysFreeString(out);
  i = 5;
  ASSERT_EQ(SafeArrayGetElement(psa, &i, &out), S_OK);
  EXPECT_EQ(out, nullptr);  // new elements are empty
  SAFEARRAYBOUND shrink{1, 0};
  ASSERT_EQ(SafeArrayRedim(psa, &shrink), S_OK);  // frees "b" and "c" (ASan watches)
  i = 0;
  ASSERT_EQ(SafeArrayGetElement(psa, &i, &out), S_OK);
  EXPECT_EQ(std::u16string(out), u"a");
  SysFreeString(out);
  SafeArrayDestroy(psa);
}

// A new array's elements live in its descriptor's block until a redim moves
// them out: they keep their values whichever way it goes, and an array whose
// data was destroyed and allocated again is a plain array.
TEST(SafeArray, ElementsKeepTheirValuesWhenTheyMove) {
  struct Case {
    // The pairs cover shrinking, growing, an unchanged size, and starting from or ending with no
    // elements at all.
    ULONG from, to;
  } cases[] = {{4, 2}, {4, 6}, {1, 1}, {0, 3}, {3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 0, c.from);
    ASSERT_NE(psa, nullptr);
    for (LONG i = 0; i < static_cast<LONG>(c.from); ++i) {
      LONG val = 100 + i;
      ASSERT_EQ(SafeArrayPutElement(psa, &i, &val), S_OK);
    }
    SAFEARRAYBOUND b{c.to, 0};
    ASSERT_EQ(SafeArrayRedim(psa, &b), S_OK);
    for (LONG i = 0; i < static_cast<LONG>(c.to); ++i) {
      // -1 is neither a stored value nor the zero of a new element, so a get that writes nothing
      // is noticed.
      LONG val = -1;
      ASSERT_EQ(SafeArrayGetElement(psa, &i, &val), S_OK);
      // For 4 -> 6 this expects 100, 101, 102, 103, 0, 0. For 3 -> 0 the loop does not run, and
      // only the redim and destroy are exercised.
      EXPECT_EQ(val, i < static_cast<LONG>(c.from) ? 100 + i : 0);
    }
    SafeArrayDestroy(psa);
  }
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 2);
  LONG i = 1;
  BSTR w = SysAllocString(u"word");
  ASSERT_EQ(SafeArrayPutElement(psa, &i, w), S_OK);
  SysFreeString(w);
  // Only the elements and their data go; the descriptor keeps its bounds and element size, from
  // which SafeArrayAllocData can allocate again.
  ASSERT_EQ(SafeArrayDestroyData(psa), S_OK);  // frees "word"
  EXPECT_EQ(psa->pvData, nullptr);
  ASSERT_EQ(SafeArrayAllocData(psa), S_OK);
  EXPECT_EQ(static_cast<BSTR*>(psa->pvData)[1], nullptr);  // empty again
  SafeArrayDestroy(psa);
}

TEST(SafeArray, CopyAndTwoDimensions) {
  SAFEARRAYBOUND b[2] = {{2, 1}, {3, 0}};  // dimension 1: 1..2, dimension 2: 0..2
  SAFEARRAY* psa = SafeArrayCreate(VT_I4, 2, b);
  ASSERT_NE(psa, nullptr);
  LONG ub = 0;
  SafeArrayGetUBound(psa, 1, &ub);
  // Both upper bounds come to 2, by different sums: 1 + 2 - 1 here and 0 + 3 - 1 for dimension 2.
  EXPECT_EQ(ub, 2);
  SafeArrayGetUBound(psa, 2, &ub);
  EXPECT_EQ(ub, 2);
  for (LONG r = 1; r <= 2; ++r)
    for (LONG c = 0; c <= 2; ++c) {
      LONG idx[2] = {r, c};
      LONG val = r * 10 + c;
      ASSERT_EQ(SafeArrayPutElement(psa, idx, &val), S_OK);
    }
  // Dimension 1 varies fastest in memory.
  LONG* data = static_cast<LONG*>(psa->pvData);
  // Element (r, c) sits at (r - 1) + 2 * c: (2, 0) at 1 and (1, 1) at 2.
  EXPECT_EQ(data[0], 10);
  EXPECT_EQ(data[1], 20);
  EXPECT_EQ(data[2], 11);
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
  LONG idx[2] = {2, 2};
  LONG val = 0;
  ASSERT_EQ(SafeArrayGetElement(copy, idx, &val), S_OK);
  EXPECT_EQ(val, 22);
  // By that formula (3, 0) would land at offset 2, inside the data, and yield 11. Only a check of
  // each index against its own bounds catches it.
  LONG outside[2] = {3, 0};
  EXPECT_EQ(SafeArrayGetElement(copy, outside, &val), DISP_E_BADINDEX);
  VARTYPE vt = 0;
  SafeArrayGetVartype(copy, &vt);
  EXPECT_EQ(vt, VT_I4);
  SafeArrayDestroy(copy);
  SafeArrayDestroy(psa);
}

}  // namespace
