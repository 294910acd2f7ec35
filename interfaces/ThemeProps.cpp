/*
 * Resolves numbered theme properties from an attribute record into ready values, with fallbacks
 * for what the record leaves out. A static table describes each property, and a CmThemeValues
 * object holds a parallel array of slots, so a table row and its slot share one index. LoadValues
 * fills the slots from the record, then applies defaults that depend on text mode. Lookups go from
 * an id through a binary search to the slot. GetValue and GetColor additionally follow fallback
 * chains at read time, so a value changed later through SetNumber is seen by the properties that
 * fall back to it.
 */
#include "interfaces/ThemeProps.h"

#include <algorithm>
#include <iterator>

#include "common/CmDynArray.h"

namespace {

// Marks a table cell that has no default. Zero cannot do this job, because 0x000000 is a real
// default, for instance for THM_BUTTON_FORECOLOR.
constexpr LONG kNone = CmThemeProp::kNone;
constexpr auto kByte = CmThemeProp::kByte;
// Read from the record as a byte, just like kByte, but GetProperty hands it out as a ULONG instead
// of a BYTE.
constexpr auto kByte32 = CmThemeProp::kByte32;
constexpr auto kInt = CmThemeProp::kInt;
// In a colour slot the number 1 means "not set", since 0 is plain black. A colour of exactly
// 0x000001 therefore cannot be told from a missing one.
constexpr auto kColor = CmThemeProp::kColor;
constexpr auto kText = CmThemeProp::kText;
constexpr auto kBool = CmThemeProp::kBool;

// In ascending id order: stored groups 0x01..0x16, then the run-time group 0xFF.
const CmThemeProp kProps[] = {
    {THM_STYLE_BUTTON, kByte, 0, 1, kNone, nullptr, nullptr},
    {THM_STYLE_FIELD, kByte, 0, 1, kNone, nullptr, nullptr},
    {THM_STYLE_FORM, kByte, 0, 1, kNone, nullptr, nullptr},
    {THM_STYLE_LABEL, kByte, 0, 1, kNone, nullptr, nullptr},
    {THM_STYLE_SCROLLBAR, kByte, 0, 1, kNone, nullptr, nullptr},
    {THM_BORDERSTYLE, kByte, 0, 2, kNone, nullptr, nullptr},
    {THM_FOCUSCOLOR, kColor, 1, 0x0080FF, kNone, nullptr, nullptr},
    {THM_SCREENSIZE, kText, 0, kNone, kNone, u"240x320", u"20x16"},
    {THM_STYLE_DEFAULT, kByte, 0, 2, kNone, nullptr, nullptr},
    {THM_FONTNAME, kText, 0, kNone, kNone, u"Microsoft Sans Serif", u"Courier New"},
    {THM_PADDING_BOTTOM, kInt, 1, kNone, kNone, nullptr, nullptr},
    {THM_PADDING_LEFT, kInt, 0, kNone, kNone, nullptr, nullptr},
    {THM_PADDING_RIGHT, kInt, 1, kNone, kNone, nullptr, nullptr},
    {THM_PADDING_TOP, kInt, 0, kNone, kNone, nullptr, nullptr},
    {THM_DISPLAY_FLAG, kByte, 0, kNone, kNone, nullptr, nullptr},
    {THM_FORM_BACKCOLOR1, kColor, 1, 0x200000, kNone, nullptr, nullptr},
    {THM_FORM_BACKCOLOR2, kColor, 1, 0x6C4900, kNone, nullptr, nullptr},
    {THM_FORM_BACKFILL, kByte, 0, 3, 1, nullptr, nullptr},
    {THM_FORM_FONTSIZE, kByte, 0, 10, kNone, nullptr, nullptr},
    {THM_FORM_FONTSTYLE, kByte, 0, 1, kNone, nullptr, nullptr},
    {THM_FORM_FORECOLOR, kColor, 1, 0xFFFFFF, kNone, nullptr, nullptr},
    {THM_FORM_IMAGEALIGN, kByte, 0, 1, kNone, nullptr, nullptr},
    {THM_FORM_IMAGE, kText, 0, kNone, kNone, nullptr, nullptr},
    {THM_TITLE_BACKCOLOR1, kColor, 1, 0x691E00, kNone, nullptr, nullptr},
    {THM_TITLE_BACKCOLOR2, kColor, 1, 0x6F5100, kNone, nullptr, nullptr},
    {THM_TITLE_BACKFILL, kByte, 0, 3, kNone, nullptr, nullptr},
    {THM_TITLE_BORDERSTYLE, kByte, 0, 1, kNone, nullptr, nullptr},
    {THM_TITLE_FONTSIZE, kByte, 0, kNone, kNone, nullptr, nullptr},
    {THM_TITLE_FONTSTYLE, kByte, 0, kNone, kNone, nullptr, nullptr},
    {THM_TITLE_FORECOLOR, kColor, 1, 0xFFFFFF, kNone, nullptr, nullptr},
    {THM_TITLE_PADDING, kByte, 0, kNone, kNone, nullptr, nullptr},
    {THM_BUTTON_BACKCOLOR1, kColor, 1, 0xEFEFEF, kNone, nullptr, nullptr},
    {THM_BUTTON_BACKCOLOR2, kColor, 1, 0xC0C0C0, kNone, nullptr, nullptr},
    {THM_BUTTON_BACKFILL, kByte, 0, 6, kNone, nullptr, nullptr},
    {THM_BUTTON_FORECOLOR, kColor, 1, 0x000000, kNone, nullptr, nullptr},
    {THM_BUTTONDOWN_BACKCOLOR1, kColor, 1, 0x7A7A7A, kNone, nullptr, nullptr},
    {THM_BUTTONDOWN_BACKCOLOR2, kColor, 1, 0x303030, kNone, nullptr, nullptr},
    {THM_BUTTONDOWN_BACKFILL, kByte, 0, 6, kNone, nullptr, nullptr},
    {THM_BUTTONDOWN_FORECOLOR, kColor, 1, 0xFFFFFF, kNone, nullptr, nullptr},
    {THM_FIELD_BACKCOLOR1, kColor, 1, 0xFFFFFF, kNone, nullptr, nullptr},
    {THM_FIELD_BACKCOLOR2, kColor, 1, 0xF0F0F0, kNone, nullptr, nullptr},
    {THM_FIELD_BACKFILL, kByte, 0, 3, kNone, nullptr, nullptr},
    {THM_FIELD_FORECOLOR, kColor, 1, 0x000000, kNone, nullptr, nullptr},
    {THM_FIELDBUTTON_BACKCOLOR1, kColor, 1, 0xEFEFEF, kNone, nullptr, nullptr},
    {THM_FIELDBUTTON_BACKCOLOR2, kColor, 1, 0xC0C0C0, kNone, nullptr, nullptr},
    {THM_FIELDBUTTON_BORDERSTYLE, kByte, 0, 1, kNone, nullptr, nullptr},
    {THM_FIELDBUTTON_BACKFILL, kByte, 0, 3, kNone, nullptr, nullptr},
    {THM_FIELDBUTTON_FORECOLOR, kColor, 1, 0x000000, kNone, nullptr, nullptr},
    {THM_FIELDBUTTON_FLAG, kByte, 0, 1, kNone, nullptr, nullptr},
    {THM_FIELDBUTTONDOWN_BACKCOLOR1, kColor, 1, 0x7A7A7A, kNone, nullptr, nullptr},
    {THM_FIELDBUTTONDOWN_BACKCOLOR2, kColor, 1, 0x303030, kNone, nullptr, nullptr},
    {THM_FIELDBUTTONDOWN_BACKFILL, kByte, 0, 3, kNone, nullptr, nullptr},
    {THM_FIELDBUTTONDOWN_FORECOLOR, kColor, 1, 0xFFFFFF, kNone, nullptr, nullptr},
    {THM_LIST_BACKCOLOR1, kColor, 1, 0xFFFFFF, kNone, nullptr, nullptr},
    {THM_LIST_BACKCOLOR2, kColor, 1, 0xFFFFFF, kNone, nullptr, nullptr},
    {THM_LIST_BACKFILL, kByte, 0, 1, kNone, nullptr, nullptr},
    {THM_LIST_FORECOLOR, kColor, 1, 0x000000, kNone, nullptr, nullptr},
    {THM_LIST_GRIDCOLOR, kColor, 1, 0x7F7F7F, kNone, nullptr, nullptr},
    {THM_LIST_GRIDLINES, kByte, 0, 1, kNone, nullptr, nullptr},
    {THM_LIST_ROWPADDING, kByte, 4, kNone, kNone, nullptr, nullptr},
    {THM_LIST_SCROLLBARS, kByte, 0, 4, kNone, nullptr, nullptr},
    {THM_LISTHEADING_BACKCOLOR1, kColor, 1, 0x691E00, kNone, nullptr, nullptr},
    {THM_LISTHEADING_BACKCOLOR2, kColor, 1, 0x6F5100, kNone, nullptr, nullptr},
    {THM_LISTHEADING_BACKFILL, kByte, 0, 3, kNone, nullptr, nullptr},
    {THM_LISTHEADING_FORECOLOR, kColor, 1, 0xFFFFFF, kNone, nullptr, nullptr},
    {THM_LISTHEADING_PADDING, kByte, 4, kNone, kNone, nullptr, nullptr},
    {THM_SELECTED_BACKCOLOR1, kColor, 1, 0xFDF4EB, kNone, nullptr, nullptr},
    {THM_SELECTED_BACKCOLOR2, kColor, 1, 0xFCDBC1, kNone, nullptr, nullptr},
    {THM_SELECTED_BACKFILL, kByte32, 0, 3, kNone, nullptr, nullptr},
    {THM_SELECTED_FORECOLOR, kColor, 1, 0x000000, kNone, nullptr, nullptr},
    {THM_MENU_ADDITEM, kByte, 0, 1, 6, nullptr, nullptr},
    {THM_MENU_HEADER, kByte, 0, 2, kNone, nullptr, nullptr},
    {THM_MENU_BACKCOLOR1, kColor, 1, 0x000000, kNone, nullptr, nullptr},
    {THM_MENU_BACKCOLOR2, kColor, 1, 0x000000, kNone, nullptr, nullptr},
    {THM_MENU_BACKFILL, kByte, 0, 3, kNone, nullptr, nullptr},
    {THM_MENU_BACKIMAGE, kText, 0, kNone, kNone, nullptr, nullptr},
    {THM_MENU_BACKTEXT, kText, 0, kNone, kNone, u"Back", nullptr},
    {THM_MENU_BORDERSTYLE, kByte, 0, 5, kNone, nullptr, nullptr},
    {THM_MENU_OBJHEIGHT, kInt, 0, 70, kNone, nullptr, nullptr},
    {THM_MENU_OBJWIDTH, kInt, 0, 70, kNone, nullptr, nullptr},
    {THM_MENU_EXITIMAGE, kText, 0, kNone, kNone, nullptr, nullptr},
    {THM_MENU_EXITTEXT, kText, 0, kNone, kNone, u"Logoff", nullptr},
    {THM_MENU_FORECOLOR, kColor, 1, 0xFFFFFF, kNone, nullptr, nullptr},
    {THM_MENU_IMAGEHEIGHT, kInt, 0, 32, kNone, nullptr, nullptr},
    {THM_MENU_IMAGEWIDTH, kInt, 0, 32, kNone, nullptr, nullptr},
    {THM_MENU_NORMALIZE, kByte, 0, 2, kNone, nullptr, nullptr},
    {THM_MENU_OVERFLOW, kByte, 0, 4, kNone, nullptr, nullptr},
    {THM_MENU_PADLEFT, kInt, 3, kNone, kNone, nullptr, nullptr},
    {THM_MENU_PADTOP, kInt, 3, kNone, kNone, nullptr, nullptr},
    {THM_MENU_PADRIGHT, kInt, 3, kNone, kNone, nullptr, nullptr},
    {THM_MENU_PADBOTTOM, kInt, 3, kNone, kNone, nullptr, nullptr},
    {THM_MENU_ROWPADDING, kByte, 4, kNone, kNone, nullptr, nullptr},
    {THM_MENU_SCALETEXT, kInt, 2, kNone, kNone, nullptr, nullptr},
    {THM_MENU_SCROLLBARS, kByte, 0, 1, kNone, nullptr, nullptr},
    {THM_MENU_HEADERMODE, kByte, 0, 2, kNone, nullptr, nullptr},
    {THM_MENU_STYLE, kByte, 0, 3, 1, nullptr, nullptr},
    {THM_MENUSEL_BACKCOLOR1, kColor, 1, 0xFDF4EB, kNone, nullptr, nullptr},
    {THM_MENUSEL_BACKCOLOR2, kColor, 1, 0xFCDBC1, kNone, nullptr, nullptr},
    {THM_MENUSEL_BACKFILL, kByte32, 0, 3, kNone, nullptr, nullptr},
    {THM_MENUSEL_FORECOLOR, kColor, 1, 0x000000, kNone, nullptr, nullptr},
    {THM_MSGBOX_BACKCOLOR1, kColor, 1, 0x424142, kNone, nullptr, nullptr},
    {THM_MSGBOX_BACKCOLOR2, kColor, 1, 0x424142, kNone, nullptr, nullptr},
    {THM_MSGBOX_BACKFILL, kByte, 0, 1, kNone, nullptr, nullptr},
    {THM_MSGBOX_FONTSIZE, kByte, 0, 10, kNone, nullptr, nullptr},
    {THM_MSGBOX_FONTSTYLE, kByte, 0, 1, kNone, nullptr, nullptr},
    {THM_MSGBOX_FORECOLOR, kColor, 1, 0xFFFFFF, kNone, nullptr, nullptr},
    {THM_MSGBAR_BACKCOLOR1, kColor, 1, 0xBDBABD, kNone, nullptr, nullptr},
    {THM_MSGBAR_BACKCOLOR2, kColor, 1, 0xBDBABD, kNone, nullptr, nullptr},
    {THM_MSGBAR_BACKFILL, kByte, 0, 1, kNone, nullptr, nullptr},
    {THM_MSGBUTTON_BACKCOLOR1, kColor, 1, 0xEFEFEF, kNone, nullptr, nullptr},
    {THM_MSGBUTTON_BACKCOLOR2, kColor, 1, 0xC0C0C0, kNone, nullptr, nullptr},
    {THM_MSGBUTTON_BACKFILL, kByte, 0, 6, kNone, nullptr, nullptr},
    {THM_MSGBUTTON_FORECOLOR, kColor, 1, 0x000000, kNone, nullptr, nullptr},
    {THM_MSGBUTTONDOWN_BACKCOLOR1, kColor, 1, 0x7A7A7A, kNone, nullptr, nullptr},
    {THM_MSGBUTTONDOWN_BACKCOLOR2, kColor, 1, 0x303030, kNone, nullptr, nullptr},
    {THM_MSGBUTTONDOWN_BACKFILL, kByte, 0, 6, kNone, nullptr, nullptr},
    {THM_MSGBUTTONDOWN_FORECOLOR, kColor, 1, 0xFFFFFF, kNone, nullptr, nullptr},
    {THM_SEARCH_BACKCOLOR1, kColor, 1, 0x200000, kNone, nullptr, nullptr},
    {THM_SEARCH_BACKCOLOR2, kColor, 1, 0x6C4900, kNone, nullptr, nullptr},
    {THM_SEARCH_BACKFILL, kByte, 0, 3, kNone, nullptr, nullptr},
    {THM_SEARCH_FONTSIZE, kByte, 0, 10, kNone, nullptr, nullptr},
    {THM_SEARCH_FONTSTYLE, kByte, 0, 1, kNone, nullptr, nullptr},
    {THM_SEARCH_FORECOLOR, kColor, 1, 0xFFFFFF, kNone, nullptr, nullptr},
    {THM_SEARCH_GRIDCOLOR, kColor, 1, 0x7F7F7F, kNone, nullptr, nullptr},
    {THM_SEARCH_GRIDLINES, kByte, 0, 1, kNone, nullptr, nullptr},
    {THM_SEARCH_ROWPADDING, kByte, 4, kNone, kNone, nullptr, nullptr},
    {THM_SEARCH_SCROLLBARS, kByte, 0, 1, kNone, nullptr, nullptr},
    {THM_SEARCHSEL_BACKCOLOR1, kColor, 1, 0xFDF4EB, kNone, nullptr, nullptr},
    {THM_SEARCHSEL_BACKCOLOR2, kColor, 1, 0xFCDBC1, kNone, nullptr, nullptr},
    {THM_SEARCHSEL_BACKFILL, kByte32, 0, 3, kNone, nullptr, nullptr},
    {THM_SEARCHSEL_FORECOLOR, kColor, 1, 0x000000, kNone, nullptr, nullptr},
    {THM_STRIP_BACKCOLOR1, kColor, 1, 0x424142, kNone, nullptr, nullptr},
    {THM_STRIP_BACKCOLOR2, kColor, 1, 0x424142, kNone, nullptr, nullptr},
    {THM_STRIP_BACKFILL, kByte, 0, 1, kNone, nullptr, nullptr},
    {THM_STRIP_FONTSIZE, kByte, 0, 8, kNone, nullptr, nullptr},
    {THM_STRIP_FONTSTYLE, kByte, 0, 1, kNone, nullptr, nullptr},
    {THM_STRIP_FORECOLOR, kColor, 1, 0xFFFFFF, kNone, nullptr, nullptr},
    {THM_STRIP_HEIGHT, kInt, 0, 36, kNone, nullptr, nullptr},
    {THM_STRIP_ICONMODE, kByte, 0, kNone, kNone, nullptr, nullptr},
    {THM_STRIP_IMAGEWIDTH, kInt, 0, 16, kNone, nullptr, nullptr},
    {THM_STRIP_IMAGEHEIGHT, kInt, 0, 16, kNone, nullptr, nullptr},
    {THM_STRIP_FOCUSCOLOR, kColor, 1, 0xC0C0C0, kNone, nullptr, nullptr},
    {THM_STRIP_VISIBLE, kBool, 0, kNone, kNone, nullptr, nullptr},
    {THM_STRIP_ITEMWIDTH, kInt, 0, 75, kNone, nullptr, nullptr},
    {THM_STRIPDOWN_BACKCOLOR1, kColor, 1, 0x7A7A7A, kNone, nullptr, nullptr},
    {THM_STRIPDOWN_BACKCOLOR2, kColor, 1, 0x303030, kNone, nullptr, nullptr},
    {THM_STRIPDOWN_BACKFILL, kByte32, 0, 6, kNone, nullptr, nullptr},
    {THM_STRIPDOWN_FORECOLOR, kColor, 1, 0xFFFFFF, kNone, nullptr, nullptr},
    {THM_CUR_BACKCOLOR1, kColor, 1, kNone, kNone, nullptr, nullptr},
    {THM_CUR_BACKCOLOR2, kColor, 1, kNone, kNone, nullptr, nullptr},
    {THM_CUR_BACKFILL, kByte, 0, kNone, kNone, nullptr, nullptr},
    {THM_CUR_FONTSIZE, kByte, 0, kNone, kNone, nullptr, nullptr},
    {THM_CUR_FONTSTYLE, kByte, 0, kNone, kNone, nullptr, nullptr},
    {THM_CUR_FORECOLOR, kColor, 1, kNone, kNone, nullptr, nullptr},
    {THM_CUR_IMAGEALIGN, kByte, 0, kNone, kNone, nullptr, nullptr},
    {THM_BG_BACKCOLOR1, kColor, 1, kNone, kNone, nullptr, nullptr},
    {THM_BG_BACKCOLOR2, kColor, 1, kNone, kNone, nullptr, nullptr},
    {THM_BG_BACKFILL, kByte, 0, kNone, kNone, nullptr, nullptr},
    {THM_BG_FONTSIZE, kByte, 0, kNone, kNone, nullptr, nullptr},
    {THM_BG_FONTSTYLE, kByte, 0, kNone, kNone, nullptr, nullptr},
    {THM_BG_FORECOLOR, kColor, 1, kNone, kNone, nullptr, nullptr},
    {THM_BG_IMAGEALIGN, kByte, 0, kNone, kNone, nullptr, nullptr},
};

// Compares everything above the low 16 bits, so 0x00FF0001 matches and 0x01FF0001 does not.
// ReadOne uses this to keep such ids from being looked up in the record.
bool IsRunTime(DWORD id) { return (id >> 16) == 0xFF; }

// Reads leading digits only and stops at the first other character: "12ab" gives 12, while " 12"
// and an empty string give 0. Callers thus cannot tell a written zero from a missing number.
LONG ParseDecimal(const std::u16string& s) {
  // The loop takes another digit only while v is below 100000000, so the largest result is
  // 99999999 * 10 + 9 = 999999999, which still fits a 32-bit LONG. Further digits are ignored.
  long long v = 0;
  size_t i = 0;
  while (i < s.size() && s[i] >= u'0' && s[i] <= u'9' && v < 100000000) v = v * 10 + (s[i++] - u'0');
  return i == 0 ? 0 : static_cast<LONG>(v);
}

}  // namespace

