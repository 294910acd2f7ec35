// A mutex with an owner thread and a lock count, locked with a time-out. Used
// wherever two threads share a buffer and, under a name, to serialise work
// across processes. Recursive for its owner: every successful Lock is undone
// by one Unlock. A copy shares the same mutex and never closes it.
#pragma once

#include <atomic>

#include "platform/base/WinTypes.h"

class CapiMutex {
 public:
  CapiMutex();
  CapiMutex(const CapiMutex& other);
  CapiMutex& operator=(const CapiMutex&) = delete;
  virtual ~CapiMutex();

  // A new mutex, not owned, named for all processes of the device when `name`
  // is given. The old handle is closed unless it was shared.
  bool Create(const WCHAR* name = nullptr);
  // Waits up to ms. A mutex whose previous owner thread ended without
  // unlocking counts as taken: it is ours now, and refusing it would keep it
  // locked by us for good with nobody to unlock it.
  bool Lock(DWORD ms);
  // Only the owner thread with a lock outstanding releases; anyone else: nothing.
  void Unlock();

 protected:
  HANDLE m_hMutex;
  bool m_bAttached;  // the handle belongs to the CapiMutex this one was copied from
  // Read by any thread in Unlock, changed only by the thread holding the mutex.
  std::atomic<LONG> m_nLockCount;
  std::atomic<DWORD> m_dwOwnerThread;
};
