/*
 * Exercises the helpers that move values between VARIANT arguments and C++ variables, then several
 * neighbours: array, colour, printf and string helpers, COM creation by ProgID, and deletion
 * through CmObject. Readers follow references and convert to the type asked for. Writers treat the
 * two kinds of argument differently: by value, the simple ones replace content and type, while by
 * reference the caller's variable keeps its type and the value is converted to it. The COM tests
 * need their fixture, which registers a small class and its factory before each test and removes
 * them afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/CbyteBuf.h"
#include "common/CmObject.h"
#include "common/CmMemory.h"
#include "common/CstrBuf.h"
#include "common/VarArgs.h"
#include "platform/com/Com.h"
#include "platform/com/VariantUtil.h"

using vx::ScopedVariant;

namespace {

// Holds no allocated memory, so the result may be dropped without VariantClear.
VARIANT Long(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}

// A VARIANT owning a new BSTR (free with VariantClear).
VARIANT Text(const WCHAR* t) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  x.bstrVal = SysAllocString(t);
  return x;
}

// VARIANT_TRUE is -1, not 1, so a C++ bool has to be mapped rather than assigned.
VARIANT Bool(bool b) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BOOL;
  x.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  return x;
}

// The result only borrows target: it holds the address, so target must outlive it, and
// VariantClear on the reference would not free what target owns.
VARIANT RefTo(VARIANT* target) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BYREF | VT_VARIANT;
  x.pvarVal = target;
  return x;
}

}  // namespace

// ---------------------------------------------------------------------------
// Readers

TEST(VarArgsRead, MissingArgumentsWithAndWithoutTheFlag) {
  VARIANT empty, nul, error;
  VariantInit(&empty);
  VariantInit(&nul);
  nul.vt = VT_NULL;
  VariantInit(&error);
  error.vt = VT_ERROR;
  error.scode = DISP_E_PARAMNOTFOUND;
  VARIANT refToError = RefTo(&error);
  // Five forms of an absent argument: no VARIANT at all, an empty one, Null, the error code COM
  // passes for an omitted optional argument, and a reference to that error.
  const VARIANT* missing[] = {nullptr, &empty, &nul, &error, &refToError};
  for (const VARIANT* arg : missing) {
    LONG n = 5;
    bool flag = false;
    // Given a flag, the reader treats absence as success: it sets the flag and zeroes the value.
    // The same argument without a flag is a failure, since the caller could not tell the zero from
    // a real one.
    EXPECT_TRUE(GetArgLong(arg, n, &flag));
    EXPECT_TRUE(flag);
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(GetArgLong(arg, n));  // a required argument is absent

    CstrBuf s(u"old");
    flag = false;
    EXPECT_TRUE(GetArgString(arg, s, &flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(s.IsEmpty());
    bool b = true;
    EXPECT_FALSE(GetArgBool(arg, b));
    // The output is reset from true to false even though the call fails.
    EXPECT_FALSE(b);
  }
  VARIANT present = Long(3);
  LONG n;
  // Starts as true to show that a present argument clears the flag rather than leaving it alone.
  bool flag = true;
  EXPECT_TRUE(GetArgLong(&present, n, &flag));
  EXPECT_FALSE(flag);
  EXPECT_EQ(n, 3);
}

TEST(VarArgsRead, ConversionsAndReferences) {
  ScopedVariant text;
  *text.Get() = Text(u" 42");
  LONG n = 0;
  // The blank before the digits does not stop the conversion.
  EXPECT_TRUE(GetArgLong(text.Get(), n));
  EXPECT_EQ(n, 42);

  // Through a chain of Variant references to a by-reference short.
  SHORT s = -7;
  VARIANT refShort;
  VariantInit(&refShort);
  refShort.vt = VT_BYREF | VT_I2;
  refShort.piVal = &s;
  // The reader has to go from ref2 to ref1 to refShort and only then to s, which still holds a
  // 16-bit value to be widened with its sign.
  VARIANT ref1 = RefTo(&refShort), ref2 = RefTo(&ref1);
  EXPECT_TRUE(GetArgLong(&ref2, n));
  EXPECT_EQ(n, -7);

  VARIANT big = Long(70000);
  SHORT out = 1;
  // A SHORT ends at 32767. Cutting 70000 down to 16 bits would give 4464, so the reader must fail
  // instead.
  EXPECT_FALSE(GetArgShort(&big, out));  // does not fit
  ScopedVariant words;
  *words.Get() = Text(u"abc");
  EXPECT_FALSE(GetArgLong(words.Get(), n));

  ScopedVariant copy;
  EXPECT_TRUE(GetArgVariant(&ref2, copy.Get()));
  // The copy must not point at s any more, or it would change with it and break once s is gone.
  EXPECT_EQ(copy->vt, VT_I2);  // the value, without the reference
  EXPECT_EQ(copy->iVal, -7);
}

TEST(VarArgsRead, BooleansAndTexts) {
  struct Case {
    const WCHAR* text;
    bool value;
  } cases[] = {{u"True", true}, {u"False", false}, {u"-1", true}, {u"0", false}};
  for (const auto& c : cases) {
    ScopedVariant v;
    *v.Get() = Text(c.text);
    // Begins with the opposite of the expected value, so a reader that succeeds without writing b
    // is caught.
    bool b = !c.value;
    EXPECT_TRUE(GetArgBool(v.Get(), b)) << std::string(c.text, c.text + 1);
    EXPECT_EQ(b, c.value);
  }
  CstrBuf s;
  // As text a Boolean becomes the word, not the -1 or 0 it is stored as.
  VARIANT f = Bool(false), t = Bool(true);
  EXPECT_TRUE(GetArgString(&f, s));
  EXPECT_EQ(std::u16string(s.GetBuffer()), u"False");
  EXPECT_TRUE(GetArgString(&t, s));
  EXPECT_EQ(std::u16string(s.GetBuffer()), u"True");
}

TEST(VarArgsRead, KeyCodes) {
  ScopedVariant a, empty;
  *a.Get() = Text(u"A");
  *empty.Get() = Text(u"");
  VARIANT thirteen = Long(13);
  LONG code = 0;
  // A text gives the code of its character, 65 for A, while a number is taken as the code itself.
  // An empty text succeeds with 0, so success alone does not mean that there is a key.
  EXPECT_TRUE(GetArgKeyCode(a.Get(), code));
  EXPECT_EQ(code, 65);
  EXPECT_TRUE(GetArgKeyCode(&thirteen, code));
  EXPECT_EQ(code, 13);
  EXPECT_TRUE(GetArgKeyCode(empty.Get(), code));
  EXPECT_EQ(code, 0);
}

TEST(VarArgsRead, ArraysAndBytes) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 3);
  std::memcpy(array->pvData, "\x01\x02\x03", 3);
  VARIANT byValue;
  VariantInit(&byValue);
  byValue.vt = VT_ARRAY | VT_UI1;
  byValue.parray = array;
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_BYREF | VT_ARRAY | VT_UI1;
  // Both arguments lead to the same array, one directly and one through the local variable. It
  // must be destroyed once, at the end, and neither VARIANT may be cleared before that.
  byRef.pparray = &array;

  for (VARIANT* arg : {&byValue, &byRef}) {
    SAFEARRAY* got = nullptr;
    EXPECT_TRUE(GetArgArray(arg, got));
    EXPECT_EQ(got, array);
    EXPECT_TRUE(VarIsByteArray(arg));
    CbyteBuf bytes;
    // Puts something into the buffer first, so the length of 3 below shows that reading replaces
    // the content instead of appending to it.
    bytes.WriteLong(9);
    EXPECT_TRUE(GetArgBytes(arg, bytes));
    EXPECT_EQ(bytes.GetLength(), 3);
    EXPECT_EQ(bytes.ByteAt(2), 3);
  }
  VARIANT number = Long(1);
  // Starts with a valid pointer to show that a failing call sets the output to null.
  SAFEARRAY* got = array;
  EXPECT_FALSE(GetArgArray(&number, got));  // no array to hand out
  EXPECT_EQ(got, nullptr);
  EXPECT_FALSE(VarIsByteArray(&number));
  // A null argument counts as an error value here, in line with the readers taking it as absent.
  EXPECT_TRUE(VarIsError(nullptr));
  SafeArrayDestroy(array);
}

// ---------------------------------------------------------------------------
// Writers

TEST(VarArgsWrite, ByValueReplaces) {
  ScopedVariant arg;
  *arg.Get() = Text(u"old");
  // The argument held a text, yet no conversion to text takes place: by value, both type and
  // content are exchanged.
  EXPECT_TRUE(PutArgLong(arg.Get(), 5));
  EXPECT_EQ(arg->vt, VT_I4);
  EXPECT_EQ(arg->lVal, 5);
  EXPECT_TRUE(PutArgString(arg.Get(), nullptr));
  EXPECT_EQ(arg->vt, VT_BSTR);
  // A null text is stored as an empty string, so reading bstrVal here does not go through a null
  // pointer.
  EXPECT_EQ(std::u16string(arg->bstrVal), u"");
  EXPECT_TRUE(PutArgDouble(arg.Get(), 2.5));
  EXPECT_EQ(arg->vt, VT_R8);
  EXPECT_TRUE(PutArgShort(arg.Get(), -3));
  EXPECT_EQ(arg->vt, VT_I2);
  EXPECT_FALSE(PutArgLong(nullptr, 1));
}

TEST(VarArgsWrite, ByReferenceTakesTheVariablesType) {
  // A by-reference BSTR variable receives the decimal text.
  BSTR text = SysAllocString(u"x");
  VARIANT refText;
  VariantInit(&refText);
  refText.vt = VT_BYREF | VT_BSTR;
  // The VARIANT holds the address of text, not the string, so a writer can put another BSTR there.
  // The SysFreeString below therefore frees whichever string was written last.
  refText.pbstrVal = &text;
  EXPECT_TRUE(PutArgLong(&refText, 123));
  EXPECT_EQ(std::u16string(text), u"123");
  EXPECT_TRUE(PutArgString(&refText, u"abc"));
  EXPECT_EQ(std::u16string(text), u"abc");
  SysFreeString(text);

  LONG l = 0;
  VARIANT refLong;
  VariantInit(&refLong);
  refLong.vt = VT_BYREF | VT_I4;
  refLong.plVal = &l;
  EXPECT_TRUE(PutArgString(&refLong, u"12"));
  EXPECT_EQ(l, 12);
  // The conversion has to succeed before the variable is touched; l keeps the 12 from the write
  // before.
  EXPECT_FALSE(PutArgString(&refLong, u"twelve"));
  EXPECT_EQ(l, 12);  // unchanged

  VARIANT_BOOL flag = 0;
  VARIANT refBool;
  VariantInit(&refBool);
  refBool.vt = VT_BYREF | VT_BOOL;
  refBool.pboolVal = &flag;
  EXPECT_TRUE(PutArgString(&refBool, u"True"));
  EXPECT_EQ(flag, VARIANT_TRUE);

  BYTE b = 0;
  VARIANT refByte;
  VariantInit(&refByte);
  refByte.vt = VT_BYREF | VT_UI1;
  refByte.pbVal = &b;
  // 200 fits an unsigned byte but not a signed one, so this also checks that the range is taken as
  // 0 to 255.
  EXPECT_TRUE(PutArgShort(&refByte, 200));
  EXPECT_EQ(b, 200);

  DATE d = 0;
  VARIANT refDate;
  VariantInit(&refDate);
  refDate.vt = VT_BYREF | VT_DATE;
  refDate.pdate = &d;
  // A DATE is a double that counts days, with the time as the fraction, so the half must survive
  // the write.
  EXPECT_TRUE(PutArgDouble(&refDate, 45000.5));
  EXPECT_DOUBLE_EQ(d, 45000.5);

  // Types outside the table fail.
  IUnknown* unknown = nullptr;
  VARIANT refUnknown;
  VariantInit(&refUnknown);
  refUnknown.vt = VT_BYREF | VT_UNKNOWN;
  refUnknown.ppunkVal = &unknown;
  EXPECT_FALSE(PutArgLong(&refUnknown, 1));
  LONGLONG big = 0;
  VARIANT refI8;
  VariantInit(&refI8);
  refI8.vt = VT_BYREF | VT_I8;
  refI8.pllVal = &big;
  // An 8-byte integer could hold the value, but this reference type is refused all the same, as
  // VT_UNKNOWN is above.
  EXPECT_FALSE(PutArgLong(&refI8, 1));
}

TEST(VarArgsWrite, AVariantVariableByReferenceIsReplaced) {
  ScopedVariant variable;
  *variable.Get() = Text(u"before");
  VARIANT ref = RefTo(variable.Get());
  // A variable that is itself a Variant has no fixed type to convert to. The text it held gives
  // way to a VT_I4, where a by-reference BSTR would have received "77".
  EXPECT_TRUE(PutArgLong(&ref, 77));
  EXPECT_EQ(variable->vt, VT_I4);
  EXPECT_EQ(variable->lVal, 77);
}

TEST(VarArgsWrite, PutArgVariantAndConverted) {
  ScopedVariant arg, value;
  *arg.Get() = Long(0);
  *value.Get() = Text(u"7");
  // Unlike PutArgLong and its kind, this converts to the type the by-value argument already has:
  // the text 7 arrives as the number 7.
  EXPECT_TRUE(PutArgVariant(arg.Get(), value.Get()));
  EXPECT_EQ(arg->vt, VT_I4);  // its own type
  EXPECT_EQ(arg->lVal, 7);

  ScopedVariant missing;
  // An empty argument has no type to keep, so the value comes over as it is.
  EXPECT_TRUE(PutArgVariant(missing.Get(), value.Get()));
  EXPECT_EQ(missing->vt, VT_BSTR);  // the value's type
  EXPECT_EQ(std::u16string(missing->bstrVal), u"7");

  ScopedVariant target, source;
  *source.Get() = Text(u"2.5");
  // The source is used up by the call: it is empty afterwards whether or not the conversion
  // worked, so a caller that still needs the value must copy it first.
  EXPECT_TRUE(PutArgConverted(target.Get(), source.Get(), VT_R8));
  EXPECT_EQ(target->vt, VT_R8);
  EXPECT_DOUBLE_EQ(target->dblVal, 2.5);
  EXPECT_EQ(source->vt, VT_EMPTY);  // cleared
  *source.Get() = Text(u"not a number");
  EXPECT_FALSE(PutArgConverted(target.Get(), source.Get(), VT_R8));
  EXPECT_EQ(source->vt, VT_EMPTY);  // cleared in every case
}

TEST(VarArgsWrite, PutArgBytes) {
  CbyteBuf bytes;
  for (int i = 0; i < 10; ++i) bytes.WriteRawByte(i + 1);
  // Reads something first, so that the read position check further down shows PutArgBytes putting
  // it back to the start.
  bytes.ReadLong();

  ScopedVariant arg;
  // The last argument limits the count, here to the first 3 of 10 bytes. Leaving it out takes all
  // 10, and the 20 asked for further down is cut to the 10 there are.
  EXPECT_TRUE(PutArgBytes(arg.Get(), bytes, 3));
  ASSERT_EQ(arg->vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(SafeArrayCount(arg->parray), 3);
  EXPECT_EQ(std::memcmp(arg->parray->pvData, "\x01\x02\x03", 3), 0);
  EXPECT_EQ(bytes.GetReadPos(), 0);

  // An array already there is resized, not replaced.
  SAFEARRAY* before = arg->parray;
  EXPECT_TRUE(PutArgBytes(arg.Get(), bytes));
  // An unchanged descriptor pointer shows that the array grew from 3 to 10 elements in place.
  EXPECT_EQ(arg->parray, before);
  EXPECT_EQ(SafeArrayCount(arg->parray), 10);
  EXPECT_EQ(static_cast<BYTE*>(arg->parray->pvData)[9], 10);

  // By reference: a new array goes into the variable.
  SAFEARRAY* variable = nullptr;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_ARRAY | VT_UI1;
  ref.pparray = &variable;
  EXPECT_TRUE(PutArgBytes(&ref, bytes, 20));
  ASSERT_NE(variable, nullptr);
  EXPECT_EQ(SafeArrayCount(variable), 10);
  // The VARIANT only refers to the variable, so the new array belongs to the test and has to be
  // destroyed here.
  SafeArrayDestroy(variable);

  LONG l;
  VARIANT refLong;
  VariantInit(&refLong);
  refLong.vt = VT_BYREF | VT_I4;
  refLong.plVal = &l;
  EXPECT_FALSE(PutArgBytes(&refLong, bytes));
}

// ---------------------------------------------------------------------------
// Setters and helpers

TEST(VarArgsHelpers, Setters) {
  VARIANT_BOOL vb = 0;
  SetVariantBool(&vb, true);
  // Automation stores true as -1, with all bits set.
  EXPECT_EQ(vb, -1);
  SetVariantBool(&vb, false);
  EXPECT_EQ(vb, 0);

  ScopedVariant v;
  *v.Get() = Text(u"x");
  SetVarLong(v.Get(), 4);
  EXPECT_EQ(v->vt, VT_I4);
  SetVarShort(v.Get(), 4);
  EXPECT_EQ(v->vt, VT_I2);
  EXPECT_TRUE(SetVarString(v.Get(), nullptr));
  EXPECT_EQ(v->vt, VT_BSTR);
  // A BSTR may be null and still count as empty, so the pointer is checked separately: a null text
  // must give a real string of length 0.
  ASSERT_NE(v->bstrVal, nullptr);
  EXPECT_EQ(SysStringLen(v->bstrVal), 0u);
  ScopedVariant copy;
  EXPECT_TRUE(SetVarCopy(copy.Get(), v.Get()));
  // Different pointers mean a deep copy. With a shared BSTR, each of the two VARIANTs would free
  // it.
  EXPECT_NE(copy->bstrVal, v->bstrVal);

  BSTR b = nullptr;
  EXPECT_TRUE(AssignBstr(&b, u"one"));
  EXPECT_TRUE(AssignBstr(&b, u"two"));
  EXPECT_EQ(std::u16string(b), u"two");
  SysFreeString(b);

  // No element type is passed; SetVarArray takes VT_I4 from the array itself.
  SetVarArray(v.Get(), SafeArrayCreateVector(VT_I4, 0, 2));
  EXPECT_EQ(v->vt, VT_ARRAY | VT_I4);
  SetVarArray(v.Get(), nullptr);  // nothing
  EXPECT_EQ(v->vt, VT_ARRAY | VT_I4);
}

TEST(VarArgsHelpers, ElementTypeFromTheFeatureFlags) {
  VARTYPE vt = 0;
  SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, 1);
  EXPECT_EQ(SafeArrayElemType(a, &vt), S_OK);
  EXPECT_EQ(vt, VT_BSTR);
  SafeArrayDestroy(a);
  // A hand-built descriptor without type flags.
  SAFEARRAY bare{};
  bare.cDims = 1;
  bare.cbElements = 1;
  // An element size of one byte does not name a type, so without a type flag in fFeatures the
  // lookup fails.
  EXPECT_EQ(SafeArrayElemType(&bare, &vt), E_FAIL);
  bare.fFeatures = FADF_UNKNOWN;
  EXPECT_EQ(SafeArrayElemType(&bare, &vt), S_OK);
  EXPECT_EQ(vt, VT_UNKNOWN);
  bare.fFeatures = FADF_VARIANT;
  SafeArrayElemType(&bare, &vt);
  EXPECT_EQ(vt, VT_VARIANT);
  EXPECT_EQ(SafeArrayElemType(nullptr, &vt), E_INVALIDARG);
}

TEST(VarArgsHelpers, BlendColor) {
  struct Case {
    int percent;
    COLORREF a, b, expected;
  } cases[] = {
      {50, 0x000000, 0xFFFFFF, 0x7F7F7F},  {0, 0x123456, 0xFFFFFF, 0x123456},  {100, 0x123456, 0xABCDEF, 0xABCDEF},
      {-5, 0x010203, 0, 0x010203},          {25, 0x0000FF, 0x000000, 0x0000C0}, {50, 0xFF0000, 0x0000FF, 0x80007F},
  };
  // Each colour byte moves from a towards b by that percentage, rounded towards a. For 25 percent
  // from 0xFF to 0, the step of 63.75 becomes 63, leaving 192, which is 0xC0. At 50 percent the
  // last row gives 0x80 for the falling byte and 0x7F for the rising one. A percentage below 0
  // gives a unchanged.
  for (const auto& c : cases) EXPECT_EQ(BlendColor(c.percent, c.a, c.b), c.expected) << c.percent;
}

TEST(VarArgsHelpers, PrintfStaysInsideItsRoom) {
  WCHAR buf[8];
  // Fills the buffer with a marker, so a write past the room given to the call can be seen.
  std::fill(std::begin(buf), std::end(buf), u'#');
  // A room of 5 holds four characters and the terminator. The result is the count written, 4,
  // whereas the standard snprintf would return the full length of 9.
  EXPECT_EQ(SPrintfW(buf, 5, u"%s-%d", u"abcdef", 42), 4);
  EXPECT_EQ(std::u16string(buf), u"abcd");
  EXPECT_EQ(buf[5], u'#');  // untouched beyond the room
  EXPECT_EQ(SnPrintfW(buf, 8, u"%d", 1234), 4);
  EXPECT_EQ(std::u16string(buf), u"1234");
  EXPECT_EQ(SPrintfW(buf, 8, nullptr), -1);
  EXPECT_EQ(std::u16string(buf), u"1234");  // nothing for a null format
  // With no room not even the terminator fits, so this is an error rather than a count of 0.
  EXPECT_EQ(SPrintfW(buf, 0, u"x"), -1);
}

namespace {
// As the allocation hook this makes each request fail, which lets the test below reach the
// out-of-memory path at will.
void* NoMemory(size_t) { return nullptr; }
void NoPause(unsigned) {}
void Quiet(const WCHAR*) {}
}  // namespace

TEST(VarArgsHelpers, AssignStringCopy) {
  WCHAR* s = nullptr;
  EXPECT_TRUE(AssignStringCopy(&s, u"first"));
  EXPECT_EQ(std::u16string(s), u"first");
  WCHAR* first = s;
  // With the keep argument the old string stays with the caller, so the test holds on to it in
  // first and frees it itself.
  EXPECT_TRUE(AssignStringCopy(&s, nullptr, true));  // keep: the old one is not freed
  EXPECT_EQ(std::u16string(s), u"");
  EXPECT_EQ(std::u16string(first), u"first");
  std::free(first);

  // Both setters return what was installed before. It is put back before the EXPECT lines, so that
  // whatever runs afterwards allocates and reports normally again.
  auto hooks = CmSetAllocHooks({NoMemory, NoPause});
  auto reporter = CmSetNoMemoryReporter(Quiet);
  WCHAR* before = s;
  bool ok = AssignStringCopy(&s, u"second");
  CmSetNoMemoryReporter(reporter);
  CmSetAllocHooks(hooks);
  EXPECT_FALSE(ok);
  // A failed copy must not free or clear the old string, which is why s can still be read and then
  // freed once below.
  EXPECT_EQ(s, before);  // still the string it held, still valid
  EXPECT_EQ(std::u16string(s), u"");
  std::free(s);
}

// ---------------------------------------------------------------------------
// COM helpers, over a class registered under a ProgID and linked into this program

namespace {

constexpr GUID kProbeClsid = "{7B2E0000-0000-4000-8000-0000000000A1}"_guid;
constexpr GUID kProbeIid = "{7B2E0000-0000-4000-8000-0000000000A2}"_guid;
constexpr GUID kProbeLibid = "{7B2E0000-0000-4000-8000-0000000000A3}"_guid;

class Probe : public vx::DispatchObject<Probe> {
 public:
  static const vx::DispInterface kDispInterface;
  HRESULT GetValue(LONG* v) {
    *v = 5;
    return S_OK;
  }
};

constexpr vx::DispMember kProbeMembers[] = {vx::Get<&Probe::GetValue>(DISPID_VALUE, u"Value As Long")};
// The interface description points at the library and the library lists the interface, so one of
// them has to be declared ahead of its definition. For a const object without an initializer that
// takes extern.
extern const vx::TypeLibDesc kProbeLib;
const vx::DispInterface Probe::kDispInterface{kProbeIid, u"IProbe", kProbeMembers, &kProbeLib};
const vx::DispInterface* const kProbeInterfaces[] = {&Probe::kDispInterface};
// The 2 and 3 turn up again in the reference line that TypeLibReferenceLine expects.
const vx::TypeLibDesc kProbeLib{kProbeLibid, u"ProbeLib", 2, 3, kProbeInterfaces, {}};
// The two names at the end are ProgIDs. The tests look the class up by the shorter one,
// VxProbe.Thing7, which they partly build from a pattern and the number 7.
const vx::CoClassDesc kProbeClass{kProbeClsid, u"Probe", {}, &kProbeLib, u"VxProbe.Thing7.1", u"VxProbe.Thing7"};

class ComHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // Registration ties the ProgID to the class id, and the class object registered below ties
    // that id to a factory in this program. Creation by ProgID needs both.
    ASSERT_EQ(vx::RegisterCoClass(kProbeClass, u"VxProbe.dll"), S_OK);
    auto* factory = new vx::ClassFactory(vx::ClassEntry{&kProbeClsid, &vx::CreateComInstance<Probe>});
    ASSERT_EQ(CoRegisterClassObject(kProbeClsid, factory->GetUnknown(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &m_cookie),
              S_OK);
    // CoRegisterClassObject holds its own reference until the class is revoked, so the one from
    // new is given up here.
    factory->Release();
  }
  void TearDown() override {
    // Goes backwards through SetUp: the class object has to be revoked while COM is still
    // initialized on this thread.
    CoRevokeClassObject(m_cookie);
    vx::UnregisterCoClass(kProbeClass);
    CoUninitialize();
  }
  DWORD m_cookie = 0;
};

}  // namespace

TEST_F(ComHelpers, CreateObjectByProgIDFormatsTheNumberIn) {
  // The 7 fills the %d, giving VxProbe.Thing7. The static_cast checks nothing, so it has to agree
  // with the interface the call returns: IDispatch for GUID_NULL.
  auto* dispatch = static_cast<IDispatch*>(CreateObjectByProgID(u"VxProbe.Thing%d", GUID_NULL, CLSCTX_INPROC_SERVER, 7));
  ASSERT_NE(dispatch, nullptr);
  dispatch->Release();
  // Number 0: the text is the ProgID as it is.
  auto* plain = static_cast<IDispatch*>(CreateObjectByProgID(u"VxProbe.Thing7", GUID_NULL, CLSCTX_INPROC_SERVER, 0));
  ASSERT_NE(plain, nullptr);
  plain->Release();
  auto* own = static_cast<IUnknown*>(CreateObjectByProgID(u"VxProbe.Thing%d", kProbeIid, CLSCTX_INPROC_SERVER, 7));
  ASSERT_NE(own, nullptr);
  own->Release();
  // Three ways to get null instead of an object: an interface the class does not offer, a number
  // that leads to an unregistered ProgID, and no ProgID at all.
  EXPECT_EQ(CreateObjectByProgID(u"VxProbe.Thing%d", IID_IClassFactory, CLSCTX_INPROC_SERVER, 7), nullptr);
  EXPECT_EQ(CreateObjectByProgID(u"VxProbe.Thing%d", GUID_NULL, CLSCTX_INPROC_SERVER, 8), nullptr);
  EXPECT_EQ(CreateObjectByProgID(nullptr, GUID_NULL, CLSCTX_INPROC_SERVER, 0), nullptr);
}

TEST_F(ComHelpers, TypeLibReferenceLine) {
  CstrBuf line;
  ASSERT_TRUE(GetTypeLibReference(u"VxProbe.Thing7", line));
  // The library's id comes first, then its major and minor version, separated by number signs.
  EXPECT_EQ(std::u16string(line.GetBuffer()), u"{7B2E0000-0000-4000-8000-0000000000A3}#2#3#0");
  EXPECT_FALSE(GetTypeLibReference(u"VxProbe.Nothing", line));
  // The buffer still held the line from the successful call; a failed lookup must empty it, so no
  // caller takes the old reference for a new one.
  EXPECT_TRUE(line.IsEmpty());
}

// ---------------------------------------------------------------------------
// The root class: support objects are deleted whole through it.

namespace {
// The destructor writes through m_gone, so the bool has to outlive the object.
struct Support : CmObject {
  explicit Support(bool* gone) : m_gone(gone) {}
  ~Support() override { *m_gone = true; }
  bool* m_gone;
};
}  // namespace

TEST(CmObjectRoot, DeletesThroughTheRoot) {
  bool gone = false;
  // The pointer has the root's type on purpose. Deleting through it reaches Support's destructor
  // only because the one in CmObject is virtual; without that, the delete would be undefined
  // behaviour.
  CmObject* object = new Support(&gone);
  delete object;
  EXPECT_TRUE(gone);
}