// Also the base for slot indices: subtracting it from a row pointer gives the position in m_slots.
const CmThemeProp* CmThemeProp::Begin() { return std::begin(kProps); }

// The next id of a byte chain, or 0.
DWORD CmThemeProp::ByteChain(DWORD id) {
  // The longest walk visits three ids: THM_TITLE_FONTSIZE, THM_CUR_FONTSIZE, THM_FORM_FONTSIZE. A
  // new case must not lead back to an id already on its path, and it matters only while the
  // starting slot is 0, so a property with a nonzero applied default rarely gets here after a
  // load.
  switch (id) {
    case THM_TITLE_FONTSIZE: return THM_CUR_FONTSIZE;
    case THM_TITLE_FONTSTYLE: return THM_CUR_FONTSTYLE;
    case THM_LISTHEADING_BACKFILL: return THM_TITLE_BACKFILL;
    case THM_SEARCH_BACKFILL: return THM_FORM_BACKFILL;
    case THM_SEARCH_FONTSIZE: return THM_FORM_FONTSIZE;
    case THM_SEARCH_FONTSTYLE: return THM_FORM_FONTSTYLE;
    case THM_CUR_BACKFILL: return THM_FORM_BACKFILL;
    case THM_CUR_FONTSIZE: return THM_FORM_FONTSIZE;
    case THM_CUR_FONTSTYLE: return THM_FORM_FONTSTYLE;
    case THM_CUR_IMAGEALIGN: return THM_FORM_IMAGEALIGN;
    default: return 0;
  }
}

