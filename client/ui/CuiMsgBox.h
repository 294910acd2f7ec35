// The client's own message box for its local messages ("System Error",
// "Exit Session", the configuration's questions): a popup over the owner with
// a title band (picture and title), a separator, the word-wrapped message and
// one to three buttons numbered as the system's message boxes number them.
//
// Contract:
// - Show runs a nested message loop (the thread's other windows, timers
//   included, keep running) until a button is chosen, Close is called or a
//   quit message arrives; it answers the button's id, 0 for the last two.
//   A quit message is posted again for the outer loop.
// - Only a tap answers: the pen comes up on the button it went down on
//   within 250 ms. The box takes no keys, so that a scanner's Enter suffix
//   never answers a question the user has not seen.
// - The owner's top-level window takes no input while the box is up, so the
//   screen behind a question cannot be worked meanwhile.
// - Tests and headless runs answer it as they answer system message boxes
//   (vx::uitest::AnswerMessageBoxes), and see it through the dialogs' shown
//   hook under the name "msgbox"; one still unanswered then ends at once
//   (0) when nobody is there to answer it (vx::ui::EndUnansweredBox).
// - UI thread only.
#pragma once

#include <vector>

#include "client/ui/CuiDialogs.h"
#include "client/ui/CuiKeyboard.h"
#include "client/ui/CuiTheme.h"
#include "common/CstrBuf.h"
#include "common/gdi/CapiGdi.h"
#include "common/gdi/CapiImage.h"
#include "platform/ui/Ui.h"

class CuiMsgBox {
 public:
  // The pictures the callers give: errors and warnings, questions; and the
  // separator under the title band.
  enum : int { kIconError = 700, kIconQuestion = 706, kSeparator = 708 };

  CuiMsgBox() = default;
  CuiMsgBox(const CuiMsgBox&) = delete;
  CuiMsgBox& operator=(const CuiMsgBox&) = delete;
  ~CuiMsgBox() { Close(); }

  // `type`: the button set in its low four bits (MB_OK .. MB_RETRYCANCEL;
  // any other value one "OK"). 0 at once while this box is already open.
  int Show(HWND owner, const WCHAR* title, const WCHAR* text, int iconId, UINT type);
  // The picture of a box of that type: the question picture for
  // MB_ICONQUESTION, the error picture for every other.
  static int IconFor(UINT type) { return (type & 0xF0) == MB_ICONQUESTION ? kIconQuestion : kIconError; }
  // Destroys the window when it exists (ends a running Show with 0).
  void Close();
  // Size, place and buttons again for the owner as it is now; redrawn.
  void Layout();
  // Told with 0 when the box opens, so that the owner hides its text-input aid.
  void SetInputHost(IappInputHost* host) { m_pHost = host; }

  HWND Handle() const { return m_hWnd; }
  const std::vector<CuiDialogFrame::Button>& Buttons() const { return m_buttons; }
  const CstrBuf& Title() const { return m_title; }
  const CstrBuf& Text() const { return m_text; }
  int IconId() const { return m_nIcon; }

 private:
  template <class T>
  friend LRESULT CALLBACK ObjectWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  bool Create();
  void PlaceButtons(int width, int height);
  void Draw();
  void Choose(int id);
  int ButtonAt(int x, int y) const;
  CuiFont* MainFont();
  // One line of the message: the theme's measure of the main font.
  int LineHeight();

  HWND m_hWnd = nullptr;
  HWND m_hOwner = nullptr;
  IappInputHost* m_pHost = nullptr;
  CapiMemDC m_mem;
  std::vector<CuiDialogFrame::Button> m_buttons;
  CuiTheme m_theme;  // the default theme values: the buttons look alike everywhere
  CapiImage m_separator, m_icon;
  CstrBuf m_title, m_text;
  int m_nResult = 0;
  int m_nIcon = 0;
  int m_nPressed = -1;
  bool m_bPenDown = false;
  DWORD m_dwPenDown = 0;
};
