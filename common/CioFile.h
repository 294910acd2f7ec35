// The system's one file class: a thin wrapper of a platform file handle that
// knows the text encoding of its file (found from the first bytes), reads and
// writes lines in that encoding, and expands the path macros "%APPDATA%" and
// "%USERDATA%" (in any case) in every path it is given.
//
// Encodings: 0 UTF-8 (mark EF BB BF), 1 ANSI (the process code page, no mark),
// 2 UTF-16LE (mark FF FE). Dispositions are the platform's: 1 create new,
// 2 create always, 3 open existing, 4 open always; share 0 none, 1 read.
//
// Every operation on a closed file returns 0 or false and does nothing;
// platform failures keep the platform's error code in LastError().
#pragma once

#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"

class CioFile {
 public:
  static constexpr int kUtf8 = 0;
  static constexpr int kAnsi = 1;
  static constexpr int kUtf16 = 2;

  CioFile();
  virtual ~CioFile();
  CioFile(const CioFile&) = delete;
  CioFile& operator=(const CioFile&) = delete;

  // Closes first, so one object serves many files. Disposition 1 on an existing
  // file or 3 on a missing one fails without touching anything; 4 on a missing
  // file creates it. Opened read-only for disposition 3, read-write otherwise.
  bool Open(const WCHAR* path, DWORD disposition, int encoding = -1, DWORD share = 0);
  void Close();
  bool IsOpen() const;
  // Whether the open file has lost its name since it was opened (deleted, or
  // replaced by a rename over it): what is read or written through this
  // handle then reaches a file nobody else finds.
  bool IsUnnamed();

  // The requested encoding when preferRequested and set; else the detected one
  // when known; else the requested one when set; else UTF-16LE.
  int GetEncoding(bool preferRequested);
  int GetMarkLength() const { return m_nMarkLength; }
  DWORD LastError() const { return m_dwLastError; }

  int GetSize();
  int Tell();
  int Remaining();
  // origin 0 begin, 1 current, 2 end. The new position, or -1 (closed, or failed).
  int Seek(int offset, int origin);
  // The count read; 0 on failure or when closed.
  int Read(void* buffer, int n);
  bool ReadByte(BYTE& value);
  bool ReadWChar(WCHAR& value);
  // n bytes (all the rest when n <= 0 or more than remain) into the buffer,
  // after its data when append is set.
  bool ReadToBuffer(CbyteBuf& buffer, int n, bool append);
  // All n bytes, looping over partial writes; n = 0 is true.
  bool Write(const void* bytes, int n);
  // EF BB BF for UTF-8, FF FE for UTF-16LE, nothing for ANSI.
  bool WriteMark(int encoding);
  // Whether ReadLine gives every byte of the file back as text: false for a
  // NUL (a line's text ends there), a UTF-16 mark of the other byte order, a
  // half character at the end, or bytes read as UTF-8 that are not. The
  // position is put back at the start.
  bool ReadsWhole();
  // The next line (LF, CR LF or a lone CR end it) in the file's encoding. An
  // empty line inside the file gives true and an empty text; the end gives false.
  bool ReadLine(CstrBuf& out);
  // The text and CR LF in the requested (else detected) encoding; at position 0
  // the mark comes first unless noMark.
  bool WriteLine(const WCHAR* text, bool noMark);
  // The rest of the file (after the mark when skipMark) as text.
  bool ReadAll(CstrBuf& text, bool skipMark);
  // As WriteLine without the line end; the mark is written whenever noMark is false.
  bool WriteText(const WCHAR* text, bool noMark);
  // All of the buffer's data from its start (its read position goes to 0);
  // false when the file is closed.
  bool WriteBuffer(CbyteBuf& buffer);

  // "%APPDATA%" and "%USERDATA%" (any case) replaced in place: on the device
  // both are the application-data folder (and doubled backslashes are then made
  // single); on the desktop %APPDATA% is the common application-data folder and
  // %USERDATA% the user's.
  static void ExpandPath(CstrBuf& path);
  // Creates every missing folder along a path (expanded in place); a network
  // path starts with server and share together. Stops at the first failure.
  static void CreateFolders(CstrBuf& path);
  // Whether the path names a file or a folder.
  static bool Exists(const WCHAR* path);
  // Deletes a file, clearing its read-only attribute first.
  static bool DeleteFile(const WCHAR* path);

 private:
  void DetectEncoding();
  // Converts collected line or file bytes of an encoding into text.
  static bool BytesToText(int encoding, const BYTE* bytes, size_t n, CstrBuf& out);
  bool WriteEncoded(const WCHAR* text, int encoding);
  bool Fail(DWORD error);

  int m_nEncoding;     // detected: -1 none, else 0, 1 or 2
  int m_nMarkLength;   // bytes of the byte-order mark (0, 2 or 3)
  int m_nRequested;    // -1 or the encoding given to Open
  DWORD m_dwLastError;
  HANDLE m_hFile;      // INVALID_HANDLE_VALUE when closed
};
