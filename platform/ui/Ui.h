// Windows people can see: painting, the Z order, focus, capture, carets,
// keyboard and pen input, modal loops, message boxes, the clipboard, hot keys,
// the input-method context, the message beep and sound files.
//
// The model (what callers may rely on):
// - A window's client area is its whole window rectangle: there are no
//   captions or borders drawn by the system. Coordinates of a child are
//   relative to its parent's client area.
// - Every window has its own 32-bit surface of its size and its own device
//   context (as with CS_OWNDC): GetDC and BeginPaint hand out that DC, objects
//   selected into it stay selected. What people see of a top-level window is
//   its surface with the surfaces of its visible children laid over it in Z
//   order, each clipped to its parent (children always clip: WS_CLIPCHILDREN
//   is implied), and the caret on top.
// - Invalidation: InvalidateRect adds to the window's update rectangle (the
//   bounding box of what was invalidated). A visible window with a non-empty
//   update rectangle gets WM_PAINT from its thread's pump once no posted
//   message waits, parents before their children, siblings from the bottom of
//   the Z order up. BeginPaint sends WM_ERASEBKGND when asked for, clips the DC
//   to the update rectangle and validates it. Showing a window, or making it
//   larger or smaller, invalidates it with its children.
// - The windows shown are presented to the backend (a person's screen, or
//   nothing off-screen) when their thread's pump has nothing left to paint.
// - Focus, the active window and the capture are one each per process (the
//   client has one UI thread). Keys go to the focus window (else the active
//   window); the pen goes to the capture window, else to the deepest visible,
//   enabled window under it. Every input message carries the clock time of the
//   input (GetMessageTime), so taps and double taps can be timed.
// - Right-to-left: a window with WS_EX_LAYOUTRTL gets a DC with LAYOUT_RTL.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/window/Window.h"
#include "platform/window/WindowPos.h"

// ---- Styles ----------------------------------------------------------------
#define CS_DBLCLKS 0x0008
#define CS_OWNDC 0x0020
#define WS_EX_LAYOUTRTL 0x00400000L
#define WS_TABSTOP 0x00010000L

// ---- Messages ----------------------------------------------------------------
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_SETICON 0x0080
#define WM_IME_STARTCOMPOSITION 0x010D
#define WM_IME_ENDCOMPOSITION 0x010E
#define WM_IME_COMPOSITION 0x010F
#define WM_CTLCOLOREDIT 0x0133
#define WM_CTLCOLORSTATIC 0x0138
#define WM_CAPTURECHANGED 0x0215
#define WM_IME_SETCONTEXT 0x0281
#define WM_IME_NOTIFY 0x0282
#define WM_IME_CONTROL 0x0283
#define WM_CUT 0x0300
#define WM_COPY 0x0301
#define WM_PASTE 0x0302
#define WM_CLEAR 0x0303
#define WM_HOTKEY 0x0312

#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2
#define MK_LBUTTON 0x0001

// ---- Virtual keys ------------------------------------------------------------
#define VK_LBUTTON 0x01
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_LWIN 0x5B
#define VK_RWIN 0x5C
#define VK_F1 0x70
#define VK_F24 0x87

#define MOD_ALT 0x0001
#define MOD_CONTROL 0x0002
#define MOD_SHIFT 0x0004
#define MOD_WIN 0x0008

// ---- Window relations ----------------------------------------------------------
#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5

// Below the top of the Z order: the next window down (GW_HWNDNEXT), the top
// one of the siblings (GW_HWNDFIRST), the top child (GW_CHILD).
HWND GetWindow(HWND hwnd, UINT cmd);
HWND GetTopWindow(HWND hwnd);
BOOL BringWindowToTop(HWND hwnd);
BOOL GetClientRect(HWND hwnd, LPRECT rect);
BOOL ClientToScreen(HWND hwnd, LPPOINT point);
BOOL ScreenToClient(HWND hwnd, LPPOINT point);
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);
// The deepest visible window under a screen point (disabled ones included,
// as the original does); null over no window.
HWND WindowFromPoint(POINT point);
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);

// ---- Painting ------------------------------------------------------------------
struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};
typedef PAINTSTRUCT* LPPAINTSTRUCT;

// rect null: the whole window. erase: BeginPaint will send WM_ERASEBKGND.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
// The update rectangle; FALSE when it is empty.
BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase);
// Sends WM_PAINT at once when the window has something to paint.
BOOL UpdateWindow(HWND hwnd);
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
// The window's own DC, unclipped. ReleaseDC marks what was drawn for showing.
HDC GetDC(HWND hwnd);
HDC GetWindowDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);

