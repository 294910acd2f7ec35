/*
 * Keeps a list's columns and rows, turns them to and from marked text and a byte block, and draws
 * the list as lines of padded characters. The content class owns columns and rows, and the
 * renderer reaches them by index through its owner. SetBounds has to come before drawing: it sets
 * the row height and lays the columns out, which leaves in the column objects the widths that the
 * formatting methods use. When a single row changes, ForgetRow and WidenForRow adjust those widths
 * without measuring the whole list again. Changing a column's properties here does not lay
 * anything out.
 */
#include "engine/screens/CmListData.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include "common/CmDynArray.h"
#include "common/CmFormat.h"
#include "common/gdi/CapiDPI.h"
#include "common/gdi/CapiGdi.h"
#include "engine/screens/CmTextLayout.h"
#include "engine/screens/CmTheme.h"
#include "interfaces/ScreenWire.h"

// Gives a 1-based place for the cell properties, so 0 can mean that the id is not one of them.
int CellSubValue(int id) {
  switch (id) {
    case PROP_CELL_VALUE: return 1;
    case PROP_CELL_BACKCOLOR1: return 2;
    case PROP_CELL_BACKCOLOR2: return 3;
    case PROP_CELL_BACKFILL: return 4;
    case PROP_CELL_FORECOLOR: return 5;
    case PROP_CELL_FONTSTYLE: return 6;
    default: return 0;
  }
}

namespace {

// Marks from the outside in: kGroup parts the rows from the columns, kAttr parts one row or column
// from the next, kValue parts fields and cells, and kSub ends the visible text of a cell.
constexpr WCHAR kAttr = 0x0001;
constexpr WCHAR kValue = 0x0002;
constexpr WCHAR kSub = 0x0003;
constexpr WCHAR kGroup = 0x0004;


// Strips spaces but no other white space. A text of nothing but spaces has to be caught first,
// since there is no position to cut from.
std::u16string Trimmed(const std::u16string& s) {
  const size_t a = s.find_first_not_of(u' ');
  if (a == std::u16string::npos) return u"";
  return s.substr(a, s.find_last_not_of(u' ') - a + 1);
}

}  // namespace

// ---- Column ----

void CmListColumn::Parse(const WCHAR* text, WCHAR mark) {
  CmListColumnRecord::Parse(text, mark);
  // -1 means no fixed width; MeasureRowCells passes over columns without autoWidth.
  if (width == -1) autoWidth = 1;
}

// Scales real widths only: 0 (not shown) and -1 (no fixed width) are markers and must come through
// unchanged.
int CmListColumn::DeviceWidth() const { return width > 0 ? g_apiDPI.ScaleRound(width) : width; }

