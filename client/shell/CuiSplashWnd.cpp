/*
 * Puts up a topmost window with a picture and a version line, and keeps the owner window hidden
 * until it closes. Show makes the window when needed, draws once into the memory DC and notes the
 * time; WM_PAINT then only copies from that DC. Release closes the window or marks the close as
 * pending, and the timer handled in Proc finishes a pending close. Close brings the main window
 * back.
 */
#include "client/shell/CuiSplashWnd.h"

#include "client/shell/CappWindows.h"
#include "client/ui/CuiDialogs.h"
#include "client/ui/CuiPainter.h"
#include "common/CmCommon.h"
#include "common/gdi/CapiDPI.h"
#include "common/gdi/CapiFontCache.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Library.h"

CuiSplashWnd g_splashWnd;

namespace {
constexpr UINT_PTR kCloseTimer = 1;
// A pending close is polled, not timed exactly: released after 500 ms, the splash goes at the
// first tick that finds 2000 ms passed.
constexpr UINT kCloseCheckMs = 100;
constexpr COLORREF kTextColour = RGB(0xFF, 0xFF, 0xFF);
}  // namespace

CuiSplashWnd::~CuiSplashWnd() {
  // Close is not used here, since it would also show and focus the main window.
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
}

HWND CuiSplashWnd::Show(HWND owner) {
  if ((!m_hWnd || !IsWindow(m_hWnd)) && !Create(owner)) return nullptr;
  ++m_nRefs;
  // A new Show calls off a close still waiting for its time, and the minimum is counted afresh
  // from here.
  m_bClosePending = false;
  Paint();
  ShowWindow(m_hWnd, SW_SHOWNA);
  // Sends WM_PAINT at once, so the picture appears even before messages are pumped.
  UpdateWindow(m_hWnd);
  m_shown = vx::ClockNow();
  return m_hWnd;
}

bool CuiSplashWnd::Create(HWND owner) {
  static ATOM atom = CappMainFrame::RegisterWindowClass(u"VexloClientSplash", Proc);
  (void)atom;
  // A missing picture leaves the splash black with its version text.
  CuiLoadImageResource(m_picture, kPictureId);
  RECT at{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (owner) GetWindowRect(owner, &at);
  const int w = g_apiDPI.ScaleRound(kWidth), h = g_apiDPI.ScaleRound(kHeight);
  // Centred over the owner, or the screen without one: a 200 wide splash over an owner from x 100
  // to 900 starts at 100 + (800 - 200) / 2 = 400.
  m_hWnd = CreateWindowExW(WS_EX_TOPMOST, u"VexloClientSplash", u"",
                           WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_DLGFRAME,
                           at.left + (at.right - at.left - w) / 2, at.top + (at.bottom - at.top - h) / 2, w, h, nullptr,
                           nullptr, GetModuleHandleW(nullptr), this);
  if (!m_hWnd) return false;
  m_nRefs = 0;
  m_mem.Create(nullptr, w, h);
  SetTimer(m_hWnd, kCloseTimer, kCloseCheckMs, nullptr);
  // The client's window comes up when the splash goes: the first screen,
  // built meanwhile, is never covered by it.
  m_hOwner = owner;
  // Hidden only once the splash exists, so a failed creation leaves the owner on screen.
  if (owner) ShowWindow(owner, SW_HIDE);
  return true;
}

void CuiSplashWnd::Paint() {
  HDC dc = m_mem.GetHandle();
  if (!dc) return;
  RECT rc{};
  GetClientRect(m_hWnd, &rc);
  CuiPainter::FillRect(dc, rc, RGB(0, 0, 0));
  const int margin = g_apiDPI.ScaleRound(8);
  if (m_picture.IsLoaded())
    m_picture.DrawPart(dc, margin, margin, g_apiDPI.ScaleRound(kPictureWidth), g_apiDPI.ScaleRound(kPictureHeight), 0,
                       0, true);
  CstrBuf text(g_Common.TranslateText(u"Version"));
  text.Append(u" ");
  text.Append(kVersion);
  int height = 0;
  HFONT font = CapiFontCache::Shared().GetFont(u"Microsoft Sans Serif", 0, 8, 0, &height, nullptr);
  if (font) m_mem.SelectFont(font);
  if (height <= 0 && font) height = CapiFontCache::Shared().GetHeight(font);
  // Right-aligned along the bottom, inside a margin.
  RECT line = rc;
  const int inset = g_apiDPI.ScaleRound(7);
  line.left += inset;
  line.right -= inset;
  line.bottom -= inset + g_apiDPI.ScaleRound(5);
  line.top = line.bottom - height;
  m_mem.SetTextColors(TRANSPARENT, kTextColour, 0);
  m_mem.DrawText(text.GetBuffer(), &line, DT_RIGHT | DT_SINGLELINE);
}

void CuiSplashWnd::Release(bool force) {
  if (!m_hWnd) return;
  const LONG before = m_nRefs;
  if (m_nRefs > 0) --m_nRefs;
  // Another holder remains when the count was 2 or more. A count of 0 goes on, as when a pending
  // close is released again.
  if (before >= 2 && !force) return;
  if (!force && vx::ClockNow() - m_shown < kMinimumMs) {
    // Up for less than its minimum: it goes when its time is up.
    m_bClosePending = true;
    return;
  }
  Close();
}

void CuiSplashWnd::Close() {
  HWND hwnd = m_hWnd;
  // Cleared before DestroyWindow, which runs WM_DESTROY inside the call.
  m_hWnd = nullptr;
  m_nRefs = 0;
  m_bClosePending = false;
  if (hwnd && IsWindow(hwnd)) {
    KillTimer(hwnd, kCloseTimer);
    DestroyWindow(hwnd);
  }
  m_mem.Release();
  // The client's main window shows and takes the keys.
  HWND main = m_hOwner && IsWindow(m_hOwner) ? m_hOwner : nullptr;
  m_hOwner = nullptr;
  // Without a living owner the main window is looked up by its class.
  if (!main) main = FindWindowW(CappMainFrame::kClassName, nullptr);
  if (main) {
    ShowWindow(main, SW_SHOW);
    SetActiveWindow(main);
    SetFocus(main);
  }
}

LRESULT CALLBACK CuiSplashWnd::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = CuiWindowObject<CuiSplashWnd>(hwnd, msg, lp);
  switch (msg) {
    case WM_PAINT:
      CuiPaintFromMemory(hwnd, self && self->m_hWnd == hwnd ? &self->m_mem : nullptr);
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_TIMER:
      if (self && wp == kCloseTimer && self->m_bClosePending && vx::ClockNow() - self->m_shown >= kMinimumMs)
        self->Close();
      return 0;
    case WM_DESTROY:
      // Destroyed from elsewhere: dropping the handle lets the next Show make a new window.
      if (self && self->m_hWnd == hwnd) self->m_hWnd = nullptr;
      return 0;
    default: break;
  }
  // The engine lets go of the splash with WM_USER+501 when it has started.
  if (msg >= WM_APP_FIRST && msg <= WM_APP_LAST) {
    if (msg == WM_APP_CANCEL && self) self->Release(false);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}
