// The screen-command stream between the engine and the client: what travels,
// byte by byte, when the engine shows a screen and when the client answers.
// The engine's screen model and runtime write it, the client's interpreter and
// controls read it; both sides use the writers and readers here so that the
// two ends cannot drift apart.
//
// Encoding is the record buffer's (CbyteBuf): integers big-endian, texts as a
// 4-byte length counting a terminating NUL, the UTF-8 bytes and the NUL (a
// 4-byte 0 for an empty text), colours as 4 bytes with 0xFFFFFF sent as
// 0xFFFFFD. Values wider than their field are cut to it (low byte, low 16 bits).
//
// Settled meanings (one each, for both ends):
//  - Index and sub-index of a property: the index (one byte on the wire) is the
//    1-based column of cell and column properties, the sub-index (int16) the
//    1-based row of cell and row properties, or the insert position of
//    PROP_LIST_ADDITEM; both are 0 for the properties of the prompt as a whole.
//  - A check box's value is the text "1" (checked) or "0" (unchecked); any text
//    whose first character is neither NUL nor '0' reads as checked, so an empty
//    text reads as unchecked. Its definition carries the state as one byte 1/0.
//  - Byte 2 of every client reply is the link mode (kLinkModeLocal). See
//    ScreenWire::LinkMode below.
#pragma once

#include <string>
#include <vector>

#include "common/CbyteBuf.h"
#include "common/CmPropValue.h"
#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"

// Field types: the first byte of a control definition and the prompt classes
// of the engine. 14 and 22 have no name in the type library.
enum enFieldType : int {
  vxForm = 0,
  vxTextBox = 1,
  vxOptions = 2,
  vxListBox = 3,
  vxListView = 4,
  vxComboBox = 5,
  vxImage = 6,
  vxCheckBox = 7,
  vxButton = 9,
  vxLabel = 10,
  vxSignature = 11,
  vxFrame = 12,
  vxDataGrid = 14,
  vxHostScreen = 16,
  vxVocollectTask = 17,
  vxImageList = 19,
  vxDesktop = 20,
  vxButtonList = 21,
  vxMultiList = 22,
};