// An unknown id answers false and leaves v as it was. The width is converted according to the
// terminal flag, as SetProperty does in the other direction.
bool CmListColumn::GetProperty(int id, bool terminal, CmPropValue& v) const {
  switch (id) {
    case PROP_COLUMN_ALIGN: v.SetByte(align); return true;
    case PROP_COLUMN_AUTOSIZE: v.SetByte(autosize); return true;
    case PROP_COLUMN_BACKCOLOR1: v.SetULong(backColor1); return true;
    case PROP_COLUMN_BACKCOLOR2: v.SetULong(backColor2); return true;
    case PROP_COLUMN_BACKFILL: v.SetByte(backFill); return true;
    case PROP_COLUMN_CAPTION: v.SetString(caption.GetText()); return true;
    case PROP_COLUMN_DECIMALS: v.SetByte(decimals); return true;
    case PROP_COLUMN_DISPLAYONLY: v.SetBool(displayOnly); return true;
    case PROP_COLUMN_FONTSIZE: v.SetByte(fontSize); return true;
    case PROP_COLUMN_FONTSTYLE: v.SetByte(fontStyle); return true;
    case PROP_COLUMN_FORECOLOR: v.SetULong(foreColor); return true;
    case PROP_COLUMN_FORMAT: v.SetString(format.GetText()); return true;
    case PROP_COLUMN_IMAGESIZE: v.SetPair(imageWidth, imageHeight, u'x'); return true;
    case PROP_COLUMN_IMAGEHEIGHT: v.SetUShort(static_cast<USHORT>(imageHeight)); return true;
    case PROP_COLUMN_IMAGEWIDTH: v.SetUShort(static_cast<USHORT>(imageWidth)); return true;
    case PROP_COLUMN_LISTSTYLE: v.SetByte(listStyle); return true;
    case PROP_COLUMN_PADDING: v.SetRect({padLeft, padTop, padRight, padBottom}); return true;
    case PROP_COLUMN_PADBOTTOM: v.SetUShort(static_cast<USHORT>(padBottom)); return true;
    case PROP_COLUMN_PADLEFT: v.SetUShort(static_cast<USHORT>(padLeft)); return true;
    case PROP_COLUMN_PADRIGHT: v.SetUShort(static_cast<USHORT>(padRight)); return true;
    case PROP_COLUMN_PADTOP: v.SetUShort(static_cast<USHORT>(padTop)); return true;
    case PROP_COLUMN_TRIMSPACES: v.SetBool(trimSpaces); return true;
    case PROP_COLUMN_VISIBLE: v.SetBool(visible); return true;
    case PROP_COLUMN_WIDTH: v.SetEighths(width, terminal, false, true); return true;
    default: return false;
  }
}

bool CmListColumn::SetProperty(int id, bool terminal, const CmPropValue& v) {
  switch (id) {
    case PROP_COLUMN_ALIGN: align = v.GetByte(); return true;
    case PROP_COLUMN_AUTOSIZE: autosize = v.GetByte(); return true;
    case PROP_COLUMN_BACKCOLOR1: backColor1 = static_cast<DWORD>(v.GetLong()); return true;
    case PROP_COLUMN_BACKCOLOR2: backColor2 = static_cast<DWORD>(v.GetLong()); return true;
    case PROP_COLUMN_BACKFILL: backFill = v.GetByte(); return true;
    case PROP_COLUMN_CAPTION: caption.SetText(v.GetText()); return true;
    case PROP_COLUMN_DECIMALS: decimals = v.GetByte(); return true;
    case PROP_COLUMN_DISPLAYONLY: displayOnly = v.GetBool(); return true;
    case PROP_COLUMN_FONTSIZE: fontSize = v.GetByte(); return true;
    case PROP_COLUMN_FONTSTYLE: fontStyle = v.GetByte(); return true;
    case PROP_COLUMN_FORECOLOR: foreColor = static_cast<DWORD>(v.GetLong()); return true;
    case PROP_COLUMN_FORMAT: format.SetText(v.GetText()); return true;
    case PROP_COLUMN_IMAGESIZE: {
      int w = 0, h = 0;
      v.GetPair(u'x', w, h);
      imageWidth = w, imageHeight = h;
      return true;
    }
    case PROP_COLUMN_IMAGEHEIGHT: imageHeight = v.GetLong(); return true;
    case PROP_COLUMN_IMAGEWIDTH: imageWidth = v.GetLong(); return true;
    case PROP_COLUMN_LISTSTYLE: listStyle = v.GetByte(); return true;
    case PROP_COLUMN_PADDING: {
      const RECT r = v.GetRect();
      padLeft = r.left, padTop = r.top, padRight = r.right, padBottom = r.bottom;
      return true;
    }
    case PROP_COLUMN_PADBOTTOM: padBottom = v.GetLong(); return true;
    case PROP_COLUMN_PADLEFT: padLeft = v.GetLong(); return true;
    case PROP_COLUMN_PADRIGHT: padRight = v.GetLong(); return true;
    case PROP_COLUMN_PADTOP: padTop = v.GetLong(); return true;
    case PROP_COLUMN_TRIMSPACES: trimSpaces = v.GetBool(); return true;
    case PROP_COLUMN_VISIBLE: visible = v.GetBool(); return true;
    // Results below -1 are clamped to -1 and so count as no fixed width as well: -5 ends as -1
    // with autoWidth set.
    case PROP_COLUMN_WIDTH:
      // "No fixed width" also comes as a 16-bit -1 (the script's SetColumn
      // gives it so to the last column): read as 65535 pixels it would push
      // every column after it out of the list.
      width = v.GetLong() == 0xFFFF ? -1 : std::clamp(v.GetEighths(terminal, false, true), -1, 0xFFFF);
      if (width == -1) autoWidth = 1;
      return true;
    // Takes a whole column record at once. Its fields are parted by kAttr here, whereas the
    // columns inside a list text use kValue, because kAttr parts the columns there.
    case PROP_LIST_SETCOLUMN: Parse(v.GetText(), kAttr); return true;
    default: return false;
  }
}

