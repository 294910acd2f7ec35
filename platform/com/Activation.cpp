/*
 * Turns a ProgID or CLSID into a live object. Each thread keeps its own apartment count, and
 * activation is refused until that thread, or a multithreaded one elsewhere, has initialised.
 * CoCreateInstance goes through CoGetClassObject, which tries the table of registered class
 * objects first, then reads the library path from the registry and has ServerEntry load it. The
 * class table, the server list and the cookie counter share g_lock, which is released before calls
 * into class objects or server libraries. The functions in vx write and remove the registry keys
 * that the lookups read.
 */
#include "platform/com/Activation.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Utf16.h"
#include "platform/com/DispTable.h"
#include "platform/kernel/Library.h"
#include "platform/registry/Registry.h"

namespace {

// ---- Apartments ----------------------------------------------------------------------

struct Apartment {
  int count = 0;
  DWORD model = 0;  // COINIT_APARTMENTTHREADED or COINIT_MULTITHREADED
};
thread_local Apartment t_apartment;
// Counts threads, not calls: only a thread's first multithreaded initialisation and its last
// matching CoUninitialize move it.
std::atomic<int> g_mtaThreads{0};

bool ThreadMayActivate() { return t_apartment.count > 0 || g_mtaThreads.load() > 0; }

// ---- Process class table and loaded servers ---------------------------------------------

struct RegisteredClass {
  // The entry owns one reference to object, taken by CoRegisterClassObject and given back by
  // CoRevokeClassObject.
  CLSID clsid;
  IUnknown* object;
  DWORD cookie;
};

// Entries are found by the path text, ignoring case, so "X.dll" and "x.DLL" share one entry while
// a longer spelling of the same path gets its own. Each entry holds one LoadLibraryW reference.
// canUnloadNow may be null.
struct LoadedServer {
  std::u16string path;
  HMODULE module;
  LPFNGETCLASSOBJECT getClassObject;
  LPFNCANUNLOADNOW canUnloadNow;
};

std::mutex g_lock;
std::vector<RegisteredClass> g_classes;
std::vector<LoadedServer> g_servers;
DWORD g_nextCookie = 1;

std::u16string ClsidKey(REFCLSID clsid) { return u"CLSID\\" + vx::GuidToString(clsid); }

// Finds or loads the server library; null entry point with the HRESULT on failure.
HRESULT ServerEntry(const std::u16string& path, LPFNGETCLASSOBJECT* entry) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    for (const LoadedServer& s : g_servers)
      if (WStrCmpI(s.path.c_str(), path.c_str()) == 0) {
        *entry = s.getClassObject;
        return S_OK;
      }
  }
  // Loaded without g_lock, because the mutex is not recursive and code run by the load may itself
  // activate classes. Two threads can therefore load the same path at once, which is why the list
  // is searched again below.
  HMODULE m = LoadLibraryW(path.c_str());
  if (!m) {
    DWORD err = GetLastError();
    // A load that left no error code still has to give a failure: ERROR_MOD_NOT_FOUND (126, 0x7E)
    // becomes 0x8007007E.
    return HRESULT_FROM_WIN32(err ? err : ERROR_MOD_NOT_FOUND);
  }
  auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(m, "DllGetClassObject"));
  if (!get) {
    FreeLibrary(m);
    return CO_E_ERRORINDLL;
  }
  auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(m, "DllCanUnloadNow"));
  std::lock_guard<std::mutex> g(g_lock);
  for (const LoadedServer& s : g_servers)
    if (WStrCmpI(s.path.c_str(), path.c_str()) == 0) {
      // Another thread loaded it meanwhile: keep one reference only.
      FreeLibrary(m);
      *entry = s.getClassObject;
      return S_OK;
    }
  g_servers.push_back({path, m, get, canUnload});
  *entry = get;
  return S_OK;
}

}  // namespace

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID, DWORD coInit) {
  // COINIT_MULTITHREADED is 0 and cannot be tested as a bit, so the absence of the apartment bit
  // selects it. Other flags are dropped: 0x6 is stored as 0x2.
  DWORD model = (coInit & COINIT_APARTMENTTHREADED) ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
  Apartment& a = t_apartment;
  if (a.count > 0) {
    // The count stays as it was, so a call refused here must not be paired with a CoUninitialize.
    if (a.model != model) return RPC_E_CHANGED_MODE;
    ++a.count;
    return S_FALSE;
  }
  a.count = 1;
  a.model = model;
  if (model == COINIT_MULTITHREADED) g_mtaThreads.fetch_add(1);
  return S_OK;
}

