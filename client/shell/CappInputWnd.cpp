#include "client/shell/CappInputWnd.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/controls/CuiComboBox.h"
#include "client/controls/CuiPressTimer.h"
#include "client/shell/CappClient.h"
#include "client/shell/CappWindows.h"
#include "common/CioFile.h"
#include "common/CioIniFile.h"
#include "common/gdi/CapiDPI.h"
#include "platform/kernel/GlobalMemory.h"
#include "platform/ui/Taps.h"
#include "platform/window/InputStamp.h"

using namespace ScreenWire;

namespace {

// The hidden edit window: child, clip-children, multi-line and growing down.
constexpr DWORD kEditStyle = 0x42000044;
constexpr int kEditSize = 20;
constexpr UINT kF10 = VK_F1 + 9;

int PenX(LPARAM lp) { return static_cast<SHORT>(lp & 0xFFFF); }
int PenY(LPARAM lp) { return static_cast<SHORT>((lp >> 16) & 0xFFFF); }

// The clipboard's text, bounded by its block's size (a block need not end
// in NUL).
bool ReadClipboardText(HWND owner, CstrBuf& text) {
  text.Empty();
  if (!OpenClipboard(owner)) return false;
  if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* units = static_cast<const WCHAR*>(GlobalLock(block))) {
      const size_t max = GlobalSize(block) / sizeof(WCHAR);
      size_t n = 0;
      while (n < max && units[n]) ++n;
      text.SetText(std::u16string_view(units, n));
      GlobalUnlock(block);
    }
  }
  CloseClipboard();
  return !text.IsEmpty();
}

void WriteClipboardText(HWND owner, const WCHAR* text) {
  const size_t bytes = (std::char_traits<char16_t>::length(text) + 1) * sizeof(WCHAR);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!block) return;
  void* target = GlobalLock(block);
  if (target) std::memcpy(target, text, bytes);
  GlobalUnlock(block);
  // The clipboard owns the block only once it took it.
  if (target && OpenClipboard(owner)) {
    EmptyClipboard();
    if (SetClipboardData(CF_UNICODETEXT, block)) block = nullptr;
    CloseClipboard();
  }
  if (block) GlobalFree(block);
}

}  // namespace

CappInputWnd::CappInputWnd(CappClient* client) : m_pClient(client) {}

CappInputWnd::~CappInputWnd() { Destroy(); }

// ---------------------------------------------------------------------------
// The window

bool CappInputWnd::Create(HWND parent, const RECT& rc) {
  static ATOM atom = CappMainFrame::RegisterWindowClass(u"VexloClientInput", Proc);
  (void)atom;
  if (m_hWnd) return true;
  const LONG w = rc.right - rc.left, h = rc.bottom - rc.top;
  HWND hwnd = CreateWindowExW(0, u"VexloClientInput", u"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, w, h,
                              parent, nullptr, GetModuleHandleW(nullptr), this);
  if (!hwnd) return false;
  // The window exists only once its creation returned: its child comes now,
  // of the system's edit class (there once the common controls are).
  INITCOMMONCONTROLSEX controls{static_cast<DWORD>(sizeof(INITCOMMONCONTROLSEX)), 0};
  InitCommonControlsEx(&controls);
  m_hEdit = CreateWindowExW(0, u"EDIT", u"", kEditStyle, 0, 0, kEditSize, kEditSize, m_hWnd, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
  if (m_hEdit && (GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE) & WS_EX_LAYOUTRTL))
    SetWindowLongPtrW(m_hEdit, GWL_EXSTYLE, GetWindowLongPtrW(m_hEdit, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
  UpdateExtent(w, h);
  ReadScanTimeout();
  return m_hCanvas != nullptr;
}

void CappInputWnd::Destroy() {
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
  // A window destroyed with its parent has freed all this already.
  m_hWnd = nullptr;
  FreeCanvas();
}

LRESULT CALLBACK CappInputWnd::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CREATE) {
    auto* self = static_cast<CappInputWnd*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->m_hWnd = hwnd;
  }
  auto* self = reinterpret_cast<CappInputWnd*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return self ? self->OnMessage(msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CappInputWnd::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: return 0;
    case WM_DESTROY:
      m_tracker.Reset();
      KillTimer(m_hWnd, kMomentumTimer);
      if (m_hEdit && IsWindow(m_hEdit)) DestroyWindow(m_hEdit);
      m_hEdit = nullptr;
      FreeCanvas();
      if (m_hChildBrush) DeleteObject(m_hChildBrush);
      m_hChildBrush = nullptr;
      m_crChildText = m_crChildBack = CLR_INVALID;
      // Nothing reaches this object from the window after this.
      SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
      m_hWnd = nullptr;
      return 0;
    case WM_SIZE: UpdateExtent(LOWORD(lp), HIWORD(lp)); return 0;
    case WM_PAINT: OnPaint(); return 0;
    case WM_ERASEBKGND:
      // The paint copies every pixel of what it updates: nothing to erase.
      return 1;
    case WM_KEYDOWN: OnKeyDown(static_cast<UINT>(wp)); return 0;
    case WM_KEYUP: OnKeyUp(static_cast<UINT>(wp)); return 0;
    case WM_SYSKEYDOWN:
      // F10 comes with the system's menu key: it is a function key for the server.
      if (wp == kF10) {
        OnKeyDown(static_cast<UINT>(wp));
        return 0;
      }
      if (wp == VK_DOWN && OnAltDown()) return 0;
      break;
    case WM_SYSKEYUP:
      if (m_nAltPrompt >= 0) {
        OnAltUp();
        return 0;
      }
      break;
    case WM_KILLFOCUS:
      // A box or a list took the keys: the release of an Alt+Down still
      // held goes there, so the press answers nothing any more.
      if (!m_bAltReleased) ForgetAltPress();
      break;
    case WM_SETFOCUS:
      if (!WindowsExist()) return 0;
      // The server's message box or the list window keeps the keys while shown.
      m_pClient->RestoreFocus();
      // The focused field shows its caret again at the next paint.
      m_pClient->Repaint(false);
      return 0;
    case WM_IME_STARTCOMPOSITION: OnImeStartComposition(); return 0;
    case WM_IME_SETCONTEXT: OnImeSetContext(wp, lp); return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: {
      const LRESULT brush = OnCtlColor(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp));
      if (brush) return brush;
      break;
    }
    case WM_CHAR: OnChar(static_cast<WCHAR>(wp)); return 0;
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONDOWN:
      // A press that waited in the queue (one a signature stroke kept) may
      // come after a box disabled the frame: no pen reaches the screen then,
      // and a press taken would hold the pen (a stroke waiting for a release
      // that never comes, the capture the box's buttons need).
      if (!vx::ui::TakesInput(m_hWnd)) return 0;
      // The second press of a double tap comes instead of a pen-down.
      if (msg == WM_LBUTTONDBLCLK)
        OnDoubleClick(FormX(PenX(lp)), PenY(lp));
      else
        OnPenDown(FormX(PenX(lp)), PenY(lp));
      return 0;
    case WM_LBUTTONUP: OnPenUp(FormX(PenX(lp)), PenY(lp)); return 0;
    case WM_MOUSEMOVE:
      if (wp & MK_LBUTTON) OnPenMove(FormX(PenX(lp)), PenY(lp));
      return 0;
    case WM_TIMER: OnTimer(wp); return 0;
    default: break;
  }
  return DefWindowProcW(m_hWnd, msg, wp, lp);
}

