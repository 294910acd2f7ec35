// The four entry points of libVexloEnv.so, the engine's in-process server.
#include "engine/script/EnvObjectMap.h"
#include "platform/com/Activation.h"

extern "C" [[gnu::visibility("default")]] HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return vexloenv::GetClassObject(clsid, riid, ppv);
}

extern "C" [[gnu::visibility("default")]] HRESULT DllCanUnloadNow() { return vexloenv::CanUnloadNow(); }

extern "C" [[gnu::visibility("default")]] HRESULT DllRegisterServer() { return vexloenv::RegisterServer(); }

extern "C" [[gnu::visibility("default")]] HRESULT DllUnregisterServer() { return vexloenv::UnregisterServer(); }