// The form colour a chained colour falls back to, and the constant after it.
bool CmThemeProp::ColorChain(DWORD id, DWORD& next, DWORD& last) {
  // Unlike the byte chains this is a single hop, and GetColor does not call it again for next.
  // When it returns false, next and last are left untouched.
  switch (id) {
    case THM_SEARCH_BACKCOLOR1:
    case THM_CUR_BACKCOLOR1: next = THM_FORM_BACKCOLOR1; last = CmThemeValues::kLastResortBack; return true;
    case THM_SEARCH_BACKCOLOR2:
    case THM_CUR_BACKCOLOR2: next = THM_FORM_BACKCOLOR2; last = CmThemeValues::kLastResortBack; return true;
    case THM_SEARCH_FORECOLOR:
    case THM_CUR_FORECOLOR: next = THM_FORM_FORECOLOR; last = CmThemeValues::kLastResortFore; return true;
    default: return false;
  }
}

const CmThemeProp* CmThemeProp::End() { return std::end(kProps); }

// Binary search, so the table must stay sorted by id. A row inserted out of order can make
// existing ids come back as null, and with them their slots. The returned pointer refers to the
// static table and stays valid for the whole run.
const CmThemeProp* CmThemeProp::Find(DWORD id) {
  const CmThemeProp* it =
      std::lower_bound(Begin(), End(), id, [](const CmThemeProp& p, DWORD v) { return p.id < v; });
  // lower_bound yields the first row whose id is not smaller, which may be End() or a neighbouring
  // id, hence both tests.
  return it != End() && it->id == id ? it : nullptr;
}

