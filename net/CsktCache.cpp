#include "net/CsktCache.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "common/Check.h"
#include "common/CioFile.h"
#include "common/CmCommon.h"
#include "common/CmIPC.h"
#include "platform/kernel/File.h"
#include "platform/window/Reentry.h"
#include "net/CsktBase.h"

CsktCache::CsktCache()
    : m_dwIdCounter(1),
      m_dwMaxMemory(kMaxIncomingSize),
      m_dwMaxFile(kMaxIncomingFileSize),
      m_dwMaxMemoryTotal(kMaxIncomingTotal),
      m_removedIds(true),
      m_items(true) {
}

void CsktCache::SetLimits(DWORD maxMemoryItem, DWORD maxFile, DWORD maxMemoryTotal) {
  CsktCacheLock lock(*this);
  if (maxMemoryItem) m_dwMaxMemory = maxMemoryItem;
  // File offsets travel through the file class as int.
  if (maxFile) m_dwMaxFile = std::min<DWORD>(maxFile, 0x7FFFFFFFu);
  if (maxMemoryTotal) m_dwMaxMemoryTotal = maxMemoryTotal;
}

bool CsktCache::IsAcceptable(DWORD size, DWORD blockSize, LONG count, bool file) {
  if (size == 0 || size > (file ? m_dwMaxFile : m_dwMaxMemory)) return false;
  return count > 0 && CsktHeader::CountBlocks(size, blockSize) == count;
}

bool CsktCache::HasRoomFor(DWORD size, bool file) {
  CsktCacheLock lock(*this);
  if (!lock || m_items.GetCount() >= kMaxIncomingItems) return false;
  return file || MemoryHeld() + size <= m_dwMaxMemoryTotal;
}

ULONGLONG CsktCache::MemoryHeld() {
  ULONGLONG held = 0;
  for (int i = 0; i < m_items.GetCount(); ++i) {
    CsktHeader* item = m_items.ItemAt(i);
    if (!item->m_bFile) held += item->m_data.size();
  }
  return held;
}

bool CsktCache::GetTempFolder(CstrBuf& folder) {
  folder.SetText(ProcessValueOr(g_strTempDir, u"%APPDATA%\\Vexlo5\\Temp"));
  CioFile::CreateFolders(folder);
  return CioFile::Exists(folder.GetBuffer());
}

bool CsktCache::AddIncoming(CsktHeader* owned) {
  std::unique_ptr<CsktHeader> item(owned);
  CsktCacheLock lock(*this);
  if (!lock) return false;
  // Items leave in the order they are made: a transfer made twice would be
  // taken twice, and one made while an earlier one waits for room would be
  // taken before it.
  const DWORD id = item->m_dwId;
  VX_INVARIANT(IsNewId(id) && !Find(id));
  VX_INVARIANT(!HeldBackBefore(id, GetTickCount()));
  item->m_dwHeardAt = HeardNow();
  if (!m_items.Add(item.get())) return false;
  item.release();
  // Itself, and those before it no longer sent.
  m_heldBack.erase(m_heldBack.begin(), m_heldBack.upper_bound(id));
  return true;
}

bool CsktCache::IsHeldBack(DWORD id) {
  CsktCacheLock lock(*this);
  return HeldBackBefore(id, GetTickCount());
}

bool CsktCache::HeldBackBefore(DWORD id, DWORD now) const {
  // Entries no longer sent hold nothing back; TakeAsks forgets them.
  for (auto it = m_heldBack.begin(); it != m_heldBack.end() && it->first < id; ++it)
    if (now - it->second.at < kHeldBackForgetMs) return true;
  return false;
}

