/*
 * Keeps bitmaps as one 32-bit 0x00RRGGBB value per pixel, top row first, whatever depth they were
 * created with. CreateBitmap decodes packed rows through DecodePixel and passes each colour
 * through Quantise, and SetBitmapPixel stores through Quantise too, so stored pixels hold only
 * colours the depth can keep. CopyBitmapToDib goes the other way, packing stored pixels into the
 * row format a DIB header asks for. Objects are reached by handle through shared_ptr lookups, and
 * the pixel readers and writers here hold the bitmap's own lock while they touch its pixels.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gdi/GdiInternal.h"

namespace vx::gdi {

// Read by OpenGdiObjectCount; atomic, so that the read needs no lock.
std::atomic<size_t> g_liveObjects{0};

std::shared_ptr<Bitmap> LookupBitmap(HGDIOBJ h) { return vx::LookupHandleAs<Bitmap>(static_cast<HANDLE>(h)); }

}  // namespace vx::gdi

using namespace vx::gdi;

namespace {

// Null for a handle that is not open or not a drawing object.
std::shared_ptr<GdiObject> Lookup(HGDIOBJ h) { return vx::LookupHandleAs<GdiObject>(static_cast<HANDLE>(h)); }


// Bits one pixel takes in the rows CreateBitmap is given.
int SlotBits(int depth) { return depth <= 8 ? depth : depth <= 16 ? 16 : depth <= 24 ? 24 : 32; }

// Channels must already lie in 0..255: nothing is masked here, so a larger value would spill into
// the channel above it.
uint32_t Rgb(int r, int g, int b) { return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b); }
int R(uint32_t p) { return (p >> 16) & 0xFF; }
int G(uint32_t p) { return (p >> 8) & 0xFF; }
int B(uint32_t p) { return p & 0xFF; }

// Repeats the top bits in the low ones so that 0 maps to 0 and 31 to 255. For example 25 becomes
// 200 | 6 = 206, and 206 >> 3 is 25 again, so quantising twice changes nothing.
int Expand5(int c5) { return (c5 << 3) | (c5 >> 2); }

}  // namespace

// The colour as a bitmap of this depth keeps it.
uint32_t vx::gdi::Quantise(int depth, uint32_t p) {
  if (depth == 1) {
    // Squared distances to black (d0) and to white (d1); the nearer wins and a tie would go to
    // black. Grey 127 gives 48387 against 49152 and turns black, grey 128 gives the reverse and
    // turns white.
    long d0 = long(R(p)) * R(p) + long(G(p)) * G(p) + long(B(p)) * B(p);
    long d1 = long(255 - R(p)) * (255 - R(p)) + long(255 - G(p)) * (255 - G(p)) + long(255 - B(p)) * (255 - B(p));
    return d1 < d0 ? 0xFFFFFFu : 0;
  }
  // Depths 9 to 16 keep five bits a channel, matching the 5-5-5 layout DecodePixel reads. Depths 2
  // to 8 fall through and keep the full 24-bit colour.
  if (depth > 8 && depth <= 16) return Rgb(Expand5(R(p) >> 3), Expand5(G(p) >> 3), Expand5(B(p) >> 3));
  return p & 0xFFFFFFu;
}

namespace {

// Bits read most significant first, as packed pixel rows store them.
unsigned ReadBits(const BYTE* row, long long bitOffset, int n) {
  unsigned v = 0;
  for (int i = 0; i < n; ++i) {
    long long bit = bitOffset + i;
    // Bit 0 of the row is the top bit of its first byte. With a first byte of 0xB4 (10110100),
    // offset 2 and n 3, the bits read are 1, 1, 0, giving 6.
    v = (v << 1) | ((row[bit >> 3] >> (7 - (bit & 7))) & 1u);
  }
  return v;
}

// The counterpart of ReadBits. It clears bits as well as setting them, so the old row contents
// don't matter, and neighbouring pixels in the same byte are kept. Bits of v above the lowest n
// are ignored.
void WriteBits(BYTE* row, long long bitOffset, int n, unsigned v) {
  for (int i = 0; i < n; ++i) {
    long long bit = bitOffset + i;
    unsigned b = (v >> (n - 1 - i)) & 1u;
    BYTE mask = static_cast<BYTE>(0x80u >> (bit & 7));
    if (b)
      row[bit >> 3] |= mask;
    else
      row[bit >> 3] &= static_cast<BYTE>(~mask);
  }
}

uint32_t DecodePixel(int depth, const BYTE* row, int x) {
  int slot = SlotBits(depth);
  if (slot <= 8) {
    unsigned v = ReadBits(row, static_cast<long long>(x) * slot, slot);
    if (depth == 1) return v ? 0xFFFFFFu : 0;
    // Without a colour table, indexes are spread evenly from black to white: at depth 4, index 5
    // gives 5 * 255 / 15 = 85.
    int grey = static_cast<int>(v * 255u / ((1u << slot) - 1u));
    return Rgb(grey, grey, grey);
  }
  const BYTE* p = row + static_cast<size_t>(x) * (slot / 8);
  if (slot == 16) {
    // Low byte first, then five bits each of red, green and blue; the top bit is ignored. 0x7C00
    // decodes to pure red, 0xFF0000.
    unsigned w = p[0] | (unsigned(p[1]) << 8);
    return Rgb(Expand5((w >> 10) & 31), Expand5((w >> 5) & 31), Expand5(w & 31));
  }
  return Rgb(p[2], p[1], p[0]);
}

// Index of the nearest table colour; the first wins a tie.
int NearestIndex(const RGBQUAD* table, int count, uint32_t p) {
  int best = 0;
  // Negative means no entry has been measured yet, so the first one is taken whatever its
  // distance. With a count of 0 the result is index 0.
  long bestDist = -1;
  for (int i = 0; i < count; ++i) {
    long dr = R(p) - table[i].rgbRed, dg = G(p) - table[i].rgbGreen, db = B(p) - table[i].rgbBlue;
    long d = dr * dr + dg * dg + db * db;
    if (bestDist < 0 || d < bestDist) {
      best = i;
      bestDist = d;
      if (d == 0) break;
    }
  }
  return best;
}

}  // namespace

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  // Multiplied in 64 bits so that large arguments can't wrap round into the accepted 1..32 range.
  // The pixel limit of 2^28 caps the store at 1 GiB, at four bytes a pixel.
  unsigned long long depth = static_cast<unsigned long long>(planes) * bitsPerPixel;
  if (width < 1 || height < 1 || depth < 1 || depth > 32 ||
      static_cast<unsigned long long>(width) * height > (1ull << 28)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    auto bmp = std::make_shared<Bitmap>();
    bmp->width = width;
    bmp->height = height;
    bmp->planes = static_cast<WORD>(planes);
    bmp->bitsPixel = static_cast<WORD>(bitsPerPixel);
    // Starts black, which is what the bitmap stays when no bits are given.
    bmp->pixels.assign(static_cast<size_t>(width) * height, 0);
    if (bits) {
      int d = static_cast<int>(depth);
      // Source rows are padded to 16-bit units: 10 pixels at 1 bit take 2 bytes, 3 pixels at 24
      // bits take 72 bits, rounded up to 10 bytes. The caller's buffer must hold height such rows.
      size_t stride = ((static_cast<size_t>(width) * SlotBits(d) + 15) / 16) * 2;
      const BYTE* src = static_cast<const BYTE*>(bits);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          bmp->pixels[static_cast<size_t>(y) * width + x] = Quantise(d, DecodePixel(d, src + y * stride, x));
    }
    return static_cast<HBITMAP>(vx::InsertHandle(std::move(bmp)));
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

BOOL DeleteObject(HGDIOBJ object) {
  // Only drawing objects: a file or event handle passed here stays open, and
  // a DC is closed by DeleteDC. Stock objects stay: deleting one is harmless.
  auto obj = Lookup(object);
  if (obj && obj->stock) return TRUE;
  // RemoveHandle comes last, so a refused object keeps its handle. A DC that still has the object
  // selected holds its own shared_ptr and goes on drawing with it after the handle is gone.
  if (!obj || obj->Type() == OBJ_MEMDC || !vx::RemoveHandle(static_cast<HANDLE>(object))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// Fonts are tried first, then bitmaps; other objects fail as invalid handles. A null out asks for
// the full structure size, and a smaller buffer gets only the leading bytes that fit.
int GetObjectW(HGDIOBJ object, int size, LPVOID out) {
  if (auto font = vx::LookupHandleAs<Font>(static_cast<HANDLE>(object))) {
    if (!out) return static_cast<int>(sizeof(LOGFONTW));
    if (size <= 0) return 0;
    size_t n = std::min(static_cast<size_t>(size), sizeof(LOGFONTW));
    std::memcpy(out, &font->logFont, n);
    return static_cast<int>(n);
  }
  auto bmp = LookupBitmap(object);
  if (!bmp) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!out) return static_cast<int>(sizeof(BITMAP));
  if (size <= 0) return 0;
  BITMAP info{};
  info.bmType = 0;
  info.bmWidth = bmp->width;
  info.bmHeight = bmp->height;
  // Reports the same 16-bit padded row size that CreateBitmap reads, not the size of the internal
  // 32-bit store.
  info.bmWidthBytes = static_cast<LONG>(((static_cast<long long>(bmp->width) * SlotBits(bmp->Depth()) + 15) / 16) * 2);
  info.bmPlanes = bmp->planes;
  info.bmBitsPixel = bmp->bitsPixel;
  info.bmBits = nullptr;
  size_t n = std::min(static_cast<size_t>(size), sizeof(BITMAP));
  std::memcpy(out, &info, n);
  return static_cast<int>(n);
}

DWORD GetObjectType(HGDIOBJ object) {
  auto obj = Lookup(object);
  return obj ? obj->Type() : 0;
}

namespace vx {

COLORREF GetBitmapPixel(HBITMAP bitmap, int x, int y) {
  auto bmp = LookupBitmap(bitmap);
  if (!bmp || x < 0 || y < 0 || x >= bmp->width || y >= bmp->height) return CLR_INVALID;
  std::lock_guard<std::mutex> g(bmp->lock);
  uint32_t p = bmp->pixels[static_cast<size_t>(y) * bmp->width + x];
  // Stored pixels have red in the high byte and COLORREF has it in the low one, so stored 0xFF0000
  // comes back as 0x0000FF.
  return RGB(R(p), G(p), B(p));
}

bool SetBitmapPixel(HBITMAP bitmap, int x, int y, COLORREF colour) {
  auto bmp = LookupBitmap(bitmap);
  if (!bmp || x < 0 || y < 0 || x >= bmp->width || y >= bmp->height) return false;
  std::lock_guard<std::mutex> g(bmp->lock);
  bmp->pixels[static_cast<size_t>(y) * bmp->width + x] =
      Quantise(bmp->Depth(), Rgb(GetRValue(colour), GetGValue(colour), GetBValue(colour)));
  return true;
}

// Bytes a DIB with this header needs, or -1 for a header that isn't supported. Rows are padded to
// four bytes: 10 x 3 at 24 bits takes 32 bytes a row, 96 in all. INT32_MIN is refused because its
// negation doesn't fit an int, and CopyBitmapToDib negates the height.
long long DibImageSize(const BITMAPINFOHEADER& h) {
  int d = h.biBitCount;
  if (h.biPlanes != 1 || !(d == 1 || d == 4 || d == 8 || d == 16 || d == 24 || d == 32)) return -1;
  if (h.biWidth < 1 || h.biHeight == 0 || h.biHeight == INT32_MIN) return -1;
  long long rows = h.biHeight < 0 ? -static_cast<long long>(h.biHeight) : h.biHeight;
  return ((static_cast<long long>(h.biWidth) * d + 31) / 32) * 4 * rows;
}

// The buffer at bits must hold DibImageSize bytes; all of them are overwritten. The DIB may differ
// in size from the bitmap: what lies beyond the bitmap comes out black, or as the table colour
// nearest to black.
bool CopyBitmapToDib(HBITMAP bitmap, const BITMAPINFO* info, void* bits) {
  if (!info || !bits) return false;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biCompression != BI_RGB || h.biSize < sizeof(BITMAPINFOHEADER)) return false;
  long long imageSize = DibImageSize(h);
  if (imageSize < 0) return false;
  auto bmp = LookupBitmap(bitmap);
  if (!bmp) return false;

  const int d = h.biBitCount;
  const int w = h.biWidth;
  // A positive height means the first row in memory is the lowest of the image; with 3 rows, r = 0
  // takes y = 2.
  const bool bottomUp = h.biHeight > 0;
  const int rows = bottomUp ? h.biHeight : -h.biHeight;
  const size_t stride = static_cast<size_t>(((static_cast<long long>(w) * d + 31) / 32) * 4);
  const RGBQUAD* table = nullptr;
  int tableCount = 0;
  if (d <= 8) {
    table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(info) + h.biSize);
    // A count of zero or one too large for the depth means a full table: at 4 bits, 0 and 300 both
    // give 16, while 10 stays 10. The caller's table must have that many entries after the header.
    tableCount = static_cast<int>(h.biClrUsed && h.biClrUsed < (1u << d) ? h.biClrUsed : (1u << d));
  }

  BYTE* out = static_cast<BYTE*>(bits);
  std::memset(out, 0, static_cast<size_t>(imageSize));
  std::lock_guard<std::mutex> g(bmp->lock);
  if (d == 32) {
    // The common case, every presented frame: the pixel's bytes are already
    // those of a 32-bit row (blue, green, red), less the unused top byte.
    const int cols = std::min(w, bmp->width);
    for (int r = 0; r < rows; ++r) {
      const int y = bottomUp ? rows - 1 - r : r;
      // Rows below the bitmap need no work, since the memset has already made them black.
      if (y >= bmp->height) continue;
      BYTE* row = out + static_cast<size_t>(r) * stride;
      const uint32_t* from = bmp->pixels.data() + static_cast<size_t>(y) * bmp->width;
      for (int x = 0; x < cols; ++x) {
        const uint32_t v = from[x] & 0x00FFFFFFu;
        std::memcpy(row + static_cast<size_t>(x) * 4, &v, 4);
      }
    }
    return true;
  }
  // Remembers the last table search, as runs of one colour are common and each search walks the
  // table. An index of -1 forces the first search.
  uint32_t lastColour = 0;
  int lastIndex = -1;
  for (int r = 0; r < rows; ++r) {
    int y = bottomUp ? rows - 1 - r : r;
    BYTE* row = out + static_cast<size_t>(r) * stride;
    for (int x = 0; x < w; ++x) {
      // Pixels off the bitmap still go through the switch, because index 0 of a colour table need
      // not be black.
      uint32_t p = (x < bmp->width && y < bmp->height) ? bmp->pixels[static_cast<size_t>(y) * bmp->width + x] : 0;
      switch (d) {
        case 1:
        case 4:
        case 8: {
          if (lastIndex < 0 || p != lastColour) {
            lastIndex = NearestIndex(table, tableCount, p);
            lastColour = p;
          }
          WriteBits(row, static_cast<long long>(x) * d, d, static_cast<unsigned>(lastIndex));
          break;
        }
        case 16: {
          unsigned v = (unsigned(R(p) >> 3) << 10) | (unsigned(G(p) >> 3) << 5) | unsigned(B(p) >> 3);
          row[x * 2] = static_cast<BYTE>(v & 0xFF);
          row[x * 2 + 1] = static_cast<BYTE>(v >> 8);
          break;
        }
        default: {
          BYTE* q = row + static_cast<size_t>(x) * (d / 8);
          q[0] = static_cast<BYTE>(B(p));
          q[1] = static_cast<BYTE>(G(p));
          q[2] = static_cast<BYTE>(R(p));
          if (d == 32) q[3] = 0;
        }
      }
    }
  }
  return true;
}

size_t OpenGdiObjectCount() { return g_liveObjects.load(); }

}  // namespace vx