// One slot per table row, in the same order. Nothing here resizes the vector afterwards, and
// SlotOf, ReadOne and ApplyDefaults rely on that match.
CmThemeValues::CmThemeValues() : m_slots(std::size(kProps)) {
  // Colours start as unset rather than black, so GetColor already falls back properly before the
  // first LoadValues. Other record defaults are not applied yet: THM_PADDING_BOTTOM is 0 here and
  // becomes 1 only after a load.
  for (size_t i = 0; i < m_slots.size(); ++i) m_slots[i].number = kProps[i].kind == kColor ? 1 : 0;
}

CmThemeValues::~CmThemeValues() = default;

// Null for an id that is not in the table. Callers that skip the null check pass ids known to have
// a row.
CmThemeValues::Slot* CmThemeValues::SlotOf(DWORD id) {
  const CmThemeProp* p = CmThemeProp::Find(id);
  return p ? &m_slots[static_cast<size_t>(p - CmThemeProp::Begin())] : nullptr;
}

const CmThemeValues::Slot* CmThemeValues::SlotOf(DWORD id) const {
  // Casting const away is harmless here because the other overload only computes an address, and
  // the result becomes const again on return.
  return const_cast<CmThemeValues*>(this)->SlotOf(id);
}

// Replaces the content of every slot, including values stored earlier with SetNumber or SetText,
// so run-time values have to be set again after each call. A null record acts like an empty one
// and leaves just the defaults.
void CmThemeValues::LoadValues(const WCHAR* record, bool textMode) {
  // Must be set before ApplyDefaults, which picks between the normal and text-mode defaults by
  // this flag, as does NormaliseScreenSize.
  m_bTextMode = textMode;
  m_record.SetText(record ? record : u"");
  for (const CmThemeProp* p = CmThemeProp::Begin(); p != CmThemeProp::End(); ++p) ReadOne(*p);
  ApplyDefaults();
}

