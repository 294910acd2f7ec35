// The theme property set: every display property of a theme (colours, fill
// modes, fonts, sizes, style numbers, images, menu captions, layout values)
// by its 32-bit id (group << 16 | item), with its kind, the default reading
// gives when the record leaves it out, the default applied to unset values,
// and the fall-back chains. The engine loads a theme from its record and hands
// the same record text to the client, whose theme reads it with these same
// ids, defaults and chains; CmThemeValues is the store both build on.
//
// Record: a dynamic-array text; group g is the g-th U+0004 segment, item i the
// i-th U+0001 attribute of it. Bytes and integers are decimal, colours
// hexadecimal COLORREF digits (0x00BBGGRR), texts as they stand. Unset after
// reading: a byte 0, a colour 1, an integer 0, an empty text.
#pragma once

#include <string>
#include <vector>

#include "common/CmPropValue.h"
#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"

enum THEME_PROPERTY : DWORD {
  THM_STYLE_BUTTON = 0x10002,
  THM_STYLE_FIELD = 0x10003,
  THM_STYLE_FORM = 0x10004,
  THM_STYLE_LABEL = 0x10005,
  THM_STYLE_SCROLLBAR = 0x10006,
  THM_BORDERSTYLE = 0x20001,
  THM_FOCUSCOLOR = 0x20002,
  THM_SCREENSIZE = 0x20003,
  THM_STYLE_DEFAULT = 0x20004,
  THM_FONTNAME = 0x20005,
  THM_PADDING_BOTTOM = 0x20006,
  THM_PADDING_LEFT = 0x20007,
  THM_PADDING_RIGHT = 0x20008,
  THM_PADDING_TOP = 0x20009,
  THM_DISPLAY_FLAG = 0x2000A,
  THM_FORM_BACKCOLOR1 = 0x30001,
  THM_FORM_BACKCOLOR2 = 0x30002,
  THM_FORM_BACKFILL = 0x30003,
  THM_FORM_FONTSIZE = 0x30004,
  THM_FORM_FONTSTYLE = 0x30005,
  THM_FORM_FORECOLOR = 0x30006,
  THM_FORM_IMAGEALIGN = 0x30007,
  THM_FORM_IMAGE = 0x30008,
  THM_TITLE_BACKCOLOR1 = 0x40001,
  THM_TITLE_BACKCOLOR2 = 0x40002,
  THM_TITLE_BACKFILL = 0x40003,
  THM_TITLE_BORDERSTYLE = 0x40004,
  THM_TITLE_FONTSIZE = 0x40005,
  THM_TITLE_FONTSTYLE = 0x40006,
  THM_TITLE_FORECOLOR = 0x40007,
  THM_TITLE_PADDING = 0x40008,
  THM_BUTTON_BACKCOLOR1 = 0x50001,
  THM_BUTTON_BACKCOLOR2 = 0x50002,
  THM_BUTTON_BACKFILL = 0x50003,
  THM_BUTTON_FORECOLOR = 0x50004,
  THM_BUTTONDOWN_BACKCOLOR1 = 0x60001,
  THM_BUTTONDOWN_BACKCOLOR2 = 0x60002,
  THM_BUTTONDOWN_BACKFILL = 0x60003,
  THM_BUTTONDOWN_FORECOLOR = 0x60004,
  THM_FIELD_BACKCOLOR1 = 0x70001,
  THM_FIELD_BACKCOLOR2 = 0x70002,
  THM_FIELD_BACKFILL = 0x70003,
  THM_FIELD_FORECOLOR = 0x70004,
  THM_FIELDBUTTON_BACKCOLOR1 = 0x80001,
  THM_FIELDBUTTON_BACKCOLOR2 = 0x80002,
  THM_FIELDBUTTON_BORDERSTYLE = 0x80003,
  THM_FIELDBUTTON_BACKFILL = 0x80004,
  THM_FIELDBUTTON_FORECOLOR = 0x80005,
  THM_FIELDBUTTON_FLAG = 0x80006,
  THM_FIELDBUTTONDOWN_BACKCOLOR1 = 0x90001,
  THM_FIELDBUTTONDOWN_BACKCOLOR2 = 0x90002,
  THM_FIELDBUTTONDOWN_BACKFILL = 0x90003,
  THM_FIELDBUTTONDOWN_FORECOLOR = 0x90004,
  THM_LIST_BACKCOLOR1 = 0xA0001,
  THM_LIST_BACKCOLOR2 = 0xA0002,
  THM_LIST_BACKFILL = 0xA0003,
  THM_LIST_FORECOLOR = 0xA0004,
  THM_LIST_GRIDCOLOR = 0xA0005,
  THM_LIST_GRIDLINES = 0xA0006,
  THM_LIST_ROWPADDING = 0xA0007,
  THM_LIST_SCROLLBARS = 0xA0008,
  THM_LISTHEADING_BACKCOLOR1 = 0xB0001,
  THM_LISTHEADING_BACKCOLOR2 = 0xB0002,
  THM_LISTHEADING_BACKFILL = 0xB0003,
  THM_LISTHEADING_FORECOLOR = 0xB0004,
  THM_LISTHEADING_PADDING = 0xB0005,
  THM_SELECTED_BACKCOLOR1 = 0xC0001,
  THM_SELECTED_BACKCOLOR2 = 0xC0002,
  THM_SELECTED_BACKFILL = 0xC0003,
  THM_SELECTED_FORECOLOR = 0xC0004,
  THM_MENU_ADDITEM = 0xD0001,
  THM_MENU_HEADER = 0xD0002,
  THM_MENU_BACKCOLOR1 = 0xD0003,
  THM_MENU_BACKCOLOR2 = 0xD0004,
  THM_MENU_BACKFILL = 0xD0005,
  THM_MENU_BACKIMAGE = 0xD0006,
  THM_MENU_BACKTEXT = 0xD0007,
  THM_MENU_BORDERSTYLE = 0xD0008,
  THM_MENU_OBJHEIGHT = 0xD0009,
  THM_MENU_OBJWIDTH = 0xD000A,
  THM_MENU_EXITIMAGE = 0xD000B,
  THM_MENU_EXITTEXT = 0xD000C,
  THM_MENU_FORECOLOR = 0xD000D,
  THM_MENU_IMAGEHEIGHT = 0xD000E,
  THM_MENU_IMAGEWIDTH = 0xD000F,
  THM_MENU_NORMALIZE = 0xD0010,
  THM_MENU_OVERFLOW = 0xD0011,
  THM_MENU_PADLEFT = 0xD0012,
  THM_MENU_PADTOP = 0xD0013,
  THM_MENU_PADRIGHT = 0xD0014,
  THM_MENU_PADBOTTOM = 0xD0015,
  THM_MENU_ROWPADDING = 0xD0016,
  THM_MENU_SCALETEXT = 0xD0017,
  THM_MENU_SCROLLBARS = 0xD0018,
  THM_MENU_HEADERMODE = 0xD0019,
  THM_MENU_STYLE = 0xD001A,
  THM_MENUSEL_BACKCOLOR1 = 0xE0001,
  THM_MENUSEL_BACKCOLOR2 = 0xE0002,
  THM_MENUSEL_BACKFILL = 0xE0003,
  THM_MENUSEL_FORECOLOR = 0xE0004,
  THM_MSGBOX_BACKCOLOR1 = 0xF0001,
  THM_MSGBOX_BACKCOLOR2 = 0xF0002,
  THM_MSGBOX_BACKFILL = 0xF0003,
  THM_MSGBOX_FONTSIZE = 0xF0004,
  THM_MSGBOX_FONTSTYLE = 0xF0005,
  THM_MSGBOX_FORECOLOR = 0xF0006,
  THM_MSGBAR_BACKCOLOR1 = 0x100001,
  THM_MSGBAR_BACKCOLOR2 = 0x100002,
  THM_MSGBAR_BACKFILL = 0x100003,
  THM_MSGBUTTON_BACKCOLOR1 = 0x110001,
  THM_MSGBUTTON_BACKCOLOR2 = 0x110002,
  THM_MSGBUTTON_BACKFILL = 0x110003,
  THM_MSGBUTTON_FORECOLOR = 0x110004,
  THM_MSGBUTTONDOWN_BACKCOLOR1 = 0x120001,
  THM_MSGBUTTONDOWN_BACKCOLOR2 = 0x120002,
  THM_MSGBUTTONDOWN_BACKFILL = 0x120003,
  THM_MSGBUTTONDOWN_FORECOLOR = 0x120004,
  THM_SEARCH_BACKCOLOR1 = 0x130001,
  THM_SEARCH_BACKCOLOR2 = 0x130002,
  THM_SEARCH_BACKFILL = 0x130003,
  THM_SEARCH_FONTSIZE = 0x130004,
  THM_SEARCH_FONTSTYLE = 0x130005,
  THM_SEARCH_FORECOLOR = 0x130006,
  THM_SEARCH_GRIDCOLOR = 0x130007,
  THM_SEARCH_GRIDLINES = 0x130008,
  THM_SEARCH_ROWPADDING = 0x130009,
  THM_SEARCH_SCROLLBARS = 0x13000A,
  THM_SEARCHSEL_BACKCOLOR1 = 0x140001,
  THM_SEARCHSEL_BACKCOLOR2 = 0x140002,
  THM_SEARCHSEL_BACKFILL = 0x140003,
  THM_SEARCHSEL_FORECOLOR = 0x140004,
  THM_STRIP_BACKCOLOR1 = 0x150001,
  THM_STRIP_BACKCOLOR2 = 0x150002,
  THM_STRIP_BACKFILL = 0x150003,
  THM_STRIP_FONTSIZE = 0x150004,
  THM_STRIP_FONTSTYLE = 0x150005,
  THM_STRIP_FORECOLOR = 0x150006,
  THM_STRIP_HEIGHT = 0x150007,
  THM_STRIP_ICONMODE = 0x150008,
  THM_STRIP_IMAGEWIDTH = 0x150009,
  THM_STRIP_IMAGEHEIGHT = 0x15000A,
  THM_STRIP_FOCUSCOLOR = 0x15000B,
  THM_STRIP_VISIBLE = 0x15000C,
  THM_STRIP_ITEMWIDTH = 0x15000D,
  THM_STRIPDOWN_BACKCOLOR1 = 0x160001,
  THM_STRIPDOWN_BACKCOLOR2 = 0x160002,
  THM_STRIPDOWN_BACKFILL = 0x160003,
  THM_STRIPDOWN_FORECOLOR = 0x160004,
  THM_CUR_BACKCOLOR1 = 0xFF0001,
  THM_CUR_BACKCOLOR2 = 0xFF0002,
  THM_CUR_BACKFILL = 0xFF0003,
  THM_CUR_FONTSIZE = 0xFF0004,
  THM_CUR_FONTSTYLE = 0xFF0005,
  THM_CUR_FORECOLOR = 0xFF0006,
  THM_CUR_IMAGEALIGN = 0xFF0007,
  THM_BG_BACKCOLOR1 = 0xFF0009,
  THM_BG_BACKCOLOR2 = 0xFF000A,
  THM_BG_BACKFILL = 0xFF000B,
  THM_BG_FONTSIZE = 0xFF000C,
  THM_BG_FONTSTYLE = 0xFF000D,
  THM_BG_FORECOLOR = 0xFF000E,
  THM_BG_IMAGEALIGN = 0xFF000F,
};

