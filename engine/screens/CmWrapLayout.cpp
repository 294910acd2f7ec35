/*
 * Breaks a text into characters, words and lines and answers drawing, caret and pointer questions
 * from the three arrays that Build leaves. Layout and LayoutCells only choose the unit, the width
 * limit and the line height before they call it. Character indexes run through the whole text
 * while offsets start again at 0 on each line, so a position needs its line as well as its offset.
 * The queries leave the layout unchanged.
 */
#include "engine/screens/CmWrapLayout.h"

#include <algorithm>
#include <new>

#include "common/gdi/CapiDPI.h"
#include "common/gdi/CapiFontCache.h"
#include "engine/screens/CmTextLayout.h"
#include "platform/gdi/Gdi.h"

namespace {

constexpr int kUnlimited = 0xFFFFFF;

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Reads the code point at i and sets how many units it took. D83D DE00 gives 0x10000 + (0x3D <<
// 10) + 0x200 = 0x1F600 with units 2; a surrogate without its partner comes back as it is with
// units 1, so the caller still moves on.
char32_t Decode(const std::u16string& s, size_t i, int& units) {
  WCHAR u = s[i];
  units = 1;
  if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
    units = 2;
    return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[i + 1] - 0xDC00);
  }
  return u;
}

}  // namespace

// The text is compared where it lies and copied only when it is laid out anew:
// a prompt laid out again with the same value costs no allocation.
void CmWrapLayout::LayoutCells(const WCHAR* text, bool wrap, int height, int width) {
  const std::u16string_view t(text ? text : u"");
  const RECT rect = {0, 0, width, height};
  // A font left by a pixel layout rules out the shortcut, since its widths are not cells. The
  // height is only compared and kept: it does not limit the lines.
  if (m_bLaidOut && !m_hFont && t == m_text && wrap == m_bWrap && SameRect(rect, m_rect)) return;
  m_hFont = nullptr;
  m_bWrap = wrap;
  m_rect = rect;
  m_nLineHeight = 1;
  Build(t, wrap ? width : kUnlimited, false, nullptr);
}

void CmWrapLayout::Layout(const WCHAR* text, HFONT font, bool wrap, const RECT& rect) {
  const std::u16string_view t(text ? text : u"");
  // A null font is laid out anew each time. The whole rectangle counts, not just its size, because
  // HitTest works from its left and top.
  if (m_bLaidOut && font && font == m_hFont && t == m_text && wrap == m_bWrap && SameRect(rect, m_rect)) return;
  m_hFont = font;
  m_bWrap = wrap;
  m_rect = rect;
  m_nLineHeight = std::max(1, CapiFontCache::Shared().GetHeight(font) - g_apiDPI.ScaleRound(1.0));
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = dc && font ? SelectObject(dc, font) : nullptr;
  Measure measure = [dc](const std::u16string& s) {
    SIZE size = {0, 0};
    if (dc) GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &size);
    return static_cast<int>(size.cx);
  };
  Build(t, wrap ? static_cast<int>(rect.right - rect.left) : kUnlimited, true, measure);
  if (old) SelectObject(dc, old);
  if (dc) DeleteDC(dc);
}

