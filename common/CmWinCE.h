// Which platform and processor this build runs on, and where the per-platform
// installation files of the client and the node program lie under the install
// folder (the connection hello names them; upgrades are checked against them).
#pragma once

#include <string>

#include "common/CmObject.h"
#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"

class CmWinCE : public CmObject {
 public:
  // This build: no Windows CE device, so it reports the desktop code (100 on a
  // 32-bit host, 101 on a 64-bit one, both "Win32") and the host's processor.
  static int PlatformCode();
  // The host's processor under the name the servers know: "X64" on x86-64,
  // "X86" on 32-bit x86, "ARM64" on AArch64; any other machine by its own
  // name in upper case.
  static const WCHAR* ProcessorName();
  // The name for a machine as uname reports it ("x86_64" gives "X64").
  static std::string ProcessorNameOf(const std::string& machine);
  // The platform's name; empty for a code not listed.
  static const WCHAR* PlatformName(int code);
  // <install folder>\WinCE\<platform name>\<subfolder>[\<fileName>].
  static bool PlatformPath(CstrBuf& out, int code, const WCHAR* subfolder, const WCHAR* fileName);
  // <install folder>\VexloNode.exe.
  static bool GetNodePath(CstrBuf& out);
  static bool NodeExists();
  // Whether VexloClient.exe lies in the per-platform folder.
  static bool ClientExists(int code, const WCHAR* subfolder);
  // Reads the "FileVersion" of that VexloClient.exe into the four parts (8 bits
  // each); true only when it is exactly 5.0.8.15.
  static bool IsClientVersion(int code, const WCHAR* subfolder, BYTE& major, BYTE& minor, BYTE& build,
                              BYTE& revision);
};
