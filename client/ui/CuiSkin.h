// Bitmap skins: control frames, list items, buttons and drop shadows (resource
// 5111) and scroll bars (resource 5112), stored as resources of type "BCF".
// A skin is a strip of tiles (corners, edges, arrows, thumb pieces) copied
// with magenta as the transparent colour, edge pixels blended one by one, and
// inset rectangles that place content and tiles. Skins are drawn at one or
// two times their design size (g_apiDPI.ScaleHiRes).
//
// The "BCF" format (integers big-endian unless said): style records up to the
// end: style id (1), record length (4), record body = variants one after the
// other: variant length (4), then
//   inset block length (4) + entries of 10 bytes: index (1), left, top, right,
//     bottom (signed 16 each), side flags (1);
//   fill block length (4) + entries: index (1), source x, width, height
//     (signed 16 each), edge list length (4, a multiple of 6) + edges of 6
//     bytes (row from the tile's top, column, alpha, red, green, blue);
//   base width, base height (signed 16 each);
//   bitmap length (4) + a BMP file image (little-endian inside as every BMP):
//     "BM", bfSize at 2, bfOffBits at 10, an info header of 40 bytes or more,
//     32 bits per pixel, no compression, pixels 0xAARRGGBB (alpha 0 with
//     0xFF00FF where transparent).
// A tile is the rectangle (source x, 0, width, height) of the bitmap.
//
// Contract: a damaged resource (any length that runs past its record, parts
// that do not add up, a BMP that is not as above, negative sizes, an edge
// outside its tile) is refused whole and the skin stays empty; a missing
// style falls back to the first record; a missing variant leaves the skin
// empty. An empty skin's fills paint nothing and its insets leave rectangles
// unchanged. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "client/ui/CuiIconStrip.h"
#include "client/ui/CuiPainter.h"
#include "common/gdi/CapiGdi.h"

// ---- The format -----------------------------------------------------------------
struct BcfInset {
  BYTE index;
  int16_t left, top, right, bottom;
  BYTE flags;
};
struct BcfFill {
  BYTE index;
  int16_t x, width, height;
  std::vector<BciEdge> edges;
};
struct BcfVariant {
  std::vector<BcfInset> insets;
  std::vector<BcfFill> fills;
  int16_t baseWidth = 0, baseHeight = 0;
  int bitmapWidth = 0, bitmapHeight = 0;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB, top row first
};
struct BcfStyle {
  BYTE id = 0;
  std::vector<BcfVariant> variants;
};
// Reads a whole "BCF" resource; false (and `styles` empty) when it is damaged.
bool ParseBcf(const BYTE* data, size_t size, std::vector<BcfStyle>& styles);

// ---- Skin parts ------------------------------------------------------------------
class CuiSkinInset {
 public:
  virtual ~CuiSkinInset() = default;
  void Read(const BcfInset& entry);
  void Clear() { *this = CuiSkinInset(); }
  // Shrinks the sides named by the flags; false (out = in) when absent.
  bool Apply(const RECT& in, RECT& out) const;
  // Places a box by the whole flags value, the kEdge sides: one side, or
  // left | right (between them), or top | bottom.
  void Place(const RECT& in, RECT& out) const;
  // The applied rectangle widened towards `inner` with 45-degree cut corners;
  // the caller owns the region. Null when absent.
  HRGN ChamferRegion(const RECT& outer, const RECT& inner) const;

  LONG m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;  // device pixels
  BYTE m_bFlags = 0;
  BYTE m_bPresent = 0;
};

class CuiSkinFill : public CuiPainter {
 public:
  void Read(const BcfFill& entry);
  void Clear() { *this = CuiSkinFill(); }
  void Position(int bits, const RECT& r, RECT& out) const;
  // Corner codes 3, 6, 9, 12: top-left, top-right, bottom-left, bottom-right.
  void PaintCorner(HDC skin, HDC dc, const RECT& r, int corner) const;
  // Code 4 against r's right side, 8 against its bottom, else at its top-left.
  void PaintAt(HDC skin, HDC dc, const RECT& r, int code) const;
  // Stretched over Position(code, r); an edge's blended colour is carried
  // along the edge (codes 1, 4 down, 2, 8 across).
  void PaintStretched(HDC skin, HDC dc, const RECT& r, int code) const;
  int Width() const { return m_bPresent ? m_width : 0; }
  int Height() const { return m_bPresent ? m_height : 0; }

  LONG m_x = 0, m_width = 0, m_height = 0;  // device pixels
  BYTE m_bPresent = 0;
  std::vector<BciEdge> m_edges;  // coordinates in design pixels