// Property ids: the id byte of a property update, the ids prompts answer and
// accept, and the ids script objects pass down. Numbered 1..186 without gaps.
enum CONTROL_PROPERTY : int {
  PROP_CTL_ATTRIBUTE = 1,
  PROP_CTL_DISPLAYONLY,
  PROP_CTL_EVENTS,
  PROP_CTL_FIELDID,
  PROP_CTL_ISKEY,
  PROP_CTL_LABEL,
  PROP_CTL_MESSAGE,
  PROP_CTL_OBJECT,
  PROP_CTL_PAGENO,
  PROP_CTL_PROMPTNO,
  PROP_CTL_REQUIRED,
  PROP_CTL_SCROLLBARS,
  PROP_CTL_SCROLLX,
  PROP_CTL_SCROLLY,
  PROP_CTL_VALUE,
  PROP_CTL_VISIBLE,
  PROP_CTL_ZORDER,  // 17
  PROP_LABEL_ALIGN,
  PROP_LABEL_ANCHOR,
  PROP_LABEL_AUTOSIZE,
  PROP_LABEL_BACKCOLOR1,
  PROP_LABEL_BACKCOLOR2,
  PROP_LABEL_BACKFILL,
  PROP_LABEL_BORDERSTYLE,
  PROP_LABEL_CAPTION,
  PROP_LABEL_DROPSHADOW,
  PROP_LABEL_FONTSIZE,
  PROP_LABEL_FONTSTYLE,
  PROP_LABEL_FORECOLOR,
  PROP_LABEL_MULTILINE,
  PROP_LABEL_THEME,
  PROP_LABEL_LOCN,
  PROP_LABEL_LEFT,
  PROP_LABEL_TOP,
  PROP_LABEL_SIZE,
  PROP_LABEL_WIDTH,
  PROP_LABEL_HEIGHT,
  PROP_LABEL_ANCHOR_RIGHT,
  PROP_LABEL_ANCHOR_BOTTOM,  // 39
  PROP_FIELD_ALIGN,
  PROP_FIELD_ANCHOR,
  PROP_FIELD_AUTOSIZE,
  PROP_FIELD_BACKCOLOR1,
  PROP_FIELD_BACKCOLOR2,
  PROP_FIELD_BACKFILL,
  PROP_FIELD_BORDERSTYLE,
  PROP_FIELD_DROPSHADOW,
  PROP_FIELD_FONTSIZE,
  PROP_FIELD_FONTSTYLE,
  PROP_FIELD_FORECOLOR,
  PROP_FIELD_MULTILINE,
  PROP_FIELD_THEME,
  PROP_FIELD_LOCN,
  PROP_FIELD_LEFT,
  PROP_FIELD_TOP,
  PROP_FIELD_SIZE,
  PROP_FIELD_WIDTH,
  PROP_FIELD_HEIGHT,
  PROP_FIELD_ANCHOR_RIGHT,
  PROP_FIELD_ANCHOR_BOTTOM,  // 60
  PROP_BUTTON_STYLE,
  PROP_CELL_BACKCOLOR1,
  PROP_CELL_BACKCOLOR2,
  PROP_CELL_BACKFILL,
  PROP_CELL_FONTSTYLE,
  PROP_CELL_FORECOLOR,
  PROP_CELL_EDITMODE,
  PROP_CELL_VALUE,  // 68
  PROP_CHECKBOX_TOGGLE,
  PROP_CHECKBOX_VALUE,
  PROP_CHECKBOX_CANFOCUS,  // 71
  PROP_COLUMN_ALIGN,
  PROP_COLUMN_AUTOSIZE,
  PROP_COLUMN_BACKCOLOR1,
  PROP_COLUMN_BACKCOLOR2,
  PROP_COLUMN_BACKFILL,
  PROP_COLUMN_CAPTION,
  PROP_COLUMN_DECIMALS,
  PROP_COLUMN_DISPLAYONLY,
  PROP_COLUMN_FONTSIZE,
  PROP_COLUMN_FONTSTYLE,
  PROP_COLUMN_FORECOLOR,
  PROP_COLUMN_FORMAT,
  PROP_COLUMN_GRIDSTYLE,
  PROP_COLUMN_IMAGESIZE,
  PROP_COLUMN_IMAGEHEIGHT,
  PROP_COLUMN_IMAGEWIDTH,
  PROP_COLUMN_LISTSTYLE,
  PROP_COLUMN_PADDING,
  PROP_COLUMN_PADBOTTOM,
  PROP_COLUMN_PADLEFT,
  PROP_COLUMN_PADRIGHT,
  PROP_COLUMN_PADTOP,
  PROP_COLUMN_TRIMSPACES,
  PROP_COLUMN_VISIBLE,
  PROP_COLUMN_WIDTH,  // 96
  PROP_COMBO_OPEN,
  PROP_FRAME_STYLE,
  PROP_FORM_MENUICON,
  PROP_FORM_ID,
  PROP_FORM_LINKMODE,
  PROP_FORM_SIZE,
  PROP_FORM_HEIGHT,
  PROP_FORM_WIDTH,
  PROP_FORM_NOCAPTION,  // 105
  PROP_HOST_SOURCEID,
  PROP_HOST_SCRAPE,
  PROP_HOST_VALUE,  // 108
  PROP_IMAGE_ALIGN,
  PROP_IMAGE_DATA,
  PROP_IMAGE_HEIGHT,
  PROP_IMAGE_PADDING,
  PROP_IMAGE_PADBOTTOM,
  PROP_IMAGE_PADLEFT,
  PROP_IMAGE_PADRIGHT,
  PROP_IMAGE_PADTOP,
  PROP_IMAGE_PATH,
  PROP_IMAGE_RESID,
  PROP_IMAGE_SIZE,
  PROP_IMAGE_WIDTH,  // 120
  PROP_LIST_ADDITEM,
  PROP_LIST_ALTCOLOR,
  PROP_LIST_CLEAR,
  PROP_LIST_COLINDEX,
  PROP_LIST_COLUMNS,
  PROP_LIST_COUNT,
  PROP_LIST_DATA,
  PROP_LIST_DELITEM,
  PROP_LIST_DROPSIZE,
  PROP_LIST_EXTENDCOL,
  PROP_LIST_GRIDCOLOR,
  PROP_LIST_GRIDLINES,
  PROP_LIST_PAGEDOWN,
  PROP_LIST_PAGEUP,
  PROP_LIST_RETVALUE,
  PROP_LIST_ROWEXPANDED,
  PROP_LIST_ROWINDENT,
  PROP_LIST_ROWINDEX,
  PROP_LIST_ROWPADDING,
  PROP_LIST_ROWSELECTOR,
  PROP_LIST_SCROLLDOWN,
  PROP_LIST_SCROLLUP,
  PROP_LIST_SETCOLUMN,
  PROP_LIST_SORTED,  // 144
  PROP_LISTHEADING_BACKCOLOR1,
  PROP_LISTHEADING_BACKCOLOR2,
  PROP_LISTHEADING_BACKFILL,
  PROP_LISTHEADING_FORECOLOR,
  PROP_LISTHEADING_PADDING,
  PROP_LISTHEADING_VISIBLE,  // 150
  PROP_MENU_ADDITEM,
  PROP_MENU_BACKIMAGE,
  PROP_MENU_BACKTEXT,
  PROP_MENU_EXITIMAGE,
  PROP_MENU_EXITTEXT,
  PROP_MENU_OBJSIZE,
  PROP_MENU_OBJHEIGHT,
  PROP_MENU_OBJWIDTH,
  PROP_MENU_NORMALIZE,
  PROP_MENU_OPTIONS,
  PROP_MENU_OVERFLOW,
  PROP_MENU_SCALETEXT,
  PROP_MENU_STYLE,
  PROP_MENU_USETHEME,  // 164
  PROP_SIGNATURE_DATA,
  PROP_TEXT_DEFAULTS,
  PROP_TEXT_EDITS,
  PROP_TEXT_FORMAT,
  PROP_TEXT_INPUTMASK,
  PROP_TEXT_SELSTART,
  PROP_TEXT_SELEND,
  PROP_TEXT_SIPMODE,
  PROP_TEXT_VALFIELD,
  PROP_TEXT_VALTABLE,  // 174
  PROP_DISP_HEIGHT,
  PROP_DISP_LOCALE,
  PROP_DISP_MODE,
  PROP_DISP_NAME,
  PROP_DISP_SIZE,
  PROP_DISP_WIDTH,  // 180
  PROP_DESIGN_GROUPS,
  PROP_DESIGN_GROUP_CONTROL,
  PROP_DESIGN_GROUP_EVENTS,
  PROP_DESIGN_GROUP_LABEL,
  PROP_DESIGN_GROUP_LISTHEADING,
  PROP_DESIGN_GROUP_COLUMN,  // 186
};

