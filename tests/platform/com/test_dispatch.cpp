// The table-driven IDispatch, its type information and connection points.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/com/Com.h"
#include "tests/platform/com/VarTestUtil.h"

using namespace vxcomtest;

namespace {

constexpr GUID kLibId = "{6A1D0000-0000-4000-8000-000000000001}"_guid;
constexpr GUID kThingIid = "{6A1D0000-0000-4000-8000-000000000002}"_guid;
constexpr GUID kEventsIid = "{6A1D0000-0000-4000-8000-000000000003}"_guid;
constexpr GUID kThingClsid = "{6A1D0000-0000-4000-8000-000000000004}"_guid;

// The library points at its interfaces and they point back at it, so it is declared here for its
// address to be used before its definition.
extern const vx::TypeLibDesc kLib;

// Numbering starts at 1 because 0 is DISPID_VALUE, the default member, which Caption uses.
enum : DISPID { kAdd = 1, kOpt, kSum, kSwap, kTouch, kItem, kFail, kCode, kPing, kThrow, kBump };

// The object most tests here call. Its methods take plain C++ parameters; kThingMembers ties them
// to dispatch ids and signature texts, and the Invoke that comes with DispatchImpl converts the
// VARIANT arguments before it calls them. Methods that take a DispCall read their arguments from
// the call itself. A new Thing starts with one reference, owned by its creator.
class Thing : public vx::ComObject<Thing, vx::DispatchImpl<Thing>, vx::ConnectionPointContainerImpl> {
 public:
  // Defined further down, since its table needs the address of the methods declared in this class.
  static const vx::DispInterface kDispInterface;
  // Makes the point reachable through FindConnectionPoint, which looks it up by kEventsIid.
  Thing() { AddConnectionPoint(&m_events); }

  HRESULT Add(LONG a, LONG b, LONG* sum) {
    *sum = a + b;
    return S_OK;
  }
  // Adds one to every element, as a method filling output parameters would.
  HRESULT Bump(SAFEARRAY* values) {
    // Walks the raw storage from zero, so it relies on a one-dimensional array of VARIANTs.
    // Elements are compared with the bare VT_I4 tag: a caller's reference has to arrive already
    // read, and Invoke carries the new value back to the caller afterwards.
    for (LONG i = 0; i < static_cast<LONG>(values->rgsabound[0].cElements); ++i) {
      VARIANT& v = static_cast<VARIANT*>(values->pvData)[i];
      if (v.vt == VT_I4) ++v.lVal;
    }
    return S_OK;
  }
  // Takes the call itself so that it can tell an omitted argument from a given one. An omitted one
  // is a VT_ERROR, tag 10, and yields "missing:10"; a double has tag 5 and yields "given:5".
  HRESULT Opt(vx::DispCall& call) {
    // Reports what the method saw: missing flag and the VARTYPE.
    call.Result().vt = VT_BSTR;
    std::u16string s = call.IsMissing(0) ? u"missing:" : u"given:";
    s += Utf8ToUtf16(std::to_string(call.Arg(0).vt));
    call.Result().bstrVal = SysAllocString(s.c_str());
    return S_OK;
  }
  HRESULT Sum(SAFEARRAY* values, double* total) {
    *total = 0;
    // The starting bounds 0 and -1 describe an empty array: the count becomes 0 and the loop does
    // not run.
    LONG lb = 0, ub = -1;
    SafeArrayGetLBound(values, 1, &lb);
    SafeArrayGetUBound(values, 1, &ub);
    m_lastCount = ub - lb + 1;
    for (LONG i = lb; i <= ub; ++i) {
      VARIANT v, d;
      VariantInit(&v);
      VariantInit(&d);
      // The element is copied out, so v owns any text in it and is cleared on each turn. d holds a
      // double or stays empty and needs no clearing.
      SafeArrayGetElement(values, &i, &v);
      // An element that does not convert to a double is left out of the sum without failing the
      // call. For 1, "2.5" and 3 the total is 6.5.
      if (SUCCEEDED(VariantChangeType(&d, &v, 0, VT_R8))) *total += d.dblVal;
      VariantClear(&v);
    }
    return S_OK;
  }
  HRESULT Swap(LONG* a, BSTR* b) {
    *a += 100;
    // The old text belongs to the variable being overwritten, so it is freed before the pointer is
    // replaced. A null pointer is accepted here.
    SysFreeString(*b);
    *b = SysAllocString(u"swapped");
    return S_OK;
  }
  HRESULT Touch(VARIANT* v) {
    // Writes into the caller's variable, through its own reference when it has one.
    VARIANT text = MakeStr(u"touched");
    // With a reference the text is stored in the variable behind it, converted to that variable's
    // type, which fails for a Long. Without one, VariantCopy replaces the content of v itself.
    HRESULT hr = (v->vt & VT_BYREF) ? vx::StoreThroughReference(v, &text, 0, 0) : VariantCopy(v, &text);
    VariantClear(&text);
    return hr;
  }
  HRESULT GetCaption(BSTR* out) {
    *out = SysAllocString(m_caption.c_str());
    return S_OK;
  }
  HRESULT PutCaption(BSTR text) {
    // A null BSTR is a valid empty text, but a std::u16string cannot be assigned from a null
    // pointer, hence the fallback.
    m_caption = text ? text : u"";
    return S_OK;
  }
  HRESULT GetItem(LONG index, BSTR* out) {
    // Reading outside the list is an error, unlike writing, where PutItem extends the list.
    if (index < 0 || index >= static_cast<LONG>(m_items.size())) return DISP_E_BADINDEX;
    *out = SysAllocString(m_items[index].c_str());
    return S_OK;
  }
  HRESULT PutItem(LONG index, BSTR text) {
    if (index < 0) return DISP_E_BADINDEX;
    // Writing past the end fills the gap with empty texts: index 2 in an empty list makes three
    // items, of which 0 and 1 are empty.
    if (static_cast<size_t>(index) >= m_items.size()) m_items.resize(index + 1);
    m_items[index] = text ? text : u"";
    return S_OK;
  }
  // The caller of Invoke gets DISP_E_EXCEPTION, while E_FAIL and the two texts travel in the
  // EXCEPINFO.
  HRESULT Fail(vx::DispCall& call) { return call.Raise(E_FAIL, u"The thing broke", u"Thing.Fail"); }
  // Sets its output and still fails, which lets the table check that a failed call leaves the
  // result empty and that a plain failure code reaches the caller unchanged.
  HRESULT Code(LONG* out) {
    *out = 1;
    return E_ACCESSDENIED;
  }
  // Fires event 1, OnPing, to the advised sinks. The argument is a plain number, so there is
  // nothing to free afterwards.
  HRESULT Ping(LONG n) {
    VARIANT arg = MakeI4(n);
    return m_events.FireInOrder(1, &arg, 1);
  }
  // The exception must not leave Invoke, whose callers know only result codes; it comes back as
  // DISP_E_EXCEPTION with "boom" as the description.
  HRESULT Throw() { throw std::runtime_error("boom"); }

