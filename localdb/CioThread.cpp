/*
 * Stores the owner's details given to Init and passes them on to the connections that NewConn
 * creates, so Init has to come first. NewConn checks its arguments, creates the ioDB object, hands
 * it to the caller, adds the connection's own reference and then initialises it.
 */
#include "localdb/CioThread.h"

#include "common/Check.h"
#include "common/CmDynArray.h"
#include "localdb/CioDB.h"

STDMETHODIMP CioThread::Init(LONGLONG hServer, LONGLONG hOwner, BSTR sWndId, LONG iOwnerType) {
  try {
    m_hServer = hServer;
    m_hOwner = hOwner;
    m_nOwnerType = iOwnerType;
    m_strWndId.SetText(sWndId ? sWndId : u"");
  } catch (...) {
    vx::LogCaught(u"CioThread::Init");
  }
  return S_OK;
}

STDMETHODIMP CioThread::NewConn(LONG iSource, LONG iItemId, BSTR sProps, LONGLONG* phMsgId, IDispatch** pDispatch) {
  // The unsigned comparison also rejects negative numbers: -1 becomes 4294967295, which is above
  // 254.
  if (static_cast<ULONG>(iSource) > static_cast<ULONG>(kMaxSource) || !pDispatch) return E_FAIL;
  CmDynArray da;
  int kind = da.GetGroupInt(sProps ? sProps : u"", 1, 0);
  if (kind != 2 && kind != 3) return E_FAIL;
  try {
    *pDispatch = nullptr;
    IioDB* db = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ioDB, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IioDB,
                                reinterpret_cast<void**>(&db))) ||
        !db)
      return E_FAIL;
    *pDispatch = db;
    // The connection keeps itself alive until its window ends; the caller holds the other reference.
    if (auto* conn = dynamic_cast<CioDB*>(db)) conn->KeepAlive();
    LONG window = 0;
    // The object is already in the caller's hands, so a failing result here still leaves the
    // caller a reference to release.
    HRESULT hr = db->Init(static_cast<LONG>(m_hServer), static_cast<LONG>(m_hOwner), m_strWndId.GetBSTR(),
                          m_nOwnerType, iSource, iItemId, sProps, &window);
    if (phMsgId) *phMsgId = window;
    return hr;
  } catch (...) {
    return S_OK;
  }
}
