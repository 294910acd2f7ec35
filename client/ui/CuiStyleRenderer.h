// The eight skins of one style id and the painting of an element from one of
// them: background fill with cut corners, drop shadow, border (in the
// highlight colour when focused), and the layout of the content area and of
// a square side part (the button of a combo box or look-up text box).
//
// Skins by index: 0 to 5 the variants 0 to 5 of the style's record (2 is the
// drop shadow), 6 and 7 the variants 0 and 1 tinted with the highlight
// colour; skins 0 and 1 link to the shadow (2) and to their focus copy.
// Contract: a style id without a record gets the first record's skins; a
// missing variant leaves its skin empty, and an empty part paints only its
// background fill. The theme keeps one renderer per style id. UI thread only.
#pragma once

#include <memory>

#include "client/ui/CuiDrawStyle.h"
#include "client/ui/CuiSkin.h"

class CuiStyleRenderer {
 public:
  enum : DWORD { kFocused = 1 };  // focus flag bit of Paint

  // `skinBytes`: the skin resource to read (null: resource 5111 of the program).
  CuiStyleRenderer(bool rightToLeft, int styleId, COLORREF highlight, const BYTE* skinBytes = nullptr,
                   size_t size = 0);
  CuiStyleRenderer(const CuiStyleRenderer&) = delete;
  CuiStyleRenderer& operator=(const CuiStyleRenderer&) = delete;
  virtual ~CuiStyleRenderer() = default;

  int StyleId() const { return m_nStyle; }
  // Skins 0 to 5 for parts 0 to 5; null for any other part.
  CuiSkin* Part(int part);

  void Paint(CuiSkin* part, HDC dc, const CuiDrawStyle& style, DWORD focusFlags);
  void PaintBorder(CuiSkin* part, HDC dc, const CuiDrawStyle& style);
  void PaintShadow(CuiSkin* shadow, HDC dc, const CuiDrawStyle& style);
  // Content = the element shrunk by inset 0; the side part square against
  // the side inset 3 names (right when its flags hold 4, else left).
  void LayoutContent(CuiSkin* part, const CuiDrawStyle& element, CuiDrawStyle& side, RECT& content);
  void GetInnerRect(CuiSkin* part, const CuiDrawStyle& style, RECT& out);
  void AdjustRect(CuiSkin* part, const RECT& in, RECT& out);

 private:
  int m_nStyle;
  std::unique_ptr<CuiSkin> m_skins[8];
};
