// Cursor over a NUL-terminated UTF-16 text that steps by characters: a unit
// followed by a low surrogate (U+DC00..U+DFFF) is one character, so positions
// given in characters never split a surrogate pair. Nothing is owned; the text
// must outlive the cursor and must not move while it is walked.
#pragma once

#include "platform/base/WinTypes.h"

class CstrBuf;

class CstrPtr {
 public:
  explicit CstrPtr(const WCHAR* text = nullptr);
  virtual ~CstrPtr();

  virtual void Attach(const WCHAR* text);
  virtual const WCHAR* GetCur();

  WCHAR CurChar() const;
  // Stores a unit at the cursor without moving; only for cursors over writable text.
  bool PutChar(WCHAR unit);
  bool More() const;
  bool IsChar(WCHAR unit) const;
  bool Next();
  bool Skip(int n);
  bool Prev();
  bool Back(int n);
  bool ToStart();
  bool ToLast();
  WCHAR PeekNext() const;
  int CharCount() const;
  bool CopyCharTo(WCHAR*& out);
  bool AppendCharTo(CstrBuf& target);
  bool IsWordAt(const WCHAR* word, bool caseSensitive) const;

  static bool IsLowSurrogate(WCHAR unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

 private:
  // Units of the character at the cursor (0 at the end, 2 for a pair).
  int CurUnits() const;

  const WCHAR* m_pStart;
  const WCHAR* m_pCur;
};
