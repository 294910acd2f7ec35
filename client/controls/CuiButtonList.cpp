#include "client/controls/CuiButtonList.h"

#include <algorithm>

using namespace ScreenWire;

CuiButtonList::CuiButtonList(CuiControlHost* host, int type) : CuiListView(host, type) {
  m_bKindBytes = false;  // every item of these blocks can be chosen
  m_nStyle = type == vxDesktop ? 4 : 3;
}

void CuiButtonList::OnPenRelease(int x, int y, bool dragged) {
  if (!ReleaseStart(dragged, m_nItem, 0)) return;
  EnsureMeasured();
  const int item = ItemAt(x, y);
  if (!HasFocus()) {
    m_pHost->SendItemClick(m_def.promptNumber, item >= 0 ? item : m_nItem, 0, x, y, true);
    return;
  }
  if (item < 0) return;
  Select(item, true, false, false);
  m_bModified = false;
  m_pHost->SendClick(m_def.promptNumber, item, 0, x, y, true);
}

void CuiButtonList::Layout() {
  CuiListView::Layout();
  // The button grid makes its captions smaller itself; the desktop's take
  // the smaller font from here. A text scale below 1 leaves the field's font.
  if (!m_pView || m_nStyle != LISTSTYLE_DESKTOP || m_set.scaleText < 1) return;
  constexpr int kDefaultSize = 10, kSmallestSize = 5;
  const int size = m_def.field.fontSize ? m_def.field.fontSize : kDefaultSize;
  m_pView->SetFont(std::max(kSmallestSize, size - m_set.scaleText), m_def.field.fontStyle);
}

bool CuiButtonList::ReadTypeData(CbyteBuf& in) {
  if (!ReadItems(in)) return false;
  // Settings missing at the end of a packet read as their defaults.
  m_set.imageHeight = in.ReadShort(32);
  m_set.imageWidth = in.ReadShort(32);
  m_set.padBottom = in.ReadShort(3);
  m_set.padLeft = in.ReadShort(3);
  m_set.padRight = in.ReadShort(3);
  m_set.padTop = in.ReadShort(3);
  m_set.objHeight = in.ReadShort(70);
  m_set.objWidth = in.ReadShort(70);
  m_set.scaleText = in.ReadShort();
  m_set.overflow = in.ReadByte();
  m_nScrollOption = in.ReadByte();
  FinishRead(in.ReadShort());
  return true;
}

bool CuiButtonList::SetProperty(const PropertyUpdate& u) {
  // The tile style is the type's: the menu's style and theme switches are
  // not properties of these fields.
  if (u.id == PROP_MENU_STYLE || u.id == PROP_MENU_USETHEME) return CuiControl::SetProperty(u);
  return CuiListView::SetProperty(u);
}

const WCHAR* CuiDesktop::SearchText(int index, CstrBuf& scratch) const {
  CuiButtonList::SearchText(index, scratch);
  scratch.TruncateAt(u'\x2');
  scratch.TruncateAt(u'\x3');
  return scratch.GetText();
}
