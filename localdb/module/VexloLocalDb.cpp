// Entry points of the local database library (libVexloLocalDb.so,
// "VexloLocalDb.dll" to its callers): the class-object lookup, the unload
// test and the registration of the classes ioThread and ioDB; the work of
// loading and unloading it.
#include "common/CmCommon.h"
#include "data/CDBConn.h"
#include "localdb/CioThread.h"
#include "platform/kernel/Library.h"

#define VX_EXPORT extern "C" [[gnu::visibility("default")]]

namespace {

// The settings and message folders every connection's error log and type
// names use, set up once when the library is loaded, before any object.
[[gnu::constructor]] void AttachProcess() {
  CDBConn::SetBuild(CDBBuild::kLocalDb);
  g_Common.InitFolders(u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile", u"Client.ini");
  g_Common.InitLocale(0);
}

// When the library is unloaded nothing of it may stay reachable from the
// process: the window class of its connection windows goes with it.
[[gnu::destructor]] void DetachProcess() { vx_localdb::TerminateModule(); }

// The library's own file as the registry should name it.
std::u16string OwnPath() { return vx::ModuleRegistryPath(reinterpret_cast<const void*>(&OwnPath), u"VexloLocalDb.dll"); }

}  // namespace

VX_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return vx::GetClassObjectFromTable(vx_localdb::kClassEntries, clsid, riid, ppv);
}

VX_EXPORT HRESULT DllCanUnloadNow() { return vx::CanUnloadModule(); }

VX_EXPORT HRESULT DllRegisterServer() {
  return vx_localdb::RegisterServer(OwnPath().c_str());
}

VX_EXPORT HRESULT DllUnregisterServer() { return vx_localdb::UnregisterServer(); }
