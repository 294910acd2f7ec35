// The COM object host's request reader over arbitrary bytes: records of any
// op, slot, id, ProgID, method, count and VARIANT arguments, against an object
// registered as "Fuzz.Target" (methods of typed, by-reference and
// parameter-array parameters) and any other name. Nothing may crash, read past
// the request or hang, and the reply must be readable to its end.
#include <cstddef>
#include <cstdint>

#include "client/shell/CappComHost.h"
#include "fuzz/FuzzRoot.h"

namespace {

constexpr GUID kClsid = "{6A1D0000-0000-4000-8000-00000000F001}"_guid;
constexpr GUID kIid = "{6A1D0000-0000-4000-8000-00000000F002}"_guid;
constexpr GUID kLibId = "{6A1D0000-0000-4000-8000-00000000F003}"_guid;

class Target : public vx::DispatchObject<Target> {
 public:
  static const vx::DispInterface kDispInterface;
  HRESULT Add(LONG a, double b, double* out) {
    *out = a + b;
    return S_OK;
  }
  HRESULT Swap(BSTR* text, LONG* number, VARIANT* any) {
    VariantClear(any);
    any->vt = VT_I4;
    any->lVal = *number;
    *number = text && *text ? static_cast<LONG>(SysStringLen(*text)) : 0;
    return S_OK;
  }
  HRESULT Count(SAFEARRAY* rest, LONG* out) {
    LONG lower = 0, upper = -1;
    if (rest) {
      SafeArrayGetLBound(rest, 1, &lower);
      SafeArrayGetUBound(rest, 1, &upper);
    }
    *out = upper - lower + 1;
    return S_OK;
  }
};

extern const vx::TypeLibDesc kLib;
constexpr vx::DispMember kMembers[] = {
    vx::Method<&Target::Add>(1, u"Add(A As Long, Optional B As Double = 1) As Double"),
    vx::Method<&Target::Swap>(2, u"Swap(ByRef Text As String, ByRef Number As Long, ByRef Any As Variant)"),
    vx::Method<&Target::Count>(3, u"Count(ParamArray Rest()) As Long"),
};
constexpr vx::CoClassInterface kInterfaces[] = {{&Target::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kClass{kClsid, u"Target", kInterfaces, &kLib, u"Fuzz.Target"};
const vx::DispInterface* const kLibItfs[] = {&Target::kDispInterface};
const vx::CoClassDesc* const kLibClasses[] = {&kClass};
const vx::TypeLibDesc kLib{kLibId, u"FuzzTargetLib", 1, 0, kLibItfs, kLibClasses};
const vx::ClassEntry kEntry{&kClsid, &vx::CreateComInstance<Target>};

class NoServices : public IappServiceHost {
 public:
  void SendReplyArray(BYTE, SAFEARRAY*, bool) override {}
  void SendInputText(const WCHAR*) override {}
};

}  // namespace

const vx::DispInterface Target::kDispInterface{kIid, u"ITarget", kMembers, &kLib};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    fuzzroot::UseTemporaryRoot("objects");
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The ProgID in the registry, the class in the process table.
    vx::RegisterCoClass(kClass, u"FuzzTarget.dll");
    auto* factory = new vx::ClassFactory(kEntry);
    DWORD cookie = 0;
    CoRegisterClassObject(kClsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    factory->Release();
    return true;
  }();
  (void)once;
  static NoServices services;
  CbyteBuf request;
  request.SetData(data, static_cast<LONG>(size));
  request.SetReadPos(0);
  CappComHost host(&services);
  host.Execute(request);
  volatile BYTE sum = 0;
  CbyteBuf& reply = host.Reply();
  for (LONG i = 0; i < reply.GetLength(); ++i) sum = static_cast<BYTE>(sum + reply.GetBuffer()[i]);
  return 0;
}
