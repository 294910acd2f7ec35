/*
 * Finishes an installation on the device. InstallExit first logs the failures the installer marked
 * and returns 1 if there are some; otherwise the install mode from the registry decides whether
 * the session installs a waiting data file or the node program is restarted. The install folder
 * must be in g_strInstallDir before the restart, since the node's path is built from it.
 */
#include "mdm/CmdmInstaller.h"

#include "common/CioFile.h"
#include "common/CmCommon.h"
#include "common/CmIPC.h"
#include "mdm/MdmWindows.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Process.h"
#include "platform/registry/Registry.h"

namespace {

constexpr const WCHAR* kRegistryKey = u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile";

// InstallMode as a number; -1 when the value cannot be read.
int InstallMode() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRegistryKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
  WCHAR text[101] = {};
  // The size counts bytes: 200 are 100 characters of two bytes, one fewer than the buffer holds,
  // so text[100] stays free for the terminator a registry string may lack.
  DWORD type = 0, size = 200;
  const LONG rc = RegQueryValueExW(key, u"InstallMode", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return -1;
  text[100] = 0;
  int mode = 0;
  // Reads leading digits: "12x" gives 12, and text that starts with no digit gives 0, the same as
  // mode 0. The bound ends the loop at 999999 at the latest, before an int could overflow.
  for (const WCHAR* p = text; *p >= u'0' && *p <= u'9' && mode < 100000; ++p) mode = mode * 10 + (*p - u'0');
  return mode;
}

}  // namespace

int InstallExit(CmdmSession& session, const WCHAR* installFolder, const WORD failures[5]) {
  static const WCHAR* const kTexts[5] = {
      u"There was an error creating one or more subdirectories.",
      u"There was an error copying one or more files.",
      u"There was an error creating one or more registry keys.",
      u"There was an error creating one or more registry values.",
      u"There was an error creating one or more shortcuts.",
  };
  bool failed = false;
  for (int i = 0; i < 5; ++i) {
    if (!failures[i]) continue;
    CmErrorInfo info;
    info.AddDescription(u"Vexlo MDM installation error.");
    info.AddDescription(kTexts[i]);
    g_IPC.LogError(info);
    failed = true;
  }
  if (failed) return 1;
  const int mode = InstallMode();
  g_strInstallDir.SetText(installFolder ? installFolder : u"");
  if (mode == 0 && !FindWindowW(nullptr, mdm::kNodeWindowTitle)) {
    CstrBuf pending(u"%USERDATA%\\Vexlo5\\Temp\\dataexports.bdf");
    CioFile::ExpandPath(pending);
    CbyteBuf request;
    request.WriteByte(mdm::kInstallBdf);
    request.WriteString(pending.GetText());
    SAFEARRAY* reply = nullptr;
    session.Dispatch(request, &reply);
    if (reply) SafeArrayDestroy(reply);
    CioFile::DeleteFile(pending.GetText());
  }
  if (mode == 1) {
    CstrBuf node;
    node.BuildPath(false, g_strInstallDir.GetText(), u"VexloNode.exe");
    StopNodeProgram();
    StartNodeProgram(node.GetText());
  }
  EnsureDeviceGuid();
  return 0;
}

bool StopNodeProgram() {
  HWND node = FindWindowW(nullptr, mdm::kNodeWindowTitle);
  if (node) {
    // Posting returns at once, so the pause gives the node time to act on the message. Whether its
    // window has gone is not checked, and the result is true either way.
    PostNodeMessage(node, 0, 0, 0);
    Sleep(2000);
  }
  return true;
}

bool StartNodeProgram(const WCHAR* path) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  CstrBuf quoted(u"\"");
  quoted.Append(path);
  quoted.AppendChar(u'"');
  if (!CreateProcessW(quoted.GetText(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info) &&
      !CreateProcessW(path, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    CmErrorInfo record;
    CstrBuf reason;
    reason.AppendInt(static_cast<LONG>(GetLastError()));
    record.AddDetail(u"The VxMDM process could not be started", path, false);
    record.AddDetail(u"Reason", reason.GetText(), false);
    g_IPC.LogError(record);
    return false;
  }
  // Closing the handles does not end the node, which runs on by itself.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

void EnsureDeviceGuid() {
  CstrBuf ini(u"%USERDATA%\\Vexlo5\\Client.ini"), guid;
  CioFile::ExpandPath(ini);
  g_Common.GetDeviceGuid(ini.GetText(), guid);
}
