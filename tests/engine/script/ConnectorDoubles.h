// Connector doubles for the data script objects' tests: connector libraries
// as the engine finds real ones (a ProgID "<library>.ioThread" under
// HKEY_CLASSES_ROOT naming a class the COM layer creates), whose connections
// answer as a real connector would: they record each call, hand back rows and
// output values, and fail on request through the caller's Err object.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "interfaces/IioDB.h"
#include "platform/com/Activation.h"
#include "platform/com/Com.h"
#include "platform/com/ComObject.h"
#include "platform/registry/Registry.h"
#include "platform/window/Window.h"
#include "tests/engine/script/IioDBUnimplemented.h"

namespace connectortest {

// Late-bound call by name; args in call order.
inline HRESULT CallByName(IDispatch* d, const char16_t* name, WORD flags, std::vector<VARIANT> args,
                          VARIANT* result = nullptr) {
  if (!d) return E_POINTER;
  std::u16string n(name);
  LPOLESTR names[1] = {n.data()};
  DISPID id = 0;
  HRESULT hr = d->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> rev(args.rbegin(), args.rend());
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS dp{rev.empty() ? nullptr : rev.data(), (flags & DISPATCH_PROPERTYPUT) ? &put : nullptr,
                static_cast<UINT>(rev.size()), (flags & DISPATCH_PROPERTYPUT) ? 1u : 0u};
  VARIANT ignored;
  VariantInit(&ignored);
  hr = d->Invoke(id, IID_NULL, 0, flags, &dp, result ? result : &ignored, nullptr, nullptr);
  VariantClear(&ignored);
  return hr;
}
inline VARIANT Long(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}
// A text argument; the caller's vector owns nothing (freed by FreeArgs).
inline VARIANT Text(const char16_t* s) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  x.bstrVal = SysAllocString(s);
  return x;
}
inline void FreeArgs(std::vector<VARIANT>& args) {
  for (VARIANT& v : args) VariantClear(&v);
}
// Adds an error to the caller's Err object as a connector does.
inline void AddError(IDispatch* err, LONG number, const char16_t* text) {
  std::vector<VARIANT> args{Long(number), Long(0), Text(text)};
  CallByName(err, u"AddError", DISPATCH_METHOD, args);
  FreeArgs(args);
}

// The message window of a connection: ends when asked to close.
HWND MakeConnectionWindow();

// Registers a class object under a connector library's ProgID for the life of the holder.
class ConnectorRegistration {
 public:
  ConnectorRegistration(const char16_t* library, REFCLSID clsid, IUnknown* factory);
  ~ConnectorRegistration();

 private:
  DWORD m_cookie = 0;
};

// A connector library object: NewConn makes one connection with the maker.
class ThreadDouble : public vx::ComObject<ThreadDouble, IioThread> {
 public:
  using Maker = std::function<IDispatch*()>;
  explicit ThreadDouble(Maker maker) : m_maker(std::move(maker)) {}
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Init(LONGLONG, LONGLONG, BSTR, LONG) override { return S_OK; }
  STDMETHODIMP NewConn(LONG, LONG, BSTR, LONGLONG* window, IDispatch** object) override {
    *window = reinterpret_cast<LONG_PTR>(MakeConnectionWindow());
    *object = m_maker();
    return S_OK;
  }

 private:
  Maker m_maker;
};

// A class factory handing out one connector library object.
class ThreadFactory : public vx::ComObject<ThreadFactory, IClassFactory> {
 public:
  explicit ThreadFactory(ThreadDouble::Maker maker) : m_maker(std::move(maker)) {}
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* t = new ThreadDouble(m_maker);
    HRESULT hr = t->QueryInterface(riid, ppv);
    t->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  ThreadDouble::Maker m_maker;
};

// A record set as the database connector hands one out.
class RecordsetDouble : public vx::ComObject<RecordsetDouble, IDispatch> {
 public:
  RecordsetDouble(std::u16string cols, std::u16string rows) : cols(std::move(cols)), rows(std::move(rows)) {}
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  std::u16string cols, rows;
};

// One database connection of the local database connector.
class DbDouble : public vx::ComObject<DbDouble, IioDBUnimplemented> {
 public:
  // The last connection made (tests read what it recorded).
  static DbDouble* last;
  DbDouble() { last = this; }
  ~DbDouble() override {
    if (last == this) last = nullptr;
  }

  STDMETHODIMP ConnOpen(LONG* state) override {
    *state = kIoStateOpen;
    return S_OK;
  }
  STDMETHODIMP ConnTest(VARIANT_BOOL* open) override {
    *open = VARIANT_TRUE;
    return S_OK;
  }
  STDMETHODIMP StoredProc(BSTR cmd, LONG type, VARIANT_BOOL prepared, LONG timeout, SAFEARRAY** params,
                          IDispatch** rs, IDispatch* err, VARIANT_BOOL* ok) override;
  STDMETHODIMP CopyRecordset(IDispatch** rs, BSTR* cols, BSTR* rows) override;
  STDMETHODIMP CallSP(BSTR cmd, BSTR method, VARIANT_BOOL isFunction, SAFEARRAY** values, BSTR* cols, BSTR* rows,
                      VARIANT* ret, IDispatch* err) override;
  STDMETHODIMP CallEmbedded(BSTR name, SAFEARRAY** schema, SAFEARRAY** params, LONG logState, BSTR logPath,
                            IDispatch* err, VARIANT_BOOL* ok) override;
  STDMETHODIMP GetBinaryField(BSTR sql, SAFEARRAY** data, IDispatch* err) override;

  std::vector<std::string> calls;  // one line per call, with what it was given
  bool failNext = false;           // the next call fails with an error through Err
  std::vector<BYTE> embeddedReply;  // the parameter blob CallEmbedded hands back (empty: unchanged)
  std::vector<BYTE> embeddedSent;   // the parameter blob CallEmbedded was given
  std::vector<BYTE> binaryField;    // GetBinaryField's answer
};

}  // namespace connectortest
