/*
 * Turns texts, lines and clears into entries of one list and replays them on each paint. AddText,
 * AddLines and the clears add through one helper. AddText moves the cursor to the end of its text,
 * and the two partial clears start from there, so the order of calls matters. Those clears also
 * mark the entries they hide, which Paint drops once it has drawn the list. One font, rebuilt when
 * the theme's size changes, serves both measuring and painting, so a text's rectangle fits what is
 * drawn.
 */
#include "client/shell/CappTextScreen.h"

#include <algorithm>

#include "interfaces/ThemeProps.h"
#include "platform/ui/Ui.h"

namespace {
bool IsErase(BYTE kind) {
  return kind == CappTextScreen::kEraseLine || kind == CappTextScreen::kEraseBelow || kind == CappTextScreen::kEraseScreen;
}
}  // namespace

void CappTextScreen::Clear() {
  m_nCursorX = m_nCursorY = 0;
  m_entries.clear();
}

void CappTextScreen::ClearScreen() {
  Clear();
  Add(kEraseScreen, RECT{0, 0, 0, 0});
}

// A line is one theme row high, whatever the font's height: with the cursor at y 32 and rows of 16
// pixels the result is 48.
LONG CappTextScreen::LineBottom() const { return m_nCursorY + m_pTheme->RowToY(1); }

CappTextScreen::Entry& CappTextScreen::Add(BYTE kind, const RECT& rect) {
  // Each entry is its own heap object, so the returned reference survives growth of the vector;
  // AddText fills in the text through it.
  auto entry = std::make_unique<Entry>();
  entry->kind = kind;
  entry->rect = rect;
  m_entries.push_back(std::move(entry));
  return *m_entries.back();
}

void CappTextScreen::ClearToLineEnd() {
  const LONG bottom = LineBottom();
  // Only what the erase hides whole goes: a text that starts left of the
  // cursor keeps showing its start on every later paint.
  for (auto& e : m_entries) {
    if (IsErase(e->kind)) continue;  // an erase keeps covering what lies under it
    const RECT& r = e->rect;
    // The right end needs no test, as the erase runs to the edge of the client area. With the
    // cursor at (50, 32) and a bottom of 48, a text at {60, 32, 120, 48} goes, while one starting
    // at x 40 stays.
    if (r.left >= m_nCursorX && r.top >= m_nCursorY && r.bottom <= bottom) e->obsolete = true;
  }
  // The right side is left equal to the left one; Paint puts the client's edge there, so the list
  // does not depend on the window's width.
  Add(kEraseLine, RECT{m_nCursorX, m_nCursorY, m_nCursorX, bottom});
}

void CappTextScreen::ClearToScreenEnd() {
  const LONG bottom = LineBottom();
  for (auto& e : m_entries) {
    if (IsErase(e->kind)) continue;
    const RECT& r = e->rect;
    // Below the cursor's line the x position does not count, because the erase covers the full
    // width there.
    const bool below = r.top >= bottom;
    const bool lineRest = r.left >= m_nCursorX && r.top >= m_nCursorY && r.bottom <= bottom;
    if (below || lineRest) e->obsolete = true;
  }
  Add(kEraseBelow, RECT{m_nCursorX, m_nCursorY, m_nCursorX, bottom});
}

CuiFont* CappTextScreen::Font() {
  int size = m_pTheme->GetByte(THM_BG_FONTSIZE);
  // A theme size below 1 is no usable size and becomes 10.
  if (size < 1) size = 10;
  // The stored size starts at -1, which never matches, so the first call makes the font.
  if (size != m_nFontSize) {
    m_font.Create(u"Courier New", 0, size, 0);
    m_nFontSize = size;
  }
  return &m_font;
}

SIZE CappTextScreen::Measure(const WCHAR* text, LONG length) {
  SIZE size{0, 0};
  HDC dc = CreateCompatibleDC(nullptr);
  // Without a device context the size is 0 by 0, and AddText then leaves the cursor at the start
  // of the text.
  if (!dc) return size;
  CuiFont* font = Font();
  HGDIOBJ old = font->GetHandle() ? SelectObject(dc, font->GetHandle()) : nullptr;
  if (length > 0) GetTextExtentPoint32W(dc, text, length, &size);
  if (size.cy <= 0) {
    // An empty text still stands one line high.
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    size.cy = tm.tmHeight;
  }
  if (old) SelectObject(dc, old);
  DeleteDC(dc);
  return size;
}

void CappTextScreen::AddText(LONG x, LONG y, const WCHAR* text) {
  const WCHAR* t = text ? text : u"";
  CstrBuf copy;
  copy.SetText(t);
  const SIZE size = Measure(copy.GetText(), copy.GetLength());
  x = std::max<LONG>(x, 0);
  y = std::max<LONG>(y, 0);
  // A text of 40 by 16 pixels given at (-5, 32) gets {0, 32, 40, 48} and leaves the cursor at (40,
  // 32), where a following clear begins.
  Entry& e = Add(kText, RECT{x, y, x + size.cx, y + size.cy});
  e.text.SetFromBuf(copy);
  e.length = copy.CharCount();
  m_nCursorY = y;
  m_nCursorX = x + size.cx;
}

