// The IDispatch half of the test doubles: no type information, and either
// no names at all or the names the data connection asks every connector for.
#pragma once

#include "platform/com/ComObject.h"

namespace connectortest {

// What the data connection asks of every connector outside the database kinds,
// late-bound by name: ConnOpen (the state, open at once), ConnTest (open), InitScreens.
HRESULT ConnectorNames(LPOLESTR* names, DISPID* id);
HRESULT ConnectorInvoke(DISPID id, DISPPARAMS* p);

template <class I>
struct NoTypeInfo : I {
  using InterfaceType = I;
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
};

template <class I>
struct NoNames : NoTypeInfo<I> {
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

template <class I>
struct ConnectorNamed : NoTypeInfo<I> {
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* id) override {
    return ConnectorNames(names, id);
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    return ConnectorInvoke(id, p);
  }
};

}  // namespace connectortest