int CappInputWnd::FormX(int x) const {
  RECT client{};
  if (!m_bRightToLeft || !m_hWnd || !GetClientRect(m_hWnd, &client)) return x;
  // The canvas mirrors about its own width and is copied so that its right
  // edge meets the window's (CopyCanvas): the form's x runs from there.
  return client.right - 1 - x;
}

LPARAM CappInputWnd::TrackerPoint(int x, int y) const {
  // Mirroring twice gives the pixel back.
  return CuiTouchTracker::Pack(FormX(x), y);
}

bool CappInputWnd::WindowsExist() const {
  return m_hWnd && m_pClient->GetMainWindow() && m_pClient->GetBackgroundWindow();
}

// ---------------------------------------------------------------------------
// The input method and the system children

namespace {

// The caret's position and the focused field's font as a LOGFONTW; false
// when there is no caret to compose at.
bool CaretAndFont(const CuiControl& c, POINT& caret, LOGFONTW& font) {
  font = LOGFONTW{};
  if (!GetCaretPos(&caret)) return false;
  const CuiFont* f = c.FieldFont();
  return f && f->GetHandle() && GetObjectW(f->GetHandle(), sizeof font, &font) == sizeof font;
}

}  // namespace

void CappInputWnd::OnImeStartComposition() {
  CappClient& client = *m_pClient;
  if (!WindowsExist()) return;
  const CuiControl* c = client.GetControl(client.GetFocusedPrompt());
  if (!c || c->GetType() != vxTextBox) return;
  POINT caret{};
  LOGFONTW font{};
  HWND ime = ImmGetDefaultIMEWnd(m_hWnd);
  if (!ime || !CaretAndFont(*c, caret, font)) return;
  // What is being composed shows where it will go, in the field's own letters.
  SendMessageW(ime, WM_IME_CONTROL, IMC_SETCOMPOSITIONFONT, reinterpret_cast<LPARAM>(&font));
  COMPOSITIONFORM at{CFS_POINT, caret, RECT{}};
  SendMessageW(ime, WM_IME_CONTROL, IMC_SETCOMPOSITIONWINDOW, reinterpret_cast<LPARAM>(&at));
}