// The argument must be a reference into the static table, not a copy, because the slot index comes
// from its address.
void CmThemeValues::ReadOne(const CmThemeProp& prop) {
  Slot& slot = m_slots[static_cast<size_t>(&prop - CmThemeProp::Begin())];
  // Resetting first keeps a value from the previous record from surviving when the new one lacks
  // the attribute.
  slot.text.clear();
  slot.number = prop.recordDefault;
  // Run-time properties keep just their reset value: 1 for colours, 0 for the rest.
  if (IsRunTime(prop.id)) return;
  CmDynArray reader;
  const WCHAR* record = m_record.GetText();
  const int id = static_cast<int>(prop.id);
  // Fetched as text first, since the numeric readers return 0 both for a missing attribute and for
  // a written 0. The difference counts for THM_LIST_ROWPADDING: missing gives 4, a written 0 stays
  // 0.
  const WCHAR* attr = reader.GetString(record, id, u"");
  if (!attr || !*attr) return;  // not given: the record default
  switch (prop.kind) {
    case kByte:
    case kByte32: slot.number = reader.GetByte(record, id, 0); break;
    case kInt: slot.number = reader.GetInt(record, id, 0); break;
    case kColor: slot.number = reader.GetHex(record, id, 0); break;
    case kBool: slot.number = reader.GetBool(record, id, false) ? 1 : 0; break;
    case kText: slot.text = attr; break;
  }
}

