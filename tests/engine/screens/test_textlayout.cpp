// Character cells: widths, clipping, padding and line breaking.
#include <gtest/gtest.h>

#include <string>

#include "engine/screens/CmTextLayout.h"
#include "engine/screens/CmWrapLayout.h"

namespace {

// Checks how text is measured and fitted into terminal cells, where a character may take zero, one
// or two. CmTextLayout is given a text with SetText, and later calls write clipped, padded or
// broken lines into an output buffer. CmWrapLayout keeps the lines made by LayoutCells, and the
// later queries for widths, line texts and caret positions read that result, so LayoutCells has to
// come first.
std::u16string Text(const CstrBuf& b) { return b.GetText(); }

}  // namespace

TEST(TextLayout, CharWidths) {
  struct Case {
    char32_t c;
    int cells;
  } cases[] = {{u'A', 1}, {0x0301, 0}, {0x200B, 0}, {0x4E00, 2}, {0xAC00, 2}, {0x303F, 1}, {0x1F, 0},
               {0x85, 0}, {0xFF21, 2}, {0x1100, 2}, {0x1160, 0}, {0x20000, 2}, {0xE0100, 0}, {0x10000, 1}};
  for (const Case& c : cases) EXPECT_EQ(CmTextLayout::CharWidth(c.c), c.cells) << std::hex << static_cast<unsigned>(c.c);
}

TEST(TextLayout, ZeroWidthTableHas142RangesOf1187CodePoints) {
  int points = 0, ranges = 0;
  bool inRange = false;
  // Starts at 0x300 because control characters such as 0x1F and 0x85 also measure zero and would
  // add to the counts.
  for (char32_t c = 0x300; c <= 0xE01F0; ++c) {
    const bool zero = CmTextLayout::CharWidth(c) == 0;
    points += zero;
    // Counts a range only on the step from non-zero to zero width, so two adjoining ranges would
    // count as one.
    ranges += zero && !inRange;
    inRange = zero;
  }
  EXPECT_EQ(points, 1187);
  EXPECT_EQ(ranges, 142);  // no two ranges of the table touch
}

TEST(TextLayout, StringWidthCountsWideCharactersTwiceAndPairsOnce) {
  EXPECT_EQ(CmTextLayout::StringWidth(u"A\u4E00"), 3);
  EXPECT_EQ(CmTextLayout::StringWidth(u"e\u0301"), 1);
  // The first character is a surrogate pair in UTF-16: two units but one character of 2 cells,
  // plus 1 for x.
  EXPECT_EQ(CmTextLayout::StringWidth(u"\U00020000x"), 3);
  EXPECT_EQ(CmTextLayout::StringWidth(nullptr), 0);
}

TEST(TextLayout, PadToWidthByAlignment) {
  CmTextLayout layout;
  CstrBuf out;
  layout.SetText(u"ABC");
  // Three cells are spare; the odd one goes behind the text, giving one blank in front and two
  // after.
  layout.PadToWidth(out, 0, 6, CmTextLayout::kAlignCenter, u' ');
  EXPECT_EQ(Text(out), u" ABC  ");
  layout.PadToWidth(out, 0, 6, CmTextLayout::kAlignRight, u' ');
  EXPECT_EQ(Text(out), u"   ABC");
  layout.PadToWidth(out, 0, 6, CmTextLayout::kAlignLeft, u'.');
  EXPECT_EQ(Text(out), u"ABC...");
  layout.SetText(u"0123456789");
  layout.PadToWidth(out, 0, 4, CmTextLayout::kAlignRight, u' ');
  // Right alignment keeps the end of a text that is too long, so the first six digits are dropped.
  EXPECT_EQ(Text(out), u"6789");
}

TEST(TextLayout, ClipToWidthSkipsAndLeavesOutAStraddlingWideCharacter) {
  CmTextLayout layout;
  CstrBuf out;
  layout.SetText(u"ABCDE");
  EXPECT_EQ(layout.ClipToWidth(out, 2, -1, 5, 2, CmTextLayout::kAlignLeft, 0), 2);
  EXPECT_EQ(Text(out), u"CD");
  layout.SetText(u"AB\u4E00C");
  // the fill behind the text is not counted; fill in front is
  EXPECT_EQ(layout.ClipToWidth(out, 0, -1, 4, 3, CmTextLayout::kAlignLeft, u' '), 2);
  EXPECT_EQ(Text(out), u"AB ");
  layout.SetText(u"e\u0301x");
  // The combining accent takes no cell, so it stays with its e even though the single cell is
  // already used.
  EXPECT_EQ(layout.ClipToWidth(out, 0, -1, 2, 1, CmTextLayout::kAlignLeft, 0), 1);
  EXPECT_EQ(Text(out), u"e\u0301");
  EXPECT_EQ(layout.TextWidth(-1), 2);
}

TEST(TextLayout, FormatRunsBreaksAtWordsAndPlacesTheCaret) {
  CmTextLayout layout;
  CstrBuf out;
  POINT caret{};
  layout.SetText(u"one two three");
  layout.FormatRuns(out, 5, 8, CmTextLayout::kAlignLeft, caret);
  EXPECT_EQ(Text(out), u"one two \u0001three   ");
  EXPECT_EQ(caret.x, 5);
  EXPECT_EQ(caret.y, 0);
  layout.FormatRuns(out, 13, 8, CmTextLayout::kAlignRight, caret);
  EXPECT_EQ(Text(out), u"one two \u0001   three");
  EXPECT_EQ(caret.x, 8);  // after "three", moved by the three blanks in front
  EXPECT_EQ(caret.y, 1);
  // Ideographs break between any two; a word longer than the line is cut.
  layout.SetText(u"\u4E00\u4E01\u4E02abcdefgh");
  // The third ideograph stands alone with two blanks because the 8-cell word does not fit beside
  // it; the word is then cut into two full lines of 4.
  layout.FormatRuns(out, 0, 4, CmTextLayout::kAlignLeft, caret);
  EXPECT_EQ(Text(out), u"\u4E00\u4E01\u0001\u4E02  \u0001abcd\u0001efgh");
  layout.SetText(u"");
  // An empty text still yields one line of blanks, with the caret at the centre, 4 / 2 = 2.
  layout.FormatRuns(out, 0, 4, CmTextLayout::kAlignCenter, caret);
  EXPECT_EQ(Text(out), u"    ");
  EXPECT_EQ(caret.x, 2);
}

