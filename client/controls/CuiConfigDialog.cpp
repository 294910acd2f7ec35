/*
 * Shows and edits the client's settings as a tree of pages drawn in one child window. BuildPages
 * reads four records into memory and makes the first level of the tree; opening a page then makes
 * its rows from the tables below, and a stack of items holds the path from the root to the page on
 * screen. An edit runs from the row through SaveItem into the record in memory, which the owner
 * writes at once, so no separate save step exists. Painting and hit testing both use the row
 * rectangles and scroll limit that Layout leaves behind, so Layout has to follow each change of
 * page, text size or scale.
 */
#include "client/controls/CuiConfigDialog.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/ui/CapiSip.h"
#include "common/CioIniFile.h"
#include "common/CmCommon.h"
#include "common/CmDynArray.h"
#include "common/gdi/CapiDPI.h"
#include "platform/kernel/Resource.h"
#include "platform/kernel/Library.h"
#include "platform/kernel/Locale.h"

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kTitleBand = RGB(81, 112, 136);
constexpr COLORREF kPressedRow = RGB(66, 123, 166);
constexpr COLORREF kHeaderBand = RGB(36, 50, 62);
constexpr COLORREF kRule = RGB(41, 41, 41);
constexpr COLORREF kGreyText = RGB(170, 170, 170);
// Height of the title bar before scaling. The same figure serves as the assumed row height when
// SelectedIndex works out where to scroll.
constexpr int kTitle = 38;
// Longest press, in milliseconds between the two message times, that still counts as a tap; Handle
// drops a longer one.
constexpr DWORD kTapMs = 250;

// The images of the dialog and its rows (PNG resources, id + 1 the double-size twin).
enum Image : int {
  // This id has no twin, since 601 is already the next picture; LoadTitleImages therefore loads it
  // with the exact flag set.
  kImgOverlay = 600,
  kImgDevice = 601,
  kImgServers = 603,
  kImgProperties = 607,
  kImgCheckOn = 609,
  kImgCheckOff = 611,
  kImgSwitchOn = 613,
  kImgSwitchOff = 615,
  kImgBack = 617,
  kImgRoot = 619,
  kImgAdd = 621,
  kImgDelete = 623,
  kImgEntry = 625,
  kImgDatabase = 627,
  kImgSelected = 629,
  kImgUnselected = 631,
  kImgBackRtl = 633,
  kImgSwitchOnPressed = 635,
  kImgSwitchOffPressed = 637,
};

// Indexes both m_records and kRecordIds, so a record added or moved here has to move there too.
enum Record { kEnv = 0, kHosts = 1, kData = 2, kProps = 3 };

// The pages of the tree; the server and property pages hold one entry per
// server or property.
enum Page : int { kPageDevice = 1, kPageServers = 2, kPageDatabase = 3, kPageProperties = 4 };

// The settings by id (kItemNone for headers); FieldOf says where each lives.
enum Item : int {
  // Page ids end at 4 and setting ids start at 5, so FindById can search a tree that holds both
  // without taking one for the other.
  kItemNone = 0,
  kItemLanguage = 5,
  kItemRightToLeft = 6,
  kItemFullScreen = 7,
  kItemCaptureKeys = 8,
  kItemVirtualKeyboard = 9,
  kItemScaleDisplay = 10,
  kItemStartupMode = 11,
  kItemTheme = 12,
  kItemFailover = 13,
  kItemConfigPassword = 14,
  kItemDesktopPassword = 15,
  kItemPictureWidth = 16,
  kItemPictureHeight = 17,
  kItemNativeCamera = 18,
  kItemCheckUpdates = 19,
  kItemProfile = 20,
  kItemServerName = 23,
  kItemMobilePort = 24,
  kItemRemotePort = 25,
  kItemGprs = 26,
  kItemGprsName = 27,
  kItemGprsUser = 28,
  kItemGprsPassword = 29,
  kItemVpn = 30,
  kItemVpnName = 31,
  kItemVpnUser = 32,
  kItemVpnPassword = 33,
  kItemPropertyName = 34,
  kItemPropertyValue = 35,
  kItemDatabaseType = 36,
  // SaveItem looks this row up by the plain number 37, so a new number here has to be carried over
  // there.
  kItemProvider = 37,
  kItemDatabaseFile = 38,
  kItemDatabaseUser = 39,
  kItemDatabasePassword = 40,
  kItemAutoConnect = 41,
};
const WCHAR* const kRecordIds[] = {u"EnvProps", u"Hosts", u"DataConn1", u"SystemProps"};

const WCHAR* T(const WCHAR* text) { return g_Common.TranslateText(text); }

// One setting of a page: its row and the record field it edits.
struct Setting {
  // One of CuiPropItem's kinds. It decides how the row is drawn, which editor or list a tap opens
  // and which check Validate applies.
  int kind;
  int id;
  const WCHAR* caption;
  // Used by the number kinds only. kInteger and kNumber take both bounds in; kNumberAbove leaves
  // the minimum out, so 0 and 10 for the scale admit 0.5 and 10 but refuse 0.
  int minimum, maximum;
  // BuildChildren leaves such a row out when the owner reports no engine installed.
  bool engineOnly;
};

// The rows appear in this order. The engine-only group includes its header, so without an engine
// the page begins directly with the profile row.
const Setting kDevicePage[] = {
    {CuiPropItem::kCodedChoice, kItemStartupMode, u"Client Startup Mode", 0, 0, true},
    {CuiPropItem::kCheck, kItemFailover, u"Failover to Batch Mode", 0, 0, true},
    {CuiPropItem::kHeader, kItemNone, u"Device Settings", 0, 0, true},
    {CuiPropItem::kEditableChoice, kItemProfile, u"Active Device Profile", 0, 0, false},
    {CuiPropItem::kCodedChoice, kItemCheckUpdates, u"Check For Updates", 0, 0, false},
    {CuiPropItem::kCodedChoice, kItemLanguage, u"Language Set", 0, 0, false},
    {CuiPropItem::kCheck, kItemRightToLeft, u"RTL Display", 0, 0, false},
    {CuiPropItem::kCheck, kItemFullScreen, u"Full Screen", 0, 0, false},
    {CuiPropItem::kSwitch, kItemVirtualKeyboard, u"Virtual Keyboard", 0, 0, false},
    {CuiPropItem::kSwitch, kItemCaptureKeys, u"Capture Keys", 0, 0, false},
    {CuiPropItem::kNumberAbove, kItemScaleDisplay, u"Scale Display", 0, 10, false},
    {CuiPropItem::kEditableChoice, kItemTheme, u"Display Theme", 0, 0, false},
    {CuiPropItem::kPassword, kItemConfigPassword, u"Configuration Password", 0, 0, false},
    {CuiPropItem::kPassword, kItemDesktopPassword, u"Desktop Password", 0, 0, false},
    {CuiPropItem::kInteger, kItemPictureWidth, u"Maximum Picture Width", 1, 2147483647, false},
    {CuiPropItem::kInteger, kItemPictureHeight, u"Maximum Picture Height", 1, 2147483647, false},
    {CuiPropItem::kCheck, kItemNativeCamera, u"Use Native Camera", 0, 0, false},
    {CuiPropItem::kCheck, kItemAutoConnect, u"Auto Connect", 0, 0, false},
};

// The captions Name, User and Password each occur twice, once for GPRS and once for VPN. Only the
// ids tell the rows apart, and FieldOf sends each id to its own attribute.
const Setting kServerEntry[] = {
    {CuiPropItem::kText, kItemServerName, u"Server Name", 0, 0, false},
    {CuiPropItem::kInteger, kItemMobilePort, u"Mobile Services Port", 0, 65535, false},
    {CuiPropItem::kInteger, kItemRemotePort, u"Remote Services Port", 0, 65535, false},
    {CuiPropItem::kHeader, kItemNone, u"GPRS Configuration", 0, 0, false},
    {CuiPropItem::kCheck, kItemGprs, u"Connect Using  GPRS", 0, 0, false},
    {CuiPropItem::kText, kItemGprsName, u"Name", 0, 0, false},
    {CuiPropItem::kText, kItemGprsUser, u"User", 0, 0, false},
    {CuiPropItem::kPassword, kItemGprsPassword, u"Password", 0, 0, false},
    {CuiPropItem::kHeader, kItemNone, u"VPN Configuration", 0, 0, false},
    {CuiPropItem::kCheck, kItemVpn, u"Connect using VPN", 0, 0, false},
    {CuiPropItem::kText, kItemVpnName, u"Name", 0, 0, false},
    {CuiPropItem::kText, kItemVpnUser, u"User", 0, 0, false},
    {CuiPropItem::kPassword, kItemVpnPassword, u"Password", 0, 0, false},
};

const Setting kDatabasePage[] = {
    {CuiPropItem::kCodedChoice, kItemDatabaseType, u"Database Type", 0, 0, false},
    {CuiPropItem::kText, kItemProvider, u"Provider", 0, 0, false},
    {CuiPropItem::kText, kItemDatabaseFile, u"Database File", 0, 0, false},
    {CuiPropItem::kText, kItemDatabaseUser, u"User", 0, 0, false},
    {CuiPropItem::kPassword, kItemDatabasePassword, u"Password", 0, 0, false},
};

const Setting kPropertyEntry[] = {
    {CuiPropItem::kText, kItemPropertyName, u"Property Name", 0, 0, false},
    {CuiPropItem::kText, kItemPropertyValue, u"Property Value", 0, 0, false},
};

// Where an item's value lives: a group of EnvProps or DataConn1, or an
// attribute of Hosts or SystemProps (value = the item's entry).
struct Field {
  int record;
  // A group number in EnvProps and DataConn1. In Hosts and SystemProps it is an attribute number,
  // and the item's entry then picks one value of that attribute.
  int number;
  // The record holds this value encoded: ReadItem decodes it through the owner and SaveItem
  // encodes it again.
  bool password;
};

