// The engine as the runtime sees it: created through the COM layer by CLSID,
// driven through its version-2 interface, talking back through its events, and
// calling host objects registered with AddExtension.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ScriptComUtil.h"
#include "ScriptTestUtil.h"
#include "platform/com/Com.h"
#include "platform/registry/Registry.h"
#include "platform/script/ScriptEngine.h"

using namespace scripttest;

namespace {

// ---- host objects of our own COM layer -------------------------------------------------

class HostObj : public vx::DispatchObject<HostObj> {
 public:
  // Defined below the class, because the member table it refers to takes the addresses of the
  // methods and so needs the complete class.
  static const vx::DispInterface kDispInterface;
  LONG value = 0;
  std::u16string where;
  // A plain pointer that holds no reference. Where, Reenter and StopAll call through it, so a test
  // sets it before a script may use one of them.
  IScriptEngine2* engine = nullptr;

  HRESULT GetValue(LONG* out) {
    *out = value;
    return S_OK;
  }
  HRESULT PutValue(LONG v) {
    value = v;
    return S_OK;
  }
  HRESULT Add(LONG a, LONG b, LONG* out) {
    *out = a + b;
    return S_OK;
  }
  // Returns a text that shows which index arrived: Host(7) gives "item7". The BSTR passes to the
  // caller, who frees it.
  HRESULT Item(LONG index, BSTR* out) {
    std::u16string s = u"item" + U(std::to_string(index));
    *out = SysAllocString(s.c_str());
    return S_OK;
  }
  HRESULT Fill(VARIANT* v) {  // v is the caller's variable itself
    // Releases what the variable held before its type and pointer are overwritten; a string in it
    // would otherwise be lost.
    VariantClear(v);
    v->vt = VT_BSTR;
    v->bstrVal = SysAllocString(u"filled");
    return S_OK;
  }
  // Asks the engine, from inside a host call, which script line made that call. The text is copied
  // into where before the BSTR goes to the script as the return value, so the test can still read
  // it after the run.
  HRESULT Where(BSTR* out) {
    BSTR b = nullptr;
    BSTR expr = SysAllocString(u"CallersLine(-1)");
    engine->Evaluate(expr, &b);
    SysFreeString(expr);
    where.assign(StrView(b));
    *out = b;
    return S_OK;
  }
  // The low word of the HRESULT carries the script's error number: 0x800A0000 | 1234 is
  // 0x800A04D2, and a script that resumes after the error reads Err.Number as 1234, together with
  // this text and source.
  HRESULT Fail(vx::DispCall& call) { return call.Raise(static_cast<HRESULT>(0x800A0000 | 1234), u"Host said no", u"HostObj"); }
  // Calls back into the script that called it: a host-to-script round trip.
  HRESULT Reenter(VARIANT_BOOL* ok) {
    // Depth counts the calls now nested and maxDepth the deepest nesting reached. Since depth goes
    // down again after the call whether it failed or not, it is back at 0 once the whole chain has
    // unwound.
    ++depth;
    maxDepth = std::max(maxDepth, depth);
    vx::ComPtr<IScriptProcedure> p;
    BSTR path = SysAllocString(u"**Main|Again");
    engine->GetProcedure(path, p.Put());
    SysFreeString(path);
    // A missing procedure counts as a failure, just as a failed run does.
    HRESULT hr = p ? p->Call(nullptr) : E_FAIL;
    --depth;
    *ok = SUCCEEDED(hr) ? VARIANT_TRUE : VARIANT_FALSE;
    // Passing the failure on makes the script line that called Reenter fail too, so an error at
    // the deepest level travels out through every level above it.
    return SUCCEEDED(hr) ? S_OK : E_FAIL;
  }
  // Asks for a forced stop while the script that called this method is still running. The method
  // itself succeeds; the script is ended by the engine after control returns to it.
  HRESULT StopAll() {
    engine->PrepareUnload(VARIANT_TRUE);
    return S_OK;
  }
  // Records the index and text as "5=five". A later put replaces the earlier record.
  HRESULT PutItem(LONG index, BSTR text) {
    lastPut = U(std::to_string(index)) + u"=" + std::u16string(StrView(text));
    return S_OK;
  }
  int depth = 0, maxDepth = 0;
  std::u16string lastPut;
};

// Id 0 is DISPID_VALUE, the default member, so Host(7) reaches Item and Host(5) = "five" reaches
// PutItem. A readable and writable property is a Get and a Put entry under one id. The signature
// texts supply the names scripts use, including argument names such as B in Host.Add(2, B:=3).
constexpr vx::DispMember kHostMembers[] = {
    vx::Get<&HostObj::GetValue>(1, u"Value As Long"),
    vx::Put<&HostObj::PutValue>(1, u"Value As Long"),
    vx::Method<&HostObj::Add>(2, u"Add(A As Long, B As Long) As Long"),
    vx::Get<&HostObj::Item>(0, u"Item(Index As Long) As String"),
    vx::Method<&HostObj::Fill>(3, u"Fill(ByRef V As Variant)"),
    vx::Method<&HostObj::Where>(4, u"Where() As String"),
    vx::Method<&HostObj::Fail>(5, u"Fail()"),
    vx::Method<&HostObj::Reenter>(6, u"Reenter() As Boolean"),
    vx::Method<&HostObj::StopAll>(7, u"StopAll()"),
    vx::Put<&HostObj::PutItem>(0, u"Item(Index As Long) As String"),
};
const vx::DispInterface HostObj::kDispInterface{"{3F0A1C11-2D4B-4E9A-9C1D-0000000000A1}"_guid, u"_HostObj", kHostMembers};

// Registered under an empty name, its members become global functions that scripts call without an
// object. Its Value has id 9 where HostObj's has id 1, which matters to the test that sends
// objects of both classes through one call site.
class FuncsObj : public vx::DispatchObject<FuncsObj> {
 public:
  static const vx::DispInterface kDispInterface;
  HRESULT Twice(LONG a, LONG* out) {
    *out = 2 * a;
    return S_OK;
  }
  HRESULT Greeting(BSTR* out) {
    *out = SysAllocString(u"hi");
    return S_OK;
  }
  HRESULT GetValue(LONG* out) {
    *out = 99;
    return S_OK;
  }
};
constexpr vx::DispMember kFuncsMembers[] = {
    vx::Method<&FuncsObj::Twice>(1, u"Twice(A As Long) As Long"),
    vx::Get<&FuncsObj::Greeting>(2, u"Greeting As String"),
    vx::Get<&FuncsObj::GetValue>(9, u"Value As Long"),
};
const vx::DispInterface FuncsObj::kDispInterface{"{3F0A1C11-2D4B-4E9A-9C1D-0000000000A2}"_guid, u"_Funcs", kFuncsMembers};

// A collection: For Each walks it through DISPID_NEWENUM.
class EnumObj : public vx::ComObject<EnumObj, IEnumVARIANT> {
 public:
  explicit EnumObj(std::vector<LONG> v) : items_(std::move(v)) {}
  // Delivers up to n items and returns S_FALSE when it runs short. With 3, 5, 7 and n = 2, the
  // first call gives 3 and 5 with S_OK, the second gives 7 with a count of 1 and S_FALSE. The
  // caller may pass null for fetched.
  STDMETHODIMP Next(ULONG n, VARIANT* out, ULONG* fetched) override {
    ULONG k = 0;
    while (k < n && pos_ < items_.size()) {
      out[k].vt = VT_I4;
      out[k].lVal = items_[pos_++];
      ++k;
    }
    if (fetched) *fetched = k;
    return k == n ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG n) override {
    pos_ += n;
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    pos_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumVARIANT** out) override {
    *out = new EnumObj(items_);
    return S_OK;
  }

