// The library as the setup library of its own installation package: after the
// files are copied the installer calls Install_Exit, which logs the
// installer's failures, imports a pending data export or restarts the node
// program as the registry value InstallMode says, and makes sure the device
// has its GUID.
#pragma once

#include "mdm/CmdmSession.h"
#include "platform/window/Window.h"

// Failure counts in the installer's order: folders, files, registry keys,
// registry values, shortcuts. 0 done, 1 failures were logged.
int InstallExit(CmdmSession& session, const WCHAR* installFolder, const WORD failures[5]);
bool StopNodeProgram();
bool StartNodeProgram(const WCHAR* path);
void EnsureDeviceGuid();
