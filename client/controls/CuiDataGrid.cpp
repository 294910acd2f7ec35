#include "client/controls/CuiDataGrid.h"

#include <algorithm>

#include "client/ui/CuiPainter.h"

using namespace ScreenWire;

namespace {

constexpr int kAlignCentre = 1, kAlignRight = 2;

int Height(const RECT& r) { return r.bottom - r.top; }

// The drawing clipped to a rectangle while it lives.
class ClipTo {
 public:
  ClipTo(HDC dc, const RECT& r) : m_dc(dc), m_rgn(CreateRectRgn(r.left, r.top, r.right, r.bottom)) {
    SelectClipRgn(dc, m_rgn);
  }
  ~ClipTo() {
    SelectClipRgn(m_dc, nullptr);
    DeleteObject(m_rgn);
  }
  ClipTo(const ClipTo&) = delete;
  ClipTo& operator=(const ClipTo&) = delete;

 private:
  HDC m_dc;
  HRGN m_rgn;
};

}  // namespace

CuiDataGrid::CuiDataGrid(CuiControlHost* host) : CuiListBox(host, vxDataGrid) {
  m_pView = std::make_unique<CuiGridView>(this, host ? &host->GetTheme() : nullptr);
}

CuiGridView& CuiDataGrid::Grid() const { return static_cast<CuiGridView&>(*m_pView); }

// ---- Definition and properties ------------------------------------------------------------

bool CuiDataGrid::ReadSettings(CbyteBuf& in) {
  m_nRowPadding = in.ReadShort();
  m_nScrollOption = in.ReadByte();
  ReadStyle(in);
  const int row = in.ReadShort();
  const int column = in.ReadByte();
  m_bMeasure = true;
  Layout();
  m_nRow = m_nColumn = -1;  // so that the first selection always lands
  SelectCell(row, column);
  m_bModified = false;
  return true;
}

void CuiDataGrid::ApplyThemeDefaults() {
  CuiListBox::ApplyThemeDefaults();
  TakeThemePaddings(true);
}

bool CuiDataGrid::RowExtent(int row, int& top, int& height) const { return UniformRowExtent(row, top, height); }

bool CuiDataGrid::Grow(int rows, int columns) {
  if (rows < 1 || rows > kMaxListRows || columns < 1 || columns > kMaxListColumns) return false;
  while (ColumnCount() < columns) {
    m_columns.push_back(std::make_unique<CuiListColumn>());
    m_bMeasure = true;
  }
  while (RowCount() < rows) {
    m_rows.push_back(MakeRow());
    m_bMeasure = true;
  }
  // Rows made before the columns grew get their missing cells.
  for (auto& row : m_rows)
    row->GrowCells(ColumnCount());
  return true;
}

bool CuiDataGrid::CellProperty(const PropertyUpdate& u) {
  const int row = u.subIndex, column = u.index;
  if (!Grow(row, column)) return false;
  if (u.id == PROP_CELL_EDITMODE) {
    // The engine's own switch: no record, no caret change.
    m_bEditMode = u.value.GetLong() != 0;
    return true;
  }
  CuiListCell* cell = m_rows[row - 1]->EditCell(column - 1);
  if (!cell) return false;
  cell->SetProperty(u.id, u.value);
  if (u.id != PROP_CELL_VALUE) return true;
  if (m_columns[column - 1]->m_nEffAutosize != AUTOSIZE_NONE) m_bMeasure = true;
  if (row - 1 == m_nRow && column - 1 == m_nColumn) {
    m_value.SetText(cell->m_text.GetText());
    LayoutEditor();
  }
  RecordEdit(cell->m_text.GetText(), row - 1, column - 1);
  return true;
}