void CappInputWnd::OnImeSetContext(WPARAM wp, LPARAM lp) {
  CappClient& client = *m_pClient;
  // The window layer says so when the focus arrives, with every part of the
  // input method's window to show: the candidates are placed when their list
  // is among them.
  if (!WindowsExist() || !wp || !(lp & ISC_SHOWUICANDIDATEWINDOW)) return;
  const CuiControl* c = client.GetControl(client.GetFocusedPrompt());
  POINT caret{};
  LOGFONTW font{};
  HWND ime = c ? ImmGetDefaultIMEWnd(m_hWnd) : nullptr;
  if (!ime || !CaretAndFont(*c, caret, font)) return;
  // The candidates keep off the line being typed: one line of the field's
  // font below the caret.
  LONG line = std::abs(font.lfHeight);
  if (HDC dc = GetDC(m_hWnd)) {
    HGDIOBJ old = SelectObject(dc, c->FieldFont()->GetHandle());
    TEXTMETRICW tm{};
    if (GetTextMetricsW(dc, &tm)) line = tm.tmHeight;
    SelectObject(dc, old);
    ReleaseDC(m_hWnd, dc);
  }
  CANDIDATEFORM at{0, CFS_CANDIDATEPOS, POINT{caret.x, caret.y + line}, RECT{}};
  SendMessageW(ime, WM_IME_CONTROL, IMC_SETCANDIDATEPOS, reinterpret_cast<LPARAM>(&at));
}

LRESULT CappInputWnd::OnCtlColor(HDC dc, HWND child) {
  CappClient& client = *m_pClient;
  if (!WindowsExist() || !dc || !child || GetParent(child) != m_hWnd) return 0;
  WCHAR kind[16] = {};
  GetClassNameW(child, kind, 16);
  const std::u16string_view name(kind);
  if (name != u"EDIT" && name != u"STATIC") return 0;
  const CuiControl* c = client.GetControl(client.GetFocusedPrompt());
  if (!c) return 0;
  // A system child over the form reads as the focused field does.
  CuiDrawStyle style;
  c->ResolveFieldStyle(style);
  const COLORREF text = style.m_crFore != kColorUnset ? style.m_crFore : RGB(0x20, 0x20, 0x20);
  const COLORREF back = style.m_crBack1 != kColorUnset ? style.m_crBack1 : RGB(255, 255, 255);
  SetTextColor(dc, text);
  SetBkColor(dc, back);
  if (!m_hChildBrush || back != m_crChildBack || text != m_crChildText) {
    if (m_hChildBrush) DeleteObject(m_hChildBrush);
    m_hChildBrush = CreateSolidBrush(back);
    // Drawn again in the new colours; asked once only, as the child asks
    // this from its own paint.
    InvalidateRect(child, nullptr, FALSE);
    m_crChildText = text;
    m_crChildBack = back;
  }
  return reinterpret_cast<LRESULT>(m_hChildBrush);
}

// ---------------------------------------------------------------------------
// The memory canvas

void CappInputWnd::FreeCanvas() {
  if (m_hCanvas) {
    SelectObject(m_hCanvas, m_hOldBitmap);
    DeleteDC(m_hCanvas);
  }
  if (m_hCanvasBitmap) DeleteObject(m_hCanvasBitmap);
  m_hCanvas = nullptr;
  m_hCanvasBitmap = nullptr;
  m_hOldBitmap = nullptr;
  m_canvasSize = SIZE{0, 0};
  // The window's surface goes with the window; a control keeps no hold on it.
  if (m_hDirectDC && m_hWnd) ReleaseDC(m_hWnd, m_hDirectDC);
  m_hDirectDC = nullptr;
}

bool CappInputWnd::CanvasFits() const {
  RECT view{};
  const HWND background = m_pClient->GetBackgroundWindow();
  if (!background || !GetClientRect(background, &view) || view.right <= 0 || view.bottom <= 0) return true;
  const long long area = static_cast<long long>(m_extent.cx) * m_extent.cy;
  return area <= kCanvasViews * static_cast<long long>(view.right) * view.bottom;
}

void CappInputWnd::UpdateExtent(LONG width, LONG height) {
  const SIZE was = m_extent;
  m_extent = SIZE{std::max(m_extent.cx, width), std::max(m_extent.cy, height)};
  if (m_hCanvas && m_canvasSize.cx == m_extent.cx && m_canvasSize.cy == m_extent.cy) return;
  const bool grew = m_extent.cx != was.cx || m_extent.cy != was.cy;
  FreeCanvas();
  // A background kept at the old size would leave the new area unpainted.
  if (grew) m_pClient->GetTheme().ResetBackground(false);
  if (m_extent.cx <= 0 || m_extent.cy <= 0 || !m_hWnd) return;
  if (!CanvasFits()) {
    // Drawn straight onto the window from now on, all of it.
    if (grew) m_pClient->Repaint(true);
    return;
  }
  HDC screen = GetDC(m_hWnd);
  m_hCanvas = CreateCompatibleDC(screen);
  m_hCanvasBitmap = CreateCompatibleBitmap(screen, m_extent.cx, m_extent.cy);
  ReleaseDC(m_hWnd, screen);
  if (!m_hCanvas || !m_hCanvasBitmap) {
    // No memory for it: the screen is drawn straight onto the window.
    FreeCanvas();
    m_pClient->Repaint(true);
    return;
  }
  m_hOldBitmap = SelectObject(m_hCanvas, m_hCanvasBitmap);
  m_canvasSize = m_extent;
  SetLayout(m_hCanvas, m_bRightToLeft ? LAYOUT_RTL : 0);
  m_pClient->Repaint(true);
}

void CappInputWnd::ForgetExtent() {
  m_extent = SIZE{0, 0};
  RECT client{};
  if (m_hWnd && GetClientRect(m_hWnd, &client)) UpdateExtent(client.right, client.bottom);
}

