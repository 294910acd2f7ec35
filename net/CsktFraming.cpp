// The receive side of the link: the parsers of the protocol modes over the
// receive area, and the 0xFF-escaped command framing of modes 2 and 3.
//
// Everything here reads bytes a peer chose: every length and count is checked
// against what was read and against the receive area before it is used.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/CmCrc32.h"
#include "common/Check.h"
#include "net/CsktBase.h"
#include "net/CsktParseFrames.h"
#include "platform/kernel/Thread.h"

namespace {

DWORD BigEndian32(const BYTE* p) {
  return (static_cast<DWORD>(p[0]) << 24) | (static_cast<DWORD>(p[1]) << 16) | (static_cast<DWORD>(p[2]) << 8) | p[3];
}

WORD BigEndian16(const BYTE* p) { return static_cast<WORD>((p[0] << 8) | p[1]); }

}  // namespace

LONG CsktBase::Feed(const BYTE* bytes, LONG n) {
  try {
    if (!bytes || n <= 0) return 0;
    LONG take = std::min(n, kRecvAreaSize - m_nCarried);
    if (take <= 0) return 0;
    std::memcpy(m_abRecv + m_nCarried, bytes, static_cast<size_t>(take));
    m_nBytesRead = take;
    ReadDispatch();
    return take;
  } catch (...) {
    return 0;
  }
}

void CsktBase::ReadDispatch() {
  try {
    switch (m_nMode) {
      case kModeLines:
        ParseLines();
        break;
      case kModeRecords:
        ParseRecords();
        break;
      case kModeProtocol: {
        // The control records this read calls for (an acknowledgement a
        // block, mostly) go out together once it is parsed: a read holds up
        // to three blocks, and each record was a write of its own.
        m_bGatherControls = true;
        struct Flush {
          CsktBase& link;
          ~Flush() {
            link.m_bGatherControls = false;
            link.FlushControls();
          }
        } flush{*this};
        ParseTransfer();
        break;
      }
      default:
        // Raw: each read is one item.
        m_incoming.AddReceived(this, m_abRecv, m_nCarried + m_nBytesRead);
        m_nCarried = 0;
        m_nBytesRead = 0;
        break;
    }
  } catch (...) {
    vx::LogCaught(u"CsktBase::ReadDispatch");
  }
}

bool CsktBase::AddPayload(const BYTE* bytes, LONG n) {
  // A line, record or block that outgrows the receive area is not one this
  // protocol makes: waiting for its end would let a peer grow us without bound.
  if (m_payload.GetLength() > kRecvAreaSize - n) {
    ProtocolError("AddPayload");
    return false;
  }
  if (m_payload.WriteRaw(bytes, n)) return true;
  ProtocolError("AddPayload");
  return false;
}

void CsktBase::ProtocolError(const char* where) {
  LogLinkError(where, u"Error!  The peer broke the link protocol; the link is closed.");
  ++m_nCloses;
  m_payload.Empty();
  m_nCarried = 0;
  m_nBytesRead = 0;
  PostEvent(kEventSocketError, WSAEMSGSIZE);
  SetState(kStateFailure);
}