 private:
  std::vector<LONG> items_;
  size_t pos_ = 0;
};

class ListObj : public vx::DispatchObject<ListObj> {
 public:
  static const vx::DispInterface kDispInterface;
  // Makes a new enumerator for each request, so two loops over the same list don't share a
  // position. The values add up to 15, the sum the For Each test expects.
  HRESULT NewEnum(IUnknown** out) {
    *out = static_cast<IEnumVARIANT*>(new EnumObj({3, 5, 7}));
    return S_OK;
  }
};
constexpr vx::DispMember kListMembers[] = {
    vx::Get<&ListObj::NewEnum>(DISPID_NEWENUM, u"_NewEnum As Unknown"),
};
const vx::DispInterface ListObj::kDispInterface{"{3F0A1C11-2D4B-4E9A-9C1D-0000000000A5}"_guid, u"_List", kListMembers};

// A creatable class: scripts make it with New or CreateObject; Init receives the engine's init object.
int g_countersAlive = 0;
class CounterObj : public vx::DispatchObject<CounterObj> {
 public:
  static const vx::DispInterface kDispInterface;
  // Constructor and destructor keep the number of living instances in g_countersAlive. A reference
  // that is never given back leaves the number above 0, and TearDown reports it.
  CounterObj() { ++g_countersAlive; }
  ~CounterObj() override { --g_countersAlive; }
  LONG count = 0;
  // Holds a reference to the object Init received and stays null while Init hasn't been called,
  // which is what HasOwner tells the script.
  vx::ComPtr<IDispatch> owner;
  HRESULT Init(IDispatch* p) {
    owner = p;
    return S_OK;
  }
  HRESULT Bump() {
    ++count;
    return S_OK;
  }
  HRESULT GetCount(LONG* out) {
    *out = count;
    return S_OK;
  }
  HRESULT GetHasOwner(VARIANT_BOOL* out) {
    *out = owner ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
};
constexpr vx::DispMember kCounterMembers[] = {
    vx::Method<&CounterObj::Init>(200, u"Init(pDisp As Object)"),
    vx::Method<&CounterObj::Bump>(1, u"Bump()"),
    vx::Get<&CounterObj::GetCount>(2, u"Count As Long"),
    vx::Get<&CounterObj::GetHasOwner>(3, u"HasOwner As Boolean"),
};

constexpr GUID kLibId = "{3F0A1C11-2D4B-4E9A-9C1D-0000000000F0}"_guid;
constexpr CLSID kCounterClsid = "{3F0A1C11-2D4B-4E9A-9C1D-0000000000C1}"_guid;
// The library and its members point at each other: the interface and class descriptions take the
// address of kTestLib, and kTestLib lists them through the arrays below. With extern this is only
// a declaration, so the address can be used before the definition.
extern const vx::TypeLibDesc kTestLib;
const vx::DispInterface CounterObj::kDispInterface{"{3F0A1C11-2D4B-4E9A-9C1D-0000000000A3}"_guid, u"_Counter",
                                                   kCounterMembers, &kTestLib};
constexpr vx::CoClassInterface kCounterItfs[] = {{&CounterObj::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kCounterClass{kCounterClsid, u"Counter", kCounterItfs, &kTestLib};
const vx::DispInterface* const kLibItfs[] = {&CounterObj::kDispInterface};
const vx::CoClassDesc* const kLibClasses[] = {&kCounterClass};
// A script reads these as constants once the library is referenced. The negative value checks that
// the sign survives the way through the type library.
constexpr vx::EnumMember kColorMembers[] = {{u"tcRed", 1}, {u"tcBlue", 4}, {u"tcNegative", -7}};
const vx::EnumDesc kColorEnum{"{3F0A1C11-2D4B-4E9A-9C1D-0000000000E1}"_guid, u"tcColor", kColorMembers};
const vx::EnumDesc* const kLibEnums[] = {&kColorEnum};
// The id and the version 1, 0 are what a reference text such as "{...F0}#1#0#" has to match. The
// library's type infos come out as interface, class, enumeration, so the enumeration has index 2.
const vx::TypeLibDesc kTestLib{kLibId, u"TestLib", 1, 0, kLibItfs, kLibClasses, 0, nullptr, kLibEnums};

// An event holder: its interface declares the events by name and order; it implements none.
class HolderObj : public vx::DispatchObject<HolderObj> {
 public:
  static const vx::DispInterface kDispInterface;
  HRESULT Click() { return E_NOTIMPL; }
  HRESULT Load() { return E_NOTIMPL; }
  HRESULT KeyPress(SHORT*) { return E_NOTIMPL; }
  HRESULT OnEnter(BSTR*, SHORT*) { return E_NOTIMPL; }
};
// The order matters, not just the ids: a binding is asked by position from zero. Click is 0, Load
// 1, KeyPress 2 and OnEnter 3, each one less than its id. The names are joined to the prefix given
// to BindEvents, as in Form_Load.
constexpr vx::DispMember kHolderMembers[] = {
    vx::Method<&HolderObj::Click>(1, u"Click()"),
    vx::Method<&HolderObj::Load>(2, u"Load()"),
    vx::Method<&HolderObj::KeyPress>(3, u"KeyPress(ByRef KeyAscii As Integer)"),
    vx::Method<&HolderObj::OnEnter>(4, u"OnEnter(ByRef Rsp As String, ByRef Cancel As Boolean)"),
};
const vx::DispInterface HolderObj::kDispInterface{"{3F0A1C11-2D4B-4E9A-9C1D-0000000000A4}"_guid, u"_Holder", kHolderMembers};

// Gives each test its own engine with a connected sink, and puts the Counter class into COM's
// class table. Tests load source with Load, run it with Call, and then look at the result, the
// error text and what the sink recorded.
class ScriptCom : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ASSERT_EQ(vx::script::RegisterScriptEngineClass(&engineCookie_), S_OK);
    vx::ClassEntry counterEntry{&kCounterClsid, &vx::CreateComInstance<CounterObj>};
    // The fixture keeps this reference to the factory besides the registration, and gives it up in
    // TearDown after revoking the class.
    counterFactory_ = new vx::ClassFactory(counterEntry);
    ASSERT_EQ(CoRegisterClassObject(kCounterClsid, counterFactory_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &counterCookie_),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_ScriptEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IScriptEngine2,
                               reinterpret_cast<void**>(engine_.Put())),
              S_OK);
    // The fixture owns this reference and releases it after the engine is gone. Tests read the
    // sink's records directly and set its onYield.
    sink_ = new Sink();
    vx::ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(engine_.As(&cpc), S_OK);
    ASSERT_EQ(cpc->FindConnectionPoint(DIID_ScriptEngineEvents, cp_.Put()), S_OK);
    ASSERT_EQ(cp_->Advise(sink_, &sinkCookie_), S_OK);
  }
  // Takes things down in the reverse order of their use. The sink is disconnected first, because
  // onYield may capture locals of a test body that has already returned, and Finish must not reach
  // it.
  void TearDown() override {
    cp_->Unadvise(sinkCookie_);
    cp_ = nullptr;
    VARIANT_BOOL done;
    engine_->Finish(&done);
    engine_ = nullptr;
    sink_->Release();
    CoRevokeClassObject(counterCookie_);
    counterFactory_->Release();
    CoRevokeClassObject(engineCookie_);
    // Checked only after the engine and the factory are released, so nothing in the fixture can
    // still rightly hold a Counter.
    EXPECT_EQ(g_countersAlive, 0);
    CoUninitialize();
  }

  // Offers a source and loads it as **name.
  bool Load(const std::string& name, const std::string& src) {
    // The source has to be in the sink before LoadModule, since the engine asks for it by event
    // during that call. Entries stay for the whole test, and if a name is added twice the sink
    // ends up with the later text.
    sink_->sources.emplace_back("**" + name, src);
    VARIANT_BOOL ok = VARIANT_FALSE;
    engine_->LoadModule(B("**" + name), &ok);
    return ok == VARIANT_TRUE;
  }

  // Calls **module|proc with the given arguments; returns the HRESULT, the value in *result.
  HRESULT Call(const std::string& path, std::vector<VARIANT> args, VARIANT* result = nullptr) {
    vx::ComPtr<IScriptProcedure> proc;
    engine_->GetProcedure(B(path), proc.Put());
    if (!proc) return E_FAIL;
    // Arguments lie in the array in declared order, the first at index 0, unlike the reversed
    // order of DISPPARAMS. A call without arguments still passes an array, with no elements.
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(args.size()));
    // A plain copy of each VARIANT: a by-value string now belongs to the array, which frees it
    // when destroyed, so the caller must not free it as well.
    for (size_t i = 0; i < args.size(); ++i) static_cast<VARIANT*>(sa->pvData)[i] = args[i];
    HRESULT hr = result ? proc->CallValue(sa, result) : proc->Call(sa);
    // The array owns copies of by-value arguments only; references stay the caller's.
    for (size_t i = 0; i < args.size(); ++i)
      if (static_cast<VARIANT*>(sa->pvData)[i].vt & VT_BYREF) static_cast<VARIANT*>(sa->pvData)[i].vt = VT_EMPTY;
    SafeArrayDestroy(sa);
    return hr;
  }

  std::string ErrorText() {
    BSTR b = nullptr;
    engine_->GetErrorText(&b);
    std::string s = N(std::u16string(StrView(b)));
    SysFreeString(b);
    return s;
  }
  LONG ErrorLine() {
    // Minus one can't be a real line, so it shows up in a comparison if the engine reports none.
    LONG l = -1;
    engine_->GetErrorLine(&l);
    return l;
  }

  DWORD engineCookie_ = 0, counterCookie_ = 0, sinkCookie_ = 0;
  IClassFactory* counterFactory_ = nullptr;
  vx::ComPtr<IScriptEngine2> engine_;
  vx::ComPtr<IConnectionPoint> cp_;
  Sink* sink_ = nullptr;
};

VARIANT I4(LONG v) {
  VARIANT x;
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}

// Whether an event binding answers a procedure for the event at index.
bool HasProcedure(IDispatch* binding, LONG index) {
  VARIANT arg = I4(index);
  DISPPARAMS dp{&arg, nullptr, 1, 0};
  Var result;
  binding->Invoke(3, IID_NULL, 0x400, DISPATCH_PROPERTYGET, &dp, &result, nullptr, nullptr);
  // A procedure is answered as an object; when the module has none for the event, the value has
  // another type.
  return result.vt == VT_DISPATCH;
}

}  // namespace

