// The records every client list shares: columns (caption, look and sizing
// rules), cells (text and look), named images (the image cache of a
// presentation), rows of cells (flat and tree) and the items of the item
// lists (list view, image list, icon grids).
//
// Records arrive as marked texts inside the screen stream: a column record is
// fields separated by marks up to a separator code (3 inside a list block, 1
// for PROP_LIST_SETCOLUMN); a row text is cells separated by U+0002 with each
// cell's fields separated by U+0003. Missing fields take their defaults and
// fields beyond those known are ignored, so no text is refused.
// UI thread only.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "client/ui/CuiTheme.h"
#include "common/CdynBuf.h"
#include "common/CmFormat.h"
#include "common/CstrBuf.h"
#include "common/gdi/CapiImage.h"
#include "interfaces/ScreenWire.h"

class CuiIconStrip;

// Column styles the painters tell apart (others paint as text).
enum : BYTE { kColumnText = 0, kColumnCheck = 1, kColumnImage = 4 };

// Places a box in a cell by a THEME_ALIGN value.
void AlignBox(const RECT& cell, RECT& box, int alignment);

class CuiListCell;

class CuiListColumn {
 public:
  CuiListColumn();
  virtual ~CuiListColumn() = default;
  // Reads a column record; separator code 3 (list block) or 1 (a whole
  // column set by property).
  void Parse(const WCHAR* text, WCHAR separator);
  // A column property (ids 72 to 96 and 143); false for other ids.
  bool SetProperty(int id, const CmPropValue& value);
  // Effective font, autosize, shown flag, width and heading height for a
  // layout with the list's font size and style.
  void Prepare(CuiTheme& theme, int listFontSize, int listFontStyle);
  // The cell rectangle inside a row (grid lines drawn by flags 2 and 4,
  // paddings by flags 1 top, 2 bottom, 4 left, 8 right).
  void CellRect(HDC dc, const RECT& row, RECT& out, int gridFlags, bool firstShown, int paddingFlags) const;
  void PaintHeading(HDC dc, const RECT& heading, int hscroll, int gridFlags, bool firstShown) const;
  void PaintBackground(HDC dc, const RECT& row) const;
  bool HasColour() const { return m_crBack1 != kColorUnset || m_crBack2 != kColorUnset; }
  // The text a cell of this column shows for its value: trimmed, with the
  // implied decimals and the column's format applied; lives in `out`.
  const WCHAR* ShowText(const WCHAR* value, CstrBuf& out) const;

  CstrBuf m_caption, m_format;
  mutable CstrBuf m_scratch;  // shown text of a cell
  mutable std::unique_ptr<CmFormat> m_pFormatter;  // made at the first formatted cell
  BYTE m_nAlign = 0;
  BYTE m_nEffAutosize = 1;
  BYTE m_nBackFill = 0, m_nDecimals = 0;
  BYTE m_nEffFontSize = 0, m_nEffFontStyle = 0;
  int m_nHeadingHeight = 0;
  int m_nImageHeight = 16, m_nImageWidth = 16;
  int m_nX = 0, m_nSpacing = 0;
  BYTE m_nStyle = kColumnText;
  int m_nWidth = 0;
  COLORREF m_crBack1 = kColorUnset, m_crBack2 = kColorUnset, m_crFore = kColorUnset;
  bool m_bDisplayOnly = false, m_bTrim = false, m_bShown = true;
  int m_nPadLeft = 2, m_nPadTop = 2, m_nPadRight = 2, m_nPadBottom = 2;
  CuiFont* m_pFont = nullptr;
  BYTE m_nAutosize = 1;
  BYTE m_nFontSize = 0, m_nFontStyle = 0;
  int m_nDesignWidth = -1;
  bool m_bVisible = true;
};

