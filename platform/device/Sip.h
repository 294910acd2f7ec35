// The soft input panel functions of the system library "Coredll.dll", looked
// up by name (SipGetCurrentIM, SipEnumIM, SipSetCurrentIM, SipShowIM). Linux
// has no soft input panel: the library does not load, and callers take their
// path for a device without one.
#pragma once

#include "platform/base/WinTypes.h"
#include "platform/com/Guid.h"

#define SIPF_OFF 0x00000000
#define SIPF_ON 0x00000001

// One installed input method, as SipEnumIM reports it.
struct IMENUMINFO {
  WCHAR szName[MAX_PATH];
  CLSID clsid;
};
typedef IMENUMINFO* PIMENUMINFO;

// Returns nonzero to go on enumerating.
typedef int (*IMENUMPROC)(IMENUMINFO* info);

typedef BOOL (*PFN_SipGetCurrentIM)(CLSID* clsid);
typedef int (*PFN_SipEnumIM)(IMENUMPROC proc);
typedef BOOL (*PFN_SipSetCurrentIM)(CLSID* clsid);
typedef BOOL (*PFN_SipShowIM)(DWORD flags);
