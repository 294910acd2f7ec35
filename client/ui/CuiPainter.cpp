/*
 * Converts colours between RGB and HSV and draws small shapes on a GDI DC: rectangles, frame
 * edges, shaded arrows, soft dots and images that must not be mirrored. Edge lines use whatever
 * pen is selected in the DC, while the pixel blocks take their colour as an argument. DrawArrow
 * builds its body from DrawEdgeXY lines, which pass through DrawEdge to EdgeOf, and selects its
 * own pens for them. Sizes are scaled through g_apiDPI.
 */
#include "client/ui/CuiPainter.h"

#include <algorithm>
#include <cstdlib>

#include "common/gdi/CapiDPI.h"
#include "common/gdi/CapiGdi.h"

// Hue comes out in degrees, saturation and value from 0 to 1. Black and greys return before the
// hue is computed, since their delta of 0 would be a divisor.
HsvColor CmColor::RgbToHsv(COLORREF colour) {
  HsvColor hsv;
  double r = GetRValue(colour) / 255.0, g = GetGValue(colour) / 255.0, b = GetBValue(colour) / 255.0;
  double max = std::max({r, g, b}), min = std::min({r, g, b});
  hsv.value = max;
  if (max == 0) return hsv;
  double delta = max - min;
  hsv.saturation = delta * (1 / max);
  if (hsv.saturation == 0) return hsv;
  double h;
  // The largest channel picks the third of the colour circle, the other two the place in it. Pure
  // blue gives 4 * 60 = 240; RGB(255, 0, 128) gives about -30, which the loop below turns into
  // 330.
  if (r >= max)
    h = (g - b) / delta;
  else if (g >= max)
    h = 2 + (b - r) / delta;
  else
    h = 4 + (r - g) / delta;
  h *= 60;
  while (h < 0) h += 360;
  while (h > 360) h -= 360;
  hsv.hue = h;
  return hsv;
}

COLORREF CmColor::HsvToRgb(const HsvColor& hsv) {
  const double v = hsv.value, s = hsv.saturation;
  if (v <= 0) return 0;
  double h = hsv.hue / 60;
  // The whole part is the 60-degree sector, f the position inside it. Hue 240 at full saturation
  // and value gives sector 4 with f = 0, so t and p are 0 and only blue is set.
  int i = static_cast<int>(h);
  double f = h - i;
  double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  double r, g, b;
  switch (i) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    default: r = v, g = p, b = q; break;
  }
  // Fractions are cut off, not rounded: 0.5 becomes 127. Red goes into the lowest byte, as
  // COLORREF has it.
  auto byte = [](double c) { return static_cast<DWORD>(static_cast<int>(c * 255.0)) & 0xFF; };
  return byte(r) | (byte(g) << 8) | (byte(b) << 16);
}

// Mixes a colour into a square of n scaled pixels, at least one, and returns the last mixed value.
// Alpha 0 draws nothing and 255 writes without reading; both return the colour itself.
COLORREF CmColor::BlendPixelBlock(HDC dc, int x, int y, BYTE alpha, COLORREF colour, int n) {
  if (alpha == 0) return colour;
  const int k = std::max(1, g_apiDPI.ScaleRound(n));
  COLORREF last = colour;
  const double a = alpha / 255.0;
  for (int j = 0; j < k; ++j) {
    for (int i = 0; i < k; ++i) {
      if (alpha == 255) {
        SetPixel(dc, x + i, y + j, colour);
        continue;
      }
      COLORREF old = GetPixel(dc, x + i, y + j);
      if (old == CLR_INVALID) continue;  // outside the surface or its clip
      // With alpha 70, an old channel of 200 and a new one of 100 give 172.5, cut to 172.
      auto mix = [&](BYTE o, BYTE c) { return static_cast<DWORD>(static_cast<int>(o * (1 - a) + c * a)) & 0xFF; };
      last = mix(GetRValue(old), GetRValue(colour)) | (mix(GetGValue(old), GetGValue(colour)) << 8) |
             (mix(GetBValue(old), GetBValue(colour)) << 16);
      SetPixel(dc, x + i, y + j, last);
    }
  }
  return last;
}

void CmColor::FillPixelBlock(HDC dc, int x, int y, COLORREF colour) {
  const int k = std::max(1, g_apiDPI.ScaleRound(1));
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < k; ++i) SetPixel(dc, x + i, y + j, colour);
}