bool CuiDataGrid::SetProperty(const PropertyUpdate& u) {
  const LONG n = u.value.GetLong();
  switch (u.id) {
    case PROP_CTL_VALUE:
      SetCurrentCellText(u.value.GetText() ? u.value.GetText() : u"", false);
      m_value.SetText(u.value.GetText() ? u.value.GetText() : u"");
      LayoutEditor();
      m_bModified = false;
      break;
    case PROP_LIST_COLINDEX: SelectCell(m_nRow, n); break;
    case PROP_LIST_ROWINDEX: SelectCell(n, m_nColumn); break;
    case PROP_TEXT_SELSTART: SetSelection(n >> 16, n & 0xFFFF, m_nCaretLine, m_nCaretPos, true); break;
    case PROP_TEXT_SELEND: SetSelection(m_nAnchorLine, m_nAnchorPos, n >> 16, n & 0xFFFF, true); break;
    case PROP_LIST_DATA:
    case PROP_CTL_SCROLLBARS:
    case PROP_LIST_EXTENDCOL:
    case PROP_LIST_GRIDCOLOR:
    case PROP_LIST_GRIDLINES:
    case PROP_LISTHEADING_VISIBLE: {
      const bool handled = CuiListBox::SetProperty(u);
      if (u.id == PROP_LIST_DATA) {
        // New data: the current cell is found again and its text reloaded.
        const int row = m_nRow, column = m_nColumn;
        m_nRow = m_nColumn = -1;
        SelectCell(row, column);
      }
      return handled;
    }
    default:
      if (u.id >= PROP_CELL_BACKCOLOR1 && u.id <= PROP_CELL_VALUE) {
        CellProperty(u);
        break;
      }
      if ((u.id >= PROP_COLUMN_ALIGN && u.id <= PROP_COLUMN_WIDTH) || u.id == PROP_LIST_SETCOLUMN) {
        // The grid draws every cell in its own font, style, size and padding:
        // those column settings only make the column exist.
        const bool kept = u.id == PROP_COLUMN_FONTSIZE || u.id == PROP_COLUMN_GRIDSTYLE ||
                          u.id == PROP_COLUMN_IMAGESIZE || u.id == PROP_COLUMN_LISTSTYLE || u.id == PROP_COLUMN_PADDING;
        if (kept ? GrowColumns(u.index) : ColumnProperty(u, true))
          for (auto& row : m_rows)
            row->GrowCells(ColumnCount());
        break;
      }
      // The list box's other settings (alternate colour, row padding, ...)
      // are not the grid's.
      return CuiControl::SetProperty(u);
  }
  m_bMeasure = true;
  m_pView->m_bLayoutDirty = true;
  Layout();
  RequestRepaint();
  return true;
}

// ---- The current cell ----------------------------------------------------------------------

bool CuiDataGrid::CellText(int row, int column, CstrBuf& out) const {
  CuiListRow* r = nullptr;
  if (!GetRow(row, r)) return false;
  const CuiListCell* cell = r->Cell(column);
  if (!cell) return false;
  out.SetText(cell->m_text.GetText());
  return true;
}

bool CuiDataGrid::SelectCell(int row, int column) {
  row = std::max(std::min(row, RowCount() - 1), 0);
  column = std::max(std::min(column, ColumnCount() - 1), 0);
  // Display-only columns are passed over; when all columns after it are
  // display-only the clamped column stays.
  for (int c = column; c < ColumnCount(); ++c)
    if (!m_columns[c]->m_bDisplayOnly) {
      column = c;
      break;
    }
  if (row == m_nRow && column == m_nColumn) return false;
  m_nRow = row, m_nColumn = column;
  m_nFirstChar = m_nFirstLine = 0;
  if (!CellText(row, column, m_value)) m_value.Empty();
  LayoutEditor();
  // Positions count characters: a surrogate pair is one.
  LONG at = 0;
  const int align = ColumnAlign();
  if (align == kAlignCentre) at = ValueChars() / 2;
  if (align == kAlignRight) at = ValueChars();
  m_nAnchorLine = m_nCaretLine = 0;
  m_nAnchorPos = m_nCaretPos = at;
  // The cell is scrolled into view, vertically by its row and sideways by
  // its column (a cell left of the view brings the first column along).
  ScrollIntoView(row);
  if (m_pView && m_nColumn < ColumnCount()) {
    const CuiListColumn& c = *m_columns[m_nColumn];
    const int view = m_pView->m_rcItems.right - m_pView->m_rcItems.left;
    const int left = c.m_nX, right = c.m_nX + c.m_nSpacing + c.m_nWidth;
    if (left - HPos() > 0 && right - HPos() > view)
      m_hbar.SetPos(right - view);
    else if (left - HPos() <= 0)
      m_hbar.SetPos(left - (ColumnCount() ? m_columns[0]->m_nX : 0));
  }
  RequestRepaint();
  return true;
}

