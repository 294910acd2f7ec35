/*
 * Wraps a kernel mutex and records which thread locked it and how often, so that Unlock from a
 * thread without a lock does nothing.
 */
#include "common/CapiMutex.h"

#include "platform/kernel/Handle.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"

CapiMutex::CapiMutex() : m_hMutex(nullptr), m_bAttached(false), m_nLockCount(0), m_dwOwnerThread(0) {}

// The copy starts with no locks of its own, so it cannot undo one taken through the original.
CapiMutex::CapiMutex(const CapiMutex& other)
    : m_hMutex(other.m_hMutex), m_bAttached(other.m_hMutex != nullptr), m_nLockCount(0), m_dwOwnerThread(0) {}

CapiMutex::~CapiMutex() {
  Unlock();
  if (m_hMutex && !m_bAttached) CloseHandle(m_hMutex);
}

bool CapiMutex::Create(const WCHAR* name) {
  if (m_hMutex && !m_bAttached) CloseHandle(m_hMutex);
  m_hMutex = CreateMutexW(nullptr, FALSE, name);
  // The new handle is our own, so it is closed by us (else it would leak).
  m_bAttached = false;
  return m_hMutex != nullptr;
}

bool CapiMutex::Lock(DWORD ms) {
  if (!m_hMutex) return false;
  DWORD r = WaitForSingleObject(m_hMutex, ms);
  if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED_0) return false;
  m_dwOwnerThread = GetCurrentThreadId();
  ++m_nLockCount;
  return true;
}

void CapiMutex::Unlock() {
  if (!m_hMutex || m_nLockCount.load() == 0 || m_dwOwnerThread.load() != GetCurrentThreadId()) return;
  // The count drops while the mutex is still held; after ReleaseMutex another thread may be
  // changing it.
  --m_nLockCount;
  ReleaseMutex(m_hMutex);
}
