// The transfers of one direction of a link, in queue order. Owners add and
// pop from their thread, the link's worker pumps and parses on its own; every
// operation holds the cache's lock.
#pragma once

#include "common/CList.h"
#include "common/CapiMutex.h"
#include "net/CsktHeader.h"

class CsktBase;

class CsktCache {
 public:
  static constexpr DWORD kLockTimeoutMs = 4000;
  static constexpr int kRemovedIdsKept = 10;
  // A received memory item is allocated whole when its first block arrives:
  // the size a peer announces is capped so that it cannot make us allocate
  // without bound.
  static constexpr DWORD kMaxIncomingSize = 64u * 1024u * 1024u;

  CsktCache();
  virtual ~CsktCache();
  CsktCache(const CsktCache&) = delete;
  CsktCache& operator=(const CsktCache&) = delete;

  // The lock, for callers that walk the items (recursive for its owner). A
  // lock that cannot be had in 4000 ms fails the operation instead of letting
  // two threads change the list at once.
  bool Lock();
  void Unlock();

  DWORD NextId();
  // A memory item holding a copy of the bytes, numbered and appended.
  CsktHeader* AddOutgoing(DWORD type, const BYTE* bytes, LONG n, LONG blockSize);
  // Numbers and appends an item built by the caller (raw and framed items);
  // the cache owns it from then on, also when adding fails.
  CsktHeader* AddOutgoingItem(CsktHeader* item);
  // A finished one-block item of type 0 holding a copy of the bytes; event 5
  // to the link when one is given.
  bool AddReceived(CsktBase* link, const BYTE* bytes, LONG n);
  // True when the id is present already or was made; false for a removed id,
  // a size beyond the cap or no memory.
  bool CreateIncoming(DWORD id, DWORD type, DWORD size, DWORD blockSize, LONG count);
  CsktHeader* Find(DWORD id);
  CsktHeader* GetAt(int index);
  int GetCount();
  bool IsNewId(DWORD id);
  void Remove(DWORD id);
  void Clear();
  // The first item when it is done, taken out of the cache (the caller deletes it).
  CsktHeader* PopReceived();
  // Closes the items that became complete. Outgoing (no link): deleted.
  // Incoming: memory items stay for PopReceived (event 5 once), file items go
  // (event 15 once).
  void NotifyDone(HWND progress, CsktBase* link, LONG kind);

 private:
  DWORD m_dwIdCounter;
  CapiMutex m_lock;
  CList<DWORD> m_removedIds;
  CList<CsktHeader> m_items;
};

// Holds a cache's lock for a scope.
class CsktCacheLock {
 public:
  explicit CsktCacheLock(CsktCache& cache) : m_cache(cache), m_bLocked(cache.Lock()) {}
  ~CsktCacheLock() {
    if (m_bLocked) m_cache.Unlock();
  }
  CsktCacheLock(const CsktCacheLock&) = delete;
  CsktCacheLock& operator=(const CsktCacheLock&) = delete;
  explicit operator bool() const { return m_bLocked; }

 private:
  CsktCache& m_cache;
  bool m_bLocked;
};