enum THEME_FILLMODES : int {
  GRADFILL_DEFAULT = 0,
  GRADFILL_NONE,
  GRADFILL_HORZ,
  GRADFILL_VERT,
  GRADFILL_DIAG_RIGHT,
  GRADFILL_DIAG_LEFT,
  GRADFILL_VERT_SPLIT,
};
enum THEME_IMAGEALIGNMENT : int {
  IMG_DEFAULT = 0,
  IMG_DISABLED,
  IMG_STRETCH,
  IMG_TILE,
  IMG_TOP_LEFT,
  IMG_TOP_CENTER,
  IMG_TOP_RIGHT,
  IMG_CENTER_LEFT,
  IMG_CENTER_CENTER,
  IMG_CENTER_RIGHT,
  IMG_BOTTOM_LEFT,
  IMG_BOTTOM_CENTER,
  IMG_BOTTOM_RIGHT,
};
enum THEME_BORDERSTYLES : int {
  BKGND_DEFAULT = 0,
  BKGND_STANDARD,
  BKGND_HOT_ONFOCUS,
  BKGND_NO_BORDER,
  BKGND_VISIBLE_ONFOCUS,
  BKGND_TRANSPARENT,
};
enum THEME_LISTSTYLE : int {
  LISTSTYLE_DEFAULT = 0,
  LISTSTYLE_TEXT,
  LISTSTYLE_IMAGETEXT,
  LISTSTYLE_BUTTONS,
  LISTSTYLE_DESKTOP,
};
enum THEME_MENUADDITEM : int { MENUADD_DEFAULT = 0, MENUADD_NONE = 1, MENUADD_BACK = 2, MENUADD_EXIT = 4, MENUADD_BOTH = 6 };
enum THEME_MENUHDR : int { MENUHDR_DEFAULT = 0, MENUHDR_NONE, MENUHDR_ALWAYS, MENUHDR_NOTEMPTY };
enum THEME_SCROLLBAROPTIONS : int { SCROLL_DEFAULT = 0, SCROLL_NONE = 1, SCROLL_HORZ = 2, SCROLL_VERT = 4, SCROLL_BOTH = 6 };
enum THEME_FONTREQUESTS : int { GETFONT_FORM = 0, GETFONT_SEARCH, GETFONT_MSGBOX, GETFONT_MENU, GETFONT_SYSMENU };
enum THEME_BOOL : int { BOOL_DEFAULT = 0, BOOL_FALSE, BOOL_TRUE };
enum THEME_LISTMODE : int { LISTMODE_STANDARD = 0, LISTMODE_MENU, LISTMODE_SEARCH };
enum THEME_ICONMODE : int { ICONMODE_IMAGEANDTEXT = 0, ICONMODE_IMAGEONLY, ICONMODE_TEXTONLY };
enum THEME_SIZEMODE : int { SIZEMODE_FORMANDCONTROLS = 0, SIZEMODE_CONTROLS, SIZEMODE_NONE };
enum THEME_COLUMNSTYLE : int {
  COLUMNSTYLE_TEXT = 0,
  COLUMNSTYLE_CHECK,
  COLUMNSTYLE_COMBO,
  COLUMNSTYLE_DATE,
  COLUMNSTYLE_IMAGE,
  COLUMNSTYLE_NUMERIC,
  COLUMNSTYLE_TIME,
};
enum THEME_ALIGN : int {
  ALIGN_TOP_LEFT = 0,
  ALIGN_TOP_CENTER = 1,
  ALIGN_TOP_RIGHT = 2,
  ALIGN_CENTER_LEFT = 4,
  ALIGN_CENTER_CENTER = 5,
  ALIGN_CENTER_RIGHT = 6,
  ALIGN_BOTTOM_LEFT = 8,
  ALIGN_BOTTOM_CENTER = 9,
  ALIGN_BOTTOM_RIGHT = 10,
};
enum THEME_KEYBOARD : int {
  KBRD_NONE = 0,
  KBRD_SIP,
  KBRD_FULL_ALPHA,
  KBRD_FULL_ALPHA_NUMERIC,
  KBRD_ALPHA,
  KBRD_ALPHA_NUMERIC,
  KBRD_NUMERIC,
  KBRD_CUSTOM1,
  KBRD_CUSTOM2,
  KBRD_CUSTOM3,
  KBRD_CUSTOM4,
  KBRD_HIDE,
};

