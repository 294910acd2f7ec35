/*
 * Loads a double's shared library at run time and routes its entry points to an object the test
 * owns. Each library has one process-wide Slot with the dlopen handle and the implementation:
 * Install fills it, Remove empties it, and the exported functions fetch the implementation through
 * CurrentCoredll or CurrentCellCore on each call. The base-class methods answer whatever a test
 * does not override.
 */
#include "platform/device/Doubles.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

namespace vx::device {

DWORD CoredllDouble::RasEnumConnections(LPRASCONN, LPDWORD, LPDWORD count) {
  if (count) *count = 0;
  return 0;
}
DWORD CoredllDouble::RasDial(LPRASDIALPARAMS, LPHRASCONN) { return RASBASE + 23; }  // no such phone-book entry
DWORD CoredllDouble::RasGetConnectStatus(HRASCONN, LPRASCONNSTATUS) { return ERROR_INVALID_HANDLE; }
DWORD CoredllDouble::RasHangUp(HRASCONN) { return 0; }
DWORD CoredllDouble::RasEnumEntries(LPRASENTRYNAME, LPDWORD, LPDWORD count) {
  if (count) *count = 0;
  return 0;
}
BOOL CoredllDouble::SipGetCurrentIM(CLSID*) { return FALSE; }
int CoredllDouble::SipEnumIM(IMENUMPROC) { return 0; }
BOOL CoredllDouble::SipSetCurrentIM(CLSID*) { return FALSE; }
BOOL CoredllDouble::SipShowIM(DWORD) { return TRUE; }

HRESULT CellCoreDouble::ConnMgrEnumDestinations(int, CONNMGR_DESTINATION_INFO*) { return E_FAIL; }
HRESULT CellCoreDouble::ConnMgrConnectionStatus(HANDLE, DWORD*) { return E_FAIL; }
HRESULT CellCoreDouble::ConnMgrReleaseConnection(HANDLE, LONG) { return S_OK; }
HRESULT CellCoreDouble::ConnMgrEstablishConnectionSync(CONNMGR_CONNECTIONINFO*, HANDLE*, DWORD, DWORD*) {
  return E_FAIL;
}

namespace {

struct Slot {
  std::mutex lock;
  void* library = nullptr;
  // Atomic because the entry points read it without taking `lock`, which Install holds throughout
  // dlopen.
  std::atomic<void*> impl{nullptr};
};
Slot& CoredllSlot() {
  static Slot* s = new Slot;
  return *s;
}
Slot& CellCoreSlot() {
  static Slot* s = new Slot;
  return *s;
}

// The doubles are built beside this library, in doubles/<variant>/.
std::string DoubleFile(const char* name, const char* variant) {
  Dl_info info{};
  // The address of this very function leads to the file that contains it. If that is
  // /opt/app/libmain.so, name "Coredll" with variant "full" gives
  // /opt/app/doubles/full/libCoredll.so.
  if (!dladdr(reinterpret_cast<void*>(&DoubleFile), &info) || !info.dli_fname) return {};
  std::string self = info.dli_fname;
  size_t slash = self.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : self.substr(0, slash);
  return folder + "/doubles/" + variant + "/lib" + name + ".so";
}

void Remove(Slot& s) {
  std::lock_guard<std::mutex> g(s.lock);
  // Cleared before dlclose, which drops just one reference: the file may stay loaded, and its
  // entry points must then find null rather than an object the test may destroy.
  s.impl = nullptr;
  if (s.library) dlclose(s.library);
  s.library = nullptr;
}

bool Install(Slot& s, void* impl, const char* name, const char* variant) {
  Remove(s);
  if (!impl || !variant || std::string(variant).find('/') != std::string::npos) return false;
  std::string file = DoubleFile(name, variant);
  if (file.empty()) return false;
  std::lock_guard<std::mutex> g(s.lock);
  // Set before loading, so an entry point reached as soon as the file is loaded finds its
  // implementation; a failed load takes it back.
  s.impl = impl;
  s.library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!s.library) s.impl = nullptr;
  return s.library != nullptr;
}

}  // namespace

bool InstallCoredll(CoredllDouble* impl, const char* variant) { return Install(CoredllSlot(), impl, "Coredll", variant); }
void RemoveCoredll() { Remove(CoredllSlot()); }
bool InstallCellCore(CellCoreDouble* impl, const char* variant) {
  return Install(CellCoreSlot(), impl, "CellCore", variant);
}
void RemoveCellCore() { Remove(CellCoreSlot()); }

CoredllDouble* CurrentCoredll() { return static_cast<CoredllDouble*>(CoredllSlot().impl.load()); }
CellCoreDouble* CurrentCellCore() { return static_cast<CellCoreDouble*>(CellCoreSlot().impl.load()); }

}  // namespace vx::device
