// The windows the device-management library talks to, and what it posts them:
// the engine's batch window (the debugging client) and the node's window
// (after an installation). Messages are numbered from the control message
// base WM_USER + 500.
#pragma once

#include "platform/window/Window.h"

namespace mdm {

inline constexpr UINT kControlMessageBase = 1524;
inline constexpr const WCHAR* kBatchWindowTitle = u"VexloBATCH";
inline constexpr const WCHAR* kNodeWindowTitle = u"VexloCNC";

// Offsets from the base, posted to the batch window in this order.
enum DebugMessage : UINT {
  kDebugAddress = 51,  // lParam: the IPv4 address, network byte order
  kDebugPort = 52,     // lParam: the port
  kDebugStart = 53,    // start the debugging session
};

}  // namespace mdm

// Posts kControlMessageBase + n to the window; false for no window.
bool PostNodeMessage(HWND window, UINT n, WPARAM wParam, LPARAM lParam);