// One property of the set.
struct CmThemeProp {
  enum Kind : BYTE { kByte, kByte32, kInt, kColor, kText, kBool };
  static constexpr LONG kNone = -1;  // no applied default (or no text-mode variant)
  DWORD id;
  Kind kind;
  LONG recordDefault;
  LONG appliedDefault;   // kNone: the value stays as read
  LONG textModeDefault;  // kNone: as appliedDefault
  const WCHAR* textDefault;
  const WCHAR* textModeText;
  // The property of an id, or null.
  static const CmThemeProp* Find(DWORD id);
  static const CmThemeProp* Begin();
  static const CmThemeProp* End();
  // The fall-back chains, shared by the engine's and the client's theme: the
  // id a byte property looks at while it is 0 (0: none), and the form colour a
  // chained colour looks at while it is unset with the constant after it.
  static DWORD ByteChain(DWORD id);
  static bool ColorChain(DWORD id, DWORD& next, DWORD& last);
};

// The stored values of one theme. Ids outside the set answer an empty value.
class CmThemeValues {
 public:
  static constexpr DWORD kLastResortBack = 0x202020;
  static constexpr DWORD kLastResortFore = 0xFFFFFF;

  CmThemeValues();
  virtual ~CmThemeValues();
  CmThemeValues(const CmThemeValues&) = delete;
  CmThemeValues& operator=(const CmThemeValues&) = delete;

