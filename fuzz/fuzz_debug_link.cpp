// Hostile command transfers from the development environment: the bytes of
// one transfer go to the debugging link's command reader, whose debugger
// commands reach the Basic engine (breakpoints, stepping, expressions to
// evaluate) with nothing running. The same bytes also arrive as received data
// of the debugging channel.
#include <cstdint>

#include "engine/runtime/CmEnvironment.h"
#include "engine/runtime/CxyzDebugSession.h"
#include "platform/script/ScriptEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  CmEnvironment env;
  vx::ComPtr<IUnknown> engine;
  if (SUCCEEDED(vx::script::CreateScriptEngine(IID_IScriptEngine2, engine.PutVoid()))) env.m_Script.Attach(engine.Get());
  env.m_pDebug.reset(new CxyzDebugSession(&env));
  env.m_pDebug->OnCommandData(data, static_cast<LONG>(size));
  env.m_Received.WriteByte(1);
  env.m_Received.WriteLong(static_cast<LONG>(size));
  env.m_Received.WriteRaw(data, static_cast<LONG>(size));
  env.ProcessReceived(false);
  env.m_Script.Attach(nullptr);
  return 0;
}
