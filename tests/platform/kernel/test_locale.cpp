/*
 * Checks the locale table and the calls that answer from it: message codes, default locale, locale
 * items, ANSI code page, lead bytes and the names of true and false. Most tests walk a table of
 * inputs and expected answers and print the failing row's input. Two pieces of process-wide state
 * lie underneath, the variables LC_ALL and LANG and the locale set with SetProcessLocale. Tests
 * that depend on them hold a ScopedLocaleEnv, which puts the variables back and clears the process
 * locale when it goes out of scope, so that no test leaks its locale into the next.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/CodePage.h"
#include "platform/kernel/Locale.h"

namespace {

// Sets LC_ALL and LANG for one test and puts them back afterwards.
class ScopedLocaleEnv {
 public:
  // A null argument unsets the variable, while "" sets it to empty; the two are different cases
  // for the lookup. Both old values are saved before either is changed. The process locale is not
  // touched here, so one set earlier would still be in force.
  ScopedLocaleEnv(const char* lcAll, const char* lang) {
    Save("LC_ALL", m_lcAll);
    Save("LANG", m_lang);
    Set("LC_ALL", lcAll);
    Set("LANG", lang);
  }
  ~ScopedLocaleEnv() {
    Set("LC_ALL", m_lcAll ? m_lcAll->c_str() : nullptr);
    Set("LANG", m_lang ? m_lang->c_str() : nullptr);
    // Zero drops a locale the test set itself, so later answers come from the environment again.
    vx::SetProcessLocale(0);
  }

 private:
  // Copies the text, because the pointer from getenv may not survive a later setenv. An unset
  // variable leaves the slot empty, and the destructor then unsets it again instead of setting it
  // to "".
  static void Save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void Set(const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  std::optional<std::string> m_lcAll, m_lang;
};

// The message-table language of every locale the settings name.
TEST(Locale, MessageCodesOfTheTable) {
  const std::map<std::string, std::vector<LCID>> expected = {
      {"af", {1078}},
      {"ar", {1025, 2049, 3073, 4097, 5121, 6145, 7169, 8193, 9217, 10241, 11265, 12289, 13313, 14337, 15361, 16385}},
      {"az", {1068, 2092}},
      {"be", {1059}},
      {"bg", {1026}},
      {"bn", {1093, 2117}},
      {"ca", {1027}},
      {"cs", {1029}},
      {"cy", {1106}},
      {"da", {1030}},
      {"de", {1031, 2055, 3079, 4103, 5127}},
      {"el", {1032}},
      {"es", {1034, 2058, 4106, 5130, 6154, 7178, 8202, 9226, 10250, 11274, 12298, 13322, 14346, 15370, 16394, 17418,
              18442, 19466, 20490}},
      {"et", {1061}},
      {"eu", {1069}},
      {"fa", {1065}},
      {"fi", {1035}},
      {"fo", {1080}},
      {"fr", {1036, 2060, 3084, 4108, 5132}},
      {"ga", {1084, 2108}},
      {"gl", {1110}},
      {"gu", {1095}},
      {"hi", {1081}},
      {"hr", {1050}},
      {"hu", {1038}},
      {"hy", {1067}},
      {"id", {1057}},
      {"is", {1039}},
      {"it", {1040, 2064}},
      {"iw", {1037}},
      {"ja", {1041}},
      {"ka", {1079}},
      {"kn", {1099}},
      {"ko", {1042}},
      {"la", {1142}},
      {"lt", {1063}},
      {"lv", {1062}},
      {"mk", {1071}},
      {"mr", {1102}},
      {"ms", {1086, 2110}},
      {"mt", {1082}},
      {"nl", {1043, 2067}},
      {"no", {1044, 2068}},
      {"pl", {1045}},
      {"pt", {1046, 2070}},
      {"rm", {1047}},
      {"ro", {1048, 2072}},
      {"ru", {1049, 2073}},
      {"sa", {1103}},
      {"sb", {1070}},
      {"sk", {1051}},
      {"sl", {1060}},
      {"sq", {1052}},
      {"sr", {2074, 3098}},
      {"st", {1072}},
      {"sv", {1053, 2077}},
      {"sw", {1089}},
      {"ta", {1097}},
      {"te", {1098}},
      {"th", {1054}},
      {"tl", {1124}},
      {"tn", {1074}},
      {"tr", {1055}},
      {"ts", {1073}},
      {"tt", {1092}},
      {"uk", {1058}},
      {"ur", {1056}},
      {"uz", {1091, 2115}},
      {"vi", {1066}},
      {"xh", {1076}},
      {"yi", {1085}},
      {"zc", {2052}},
      {"zt", {1028, 3076, 4100, 5124}},
      {"zu", {1077}},
  };
  // Counts the expected pairs found in the table. With the count of coded rows below it catches a
  // row that has a code but is not listed here, which the loop alone would pass over.
  size_t named = 0;
  for (const auto& [code, ids] : expected) {
    for (LCID id : ids) {
      const vx::LocaleRow* r = vx::FindLocale(id);
      // Asserted rather than expected, since the next line reads through the pointer.
      ASSERT_NE(r, nullptr) << id;
      EXPECT_EQ(std::string(r->messageCode), code) << id;
      ++named;
    }
  }
  // Every other row (the English locales and modern-sort Spanish) chooses no block.
  size_t withCode = 0;
  for (const auto& r : vx::LocaleTable())
    if (r.messageCode[0]) ++withCode;
  EXPECT_EQ(withCode, named);
  for (LCID id : {1033u, 2057u, 3081u, 4105u, 3082u, 9225u}) {
    ASSERT_NE(vx::FindLocale(id), nullptr) << id;
    EXPECT_STREQ(vx::FindLocale(id)->messageCode, "") << id;
  }
}

TEST(Locale, TableIsSortedAndUnique) {
  auto t = vx::LocaleTable();
  // Strictly less proves order and uniqueness at once: two equal neighbours fail as surely as two
  // swapped ones.
  for (size_t i = 1; i < t.size(); ++i) EXPECT_LT(t[i - 1].lcid, t[i].lcid) << t[i].lcid;
  EXPECT_EQ(vx::FindLocale(9999), nullptr);
}

TEST(Locale, UserDefaultFromEnvironment) {
  struct Case {
    const char* lcAll;
    const char* lang;
    LCID lcid;
  };
  // Null means the variable is unset. An unknown language falls back to 1033, the encoding after
  // the dot does not change the answer, and a modifier can: sr_RS@latin gives 2074, sr_RS.UTF-8
  // gives 3098.
  const Case cases[] = {
      {nullptr, nullptr, 1033},
      {nullptr, "C", 1033},
      {nullptr, "C.UTF-8", 1033},
      {nullptr, "POSIX", 1033},
      {nullptr, "xx_YY.UTF-8", 1033},
      {nullptr, "fr_FR.UTF-8", 1036},
      {nullptr, "de_CH", 2055},
      {nullptr, "en_GB.ISO-8859-1", 2057},
      {nullptr, "ja_JP.eucJP", 1041},
      {nullptr, "zh_SG.UTF-8", 4100},
      {nullptr, "es_ES.UTF-8", 3082},
      {nullptr, "sr_RS@latin", 2074},
      {nullptr, "sr_RS.UTF-8", 3098},
      {nullptr, "pt", 1046},
      {nullptr, "de_XX.UTF-8", 1031},  // a territory we do not list: the language's first locale
      {nullptr, "iw_IL", 1037},
      {"ru_RU.UTF-8", "fr_FR.UTF-8", 1049},  // LC_ALL wins
      {"", "it_IT", 1040},                    // an empty LC_ALL does not count
  };
  for (const auto& c : cases) {
    ScopedLocaleEnv env(c.lcAll, c.lang);
    // An unset variable prints as a dash, which tells it from an empty one in the message.
    EXPECT_EQ(GetUserDefaultLCID(), c.lcid) << (c.lcAll ? c.lcAll : "-") << " / " << (c.lang ? c.lang : "-");
    EXPECT_EQ(GetUserDefaultLangID(), static_cast<LANGID>(c.lcid));
  }
}

// Asks for the size first, then fetches the text. The size counts the terminator, so "fr-CA" gives
// 6 and the last unit is dropped to leave 5. An item that is validly empty gives size 1 and
// returns "", distinct from the "<error>" of a failed call.
std::u16string Info(LCID lcid, LCTYPE type) {
  int n = GetLocaleInfoW(lcid, type, nullptr, 0);
  if (n <= 0) return u"<error>";
  std::u16string s(static_cast<size_t>(n), u'\0');
  EXPECT_EQ(GetLocaleInfoW(lcid, type, s.data(), n), n);
  s.pop_back();
  return s;
}

TEST(Locale, InfoItems) {
  struct Case {
    LCID lcid;
    LCTYPE type;
    const WCHAR* text;
  };
  // The two flagged or missing values matter: LOCALE_NOUSEROVERRIDE must not disturb the item it
  // is combined with, and 1081 reports page 0 because it has no ANSI page.
  const Case cases[] = {
      {1036, LOCALE_SDECIMAL, u","},
      {1036, LOCALE_STHOUSAND, u"\u00A0"},
      {1033, LOCALE_SDECIMAL, u"."},
      {1033, LOCALE_STHOUSAND | LOCALE_NOUSEROVERRIDE, u","},
      {2055, LOCALE_STHOUSAND, u"'"},
      {1041, LOCALE_IDEFAULTANSICODEPAGE, u"932"},
      {1049, LOCALE_IDEFAULTANSICODEPAGE, u"1251"},
      {1081, LOCALE_IDEFAULTANSICODEPAGE, u"0"},
      {1036, LOCALE_ILANGUAGE, u"040c"},
      {3084, LOCALE_SNAME, u"fr-CA"},
      {3084, LOCALE_SISO639LANGNAME, u"fr"},
      {3084, LOCALE_SISO3166CTRYNAME, u"CA"},
      {2074, LOCALE_SISO3166CTRYNAME, u"CS"},
      {1142, LOCALE_SISO3166CTRYNAME, u""},
      {LOCALE_INVARIANT, LOCALE_SDECIMAL, u"."},
  };
  for (const auto& c : cases) EXPECT_EQ(Info(c.lcid, c.type), c.text) << c.lcid << " " << c.type;
}

TEST(Locale, InfoDefaultsNumbersAndErrors) {
  {
    // The inner block ends this locale before the checks below, which name their locales outright.
    ScopedLocaleEnv env(nullptr, "de_DE.UTF-8");
    EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL), u",");
    EXPECT_EQ(Info(LOCALE_SYSTEM_DEFAULT, LOCALE_SNAME), u"de-DE");
  }
  // The number form fills one DWORD over two units.
  WCHAR buf[4] = {};
  // The result counts 16-bit units, not bytes, so one DWORD is 2.
  ASSERT_EQ(GetLocaleInfoW(1041, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER, buf, 4), 2);
  DWORD page = 0;
  std::memcpy(&page, buf, sizeof page);
  EXPECT_EQ(page, 932u);
  // A decimal separator has no number form, so the flag is refused.
  EXPECT_EQ(GetLocaleInfoW(1041, LOCALE_SDECIMAL | LOCALE_RETURN_NUMBER, buf, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));

  struct Bad {
    LCID lcid;
    LCTYPE type;
    int room;
    DWORD error;
  };
  // The error is not cleared between calls, but neighbouring rows expect different codes, so one
  // left over from the row before cannot pass. Keep that in mind when adding or reordering rows.
  const Bad bad[] = {
      {9999, LOCALE_SDECIMAL, 4, ERROR_INVALID_PARAMETER},
      {1033, 0x7777, 4, ERROR_INVALID_FLAGS},
      {1033, LOCALE_SNAME, 3, ERROR_INSUFFICIENT_BUFFER},  // "en-US" needs 6
      {1033, LOCALE_SNAME, -1, ERROR_INVALID_PARAMETER},
  };
  for (const auto& b : bad) {
    WCHAR out[8] = {u'x'};
    EXPECT_EQ(GetLocaleInfoW(b.lcid, b.type, out, b.room), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(b.error)) << b.lcid << " " << b.type;
  }
}

TEST(Locale, AnsiPageFollowsTheProcessLocale) {
  ScopedLocaleEnv env(nullptr, "C.UTF-8");
  EXPECT_EQ(GetACP(), 1252u);
  WCHAR w[2] = {};
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xC0", 1, w, 2), 1);
  EXPECT_EQ(w[0], u'\u00C0');  // A grave in the Western page

  // The process locale outranks the environment, which still says C.UTF-8. The same byte 0xC0 now
  // decodes through another page.
  vx::SetProcessLocale(1049);
  EXPECT_EQ(GetACP(), 1251u);
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xC0", 1, w, 2), 1);
  EXPECT_EQ(w[0], u'\u0410');  // Cyrillic A

  vx::SetProcessLocale(1041);
  EXPECT_EQ(GetACP(), 932u);
  char out[4] = {};
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u3042", 1, out, 4, nullptr, nullptr), 2);  // hiragana a
  // The length is given because a source of one counted unit yields two bytes and no terminator.
  EXPECT_EQ(std::string(out, 2), "\x82\xA0");

  vx::SetProcessLocale(1081);  // no ANSI page: the host's UTF-8
  EXPECT_EQ(GetACP(), 65001u);

  vx::SetProcessLocale(0);  // back to the user's default, read from the environment
  EXPECT_EQ(vx::GetProcessLocale(), 1033u);
  // Changed after the reset on purpose: the new page shows that the environment is read again at
  // the call and not remembered. LC_ALL is unset here, so LANG decides.
  setenv("LANG", "pl_PL.UTF-8", 1);
  EXPECT_EQ(GetACP(), 1250u);
  EXPECT_EQ(GetThreadLocale(), 1045u);
}

TEST(Locale, LeadBytes) {
  struct Case {
    UINT page;
    BYTE b;
    bool lead;
  };
  // Rows sit on the edges of the lead ranges: in page 932, 0x9F leads and 0xA0 does not.
  // Single-byte pages and UTF-8 have no lead bytes, even for 0xE3, which starts a longer UTF-8
  // sequence.
  const Case cases[] = {
      {932, 0x81, true},  {932, 0x9F, true},  {932, 0xA0, false}, {932, 0xE0, true}, {932, 0xFD, false},
      {936, 0x80, false}, {936, 0x81, true},  {936, 0xFE, true},  {949, 0xB0, true}, {950, 0xFF, false},
      {1252, 0x81, false}, {65001, 0xE3, false}, {932, 0x41, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDBCSLeadByteEx(c.page, c.b) != FALSE, c.lead) << c.page << " " << int(c.b);
  // Needed only from here on: the rows above name their page, while these two calls take it from
  // the locale, 932 for ja_JP.
  ScopedLocaleEnv env(nullptr, "ja_JP.UTF-8");
  EXPECT_TRUE(IsDBCSLeadByte(0x82));
  EXPECT_TRUE(IsDBCSLeadByteEx(CP_ACP, 0x82));
}

}  // namespace

TEST(Locale, BoolNamesOwnBorrowedOrEnglish) {
  struct Case {
    LCID lcid;
    const WCHAR* trueName;
    const WCHAR* falseName;
  };
  const Case cases[] = {
      {1031, u"Wahr", u"Falsch"},       // its own
      {3079, u"Wahr", u"Falsch"},       // de-AT borrows de-DE's
      {1034, u"Verdadero", u"Falso"},   // traditional sort borrows es-ES's
      {1033, u"True", u"False"},        // English has none of its own
      {1049, u"True", u"False"},        // nor does Russian
  };
  for (const auto& c : cases) {
    const vx::LocaleRow* r = vx::FindLocale(c.lcid);
    ASSERT_NE(r, nullptr) << c.lcid;
    const WCHAR* t = nullptr;
    const WCHAR* f = nullptr;
    vx::LocaleBoolNamesOf(*r, &t, &f);
    // Wrapped in strings to compare the text; bare pointers would compare addresses.
    EXPECT_EQ(std::u16string(t), c.trueName) << c.lcid;
    EXPECT_EQ(std::u16string(f), c.falseName) << c.lcid;
  }
}
