/*
 * Keeps lists whose rows pair a value and a text with an image, and a desktop variant that reuses
 * the same rows with its own layout fields. Rows come from design text, from the data property or
 * one at a time, and all of them pass through AddImageItem, which applies sorting and reports the
 * change. WriteItemBlock produces the rows for the client, WriteDataText the text form that
 * LoadDataText reads back. The m_bDesktop flag switches the shared methods: a desktop neither
 * loads nor writes columns. In the text form U+0001 separates records, U+0002 their fields, and
 * U+0004 the rows from the columns.
 */
#include "engine/screens/CmPromptImageList.h"

#include <string>
#include <vector>

#include "common/CmDynArray.h"
#include "engine/screens/CmScreenHost.h"

using namespace ScreenWire;

// ---- Image list ----

CmPromptImageList::CmPromptImageList(int fieldType, CmScreenHost* host) : CmPromptListBox(fieldType, host) {
  m_bWrapAround = false;
  m_bCheckCellsAsBool = false;  // cells read as the text they hold
  m_bLitWithoutSelector = true;
  m_bSortEveryTrue = true;
}

void CmPromptImageList::LoadFieldRef(CdynBuf& record) {
  // Calls CmPrompt directly and passes over the list box's own version: after the common fields,
  // this record is read for the sort flag alone.
  CmPrompt::LoadFieldRef(record);
  m_bSorted = record.NextBool(false);
}

void CmPromptImageList::ReadTypeDesign(CdynBuf& c) {
  // The image sizes and paddings stand before the list's fields in the design, so the base class
  // must read second or it would start at the wrong field.
  ReadDesignCoords(c, {{&m_nImageHeight, 32}, {&m_nImageWidth, 32}, {&m_nPadBottom, 3}, {&m_nPadLeft, 3},
                       {&m_nPadRight, 3}, {&m_nPadTop, 3}});
  CmPromptListBox::ReadTypeDesign(c);  // the list's style fields and its columns
}

// Sorting applies only to a negative position; a caller that names a row gets that row even in a
// sorted list. The sort key is the text, or the value when the text is null or empty. Returns
// false when no row could be made, which the loading loops take as the signal to stop.
bool CmPromptImageList::AddImageItem(int position, const WCHAR* value, const WCHAR* image, const WCHAR* text) {
  CmListItem* item = InsertRow(position < 0 && m_bSorted ? SortedPosition(text && *text ? text : value) : position,
                               value, text);
  if (!item) return false;
  item->image.SetText(image ? image : u"");
  // A desktop marks its whole data as changed, while an image list reports the single row.
  // RowAdded receives the position as requested, so it is still negative for a row placed by
  // sorting or at the default place.
  if (m_bDesktop) {
    m_bDataChanged = true;
    Invalidate(kListDataChanged);
    NotifySelection(true);
  } else {
    RowAdded(item, position);
  }
  return true;
}

