#include "client/controls/CuiTextBox.h"

#include <algorithm>

#include "client/ui/CuiPainter.h"
#include "platform/kernel/Clock.h"

using namespace ScreenWire;

namespace {

constexpr LONG kAnyLine = 65535;
// The magnifier of the search button.
constexpr DWORD kIconSearch = 5122;
// The renderer part of a field's side button.
constexpr int kPartSideButton = 4;
// Bit 3 of the events mask asks for the search button.
constexpr DWORD kEventsSearch = 0x08;

bool ShiftHeld() { return (GetKeyState(VK_SHIFT) & 0x8000) != 0; }

}  // namespace

CuiTextBox::CuiTextBox(int type, CuiControlHost* host) : CuiControl(type, host) {
  m_icon.Load(kIconSearch);
  m_pLayout = host ? host->NextTextLayout() : nullptr;
  if (!m_pLayout) {
    m_ownLayout = std::make_unique<CuiTextLayout>();
    m_pLayout = m_ownLayout.get();
  }
}

bool CuiTextBox::ReadTypeData(CbyteBuf& in) {
  // Password flag, keyboard mode, value, anchor line and position, caret line
  // and position (16-bit, sign-extended).
  if (!in.More()) return false;
  m_bPassword = in.ReadBool();
  m_nKeyboardMode = in.ReadByte();
  m_value.SetText(in.ReadString(u""));
  m_nAnchorLine = in.ReadShort();
  m_nAnchorPos = in.ReadShort();
  m_nCaretLine = in.ReadShort();
  if (in.Remaining() < 2) return false;
  m_nCaretPos = in.ReadShort();
  m_bSearchButton = (m_def.events & kEventsSearch) != 0;
  if (m_bSearchButton && Multiline() && m_pHost && !m_pHost->GetTheme().GetBool(THM_FIELDBUTTON_FLAG))
    m_bSearchButton = false;
  return true;
}

bool CuiTextBox::SetProperty(const PropertyUpdate& u) {
  const DWORD n = static_cast<DWORD>(u.value.GetLong());
  switch (u.id) {
    case PROP_CTL_VALUE:
      CuiControl::SetProperty(u);
      // A shorter text leaves no position beyond its end.
      m_nAnchorPos = std::clamp<LONG>(m_nAnchorPos, 0, ValueChars());
      m_nCaretPos = std::clamp<LONG>(m_nCaretPos, 0, ValueChars());
      break;
    case PROP_TEXT_INPUTMASK: m_bPassword = (n & 0xFF) != 0; break;
    case PROP_TEXT_SELSTART: SetSelection(n >> 16, n & 0xFFFF, m_nCaretLine, m_nCaretPos, true); break;
    case PROP_TEXT_SELEND: SetSelection(m_nAnchorLine, m_nAnchorPos, n >> 16, n & 0xFFFF, true); break;
    case PROP_TEXT_SIPMODE: m_nKeyboardMode = static_cast<BYTE>(n); return true;
    default: return CuiControl::SetProperty(u);
  }
  m_bRepaint = true;
  LayoutText();
  return true;
}

void CuiTextBox::Layout() {
  CuiControl::Layout();
  LayoutContent(HasFocus());
}

HFONT CuiTextBox::FieldFont() const {
  if (!m_pHost) return nullptr;
  CuiFont* f = BlockFont(m_def.field);
  return f ? f->GetHandle() : nullptr;
}

void CuiTextBox::LayoutContent(bool focused) {
  m_rcText = m_rcField;
  CuiControl::Inflate(&m_rcText, -4, -2);
  m_rcButton = RECT{};
  if (m_bSearchButton && focused && m_rcText.right > m_rcText.left) {
    // The theme's box splits into the text and the square button part.
    CuiDrawStyle field, button;
    CuiStyleRenderer* renderer = ResolveButtonStyles(0, field, button);
    renderer->LayoutContent(renderer->Part(0), field, button, m_rcText);
    m_rcButton = button.m_rect;
  }
  LayoutText();
}

