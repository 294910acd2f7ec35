/*
 * Lays out and paints the rows, cells, headings and icons of the list controls. The views pull
 * columns, rows or items from their source by rising index until it has no more. Layout writes its
 * results back into those objects (column offsets and widths, row tops and heights, item
 * rectangles) and hands the scroll ranges to the source. Painting reads the stored values, so a
 * layout has to come first. The list box measures each row, the tree also hides rows under
 * collapsed ones, the grid gives all rows one height, and the icon view fills pages with tiles.
 */
#include "client/controls/CuiItemView.h"

#include <algorithm>
#include <cmath>

#include "client/controls/CuiTextLayout.h"
#include "common/CmDynArray.h"
#include "common/gdi/CapiDPI.h"

namespace {

// Pen and clip held for one paint and given back on leaving it.
class PaintScope {
 public:
  PaintScope(HDC dc, const RECT& clip, COLORREF pen) : m_dc(dc) {
    m_rgn = CreateRectRgn(clip.left, clip.top, clip.right, clip.bottom);
    SelectClipRgn(dc, m_rgn);
    m_pen = CreatePen(0, 1, pen);
    m_oldPen = SelectObject(dc, m_pen);
    SetBkMode(dc, TRANSPARENT);
  }
  ~PaintScope() {
    // The old pen goes back first, because a pen still selected into a DC must not be deleted.
    SelectObject(m_dc, m_oldPen);
    DeleteObject(m_pen);
    // This removes the clip altogether instead of bringing back an earlier one, so two scopes on
    // the same DC cannot be nested.
    SelectClipRgn(m_dc, nullptr);
    DeleteObject(m_rgn);
  }
  PaintScope(const PaintScope&) = delete;
  PaintScope& operator=(const PaintScope&) = delete;

 private:
  HDC m_dc;
  HRGN m_rgn;
  HPEN m_pen;
  HGDIOBJ m_oldPen;
};

int Width(const RECT& r) { return r.right - r.left; }
// The right and bottom edges lie outside, so a point on the border of two adjoining rectangles
// belongs to one of them.
bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }
bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// Grows a to cover b by plain minimum and maximum; an empty rectangle still counts with its
// corners.
void JoinRect(RECT& a, const RECT& b) {
  a.left = std::min(a.left, b.left), a.top = std::min(a.top, b.top);
  a.right = std::max(a.right, b.right), a.bottom = std::max(a.bottom, b.bottom);
}
void MoveRect(RECT& r, int dx, int dy) { r.left += dx, r.right += dx, r.top += dy, r.bottom += dy; }
int Height(const RECT& r) { return r.bottom - r.top; }

}  // namespace

CuiItemView::CuiItemView(CuiScrollContainer* source, CuiTheme* theme) : m_pSource(source), m_pTheme(theme) {
  if (theme) m_pFont = theme->GetFont(10, 0);
}

void CuiItemView::SetFont(int size, int style) {
  m_nFontSize = size, m_nFontStyle = style;
  // Size 0 means the default of 10, the same size the constructor starts with.
  if (m_pTheme) m_pFont = m_pTheme->GetFont(size ? size : 10, static_cast<DWORD>(style));
}

RECT CuiItemView::ScaledMargins() const {
  // The RECT holds four scaled distances here, one for each side, and not two corners.
  return RECT{g_apiDPI.ScaleRound(m_nMarginLeft), g_apiDPI.ScaleRound(m_nMarginTop), g_apiDPI.ScaleRound(m_nMarginRight),
              g_apiDPI.ScaleRound(m_nMarginBottom)};
}

// m_nFillColumn counts from 1, and 0 means none was chosen. A setting of 3 gives index 2 when the
// last shown column is 4, but falls back to 1 when the last shown column is 1. Whether the chosen
// column is itself shown is not tested.
int CuiItemView::FillColumn(int lastShown) const {
  return m_nFillColumn >= 1 && m_nFillColumn - 1 <= lastShown ? m_nFillColumn - 1 : lastShown;
}

// Starts at the chosen fill column and looks left for a shown one, then to the right. With just
// columns 0 and 3 shown and index 2 chosen, the answer is 0. If none is shown, the starting index
// comes back.
int CuiItemView::GridFillColumn(int lastShown) const {
  const int fill = FillColumn(lastShown);
  CuiListColumn* column = nullptr;
  for (int c = fill; c >= 0; --c)
    if (m_pSource->GetColumn(c, column) && column->m_bShown) return c;
  for (int c = fill + 1; m_pSource->GetColumn(c, column); ++c)
    if (column->m_bShown) return c;
  return fill;
}

COLORREF CuiItemView::TextColour() const {
  return m_crText != kColorUnset ? m_crText : m_pTheme->GetColor(THM_LIST_FORECOLOR);
}

// Also leaves the heading's text colour selected in the DC. The grid's heading painter draws with
// it and sets none of its own, so this has to run before the captions.
void CuiItemView::PaintHeaderBox(HDC dc) const {
  const COLORREF back = m_crHeadBack1 != kColorUnset ? m_crHeadBack1 : m_pTheme->GetColor(THM_LISTHEADING_BACKCOLOR1);
  CuiPainter::FillRect(dc, m_rcHeader, back);
  SetTextColor(dc, CuiPainter::ReadableOn(
                       m_crHeadFore != kColorUnset ? m_crHeadFore : m_pTheme->GetColor(THM_LISTHEADING_FORECOLOR), back));
}

void CuiItemView::SelectionColours(COLORREF& back, COLORREF& fore) const {
  const bool menu = m_nSelectionStyle == kSelectMenu, window = m_nSelectionStyle == kSelectListWindow;
  back = m_pTheme->GetColor(menu ? THM_MENUSEL_BACKCOLOR1 : window ? THM_SEARCHSEL_BACKCOLOR1 : THM_SELECTED_BACKCOLOR1);
  // A theme colour of 0, which is black, counts as unset for the background, so a selection band
  // is blue instead of black. The text colour below has no such rule.
  if (back == kColorUnset || back == 0) back = RGB(0x33, 0x66, 0xCC);
  fore = m_pTheme->GetColor(menu ? THM_MENUSEL_FORECOLOR : window ? THM_SEARCHSEL_FORECOLOR : THM_SELECTED_FORECOLOR);
  if (fore == kColorUnset) fore = RGB(0xFF, 0xFF, 0xFF);
}

// Returns the picture of that name, loading it on first use. A name that cannot be loaded still
// gets an entry, holding the default picture, so the source is asked once per name and the result
// is not null. Entries are held by pointer, so a returned address stays good when the list grows.
CuiNamedImage* CuiItemView::FindImage(CuiListCell& cell, const WCHAR* name) {
  // The index is a hint: the shared empty cell is looked up by every list.
  if (cell.m_nImageIndex >= 0 && cell.m_nImageIndex < static_cast<int>(m_images.size()) &&
      m_images[cell.m_nImageIndex]->NameEquals(name))
    return m_images[cell.m_nImageIndex].get();
  // The hint was stale or belonged to another list; the search below sets it again.
  cell.m_nImageIndex = -1;
  for (size_t i = 0; i < m_images.size(); ++i) {
    if (m_images[i]->NameEquals(name)) {
      cell.m_nImageIndex = static_cast<int>(i);
      return m_images[i].get();
    }
  }
  auto entry = std::make_unique<CuiNamedImage>();
  entry->SetName(name);
  CbyteBuf bytes;
  bool loaded = false;
  if (m_pSource && m_pSource->GetImage(name, bytes) && bytes.Remaining() > 0)
    loaded = entry->m_image.LoadFromBytes(bytes.ReadPtr(), static_cast<int>(bytes.Remaining()));
  if (!loaded) LoadDefaultItemImage(entry->m_image, 0);
  cell.m_nImageIndex = static_cast<int>(m_images.size());
  m_images.push_back(std::move(entry));
  return m_images.back().get();
}

