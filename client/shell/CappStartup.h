// The start of the client program: its command line, the single running
// copy, the node agent's waiting upgrade, the device identifier.
#pragma once

#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"
#include "platform/kernel/Clock.h"

struct CappCommandLine {
  bool batch = false;       // "-batch": mobile mode when the engine is installed
  bool ignoreGuid = false;  // "-ignoreguid": no single-instance check, a fresh identifier
  LONG i = 0;               // "-i", "-s", "-c": parsed, read by nothing
  CstrBuf s;
  bool c = false;
};

namespace CappStartup {

// Switches compared without regard to case ('-' or '/'); a switch that takes
// a value takes the next token whatever it is; quoted tokens end after the
// next quote or at the next space.
void ParseCommandLine(const WCHAR* commandLine, CappCommandLine& out);

// A running client's main window found by its title; it is brought to the
// foreground. Null when none runs.
HWND FindRunningClient();

// Replaces the node agent by its waiting upgrade ("VexloNode.exe.upd" in the
// install folder): asks a running agent to quit and waits up to 3000 ms for
// its window to go (polling with a short sleep), then moves the old agent
// aside (deleting it when it cannot be moved), renames the upgrade in place
// and starts it. The old agent is kept aside until the new one runs (its
// window appears, it runs on, or it ends at once without a failure); when the
// upgrade cannot be renamed or does not run, the upgrade goes back to wait
// for the next start and the old agent comes back and is started, so that a
// failed step never leaves the device without a running agent. Failures are
// logged (event codes 128, 138, 144). Returns whether the agent was replaced.
// `pause` waits (Sleep; tests pass one that moves a virtual clock on).
bool UpdateNodeAgent(const WCHAR* installDir, void (*pause)(DWORD) = &Sleep);

// The device identifier: a fresh random GUID text with ignoreGuid, else the
// stored one (made and stored when missing).
void DeviceIdentifier(bool ignoreGuid, CstrBuf& out);

}  // namespace CappStartup