// Second stage after ReadOne. It replaces whatever still looks unset, without knowing whether the
// record gave it, so a written 0 for THM_MENU_OBJHEIGHT also turns into 70.
void CmThemeValues::ApplyDefaults() {
  for (size_t i = 0; i < m_slots.size(); ++i) {
    const CmThemeProp& p = kProps[i];
    Slot& s = m_slots[i];
    if (p.kind == kText) {
      // The text-mode string wins only if the row has one. THM_FONTNAME switches to "Courier New",
      // while THM_MENU_BACKTEXT has none and keeps "Back" in both modes.
      const WCHAR* def = m_bTextMode && p.textModeText ? p.textModeText : p.textDefault;
      if (s.text.empty() && def) s.text = def;
      continue;
    }
    // Same rule for numbers: THM_FORM_BACKFILL becomes 1 in text mode and 3 otherwise, but
    // THM_FORM_FONTSIZE becomes 10 in both.
    const LONG def = m_bTextMode && p.textModeDefault != kNone ? p.textModeDefault : p.appliedDefault;
    // A colour of 0 counts as set, so black given in the record survives.
    const bool unset = p.kind == kColor ? s.number == 1 : s.number == 0;
    // Booleans are left out because 0 is a valid false there, not a gap.
    if (unset && def != kNone && p.kind != kBool) s.number = def;
  }
  // Has to follow the loop, which has already put "240x320" or "20x16" into an empty screen size.
  NormaliseScreenSize();
  // Clamping comes after the defaults, so a missing form font size ends up as 10 and not as the
  // lower bound 6. A given 4 becomes 6 and a given 200 becomes 96. The casts give both list
  // elements the same type, which the braced list needs.
  for (DWORD id : {static_cast<DWORD>(THM_FORM_FONTSIZE), static_cast<DWORD>(THM_STRIP_FONTSIZE)}) {
    Slot* s = SlotOf(id);
    s->number = std::clamp<LONG>(s->number, 6, 96);
  }
}