// Replaces the rows, and for an image list may add columns. Null text counts as empty, which
// leaves the list without rows. The flag given to ClearList is true only for an image list whose
// single column has no caption.
void CmPromptImageList::LoadDataText(const WCHAR* text) {
  CmListColumn* only = nullptr;
  ClearList(!m_bDesktop && m_list.GetColumnCount() == 1 && m_list.GetColumn(0, only) && only->caption.IsEmpty());
  const std::u16string all(text ? text : u"");
  const size_t group = all.find(u'\u0004');
  // Column records are read only if something follows the U+0004, so a bare separator at the end
  // adds no column.
  if (!m_bDesktop && group != std::u16string::npos && group + 1 < all.size()) {
    const std::vector<std::u16string> records = CmDynArray::SplitFields(all.substr(group + 1), 0x0001);
    // Starts at the present column count, so existing columns keep their settings: with 2 columns
    // and 3 records only the third record is used. The 2 given to Parse matches the separator
    // WriteDataText uses for column records.
    for (size_t i = static_cast<size_t>(m_list.GetColumnCount()); i < records.size(); ++i)
      if (CmListColumn* c = m_list.AddColumn()) c->Parse(records[i].c_str(), 2);
  }
  // Without a U+0004 the position is npos, and substr then returns the whole text as rows.
  const std::u16string items = all.substr(0, group);
  if (!items.empty()) {
    for (const std::u16string& entry : CmDynArray::SplitFields(items, 0x0001)) {
      std::vector<std::u16string> f = CmDynArray::SplitFields(entry, 0x0002);
      std::u16string rest;
      // A text may itself contain U+0002, so everything from the third field on is joined again:
      // the fields v, img, a, b give value v, image img and the text a, U+0002, b.
      for (size_t i = 2; i < f.size(); ++i) rest += (i > 2 ? u"\u0002" : u"") + f[i];
      // Only ever lengthens the vector, so f[1] exists even for an entry that holds nothing but a
      // value.
      f.resize(std::max<size_t>(f.size(), 2));
      if (!AddImageItem(-1, f[0].c_str(), f[1].c_str(), rest.c_str())) break;
    }
  }
  m_bDataChanged = true;
  if (!m_bDesktop) EnsureColumns(0);
  Invalidate(kListDataChanged);
}

// Resets the selection and leaves the rows in place; the argument has no effect.
void CmPromptImageList::ClearValue(bool) { SetIndex(0, -1, true); }

// Shared by WriteTypeData of both classes and by the byte form of PROP_LIST_DATA. An image list
// starts with its column count and column records, a desktop directly with the row count. Each
// count must match the strings that follow it, since nothing marks their end. Row values are not
// written, only image and text. Returns false at the first failed write.
bool CmPromptImageList::WriteItemBlock(CbyteBuf& out) {
  if (!m_bDesktop) {
    if (!out.WriteByte(m_list.GetColumnCount())) return false;
    CmListColumn* c = nullptr;
    for (int i = 0; m_list.GetColumn(i, c); ++i) {
      // Column records use separator 3 here but 2 in WriteDataText, so the two forms cannot be
      // exchanged.
      CdynBuf record(3);
      c->Write(record);
      if (!out.WriteString(record.GetText())) return false;
    }
  }
  if (!out.WriteShort(m_list.GetRowCount())) return false;
  CmListItem* item = nullptr;
  for (int r = 0; m_list.GetRow(r, item); ++r)
    if (!(out.WriteString(item->image.GetText()) && out.WriteString(item->text.GetText()))) return false;
  return true;
}

// Two rows come out as value, image, text, then U+0001, then value, image, text, with U+0002
// inside each row. Rows keep the order of the list. For an image list the U+0004 is written even
// when no column follows, which LoadDataText accepts.
void CmPromptImageList::WriteDataText(CstrBuf& out) {
  out.Empty();
  CmListItem* item = nullptr;
  for (int r = 0; m_list.GetRow(r, item); ++r) {
    if (r) out.AppendChar(0x0001);
    out.Append(item->value.GetText());
    out.AppendChar(0x0002);
    out.Append(item->image.GetText());
    out.AppendChar(0x0002);
    out.Append(item->text.GetText());
  }
  if (m_bDesktop) return;
  out.AppendChar(0x0004);
  CmListColumn* c = nullptr;
  for (int i = 0; m_list.GetColumn(i, c); ++i) {
    if (i) out.AppendChar(0x0001);
    CdynBuf record(2);
    c->Write(record);
    out.Append(record.GetText());
  }
}

