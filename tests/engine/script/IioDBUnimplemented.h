// Every member of the database connector interface answering E_NOTIMPL, so
// that a test double overrides only the calls its test makes.
#pragma once

#include "interfaces/IioDB.h"
#include "tests/engine/script/DoubleDispatch.h"

namespace connectortest {

// Default bodies for the whole database connector interface, sitting between IioDB and a concrete
// double. A double derives through vx::ComObject, as DbDouble does, and a call it does not
// override lands here and comes back as a failed HRESULT. NoNames makes late binding fail the same
// way, so these methods are reached through the vtable rather than by name. No stub writes an
// output, frees an argument or touches the error object, so callers must test the HRESULT before
// reading results. Each override must match its IioDB declaration exactly, or the doubles stop
// compiling.
struct IioDBUnimplemented : NoNames<IioDB> {
  // DbDouble keeps this stub, so Init fails on it; its constructor takes the connection number
  // from ThreadDouble::making instead.
  STDMETHODIMP Init(LONG, LONG, BSTR, LONG, LONG, LONG, BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP BeginTrans(IDispatch*, VARIANT_BOOL, VARIANT_BOOL*) override { return E_NOTIMPL; }
  // Not interchangeable with the CallEmbedded that ErpDouble overrides: that one has an extra
  // IDispatch** for a result object after the two arrays.
  STDMETHODIMP CallEmbedded(BSTR, SAFEARRAY**, SAFEARRAY**, LONG, BSTR, IDispatch*, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP CallSP(BSTR, BSTR, VARIANT_BOOL, SAFEARRAY**, BSTR*, BSTR*, VARIANT*, IDispatch*) override { return E_NOTIMPL; }
  STDMETHODIMP CallSQL(BSTR, BSTR, VARIANT_BOOL, SAFEARRAY**, SAFEARRAY**, BSTR*, LONG, BSTR, IDispatch*, VARIANT_BOOL*) override { return E_NOTIMPL; }
  // The state stays unwritten here, so a double meant to look connected must override this, as
  // DbDouble does with kIoStateOpen.
  STDMETHODIMP ConnOpen(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP ConnTest(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP CopyRecordset(IDispatch**, BSTR*, BSTR*) override { return E_NOTIMPL; }
  // Unlike BeginTrans, commit and rollback have no success flag, so an override can report a
  // refusal only through the HRESULT or the error object.
  STDMETHODIMP CommitTrans(IDispatch*, VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP Execute(BSTR, IDispatch*) override { return E_NOTIMPL; }
  STDMETHODIMP ExportData(BSTR, BSTR, VARIANT_BOOL, LONG, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP GetConnection(IDispatch**) override { return E_NOTIMPL; }
  STDMETHODIMP GetBinaryField(BSTR, SAFEARRAY**, IDispatch*) override { return E_NOTIMPL; }
  STDMETHODIMP GetErrMsg(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP GetProcedures(BSTR, BSTR, BSTR, IDispatch*) override { return E_NOTIMPL; }
  STDMETHODIMP GetProcedureSchema(BSTR, BSTR, BSTR, BSTR, BSTR*, SAFEARRAY**) override { return E_NOTIMPL; }
  STDMETHODIMP GetProcOpts(IDispatch*) override { return E_NOTIMPL; }
  STDMETHODIMP GetProcOptSchema(BSTR, BSTR, BSTR*, SAFEARRAY**) override { return E_NOTIMPL; }
  STDMETHODIMP GetTables(BSTR, BSTR, BSTR, BSTR, IDispatch*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTableSchema(BSTR, BSTR, BSTR, BSTR, BSTR*, SAFEARRAY**) override { return E_NOTIMPL; }
  STDMETHODIMP ImportData(BSTR, LONG, BSTR, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP IndexCatalogs(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP IndexTables(BSTR, BSTR, IDispatch*) override { return E_NOTIMPL; }
  // Fails at once and posts nothing to a window, so a test that waits for a log-on answer needs an
  // override.
  STDMETHODIMP LogOn(LONG, BSTR, BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP LogOff(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP Read(BSTR, BSTR*, VARIANT_BOOL, IDispatch*) override { return E_NOTIMPL; }
  STDMETHODIMP ReleaseObjects() override { return E_NOTIMPL; }
  STDMETHODIMP RollbackTrans(IDispatch*, VARIANT_BOOL) override { return E_NOTIMPL; }
  // DbDouble overrides SelectList and SelectRS but not this one, so an array select on it still
  // fails.
  STDMETHODIMP SelectArray(BSTR, BSTR*, BSTR*, IDispatch*) override { return E_NOTIMPL; }
  STDMETHODIMP SelectList(BSTR, LONG, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, BSTR*, BSTR*, IDispatch*) override { return E_NOTIMPL; }
  STDMETHODIMP SelectRS(BSTR, IDispatch**, LONG, LONG, IDispatch*, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP SetBinaryField(BSTR, BSTR, BSTR, SAFEARRAY**, IDispatch*, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP StoredProc(BSTR, LONG, VARIANT_BOOL, LONG, SAFEARRAY**, IDispatch**, IDispatch*, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP tmAddItem(BSTR, SAFEARRAY**, LONG*, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP tmAddItemRemote(BSTR, BSTR, BSTR, SAFEARRAY**, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP tmAddStats(BSTR, LONG, LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
  STDMETHODIMP tmCheckItems(BSTR) override { return E_NOTIMPL; }
  // The count is not zeroed: a caller that passes in 5 still reads 5 afterwards, which must not be
  // taken for a real count.
  STDMETHODIMP tmCountItems(BSTR, BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP tmCreateLogs(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP tmCreateQueue(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP tmDeleteItems(BSTR, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP tmDelImport(BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP tmGetControl(BSTR, LONG*, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP tmGetImports(BSTR, SAFEARRAY**) override { return E_NOTIMPL; }
  // The array pointer is left as passed, so an array the caller already held is still the caller's
  // to destroy.
  STDMETHODIMP tmGetItem(LONG*, BSTR, SAFEARRAY**, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP tmGetItems(BSTR, SAFEARRAY**, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP tmGetStatus(BSTR, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP tmLogSQL(LONG, BSTR, BSTR, IDispatch*, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP tmLogTransaction(LONG, BSTR, BSTR, BSTR, SAFEARRAY**, IDispatch*, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP tmMoveItems(BSTR, BSTR, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
  // DbDouble overrides this and tmMoveQueueDest as a pair; the other tm calls, tmMoveItems among
  // them, still fail on it.
  STDMETHODIMP tmMoveQueueSource(BSTR, SAFEARRAY**, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP tmMoveQueueDest(BSTR, SAFEARRAY**, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP tmPostItem(LONG, BSTR, LONG, SAFEARRAY**, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP tmSetControl(BSTR, LONG, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP tmUpdateItem(LONG, BSTR, SAFEARRAY**, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP xpShowLog(LONG, BSTR, BSTR, IDispatch*) override { return E_NOTIMPL; }
};

}  // namespace connectortest