RECT CuiDataGrid::CurrentCellRect(bool padded) const {
  int top = 0, height = 0;
  CuiListColumn* column = nullptr;
  RECT out{};
  if (!m_pView || !RowExtent(m_nRow, top, height) || !GetColumn(m_nColumn, column)) return out;
  const RECT& items = m_pView->m_rcItems;
  const int left = items.left - HPos(), y = items.top + top - VPos();
  Grid().ColumnRect(RECT{left, y, left + m_pView->m_nContentWidth, y + height}, out, m_nColumn);
  if (!padded || m_def.field.multiline) return out;
  // One line stands where the grid draws a cell's text: centred in the row.
  const int line = std::min<int>(m_pView->LineHeight(), Height(out));
  out.top += (Height(out) - line) / 2;
  out.bottom = out.top + line;
  return out;
}

int CuiDataGrid::ColumnAlign() const {
  CuiListColumn* column = nullptr;
  return GetColumn(m_nColumn, column) ? column->m_nAlign : m_def.field.align;
}

void CuiDataGrid::SetCurrentCellText(const WCHAR* text, bool report) {
  CuiListRow* row = nullptr;
  if (!GetRow(m_nRow, row)) return;
  CuiListCell* cell = row->EditCell(m_nColumn);
  if (!cell) return;
  cell->m_text.SetText(text);
  if (report) RecordEdit(text, m_nRow, m_nColumn);
}

void CuiDataGrid::RecordEdit(const WCHAR* text, int row, int column) {
  m_edited.SetText(text ? text : u"");
  m_nEditRow = row, m_nEditColumn = column;
  m_editSel[0] = m_nAnchorLine, m_editSel[1] = m_nAnchorPos, m_editSel[2] = m_nCaretLine, m_editSel[3] = m_nCaretPos;
  m_bModified = true;
  m_pHost->SendPendingValue();
}

bool CuiDataGrid::WriteValue(CbyteBuf& out) {
  out.WriteByte(kValueKindCell);
  out.WriteString(m_edited.GetText());
  out.WriteShort(m_nEditRow);
  out.WriteShort(m_nEditColumn);
  for (LONG v : m_editSel) out.WriteShort(static_cast<SHORT>(v));
  m_bModified = false;
  return true;
}

void CuiDataGrid::SetEditMode(bool on) {
  if (on == m_bEditMode) return;
  m_bEditMode = on;
  RequestRepaint();
  m_pHost->SendCellEvent(m_def.promptNumber, m_nRow, m_nColumn, on);
}

bool CuiDataGrid::OnEnter() {
  SetEditMode(!m_bEditMode);
  return m_bEditMode;
}

void CuiDataGrid::OnGotFocus() {
  if (!CellText(m_nRow, m_nColumn, m_value)) m_value.Empty();
  LayoutEditor();
  SetSelection(0, 0, 0, 0, false);
  m_nFirstChar = m_nFirstLine = 0;
  m_hbar.SetPos(0);
  m_vbar.SetPos(0);
  RequestRepaint();
}

void CuiDataGrid::OnLostFocus() {
  // Editing ends, and the engine gets the cell as it stands with the
  // selection in it, whether or not an edit was pending.
  SetEditMode(false);
  RecordEdit(m_value.GetText(), m_nRow, m_nColumn);
  RequestRepaint();
}

// ---- The cell editor --------------------------------------------------------------------------

void CuiDataGrid::LayoutEditor() {
  const RECT cell = CurrentCellRect(true);
  if (cell.right > cell.left && m_pView)
    m_layout.Layout(m_value.GetText(), m_pView->FontHandle(), m_def.field.multiline, cell);
  else
    m_layout.Clear();
  ScrollCaretIntoView();
}