void CappTextScreen::AddLines(LONG x1, LONG y1, LONG x2, LONG y2) {
  x1 = std::max<LONG>(x1, 0);
  y1 = std::max<LONG>(y1, 0);
  // An end left of the start collapses onto it, so with y2 below y1 the result is a vertical line,
  // not a box.
  x2 = std::max(x2, x1);
  // Lines get a rectangle one cell thick, although Paint draws them one pixel wide at its left or
  // top, so that the clears treat them as filling their row or column.
  const LONG row = m_pTheme->RowToY(1), column = m_pTheme->ColumnToX(1);
  if (y2 <= y1) {
    Add(kHorizontal, RECT{x1, y1, x2, y1 + row});
  } else if (x1 == x2) {
    Add(kVertical, RECT{x1, y1, x1 + column, y2});
  } else {
    // The four sides are separate entries, so a later clear can drop some and keep others.
    Add(kHorizontal, RECT{x1, y1, x2, y1 + row});
    Add(kHorizontal, RECT{x1, y2, x2, y2 + row});
    Add(kVertical, RECT{x1, y1, x1 + column, y2});
    Add(kVertical, RECT{x2, y1, x2 + column, y2});
  }
}

COLORREF CappTextScreen::Ink(CuiTheme& theme) {
  const COLORREF set = theme.GetColor(THM_BG_FORECOLOR);
  if (set != kColorUnset) return set;
  // The client seldom receives the background's own text colour (the engine
  // keeps it), and the form's text colour is made for the form's own fill,
  // not this background: unset, the ink is white on a dark background and
  // black on a light one, so the text is never lost in it.
  COLORREF back = RGB(255, 255, 255);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // The bitmap is made from the screen's context, since a fresh memory context holds a monochrome
  // bitmap and would yield another one.
  HBITMAP bm = dc ? CreateCompatibleBitmap(screen, 1, 1) : nullptr;
  ReleaseDC(nullptr, screen);
  if (bm) {
    HGDIOBJ old = SelectObject(dc, bm);
    theme.PaintBackground(dc, RECT{0, 0, 1, 1}, POINT{0, 0});
    const COLORREF c = GetPixel(dc, 0, 0);
    if (c != CLR_INVALID) back = c;
    SelectObject(dc, old);
    DeleteObject(bm);
  }
  if (dc) DeleteDC(dc);
  // The weights add up to 1000, so the threshold is half of the 0 to 255000 range. Pure blue gives
  // 29070 and white ink, pure green 149685 and black ink.
  const int luminance = GetRValue(back) * 299 + GetGValue(back) * 587 + GetBValue(back) * 114;
  return luminance < 128 * 1000 ? RGB(255, 255, 255) : RGB(0, 0, 0);
}

void CappTextScreen::Erase(HDC dc, CuiTheme& theme, const RECT& rect) {
  // The background is laid over the whole canvas from its origin: a part of
  // it is the part at the same place, not its top-left corner.
  theme.PaintBackground(dc, rect, POINT{rect.left, rect.top});
}

void CappTextScreen::Paint(HDC dc, const RECT& client) {
  if (m_entries.empty()) return;
  const COLORREF ink = Ink(*m_pTheme);
  CuiFont* font = Font();
  HGDIOBJ oldFont = font->GetHandle() ? SelectObject(dc, font->GetHandle()) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, ink);
  HPEN pen = CreatePen(PS_SOLID, 1, ink);
  HGDIOBJ oldPen = pen ? SelectObject(dc, pen) : nullptr;
  auto erase = [&](LONG left, LONG top, LONG right, LONG bottom) {
    // A cursor beyond the client's edge would give a reversed rectangle, which is skipped.
    if (right > left && bottom > top) Erase(dc, *m_pTheme, RECT{left, top, right, bottom});
  };
  bool anyObsolete = false;
  for (const auto& e : m_entries) {
    const RECT& r = e->rect;
    anyObsolete = anyObsolete || e->obsolete;
    switch (e->kind) {
      case kEraseBelow:
        // Two parts: the full width under the cursor's line, then the rest of that line, so that
        // what stands left of the cursor survives.
        erase(client.left, r.bottom, client.right, client.bottom);
        erase(r.left, r.top, client.right, r.bottom);
        break;
      case kEraseLine: erase(r.left, r.top, client.right, r.bottom); break;
      case kEraseScreen: erase(client.left, client.top, client.right, client.bottom); break;
      case kHorizontal:
        MoveToEx(dc, r.left, r.top, nullptr);
        LineTo(dc, r.right, r.top);
        break;
      case kVertical:
        MoveToEx(dc, r.left, r.top, nullptr);
        LineTo(dc, r.left, r.bottom);
        break;
      default:
        // A text clears its own rectangle first, so a new text over an old one replaces it instead
        // of mixing with it.
        erase(r.left, r.top, r.right, r.bottom);
        if (e->text.GetLength() > 0) TextOutW(dc, r.left, r.top, e->text.GetText(), e->text.GetLength());
        break;
    }
  }
  // The pen must leave the context before it can be deleted.
  if (oldPen) SelectObject(dc, oldPen);
  if (pen) DeleteObject(pen);
  if (oldFont) SelectObject(dc, oldFont);
  if (anyObsolete)
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), [](const auto& e) { return e->obsolete; }),
                    m_entries.end());
}
