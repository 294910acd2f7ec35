#include "net/CsktCache.h"

#include <cstring>
#include <memory>

#include "net/CsktBase.h"

CsktCache::CsktCache() : m_dwIdCounter(1), m_removedIds(true), m_items(true) { m_lock.Create(); }

CsktCache::~CsktCache() = default;

bool CsktCache::Lock() { return m_lock.Lock(kLockTimeoutMs); }

void CsktCache::Unlock() { m_lock.Unlock(); }

DWORD CsktCache::NextId() {
  CsktCacheLock lock(*this);
  return ++m_dwIdCounter;
}

CsktHeader* CsktCache::AddOutgoing(DWORD type, const BYTE* bytes, LONG n, LONG blockSize) {
  if (!bytes || n <= 0 || blockSize <= 0) return nullptr;
  auto item = std::unique_ptr<CsktHeader>(new (std::nothrow) CsktHeader);
  if (!item || !item->Init(0, type, static_cast<DWORD>(n), static_cast<DWORD>(blockSize), true)) return nullptr;
  std::memcpy(item->Data(), bytes, static_cast<size_t>(n));
  return AddOutgoingItem(item.release());
}

CsktHeader* CsktCache::AddOutgoingItem(CsktHeader* item) {
  if (!item) return nullptr;
  CsktCacheLock lock(*this);
  if (!lock) {
    delete item;
    return nullptr;
  }
  item->m_dwId = ++m_dwIdCounter;
  if (!m_items.Add(item)) {
    delete item;
    return nullptr;
  }
  return item;
}

bool CsktCache::AddReceived(CsktBase* link, const BYTE* bytes, LONG n) {
  if (n < 0 || (n > 0 && !bytes)) return false;
  auto item = std::unique_ptr<CsktHeader>(new (std::nothrow) CsktHeader);
  if (!item) return false;
  try {
    item->m_data.assign(bytes, bytes + n);
    item->m_segments.assign(1, CsktHeader::Segment{CsktHeader::kDone, 0});
  } catch (...) {
    return false;
  }
  item->m_dwSize = item->m_dwBytesDone = item->m_dwBlockSize = static_cast<DWORD>(n);
  item->m_wBlockCount = 1;
  item->m_bDone = true;
  {
    CsktCacheLock lock(*this);
    if (!lock || !m_items.Add(item.get())) return false;
    item.release();
  }
  if (link) link->PostEvent(CsktBase::kEventReceived, 0);
  return true;
}

bool CsktCache::CreateIncoming(DWORD id, DWORD type, DWORD size, DWORD blockSize, LONG count) {
  CsktCacheLock lock(*this);
  if (!lock) return false;
  if (Find(id)) return true;
  if (!IsNewId(id)) return false;
  if (size > kMaxIncomingSize || CsktHeader::CountBlocks(size, blockSize) != count) return false;
  auto item = std::unique_ptr<CsktHeader>(new (std::nothrow) CsktHeader);
  if (!item || !item->Init(id, type, size, blockSize, true)) return false;
  if (!m_items.Add(item.get())) return false;
  item.release();
  return true;
}

CsktHeader* CsktCache::Find(DWORD id) {
  CsktCacheLock lock(*this);
  if (!lock) return nullptr;
  for (int i = 0; i < m_items.GetCount(); ++i) {
    CsktHeader* item = m_items.ItemAt(i);
    if (item && item->m_dwId == id) return item;
  }
  return nullptr;
}

CsktHeader* CsktCache::GetAt(int index) {
  CsktCacheLock lock(*this);
  return lock ? m_items.ItemAt(index) : nullptr;
}

int CsktCache::GetCount() {
  CsktCacheLock lock(*this);
  return lock ? m_items.GetCount() : 0;
}

bool CsktCache::IsNewId(DWORD id) {
  CsktCacheLock lock(*this);
  for (int i = 0; i < m_removedIds.GetCount(); ++i)
    if (*m_removedIds.ItemAt(i) == id) return false;
  return true;
}

void CsktCache::Remove(DWORD id) {
  CsktCacheLock lock(*this);
  if (!lock) return;
  for (int i = 0; i < m_items.GetCount(); ++i) {
    if (m_items.ItemAt(i)->m_dwId != id) continue;
    m_items.RemoveAt(i, true);
    if (DWORD* kept = new (std::nothrow) DWORD(id)) {
      if (!m_removedIds.InsertAt(0, kept)) delete kept;
    }
    while (m_removedIds.GetCount() > kRemovedIdsKept) m_removedIds.RemoveAt(m_removedIds.GetCount() - 1, true);
    return;
  }
}

void CsktCache::Clear() {
  CsktCacheLock lock(*this);
  if (lock) m_items.RemoveAll(true);
}

CsktHeader* CsktCache::PopReceived() {
  CsktCacheLock lock(*this);
  if (!lock) return nullptr;
  CsktHeader* item = m_items.ItemAt(0);
  if (!item || !item->m_bDone) return nullptr;
  m_items.RemoveAt(0, false);
  return item;
}

void CsktCache::NotifyDone(HWND progress, CsktBase* link, LONG /*kind*/) {
  bool memoryDone = false;
  bool fileDone = false;
  {
    CsktCacheLock lock(*this);
    if (!lock) return;
    for (int i = 0; i < m_items.GetCount();) {
      CsktHeader* item = m_items.ItemAt(i);
      if (item->m_bDone || !item->CheckDone()) {
        ++i;
        continue;
      }
      item->CloseItem(progress, true);
      if (!link || item->m_bFile) {
        fileDone = fileDone || link;
        m_items.RemoveAt(i, true);
        continue;
      }
      memoryDone = true;
      ++i;
    }
  }
  if (fileDone) link->PostEvent(CsktBase::kEventFileReceived, 0);
  if (memoryDone) link->PostEvent(CsktBase::kEventReceived, 0);
}