void CsktBase::ParseLines() {
  // Nothing gathered and no half unit waiting: no line is under way (the
  // payload may also have been dropped by a reset of the link).
  if (m_payload.GetLength() == 0 && m_nCarried == 0) m_bLineUtf16 = false;
  const LONG total = m_nCarried + m_nBytesRead;
  m_nCarried = 0;
  m_nBytesRead = 0;
  const LONG closes = m_nCloses;
  // A NUL anywhere in the read marks its lines as UTF-16 text: they are
  // gathered in whole little-endian units, so a character whose low byte is
  // CR, LF or NUL stays a character. A line begun as UTF-16 stays so until its
  // end, also in a later read without a NUL.
  const bool readUtf16 = std::memchr(m_abRecv, 0, static_cast<size_t>(total)) != nullptr;
  // Ends the line gathered in the payload; false when the link closed meanwhile.
  auto endLine = [&]() -> bool {
    const bool utf16 = m_bLineUtf16;
    m_bLineUtf16 = false;
    if (m_payload.GetLength() == 0) return true;
    const BYTE* bytes = m_payload.GetBuffer();
    const LONG n = m_payload.GetLength();
    m_lineBuffer.Empty();
    if (utf16) {
      std::u16string text;
      for (LONG k = 0; k + 1 < n; k += 2) text += static_cast<char16_t>(bytes[k] | bytes[k + 1] << 8);
      m_lineBuffer.WriteString(text.c_str());
    } else {
      m_lineBuffer.WriteLong(n + 1);
      m_lineBuffer.WriteRaw(bytes, n);
      m_lineBuffer.WriteRawByte(0);
    }
    m_payload.Empty();
    m_incoming.AddReceived(this, m_lineBuffer.GetBuffer(), m_lineBuffer.GetLength());
    return m_nCloses == closes;
  };
  LONG i = 0;
  while (i < total) {
    if (readUtf16 || m_bLineUtf16) {
      m_bLineUtf16 = true;
      char16_t unit;
      const LONG gathered = m_payload.GetLength();
      if (gathered % 2 != 0) {
        // The line began in a read without a NUL: its last byte is the low
        // byte of the unit this read completes.
        const BYTE low = m_payload.GetBuffer()[gathered - 1];
        CbyteBuf kept;
        kept.WriteRaw(m_payload.GetBuffer(), gathered - 1);
        m_payload.Empty();
        m_payload.WriteRaw(kept.GetBuffer(), kept.GetLength());
        unit = static_cast<char16_t>(low | m_abRecv[i] << 8);
        i += 1;
      } else if (i + 1 < total) {
        unit = static_cast<char16_t>(m_abRecv[i] | m_abRecv[i + 1] << 8);
        i += 2;
      } else {
        // Half a unit waits at the start of the receive area for the next read.
        m_abRecv[0] = m_abRecv[i];
        m_nCarried = 1;
        return;
      }
      if (unit == 0 || unit == u'\n') continue;
      if (unit == u'\r') {
        if (!endLine()) return;
        continue;
      }
      const BYTE pair[2] = {static_cast<BYTE>(unit), static_cast<BYTE>(unit >> 8)};
      if (!AddPayload(pair, 2)) return;
      continue;
    }
    const BYTE b = m_abRecv[i];
    if (b == '\n') {
      ++i;
      continue;
    }
    if (b == '\r') {
      ++i;
      if (!endLine()) return;
      continue;
    }
    LONG end = i;
    while (end < total && m_abRecv[end] != '\n' && m_abRecv[end] != '\r') ++end;
    if (!AddPayload(m_abRecv + i, end - i)) return;
    i = end;
  }
}

void CsktBase::ParseRecords() {
  ParseFrames([this](BYTE code, const BYTE*, LONG) -> LONG {
    if (code == kCmdEndMarker) m_incoming.AddReceived(this, m_payload.GetBuffer(), m_payload.GetLength());
    m_payload.Empty();
    return 0;
  });
}