void CoUninitialize() {
  Apartment& a = t_apartment;
  // Surplus calls do nothing, so the count cannot go below zero.
  if (a.count == 0) return;
  if (--a.count == 0 && a.model == COINIT_MULTITHREADED) g_mtaThreads.fetch_sub(1);
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  *clsid = CLSID_NULL;
  std::u16string name = progId;
  if (name.empty()) return CO_E_CLASSSTRING;
  // A ProgID without a CLSID of its own names its current version in CurVer.
  for (int hops = 0; hops < 8; ++hops) {
    std::u16string text;
    if (vx::RegGetString(HKEY_CLASSES_ROOT, (name + u"\\CLSID").c_str(), nullptr, text)) {
      return vx::GuidFromString(text.c_str(), clsid) ? S_OK : CO_E_CLASSSTRING;
    }
    std::u16string cur;
    if (!vx::RegGetString(HKEY_CLASSES_ROOT, (name + u"\\CurVer").c_str(), nullptr, cur) || cur.empty() ||
        WStrCmpI(cur.c_str(), name.c_str()) == 0) {
      // A registry that cannot be read (a full disk, a damaged file) is not an
      // unknown name: its own error goes back, so that callers can say so.
      const LONG err = vx::RegKeyStatus(HKEY_CLASSES_ROOT, name.c_str());
      // A key that exists but leads nowhere, or does not exist, counts as an unknown name. Any
      // other status is passed on, for example 5 as 0x80070005.
      return err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND ? HRESULT_FROM_WIN32(err) : CO_E_CLASSSTRING;
    }
    // Follows names such as "App" to "App.1" and tries again. A name pointing to itself stops
    // above; a longer circle such as A, B, A ends at the limit of 8 names with CO_E_CLASSSTRING.
    name = cur;
  }
  return CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
  if (!progId) return E_INVALIDARG;
  *progId = nullptr;
  std::u16string text;
  if (!vx::RegGetString(HKEY_CLASSES_ROOT, (ClsidKey(clsid) + u"\\ProgID").c_str(), nullptr, text) || text.empty())
    return REGDB_E_CLASSNOTREG;
  *progId = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  if (!*progId) return E_OUTOFMEMORY;
  // The room counts the terminator: a ProgID of 5 units gets 6 units, 12 bytes, and is copied
  // whole.
  WStrCopy(*progId, text.size() + 1, text.c_str());
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, LPVOID, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (!ThreadMayActivate()) return CO_E_NOTINITIALIZED;
  {
    IUnknown* registered = nullptr;
    {
      std::lock_guard<std::mutex> g(g_lock);
      for (const RegisteredClass& c : g_classes)
        if (c.clsid == clsid) {
          registered = c.object;
          // Taken while the lock is held, so that a concurrent CoRevokeClassObject cannot drop the
          // last reference before QueryInterface runs.
          registered->AddRef();
          break;
        }
    }
    if (registered) {
      HRESULT hr = registered->QueryInterface(riid, ppv);
      registered->Release();
      return hr;
    }
  }
  // The context is looked at only now, so a class in the process table is returned whatever
  // context was asked for.
  if (!(clsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  std::u16string path;
  if (!vx::RegGetString(HKEY_CLASSES_ROOT, (ClsidKey(clsid) + u"\\InprocServer32").c_str(), nullptr, path) ||
      path.empty())
    return REGDB_E_CLASSNOTREG;
  LPFNGETCLASSOBJECT get = nullptr;
  HRESULT hr = ServerEntry(path, &get);
  if (FAILED(hr)) return hr;
  // An exception from the server stops here and becomes an HRESULT, so callers only have to check
  // the result.
  try {
    hr = get(clsid, riid, ppv);
  } catch (...) {
    hr = CO_E_ERRORINDLL;
  }
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, clsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, riid, ppv);
  // The factory was needed for this one call; the new object is held by the reference in ppv.
  factory->Release();
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD, DWORD, LPDWORD cookie) {
  if (!classObject || !cookie) return E_INVALIDARG;
  classObject->AddRef();
  std::lock_guard<std::mutex> g(g_lock);
  *cookie = g_nextCookie++;
  g_classes.push_back({clsid, classObject, *cookie});
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  IUnknown* object = nullptr;
  {
    std::lock_guard<std::mutex> g(g_lock);
    for (auto it = g_classes.begin(); it != g_classes.end(); ++it)
      if (it->cookie == cookie) {
        object = it->object;
        g_classes.erase(it);
        break;
      }
  }
  if (!object) return CO_E_OBJNOTREG;
  // Released after the lock is dropped, since a last release may run a destructor that calls back
  // into activation.
  object->Release();
  return S_OK;
}

void CoFreeUnusedLibraries() {
  std::vector<LoadedServer> candidates;
  {
    std::lock_guard<std::mutex> g(g_lock);
    // Works on a copy, so that each library's DllCanUnloadNow runs without g_lock.
    candidates = g_servers;
  }
  for (const LoadedServer& s : candidates) {
    // A library that cannot say whether it is idle stays loaded.
    if (!s.canUnloadNow || s.canUnloadNow() != S_OK) continue;
    bool removed = false;
    {
      std::lock_guard<std::mutex> g(g_lock);
      for (auto it = g_servers.begin(); it != g_servers.end(); ++it)
        if (it->module == s.module) {
          g_servers.erase(it);
          removed = true;
          break;
        }
    }
    // Only the caller that erased the entry frees the module, so two concurrent calls do not give
    // back the same reference twice.
    if (removed) vx::FreeLibraryAndDescriptions(s.module);
  }
}

namespace vx {

size_t LoadedServerCount() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_servers.size();
}

HRESULT RegisterCoClass(const CoClassDesc& cls, const WCHAR* libraryPath, const WCHAR* threadingModel) {
  if (!libraryPath) return E_INVALIDARG;
  std::u16string clsidText = GuidToString(cls.clsid);
  std::u16string key = ClsidKey(cls.clsid);
  // Each write runs only if those before it succeeded. After a failure the keys already written
  // stay in place.
  bool ok = RegSetString(HKEY_CLASSES_ROOT, key.c_str(), nullptr, cls.name);
  ok = ok && RegSetString(HKEY_CLASSES_ROOT, (key + u"\\InprocServer32").c_str(), nullptr, libraryPath);
  if (ok && threadingModel)
    ok = RegSetString(HKEY_CLASSES_ROOT, (key + u"\\InprocServer32").c_str(), u"ThreadingModel", threadingModel);
  if (ok && cls.lib)
    ok = RegSetString(HKEY_CLASSES_ROOT, (key + u"\\TypeLib").c_str(), nullptr, GuidToString(cls.lib->libid).c_str());
  if (ok && cls.progId) {
    ok = RegSetString(HKEY_CLASSES_ROOT, (key + u"\\ProgID").c_str(), nullptr, cls.progId) &&
         RegSetString(HKEY_CLASSES_ROOT, cls.progId, nullptr, cls.name) &&
         RegSetString(HKEY_CLASSES_ROOT, (std::u16string(cls.progId) + u"\\CLSID").c_str(), nullptr,
                      clsidText.c_str());
  }
  if (ok && cls.versionIndependentProgId) {
    std::u16string vi = cls.versionIndependentProgId;
    ok = RegSetString(HKEY_CLASSES_ROOT, (key + u"\\VersionIndependentProgID").c_str(), nullptr, vi.c_str()) &&
         RegSetString(HKEY_CLASSES_ROOT, vi.c_str(), nullptr, cls.name) &&
         RegSetString(HKEY_CLASSES_ROOT, (vi + u"\\CLSID").c_str(), nullptr, clsidText.c_str());
    if (ok && cls.progId) ok = RegSetString(HKEY_CLASSES_ROOT, (vi + u"\\CurVer").c_str(), nullptr, cls.progId);
  }
  return ok ? S_OK : REGDB_E_WRITEREGDB;
}

HRESULT RegisterTypeLibKeys(const TypeLibDesc& lib, const WCHAR* path, const WCHAR* helpDir) {
  if (!path) return E_INVALIDARG;
  auto set = [](const std::u16string& key, const WCHAR* name, const WCHAR* value) {
    return RegSetString(HKEY_CLASSES_ROOT, key.c_str(), name, value);
  };
  const std::u16string libid = GuidToString(lib.libid);
  const std::u16string version = Utf8ToUtf16(std::to_string(lib.majorVersion) + "." + std::to_string(lib.minorVersion));
  char locale[16];
  // Hexadecimal without prefix or padding: 1033 gives "409" and 0 gives "0". A 32-bit value needs
  // at most 8 digits, so the buffer suffices.
  std::snprintf(locale, sizeof locale, "%x", static_cast<unsigned>(lib.lcid));
  const std::u16string key = u"TypeLib\\" + libid + u"\\" + version;
  bool ok = set(key, nullptr, lib.doc ? lib.doc : lib.name) &&
            set(key + u"\\" + Utf8ToUtf16(locale) + u"\\win32", nullptr, path) && set(key + u"\\FLAGS", nullptr, u"0");
  if (ok && helpDir) ok = set(key + u"\\HELPDIR", nullptr, helpDir);
  for (const DispInterface* itf : lib.interfaces) {
    if (!ok) break;
    const std::u16string itfKey = u"Interface\\" + GuidToString(itf->iid);
    ok = set(itfKey, nullptr, itf->name) && set(itfKey + u"\\TypeLib", nullptr, libid.c_str()) &&
         set(itfKey + u"\\TypeLib", u"Version", version.c_str());
  }
  return ok ? S_OK : REGDB_E_WRITEREGDB;
}

HRESULT UnregisterCoClass(const CoClassDesc& cls) {
  // Deletion results are ignored, so removing a class that was never registered also returns S_OK.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, ClsidKey(cls.clsid).c_str());
  RegDeleteKeyW(HKEY_CLASSES_ROOT, ClsidKey(cls.clsid).c_str());
  for (const char16_t* name : {cls.progId, cls.versionIndependentProgId}) {
    if (!name) continue;
    RegDeleteTreeW(HKEY_CLASSES_ROOT, name);
    RegDeleteKeyW(HKEY_CLASSES_ROOT, name);
  }
  return S_OK;
}

}  // namespace vx
