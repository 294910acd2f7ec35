// A font of the client: face, size in points, style flags (2 bold, 4 italic,
// 8 underline) and locale, with the metrics the layout reads and the factors
// that relate it to the design cell of size 10 (8 x 22 pixels at 96 dpi).
//
// Contract: Create never throws; a font that cannot be made leaves a null
// handle and the metrics are read all the same (from the screen's default).
// The font owns its handle. UI thread only.
#pragma once

#include <vector>

#include "common/CstrBuf.h"
#include "platform/gdi/Gdi.h"

class CuiFont {
 public:
  enum : DWORD { kBold = 2, kItalic = 4, kUnderline = 8 };

  CuiFont() = default;
  CuiFont(const CuiFont&) = delete;
  CuiFont& operator=(const CuiFont&) = delete;
  virtual ~CuiFont();

  // Locale 0: the process's; size 0: 10.
  bool Create(const WCHAR* face, LCID locale, int size, DWORD flags);
  // The character set of the locale's default ANSI code page (0 when unknown).
  static BYTE CharsetForLocale(LCID locale);
  int ScaleX(double n) const;
  int ScaleY(double n) const;

  HFONT GetHandle() const { return m_hFont; }

  CstrBuf m_sFace;
  HFONT m_hFont = nullptr;
  int m_nSize = 10;
  DWORD m_dwFlags = 0;
  LCID m_lcid = 0;
  int m_nTextHeight = 0;
  int m_nAveWidth = 0;
  int m_nAveWidth2 = 0;
  int m_nLineHeight = 0;
  double m_dFactorX = 1.0;
  double m_dFactorY = 1.0;
  // Advances of the printable ASCII characters (32 to 127), measured by the
  // theme at the first measure after Create and dropped by Create: they
  // belong to this handle, never to one made later (which may reuse its value).
  std::vector<int> m_advances;
};
