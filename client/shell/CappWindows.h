// The client's own windows: the main frame (the UI thread's meeting point,
// with its application messages and the 10 ms heartbeat that runs the
// interpreter over data left behind), the background window, the input
// window (the canvas the controls paint into, which routes keys and the pen),
// the splash and the status popup.
#pragma once

#include "common/CstrBuf.h"
#include "platform/ui/Ui.h"

class CappClient;
class IappShell;

// Application messages of the main frame.
enum : UINT {
  WM_APP_EXIT = WM_USER + 500,
  WM_APP_ENDSESSION = WM_USER + 501,
  WM_APP_COMEVENT = WM_USER + 506,
  WM_APP_THEMERELOAD = WM_USER + 557,
  WM_APP_MOBILE = WM_USER + 558,
  WM_APP_CONFIGURE = WM_USER + 559,
  WM_APP_RECONNECT = WM_USER + 590,
};

// WM_COPYDATA of typed text for the session.
constexpr ULONG_PTR kCopyDataText = 80;
// The heartbeat.
constexpr UINT_PTR kHeartbeatTimer = 1;
constexpr UINT kHeartbeatMs = 10;

namespace CappWindows {

// The main window's title, by which a second client finds the first.
const WCHAR* MainTitle();

HWND CreateMainFrame(CappClient* client, IappShell* shell, int width, int height);
HWND CreateBackground(CappClient* client, HWND parent, const RECT& rect);
HWND CreateInputWindow(CappClient* client, HWND parent, const RECT& rect);

// The status popup over the input window: `ms` of 0 or an empty text removes it.
void ShowStatus(HWND main, const WCHAR* text, UINT ms);
HWND GetStatusWindow();

// The splash shown while the client starts; it closes when released and at
// least two seconds have passed since it showed (at once with force).
HWND ShowSplash();
void ReleaseSplash(bool force);

// Bounded text of a WM_COPYDATA record: at most cbData bytes, up to the first
// NUL, whole UTF-16 units only.
bool CopyDataText(const COPYDATASTRUCT* cds, CstrBuf& out);

}  // namespace CappWindows
