#include "client/shell/CappComHost.h"

#include <mutex>
#include <string>
#include <utility>

#include "client/shell/CdevReply.h"
#include "common/Check.h"
#include "interfaces/DeviceWire.h"
#include "interfaces/IioMC.h"
#include "platform/base/Utf16.h"
#include "platform/window/WindowObject.h"

namespace {

constexpr LCID kLocale = 0x400;  // the user's default

// The type a declared parameter is converted to, and whether it is passed by
// reference. A user-defined type (an enumeration) travels as a 32-bit integer;
// what cannot be described as one VARIANT type takes the value as it is.
VARTYPE ParamType(const TYPEDESC& declared, bool& byRef) {
  const TYPEDESC* t = &declared;
  byRef = false;
  if (t->vt == VT_PTR) {
    byRef = true;
    t = t->lptdesc;
    if (!t) return VT_VARIANT;
  }
  switch (t->vt) {
    case VT_USERDEFINED: return VT_I4;
    case VT_SAFEARRAY:
      return t->lptdesc ? static_cast<VARTYPE>(VT_ARRAY | t->lptdesc->vt) : static_cast<VARTYPE>(VT_VARIANT);
    case VT_PTR:
    case VT_CARRAY:
    case VT_VOID:
    case VT_HRESULT: return VT_VARIANT;
    default: return t->vt;
  }
}

// The dispatch description of an object's type information: itself, or for
// a plain (dual) interface the dispatch interface behind it.
vx::ComPtr<ITypeInfo> DispatchDescription(ITypeInfo* info) {
  vx::ComPtr<ITypeInfo> out;
  TYPEATTR* attr = nullptr;
  if (!info || FAILED(info->GetTypeAttr(&attr)) || !attr) return out;
  const TYPEKIND kind = attr->typekind;
  info->ReleaseTypeAttr(attr);
  if (kind == TKIND_DISPATCH) {
    out = info;
  } else if (kind == TKIND_INTERFACE) {
    HREFTYPE ref = 0;
    if (SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref))) info->GetRefTypeInfo(ref, out.Put());
  }
  return out;
}

// The name a type information gives a member, or empty.
std::u16string MemberName(ITypeInfo* info, MEMBERID id) {
  BSTR name = nullptr;
  UINT count = 0;
  std::u16string out;
  if (SUCCEEDED(info->GetNames(id, &name, 1, &count)) && count == 1 && name) out = name;
  if (count == 1) SysFreeString(name);
  return out;
}

void WriteHead(CbyteBuf& reply, BYTE slot, BYTE op, WORD requestId) {
  reply.WriteByte(slot);
  reply.WriteByte(op);
  reply.WriteShort(requestId);
}

}  // namespace

// One hosted object, and the sink of its events. The host's list holds one
// reference; the object's connection point holds another while advised.
class CappComObject final : public vx::ComObject<CappComObject, IDispatch> {
 public:
  CappComObject(const WCHAR* progId, BYTE slot) : m_progId(progId), m_slot(slot) {}

  // The sink answers as itself for the event interface it is connected to,
  // besides IUnknown and IDispatch; for nothing else.
  bool QueryInterfaceExtra(REFIID riid, void** ppv) {
    if (!m_bSourceKnown || riid != m_sourceIid) return false;
    AddRef();
    *ppv = static_cast<IDispatch*>(this);
    return true;
  }
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    try {
      OnEvent(id, params);
    } catch (...) {
      // An event that cannot be recorded is dropped; the object goes on.
      vx::LogCaught(u"CappComObject::Invoke");
    }
    return S_OK;
  }

  void ConnectEvents(HWND notify);
  // Unadvises the events and lets go of the object; the events gathered
  // before stay for TakeEvents.
  void Disconnect();
  // Appends the gathered event records to `out` and empties the buffer.
  void TakeEvents(CbyteBuf& out) {
    std::lock_guard<std::mutex> g(m_lock);
    m_events.SetReadPos(0);
    out.AppendBuf(m_events);
    m_events.Empty();
  }

  const CstrBuf& ProgId() const { return m_progId; }
  IDispatch* Object() const { return m_object.Get(); }
  ITypeInfo* TypeInfo() const { return m_typeInfo.Get(); }
  LONG m_nShares = 1;  // host-side: creates not yet matched by a release
  vx::ComPtr<IDispatch> m_object;
  vx::ComPtr<ITypeInfo> m_typeInfo;

 private:
  vx::ComPtr<ITypeInfo> SourceInterface();
  void OnEvent(DISPID id, const DISPPARAMS* params);

  CstrBuf m_progId;
  BYTE m_slot;
  // Written on the UI thread before the connection is advised, read by the
  // events' threads after: guarded by m_lock from Advise on.
  std::mutex m_lock;
  vx::ComPtr<IConnectionPoint> m_point;
  DWORD m_cookie = 0;
  vx::ComPtr<ITypeInfo> m_source;
  IID m_sourceIid{};
  bool m_bSourceKnown = false;
  std::vector<std::pair<DISPID, std::u16string>> m_eventNames;
  HWND m_hNotify = nullptr;
  CbyteBuf m_events;
};

