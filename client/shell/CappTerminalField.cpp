#include "client/shell/CappTerminalField.h"

#include "client/shell/CappTextScreen.h"
#include "common/gdi/CapiDPI.h"
#include "interfaces/ThemeProps.h"
#include "platform/ui/Ui.h"

namespace {
constexpr UINT kClearKey = 0x0C;  // the device's Clear key empties the field
// The navigation keys' texts: Page Up, Page Down, End, Home, Left, Up, Right, Down.
const char16_t* const kNavigation[] = {u"PU", u"PD", u"E", u"H", u"L", u"U", u"R", u"D"};
}  // namespace

bool CappTerminalField::Read(CbyteBuf& in, const CuiTheme& theme) {
  if (in.Remaining() < 1 + 2 + 2 + 2 + 4) return false;
  // The text's length must lie within the packet (it counts its NUL).
  const BYTE* p = in.ReadPtr() + 7;
  const DWORD length = static_cast<DWORD>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
  if (length > static_cast<DWORD>(in.Remaining() - 11)) return false;
  const BYTE id = in.ReadByte();
  const SHORT column = in.ReadShort();
  const SHORT row = in.ReadShort();
  const SHORT max = in.ReadShort();
  const WCHAR* text = in.ReadString(u"");
  m_nId = id;
  m_pos = POINT{theme.ColumnToX(column), theme.RowToY(row)};
  m_nMaxLength = max < 0 ? 0 : max;
  m_text.SetText(text ? text : u"");
  return true;
}

void CappTerminalField::OnChar(WCHAR ch, CstrBuf& send) {
  send.Empty();
  switch (ch) {
    case 8: m_text.DropLast(); return;
    case 13: send.SetFromBuf(m_text); return;  // the text stays in the field
    case 27:
      m_text.Empty();
      send.SetText(u"ESC");
      return;
    default: break;
  }
  // A character typed as two units is appended whole, once, so that the
  // maximum length never sends half of one.
  WCHAR whole[3];
  if (!m_typed.Take(ch, whole) || whole[0] <= 31) return;
  m_text.Append(whole);
  if (m_nMaxLength > 0 && m_text.CharCount() >= m_nMaxLength) send.SetFromBuf(m_text);
}

void CappTerminalField::OnKey(UINT vk, CstrBuf& send) {
  send.Empty();
  if (vk == VK_TAB) {
    send.SetText(u"TAB");
  } else if (vk >= VK_F1 && vk <= VK_F24) {
    send.AppendChar(u'F');
    send.AppendInt(static_cast<LONG>(vk - VK_F1 + 1));
  } else if (vk >= VK_PRIOR && vk <= VK_DOWN) {
    // A desktop keyboard's navigation keys say what the device's do.
    send.SetText(kNavigation[vk - VK_PRIOR]);
  } else if (vk != kClearKey) {
    return;
  }
  m_text.Empty();
}

void CappTerminalField::Draw(HDC dc, CuiTheme& theme, CuiFont* font, HWND caretWindow) {
  HGDIOBJ old = font ? SelectObject(dc, font->GetHandle()) : nullptr;
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, m_text.GetText(), m_text.GetLength(), &size);
  if (size.cy <= 0) GetTextExtentPoint32W(dc, u"X", 1, &size), size.cx = 0;
  const int two = g_apiDPI.ScaleRound(2.0), one = g_apiDPI.ScaleRound(1.0);
  const RECT rect{m_pos.x, m_pos.y, m_pos.x + size.cx + two, m_pos.y + size.cy + one};
  // Its own background hides whatever lies beneath (the form, older text).
  CappTextScreen::Erase(dc, theme, rect);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, CappTextScreen::Ink(theme));
  TextOutW(dc, m_pos.x, m_pos.y, m_text.GetText(), m_text.GetLength());
  if (old) SelectObject(dc, old);
  if (!caretWindow) return;
  CreateCaret(caretWindow, nullptr, 1, size.cy);
  SetCaretPos(rect.right - two, rect.top);
  ShowCaret(caretWindow);
}
