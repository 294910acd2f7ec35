/*
 * Keeps locale facts in one constant table and answers Windows-style locale queries from it. Host
 * names from the environment are parsed into an LCID, an LCID is turned into a row by binary
 * search, and the public functions read the fields of that row. A row without date facts or truth
 * words borrows them from its language, so it can leave them out. The process locale is one atomic
 * in which 0 stands for the user's default, and that default is worked out from LC_ALL and LANG
 * with a cache per thread. Code page queries follow the process locale, while GetLocaleInfoW
 * follows the LCID passed to it.
 */
#include "platform/kernel/Locale.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/base/Utf16.h"
#include "platform/kernel/DateFormat.h"

namespace vx {

namespace {

// Separators written out once so the rows stay readable.
constexpr const WCHAR* kDot = u".";
constexpr const WCHAR* kComma = u",";
constexpr const WCHAR* kSpace = u"\u00A0";  // the no-break space the locales group digits with
constexpr const WCHAR* kApos = u"'";

// Date and time facts, referenced by the rows below. English names serve the
// English locales and the invariant culture.
#define VX_ENGLISH_NAMES                                                                                       \
  {u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday", u"Sunday"},                     \
      {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"},                                              \
      {u"January", u"February", u"March", u"April", u"May", u"June", u"July", u"August", u"September",       \
       u"October", u"November", u"December"},                                                                \
      {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"}
// No table row points here; LocaleDateTimeOf returns it when no row of the language has date
// facts, as for ja-JP. In each of these constants the day names start with Monday and the months
// with January, so code that indexes them must count the same way.
constexpr LocaleDateTime kDatesInvariant{
    u"/", u":", u"MM/dd/yyyy", u"dddd, dd MMMM yyyy", u"HH:mm:ss", u"AM", u"PM", VX_ENGLISH_NAMES};
// Row 1033 is the first English row, so English rows without facts of their own, such as en-AU and
// en-CA, get these month-first pictures, not the British ones.
constexpr LocaleDateTime kDatesEnUS{
    u"/", u":", u"M/d/yyyy", u"dddd, MMMM dd, yyyy", u"h:mm:ss tt", u"AM", u"PM", VX_ENGLISH_NAMES};
constexpr LocaleDateTime kDatesEnGB{
    u"/", u":", u"dd/MM/yyyy", u"dd MMMM yyyy", u"HH:mm:ss", u"AM", u"PM", VX_ENGLISH_NAMES};
#undef VX_ENGLISH_NAMES
// The AM and PM texts are empty here and in the other constants whose time picture is 24-hour with
// no tt part. The German rows without their own facts (de-CH, de-AT, de-LU, de-LI) borrow this
// one.
constexpr LocaleDateTime kDatesDeDE{
    u".", u":", u"dd.MM.yyyy", u"dddd, d. MMMM yyyy", u"HH:mm:ss", u"", u"",
    {u"Montag", u"Dienstag", u"Mittwoch", u"Donnerstag", u"Freitag", u"Samstag", u"Sonntag"},
    {u"Mo", u"Di", u"Mi", u"Do", u"Fr", u"Sa", u"So"},
    {u"Januar", u"Februar", u"M\u00E4rz", u"April", u"Mai", u"Juni", u"Juli", u"August", u"September", u"Oktober",
     u"November", u"Dezember"},
    {u"Jan", u"Feb", u"M\u00E4r", u"Apr", u"Mai", u"Jun", u"Jul", u"Aug", u"Sep", u"Okt", u"Nov", u"Dez"}};
constexpr LocaleDateTime kDatesFrFR{
    u"/", u":", u"dd/MM/yyyy", u"dddd d MMMM yyyy", u"HH:mm:ss", u"", u"",
    {u"lundi", u"mardi", u"mercredi", u"jeudi", u"vendredi", u"samedi", u"dimanche"},
    {u"lun.", u"mar.", u"mer.", u"jeu.", u"ven.", u"sam.", u"dim."},
    {u"janvier", u"f\u00E9vrier", u"mars", u"avril", u"mai", u"juin", u"juillet", u"ao\u00FBt", u"septembre",
     u"octobre", u"novembre", u"d\u00E9cembre"},
    {u"janv.", u"f\u00E9vr.", u"mars", u"avr.", u"mai", u"juin", u"juil.", u"ao\u00FBt", u"sept.", u"oct.", u"nov.",
     u"d\u00E9c."}};
constexpr LocaleDateTime kDatesItIT{
    u"/", u":", u"dd/MM/yyyy", u"dddd d MMMM yyyy", u"HH:mm:ss", u"", u"",
    {u"luned\u00EC", u"marted\u00EC", u"mercoled\u00EC", u"gioved\u00EC", u"venerd\u00EC", u"sabato", u"domenica"},
    {u"lun", u"mar", u"mer", u"gio", u"ven", u"sab", u"dom"},
    {u"gennaio", u"febbraio", u"marzo", u"aprile", u"maggio", u"giugno", u"luglio", u"agosto", u"settembre",
     u"ottobre", u"novembre", u"dicembre"},
    {u"gen", u"feb", u"mar", u"apr", u"mag", u"giu", u"lug", u"ago", u"set", u"ott", u"nov", u"dic"}};
constexpr LocaleDateTime kDatesNlNL{
    u"-", u":", u"d-M-yyyy", u"dddd d MMMM yyyy", u"H:mm:ss", u"", u"",
    {u"maandag", u"dinsdag", u"woensdag", u"donderdag", u"vrijdag", u"zaterdag", u"zondag"},
    {u"ma", u"di", u"wo", u"do", u"vr", u"za", u"zo"},
    {u"januari", u"februari", u"maart", u"april", u"mei", u"juni", u"juli", u"augustus", u"september", u"oktober",
     u"november", u"december"},
    {u"jan", u"feb", u"mrt", u"apr", u"mei", u"jun", u"jul", u"aug", u"sep", u"okt", u"nov", u"dec"}};
// The single quotes in the long date mark literal text. Without them the d of "den" would be read
// as a day field; with them 5 March 2024 is pictured as "den 5 mars 2024".
constexpr LocaleDateTime kDatesSvSE{
    u"-", u":", u"yyyy-MM-dd", u"'den 'd MMMM yyyy", u"HH:mm:ss", u"", u"",
    {u"m\u00E5ndag", u"tisdag", u"onsdag", u"torsdag", u"fredag", u"l\u00F6rdag", u"s\u00F6ndag"},
    {u"m\u00E5", u"ti", u"on", u"to", u"fr", u"l\u00F6", u"s\u00F6"},
    {u"januari", u"februari", u"mars", u"april", u"maj", u"juni", u"juli", u"augusti", u"september", u"oktober",
     u"november", u"december"},
    {u"jan", u"feb", u"mar", u"apr", u"maj", u"jun", u"jul", u"aug", u"sep", u"okt", u"nov", u"dec"}};
// Attached to row 3082, yet it also serves 1034 and the Latin American rows, because borrowing
// goes by language and this is the only Spanish row with date facts. The quoted " de " parts are
// literal, as in the Swedish picture.
constexpr LocaleDateTime kDatesEsES{
    u"/", u":", u"dd/MM/yyyy", u"dddd, d' de 'MMMM' de 'yyyy", u"H:mm:ss", u"", u"",
    {u"lunes", u"martes", u"mi\u00E9rcoles", u"jueves", u"viernes", u"s\u00E1bado", u"domingo"},
    {u"lun.", u"mar.", u"mi\u00E9.", u"jue.", u"vie.", u"s\u00E1b.", u"dom."},
    {u"enero", u"febrero", u"marzo", u"abril", u"mayo", u"junio", u"julio", u"agosto", u"septiembre", u"octubre",
     u"noviembre", u"diciembre"},
    {u"ene.", u"feb.", u"mar.", u"abr.", u"may.", u"jun.", u"jul.", u"ago.", u"sep.", u"oct.", u"nov.", u"dic."}};

// Ascending by LCID (checked by the tests). Where two rows share a host name the
// first one is the default for that name.
constexpr LocaleRow kLocales[] = {
    {1025, "ar_SA", u"ar-SA", "ar", kDot, kComma, 1256, 720},
    {1026, "bg_BG", u"bg-BG", "bg", kComma, kSpace, 1251, 866},
    {1027, "ca_ES", u"ca-ES", "ca", kComma, kDot, 1252, 850},
    {1028, "zh_TW", u"zh-TW", "zt", kDot, kComma, 950, 950},
    {1029, "cs_CZ", u"cs-CZ", "cs", kComma, kSpace, 1250, 852},
    {1030, "da_DK", u"da-DK", "da", kComma, kDot, 1252, 850},
    {1031, "de_DE", u"de-DE", "de", kComma, kDot, 1252, 850, &kDatesDeDE, u"Wahr", u"Falsch"},
    {1032, "el_GR", u"el-GR", "el", kComma, kDot, 1253, 737},
    {1033, "en_US", u"en-US", "", kDot, kComma, 1252, 437, &kDatesEnUS},
    {1034, "es_ES@traditional", u"es-ES_tradnl", "es", kComma, kDot, 1252, 850},
    {1035, "fi_FI", u"fi-FI", "fi", kComma, kSpace, 1252, 850},
    {1036, "fr_FR", u"fr-FR", "fr", kComma, kSpace, 1252, 850, &kDatesFrFR, u"Vrai", u"Faux"},
    {1037, "he_IL", u"he-IL", "iw", kDot, kComma, 1255, 862},
    {1038, "hu_HU", u"hu-HU", "hu", kComma, kSpace, 1250, 852},
    {1039, "is_IS", u"is-IS", "is", kComma, kDot, 1252, 850},
    {1040, "it_IT", u"it-IT", "it", kComma, kDot, 1252, 850, &kDatesItIT, u"Vero", u"Falso"},
    {1041, "ja_JP", u"ja-JP", "ja", kDot, kComma, 932, 932},
    {1042, "ko_KR", u"ko-KR", "ko", kDot, kComma, 949, 949},
    {1043, "nl_NL", u"nl-NL", "nl", kComma, kDot, 1252, 850, &kDatesNlNL, u"Waar", u"Onwaar"},
    {1044, "nb_NO", u"nb-NO", "no", kComma, kSpace, 1252, 850},
    {1045, "pl_PL", u"pl-PL", "pl", kComma, kSpace, 1250, 852},
    {1046, "pt_BR", u"pt-BR", "pt", kComma, kDot, 1252, 850},
    {1047, "rm_CH", u"rm-CH", "rm", kDot, kApos, 1252, 850},
    {1048, "ro_RO", u"ro-RO", "ro", kComma, kDot, 1250, 852},
    {1049, "ru_RU", u"ru-RU", "ru", kComma, kSpace, 1251, 866},
    {1050, "hr_HR", u"hr-HR", "hr", kComma, kDot, 1250, 852},
    {1051, "sk_SK", u"sk-SK", "sk", kComma, kSpace, 1250, 852},
    {1052, "sq_AL", u"sq-AL", "sq", kComma, kSpace, 1250, 852},
    {1053, "sv_SE", u"sv-SE", "sv", kComma, kSpace, 1252, 850, &kDatesSvSE, u"Sant", u"Falskt"},
    {1054, "th_TH", u"th-TH", "th", kDot, kComma, 874, 874},
    {1055, "tr_TR", u"tr-TR", "tr", kComma, kDot, 1254, 857},
    {1056, "ur_PK", u"ur-PK", "ur", kDot, kComma, 1256, 720},
    {1057, "id_ID", u"id-ID", "id", kComma, kDot, 1252, 850},
    {1058, "uk_UA", u"uk-UA", "uk", kComma, kSpace, 1251, 866},
    {1059, "be_BY", u"be-BY", "be", kComma, kSpace, 1251, 866},
    {1060, "sl_SI", u"sl-SI", "sl", kComma, kDot, 1250, 852},
    {1061, "et_EE", u"et-EE", "et", kComma, kSpace, 1257, 775},
    {1062, "lv_LV", u"lv-LV", "lv", kComma, kSpace, 1257, 775},
    {1063, "lt_LT", u"lt-LT", "lt", kComma, kDot, 1257, 775},
    {1065, "fa_IR", u"fa-IR", "fa", kDot, kComma, 1256, 720},
    {1066, "vi_VN", u"vi-VN", "vi", kComma, kDot, 1258, 1258},
    {1067, "hy_AM", u"hy-AM", "hy", kDot, kComma, 0, 1},
    {1068, "az_AZ", u"az-Latn-AZ", "az", kComma, kSpace, 1254, 857},
    {1069, "eu_ES", u"eu-ES", "eu", kComma, kDot, 1252, 850},
    {1070, "hsb_DE", u"hsb-DE", "sb", kComma, kDot, 1252, 850},
    {1071, "mk_MK", u"mk-MK", "mk", kComma, kDot, 1251, 866},
    {1072, "st_ZA", u"st-ZA", "st", kDot, kComma, 1252, 850},
    {1073, "ts_ZA", u"ts-ZA", "ts", kDot, kComma, 1252, 850},
    {1074, "tn_ZA", u"tn-ZA", "tn", kDot, kComma, 1252, 850},
    {1076, "xh_ZA", u"xh-ZA", "xh", kDot, kComma, 1252, 850},
    {1077, "zu_ZA", u"zu-ZA", "zu", kDot, kComma, 1252, 850},
    {1078, "af_ZA", u"af-ZA", "af", kComma, kSpace, 1252, 850},
    {1079, "ka_GE", u"ka-GE", "ka", kComma, kSpace, 0, 1},
    {1080, "fo_FO", u"fo-FO", "fo", kComma, kDot, 1252, 850},
    {1081, "hi_IN", u"hi-IN", "hi", kDot, kComma, 0, 1},
    {1082, "mt_MT", u"mt-MT", "mt", kDot, kComma, 0, 1},
    {1084, "gd_GB", u"gd-GB", "ga", kDot, kComma, 1252, 850},
    {1085, "yi_US", u"yi-Hebr", "yi", kDot, kComma, 1255, 862},
    {1086, "ms_MY", u"ms-MY", "ms", kDot, kComma, 1252, 850},
    {1089, "sw_KE", u"sw-KE", "sw", kDot, kComma, 1252, 437},
    {1091, "uz_UZ", u"uz-Latn-UZ", "uz", kComma, kSpace, 1254, 857},
    {1092, "tt_RU", u"tt-RU", "tt", kComma, kSpace, 1251, 866},
    {1093, "bn_IN", u"bn-IN", "bn", kDot, kComma, 0, 1},
    {1095, "gu_IN", u"gu-IN", "gu", kDot, kComma, 0, 1},
    {1097, "ta_IN", u"ta-IN", "ta", kDot, kComma, 0, 1},
    {1098, "te_IN", u"te-IN", "te", kDot, kComma, 0, 1},
    {1099, "kn_IN", u"kn-IN", "kn", kDot, kComma, 0, 1},
    {1102, "mr_IN", u"mr-IN", "mr", kDot, kComma, 0, 1},
    {1103, "sa_IN", u"sa-IN", "sa", kDot, kComma, 0, 1},
    {1106, "cy_GB", u"cy-GB", "cy", kDot, kComma, 1252, 850},
    {1110, "gl_ES", u"gl-ES", "gl", kComma, kDot, 1252, 850},
    {1124, "fil_PH", u"fil-PH", "tl", kDot, kComma, 1252, 437},
    {1142, "la", u"la", "la", kDot, kComma, 1252, 850},
    {2049, "ar_IQ", u"ar-IQ", "ar", kDot, kComma, 1256, 720},
    {2052, "zh_CN", u"zh-CN", "zc", kDot, kComma, 936, 936},
    {2055, "de_CH", u"de-CH", "de", kDot, kApos, 1252, 850},
    {2057, "en_GB", u"en-GB", "", kDot, kComma, 1252, 850, &kDatesEnGB},
    {2058, "es_MX", u"es-MX", "es", kDot, kComma, 1252, 850},
    {2060, "fr_BE", u"fr-BE", "fr", kComma, kDot, 1252, 850},
    {2064, "it_CH", u"it-CH", "it", kDot, kApos, 1252, 850},
    {2067, "nl_BE", u"nl-BE", "nl", kComma, kDot, 1252, 850},
    {2068, "nn_NO", u"nn-NO", "no", kComma, kSpace, 1252, 850},
    {2070, "pt_PT", u"pt-PT", "pt", kComma, kSpace, 1252, 850},
    {2072, "ro_MD", u"ro-MD", "ro", kComma, kDot, 1250, 852},
    {2073, "ru_MD", u"ru-MD", "ru", kComma, kSpace, 1251, 866},
    {2074, "sr_RS@latin", u"sr-Latn-CS", "sr", kComma, kDot, 1250, 852},
    {2077, "sv_FI", u"sv-FI", "sv", kComma, kSpace, 1252, 850},
    {2092, "az_AZ@cyrillic", u"az-Cyrl-AZ", "az", kComma, kSpace, 1251, 866},
    {2108, "ga_IE", u"ga-IE", "ga", kDot, kComma, 1252, 850},
    {2110, "ms_BN", u"ms-BN", "ms", kComma, kDot, 1252, 850},
    {2115, "uz_UZ@cyrillic", u"uz-Cyrl-UZ", "uz", kComma, kSpace, 1251, 866},
    {2117, "bn_BD", u"bn-BD", "bn", kDot, kComma, 0, 1},
    {3073, "ar_EG", u"ar-EG", "ar", kDot, kComma, 1256, 720},
    {3076, "zh_HK", u"zh-HK", "zt", kDot, kComma, 950, 950},
    {3079, "de_AT", u"de-AT", "de", kComma, kSpace, 1252, 850},
    {3081, "en_AU", u"en-AU", "", kDot, kComma, 1252, 850},
    {3082, "es_ES", u"es-ES", "", kComma, kDot, 1252, 850, &kDatesEsES, u"Verdadero", u"Falso"},
    {3084, "fr_CA", u"fr-CA", "fr", kComma, kSpace, 1252, 850},
    {3098, "sr_RS", u"sr-Cyrl-CS", "sr", kComma, kDot, 1251, 855},
    {4097, "ar_LY", u"ar-LY", "ar", kComma, kDot, 1256, 720},
    {4100, "zh_SG", u"zh-SG", "zt", kDot, kComma, 936, 936},
    {4103, "de_LU", u"de-LU", "de", kComma, kDot, 1252, 850},
    {4105, "en_CA", u"en-CA", "", kDot, kComma, 1252, 850},
    {4106, "es_GT", u"es-GT", "es", kDot, kComma, 1252, 850},
    {4108, "fr_CH", u"fr-CH", "fr", kDot, kApos, 1252, 850},
    {5121, "ar_DZ", u"ar-DZ", "ar", kComma, kDot, 1256, 720},
    {5124, "zh_MO", u"zh-MO", "zt", kDot, kComma, 950, 950},
    {5127, "de_LI", u"de-LI", "de", kDot, kApos, 1252, 850},
    {5129, "en_NZ", u"en-NZ", "", kDot, kComma, 1252, 850},
    {5130, "es_CR", u"es-CR", "es", kComma, kSpace, 1252, 850},
    {5132, "fr_LU", u"fr-LU", "fr", kComma, kDot, 1252, 850},
    {6145, "ar_MA", u"ar-MA", "ar", kComma, kDot, 1256, 720},
    {6153, "en_IE", u"en-IE", "", kDot, kComma, 1252, 850},
    {6154, "es_PA", u"es-PA", "es", kDot, kComma, 1252, 850},
    {7169, "ar_TN", u"ar-TN", "ar", kComma, kDot, 1256, 720},
    {7177, "en_ZA", u"en-ZA", "", kDot, kComma, 1252, 437},
    {7178, "es_DO", u"es-DO", "es", kDot, kComma, 1252, 850},
    {8193, "ar_OM", u"ar-OM", "ar", kDot, kComma, 1256, 720},
    {8201, "en_JM", u"en-JM", "", kDot, kComma, 1252, 850},
    {8202, "es_VE", u"es-VE", "es", kComma, kDot, 1252, 850},
    {9217, "ar_YE", u"ar-YE", "ar", kDot, kComma, 1256, 720},
    {9225, "en_AG", u"en-029", "", kDot, kComma, 1252, 850},
    {9226, "es_CO", u"es-CO", "es", kComma, kDot, 1252, 850},
    {10241, "ar_SY", u"ar-SY", "ar", kDot, kComma, 1256, 720},
    {10249, "en_BZ", u"en-BZ", "", kDot, kComma, 1252, 850},
    {10250, "es_PE", u"es-PE", "es", kDot, kComma, 1252, 850},
    {11265, "ar_JO", u"ar-JO", "ar", kDot, kComma, 1256, 720},
    {11273, "en_TT", u"en-TT", "", kDot, kComma, 1252, 850},
    {11274, "es_AR", u"es-AR", "es", kComma, kDot, 1252, 850},
    {12289, "ar_LB", u"ar-LB", "ar", kDot, kComma, 1256, 720},
    {12297, "en_ZW", u"en-ZW", "", kDot, kComma, 1252, 437},
    {12298, "es_EC", u"es-EC", "es", kComma, kDot, 1252, 850},
    {13313, "ar_KW", u"ar-KW", "ar", kDot, kComma, 1256, 720},
    {13321, "en_PH", u"en-PH", "", kDot, kComma, 1252, 437},
    {13322, "es_CL", u"es-CL", "es", kComma, kDot, 1252, 850},
    {14337, "ar_AE", u"ar-AE", "ar", kDot, kComma, 1256, 720},
    {14346, "es_UY", u"es-UY", "es", kComma, kDot, 1252, 850},
    {15361, "ar_BH", u"ar-BH", "ar", kDot, kComma, 1256, 720},
    {15370, "es_PY", u"es-PY", "es", kComma, kDot, 1252, 850},
    {16385, "ar_QA", u"ar-QA", "ar", kDot, kComma, 1256, 720},
    {16393, "en_IN", u"en-IN", "", kDot, kComma, 1252, 437},
    {16394, "es_BO", u"es-BO", "es", kComma, kDot, 1252, 850},
    {17417, "en_MY", u"en-MY", "", kDot, kComma, 1252, 437},
    {17418, "es_SV", u"es-SV", "es", kDot, kComma, 1252, 850},
    {18441, "en_SG", u"en-SG", "", kDot, kComma, 1252, 437},
    {18442, "es_HN", u"es-HN", "es", kDot, kComma, 1252, 850},
    {19466, "es_NI", u"es-NI", "es", kDot, kComma, 1252, 850},
    {20490, "es_PR", u"es-PR", "es", kDot, kComma, 1252, 850},
};

// Must stay an LCID that has a row, since FindLocale reads LOCALE_INVARIANT through it.
constexpr LCID kEnglishUS = 1033;

// Host names that older systems still use for a language, mapped to ours.
struct Alias {
  // The language part alone, compared exactly, so upper-case spellings do not match.
  const char* from;
  const char* to;
};
// These concern host names only. The table's message codes still use "iw", "tl" and "no" for the
// same languages and are not translated here. No target is itself a source, so one pass over the
// list is enough and its order does not matter.
constexpr Alias kLanguageAliases[] = {{"iw", "he"}, {"tl", "fil"}, {"no", "nb"}, {"in", "id"}};

// 0 means that no process locale was chosen. It is resolved on each read and not stored, so until
// SetProcessLocale is called with another value the process follows changes in the environment.
std::atomic<LCID> g_processLocale{0};

// A binary search, so it relies on the ascending order of kLocales; a row added out of order could
// make itself or others unfindable.
const LocaleRow* FindExact(LCID lcid) {
  auto it = std::lower_bound(std::begin(kLocales), std::end(kLocales), lcid,
                             [](const LocaleRow& r, LCID id) { return r.lcid < id; });
  // lower_bound gives the first row not below the LCID, which may be a different one: 1064 has no
  // row and lands on 1065, so the equality test turns it into null. The end test must come first,
  // because an LCID above 20490 yields the end iterator.
  return (it != std::end(kLocales) && it->lcid == lcid) ? &*it : nullptr;
}

}  // namespace

// The span views constant storage that lives as long as the program, so pointers to its rows may
// be kept.
std::span<const LocaleRow> LocaleTable() { return kLocales; }

namespace {

// Whether a row's host name is lang[_territory][modifier], compared in place so
// that a look-up builds no string per row.
bool HostNameIs(const char* rowName, std::string_view lang, std::string_view territory, std::string_view modifier) {
  std::string_view row(rowName);
  // A prefix is not yet a match: "fi" also starts "fil_PH", but the "l_PH" left over fails both
  // the underscore test and the final comparison.
  if (!row.starts_with(lang)) return false;
  row.remove_prefix(lang.size());
  // With no territory the row's own territory is left in place, so "de" does not match "de_DE"
  // here. LcidFromHostName handles such names in its last loop.
  if (!territory.empty()) {
    if (row.empty() || row.front() != '_') return false;
    row.remove_prefix(1);
    if (!row.starts_with(territory)) return false;
    row.remove_prefix(territory.size());
  }
  // The modifier includes its '@', and whatever is left of the row must equal it. "sr_RS" without
  // a modifier therefore does not match the row "sr_RS@latin", which leaves "@latin".
  return row == modifier;
}

}  // namespace

// Cuts the name into language, territory and modifier, then tries ever looser matches: all three
// parts, then without the modifier, then the language alone. Comparison is case-sensitive.
LCID LcidFromHostName(const char* hostName) {
  if (!hostName || !*hostName) return 0;
  std::string_view s(hostName);
  // "ll_TT.codeset@modifier": the codeset says nothing about the locale.
  std::string_view modifier;
  // The modifier is cut off before the codeset because it comes after it. Cutting at the dot first
  // would lose "@latin" from "sr_RS.UTF-8@latin".
  if (auto at = s.find('@'); at != std::string_view::npos) {
    modifier = s.substr(at);
    s = s.substr(0, at);
  }
  if (auto dot = s.find('.'); dot != std::string_view::npos) s = s.substr(0, dot);
  // "C" and "POSIX" (with any codeset, as in "C.UTF-8") name no language.
  if (s == "C" || s == "POSIX") return 0;
  auto underscore = s.find('_');
  // Without an underscore the position is npos, and substr then takes the whole string, so "pt" is
  // all language.
  std::string_view lang = s.substr(0, underscore);
  std::string_view territory = underscore == std::string_view::npos ? std::string_view() : s.substr(underscore + 1);
  // Runs before any comparison, since the table holds only the newer codes: "iw_IL" becomes he
  // with territory IL and finds 1037.
  for (const auto& a : kLanguageAliases)
    if (lang == a.from) lang = a.to;
  // The second pass drops the modifier, so "de_DE@euro" misses first and then finds "de_DE"
  // (1031). The order matters: with the empty modifier first, "sr_RS@latin" would give 3098 and
  // not 2074.
  for (std::string_view mod : {modifier, std::string_view()}) {
    for (const auto& r : kLocales)
      if (HostNameIs(r.hostName, lang, territory, mod)) return r.lcid;
  }
  // A language alone (or with a territory we do not list): its first locale.
  for (const auto& r : kLocales) {
    // The host name is cut at the territory or the modifier, whichever comes first, and compared
    // whole, so "fi" cannot pick up "fil". "pt" gives 1046 and "de_BE" gives 1031, the lowest
    // LCIDs of their languages.
    std::string_view rl(r.hostName);
    rl = rl.substr(0, rl.find_first_of("_@"));
    if (rl == lang) return r.lcid;
  }
  return 0;
}

namespace {

// A locale without a fact of its own borrows it from the first row of its
// language that has it (de-AT from de-DE); null when none has it.
template <class Has>
const LocaleRow* OwnOrLanguageRow(const LocaleRow& row, Has has) {
  // The row itself goes first; otherwise en-GB would get the facts of en-US, which comes earlier
  // in the table.
  if (has(row)) return &row;
  // The language is the low ten bits of the LCID: 3079 (de-AT) and 1031 (de-DE) both give 7. The
  // scan runs in table order, so the lowest LCID with the fact is the lender.
  for (const auto& r : kLocales)
    if (has(r) && PRIMARYLANGID(r.lcid) == PRIMARYLANGID(row.lcid)) return &r;
  return nullptr;
}

}  // namespace

// The returned reference points at a constant of static lifetime, so callers may hold on to it.
const LocaleDateTime& LocaleDateTimeOf(const LocaleRow& row) {
  // The test guarantees that a row returned here has a non-null dateTime, which the dereference
  // below relies on.
  const LocaleRow* r = OwnOrLanguageRow(row, [](const LocaleRow& x) { return x.dateTime != nullptr; });
  return r ? *r->dateTime : kDatesInvariant;
}

void LocaleBoolNamesOf(const LocaleRow& row, const WCHAR** trueName, const WCHAR** falseName) {
  // Both words are required of one row, so a pair is never mixed from two. de-CH gets "Wahr" and
  // "Falsch" from 1031; the English rows have no words and end at the fallback. Both output
  // pointers are written unconditionally and must not be null.
  const LocaleRow* r = OwnOrLanguageRow(row, [](const LocaleRow& x) { return x.trueName && x.falseName; });
  *trueName = r ? r->trueName : u"True";
  *falseName = r ? r->falseName : u"False";
}

// Turns the special identifiers into real ones before searching, because none of them has a row.
const LocaleRow* FindLocale(LCID lcid) {
  // The user's default is an LCID from the table or 1033, so these three values find a row. The
  // last step keeps only the low 16 bits: 0x00010407 becomes 0x0407, which is 1031.
  if (lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT || lcid == LOCALE_NEUTRAL)
    lcid = GetUserDefaultLCID();
  else if (lcid == LOCALE_INVARIANT)
    lcid = kEnglishUS;
  // A locale asked for with a sort id other than the default is the same locale.
  return FindExact(LANGIDFROMLCID(lcid));
}

// The value is stored unchecked. An LCID without a row shows up later, when GetACP and GetOEMCP
// use their fallback pages.
void SetProcessLocale(LCID lcid) { g_processLocale.store(lcid); }

LCID GetProcessLocale() {
  // Loaded once into a local, so the test and the returned value agree even if another thread sets
  // the locale in between.
  LCID l = g_processLocale.load();
  return l ? l : GetUserDefaultLCID();
}

}  // namespace vx

// A non-empty LC_ALL decides alone: with LC_ALL "C" and LANG "de_DE" the answer is 1033, because
// LANG is read only when LC_ALL is unset or empty.
LCID GetUserDefaultLCID() {
  // The environment is read each time (tests and children change it), but it is
  // parsed again only when its text changed: argument conversions ask for the
  // user locale on every call.
  struct Resolved {
    // False until the first call has filled in the other fields.
    bool valid = false;
    // Copies of the two texts the result was computed from. The pointers getenv returns cannot be
    // kept for this, as later changes to the environment may alter what they point to.
    std::string lcAll, lang;
    LCID lcid = 1033;
  };
  // One cache per thread, so no lock is needed; each thread parses the names once for itself.
  thread_local Resolved last;
  const char* lcAll = std::getenv("LC_ALL");
  const char* lang = std::getenv("LANG");
  // An unset variable and an empty one both become "", and are treated alike from here on.
  std::string_view a = lcAll ? lcAll : "", l = lang ? lang : "";
  // Both texts must be unchanged, although only one of them decides the result.
  if (last.valid && last.lcAll == a && last.lang == l) return last.lcid;
  LCID id = 0;
  // The original pointers are passed on, and neither can be null here, because a null one was
  // replaced by an empty view.
  if (!a.empty())
    id = vx::LcidFromHostName(lcAll);
  else if (!l.empty())
    id = vx::LcidFromHostName(lang);
  last.lcAll.assign(a);
  last.lang.assign(l);
  last.lcid = id ? id : 1033;  // "C", "POSIX" and unknown names read as English (US)
  last.valid = true;
  return last.lcid;
}

LCID GetSystemDefaultLCID() { return GetUserDefaultLCID(); }
LANGID GetUserDefaultLangID() { return LANGIDFROMLCID(GetUserDefaultLCID()); }
LANGID GetSystemDefaultLangID() { return LANGIDFROMLCID(GetSystemDefaultLCID()); }
// There is no locale per thread; every thread sees the process-wide one.
LCID GetThreadLocale() { return vx::GetProcessLocale(); }

UINT GetACP() {
  const vx::LocaleRow* r = vx::FindLocale(vx::GetProcessLocale());
  // Reached only when SetProcessLocale was given an LCID that has no row.
  if (!r) return 1252;
  // A table value of 0 means Unicode only, as for hi-IN, and is answered with UTF-8. The result is
  // therefore never 0, which IsDBCSLeadByteEx needs when it resolves page 0.
  return r->ansiCodePage ? r->ansiCodePage : 65001;
}

UINT GetOEMCP() {
  const vx::LocaleRow* r = vx::FindLocale(vx::GetProcessLocale());
  if (!r) return 437;
  // The Unicode-only rows carry 1 in this column, not 0, so the test differs from the one in
  // GetACP.
  return r->oemCodePage == 1 ? 65001 : r->oemCodePage;
}

// Looks at the byte value alone. Many trail bytes fall in the same ranges, so callers must step
// through a text from its start and cannot probe a byte in the middle.
BOOL IsDBCSLeadByteEx(UINT codePage, BYTE c) {
  if (codePage == 0) codePage = GetACP();
  switch (codePage) {
    case 932:
      // The gap between the two ranges holds the single-byte half-width katakana (0xA1 to 0xDF).
      // Treating those as lead bytes would swallow the character after them.
      return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    case 936:
    case 949:
    case 950:
      return c >= 0x81 && c <= 0xFE;
    default:
      // UTF-8 (65001) ends here too: its multi-byte sequences are not lead and trail pairs.
      return FALSE;
  }
}

BOOL IsDBCSLeadByte(BYTE c) { return IsDBCSLeadByteEx(GetACP(), c); }

// Works in two stages: the switch produces the item as text, and for some items as a number too,
// then the tail checks the size and copies one of the two forms. Nothing is written to lcData
// before its size has been checked.
int GetLocaleInfoW(LCID locale, LCTYPE lcType, LPWSTR lcData, int cchData) {
  // A null buffer is allowed only together with size 0, the form that asks for the needed size.
  if (cchData < 0 || (cchData > 0 && !lcData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const vx::LocaleRow* r = vx::FindLocale(locale);
  if (!r) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  bool asNumber = (lcType & LOCALE_RETURN_NUMBER) != 0;
  // The flag bits must be removed before the switch, which compares whole item values. Of the
  // three, only LOCALE_RETURN_NUMBER changes the answer.
  LCTYPE item = lcType & ~(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP | LOCALE_RETURN_NUMBER);

  std::u16string text;
  // Set only by the items that also have a number; the others refuse LOCALE_RETURN_NUMBER further
  // down.
  bool numeric = false;
  DWORD number = 0;
  switch (item) {
    case LOCALE_ILANGUAGE: {
      numeric = true;
      number = LANGIDFROMLCID(r->lcid);
      char hex[8];
      // Four digits with leading zeros: 1036 gives "040c". The value has 16 bits, so it never
      // needs more than four digits and the buffer is large enough.
      std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(number));
      text = Utf8ToUtf16(hex);
      break;
    }
    case LOCALE_IDEFAULTANSICODEPAGE:
    case LOCALE_IDEFAULTCODEPAGE:
      numeric = true;
      // The raw table values are reported, so a Unicode-only locale gives 0 for ANSI and 1 for
      // OEM, where GetACP and GetOEMCP would say 65001.
      number = item == LOCALE_IDEFAULTANSICODEPAGE ? r->ansiCodePage : r->oemCodePage;
      text = Utf8ToUtf16(std::to_string(number));
      break;
    case LOCALE_SDECIMAL:
      text = r->decimalSeparator;
      break;
    case LOCALE_STHOUSAND:
      text = r->thousandSeparator;
      break;
    case LOCALE_SNAME:
      text = r->name;
      break;
    case LOCALE_SISO639LANGNAME:
      text = r->name;
      // "fil-PH" becomes "fil". A name without a dash, such as "la", makes find return npos; min
      // turns that into the length, and erase then removes nothing. Passing npos straight to erase
      // would throw.
      text.erase(std::min(text.size(), text.find(u'-')));
      break;
    case LOCALE_SISO3166CTRYNAME: {
      text = r->name;
      // Searched from the end because a script may stand in the middle: "sr-Latn-CS" gives "CS".
      // "la" has no dash and gives an empty text, which counts as success and returns 1 for the
      // NUL.
      auto dash = text.rfind(u'-');
      text = dash == std::u16string::npos ? u"" : text.substr(dash + 1);
      break;
    }
    default:
      // Items not handled above are offered to the date and time code, which fills text. Its false
      // result is what marks an item as unknown.
      if (!vx::LocaleDateTimeItem(*r, item, text)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
      }
      break;
  }

  if (asNumber) {
    if (!numeric) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    // A DWORD of four bytes takes two WCHAR units. Sizes are counted in units here too, not in
    // bytes.
    constexpr int kUnits = sizeof(DWORD) / sizeof(WCHAR);
    if (cchData == 0) return kUnits;
    if (cchData < kUnits) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    // Copied as bytes because lcData is only guaranteed the alignment of a WCHAR.
    std::memcpy(lcData, &number, sizeof number);
    return kUnits;
  }
  // The count includes the NUL, so "fr-FR" needs 6 units. The same value answers a size query and
  // is returned after a successful copy.
  int need = static_cast<int>(text.size()) + 1;
  if (cchData == 0) return need;
  if (cchData < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lcData, text.c_str(), static_cast<size_t>(need) * sizeof(WCHAR));
  return need;
}
