// A client locale applied: the process locale, message table and theme follow
// it, the character screens get a fixed font that suits it, the script and
// the host hear of it and the form is measured again when another of its
// layouts fits the new language.
#include "common/CmCommon.h"
#include "common/gdi/CapiFontCache.h"
#include "engine/runtime/CmClient.h"
#include "engine/runtime/CmEnvironment.h"
#include "platform/kernel/Locale.h"

namespace {

constexpr int kFixedFontSize = 10;
constexpr const WCHAR* kDefaultFixedFace = u"Courier New";

}  // namespace

void CmEnvironment::ApplyLocale(LCID locale) {
  if (locale == 0) locale = g_lcidProcess;
  // Known apart from the code page: a locale written in Unicode alone has
  // none, and attaching in it again is no change either.
  if (locale != m_lcidClient || !m_bLocaleApplied) {
    m_lcidClient = locale;
    m_bLocaleApplied = true;
    g_Common.InitLocale(locale);
    if (m_pForms) m_pForms->Screen().GetTheme().SetLocale(locale);
    WCHAR cp[8] = {};
    GetLocaleInfoW(locale, LOCALE_IDEFAULTANSICODEPAGE, cp, 8);
    m_nCodePage = static_cast<UINT>(CstrBuf(cp).ToLong());
    ChooseFixedFont(locale);
    if (m_bAppActive && m_bAppInitialised) m_Events.OnLocale(static_cast<LONG>(locale));
    if (m_hHostWnd && IsWindow(m_hHostWnd))
      PostMessageW(m_hHostWnd, kMsgLocaleChanged, static_cast<WPARAM>(m_nDeviceNo), static_cast<LPARAM>(locale));
    // Layouts made for several languages: another may fit the new one.
    if (m_pForms && m_pForms->Relayout()) {
      if (m_pClient) m_pClient->RefreshPrompts();
      m_ScreenState.AskRebuild();
    }
  }
  // Every form's character layout, also of the forms waiting for a return.
  if (m_pForms) HandFixedFont(m_pForms->Screen().GetTextLayout());
  for (LONG i = 0; i < m_Values.StackDepth(); ++i)
    if (CmForms* caller = m_Values.GetStackEntry(i)) HandFixedFont(caller->Screen().GetTextLayout());
}

void CmEnvironment::ChooseFixedFont(LCID locale) {
  CapiFontCache& cache = CapiFontCache::Shared();
  CstrBuf face;
  EnvProp(5, face);
  face.Trim();
  if (face.IsEmpty()) face.SetText(kDefaultFixedFace);
  HFONT font = cache.GetFont(face.GetText(), locale, kFixedFontSize, 0, nullptr, nullptr);
  if (font && cache.IsFixedPitch(font)) {
    m_hFixedFont = font;
    return;
  }
  m_ErrorInfo.Clear();
  m_ErrorInfo.AddDescription(u"The fixed font specified for use is invalid, please check configuration settings");
  m_ErrorInfo.AddDetail(u"Font", face.GetText(), true);
  g_IPC.LogError(m_ErrorInfo);
  font = cache.GetFont(kDefaultFixedFace, locale, kFixedFontSize, 0, nullptr, nullptr);
  if (!font || !cache.IsFixedPitch(font)) font = cache.GetFixedFont(locale, kFixedFontSize, 0);
  m_hFixedFont = font;
}

void CmEnvironment::HandFixedFont(CmTextLayout& layout) const {
  if (m_hFixedFont) layout.SetFont(m_hFixedFont, m_nEnvFlag);
}
