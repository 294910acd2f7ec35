// The engine library's object map: the classes other programs may create from
// it (the ioMC class by "VexloEnv.ioMC") and their registration with the
// "VexloEnvLib" type library. The library's exported entry points answer
// through these.
#pragma once

#include "platform/com/Unknown.h"

namespace vexloenv {

// A class factory for a class of the map, else CLASS_E_CLASSNOTAVAILABLE.
HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
// DllCanUnloadNow: S_OK when no object of the library lives and no server
// lock is held (a factory that only the library's own cache holds counts as none).
HRESULT CanUnloadNow();
// Writes the classes' keys and the type library's keys under HKEY_CLASSES_ROOT.
HRESULT RegisterServer();
// Removes them again.
HRESULT UnregisterServer();

}  // namespace vexloenv
