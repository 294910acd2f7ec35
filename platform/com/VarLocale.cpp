#include "platform/com/VarLocale.h"

#include <atomic>

namespace vx {
namespace {

// Non-breaking space separates thousands in French and Swedish.
constexpr VarLocale kLocales[] = {
    {1033, u'.', u',', DateOrder::MDY, u'/', false, true, u"True", u"False"},         // English (US)
    {2057, u'.', u',', DateOrder::DMY, u'/', true, false, u"True", u"False"},         // English (UK)
    {1031, u',', u'.', DateOrder::DMY, u'.', true, false, u"Wahr", u"Falsch"},        // German
    {1036, u',', u'\u00A0', DateOrder::DMY, u'/', true, false, u"Vrai", u"Faux"},     // French
    {1040, u',', u'.', DateOrder::DMY, u'/', true, false, u"Vero", u"Falso"},         // Italian
    {3082, u',', u'.', DateOrder::DMY, u'/', true, false, u"Verdadero", u"Falso"},    // Spanish
    {1043, u',', u'.', DateOrder::DMY, u'-', false, false, u"Waar", u"Onwaar"},       // Dutch
    {1053, u',', u'\u00A0', DateOrder::YMD, u'-', true, false, u"Sant", u"Falskt"},   // Swedish
};

std::atomic<LCID> g_default{1033};

const VarLocale* Exact(LCID lcid) {
  for (const VarLocale& l : kLocales)
    if (l.lcid == lcid) return &l;
  return nullptr;
}

}  // namespace

const VarLocale& FindVarLocale(LCID lcid) {
  lcid &= 0xFFFF;  // sort order bits do not matter here
  if (lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT || lcid == LOCALE_NEUTRAL ||
      lcid == LOCALE_INVARIANT)
    lcid = lcid == LOCALE_INVARIANT ? 1033 : g_default.load();
  if (const VarLocale* l = Exact(lcid)) return *l;
  for (const VarLocale& l : kLocales)
    if ((l.lcid & 0x3FF) == (lcid & 0x3FF)) return l;
  return kLocales[0];
}

bool SetDefaultVarLocale(LCID lcid) {
  if (!Exact(lcid & 0xFFFF)) return false;
  g_default.store(lcid & 0xFFFF);
  return true;
}

LCID DefaultVarLocale() { return g_default.load(); }

}  // namespace vx
