// The splash: the program's picture and version on black while the client
// starts, centred over the main window, which stays hidden until the splash
// goes so that no screen is ever under it.
//
// Contract:
// - One instance for the program (g_splashWnd). Show adds a reference (and
//   makes the window on the first); Release drops one and closes the window
//   when none is left, or at once with force. A close asked for before the
//   splash has been up 2 seconds waits for the rest of them on a timer (the
//   UI thread is never held). Releases of a closed splash do nothing.
// - WM_USER+501 sent to the splash window releases it (not forced); the
//   rest of the application range means nothing to it.
// - UI thread only.
#pragma once

#include <cstdint>

#include "common/gdi/CapiGdi.h"
#include "common/gdi/CapiImage.h"
#include "platform/ui/Ui.h"

class CuiSplashWnd {
 public:
  static constexpr int kPictureId = 500;  // PNG RCDATA, 180 x 70; 501 its double-size twin
  static constexpr int kPictureWidth = 180, kPictureHeight = 70;
  static constexpr int kWidth = 200, kHeight = 128;
  static constexpr uint64_t kMinimumMs = 2000;
  static constexpr const WCHAR* kVersion = u"5.0.8.15";

  CuiSplashWnd() = default;
  CuiSplashWnd(const CuiSplashWnd&) = delete;
  CuiSplashWnd& operator=(const CuiSplashWnd&) = delete;
  ~CuiSplashWnd();

  // The window (made when there is none) over `owner`, one reference more;
  // null when it cannot be made.
  HWND Show(HWND owner);
  void Release(bool force);
  HWND Handle() const { return m_hWnd; }
  LONG References() const { return m_nRefs; }

 private:
  bool Create(HWND owner);
  void Paint();
  void Close();
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  HWND m_hWnd = nullptr;
  HWND m_hOwner = nullptr;  // hidden while the splash shows
  CapiImage m_picture;
  CapiMemDC m_mem;
  LONG m_nRefs = 0;
  uint64_t m_shown = 0;
  bool m_bClosePending = false;  // released before its 2 seconds were up
};

extern CuiSplashWnd g_splashWnd;
