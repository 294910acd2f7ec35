/*
 * Draws a decoration in one of three shapes, a box, a vertical rule or a horizontal rule, with a
 * caption set into a line. The record reader and the property setter store caption and style;
 * Paint then works out the text colour, selects pen, font and text mode into the context and hands
 * over to one painter, which relies on that setup. Each painter measures the caption, keeps an
 * inset at both ends, limits the caption gap to what is left between them and lets SplitParts
 * share out the remaining line.
 */
#include "client/controls/CuiFrame.h"

#include <algorithm>

#include "common/gdi/CapiDPI.h"

using namespace ScreenWire;

namespace {

constexpr UINT kNoPrefix = 0x800u;  // the drawing layer never treats & specially
constexpr UINT kCaptionLine = kNoPrefix | DT_SINGLELINE | DT_VCENTER;  // 0x824
constexpr UINT kCaptionChar = kNoPrefix | DT_SINGLELINE | DT_CENTER;   // 0x821

// Scales design pixels to the display.
int D(int n) { return g_apiDPI.ScaleRound(n); }

struct Metrics {
  int c = 0, h = 0;    // average character width, line height
  int tw = 0, th = 0;  // caption extent
};

// The field font's own metrics and the caption measured by the theme, as
// every control measures its text.
Metrics Measure(CuiTheme& theme, CuiFont* font, CstrBuf& caption) {
  Metrics m;
  // Without a font both values stay 0, and the insets built from them shrink accordingly.
  if (font) m.c = font->m_nAveWidth, m.h = font->m_nLineHeight;
  SIZE s{};
  if (!caption.IsEmpty()) theme.TextExtent(font, caption.GetText(), s);
  m.tw = s.cx, m.th = s.cy;
  // An empty caption has no extent, so the line height stands in; PaintVertical derives its step
  // from this value.
  if (m.th == 0) m.th = m.h;
  return m;
}

}  // namespace

// `first` is measured from the left or top end, `second` from the right or bottom end. With indent
// 10 and rest 60, left gives 10 and 70, centre 40 and 40, right 70 and 10. An odd rest in the
// centre case loses one pixel to the gap. An unknown alignment gives no line parts, and the
// caption then starts at the near end.
void CuiFrame::SplitParts(BYTE align, int indent, int rest, int& first, int& second) {
  switch (align) {
    case AlignLeft: first = indent, second = indent + rest; break;
    case AlignCenter: first = second = indent + rest / 2; break;
    case AlignRight: first = indent + rest, second = indent; break;
    default: first = second = 0; break;
  }
}

bool CuiFrame::ReadTypeData(CbyteBuf& in) {
  // Caption, frame style.
  if (!in.More()) return false;
  m_def.caption.SetText(in.ReadString(u""));
  // A record that ends here fails with the new caption already stored and the old style kept.
  if (!in.More()) return false;
  m_nStyle = in.ReadByte();
  return true;
}

bool CuiFrame::SetProperty(const PropertyUpdate& u) {
  switch (u.id) {
    case PROP_LABEL_CAPTION:
      // Kept as sent: a frame's caption has no line breaks to make.
      m_def.caption.SetText(u.value.GetText() ? u.value.GetText() : u"");
      break;
    // Paint draws a group box for any value other than the two rules.
    case PROP_FRAME_STYLE: m_nStyle = static_cast<BYTE>(u.value.GetLong()); break;
    default: return CuiControl::SetProperty(u);
  }
  Layout();
  return true;
}

void CuiFrame::Paint(HDC dc, DWORD state) {
  // Cleared before the early return, so a hidden or empty frame does not stay marked for
  // repainting.
  m_bRepaint = false;
  if (!m_def.visible || m_rcField.right <= m_rcField.left) return;
  CuiTheme& theme = m_pHost->GetTheme();
  CuiDrawStyle style;
  theme.ResolveDrawStyle(kCtlFrame, 0, ToAppearance(m_def.field, m_rcField), style);
  (void)state;
  // The frame has no fill of its own: its lines and caption must show on the
  // screen under it (an unthemed screen gives black on black).
  const COLORREF text =
      ReadableOnCanvas(dc, style.m_crFore == kColorUnset ? RGB(0x20, 0x20, 0x20) : style.m_crFore, m_rcField);
  HPEN pen = CreatePen(PS_SOLID, 1, text);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  CuiFont* f = BlockFont(m_def.field);
  HGDIOBJ oldFont = f ? SelectObject(dc, f->GetHandle()) : nullptr;
  SetTextColor(dc, text);
  SetBkMode(dc, TRANSPARENT);
  switch (m_nStyle) {
    case kVerticalRule: PaintVertical(dc, m_rcField); break;
    case kHorizontalRule: PaintHorizontal(dc, m_rcField); break;
    // Only the group box can be filled, and only with a visible style outside plain mode.
    default: PaintGroupBox(dc, m_rcField, text, style.m_bVisible && !theme.IsPlainMode(), style.m_crBack1); break;
  }
  if (oldFont) SelectObject(dc, oldFont);
  // The pen must leave the context before it is deleted.
  SelectObject(dc, oldPen);
  DeleteObject(pen);
}