void CsktCache::HoldBack(DWORD id, LONG index, DWORD size, bool file) {
  CsktCacheLock lock(*this);
  try {
    // Turned away again: the ask that brought it (if any) is answered. The
    // ask that takes it is for its first block turned away: the blocks after
    // it the sender brings again on its own.
    auto [held, added] = m_heldBack.try_emplace(id, Held{GetTickCount(), index, size, file, 0});
    if (!added) held->second = Held{GetTickCount(), std::min(index, held->second.index), size, file, 0};
    // A peer cannot grow the list without bound; the latest go first, which
    // leaves what holds the others back as it is.
    while (m_heldBack.size() > kHeldBackKept) m_heldBack.erase(std::prev(m_heldBack.end()));
  } catch (...) {
    vx::LogCaught(u"CsktCache::HoldBack");
  }
}

void CsktCache::ReleaseHeld(DWORD id) {
  CsktCacheLock lock(*this);
  m_heldBack.erase(id);
}

bool CsktCache::RenewHeld(DWORD id) {
  CsktCacheLock lock(*this);
  auto held = m_heldBack.find(id);
  if (!lock || held == m_heldBack.end()) return false;
  held->second.at = GetTickCount();
  return true;
}

bool CsktCache::TakeAsks(std::vector<std::pair<DWORD, LONG>>& asks, size_t most) {
  CsktCacheLock lock(*this);
  if (!lock || m_heldBack.empty()) return false;
  bool forgot = false;
  // Asks are kept odd (0 means none), and now is read alike.
  const DWORD now = GetTickCount() | 1;
  int items = m_items.GetCount();
  ULONGLONG memory = MemoryHeld();
  size_t waiting = 0;
  for (auto it = m_heldBack.begin(); it != m_heldBack.end() && waiting < most;) {
    Held& held = it->second;
    if (now - (held.at | 1) >= kHeldBackForgetMs) {
      it = m_heldBack.erase(it);  // no longer sent: it holds nothing back
      forgot = true;
      continue;
    }
    // In order: a later transfer is taken only after this one.
    if (items >= kMaxIncomingItems || (!held.file && memory + held.size > m_dwMaxMemoryTotal)) break;
    ++items;
    if (!held.file) memory += held.size;
    ++waiting;
    if (held.askedAt == 0 || now - held.askedAt >= CsktHeader::kAskWindowMs) {
      held.askedAt = now;
      try {
        asks.emplace_back(it->first, held.index);
      } catch (...) {
        return forgot;
      }
    }
    ++it;
  }
  return forgot;
}

void CsktCache::NoteHeard() {
  const DWORD now = GetTickCount();
  const DWORD last = m_dwLastHeardTick.exchange(now);
  m_dwHeard += std::min<DWORD>(last == 0 ? 0 : now - last, kHeardStepMs);
}

void CsktCache::RestartClocks() {
  CsktCacheLock lock(*this);
  if (!lock) return;
  const DWORD now = GetTickCount();
  // A new connection: what was asked on the one before is asked again.
  for (auto& held : m_heldBack) held.second = Held{now, held.second.index, held.second.size, held.second.file, 0};
  const DWORD heard = HeardNow();
  for (int i = 0; i < m_items.GetCount(); ++i) {
    CsktHeader* item = m_items.ItemAt(i);
    item->m_dwHeardAt = heard;
    if (item->m_dwAskedAt != 0) item->m_dwAskedAt = heard | 1;
  }
}

int CsktCache::CountAsking() {
  CsktCacheLock lock(*this);
  int asking = 0;
  for (int i = 0; lock && i < m_items.GetCount(); ++i) asking += m_items.ItemAt(i)->m_dwAskedAt != 0 ? 1 : 0;
  return asking;
}

