// The keyboard layout text: read element by element from hand-written texts,
// placed in a keyboard rectangle, and every damaged form read safely.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/ui/CuiKbdLayout.h"

namespace {

// Two layouts inside a locale element; the first one's name is the start of
// the second's, so a loader comparing only the found name's length would read
// the wrong one.
constexpr char16_t kTwoLayouts[] =
    u"<EN-US>\n"
    u" <Alpha Height=\"80\"><Group Pcnt=\"100\" Units=\"2\"><Row><Btn Style=\"2\" Char=\"97\" Units=\"1\"/></Row></Group></Alpha>\n"
    u" <ALPHANUM height=\"90\">\n"
    u"  <Group Pcnt=\"50\" Units=\"4\">\n"
    u"   <Row>\n"
    u"    <Btn Style=\"2\" Char=\"113\" Shift=\"81\" Units=\"1\"/>\n"
    u"    <Btn Style=\"1\" Text=\"&lt;Tab&gt; &amp; &quot;x&quot;&am;&vm;&svm;&dlm;&bogus;!\" KeyDown=\"9\" Units=\"1.5\"/>\n"
    u"    <Btn Style=\"3\" KeyDown=\"8\" Units=\"1.5\" FN=\"12\"/>\n"
    u"   </Row>\n"
    u"   <Row><Btn Style=\"0\" Units=\"1\"/><Btn Style=\"3\" KeyDown=\"13\" RowSpan=\"-1\" Units=\"1\"/></Row>\n"
    u"  </Group>\n"
    u"  <Group Pcnt=\"50\" Units=\"1\"><Row><Btn Char=\"49\" Units=\"1\"/></Row></Group>\n"
    u" </ALPHANUM>\n"
    u"</EN-US>";

TEST(KbdLayout, ReadsTheWholeNamedElementAndItsTree) {
  CuiKbdLayout l;
  ASSERT_TRUE(l.Parse(kTwoLayouts, 5));
  EXPECT_EQ(l.type, 5);
  EXPECT_EQ(l.height, 90);
  ASSERT_EQ(l.groups.size(), 2u);
  const CuiKbdGroup& g = *l.groups[0];
  EXPECT_EQ(g.pcnt, 50);
  EXPECT_DOUBLE_EQ(g.units, 4.0);
  ASSERT_EQ(g.rows.size(), 2u);
  const CuiKbdRow& r = *g.rows[0];
  EXPECT_DOUBLE_EQ(r.units, 4.0);
  ASSERT_EQ(r.keys.size(), 3u);
  EXPECT_EQ(r.keys[0]->style, 2);
  EXPECT_EQ(r.keys[0]->chr, 113);
  EXPECT_EQ(r.keys[0]->shift, 81);
  EXPECT_EQ(r.keys[1]->text, std::u16string(u"<Tab> & \"x\"\x01\x02\x03\x04!"));
  EXPECT_EQ(r.keys[1]->keyDown, 9);
  EXPECT_DOUBLE_EQ(r.keys[1]->units, 1.5);
  EXPECT_EQ(r.keys[2]->fn, 12);
  EXPECT_EQ(g.rows[1]->keys[1]->rowSpan, -1);
  EXPECT_EQ(l.groups[1]->rows[0]->keys[0]->chr, 49);

  CuiKbdLayout a;
  ASSERT_TRUE(a.Parse(kTwoLayouts, 4));
  EXPECT_EQ(a.height, 80);
  ASSERT_EQ(a.groups.size(), 1u);
  EXPECT_EQ(a.groups[0]->rows[0]->keys[0]->chr, 97);
}

TEST(KbdLayout, ModeTable) {
  const struct {
    int mode;
    const char16_t* name;
    int id;
  } cases[] = {{2, u"FullAlpha", 852}, {3, u"FullAlphaNum", 853}, {4, u"Alpha", 850},
               {5, u"AlphaNum", 851},  {6, u"Num", 854},          {7, u"Custom1", 0},
               {10, u"Custom4", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(std::u16string(CuiKbdLayout::NameOfMode(c.mode)), c.name) << c.mode;
    EXPECT_EQ(CuiKbdLayout::ResourceIdOfMode(c.mode), c.id) << c.mode;
  }
  EXPECT_EQ(CuiKbdLayout::NameOfMode(0), nullptr);
  EXPECT_EQ(CuiKbdLayout::NameOfMode(1), nullptr);
  EXPECT_EQ(CuiKbdLayout::NameOfMode(11), nullptr);
}

TEST(KbdLayout, ArrangesCentredRowsSpansAndGroups) {
  CuiKbdLayout l;
  ASSERT_TRUE(l.Parse(kTwoLayouts, 5));
  l.Arrange(400, 100);
  const CuiKbdGroup& g = *l.groups[0];
  EXPECT_EQ(g.right, 200);
  // Group 0: 200 px over 4 units = 50 px a unit, two rows of 50 px.
  const auto& r0 = g.rows[0]->keys;
  EXPECT_EQ(r0[0]->rect.left, 0);
  EXPECT_EQ(r0[0]->rect.right, 50);
  EXPECT_EQ(r0[1]->rect.left, 50);
  EXPECT_EQ(r0[1]->rect.right, 125);
  EXPECT_EQ(r0[2]->rect.right, 200);
  EXPECT_EQ(r0[0]->rect.bottom, 50);
  // Row 1 has 2 units of 4: centred, starting one unit in; the Enter key
  // reaches one row up.
  const auto& r1 = g.rows[1]->keys;
  EXPECT_EQ(r1[0]->rect.left, 50);
  EXPECT_EQ(r1[1]->rect.left, 100);
  EXPECT_EQ(r1[1]->rect.right, 150);
  EXPECT_EQ(r1[1]->rect.top, 0);
  EXPECT_EQ(r1[1]->rect.bottom, 100);
  // The second group starts at the first one's right edge.
  const auto& k = l.groups[1]->rows[0]->keys[0];
  EXPECT_EQ(k->rect.left, 200);
  EXPECT_EQ(k->rect.right, 400);
  EXPECT_EQ(k->rect.bottom, 100);
  // Overlap: the earlier key in layout order wins the tap.
  EXPECT_EQ(l.KeyAt(110, 10), r0[1].get());
  EXPECT_EQ(l.KeyAt(110, 60), r1[1].get());
  EXPECT_EQ(l.KeyAt(399, 99), k.get());
  EXPECT_EQ(l.KeyAt(400, 50), nullptr);
}

TEST(KbdLayout, Utf8WithByteOrderMark) {
  CuiKbdLayout l;
  ASSERT_TRUE(l.ParseUtf8("\xEF\xBB\xBF<Num Height=\"80\"><G Pcnt=\"100\" Units=\"1\"><R>"
                          "<K Style=\"1\" Text=\"\xC3\xA9\xF0\x9F\x98\x80\" Units=\"1\"/></R></G></Num>",
                          6));
  EXPECT_EQ(l.height, 80);
  ASSERT_EQ(l.groups.size(), 1u);
  EXPECT_EQ(l.groups[0]->rows[0]->keys[0]->text, std::u16string(u"\u00E9\U0001F600"));
}

// Damaged texts: each is read without a fault, keeping what came before the
// damage, and values that are not what the field holds leave it unchanged.
TEST(KbdLayout, MalformedTexts) {
  struct Case {
    const char16_t* text;
    bool found;
    size_t groups;
    size_t keys;  // keys of the first row of the first group, when any
    int height;
  };
  const Case cases[] = {
      {u"", false, 0, 0, 0},
      {u"<", false, 0, 0, 0},
      {u"<Alph", false, 0, 0, 0},
      {u"<Alphabet Height=\"1\">", false, 0, 0, 0},
      {u"<Alpha", true, 0, 0, 0},
      {u"<Alpha Height=", true, 0, 0, 0},
      {u"<Alpha Height=\"80", true, 0, 0, 0},
      {u"<Alpha Height='80'/>", true, 0, 0, 0},
      {u"<Alpha Height=\"99999999999999999999\"/>", true, 0, 0, 0},
      {u"<Alpha Height=\"-5\"/>", true, 0, 0, 0},
      {u"<Alpha Height=\"x\"/>", true, 0, 0, 0},
      {u"<Alpha Height=\"80\"><G><R><K Units=\"1\"/><K", true, 1, 2, 80},
      {u"<Alpha Height=\"80\"><G><R><K/></X></R><R/></G></Alpha><G/>", true, 1, 1, 80},
      {u"<Alpha><G></G><", true, 1, 0, 0},
      {u"<Alpha><G></G></", true, 1, 0, 0},
      {u"<Alpha><G></G></Alpha", true, 1, 0, 0},
      {u"<Alpha><!-- note --><?pi?><G/></Alpha>", true, 1, 0, 0},
      {u"<Alpha / = < ><G/></Alpha>", true, 1, 0, 0},
  };
  for (const auto& c : cases) {
    CuiKbdLayout l;
    EXPECT_EQ(l.Parse(c.text, 4), c.found) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    EXPECT_EQ(l.groups.size(), c.groups);
    EXPECT_EQ(l.height, c.height);
    if (!l.groups.empty() && !l.groups[0]->rows.empty()) {
      EXPECT_EQ(l.groups[0]->rows[0]->keys.size(), c.keys);
    }
    l.Arrange(300, 80);  // a damaged tree must still place without fault
  }
}

TEST(KbdLayout, FieldRangesAndEntities) {
  CuiKbdLayout l;
  ASSERT_TRUE(l.Parse(u"<Num><G Pcnt=\"150\" Units=\"-2\"><R><K Style=\"9\" Char=\"70000\" Shift=\"65\" "
                      u"KeyDown=\"x\" FN=\"13\" RowSpan=\"-40000\" Units=\"1e5\" Text=\"a&b\"/></R></G></Num>",
                      6));
  const CuiKbdGroup& g = *l.groups[0];
  EXPECT_EQ(g.pcnt, 0);
  EXPECT_DOUBLE_EQ(g.units, 0.0);
  const CuiKbdKey& k = *g.rows[0]->keys[0];
  EXPECT_EQ(k.style, 0);
  EXPECT_EQ(k.chr, 0);
  EXPECT_EQ(k.shift, 65);
  EXPECT_EQ(k.keyDown, 0);
  EXPECT_EQ(k.fn, 0);
  EXPECT_EQ(k.rowSpan, 0);
  EXPECT_DOUBLE_EQ(k.units, 1.0);  // "1e5": the fraction ends at the 'e'
  EXPECT_EQ(k.text, u"a&b");
  // Entity names keep their case; an unknown one is dropped up to its semicolon.
  EXPECT_EQ(CuiKbdDecodeValue(u"&LT;x&lt&gt;y&"), u"xy&");
}

TEST(KbdLayout, DeepNestingEndsTheParse) {
  std::u16string text = u"<Alpha><G><R><K>";
  for (int i = 0; i < 100000; ++i) text += u"<x>";
  CuiKbdLayout l;
  EXPECT_TRUE(l.Parse(text, 4));
  ASSERT_EQ(l.groups.size(), 1u);
  EXPECT_EQ(l.groups[0]->rows[0]->keys.size(), 1u);
}

}  // namespace

namespace {

// The shipped layouts, read from the program's own resources as the keyboard
// reads them, against what the layouts must offer.
TEST(KbdLayout, ShippedLayoutsFillTheirGroupsAndPlaceInside) {
  const struct {
    int mode;
    int height;
    size_t groups;
  } cases[] = {{2, 100, 1}, {3, 100, 2}, {4, 80, 1}, {5, 100, 1}, {6, 80, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    CuiKbdLayout l;
    ASSERT_TRUE(l.LoadResource(c.mode));
    EXPECT_EQ(l.height, c.height);
    ASSERT_EQ(l.groups.size(), c.groups);
    int pcnt = 0;
    for (const auto& g : l.groups) {
      pcnt += g->pcnt;
      double widest = 0;
      for (const auto& r : g->rows) {
        EXPECT_LE(r->units, g->units + 1e-9);
        widest = std::max(widest, r->units);
      }
      EXPECT_NEAR(widest, g->units, 1e-9);  // the widest row fills the group
    }
    EXPECT_EQ(pcnt, 100);
    l.Arrange(480, 160);
    for (const auto& g : l.groups)
      for (const auto& r : g->rows)
        for (size_t i = 0; i < r->keys.size(); ++i) {
          const CuiKbdRect& k = r->keys[i]->rect;
          EXPECT_GE(k.left, 0);
          EXPECT_LE(k.right, 480);
          EXPECT_GE(k.top, 0);
          EXPECT_LE(k.bottom, 160);
          EXPECT_GT(k.right, k.left);
          if (i > 0) {
            EXPECT_EQ(k.left, r->keys[i - 1]->rect.right);
          }
        }
  }
  EXPECT_FALSE(CuiKbdLayout().LoadResource(7));  // custom layouts have no resource
}

// Collects the keys of a layout in layout order.
std::vector<const CuiKbdKey*> AllKeys(const CuiKbdLayout& l) {
  std::vector<const CuiKbdKey*> keys;
  for (const auto& g : l.groups)
    for (const auto& r : g->rows)
      for (const auto& k : r->keys) keys.push_back(k.get());
  return keys;
}

TEST(KbdLayout, ShippedLayoutsCarryTheirSpecialKeys) {
  CuiKbdLayout alpha;
  ASSERT_TRUE(alpha.LoadResource(4));
  const auto& rows = alpha.groups[0]->rows;
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_DOUBLE_EQ(alpha.groups[0]->units, 11.5);
  EXPECT_EQ(rows[0]->keys.front()->keyDown, 3);
  EXPECT_DOUBLE_EQ(rows[0]->keys.front()->units, 0.75);
  EXPECT_EQ(rows[0]->keys.back()->keyDown, 8);
  EXPECT_EQ(rows[2]->keys.back()->keyDown, 13);
  EXPECT_DOUBLE_EQ(rows[2]->keys.back()->units, 2.0);
  EXPECT_EQ(rows[3]->keys[0]->keyDown, 144);
  EXPECT_EQ(rows[3]->keys[0]->text, u"?123");
  EXPECT_EQ(rows[3]->keys[2]->chr, 32);
  EXPECT_DOUBLE_EQ(rows[3]->keys[2]->units, 4.0);
  EXPECT_EQ(rows[0]->keys[1]->chr, u'q');
  EXPECT_EQ(rows[0]->keys[1]->shift, u'Q');

  CuiKbdLayout full;
  ASSERT_TRUE(full.LoadResource(2));
  EXPECT_DOUBLE_EQ(full.groups[0]->units, 16.15);
  std::vector<int> fns, downs;
  for (const CuiKbdKey* k : AllKeys(full)) {
    if (k->fn) fns.push_back(k->fn);
    downs.push_back(k->keyDown);
  }
  EXPECT_EQ(fns, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  for (int vk : {27, 46, 20, 17, 18, 31}) EXPECT_EQ(std::count(downs.begin(), downs.end(), vk), 1) << vk;
  EXPECT_EQ(std::count(downs.begin(), downs.end(), 16), 2);

  CuiKbdLayout num;
  ASSERT_TRUE(num.LoadResource(6));
  EXPECT_DOUBLE_EQ(num.groups[0]->units, 10.2);
  const auto& nr = num.groups[0]->rows;
  ASSERT_EQ(nr.size(), 4u);
  EXPECT_EQ(nr[2]->keys.back()->keyDown, 13);
  EXPECT_EQ(nr[2]->keys.back()->rowSpan, 1);
  EXPECT_EQ(nr[3]->keys.back()->keyDown, 13);
  EXPECT_EQ(nr[3]->keys.back()->rowSpan, -1);
  EXPECT_EQ(nr[3]->keys[0]->keyDown, 144);
  EXPECT_EQ(nr[3]->keys[0]->text, u"?ABC");
  num.Arrange(408, 80);
  // Both halves of the tall Enter cover rows three and four.
  EXPECT_EQ(nr[2]->keys.back()->rect.top, 40);
  EXPECT_EQ(nr[2]->keys.back()->rect.bottom, 80);
  EXPECT_EQ(nr[3]->keys.back()->rect.top, 40);
  EXPECT_EQ(num.KeyAt(400, 75), nr[2]->keys.back().get());
  std::vector<int> arrows;
  for (const CuiKbdKey* k : AllKeys(num))
    if (k->keyDown == 37 || k->keyDown == 39) arrows.push_back(k->keyDown);
  EXPECT_EQ(arrows, (std::vector<int>{37, 39}));
}

}  // namespace
