// Power-manager notifications. The device's power manager writes a
// POWER_BROADCAST into every message queue that asked for notifications.
// Linux has no such power manager: unless a test installs the double below,
// RequestPowerNotifications fails with ERROR_SERVICE_DOES_NOT_EXIST and no
// notification ever arrives, as on a device without one.
#pragma once

#include "platform/base/WinTypes.h"

// Kinds of notification (POWER_BROADCAST::Message), also the request flags.
#define PBT_TRANSITION 0x00000001
#define PBT_RESUME 0x00000002
#define PBT_POWERSTATUSCHANGE 0x00000004
#define PBT_POWERINFOCHANGE 0x00000100
#define POWER_NOTIFY_ALL 0xFFFFFFFF

// System power state flags (POWER_BROADCAST::Flags).
#define POWER_STATE_ON 0x00010000
#define POWER_STATE_OFF 0x00020000
#define POWER_STATE_CRITICAL 0x00040000
#define POWER_STATE_BOOT 0x00080000
#define POWER_STATE_IDLE 0x00100000
#define POWER_STATE_SUSPEND 0x00200000
#define POWER_STATE_RESET 0x00800000

#ifndef ERROR_SERVICE_DOES_NOT_EXIST
#define ERROR_SERVICE_DOES_NOT_EXIST 1060L
#endif

// The message layout: three 32-bit words, then Length bytes of the state's
// name (UTF-16 with its NUL).
struct POWER_BROADCAST {
  DWORD Message;
  DWORD Flags;
  DWORD Length;
  WCHAR SystemPowerState[1];
};

// `queue` is any end of a message queue. The handle returned is a kernel handle.
HANDLE RequestPowerNotifications(HANDLE queue, DWORD flags);
BOOL StopPowerNotifications(HANDLE notifications);

namespace vx::device {

// ---- Test double of the power manager ----------------------------------------
// While installed, RequestPowerNotifications succeeds and Broadcast delivers.
void InstallPowerManager();
// Removes it; requests made meanwhile stay registered but receive nothing.
void RemovePowerManager();
bool PowerManagerInstalled();
// Writes one notification into every registered queue whose request flags
// include `message`; returns how many queues received it.
int BroadcastPower(DWORD message, DWORD flags, const WCHAR* stateName);
// A suspend followed by a resume, as the device reports them: a transition
// into "suspend", the resume notice, a transition back "on".
int SimulateSuspendResume();
// Number of live notification requests.
int PowerRequestCount();

}  // namespace vx::device
