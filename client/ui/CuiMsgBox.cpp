/*
 * Runs a modal question. Show creates the window, fills in texts and buttons, calls Layout,
 * disables the owner's top-level window and pumps messages until the box's window is gone. Draw
 * paints the whole box into the memory DC m_mem, and the paint and erase messages only copy from
 * there, so a change of state shows only after Draw has run again. A tap goes through Handle and
 * ButtonAt to Choose, which stores the id that Show returns.
 */
#include "client/ui/CuiMsgBox.h"

#include <algorithm>
#include <cmath>

#include "common/CmCommon.h"
#include "common/gdi/CapiDPI.h"

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kButtonBand = RGB(213, 220, 229);
constexpr DWORD kTapMs = 250;

// Design pixels on this display, rounded half away from zero.
int Scale(double v) {
  // The factor is read off a scaled 1000; zero or less counts as 1. At a factor of 1.5, 3 gives
  // 4.5 and becomes 5, and -3 becomes -5.
  const double s = g_apiDPI.Scale(1000.0) / 1000.0;
  const double x = v * (s > 0 ? s : 1.0);
  return static_cast<int>(x < 0 ? std::ceil(x - 0.5) : std::floor(x + 0.5));
}

std::vector<std::pair<const WCHAR*, int>> ButtonSet(UINT type) {
  // Only the low four bits pick the set, so icon flags do not matter: MB_YESNO with
  // MB_ICONQUESTION is 0x24, which masks to 4. The list order is the order from left to right.
  switch (type & 0xF) {
    case MB_OKCANCEL: return {{u"OK", IDOK}, {u"Cancel", IDCANCEL}};
    case MB_ABORTRETRYIGNORE: return {{u"Abort", IDABORT}, {u"Retry", IDRETRY}, {u"Ignore", IDIGNORE}};
    case MB_YESNOCANCEL: return {{u"Yes", IDYES}, {u"No", IDNO}, {u"Cancel", IDCANCEL}};
    case MB_YESNO: return {{u"Yes", IDYES}, {u"No", IDNO}};
    case MB_RETRYCANCEL: return {{u"Retry", IDRETRY}, {u"Cancel", IDCANCEL}};
    default: return {{u"OK", IDOK}};
  }
}

RECT ClientOf(HWND hwnd) {
  RECT r{};
  if (hwnd) GetClientRect(hwnd, &r);
  return r;
}

}  // namespace

int CuiMsgBox::Show(HWND owner, const WCHAR* title, const WCHAR* text, int iconId, UINT type) {
  // A question already open in this box (a Show further up the stack, whose
  // loop delivered what asks again) keeps its window and its answer: the
  // second one is not shown over it and counts as closed without a button.
  if (m_hWnd && IsWindow(m_hWnd)) return 0;
  // A handle that is no longer a window counts as no owner: the box is then centred on the screen
  // and no window is disabled.
  m_hOwner = owner && IsWindow(owner) ? owner : nullptr;
  m_nResult = 0;
  if (!Create()) return 0;
  // Right-to-left reading order follows the owner.
  const bool rtl = m_hOwner && (GetWindowLongPtrW(m_hOwner, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
  // The bit is set or cleared before Layout, because Draw reads it back from the window to choose
  // the memory DC's direction.
  const LONG_PTR ex = GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE);
  SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, rtl ? ex | WS_EX_LAYOUTRTL : ex & ~LONG_PTR{WS_EX_LAYOUTRTL});
  m_theme.SetRightToLeft(rtl);

  // The rectangles stay empty here; PlaceButtons fills them once Layout knows the size.
  m_buttons.clear();
  for (const auto& [caption, id] : ButtonSet(type)) m_buttons.push_back({g_Common.TranslateText(caption), RECT{}, id});
  m_nPressed = -1;
  m_bPenDown = false;
  CuiBoxText(title, m_title);
  CuiBoxText(text, m_text);
  m_nIcon = iconId;
  if (!CuiLoadImageResource(m_icon, iconId)) m_icon.ReleaseImage();
  Layout();

  // The owner's window takes no input while the question is open.
  HWND top = m_hOwner;
  while (top && (GetWindowLongPtrW(top, GWL_STYLE) & WS_CHILD)) top = GetParent(top);
  // Remembers whether this call did the disabling. A top-level window that was already disabled,
  // say by an outer modal box, must stay so afterwards.
  const bool disabled = top && IsWindowEnabled(top);
  if (disabled) EnableWindow(top, FALSE);
  if (m_pHost) m_pHost->ShowInputPanel(0);
  ShowWindow(m_hWnd, SW_SHOW);
  SetActiveWindow(m_hWnd);
  SetFocus(m_hWnd);
  UpdateWindow(m_hWnd);

  // A copy, because Close clears m_hWnd while the loop below still needs the handle to ask whether
  // the window exists.
  HWND self = m_hWnd;
  // A scripted answer other than 0 takes the same path as a tap, but the message loop is not
  // entered.
  if (const int scripted = vx::ui::TakeScriptedAnswer()) {
    Choose(scripted);
  } else {
    CuiNotifyShown(self, "msgbox");
    const vx::reentry::Registration taps = CuiTapsOnButtons(self, m_buttons);
    // A box nobody is there to answer ends unanswered; a quit message ends it
    // too and stays queued for the outer loop.
    if (IsWindow(self) && vx::ui::EndUnansweredBox(m_title.GetText(), m_text.GetText(), type)) m_nResult = 0;
    else if (IsWindow(self) && !vx::ui::ModalLoop(self)) m_nResult = 0;
    if (IsWindow(self)) DestroyWindow(self);
  }
  // Messages handled in the loop may have destroyed the owner, so it is tested again. It is
  // enabled before it is activated.
  if (disabled && IsWindow(top)) EnableWindow(top, TRUE);
  if (top && IsWindow(top)) SetActiveWindow(top);
  vx::ui::NoteMessageBox(m_title.GetText(), m_text.GetText(), type, m_nResult);
  return m_nResult;
}

