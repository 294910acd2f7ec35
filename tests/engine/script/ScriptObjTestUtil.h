// An engine object with its environment and real script engine, the library's
// script objects made through its class factories and handed to the script
// engine under their script names, and a runner for Basic programs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/runtime/ioMC.h"
#include "engine/script/CvbaObject.h"
#include "engine/script/EnvObjectMap.h"
#include "engine/script/EnvTypeLib.h"
#include "platform/base/Utf16.h"
#include "platform/com/Com.h"
#include "platform/script/ScriptEngine.h"

namespace scriptobjtest {

inline std::string N(const std::u16string& s) { return Utf16ToUtf8(s); }

class ScriptObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ASSERT_EQ(vx::script::RegisterScriptEngineClass(&m_engineCookie), S_OK);
    m_mc = vx::ComPtr<ioMC>::Adopt(new ioMC());
    env = &m_mc->Environment();
    ASSERT_TRUE(env->m_ScriptHost.Create());
    engine = env->m_ScriptHost.ScriptEngine();
    ASSERT_NE(engine, nullptr);
    engine->SetInitObject(static_cast<IDispatch*>(m_mc.Get()));
  }
  void TearDown() override {
    for (DWORD c : m_classCookies) CoRevokeClassObject(c);
    VARIANT_BOOL done;
    if (engine) engine->RemoveExtensions(nullptr, &done);
    engine = nullptr;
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
    env->m_ScriptHost.SetValue(u"Main", Utf8ToUtf16(program).c_str());
    VARIANT_BOOL loaded = VARIANT_FALSE;
    BSTR name = SysAllocString(u"**Main");
    engine->UnloadModuleByName(name, &loaded);
    engine->LoadModule(name, &loaded);
    SysFreeString(name);
    if (!loaded) return "compile: " + ErrorText();
    vx::ComPtr<IScriptProcedure> proc;
    BSTR path = SysAllocString(u"**Main|Run");
    engine->GetProcedure(path, proc.Put());
    SysFreeString(path);
    if (!proc) return "no Run";
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = proc->CallValue(nullptr, &result);
    std::string out;
    if (FAILED(hr)) {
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
  IScriptEngine2* engine = nullptr;

 private:
  vx::ComPtr<ioMC> m_mc;
  DWORD m_engineCookie = 0;
  std::vector<DWORD> m_classCookies;
};

}  // namespace scriptobjtest
