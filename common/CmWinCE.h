// Which platform and processor this build runs on, and where the per-platform
// installation files of the client and the node program lie under the install
// folder (the connection hello names them; upgrades are checked against them).
#pragma once

#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"

class CmWinCE {
 public:
  virtual ~CmWinCE() = default;

  // This build: a Linux desktop build reports the desktop code (100 on a 32-bit
  // host, 101 on a 64-bit one, both "Win32") and the host's processor.
  static int PlatformCode();
  // The host processor's architecture in upper case ("X86_64", "AARCH64").
  static const WCHAR* ProcessorName();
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