// Loads a changed stored image into the entries that bear its name. The result is false when no
// entry matches or nothing could be loaded, so a caller can tell whether any picture changed.
bool CuiItemView::ReloadNamedImage(const WCHAR* name) {
  if (!name || !*name || !m_pSource) return false;
  CbyteBuf bytes;
  bool reloaded = false;
  for (auto& entry : m_images) {
    if (!entry->NameEquals(name)) continue;
    // The bytes are fetched at the first match and used again for later ones; without a match the
    // source is not asked.
    if (bytes.GetLength() == 0 && (!m_pSource->GetImage(name, bytes) || bytes.Remaining() <= 0)) return false;
    reloaded |= entry->m_image.LoadFromBytes(bytes.ReadPtr(), static_cast<int>(bytes.Remaining()));
  }
  return reloaded;
}

// ---- Row presentations ----------------------------------------------------------------

CuiListBoxView::CuiListBoxView(CuiScrollContainer* source, CuiTheme* theme, int controlType)
    : CuiItemView(source, theme), m_nControlType(controlType) {
  m_check.Load(5121);
}

bool CuiListBoxView::HitHeader(POINT p) const { return m_bHeadVisible && Inside(m_rcHeader, p); }

// Null past the last row, which is what ends the loops written as row = RowAt(i).
CuiListRow* CuiListBoxView::RowAt(int index) const {
  CuiListRow* row = nullptr;
  return m_pSource->GetRow(index, row) ? row : nullptr;
}

void CuiListBoxView::MeasureRows(int rowExtra, int& total) {
  total = 0;
  for (int i = 0; CuiListRow* row = RowAt(i); ++i) MeasureRow(*row, rowExtra, total);
}

// Puts the row at the running total, takes its height from its shown cells plus rowExtra, and
// advances the total. With a total of 40, cells that need 18 and an extra of 6, the row gets top
// 40 and height 24, and the next row starts at 64.
void CuiListBoxView::MeasureRow(CuiListRow& row, int rowExtra, int& total) {
  row.m_nTop = total;
  row.m_nHeight = 0;
  CuiListColumn* column = nullptr;
  for (int c = 0; m_pSource->GetColumn(c, column); ++c) {
    if (!column->m_bShown) continue;
    // From the first cell the row has not made, one cached height covers the rest of the row, so
    // the loop ends here.
    if (c >= row.MadeCells()) {
      row.m_nHeight = std::max(row.m_nHeight, EmptyTailHeight(c, row.CellCount()));
      break;
    }
    CuiListCell* cell = row.Cell(c);
    if (!cell) break;
    cell->Measure(*m_pTheme, row.m_nHeight, *column);
  }
  row.m_nHeight += rowExtra;
  total += row.m_nHeight;
}

int CuiListBoxView::EmptyTailHeight(int from, int cells) {
  // The cells a row holds no text for measure alike in every row: once per
  // layout for each place a row's own cells end, not once per row and column
  // (a block of many empty rows under many columns would cost millions).
  if (from < static_cast<int>(m_emptyTails.size()) && m_emptyTails[from].first == cells)
    return m_emptyTails[from].second;
  int height = 0;
  CuiListColumn* column = nullptr;
  for (int c = from; c < cells && m_pSource->GetColumn(c, column); ++c)
    if (column->m_bShown) CuiListRow::EmptyCell().Measure(*m_pTheme, height, *column);
  // New slots carry a cell count of -1, which matches no row, so they are measured before they are
  // used.
  if (from >= static_cast<int>(m_emptyTails.size())) m_emptyTails.resize(from + 1, {-1, 0});
  // One result is kept for each starting column. A row with the same start but another cell count
  // measures again and takes the slot over.
  m_emptyTails[from] = {cells, height};
  return height;
}

// The steps depend on each other: columns are prepared before the rows are measured against them,
// widths are final before offsets are given out, and the scroll ranges come last from the finished
// totals.
void CuiListBoxView::LayoutRows(const RECT& rect, int extraFirstWidth) {
  (void)extraFirstWidth;
  m_bLayoutDirty = false;
  m_rcView = m_rcItems = rect;
  int headLine = LineHeight(), rowExtra = 0, lastShown = -1;
  CuiListColumn* column = nullptr;
  for (int c = 0; m_pSource->GetColumn(c, column); ++c) {
    // Hidden columns are prepared too, and m_bShown is read after that.
    column->Prepare(*m_pTheme, m_nFontSize, m_nFontStyle);
    column->m_nSpacing = column->m_bShown ? g_apiDPI.Scale(1) : 0;
    if (!column->m_bShown) continue;
    lastShown = c;
    headLine = std::max(headLine, column->m_nHeadingHeight);
    // One extra height serves all rows: the scaled row spacing plus the largest sum of top and
    // bottom padding among the shown columns.
    rowExtra = std::max(rowExtra, g_apiDPI.Scale(m_nRowSpacing) + column->m_nPadTop + column->m_nPadBottom);
  }
  if (m_bHeadVisible) {
    m_rcHeader = rect;
    m_rcHeader.bottom = rect.top + g_apiDPI.Scale(m_nHeadPadding) + headLine;
    m_rcItems.top = m_rcHeader.bottom;
  } else {
    m_rcHeader = RECT{};
  }
  // The bars are placed in the rows' area, after the heading has been taken off its top.
  m_pSource->PlaceScrollBar(0, m_rcItems);
  m_pSource->PlaceScrollBar(1, m_rcItems);
  int total = 0;
  // Reset for each layout, because the tree's measuring can raise this value but not lower it.
  m_nWidestIndent = 0;
  m_emptyTails.clear();  // the columns were prepared again
  MeasureRows(rowExtra, total);
  // The first shown column of a tree makes room for the widest indentation.
  bool first = true;
  int extent = m_rcInsets.left;
  for (int c = 0; m_pSource->GetColumn(c, column); ++c) {
    if (!column->m_bShown) continue;
    if (first) column->m_nWidth += m_nWidestIndent, first = false;
    extent += column->m_nWidth + column->m_nSpacing;
  }
  const int spare = Width(m_rcItems) - m_rcInsets.left + m_rcInsets.right - extent;
  if (spare > 0 && lastShown >= 0) {
    // The extent grows with the column, since the scroll range and the content width below are
    // taken from it.
    if (m_pSource->GetColumn(FillColumn(lastShown), column)) column->m_nWidth += spare, extent += spare;
  }
  // Offsets are given out in a pass of their own, once the indentation and the spare width have
  // changed the widths.
  int x = m_rcInsets.left;
  for (int c = 0; m_pSource->GetColumn(c, column); ++c) {
    if (!column->m_bShown) continue;
    column->m_nX = x;
    x += column->m_nWidth + column->m_nSpacing;
  }
  // The range is the part that does not fit: rows 1000 high in an area of 300 scroll by up to 700,
  // and content that fits gives 0.
  m_pSource->SetScrollMax(0, std::max(0, extent - Width(m_rcItems)));
  m_pSource->SetScrollMax(1, std::max(0, total - Height(m_rcItems)));
  m_nContentHeight = total;
  m_nContentWidth = extent;
}

// An unchanged rectangle is not laid out again, so whoever changes the rows or columns has to set
// m_bLayoutDirty first.
void CuiListBoxView::Layout(const RECT& rect) {
  if (SameRect(rect, m_rcView) && !m_bLayoutDirty) return;
  LayoutRows(rect, 0);
}

void CuiListBoxView::PaintHeader(HDC dc, int hscroll) {
  if (!m_bHeadVisible) return;
  PaintScope scope(dc, m_rcHeader, m_crGrid != kColorUnset ? m_crGrid : m_pTheme->GetColor(THM_LIST_GRIDCOLOR));
  PaintHeaderBox(dc);
  CuiListColumn* column = nullptr;
  bool first = true;
  for (int c = 0; m_pSource->GetColumn(c, column); ++c) {
    if (!column->m_bShown) continue;
    // Each heading is drawn in its column's font, which is taken out again before the next column.
    HGDIOBJ old = column->m_pFont ? SelectObject(dc, column->m_pFont->GetHandle()) : nullptr;
    column->PaintHeading(dc, m_rcHeader, hscroll, m_nGridLines, first);
    if (old) SelectObject(dc, old);
    first = false;
  }
}

