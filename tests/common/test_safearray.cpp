/*
 * Exercises CSafeArray, which wraps a SAFEARRAY and either owns it or merely views it. The tests
 * fill arrays by element, from bytes, from a buffer and from an argument list, then read them back
 * as typed values or text. Much of the checking concerns ownership: who destroys an array, what a
 * by-reference element points to, and who holds a reference to an object stored in it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/CSafeArray.h"
#include "common/CbyteBuf.h"
#include "common/VarArgs.h"
#include "platform/com/ComObject.h"
#include "platform/com/VariantUtil.h"

using vx::ScopedVariant;

TEST(SafeArray, CreateTypedAndConvertElements) {
  CSafeArray a;
  // A wrapper without an array answers with 0 and an empty string, so callers need no check
  // beforehand.
  EXPECT_EQ(a.GetCount(), 0);
  EXPECT_EQ(std::u16string(a.GetString(0)), u"");
  ASSERT_TRUE(a.Create(VT_I4, 5));
  EXPECT_EQ(a.GetCount(), 5);
  ScopedVariant text;
  text->vt = VT_BSTR;
  text->bstrVal = SysAllocString(u"17");
  // The value is converted to the array's element type: the string "17" is stored as the number
  // 17.
  EXPECT_TRUE(a.PutVariant(2, text.Get()));
  LONG n = 0;
  EXPECT_TRUE(a.GetElement(2, &n));
  EXPECT_EQ(n, 17);
  EXPECT_EQ(std::u16string(a.GetString(2)), u"17");
  EXPECT_EQ(std::u16string(a.GetString(9)), u"");  // no such element
  LONG v = 5;
  EXPECT_TRUE(a.PutElementPtr(0, &v));
  EXPECT_FALSE(a.PutElementPtr(0, nullptr));
  // Takes the new number of elements and keeps the old contents, so element 0 is still 5.
  EXPECT_TRUE(a.Redim(7));
  EXPECT_EQ(a.GetCount(), 7);
  EXPECT_TRUE(a.GetElement(0, &n));
  EXPECT_EQ(n, 5);

  CSafeArray b;
  ASSERT_TRUE(b.Create(VT_BOOL, 1));
  VARIANT t;
  VariantInit(&t);
  t.vt = VT_BOOL;
  t.boolVal = VARIANT_TRUE;
  EXPECT_TRUE(b.PutElement(0, t));
  // A Boolean reads back as a word, not as the stored -1.
  EXPECT_EQ(std::u16string(b.GetString(0)), u"True");
}

TEST(SafeArray, BytesBuffersAndCopies) {
  CSafeArray a;
  ASSERT_TRUE(a.CreateFromBytes("\x01\x02\x03", 3));
  EXPECT_EQ(a.GetCount(), 3);
  CbyteBuf buf;
  buf.WriteLong(0x0A0B0C0D);
  buf.ReadShort();  // the whole data is taken, whatever was read
  ASSERT_TRUE(a.CreateFromBuffer(buf));
  EXPECT_EQ(a.GetCount(), 4);
  BYTE first = 0;
  a.GetElement(0, &first);
  // The buffer writes the high byte first, so 0x0A0B0C0D starts with 0x0A.
  EXPECT_EQ(first, 0x0A);

  CSafeArray copy;
  ASSERT_TRUE(copy.Copy(a.GetArray()));
  // The copy is an array of its own and must be destroyed separately from the source.
  EXPECT_NE(copy.GetArray(), a.GetArray());
  EXPECT_TRUE(copy.IsOwned());

  // Attached without ownership: Destroy leaves the array alive.
  CSafeArray view;
  view.Attach(a.GetArray());
  view.Destroy();
  EXPECT_EQ(a.GetCount(), 4);

  // From a variable holding the array by reference.
  SAFEARRAY* held = a.GetArray();
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_ARRAY | VT_UI1;
  ref.pparray = &held;
  CSafeArray fromVar(&ref);
  EXPECT_EQ(fromVar.GetArray(), held);
  // Both wrappers now point at one array. Only `a` may destroy it, hence no ownership here.
  EXPECT_FALSE(fromVar.IsOwned());

  // Detach passes the array to the caller, who then has to destroy it.
  SAFEARRAY* taken = copy.Detach();
  EXPECT_EQ(copy.GetArray(), nullptr);
  SafeArrayDestroy(taken);
}

TEST(SafeArray, ReferenceVariantsSeeWhatTheCalleeWrote) {
  CSafeArray args;
  ASSERT_TRUE(args.Create(VT_VARIANT, 2, true));
  ScopedVariant value;
  value->vt = VT_I4;
  value->lVal = 1;
  ASSERT_TRUE(args.PutRefVariant(1, value.Get()));

  // The called script changes its by-reference argument.
  VARIANT element;
  VariantInit(&element);
  LONG index = 1;
  ASSERT_EQ(SafeArrayGetElement(args.GetArray(), &index, &element), S_OK);
  ASSERT_EQ(element.vt, VT_BYREF | VT_VARIANT);
  // `element` is a copy, but what was copied is a pointer to the VARIANT, so writing through it
  // reaches the variable the array refers to.
  EXPECT_TRUE(PutArgString(&element, u"changed"));

  ScopedVariant seen;
  VARIANT* ref = args.GetRefVariant(1, seen.Get());
  ASSERT_NE(ref, nullptr);
  // The variable began as VT_I4 and has taken the type of what was written.
  EXPECT_EQ(seen->vt, VT_BSTR);
  EXPECT_EQ(std::u16string(seen->bstrVal), u"changed");
  EXPECT_EQ(args.GetRefVariant(5), nullptr);

  // Writing the element through the wrapper reaches the reference too, in the
  // type the variable has now.
  ScopedVariant number;
  number->vt = VT_I4;
  number->lVal = 9;
  EXPECT_TRUE(args.PutVariant(1, number.Get()));
  ASSERT_EQ(args.GetRefVariant(1)->vt, VT_BSTR);
  // The number 9 was converted to the string "9", because the variable had become a VT_BSTR.
  EXPECT_EQ(std::u16string(args.GetRefVariant(1)->bstrVal), u"9");
  EXPECT_FALSE(args.PutRefVariant(2, value.Get()));  // past the end
}

TEST(SafeArray, CreateVariantsTakesTheArgumentsByType) {
  LONG target = 31;
  DECIMAL dec{};
  dec.scale = 1;
  dec.Lo64 = 15;
  const VARTYPE types[] = {VT_I4,    VT_BSTR, VT_R8,   VT_BOOL, VT_BYREF | VT_I4, VT_DECIMAL,
                           VT_CY,    VT_UI1,  VT_EMPTY, VT_BYREF | VT_UNKNOWN, VT_R4};
  CSafeArray a;
  // Each argument is read by the type at its place. Eleven types take only nine arguments, as
  // VT_EMPTY and the VT_UNKNOWN reference read none. The byte arrives as an int and is cut from
  // 0x1FF to 0xFF, the VT_R4 arrives as a double, and the VT_CY is the raw scaled value, 50000 for
  // 5.0000.
  SAFEARRAY* array = a.CreateVariants(types, 11, 7, u"txt", 2.5, -1, &target, &dec, 50000LL, 0x1FF, 1.5);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array, a.GetArray());
  ScopedVariant v;
  // Reads into the one shared variant, clearing it first. The result holds only until the next
  // call, and the checks that use `v` directly depend on the `at` just before them.
  auto at = [&](LONG i) -> VARIANT* {
    VariantClear(v.Get());
    EXPECT_TRUE(a.GetElement(i, v.Get()));
    return v.Get();
  };
  EXPECT_EQ(at(0)->lVal, 7);
  EXPECT_EQ(std::u16string(at(1)->bstrVal), u"txt");
  EXPECT_DOUBLE_EQ(at(2)->dblVal, 2.5);
  EXPECT_EQ(at(3)->boolVal, VARIANT_TRUE);
  EXPECT_EQ(at(4)->vt, VT_BYREF | VT_I4);
  EXPECT_EQ(*v->plVal, 31);
  EXPECT_EQ(at(5)->vt, VT_DECIMAL);
  EXPECT_EQ(v->decVal.Lo64, 15u);
  EXPECT_EQ(at(6)->cyVal.int64, 50000);
  EXPECT_EQ(at(7)->bVal, 0xFF);
  EXPECT_EQ(at(8)->vt, VT_EMPTY);
  EXPECT_EQ(at(9)->vt, VT_EMPTY);  // a reference the list cannot take stays empty
  EXPECT_EQ(at(10)->vt, VT_R4);    // and consumed no argument
  EXPECT_FLOAT_EQ(v->fltVal, 1.5f);
}

namespace {

// An object that only counts its references.
class CountedObject : public vx::ComObject<CountedObject, IDispatch> {
 public:
  // The interface requires these methods, but the tests only count references, so none does any
  // work.
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

// Release returns the count that remains, so adding and dropping one reference reads it without
// changing it: from 1 it goes to 2 and back, and returns 1.
ULONG References(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

}  // namespace

// A reference element is a VT_BYREF|VT_VARIANT: it fits only an array of
// VARIANTs, and every other array refuses it untouched.
TEST(SafeArray, RefVariantsOnlyInArraysOfVariants) {
  ScopedVariant value;
  value->vt = VT_I4;
  value->lVal = 5;
  for (VARTYPE vt : {VT_BSTR, VT_DISPATCH, VT_I4, VT_UI1}) {
    CSafeArray a;
    ASSERT_TRUE(a.Create(vt, 2)) << vt;
    EXPECT_FALSE(a.PutRefVariant(1, value.Get())) << vt;
    EXPECT_EQ(a.GetRefVariant(1), nullptr) << vt;
    // Shows that the refused element kept its initial value: null string and object elements read
    // as empty text, numeric ones as "0".
    EXPECT_EQ(std::u16string(a.GetString(1)), vt == VT_BSTR || vt == VT_DISPATCH ? u"" : u"0") << vt;
  }
  CSafeArray variants;
  ASSERT_TRUE(variants.Create(VT_VARIANT, 2));
  EXPECT_TRUE(variants.PutRefVariant(1, value.Get()));
  // GetString follows the reference and gives the text of the value behind it.
  EXPECT_EQ(std::u16string(variants.GetString(1)), u"5");
}

// A by-value object is held by the array; a by-reference one stays the
// caller's: the array takes no reference it would never give back.
TEST(SafeArray, CreateVariantsHoldsOnlyByValueObjects) {
  auto object = vx::ComPtr<IDispatch>::Adopt(new CountedObject());
  // The by-reference element holds the address of this pointer, so it must outlive the array.
  IDispatch* variable = object.Get();
  // Taken as a baseline, so the checks do not depend on how many references the object starts
  // with.
  const ULONG before = References(object.Get());
  const VARTYPE types[] = {VT_DISPATCH, VT_BYREF | VT_DISPATCH};
  {
    CSafeArray a;
    ASSERT_NE(a.CreateVariants(types, 2, object.Get(), &variable), nullptr);
    // Two elements name the object, but only the by-value one adds a reference.
    EXPECT_EQ(References(object.Get()), before + 1);
    ScopedVariant element;
    ASSERT_TRUE(a.GetElement(1, element.Get()));
    EXPECT_EQ(element->vt, VT_BYREF | VT_DISPATCH);
    EXPECT_EQ(*element->ppdispVal, object.Get());
  }
  // Leaving the block destroyed the array, which gave back the one reference it had taken.
  EXPECT_EQ(References(object.Get()), before);
}
