/*
 * Fills a table from a server packet, keeps one current row and column in it, and turns keys and
 * taps into selection changes and host messages. A definition is read in a fixed order: the list
 * block replaces columns and rows, then the settings bring the style and the first selection. New
 * data or style only raises m_bMeasure or the view's m_bLayoutDirty; EnsureMeasured does the work
 * later, so code that needs row positions calls it first. Keys, taps, type-ahead and server
 * updates all select through Select, which clamps, scrolls and, where asked, notifies.
 */
#include "client/controls/CuiListBox.h"

#include <algorithm>

#include "common/gdi/CapiDPI.h"
#include "platform/kernel/Clock.h"
#include "platform/window/InputStamp.h"

using namespace ScreenWire;

CuiListBox::CuiListBox(CuiControlHost* host, int type) : CuiListControl(type, host) {
  // For any other type m_pView is still null when this constructor ends, so shared methods such as
  // Layout and CellAt test it before use.
  if (type == vxListBox) m_pView = std::make_unique<CuiListBoxView>(this, host ? &host->GetTheme() : nullptr, type);
}

std::unique_ptr<CuiListRow> CuiListBox::MakeRow() const {
  // ReadListBlock casts rows to CuiTreeRow on this same type test. The two must change together,
  // or the static_cast there would act on a plain row.
  if (m_nType == vxMultiList) return std::make_unique<CuiTreeRow>(ColumnCount());
  return std::make_unique<CuiListRow>(ColumnCount());
}

bool CuiListBox::GetRow(int index, CuiListRow*& out) const {
  out = index >= 0 && index < static_cast<int>(m_rows.size()) ? m_rows[index].get() : nullptr;
  return out != nullptr;
}

const WCHAR* CuiListBox::SearchText(int index, CstrBuf& scratch) const {
  // Type-ahead finds a row by its first column. A row past the end, or one without that cell,
  // counts as empty text, which no typed text matches.
  CuiListCell* cell = index < static_cast<int>(m_rows.size()) ? m_rows[index]->Cell(0) : nullptr;
  scratch.SetText(cell ? cell->m_text.GetText() : u"");
  return scratch.GetText();
}

bool CuiListBox::ReadListBlock(CbyteBuf& in) {
  ListBlock block;
  // The result is held until the end rather than returned at once, so the rows decoded before a
  // break still replace the old ones. ReadTypeData then skips the settings.
  const bool ok = ScreenWire::ReadListBlock(in, m_nType == vxMultiList, block);
  SetColumns(block.columns);
  m_rows.clear();
  m_rows.reserve(block.rows.size());
  for (const ListBlockRow& r : block.rows) {
    std::unique_ptr<CuiListRow> row = MakeRow();
    if (m_nType == vxMultiList) {
      static_cast<CuiTreeRow*>(row.get())->m_nLevel = r.indent;
      static_cast<CuiTreeRow*>(row.get())->m_bExpanded = r.expanded;
    }
    row->ReadText(r.text.c_str());
    m_rows.push_back(std::move(row));
  }
  m_bModified = false;
  m_bMeasure = true;
  if (m_pView) m_pView->m_bLayoutDirty = true;
  return ok;
}

bool CuiListBox::ReadSettings(CbyteBuf& in) {
  CuiItemView& v = *m_pView;
  // The reads follow the packet's order and cannot be rearranged. The row to select comes last,
  // when the style that its layout depends on is already in place.
  m_nRowPadding = in.ReadShort();
  v.m_bHighlight = in.ReadBool(true);
  m_nScrollOption = in.ReadByte();
  ReadStyle(in);
  const int row = in.ReadShort();
  SelectAfterRead(row);
  return true;
}

