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

namespace vx::device {

// The panel, its button and the task bar have one owner in a process. A
// program's own panel owner and a loaded library's each keep their globals
// apart, so the claim lives here, once per process: the first owner holds it
// until it lets go, and a later one stands down instead of hiding or showing
// what the holder controls. Any thread.
//
// True when `owner` holds the claim now (it took it, or already held it).
bool ClaimInputPanel(const void* owner);
// Lets go; nothing unless `owner` holds the claim.
void ReleaseInputPanel(const void* owner);

}  // namespace vx::device
