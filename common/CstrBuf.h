// The system's string: a growable, NUL-terminated UTF-16 buffer that keeps its
// length and capacity and carries a cached BSTR, so that it can be handed to COM
// methods as an [in] BSTR (GetBSTR) or an [out] BSTR* (BstrRef) without copying
// by hand. Positions given in characters count a surrogate pair once.
//
// The BSTR protocol: GetBSTR/BstrRef make the cached BSTR from the text. A COM
// callee may store a new BSTR through the address BstrRef returned; the next
// member call (Sync) adopts it into the buffer when it differs and frees it. So a
// BSTR from GetBSTR is valid only until the next member call.
//
// Members never throw. An allocation that fails after the retries of
// CmAllocRetry fails the member and leaves the text as it was.
#pragma once

#include <cstdarg>
#include <string_view>

#include "platform/base/WinTypes.h"
#include "platform/com/Bstr.h"
#include "platform/com/Guid.h"

class CbyteBuf;

class CstrBuf {
 public:
  CstrBuf();
  explicit CstrBuf(int growStep);
  CstrBuf(const CstrBuf& other);
  CstrBuf(const WCHAR* text);
  CstrBuf& operator=(const CstrBuf& other);

  // ---- Virtual operations (order kept) ----
  virtual ~CstrBuf();
  // Never null; owned by the string.
  virtual WCHAR* GetBuffer();
  virtual bool SetFromBuf(const CstrBuf& other);
  virtual bool SetText(const WCHAR* text);
  // The same from a counted text (up to its first NUL).
  virtual bool SetText(std::u16string_view text);
  virtual bool SetChar(WCHAR unit);
  virtual bool AddBuf(const CstrBuf& other);
  virtual bool AddText(const WCHAR* text);
  virtual bool AddTextRaw(const WCHAR* text);
  virtual bool AddChar(WCHAR unit);

  // ---- Storage and the BSTR ----
  // Settles a pending BSTR. Most calls find none and a buffer there: they cost
  // a test where they are made.
  bool Sync() { return (m_pBuffer && !m_bstrCache) || SyncSlow(); }
  bool Reserve(int n);
  bool GrowBy(int n);
  bool Empty();
  BSTR GetBSTR();
  BSTR* BstrRef(bool emptyFirst);
  int GetLength();
  int ByteLength();
  int CharCount();
  bool NotEmpty();
  bool IsEmpty(bool spacesAreEmpty = false) {
    if (m_pBuffer && !m_bstrCache && !spacesAreEmpty) return m_nLength == 0;
    return IsEmptySlow(spacesAreEmpty);
  }
  int GetCapacity() const { return m_nCapacity; }
  // The text as it reads now, without settling a pending BSTR (for const holders).
  const WCHAR* GetText() const { return m_bstrCache ? m_bstrCache : m_pBuffer ? m_pBuffer : u""; }

  // ---- Assignment and appending ----
  bool Append(const WCHAR* text);
  // At most n units; stops at the text's NUL.
  bool AppendN(const WCHAR* text, int n);
  bool AppendBytes(const WCHAR* text, int bytes);
  bool AppendChar(WCHAR unit);
  bool AppendChars(WCHAR unit, int n);
  bool AppendInt(LONG value);
  bool AppendHex(DWORD value);
  bool AppendSysMessage(DWORD code);
  bool AppendQuoted(const WCHAR* text);
  bool Format(const WCHAR* format, ...);
  bool FormatV(const WCHAR* format, va_list args);
  bool SetNumber(double value, int decimals, bool implied);
  bool BuildPath(bool append, const WCHAR* part1, const WCHAR* part2 = nullptr, const WCHAR* part3 = nullptr,
                 const WCHAR* part4 = nullptr);

  // ---- Search and comparison (positions in characters) ----
  bool Equals(const WCHAR* text, bool caseSensitive);
  bool StartsWith(const WCHAR* text, bool caseSensitive);
  bool Contains(const WCHAR* text, int start = 0, bool ignoreCase = false);
  bool Contains(const WCHAR* text, bool ignoreCase, int start) = delete;  // the start comes first
  bool HasChar(WCHAR unit);
  WCHAR* FindPtr(const WCHAR* text, bool ignoreCase, bool wholeWord, int start);
  // 1-based unit position, 0 when absent.
  int Find(const WCHAR* text, bool ignoreCase, bool wholeWord, int start);
  WCHAR* RightPtr(int n);
  bool IsNumeric();
  bool IsTrue();
  double ToDouble();
  LONG ToLong();
  static bool IsDelimiter(WCHAR unit, bool dotEndsWord = false);
  static BYTE HexDigit(WCHAR unit);

  // ---- Editing in place (positions in characters, 0-based) ----
  bool Mid(int start, int count);
  bool Delete(int start, int count);
  bool InsertChar(WCHAR unit, int pos);
  bool Insert(const WCHAR* text, int pos);
  bool DropLast();
  bool SetCharAt(WCHAR unit, int pos);
  bool SetCharAt(int pos, WCHAR unit) = delete;  // the unit comes first
  bool ReplaceChar(WCHAR unit, const WCHAR* text);
  bool ReplaceCharWith(WCHAR unit, WCHAR other);
  bool Replace(const WCHAR* text, const WCHAR* with, bool caseSensitive, bool wholeWord, bool dotEndsWord);
  bool RemoveChar(WCHAR unit);
  bool RemoveUpTo(WCHAR code);
  bool TruncateAt(WCHAR unit);
  bool TrimRight();
  bool TrimLeft();
  bool Trim();
  bool Reverse();
  bool MaskWith(WCHAR unit);
  bool PadLeft(int width, WCHAR unit);
  bool ExpandNewlines(bool controlUnits);

  // ---- Fields separated by U+0004 (1-based) ----
  bool GetField(const WCHAR* text, int n);
  bool SetField(int n, const WCHAR* text);
  bool SetFieldInt(int n, LONG value);

  // ---- Hexadecimal and GUIDs ----
  bool ToHex();
  bool FromHex();
  // Empties the target and writes one byte per pair of digits; a unit that is
  // not a digit counts as 0 in its half, an odd last digit is ignored.
  bool HexToBytes(CbyteBuf& target);
  bool FromGUID(const GUID& guid);
  bool ToGUID(GUID& guid);
  bool ImpliedDecimals(int n);

 private:
  // Replaces the text by n units (copied first when they lie in this buffer).
  bool AssignUnits(const WCHAR* text, size_t n);
  bool AppendUnits(const WCHAR* text, size_t n);
  // Replaces units [pos, pos+removed) by n units of text.
  bool Splice(size_t pos, size_t removed, const WCHAR* text, size_t n);
  bool Aliases(const WCHAR* p) const;
  bool SyncSlow();
  bool IsEmptySlow(bool spacesAreEmpty);
  bool TextToR8(double& value);
  // Unit offset of a character position; -1 beyond the end (== count gives the length).
  int UnitOffset(int charPos);

  DWORD m_dwReserved;
  int m_nLength;
  int m_nCapacity;
  int m_nGrowStep;
  WCHAR* m_pBuffer;
  BSTR m_bstrCache;
  // Units allocated (at least m_nCapacity); more while the string grows.
  int m_nAllocated;
};