// Swaps the lowest and third bytes and keeps the others: 0x11223344 becomes 0x11443322. A second
// call restores the value.
void CmColor::SwapRedBlue(uint32_t& value) {
  value = (value & 0xFF00FF00u) | ((value & 0xFF) << 16) | ((value >> 16) & 0xFF);
}

// The leading :: on the call is needed, as the bare name would find this method instead of the GDI
// function.
void CuiPainter::FillRect(HDC dc, const RECT& rect, COLORREF colour) {
  CapiBrush brush(colour);
  ::FillRect(dc, &rect, brush.GetHandle());
}

COLORREF CmColor::ReadableOn(COLORREF text, COLORREF back) {
  const auto luma = [](COLORREF c) { return (299 * GetRValue(c) + 587 * GetGValue(c) + 114 * GetBValue(c)) / 1000; };
  // Brightness runs from 0 to 255. Grey 128 on grey 100 differs by only 28, so the light grey
  // replaces it. Either replacement is at least 96 away from its background and so passes this
  // same test.
  if (std::abs(luma(text) - luma(back)) >= 48) return text;
  return luma(back) < 128 ? RGB(0xF0, 0xF0, 0xF0) : RGB(0x20, 0x20, 0x20);
}

namespace {

struct EdgeLine {
  POINT from, to;
  POINT steps[2];  // offsets of the further copies on high-resolution screens
  int copies;
};

// The line of one side code (table of the side codes); false for other codes.
bool EdgeOf(const RECT& r, int side, int w, int u, EdgeLine& e) {
  // LineTo leaves out its end point, so the ends lie one step further. For a rectangle from 0 to
  // 10 with w = 2 and u = 1, the top edge runs from 2 to 9 and paints 2 to 8. The kEdgeDiagTop
  // codes start on the rectangle's bottom edge, the kEdgeDiagBottom codes on its top edge.
  const LONG L = r.left, T = r.top, R = r.right, B = r.bottom;
  switch (side) {
    case kEdgeLeft: e = {{L, T + w}, {L, B - w + u}, {{1, 0}, {}}, 1}; return true;
    case kEdgeTop: e = {{L + w, T}, {R - w + u, T}, {{0, 1}, {}}, 1}; return true;
    case kEdgeRight: e = {{R, T + w}, {R, B - w + u}, {{1, 0}, {}}, 1}; return true;
    case kEdgeBottom: e = {{L + w, B}, {R - w + u, B}, {{0, 1}, {}}, 1}; return true;
    case kEdgeDiagTopLeft: e = {{L + w, B}, {L - 1, B - w - 1}, {{0, 1}, {0, -2}}, 2}; return true;
    case kEdgeDiagTopRight: e = {{R - w, B}, {R + 1, B - w - 1}, {{1, 0}, {0, 1}}, 2}; return true;
    case kEdgeDiagBottomLeft: e = {{L + w, T}, {L - 1, T + w + 1}, {{0, 1}, {0, 1}}, 2}; return true;
    case kEdgeDiagBottomRight: e = {{R - w, T}, {R + 1, T + w + 1}, {{1, 0}, {0, 2}}, 2}; return true;
  }
  return false;
}

}  // namespace

// The width is how far the line stays clear of the corners, not its thickness.
void CuiPainter::DrawEdge(HDC dc, const RECT& rect, int side, int width) {
  const int u = g_apiDPI.ScaleHiRes(1);
  EdgeLine e;
  if (!EdgeOf(rect, side, width * u, u, e)) return;
  MoveToEx(dc, e.from.x, e.from.y, nullptr);
  LineTo(dc, e.to.x, e.to.y);
  if (!g_apiDPI.IsHighRes()) return;
  POINT a = e.from, b = e.to;
  // The steps add up: for kEdgeDiagTopLeft, (0, 1) and then (0, -2) put one copy below the first
  // line and one above it.
  for (int i = 0; i < e.copies; ++i) {
    a.x += e.steps[i].x, a.y += e.steps[i].y;
    b.x += e.steps[i].x, b.y += e.steps[i].y;
    MoveToEx(dc, a.x, a.y, nullptr);
    LineTo(dc, b.x, b.y);
  }
}

void CuiPainter::DrawEdgeXY(HDC dc, int x0, int y0, int x1, int y1, int side) {
  DrawEdge(dc, RECT{x0, y0, x1, y1}, side, 0);
}

