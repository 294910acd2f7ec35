// List records (columns, cells, rows, named images) and the presentations'
// layouts: icon grids, grids and the tree.
#include <gtest/gtest.h>

#include "client/controls/CuiItemView.h"
#include "client/controls/CuiListRecords.h"
#include "tests/client/controls/ListTestUtil.h"

namespace {

TEST(CuiListColumn, ARecordReadsEveryFieldAndHexColours) {
  CuiListColumn c;
  // Mark 3 separates the fields. The literal is split after each mark because a hexadecimal escape
  // takes in the hex digits that follow it: "\x36" would be the digit 6 itself, not a mark and
  // then a 6.
  c.Parse(u"Qty\x3" u"6\x3" u"40\x3" u"0\x3" u"1\x3" u"2\x3" u"#,##0\x3" u"3\x3" u"FF0000\x3" u"00ff00\x3" u"0000FG\x3"
          u"1\x3" u"1\x3" u"0\x3" u"20\x3" u"24\x3" u"5\x3" u"6\x3" u"7\x3" u"8\x3" u"2\x3" u"12",
          3);
  EXPECT_EQ(std::u16string(c.m_caption.GetText()), u"Qty");
  EXPECT_EQ(c.m_nAlign, 6);
  EXPECT_EQ(c.m_nDesignWidth, 40);
  EXPECT_EQ(c.m_nAutosize, 0);
  EXPECT_TRUE(c.m_bTrim);
  EXPECT_EQ(c.m_nDecimals, 2);
  EXPECT_EQ(std::u16string(c.m_format.GetText()), u"#,##0");
  EXPECT_EQ(c.m_nBackFill, 3);
  // 16711680 is 0xFF0000. The cell records further down carry their colours in decimal, so the two
  // parsers can't be exchanged.
  EXPECT_EQ(c.m_crBack1, 16711680u) << "column colours are hexadecimal";
  EXPECT_EQ(c.m_crBack2, 0x00FF00u);
  EXPECT_EQ(c.m_crFore, 0xF0u) << "a character that is no hex digit counts as 0";
  EXPECT_EQ(c.m_nStyle, 1);
  EXPECT_TRUE(c.m_bDisplayOnly);
  EXPECT_FALSE(c.m_bVisible);
  EXPECT_EQ(c.m_nImageHeight, 20);
  EXPECT_EQ(c.m_nImageWidth, 24);
  EXPECT_EQ(c.m_nPadBottom, 5);
  EXPECT_EQ(c.m_nPadLeft, 6);
  EXPECT_EQ(c.m_nPadRight, 7);
  EXPECT_EQ(c.m_nPadTop, 8);
  EXPECT_EQ(c.m_nFontStyle, 2);
  EXPECT_EQ(c.m_nFontSize, 12);
}

TEST(CuiListColumn, AnEmptyRecordIsAnUnnamedAutomaticColumnAndWidthZeroHides) {
  CuiTheme theme;
  CuiListColumn c;
  c.Parse(u"", 3);
  // -1 means that no width was given. It must stay distinct from 0, which hides the column:
  // Prepare turns -1 into a shown column sized to its content.
  EXPECT_EQ(c.m_nDesignWidth, -1);
  EXPECT_TRUE(c.m_bVisible);
  EXPECT_EQ(c.m_nImageWidth, 16);
  EXPECT_EQ(c.m_nPadTop, 2);
  c.Prepare(theme, 0, 0);
  EXPECT_TRUE(c.m_bShown);
  EXPECT_EQ(c.m_nEffAutosize, AUTOSIZE_CONTENT);
  CuiListColumn hidden;
  // Caption, alignment, width: the third field is an explicit 0, so Prepare leaves this column out
  // although it has a name.
  hidden.Parse(u"Name\x3" u"0\x3" u"0", 3);
  hidden.Prepare(theme, 0, 0);
  EXPECT_FALSE(hidden.m_bShown);
}

TEST(CuiListColumn, PropertiesByIdIncludingPairsAndAWholeColumn) {
  CuiListColumn c;
  CmPropValue v;
  // The pair gives the width first, whereas the column record has the height before the width (20
  // and then 24 in the first test).
  v.SetString(u"24x32");
  EXPECT_TRUE(c.SetProperty(PROP_COLUMN_IMAGESIZE, v));
  EXPECT_EQ(c.m_nImageWidth, 24);
  EXPECT_EQ(c.m_nImageHeight, 32);
  // Here the order is left, top, right, bottom. The record's own order is bottom, left, right,
  // top, so the same four numbers mean different sides in the two forms.
  v.SetString(u"1,2,3,4");
  EXPECT_TRUE(c.SetProperty(PROP_COLUMN_PADDING, v));
  EXPECT_EQ(c.m_nPadLeft, 1);
  EXPECT_EQ(c.m_nPadTop, 2);
  EXPECT_EQ(c.m_nPadRight, 3);
  EXPECT_EQ(c.m_nPadBottom, 4);
  v.SetString(u"It\x2" u"em\x1" u"2\x1" u"55");
  EXPECT_TRUE(c.SetProperty(PROP_LIST_SETCOLUMN, v));
  EXPECT_EQ(std::u16string(c.m_caption.GetText()), u"It\x2" u"em") << "separator 1: a value mark stays inside the field";
  EXPECT_EQ(c.m_nAlign, 2);
  EXPECT_EQ(c.m_nDesignWidth, 55);
  // A cell's property is not one of a column's, so the column refuses it by returning false.
  v.SetULong(7);
  EXPECT_FALSE(c.SetProperty(PROP_CELL_VALUE, v));
}

TEST(CuiListRow, CellsReadDecimalColoursAndIgnoreExtraCells) {
  CuiListRow row(2);
  // Mark 2 separates the cells and mark 3 the sub-values within one. The row was made for two
  // columns, so the third cell, C, is dropped.
  row.ReadText(u"A\x3" u"255\x3" u"1\x3" u"2\x3" u"65280\x3" u"4\x3" u"9\x3" u"7\x3" u"extra\x2" u"B\x2" u"C");
  ASSERT_EQ(row.CellCount(), 2);
  const CuiListCell* a = row.Cell(0);
  EXPECT_EQ(std::u16string(a->m_text.GetText()), u"A");
  EXPECT_EQ(a->m_crBack1, 255u) << "cell colours are decimal";
  EXPECT_EQ(a->m_crBack2, 1u);
  EXPECT_EQ(a->m_nBackFill, 2);
  EXPECT_EQ(a->m_crFore, 65280u);
  EXPECT_EQ(a->m_nFontStyle, 4);
  EXPECT_EQ(a->m_nFontSize, 9);
  EXPECT_EQ(a->m_nNinth, 7);
  EXPECT_EQ(std::u16string(row.Cell(1)->m_text.GetText()), u"B");
  // A row text with fewer cells than columns still leaves a cell for each column, so callers can
  // ask for Cell(1) here.
  CuiListRow shorter(3);
  shorter.ReadText(u"only");
  EXPECT_EQ(std::u16string(shorter.Cell(1)->m_text.GetText()), u"");
  CuiListRow none(0);
  none.ReadText(u"x\x2y");
  EXPECT_EQ(none.CellCount(), 0);
}

TEST(CuiListRow, PlainCellsEachKeepTheirText) {
  // Cells without fields: each is its own (the second one was once lost
  // when the first had no fields).
  CuiListRow row(3);
  row.ReadText(u"Bolt\x2" u"12\x2" u"A1");
  EXPECT_EQ(std::u16string(row.Cell(0)->m_text.GetText()), u"Bolt");
  EXPECT_EQ(std::u16string(row.Cell(1)->m_text.GetText()), u"12");
  EXPECT_EQ(std::u16string(row.Cell(2)->m_text.GetText()), u"A1");
}

TEST(CuiListCell, ShownTextAppliesTrimAndImpliedDecimals) {
  CuiListColumn c;
  c.m_nDecimals = 2;
  c.m_bTrim = true;
  const struct {
    const char16_t* text;
    // With two implied decimals the last two digits become the fraction. "  7 " is trimmed to 7
    // first and then filled up with zeros to 0.07; text that is no number passes unchanged.
    const char16_t* shown;
  } cases[] = {{u"12345", u"123.45"}, {u"abc", u"abc"}, {u"  7 ", u"0.07"}};
  for (const auto& k : cases) {
    CuiListCell cell;
    cell.m_text.SetText(k.text);
    EXPECT_EQ(std::u16string(cell.ShownText(c)), std::u16string(k.shown));
  }
}

// The alignment is a sum: 0, 1 or 2 for left, centre or right, plus 0, 4 or 8 for top, middle or
// bottom. For 6 (4 + 2) the 20 by 10 box goes to left 100 - 20 = 80 and top (50 - 10) / 2 = 20.
TEST(AlignBox, PlacesABoxByAlignment) {
  const RECT cell{0, 0, 100, 50};
  const struct {
    int align;
    LONG left, top;
  } cases[] = {{0, 0, 0}, {1, 40, 0}, {2, 80, 0}, {4, 0, 20}, {5, 40, 20}, {6, 80, 20}, {8, 0, 40}, {9, 40, 40}, {10, 80, 40}};
  for (const auto& c : cases) {
    // The box starts away from the corner to show that its old position has no influence; only its
    // size is kept.
    RECT box{7, 7, 27, 17};
    AlignBox(cell, box, c.align);
    EXPECT_EQ(box.left, c.left) << c.align;
    EXPECT_EQ(box.top, c.top) << c.align;
    EXPECT_EQ(box.right - box.left, 20);
  }
}

// An item source over plain vectors.
class Source : public CuiScrollContainer {
 public:
  // Each test fills either the items or the tree rows, so the sum is the count of the kind in use.
  int GetRowCount() const override { return static_cast<int>(items.size() + rows.size()); }
  bool GetColumn(int i, CuiListColumn*& out) const override {
    out = i >= 0 && i < static_cast<int>(columns.size()) ? columns[i].get() : nullptr;
    return out;
  }
  bool GetItem(int i, CuiListItem*& out) const override {
    out = i >= 0 && i < static_cast<int>(items.size()) ? items[i].get() : nullptr;
    return out;
  }
  bool GetGridRow(int i, CuiTreeRow*& out) const override {
    out = i >= 0 && i < static_cast<int>(rows.size()) ? rows[i].get() : nullptr;
    return out;
  }
  // Notes the name and reports failure, which lets a test count how often a view asks for a
  // picture.
  bool GetImage(const WCHAR* name, CbyteBuf& out) override {
    (void)out;
    loads.push_back(name);
    return false;
  }
  // Axis 0 is horizontal and axis 1 vertical; the mask keeps the index inside the two-element
  // arrays.
  void SetPageStep(int axis, int pixels) override { page[axis & 1] = pixels; }
  void SetScrollMax(int axis, int pixels) override { range[axis & 1] = pixels; }
  void AddItems(int n, BYTE kind = 0) {
    for (int i = 0; i < n; ++i) {
      items.push_back(std::make_unique<CuiListItem>());
      items.back()->m_nKind = kind;
    }
  }
  std::vector<std::unique_ptr<CuiListColumn>> columns;
  std::vector<std::unique_ptr<CuiListItem>> items;
  std::vector<std::unique_ptr<CuiTreeRow>> rows;
  std::vector<std::u16string> loads;
  // -1 marks a value the view has never reported, so a reported 0 can be told from silence.
  int page[2] = {-1, -1}, range[2] = {-1, -1};
};

// The arrangement as text: item indexes with mark 2 between neighbours in a row and mark 1 between
// rows.
std::u16string Placement(CuiItemView& v) { return v.m_placement.GetText(); }

TEST(CuiButtonListView, ArrangesAndBalancesRows) {
  CuiTheme theme;
  const struct {
    int items, columns, rows, fillOrder;
    const char16_t* placement;
  } cases[] = {
      {5, 4, 2, 0, u"0\x2" u"1\x2" u"2\x1" u"3\x2" u"4"},
      {9, 4, 3, 0, u"0\x2" u"1\x2" u"2\x2" u"3\x1" u"4\x2" u"5\x2" u"6\x1" u"7\x2" u"8"},
      {7, 4, 2, 0, u"0\x2" u"1\x2" u"2\x2" u"3\x1" u"4\x2" u"5\x2" u"6"},
      {2, 4, 3, 2, u"0\x1" u"1"},
      {0, 4, 2, 0, u""},
  };
  // A short last row takes items from the row before it. Five items in four columns become 3 and 2
  // instead of 4 and 1, and nine become 4, 3 and 2; seven stay at 4 and 3, which is already even
  // enough.
  for (const auto& c : cases) {
    Source s;
    s.AddItems(c.items);
    CuiButtonListView v(&s, &theme);
    v.m_nFillOrder = c.fillOrder;
    v.Arrange(c.columns, c.rows);
    EXPECT_EQ(Placement(v), std::u16string(c.placement)) << c.items << " items";
  }
}

TEST(CuiButtonListView, SeparatorsAreNotPlacedAndAnEmptyGridScrollsNothing) {
  CuiTheme theme;
  Source s;
  s.AddItems(1);
  // Kind 3 is a separator. It keeps its index in the source, so the placed neighbours are 0 and 2,
  // not 0 and 1.
  s.AddItems(1, 3);
  s.AddItems(1);
  CuiButtonListView v(&s, &theme);
  v.Arrange(4, 1);
  EXPECT_EQ(Placement(v), u"0\x2" u"2");
  Source empty;
  CuiDesktopView d(&empty, &theme);
  d.Layout(RECT{0, 0, 200, 150});
  EXPECT_EQ(empty.range[0], 0);
  EXPECT_EQ(empty.range[1], 0);
  EXPECT_EQ(empty.page[1], 0);
  EXPECT_EQ(d.m_nContentWidth, 200);
}

TEST(CuiButtonListView, CaptionTrimmingDiffersBetweenButtonsAndDesktop) {
  CuiTheme theme;
  Source s;
  CuiButtonListView b(&s, &theme);
  CuiDesktopView d(&s, &theme);
  b.m_bTrimCaptions = d.m_bTrimCaptions = true;
  const struct {
    const char16_t* caption;
    const char16_t* buttons;
    const char16_t* desktop;
  } cases[] = {{u"1=Pick (fast)", u"Pick (fast)", u""}, {u"A) Pick", u" Pick", u" Pick"}, {u"(A) Pick", u"(A) Pick", u" Pick"}};
  // The desktop drops the text through the closing bracket, so "(A) Pick" becomes " Pick" with its
  // space kept. The buttons cut "1=Pick (fast)" after the equals sign and leave a caption that
  // opens with a bracket whole.
  for (const auto& c : cases) {
    CstrBuf out;
    b.ShownCaption(c.caption, out);
    EXPECT_EQ(std::u16string(out.GetText()), std::u16string(c.buttons));
    // The same buffer serves both views, so ShownCaption has to replace its contents, not add to
    // them.
    d.ShownCaption(c.caption, out);
    EXPECT_EQ(std::u16string(out.GetText()), std::u16string(c.desktop));
  }
}

TEST(CuiGridView, TheColumnGapIsOddAndThePageIsWholeRows) {
  CuiTheme theme;
  Source s;
  s.columns.push_back(std::make_unique<CuiListColumn>());
  s.AddItems(40);
  CuiGridView v(&s, &theme);
  v.Layout(RECT{0, 0, 200, 100});
  EXPECT_EQ(v.m_nColumnGap % 2, 1);
  // The next line divides by the row height, so a zero must end the test here.
  ASSERT_GT(v.m_nRowHeight, 0);
  // The integer division comes first and drops the partly visible row: a row height of 18 would
  // give 5 rows and a page of 90.
  EXPECT_EQ(s.page[1], 100 / v.m_nRowHeight * v.m_nRowHeight);
  EXPECT_EQ(s.page[0], 10 * v.m_nColumnGap);
  // The scroll range is the height of all 40 rows less the 100 pixels in view.
  EXPECT_EQ(s.range[1], 40 * v.m_nRowHeight - 100);
  EXPECT_EQ(v.m_nContentWidth, 200) << "the fill column takes the spare width";
}

TEST(CuiGridView, CellTextCutsAtTheSubValueMark) {
  CuiListColumn c;
  c.m_nDecimals = 2;
  CstrBuf out;
  CuiGridView::CellText(c, u"12345\x3" u"255", out);
  EXPECT_EQ(std::u16string(out.GetText()), u"123.45");
}

TEST(CuiMultiListView, CollapsedRowsHideTheirSubtreeOnly) {
  CuiTheme theme;
  Source s;
  s.columns.push_back(std::make_unique<CuiListColumn>());
  const struct {
    BYTE level;
    bool expanded;
  } tree[] = {{0, false}, {1, true}, {2, false}, {0, true}, {1, false}, {2, true}};
  for (const auto& t : tree) {
    s.rows.push_back(std::make_unique<CuiTreeRow>(1));
    s.rows.back()->m_nLevel = t.level;
    s.rows.back()->m_bExpanded = t.expanded;
  }
  CuiMultiListView v(&s, &theme);
  v.Layout(RECT{0, 0, 200, 300});
  // Row 0 is collapsed, which hides rows 1 and 2 even though row 1 is itself expanded. Row 3, back
  // at level 0, ends that subtree; row 4 is collapsed and hides only row 5.
  const bool hidden[] = {false, true, true, false, false, true};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s.rows[i]->m_bHidden, hidden[i]) << i;
  EXPECT_EQ(s.rows[2]->m_nIndent, 0) << "hidden rows are not measured";
  // 16 pixels for each level and 16 more: level 1 gives 32, and level 2 gives 48 once its row is
  // shown.
  EXPECT_EQ(s.rows[4]->m_nIndent, 32);
  const int h = s.rows[0]->m_nHeight;
  EXPECT_EQ(v.RowTop(3), h) << "only the shown rows before it";
  EXPECT_EQ(v.RowTop(4), 2 * h);
  EXPECT_TRUE(v.HasChildren(0, 0));
  EXPECT_FALSE(v.HasChildren(2, 2));
  // The search passes over deeper rows to the next one at level 0. After row 3 there is none,
  // which gives -1.
  EXPECT_EQ(v.NextSibling(0, 0), 3);
  EXPECT_EQ(v.NextSibling(3, 0), -1);
  s.rows[0]->m_bExpanded = true;
  // The row's flag was written directly and the rectangle is the same as before, so the view is
  // told that its layout is out of date.
  v.m_bLayoutDirty = true;
  v.Layout(RECT{0, 0, 200, 300});
  EXPECT_EQ(s.rows[2]->m_nIndent, 48) << "a row at level 2 is indented by 48";
}

