#include "client/controls/CuiComboBox.h"

#include <algorithm>

#include "client/ui/CuiPainter.h"
#include "client/ui/CuiSkin.h"
#include "client/ui/CuiStyleRenderer.h"

using namespace ScreenWire;

CuiComboBox::CuiComboBox(CuiControlHost* host) : CuiListBox(host, vxComboBox) {
  m_pView = std::make_unique<CuiListBoxView>(this, host ? &host->GetTheme() : nullptr, vxComboBox);
}

bool CuiComboBox::ReadSettings(CbyteBuf& in) {
  m_nDropRows = in.ReadByte();
  m_nRowPadding = in.ReadShort();
  m_nScrollOption = in.ReadByte();
  ReadStyle(in);
  if (m_pView->m_bHeadVisible) --m_nDropRows;  // the heading takes one of the rows
  const int row = in.ReadShort();
  SelectAfterRead(row);
  return true;
}

void CuiComboBox::Layout() {
  CuiListBox::Layout();
  m_nDropRows = std::max(m_nDropRows, 2);
  // The bars belong to the open list only.
  LayoutBars(m_bOpen ? m_nScrollOption : 1);
  m_bListDirty = true;
}

RECT CuiComboBox::ButtonRect() const {
  RECT r = m_rcField;
  r.left = std::max(r.left, r.right - (r.bottom - r.top));
  return r;
}

void CuiComboBox::ApplyThemeDefaults() {
  CuiListBox::ApplyThemeDefaults();
  TakeThemePaddings();
}

void CuiComboBox::ResolveDropBox(CuiDrawStyle& style, CuiStyleRenderer*& renderer, CuiSkin*& skin) const {
  CuiTheme& theme = m_pHost->GetTheme();
  ResolveFieldStyle(style);
  renderer = theme.GetRenderer(theme.StyleIdFor(m_nType, m_def.field.theme));
  skin = renderer ? renderer->Part(0) : nullptr;
  if (!style.m_bVisible || !style.m_bSkinned || !skin) renderer = nullptr, skin = nullptr;
}

void CuiComboBox::LayoutList() {
  m_bListDirty = false;
  if (!m_pView) return;
  CuiDrawStyle style;
  CuiStyleRenderer* renderer = nullptr;
  CuiSkin* skin = nullptr;
  ResolveDropBox(style, renderer, skin);
  // The rows keep clear of the box's skin, or of a plain box's frame (left
  // and top inward, right and bottom as negative offsets).
  RECT insets{1, 1, -1, -1};
  if (skin) skin->GetContentInsets(insets);
  const auto place = [&](int height) {
    m_rcList = RECT{m_rcField.left, m_rcField.bottom + 1, m_rcField.right, m_rcField.bottom + 1 + height};
    m_rcListInner = RECT{m_rcList.left + insets.left, m_rcList.top + insets.top, m_rcList.right + insets.right,
                         m_rcList.bottom + insets.bottom};
    m_bMeasure = true;
    EnsureMeasured();
  };
  // First measured in a tall box, then cut to the height of the drop rows.
  place(0x4000);
  int height = 0;
  for (int i = 0; i < std::min(m_nDropRows, RowCount()); ++i) height += m_rows[i]->m_nHeight;
  if (height <= 0) height = m_pView->LineHeight() * m_nDropRows;
  if (m_pView->m_bHeadVisible) height += m_pView->m_rcHeader.bottom - m_pView->m_rcHeader.top;
  if (m_hbar.IsShown()) height += m_hbar.Thickness();
  place(height + insets.top - insets.bottom);
}

void CuiComboBox::Paint(HDC dc, DWORD state) {
  PaintLabel(dc);
  // Painted whether flagged or not, as the lists are: the background was
  // just filled under it.
  m_bRepaint = false;
  if (!m_def.visible || m_rcField.right <= m_rcField.left || !m_pView) return;
  if (m_bListDirty) LayoutList();
  HFONT font = nullptr;
  COLORREF text = 0;
  RECT inner{};
  PaintPart(dc, m_def.field, m_rcField, state, font, text, &inner);
  if (m_def.field.foreColor == kColorUnset) text = ThemeColour(THM_FIELD_FORECOLOR, RGB(0xF0, 0xF0, 0xF0));
  // The drop button in the theme's field-button colours (its pressed ones
  // while the pen holds it), with a down arrow.
  RECT button = ButtonRect();
  Inflate(&button, -1, -1);
  CuiPainter::FillRect(dc, button, ThemeColour(m_bButtonPressed ? THM_FIELDBUTTONDOWN_BACKCOLOR1 : THM_FIELDBUTTON_BACKCOLOR1,
                                               RGB(0x60, 0x60, 0x60)));
  RECT arrow = button;
  Inflate(&arrow, -2, -2);
  CuiPainter::DrawArrow(dc, ThemeColour(m_bButtonPressed ? THM_FIELDBUTTONDOWN_FORECOLOR : THM_FIELDBUTTON_FORECOLOR, text),
                        arrow, (arrow.bottom - arrow.top + 3) / 4, kArrowDown);
  // The current row in the text part, moved by the horizontal position.
  RECT part{inner.left, inner.top, button.left, inner.bottom};
  if (part.right <= part.left || RowCount() == 0) return;
  HRGN clip = CreateRectRgn(part.left, part.top, part.right, part.bottom);
  SelectClipRgn(dc, clip);
  m_pView->m_crText = text;
  part.left -= HPos(), part.right -= HPos();
  static_cast<CuiListBoxView*>(m_pView.get())->PaintSingleRow(dc, part, m_nRow);
  SelectClipRgn(dc, nullptr);
  DeleteObject(clip);
}

