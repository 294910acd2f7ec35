// Helpers for tests that drive the script engine as its host does: through
// the COM layer, with an event sink that answers module sources and records
// what the engine reports.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ScriptTestUtil.h"
#include "platform/com/Com.h"
#include "platform/script/ScriptEngine.h"

namespace scripttest {

// The host's event sink: records events and answers module sources.
class Sink : public vx::ComObject<Sink, IDispatch> {
 public:
  std::vector<DISPID> events;
  std::vector<std::string> asked;
  std::vector<std::pair<std::string, LONG>> output;
  std::vector<std::pair<std::string, std::string>> sources;
  std::function<void()> onYield;

  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    events.push_back(id);
    if (id == kScriptEventModuleSource) {
      // Arguments arrive last first: Handled, Text, Name.
      std::string name = N(std::u16string(StrView(p->rgvarg[2].bstrVal)));
      asked.push_back(name);
      for (auto& s : sources) {
        if (s.first == name) {
          SysFreeString(*p->rgvarg[1].pbstrVal);
          *p->rgvarg[1].pbstrVal = SysAllocString(U(s.second).c_str());
        }
      }
      *p->rgvarg[0].pboolVal = VARIANT_FALSE;
    } else if (id == kScriptEventDebugOutput) {
      output.emplace_back(N(std::u16string(StrView(p->rgvarg[1].bstrVal))), p->rgvarg[0].lVal);
    } else if (id == kScriptEventYield && onYield) {
      onYield();
    }
    return S_OK;
  }
};

// A real BSTR for the length of one call expression.
struct B {
  explicit B(const std::string& s) : b(SysAllocString(U(s).c_str())) {}
  ~B() { SysFreeString(b); }
  B(const B&) = delete;
  B& operator=(const B&) = delete;
  operator BSTR() const { return b; }
  BSTR b;
};

// Engine programs run as a host runs them: the engine created by CLSID, a
// module loaded through the source event, Main called through its procedure
// object, and Debug.Print's lines collected from the output event.
class ComRunner {
 public:
  ComRunner() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    vx::script::RegisterScriptEngineClass(&engineCookie_);
    CoCreateInstance(CLSID_ScriptEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IScriptEngine2,
                     reinterpret_cast<void**>(engine_.Put()));
    sink_ = new Sink();
    vx::ComPtr<IConnectionPointContainer> cpc;
    if (engine_ && engine_.As(&cpc) == S_OK && cpc->FindConnectionPoint(DIID_ScriptEngineEvents, cp_.Put()) == S_OK)
      cp_->Advise(sink_, &sinkCookie_);
  }
  ~ComRunner() {
    if (cp_) cp_->Unadvise(sinkCookie_);
    cp_ = nullptr;
    if (engine_) {
      VARIANT_BOOL done;
      engine_->Finish(&done);
    }
    engine_ = nullptr;
    sink_->Release();
    CoRevokeClassObject(engineCookie_);
    CoUninitialize();
  }
  ComRunner(const ComRunner&) = delete;
  ComRunner& operator=(const ComRunner&) = delete;

  // Loads `src` as a fresh module and calls its Sub Main. The result is the
  // printed lines joined with "|", then "Compile <line>: <text>" or
  // "Error <text>" when loading or the run failed.
  std::string Run(const std::string& src) {
    if (!engine_) return "No engine";
    std::string name = "**P" + std::to_string(++counter_);
    sink_->sources.emplace_back(name, src);
    sink_->output.clear();
    VARIANT_BOOL ok = VARIANT_FALSE;
    engine_->LoadModule(B(name), &ok);
    if (ok != VARIANT_TRUE) return "Compile " + std::to_string(ErrorLine()) + ": " + ErrorText();
    vx::ComPtr<IScriptProcedure> proc;
    engine_->GetProcedure(B(name + "|Main"), proc.Put());
    if (!proc) return "No Main";
    HRESULT hr = proc->Call(nullptr);
    std::string out = Printed();
    if (FAILED(hr)) out += (out.empty() ? "" : "|") + std::string("Error ") + ErrorWithoutPlace();
    return out;
  }
  std::string Printed() const {
    std::string out;
    for (const auto& line : sink_->output)
      if (line.second == 0) out += (out.empty() ? "" : "|") + line.first;  // not the debugger's notices
    return out;
  }
  // Ends the session the way the host does (open output is delivered then).
  void Finish() {
    VARIANT_BOOL done;
    engine_->Finish(&done);
  }
  // "Run-time error 9: Subscript out of range" without the " (**Module|Proc)" after it.
  std::string ErrorWithoutPlace() {
    std::string t = ErrorText();
    size_t at = t.rfind(" (**");
    return at == std::string::npos ? t : t.substr(0, at);
  }
  std::string ErrorText() {
    BSTR b = nullptr;
    engine_->GetErrorText(&b);
    std::string s = N(std::u16string(StrView(b)));
    SysFreeString(b);
    return s;
  }
  LONG ErrorLine() {
    LONG l = -1;
    engine_->GetErrorLine(&l);
    return l;
  }
  IScriptEngine2* engine() const { return engine_.Get(); }
  Sink* sink() const { return sink_; }

 private:
  DWORD engineCookie_ = 0, sinkCookie_ = 0;
  vx::ComPtr<IScriptEngine2> engine_;
  vx::ComPtr<IConnectionPoint> cp_;
  Sink* sink_ = nullptr;
  int counter_ = 0;
};

// A Basic program and the lines VBA prints for it.
struct PrintedCase {
  const char* name;
  const char* src;
  const char* expect;  // the printed lines joined with "|"
};

// Runs each program as a module of its own, in order, in one engine.
inline void RunPrinted(const PrintedCase* table, size_t n) {
  ComRunner run;
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(run.Run(table[i].src), table[i].expect) << table[i].name << "\n" << table[i].src;
}

#define MAIN(body) "Sub Main()\n" body "\nEnd Sub\n"

}  // namespace scripttest