void CuiMsgBox::Close() {
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
}

bool CuiMsgBox::Create() {
  if (m_hWnd) return true;
  m_theme.Load(u"");
  CuiLoadImageResource(m_separator, kSeparator, true);
  // No frame style: the window layer draws no frames, the box draws its own.
  const DWORD style = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  // The 10 by 10 rectangle is only a start; Layout gives the window its real size and place before
  // Show makes it visible.
  m_hWnd = CreateObjectWindow(u"VexloMsgBox", 0, WS_EX_TOPMOST, style, RECT{0, 0, 10, 10}, m_hOwner, this,
                              &ObjectWindowProc<CuiMsgBox>);
  return m_hWnd != nullptr;
}

CuiFont* CuiMsgBox::MainFont() { return m_theme.GetFont(10, 0); }

// Layout multiplies this height by the number of lines and Draw steps by it, so both must keep
// using the same measure.
int CuiMsgBox::LineHeight() {
  SIZE line{};
  m_theme.TextExtent(MainFont(), u"Wq", line);
  return line.cy;
}

void CuiMsgBox::Layout() {
  if (!m_hWnd) return;
  RECT area = m_hOwner ? ClientOf(m_hOwner) : RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  const int aw = area.right - area.left, ah = area.bottom - area.top;
  const int width = std::min(Scale(210), aw);
  // The message is measured at the width it is drawn at, so that no owner
  // size cuts off its last lines.
  HDC dc = GetDC(m_hWnd);
  // The font has to be in the DC before wrapping, since its character widths decide where lines
  // break.
  HGDIOBJ old = SelectObject(dc, MainFont()->GetHandle());
  const int lines = static_cast<int>(CuiWrapLines(dc, m_text.GetText(), width - Scale(20)).size());
  SelectObject(dc, old);
  ReleaseDC(m_hWnd, dc);
  // Draw keeps 50 above the text and 48 below. Unscaled, two lines of 14 give 148, which leaves 50
  // for 28 of text. In a low owner the height is capped, and Draw then leaves out lines that do
  // not fit whole.
  const int height = std::min(Scale(120) + lines * LineHeight(), ah);
  // Centred in the owner's client coordinates, then converted; without an owner these already are
  // screen coordinates.
  POINT at{(aw - width) / 2, (ah - height) / 2};
  if (m_hOwner) ClientToScreen(m_hOwner, &at);
  SetWindowPos(m_hWnd, HWND_TOPMOST, at.x, at.y, width, height, SWP_NOACTIVATE);
  // The bitmap has to match the new window size, and the buttons need their rectangles, before
  // Draw runs.
  m_mem.Release();
  HDC windowDC = GetDC(m_hWnd);
  m_mem.Create(windowDC, width, height);
  ReleaseDC(m_hWnd, windowDC);
  PlaceButtons(width, height);
  Draw();
}

// A single button takes 70% of the width; several share it equally with a 2% gap around each. For
// two buttons in 210 pixels the gap is 4 and each is (210 - 12) / 2 = 99 wide, starting at 4 and
// 107.
void CuiMsgBox::PlaceButtons(int width, int height) {
  const int n = static_cast<int>(m_buttons.size());
  const int gap = static_cast<int>(width * 0.02);
  const int top = height - Scale(32), bottom = height - Scale(3);
  int left = n == 1 ? static_cast<int>(width * 0.15) : gap;
  const int w = n == 1 ? static_cast<int>(width * 0.7) : (width - gap * (n + 1)) / std::max(n, 1);
  for (CuiDialogFrame::Button& b : m_buttons) {
    b.rect = RECT{left, top, left + w, bottom};
    left += w + gap;
  }
}

