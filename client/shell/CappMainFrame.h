// The main frame: the client's top-level window and the UI thread's meeting
// point. Other threads, dialogs and event sinks post it the application
// messages (CappWindows.h), which it performs on the UI thread; its 10 ms
// heartbeat runs the interpreter over data left behind; typed text comes to
// it as WM_COPYDATA; closing it asks before leaving.
#pragma once

#include "common/CstrBuf.h"
#include "platform/ui/Ui.h"

class CappClient;
class IappShell;

class CappMainFrame {
 public:
  static constexpr const WCHAR* kClassName = u"VexloClientMain";

  CappMainFrame() = default;
  CappMainFrame(const CappMainFrame&) = delete;
  CappMainFrame& operator=(const CappMainFrame&) = delete;

  // The window, `width` x `height`, titled Title(); null when it cannot be made.
  HWND Create(CappClient* client, IappShell* shell, int width, int height);
  HWND Handle() const { return m_hWnd; }
  CappClient* Client() const { return m_pClient; }

  // The main window's title, by which a second client finds the first.
  static const WCHAR* Title();
  // A window class of the client's (double clicks on); registering it again
  // is harmless.
  static ATOM RegisterWindowClass(const WCHAR* name, WNDPROC proc);
  // The text of a typed-text WM_COPYDATA payload: a type byte
  // (kCopyDataTypeText), two unused bytes, an unused big-endian 16-bit
  // number, then little-endian UTF-16 up to a NUL. Read in place and never
  // past cbData: a text without its NUL is cut at the payload's end. False
  // for another type or a short payload.
  static bool CopyDataText(const COPYDATASTRUCT* cds, CstrBuf& out);
  // The application messages, posted from other threads, dialogs and sinks.
  void OnAppMessage(UINT msg, LPARAM lp);

 private:
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  HWND m_hWnd = nullptr;
  CappClient* m_pClient = nullptr;
  IappShell* m_pShell = nullptr;
};