void CsktCache::TakeStale(HWND progress, std::vector<DWORD>& ids) {
  CsktCacheLock lock(*this);
  if (!lock) return;
  // Asks are kept odd (0 means none): now is read alike, so that an ask of
  // this very moment is not taken for one of 49 days ago.
  const DWORD now = HeardNow() | 1;
  for (int i = 0; i < m_items.GetCount();) {
    CsktHeader* item = m_items.ItemAt(i);
    const bool stale = !item->m_bDone && item->m_dwId != 0 &&
                       ((item->m_dwAskedAt != 0 && now - item->m_dwAskedAt >= kUnansweredAskMs) ||
                        now - item->m_dwHeardAt >= kSilentTransferMs);
    if (!stale) {
      ++i;
      continue;
    }
    try {
      ids.push_back(item->m_dwId);
    } catch (...) {
      return;
    }
    // Asked for again from its first block missing; counted as turned away
    // a while ago, so that it is forgotten kSetAsideKeepMs from now unless
    // its sender shows up.
    const Held held{GetTickCount() - (kHeldBackForgetMs - kSetAsideKeepMs), item->FirstOpenBlock(), item->m_dwSize,
                    item->m_bFile != 0, 0};
    item->CloseItem(progress, false);
    try {
      m_heldBack[item->m_dwId] = held;
    } catch (...) {
      vx::LogCaught(u"CsktCache::TakeStale");
    }
    RemoveAt(i, false);
  }
}

bool CsktCache::CreateIncomingFile(DWORD id, const WCHAR* name, DWORD size, DWORD blockSize, LONG count) {
  CsktCacheLock lock(*this);
  if (!lock) return false;
  if (Find(id)) return true;
  if (!IsNewId(id) || !name || !*name || !IsAcceptable(size, blockSize, count, true) ||
      !HasRoomFor(size, true)) return false;
  auto item = std::unique_ptr<CsktHeader>(new (std::nothrow) CsktHeader);
  if (!item || !item->Init(id, 0, size, blockSize, false)) return false;
  CstrBuf path;
  if (!GetTempFolder(path)) return false;
  path.Append(u"\\");
  path.Append(name);
  path.Append(u".tmp");
  item->m_bFile = true;
  item->m_bTempFile = true;
  item->m_strPath.SetFromBuf(path);
  item->m_pFile.reset(new (std::nothrow) CioFile);
  if (!item->m_pFile || !item->m_pFile->Open(path.GetBuffer(), CREATE_ALWAYS)) return false;
  return AddIncoming(item.release());
}

CsktHeader* CsktCache::AddOutgoingFile(const WCHAR* path, bool keepPath, LONG blockSize) {
  if (!path || !*path || blockSize <= 0) return nullptr;
  auto item = std::unique_ptr<CsktHeader>(new (std::nothrow) CsktHeader);
  if (!item) return nullptr;
  item->m_pFile.reset(new (std::nothrow) CioFile);
  if (!item->m_pFile || !item->m_pFile->Open(path, OPEN_EXISTING, -1, FILE_SHARE_READ)) return nullptr;
  const int size = item->m_pFile->GetSize();
  // More blocks than the 16-bit numbering allows are never queued.
  if (size <= 0 || !item->Init(0, 0, static_cast<DWORD>(size), static_cast<DWORD>(blockSize), false)) return nullptr;
  try {
    item->m_data.resize(static_cast<size_t>(blockSize));
    std::memset(item->m_data.data(), 0, item->m_data.size());
  } catch (...) {
    return nullptr;
  }
  item->m_bFile = true;
  if (keepPath) item->m_strPath.SetText(path);
  return AddOutgoingItem(item.release());
}

bool CsktCache::PopReceivedFile(CstrBuf& path) {
  CsktCacheLock lock(*this);
  if (!lock || m_completedFiles.empty()) return false;
  path.SetText(m_completedFiles.front().c_str());
  m_completedFiles.pop_front();
  return true;
}

CsktCache::~CsktCache() {
  // The items go with the cache: a received file left unfinished can no
  // longer be completed by anyone.
  Clear();
}

bool CsktCache::Lock() { return m_lock.Lock(kLockTimeoutMs); }

void CsktCache::Unlock() { m_lock.Unlock(); }

DWORD CsktCache::NextId() {
  CsktCacheLock lock(*this);
  return ++m_dwIdCounter;
}

CsktHeader* CsktCache::AddOutgoing(DWORD type, const BYTE* bytes, LONG n, LONG blockSize) {
  if (!bytes || n <= 0 || blockSize <= 0) return nullptr;
  auto item = std::unique_ptr<CsktHeader>(new (std::nothrow) CsktHeader);
  // Sized and filled in one pass: a message of tens of megabytes is not
  // cleared first only to be overwritten.
  if (!item || !item->Init(0, type, static_cast<DWORD>(n), static_cast<DWORD>(blockSize), false) ||
      !item->SetContent(bytes, n))
    return nullptr;
  return AddOutgoingItem(item.release());
}

