// The record buffer: a growable byte block with a read position, through which
// every record that crosses a program boundary is written and read (screen
// packets, replies, socket transfers, the error log, management requests, data
// files). The encoding is the system's common record format:
//
//   integers         big-endian (2, 4 or 8 bytes)
//   strings          4-byte length counting a terminating NUL, the UTF-8 bytes,
//                    the NUL; an empty or null text is a 4-byte 0 alone
//   nested blocks    a 4-byte length placeholder patched when the block closes
//                    (at most five open at once)
//   VARIANTs         2-byte VARTYPE, then the value
//   bitmaps          4-byte length, then a complete BMP file image
//
// With the doubling flag set (the socket layer sets it around framed data) the
// byte writers WriteByte and WriteBytes write every 0xFF twice; no other writer
// doubles.
//
// Readers never read past the data, whatever a record claims: when fewer bytes
// are left than an item needs, the read position moves to the end and the
// reader yields its default, so a truncated or damaged record reads as defaults
// from the point where it breaks. Writers append at the end, never move the
// read position and leave the buffer unchanged when room cannot be had.
#pragma once

#include "common/CapiUC.h"
#include "platform/base/WinTypes.h"
#include "platform/com/Variant.h"

class CstrBuf;
class CapiBitmap;

class CbyteBuf {
 public:
  CbyteBuf();
  explicit CbyteBuf(int initialSize);
  CbyteBuf(const CbyteBuf&) = delete;
  CbyteBuf& operator=(const CbyteBuf&) = delete;

  // ---- Virtual operations (order kept) ----
  virtual ~CbyteBuf();
  // The data block, allocated at the initial size when there is none yet (null
  // only when that allocation failed).
  virtual const BYTE* GetBuffer() const;
  virtual BYTE* GetBuffer();
  // The byte at an absolute offset; 0 outside the data.
  virtual BYTE ByteAt(LONG offset);
  // Pointer to an absolute offset of the block (not checked).
  virtual BYTE* PtrAt(LONG offset);
  // Assignment from / append of another buffer's whole data (its read position
  // is reset to 0 first).
  virtual bool AssignBuf(CbyteBuf& other);
  virtual bool AddBuf(CbyteBuf& other);

  // ---- Storage ----
  // Read position, length and block depth 0; with wipe the whole block is zeroed.
  void Empty(bool wipe = false);
  // Allocated size at least n (0: the initial size); in grow steps unless exact.
  bool Reserve(LONG n, bool exact = false);
  // Room for n more bytes. Inline for the common case that it is there: every
  // field written asks.
  bool EnsureRoom(LONG n, bool exact = false) {
    if (m_pData && n >= 0 && static_cast<long long>(m_nLength) + n < m_nAllocated) return true;
    return GrowForRoom(n, exact);
  }
  // The block holds a copy of n bytes; read position 0.
  bool SetData(const void* bytes, LONG n);
  // Borrows the caller's memory (never freed, never grown); read position 0.
  bool AttachBuffer(void* bytes, LONG allocated, LONG length);
  // Borrows a byte SAFEARRAY's data until Detach or destruction.
  bool AttachSafeArray(SAFEARRAY* array);
  // Forgets the block without freeing it and returns it (an owned block is then
  // the caller's to free()).
  BYTE* Detach(bool emptyFirst = false);
  // Drops the bytes before the read position.
  void Compact();
  BYTE* ReadPtr(LONG offset = 0);
  BYTE* EndPtr();
  bool More() const { return m_nReadPos < m_nLength; }
  // A new VT_UI1 array of the bytes from the read position on (null on failure).
  SAFEARRAY* ToSafeArray();
  // The whole data as uppercase hexadecimal, two digits a byte.
  bool ToHex(CstrBuf& text);
  // Appends the other buffer's bytes from its read position on.
  bool AppendBuf(CbyteBuf& other);

  LONG GetLength() const { return m_nLength; }
  LONG GetAllocated() const { return m_nAllocated; }
  LONG GetReadPos() const { return m_nReadPos; }
  // Moves the read position, clamped to 0..length.
  void SetReadPos(LONG pos);
  // Skips n bytes (clamped to the end; never backwards). Returns the bytes skipped.
  LONG Skip(LONG n);
  // Bytes from the read position to the end.
  LONG Remaining() {
    if (m_nReadPos < 0) m_nReadPos = 0;
    if (m_nReadPos > m_nLength) m_nReadPos = m_nLength;
    return m_nLength - m_nReadPos;
  }
  bool GetDoubleFF() const { return m_bDoubleFF; }
  void SetDoubleFF(bool on) { m_bDoubleFF = on; }
  // Marker of the socket layer's pool of send buffers; the buffer never uses it.
  LONG GetUseCount() const { return m_nUseCount; }
  void SetUseCount(LONG n) { m_nUseCount = n; }
  bool IsBorrowed() const { return m_bBorrowed; }
  LONG GetBlockDepth() const { return m_nBlockDepth; }