// ---- Content ----

bool CmListContent::GetColumn(int index, CmListColumn*& column) {
  // An index out of range leaves the caller's pointer alone; the renderer's loops rely on the
  // false to end. The content keeps ownership, so the pointer lasts no longer than the column.
  if (index < 0 || index >= GetColumnCount()) return false;
  column = m_columns[static_cast<size_t>(index)].get();
  return true;
}

bool CmListContent::GetRow(int index, CmListItem*& row) {
  if (index < 0 || index >= GetRowCount()) return false;
  row = m_rows[static_cast<size_t>(index)].get();
  return true;
}

// Answers null at the limit. A new column also makes WidenForRow and ForgetRow refuse until the
// next full layout, because the column count no longer matches.
CmListColumn* CmListContent::AddColumn() {
  if (GetColumnCount() >= kMaxColumns) return nullptr;
  m_columns.push_back(std::make_unique<CmListColumn>());
  return m_columns.back().get();
}

CmListItem* CmListContent::AddRow(int position) {
  std::unique_ptr<CmListItem> row;
  // The row type follows m_bTree, and WriteBlock casts by the same flag, so the flag has to agree
  // with the rows already held.
  if (m_bTree)
    row = std::make_unique<CmListTreeItem>();
  else
    row = std::make_unique<CmListItem>();
  // The plain pointer is taken before the move, which leaves row empty.
  CmListItem* added = row.get();
  return PutRow(position, std::move(row)) ? added : nullptr;
}

// Takes the row over even when it refuses it, in which case the row is destroyed. With three rows,
// position 1 inserts before the second, while -1 or 3 appends.
bool CmListContent::PutRow(int position, std::unique_ptr<CmListItem> row) {
  if (!row || GetRowCount() >= kMaxRows) return false;
  if (position >= 0 && position < GetRowCount())
    m_rows.insert(m_rows.begin() + position, std::move(row));
  else
    m_rows.push_back(std::move(row));
  return true;
}

// Hands the rows over with their serials and leaves the content without rows; the columns stay.
std::vector<std::unique_ptr<CmListItem>> CmListContent::TakeRows() {
  std::vector<std::unique_ptr<CmListItem>> rows;
  rows.swap(m_rows);
  return rows;
}

// Numbers start at 1 and are unique across lists. Relaxed order is enough, since nothing but the
// uniqueness of the number matters.
uint64_t CmListItem::NextSerial() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// Tries the row's last known place first and searches from the start only when the row has moved,
// so a good hint saves the scan. Answers -1 when the serial is gone.
int CmListContent::FindRow(uint64_t serial, int hint) {
  if (hint >= 0 && hint < GetRowCount() && m_rows[static_cast<size_t>(hint)]->serial == serial) return hint;
  for (size_t i = 0; i < m_rows.size(); ++i)
    if (m_rows[i]->serial == serial) return static_cast<int>(i);
  return -1;
}

// Rows behind this one move up by one. ForgetRow reads the row by its index, so it has to run
// before the removal.
bool CmListContent::RemoveRow(int index) {
  if (index < 0 || index >= GetRowCount()) return false;
  m_rows.erase(m_rows.begin() + index);
  return true;
}

void CmListContent::Clear() {
  m_columns.clear();
  m_rows.clear();
}

