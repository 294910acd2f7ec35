// The dial-up (RAS) functions of the system library "Coredll.dll", looked up
// by name. Linux has no RAS: the library does not load, and callers take their
// path for a device without dial-up networking. The structures carry their
// own size in dwSize; callers set it from sizeof.
#pragma once

#include "platform/base/WinTypes.h"

#define RAS_MaxEntryName 20
#define RAS_MaxPhoneNumber 128
#define RAS_MaxCallbackNumber 48
#define RAS_MaxDeviceType 16
#define RAS_MaxDeviceName 32
#define UNLEN 256
#define PWLEN 256
#define DNLEN 15

struct HRASCONN__;
typedef HRASCONN__* HRASCONN;
typedef HRASCONN* LPHRASCONN;

struct RASCONN {
  DWORD dwSize;
  HRASCONN hrasconn;
  WCHAR szEntryName[RAS_MaxEntryName + 1];
};
typedef RASCONN* LPRASCONN;

struct RASENTRYNAME {
  DWORD dwSize;
  WCHAR szEntryName[RAS_MaxEntryName + 1];
};
typedef RASENTRYNAME* LPRASENTRYNAME;

struct RASDIALPARAMS {
  DWORD dwSize;
  WCHAR szEntryName[RAS_MaxEntryName + 1];
  WCHAR szPhoneNumber[RAS_MaxPhoneNumber + 1];
  WCHAR szCallbackNumber[RAS_MaxCallbackNumber + 1];
  WCHAR szUserName[UNLEN + 1];
  WCHAR szPassword[PWLEN + 1];
  WCHAR szDomain[DNLEN + 1];
};
typedef RASDIALPARAMS* LPRASDIALPARAMS;

// Connection states (RASCONNSTATUS::rasconnstate).
#define RASCS_PAUSED 0x1000
#define RASCS_DONE 0x2000
#define RASCS_Interactive RASCS_PAUSED
#define RASCS_Connected RASCS_DONE
#define RASCS_Disconnected (RASCS_DONE + 1)

struct RASCONNSTATUS {
  DWORD dwSize;
  DWORD rasconnstate;
  DWORD dwError;
  WCHAR szDeviceType[RAS_MaxDeviceType + 1];
  WCHAR szDeviceName[RAS_MaxDeviceName + 1];
};
typedef RASCONNSTATUS* LPRASCONNSTATUS;

// RAS error codes run from 600 to 752; 0 is success.
#define RASBASE 600
#define RASBASEEND (RASBASE + 152)

typedef DWORD (*PFN_RasEnumConnections)(LPRASCONN conns, LPDWORD bytes, LPDWORD count);
typedef DWORD (*PFN_RasDial)(void* extensions, LPWSTR phoneBook, LPRASDIALPARAMS params, DWORD notifierType,
                             LPVOID notifier, LPHRASCONN conn);
typedef DWORD (*PFN_RasGetConnectStatus)(HRASCONN conn, LPRASCONNSTATUS status);
typedef DWORD (*PFN_RasHangUp)(HRASCONN conn);
typedef DWORD (*PFN_RasEnumEntries)(LPWSTR reserved, LPWSTR phoneBook, LPRASENTRYNAME entries, LPDWORD bytes,
                                    LPDWORD count);
