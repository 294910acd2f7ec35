// Kernel objects behind HANDLEs. A handle is a small number looked up in one
// table, never a raw pointer, so a stale or forged handle is refused instead of
// touching freed memory. Files, events, mutexes, threads and processes all live
// here, so CloseHandle and the waits work on every kind alike.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/base/WinTypes.h"

namespace vx {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

// Objects that WaitForSingleObject / WaitForMultipleObjects accept. Their state
// is read and changed only while WaitLock() is held; whoever changes a state
// that may release a waiter calls NotifyWaiters() afterwards.
class WaitableObject : public KernelObject {
 public:
  // Whether a wait by thread `tid` would be satisfied now.
  virtual bool IsSignalled(DWORD tid) const = 0;
  // Called for a satisfied wait: an auto-reset event resets, a mutex is taken.
  virtual void Acquire(DWORD /*tid*/) {}
  // A mutex whose owner ended without releasing it is "abandoned" once.
  virtual bool TakeAbandoned() { return false; }
};

std::mutex& WaitLock();
std::condition_variable& WaitCondition();
// Wakes every waiter to look again (call without holding WaitLock()).
void NotifyWaiters();
// The same with WaitLock() held.
void NotifyWaitersLocked();
// Wakes the waits of one thread only, for a state that no other thread waits
// on (a message posted to its queue): the other waiters stay asleep instead
// of each waking, looking and sleeping again on every such change (call
// without holding WaitLock()).
void NotifyThread(DWORD tid);
// Every thread blocked in a wait counts as running again (Clock.cpp): called
// by the wakes, with WaitLock() held, before the waiters are notified; the
// one thread a NotifyThread wakes, alone.
void ForgetBlockedWaiters();
void ForgetBlockedWaiter(DWORD tid);

// While it lives, the calling thread is blocked in a wait step under
// WaitLock() (made and ended with that lock held): it sleeps on a condition
// of its own, which every NotifyWaiters and the NotifyThread for its id wake.
class BlockedWait {
 public:
  BlockedWait();
  ~BlockedWait();
  BlockedWait(const BlockedWait&) = delete;
  BlockedWait& operator=(const BlockedWait&) = delete;
  std::condition_variable& Condition();
};

// Registers an object and returns its new handle (never null, never INVALID_HANDLE_VALUE).
HANDLE InsertHandle(std::shared_ptr<KernelObject> obj);
// The object behind a handle, or null when the handle is not open.
std::shared_ptr<KernelObject> LookupHandle(HANDLE h);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE h) {
  return std::dynamic_pointer_cast<T>(LookupHandle(h));
}
// Removes the handle; the object lives on while someone else holds it.
bool RemoveHandle(HANDLE h);
// Number of open handles (tests use it to find leaks).
size_t OpenHandleCount();

}  // namespace vx

BOOL CloseHandle(HANDLE h);
