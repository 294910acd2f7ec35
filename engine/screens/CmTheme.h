// The engine's loaded theme: the theme record read at session start with its
// defaults applied (the property set is shared with the client), the theme's
// fonts for prompts and lists, the fixed-pitch terminal font, the theme's
// fills and the form background built from them. The environment embeds one;
// the engine attaches no canvas, so there its background build only resolves
// the form font and makes the terminal font.
#pragma once

#include <memory>
#include <vector>

#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "common/gdi/CapiBitmap.h"
#include "common/gdi/CapiImage.h"
#include "interfaces/ThemeProps.h"
#include "platform/base/WinTypes.h"
#include "platform/gdi/Gdi.h"

struct CmAppearance;

// One cached theme font.
struct CmThemeFont {
  CstrBuf face;
  HFONT font = nullptr;
  int size = 0;
  int style = 0;
  LCID locale = 0;
  int height = 0;
  int averageWidth = 0;
  int cellWidth = 0;
  int lineHeight = 0;
  double scaleX = 1.0;
  double scaleY = 1.0;
};

// The theme's owner: gives the bytes of an image the theme names (the
// engine's environment gives none).
class CmThemeOwner {
 public:
  virtual ~CmThemeOwner() = default;
  virtual void LoadThemeObject(const WCHAR* imageName, CbyteBuf& bytes) = 0;
};

// What a background was built with. Reset: bytes 0, colours 1 (unset).
struct CmImagePlacement {
  BYTE fontSize = 0;
  BYTE fontStyle = 0;
  BYTE fill = 0;
  BYTE imageAlign = 0;
  DWORD imageStamp = 0;  // load time of the image drawn
  COLORREF colour1 = 1;
  COLORREF colour2 = 1;
  COLORREF textColour = 1;
};

// Where a built background shows: a window's client area. The engine attaches
// none; a holder that shows forms does (and the tests, to look at it).
class CmThemeCanvas {
 public:
  virtual ~CmThemeCanvas() = default;
  // False when the size cannot be read (nothing is built then).
  virtual bool GetClientSize(LONG& width, LONG& height) = 0;
  // The new background is ready: invalidate and update the window.
  virtual void Repaint() = 0;
};

class CmTheme : public CmThemeValues {
 public:
  explicit CmTheme(CmThemeOwner* owner);
  ~CmTheme() override;

  // Reads the record (kept as it is), applies the defaults, asks the owner
  // for the background image and builds the background (here: the terminal
  // font and the resolved form font).
  void Load(const WCHAR* record, bool textMode);
  // The theme face in a size (below 1: 10) and style, cached per face,
  // locale, size and style.
  const CmThemeFont* GetFont(int size, int style);
  // The block's font by its size and style; a 0 (or text mode) takes the
  // resolved form font's.
  void ApplyPromptFont(CmAppearance& block);
  const CmThemeFont* GetTerminalFont() const { return m_pTerminalFont; }
  // No locale: the process locale. Keeps the locale's ANSI code page.
  void SetLocale(LCID locale);
  LCID GetLocale() const { return m_lcid; }
  UINT GetCodePage() const { return m_codePage; }
  // The theme's display flag as the last background build copied it.
  BYTE GetDisplayFlag() const { return m_nDisplayFlag; }
  // True when image slot 1 holds the decoded background image.
  bool HasBackgroundImage() const { return m_Image1.IsLoaded(); }

  // ---- Fills (colours are COLORREF; modes THEME_FILLMODES) ----
  // A gradient mode (2 and above) with two different colours draws by mode;
  // anything else is solid colour 1.
  void FillRect(HDC dc, const RECT& rect, BYTE mode, COLORREF colour1, COLORREF colour2);
  void FillByMode(HDC dc, const RECT& rect, COLORREF colour1, COLORREF colour2, BYTE mode);
  // Direction 0 horizontal (colour 1 at the left edge, colour 2 at the right
  // one), 1 vertical (top to bottom); both ends are reached exactly.
  void GradientFill(HDC dc, const RECT& rect, COLORREF colour1, COLORREF colour2, int direction);
  // Diagonal bands: shifted windows of one horizontal gradient strip, one
  // copy per column step; direction 0 runs down to the right, 1 to the left.
  void DiagonalFill(HDC dc, const RECT& rect, COLORREF colour1, COLORREF colour2, int direction);

  // ---- The form background ----
  // Resolves the form font, makes the terminal font and, with a canvas,
  // draws the background bitmap when forced or when it no longer fits.
  void BuildBackground(bool force, bool repaint);
  // True while the cached bitmap still fits the placement, image and size;
  // the text colour and the font are not compared.
  bool IsBackgroundCurrent(const CmImagePlacement& placement, LONG width, LONG height) const;
  void AttachCanvas(CmThemeCanvas* canvas) { m_pCanvas = canvas; }
  // The background as last built (null before a build with a canvas).
  HBITMAP GetBackgroundBitmap() { return m_Background.GetHandle(); }
  const CmImagePlacement& GetBuiltPlacement() const { return m_Built; }
  // Image slot 2 is the form's own image, used before the theme's (slot 1).
  CapiImage& ImageSlot(int slot) { return slot == 2 ? m_Image2 : m_Image1; }

 private:
  void LoadBackgroundImage();
  void KeepBuilt(const CmImagePlacement& placement);
  void DrawBackground(const CmImagePlacement& placement, CapiImage& image, LONG width, LONG height);
  const CmThemeFont* FindFont(const WCHAR* face, LCID locale, int size, int style);
  const CmThemeFont* MakeFont(const WCHAR* face, LCID locale, int size, int style);

  CmThemeOwner* m_pOwner;
  BYTE m_nDisplayFlag = 0;
  LCID m_lcid = 0;
  UINT m_codePage = 0;
  CapiImage m_Image1;
  CapiImage m_Image2;
  CapiBitmap m_Background;
  CmImagePlacement m_Built;
  CmThemeCanvas* m_pCanvas = nullptr;
  const CmThemeFont* m_pTerminalFont = nullptr;
  std::vector<std::unique_ptr<CmThemeFont>> m_fonts;
};
