// The transfers of one direction of a link, in queue order. Owners add and
// pop from their thread, the link's worker pumps and parses on its own; every
// operation holds the cache's lock.
#pragma once

#include <atomic>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/CList.h"
#include "net/CsktMutex.h"
#include "net/CsktHeader.h"

class CsktBase;

class CsktCache {
 public:
  static constexpr DWORD kLockTimeoutMs = 4000;
  static constexpr int kRemovedIdsKept = 10;
  // Incoming transfers completed lately. The acknowledgement of a last block
  // may be lost with the connection; the sender then sends that block again
  // (or asks for it) on the next one, and the item must not be taken a
  // second time, nor started afresh and never finished. Far more than the
  // blocks a sender ever has in flight at a break.
  static constexpr size_t kDeliveredIdsKept = 256;
  // The block CRCs kept with them, all together at most (the oldest go first).
  static constexpr size_t kDeliveredCrcsKept = 65536;
  // A received memory item is allocated whole when its first block arrives:
  // the size a peer announces is capped so that it cannot make us allocate
  // without bound. Files are written block by block and may be larger, up to
  // their own cap (offsets must stay below 2 GB for the file class).
  static constexpr DWORD kMaxIncomingSize = 64u * 1024u * 1024u;
  static constexpr DWORD kMaxIncomingFileSize = 1024u * 1024u * 1024u;
  // Incoming items held at once, and the memory all incoming memory items
  // may take together: many announced transfers must not add up to what one
  // may not take.
  static constexpr int kMaxIncomingItems = 64;
  static constexpr DWORD kMaxIncomingTotal = 2 * kMaxIncomingSize;
  // Paths of completed file transfers kept for the owner.
  static constexpr size_t kMaxCompletedFiles = 64;
  // Transfers turned away for want of room are remembered so that none
  // after them is taken first: the sender brings a turned-away block again
  // within about two seconds (its query), so one not seen again for this long
  // is no longer sent, and holds nothing back any more.
  static constexpr DWORD kHeldBackForgetMs = 10000;
  // A transfer set aside (TakeStale) holds the later ones back this long
  // unless its sender shows that it still has it (its query, a block): it
  // has already gone unanswered a while.
  static constexpr DWORD kSetAsideKeepMs = 4000;
  static constexpr size_t kHeldBackKept = 4096;
  // An incoming transfer that cannot complete gives up its room: asks for
  // its missing blocks that no block answers for this long (a sender that
  // holds the transfer answers at once, at the latest when its pause after
  // six blocks in flight ends), or nothing of it heard for this long (a
  // sender queries its unacknowledged blocks every two seconds, and sends
  // the rest of a transfer before any later one). Both count the time the
  // peer is heard (HeardNow), not the time of the clock: on a slow wire an
  // answer waits behind what the sender wrote before it, and on a frozen
  // one nothing comes at all, and neither is a transfer's fault.
  static constexpr DWORD kUnansweredAskMs = 6000;
  static constexpr DWORD kSilentTransferMs = 60000;
  // The heard time a record from the peer adds at most: a record after a
  // longer silence (a long block on a slow wire, a wire frozen for a
  // minute) counts as this much.
  static constexpr DWORD kHeardStepMs = 500;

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
  // The caps of incoming transfers (0 keeps a cap as it is); the total is
  // also the cap of the memory an outgoing queue holds.
  void SetLimits(DWORD maxMemoryItem, DWORD maxFile, DWORD maxMemoryTotal);
  DWORD GetMaxSize(bool file) const { return file ? m_dwMaxFile : m_dwMaxMemory; }
  // Whether an incoming transfer of this shape is one we take at all: its
  // size within the cap of its kind, block count and block size agreeing.
  bool IsAcceptable(DWORD size, DWORD blockSize, LONG count, bool file);
  // Whether there is room now among the items held (and, for memory items,
  // in the memory all of them take together). No room is not a refusal: the
  // sender asks again later, by which time the owner may have taken items.
  bool HasRoomFor(DWORD size, bool file);
  // True when the id is present already or was made; false for a removed id,
  // a size beyond the cap or no memory.
  bool CreateIncoming(DWORD id, DWORD type, DWORD size, DWORD blockSize, LONG count);
  // The same for a file transfer written into the temp folder under
  // `name`.tmp (created, or truncated, for writing).
  bool CreateIncomingFile(DWORD id, const WCHAR* name, DWORD size, DWORD blockSize, LONG count);
  // A file item that reads the file block by block; false for an empty,
  // unreadable or too large file.
  CsktHeader* AddOutgoingFile(const WCHAR* path, bool keepPath, LONG blockSize);
  // The path of the oldest file transfer completed and not yet taken.
  bool PopReceivedFile(CstrBuf& path);
  // The temp folder of incoming files (created when missing).
  static bool GetTempFolder(CstrBuf& folder);
  CsktHeader* Find(DWORD id);
  CsktHeader* GetAt(int index);
  int GetCount();
  // The same for a caller that holds the lock already (CsktCacheLock): a
  // walk of a long queue would otherwise take it again for every item.
  CsktHeader* HeldAt(int index) { return m_items.ItemAt(index); }
  int HeldCount() { return m_items.GetCount(); }
  // False for an id removed or completed lately: its blocks are acknowledged
  // and not stored again.
  bool IsNewId(DWORD id);
  void Remove(DWORD id);
  // Empties the cache and forgets the ids removed and completed: a peer that
  // starts afresh numbers its transfers from the start again. The number of
  // items that went.
  int Clear();
  // The connection broke; the items stay for the next one. Outgoing: the
  // blocks not acknowledged go out again first, in queue order. Incoming:
  // what is held counts as begun earlier, until a block on the next
  // connection tells whether the peer is the same session or a new one.
  void ConnectionBroken();
  // The peer is a new session (it said so with its accept). Incoming: its
  // numbering starts again, so the ids of the session before are forgotten,
  // and with them its unfinished items, which nobody will complete; the
  // finished ones stay for the owner. Outgoing: the new session holds none
  // of our blocks, so every unfinished transfer goes again from its first
  // block; nothing of the queue is lost.
  void ForgetNumbering();
  void SendAllAgain();
  // The peer is the session of the connection before (it said so): every id
  // held is its own, nothing is begun earlier.
  void KeepNumbering();
  // Whether the id is known only from a connection that broke.
  bool IsEarlier(DWORD id);
  // A block under an id known from earlier came: when it is not a block of
  // that transfer (another shape, or other bytes than the block stored),
  // the peer numbers afresh, and everything of the earlier numbering is
  // forgotten: its ids, and the items it left unfinished, which can never
  // complete. Finished items stay for the owner. True when it forgot them.
  bool CheckEarlier(DWORD id, DWORD size, DWORD blockSize, LONG count, bool file, LONG index, DWORD crc);
  // Order of the transfers taken. A new transfer turned away for want of
  // room is held back (HoldBack), and while it is, every later one (a higher
  // id: the sender numbers its transfers in the order it queues them) is
  // turned away too, until it is taken (made, AddIncoming) or dropped by its
  // sender (ReleaseHeld). IsHeldBack: whether a transfer must wait for one
  // held back before it.
  // HoldBack keeps the block turned away (its index) and the room its
  // transfer wants, so that it can be asked for again (TakeAsks) as soon
  // as the owner has made that room: waiting for the sender's query would
  // let a link whose owner fell behind once move a few transfers every two
  // seconds from then on.
  bool IsHeldBack(DWORD id);
  void HoldBack(DWORD id, LONG index, DWORD size, bool file);
  void ReleaseHeld(DWORD id);
  // The sender asked after a held-back transfer (its query): it still has
  // it. True when the id is held back; the ask for it goes when there is
  // room (TakeAsks), not as the query's answer.
  bool RenewHeld(DWORD id);
  // The held-back blocks to ask for now, in order, as far as there is room
  // for their transfers: {id, index} pairs, at most `most` asks waiting at
  // once, each asked again after an ask window at the earliest. Held-back
  // transfers no longer sent are forgotten here; true when any was, since
  // what waited behind them may be the owner's now.
  bool TakeAsks(std::vector<std::pair<DWORD, LONG>>& asks, size_t most);
  // A connection came up: what is held counts from now (the time the link
  // was down is nobody's fault), and so does every unfinished item's silence.
  void RestartClocks();
  // A record came from the peer (the parser's): the heard time moves on by
  // the time since the last one, kHeardStepMs at most.
  void NoteHeard();
  // The heard time in milliseconds, which the clocks of the unfinished
  // incoming items read.
  DWORD HeardNow() const { return m_dwHeard.load(); }
  // Unfinished items that cannot complete (kUnansweredAskMs,
  // kSilentTransferMs) are closed and set aside: removed without being
  // remembered as dropped (a block of theirs that still comes starts them
  // again), and held back, so that no later transfer is taken before them
  // while their sender may still send them; they are asked for again as
  // soon as there is room. Their sender is not told to drop them. Their ids
  // are appended.
  void TakeStale(HWND progress, std::vector<DWORD>& ids);
  // Unfinished items whose asks for missing blocks wait for an answer.
  int CountAsking();
  // The first item when it is done, taken out of the cache (the caller deletes it).
  // An incoming cache with a reader first has its link read what arrived,
  // when none is done yet (CsktBase::ReadOnOwner).
  CsktHeader* PopReceived();
  // The link whose incoming cache this is (set once, before its worker starts).
  void SetReader(CsktBase* link) { m_pReader = link; }
  // Outgoing: the item at `index` taken out of the queue while it is written
  // (the caller owns it), and put back first in the queue when it was not,
  // unless the cache was emptied since `clears` (GetClears when it was taken)
  // was read: then it is deleted. The check and the put-back are one step
  // under the lock, so a Clear can never come between them. The put-back
  // waits for the lock however long another thread holds it; an item it
  // still cannot keep is logged as lost.
  CsktHeader* TakeAt(int index);
  bool PutBack(CsktHeader* item, LONG clears);
  // How often the cache was emptied: an item taken out before a Clear is not
  // put back after it.
  LONG GetClears() const { return m_nClears.load(); }
  // Closes the items that became complete. Outgoing (no link): deleted.
  // Incoming: memory items stay for PopReceived (event 5 once), file items go
  // (event 15 once).
  void NotifyDone(HWND progress, CsktBase* link, LONG kind);