void CuiListBoxView::Paint(HDC dc, int selected, int hscroll, int vscroll, int focusedColumn) {
  (void)focusedColumn;
  PaintScope scope(dc, m_rcItems, m_crGrid != kColorUnset ? m_crGrid : m_pTheme->GetColor(THM_LIST_GRIDCOLOR));
  HGDIOBJ oldFont = SelectObject(dc, FontHandle());
  CuiListColumn* column = nullptr;
  // The content's full extent, moved by the scroll position and cut to the view by the clip. The
  // column backgrounds go in over its whole height first, so the alternate colour and the
  // selection painted per row lie on top of them.
  const RECT content{m_rcItems.left - hscroll, m_rcItems.top - vscroll, m_rcItems.left - hscroll + m_nContentWidth,
                     m_rcItems.top - vscroll + m_nContentHeight};
  for (int c = 0; m_pSource->GetColumn(c, column); ++c)
    if (column->m_bShown) column->PaintBackground(dc, content);
  COLORREF selBack, selFore;
  SelectionColours(selBack, selFore);
  const int visible = Height(m_rcItems);
  // Rows lie in top order: the first one reaching the view is found by halving.
  int lo = std::max(m_nFirstVisible, 0), hi = std::max(m_pSource->GetRowCount(), lo);
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    const CuiListRow* r = RowAt(mid);
    // A missing row counts as reaching the view, which sends the search to the lower half.
    if (r && r->m_nTop + r->m_nHeight < vscroll)
      lo = mid + 1;
    else
      hi = mid;
  }
  for (int i = lo; CuiListRow* row = RowAt(i); ++i) {
    // Tops rise with the index, so nothing after this row can be visible either.
    if (row->m_nTop > visible + vscroll) break;
    if (row->m_nTop + row->m_nHeight < vscroll) continue;
    if (row->m_nHeight == 0) continue;  // a hidden tree row
    // The band is at least as wide as the view, so the alternate colour and the selection reach
    // the right edge when the columns are narrow.
    const RECT r{content.left, m_rcItems.top + row->m_nTop - vscroll, content.left + std::max(m_nContentWidth, Width(m_rcItems)),
                 m_rcItems.top + row->m_nTop - vscroll + row->m_nHeight};
    // Odd indexes are coloured, which is the second row, the fourth and so on. In a tree the
    // hidden rows count as well.
    if (m_crAlt != kColorUnset && (i & 1)) CuiPainter::FillRect(dc, r, m_crAlt);
    const bool sel = i == selected && m_bHighlight;
    if (sel) CuiPainter::FillRect(dc, r, selBack);
    SetTextColor(dc, TextColour());
    PaintCells(dc, r, i, *row, sel);
  }
  SelectObject(dc, oldFont);
}

// Paints one row into a rectangle of the caller's choice, unselected and without an indent. No
// clip is set, and the columns must have been laid out before. An index without a row paints
// nothing.
void CuiListBoxView::PaintSingleRow(HDC dc, const RECT& rect, int index) {
  CuiListRow* row = RowAt(index);
  if (!row) return;
  HGDIOBJ oldFont = SelectObject(dc, FontHandle());
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, TextColour());
  PaintIndentedCells(dc, rect, *row, false, 0);
  SelectObject(dc, oldFont);
}

void CuiListBoxView::PaintCells(HDC dc, const RECT& row, int index, CuiListRow& r, bool selected) {
  (void)index;
  PaintIndentedCells(dc, row, r, selected, 0);
}

void CuiListBoxView::PaintIndentedCells(HDC dc, const RECT& row, CuiListRow& r, bool selected, int indent) {
  CuiListColumn* column = nullptr;
  bool first = true;
  for (int c = 0; m_pSource->GetColumn(c, column); ++c) {
    if (!column->m_bShown) continue;
    CuiListCell* cell = r.Cell(c);
    // The first missing cell ends the row.
    if (!cell) break;
    RECT cr;
    column->CellRect(dc, row, cr, m_nGridLines, first, 15);
    // The left edge alone moves, so the text is indented while the cell still ends where its
    // column does.
    if (first) cr.left += indent;
    first = false;
    // Check cells draw with the view's one check image; image cells take their text as the name of
    // the picture.
    if (column->m_nStyle == kColumnCheck)
      cell->PaintCheck(dc, *m_pTheme, *column, cr, &m_check);
    else if (column->m_nStyle == kColumnImage)
      cell->PaintImage(dc, *column, cr, &FindImage(*cell, cell->m_text.GetText())->m_image);
    else
      cell->PaintText(dc, *m_pTheme, *column, cr, selected);
  }
}

// ---- The tree ----------------------------------------------------------------------------

CuiMultiListView::CuiMultiListView(CuiScrollContainer* source, CuiTheme* theme)
    : CuiListBoxView(source, theme, vxMultiList) {}

// Tree rows come from GetGridRow. Handing them out here lets the list box's painting run on the
// tree unchanged.
CuiListRow* CuiMultiListView::RowAt(int index) const {
  CuiTreeRow* row = nullptr;
  return m_pSource->GetGridRow(index, row) ? row : nullptr;
}

void CuiMultiListView::MeasureRows(int rowExtra, int& total) {
  total = 0;
  CuiTreeRow* row = nullptr;
  for (int i = 0; m_pSource->GetGridRow(i, row); ++i) {
    row->m_bHidden = false;
    // Level 0 gives 16 and level 2 gives 48. The last 16 of the indent hold the row's own
    // expander.
    row->m_nIndent = (row->m_nLevel + 1) * 16;
    m_nWidestIndent = std::max(m_nWidestIndent, row->m_nIndent);
    MeasureRow(*row, rowExtra, total);
    if (row->m_bExpanded) continue;
    // The rows under a collapsed row are hidden.
    const int level = row->m_nLevel;
    CuiTreeRow* next = nullptr;
    // Hidden rows keep the running top, so that tops stay in order.
    while (m_pSource->GetGridRow(i + 1, next) && next->m_nLevel > level) {
      // The whole run of deeper rows is passed over, including expanded ones within it. Height 0
      // makes Paint skip them, and their ordered tops keep its search by halving correct.
      next->m_bHidden = true, next->m_nTop = total, next->m_nHeight = 0;
      ++i;
    }
  }
}

// The tree is a flat list with parents ahead of their children, so a look at the next row is
// enough: it is a child if it lies deeper.
bool CuiMultiListView::HasChildren(int index, int level) const {
  CuiTreeRow* next = nullptr;
  return m_pSource->GetGridRow(index + 1, next) && next->m_nLevel > level;
}

// Finds the next row that is not below this one. For levels 0, 1, 2, 1 the call for index 1 gives
// 3. After a last child it gives a row of a shallower level, and at the end of the list -1.
int CuiMultiListView::NextSibling(int index, int level) const {
  CuiTreeRow* row = nullptr;
  for (int i = index + 1; m_pSource->GetGridRow(i, row); ++i)
    if (row->m_nLevel <= level) return i;
  return -1;
}

// A measured height wins, then the common row height, then the font's line height. A height of 0
// counts as not measured, so hidden rows also get a usable value.
int CuiMultiListView::RowHeight(const CuiListRow* row) const {
  if (row && row->m_nHeight > 0) return row->m_nHeight;
  if (m_nRowHeight > 0) return m_nRowHeight;
  return std::max(LineHeight(), 0);
}

int CuiMultiListView::RowHeightAt(int index) const { return RowHeight(RowAt(index)); }

// Adds up the rows shown above the index, jumping from a collapsed row to its next sibling. With
// levels 0, 1, 1, 0, the first row collapsed and rows 20 high, row 3 starts at 20.
int CuiMultiListView::RowTop(int index) const {
  int top = 0;
  CuiTreeRow* row = nullptr;
  for (int i = 0; i < index && m_pSource->GetGridRow(i, row);) {
    top += RowHeight(row);
    if (row->m_bExpanded) {
      ++i;
      continue;
    }
    const int next = NextSibling(i, row->m_nLevel);
    // The index lies inside the collapsed part, so its top is the lower edge of the collapsed row.
    if (next < 0 || next > index) break;
    i = next;
  }
  return top;
}

