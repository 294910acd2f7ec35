// The send side of the link: queueing, the pump that empties the queue, data
// blocks and control records, the direct socket writer and the pool of send
// buffers in which every record is built.
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "common/CmCrc32.h"
#include "common/Check.h"
#include "net/CsktBase.h"
#include "platform/kernel/Clock.h"

// ---- Queueing --------------------------------------------------------------------

bool CsktBase::Send(DWORD type, const BYTE* bytes, LONG n, bool raw) {
  VX_DCHECK_THREAD(m_ownerThread);
  try {
    if (!bytes || n <= 0) return false;
    if (raw && m_nKind != 130 && m_nKind != 132) return QueueRaw(bytes, n);
    switch (m_nMode) {
      case kModeProtocol:
        if (!m_outgoing.AddOutgoing(type, bytes, n, m_nBlockSize)) return false;
        StartPump(n);
        return true;
      case kModeRecords:
        return SendFramed(bytes, n);
      default:
        return QueueRaw(bytes, n);
    }
  } catch (...) {
    return false;
  }
}

bool CsktBase::QueueRaw(const BYTE* bytes, LONG n) {
  auto item = std::unique_ptr<CsktHeader>(new (std::nothrow) CsktHeader);
  if (!item || !item->Init(0, 0, static_cast<DWORD>(n), static_cast<DWORD>(n), false)) return false;
  if (!item->SetContent(bytes, n)) return false;
  item->m_bOnePiece = true;
  item->m_nMode = m_nMode;
  if (!m_outgoing.AddOutgoingItem(item.release())) return false;
  StartPump(n);
  return true;
}

bool CsktBase::SendFramed(const BYTE* bytes, LONG n) {
  if (n > (INT_MAX - 4) / 2) return false;
  CbyteBuf record;
  static const BYTE kStart[] = {kEscape, kCmdRecordStart};
  static const BYTE kEnd[] = {kEscape, kCmdEndMarker};
  record.SetDoubleFF(true);
  if (!record.WriteRaw(kStart, 2) || !record.WriteBytes(bytes, n) || !record.WriteRaw(kEnd, 2)) return false;
  auto item = std::unique_ptr<CsktHeader>(new (std::nothrow) CsktHeader);
  const DWORD length = static_cast<DWORD>(record.GetLength());
  if (!item || !item->Init(0, 0, length, length, true)) return false;
  std::memcpy(item->Data(), record.GetBuffer(), length);
  item->m_nMode = kModeRecords;
  if (!m_outgoing.AddOutgoingItem(item.release())) return false;
  StartPump(static_cast<LONG>(length));
  return true;
}

namespace {

enum class NamedItemRoom { kRoom, kQueued, kFull };

// Whether an answer with this head (code and name) waits unacknowledged in
// the queue, else whether the memory items waiting leave room for another.
NamedItemRoom CheckNamedItemRoom(CsktCache& outgoing, const BYTE* head, LONG n) {
  CsktCacheLock lock(outgoing);
  if (!lock) return NamedItemRoom::kFull;
  LONGLONG held = 0;
  for (int i = 0; i < outgoing.HeldCount(); ++i) {
    const CsktHeader* item = outgoing.HeldAt(i);
    if (!item || item->m_bDone || item->m_bFile) continue;
    if (item->m_dwType == 9 && item->m_dwSize >= static_cast<DWORD>(n) && std::memcmp(item->Data(), head, n) == 0)
      return NamedItemRoom::kQueued;
    held += item->m_dwSize;
  }
  return held >= CsktBase::kMaxQueuedForRequests ? NamedItemRoom::kFull : NamedItemRoom::kRoom;
}

}  // namespace