// Width "x" height, lower case; a missing or zero part takes the default.
void CmThemeValues::NormaliseScreenSize() {
  // Rewrites the text in place, so readers get one canonical form: "0240X320" becomes "240x320",
  // and "x400" becomes "240x400" outside text mode.
  Slot* s = SlotOf(THM_SCREENSIZE);
  std::u16string t = s->text;
  for (char16_t& c : t)
    if (c == u'X') c = u'x';
  const size_t x = t.find(u'x');
  LONG w = ParseDecimal(t.substr(0, x));
  // The npos test is essential: npos + 1 wraps to 0, so "300" would otherwise be parsed again as
  // the height. With it, "300" becomes "300x320" outside text mode.
  LONG h = x == std::u16string::npos ? 0 : ParseDecimal(t.substr(x + 1));
  if (w == 0) w = m_bTextMode ? 20 : 240;
  if (h == 0) h = m_bTextMode ? 16 : 320;
  // Anything after the digits of either part is dropped by the rebuild, so "12x5x7" ends as
  // "12x5".
  CstrBuf text;
  text.Format(u"%dx%d", static_cast<int>(w), static_cast<int>(h));
  s->text = text.GetText();
}

// Returns the property's own slot without following chains, so an unset colour comes out as 1 and
// an unset byte as 0. GetValue and GetColor give the resolved values. For an unknown id the output
// is cleared, so no old content stays in it.
bool CmThemeValues::GetProperty(DWORD id, CmPropValue& value) const {
  const CmThemeProp* p = CmThemeProp::Find(id);
  if (!p) {
    value.Clear();
    return false;
  }
  const Slot& s = m_slots[static_cast<size_t>(p - CmThemeProp::Begin())];
  switch (p->kind) {
    case kByte: value.SetByte(static_cast<BYTE>(s.number)); break;
    case kText: value.SetString(s.text.c_str()); break;
    case kBool: value.SetBoolValue(s.number); break;
    // Covers kByte32, kInt and kColor. A negative integer wraps to a large unsigned number here;
    // GetLong keeps the sign.
    default: value.SetULong(static_cast<ULONG>(s.number)); break;
  }
  return true;
}