void CuiDataGrid::ScrollCaretIntoView() {
  const LONG length = ValueChars();
  m_nAnchorPos = std::clamp<LONG>(m_nAnchorPos, 0, length);
  m_nCaretPos = std::clamp<LONG>(m_nCaretPos, 0, length);
  const RECT cell = CurrentCellRect(true);
  if (m_def.field.multiline) {
    // A wrapped line's end and the next line's start are one position: a
    // line holding its position is kept, so the caret stays where it was put.
    m_layout.ClampPosition(m_nAnchorPos, m_nAnchorLine);
    m_layout.ClampPosition(m_nCaretPos, m_nCaretLine);
    const LONG visible = std::max<LONG>(Height(cell) / std::max<LONG>(m_layout.LineHeight(), 1), 1);
    const LONG highest = std::max<LONG>(m_layout.LineCount() - visible, 0);
    m_nFirstLine = std::clamp<LONG>(m_nFirstLine, 0, highest);
    if (m_nCaretLine < m_nFirstLine) m_nFirstLine = m_nCaretLine;
    if (m_nCaretLine >= m_nFirstLine + visible) m_nFirstLine = m_nCaretLine - visible + 1;
    m_nFirstLine = std::clamp<LONG>(m_nFirstLine, 0, highest);
    m_nFirstChar = 0;
    return;
  }
  // One line scrolls sideways by whole characters so that the caret shows.
  m_nAnchorLine = m_nCaretLine = m_nFirstLine = 0;
  const LONG width = cell.right - cell.left;
  if (m_layout.LineWidth(0) <= width || width <= 0) {
    m_nFirstChar = 0;
    return;
  }
  // The furthest scroll leaves no room after the text's end: one past the
  // first character reaching into the last cell's width.
  const LONG count = m_layout.CharCount();
  LONG highest = 0;
  while (highest < count && m_layout.CharToX(0, highest + 1, 0) <= m_layout.LineWidth(0) - width) ++highest;
  highest = std::min(highest + 1, count);
  // A scroll goes one character further than the caret needs, so that what
  // lies beyond it shows too.
  m_nFirstChar = std::clamp<LONG>(m_nFirstChar, 0, highest);
  if (m_nCaretPos < m_nFirstChar) {
    m_nFirstChar = std::max<LONG>(m_nCaretPos - 1, 0);
  } else if (m_layout.CharToX(0, m_nCaretPos, m_nFirstChar) > width) {
    while (m_nFirstChar < m_nCaretPos && m_layout.CharToX(0, m_nCaretPos, m_nFirstChar) > width) ++m_nFirstChar;
    m_nFirstChar = std::min(m_nFirstChar + 1, count);
  }
  m_nFirstChar = std::clamp<LONG>(m_nFirstChar, 0, highest);
}

void CuiDataGrid::SetSelection(LONG anchorLine, LONG anchor, LONG caretLine, LONG caret, bool silent, bool force) {
  const LONG length = ValueChars();
  anchor = std::clamp<LONG>(anchor, 0, length);
  caret = std::clamp<LONG>(caret, 0, length);
  const bool same = anchorLine == m_nAnchorLine && anchor == m_nAnchorPos && caretLine == m_nCaretLine &&
                    caret == m_nCaretPos;
  m_nAnchorLine = anchorLine, m_nAnchorPos = anchor, m_nCaretLine = caretLine, m_nCaretPos = caret;
  if (same && !force) return;
  ScrollCaretIntoView();
  RequestRepaint();
  if (silent) return;
  // Without remote input the range goes with the next value record.
  if (!m_pHost->SendSelectionRange(m_def.promptNumber, m_nAnchorLine, m_nAnchorPos, m_nCaretLine, m_nCaretPos)) {
    m_editSel[0] = m_nAnchorLine, m_editSel[1] = m_nAnchorPos, m_editSel[2] = m_nCaretLine, m_editSel[3] = m_nCaretPos;
    m_edited.SetText(m_value.GetText());
    m_nEditRow = m_nRow, m_nEditColumn = m_nColumn;
    m_bModified = true;
  }
}

int CuiDataGrid::AlignOffset(LONG line) const {
  const RECT cell = CurrentCellRect(true);
  const LONG free = std::max<LONG>(cell.right - cell.left - m_layout.LineWidth(line), 0);
  const int align = ColumnAlign();
  return align == kAlignCentre ? free / 2 : align == kAlignRight ? free : 0;
}

