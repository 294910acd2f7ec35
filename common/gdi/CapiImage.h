// A decoded picture (PNG, JPEG or BMP) drawn aligned, stretched or tiled. The
// decoding is the drawing layer's own (vx::DecodeImage), not a COM imaging
// object: nothing else in the system needs one.
#pragma once

#include <memory>

#include "common/CbyteBuf.h"
#include "platform/gdi/Gdi.h"

class CapiImage {
 public:
  // Alignments of Draw.
  enum : int {
    kNone = 1,
    kStretch = 2,
    kTile = 3,
    kTopLeft = 4,
    kTopCentre = 5,
    kTopRight = 6,
    kMiddleLeft = 7,
    kMiddleCentre = 8,
    kMiddleRight = 9,
    kBottomLeft = 10,
    kBottomCentre = 11,
    kBottomRight = 12,
  };

  CapiImage() = default;
  CapiImage(const CapiImage&) = delete;
  CapiImage& operator=(const CapiImage&) = delete;
  virtual ~CapiImage() = default;

  // Replaces any loaded picture; false (nothing loaded) for bytes that are
  // not a picture the decoder reads.
  bool LoadFromBytes(const BYTE* bytes, int n);
  bool LoadFromBuffer(CbyteBuf& buffer);
  // The bytes of a one-dimensional byte SAFEARRAY (the theme's and the image
  // control's pictures); the held picture goes first, also for a null array.
  bool LoadFromSafeArray(SAFEARRAY* array);
  bool LoadFromFile(const WCHAR* path);
  bool IsLoaded() const { return m_pImage != nullptr; }
  bool GetSize(int& width, int& height) const;
  void ReleaseImage() { m_pImage.reset(); }
  // Tick count when the picture was loaded.
  DWORD GetLoadTime() const { return m_dwLoadTime; }

  // A screen-compatible bitmap; the caller owns it.
  HBITMAP CreateBitmap(int width, int height);
  // The whole picture on a new screen-compatible bitmap of its size (null
  // when nothing is loaded); the caller owns it.
  HBITMAP ToBitmap();
  // With stretch the whole picture fills the rectangle; otherwise the part
  // from (sourceX, sourceY) that fits the rectangle is drawn unscaled.
  bool DrawPart(HDC dc, int x, int y, int width, int height, int sourceX, int sourceY, bool stretch);
  // Draws aligned in the rectangle (alignments above); `drawn` receives the
  // rectangle drawn for the placed alignments (4 to 12 and unknown ones).
  bool Draw(HDC dc, const RECT& rect, int alignment, RECT* drawn);

 private:
  std::unique_ptr<vx::Image> m_pImage;
  DWORD m_dwLoadTime = 0;
};
