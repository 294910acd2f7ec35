/*
 * Keeps a one-column list of menu-like entries and offers it as bytes for the client, as property
 * values and as lines on a terminal. Entries from SetListItems and from the add-item property both
 * go through AddMenuItem, which also gives the entry its kind. A kind above 2 cannot be selected,
 * so MoveDown, MoveUp and SetIndex change m_nRow and then let Skip carry it onward. The same kinds
 * go out in WriteItemBlock, which serves both the type data and the byte form of the list
 * property. Changes to the items raise m_bDataChanged and invalidate the list data.
 */
#include "engine/screens/CmPromptListView.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/CmDynArray.h"
#include "engine/screens/CmScreenHost.h"
#include "engine/screens/CmTermWriter.h"
#include "engine/screens/CmTextLayout.h"
#include "engine/screens/CmTheme.h"
#include "interfaces/ThemeProps.h"

using namespace ScreenWire;

CmPromptListView::CmPromptListView(int fieldType, CmScreenHost* host) : CmPromptListBox(fieldType, host) {
  m_list.AddColumn();  // one fixed column
  m_bOneLineRows = true;  // a terminal shows one line per item
}

// Calls CmPrompt's loader directly, passing over the list box. The record is read in sequence, so
// the base must take its part before the two flags.
void CmPromptListView::LoadFieldRef(CdynBuf& record) {
  CmPrompt::LoadFieldRef(record);
  m_bSorted = record.NextBool(false);
  m_bUseTheme = record.NextBool(true);
}

// The order of these reads is the design's format: moving or inserting one shifts all that follow.
// WriteTypeData sends the same members in the same order, after the items and the theme flag and
// before the current row.
void CmPromptListView::ReadTypeDesign(CdynBuf& c) {
  m_nStyle = c.NextByte(3);
  ReadDesignCoords(c, {{&m_nImageHeight, 32}, {&m_nImageWidth, 32}, {&m_nPadBottom, 3}, {&m_nPadLeft, 3},
                       {&m_nPadRight, 3}, {&m_nPadTop, 3}, {&m_nObjHeight, 70}, {&m_nObjWidth, 70}, {&m_nScaleText, 2}});
  m_bNormalize = c.NextBool(true);
  m_nOverflow = c.NextByte(0);
  m_nRowPadding = DesignCoord(c, -1);
  m_nScrollBars = c.NextByte(0);
  m_nGridLines = c.NextByte(0);
  m_gridColor = c.NextHex(1);
  m_headBack1 = c.NextHex(1);
  m_headBack2 = c.NextHex(1);
  m_nHeadFill = c.NextByte(0);
  m_headFore = c.NextHex(1);
  m_nHeadPadding = DesignCoord(c, -1);
  m_bHeadVisible = c.NextBool(true);
}

// Writes the row count, then kind, image and text for each row; key and tag are left out. The loop
// ends when GetRow finds no row at r.
bool CmPromptListView::WriteItemBlock(CbyteBuf& out) {
  if (!out.WriteShort(m_list.GetRowCount())) return false;
  CmListItem* item = nullptr;
  for (int r = 0; m_list.GetRow(r, item); ++r)
    if (!(out.WriteByte(item->kind) && out.WriteString(item->image.GetText()) && out.WriteString(item->text.GetText())))
      return false;
  return true;
}

// The chain stops at the first write that fails, so nothing is written after a gap. The result is
// dropped because the method has no way to return it.
void CmPromptListView::WriteTypeData(CbyteBuf& s) {
  (void)(WriteItemBlock(s) && s.WriteBool(m_bUseTheme) && s.WriteByte(m_nStyle) && s.WriteShort(m_nImageHeight) &&
         s.WriteShort(m_nImageWidth) && s.WriteShort(m_nPadBottom) && s.WriteShort(m_nPadLeft) &&
         s.WriteShort(m_nPadRight) && s.WriteShort(m_nPadTop) && s.WriteShort(m_nObjHeight) &&
         s.WriteShort(m_nObjWidth) && s.WriteShort(m_nScaleText) && s.WriteBool(m_bNormalize) &&
         s.WriteByte(m_nOverflow) && s.WriteShort(m_nRowPadding) && s.WriteByte(m_nScrollBars) &&
         s.WriteByte(m_nGridLines) && s.WriteColor(m_gridColor) && s.WriteColor(m_headBack1) &&
         s.WriteColor(m_headBack2) && s.WriteByte(m_nHeadFill) && s.WriteColor(m_headFore) &&
         s.WriteShort(m_nHeadPadding) && s.WriteBool(m_bHeadVisible) && s.WriteShort(m_nRow));
}