// An engine just created already holds the base module, so module counts in the other tests are
// one higher than the number of modules they loaded.
TEST_F(ScriptCom, AnswersVersionTwoOnly) {
  vx::ComPtr<IUnknown> other;
  EXPECT_EQ(engine_->QueryInterface(IID_IScriptEngine1, reinterpret_cast<void**>(other.Put())), E_NOINTERFACE);
  EXPECT_EQ(engine_->QueryInterface(IID_IScriptEngine3, reinterpret_cast<void**>(other.Put())), E_NOINTERFACE);
  SHORT n = 0;
  engine_->ModuleCount(&n);
  EXPECT_EQ(n, 1);  // the base module
}

TEST_F(ScriptCom, LoadAsksForTheSourceAndReportsCompileErrors) {
  EXPECT_TRUE(Load("Main", "Function F()\n  F = 41 + 1\nEnd Function"));
  ASSERT_EQ(sink_->asked.size(), 1u);
  EXPECT_EQ(sink_->asked[0], "**Main");
  Var r;
  EXPECT_EQ(Call("**Main|F", {}, &r), S_OK);
  // Small whole literals are Integers in Basic, so 41 + 1 stays an Integer.
  EXPECT_EQ(Show(r), "Integer:42");

  // Remembers where the new events will start, so that an earlier one can't satisfy the search
  // below.
  const size_t before = sink_->events.size();
  EXPECT_FALSE(Load("Bad", "Sub A()\n  x = (1 +\nEnd Sub"));
  // The expression breaks off after the plus sign on the second line. A compile error's text
  // carries no place after it, unlike the text of a run-time error.
  EXPECT_EQ(ErrorLine(), 2);
  EXPECT_EQ(ErrorText(), "Expected: expression");
  EXPECT_NE(std::find(sink_->events.begin() + before, sink_->events.end(), kScriptEventError), sink_->events.end());
  VARIANT_BOOL loaded;
  engine_->IsModuleLoaded(B("**Bad"), &loaded);
  // A module that doesn't compile must not remain behind as a loaded one.
  EXPECT_EQ(loaded, VARIANT_FALSE);
}

TEST_F(ScriptCom, RunTimeErrorRaisesEventFiveAndTellsLineAndText) {
  ASSERT_TRUE(Load("Main", "Sub Boom()\n  Dim a(2)\n  a(7) = 1\nEnd Sub"));
  // Drops the events that loading raised, so that the count below covers the run alone.
  sink_->events.clear();
  EXPECT_EQ(Call("**Main|Boom", {}), DISP_E_EXCEPTION);
  EXPECT_EQ(ErrorLine(), 3);
  EXPECT_EQ(ErrorText(), "Run-time error 9: Subscript out of range (**Main|Boom)");
  EXPECT_EQ(std::count(sink_->events.begin(), sink_->events.end(), kScriptEventError), 1);
}

TEST_F(ScriptCom, DebugPrintAndDoEventsRaiseEvents) {
  ASSERT_TRUE(Load("Main", "Sub P()\n  Debug.Print \"n=\"; 5; \"!\"\n  DoEvents\nEnd Sub"));
  sink_->events.clear();
  ASSERT_EQ(Call("**Main|P", {}), S_OK);
  ASSERT_EQ(sink_->output.size(), 1u);
  // A number prints with a place for its sign before it and a space after it, while the semicolons
  // add nothing: "n=", " 5 " and "!" join to "n= 5 !".
  EXPECT_EQ(sink_->output[0].first, "n= 5 !");
  // Zero marks ordinary printed output; the debugger's break notice arrives through the same event
  // with 1.
  EXPECT_EQ(sink_->output[0].second, 0);
  EXPECT_NE(std::find(sink_->events.begin(), sink_->events.end(), kScriptEventYield), sink_->events.end());
}

// A name no module, host object or global function defines is refused when
// the host checks the loaded modules, as VBA refuses to compile them, not when
// the line runs. Modules load one at a time, so loading itself accepts it.
TEST_F(ScriptCom, NamesDefinedNowhereAreRefusedByTheCheck) {
  // The BSTR goes both ways: it carries the module name in and the finding out, and an empty
  // finding means that the check passed. An empty name checks all loaded modules. The result pairs
  // the engine's error line with the text, as in "4: Sub or Function not defined".
  auto check = [&](const std::string& module) {
    BSTR t = SysAllocString(U(module).c_str());
    engine_->DebugCommand(&t, kCheckNames);
    std::string out = N(std::u16string(StrView(t)));
    SysFreeString(t);
    return out.empty() ? std::string("ok") : std::to_string(ErrorLine()) + ": " + out;
  };
  ASSERT_TRUE(Load("Form", "Option Explicit\nSub Main()\n  Dim n\n  n = Twice(2)\n  Helper n\n  Host.Value = n\n"
                           "  Debug.Print Greeting\nEnd Sub\nSub Other()\n  Debug.Print Typo\nEnd Sub"));
  ASSERT_TRUE(Load("Loose", "Sub Main()\n  x = 1\n  Debug.Print x\n  Debug.Print MsgBx(x)\nEnd Sub"));
  EXPECT_EQ(check("**Form"), "4: Sub or Function not defined");
  EXPECT_EQ(check("**Loose"), "4: Sub or Function not defined");
  EXPECT_EQ(check(""), "4: Sub or Function not defined");

  // Each name comes later: a module loaded after, a host object, the
  // global functions of one; what is still missing is named then.
  ASSERT_TRUE(Load("Shared", "Public Sub Helper(v)\nEnd Sub"));
  auto* host = new HostObj();
  auto* funcs = new FuncsObj();
  VARIANT_BOOL ok;
  engine_->AddExtension(B("**Form|-Host."), host, &ok);
  engine_->AddExtension(B(""), funcs, &ok);
  // Twice, Helper, Host and Greeting are now defined, which leaves Typo in the second procedure.
  EXPECT_EQ(check("**Form"), "10: Variable not defined");
  ASSERT_TRUE(Load("Globals", "Public Typo"));
  EXPECT_EQ(check("**Form"), "ok");
  // A name that belongs to no loaded module has nothing to refuse.
  EXPECT_EQ(check("**NotLoaded"), "ok");
  ASSERT_TRUE(Load("Fixed", "Function MsgBx(v)\nMsgBx = v\nEnd Function"));
  EXPECT_EQ(check(""), "ok");

  // A name the debugger evaluates is no part of the module's code.
  BSTR e = SysAllocString(u"NoSuchThing");
  engine_->DebugCommand(&e, kDbgEvaluate);
  SysFreeString(e);
  EXPECT_EQ(check(""), "ok");

  // What was defined may go again: the check sees the state of now.
  engine_->RemoveExtensions(B("**Form"), &ok);
  EXPECT_EQ(check("**Form"), "6: Variable not defined");
  // This gives up the references the test itself got from new. The engine holds its own for as
  // long as an object is registered.
  host->Release();
  funcs->Release();
}

TEST_F(ScriptCom, LongRunsYieldToTheHost) {
  // The loop ends only once the host saw a yield, which a long run must give.
  auto* host = new HostObj();
  VARIANT_BOOL ok;
  engine_->AddExtension(B("-Host."), host, &ok);
  // Changes the host's value from inside the yield event, while the script is in its loop; nothing
  // else would end that loop.
  sink_->onYield = [host] { host->value = 1; };
  ASSERT_TRUE(Load("Main", "Function Spin()\n  Dim n As Long\n  Do While Host.Value = 0\n    n = n + 1\n  Loop\n"
                           "  Spin = n > 0\nEnd Function"));
  Var r;
  ASSERT_EQ(Call("**Main|Spin", {}, &r), S_OK);
  EXPECT_EQ(Show(r), "Boolean:True");
  host->Release();
}

TEST_F(ScriptCom, GlobalObjectsAndGlobalFunctions) {
  auto* host = new HostObj();
  auto* funcs = new FuncsObj();
  VARIANT_BOOL ok;
  // The form of the name decides what is registered: "-Host." makes a global object called Host,
  // and an empty name makes the object's own members global, here Twice and Greeting.
  engine_->AddExtension(B("-Host."), host, &ok);
  EXPECT_EQ(ok, VARIANT_TRUE);
  engine_->AddExtension(B(""), funcs, &ok);
  EXPECT_EQ(ok, VARIANT_TRUE);
  ASSERT_TRUE(Load("Main",
                   "Option Explicit\n"
                   "Function Run()\n"
                   "  Dim s\n"
                   "  Host.Value = Twice(21)\n"
                   "  Fill s\n"
                   "  Run = Host.Value & \",\" & Host.Add(2, B:=3) & \",\" & Host(7) & \",\" & Host.Item(8) & \",\" & Greeting & \",\" & s\n"
                   "End Function\n"
                   "Sub Fill(x)\n  Host.Fill x\nEnd Sub"));
  Var r;
  ASSERT_EQ(Call("**Main|Run", {}, &r), S_OK) << ErrorText();
  // Twice(21) goes through the Value property and comes back as 42, Add gives 5, and Host(7) and
  // Host.Item(8) reach the same method. The last part shows that a variable passed by reference
  // through a script procedure is still the caller's own when the host fills it.
  EXPECT_EQ(Show(r), "String:42,5,item7,item8,hi,filled");
  EXPECT_EQ(host->value, 42);

  // A host failure arrives with the host's number and text.
  ASSERT_TRUE(Load("M2", "Function F()\n  On Error Resume Next\n  Host.Fail\n  F = Err.Number & \" \" & Err.Description & \" \" & Err.Source\nEnd Function\n"
                         "Sub G()\n  Host.NoSuchMember\nEnd Sub"));
  ASSERT_EQ(Call("**M2|F", {}, &r), S_OK);
  EXPECT_EQ(Show(r), "String:1234 Host said no HostObj");
  // No error handler is active in G, so the failure ends the run and Call returns it, where F
  // above caught its own.
  EXPECT_EQ(Call("**M2|G", {}), DISP_E_EXCEPTION);
  EXPECT_EQ(ErrorText(), "Run-time error 438: Object doesn't support this property or method (**M2|G)");
  host->Release();
  funcs->Release();
}

