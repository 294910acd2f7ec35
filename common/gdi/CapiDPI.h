// Scaling of layout units (designed at 96 pixels per inch) to the screen's
// resolution. The program keeps one instance, g_apiDPI, initialised with
// factor 1.0 when it starts.
#pragma once

#include "platform/base/WinTypes.h"

class CapiDPI {
 public:
  CapiDPI() = default;
  virtual ~CapiDPI() = default;

  // Reads the screen's logical pixels per inch (horizontal, else vertical,
  // else 96) and multiplies it by the factor (a factor of 0 or less counts
  // as 1.0).
  void Init(double factor);

  int Scale(double v) const { return static_cast<int>(v * m_dScale); }
  // Rounded half away from zero.
  int ScaleRound(double v) const;
  int PointsToPixels(double points) const { return static_cast<int>(points * m_dDPI / 72.0); }
  int Unscale(double v) const { return static_cast<int>(v / m_dScale); }
  void ScaleRect(RECT& r) const;
  void UnscaleRect(RECT& r) const;
  // Moves left and top out by the rounded scaled amounts, right and bottom
  // as well (negative amounts shrink).
  void InflateRect(RECT& r, int dx, int dy) const;
  int DoubleIfHighRes(double v) const;
  // Artwork (skins, icon edges, lines) is drawn at exactly one or two times
  // its design size: v doubled and rounded on a high-resolution screen, else
  // v truncated.
  int ScaleHiRes(double v) const { return DoubleIfHighRes(v); }
  void ScaleRectHiRes(RECT& r) const {
    r.left = ScaleHiRes(r.left), r.top = ScaleHiRes(r.top), r.right = ScaleHiRes(r.right),
    r.bottom = ScaleHiRes(r.bottom);
  }

  bool IsHighRes() const { return m_bHighRes != 0; }
  double GetDPI() const { return m_dDPI; }
  double GetScale() const { return m_dScale; }

 private:
  BYTE m_bHighRes = 0;
  double m_dDPI = 96.0;
  double m_dScale = 1.0;
};

extern CapiDPI g_apiDPI;
