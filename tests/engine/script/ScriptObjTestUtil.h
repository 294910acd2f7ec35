// An engine object with its environment and real script engine, the library's
// script objects made through its class factories and handed to the script
// engine under their script names, and a runner for Basic programs.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ScriptCalls.h"
#include "engine/runtime/ioMC.h"
#include "engine/script/CvbaObject.h"
#include "engine/script/EnvObjectMap.h"
#include "engine/script/EnvTypeLib.h"
#include "engine/script/classes/CvbaSearchList.h"
#include "platform/base/Utf16.h"
#include "platform/com/Com.h"
#include "platform/script/ScriptEngine.h"
#include "platform/window/Window.h"
#include "tests/engine/runtime/EngineTestUtil.h"
#include "tests/support/TestSupport.h"

namespace scriptobjtest {

inline std::string N(const std::u16string& s) { return Utf16ToUtf8(s); }
// A string the call did not give (a null BSTR) reads as empty, so the
// comparison fails instead of the test ending in an exception.
inline std::string N(const char16_t* s) { return s ? Utf16ToUtf8(s) : std::string(); }

// Calls every member of `table` on `object` with eight texts, with none and
// with three objects: nothing may crash, too many arguments answer
// DISP_E_BADPARAMCOUNT (ParamArray members aside) and, when asked, no put
// takes an object as a value.
inline void CallEveryMemberWithWrongArguments(IDispatch* object, const vx::DispInterface& table,
                                              bool refuseObjectPuts) {
  for (const vx::DispMember& m : table.members) {
    for (int shape = 0; shape < 3; ++shape) {
      VARIANT args[8];
      UINT n = shape == 0 ? 8 : shape == 1 ? 0 : 3;
      for (UINT i = 0; i < n; ++i) {
        VariantInit(&args[i]);
        if (shape == 2) {
          args[i].vt = VT_DISPATCH;
          args[i].pdispVal = object;
          object->AddRef();
        } else {
          args[i].vt = VT_BSTR;
          args[i].bstrVal = SysAllocString(u"x");
        }
      }
      DISPID put = DISPID_PROPERTYPUT;
      bool isPut = m.kind == vx::DispKind::Put || m.kind == vx::DispKind::PutRef;
      DISPPARAMS dp{args, isPut && n ? &put : nullptr, n, isPut && n ? 1u : 0u};
      VARIANT result;
      VariantInit(&result);
      EXCEPINFO ex{};
      UINT argErr = 0;
      HRESULT hr = object->Invoke(m.id, IID_NULL, 0, static_cast<WORD>(m.kind), &dp, &result, &ex, &argErr);
      if (shape == 0 && std::u16string(m.signature).find(u"ParamArray") == std::u16string::npos) {
        EXPECT_EQ(hr, DISP_E_BADPARAMCOUNT) << N(m.signature);
      }
      if (refuseObjectPuts && shape == 2 && hr == S_OK && m.kind == vx::DispKind::Put)
        ADD_FAILURE() << "an object taken as a value: " << N(m.signature);
      SysFreeString(ex.bstrSource);
      SysFreeString(ex.bstrDescription);
      SysFreeString(ex.bstrHelpFile);
      VariantClear(&result);
      for (UINT i = 0; i < n; ++i) VariantClear(&args[i]);
    }
  }
}

// Work that arrives while script code waits, on the real clock: a thread
// timer whose procedure runs `work` each time a waiting loop dispatches it,
// until the work answers true. One at a time; it ends with the object.
class WhileWaiting {
 public:
  WhileWaiting(UINT everyMs, std::function<bool()> work) : m_work(std::move(work)) {
    Current() = this;
    m_id = SetTimer(nullptr, 0, everyMs, &WhileWaiting::Fire);
    EXPECT_NE(m_id, 0u);
  }
  ~WhileWaiting() {
    Stop();
    Current() = nullptr;
  }
  WhileWaiting(const WhileWaiting&) = delete;
  WhileWaiting& operator=(const WhileWaiting&) = delete;
  bool Done() const { return m_id == 0; }