void CsktBase::ParseTransfer() {
  ParseFrames([this](BYTE code, const BYTE* args, LONG available) -> LONG {
    LONG used = 0;
    m_incoming.NoteHeard();
    switch (code) {
      case kCmdDataBlock:
        used = OnDataBlock(args, available);
        break;
      case kCmdAck: {
        if (available < 6) return kNeedMore;
        used = 6;
        const DWORD id = BigEndian32(args);
        const LONG index = BigEndian16(args + 4);
        LONG inFlight = m_nBlocksInFlight.load();
        while (inFlight > 0 && !m_nBlocksInFlight.compare_exchange_weak(inFlight, inFlight - 1)) {
        }
        CsktCacheLock lock(m_outgoing);
        if (!lock) break;
        if (CsktHeader* item = m_outgoing.Find(id)) {
          item->MarkAcked(index, m_hProgress);
          m_outgoing.NotifyDone(m_hProgress, nullptr, m_nKind);
        }
        break;
      }
      case kCmdResend: {
        if (available < 6) return kNeedMore;
        used = 6;
        const DWORD id = BigEndian32(args);
        const LONG index = BigEndian16(args + 4);
        CsktCacheLock lock(m_outgoing);
        if (!lock) break;
        if (CsktHeader* item = m_outgoing.Find(id)) {
          ResendOnAsk(item, index);
        } else {
          SendControl(kCmdDropIncoming, static_cast<LONG>(id), 0);
        }
        break;
      }
      case kCmdQuery:
        used = OnQuery(args, available);
        break;
      case kCmdDropIncoming:
      case kCmdDropOutgoing:
        if (available < 4) return kNeedMore;
        used = 4;
        if (code == kCmdDropIncoming)
          DropItem(m_incoming, BigEndian32(args), true);
        else
          DropItem(m_outgoing, BigEndian32(args), false);
        break;
      case kCmdRequest:
        used = OnRequest(args, available);
        break;
      case kCmdPeerReady:
        m_bPeerReady = true;
        if (m_bAskAgainDue) {
          m_bAskAgainDue = false;
          AskMissingBlocks();
        }
        PostEvent(kEventPeerReady, 0);
        break;
      case kCmdEndMarker:
        PostEvent(kEventEndMarker, 0);
        break;
      case kCmdRecordStart:
        break;
      default:
        PostEvent(kEventUnknownCommand, code);
        break;
    }
    if (used >= 0) m_payload.Empty();
    return used;
  });
}

void CsktBase::ResendOnAsk(CsktHeader* item, LONG index) {
  // However often a peer asks, a block goes again at most once in an ask
  // window (a damaged block is asked for once; the sender's own query
  // follows two seconds after a send, and its answer asks again), so that
  // only the blocks in flight go again, each once a window. A block held as
  // acknowledged goes out anew: all asks together send no more of these in
  // a window than may be in flight, and the rest go to the pump, which
  // sends them in their turn. Asks repeated in a read, or spread over a
  // transfer's blocks, would otherwise make us write a block for each ask of
  // a few bytes, and read a file item's block from disk and seal it again
  // for each.
  if (item->m_bOnePiece || item->m_nMode == kModeRecords || !item->TakeAsk(index)) return;
  if (item->IsBlockDone(index)) {
    const DWORD now = GetTickCount();
    if (now - m_dwAskWindowStart >= CsktHeader::kAskWindowMs) {
      m_dwAskWindowStart = now;
      m_nAskResends = 0;
    }
    if (m_nAskResends >= kMaxInFlight) {
      item->Unsend(index);
      m_wake.Signal();
      return;
    }
    ++m_nAskResends;
  }
  ++item->m_wResendCount;
  SendBlock(item, index);
}

void CsktBase::DropItem(CsktCache& cache, DWORD id, bool incoming) {
  CsktCacheLock lock(cache);
  if (!lock) return;
  // A transfer its sender dropped holds nothing back any more.
  if (incoming) cache.ReleaseHeld(id);
  if (CsktHeader* item = cache.Find(id)) {
    item->CloseItem(m_hProgress, false);
    cache.Remove(id);
    if (!incoming) ReportDropped(1);
  }
  cache.NotifyDone(m_hProgress, incoming ? this : nullptr, m_nKind);
}

void CsktBase::ReportDropped(int messages) {
  if (messages > 0) PostEvent(kEventTransferDropped, messages);
}