void CappInputWnd::SetRightToLeft(bool on) {
  m_bRightToLeft = on;
  for (HWND hwnd : {m_hWnd, m_hEdit}) {
    if (!hwnd) continue;
    const LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE, on ? ex | WS_EX_LAYOUTRTL : ex & ~LONG_PTR{WS_EX_LAYOUTRTL});
  }
  if (m_hCanvas) SetLayout(m_hCanvas, on ? LAYOUT_RTL : 0);
}

void CappInputWnd::CopyCanvas(HDC dc, const RECT& r) {
  if (!m_hCanvas || !dc || r.right <= r.left || r.bottom <= r.top) return;
  RECT client{};
  GetClientRect(m_hWnd, &client);
  // The copy is of pixels as they lie: mirrored, the canvas (perhaps wider
  // than the window, since it never shrinks) and the window each mirror
  // about their own width, so the block is found from their right edges.
  const DWORD destLayout = SetLayout(dc, 0), canvasLayout = SetLayout(m_hCanvas, 0);
  const int destX = m_bRightToLeft ? client.right - r.right : r.left;
  const int srcX = m_bRightToLeft ? m_canvasSize.cx - r.right : r.left;
  BitBlt(dc, destX, r.top, r.right - r.left, r.bottom - r.top, m_hCanvas, srcX, r.top, SRCCOPY);
  SetLayout(m_hCanvas, canvasLayout);
  SetLayout(dc, destLayout);
}

void CappInputWnd::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m_hWnd, &ps);
  RECT client{};
  GetClientRect(m_hWnd, &client);
  // The update rectangle within the client area; the whole of it when none.
  RECT update{std::max(ps.rcPaint.left, client.left), std::max(ps.rcPaint.top, client.top),
              std::min(ps.rcPaint.right, client.right), std::min(ps.rcPaint.bottom, client.bottom)};
  if (update.right <= update.left || update.bottom <= update.top) update = client;
  if (m_hCanvas) {
    // The screen is drawn into the canvas where the window is updated, and
    // that part copied once: what lies outside stays as it was shown.
    HRGN clip = CreateRectRgnIndirect(&update);
    SelectClipRgn(m_hCanvas, clip);
    DeleteObject(clip);
    m_pClient->PaintCanvas(m_hCanvas, client);
    SelectClipRgn(m_hCanvas, nullptr);
    CopyCanvas(dc, update);
  } else if (dc) {
    // No canvas: the screen is drawn onto the window itself, within the
    // update rectangle the paint is clipped to.
    m_pClient->PaintCanvas(dc, client);
  }
  EndPaint(m_hWnd, &ps);
  // The server's message box lies over the canvas: it is drawn after it.
  if (m_pClient->GetDisplayMode() == kModeMessageBox && m_pClient->m_msgBox.Handle())
    InvalidateRect(m_pClient->m_msgBox.Handle(), nullptr, FALSE);
}

HDC CappInputWnd::GetCanvasDC() {
  if (m_hCanvas || !m_hWnd) return m_hCanvas;
  if (!m_hDirectDC) m_hDirectDC = GetDC(m_hWnd);
  return m_hDirectDC;
}

void CappInputWnd::ReleaseCanvasDC(HDC dc) {
  if (dc && dc == m_hDirectDC) {
    // Drawn on the window itself: it shows already.
    if (m_hWnd) ReleaseDC(m_hWnd, dc);
    m_hDirectDC = nullptr;
    return;
  }
  if (!dc || dc != m_hCanvas || !m_hWnd) return;
  RECT client{};
  GetClientRect(m_hWnd, &client);
  ShowCanvas(client);
}

void CappInputWnd::ShowCanvas(const RECT& rect) {
  if (!m_hWnd) return;
  HDC dc = GetDC(m_hWnd);
  CopyCanvas(dc, rect);
  ReleaseDC(m_hWnd, dc);
}

// ---------------------------------------------------------------------------
// Keys and characters

void CappInputWnd::ReadScanTimeout() {
  CstrBuf path;
  path.BuildPath(false, u"%USERDATA%", u"Vexlo5", u"Vexlo.ini");
  CioFile::ExpandPath(path);
  CioIniFile ini;
  m_dwScanTimeout = static_cast<DWORD>(ini.GetInt(path.GetBuffer(), u"Scan", u"Timeout", 40));
}

void CappInputWnd::StopWedgeTimer() {
  if (m_hWnd) KillTimer(m_hWnd, kWedgeTimer);
}

bool CappInputWnd::ClipboardShortcut(UINT key) {
  const bool copy = key == 'C' || key == 'c', cut = key == 'X' || key == 'x', paste = key == 'V' || key == 'v';
  if (!copy && !cut && !paste) return false;
  if (m_bClipboardDone) return true;
  m_bClipboardDone = true;
  CappClient& client = *m_pClient;
  if (paste) {
    CstrBuf text;
    if (!ReadClipboardText(m_hWnd, text) || text.IsEmpty()) return true;
    // A scanner's framing characters never come from the clipboard.
    if (client.m_chScanPrefix) text.RemoveChar(client.m_chScanPrefix);
    if (client.m_chScanSuffix && client.m_chScanSuffix != 9 && client.m_chScanSuffix != 10)
      text.RemoveChar(client.m_chScanSuffix);
    client.SendText(text.GetBuffer());
    return true;
  }
  CuiControl* c = client.GetControl(client.GetFocusedPrompt());
  CstrBuf text;
  if (!c || !c->GetText(text, cut)) return true;
  if (!text.IsEmpty()) WriteClipboardText(m_hWnd, text.GetText());
  client.Repaint(false);
  return true;
}

