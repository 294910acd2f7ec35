/*
 * Shows a timed message as a child of the main window, and provides the background window that the
 * theme paints. Show prepares text, reading direction and font, then Place sizes the window and
 * its memory DC, and Paint draws into that DC; this order matters, as each step uses the one
 * before. WM_PAINT copies from the DC, and the timer ends the message through Hide. The background
 * window keeps no such copy and paints straight from the theme.
 */
#include "client/shell/CuiStatusPopup.h"

#include <algorithm>

#include "client/shell/CappClient.h"
#include "client/shell/CappWindows.h"
#include "client/ui/CuiPainter.h"
#include "common/gdi/CapiDPI.h"
#include "platform/kernel/Library.h"

namespace {
constexpr UINT_PTR kHideTimer = 1;
// Shared by measuring and drawing, so that the text wraps in both alike.
constexpr UINT kTextFormat = DT_WORDBREAK;
}  // namespace

void CuiStatusPopup::ConvertLineBreaks(CstrBuf& text) {
  std::u16string in(text.GetText() ? text.GetText() : u""), out;
  for (size_t i = 0; i < in.size(); ++i) {
    const WCHAR ch = in[i];
    if (ch >= 1 && ch <= 3) {
      out += u"\r\n";
      continue;
    }
    // The escapes as a server writes them into a status text.
    if (ch == u'\\' && i + 1 < in.size() && (in[i + 1] == u'r' || in[i + 1] == u'n')) {
      // A typed \r\n pair makes one break, not two: i moves on 3 here and 1 in the loop, past all
      // four characters. Any other backslash is copied as it is.
      const bool pair = in[i + 1] == u'r' && i + 3 < in.size() && in[i + 2] == u'\\' && in[i + 3] == u'n';
      i += pair ? 3 : 1;
      out += u"\r\n";
      continue;
    }
    out += ch;
  }
  text.SetText(out);
}

void CuiStatusPopup::ShowFromStream(CbyteBuf& in) {
  CstrBuf text;
  text.SetText(in.ReadString(u""));
  const SHORT seconds = in.ReadShort();
  // Widened before multiplying: the largest value, 32767 seconds, gives 32767000 ms. Zero and
  // negative times become 0, which removes the popup.
  Show(text.GetBuffer(), seconds > 0 ? static_cast<UINT>(seconds) * 1000u : 0u);
}

void CuiStatusPopup::Show(const WCHAR* text, UINT ms) {
  m_text.SetText(text ? text : u"");
  m_nTime = ms;
  if (ms == 0 || m_text.IsEmpty()) {
    Destroy();
    return;
  }
  // A popup already up is reused and takes the new text, size and time.
  if (!m_hWnd && !Create()) return;
  HWND main = m_pClient->GetMainWindow();
  const bool rtl = main && (GetWindowLongPtrW(main, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
  const LONG_PTR ex = GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE);
  // Set before Place, which reads the extended style to work out the frame.
  SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, rtl ? ex | WS_EX_LAYOUTRTL : ex & ~LONG_PTR{WS_EX_LAYOUTRTL});
  m_pFont = m_pClient->GetTheme().GetFontByKind(CuiTheme::kFontMessage);
  ConvertLineBreaks(m_text);
  // The message has the screen's attention: the keyboard steps aside.
  m_pClient->Keyboard().SetSuspended(true);
  Place();
  // Must follow Place, which replaces the memory DC and with it the layout.
  m_mem.SetLayout(rtl);
  Paint();
  SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  // A reused window is already visible and would otherwise keep showing the old message.
  InvalidateRect(m_hWnd, nullptr, FALSE);
  // Setting the same timer id again restarts it, so a new message gets its full time.
  SetTimer(m_hWnd, kHideTimer, ms, nullptr);
}

void CuiStatusPopup::Hide() {
  // The keyboard is released only in display mode 1; in other modes it stays suspended.
  if (m_pClient->GetDisplayMode() == 1) m_pClient->Keyboard().SetSuspended(false);
  Destroy();
}

void CuiStatusPopup::Destroy() {
  HWND hwnd = m_hWnd;
  // Cleared first, so that messages sent during DestroyWindow no longer match this popup.
  m_hWnd = nullptr;
  if (hwnd && IsWindow(hwnd)) {
    KillTimer(hwnd, kHideTimer);
    DestroyWindow(hwnd);
  }
  m_mem.Release();
}

bool CuiStatusPopup::Create() {
  static ATOM atom = CappMainFrame::RegisterWindowClass(u"VexloClientStatus", Proc);
  (void)atom;
  HWND main = m_pClient->GetMainWindow();
  if (!main) return false;
  RECT rc{};
  GetClientRect(main, &rc);
  // Made hidden and as large as the client area; Place gives it its real size before it is shown.
  m_hWnd = CreateWindowExW(WS_EX_TOPMOST, u"VexloClientStatus", u"",
                           WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_DLGFRAME, 0, 0, rc.right, rc.bottom, main,
                           nullptr, GetModuleHandleW(nullptr), this);
  return m_hWnd != nullptr;
}

