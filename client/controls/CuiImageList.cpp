/*
 * Keeps a table of rows, each one picture plus a single marked text that holds all its cells, and
 * feeds it to an image-list view. The block read replaces the whole table, while property updates
 * grow it on demand and rewrite one sub-value at a time. Changes that can alter the geometry set
 * m_bMeasure, and the image and column settings follow that with Layout.
 */
#include "client/controls/CuiImageList.h"

#include <algorithm>

#include "common/CmDynArray.h"
#include "common/gdi/CapiDPI.h"

using namespace ScreenWire;

CuiImageList::CuiImageList(CuiControlHost* host) : CuiListBox(host, vxImageList) {
  m_pView = std::make_unique<CuiImageListView>(this, host ? &host->GetTheme() : nullptr);
}

bool CuiImageList::GetItem(int index, CuiListItem*& out) const {
  // A failed call leaves out null, so callers may test either the result or the pointer.
  out = index >= 0 && index < RowCount() ? m_items[index].get() : nullptr;
  return out != nullptr;
}

const WCHAR* CuiImageList::SearchText(int index, CstrBuf& scratch) const {
  // The first cell's text: the row text cut at the first value and sub-value mark.
  std::u16string_view text(index < RowCount() ? m_items[index]->m_text.GetText() : u"");
  text = text.substr(0, text.find(u'\x2'));
  text = text.substr(0, text.find(u'\x3'));
  scratch.SetText(std::u16string(text).c_str());
  return scratch.GetText();
}

bool CuiImageList::ReadListBlock(CbyteBuf& in) {
  // The old table goes before anything is read, so a block that breaks off leaves just the rows
  // completed until then.
  m_columns.clear();
  m_items.clear();
  m_bMeasure = true;
  const int columns = in.ReadByte();
  std::vector<std::u16string> records;
  CstrBuf text;
  for (int i = 0; i < columns; ++i) {
    if (!ReadText(in, text)) return false;
    records.emplace_back(text.GetText());
  }
  SetColumns(records);
  const int rows = in.ReadShort();
  for (int i = 0; i < rows; ++i) {
    auto item = std::make_unique<CuiListItem>();
    if (!ReadText(in, item->m_imageName) || !ReadText(in, item->m_text)) return false;
    CbyteBuf bytes;
    // A row without an image name gets the default picture; a named one loads only when the fetch
    // brings bytes.
    if (item->m_imageName.IsEmpty())
      LoadDefaultItemImage(item->m_image, 0);
    else if (GetImage(item->m_imageName.GetText(), bytes) && bytes.Remaining() > 0)
      item->m_image.LoadFromBytes(bytes.ReadPtr(), static_cast<int>(bytes.Remaining()));
    m_items.push_back(std::move(item));
  }
  // Cleared last, so a block that broke off does not reset the flag.
  m_bModified = false;
  return true;
}

bool CuiImageList::ReadSettings(CbyteBuf& in) {
  CuiItemView& v = *m_pView;
  // The order is that of the record: height before width, then the margins bottom, left, right,
  // top. The base class reads on from there.
  v.m_nIconHeight = in.ReadShort();
  v.m_nIconWidth = in.ReadShort();
  v.m_nMarginBottom = in.ReadShort(3);
  v.m_nMarginLeft = in.ReadShort(3);
  v.m_nMarginRight = in.ReadShort(3);
  v.m_nMarginTop = in.ReadShort(3);
  return CuiListBox::ReadSettings(in);
}

void CuiImageList::ApplyThemeDefaults() {
  CuiTheme& t = m_pHost->GetTheme();
  CuiItemView& v = *m_pView;
  // A size, scroll or grid-line value of 0 means not set, and the theme's value takes its place.
  if (m_def.field.fontSize == 0) m_def.field.fontSize = t.GetByte(THM_FORM_FONTSIZE);
  v.m_nSelectionStyle = 0;
  // The theme's paddings always stand in for those of the definition.
  TakeThemePaddings(true);
  if (m_nScrollOption == 0) m_nScrollOption = t.GetByte(THM_LIST_SCROLLBARS);
  if (v.m_nGridLines == 0) v.m_nGridLines = t.GetByte(THM_LIST_GRIDLINES);
  if (v.m_crGrid == kColorUnset) v.m_crGrid = t.GetColor(THM_LIST_GRIDCOLOR);
}