 private:
  void BlendEdges(HDC dc, int left, int top, int carry, const RECT& o) const;
};

// The skin bitmap and parts of one variant, shared by skins and scroll bars.
template <int Insets, int Fills>
struct CuiSkinParts {
  int m_nStyle = -1;
  int m_nVariant = -1;
  int m_nBaseHeight = 0, m_nBaseWidth = 0;
  CuiSkinInset m_insets[Insets];
  CuiSkinFill m_fills[Fills];
  CapiMemDC m_dc;

  void ReleaseParts();
  // Reads a variant from a resource of the program (or from `bytes` when given).
  bool LoadParts(DWORD resourceId, int style, int variant, COLORREF tint, bool rightToLeft, const BYTE* bytes,
                 size_t size);
};

class CuiSkin : public CuiPainter {
 public:
  CuiSkin() = default;
  CuiSkin(const CuiSkin&) = delete;
  CuiSkin& operator=(const CuiSkin&) = delete;
  ~CuiSkin() override { Release(); }

  // Reads a variant of a style from resource 5111; with a tint (not 0) every
  // visible pixel and every edge pixel takes the tint colour.
  bool Load(bool rightToLeft, int style, int variant, COLORREF tint = 0);
  bool LoadFrom(const BYTE* bytes, size_t size, bool rightToLeft, int style, int variant, COLORREF tint = 0);
  void Release();
  // The margins of inset 0 (right and bottom negative); empty when absent.
  void GetContentInsets(RECT& out) const;
  bool IsEmpty() { return m_parts.m_nVariant == -1 || !m_parts.m_dc.GetHandle(); }

  HDC SkinDC() { return m_parts.m_dc.GetHandle(); }
  const CuiSkinInset& Inset(int i) const { return m_parts.m_insets[i]; }
  const CuiSkinFill& Fill(int i) const { return m_parts.m_fills[i]; }
  int Style() const { return m_parts.m_nStyle; }
  int Variant() const { return m_parts.m_nVariant; }
  int BaseWidth() const { return m_parts.m_nBaseWidth; }
  int BaseHeight() const { return m_parts.m_nBaseHeight; }

  BYTE m_bRightToLeft = 0;
  CuiSkin* m_pShadow = nullptr;  // set by the style renderer
  CuiSkin* m_pFocus = nullptr;

 private:
  CuiSkinParts<4, 8> m_parts;
};

class CuiScrollState {
 public:
  // Parts of a bar under the pen.
  enum Part : int {
    kPartNone = 0,
    kPartThumb = 0x20002,
    kPartLineBack = 0x20003,
    kPartLineForward = 0x20004,
    kPartPageBack = 0x20005,
    kPartPageForward = 0x20006,
  };
  virtual ~CuiScrollState() = default;
  // The part at a point, by the rectangles of the last paint: arrows first;
  // thumb and track only while the bar has a thumb and free track. A press
  // in the track also gives the position it stands for (`pageTarget`).
  int PartAt(int x, int y, bool vertical, LONG& pageTarget) const;
  // The position a thumb's leading edge stands for at `along` pixels from
  // the track's start: 0..range.
  LONG PositionAt(int along) const;
  LONG m_nPos = 0;
  LONG m_nRange = 0;
  LONG m_nFree = 1;  // track length minus thumb length
  BYTE m_bThumb = 1;
  RECT m_rcFirst{}, m_rcSecond{}, m_rcThumb{}, m_rcTrack{};
};

class CuiScrollRenderer : public CuiPainter {
 public:
  enum : int { kPressedNone = 0, kPressedFirst = 1, kPressedSecond = 2, kPressedThumb = 3 };

  CuiScrollRenderer() = default;
  CuiScrollRenderer(const CuiScrollRenderer&) = delete;
  CuiScrollRenderer& operator=(const CuiScrollRenderer&) = delete;
  ~CuiScrollRenderer() override { Release(); }

  // Variant 0 horizontal, 1 vertical, from resource 5112.
  bool Load(int style, int variant);
  bool LoadFrom(const BYTE* bytes, size_t size, int style, int variant);
  void Release() { m_parts.ReleaseParts(); }
  // Paints the bar along the bottom (horizontal) or right (vertical) of
  // `rect` and leaves the arrow, thumb and track rectangles in the state.
  void Paint(HDC dc, const RECT& rect, CuiScrollState& state, int pressed);
  int HorizontalThickness() const;
  int VerticalThickness() const;

 private:
  CuiSkinParts<3, 13> m_parts;
};
