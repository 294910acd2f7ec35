// The engine's loaded theme: the theme record read at session start with its
// defaults applied (the property set is shared with the client), the theme's
// fonts for prompts and lists, and the fixed-pitch terminal font. The
// environment embeds one; the engine never draws a background, so only the
// fonts and the resolved form font of the background build are kept here.
#pragma once

#include <memory>
#include <vector>

#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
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
  // True when the owner gave bytes for the background image.
  bool HasBackgroundImage() const { return m_backgroundImage.GetLength() > 0; }

 private:
  void BuildBackground();
  const CmThemeFont* MakeFont(const WCHAR* face, LCID locale, int size, int style);

  CmThemeOwner* m_pOwner;
  LCID m_lcid = 0;
  UINT m_codePage = 0;
  CbyteBuf m_backgroundImage;
  const CmThemeFont* m_pTerminalFont = nullptr;
  std::vector<std::unique_ptr<CmThemeFont>> m_fonts;
};
