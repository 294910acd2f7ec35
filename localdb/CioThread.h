// The connector object of the local database library (class ioThread): the
// engine makes one per library, tells it once where connections report
// (Init), and asks it for one ioDB per database connection (NewConn). It has
// no thread or lock of its own and keeps no reference to the connections.
#pragma once

#include "common/CstrBuf.h"
#include "interfaces/IioDB.h"
#include "platform/com/Com.h"

class CioThread : public vx::ComObject<CioThread, vx::DispatchImpl<CioThread, IioThread>> {
 public:
  static const vx::DispInterface kDispInterface;
  static constexpr LONG kMaxSource = 254;

  STDMETHODIMP Init(LONGLONG hServer, LONGLONG hOwner, BSTR sWndId, LONG iOwnerType) override;
  STDMETHODIMP NewConn(LONG iSource, LONG iItemId, BSTR sProps, LONGLONG* phMsgId, IDispatch** pDispatch) override;

 private:
  LONGLONG m_hServer = 0;
  LONGLONG m_hOwner = 0;
  LONG m_nOwnerType = 0;
  CstrBuf m_strWndId;
};

// The library's identity: its classes and type library.
namespace vx_localdb {
extern const vx::TypeLibDesc kTypeLib;
extern const vx::CoClassDesc kThreadClass;
extern const vx::CoClassDesc kDBClass;
extern const vx::ClassEntry kClassEntries[2];
// The entry points' work (the module exports them under the COM names).
HRESULT RegisterServer(const WCHAR* libraryPath);
HRESULT UnregisterServer();
// The unload work of the library: the window class of its connection windows
// is withdrawn, since its window procedure leaves with the library's code.
void TerminateModule();
}  // namespace vx_localdb