// Gives the rectangle in content coordinates, before scrolling: level 2 spans 32 to 48. The result
// tells whether the row exists, not whether it has children.
bool CuiMultiListView::ExpanderRect(int index, RECT& out) const {
  CuiTreeRow* row = nullptr;
  if (!m_pSource->GetGridRow(index, row)) return false;
  out.left = row->m_nLevel * 16;
  out.right = out.left + 16;
  out.top = RowTop(index);
  out.bottom = out.top + RowHeightAt(index);
  return true;
}

void CuiMultiListView::PaintCells(HDC dc, const RECT& row, int index, CuiListRow& r, bool selected) {
  // The cast relies on RowAt, which in this class hands out tree rows.
  auto& tree = static_cast<CuiTreeRow&>(r);
  if (tree.m_bHidden) return;
  // The first cell starts right of the expander, which the layout made room for.
  PaintIndentedCells(dc, row, r, selected, tree.m_nIndent);
  DrawExpander(dc, row, index, tree, selected);
}

void CuiMultiListView::DrawExpander(HDC dc, const RECT& row, int index, const CuiTreeRow& r, bool selected) {
  if (!HasChildren(index, r.m_nLevel)) return;
  COLORREF colour = selected ? m_pTheme->GetColor(THM_SELECTED_FORECOLOR) : TextColour();
  // The mark's box is the last 16 of the indent less a gap of 2 before the text: an indent of 32
  // gives 16 to 30, counted from the row's left edge.
  const RECT g{row.left + r.m_nIndent - 16, row.top, row.left + r.m_nIndent - 2, row.bottom};
  const int p = std::max(g_apiDPI.Scale(1.0), 1);
  const int s = std::min(Width(g), Height(g));
  // Half the side of a square whose diagonal is s, rounded down: 4 when s is 14.
  const int l = static_cast<int>(s / std::sqrt(2.0) / 2);
  const int cx = g.left + Width(g) / 2, cy = g.top + Height(g) / 2;
  HPEN pen = CreatePen(0, 1, colour);
  HGDIOBJ old = SelectObject(dc, pen);
  // Expanded: a triangle with its right angle at the lower right. The lines start at the upper
  // right point, and each lies lower and begins further left, while all end at the same right
  // edge.
  if (r.m_bExpanded) {
    const int n = static_cast<int>(s / std::sqrt(2.0));
    const int x0 = cx + l, y0 = cy - l;
    CuiPainter::FillPixelBlock(dc, x0, y0, colour);
    for (int k = 1; k < n; ++k) CuiPainter::DrawEdgeXY(dc, x0 - k * p, y0 + k * p, x0 + 1, y0 + k * p, kEdgeTop);
  } else {
    // Collapsed: a triangle pointing right. Upright lines grow longer by the same amount above and
    // below the centre as they move left from the tip.
    const int n = s / 2;
    const int x0 = cx + l, y0 = cy;
    CuiPainter::FillPixelBlock(dc, x0, y0, colour);
    for (int k = 1; k < n; ++k) CuiPainter::DrawEdgeXY(dc, x0 - k * p, y0 - k * p, x0 - k * p, y0 + k * p + 1, kEdgeLeft);
  }
  SelectObject(dc, old);
  DeleteObject(pen);
}

// ---- Grid presentations ---------------------------------------------------------------

CuiGridView::CuiGridView(CuiScrollContainer* source, CuiTheme* theme, bool imageList)
    : CuiItemView(source, theme), m_bImageList(imageList) {}

bool CuiGridView::HitHeader(POINT p) const { return m_bHeadVisible && Inside(m_rcHeader, p); }

// Keeps the part before the first sub-value mark, or the whole value when there is none, and lets
// the column turn it into the text to show.
void CuiGridView::CellText(const CuiListColumn& column, const WCHAR* value, CstrBuf& out) {
  std::u16string_view v(value ? value : u"");
  const size_t mark = v.find(u'\x3');
  column.ShowText(std::u16string(v.substr(0, mark)).c_str(), out);
}

CuiStyleRenderer* CuiGridView::RowRenderer() const { return m_pTheme->GetRenderer(m_pTheme->GetByte(THM_STYLE_FIELD)); }

// Gives all rows one height, so that painting and scrolling find a row by multiplication. Columns
// get their widths first, from the design or from the text, and are then placed. Spare width goes
// to the fill column, after which they are placed a second time.
void CuiGridView::Layout(const RECT& rect) {
  m_bLayoutDirty = false;
  m_rcView = m_rcItems = rect;
  // The cells keep clear of the frame of the rows' skin.
  m_rcInsets = RECT{};
  if (CuiSkin* row = RowRenderer()->Part(kRowSkin)) row->GetContentInsets(m_rcInsets);
  if (m_bImageList) {
    // The default is written into the member, so it stays for later layouts and for painting.
    if (m_nIconHeight == 0) m_nIconHeight = 32;
    if (m_nIconWidth == 0) m_nIconWidth = 32;
  }
  CuiFont* charFont = m_pTheme->GetFont(m_nFontSize ? m_nFontSize : 10, 1);
  m_nColumnGap = charFont ? charFont->m_nAveWidth : 7;
  // An odd gap has a middle pixel for the column line: 8 becomes 9, with 4 on each side.
  if (m_nColumnGap % 2 == 0) ++m_nColumnGap;
  m_nRowHeight = LineHeight();
  if (m_bHeadVisible) {
    m_rcHeader = rect;
    m_rcHeader.bottom = rect.top + std::max(m_nHeadPadding, 0) + m_nRowHeight;
    m_rcItems.top = m_rcHeader.bottom;
  } else {
    m_rcHeader = RECT{};
  }
  m_pSource->PlaceScrollBar(0, m_rcItems);
  m_pSource->PlaceScrollBar(1, m_rcItems);
  // The bottom inset is subtracted, so insets of 3 and -3 add 6 to the row.
  m_nRowHeight += m_nRowSpacing + m_rcInsets.top - m_rcInsets.bottom;
  if (m_bImageList)
    m_nRowHeight = std::max(m_nRowHeight, g_apiDPI.Scale(m_nIconHeight + m_nMarginTop + m_nMarginBottom));
  CuiListColumn* column = nullptr;
  int lastShown = -1;
  bool anyAuto = false;
  for (int c = 0; m_pSource->GetColumn(c, column); ++c) {
    column->m_nEffFontSize = static_cast<BYTE>(column->m_nFontSize ? column->m_nFontSize : m_nFontSize);
    column->m_nEffFontStyle = static_cast<BYTE>(column->m_nFontStyle ? column->m_nFontStyle : m_nFontStyle);
    // A design width of 0 hides a column just as m_bVisible does.
    column->m_bShown = column->m_nDesignWidth != 0 && column->m_bVisible;
    column->m_pFont = m_pTheme->GetFont(m_nFontSize ? m_nFontSize : 10, column->m_nEffFontStyle);
    // A design width of -1 asks for the content's width. Above 0 the column's own mode holds, and
    // other values switch automatic sizing off.
    if (column->m_nDesignWidth == -1) column->m_nEffAutosize = AUTOSIZE_CONTENT;
    else column->m_nEffAutosize = column->m_nDesignWidth > 0 ? column->m_nAutosize : BYTE{AUTOSIZE_NONE};
    if (!column->m_bShown) continue;
    lastShown = c;
    const bool automatic = column->m_nEffAutosize != AUTOSIZE_NONE;
    anyAuto = anyAuto || automatic;
    // An automatic column starts from its caption, and the rows' text may widen it further down.
    column->m_nWidth = automatic ? m_pTheme->TextWidth(m_pFont, column->m_caption.GetText()) + 2
                                 : std::max(column->m_nDesignWidth, 0);
    // In an automatic column the design width is the least width.
    if (automatic && column->m_nDesignWidth > 0) column->m_nWidth = std::max(column->m_nWidth, column->m_nDesignWidth);
    if (!m_bImageList && column->m_nStyle == kColumnImage) {
      // One image column raises the height of all rows, since they share it.
      m_nRowHeight = std::max(m_nRowHeight, g_apiDPI.Scale(column->m_nImageHeight + column->m_nPadTop + column->m_nPadBottom));
      if (automatic)
        column->m_nWidth = std::max(column->m_nWidth, g_apiDPI.Scale(column->m_nImageWidth + column->m_nPadLeft + column->m_nPadRight));
    }
  }
  // Measuring text reads each row of the source, so it is left out when no shown column is
  // automatic.
  if (anyAuto) {
    CuiListItem* item = nullptr;
    std::vector<CuiGridCell> cells;
    CstrBuf text;
    for (int i = 0; RowCells(i, cells, item); ++i) {
      for (int c = 0; c < static_cast<int>(cells.size()) && m_pSource->GetColumn(c, column); ++c) {
        // Image columns are passed over because their text is the name of a picture and is not
        // drawn as text.
        if (!column->m_bShown || column->m_nEffAutosize == AUTOSIZE_NONE || column->m_nStyle == kColumnImage) continue;
        CellText(*column, cells[c].text.c_str(), text);
        column->m_nWidth = std::max(column->m_nWidth, m_pTheme->TextWidth(m_pFont, text.GetText()) + 2);
      }
    }
  }
  const int inset = m_rcInsets.left - m_rcInsets.right;
  PlaceColumns(inset);
  // The spare width takes the shown columns to the cell area's right edge.
  const int spare = Width(m_rcItems) - m_nContentWidth;
  if (spare > 0 && lastShown >= 0) {
    // The image list's fill column takes it even when hidden.
    const int fill = m_bImageList ? FillColumn(lastShown) : GridFillColumn(lastShown);
    // The columns after a widened fill column move right with it.
    if (m_pSource->GetColumn(fill, column)) {
      column->m_nWidth += spare;
      PlaceColumns(inset);
    }
  }
  // Rows reach at least across the view, so the highlight does not stop at the last column. It
  // also keeps the horizontal range below from being negative.
  m_nContentWidth = std::max(m_nContentWidth, Width(m_rcItems));
  const int rows = m_pSource->GetRowCount();
  m_nContentHeight = rows * m_nRowHeight;
  m_pSource->SetScrollMax(0, m_nContentWidth - Width(m_rcItems));
  m_pSource->SetScrollMax(1, std::max(0, m_nContentHeight - Height(m_rcItems)));
  m_pSource->SetPageStep(0, 10 * m_nColumnGap);
  // A page is a whole number of rows: an area of 205 with rows of 20 moves by 200. The test keeps
  // a height of 0 out of the division.
  m_pSource->SetPageStep(1, m_nRowHeight > 0 ? Height(m_rcItems) / m_nRowHeight * m_nRowHeight : 0);
}