CsktHeader* CsktCache::AddOutgoingItem(CsktHeader* item) {
  if (!item) return nullptr;
  CsktCacheLock lock(*this);
  // A queue to a peer that does not take (a device gone without a word)
  // holds no more than a peer may hold of us: beyond that the message is
  // refused and its sender hears so, instead of the queue growing without bound.
  if (!lock || MemoryHeld() + item->m_data.size() > m_dwMaxMemoryTotal) {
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
  if (!item || !item->SetContent(bytes, n)) return false;
  try {
    item->ResetSegments(1, CsktHeader::kDone);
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
  if (!IsNewId(id) || !IsAcceptable(size, blockSize, count, false) ||
      !HasRoomFor(size, false)) return false;
  auto item = std::unique_ptr<CsktHeader>(new (std::nothrow) CsktHeader);
  if (!item || !item->Init(id, type, size, blockSize, true)) return false;
  return AddIncoming(item.release());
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
  for (const Delivered& d : m_deliveredIds)
    if (d.id == id) return false;
  for (int i = 0; i < m_removedIds.GetCount(); ++i)
    if (*m_removedIds.ItemAt(i) == id) return false;
  return true;
}

void CsktCache::Remove(DWORD id) {
  CsktCacheLock lock(*this);
  if (!lock) return;
  for (int i = 0; i < m_items.GetCount(); ++i) {
    if (m_items.ItemAt(i)->m_dwId != id) continue;
    RemoveAt(i, true);
    return;
  }
}

void CsktCache::RemoveAt(int index, bool remember) {
  CsktHeader* item = m_items.ItemAt(index);
  if (!item) return;
  const DWORD id = item->m_dwId;
  DiscardTempFile(item);
  m_items.RemoveAt(index, true);
  if (!remember) return;
  if (DWORD* kept = new (std::nothrow) DWORD(id)) {
    if (!m_removedIds.InsertAt(0, kept)) delete kept;
  }
  while (m_removedIds.GetCount() > kRemovedIdsKept) m_removedIds.RemoveAt(m_removedIds.GetCount() - 1, true);
}

int CsktCache::Clear() {
  CsktCacheLock lock(*this);
  if (!lock) return 0;
  const int count = m_items.GetCount();
  for (int i = 0; i < m_items.GetCount(); ++i) DiscardTempFile(m_items.ItemAt(i));
  m_items.RemoveAll(true);
  m_removedIds.RemoveAll(true);
  m_deliveredIds.clear();
  m_nDeliveredCrcs = 0;
  m_heldBack.clear();
  ++m_nClears;
  return count;
}

namespace {

// Whether a block fits a transfer known by its shape and its blocks' CRCs
// (a block not stored, or whose CRC was not kept, is told by the shape alone).
bool FitsTransfer(DWORD size, DWORD blockSize, LONG count, bool file, const std::vector<DWORD>& crcs,
                  DWORD wantSize, DWORD wantBlockSize, LONG wantCount, bool wantFile, LONG index, DWORD crc) {
  if (size != wantSize || blockSize != wantBlockSize || count != wantCount || file != wantFile) return false;
  if (index < 0 || static_cast<size_t>(index) >= crcs.size() || crcs[static_cast<size_t>(index)] == 0) return true;
  return crcs[static_cast<size_t>(index)] == crc;
}

}  // namespace

void CsktCache::ConnectionBroken() {
  CsktCacheLock lock(*this);
  if (!lock) return;
  for (int i = 0; i < m_items.GetCount(); ++i) {
    CsktHeader* item = m_items.ItemAt(i);
    if (item->m_bOnePiece || item->m_nMode == CsktBase::kModeRecords) continue;  // written whole, never acknowledged
    item->UnsendUnacknowledged();
    item->m_bEarlier = true;
  }
  for (Delivered& d : m_deliveredIds) d.earlier = true;
}

void CsktCache::ForgetNumbering() {
  CsktCacheLock lock(*this);
  if (!lock) return;
  for (int i = 0; i < m_items.GetCount(); ++i) m_items.ItemAt(i)->m_bEarlier = true;
  for (Delivered& d : m_deliveredIds) d.earlier = true;
  ForgetEarlier();
}

void CsktCache::SendAllAgain() {
  CsktCacheLock lock(*this);
  if (!lock) return;
  for (int i = 0; i < m_items.GetCount(); ++i) {
    CsktHeader* item = m_items.ItemAt(i);
    if (item->m_bOnePiece || item->m_nMode == CsktBase::kModeRecords) continue;  // written whole, never in blocks
    item->SendAgain();
  }
}

void CsktCache::KeepNumbering() {
  CsktCacheLock lock(*this);
  if (!lock) return;
  for (int i = 0; i < m_items.GetCount(); ++i) m_items.ItemAt(i)->m_bEarlier = false;
  for (Delivered& d : m_deliveredIds) d.earlier = false;
}

bool CsktCache::IsEarlier(DWORD id) {
  CsktCacheLock lock(*this);
  if (!lock) return false;
  for (const Delivered& d : m_deliveredIds)
    if (d.id == id) return d.earlier;
  CsktHeader* item = Find(id);
  return item && item->m_bEarlier;
}

bool CsktCache::CheckEarlier(DWORD id, DWORD size, DWORD blockSize, LONG count, bool file, LONG index, DWORD crc) {
  CsktCacheLock lock(*this);
  if (!lock) return false;
  bool fits = true;
  auto known = [id](const Delivered& d) { return d.id == id; };
  auto delivered = std::find_if(m_deliveredIds.begin(), m_deliveredIds.end(), known);
  if (delivered != m_deliveredIds.end()) {
    const Delivered& d = *delivered;
    fits = !d.earlier ||
           FitsTransfer(d.size, d.blockSize, d.count, d.file, d.crcs, size, blockSize, count, file, index, crc);
  } else if (CsktHeader* item = Find(id); item && item->m_bEarlier) {
    fits = FitsTransfer(item->m_dwSize, item->m_dwBlockSize, item->m_wBlockCount, item->m_bFile, item->m_blockCrcs,
                        size, blockSize, count, file, index, crc);
  }
  if (!fits) ForgetEarlier();
  return !fits;
}

void CsktCache::ForgetEarlier() {
  for (int i = 0; i < m_items.GetCount();) {
    CsktHeader* item = m_items.ItemAt(i);
    if (!item->m_bEarlier) {
      ++i;
    } else if (item->m_bDone) {
      // Still the owner's to take, but no longer the transfer its id names.
      item->m_dwId = 0;
      item->m_bEarlier = false;
      ++i;
    } else {
      DiscardTempFile(item);
      m_items.RemoveAt(i, true);
    }
  }
  for (auto it = m_deliveredIds.begin(); it != m_deliveredIds.end();) {
    if (!it->earlier) {
      ++it;
      continue;
    }
    m_nDeliveredCrcs -= it->crcs.size();
    it = m_deliveredIds.erase(it);
  }
  m_removedIds.RemoveAll(true);
  // What waits for room was numbered by the session before.
  m_heldBack.clear();
}

bool CsktCache::AddDelivered(CsktHeader* item) {
  try {
    m_deliveredIds.push_back(Delivered{item->m_dwId, item->m_dwSize, item->m_dwBlockSize, item->m_wBlockCount,
                                       item->m_bFile, false, std::move(item->m_blockCrcs)});
    m_nDeliveredCrcs += m_deliveredIds.back().crcs.size();
    TrimDelivered();
    return true;
  } catch (...) {
    vx::LogCaught(u"CsktCache::AddDelivered");
    return false;
  }
}

void CsktCache::TrimDelivered() {
  while (m_deliveredIds.size() > kDeliveredIdsKept) {
    m_nDeliveredCrcs -= m_deliveredIds.front().crcs.size();
    m_deliveredIds.pop_front();
  }
  for (auto it = m_deliveredIds.begin(); m_nDeliveredCrcs > kDeliveredCrcsKept && it != m_deliveredIds.end(); ++it) {
    m_nDeliveredCrcs -= it->crcs.size();
    it->crcs = {};
  }
}

void CsktCache::Recall(const std::vector<Delivered>& taken) {
  CsktCacheLock lock(*this);
  if (!lock) return;
  try {
    // Newest first at the front, so that the list stays oldest first.
    for (auto d = taken.rbegin(); d != taken.rend(); ++d) {
      const DWORD id = d->id;
      if (Find(id) ||
          std::any_of(m_deliveredIds.begin(), m_deliveredIds.end(), [id](const Delivered& k) { return k.id == id; }))
        continue;
      m_deliveredIds.push_front(*d);
      m_deliveredIds.front().earlier = true;
      m_nDeliveredCrcs += d->crcs.size();
    }
    TrimDelivered();
  } catch (...) {
    vx::LogCaught(u"CsktCache::Recall");
  }
}

CsktHeader* CsktCache::TakeAt(int index) {
  CsktCacheLock lock(*this);
  if (!lock) return nullptr;
  CsktHeader* item = m_items.ItemAt(index);
  if (!item || !m_items.RemoveAt(index, false)) return nullptr;
  return item;
}

bool CsktCache::PutBack(CsktHeader* item, LONG clears) {
  std::unique_ptr<CsktHeader> owned(item);
  if (!owned) return false;
  // A queued message is never given up because another thread held the
  // queue a while: the put-back waits as long as the lock is held. Each wait
  // keeps the lock's time-out, so a driver of virtual time still sees it.
  while (!Lock()) {
  }
  const bool cleared = m_nClears.load() != clears;  // emptied since: it goes with the rest
  const bool kept = !cleared && m_items.InsertAt(0, owned.get());
  if (kept) owned.release();
  Unlock();
  if (!cleared && !kept) {
    CmErrorInfo record(0, u"Error!  A message that could not be written could not be put back in the send queue; it is lost.");
    record.SetSource(u"CsktCache", "PutBack");
    g_IPC.LogError(record);
  }
  return kept;
}

void CsktCache::DiscardTempFile(CsktHeader* item) {
  // A received file that will never be completed is of no use to anyone;
  // the files of outgoing items are the sender's own and stay.
  if (!item || !item->m_bTempFile || item->m_bDone) return;
  item->m_pFile.reset();
  CioFile::DeleteFile(item->m_strPath.GetBuffer());
}

CsktHeader* CsktCache::PopReceived() {
  CsktHeader* item = PopDone();
  if (item || !m_pReader) return item;
  m_pReader->ReadOnOwner();
  return PopDone();
}

CsktHeader* CsktCache::PopDone() {
  CsktCacheLock lock(*this);
  if (!lock) return nullptr;
  CsktHeader* item = m_items.ItemAt(0);
  // A transfer set aside before it (TakeStale) still comes first.
  if (!item || !item->m_bDone || (item->m_dwId != 0 && HeldBackBefore(item->m_dwId, GetTickCount()))) return nullptr;
  m_items.RemoveAt(0, false);
  // The room it leaves is for what was turned away: its link asks for it now.
  if (!m_heldBack.empty() && m_pReader) m_pReader->WakeWorker();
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
      // The link keeps it beyond this cache too (a device's later sessions).
      if (link && AddDelivered(item)) link->NoteTaken(m_deliveredIds.back());
      if (!link || item->m_bFile) {
        if (link) {
          fileDone = true;
          try {
            if (m_completedFiles.size() >= kMaxCompletedFiles) m_completedFiles.pop_front();
            m_completedFiles.emplace_back(item->m_strPath.GetBuffer(), item->m_strPath.GetLength());
          } catch (...) {
            vx::LogCaught(u"CsktCache::NotifyDone");
          }
        }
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