TEST_F(ScriptCom, CreatableClassesGetNewCreateObjectAndInit) {
  auto* proto = new CounterObj();
  auto* ioMC = new HostObj();
  VARIANT_BOOL ok;
  // The mark "~" registers the class of the given object: scripts can then create a Counter by
  // name. The object itself stays alive as the prototype.
  engine_->AddExtension(B("~"), proto, &ok);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // Asks for Init to be called on each new Counter. The entry has no object of its own, so Init
  // gets the one set with SetInitObject.
  engine_->AddExtension(B("^Counter.Init"), nullptr, &ok);
  EXPECT_EQ(ok, VARIANT_TRUE);
  engine_->SetInitObject(ioMC);
  ASSERT_TRUE(Load("Main",
                   "Function Make()\n"
                   "  Dim a As Object, b\n"
                   "  Set a = New Counter\n"
                   "  Set b = CreateObject(\"Counter\")\n"
                   "  a.Bump: a.Bump: b.Bump\n"
                   "  Make = a.Count & b.Count & a.HasOwner & TypeName(a) & (TypeOf a Is Counter) & (a Is b)\n"
                   "End Function"));
  Var r;
  ASSERT_EQ(Call("**Main|Make", {}, &r), S_OK) << ErrorText();
  // The first object was bumped twice and the second once, giving "21". The rest reads: Init ran,
  // the type name is Counter, TypeOf agrees, and the two variables hold different objects.
  EXPECT_EQ(Show(r), "String:21TrueCounterTrueFalse");
  EXPECT_EQ(g_countersAlive, 1);  // only the registered prototype remains
  // An As New variable passed before its first use is made then: both
  // procedures bump the one object, by value and by reference.
  ASSERT_TRUE(Load("M3",
                   "Dim m As New Counter\n"
                   "Sub Bump(ByVal o)\n  o.Bump\nEnd Sub\n"
                   "Sub BumpRef(o)\n  o.Bump\nEnd Sub\n"
                   "Function Auto()\n"
                   "  Dim c As New Counter\n"
                   "  Bump c\n  BumpRef c\n  Bump m\n"
                   "  Auto = c.Count & m.Count\n"
                   "End Function"));
  ASSERT_EQ(Call("**M3|Auto", {}, &r), S_OK) << ErrorText();
  // The local c was bumped once by value and once by reference, which makes 2 only if both calls
  // reached one object. The module's m was bumped once.
  EXPECT_EQ(Show(r), "String:21");
  ASSERT_TRUE(Load("M2", "Sub X()\n  Dim c\n  Set c = New NoSuchClass\nEnd Sub"));
  EXPECT_EQ(Call("**M2|X", {}), DISP_E_EXCEPTION);
  EXPECT_EQ(ErrorLine(), 3);
  proto->Release();
  ioMC->Release();
}

TEST_F(ScriptCom, ModuleScopedExtensionsGoWithTheirModule) {
  auto* prompt = new HostObj();
  prompt->value = 9;
  VARIANT_BOOL ok;
  // A name of the form "**Form1|.txtQty." ties the object to one module. It may be registered
  // before that module is loaded.
  engine_->AddExtension(B("**Form1|.txtQty."), prompt, &ok);
  EXPECT_EQ(ok, VARIANT_TRUE);
  ASSERT_TRUE(Load("Form1", "Function Q()\n  Q = txtQty.Value\nEnd Function"));
  ASSERT_TRUE(Load("Other", "Function Q()\n  Q = txtQty.Value\nEnd Function"));
  Var r;
  ASSERT_EQ(Call("**Form1|Q", {}, &r), S_OK);
  EXPECT_EQ(Show(r), "Long:9");
  EXPECT_EQ(Call("**Other|Q", {}, &r), DISP_E_EXCEPTION);  // not visible elsewhere
  engine_->RemoveExtensions(B("**Form1"), &ok);
  // The module itself is still loaded; only its object is gone, so the same procedure now fails
  // when it runs.
  EXPECT_EQ(Call("**Form1|Q", {}, &r), DISP_E_EXCEPTION);
  prompt->Release();
}

// Names from other modules are looked up when a line runs, not when its module loads. That lets
// modules arrive in any order and makes a call fail again after its target has been unloaded.
TEST_F(ScriptCom, ModulesCallEachOtherAndComeAndGo) {
  ASSERT_TRUE(Load("A", "Public Total As Long\nPublic Function Twice(n)\n  Twice = n * 2 + Helper()\nEnd Function\n"
                        "Private Function Helper()\n  Helper = 0\nEnd Function"));
  // B calls A's public function and variable; C is loaded later but called from B.
  ASSERT_TRUE(Load("B", "Function Go()\n  Total = 5\n  Go = Twice(Total) + LaterOne()\nEnd Function"));
  Var r;
  EXPECT_EQ(Call("**B|Go", {}, &r), DISP_E_EXCEPTION);  // LaterOne does not exist yet
  ASSERT_TRUE(Load("C", "Public Function LaterOne()\n  LaterOne = 1\nEnd Function"));
  ASSERT_EQ(Call("**B|Go", {}, &r), S_OK);
  // Total is 5, Twice gives 5 * 2 + 0 = 10, and LaterOne adds 1. The result is a Long because
  // Total is declared as one.
  EXPECT_EQ(Show(r), "Long:11");
  SHORT n;
  engine_->ModuleCount(&n);
  // The base module and A, B and C.
  EXPECT_EQ(n, 4);
  VARIANT_BOOL ok;
  engine_->UnloadModuleByName(B("**C"), &ok);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(Call("**B|Go", {}, &r), DISP_E_EXCEPTION);
  EXPECT_EQ(ErrorText(), "Run-time error 35: Sub or Function not defined: LaterOne (**B|Go)");
  // Private procedures stay private to their module.
  ASSERT_TRUE(Load("D", "Function P()\n  P = Helper()\nEnd Function"));
  // A has a Helper, but it is Private, so D can't see it although both are loaded.
  EXPECT_EQ(Call("**D|P", {}, &r), DISP_E_EXCEPTION);
}

TEST_F(ScriptCom, ModuleIndexesOfVersionTwo) {
  ASSERT_TRUE(Load("A", "Sub X()\nEnd Sub"));
  ASSERT_TRUE(Load("B", "Sub Y()\nEnd Sub"));
  SHORT n;
  engine_->ModuleCount(&n);
  // Indexes start at 1 with the base module, so A is 2 and B is 3.
  ASSERT_EQ(n, 3);
  VARIANT_BOOL ok;
  engine_->SelectModule(3, &ok);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // Unloads the very module that was just selected.
  engine_->UnloadModule(3, &ok);
  EXPECT_EQ(ok, VARIANT_TRUE);
  engine_->IsModuleLoaded(B("**B"), &ok);
  EXPECT_EQ(ok, VARIANT_FALSE);
  engine_->UnloadModule(1, &ok);  // the base module stays
  EXPECT_EQ(ok, VARIANT_FALSE);
  engine_->SelectModule(1, &ok);
  engine_->SetModuleName(1, B("**None"));
  // Index 0 reaches the module selected above, here the base module under its new name. The call
  // below finds the function through that name.
  EXPECT_EQ(engine_->SetScript(0, B("Option Explicit\nPublic Function BaseF()\n  BaseF = 3\nEnd Function")), S_OK);
  Var r;
  ASSERT_EQ(Call("**None|BaseF", {}, &r), S_OK);
  EXPECT_EQ(Show(r), "Integer:3");
  engine_->ModuleCount(&n);
  // The base module and A are left; giving the base module a source added no module.
  EXPECT_EQ(n, 2);
}

