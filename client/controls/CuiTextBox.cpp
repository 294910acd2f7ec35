#include "client/controls/CuiTextBox.h"

#include <algorithm>

using namespace ScreenWire;

namespace {
constexpr LONG kAnyLine = 65535;
}

bool CuiTextBox::ReadTypeData(CbyteBuf& in) {
  // Password flag, keyboard mode, value, anchor line and position, caret line
  // and position.
  if (!in.More()) return false;
  m_bPassword = in.ReadBool();
  m_nKeyboardMode = in.ReadByte();
  m_value.SetText(in.ReadString(u""));
  m_nAnchorLine = in.ReadShort();
  m_nAnchorPos = in.ReadShort();
  m_nCaretLine = in.ReadShort();
  if (in.Remaining() < 2) return false;
  m_nCaretPos = in.ReadShort();
  return true;
}

bool CuiTextBox::SetProperty(const PropertyUpdate& u) {
  const DWORD n = static_cast<DWORD>(u.value.GetLong());
  switch (u.id) {
    case PROP_CTL_VALUE:
      CuiControl::SetProperty(u);
      m_nAnchorPos = std::min<LONG>(m_nAnchorPos, m_value.GetLength());
      m_nCaretPos = std::min<LONG>(m_nCaretPos, m_value.GetLength());
      return true;
    case PROP_TEXT_INPUTMASK: m_bPassword = (n & 0xFF) != 0; return true;
    case PROP_TEXT_SELSTART:
      m_nAnchorLine = n >> 16;
      m_nAnchorPos = n & 0xFFFF;
      return true;
    case PROP_TEXT_SELEND:
      m_nCaretLine = n >> 16;
      m_nCaretPos = n & 0xFFFF;
      return true;
    case PROP_TEXT_SIPMODE: m_nKeyboardMode = static_cast<BYTE>(n); return true;
    default: return CuiControl::SetProperty(u);
  }
}

void CuiTextBox::Edited() {
  m_nAnchorLine = m_nCaretLine = kAnyLine;
  m_bModified = true;
  m_bRepaint = true;
}

void CuiTextBox::DeleteSelection() {
  const LONG len = m_value.GetLength();
  LONG a = std::clamp<LONG>(m_nAnchorPos, 0, len), c = std::clamp<LONG>(m_nCaretPos, 0, len);
  if (a != c) m_value.Delete(std::min(a, c), std::abs(a - c));
  m_nAnchorPos = m_nCaretPos = std::min(a, c);
}

void CuiTextBox::InsertChar(WCHAR ch) {
  if (m_def.displayOnly) return;
  DeleteSelection();
  m_value.InsertChar(ch, m_nAnchorPos);
  m_nAnchorPos = m_nCaretPos = m_nAnchorPos + 1;
  Edited();
}

void CuiTextBox::Backspace() {
  if (m_def.displayOnly) return;
  if (m_nAnchorPos != m_nCaretPos) {
    DeleteSelection();
  } else if (m_nCaretPos > 0 && m_nCaretPos <= m_value.GetLength()) {
    m_value.Delete(m_nCaretPos - 1, 1);
    m_nAnchorPos = m_nCaretPos = m_nCaretPos - 1;
  } else {
    return;
  }
  Edited();
}

void CuiTextBox::Delete() {
  if (m_def.displayOnly) return;
  if (m_nAnchorPos != m_nCaretPos) {
    DeleteSelection();
  } else if (m_nCaretPos < m_value.GetLength()) {
    m_value.Delete(m_nCaretPos, 1);
  } else {
    return;
  }
  Edited();
}

void CuiTextBox::OnKeyDown(UINT vk) {
  const LONG len = m_value.GetLength();
  switch (vk) {
    case VK_LEFT: m_nCaretPos = std::max<LONG>(0, std::min(m_nCaretPos, len) - 1); break;
    case VK_RIGHT: m_nCaretPos = std::min<LONG>(len, m_nCaretPos + 1); break;
    case VK_HOME: m_nCaretPos = 0; break;
    case VK_END: m_nCaretPos = len; break;
    default: CuiControl::OnKeyDown(vk); return;
  }
  m_nAnchorPos = m_nCaretPos;
  m_bRepaint = true;
}

