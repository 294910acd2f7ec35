/*
 * Paints an element in layers, each over the last: shadow, background fill, then border, from
 * skins loaded once in the constructor. Paint chooses the layers; PaintBorder and PaintShadow can
 * also be called alone and return at once when their skin is empty. The layout methods read insets
 * of the same skins, so the content area follows the painted frame. No element state is kept
 * between calls: position, colours and border kind arrive with the draw style.
 */
#include "client/ui/CuiStyleRenderer.h"

#include <algorithm>

#include "common/gdi/CapiDPI.h"

CuiStyleRenderer::CuiStyleRenderer(bool rightToLeft, int styleId, COLORREF highlight, const BYTE* bytes, size_t size)
    : m_nStyle(styleId) {
  static const struct {
    int variant;
    bool tinted;
  } kSkins[8] = {{0, false}, {1, false}, {2, false}, {3, false}, {4, false}, {5, false}, {0, true}, {1, true}};
  for (int i = 0; i < 8; ++i) {
    m_skins[i] = std::make_unique<CuiSkin>();
    COLORREF tint = kSkins[i].tinted ? highlight : 0;
    if (bytes)
      m_skins[i]->LoadFrom(bytes, size, rightToLeft, styleId, kSkins[i].variant, tint);
    else
      m_skins[i]->Load(rightToLeft, styleId, kSkins[i].variant, tint);
  }
  for (int i : {0, 1}) {
    // Linked only after the loop, because the targets are other entries of the same array: skin 0
    // takes its focus copy from 6, skin 1 from 7. The links do not own their skins.
    m_skins[i]->m_pShadow = m_skins[2].get();
    m_skins[i]->m_pFocus = m_skins[6 + i].get();
  }
}

CuiSkin* CuiStyleRenderer::Part(int part) { return part >= 0 && part <= 5 ? m_skins[part].get() : nullptr; }

void CuiStyleRenderer::Paint(CuiSkin* part, HDC dc, const CuiDrawStyle& s, DWORD focusFlags) {
  if (!s.m_bVisible || !part) return;
  const RECT R = s.m_rect;
  RECT A;
  part->Inset(1).Apply(R, A);
  if (!s.m_bSkinned) {
    CuiPainter::FillRect(dc, R, s.m_crBack1);
    return;
  }
  if (s.m_bDropShadow == 2 && part->m_pShadow) PaintShadow(part->m_pShadow, dc, s);
  HRGN saved = nullptr;
  bool clipped = false, hadClip = false;
  if (part->Inset(2).m_bPresent) {
    if (HRGN chamfer = part->Inset(2).ChamferRegion(R, A)) {
      // GetClipRgn fills a region that already exists and returns 1 only when the context has a
      // clip. That clip is intersected with the cut-corner shape, so the fill cannot reach outside
      // what the caller allowed.
      saved = CreateRectRgn(0, 0, 0, 0);
      hadClip = GetClipRgn(dc, saved) == 1;
      if (hadClip) CombineRgn(chamfer, chamfer, saved, RGN_AND);
      SelectClipRgn(dc, chamfer);
      // SelectClipRgn works with a copy, so the region can be freed while its shape is still in
      // force.
      DeleteObject(chamfer);
      clipped = true;
    }
  }
  CuiPainter::FillRect(dc, A, s.m_crBack1);
  if (clipped) SelectClipRgn(dc, hadClip ? saved : nullptr);
  if (saved) DeleteObject(saved);
  CuiSkin* border = part;
  if ((focusFlags & kFocused) && (part->Variant() == 0 || part->Variant() == 1) && s.m_bBorderStyle == 2 &&
      part->m_pFocus)
    border = part->m_pFocus;
  PaintBorder(border, dc, s);
}