LONG CsktBase::OnDataBlock(const BYTE* args, LONG available) {
  if (available < kDataTrailerSize) return kNeedMore;
  const DWORD crc = BigEndian32(args);
  const DWORD id = BigEndian32(args + 4);
  const DWORD type = args[8];
  const bool file = args[9] != 0;
  const DWORD size = BigEndian32(args + 10);
  const DWORD blockSize = BigEndian32(args + 14);
  const LONG count = BigEndian16(args + 18);
  const LONG index = BigEndian16(args + 20);
  const BYTE* bytes = nullptr;
  LONG n = 0;

  CsktCacheLock lock(m_incoming);
  if (!lock) return kDataTrailerSize;
  bool opened = false;
  if (m_incoming.IsEarlier(id)) {
    // The id is known from a connection that broke, and the peer did not
    // say whether it is the same session: only the block's own bytes tell a
    // copy of that transfer from a new session's transfer that starts its
    // numbering again.
    if (const LONG r = OpenBlock(crc, id, index, bytes, n)) return r;
    opened = true;
    m_incoming.CheckEarlier(id, size, blockSize, count, file, index, CmCrc32(bytes, static_cast<size_t>(n)));
  }
  CsktHeader* item = m_incoming.Find(id);
  if (item) {
    // Every block of a transfer must repeat what its first one announced.
    if (!item->HasShape(size, blockSize, count, file) || index >= count) {
      RefuseTransfer(id);
      return kDataTrailerSize;
    }
  } else if (m_incoming.IsNewId(id)) {
    if (const LONG r = CreateIncomingItem(id, type, size, blockSize, count, index, file)) return r;
    item = m_incoming.Find(id);
    // A transfer begun above its first block: the blocks before went to an
    // earlier connection, or were taken for copies of the earlier transfer
    // under the id. The sender may hold them as acknowledged; it is asked
    // for them, a window at a time, or it says to drop a transfer it no
    // longer has.
    if (item && index > 0) {
      item->m_bAsking = true;
      item->m_nAskedEnd = 0;
      AskMissing(item, index);
    }
  }
  if (!item || item->IsBlockDone(index)) {
    // Unknown (dropped recently) or held already: acknowledged, not stored.
    SendControl(kCmdAck, static_cast<LONG>(id), index);
    return kDataTrailerSize;
  }
  if (!opened) {
    if (const LONG r = OpenBlock(crc, id, index, bytes, n)) return r;
  }
  if (item->StoreBlock(index, bytes, n, m_hProgress)) {
    ++m_nBlocksStored;
    // The sender is heard; a block asked for answers the asks.
    item->m_dwHeardAt = m_incoming.HeardNow();
    if (index < item->m_nAskedEnd) item->m_dwAskedAt = 0;
    if (item->m_bAsking) AskNext(item);
    // The owner gets a finished item before the acknowledgement's write:
    // what goes on the wire is the same either way. Neither is done under
    // the cache's lock: the owner woken by the report would find it held
    // for the write, sleep on it, and need a second wake. Only this parse
    // changes the item until it is reported done (the pass lock keeps any
    // other out), and the acknowledgement needs no more than id and index.
    lock.Unlock();
    m_incoming.NotifyDone(m_hProgress, this, m_nKind);
    SendControl(kCmdAck, static_cast<LONG>(id), index);
  } else if (n != item->BlockLength(index)) {
    // A block whose length is not the one its trailer announces was damaged
    // on the way (the CRC only covers what came): ask for it again.
    SendControl(kCmdResend, static_cast<LONG>(id), index);
  } else {
    // It cannot be stored (file write): the transfer is dropped on both sides.
    item->CloseItem(m_hProgress, false);
    m_incoming.Remove(id);
    RefuseTransfer(id);
  }
  return kDataTrailerSize;
}