  // Reads every property from the record (kept unchanged) and applies the
  // defaults; text mode picks the character-terminal defaults.
  void LoadValues(const WCHAR* record, bool textMode);
  // Fills unset values with the applied defaults; normalises the screen size
  // and clamps the form and menu strip font sizes to 6..96.
  void ApplyDefaults();
  const WCHAR* GetRecord() const { return m_record.GetText(); }
  bool IsTextMode() const { return m_bTextMode; }

  // The raw value of an id typed as byte (17), 32-bit (19), text (31) or
  // boolean (11, the menu strip switch only); an empty value otherwise.
  bool GetProperty(DWORD id, CmPropValue& value) const;
  // A byte, following the byte chains while the value is 0.
  BYTE GetValue(DWORD id) const;
  // A colour, following the colour chains while the value is 1.
  DWORD GetColor(DWORD id) const;
  LONG GetLong(DWORD id) const;
  // True when the byte value is BOOL_TRUE (2); the boolean property as it is.
  bool GetBool(DWORD id) const;
  // Valid until the value changes.
  const WCHAR* GetString(DWORD id) const;
  // Stores a value by id (the client keeps the form being shown in 0xFF0001..7).
  bool SetNumber(DWORD id, LONG value);
  bool SetText(DWORD id, const WCHAR* text);

 private:
  struct Slot {
    LONG number = 0;
    std::u16string text;
  };
  Slot* SlotOf(DWORD id);
  const Slot* SlotOf(DWORD id) const;
  void ReadOne(const CmThemeProp& prop);
  void NormaliseScreenSize();

  CstrBuf m_record;
  bool m_bTextMode = false;
  std::vector<Slot> m_slots;  // one per property, in table order
};
