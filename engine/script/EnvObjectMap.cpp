#include "engine/script/EnvObjectMap.h"

#include <array>
#include <string>

#include "engine/script/EnvTypeLib.h"
#include "platform/com/Activation.h"
#include "platform/com/Guid.h"
#include "platform/registry/Registry.h"

namespace {

// The library as other programs name it: found beside the program or on the
// library path, as the device finds "VexloEnv.dll" in the windows folder.
constexpr const WCHAR* kLibraryName = u"VexloEnv.dll";

// A class of the map whose objects this library does not make yet.
HRESULT NotBuilt(IUnknown*, REFIID, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return E_NOTIMPL;
}

// The factory table, in object-map order.
const std::array<vx::ClassEntry, 38>& Entries() {
  static const std::array<vx::ClassEntry, 38> entries = [] {
    std::array<vx::ClassEntry, 38> e{};
    size_t i = 0;
    for (const vexloenv::EnvClass& c : vexloenv::EnvClasses())
      if (i < e.size()) e[i++] = {&c.desc->clsid, c.create ? c.create : &NotBuilt};
    return e;
  }();
  return entries;
}

std::u16string TypeLibKey() { return u"TypeLib\\" + vx::GuidToString(LIBID_VexloEnvLib); }

bool Set(const std::u16string& key, const WCHAR* value) {
  return vx::RegSetString(HKEY_CLASSES_ROOT, key.c_str(), nullptr, value);
}

// The keys of one class: its ProgIDs and, under CLSID (whose old keys go
// first), its description, ProgIDs, Programmable, server and type library.
HRESULT RegisterClass(const vexloenv::EnvClass& c) {
  const vx::CoClassDesc& d = *c.desc;
  std::u16string description = vexloenv::ClassDescription(c);
  std::u16string clsid = vx::GuidToString(d.clsid);
  std::u16string progId = d.progId;
  std::u16string viProgId = d.versionIndependentProgId;
  std::u16string key = u"CLSID\\" + clsid;
  RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
  RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
  bool ok = Set(progId, description.c_str()) && Set(progId + u"\\CLSID", clsid.c_str()) &&
            Set(viProgId, description.c_str()) && Set(viProgId + u"\\CLSID", clsid.c_str()) &&
            Set(viProgId + u"\\CurVer", progId.c_str()) && Set(key, description.c_str()) &&
            Set(key + u"\\ProgID", progId.c_str()) && Set(key + u"\\VersionIndependentProgID", viProgId.c_str()) &&
            Set(key + u"\\InprocServer32", kLibraryName) &&
            Set(key + u"\\TypeLib", vx::GuidToString(LIBID_VexloEnvLib).c_str());
  if (ok) {
    HKEY programmable = nullptr;
    ok = RegCreateKeyExW(HKEY_CLASSES_ROOT, (key + u"\\Programmable").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                         nullptr, &programmable, nullptr) == ERROR_SUCCESS;
    if (programmable) RegCloseKey(programmable);
  }
  return ok ? S_OK : REGDB_E_WRITEREGDB;
}

HRESULT RegisterTypeLibKeys() {
  std::u16string version = TypeLibKey() + u"\\1.0";
  bool ok = Set(version, kVexloEnvLib.name) && Set(version + u"\\0\\win32", kLibraryName);
  return ok ? S_OK : REGDB_E_WRITEREGDB;
}

}  // namespace

namespace vexloenv {

HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  // The library's type information is whole before any object is handed out,
  // so that the engine object's interfaces name their library too.
  vx::ComPtr<ITypeLib> lib;
  vx::GetTypeLib(kVexloEnvLib, lib.Put());
  return vx::GetClassObjectFromTable(Entries(), clsid, riid, ppv);
}

HRESULT RegisterServer() {
  for (const EnvClass& c : EnvClasses()) {
    HRESULT hr = RegisterClass(c);
    if (FAILED(hr)) return hr;
  }
  return RegisterTypeLibKeys();
}

// Registration is not taken back on this platform: nothing is removed.
HRESULT UnregisterServer() { return E_NOTIMPL; }

}  // namespace vexloenv
