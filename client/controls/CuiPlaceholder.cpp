#include "client/controls/CuiPlaceholder.h"

#include <string>

#include "client/ui/CuiPainter.h"
#include "common/CmCommon.h"

namespace {

// Reads and drops n texts; false when the data breaks off.
bool SkipTexts(CbyteBuf& in, int n) {
  for (int i = 0; i < n; ++i) {
    if (in.Remaining() < 4) return false;
    const BYTE* p = in.ReadPtr();
    const DWORD length = static_cast<DWORD>(p[0]) << 24 | static_cast<DWORD>(p[1]) << 16 | p[2] << 8 | p[3];
    if (length > static_cast<DWORD>(in.Remaining() - 4)) return false;
    in.Skip(4 + static_cast<LONG>(length));
  }
  return true;
}

// The list block of the data grid: column records, then row records.
bool SkipListBlock(CbyteBuf& in) {
  const int columns = in.ReadByte();
  if (!SkipTexts(in, columns)) return false;
  const int rows = in.ReadShort();
  return SkipTexts(in, rows > 0 ? rows : 0);
}

// Bytes after the data grid's list block: row padding 2, scroll bars 1,
// extend column 2, grid lines 1, four colours 16, heading fill 1, heading
// fore 4, heading padding 2, heading visible 1, row 2, column 1.
constexpr LONG kDataGridSettings = 33;
// Bytes after the item block of the desktop and button list: nine int16
// sizes and paddings, overflow 1, scroll bars 1, row 2.
constexpr LONG kDesktopSettings = 22;

bool SkipBytes(CbyteBuf& in, LONG n) {
  if (in.Remaining() < n) {
    in.Skip(in.Remaining());
    return false;
  }
  in.Skip(n);
  return true;
}

}  // namespace

bool CuiPlaceholder::ReadTypeData(CbyteBuf& in) {
  const std::string number = std::to_string(m_nType);
  std::u16string text = u"Field type " + std::u16string(number.begin(), number.end()) + u" is not supported";
  m_notice.SetText(g_Common.TranslateText(text.c_str()));
  bool ok = true;
  switch (m_nType) {
    case vxDataGrid: ok = SkipListBlock(in) && SkipBytes(in, kDataGridSettings); break;
    case vxDesktop:
    case vxButtonList: {
      const int items = in.ReadShort();
      ok = SkipTexts(in, items > 0 ? 2 * items : 0) && SkipBytes(in, kDesktopSettings);
      break;
    }
    default:
      in.Skip(in.Remaining());
      m_bSwallowedRest = true;
      break;
  }
  return ok;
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