bool CsktBase::SendNamedItem(LONG code, const WCHAR* name, CbyteBuf& data) {
  VX_DCHECK_THREAD(m_ownerThread);
  try {
    if (data.GetLength() <= 0) return false;
    CbyteBuf record;
    if (!record.WriteShort(code) || !record.WriteString(name)) return false;
    // A device that asks again before the answer arrived (a slow link), or
    // asks on and on while reading nothing, must not make us queue a copy of
    // the item per request.
    switch (CheckNamedItemRoom(m_outgoing, record.GetBuffer(), record.GetLength())) {
      case NamedItemRoom::kQueued: return true;
      case NamedItemRoom::kFull: return false;
      case NamedItemRoom::kRoom: break;
    }
    if (!record.WriteBlock(data.GetBuffer(), data.GetLength())) return false;
    return Send(9, record.GetBuffer(), record.GetLength(), false);
  } catch (...) {
    return false;
  }
}

bool CsktBase::SendFile(const WCHAR* path, bool keepName) {
  VX_DCHECK_THREAD(m_ownerThread);
  try {
    if (m_nMode != kModeProtocol) return false;
    if (!m_outgoing.AddOutgoingFile(path, keepName, m_nBlockSize)) return false;
    m_wake.Signal();
    return true;
  } catch (...) {
    return false;
  }
}

// ---- Records ---------------------------------------------------------------------

bool CsktBase::SendBuffer(CbyteBuf* buffer) {
  if (!buffer) return false;
  bool ok = SendRaw(buffer->GetBuffer(), buffer->GetLength());
  ReleaseSendBuffer(buffer);
  return ok;
}

bool CsktBase::SendControl(BYTE code, LONG a, LONG b) {
  try {
    if (m_nMode != kModeProtocol) return false;
    CbyteBuf* record = GetSendBuffer();
    if (!record) return false;
    const BYTE head[] = {kEscape, kCmdRecordStart, kEscape, code};
    bool ok = record->WriteRaw(head, sizeof head);
    switch (code) {
      case kCmdAck:
      case kCmdResend:
        ok = ok && record->WriteLong(a) && record->WriteShort(b);
        break;
      case kCmdDropIncoming:
      case kCmdDropOutgoing:
        ok = ok && record->WriteLong(a);
        break;
      default:
        break;
    }
    if (!ok) {
      ReleaseSendBuffer(record);
      return false;
    }
    if (m_bGatherControls) {
      if (!m_sendLock.Lock(kSendLockMs)) {
        ReleaseSendBuffer(record);
        return false;
      }
      ok = m_gatheredControls.WriteRaw(record->GetBuffer(), record->GetLength());
      m_sendLock.Unlock();
      if (ok) {
        ReleaseSendBuffer(record);
        return true;
      }
    }
    return SendBuffer(record);
  } catch (...) {
    return false;
  }
}

bool CsktBase::FlushControls() {
  // An empty write goes out with what was gathered.
  return SendRaw(nullptr, 0);
}

bool CsktBase::SendBlock(CsktHeader* item, LONG index) {
  // Callers pass an item of the outgoing cache, held under its lock.
  VX_DCHECK(item != nullptr);
  try {
    LONG length = item->BlockLength(index);
    if (length <= 0) return false;
    const BYTE* bytes = nullptr;
    if (item->m_bFile) {
      // A file item holds one block: read it from the file each time it goes.
      if (!item->ReadBlock(index)) return false;
      bytes = item->Data();
    } else {
      if (item->m_data.size() != item->m_dwSize) return false;
      bytes = item->Data() + item->BlockOffset(index);
    }
    if (m_bEncryptionOn) {
      if (!m_crypt.Encrypt(bytes, length, bytes, length)) return false;
    } else if (m_security.IsEncrypting()) {
      if (!m_security.Encrypt(bytes, length, bytes, length)) return false;
    }
    CbyteBuf* record = GetSendBuffer();
    if (!record) return false;
    item->MarkSent(index);
    static const BYTE kStart[] = {kEscape, kCmdRecordStart};
    static const BYTE kBlock[] = {kEscape, kCmdDataBlock};
    bool ok = record->WriteRaw(kStart, 2);
    record->SetDoubleFF(true);
    ok = ok && record->WriteBytes(bytes, length);
    record->SetDoubleFF(false);
    ok = ok && record->WriteRaw(kBlock, 2) && record->WriteLong(static_cast<LONG>(CmCrc32(bytes, length))) &&
         record->WriteLong(static_cast<LONG>(item->m_dwId)) && record->WriteRawByte(static_cast<int>(item->m_dwType)) &&
         record->WriteRawByte(item->m_bFile ? 1 : 0) && record->WriteLong(static_cast<LONG>(item->m_dwSize)) &&
         record->WriteLong(static_cast<LONG>(item->m_dwBlockSize)) && record->WriteShort(item->m_wBlockCount) &&
         record->WriteShort(index);
    if (!ok) {
      ReleaseSendBuffer(record);
      return false;
    }
    return SendBuffer(record);
  } catch (...) {
    return false;
  }
}