void CuiStyleRenderer::PaintBorder(CuiSkin* part, HDC dc, const CuiDrawStyle& s) {
  if (!s.m_bSkinned || !part || part->IsEmpty()) return;
  const RECT R = s.m_rect;
  HDC skin = part->SkinDC();
  // Fills 0 to 3 go clockwise from the top left, corner codes row by row, hence fill 3 with code 9
  // and fill 2 with code 12.
  part->Fill(0).PaintCorner(skin, dc, R, 3);
  part->Fill(1).PaintCorner(skin, dc, R, 6);
  part->Fill(3).PaintCorner(skin, dc, R, 9);
  part->Fill(2).PaintCorner(skin, dc, R, 12);
  // Edges leave out the corners at their ends: with R from 0 to 100 and corners 6 wide, the top
  // edge runs from 6 to 94. An absent corner counts as 0 wide.
  part->Fill(5).PaintStretched(skin, dc, RECT{R.left + part->Fill(0).Width(), R.top, R.right - part->Fill(1).Width(), R.bottom}, 2);
  part->Fill(7).PaintStretched(skin, dc, RECT{R.left + part->Fill(3).Width(), R.top, R.right - part->Fill(2).Width(), R.bottom}, 8);
  part->Fill(4).PaintStretched(skin, dc, RECT{R.left, R.top + part->Fill(0).Height(), R.right, R.bottom - part->Fill(3).Height()}, 1);
  part->Fill(6).PaintStretched(skin, dc, RECT{R.left, R.top + part->Fill(1).Height(), R.right, R.bottom - part->Fill(2).Height()}, 4);
}

void CuiStyleRenderer::PaintShadow(CuiSkin* shadow, HDC dc, const CuiDrawStyle& s) {
  if (!shadow || shadow->IsEmpty()) return;
  const int d = g_apiDPI.ScaleHiRes(4);
  // Grown to the right and bottom only, so just three corners and two edges are drawn below. An
  // element ending at 100 has a shadow reaching 104 at single scale.
  const RECT S{s.m_rect.left, s.m_rect.top, s.m_rect.right + d, s.m_rect.bottom + d};
  HDC skin = shadow->SkinDC();
  RECT K{};
  HRGN clip = CreateRectRgn(0, 0, 0, 0);
  bool clipped = GetClipRgn(dc, clip) == 1;
  if (clipped) GetRgnBox(clip, &K);
  DeleteObject(clip);
  if (!clipped) K = RECT{-0x3FFFFFFF, -0x3FFFFFFF, 0x3FFFFFFF, 0x3FFFFFFF};
  shadow->Fill(1).PaintCorner(skin, dc, S, 6);
  shadow->Fill(3).PaintCorner(skin, dc, S, 9);
  shadow->Fill(2).PaintCorner(skin, dc, S, 12);
  auto within = [&](RECT r) {
    RECT i{std::max(r.left, K.left), std::max(r.top, K.top), std::min(r.right, K.right), std::min(r.bottom, K.bottom)};
    return i;
  };
  // The edges only where they meet the clip box.
  RECT bottom = within(RECT{S.left + shadow->Fill(3).Width(), S.top, S.right - shadow->Fill(2).Width(), S.bottom});
  if (bottom.left < bottom.right && bottom.top < bottom.bottom) shadow->Fill(7).PaintStretched(skin, dc, bottom, 8);
  RECT right = within(RECT{S.left, S.top + shadow->Fill(1).Height(), S.right, S.bottom - shadow->Fill(2).Height()});
  if (right.left < right.right && right.top < right.bottom) shadow->Fill(6).PaintStretched(skin, dc, right, 4);
}

void CuiStyleRenderer::LayoutContent(CuiSkin* part, const CuiDrawStyle& e, CuiDrawStyle& p, RECT& content) {
  const RECT R = e.m_rect;
  if (!part) {
    content = R;
    return;
  }
  part->Inset(0).Apply(R, content);
  if (e.m_bSkinned)
    part->Inset(p.m_bSkinned ? 3 : 1).Apply(R, p.m_rect);
  else
    p.m_rect = R;
  const LONG side = p.m_rect.bottom - p.m_rect.top;
  // The side part becomes as wide as it is high. From 0 to 100 across and 20 high, the right-hand
  // case gives 80 to 100 and the content ends at 80; max and min stop it at the content's far
  // edge.
  if (part->Inset(3).m_bFlags & 4) {
    p.m_rect.left = std::max(p.m_rect.right - side, content.left);
    content.right = p.m_rect.left;
  } else {
    p.m_rect.right = std::min(p.m_rect.left + side, content.right);
    content.left = p.m_rect.right;
  }
}

void CuiStyleRenderer::GetInnerRect(CuiSkin* part, const CuiDrawStyle& s, RECT& out) {
  out = s.m_rect;
  if (s.m_bSkinned && part) part->Inset(0).Apply(s.m_rect, out);
}

void CuiStyleRenderer::AdjustRect(CuiSkin* part, const RECT& in, RECT& out) {
  out = in;
  if (part) part->Inset(0).Apply(in, out);
}
