// Apartments and object activation.
//
// CoInitializeEx records the calling thread's apartment (S_OK the first time,
// S_FALSE again, RPC_E_CHANGED_MODE for the other model). CoCreateInstance and
// CoGetClassObject need an initialised thread, or a multithreaded apartment
// somewhere in the process (which every thread then joins implicitly), else
// CO_E_NOTINITIALIZED.
//
// Classes are found first in the process table (CoRegisterClassObject), then
// through HKEY_CLASSES_ROOT:
//   <ProgID>\CLSID (default) = "{clsid}"        <ProgID>\CurVer (default) = "<ProgID>.1"
//   CLSID\{clsid}\ProgID (default) = "<ProgID>"
//   CLSID\{clsid}\InprocServer32 (default) = "X.dll" or a device path
// The in-process server is loaded with LoadLibraryW and asked through its
// exported DllGetClassObject; CoFreeUnusedLibraries unloads those whose
// DllCanUnloadNow answers S_OK.
#pragma once

#include <atomic>
#include <span>

#include "platform/com/Dispatch.h"
#include "platform/com/Unknown.h"

#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_LOCAL_SERVER 0x4u
#define CLSCTX_REMOTE_SERVER 0x10u
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
#define COINIT_DISABLE_OLE1DDE 0x4u
#define COINIT_SPEED_OVER_MEMORY 0x8u

#define REGCLS_SINGLEUSE 0u
#define REGCLS_MULTIPLEUSE 1u
#define REGCLS_MULTI_SEPARATE 2u

typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT (*LPFNCANUNLOADNOW)();

HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
void CoUninitialize();

// CO_E_CLASSSTRING for an unknown ProgID (CurVer is followed when the ProgID
// has no CLSID of its own); HRESULT_FROM_WIN32 of the registry's error when
// the registry cannot be read.
HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);
// REGDB_E_CLASSNOTREG when the class names no ProgID; free with CoTaskMemFree.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, LPVOID serverInfo, REFIID riid, LPVOID* ppv);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, LPVOID* ppv);
// The process table: a class object (usually an IClassFactory) for classes
// linked into the program. Looked up before the registry.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD clsContext, DWORD flags, LPDWORD cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
void CoFreeUnusedLibraries();

namespace vx {

// ---- For in-process servers ----------------------------------------------------------
// One creatable class of a server: its CLSID and how to make an instance.
struct ClassEntry {
  const CLSID* clsid;
  HRESULT (*create)(IUnknown* outer, REFIID riid, void** ppv);
};

// A T made as part of an outer object: the IUnknown methods of every one of
// its interfaces go to the outer object; T's own ones (called by name) stay
// the object's count and lookup, reached through its AggregatedInner.
template <class T>
class AggregatedObject final : public T {
 public:
  explicit AggregatedObject(IUnknown* outer) : m_pOuter(outer) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return m_pOuter->QueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return m_pOuter->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return m_pOuter->Release(); }

 private:
  IUnknown* m_pOuter;  // not counted: the outer object owns this one
};

// The non-delegating IUnknown of an aggregated object: the outer holds it,
// asks it for the inner object's interfaces (whose references then count on
// the outer), and its last release ends the inner object.
template <class T>
class AggregatedInner final : public IUnknown {
 public:
  explicit AggregatedInner(AggregatedObject<T>* inner) : m_pInner(inner) {}  // takes the birth reference
  AggregatedInner(const AggregatedInner&) = delete;
  AggregatedInner& operator=(const AggregatedInner&) = delete;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return m_pInner->T::QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(m_refs.fetch_add(1) + 1); }
  STDMETHODIMP_(ULONG) Release() override {
    const long n = m_refs.fetch_sub(1) - 1;
    if (n == 0) {
      AggregatedObject<T>* inner = m_pInner;
      delete this;
      inner->T::Release();
    }
    return static_cast<ULONG>(n);
  }

 private:
  AggregatedObject<T>* m_pInner;
  std::atomic<long> m_refs{1};
};

// Creates a T (born with one reference), asks it for riid and drops the birth reference.
template <class T>
HRESULT CreateComInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  T* obj = nullptr;
  try {
    obj = new T();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  HRESULT hr = obj->QueryInterface(riid, ppv);
  obj->Release();
  return hr;
}

// CreateComInstance for a class that may also be made part of an outer
// object: then only IUnknown may be asked for, and the answer is the new
// object's non-delegating IUnknown.
template <class T>
HRESULT CreateAggregatableInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (!outer) return CreateComInstance<T>(nullptr, riid, ppv);
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  AggregatedObject<T>* part = nullptr;
  try {
    part = new AggregatedObject<T>(outer);
    *ppv = static_cast<IUnknown*>(new AggregatedInner<T>(part));
  } catch (...) {
    if (part) part->T::Release();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// A class factory for one entry. Module-local, so that LockServer and the
// factory itself count in the server library that uses it.
class VX_MODULE_LOCAL ClassFactory : public ComObject<ClassFactory, IClassFactory> {
 public:
  explicit ClassFactory(const ClassEntry& e) : m_entry(e) {}
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    try {
      return m_entry.create(outer, riid, ppv);
    } catch (...) {
      return E_UNEXPECTED;
    }
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock)
      ModuleLockCount().fetch_add(1);
    else
      ModuleLockCount().fetch_sub(1);
    return S_OK;
  }

 private:
  ClassEntry m_entry;
};

// DllGetClassObject over a table of classes: a class factory for the CLSID, or
// CLASS_E_CLASSNOTAVAILABLE.
VX_MODULE_LOCAL inline HRESULT GetClassObjectFromTable(std::span<const ClassEntry> classes, REFCLSID clsid,
                                                       REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (const ClassEntry& e : classes) {
    if (!e.clsid || *e.clsid != clsid) continue;
    ClassFactory* f = nullptr;
    try {
      f = new ClassFactory(e);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// DllCanUnloadNow: S_OK when no object of this module lives and no server lock is held.
VX_MODULE_LOCAL inline HRESULT CanUnloadModule() {
  return ModuleObjectCount().load() == 0 && ModuleLockCount().load() == 0 ? S_OK : S_FALSE;
}

// Writes the class's keys under HKEY_CLASSES_ROOT (see the top of this file),
// with the library path as InprocServer32 and, when given, a ThreadingModel.
HRESULT RegisterCoClass(const CoClassDesc& cls, const WCHAR* libraryPath, const WCHAR* threadingModel = nullptr);
// Removes what RegisterCoClass wrote.
HRESULT UnregisterCoClass(const CoClassDesc& cls);
// Registers a type library kept in the library at `path`: under
// TypeLib\{libid}\<major>.<minor> its help text (else its name), the path
// under the locale's "win32" key (the locale in hexadecimal), FLAGS "0" and,
// when given, HELPDIR; and for each of its interfaces Interface\{iid} with its
// name and a TypeLib key naming the library and its version.
HRESULT RegisterTypeLibKeys(const TypeLibDesc& lib, const WCHAR* path, const WCHAR* helpDir = nullptr);

// Number of in-process server libraries loaded by activation (tests).
size_t LoadedServerCount();

}  // namespace vx