// Replaces the whole content. False means that a limit cut the list short; what fitted is kept.
// Null or empty text gives an empty list and counts as complete.
bool CmListContent::ParseListText(const WCHAR* text) {
  Clear();
  const std::u16string all(text ? text : u"");
  if (all.empty()) return true;
  const size_t group = all.find(kGroup);
  // Without a kGroup mark the position is npos, and the whole text is taken as rows.
  const std::u16string rows = all.substr(0, group);
  bool complete = true;
  if (!rows.empty()) {
    for (const std::u16string& r : CmDynArray::SplitFields(rows, kAttr)) {
      CmListItem* item = AddRow();
      if (!item) {
        complete = false;  // the 10,001st row and every one after it
        break;
      }
      // Only the first kValue parts the value from the text; later ones part the cells. With | for
      // kValue, "7|Ann|Bern" gives value "7" and text "Ann|Bern". Without a mark the whole record
      // is the value and the text is empty.
      const size_t mark = r.find(kValue);
      item->value.SetText(r.substr(0, mark).c_str());
      item->text.SetText(mark == std::u16string::npos ? u"" : r.substr(mark + 1).c_str());
    }
  }
  if (group != std::u16string::npos && group + 1 < all.size()) {
    for (const std::u16string& c : CmDynArray::SplitFields(all.substr(group + 1), kAttr)) {
      CmListColumn* column = AddColumn();
      if (!column) {
        complete = false;
        break;
      }
      column->Parse(c.c_str(), kValue);
    }
  }
  return complete;
}

// Writes the form that ParseListText reads. The kGroup mark is written even when there are no
// columns or rows, and a lone mark reads back as an empty list.
void CmListContent::WriteListText(CstrBuf& out) {
  out.Empty();
  for (size_t i = 0; i < m_rows.size(); ++i) {
    if (i) out.AppendChar(kAttr);
    out.Append(m_rows[i]->value.GetText());
    out.AppendChar(kValue);
    out.Append(m_rows[i]->text.GetText());
  }
  out.AppendChar(kGroup);
  for (size_t i = 0; i < m_columns.size(); ++i) {
    if (i) out.AppendChar(kAttr);
    CdynBuf record(kValue);
    m_columns[i]->Write(record);
    out.Append(record.GetText());
  }
}

// Order: column count, column records, row count, rows. Row values are not written, just their
// texts. A failed write stops at once and leaves in out what was already written. The column count
// goes out as one byte, so kMaxColumns has to stay within 255.
bool CmListContent::WriteBlock(CbyteBuf& out) {
  if (!out.WriteByte(GetColumnCount())) return false;
  for (const auto& c : m_columns) {
    CdynBuf record(kSub);
    c->Write(record);
    if (!out.WriteString(record.GetText())) return false;
  }
  if (!out.WriteShort(GetRowCount())) return false;
  for (const auto& r : m_rows) {
    if (m_bTree) {
      // Tree rows carry their indent and expanded state ahead of the text, so a reader must know
      // beforehand that the list is a tree.
      const auto* t = static_cast<const CmListTreeItem*>(r.get());
      if (!out.WriteByte(t->indent) || !out.WriteBool(t->expanded)) return false;
    }
    if (!out.WriteString(r->text.GetText())) return false;
  }
  return true;
}

// ---- Renderer ----

CmPromptListData::CmPromptListData(CmListOwner* owner, CmTheme* theme) : CmListData(owner) {
  m_pTheme = theme;
  // Where m_pFont is null, SetBounds gets a row height of 0 and PrepareContext refuses, so nothing
  // is drawn.
  if (theme) m_pFont = theme->GetFont(0, 0);
}

void CmPromptListData::Pad(const WCHAR* text, int width, int align, CstrBuf& out) {
  out.Empty();
  if (width <= 0) return;
  if (!m_pLayout || !m_pLayout->SetText(text)) {
    // The blanks keep the columns to the right in their places.
    out.AppendChars(u' ', width);  // an empty cell is all blanks
    return;
  }
  m_pLayout->PadToWidth(out, 0, width, align, u' ');
}

