// The COM shell over Engine: the engine class, its events through a
// connection point, procedure objects and event-binding objects.
#include <algorithm>
#include <cstring>

#include "platform/com/ConnectionPoint.h"
#include "platform/com/Dispatch.h"
#include "platform/script/Engine.h"
#include "platform/script/Lexer.h"
#include "platform/script/ScriptEngine.h"
#include "platform/script/VarOps.h"

namespace vx::script {
namespace {

std::u16string Text(BSTR b) { return std::u16string(StrView(b)); }

// Passing the length keeps null characters inside the text, where a terminated copy would stop at
// the first.
BSTR NewBstr(const std::u16string& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

// COM's true is -1, not 1, so a C++ bool cannot be handed out as it is.
VARIANT_BOOL Vb(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

class ScriptEngineObject;

// One procedure of the engine, found by module and name at each call, so that
// a module unloaded and loaded again is called in its new form.
class ProcedureObject : public vx::ComObject<ProcedureObject, vx::DispatchImpl<ProcedureObject, IScriptProcedure>> {
 public:
  static const vx::DispInterface kDispInterface;
  ProcedureObject(ScriptEngineObject* owner, std::u16string moduleKey, std::u16string procKey);
  ~ProcedureObject() override;

  STDMETHODIMP IsDefined(VARIANT_BOOL* defined) override;
  STDMETHODIMP Call(SAFEARRAY* args) override { return CallValue(args, nullptr); }
  STDMETHODIMP CallValue(SAFEARRAY* args, VARIANT* result) override;

  // Scripts may hold a procedure object too: Defined and Run(args...).
  HRESULT GetDefined(VARIANT_BOOL* out) { return IsDefined(out); }
  HRESULT Run(SAFEARRAY* args, VARIANT* result) { return CallValue(args, result); }

 private:
  ScriptEngineObject* owner_;
  std::u16string moduleKey_, procKey_;
};

// DISPID 0 is COM's default member, so a script can call the object itself without writing Run.
constexpr vx::DispMember kProcedureMembers[] = {
    vx::Get<&ProcedureObject::GetDefined>(1, u"Defined As Boolean"),
    vx::Method<&ProcedureObject::Run>(0, u"Run(ParamArray Args()) As Variant"),
};

// The binding of one event holder to the procedures of a module: property 3
// with an event index gives that event's procedure object.
class BindingObject : public vx::ComObject<BindingObject, IDispatch> {
 public:
  BindingObject(ScriptEngineObject* owner, std::u16string moduleKey, std::u16string prefix,
                std::vector<std::u16string> methods);
  ~BindingObject() override;

  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    if (!n) return E_POINTER;
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** ti) override {
    if (ti) *ti = nullptr;
    return DISP_E_BADINDEX;
  }
  // Knows the single name "Procedure", in any case, and gives it the id 3 that Invoke accepts.
  // Further names would be argument names, which are unknown here, so asking for more than one
  // reports failure although the first id is filled in.
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (FoldName(std::u16string(names[0] ? names[0] : u"")) == u"procedure") {
      ids[0] = 3;
      return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
    return DISP_E_UNKNOWNNAME;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override;

 private:
  ScriptEngineObject* owner_;
  std::u16string moduleKey_, prefix_;  // the module as the path names it ("**Form1")
  std::u16string foldedModule_;        // and as the engine keys it, for the lookups
  // Position is the event index; procKeys_, and absent_ once filled, run parallel to this list and
  // must keep its length.
  std::vector<std::u16string> methods_;
  // Each event's procedure name, folded once: events are asked for on every
  // key and focus move, most of them with no procedure.
  std::vector<std::u16string> procKeys_;
  // Events found to have no procedure, while the engine's modules stay as they
  // were then: a form handles few of the events each key raises, and asking
  // again costs a bit test instead of two lookups.
  std::vector<bool> absent_;
  // The engine's ModuleGeneration when absent_ was filled; with any other value the marks no
  // longer count.
  uint64_t absentGeneration_ = 0;
  bool loadTried_ = false;
};

// The COM object a host holds. It owns the Engine by value, passes interface calls down to it with
// texts converted, and, as its EngineEvents, turns the engine's notices into events for the
// connected sinks.
class ScriptEngineObject : public vx::ComObject<ScriptEngineObject, IScriptEngine2, vx::ConnectionPointContainerImpl>,
                           private EngineEvents {
 public:
  ScriptEngineObject() {
    AddConnectionPoint(&events_);
    engine_.SetEvents(this);
  }
  // The sinks are let go while the engine and the connection point still exist, before member
  // destruction starts.
  ~ScriptEngineObject() override { events_.UnadviseAll(); }

  Engine& engine() { return engine_; }

  // ---- IScriptEngineCommon ----
  STDMETHODIMP AddExtension(BSTR name, IDispatch* object, VARIANT_BOOL* added) override {
    return Guard([&] { return Out(added, engine_.AddExtension(Text(name), object)); });
  }
  STDMETHODIMP DisableCommands(BSTR names) override {
    return Guard([&] {
      engine_.DisableCommands(Text(names));
      return S_OK;
    });
  }
  STDMETHODIMP GetProcedure(BSTR path, IScriptProcedure** procedure) override {
    if (!procedure) return E_POINTER;
    *procedure = nullptr;
    return Guard([&]() -> HRESULT {
      std::u16string p = Text(path);
      Proc* proc = engine_.FindProc(p);
      // S_FALSE counts as success in COM, so a caller has to look at the pointer too, which is
      // null here.
      if (!proc) return S_FALSE;
      *procedure = new ProcedureObject(this, proc->module->key, proc->key);
      return S_OK;
    });
  }
  STDMETHODIMP BindEvents(BSTR path, IDispatch* holder, IDispatch** binding) override {
    if (!binding) return E_POINTER;
    *binding = nullptr;
    return Guard([&]() -> HRESULT {
      std::u16string p = Text(path);
      // The first bar splits the path: "**Form1|Button1_" gives module "**Form1" and prefix
      // "Button1_". The prefix may be empty, the bar may not be left out.
      size_t bar = p.find(u'|');
      if (bar == std::u16string::npos) return E_INVALIDARG;
      std::u16string module = p.substr(0, bar);
      std::u16string prefix = p.substr(bar + 1);
      // Procedures are looked up when an event is asked for, not now: a form's
      // events are bound before its module is loaded.
      *binding = new BindingObject(this, module, prefix, EventMethods(holder));
      return S_OK;
    });
  }
  STDMETHODIMP IsModuleLoaded(BSTR name, VARIANT_BOOL* loaded) override {
    return Guard([&] { return Out(loaded, engine_.IsModuleLoaded(Text(name))); });
  }
  STDMETHODIMP LoadModule(BSTR name, VARIANT_BOOL* loaded) override {
    return Guard([&] { return Out(loaded, engine_.LoadModule(Text(name))); });
  }
  STDMETHODIMP UnloadModuleByName(BSTR name, VARIANT_BOOL* unloaded) override {
    return Guard([&] { return Out(unloaded, engine_.UnloadModuleByName(Text(name))); });
  }
  STDMETHODIMP RemoveExtensions(BSTR scope, VARIANT_BOOL* removed) override {
    return Guard([&] { return Out(removed, engine_.RemoveExtensions(Text(scope))); });
  }
  STDMETHODIMP GetErrorLine(LONG* line) override {
    if (!line) return E_POINTER;
    *line = engine_.ErrorLine();
    return S_OK;
  }
  STDMETHODIMP GetErrorText(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = NewBstr(engine_.ErrorText());
    return S_OK;
  }
  STDMETHODIMP Evaluate(BSTR expression, BSTR* result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    return Guard([&]() -> HRESULT {
      std::u16string out;
      // The text is handed out even when the evaluation fails; S_FALSE is what tells the two cases
      // apart.
      bool ok = engine_.Evaluate(Text(expression), &out);
      *result = NewBstr(out);
      return ok ? S_OK : S_FALSE;
    });
  }
  STDMETHODIMP IsIdle(VARIANT_BOOL* idle) override { return Out(idle, engine_.IsIdle()); }
  STDMETHODIMP PrepareUnload(VARIANT_BOOL force) override {
    engine_.PrepareUnload(force != VARIANT_FALSE);
    return S_OK;
  }
  STDMETHODIMP Finish(VARIANT_BOOL* finished) override {
    return Guard([&] { return Out(finished, engine_.Finish()); });
  }
  STDMETHODIMP SetDebugMode(VARIANT_BOOL on) override {
    engine_.SetDebugMode(on != VARIANT_FALSE);
    return S_OK;
  }
  STDMETHODIMP DebugCommand(BSTR* text, LONG command) override {
    return Guard([&] {
      // The engine works on a copy, so the caller's string stays valid until the answer is ready
      // to replace it.
      std::u16string t = text ? Text(*text) : std::u16string();
      engine_.DebugCommand(&t, command);
      if (text) {
        // An in/out BSTR belongs to the caller but is replaced by the callee, which therefore has
        // to free the old one.
        SysFreeString(*text);
        *text = NewBstr(t);
      }
      return S_OK;
    });
  }

  // ---- IScriptEngine2 ----
  STDMETHODIMP SetScript(SHORT module, BSTR text) override {
    return Guard([&] {
      // A positive index selects that module first, and a failed selection leaves the script
      // unset. With 0 the text goes to the module already selected.
      if (module > 0 && !engine_.SelectModule(module)) return E_INVALIDARG;
      return engine_.SetScript(Text(text)) ? S_OK : S_FALSE;
    });
  }
  STDMETHODIMP ModuleCount(SHORT* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<SHORT>(engine_.ModuleCount());
    return S_OK;
  }
  STDMETHODIMP SelectModule(SHORT index, VARIANT_BOOL* selected) override {
    return Out(selected, engine_.SelectModule(index));
  }
  STDMETHODIMP UnloadModule(SHORT index, VARIANT_BOOL* unloaded) override {
    return Guard([&] { return Out(unloaded, engine_.UnloadModuleAt(index)); });
  }
  STDMETHODIMP SetModuleName(SHORT index, BSTR name) override {
    return Guard([&] {
      engine_.SetModuleName(index, Text(name));
      return S_OK;
    });
  }
  STDMETHODIMP SetInitObject(IDispatch* object) override {
    engine_.SetInitObject(object);
    return S_OK;
  }

 private:
  // C++ exceptions must not cross a COM interface, so whatever the body throws becomes
  // E_OUTOFMEMORY, even when memory was not the cause.
  template <class F>
  static HRESULT Guard(F&& f) {
    try {
      return f();
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  // The value is computed before this runs, so a caller passing null still gets the operation done
  // and merely forgoes the answer.
  static HRESULT Out(VARIANT_BOOL* out, bool value) {
    if (out) *out = Vb(value);
    return S_OK;
  }

  // The names of the holder's event methods, by their position.
  static std::vector<std::u16string> EventMethods(IDispatch* holder) {
    std::vector<std::u16string> names;
    if (!holder) return names;
    ITypeInfo* ti = nullptr;
    // A holder without type information yields an empty list, and its binding then answers
    // VT_EMPTY for any index.
    if (FAILED(holder->GetTypeInfo(0, LOCALE_USER_DEFAULT, &ti)) || !ti) return names;
    TYPEATTR* ta = nullptr;
    if (SUCCEEDED(ti->GetTypeAttr(&ta)) && ta) {
      // The count is copied because the attributes are released before the loop begins.
      const WORD n = ta->cFuncs;
      ti->ReleaseTypeAttr(ta);
      std::vector<MEMBERID> seen;
      for (UINT i = 0; i < n; ++i) {
        FUNCDESC* fd = nullptr;
        if (FAILED(ti->GetFuncDesc(i, &fd)) || !fd) continue;
        MEMBERID id = fd->memid;
        ti->ReleaseFuncDesc(fd);
        // Several functions can share one member id, as a property's get and put do; they take a
        // single position. Ids 1, 2, 2, 3 give positions 0, 1 and 2.
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
        BSTR b = nullptr;
        std::u16string name;
        // A member whose name cannot be read keeps its position with an empty name, so the ones
        // behind it do not shift.
        if (SUCCEEDED(ti->GetDocumentation(id, &b, nullptr, nullptr, nullptr)) && b) name.assign(StrView(b));
        SysFreeString(b);
        const std::u16string key = FoldName(name);
        // Type information may list the methods of IUnknown and IDispatch too. They are no events
        // and must not count: with these seven listed first, the holder's own first method still
        // gets position 0, not 7.
        if (key == u"queryinterface" || key == u"addref" || key == u"release" || key == u"gettypeinfocount" ||
            key == u"gettypeinfo" || key == u"getidsofnames" || key == u"invoke")
          continue;
        seen.push_back(id);
        names.push_back(name);
      }
    }
    ti->Release();
    return names;
  }

  // ---- EngineEvents: the engine's notices become events of the connection point ----
  void Yield() override { events_.FireInOrder(kScriptEventYield, nullptr, 0); }
  void ErrorRaised() override { events_.FireInOrder(kScriptEventError, nullptr, 0); }
  bool ModuleSource(const std::u16string& name, std::u16string* text) override {
    // With no sink connected nobody can supply a source, and false tells the engine so.
    if (events_.SinkCount() == 0) return false;
    BSTR answer = nullptr;
    VARIANT_BOOL handled = VARIANT_FALSE;
    VARIANT args[3];
    args[0].vt = VT_BSTR;
    args[0].bstrVal = NewBstr(name);
    args[1].vt = VT_BYREF | VT_BSTR;
    // The sink writes its string through this pointer. The string then belongs to this method,
    // which copies it into text and frees it.
    args[1].pbstrVal = &answer;
    args[2].vt = VT_BYREF | VT_BOOL;
    args[2].pboolVal = &handled;
    events_.FireInOrder(kScriptEventModuleSource, args, 3);
    SysFreeString(args[0].bstrVal);
    text->assign(StrView(answer));
    SysFreeString(answer);
    return true;
  }
  void DebugOutput(const std::u16string& text, int32_t value) override {
    // The arguments stand in the order the event declares them, first one first, unlike the
    // reversed order of DISPPARAMS.
    VARIANT args[2];
    args[0].vt = VT_BSTR;
    args[0].bstrVal = NewBstr(text);
    args[1].vt = VT_I4;
    args[1].lVal = value;
    events_.FireInOrder(kScriptEventDebugOutput, args, 2);
    SysFreeString(args[0].bstrVal);
  }

  Engine engine_;
  vx::ConnectionPoint events_{GetUnknown(), DIID_ScriptEngineEvents};
};

ProcedureObject::ProcedureObject(ScriptEngineObject* owner, std::u16string moduleKey, std::u16string procKey)
    : owner_(owner), moduleKey_(std::move(moduleKey)), procKey_(std::move(procKey)) {
  // This counted reference keeps the engine object alive as long as a host or script holds the
  // procedure; the destructor gives it back.
  owner_->AddRef();
}
ProcedureObject::~ProcedureObject() { owner_->Release(); }

// Looks the procedure up anew, so the answer can change between calls as modules come and go.
STDMETHODIMP ProcedureObject::IsDefined(VARIANT_BOOL* defined) {
  if (!defined) return E_POINTER;
  *defined = Vb(owner_->engine().FindProcIn(moduleKey_, procKey_) != nullptr);
  return S_OK;
}

// Finds the procedure by its keys, checks the argument array, runs the engine and moves the value
// out. On failure the caller's result is left untouched.
STDMETHODIMP ProcedureObject::CallValue(SAFEARRAY* args, VARIANT* result) {
  try {
    Proc* p = owner_->engine().FindProcIn(moduleKey_, procKey_);
    if (!p) return DISP_E_MEMBERNOTFOUND;
    VARIANT* elems = nullptr;
    int n = 0;
    if (args) {
      // The engine takes a plain run of VARIANTs, so only a one-dimensional array of that type
      // will do. No array at all means no arguments.
      if (args->cDims != 1) return E_INVALIDARG;
      VARTYPE vt = VT_EMPTY;
      if (FAILED(SafeArrayGetVartype(args, &vt)) || vt != VT_VARIANT) return E_INVALIDARG;
      // Only the element count matters, not the lower bound: an array running from 1 to 3 passes
      // three arguments, the first from elems[0].
      n = static_cast<int>(args->rgsabound[0].cElements);
      // These are the array's own elements, not copies, so a change the engine makes to one shows
      // in the caller's array.
      elems = static_cast<VARIANT*>(args->pvData);
      if (n > 0 && !elems) return E_INVALIDARG;
    }
    // Keep the engine alive for the call even if the host lets go of it meanwhile.
    ComPtr<IScriptEngine2> keep(owner_);
    Var r;
    if (!owner_->engine().Call(p, elems, n, &r)) return DISP_E_EXCEPTION;
    if (result) {
      // Frees what the caller's variant held, so it must be initialised before the call.
      VariantClear(result);
      *result = r;
      // The plain copy above moved ownership of any string or object to the caller; emptying r
      // keeps its cleanup from freeing it a second time.
      r.vt = VT_EMPTY;
    }
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

BindingObject::BindingObject(ScriptEngineObject* owner, std::u16string moduleKey, std::u16string prefix,
                             std::vector<std::u16string> methods)
    : owner_(owner), moduleKey_(std::move(moduleKey)), prefix_(std::move(prefix)), methods_(std::move(methods)) {
  foldedModule_ = FoldName(moduleKey_);
  procKeys_.reserve(methods_.size());
  // Prefix and method are joined before folding: "Button1_" and "Click" become the one key
  // "button1_click" that the engine is asked for.
  for (const std::u16string& m : methods_) procKeys_.push_back(FoldName(prefix_ + m));
  owner_->AddRef();
}
BindingObject::~BindingObject() { owner_->Release(); }

// Answers which procedure handles the event at the given index. It tries the remembered absences
// first, then loads the module if need be, then looks the procedure up. Having none is a normal
// answer, VT_EMPTY with S_OK, not an error.
STDMETHODIMP BindingObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) {
  if (id != 3) return DISP_E_MEMBERNOTFOUND;
  // Method calls are accepted beside property reads, since late-bound callers often cannot tell
  // which of the two an indexed access is.
  if (!(flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))) return DISP_E_MEMBERNOTFOUND;
  if (!params || params->cArgs != 1 || !params->rgvarg) return DISP_E_BADPARAMCOUNT;
  int32_t index = 0;
  if (ToLong(params->rgvarg[0], &index) != 0) return DISP_E_TYPEMISMATCH;
  if (!result) return S_OK;
  // Leaves VT_EMPTY in place, which is the answer of each S_OK return below that finds no
  // procedure.
  VariantClear(result);
  // With three methods, indexes 0 to 2 go on; others count as events without a procedure.
  if (index < 0 || static_cast<size_t>(index) >= methods_.size()) return S_OK;
  const size_t at = static_cast<size_t>(index);
  try {
    Engine& engine = owner_->engine();
    // A filled absent_ is as long as methods_, so the range check above covers this access too.
    if (!absent_.empty() && absentGeneration_ == engine.ModuleGeneration() && absent_[at]) return S_OK;
    // A module nobody loaded (the system events' "Vexlo.bas") is found by the
    // engine itself, once. The host answers the load; should that ever let go
    // of this binding, it still lives until the lookup is done.
    vx::ComPtr<IDispatch> self;
    if (!loadTried_ && !engine.IsModuleLoaded(foldedModule_)) {
      self = vx::ComPtr<IDispatch>(this);
      // Set before the load, because loading asks the host for the source and may lead back into
      // this method; a second request must not start another load.
      loadTried_ = true;
      // The outcome is not needed here: if the load failed, the lookup below finds nothing and the
      // event counts as absent.
      engine.LoadModule(moduleKey_);
    }
    const std::u16string& procKey = procKeys_[at];
    if (!engine.FindProcIn(foldedModule_, procKey)) {
      // Marks of an older generation are dropped together. If events 0 and 4 were marked and a
      // module has changed since, asking for 4 clears both and marks 4 alone; 0 is looked up again
      // when next asked for.
      if (absent_.empty() || absentGeneration_ != engine.ModuleGeneration()) {
        absent_.assign(methods_.size(), false);
        absentGeneration_ = engine.ModuleGeneration();
      }
      absent_[at] = true;
      return S_OK;
    }
    result->vt = VT_DISPATCH;
    // The new object gets the keys, not the Proc just found, so it stays usable after that module
    // is replaced.
    result->pdispVal = static_cast<IScriptProcedure*>(new ProcedureObject(owner_, foldedModule_, procKey));
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

const vx::DispInterface ProcedureObject::kDispInterface{IID_IScriptProcedure, u"IScriptProcedure", kProcedureMembers};

const vx::ClassEntry kScriptEngineClass{&CLSID_ScriptEngine, &vx::CreateComInstance<ScriptEngineObject>};

// Puts a class factory into the process's class table. The table holds its own reference, so the
// one made here is released whether or not registration succeeded.
HRESULT RegisterScriptEngineClass(DWORD* cookie) {
  IClassFactory* f = nullptr;
  try {
    f = new vx::ClassFactory(kScriptEngineClass);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  HRESULT hr = CoRegisterClassObject(CLSID_ScriptEngine, f, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, cookie);
  f->Release();
  return hr;
}

const vx::CoClassDesc kScriptEngineCoClass{CLSID_ScriptEngine, u"ScriptEngine", {}, nullptr,
                                           u"Vexlo.ScriptEngine.1", u"Vexlo.ScriptEngine"};

HRESULT RegisterScriptEngineServer(const WCHAR* libraryPath) {
  // "Apartment" has COM keep each engine on the single-threaded apartment that created it; calls
  // from other apartments are marshalled there.
  return vx::RegisterCoClass(kScriptEngineCoClass, libraryPath, u"Apartment");
}

HRESULT UnregisterScriptEngineServer() { return vx::UnregisterCoClass(kScriptEngineCoClass); }

HRESULT CreateScriptEngine(REFIID riid, void** ppv) { return vx::CreateComInstance<ScriptEngineObject>(nullptr, riid, ppv); }

// QueryInterface alone would also accept another implementation of the interface or a proxy, so
// the cast checks for this very class and gives null otherwise. The pointer returned carries no
// reference: it is valid only while the caller keeps the engine object.
Engine* EngineOf(IUnknown* engineObject) {
  if (!engineObject) return nullptr;
  IScriptEngine2* e = nullptr;
  if (FAILED(engineObject->QueryInterface(IID_IScriptEngine2, reinterpret_cast<void**>(&e))) || !e) return nullptr;
  auto* obj = dynamic_cast<ScriptEngineObject*>(e);
  e->Release();
  return obj ? &obj->engine() : nullptr;
}

}  // namespace vx::script

// ---- in-process server entry points ----

extern "C" [[gnu::visibility("default")]] HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  // The table from which class objects are served; a class identifier not listed here cannot be
  // created through this library.
  const vx::ClassEntry classes[] = {vx::script::kScriptEngineClass};
  return vx::GetClassObjectFromTable(classes, clsid, riid, ppv);
}

extern "C" [[gnu::visibility("default")]] HRESULT DllCanUnloadNow() { return vx::CanUnloadModule(); }

extern "C" [[gnu::visibility("default")]] HRESULT DllRegisterServer() {
  // Uses the default argument, so the bare library name is registered rather than a full path.
  return vx::script::RegisterScriptEngineServer();
}

extern "C" [[gnu::visibility("default")]] HRESULT DllUnregisterServer() {
  return vx::script::UnregisterScriptEngineServer();
}
