/*
 * Makes a GDI font and measures it: Create picks the character set from the locale, reads the
 * metrics through a temporary DC and derives two factors, which ScaleX and ScaleY then apply to
 * design units. At size 10 both factors stay 1.
 */
#include "client/ui/CuiFont.h"

#include "common/gdi/CapiDPI.h"
#include "platform/kernel/Locale.h"

CuiFont::~CuiFont() {
  if (m_hFont) DeleteObject(m_hFont);
}

BYTE CuiFont::CharsetForLocale(LCID locale) {
  WCHAR text[16] = {};
  if (!GetLocaleInfoW(locale, LOCALE_IDEFAULTANSICODEPAGE, text, 16)) return 0;
  CstrBuf s;
  s.SetText(text);
  DWORD codePage = static_cast<DWORD>(s.ToLong());
  CHARSETINFO info{};
  // With TCI_SRCCODEPAGE the first argument is the code page number itself, carried in the
  // pointer, not an address.
  if (!TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<uintptr_t>(codePage)), &info, TCI_SRCCODEPAGE))
    return 0;
  return static_cast<BYTE>(info.ciCharset);
}

bool CuiFont::Create(const WCHAR* face, LCID locale, int size, DWORD flags) {
  if (m_hFont) DeleteObject(m_hFont);
  m_hFont = nullptr;
  m_advances.clear();
  if (locale == 0) locale = vx::GetProcessLocale();
  if (size == 0) size = 10;
  m_sFace.SetText(face ? face : u"");
  m_nSize = size;
  m_dwFlags = flags;
  m_lcid = locale;
  BYTE charset = CharsetForLocale(locale);
  if (face && *face) {
    // A negative height asks for character height without internal leading: 10 points at 96 dpi
    // give 960 / 72, cut to 13 pixels.
    m_hFont = CreateFontW(-static_cast<int>(size * g_apiDPI.GetDPI() / 72), 0, 0, 0, (flags & kBold) ? FW_BOLD : FW_NORMAL,
                          (flags & kItalic) ? 1 : 0, (flags & kUnderline) ? 1 : 0, 0, charset, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face);
  }
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = m_hFont ? SelectObject(dc, m_hFont) : nullptr;
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  if (old) SelectObject(dc, old);
  DeleteDC(dc);
  m_nTextHeight = tm.tmHeight;
  m_nAveWidth = m_nAveWidth2 = tm.tmAveCharWidth;
  m_nLineHeight = tm.tmHeight + g_apiDPI.ScaleRound(1);
  m_dFactorX = m_dFactorY = 1.0;
  // At scale 1, an average width of 12 gives 12 * 0.125 = 1.5, and a line height of 28 gives 33 /
  // 22 = 1.5.
  if (size != 10) {
    const double scale = g_apiDPI.GetScale();
    m_dFactorX = m_nAveWidth * 0.125 / scale;
    m_dFactorY = (m_nLineHeight + 5) / 22.0 / scale;
    if (m_dFactorX == 0) m_dFactorX = 1.0;
    if (m_dFactorY == 0) m_dFactorY = 1.0;
  }
  return m_hFont != nullptr;
}

int CuiFont::ScaleX(double n) const { return g_apiDPI.ScaleRound(m_dFactorX * n); }
int CuiFont::ScaleY(double n) const { return g_apiDPI.ScaleRound(m_dFactorY * n); }
