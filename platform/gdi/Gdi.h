// Drawing objects behind handles, and the structures of the BMP file format.
//
// Bitmaps are a pixel array with a width, a height and a bit depth behind an
// HBITMAP. Pixels are kept as 32-bit 0x00RRGGBB values, top row first,
// whatever the bitmap's depth; the depth decides how a pixel is stored when it
// is set (a 1-bit bitmap holds black or white only) and what GetObject reports.
// A DIB image of a bitmap is made straight from its pixel array by
// vx::CopyBitmapToDib, with the result that a BitBlt into a DIB section of the
// same header would give.
//
// Memory device contexts draw into the bitmap selected into them with the
// selected pen, brush and font (software rasteriser; fonts through FreeType).
// There is no screen surface: a DC "compatible with the screen" is a memory DC
// whose compatible bitmaps have 32 bits per pixel, and the screen's resolution
// is a setting of the layer (vx::SetScreenDpi) so tests can choose it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/WinTypes.h"

#define CLR_INVALID 0xFFFFFFFFu

// Any drawing object; a bitmap handle converts to it.
typedef void* HGDIOBJ;
struct HBITMAP__;
typedef HBITMAP__* HBITMAP;
struct HDC__;
typedef HDC__* HDC;
struct HPEN__;
typedef HPEN__* HPEN;
struct HBRUSH__;
typedef HBRUSH__* HBRUSH;
struct HFONT__;
typedef HFONT__* HFONT;
struct HRGN__;
typedef HRGN__* HRGN;

struct SIZE {
  LONG cx;
  LONG cy;
};
typedef SIZE* LPSIZE;

#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_FONT 6
#define OBJ_REGION 8
#define OBJ_MEMDC 10

#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_NULL 5

#define WHITE_BRUSH 0
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17

#define TRANSPARENT 1
#define OPAQUE 2
#define LAYOUT_RTL 0x00000001u
#define GDI_ERROR 0xFFFFFFFFu
#define HGDI_ERROR (reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(-1)))

#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define BITSPIXEL 12
#define PLANES 14

#define RGN_ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define RGN_AND 1
#define RGN_OR 2
#define RGN_COPY 5

#define FW_NORMAL 400
#define FW_BOLD 700
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define SHIFTJIS_CHARSET 128
#define HANGUL_CHARSET 129
#define GB2312_CHARSET 134
#define CHINESEBIG5_CHARSET 136
#define GREEK_CHARSET 161
#define TURKISH_CHARSET 162
#define VIETNAMESE_CHARSET 163
#define HEBREW_CHARSET 177
#define ARABIC_CHARSET 178
#define BALTIC_CHARSET 186
#define RUSSIAN_CHARSET 204
#define THAI_CHARSET 222
#define EASTEUROPE_CHARSET 238
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
// In TEXTMETRIC's tmPitchAndFamily this bit set means the font is NOT fixed-pitch.
#define TMPF_FIXED_PITCH 0x01
#define LF_FACESIZE 32

#define DT_TOP 0x0000u
#define DT_LEFT 0x0000u
#define DT_CENTER 0x0001u
#define DT_RIGHT 0x0002u
#define DT_VCENTER 0x0004u
#define DT_BOTTOM 0x0008u
#define DT_WORDBREAK 0x0010u
#define DT_SINGLELINE 0x0020u
#define DT_NOCLIP 0x0100u
#define DT_CALCRECT 0x0400u

#define TCI_SRCCODEPAGE 2

struct LOGFONTW {
  LONG lfHeight;  // < 0: character height in pixels; > 0: cell height; 0: default
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
};

struct TEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};

struct CHARSETINFO {
  UINT ciCharset;
  UINT ciACP;
  DWORD fsUsb[4];
  DWORD fsCsb[2];
};

typedef int (*FONTENUMPROCW)(const LOGFONTW* logFont, const TEXTMETRICW* metrics, DWORD fontType, LPARAM param);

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
// `size` bytes of it (a BITMAP for a bitmap, a LOGFONTW for a font) and returns
// the bytes copied; 0 for a handle that is not open or of another kind.
int GetObjectW(HGDIOBJ object, int size, LPVOID out);
inline int GetObject(HGDIOBJ object, int size, LPVOID out) { return GetObjectW(object, size, out); }
// OBJ_BITMAP for a bitmap, 0 for a handle that is not open.
DWORD GetObjectType(HGDIOBJ object);

