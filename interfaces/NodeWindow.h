// The node agent's window as other programs of the device reach it: found by
// its title, it takes posted messages. The client asks it for an upgrade of
// the programs from the server the client was refused by.
#pragma once

#include "platform/base/WinTypes.h"

namespace nodewire {
inline constexpr const WCHAR* kWindowTitle = u"VexloCNC";
inline constexpr UINT kMsgQuit = 1524;
inline constexpr UINT kMsgCallback = 1594;
// wParam: the server's IPv4 address (network order); lParam: its port.
inline constexpr UINT kMsgUpgrade = 1595;
// The agent's program in the install folder, and its upgrade switches:
// the address and the port as unsigned decimals.
inline constexpr const WCHAR* kProgram = u"VexloNode.exe";
inline constexpr const WCHAR* kUpgradeArguments = u"-upgrade=apps -server=%u -port=%u";
}  // namespace nodewire