// Characters below 33 (controls, blank, CR, LF) are words of their own, and
// the character after one starts a new word. A word grows while it fits the
// width: in cells by its length in units, in pixels by its measured extent.
void CmWrapLayout::Build(std::u16string_view laid, int maxWidth, bool pixels, const Measure& measure) {
  m_text.assign(laid);
  const std::u16string& text = m_text;
  m_bLaidOut = true;
  ++m_nGeneration;
  m_chars.clear();
  m_words.clear();
  m_lines.clear();
  try {
    for (size_t i = 0; i < text.size();) {
      int units = 1;
      const char32_t c = Decode(text, i, units);
      const int index = static_cast<int>(m_chars.size());
      const int unit = static_cast<int>(i);
      Word* word = m_words.empty() ? nullptr : &m_words.back();
      int w = 0;
      bool fresh = !word || c < 33 || word->whiteSpace || word->carriageReturn;
      if (pixels) {
        // A text's extent is the sum of its characters' (no kerning): the word
        // so far is not measured again for every character it grows by.
        w = measure(text.substr(i, units));
        fresh = fresh || word->width + w > maxWidth;
      } else {
        w = CmTextLayout::CharWidth(c);
        // With one-cell characters and a maxWidth of 10 a word stops at 9 units, as 9 + 1 + 1 is
        // over; the pixel test above can fill the width exactly.
        fresh = fresh || word->length + 1 + w > maxWidth;
      }
      if (fresh) {
        m_words.push_back({unit, units, 1, index, w, 0, c < 33, c == 13});
      } else {
        word->length += units;
        word->chars += 1;
        word->width += w;
      }
      m_chars.push_back({0, w, unit, units});
      i += static_cast<size_t>(units);
    }
    // An empty text still gets one line, with firstChar 0 and lastChar -1, so a caret at 0 has a
    // line to stand in.
    m_lines.push_back(Line());
    for (int k = 0; k < static_cast<int>(m_words.size()); ++k) {
      const Word& word = m_words[static_cast<size_t>(k)];
      Line* line = &m_lines.back();
      // A line that holds words takes no more than fits; the first word of a
      // line always goes in.
      if (line->lastWord >= line->firstWord && line->width + word.width > maxWidth) {
        // In 5 cells "ab cde" gives a line of "ab" and the blank, 3 wide, and then "cde", as 3 + 3
        // is over 5.
        m_lines.push_back({k, k, word.width, word.firstChar, -1});
        line = &m_lines.back();
      } else {
        if (line->lastWord < line->firstWord) {
          line->firstWord = k;
          line->firstChar = word.firstChar;
        }
        line->lastWord = k;
        line->width += word.width;
      }
      line->lastChar = word.firstChar + word.chars - 1;
    }
    for (const Line& line : m_lines) {
      int offset = 0;
      for (int c = line.firstChar; c <= line.lastChar; ++c) {
        m_chars[static_cast<size_t>(c)].offset = offset;
        offset += m_chars[static_cast<size_t>(c)].width;
      }
    }
  } catch (const std::bad_alloc&) {
    // No room for the layout: it stays empty and the box shows nothing.
    m_chars.clear();
    m_words.clear();
    m_lines.clear();
  }
}

bool CmWrapLayout::GetChar(int index, Char& out) const {
  if (index < 0 || index >= GetCharCount()) return false;
  out = m_chars[static_cast<size_t>(index)];
  return true;
}

bool CmWrapLayout::GetWord(int index, Word& out) const {
  if (index < 0 || index >= GetWordCount()) return false;
  out = m_words[static_cast<size_t>(index)];
  return true;
}

bool CmWrapLayout::GetLine(int index, Line& out) const {
  if (index < 0 || index >= GetLineCount()) return false;
  out = m_lines[static_cast<size_t>(index)];
  return true;
}

// An index after the last character, where a caret may stand, falls to the last line; without
// lines the answer is 0.
int CmWrapLayout::LineOfChar(int index) const {
  for (int k = 0; k < GetLineCount(); ++k) {
    const Line& l = m_lines[static_cast<size_t>(k)];
    if (l.firstChar <= index && index <= l.lastChar) return k;
  }
  return std::max(0, GetLineCount() - 1);
}

int CmWrapLayout::CharIndexAt(int position) const {
  if (position == 0) return 0;
  for (int k = 0; k < GetCharCount(); ++k) {
    const Char& c = m_chars[static_cast<size_t>(k)];
    if (c.offset + c.width > position) return k + 1;
  }
  return GetCharCount();
}

int CmWrapLayout::LineWidth(int line) const {
  Line l;
  return GetLine(line, l) ? l.width : 0;
}

bool CmWrapLayout::IsLineStart(int line, int index) const {
  Line l;
  return GetLine(line, l) && index == l.firstChar;
}

bool CmWrapLayout::IsPastLineEnd(int line, int index) const {
  Line l;
  return GetLine(line, l) && index > l.lastChar;
}

void CmWrapLayout::AppendChars(std::u16string& to, int first, int last) const {
  for (int k = std::max(0, first); k <= last && k < GetCharCount(); ++k) {
    const Char& c = m_chars[static_cast<size_t>(k)];
    to.append(m_text, static_cast<size_t>(c.unit), static_cast<size_t>(c.units));
  }
}

