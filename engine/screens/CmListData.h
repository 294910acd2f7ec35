// The contents of every list-shaped prompt and of the runtime's pick lists:
// columns (CmListColumn), rows (CmListItem, CmListTreeItem), the owner
// interface through which the renderer reaches them, the lists' texts, and
// the renderer (CmPromptListData) that lays columns out in character cells and
// turns rows into padded lines for terminals, on the renderers' base
// (CmListData).
//
// Row texts hold cells separated by U+0002; a cell holds up to six sub-values
// separated by U+0003 (text, back colour 1, back colour 2, back fill, fore
// colour, font style). Lists hold at most kMaxRows rows and kMaxColumns columns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/CdynBuf.h"
#include "common/CmPropValue.h"
#include "common/CstrBuf.h"
#include "interfaces/CmListColumnRecord.h"
#include "platform/base/WinTypes.h"

class CapiMemDC;
class CmTextLayout;
class CmTheme;
struct CmThemeFont;

// The sub-value of a row's column value that a cell property keeps: 1 the
// text, 2 to 6 its colours, fill and font style; 0 for the edit mode, which
// is not kept.
int CellSubValue(int id);

// A column of a list: its record (the seam's fields) and what the renderer works out.
class CmListColumn : public CmListColumnRecord {
 public:
  CmListColumn() = default;
  ~CmListColumn() override = default;

  // Reads a column record of 22 fields separated by the mark (1, 2 or 3);
  // missing fields take their defaults. The width is kept as designed.
  void Parse(const WCHAR* text, WCHAR mark);
  // Column properties 72..96 (and 143, a whole record, on set); a terminal
  // reads and sets the width in cells.
  bool GetProperty(int id, bool terminal, CmPropValue& value) const;
  bool SetProperty(int id, bool terminal, const CmPropValue& value);
  // The width on this device: the design width times the display scale
  // (rounded), computed on every use so it is never scaled twice; -1 and 0 stay.
  int DeviceWidth() const;

  BYTE autoWidth = 1;  // set whenever the width is -1; only such columns are measured
  LONG cellWidth = 0;  // computed by the renderer
  LONG naturalWidth = 0;  // the renderer's width before the spare width is shared out
  LONG widestRows = 0;    // the rows whose cell gives an autosize column its natural width
  bool shown = true;   // computed by the renderer
};

class CmListItem {
 public:
  CmListItem() = default;
  virtual ~CmListItem() = default;

  // Tells this row from one made later in its place (an address may be
  // reused): a caller that lets a script run can find its row again after.
  const uint64_t serial = NextSerial();
  BYTE kind = 0;
  RECT rect = {0, 0, 0, 0};
  CstrBuf image;
  CstrBuf text;   // cells separated by U+0002
  CstrBuf value;  // the key
  CstrBuf tag;

 private:
  static uint64_t NextSerial();
};

class CmListTreeItem : public CmListItem {
 public:
  bool expanded = false;
  BYTE indent = 0;
  bool hidden = false;
};

// How a list renderer reaches its owner's columns and rows (0-based).
class CmListOwner {
 public:
  virtual ~CmListOwner() = default;
  virtual int GetColumnCount() = 0;
  virtual int GetRowCount() = 0;
  virtual bool GetColumn(int index, CmListColumn*& column) = 0;
  virtual bool GetRow(int index, CmListItem*& row) = 0;
};

// Columns and rows of one list, owned, within the list limits.
class CmListContent : public CmListOwner {
 public:
  static constexpr int kMaxRows = 10000;
  static constexpr int kMaxColumns = 200;

  explicit CmListContent(bool tree = false) : m_bTree(tree) {}
  bool IsTree() const { return m_bTree; }

  int GetColumnCount() override { return static_cast<int>(m_columns.size()); }
  int GetRowCount() override { return static_cast<int>(m_rows.size()); }
  bool GetColumn(int index, CmListColumn*& column) override;
  bool GetRow(int index, CmListItem*& row) override;

  // A new column or row at the end; null (and nothing changed) at the limit.
  CmListColumn* AddColumn();
  // A new row at the end, or before row `position` when that is a row.
  CmListItem* AddRow(int position = -1);
  // Every row taken out whole, the list left without rows; PutRow puts one
  // back before row `position` (or at the end), false at the limit. A re-sort
  // moves rows this way, so no part of a row is lost on the way.
  std::vector<std::unique_ptr<CmListItem>> TakeRows();
  bool PutRow(int position, std::unique_ptr<CmListItem> row);
  bool RemoveRow(int index);
  // Where the row of that serial is now (looked for at `hint` first), or -1
  // when the list no longer holds it.
  int FindRow(uint64_t serial, int hint);
  void Clear();
  void ClearRows() { m_rows.clear(); }
  void ClearColumns() { m_columns.clear(); }

  // The list-data text: rows "value U+0002 text" separated by U+0001, then
  // U+0004 and the column records (mark U+0002) separated by U+0001. Rows
  // and columns beyond the limits are refused; false when any was.
  bool ParseListText(const WCHAR* text);
  void WriteListText(CstrBuf& out);
  // The column-and-row block of the screen-command stream.
  bool WriteBlock(CbyteBuf& out);

 private:
  bool m_bTree;
  std::vector<std::unique_ptr<CmListColumn>> m_columns;
  std::vector<std::unique_ptr<CmListItem>> m_rows;
};