// ---- Items ----

bool CmPromptListView::AddMenuItem(int position, const WCHAR* key, const WCHAR* image, const WCHAR* text,
                                   const WCHAR* tag) {
  // The key is trimmed before it is looked up, compared and stored, so " - " counts as a separator
  // too. Null arguments are taken as empty text.
  CstrBuf k(key ? key : u"");
  k.Trim();
  CstrBuf img(image ? image : u"");
  int iconType = 0;
  // An icon is looked up by key only when the caller gave no image. With a given image, or after a
  // failed lookup, iconType is 0 and the key and text decide the kind below.
  if (img.IsEmpty() && !m_pHost->ReadIcon(k.GetText(), iconType, img)) iconType = 0;
  // Sorting applies only to negative positions; an explicit position is used even in a sorted
  // list.
  if (position < 0 && m_bSorted) position = SortedPosition(text ? text : u"");
  CmListItem* item = m_list.AddRow(position);
  if (!item) return false;
  item->value.SetFromBuf(k);
  item->text.SetText(text ? text : u"");
  item->tag.SetText(tag ? tag : u"");
  item->image.SetFromBuf(img);
  // Icon types 7 and 10 fix the kind whatever the text is. Other nonzero types match neither
  // branch and leave the kind the new row came with.
  if (iconType == 7 || iconType == 10) {
    item->kind = iconType == 7 ? 0 : 1;
  } else if (iconType == 0) {
    const bool noText = item->text.IsEmpty();
    // The key is tested before the text: "_Back" without a text is still kind 2 and can be
    // selected, while "-" is kind 3 even with a text. Only for other keys does an empty text give
    // kind 4.
    if (k.Equals(u"_Logout", false) || k.Equals(u"_Back", false))
      item->kind = 2;
    else if (k.Equals(u"-", true))
      item->kind = 3;
    else
      item->kind = noText ? 4 : 0;
  }
  m_bDataChanged = true;
  Invalidate(kListDataChanged);
  // m_nRow keeps its number while the items under it may shift: with row 2 current, an insert at 1
  // puts the former row 1 there. The selection is therefore notified although nothing moved.
  NotifySelection(true);
  return true;
}

// Replaces the whole list. Entries are separated by 0x01 and their fields, in the order key,
// image, text, tag, by 0x02; a 0x04 ends the text and whatever follows it is ignored.
void CmPromptListView::SetListItems(const WCHAR* text) {
  ClearList(false);
  std::u16string all(text ? text : u"");
  // Without a 0x04, find returns npos and substr keeps everything.
  all = all.substr(0, all.find(u'\u0004'));
  // An empty text leaves an empty list; splitting it could otherwise add a blank item.
  if (!all.empty()) {
    for (const std::u16string& entry : CmDynArray::SplitFields(all, 0x0001)) {
      std::vector<std::u16string> f = CmDynArray::SplitFields(entry, 0x0002);
      // Short entries are padded so that f[0] to f[3] exist: the entry "-" becomes the key "-" and
      // three empty fields. Fields past the fourth are kept here but not used.
      f.resize(std::max<size_t>(f.size(), 4));
      if (!AddMenuItem(-1, f[0].c_str(), f[1].c_str(), f[2].c_str(), f[3].c_str())) break;
    }
  }
  // Repeated here because an empty text adds no item, and then AddMenuItem never gets to mark the
  // change.
  m_bDataChanged = true;
  Invalidate(kListDataChanged);
}

// After sorting, a row number may name another item, so the selection restarts at the first
// selectable row.
void CmPromptListView::ResortItems() {
  Resort();
  m_bDataChanged = true;
  Invalidate(kListDataChanged);
  SetIndex(0, -1, true);
}

// The pointer comes from the item's own tag, so use it before the list changes.
const WCHAR* CmPromptListView::GetCurrentText() {
  CmListItem* item = nullptr;
  return m_list.GetRow(m_nRow, item) ? item->tag.GetText() : u"";
}

