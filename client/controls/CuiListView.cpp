/*
 * Runs a list of items with a picture and a text, shown as rows or on a grid, with one current
 * item. Incoming data fills m_items and the settings in m_set, and a separate item view gets a
 * copy of those settings when it is made. A changed setting therefore needs the view dropped and
 * Layout run again. Keys, pen, server updates and the first selection all end in Select, whose
 * notify flag decides whether the host is told. Positions depend on measuring, so input handlers
 * call EnsureMeasured before they use them.
 */
#include "client/controls/CuiListView.h"

#include <algorithm>

#include "common/CmDynArray.h"
#include "common/gdi/CapiDPI.h"
#include "platform/kernel/Clock.h"
#include "platform/window/InputStamp.h"

using namespace ScreenWire;

// One column with default settings and a view of the default style exist from the start, before
// any data is read.
CuiListView::CuiListView(CuiControlHost* host, int type) : CuiListControl(type, host) {
  m_columns.push_back(std::make_unique<CuiListColumn>());
  EnsureView();
}

// The item stays owned by the list, so the pointer ends when ReadItems next clears the items. Out
// is null whenever the result is false.
bool CuiListView::GetItem(int index, CuiListItem*& out) const {
  out = index >= 0 && index < ItemCount() ? m_items[index].get() : nullptr;
  return out != nullptr;
}

const WCHAR* CuiListView::SearchText(int index, CstrBuf& scratch) const {
  scratch.SetText(index < ItemCount() ? m_items[index]->m_text.GetText() : u"");
  return scratch.GetText();
}

// Keeps a view that still fits the style and makes a new one otherwise. The settings are copied
// only into a new view, so a caller who changed them must reset m_pView first.
void CuiListView::EnsureView() {
  if (m_pView && (m_pView->IsViewStyle(m_nStyle) || (m_nStyle == 1 && m_pView->IsViewStyle(1)))) return;
  // Only styles 2, 3 and 4 ask for a view of their own here; for the others a view of style 1 will
  // do and is kept.
  if (m_pView && m_nStyle != 2 && m_nStyle != 3 && m_nStyle != 4 && m_pView->IsViewStyle(1)) return;
  m_pView = CreateItemView(m_nStyle, this, m_pHost ? &m_pHost->GetTheme() : nullptr);
  CuiItemView& v = *m_pView;
  v.m_nIconHeight = m_set.imageHeight, v.m_nIconWidth = m_set.imageWidth;
  v.m_nMarginBottom = m_set.padBottom, v.m_nMarginLeft = m_set.padLeft;
  v.m_nMarginRight = m_set.padRight, v.m_nMarginTop = m_set.padTop;
  v.m_nBoxHeight = m_set.objHeight, v.m_nBoxWidth = m_set.objWidth;
  v.m_nCaptionReduction = m_set.scaleText, v.m_nOverflow = m_set.overflow;
  // Normalized menus show their captions without their keys.
  v.m_bTrimCaptions = m_set.normalize;
  v.m_nFillOrder = m_set.overflow;
  v.m_nGridLines = m_set.gridLines, v.m_crGrid = m_set.grid;
  v.m_crHeadBack1 = m_set.head1, v.m_crHeadBack2 = m_set.head2, v.m_nHeadFill = m_set.headFill;
  v.m_crHeadFore = m_set.headFore, v.m_nHeadPadding = m_set.headPadding, v.m_bHeadVisible = m_set.headVisible;
  // A negative row padding counts as none.
  v.m_nRowSpacing = std::max(m_nRowPadding, 0);
  v.m_nSelectionStyle = m_set.highlightKind;
  m_bMeasure = true;
}

