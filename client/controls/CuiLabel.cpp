#include "client/controls/CuiLabel.h"

void CuiLabel::Paint(HDC dc, DWORD state) {
  (void)state;
  if (m_def.visible) PaintLabel(dc);
  m_bRepaint = false;
}