COLORREF CuiComboBox::ThemeColour(int id, COLORREF fallback) const {
  const COLORREF c = m_pHost->GetTheme().GetColor(id);
  return c == kColorUnset ? fallback : c;
}

void CuiComboBox::PaintOverlay(HDC dc) {
  if (!m_bOpen || !m_def.visible || !m_pView) return;
  if (m_bListDirty) LayoutList();
  EnsureMeasured();
  CuiDrawStyle style;
  CuiStyleRenderer* renderer = nullptr;
  CuiSkin* skin = nullptr;
  ResolveDropBox(style, renderer, skin);
  COLORREF fore = ThemeColour(THM_LIST_FORECOLOR, RGB(0xF0, 0xF0, 0xF0));
  if (skin) {
    style.m_rect = m_rcList;
    renderer->Paint(skin, dc, style, 0);
    fore = ReadableOnCanvas(dc, style.m_crFore != kColorUnset ? style.m_crFore : fore, m_rcListInner);
  } else {
    // A one-pixel frame in the list's grid colour around the list's background.
    CuiPainter::FillRect(dc, m_rcList, ThemeColour(THM_LIST_GRIDCOLOR, RGB(0x80, 0x80, 0x80)));
    const COLORREF back = ThemeColour(THM_LIST_BACKCOLOR1, RGB(0x10, 0x10, 0x10));
    CuiPainter::FillRect(dc, m_rcListInner, back);
    fore = CuiPainter::ReadableOn(fore, back);
  }
  // The rows' text reads on the list's background.
  m_pView->m_crText = fore;
  m_pView->PaintHeader(dc, HPos());
  m_pView->Paint(dc, m_nRow, HPos(), VPos(), -1);
  m_hbar.Paint(dc);
  m_vbar.Paint(dc);
}

void CuiComboBox::OnKeyDown(UINT vk) {
  if (m_bListDirty) LayoutList();
  CuiListBox::OnKeyDown(vk);
}

bool CuiComboBox::RouteHit(int x, int y, DWORD& routing) {
  if (m_bListDirty) LayoutList();
  m_hbar.SetPressed(false);
  m_vbar.SetPressed(false);
  const POINT p{x, y};
  const bool inList = m_bOpen && Contains(&m_rcList, p);
  if (inList) {
    for (CuiScrollBar* bar : {&m_hbar, &m_vbar})
      if (bar->IsShown() && Contains(&bar->GetRect(), p)) {
        bar->SetPressed(bar->HitTest(x, y, routing));
        return true;
      }
  }
  if (m_def.displayOnly || !m_def.visible) return false;
  m_bButtonHit = false;
  if (Contains(&m_rcLabel, p) && !m_def.caption.IsEmpty()) {
    m_bLabelHit = true;
    if (!HasFocus()) routing = kRoutePen;
    return true;
  }
  m_bLabelHit = false;
  if (Contains(&m_rcField, p)) {
    const RECT button = ButtonRect();
    m_bButtonHit = Contains(&button, p);
    routing = kRoutePen;
    return true;
  }
  if (!inList || m_pView->HitHeader(p)) return false;
  routing = kRoutePen | kRouteTouch;
  EnsureMeasured();
  SelectAt(x, y);
  return true;
}

void CuiComboBox::OnPenDown(int x, int y) {
  if (m_bButtonHit) {
    // A press while the last request still waits: that one goes first.
    m_pressTimer.Finish();
    m_dwButtonTick = GetTickCount();
    NotePenDown();
    ShowButtonPressed(true);
    return;
  }
  CuiListBox::OnPenDown(x, y);
}

void CuiComboBox::OnPenRelease(int x, int y, bool dragged) {
  if (m_bButtonPressed) {
    m_bPenDown = m_bButtonHit = false;
    if (m_pressTimer.Pending()) return;
    m_pressTimer.Start(CuiPressTimer::Remaining(m_dwButtonTick), [this] {
      ShowButtonPressed(false);
      // Only asks: the server opens or closes the list by property. The
      // last thing done: the answer may rebuild the screen.
      m_pHost->SendActivate(m_def.promptNumber, m_nRow, !m_bOpen);
    });
    return;
  }
  // A tap on the field itself (not the button) selects nothing.
  const POINT p{x, y};
  if (!m_bLabelHit && Contains(&m_rcField, p)) {
    m_bPenDown = false;
    if (!HasFocus()) m_pHost->SendFocus(m_def.promptNumber);
    return;
  }
  CuiListBox::OnPenRelease(x, y, dragged);
}

void CuiComboBox::CancelPen() {
  if (!m_bButtonPressed) {
    CuiListBox::CancelPen();
    return;
  }
  // A request already decided keeps its pressed look until it is sent.
  if (m_pressTimer.Pending()) return;
  m_bPenDown = m_bButtonHit = false;
  ShowButtonPressed(false);
}

void CuiComboBox::SetOpen(bool open) {
  if (open == m_bOpen) return;
  m_bOpen = open;
  LayoutBars(open ? m_nScrollOption : 1);
  m_bListDirty = true;
  Invalidate();
  if (m_pHost) m_pHost->RequestRepaint(true);  // the list covered other controls
}

void CuiComboBox::OnLostFocus() { SetOpen(false); }

bool CuiComboBox::SetProperty(const PropertyUpdate& u) {
  switch (u.id) {
    case PROP_COMBO_OPEN: SetOpen(u.value.GetLong() != 0); return true;
    case PROP_LIST_DROPSIZE:
      m_nDropRows = static_cast<int>(std::clamp<LONG>(u.value.GetLong(), 0, 0xFFFF));
      Layout();
      return true;
    default: {
      const bool handled = CuiListBox::SetProperty(u);
      m_bListDirty = true;
      return handled;
    }
  }
}