// Replaces all items. On false the items read before the data gave out remain in the list, and no
// new measure is asked for.
bool CuiListView::ReadItems(CbyteBuf& in) {
  m_items.clear();
  const int count = in.ReadShort();
  for (int i = 0; i < count; ++i) {
    // Stops a count larger than the data: with 500 announced and bytes for 3, the loop ends at the
    // fourth item.
    if (in.Remaining() < 1) return false;
    auto item = std::make_unique<CuiListItem>();
    // Without kind bytes in the data the item keeps kind 0, which is selectable.
    if (m_bKindBytes) item->m_nKind = in.ReadByte();
    if (!ReadText(in, item->m_imageName) || !ReadText(in, item->m_text)) return false;
    if (item->m_imageName.IsEmpty()) {
      LoadDefaultItemImage(item->m_image, item->m_nKind);
    } else {
      CbyteBuf bytes;
      // An image the host cannot supply now leaves the item without a picture but still in the
      // list.
      if (GetImage(item->m_imageName.GetText(), bytes) && bytes.Remaining() > 0)
        item->m_image.LoadFromBytes(bytes.ReadPtr(), static_cast<int>(bytes.Remaining()));
    }
    m_items.push_back(std::move(item));
  }
  m_bMeasure = true;
  return true;
}

// The order of the reads is the record format: items first, then the settings, then the item to
// select. If the items fail, the settings and the view stay as they were.
bool CuiListView::ReadTypeData(CbyteBuf& in) {
  if (!ReadItems(in)) return false;
  m_bUseTheme = in.ReadBool();
  m_nStyle = in.ReadByte();
  m_set.imageHeight = in.ReadShort();
  m_set.imageWidth = in.ReadShort();
  m_set.padBottom = in.ReadShort(3);
  m_set.padLeft = in.ReadShort(3);
  m_set.padRight = in.ReadShort(3);
  m_set.padTop = in.ReadShort(3);
  m_set.objHeight = in.ReadShort();
  m_set.objWidth = in.ReadShort();
  m_set.scaleText = in.ReadShort();
  m_set.normalize = in.ReadBool();
  m_set.overflow = in.ReadByte();
  m_nRowPadding = in.ReadShort();
  m_nScrollOption = in.ReadByte();
  m_set.gridLines = in.ReadByte();
  m_set.grid = static_cast<COLORREF>(in.ReadLong(kColorUnset));
  m_set.head1 = static_cast<COLORREF>(in.ReadLong(kColorUnset));
  m_set.head2 = static_cast<COLORREF>(in.ReadLong(kColorUnset));
  m_set.headFill = in.ReadByte();
  m_set.headFore = static_cast<COLORREF>(in.ReadLong(kColorUnset));
  m_set.headPadding = in.ReadShort(-1);
  m_set.headVisible = in.ReadBool();
  FinishRead(in.ReadShort());
  return true;
}

// The old view is dropped so that the new one takes the settings just read. The current item is
// set to -1 so that Select sees a change even when the first item is wanted.
void CuiListView::FinishRead(int initial) {
  m_pView.reset();
  EnsureView();
  m_bMeasure = true;
  Layout();
  m_nItem = -1;
  // The host is not told, as the selection came from it. With wrapping on, an index past the end
  // gives the first item and a negative one the last.
  Select(initial, true, false, true);
  // Select marks the control as modified, but nothing was changed by the user yet.
  m_bModified = false;
}