void CappInputWnd::OnKeyUp(UINT vk) {
  (void)vk;
  m_bClipboardDone = false;
}

void CappInputWnd::OnKeyDown(UINT vk) {
  CappClient& client = *m_pClient;
  VX_DCHECK_THREAD(client.m_affinity);
  // A modifier alone is no step of the user's; any other key comes after
  // the press before it.
  if (vk != VK_SHIFT && vk != VK_CONTROL && vk != VK_MENU) FinishPendingPress();
  if ((GetKeyState(VK_CONTROL) & 0x8000) && ClipboardShortcut(vk)) return;
  const bool fkey = vk >= VK_F1 && vk <= VK_F24;
  NoteKeyTime();
  const bool handled = vk == VK_BACK || vk == VK_TAB || vk == VK_RETURN || vk == VK_ESCAPE ||
                       (vk >= VK_PRIOR && vk <= VK_DOWN) || vk == VK_DELETE || fkey || vk == kCancelKey;
  if (!handled && vk != kClearKey) return;
  if (client.GetDisplayMode() == kModeInput) {
    TerminalInput(true, vk);
    return;
  }
  if (!handled || WedgeFilter(vk)) return;
  // The device's Cancel key belongs to the engine (it leaves the form), as
  // the function keys do.
  if (client.RepliesOutstanding() || client.RemoteInput() || fkey || vk == kCancelKey) {
    client.SendKey(true, static_cast<LONG>(vk));
    return;
  }
  CuiControl* c = client.GetControl(client.GetFocusedPrompt());
  if (!c) return;
  const DWORD ev = c->GetEvents();
  const bool editToServer = (ev & (kEventsEditKeys | kEventsAllKeys)) != 0;
  switch (vk) {
    case VK_BACK:
      if (editToServer)
        client.SendKey(true, VK_BACK);
      else
        client.WithControlBusy([c] { c->Backspace(); });
      break;
    case VK_RETURN:
      if (c->TakesEnter()) {
        c->OnEnter();
        break;
      }
      client.SendKey(true, VK_RETURN);
      break;
    case VK_TAB: client.SendKey(true, VK_TAB); break;
    case VK_ESCAPE:
      // A desktop keyboard has no Cancel key: its Escape, where the field
      // does not take Escape itself, is the device's Cancel key.
      client.SendKey(true, (ev & (kEventsEscape | kEventsAllKeys)) ? LONG{VK_ESCAPE} : LONG{kCancelKey});
      break;
    case VK_DELETE: editToServer ? client.SendKey(true, VK_DELETE) : c->Delete(); break;
    default:
      if (editToServer)
        client.SendKey(true, static_cast<LONG>(vk));
      else
        client.WithControlBusy([c, vk] { c->OnKeyDown(vk); });
      break;
  }
  client.Repaint(false);
}

void CappInputWnd::NoteKeyTime() {
  const DWORD now = vx::win::InputTime();
  // A scanner that sends no suffix ends its label with silence: a key given
  // after that silence is no part of the label, even when it waited in the
  // queue past the time the silence is looked for.
  if (m_pClient->m_bWedgeScan && now - m_dwLastKey > m_dwScanTimeout) m_pClient->SendText(nullptr);
  m_dwLastKey = now;
}

bool CappInputWnd::WedgeFilter(UINT k) {
  CappClient& client = *m_pClient;
  if (client.m_bWedgeScan) {
    if (k != client.m_chScanSuffix && k != VK_RETURN && k != VK_TAB) {
      client.m_typedText.AppendChar(static_cast<WCHAR>(k));
      return true;
    }
    // The label is complete; Enter and Tab then go on as keys.
    client.SendText(nullptr);
    return k != VK_RETURN && k != VK_TAB;
  }
  if (!client.m_chScanPrefix || k != client.m_chScanPrefix) return false;
  client.SendText(nullptr);
  client.m_bWedgeScan = true;
  // A scanner that types ends its label with silence when it sends no suffix.
  if (m_hWnd) SetTimer(m_hWnd, kWedgeTimer, kWedgeCheckMs, nullptr);
  return true;
}