  // A transfer completed here: enough of it to tell a copy of one of its
  // blocks from a block of another transfer under the same id.
  struct Delivered {
    DWORD id;
    DWORD size;
    DWORD blockSize;
    LONG count;
    bool file;
    bool earlier;
    std::vector<DWORD> crcs;  // of each block as stored; empty: not kept
  };
  // Transfers of the peer taken by an earlier session of it (the device's
  // session before this one): known as taken on a connection that broke,
  // so that a block of theirs sent again is acknowledged and not taken a
  // second time, while one that is not theirs (the peer numbers afresh after
  // all) forgets them, as for the cache's own (CheckEarlier). Ids held here
  // already stay as they are; the oldest go first at the bound.
  void Recall(const std::vector<Delivered>& taken);

 private:
  // False when there was no memory for it.
  bool AddDelivered(CsktHeader* item);
  // Keeps the transfers taken, and the CRCs kept with them, within their
  // bounds (the oldest go first).
  void TrimDelivered();
  // Deletes the item at `index`; `remember`: its id counts as removed.
  void RemoveAt(int index, bool remember);
  bool HeldBackBefore(DWORD id, DWORD now) const;
  void ForgetEarlier();
  bool AddIncoming(CsktHeader* item);
  CsktHeader* PopDone();
  // Deletes the partial file of a received file transfer that goes unfinished.
  static void DiscardTempFile(CsktHeader* item);

