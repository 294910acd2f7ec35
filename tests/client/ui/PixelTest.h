// Pixel tests: a memory surface at a chosen DPI scale, and comparison with a
// reference PNG under tests/data/ui that reports how many pixels differ.
// VEXLO_UPDATE_REFERENCES=1 writes the references instead (then look at them).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/gdi/CapiDPI.h"
#include "platform/gdi/Gdi.h"
#include "platform/ui/UiTestHarness.h"

namespace pixeltest {

// The display scale for one test, back to 1.0 afterwards.
struct Dpi {
  explicit Dpi(double scale) { g_apiDPI.Init(scale); }
  ~Dpi() { g_apiDPI.Init(1.0); }
};

struct Surface {
  HDC dc = nullptr;
  HBITMAP bmp = nullptr;
  HGDIOBJ old = nullptr;
  int w, h;
  Surface(int width, int height, COLORREF fill = RGB(255, 255, 255)) : w(width), h(height) {
    dc = CreateCompatibleDC(nullptr);
    bmp = CreateCompatibleBitmap(nullptr, w, h);
    old = SelectObject(dc, bmp);
    HBRUSH b = CreateSolidBrush(fill);
    RECT r{0, 0, w, h};
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  ~Surface() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bmp);
  }
  vx::Image Image() const {
    vx::Image img;
    img.width = w;
    img.height = h;
    img.pixels.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        COLORREF c = GetPixel(dc, x, y);
        img.pixels[static_cast<size_t>(y) * w + x] =
            0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
      }
    return img;
  }
  COLORREF At(int x, int y) const { return GetPixel(dc, x, y); }
};

// Where a test leaves a screenshot for people to look at: the folder named by
// VEXLO_DIALOG_SHOTS, else the working folder.
inline std::string ShotPath(const std::string& name) {
  const char* dir = std::getenv("VEXLO_DIALOG_SHOTS");
  return std::string(dir && *dir ? dir : ".") + "/" + name + ".png";
}

// Pixels differing between an image and the same image enlarged twice.
inline long DifferFromDoubled(const vx::Image& small, const vx::Image& big) {
  if (big.width != 2 * small.width || big.height != 2 * small.height) return -2;
  long n = 0;
  for (int y = 0; y < big.height; ++y)
    for (int x = 0; x < big.width; ++x)
      n += big.pixels[static_cast<size_t>(y) * big.width + x] != small.pixels[static_cast<size_t>(y / 2) * small.width + x / 2];
  return n;
}

inline void ExpectReference(const vx::Image& img, const std::string& name) {
  const std::string path = std::string(VEXLO_REFERENCE_DIR) + "/" + name + ".png";
  const char* update = std::getenv("VEXLO_UPDATE_REFERENCES");
  if (update && *update == '1') {
    ASSERT_TRUE(vx::SavePng(img, path)) << path;
    return;
  }
  long diff = vx::uitest::DifferingPixels(img, path);
  EXPECT_EQ(diff, 0) << name << ": " << diff << " pixels differ from " << path
                     << " (-1: unreadable, -2: other size)";
}

// Four coloured quarters as a PNG, so that a stretched, cropped or misplaced picture shows.
inline std::vector<BYTE> QuartersPng(int w, int h) {
  vx::Image img;
  img.width = w, img.height = h;
  img.pixels.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.pixels[static_cast<size_t>(y) * w + x] =
          x < w / 2 ? (y < h / 2 ? 0xFFD03030u : 0xFF30A030u) : (y < h / 2 ? 0xFF3050D0u : 0xFFE0C020u);
  std::vector<BYTE> out;
  EXPECT_TRUE(vx::EncodePng(img, out));
  return out;
}

}  // namespace pixeltest
