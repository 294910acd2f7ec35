/*
 * Holds the peer's requests until the owner takes them: Add builds its item before locking, so the
 * lock covers only the list change, and Pop takes from the front.
 */
#include "net/CsktRequests.h"

#include <memory>
#include <new>

CsktRequests::CsktRequests() : m_items(true) { m_lock.Create(); }

CsktRequests::~CsktRequests() = default;

bool CsktRequests::Add(LONG code, LONG value, const WCHAR* name) {
  auto item = std::unique_ptr<CsktGetItem>(new (std::nothrow) CsktGetItem);
  if (!item) return false;
  item->m_nCode = code;
  item->m_nValue = value;
  if (name && !item->m_strName.SetText(name)) return false;
  // Two threads must never change the list at once: without the lock the
  // request is dropped rather than risk the list.
  if (!m_lock.Lock(kLockTimeoutMs)) return false;
  bool added = m_items.GetCount() < kMaxRequests && m_items.Add(item.get());
  m_lock.Unlock();
  // The list owns the item only once it was added; otherwise the unique_ptr still deletes it here.
  if (added) item.release();
  return added;
}

bool CsktRequests::Pop(LONG& code, LONG& value, CstrBuf& name) {
  if (!m_lock.Lock(kLockTimeoutMs)) return false;
  CsktGetItem* item = m_items.ItemAt(0);
  bool found = item != nullptr;
  if (found) {
    // Copied out before RemoveAt, since the item must not be used after it.
    code = item->m_nCode;
    value = item->m_nValue;
    name.SetFromBuf(item->m_strName);
    m_items.RemoveAt(0, true);
  }
  m_lock.Unlock();
  return found;
}

int CsktRequests::GetCount() {
  // A lock time-out gives 0 too, so 0 does not prove the list empty.
  if (!m_lock.Lock(kLockTimeoutMs)) return 0;
  int n = m_items.GetCount();
  m_lock.Unlock();
  return n;
}
