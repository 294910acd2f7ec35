// The Connection Manager of "CellCore.dll", looked up by name. Linux has none:
// the library does not load, and callers fall back to dial-up or to no link
// set-up at all.
#pragma once

#include "platform/base/WinTypes.h"
#include "platform/com/Guid.h"

#define CONNMGR_MAX_DESC 128

struct CONNMGR_DESTINATION_INFO {
  GUID guid;
  WCHAR szDescription[CONNMGR_MAX_DESC];
  BOOL fSecure;
};

// dwParams tells which optional members hold a value: guidDestNet counts only when
// CONNMGR_PARAM_GUIDDESTNET is set. The caller fills cbSize with the structure's size.
struct CONNMGR_CONNECTIONINFO {
  DWORD cbSize;
  DWORD dwParams;
  DWORD dwFlags;
  DWORD dwPriority;
  BOOL bExclusive;
  BOOL bDisabled;
  GUID guidDestNet;
  HWND hWnd;
  UINT uMsg;
  LPARAM lParam;
  ULONG ulMaxCost;
  ULONG ulMinRcvBw;
  ULONG ulMaxConnLatency;
};

#define CONNMGR_PARAM_GUIDDESTNET 0x1
#define CONNMGR_PRIORITY_USERINTERACTIVE 0x08000

// Connection states.
#define CONNMGR_STATUS_UNKNOWN 0x00
// The high hex digit groups the states: 0x1_ connected, 0x2_ not connected, 0x4_ connecting, 0x8_
// disconnecting. WAITINGFORPATH (0x25) and WAITINGFORPHONE (0x26) fall in the 0x2_ group despite
// their names, so a range test for 0x4_ misses them.
#define CONNMGR_STATUS_CONNECTED 0x10
#define CONNMGR_STATUS_DISCONNECTED 0x20
#define CONNMGR_STATUS_CONNECTIONFAILED 0x21
#define CONNMGR_STATUS_CONNECTIONCANCELED 0x22
#define CONNMGR_STATUS_CONNECTIONDISABLED 0x23
#define CONNMGR_STATUS_NOPATHTODESTINATION 0x24
#define CONNMGR_STATUS_WAITINGFORPATH 0x25
#define CONNMGR_STATUS_WAITINGFORPHONE 0x26
#define CONNMGR_STATUS_WAITINGCONNECTION 0x40
#define CONNMGR_STATUS_WAITINGFORRESOURCE 0x41
#define CONNMGR_STATUS_WAITINGFORNETWORK 0x42
#define CONNMGR_STATUS_WAITINGDISCONNECTION 0x80
#define CONNMGR_STATUS_WAITINGCONNECTIONABORT 0x81

// These types must match the entry points in doubles/CellCoreDouble.cpp parameter for parameter: a
// function looked up by name is cast to its type, and the compiler cannot notice a difference.
typedef HRESULT (*PFN_ConnMgrEnumDestinations)(int index, CONNMGR_DESTINATION_INFO* info);
typedef HRESULT (*PFN_ConnMgrConnectionStatus)(HANDLE connection, DWORD* status);
typedef HRESULT (*PFN_ConnMgrReleaseConnection)(HANDLE connection, LONG cache);
typedef HRESULT (*PFN_ConnMgrEstablishConnectionSync)(CONNMGR_CONNECTIONINFO* info, HANDLE* connection,
                                                      DWORD timeout, DWORD* status);
