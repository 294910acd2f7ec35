// GUIDs, apartments, and activation through the process table and the registry
// (the fixture server library VxComFixture, beside this program).
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/com/Com.h"
#include "platform/kernel/Library.h"
#include "platform/registry/Registry.h"
#include "tests/platform/com/VarTestUtil.h"

using namespace vxcomtest;

namespace {

constexpr GUID kFixtureClsid = "{6A1D0000-0000-4000-8000-0000000000C1}"_guid;
constexpr GUID kLocalClsid = "{6A1D0000-0000-4000-8000-0000000000D1}"_guid;

// ---- GUIDs ----

TEST(GuidTest, TextFormsBothWays) {
  constexpr GUID g = "{B20ABC7B-3858-11D6-8F7F-0000861EF01D}"_guid;
  static_assert(g.Data1 == 0xB20ABC7B && g.Data2 == 0x3858 && g.Data3 == 0x11D6);
  static_assert(g.Data4[0] == 0x8F && g.Data4[1] == 0x7F && g.Data4[7] == 0x1D);
  static_assert(vx::GuidOf("b20abc7b-3858-11d6-8f7f-0000861ef01d") == g);
  WCHAR text[39];
  EXPECT_EQ(StringFromGUID2(g, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{B20ABC7B-3858-11D6-8F7F-0000861EF01D}");
  EXPECT_EQ(StringFromGUID2(g, text, 38), 0);
  GUID back{};
  EXPECT_EQ(CLSIDFromString(text, &back), S_OK);
  EXPECT_TRUE(IsEqualGUID(back, g));
  EXPECT_EQ(IIDFromString(u"{b20abc7b-3858-11d6-8f7f-0000861ef01d}", &back), S_OK);
  EXPECT_EQ(back, g);
  for (const char16_t* bad : {u"B20ABC7B-3858-11D6-8F7F-0000861EF01D", u"{B20ABC7B-3858-11D6-8F7F-0000861EF01}",
                              u"{B20ABC7B-3858-11D6-8F7F-0000861EF01DX", u"{B20ABC7B+3858-11D6-8F7F-0000861EF01D}",
                              u"{G20ABC7B-3858-11D6-8F7F-0000861EF01D}", u""})
    EXPECT_EQ(IIDFromString(bad, &back), CO_E_CLASSSTRING) << Utf16ToUtf8(bad);
  LPOLESTR s = nullptr;
  ASSERT_EQ(StringFromCLSID(IID_IDispatch, &s), S_OK);
  EXPECT_EQ(std::u16string(s), u"{00020400-0000-0000-C000-000000000046}");
  CoTaskMemFree(s);
}

TEST(GuidTest, NewGuidsAreRandomVersion4) {
  std::set<std::u16string> seen;
  for (int i = 0; i < 64; ++i) {
    GUID g{};
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    EXPECT_EQ(g.Data3 >> 12, 4);
    EXPECT_EQ(g.Data4[0] >> 6, 2);
    seen.insert(vx::GuidToString(g));
  }
  EXPECT_EQ(seen.size(), 64u);
}

// ---- Apartments ----

TEST(Apartment, InitializeResults) {
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();
    CoUninitialize();
    // Left completely: another model may be chosen now.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();  // one too many: ignored
  }).join();
}

class Local : public vx::ComObject<Local, IUnknown> {};

struct LocalClass {
  DWORD cookie = 0;
  LocalClass() {
    vx::ClassEntry e{&kLocalClsid, &vx::CreateComInstance<Local>};
    auto* f = new vx::ClassFactory(e);
    EXPECT_EQ(CoRegisterClassObject(kLocalClsid, f->GetUnknown(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    f->Release();  // the table holds its own reference
  }
  ~LocalClass() { CoRevokeClassObject(cookie); }
};

TEST(Apartment, ActivationNeedsAnApartment) {
  LocalClass local;
  std::thread([] {
    void* p = nullptr;
    EXPECT_EQ(CoCreateInstance(kLocalClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), CO_E_NOTINITIALIZED);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoCreateInstance(kLocalClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), S_OK);
    static_cast<IUnknown*>(p)->Release();
    CoUninitialize();
  }).join();

  // While some thread lives in the multithreaded apartment, every thread may activate.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  std::thread([] {
    void* p = nullptr;
    EXPECT_EQ(CoCreateInstance(kLocalClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), S_OK);
    if (p) static_cast<IUnknown*>(p)->Release();
  }).join();
  CoUninitialize();
}

// ---- Activation ----

class Activation : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
  void TearDown() override {
    vx::UnregisterCoClass(kFixture);
    CoFreeUnusedLibraries();
    CoUninitialize();
  }
  static constexpr vx::CoClassDesc kFixture{kFixtureClsid, u"Counter", {}, nullptr, u"VxFixture.Counter.1",
                                            u"VxFixture.Counter"};