void CappInputWnd::OnChar(WCHAR ch) {
  CappClient& client = *m_pClient;
  VX_DCHECK_THREAD(client.m_affinity);
  if (ch >= 16 && ch <= 20) return;
  FinishPendingPress();
  // With Ctrl the control characters are shortcuts, never text.
  if (GetKeyState(VK_CONTROL) & 0x8000) {
    if (ClipboardShortcut(ch) || ch < 32) return;
  }
  NoteKeyTime();
  if (client.GetDisplayMode() == kModeInput) {
    TerminalInput(false, ch);
    return;
  }
  if (ch == 8 || ch == 9 || ch == 13 || ch == 22 || ch == 27) return;
  if (WedgeFilter(ch)) return;
  CuiControl* c = client.GetControl(client.GetFocusedPrompt());
  if (!c) return;
  if (!client.RemoteInput()) {
    if (client.RepliesOutstanding())
      client.m_typeAhead.AppendChar(ch);
    else if (!(c->GetEvents() & kEventsAllKeys))
      client.WithControlBusy([c, ch] { c->InsertChar(ch); });
    client.Repaint(false);
    return;
  }
  client.SendKey(false, ch);
}

bool CappInputWnd::OnAltDown() {
  CappClient& client = *m_pClient;
  FinishPendingPress();
  CuiControl* c = client.GetControl(client.GetFocusedPrompt());
  if (!c || c->GetType() != vxComboBox || client.GetFocusedPrompt() == 0) return false;
  static_cast<CuiComboBox*>(c)->ShowButtonPressed(true);
  InvalidateRect(m_hWnd, &c->GetFieldRect(), FALSE);
  UpdateWindow(m_hWnd);
  m_nAltPrompt = c->GetPromptNumber();
  m_bAltReleased = false;
  m_dwAltDeadline = GetTickCount() + kAltPressMs;
  if (!m_dwAltDeadline) m_dwAltDeadline = 1;  // 0 is "none"
  return true;
}

void CappInputWnd::OnAltUp() {
  // The Down key's release and then the Alt key's: one answer.
  if (m_bAltReleased) return;
  m_bAltReleased = true;
  // The pressed look stays long enough to be seen: a quick release is
  // answered when the press has lasted, by a timer, not by a wait that would
  // hold the window's thread (FinishPendingPress keeps the user's order).
  const LONG ahead = m_dwAltDeadline ? static_cast<LONG>(m_dwAltDeadline - GetTickCount()) : 0;
  if (ahead > 0 && m_hWnd) {
    SetTimer(m_hWnd, kAltPressTimer, static_cast<UINT>(ahead), nullptr);
    return;
  }
  FinishAltPress();
}

void CappInputWnd::FinishAltPress() {
  CappClient& client = *m_pClient;
  if (m_hWnd) KillTimer(m_hWnd, kAltPressTimer);
  const int prompt = m_nAltPrompt;
  CuiControl* c = prompt >= 0 ? client.GetControl(prompt) : nullptr;
  m_nAltPrompt = -1;
  m_bAltReleased = false;
  m_dwAltDeadline = 0;
  // A new screen may have come meanwhile: only the same combo box answers.
  if (!c || c->GetType() != vxComboBox) return;
  static_cast<CuiComboBox*>(c)->ShowButtonPressed(false);
  InvalidateRect(m_hWnd, &c->GetFieldRect(), FALSE);
  // The engine may have moved the focus during the hold: the request is the
  // pressed box's, and only while it still has the focus.
  if (client.GetFocusedPrompt() == prompt) client.SendActivate(prompt, c->GetSelectedIndex(), true);
}

// ---------------------------------------------------------------------------
// The terminal input field

bool CappInputWnd::ReadTerminalField(CbyteBuf& in) { return m_terminal.Read(in, m_pClient->GetTheme()); }

void CappInputWnd::DrawTerminalField(HDC dc) {
  CappClient& client = *m_pClient;
  m_terminal.Draw(dc, client.GetTheme(), client.m_textScreen.Font(), client.GetCaretWindow());
}

void CappInputWnd::TerminalInput(bool key, UINT code) {
  CappClient& client = *m_pClient;
  CstrBuf send;
  if (key)
    m_terminal.OnKey(code, send);
  else
    m_terminal.OnChar(static_cast<WCHAR>(code), send);
  // A field that ended with its text (Enter, or its maximum length) leaves
  // that text on the screen where it was typed.
  if (!key && !send.IsEmpty() && code != 27) {
    const POINT at = m_terminal.GetPosition();
    client.m_textScreen.AddText(at.x, at.y, send.GetText());
  }
  if (!send.IsEmpty()) client.SendTerminalText(m_terminal.GetId(), send.GetText());
  client.Repaint(false);
}

// ---------------------------------------------------------------------------
// The pen

CuiControl* CappInputWnd::PointerOwner() const {
  return m_nPenPrompt >= 0 ? m_pClient->GetControl(m_nPenPrompt) : nullptr;
}

void CappInputWnd::ForgetPointerOwner() {
  m_nPenPrompt = -1;
  // Its box is gone: the key's release answers for no box of the new screen.
  ForgetAltPress();
}

void CappInputWnd::ForgetAltPress() {
  if (m_hWnd) KillTimer(m_hWnd, kAltPressTimer);
  const int prompt = m_nAltPrompt;
  m_nAltPrompt = -1;
  m_bAltReleased = false;
  m_dwAltDeadline = 0;
  CuiControl* c = prompt >= 0 ? m_pClient->GetControl(prompt) : nullptr;
  if (!c || c->GetType() != vxComboBox) return;
  static_cast<CuiComboBox*>(c)->ShowButtonPressed(false);
  if (m_hWnd) InvalidateRect(m_hWnd, &c->GetFieldRect(), FALSE);
}

