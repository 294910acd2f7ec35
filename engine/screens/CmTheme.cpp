#include "engine/screens/CmTheme.h"

#include "common/gdi/CapiDPI.h"
#include "common/gdi/CapiFontCache.h"
#include "engine/screens/CmPrompt.h"
#include "platform/kernel/Locale.h"

CmTheme::CmTheme(CmThemeOwner* owner) : m_pOwner(owner) { SetLocale(0); }

CmTheme::~CmTheme() = default;

void CmTheme::SetLocale(LCID locale) {
  m_lcid = locale ? locale : GetUserDefaultLCID();
  WCHAR digits[16] = {};
  m_codePage = 0;
  if (GetLocaleInfoW(m_lcid, LOCALE_IDEFAULTANSICODEPAGE, digits, 16) > 0)
    for (const WCHAR* p = digits; *p >= u'0' && *p <= u'9'; ++p) m_codePage = m_codePage * 10 + (*p - u'0');
}

void CmTheme::Load(const WCHAR* record, bool textMode) {
  LoadValues(record, textMode);
  m_backgroundImage.Empty();
  const WCHAR* image = GetString(THM_FORM_IMAGE);
  if (m_pOwner && image && *image) m_pOwner->LoadThemeObject(image, m_backgroundImage);
  BuildBackground();
}

// The engine has no background window: the build resolves the form font
// (the prompts' default) and makes the terminal font.
void CmTheme::BuildBackground() {
  const int size = IsTextMode() ? 0 : GetValue(THM_CUR_FONTSIZE);
  const int style = GetValue(THM_CUR_FONTSTYLE);
  SetNumber(THM_BG_FONTSIZE, size);
  SetNumber(THM_BG_FONTSTYLE, style);
  SetNumber(THM_DISPLAY_FLAG, GetValue(THM_DISPLAY_FLAG));
  m_pTerminalFont = MakeFont(u"Courier New", 0x409, size == 0 ? 10 : size, FONT_NORMAL);
}

const CmThemeFont* CmTheme::GetFont(int size, int style) {
  if (size < 1) size = 10;
  const WCHAR* face = GetString(THM_FONTNAME);
  for (const auto& f : m_fonts) {
    CstrBuf same(face);
    if (f->size == size && f->style == style && f->locale == m_lcid && same.Equals(f->face.GetText(), false))
      return f.get();
  }
  return MakeFont(face, m_lcid, size, style);
}

const CmThemeFont* CmTheme::MakeFont(const WCHAR* face, LCID locale, int size, int style) {
  auto f = std::make_unique<CmThemeFont>();
  f->face.SetText(face);
  f->size = size;
  f->style = style;
  f->locale = locale;
  f->font = CapiFontCache::Shared().GetFont(face, locale, size, style, &f->height, &f->averageWidth);
  f->cellWidth = f->averageWidth;
  f->lineHeight = f->height + g_apiDPI.ScaleRound(1.0);
  // Character cells are 8 x 22 pixels at the reference size of 10 points.
  if (size != 10 && g_apiDPI.GetScale() > 0) {
    f->scaleX = f->averageWidth * 0.125 / g_apiDPI.GetScale();
    f->scaleY = (f->lineHeight + 5) / 22.0 / g_apiDPI.GetScale();
    if (f->scaleX == 0) f->scaleX = 1.0;
    if (f->scaleY == 0) f->scaleY = 1.0;
  }
  m_fonts.push_back(std::move(f));
  return m_fonts.back().get();
}

void CmTheme::ApplyPromptFont(CmAppearance& block) {
  int size = block.fontSize;
  int style = block.fontStyle;
  if (size == 0 || IsTextMode()) size = GetValue(THM_BG_FONTSIZE);
  if (style == 0 || IsTextMode()) style = GetValue(THM_BG_FONTSTYLE);
  block.font = GetFont(size, style);
}
