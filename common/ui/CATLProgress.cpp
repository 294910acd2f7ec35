/*
 * Shows a progress popup that a long job updates from its own thread. Create makes the window, and
 * WindowProc passes its WM_CREATE to OnCreate, which builds the bar, button and font before
 * CreateWindowExW returns. SetText stores the text, invalidates the popup and pumps messages,
 * which lets OnPaint run while the job is busy. A click on Cancel only sets a flag, which the job
 * has to poll through Cancelled. WM_DESTROY clears the window handles, and later updates check
 * them first.
 */
#include "common/ui/CATLProgress.h"

#include <algorithm>
#include <thread>

#include "platform/base/Utf16.h"
#include "platform/ui/Taps.h"
#include "platform/window/WindowObject.h"
#include "platform/window/Reentry.h"

namespace {

constexpr const WCHAR* kClass = u"VexloProgressPopup";
constexpr DWORD kPopupStyle = WS_POPUP | WS_CAPTION;
constexpr int kBarTop = 40, kBarHeight = 30, kButtonWidth = 100, kButtonHeight = 30;
constexpr int kMaxPumped = 50;

void MoveDown(RECT& r, int dy) {
  r.top += dy;
  r.bottom += dy;
}

}  // namespace

// A screen of 1920 by 1080 gives 810, 490, 1110, 590. A screen narrower than 300 is filled across.
// The right edge mirrors the left, so an odd remainder makes the popup one pixel wider: 1365 gives
// 532 to 833.
RECT CATLProgress::PopupRect(int screenWidth, int screenHeight) {
  const int w = std::min(screenWidth, kWidth);
  const int left = (screenWidth - w) / 2;
  const int top = (screenHeight - kInitialHeight) / 2;
  return RECT{left, top, screenWidth - left, top + kInitialHeight};
}

CATLProgress::~CATLProgress() {
  if (m_hFont) DeleteObject(m_hFont);
  m_hFont = nullptr;
  if (HasWindow()) {
    // Detaches this object from the window before DestroyWindow sends its messages, since the
    // object is already being destroyed.
    SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
    DestroyWindow(m_hWnd);
  }
  m_hWnd = m_hBar = m_hCancel = nullptr;
}

bool CATLProgress::HasWindow() const { return m_hWnd && ::IsWindow(m_hWnd); }

bool CATLProgress::Create(HWND parent, const WCHAR* caption, int minimum, int maximum, bool showCancel) {
  // An existing popup is kept as it is; the new caption, range and button choice are ignored.
  if (HasWindow()) return true;
  // Must be set before the window is made, because OnCreate reads it during CreateWindowExW.
  m_bShowCancel = showCancel ? 1 : 0;
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
  const INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);
  // The class is registered once per process and the result is kept, so a failed registration is
  // not tried again.
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = WindowProc;
    wc.lpszClassName = kClass;
    // What the text area does not cover (the margins, the band above the
    // bar) shows the window colour too.
    wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    return RegisterClassW(&wc) != 0;
  }();
  if (!registered) return false;
  RECT r = PopupRect(screenWidth, screenHeight);
  // PopupRect gives the client area; this adds the room for caption and frame around it.
  AdjustWindowRectEx(&r, kPopupStyle, FALSE, 0);
  m_hWnd = CreateWindowExW(WS_EX_TOPMOST, kClass, caption ? caption : u"", kPopupStyle | WS_VISIBLE, r.left, r.top,
                           r.right - r.left, r.bottom - r.top, parent, nullptr, nullptr, this);
  if (!m_hWnd) return false;
  // The bar exists by now because WM_CREATE has already run. Both limits are packed into 16 bits
  // each, so they must lie between 0 and 65535.
  SendMessageW(m_hBar, PBM_SETRANGE, 0, MAKELONG(minimum, maximum));
  return true;
}

LRESULT CATLProgress::OnCreate(HWND hwnd) {
  m_bCancelled = 0;
  RECT client{};
  GetClientRect(hwnd, &client);
  // The bar's row: a band of 30 pixels, 40 from the top.
  RECT r{client.left + kMargin, kBarTop, client.right - kMargin, kBarTop + kBarHeight};
  m_hBar = CreateWindowExW(WS_EX_CLIENTEDGE, PROGRESS_CLASSW, u"", WS_CHILD | WS_VISIBLE | PBS_SMOOTH, r.left,
                           r.top, r.right - r.left, r.bottom - r.top, hwnd,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(kBarId)), nullptr, nullptr);
  if (m_bShowCancel) {
    // The row moves by its own height and a margin, from 40-70 to 75-105, and the button takes its
    // right-hand 100 pixels.
    MoveDown(r, (r.bottom - r.top) + kMargin);
    r.left = r.right - kButtonWidth;
    m_hCancel = CreateWindowExW(0, u"BUTTON", u"Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                                r.left, r.top, kButtonWidth, kButtonHeight, hwnd,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kCancelId)), nullptr, nullptr);
    RegisterCancelTap();
  }
  // The popup ends a margin below its last part.
  MoveDown(r, kMargin);
  RECT popup{};
  GetWindowRect(hwnd, &popup);
  // By now r.bottom is the client height needed: 110 with the button, 75 without.
  popup.bottom = popup.top + r.bottom;
  AdjustWindowRectEx(&popup, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)), FALSE, 0);
  MoveWindow(hwnd, popup.left, popup.top, popup.right - popup.left, popup.bottom - popup.top, TRUE);
  // The DC's font with the face and weight of the popup's text.
  HDC dc = GetDC(hwnd);
  LOGFONTW lf{};
  // The DC's current font serves as a template: its height and other attributes are kept, and only
  // face and weight are replaced.
  GetObjectW(GetCurrentObject(dc, OBJ_FONT), sizeof(lf), &lf);
  ReleaseDC(hwnd, dc);
  WStrCopy(lf.lfFaceName, LF_FACESIZE, u"Tahoma");
  lf.lfWeight = FW_NORMAL;
  m_hFont = CreateFontIndirectW(&lf);
  return 0;
}

