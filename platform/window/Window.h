// Windows, window procedures, one message queue per thread, timers, and
// window messages between the programs of one device.
//
// An HWND is a number looked up in the window table, never a pointer: a stale
// HWND (its window destroyed) is refused with ERROR_INVALID_WINDOW_HANDLE and
// never reused. A window belongs to the thread that created it; its posted and
// sent messages are delivered by that thread's message pump.
//
// Retrieval order of GetMessageW / PeekMessageW: messages sent from other
// threads are delivered first (straight to their window procedure, they are
// never returned), then posted messages in posting order, then WM_QUIT (set by
// PostQuitMessage, so it comes only once the posted messages are gone), then
// WM_TIMER of timers that are due. A timer has at most one WM_TIMER pending:
// when it was due several times before the pump came by, the pump sees one.
// Every time-out and timer reads the kernel's clock (Clock.h): under virtual
// time a test advances the clock and runs the pump (TestHarness.h).
//
// Other programs: a top-level window with a title (not a message-only window)
// can be found by FindWindowW from other processes of the same device root,
// which get a proxy HWND for it. PostMessageW to a proxy carries (message,
// wParam, lParam) across; SendMessageW to a proxy waits for the LRESULT, and
// for WM_COPYDATA it carries the COPYDATASTRUCT's dwData and bytes (the
// receiver gets wParam 0: the sender's window means nothing in its process).
// Messages with pointer arguments are not marshalled: across processes only
// WM_COPYDATA, WM_NULL, WM_CLOSE, WM_TIMER, WM_COMMAND and messages from
// WM_USER up are accepted; any other system message fails with
// ERROR_MESSAGE_SYNC_ONLY.
//
// When a thread ends, its windows and timers end with it, without messages
// (its window procedures may belong to objects already gone); a thread still
// waiting in SendMessageW for it gets 0.
#pragma once

#include "platform/base/WinTypes.h"

#ifndef CALLBACK
#define CALLBACK
#endif
#ifndef WINAPI
#define WINAPI
#endif

typedef WORD ATOM;
struct HICON__;
typedef HICON__* HICON;
typedef HICON HCURSOR;
struct HBRUSH__;
typedef HBRUSH__* HBRUSH;
struct HMENU__;
typedef HMENU__* HMENU;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

#define MAKEINTATOM(i) (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE_ATOM(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)

// ---- Error codes of the window layer ------------------------------------------
#define ERROR_INVALID_MESSAGE 1002L
#define ERROR_MESSAGE_SYNC_ONLY 1159L
#define ERROR_TLW_WITH_WSCHILD 1406L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_WINDOW_OF_OTHER_THREAD 1408L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CLASS_HAS_WINDOWS 1412L
#define ERROR_INVALID_INDEX 1413L
#define ERROR_INVALID_THREAD_ID 1444L
#define ERROR_NO_SYSTEM_RESOURCES 1450L

// ---- Messages --------------------------------------------------------------
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_ACTIVATEAPP 0x001C
#define WM_COPYDATA 0x004A
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_KEYFIRST 0x0100
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_KEYLAST 0x0109
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_MOUSEFIRST 0x0200
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_MOUSELAST 0x020D
#define WM_USER 0x0400
#define WM_APP 0x8000

// ---- Window styles ---------------------------------------------------------
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L  // kept as a style bit; the window layer draws no frames
#define WS_SYSMENU 0x00080000L
#define WS_OVERLAPPEDWINDOW 0x00CF0000L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_TOPMOST 0x00000008L
#define CW_USEDEFAULT (static_cast<int>(0x80000000))

// A parent that makes a message-only window: never visible, not found by
// FindWindowW, not reachable from other programs.
#define HWND_MESSAGE (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-3)))
// PostMessageW to it reaches the top-level windows of this process only.
#define HWND_BROADCAST (reinterpret_cast<HWND>(static_cast<LONG_PTR>(0xFFFF)))

// ---- Window longs ----------------------------------------------------------
#define GWL_WNDPROC (-4)
#define GWL_HINSTANCE (-6)
#define GWL_HWNDPARENT (-8)
#define GWL_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)
#define GWLP_WNDPROC GWL_WNDPROC
#define GWLP_HINSTANCE GWL_HINSTANCE
#define GWLP_HWNDPARENT GWL_HWNDPARENT
#define GWLP_ID GWL_ID
#define GWLP_USERDATA GWL_USERDATA

// ---- Peek, wait ------------------------------------------------------------
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

#define QS_KEY 0x0001
#define QS_MOUSEMOVE 0x0002
#define QS_MOUSEBUTTON 0x0004
#define QS_POSTMESSAGE 0x0008
#define QS_TIMER 0x0010
#define QS_PAINT 0x0020
#define QS_SENDMESSAGE 0x0040
#define QS_HOTKEY 0x0080
#define QS_ALLPOSTMESSAGE 0x0100
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_INPUT (QS_MOUSE | QS_KEY)
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY)
#define QS_ALLINPUT (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY | QS_SENDMESSAGE)

#define SMTO_NORMAL 0x0000
#define SMTO_BLOCK 0x0001
#define SMTO_ABORTIFHUNG 0x0002