// Returns the first nonzero byte along the chain, or 0 if there is none. With title and current
// font sizes at 0 and the form at 10, THM_TITLE_FONTSIZE gives 10; setting THM_CUR_FONTSIZE to 12
// makes it 12.
BYTE CmThemeValues::GetValue(DWORD id) const {
  // Chains are short and end in the form group; the bound only guards the walk.
  for (int step = 0; id != 0 && step < 4; ++step) {
    const Slot* s = SlotOf(id);
    // Only the low byte is tested, so a stored 256 counts as 0 and the walk goes on.
    const BYTE v = s ? static_cast<BYTE>(s->number) : 0;
    if (v != 0) return v;
    id = CmThemeProp::ByteChain(id);
  }
  return 0;
}

// Resolves in up to three stages: the own slot, the matching form colour, then a fixed constant.
// An unset colour without a chain, such as THM_BG_BACKCOLOR1, is returned as 1, and so is an
// unknown id, so callers must expect that marker.
DWORD CmThemeValues::GetColor(DWORD id) const {
  const Slot* s = SlotOf(id);
  DWORD v = s ? static_cast<DWORD>(s->number) : 1;
  DWORD next = 0, last = 0;
  if (v != 1 || !CmThemeProp::ColorChain(id, next, last)) return v;
  // No null check is needed as long as each id that ColorChain puts in next keeps its row in the
  // table.
  v = static_cast<DWORD>(SlotOf(next)->number);
  return v != 1 ? v : last;
}

// Raw slot number, with no chain and no narrowing. An unknown id gives 0, the same as a stored
// zero.
LONG CmThemeValues::GetLong(DWORD id) const {
  const Slot* s = SlotOf(id);
  return s ? s->number : 0;
}

bool CmThemeValues::GetBool(DWORD id) const {
  const CmThemeProp* p = CmThemeProp::Find(id);
  if (!p) return false;
  const LONG v = m_slots[static_cast<size_t>(p - CmThemeProp::Begin())].number;
  // For a kBool property any nonzero number is true. For other kinds the low byte must equal
  // BOOL_TRUE, so being nonzero is not enough.
  return p->kind == kBool ? v != 0 : (v & 0xFF) == BOOL_TRUE;
}

// Never null. The pointer refers to the slot's own string, so it must not be kept across a SetText
// on that id, a LoadValues, or the end of this object.
const WCHAR* CmThemeValues::GetString(DWORD id) const {
  const Slot* s = SlotOf(id);
  return s ? s->text.c_str() : u"";
}

// Stores the number as it is, without clamping, defaults or a check of the kind: a form font size
// of 3 stays 3 until the next LoadValues. Storing 1 in a colour, or 0 in a chained byte, makes it
// unset again and reopens its fallback.
bool CmThemeValues::SetNumber(DWORD id, LONG value) {
  Slot* s = SlotOf(id);
  if (!s) return false;
  s->number = value;
  return true;
}

// Null is stored as an empty string. Neither the text default nor the screen size clean-up runs
// here, so a new THM_SCREENSIZE must already be in its final form.
bool CmThemeValues::SetText(DWORD id, const WCHAR* text) {
  Slot* s = SlotOf(id);
  if (!s) return false;
  s->text = text ? text : u"";
  return true;
}
