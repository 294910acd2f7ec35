// Basic programs that call the script objects which write results back into
// their arguments (Base, DB, Device, ERP, Server, SM, Socket, SP), run by the
// real script engine. The input picks the object, the member, how each
// argument is passed (a literal, an expression or a variable) and the
// literals themselves. A result written into a value the script owns, rather
// than into a variable, shows here as a double free.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzRoot.h"
#include "engine/runtime/ioMC.h"
#include "engine/script/CvbaObject.h"
#include "engine/script/EnvTypeLib.h"
#include "platform/com/Com.h"
#include "platform/script/ScriptEngine.h"
#include "tests/engine/script/ScriptCalls.h"
#include "tests/support/LinkTestPeer.h"

namespace {

using namespace scriptcalls;

// Members that wait on the outside world (a network, the clock) are left out:
// they would make the runs slow, not deeper.
bool Skipped(const std::u16string& name) {
  for (const char16_t* word : {u"Connect", u"Wait", u"Sleep", u"Ping", u"Dial", u"Sync"})
    if (name.find(word) != std::u16string::npos) return true;
  return false;
}

struct Target {
  std::string name;
  std::vector<MemberCall> members;
};

struct World {
  // Requests that wait for a client's answer (the device's) run out their
  // time at once on a clock that moves to every deadline.
  linktest::ClockTicker ticker;
  vx::ComPtr<ioMC> mc;
  IScriptEngine2* engine = nullptr;
  std::vector<vx::ComPtr<IDispatch>> objects;
  std::vector<Target> targets;

  World() {
    fuzzroot::UseTemporaryRoot("scriptcalls");
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    DWORD cookie = 0;
    vx::script::RegisterScriptEngineClass(&cookie);
    mc = vx::ComPtr<ioMC>::Adopt(new ioMC());
    CmEnvironment* env = &mc->Environment();
    if (!env->m_ScriptHost.Create()) return;
    engine = env->m_ScriptHost.ScriptEngine();
    engine->SetInitObject(static_cast<IDispatch*>(mc.Get()));
    vx::ComPtr<ITypeLib> lib;
    if (FAILED(vx::GetTypeLib(kVexloEnvLib, lib.Put()))) return;
    for (const vexloenv::EnvClass& c : vexloenv::EnvClasses()) {
      if (!c.create) continue;
      switch (c.number) {
        case 0x03: case 0x06: case 0x07: case 0x0B: case 0x19: case 0x1B: case 0x1C: case 0x1D: break;
        default: continue;
      }
      vx::ComPtr<IDispatch> object;
      if (FAILED(c.create(nullptr, IID_IDispatch, object.PutVoid()))) continue;
      if (auto* link = dynamic_cast<CvbaLink*>(object.Get())) link->Attach(env);
      vx::ComPtr<ITypeInfo> cls, itf;
      HREFTYPE ref = 0;
      if (FAILED(lib->GetTypeInfoOfGuid(vexloenv::EnvClsid(c.number), cls.Put())) ||
          FAILED(cls->GetRefTypeOfImplType(0, &ref)) || FAILED(cls->GetRefTypeInfo(ref, itf.Put())))
        continue;
      Target t;
      char name[16];
      std::snprintf(name, sizeof name, "W%02X", c.number);
      t.name = name;
      for (MemberCall& m : ByRefMembers(itf.Get()))
        if (!Skipped(m.name)) t.members.push_back(std::move(m));
      if (t.members.empty()) continue;
      BSTR b = SysAllocString(Utf8ToUtf16("-" + t.name + ".").c_str());
      VARIANT_BOOL added = VARIANT_FALSE;
      engine->AddExtension(b, object.Get(), &added);
      SysFreeString(b);
      objects.push_back(object);
      targets.push_back(std::move(t));
    }
  }

  void Run(const std::string& program) {
    VARIANT result;
    VariantInit(&result);
    RunMain(mc->Environment(), engine, program, &result);
    VariantClear(&result);
    mc->Environment().ClearErrors();
  }
};

// Reads the input front to back; past its end every read gives 0.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  // A Basic literal: a short text (quotes doubled, line breaks left out) or a number.
  std::string Literal() {
    const uint8_t kind = Byte();
    if (kind % 3 == 0) return std::to_string(static_cast<int8_t>(Byte()) * (kind / 3 + 1));
    if (kind % 3 == 1) return kind & 4 ? "True" : "Null";
    std::string text = "\"";
    for (uint8_t n = Byte() % 24; n > 0; --n) {
      const char ch = static_cast<char>(Byte() % 95 + 32);
      text += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    }
    return text + "\"";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (!world.engine || world.targets.empty() || size > 512) return 0;
  Input in{data, size};
  const Target& t = world.targets[in.Byte() % world.targets.size()];
  const MemberCall& m = t.members[in.Byte() % t.members.size()];
  const Shape shape = static_cast<Shape>(in.Byte() % 3);
  world.Run(CallProgram(t.name, m, shape, [&](size_t, VARTYPE) { return in.Literal(); }));
  return 0;
}
