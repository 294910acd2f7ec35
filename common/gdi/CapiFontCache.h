// Fonts by face, locale, point size and style, created once and handed out
// from the cache afterwards. The process keeps one cache (Shared()).
#pragma once

#include <mutex>

#include "common/CList.h"
#include "common/CstrBuf.h"
#include "platform/gdi/Gdi.h"

struct CapiFontEntry {
  CstrBuf face;
  HFONT font = nullptr;
  int size = 0;
  int flags = 0;
  LCID locale = 0;
  int height = 0;  // pixels, with one scaled pixel of leading
  int width = 0;   // average character width in pixels
  double scaleX = 1.0;
  double scaleY = 1.0;
};

class CapiFontCache {
 public:
  // Style flags.
  static constexpr int kBold = 2;
  static constexpr int kItalic = 4;
  static constexpr int kUnderline = 8;

  CapiFontCache();
  CapiFontCache(const CapiFontCache&) = delete;
  CapiFontCache& operator=(const CapiFontCache&) = delete;
  // Deletes every cached font and the measuring DC.
  virtual ~CapiFontCache();

  static CapiFontCache& Shared();

  // The cached font (owned by the cache); an empty face means "Microsoft Sans
  // Serif", locale 0 the process locale, a size below 1 ten points. Null
  // when the font cannot be made.
  HFONT GetFont(const WCHAR* face, LCID locale, int size, int flags, int* height, int* width);
  // A new font the caller owns.
  HFONT CreateFont(const WCHAR* face, LCID locale, int size, int flags);
  // Average character width; `height` gets the height plus one scaled pixel.
  int Measure(HFONT font, int& height);
  int GetHeight(HFONT font);
  bool IsFixedPitch(HFONT font);
  // The fixed-pitch face names of the screen as a list of attributes in
  // ascending order without case, built on first use.
  const WCHAR* GetFixedFaceNames();
  HFONT GetFixedFont(LCID locale, int size, int flags);
  static BYTE CharsetOfLocale(LCID locale);
  // The entry of a cached font (null when the font is not cached).
  CapiFontEntry* FindEntry(HFONT font);
  int GetCount() const { return m_fonts.GetCount(); }

 private:
  std::recursive_mutex m_lock;
  CList<CapiFontEntry> m_fonts{true};
  HDC m_hDC = nullptr;
  CstrBuf m_sFixedFaces;
  bool m_bFixedFacesBuilt = false;
};
