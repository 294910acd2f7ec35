// The popup of the desktop programs' long jobs (installing a package, an
// upgrade, importing data): a caption, a wrapped line of text, a smooth
// progress bar (child 100) and, when asked for, a Cancel button (child 102).
// Always on top and not modal: the caller keeps working on the same thread,
// and setting the text pumps the thread's pending messages so the popup (and
// everything else of the thread) stays responsive meanwhile. Callers that may
// be re-entered by that pumping guard themselves.
//
// Lives on the thread that created it. Every operation does nothing while the
// window (or its bar) does not exist.
#pragma once

#include "common/CstrBuf.h"
#include "platform/ui/Ui.h"
#include "platform/window/Reentry.h"

// A finger's tap at the middle of a window's part (`rect` in the window's
// client coordinates), for the re-entry injector; false when the window is
// not shown.
bool CATLTapAt(HWND window, const RECT& rect);

class CATLProgress {
 public:
  static constexpr int kBarId = 100, kCancelId = 102;
  // The popup's width before the frame, its height before WM_CREATE fits it,
  // and the margin around and between its parts.
  static constexpr int kWidth = 300, kInitialHeight = 100, kMargin = 5;

  CATLProgress() = default;
  virtual ~CATLProgress();
  CATLProgress(const CATLProgress&) = delete;
  CATLProgress& operator=(const CATLProgress&) = delete;

  // The popup centred on the screen, owned by `parent` (none for a free one).
  // True when the window exists.
  bool Create(HWND parent, const WCHAR* caption, int minimum, int maximum, bool showCancel);
  void SetText(const WCHAR* text);
  void SetPos(int position);
  void SetRange(int minimum, int maximum);
  // Shows or hides the bar, not the popup.
  void Show(bool show);
  // Dispatches up to 50 of the thread's pending messages; false when a
  // WM_QUIT waits (it stays queued for the caller's loop).
  bool PumpMessages();

  virtual LRESULT ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  HWND GetHwnd() const { return m_hWnd; }
  HWND GetBar() const { return m_hBar; }
  HWND GetCancel() const { return m_hCancel; }
  bool Cancelled() const { return m_bCancelled != 0; }
  const WCHAR* GetText() const { return m_strText.GetText(); }
  // Where step 3 of Create puts the popup on a screen of the given size,
  // before the frame is added.
  static RECT PopupRect(int screenWidth, int screenHeight);

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnCreate(HWND hwnd);
  void OnPaint(HWND hwnd);
  void OnCancel() { m_bCancelled = 1; }
  // A tap on the Cancel button, for the re-entry injector.
  void RegisterCancelTap();
  bool HasWindow() const;

  HWND m_hWnd = nullptr;
  HWND m_hBar = nullptr;
  HWND m_hCancel = nullptr;
  HFONT m_hFont = nullptr;
  // The last position sent to the bar, so unchanged positions cost nothing.
  int m_nLastPos = 0;
  BYTE m_bShowCancel = 0;
  BYTE m_bCancelled = 0;
  vx::reentry::Registrations m_reentry;
  CstrBuf m_strText;
};