// Kinds of property values for property editors; published for scripts and
// design tools, not used on the wire.
enum CONTROL_PROPTYPE : int {
  PROP_TYPE_TEXT = 0,
  PROP_TYPE_PASSWORD,
  PROP_TYPE_COLOR,
  PROP_TYPE_LIST,
  PROP_TYPE_LISTNUM,
  PROP_TYPE_LISTBOOL,
  PROP_TYPE_NUMERIC,
  PROP_TYPE_NUMZERO,
  PROP_TYPE_NUMPOS,
  PROP_TYPE_BUTTON,
  PROP_TYPE_GROUP,
  PROP_TYPE_GRID,
  PROP_TYPE_FORMAT,
  PROP_TYPE_EVENT,
  PROP_TYPE_IMAGE,
  PROP_TYPE_BLANK,
  PROP_TYPE_ANCHOR,
  PROP_TYPE_DECIMAL,
  PROP_TYPE_DECZERO,
  PROP_TYPE_COLUMN,
};

// Appearance enumerations shared by both ends.
enum enAlign : int { AlignLeft = 0, AlignCenter = 1, AlignRight = 2, AlignVertical = 4 };
enum THEME_ANCHORS : int { ANCHOR_NONE = 0, ANCHOR_LEFT = 1, ANCHOR_TOP = 2, ANCHOR_RIGHT = 4, ANCHOR_BOTTOM = 8 };
enum THEME_AUTOSIZEMODES : int {
  AUTOSIZE_NONE = 0,
  AUTOSIZE_CONTENT = 1,
  AUTOSIZE_HORZ = 2,
  AUTOSIZE_VERT = 4,
  AUTOSIZE_FILL = 6,
};
enum THEME_FONTSTYLES : int { FONT_DEFAULT = 0, FONT_NORMAL = 1, FONT_BOLD = 2, FONT_ITALIC = 4, FONT_UNDERLINE = 8 };
enum enScrollBars : int { ScrollDefault = 0, ScrollNone = 1, ScrollHorz = 2, ScrollVert = 4, ScrollBoth = 6 };
enum THEME_FRAMESTYLE : int { FRAME_STD = 0, FRAME_VERT = 1, FRAME_HORZ = 2 };
enum THEME_BUTTONMODES : int { BTN_STANDARD = 0, BTN_GRAPHICAL = 1 };

