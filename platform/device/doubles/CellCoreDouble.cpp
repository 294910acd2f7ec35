// The test double of the Connection Manager entry points: each forwards to the
// implementation a test installed (Doubles.h). Variants leave entry points out.
#include "platform/device/Doubles.h"

#define VX_EXPORT extern "C" __attribute__((visibility("default")))

using vx::device::CurrentCellCore;

VX_EXPORT HRESULT ConnMgrEnumDestinations(int index, CONNMGR_DESTINATION_INFO* info) {
  auto* d = CurrentCellCore();
  return d ? d->ConnMgrEnumDestinations(index, info) : E_FAIL;
}

#ifndef VX_OMIT_CONNMGRCONNECTIONSTATUS
VX_EXPORT HRESULT ConnMgrConnectionStatus(HANDLE connection, DWORD* status) {
  auto* d = CurrentCellCore();
  return d ? d->ConnMgrConnectionStatus(connection, status) : E_FAIL;
}
#endif

VX_EXPORT HRESULT ConnMgrReleaseConnection(HANDLE connection, LONG cache) {
  auto* d = CurrentCellCore();
  return d ? d->ConnMgrReleaseConnection(connection, cache) : E_FAIL;
}

#ifndef VX_OMIT_CONNMGRESTABLISHCONNECTIONSYNC
VX_EXPORT HRESULT ConnMgrEstablishConnectionSync(CONNMGR_CONNECTIONINFO* info, HANDLE* connection, DWORD timeout,
                                                 DWORD* status) {
  auto* d = CurrentCellCore();
  return d ? d->ConnMgrEstablishConnectionSync(info, connection, timeout, status) : E_FAIL;
}
#endif
