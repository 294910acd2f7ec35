#include "common/CbyteBuf.h"

#include <cstdint>
#include <vector>

#include "common/gdi/CapiBitmap.h"
#include "platform/gdi/Gdi.h"

// The bitmap records of the byte buffer live with the drawing services, so
// that programs which never write a bitmap (the agent, the device-management
// library) need not link drawing.

namespace {

void StoreLittleEndian(BYTE* p, ULONGLONG value, int width) {
  for (int i = 0; i < width; ++i) {
    p[i] = static_cast<BYTE>(value & 0xFF);
    value >>= 8;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Bitmaps

bool CbyteBuf::WriteBitmap24(CapiBitmap* bitmap, bool deleteAfter) { return WriteBitmapAs(bitmap, deleteAfter, true); }

bool CbyteBuf::WriteBitmap(CapiBitmap* bitmap, bool deleteAfter) { return WriteBitmapAs(bitmap, deleteAfter, false); }

bool CbyteBuf::WriteBitmapAs(CapiBitmap* holder, bool deleteAfter, bool as24) {
  HBITMAP handle = holder ? holder->GetHandle() : nullptr;
  if (!handle) return WriteLong(0);

  bool ok = false;
  BITMAP bm{};
  try {
    if (GetObject(handle, sizeof bm, &bm) == static_cast<int>(sizeof bm) && bm.bmWidth > 0 && bm.bmHeight > 0) {
      // Colour-table entries and the depth the image is made at.
      int entries = 0, depth = 24;
      if (!as24) {
        int bits = bm.bmPlanes * bm.bmBitsPixel;
        if (bits <= 1) entries = 2, depth = 1;
        else if (bits <= 4) entries = 16, depth = 4;
        else if (bits <= 8) entries = 256, depth = 8;
        else if (bits <= 16) entries = 3, depth = 16;
        else if (bits <= 24) entries = 0, depth = 24;
        else entries = 3, depth = 32;
      }
      const long long headerSize = 40 + 4LL * entries;
      const long long imageSize = ((static_cast<long long>(bm.bmWidth) * depth + 31) / 32) * 4 * bm.bmHeight;
      const long long fileSize = 14 + headerSize + imageSize;
      if (fileSize <= INT32_MAX / 2) {
        std::vector<BYTE> info(static_cast<size_t>(headerSize), 0);
        std::vector<BYTE> pixels(static_cast<size_t>(imageSize));
        auto* h = reinterpret_cast<BITMAPINFOHEADER*>(info.data());
        h->biSize = 40;
        h->biWidth = bm.bmWidth;
        h->biHeight = bm.bmHeight;
        // The header names the depth the image is made at, so that the file
        // stays readable for depths a DIB does not have.
        h->biPlanes = 1;
        h->biBitCount = static_cast<WORD>(depth);
        h->biCompression = BI_RGB;
        h->biClrUsed = static_cast<DWORD>(entries);
        h->biClrImportant = 0;
        if (depth == 1) {
          RGBQUAD* table = reinterpret_cast<RGBQUAD*>(info.data() + 40);
          table[1] = RGBQUAD{255, 255, 255, 0};
        }
        if (pixels.size() == static_cast<size_t>(imageSize) &&
            vx::CopyBitmapToDib(handle, reinterpret_cast<const BITMAPINFO*>(info.data()), pixels.data())) {
          BYTE file[14] = {0x42, 0x4D};
          StoreLittleEndian(file + 2, static_cast<ULONGLONG>(fileSize), 4);
          StoreLittleEndian(file + 10, static_cast<ULONGLONG>(14 + headerSize), 4);
          const LONG start = m_nLength;
          ok = WriteLong(static_cast<LONG>(fileSize)) && WriteBytes(file, 14) &&
               WriteBytes(info.data(), static_cast<LONG>(headerSize)) &&
               WriteBytes(pixels.data(), static_cast<LONG>(imageSize));
          if (!ok) m_nLength = start;
        }
      }
    }
  } catch (...) {
    ok = false;
  }
  // A bitmap whose image cannot be made is written as no bitmap, so that a
  // reader stays in step; the answer is still false.
  if (!ok) WriteLong(0);
  if (deleteAfter) holder->Release();
  return ok;
}