// ---- The pump --------------------------------------------------------------------

void CsktBase::StartPump(LONG n) {
  // Handing a small message to the worker costs a thread wake-up, the larger
  // part of its way on a fast link. Only a message of one block or less goes
  // from the owner's thread, so that the owner never waits for a peer to read
  // a big one; and only between passes (the pass lock, not waited for), so
  // that the pump's state stays the worker's alone while a pass runs. A pass
  // under way pumps before it ends (EndPass): the worker is awake already and
  // needs no wake.
  const LONG small = m_nBlockSize.load();
  if (n <= small && StillRunning() && !m_bPause && m_nState == kStateReady && m_bPeerReady) {
    m_bPumpWanted = true;
    std::unique_lock<std::recursive_timed_mutex> pass(m_passLock, std::try_to_lock);
    if (!pass.owns_lock()) {
      if (m_bInPass) return;
    } else {
      m_bPumpWanted = false;
      if (m_nState == kStateReady && UnsentBytes(small) <= small) {
        PumpTransfers();
        return;
      }
    }
  }
  m_wake.Signal();
}

LONG CsktBase::UnsentBytes(LONG limit) {
  CsktCacheLock lock(m_outgoing);
  if (!lock) return INT32_MAX;
  LONG total = 0;
  for (int i = 0; i < m_outgoing.HeldCount() && total <= limit; ++i) {
    CsktHeader* item = m_outgoing.HeldAt(i);
    for (LONG b = item ? item->FirstOpenBlock() : 0; item && b < item->m_wBlockCount && total <= limit; ++b)
      if (!item->IsBlockSent(b) && !item->IsBlockDone(b)) total += item->BlockLength(b);
  }
  return total;
}

void CsktBase::PumpTransfers() {
  try {
    if (!m_bPeerReady) return;
    const LONG closes = m_nCloses;
    // A raw or framed item is written whole after the queue's lock is let go:
    // a big one takes as long as the peer takes to read it, and the owner
    // queues the next messages meanwhile. Whole items that stand next in
    // the queue follow in the same pass, up to kPassBytes and kPassWriteUs:
    // a pass of their own each (the wake, the wait, the look at the socket,
    // the walk of the queue) would cost a burst of small messages more than
    // their writing.
    const int64_t started = SteadyMicros();
    int64_t written = 0;
    for (;;) {
      std::unique_ptr<CsktHeader> whole;
      LONG clears = 0;
      if (!PumpBlocks(closes, whole, clears, written == 0) || !whole) return;
      const LONG size = static_cast<LONG>(whole->m_dwSize);
      if (!SendRaw(whole->Data(), size) || m_nCloses != closes) {
        // Not written, or the link closed meanwhile: it stays first in the
        // queue for the next pass or connection, unless the queue was
        // emptied meanwhile.
        m_outgoing.PutBack(whole.release(), clears);
        return;
      }
      written += size;
      if (written >= kPassBytes || SteadyMicros() - started >= kPassWriteUs || m_outgoing.GetCount() == 0) break;
    }
    // The next pass comes at once while more wait, instead of at the end of the round.
    if (m_outgoing.GetCount() > 0) m_wake.Signal();
  } catch (...) {
    vx::LogCaught(u"CsktBase::PumpTransfers");
  }
}