// Finds the place of a setting by its id. Headers, pages and coded options have no entry in the
// table: the answer is then false and f is left as it was, which ReadItem turns into an empty
// value and SaveItem into a success with nothing written.
bool FieldOf(int id, Field& f) {
  static const struct {
    int id;
    Field field;
  } kFields[] = {
      {kItemStartupMode, {kEnv, 35, false}},
      {kItemFailover, {kEnv, 36, false}},
      {kItemProfile, {kEnv, 19, false}},
      {kItemCheckUpdates, {kEnv, 18, false}},
      {kItemLanguage, {kEnv, 30, false}},
      {kItemRightToLeft, {kEnv, 8, false}},
      {kItemFullScreen, {kEnv, 64, false}},
      {kItemVirtualKeyboard, {kEnv, 48, false}},
      {kItemCaptureKeys, {kEnv, 31, false}},
      {kItemScaleDisplay, {kEnv, 29, false}},
      {kItemTheme, {kEnv, 59, false}},
      {kItemConfigPassword, {kEnv, 27, true}},
      {kItemDesktopPassword, {kEnv, 37, true}},
      {kItemPictureWidth, {kEnv, 16, false}},
      {kItemPictureHeight, {kEnv, 17, false}},
      {kItemNativeCamera, {kEnv, 100, false}},
      {kItemAutoConnect, {kEnv, 9, false}},
      {kItemServerName, {kHosts, 1, false}},
      {kItemMobilePort, {kHosts, 4, false}},
      {kItemRemotePort, {kHosts, 5, false}},
      {kItemGprs, {kHosts, 10, false}},
      {kItemGprsName, {kHosts, 11, false}},
      {kItemGprsUser, {kHosts, 12, false}},
      {kItemGprsPassword, {kHosts, 13, true}},
      {kItemVpn, {kHosts, 20, false}},
      {kItemVpnName, {kHosts, 21, false}},
      {kItemVpnUser, {kHosts, 22, false}},
      {kItemVpnPassword, {kHosts, 23, true}},
      {kItemPropertyName, {kProps, 1, false}},
      {kItemPropertyValue, {kProps, 2, false}},
      {kItemDatabaseType, {kData, 2, false}},
      {kItemProvider, {kData, 60, false}},
      {kItemDatabaseFile, {kData, 40, false}},
      {kItemDatabaseUser, {kData, 5, false}},
      {kItemDatabasePassword, {kData, 6, true}},
  };
  for (const auto& e : kFields)
    if (e.id == id) {
      f = e.field;
      return true;
    }
  return false;
}

// The attributes an entry of Hosts uses (deleting an entry deletes its value
// of each).
constexpr int kHostAttributes[] = {1, 3, 4, 5, 10, 11, 12, 13, 20, 21, 22, 23};

// Windows language identifiers in decimal; 1033, for example, is hexadecimal 0409, English for the
// United States. The code is what a choice stores, so changing one here would leave settings
// already saved with it without a matching row. The first row is also the one FormatValue falls
// back to.
const struct {
  int code;
  const WCHAR* name;
} kLanguages[] = {
    {1078, u"Afrikaans"},
    {1052, u"Albanian"},
    {14337, u"Arabic, United Arab Emirates"},
    {15361, u"Arabic, Bahrain"},
    {5121, u"Arabic, Algeria"},
    {3073, u"Arabic, Egypt"},
    {2049, u"Arabic, Iraq"},
    {11265, u"Arabic, Jordan"},
    {13313, u"Arabic, Kuwait"},
    {12289, u"Arabic, Lebanon"},
    {4097, u"Arabic, Libya"},
    {6145, u"Arabic, Morocco"},
    {8193, u"Arabic, Oman"},
    {16385, u"Arabic, Qatar"},
    {1025, u"Arabic, Saudi Arabia"},
    {10241, u"Arabic, Syria"},
    {7169, u"Arabic, Tunisia"},
    {9217, u"Arabic, Yemen"},
    {1067, u"Armenian"},
    {1068, u"Azeri, Latin"},
    {2092, u"Azeri, Cyrillic"},
    {1069, u"Basque"},
    {1059, u"Belarusian"},
    {1026, u"Bulgarian"},
    {1027, u"Catalan"},
    {2052, u"Chinese, China"},
    {3076, u"Chinese, Hong Kong"},
    {5124, u"Chinese, Macau"},
    {4100, u"Chinese, Singapore"},
    {1028, u"Chinese, Taiwan"},
    {1050, u"Croatian"},
    {1029, u"Czech"},
    {1030, u"Danish"},
    {1043, u"Dutch, The Netherlands"},
    {2067, u"Dutch, Belgium"},
    {3081, u"English, Australia"},
    {10249, u"English, Belize"},
    {4105, u"English, Canada"},
    {9225, u"English, Carribbean"},
    {6153, u"English, Ireland"},
    {8201, u"English, Jamaica"},
    {5129, u"English, New Zealand"},
    {13321, u"English, Philippines"},
    {7177, u"English, South Africa"},
    {11273, u"English, Trinidad"},
    {2057, u"English, United Kingdom"},
    {1033, u"English, United States"},
    {1061, u"Estonian"},
    {1065, u"Farsi"},
    {1035, u"Finnish"},
    {1080, u"Faroese"},
    {1036, u"French, France"},
    {2060, u"French, Belgium"},
    {3084, u"French, Canada"},
    {5132, u"French, Luxembourg"},
    {4108, u"French, Switzerland"},
    {2108, u"Gaelic, Ireland"},
    {1084, u"Gaelic, Scotland"},
    {1031, u"German, Germany"},
    {3079, u"German, Austria"},
    {5127, u"German, Liechtenstein"},
    {4103, u"German, Luxembourg"},
    {2055, u"German, Switzerland"},
    {1032, u"Greek"},
    {1037, u"Hebrew"},
    {1081, u"Hindi"},
    {1038, u"Hungarian"},
    {1039, u"Icelandic"},
    {1057, u"Indonesian"},
    {1040, u"Italian, Italy"},
    {2064, u"Italian, Switzerland"},
    {1041, u"Japanese"},
    {1042, u"Korean"},
    {1062, u"Latvian"},
    {1063, u"Lithuanian"},
    {1071, u"Macedonian"},
    {1086, u"Malay, Malaysia"},
    {2110, u"Malay, Brunei"},
    {1082, u"Maltese"},
    {1102, u"Marathi"},
    {1044, u"Norwegian, Bokmal"},
    {2068, u"Norwegian, Nynorsk"},
    {1045, u"Polish"},
    {2070, u"Portuguese, Portugal"},
    {1046, u"Portuguese, Brazil"},
    {1047, u"Raeto-Romance"},
    {1048, u"Romanian, Romania"},
    {2072, u"Romanian, Moldova"},
    {1049, u"Russian"},
    {2073, u"Russian, Moldova"},
    {1103, u"Sanskrit"},
    {3098, u"Serbian, Cyrillic"},
    {2074, u"Serbian, Latin"},
    {1074, u"Setsuana"},
    {1060, u"Slovenian"},
    {1051, u"Slovak"},
    {1070, u"Sorbian"},
    {1034, u"Spanish, Spain"},
    {11274, u"Spanish, Argentina"},
    {16394, u"Spanish, Bolivia"},
    {13322, u"Spanish, Chile"},
    {9226, u"Spanish, Colombia"},
    {5130, u"Spanish, Costa Rica"},
    {7178, u"Spanish, Dominican Republic"},
    {12298, u"Spanish, Ecuador"},
    {4106, u"Spanish, Guatemala"},
    {18442, u"Spanish, Honduras"},
    {2058, u"Spanish, Mexico"},
    {19466, u"Spanish, Nicaragua"},
    {6154, u"Spanish, Panama"},
    {10250, u"Spanish, Peru"},
    {20490, u"Spanish, Puerto Rico"},
    {15370, u"Spanish, Paraguay"},
    {17418, u"Spanish, El Salvador"},
    {14346, u"Spanish, Uruguay"},
    {8202, u"Spanish, Venezuela"},
    {1072, u"Sutu"},
    {1089, u"Swahili"},
    {1053, u"Swedish, Sweden"},
    {2077, u"Swedish, Finland"},
    {1097, u"Tamil"},
    {1092, u"Tatar"},
    {1054, u"Thai"},
    {1055, u"Turkish"},
    {1073, u"Tsonga"},
    {1058, u"Ukrainian"},
    {1056, u"Urdu"},
    {2115, u"Uzbek, Cyrillic"},
    {1091, u"Uzbek, Latin"},
    {1066, u"Vietnamese"},
    {1076, u"Xhosa"},
    {1085, u"Yiddish"},
    {1077, u"Zulu"},};

// Null, empty and anything that starts with '0' are false, the rest is true: "1" and "yes" are
// true, "0" and "01" are not.
bool TrueText(const WCHAR* t) { return t && *t && *t != u'0'; }

// Text of the number kinds: an optional '-', digits and (numbers) one '.'.
bool NumberText(const WCHAR* t, bool allowPoint) {
  const WCHAR* p = t;
  if (*p == u'-') ++p;
  int points = 0;
  for (; *p; ++p) {
    // The first point is let through here; a second one fails the count, reaches the digit test
    // and is refused. So "1.5" passes and "1.5.2" does not.
    if (*p == u'.' && allowPoint && ++points <= 1) continue;
    if (*p < u'0' || *p > u'9') return false;
  }
  // Empty text and a lone sign also get here and pass, so a caller that cannot use them has to
  // test for them itself.
  return true;
}