// Exact matches are tried over the whole list before prefixes. With "Save As" in row 0 and "Save"
// in row 1, looking for "Save" gives 1, not 0. An empty text finds nothing.
int CmPromptListView::FindItem(const WCHAR* text, bool allowPrefix) {
  CstrBuf wanted(text ? text : u"");
  if (wanted.IsEmpty()) return -1;
  CmListItem* item = nullptr;
  for (int r = 0; m_list.GetRow(r, item); ++r)
    if (item->text.Equals(wanted.GetText(), false)) return r;
  for (int r = 0; allowPrefix && m_list.GetRow(r, item); ++r)
    if (item->text.StartsWith(wanted.GetText(), false)) return r;
  return -1;
}

// ---- Moving: separators and empty items are passed over ----

void CmPromptListView::Skip() {
  // Moves on while the current row has a kind above 2, in the direction m_bMovingUp gives. The
  // base moves are called by qualified name, since this class's own overrides call Skip again.
  CmListItem* item = nullptr;
  const int start = m_nRow;
  while (m_list.GetRow(m_nRow, item) && item->kind > 2) {
    const int before = m_nRow;
    if (m_bMovingUp)
      CmPromptListBox::MoveUp();
    else
      CmPromptListBox::MoveDown();
    // Ends the loop when no selectable row can be reached: either the move changed nothing, or it
    // came back to the starting row. The selection may then rest on a separator.
    if (m_nRow == start || m_nRow == before) break;
  }
  // Down is the default direction; a caller that wants up must set the flag just before each call.
  m_bMovingUp = false;
}

void CmPromptListView::MoveDown() {
  m_editText.Empty();
  CmPromptListBox::MoveDown();
  Skip();
}

void CmPromptListView::MoveUp() {
  m_editText.Empty();
  CmPromptListBox::MoveUp();
  // Set after the base move and before Skip, which clears it again.
  m_bMovingUp = true;
  Skip();
}

// The current item becomes the last visible one (on a terminal, the last
// line under the heading).
void CmPromptListView::SetIndex(int item, int top, bool force) {
  m_editText.Empty();
  // For an empty list the upper bound is 0 rather than -1, as clamp needs bounds in order.
  const int target = std::clamp(item, 0, std::max(0, m_list.GetRowCount() - 1));
  // Compared before m_nRow is overwritten. Going from row 5 to a separator in row 3 thus skips up,
  // away from where the selection came from.
  m_bMovingUp = target < m_nRow;
  m_nRow = target;
  Skip();
  // Computed from the row Skip settled on. With 10 lines and row 12 the top is 12 - 10 + 1 = 3,
  // showing rows 3 to 12; row 4 would give -5, which becomes 0.
  m_nTop = std::max(0, m_nRow - (IsTerminal() ? ShownLines() : m_nVisibleRows) + 1);
  if (top != -1) m_nTop = std::max(0, top);
  NotifySelection(force);
}

// With the theme in use the heading follows the menu's rule: never on the
// menu form itself.
bool CmPromptListView::HeadingShown() {
  if (!m_bUseTheme) return m_bHeadVisible;
  return m_pHost->GetTheme().GetBool(THM_MENU_HEADERMODE) && !CstrBuf(m_pHost->GetFormName()).Equals(u"VxMenu", false);
}

void CmPromptListView::ClearValue(bool clear) {
  if (clear) ClearList(false);
  SetIndex(0, -1, true);
}

void CmPromptListView::SetValue(const WCHAR* text, bool) { SetEditText(text, -1); }

// ---- Properties ----