void CuiDataGrid::PositionFromPoint(int x, int y, LONG& line, LONG& position) const {
  m_layout.CharFromPoint(x, y, ColumnAlign(), m_nFirstChar, m_nFirstLine, line, position);
  if (!m_def.field.multiline) line = 0;
}

void CuiDataGrid::SelectionSpan(LONG& from, LONG& to) const {
  from = std::min(m_nAnchorPos, m_nCaretPos);
  to = std::max(m_nAnchorPos, m_nCaretPos);
}

void CuiDataGrid::DeleteSelection() {
  LONG from = 0, to = 0;
  SelectionSpan(from, to);
  const LONG length = ValueChars();
  from = std::min<LONG>(from, length);
  to = std::min<LONG>(to, length);
  if (to > from) m_value.Delete(from, to - from);
  m_nAnchorPos = m_nCaretPos = from;
}

void CuiDataGrid::Edited() {
  // The cell takes the edit text, the edit is reported, editing goes on.
  SetCurrentCellText(m_value.GetText(), true);
  SetEditMode(true);
  LayoutEditor();
  m_bMeasure = true;
  RequestRepaint();
}

void CuiDataGrid::InsertChar(WCHAR ch) {
  if (m_def.displayOnly || RowCount() == 0) return;
  // A character typed as two units is one edit, made when it is whole.
  WCHAR text[3];
  if (!m_typed.Take(ch, text) || text[0] < 32) return;
  if (!m_bEditMode) {
    // Typing over a cell that is not being edited replaces its text.
    m_value.Empty();
    m_nAnchorPos = m_nCaretPos = 0;
    SetCurrentCellText(u"", false);
    SetEditMode(true);
  }
  DeleteSelection();
  m_value.Insert(text, m_nAnchorPos);
  m_nAnchorPos = m_nCaretPos = m_nAnchorPos + 1;
  Edited();
}

void CuiDataGrid::Backspace() {
  if (m_def.displayOnly || RowCount() == 0) return;
  if (m_nAnchorPos != m_nCaretPos) {
    DeleteSelection();
  } else if (m_nCaretPos > 0) {
    m_value.Delete(m_nCaretPos - 1, 1);
    m_nAnchorPos = m_nCaretPos = m_nCaretPos - 1;
  }
  Edited();
}

void CuiDataGrid::Delete() {
  if (m_def.displayOnly || RowCount() == 0) return;
  if (m_nAnchorPos != m_nCaretPos)
    DeleteSelection();
  else if (m_nCaretPos < ValueChars())
    m_value.Delete(m_nCaretPos, 1);
  Edited();
}

void CuiDataGrid::OnKeyDown(UINT vk) {
  if (!m_bEditMode) {
    // Browsing: the engine moves the current cell.
    if (vk >= VK_LEFT && vk <= VK_DOWN) m_pHost->SendKey(true, static_cast<LONG>(vk));
    return;
  }
  const LONG length = ValueChars();
  const LONG lines = std::max<LONG>(m_layout.LineCount(), 1);
  LONG line = m_nCaretLine, pos = m_nCaretPos;
  const int lineHeight = m_layout.LineHeight();
  const RECT cell = CurrentCellRect(true);
  const auto caretPoint = [&](int dy, LONG& l, LONG& p) {
    const int x = cell.left + AlignOffset(m_nCaretLine) + m_layout.CharToX(m_nCaretLine, m_nCaretPos, m_nFirstChar);
    const int y = cell.top + lineHeight * (m_nCaretLine - m_nFirstLine) + dy;
    PositionFromPoint(x, y, l, p);
  };
  switch (vk) {
    case VK_END: line = lines - 1, pos = length; break;
    case VK_HOME: line = 0, pos = 0; break;
    case VK_LEFT:
    case VK_RIGHT:
      // The step keeps its line at a wrapped line's edge: not found again below.
      m_layout.StepCaret(vk == VK_RIGHT, length, line, pos);
      CollapseAt(line, pos);
      return;
    case VK_UP:
      if (!m_def.field.multiline || line == 0) return;
      caretPoint(-lineHeight / 2, line, pos);
      break;
    case VK_DOWN:
      if (!m_def.field.multiline || line >= lines - 1) return;
      caretPoint(lineHeight + lineHeight / 2, line, pos);
      break;
    default: return;
  }
  if (m_def.field.multiline) line = m_layout.LineFromChar(pos);
  CollapseAt(line, pos);
}