// The order of the writes is the stream layout, so a new field needs the same place on the
// receiving side. The chain stops at the first failed write, so no later field slips into the
// place of a missing one.
void CmPromptImageList::WriteTypeData(CbyteBuf& s) {
  (void)(WriteItemBlock(s) && s.WriteShort(m_nImageHeight) && s.WriteShort(m_nImageWidth) &&
         s.WriteShort(m_nPadBottom) && s.WriteShort(m_nPadLeft) && s.WriteShort(m_nPadRight) &&
         s.WriteShort(m_nPadTop) && s.WriteShort(m_nRowPadding) && s.WriteBool(m_bRowSelector) &&
         s.WriteByte(m_nScrollBars) && s.WriteShort(m_nExtendColumn) && s.WriteByte(m_nGridLines) &&
         s.WriteColor(m_gridColor) && s.WriteColor(m_altColor) && s.WriteColor(m_headBack1) &&
         s.WriteColor(m_headBack2) && s.WriteByte(m_nHeadFill) && s.WriteColor(m_headFore) &&
         s.WriteShort(m_nHeadPadding) && s.WriteBool(m_bHeadVisible) && s.WriteShort(m_nRow));
}

// Gives GetProperty and SetProperty one common map from id to member. Null means the id is not an
// image size or padding, and the caller goes on to its own switch. The pointer refers into this
// object and lives no longer than it does.
LONG* CmPromptImageList::ImageMember(int id) {
  switch (id) {
    case PROP_IMAGE_HEIGHT: return &m_nImageHeight;
    case PROP_IMAGE_WIDTH: return &m_nImageWidth;
    case PROP_IMAGE_PADBOTTOM: return &m_nPadBottom;
    case PROP_IMAGE_PADLEFT: return &m_nPadLeft;
    case PROP_IMAGE_PADRIGHT: return &m_nPadRight;
    case PROP_IMAGE_PADTOP: return &m_nPadTop;
    default: return nullptr;
  }
}

bool CmPromptImageList::GetProperty(int id, int index, int subIndex, CmPropValue& v) {
  if (LONG* member = ImageMember(id)) {
    v.SetUShort(static_cast<USHORT>(*member));
    return true;
  }
  switch (id) {
    case PROP_LIST_COLINDEX: return CmPrompt::GetProperty(id, index, subIndex, v);
    case PROP_LIST_DATA:
      // The caller chooses the form through a flag on the value it passes in. The byte block lacks
      // the row values and uses another layout, so only the text form can be given back to
      // PROP_LIST_DATA.
      if (v.HasFlags(kWantsBytes)) {
        CbyteBuf block;
        WriteItemBlock(block);
        v.SetArray(block.ToSafeArray());
      } else {
        CstrBuf text;
        WriteDataText(text);
        v.SetString(text.GetText());
      }
      return true;
    default: return CmPromptListBox::GetProperty(id, index, subIndex, v);
  }
}

bool CmPromptImageList::SetProperty(int id, int index, int subIndex, const CmPropValue& v) {
  if (LONG* member = ImageMember(id)) {
    *member = ClampCoord(v.GetLong());
    Finish(id, true);
    return true;
  }
  switch (id) {
    case PROP_LIST_COLINDEX: return CmPrompt::SetProperty(id, index, subIndex, v);
    case PROP_LIST_ADDITEM: {
      CmDynArray a;
      // The text holds value, text, image in that order, whereas AddImageItem takes the image
      // before the text. The row position comes from subIndex, with a negative one leaving the
      // choice to the sort setting.
      CstrBuf value(a.Extract(v.GetText(), 1, 0, 0)), text(a.Extract(v.GetText(), 2, 0, 0));
      CstrBuf image(a.Extract(v.GetText(), 3, 0, 0));
      AddImageItem(subIndex, value.GetText(), image.GetText(), text.GetText());
      Finish(id, false);
      return true;
    }
    case PROP_LIST_DATA: LoadDataText(v.GetText()), Finish(id, false); return true;
    // Stored for the next definition; no update is sent for them.
    case PROP_LIST_ALTCOLOR: m_altColor = static_cast<DWORD>(v.GetLong()); break;
    case PROP_LIST_ROWPADDING: m_nRowPadding = ClampCoord(v.GetLong()); break;
    case PROP_LIST_ROWSELECTOR: m_bRowSelector = v.GetBool(); break;
    case PROP_LISTHEADING_BACKCOLOR1: m_headBack1 = static_cast<DWORD>(v.GetLong()); break;
    case PROP_LISTHEADING_BACKCOLOR2: m_headBack2 = static_cast<DWORD>(v.GetLong()); break;
    case PROP_LISTHEADING_BACKFILL: m_nHeadFill = v.GetByte(); break;
    case PROP_LISTHEADING_FORECOLOR: m_headFore = static_cast<DWORD>(v.GetLong()); break;
    case PROP_LISTHEADING_PADDING: m_nHeadPadding = ClampCoord(v.GetLong()); break;
    case PROP_LISTHEADING_VISIBLE: m_bHeadVisible = v.GetBool(); break;
    default: return CmPromptListBox::SetProperty(id, index, subIndex, v);
  }
  // Only the style cases that break out of the switch get here; the others have already returned.
  m_field.changed = true;
  Finish(id, false);
  return true;
}