bool CsktBase::PumpBlocks(LONG closes, std::unique_ptr<CsktHeader>& whole, LONG& clears, bool first) {
  {
    CsktCacheLock lock(m_outgoing);
    if (!lock) return false;

    // One query record for every block whose acknowledgement is overdue.
    CbyteBuf* query = nullptr;
    for (int i = 0; i < m_outgoing.HeldCount(); ++i) {
      CsktHeader* item = m_outgoing.HeldAt(i);
      // A whole item is taken out of the queue to be written and comes back
      // unsent when the write fails: it never waits for acknowledgements.
      if (!item || item->m_bOnePiece || item->m_nMode == kModeRecords) continue;
      for (LONG b = item->FirstOpenBlock(); b < item->SentEnd(); ++b) {
        if (!item->IsQueryDue(b)) continue;
        item->MarkSent(b);
        if (!query) {
          query = GetSendBuffer();
          if (!query) break;
          const BYTE head[] = {kEscape, kCmdRecordStart, kEscape, kCmdQuery};
          query->WriteRaw(head, sizeof head);
          query->BeginBlock();
        }
        query->WriteLong(static_cast<LONG>(item->m_dwId));
        query->WriteShort(b);
      }
    }
    if (query) {
      query->EndBlock();
      SendBuffer(query);
      if (m_nCloses != closes) return false;
    }

    if (m_nBlocksInFlight > kMaxInFlight - 1) {
      if (GetTickCount() - m_dwLastSend < 3000) return false;
      m_nBlocksInFlight = 0;
    }

    int walked = 0;
    bool stop = false;
    for (int i = 0; !stop && i < m_outgoing.HeldCount(); ++i) {
      CsktHeader* item = m_outgoing.HeldAt(i);
      ++walked;
      for (LONG b = item ? item->FirstOpenBlock() : 0; item && b < item->m_wBlockCount; ++b) {
        if (item->IsBlockSent(b) || item->IsBlockDone(b)) continue;
        if (item->m_bOnePiece || item->m_nMode == kModeRecords) {
          // Written whole, unframed (raw) or framed already (records): one a pass.
          clears = m_outgoing.GetClears();
          whole.reset(m_outgoing.TakeAt(i));
          stop = true;
          break;
        }
        if (item->m_bFile && !item->ReadBlock(b)) {
          // The file shrank or went away under the transfer: it can never
          // complete, so it is dropped here and at the receiver instead of
          // being tried again on every pass.
          const DWORD id = item->m_dwId;
          LogLinkError("PumpTransfers", u"Error!  A file being sent can no longer be read; the transfer is dropped.");
          item->CloseItem(m_hProgress, false);
          m_outgoing.Remove(id);
          SendControl(kCmdDropIncoming, static_cast<LONG>(id), 0);
          ReportDropped(1);
          stop = true;
          break;
        }
        ++m_nBlocksInFlight;
        SendBlock(item, b);
        if (m_nCloses != closes || m_nBlocksInFlight >= kMaxInFlight) {
          stop = true;
          break;
        }
      }
    }
    if (walked > 10 && first)
      LogLinkError("PumpTransfers", u"Warning, there is an excessive quantity of packets collecting for transfer");
  }
  return true;
}

// ---- The socket writer -----------------------------------------------------------

bool CsktBase::SendRaw(const BYTE* bytes, LONG n) {
  if (n < 0 || (n > 0 && !bytes)) return false;
  if (!m_sendLock.Lock(kSendLockMs)) return false;
  const LONG gathered = m_gatheredControls.GetLength();
  if (gathered == 0) {
    const bool ok = SendLocked(bytes, n);
    m_sendLock.Unlock();
    return ok;
  }
  // The gathered control records go first, in the same write as a record of
  // a few blocks at most (a larger one is written after them).
  constexpr LONG kJoinedBytes = 64 * 1024;
  const bool joined = n > 0 && n <= kJoinedBytes && m_gatheredControls.WriteRaw(bytes, n);
  bool ok = SendLocked(m_gatheredControls.GetBuffer(), m_gatheredControls.GetLength());
  if (ok || m_nState == kStateFailure || m_socket == INVALID_SOCKET) {
    m_gatheredControls.Empty();
  } else {
    // Nothing went: the records stay gathered, the caller's record is its to try again.
    m_gatheredControls.SetData(m_gatheredControls.GetBuffer(), gathered);
  }
  if (ok && !joined) ok = SendLocked(bytes, n);
  m_sendLock.Unlock();
  return ok;
}

