// Entry points of the device-management library (libVexloMdm.so,
// "VexloMdm.dll" to the node): Execute and Release for the node's requests,
// and the four entries of the installer's setup-library interface. The one
// session lives as long as the library is loaded.
#include <memory>

#include "common/CbyteBuf.h"
#include "data/CDBConn.h"
#include "mdm/CmdmInstaller.h"
#include "mdm/CmdmProgress.h"
#include "mdm/CmdmSession.h"
#include "platform/com/Activation.h"

#define VX_EXPORT extern "C" [[gnu::visibility("default")]]

namespace {

// The desktop build of the data layer, named before any request is served.
[[gnu::constructor]] void AttachProcess() { CDBConn::SetBuild(CDBBuild::kDesktop); }

// The library's one session.
CmdmSession& Session() {
  static CmdmSession session;
  return session;
}

// The installations of this load show the progress popup; it stays with its
// last text until the library is released.
CmdmSession& SessionWithPopup() {
  if (!Session().HasProgress()) Session().SetProgress(std::make_unique<CmdmProgressPopup>());
  return Session();
}

}  // namespace

VX_EXPORT BOOL Execute(const BYTE* request, LONG length, SAFEARRAY** reply) {
  if (!reply) return FALSE;
  CbyteBuf bytes;
  if (request && length > 0) bytes.AttachBuffer(const_cast<BYTE*>(request), length, length);
  // The node's thread already lives in its own apartment (RPC_E_CHANGED_MODE):
  // the request then runs there and the apartment is left as it was.
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const bool ok = SessionWithPopup().Dispatch(bytes, reply);
  if (hr == S_OK || hr == S_FALSE) CoUninitialize();
  return ok ? TRUE : FALSE;
}

// The node frees the library after this: its window goes first, on the
// thread that made it.
VX_EXPORT void Release() { Session().EndLoad(); }

VX_EXPORT int Install_Init(HWND, BOOL, BOOL, LPCWSTR) { return 0; }

VX_EXPORT int Install_Exit(HWND, LPCWSTR installFolder, WORD failedFolders, WORD failedFiles, WORD failedKeys,
                           WORD failedValues, WORD failedShortcuts) {
  const WORD failures[5] = {failedFolders, failedFiles, failedKeys, failedValues, failedShortcuts};
  const int result = InstallExit(SessionWithPopup(), installFolder, failures);
  Session().EndLoad();  // the installer calls no Release
  return result;
}

VX_EXPORT int Uninstall_Init(HWND, LPCWSTR) { return 0; }

VX_EXPORT int Uninstall_Exit(HWND) { return 0; }
