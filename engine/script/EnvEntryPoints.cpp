// The entry points of libVexloEnv.so, the engine's in-process server, and its
// start and end.
#include <new>

#include "common/device/CapiSipThread.h"
#include "engine/script/EnvObjectMap.h"
#include "platform/com/Activation.h"

// The device's input panel is taken over while the engine is loaded and put
// back when it is unloaded; it stands down inside a program that owns the
// panel itself. Made and ended by the library's start and end, not as a
// static object: its worker thread must not start or end inside the host
// loader's lock.
static CapiSipThread* g_pApiSipThread = nullptr;

extern "C" [[gnu::visibility("default")]] BOOL DllMain(HMODULE, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH && !g_pApiSipThread) {
    g_pApiSipThread = new (std::nothrow) CapiSipThread();
  } else if (reason == DLL_PROCESS_DETACH) {
    delete g_pApiSipThread;
    g_pApiSipThread = nullptr;
  }
  return TRUE;
}

extern "C" [[gnu::visibility("default")]] HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return vexloenv::GetClassObject(clsid, riid, ppv);
}

extern "C" [[gnu::visibility("default")]] HRESULT DllCanUnloadNow() { return vexloenv::CanUnloadNow(); }

extern "C" [[gnu::visibility("default")]] HRESULT DllRegisterServer() { return vexloenv::RegisterServer(); }

extern "C" [[gnu::visibility("default")]] HRESULT DllUnregisterServer() { return vexloenv::UnregisterServer(); }