  DWORD m_dwIdCounter;
  CsktMutex m_lock;
  CsktBase* m_pReader = nullptr;
  DWORD m_dwMaxMemory;
  DWORD m_dwMaxFile;
  DWORD m_dwMaxMemoryTotal;
  std::deque<std::u16string> m_completedFiles;
  std::deque<Delivered> m_deliveredIds;
  // A transfer turned away for want of room: when it was last turned away
  // (or its sender asked after it), the block turned away, the room its
  // transfer wants, and when we last asked for it (0: not since).
  struct Held {
    DWORD at;
    LONG index;
    DWORD size;
    bool file;
    DWORD askedAt;
  };
  // The memory the incoming memory items take together (under the lock).
  ULONGLONG MemoryHeld();
  std::map<DWORD, Held> m_heldBack;
  size_t m_nDeliveredCrcs = 0;
  // The heard time and the tick of the last record heard (NoteHeard).
  std::atomic<DWORD> m_dwHeard{0};
  std::atomic<DWORD> m_dwLastHeardTick{0};
  CList<DWORD> m_removedIds;
  CList<CsktHeader> m_items;
  std::atomic<LONG> m_nClears{0};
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
  // Lets go before the scope ends (once).
  void Unlock() {
    if (m_bLocked) m_cache.Unlock();
    m_bLocked = false;
  }

 private:
  CsktCache& m_cache;
  bool m_bLocked;
};