// Style 4 draws an upright line one pixel wide in the middle of the rectangle, and style 8 a level
// one on its last pixel row. Other values draw nothing.
void CuiGridView::DrawSeparator(HDC dc, const RECT& rect, int style) const {
  const COLORREF colour = m_crGrid != kColorUnset ? m_crGrid : m_pTheme->GetColor(THM_LIST_GRIDCOLOR);
  if (style == 4) {
    const int x = rect.left + (rect.right - rect.left) / 2;
    CuiPainter::FillRect(dc, RECT{x, rect.top, x + 1, rect.bottom}, colour);
  } else if (style == 8) {
    CuiPainter::FillRect(dc, RECT{rect.left, rect.bottom - 1, rect.right, rect.bottom}, colour);
  }
}

// Widths of 50 and 30 with a gap of 9 give the offsets 0 and 59 and an end at 89. It can be called
// again after a width has changed, because it starts from 0 each time.
void CuiGridView::PlaceColumns(int inset) {
  // Offsets from the cell area's left (after the rows' left inset and the
  // image list's picture).
  int x = 0;
  bool first = true;
  CuiListColumn* column = nullptr;
  for (int c = 0; m_pSource->GetColumn(c, column); ++c) {
    if (!column->m_bShown) continue;
    column->m_nX = x + (first ? 0 : m_nColumnGap);
    x = column->m_nX + column->m_nWidth;
    first = false;
  }
  // The content holds the insets, the image list's picture and the columns.
  m_nContentWidth = CellsLeft(0) - m_rcInsets.left + inset + x;
}

// Calls f for each shown column with its index, its rectangle inside the band, and whether another
// shown column follows. Rows and headings both go through here, which keeps them aligned. The band
// may already be moved by the scroll position.
template <class F>
void CuiGridView::ForEachCell(const RECT& band, F&& f) const {
  CuiListColumn* column = nullptr;
  int last = -1;
  for (int c = 0; m_pSource->GetColumn(c, column); ++c)
    if (column->m_bShown) last = c;
  const int x0 = CellsLeft(band.left);
  for (int c = 0; c <= last && m_pSource->GetColumn(c, column); ++c) {
    if (!column->m_bShown) continue;
    const RECT cell{x0 + column->m_nX, band.top, x0 + column->m_nX + column->m_nWidth, band.bottom};
    f(c, *column, cell, c != last);
  }
}

// With an inset of 2, margins of 3 and an icon 32 wide, at a scale of 1, the image list's cells
// start 40 right of the given edge.
int CuiGridView::CellsLeft(int left) const {
  const int x = left + m_rcInsets.left;
  if (!m_bImageList) return x;
  return x + g_apiDPI.Scale(m_nMarginLeft) + g_apiDPI.Scale(m_nIconWidth) + g_apiDPI.Scale(m_nMarginRight);
}

// A hidden column gives the rectangle of the nearest shown one before it. When none is shown up to
// there, the result is the whole row.
bool CuiGridView::ColumnRect(const RECT& rect, RECT& out, int column) const {
  if (column < 0) return false;
  out = rect;
  // The last shown column up to the given one.
  ForEachCell(rect, [&](int c, const CuiListColumn&, const RECT& cell, bool) {
    if (c <= column) out.left = cell.left, out.right = cell.right;
  });
  return true;
}

RECT CuiGridView::CellBand(const RECT& cell) const {
  // The gap is odd: the cell's band and its neighbour's meet at the line
  // between them, which lies on neither.
  return RECT{cell.left - m_nColumnGap / 2, cell.top, cell.right + m_nColumnGap / 2 + 1, cell.bottom};
}

void CuiGridView::ColumnLineAfter(HDC dc, const RECT& cell) const {
  if (m_nGridLines & 4) DrawSeparator(dc, RECT{cell.right, cell.top, cell.right + m_nColumnGap, cell.bottom}, 4);
}

// Fills the cells from an item's marked text when the source has items, else from the cells of a
// row, in which case item is null. Colours and styles that are not set stay empty, so that
// PaintRow can fall back on the column's. False means there is no such row and ends the callers'
// loops.
bool CuiGridView::RowCells(int index, std::vector<CuiGridCell>& cells, CuiListItem*& item) const {
  cells.clear();
  CuiListRow* row = nullptr;
  if (m_pSource->GetItem(index, item)) {
    const auto number = [](const std::u16string& s) { return std::atol(std::string(s.begin(), s.end()).c_str()); };
    for (const std::u16string& value : CmDynArray::SplitFields(item->m_text.GetText(), u'\x2')) {
      // Sub-values: text, back colour 1 and 2, fill, fore colour, font style.
      const std::vector<std::u16string> subs = CmDynArray::SplitFields(value.c_str(), u'\x3');
      // The value "Total", a mark and "255" gives the text Total on back colour 255, which is pure
      // red in a COLORREF. Sub-values that are missing or empty leave the column's setting in
      // force.
      CuiGridCell& cell = cells.emplace_back();
      if (!subs.empty()) cell.text = subs[0];
      if (subs.size() > 1 && !subs[1].empty()) cell.back = static_cast<COLORREF>(number(subs[1]));
      if (subs.size() > 4 && !subs[4].empty()) cell.fore = static_cast<COLORREF>(number(subs[4]));
      if (subs.size() > 5 && !subs[5].empty()) cell.style = number(subs[5]);
    }
    return true;
  }
  item = nullptr;
  if (!m_pSource->GetRow(index, row)) return false;
  for (int c = 0; c < row->CellCount(); ++c) {
    const CuiListCell* source = row->Cell(c);
    CuiGridCell& cell = cells.emplace_back();
    cell.text = source->m_text.GetText();
    // Rows mark an unset colour with a special value; it is not copied, so the cell's field stays
    // empty here too.
    if (source->m_crBack1 != kColorUnset) cell.back = source->m_crBack1;
    if (source->m_crFore != kColorUnset) cell.fore = source->m_crFore;
    if (source->m_nFontStyle != 0) cell.style = source->m_nFontStyle;
  }
  return true;
}