// ---- Focus, activation, capture ---------------------------------------------
// WM_KILLFOCUS to the old window, WM_SETFOCUS to the new; returns the old
// focus. Null takes the focus away. A disabled window or one of another
// thread is refused (null).
HWND SetFocus(HWND hwnd);
HWND GetFocus();
// WM_ACTIVATE (WA_INACTIVE) to the old top-level window and WA_ACTIVE to the
// new one; DefWindowProcW gives an activated window the focus when the focus
// is not inside it.
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();

// ---- Carets (one per process, owned by one window) ---------------------------
// A solid caret of the given size (bitmap null; a width of 0 means 1); it
// starts hidden. Shown, it is drawn inverted over its window's pixels.
BOOL CreateCaret(HWND hwnd, HBITMAP bitmap, int width, int height);
BOOL DestroyCaret();
BOOL ShowCaret(HWND hwnd);
BOOL HideCaret(HWND hwnd);
BOOL SetCaretPos(int x, int y);
BOOL GetCaretPos(LPPOINT point);
UINT GetCaretBlinkTime();
BOOL SetCaretBlinkTime(UINT ms);

// ---- Keys ---------------------------------------------------------------------
// Bit 0x8000 while the key is down, bit 1 toggled by each press.
SHORT GetKeyState(int vk);
SHORT GetAsyncKeyState(int vk);
// Pen downs on a window of a CS_DBLCLKS class within this time (ms) and 4
// pixels of each other make WM_LBUTTONDBLCLK. 500 at start.
UINT GetDoubleClickTime();
BOOL SetDoubleClickTime(UINT ms);
// A key combination that reaches `hwnd` as WM_HOTKEY (wParam id, lParam
// modifiers | vk << 16) instead of as keys. The same combination twice fails
// (ERROR_HOTKEY_ALREADY_REGISTERED).
BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk);
BOOL UnregisterHotKey(HWND hwnd, int id);
#define ERROR_HOTKEY_ALREADY_REGISTERED 1409L
#define ERROR_HOTKEY_NOT_REGISTERED 1419L

// ---- Sounds ---------------------------------------------------------------------
#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_ICONHAND 0x00000010u
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_TOPMOST 0x00040000u
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

#define SND_SYNC 0x0000u
#define SND_ASYNC 0x0001u
#define SND_NODEFAULT 0x0002u
#define SND_NOSTOP 0x0010u
#define SND_FILENAME 0x00020000u

// The system sound of a message-box type (0xFFFFFFFF the simple beep).
BOOL MessageBeep(UINT type);
// Plays a WAV file by its device path (SND_FILENAME); null stops what plays.
// FALSE when the file cannot be read.
BOOL PlaySoundW(LPCWSTR sound, HMODULE module, DWORD flags);
BOOL sndPlaySoundW(LPCWSTR sound, UINT flags);

// ---- Clipboard ---------------------------------------------------------------------
#define CF_TEXT 1
#define CF_UNICODETEXT 13

// One clipboard per process. SetClipboardData takes over a GlobalAlloc block;
// GetClipboardData's block stays the clipboard's. CF_TEXT is served from
// CF_UNICODETEXT (and back) as the code page of the system converts it.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
HANDLE SetClipboardData(UINT format, HANDLE data);
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);

// ---- Input-method context ------------------------------------------------------
struct HIMC__;
typedef HIMC__* HIMC;
struct COMPOSITIONFORM {
  DWORD dwStyle;
  POINT ptCurrentPos;
  RECT rcArea;
};
struct CANDIDATEFORM {
  DWORD dwIndex;
  DWORD dwStyle;
  POINT ptCurrentPos;
  RECT rcArea;
};
#define CFS_DEFAULT 0x0000
#define CFS_RECT 0x0001
#define CFS_POINT 0x0002
#define CFS_FORCE_POSITION 0x0020
#define CFS_CANDIDATEPOS 0x0040
#define CFS_EXCLUDE 0x0080
// WM_IME_SETCONTEXT's lParam: which parts of the input method's window show.
#define ISC_SHOWUICANDIDATEWINDOW 0x00000001L
#define ISC_SHOWUICOMPOSITIONWINDOW 0x80000000L
#define ISC_SHOWUIGUIDELINE 0x40000000L
#define ISC_SHOWUIALLCANDIDATEWINDOW 0x0000000FL
#define ISC_SHOWUIALL 0xC000000FL
#define IMC_SETCANDIDATEPOS 0x0008
#define IMC_SETCOMPOSITIONFONT 0x000A
#define IMC_SETCOMPOSITIONWINDOW 0x000C
#define IME_CMODE_ALPHANUMERIC 0x0000
#define IME_CMODE_NATIVE 0x0001
#define IME_SMODE_NONE 0x0000

