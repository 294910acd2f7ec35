// A growable UTF-16 text written and read as fields separated by one code.
//
// Separator above 3 (U+0004, a comma ...): a field ends at the next unit equal
// to the separator. Separator 1, 2 or 3: the text is structured by the marks
// U+0001 (attribute), U+0002 (value) and U+0003 (sub-value); a field ends at any
// mark up to the separator, and a field ended by a higher-level mark (a lower
// code) closes the current group until EndGroup opens it again.
//
// Reading cuts fields in place: the separator that ends a field is overwritten
// by NUL, so a text is read once (SetText or SetSeparator with a fresh text
// starts over). Readers never fail: an exhausted text or a closed group gives
// the caller's default. Writers leave the text unchanged when memory runs out.
#pragma once

#include "platform/base/WinTypes.h"

class CdynBuf {
 public:
  explicit CdynBuf(WCHAR separator = 4);
  CdynBuf(const WCHAR* text, WCHAR separator);
  CdynBuf(const CdynBuf&) = delete;
  CdynBuf& operator=(const CdynBuf&) = delete;

  // ---- Virtual operations (order kept) ----
  virtual ~CdynBuf();
  // The whole text (as cut so far); never null.
  virtual const WCHAR* GetText();
  // Read state reset, then the text copied.
  virtual bool SetText(const WCHAR* text);
  // Appends without a separator.
  virtual bool AddText(const WCHAR* text);

  // ---- Storage ----
  void Empty();
  void SetSeparator(WCHAR code);
  WCHAR GetSeparator() const { return m_wSeparator; }
  // Capacity (units, terminator included) at least n, in steps of 256 units.
  // Inline: nearly every call finds the room already there.
  bool Reserve(int n) { return n < m_nCapacity || Grow(n); }
  bool GrowBy(int n);
  bool IsEmpty() const;
  bool FirstCharIs(WCHAR unit) const;
  bool Equals(const WCHAR* text, bool caseSensitive) const;
  bool StartsWith(const WCHAR* text, bool caseSensitive) const;
  // Removes count characters (at least 1) at a 0-based character position.
  bool Delete(int start, int count);
  void ReplaceChar(WCHAR unit, WCHAR other);
  void RemoveChar(WCHAR unit);
  int GetLength() const { return m_nLength; }
  int GetCapacity() const { return m_nCapacity; }
  int GetFieldCounter() const { return m_nFieldCount; }
  int GetReadOffset() const { return m_nReadOffset; }

  // ---- Writing fields (a separator before every field but the first) ----
  bool AddSeparator();
  bool AddField(const WCHAR* text);
  bool AddFieldN(const WCHAR* text, int n);
  bool AddLong(LONG value);
  bool AddHex(DWORD value);
  bool AddBool(bool value);

  // ---- Reading fields ----
  // The next field, terminated in place; valid while the buffer is unchanged.
  const WCHAR* Next(const WCHAR* def = nullptr);
  // The text up to the next occurrence of the unit, cut there; the empty text
  // when nothing is left. The separator rules do not apply.
  const WCHAR* NextTo(WCHAR unit);
  // Numbers give the default also for an empty field.
  LONG NextLong(LONG def = 0);
  // A number held to lo .. hi whatever its size (NextLong wraps past 32 bits).
  LONG NextClamped(LONG lo, LONG hi, LONG def);
  SHORT NextShort(SHORT def = 0);
  BYTE NextByte(BYTE def = 0);
  bool NextBool(bool def = false);
  double NextDouble(double def = 0.0);
  // 0-9, A-F and a-f are digits; any other unit counts as a 0 digit.
  DWORD NextHex(DWORD def = 0);
  void SkipFields(int n);
  // Field n counted from the field counter; fields are read forward only, so
  // an n at or below the counter reads the next field.
  const WCHAR* GetField(int n, const WCHAR* def = nullptr);
  LONG GetFieldLong(int n, LONG def = 0);
  BYTE GetFieldByte(int n, BYTE def = 0);
  // Field n read as NextBool (a number not 0 is true); def when none is left.
  bool GetFieldBool(int n, bool def = false);
  // Fields from the read offset on: 0 when nothing is left.
  int FieldCount() const;
  // Leaves the current group (when the code that ended the last field is not
  // `code`, reading moves past the next separator) and opens reading again.
  void EndGroup(WCHAR code);

 private:
  bool Grow(int n);
  // Appends n units (which may lie in this buffer).
  bool Append(const WCHAR* text, int n);
  // A field of len units, which may lie in this buffer.
  bool AddFieldOf(const WCHAR* text, int len);
  // Room for a field of len units after its separator (null when there is
  // none), and the field's end, written by the caller, made the text's.
  WCHAR* OpenField(int len);
  void CloseField(WCHAR* end);
  // A field of the ASCII digits.
  bool AppendNumber(const char* digits, int n);
  // The next field, or null for the default.
  WCHAR* TakeField();
  // The field as a number: false for an empty field or the default.
  bool TakeLong(LONG& value);
  // The field's number, growing no further once far past 32 bits.
  bool TakeNumber(long long& value);

  int m_nFieldCount;
  int m_nLastSeparator;
  bool m_bExact;
  WCHAR m_wSeparator;
  int m_nReadOffset;
  int m_nLength;
  int m_nCapacity;
  WCHAR* m_pText;
};