// Used for measuring as well as for output, so that widths are taken from the text that is shown.
// The part from kSub on goes first, or it would be formatted and measured too; the column format
// comes last and sees the decimals already placed.
void CmPromptListData::PrepareCell(const CmListColumn& column, CstrBuf& cell) {
  cell.TruncateAt(kSub);
  if (column.trimSpaces) cell.Trim();
  if (column.decimals != 0) cell.ImpliedDecimals(column.decimals);
  if (column.format.GetText()[0] != 0) {
    CmFormat formatter;
    cell.SetText(formatter.Format(cell.GetText(), column.format.GetText(), -1, -1));
  }
}

// Sets the natural widths in characters, first from the columns alone, then from the rows, and
// finally hands out the spare width. The rows are read only if a shown column has autosize 1,
// because measuring them costs a pass over the whole list.
void CmPromptListData::LayoutColumns(int width) {
  m_nTotalWidth = width;
  m_nLastShown = 0;
  bool measure = false;
  CmListColumn* c = nullptr;
  for (int i = 0; m_pOwner->GetColumn(i, c); ++i) {
    c->shown = c->width != 0 && c->visible;
    if (c->width == -1) c->autoWidth = 1;
    if (!c->shown) continue;
    m_nLastShown = i;
    // The count starts anew with each layout; MeasureRowCells builds it up again.
    c->widestRows = 0;
    if (c->autosize == 1) {
      c->naturalWidth = CaptionWidth(*c);
      measure = true;
    } else {
      // Eight device pixels make one character, rounded down: 100 pixels give 12. A width of -1
      // gives 0 here, so such a column lives on spare width.
      c->naturalWidth = std::min<LONG>(c->DeviceWidth() > 0 ? static_cast<int>(c->DeviceWidth() * 0.125) : 0,
                                       kMaxCellWidth);
    }
  }
  for (int r = 0; measure && r < m_pOwner->GetRowCount(); ++r) MeasureRowCells(r);
  // Remembers which column count the widths belong to; a negative value means that there is no
  // layout yet.
  m_nLaidColumns = m_pOwner->GetColumnCount();
  ShareSpareWidth();
}

// Counts a row that was added or changed into the existing layout. It must run once per row, or
// widestRows counts the row twice. False means that nothing was changed because the widths belong
// to another set of columns. A negative column takes in the whole row.
bool CmPromptListData::WidenForRow(int row, int column) {
  if (m_nLaidColumns < 0 || m_nLaidColumns != m_pOwner->GetColumnCount()) return false;
  MeasureRowCells(row, column);
  ShareSpareWidth();
  return true;
}

int CmPromptListData::CaptionWidth(const CmListColumn& column) {
  return std::min<int>(CmTextLayout::StringWidth(column.caption.GetText()), kMaxCellWidth);
}

int CmPromptListData::CellNaturalWidth(const CmListColumn& column, const std::u16string& text) {
  CstrBuf cell(text.c_str());
  PrepareCell(column, cell);
  return std::min<int>(CmTextLayout::StringWidth(cell.GetText()), kMaxCellWidth);
}

// Each column also counts the rows at its natural width, so that taking a
// row out costs a whole layout only when it was the last of the widest.
void CmPromptListData::MeasureRowCells(int r, int column) {
  CmListItem* row = nullptr;
  if (!m_pOwner->GetRow(r, row)) return;
  const std::vector<std::u16string> cells = CmDynArray::SplitFields(row->text.GetText(), kValue);
  CmListColumn* c = nullptr;
  for (int i = 0; i < static_cast<int>(cells.size()) && m_pOwner->GetColumn(i, c); ++i) {
    // ForgetRow has to skip by the same test, or the counts drift apart.
    if ((column >= 0 && i != column) || !c->shown || !c->autoWidth || c->autosize != 1) continue;
    const int width = CellNaturalWidth(*c, cells[static_cast<size_t>(i)]);
    // With a caption of 6 and cells of 4, 8, 8 and 5, the width goes to 8 at the second cell with
    // a count of 1, the third makes it 2, and the others change nothing.
    if (width > c->naturalWidth) {
      c->naturalWidth = width;
      c->widestRows = 1;
    } else if (width == c->naturalWidth) {
      ++c->widestRows;
    }
  }
}