void CuiTextBox::LayoutText() {
  CstrBuf shown;
  GetShownText(shown);
  m_pLayout->Layout(shown.GetText(), FieldFont(), Multiline(), m_rcText);
  ScrollCaretIntoView();
  UpdateCaret();
}

void CuiTextBox::GetShownText(CstrBuf& out) const {
  out.SetText(m_value.GetText());
  if (m_bPassword) {
    const int chars = out.CharCount();
    out.Empty();
    out.AppendChars(u'*', chars);
  }
}

void CuiTextBox::ScrollCaretIntoView() {
  const CuiTextLayout& l = *m_pLayout;
  // A box the user left shows its text from the start, and a tap on it
  // finds the character drawn under the pen.
  const bool follow = HasFocus();
  if (Multiline()) {
    m_nFirstChar = 0;
    l.ClampPosition(m_nAnchorPos, m_nAnchorLine);
    l.ClampPosition(m_nCaretPos, m_nCaretLine);
    if (!follow) {
      m_nFirstLine = 0;
      return;
    }
    const LONG visible = (m_rcText.bottom - m_rcText.top) / std::max<LONG>(1, l.LineHeight());
    const LONG highest = std::max<LONG>(0, l.LineCount() - visible);
    m_nFirstLine = std::clamp<LONG>(m_nFirstLine, 0, highest);
    if (m_nCaretLine < m_nFirstLine) m_nFirstLine = m_nCaretLine;
    if (m_nCaretLine >= m_nFirstLine + visible) m_nFirstLine = m_nCaretLine - visible + 1;
    m_nFirstLine = std::clamp<LONG>(m_nFirstLine, 0, highest);
    return;
  }
  m_nFirstLine = m_nAnchorLine = m_nCaretLine = 0;
  if (!follow) {
    m_nFirstChar = 0;
    return;
  }
  const LONG width = m_rcText.right - m_rcText.left;
  const LONG highest = l.CharFromX(std::max<LONG>(0, l.LineWidth(0) - width));
  m_nFirstChar = std::clamp<LONG>(m_nFirstChar, 0, highest);
  // One step past the edge, so that the caret ends one character inside it.
  LONG x = l.CharToX(0, m_nCaretPos, m_nFirstChar);
  while (x < 0 && m_nFirstChar > 0) {
    x = l.CharToX(0, m_nCaretPos, m_nFirstChar);
    --m_nFirstChar;
  }
  while (x > width && m_nFirstChar < l.CharCount()) {
    x = l.CharToX(0, m_nCaretPos, m_nFirstChar);
    ++m_nFirstChar;
  }
  m_nFirstChar = std::clamp<LONG>(m_nFirstChar, 0, highest);
}

LONG CuiTextBox::TextTop() const {
  if (Multiline()) return m_rcText.top;
  // Centred on a line and the pixel the font's height has beyond it.
  return m_rcText.top + std::max<LONG>(0, (m_rcText.bottom - m_rcText.top - m_pLayout->LineHeight() - 1) / 2);
}

LONG CuiTextBox::AlignOffset(LONG line) const {
  const LONG room = (m_rcText.right - m_rcText.left) - m_pLayout->LineWidth(line);
  if (Align() == 1) return std::max<LONG>(0, room / 2);
  if (Align() == 2) return std::max<LONG>(0, room);
  return 0;
}

void CuiTextBox::MapPoint(int x, int y, LONG& line, LONG& pos) const {
  // The layout reads its rectangle's top; a centred single line starts lower.
  m_pLayout->CharFromPoint(x, y - (TextTop() - m_rcText.top), Align(), m_nFirstChar, m_nFirstLine, line, pos);
}

