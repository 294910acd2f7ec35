// One text broken into measured characters, word runs and lines for a font,
// a rectangle and a wrap mode, with the position lookups an editable text
// needs. It draws nothing; the text box paints from its runs.
//
// Contract: after Layout there is always at least one line (an empty text
// gives one empty line); characters are numbered over the whole text (a
// surrogate pair is one); break characters (code 32 or below) stand alone in
// their runs; lines break by width only (a carriage return is a run of its
// own, not a line end). Layout with the same text, font, wrap flag and
// rectangle does nothing. UI thread only.
#pragma once

#include <vector>

#include "common/CstrBuf.h"
#include "platform/gdi/Gdi.h"

struct CuiTextChar {
  LONG x = 0;
  LONG width = 0;
};
struct CuiTextRun {
  LONG offset = 0;  // first unit in the layout's text
  LONG length = 0;  // units (a surrogate pair counts both, so no painter draws half of one)
  LONG chars = 0;
  LONG firstChar = 0;
  LONG width = 0;
  bool isBreak = false;
  bool isReturn = false;
};
struct CuiTextLine {
  LONG firstRun = 0, lastRun = 0;
  LONG width = 0;
  LONG firstChar = 0, lastChar = 0;
};

class CuiTextLayout {
 public:
  virtual ~CuiTextLayout() = default;

  void Layout(const WCHAR* text, HFONT font, bool wrap, const RECT& rect);
  void Clear();

  const CuiTextChar* GetChar(LONG index) const;
  const CuiTextRun* GetRun(LONG index) const;
  const CuiTextLine* GetLine(LONG index) const;
  LONG CharCount() const { return static_cast<LONG>(m_chars.size()); }
  LONG LineCount() const { return static_cast<LONG>(m_lines.size()); }
  LONG LineHeight() const { return m_nLineHeight; }
  const WCHAR* RunText(const CuiTextRun& run) const { return m_text.GetText() + run.offset; }

  LONG LineFromChar(LONG index) const;
  void CharFromPoint(int x, int y, int align, LONG scrollChar, LONG firstLine, LONG& line, LONG& position) const;
  LONG CharToX(LONG line, LONG position, LONG scrollChar) const;
  LONG LineWidth(LONG line) const;
  // 0 for x = 0; else 1 + the first character whose right edge lies beyond x
  // (line-relative offsets: single-line layouts); the character count when none.
  LONG CharFromX(LONG x) const;
  bool IsLineStart(LONG line, LONG position) const;
  bool IsPastLineEnd(LONG line, LONG position) const;
  // One caret step left or right. Where a line wraps, its end and the next
  // line's start are one position: the step there changes the line and keeps
  // the position; elsewhere it moves one character, within 0 .. limit.
  void StepCaret(bool right, LONG limit, LONG& line, LONG& position) const;
  // Clamps the position to 0 .. character count and puts the line on the one
  // holding it; true only when neither needed changing.
  bool ClampPosition(LONG& position, LONG& line) const;
  static bool IsBreakChar(UINT code) { return code <= 32; }

 private:
  std::vector<CuiTextChar> m_chars;
  std::vector<CuiTextRun> m_runs;
  std::vector<CuiTextLine> m_lines;
  LONG m_nLineHeight = 10;
  CstrBuf m_text;
  HFONT m_hFont = nullptr;
  bool m_bWrap = false;
  RECT m_rect{};
  bool m_bLaidOut = false;
};