// Takes a row out of the counts, and so must run while the row still has its old text. False asks
// for a full layout: either there is none that fits, or a column has lost its last widest row and
// could become narrower.
bool CmPromptListData::ForgetRow(int r, int column) {
  CmListItem* row = nullptr;
  if (m_nLaidColumns < 0 || m_nLaidColumns != m_pOwner->GetColumnCount() || !m_pOwner->GetRow(r, row)) return false;
  const std::vector<std::u16string> cells = CmDynArray::SplitFields(row->text.GetText(), kValue);
  CmListColumn* c = nullptr;
  bool kept = true;
  for (int i = 0; i < static_cast<int>(cells.size()) && m_pOwner->GetColumn(i, c); ++i) {
    if ((column >= 0 && i != column) || !c->shown || !c->autoWidth || c->autosize != 1) continue;
    if (CellNaturalWidth(*c, cells[static_cast<size_t>(i)]) != c->naturalWidth) continue;
    // The caption keeps the width whatever rows go.
    if (--c->widestRows <= 0 && c->naturalWidth > CaptionWidth(*c)) kept = false;
  }
  return kept;
}

// Starts again from the natural widths, so spare width given out earlier does not pile up. Natural
// widths of 5 and 7 with one separator use 13; in a list of 20 the last column gets the spare 7
// and becomes 14.
void CmPromptListData::ShareSpareWidth() {
  m_nUsedWidth = 0;
  CmListColumn* c = nullptr;
  for (int i = 0; m_pOwner->GetColumn(i, c); ++i) {
    if (!c->shown) continue;
    c->cellWidth = c->naturalWidth;
    if (m_nUsedWidth > 0) ++m_nUsedWidth;
    m_nUsedWidth += c->cellWidth;
  }
  const int spare = m_nTotalWidth - m_nUsedWidth;
  // With nothing to spare the columns keep their natural widths, and the line may be longer than
  // the list is wide.
  if (spare < 1) return;
  // extendColumn counts from 1, and 0 or less means the last shown column. A number beyond that
  // column is brought back to it, and a hidden target passes the space to the nearest shown column
  // on its left.
  int target = extendColumn - 1 >= 0 ? std::min(extendColumn - 1, m_nLastShown) : m_nLastShown;
  for (; target >= 0; --target) {
    if (!m_pOwner->GetColumn(target, c)) return;
    if (c->shown) break;
  }
  if (target < 0) return;
  c->cellWidth += spare;
  m_nUsedWidth += spare;
}

void CmPromptListData::FormatRow(int index, CstrBuf& out) {
  out.Empty();
  CmListItem* row = nullptr;
  if (!m_pOwner->GetRow(index, row)) return;
  const std::vector<std::u16string> cells = CmDynArray::SplitFields(row->text.GetText(), kValue);
  CmListColumn* c = nullptr;
  bool first = true;
  CstrBuf padded;
  for (int i = 0; m_pOwner->GetColumn(i, c); ++i) {
    if (!c->shown) continue;
    // A row may have fewer cells than there are columns; the missing ones become blanks.
    CstrBuf cell(static_cast<size_t>(i) < cells.size() ? cells[static_cast<size_t>(i)].c_str() : u"");
    PrepareCell(*c, cell);
    Pad(cell.GetText(), c->cellWidth, c->align, padded);
    if (!first) out.AppendChar(Separator());
    first = false;
    out.Append(padded.GetText());
  }
}

