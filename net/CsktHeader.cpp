/*
 * Keeps the state of one transfer item cut into blocks, with its content in memory or in a file.
 * Init builds the block table; each block then goes from kNotSent to kSent to kDone, and can fall
 * back when it has to go out again. A sender uses ReadBlock, MarkSent and MarkAcked, while a
 * receiver's StoreBlock ends in MarkAcked itself. Single states change only through SetBlockState,
 * which keeps the done count and the two scan bounds in step with the table. No method takes a
 * lock.
 */
#include "net/CsktHeader.h"

#include <cstring>
#include <new>

#include "common/CmCrc32.h"
#include "platform/kernel/Clock.h"

CsktHeader::CsktHeader()
    : m_dwId(0),
      m_dwType(0),
      m_dwSize(0),
      m_dwBytesDone(0),
      m_dwBlockSize(0),
      m_dwNextProgress(0),
      m_wResendCount(0),
      m_wBlockCount(0),
      m_bFile(false),
      m_bDone(false),
      m_bOnePiece(false),
      m_nMode(3) {}

CsktHeader::~CsktHeader() = default;

// Fills only m_data; the item's size and block table come from Init.
bool CsktHeader::SetContent(const BYTE* bytes, LONG n) {
  if (n < 0 || (n > 0 && !bytes)) return false;
  try {
    // Sized without zeroing, then copied in once: raw messages may be
    // megabytes.
    m_data.resize(static_cast<size_t>(n));
    if (n > 0) std::memcpy(m_data.data(), bytes, static_cast<size_t>(n));
  } catch (...) {
    return false;
  }
  return true;
}

LONG CsktHeader::CountBlocks(DWORD size, DWORD blockSize) {
  if (size == 0 || blockSize == 0) return 0;
  // Rounds up without the sum size + blockSize, which could wrap: 1000 bytes in blocks of 400 give
  // 999 / 400 + 1 = 3.
  DWORD count = (size - 1) / blockSize + 1;
  return count > static_cast<DWORD>(kMaxBlocks) ? 0 : static_cast<LONG>(count);
}

bool CsktHeader::Init(DWORD id, DWORD type, DWORD size, DWORD blockSize, bool withData) {
  LONG count = CountBlocks(size, blockSize);
  if (count == 0) return false;
  try {
    // The allocations come first, so a failure leaves the id, type and sizes as they were, though
    // the table and data are emptied.
    ResetSegments(count, kNotSent);
    // Not cleared: every byte is written by its block before the item
    // counts as done, and clearing megabytes cost as much as storing them.
    if (withData) m_data.resize(size);
  } catch (...) {
    ResetSegments(0, kNotSent);
    m_data.clear();
    return false;
  }
  m_dwId = id;
  m_dwType = type & 0xFF;
  m_dwSize = size;
  m_dwBlockSize = blockSize;
  m_wBlockCount = static_cast<WORD>(count);
  return true;
}

// An invalid index gives 0, the same as block 0, so callers must check the index or the length
// first.
LONG CsktHeader::BlockOffset(LONG i) const {
  return Valid(i) ? static_cast<LONG>(static_cast<DWORD>(i) * m_dwBlockSize) : 0;
}

LONG CsktHeader::BlockLength(LONG i) const {
  if (!Valid(i)) return 0;
  // The last block takes what is left: 1000 bytes in blocks of 400 end with 1000 - 800 = 200.
  if (i == m_wBlockCount - 1) return static_cast<LONG>(m_dwSize - static_cast<DWORD>(i) * m_dwBlockSize);
  return static_cast<LONG>(m_dwBlockSize);
}

// An index outside the item counts as done.
bool CsktHeader::IsBlockDone(LONG i) const { return !Valid(i) || m_segments[i].state == kDone; }

bool CsktHeader::IsBlockSent(LONG i) const { return !Valid(i) || m_segments[i].state == kSent; }

bool CsktHeader::IsQueryDue(LONG i) {
  if (!Valid(i) || m_segments[i].state != kSent) return false;
  // The unsigned difference stays right when the tick count wraps. The tick is not renewed here,
  // so the block stays due, and is counted again on each call, until MarkSent.
  if (GetTickCount() - m_segments[i].tick < 2000) return false;
  ++m_wResendCount;
  return true;
}

bool CsktHeader::CheckDone() {
  if (m_nDoneCount < static_cast<LONG>(m_segments.size())) return false;
  m_bDone = true;
  return true;
}

void CsktHeader::ResetSegments(LONG count, DWORD state) {
  m_segments.assign(static_cast<size_t>(count), Segment{state, 0, 0});
  m_nDoneCount = state == kDone ? count : 0;
  m_nFirstOpen = state == kDone ? count : 0;
  m_nSentEnd = state == kNotSent ? 0 : count;
}

void CsktHeader::SetBlockState(LONG i, DWORD state) {
  const DWORD was = m_segments[i].state;
  m_segments[i].state = state;
  // One past the highest block sent since the last reset; taking a block back does not lower it.
  if (state != kNotSent && i >= m_nSentEnd) m_nSentEnd = i + 1;
  if (was == kDone && state != kDone) {
    --m_nDoneCount;
    if (i < m_nFirstOpen) m_nFirstOpen = i;
  } else if (was != kDone && state == kDone) {
    ++m_nDoneCount;
    // Blocks may finish out of order: with 0 and 2 done the first open block is 1, and finishing 1
    // moves it to 3.
    const LONG count = static_cast<LONG>(m_segments.size());
    while (m_nFirstOpen < count && m_segments[m_nFirstOpen].state == kDone) ++m_nFirstOpen;
  }
}

