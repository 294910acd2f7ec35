// A text broken into words and the words into lines that fit a width, with
// every character's offset and width in its line: multi-line text boxes and
// grid cells draw from it, place the caret by it and turn a pointer position
// into a caret position. Two units: pixels of a font (Layout) or character
// cells of a terminal (LayoutCells, with the text layout's cell widths).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"
#include "platform/gdi/Gdi.h"

class CmWrapLayout {
 public:
  struct Char {
    int offset = 0;  // within its line
    int width = 0;
    int unit = 0;   // first UTF-16 unit in the text
    int units = 1;  // 2 for a surrogate pair
  };
  struct Word {
    int unit = 0;  // first UTF-16 unit in the text
    int length = 0;  // in UTF-16 units
    int chars = 0;
    int firstChar = 0;
    int width = 0;
    BYTE flag = 0;
    bool whiteSpace = false;
    bool carriageReturn = false;
  };
  struct Line {
    int firstWord = 0;
    int lastWord = -1;
    int width = 0;
    int firstChar = 0;
    int lastChar = -1;
  };

  CmWrapLayout() = default;
  virtual ~CmWrapLayout() = default;
  CmWrapLayout(const CmWrapLayout&) = delete;
  CmWrapLayout& operator=(const CmWrapLayout&) = delete;

  // Pixel layout in a font inside a rectangle; nothing when text (with case),
  // font, wrap and rectangle are unchanged.
  void Layout(const WCHAR* text, HFONT font, bool wrap, const RECT& rect);
  // Cell layout; nothing when text (with case), wrap, height and width are unchanged.
  void LayoutCells(const WCHAR* text, bool wrap, int height, int width);

  bool GetChar(int index, Char& out) const;
  bool GetWord(int index, Word& out) const;
  bool GetLine(int index, Line& out) const;
  int GetCharCount() const { return static_cast<int>(m_chars.size()); }
  int GetWordCount() const { return static_cast<int>(m_words.size()); }
  int GetLineCount() const { return static_cast<int>(m_lines.size()); }
  int GetLineHeight() const { return m_nLineHeight; }
  const RECT& GetRect() const { return m_rect; }
  // Changes whenever the text is laid out anew: what was worked out from the
  // layout of an earlier generation still holds while it stays the same.
  unsigned GetGeneration() const { return m_nGeneration; }

  int LineOfChar(int index) const;
  int CharIndexAt(int position) const;
  int LineWidth(int line) const;
  bool IsLineStart(int line, int index) const;
  bool IsPastLineEnd(int line, int index) const;
  // The line's characters padded with blanks to the layout's width: free
  // cells left for align 2, half left for align 1, else right.
  void LineText(int line, CstrBuf& out, int align) const;
  // From character `start`, what fits the width, padded like LineText.
  void ClipText(int start, CstrBuf& out, int align) const;
  // Clamps the caret to the text; true when it was in range and in the given
  // line; otherwise the line becomes the caret's line.
  bool ClampCaret(int& caret, int& line) const;
  bool HitTest(int x, int y, int align, int scroll, int topLine, int& line, int& caret) const;
  int CaretX(int line, int caret, int scroll) const;
  // How far a line stands right of the layout's left edge: half the free
  // width centred (align 1), all of it right-aligned (align 2), else none.
  int AlignShift(int line, int align) const;

 private:
  // Extent of a text in the layout's unit.
  using Measure = std::function<int(const std::u16string& text)>;
  void Build(std::u16string_view text, int maxWidth, bool pixels, const Measure& measure);
  void Pad(CstrBuf& out, const std::u16string& text, int cells, int align) const;
  void AppendChars(std::u16string& to, int first, int last) const;

  std::vector<Char> m_chars;
  std::vector<Word> m_words;
  std::vector<Line> m_lines;
  int m_nLineHeight = 10;
  std::u16string m_text;
  HFONT m_hFont = nullptr;
  bool m_bWrap = false;
  bool m_bLaidOut = false;
  RECT m_rect = {0, 0, 0, 0};
  unsigned m_nGeneration = 0;
};