void CuiTextBox::UpdateCaret() {
  const CuiTextLayout& l = *m_pLayout;
  m_nCaretX = m_rcText.left + l.CharToX(m_nCaretLine, m_nCaretPos, m_nFirstChar) + AlignOffset(m_nCaretLine);
  m_nCaretY = TextTop() + (m_nCaretLine - m_nFirstLine) * l.LineHeight();
  if (!HasFocus() || !m_pHost) return;
  HWND wnd = m_pHost->GetCaretWindow();
  if (wnd && m_def.visible && m_rcText.right > m_rcText.left && m_rcText.bottom > m_rcText.top) {
    CreateCaret(wnd, nullptr, 1, l.LineHeight());
    SetCaretPos(m_nCaretX, m_nCaretY);
    // The keys stay where the client put them (a dialog over the form keeps them).
    ShowCaret(wnd);
  } else if (HWND screen = m_pHost->GetScreenWindow()) {
    HideCaret(screen);
  }
}

void CuiTextBox::OnGotFocus() {
  m_bRepaint = true;
  LayoutContent(true);
}

void CuiTextBox::OnLostFocus() {
  // Called while the focus is still here: laid out as the box it becomes,
  // without its button and back at the start of its text.
  m_bRepaint = true;
  LayoutContent(false);
  m_nFirstChar = m_nFirstLine = 0;
  if (HWND screen = m_pHost ? m_pHost->GetScreenWindow() : nullptr) HideCaret(screen);
}

void CuiTextBox::SetSelection(LONG anchorLine, LONG anchorPos, LONG caretLine, LONG caretPos, bool silent) {
  const LONG count = ValueChars();
  anchorPos = std::clamp<LONG>(anchorPos, 0, count);
  caretPos = std::clamp<LONG>(caretPos, 0, count);
  if (anchorLine == m_nAnchorLine && anchorPos == m_nAnchorPos && caretLine == m_nCaretLine && caretPos == m_nCaretPos)
    return;
  m_nAnchorLine = anchorLine, m_nAnchorPos = anchorPos, m_nCaretLine = caretLine, m_nCaretPos = caretPos;
  m_bRepaint = true;
  ScrollCaretIntoView();
  // Without remote input the range travels with the value at the next flush.
  if (!silent && m_pHost &&
      !m_pHost->SendSelectionRange(m_def.promptNumber, m_nAnchorLine, m_nAnchorPos, m_nCaretLine, m_nCaretPos))
    SetModified(true);
}

// ---------------------------------------------------------------------------
// Editing

void CuiTextBox::Edited() {
  m_nAnchorLine = m_nCaretLine = kAnyLine;
  m_bModified = true;
  m_bRepaint = true;
  LayoutText();
}

void CuiTextBox::DeleteSelection() {
  const LONG count = ValueChars();
  const LONG a = std::clamp<LONG>(m_nAnchorPos, 0, count), c = std::clamp<LONG>(m_nCaretPos, 0, count);
  if (a != c) m_value.Delete(std::min(a, c), std::abs(a - c));
  m_nAnchorPos = m_nCaretPos = std::min(a, c);
}

void CuiTextBox::InsertChar(WCHAR ch) {
  if (m_def.displayOnly) return;
  WCHAR unit[3];
  if (!m_typed.Take(ch, unit)) return;
  DeleteSelection();
  m_value.Insert(unit, m_nAnchorPos);
  m_nAnchorPos = m_nCaretPos = m_nAnchorPos + 1;
  Edited();
}

void CuiTextBox::Backspace() {
  if (m_def.displayOnly) return;
  m_nAnchorPos = std::clamp<LONG>(m_nAnchorPos, 0, ValueChars());
  m_nCaretPos = std::clamp<LONG>(m_nCaretPos, 0, ValueChars());
  const LONG start = std::min(m_nAnchorPos, m_nCaretPos);
  if (m_nAnchorPos != m_nCaretPos) {
    DeleteSelection();
  } else if (start > 0) {
    m_value.Delete(start - 1, 1);
    m_nAnchorPos = m_nCaretPos = start - 1;
  } else {
    // Nothing before the caret: nothing changes and nothing is reported.
    m_nAnchorLine = m_nCaretLine = kAnyLine;
    LayoutText();
    return;
  }
  Edited();
}

