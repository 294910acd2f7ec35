// The local database connector library as the engine meets it: found by its
// ProgID through the registry, which the library's own entry writes.
#pragma once

#include "platform/base/WinTypes.h"
#include "platform/kernel/Library.h"

namespace vxtest {

// Calls an entry of the connector library (DllRegisterServer,
// DllUnregisterServer); E_FAIL when the library or the entry is missing.
inline HRESULT CallLocalDb(const char* entry) {
  HMODULE lib = LoadLibraryW(u"VexloLocalDb.dll");
  if (!lib) return E_FAIL;
  auto call = reinterpret_cast<HRESULT (*)()>(GetProcAddress(lib, entry));
  const HRESULT hr = call ? call() : E_FAIL;
  FreeLibrary(lib);
  return hr;
}

}  // namespace vxtest