  // ---- Writers ----
  // The fixed-width writers and readers are inline: a record is mostly such
  // fields, and a call per field cost more than the field itself.
  bool WriteBool(int value) { return PutBigEndian(value ? 1 : 0, 1); }
  bool WriteByte(int value) {
    const BYTE b = static_cast<BYTE>(value);
    if (b != 0xFF || !m_bDoubleFF) return PutBigEndian(b, 1);
    return WriteBytes(&b, 1);
  }
  bool WriteRawByte(int value) { return PutBigEndian(static_cast<BYTE>(value), 1); }
  bool WriteShort(int value) { return PutBigEndian(static_cast<WORD>(value), 2); }
  bool WriteLong(LONG value) { return PutBigEndian(static_cast<DWORD>(value), 4); }
  bool WriteInt64(LONGLONG value) { return PutBigEndian(static_cast<ULONGLONG>(value), 8); }
  // 0x00FFFFFF is sent as 0x00FFFFFD.
  bool WriteColor(DWORD colour);
  bool WriteRaw(const void* bytes, LONG n);
  bool WriteBytes(const void* bytes, LONG n);
  // The text in a code page, without length or terminator.
  bool WriteText(UINT codePage, const WCHAR* text);
  bool WriteDecimal(LONG value);
  bool WriteBlock(const void* bytes, LONG n);
  bool WriteBufBlock(CbyteBuf& other);
  bool WriteString(const WCHAR* text);
  // A sixth block is refused: nothing is written and BeginBlock returns false;
  // its EndBlock is then matched with it and does nothing, so the five open
  // blocks still close in pairs.
  bool BeginBlock() {
    // A block that cannot be opened (a sixth one, or no room) is counted, so
    // that its EndBlock does not close the enclosing block.
    if (m_nBlockDepth >= kMaxBlocks || !EnsureRoom(4)) {
      ++m_nBlockOverflow;
      return false;
    }
    m_aBlockStack[m_nBlockDepth++] = m_nLength;
    return WriteLong(0);
  }
  // length 0: the bytes written since the block began.
  bool EndBlock(LONG length = 0) {
    if (m_nBlockOverflow > 0) {
      --m_nBlockOverflow;
      return false;
    }
    if (m_nBlockDepth <= 0) return false;
    const LONG offset = m_aBlockStack[--m_nBlockDepth];
    return PutIntAt(offset, length != 0 ? length : m_nLength - offset - 4, 4);
  }
  bool WriteSafeArrayBytes(SAFEARRAY* array);
  bool WriteSafeArrayBlock(SAFEARRAY* array);
  bool WriteVariant(const VARIANT* variant);
  // A null holder or handle writes a 4-byte 0; so does a bitmap whose image
  // cannot be made. With deleteAfter the bitmap is deleted and the holder emptied.
  bool WriteBitmap24(CapiBitmap* bitmap, bool deleteAfter = false);
  bool WriteBitmap(CapiBitmap* bitmap, bool deleteAfter = false);
  // Overwrites width (1..8) bytes at an absolute offset, big-endian; nothing
  // when they are not all inside the data.
  bool PutIntAt(LONG offset, LONGLONG value, int width) {
    if (offset < 0 || width < 1 || width > 8 || static_cast<long long>(offset) + width > m_nLength) return false;
    StoreBigEndian(m_pData + offset, static_cast<ULONGLONG>(value), width);
    return true;
  }