TEST(CuiItemView, ImageNamesShareOneEntryWhateverTheirCase) {
  CuiTheme theme;
  Source s;
  CuiListBoxView v(&s, &theme, vxListBox);
  // Two separate cells, so the second can't reuse an index kept in the first and must find the
  // entry by name.
  CuiListCell a, b;
  CuiNamedImage* first = v.FindImage(a, u"Box.png");
  CuiNamedImage* second = v.FindImage(b, u"BOX.PNG");
  EXPECT_EQ(first, second);
  EXPECT_EQ(v.CachedImages(), 1u);
  // The source reported failure, yet the entry stays: a picture that can't be loaded is not asked
  // for again.
  EXPECT_EQ(s.loads.size(), 1u) << "asked once";
  // A cell whose cached index lies beyond the cache is looked up again.
  CuiListCell stale;
  // The cache holds one entry, so 9 is out of range; the lookup by name then writes the right
  // index, 0, back into the cell.
  stale.m_nImageIndex = 9;
  EXPECT_EQ(v.FindImage(stale, u"box.png"), first);
  EXPECT_EQ(stale.m_nImageIndex, 0);
}

}  // namespace

TEST(DefaultItemImages, EachStateHasItsPicture) {
  // States 0, 1 and 2 (an item, a folder, a dimmed item) and any other
  // number the first; each a 32 x 32 picture of the program's resources.
  for (int kind : {0, 1, 2, 7}) {
    // A new image for each kind, so the size read below can't be left over from the round before.
    CapiImage image;
    ASSERT_TRUE(LoadDefaultItemImage(image, kind)) << kind;
    int w = 0, h = 0;
    ASSERT_TRUE(image.GetSize(w, h));
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 32);
  }
}
