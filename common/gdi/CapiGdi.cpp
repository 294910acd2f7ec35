/*
 * Wraps GDI objects so that whatever was selected into a DC is taken out again before it is
 * deleted. Create, AttachBitmap and Set release first, so one holder can serve several times, and
 * Release clears the fields it acts on, so a second call does nothing. The memory DC owns its DC,
 * while the pen and clip holders borrow theirs, which must outlive them.
 */
#include "common/gdi/CapiGdi.h"

bool CapiMemDC::Create(HDC windowDC, int width, int height) {
  Release();
  m_hDC = CreateCompatibleDC(windowDC);
  if (!m_hDC) return false;
  if (width > 0 && height > 0) {
    // Compatible with the window's DC, not with the new memory DC (whose
    // stock bitmap has one bit per pixel).
    m_hBitmap = CreateCompatibleBitmap(windowDC, width, height);
    if (!m_hBitmap) {
      Release();
      return false;
    }
    m_bOwnsBitmap = true;
    m_hOldBitmap = SelectObject(m_hDC, m_hBitmap);
  }
  return true;
}

bool CapiMemDC::AttachBitmap(HBITMAP bitmap, bool owns) {
  Release();
  m_hDC = CreateCompatibleDC(nullptr);
  if (!m_hDC) {
    if (owns && bitmap) DeleteObject(bitmap);
    return false;
  }
  m_hBitmap = bitmap;
  m_bOwnsBitmap = owns;
  if (bitmap) {
    m_hOldBitmap = SelectObject(m_hDC, bitmap);
    // SelectObject refuses a bitmap that is already selected into another DC. Release then deletes
    // the bitmap if it was handed over, so after a failure with `owns` the caller must not use the
    // handle.
    if (!m_hOldBitmap) {
      Release();
      return false;
    }
  }
  return true;
}

bool CapiMemDC::SelectFont(HFONT font) {
  if (!m_hDC || !font) return false;
  if (GetCurrentObject(m_hDC, OBJ_FONT) == font) return true;
  HGDIOBJ old = SelectObject(m_hDC, font);
  if (!old) return false;
  // Only the font found first is remembered, since Release must put back the DC's original and not
  // a caller's font from an earlier call.
  if (!m_bFontSelected) {
    m_hOldFont = old;
    m_bFontSelected = true;
  }
  return true;
}

void CapiMemDC::SetTextColors(int mode, COLORREF text, COLORREF background) {
  if (!m_hDC) return;
  if (mode != m_nBkMode) {
    ::SetBkMode(m_hDC, mode);
    m_nBkMode = mode;
  }
  if (static_cast<LONG>(text) != m_crText) {
    ::SetTextColor(m_hDC, text);
    m_crText = static_cast<LONG>(text);
  }
  // The cached background stays untouched in transparent mode, so it still matches the DC when an
  // opaque call follows. The starting value -1 is no RGB colour, so the first real colour is set.
  if (mode != TRANSPARENT && static_cast<LONG>(background) != m_crBk) {
    ::SetBkColor(m_hDC, background);
    m_crBk = static_cast<LONG>(background);
  }
}

void CapiMemDC::SetLayout(bool rightToLeft) {
  m_bLayout = rightToLeft;
  if (m_hDC) ::SetLayout(m_hDC, rightToLeft ? LAYOUT_RTL : 0);
}

int CapiMemDC::DrawText(const WCHAR* text, RECT* rect, UINT flags) {
  if (!m_hDC || !text || !rect) return 0;
  return DrawTextW(m_hDC, text, -1, rect, flags);
}

void CapiMemDC::Release() {
  if (m_hDC) {
    // The originals go back in first, because GDI does not delete a bitmap that is still selected
    // into a DC.
    if (m_hOldBitmap) SelectObject(m_hDC, m_hOldBitmap);
    if (m_bFontSelected && m_hOldFont) SelectObject(m_hDC, m_hOldFont);
  }
  if (m_hBitmap && m_bOwnsBitmap) DeleteObject(m_hBitmap);
  if (m_hDC) DeleteDC(m_hDC);
  m_hDC = nullptr;
  m_hBitmap = nullptr;
  m_bOwnsBitmap = false;
  m_hOldBitmap = m_hOldFont = nullptr;
  m_bFontSelected = false;
  m_bLayout = false;
  m_nBkMode = -1;
  m_crText = m_crBk = -1;
}

bool CapiPen::Create(COLORREF colour, int style, int width) {
  Release();
  m_hPen = CreatePen(style, width, colour);
  if (!m_hPen) return false;
  if (m_hDC) {
    m_hOldPen = SelectObject(m_hDC, m_hPen);
    m_bSelected = m_hOldPen != nullptr;
  }
  return true;
}

void CapiPen::Release() {
  if (m_bSelected && m_hDC) SelectObject(m_hDC, m_hOldPen);
  m_bSelected = false;
  m_hOldPen = nullptr;
  if (m_hPen) DeleteObject(m_hPen);
  m_hPen = nullptr;
}

bool CapiBrush::Create(COLORREF colour) {
  Release();
  m_hBrush = CreateSolidBrush(colour);
  return m_hBrush != nullptr;
}

void CapiBrush::Release() {
  if (m_hBrush) DeleteObject(m_hBrush);
  m_hBrush = nullptr;
}

bool CapiClipRgn::Set(const RECT& rect) {
  Release();
  if (!m_hDC) return false;
  m_hRgn = CreateRectRgnIndirect(&rect);
  if (!m_hRgn) return false;
  m_hSaved = CreateRectRgn(0, 0, 0, 0);
  // GetClipRgn answers 1 only when the DC has a clip region. A clip from x 0 to 100 and a
  // rectangle from 50 to 150 leave 50 to 100. Otherwise m_hSaved becomes null, which makes Release
  // remove the clipping altogether.
  if (m_hSaved && GetClipRgn(m_hDC, m_hSaved) == 1) {
    CombineRgn(m_hRgn, m_hRgn, m_hSaved, RGN_AND);
  } else if (m_hSaved) {
    DeleteObject(m_hSaved);
    m_hSaved = nullptr;
  }
  // The DC takes a copy of the region, so m_hRgn stays owned here and is deleted in Release.
  SelectClipRgn(m_hDC, m_hRgn);
  m_bSet = true;
  return true;
}

void CapiClipRgn::Release() {
  if (m_bSet && m_hDC) SelectClipRgn(m_hDC, m_hSaved);
  m_bSet = false;
  if (m_hRgn) DeleteObject(m_hRgn);
  if (m_hSaved) DeleteObject(m_hSaved);
  m_hRgn = m_hSaved = nullptr;
}