// ---- Pen ------------------------------------------------------------------------------------------

bool CuiDataGrid::HitItems(int x, int y, DWORD& routing) {
  if (!CuiListBox::HitItems(x, y, routing)) return false;
  // While editing, the pen drags the caret instead of scrolling the grid.
  if (m_bEditMode && !m_bLabelHit) routing = kRoutePen | kRouteMoves;
  return true;
}

void CuiDataGrid::SelectAt(int x, int y) {
  int row = 0, column = 0;
  if (!HasFocus() || !CellAt(x, y, row, column)) return;
  if (row == m_nRow && column == m_nColumn) {
    LONG line = 0, pos = 0;
    PositionFromPoint(x, y, line, pos);
    // A tap on the current cell reports the caret even where it stood.
    SetSelection(line, pos, line, pos, false, true);
    SetEditMode(true);
    return;
  }
  // Another cell: the engine moves there; the cell being left is reported first.
  RecordEdit(m_value.GetText(), m_nRow, m_nColumn);
  m_pHost->SendClick(m_def.promptNumber, row, column, x, y, false);
}

void CuiDataGrid::OnPenMove(int x, int y) {
  if (!m_bEditMode) {
    CuiListBox::OnPenMove(x, y);
    return;
  }
  LONG line = 0, pos = 0;
  PositionFromPoint(x, y, line, pos);
  m_nCaretLine = line, m_nCaretPos = std::clamp<LONG>(pos, 0, ValueChars());
  ScrollCaretIntoView();
  RequestRepaint();
}

void CuiDataGrid::OnPenRelease(int x, int y, bool dragged) {
  if (!ReleaseStart(dragged, m_nRow, m_nColumn)) return;
  EnsureMeasured();
  int row = 0, column = 0;
  const bool onCell = CellAt(x, y, row, column);
  if (!HasFocus()) {
    if (onCell)
      m_pHost->SendItemClick(m_def.promptNumber, row, column, x, y, false);
    else
      m_pHost->SendFocus(m_def.promptNumber);
    return;
  }
  if (!onCell) return;
  if (m_bEditMode && row == m_nRow && column == m_nColumn) {
    LONG line = 0, pos = 0;
    PositionFromPoint(x, y, line, pos);
    SetSelection(m_nAnchorLine, m_nAnchorPos, line, pos, false);
  }
  RequestRepaint();
}

void CuiDataGrid::OnDoubleClick(int x, int y) {
  int row = 0, column = 0;
  if (!CellAt(x, y, row, column)) return;
  if (m_bLabelHit) {
    m_pHost->SendFocus(m_def.promptNumber);
    return;
  }
  if (m_def.events & kEventsSelectRequest) {
    m_pHost->SendItemClick(m_def.promptNumber, row, column, x, y, true);
    return;
  }
  SelectCell(row, column);
  m_bModified = false;
  m_pHost->SendClick(m_def.promptNumber, m_nRow, m_nColumn, x, y, true);
}

bool CuiDataGrid::ScrollBy(int dx, int dy) {
  if (m_bEditMode) return false;
  const LONG h = m_hbar.GetPos(), v = m_vbar.GetPos();
  m_hbar.SetPos(h + dx);
  m_vbar.SetPos(v + dy);
  if (h == m_hbar.GetPos() && v == m_vbar.GetPos()) return false;
  LayoutEditor();
  RequestRepaint();
  return true;
}

// ---- Painting -------------------------------------------------------------------------------------

