// The lowest drawing layer of the client: colour conversions, logical pixel
// blocks (one design pixel drawn as a DPI-scaled block, optionally blended),
// border lines by side code, the shaded arrow glyph, the soft corner dot and
// the solid fill. Skins, icon strips, the theme and the controls' painters
// derive from or call these classes.
//
// Contract for callers:
// - Colours are COLORREF (red in the low byte). Sizes in arguments are design
//   sizes; u = g_apiDPI.ScaleHiRes(1) (1, or 2 on high-resolution screens) is
//   the width of an artwork line.
// - Blending reads and writes the DC pixel by pixel: use it for a few edge
//   pixels, never for areas.
// - No operation reports an error; on a DC without a selected pen DrawEdge
//   draws with whatever the DC holds. UI thread only; no state.
#pragma once

#include <cstdint>

#include "common/gdi/CapiImage.h"
#include "platform/gdi/Gdi.h"

struct HsvColor {
  double hue = 0;         // degrees, 0 to 360
  double saturation = 0;  // 0.0 to 1.0
  double value = 0;       // 0.0 to 1.0
};

class CmColor {
 public:
  virtual ~CmColor() = default;

  static HsvColor RgbToHsv(COLORREF colour);
  static COLORREF HsvToRgb(const HsvColor& hsv);
  // Paints the logical pixel at device position (x, y), n design pixels wide,
  // with the colour mixed in by alpha (0 to 255). Returns the last colour
  // written, or the colour itself when nothing was written (alpha 0).
  static COLORREF BlendPixelBlock(HDC dc, int x, int y, BYTE alpha, COLORREF colour, int n);
  static void FillPixelBlock(HDC dc, int x, int y, COLORREF colour);
  // Exchanges bytes 0 and 2 (COLORREF order to DIB pixel order and back).
  static void SwapRedBlue(uint32_t& value);
  // The text colour as given when it reads on the background, else light on
  // a dark background and dark on a light one (a text in nearly the colour
  // under it, as an unthemed black on black, would not be seen).
  static COLORREF ReadableOn(COLORREF text, COLORREF back);
};

// Border side codes of DrawEdge (the platform's border flags).
enum : int {
  kEdgeLeft = 1,
  kEdgeTop = 2,
  kEdgeRight = 4,
  kEdgeBottom = 8,
  kEdgeDiagTopLeft = 19,
  kEdgeDiagTopRight = 22,
  kEdgeDiagBottomLeft = 25,
  kEdgeDiagBottomRight = 28,
};

// Arrow directions of DrawArrow.
enum : int { kArrowLeft = 1, kArrowUp = 2, kArrowRight = 4, kArrowDown = 8 };

class CuiPainter : public CmColor {
 public:
  ~CuiPainter() override = default;

  static void FillRect(HDC dc, const RECT& rect, COLORREF colour);
  // One border line of the rectangle by side code, `width` design pixels in
  // from the corners, with the DC's pen; doubled on high-resolution screens.
  static void DrawEdge(HDC dc, const RECT& rect, int side, int width);
  static void DrawEdgeXY(HDC dc, int x0, int y0, int x1, int y1, int side);
  // A filled triangle of `size` steps centred in the rectangle, darkening
  // from its tip to its base.
  static void DrawArrow(HDC dc, COLORREF colour, const RECT& rect, int size, int direction);
  // A picture at (x, y) in the DC's order, w x h. A right-to-left DC would
  // mirror the picture too: pictures keep their orientation, only their place
  // mirrors (about the width of the bitmap selected into the DC).
  static void DrawImageUnmirrored(HDC dc, CapiImage& image, int x, int y, int w, int h);
  // A corner dot; dx and dy (+1 or -1) point into the shape.
  static void DrawSoftDot(HDC dc, COLORREF colour, int x, int y, int dx, int dy);
};
