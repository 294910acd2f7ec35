/*
 * Keeps a character screen as a bitmap and updates it from a stream of byte commands. A record or
 * a property change replaces the stream, and the layout that follows prepares the font and renders
 * the commands into the bitmap, after which the stream is emptied. Cursor, attributes, colours and
 * character width outlive the stream, so the next one carries on where the last stopped. Paint
 * only copies the bitmap into the field, and the focus handler puts the caret at the cursor's
 * cell.
 */
#include "client/controls/CuiHostScreen.h"

#include <algorithm>

using namespace ScreenWire;

namespace {
enum : BYTE { kCmdText = 1, kCmdAttributes = 3, kCmdCursor = 5, kCmdSetup = 6, kCmdClear = 7 };

// The colour of an index; false for an index with no colour.
bool IndexColor(DWORD index, COLORREF& out) {
  // COLORREF values hold blue in the highest of the three bytes, so 0x800000 is a dark blue.
  static constexpr COLORREF kColors[16] = {
      0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0x808080,
      0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xC0C0C0, 0xFFFFFF,
  };
  // Indices count from 1. For any other the output is left untouched, so the caller keeps the
  // colour it had.
  if (index < 1 || index > 16) return false;
  out = kColors[index - 1];
  return true;
}

COLORREF Shift(COLORREF c, int by) {
  // Each channel is clamped on its own: 128 brightened by 32 gives 160, while 255 stays 255
  // instead of wrapping round.
  auto part = [by](int v) { return static_cast<BYTE>(std::clamp(v + by, 0, 255)); };
  return RGB(part(GetRValue(c)), part(GetGValue(c)), part(GetBValue(c)));
}

void FillCell(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

void Line(HDC dc, int x1, int y1, int x2, int y2) {
  // LineTo leaves out the end point, so callers pass one pixel more where that pixel must be
  // drawn.
  MoveToEx(dc, x1, y1, nullptr);
  LineTo(dc, x2, y2);
}
}  // namespace

CuiHostScreen::~CuiHostScreen() {
  if (m_hScreen) DeleteObject(m_hScreen);
}

bool CuiHostScreen::ReadTypeData(CbyteBuf& in) {
  if (in.Remaining() < 4) return false;
  const LONG length = in.ReadLong();
  // A length the packet cannot hold breaks the record; the screen stays.
  if (length < 0 || length > in.Remaining()) return false;
  m_stream.Empty();
  // This copies straight from the packet's buffer without moving its read position; the Skip below
  // does that.
  if (length > 0) m_stream.WriteRaw(in.GetBuffer() + in.GetReadPos(), length);
  in.Skip(length);
  // ReadDefinition lays the control out next, which renders the stream.
  return true;
}

bool CuiHostScreen::SetProperty(const PropertyUpdate& u) {
  // A new size or style drops the field's font; the layout makes the next
  // one, and its cells, from the new values.
  if (u.id == PROP_FIELD_FONTSIZE || u.id == PROP_FIELD_FONTSTYLE) m_bFontStale = true;
  if (u.id != PROP_HOST_VALUE) return CuiTapControl::SetProperty(u);
  // The new value replaces whatever was waiting. A value without a usable array leaves the stream
  // empty, and the layout then draws no characters.
  m_stream.Empty();
  if (SAFEARRAY* a = u.value.GetArray()) {
    LONG lb = 0, ub = -1;
    void* data = nullptr;
    // Array bounds are inclusive, so 0 to 9 means 10 bytes; the starting values and the last
    // comparison keep an empty array out.
    if (SUCCEEDED(SafeArrayGetLBound(a, 1, &lb)) && SUCCEEDED(SafeArrayGetUBound(a, 1, &ub)) && ub >= lb &&
        SUCCEEDED(SafeArrayAccessData(a, &data))) {
      m_stream.WriteRaw(static_cast<const BYTE*>(data), ub - lb + 1);
      SafeArrayUnaccessData(a);
    }
  }
  Layout();
  return true;
}

void CuiHostScreen::Layout() {
  if (!m_font.GetHandle() || m_bFontStale) {
    m_bFontStale = false;
    CuiTheme& theme = m_pHost->GetTheme();
    int size = m_def.field.fontSize;
    // Plain mode overrides the field's own size with the theme's, as does a size of 0.
    if (size == 0 || theme.IsPlainMode()) size = theme.GetByte(THM_BG_FONTSIZE);
    m_font.Create(u"Courier New", 0, size, m_def.field.fontStyle);
  }
  // Render comes last because it measures the font made above and takes the bitmap's size from the
  // field rectangle.
  CuiTapControl::Layout();
  Render();
}

void CuiHostScreen::Render() {
  const LONG w = m_rcField.right - m_rcField.left, h = m_rcField.bottom - m_rcField.top;
  // The bitmap keeps the size of the field at its first rendering.
  if (!m_hScreen) {
    // With no area to draw on, the commands are dropped, not kept for a later layout.
    if (w <= 0 || h <= 0) {
      m_stream.Empty();
      return;
    }
    m_hScreen = CreateCompatibleBitmap(nullptr, w, h);
    if (!m_hScreen) {
      m_stream.Empty();
      return;
    }
  }
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ oldBitmap = SelectObject(dc, m_hScreen);
  HGDIOBJ oldFont = m_font.GetHandle() ? SelectObject(dc, m_font.GetHandle()) : nullptr;
  TEXTMETRICW tm{};
  // The cell grid follows the font's metrics. Both sizes stay at least 1, and 8 by 16 is used when
  // the font cannot be measured.
  if (GetTextMetricsW(dc, &tm)) {
    m_nCellWidth = std::max<int>(tm.tmAveCharWidth, 1);
    m_nCellHeight = std::max<int>(tm.tmHeight, 1);
  } else {
    m_nCellWidth = 8, m_nCellHeight = 16;
  }
  m_stream.SetReadPos(0);
  RunCommands(dc);
  // Commands run once. Left in place, they would be replayed by the next layout, with text drawn
  // again from wherever the cursor then stood.
  m_stream.Empty();
  if (oldFont) SelectObject(dc, oldFont);
  // A bitmap can be selected into only one context at a time, so it is released here for Paint to
  // use.
  SelectObject(dc, oldBitmap);
  DeleteDC(dc);
  m_bRepaint = true;
}

// Runs the commands in order. One whose arguments are cut short ends the run without being
// applied; the effects of those before it remain.
void CuiHostScreen::RunCommands(HDC dc) {
  CbyteBuf& s = m_stream;
  while (s.More()) {
    switch (s.ReadByte()) {
      case kCmdText:
        // A run ends at a 0 character; a run cut off by the end of the stream
        // draws what arrived.
        for (;;) {
          if (s.Remaining() < (m_bWide ? 2 : 1)) return;
          unsigned code = s.ReadByte();
          // Wide characters arrive low byte first, so the bytes 0x00 0x4E make 0x4E00 and do not
          // end the run; only two zero bytes do.
          if (m_bWide) code |= static_cast<unsigned>(s.ReadByte()) << 8;
          if (code == 0) break;
          DrawChar(dc, code);
        }
        break;
      case kCmdAttributes:
        if (s.Remaining() < 3) return;
        m_dwAttributes = s.ReadByte();
        m_nBackIndex = s.ReadByte();
        m_nTextIndex = s.ReadByte();
        RecomputeColors();
        break;
      case kCmdCursor:
        if (s.Remaining() < 2) return;
        // Cells count from 1, so column 1, row 1 is the bitmap's top left corner.
        m_nCursorColumn = s.ReadByte();
        m_nCursorRow = s.ReadByte();
        break;
      case kCmdSetup:
        if (s.Remaining() < 8) return;
        m_nCursorColumn = 1, m_nCursorRow = 1;
        m_nColumns = s.ReadByte();
        m_nRows = s.ReadByte();
        m_dwAttributes = s.ReadByte();
        m_nBackIndex = s.ReadByte();
        m_nTextIndex = s.ReadByte();
        // Decides how the text commands after this one are read, one or two bytes per character.
        m_bWide = s.ReadByte() != 0;
        m_bFlag2 = s.ReadByte() != 0;
        m_bFlag3 = s.ReadByte() != 0;
        RecomputeColors();
        break;
      case kCmdClear: {
        m_nCursorColumn = 1, m_nCursorRow = 1;
        BITMAP bm{};
        GetObjectW(m_hScreen, sizeof bm, &bm);
        const RECT all{0, 0, bm.bmWidth, bm.bmHeight};
        // The whole bitmap is filled, including any part the cell grid does not reach.
        FillCell(dc, all, m_crBack);
        // Paint hands this field block to PaintPart, so the field's own background colour follows
        // the cleared screen.
        m_def.field.backColor1 = m_crBack;
        break;
      }
      default: break;  // a byte with no meaning is skipped alone
    }
  }
}

void CuiHostScreen::RecomputeColors() {
  // Reverse swaps the indices before the lookup: back 1 and text 16 give black on white instead of
  // white on black.
  const DWORD back = m_dwAttributes & kReverse ? m_nTextIndex : m_nBackIndex;
  const DWORD text = m_dwAttributes & kReverse ? m_nBackIndex : m_nTextIndex;
  IndexColor(back, m_crBack);
  IndexColor(text, m_crText);
  if (m_dwAttributes & kInvisible) {
    m_crText = m_crBack;
    // Returning here keeps bright or dim from shifting the text away from the background and
    // making it visible.
    return;
  }
  // Bright and dim start from the colour the text is drawn in, so reverse
  // video stays readable against its own background.
  if (m_dwAttributes & kBright)
    m_crText = Shift(m_crText, 32);
  else if (m_dwAttributes & kDim)
    m_crText = Shift(m_crText, -32);
}

void CuiHostScreen::DrawChar(HDC dc, unsigned code) {
  const int x = (m_nCursorColumn - 1) * m_nCellWidth, y = (m_nCursorRow - 1) * m_nCellHeight;
  if (m_dwAttributes & kLineDrawing) {
    // A code with no shape draws nothing but still moves the cursor one cell.
    DrawLineChar(dc, code, RECT{x, y, x + m_nCellWidth, y + m_nCellHeight});
    Advance(1);
    return;
  }
  // Codes from 256 up take two cells. With cells 8 wide, one at column 3 covers pixels 16 to 32
  // and moves the cursor to column 5.
  const int cells = code >= 256 ? 2 : 1;
  RECT cell{x, y, x + cells * m_nCellWidth, y + m_nCellHeight};
  FillCell(dc, cell, m_crBack);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, m_crText);
  const WCHAR ch = static_cast<WCHAR>(code);
  if (code < 256)
    DrawTextW(dc, &ch, 1, &cell, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  else
    TextOutW(dc, x, y, &ch, 1);
  if (m_dwAttributes & kUnderline) {
    HPEN pen = CreatePen(PS_SOLID, 1, m_crText);
    HGDIOBJ old = SelectObject(dc, pen);
    // The lowest pixel row of the cell, so the underline does not run into the row below.
    Line(dc, cell.left, cell.bottom - 1, cell.right, cell.bottom - 1);
    SelectObject(dc, old);
    DeleteObject(pen);
  }
  Advance(cells);
}

void CuiHostScreen::DrawLineChar(HDC dc, unsigned code, const RECT& cell) {
  // Codes 11 to 25 have the shapes of 106 to 120 (the DEC line-drawing letters).
  if (code >= 11 && code <= 25) code += 95;
  if (code < 106 || code > 120) return;
  const int cx = (cell.left + cell.right) / 2, cy = (cell.top + cell.bottom) / 2;
  // Each shape is a set of arms from the cell's centre: 106 has up and left, a lower right corner,
  // and 110 has all four, a cross.
  const bool up = code == 106 || code == 109 || code == 110 || code == 116 || code == 117 || code == 118 ||
                  code == 120;
  const bool down = code == 107 || code == 108 || code == 110 || code == 116 || code == 117 || code == 119 ||
                    code == 120;
  const bool left = code == 106 || code == 107 || code == 110 || (code >= 111 && code <= 115) || code == 117 ||
                    code == 118 || code == 119;
  const bool right = code == 108 || code == 109 || code == 110 || (code >= 111 && code <= 115) ||
                     code == 116 || code == 118 || code == 119;
  // The memory context's own pen: black, one pixel.
  if (up) Line(dc, cx, cell.top, cx, cy + 1);
  if (down) Line(dc, cx, cy, cx, cell.bottom);
  // One pixel past the centre, so that the arms meet in a corner without a hole.
  if (left) Line(dc, cell.left, cy, cx + 1, cy);
  if (right) Line(dc, cx, cy, cell.right, cy);
}

void CuiHostScreen::Advance(int cells) {
  m_nCursorColumn += cells;
  // With 80 columns, writing in column 80 moves to column 1 of the next row. Before a setup
  // command the column count is 0 and nothing wraps. The row only counts up; the picture never
  // scrolls.
  if (m_nColumns > 0 && m_nCursorColumn > m_nColumns) {
    m_nCursorColumn = 1;
    ++m_nCursorRow;
  }
}

void CuiHostScreen::Paint(HDC dc, DWORD state) {
  PaintLabel(dc);
  m_bRepaint = false;
  if (!m_def.visible || m_rcField.right <= m_rcField.left) return;
  HFONT font = nullptr;
  COLORREF text = 0;
  RECT inner{};
  PaintPart(dc, m_def.field, m_rcField, state, font, text, &inner);
  if (!m_hScreen) return;
  BITMAP bm{};
  GetObjectW(m_hScreen, sizeof bm, &bm);
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, m_hScreen);
  // Unscaled, cut to the inner rectangle.
  const int w = std::min<int>(bm.bmWidth, inner.right - inner.left);
  const int h = std::min<int>(bm.bmHeight, inner.bottom - inner.top);
  if (w > 0 && h > 0) BitBlt(dc, inner.left, inner.top, w, h, mem, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  DeleteDC(mem);
}

void CuiHostScreen::OnGotFocus() {
  HWND window = m_pHost->GetScreenWindow();
  // The cursor is at 0, 0 until a command places it, and the cell height is 0 until the first
  // rendering; no caret is made before both are known.
  if (!window || m_nCursorColumn <= 0 || m_nCursorRow <= 0 || m_nCellHeight <= 0) return;
  const POINT p{m_rcField.left + (m_nCursorColumn - 1) * m_nCellWidth,
                m_rcField.top + (m_nCursorRow - 1) * m_nCellHeight};
  CreateCaret(window, nullptr, 1, m_nCellHeight);
  SetCaretPos(p.x, p.y);
  // A cursor beyond the field gets no visible caret, which would otherwise blink over other
  // controls.
  if (Contains(&m_rcField, p))
    ShowCaret(window);
  else
    HideCaret(window);
}