// A themed list takes its menu settings from the theme at every layout, which overrides what the
// record or a property set for them. The row padding is scaled to the screen here.
void CuiListView::ApplyTheme() {
  CuiTheme& t = m_pHost->GetTheme();
  if (m_bUseTheme) {
    m_nStyle = t.GetByte(THM_MENU_STYLE);
    m_set.highlightKind = 1;
    m_nScrollOption = t.GetByte(THM_MENU_SCROLLBARS);
    m_set.normalize = t.GetByte(THM_MENU_NORMALIZE) == 2;
    m_set.overflow = t.GetByte(THM_MENU_OVERFLOW);
    m_set.scaleText = t.GetByte(THM_MENU_SCALETEXT);
    m_set.objHeight = t.GetByte(THM_MENU_OBJHEIGHT);
    m_set.objWidth = t.GetByte(THM_MENU_OBJWIDTH);
    m_set.imageHeight = t.GetByte(THM_MENU_IMAGEHEIGHT);
    m_set.imageWidth = t.GetByte(THM_MENU_IMAGEWIDTH);
    m_set.padBottom = t.GetByte(THM_MENU_PADBOTTOM);
    m_set.padLeft = t.GetByte(THM_MENU_PADLEFT);
    m_set.padRight = t.GetByte(THM_MENU_PADRIGHT);
    m_set.padTop = t.GetByte(THM_MENU_PADTOP);
    m_set.headVisible = t.GetByte(THM_MENU_HEADERMODE) == 2;
    m_set.gridLines = 0;
    m_set.grid = kColorUnset;
    m_nRowPadding = g_apiDPI.ScaleRound(t.GetByte(THM_MENU_ROWPADDING));
    m_set.headPadding = 0;
    return;
  }
  // Otherwise the theme only fills what is still unset. A value filled in then counts as set and
  // is not looked up again.
  if (m_nScrollOption == 0) m_nScrollOption = t.GetByte(THM_LIST_SCROLLBARS);
  if (m_set.gridLines == 0) m_set.gridLines = t.GetByte(THM_LIST_GRIDLINES);
  if (m_set.grid == kColorUnset) m_set.grid = t.GetColor(THM_LIST_GRIDCOLOR);
}

void CuiListView::Layout() {
  CuiControl::Layout();
  if (!m_pHost) return;
  if (!m_bUseTheme && m_nStyle <= 2 && m_def.field.fontSize == 0)
    m_def.field.fontSize = m_pHost->GetTheme().GetByte(THM_FORM_FONTSIZE);
  // This can change m_nStyle, so it has to come before the test whether the present view still
  // fits.
  ApplyTheme();
  const bool replace = !m_pView || !(m_pView->IsViewStyle(m_nStyle) || (m_nStyle != 2 && m_nStyle != 3 && m_nStyle != 4 && m_pView->IsViewStyle(1)));
  if (replace) m_pView.reset();
  EnsureView();
  m_pView->SetFont(m_def.field.fontSize, m_def.field.fontStyle);
  m_pView->m_nCaptionReduction = m_set.scaleText;  // the theme's, for a themed menu
  m_pView->m_bLayoutDirty = true;
  // Styles 0 to 2 are plain rows of equal height; the higher ones place each item by its own
  // rectangle.
  m_bListMode = m_nStyle <= 2;
  LayoutBars(m_nScrollOption);
  m_bMeasure = true;
}

