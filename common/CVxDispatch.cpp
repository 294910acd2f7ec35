/*
 * Drives an automation object through late-bound IDispatch calls. Callers size the argument list,
 * then fill its slots in parameter order; the list is stored reversed, and Invoke passes it on as
 * it stands. Property names are first resolved to a DISPID by GetDispId, and both steps leave
 * their HRESULT in m_hrLast. The list outlives a call until FreeArgs or SetArgCount empties it, so
 * a later call on the same wrapper passes it again. The wrapper keeps one reference on its object
 * and a separate count for itself.
 */
#include "common/CVxDispatch.h"

#include <string>

#include "platform/kernel/CodePage.h"

namespace {
// Locale of every lookup and call: the user's default.
constexpr LCID kCallLocale = 0x400;
constexpr DWORD kAnyContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD kLocalContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;

// Just these two values select by-reference; a plain 1 or true counts as by value.
bool IsRefFlag(int byRef) { return byRef == CVxDispatch::kByRef || byRef == CVxDispatch::kByRefAlt; }
}  // namespace

CVxDispatch::CVxDispatch() : m_nRefs(1), m_hrLast(S_OK), m_pObject(nullptr) {}

CVxDispatch::~CVxDispatch() {
  FreeArgs();
  if (m_pObject) m_pObject->Release();
}

void CVxDispatch::Attach(IDispatch* object, bool addRef) {
  // The new reference is taken before the old one is dropped, so attaching the object already held
  // cannot destroy it in between. Without addRef the wrapper takes over the caller's reference.
  if (object && addRef) object->AddRef();
  if (m_pObject) m_pObject->Release();
  m_pObject = object;
}

void CVxDispatch::Release(bool deleteAtZero) {
  --m_nRefs;
  // The held object goes on every call, even while the wrapper's count stays above 0. The pointer
  // is nulled first, so the destructor cannot release it a second time.
  if (IDispatch* held = std::exchange(m_pObject, nullptr)) held->Release();
  if (m_nRefs <= 0 && deleteAtZero) delete this;
}

LONG CVxDispatch::AddRef() { return ++m_nRefs; }

bool CVxDispatch::Create(const WCHAR* progId) {
  Attach(nullptr, false);
  CLSID clsid{};
  m_hrLast = CLSIDFromProgID(progId, &clsid);
  if (FAILED(m_hrLast)) return false;
  IDispatch* object = nullptr;
  m_hrLast = CoCreateInstance(clsid, nullptr, kAnyContext, IID_IDispatch, reinterpret_cast<void**>(&object));
  // Some platforms refuse the remote context outright: ask once more without it.
  if (m_hrLast == E_INVALIDARG)
    m_hrLast = CoCreateInstance(clsid, nullptr, kLocalContext, IID_IDispatch, reinterpret_cast<void**>(&object));
  if (FAILED(m_hrLast) || !object) return false;
  m_pObject = object;
  // Success also raises the wrapper's own count: a fresh wrapper goes from 1 to 2 and needs two
  // calls of Release to reach 0.
  AddRef();
  return true;
}

IDispatch* CVxDispatch::GetDispatch() {
  if (m_pObject) m_pObject->AddRef();
  return m_pObject;
}

void CVxDispatch::FreeArgs() {
  for (VARIANT& v : m_args) VariantClear(&v);
  m_args.clear();
  m_named.clear();
}

bool CVxDispatch::SetArgCount(int n) {
  // FreeArgs drops the named ids as well, so SetNamedCount has to come after SetArgCount. A
  // negative n still empties the list.
  FreeArgs();
  if (n < 0) return false;
  m_args.resize(static_cast<size_t>(n));
  for (VARIANT& v : m_args) VariantInit(&v);
  return true;
}

bool CVxDispatch::SetNamedCount(int n) {
  m_named.assign(static_cast<size_t>(n < 0 ? 0 : n), DISPID{0});
  return n >= 0;
}