// The width is m_rect.right because LayoutCells puts left at 0. When centred, an odd blank goes
// right: 5 free cells make 2 left and 3 right. A text wider than the layout is not cut.
void CmWrapLayout::Pad(CstrBuf& out, const std::u16string& text, int cells, int align) const {
  const int free = std::max(0, static_cast<int>(m_rect.right) - cells);
  const int left = align == 2 ? free : align == 1 ? free / 2 : 0;
  out.Empty();
  out.AppendChars(u' ', left);
  out.AppendN(text.data(), static_cast<int>(text.size()));
  out.AppendChars(u' ', free - left);
}

void CmWrapLayout::LineText(int line, CstrBuf& out, int align) const {
  Line l;
  std::u16string text;
  int cells = 0;
  if (GetLine(line, l)) {
    AppendChars(text, l.firstChar, l.lastChar);
    cells = l.width;
  }
  Pad(out, text, cells, align);
}

void CmWrapLayout::ClipText(int start, CstrBuf& out, int align) const {
  start = std::clamp(start, 0, GetCharCount());
  std::u16string text;
  int cells = 0;
  for (int k = start; k < GetCharCount(); ++k) {
    const Char& c = m_chars[static_cast<size_t>(k)];
    // A two-cell character that would straddle the edge ends the text: in 5 cells two of them take
    // 4 and Pad fills the last.
    if (cells + c.width > m_rect.right) break;
    cells += c.width;
    AppendChars(text, k, k);
  }
  Pad(out, text, cells, align);
}

bool CmWrapLayout::ClampCaret(int& caret, int& line) const {
  const int clamped = std::clamp(caret, 0, GetCharCount());
  const bool unchanged = clamped == caret;
  caret = clamped;
  Line l;
  if (GetLine(line, l) && l.firstChar <= caret && caret <= l.lastChar + 1) return unchanged;
  line = LineOfChar(caret);
  return false;
}

bool CmWrapLayout::HitTest(int x, int y, int align, int scroll, int topLine, int& line, int& caret) const {
  caret = 0;
  line = topLine;
  const int height = std::max(1, m_nLineHeight);
  long long dy = static_cast<long long>(y) - m_rect.top;
  while (dy < 0 && line > -GetLineCount() - 1) {
    --line;
    dy += height;
  }
  if (dy > height) {
    // A y right on a boundary belongs to the upper line: with height 10, dy 20 gives 1 line down
    // and dy 21 gives 2.
    const long long down = (dy - 1) / height;
    line = static_cast<int>(std::min<long long>(line + down, GetLineCount() + 1LL));
  }
  long long xs = static_cast<long long>(x) - m_rect.left;
  // These tests need the line before it is clamped: below the text x becomes the far right, above
  // it the left edge.
  if (line >= GetLineCount()) xs = kUnlimited;
  if (line < 0) xs = 0;
  if (GetLineCount() == 0) return false;
  line = std::clamp(line, 0, GetLineCount() - 1);
  const Line& l = m_lines[static_cast<size_t>(line)];
  Char sc;
  if (scroll > 0 && GetChar(scroll, sc)) xs += sc.offset;
  xs -= AlignShift(line, align);
  caret = l.firstChar;
  for (int k = l.firstChar; k <= l.lastChar; ++k) {
    const Char& c = m_chars[static_cast<size_t>(k)];
    if (c.offset + c.width >= xs) {
      // The nearer side of the character wins: at offset 20 and width 10 an xs of 25 gives k, 26
      // gives k + 1.
      caret = k + (c.offset + c.width / 2 < xs ? 1 : 0);
      return true;
    }
    caret = k + 1;
  }
  return true;
}

// The x counts from the line's own start: AlignShift and the rectangle's left are not in it.
int CmWrapLayout::CaretX(int line, int caret, int scroll) const {
  Line l;
  if (!GetLine(line, l)) return 0;
  int x = 0;
  Char c;
  // After the line's end the last character's right edge is used, as the next character's offset
  // belongs to the next line and is 0 again.
  if (caret > l.lastChar && GetChar(l.lastChar, c))
    x = c.offset + c.width;
  else if (GetChar(caret, c))
    x = c.offset;
  if (scroll > 0 && GetChar(scroll + l.firstChar, c)) x -= c.offset;
  return x;
}

int CmWrapLayout::AlignShift(int line, int align) const {
  Line l;
  if (!GetLine(line, l)) return 0;
  const int free = static_cast<int>(m_rect.right - m_rect.left) - l.width;
  if (align == 1) return std::max(0, free / 2);
  if (align == 2) return std::max(0, free);
  return 0;
}
