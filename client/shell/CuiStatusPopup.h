// The status popup: a themed, word-wrapped message in the middle of the
// client's screen for a given time (screen command ';', and the shell's own
// while it switches to mobile mode); and the background window, the child of
// the main window on which the screens are built.
//
// Contract:
// - Show(text, ms): an empty text or a time of 0 removes the popup.
//   Otherwise the line breaks typed into the text ("\r\n", "\r", "\n") and
//   the characters U+0001 to U+0003 break its lines; it is sized to the
//   wrapped text (at least 170 x 124, at most 400 wide, scaled), centred in
//   the main window, holds the on-screen keyboard back while it shows, and
//   goes by itself after `ms`.
// - Hide removes it; over a form screen the keyboard comes back.
// - UI thread only.
#pragma once

#include "client/ui/CuiFont.h"
#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "common/gdi/CapiGdi.h"
#include "platform/ui/Ui.h"

class CappClient;

// The object a window of this file was made for (its creation parameter),
// kept in the window's user data from the first message on.
template <class T>
T* CuiWindowObject(HWND hwnd, UINT msg, LPARAM lp) {
  if (msg == WM_NCCREATE || msg == WM_CREATE)
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
  return reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}
// WM_PAINT of a window that paints into its own memory DC: the update
// rectangle copied from it.
void CuiPaintFromMemory(HWND hwnd, CapiMemDC* mem);

class CuiStatusPopup {
 public:
  static constexpr DWORD kFillColour = 0xF0001;  // theme colours: the fill and the text
  static constexpr DWORD kTextColour = 0xF0006;
  static constexpr int kMinWidth = 170, kMinHeight = 124;
  static constexpr int kMinTextWidth = 150, kMaxTextWidth = 400;
  static constexpr int kMargin = 10;

  explicit CuiStatusPopup(CappClient* client) : m_pClient(client) {}
  CuiStatusPopup(const CuiStatusPopup&) = delete;
  CuiStatusPopup& operator=(const CuiStatusPopup&) = delete;
  ~CuiStatusPopup() { Destroy(); }

  void Show(const WCHAR* text, UINT ms);
  void Hide();
  // Command ';': a text and a signed 16-bit number of seconds (below 1: none).
  void ShowFromStream(CbyteBuf& in);
  HWND Handle() const { return m_hWnd; }
  // The text as shown, its line breaks made real.
  const CstrBuf& Text() const { return m_text; }
  static void ConvertLineBreaks(CstrBuf& text);

 private:
  bool Create();
  void Place();
  void Paint();
  void Destroy();
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  CappClient* m_pClient;
  HWND m_hWnd = nullptr;
  CstrBuf m_text;
  UINT m_nTime = 0;
  CuiFont* m_pFont = nullptr;
  CapiMemDC m_mem;
};

// The parent of the input window: it paints the theme's background.
class CuiBackgroundWnd {
 public:
  explicit CuiBackgroundWnd(CappClient* client) : m_pClient(client) {}
  bool Create(HWND parent, const RECT& rect);
  void SetRightToLeft(bool on);
  HWND Handle() const { return m_hWnd; }
  void Forget() { m_hWnd = nullptr; }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  CappClient* m_pClient;
  HWND m_hWnd = nullptr;
};
