#include "engine/script/EnvObjectMap.h"

#include <array>
#include <mutex>
#include <span>
#include <string>

#include "engine/script/EnvTypeLib.h"
#include "platform/com/Activation.h"
#include "platform/com/Guid.h"
#include "platform/kernel/Library.h"
#include "platform/registry/Registry.h"

namespace {

// The library by name, for when its own file cannot be named (a library
// outside the device root, found by name on the library path).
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

bool Set(const std::u16string& key, const WCHAR* value) {
  return vx::RegSetString(HKEY_CLASSES_ROOT, key.c_str(), nullptr, value);
}

// The keys of one class: its ProgIDs and, under CLSID (whose old keys go
// first), its description, ProgIDs, Programmable, server and type library.
// The ProgIDs carry the coclass's own name; only the CLSID key carries the
// class's description, which differs from it for one class.
HRESULT RegisterClass(const vexloenv::EnvClass& c, const std::u16string& path) {
  const vx::CoClassDesc& d = *c.desc;
  std::u16string description = vexloenv::ClassDescription(c);
  std::u16string named = std::u16string(d.name) + u" Class";
  std::u16string clsid = vx::GuidToString(d.clsid);
  std::u16string progId = d.progId;
  std::u16string viProgId = d.versionIndependentProgId;
  std::u16string key = u"CLSID\\" + clsid;
  RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
  RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
  bool ok = Set(progId, named.c_str()) && Set(progId + u"\\CLSID", clsid.c_str()) && Set(viProgId, named.c_str()) &&
            Set(viProgId + u"\\CLSID", clsid.c_str()) && Set(viProgId + u"\\CurVer", progId.c_str()) &&
            Set(key, description.c_str()) && Set(key + u"\\ProgID", progId.c_str()) &&
            Set(key + u"\\VersionIndependentProgID", viProgId.c_str()) &&
            Set(key + u"\\InprocServer32", path.c_str()) &&
            Set(key + u"\\TypeLib", vx::GuidToString(LIBID_VexloEnvLib).c_str());
  if (ok) {
    HKEY programmable = nullptr;
    ok = RegCreateKeyExW(HKEY_CLASSES_ROOT, (key + u"\\Programmable").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                         nullptr, &programmable, nullptr) == ERROR_SUCCESS;
    if (programmable) RegCloseKey(programmable);
  }
  return ok ? S_OK : REGDB_E_WRITEREGDB;
}

// The library's own file, as COM clients load it.
std::u16string LibraryPath() {
  return vx::ModuleRegistryPath(reinterpret_cast<const void*>(&LibraryPath), kLibraryName);
}

// Each class's factory is made on the first request and kept: every request
// for a class gets the same one. The cache's own reference keeps no module
// alive (see CanUnloadNow).
struct FactoryCache {
  std::mutex lock;
  std::array<vx::ComPtr<IClassFactory>, 38> factories;
};
FactoryCache& Factories() {
  static FactoryCache cache;
  return cache;
}

}  // namespace

namespace vexloenv {

HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The library's type information is whole before any object is handed out,
  // so that the engine object's interfaces name their library too.
  vx::ComPtr<ITypeLib> lib;
  vx::GetTypeLib(kVexloEnvLib, lib.Put());
  const auto& entries = Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].clsid || *entries[i].clsid != clsid) continue;
    FactoryCache& cache = Factories();
    std::lock_guard<std::mutex> hold(cache.lock);
    if (!cache.factories[i]) {
      HRESULT hr = vx::GetClassObjectFromTable(std::span(&entries[i], 1), clsid, IID_IClassFactory,
                                               cache.factories[i].PutVoid());
      if (FAILED(hr)) return hr;
    }
    return cache.factories[i]->QueryInterface(riid, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadNow() {
  FactoryCache& cache = Factories();
  std::lock_guard<std::mutex> hold(cache.lock);
  long cachedOnly = 0;
  for (const vx::ComPtr<IClassFactory>& f : cache.factories) {
    if (!f) continue;
    f->AddRef();
    if (f->Release() == 1) ++cachedOnly;  // held by nobody but the cache
  }
  return vx::ModuleObjectCount().load() == cachedOnly && vx::ModuleLockCount().load() == 0 ? S_OK : S_FALSE;
}

HRESULT RegisterServer() {
  const std::u16string path = LibraryPath();
  for (const EnvClass& c : EnvClasses()) {
    HRESULT hr = RegisterClass(c, path);
    if (FAILED(hr)) return hr;
  }
  const size_t cut = path.find_last_of(u'\\');
  const std::u16string folder = cut == std::u16string::npos ? u"" : path.substr(0, cut);
  return vx::RegisterTypeLibKeys(kVexloEnvLib, path.c_str(), folder.c_str());
}

// Registration is not taken back on this platform: nothing is removed.
HRESULT UnregisterServer() { return E_NOTIMPL; }

}  // namespace vexloenv