// Every window has a context of its own: open status, conversion and sentence
// modes, the composition font and window and the candidate position. No input
// method composes text here; the context keeps what the caller sets.
HIMC ImmGetContext(HWND hwnd);
BOOL ImmReleaseContext(HWND hwnd, HIMC context);
BOOL ImmGetOpenStatus(HIMC context);
BOOL ImmSetOpenStatus(HIMC context, BOOL open);
BOOL ImmGetConversionStatus(HIMC context, LPDWORD conversion, LPDWORD sentence);
BOOL ImmSetConversionStatus(HIMC context, DWORD conversion, DWORD sentence);
BOOL ImmSetCompositionFontW(HIMC context, const LOGFONTW* font);
BOOL ImmGetCompositionFontW(HIMC context, LOGFONTW* font);
BOOL ImmSetCompositionWindow(HIMC context, const COMPOSITIONFORM* form);
BOOL ImmGetCompositionWindow(HIMC context, COMPOSITIONFORM* form);
BOOL ImmSetCandidateWindow(HIMC context, const CANDIDATEFORM* form);
BOOL ImmGetCandidateWindow(HIMC context, DWORD index, CANDIDATEFORM* form);
// A hidden window that answers WM_IME_CONTROL for the window's context
// (IMC_SETCOMPOSITIONFONT lParam LOGFONTW*, IMC_SETCOMPOSITIONWINDOW
// COMPOSITIONFORM*, IMC_SETCANDIDATEPOS CANDIDATEFORM*).
HWND ImmGetDefaultIMEWnd(HWND hwnd);

// ---- Message boxes ---------------------------------------------------------------
// A modal box over `owner` (disabled meanwhile) with the text, the caption and
// the buttons of `type`; returns the id of the button chosen (a tap on it, or
// Enter for the default button and Escape for Cancel/No/the only button), 0
// when a quit message ended the loop (the quit stays queued).
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// ---- Popup menus ------------------------------------------------------------------
// A popup menu is a list of items (a text and a command id, or a separator),
// each optionally checked or greyed. TrackPopupMenu shows it as a topmost
// window at a screen point and runs a modal loop until the person chooses:
// a tap on an item (pen down and up on the same item) or Enter on the item
// Up and Down have marked chooses it; Escape, a tap outside the menu, the
// capture going to another window or a quit message close it with no choice.
// Separators and greyed items cannot be chosen. The menu is drawn by the
// layer (so both backends show it) in the owner window's font (WM_GETFONT;
// the default GUI font when it answers none), a check mark column on the
// left and the marked item in the highlight colour.
#define MF_STRING 0x0000u
#define MF_GRAYED 0x0001u
#define MF_DISABLED 0x0002u
#define MF_UNCHECKED 0x0000u
#define MF_CHECKED 0x0008u
#define MF_BYCOMMAND 0x0000u
#define MF_BYPOSITION 0x0400u
#define MF_SEPARATOR 0x0800u
#define TPM_LEFTALIGN 0x0000u
#define TPM_CENTERALIGN 0x0004u
#define TPM_RIGHTALIGN 0x0008u
#define TPM_TOPALIGN 0x0000u
#define TPM_VCENTERALIGN 0x0010u
#define TPM_BOTTOMALIGN 0x0020u
#define TPM_NONOTIFY 0x0080u
#define TPM_RETURNCMD 0x0100u
#define ERROR_INVALID_MENU_HANDLE 1401L

// A menu handle is a number looked up in the layer's table, never reused, so
// a destroyed menu is refused (ERROR_INVALID_MENU_HANDLE) rather than read.
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text);
int GetMenuItemCount(HMENU menu);
// The previous check state (MF_CHECKED or MF_UNCHECKED); -1 (as DWORD) when
// there is no such item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
// `flags` aligns the menu's left/centre/right and top/centre/bottom on (x, y);
// it is kept on the screen. With TPM_RETURNCMD the chosen command id comes
// back (0: none chosen); without it WM_COMMAND (id) is posted to `owner`
// (unless TPM_NONOTIFY) and the result is whether an item was chosen.
// `owner` may be null; its top-level window is the menu's owner and gets
// the activation and focus back afterwards.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* notUsed);

