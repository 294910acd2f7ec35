// Item presentations: the objects that lay out and paint a list control's
// heading and items. They read the control's columns, rows and items and set
// its scroll bars up through the control's CuiScrollContainer side.
//
// The owner (a list control) keeps items, columns, rows, selection and its two
// scroll bars; it calls Layout when its field rectangle or its data changed,
// PaintHeader and Paint from its own paint, and HitHeader for pen taps. Item
// hit testing and keyboard movement stay with the owner, which reads the item
// rectangles, row positions and page size the layout leaves behind.
//
// Presentations by view style: 1 CuiGridView (and CuiListBoxView), 2
// CuiImageListView, 3 CuiButtonListView, 4 CuiDesktopView; CuiMultiListView
// answers no style. UI thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/controls/CuiListRecords.h"
#include "client/controls/CuiScrollContainer.h"
#include "client/ui/CuiIconStrip.h"
#include "client/ui/CuiSkin.h"

class CuiItemView {
 public:
  CuiItemView(CuiScrollContainer* source, CuiTheme* theme);
  CuiItemView(const CuiItemView&) = delete;
  CuiItemView& operator=(const CuiItemView&) = delete;
  virtual ~CuiItemView() = default;

  virtual bool HitHeader(POINT p) const { (void)p; return false; }
  // focusedColumn -1: none (only the data grid's cell has one).
  virtual void Paint(HDC dc, int selected, int hscroll, int vscroll, int focusedColumn) {
    (void)dc, (void)selected, (void)hscroll, (void)vscroll, (void)focusedColumn;
  }
  virtual void PaintHeader(HDC dc, int hscroll) { (void)dc, (void)hscroll; }
  virtual void Layout(const RECT& rect) { (void)rect; }
  virtual bool IsViewStyle(int code) const { (void)code; return false; }

  // The image of an image cell through the named image cache.
  CuiNamedImage* FindImage(CuiListCell& cell, const WCHAR* name);
  size_t CachedImages() const { return m_images.size(); }
  // A stored image arrived: the cache entries of that name (any case) take
  // the source's new picture; false when none names it or nothing came.
  bool ReloadNamedImage(const WCHAR* name);
  // The selection draw style of the theme by the selection style number.
  void SelectionColours(COLORREF& back, COLORREF& fore) const;
  // The presentation's font for its size and style (0 size: the theme's).
  void SetFont(int size, int style);
  HFONT FontHandle() const { return m_pFont ? m_pFont->GetHandle() : nullptr; }
  int LineHeight() const { return m_pFont ? m_pFont->m_nLineHeight : 16; }

  // ---- Settings the owners write ----
  COLORREF m_crAlt = kColorUnset;
  RECT m_rcView{};   // the rectangle of the last layout
  RECT m_rcItems{};  // less the header
  int m_nFillColumn = -1;
  CuiFont* m_pFont = nullptr;
  int m_nFontSize = 0, m_nFontStyle = 0;
  COLORREF m_crText = kColorUnset, m_crGrid = kColorUnset;
  int m_nGridLines = 0;
  RECT m_rcHeader{};
  COLORREF m_crHeadBack1 = kColorUnset, m_crHeadBack2 = kColorUnset, m_crHeadFore = kColorUnset;
  int m_nHeadFill = 0;
  int m_nHeadPadding = -1;
  bool m_bHeadVisible = false;
  int m_nIconHeight = 0, m_nIconWidth = 0;
  CstrBuf m_placement;  // icon grids: one attribute per grid row, item indexes as values
  int m_nContentHeight = 0, m_nContentWidth = 0;
  int m_nMarginLeft = 3, m_nMarginTop = 3, m_nMarginRight = 3, m_nMarginBottom = 3;
  // Icon grids: captions lose their leading keys ("1=", "A)").
  bool m_bTrimCaptions = false;
  int m_nBoxHeight = 0, m_nBoxWidth = 0;
  int m_nFillOrder = 0;
  RECT m_rcInsets{};
  int m_nItemsPerPage = 0;
  bool m_bLayoutDirty = true;
  int m_nRowHeight = 0, m_nRowSpacing = 0;
  bool m_bHighlight = true;
  // The button grid's captions: the font size (10 for 0) less this, at
  // least 5; below 1 keeps the font.
  int m_nCaptionReduction = 0;
  // The theme's selection colours the selected element takes: of the lists
  // (0), of the menus (1) or of the list window (2).
  enum : int { kSelectList = 0, kSelectMenu = 1, kSelectListWindow = 2 };
  int m_nSelectionStyle = kSelectList;
  int m_nColumnGap = 0;
  int m_nFirstVisible = 0;
  int m_nScrollBars = 0;
  int m_nOverflow = 0;