bool CVxDispatch::SetNamedArg(DISPID id, int i) {
  if (i < 0 || static_cast<size_t>(i) >= m_named.size()) {
    m_hrLast = E_FAIL;
    return false;
  }
  // Named ids are not reversed: id i belongs to stored argument i. With three arguments, id 0
  // therefore names the one set as parameter 2.
  m_named[static_cast<size_t>(i)] = id;
  return true;
}

VARIANT* CVxDispatch::Slot(int i) {
  if (i < 0 || static_cast<size_t>(i) >= m_args.size()) {
    m_hrLast = E_FAIL;
    return nullptr;
  }
  // With three arguments, parameter 0 lands at position 2 and parameter 2 at position 0. Clearing
  // frees what a by-value slot owned, while a by-reference slot merely forgets the caller's
  // variable.
  VARIANT* v = &m_args[m_args.size() - 1 - static_cast<size_t>(i)];
  VariantClear(v);
  return v;
}

// A value BSTR is copied, so that clearing the argument list never frees the
// caller's string.
bool CVxDispatch::SetArgString(BSTR* value, int i, int byRef) {
  VARIANT* v = Slot(i);
  if (!v || !value) return false;
  if (IsRefFlag(byRef)) {
    v->vt = VT_BSTR | VT_BYREF;
    v->pbstrVal = value;
    return true;
  }
  v->vt = VT_BSTR;
  // Copying by stored length keeps NULs inside the string; a null BSTR stays null.
  v->bstrVal = *value ? SysAllocStringLen(*value, SysStringLen(*value)) : nullptr;
  return true;
}

namespace {

// A scalar argument: by reference the slot points at the caller's value, by
// value it holds a copy.
template <class T, class Ref, class Val>
bool PutScalar(VARIANT* v, T* value, bool byRef, VARTYPE vt, Ref ref, Val val) {
  // Slot(i) has already run as the call's argument, so a null value still leaves a valid slot
  // emptied.
  if (!v || !value) return false;
  if (byRef) {
    v->vt = static_cast<VARTYPE>(vt | VT_BYREF);
    ref(*v) = value;
  } else {
    v->vt = vt;
    val(*v) = *value;
  }
  return true;
}

}  // namespace

bool CVxDispatch::SetArgInt(int* value, int i, int byRef) {
  return PutScalar(Slot(i), value, IsRefFlag(byRef), VT_INT, [](VARIANT& v) -> int*& { return v.pintVal; },
                   [](VARIANT& v) -> int& { return v.intVal; });
}

bool CVxDispatch::SetArgLong(LONG* value, int i, int byRef) {
  return PutScalar(Slot(i), value, IsRefFlag(byRef), VT_I4, [](VARIANT& v) -> LONG*& { return v.plVal; },
                   [](VARIANT& v) -> LONG& { return v.lVal; });
}

bool CVxDispatch::SetArgBool(VARIANT_BOOL* value, int i, int byRef) {
  return PutScalar(Slot(i), value, IsRefFlag(byRef), VT_BOOL, [](VARIANT& v) -> VARIANT_BOOL*& { return v.pboolVal; },
                   [](VARIANT& v) -> VARIANT_BOOL& { return v.boolVal; });
}

bool CVxDispatch::SetArgDouble(double* value, int i, int byRef) {
  return PutScalar(Slot(i), value, IsRefFlag(byRef), VT_R8, [](VARIANT& v) -> double*& { return v.pdblVal; },
                   [](VARIANT& v) -> double& { return v.dblVal; });
}

// Arrays are lent, never copied: by value the slot points at the caller's
// array without owning it (VT_BYREF to the caller's pointer), so clearing the
// list leaves it alone.
bool CVxDispatch::SetArgArray(SAFEARRAY** value, VARTYPE elementType, int i, int byRef) {
  VARIANT* v = Slot(i);
  if (!v || !value) return false;
  (void)byRef;
  v->vt = static_cast<VARTYPE>(VT_ARRAY | VT_BYREF | elementType);
  v->pparray = value;
  return true;
}