LONG CsktBase::CreateIncomingItem(DWORD id, DWORD type, DWORD size, DWORD blockSize, LONG count, LONG index,
                                  bool file) {
  // A new transfer: its size within what we take, block count, index and
  // block size agreeing with it, and blocks that can fit the receive area.
  // Anything else is refused before a byte is allocated for it.
  if (index >= count || blockSize > static_cast<DWORD>(kRecvAreaSize) ||
      !m_incoming.IsAcceptable(size, blockSize, count, file)) {
    RefuseTransfer(id);
    return kDataTrailerSize;
  }
  // Transfers are taken in the order their sender queued them: while one
  // turned away for want of room waits, every later one waits too, or it
  // would be taken first as soon as the owner takes an item. Turned away,
  // a transfer gets no answer, so that the sender's query brings the block
  // again. Room is wanted in the cache, and, for a transfer begun above its
  // first block (which asks for the blocks before it), among the transfers
  // whose asks wait for an answer: their senders may not hold them at all.
  if (m_incoming.IsHeldBack(id) || (index > 0 && m_incoming.CountAsking() >= kMaxInFlight)) {
    m_incoming.HoldBack(id, index, size, file);
    return kDataTrailerSize;
  }
  if (!m_incoming.HasRoomFor(size, file)) {
    DropStaleIncoming();
    if (!m_incoming.HasRoomFor(size, file)) {
      m_incoming.HoldBack(id, index, size, file);
      return kDataTrailerSize;
    }
  }
  bool made = false;
  if (file) {
    // Each file transfer has a file of its own: two in flight never share
    // one, also not between two links of one device (an old and a new
    // session) or links without a GUID, nor between two programs.
    CstrBuf name(GetGuidText());
    name.AppendChar(u'-');
    name.AppendInt(static_cast<LONG>(GetCurrentProcessId()));
    name.AppendChar(u'.');
    name.AppendInt(m_nLinkSerial);
    name.AppendChar(u'-');
    name.AppendInt(static_cast<LONG>(id));
    made = m_incoming.CreateIncomingFile(id, name.GetBuffer(), size, blockSize, count);
  } else {
    made = m_incoming.CreateIncoming(id, type, size, blockSize, count);
  }
  if (made) return 0;
  RefuseTransfer(id);
  return kDataTrailerSize;
}

LONG CsktBase::OpenBlock(DWORD crc, DWORD id, LONG index, const BYTE*& bytes, LONG& n) {
  bytes = m_payload.GetBuffer();
  n = m_payload.GetLength();
  if (CmCrc32(bytes, static_cast<size_t>(n)) != crc) {
    SendControl(kCmdResend, static_cast<LONG>(id), index);
    return kDataTrailerSize;
  }
  if (!m_bEncryptionOn && !m_security.IsEncrypting()) return 0;
  const BYTE* plain = nullptr;
  LONG plainLength = 0;
  const bool ok = m_bEncryptionOn ? m_crypt.Decrypt(m_payload, plain, plainLength)
                                  : m_security.Decrypt(m_payload, plain, plainLength);
  if (!ok) {
    // We cannot read the peer: both sides start over from the handshake.
    ClearCaches();
    SetState(kStateHandshake);
    SendControl(kCmdRestart, 0, 0);
    return kStopRead;
  }
  bytes = plain;
  n = plainLength;
  return 0;
}

void CsktBase::AskMissing(CsktHeader* item, LONG end) {
  const LONG first = item->FirstOpenBlock();
  end = std::min<LONG>({end, static_cast<LONG>(item->m_wBlockCount), first + kMaxInFlight});
  bool asked = false;
  for (LONG b = std::max(first, item->m_nAskedEnd); b < end; ++b) {
    if (item->IsBlockDone(b)) continue;
    if (!SendControl(kCmdResend, static_cast<LONG>(item->m_dwId), b)) break;
    asked = true;
  }
  item->m_nAskedEnd = std::max(item->m_nAskedEnd, end);
  if (asked && item->m_dwAskedAt == 0) item->m_dwAskedAt = m_incoming.HeardNow() | 1;
}