 protected:
  // The cell margins at the display's scale (left, top, right, bottom).
  RECT ScaledMargins() const;
  // The column that takes the spare width: the fill column when set and not
  // past the last shown one, else the last shown one.
  int FillColumn(int lastShown) const;
  // The same for a grid, where a hidden fill column hands the width to the
  // nearest shown column before it (after it when none is), so that no
  // empty strip is left at the grid's right.
  int GridFillColumn(int lastShown) const;
  // Text colour with the theme's list colour for unset.
  COLORREF TextColour() const;
  // The heading filled in its first colour (the theme's when the owner set
  // none), its text colour readable on it.
  void PaintHeaderBox(HDC dc) const;

  CuiScrollContainer* m_pSource;
  CuiTheme* m_pTheme;
  std::vector<std::unique_ptr<CuiNamedImage>> m_images;
};

// ---- Row presentations: rows of cells whose heights may differ -----------------------
class CuiListBoxView : public CuiItemView {
 public:
  CuiListBoxView(CuiScrollContainer* source, CuiTheme* theme, int controlType);
  bool HitHeader(POINT p) const override;
  void Paint(HDC dc, int selected, int hscroll, int vscroll, int focusedColumn) override;
  void PaintHeader(HDC dc, int hscroll) override;
  void Layout(const RECT& rect) override;
  bool IsViewStyle(int code) const override { return code == 1; }
  // One row's cells in a rectangle of its own (a combo box's field shows its
  // current row this way), in the view's font and text colour.
  void PaintSingleRow(HDC dc, const RECT& rect, int index);

 protected:
  virtual CuiListRow* RowAt(int index) const;
  virtual void MeasureRows(int rowExtra, int& total);
  // One row's cells measured; its top is the running total, which grows.
  void MeasureRow(CuiListRow& row, int rowExtra, int& total);
  // The height the empty cells of columns `from` to `cells` - 1 give a row;
  // they widen autosized columns as a measure of each would.
  int EmptyTailHeight(int from, int cells);
  virtual void PaintCells(HDC dc, const RECT& row, int index, CuiListRow& r, bool selected);
  // The cells of a row, the first shown one moved right by `indent` pixels.
  void PaintIndentedCells(HDC dc, const RECT& row, CuiListRow& r, bool selected, int indent);
  // Columns prepared, header placed, bars placed, rows measured, columns spread.
  void LayoutRows(const RECT& rect, int extraFirstWidth);
  int m_nControlType;
  CuiIconStrip m_check;
  int m_nWidestIndent = 0;
  std::vector<std::pair<int, int>> m_emptyTails;  // per first empty column: cells, height
};

class CuiMultiListView : public CuiListBoxView {
 public:
  CuiMultiListView(CuiScrollContainer* source, CuiTheme* theme);
  bool IsViewStyle(int code) const override { (void)code; return false; }
  bool HasChildren(int index, int level) const;
  int NextSibling(int index, int level) const;
  int RowTop(int index) const;
  int RowHeightAt(int index) const;
  int RowHeight(const CuiListRow* row) const;
  bool ExpanderRect(int index, RECT& out) const;

 protected:
  CuiListRow* RowAt(int index) const override;
  void MeasureRows(int rowExtra, int& total) override;
  void PaintCells(HDC dc, const RECT& row, int index, CuiListRow& r, bool selected) override;
  void DrawExpander(HDC dc, const RECT& row, int index, const CuiTreeRow& r, bool selected);
};

// ---- Grid presentations: items as rows of cells of equal height --------------------

// A cell of a grid row as the grid paints it: its text and the look it sets
// itself; what it leaves unset is its column's.
struct CuiGridCell {
  std::u16string text;
  std::optional<COLORREF> back, fore;
  std::optional<LONG> style;
};