TEST_F(ScriptCom, ProcedureObjectsChangeByReferenceArguments) {
  ASSERT_TRUE(Load("Main",
                   "Sub Edit(Rsp, Cancel, Count)\n"
                   "  Rsp = UCase(Rsp) & \"!\"\n"
                   "  Cancel = True\n"
                   "  Count = Count + 1\n"
                   "End Sub\n"
                   "Function Sum(a, b)\n  Sum = a + b\nEnd Function"));
  BSTR rsp = SysAllocString(u"abc");
  VARIANT_BOOL cancel = VARIANT_FALSE;
  LONG count = 41;
  VARIANT a[3];
  // The VARIANT refers to the test's own variable, so the script's assignment replaces the BSTR
  // inside rsp. That is why rsp is read and freed through the variable after the call, not through
  // a saved pointer.
  a[0].vt = VT_BYREF | VT_BSTR;
  a[0].pbstrVal = &rsp;
  a[1].vt = VT_BYREF | VT_BOOL;
  a[1].pboolVal = &cancel;
  a[2].vt = VT_BYREF | VT_I4;
  a[2].plVal = &count;
  ASSERT_EQ(Call("**Main|Edit", {a[0], a[1], a[2]}), S_OK) << ErrorText();
  EXPECT_EQ(N(std::u16string(StrView(rsp))), "ABC!");
  EXPECT_EQ(cancel, VARIANT_TRUE);
  EXPECT_EQ(count, 42);
  SysFreeString(rsp);

  Var r;
  ASSERT_EQ(Call("**Main|Sum", {I4(2), I4(3)}, &r), S_OK);
  // The arguments were passed as VT_I4, Basic's Long, so the sum is a Long and not an Integer.
  EXPECT_EQ(Show(r), "Long:5");

  vx::ComPtr<IScriptProcedure> proc;
  engine_->GetProcedure(B("**Main|Sum"), proc.Put());
  ASSERT_TRUE(proc);
  VARIANT_BOOL defined;
  proc->IsDefined(&defined);
  EXPECT_EQ(defined, VARIANT_TRUE);
  VARIANT_BOOL ok;
  engine_->UnloadModuleByName(B("**Main"), &ok);
  // A procedure object may outlive its module. It then says that it is no longer defined and
  // refuses the call with an error code.
  proc->IsDefined(&defined);
  EXPECT_EQ(defined, VARIANT_FALSE);
  EXPECT_EQ(proc->Call(nullptr), DISP_E_MEMBERNOTFOUND);
  vx::ComPtr<IScriptProcedure> none;
  engine_->GetProcedure(B("**Main|Nope"), none.Put());
  // Asking for a procedure that doesn't exist gives no object at all, so callers test the pointer
  // before calling.
  EXPECT_FALSE(none);
}

// The functions read a host's typed reference as the value it refers to,
// directly and through a procedure that takes it on.
TEST_F(ScriptCom, FunctionsReadTheValueOfAHostsTypedReference) {
  // Check joins four answers. For "5" they are numeric, value 5, type 8 (a string) and True from
  // Inner; for "x" the length is 1 too, but the text isn't numeric, so Inner gives False. Type 8
  // shows that the script sees a plain string and not a reference.
  ASSERT_TRUE(Load("Main",
                   "Function Check(Rsp)\n"
                   "  Check = IsNumeric(Rsp) & \"|\" & Val(Rsp) & \"|\" & VarType(Rsp) & \"|\" & Inner(Rsp)\n"
                   "End Function\n"
                   "Function Inner(Text)\n  Inner = IsNumeric(Text) And Len(Text) = 1\nEnd Function"));
  struct Case {
    const char16_t* text;
    const char* want;
  } cases[] = {{u"5", "True|5|8|True"}, {u"x", "False|0|8|False"}};
  for (const Case& c : cases) {
    BSTR rsp = SysAllocString(c.text);
    VARIANT a;
    a.vt = VT_BYREF | VT_BSTR;
    a.pbstrVal = &rsp;
    Var r;
    ASSERT_EQ(Call("**Main|Check", {a}, &r), S_OK) << ErrorText();
    EXPECT_EQ(Show(r), std::string("String:") + c.want) << N(c.text);
    EXPECT_EQ(N(std::u16string(StrView(rsp))), N(c.text));  // the caller's text is left as it was
    SysFreeString(rsp);
  }
}

TEST_F(ScriptCom, BindEventsFindsProceduresByTheHoldersMethodNames) {
  auto* holder = new HolderObj();
  ASSERT_TRUE(Load("Form1",
                   "Private Sub Form_Load()\n  Debug.Print \"loaded\"\nEnd Sub\n"
                   "Private Sub Form_KeyPress(KeyAscii)\n  KeyAscii = KeyAscii + 1\nEnd Sub\n"
                   "Private Sub Form_OnEnter(Rsp, Cancel)\n  Rsp = \"[\" & Rsp & \"]\"\n  Cancel = Len(Rsp) > 4\nEnd Sub"));
  vx::ComPtr<IDispatch> binding;
  ASSERT_EQ(engine_->BindEvents(B("**Form1|Form_"), holder, binding.Put()), S_OK);
  ASSERT_TRUE(binding);
  // Returns the procedure bound to the holder's method at a position from zero, or a null pointer.
  // The request itself must succeed in either case: an event without a procedure and a position
  // past the end are ordinary answers, not errors.
  auto procAt = [&](LONG index) {
    VARIANT arg = I4(index);
    DISPPARAMS dp{&arg, nullptr, 1, 0};
    Var result;
    EXPECT_EQ(binding->Invoke(3, IID_NULL, 0x400, DISPATCH_PROPERTYGET, &dp, &result, nullptr, nullptr), S_OK);
    return result.vt == VT_DISPATCH ? vx::ComPtr<IDispatch>(result.pdispVal) : vx::ComPtr<IDispatch>();
  };
  EXPECT_FALSE(procAt(0));  // Click has no procedure
  EXPECT_FALSE(procAt(9));  // past the holder's methods
  vx::ComPtr<IDispatch> load = procAt(1);
  ASSERT_TRUE(load);
  vx::ComPtr<IScriptProcedure> p;
  // The object a binding hands out is a procedure object like those from GetProcedure, so it can
  // be called in the same way.
  ASSERT_EQ(load.As(&p), S_OK);
  ASSERT_EQ(p->Call(nullptr), S_OK);
  ASSERT_EQ(sink_->output.size(), 1u);
  EXPECT_EQ(sink_->output[0].first, "loaded");

  vx::ComPtr<IScriptProcedure> key;
  ASSERT_EQ(procAt(2).As(&key), S_OK);
  LONG code = 0x41;
  VARIANT arg;
  // The host passes a Long although the holder declares an Integer; the new value must come back
  // in the type the host used. The script adds 1, turning 0x41 into 0x42.
  arg.vt = VT_BYREF | VT_I4;
  arg.plVal = &code;
  SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  static_cast<VARIANT*>(sa->pvData)[0] = arg;
  ASSERT_EQ(key->Call(sa), S_OK);
  // The element refers to code, which belongs to the test. Marking it empty leaves the array
  // nothing of the caller's to clear.
  static_cast<VARIANT*>(sa->pvData)[0].vt = VT_EMPTY;
  SafeArrayDestroy(sa);
  EXPECT_EQ(code, 0x42);

  vx::ComPtr<IScriptProcedure> enter;
  ASSERT_EQ(procAt(3).As(&enter), S_OK);
  BSTR rsp = SysAllocString(u"ab");
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANT a[2];
  a[0].vt = VT_BYREF | VT_BSTR;
  a[0].pbstrVal = &rsp;
  a[1].vt = VT_BYREF | VT_BOOL;
  a[1].pboolVal = &cancel;
  sa = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  // Rsp comes first and Cancel second, in the order of the procedure's parameters.
  std::memcpy(sa->pvData, a, sizeof a);
  ASSERT_EQ(enter->Call(sa), S_OK);
  static_cast<VARIANT*>(sa->pvData)[0].vt = VT_EMPTY;
  static_cast<VARIANT*>(sa->pvData)[1].vt = VT_EMPTY;
  SafeArrayDestroy(sa);
  // The procedure changes Rsp before it measures it: "[ab]" has 4 characters, which isn't more
  // than 4, so Cancel stays False.
  EXPECT_EQ(N(std::u16string(StrView(rsp))), "[ab]");
  EXPECT_EQ(cancel, VARIANT_FALSE);
  SysFreeString(rsp);
  holder->Release();
}

TEST_F(ScriptCom, BindingsFindTheirModuleWhenAnEventIsAskedFor) {
  auto* holder = new HolderObj();
  // A form's events are bound before its module is loaded: binding loads nothing.
  vx::ComPtr<IDispatch> form;
  ASSERT_EQ(engine_->BindEvents(B("**Form2|Form_"), holder, form.Put()), S_OK);
  VARIANT_BOOL loaded;
  engine_->IsModuleLoaded(B("**Form2"), &loaded);
  EXPECT_EQ(loaded, VARIANT_FALSE);
  EXPECT_TRUE(sink_->asked.empty());
  ASSERT_TRUE(Load("Form2", "Sub Form_Load()\nEnd Sub"));
  // The binding made before the load now finds Form_Load; it need not be made again.
  EXPECT_TRUE(HasProcedure(form.Get(), 1));
  // The system events' module, which nobody loads, is found by the engine itself.
  sink_->sources.emplace_back("**Vexlo.bas", "Sub Vexlo_Load()\nEnd Sub");
  vx::ComPtr<IDispatch> sys;
  ASSERT_EQ(engine_->BindEvents(B("**Vexlo.bas|Vexlo_"), holder, sys.Put()), S_OK);
  EXPECT_TRUE(HasProcedure(sys.Get(), 1));
  engine_->IsModuleLoaded(B("**Vexlo.bas"), &loaded);
  EXPECT_EQ(loaded, VARIANT_TRUE);
  holder->Release();
}