// Returns true only when the current item really changed here. The type-ahead text is cleared even
// if the selection then stays the same.
bool CuiListView::Select(int index, bool clearTypeAhead, bool notify, bool wrap) {
  if (clearTypeAhead) m_typeAhead.Empty();
  const int last = ItemCount() - 1;
  // Wrapping turns 5 in a list of 5 into 0, and -1 into 4; without it they become 4 and 0. An
  // empty list ends up with index 0.
  if (index > last) index = wrap ? 0 : last;
  if (index < 0) index = wrap ? last : 0;
  if (last < 0) index = 0;
  // The nearest selectable item in the direction of the move, else the other way.
  auto selectable = [&](int i) { return i >= 0 && i <= last && m_items[i]->IsSelectable(); };
  // Moving up from 3 when 2 cannot be selected goes on to 1. If nothing below 3 can be selected,
  // the second loop turns back, finds 3 again and the call ends without a change.
  const int dir = index < m_nItem ? -1 : 1;
  int found = -1;
  for (int i = index; i >= 0 && i <= last && found < 0; i += dir)
    if (selectable(i)) found = i;
  for (int i = index; i >= 0 && i <= last && found < 0; i -= dir)
    if (selectable(i)) found = i;
  // If no item at all is selectable, the index asked for stands.
  if (found >= 0) index = found;
  if (index == m_nItem) return false;
  // Here the server decides: the wish is sent and the current item stays until the server sets it,
  // which arrives without notify and so passes this test.
  if (notify && (m_def.events & kEventsSelectRequest)) {
    m_pHost->SendSelectRequest(m_def.promptNumber, index, 0);
    return false;
  }
  m_nItem = index;
  m_bModified = true;
  // Row height and item rectangles are needed for the scrolling below and may be out of date.
  EnsureMeasured();
  if (m_pView && index >= 0 && index <= last) {
    const RECT& view = m_pView->m_rcItems;
    RECT r;
    if (m_bListMode) {
      const int h = m_pView->m_nRowHeight;
      // All rows are equally high, so the rectangle follows from the index: row 5 at height 20
      // spans 100 to 120. In a view 100 high scrolled to 0, that sets the scroll position to 20.
      r = RECT{0, index * h, view.right - view.left, (index + 1) * h};
    } else {
      r = m_items[index]->m_rect;
    }
    // An item larger than the view shows from its top and left: aligned at
    // its far edge, a tile's picture would be cut off.
    const int height = view.bottom - view.top, width = view.right - view.left;
    if (r.top - VPos() < 0 || r.bottom - r.top > height)
      m_vbar.SetPos(r.top);
    else if (r.bottom - VPos() > height)
      m_vbar.SetPos(r.bottom - height);
    if (!m_bListMode) {
      if (r.left - HPos() < 0 || r.right - r.left > width)
        m_hbar.SetPos(r.left);
      else if (r.right - HPos() > width)
        m_hbar.SetPos(r.right - width);
    }
  }
  RequestRepaint();
  // Sent last, so that the scroll positions reported are those after the item was brought into
  // view.
  if (notify) m_pHost->SendSelection(m_def.promptNumber, m_nItem, 0, HPos(), VPos());
  return true;
}

// Uses the view's placement text, in which code 1 separates the rows, code 2 the places in a row,
// and each place holds an item index in decimal. Does nothing without a current item or a
// placement.
void CuiListView::MoveOnGrid(int dx, int dy) {
  if (m_nItem < 0 || m_nItem >= ItemCount() || !m_pView) return;
  const std::vector<std::u16string> rows = CmDynArray::SplitFields(m_pView->m_placement.GetText(), u'\x1');
  if (m_pView->m_placement.IsEmpty() || rows.empty()) return;
  // Items store their place from 0, while row and col count from 1 here. With 3 rows, going down
  // from stored row 2 gives 4, which wraps to 1.
  int row = m_items[m_nItem]->m_nGridRow + 1 + dy;
  int col = m_items[m_nItem]->m_nGridColumn + 1 + dx;
  const int rowCount = static_cast<int>(rows.size());
  if (row < 1) row = rowCount;
  if (row > rowCount) row = 1;
  const std::vector<std::u16string> places = CmDynArray::SplitFields(rows[row - 1], u'\x2');
  const int placeCount = static_cast<int>(places.size());
  if (col < 1) col = placeCount;
  // Rows can differ in length, so a move down into a shorter row may land on its first place.
  if (col > placeCount) col = 1;
  int index = 0;
  if (col >= 1 && col <= placeCount) index = std::atoi(std::string(places[col - 1].begin(), places[col - 1].end()).c_str());
  Select(index, true, true, true);
}