// What every list renderer keeps of its list and offers its owner: the owner
// it reads columns and rows from, the column that absorbs spare width, the
// grid and heading settings, and the operations that lay a list out and turn
// its rows into text. The base's operations do nothing; the terminal renderer
// below gives them their work.
class CmListData {
 public:
  explicit CmListData(CmListOwner* owner) : m_pOwner(owner) {}
  virtual ~CmListData() = default;

  virtual void SetTextLayout(CmTextLayout*) {}
  // Shown flags and cell widths for a total width in cells.
  virtual void LayoutColumns(int) {}
  // One row as one line of padded cells.
  virtual void FormatRow(int, CstrBuf&) {}
  virtual void FormatHeader(CstrBuf&) {}
  // One screen line of a row; true when the row needs a further line, whose
  // cells the carry then holds.
  virtual bool FormatRowLines(int, CstrBuf&, CdynBuf&) { return false; }
  // The bounds of the rows in pixels, the heading's strip taken off the top
  // when the heading is shown; the columns are laid out for the width.
  virtual void SetBounds(const RECT&) {}
  // The rows from the scroll (in pixels) and the heading, drawn with the
  // list's font, each line from `skip` cells on.
  virtual void DrawRows(CapiMemDC&, int, int, int) {}
  virtual void DrawHeader(CapiMemDC&, int) {}
  // The kind of renderer asked about: only the character-cell renderer is
  // of kTextKind.
  static constexpr int kTextKind = 5;
  virtual bool IsKind(int) const { return false; }

  BYTE gridLines = 0;  // bit 0x04: columns separated by '|'
  bool headingVisible = false;
  int extendColumn = -1;  // 1-based; -1 the last shown column
  COLORREF textColour = 1;  // 1: not set (the context's colour stays)
  int GetUsedWidth() const { return m_nUsedWidth; }
  const RECT& GetBounds() const { return m_bounds; }
  const RECT& GetHeaderRect() const { return m_header; }
  int GetRowHeight() const { return m_nRowHeight; }

 protected:
  CmListOwner* m_pOwner;
  CmTheme* m_pTheme = nullptr;
  const CmThemeFont* m_pFont = nullptr;  // the theme's font of size and style 0
  RECT m_bounds = {0, 0, 0, 0};
  RECT m_header = {0, 0, 0, 0};
  int m_nRowHeight = 0;
  int m_nUsedWidth = 0;
};

// The renderer of a list for character terminals.
class CmPromptListData : public CmListData {
 public:
  // With a theme, the list is drawn in the theme's font of size and style 0.
  CmPromptListData(CmListOwner* owner, CmTheme* theme);

  // No column is laid out wider than this many cells, whatever its width or
  // its longest cell, so one row's line stays bounded.
  static constexpr int kMaxCellWidth = 1024;

  void SetTextLayout(CmTextLayout* layout) override { m_pLayout = layout; }
  void LayoutColumns(int width) override;
  // After the last layout only a row was added, or one empty cell of a row
  // filled (`column`, 0-based; -1 the whole row): the autosize columns are
  // widened by those cells alone, giving what a whole layout would. False when
  // the columns changed since the last layout (or there was none): the whole
  // layout is then owed.
  bool WidenForRow(int row, int column = -1);
  // A row is about to be taken out (or the cell of `column` replaced, when it
  // is not -1): true when the layout stays what a whole layout would give
  // without its cells (none was the last of a column's widest), false when the
  // whole layout is owed.
  bool ForgetRow(int row, int column = -1);
  void FormatRow(int row, CstrBuf& out) override;
  void FormatHeader(CstrBuf& out) override;
  bool FormatRowLines(int row, CstrBuf& out, CdynBuf& carry) override;
  void SetBounds(const RECT& rect) override;
  void DrawRows(CapiMemDC& dc, int unused, int skip, int scroll) override;
  void DrawHeader(CapiMemDC& dc, int skip) override;
  bool IsKind(int kind) const override { return kind == kTextKind; }
  // The first line of a cell wrapped at a width.
  static void WrapCellText(const WCHAR* text, CstrBuf& firstLine, int width);

  int GetTotalWidth() const { return m_nTotalWidth; }

 private:
  void PrepareCell(const CmListColumn& column, CstrBuf& cell);
  // The autosize columns made wide enough for a row's cells (only the one of
  // `column` when it is not -1).
  void MeasureRowCells(int row, int column = -1);
  // The width an autosize column's cell asks for, as a layout measures it.
  int CellNaturalWidth(const CmListColumn& column, const std::u16string& text);
  // What a column is laid out at before its rows are measured: its caption's width.
  static int CaptionWidth(const CmListColumn& column);
  // Every shown column at its natural width, the width left over given to
  // the extend column.
  void ShareSpareWidth();
  WCHAR Separator() const { return (gridLines & 0x04) ? u'|' : u' '; }
  // Width and alignment of a column in the header and in check-box cells.
  int HeaderWidth(const CmListColumn& column, int& align);
  void Pad(const WCHAR* text, int width, int align, CstrBuf& out);
  // The list's font selected, the background left as it is, the text colour
  // set; false without a font.
  bool PrepareContext(CapiMemDC& dc);
  // A formatted line from `skip` cells on, within the total width, drawn
  // into a rectangle.
  void DrawLine(CapiMemDC& dc, const CstrBuf& line, int skip, RECT rect);

  CmTextLayout* m_pLayout = nullptr;
  int m_nLastShown = 0;
  int m_nTotalWidth = 0;
  int m_nLaidColumns = -1;  // the column count of the last layout; -1 before the first
};
