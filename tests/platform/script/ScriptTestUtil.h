// Helpers for the script engine tests: an engine with recorded events, and a
// runner that loads a module and calls its function Main.
#pragma once

#include <string>
#include <vector>

#include "platform/base/Utf16.h"
#include "platform/com/Activation.h"
#include "platform/script/Engine.h"
#include "platform/script/VarOps.h"

namespace scripttest {

using namespace vx::script;

inline std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }
inline std::string N(const std::u16string& s) { return Utf16ToUtf8(s); }

struct Recorder : EngineEvents {
  int yields = 0;
  int errors = 0;
  std::vector<std::pair<std::string, int>> prints;
  std::vector<std::pair<std::string, std::string>> sources;  // name -> text offered to the engine
  std::vector<std::string> asked;
  void Yield() override { ++yields; }
  void ErrorRaised() override { ++errors; }
  bool ModuleSource(const std::u16string& name, std::u16string* text) override {
    asked.push_back(N(name));
    for (auto& s : sources) {
      if (s.first == N(name)) {
        *text = U(s.second);
        return true;
      }
    }
    *text = u"Option Explicit";
    return true;
  }
  void DebugOutput(const std::u16string& text, int32_t value) override { prints.emplace_back(N(text), value); }
};

// Text of a value as the tests compare it: "<TypeName>:<text>".
inline std::string Show(const VARIANT& v) {
  std::u16string t;
  const VARIANT& d = Deref(v);
  if (d.vt == VT_NULL) return "Null:";
  if ((d.vt & VT_ARRAY) || d.vt == VT_DISPATCH || d.vt == VT_UNKNOWN) return N(TypeNameOf(d)) + ":";
  if (ToText(d, &t) != 0) t = u"?";
  return N(TypeNameOf(d)) + ":" + N(t);
}

class ScriptFixture {
 public:
  ScriptFixture() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    engine.SetEvents(&rec);
  }
  ~ScriptFixture() { CoUninitialize(); }

  // Loads `body` as module "**T<n>" and runs Main; "Error <n>: <text> @<line>" on failure.
  std::string Run(const std::string& body, const std::string& entry = "Main") {
    std::u16string name = U("**T" + std::to_string(++counter));
    if (!engine.LoadModuleSource(name, U(body)))
      return "Compile " + std::to_string(engine.ErrorLine()) + ": " + N(engine.ErrorText());
    Proc* p = engine.FindProc(name + u"|" + U(entry));
    if (!p) return "No " + entry;
    Var result;
    if (!engine.Call(p, nullptr, 0, &result)) {
      const auto& e = engine.vm().LastError();
      return "Error " + std::to_string(e.number) + " @" + std::to_string(engine.vm().LastPlace().line);
    }
    return Show(result);
  }

  Recorder rec;
  Engine engine;
  int counter = 0;
};

}  // namespace scripttest