// ---- Desktop and button list ----

CmPromptDesktop::CmPromptDesktop(int fieldType, CmScreenHost* host) : CmPromptImageList(fieldType, host) {
  m_bDesktop = true;
  m_bHeadVisible = false;
  m_list.AddColumn();  // renders the item text; not reachable by column properties
}

void CmPromptDesktop::LoadFieldRef(CdynBuf& record) {
  // Loading comes last because AddImageItem consults m_bSorted: rows added before the flag is read
  // would follow the old setting.
  CmPrompt::LoadFieldRef(record);
  m_listSource.SetText(record.Next(u""));
  m_bSorted = record.NextBool(false);
  LoadListSource();
}

// Items of the design: "image | caption" separated by U+0003; the caption is also the value.
void CmPromptDesktop::LoadListSource() {
  m_list.ClearRows();
  // Works on a copy, so m_listSource keeps its design form. An entry a.png|Start gives the image
  // a.png with Start as both value and text; an entry without a bar is all image, with an empty
  // caption.
  CstrBuf source(m_listSource);
  source.ReplaceCharWith(0x0003, 0x0001);
  source.ReplaceCharWith(u'|', 0x0002);
  if (!source.IsEmpty()) {
    for (const std::u16string& entry : CmDynArray::SplitFields(source.GetText(), 0x0001)) {
      std::vector<std::u16string> f = CmDynArray::SplitFields(entry, 0x0002);
      f.resize(std::max<size_t>(f.size(), 2));
      if (!AddImageItem(-1, f[1].c_str(), f[0].c_str(), f[1].c_str())) break;
    }
  }
  m_bDataChanged = true;
  Invalidate(kListDataChanged);
  NotifySelection(true);
}

void CmPromptDesktop::ReadTypeDesign(CdynBuf& c) {
  // Does not call the image list's version, because a desktop design has no list style or column
  // fields. After the nine coordinates come the overflow and scroll bar bytes.
  ReadDesignCoords(c, {{&m_nImageHeight, 32}, {&m_nImageWidth, 32}, {&m_nPadBottom, 3}, {&m_nPadLeft, 3},
                       {&m_nPadRight, 3}, {&m_nPadTop, 3}, {&m_nObjHeight, 70}, {&m_nObjWidth, 70}, {&m_nScaleText, 2}});
  m_nOverflow = c.NextByte(0);
  m_nScrollBars = c.NextByte(0);
}

// The layout matches the image list up to the paddings, except that the item block has no columns.
// Then the desktop's own fields replace the list styles, and the current row again comes last.
void CmPromptDesktop::WriteTypeData(CbyteBuf& s) {
  (void)(WriteItemBlock(s) && s.WriteShort(m_nImageHeight) && s.WriteShort(m_nImageWidth) &&
         s.WriteShort(m_nPadBottom) && s.WriteShort(m_nPadLeft) && s.WriteShort(m_nPadRight) &&
         s.WriteShort(m_nPadTop) && s.WriteShort(m_nObjHeight) && s.WriteShort(m_nObjWidth) &&
         s.WriteShort(m_nScaleText) && s.WriteByte(m_nOverflow) && s.WriteByte(m_nScrollBars) &&
         s.WriteShort(m_nRow));
}