void CuiMsgBox::Draw() {
  HDC dc = m_mem.GetHandle();
  if (!dc) return;
  const RECT c = ClientOf(m_hWnd);
  // The memory DC follows the window's direction, so the same button rectangles serve for drawing
  // and for mouse positions, which a mirrored window also reports from its right edge.
  m_mem.SetLayout((GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0);
  CuiPainter::FillRect(dc, c, kBlack);
  // Title band: the picture at its own size, the title centred beside it,
  // the separator along the band's lower edge.
  const int band = Scale(40);
  int iconW = 0, iconH = 0;
  if (m_icon.GetSize(iconW, iconH)) m_icon.DrawPart(dc, Scale(4), Scale(4), iconW, iconH, 0, 0, false);
  HGDIOBJ old = SelectObject(dc, MainFont()->GetHandle());
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, kWhite);
  RECT title{Scale(4) + Scale(32), 0, c.right - Scale(4), band - Scale(4)};
  DrawTextW(dc, m_title.GetText(), -1, &title, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  if (m_separator.IsLoaded()) m_separator.DrawPart(dc, 0, band, c.right, 1, 0, 0, true);
  // The message, line by line as it was measured.
  const int line = LineHeight();
  const RECT area{Scale(10), Scale(50), c.right - Scale(10), c.bottom - Scale(48)};
  int y = area.top;
  for (const std::u16string& l : CuiWrapLines(dc, m_text.GetText(), area.right - area.left)) {
    if (y + line > area.bottom) break;
    RECT r{area.left, y, area.right, y + line};
    DrawTextW(dc, l.c_str(), static_cast<int>(l.size()), &r, DT_LEFT | DT_SINGLELINE);
    y += line;
  }
  SelectObject(dc, old);
  CuiPainter::FillRect(dc, RECT{0, c.bottom - Scale(38), c.right, c.bottom}, kButtonBand);
  CuiAppearance look;
  look.dropShadow = 1;
  look.themeStyle = 3;
  look.backFill = 3;
  look.backColor1 = RGB(247, 247, 247);
  look.backColor2 = RGB(189, 189, 189);
  look.foreColor = kBlack;
  CuiPaintButtonRow(dc, &m_theme, m_buttons, m_nPressed, -1, look, Scale(3));
  // No erase is needed, as the paint copies finished pixels over the whole invalid area.
  InvalidateRect(m_hWnd, nullptr, FALSE);
}

// Right and bottom edges are outside, as in GDI rectangles; a point in a gap gives -1.
int CuiMsgBox::ButtonAt(int x, int y) const {
  for (size_t i = 0; i < m_buttons.size(); ++i) {
    const RECT& r = m_buttons[i].rect;
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return static_cast<int>(i);
  }
  return -1;
}

// Destroying the window ends the loop in Show. Close alone leaves the result at 0, so the id is
// stored here.
void CuiMsgBox::Choose(int id) {
  m_nResult = id;
  Close();
}

LRESULT CuiMsgBox::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  // Signed, because a captured pen can move left of or above the window: 0xFFFF must read as -1,
  // not 65535.
  const int x = static_cast<SHORT>(LOWORD(lp)), y = static_cast<SHORT>(HIWORD(lp));
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(m_hWnd, &ps);
      const RECT& r = ps.rcPaint;
      BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, m_mem.GetHandle(), r.left, r.top, SRCCOPY);
      EndPaint(m_hWnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      const RECT c = ClientOf(m_hWnd);
      BitBlt(reinterpret_cast<HDC>(wp), 0, 0, c.right, c.bottom, m_mem.GetHandle(), 0, 0, SRCCOPY);
      return 1;
    }
    case WM_LBUTTONDOWN:
      // With the capture the release arrives even when the pen has left the box, so a pressed
      // button does not stay pressed.
      SetCapture(m_hWnd);
      m_bPenDown = true;
      m_dwPenDown = static_cast<DWORD>(GetMessageTime());
      m_nPressed = ButtonAt(x, y);
      Draw();
      return 0;
    case WM_LBUTTONUP: {
      // Ignores a release whose press did not start in this box.
      if (!m_bPenDown) return 0;
      m_bPenDown = false;
      ReleaseCapture();
      const int down = m_nPressed;
      m_nPressed = -1;
      Draw();
      // Unsigned subtraction survives the wrap of the tick count: down at 0xFFFFFFF0 and up at
      // 0x10 gives 32 ms.
      const DWORD held = static_cast<DWORD>(GetMessageTime()) - m_dwPenDown;
      // The button is already redrawn as released; Choose comes last because it destroys the
      // window.
      if (down >= 0 && held <= kTapMs && ButtonAt(x, y) == down) Choose(m_buttons[static_cast<size_t>(down)].code);
      return 0;
    }
    case WM_DESTROY:
      m_mem.Release();
      m_icon.ReleaseImage();
      m_separator.ReleaseImage();
      break;
    default: break;
  }
  return DefWindowProcW(m_hWnd, msg, wp, lp);
}