// ---- Structures ------------------------------------------------------------
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
typedef MSG* LPMSG;

struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
};
typedef WNDCLASSW* LPWNDCLASSW;

struct WNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
};

struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};
typedef CREATESTRUCTW* LPCREATESTRUCTW;

struct COPYDATASTRUCT {
  ULONG_PTR dwData;
  DWORD cbData;
  LPVOID lpData;
};
typedef COPYDATASTRUCT* PCOPYDATASTRUCT;

// ---- Classes and windows ---------------------------------------------------
// Class names ignore case. A class name may also be given as MAKEINTATOM(atom).
ATOM RegisterClassW(const WNDCLASSW* wc);
ATOM RegisterClassExW(const WNDCLASSEXW* wc);
// Fails with ERROR_CLASS_HAS_WINDOWS while windows of the class exist.
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
BOOL GetClassInfoW(HINSTANCE instance, LPCWSTR className, LPWNDCLASSW wc);

// Sends WM_NCCREATE and WM_CREATE (lParam: the CREATESTRUCTW) before it
// returns; a window procedure that answers -1 to WM_CREATE (or FALSE to
// WM_NCCREATE) makes the creation fail and the window is destroyed again.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
inline HWND CreateWindowW(LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width, int height,
                          HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  return CreateWindowExW(0, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}
// Only the window's own thread may destroy it (else ERROR_ACCESS_DENIED).
// WM_DESTROY goes to the window, then its child windows and owned windows are
// destroyed in turn; WM_NCDESTROY goes to each window last, children before
// their parent. The window's timers die with it; posted messages for it are
// dropped by DispatchMessageW.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
HWND GetParent(HWND hwnd);
BOOL IsChild(HWND parent, HWND hwnd);
// The owner given at creation (the parent of a window without WS_CHILD).
HWND GetWindowOwner(HWND hwnd);
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId);

// Sends WM_SETTEXT; DefWindowProcW stores the text.
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
// Copies the title (truncated, always terminated); returns the units copied.
int GetWindowTextW(HWND hwnd, LPWSTR text, int maxCount);
int GetWindowTextLengthW(HWND hwnd);
int GetClassNameW(HWND hwnd, LPWSTR className, int maxCount);

// Indexes >= 0 address the class's cbWndExtra bytes.
LONG GetWindowLongW(HWND hwnd, int index);
LONG SetWindowLongW(HWND hwnd, int index, LONG value);
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Local windows first, then the titled windows of other programs. Either
// argument may be null (any). Titles compare exactly, class names ignore case.
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);

// A message number from 0xC000 up, the same for the same name (ignoring case)
// within the process.
UINT RegisterWindowMessageW(LPCWSTR name);

// ---- Messages --------------------------------------------------------------
// hwnd null posts to the calling thread (as PostThreadMessageW). Posting (also
// with PostThreadMessageW) fails with ERROR_NOT_ENOUGH_QUOTA while the target
// thread holds 10,000 posted messages it has not taken yet.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Fails with ERROR_INVALID_THREAD_ID when the thread has no message queue yet
// (a thread gets one with its first window or its first call of a message
// function).
BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
// Same thread: a direct call of the window procedure. Another thread: the
// message is delivered by that thread's pump while the caller waits, and the
// caller meanwhile delivers messages sent to its own thread (so two threads
// sending to each other do not deadlock). 0 when the window is gone.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// As SendMessageW, giving up after `timeout` ms of the clock (result FALSE,
// ERROR_TIMEOUT); the message may still be delivered later.
LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            DWORD_PTR* result);
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// > 0 for a message, 0 for WM_QUIT, -1 for an invalid window filter.
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
// Does nothing: the input layer delivers WM_CHAR itself, with the key's
// WM_KEYDOWN, as the keyboards of the device do.
BOOL TranslateMessage(const MSG* msg);
// The time stamp (clock milliseconds) and screen position (x low, y high word)
// of the message the calling thread took last; input messages carry the time
// the input happened.
LONG GetMessageTime();
DWORD GetMessagePos();
LRESULT DispatchMessageW(const MSG* msg);
void PostQuitMessage(int exitCode);
// WAIT_OBJECT_0 + i for handle i, WAIT_OBJECT_0 + count when the queue holds
// a message of the kinds in `wakeMask` (posted, quit, due timers, incoming
// sends), WAIT_TIMEOUT, WAIT_FAILED. Unlike the original, a message that was
// already queued before the call also ends the wait, so a message can never be
// overlooked between a peek and the wait. waitAll is taken as "any".
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD wakeMask);
// The QS_ bits of what the calling thread's queue holds now (high word) and
// since the last call (low word; here the same).
DWORD GetQueueStatus(UINT flags);

// ---- Timers ----------------------------------------------------------------
// With a window: the id given (an existing id of the window is replaced and
// starts again). Without: a new id for a thread timer. An elapse of 0 counts
// as 1 ms. WM_TIMER carries the id in wParam and the TIMERPROC in lParam;
// DispatchMessageW calls a TIMERPROC instead of the window procedure.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);