void CuiListBox::ReadStyle(CbyteBuf& in) {
  CuiItemView& v = *m_pView;
  v.m_nFillColumn = in.ReadShort(-1);
  v.m_nGridLines = in.ReadByte();
  // A colour the packet lacks becomes kColorUnset, which ApplyThemeDefaults later swaps for the
  // theme's. The alternate colour and the fill column get no such replacement there and keep their
  // unset values.
  v.m_crGrid = static_cast<COLORREF>(in.ReadLong(kColorUnset));
  v.m_crAlt = static_cast<COLORREF>(in.ReadLong(kColorUnset));
  v.m_crHeadBack1 = static_cast<COLORREF>(in.ReadLong(kColorUnset));
  v.m_crHeadBack2 = static_cast<COLORREF>(in.ReadLong(kColorUnset));
  v.m_nHeadFill = in.ReadByte();
  v.m_crHeadFore = static_cast<COLORREF>(in.ReadLong(kColorUnset));
  v.m_nHeadPadding = in.ReadShort(-1);
  v.m_bHeadVisible = in.ReadBool();
}

void CuiListBox::SelectAfterRead(int row) {
  m_bMeasure = true;
  // Layout must come before Select: selecting scrolls to the row, which measures the view, and
  // that needs the font, paddings and theme values set here.
  Layout();
  m_nRow = m_nColumn = -1;  // so that the first selection always lands
  Select(row, 0, true, false);
  m_bModified = false;
}

bool CuiListBox::ReadTypeData(CbyteBuf& in) {
  if (!ReadListBlock(in)) return false;
  // Settings missing at the end of a packet read as their defaults.
  return ReadSettings(in);
}

void CuiListBox::ApplyThemeDefaults() {
  CuiTheme& t = m_pHost->GetTheme();
  CuiItemView& v = *m_pView;
  // Filling a value overwrites its unset marker, so later layouts leave it alone. For the byte
  // options the marker is 0, so a 0 sent by the server also means the theme's value.
  if (v.m_crGrid == kColorUnset) v.m_crGrid = t.GetColor(THM_LIST_GRIDCOLOR);
  if (v.m_nGridLines == 0) v.m_nGridLines = t.GetByte(THM_LIST_GRIDLINES);
  if (m_nRowPadding == -1) m_nRowPadding = t.GetByte(THM_LIST_ROWPADDING);
  if (m_nScrollOption == 0) m_nScrollOption = t.GetByte(THM_LIST_SCROLLBARS);
  if (v.m_crHeadBack1 == kColorUnset) v.m_crHeadBack1 = t.GetColor(THM_LISTHEADING_BACKCOLOR1);
  if (v.m_crHeadBack2 == kColorUnset) v.m_crHeadBack2 = t.GetColor(THM_LISTHEADING_BACKCOLOR2);
  if (v.m_nHeadFill == 0) v.m_nHeadFill = t.GetByte(THM_LISTHEADING_BACKFILL);
  if (v.m_crHeadFore == kColorUnset) v.m_crHeadFore = t.GetColor(THM_LISTHEADING_FORECOLOR);
  if (v.m_nHeadPadding == -1) v.m_nHeadPadding = t.GetByte(THM_LISTHEADING_PADDING);
}

void CuiListBox::TakeThemePaddings(bool scaled) {
  CuiTheme& t = m_pHost->GetTheme();
  const auto size = [scaled](int design) { return scaled ? g_apiDPI.ScaleRound(design) : design; };
  m_pView->m_nHeadPadding = size(t.GetByte(THM_LISTHEADING_PADDING));
  m_nRowPadding = size(t.GetByte(THM_LIST_ROWPADDING));
}

bool CuiListBox::UniformRowExtent(int row, int& top, int& height) const {
  if (row < 0 || row >= RowCount() || !m_pView) return false;
  height = m_pView->m_nRowHeight;
  // With rows 20 high, row 5 starts at 100. A row height of zero answers false, although both
  // outputs have been written by then.
  top = row * height;
  return height > 0;
}

void CuiListBox::Layout() {
  CuiControl::Layout();
  if (!m_pView || !m_pHost) return;
  m_pView->m_bLayoutDirty = true;
  m_pView->SetFont(m_def.field.fontSize, m_def.field.fontStyle);
  // The theme's values go in before the row padding and the scroll option are used below, since
  // both may still be unset. A padding that is negative even then counts as 0.
  ApplyThemeDefaults();
  m_pView->m_nRowSpacing = std::max(m_nRowPadding, 0);
  LayoutBars(m_nScrollOption);
  m_bMeasure = true;
}

