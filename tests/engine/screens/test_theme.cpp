// The theme: the property set read from a record, defaults, chains, fonts,
// and a theme of the application database applied to prompts.
#include <gtest/gtest.h>

#include <string>

#include "engine/screens/CmTheme.h"
#include "tests/data/AppDbTestUtil.h"
#include "tests/engine/screens/ScreenTestHost.h"

using namespace screentest;

namespace {

// A record with one attribute set: group g, item i.
std::u16string Record(int group, int item, const std::u16string& text) {
  std::u16string r(static_cast<size_t>(group - 1), u'\u0004');
  r += std::u16string(static_cast<size_t>(item - 1), u'\u0001');
  return r + text;
}

}  // namespace

TEST(Theme, AnEmptyRecordGivesTheDefaults) {
  CmTheme theme(nullptr);
  theme.Load(u"", false);
  EXPECT_EQ(std::u16string(theme.GetString(THM_SCREENSIZE)), u"240x320");
  EXPECT_EQ(std::u16string(theme.GetString(THM_FONTNAME)), u"Microsoft Sans Serif");
  EXPECT_EQ(theme.GetColor(THM_FORM_BACKCOLOR1), 0x200000u);
  EXPECT_EQ(theme.GetColor(THM_FORM_BACKCOLOR2), 0x6C4900u);
  EXPECT_EQ(theme.GetValue(THM_FORM_BACKFILL), GRADFILL_VERT);
  EXPECT_EQ(theme.GetValue(THM_FORM_FONTSIZE), 10);
  EXPECT_EQ(theme.GetValue(THM_FORM_FONTSTYLE), FONT_NORMAL);
  EXPECT_EQ(theme.GetValue(THM_LIST_ROWPADDING), 4);  // a record default, no applied one
  EXPECT_EQ(theme.GetLong(THM_MENU_PADLEFT), 3);
  EXPECT_EQ(theme.GetLong(THM_STRIP_HEIGHT), 36);
  EXPECT_EQ(std::u16string(theme.GetString(THM_MENU_BACKTEXT)), u"Back");
  EXPECT_EQ(std::u16string(theme.GetString(THM_MENU_EXITTEXT)), u"Logoff");
  EXPECT_EQ(std::u16string(theme.GetString(THM_FORM_IMAGE)), u"");
  EXPECT_FALSE(theme.GetBool(THM_STRIP_VISIBLE));
  EXPECT_TRUE(theme.GetBool(THM_MENU_HEADER));
  EXPECT_EQ(theme.GetValue(THM_STRIP_FONTSIZE), 8);
  CmPropValue v;
  EXPECT_FALSE(theme.GetProperty(0, v));
  EXPECT_EQ(v.GetType(), 0);
  ASSERT_TRUE(theme.GetProperty(THM_SELECTED_BACKFILL, v));
  EXPECT_EQ(v.GetType(), 19);  // a byte reported as 32 bits
  ASSERT_TRUE(theme.GetProperty(THM_STRIP_VISIBLE, v));
  EXPECT_EQ(v.GetType(), 11);

  CmTheme text(nullptr);
  text.Load(u"", true);
  EXPECT_EQ(std::u16string(text.GetString(THM_SCREENSIZE)), u"20x16");
  EXPECT_EQ(std::u16string(text.GetString(THM_FONTNAME)), u"Courier New");
  EXPECT_EQ(text.GetValue(THM_FORM_BACKFILL), 1);
  EXPECT_EQ(text.GetValue(THM_MENU_ADDITEM), 6);
  EXPECT_EQ(text.GetValue(THM_MENU_STYLE), 1);
}

TEST(Theme, RecordValuesByKind) {
  struct Case {
    int group, item;
    const char16_t* text;
    DWORD id;
    LONG expected;
  } cases[] = {
      {3, 4, u"3", THM_FORM_FONTSIZE, 6},      {3, 4, u"200", THM_FORM_FONTSIZE, 96},
      {3, 1, u"FF", THM_FORM_BACKCOLOR1, 0xFF}, {3, 1, u"1", THM_FORM_BACKCOLOR1, 0x200000},
      {1, 2, u"260", THM_STYLE_BUTTON, 4},     {21, 7, u"50", THM_STRIP_HEIGHT, 50},
      {2, 1, u"3", THM_BORDERSTYLE, 3},        {21, 12, u"0", THM_STRIP_VISIBLE, 0},
      {21, 12, u"yes", THM_STRIP_VISIBLE, 1},
  };
  for (const Case& c : cases) {
    CmTheme theme(nullptr);
    theme.Load(Record(c.group, c.item, c.text).c_str(), false);
    EXPECT_EQ(theme.GetLong(c.id), c.expected) << std::hex << c.id;
  }
}