void CuiListView::OnKeyDown(UINT vk) {
  EnsureMeasured();
  // A page is the number of whole rows in a page step, at least 1 so that the key always moves: a
  // step of 100 with rows of 18 gives 5.
  const int page = m_bListMode ? std::max<int>(m_pView && m_pView->m_nRowHeight > 0 ? m_vbar.GetPageStep() / m_pView->m_nRowHeight : 1, 1)
                               : std::max(m_pView ? m_pView->m_nItemsPerPage : 1, 1);
  switch (vk) {
    // The page keys stop at the ends of the list, while the arrow keys below wrap around.
    case VK_PRIOR: Select(m_nItem - page, true, true, false); return;
    case VK_NEXT: Select(m_nItem + page, true, true, false); return;
    case VK_END: Select(ItemCount() - 1, true, true, false); return;
    case VK_HOME: Select(0, true, true, false); return;
    default: break;
  }
  if (!m_bListMode) {
    if (vk == VK_LEFT) MoveOnGrid(-1, 0);
    if (vk == VK_RIGHT) MoveOnGrid(1, 0);
    if (vk == VK_UP) MoveOnGrid(0, -1);
    if (vk == VK_DOWN) MoveOnGrid(0, 1);
    return;
  }
  if (vk == VK_UP) Select(m_nItem - 1, true, true, true);
  if (vk == VK_DOWN) Select(m_nItem + 1, true, true, true);
  // In a row list these keys only scroll sideways, by the view's column gap, and leave the
  // selection alone.
  if (vk == VK_LEFT || vk == VK_RIGHT) {
    const int step = m_pView ? m_pView->m_nColumnGap : 0;
    m_hbar.SetPos(HPos() + (vk == VK_LEFT ? -step : step));
    RequestRepaint();
  }
}

bool CuiListView::WriteValue(CbyteBuf& out) {
  out.WriteByte(2);
  out.WriteShort(m_nItem);
  out.WriteShort(0);
  // The value now counts as handed over, until Select changes the item again.
  m_bModified = false;
  return true;
}

// Gives -1 for a point outside the item area, and everywhere when the list is hidden or display
// only. Right and bottom edges lie outside.
int CuiListView::ItemAt(int x, int y) const {
  if (m_def.displayOnly || !m_def.visible || !m_pView) return -1;
  const RECT& items = m_pView->m_rcItems;
  if (x < items.left || x >= items.right || y < items.top || y >= items.bottom) return -1;
  // Items are placed in scrolled content, so the point is moved there first. For y 50, an area
  // starting at 20 and a scroll of 40 it is 70, which is row 3 at height 20.
  const POINT p{x - items.left + HPos(), y - items.top + VPos()};
  if (m_bListMode) {
    if (m_pView->m_nRowHeight <= 0) return -1;
    const int index = p.y / m_pView->m_nRowHeight;
    return index >= 0 && index < ItemCount() ? index : -1;
  }
  for (int i = 0; i < ItemCount(); ++i)
    if (m_items[i]->IsSelectable() && Contains(&m_items[i]->m_rect, p)) return i;
  return -1;
}

void CuiListView::SelectAt(int x, int y) {
  const int item = ItemAt(x, y);
  if (item >= 0) Select(item, true, true, false);
}

bool CuiListView::ScrollBy(int dx, int dy) {
  m_dwPenDown = 0;  // a scrolled stroke is no tap
  return CuiListControl::ScrollBy(dx, dy);
}

void CuiListView::OnPenRelease(int x, int y, bool dragged) {
  if (!ReleaseStart(dragged, m_nItem, 0)) return;
  EnsureMeasured();
  const int item = ItemAt(x, y);
  // Without the focus nothing is selected locally; the host gets the click on the item, or a plain
  // focus request beside the items.
  if (!HasFocus()) {
    if (item >= 0)
      m_pHost->SendItemClick(m_def.promptNumber, item, 0, x, y, false);
    else
      m_pHost->SendFocus(m_def.promptNumber);
    return;
  }
  // On a grid a single tap already counts as a double one, so the hold time tested below does not
  // stop it.
  bool doubleTap = IsDoubleTapPress() || !m_bListMode;
  m_dwPrevPenDown = m_dwPenDown;
  // No recorded press counts as held too long, which is how ScrollBy cancels a tap.
  const DWORD held = m_dwPenDown ? vx::win::InputTime() - m_dwPenDown : kTapMs + 1;
  m_dwPenDown = 0;
  if (held > kTapMs && !doubleTap) return;
  if (item < 0) return;
  // The press selected the item already unless the server owns the selection.
  if (item != m_nItem) doubleTap = false;
  // Selected without notify, because the click sent next already names the item. The modified mark
  // is cleared for the same reason.
  Select(item, true, false, false);
  m_bModified = false;
  m_pHost->SendClick(m_def.promptNumber, item, 0, x, y, doubleTap);
}

