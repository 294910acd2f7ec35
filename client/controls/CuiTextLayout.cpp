/*
 * Measures one text and breaks it into characters, runs and lines, then answers position questions
 * from those tables. Layout fills them in order: characters join runs as they are measured, whole
 * runs are packed into lines, and the characters get offsets counted from the start of their line.
 * The lookups only read the tables, so their answers and the pointers they hand out hold until
 * Clear or a Layout with changed input.
 */
#include "client/controls/CuiTextLayout.h"

#include <algorithm>
#include <cstring>

#include "common/gdi/CapiDPI.h"
#include "common/gdi/CapiFontCache.h"

namespace {

constexpr LONG kNoWrapWidth = 0xFFFFFF;

LONG Extent(HDC dc, const WCHAR* text, LONG units) {
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, text, static_cast<int>(units), &size);
  return size.cx;
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

void CuiTextLayout::Clear() {
  m_chars.clear();
  m_runs.clear();
  m_lines.clear();
  m_text.Empty();
  m_bLaidOut = false;
}

void CuiTextLayout::Layout(const WCHAR* text, HFONT font, bool wrap, const RECT& rect) {
  if (!text) text = u"";
  // The comparison includes the terminator, so a cached "abc" does not pass for "ab". The font is
  // compared by handle alone; Clear drops m_bLaidOut and so forces a new measurement.
  if (m_bLaidOut && wrap == m_bWrap && font == m_hFont && SameRect(rect, m_rect) &&
      std::char_traits<char16_t>::compare(text, m_text.GetText(), std::char_traits<char16_t>::length(text) + 1) == 0)
    return;
  Clear();
  m_text.SetText(text);
  m_hFont = font;
  m_bWrap = wrap;
  m_rect = rect;
  m_bLaidOut = true;

  // At least 1, because CharFromPoint steps by this height and a zero would keep its loops from
  // ending.
  m_nLineHeight = std::max<LONG>(1, CapiFontCache::Shared().GetHeight(font) - g_apiDPI.ScaleRound(1.0));
  const LONG avail = wrap ? rect.right - rect.left : kNoWrapWidth;

  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ oldFont = dc && font ? SelectObject(dc, font) : nullptr;
  const WCHAR* t = m_text.GetText();
  const LONG units = static_cast<LONG>(std::char_traits<char16_t>::length(t));
  for (LONG pos = 0, n = 0; pos < units; ++n) {
    // A surrogate pair is one character; its run covers both units so that
    // painters never draw a lone surrogate.
    LONG step = (t[pos] >= 0xD800 && t[pos] <= 0xDBFF && pos + 1 < units) ? 2 : 1;
    const UINT code = t[pos];
    const bool brk = IsBreakChar(code);
    CuiTextRun* run = m_runs.empty() ? nullptr : &m_runs.back();
    bool opens = !run || brk || run->isBreak || run->isReturn;
    LONG extended = 0;
    if (!opens) {
      // The run is measured again with the new character, whose width is what it adds: a run
      // growing from 20 to 27 gives it 7. The character widths of a run therefore sum to the run's
      // width.
      extended = Extent(dc, t + run->offset, pos - run->offset + step);
      // A word wider than a line is split: with 50 available and characters 10 wide, seven letters
      // give runs of five and two. A single character gets its run even when it is too wide.
      opens = extended > avail;
    }
    if (opens) {
      CuiTextRun r;
      r.offset = pos;
      r.firstChar = n;
      r.length = step;
      r.chars = 1;
      r.isBreak = brk;
      r.isReturn = code == 13;
      r.width = Extent(dc, t + pos, step);
      m_runs.push_back(r);
      m_chars.push_back(CuiTextChar{0, r.width});
    } else {
      run->length += step;
      ++run->chars;
      m_chars.push_back(CuiTextChar{0, extended - run->width});
      run->width = extended;
    }
    pos += step;
  }
  if (oldFont) SelectObject(dc, oldFont);
  if (dc) DeleteDC(dc);

  // Lines by width only.
  m_lines.push_back(CuiTextLine{});
  // Greedy packing: with 100 available, runs of 40, 5 and 60 put the first two on one line (45)
  // and start another for the third, since 105 is too much. Break runs count like words.
  for (LONG i = 0; i < static_cast<LONG>(m_runs.size()); ++i) {
    const CuiTextRun& r = m_runs[i];
    CuiTextLine& cur = m_lines.back();
    if (i == 0) {
      cur = CuiTextLine{0, 0, r.width, r.firstChar, 0};
    } else if (cur.width + r.width <= avail) {
      cur.lastRun = i;
      cur.width += r.width;
    } else {
      m_lines.push_back(CuiTextLine{i, i, r.width, r.firstChar, 0});
    }
    m_lines.back().lastChar = r.firstChar + r.chars - 1;
  }
  for (const CuiTextLine& line : m_lines) {
    LONG x = 0;
    // The line of an empty text has firstChar and lastChar 0 but no character 0, hence the second
    // bound.
    for (LONG c = line.firstChar; c <= line.lastChar && c < CharCount(); ++c) {
      m_chars[c].x = x;
      x += m_chars[c].width;
    }
  }
}

const CuiTextChar* CuiTextLayout::GetChar(LONG i) const { return i >= 0 && i < CharCount() ? &m_chars[i] : nullptr; }
const CuiTextRun* CuiTextLayout::GetRun(LONG i) const {
  return i >= 0 && i < static_cast<LONG>(m_runs.size()) ? &m_runs[i] : nullptr;
}
const CuiTextLine* CuiTextLayout::GetLine(LONG i) const { return i >= 0 && i < LineCount() ? &m_lines[i] : nullptr; }

LONG CuiTextLayout::LineFromChar(LONG index) const {
  for (LONG i = 0; i < LineCount(); ++i)
    if (m_lines[i].firstChar <= index && m_lines[i].lastChar >= index) return i;
  return LineCount() ? LineCount() - 1 : 0;
}

LONG CuiTextLayout::LineWidth(LONG line) const {
  const CuiTextLine* l = GetLine(line);
  return l ? l->width : 0;
}

LONG CuiTextLayout::CharToX(LONG line, LONG position, LONG scrollChar) const {
  const CuiTextLine* l = GetLine(line);
  if (!l) return 0;
  LONG x = 0;
  if (position > l->lastChar) {
    const CuiTextChar* c = GetChar(position - 1);
    if (!c) return 0;
    x = c->x + c->width;
  } else {
    const CuiTextChar* c = GetChar(position);
    if (!c) return 0;
    x = c->x;
  }
  if (scrollChar > 0)
    if (const CuiTextChar* s = GetChar(l->firstChar + scrollChar)) x -= s->x;
  return x;
}

void CuiTextLayout::CharFromPoint(int x, int y, int align, LONG scrollChar, LONG firstLine, LONG& line,
                                  LONG& position) const {
  position = 0;
  line = firstLine;
  LONG dy = y - m_rect.top;
  while (dy < 0) dy += m_nLineHeight, --line;
  for (LONG bottom = m_nLineHeight; dy > bottom; bottom += m_nLineHeight) ++line;
  LONG dx = x - m_rect.left;
  // Must come before the clamp below, which loses whether the point lay above the first line or
  // below the last.
  if (line < 0) dx = 0;
  if (line >= LineCount()) dx = kNoWrapWidth;
  line = std::clamp<LONG>(line, 0, std::max<LONG>(LineCount() - 1, 0));
  const CuiTextLine* l = GetLine(line);
  if (!l) return;
  if (scrollChar > 0)
    if (const CuiTextChar* s = GetChar(scrollChar)) dx += s->x;
  const LONG width = m_rect.right - m_rect.left;
  if (align == 1) dx -= std::max<LONG>(0, (width - l->width) / 2);
  if (align == 2) dx -= std::max<LONG>(0, width - l->width);
  const CuiTextRun* first = GetRun(l->firstRun);
  position = first ? first->firstChar : 0;
  for (LONG c = l->firstChar; c <= l->lastChar && c < CharCount(); ++c) {
    const CuiTextChar& ch = m_chars[c];
    if (ch.x + ch.width >= dx) {
      // The nearer edge wins: for a character at 20 that is 10 wide, 25 still gives the position
      // before it and 26 the one after.
      if (dx > ch.x + ch.width / 2) ++position;
      return;
    }
    ++position;
  }
}

LONG CuiTextLayout::CharFromX(LONG x) const {
  if (x == 0) return 0;
  for (LONG i = 0; i < CharCount(); ++i)
    if (m_chars[i].x + m_chars[i].width > x) return i + 1;
  return CharCount();
}

bool CuiTextLayout::IsLineStart(LONG line, LONG position) const {
  const CuiTextLine* l = GetLine(line);
  return l && l->firstChar == position;
}

bool CuiTextLayout::IsPastLineEnd(LONG line, LONG position) const {
  const CuiTextLine* l = GetLine(line);
  return l && l->lastChar < position;
}

void CuiTextLayout::StepCaret(bool right, LONG limit, LONG& line, LONG& position) const {
  if (!right) {
    if (IsLineStart(line, position))
      line = std::max<LONG>(0, line - 1);
    else
      position = std::max<LONG>(0, position - 1);
  } else if (IsPastLineEnd(line, position)) {
    line = std::min<LONG>(std::max<LONG>(0, LineCount() - 1), line + 1);
  } else {
    position = std::min<LONG>(limit, position + 1);
  }
}

bool CuiTextLayout::ClampPosition(LONG& position, LONG& line) const {
  const LONG clamped = std::clamp<LONG>(position, 0, CharCount());
  const bool unchanged = clamped == position;
  position = clamped;
  const CuiTextLine* l = GetLine(line);
  // One past the last character still belongs to this line, so a caret at a wrapped end stays
  // there; LineFromChar would move it to the next line.
  if (l && clamped >= l->firstChar && clamped <= l->lastChar + 1) return unchanged;
  line = LineFromChar(clamped);
  return false;
}
