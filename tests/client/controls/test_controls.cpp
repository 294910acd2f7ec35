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
  const BYTE want[] = {1, 0, 0, 0, 3, 'p', 'x', 0, 0xFF, 0xFF, 0, 2, 0xFF, 0xFF, 0, 2};
  ASSERT_EQ(out.GetLength(), static_cast<LONG>(sizeof(want)));
  EXPECT_EQ(std::memcmp(out.GetBuffer(), want, sizeof(want)), 0);
  // Up and down go to the server; left and right move the caret.
  box.OnKeyDown(VK_LEFT);
  EXPECT_EQ(box.GetCaret(), 1);
  box.OnKeyDown(VK_DOWN);
  EXPECT_EQ(host.keys, std::vector<LONG>{VK_DOWN});
}

}  // namespace