  // ---- Readers ----
  bool ReadBool(bool def = false) {
    const BYTE* p = Take(1);
    return p ? *p != 0 : def;
  }
  BYTE ReadByte(BYTE def = 0) {
    const BYTE* p = Take(1);
    return p ? *p : def;
  }
  bool ReadChar(BYTE& out) {
    const BYTE* p = Take(1);
    out = p ? *p : 0;
    return p != nullptr;
  }
  SHORT ReadShort(SHORT def = 0) {
    const BYTE* p = Take(2);
    return p ? static_cast<SHORT>(LoadBigEndian(p, 2)) : def;
  }
  LONG ReadLong(LONG def = 0) {
    const BYTE* p = Take(4);
    return p ? static_cast<LONG>(LoadBigEndian(p, 4)) : def;
  }
  LONG ReadInt() { return ReadLong(0); }
  LONGLONG ReadInt64() {
    const BYTE* p = Take(8);
    return p ? static_cast<LONGLONG>(LoadBigEndian(p, 8)) : 0;
  }
  // False (and the read position at the end, `out` zeroed) when fewer than n bytes remain.
  bool ReadBytes(void* out, LONG n);
  // Valid until the next conversion through this buffer. Length 0, a negative
  // length or one that runs past the end gives `def`.
  const WCHAR* ReadString(const WCHAR* def = nullptr);
  // Returns the length read (0 for a negative one).
  LONG SkipBlock();
  bool ReadBlock(CbyteBuf& target, bool exact = false);
  // n = -1: a 4-byte length is read first.
  SAFEARRAY* ReadSafeArray(LONG n);
  SAFEARRAY* ReadSafeArrayBlock() { return ReadSafeArray(-1); }
  bool ReadVariant(VARIANT* out);
  // A 4-byte length and a BMP file image, as WriteBitmap writes one, into
  // `out`; false (nothing held, the read position past the block or at the
  // end) for a length of 0, a block cut short, or an image whose header or
  // pixels do not fit in its length.
  bool ReadBitmap(CapiBitmap& out);
  // 1 or 2 bytes at read position + offset without moving (2 bytes sign-extended).
  LONG PeekInt(LONG offset, int width);

 private:
  bool HasBlock() const { return m_pData != nullptr; }
  bool EnsureBlock();
  void ReleaseBlock();
  // Appends n bytes known to fit.
  void Put(const void* bytes, LONG n);
  bool GrowForRoom(LONG n, bool exact);
  // The low `width` bytes of value, most significant first.
  static void StoreBigEndian(BYTE* p, ULONGLONG value, int width) {
    for (int i = width - 1; i >= 0; --i, value >>= 8) p[i] = static_cast<BYTE>(value);
  }
  bool PutBigEndian(ULONGLONG value, int width) {
    if (!EnsureRoom(width)) return false;
    StoreBigEndian(m_pData + m_nLength, value, width);
    m_nLength += width;
    return true;
  }
  bool WriteBytesDoubled(const BYTE* bytes, LONG n);
  // Takes n bytes at the read position when they are all there; otherwise the
  // read position goes to the end and null comes back.
  const BYTE* Take(LONG n) {
    const LONG left = Remaining();
    if (n < 0 || n > left) {
      m_nReadPos = m_nLength;
      return nullptr;
    }
    const BYTE* p = m_pData ? m_pData + m_nReadPos : &kNothing;
    m_nReadPos += n;
    return p;
  }
  static ULONGLONG LoadBigEndian(const BYTE* p, int width) {
    ULONGLONG v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
  }
  static constexpr LONG kMaxBlocks = 5;
  // What a zero-length take of a buffer without a block points at.
  static constexpr BYTE kNothing = 0;
  // The next string: null for length 0; `complete` false (and null) when the
  // length is negative or runs past the end.
  const WCHAR* TakeString(bool& complete);
  bool WriteBitmapAs(CapiBitmap* bitmap, bool deleteAfter, bool as24);

  LONG m_nReadPos;
  LONG m_nLength;
  LONG m_nUseCount;
  bool m_bDoubleFF;
  LONG m_nAllocated;
  LONG m_nInitialSize;
  LONG m_nGrowStep;
  BYTE* m_pData;
  LONG m_aBlockStack[5];
  LONG m_nBlockDepth;
  // BeginBlock calls refused beyond the fifth open block, still to be matched.
  LONG m_nBlockOverflow;
  CapiUC m_uc;
  SAFEARRAY* m_psaBorrowed;
  bool m_bBorrowed;
};

// What the record buffer does when memory could not be had after the retries
// and the message: it calls the installed fatal-exit function with -1. The
// default ends the process at once with that code (the device's behaviour). A
// desktop program installs one that posts a quit message to its loop and
// returns, and the growth then fails. Returns the function installed before;
// null restores the default.
typedef void (*CbyteBufFatalExit)(int exitCode);
CbyteBufFatalExit CbyteBufSetFatalExit(CbyteBufFatalExit fn);