// The integer of a kind-9 text (NumberText already passed; empty is 0);
// false when it does not fit in 32 bits, which no range of an item allows.
bool ParseInteger(const WCHAR* t, int32_t& out) {
  const bool negative = *t == u'-';
  // Wider than the result, so that a value just past 32 bits can be seen as such instead of
  // wrapping.
  int64_t v = 0;
  for (const WCHAR* p = t + (negative ? 1 : 0); *p; ++p) {
    v = v * 10 + (*p - u'0');
    // Tested after each digit, which stops a text of any length long before 64 bits are full.
    // 2147483648 is still let through, because with a minus sign it is the smallest 32-bit
    // integer; the last test refuses it when it is positive.
    if (v > int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// The message is translated before the numbers go in, so a translation has to keep both %d, in the
// same order.
std::u16string FormatRange(const WCHAR* message, int a, int b) {
  CstrBuf text;
  text.Format(T(message), a, b);
  return std::u16string(text.GetText());
}

// Negative amounts shrink the rectangle, which is how Paint gets the inner margin of the title
// bar.
void Inflate(RECT& r, int dx, int dy) {
  r.left -= dx, r.right += dx, r.top -= dy, r.bottom += dy;
}

// The right and bottom edges lie outside, so a point on the border of two stacked rows belongs to
// the lower one alone.
bool Inside(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

}  // namespace

// ---------------------------------------------------------------------------
// CuiPropItem

void CuiPropItem::SetCaption(const WCHAR* text) {
  // The untranslated caption is kept beside the translated one because RefreshText translates from
  // it again after a change of language.
  caption.SetText(text ? text : u"");
  translated.SetText(T(caption.GetText()));
}

// Adds a row that has no stored value: a page, an entry or a header. The returned pointer is only
// borrowed. It survives further additions, since the vector holds the items by unique_ptr, but
// dies when children is cleared or the item erased.
CuiPropItem* CuiPropItem::AddPage(int k, int itemId, int entryIndex, const WCHAR* text, int iconId) {
  children.push_back(std::make_unique<CuiPropItem>(dialog, this, k, itemId, entryIndex));
  CuiPropItem* item = children.back().get();
  item->SetCaption(text);
  item->icon = iconId;
  item->LoadIcons();
  item->FormatValue();
  return item;
}

CuiPropItem* CuiPropItem::AddProperty(int k, int itemId, int entryIndex, const WCHAR* text, int lo, int hi) {
  children.push_back(std::make_unique<CuiPropItem>(dialog, this, k, itemId, entryIndex));
  CuiPropItem* item = children.back().get();
  item->SetCaption(text);
  item->minimum = lo, item->maximum = hi;
  // The order matters: FillChoices offers the value in use when its list lacks it, so ReadItem has
  // to run first, and FormatValue comes last because it matches the value against the options just
  // made.
  if (dialog && k != kHeader) {
    dialog->ReadItem(*item);
    dialog->FillChoices(*item);
  }
  item->FormatValue();
  return item;
}

CuiPropItem* CuiPropItem::AddOption(const WCHAR* text) {
  // An option of an editable choice takes the id of its choice, and the caption below, because a
  // newly typed option goes through the value editor, which takes its title from the caption and
  // saves by the id. Options of other kinds get id 0 and so have no field.
  children.push_back(std::make_unique<CuiPropItem>(dialog, this, kTextOption, kind == kEditableChoice ? id : 0, 0));
  CuiPropItem* item = children.back().get();
  item->value.SetText(text ? text : u"");
  if (kind == kEditableChoice) item->caption.SetFromBuf(caption), item->translated.SetFromBuf(translated);
  item->shown.SetText(T(item->value.GetText()));
  return item;
}

CuiPropItem* CuiPropItem::AddCodeOption(int code, const WCHAR* name, bool showCode) {
  children.push_back(std::make_unique<CuiPropItem>(dialog, this, kCodeOption, 0, 0));
  CuiPropItem* item = children.back().get();
  // The code is kept as text, since options are compared with the value of their choice as text.
  item->value.AppendInt(code);
  item->caption.SetText(name);
  item->translated.SetText(T(name));
  item->codeFlag = showCode;
  // With the flag the option reads as code, tab and name, such as 1033, a tab and the name of the
  // language. The tab is a marker that each display replaces: FormatValue with " - " and PaintRow
  // with two spaces.
  if (showCode) {
    item->shown.AppendInt(code);
    item->shown.AppendChar(u'\t');
  }
  item->shown.Append(T(name));
  return item;
}

bool CuiPropItem::IsTrue() const { return TrueText(value.GetText()); }

bool LoadConfigImage(CapiImage& image, int id, bool exact) { return CuiLoadImageResource(image, id, exact); }

// Works through the children as well, so one call on the root renews each picture in the tree
// after a change of scale. An id of 0 releases the picture held before.
void CuiPropItem::LoadIcons() {
  if (icon) LoadConfigImage(image, icon);
  else image.ReleaseImage();
  if (icon2) LoadConfigImage(image2, icon2);
  else image2.ReleaseImage();
  for (auto& c : children) c->LoadIcons();
}

void CuiPropItem::RefreshText() {
  // Children go first: FormatValue copies the shown text of the matching option into its choice,
  // and that text has to be in the new language by then.
  for (auto& c : children) c->RefreshText();
  if (kind == kCodeOption) {
    shown.Empty();
    if (codeFlag) {
      shown.SetFromBuf(value);
      shown.AppendChar(u'\t');
    }
    shown.Append(T(caption.GetText()));
    return;
  }
  if (kind == kTextOption) {
    shown.SetText(T(value.GetText()));
    return;
  }
  translated.SetText(T(caption.GetText()));
  FormatValue();
}

// Derives from value what the row displays: text in shown, or the pictures of a check or switch.
// For a choice it can change value too, so it has to run after each change of the value or of the
// options.
void CuiPropItem::FormatValue() {
  switch (kind) {
    case kPassword: {
      shown.Empty();
      // One star for each UTF-16 unit, so the row gives away the length of the password but not
      // its text.
      shown.AppendChars(u'*', static_cast<int>(std::u16string_view(value.GetText()).size()));
      break;
    }
    case kChoice:
    case kEditableChoice:
    case kCodedChoice: {
      // Without options nothing can match; value is kept as it is and the row reads as None.
      if (children.empty()) {
        shown.Empty();
        break;
      }
      // A value that no option carries falls back to the first one. The search runs from the end,
      // so the last of several equal options wins.
      CuiPropItem* match = children.front().get();
      for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (CstrBuf((*it)->value.GetText()).Equals(value.GetText(), false)) {
          match = it->get();
          break;
        }
      // The value takes over the option's text. A language code of 9999 would turn into 1078, the
      // first of the list, and the row would read "1078 - Afrikaans". That happens in memory only;
      // the record changes when the item is next saved.
      value.SetFromBuf(match->value);
      shown.SetFromBuf(match->shown);
      shown.Replace(u"\t", u" - ", true, false, false);
      break;
    }
    case kCheck: {
      const int was = icon;
      icon = IsTrue() ? kImgCheckOn : kImgCheckOff;
      // Loaded only when the state has changed. A change of scale leaves the id as it was, which
      // is why LoadIcons renews pictures without asking for a difference.
      if (icon != was) LoadConfigImage(image, icon);
      return;
    }
    case kSwitch: {
      const int was = icon;
      icon = IsTrue() ? kImgSwitchOn : kImgSwitchOff;
      icon2 = IsTrue() ? kImgSwitchOnPressed : kImgSwitchOffPressed;
      // The pressed picture changes together with the normal one, so comparing one id is enough
      // for both.
      if (icon != was) LoadConfigImage(image, icon), LoadConfigImage(image2, icon2);
      return;
    }
    case kRoot:
    case kPage:
    case kPageAdd:
    case kEntry:
    case kHeader:
    case kTextOption:
    case kCodeOption: return;
    default: shown.SetFromBuf(value); break;
  }
  // Only the displayed text becomes None; value stays empty, and an empty value is what the editor
  // opens with.
  if (shown.IsEmpty()) shown.SetText(T(u"None"));
}

void CuiPropItem::Toggle() {
  // Whatever true text was stored, the result is exactly "0" or "1".
  value.SetText(IsTrue() ? u"0" : u"1");
  FormatValue();
  if (dialog) dialog->SaveItem(*this);
}

void CuiPropItem::SelectOption() {
  if (!parent) return;
  // The choice is the item that has a field and gets saved; the option merely carries the value to
  // it. FormatValue then finds this same value among the options and takes its shown text.
  parent->value.SetFromBuf(value);
  parent->FormatValue();
  if (dialog) dialog->SaveItem(*parent);
}

// Gives a scroll distance before scaling rather than a position in the list: the third option
// yields 2 * 38 = 76. Activate scales it and Layout clamps it to the page. Without a match the
// list opens at the top.
int CuiPropItem::SelectedIndex() const {
  for (size_t i = 0; i < children.size(); ++i)
    if (CstrBuf(children[i]->value.GetText()).Equals(value.GetText(), false)) return static_cast<int>(i) * kTitle;
  return 0;
}

// Tells whether a text may be stored, and on a refusal shows the reason before it returns false.
// Kinds without a numeric rule, such as text, passwords and options, pass unchecked.
bool CuiPropItem::Validate(const WCHAR* text) {
  std::u16string message;
  if (kind == kInteger) {
    if (!NumberText(text, false)) {
      message = T(u"Value must be an integer");
    } else {
      // A value beyond 32 bits is out of every range, not wrapped into one.
      int32_t v = 0;
      // Empty text parses as 0, so it is refused for a picture width, whose minimum is 1, and
      // accepted for a port, whose minimum is 0. An empty port is stored empty, and ReadItem fills
      // in a default when the row is next read.
      if (!ParseInteger(text, v) || v < minimum || v > maximum)
        message = FormatRange(u"Value must be between %d to %d", minimum, maximum);
    }
  } else if (kind == kNumber || kind == kNumberAbove) {
    // Empty text, a lone sign and a lone point are named here because NumberText lets them through
    // although they hold no number.
    if (!*text || !NumberText(text, true) || std::u16string_view(text) == u"-" || std::u16string_view(text) == u".") {
      message = T(u"Value must be numeric");
    } else {
      // strtod: a text of hundreds of digits is a huge number, not an exception.
      const std::string narrow(text, text + std::u16string_view(text).size());
      // NumberText has left only digits, a sign and a point, so the narrowing above loses nothing.
      const double v = std::strtod(narrow.c_str(), nullptr);
      const bool ok = kind == kNumber ? (v >= minimum && v <= maximum) : (v > minimum && v <= maximum);
      if (!ok)
        message = FormatRange(kind == kNumber ? u"Value must be between %d to %d"
                                              : u"Value must be greater than %d and less or equal to %d",
                              minimum, maximum);
    }
  }
  if (message.empty()) return true;
  if (dialog) dialog->Ask(message.c_str(), translated.GetText(), MB_OK | MB_ICONERROR);
  return false;
}

CuiPropItem* CuiPropItem::FindById(int itemId, int entryIndex) {
  for (auto& c : children) {
    // Options are passed over because those of an editable choice share its id and have entry 0,
    // the same pair that identifies the choice itself on the device page.
    if (c->id == itemId && c->entry == entryIndex && c->kind != kTextOption && c->kind != kCodeOption) return c.get();
    if (CuiPropItem* found = c->FindById(itemId, entryIndex)) return found;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// CuiValueEditor

bool CuiValueEditor::Edit(CuiPropItem* item, HWND* parent) {
  // Runs the editor for one item and answers whether a new value was accepted. By then the value
  // is already in the item and saved, so the caller only has to lay out or undo its own
  // preparations.
  m_phOwner = parent;
  m_pItem = item;
  m_bAccepted = false;
  const int h = TextHeight() + 1;
  if (!CreateWindowOver(210, 120 + h, false)) return false;
  if (!m_box.Create(m_hWnd, [this](CuiEditBox& box, WCHAR key) { OnKey(box, key); })) {
    Close();
    return false;
  }
  const RECT c = Client();
  SetWindowPos(m_box.Handle(), nullptr, Scale(15), (c.bottom - h) / 2, c.right - 2 * Scale(15), h,
               SWP_NOZORDER | SWP_NOACTIVATE);
  // Filled once it has its width, so that the value is not scrolled as if
  // the box were only a few pixels wide.
  m_box.SetText(item->value.GetText(), item->kind == CuiPropItem::kPassword);
  PlaceOkCancel();
  // The panel comes up for typing while the editor is open, and goes with it.
  IappInputHost* input = item->dialog;
  if (input) input->ShowInputPanel(1);
  // Comes back once the editor is closed. OnButton has set m_bAccepted by then, which is why the
  // result is read only after this call.
  ShowAndRun("value", m_box.Handle());
  if (input) input->ShowInputPanel(0);
  // PaintBody, Reshow and OnButton test this pointer, so clearing it keeps them off an item that
  // may be destroyed once the edit is over.
  m_pItem = nullptr;
  return m_bAccepted;
}

// Brings the editor back after Ask has hidden it behind a question. Hiding a window costs it
// activation and focus, so both are set again and the input panel is asked for anew.
void CuiValueEditor::Reshow() {
  if (!m_hWnd || !IsWindow(m_hWnd)) return;
  ShowWindow(m_hWnd, SW_SHOW);
  SetActiveWindow(m_hWnd);
  if (HWND box = m_box.Handle(); box && IsWindow(box)) SetFocus(box);
  if (m_pItem && m_pItem->dialog) m_pItem->dialog->ShowInputPanel(1);
}

void CuiValueEditor::PaintBody(HDC dc) {
  PaintTitle(dc, m_pItem ? g_Common.TranslateText(m_pItem->caption.GetText()) : u"");
  if (!m_box.Handle()) return;
  PaintChildBorder(dc, m_box.Handle());
}

void CuiValueEditor::OnButton(int code) {
  // Any code but IDOK counts as a cancel and leaves the item untouched. On OK the text has to pass
  // Validate and then SaveItem before the window closes, so a refusal by either keeps the editor
  // open with what was typed.
  if (code != IDOK || !m_pItem) {
    m_bAccepted = false;
    Close();
    return;
  }
  CstrBuf text;
  m_box.GetText(text);
  HWND box = m_box.Handle();
  // A refused value is told while the editor stays for a correction.
  if (!m_pItem->Validate(text.GetBuffer())) {
    if (box && IsWindow(box)) SetFocus(box);
    return;
  }
  // SaveItem takes its text from the item, so the new value has to be put in first. The old one is
  // kept to restore the item when a password cannot be encoded.
  CstrBuf previous(m_pItem->value.GetText());
  m_pItem->value.SetFromBuf(text);
  if (m_pItem->dialog && !m_pItem->dialog->SaveItem(*m_pItem)) {
    m_pItem->value.SetFromBuf(previous);
    if (box && IsWindow(box)) SetFocus(box);
    return;
  }
  m_pItem->FormatValue();
  // A newly typed option also becomes the value of its choice, without a further tap on it.
  if (m_pItem->kind == CuiPropItem::kTextOption) m_pItem->SelectOption();
  m_bAccepted = true;
  Close();
}

void CuiValueEditor::OnKey(CuiEditBox&, WCHAR key) {
  // 13 and 27 are the Enter and Escape characters, which act as the OK and Cancel buttons.
  if (key == 13) OnButton(IDOK);
  else if (key == 27) OnButton(IDCANCEL);
}

// ---------------------------------------------------------------------------
// CuiConfigDialog: records

bool CuiConfigDialog::ShowInputPanel(int mode) { return g_apiSip.Show(mode != 0 ? 3 : 2); }

// Fills the item's value from its record. For some settings an empty value is replaced by a
// default; the default lives in the item only and enters the record when the item is saved.
void CuiConfigDialog::ReadItem(CuiPropItem& item) {
  Field f;
  item.value.Empty();
  if (!FieldOf(item.id, f)) return;
  CmDynArray& a = CmDynArray::Shared();
  const WCHAR* text = m_records[f.record].GetText();
  // Hosts and SystemProps hold one value per entry under each attribute, so the entry is part of
  // the address; the other two records hold one value per group.
  if (f.record == kHosts || f.record == kProps)
    item.value.SetText(a.Extract(text, f.number, item.entry, 0));
  else
    item.value.SetText(a.GetGroup(text, f.number, u""));
  switch (item.id) {
    case kItemLanguage:
      if (item.value.IsEmpty()) item.value.AppendInt(static_cast<LONG>(GetSystemDefaultLCID()));
      break;
    case kItemScaleDisplay:
      // A factor of 0 would scale everything down to nothing, so it is read as 1.
      if (item.value.ToDouble() == 0) item.value.SetText(u"1");
      break;
    case kItemAutoConnect:
      // Auto connect is on unless the settings say otherwise.
      if (item.value.IsEmpty()) item.value.SetText(u"1");
      break;
    case kItemPictureWidth:
      if (item.value.IsEmpty()) item.value.SetText(u"640");
      break;
    case kItemPictureHeight:
      if (item.value.IsEmpty()) item.value.SetText(u"480");
      break;
    case kItemMobilePort:
    case kItemRemotePort:
      if (item.value.IsEmpty()) {
        // A server entry without a port of its own takes the one in EnvProps, from group 51 or 52,
        // with 21098 or 21097 handed over as the fallback.
        const int group = item.id == kItemMobilePort ? 51 : 52;
        const int port = item.id == kItemMobilePort ? 21098 : 21097;
        item.value.AppendInt(a.GetGroupInt(m_records[kEnv].GetText(), group, port));
      }
      break;
    default: break;
  }
  // From here on the item holds the plain text, which the editor and the star count work with.
  if (f.password) {
    CstrBuf plain;
    m_pOwner->DecodePassword(item.value.GetBuffer(), plain);
    item.value.SetFromBuf(plain);
  }
}

void CuiConfigDialog::FillChoices(CuiPropItem& item) {
  switch (item.id) {
    case kItemStartupMode:
      item.AddCodeOption(0, u"Connected", false);
      item.AddCodeOption(1, u"Offline", false);
      break;
    case kItemCheckUpdates:
      item.AddCodeOption(0, u"Never", false);
      item.AddCodeOption(1, u"On Connect", false);
      item.AddCodeOption(2, u"Once Daily", false);
      break;
    case kItemDatabaseType:
      // What is stored is the code, not the position in the list. SaveItem tests for 6, 10 and 11
      // to pick the provider, so a code changed here has to change there.
      item.AddCodeOption(0, u"None", false);
      item.AddCodeOption(6, u"SQLite", false);
      item.AddCodeOption(10, u"SQL Server CE 3.5", false);
      item.AddCodeOption(11, u"SQL Server CE 4.0", false);
      item.AddCodeOption(4, u"OLEDB", false);
      break;
    case kItemLanguage:
      for (const auto& l : kLanguages) item.AddCodeOption(l.code, l.name, true);
      break;
    case kItemTheme:
    case kItemProfile: {
      CstrBuf list;
      m_pOwner->ListObjects(item.id == kItemTheme ? 15 : 12, list);
      std::vector<std::u16string> ids = CmDynArray::SplitList(list.GetText(), CmDynArray::kAttrMark);
      // The value in use is offered even when no object carries it.
      if (!item.value.IsEmpty() &&
          std::none_of(ids.begin(), ids.end(), [&](const std::u16string& s) { return CstrBuf(s.c_str()).Equals(item.value.GetText(), false); }))
        ids.push_back(item.value.GetText());
      // Had the value in use not been added above, FormatValue would replace it with the first
      // object in the list. With no objects and no value there are no options at all, and the row
      // reads as None.
      for (const auto& id : ids) item.AddOption(id.c_str());
      break;
    }
    default: break;
  }
}

// Puts the item's value into its record and has the owner write the whole record. The answer is
// false only when a password cannot be encoded, and then the record is unchanged. An item without
// a field counts as saved.
bool CuiConfigDialog::SaveItem(CuiPropItem& item) {
  Field f;
  if (!FieldOf(item.id, f)) return true;
  CmDynArray& a = CmDynArray::Shared();
  // A separate copy, because a password goes into the record encoded while the item keeps the
  // plain text for its row and for the next edit.
  CstrBuf stored(item.value.GetText());
  if (f.password) {
    // A password the record cannot hold is refused, and why is told; the
    // stored one stays rather than being replaced by an empty one.
    CstrBuf hex, error;
    if (!m_pOwner->EncodePassword(item.value.GetBuffer(), hex, error)) {
      Ask(T(error.GetBuffer()), T(u"Vexlo Configuration"), MB_OK | MB_ICONERROR);
      return false;
    }
    stored.SetFromBuf(hex);
  }
  CstrBuf& record = m_records[f.record];
  if (f.record == kHosts || f.record == kProps)
    a.ReplaceValue(record, f.number, item.entry, stored.GetBuffer());
  else
    a.ReplaceGroup(record, f.number, stored.GetBuffer());
  if (item.id == kItemServerName || item.id == kItemPropertyName) {
    // The entry's row on its page shows the new name.
    if (item.parent) item.parent->SetCaption(item.value.GetText());
  }
  // The type settles other groups of the record as well. For 6, group 35 becomes 3 and the
  // provider is the SQLite one; 10 and 11 set group 35 to 2 and each its own provider; 0 and 4
  // also set group 35 to 2 but leave the provider alone.
  if (item.id == kItemDatabaseType) {
    const int type = static_cast<int>(item.value.ToLong());
    if (type == 6) {
      a.ReplaceGroup(record, 35, u"3");
      a.ReplaceGroup(record, 60, u"SQLite Embedded");
    } else {
      a.ReplaceGroup(record, 35, u"2");
      if (type == 10) a.ReplaceGroup(record, 60, u"Microsoft.SQLSERVER.CE.OLEDB.3.5");
      if (type == 11) a.ReplaceGroup(record, 60, u"Microsoft.SQLSERVER.CE.OLEDB.4.0");
    }
    // The provider has just changed in the record behind its row's back, so the row is read again;
    // otherwise it would go on showing the old name. The number is that of kItemProvider.
    if (CuiPropItem* provider = m_root.FindById(37, 0)) {
      ReadItem(*provider);
      provider->FormatValue();
    }
  }
  // The connection string is derived from groups 60 and 40, so each save of a database setting
  // builds it again, after the type has had its say about the provider. SQLite with the file a.db
  // gives "Provider=SQLite Embedded;Data Source=a.db;".
  if (f.record == kData) {
    CstrBuf connection;
    connection.Format(u"Provider=%s;Data Source=%s;", a.GetGroup(record.GetText(), 60, u""),
                      a.GetGroup(record.GetText(), 40, u""));
    a.ReplaceGroup(record, 27, connection.GetBuffer());
    a.ReplaceGroup(record, 3, u"DB");
    a.ReplaceGroup(record, 1, u"3");
    a.ReplaceGroup(record, 4, u"0");
    a.ReplaceGroup(record, 77, u"1");
  }
  m_pOwner->WriteRecord(4, kRecordIds[f.record], record.GetBuffer());
  // Settings the dialog itself shows take effect at once.
  if (item.id == kItemLanguage) ApplyLanguage(item.value.GetText());
  if (item.id == kItemRightToLeft) SetRightToLeft(item.IsTrue());
  if (item.id == kItemScaleDisplay) ApplyScale(item.value.GetText());
  return true;
}

// ---------------------------------------------------------------------------
// CuiConfigDialog: the window

int CuiConfigDialog::Scale(double v) const { return g_apiDPI.ScaleRound(v); }

// Each of the two fonts is made on first use and then kept. ApplyScale and ApplyLanguage make them
// again with the same face and the sizes 10 and 8, so a change here has to be made there too.
HFONT CuiConfigDialog::Font(bool small) {
  CuiFont& f = m_fonts[small ? 1 : 0];
  if (!f.GetHandle()) f.Create(u"Microsoft Sans Serif", 0, small ? 8 : 10, 0);
  return f.GetHandle();
}

// The window has to exist before BuildPages, because Layout does nothing without one and
// SetRightToLeft could not set its layout bit. A dialog that is already open is left as it is,
// without reading the records again.
bool CuiConfigDialog::Open(HWND owner) {
  if (m_hWnd) return true;
  if (!Create(owner)) return false;
  BuildPages();
  Show(true);
  return true;
}

bool CuiConfigDialog::Create(HWND owner) {
  if (m_hWnd) return true;
  // The size used when there is no owner whose client area could be filled.
  RECT rc{0, 0, 240, 320};
  if (owner) GetClientRect(owner, &rc);
  const DWORD style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  m_hWnd = CreateObjectWindow(u"VexloConfigDialog", CS_DBLCLKS, 0, style, RECT{0, 0, rc.right, rc.bottom}, owner, this,
                              &ObjectWindowProc<CuiConfigDialog>);
  return m_hWnd != nullptr;
}

void CuiConfigDialog::Show(bool show) {
  if (!m_hWnd) return;
  ShowWindow(m_hWnd, show ? SW_SHOW : SW_HIDE);
  if (show) SetFocus(m_hWnd);
}

// Takes the dialog down from the outside in: scrolling stops, the editor and the message box go,
// then the window, and last the tree that painting and hit testing look at. It can be called
// without a window.
void CuiConfigDialog::Close() {
  m_tracker.Reset();
  if (m_bMomentum && m_hWnd) KillTimer(m_hWnd, kMomentumTimer);
  m_bMomentum = false;
  m_editor.Close();
  m_msgBox.Close();
  if (m_hWnd && IsWindow(m_hWnd)) {
    HWND parent = GetParent(m_hWnd);
    DestroyWindow(m_hWnd);
    // Posted rather than sent, so the parent handles it only after this call has finished clearing
    // up.
    if (parent) PostMessageW(parent, WM_USER + 560, 0, 0);
  }
  m_hWnd = nullptr;
  // The stack holds bare pointers into the tree, so it is emptied before the items are destroyed.
  m_stack.clear();
  m_root.children.clear();
  m_pPressed = nullptr;
}

// Runs again whenever the pictures could differ: on a change of reading order, for the back arrow,
// and on a change of scale.
void CuiConfigDialog::LoadTitleImages() {
  LoadConfigImage(m_overlay, kImgOverlay, true);
  LoadConfigImage(m_back, m_bRightToLeft ? kImgBackRtl : kImgBack);
  LoadConfigImage(m_add, kImgAdd);
  LoadConfigImage(m_delete, kImgDelete);
  LoadConfigImage(m_selected, kImgSelected);
  LoadConfigImage(m_unselected, kImgUnselected);
}

void CuiConfigDialog::BuildPages() {
  m_bEngine = m_pOwner->IsEngineInstalled();
  // Stack before children, since its pointers would otherwise outlive the items they name.
  m_stack.clear();
  m_root.children.clear();
  // A record that cannot be read is taken as empty, not as a failure: the pages still open and
  // ReadItem supplies its defaults.
  for (int i = 0; i < 4; ++i)
    if (!m_pOwner->ReadRecord(4, kRecordIds[i], m_records[i])) m_records[i].Empty();
  // Taken straight from the record, as no row exists yet; 8 is the group that FieldOf gives for
  // the right-to-left setting.
  m_bRightToLeft = TrueText(CmDynArray::Shared().GetGroup(m_records[kEnv].GetText(), 8, u""));
  SetRightToLeft(m_bRightToLeft);
  m_root.caption.SetText(u"Vexlo Configuration");
  m_root.translated.SetText(T(u"Vexlo Configuration"));
  m_root.icon = kImgRoot;
  m_root.LoadIcons();
  // The root stays at the bottom of the stack. When it is the only item left, GoBack offers to
  // leave instead of removing it.
  m_stack.push_back(&m_root);
  if (m_bEngine) {
    m_root.AddPage(CuiPropItem::kPage, kPageDevice, 0, u"Mobile Settings", kImgDevice);
    m_root.AddPage(CuiPropItem::kPageAdd, kPageServers, 0, u"Server Connections", kImgServers);
    m_root.AddPage(CuiPropItem::kPage, kPageDatabase, 0, u"Local Database", kImgDatabase);
    m_root.AddPage(CuiPropItem::kPageAdd, kPageProperties, 0, u"System Properties", kImgProperties);
  } else {
    m_root.AddPage(CuiPropItem::kPage, kPageDevice, 0, u"Device Settings", kImgDevice);
    m_root.AddPage(CuiPropItem::kPageAdd, kPageServers, 0, u"Server Connections", kImgServers);
  }
  m_nScroll = 0;
  Layout();
}

// Brings the back arrow, the theme and the window's layout bit into line with one reading order.
// It runs on opening and again when the setting is toggled, so that change shows at once.
void CuiConfigDialog::SetRightToLeft(bool on) {
  m_bRightToLeft = on;
  LoadTitleImages();
  m_pTheme->SetRightToLeft(on);
  if (m_hWnd) {
    const LONG_PTR ex = GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE);
    // Only the one bit changes; the other extended styles are written back as they were read.
    SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, on ? (ex | WS_EX_LAYOUTRTL) : (ex & ~static_cast<LONG_PTR>(WS_EX_LAYOUTRTL)));
  }
  Redraw();
}

void CuiConfigDialog::ApplyScale(const WCHAR* factor) {
  // The new factor has to be in place first, because the fonts, the pictures and Layout below all
  // measure by it.
  g_apiDPI.Init(CstrBuf(factor).ToDouble());
  // Fonts and images are made again at the new size.
  m_fonts[0].Create(u"Microsoft Sans Serif", 0, 10, 0);
  m_fonts[1].Create(u"Microsoft Sans Serif", 0, 8, 0);
  LoadTitleImages();
  m_root.LoadIcons();
  Layout();
}

void CuiConfigDialog::ApplyLanguage(const WCHAR* lcid) {
  CioIniFile ini;
  ini.WriteString(g_strSettingsFile.GetBuffer(), u"Environment", u"Locale", lcid);
  // The locale is set up before any text is translated again, and Layout ends the sequence because
  // new texts and fonts change the heights of the rows.
  g_Common.InitLocale(0);
  // Fonts follow the locale's character set.
  m_fonts[0].Create(u"Microsoft Sans Serif", 0, 10, 0);
  m_fonts[1].Create(u"Microsoft Sans Serif", 0, 8, 0);
  m_root.RefreshText();
  m_pOwner->OnTextsChanged();
  Layout();
}

void CuiConfigDialog::BuildChildren(CuiPropItem& page) {
  // Rows are made afresh each time a page opens, so they show the records as they are now.
  // Pointers to the former rows are invalid from here on.
  page.children.clear();
  CmDynArray& a = CmDynArray::Shared();
  auto addAll = [&](const Setting* table, size_t n, int entry) {
    for (size_t i = 0; i < n; ++i) {
      const Setting& s = table[i];
      if (s.engineOnly && !m_bEngine) continue;
      // A header has no value to read, so it goes through AddPage, which skips the record and the
      // choices.
      if (s.kind == CuiPropItem::kHeader)
        page.AddPage(s.kind, 0, entry, s.caption);
      else
        page.AddProperty(s.kind, s.id, entry, s.caption, s.minimum, s.maximum);
    }
  };
  if (page.kind == CuiPropItem::kEntry) {
    if (page.id == kPageServers) addAll(kServerEntry, std::size(kServerEntry), page.entry);
    else addAll(kPropertyEntry, std::size(kPropertyEntry), page.entry);
    return;
  }
  switch (page.id) {
    case kPageDevice: addAll(kDevicePage, std::size(kDevicePage), 0); break;
    case kPageDatabase: addAll(kDatabasePage, std::size(kDatabasePage), 0); break;
    case kPageServers:
    case kPageProperties: {
      // Attribute 1 holds the names in both records, and the number of names decides how many
      // entries the page lists.
      const WCHAR* text = m_records[page.id == kPageServers ? kHosts : kProps].GetText();
      const std::vector<std::u16string> names =
          CmDynArray::SplitList(a.Extract(text, 1, 0, 0), CmDynArray::kValueMark);
      // Entries are numbered from 1 like the values in the record, so the first name, at i = 0,
      // becomes entry 1.
      for (size_t i = 0; i < names.size(); ++i)
        page.AddPage(CuiPropItem::kEntry, page.id, static_cast<int>(i) + 1, names[i].c_str(), kImgEntry);
      break;
    }
    default: break;
  }
}

// Does what a tap on a row stands for: opens a page or a list, flips a check, runs the editor or
// picks an option. Null, as RowAt gives for empty space, does nothing.
void CuiConfigDialog::Activate(CuiPropItem* item) {
  m_pPressed = nullptr;
  if (!item) return;
  switch (item->kind) {
    case CuiPropItem::kPage:
    case CuiPropItem::kPageAdd:
    case CuiPropItem::kEntry:
      // The rows are made before the page goes on the stack, so Layout already finds them there.
      BuildChildren(*item);
      m_stack.push_back(item);
      m_nScroll = 0;
      Layout();
      break;
    case CuiPropItem::kCheck:
    case CuiPropItem::kSwitch:
      item->Toggle();
      Redraw();
      break;
    case CuiPropItem::kText:
    case CuiPropItem::kPassword:
    case CuiPropItem::kInteger:
    case CuiPropItem::kNumber:
    case CuiPropItem::kNumberAbove:
      // While this is set, Handle ignores the pen and Paint dims the page. The Redraw comes before
      // Edit because that call does not return until the editor closes.
      m_bModal = true;
      Redraw();
      m_editor.Edit(item, &m_hWnd);
      m_bModal = false;
      // Layout rather than Redraw, as a new value may wrap over more or fewer lines.
      Layout();
      break;
    case CuiPropItem::kChoice:
    case CuiPropItem::kEditableChoice:
    case CuiPropItem::kCodedChoice:
      // The options were made together with the row, so there is nothing to build before the list
      // is shown.
      m_stack.push_back(item);
      m_nScroll = Scale(item->SelectedIndex());
      Layout();
      break;
    case CuiPropItem::kTextOption:
    case CuiPropItem::kCodeOption:
      // The list stays open with the new mark; the back arrow leads out of it.
      item->SelectOption();
      Redraw();
      break;
    default: break;
  }
}

void CuiConfigDialog::GoBack() {
  if (m_stack.size() < 2) {
    AskExit();
    return;
  }
  CuiPropItem* current = m_stack.back();
  // A page's rows are dropped because the next visit builds them again. A choice keeps its
  // options: FormatValue still matches against them and Activate does not make them anew. The test
  // relies on the page kinds lying together in the enum, from kPage to kEntry.
  if (current->kind >= CuiPropItem::kPage && current->kind <= CuiPropItem::kEntry) current->children.clear();
  m_stack.pop_back();
  m_nScroll = 0;
  Layout();
}

void CuiConfigDialog::AskExit() {
  if (m_bModal) return;
  if (Ask(T(u"Do you want to exit?"), T(u"Vexlo Configuration"), MB_YESNO | MB_ICONQUESTION) == IDYES)
    m_pOwner->Leave();
}

// Shows a message over the dialog and returns the button chosen. Validate and SaveItem call it
// while the value editor is open, so an editor in view is hidden for that time and brought back
// afterwards.
int CuiConfigDialog::Ask(const WCHAR* text, const WCHAR* caption, UINT type) {
  HWND editor = m_editor.Handle();
  const bool editing = editor && IsWindowVisible(editor);
  // Restored rather than cleared at the end: with the editor open the dialog has to stay modal
  // after the message is gone.
  const bool wasModal = m_bModal;
  m_bModal = true;
  Redraw();
  if (editing) ShowWindow(editor, SW_HIDE);
  const int answer = m_msgBox.Show(m_hWnd, caption, text, CuiMsgBox::IconFor(type), type);
  // Asked again because the editor may have been destroyed while the message was up.
  if (editing && IsWindow(editor)) m_editor.Reshow();
  m_bModal = wasModal;
  Redraw();
  return answer;
}

// Serves the one button at the right end of the title bar: on a list of entries it adds one, on an
// editable choice it adds an option, and inside an entry it deletes that entry.
void CuiConfigDialog::OnTitleAction() {
  CuiPropItem* current = Current();
  if (!current) return;
  CmDynArray& a = CmDynArray::Shared();
  // Counted before anything is added: with two entries the new one gets number 3.
  const int n = static_cast<int>(current->children.size());
  if (current->kind == CuiPropItem::kPageAdd) {
    const bool server = current->id == kPageServers;
    if (Ask(T(server ? u"Add a new server entry?" : u"Add a new system property?"),
            T(server ? u"Server Configuration" : u"System Properties"), MB_YESNO | MB_ICONQUESTION) != IDYES)
      return;
    // Nothing is written until the entry's fields are edited.
    CuiPropItem* entry = current->AddPage(CuiPropItem::kEntry, current->id, n + 1, u"", kImgEntry);
    BuildChildren(*entry);
    m_stack.push_back(entry);
    m_nScroll = 0;
    Layout();
  } else if (current->kind == CuiPropItem::kEditableChoice) {
    // The editor needs an item to work on, so an empty option is added first and filled by it.
    CuiPropItem* option = current->AddOption(u"");
    m_bModal = true;
    Layout();
    // After a cancel the empty option, still the last child, is taken away again. After OK the
    // editor has already saved the text and made it the value of the choice.
    if (!m_editor.Edit(option, &m_hWnd)) current->children.pop_back();
    m_bModal = false;
    Layout();
  } else if (current->kind == CuiPropItem::kEntry && m_stack.size() >= 2) {
    const bool server = current->id == kPageServers;
    if (Ask(T(server ? u"Delete this server entry?" : u"Delete this system property?"),
            T(server ? u"Server Configuration" : u"System Properties"), MB_YESNO | MB_ICONQUESTION) != IDYES)
      return;
    const int i = current->entry;
    CstrBuf& record = m_records[server ? kHosts : kProps];
    if (server) {
      // The entry's value is taken out of each attribute, since the attributes belong together by
      // position; one left out would shift its values against the names of the entries that
      // follow.
      for (int attr : kHostAttributes) a.DeleteValue(record, attr, i);
    } else {
      a.DeleteValue(record, 1, i);
      a.DeleteValue(record, 2, i);
    }
    m_pOwner->WriteRecord(4, server ? u"Hosts" : u"SystemProps", record.GetBuffer());
    // Off the stack before the erase below destroys the item it points to.
    m_stack.pop_back();
    CuiPropItem* page = m_stack.back();
    // Entry i is child i - 1, as entries count from 1. The erase also ends the life of current,
    // which must not be touched after it.
    page->children.erase(page->children.begin() + (i - 1));
    // The entries after it move up, their items with them.
    for (size_t k = 0; k < page->children.size(); ++k) page->children[k]->entry = static_cast<int>(k) + 1;
    m_nScroll = 0;
    Layout();
  }
}

// Answers whether the title bar took the tap. x is in reading order, so the back zone is at the
// start of the line in either direction; at 50 units it reaches well beyond the arrow itself.
bool CuiConfigDialog::TitleHandled(int x, int y) {
  RECT rc{};
  GetClientRect(m_hWnd, &rc);
  if (y >= Scale(kTitle)) return false;
  if (x < Scale(50)) {
    GoBack();
    return true;
  }
  CuiPropItem* current = Current();
  if (x >= rc.right - Scale(40) && current &&
      (current->kind == CuiPropItem::kPageAdd || current->kind == CuiPropItem::kEditableChoice ||
       current->kind == CuiPropItem::kEntry)) {
    OnTitleAction();
    return true;
  }
  // A tap on the caption is not taken, and it does nothing further either, because RowAt refuses
  // points at this height.
  return false;
}

CuiPropItem* CuiConfigDialog::RowAt(int x, int y) {
  CuiPropItem* current = Current();
  if (!current || y < Scale(kTitle)) return nullptr;
  RECT rc{};
  GetClientRect(m_hWnd, &rc);
  // Row rectangles do not include the scroll position, so the point is moved instead: scrolled by
  // 100, a tap at 60 is looked up at 160.
  const int ly = y + m_nScroll;
  for (auto& c : current->children) {
    if (c->kind == CuiPropItem::kRoot || c->kind == CuiPropItem::kHeader) continue;
    if (!Inside(c->rect, x, ly)) continue;
    // A switch is hit only at its right end.
    if (c->kind == CuiPropItem::kSwitch && x < rc.right - Scale(66)) return nullptr;
    return c.get();
  }
  return nullptr;
}

// Stacks the rows of the current page below the title bar and stores each rectangle as if the page
// were not scrolled. Heights depend on wrapped text, so this has to run again after a change of
// width, font, language or value.
void CuiConfigDialog::Layout() {
  if (!m_hWnd) return;
  RECT rc{};
  GetClientRect(m_hWnd, &rc);
  CuiPropItem* current = Current();
  int top = Scale(kTitle);
  HDC dc = GetDC(m_hWnd);
  // The rectangle is passed by value, so measuring does not disturb the caller's copy.
  auto measure = [&](bool small, const WCHAR* s, RECT r) {
    HGDIOBJ old = SelectObject(dc, Font(small));
    DrawTextW(dc, s, -1, &r, DT_CALCRECT | DT_WORDBREAK);
    SelectObject(dc, old);
    return static_cast<int>(r.bottom - r.top);
  };
  for (auto& c : current ? current->children : m_root.children) {
    RECT text{Scale(10), top + Scale(6), rc.right - Scale(10), top + Scale(kTitle) - Scale(6)};
    // The widths taken off here, for the check, the switch and the icon, have to agree with those
    // in PaintRow, or text would be measured at one width and drawn at another.
    if (c->kind == CuiPropItem::kCheck) text.right -= Scale(33);
    if (c->kind == CuiPropItem::kSwitch) text.right -= Scale(68);
    if (c->kind >= CuiPropItem::kPage && c->kind <= CuiPropItem::kEntry && c->icon) text.left += Scale(31);
    const bool option = c->kind == CuiPropItem::kTextOption || c->kind == CuiPropItem::kCodeOption;
    const WCHAR* label = option || c->caption.IsEmpty() ? c->shown.GetText() : c->translated.GetText();
    const int captionHeight = measure(false, label, text);
    int valueHeight = 0;
    // These kinds show their value in the small font below the caption and need the extra height.
    if ((c->kind >= CuiPropItem::kText && c->kind <= CuiPropItem::kEditableChoice) || c->kind == CuiPropItem::kCodedChoice)
      valueHeight = measure(true, c->shown.GetText(), RECT{text.left, 0, rc.right - Scale(6), 1000});
    // Unscaled, a caption 16 high without a value gives 3 + 16 = 19, raised to 29, and with the
    // spacing of 12 a row of 41. A value 13 high makes it 3 + 16 + 13 = 32 and a row of 44.
    const int height = std::max(Scale(3) + captionHeight + valueHeight, c->kind == CuiPropItem::kHeader ? Scale(12) : Scale(29));
    const int spacing = c->kind == CuiPropItem::kHeader ? Scale(4) : Scale(12);
    c->rect = RECT{rc.left, top, rc.right, top + height + spacing};
    top += height + spacing;
  }
  ReleaseDC(m_hWnd, dc);
  // How far the rows, with 2 units to spare, reach below the window: unscaled, rows ending at 500
  // in a window 320 high give 500 + 2 - 320 = 182. A page that fits gives 0.
  m_nScrollLimit = std::max(0, top + Scale(2) - static_cast<int>(rc.bottom));
  // Clamped after the limit is known, so a page that got shorter, or the estimate of
  // SelectedIndex, cannot leave the view beyond the last row.
  m_nScroll = std::clamp(m_nScroll, 0, m_nScrollLimit);
  Redraw();
  // A question open over the dialog stays centred on it and drawn at the new size.
  if (m_msgBox.Handle() && IsWindowVisible(m_msgBox.Handle())) m_msgBox.Layout();
}

void CuiConfigDialog::Redraw() {
  if (m_hWnd) InvalidateRect(m_hWnd, nullptr, FALSE);
}

namespace {

// An image at its design size (scaled), vertically centred on `mid`. A
// mirrored DC would mirror the picture too: images keep their orientation
// (the right-to-left set has its own back arrow), only their place mirrors.
void PutImage(HDC dc, CapiImage& image, int x, int mid, int w, int h) {
  if (!image.IsLoaded()) return;
  const DWORD layout = GetLayout(dc);
  if (!(layout & LAYOUT_RTL)) {
    image.DrawPart(dc, x, mid - h / 2, w, h, 0, 0, true);
    return;
  }
  BITMAP bm{};
  HGDIOBJ surface = GetCurrentObject(dc, OBJ_BITMAP);
  const int width = surface && GetObjectW(surface, sizeof bm, &bm) ? bm.bmWidth : 0;
  SetLayout(dc, layout & ~LAYOUT_RTL);
  // The place is mirrored by hand while the mirroring is off: on a surface 240 wide, x = 10 and w
  // = 24 give a left edge of 206, which leaves the same 10 units at the other side.
  image.DrawPart(dc, width - x - w, mid - h / 2, w, h, 0, 0, true);
  // The rest of the row is still to be drawn mirrored, so the former layout is put back.
  SetLayout(dc, layout);
}

}  // namespace

void CuiConfigDialog::PaintRow(HDC dc, CuiPropItem& row, bool pressed) {
  RECT r = row.rect;
  // r is a copy; the stored rectangle stays unscrolled for RowAt.
  r.top -= m_nScroll, r.bottom -= m_nScroll;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, kWhite);
  HGDIOBJ old = SelectObject(dc, Font(false));
  RECT text{r.left + Scale(10), r.top + Scale(6), r.right - Scale(10), r.bottom - Scale(6)};
  const int mid = (r.top + r.bottom) / 2;
  const int icon = Scale(24);
  switch (row.kind) {
    case CuiPropItem::kHeader: {
      CuiPainter::FillRect(dc, r, kHeaderBand);
      RECT t{r.left + Scale(10), r.top + Scale(2), r.right - Scale(10), r.bottom - Scale(2)};
      DrawTextW(dc, row.translated.GetText(), -1, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
      break;
    }
    case CuiPropItem::kPage:
    case CuiPropItem::kPageAdd:
    case CuiPropItem::kEntry: {
      if (pressed) CuiPainter::FillRect(dc, r, kPressedRow);
      PutImage(dc, row.image, text.left, mid, icon, icon);
      if (row.icon) text.left += Scale(31);
      const WCHAR* caption = row.caption.IsEmpty() ? T(u"None") : row.translated.GetText();
      DrawTextW(dc, caption, -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
      break;
    }
    case CuiPropItem::kCheck:
    case CuiPropItem::kSwitch: {
      // A pressed switch keeps its background and shows its pressed picture instead.
      if (pressed && row.kind == CuiPropItem::kCheck) CuiPainter::FillRect(dc, r, kPressedRow);
      text.right -= Scale(row.kind == CuiPropItem::kCheck ? 33 : 68);
      DrawTextW(dc, row.translated.GetText(), -1, &text, DT_LEFT | DT_VCENTER | DT_WORDBREAK);
      if (row.kind == CuiPropItem::kCheck) {
        PutImage(dc, row.image, text.right + Scale(14), mid, icon, icon);
      } else {
        CuiPainter::FillRect(dc, RECT{text.right + Scale(7), r.top + Scale(6), text.right + Scale(8), r.bottom - Scale(6)},
                             RGB(20, 20, 20));
        PutImage(dc, pressed ? row.image2 : row.image, text.right + Scale(14), mid, Scale(57), icon);
      }
      break;
    }
    case CuiPropItem::kTextOption:
    case CuiPropItem::kCodeOption: {
      if (pressed) CuiPainter::FillRect(dc, r, kPressedRow);
      text.right -= Scale(28);
      CstrBuf shown(row.shown.GetText());
      shown.Replace(u"\t", u"  ", true, false, false);
      DrawTextW(dc, shown.GetBuffer(), -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
      // Compared on each paint and not stored, so picking another option needs no more than a
      // Redraw to move the mark.
      const bool selected = row.parent && CstrBuf(row.value.GetText()).Equals(row.parent->value.GetText(), false);
      PutImage(dc, selected ? m_selected : m_unselected, text.right + Scale(7), mid, icon, icon);
      break;
    }
    default: {
      if (pressed) CuiPainter::FillRect(dc, r, kPressedRow);
      RECT cap = text;
      DrawTextW(dc, row.translated.GetText(), -1, &cap, DT_CALCRECT | DT_WORDBREAK);
      RECT val{text.left, 0, r.right - Scale(6), 0};
      SelectObject(dc, Font(true));
      DrawTextW(dc, row.shown.GetText(), -1, &val, DT_CALCRECT | DT_WORDBREAK);
      // Caption, gap and value are centred as one block: 16 + 3 + 13 = 32 in a row 44 high starts
      // 22 - 16 = 6 below its top.
      const int block = (cap.bottom - cap.top) + Scale(3) + (val.bottom - val.top);
      const int top = mid - block / 2;
      RECT c{text.left, top, text.right, top + (cap.bottom - cap.top)};
      SelectObject(dc, Font(false));
      DrawTextW(dc, row.translated.GetText(), -1, &c, DT_LEFT | DT_WORDBREAK);
      RECT v{text.left, c.bottom + Scale(3), r.right - Scale(6), r.bottom};
      SelectObject(dc, Font(true));
      SetTextColor(dc, kGreyText);
      DrawTextW(dc, row.shown.GetText(), -1, &v, DT_LEFT | DT_WORDBREAK);
      break;
    }
  }
  // The font that was selected before the first change, whichever of the two the branch above left
  // in place.
  SelectObject(dc, old);
  const int rule = g_apiDPI.ScaleHiRes(1);
  // Drawn last, so the line stays visible over the pressed colour.
  CuiPainter::FillRect(dc, RECT{r.left, r.bottom - rule, r.right, r.bottom}, kRule);
}

// Draws from back to front: black ground, rows, title bar, and the dimming picture over all of it.
// Moving the title before the rows would let scrolled rows show through it.
void CuiConfigDialog::Paint(HDC dc) {
  RECT rc{};
  GetClientRect(m_hWnd, &rc);
  CuiPainter::FillRect(dc, rc, RGB(0, 0, 0));
  CuiPropItem* current = Current();
  if (current) {
    // Rows scrolled under the title bar are covered by it below.
    for (auto& c : current->children) {
      const int top = c->rect.top - m_nScroll, bottom = c->rect.bottom - m_nScroll;
      // Rows wholly above or below the visible part are skipped, which matters for the long list
      // of languages.
      if (bottom < Scale(kTitle) || top > rc.bottom) continue;
      PaintRow(dc, *c, c.get() == m_pPressed);
    }
    if (!current->children.empty()) {
      // Below the last row, two more rules that fade out.
      const int bottom = current->children.back()->rect.bottom - m_nScroll, rule = g_apiDPI.ScaleHiRes(1);
      CuiPainter::FillRect(dc, RECT{0, bottom, rc.right, bottom + rule}, RGB(20, 20, 20));
      CuiPainter::FillRect(dc, RECT{0, bottom + rule, rc.right, bottom + 2 * rule}, RGB(5, 5, 5));
    }
  }
  // The title bar: back arrow, the page's icon and caption, and the add or delete action.
  RECT band{0, 0, rc.right, Scale(kTitle)};
  CuiPainter::FillRect(dc, band, kTitleBand);
  Inflate(band, -Scale(7), -Scale(7));
  const int mid = (band.top + band.bottom) / 2;
  PutImage(dc, m_back, Scale(4), mid, Scale(12), Scale(24));
  band.left += Scale(12);
  if (current && current->image.IsLoaded()) {
    PutImage(dc, current->image, band.left, mid, Scale(24), Scale(24));
    band.left += Scale(31);
  }
  if (current && (current->kind == CuiPropItem::kPageAdd || current->kind == CuiPropItem::kEditableChoice ||
                  current->kind == CuiPropItem::kEntry)) {
    PutImage(dc, current->kind == CuiPropItem::kEntry ? m_delete : m_add, band.right - Scale(24), mid, Scale(24), Scale(24));
    band.right -= Scale(31);
  }
  HGDIOBJ old = SelectObject(dc, Font(false));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, kWhite);
  const WCHAR* title = current ? (current->caption.IsEmpty() ? T(u"None") : current->translated.GetText()) : u"";
  DrawTextW(dc, title, -1, &band, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  SelectObject(dc, old);
  // While a value editor or a question is open the dialog lies dimmed under it.
  if (m_bModal && m_overlay.IsLoaded())
    m_overlay.DrawPart(dc, 0, 0, rc.right + 100, rc.bottom + 100, 0, 0, true);
}

// Moves the page by dy within its limits and ignores sideways movement. False means that nothing
// moved, as at either end of the page.
bool CuiConfigDialog::ScrollBy(int, int dy) {
  const int before = m_nScroll;
  m_nScroll = std::clamp(m_nScroll + dy, 0, m_nScrollLimit);
  if (m_nScroll == before) return false;
  // WM_LBUTTONUP takes 0 as no tap, so the row under the pen is not activated after a scroll.
  m_dwPenDown = 0;  // a scroll is no tap
  m_pPressed = nullptr;
  Redraw();
  return true;
}

bool CuiConfigDialog::StartMomentum(bool flick) {
  m_bMomentum = flick;
  m_dwPenDown = 0;
  if (!m_hWnd) return flick;
  if (flick) {
    // The bottom of the lowest row, which the tracker gets as the extent to scroll through.
    int extent = 0;
    if (CuiPropItem* current = Current())
      for (auto& c : current->children) extent = std::max<int>(extent, c->rect.bottom);
    m_tracker.SetExtent(extent);
  }
  // The timer also starts without a flick, only slower; MomentumStep stops it as soon as the
  // tracker has no step to give.
  SetTimer(m_hWnd, kMomentumTimer, flick ? 10 : 100, nullptr);
  return flick;
}

void CuiConfigDialog::MomentumStep() {
  int dx = 0, dy = 0;
  if (m_tracker.GetScrollStep(dx, dy)) {
    m_nScroll = std::clamp(m_nScroll + dy, 0, m_nScrollLimit);
    Redraw();
    return;
  }
  // Reached when the tracker has no further step: it is reset and the timer ends with it.
  m_tracker.Reset();
  m_bMomentum = false;
  if (m_hWnd) KillTimer(m_hWnd, kMomentumTimer);
}

LRESULT CuiConfigDialog::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  RECT client{};
  if (msg >= WM_MOUSEMOVE && msg <= WM_LBUTTONDBLCLK) GetClientRect(m_hWnd, &client);
  // Pen points arrive unmirrored; the rows are laid out in reading order.
  const int rawX = static_cast<SHORT>(LOWORD(lp)), y = static_cast<SHORT>(HIWORD(lp));
  // In a window 240 wide, raw point 0 becomes 239 and 239 becomes 0, so the same comparisons serve
  // both reading orders.
  const int x = m_bRightToLeft ? client.right - 1 - rawX : rawX;
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(m_hWnd, &ps);
      // The drawing follows the reading order set now, not when the window was made.
      SetLayout(dc, m_bRightToLeft ? LAYOUT_RTL : 0);
      Paint(dc);
      EndPaint(m_hWnd, &ps);
      return 0;
    }
    // Paint fills the whole client area itself; erasing before it would only flicker.
    case WM_ERASEBKGND: return 1;
    case WM_TIMER:
      if (wp == kMomentumTimer) MomentumStep();
      return 0;
    case WM_LBUTTONDOWN:
      if (m_bModal) return 0;
      SetCapture(m_hWnd);
      m_bPenDown = true;
      // At least 1, because 0 stands for a press that no longer counts as a tap.
      m_dwPenDown = std::max<DWORD>(1, static_cast<DWORD>(GetMessageTime()));
      m_pPressed = RowAt(x, y);
      Redraw();
      // Only a press below the title bar is tracked, so dragging on the title does not scroll the
      // page.
      if (y >= Scale(kTitle)) m_tracker.OnPenDown(lp);
      return 0;
    case WM_MOUSEMOVE:
      if (m_bModal || !m_bPenDown) return 0;
      if (m_tracker.IsTracking()) m_tracker.OnPenMove(lp);
      return 0;
    case WM_LBUTTONUP: {
      // Also drops the release that follows a double click, whose press does not set m_bPenDown.
      if (m_bModal || !m_bPenDown) return 0;
      m_bPenDown = false;
      ReleaseCapture();
      // Asked before OnPenUp is told of the release, while the tracker still knows about the drag.
      if (m_tracker.IsDragging()) m_dwPenDown = 0;
      if (m_tracker.IsTracking()) m_tracker.OnPenUp(lp);
      // Taken and cleared before anything is acted on, since the calls below can open an editor or
      // a question, during which further messages arrive here.
      const DWORD down = m_dwPenDown;
      m_dwPenDown = 0;
      CuiPropItem* pressed = m_pPressed;
      m_pPressed = nullptr;
      Redraw();
      // The unsigned difference stays right when the tick count wraps. A press of exactly 250 ms
      // still counts.
      if (!down || static_cast<DWORD>(GetMessageTime()) - down > kTapMs) return 0;
      if (TitleHandled(x, y)) return 0;
      // The pen has to come up on the row it went down on; sliding off it cancels the tap.
      if (pressed && pressed == RowAt(x, y)) Activate(pressed);
      return 0;
    }
    case WM_LBUTTONDBLCLK:
      if (m_bModal) return 0;
      // With CS_DBLCLKS the second press of a quick pair arrives as this message instead of
      // WM_LBUTTONDOWN. It acts at once, so fast tapping through pages loses no tap.
      m_dwPenDown = 0;
      m_tracker.Reset();
      if (!TitleHandled(x, y)) Activate(RowAt(x, y));
      return 0;
    case WM_SIZE:
      // A new width wraps the texts differently, and a new height changes the scroll limit.
      Layout();
      break;
    default: break;
  }
  return DefWindowProcW(m_hWnd, msg, wp, lp);
}