  // Built on the Thing's own IUnknown: a reference taken on the point counts on the Thing and
  // keeps it alive.
  vx::ConnectionPoint m_events{GetUnknown(), kEventsIid};
  std::u16string m_caption = u"first";
  std::vector<std::u16string> m_items;
  // -1 means that Sum has not run; an empty call to it leaves 0.
  LONG m_lastCount = -1;
};

// The position of a row is its function index in the type information, and DescribesTheTable names
// rows 0, 2, 3, 5, 8 and 12 by number, so new rows belong at the end. A property's get and put are
// two rows with the same id.
constexpr vx::DispMember kThingMembers[] = {
    vx::Method<&Thing::Add>(kAdd, u"Add(A As Long, Optional B As Long = 10) As Long"),
    vx::Method<&Thing::Opt>(kOpt, u"Opt(Optional X) As String"),
    vx::Method<&Thing::Sum>(kSum, u"Sum(ParamArray Values()) As Double"),
    vx::Method<&Thing::Swap>(kSwap, u"Swap(ByRef A As Long, ByRef B As String)"),
    vx::Method<&Thing::Touch>(kTouch, u"Touch(ByRef V As Variant)"),
    vx::Get<&Thing::GetCaption>(DISPID_VALUE, u"Caption As String"),
    vx::Put<&Thing::PutCaption>(DISPID_VALUE, u"Caption As String"),
    vx::Get<&Thing::GetItem>(kItem, u"Item(Index As Long) As String"),
    vx::Put<&Thing::PutItem>(kItem, u"Item(Index As Long) As String"),
    vx::Method<&Thing::Fail>(kFail, u"Fail()"),
    vx::Method<&Thing::Code>(kCode, u"Code() As Long"),
    vx::Method<&Thing::Ping>(kPing, u"Ping(N As Long)"),
    vx::Method<&Thing::Throw>(kThrow, u"Throw()", FUNCFLAG_FHIDDEN),
    vx::Method<&Thing::Bump>(kBump, u"Bump(ParamArray Values())"),
};
const vx::DispInterface Thing::kDispInterface{kThingIid, u"IThing", kThingMembers, &kLib};

// Events have a signature but no method behind them. The ids are the ones a sink receives: Ping
// fires 1.
constexpr vx::DispMember kEventMembers[] = {
    vx::Event(1, u"OnPing(N As Long)"),
    vx::Event(2, u"OnEnter(Rsp As String, ByRef Cancel As Boolean)"),
};
const vx::DispInterface kEvents{kEventsIid, u"_IThingEvents", kEventMembers, &kLib};

// The order counts: the tests ask for implemented type 1 and expect the event source there.
constexpr vx::CoClassInterface kThingImpls[] = {
    {&Thing::kDispInterface, IMPLTYPEFLAG_FDEFAULT},
    {&kEvents, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE},
};
const vx::CoClassDesc kThingClass{kThingClsid, u"Thing", kThingImpls, &kLib, u"VxTest.Thing.1", u"VxTest.Thing"};
// The interfaces come first in the library's numbering, so IThing has index 0. With the one class
// the library reports three types.
const vx::DispInterface* const kLibItfs[] = {&Thing::kDispInterface, &kEvents};
const vx::CoClassDesc* const kLibClasses[] = {&kThingClass};
// 5 and 2 are the major and minor version; the major one is also reported by the type information
// of IThing.
const vx::TypeLibDesc kLib{kLibId, u"VxTestLib", 5, 2, kLibItfs, kLibClasses};

// ---- Invoking ----

struct Call {
  // The creator's reference, given back in the destructor. Tests that put this pointer in a
  // VARIANT without AddRef must not clear that VARIANT.
  Thing* thing = new Thing();
  ~Call() {
    VariantClear(&result);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    thing->Release();
  }
  IDispatch* Disp() { return static_cast<IDispatch*>(thing); }

