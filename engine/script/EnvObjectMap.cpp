#include "engine/script/EnvObjectMap.h"

#include <string>

#include "engine/runtime/ioMC.h"
#include "platform/com/Activation.h"
#include "platform/com/Guid.h"
#include "platform/registry/Registry.h"

namespace {

// The library as other programs name it: found beside the program or on the
// library path, as the device finds "VexloEnv.dll" in the windows folder.
constexpr const WCHAR* kLibraryName = u"VexloEnv.dll";

const vx::ClassEntry kClasses[] = {
    {&CLSID_ioMC, &vx::CreateComInstance<ioMC>},
};

std::u16string TypeLibKey() { return u"TypeLib\\" + vx::GuidToString(LIBID_VexloEnvLib); }

HRESULT RegisterTypeLibKeys() {
  std::u16string version = TypeLibKey() + u"\\1.0";
  bool ok = vx::RegSetString(HKEY_CLASSES_ROOT, version.c_str(), nullptr, kVexloEnvLib.name) &&
            vx::RegSetString(HKEY_CLASSES_ROOT, (version + u"\\0\\win32").c_str(), nullptr, kLibraryName);
  return ok ? S_OK : REGDB_E_WRITEREGDB;
}

}  // namespace

namespace vexloenv {

HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return vx::GetClassObjectFromTable(kClasses, clsid, riid, ppv);
}

HRESULT RegisterServer() {
  HRESULT hr = vx::RegisterCoClass(kIoMcCoClass, kLibraryName, u"Apartment");
  return FAILED(hr) ? hr : RegisterTypeLibKeys();
}

HRESULT UnregisterServer() {
  vx::UnregisterCoClass(kIoMcCoClass);
  RegDeleteTreeW(HKEY_CLASSES_ROOT, TypeLibKey().c_str());
  RegDeleteKeyW(HKEY_CLASSES_ROOT, TypeLibKey().c_str());
  return S_OK;
}

}  // namespace vexloenv