// Box columns (list styles 1 and 4) ignore the laid-out width: they are centred and take 3
// characters, or the caption's width if that is more and headings are visible. FormatRowLines asks
// here too, so that boxes stand under their headings.
int CmPromptListData::HeaderWidth(const CmListColumn& c, int& align) {
  if (c.listStyle == 1 || c.listStyle == 4) {
    align = CmTextLayout::kAlignCenter;
    return headingVisible ? std::max(3, CmTextLayout::StringWidth(c.caption.GetText())) : 3;
  }
  align = c.align;
  return c.cellWidth;
}

void CmPromptListData::FormatHeader(CstrBuf& out) {
  out.Empty();
  CmListColumn* c = nullptr;
  bool first = true;
  CstrBuf padded;
  for (int i = 0; m_pOwner->GetColumn(i, c); ++i) {
    if (!c->shown) continue;
    int align = 0;
    const int width = HeaderWidth(*c, align);
    Pad(c->caption.GetText(), width, align, padded);
    // A style 4 column joins the one before it without a separator, as in FormatRowLines.
    if (!first && c->listStyle != 4) out.AppendChar(Separator());
    first = false;
    out.Append(padded.GetText());
  }
}

// Cuts at the first space at or after width, then calls itself on the shorter piece until it fits.
// "alpha beta gamma" at width 8 is first cut to "alpha beta" (10), then to "alpha". A single word
// longer than width comes back whole.
void CmPromptListData::WrapCellText(const WCHAR* text, CstrBuf& firstLine, int width) {
  const std::u16string t = Trimmed(text ? text : u"");
  if (width >= static_cast<int>(t.size()) || t.find(u' ') == std::u16string::npos) {
    firstLine.SetText(t.c_str());
    return;
  }
  size_t cut = t.find(u' ', static_cast<size_t>(std::max(0, width)));
  if (cut == std::u16string::npos) cut = t.rfind(u' ');
  const std::u16string first = t.substr(0, cut);
  if (static_cast<int>(first.size()) > width && first.find(u' ') != std::u16string::npos) {
    WrapCellText(first.c_str(), firstLine, width);
    return;
  }
  firstLine.SetText(first.c_str());
}

// Gives one line of a row per call, and true while more lines follow. The caller repeats the call
// with the same carry, which holds the text still to come in place of the row; it has to be empty
// when a new row starts.
bool CmPromptListData::FormatRowLines(int index, CstrBuf& out, CdynBuf& carry) {
  out.Empty();
  std::vector<std::u16string> cells;
  if (!carry.IsEmpty()) {
    cells = CmDynArray::SplitFields(carry.GetText(), carry.GetSeparator());
    carry.Empty();
  } else {
    CmListItem* row = nullptr;
    if (!m_pOwner->GetRow(index, row)) return false;
    cells = CmDynArray::SplitFields(row->text.GetText(), kValue);
  }
  std::vector<std::u16string> rest;
  bool wraps = false, more = false, first = true;
  CmListColumn* c = nullptr;
  CstrBuf padded;
  for (int i = 0; m_pOwner->GetColumn(i, c); ++i) {
    // Hidden columns get an entry too, so that the carried fields keep their column numbers.
    rest.emplace_back();
    if (!c->shown) continue;
    CstrBuf cell(static_cast<size_t>(i) < cells.size() ? cells[static_cast<size_t>(i)].c_str() : u"");
    cell.TruncateAt(kSub);
    int align = c->align;
    int width = c->cellWidth;
    if (c->listStyle == 1 || c->listStyle == 4) {
      width = HeaderWidth(*c, align);
      std::u16string box(static_cast<size_t>(width), u' ');
      // Puts the mark in the middle: a box 3 wide has it at index 1.
      if (c->listStyle == 1 && cell.Equals(u"1", true)) box[static_cast<size_t>(width / 2)] = u'X';
      cell.SetText(box.c_str());
    }
    PrepareCell(*c, cell);
    if (c->autosize == 4) {
      wraps = true;
      CstrBuf line;
      WrapCellText(cell.GetText(), line, width);
      const std::u16string whole = Trimmed(cell.GetText());
      // The line is a prefix of the trimmed text, so its length is counted from there: after
      // "alpha" the rest is "beta gamma". The limit keeps substr from throwing when the line is
      // longer than the text.
      rest.back() = Trimmed(whole.substr(std::min<size_t>(whole.size(), static_cast<size_t>(line.GetLength()))));
      more = more || !rest.back().empty();
      cell.SetFromBuf(line);
    }
    Pad(cell.GetText(), width, align, padded);
    if (!first && c->listStyle != 4) out.AppendChar(Separator());
    first = false;
    out.Append(padded.GetText());
  }
  // Carry is still empty here, so the next call begins with a row. Columns that do not wrap are
  // carried as empty fields and stay blank on the lines that follow.
  if (!(wraps && more)) return false;
  for (const std::u16string& r : rest) carry.AddField(r.c_str());
  return true;
}