void CuiGridView::PaintItemImage(HDC dc, const RECT& row, CuiListItem& item) const {
  if (item.m_nKind >= 3 || !item.m_image.IsLoaded()) return;
  const int ix = row.left + m_rcInsets.left + g_apiDPI.Scale(m_nMarginLeft);
  const int iw = g_apiDPI.Scale(m_nIconWidth), ih = g_apiDPI.Scale(m_nIconHeight);
  // Centred in the row, but no higher than the top margin: a 32-pixel icon with a margin of 3 sits
  // 4 down in a row of 40, and 3 down in a row of 34.
  const int top = std::max<int>(row.top + (Height(row) - ih) / 2, row.top + g_apiDPI.Scale(m_nMarginTop));
  item.m_image.Draw(dc, RECT{ix, top, ix + iw, top + ih}, CapiImage::kStretch, nullptr);
}

void CuiGridView::PaintRow(HDC dc, const RECT& row, CuiListItem* item, const std::vector<CuiGridCell>& cells,
                           bool highlighted) {
  if (m_bImageList && item) PaintItemImage(dc, row, *item);
  static const CuiGridCell kEmpty;
  CstrBuf text;
  ForEachCell(row, [&](int c, const CuiListColumn& column, const RECT& shown, bool lineAfter) {
    // An item may have fewer values than there are columns. The empty cell stands in, so the
    // column's background and line are still painted.
    const CuiGridCell& value = c < static_cast<int>(cells.size()) ? cells[c] : kEmpty;
    const COLORREF back = value.back.value_or(column.m_crBack1), fore = value.fore.value_or(column.m_crFore);
    // A highlighted row ignores the colours of cells and columns, which would hide the selection
    // or clash with it.
    if (!highlighted && back != kColorUnset) CuiPainter::FillRect(dc, CellBand(shown), back);
    const COLORREF keep = GetTextColor(dc);
    if (!highlighted && fore != kColorUnset) SetTextColor(dc, fore);
    // The cell's own font style, else its column's (the image list has no
    // column fonts); 0 is the presentation's font.
    const LONG style = value.style.value_or(m_bImageList ? 0 : column.m_nEffFontStyle);
    CuiFont* font = style != 0 ? m_pTheme->GetFont(m_nFontSize ? m_nFontSize : 10, static_cast<DWORD>(style)) : m_pFont;
    HGDIOBJ keepFont = SelectObject(dc, font ? font->GetHandle() : FontHandle());
    CellText(column, value.text.c_str(), text);
    // DrawTextW takes a rectangle it may write to, and the shown one is still needed for the line.
    RECT cell = shown;
    DrawTextW(dc, text.GetText(), -1, &cell, CuiTheme::DrawTextFormat(column.m_nAlign & 3, false, 0));
    SelectObject(dc, keepFont);
    SetTextColor(dc, keep);
    // The line comes after the cell's background, which reaches across the middle of the gap and
    // would cover it.
    if (lineAfter) ColumnLineAfter(dc, shown);
  });
}

// Draws nothing when the skin has no focus part or no column has the focus. The border runs around
// the cell's band, which includes half the gap on each side.
void CuiGridView::PaintFocusBorder(HDC dc, const RECT& row, int column) const {
  RECT cell{};
  CuiSkin* plain = RowRenderer()->Part(kFocusSkin);
  if (!plain || !plain->m_pFocus || !ColumnRect(row, cell, column)) return;
  CuiDrawStyle style;
  style.m_rect = CellBand(cell);
  RowRenderer()->PaintBorder(plain->m_pFocus, dc, style);
}

void CuiGridView::Paint(HDC dc, int selected, int hscroll, int vscroll, int focusedColumn) {
  // Without a row height there has been no usable layout, and the division below would be by zero.
  if (m_nRowHeight <= 0) return;
  PaintScope scope(dc, m_rcItems, m_crGrid != kColorUnset ? m_crGrid : m_pTheme->GetColor(THM_LIST_GRIDCOLOR));
  HGDIOBJ oldFont = SelectObject(dc, FontHandle());
  // The selected row is the rows' skin in the selection's colours.
  CuiStyleRenderer* renderer = RowRenderer();
  CuiDrawStyle selection;
  SelectionColours(selection.m_crBack1, selection.m_crFore);
  // With a focused column the selected row gets a border around that one cell in place of the
  // highlight. The image list highlights the whole row in either case.
  const bool cellFocus = focusedColumn >= 0 && !m_bImageList;
  CuiListItem* item = nullptr;
  std::vector<CuiGridCell> cells;
  // Begins with the row that holds the scroll position: at 50 with rows of 20 that is row 2, drawn
  // from 10 above the area so that its lower half shows.
  for (int i = vscroll / m_nRowHeight;; ++i) {
    const RECT r{m_rcItems.left - hscroll, m_rcItems.top - vscroll + i * m_nRowHeight,
                 m_rcItems.left - hscroll + m_nContentWidth, m_rcItems.top - vscroll + (i + 1) * m_nRowHeight};
    // The position is tested first, so the cells of a row below the area are not fetched.
    if (r.top >= m_rcItems.bottom || !RowCells(i, cells, item)) break;
    // The line lies on the row's last pixels and is drawn first, so a highlight or a cell
    // background may cover it.
    if (m_nGridLines & 2) DrawSeparator(dc, r, 8);
    const bool highlighted = i == selected && !cellFocus;
    if (highlighted) {
      selection.m_rect = r;
      const DWORD focus = m_bImageList ? 0 : static_cast<DWORD>(CuiStyleRenderer::kFocused);
      renderer->Paint(renderer->Part(kRowSkin), dc, selection, focus);
    }
    SetTextColor(dc, highlighted ? selection.m_crFore : TextColour());
    PaintRow(dc, r, item, cells, highlighted);
    if (i == selected && cellFocus) PaintFocusBorder(dc, r, focusedColumn);
  }
  SelectObject(dc, oldFont);
}

void CuiGridView::PaintHeader(HDC dc, int hscroll) {
  if (!m_bHeadVisible) return;
  PaintScope scope(dc, m_rcHeader, m_crGrid != kColorUnset ? m_crGrid : m_pTheme->GetColor(THM_LIST_GRIDCOLOR));
  PaintHeaderBox(dc);
  CuiFont* listFont = m_pTheme->GetListFont(m_nFontSize, 0, 0);
  HGDIOBJ oldFont = SelectObject(dc, listFont ? listFont->GetHandle() : FontHandle());
  // Drawn with the scope's pen on the last pixel row inside the clip, as the rectangle's bottom
  // edge itself lies outside.
  MoveToEx(dc, m_rcHeader.left, m_rcHeader.bottom - 1, nullptr);
  LineTo(dc, m_rcHeader.right, m_rcHeader.bottom - 1);
  PaintHeadingCells(dc, m_rcHeader, hscroll);
  SelectObject(dc, oldFont);
}

void CuiGridView::PaintHeadingCells(HDC dc, const RECT& band, int hscroll) const {
  RECT shifted = band;
  // The headings move sideways with the rows, while the box behind them and the line below them
  // stay in place.
  MoveRect(shifted, -hscroll, 0);
  ForEachCell(shifted, [&](int, const CuiListColumn& column, const RECT& cell, bool lineAfter) {
    RECT text = cell;
    DrawTextW(dc, column.m_caption.GetText(), -1, &text, CuiTheme::DrawTextFormat(column.m_nAlign & 3, false, 0));
    if (lineAfter) ColumnLineAfter(dc, cell);
  });
}

