/*
 * Turns the screen's pixel density into the factors that layout code multiplies or divides by.
 * Init derives all three fields together from one reading. The scaling methods only read them, so
 * another Init changes later results but not values already computed.
 */
#include "common/gdi/CapiDPI.h"

#include "platform/gdi/Gdi.h"

CapiDPI g_apiDPI = [] {
  CapiDPI d;
  d.Init(1.0);
  return d;
}();

namespace {
int RoundAway(double v) { return static_cast<int>(v < 0 ? v - 0.5 : v + 0.5); }
}  // namespace

void CapiDPI::Init(double factor) {
  HDC dc = CreateCompatibleDC(nullptr);
  int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  if (dpi == 0) dpi = GetDeviceCaps(dc, LOGPIXELSY);
  if (dpi == 0) dpi = 96;
  if (dc) DeleteDC(dc);
  if (!(factor > 0)) factor = 1.0;
  m_dDPI = dpi * factor;
  m_dScale = m_dDPI / 96.0;
  // At 144 dpi the scale is 1.5 and artwork keeps its design size; doubling starts at 192 dpi.
  m_bHighRes = m_dScale >= 2.0 ? 1 : 0;
}

int CapiDPI::ScaleRound(double v) const { return RoundAway(v * m_dScale); }

void CapiDPI::ScaleRect(RECT& r) const {
  r.left = ScaleRound(r.left);
  r.top = ScaleRound(r.top);
  r.right = ScaleRound(r.right);
  r.bottom = ScaleRound(r.bottom);
}

void CapiDPI::UnscaleRect(RECT& r) const {
  r.left = Unscale(r.left);
  r.top = Unscale(r.top);
  r.right = Unscale(r.right);
  r.bottom = Unscale(r.bottom);
}

void CapiDPI::InflateRect(RECT& r, int dx, int dy) const {
  int sx = ScaleRound(dx), sy = ScaleRound(dy);
  r.left -= sx;
  r.top -= sy;
  r.right += sx;
  r.bottom += sy;
}

int CapiDPI::DoubleIfHighRes(double v) const { return m_bHighRes ? RoundAway(v * 2) : static_cast<int>(v); }