// ---- The edit control ---------------------------------------------------------
// Class "EDIT": one line of text (the window text) with a caret and a
// selection; characters replace the selection, Backspace and Delete remove,
// Left, Right, Home and End move (Shift extends). ES_PASSWORD (or a password
// character set) shows every character as that character ('*' by default).
// WM_CTLCOLOREDIT to the parent chooses the colours and the background brush.
// WM_CUT, WM_COPY, WM_PASTE and WM_CLEAR work with the clipboard.
#define ES_LEFT 0x0000L
#define ES_PASSWORD 0x0020L
#define ES_AUTOHSCROLL 0x0080L
#define ES_READONLY 0x0800L
#define EM_GETSEL 0x00B0
#define EM_SETSEL 0x00B1
#define EM_REPLACESEL 0x00C2
#define EM_LIMITTEXT 0x00C5
#define EM_SETPASSWORDCHAR 0x00CC
#define EM_GETPASSWORDCHAR 0x00D2

// ---- Common controls and frames ---------------------------------------------------
// The layer draws no frames (see the model above), so the frame of any style
// is empty: AdjustWindowRectEx leaves the rectangle as it is, and a window's
// client area is the rectangle it was made with.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle);

#define WS_EX_CLIENTEDGE 0x00000200L
#define ICC_PROGRESS_CLASS 0x00000020u
struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
// The layer's controls exist from the first window on; this answers TRUE for a
// well-formed request so callers take their usual path.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

// Class "msctls_progress32": a sunken bar filled from the left in proportion
// to (position - minimum) / (maximum - minimum). Range 0..100 at creation;
// positions are clamped to the range. PBM_SETRANGE answers the previous range
// packed as its lParam (maximum high, minimum low); PBM_SETPOS, PBM_DELTAPOS
// and PBM_STEPIT answer the previous position. PBS_SMOOTH fills solidly,
// without it the fill is drawn in blocks.
#define PROGRESS_CLASSW u"msctls_progress32"
#define PBS_SMOOTH 0x01
#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
#define PBM_STEPIT (WM_USER + 5)
#define PBM_SETRANGE32 (WM_USER + 6)
#define PBM_GETRANGE (WM_USER + 7)
#define PBM_GETPOS (WM_USER + 8)
struct PBRANGE {
  int iLow;
  int iHigh;
};

// Class "BUTTON", push buttons only: the window text centred on a raised
// face. A pen down and up inside it (or Space / Enter while it has the focus)
// sends WM_COMMAND (id, BN_CLICKED) to its parent. BS_DEFPUSHBUTTON draws a
// darker outline.
#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L
#define BN_CLICKED 0

// System colours of the layer (a light theme); GetSysColorBrush's brushes are
// the layer's own and are never deleted by callers.
#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define COLOR_HIGHLIGHT 13
#define COLOR_BTNFACE 15
#define COLOR_BTNSHADOW 16
DWORD GetSysColor(int index);
HBRUSH GetSysColorBrush(int index);

namespace vx::ui {

// Runs the calling thread's message loop until `hwnd` is destroyed. False
// when a WM_QUIT ended it instead (the quit is left queued for the outer loop).
bool ModalLoop(HWND hwnd);

// Message boxes that a program draws itself answer from the same script as
// MessageBoxW (vx::uitest::AnswerMessageBoxes): the next scripted answer, 0
// when none is left (the box then waits for input). NoteMessageBox adds the
// box with the answer it gave to what the script has seen.
int TakeScriptedAnswer();
void NoteMessageBox(const WCHAR* caption, const WCHAR* text, UINT type, int answer);
// A box with no scripted answer asks this just before it waits for input:
// true when the harness's handler ends it at once unanswered (the box then
// gives 0, as when a quit ends it), because nobody is there to answer it.
// False, and the box waits as usual, when no handler is set.
bool EndUnansweredBox(const WCHAR* caption, const WCHAR* text, UINT type);

// The pixels people see of a top-level window (or any window: its own area),
// composed as described above, 0xAARRGGBB with alpha 0xFF.
bool CaptureWindow(HWND hwnd, vx::Image& out);
bool SaveWindowPng(HWND hwnd, const std::string& hostPath);

// Input as a person gives it; the backends and the test harness feed it here.
// Positions are screen coordinates. Each message is stamped with the clock's
// time now.
void InputKey(UINT vk, bool down);
void InputChar(WCHAR ch);
// The input method began (true) or ended (false) composing text for the key
// target: WM_IME_STARTCOMPOSITION or WM_IME_ENDCOMPOSITION.
void InputComposition(bool start);
enum class Pen { Down, Move, Up };
void InputPen(Pen what, POINT screen);

}  // namespace vx::ui
