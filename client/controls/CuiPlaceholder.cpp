#include "client/controls/CuiPlaceholder.h"

#include <string>

#include "client/ui/CuiPainter.h"
#include "common/CmCommon.h"

bool CuiPlaceholder::ReadTypeData(CbyteBuf& in) {
  const std::string number = std::to_string(m_nType);
  std::u16string text = u"Field type " + std::u16string(number.begin(), number.end()) + u" is not supported";
  m_notice.SetText(g_Common.TranslateText(text.c_str()));
  // The length of an unknown type's data cannot be known: the rest of the
  // packet is taken, and the build ends with this field.
  in.Skip(in.Remaining());
  m_bSwallowedRest = true;
  return true;
}

void CuiPlaceholder::Paint(HDC dc, DWORD state) {
  (void)state;
  m_bRepaint = false;
  if (!m_def.visible) return;
  PaintLabel(dc);
  const RECT r = m_rcField;
  if (r.right <= r.left || r.bottom <= r.top) return;
  CuiTheme& theme = m_pHost->GetTheme();
  CuiPainter::FillRect(dc, r, theme.GetColor(THM_FIELD_BACKCOLOR1));
  // A red frame and text: the field is missing, not empty.
  const COLORREF red = RGB(0xC0, 0, 0);
  for (const RECT& edge : {RECT{r.left, r.top, r.right, r.top + 1}, RECT{r.left, r.bottom - 1, r.right, r.bottom},
                           RECT{r.left, r.top, r.left + 1, r.bottom}, RECT{r.right - 1, r.top, r.right, r.bottom}})
    CuiPainter::FillRect(dc, edge, red);
  CuiFont* f = theme.GetFont(m_def.field.fontSize ? m_def.field.fontSize : 10, 0);
  HGDIOBJ old = f ? SelectObject(dc, f->GetHandle()) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, red);
  RECT t{r.left + 2, r.top + 1, r.right - 2, r.bottom - 1};
  DrawTextW(dc, m_notice.GetText(), -1, &t, DT_CENTER | DT_WORDBREAK);
  if (old) SelectObject(dc, old);
}

void CuiPlaceholder::OnPenUp(int x, int y) {
  if (HitTest(x, y) && !HasFocus()) m_pHost->SendFocus(m_def.promptNumber);
}