bool CsktBase::SendLocked(const BYTE* bytes, LONG n) {
  if (n == 0) return true;
  bool ok = true;
  try {
    LONG sent = 0;
    int wouldBlock = 0;
    DWORD progress = GetTickCount();
    while (sent < n) {
      if (m_socket == INVALID_SOCKET) {
        ok = false;
        break;
      }
      int r = send(m_socket, reinterpret_cast<const char*>(bytes + sent), n - sent, 0);
      if (r > 0) {
        sent += r;
        progress = GetTickCount();
        m_dwLastSend = progress;
        wouldBlock = 0;
        continue;
      }
      if (CheckSocketError()) {
        ok = false;
        break;
      }
      // Nothing of the record out yet: after five waits in a row it is not
      // sent, and its writer may try it again. Part of it out: only its rest
      // may follow, so a reader that is slow for a moment (a busy peer, a
      // burst filling both ends' buffers) is waited for as long as the send
      // lock may be held before the stream counts as broken; five short
      // waits broke a sound link whenever its peer paused for 50 ms. A close
      // under way waits for this lock, so it ends the wait.
      if (sent == 0 ? ++wouldBlock > 5 : m_bClosing || GetTickCount() - progress >= kSendLockMs) {
        ok = false;
        if (sent > 0) {
          // Part of the record is out: the rest can never follow it in order,
          // so the stream is broken, and the peer must not parse a torn record
          // followed by the next one.
          PostEvent(kEventSocketError, WSAETIMEDOUT);
          SetState(kStateFailure);
        }
        break;
      }
      WaitWritable(10);
    }
    if (ok) m_dwDeadline = GetTickCount() + kKeepAliveMs;
  } catch (...) {
    ok = false;
  }
  return ok;
}

void CsktBase::WaitWritable(DWORD ms) {
  // As long as before, but no longer than the socket takes to have room.
  if (vx::IsVirtualClock()) {
    Sleep(ms);
    return;
  }
  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(m_socket, &writable);
  TIMEVAL wait{0, static_cast<long>(ms) * 1000};
  select(0, nullptr, &writable, nullptr, &wait);
}

// ---- The pool of send buffers ----------------------------------------------------

CbyteBuf* CsktBase::GetSendBuffer() {
  if (!m_sendLock.Lock(kPoolLockMs)) {
    LogLinkError("GetSendBuffer", u"Error! Socket write mutex lock timeout.");
    return nullptr;
  }
  CbyteBuf* found = nullptr;
  try {
    if (m_sendBuffers.GetCount() > 10)
      LogLinkError("GetSendBuffer", u"Error!  Excessive growth in socket send buffers.");
    for (int i = 0; i < m_sendBuffers.GetCount() && !found; ++i) {
      CbyteBuf* buffer = m_sendBuffers.ItemAt(i);
      if (buffer && buffer->GetUseCount() == 0) found = buffer;
    }
    if (!found) {
      auto buffer = std::make_unique<CbyteBuf>();
      if (!m_sendBuffers.Add(buffer.get())) throw std::bad_alloc();
      found = buffer.release();
    }
    found->Empty();
    found->SetDoubleFF(false);
    found->SetUseCount(1);
  } catch (...) {
    LogLinkError("GetSendBuffer", u"Error!  Unexpected exception caught while getting socket write buffer.");
    found = nullptr;
  }
  m_sendLock.Unlock();
  return found;
}

void CsktBase::ReleaseSendBuffer(CbyteBuf* buffer) {
  if (!buffer) return;
  if (!m_sendLock.Lock(kPoolLockMs)) {
    LogLinkError("ReleaseSendBuffer", u"Error! Socket write mutex lock timeout.");
    return;
  }
  if (buffer->GetUseCount() > 0) buffer->SetUseCount(buffer->GetUseCount() - 1);
  m_sendLock.Unlock();
}

LONG CsktBase::GetSendBufferCount() {
  if (!m_sendLock.Lock(kPoolLockMs)) return 0;
  LONG n = m_sendBuffers.GetCount();
  m_sendLock.Unlock();
  return n;
}