TEST(WrapLayout, CellsCutLongWordsAndKeepBlanksAtLineEnds) {
  CmWrapLayout w;
  // A word cut by LayoutCells fills one cell less than the width: 25 letters at width 10 give 9, 9
  // and 7.
  w.LayoutCells(u"abcdefghijklmnopqrstuvwxy", true, 5, 10);
  ASSERT_EQ(w.GetLineCount(), 3);
  EXPECT_EQ(w.LineWidth(0), 9);
  EXPECT_EQ(w.LineWidth(1), 9);
  EXPECT_EQ(w.LineWidth(2), 7);
  w.LayoutCells(u"abcd efgh", true, 5, 9);
  EXPECT_EQ(w.GetLineCount(), 1);
  EXPECT_EQ(w.LineWidth(0), 9);
  w.LayoutCells(u"abcd efgh", true, 5, 8);
  ASSERT_EQ(w.GetLineCount(), 2);
  EXPECT_EQ(w.LineWidth(0), 5);  // the blank stays on the first line
  // With wrapping off, 19 cells stay on one line although the width is 8.
  w.LayoutCells(u"abcd efgh abcd efgh", false, 5, 8);
  EXPECT_EQ(w.GetLineCount(), 1);
}

TEST(WrapLayout, MixedWideAndCombiningTexts) {
  CmWrapLayout w;
  w.LayoutCells(u"\u4E00\u4E01 e\u0301t\u00e9", true, 3, 6);
  // "\u4E00\u4E01" (4 cells) and the blank fill 5 of 6 cells; the next
  // word, with its combining accent joined to the e, takes 3 and goes on.
  ASSERT_EQ(w.GetLineCount(), 2);
  CstrBuf line;
  w.LineText(0, line, 0);
  EXPECT_EQ(std::u16string(line.GetText()), u"\u4E00\u4E01  ");
  w.LineText(1, line, 0);
  EXPECT_EQ(std::u16string(line.GetText()), u"e\u0301t\u00e9   ");
  CmWrapLayout::Word word;
  ASSERT_TRUE(w.GetWord(2, word));
  // The four characters include the combining accent, which adds nothing to the width of 3.
  EXPECT_EQ(word.chars, 4);
  EXPECT_EQ(word.width, 3);
}

TEST(WrapLayout, PaddingAndPositions) {
  CmWrapLayout w;
  w.LayoutCells(u"abcd", true, 1, 10);
  CstrBuf out;
  w.LineText(0, out, 1);
  EXPECT_EQ(std::u16string(out.GetText()), u"   abcd   ");
  w.LineText(0, out, 2);
  EXPECT_EQ(std::u16string(out.GetText()), u"      abcd");
  // A line index past the last line gives a full width of blanks.
  w.LineText(5, out, 0);
  EXPECT_EQ(std::u16string(out.GetText()), u"          ");
  w.LayoutCells(u"ab", true, 1, 10);
  EXPECT_EQ(w.CharIndexAt(0), 0);
  EXPECT_EQ(w.CharIndexAt(1), 2);
  w.ClipText(1, out, 0);
  EXPECT_EQ(std::u16string(out.GetText()), u"b         ");
}

TEST(WrapLayout, OnlyAChangedTextIsLaidOutAgain) {
  CmWrapLayout w;
  w.LayoutCells(u"Abc def", true, 2, 4);
  // At width 4 the seven cells need more than one line, while at 40 they fit on one, so a reused
  // layout would show as an equal count.
  const int lines = w.GetLineCount();
  w.LayoutCells(u"abc def", true, 2, 40);  // differs in case: laid out again
  EXPECT_NE(w.GetLineCount(), lines);
}

TEST(WrapLayout, HitTestAndCaret) {
  CmWrapLayout w;
  w.LayoutCells(u"abcd efgh", true, 3, 8);  // "abcd " / "efgh"
  int line = -1, caret = -1;
  ASSERT_TRUE(w.HitTest(2, 2, 0, 0, 0, line, caret));  // row 2 is line 1
  EXPECT_EQ(line, 1);
  EXPECT_EQ(caret, 7);
  ASSERT_TRUE(w.HitTest(100, 0, 0, 0, 0, line, caret));
  EXPECT_EQ(line, 0);
  // An x beyond the text stops at the line's end, after the blank.
  EXPECT_EQ(caret, 5);
  EXPECT_EQ(w.CaretX(0, 5, 0), 5);
  EXPECT_EQ(w.CaretX(1, 7, 0), 2);
  int c = 99, l = 0;
  // False reports that the values had to be changed: 99 drops to the text length 9, and the line
  // moves to the last one. A repeat call finds them valid and returns true.
  EXPECT_FALSE(w.ClampCaret(c, l));
  EXPECT_EQ(c, 9);
  EXPECT_EQ(l, 1);
  EXPECT_TRUE(w.ClampCaret(c, l));
}
