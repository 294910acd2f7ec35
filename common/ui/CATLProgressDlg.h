// The engine's modeless progress window: a caption, a line of text, a bar from
// 0 to 100, the percentage as a number and a Cancel button. Shows and hides
// nest: the window goes only when every Show has been matched by a Hide. The
// Cancel button (or Escape, Enter, closing the window) hides it at once and
// marks it cancelled; callers waiting on a request read the mark.
//
// One window paints the dialog's items itself; the items keep their dialog ids
// so callers and tests name them as the dialog's template does. Lives on the
// thread that created it (the engine's UI thread).
#pragma once

#include <string>

#include "platform/ui/Ui.h"
#include "platform/window/Reentry.h"

class CATLProgressDlg {
 public:
  static constexpr int kDialogId = 237;
  static constexpr int kTextId = 238, kBarId = 239, kPercentId = 240, kCancelId = 2;

  CATLProgressDlg() = default;
  ~CATLProgressDlg();
  CATLProgressDlg(const CATLProgressDlg&) = delete;
  CATLProgressDlg& operator=(const CATLProgressDlg&) = delete;

  // Creates the dialog hidden, owned by `parent` and centred on it. False when
  // there is no parent window or the window cannot be made.
  bool Create(HWND parent);
  void Show();
  void Hide();
  void SetText(const WCHAR* text);
  // Percent clamped to 100 as an unsigned number (so a negative value is 100).
  void SetPercent(LONG percent);
  void OnCancel();

  bool IsWindow() const;
  HWND GetHwnd() const { return m_hWnd; }
  bool Cancelled() const { return m_bCancelled != 0; }
  void ClearCancelled() { m_bCancelled = 0; }
  int ShowCount() const { return m_nShowCount; }
  UINT Position() const { return m_nPosition; }
  // The text of item 238 (message), 240 (percentage), 2 ("Cancel") or 239.
  const WCHAR* ItemText(int id) const;
  // An item's rectangle in client pixels; false for an unknown id.
  static bool ItemRect(int id, RECT& rect);
  static SIZE WindowSize();

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void OnInitDialog(HWND parent);
  void Paint(HDC dc) const;
  void Repaint();

  HWND m_hWnd = nullptr;
  BYTE m_bCancelled = 0;
  vx::reentry::Registrations m_reentry;
  int m_nShowCount = 0;
  // What the dialog's controls hold.
  std::u16string m_strText, m_strPercent;
  UINT m_nPosition = 0;
  bool m_bPressed = false;
};