void CuiDataGrid::Paint(HDC dc, DWORD state) {
  if (!PaintFrame(dc, state, m_def.field)) return;
  LayoutEditor();  // nothing to do unless the measure moved the cell
  // The current cell's text is the editor's to draw.
  CuiListRow* row = nullptr;
  CuiListCell* cell = GetRow(m_nRow, row) ? row->Cell(m_nColumn) : nullptr;
  CstrBuf kept;
  if (cell) {
    kept.SetText(cell->m_text.GetText());
    cell->m_text.Empty();
  }
  m_pView->PaintHeader(dc, HPos());
  m_pView->Paint(dc, m_nRow, HPos(), VPos(), m_nColumn);
  if (cell) cell->m_text.SetText(kept.GetText());
  if (cell) {
    // Clipped to the items, so a cell scrolled half out is cut at the heading.
    RECT clip = CurrentCellRect(false);
    const RECT& items = m_pView->m_rcItems;
    clip.left = std::max(clip.left, items.left), clip.right = std::min(clip.right, items.right);
    clip.top = std::max(clip.top, items.top), clip.bottom = std::min(clip.bottom, items.bottom);
    if (clip.right > clip.left && clip.bottom > clip.top) {
      PaintEditor(dc, clip, HasFocus());
    }
  }
  m_hbar.Paint(dc);
  m_vbar.Paint(dc);
}

void CuiDataGrid::PaintEditor(HDC dc, const RECT& clip, bool focused) {
  const RECT cell = CurrentCellRect(true);
  COLORREF fore = m_pView->m_crText != kColorUnset ? m_pView->m_crText : RGB(0, 0, 0);
  HGDIOBJ old = SelectObject(dc, m_pView->FontHandle());
  SetBkMode(dc, TRANSPARENT);
  COLORREF hiBack = 0, hiFore = 0;
  m_pView->SelectionColours(hiBack, hiFore);
  LONG from = 0, to = 0;
  SelectionSpan(from, to);
  const int lineHeight = m_layout.LineHeight();
  const LONG lastLine = m_def.field.multiline ? m_layout.LineCount() - 1 : std::min<LONG>(m_layout.LineCount() - 1, 0);
  for (LONG l = m_nFirstLine; l <= lastLine; ++l) {
    const int top = cell.top + lineHeight * (l - m_nFirstLine);
    if (top >= cell.bottom) break;
    const CuiTextLine* line = m_layout.GetLine(l);
    if (!line) break;
    // A single line scrolled by whole characters starts left of the cell.
    const CuiTextChar* scroll = m_def.field.multiline ? nullptr : m_layout.GetChar(m_nFirstChar);
    const int left = cell.left + AlignOffset(l) - (scroll && m_nFirstChar > 0 ? scroll->x : 0);
    for (LONG r = line->firstRun; r <= line->lastRun; ++r) {
      const CuiTextRun* run = m_layout.GetRun(r);
      if (!run || run->isReturn) continue;
      const CuiTextChar* first = m_layout.GetChar(run->firstChar);
      const int x = left + (first ? first->x : 0);
      {
        ClipTo inCell(dc, clip);
        SetTextColor(dc, fore);
        TextOutW(dc, x, top, m_layout.RunText(*run), run->length);
      }
      const LONG a = std::max(from, run->firstChar), b = std::min(to, run->firstChar + run->chars);
      if (!focused || a >= b) continue;
      // The selected characters again, in the highlight colours.
      const CuiTextChar* ca = m_layout.GetChar(a);
      const CuiTextChar* cb = m_layout.GetChar(b - 1);
      if (!ca || !cb) continue;
      // Inside the cell's clip: the selected part of the run.
      const RECT sel{std::max<LONG>(left + ca->x, clip.left), std::max<LONG>(top, clip.top),
                     std::min<LONG>(left + cb->x + cb->width, clip.right), std::min<LONG>(top + lineHeight, clip.bottom)};
      if (sel.right <= sel.left || sel.bottom <= sel.top) continue;
      ClipTo part(dc, sel);
      CuiPainter::FillRect(dc, sel, hiBack);
      SetTextColor(dc, hiFore);
      TextOutW(dc, x, top, m_layout.RunText(*run), run->length);
    }
  }
  if (focused && m_bEditMode) {
    // The caret: one pixel wide, a line high.
    const int x = cell.left + AlignOffset(m_nCaretLine) + m_layout.CharToX(m_nCaretLine, m_nCaretPos, m_nFirstChar);
    const int y = cell.top + lineHeight * (m_nCaretLine - m_nFirstLine);
    if (x >= clip.left && x < clip.right) CuiPainter::FillRect(dc, RECT{x, y, x + 1, std::min<LONG>(y + lineHeight, clip.bottom)}, fore);
  }
  SelectObject(dc, old);
}