bool CVxDispatch::SetArgDispatch(IDispatch** value, int i, int byRef) {
  VARIANT* v = Slot(i);
  if (!v || !value) return false;
  // Only kByRef counts here: kByRefAlt falls through to the by-value branch.
  if (byRef == kByRef) {
    v->vt = VT_DISPATCH | VT_BYREF;
    v->ppdispVal = value;
  } else {
    v->vt = VT_DISPATCH;
    v->pdispVal = *value;
    // This reference balances the Release that VariantClear makes when the slot is emptied.
    if (*value) (*value)->AddRef();
  }
  return true;
}

bool CVxDispatch::SetArgVariant(VARIANT* value, int i, int byRef) {
  VARIANT* v = Slot(i);
  if (!v || !value) return false;
  if (IsRefFlag(byRef)) {
    v->vt = VT_VARIANT | VT_BYREF;
    v->pvarVal = value;
    return true;
  }
  m_hrLast = VariantCopy(v, value);
  return SUCCEEDED(m_hrLast);
}

bool CVxDispatch::GetArg(VARIANT* dest, int i) {
  VARIANT* v = ArgAt(i);
  if (!v || !dest) return false;
  VariantClear(dest);
  // The copy follows a by-reference slot to the caller's variable, so it yields what the called
  // member wrote there.
  return SUCCEEDED(VariantCopyInd(dest, v));
}

VARIANT* CVxDispatch::ArgAt(int i) {
  // Unlike Slot, this keeps the argument's value and leaves m_hrLast alone.
  if (i < 0 || static_cast<size_t>(i) >= m_args.size()) return nullptr;
  return &m_args[m_args.size() - 1 - static_cast<size_t>(i)];
}

bool CVxDispatch::GetDispId(const WCHAR* name, DISPID& id) {
  id = 0;
  if (!m_pObject || !name) {
    m_hrLast = E_FAIL;
    return false;
  }
  LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
  m_hrLast = m_pObject->GetIDsOfNames(IID_NULL, names, 1, kCallLocale, &id);
  return SUCCEEDED(m_hrLast);
}

bool CVxDispatch::GetDispIdA(const char* name, DISPID& id) {
  id = 0;
  // Passing -1 makes the count include the terminator: "ab" gives 3 units. Zero therefore means a
  // null name or a failed conversion.
  const int units = name ? MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0) : 0;
  if (units <= 0) {
    m_hrLast = E_FAIL;
    return false;
  }
  std::u16string wide(static_cast<size_t>(units), u'\0');
  MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), units);
  return GetDispId(wide.c_str(), id);
}

bool CVxDispatch::Invoke(DISPID id, WORD flags, VARIANT* out, bool keepError) {
  if (!m_pObject) {
    m_hrLast = E_FAIL;
    return false;
  }
  DISPPARAMS params{};
  // Named ids go along only when there are arguments, since each id labels one of them.
  if (!m_args.empty()) {
    params.rgvarg = m_args.data();
    params.cArgs = static_cast<UINT>(m_args.size());
    params.rgdispidNamedArgs = m_named.empty() ? nullptr : m_named.data();
    params.cNamedArgs = static_cast<UINT>(m_named.size());
  }
  EXCEPINFO excep{};
  UINT argErr = 0;
  VARIANT ignored;
  VariantInit(&ignored);
  // A caller's result VARIANT is passed straight through and is not cleared beforehand; without
  // one, the result lands in a local that is cleared at once.
  m_hrLast = m_pObject->Invoke(id, IID_NULL, kCallLocale, flags, &params, out ? out : &ignored, &excep, &argErr);
  VariantClear(&ignored);
  // A failure without a description stores the empty text, and a successful call leaves the
  // earlier text in place, so read it only after a failure.
  if (FAILED(m_hrLast) && keepError) m_strError.SetText(excep.bstrDescription ? excep.bstrDescription : u"");
  // The caller of IDispatch::Invoke owns these strings; SysFreeString accepts null for those that
  // were not filled in.
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  return SUCCEEDED(m_hrLast);
}