void CuiListView::OnDoubleClick(int x, int y) {
  // A double click on the label only asks for the focus.
  if (m_bLabelHit) {
    m_pHost->SendFocus(m_def.promptNumber);
    return;
  }
  EnsureMeasured();
  const int item = ItemAt(x, y);
  if (item < 0) return;
  // When the server owns the selection, the item is reported but not selected here.
  if (m_def.events & kEventsSelectRequest) {
    m_pHost->SendItemClick(m_def.promptNumber, item, 0, x, y, true);
    return;
  }
  Select(item, true, false, false);
  m_bModified = false;
  m_pHost->SendClick(m_def.promptNumber, item, 0, x, y, true);
}

void CuiListView::OnStoreObjectUpdated(const WCHAR* name) { RefreshItemImages(m_items, name); }

void CuiListView::Paint(HDC dc, DWORD state) {
  // The theme's colours go into a copy, so the control's own ones are still there once the theme
  // is switched off.
  ScreenBlock block = m_def.field;
  if (m_bUseTheme) {
    CuiTheme& t = m_pHost->GetTheme();
    block.backColor1 = t.GetColor(THM_MENU_BACKCOLOR1);
    block.backColor2 = t.GetColor(THM_MENU_BACKCOLOR2);
    block.borderStyle = t.GetByte(THM_MENU_BORDERSTYLE);
    block.backFill = t.GetByte(THM_MENU_BACKFILL);
    block.foreColor = t.GetColor(THM_MENU_FORECOLOR);
  }
  PaintList(dc, state, m_nItem, block);
}

// Stores the setting, then rebuilds the view and the layout. Ids not handled here go to the base
// class.
bool CuiListView::SetProperty(const PropertyUpdate& u) {
  const LONG n = u.value.GetLong();
  switch (u.id) {
    case PROP_CTL_SCROLLBARS: m_nScrollOption = static_cast<BYTE>(n); break;
    case PROP_IMAGE_HEIGHT: m_set.imageHeight = n; break;
    case PROP_IMAGE_WIDTH: m_set.imageWidth = n; break;
    case PROP_IMAGE_PADBOTTOM: m_set.padBottom = n; break;
    case PROP_IMAGE_PADLEFT: m_set.padLeft = n; break;
    case PROP_IMAGE_PADRIGHT: m_set.padRight = n; break;
    case PROP_IMAGE_PADTOP: m_set.padTop = n; break;
    case PROP_LIST_DATA: {
      CbyteBuf bytes;
      if (ValueBytes(u.value, bytes)) ReadItems(bytes);
      break;
    }
    case PROP_LIST_GRIDLINES: m_set.gridLines = static_cast<BYTE>(n); break;
    case PROP_LIST_ROWINDEX:
      // The index is held within the list and not sent back to the server. This case returns early
      // because the view's settings are unchanged and the view can stay.
      Select(n, true, false, false);
      m_bModified = false;
      Layout();
      return true;
    case PROP_LISTHEADING_VISIBLE: m_set.headVisible = n != 0; break;
    case PROP_MENU_OBJHEIGHT: m_set.objHeight = n; break;
    case PROP_MENU_OBJWIDTH: m_set.objWidth = n; break;
    case PROP_MENU_OVERFLOW: m_set.overflow = static_cast<BYTE>(n); break;
    case PROP_MENU_SCALETEXT: m_set.scaleText = n; break;
    case PROP_MENU_STYLE: m_nStyle = static_cast<BYTE>(n); break;
    case PROP_MENU_USETHEME: m_bUseTheme = n != 0; break;
    default: return CuiControl::SetProperty(u);
  }
  // The presentation takes the settings anew.
  m_pView.reset();
  m_bMeasure = true;
  Layout();
  return true;
}