void CuiPainter::DrawArrow(HDC dc, COLORREF colour, const RECT& rect, int size, int direction) {
  const int u = g_apiDPI.ScaleHiRes(1);
  // Starts at the centre and moves to the tip by half the size, so that the arrow sits about the
  // middle. An odd size moves unevenly: 5 goes 2 left or up, but 3 right or down.
  int cx = rect.left + (rect.right - rect.left) / 2, cy = rect.top + (rect.bottom - rect.top) / 2;
  switch (direction) {
    case kArrowLeft: cx -= g_apiDPI.ScaleHiRes(size / 2); break;
    case kArrowUp: cy -= g_apiDPI.ScaleHiRes(size / 2); break;
    case kArrowRight: cx += g_apiDPI.ScaleHiRes((size + 1) / 2); break;
    case kArrowDown: cy += g_apiDPI.ScaleHiRes((size + 1) / 2); break;
    default: return;
  }
  HsvColor hsv = RgbToHsv(colour);
  // Each line after the first loses one share of the brightness. With size 4 and value 1, the
  // three lines behind the tip have 1, 0.75 and 0.5.
  const double step = size > 0 ? hsv.value / size : 0;
  HPEN pen = CreatePen(PS_SOLID, 0, colour);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  SetPixel(dc, cx, cy, colour);
  const bool vertical = direction == kArrowLeft || direction == kArrowRight;
  // Behind the tip: left and up arrows widen to the right and down.
  const int back = (direction == kArrowLeft || direction == kArrowUp) ? 1 : -1;
  // Line k reaches k units to either side, so unscaled a size of 4 draws 1, 3, 5 and 7 pixels.
  // With a size of 1 or less only the tip is drawn.
  for (int k = 1; k < size; ++k) {
    HsvColor line = hsv;
    line.value = std::max(0.0, hsv.value - step * (k - 1));
    HPEN p = CreatePen(PS_SOLID, 0, HsvToRgb(line));
    // The new pen is selected before the old one is deleted, because a pen must not be deleted
    // while a DC holds it.
    SelectObject(dc, p);
    DeleteObject(pen);
    pen = p;
    const int along = back * k * u;
    if (vertical) {
      int x = cx + along;
      DrawEdgeXY(dc, x, cy - k * u, x, cy + k * u + u - 1, kEdgeLeft);
    } else {
      int y = cy + along;
      DrawEdgeXY(dc, cx - k * u, y, cx + k * u + u - 1, y, kEdgeTop);
    }
  }
  SelectObject(dc, oldPen);
  DeleteObject(pen);
}

// The signs of dx and dy choose the quadrant. With both 1, the full pixel lies at (1, 1) from the
// start, and its four neighbours get 70/255 of the colour, about 27%.
void CuiPainter::DrawSoftDot(HDC dc, COLORREF colour, int x, int y, int dx, int dy) {
  const int u = g_apiDPI.ScaleHiRes(1);
  FillPixelBlock(dc, x + dx * u, y + dy * u, colour);
  BlendPixelBlock(dc, x, y + dy * u, 70, colour, 1);
  BlendPixelBlock(dc, x + dx * u, y, 70, colour, 1);
  BlendPixelBlock(dc, x + dx * u, y + 2 * dy * u, 70, colour, 1);
  BlendPixelBlock(dc, x + 2 * dx * u, y + dy * u, 70, colour, 1);
}

void CuiPainter::DrawImageUnmirrored(HDC dc, CapiImage& image, int x, int y, int w, int h) {
  if (!image.IsLoaded()) return;
  const DWORD layout = GetLayout(dc);
  if (!(layout & LAYOUT_RTL)) {
    image.DrawPart(dc, x, y, w, h, 0, 0, true);
    return;
  }
  BITMAP bm{};
  HGDIOBJ surface = GetCurrentObject(dc, OBJ_BITMAP);
  // With mirroring off, the position must be counted from the other side, which takes the
  // surface's full width. On a surface of 200, an image of width 30 at x = 10 goes to 160, the
  // same place on screen, and its pixels are not flipped.
  const int width = surface && GetObjectW(surface, sizeof bm, &bm) ? bm.bmWidth : 0;
  SetLayout(dc, layout & ~LAYOUT_RTL);
  image.DrawPart(dc, width - x - w, y, w, h, 0, 0, true);
  // The caller's layout goes back, so that later drawing on this DC is mirrored as before.
  SetLayout(dc, layout);
}