// An event asked for without a procedure is asked again, not remembered as
// absent, once the modules change: the bound module given a new source, or
// another module renamed to it.
TEST_F(ScriptCom, AnEventWithoutAProcedureIsFoundOnceTheModulesChange) {
  auto* holder = new HolderObj();
  ASSERT_TRUE(Load("Form3", "Sub Form_Load()\nEnd Sub"));
  SHORT form3 = 0;
  // A module just loaded is the last one, so the count is also its index. With the base module at
  // 1, Form3 gets 2.
  engine_->ModuleCount(&form3);
  vx::ComPtr<IDispatch> form;
  ASSERT_EQ(engine_->BindEvents(B("**Form3|Form_"), holder, form.Put()), S_OK);
  EXPECT_FALSE(HasProcedure(form.Get(), 0));  // no Click: asked twice, answered alike
  EXPECT_FALSE(HasProcedure(form.Get(), 0));
  EXPECT_TRUE(HasProcedure(form.Get(), 1));

  // Replaces the whole source under the same name: Form_Click appears and Form_Load goes, and the
  // existing binding has to notice both.
  EXPECT_EQ(engine_->SetScript(form3, B("Sub Form_Click()\nEnd Sub")), S_OK);
  EXPECT_TRUE(HasProcedure(form.Get(), 0));
  EXPECT_FALSE(HasProcedure(form.Get(), 1));
  EXPECT_FALSE(HasProcedure(form.Get(), 1));
  EXPECT_EQ(engine_->SetScript(form3, B("Sub Form_Load()\nEnd Sub")), S_OK);
  EXPECT_TRUE(HasProcedure(form.Get(), 1));
  EXPECT_FALSE(HasProcedure(form.Get(), 0));

  ASSERT_TRUE(Load("Elsewhere", "Sub Form_Click()\nEnd Sub"));
  SHORT elsewhere = 0;
  engine_->ModuleCount(&elsewhere);
  // A procedure of the right name in another module doesn't count; the binding looks only in the
  // module whose name it was given.
  EXPECT_FALSE(HasProcedure(form.Get(), 0));
  // Frees the name first, so that the other module can take it. The binding follows the name:
  // afterwards it finds Elsewhere's Form_Click and no longer the Form_Load of the renamed module.
  engine_->SetModuleName(form3, B("**Gone"));
  engine_->SetModuleName(elsewhere, B("**Form3"));
  EXPECT_TRUE(HasProcedure(form.Get(), 0));
  EXPECT_FALSE(HasProcedure(form.Get(), 1));
  holder->Release();
}

TEST_F(ScriptCom, CallersLineNamesTheCallingScriptLine) {
  auto* host = new HostObj();
  host->engine = engine_.Get();
  VARIANT_BOOL ok;
  engine_->AddExtension(B("-Host."), host, &ok);
  ASSERT_TRUE(Load("Main", "Sub Outer()\n  Inner\nEnd Sub\nSub Inner()\n  Dim w\n  w = Host.Where()\nEnd Sub"));
  ASSERT_EQ(Call("**Main|Outer", {}), S_OK) << ErrorText();
  EXPECT_EQ(N(host->where), "[**Main|Inner#6]");
  BSTR b = nullptr;
  engine_->Evaluate(B("CallersLine(-1)"), &b);  // nothing runs now
  // SysStringLen gives 0 for a null BSTR as well as for an empty one, so either answer passes.
  EXPECT_EQ(SysStringLen(b), 0u);
  SysFreeString(b);
  host->Release();
}

TEST_F(ScriptCom, DisabledCommandsRaiseRunTimeErrors) {
  // Takes a list of command names separated by spaces. A disabled command still compiles; it
  // raises error 70 when it runs, which a script can handle like any other error.
  engine_->DisableCommands(B("Dialog GetFilePath InputBox ShowPopupMenu Stop"));
  ASSERT_TRUE(Load("Main", "Function F(n)\n  On Error Resume Next\n  If n = 1 Then InputBox \"x\" Else Stop\n"
                           "  F = Err.Number & \" \" & Err.Description\nEnd Function"));
  Var r;
  ASSERT_EQ(Call("**Main|F", {I4(1)}, &r), S_OK);
  EXPECT_EQ(Show(r), "String:70 Command disabled: InputBox");
  ASSERT_EQ(Call("**Main|F", {I4(2)}, &r), S_OK);
  EXPECT_EQ(Show(r), "String:70 Command disabled: Stop");
}

TEST_F(ScriptCom, DebuggerStopsAtABreakpointStepsAndReadsVariables) {
  ASSERT_TRUE(Load("Main", "Function F()\n  Dim x\n  x = 5\n  x = x * 2\n  F = x\nEnd Function"));
  engine_->SetDebugMode(VARIANT_TRUE);
  // The module is named without its leading asterisks here, yet places are reported with them.
  BSTR text = SysAllocString(u"Main|4");
  engine_->DebugCommand(&text, kDbgSetBreakpoint);
  SysFreeString(text);
  std::vector<std::string> seen;
  int pauses = 0;
  // The script runs inside Call on this same thread, so a pause can only be answered from the
  // yield event. The handler must end with a step or a continue, or the script stays paused.
  sink_->onYield = [&] {
    // Called while paused: look around, then step once and go on.
    ++pauses;
    BSTR t = SysAllocString(u"");
    engine_->DebugCommand(&t, kDbgWhere);
    seen.push_back(N(std::u16string(StrView(t))));
    SysFreeString(t);
    t = SysAllocString(u"x");
    engine_->DebugCommand(&t, kDbgEvaluate);
    seen.push_back(N(std::u16string(StrView(t))));
    SysFreeString(t);
    t = nullptr;
    // The first pause steps to the next line and the second lets the script run to its end, so
    // there are exactly two pauses.
    engine_->DebugCommand(&t, pauses == 1 ? kDbgStepOver : kDbgContinue);
    SysFreeString(t);
  };
  Var r;
  ASSERT_EQ(Call("**Main|F", {}, &r), S_OK);
  EXPECT_EQ(Show(r), "Integer:10");
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], "[**Main|F#4]");
  EXPECT_EQ(seen[1], "5");
  EXPECT_EQ(seen[2], "[**Main|F#5]");
  EXPECT_EQ(seen[3], "10");
  bool sawBreak = false;
  for (auto& o : sink_->output)
    if (o.second == 1 && o.first == "Break [**Main|F#4]") sawBreak = true;
  EXPECT_TRUE(sawBreak);
  engine_->SetDebugMode(VARIANT_FALSE);
}

TEST_F(ScriptCom, DebuggerStopsAfterLongStoresAndBranches) {
  // Statements that start right after a Long store or a compare-and-branch.
  ASSERT_TRUE(Load("Main", "Function F()\n  Dim x As Long, i As Long\n  For i = 1 To 2\n    x = x + i\n"
                           "    If x > 100 Then x = 0\n    x = x * 2\n  Next\n  F = x\nEnd Function"));
  engine_->SetDebugMode(VARIANT_TRUE);
  for (const char16_t* at : {u"Main|5", u"Main|6"}) {
    BSTR text = SysAllocString(at);
    engine_->DebugCommand(&text, kDbgSetBreakpoint);
    SysFreeString(text);
  }
  std::vector<std::string> seen;
  // Records each place and goes on at once. No state is asked for, so a yield outside a pause
  // would add an entry and fail the comparison at the end.
  sink_->onYield = [&] {
    BSTR t = SysAllocString(u"");
    engine_->DebugCommand(&t, kDbgWhere);
    seen.push_back(N(std::u16string(StrView(t))));
    SysFreeString(t);
    t = nullptr;
    engine_->DebugCommand(&t, kDbgContinue);
    SysFreeString(t);
  };
  Var r;
  ASSERT_EQ(Call("**Main|F", {}, &r), S_OK);
  EXPECT_EQ(Show(r), "Long:8");
  EXPECT_EQ(seen, (std::vector<std::string>{"[**Main|F#5]", "[**Main|F#6]", "[**Main|F#5]", "[**Main|F#6]"}));
  engine_->SetDebugMode(VARIANT_FALSE);
}