bool CmPromptListView::GetProperty(int id, int index, int subIndex, CmPropValue& v) {
  // Both tests rely on the numeric order of the property ids: an id numbered inside either range
  // is answered here and never reaches the switch.
  if ((id >= PROP_CELL_BACKCOLOR1 && id <= PROP_CELL_VALUE) || (id >= PROP_COLUMN_ALIGN && id <= PROP_COLUMN_WIDTH)) {
    v.Clear();  // answered without a value
    return true;
  }
  switch (id) {
    case PROP_IMAGE_HEIGHT: v.SetUShort(static_cast<USHORT>(m_nImageHeight)); return true;
    case PROP_IMAGE_WIDTH: v.SetUShort(static_cast<USHORT>(m_nImageWidth)); return true;
    case PROP_IMAGE_PADBOTTOM: v.SetULong(static_cast<ULONG>(m_nPadBottom)); return true;
    case PROP_IMAGE_PADLEFT: v.SetULong(static_cast<ULONG>(m_nPadLeft)); return true;
    case PROP_IMAGE_PADRIGHT: v.SetULong(static_cast<ULONG>(m_nPadRight)); return true;
    case PROP_IMAGE_PADTOP: v.SetULong(static_cast<ULONG>(m_nPadTop)); return true;
    case PROP_LIST_DATA:
      // The byte form is the block the client gets, with kinds but without keys and tags. The text
      // form holds all four fields in the layout SetListItems reads.
      if (v.HasFlags(kWantsBytes)) {
        CbyteBuf block;
        WriteItemBlock(block);
        v.SetArray(block.ToSafeArray());
      } else {
        CstrBuf text;
        CmListItem* item = nullptr;
        for (int r = 0; m_list.GetRow(r, item); ++r) {
          if (r) text.AppendChar(0x0001);
          for (const CstrBuf* f : {&item->value, &item->image, &item->text, &item->tag}) {
            if (f != &item->value) text.AppendChar(0x0002);
            text.Append(f->GetText());
          }
        }
        v.SetString(text.GetText());
      }
      return true;
    case PROP_MENU_OBJHEIGHT: v.SetUShort(static_cast<USHORT>(m_nObjHeight)); return true;
    case PROP_MENU_OBJWIDTH: v.SetUShort(static_cast<USHORT>(m_nObjWidth)); return true;
    case PROP_MENU_NORMALIZE: v.SetBool(m_bNormalize); return true;
    case PROP_MENU_OPTIONS: {
      CmListItem* item = nullptr;
      if (!m_list.GetRow(m_nRow, item)) return false;
      v.SetString(item->tag.GetText());
      return true;
    }
    case PROP_MENU_OVERFLOW: v.SetByte(m_nOverflow); return true;
    case PROP_MENU_SCALETEXT: v.SetUShort(static_cast<USHORT>(m_nScaleText)); return true;
    case PROP_MENU_STYLE: v.SetByte(m_nStyle); return true;
    case PROP_MENU_USETHEME: v.SetBool(m_bUseTheme); return true;
    // These go straight to CmPrompt, so the list box's own handling does not apply.
    case PROP_LIST_ALTCOLOR:
    case PROP_LIST_COLINDEX:
    case PROP_LIST_EXTENDCOL:
    case PROP_LIST_ROWSELECTOR: return CmPrompt::GetProperty(id, index, subIndex, v);
    default: return CmPromptListBox::GetProperty(id, index, subIndex, v);
  }
}

bool CmPromptListView::SetProperty(int id, int index, int subIndex, const CmPropValue& v) {
  if ((id >= PROP_CELL_BACKCOLOR1 && id <= PROP_CELL_VALUE) || (id >= PROP_COLUMN_ALIGN && id <= PROP_COLUMN_WIDTH) ||
      id == PROP_LIST_EXTENDCOL || id == PROP_LIST_SETCOLUMN)
    return true;  // taken and ignored: the list view has one fixed column
  // Numeric cases only choose the member; the clamping and Finish after the switch are shared.
  // Cases that break without setting it have already stored their value.
  LONG* number = nullptr;
  switch (id) {
    case PROP_IMAGE_HEIGHT: number = &m_nImageHeight; break;
    case PROP_IMAGE_WIDTH: number = &m_nImageWidth; break;
    case PROP_IMAGE_PADBOTTOM: number = &m_nPadBottom; break;
    case PROP_IMAGE_PADLEFT: number = &m_nPadLeft; break;
    case PROP_IMAGE_PADRIGHT: number = &m_nPadRight; break;
    case PROP_IMAGE_PADTOP: number = &m_nPadTop; break;
    case PROP_MENU_OBJHEIGHT: number = &m_nObjHeight; break;
    case PROP_MENU_OBJWIDTH: number = &m_nObjWidth; break;
    case PROP_MENU_SCALETEXT: number = &m_nScaleText; break;
    case PROP_LIST_ADDITEM: {
      CmDynArray a;
      // The field order here is key, text, image, tag, unlike SetListItems, where the image comes
      // before the text. The position comes from subIndex.
      CstrBuf key(a.Extract(v.GetText(), 1, 0, 0)), text(a.Extract(v.GetText(), 2, 0, 0));
      CstrBuf image(a.Extract(v.GetText(), 3, 0, 0)), tag(a.Extract(v.GetText(), 4, 0, 0));
      AddMenuItem(subIndex, key.GetText(), image.GetText(), text.GetText(), tag.GetText());
      Finish(id, false);
      return true;
    }
    case PROP_LIST_CLEAR: ClearList(false), Finish(id, false); return true;
    case PROP_LIST_DATA: SetListItems(v.GetText()), Finish(id, false); return true;
    case PROP_LIST_SORTED: {
      // Worked out before m_bSorted is overwritten. Only switching from unsorted to sorted
      // reorders the items; switching off leaves them as they stand.
      const bool resort = v.GetBool() && !m_bSorted;
      m_bSorted = v.GetBool();
      if (resort) ResortItems();
      m_field.changed = true;
      Finish(id, false);
      return true;
    }
    case PROP_MENU_NORMALIZE: m_bNormalize = v.GetBool(), m_field.changed = true, Finish(id, false); return true;
    case PROP_MENU_OVERFLOW: m_nOverflow = v.GetByte(); break;
    case PROP_MENU_STYLE: m_nStyle = v.GetByte(); break;
    case PROP_MENU_USETHEME: m_bUseTheme = v.GetBool(); break;
    case PROP_LIST_ALTCOLOR:
    case PROP_LIST_COLINDEX:
    case PROP_LIST_ROWSELECTOR:
    case PROP_MENU_OPTIONS: return CmPrompt::SetProperty(id, index, subIndex, v);
    default: return CmPromptListBox::SetProperty(id, index, subIndex, v);
  }
  if (number) *number = ClampCoord(v.GetLong());
  Finish(id, true);
  return true;
}