bool CuiListBox::RowExtent(int row, int& top, int& height) const {
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return false;
  // These numbers come from the last measurement, so ScrollIntoView and the tap handlers call
  // EnsureMeasured before asking for them.
  top = m_rows[row]->m_nTop, height = m_rows[row]->m_nHeight;
  return true;
}

void CuiListBox::ScrollIntoView(int row) {
  EnsureMeasured();
  int top = 0, height = 0;
  if (!m_pView || !RowExtent(row, top, height)) return;
  const RECT& items = m_pView->m_rcItems;
  const int viewHeight = items.bottom - items.top;
  const int v = VPos();
  // Scrolls no further than needed. In a view 100 high at position 0, a row with top 90 and height
  // 20 moves the position to 10; a row above the view is brought to its top edge; a row fully
  // inside moves nothing.
  if (top - v < 0)
    m_vbar.SetPos(top);
  else if (top + height - v > viewHeight)
    m_vbar.SetPos(top + height - viewHeight);
}

bool CuiListBox::Select(int row, int column, bool clearTypeAhead, bool notify) {
  if (clearTypeAhead) m_typeAhead.Empty();
  // The lower bound is applied last, so an empty list gives 0 and not -1: min(5, -1) is -1, and
  // max makes it 0. In a list of four rows, 9 becomes 3.
  row = std::max(std::min(row, RowCount() - 1), 0);
  column = std::max(std::min(column, ColumnCount() - 1), 0);
  if (row == m_nRow && column == m_nColumn) return false;
  // When the server decides the selection, nothing changes here and the answer is false. A call
  // without notify passes this test, which is how a row set by PROP_LIST_ROWINDEX still takes
  // effect.
  if (notify && (m_def.events & kEventsSelectRequest)) {
    m_pHost->SendSelectRequest(m_def.promptNumber, row, column);
    return false;
  }
  m_nRow = row, m_nColumn = column;
  m_bModified = true;
  // Scrolling comes before the message below, so that the positions sent with the selection are
  // the new ones.
  ScrollIntoView(row);
  RequestRepaint();
  if (notify) m_pHost->SendSelection(m_def.promptNumber, row, column, HPos(), VPos());
  return true;
}

void CuiListBox::OnKeyDown(UINT vk) {
  EnsureMeasured();
  // At least 1, so that a page step of zero still moves the selection.
  const int page = std::max<int>(m_vbar.GetPageStep(), 1);
  switch (vk) {
    // Targets may fall outside the rows, as -1 does for Up on the first row; Select clamps them.
    // These keys also return the selection to column 0.
    case VK_PRIOR: Select(MoveTarget(m_nRow - page), 0, true, true); break;
    case VK_NEXT: Select(MoveTarget(m_nRow + page), 0, true, true); break;
    case VK_END: Select(MoveTarget(RowCount() - 1), 0, true, true); break;
    case VK_HOME: Select(MoveTarget(0), 0, true, true); break;
    case VK_UP: Select(MoveTarget(m_nRow - 1), 0, true, true); break;
    case VK_DOWN: Select(MoveTarget(m_nRow + 1), 0, true, true); break;
    case VK_LEFT:
    case VK_RIGHT: {
      // Left and Right only scroll sideways, by the view's column gap. The selected column stays,
      // and unlike ScrollBy no scroll position is sent.
      const int step = m_pView ? m_pView->m_nColumnGap : 0;
      m_hbar.SetPos(HPos() + (vk == VK_LEFT ? -step : step));
      RequestRepaint();
      break;
    }
    default: break;
  }
}

bool CuiListBox::WriteValue(CbyteBuf& out) {
  out.WriteByte(2);
  // Both indexes are 0-based, unlike the 1-based ones that CellProperty takes.
  out.WriteShort(m_nRow);
  out.WriteShort(m_nColumn);
  m_bModified = false;
  return true;
}

POINT CuiListBox::ToList(int x, int y) const {
  const RECT& items = m_pView->m_rcItems;
  // With items starting at x 10 and a scroll of 30, canvas x 50 is list x 70.
  return POINT{x - items.left + HPos(), y - items.top + VPos()};
}