// ---- Icon grids ---------------------------------------------------------------------------

CuiButtonListView::CuiButtonListView(CuiScrollContainer* source, CuiTheme* theme, bool desktop)
    : CuiItemView(source, theme), m_bDesktop(desktop) {}

// Places the selectable items on a grid and stores their source indexes as text: u'\x1' between
// rows and u'\x2' between the places in a row. Layout reads that text back to compute the
// rectangles. Items that are not selectable take up no place.
void CuiButtonListView::Arrange(int columns, int rows) {
  std::vector<std::vector<int>> grid;
  int r = 0, c = 0, placed = 0;
  CuiListItem* item = nullptr;
  for (int i = 0; m_pSource->GetItem(i, item); ++i) {
    if (!item->IsSelectable()) continue;
    if (static_cast<int>(grid.size()) <= r) grid.resize(r + 1);
    // New places hold -1 until an item takes them, and places still at -1 are left out of the
    // text.
    if (static_cast<int>(grid[r].size()) <= c) grid[r].resize(c + 1, -1);
    grid[r][c] = i;
    ++placed;
    // Fill order 2 goes down each column first; other values go along the rows.
    if (m_nFillOrder == 2) {
      if (++r >= rows) r = 0, ++c;
    } else if (++c >= columns) {
      c = 0, ++r;
    }
  }
  // Balance the rows of a grid that is not full: a row holds at most one
  // more item than the row below it.
  if (placed < columns * rows && grid.size() >= 2 && m_nFillOrder != 2) {
    // Works from the bottom pair of rows upwards, moving the last item of the upper row to the
    // front of the lower one, which keeps the reading order. Seven items in three columns change
    // from 3, 3, 1 to 3, 2, 2. After the top pair it starts again at the bottom, and it stops at
    // the first pair that needs no move.
    for (size_t b = grid.size() - 1; b >= 1;) {
      if (grid[b - 1].size() < grid[b].size() + 2) break;
      grid[b].insert(grid[b].begin(), grid[b - 1].back());
      grid[b - 1].pop_back();
      b = b == 1 ? grid.size() - 1 : b - 1;
    }
  }
  m_placement.Empty();
  for (size_t i = 0; i < grid.size(); ++i) {
    if (i) m_placement.AppendChar(u'\x1');
    bool firstValue = true;
    for (int index : grid[i]) {
      if (index < 0) continue;
      if (!firstValue) m_placement.AppendChar(u'\x2');
      std::string digits = std::to_string(index);
      m_placement.Append(std::u16string(digits.begin(), digits.end()).c_str());
      firstValue = false;
    }
  }
}

void CuiButtonListView::Layout(const RECT& rect) {
  m_bLayoutDirty = false;
  m_rcView = m_rcItems = rect;
  m_pSource->PlaceScrollBar(0, m_rcItems);
  m_pSource->PlaceScrollBar(1, m_rcItems);
  if (m_nIconHeight == 0) m_nIconHeight = 32;
  if (m_nIconWidth == 0) m_nIconWidth = 32;
  // The reduction is taken from the set size, with 5 as the smallest: size 10 reduced by 2 gives
  // 8, and reduced by 7 still gives 5.
  if (!m_bDesktop && m_nCaptionReduction > 0 && m_pTheme) {
    // Smaller captions under the buttons; the size the owner set stays, so
    // a second layout does not shrink them again.
    constexpr int kDefaultSize = 10, kSmallestSize = 5;
    const int size = m_nFontSize ? m_nFontSize : kDefaultSize;
    m_pFont = m_pTheme->GetFont(std::max(kSmallestSize, size - m_nCaptionReduction), static_cast<DWORD>(m_nFontStyle));
  }
  if (m_nBoxHeight == 0) m_nBoxHeight = 70;
  if (m_nBoxWidth == 0) m_nBoxWidth = 70;
  const int bh = g_apiDPI.ScaleRound(m_nBoxHeight), bw = g_apiDPI.ScaleRound(m_nBoxWidth);
  // The label holds three lines of the presentation's font; the theme
  // measures, as it does for every list.
  SIZE size{};
  if (m_pTheme) m_pTheme->TextExtent(m_pFont, u"Wq", size);
  const int labelHeight = 3 * size.cy;
  const RECT margin = ScaledMargins();
  const int cellW = margin.left + margin.right + bw;
  // On the desktop the caption lies inside the box, so just the buttons need extra height for it.
  const int cellH = margin.top + margin.bottom + bh + (m_bDesktop ? 0 : labelHeight);
  const int w = Width(m_rcItems), h = Height(m_rcItems);
  // At least one column and one row, even when the area is smaller than a cell.
  const int columns = std::max(w / std::max(cellW, 1), 1), rows = std::max(h / std::max(cellH, 1), 1);
  m_nItemsPerPage = std::max(columns * rows, 1);
  Arrange(columns, rows);
  const std::vector<std::u16string> lines = CmDynArray::SplitFields(m_placement.GetText(), u'\x1');
  // An empty placement is counted as no rows, whatever splitting the empty text returns.
  const int placedRows = m_placement.IsEmpty() ? 0 : static_cast<int>(lines.size());
  const int vOffset = std::max((h - cellH * placedRows) / 2, 0);
  RECT content{0, 0, w, h};
  CuiListItem* item = nullptr;
  for (int i = 0; i < placedRows; ++i) {
    const std::vector<std::u16string> places = CmDynArray::SplitFields(lines[i], u'\x2');
    const int k = static_cast<int>(places.size());
    // Each row is centred by itself: three cells of 100 in an area of 400 start at 50. A row wider
    // than the area starts at 0 and is scrolled instead.
    const int hOffset = std::max((w - cellW * k) / 2, 0);
    for (int m = 0; m < k; ++m) {
      const int index = std::atoi(std::string(places[m].begin(), places[m].end()).c_str());
      if (!m_pSource->GetItem(index, item)) break;
      item->m_nGridColumn = static_cast<BYTE>(m), item->m_nGridRow = static_cast<BYTE>(i);
      item->m_nLabelHeight = labelHeight;
      // In content coordinates. Paint adds the area's origin and takes off the scroll position.
      item->m_rect = RECT{m * cellW + hOffset, i * cellH + vOffset, m * cellW + hOffset + cellW, i * cellH + vOffset + cellH};
      JoinRect(content, item->m_rect);
    }
  }
  m_nContentWidth = Width(content), m_nContentHeight = Height(content);
  // The content started out as the area itself and can only have grown, so neither range is
  // negative.
  m_pSource->SetScrollMax(0, m_nContentWidth - w);
  m_pSource->SetScrollMax(1, m_nContentHeight - h);
  m_pSource->SetPageStep(0, placedRows ? cellW : 0);
  m_pSource->SetPageStep(1, placedRows ? cellH : 0);
}

// With trimming on, drops the text up to the first equals sign and then up to the first closing
// bracket: "7=A)Open" is shown as "Open". Under buttons, a caption that holds an opening bracket
// after the first cut keeps its brackets, so "7=Print (all)" becomes "Print (all)".
void CuiButtonListView::ShownCaption(const WCHAR* caption, CstrBuf& out) const {
  std::u16string s(caption ? caption : u"");
  if (m_bTrimCaptions) {
    const size_t eq = s.find(u'=');
    if (eq != std::u16string::npos) s.erase(0, eq + 1);
    if (m_bDesktop || s.find(u'(') == std::u16string::npos) {
      const size_t close = s.find(u')');
      if (close != std::u16string::npos) s.erase(0, close + 1);
    }
  }
  out.SetText(s.c_str());
}

