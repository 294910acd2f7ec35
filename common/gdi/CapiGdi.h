// Holders of drawing objects for the length of one drawing operation: each
// puts the device context back as it found it and deletes what it created,
// when released or destroyed.
#pragma once

#include "common/gdi/CapiBitmap.h"
#include "platform/gdi/Gdi.h"

// A memory DC with an optional bitmap, caching its text colours so that
// repeated paints do not reset what is already set.
class CapiMemDC {
 public:
  CapiMemDC() = default;
  CapiMemDC(const CapiMemDC&) = delete;
  CapiMemDC& operator=(const CapiMemDC&) = delete;
  virtual ~CapiMemDC() { Release(); }
  virtual HDC GetHandle() { return m_hDC; }

  // A DC compatible with `windowDC` (the screen when null) and, for a width
  // and height above 0, a new compatible bitmap selected into it and owned.
  bool Create(HDC windowDC, int width, int height);
  // A screen-compatible DC with the bitmap selected; `owns` hands it over.
  bool AttachBitmap(HBITMAP bitmap, bool owns);
  bool SelectFont(HFONT font);
  // Each value set only when it differs from the cached one; the background
  // colour is left alone in transparent mode.
  void SetTextColors(int mode, COLORREF text, COLORREF background);
  void SetLayout(bool rightToLeft);
  int DrawText(const WCHAR* text, RECT* rect, UINT flags);
  HBITMAP GetBitmap() const { return m_hBitmap; }
  void Release();

 private:
  HDC m_hDC = nullptr;
  HBITMAP m_hBitmap = nullptr;
  bool m_bOwnsBitmap = false;
  HGDIOBJ m_hOldBitmap = nullptr;
  HGDIOBJ m_hOldFont = nullptr;
  bool m_bFontSelected = false;
  bool m_bLayout = false;
  int m_nBkMode = -1;
  LONG m_crText = -1;
  LONG m_crBk = -1;
};

class CapiPen {
 public:
  CapiPen(HDC dc, COLORREF colour, int style, int width) : m_hDC(dc) { Create(colour, style, width); }
  CapiPen(const CapiPen&) = delete;
  CapiPen& operator=(const CapiPen&) = delete;
  virtual ~CapiPen() { Release(); }
  virtual HPEN GetHandle() { return m_hPen; }
  bool Create(COLORREF colour, int style, int width);
  void Release();

 private:
  HDC m_hDC;
  HPEN m_hPen = nullptr;
  HGDIOBJ m_hOldPen = nullptr;
  bool m_bSelected = false;
};

class CapiBrush {
 public:
  CapiBrush() = default;
  explicit CapiBrush(COLORREF colour) { Create(colour); }
  CapiBrush(const CapiBrush&) = delete;
  CapiBrush& operator=(const CapiBrush&) = delete;
  virtual ~CapiBrush() { Release(); }
  virtual HBRUSH GetHandle() { return m_hBrush; }
  bool Create(COLORREF colour);
  void Release();

 private:
  HBRUSH m_hBrush = nullptr;
};

// Narrows the DC's clipping to a rectangle (within any clipping already set)
// and restores the earlier clipping on release.
class CapiClipRgn {
 public:
  CapiClipRgn(HDC dc, const RECT& rect) : m_hDC(dc) { Set(rect); }
  CapiClipRgn(const CapiClipRgn&) = delete;
  CapiClipRgn& operator=(const CapiClipRgn&) = delete;
  virtual ~CapiClipRgn() { Release(); }
  virtual HRGN GetHandle() { return m_hRgn; }
  bool Set(const RECT& rect);
  void Release();

 private:
  HDC m_hDC;
  HRGN m_hRgn = nullptr;
  HRGN m_hSaved = nullptr;
  bool m_bSet = false;
};