bool CmPromptDesktop::GetProperty(int id, int index, int subIndex, CmPropValue& v) {
  // Relies on the cell ids and the column ids each forming an unbroken range; an id placed between
  // these bounds would be answered here as well.
  if ((id >= PROP_CELL_BACKCOLOR1 && id <= PROP_CELL_VALUE) || (id >= PROP_COLUMN_ALIGN && id <= PROP_COLUMN_WIDTH)) {
    v.Clear();  // answered without a value
    return true;
  }
  switch (id) {
    case PROP_MENU_OBJHEIGHT: v.SetUShort(static_cast<USHORT>(m_nObjHeight)); return true;
    case PROP_MENU_OBJWIDTH: v.SetUShort(static_cast<USHORT>(m_nObjWidth)); return true;
    case PROP_MENU_SCALETEXT: v.SetUShort(static_cast<USHORT>(m_nScaleText)); return true;
    case PROP_MENU_OVERFLOW: v.SetByte(m_nOverflow); return true;
    // Only the ids listed here reach the image list, and everything else goes straight to
    // CmPrompt. A further list property must be added here before a desktop can report it.
    case PROP_CTL_SCROLLBARS:
    case PROP_IMAGE_HEIGHT:
    case PROP_IMAGE_WIDTH:
    case PROP_IMAGE_PADBOTTOM:
    case PROP_IMAGE_PADLEFT:
    case PROP_IMAGE_PADRIGHT:
    case PROP_IMAGE_PADTOP:
    case PROP_LIST_COLUMNS:
    case PROP_LIST_COUNT:
    case PROP_LIST_ROWINDEX:
    case PROP_LIST_SORTED:
    case PROP_LIST_DATA:
    case PROP_LIST_RETVALUE: return CmPromptImageList::GetProperty(id, index, subIndex, v);
    default: return CmPrompt::GetProperty(id, index, subIndex, v);
  }
}

bool CmPromptDesktop::SetProperty(int id, int index, int subIndex, const CmPropValue& v) {
  if ((id >= PROP_CELL_BACKCOLOR1 && id <= PROP_CELL_VALUE) || (id >= PROP_COLUMN_ALIGN && id <= PROP_COLUMN_WIDTH))
    return true;  // taken and ignored
  // Set by three cases only. All other branches return from inside the switch, so the pointer is
  // not null where it is written through below.
  LONG* member = nullptr;
  switch (id) {
    case PROP_MENU_OBJHEIGHT: member = &m_nObjHeight; break;
    case PROP_MENU_OBJWIDTH: member = &m_nObjWidth; break;
    case PROP_MENU_SCALETEXT: member = &m_nScaleText; break;
    case PROP_MENU_OVERFLOW: m_nOverflow = v.GetByte(), Finish(id, true); return true;
    // Accepted, nothing kept: the update finds no value to send.
    case PROP_LIST_EXTENDCOL:
    case PROP_LIST_GRIDCOLOR:
    case PROP_LIST_GRIDLINES:
    case PROP_LIST_SETCOLUMN:
    case PROP_LISTHEADING_VISIBLE: Finish(id, true); return true;
    case PROP_LIST_CLEAR: ClearList(false), Finish(id, false); return true;
    // Writing works the other way round from reading: ids not named in this switch go to the image
    // list. These are named to keep them from it, since it would store them as list styles.
    case PROP_LIST_ALTCOLOR:
    case PROP_LIST_ROWPADDING:
    case PROP_LIST_ROWSELECTOR:
    case PROP_LIST_COLINDEX:
    case PROP_LISTHEADING_BACKCOLOR1:
    case PROP_LISTHEADING_BACKCOLOR2:
    case PROP_LISTHEADING_BACKFILL:
    case PROP_LISTHEADING_FORECOLOR:
    case PROP_LISTHEADING_PADDING: return CmPrompt::SetProperty(id, index, subIndex, v);
    default: return CmPromptImageList::SetProperty(id, index, subIndex, v);
  }
  *member = ClampCoord(v.GetLong());
  Finish(id, true);
  return true;
}