// The class's default source interface, found through the object's type
// library; null when the class declares none.
vx::ComPtr<ITypeInfo> CappComObject::SourceInterface() {
  vx::ComPtr<ITypeInfo> source;
  CLSID clsid{};
  vx::ComPtr<ITypeLib> lib;
  vx::ComPtr<ITypeInfo> cls;
  UINT index = 0;
  if (!m_typeInfo || FAILED(CLSIDFromProgID(m_progId.GetBuffer(), &clsid)) ||
      FAILED(m_typeInfo->GetContainingTypeLib(lib.Put(), &index)) || FAILED(lib->GetTypeInfoOfGuid(clsid, cls.Put())))
    return source;
  TYPEATTR* attr = nullptr;
  if (FAILED(cls->GetTypeAttr(&attr)) || !attr) return source;
  const UINT impls = attr->cImplTypes;
  cls->ReleaseTypeAttr(attr);
  for (UINT i = 0; i < impls; ++i) {
    INT flags = 0;
    HREFTYPE ref = 0;
    if (FAILED(cls->GetImplTypeFlags(i, &flags)) || flags != (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) continue;
    if (SUCCEEDED(cls->GetRefTypeOfImplType(i, &ref))) cls->GetRefTypeInfo(ref, source.Put());
    break;
  }
  return source;
}

void CappComObject::ConnectEvents(HWND notify) {
  vx::ComPtr<ITypeInfo> source = SourceInterface();
  TYPEATTR* attr = nullptr;
  if (!source || FAILED(source->GetTypeAttr(&attr)) || !attr) return;
  const IID iid = attr->guid;
  const UINT funcs = attr->cFuncs;
  source->ReleaseTypeAttr(attr);
  vx::ComPtr<IConnectionPointContainer> container;
  vx::ComPtr<IConnectionPoint> point;
  if (FAILED(m_object->QueryInterface(IID_IConnectionPointContainer, container.PutVoid())) ||
      FAILED(container->FindConnectionPoint(iid, point.Put())))
    return;
  std::vector<std::pair<DISPID, std::u16string>> names;
  for (UINT f = 0; f < funcs; ++f) {
    FUNCDESC* fd = nullptr;
    if (FAILED(source->GetFuncDesc(f, &fd)) || !fd) continue;
    names.emplace_back(fd->memid, MemberName(source.Get(), fd->memid));
    source->ReleaseFuncDesc(fd);
  }
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_source = source;
    m_sourceIid = iid;
    m_bSourceKnown = true;
    m_eventNames = std::move(names);
    m_hNotify = notify;
  }
  DWORD cookie = 0;
  if (FAILED(point->Advise(GetUnknown(), &cookie))) {
    std::lock_guard<std::mutex> g(m_lock);
    m_hNotify = nullptr;
    m_eventNames.clear();
    return;
  }
  m_point = point;
  m_cookie = cookie;
}

void CappComObject::Disconnect() {
  if (m_point) {
    m_point->Unadvise(m_cookie);
    m_point.Reset();
  }
  m_cookie = 0;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_eventNames.clear();
    m_source.Reset();
    m_hNotify = nullptr;
  }
  m_typeInfo.Reset();
  m_object.Reset();
}