void CappInputWnd::FinishPendingPress() {
  if (m_bAltReleased) FinishAltPress();
  CuiPressTimer::FinishAll();
  m_pClient->CommandBar().FinishPressedLook();
}

void CappInputWnd::RenumberControl(int from, int to) {
  if (m_nPenPrompt == from) m_nPenPrompt = to;
  if (m_nAltPrompt == from) m_nAltPrompt = to;
}

void CappInputWnd::EndGestures() {
  m_tracker.Reset();
  if (m_hWnd) KillTimer(m_hWnd, kMomentumTimer), KillTimer(m_hWnd, kHoldTimer);
  m_bFormDrag = false;
  m_dwPenRouting = 0;
  ForgetPointerOwner();
}

CuiControl* CappInputWnd::ControlAt(int x, int y, DWORD& routing) {
  const CappClient& client = *m_pClient;
  CuiControl* focused = client.GetControl(client.GetFocusedPrompt());
  routing = 0;
  if (focused && focused->WantsPointerFirst() && focused->RouteHit(x, y, routing)) return focused;
  const auto& order = client.GetDrawOrder();
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    routing = 0;
    if ((*it)->RouteHit(x, y, routing)) return *it;
  }
  routing = 0;
  return nullptr;
}

void CappInputWnd::OnPenDown(int x, int y) {
  CappClient& client = *m_pClient;
  VX_DCHECK_THREAD(client.m_affinity);
  // The server's message box has the user's attention: the form under it
  // takes no press (and so no release either) until it goes.
  if (client.m_msgBox.IsVisible()) return;
  FinishPendingPress();
  m_bPenDown = true;
  if (client.GetDisplayMode() == kModeInput) {
    // A text-mode screen has no controls: a tap only brings the keys back.
    client.RestoreFocus();
    return;
  }
  if (m_hWnd) SetCapture(m_hWnd);
  m_bBarStroke = false;
  CuiCommandBar& bar = client.m_commandBar;
  if (bar.Handle() && !bar.IsShown() && client.m_hBackground) {
    // A stroke up from the bottom edge of what is seen pulls the hidden
    // command bar up; it touches no control.
    RECT view{};
    GetClientRect(client.m_hBackground, &view);
    const LONG bottom = client.GetScrollY() + view.bottom;
    if (y < bottom && y >= bottom - g_apiDPI.ScaleRound(10)) {
      m_bBarStroke = true;
      m_strokeStart = POINT{x, y};
      return;
    }
  }
  // A stroke down from the middle of the top edge of what is seen opens the
  // configuration; the press goes on to what lies under it.
  m_bTopStroke = false;
  if (client.m_hBackground) {
    RECT view{};
    GetClientRect(client.m_hBackground, &view);
    const LONG left = x - client.GetScrollX();
    if (y - client.GetScrollY() < g_apiDPI.ScaleRound(10) && left >= view.right / 3 && left < view.right * 2 / 3) {
      m_bTopStroke = true;
      m_strokeStart = POINT{x, y};
    }
  }
  // The focused control first when its drop-down lies over the others;
  // else the topmost control under the pen: the draw order backwards.
  CuiControl* hit = ControlAt(x, y, m_dwPenRouting);
  m_nPenPrompt = hit ? hit->GetPromptNumber() : -1;
  const LPARAM packed = TrackerPoint(x, y);
  if (m_tracker.IsMomentum()) {
    // A press on a running momentum only stops it.
    m_tracker.OnPenDown(packed);
    if (m_hWnd) KillTimer(m_hWnd, kMomentumTimer);
  } else if (m_dwPenRouting & kRouteTouch) {
    m_tracker.OnPenDown(packed);
  } else if (m_nPenPrompt < 0 && (client.m_nScrollMaxX > 0 || client.m_nScrollMaxY > 0)) {
    // The form itself is under the pen and larger than the view: the
    // stroke scrolls it.
    m_bFormDrag = true;
    m_tracker.SetExtent(std::max(client.m_nFormWidth, client.m_nFormHeight));
    m_tracker.OnPenDown(packed);
  }
  if (CuiControl* c = PointerOwner()) {
    if (m_dwPenRouting & kRoutePen) c->OnPenDown(x, y);
    if ((m_dwPenRouting & kRouteRepeat) && m_hWnd) SetTimer(m_hWnd, kHoldTimer, kHoldMs, nullptr);
  }
  client.Repaint(false);
}

void CappInputWnd::OnDoubleClick(int x, int y) {
  CappClient& client = *m_pClient;
  VX_DCHECK_THREAD(client.m_affinity);
  if (client.m_msgBox.IsVisible()) return;
  FinishPendingPress();
  if (m_tracker.IsTracking() || m_tracker.IsMomentum()) {
    m_tracker.Reset();
    if (m_hWnd) KillTimer(m_hWnd, kMomentumTimer);
  }
  if (client.GetDisplayMode() == kModeInput) {
    client.RestoreFocus();
    return;
  }
  DWORD routing = 0;
  CuiControl* c = ControlAt(x, y, routing);
  if (CuiControl* previous = PointerOwner())
    if (previous != c) previous->Invalidate();
  m_nPenPrompt = c ? c->GetPromptNumber() : -1;
  m_dwPenRouting = routing;
  if (c && !(routing & (kRouteRepeat | kRouteMoves))) c->OnDoubleClick(x, y);
  // The release of the second press belongs to no press: it is not delivered.
  m_nPenPrompt = -1;
  m_dwPenRouting = 0;
  client.Repaint(false);
}

