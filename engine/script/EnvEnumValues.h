// The constants of the type library's enumerations that the script objects,
// the screen-command stream and the theme publish to scripts (the others are
// written beside their descriptions in EnvTypeLib.cpp).
#pragma once

#include "platform/com/Dispatch.h"

namespace vexloenv {

// These numbers agree with COLUMNSTYLE_TEXT, CHECK and IMAGE in kTHEME_COLUMNSTYLEValues, which
// explains the jump from 1 to 4: 2 and 3 are the combo and date styles there. Keep the two tables
// in step when changing either.
inline constexpr vx::EnumMember kenColumnStyleValues[] = {
    {u"ColumnStyleText", 0}, {u"ColumnStyleCheck", 1}, {u"ColumnStyleImage", 4},
};
// The same numbers as kTHEME_IMAGEALIGNMENTValues under script-style names. From 4 on, the nine
// places run row by row, so a value is 4 + 3 * row + column: center right is 4 + 3 + 2 = 9. The
// values are single choices, not bits to combine.
inline constexpr vx::EnumMember kenImageAlignValues[] = {
    {u"ImageAlignDefault", 0}, {u"ImageAlignDisabled", 1}, {u"ImageAlignStretch", 2}, {u"ImageAlignTile", 3},
    {u"ImageAlignTopLeft", 4}, {u"ImageAlignTopCenter", 5}, {u"ImageAlignTopRight", 6}, {u"ImageAlignCenterLeft", 7},
    {u"ImageAlignCenterCenter", 8}, {u"ImageAlignCenterRight", 9}, {u"ImageAlignBottomLeft", 10},
    {u"ImageAlignBottomCenter", 11}, {u"ImageAlignBottomRight", 12},
};
// The values rise with the amount logged, from nothing over failures to everything.
inline constexpr vx::EnumMember kenLogModeValues[] = {
    {u"LogNever", 0}, {u"LogFailure", 1}, {u"LogAlways", 2},
};
// Function keys are consecutive, so key Fn is 12 + n: F1 is 13 and F24 is 36. The PA keys follow
// the same pattern with 46 + n. The numbers 59 and 60 have no name here, so code walking the range
// from 1 to 63 must allow for values without an entry.
inline constexpr vx::EnumMember kenCommandKeysValues[] = {
    {u"KeyAttention", 1}, {u"KeyBackspace", 2}, {u"KeyBackTab", 3}, {u"KeyClear", 4}, {u"KeyCursorUp", 5},
    {u"KeyCursorDown", 6}, {u"KeyCursorRight", 7}, {u"KeyCursorLeft", 8}, {u"KeyDelete", 9}, {u"KeyDuplicate", 10},
    {u"KeyEnd", 11}, {u"KeyEnter", 12}, {u"KeyF1", 13}, {u"KeyF2", 14}, {u"KeyF3", 15}, {u"KeyF4", 16},
    {u"KeyF5", 17}, {u"KeyF6", 18}, {u"KeyF7", 19}, {u"KeyF8", 20}, {u"KeyF9", 21}, {u"KeyF10", 22}, {u"KeyF11", 23},
    {u"KeyF12", 24}, {u"KeyF13", 25}, {u"KeyF14", 26}, {u"KeyF15", 27}, {u"KeyF16", 28}, {u"KeyF17", 29},
    {u"KeyF18", 30}, {u"KeyF19", 31}, {u"KeyF20", 32}, {u"KeyF21", 33}, {u"KeyF22", 34}, {u"KeyF23", 35},
    {u"KeyF24", 36}, {u"KeyFieldAdvance", 37}, {u"KeyFieldBack", 38}, {u"KeyFieldErase", 39}, {u"KeyFieldExit", 40},
    {u"KeyFieldMark", 41}, {u"KeyFieldMinus", 42}, {u"KeyFieldPlus", 43}, {u"KeyHelp", 44}, {u"KeyHome", 45},
    {u"KeyInsert", 46}, {u"KeyPA1", 47}, {u"KeyPA2", 48}, {u"KeyPA3", 49}, {u"KeyPageDown", 50}, {u"KeyPageUp", 51},
    {u"KeyTab", 52}, {u"KeyReplace", 53}, {u"KeyReset", 54}, {u"KeySystemRequest", 55}, {u"KeyDo", 56},
    {u"KeyBreak", 57}, {u"KeyFind", 58}, {u"KeyRemove", 61}, {u"KeySelect", 62}, {u"KeyEscape", 63},
};
// Each attribute after Normal is one bit, so they combine by OR: Bold with ULine is 1 + 4 = 5.
// Normal is 0, the absence of every bit, and can be recognised only by comparing, not by masking.
inline constexpr vx::EnumMember kenScreenAttributesValues[] = {
    {u"Normal", 0}, {u"Bold", 1}, {u"RVideo", 2}, {u"ULine", 4}, {u"Half", 8}, {u"Protected", 16}, {u"Hidden", 32},
    {u"Graphic", 64},
};
// A light colour is its base colour plus 7, not plus 8: Blue 1 gives Light_Blue 8 and Gray 7 gives
// Light_Gray 14. Setting bit 8 on a base colour therefore picks a different hue, as Blue 1 would
// become 9, Light_Green. Black and White stand outside the pattern.
inline constexpr vx::EnumMember kenScreenColorsValues[] = {
    {u"Black", 0}, {u"Blue", 1}, {u"Green", 2}, {u"Cyan", 3}, {u"Red", 4}, {u"Purple", 5}, {u"Yellow", 6},
    {u"Gray", 7}, {u"Light_Blue", 8}, {u"Light_Green", 9}, {u"Light_Cyan", 10}, {u"Light_Red", 11},
    {u"Light_Purple", 12}, {u"Light_Yellow", 13}, {u"Light_Gray", 14}, {u"White", 15},
};
// The numbers are those of ADO's parameter directions. Input is 1 and output 2, so input-output is
// both bits, 3; the return value 4 is a direction of its own.
inline constexpr vx::EnumMember kenDirectionsValues[] = {
    {u"dbParamUnknown", 0}, {u"dbParamInput", 1}, {u"dbParamOutput", 2}, {u"dbParamInputOutput", 3},
    {u"dbParamReturnValue", 4},
};
// The numbers are those of ADO's data types, listed by name rather than by value. Those up to 21,
// with 64 and 72, are also the COM variant type codes, so dbInteger 3 equals VT_I4 and dbBSTR 8
// equals VT_BSTR. dbArray is a flag added to an element type: an array of integers is 0x2000 + 3 =
// 0x2003. Values from 128 to 205 are database types that a VARIANT cannot carry as its own type
// code.
inline constexpr vx::EnumMember kenDataTypesValues[] = {
    {u"dbArray", 0x2000}, {u"dbBigInt", 20}, {u"dbBinary", 0x80}, {u"dbBoolean", 11}, {u"dbBSTR", 8},
    {u"dbChapter", 136}, {u"dbChar", 129}, {u"dbCurrency", 6}, {u"dbDate", 7}, {u"dbDBDate", 133}, {u"dbDBTime", 134},
    {u"dbDBTimeStamp", 135}, {u"dbDecimal", 14}, {u"dbDouble", 5}, {u"dbEmpty", 0}, {u"dbError", 10},
    {u"dbFileTime", 0x40}, {u"dbGUID", 72}, {u"dbIDispatch", 9}, {u"dbInteger", 3}, {u"dbIUnknown", 13},
    {u"dbLongVarBinary", 205}, {u"dbLongVarChar", 201}, {u"dbLongVarWChar", 203}, {u"dbNumeric", 131},
    {u"dbPropVariant", 138}, {u"dbSingle", 4}, {u"dbSmallInt", 2}, {u"dbTinyInt", 16}, {u"dbUnsignedBigInt", 21},
    {u"dbUnsignedInt", 19}, {u"dbUnsignedSmallInt", 18}, {u"dbUnsignedTinyInt", 17}, {u"dbUserDefined", 0x84},
    {u"dbVarBinary", 204}, {u"dbVarChar", 200}, {u"dbVariant", 12}, {u"dbVarNumeric", 139}, {u"dbVarWChar", 202},
    {u"dbWChar", 130},
};
// Command kinds and option bits share one number. The two combined entries are the stored
// procedure kind with an option already added: 0x80 + 4 = 0x84 for execute and 0x100 + 4 = 0x104
// for open. To find the kind in such a value, mask the option bits away before comparing.
inline constexpr vx::EnumMember kenCommandTypesValues[] = {
    {u"dbCmdText", 1}, {u"dbCmdStoredProc", 4}, {u"dbCmdExecuteNoRecords", 0x84}, {u"dbCmdOpenNoRecords", 0x104},
    {u"dbCmdUnknown", 8}, {u"dbManualDeclare", 0x40}, {u"dbExecuteNoRecords", 0x80}, {u"dbOpenNoRecords", 0x100},
};
// The numbers run from 1 to 87 with 20 left out, so the position of an entry in the array is not
// its property number: dcCFIT, the twentieth entry, has the value 21. Look an entry up by its
// value, not by index. From dcAppGroup on the names are in alphabetical order, except
// dcDatabaseType, which takes the last number.
inline constexpr vx::EnumMember kenDCPropsValues[] = {
    {u"dcConnectMode", 1}, {u"dcConnectType", 2}, {u"dcSourceId", 3}, {u"dcTrusted", 4}, {u"dcUser", 5},
    {u"dcPassword", 6}, {u"dcSessionTimeOut", 7}, {u"dcLoginMode", 8}, {u"dcPooled", 9}, {u"dcPoolMax", 10},
    {u"dcPoolData", 11}, {u"dcDownTime", 12}, {u"dcAppGroup", 13}, {u"dcAppName", 14}, {u"dcAutoWrap", 15},
    {u"dcBackColor", 16}, {u"dcBlockSize", 17}, {u"dcCatalog", 18}, {u"dcCCSID", 19}, {u"dcCFIT", 21},
    {u"dcClientNo", 22}, {u"dcCmdLine", 23}, {u"dcCompany", 24}, {u"dcConfigFile", 25}, {u"dcConnCheck", 26},
    {u"dcConnString", 27}, {u"dcConnectTimeout", 28}, {u"dcCursorType", 29}, {u"dcDatabase", 30},
    {u"dcDatabaseOwner", 31}, {u"dcDataStream", 32}, {u"dcDestructiveBS", 33}, {u"dcDeviceName", 34},
    {u"dcDriver", 35}, {u"dcDSN", 36}, {u"dcEBCDIC", 37}, {u"dcErrorCodes", 38}, {u"dcExtendedProps", 39},
    {u"dcFileName", 40}, {u"dcFontSize", 41}, {u"dcForceKeyPacket", 42}, {u"dcForeColor", 43}, {u"dcGWHost", 44},
    {u"dcGWService", 45}, {u"dcIgnoreCert", 46}, {u"dcIndexDatabase", 47}, {u"dcIndexList", 48}, {u"dcIsJDE", 49},
    {u"dcLanguage", 50}, {u"dcLibraryList", 51}, {u"dcLocale", 52}, {u"dcLocalEcho", 53}, {u"dcLogicalName", 54},
    {u"dcMsgServer", 55}, {u"dcOnCCE", 56}, {u"dcPackageName", 57}, {u"dcPadFields", 58}, {u"dcPort", 59},
    {u"dcProvider", 60}, {u"dcQueryGoal", 61}, {u"dcQueryTimeOut", 62}, {u"dcR3Name", 63}, {u"dcReadDataRows", 64},
    {u"dcReceiveTimeout", 65}, {u"dcResetOnFailure", 66}, {u"dcRouter", 67}, {u"dcSendCRLF", 68},
    {u"dcSendTimeout", 69}, {u"dcServer", 70}, {u"dcStartMenu", 71}, {u"dcStartMenuLocked", 72},
    {u"dcSystemDatabase", 73}, {u"dcSystemNo", 74}, {u"dcTraceMode", 75}, {u"dcTrimFields", 76}, {u"dcUseFile", 77},
    {u"dcUseHTTPS", 78}, {u"dcUseSSH", 79}, {u"dcViewOwner", 80}, {u"dcViewSource", 81}, {u"dcWinDomain", 82},
    {u"dcWinProxy", 83}, {u"dcWinPwd", 84}, {u"dcWinUser", 85}, {u"dcWorkDir", 86}, {u"dcDatabaseType", 87},
};
// Numbering starts at 2 and leaves out 9, so neither the array index nor an unset 0 names a table.
inline constexpr vx::EnumMember kenSysTablesValues[] = {
    {u"sysIcons", 2}, {u"sysQueue", 3}, {u"sysFile", 4}, {u"sysSchema", 5}, {u"sysUsers", 6}, {u"sysForms", 7},
    {u"sysImages", 8}, {u"sysMenus", 10}, {u"sysModules", 11}, {u"sysProfiles", 12}, {u"sysScreens", 13},
    {u"sysText", 14}, {u"sysThemes", 15}, {u"sysVocollect", 16},
};
// The three states are 1 to 3; 0 stands for all items and is not a state of its own.
inline constexpr vx::EnumMember kenItemStatusValues[] = {
    {u"tmAllItems", 0}, {u"tmCompleted", 1}, {u"tmInProcess", 2}, {u"tmFailed", 3},
};
// Numbering starts at 1, so a command left at 0 matches no wait kind.
inline constexpr vx::EnumMember kWAIT_COMMANDValues[] = {
    {u"WAIT_CURSOR", 1}, {u"WAIT_CURSORMOVE", 2}, {u"WAIT_HOST", 3}, {u"WAIT_SCREEN", 4}, {u"WAIT_TEXT", 5},
    {u"WAIT_WRITE", 6},
};
// Ids run from 1 to 186 without a gap, grouped by the part they belong to. The label and field
// blocks look parallel but the distance between them changes: ALIGN goes from 18 to 40, 22 apart,
// while FORECOLOR goes from 29 to 50, 21 apart, because CAPTION has no field counterpart. Do not
// compute one id from the other. The order after a SIZE id differs as well: width comes first for
// labels and fields, height first for forms, column images and menu objects.
inline constexpr vx::EnumMember kCONTROL_PROPERTYValues[] = {
    {u"PROP_CTL_ATTRIBUTE", 1}, {u"PROP_CTL_DISPLAYONLY", 2}, {u"PROP_CTL_EVENTS", 3}, {u"PROP_CTL_FIELDID", 4},
    {u"PROP_CTL_ISKEY", 5}, {u"PROP_CTL_LABEL", 6}, {u"PROP_CTL_MESSAGE", 7}, {u"PROP_CTL_OBJECT", 8},
    {u"PROP_CTL_PAGENO", 9}, {u"PROP_CTL_PROMPTNO", 10}, {u"PROP_CTL_REQUIRED", 11}, {u"PROP_CTL_SCROLLBARS", 12},
    {u"PROP_CTL_SCROLLX", 13}, {u"PROP_CTL_SCROLLY", 14}, {u"PROP_CTL_VALUE", 15}, {u"PROP_CTL_VISIBLE", 16},
    {u"PROP_CTL_ZORDER", 17}, {u"PROP_LABEL_ALIGN", 18}, {u"PROP_LABEL_ANCHOR", 19}, {u"PROP_LABEL_AUTOSIZE", 20},
    {u"PROP_LABEL_BACKCOLOR1", 21}, {u"PROP_LABEL_BACKCOLOR2", 22}, {u"PROP_LABEL_BACKFILL", 23},
    {u"PROP_LABEL_BORDERSTYLE", 24}, {u"PROP_LABEL_CAPTION", 25}, {u"PROP_LABEL_DROPSHADOW", 26},
    {u"PROP_LABEL_FONTSIZE", 27}, {u"PROP_LABEL_FONTSTYLE", 28}, {u"PROP_LABEL_FORECOLOR", 29},
    {u"PROP_LABEL_MULTILINE", 30}, {u"PROP_LABEL_THEME", 31}, {u"PROP_LABEL_LOCN", 32}, {u"PROP_LABEL_LEFT", 33},
    {u"PROP_LABEL_TOP", 34}, {u"PROP_LABEL_SIZE", 35}, {u"PROP_LABEL_WIDTH", 36}, {u"PROP_LABEL_HEIGHT", 37},
    {u"PROP_LABEL_ANCHOR_RIGHT", 38}, {u"PROP_LABEL_ANCHOR_BOTTOM", 39}, {u"PROP_FIELD_ALIGN", 40},
    {u"PROP_FIELD_ANCHOR", 41}, {u"PROP_FIELD_AUTOSIZE", 42}, {u"PROP_FIELD_BACKCOLOR1", 43},
    {u"PROP_FIELD_BACKCOLOR2", 44}, {u"PROP_FIELD_BACKFILL", 45}, {u"PROP_FIELD_BORDERSTYLE", 46},
    {u"PROP_FIELD_DROPSHADOW", 47}, {u"PROP_FIELD_FONTSIZE", 48}, {u"PROP_FIELD_FONTSTYLE", 49},
    {u"PROP_FIELD_FORECOLOR", 50}, {u"PROP_FIELD_MULTILINE", 51}, {u"PROP_FIELD_THEME", 52}, {u"PROP_FIELD_LOCN", 53},
    {u"PROP_FIELD_LEFT", 54}, {u"PROP_FIELD_TOP", 55}, {u"PROP_FIELD_SIZE", 56}, {u"PROP_FIELD_WIDTH", 57},
    {u"PROP_FIELD_HEIGHT", 58}, {u"PROP_FIELD_ANCHOR_RIGHT", 59}, {u"PROP_FIELD_ANCHOR_BOTTOM", 60},
    {u"PROP_BUTTON_STYLE", 61}, {u"PROP_CELL_BACKCOLOR1", 62}, {u"PROP_CELL_BACKCOLOR2", 63},
    {u"PROP_CELL_BACKFILL", 64}, {u"PROP_CELL_FONTSTYLE", 65}, {u"PROP_CELL_FORECOLOR", 66},
    {u"PROP_CELL_EDITMODE", 67}, {u"PROP_CELL_VALUE", 68}, {u"PROP_CHECKBOX_TOGGLE", 69},
    {u"PROP_CHECKBOX_VALUE", 70}, {u"PROP_CHECKBOX_CANFOCUS", 71}, {u"PROP_COLUMN_ALIGN", 72},
    {u"PROP_COLUMN_AUTOSIZE", 73}, {u"PROP_COLUMN_BACKCOLOR1", 74}, {u"PROP_COLUMN_BACKCOLOR2", 75},
    {u"PROP_COLUMN_BACKFILL", 76}, {u"PROP_COLUMN_CAPTION", 77}, {u"PROP_COLUMN_DECIMALS", 78},
    {u"PROP_COLUMN_DISPLAYONLY", 79}, {u"PROP_COLUMN_FONTSIZE", 80}, {u"PROP_COLUMN_FONTSTYLE", 81},
    {u"PROP_COLUMN_FORECOLOR", 82}, {u"PROP_COLUMN_FORMAT", 83}, {u"PROP_COLUMN_GRIDSTYLE", 84},
    {u"PROP_COLUMN_IMAGESIZE", 85}, {u"PROP_COLUMN_IMAGEHEIGHT", 86}, {u"PROP_COLUMN_IMAGEWIDTH", 87},
    {u"PROP_COLUMN_LISTSTYLE", 88}, {u"PROP_COLUMN_PADDING", 89}, {u"PROP_COLUMN_PADBOTTOM", 90},
    {u"PROP_COLUMN_PADLEFT", 91}, {u"PROP_COLUMN_PADRIGHT", 92}, {u"PROP_COLUMN_PADTOP", 93},
    {u"PROP_COLUMN_TRIMSPACES", 94}, {u"PROP_COLUMN_VISIBLE", 95}, {u"PROP_COLUMN_WIDTH", 96},
    {u"PROP_COMBO_OPEN", 97}, {u"PROP_FRAME_STYLE", 98}, {u"PROP_FORM_MENUICON", 99}, {u"PROP_FORM_ID", 100},
    {u"PROP_FORM_LINKMODE", 101}, {u"PROP_FORM_SIZE", 102}, {u"PROP_FORM_HEIGHT", 103}, {u"PROP_FORM_WIDTH", 104},
    {u"PROP_FORM_NOCAPTION", 105}, {u"PROP_HOST_SOURCEID", 106}, {u"PROP_HOST_SCRAPE", 107},
    {u"PROP_HOST_VALUE", 108}, {u"PROP_IMAGE_ALIGN", 109}, {u"PROP_IMAGE_DATA", 110}, {u"PROP_IMAGE_HEIGHT", 111},
    {u"PROP_IMAGE_PADDING", 112}, {u"PROP_IMAGE_PADBOTTOM", 113}, {u"PROP_IMAGE_PADLEFT", 114},
    {u"PROP_IMAGE_PADRIGHT", 115}, {u"PROP_IMAGE_PADTOP", 116}, {u"PROP_IMAGE_PATH", 117}, {u"PROP_IMAGE_RESID", 118},
    {u"PROP_IMAGE_SIZE", 119}, {u"PROP_IMAGE_WIDTH", 120}, {u"PROP_LIST_ADDITEM", 121}, {u"PROP_LIST_ALTCOLOR", 122},
    {u"PROP_LIST_CLEAR", 123}, {u"PROP_LIST_COLINDEX", 124}, {u"PROP_LIST_COLUMNS", 125}, {u"PROP_LIST_COUNT", 126},
    {u"PROP_LIST_DATA", 127}, {u"PROP_LIST_DELITEM", 128}, {u"PROP_LIST_DROPSIZE", 129},
    {u"PROP_LIST_EXTENDCOL", 130}, {u"PROP_LIST_GRIDCOLOR", 131}, {u"PROP_LIST_GRIDLINES", 132},
    {u"PROP_LIST_PAGEDOWN", 133}, {u"PROP_LIST_PAGEUP", 134}, {u"PROP_LIST_RETVALUE", 135},
    {u"PROP_LIST_ROWEXPANDED", 136}, {u"PROP_LIST_ROWINDENT", 137}, {u"PROP_LIST_ROWINDEX", 138},
    {u"PROP_LIST_ROWPADDING", 139}, {u"PROP_LIST_ROWSELECTOR", 140}, {u"PROP_LIST_SCROLLDOWN", 141},
    {u"PROP_LIST_SCROLLUP", 142}, {u"PROP_LIST_SETCOLUMN", 143}, {u"PROP_LIST_SORTED", 144},
    {u"PROP_LISTHEADING_BACKCOLOR1", 145}, {u"PROP_LISTHEADING_BACKCOLOR2", 146}, {u"PROP_LISTHEADING_BACKFILL", 147},
    {u"PROP_LISTHEADING_FORECOLOR", 148}, {u"PROP_LISTHEADING_PADDING", 149}, {u"PROP_LISTHEADING_VISIBLE", 150},
    {u"PROP_MENU_ADDITEM", 151}, {u"PROP_MENU_BACKIMAGE", 152}, {u"PROP_MENU_BACKTEXT", 153},
    {u"PROP_MENU_EXITIMAGE", 154}, {u"PROP_MENU_EXITTEXT", 155}, {u"PROP_MENU_OBJSIZE", 156},
    {u"PROP_MENU_OBJHEIGHT", 157}, {u"PROP_MENU_OBJWIDTH", 158}, {u"PROP_MENU_NORMALIZE", 159},
    {u"PROP_MENU_OPTIONS", 160}, {u"PROP_MENU_OVERFLOW", 161}, {u"PROP_MENU_SCALETEXT", 162},
    {u"PROP_MENU_STYLE", 163}, {u"PROP_MENU_USETHEME", 164}, {u"PROP_SIGNATURE_DATA", 165},
    {u"PROP_TEXT_DEFAULTS", 166}, {u"PROP_TEXT_EDITS", 167}, {u"PROP_TEXT_FORMAT", 168},
    {u"PROP_TEXT_INPUTMASK", 169}, {u"PROP_TEXT_SELSTART", 170}, {u"PROP_TEXT_SELEND", 171},
    {u"PROP_TEXT_SIPMODE", 172}, {u"PROP_TEXT_VALFIELD", 173}, {u"PROP_TEXT_VALTABLE", 174},
    {u"PROP_DISP_HEIGHT", 175}, {u"PROP_DISP_LOCALE", 176}, {u"PROP_DISP_MODE", 177}, {u"PROP_DISP_NAME", 178},
    {u"PROP_DISP_SIZE", 179}, {u"PROP_DISP_WIDTH", 180}, {u"PROP_DESIGN_GROUPS", 181},
    {u"PROP_DESIGN_GROUP_CONTROL", 182}, {u"PROP_DESIGN_GROUP_EVENTS", 183}, {u"PROP_DESIGN_GROUP_LABEL", 184},
    {u"PROP_DESIGN_GROUP_LISTHEADING", 185}, {u"PROP_DESIGN_GROUP_COLUMN", 186},
};
// Kinds are numbered from 0 without a gap, and text is 0, so a kind left at zero reads as plain
// text.
inline constexpr vx::EnumMember kCONTROL_PROPTYPEValues[] = {
    {u"PROP_TYPE_TEXT", 0}, {u"PROP_TYPE_PASSWORD", 1}, {u"PROP_TYPE_COLOR", 2}, {u"PROP_TYPE_LIST", 3},
    {u"PROP_TYPE_LISTNUM", 4}, {u"PROP_TYPE_LISTBOOL", 5}, {u"PROP_TYPE_NUMERIC", 6}, {u"PROP_TYPE_NUMZERO", 7},
    {u"PROP_TYPE_NUMPOS", 8}, {u"PROP_TYPE_BUTTON", 9}, {u"PROP_TYPE_GROUP", 10}, {u"PROP_TYPE_GRID", 11},
    {u"PROP_TYPE_FORMAT", 12}, {u"PROP_TYPE_EVENT", 13}, {u"PROP_TYPE_IMAGE", 14}, {u"PROP_TYPE_BLANK", 15},
    {u"PROP_TYPE_ANCHOR", 16}, {u"PROP_TYPE_DECIMAL", 17}, {u"PROP_TYPE_DECZERO", 18}, {u"PROP_TYPE_COLUMN", 19},
};
// Default 0 and none 1 are different answers: the first leaves the choice open, the second asks
// for no gradient. The rest are single choices, so vertical 3 is not a mix of 1 and 2.
inline constexpr vx::EnumMember kTHEME_FILLMODESValues[] = {
    {u"GRADFILL_DEFAULT", 0}, {u"GRADFILL_NONE", 1}, {u"GRADFILL_HORZ", 2}, {u"GRADFILL_VERT", 3},
    {u"GRADFILL_DIAG_RIGHT", 4}, {u"GRADFILL_DIAG_LEFT", 5}, {u"GRADFILL_VERT_SPLIT", 6},
};
// Disabled 1 is distinct from default 0, so testing for nonzero does not tell whether an image is
// to be shown. The places from 4 on use three columns to a row, unlike kTHEME_ALIGNValues, which
// uses steps of four.
inline constexpr vx::EnumMember kTHEME_IMAGEALIGNMENTValues[] = {
    {u"IMG_DEFAULT", 0}, {u"IMG_DISABLED", 1}, {u"IMG_STRETCH", 2}, {u"IMG_TILE", 3}, {u"IMG_TOP_LEFT", 4},
    {u"IMG_TOP_CENTER", 5}, {u"IMG_TOP_RIGHT", 6}, {u"IMG_CENTER_LEFT", 7}, {u"IMG_CENTER_CENTER", 8},
    {u"IMG_CENTER_RIGHT", 9}, {u"IMG_BOTTOM_LEFT", 10}, {u"IMG_BOTTOM_CENTER", 11}, {u"IMG_BOTTOM_RIGHT", 12},
};
// Horizontal 2 and vertical 4 are bits, and fill is both, 6. Content has its own bit, 1. There is
// no default entry here: 0 means no automatic sizing.
inline constexpr vx::EnumMember kTHEME_AUTOSIZEMODESValues[] = {
    {u"AUTOSIZE_NONE", 0}, {u"AUTOSIZE_CONTENT", 1}, {u"AUTOSIZE_HORZ", 2}, {u"AUTOSIZE_VERT", 4},
    {u"AUTOSIZE_FILL", 6},
};
// Although 1, 2 and 4 look like bits, these are single choices: 3 is no border, not standard
// together with hot on focus. Compare whole values.
inline constexpr vx::EnumMember kTHEME_BORDERSTYLESValues[] = {
    {u"BKGND_DEFAULT", 0}, {u"BKGND_STANDARD", 1}, {u"BKGND_HOT_ONFOCUS", 2}, {u"BKGND_NO_BORDER", 3},
    {u"BKGND_VISIBLE_ONFOCUS", 4}, {u"BKGND_TRANSPARENT", 5},
};
// There is no default entry, so a mode left at 0 is the standard button.
inline constexpr vx::EnumMember kTHEME_BUTTONMODESValues[] = {
    {u"BTN_STANDARD", 0}, {u"BTN_GRAPHICAL", 1},
};
// Default 0 is separate from plain text 1, so a list can ask for text explicitly instead of
// leaving its style open.
inline constexpr vx::EnumMember kTHEME_LISTSTYLEValues[] = {
    {u"LISTSTYLE_DEFAULT", 0}, {u"LISTSTYLE_TEXT", 1}, {u"LISTSTYLE_IMAGETEXT", 2}, {u"LISTSTYLE_BUTTONS", 3},
    {u"LISTSTYLE_DESKTOP", 4},
};
// Back 2 and exit 4 are bits, and both is their sum, 6. None is 1 rather than 0, because 0 is
// taken by the default; adding neither item therefore has to be stated with 1.
inline constexpr vx::EnumMember kTHEME_MENUADDITEMValues[] = {
    {u"MENUADD_DEFAULT", 0}, {u"MENUADD_NONE", 1}, {u"MENUADD_BACK", 2}, {u"MENUADD_EXIT", 4}, {u"MENUADD_BOTH", 6},
};
// Single choices: not-empty 3 is a condition of its own, not none 1 with always 2.
inline constexpr vx::EnumMember kTHEME_MENUHDRValues[] = {
    {u"MENUHDR_DEFAULT", 0}, {u"MENUHDR_NONE", 1}, {u"MENUHDR_ALWAYS", 2}, {u"MENUHDR_NOTEMPTY", 3},
};
// Laid out like the menu items above: horizontal 2 and vertical 4 add up to both, 6, while 1 is an
// explicit none. A mask test for one bar should use its bit, since comparing with 2 misses the
// value 6.
inline constexpr vx::EnumMember kTHEME_SCROLLBAROPTIONSValues[] = {
    {u"SCROLL_DEFAULT", 0}, {u"SCROLL_NONE", 1}, {u"SCROLL_HORZ", 2}, {u"SCROLL_VERT", 4}, {u"SCROLL_BOTH", 6},
};
// Bold, italic and underline are the bits that CvbaPromptRoad's GetStyleBit and PutStyleBit work
// on; bold with underline is 2 + 8 = 10. Normal has its own bit, 1, so clearing bold from a plain
// 2 leaves 0, which is the default and not normal.
inline constexpr vx::EnumMember kTHEME_FONTSTYLESValues[] = {
    {u"FONT_DEFAULT", 0}, {u"FONT_NORMAL", 1}, {u"FONT_BOLD", 2}, {u"FONT_ITALIC", 4}, {u"FONT_UNDERLINE", 8},
};
// Each request names the place a font is wanted for. They are consecutive choices from 0, with the
// form's font at 0, and cannot be combined.
inline constexpr vx::EnumMember kTHEME_FONTREQUESTSValues[] = {
    {u"GETFONT_FORM", 0}, {u"GETFONT_SEARCH", 1}, {u"GETFONT_MSGBOX", 2}, {u"GETFONT_MENU", 3},
    {u"GETFONT_SYSMENU", 4},
};
// One bit for each edge, combined by OR: left with right is 1 + 4 = 5 and all four edges are 15.
// Unlike the scroll and menu tables, the bits start at 1, because none is 0 and no default needs a
// place.
inline constexpr vx::EnumMember kTHEME_ANCHORSValues[] = {
    {u"ANCHOR_NONE", 0}, {u"ANCHOR_LEFT", 1}, {u"ANCHOR_TOP", 2}, {u"ANCHOR_RIGHT", 4}, {u"ANCHOR_BOTTOM", 8},
};
// A three-state value: false is 1 and so not zero. Using it directly as a condition would take
// false for true; compare with 2 for true, and handle 0 as not set.
inline constexpr vx::EnumMember kTHEME_BOOLValues[] = {
    {u"BOOL_DEFAULT", 0}, {u"BOOL_FALSE", 1}, {u"BOOL_TRUE", 2},
};
// Vertical comes before horizontal here, the reverse of the fill modes, so the numbers cannot be
// passed from one table to the other.
inline constexpr vx::EnumMember kTHEME_FRAMESTYLEValues[] = {
    {u"FRAME_STD", 0}, {u"FRAME_VERT", 1}, {u"FRAME_HORZ", 2},
};
// Standard is 0, so a list whose mode was not set is an ordinary one.
inline constexpr vx::EnumMember kTHEME_LISTMODEValues[] = {
    {u"LISTMODE_STANDARD", 0}, {u"LISTMODE_MENU", 1}, {u"LISTMODE_SEARCH", 2},
};
// The value 0 shows both parts, and 1 and 2 each keep one of them. They are not bits for image and
// text: 1 with 2 gives 3, which has no entry.
inline constexpr vx::EnumMember kTHEME_ICONMODEValues[] = {
    {u"ICONMODE_IMAGEANDTEXT", 0}, {u"ICONMODE_IMAGEONLY", 1}, {u"ICONMODE_TEXTONLY", 2},
};
// The scale runs downwards: 0 sizes the form and its controls, 1 the controls alone, 2 nothing.
// Zero is therefore the fullest mode, not the absence of sizing.
inline constexpr vx::EnumMember kTHEME_SIZEMODEValues[] = {
    {u"SIZEMODE_FORMANDCONTROLS", 0}, {u"SIZEMODE_CONTROLS", 1}, {u"SIZEMODE_NONE", 2},
};
// The full set of column styles, numbered from 0 without a gap; kenColumnStyleValues publishes
// three of them under other names, with equal numbers.
inline constexpr vx::EnumMember kTHEME_COLUMNSTYLEValues[] = {
    {u"COLUMNSTYLE_TEXT", 0}, {u"COLUMNSTYLE_CHECK", 1}, {u"COLUMNSTYLE_COMBO", 2}, {u"COLUMNSTYLE_DATE", 3},
    {u"COLUMNSTYLE_IMAGE", 4}, {u"COLUMNSTYLE_NUMERIC", 5}, {u"COLUMNSTYLE_TIME", 6},
};
// The value is 4 * row + column, with column 0 to 2: center right is 4 + 2 = 6 and bottom center
// is 8 + 1 = 9. The numbers 3 and 7 are unused, so the row can be read as value / 4 and the column
// as value & 3. There is no default entry; 0 is top left.
inline constexpr vx::EnumMember kTHEME_ALIGNValues[] = {
    {u"ALIGN_TOP_LEFT", 0}, {u"ALIGN_TOP_CENTER", 1}, {u"ALIGN_TOP_RIGHT", 2}, {u"ALIGN_CENTER_LEFT", 4},
    {u"ALIGN_CENTER_CENTER", 5}, {u"ALIGN_CENTER_RIGHT", 6}, {u"ALIGN_BOTTOM_LEFT", 8}, {u"ALIGN_BOTTOM_CENTER", 9},
    {u"ALIGN_BOTTOM_RIGHT", 10},
};
// None 0 and hide 11 are separate requests, so a test for zero does not cover both. The custom
// keyboards are consecutive, number n being 6 + n: the first is 7 and the fourth 10. Hide comes
// right after them, so a range test for custom keyboards has to stop at 10.
inline constexpr vx::EnumMember kTHEME_KEYBOARDValues[] = {
    {u"KBRD_NONE", 0}, {u"KBRD_SIP", 1}, {u"KBRD_FULL_ALPHA", 2}, {u"KBRD_FULL_ALPHA_NUMERIC", 3}, {u"KBRD_ALPHA", 4},
    {u"KBRD_ALPHA_NUMERIC", 5}, {u"KBRD_NUMERIC", 6}, {u"KBRD_CUSTOM1", 7}, {u"KBRD_CUSTOM2", 8},
    {u"KBRD_CUSTOM3", 9}, {u"KBRD_CUSTOM4", 10}, {u"KBRD_HIDE", 11},
};

}  // namespace vexloenv