// ---- Terminal ----

void CmPromptListView::DrawText(CmTermWriter& writer, bool force) {
  // Read before the base draws, so whatever that does to the flag cannot change the decision.
  const bool redraw = m_field.changed || force;
  CmPrompt::DrawText(writer, force);
  if (!redraw) return;
  // With the theme in use there are no grid lines.
  const bool ownHeading = m_bHeadVisible;
  // The heading and grid members are overridden only while the layout and row formatting run, and
  // put back at the end. A return added in between would leave the overrides in the prompt.
  const BYTE ownGrid = m_nGridLines;
  m_bHeadVisible = HeadingShown();
  if (m_bUseTheme) m_nGridLines = 0;
  LayoutIfChanged();
  LONG screenWidth = 0, screenHeight = 0;
  m_pHost->GetScreenSize(screenWidth, screenHeight);
  CmTextLayout& layout = m_pHost->GetTextLayout();
  auto clip = [&](const CstrBuf& line, CstrBuf& out) {
    layout.SetText(line.GetText());
    layout.ClipToWidth(out, std::max(0, m_nOffset), -1, 0, std::max<LONG>(0, screenWidth), 0, 0);
  };
  CstrBuf line, out;
  int first = m_field.top;
  if (m_bHeadVisible) {
    m_render.FormatHeader(line);
    clip(line, out);
    writer.UnderlineOn();
    writer.WriteAt(m_field.left, m_field.top, out.GetText(), false, false);
    writer.UnderlineOff();
    ++first;
  }
  // The heading takes one of the visible rows: 10 rows with a heading leave 9 for items.
  const int lines = std::max(0, m_nVisibleRows - (m_bHeadVisible ? 1 : 0));
  // Lines past the last item are blanked: an item removed or cleared since
  // the last draw leaves nothing behind.
  const std::u16string blank(static_cast<size_t>(std::max<LONG>(0, m_field.width)), u' ');
  for (int j = 0; j < lines; ++j) {
    const int item = m_nTop + j;
    out.SetText(blank.c_str());
    if (item < m_list.GetRowCount()) {
      m_render.FormatRow(item, line);
      clip(line, out);
    }
    // The count is tested as well because m_nRow is 0 in an empty list, and a blank line must not
    // be marked as current.
    writer.WriteAt(m_field.left, first + j, out.GetText(), item == m_nRow && item < m_list.GetRowCount(), false);
  }
  m_nCaretColumn = m_field.left;
  m_nCaretRow = first + m_nRow - m_nTop;
  m_bHeadVisible = ownHeading;
  m_nGridLines = ownGrid;
}
