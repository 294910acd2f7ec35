// Requests received from the peer (FF D2): an item it lacks, asked for by
// table kind and name; the owner answers each with a named item.
#pragma once

#include "common/CList.h"
#include "common/CapiMutex.h"
#include "common/CstrBuf.h"

class CsktGetItem {
 public:
  CsktGetItem() : m_nCode(0), m_nValue(0) {}
  virtual ~CsktGetItem() = default;

  LONG m_nCode;
  LONG m_nValue;
  CstrBuf m_strName;
};

class CsktRequests {
 public:
  static constexpr DWORD kLockTimeoutMs = 4000;
  // Requests waiting for the owner: a peer that asks faster than the owner
  // answers must not grow the list without bound; later ones are dropped.
  static constexpr int kMaxRequests = 256;

  CsktRequests();
  virtual ~CsktRequests();
  CsktRequests(const CsktRequests&) = delete;
  CsktRequests& operator=(const CsktRequests&) = delete;

  // False when the list is full or the lock cannot be had.
  bool Add(LONG code, LONG value, const WCHAR* name);
  int GetCount();
  // Copies the first request out and removes it; false when there is none.
  bool Pop(LONG& code, LONG& value, CstrBuf& name);

 private:
  CapiMutex m_lock;
  CList<CsktGetItem> m_items;
};