void CappComObject::OnEvent(DISPID id, const DISPPARAMS* params) {
  std::lock_guard<std::mutex> g(m_lock);
  const std::u16string* name = nullptr;
  for (const auto& e : m_eventNames)
    if (e.first == id) name = &e.second;
  if (!name || !m_source) return;
  BSTR names[devwire::kHostedMaxNames] = {};
  UINT count = 0;
  if (FAILED(m_source->GetNames(id, names, devwire::kHostedMaxNames, &count)) || count == 0) return;
  std::u16string joined;
  for (UINT i = 1; i < count; ++i) {
    if (i > 1) joined += devwire::kHostedNameSeparator;
    if (names[i]) joined += names[i];
  }
  for (UINT i = 0; i < count; ++i) SysFreeString(names[i]);
  // The record is made whole before it joins the buffer, so a record that
  // fails leaves the events gathered before it as they were.
  CbyteBuf record;
  record.WriteByte(m_slot);
  record.WriteLong(0);
  record.WriteByte(devwire::kHostedEvent);
  record.WriteString(name->c_str());
  record.WriteString(joined.c_str());
  const UINT given = params ? params->cArgs : 0;
  const UINT n = given > 255 ? 255 : given;  // the count travels as one byte
  record.WriteByte(static_cast<BYTE>(n));
  for (UINT i = 0; i < n; ++i) record.WriteVariant(&params->rgvarg[given - 1 - i]);
  if (!m_hNotify) return;
  record.SetReadPos(0);
  m_events.AppendBuf(record);
  PostMessageW(m_hNotify, WM_APP_OBJECTEVENT, 0, reinterpret_cast<LPARAM>(this));
}

// ---------------------------------------------------------------------------
// One call: the arguments converted as the method declares them, passed in
// reverse order, and what the method left in them afterwards.

namespace {

class CappCall {
 public:
  CappCall(vx::ScopedVariant* args, UINT n) : m_args(args), m_n(n), m_temps(new vx::ScopedVariant[n ? n : 1]), m_passed(n) {}

  // Finds the method (exact name) and converts the arguments; false refuses.
  bool Prepare(ITypeInfo* info, const WCHAR* method) {
    vx::ComPtr<ITypeInfo> disp = DispatchDescription(info);
    const FUNCDESC* fd = disp ? FindMethod(disp.Get(), method) : nullptr;
    if (!fd) return false;
    const bool paramArray = fd->cParamsOpt == -1;
    const UINT declared = fd->cParams > 0 ? static_cast<UINT>(fd->cParams) : 0;
    const UINT ordinary = paramArray && declared > 0 ? declared - 1 : declared;
    bool ok = paramArray || m_n <= declared;  // more arguments than parameters: refused
    for (UINT i = 0; ok && i < m_n; ++i)
      ok = i < ordinary ? Convert(i, fd->lprgelemdescParam[i].tdesc) : Gather(i);
    disp->ReleaseFuncDesc(const_cast<FUNCDESC*>(fd));
    return ok;
  }

