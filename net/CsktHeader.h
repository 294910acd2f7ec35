// One transfer of a link: an item cut into numbered blocks, each block
// tracked as not sent, sent (waiting for its acknowledgement) or done.
// Memory items hold their whole content; file items hold one block and read
// or write the rest in their file.
#pragma once

#include <memory>
#include <vector>

#include "common/CioFile.h"
#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"
#include "platform/kernel/LargePageRooms.h"
#include "platform/window/Window.h"

class CsktHeader {
 public:
  // Block states.
  static constexpr DWORD kNotSent = 0;
  static constexpr DWORD kSent = 1;
  static constexpr DWORD kDone = 2;  // acknowledged (sender) / stored (receiver)
  // Progress messages to the progress window: wParam 0 with the percentage,
  // wParam 1 with the done flag when the item closes.
  static constexpr UINT kProgressMessage = 0x603;
  // The block numbers travel in 16 bits.
  static constexpr LONG kMaxBlocks = 65535;

  struct Segment {
    DWORD state;
    DWORD tick;   // when last sent
    DWORD asked;  // sending side: when last sent again on the peer's ask (0: never)
  };
  // A block goes again on the peer's ask at most once in this time (the
  // interval of the sender's own queries): asks repeated meanwhile are for
  // a block already on its way.
  static constexpr DWORD kAskWindowMs = 2000;

  CsktHeader();
  virtual ~CsktHeader();
  CsktHeader(const CsktHeader&) = delete;
  CsktHeader& operator=(const CsktHeader&) = delete;

  // Sizes the item: block count from size and block size, segment table, and
  // (withData) room for the whole content. False for a size of 0, a block
  // size of 0 or more blocks than the 16-bit numbering allows, or when the
  // memory cannot be had.
  bool Init(DWORD id, DWORD type, DWORD size, DWORD blockSize, bool withData);
  // The block count a size and block size give, 0 when they give none.
  static LONG CountBlocks(DWORD size, DWORD blockSize);
  // The content: a copy of the bytes (raw messages, received reads). False
  // when the memory cannot be had.
  bool SetContent(const BYTE* bytes, LONG n);

  LONG BlockOffset(LONG i) const;
  LONG BlockLength(LONG i) const;
  bool IsBlockDone(LONG i) const;
  bool IsBlockSent(LONG i) const;
  // Every block before this one is done: the walks of the pump start here
  // (a transfer of thousands of blocks is otherwise walked from its first
  // block for every block it sends).
  LONG FirstOpenBlock() const { return m_nFirstOpen; }
  // No block from here on was ever sent: none of them can be waiting for
  // its acknowledgement.
  LONG SentEnd() const { return m_nSentEnd; }
  // Sent 2000 ms ago or more without acknowledgement (counts a resend).
  bool IsQueryDue(LONG i);
  bool CheckDone();
  // The segment table anew: `count` blocks, all in `state`.
  void ResetSegments(LONG count, DWORD state);
  void MarkSent(LONG i);
  void MarkAcked(LONG i, HWND progress);
  // File items: reads block i from the file into the block buffer (unless it
  // is there already).
  bool ReadBlock(LONG i);
  // Stores a received block (into the file for file items); false when it
  // does not fit the item exactly or cannot be written, and then the block
  // stays missing so that it is asked for again.
  bool StoreBlock(LONG i, const BYTE* bytes, LONG n, HWND progress);
  // Closes the file and tells the progress window.
  void CloseItem(HWND progress, bool done);
  // Sending side, when its connection broke: the blocks sent and not
  // acknowledged count as not sent, so that they go out again first, in
  // queue order, ahead of the blocks of later items.
  void UnsendUnacknowledged();
  // Sending side, the peer asked for block i: true when it goes again now,
  // false when it is not sent yet (the pump sends it in turn) or went again
  // on an ask within kAskWindowMs.
  bool TakeAsk(LONG i);
  // Sending side: block i counts as not sent, so that the pump sends it in
  // its turn, within the blocks in flight.
  void Unsend(LONG i);
  // Sending side, when the peer is a new session that holds none of it:
  // every block counts as not sent, from the first.
  void SendAgain();
  // Whether a block announces the size, block size, count and kind this
  // item was made with.
  bool HasShape(DWORD size, DWORD blockSize, LONG count, bool file) const;

  const BYTE* Data() const { return m_data.data(); }
  BYTE* Data() { return m_data.data(); }

  DWORD m_dwId;
  DWORD m_dwType;
  DWORD m_dwSize;
  DWORD m_dwBytesDone;
  DWORD m_dwBlockSize;
  DWORD m_dwNextProgress;
  WORD m_wResendCount;
  WORD m_wBlockCount;
  std::vector<Segment> m_segments;
  // The content in rooms of large pages: messages of tens of kilobytes and
  // more come and go all day, and each would otherwise be fresh memory.
  std::vector<BYTE, vx::RoomAllocator<BYTE>> m_data;
  bool m_bFile;
  bool m_bDone;
  bool m_bOnePiece;
  LONG m_nMode;
  std::unique_ptr<CioFile> m_pFile;
  CstrBuf m_strPath;
  // A received file written into the temp folder.
  bool m_bTempFile = false;
  // The block a sending file item holds in its buffer (-1: none).
  LONG m_nBufferedBlock = -1;
  // Where the item's file stands after the last block read or written (-1:
  // not known). Blocks mostly go in order, and then the next needs no seek.
  LONG m_nFileAt = -1;
  // Receiving side: the CRC-32 of each block's bytes as stored (after
  // decryption; 0 until stored). A block that comes again with other bytes
  // belongs to another transfer under the same id.
  std::vector<DWORD> m_blockCrcs;
  // Begun on a connection that has broken since: its sender may be a new
  // session that numbers its transfers from the start again.
  bool m_bEarlier = false;
  // Receiving side: the asks for missing blocks (CsktBase::AskMissing) go a
  // window at a time; blocks below m_nAskedEnd were asked in this window.
  bool m_bAsking = false;
  LONG m_nAskedEnd = 0;
  // When asks went out that no block has answered yet (0: none), and when
  // the sender was last heard of for this transfer (a block or a query).
  DWORD m_dwAskedAt = 0;
  DWORD m_dwHeardAt = 0;

 private:
  bool Valid(LONG i) const { return i >= 0 && i < static_cast<LONG>(m_wBlockCount); }
  void CountBlock(LONG i);
  // Every change of a block's state goes here, which keeps the three marks below.
  void SetBlockState(LONG i, DWORD state);

  LONG m_nFirstOpen = 0;
  LONG m_nSentEnd = 0;
  LONG m_nDoneCount = 0;
};
