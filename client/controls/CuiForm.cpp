#include "client/controls/CuiForm.h"

using namespace ScreenWire;

bool CuiForm::ReadTypeData(CbyteBuf& in) {
  // Image alignment, image name, scroll-bar option.
  if (!in.More()) return false;
  m_nImageAlign = in.ReadByte();
  m_image.SetText(in.ReadString(u""));
  if (!in.More()) return false;
  m_nScrollBars = in.ReadByte();
  return true;
}

bool CuiForm::SetProperty(const PropertyUpdate& u) {
  switch (u.id) {
    case PROP_FORM_HEIGHT:
      m_def.field.height = static_cast<SHORT>(u.value.GetLong());
      Layout();
      return true;
    case PROP_FORM_WIDTH:
      m_def.field.width = static_cast<SHORT>(u.value.GetLong());
      Layout();
      return true;
    case PROP_CTL_SCROLLBARS:
      m_nScrollBars = static_cast<BYTE>(u.value.GetLong());
      return true;
    default: return CuiControl::SetProperty(u);
  }
}

void CuiForm::Layout() {
  // The field covers the whole form from the origin; the label is the title
  // bar across the top.
  m_rcField = RECT{0, 0, m_def.field.width, m_def.field.height};
  m_rcLabel = RECT{0, 0, m_def.field.width, m_def.label.height};
  // A hidden form shows no title bar (the menu form hides an empty caption).
  if (m_def.label.width < 8 || m_def.label.height < 6 || !m_def.visible) m_rcLabel = RECT{};
  m_pHost->SetFormSize(m_def.field.width, m_def.field.height);
  m_bRepaint = true;
}

void CuiForm::Paint(HDC dc, DWORD state) {
  HFONT font = nullptr;
  COLORREF text = 0;
  PaintPart(dc, m_def.field, m_rcField, state & ~kPaintFocused, font, text);
  if (m_rcLabel.bottom > m_rcLabel.top) {
    CuiTheme& theme = m_pHost->GetTheme();
    theme.Fill(dc, m_rcLabel, 1, theme.GetColor(0xB0001), theme.GetColor(0xB0002));
    PaintLabel(dc, false);
  }
  m_bRepaint = false;
}
