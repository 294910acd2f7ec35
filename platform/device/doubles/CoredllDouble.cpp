// The test double of the system library's RAS and soft input panel entry
// points: each forwards to the implementation a test installed (Doubles.h).
// Variants leave entry points out (VX_OMIT_...), as some devices' libraries do.
#include "platform/device/Doubles.h"

#define VX_EXPORT extern "C" __attribute__((visibility("default")))

using vx::device::CurrentCoredll;

#ifndef VX_OMIT_RASENUMCONNECTIONS
VX_EXPORT DWORD RasEnumConnections(LPRASCONN conns, LPDWORD bytes, LPDWORD count) {
  auto* d = CurrentCoredll();
  return d ? d->RasEnumConnections(conns, bytes, count) : ERROR_INVALID_FUNCTION;
}
#endif

#ifndef VX_OMIT_RASDIAL
VX_EXPORT DWORD RasDial(void*, LPWSTR, LPRASDIALPARAMS params, DWORD notifierType, LPVOID notifier, LPHRASCONN conn) {
  auto* d = CurrentCoredll();
  // Only synchronous dialling is played.
  if (!d || notifierType != 0 || notifier) return ERROR_INVALID_FUNCTION;
  return d->RasDial(params, conn);
}
#endif

#ifndef VX_OMIT_RASGETCONNECTSTATUS
VX_EXPORT DWORD RasGetConnectStatus(HRASCONN conn, LPRASCONNSTATUS status) {
  auto* d = CurrentCoredll();
  return d ? d->RasGetConnectStatus(conn, status) : ERROR_INVALID_FUNCTION;
}
#endif

VX_EXPORT DWORD RasHangUp(HRASCONN conn) {
  auto* d = CurrentCoredll();
  return d ? d->RasHangUp(conn) : ERROR_INVALID_FUNCTION;
}

VX_EXPORT DWORD RasEnumEntries(LPWSTR, LPWSTR, LPRASENTRYNAME entries, LPDWORD bytes, LPDWORD count) {
  auto* d = CurrentCoredll();
  return d ? d->RasEnumEntries(entries, bytes, count) : ERROR_INVALID_FUNCTION;
}

VX_EXPORT BOOL SipGetCurrentIM(CLSID* clsid) {
  auto* d = CurrentCoredll();
  return d ? d->SipGetCurrentIM(clsid) : FALSE;
}

VX_EXPORT int SipEnumIM(IMENUMPROC proc) {
  auto* d = CurrentCoredll();
  return d ? d->SipEnumIM(proc) : 0;
}

VX_EXPORT BOOL SipSetCurrentIM(CLSID* clsid) {
  auto* d = CurrentCoredll();
  return d ? d->SipSetCurrentIM(clsid) : FALSE;
}

#ifndef VX_OMIT_SIPSHOWIM
VX_EXPORT BOOL SipShowIM(DWORD flags) {
  auto* d = CurrentCoredll();
  return d ? d->SipShowIM(flags) : FALSE;
}
#endif