TEST_F(ScriptCom, SessionEndLeavesADebuggerPauseAndFinishesOnceIdle) {
  // The host's order at the end of a session: PrepareUnload(false), poll IsIdle, Finish.
  ASSERT_TRUE(Load("Main", "Function F()\n  Dim x\n  x = 1\n  x = 2\n  F = x\nEnd Function"));
  engine_->SetDebugMode(VARIANT_TRUE);
  BSTR text = SysAllocString(u"**Main|3");
  engine_->DebugCommand(&text, kDbgSetBreakpoint);
  SysFreeString(text);
  // Both start as true, so the checks below fail if the engine never writes them.
  VARIANT_BOOL idleWhilePaused = VARIANT_TRUE, finishedWhilePaused = VARIANT_TRUE;
  std::string state;
  sink_->onYield = [&] {
    BSTR t = nullptr;
    engine_->DebugCommand(&t, kDbgState);
    state = N(std::u16string(StrView(t)));
    SysFreeString(t);
    // A yield can also come while the script isn't paused; only a state that begins with "break"
    // is the pause this test is about.
    if (state.rfind("break", 0) != 0) return;
    engine_->IsIdle(&idleWhilePaused);
    engine_->Finish(&finishedWhilePaused);  // a script runs: only asks it to stop
    engine_->PrepareUnload(VARIANT_FALSE);  // leaves the pause
  };
  // The stop reaches the host as a failed call with error 18, not as a normal return.
  EXPECT_EQ(Call("**Main|F", {}), DISP_E_EXCEPTION);
  EXPECT_EQ(state, "break [**Main|F#3]");
  EXPECT_EQ(idleWhilePaused, VARIANT_FALSE);
  EXPECT_EQ(finishedWhilePaused, VARIANT_FALSE);
  EXPECT_EQ(ErrorText(), "Run-time error 18: Script stopped (**Main|F)");
  VARIANT_BOOL idle = VARIANT_FALSE, finished = VARIANT_FALSE;
  engine_->IsIdle(&idle);
  EXPECT_EQ(idle, VARIANT_TRUE);
  // The same call that was refused during the pause succeeds now that no script is running. It
  // unloads Main and leaves the base module.
  engine_->Finish(&finished);
  EXPECT_EQ(finished, VARIANT_TRUE);
  SHORT n = 0;
  engine_->ModuleCount(&n);
  EXPECT_EQ(n, 1);
}

TEST_F(ScriptCom, FinishReturnsToAFreshEngine) {
  auto* host = new HostObj();
  VARIANT_BOOL ok;
  engine_->AddExtension(B("-Host."), host, &ok);
  ASSERT_TRUE(Load("Main", "Sub S()\nEnd Sub"));
  // TearDown calls Finish again on this engine, so finishing twice has to be possible.
  engine_->Finish(&ok);
  EXPECT_EQ(ok, VARIANT_TRUE);
  SHORT n;
  engine_->ModuleCount(&n);
  EXPECT_EQ(n, 1);
  VARIANT_BOOL idle;
  engine_->IsIdle(&idle);
  EXPECT_EQ(idle, VARIANT_TRUE);
  EXPECT_EQ(host->RefCount(), 1u);  // the engine let go of it
  host->Release();
}

// Both puts reach PutItem, the first by name and the second through the default member. Since the
// host keeps only the last one, the check sees "5=five", which is the put without a member name.
TEST_F(ScriptCom, ForEachWalksAHostCollectionAndPropertyPutsTakeArguments) {
  auto* list = new ListObj();
  auto* host = new HostObj();
  VARIANT_BOOL ok;
  engine_->AddExtension(B("-List."), list, &ok);
  engine_->AddExtension(B("-Host."), host, &ok);
  ASSERT_TRUE(Load("Main", "Function F()\n  Dim v, t\n  For Each v In List\n    t = t + v\n  Next\n"
                           "  Host.Item(4) = \"four\"\n  Host(5) = \"five\"\n  F = t\nEnd Function"));
  Var r;
  ASSERT_EQ(Call("**Main|F", {}, &r), S_OK) << ErrorText();
  EXPECT_EQ(Show(r), "Long:15");
  EXPECT_EQ(N(host->lastPut), "5=five");
  list->Release();
  host->Release();
}

TEST_F(ScriptCom, HostRoundTripsAreBoundedNotACrash) {
  auto* host = new HostObj();
  host->engine = engine_.Get();
  VARIANT_BOOL ok;
  engine_->AddExtension(B("-Host."), host, &ok);
  ASSERT_TRUE(Load("Main", "Sub Again()\n  Host.Reenter\nEnd Sub"));
  sink_->events.clear();
  // Again calls the host, which calls Again, without an end of its own. The engine has to refuse
  // at some depth, and that error then comes out through all the levels.
  EXPECT_EQ(Call("**Main|Again", {}), DISP_E_EXCEPTION);
  // The bounds leave the exact limit open: deep enough for real nesting, yet far from exhausting
  // the stack.
  EXPECT_GT(host->maxDepth, 10);
  EXPECT_LT(host->maxDepth, 100);
  EXPECT_EQ(host->depth, 0);
  EXPECT_GE(std::count(sink_->events.begin(), sink_->events.end(), kScriptEventError), 1);
  // The engine is usable afterwards.
  ASSERT_TRUE(Load("M2", "Function F()\n  F = 1\nEnd Function"));
  Var r;
  EXPECT_EQ(Call("**M2|F", {}, &r), S_OK);
  host->Release();
}

TEST_F(ScriptCom, PrepareUnloadWithForceStopsARunningScript) {
  auto* host = new HostObj();
  host->engine = engine_.Get();
  VARIANT_BOOL ok;
  engine_->AddExtension(B("-Host."), host, &ok);
  // The loop has no exit of its own, so the run ends only if the stop asked for in the third round
  // takes effect.
  ASSERT_TRUE(Load("Main", "Function F()\n  Dim n\n  Do\n    n = n + 1\n    If n = 3 Then Host.StopAll\n  Loop\nEnd Function"));
  EXPECT_EQ(Call("**Main|F", {}), DISP_E_EXCEPTION);
  EXPECT_EQ(ErrorText(), "Run-time error 18: Script stopped (**Main|F)");
  VARIANT_BOOL idle;
  engine_->IsIdle(&idle);
  EXPECT_EQ(idle, VARIANT_TRUE);
  Var r;
  ASSERT_TRUE(Load("M2", "Function G()\n  G = 2\nEnd Function"));
  EXPECT_EQ(Call("**M2|G", {}, &r), S_OK);  // the next run starts afresh
  host->Release();
}

TEST_F(ScriptCom, ExtensionNamesTheEngineDoesNotKnowAreRefused) {
  auto* host = new HostObj();
  auto* proto = new CounterObj();
  VARIANT_BOOL ok;
  engine_->AddExtension(B("-Host."), nullptr, &ok);  // a named object needs an object
  EXPECT_EQ(ok, VARIANT_FALSE);
  engine_->AddExtension(B("^Counter"), nullptr, &ok);  // not an Init entry
  EXPECT_EQ(ok, VARIANT_FALSE);
  // Text in braces is a reference to a type library, and one whose id can't be read is refused.
  engine_->AddExtension(B("{not a guid}#1#0#0"), nullptr, &ok);
  EXPECT_EQ(ok, VARIANT_FALSE);
  // The description of Counter's interface points to the test library, so registering this object
  // makes the library known to the engine.
  engine_->AddExtension(B("~"), proto, &ok);
  // A reference to the library a registered object comes from is accepted; another is not.
  engine_->AddExtension(B("{3F0A1C11-2D4B-4E9A-9C1D-0000000000F0}#1#0#"), nullptr, &ok);
  EXPECT_EQ(ok, VARIANT_TRUE);
  engine_->AddExtension(B("{00000000-2D4B-4E9A-9C1D-0000000000F0}#1#0#"), nullptr, &ok);
  EXPECT_EQ(ok, VARIANT_FALSE);
  engine_->AddExtension(B("-Host."), host, &ok);
  ASSERT_TRUE(Load("Main", "Function F()\n  With Host\n    .Value = 6\n    F = .Add(.Value, 1)\n  End With\nEnd Function\n"
                           "Function G()\n  Dim c\n  Set c = New Counter\n  G = c.Count\nEnd Function"));
  Var r;
  ASSERT_EQ(Call("**Main|F", {}, &r), S_OK) << ErrorText();
  // Value is set to 6 and read back as an argument: 6 + 1 = 7.
  EXPECT_EQ(Show(r), "Long:7");
  ASSERT_EQ(Call("**Main|G", {}, &r), S_OK) << ErrorText();
  // Everything registered goes with RemoveExtensions(""): objects and classes.
  engine_->RemoveExtensions(B(""), &ok);
  EXPECT_EQ(Call("**Main|F", {}, &r), DISP_E_EXCEPTION);
  EXPECT_EQ(Call("**Main|G", {}, &r), DISP_E_EXCEPTION);
  // The test's own reference is the last one left, so removing the entries also released what they
  // held.
  EXPECT_EQ(host->RefCount(), 1u);
  host->Release();
  proto->Release();
}

// One expression, o.Value, meets two classes in turn, with ids 1 and 9 for the same name. An id
// remembered from one object must not be used on an object of the other class. H1 and H2 differ in
// value, so mixing up two objects of one class would show as well.
TEST_F(ScriptCom, OneCallSiteServesObjectsOfDifferentClasses) {
  auto* host = new HostObj();
  auto* funcs = new FuncsObj();
  auto* host2 = new HostObj();
  host->value = 5;
  host2->value = 6;
  VARIANT_BOOL ok;
  engine_->AddExtension(B("-H1."), host, &ok);
  engine_->AddExtension(B("-Fn."), funcs, &ok);
  engine_->AddExtension(B("-H2."), host2, &ok);
  ASSERT_TRUE(Load("Main", "Function F()\n  Dim o, s\n  For Each o In Array(H1, Fn, H2, Fn, H1)\n    s = s & o.Value & \",\"\n  Next\n  F = s\nEnd Function"));
  Var r;
  ASSERT_EQ(Call("**Main|F", {}, &r), S_OK) << ErrorText();
  EXPECT_EQ(Show(r), "String:5,99,6,99,5,");
  host->Release();
  funcs->Release();
  host2->Release();
}

