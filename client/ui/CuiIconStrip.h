// Icon strips: one monochrome glyph (the check mark 5121, the magnifier 5122)
// drawn at eight sizes, stored in resources of type "BCI", picked by the size
// of the target, optionally recoloured, drawn centred with magenta as the
// transparent colour and its anti-aliased edge pixels blended one by one.
//
// The "BCI" format (integers big-endian): size entries up to the end, each
//   class (1 byte, one bit 0x01..0x80 for 12, 16, 24, 32, 48, 64, 80, 96 px)
//   length (4) of the body: width (1), height (1), width x height pixels of 4
//   bytes (alpha, red, green, blue; rows bottom-up), edge list length L (4,
//   a multiple of 6) and L bytes of edges (row from the top, column, alpha,
//   red, green, blue). Transparent pixels are 00 FF 00 FF; partly covered
//   ones are transparent in the pixels and listed as edges.
//
// Contract: a resource that is missing or damaged in any way (a length past
// the end, a body whose parts do not add up, an edge outside the icon, a
// class that is not one bit) is refused whole: the strip stays empty and
// draws nothing. Prepare reads the resource again only when the size class or
// the tint changes. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "client/ui/CuiPainter.h"
#include "common/gdi/CapiGdi.h"

struct BciEdge {
  BYTE row, column, alpha, red, green, blue;
};

struct BciIcon {
  BYTE sizeClass = 0;
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB as stored: bottom row first
  std::vector<BciEdge> edges;
};

// Reads a whole "BCI" resource; false (and `icons` empty) when it is damaged.
bool ParseBci(const BYTE* data, size_t size, std::vector<BciIcon>& icons);

class CuiIconStrip : public CmColor {
 public:
  CuiIconStrip() = default;
  CuiIconStrip(const CuiIconStrip&) = delete;
  CuiIconStrip& operator=(const CuiIconStrip&) = delete;
  ~CuiIconStrip() override;

  // Reads the resource of that id from the program's own module.
  bool Load(DWORD resourceId);
  // The same from bytes the caller holds (tests, other modules).
  bool LoadBytes(DWORD resourceId, const BYTE* data, size_t size);
  // Chooses the class for the rectangle and builds the icon; tint 0 keeps the
  // stored colours. Nothing happens when class and tint are those of the last call.
  void Prepare(const RECT& target, COLORREF tint);
  void Draw(HDC dc, const RECT& rect);
  // The class (-1: none) and multiplier (0: natural size) for a target size.
  int PickSizeClass(int target, int* multiplier) const;
  void Release();

  int GetClass() const { return m_nClass; }
  int GetWidth() const { return m_nWidth; }
  int GetHeight() const { return m_nHeight; }
  int GetMultiplier() const { return m_nMultiplier; }
  DWORD GetClasses() const { return m_dwClasses; }
  // How often the resource was read for an icon (tests see the cache work).
  int GetBuildCount() const { return m_nBuilds; }

 private:
  DWORD m_dwId = 0;
  DWORD m_dwClasses = 0;
  int m_nClass = -1;
  int m_nWidth = 0, m_nHeight = 0;
  int m_nMultiplier = 0;
  COLORREF m_crTint = 0;
  CapiMemDC m_dc;
  std::vector<BciEdge> m_edges;
  std::vector<BYTE> m_data;  // the resource's bytes
  int m_nBuilds = 0;
};