void CmPromptListData::SetBounds(const RECT& rect) {
  // The row height comes first because the heading takes exactly one row off the top of the
  // bounds.
  m_nRowHeight = m_pFont ? m_pFont->height : 0;
  m_bounds = rect;
  if (headingVisible) {
    m_header = {rect.left, rect.top, rect.right, rect.top + m_nRowHeight};
    m_bounds.top = m_header.bottom;
  }
  // The layout counts characters of 8 pixels: a width of 638 gives 640 / 8 = 80.
  LayoutColumns(static_cast<int>((rect.right - rect.left + 2) * 0.125));
}

bool CmPromptListData::PrepareContext(CapiMemDC& dc) {
  if (!m_pFont || !dc.SelectFont(m_pFont->font)) return false;
  // A textColour of 1 stands for the colour the context already has, not for a colour value.
  dc.SetTextColors(TRANSPARENT, textColour == 1 ? GetTextColor(dc.GetHandle()) : textColour, 0);
  return true;
}

// Horizontal scrolling goes by characters: skip drops that many from the left, and what remains is
// cut to the list's width. Negative values count as 0.
void CmPromptListData::DrawLine(CapiMemDC& dc, const CstrBuf& line, int skip, RECT rect) {
  CstrBuf shown;
  if (m_pLayout && m_pLayout->SetText(line.GetText()))
    m_pLayout->ClipToWidth(shown, std::max(0, skip), -1, 0, std::max(0, m_nTotalWidth), 0, u' ');
  if (!shown.IsEmpty()) dc.DrawText(shown.GetText(), &rect, DT_LEFT | DT_TOP | DT_SINGLELINE);
}

// Rows from the one the scroll reaches, each a row height below the last,
// while their tops are inside the bounds; nothing is drawn outside them.
void CmPromptListData::DrawRows(CapiMemDC& dc, int, int skip, int scroll) {
  if (m_nRowHeight <= 0 || !PrepareContext(dc)) return;  // no font: no row height to step by
  const int first = std::max(0, scroll) / m_nRowHeight;
  RECT row = m_bounds;
  // With a row height of 16 and a scroll of 40, the first row is 2 and its top lies 8 pixels above
  // the bounds, so the top row can be partly hidden. The clip region cuts off that part.
  row.top = m_bounds.top - std::max(0, scroll) + first * m_nRowHeight;
  row.bottom = row.top + m_nRowHeight;
  CapiClipRgn clip(dc.GetHandle(), m_bounds);
  CstrBuf line;
  CmListItem* item = nullptr;
  for (int r = first; row.top < m_bounds.bottom && m_pOwner->GetRow(r, item); ++r) {
    FormatRow(r, line);
    DrawLine(dc, line, skip, row);
    row.top += m_nRowHeight;
    row.bottom += m_nRowHeight;
  }
}

void CmPromptListData::DrawHeader(CapiMemDC& dc, int skip) {
  // A header without height, as when there is no font, draws nothing. The heading takes the same
  // skip as the rows so that it moves sideways with them.
  if (m_header.bottom <= m_header.top || !PrepareContext(dc)) return;
  CapiClipRgn clip(dc.GetHandle(), m_header);
  CstrBuf line;
  FormatHeader(line);
  DrawLine(dc, line, skip, m_header);
}
