// A small in-process automation server for the COM object host: the class
// "VexloTest.Hosted" with a type library that names its methods, its
// parameters and its default source of events, registered by its own
// DllRegisterServer as "VxHostedFixture.dll" and loaded through the registry
// as the device would load an installed object.
#include <thread>

#include "platform/com/Com.h"

namespace {

constexpr GUID kLibId = "{6A1D0000-0000-4000-8000-00000000D001}"_guid;
constexpr GUID kClsid = "{6A1D0000-0000-4000-8000-00000000D002}"_guid;
constexpr GUID kIid = "{6A1D0000-0000-4000-8000-00000000D003}"_guid;
constexpr GUID kEventsIid = "{6A1D0000-0000-4000-8000-00000000D004}"_guid;

class Hosted : public vx::ComObject<Hosted, vx::DispatchImpl<Hosted>, vx::ConnectionPointContainerImpl> {
 public:
  static const vx::DispInterface kDispInterface;
  Hosted() { AddConnectionPoint(&m_events); }

  HRESULT Add(LONG a, LONG b, LONG* sum) {
    *sum = a + b;
    return S_OK;
  }
  // Writes into its by-reference text what a caller can recognise.
  HRESULT Stamp(BSTR* text, LONG* length) {
    std::u16string now = u"stamped:";
    now += *text ? *text : u"";
    SysFreeString(*text);
    *text = SysAllocString(now.c_str());
    *length = static_cast<LONG>(now.size());
    return S_OK;
  }
  // The separator, then how many parts arrived in the array and the parts.
  HRESULT Join(BSTR separator, SAFEARRAY* parts, BSTR* out) {
    std::u16string joined;
    LONG lower = 0, upper = -1;
    if (parts) {
      SafeArrayGetLBound(parts, 1, &lower);
      SafeArrayGetUBound(parts, 1, &upper);
    }
    joined += static_cast<char16_t>(u'0' + (upper - lower + 1));
    for (LONG i = lower; i <= upper; ++i) {
      VARIANT v, text;
      VariantInit(&v);
      VariantInit(&text);
      SafeArrayGetElement(parts, &i, &v);
      if (SUCCEEDED(VariantChangeType(&text, &v, 0, VT_BSTR))) {
        joined += separator ? separator : u"";
        joined += text.bstrVal;
      }
      VariantClear(&text);
      VariantClear(&v);
    }
    *out = SysAllocString(joined.c_str());
    return S_OK;
  }
  HRESULT Fail(vx::DispCall& call) { return call.Raise(E_FAIL, u"the test object refuses"); }
  // Fires Scanned(code, qty) now, on this thread.
  HRESULT Fire(BSTR code, LONG qty) {
    FireScanned(code, qty);
    return S_OK;
  }
  // Fires Scanned(code, qty) from a thread of its own and waits for it.
  HRESULT FireElsewhere(BSTR code, LONG qty) {
    std::u16string text = code ? code : u"";
    std::thread([this, text, qty] { FireScanned(text.c_str(), qty); }).join();
    return S_OK;
  }
  HRESULT get_Sinks(LONG* count) {
    *count = static_cast<LONG>(m_events.SinkCount());
    return S_OK;
  }

 private:
  void FireScanned(const WCHAR* code, LONG qty) {
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[0].vt = VT_BSTR;
    args[0].bstrVal = SysAllocString(code);
    args[1].vt = VT_I4;
    args[1].lVal = qty;
    m_events.FireInOrder(1, args, 2);
    VariantClear(&args[0]);
  }

  vx::ConnectionPoint m_events{GetUnknown(), kEventsIid};
};

extern const vx::TypeLibDesc kLib;

constexpr vx::DispMember kMembers[] = {
    vx::Method<&Hosted::Add>(1, u"Add(A As Long, B As Long) As Long"),
    vx::Method<&Hosted::Stamp>(2, u"Stamp(ByRef Text As String) As Long"),
    vx::Method<&Hosted::Join>(3, u"Join(Separator As String, ParamArray Parts()) As String"),
    vx::Method<&Hosted::Fail>(4, u"Fail()"),
    vx::Method<&Hosted::Fire>(5, u"Fire(Code As String, Qty As Long)"),
    vx::Method<&Hosted::FireElsewhere>(6, u"FireElsewhere(Code As String, Qty As Long)"),
    vx::Get<&Hosted::get_Sinks>(7, u"Sinks As Long"),
};
constexpr vx::DispMember kEventMembers[] = {
    vx::Event(1, u"Scanned(Code As String, Qty As Long)"),
    vx::Event(2, u"Idle()"),
};

const vx::DispInterface kEvents{kEventsIid, u"_HostedEvents", kEventMembers, &kLib};
constexpr vx::CoClassInterface kInterfaces[] = {
    {&Hosted::kDispInterface, IMPLTYPEFLAG_FDEFAULT},
    {&kEvents, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE},
};
const vx::CoClassDesc kClass{kClsid, u"Hosted", kInterfaces, &kLib, u"VexloTest.Hosted.1", u"VexloTest.Hosted"};
const vx::DispInterface* const kLibInterfaces[] = {&Hosted::kDispInterface, &kEvents};
const vx::CoClassDesc* const kLibClasses[] = {&kClass};
const vx::TypeLibDesc kLib{kLibId, u"HostedFixtureLib", 1, 0, kLibInterfaces, kLibClasses};

constexpr vx::ClassEntry kClasses[] = {{&kClsid, &vx::CreateComInstance<Hosted>}};

}  // namespace

const vx::DispInterface Hosted::kDispInterface{kIid, u"IHosted", kMembers, &kLib};

extern "C" [[gnu::visibility("default")]] HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return vx::GetClassObjectFromTable(kClasses, clsid, riid, ppv);
}

extern "C" [[gnu::visibility("default")]] HRESULT DllCanUnloadNow() { return vx::CanUnloadModule(); }

extern "C" [[gnu::visibility("default")]] HRESULT DllRegisterServer() {
  return vx::RegisterCoClass(kClass, u"VxHostedFixture.dll");
}

// This module's own count of live objects, so a test sees a release take effect.
extern "C" [[gnu::visibility("default")]] long HostedFixtureLive() { return vx::ModuleObjectCount().load(); }
