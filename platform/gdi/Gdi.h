// Drawing objects behind handles, and the structures of the BMP file format.
//
// So far the layer holds bitmaps only: a pixel array with a width, a height and
// a bit depth behind an HBITMAP. Pixels are kept as 32-bit 0x00RRGGBB values,
// top row first, whatever the bitmap's depth; the depth decides how a pixel is
// stored when it is set (a 1-bit bitmap holds black or white only) and what
// GetObject reports. There are no device contexts yet: a DIB image of a bitmap
// is made straight from its pixel array by vx::CopyBitmapToDib, with the result
// that a BitBlt into a DIB section of the same header would give.
#pragma once

#include "platform/base/WinTypes.h"

typedef DWORD COLORREF;
#define RGB(r, g, b) \
  (static_cast<COLORREF>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                         (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(c) (static_cast<BYTE>((c) & 0xFF))
#define GetGValue(c) (static_cast<BYTE>(((c) >> 8) & 0xFF))
#define GetBValue(c) (static_cast<BYTE>(((c) >> 16) & 0xFF))
#define CLR_INVALID 0xFFFFFFFFu

// Any drawing object; a bitmap handle converts to it.
typedef void* HGDIOBJ;
struct HBITMAP__;
typedef HBITMAP__* HBITMAP;
struct HDC__;
typedef HDC__* HDC;

#define OBJ_BITMAP 7
#define BI_RGB 0
#define BI_BITFIELDS 3
#define DIB_RGB_COLORS 0
#define SRCCOPY 0x00CC0020u

// What GetObject reports of a bitmap. bmBits is null: the pixels are not
// reachable through a pointer.
struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;  // bytes of one row at the bitmap's depth, rows word-aligned
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};

// The BMP file structures, laid out as they are stored (little-endian, the file
// header packed to 14 bytes).
#pragma pack(push, 2)
struct BITMAPFILEHEADER {
  WORD bfType;
  DWORD bfSize;
  WORD bfReserved1;
  WORD bfReserved2;
  DWORD bfOffBits;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: bottom row first; negative: top row first
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

// The header followed by its colour table (the table starts biSize bytes after
// the header's start and may be longer than the one entry declared here).
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

// A bitmap of the given size and depth (planes x bits per pixel, 1..32). `bits`
// may be null (all pixels black) or hold the initial rows, top row first, each
// row padded to a multiple of 2 bytes: 1 bit per pixel (1 = white), 2..8 bits a
// grey level, 16 bits 5-5-5, 24 bits B G R, 32 bits B G R x. Null with the last
// error set for sizes below 1 or a depth outside 1..32.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
// Deletes a drawing object; FALSE for a handle that is not open.
BOOL DeleteObject(HGDIOBJ object);
// With out null: the size of the object's description. Otherwise copies at most
// `size` bytes of it (a BITMAP for a bitmap) and returns the bytes copied; 0 for
// a handle that is not open.
int GetObjectW(HGDIOBJ object, int size, LPVOID out);
inline int GetObject(HGDIOBJ object, int size, LPVOID out) { return GetObjectW(object, size, out); }
// OBJ_BITMAP for a bitmap, 0 for a handle that is not open.
DWORD GetObjectType(HGDIOBJ object);

namespace vx {

// Reads and writes single pixels (COLORREF, 0x00BBGGRR). Setting stores the
// colour as the bitmap's depth allows (a 1-bit bitmap takes the nearer of black
// and white, a 16-bit one keeps 5 bits per channel). CLR_INVALID / false
// outside the bitmap or for a handle that is not open.
COLORREF GetBitmapPixel(HBITMAP bitmap, int x, int y);
bool SetBitmapPixel(HBITMAP bitmap, int x, int y, COLORREF colour);

// Bytes of the pixel rows of a DIB of this header: rows padded to 4 bytes.
// -1 when the header's size or depth is not usable.
long long DibImageSize(const BITMAPINFOHEADER& header);

// Fills `bits` (room for DibImageSize bytes) with the bitmap's pixels in the
// DIB layout of `info` (BI_RGB, depth 1, 4, 8, 16, 24 or 32, the colour table of
// indexed depths following the header), as a BitBlt into a DIB section of that
// header would: the DIB's size need not match the bitmap's (what lies outside
// the bitmap is black), indexed depths take the nearest colour of the table (the
// first on a tie), 16 bits is 5-5-5. Returns false for a handle that is not
// open or a header that is not usable.
bool CopyBitmapToDib(HBITMAP bitmap, const BITMAPINFO* info, void* bits);

// Number of drawing objects open (tests use it to find leaks).
size_t OpenGdiObjectCount();

}  // namespace vx