void CuiButtonListView::PaintItem(HDC dc, const RECT& rect, CuiListItem& item, bool selected) {
  const int bh = g_apiDPI.ScaleRound(m_nBoxHeight), bw = g_apiDPI.ScaleRound(m_nBoxWidth);
  const RECT margin = ScaledMargins();
  RECT box{rect.left + margin.left, rect.top + margin.top, rect.left + margin.left + bw, rect.top + margin.top + bh};
  COLORREF selBack, selFore;
  SelectionColours(selBack, selFore);
  RECT inner{};
  PaintTile(dc, box, selected, inner);
  CstrBuf caption;
  ShownCaption(item.m_text.GetText(), caption);
  // For the buttons the label lies below the box and has the height the layout reserved. The
  // desktop replaces it further down.
  RECT label{box.left, box.bottom + margin.bottom, box.right, box.bottom + margin.bottom + item.m_nLabelHeight};
  RECT imageArea = inner;
  int iw = g_apiDPI.Scale(m_nIconWidth), ih = g_apiDPI.Scale(m_nIconHeight);
  if (m_bDesktop) {
    // The caption inside the box takes only the lines it needs (three at
    // most), and the picture keeps clear of it: shrunk, in proportion, to
    // the room above when it is larger. A label of three lines always, as
    // the layout reserves it, pushed a 32-pixel picture into the caption.
    const LONG lineHeight = std::max(item.m_nLabelHeight / 3, 1);
    RECT full{inner.left, inner.bottom - item.m_nLabelHeight, inner.right, inner.bottom};
    // The text is wrapped in the space of three lines to count what it needs, and an empty caption
    // still counts as one line.
    const LONG lines = std::min<LONG>(CaptionLines(caption.GetText(), full), 3);
    label = RECT{inner.left, inner.bottom - lines * lineHeight, inner.right, inner.bottom};
    const int gap = g_apiDPI.ScaleRound(2);
    imageArea = RECT{inner.left + gap, inner.top + gap, inner.right - gap, label.top - gap};
    const int roomW = std::max<int>(imageArea.right - imageArea.left, 1);
    const int roomH = std::max<int>(imageArea.bottom - imageArea.top, 1);
    if (iw > roomW || ih > roomH) {
      // The tighter side sets the scale for both: 64 by 64 in a room of 48 by 24 gives 0.375 and a
      // picture of 24 by 24.
      const double scale = std::min(static_cast<double>(roomW) / iw, static_cast<double>(roomH) / ih);
      iw = std::max(1, static_cast<int>(iw * scale)), ih = std::max(1, static_cast<int>(ih * scale));
    }
  }
  RECT icon{0, 0, iw, ih};
  AlignBox(imageArea, icon, 5);
  if (item.m_image.IsLoaded()) item.m_image.Draw(dc, icon, CapiImage::kStretch, nullptr);
  // The selection's text colour belongs to the desktop, whose caption lies on the selected skin.
  // Under a button the caption lies outside the tile and keeps the normal colour.
  SetTextColor(dc, selected && m_bDesktop ? selFore : TextColour());
  DrawWrappedCentred(dc, caption.GetText(), label);
}

// Paints the tile behind an item and gives back the space inside its frame. A desktop item shows a
// skin just when selected, while a button always has one.
void CuiButtonListView::PaintTile(HDC dc, const RECT& box, bool selected, RECT& inner) {
  CuiDrawStyle style;
  style.m_rect = box;
  CuiStyleRenderer* renderer = nullptr;
  CuiSkin* skin = nullptr;
  if (m_bDesktop) {
    // The item skin of the theme's field style, untinted, in the selection's colours.
    renderer = m_pTheme->GetRenderer(m_pTheme->GetByte(THM_STYLE_FIELD));
    skin = renderer->Part(3);
    SelectionColours(style.m_crBack1, style.m_crFore);
  } else {
    // The alternate frame of the theme's button style, in the buttons'
    // colours; a selected button takes its copy tinted with the focus colour.
    renderer = m_pTheme->GetRenderer(m_pTheme->GetByte(THM_STYLE_BUTTON));
    skin = renderer->Part(1);
    style.m_crBack1 = m_pTheme->GetColor(THM_BUTTON_BACKCOLOR1);
    style.m_crBack2 = m_pTheme->GetColor(THM_BUTTON_BACKCOLOR2);
    style.m_crFore = m_pTheme->GetColor(THM_BUTTON_FORECOLOR);
    style.m_bBackFill = m_pTheme->GetByte(THM_BUTTON_BACKFILL);
    style.m_crHighlight = m_pTheme->GetColor(THM_FOCUSCOLOR);
    style.m_bBorderStyle = 2;  // the focused border from the tinted copy
  }
  // Needed even when nothing is painted, because PaintItem places the picture and the desktop
  // caption inside it.
  renderer->AdjustRect(skin, box, inner);
  if (!m_bDesktop || selected) renderer->Paint(skin, dc, style, selected ? static_cast<DWORD>(CuiStyleRenderer::kFocused) : 0);
}

LONG CuiButtonListView::CaptionLines(const WCHAR* text, const RECT& rect) {
  if (!text || !*text) return 1;
  CuiTextLayout layout;
  layout.Layout(text, FontHandle(), true, rect);
  return std::max<LONG>(layout.LineCount(), 1);
}

void CuiButtonListView::DrawWrappedCentred(HDC dc, const WCHAR* text, const RECT& rect) {
  // Word-wrapped to the cell's width, each line centred; lines that do not
  // fit the label's height are left out, and a word wider than the cell is
  // cut at both sides like a single line.
  CuiTextLayout layout;
  layout.Layout(text, FontHandle(), true, rect);
  const LONG lineHeight = std::max<LONG>(layout.LineHeight(), 1);
  for (LONG i = 0; i < layout.LineCount(); ++i) {
    const CuiTextLine* line = layout.GetLine(i);
    const CuiTextRun* first = line ? layout.GetRun(line->firstRun) : nullptr;
    const CuiTextRun* last = line ? layout.GetRun(line->lastRun) : nullptr;
    if (!first || !last) break;
    RECT r{rect.left, rect.top + static_cast<LONG>(i) * lineHeight, rect.right,
           rect.top + static_cast<LONG>(i + 1) * lineHeight};
    if (r.bottom > rect.bottom) break;
    // A line may consist of several runs, and the piece spans them all: a first run at offset 10
    // and a last one at 18 with length 4 make 12 characters. Blanks at both ends are then removed,
    // since they would push the centred text aside.
    std::u16string piece(layout.RunText(*first), static_cast<size_t>(last->offset + last->length - first->offset));
    while (!piece.empty() && piece.back() <= u' ') piece.pop_back();
    while (!piece.empty() && piece.front() <= u' ') piece.erase(0, 1);
    DrawTextW(dc, piece.c_str(), static_cast<int>(piece.size()), &r, DT_CENTER | DT_SINGLELINE);
  }
}

void CuiButtonListView::Paint(HDC dc, int selected, int hscroll, int vscroll, int focusedColumn) {
  (void)focusedColumn;
  PaintScope scope(dc, m_rcItems, TextColour());
  HGDIOBJ oldFont = SelectObject(dc, FontHandle());
  CuiListItem* item = nullptr;
  for (int i = 0; m_pSource->GetItem(i, item); ++i) {
    // The same test as in Arrange: items that fail it were not placed, so their rectangles mean
    // nothing here.
    if (!item->IsSelectable()) continue;
    // A copy, so that scrolling does not change the rectangle the layout stored.
    RECT r = item->m_rect;
    MoveRect(r, m_rcItems.left - hscroll, m_rcItems.top - vscroll);
    PaintItem(dc, r, *item, i == selected);
  }
  SelectObject(dc, oldFont);
}

// Chooses the view for a list style. A style outside the three named ones gets the plain grid, so
// the result is not null.
std::unique_ptr<CuiItemView> CreateItemView(int style, CuiScrollContainer* source, CuiTheme* theme) {
  switch (style) {
    case LISTSTYLE_IMAGETEXT: return std::make_unique<CuiImageListView>(source, theme);
    case LISTSTYLE_BUTTONS: return std::make_unique<CuiButtonListView>(source, theme);
    case LISTSTYLE_DESKTOP: return std::make_unique<CuiDesktopView>(source, theme);
    default: return std::make_unique<CuiGridView>(source, theme);
  }
}