  // Counter.Increment(by) through IDispatch by name.
  static LONG Increment(IDispatch* d, LONG by) {
    LPOLESTR name[] = {const_cast<LPOLESTR>(u"increment")};
    DISPID id = 0;
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, name, 1, 0, &id), S_OK);
    VARIANT arg = MakeI4(by), r;
    VariantInit(&r);
    DISPPARAMS dp{&arg, nullptr, 1, 0};
    EXPECT_EQ(d->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr), S_OK);
    return r.lVal;
  }
  static long FixtureLiveObjects() {
    HMODULE m = GetModuleHandleW(u"VxComFixture.dll");
    auto fn = m ? reinterpret_cast<long (*)()>(GetProcAddress(m, "FixtureLiveObjects")) : nullptr;
    return fn ? fn() : -1;
  }
};

TEST_F(Activation, ByProgIdThroughTheRegistry) {
  ASSERT_EQ(vx::RegisterCoClass(kFixture, u"VxComFixture.dll"), S_OK);
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"VxFixture.Counter", &clsid), S_OK);  // through CurVer
  EXPECT_EQ(clsid, kFixtureClsid);
  ASSERT_EQ(CLSIDFromProgID(u"vxfixture.counter.1", &clsid), S_OK);
  EXPECT_EQ(clsid, kFixtureClsid);
  ASSERT_EQ(CLSIDFromString(u"VxFixture.Counter", &clsid), S_OK);
  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(kFixtureClsid, &progId), S_OK);
  EXPECT_EQ(std::u16string(progId), u"VxFixture.Counter.1");
  CoTaskMemFree(progId);

  IDispatch* d = nullptr;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d)),
            S_OK);
  EXPECT_EQ(vx::LoadedServerCount(), 1u);
  EXPECT_EQ(Increment(d, 5), 5);
  EXPECT_EQ(Increment(d, 2), 7);
  // Each module counts its own objects: one of this program's does not keep the library.
  auto* mine = new Local();
  EXPECT_EQ(FixtureLiveObjects(), 1);

  // The library stays while its object lives, and goes once it is idle.
  CoFreeUnusedLibraries();
  EXPECT_EQ(vx::LoadedServerCount(), 1u);
  EXPECT_EQ(d->Release(), 0u);
  EXPECT_EQ(FixtureLiveObjects(), 0);
  CoFreeUnusedLibraries();
  EXPECT_EQ(vx::LoadedServerCount(), 0u);
  EXPECT_GE(vx::ModuleObjectCount().load(), 1);
  mine->Release();

  // A server lock keeps it as well.
  IClassFactory* f = nullptr;
  ASSERT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&f)),
            S_OK);
  f->LockServer(TRUE);
  f->Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(vx::LoadedServerCount(), 1u);
  ASSERT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&f)),
            S_OK);
  IUnknown* outer = f;
  void* p = nullptr;
  EXPECT_EQ(f->CreateInstance(outer, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
  f->LockServer(FALSE);
  f->Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(vx::LoadedServerCount(), 0u);
}

// A server library that stays mapped after CoFreeUnusedLibraries (here held by
// a load of our own, as a program that links it holds it) keeps its type
// information: its objects go on finding the same one, none is built twice.
TEST_F(Activation, TypeInformationFollowsTheLibrarysRealLifetime) {
  ASSERT_EQ(vx::RegisterCoClass(kFixture, u"VxComFixture.dll"), S_OK);
  HMODULE held = LoadLibraryW(u"VxComFixture.dll");
  ASSERT_NE(held, nullptr);
  auto typeOfNewCounter = [] {
    IDispatch* d = nullptr;
    ITypeInfo* t = nullptr;
    EXPECT_EQ(CoCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&d)),
              S_OK);
    if (d) {
      EXPECT_EQ(d->GetTypeInfo(0, 0, &t), S_OK);
      d->Release();
    }
    if (t) t->Release();
    return t;
  };
  ITypeInfo* before = typeOfNewCounter();
  ASSERT_NE(before, nullptr);
  CoFreeUnusedLibraries();
  EXPECT_EQ(vx::LoadedServerCount(), 0u);
  EXPECT_EQ(typeOfNewCounter(), before);
  FreeLibrary(held);
}

TEST_F(Activation, DevicePathToTheLibrary) {
  ASSERT_EQ(vx::RegisterCoClass(kFixture, u"\\Program Files\\Vexlo5\\VxComFixture.dll", u"Apartment"), S_OK);
  std::u16string model;
  ASSERT_TRUE(vx::RegGetString(HKEY_CLASSES_ROOT, u"CLSID\\{6A1D0000-0000-4000-8000-0000000000C1}\\InprocServer32",
                               u"ThreadingModel", model));
  EXPECT_EQ(model, u"Apartment");
  IDispatch* d = nullptr;
  ASSERT_EQ(CoCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&d)),
            S_OK);
  // The default member through a conversion: the object's value.
  EXPECT_EQ(Increment(d, 3), 3);
  VARIANT obj = MakeEmpty(), text = MakeEmpty();
  obj.vt = VT_DISPATCH;
  obj.pdispVal = d;
  ASSERT_EQ(VariantChangeType(&text, &obj, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Describe(text), "BSTR:3");
  VariantClear(&text);
  VariantClear(&obj);  // releases d
}

