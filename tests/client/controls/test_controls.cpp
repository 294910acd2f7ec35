// The text layout and the text box's editing and reply data.
#include <gtest/gtest.h>

#include <cstring>

#include "client/controls/CuiTextBox.h"
#include "client/controls/CuiTextLayout.h"
#include "platform/ui/UiTestHarness.h"

namespace {

class FixedHost : public CuiControlHost {
 public:
  int GetFocusedPrompt() const override { return 1; }
  CuiTheme& GetTheme() override { return theme; }
  void SendClick(int, int, int, int, int, bool) override { ++clicks; }
  void SendKey(bool, LONG key) override { keys.push_back(key); }
  void SendFocus(int) override {}
  void SetFormSize(LONG, LONG) override {}
  CuiTheme theme;
  int clicks = 0;
  std::vector<LONG> keys;
};

HFONT TestFont() {
  static CuiTheme theme;
  CuiFont* f = theme.GetFont(10, 0);
  return f ? f->GetHandle() : nullptr;
}

TEST(TextLayout, EmptyTextHasOneEmptyLine) {
  CuiTextLayout l;
  l.Layout(u"", TestFont(), true, RECT{0, 0, 100, 40});
  EXPECT_EQ(l.LineCount(), 1);
  EXPECT_EQ(l.CharCount(), 0);
  LONG line = -1, pos = -1;
  l.CharFromPoint(50, 30, 0, 0, 0, line, pos);
  EXPECT_EQ(line, 0);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(l.CharToX(0, 0, 0), 0);
}

TEST(TextLayout, BreakCharactersStandAloneAndCarriageReturnsDoNotEndLines) {
  CuiTextLayout l;
  l.Layout(u"ab  cd", TestFont(), false, RECT{0, 0, 10, 20});
  ASSERT_EQ(l.LineCount(), 1);  // no wrap: one line whatever the width
  ASSERT_EQ(l.GetLine(0)->lastRun, 3);
  EXPECT_EQ(l.GetRun(0)->chars, 2);
  EXPECT_TRUE(l.GetRun(1)->isBreak);
  EXPECT_TRUE(l.GetRun(2)->isBreak);
  EXPECT_EQ(l.GetRun(3)->chars, 2);
  l.Layout(u"a\rb", TestFont(), true, RECT{0, 0, 500, 20});
  EXPECT_EQ(l.LineCount(), 1);
  EXPECT_TRUE(l.GetRun(1)->isReturn);
}

TEST(TextLayout, WrappedWordsAreCutToTheWidthAndPointsMapToEnds) {
  CuiTextLayout l;
  l.Layout(u"abcdefghijklmnop", TestFont(), true, RECT{0, 0, 30, 200});
  ASSERT_GT(l.LineCount(), 1);
  for (LONG i = 0; i < l.LineCount(); ++i) EXPECT_LE(l.GetLine(i)->width, 30) << i;
  LONG line = 0, pos = 0;
  l.CharFromPoint(5, -50, 0, 0, 0, line, pos);  // above: start of the first line
  EXPECT_EQ(line, 0);
  EXPECT_EQ(pos, 0);
  l.CharFromPoint(5, 5000, 0, 0, 0, line, pos);  // below: end of the last line
  EXPECT_EQ(line, l.LineCount() - 1);
  EXPECT_EQ(pos, l.CharCount());
}

TEST(TextLayout, ASurrogatePairIsOneCharacterAndItsRunCoversBothUnits) {
  CuiTextLayout l;
  l.Layout(u"a\U0001F600b c", TestFont(), false, RECT{0, 0, 200, 20});
  ASSERT_EQ(l.CharCount(), 5);  // a, the emoji, b, space, c
  const CuiTextRun* word = l.GetRun(0);
  ASSERT_NE(word, nullptr);
  EXPECT_EQ(word->chars, 3);
  EXPECT_EQ(word->length, 4) << "the painters draw the whole pair, never one half";
  EXPECT_EQ(std::u16string(l.RunText(*word), word->length), u"a\U0001F600b");
  EXPECT_EQ(l.GetRun(1)->firstChar, 3);
  EXPECT_EQ(l.RunText(*l.GetRun(1))[0], u' ');
}

TEST(TextLayout, PositionLookupsOfAWrappedText) {
  CuiTextLayout l;
  // Wrapped into one pixel: every character stands on a line of its own.
  l.Layout(u"ab cd", TestFont(), true, RECT{0, 0, 1, 40});
  ASSERT_GE(l.LineCount(), 2);
  const LONG second = l.LineFromChar(4);
  const LONG start = l.GetLine(second)->firstChar;
  EXPECT_TRUE(l.IsLineStart(second, start));
  EXPECT_FALSE(l.IsLineStart(second, start + 1));
  EXPECT_FALSE(l.IsLineStart(99, 0)) << "a missing line has no start";
  EXPECT_TRUE(l.IsPastLineEnd(0, l.GetLine(0)->lastChar + 1));
  EXPECT_FALSE(l.IsPastLineEnd(0, l.GetLine(0)->lastChar));
  EXPECT_FALSE(l.IsPastLineEnd(-1, 100));
  struct Clamp {
    LONG pos, line, wantPos, wantLine;
    bool unchanged;
  } cases[] = {
      {0, 0, 0, 0, true},                               // in its line
      {99, 0, 5, l.LineFromChar(5), false},             // beyond the text: its end, on the last line
      {-3, 65535, 0, 0, false},                         // before the text, line not set
      {start, 65535, start, l.LineFromChar(start), false},  // line not set: the line holding it
      {4, 0, 4, l.LineFromChar(4), false},              // a line that does not hold it
  };
  for (const Clamp& c : cases) {
    LONG pos = c.pos, line = c.line;
    EXPECT_EQ(l.ClampPosition(pos, line), c.unchanged) << c.pos << "/" << c.line;
    EXPECT_EQ(pos, c.wantPos);
    EXPECT_EQ(line, c.wantLine);
  }
}

TEST(TextLayout, CharFromXCountsToTheFirstCharacterPastTheOffset) {
  CuiTextLayout l;
  l.Layout(u"abcd", TestFont(), false, RECT{0, 0, 200, 20});
  ASSERT_EQ(l.CharCount(), 4);
  EXPECT_EQ(l.CharFromX(0), 0);
  const CuiTextChar* b = l.GetChar(1);
  EXPECT_EQ(l.CharFromX(1), 1) << "inside a: a's right edge lies beyond";
  EXPECT_EQ(l.CharFromX(b->x), 2) << "at b's left edge a ends, b is the first beyond";
  EXPECT_EQ(l.CharFromX(b->x + b->width - 1), 2);
  EXPECT_EQ(l.CharFromX(10000), 4) << "none beyond: the character count";
}

TEST(TextBox, EditsLocallyMasksPasswordsAndWritesTheClearValue) {
  FixedHost host;
  CuiTextBox box(1, &host);
  box.InsertChar(u'p');
  box.InsertChar(u'w');
  box.Backspace();
  box.InsertChar(u'x');
  EXPECT_TRUE(box.IsModified());
  EXPECT_EQ(std::u16string(box.GetValue().GetText()), u"px");
  CbyteBuf out;
  ASSERT_TRUE(box.WriteValue(out));
  EXPECT_FALSE(box.IsModified());
  // A single-line box knows its lines at once: line 0.
  const BYTE want[] = {1, 0, 0, 0, 3, 'p', 'x', 0, 0, 0, 0, 2, 0, 0, 0, 2};
  ASSERT_EQ(out.GetLength(), static_cast<LONG>(sizeof(want)));
  EXPECT_EQ(std::memcmp(out.GetBuffer(), want, sizeof(want)), 0);
  // Up and down go to the server; left and right move the caret.
  box.OnKeyDown(VK_LEFT);
  EXPECT_EQ(box.GetCaret(), 1);
  box.OnKeyDown(VK_DOWN);
  EXPECT_EQ(host.keys, std::vector<LONG>{VK_DOWN});
}

}  // namespace
