// The client's own windows: the main frame (the UI thread's meeting point,
// with its application messages and the 10 ms heartbeat that runs the
// interpreter over data left behind), the background window, the splash and
// the status popup. The input window, the canvas of the form, is CappInputWnd.
#pragma once

#include "common/CstrBuf.h"
#include "platform/ui/Ui.h"

class CappClient;
class IappShell;

// Application messages of the main frame. Other threads, dialogs and event
// sinks post them; the frame performs them on the UI thread. Every message of
// WM_APP_FIRST..WM_APP_LAST is the frame's, also those that do nothing.
enum : UINT {
  WM_APP_FIRST = WM_USER + 500,
  WM_APP_EXIT = WM_USER + 500,
  WM_APP_CANCEL = WM_USER + 501,  // the connection progress dialog's "Cancel": leave as WM_APP_EXIT
  WM_APP_ENDSESSION = WM_USER + 506,  // lParam: the link's end-of-session code
  WM_APP_COMEVENT = WM_USER + 556,
  WM_APP_THEMERELOAD = WM_USER + 557,
  WM_APP_MOBILE = WM_USER + 558,
  WM_APP_CONFIGURE = WM_USER + 559,
  WM_APP_RECONNECT = WM_USER + 560,
  WM_APP_LAST = WM_USER + 590,
};
// Drops one reference of the splash (an outside program may post it).
constexpr UINT WM_APP_CLOSESPLASH = WM_USER + 264;

// WM_COPYDATA of typed text for the session.
constexpr ULONG_PTR kCopyDataText = 80;
// The heartbeat.
constexpr UINT_PTR kHeartbeatTimer = 1;
constexpr UINT kHeartbeatMs = 10;

namespace CappWindows {

// A window class of the client's (double clicks on); registering it again
// is harmless.
ATOM RegisterWindowClass(const WCHAR* name, WNDPROC proc);

// The main window's title, by which a second client finds the first.
const WCHAR* MainTitle();

HWND CreateMainFrame(CappClient* client, IappShell* shell, int width, int height);
HWND CreateBackground(CappClient* client, HWND parent, const RECT& rect);

// The status popup over the input window: `ms` of 0 or an empty text removes it.
void ShowStatus(HWND main, const WCHAR* text, UINT ms);
HWND GetStatusWindow();

// The splash shown while the client starts, centred over its owner (the main
// window), which stays hidden until the splash goes, so that no screen is
// ever under it; a second show keeps the one splash and starts its minimum
// time again. It closes when released and at least two seconds have passed
// since it showed (at once with force), and the owner then shows.
HWND ShowSplash(HWND owner);
HWND GetSplashWindow();
void ReleaseSplash(bool force);

// The text of a typed-text WM_COPYDATA payload: a type byte (kCopyDataTypeText),
// two unused bytes, an unused big-endian 16-bit number, then little-endian
// UTF-16 up to a NUL. Read in place and never past cbData: a text without its
// NUL is cut at the payload's end. False for another type or a short payload.
constexpr BYTE kCopyDataTypeText = 5;
constexpr DWORD kCopyDataHead = 5;
bool CopyDataText(const COPYDATASTRUCT* cds, CstrBuf& out);

}  // namespace CappWindows
