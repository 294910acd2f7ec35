// The client's own windows: the main frame (CappMainFrame), the splash
// (CuiSplashWnd), the status popup and the background window
// (CuiStatusPopup, CuiBackgroundWnd); and the application messages of the
// main frame. The input window, the canvas of the form, is CappInputWnd.
#pragma once

#include "client/shell/CappMainFrame.h"
#include "client/shell/CuiSplashWnd.h"
#include "client/shell/CuiStatusPopup.h"
#include "platform/ui/Ui.h"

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
  WM_APP_RECONNECT = WM_USER + 560,  // the configuration closed: connecting resumes
  WM_APP_LAST = WM_USER + 590,
};
// Drops one reference of the splash (an outside program may post it).
constexpr UINT WM_APP_CLOSESPLASH = WM_USER + 264;

// WM_COPYDATA of typed text for the session.
constexpr ULONG_PTR kCopyDataText = 80;
constexpr BYTE kCopyDataTypeText = 5;
constexpr DWORD kCopyDataHead = 5;
// The heartbeat.
constexpr UINT_PTR kHeartbeatTimer = 1;
constexpr UINT kHeartbeatMs = 10;