bool CuiTextBox::WriteValue(CbyteBuf& out) {
  // Flag 1: the text and the selection follow; the text is never masked.
  out.WriteByte(1);
  out.WriteString(m_value.GetText());
  out.WriteShort(m_nAnchorLine);
  out.WriteShort(m_nAnchorPos);
  out.WriteShort(m_nCaretLine);
  out.WriteShort(m_nCaretPos);
  m_bModified = false;
  return true;
}

void CuiTextBox::GetShownText(CstrBuf& out) const {
  out.SetText(m_value.GetText());
  if (m_bPassword) {
    const int chars = out.CharCount();
    out.Empty();
    out.AppendChars(u'*', chars);
  }
}

void CuiTextBox::OnPenUp(int x, int y) {
  LONG line = 0, pos = 0;
  m_layout.CharFromPoint(x, y, m_def.field.align & 3, m_nScrollChar, 0, line, pos);
  m_nAnchorPos = m_nCaretPos = pos;
  m_nAnchorLine = m_nCaretLine = line;
  m_bRepaint = true;
  m_pHost->SendClick(m_def.promptNumber, 0, 0, x, y, false);
}

void CuiTextBox::Paint(HDC dc, DWORD state) {
  PaintLabel(dc);
  if (!m_def.visible || m_rcField.right <= m_rcField.left) return;
  HFONT font = nullptr;
  COLORREF text = 0;
  PaintPart(dc, m_def.field, m_rcField, state, font, text);
  CstrBuf shown;
  GetShownText(shown);
  RECT inner = m_rcField;
  CuiControl::Inflate(&inner, -4, -2);
  m_layout.Layout(shown.GetText(), font, m_def.field.multiline, inner);
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, text);
  // Single-line boxes scroll sideways so that the caret stays in view.
  const LONG width = inner.right - inner.left;
  const LONG caretX = m_layout.CharToX(0, m_nCaretPos, 0);
  m_nScrollChar = 0;
  if (!m_def.field.multiline)
    while (m_nScrollChar < m_layout.CharCount() && caretX - m_layout.CharToX(0, m_nScrollChar, 0) > width - 2)
      ++m_nScrollChar;
  const LONG lineHeight = m_layout.LineHeight() + 1;
  // The text is clipped to the inside of the box.
  HRGN clip = CreateRectRgn(inner.left, inner.top, inner.right, inner.bottom);
  SelectClipRgn(dc, clip);
  const LONG textTop = m_def.field.multiline ? inner.top : inner.top + (inner.bottom - inner.top - lineHeight) / 2;
  for (LONG i = 0; i < m_layout.LineCount(); ++i) {
    const CuiTextLine* line = m_layout.GetLine(i);
    const LONG y = textTop + i * lineHeight;
    if (y > inner.bottom) break;
    for (LONG r = line->firstRun; r <= line->lastRun; ++r) {
      const CuiTextRun* run = m_layout.GetRun(r);
      if (!run || run->isReturn) continue;
      const CuiTextChar* c = m_layout.GetChar(run->firstChar);
      const LONG x = inner.left + (c ? c->x : 0) - m_layout.CharToX(0, m_nScrollChar, 0);
      TextOutW(dc, x, y, m_layout.RunText(*run), static_cast<int>(run->length));
    }
  }
  SelectClipRgn(dc, nullptr);
  DeleteObject(clip);
  if (state & kPaintFocused) {
    // The caret: a two-pixel bar before the caret position.
    const LONG line = m_layout.LineFromChar(std::max<LONG>(0, m_nCaretPos - 1));
    const LONG x = inner.left + m_layout.CharToX(line, m_nCaretPos, m_nScrollChar);
    RECT bar{x, textTop + line * lineHeight, x + 2, textTop + (line + 1) * lineHeight};
    CuiPainter::FillRect(dc, bar, text);
  }
  if (old) SelectObject(dc, old);
  m_bRepaint = false;
}