void CappInputWnd::OnPenMove(int x, int y) {
  VX_DCHECK_THREAD(m_pClient->m_affinity);
  if (m_tracker.IsTracking()) m_tracker.OnPenMove(TrackerPoint(x, y));
  CuiControl* c = PointerOwner();
  if (c && (m_dwPenRouting & kRouteMoves)) c->OnPenMove(x, y);
}

void CappInputWnd::OnPenUp(int x, int y) {
  CappClient& client = *m_pClient;
  VX_DCHECK_THREAD(client.m_affinity);
  // Only the release of a press this window took.
  if (!m_bPenDown) return;
  m_bPenDown = false;
  if (m_hWnd && GetCapture() == m_hWnd) ReleaseCapture();
  if (m_bBarStroke) {
    m_bBarStroke = false;
    if (m_strokeStart.y - y > g_apiDPI.ScaleRound(10)) client.m_commandBar.Show(true);
    return;
  }
  if (m_bTopStroke) {
    m_bTopStroke = false;
    if (y - m_strokeStart.y > g_apiDPI.ScaleRound(10)) {
      // Nothing of the stroke goes on: the screen steps aside for the
      // configuration, which comes up behind its password.
      m_tracker.Reset();
      if (m_hWnd) KillTimer(m_hWnd, kMomentumTimer), KillTimer(m_hWnd, kHoldTimer);
      // The control the stroke began on was pressed: its press ends without
      // a click, or it would stay pressed.
      if (CuiControl* c = PointerOwner()) c->CancelPen();
      m_nPenPrompt = -1;
      m_dwPenRouting = 0;
      m_bFormDrag = false;
      if (client.m_hBackground) ShowWindow(client.m_hBackground, SW_HIDE);
      if (client.m_hMain) PostMessageW(client.m_hMain, WM_APP_CONFIGURE, 0, 0);
      return;
    }
  }
  if (m_hWnd) KillTimer(m_hWnd, kHoldTimer);
  const bool dragged = m_tracker.IsTracking() && m_tracker.IsDragging();
  if (m_tracker.IsTracking()) m_tracker.OnPenUp(TrackerPoint(x, y));
  CuiControl* c = PointerOwner();
  const DWORD routing = m_dwPenRouting;
  m_nPenPrompt = m_tracker.IsMomentum() ? m_nPenPrompt : -1;
  m_bFormDrag = m_bFormDrag && m_tracker.IsMomentum();
  m_dwPenRouting = 0;
  if (!c) return;
  // The control under the pen takes its own release, focused or not: what a
  // tap means (a click, a tick, a focus request) is the control's to say.
  if (routing & kRouteTouch)
    c->OnPenRelease(x, y, dragged || m_tracker.IsMomentum());  // the list reports taps itself
  else if ((routing & kRoutePen) && !dragged)
    c->OnPenRelease(x, y, false);
  client.Repaint(false);
}

// ---------------------------------------------------------------------------
// Timers and scrolling

void CappInputWnd::OnTimer(UINT_PTR id) {
  CappClient& client = *m_pClient;
  VX_DCHECK_THREAD(client.m_affinity);
  if (id == kWedgeTimer) {
    if (!client.m_bWedgeScan)
      StopWedgeTimer();
    else if (GetTickCount() - m_dwLastKey > m_dwScanTimeout)
      client.SendText(nullptr);  // ends the scan and stops the timer
    return;
  }
  if (id == kAltPressTimer) {
    FinishAltPress();
    return;
  }
  if (id == kHoldTimer) {
    CuiControl* c = PointerOwner();
    if (!c || !c->OnHoldTimer()) KillTimer(m_hWnd, kHoldTimer);
    client.Repaint(false);
    return;
  }
  if (id != kMomentumTimer) return;
  int dx = 0, dy = 0;
  const bool more = m_tracker.GetScrollStep(dx, dy);
  if (!more || ((dx || dy) && !ScrollBy(dx, dy))) {
    KillTimer(m_hWnd, kMomentumTimer);
    m_tracker.Reset();
    m_nPenPrompt = -1;
    m_bFormDrag = false;
  }
  client.Repaint(false);
}

bool CappInputWnd::ScrollBy(int dx, int dy) {
  CappClient& client = *m_pClient;
  if (m_bFormDrag) return client.ScrollTo(client.GetScrollX() + dx, client.GetScrollY() + dy);
  CuiControl* c = PointerOwner();
  return c && c->ScrollBy(dx, dy);
}

bool CappInputWnd::StartMomentum(bool flick) {
  (void)flick;
  if (m_hWnd) SetTimer(m_hWnd, kMomentumTimer, kMomentumMs, nullptr);
  return true;
}