 private:
  static WhileWaiting*& Current() {
    static WhileWaiting* current = nullptr;
    return current;
  }
  static void CALLBACK Fire(HWND, UINT, UINT_PTR, DWORD) {
    WhileWaiting* self = Current();
    if (!self || !self->m_id || self->m_running) return;  // work that waits itself is not entered again
    self->m_running = true;
    const bool done = self->m_work();
    self->m_running = false;
    if (done) self->Stop();
  }
  void Stop() {
    if (m_id) KillTimer(nullptr, m_id);
    m_id = 0;
  }
  std::function<bool()> m_work;
  UINT_PTR m_id = 0;
  bool m_running = false;
};

class ScriptObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ASSERT_EQ(vx::script::RegisterScriptEngineClass(&m_engineCookie), S_OK);
    m_mc = vx::ComPtr<ioMC>::Adopt(new ioMC());
    env = &m_mc->Environment();
    ASSERT_TRUE(env->m_ScriptHost.Create());
    engine = vx::ComPtr<IScriptEngine2>(env->m_ScriptHost.ScriptEngine());
    ASSERT_NE(engine.Get(), nullptr);
    engine->SetInitObject(static_cast<IDispatch*>(m_mc.Get()));
  }
  void TearDown() override {
    VX_INVARIANT(enginetest::NothingShownUnanswerable(*env));
    for (DWORD c : m_classCookies) CoRevokeClassObject(c);
    VARIANT_BOOL done;
    // The host lets its engine go when it ends (a quit can come in the middle
    // of a test); the fixture's own reference keeps it for this.
    if (engine) engine->RemoveExtensions(nullptr, &done);
    engine.Reset();
    HWND w = env->m_ScriptHost.GetHwnd();
    if (w) DestroyWindow(w);
    m_mc.Reset();
    CoRevokeClassObject(m_engineCookie);
    CoUninitialize();
  }

  // A new object of the map's class NN, attached to the environment.
  template <class T>
  vx::ComPtr<T> Make(BYTE nn) {
    vx::ComPtr<IClassFactory> f;
    EXPECT_EQ(vexloenv::GetClassObject(vexloenv::EnvClsid(nn), IID_IClassFactory, f.PutVoid()), S_OK);
    vx::ComPtr<IDispatch> d;
    EXPECT_EQ(f->CreateInstance(nullptr, IID_IDispatch, d.PutVoid()), S_OK);
    T* obj = dynamic_cast<T*>(d.Get());
    if (!obj) return {};
    obj->Attach(env);
    vx::ComPtr<T> out(obj);
    return out;
  }
  // Hands an object to the script engine under a script name.
  void Offer(const char16_t* name, IDispatch* object) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    BSTR b = SysAllocString(name);
    engine->AddExtension(b, object, &ok);
    SysFreeString(b);
    EXPECT_EQ(ok, VARIANT_TRUE) << N(name);
  }
  // A search list offered to scripts as Pick, in an application that runs.
  vx::ComPtr<CvbaSearchList> OfferedPick() {
    env->m_bAppActive = env->m_bAppInitialised = true;
    auto list = Make<CvbaSearchList>(0x18);
    Offer(u"-Pick.", list.Get());
    return list;
  }
  // Lets scripts create the class NN (New / CreateObject) through its factory.
  void Creatable(BYTE nn) {
    vx::ComPtr<IClassFactory> f;
    ASSERT_EQ(vexloenv::GetClassObject(vexloenv::EnvClsid(nn), IID_IClassFactory, f.PutVoid()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(vexloenv::EnvClsid(nn), f.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie),
              S_OK);
    m_classCookies.push_back(cookie);
  }

  // Loads the program as module Main and runs its function Run: "=<value>" or
  // "error <number>: <text>" when a run-time error ended it.
  std::string Run(const std::string& program) {
    VARIANT result;
    VariantInit(&result);
    const scriptcalls::RunOutcome outcome = scriptcalls::RunMain(*env, engine.Get(), program, &result);
    if (outcome == scriptcalls::RunOutcome::NotCompiled) return "compile: " + ErrorText();
    if (outcome == scriptcalls::RunOutcome::NoRun) return "no Run";
    return Outcome(outcome == scriptcalls::RunOutcome::Failed, result);
  }
  // Calls a procedure of the module Run loaded last, its module variables
  // kept, as the engine calls a script's event procedure; its value as Run
  // gives it.
  std::string CallMain(const char* procedure) {
    vx::ComPtr<IScriptProcedure> proc;
    BSTR path = SysAllocString(Utf8ToUtf16(std::string("**Main|") + procedure).c_str());
    engine->GetProcedure(path, proc.Put());
    SysFreeString(path);
    if (!proc) return std::string("no ") + procedure;
    VARIANT result;
    VariantInit(&result);
    return Outcome(FAILED(proc->CallValue(nullptr, &result)), result);
  }
  // "=<value>" or "error <number>: <text>"; the result is cleared.
  std::string Outcome(bool failed, VARIANT& result) {
    std::string out;
    if (failed) {
      out = "error " + ErrorText();
    } else {
      VARIANT text;
      VariantInit(&text);
      VariantChangeType(&text, &result, VARIANT_ALPHABOOL, VT_BSTR);
      out = "=" + N(text.vt == VT_BSTR && text.bstrVal ? std::u16string(text.bstrVal) : u"");
      VariantClear(&text);
    }
    VariantClear(&result);
    return out;
  }
  std::string ErrorText() {
    BSTR b = nullptr;
    engine->GetErrorText(&b);
    std::string s = b ? N(b) : "";
    SysFreeString(b);
    return s;
  }

  CmEnvironment* env = nullptr;
  vx::ComPtr<IScriptEngine2> engine;

 private:
  vx::ComPtr<ioMC> m_mc;
  DWORD m_engineCookie = 0;
  std::vector<DWORD> m_classCookies;
};

}  // namespace scriptobjtest