  bool Invoke(IDispatch* object, const WCHAR* method) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR name = const_cast<LPOLESTR>(method);
    if (FAILED(object->GetIDsOfNames(IID_NULL, &name, 1, kLocale, &id))) return false;
    std::vector<VARIANT> reversed(m_passed.rbegin(), m_passed.rend());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, m_n, 0};
    EXCEPINFO excep{};
    UINT argErr = 0;
    const HRESULT hr = object->Invoke(id, IID_NULL, kLocale, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params,
                                      m_result.Get(), &excep, &argErr);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    return !FAILED(hr);
  }

  const VARIANT* Result() const { return m_result.Get(); }
  // Argument i as the method left it.
  const VARIANT* After(UINT i) const { return m_temps[i].Get(); }

 private:
  // The exact name among the methods and property gets of the description.
  const FUNCDESC* FindMethod(ITypeInfo* disp, const WCHAR* method) {
    TYPEATTR* attr = nullptr;
    if (FAILED(disp->GetTypeAttr(&attr)) || !attr) return nullptr;
    const UINT funcs = attr->cFuncs;
    disp->ReleaseTypeAttr(attr);
    for (UINT f = 0; f < funcs; ++f) {
      FUNCDESC* fd = nullptr;
      if (FAILED(disp->GetFuncDesc(f, &fd)) || !fd) continue;
      if ((fd->invkind == INVOKE_FUNC || fd->invkind == INVOKE_PROPERTYGET) &&
          MemberName(disp, fd->memid) == std::u16string(method))
        return fd;
      disp->ReleaseFuncDesc(fd);
    }
    return nullptr;
  }

  // An ordinary parameter: a converted temporary, passed by value or as a
  // reference to the temporary.
  bool Convert(UINT i, const TYPEDESC& declared) {
    bool byRef = false;
    const VARTYPE vt = ParamType(declared, byRef);
    VARIANT* temp = m_temps[i].Get();
    VARIANT* given = m_args[i].Get();
    const HRESULT hr = vt == VT_VARIANT ? VariantCopy(temp, given) : VariantChangeType(temp, given, 0, vt);
    if (FAILED(hr)) return false;
    VARIANT& passed = m_passed[i];
    VariantInit(&passed);
    if (!byRef) {
      passed = *temp;  // borrowed: the temporary keeps the value
      return true;
    }
    if (vt == VT_VARIANT) {
      passed.vt = VT_BYREF | VT_VARIANT;
      passed.pvarVal = temp;
    } else {
      // The value members of the union share one place; a DECIMAL fills the
      // whole VARIANT.
      passed.vt = static_cast<VARTYPE>(VT_BYREF | temp->vt);
      passed.byref = temp->vt == VT_DECIMAL ? static_cast<void*>(&temp->decVal) : static_cast<void*>(&temp->lVal);
    }
    return true;
  }

  // A surplus argument for the method's parameter array: the object's
  // dispatch gathers these into one array; passed as references, so what the
  // method leaves in its array comes back.
  bool Gather(UINT i) {
    VARIANT* temp = m_temps[i].Get();
    if (FAILED(VariantCopy(temp, m_args[i].Get()))) return false;
    VariantInit(&m_passed[i]);
    m_passed[i].vt = VT_BYREF | VT_VARIANT;
    m_passed[i].pvarVal = temp;
    return true;
  }

  vx::ScopedVariant* m_args;
  UINT m_n;
  std::unique_ptr<vx::ScopedVariant[]> m_temps;
  std::vector<VARIANT> m_passed;  // borrowed views of the temporaries, in order
  vx::ScopedVariant m_result;
};

}  // namespace

// ---------------------------------------------------------------------------
// The host

CappComHost::CappComHost(IappServiceHost* services) : m_pServices(services) {}

CappComHost::~CappComHost() { ReleaseAll(); }