// Each of the three marks has to register the class by itself. The entries are removed after every
// turn, so a later mark can't pass thanks to an earlier one, and each turn loads a module of its
// own name.
TEST_F(ScriptCom, EveryClassMarkMakesTheClassCreatable) {
  for (const char* mark : {"~", "=", "*"}) {
    auto* proto = new CounterObj();
    VARIANT_BOOL ok = VARIANT_FALSE;
    engine_->AddExtension(B(mark), proto, &ok);
    EXPECT_EQ(ok, VARIANT_TRUE) << mark;
    ASSERT_TRUE(Load(std::string("M") + (mark[0] == '~' ? "1" : mark[0] == '=' ? "2" : "3"),
                     "Function F()\n  Dim c\n  Set c = New Counter\n  c.Bump\n  F = TypeName(c) & c.Count\nEnd Function"));
    Var r;
    ASSERT_EQ(Call(std::string("**M") + (mark[0] == '~' ? "1" : mark[0] == '=' ? "2" : "3") + "|F", {}, &r), S_OK)
        << mark << " " << ErrorText();
    EXPECT_EQ(Show(r), "String:Counter1") << mark;
    engine_->RemoveExtensions(B(""), &ok);
    proto->Release();
  }
  // A class mark without an object registers nothing.
  VARIANT_BOOL ok = VARIANT_TRUE;
  engine_->AddExtension(B("="), nullptr, &ok);
  EXPECT_EQ(ok, VARIANT_FALSE);
}

TEST_F(ScriptCom, InitReceivesTheObjectOfTheInitEntryOrElseTheEnginesOwn) {
  auto* proto = new CounterObj();
  auto* ioMC = new HostObj();
  auto* own = new HostObj();
  VARIANT_BOOL ok;
  engine_->AddExtension(B("*"), proto, &ok);
  ASSERT_TRUE(Load("Main", "Function F()\n  Dim c\n  Set c = CreateObject(\"Counter\")\n  F = c.HasOwner\nEnd Function"));
  Var r;
  // No "^Counter.Init" entry: Init is not called.
  ASSERT_EQ(Call("**Main|F", {}, &r), S_OK) << ErrorText();
  EXPECT_EQ(Show(r), "Boolean:False");
  // The init object alone changes nothing; it is the entry added next that makes the engine call
  // Init.
  engine_->SetInitObject(ioMC);
  engine_->AddExtension(B("^Counter.Init"), nullptr, &ok);
  ASSERT_EQ(ok, VARIANT_TRUE);
  ASSERT_EQ(Call("**Main|F", {}, &r), S_OK);
  EXPECT_EQ(Show(r), "Boolean:True");
  const ULONG before = ioMC->RefCount();
  // An entry that carries an object hands that one instead.
  engine_->AddExtension(B("^Counter.Init"), own, &ok);
  ASSERT_EQ(Call("**Main|F", {}, &r), S_OK);
  EXPECT_EQ(ioMC->RefCount(), before);
  // The count was 1 after new, so anything above it is a reference held elsewhere.
  EXPECT_GT(own->RefCount(), 1u);  // the entry holds it
  engine_->RemoveExtensions(B(""), &ok);
  EXPECT_EQ(own->RefCount(), 1u);
  proto->Release();
  ioMC->Release();
  own->Release();
}

TEST_F(ScriptCom, TypeLibraryReferencesMakeTheLibrarysEnumerationsConstants) {
  // The library describes the enumeration as constants the engine can read.
  vx::ComPtr<ITypeLib> lib;
  // Checks the library by itself first, so that a wrong description isn't mistaken for a fault in
  // how the engine reads it.
  ASSERT_EQ(vx::GetTypeLib(kTestLib, lib.Put()), S_OK);
  ASSERT_EQ(lib->GetTypeInfoCount(), 3u);  // interface, class, enumeration
  TYPEKIND kind = TKIND_MAX;
  ASSERT_EQ(lib->GetTypeInfoType(2, &kind), S_OK);
  EXPECT_EQ(kind, TKIND_ENUM);
  ITypeInfo* found[2] = {};
  MEMBERID ids[2] = {};
  // Goes in as the room in both arrays and comes back as the number of matches.
  USHORT count = 2;
  // The search ignores case: "TCBLUE" finds tcBlue.
  ASSERT_EQ(lib->FindName(const_cast<LPOLESTR>(u"TCBLUE"), 0, found, ids, &count), S_OK);
  ASSERT_EQ(count, 1u);
  VARDESC* vd = nullptr;
  // Index 1 is the second constant, tcBlue, whose value is 4. An enumeration's constant holds its
  // value in the description itself.
  ASSERT_EQ(found[0]->GetVarDesc(1, &vd), S_OK);
  EXPECT_EQ(vd->memid, ids[0]);
  EXPECT_EQ(vd->varkind, VAR_CONST);
  EXPECT_EQ(vd->lpvarValue->vt, VT_I4);
  EXPECT_EQ(vd->lpvarValue->lVal, 4);
  // The description goes back to the type info it came from, so this must happen before that type
  // info is released.
  found[0]->ReleaseVarDesc(vd);
  found[0]->Release();

  auto* proto = new CounterObj();
  VARIANT_BOOL ok;
  engine_->AddExtension(B("~"), proto, &ok);
  // The & operator binds more weakly than + and *, so the text is (1 + 4 * 10), a comma and -7:
  // "41,-7".
  ASSERT_TRUE(Load("Main", "Option Explicit\nFunction F()\n  F = tcRed + tcBlue * 10 & \",\" & tcNegative\nEnd Function"));
  Var r;
  // Loading accepted the unknown name even under Option Explicit; it fails when the line runs.
  // Once the library is referenced, the same loaded module works without being loaded again.
  EXPECT_EQ(Call("**Main|F", {}, &r), DISP_E_EXCEPTION);  // not referenced yet
  EXPECT_EQ(ErrorText(), "Run-time error 35: Variable not defined: tcRed (**Main|F)");
  engine_->AddExtension(B("{3F0A1C11-2D4B-4E9A-9C1D-0000000000F0}#1#0#0"), nullptr, &ok);
  ASSERT_EQ(ok, VARIANT_TRUE);
  // A second reference to the same library adds nothing twice.
  engine_->AddExtension(B("{3f0a1c11-2d4b-4e9a-9c1d-0000000000f0}#1#0#0"), nullptr, &ok);
  ASSERT_EQ(ok, VARIANT_TRUE);
  ASSERT_EQ(Call("**Main|F", {}, &r), S_OK) << ErrorText();
  EXPECT_EQ(Show(r), "String:41,-7");
  // A module's own name outranks the library's.
  ASSERT_TRUE(Load("Own", "Const tcRed = 100\nFunction G()\n  G = tcRed\nEnd Function"));
  ASSERT_EQ(Call("**Own|G", {}, &r), S_OK);
  EXPECT_EQ(Show(r), "Integer:100");
  engine_->RemoveExtensions(B(""), &ok);
  // Removing everything takes the library's constants away as well, so the module is back where it
  // began.
  EXPECT_EQ(Call("**Main|F", {}, &r), DISP_E_EXCEPTION);
  proto->Release();
}

TEST(ScriptServer, TheEngineLibraryIsAnInProcessServerFoundThroughTheRegistry) {
  // This test stands outside the ScriptCom fixture, whose SetUp would register the class in the
  // process and hide whether the registry path works.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  ASSERT_EQ(vx::script::RegisterScriptEngineServer(), S_OK);
  std::u16string path;
  ASSERT_TRUE(vx::RegGetString(HKEY_CLASSES_ROOT, u"CLSID\\{B20ABC7B-3858-11D6-8F7F-0000861EF01D}\\InprocServer32",
                               nullptr, path));
  EXPECT_EQ(N(path), "vx_script.dll");
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"Vexlo.ScriptEngine", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_ScriptEngine);
  // Nothing is in the process's class table: the class comes from the library's DllGetClassObject.
  vx::ComPtr<IScriptEngine2> engine;
  ASSERT_EQ(CoCreateInstance(CLSID_ScriptEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IScriptEngine2,
                             reinterpret_cast<void**>(engine.Put())),
            S_OK);
  SHORT n = 0;
  engine->ModuleCount(&n);
  EXPECT_EQ(n, 1);
  // The last reference to the engine goes before its server is unregistered and COM is shut down.
  engine = nullptr;
  ASSERT_EQ(vx::script::UnregisterScriptEngineServer(), S_OK);
  // With the registration gone there is no other source for the class, which also shows that the
  // first creation really came through the registry.
  EXPECT_EQ(CoCreateInstance(CLSID_ScriptEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IScriptEngine2,
                             reinterpret_cast<void**>(engine.Put())),
            REGDB_E_CLASSNOTREG);
  CoUninitialize();
}