TEST(Theme, ScreenSizeIsNormalised) {
  struct Case {
    const char16_t* text;
    const char16_t* size;
  } cases[] = {{u"800X600", u"800x600"}, {u"640", u"640x320"}, {u"x480", u"240x480"}, {u"abc", u"240x320"}};
  for (const Case& c : cases) {
    CmTheme theme(nullptr);
    theme.Load(Record(2, 3, c.text).c_str(), false);
    EXPECT_EQ(std::u16string(theme.GetString(THM_SCREENSIZE)), c.size);
  }
}

TEST(Theme, ChainsFallBackToTheForm) {
  CmTheme theme(nullptr);
  theme.Load(Record(3, 4, u"14").c_str(), false);
  EXPECT_EQ(theme.GetValue(THM_TITLE_FONTSIZE), 14);  // title unset, no form value shown
  EXPECT_EQ(theme.GetLong(THM_TITLE_FONTSIZE), 0);    // GetLong follows no chain
  EXPECT_EQ(theme.GetColor(THM_CUR_FORECOLOR), 0xFFFFFFu);
  EXPECT_EQ(theme.GetColor(THM_CUR_BACKCOLOR1), 0x200000u);
  theme.SetNumber(THM_CUR_BACKCOLOR1, 0x123456);
  EXPECT_EQ(theme.GetColor(THM_CUR_BACKCOLOR1), 0x123456u);
  EXPECT_EQ(theme.GetColor(THM_LIST_GRIDCOLOR), 0x7F7F7Fu);
}

TEST(Theme, FontsAreCachedBySizeAndStyle) {
  CmTheme theme(nullptr);
  theme.Load(u"", false);
  EXPECT_EQ(theme.GetFont(0, 1), theme.GetFont(10, 1));
  EXPECT_NE(theme.GetFont(12, 2), theme.GetFont(12, 4));
  ASSERT_NE(theme.GetTerminalFont(), nullptr);
  EXPECT_EQ(std::u16string(theme.GetTerminalFont()->face.GetText()), u"Courier New");
  CmAppearance block;
  block.fontStyle = 2;
  theme.ApplyPromptFont(block);
  ASSERT_NE(block.font, nullptr);
  EXPECT_EQ(block.font->size, 10);
  EXPECT_EQ(block.font->style, 2);
}

class ThemeFromApp : public appdbtest::AppDbTest {
 protected:
  void SetUp() override {
    std::u16string record = Record(2, 5, u"DejaVu Sans") + u"\u00044\u0001\u0001\u000112\u00012";
    // group 2 item 5 the face; group 3: colour 1 "4" (dark red), item 4 size 12, item 5 bold
    Open(appdbtest::Builder().Object(15, u"Warehouse", record));
  }
};

TEST_F(ThemeFromApp, TheStoredThemeGivesPromptsTheirFontsAndColours) {
  TestHost host;
  host.appDb = vx.get();
  CstrBuf record;
  ASSERT_TRUE(host.ReadObject(15, u"Warehouse", record));
  host.theme.Load(record.GetText(), false);
  EXPECT_EQ(host.theme.GetColor(THM_CUR_BACKCOLOR1), 4u);
  auto p = Make(vxTextBox, host);
  p->SetPromptNumber(1);
  p->ApplyFieldAnchors();
  const CmThemeFont* font = p->FieldBlock().font;
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(std::u16string(font->face.GetText()), u"DejaVu Sans");
  EXPECT_EQ(font->size, 12);
  EXPECT_EQ(font->style, 2);
  auto label = Make(vxLabel, host);
  label->LabelBlock().fontSize = 8;
  label->ApplyLabelAnchors();
  EXPECT_EQ(label->LabelBlock().font->size, 8);
  EXPECT_EQ(label->LabelBlock().font->style, 2);
}