  // Arguments in natural order; fills result, excep and argErr.
  HRESULT Invoke(DISPID id, WORD flags, std::vector<VARIANT> args, std::vector<DISPID> named = {}) {
    // IDispatch expects arguments last first: Add(2, 3) travels as {3, 2}.
    std::vector<VARIANT> rev(args.rbegin(), args.rend());
    // Named arguments come first in rgvarg, in the order of `named`.
    DISPPARAMS dp{rev.data(), named.empty() ? nullptr : named.data(), static_cast<UINT>(rev.size()),
                  static_cast<UINT>(named.size())};
    if (!named.empty()) {
      // Callers give named ones last in natural order; move them to the front.
      std::vector<VARIANT> reordered(args.end() - named.size(), args.end());
      // In rev the named arguments stand first, but reversed, so they are skipped and only the
      // positional ones are appended. Item(2) = 77 with one named value gives {77} and then {2}.
      // With the ids {1, 0} and the values {5, 1}, 5 stays paired with parameter 1 and 1 with
      // parameter 0.
      reordered.insert(reordered.end(), rev.begin() + named.size(), rev.end());
      rev = reordered;
      // The assignment may have moved the vector's storage, so the pointer taken earlier is
      // renewed.
      dp.rgvarg = rev.data();
    }
    // Frees what the previous call left, so one Call can serve several invocations. The memset
    // afterwards also nulls the freed text pointers, which the destructor would otherwise free
    // again.
    VariantClear(&result);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    std::memset(&excep, 0, sizeof excep);
    // A marker that is no valid index here; it remains if the callee reports no faulty argument.
    argErr = 12345;
    HRESULT hr = Disp()->Invoke(id, IID_NULL, 1033, flags, &dp, &result, &excep, &argErr);
    // Values passed in belong to this function, and a test must not use their texts afterwards.
    // rev holds bitwise copies with the same pointers, so only args is cleared. References are
    // skipped because the variables behind them are the caller's.
    for (VARIANT& v : args)
      if (!(v.vt & VT_BYREF)) VariantClear(&v);
    return hr;
  }
  // All zero is VT_EMPTY, so clearing it before the first call does nothing.
  VARIANT result{};
  EXCEPINFO excep{};
  UINT argErr = 0;
};

// Automation marks an omitted optional argument by this error value in its place.
VARIANT Missing() { return MakeError(DISP_E_PARAMNOTFOUND); }

struct InvokeCase {
  const char* what;
  DISPID id;
  WORD flags;
  // A function rather than a list, because Call::Invoke frees the arguments: texts are made anew
  // for each run instead of being shared by copies of the row.
  std::function<std::vector<VARIANT>()> args;
  HRESULT hr;
  std::string result;  // Describe() of the result on success
  UINT argErr;         // checked when not 12345
};

// argErr is a position in the reversed array: for Add("abc", 1) the text is at 1, for Add(1, 1e12)
// the number is at 0. In "arguments converted" "5" becomes 5 and 2.5 rounds to the even 2, giving
// 7. The last row calls the property Item with the method flag; its DISP_E_BADINDEX comes from
// GetItem, so the getter was reached.
const InvokeCase kInvokeCases[] = {
    {"both given", kAdd, DISPATCH_METHOD, [] { return std::vector{MakeI4(2), MakeI4(3)}; }, S_OK, "I4:5", 12345},
    {"optional filled by default", kAdd, DISPATCH_METHOD, [] { return std::vector{MakeI4(2)}; }, S_OK, "I4:12",
     12345},
    {"optional passed as missing", kAdd, DISPATCH_METHOD, [] { return std::vector{MakeI4(2), Missing()}; }, S_OK,
     "I4:12", 12345},
    {"arguments converted", kAdd, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
     [] { return std::vector{MakeStr(u"5"), MakeR8(2.5)}; }, S_OK, "I4:7", 12345},
    {"type mismatch names the argument", kAdd, DISPATCH_METHOD,
     [] { return std::vector{MakeStr(u"abc"), MakeI4(1)}; }, DISP_E_TYPEMISMATCH, "", 1},
    {"overflow names the argument", kAdd, DISPATCH_METHOD, [] { return std::vector{MakeI4(1), MakeR8(1e12)}; },
     DISP_E_OVERFLOW, "", 0},
    {"too few", kAdd, DISPATCH_METHOD, [] { return std::vector<VARIANT>{}; }, DISP_E_BADPARAMCOUNT, "", 12345},
    {"too many", kAdd, DISPATCH_METHOD, [] { return std::vector{MakeI4(1), MakeI4(2), MakeI4(3)}; },
     DISP_E_BADPARAMCOUNT, "", 12345},
    {"required passed as missing", kAdd, DISPATCH_METHOD, [] { return std::vector{Missing()}; },
     DISP_E_PARAMNOTOPTIONAL, "", 0},
    {"optional Variant left out", kOpt, DISPATCH_METHOD, [] { return std::vector<VARIANT>{}; }, S_OK,
     "BSTR:missing:10", 12345},
    {"optional Variant given", kOpt, DISPATCH_METHOD, [] { return std::vector{MakeR8(1)}; }, S_OK, "BSTR:given:5",
     12345},
    {"param array packed", kSum, DISPATCH_METHOD,
     [] { return std::vector{MakeI4(1), MakeStr(u"2.5"), MakeR8(3)}; }, S_OK, "R8:6.5", 12345},
    {"param array empty", kSum, DISPATCH_METHOD, [] { return std::vector<VARIANT>{}; }, S_OK, "R8:0", 12345},
    {"default member get", DISPID_VALUE, DISPATCH_PROPERTYGET, [] { return std::vector<VARIANT>{}; }, S_OK,
     "BSTR:first", 12345},
    {"failure with a description", kFail, DISPATCH_METHOD, [] { return std::vector<VARIANT>{}; },
     DISP_E_EXCEPTION, "", 12345},
    {"plain failure passes through", kCode, DISPATCH_METHOD, [] { return std::vector<VARIANT>{}; }, E_ACCESSDENIED,
     "", 12345},
    {"exception caught", kThrow, DISPATCH_METHOD, [] { return std::vector<VARIANT>{}; }, DISP_E_EXCEPTION, "",
     12345},
    {"unknown member", 999, DISPATCH_METHOD, [] { return std::vector<VARIANT>{}; }, DISP_E_MEMBERNOTFOUND, "",
     12345},
    {"get of a method-only member", kItem, DISPATCH_METHOD, [] { return std::vector{MakeI4(5)}; },
     DISP_E_BADINDEX, "", 12345},
};

// GoogleTest finds this by its signature and prints the row's label instead of its bytes.
void PrintTo(const InvokeCase& c, std::ostream* os) { *os << c.what; }

class InvokeTable : public testing::TestWithParam<InvokeCase> {};

TEST_P(InvokeTable, Row) {
  const InvokeCase& c = GetParam();
  Call call;
  HRESULT hr = call.Invoke(c.id, c.flags, c.args());
  EXPECT_EQ(hr, c.hr) << c.what;
  if (SUCCEEDED(c.hr)) {
    EXPECT_EQ(Describe(call.result), c.result) << c.what;
  } else {
    // A failed call must leave the result empty even if the method wrote its output first, as Code
    // does.
    EXPECT_EQ(call.result.vt, VT_EMPTY) << c.what;
  }
  if (c.argErr != 12345) {
    EXPECT_EQ(call.argErr, c.argErr) << c.what;
  }
}

// Test names may hold only letters, digits and underscores, so "both given" becomes "both_given".
// Labels must still differ after this replacement.
INSTANTIATE_TEST_SUITE_P(Thing, InvokeTable, testing::ValuesIn(kInvokeCases), [](const auto& info) {
  std::string n = info.param.what;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

TEST(Dispatch, ExceptionTextsFilled) {
  Call call;
  ASSERT_EQ(call.Invoke(kFail, DISPATCH_METHOD, {}), DISP_E_EXCEPTION);
  EXPECT_EQ(std::u16string(call.excep.bstrDescription), u"The thing broke");
  EXPECT_EQ(std::u16string(call.excep.bstrSource), u"Thing.Fail");
  // The result code only says that an exception was reported; the method's own code is found here.
  EXPECT_EQ(call.excep.scode, E_FAIL);
  ASSERT_EQ(call.Invoke(kThrow, DISPATCH_METHOD, {}), DISP_E_EXCEPTION);
  EXPECT_EQ(std::u16string(call.excep.bstrDescription), u"boom");
  EXPECT_EQ(std::u16string(call.excep.bstrSource), u"IThing");  // the interface when no source is given
}

TEST(Dispatch, ParamArrayCountsArguments) {
  Call call;
  ASSERT_EQ(call.Invoke(kSum, DISPATCH_METHOD, {MakeI4(1), MakeI4(2), MakeI4(3), MakeI4(4)}), S_OK);
  EXPECT_EQ(call.thing->m_lastCount, 4);
}

// Elements passed as variables get back what the method left in them; values passed by value stay.
TEST(Dispatch, ParamArrayElementsGoBackToTheCallersVariables) {
  // Three ways to pass a Long to one ParamArray: a typed reference, a plain value and a reference
  // to a Variant. Bump adds one to each element; counter goes from 4 to 5 and variable from 9 to
  // 10, while value stays 1.
  Call call;
  LONG counter = 4;
  VARIANT variable = MakeI4(9);
  VARIANT byRefLong = MakeEmpty();
  byRefLong.vt = VT_I4 | VT_BYREF;
  byRefLong.plVal = &counter;
  VARIANT byRefVariant = MakeEmpty();
  byRefVariant.vt = VT_VARIANT | VT_BYREF;
  byRefVariant.pvarVal = &variable;
  VARIANT value = MakeI4(1);
  ASSERT_EQ(call.Invoke(kBump, DISPATCH_METHOD, {byRefLong, value, byRefVariant}), S_OK);
  EXPECT_EQ(counter, 5);
  EXPECT_EQ(Describe(variable), "I4:10");
  EXPECT_EQ(Describe(value), "I4:1");
}

TEST(Dispatch, PropertyPutAndIndexedProperty) {
  Call call;
  // The value travels as the named argument DISPID_PROPERTYPUT.
  ASSERT_EQ(call.Invoke(DISPID_VALUE, DISPATCH_PROPERTYPUT, {MakeStr(u"second")}, {DISPID_PROPERTYPUT}), S_OK);
  EXPECT_EQ(call.thing->m_caption, u"second");
  // The number 77 is converted to text because PutItem takes a String. Index 2 is past the end of
  // the empty list, so this also makes the list grow.
  ASSERT_EQ(call.Invoke(kItem, DISPATCH_PROPERTYPUT, {MakeI4(2), MakeI4(77)}, {DISPID_PROPERTYPUT}), S_OK);
  ASSERT_EQ(call.Invoke(kItem, DISPATCH_PROPERTYGET, {MakeI4(2)}), S_OK);
  EXPECT_EQ(Describe(call.result), "BSTR:77");
  // A put without its value.
  EXPECT_EQ(call.Invoke(DISPID_VALUE, DISPATCH_PROPERTYPUT, {}), DISP_E_BADPARAMCOUNT);
  // An object's value is its default member: conversions read it, unless told not to.
  VARIANT obj = MakeEmpty();
  // obj borrows the pointer without a reference of its own, so it is not cleared; the Call
  // releases the Thing.
  obj.vt = VT_DISPATCH;
  obj.pdispVal = call.Disp();
  VARIANT text = MakeEmpty();
  ASSERT_EQ(VariantChangeType(&text, &obj, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Describe(text), "BSTR:second");
  VariantClear(&text);
  // With this flag the default member is not read, and an object by itself has no text form.
  EXPECT_EQ(VariantChangeType(&text, &obj, VARIANT_NOVALUEPROP, VT_BSTR), DISP_E_TYPEMISMATCH);
}

TEST(Dispatch, ByReferenceWriteBack) {
  Call call;
  LONG a = 1;
  BSTR b = SysAllocString(u"before");
  VARIANT ra = MakeEmpty(), rb = MakeEmpty();
  ra.vt = VT_BYREF | VT_I4;
  ra.plVal = &a;
  rb.vt = VT_BYREF | VT_BSTR;
  rb.pbstrVal = &b;
  ASSERT_EQ(call.Invoke(kSwap, DISPATCH_METHOD, {ra, rb}), S_OK);
  EXPECT_EQ(a, 101);
  EXPECT_EQ(std::u16string(b), u"swapped");
  // The text is now the one Swap allocated; "before" was freed inside it. The variable's owner
  // frees what it finds there.
  SysFreeString(b);

  // The caller's variable of another type receives the result converted to its type.
  BSTR asText = SysAllocString(u"5");
  VARIANT rt = MakeEmpty();
  rt.vt = VT_BYREF | VT_BSTR;
  rt.pbstrVal = &asText;
  // A null String variable is a valid starting value: Swap frees null without effect and stores a
  // new text.
  BSTR unused = nullptr;
  VARIANT ru = MakeEmpty();
  ru.vt = VT_BYREF | VT_BSTR;
  ru.pbstrVal = &unused;
  // The text "5" is read as the Long 5, Swap makes it 105, and the way back turns it into "105".
  // The first text is replaced, so only the new one is freed below.
  ASSERT_EQ(call.Invoke(kSwap, DISPATCH_METHOD, {rt, ru}), S_OK);
  EXPECT_EQ(std::u16string(asText), u"105");
  SysFreeString(asText);
  SysFreeString(unused);

  // By value: nothing to write back, and no harm done.
  ASSERT_EQ(call.Invoke(kSwap, DISPATCH_METHOD, {MakeI4(1), MakeStr(u"x")}), S_OK);

  // ByRef Variant: the method writes into the caller's variable itself.
  VARIANT var = MakeI4(3);
  VARIANT rv = MakeEmpty();
  rv.vt = VT_BYREF | VT_VARIANT;
  rv.pvarVal = &var;
  ASSERT_EQ(call.Invoke(kTouch, DISPATCH_METHOD, {rv}), S_OK);
  // The variable changed its type from Long to String, which only a reference to a Variant allows.
  EXPECT_EQ(Describe(var), "BSTR:touched");
  VariantClear(&var);
  LONG typed = 0;
  VARIANT rl = MakeEmpty();
  rl.vt = VT_BYREF | VT_I4;
  rl.plVal = &typed;
  EXPECT_EQ(call.Invoke(kTouch, DISPATCH_METHOD, {rl}), DISP_E_TYPEMISMATCH);  // "touched" is no Long
}

TEST(Dispatch, NamesAndNamedArguments) {
  Call call;
  // The first name is the member and the others are its parameters, whose ids are their positions
  // from zero in the signature: B is 1 and A is 0, whatever order they are asked in. Letter case
  // is ignored.
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"aDD"), const_cast<LPOLESTR>(u"b"), const_cast<LPOLESTR>(u"A")};
  DISPID ids[3] = {};
  ASSERT_EQ(call.Disp()->GetIDsOfNames(IID_NULL, names, 3, 1033, ids), S_OK);
  EXPECT_EQ(ids[0], kAdd);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], 0);
  LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"Nope")};
  DISPID id = 0;
  EXPECT_EQ(call.Disp()->GetIDsOfNames(IID_NULL, unknown, 1, 1033, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  LPOLESTR badParam[] = {const_cast<LPOLESTR>(u"Add"), const_cast<LPOLESTR>(u"C")};
  DISPID two[2] = {};
  // One unknown name fails the whole call, yet the ids are still filled in: the member is found
  // and only the bad parameter becomes DISPID_UNKNOWN.
  EXPECT_EQ(call.Disp()->GetIDsOfNames(IID_NULL, badParam, 2, 1033, two), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(two[0], kAdd);
  EXPECT_EQ(two[1], DISPID_UNKNOWN);
  EXPECT_EQ(call.Disp()->GetIDsOfNames(IID_IDispatch, names, 1, 1033, ids), DISP_E_UNKNOWNINTERFACE);

  // Add(B:=5, A:=1) - named arguments may come in any order.
  ASSERT_EQ(call.Invoke(kAdd, DISPATCH_METHOD, {MakeI4(5), MakeI4(1)}, {1, 0}), S_OK);
  EXPECT_EQ(Describe(call.result), "I4:6");
  // Add(1, A:=2) - one parameter given twice.
  EXPECT_EQ(call.Invoke(kAdd, DISPATCH_METHOD, {MakeI4(1), MakeI4(2)}, {0}), DISP_E_PARAMNOTFOUND);
  // Id 7 matches no parameter position of Add; it gets the same code as a parameter given twice.
  EXPECT_EQ(call.Invoke(kAdd, DISPATCH_METHOD, {MakeI4(1), MakeI4(2)}, {7}), DISP_E_PARAMNOTFOUND);

  VARIANT r;
  VariantInit(&r);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // The interface id argument is reserved and must be IID_NULL, so another id is refused even
  // though the member exists.
  EXPECT_EQ(call.Disp()->Invoke(DISPID_VALUE, IID_IDispatch, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
}

TEST(Dispatch, QueryInterfaceAnswersTheDispatchInterface) {
  Thing* t = new Thing();
  void* p = nullptr;
  // A successful query adds one reference, released at once. The count of 1 after the loop shows
  // that the interfaces share one count and that the failed query added nothing.
  for (const GUID* iid : {&IID_IUnknown, &IID_IDispatch, &kThingIid, &IID_IConnectionPointContainer}) {
    ASSERT_EQ(t->QueryInterface(*iid, &p), S_OK);
    static_cast<IUnknown*>(p)->Release();
  }
  EXPECT_EQ(t->QueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(t->RefCount(), 1u);
  t->Release();
}

// ---- Validation of tables ----

class Plain : public vx::DispatchObject<Plain> {
 public:
  // Points at the kClash table, so this interface is wrong on purpose and serves only the
  // validation test.
  static const vx::DispInterface kDispInterface;
  HRESULT Nop() { return S_OK; }
};
// Two names under one id. Only a property's get and put may share one, as Caption and Item do in
// kThingMembers.
constexpr vx::DispMember kClash[] = {
    vx::Method<&Plain::Nop>(1, u"First()"),
    vx::Method<&Plain::Nop>(1, u"Second()"),
};
// The names differ only in case, and since lookup ignores case they count as the same name given
// twice.
constexpr vx::DispMember kTwice[] = {
    vx::Method<&Plain::Nop>(1, u"First()"),
    vx::Method<&Plain::Nop>(1, u"first()"),
};
// The text parses as a default value but cannot be converted to the declared Long.
constexpr vx::DispMember kBadDefault[] = {
    vx::Event(1, u"M(Optional X As Long = \"abc\")"),
};
const vx::DispInterface Plain::kDispInterface{kThingIid, u"IPlain", kClash};

TEST(DispatchTables, ValidationFindsMistakes) {
  std::u16string err;
  EXPECT_TRUE(vx::ValidateDispInterface(Thing::kDispInterface, &err)) << Utf16ToUtf8(err);
  EXPECT_TRUE(vx::ValidateDispInterface(kEvents, &err));
  EXPECT_FALSE(vx::ValidateDispInterface(Plain::kDispInterface, &err));
  // The message names the later of the two clashing rows.
  EXPECT_NE(err.find(u"Second"), std::u16string::npos);
  EXPECT_FALSE(vx::ValidateDispInterface(vx::DispInterface{kThingIid, u"I", kTwice}, &err));
  EXPECT_NE(err.find(u"twice"), std::u16string::npos);
  EXPECT_FALSE(vx::ValidateDispInterface(vx::DispInterface{kThingIid, u"I", kBadDefault}, &err));
  EXPECT_NE(err.find(u"default"), std::u16string::npos);
}

TEST(DispatchTables, SignatureParser) {
  using namespace vx::disp_detail;
  SigInfo info;
  SigParam p[8];
  // The uneven spaces are part of the test. The text has a ByRef parameter, an optional one with a
  // negative default, a ParamArray and an array as result.
  ASSERT_TRUE(ParseSignature(u"Find( ByRef Key As String, Optional Start As Long = -1, ParamArray Rest() ) As Date()",
                             info, p, 8));
  EXPECT_EQ(info.paramCount, 3);
  EXPECT_EQ(p[0].vt, VT_BSTR);
  EXPECT_TRUE(p[0].byRef);
  EXPECT_TRUE(p[1].optional);
  // The default is taken by pointer and length, not up to a NUL.
  EXPECT_EQ(std::u16string(p[1].defText, p[1].defLen), u"-1");
  // A ParamArray is an array of Variants even though the signature states no type.
  EXPECT_EQ(p[2].vt, VT_ARRAY | VT_VARIANT);
  EXPECT_TRUE(p[2].paramArray);
  EXPECT_EQ(info.asVt, VT_ARRAY | VT_DATE);
  // In order: no name, a name starting with a digit, an unknown type, a required parameter after
  // an optional one, a parameter after the ParamArray, a typed ParamArray, a default without
  // Optional, a missing parenthesis, text after the end and a malformed number.
  const char16_t* bad[] = {u"", u"1Name", u"M(X As Nothing)", u"M(Optional A, B)", u"M(ParamArray A(), B)",
                           u"M(ParamArray A() As Long)", u"M(X = 1)", u"M(X", u"M() extra", u"M(Optional X = 1.2.3)"};
  for (const char16_t* s : bad) {
    SigInfo i;
    EXPECT_FALSE(ParseSignature(s, i, p, 8)) << Utf16ToUtf8(s);
    EXPECT_NE(i.error, nullptr);
  }
}

// ---- Type information ----

TEST(TypeInfoTest, DescribesTheTable) {
  Thing* t = new Thing();
  UINT count = 0;
  ASSERT_EQ(t->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ITypeInfo* ti = nullptr;
  // An object has one type description, so 0 is the only valid index.
  EXPECT_EQ(t->GetTypeInfo(1, 0, &ti), DISP_E_BADINDEX);
  ASSERT_EQ(t->GetTypeInfo(0, 0x400, &ti), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(ti->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  // Counts table rows, so the get and the put of a property are two functions.
  EXPECT_EQ(attr->cFuncs, std::size(kThingMembers));
  EXPECT_EQ(attr->guid, kThingIid);
  EXPECT_EQ(attr->wMajorVerNum, 5);
  ti->ReleaseTypeAttr(attr);

  // index is the row in kThingMembers. params counts a put's new value too, so the put of Item has
  // 2. An optional count of -1 marks a ParamArray, as for Sum, and a member without a result has
  // VT_VOID.
  struct Expect {
    UINT index;
    MEMBERID memid;
    INVOKEKIND kind;
    SHORT params;
    SHORT optional;
    VARTYPE result;
  } rows[] = {
      {0, kAdd, INVOKE_FUNC, 2, 1, VT_I4},
      {2, kSum, INVOKE_FUNC, 1, -1, VT_R8},
      {3, kSwap, INVOKE_FUNC, 2, 0, VT_VOID},
      {5, DISPID_VALUE, INVOKE_PROPERTYGET, 0, 0, VT_BSTR},
      {8, kItem, INVOKE_PROPERTYPUT, 2, 0, VT_VOID},
  };
  for (const Expect& e : rows) {
    FUNCDESC* fd = nullptr;
    ASSERT_EQ(ti->GetFuncDesc(e.index, &fd), S_OK);
    EXPECT_EQ(fd->memid, e.memid) << e.index;
    EXPECT_EQ(fd->invkind, e.kind) << e.index;
    EXPECT_EQ(fd->cParams, e.params) << e.index;
    EXPECT_EQ(fd->cParamsOpt, e.optional) << e.index;
    EXPECT_EQ(fd->funckind, FUNC_DISPATCH);
    EXPECT_EQ(fd->elemdescFunc.tdesc.vt, e.result) << e.index;
    ti->ReleaseFuncDesc(fd);
  }
  FUNCDESC* fd = nullptr;
  ASSERT_EQ(ti->GetFuncDesc(0, &fd), S_OK);
  EXPECT_TRUE(fd->lprgelemdescParam[1].paramdesc.wParamFlags & PARAMFLAG_FHASDEFAULT);
  // The default was written as text in the signature and is given here as a value of the
  // parameter's type.
  EXPECT_EQ(Describe(fd->lprgelemdescParam[1].paramdesc.pparamdescex->varDefaultValue), "I4:10");
  ASSERT_EQ(ti->GetFuncDesc(3, &fd), S_OK);
  // A ByRef parameter is described as a pointer, with the real type one step further.
  EXPECT_EQ(fd->lprgelemdescParam[0].tdesc.vt, VT_PTR);  // ByRef
  EXPECT_EQ(fd->lprgelemdescParam[0].tdesc.lptdesc->vt, VT_I4);
  ASSERT_EQ(ti->GetFuncDesc(12, &fd), S_OK);
  EXPECT_EQ(fd->wFuncFlags, FUNCFLAG_FHIDDEN);
  // The row count is the first index past the end.
  EXPECT_EQ(ti->GetFuncDesc(static_cast<UINT>(std::size(kThingMembers)), &fd), TYPE_E_ELEMENTNOTFOUND);

  BSTR names[4] = {};
  UINT got = 0;
  // The member's own name comes first, then its parameters in order, so Add with two parameters
  // gives three. The caller owns the returned texts and frees them.
  ASSERT_EQ(ti->GetNames(kAdd, names, 4, &got), S_OK);
  ASSERT_EQ(got, 3u);
  EXPECT_EQ(std::u16string(names[0]), u"Add");
  EXPECT_EQ(std::u16string(names[1]), u"A");
  EXPECT_EQ(std::u16string(names[2]), u"B");
  for (UINT i = 0; i < got; ++i) SysFreeString(names[i]);
  BSTR name = nullptr;
  // MEMBERID_NIL asks about the type itself rather than one of its members.
  ASSERT_EQ(ti->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(name), u"IThing");
  SysFreeString(name);
  ASSERT_EQ(ti->GetDocumentation(DISPID_VALUE, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(name), u"Caption");
  SysFreeString(name);
  MEMBERID mid = 0;
  LPOLESTR n[] = {const_cast<LPOLESTR>(u"ping")};
  ASSERT_EQ(ti->GetIDsOfNames(n, 1, &mid), S_OK);
  EXPECT_EQ(mid, kPing);

  // Through the library to the class and its source of events, as an event host does.
  ITypeLib* lib = nullptr;
  UINT index = 99;
  ASSERT_EQ(ti->GetContainingTypeLib(&lib, &index), S_OK);
  EXPECT_EQ(index, 0u);
  TLIBATTR* la = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&la), S_OK);
  EXPECT_EQ(la->guid, kLibId);
  EXPECT_EQ(la->wMajorVerNum, 5);
  EXPECT_EQ(la->wMinorVerNum, 2);
  lib->ReleaseTLibAttr(la);
  EXPECT_EQ(lib->GetTypeInfoCount(), 3u);
  ITypeInfo* cls = nullptr;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(kThingClsid, &cls), S_OK);
  ASSERT_EQ(cls->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_COCLASS);
  ASSERT_EQ(attr->cImplTypes, 2);
  INT flags = 0;
  ASSERT_EQ(cls->GetImplTypeFlags(1, &flags), S_OK);
  EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
  HREFTYPE href = 0;
  // An implemented type is reached in two steps: its position gives a handle, and the handle gives
  // the type information.
  ASSERT_EQ(cls->GetRefTypeOfImplType(1, &href), S_OK);
  ITypeInfo* events = nullptr;
  ASSERT_EQ(cls->GetRefTypeInfo(href, &events), S_OK);
  ASSERT_EQ(events->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, kEventsIid);
  EXPECT_EQ(attr->cFuncs, 2);
  // Here 2 is the member id of OnEnter, not its row, which is 1.
  ASSERT_EQ(events->GetNames(2, names, 4, &got), S_OK);
  ASSERT_EQ(got, 3u);
  EXPECT_EQ(std::u16string(names[0]), u"OnEnter");
  EXPECT_EQ(std::u16string(names[2]), u"Cancel");
  for (UINT i = 0; i < got; ++i) SysFreeString(names[i]);
  IConnectionPoint* cp = nullptr;
  // The id found in the type information leads to the live object's connection point, which is how
  // a host can attach to events it knew nothing about beforehand.
  ASSERT_EQ(t->FindConnectionPoint(attr->guid, &cp), S_OK);
  cp->Release();
  BSTR libName = nullptr;
  // Index -1 asks about the library itself.
  ASSERT_EQ(lib->GetDocumentation(-1, &libName, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(libName), u"VxTestLib");
  SysFreeString(libName);
  events->Release();
  cls->Release();
  lib->Release();
  ti->Release();
  t->Release();
}

// ---- Connection points ----

// A sink that records the events it receives and can run an action inside one.
class Sink : public vx::ComObject<Sink, IDispatch> {
 public:
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    std::string s = std::to_string(id);
    // Arguments arrive last first, so counting down writes them in natural order. The test comes
    // before the decrement because i is unsigned and would wrap below zero. Ping(7) is logged as
    // "1 I4:7".
    for (UINT i = p->cArgs; i-- > 0;) s += " " + Describe(p->rgvarg[i]);
    log.push_back(s);
    // Runs after the event is logged, so a sink that unadvises itself here still has its entry.
    if (during) during();
    return S_OK;
  }
  std::vector<std::string> log;
  std::function<void()> during;
};

TEST(ConnectionPoints, AdviseFireUnadvise) {
  Thing* t = new Thing();
  IConnectionPoint* cp = nullptr;
  ASSERT_EQ(t->FindConnectionPoint(kEventsIid, &cp), S_OK);
  EXPECT_EQ(t->RefCount(), 2u);  // the point holds its owner
  IConnectionPoint* none = nullptr;
  // kThingIid is an interface the object implements, not one it fires, so there is no point for
  // it.
  EXPECT_EQ(t->FindConnectionPoint(kThingIid, &none), CONNECT_E_NOCONNECTION);
  IID iid{};
  cp->GetConnectionInterface(&iid);
  EXPECT_EQ(iid, kEventsIid);

  Sink* a = new Sink();
  Sink* b = new Sink();
  DWORD ca = 0, cb = 0;
  ASSERT_EQ(cp->Advise(a->GetUnknown(), &ca), S_OK);
  ASSERT_EQ(cp->Advise(b->GetUnknown(), &cb), S_OK);
  EXPECT_NE(ca, cb);
  // One reference is the test's own and one was taken by Advise.
  EXPECT_EQ(a->RefCount(), 2u);

  VARIANT r;
  VariantInit(&r);
  VARIANT arg = MakeI4(7);
  DISPPARAMS dp{&arg, nullptr, 1, 0};
  ASSERT_EQ(t->Invoke(kPing, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr), S_OK);
  EXPECT_EQ(a->log, std::vector<std::string>{"1 I4:7"});
  EXPECT_EQ(b->log, std::vector<std::string>{"1 I4:7"});

  IEnumConnections* en = nullptr;
  ASSERT_EQ(cp->EnumConnections(&en), S_OK);
  CONNECTDATA cd[3] = {};
  ULONG fetched = 0;
  // Three were asked for and only two exist, so the enumerator hands out two and says S_FALSE.
  EXPECT_EQ(en->Next(3, cd, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(cd[0].dwCookie, ca);
  // The enumerator's pointers carry a reference each; without these releases the counts checked
  // below would be too high.
  cd[0].pUnk->Release();
  cd[1].pUnk->Release();
  en->Release();

  EXPECT_EQ(cp->Unadvise(ca), S_OK);
  EXPECT_EQ(a->RefCount(), 1u);
  // A cookie is spent once used, and trying it again is an error that changes nothing.
  EXPECT_EQ(cp->Unadvise(ca), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(cp->Unadvise(12345), CONNECT_E_NOCONNECTION);
  // The removed sink keeps its single entry while the other one hears the second event.
  t->Ping(8);
  EXPECT_EQ(a->log.size(), 1u);
  EXPECT_EQ(b->log.back(), "1 I4:8");

  // Destroying the object releases the sinks still advised.
  cp->Release();
  t->Release();
  EXPECT_EQ(b->RefCount(), 1u);
  a->Release();
  b->Release();
}

TEST(ConnectionPoints, UnadviseDuringFire) {
  Thing* t = new Thing();
  Sink* first = new Sink();
  Sink* second = new Sink();
  Sink* third = new Sink();
  DWORD c1 = 0, c2 = 0, c3 = 0;
  // The point is used directly as a member, so no reference to the Thing is taken and one Release
  // ends it.
  t->m_events.Advise(first->GetUnknown(), &c1);
  t->m_events.Advise(second->GetUnknown(), &c2);
  t->m_events.Advise(third->GetUnknown(), &c3);
  // The first sink drops itself and the third one; the second still hears the event.
  first->during = [&] {
    // The sink drops itself while its own handler runs, so firing must not depend on the list
    // staying as it was. The test's reference keeps the sink alive meanwhile.
    EXPECT_EQ(t->m_events.Unadvise(c1), S_OK);
    EXPECT_EQ(t->m_events.Unadvise(c3), S_OK);
  };
  ASSERT_EQ(t->Ping(1), S_OK);
  EXPECT_EQ(first->log.size(), 1u);
  EXPECT_EQ(second->log.size(), 1u);
  EXPECT_EQ(third->log.size(), 0u);  // removed before its turn
  // Only the second sink is left, and its reference is given back when the Thing goes.
  EXPECT_EQ(t->m_events.SinkCount(), 1u);
  EXPECT_EQ(first->RefCount(), 1u);
  EXPECT_EQ(third->RefCount(), 1u);
  t->Release();
  first->Release();
  second->Release();
  third->Release();
}

TEST(ConnectionPoints, SinkWithoutDispatchIsRefused) {
  class Bare : public vx::ComObject<Bare, IUnknown> {};
  Thing* t = new Thing();
  Bare* bare = new Bare();
  // Starts at a nonzero value to show that a refused Advise resets the cookie to 0.
  DWORD cookie = 99;
  EXPECT_EQ(t->m_events.Advise(bare->GetUnknown(), &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  // The sink was asked for IDispatch and refused; no reference to it may remain.
  EXPECT_EQ(bare->RefCount(), 1u);
  bare->Release();
  t->Release();
}

}  // namespace
