// The typed file reader and writer of data files (.bdf): every value is
// encoded in the record format of CbyteBuf (big-endian integers, texts with a
// length that counts their NUL, VARIANTs as type and value) one at a time in a
// scratch buffer and written to or read from the file. No byte is ever
// doubled.
//
// Readers never read past the file: a value cut short by the end gives its
// default (0, false, empty), and a length that claims more bytes than the file
// still holds is not believed (nothing is taken, no room is made for it), so a
// damaged file cannot make a reader allocate what the file does not hold.
//
// Reading goes through a read-ahead of up to 64 KiB, so a value costs no
// system call; writing and seeking first put the file back where the reader
// stands.
#pragma once

#include <vector>

#include "common/CbyteBuf.h"
#include "common/CioFile.h"
#include "common/CstrBuf.h"

class CfileBuf {
 public:
  static constexpr DWORD kCreateAlways = 2;
  static constexpr DWORD kOpenExisting = 3;
  static constexpr DWORD kOpenAlways = 4;

  CfileBuf() = default;
  virtual ~CfileBuf();
  CfileBuf(const CfileBuf&) = delete;
  CfileBuf& operator=(const CfileBuf&) = delete;

  bool Open(const WCHAR* path, DWORD disposition);
  void Close();
  int Seek(int offset, int origin);
  bool HasMore();
  // One byte without moving; 0 at the end.
  BYTE PeekByte();

  bool WriteByte(int value);
  bool WriteBool(bool value);
  bool WriteShort(int value);
  bool WriteInt(LONG value);
  bool WriteLength(LONG value) { return WriteInt(value); }
  bool WriteString(const WCHAR* text);
  bool WriteVariant(const VARIANT* value);

  BYTE ReadByte();
  bool ReadBool();
  SHORT ReadShort();
  LONG ReadInt();
  LONGLONG ReadInt64();
  // A 4-byte length and that many bytes into target; a length of 0 or one
  // beyond the end leaves target empty and the bytes unread.
  bool ReadBlock(CbyteBuf& target);
  // False when the text was cut short by the end of the file (out is empty then).
  bool ReadString(CstrBuf& out);
  // False for a type outside the format or a value cut short.
  bool ReadVariant(VARIANT* out);

 private:
  bool Flush();
  // n bytes of the file appended to the scratch buffer; false (nothing kept) when fewer remain.
  bool Take(LONG n);
  // Bytes after the reader's position.
  LONG Left();
  // The next n bytes, consumed; null (nothing consumed) when fewer remain.
  const BYTE* Next(LONG n);
  // Puts the file where the reader stands and forgets what was read ahead.
  void DropReadAhead();

  CioFile m_file;
  CbyteBuf m_scratch;
  // m_ahead[m_aheadAt..] are the next bytes; the file stands after them, with
  // m_fileLeft bytes to its end (-1: not known yet).
  std::vector<BYTE> m_ahead;
  size_t m_aheadAt = 0;
  LONG m_fileLeft = -1;
};
