#include "client/controls/CuiForm.h"

#include <algorithm>

#include "common/gdi/CapiDPI.h"

using namespace ScreenWire;

bool CuiForm::ReadTypeData(CbyteBuf& in) {
  // Image alignment, image name, scroll-bar option.
  if (!in.More()) return false;
  m_nImageAlign = in.ReadByte();
  m_image.SetText(in.ReadString(u""));
  if (!in.More()) return false;
  m_nScrollBars = in.ReadByte();
  WriteThemeValues();
  LoadBackgroundImage();
  return true;
}

void CuiForm::WriteThemeValues() {
  CuiTheme& theme = m_pHost->GetTheme();
  const ScreenBlock& f = m_def.field;
  const struct {
    DWORD id;
    DWORD value;
    bool colour;
  } values[] = {
      {THM_CUR_BACKCOLOR1, f.backColor1, true}, {THM_CUR_BACKCOLOR2, f.backColor2, true},
      {THM_CUR_BACKFILL, f.backFill, false},    {THM_CUR_FONTSIZE, f.fontSize, false},
      {THM_CUR_FONTSTYLE, f.fontStyle, false},  {THM_CUR_FORECOLOR, f.foreColor, true},
      {THM_CUR_IMAGEALIGN, m_nImageAlign, false},
  };
  for (const auto& v : values) {
    CuiThemeValue value;
    if (v.colour)
      value.SetColor(v.value);
    else
      value.SetByte(static_cast<BYTE>(v.value));
    theme.SetValue(v.id, value);
  }
}

void CuiForm::LoadBackgroundImage() {
  CbyteBuf bytes;
  LoadStoredBytes(m_image, bytes);
  m_pHost->GetTheme().SetFormImage(bytes);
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
      Layout();
      return true;
    case PROP_FORM_NOCAPTION:
      m_bNoCaption = u.value.GetLong() != 0;
      m_bRepaint = true;
      return true;
    case PROP_IMAGE_ALIGN:
      m_nImageAlign = static_cast<BYTE>(u.value.GetLong());
      break;
    case PROP_IMAGE_RESID:
      m_image.SetText(u.value.GetText() ? u.value.GetText() : u"");
      LoadBackgroundImage();
      break;
    case PROP_FIELD_BACKCOLOR1:
    case PROP_FIELD_BACKCOLOR2:
    case PROP_FIELD_BACKFILL:
    case PROP_FIELD_FONTSIZE:
    case PROP_FIELD_FONTSTYLE:
    case PROP_FIELD_FORECOLOR:
      CuiControl::SetProperty(u);
      break;
    default: CuiControl::SetProperty(u); return true;
  }
  // The whole screen follows the form's look, its fonts and sizes too.
  WriteThemeValues();
  m_bRepaint = true;
  m_pHost->LayoutAllControls();
  return true;
}

void CuiForm::OnStoreObjectUpdated(const WCHAR* name) {
  if (!name || m_image.IsEmpty() || !m_image.Equals(name, false)) return;
  LoadBackgroundImage();
  m_bRepaint = true;
  m_pHost->LayoutAllControls();
}

void CuiForm::Layout() {
  // The field covers the whole form from the origin; the label is the title
  // bar across the top.
  // Design pixels, drawn at the display scale as every control's are.
  LONG width = g_apiDPI.ScaleRound(m_def.field.width), height = g_apiDPI.ScaleRound(m_def.field.height);
  // The form fills the view at least; autosize fits it to the view.
  const SIZE view = m_pHost->GetViewSize();
  if (view.cx > 0 && view.cy > 0) {
    if (m_def.field.autosize & AUTOSIZE_HORZ) width = view.cx;
    if (m_def.field.autosize & AUTOSIZE_VERT) height = view.cy;
    width = std::max(width, view.cx);
    height = std::max(height, view.cy);
  }
  m_rcField = RECT{0, 0, width, height};
  // The title bar is the label's height plus the theme's title padding.
  const int padding = m_pHost->GetTheme().GetByte(THM_TITLE_PADDING);
  m_rcLabel = RECT{0, 0, width, g_apiDPI.ScaleRound(m_def.label.height + padding)};
  // A hidden form shows no title bar (the menu form hides an empty caption).
  if (m_def.label.width < 8 || m_def.label.height < 6 || !m_def.visible) m_rcLabel = RECT{};
  m_pHost->ShowScrollBars(m_nScrollBars);
  m_pHost->SetFormSize(width, height);
  m_bRepaint = true;
}

void CuiForm::Paint(HDC dc, DWORD state) {
  HFONT font = nullptr;
  COLORREF text = 0;
  PaintPart(dc, m_def.field, m_rcField, state & ~kPaintFocused, font, text);
  m_pHost->GetTheme().DrawBackgroundImage(dc, m_rcField);
  if (m_rcLabel.bottom > m_rcLabel.top && !m_def.caption.IsEmpty() && !m_bNoCaption) PaintTitle(dc);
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
  CuiFont* f = BlockFont(m_def.label, true);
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
