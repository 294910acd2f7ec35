/*
 * Loads pictures and draws them through vx::DrawImage. The load functions drop the held picture
 * and end in LoadFromBytes, which stores a new one only after decoding succeeds. Draw turns an
 * alignment into a position and source offset, and DrawPart does the drawing, also for ToBitmap.
 */
#include "common/gdi/CapiImage.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "common/CioFile.h"
#include "common/CmIPC.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/File.h"

bool CapiImage::LoadFromBytes(const BYTE* bytes, int n) {
  ReleaseImage();
  if (!bytes || n <= 0) return false;
  try {
    auto image = std::make_unique<vx::Image>();
    if (!vx::DecodeImage(bytes, static_cast<size_t>(n), *image)) return false;
    m_pImage = std::move(image);
  } catch (const std::bad_alloc&) {
    // Set here so that the GetLastError in the message below reports the lack of memory.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    CstrBuf text;
    text.Format(u"GlobalAlloc failed allocating memory for an image. Error(%#X)", static_cast<unsigned>(GetLastError()));
    CmErrorInfo record(3, text.GetBuffer());
    CmIPC().LogError(record);
    return false;
  } catch (...) {
    return false;
  }
  m_dwLoadTime = GetTickCount();
  return true;
}

bool CapiImage::LoadFromBuffer(CbyteBuf& buffer) { return LoadFromBytes(buffer.GetBuffer(), buffer.GetLength()); }

bool CapiImage::LoadFromSafeArray(SAFEARRAY* array) {
  ReleaseImage();
  if (!array || SafeArrayGetDim(array) != 1) return false;
  LONG lower = 0, upper = -1;
  if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper))) return false;
  // Both bounds are inclusive, so 0 to 9 gives 10 bytes and an empty array, with its upper bound
  // one below the lower, gives 0. The sum is made in 64 bits because extreme bounds would overflow
  // a LONG.
  const LONGLONG count = static_cast<LONGLONG>(upper) - lower + 1;
  void* data = nullptr;
  // SafeArrayAccessData comes last in the chain, so a return from here leaves no lock behind;
  // after success it must be paired with SafeArrayUnaccessData.
  if (count <= 0 || count > INT32_MAX || SafeArrayGetElemsize(array) != 1 || FAILED(SafeArrayAccessData(array, &data)))
    return false;
  const bool ok = LoadFromBytes(static_cast<const BYTE*>(data), static_cast<int>(count));
  SafeArrayUnaccessData(array);
  return ok;
}

bool CapiImage::LoadFromFile(const WCHAR* path) {
  ReleaseImage();
  if (!path) return false;
  CioFile file;
  if (!file.Open(path, OPEN_EXISTING)) return false;
  int size = file.GetSize();
  if (size <= 0) return false;
  std::vector<BYTE> bytes;
  try {
    bytes.resize(static_cast<size_t>(size));
  } catch (...) {
    return false;
  }
  if (file.Read(bytes.data(), size) != size) return false;
  return LoadFromBytes(bytes.data(), size);
}

bool CapiImage::GetSize(int& width, int& height) const {
  if (!m_pImage) return false;
  width = m_pImage->width;
  height = m_pImage->height;
  return true;
}

HBITMAP CapiImage::CreateBitmap(int width, int height) { return ::CreateCompatibleBitmap(nullptr, width, height); }

HBITMAP CapiImage::ToBitmap() {
  if (!m_pImage) return nullptr;
  HBITMAP bitmap = CreateBitmap(m_pImage->width, m_pImage->height);
  if (!bitmap) return nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = dc ? SelectObject(dc, bitmap) : nullptr;
  bool ok = old && DrawPart(dc, 0, 0, m_pImage->width, m_pImage->height, 0, 0, false);
  // The bitmap must leave the temporary DC before it is handed out, as it can be selected into
  // only one DC at a time.
  if (old) SelectObject(dc, old);
  if (dc) DeleteDC(dc);
  if (!ok) {
    DeleteObject(bitmap);
    return nullptr;
  }
  return bitmap;
}

bool CapiImage::DrawPart(HDC dc, int x, int y, int width, int height, int sourceX, int sourceY, bool stretch) {
  if (!m_pImage) return false;
  const vx::Image& img = *m_pImage;
  if (stretch) return vx::DrawImage(dc, x, y, width, height, img, 0, 0, img.width, img.height);
  // The size is limited to the whole picture, not to what remains after the source offset, so
  // callers must choose offsets that leave room. Those from Place do: offset plus span never
  // exceeds the picture.
  int w = std::min(width, img.width), h = std::min(height, img.height);
  return vx::DrawImage(dc, x, y, w, h, img, sourceX, sourceY, w, h);
}

namespace {
// Where a picture of size `image` goes along one axis of a span of `span`
// starting at `start`: 0 start, 1 middle, 2 end. A picture longer than the
// span starts at the span's start and shows its middle or end part.
void Place(int start, int span, int image, int where, int& pos, int& source) {
  pos = start;
  source = 0;
  if (where == 0) return;
  // With a span of 100, a picture of 40 leaves 60 and starts 30 (middle) or 60 (end) further on. A
  // picture of 140 gives -40, so the position stays and the source starts at 20 or 40.
  int extra = span - image;
  if (extra >= 0)
    pos = start + (where == 1 ? extra / 2 : extra);
  else
    source = where == 1 ? -extra / 2 : -extra;
}
}  // namespace

bool CapiImage::Draw(HDC dc, const RECT& rect, int alignment, RECT* drawn) {
  if (!m_pImage) return false;
  const int iw = m_pImage->width, ih = m_pImage->height;
  const int rw = rect.right - rect.left, rh = rect.bottom - rect.top;
  switch (alignment) {
    case kNone:
      return true;
    case kStretch:
      return DrawPart(dc, rect.left, rect.top, rw, rh, 0, 0, true);
    case kTile:
      // Tiles in the last column and row are cut at the edge: a width of 100 with a picture of 40
      // draws 40, 40 and 20.
      for (long ty = rect.top; ty < rect.bottom; ty += ih)
        for (long tx = rect.left; tx < rect.right; tx += iw)
          DrawPart(dc, static_cast<int>(tx), static_cast<int>(ty), static_cast<int>(std::min<long>(iw, rect.right - tx)),
                   static_cast<int>(std::min<long>(ih, rect.bottom - ty)), 0, 0, false);
      return true;
  }
  if (alignment < kTopLeft || alignment > kBottomRight) alignment = kTopLeft;
  // The values from 4 up form a grid of three columns, row by row: kMiddleRight is 9, and 9 - 4 =
  // 5 gives column 2 and row 1.
  int column = (alignment - kTopLeft) % 3, row = (alignment - kTopLeft) / 3;
  int x, y, sx, sy;
  Place(rect.left, rw, iw, column, x, sx);
  Place(rect.top, rh, ih, row, y, sy);
  int dw = std::max(0, std::min(iw, rw)), dh = std::max(0, std::min(ih, rh));
  if (drawn) *drawn = RECT{x, y, x + dw, y + dh};
  // An empty or inverted rectangle counts as drawn, and `drawn` has already received a rectangle
  // without area.
  if (dw == 0 || dh == 0) return true;
  return DrawPart(dc, x, y, dw, dh, sx, sy, false);
}