class CuiListCell {
 public:
  virtual ~CuiListCell() = default;
  // Reads the cell (its fields separated by 3) from a row reader standing
  // at it with separator 2.
  void Read(CdynBuf& row);
  // Ids 62 to 68; false for others.
  bool SetProperty(int id, const CmPropValue& value);
  // The text as the column shows it (trimmed, implied decimals).
  const WCHAR* ShownText(const CuiListColumn& column) const;
  // Font for the cell; raises the row height and an autosized column's width.
  void Measure(CuiTheme& theme, int& rowHeight, CuiListColumn& column);
  // In the cell's, else the column's, else the presentation's colour (the
  // one the context holds).
  void PaintText(HDC dc, CuiTheme& theme, const CuiListColumn& column, const RECT& cell, bool selected) const;
  void PaintCheck(HDC dc, CuiTheme& theme, const CuiListColumn& column, const RECT& cell, CuiIconStrip* check) const;
  void PaintImage(HDC dc, const CuiListColumn& column, const RECT& cell, CapiImage* image) const;

  CuiFont* m_pFont = nullptr;
  CstrBuf m_text;
  BYTE m_nBackFill = 0, m_nFontSize = 0, m_nFontStyle = 0, m_nNinth = 0;
  int m_nImageIndex = -1;  // the presentation's image cache entry, -1 not looked up
  COLORREF m_crBack1 = kColorUnset, m_crBack2 = kColorUnset, m_crFore = kColorUnset;
};

class CuiNamedImage {
 public:
  virtual ~CuiNamedImage() = default;
  bool NameEquals(const WCHAR* name) const;
  void SetName(const WCHAR* name) { m_name.SetText(name ? name : u""); }
  CapiImage m_image;
  CstrBuf m_name;
};

// A row has one cell per column, but only the cells its text holds (and those
// set since) are made: the cells after them read as one shared empty cell.
// A block of many empty rows under many columns then costs memory in
// proportion to its bytes, not to rows times columns.
class CuiListRow {
 public:
  explicit CuiListRow(int cells);
  virtual ~CuiListRow() = default;
  // Reads the cells from a reader over a row text; extra cells are ignored,
  // missing ones keep their defaults.
  virtual void Read(CdynBuf& reader);
  // The cell to read or paint; a cell not made is the shared empty one, which
  // must not be changed (EditCell gives a cell to change).
  CuiListCell* Cell(int i) const {
    if (i < 0 || i >= m_nCells) return nullptr;
    return i < static_cast<int>(m_cells.size()) ? m_cells[i].get() : &EmptyCell();
  }
  // The cell to change: made, with those before it, when it was not yet.
  CuiListCell* EditCell(int i);
  int CellCount() const { return m_nCells; }
  int MadeCells() const { return static_cast<int>(m_cells.size()); }
  // More columns: the row has as many cells (made when first changed).
  void GrowCells(int cells) { m_nCells = std::max(m_nCells, cells); }
  void ReadText(const WCHAR* text);

  int m_nTop = 0;
  int m_nHeight = 0;

  // The one cell every row's cells without text read as.
  static CuiListCell& EmptyCell();

 private:
  int m_nCells = 0;
  std::vector<std::unique_ptr<CuiListCell>> m_cells;  // the first cells, made
};

class CuiTreeRow : public CuiListRow {
 public:
  explicit CuiTreeRow(int cells) : CuiListRow(cells) {}
  BYTE m_nLevel = 0;
  bool m_bExpanded = false;
  int m_nIndent = 0;
  bool m_bHidden = false;
};

class CuiListItem {
 public:
  virtual ~CuiListItem() = default;
  int m_nLabelHeight = 0;
  BYTE m_nKind = 0;  // 0 to 2 shown and selectable, 3 and above neither
  BYTE m_nGridColumn = 0, m_nGridRow = 0;
  RECT m_rect{};
  CapiImage m_image;
  CstrBuf m_imageName, m_text, m_text2, m_text3;
  bool IsSelectable() const { return m_nKind < 3; }
};

// The built-in image of an item without a name of its own (710 plain, 711
// and 712 for the states 1 and 2); false when the program lacks it.
bool LoadDefaultItemImage(CapiImage& image, int kind);