void CsktBase::AskNext(CsktHeader* item) {
  // Only blocks below the last one stored are missing: the sender sends the
  // rest in its turn.
  AskMissing(item, item->SentEnd());
  if (item->FirstOpenBlock() >= item->SentEnd()) item->m_bAsking = false;
}

void CsktBase::AskHeldBack() {
  std::vector<std::pair<DWORD, LONG>> asks;
  const bool forgot = m_incoming.TakeAsks(asks, kMaxInFlight);
  for (const auto& [id, index] : asks)
    if (!SendControl(kCmdResend, static_cast<LONG>(id), index)) break;
  if (!forgot) return;
  // What waited behind a transfer no longer sent may be the owner's now.
  CsktCacheLock lock(m_incoming);
  CsktHeader* first = lock ? m_incoming.HeldAt(0) : nullptr;
  if (first && first->m_bDone) PostEvent(kEventReceived, 0);
}

void CsktBase::DropStaleIncoming() {
  // Set aside, not refused: a sender that still holds such a transfer
  // brings it again when asked, and its owner must not lose it.
  std::vector<DWORD> ids;
  m_incoming.TakeStale(m_hProgress, ids);
  if (!ids.empty())
    LogLinkError("DropStaleIncoming", u"Warning, incoming transfers their sender does not complete were set aside.");
}

void CsktBase::RefuseTransfer(DWORD id) {
  // FF EA makes the sender drop its outgoing transfer; FF E8 would drop an
  // unrelated incoming transfer of the sender's that happens to carry the id.
  SendControl(kCmdDropOutgoing, static_cast<LONG>(id), 0);
}

LONG CsktBase::OnQuery(const BYTE* args, LONG available) {
  if (available < 4) return kNeedMore;
  const DWORD length = BigEndian32(args);
  if (length > static_cast<DWORD>(kRecvAreaSize)) {
    ProtocolError("OnQuery");
    return kStopRead;
  }
  if (available - 4 < static_cast<LONG>(length)) return kNeedMore;
  CsktCacheLock lock(m_incoming);
  for (DWORD at = 4; at + 6 <= 4 + length; at += 6) {
    const DWORD id = BigEndian32(args + at);
    const LONG index = BigEndian16(args + at + 4);
    // Turned away for want of room: asked for once there is room (AskHeldBack).
    if (m_incoming.RenewHeld(id)) continue;
    CsktHeader* item = m_incoming.Find(id);
    if (item) item->m_dwHeardAt = m_incoming.HeardNow();
    // What is known only from a broken connection may be another session's
    // transfer under the same id: its block is asked for, and its bytes tell.
    const bool held =
        !m_incoming.IsEarlier(id) && (!m_incoming.IsNewId(id) || (item && item->IsBlockDone(index)));
    // A peer that asks without reading the answers gets no more of them:
    // each would wait for room in the socket again.
    if (!SendControl(held ? kCmdAck : kCmdResend, static_cast<LONG>(id), index)) break;
  }
  return static_cast<LONG>(4 + length);
}

LONG CsktBase::OnRequest(const BYTE* args, LONG available) {
  if (available < 4) return kNeedMore;
  const DWORD length = BigEndian32(args);
  if (length > static_cast<DWORD>(kRecvAreaSize)) {
    ProtocolError("OnRequest");
    return kStopRead;
  }
  if (available - 4 < static_cast<LONG>(length)) return kNeedMore;
  // The argument reader borrows the receive area; its readers never go past
  // the block, whatever the block claims inside.
  m_argReader.AttachBuffer(const_cast<BYTE*>(args + 4), static_cast<LONG>(length), static_cast<LONG>(length));
  const LONG code = static_cast<WORD>(m_argReader.ReadShort());
  const WCHAR* name = m_argReader.ReadString(u"");
  if (m_requests.Add(code, 8, name)) PostEvent(kEventRequest, 0);
  m_argReader.Detach();
  return static_cast<LONG>(4 + length);
}