TEST_F(Activation, Failures) {
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"VxFixture.Nothing", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(clsid, CLSID_NULL);
  EXPECT_EQ(CLSIDFromString(u"VxFixture.Nothing", &clsid), CO_E_CLASSSTRING);
  void* p = nullptr;
  EXPECT_EQ(CoCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  LPOLESTR progId = nullptr;
  EXPECT_EQ(ProgIDFromCLSID(kFixtureClsid, &progId), REGDB_E_CLASSNOTREG);

  // Registered, but the library is missing.
  ASSERT_EQ(vx::RegisterCoClass(kFixture, u"NoSuchServer.dll"), S_OK);
  EXPECT_EQ(CoCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
            HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(p, nullptr);
  // Only local servers asked for: the in-process one is not used.
  ASSERT_EQ(vx::RegisterCoClass(kFixture, u"VxComFixture.dll"), S_OK);
  EXPECT_EQ(CoCreateInstance(kFixtureClsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  // The class exists but not the interface.
  EXPECT_EQ(CoCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);

  vx::UnregisterCoClass(kFixture);
  EXPECT_EQ(CLSIDFromProgID(u"VxFixture.Counter", &clsid), CO_E_CLASSSTRING);
}

TEST_F(Activation, ProcessTableComesFirst) {
  ASSERT_EQ(vx::RegisterCoClass(kFixture, u"VxComFixture.dll"), S_OK);
  // A class linked into the program, registered under the fixture's CLSID.
  auto* f = new vx::ClassFactory(vx::ClassEntry{&kFixtureClsid, &vx::CreateComInstance<Local>});
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kFixtureClsid, f->GetUnknown(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  EXPECT_EQ(f->RefCount(), 2u);
  void* p = nullptr;
  ASSERT_EQ(CoCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), S_OK);
  EXPECT_EQ(vx::LoadedServerCount(), 0u);  // the library was not needed
  void* d = nullptr;
  EXPECT_EQ(static_cast<IUnknown*>(p)->QueryInterface(IID_IDispatch, &d), E_NOINTERFACE);  // a Local, not a Counter
  static_cast<IUnknown*>(p)->Release();
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(f->RefCount(), 1u);
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  f->Release();
}

// ---- Aggregation ----

// An object with a dispatch interface of its own, made part of an outer one.
class Part : public vx::ComObject<Part, IDispatch> {
 public:
  Part() { ++alive; }
  ~Part() override { --alive; }
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    *n = 7;  // tells the part's own code ran
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  static inline int alive = 0;
};

// The outer object: its own count, the part's non-delegating IUnknown held,
// IDispatch answered by the part.
class Whole : public vx::ComObject<Whole, IUnknown> {
 public:
  HRESULT Make() { return vx::CreateAggregatableInstance<Part>(GetUnknown(), IID_IUnknown, m_part.PutVoid()); }
  bool QueryInterfaceExtra(REFIID riid, void** ppv) {
    return riid == IID_IDispatch && m_part && SUCCEEDED(m_part->QueryInterface(riid, ppv));
  }
  vx::ComPtr<IUnknown> m_part;
};

TEST(Aggregation, ThePartsInterfacesCountOnTheWholeAndShareItsIdentity) {
  Whole* whole = new Whole();
  ASSERT_EQ(whole->Make(), S_OK);
  EXPECT_EQ(Part::alive, 1);
  EXPECT_EQ(whole->RefCount(), 1u);  // the part holds no reference to the whole
  IDispatch* d = nullptr;
  ASSERT_EQ(whole->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)), S_OK);
  EXPECT_EQ(whole->RefCount(), 2u);  // the part's interface counts on the whole
  UINT n = 0;
  EXPECT_EQ(d->GetTypeInfoCount(&n), S_OK);
  EXPECT_EQ(n, 7u);
  // From the part's interface: the whole's identity and the whole's interfaces.
  void* unknown = nullptr;
  ASSERT_EQ(d->QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(unknown, whole->GetUnknown());
  static_cast<IUnknown*>(unknown)->Release();
  d->AddRef();
  EXPECT_EQ(whole->RefCount(), 3u);
  d->Release();
  d->Release();
  EXPECT_EQ(whole->RefCount(), 1u);
  // The whole's end releases the part's own IUnknown, which ends the part.
  whole->Release();
  EXPECT_EQ(Part::alive, 0);
}

TEST(Aggregation, AnOuterObjectMayAskOnlyForIUnknownAndOnlyOfAggregatableClasses) {
  Whole* whole = new Whole();
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(vx::CreateAggregatableInstance<Part>(whole->GetUnknown(), IID_IDispatch, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  // Classes made by the plain creator refuse to be a part.
  EXPECT_EQ(vx::CreateComInstance<Part>(whole->GetUnknown(), IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
  // Without an outer object the aggregatable creator makes a plain one.
  ASSERT_EQ(vx::CreateAggregatableInstance<Part>(nullptr, IID_IDispatch, &p), S_OK);
  EXPECT_EQ(Part::alive, 1);
  static_cast<IDispatch*>(p)->Release();
  EXPECT_EQ(Part::alive, 0);
  whole->Release();
}

}  // namespace