// Device contexts. CreateCompatibleDC(nullptr) is compatible with the screen.
// A new memory DC holds a 1 x 1 one-bit stock bitmap, the black pen, the white
// brush and the system font.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// A bitmap of the DC's depth: 32 bits for the screen, the selected bitmap's
// depth for a memory DC.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
int GetDeviceCaps(HDC dc, int index);
// Selects a bitmap, pen, brush or font and returns the one it replaces (null
// for a handle that is not open); a region becomes the clip region (returns
// the region kind as an HGDIOBJ value). A bitmap selected into another DC is
// refused (null).
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC dc, UINT type);
HGDIOBJ GetStockObject(int index);

HPEN CreatePen(int style, int width, COLORREF colour);
HBRUSH CreateSolidBrush(COLORREF colour);

HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rect);
// RGN_AND (intersection), RGN_OR (union) and RGN_COPY; other modes answer
// RGN_ERROR. A union of rectangles that is no rectangle is COMPLEXREGION.
int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode);
int GetRgnBox(HRGN region, LPRECT rect);
BOOL PtInRegion(HRGN region, int x, int y);
// 1 and a copy of the clip region in `region`; 0 when the DC is not clipped;
// -1 on error.
int GetClipRgn(HDC dc, HRGN region);
// Null removes clipping; otherwise a copy of the region clips drawing (text
// is clipped to the region's bounding box).
int SelectClipRgn(HDC dc, HRGN region);

int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF colour);
COLORREF GetBkColor(HDC dc);
// Right-to-left layout mirrors the x axis of later drawing; GDI_ERROR on error.
DWORD SetLayout(HDC dc, DWORD layout);
DWORD GetLayout(HDC dc);

COLORREF GetPixel(HDC dc, int x, int y);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL MoveToEx(HDC dc, int x, int y, LPPOINT old);
// Draws with the selected pen from the current position to (x, y), the end
// point excluded.
BOOL LineTo(HDC dc, int x, int y);
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop);
// Copies (scaled by nearest pixel) every source pixel that is not of the
// transparent colour.
BOOL TransparentBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                    int srcHeight, UINT transparent);
// Nearest-pixel scaling of the source rectangle into the destination one.
BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                int srcHeight, DWORD rop);

// Fonts. Faces are looked up without case; "Microsoft Sans Serif" and other
// proportional faces map to DejaVu Sans, "Courier New" to DejaVu Sans Mono,
// and "Vexlo Test Fixed" is a built-in face of exact metrics for layout tests
// (ascent 4/5 and descent 1/5 of the height, every character half the height
// wide, drawn as solid boxes).
HFONT CreateFontIndirectW(const LOGFONTW* logFont);
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, const WCHAR* face);
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);
BOOL GetTextExtentPoint32W(HDC dc, const WCHAR* text, int n, LPSIZE size);
BOOL TextOutW(HDC dc, int x, int y, const WCHAR* text, int n);
// Lines end at LF (CR LF counts as one end); DT_SINGLELINE draws one line.
// DT_WORDBREAK also ends a line before a word that would pass the rectangle's
// right edge (a word wider than the rectangle stands alone on its line; the
// spaces where a line breaks are not drawn). Returns the height of the text,
// 0 on error.
int DrawTextW(HDC dc, const WCHAR* text, int n, LPRECT rect, UINT format);
// Calls `proc` once per face family the layer offers; stops when it returns 0.
int EnumFontFamiliesW(HDC dc, const WCHAR* family, FONTENUMPROCW proc, LPARAM param);
// TCI_SRCCODEPAGE only: `source` is the code page as a pointer-sized value.
BOOL TranslateCharsetInfo(DWORD* source, CHARSETINFO* out, DWORD flags);

namespace vx {

// The screen's logical pixels per inch (96 at start).
void SetScreenDpi(int dpiX, int dpiY);

// A decoded picture: 0xAARRGGBB pixels, top row first, alpha not premultiplied.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};
// Decodes PNG, JPEG, GIF (its first picture) or BMP file bytes. False (and `out`
// left empty) for anything else, truncated or malformed data, or pictures over
// 2^26 pixels.
bool DecodeImage(const void* bytes, size_t n, Image& out);
// PNG file bytes of a picture (alpha kept); false for an empty or inconsistent one.
bool EncodePng(const Image& image, std::vector<BYTE>& out);
// Writes them to a host path.
bool SavePng(const Image& image, const std::string& hostPath);
// Draws the source rectangle of the picture into the destination rectangle of
// the DC, scaled by nearest pixel, blended by alpha, clipped to the DC.
bool DrawImage(HDC dc, int x, int y, int width, int height, const Image& image, int srcX, int srcY, int srcWidth,
               int srcHeight);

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