LRESULT CALLBACK CappComHost::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = vx::win::WindowObject<CappComHost>(hwnd, msg, lp);
  if (self && msg == WM_APP_OBJECTEVENT) {
    CbyteBuf out;
    self->TakeEvent(out, reinterpret_cast<CappComObject*>(lp));
    out.SetReadPos(0);
    if (out.GetLength() > 0) cdev::SendThrough(self->m_pServices, kChanDeviceObject, out);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

bool CappComHost::EnsureWindow() {
  if (!m_hNotify) m_hNotify = cdev::CreateServiceWindow(u"VexloComHost", &CappComHost::WindowProc, this);
  return m_hNotify != nullptr;
}

void CappComHost::Execute(CbyteBuf& request) {
  VX_DCHECK_THREAD(m_affinity);
  while (request.More()) {
    const BYTE op = request.ReadByte();
    const BYTE slot = request.ReadByte();
    const WORD requestId = static_cast<WORD>(request.ReadShort());
    m_reply.Empty();  // a request's reply is that of its last record
    if (op == devwire::kHostedCall) {
      CallMethod(request, slot, requestId);
      continue;
    }
    if (op != devwire::kHostedCreate && op != devwire::kHostedRelease) {
      // The record's length is unknown: nothing after it can be framed.
      LogUnknownOp(op);
      request.Skip(request.Remaining());
      return;
    }
    CstrBuf progId(request.ReadString(u""));
    WriteHead(m_reply, slot, op, requestId);
    if (op == devwire::kHostedCreate) {
      m_reply.WriteLong(CreateObject(progId.GetBuffer(), slot, true));
    } else {
      ReleaseObject(progId.GetBuffer());
      m_reply.WriteByte(1);
    }
  }
}

void CappComHost::LogUnknownOp(BYTE op) {
  cdev::LogDropped(u"CappComHost.Execute", u"An object request of an unknown kind was dropped", op);
}

CappComObject* CappComHost::FindObject(const WCHAR* progId, size_t* position) {
  if (!progId) return nullptr;
  for (size_t i = 0; i < m_objects.size(); ++i)
    if (WStrCmpI(m_objects[i]->ProgId().GetText(), progId) == 0) {
      if (position) *position = i;
      return m_objects[i].Get();
    }
  return nullptr;
}

LONG CappComHost::Shares(const WCHAR* progId) {
  CappComObject* object = FindObject(progId);
  return object ? object->m_nShares : 0;
}

HRESULT CappComHost::CreateObject(const WCHAR* progId, BYTE slot, bool connectEvents) {
  if (!progId || !*progId) return E_FAIL;
  if (CappComObject* hosted = FindObject(progId)) {
    ++hosted->m_nShares;  // shared; its event connection stays as it is
    return S_OK;
  }
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(progId, &clsid);
  if (FAILED(hr)) return hr;
  vx::ComPtr<CappComObject> record;
  try {
    record = vx::ComPtr<CappComObject>::Adopt(new CappComObject(progId, slot));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, record->m_object.PutVoid());
  if (FAILED(hr)) return hr;
  if (!record->m_object) return E_NOINTERFACE;
  record->m_object->GetTypeInfo(0, kLocale, record->m_typeInfo.Put());
  m_objects.push_back(record);
  if (connectEvents && EnsureWindow()) record->ConnectEvents(m_hNotify);
  return S_OK;
}

void CappComHost::CallMethod(CbyteBuf& request, BYTE slot, WORD requestId) {
  CstrBuf progId(request.ReadString(u""));
  CstrBuf method(request.ReadString(u""));
  const BYTE n = request.ReadByte();
  // Every argument is taken off the request before anything is decided.
  std::unique_ptr<vx::ScopedVariant[]> args(new vx::ScopedVariant[n ? n : 1]);
  bool whole = true;
  for (UINT i = 0; i < n && whole; ++i) whole = request.ReadVariant(args[i].Get());
  WriteHead(m_reply, slot, devwire::kHostedCall, requestId);
  CappComObject* hosted = FindObject(progId.GetBuffer());
  if (!hosted) {
    // Made for the next call; this one is not made.
    if (SUCCEEDED(CreateObject(progId.GetBuffer(), slot, false))) m_reply.WriteBool(false);
    return;
  }
  CappCall call(args.get(), n);
  if (!whole || !hosted->Object() || !call.Prepare(hosted->TypeInfo(), method.GetBuffer()) ||
      !call.Invoke(hosted->Object(), method.GetBuffer())) {
    m_reply.WriteBool(false);
    return;
  }
  m_reply.WriteBool(true);
  m_reply.WriteVariant(call.Result());
  m_reply.WriteByte(n);
  for (UINT i = 0; i < n; ++i) m_reply.WriteVariant(call.After(i));
}

void CappComHost::ReleaseObject(const WCHAR* progId) {
  size_t position = 0;
  CappComObject* hosted = FindObject(progId, &position);
  if (!hosted || --hosted->m_nShares > 0) return;
  hosted->Disconnect();
  // Events the object fired before its release still reach the caller,
  // ahead of the release's reply.
  CbyteBuf pending;
  hosted->TakeEvents(pending);
  m_objects.erase(m_objects.begin() + static_cast<std::ptrdiff_t>(position));
  pending.SetReadPos(0);
  if (pending.GetLength() > 0) cdev::SendThrough(m_pServices, kChanDeviceObject, pending);
}

void CappComHost::TakeEvent(CbyteBuf& out, CappComObject* object) {
  VX_DCHECK_THREAD(m_affinity);
  for (const auto& hosted : m_objects)
    if (hosted.Get() == object) hosted->TakeEvents(out);
}

void CappComHost::ReleaseAll() {
  VX_DCHECK_THREAD(m_affinity);
  for (const auto& hosted : m_objects) hosted->Disconnect();
  m_objects.clear();
  if (m_hNotify) DestroyWindow(m_hNotify);
  m_hNotify = nullptr;
}