void CATLProgress::OnPaint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT bar{};
  GetWindowRect(m_hBar, &bar);
  // The bar's rectangle comes in screen coordinates; mapping two points converts both corners to
  // the popup's client area.
  MapWindowPoints(nullptr, hwnd, reinterpret_cast<LPPOINT>(&bar), 2);
  RECT text{};
  GetClientRect(hwnd, &text);
  text.left += kMargin;
  text.right -= kMargin;
  text.bottom = bar.top - kMargin;
  HGDIOBJ oldFont = SelectObject(dc, m_hFont ? m_hFont : GetStockObject(DEFAULT_GUI_FONT));
  // SetText invalidates without erasing, so the old text has to be painted over here. The fill
  // comes before the top margin is applied and so covers the strip above the text as well.
  FillRect(dc, &text, GetSysColorBrush(COLOR_WINDOW));
  text.top = kMargin;
  SetBkMode(dc, TRANSPARENT);
  DrawTextW(dc, m_strText.GetText(), -1, &text, DT_WORDBREAK);
  SelectObject(dc, oldFont);
  EndPaint(hwnd, &ps);
}

void CATLProgress::SetText(const WCHAR* text) {
  m_strText.SetText(text ? text : u"");
  if (!HasWindow()) return;
  InvalidateRect(m_hWnd, nullptr, FALSE);
  // Lets the new text be painted while the caller is still working. Other handlers of the thread
  // may run in here too, and one of them may even destroy the popup.
  PumpMessages();
}

void CATLProgress::SetPos(int position) {
  if (!m_hBar || !::IsWindow(m_hBar) || position == m_nLastPos) return;
  m_nLastPos = position;
  SendMessageW(m_hBar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void CATLProgress::SetRange(int minimum, int maximum) {
  if (!m_hBar || !::IsWindow(m_hBar)) return;
  const LPARAM range = MAKELONG(minimum, maximum);
  const LRESULT previous = SendMessageW(m_hBar, PBM_SETRANGE, 0, range);
  // PBM_SETRANGE returns the earlier limits packed the same way, so an unchanged range skips the
  // pump. Only the low 32 bits are compared, because a maximum above 32767 makes the packed value
  // negative and widening extends its sign.
  if (static_cast<DWORD>(previous) != static_cast<DWORD>(range)) PumpMessages();
}

void CATLProgress::RegisterCancelTap() {
  // The user taps Cancel whenever the popup is up: at its middle, as a finger does.
  m_reentry.Clear();
  // The tap runs later than this call, when the button may be gone, so it checks the handle again.
  // It captures `this`, so the registration must not outlive the object.
  m_reentry.Add("progress: a tap on Cancel", [this] {
    RECT r{};
    return m_hCancel && IsWindow(m_hCancel) && GetClientRect(m_hCancel, &r) && CATLTapAt(m_hCancel, r);
  });
}

bool CATLTapAt(HWND window, const RECT& rect) {
  if (!window || !IsWindow(window) || !IsWindowVisible(window)) return false;
  // The middle in client coordinates, for example (50, 15) for a button of 100 by 30, which
  // ClientToScreen then turns into a screen position.
  POINT at{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  return ClientToScreen(window, &at) && vx::ui::InputTap(at);
}

void CATLProgress::Show(bool show) {
  if (m_hBar && ::IsWindow(m_hBar)) ShowWindow(m_hBar, show ? SW_SHOW : SW_HIDE);
}

bool CATLProgress::PumpMessages() {
  vx::reentry::CallUnderWay waiting;  // a wait inside a call: its pumps are nested ones
  MSG msg;
  for (int i = 0; i < kMaxPumped && PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); ++i) {
    // The message has only been peeked at, so WM_QUIT is still queued when this returns; taking it
    // out first would hide it from the caller's loop.
    if (msg.message == WM_QUIT) return false;
    GetMessageW(&msg, nullptr, 0, 0);
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  std::this_thread::yield();  // the rest of the time slice, as SwitchToThread gives it up
  return true;
}

LRESULT CATLProgress::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: return OnCreate(hwnd);
    case WM_PAINT: OnPaint(hwnd); return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == kCancelId && HIWORD(wParam) == BN_CLICKED) {
        OnCancel();
        return 0;
      }
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK CATLProgress::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = vx::win::WindowObject<CATLProgress>(hwnd, message, lParam);
  // Messages that arrive while no object is attached to the window get the default handling.
  if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
  // CreateWindowExW has not returned yet, so Create cannot have stored the handle; code running
  // during WM_CREATE finds it here.
  if (message == WM_CREATE) self->m_hWnd = hwnd;
  if (message == WM_DESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    // The children are destroyed along with the popup, so their handles are dropped too. The
    // cancel flag and the text stay readable.
    self->m_hWnd = self->m_hBar = self->m_hCancel = nullptr;
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  return self->ProcessWindowMessage(hwnd, message, wParam, lParam);
}