void CuiStatusPopup::Place() {
  RECT client{};
  GetClientRect(m_pClient->GetMainWindow(), &client);
  auto s = [](int v) { return g_apiDPI.ScaleRound(v); };
  // Unscaled, a 320 wide client area allows 280, of which 260 is left for text between the
  // margins. A 1000 wide one is held to 400, a 100 wide one raised to 150.
  const int available = std::clamp<int>(client.right - s(40), s(kMinTextWidth), s(kMaxTextWidth));
  RECT text{0, 0, available - 2 * s(kMargin), std::max<int>(0, client.bottom - s(20) - 2 * s(kMargin))};
  CapiMemDC measure;
  measure.Create(nullptr, 0, 0);
  if (m_pFont) measure.SelectFont(m_pFont->GetHandle());
  // Draws nothing: DT_CALCRECT changes the rectangle to the size of the wrapped text.
  measure.DrawText(m_text.GetBuffer(), &text, kTextFormat | DT_CALCRECT);
  // A text 100 wide needs 120 with its margins and is raised to the minimum of 170.
  const int w = std::max<int>(text.right - text.left + 2 * s(kMargin), s(kMinWidth));
  const int h = std::max<int>(text.bottom - text.top + 2 * s(kMargin), s(kMinHeight));
  RECT frame{0, 0, w, h};
  // Turns the wanted client size into an outer size, so that the frame takes no room from the
  // text.
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(m_hWnd, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE)));
  const int fw = frame.right - frame.left, fh = frame.bottom - frame.top;
  SetWindowPos(m_hWnd, nullptr, (client.right - fw) / 2, (client.bottom - fh) / 2, fw, fh,
               SWP_NOZORDER | SWP_NOACTIVATE);
  m_mem.Release();
  // Sized to the client area, not the frame, because Paint and WM_PAINT use client coordinates.
  m_mem.Create(nullptr, w, h);
}

void CuiStatusPopup::Paint() {
  HDC dc = m_mem.GetHandle();
  if (!dc) return;
  RECT rc{};
  GetClientRect(m_hWnd, &rc);
  CuiTheme& theme = m_pClient->GetTheme();
  CuiPainter::FillRect(dc, rc, theme.GetColor(kFillColour));
  // The window layer draws no frames: the popup's edge stands for its dialog frame.
  CuiPainter::DrawEdge(dc, rc, 0xF, 1);
  if (m_pFont) m_mem.SelectFont(m_pFont->GetHandle());
  m_mem.SetTextColors(TRANSPARENT, theme.GetColor(kTextColour), 0);
  const int margin = g_apiDPI.ScaleRound(kMargin);
  // The same margin that Place added around the measured text.
  RECT text{rc.left + margin, rc.top + margin, rc.right - margin, rc.bottom - margin};
  m_mem.DrawText(m_text.GetBuffer(), &text, kTextFormat);
}

void CuiPaintFromMemory(HWND hwnd, CapiMemDC* mem) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  const RECT& r = ps.rcPaint;
  // Without a picture nothing is copied, but BeginPaint and EndPaint still validate the area;
  // otherwise WM_PAINT would keep coming.
  if (mem && mem->GetHandle())
    BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, mem->GetHandle(), r.left, r.top, SRCCOPY);
  EndPaint(hwnd, &ps);
}

LRESULT CALLBACK CuiStatusPopup::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = CuiWindowObject<CuiStatusPopup>(hwnd, msg, lp);
  switch (msg) {
    case WM_PAINT:
      CuiPaintFromMemory(hwnd, self && self->m_hWnd == hwnd ? &self->m_mem : nullptr);
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_TIMER:
      if (wp == kHideTimer) {
        // Windows timers repeat, so this one is stopped at its first tick.
        KillTimer(hwnd, kHideTimer);
        if (self && self->m_hWnd == hwnd) self->Hide();
        return 0;
      }
      break;
    case WM_DESTROY:
      // Also reached when the main window goes and takes this child with it; the handle must not
      // outlive the window.
      if (self && self->m_hWnd == hwnd) self->m_hWnd = nullptr;
      return 0;
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---------------------------------------------------------------------------
// CuiBackgroundWnd

bool CuiBackgroundWnd::Create(HWND parent, const RECT& rc) {
  static ATOM atom = CappMainFrame::RegisterWindowClass(u"VexloClientBack", Proc);
  (void)atom;
  // WS_CLIPCHILDREN keeps the background from being painted over the windows placed on it.
  m_hWnd = CreateWindowExW(0, u"VexloClientBack", u"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, rc.left, rc.top,
                           rc.right - rc.left, rc.bottom - rc.top, parent, nullptr, GetModuleHandleW(nullptr), this);
  return m_hWnd != nullptr;
}

void CuiBackgroundWnd::SetRightToLeft(bool on) {
  if (!m_hWnd) return;
  const LONG_PTR ex = GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE);
  // The mask is widened to LONG_PTR before it is inverted, so that clearing the flag leaves the
  // other style bits alone.
  SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, on ? ex | WS_EX_LAYOUTRTL : ex & ~LONG_PTR{WS_EX_LAYOUTRTL});
}

LRESULT CALLBACK CuiBackgroundWnd::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = CuiWindowObject<CuiBackgroundWnd>(hwnd, msg, lp);
  if (msg == WM_CREATE) return 0;
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    // Only the update rectangle is painted, with the theme's background given the origin 0, 0.
    if (self) self->m_pClient->GetTheme().PaintBackground(dc, ps.rcPaint, POINT{0, 0});
    EndPaint(hwnd, &ps);
    return 0;
  }
  // Reported as erased, since WM_PAINT covers the area itself and a separate erase could flicker.
  if (msg == WM_ERASEBKGND) return 1;
  if (msg == WM_DESTROY && self && self->m_hWnd == hwnd) self->m_hWnd = nullptr;
  return DefWindowProcW(hwnd, msg, wp, lp);
}
