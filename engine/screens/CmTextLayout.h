// Text in character cells, for character terminals and the fixed-width
// helpers of scripts: how many cells a character or a text takes (East Asian
// wide characters two, combining and format characters none), which part of a
// text fits a width after skipping characters, padding by alignment, and line
// breaking with the caret's cell position. The environment owns one.
#pragma once

#include <string>
#include <vector>

#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"
#include "platform/gdi/Gdi.h"

class CmTextLayout {
 public:
  // Attribute bits of each UTF-16 unit of the analysed text.
  enum : BYTE { kSoftBreak = 1, kWhiteSpace = 2, kCharStop = 4, kWordStop = 8 };
  // Alignment codes (low two bits).
  enum : int { kAlignLeft = 0, kAlignCenter = 1, kAlignRight = 2 };

  CmTextLayout();
  virtual ~CmTextLayout();
  CmTextLayout(const CmTextLayout&) = delete;
  CmTextLayout& operator=(const CmTextLayout&) = delete;

  // Cells of one character (a code point): 0 for controls and for
  // non-spacing, enclosing and format characters, 2 for East Asian wide ones,
  // else 1.
  static int CharWidth(char32_t c);
  // Cells of a whole text; a surrogate pair is one character.
  static int StringWidth(const WCHAR* text);

  // The font whose cells the layout stands for, with the layout flag. The
  // fonts seen are remembered.
  void SetFont(HFONT font, int layoutFlag);
  HFONT GetFont() const { return m_hFont; }
  int GetLayoutFlag() const { return m_nLayoutFlag; }

  // Analyses a text (length -1: up to the NUL); false for a null or empty one.
  bool SetText(const WCHAR* text, int length = -1);
  const std::u16string& GetText() const { return m_text; }
  // Cells of the analysed text (limit -1), or of its longest leading part
  // that fits in limit cells.
  int TextWidth(int limit);
  // The part that fits after skipping `skip` characters; the result counts
  // the cells of the first `count` characters and the cells of fill put in front.
  int ClipToWidth(CstrBuf& out, int skip, int limit, int count, int width, int align, WCHAR fill);
  // The text fitted to exactly `width` cells by alignment (right alignment
  // shows the end of a long text).
  void PadToWidth(CstrBuf& out, int skip, int width, int align, WCHAR fill);
  // The text broken into lines of `width` cells, each padded by alignment,
  // joined by U+0001; the caret's cell column and line for the displayed
  // character number caretIndex.
  void FormatRuns(CstrBuf& out, int caretIndex, int width, int align, POINT& caret);

  // Per unit (and one more for the end): displayed-character ordinal, column
  // and line from the last FormatRuns.
  struct Position {
    int ordinal = 0;
    int column = 0;
    int line = 0;
  };
  const std::vector<Position>& GetPositions() const { return m_positions; }
  const std::vector<BYTE>& GetAttributes() const { return m_attributes; }

 private:
  struct Run {
    int first = 0;
    int count = 0;
  };
  void Analyse();
  // Cells of the character that starts at unit i.
  int CellsAt(size_t i) const;
  void BreakLines(int width);
  // Pads a collected line into `out` and says how many cells went in front.
  static int AppendPadded(CstrBuf& out, const std::u16string& line, int cells, int width, int align);

  std::u16string m_text;
  std::vector<Run> m_runs;
  std::vector<BYTE> m_attributes;
  std::vector<Position> m_positions;
  HFONT m_hFont = nullptr;
  int m_nLayoutFlag = 0;
  std::vector<HFONT> m_fonts;
};
