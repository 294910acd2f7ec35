/*
 * Steps a cursor through UTF-16 text with two pointers, the start and the current position.
 * Forward steps, peeks and copies take their width from CurUnits, so they agree on what one
 * character is; backward steps test the unit they land on instead. A null text acts like an empty
 * one: CurChar gives 0 and moves fail.
 */
#include "common/CstrPtr.h"

#include "common/CstrBuf.h"
#include "platform/base/Utf16.h"

namespace {
// A unit that continues a word: ASCII digits and letters, and everything above 255.
bool IsWordUnit(WCHAR c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c > 255;
}
}  // namespace

CstrPtr::CstrPtr(const WCHAR* text) : m_pStart(text), m_pCur(text) {}

CstrPtr::~CstrPtr() = default;

void CstrPtr::Attach(const WCHAR* text) { m_pStart = m_pCur = text; }

const WCHAR* CstrPtr::GetCur() { return m_pCur; }

WCHAR CstrPtr::CurChar() const { return m_pCur ? *m_pCur : 0; }

bool CstrPtr::PutChar(WCHAR unit) {
  if (!m_pCur) return false;
  *const_cast<WCHAR*>(m_pCur) = unit;
  return true;
}

bool CstrPtr::More() const { return m_pCur && *m_pCur; }

bool CstrPtr::IsChar(WCHAR unit) const { return CurChar() == unit; }

int CstrPtr::CurUnits() const {
  if (!More()) return 0;
  // The current unit is not the NUL here, so reading the one after it stays inside the text.
  return IsLowSurrogate(m_pCur[1]) ? 2 : 1;
}

bool CstrPtr::Next() {
  int units = CurUnits();
  if (units == 0) return false;
  m_pCur += units;
  // False also when this step arrived at the NUL: in "ab" the first call gives true, the second
  // moves to the end and gives false.
  return *m_pCur != 0;
}

bool CstrPtr::Skip(int n) {
  for (int i = 0; i < n; ++i)
    if (!Next()) return false;
  return true;
}

bool CstrPtr::Prev() {
  // At the NUL nothing moves; a cursor at the end gets back with ToLast or ToStart.
  if (!m_pCur || m_pCur == m_pStart || *m_pCur == 0) return false;
  --m_pCur;
  if (IsLowSurrogate(*m_pCur) && m_pCur > m_pStart) --m_pCur;
  return true;
}

bool CstrPtr::Back(int n) {
  for (int i = 0; i < n; ++i)
    if (!Prev()) return false;
  return true;
}

bool CstrPtr::ToStart() {
  m_pCur = m_pStart;
  return m_pStart && *m_pStart;
}

bool CstrPtr::ToLast() {
  if (!m_pStart || !*m_pStart) {
    m_pCur = m_pStart;
    return false;
  }
  const WCHAR* p = m_pStart + WStrLen(m_pStart) - 1;
  if (IsLowSurrogate(*p) && p > m_pStart) --p;
  m_pCur = p;
  return true;
}

WCHAR CstrPtr::PeekNext() const {
  int units = CurUnits();
  return units ? m_pCur[units] : 0;
}

int CstrPtr::CharCount() const {
  if (!m_pCur) return 0;
  int n = 0;
  for (const WCHAR* p = m_pCur; *p; ++p)
    if (!IsLowSurrogate(*p)) ++n;
  return n;
}

// The caller's buffer needs room for up to three units. The cursor in it ends on the NUL, so the
// next copy overwrites that.
bool CstrPtr::CopyCharTo(WCHAR*& out) {
  int units = CurUnits();
  if (units == 0 || !out) return false;
  for (int i = 0; i < units; ++i) *out++ = *m_pCur++;
  *out = 0;
  return true;
}

bool CstrPtr::AppendCharTo(CstrBuf& target) {
  int units = CurUnits();
  if (units == 0) return false;
  bool ok = target.AppendN(m_pCur, units);
  // The cursor moves on even when the append failed.
  m_pCur += units;
  return ok;
}

bool CstrPtr::IsWordAt(const WCHAR* word, bool caseSensitive) const {
  size_t n = WStrLen(word);
  if (!More() || n == 0) return false;
  // Both neighbours must be units that do not continue a word: "cat" is found in "a cat." but not
  // in "cats".
  if (m_pCur != m_pStart && IsWordUnit(m_pCur[-1])) return false;
  for (size_t i = 0; i < n; ++i)
    if (!m_pCur[i]) return false;  // the text ends inside the word
  int cmp = caseSensitive ? WStrNCmp(m_pCur, word, n) : WStrNCmpI(m_pCur, word, n);
  return cmp == 0 && !IsWordUnit(m_pCur[n]);
}
