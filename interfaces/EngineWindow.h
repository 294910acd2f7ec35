// The engine window: the hidden window titled "VexloBATCH" by which everything
// outside the engine's own timer reaches a running engine. The host program,
// the data connectors (their log-on results and states), the device-management
// library (a debugging session's start) and the engine's own workers post it
// system messages; other programs copy it prompt data. The engine window
// (CmScriptHost) is the one reader; every sender and the reader use the names
// here, so that a code means one thing at both ends.
//
// A system message is window message kEngineMsgBase + code with two values
// (wParam, lParam); the window queues it and works through the queue in order,
// so that no message runs inside another. Codes without a name are ignored.
#pragma once

#include "platform/base/WinTypes.h"

// The engine window's title, by which other programs find it.
inline constexpr const WCHAR* kEngineWindowTitle = u"VexloBATCH";

// Window messages kEngineMsgBase .. kEngineMsgLast are system messages
// (WM_USER + 500 .. WM_USER + 590; this seam does not see the window layer).
inline constexpr UINT kEngineMsgBase = 0x0400 + 500;  // 1524
inline constexpr UINT kEngineMsgLast = kEngineMsgBase + 90;

// System-message codes; "first" and "second" are the two values.
enum EngineSystemMessage : LONG {
  kSysMsgEndSession = 1,          // the session ends: the application stops and the engine shuts down
  kSysMsgClientActive = 4,        // first: the client became active (not 0) or inactive
  kSysMsgConnectorNotice = 5,     // control message 4 (second, 2) to the connection of index first (0: all)
  kSysMsgCommandByte = 6,         // second: the client's command byte
  kSysMsgDataWaiting = 7,         // data waits at the host
  kSysMsgHostMessage = 8,         // the host has a system message text: fetched, shown in a box by the main loop
  kSysMsgAttach = 9,              // a client attached to the running session
  kSysMsgSuspendCollection = 11,  // first: data collection suspended (not 0; a box says so) or resumed
  kSysMsgForwardToHost = 12,      // passed on to the host window as it came
  kSysMsgServerProgress = 15,     // a progress notice for the Server object
  // Second: a connector's log-on, log-off or reset result for the connection
  // of index first (the source number its connector library was given).
  kSysMsgConnectorResult = 18,
  kSysMsgHostInputReady = 19,     // the screen-mapping session accepts input again
  // Control message second (0 .. 90) to the connection of index first, with
  // the values of the last kSysMsgControlValues.
  kSysMsgConnectionControl = 23,
  kSysMsgControlValues = 24,      // the two values for the next kSysMsgConnectionControl
  kSysMsgReloadEnvProps = 26,     // the host's "EnvProps" changed: read it again
  kSysMsgRestartConnectors = 27,  // connections first .. second: notified, then started again
  kSysMsgNetworkRange = 28,       // first: kRangeEntered and/or kRangeLeft bits
  kSysMsgConnectionState = 30,    // a connection's state: first its packed ids, second the state
  // The connection of index first is no longer held: its lock is cleared, or
  // the host hears that the reservation ends when it was not locked here.
  kSysMsgReservationEnds = 34,
  kSysMsgDebugAddress = 51,       // second: the debugging link's IPv4 address, network byte order
  kSysMsgDebugPort = 52,          // second: the debugging link's port
  kSysMsgDebugConnect = 53,       // the debugging link connects to that address and port
  // Not a window message: the data code of a WM_COPYDATA prompt data record.
  kSysMsgPromptData = 81,
};

// The window message of a system-message code.
constexpr UINT EngineMessage(EngineSystemMessage code) { return kEngineMsgBase + static_cast<UINT>(code); }

// First value of kSysMsgNetworkRange.
inline constexpr LONG kRangeEntered = 2;
inline constexpr LONG kRangeLeft = 4;

// A prompt data record: kind, one byte, prompt number, a 16-bit value, then
// the data. Only records of kind kPromptDataValue are stored for the prompt.
inline constexpr LONG kPromptDataHead = 5;
inline constexpr BYTE kPromptDataValue = 2;
