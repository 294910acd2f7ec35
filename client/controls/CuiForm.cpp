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
  // The title bar is the label's height plus the theme's title padding.
  const int padding = m_pHost->GetTheme().GetByte(THM_TITLE_PADDING);
  m_rcLabel = RECT{0, 0, m_def.field.width, m_def.label.height + padding};
  // A hidden form shows no title bar (the menu form hides an empty caption).
  if (m_def.label.width < 8 || m_def.label.height < 6 || !m_def.visible) m_rcLabel = RECT{};
  m_pHost->SetFormSize(m_def.field.width, m_def.field.height);
  m_bRepaint = true;
}

void CuiForm::Paint(HDC dc, DWORD state) {
  HFONT font = nullptr;
  COLORREF text = 0;
  PaintPart(dc, m_def.field, m_rcField, state & ~kPaintFocused, font, text);
  if (m_rcLabel.bottom > m_rcLabel.top && !m_def.caption.IsEmpty()) PaintTitle(dc);
  m_bRepaint = false;
}

void CuiForm::PaintTitle(HDC dc) {
  // The title bar is drawn by the renderer of the label's style (its second
  // part) in the form's title colours; the caption sits in the renderer's
  // inner rectangle in the style's text colour, from the top.
  CuiTheme& theme = m_pHost->GetTheme();
  CuiDrawStyle style;
  theme.ResolveDrawStyle(kCtlForm, 0, ToAppearance(m_def.label, m_rcLabel), style);
  CuiStyleRenderer* renderer = theme.GetRenderer(theme.StyleIdFor(kCtlForm, m_def.label.theme));
  CuiSkin* skin = renderer ? renderer->Part(1) : nullptr;
  RECT inner = m_rcLabel;
  if (style.m_bVisible) {
    if (renderer && skin && style.m_bSkinned) {
      renderer->Paint(skin, dc, style, 0);
      renderer->GetInnerRect(skin, style, inner);
    } else {
      theme.Fill(dc, m_rcLabel, style.m_bBackFill, style.m_crBack1, style.m_crBack2);
    }
  }
  CuiFont* f = theme.GetFont(m_def.label.fontSize ? m_def.label.fontSize : theme.GetByte(THM_TITLE_FONTSIZE),
                             m_def.label.fontStyle ? m_def.label.fontStyle : theme.GetByte(THM_TITLE_FONTSTYLE));
  HGDIOBJ old = f ? SelectObject(dc, f->GetHandle()) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, style.m_crFore == kColorUnset ? theme.GetColor(THM_TITLE_FORECOLOR) : style.m_crFore);
  CstrBuf text(m_def.caption.GetText());
  text.ReplaceCharWith(u'\x3', m_def.label.multiline ? u'\n' : u' ');
  UINT format = CuiTheme::DrawTextFormat(m_def.label.align, m_def.label.multiline, 0);
  format &= ~static_cast<UINT>(DT_VCENTER);
  DrawTextW(dc, text.GetBuffer(), -1, &inner, format);
  if (old) SelectObject(dc, old);
}
