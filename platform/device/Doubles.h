// Test doubles of the device libraries that Linux lacks. A double is a real
// library file, "Coredll.dll" or "CellCore.dll", built in a folder of its own
// (never beside a program), whose entry points forward to an implementation
// the test supplies. Installing it loads that file, so that the system's own
// LoadLibraryW of the bare name finds the library already loaded and
// GetProcAddress finds the entry points of the chosen variant; removing it
// unloads the file once the system has freed it too. Without a double the
// libraries are absent, as on Linux.
//
// Variants lack entry points, for devices whose library does:
//   Coredll:  "full", "nosipshow" (no SipShowIM), "nodial" (no RasDial),
//             "noenumconn" (no RasEnumConnections), "nostatus" (no RasGetConnectStatus)
//   CellCore: "full", "nosync" (no ConnMgrEstablishConnectionSync),
//             "nostatus" (no ConnMgrConnectionStatus)
#pragma once

#include "platform/device/ConnMgr.h"
#include "platform/device/Ras.h"
#include "platform/device/Sip.h"

namespace vx::device {

// The parts of the system library a device may lack. The defaults answer as a
// library with no entries, no connections and no input methods.
class CoredllDouble {
 public:
  virtual ~CoredllDouble() = default;
  virtual DWORD RasEnumConnections(LPRASCONN conns, LPDWORD bytes, LPDWORD count);
  virtual DWORD RasDial(LPRASDIALPARAMS params, LPHRASCONN conn);
  virtual DWORD RasGetConnectStatus(HRASCONN conn, LPRASCONNSTATUS status);
  virtual DWORD RasHangUp(HRASCONN conn);
  virtual DWORD RasEnumEntries(LPRASENTRYNAME entries, LPDWORD bytes, LPDWORD count);
  virtual BOOL SipGetCurrentIM(CLSID* clsid);
  virtual int SipEnumIM(IMENUMPROC proc);
  virtual BOOL SipSetCurrentIM(CLSID* clsid);
  virtual BOOL SipShowIM(DWORD flags);
};

class CellCoreDouble {
 public:
  virtual ~CellCoreDouble() = default;
  virtual HRESULT ConnMgrEnumDestinations(int index, CONNMGR_DESTINATION_INFO* info);
  virtual HRESULT ConnMgrConnectionStatus(HANDLE connection, DWORD* status);
  virtual HRESULT ConnMgrReleaseConnection(HANDLE connection, LONG cache);
  virtual HRESULT ConnMgrEstablishConnectionSync(CONNMGR_CONNECTIONINFO* info, HANDLE* connection, DWORD timeout,
                                                 DWORD* status);
};

// `impl` is not owned and must live until the double is removed. False when
// the variant's library file is missing or does not load (a double already
// installed is removed first).
bool InstallCoredll(CoredllDouble* impl, const char* variant = "full");
void RemoveCoredll();
bool InstallCellCore(CellCoreDouble* impl, const char* variant = "full");
void RemoveCellCore();

// For the doubles' library files: the implementation installed now, or null.
CoredllDouble* CurrentCoredll();
CellCoreDouble* CurrentCellCore();

// Installs on construction and removes on destruction.
class ScopedCoredll {
 public:
  ScopedCoredll(CoredllDouble* impl, const char* variant = "full") : m_ok(InstallCoredll(impl, variant)) {}
  ~ScopedCoredll() { RemoveCoredll(); }
  ScopedCoredll(const ScopedCoredll&) = delete;
  ScopedCoredll& operator=(const ScopedCoredll&) = delete;
  bool Installed() const { return m_ok; }

 private:
  bool m_ok;
};

class ScopedCellCore {
 public:
  ScopedCellCore(CellCoreDouble* impl, const char* variant = "full") : m_ok(InstallCellCore(impl, variant)) {}
  ~ScopedCellCore() { RemoveCellCore(); }
  ScopedCellCore(const ScopedCellCore&) = delete;
  ScopedCellCore& operator=(const ScopedCellCore&) = delete;
  bool Installed() const { return m_ok; }

 private:
  bool m_ok;
};

}  // namespace vx::device