bool CuiImageList::RowExtent(int row, int& top, int& height) const { return UniformRowExtent(row, top, height); }

bool CuiImageList::CellProperty(const PropertyUpdate& u) {
  const int row = u.subIndex, column = u.index;
  // Checked before the table grows, so an index out of range allocates nothing. Both numbers count
  // from 1.
  if (row < 1 || row > kMaxListRows || column < 1 || column > kMaxListColumns) return false;
  while (RowCount() < row) m_items.push_back(std::make_unique<CuiListItem>()), m_bMeasure = true;
  while (ColumnCount() < column) m_columns.push_back(std::make_unique<CuiListColumn>()), m_bMeasure = true;
  int sub = 0;
  switch (u.id) {
    case PROP_CELL_BACKCOLOR1: sub = 2; break;
    case PROP_CELL_BACKCOLOR2: sub = 3; break;
    case PROP_CELL_BACKFILL: sub = 4; break;
    case PROP_CELL_FONTSTYLE: sub = 6; break;
    case PROP_CELL_FORECOLOR: sub = 5; break;
    case PROP_CELL_VALUE: sub = 1; break;
    default: return true;  // the edit mode writes nothing
  }
  CuiListCell scratch;
  scratch.SetProperty(PROP_CELL_VALUE, u.value);  // the value as text
  // A fore colour for row 2, column 3 goes to attribute 1, value 3, sub-value 5 in the text of
  // m_items[1].
  CmDynArray::Shared().Replace(m_items[row - 1]->m_text, 1, column, sub, scratch.m_text.GetText());
  // Of the sub-values, just new text in an automatically sized column asks for a new measurement.
  if (sub == 1 && m_columns[column - 1]->m_nEffAutosize != AUTOSIZE_NONE) m_bMeasure = true;
  return true;
}

bool CuiImageList::SetProperty(const PropertyUpdate& u) {
  CuiItemView& v = *m_pView;
  const LONG n = u.value.GetLong();
  switch (u.id) {
    case PROP_IMAGE_HEIGHT: v.m_nIconHeight = n; break;
    case PROP_IMAGE_WIDTH: v.m_nIconWidth = n; break;
    case PROP_IMAGE_PADBOTTOM: v.m_nMarginBottom = n; break;
    case PROP_IMAGE_PADLEFT: v.m_nMarginLeft = n; break;
    case PROP_IMAGE_PADRIGHT: v.m_nMarginRight = n; break;
    case PROP_IMAGE_PADTOP: v.m_nMarginTop = n; break;
    // These bypass CuiListBox and go straight to CuiControl, with no measuring or layout asked for
    // here.
    case PROP_LIST_ALTCOLOR:
    case PROP_LIST_COLINDEX:
    case PROP_LIST_ROWPADDING:
    case PROP_LIST_ROWSELECTOR:
    case PROP_LISTHEADING_BACKCOLOR1:
    case PROP_LISTHEADING_BACKCOLOR2:
    case PROP_LISTHEADING_BACKFILL:
    case PROP_LISTHEADING_FORECOLOR:
    case PROP_LISTHEADING_PADDING: return CuiControl::SetProperty(u);
    default:
      if ((u.id >= PROP_COLUMN_ALIGN && u.id <= PROP_COLUMN_WIDTH) || u.id == PROP_LIST_SETCOLUMN) {
        // These five ids inside the column range are accepted but change nothing.
        if (u.id >= PROP_COLUMN_ALIGN && u.id <= PROP_COLUMN_WIDTH && (u.id == 80 || u.id == 84 || u.id == 85 || u.id == 88 || u.id == 89))
          return true;
        ColumnProperty(u, true);
        m_bMeasure = true;
        Layout();
        return true;
      }
      return CuiListBox::SetProperty(u);
  }
  m_bMeasure = true;
  Layout();
  return true;
}

void CuiImageList::OnStoreObjectUpdated(const WCHAR* name) { RefreshItemImages(m_items, name); }
