#include "client/controls/CuiButton.h"

using namespace ScreenWire;

bool CuiButton::ReadTypeData(CbyteBuf& in) {
  // Style, image height and width, caption, image name, paddings bottom,
  // left, right, top.
  if (!in.More()) return false;
  m_nStyle = in.ReadByte();
  m_nImageHeight = in.ReadShort();
  m_nImageWidth = in.ReadShort();
  m_caption.SetText(in.ReadString(u""));
  m_image.SetText(in.ReadString(u""));
  m_rcPadding.bottom = in.ReadShort();
  m_rcPadding.left = in.ReadShort();
  m_rcPadding.right = in.ReadShort();
  if (in.Remaining() < 2) return false;
  m_rcPadding.top = in.ReadShort();
  return true;
}

bool CuiButton::SetProperty(const PropertyUpdate& u) {
  if (u.id == PROP_LABEL_CAPTION) {
    m_caption.SetText(u.value.GetText() ? u.value.GetText() : u"");
    return true;
  }
  if (u.id == PROP_BUTTON_STYLE) {
    m_nStyle = static_cast<BYTE>(u.value.GetLong());
    return true;
  }
  return CuiControl::SetProperty(u);
}

bool CuiButton::HitTest(int x, int y) const {
  POINT p{x, y};
  return m_def.visible && !m_def.displayOnly && CuiControl::Contains(&m_rcField, p);
}

void CuiButton::Paint(HDC dc, DWORD state) {
  if (!m_def.visible || m_rcField.right <= m_rcField.left) return;
  HFONT font = nullptr;
  COLORREF text = 0;
  PaintPart(dc, m_def.field, m_rcField, state | (m_bPressed ? static_cast<int>(kPaintPressed) : 0), font, text);
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, text);
  CstrBuf caption(m_caption.GetText());
  caption.ReplaceCharWith(u'\x3', u' ');
  RECT r = m_rcField;
  DrawTextW(dc, caption.GetBuffer(), -1, &r, CuiTheme::DrawTextFormat(AlignCenter, false, 0) | DT_VCENTER);
  if (old) SelectObject(dc, old);
  m_bRepaint = false;
}

void CuiButton::OnPenDown(int x, int y) {
  (void)x, (void)y;
  m_bPressed = true;
  m_bRepaint = true;
}

void CuiButton::OnPenUp(int x, int y) {
  if (!m_bPressed) return;
  m_bPressed = false;
  m_bRepaint = true;
  m_pHost->SendClick(m_def.promptNumber, 0, 0, x, y, false);
}