class CuiGridView : public CuiItemView {
 public:
  CuiGridView(CuiScrollContainer* source, CuiTheme* theme, bool imageList = false);
  bool HitHeader(POINT p) const override;
  // A focused column (the data grid's current cell) paints the selected row
  // plainly and frames that cell in the tinted skin's border.
  void Paint(HDC dc, int selected, int hscroll, int vscroll, int focusedColumn) override;
  void PaintHeader(HDC dc, int hscroll) override;
  void Layout(const RECT& rect) override;
  bool IsViewStyle(int code) const override { return code == (m_bImageList ? 2 : 1); }
  // A column's horizontal extent inside a row rectangle; false for -1.
  bool ColumnRect(const RECT& rect, RECT& out, int column) const;
  // The text of a cell by the column's text rules.
  static void CellText(const CuiListColumn& column, const WCHAR* value, CstrBuf& out);
  // A grid line in the grid colour: style 4 a vertical line through the
  // middle of the rectangle, style 8 a horizontal line along its bottom.
  void DrawSeparator(HDC dc, const RECT& rect, int style) const;
  // The cells of a row: an item's marked text (list view, image list, list
  // window) or a row's cells (data grid); false past the last row. `item`
  // is the item, null for a row of cells.
  bool RowCells(int index, std::vector<CuiGridCell>& cells, CuiListItem*& item) const;
  // The captions of the shown columns across a heading band scrolled by
  // `hscroll`, with a line between columns when the grid lines ask for
  // vertical lines; in the font and colour the context holds.
  void PaintHeadingCells(HDC dc, const RECT& band, int hscroll) const;

 protected:
  // The renderer of the theme's field style, whose part 3 is the rows' skin
  // and whose part 1 has the tinted copy that frames the focused cell.
  static constexpr int kRowSkin = 3, kFocusSkin = 1;
  CuiStyleRenderer* RowRenderer() const;
  void PaintRow(HDC dc, const RECT& row, CuiListItem* item, const std::vector<CuiGridCell>& cells, bool highlighted);
  void PaintItemImage(HDC dc, const RECT& row, CuiListItem& item) const;
  void PaintFocusBorder(HDC dc, const RECT& row, int column) const;
  // Where the first shown column's cell starts in a band whose left edge is
  // `left`: after the skin's left inset, and the image list's picture.
  int CellsLeft(int left) const;
  // The shown columns' cells across a band, left to right:
  // f(index, column, cell, lineAfter); lineAfter is false for the last one.
  template <class F>
  void ForEachCell(const RECT& band, F&& f) const;
  // A line after a cell (between it and the next shown one) when the grid
  // lines ask for vertical lines.
  void ColumnLineAfter(HDC dc, const RECT& cell) const;
  // The cell widened by its half of the gaps on both sides: what a cell's
  // fill and the focused cell's border cover.
  RECT CellBand(const RECT& cell) const;
  // Left to right, the x offsets of the shown columns from `inset`; the
  // content width follows the last of them.
  void PlaceColumns(int inset);
  bool m_bImageList;
};

class CuiImageListView : public CuiGridView {
 public:
  CuiImageListView(CuiScrollContainer* source, CuiTheme* theme) : CuiGridView(source, theme, true) {}
};

// ---- Icon grids: items in equal cells on a centred grid ----------------------------
class CuiButtonListView : public CuiItemView {
 public:
  CuiButtonListView(CuiScrollContainer* source, CuiTheme* theme, bool desktop = false);
  void Paint(HDC dc, int selected, int hscroll, int vscroll, int focusedColumn) override;
  void Layout(const RECT& rect) override;
  bool IsViewStyle(int code) const override { return code == (m_bDesktop ? 4 : 3); }
  // Places the items on a grid of columns x rows (the placement text).
  void Arrange(int columns, int rows);
  // The caption as shown (leading keys stripped when trimming is on).
  void ShownCaption(const WCHAR* caption, CstrBuf& out) const;

 protected:
  void PaintItem(HDC dc, const RECT& rect, CuiListItem& item, bool selected);
  // The tile behind an item: the button grid's button skin (its tinted copy
  // when selected), the desktop's item skin behind the selected item only.
  // `inner`: the room the skin leaves inside the box.
  void PaintTile(HDC dc, const RECT& box, bool selected, RECT& inner);
  void DrawWrappedCentred(HDC dc, const WCHAR* text, const RECT& rect);
  // The lines the caption takes wrapped to the width (at least 1).
  LONG CaptionLines(const WCHAR* text, const RECT& rect);
  bool m_bDesktop;
};

class CuiDesktopView : public CuiButtonListView {
 public:
  CuiDesktopView(CuiScrollContainer* source, CuiTheme* theme) : CuiButtonListView(source, theme, true) {}
};

// The presentation for a list view style: 2 image list, 3 buttons, 4 desktop,
// any other value the text grid.
std::unique_ptr<CuiItemView> CreateItemView(int style, CuiScrollContainer* source, CuiTheme* theme);