namespace ScreenWire {

// ---- Commands of the engine's screen packets (first byte of each record) ----
enum Command : BYTE {
  kCmdPacket = 0x2F,          // '/': bool full refresh, byte screen sequence (packet header)
  kCmdBuild = 0x30,           // '0': text form name, int16 count, then count definitions
  kCmdUpdate = 0x31,          // '1': int16 prompt, then a property-update body
  kCmdDisplayMode = 0x32,     // '2': byte display mode, then the mode's fields
  kCmdFocus = 0x33,           // '3': byte link mode, int16 reply counter, int16 prompt
  kCmdScreenEnd = 0x35,       // '5': ends a rebuilt screen; the client empties its text screen
  kCmdRowIndex = 0x36,        // '6': int16 prompt, int16 row
  kCmdListWindow = 0x39,      // '9': the list window's definition
  kCmdMessageBox = 0x3A,      // ':': the server message box
  kCmdStatus = 0x3B,          // ';': text, int16 seconds
  kCmdBeep = 0x41,            // 'A': byte sound
  kCmdClearToEol = 0x42,      // 'B'
  kCmdClearToEnd = 0x43,      // 'C'
  kCmdClearScreen = 0x44,     // 'D'
  kCmdScreenText = 0x45,      // 'E': int16 column, int16 row, text
  kCmdScreenBox = 0x47,       // 'G': int16 column 1, row 1, column 2, row 2
  kCmdMobileTarget = 0x56,    // 'V': text target, int32 port
  kCmdSwitchToMobile = 0x57,  // 'W': text user, menu, form
  kCmdScanner = 0x5B,         // '[': int16 action
  kCmdPlaySound = 0x61,       // 'a': text file
  kCmdRunProgram = 0x62,      // 'b': text program, int32 show command
  kCmdBarSetButton = 0x68,    // 'h'
  kCmdBarClear = 0x69,        // 'i'
  kCmdBarRemove = 0x6A,       // 'j': int16 index
  kCmdBarShow = 0x6B,         // 'k': byte flag
  kCmdConversion = 0x6E,      // 'n': int32 mode
  kCmdKeyboard = 0x6F,        // 'o': byte mode
  kCmdSelectPanel = 0x70,     // 'p': text panel
  kCmdListPanels = 0x71,      // 'q'
  kCmdReportPanel = 0x72,     // 'r'
  kCmdSession = 0x9A,         // byte sub-command, then its fields
  kCmdEscape = 0xFF,          // byte code
};

// Button set of the server message box (kCmdMessageBox): a message-box type
// (MB_OK .. MB_RETRYCANCEL), or kMsgBoxOwnButtons with a count byte and that
// many captions.
enum MsgBoxButtons : BYTE { kMsgBoxOwnButtons = 9 };

// Sub-commands of kCmdSession.
enum SessionCommand : BYTE {
  // bool remote input, byte sequence, int16 counter; also sent alone, in a
  // packet of its own, when a graphic client becomes active or inactive
  kSessionState = 4,
  kSessionTheme = 5,       // text: the theme record, unchanged
  kSessionScanChars = 6,   // byte prefix, byte suffix
  kSessionEnvProps = 7,    // text: the whole settings record
  kSessionKeyboard = 8,    // text
  kSessionUser = 25,       // text
  kSessionMenu = 26,       // text
  kSessionForm = 27,       // text
};

// Codes after kCmdEscape (and the client's two-byte answer 255 245).
enum EscapeCode : BYTE { kEscEndSession = 0xF3, kEscResend = 0xF5 };

// Display modes (the byte after kCmdDisplayMode).
enum DisplayMode : BYTE { kModeForm = 1, kModeList = 2, kModeInput = 3, kModeMessageBox = 4 };

// Value types of a property update (numbered like the automation types).
enum ValueType : BYTE {
  kValueBool = 11,    // one byte, 0 false, anything else true
  kValueByte = 17,    // one byte
  kValueUShort = 18,  // int16
  kValueULong = 19,   // int32
  kValueBytes = 27,   // 4-byte count, then the bytes (a 4-byte 0 for no array)
  kValueText30 = 30,  // a text (read only; written as 31)
  kValueText = 31,    // a text
};

// ---- Client replies ----
// Kinds of the client's reply records (first byte). The names say what the
// client means by them; the engine's input dispatch reads the same bytes (the
// field layouts agree kind for kind: the client's counter is the engine's reply
// counter, its item and sub-item the engine's row and column) and acts on them
// as a click where the client speaks of focus or activation: 9 clicks the
// prompt (the focus moves to it, a button is pressed), 21 clicks the row
// without events and then sets the prompt's row flag, 2 and 3 click with the
// terminal cell as x and y.
enum ReplyKind : BYTE {
  kReplyValue = 1,
  kReplyClick = 2,
  kReplyItemClick = 3,
  kReplyReserved4 = 4,  // 4, 5 and 15 carry nothing after the flag byte; the engine takes and skips them
  kReplyReserved5 = 5,
  kReplySelectionRange = 6,
  kReplySelection = 7,
  kReplyScrollPos = 8,
  kReplyFocus = 9,
  kReplySessionAck = 10,
  kReplyCommand = 11,
  kReplyMsgBox = 12,
  kReplyTerminalText = 13,
  kReplyKey = 14,
  kReplyReserved15 = 15,
  kReplySelectRequest = 16,
  kReplyText = 17,
  kReplyScreenSize = 18,
  kReplyAccept = 19,
  kReplyListEvent = 20,
  kReplyActivate = 21,
  kReplySignature = 22,
  kReplyTypeAhead = 23,
  kReplyCheck = 24,
  kReplyCellEvent = 25,
  kReplyListPanels = 113,
  kReplyInputPanel = 114,
  kReplyEscape = 255,
};

// The value-kind byte of a kReplyValue record (after the prompt): the first
// bit set, in the order text, cell, selection, check, bytes, says which value
// follows.
enum ValueKind : BYTE {
  kValueKindText = 1,       // text, four int16 selection values
  kValueKindSelection = 2,  // int16 row, int16 column
  kValueKindCell = 4,       // text, int16 row, int16 column, four int16 selection values
  kValueKindCheck = 8,      // bool
  kValueKindBytes = 0x10,   // 4-byte count, then the bytes
};

// Link mode: byte 2 of every client reply (after the kind), and the byte the
// engine sends back after the display mode in its focus record (kCmdFocus).
// The client writes kLinkModeLocal: it applies its own input to its controls
// itself. The engine keeps the byte of the last reply it took; while it is
// kLinkModeLocal it sends no immediate echo of selections (replies 6, 7 and
// 20 go only to the debugging link), takes screen sizes even while a host
// session is active, and returns the byte in its next focus record. A client
// that finds a different byte in the focus record takes the engine's reply
// counter as its own (the engine has not seen this client's replies yet).
// This byte is neither the client's display mode nor a "quiet" switch of its
// own: it is the link mode, and kLinkModeLocal is the only value a client sets.
enum LinkMode : BYTE { kLinkModeNone = 0, kLinkModeLocal = 1 };

// Common head of the client's screen replies: kind, link mode, screen
// sequence, and for counted kinds the reply counter.
struct ReplyHead {
  BYTE kind = 0;
  BYTE linkMode = kLinkModeLocal;
  BYTE sequence = 0;
  SHORT counter = 0;
};
bool WriteReplyHead(CbyteBuf& buf, const ReplyHead& head, bool counted);
// False when the buffer ends inside the head.
bool ReadReplyHead(CbyteBuf& buf, ReplyHead& head, bool counted);

// ---- Screen packets ----
// '/' header: full refresh flag and screen sequence.
bool WritePacketHead(CbyteBuf& buf, bool fullRefresh, BYTE sequence);
// '0': the form name and the number of definitions that follow.
bool WriteBuildRecord(CbyteBuf& buf, const WCHAR* formName, int promptCount);
// '2' in form mode: display mode 1, the link mode, the reply counter, the prompt.
bool WriteFocusRecord(CbyteBuf& buf, BYTE linkMode, int replyCounter, int promptNumber);

// ---- Control definitions ----
// Which appearance blocks a field type's definition carries.
bool HasLabelBlock(int fieldType);  // all but 9, 12, 13
bool HasFieldBlock(int fieldType);  // all but 10, 17

// One appearance block (label or field part of a control) as both ends hold
// it. Geometry is in display units: pixels, or character cells on terminals;
// on the wire it is int16, read back sign-extended.
struct ScreenBlock {
  BYTE align = 0;        // enAlign
  BYTE anchor = 0;       // THEME_ANCHORS bits
  BYTE autosize = 0;     // THEME_AUTOSIZEMODES
  BYTE borderStyle = 0;  // 0..5
  BYTE dropShadow = 0;
  BYTE theme = 0;        // theme style selector
  BYTE backFill = 0;     // 0..6
  BYTE fontSize = 0;     // points; 0 = the theme's
  BYTE fontStyle = 0;    // THEME_FONTSTYLES bits; 0 = the theme's
  bool multiline = false;
  LONG left = 0;
  LONG top = 0;
  LONG width = 0;
  LONG height = 0;
  LONG anchorRight = 0;
  LONG anchorBottom = 0;
  DWORD backColor1 = 0;
  DWORD backColor2 = 0;
  DWORD foreColor = 0;
};

// The common part of a control definition (everything before the type data).
struct ScreenDefinition {
  int fieldType = 0;
  int promptNumber = 0;
  int page = 0;
  DWORD events = 0;
  bool visible = false;
  int zOrder = 0;
  ScreenBlock label;  // only when HasLabelBlock
  CstrBuf caption;    // the label block's caption
  ScreenBlock field;  // only when HasFieldBlock
  bool displayOnly = false;
};

// Field type, prompt number, page, events, visible, z-order.
bool WriteDefinitionHead(CbyteBuf& buf, int fieldType, int promptNumber, int page, DWORD events, bool visible,
                         int zOrder);
// One block; the caption is written only for the label block (pass null for
// the field block). On the wire back fill comes before theme.
bool WriteScreenBlock(CbyteBuf& buf, const ScreenBlock& block, const WCHAR* caption, bool withCaption);
// The whole common part: head, label block, field block with display-only.
bool WriteDefinition(CbyteBuf& buf, const ScreenDefinition& def);

// Readers: false (with the buffer's read position at the end) when the record
// breaks off; what was read up to there stays in `out`.
bool ReadScreenBlock(CbyteBuf& buf, ScreenBlock& block, CstrBuf* caption);
// Reads the type byte first.
bool ReadDefinition(CbyteBuf& buf, ScreenDefinition& def);
// The rest after a type byte the caller has read already.
bool ReadDefinitionAfterType(CbyteBuf& buf, int fieldType, ScreenDefinition& def);

// ---- Appearance properties ----
// The label run (PROP_LABEL_ALIGN .. PROP_LABEL_ANCHOR_BOTTOM) and the field
// run (PROP_FIELD_ALIGN .. PROP_FIELD_ANCHOR_BOTTOM) are an appearance block's
// members as properties, in one order; only the label run has the caption.
// Both ends go from an id to the member through here, so the runs are matched
// to the block once.
enum BlockMember : int {
  kMemberNone = -1,
  kMemberAlign,
  kMemberAnchor,
  kMemberAutosize,
  kMemberBackColor1,
  kMemberBackColor2,
  kMemberBackFill,
  kMemberBorderStyle,
  kMemberCaption,  // label run only; kept beside the block, not in it
  kMemberDropShadow,
  kMemberFontSize,
  kMemberFontStyle,
  kMemberForeColor,
  kMemberMultiline,
  kMemberTheme,
  kMemberLocn,  // left and top as one value, which the run also carries apart
  kMemberLeft,
  kMemberTop,
  kMemberSize,  // width and height as one value, likewise
  kMemberWidth,
  kMemberHeight,
  kMemberAnchorRight,
  kMemberAnchorBottom,
};
struct BlockProperty {
  BlockMember member = kMemberNone;
  bool isField = false;  // the field run; else the label run
};
// The member a property id names; kMemberNone outside both runs.
BlockProperty BlockPropertyOf(int id);
// The id of a member in the label or field run; -1 where the run has none.
int BlockPropertyId(BlockMember member, bool isField);
// A member's value as a property update carries it: bytes as a byte, colours
// and coordinates as an unsigned long, multiline as a bool. False for what the
// block does not hold (caption, location, size).
bool GetBlockMember(const ScreenBlock& block, BlockMember member, CmPropValue& value);
// A property's value into a member: bytes cut to their low byte, coordinates
// kept within the int16 the definition carries. False as for GetBlockMember.
bool SetBlockMember(ScreenBlock& block, BlockMember member, const CmPropValue& value);
// A coordinate kept within what the stream carries (int16), without wrapping.
LONG ClampCoord(long long v);
// A prompt's page travels as one byte.
constexpr LONG kMaxPage = 255;

// ---- Property updates ----
// Writes '1', prompt, id, index, sub-index, the value's type and the value
// (types other than those of ValueType write no value; 30 is written as 31).
bool WritePropertyUpdate(CbyteBuf& buf, int promptNumber, int id, int index, int subIndex,
                         const CmPropValue& value);

struct PropertyUpdate {
  int promptNumber = 0;
  int id = 0;
  int index = 0;
  int subIndex = 0;
  int valueType = 0;
  CmPropValue value;  // carries index and sub-index too
};
// The body after '1' and the prompt number: id, index, sub-index, value type,
// value. Unknown value types read no value (`value` is cleared). False when
// the body breaks off or a length runs past the data; the read position then
// stands at the end, so nothing after a broken body is misread as commands.
bool ReadPropertyUpdateBody(CbyteBuf& buf, PropertyUpdate& update);
// Prompt number and body (after the command byte).
bool ReadPropertyUpdate(CbyteBuf& buf, PropertyUpdate& update);

// ---- List blocks ----
// The column-and-row block of the list box, combo box and multi-column list:
// byte column count, each column record (mark U+0003) as a text, int16 row
// count, per row (tree lists: indent byte and expanded flag) the row text.
// A negative row count means none. The block has no limit of its own beyond
// its widths (255 columns, 32,767 rows): the limits below are those of a
// cell, column or row addressed by a property update.
constexpr int kMaxListRows = 10000;
constexpr int kMaxListColumns = 200;
struct ListBlockRow {
  BYTE indent = 0;
  bool expanded = false;
  std::u16string text;
};
struct ListBlock {
  std::vector<std::u16string> columns;
  std::vector<ListBlockRow> rows;
};
// False when the block breaks off, or holds more than the list limits or a
// negative row count; nothing beyond the limits is kept.
bool ReadListBlock(CbyteBuf& buf, bool tree, ListBlock& block);

}  // namespace ScreenWire
