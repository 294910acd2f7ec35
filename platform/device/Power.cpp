/*
 * Keeps a list of notification requests and copies each broadcast into the queues whose flags
 * match. A Request is a kernel object that holds its queue directly; the list stores only handles,
 * which BroadcastPower looks up again each time. One mutex guards the list and the installed
 * switch, and WaitLock() is taken inside it when posting, so code holding WaitLock() must not call
 * in here.
 */
#include "platform/device/Power.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/device/MsgQueue.h"
#include "platform/kernel/Handle.h"

namespace {

struct Request : vx::KernelObject {
  std::shared_ptr<void> queue;
  DWORD flags = 0;
};

struct PowerManager {
  std::mutex lock;
  bool installed = false;
  std::vector<HANDLE> requests;  // notification handles, in request order
};
PowerManager& PM() {
  static PowerManager* pm = new PowerManager;  // never destroyed: handles may close during exit
  return *pm;
}

}  // namespace

HANDLE RequestPowerNotifications(HANDLE queue, DWORD flags) {
  auto& pm = PM();
  std::lock_guard<std::mutex> g(pm.lock);
  if (!pm.installed) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  // A bad handle is reported ahead of zero flags, which would match no message.
  if (!vx::device::IsMsgQueue(queue) || flags == 0) {
    SetLastError(queue && vx::device::IsMsgQueue(queue) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  try {
    auto r = std::make_shared<Request>();
    r->queue = vx::device::QueueRef(queue);
    r->flags = flags;
    HANDLE h = vx::InsertHandle(r);
    pm.requests.push_back(h);
    return h;
  } catch (...) {
    SetLastError(ERROR_OUTOFMEMORY);
    return nullptr;
  }
}

BOOL StopPowerNotifications(HANDLE notifications) {
  if (!vx::LookupHandleAs<Request>(notifications)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    auto& pm = PM();
    std::lock_guard<std::mutex> g(pm.lock);
    // Erased before the handle closes, so that the list does not keep a number that may be given
    // to another object.
    std::erase(pm.requests, notifications);
  }
  return CloseHandle(notifications);
}

namespace vx::device {

void InstallPowerManager() {
  std::lock_guard<std::mutex> g(PM().lock);
  PM().installed = true;
}

void RemovePowerManager() {
  std::lock_guard<std::mutex> g(PM().lock);
  PM().installed = false;
}

bool PowerManagerInstalled() {
  std::lock_guard<std::mutex> g(PM().lock);
  return PM().installed;
}

int BroadcastPower(DWORD message, DWORD flags, const WCHAR* stateName) {
  size_t units = 0;
  if (stateName)
    while (stateName[units]) ++units;
  // The length counts the NUL, which the zero-filled vector supplies. "on" gives 2 units, 6 name
  // bytes and an 18-byte message; a null name gives 2 and 14.
  DWORD nameBytes = static_cast<DWORD>((units + 1) * sizeof(WCHAR));
  std::vector<BYTE> msg(3 * sizeof(DWORD) + nameBytes, 0);
  DWORD head[3] = {message, flags, nameBytes};
  std::memcpy(msg.data(), head, sizeof head);
  if (units) std::memcpy(msg.data() + sizeof head, stateName, units * sizeof(WCHAR));

  auto& pm = PM();
  std::lock_guard<std::mutex> g(pm.lock);
  if (!pm.installed) return 0;
  int delivered = 0;
  for (HANDLE h : pm.requests) {
    auto r = vx::LookupHandleAs<Request>(h);
    if (!r || !(r->flags & message)) continue;
    // Posting does not wait, so a full queue loses this message and is left out of the count.
    if (PostToQueue(r->queue, msg.data(), static_cast<DWORD>(msg.size()))) ++delivered;
  }
  return delivered;
}

int SimulateSuspendResume() {
  // The sum counts messages, not queues: one queue asking for everything adds 3 if it has room,
  // but just 1 if it is empty, limited to one message and nobody reads meanwhile.
  int n = BroadcastPower(PBT_TRANSITION, POWER_STATE_SUSPEND, u"suspend");
  n += BroadcastPower(PBT_RESUME, 0, nullptr);
  n += BroadcastPower(PBT_TRANSITION, POWER_STATE_ON, u"on");
  return n;
}

int PowerRequestCount() {
  std::lock_guard<std::mutex> g(PM().lock);
  return static_cast<int>(PM().requests.size());
}

}  // namespace vx::device
