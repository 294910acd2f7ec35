// What the node lets a peer do: which management servers may connect, which
// file names a received file may take and which folders a copy may write
// into. The node runs every request of a session it serves, so each of these
// is checked before anything a peer sent is acted on.
#pragma once

#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"

namespace cnc {

// The registry value (REG_SZ under the product key) listing the management
// servers allowed to reach the node: IPv4 addresses separated by ';', ',' or
// spaces. Missing or empty: loopback (127.0.0.0/8) only.
inline constexpr const WCHAR* kAllowValue = u"CNCAllow";
// The link's security settings of management sessions (the link's own text
// form); empty: no security handshake.
inline constexpr const WCHAR* kSecurityValue = u"CNCSecurity";

// The registry value naming the one local address (a dotted IPv4 address or
// a host name) that the listener and the discovery responder both bind to;
// missing or empty: every local address.
inline constexpr const WCHAR* kBindValue = u"CNCBindAddress";

// The bind address of `kBindValue` (network byte order), INADDR_ANY when
// unset; false (and INADDR_NONE) when the text names no IPv4 address: the
// node then serves on no address rather than on every one.
bool GetBindAddress(ULONG& address);

// Whether `address` (network byte order) is in the list; an empty list allows
// loopback only. Words of the list that are no address allow nothing.
bool IsPeerInList(const WCHAR* list, ULONG address);
// The same against the registry setting.
bool IsPeerAllowed(ULONG address);

// A name that stays in the folder it is joined to: not empty, no separator,
// drive or stream colon, control character or wildcard, not "." or "..",
// shorter than MAX_PATH.
bool IsBareFileName(const WCHAR* name);

// Whether the path (expanded) lies below `folder` (expanded): the folder, a
// backslash and at least one more part, no part "." or "..", no '/'.
bool IsBelowFolder(const WCHAR* path, const WCHAR* folder);
// The device's own folders a management copy may write into: the install
// folder, the settings folder %USERDATA%\Vexlo5 and %APPDATA%\Vexlo5.
bool IsDeviceFolderPath(const WCHAR* path);
// The install folder (the "InstallDir" setting, else the program's own).
void GetInstallFolder(CstrBuf& out);
// The transfer folder %APPDATA%\Vexlo5\Temp, expanded.
void GetTransferFolder(CstrBuf& out);

}  // namespace cnc
