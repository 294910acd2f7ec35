/*
 * Reads column, cell and row records from marked texts, then measures and paints them. A row cuts
 * its text into cells and each cell cuts its own part into fields. For a layout the column is
 * prepared first, which sets its font and starting width; measuring its cells afterwards can only
 * raise that width and the row height. Painting takes the cell rectangle and the shown text from
 * the column. Cells of one column share its scratch buffer and formatter, so a shown text lasts
 * only until the next one is asked for.
 */
#include "client/controls/CuiListRecords.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "client/ui/CuiIconStrip.h"
#include "common/gdi/CapiDPI.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Resource.h"

using namespace ScreenWire;

namespace {

// A property value as text (numbers written in decimal).
std::u16string ValueText(const CmPropValue& v) {
  // Both text types yield their text, a null pointer counting as empty. Any other type goes
  // through GetLong, so the number 12 becomes the text 12.
  if (v.GetType() == CmPropValue::kText || v.GetType() == CmPropValue::kText30) return v.GetText() ? std::u16string(v.GetText()) : std::u16string();
  std::string digits = std::to_string(v.GetLong());
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

// Only the size of the box matters on entry, as its position is replaced. Values 0 to 2 lie at the
// top, 4 to 6 in the middle and 8 to 10 at the bottom, each group running left, centre, right.
// With a 100 by 20 cell at the origin, a 16 by 16 box and alignment 5, the spare space is 84 and
// 4, so the box moves to 42, 2. A box larger than its cell has negative spare space and sticks out
// evenly when centred.
void AlignBox(const RECT& cell, RECT& box, int alignment) {
  const int w = box.right - box.left, h = box.bottom - box.top;
  box = RECT{cell.left, cell.top, cell.left + w, cell.top + h};
  const int spareW = (cell.right - cell.left) - w, spareH = (cell.bottom - cell.top) - h;
  int dx = 0, dy = 0;
  if (alignment == 1 || alignment == 5 || alignment == 9) dx = spareW / 2;
  if (alignment == 2 || alignment == 6 || alignment == 10) dx = spareW;
  if (alignment >= 8 && alignment <= 10) dy = spareH;
  if (alignment >= 4 && alignment <= 6) dy = spareH / 2;
  box.left += dx, box.right += dx, box.top += dy, box.bottom += dy;
}

// ---- Columns ----------------------------------------------------------------------

namespace {
// A column's design width as sent: -1 (also as 16 bits, 0xFFFF) means no
// fixed width; anything else is cut to what a 16-bit position can hold, so
// the columns after it still have a place.
int DesignWidthOf(LONG n) {
  if (n == -1 || n == 0xFFFF) return -1;
  // The unsigned cast turns other negative widths into huge numbers, so -5 ends as 0x7FFF just
  // like a width that is too large. Zero passes through, and Prepare takes it as a hidden column.
  return static_cast<int>(std::min<DWORD>(static_cast<DWORD>(n), 0x7FFF));
}
}  // namespace

CuiListColumn::CuiListColumn() = default;

// The fields are read by position, so the order of these calls is the record format and must not
// change. Each field read is overwritten, with its default where the text ends early, so a short
// record also resets what an earlier one had set. The effective font, the width and the heading
// height are not touched here and stay old until Prepare runs.
void CuiListColumn::Parse(const WCHAR* text, WCHAR separator) {
  CdynBuf r(text ? text : u"", separator);
  m_caption.SetText(r.Next(u""));
  m_nAlign = r.NextByte(0);
  m_nDesignWidth = DesignWidthOf(r.NextLong(-1));
  m_nAutosize = r.NextByte(1);
  m_bTrim = r.NextLong(0) != 0;
  m_nDecimals = r.NextByte(0);
  m_format.SetText(r.Next(u""));
  m_nBackFill = r.NextByte(0);
  m_crBack1 = r.NextHex(kColorUnset);
  m_crBack2 = r.NextHex(kColorUnset);
  m_crFore = r.NextHex(kColorUnset);
  m_nStyle = r.NextByte(0);
  m_bDisplayOnly = r.NextLong(0) != 0;
  m_bVisible = r.NextLong(1) != 0;
  m_nImageHeight = r.NextLong(16);
  m_nImageWidth = r.NextLong(16);
  m_nPadBottom = r.NextLong(2);
  m_nPadLeft = r.NextLong(2);
  m_nPadRight = r.NextLong(2);
  m_nPadTop = r.NextLong(2);
  m_nFontStyle = r.NextByte(0);
  m_nFontSize = r.NextByte(0);
}

// The value is taken both as a number and as text before the switch, and each case uses the form
// it needs. Only the record's own settings change here; the derived width, font and shown flag
// follow at the next Prepare.
bool CuiListColumn::SetProperty(int id, const CmPropValue& v) {
  const LONG n = v.GetLong();
  const std::u16string text = ValueText(v);
  switch (id) {
    case PROP_COLUMN_ALIGN: m_nAlign = static_cast<BYTE>(n); break;
    case PROP_COLUMN_AUTOSIZE: m_nAutosize = static_cast<BYTE>(n); break;
    case PROP_COLUMN_BACKCOLOR1: m_crBack1 = static_cast<COLORREF>(n); break;
    case PROP_COLUMN_BACKCOLOR2: m_crBack2 = static_cast<COLORREF>(n); break;
    case PROP_COLUMN_BACKFILL: m_nBackFill = static_cast<BYTE>(n); break;
    case PROP_COLUMN_CAPTION: m_caption.SetText(text.c_str()); break;
    case PROP_COLUMN_DECIMALS: m_nDecimals = static_cast<BYTE>(n); break;
    case PROP_COLUMN_DISPLAYONLY: m_bDisplayOnly = n != 0; break;
    case PROP_COLUMN_FONTSIZE: m_nFontSize = static_cast<BYTE>(n); break;
    case PROP_COLUMN_FONTSTYLE: m_nFontStyle = static_cast<BYTE>(n); break;
    case PROP_COLUMN_FORECOLOR: m_crFore = static_cast<COLORREF>(n); break;
    case PROP_COLUMN_FORMAT: m_format.SetText(text.c_str()); break;
    // The id is accepted without any effect, so the caller still gets true for it.
    case PROP_COLUMN_GRIDSTYLE: break;
    case PROP_COLUMN_IMAGESIZE: {
      // The text is width, a small x, then height: 24x16 gives width 24 and height 16. Without the
      // x both sizes stay as they were.
      const size_t x = text.find(u'x');
      if (x != std::u16string::npos) {
        m_nImageWidth = std::atoi(std::string(text.begin(), text.begin() + x).c_str());
        m_nImageHeight = std::atoi(std::string(text.begin() + x + 1, text.end()).c_str());
      }
      break;
    }
    case PROP_COLUMN_IMAGEHEIGHT: m_nImageHeight = n; break;
    case PROP_COLUMN_IMAGEWIDTH: m_nImageWidth = n; break;
    case PROP_COLUMN_LISTSTYLE: m_nStyle = static_cast<BYTE>(n); break;
    case PROP_COLUMN_PADDING: {
      CdynBuf r(text.c_str(), u',');
      // The order here is left, top, right, bottom, unlike the bottom, left, right, top of a
      // column record. The current paddings serve as defaults, so a text of 4,1 changes left and
      // top and keeps the other two.
      m_nPadLeft = r.NextLong(m_nPadLeft), m_nPadTop = r.NextLong(m_nPadTop);
      m_nPadRight = r.NextLong(m_nPadRight), m_nPadBottom = r.NextLong(m_nPadBottom);
      break;
    }
    case PROP_COLUMN_PADBOTTOM: m_nPadBottom = n; break;
    case PROP_COLUMN_PADLEFT: m_nPadLeft = n; break;
    case PROP_COLUMN_PADRIGHT: m_nPadRight = n; break;
    case PROP_COLUMN_PADTOP: m_nPadTop = n; break;
    case PROP_COLUMN_TRIMSPACES: m_bTrim = n != 0; break;
    case PROP_COLUMN_VISIBLE: m_bVisible = n != 0; break;
    case PROP_COLUMN_WIDTH: m_nDesignWidth = DesignWidthOf(n); break;
    case PROP_LIST_SETCOLUMN: Parse(text.c_str(), 1); break;
    default: return false;
  }
  return true;
}

// Must run before the cells are measured, because it sets the width afresh while
// CuiListCell::Measure only widens it. The column's own font size and style win over the list's
// when they are not zero.
void CuiListColumn::Prepare(CuiTheme& theme, int listFontSize, int listFontStyle) {
  m_nEffFontSize = static_cast<BYTE>(m_nFontSize ? m_nFontSize : listFontSize);
  m_nEffFontStyle = static_cast<BYTE>(m_nFontStyle ? m_nFontStyle : listFontStyle);
  // A column without a fixed width has nothing but its content to be sized by, so the autosize
  // sent for it is overridden.
  m_nEffAutosize = m_nDesignWidth == -1 ? BYTE{AUTOSIZE_CONTENT} : m_nAutosize;
  m_bShown = m_nDesignWidth != 0 && m_bVisible;
  m_pFont = theme.GetFont(m_nEffFontSize ? m_nEffFontSize : 10, m_nEffFontStyle);
  const int lineHeight = m_pFont ? m_pFont->m_nLineHeight : 0;
  // A design width counts in average characters of the column's font.
  const int design = std::max(m_nDesignWidth, 0);
  m_nWidth = m_pFont ? m_pFont->ScaleX(design) : design;
  m_nHeadingHeight = lineHeight;
  if (m_nEffAutosize == AUTOSIZE_CONTENT) m_nWidth = std::max(m_nWidth, theme.TextWidth(m_pFont, m_caption.GetText()));
  // The caption is wrapped to the width before the paddings are added, which is the space its text
  // really has.
  if (m_nEffAutosize == AUTOSIZE_VERT)
    m_nHeadingHeight = std::max(m_nHeadingHeight, theme.TextHeight(m_pFont, m_caption.GetText(), m_nWidth, 0));
  m_nWidth += g_apiDPI.Scale(m_nPadLeft + m_nPadRight);
  m_nHeadingHeight += g_apiDPI.Scale(m_nPadTop + m_nPadBottom);
}

// Works out the rectangle and also draws the grid lines, with the pen selected in the context;
// pass gridFlags 0 to get the rectangle alone. A column without spacing has no lines whatever the
// flags say.
void CuiListColumn::CellRect(HDC dc, const RECT& row, RECT& out, int gridFlags, bool firstShown,
                             int paddingFlags) const {
  out = row;
  out.left = row.left + m_nX;
  out.right = out.left + m_nWidth;
  if (m_nSpacing > 0) {
    // The vertical line stands in the middle of the gap before the column, 2 pixels in for a
    // spacing of 4. The first shown column has no neighbour on its left to be divided from.
    if ((gridFlags & 4) && !firstShown) {
      MoveToEx(dc, out.left + m_nSpacing / 2, out.top, nullptr);
      LineTo(dc, out.left + m_nSpacing / 2, out.bottom);
    }
    if (gridFlags & 2) {
      MoveToEx(dc, out.left, out.bottom - 1, nullptr);
      LineTo(dc, out.right + m_nSpacing, out.bottom - 1);
    }
    out.left += m_nSpacing;
  }
  if (paddingFlags & 1) out.top += m_nPadTop;
  if (paddingFlags & 2) out.bottom -= m_nPadBottom;
  if (paddingFlags & 4) out.left += m_nPadLeft;
  if (paddingFlags & 8) out.right -= m_nPadRight;
}

void CuiListColumn::PaintHeading(HDC dc, const RECT& heading, int hscroll, int gridFlags, bool firstShown) const {
  if (!m_bShown) return;
  RECT slice = heading;
  // Moving the left edge alone is enough, since CellRect derives both sides of the cell from
  // row.left plus m_nX.
  slice.left -= hscroll;
  RECT r;
  CellRect(dc, slice, r, gridFlags, firstShown, 15);
  DrawTextW(dc, m_caption.GetText(), -1, &r, CuiTheme::DrawTextFormat(m_nAlign, false, 0));
}

// The fill takes in the spacing as well as the width, so coloured columns leave no bare strip at
// the gap. The second colour serves only when the first is unset.
void CuiListColumn::PaintBackground(HDC dc, const RECT& row) const {
  if (!HasColour()) return;
  RECT r{row.left + m_nX, row.top, row.left + m_nX + m_nWidth + m_nSpacing, row.bottom};
  CuiPainter::FillRect(dc, r, m_crBack1 != kColorUnset ? m_crBack1 : m_crBack2);
}

// ---- Cells ------------------------------------------------------------------------

void CuiListCell::Read(CdynBuf& row) {
  // The cell is taken whole (its fields kept) and read on its own, so that
  // a cell without fields never costs the cell after it.
  CdynBuf cell(row.Next(u""), 3);
  // The order of the fields is the cell format. m_nImageIndex is not reset here; CuiListRow::Read
  // makes its cells anew, so they start at -1.
  m_text.SetText(cell.Next(u""));
  m_crBack1 = static_cast<COLORREF>(cell.NextLong(kColorUnset));
  m_crBack2 = static_cast<COLORREF>(cell.NextLong(kColorUnset));
  m_nBackFill = cell.NextByte(0);
  m_crFore = static_cast<COLORREF>(cell.NextLong(kColorUnset));
  m_nFontStyle = cell.NextByte(0);
  m_nFontSize = cell.NextByte(0);
  m_nNinth = cell.NextByte(0);
}

bool CuiListCell::SetProperty(int id, const CmPropValue& v) {
  switch (id) {
    case PROP_CELL_BACKCOLOR1: m_crBack1 = static_cast<COLORREF>(v.GetLong()); return true;
    case PROP_CELL_BACKCOLOR2: m_crBack2 = static_cast<COLORREF>(v.GetLong()); return true;
    case PROP_CELL_BACKFILL: m_nBackFill = static_cast<BYTE>(v.GetLong()); return true;
    case PROP_CELL_FONTSTYLE: m_nFontStyle = static_cast<BYTE>(v.GetLong()); return true;
    case PROP_CELL_FORECOLOR: m_crFore = static_cast<COLORREF>(v.GetLong()); return true;
    case PROP_CELL_VALUE:
      m_text.SetText(ValueText(v).c_str());
      m_nImageIndex = -1;  // an image cell's new name is looked up afresh
      return true;
    default: return false;
  }
}

// The steps build on each other: trimming comes first, then the implied decimals, and the format
// works on that result. The returned pointer belongs to out and ends with its next change.
const WCHAR* CuiListColumn::ShowText(const WCHAR* value, CstrBuf& out) const {
  out.SetText(value ? value : u"");
  if (m_bTrim) out.Trim();
  if (m_nDecimals > 0) out.ImpliedDecimals(m_nDecimals);
  const WCHAR* format = m_format.GetText();
  if (format && *format) {
    // The formatter is made on demand, so a column without a format never carries one.
    if (!m_pFormatter) m_pFormatter = std::make_unique<CmFormat>();
    // -1, -1: the locale's first day of the week and week of the year.
    const WCHAR* formatted = m_pFormatter->Format(out.GetText(), format, -1, -1);
    out.SetText(formatted ? formatted : u"");
  }
  return out.GetText();
}

const WCHAR* CuiListCell::ShownText(const CuiListColumn& column) const {
  // The text is built in the column's scratch buffer, so a caller who needs it past the next cell
  // of this column must copy it.
  return column.ShowText(m_text.GetText(), column.m_scratch);
}

void CuiListCell::Measure(CuiTheme& theme, int& rowHeight, CuiListColumn& column) {
  // A cell without a font of its own has its column's, which the column
  // looked up once: a theme lookup per cell costs more than the measure.
  m_pFont = !m_nFontSize && !m_nFontStyle && column.m_pFont
                ? column.m_pFont
                : theme.GetFont(m_nFontSize ? m_nFontSize : (column.m_nEffFontSize ? column.m_nEffFontSize : 10),
                                m_nFontStyle ? m_nFontStyle : column.m_nEffFontStyle);
  // The font is chosen before this return because painting needs it even where nothing is sized by
  // content.
  if (column.m_nEffAutosize == AUTOSIZE_NONE || !m_pFont) return;
  // Check and image cells are sized by the column's image and paddings; their text plays no part.
  if (column.m_nStyle == kColumnCheck || column.m_nStyle == kColumnImage) {
    if (column.m_nEffAutosize == AUTOSIZE_CONTENT)
      column.m_nWidth = std::max(column.m_nWidth, m_pFont->ScaleX(column.m_nPadLeft + column.m_nPadRight + column.m_nImageWidth));
    rowHeight = std::max(rowHeight, m_pFont->ScaleY(column.m_nPadTop + column.m_nPadBottom + column.m_nImageHeight));
    return;
  }
  rowHeight = std::max(rowHeight, m_pFont->m_nLineHeight);
  const WCHAR* shown = ShownText(column);
  if (column.m_nEffAutosize == AUTOSIZE_CONTENT)
    column.m_nWidth = std::max(column.m_nWidth, theme.TextWidth(m_pFont, shown) + column.m_nPadLeft + column.m_nPadRight);
  else if (column.m_nEffAutosize == AUTOSIZE_VERT)
    rowHeight = std::max(rowHeight, theme.TextHeight(m_pFont, shown, column.m_nWidth, 0) +
                                        column.m_nPadTop + column.m_nPadBottom);
}

void CuiListCell::PaintText(HDC dc, CuiTheme& theme, const CuiListColumn& column, const RECT& cell,
                            bool selected) const {
  UINT format = CuiTheme::DrawTextFormat(column.m_nAlign, column.m_nEffAutosize >= AUTOSIZE_VERT, 0);
  if (!selected && (m_crBack1 != kColorUnset || m_crBack2 != kColorUnset)) CuiPainter::FillRect(dc, cell, m_crBack1);
  COLORREF fore;
  // Selection beats the cell's colour, which beats the column's. A selected cell also goes without
  // its own fill above.
  if (selected)
    fore = theme.GetColor(THM_SELECTED_FORECOLOR);
  else if (m_crFore != kColorUnset)
    fore = m_crFore;
  else if (column.m_crFore != kColorUnset)
    fore = column.m_crFore;
  else
    fore = GetTextColor(dc);  // the presentation's, which reads on the field's fill
  SetTextColor(dc, fore);
  // A cell without a font of its own paints in its column's (the shared
  // empty cell's last measure may have been in another column).
  CuiFont* f = !m_nFontSize && !m_nFontStyle && column.m_pFont ? column.m_pFont : m_pFont ? m_pFont : column.m_pFont;
  HGDIOBJ old = f ? SelectObject(dc, f->GetHandle()) : nullptr;
  RECT r = cell;
  DrawTextW(dc, ShownText(column), -1, &r, format);
  if (old) SelectObject(dc, old);
}

void CuiListCell::PaintCheck(HDC dc, CuiTheme& theme, const CuiListColumn& column, const RECT& cell,
                             CuiIconStrip* check) const {
  // The image size is in design units and is scaled to the screen before the box is placed.
  RECT box{0, 0, g_apiDPI.Scale(column.m_nImageWidth), g_apiDPI.Scale(column.m_nImageHeight)};
  AlignBox(cell, box, column.m_nAlign);
  CuiPainter::FillRect(dc, box, theme.GetColor(THM_FIELD_BACKCOLOR2));
  HPEN pen = CreatePen(0, 1, theme.GetColor(THM_LIST_FORECOLOR));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  for (int side : {kEdgeLeft, kEdgeTop, kEdgeRight, kEdgeBottom}) CuiPainter::DrawEdge(dc, box, side, 0);
  // The old pen goes back first, because a GDI pen must not be deleted while a context still has
  // it selected.
  SelectObject(dc, oldPen);
  DeleteObject(pen);
  // The stored text is compared, not the shown one, so trimming or a column format cannot alter
  // the state. Anything but exactly 1 leaves the box empty.
  if (!check || std::u16string_view(m_text.GetText()) != u"1") return;
  // Two pixels on each side keep the mark off the frame: a 16 pixel box leaves 12 for it.
  RECT inner{box.left + 2, box.top + 2, box.right - 2, box.bottom - 2};
  check->Prepare(inner, column.m_crFore == kColorUnset ? theme.GetColor(THM_LIST_FORECOLOR) : column.m_crFore);
  check->Draw(dc, inner);
}

// A missing or unloaded image paints nothing. Otherwise it is stretched to the column's image
// size, whatever its own proportions.
void CuiListCell::PaintImage(HDC dc, const CuiListColumn& column, const RECT& cell, CapiImage* image) const {
  if (!image || !image->IsLoaded()) return;
  RECT box{0, 0, g_apiDPI.Scale(column.m_nImageWidth), g_apiDPI.Scale(column.m_nImageHeight)};
  AlignBox(cell, box, column.m_nAlign);
  image->Draw(dc, box, CapiImage::kStretch, nullptr);
}

// ---- Named images, rows, items -------------------------------------------------------

bool CuiNamedImage::NameEquals(const WCHAR* name) const {
  // A null name is compared as an empty one. Case is ignored, one UTF-16 unit at a time, once the
  // lengths agree.
  std::u16string a(m_name.GetText()), b(name ? name : u"");
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (WCharLower(a[i]) != WCharLower(b[i])) return false;
  return true;
}

CuiListRow::CuiListRow(int cells) : m_nCells(cells > 0 ? cells : 0) {}

CuiListCell& CuiListRow::EmptyCell() {
  // Made at first use and never destroyed, so pointers to it handed out by Cell stay good until
  // the program ends.
  static CuiListCell* empty = new CuiListCell;
  return *empty;
}

// Cells are made without gaps: with 2 present, asking for index 4 makes 2, 3 and 4. Each cell is
// held by its own pointer, so earlier cells keep their address when the vector grows.
CuiListCell* CuiListRow::EditCell(int i) {
  if (i < 0 || i >= m_nCells) return nullptr;
  while (static_cast<int>(m_cells.size()) <= i) m_cells.push_back(std::make_unique<CuiListCell>());
  return m_cells[i].get();
}

void CuiListRow::Read(CdynBuf& reader) {
  // Code 2 cuts the row into cells; code 1 is put back at the end so that the caller's reader can
  // go on with the next record. Clearing the cells ends all pointers to the row's earlier ones.
  reader.SetSeparator(2);
  // Only the cells the text holds are made: what is left of the row reads
  // as empty cells anyway.
  m_cells.clear();
  for (int i = 0; i < m_nCells && reader.GetReadOffset() < reader.GetLength(); ++i) EditCell(i)->Read(reader);
  reader.SetSeparator(1);
}

// Read is virtual, so a derived row with its own reading is served by this entry too.
void CuiListRow::ReadText(const WCHAR* text) {
  CdynBuf reader(text ? text : u"", 2);
  Read(reader);
}

bool LoadDefaultItemImage(CapiImage& image, int kind) {
  // Kinds other than 1 and 2 all get the plain image.
  const int id = kind == 1 ? 711 : kind == 2 ? 712 : 710;
  HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(id), RT_RCDATA);
  HGLOBAL data = res ? LoadResource(nullptr, res) : nullptr;
  const void* bytes = data ? LockResource(data) : nullptr;
  if (!bytes) return false;
  // A locked resource belongs to the module and is not freed here.
  return image.LoadFromBytes(static_cast<const BYTE*>(bytes), static_cast<int>(SizeofResource(nullptr, res)));
}