void CuiFrame::PaintGroupBox(HDC dc, const RECT& r, COLORREF text, bool filled, COLORREF back) {
  const Metrics m = Measure(m_pHost->GetTheme(), BlockFont(m_def.field), m_def.caption);
  // The top edge passes through the middle of the caption line.
  RECT b{r.left + m.c / 2, r.top + m.h / 2, r.right - m.c / 2, r.bottom - m.h / 2};
  // Example with c 8, D(2) 2 and a box 192 wide: indent 14, usable 164. A caption 50 wide takes a
  // gap of 54 and leaves 110, so left alignment gives parts of 14 and 124.
  const int indent = 2 * m.c - D(2);
  const int usable = std::max(0, static_cast<int>(b.right - b.left) - 2 * indent);
  // A caption wider than the usable length is clipped by its rectangle instead of running over the
  // corners.
  const int gap = m_def.caption.IsEmpty() ? 0 : std::min(m.tw + D(4), usable);
  const int rest = std::max(0, usable - gap);
  int first = 0, second = 0;
  SplitParts(m_def.field.align, indent, rest, first, second);
  // The fill stays one pixel inside the box and is skipped when that leaves no area.
  if (filled && back != kColorUnset) {
    RECT fill{b.left + 1, b.top + 1, b.right - 1, b.bottom - 1};
    if (fill.right > fill.left && fill.bottom > fill.top) CuiPainter::FillRect(dc, fill, back);
  }
  // From here right and bottom are the positions of the edges themselves, which is why the fill is
  // computed earlier.
  b.right -= D(1), b.bottom -= D(1);
  if (!m_pHost->GetTheme().IsPlainMode()) {
    // The signs point from each corner into the box.
    CuiPainter::DrawSoftDot(dc, text, b.left, b.top, 1, 1);
    CuiPainter::DrawSoftDot(dc, text, b.right, b.top, -1, 1);
    CuiPainter::DrawSoftDot(dc, text, b.left, b.bottom, 1, -1);
    CuiPainter::DrawSoftDot(dc, text, b.right, b.bottom, -1, -1);
  }
  CuiPainter::DrawEdge(dc, b, kEdgeLeft, 2);
  CuiPainter::DrawEdge(dc, b, kEdgeRight, 2);
  CuiPainter::DrawEdge(dc, b, kEdgeBottom, 2);
  // No caption, or no room for one: the top edge runs through unbroken.
  if (gap == 0) {
    CuiPainter::DrawEdge(dc, b, kEdgeTop, 2);
    return;
  }
  const int corner = g_apiDPI.ScaleHiRes(2);
  // The top parts start a corner's width in from each side, so a part no longer than that is left
  // out.
  if (first > corner) CuiPainter::DrawEdgeXY(dc, b.left + corner, b.top, b.left + first, b.top + 1, kEdgeTop);
  if (second > corner) CuiPainter::DrawEdgeXY(dc, b.right - second, b.top, b.right - corner, b.top + 1, kEdgeTop);
  // One line high from the top of the field, which centres the caption on the top edge at half a
  // line height.
  RECT cap{b.left + first + D(2), r.top, b.left + first + D(2) + gap, r.top + m.h};
  DrawTextW(dc, m_def.caption.GetText(), -1, &cap, kCaptionLine);
}

void CuiFrame::PaintHorizontal(HDC dc, const RECT& r) {
  const Metrics m = Measure(m_pHost->GetTheme(), BlockFont(m_def.field), m_def.caption);
  const int y = static_cast<int>(r.top + (r.bottom - r.top) / 2);
  const int indent = 2 * m.c - D(2);
  const int usable = std::max(0, static_cast<int>(r.right - r.left) - 2 * indent);
  const int gap = std::min(m.tw + D(4), usable);
  // The gap includes padding even for an empty caption, so emptiness needs its own test.
  if (m_def.caption.IsEmpty() || gap <= 0) {
    CuiPainter::DrawEdgeXY(dc, r.left, y, r.right, y + 1, kEdgeTop);
    return;
  }
  int first = 0, second = 0;
  SplitParts(m_def.field.align, indent, std::max(0, usable - gap), first, second);
  if (first > 0) CuiPainter::DrawEdgeXY(dc, r.left, y, r.left + first, y + 1, kEdgeTop);
  if (second > 0) CuiPainter::DrawEdgeXY(dc, r.right - second, y, r.right, y + 1, kEdgeTop);
  // The full field height, so that vertical centring puts the caption on the rule.
  RECT cap{r.left + first + D(2), r.top, r.left + first + D(2) + gap, r.bottom};
  DrawTextW(dc, m_def.caption.GetText(), -1, &cap, kCaptionLine);
}

void CuiFrame::PaintVertical(HDC dc, const RECT& r) {
  const Metrics m = Measure(m_pHost->GetTheme(), BlockFont(m_def.field), m_def.caption);
  const int x = static_cast<int>(r.left + (r.right - r.left) / 2);
  // Characters are stacked D(2) closer than their measured height; at least 1, so that the drawing
  // loop always moves on.
  const int step = std::max(1, m.th - D(2));
  const int indent = m.h - D(2);
  const int usable = std::max(0, static_cast<int>(r.bottom - r.top) - 2 * indent);
  // With step 14, seven characters want 98. If only 72 are usable, the length is 72 and the loop
  // below draws five characters (70), as a sixth would need 84.
  const int length = std::min(static_cast<int>(m_def.caption.GetLength()) * step, usable);
  int first = 0, second = 0;
  SplitParts(m_def.field.align, indent, std::max(0, usable - length), first, second);
  if (first > 0) CuiPainter::DrawEdgeXY(dc, x, r.top, x + 1, r.top + first, kEdgeLeft);
  if (second > 0) CuiPainter::DrawEdgeXY(dc, x, r.bottom - second, x + 1, r.bottom, kEdgeLeft);
  // One character per line while the caption length lasts.
  const WCHAR* text = m_def.caption.GetText();
  LONG top = r.top + first;
  for (int i = 0, used = 0; text && text[i] && used + step <= length; ++i, used += step) {
    RECT line{r.left, top, r.right, top + m.th};
    DrawTextW(dc, text + i, 1, &line, kCaptionChar);
    top += step;
  }
}