bool CuiListBox::CellAt(int x, int y, int& row, int& column) const {
  if (m_def.displayOnly || !m_def.visible || !m_pView) return false;
  const POINT p = ToList(x, y);
  row = -1;
  const int fieldHeight = m_rcField.bottom - m_rcField.top;
  // The walk starts at the first visible row and gives up once a row begins more than a field
  // height below the point, so a long list is not searched to its end. Rows of height 0 never
  // match.
  for (int i = std::max(m_pView->m_nFirstVisible, 0); i < RowCount(); ++i) {
    int top = 0, height = 0;
    if (!RowExtent(i, top, height)) break;
    if (height > 0 && top <= p.y && p.y < top + height) {
      row = i;
      break;
    }
    if (top > p.y + fieldHeight) break;
  }
  if (row < 0) return false;
  // A point right of all columns keeps this default, the last column. With an inset of 2, a gap of
  // 4 and shown columns 50 and 30 wide without spacing, the right edges are 56 and 90, so x 60
  // gives column 1. Hidden columns add no width.
  column = std::max(ColumnCount() - 1, 0);
  int right = m_pView->m_rcInsets.left;
  for (int c = 0; c < ColumnCount(); ++c) {
    if (!m_columns[c]->m_bShown) continue;
    right += m_columns[c]->m_nWidth + m_columns[c]->m_nSpacing + m_pView->m_nColumnGap;
    if (p.x < right) {
      column = c;
      break;
    }
  }
  return true;
}

void CuiListBox::SelectAt(int x, int y) {
  int row = 0, column = 0;
  if (CellAt(x, y, row, column)) Select(row, column, true, true);
}

void CuiListBox::OnPenDown(int x, int y) {
  CuiListControl::OnPenDown(x, y);
}

void CuiListBox::OnPenRelease(int x, int y, bool dragged) {
  if (!ReleaseStart(dragged, m_nRow, m_nColumn)) return;
  EnsureMeasured();
  int row = 0, column = 0;
  // Without the focus the release only passes the tap on: an item click when it hit a cell,
  // otherwise a plain focus request.
  if (!HasFocus()) {
    if (CellAt(x, y, row, column))
      m_pHost->SendItemClick(m_def.promptNumber, row, column, x, y, false);
    else
      m_pHost->SendFocus(m_def.promptNumber);
    return;
  }
  // Must be asked before the next line overwrites the previous press time it compares with.
  bool doubleTap = IsDoubleTapPress();
  m_dwPrevPenDown = m_dwPenDown;
  const DWORD held = vx::win::InputTime() - m_dwPenDown;
  m_dwPenDown = 0;
  if (held > kTapMs) return;  // a held pen is no tap
  if (!CellAt(x, y, row, column)) return;
  // Two quick taps on different cells are two single taps.
  if (row != m_nLastTapRow || column != m_nLastTapColumn) doubleTap = false;
  m_nLastTapRow = row, m_nLastTapColumn = column;
  // Selected without notify because the click message below carries the row and column itself.
  Select(row, column, true, false);
  m_bModified = false;
  m_pHost->SendClick(m_def.promptNumber, row, column, x, y, doubleTap);
}

void CuiListBox::OnDoubleClick(int x, int y) {
  // This flag was set by the last press that reached HitItems.
  if (m_bLabelHit) {
    m_pHost->SendFocus(m_def.promptNumber);
    return;
  }
  EnsureMeasured();
  int row = 0, column = 0;
  if (!CellAt(x, y, row, column)) return;
  if (m_def.events & kEventsSelectRequest) {
    m_pHost->SendItemClick(m_def.promptNumber, row, column, x, y, true);
    return;
  }
  m_nLastTapRow = row, m_nLastTapColumn = column;
  Select(row, column, true, false);
  m_bModified = false;
  m_pHost->SendClick(m_def.promptNumber, row, column, x, y, true);
}

void CuiListBox::OnStoreObjectUpdated(const WCHAR* name) {
  // Only the cached pictures change: the presentation and what the engine
  // set on it stay.
  if (m_pView && m_pView->ReloadNamedImage(name)) RequestRepaint();
}