bool CVxDispatch::PutProperty(const WCHAR* name) {
  DISPID id = 0;
  if (!GetDispId(name, id)) return false;
  SetNamedCount(1);
  // IDispatch requires the new value of a property put to be named with this id. It labels stored
  // argument 0, the last parameter, so any index arguments come before the value.
  m_named[0] = DISPID_PROPERTYPUT;
  bool ok = Invoke(id, DISPATCH_PROPERTYPUT, nullptr, false);
  // The put label must not reach the next call. The arguments themselves stay for the caller to
  // free.
  m_named.clear();
  return ok;
}

// The two put helpers set up their own argument and take it away again, so a
// following get does not pass it along.
bool CVxDispatch::PutPropertyLong(const WCHAR* name, LONG value) {
  SetArgCount(1);
  SetArgLong(&value, 0, 0);
  bool ok = PutProperty(name);
  FreeArgs();
  return ok;
}

bool CVxDispatch::PutPropertyString(const WCHAR* name, BSTR text) {
  // A null text sends the arguments the caller has already set and leaves them in the list
  // afterwards.
  if (text) {
    SetArgCount(1);
    SetArgString(&text, 0, 0);
  }
  bool ok = PutProperty(name);
  if (text) FreeArgs();
  return ok;
}

bool CVxDispatch::GetProperty(const WCHAR* name, VARIANT* out) {
  DISPID id = 0;
  if (!GetDispId(name, id)) return false;
  return Invoke(id, DISPATCH_PROPERTYGET, out, true);
}

bool CVxDispatch::GetPropertyAs(const WCHAR* name, VARTYPE vt, VARIANT& value) {
  VariantInit(&value);
  VARIANT raw;
  VariantInit(&raw);
  bool ok = GetProperty(name, &raw);
  // Text must already be a BSTR, so a number is refused rather than formatted. Other types are
  // converted: a VT_I2 of 5 read as VT_I4 gives 5.
  if (ok) ok = vt == VT_BSTR ? SUCCEEDED(VariantCopy(&value, &raw)) && raw.vt == VT_BSTR
                             : SUCCEEDED(VariantChangeType(&value, &raw, 0, vt));
  VariantClear(&raw);
  if (!ok) {
    // The get itself may have succeeded and only the type check or conversion failed; m_hrLast
    // must not report success then.
    if (SUCCEEDED(m_hrLast)) m_hrLast = E_FAIL;
    VariantClear(&value);
  }
  return ok;
}

bool CVxDispatch::GetPropertyInt(const WCHAR* name, int& out) {
  VARIANT v;
  out = 0;
  if (!GetPropertyAs(name, VT_I4, v)) return false;
  out = v.lVal;
  VariantClear(&v);
  return true;
}

bool CVxDispatch::GetPropertyLong(const WCHAR* name, LONG& out) {
  VARIANT v;
  out = 0;
  if (!GetPropertyAs(name, VT_I4, v)) return false;
  out = v.lVal;
  VariantClear(&v);
  return true;
}

bool CVxDispatch::GetPropertyBSTR(const WCHAR* name, BSTR& out) {
  VARIANT v;
  out = nullptr;
  if (!GetPropertyAs(name, VT_BSTR, v)) return false;
  out = v.bstrVal;  // the caller's now
  return true;
}

bool CVxDispatch::GetPropertyText(const WCHAR* name, CstrBuf& out) {
  BSTR text = nullptr;
  out.Empty();
  if (!GetPropertyBSTR(name, text)) return false;
  // SetText receives the text before the BSTR is freed; a null BSTR counts as empty text and still
  // succeeds.
  out.SetText(text ? text : u"");
  SysFreeString(text);
  return true;
}

bool CVxDispatch::CallByDispId(DISPID id, VARIANT* out) {
  // Both flags together let one id reach either a method or a readable property, as some objects
  // expose a member as one or the other.
  return Invoke(id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, out, true);
}
