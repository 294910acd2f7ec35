// Methods whose work is not built yet: procedure and table calls, schema
// browsing, transaction queues, logs, import and export, and the list form of
// a query. Each answers E_NOTIMPL and clears nothing, so a caller can tell it
// apart from a call that ran.
#include "localdb/CioDB.h"

STDMETHODIMP CioDB::CallEmbedded(BSTR, SAFEARRAY**, SAFEARRAY**, LONG, BSTR, IDispatch*, VARIANT_BOOL*) { return E_NOTIMPL; }

STDMETHODIMP CioDB::CallSP(BSTR, BSTR, VARIANT_BOOL, SAFEARRAY**, BSTR*, BSTR*, VARIANT*, IDispatch*) { return E_NOTIMPL; }

STDMETHODIMP CioDB::CallSQL(BSTR, BSTR, VARIANT_BOOL, SAFEARRAY**, SAFEARRAY**, BSTR*, LONG, BSTR, IDispatch*, VARIANT_BOOL*) { return E_NOTIMPL; }

STDMETHODIMP CioDB::GetProcedures(BSTR, BSTR, BSTR, IDispatch*) { return E_NOTIMPL; }

STDMETHODIMP CioDB::GetProcedureSchema(BSTR, BSTR, BSTR, BSTR, BSTR*, SAFEARRAY**) { return E_NOTIMPL; }

STDMETHODIMP CioDB::GetProcOpts(IDispatch*) { return E_NOTIMPL; }

STDMETHODIMP CioDB::GetProcOptSchema(BSTR, BSTR, BSTR*, SAFEARRAY**) { return E_NOTIMPL; }

STDMETHODIMP CioDB::GetTables(BSTR, BSTR, BSTR, BSTR, IDispatch*) { return E_NOTIMPL; }

STDMETHODIMP CioDB::GetTableSchema(BSTR, BSTR, BSTR, BSTR, BSTR*, SAFEARRAY**) { return E_NOTIMPL; }

STDMETHODIMP CioDB::IndexCatalogs(BSTR*) { return E_NOTIMPL; }

STDMETHODIMP CioDB::IndexTables(BSTR, BSTR, IDispatch*) { return E_NOTIMPL; }

STDMETHODIMP CioDB::SelectList(BSTR, LONG, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, BSTR*, BSTR*, IDispatch*) { return E_NOTIMPL; }

STDMETHODIMP CioDB::StoredProc(BSTR, LONG, VARIANT_BOOL, LONG, SAFEARRAY**, IDispatch**, IDispatch*, VARIANT_BOOL*) { return E_NOTIMPL; }

STDMETHODIMP CioDB::tmLogSQL(LONG, BSTR, BSTR, IDispatch*, VARIANT_BOOL*) { return E_NOTIMPL; }

STDMETHODIMP CioDB::xpShowLog(LONG, BSTR, BSTR, IDispatch*) { return E_NOTIMPL; }