bool CuiListBox::CellProperty(const PropertyUpdate& u) {
  const int row = u.subIndex, column = u.index;
  if (row < 1 || row > kMaxListRows || column < 1 || column > ColumnCount()) return false;
  // Setting a cell in row 7 of a list of four appends three empty rows first. The kMaxListRows
  // test above bounds this growth.
  while (RowCount() < row) {
    m_rows.push_back(MakeRow());
    m_bMeasure = true;
  }
  CuiListCell* cell = m_rows[row - 1]->EditCell(column - 1);
  if (!cell) return false;
  cell->SetProperty(u.id, u.value);
  if (u.id == PROP_CELL_VALUE && m_columns[column - 1]->m_nEffAutosize != AUTOSIZE_NONE) m_bMeasure = true;
  return true;
}

bool CuiListBox::SetProperty(const PropertyUpdate& u) {
  CuiItemView& v = *m_pView;
  const LONG n = u.value.GetLong();
  switch (u.id) {
    case PROP_CTL_SCROLLBARS: m_nScrollOption = static_cast<BYTE>(n); break;
    case PROP_LIST_ALTCOLOR: v.m_crAlt = static_cast<COLORREF>(n); break;
    case PROP_LIST_COLINDEX:
      // Selected without notify and with the modified flag cleared, so the server's own choice is
      // not reported back to it as a user's change.
      Select(m_nRow, n, true, false);
      m_bModified = false;
      break;
    case PROP_LIST_DATA: {
      CbyteBuf bytes;
      // A value without a usable array leaves the list as it was; a block that breaks off is still
      // applied as far as it was read.
      if (ValueBytes(u.value, bytes)) ReadListBlock(bytes);
      break;
    }
    case PROP_LIST_EXTENDCOL: v.m_nFillColumn = n; break;
    case PROP_LIST_GRIDCOLOR: v.m_crGrid = static_cast<COLORREF>(n); break;
    case PROP_LIST_GRIDLINES: v.m_nGridLines = static_cast<BYTE>(n); break;
    case PROP_LIST_ROWINDEX:
      // The list box and the combo box keep their column; the other lists
      // start the row at its first column.
      Select(n, m_nType == vxListBox || m_nType == vxComboBox ? m_nColumn : 0, true, false);
      m_bModified = false;
      break;
    case PROP_LIST_ROWPADDING: m_nRowPadding = n; break;
    case PROP_LIST_ROWSELECTOR: v.m_bHighlight = n != 0; break;
    case PROP_LISTHEADING_BACKCOLOR1: v.m_crHeadBack1 = static_cast<COLORREF>(n); break;
    case PROP_LISTHEADING_BACKCOLOR2: v.m_crHeadBack2 = static_cast<COLORREF>(n); break;
    case PROP_LISTHEADING_BACKFILL: v.m_nHeadFill = static_cast<BYTE>(n); break;
    case PROP_LISTHEADING_FORECOLOR: v.m_crHeadFore = static_cast<COLORREF>(n); break;
    case PROP_LISTHEADING_PADDING: v.m_nHeadPadding = n; break;
    case PROP_LISTHEADING_VISIBLE: v.m_bHeadVisible = n != 0; break;
    default:
      // This range test, like the column one below, relies on the property ids between its two
      // ends belonging to the same group.
      if (u.id >= PROP_CELL_BACKCOLOR1 && u.id <= PROP_CELL_VALUE) {
        CellProperty(u);
        break;
      }
      if ((u.id >= PROP_COLUMN_ALIGN && u.id <= PROP_COLUMN_WIDTH) || u.id == PROP_LIST_SETCOLUMN) {
        m_bMeasure = true;
        // Only the multi-column list may gain columns this way; for the others an index past the
        // last column is ignored.
        ColumnProperty(u, m_nType == vxMultiList);
        break;
      }
      // Properties left to the base class skip the new measuring and layout below.
      return CuiControl::SetProperty(u);
  }
  m_bMeasure = true;
  v.m_bLayoutDirty = true;
  Layout();
  return true;
}
