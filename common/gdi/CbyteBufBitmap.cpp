#include "common/CbyteBuf.h"

#include <cstdint>
#include <vector>

#include "common/gdi/CapiBitmap.h"
#include "common/gdi/CapiImage.h"
#include "platform/gdi/Gdi.h"

// The bitmap records of the byte buffer live with the drawing services, so
// that programs which never write a bitmap (the agent, the device-management
// library) need not link drawing.

namespace {

ULONGLONG LoadLittleEndian(const BYTE* p, int width) {
  ULONGLONG value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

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


bool CbyteBuf::ReadBitmap(CapiBitmap& out) {
  out.Release();
  CbyteBuf block;
  if (!ReadBlock(block, true)) return false;
  // File header (14 bytes) and information header (40): the magic "BM", the
  // file size at 2 and the pixels' offset at 10 must lie inside the block.
  constexpr LONG kHeaders = 14 + 40;
  const BYTE* p = block.GetBuffer();
  const LONG n = block.GetLength();
  if (n < kHeaders || p[0] != 'B' || p[1] != 'M') return false;
  const ULONGLONG fileSize = LoadLittleEndian(p + 2, 4), offBits = LoadLittleEndian(p + 10, 4);
  const LONGLONG width = static_cast<int32_t>(LoadLittleEndian(p + 18, 4));
  const LONGLONG height = static_cast<int32_t>(LoadLittleEndian(p + 22, 4));
  const ULONGLONG depth = LoadLittleEndian(p + 28, 2);
  if (fileSize > static_cast<ULONGLONG>(n) || offBits < static_cast<ULONGLONG>(kHeaders) || offBits > fileSize)
    return false;
  if (width <= 0 || height == 0 || depth == 0 || depth > 32) return false;
  const ULONGLONG rows = static_cast<ULONGLONG>(height < 0 ? -height : height);
  const ULONGLONG stride = ((static_cast<ULONGLONG>(width) * depth + 31) / 32) * 4;
  if (rows > (1ULL << 31) / stride || fileSize - offBits < stride * rows) return false;
  CapiImage image;
  if (!image.LoadFromBytes(p, static_cast<int>(fileSize))) return false;
  out.Attach(image.ToBitmap());
  return out.GetHandle() != nullptr;
}