// Must run before the state changes: only a block leaving kNotSent adds its bytes, so one sent and
// then acknowledged counts once.
void CsktHeader::CountBlock(LONG i) {
  if (m_segments[i].state == kNotSent) m_dwBytesDone += static_cast<DWORD>(BlockLength(i));
}

void CsktHeader::MarkSent(LONG i) {
  if (!Valid(i)) return;
  CountBlock(i);
  SetBlockState(i, kSent);
  m_segments[i].tick = GetTickCount();
}

void CsktHeader::MarkAcked(LONG i, HWND progress) {
  if (!Valid(i)) return;
  CountBlock(i);
  SetBlockState(i, kDone);
  if (!progress || m_dwSize == 0) return;
  // Widened to 64 bits because bytes times 100 passes 32 bits from about 43 MB on.
  DWORD percent = static_cast<DWORD>(static_cast<ULONGLONG>(m_dwBytesDone) * 100 / m_dwSize);
  // Posts in steps of at least ten: after 37 the next is due at 47, but anything above 99 is
  // always posted.
  if (percent >= m_dwNextProgress || percent > 99) {
    PostMessageW(progress, kProgressMessage, 0, static_cast<LPARAM>(percent));
    m_dwNextProgress = percent + 10;
  }
}

bool CsktHeader::ReadBlock(LONG i) {
  const LONG length = BlockLength(i);
  if (!m_bFile || !m_pFile || length <= 0 || m_data.size() < static_cast<size_t>(length)) return false;
  // m_data holds one block of the file at a time, and this one is already in it.
  if (m_nBufferedBlock == i) return true;
  m_nBufferedBlock = -1;
  const LONG offset = BlockOffset(i);
  const bool there = m_nFileAt == offset;
  // The position counts as unknown until the whole block is read, so a failure forces a seek next
  // time; blocks read in order need none.
  m_nFileAt = -1;
  if (!there && m_pFile->Seek(offset, 0) != offset) return false;
  LONG got = 0;
  while (got < length) {
    int n = m_pFile->Read(m_data.data() + got, length - got);
    if (n <= 0) return false;  // the file shrank under us
    got += n;
  }
  m_nFileAt = offset + length;
  m_nBufferedBlock = i;
  return true;
}

bool CsktHeader::StoreBlock(LONG i, const BYTE* bytes, LONG n, HWND progress) {
  // Only a block of exactly its announced length, inside the item, is stored,
  // and it counts as received only once it is really stored.
  if (!Valid(i) || n <= 0 || !bytes || n != BlockLength(i)) return false;
  const LONG offset = BlockOffset(i);
  if (m_bFile) {
    const bool there = m_nFileAt == offset;
    m_nFileAt = -1;
    if (!m_pFile || (!there && m_pFile->Seek(offset, 0) != offset) || !m_pFile->Write(bytes, n)) return false;
    m_nFileAt = offset + n;
  } else {
    // Memory storage needs the full-size buffer that Init makes with withData.
    if (m_data.size() != m_dwSize) return false;
    std::memcpy(m_data.data() + offset, bytes, static_cast<size_t>(n));
  }
  try {
    if (m_blockCrcs.size() != m_segments.size()) m_blockCrcs.assign(m_segments.size(), 0);
    m_blockCrcs[static_cast<size_t>(i)] = CmCrc32(bytes, static_cast<size_t>(n));
  } catch (...) {
    m_blockCrcs.clear();  // without them, a copy of a held block is told by its shape alone
  }
  MarkAcked(i, progress);
  return true;
}

void CsktHeader::UnsendUnacknowledged() {
  // Blocks below m_nFirstOpen are all done and those from m_nSentEnd on were never sent, so only
  // the span between is scanned.
  for (LONG i = m_nFirstOpen; i < m_nSentEnd; ++i)
    if (m_segments[i].state == kSent) Unsend(i);
}

bool CsktHeader::TakeAsk(LONG i) {
  if (!Valid(i) || m_segments[i].state == kNotSent) return false;
  // Setting the low bit keeps a real tick from being 0.
  const DWORD now = GetTickCount() | 1;  // 0 means never
  if (m_segments[i].asked != 0 && now - m_segments[i].asked < kAskWindowMs) return false;
  m_segments[i].asked = now;
  return true;
}

// Also takes back a done block, which reopens the item's done count.
void CsktHeader::Unsend(LONG i) {
  if (!Valid(i) || m_segments[i].state == kNotSent) return;
  // Counted again when it goes out again.
  m_dwBytesDone -= static_cast<DWORD>(BlockLength(i));
  SetBlockState(i, kNotSent);
}

// Acknowledged blocks go out again too; the content stays.
void CsktHeader::SendAgain() {
  ResetSegments(static_cast<LONG>(m_segments.size()), kNotSent);
  m_dwBytesDone = 0;
  m_dwNextProgress = 0;
  m_bEarlier = false;
}

bool CsktHeader::HasShape(DWORD size, DWORD blockSize, LONG count, bool file) const {
  return m_dwSize == size && m_dwBlockSize == blockSize && m_wBlockCount == count && m_bFile == file;
}

void CsktHeader::CloseItem(HWND progress, bool done) {
  m_pFile.reset();
  // The 1 in wParam tells this closing message from the percent messages, which carry 0 there.
  if (progress) PostMessageW(progress, kProgressMessage, 1, done ? 1 : 0);
}