void CuiTextBox::Delete() {
  if (m_def.displayOnly) return;
  if (m_nAnchorPos != m_nCaretPos) {
    DeleteSelection();
  } else {
    m_nCaretPos = std::clamp<LONG>(m_nCaretPos, 0, ValueChars());
    if (m_nCaretPos < ValueChars()) m_value.Delete(m_nCaretPos, 1);
    m_nAnchorPos = m_nCaretPos;
  }
  // Marked modified even at the end, so the value goes to the engine again.
  Edited();
}

bool CuiTextBox::GetText(CstrBuf& out, bool cut) {
  const LONG count = ValueChars();
  const LONG a = std::clamp<LONG>(m_nAnchorPos, 0, count), c = std::clamp<LONG>(m_nCaretPos, 0, count);
  out.SetText(m_value.GetText());
  out.Mid(std::min(a, c), std::abs(a - c));
  if (cut && a != c && !m_def.displayOnly) Delete();
  return true;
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

// ---------------------------------------------------------------------------
// Keys

void CuiTextBox::MoveCaret(LONG line, LONG pos) {
  const bool shift = ShiftHeld();
  SetSelection(shift ? m_nAnchorLine : line, shift ? m_nAnchorPos : pos, line, pos, false);
  UpdateCaret();
  m_bRepaint = true;
}

void CuiTextBox::OnKeyDown(UINT vk) {
  const CuiTextLayout& l = *m_pLayout;
  const LONG lines = l.LineCount();
  const LONG lineHeight = l.LineHeight();
  LONG line = m_nCaretLine, pos = m_nCaretPos;
  switch (vk) {
    case VK_END: MoveCaret(std::max<LONG>(0, lines - 1), ValueChars()); return;
    case VK_HOME: MoveCaret(0, 0); return;
    case VK_LEFT:
    case VK_RIGHT:
      l.StepCaret(vk == VK_RIGHT, ValueChars(), line, pos);
      MoveCaret(line, pos);
      return;
    case VK_UP:
      if (!ShiftHeld() && !(Multiline() && pos != 0)) break;
      if (Multiline() && pos > 0) {
        MapPoint(m_nCaretX, m_nCaretY - lineHeight / 2, line, pos);
        MoveCaret(line, pos);
      }
      m_bRepaint = true;
      return;
    case VK_DOWN:
      if (!ShiftHeld() && !Multiline()) break;
      if (Multiline() && m_nCaretLine < lines - 1) {
        MapPoint(m_nCaretX, m_nCaretY + lineHeight + lineHeight / 2, line, pos);
        MoveCaret(line, pos);
      }
      m_bRepaint = true;
      return;
    default: m_bRepaint = true; return;
  }
  // Up and Down the box does not use move the focus: the engine decides.
  m_pHost->SendKey(true, static_cast<LONG>(vk));
}

// ---------------------------------------------------------------------------
// Pen

bool CuiTextBox::RouteHit(int x, int y, DWORD& routing) {
  routing = 0;
  m_bLabelHit = false;
  if (m_def.displayOnly || !m_def.visible) return false;
  m_bButtonPressed = false;
  const POINT p{x, y};
  if (Contains(&m_rcLabel, p)) {
    m_bLabelHit = true;
    if (!HasFocus()) routing = kRoutePen;
    return true;
  }
  if (!Contains(&m_rcField, p)) return false;
  routing = kRoutePen;
  if (m_bSearchButton && HasFocus()) m_bButtonPressed = Contains(&m_rcButton, p);
  return true;
}

void CuiTextBox::OnPenDown(int x, int y) {
  // A press while the last search still waits: that search goes first.
  m_pressTimer.Finish();
  if (m_bButtonPressed) {
    // The pressed look goes on the window now: queued input comes before a
    // paint, so a quick tap's release would otherwise end it unseen.
    m_dwPressTime = std::max<DWORD>(1, GetTickCount());
    ShowFieldNow();
    return;
  }
  if (m_bLabelHit) return;
  LONG line = 0, pos = 0;
  MapPoint(x, y, line, pos);
  if (ShiftHeld())
    SetSelection(m_nAnchorLine, m_nAnchorPos, line, pos, false);
  else
    SetSelection(line, pos, line, pos, false);
  // The moves of this stroke drag the selection.
  if (m_pHost) m_pHost->AddPenRouting(kRouteMoves);
  UpdateCaret();
  m_bRepaint = true;
}

void CuiTextBox::OnPenMove(int x, int y) {
  LONG line = 0, pos = 0;
  MapPoint(x, y, line, pos);
  SetSelection(m_nAnchorLine, m_nAnchorPos, line, pos, true);
  UpdateCaret();
  m_bRepaint = true;
}

void CuiTextBox::CancelPen() {
  // The search button shows pressed no longer, and nothing is accepted; a
  // search already decided keeps its pressed look until it is sent.
  m_bLabelHit = false;
  if (m_pressTimer.Pending() || (!m_dwPressTime && !m_bButtonPressed)) return;
  m_dwPressTime = 0;
  m_bButtonPressed = false;
  m_bRepaint = true;
}

void CuiTextBox::OnPenUp(int x, int y) {
  if (m_bLabelHit) {
    m_bLabelHit = false;
    m_pHost->SendFocus(m_def.promptNumber);
    return;
  }
  if (m_dwPressTime) {
    if (m_pressTimer.Pending()) return;
    // The pressed look stays its least time, ended by a timer rather than a
    // wait, so that the window's thread goes on meanwhile.
    m_pressTimer.Start(CuiPressTimer::Remaining(m_dwPressTime), [this] {
      m_dwPressTime = 0;
      m_bButtonPressed = false;
      ShowFieldNow();
      // The last thing done: the answer may rebuild the screen and delete this.
      m_pHost->SendAccept();
    });
    return;
  }
  LONG line = 0, pos = 0;
  MapPoint(x, y, line, pos);
  // The range goes out on every release, changed or not.
  const LONG anchorLine = m_nAnchorLine, anchorPos = m_nAnchorPos;
  m_nCaretPos = -1;
  SetSelection(anchorLine, anchorPos, line, pos, false);
  UpdateCaret();
  m_bRepaint = true;
  m_pHost->SendClick(m_def.promptNumber, 0, 0, x, y, false);
}

void CuiTextBox::OnDoubleClick(int x, int y) {
  // A second tap places the caret at the point, as the first did; a changed
  // selection is reported.
  LONG line = 0, pos = 0;
  MapPoint(x, y, line, pos);
  SetSelection(line, pos, line, pos, false);
  UpdateCaret();
  m_bRepaint = true;
}

// ---------------------------------------------------------------------------
// Painting

CuiStyleRenderer* CuiTextBox::ResolveButtonStyles(DWORD state, CuiDrawStyle& field, CuiDrawStyle& button) const {
  CuiTheme& theme = m_pHost->GetTheme();
  theme.ResolveDrawStyle(m_nType, state & kPaintPressed ? static_cast<DWORD>(CuiTheme::kStatePressed) : 0,
                         ToAppearance(m_def.field, m_rcField), field, &button);
  return theme.GetRenderer(theme.StyleIdFor(m_nType, m_def.field.theme));
}

void CuiTextBox::PaintButton(HDC dc, DWORD state) {
  // The side part of the field's skin in the button's colours (its pressed
  // ones while held), the magnifier in the button's text colour.
  CuiDrawStyle field, button;
  CuiStyleRenderer* renderer = ResolveButtonStyles(state, field, button);
  CuiSkin* part = renderer->Part(kPartSideButton);
  button.m_rect = m_rcButton;
  renderer->Paint(part, dc, button, state & kPaintFocused);
  RECT inner{};
  renderer->GetInnerRect(part, button, inner);
  m_icon.Prepare(inner, button.m_crFore != kColorUnset ? button.m_crFore : RGB(0x20, 0x20, 0x20));
  m_icon.Draw(dc, inner);
}

void CuiTextBox::PaintRun(HDC dc, const CuiTextRun& run, LONG x, LONG y, COLORREF text) const {
  const CuiTextLayout& l = *m_pLayout;
  const WCHAR* units = l.RunText(run);
  SetTextColor(dc, text);
  TextOutW(dc, x, y, units, static_cast<int>(run.length));
  const LONG selStart = std::min(m_nAnchorPos, m_nCaretPos), selEnd = std::max(m_nAnchorPos, m_nCaretPos);
  const LONG first = run.firstChar, last = run.firstChar + run.chars - 1;
  if (selStart == selEnd || last < selStart || selEnd <= first) return;
  // The selected part again, in the selection colours.
  const LONG from = std::max(first, selStart), to = std::min(last + 1, selEnd);
  const CuiTextChar* a = l.GetChar(from);
  const CuiTextChar* b = l.GetChar(to - 1);
  const CuiTextChar* base = l.GetChar(first);
  if (!a || !b || !base) return;
  RECT sel{x + a->x - base->x, y, x + b->x + b->width - base->x, y + l.LineHeight() + 1};
  HRGN clip = CreateRectRgn(std::max(sel.left, m_rcText.left), std::max(sel.top, m_rcText.top),
                            std::min(sel.right, m_rcText.right), std::min(sel.bottom, m_rcText.bottom));
  SelectClipRgn(dc, clip);
  CuiPainter::FillRect(dc, sel, GetSysColor(COLOR_HIGHLIGHT));
  SetTextColor(dc, RGB(0xFF, 0xFF, 0xFF));
  TextOutW(dc, x, y, units, static_cast<int>(run.length));
  HRGN text_clip = CreateRectRgn(m_rcText.left, m_rcText.top, m_rcText.right, m_rcText.bottom);
  SelectClipRgn(dc, text_clip);
  DeleteObject(clip);
  DeleteObject(text_clip);
}

void CuiTextBox::Paint(HDC dc, DWORD state) {
  PaintLabel(dc);
  if (!m_def.visible || m_rcField.right <= m_rcField.left) return;
  HFONT font = nullptr;
  COLORREF text = 0;
  PaintPart(dc, m_def.field, m_rcField, state & ~static_cast<DWORD>(kPaintPressed), font, text);
  LayoutText();
  if (m_rcButton.right > m_rcButton.left) PaintButton(dc, m_dwPressTime ? state | kPaintPressed : state);
  m_bRepaint = false;
  if (m_value.IsEmpty()) return;
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  HRGN clip = CreateRectRgn(m_rcText.left, m_rcText.top, m_rcText.right, m_rcText.bottom);
  SelectClipRgn(dc, clip);
  const CuiTextLayout& l = *m_pLayout;
  LONG left = m_rcText.left;
  if (m_nFirstChar > 0)
    if (const CuiTextChar* c = l.GetChar(m_nFirstChar)) left -= c->x;
  for (LONG i = m_nFirstLine, y = TextTop(); i < l.LineCount() && y < m_rcText.bottom; ++i, y += l.LineHeight()) {
    const CuiTextLine* line = l.GetLine(i);
    LONG x = left + AlignOffset(i);
    for (LONG r = line->firstRun; r <= line->lastRun; ++r) {
      const CuiTextRun* run = l.GetRun(r);
      if (!run) break;
      if (!run->isReturn) PaintRun(dc, *run, x, y, text);
      x += run->width;
    }
    if (!Multiline()) break;
  }
  SelectClipRgn(dc, nullptr);
  DeleteObject(clip);
  if (old) SelectObject(dc, old);
}
