// The objects behind drawing handles, shared by the files of the layer.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/kernel/Handle.h"

namespace vx::gdi {

extern std::atomic<size_t> g_liveObjects;

// One drawing object. Drawing objects share the kernel's handle table, so a
// deleted or forged handle is refused like any other stale handle. Stock
// objects live for the process and are not counted as open.
struct GdiObject : vx::KernelObject {
  GdiObject() { ++g_liveObjects; }
  ~GdiObject() override {
    if (!stock) --g_liveObjects;
  }
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  virtual DWORD Type() const = 0;
  void MakeStock() {
    if (!stock) --g_liveObjects;
    stock = true;
  }
  bool stock = false;
};

struct Bitmap : GdiObject {
  DWORD Type() const override { return OBJ_BITMAP; }
  int width = 0;
  int height = 0;
  WORD planes = 1;
  WORD bitsPixel = 1;
  std::mutex lock;                // pixels may be read and set from several threads
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, top row first
  int Depth() const { return planes * bitsPixel; }
};

struct Pen : GdiObject {
  DWORD Type() const override { return OBJ_PEN; }
  int style = PS_SOLID;
  int width = 1;
  COLORREF colour = 0;
};

struct Brush : GdiObject {
  DWORD Type() const override { return OBJ_BRUSH; }
  bool hollow = false;
  COLORREF colour = 0;
};

// A region is a union of rectangles (which may overlap), with its bounding
// box in `rect` (empty when left >= right or top >= bottom). Most regions are
// one rectangle; cut corners and other shapes are built with RGN_OR.
struct Region : GdiObject {
  DWORD Type() const override { return OBJ_REGION; }
  RECT rect{};
  std::vector<RECT> parts;  // more than one only for a complex region
};

struct FontFace;  // Font.cpp
struct Font : GdiObject {
  DWORD Type() const override { return OBJ_FONT; }
  LOGFONTW logFont{};
};

struct Dc : GdiObject {
  DWORD Type() const override { return OBJ_MEMDC; }
  std::mutex lock;
  std::shared_ptr<Bitmap> bitmap;
  std::shared_ptr<Pen> pen;
  std::shared_ptr<Brush> brush;
  std::shared_ptr<Font> font;
  HGDIOBJ hBitmap = nullptr, hPen = nullptr, hBrush = nullptr, hFont = nullptr;
  bool hasClip = false;
  RECT clip{};                  // bounding box of the clip region
  std::vector<RECT> clipParts;  // its rectangles when it is complex
  int bkMode = OPAQUE;
  COLORREF textColour = 0;
  COLORREF bkColour = 0xFFFFFF;
  DWORD layout = 0;
  POINT pos{};
};

std::shared_ptr<Bitmap> LookupBitmap(HGDIOBJ h);
std::shared_ptr<Dc> LookupDc(HDC h);
uint32_t Quantise(int depth, uint32_t p);
inline uint32_t ToPixel(COLORREF c) { return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c); }
inline COLORREF ToColour(uint32_t p) { return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); }

// The area of the DC's bitmap drawing may touch: the bitmap clipped by the
// bounding box of the DC's clip region. Empty when nothing can be drawn.
RECT DrawableArea(const Dc& dc);
// Whether a bitmap pixel inside DrawableArea lies in the clip region.
inline bool ClipHas(const Dc& dc, long x, long y) {
  if (dc.clipParts.empty()) return true;
  for (const RECT& r : dc.clipParts)
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
  return false;
}

// Blends `colour` into one pixel of the bitmap with coverage 0..255; the
// caller holds the bitmap's lock and has checked the position.
void BlendPixel(Bitmap& b, int x, int y, uint32_t colour, int coverage);

// Text drawing and measuring (Font.cpp), called with the DC locked.
bool MeasureText(const LOGFONTW& lf, const WCHAR* text, int n, SIZE* size);
bool TextMetricsOf(const LOGFONTW& lf, TEXTMETRICW* tm);
void RenderText(Dc& dc, int x, int y, const WCHAR* text, int n, const RECT* clip);

}  // namespace vx::gdi
