/*
 * Runs a small popup progress window whose message, bar, number and Cancel button are painted by
 * its own code instead of child controls. Create hands the object to WindowProc through the
 * window's user data, and later messages act on that object's fields. SetText and SetPercent
 * change a field and repaint at once. Painting, hit testing and the registered tap take their
 * rectangles from one item table, so what is drawn and what reacts agree. Mouse, key and close
 * requests all end in one command that calls OnCancel. Until Create has succeeded, Show, Hide and
 * the setters do nothing.
 */
#include "common/ui/CATLProgressDlg.h"

#include <algorithm>
#include <string>

#include "common/ui/CATLProgress.h"
#include "platform/base/Utf16.h"

namespace {

constexpr const WCHAR* kClass = u"VexloProgressDlg";
constexpr const WCHAR* kCaption = u"VexloCE Progress";
constexpr const WCHAR* kCancelText = u"Cancel";
constexpr const WCHAR* kBarText = u"Progress1";

// The dialog is laid out in dialog units of its 8-point font: a quarter of the
// average character width across, an eighth of the character height down.
constexpr int kBaseX = 6, kBaseY = 13;
constexpr int kDialogW = 121, kDialogH = 44;
// The caption band above the client area (the window has no frame of the
// platform's own, so the dialog draws its caption and modal frame).
constexpr int kBand = 20, kFrame = 1;

// Multiplying before dividing loses only the last fraction: the dialog's 121 units give 726 / 4 =
// 181 pixels, and its 44 units down give 572 / 8 = 71. With band and frame the window is 183 by
// 93.
constexpr int PxX(int du) { return du * kBaseX / 4; }
constexpr int PxY(int du) { return du * kBaseY / 8; }

struct Item {
  int id, x, y, w, h;
};
// The template: message line, bar, percentage, Cancel (dialog units).
constexpr Item kItems[] = {
    {CATLProgressDlg::kTextId, 4, 4, 113, 10},
    {CATLProgressDlg::kBarId, 4, 16, 113, 12},
    {CATLProgressDlg::kPercentId, 4, 31, 69, 11},
    {CATLProgressDlg::kCancelId, 81, 30, 35, 12},
};

void FillBox(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

// A one-pixel outline in `edge` with `inside` filling the rest.
void Framed(HDC dc, const RECT& r, COLORREF edge, COLORREF inside) {
  FillBox(dc, r, edge);
  const RECT in{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  // A box two pixels or less across has no inside and stays all edge colour.
  if (in.right > in.left && in.bottom > in.top) FillBox(dc, in, inside);
}

}  // namespace

SIZE CATLProgressDlg::WindowSize() {
  return SIZE{PxX(kDialogW) + 2 * kFrame, PxY(kDialogH) + kBand + 2 * kFrame};
}

bool CATLProgressDlg::ItemRect(int id, RECT& rect) {
  for (const Item& item : kItems) {
    if (item.id != id) continue;
    // Template positions start inside the frame and below the band. Cancel gets left 1 + 121 = 122
    // and top 1 + 20 + 48 = 69, and its size of 52 by 19 puts right at 174 and bottom at 88.
    const int left = kFrame + PxX(item.x), top = kFrame + kBand + PxY(item.y);
    rect = RECT{left, top, left + PxX(item.w), top + PxY(item.h)};
    return true;
  }
  return false;
}

CATLProgressDlg::~CATLProgressDlg() {
  if (IsWindow()) {
    // Cutting the link first sends the messages of DestroyWindow to the default procedure, so none
    // of them reaches an object that is being destroyed.
    SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
    DestroyWindow(m_hWnd);
  }
  m_hWnd = nullptr;
}

bool CATLProgressDlg::IsWindow() const { return m_hWnd && ::IsWindow(m_hWnd); }

bool CATLProgressDlg::Create(HWND parent) {
  if (IsWindow()) return true;
  if (!parent || !::IsWindow(parent)) return false;
  // The class is registered once per process and the outcome is kept: after a failure, later calls
  // return false without trying again.
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = WindowProc;
    wc.lpszClassName = kClass;
    return RegisterClassW(&wc) != 0;
  }();
  if (!registered) return false;
  const SIZE size = WindowSize();
  // Without WS_VISIBLE the window starts hidden. The last argument is what WM_CREATE stores as the
  // owning object.
  m_hWnd = CreateWindowExW(WS_EX_TOPMOST, kClass, kCaption, WS_POPUP, 0, 0, size.cx, size.cy, parent, nullptr,
                           nullptr, this);
  if (!m_hWnd) return false;
  OnInitDialog(parent);
  return true;
}

void CATLProgressDlg::OnInitDialog(HWND parent) {
  RECT owner{}, self{};
  GetWindowRect(parent, &owner);
  GetWindowRect(m_hWnd, &self);
  // A parent smaller than the dialog would give a negative offset, so each one is held at 0.
  const int x = std::max<int>(0, ((owner.right - owner.left) - (self.right - self.left)) / 2);
  const int y = std::max<int>(0, ((owner.bottom - owner.top) - (self.bottom - self.top)) / 2);
  SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

// A dialog that was never created takes no part: a Show counted before
// Create would leave a later balanced Show and Hide with the window shown.
void CATLProgressDlg::Show() {
  if (!IsWindow()) return;
  // The user may tap Cancel whenever the dialog is up.
  m_reentry.Clear();
  m_reentry.Add("progress: a tap on the transfer dialog's Cancel", [this] {
    RECT r{};
    return ItemRect(kCancelId, r) && CATLTapAt(m_hWnd, r);
  });
  // A nested Show starts afresh too: mark, bar and number are reset, while the message keeps the
  // text of the last SetText.
  m_bCancelled = 0;
  ++m_nShowCount;
  m_nPosition = 0;
  m_strPercent = u"0";
  ShowWindow(m_hWnd, SW_SHOW);
  BringWindowToTop(m_hWnd);
  Repaint();
  // The Cancel button has the focus: the window takes the keys for it.
  SetFocus(m_hWnd);
}

void CATLProgressDlg::Hide() {
  if (!IsWindow()) return;
  // A Hide too many takes the count to -1; it is put back to 0 below, so the next Show counts from
  // 1 again.
  if (--m_nShowCount > 0) return;
  m_nShowCount = 0;
  m_bPressed = false;
  ShowWindow(m_hWnd, SW_HIDE);
}

void CATLProgressDlg::SetText(const WCHAR* text) {
  if (!IsWindow()) return;
  m_strText = text ? text : u"";
  Repaint();
}

void CATLProgressDlg::SetPercent(LONG percent) {
  if (!IsWindow()) return;
  m_nPosition = std::min<UINT>(static_cast<UINT>(percent), 100);
  m_strPercent = Utf8ToUtf16(std::to_string(m_nPosition));
  Repaint();
}

void CATLProgressDlg::OnCancel() {
  if (!IsWindow()) return;
  // Cancel takes the window away however many shows are open.
  m_nShowCount = 0;
  // With the count at zero, Hide's decrement cannot leave it positive, so the window goes even
  // after several Shows. The Hides still owed by callers then find 0 and change nothing.
  Hide();
  m_bCancelled = 1;
}

const WCHAR* CATLProgressDlg::ItemText(int id) const {
  switch (id) {
    case kTextId: return m_strText.c_str();
    case kPercentId: return m_strPercent.c_str();
    case kCancelId: return kCancelText;
    case kBarId: return kBarText;
  }
  return u"";
}

void CATLProgressDlg::Repaint() {
  // No erase is needed because Paint covers the whole window. UpdateWindow paints before
  // returning, so progress shows even while the caller is busy and pumps no messages.
  InvalidateRect(m_hWnd, nullptr, FALSE);
  UpdateWindow(m_hWnd);
}

void CATLProgressDlg::Paint(HDC dc) const {
  const SIZE size = WindowSize();
  const COLORREF face = RGB(212, 208, 200), dark = RGB(64, 64, 64), black = RGB(0, 0, 0);
  Framed(dc, RECT{0, 0, size.cx, size.cy}, black, face);
  FillBox(dc, RECT{kFrame, kFrame, size.cx - kFrame, kFrame + kBand}, RGB(0, 0, 128));
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  RECT caption{kFrame + 4, kFrame, size.cx - kFrame - 4, kFrame + kBand};
  DrawTextW(dc, kCaption, -1, &caption, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  SetTextColor(dc, black);
  RECT r;
  ItemRect(kTextId, r);
  DrawTextW(dc, m_strText.c_str(), -1, &r, DT_LEFT | DT_SINGLELINE);
  ItemRect(kBarId, r);
  Framed(dc, r, dark, RGB(255, 255, 255));
  const int inner = static_cast<int>(r.right - r.left) - 2;
  // The fill is a share of the width inside the outline. The bar is 169 pixels wide, 167 inside,
  // so 50 percent fills 167 * 50 / 100 = 83 pixels; at 0 nothing is drawn.
  const RECT filled{r.left + 1, r.top + 1, r.left + 1 + inner * static_cast<int>(m_nPosition) / 100, r.bottom - 1};
  if (filled.right > filled.left) FillBox(dc, filled, RGB(0, 0, 128));
  ItemRect(kPercentId, r);
  DrawTextW(dc, m_strPercent.c_str(), -1, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  ItemRect(kCancelId, r);
  Framed(dc, r, dark, m_bPressed ? dark : face);
  SetTextColor(dc, m_bPressed ? RGB(255, 255, 255) : black);
  DrawTextW(dc, kCancelText, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  SelectObject(dc, oldFont);
}

LRESULT CALLBACK CATLProgressDlg::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    return 0;
  }
  auto* self = reinterpret_cast<CATLProgressDlg*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages sent before WM_CREATE, or after the link is cleared, have no object and get default
  // handling.
  if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
  RECT cancel;
  ItemRect(kCancelId, cancel);
  // Meaningful for the mouse messages only. The casts to short keep the sign, since captured
  // coordinates left of or above the window are negative.
  const POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  const bool onCancel = at.x >= cancel.left && at.x < cancel.right && at.y >= cancel.top && at.y < cancel.bottom;
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      self->Paint(dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
      self->m_bPressed = onCancel;
      // Capture brings the release here even when the pointer has left the window, so the button
      // cannot stay drawn as pressed.
      if (onCancel) SetCapture(hwnd);
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_LBUTTONUP: {
      const bool was = self->m_bPressed;
      self->m_bPressed = false;
      ReleaseCapture();
      InvalidateRect(hwnd, nullptr, FALSE);
      // A click counts only when both press and release fall on the button; sliding off before
      // letting go abandons it.
      if (was && onCancel) SendMessageW(hwnd, WM_COMMAND, kCancelId, 0);
      return 0;
    }
    case WM_KEYDOWN:
      // The focused Cancel button answers Enter and Space; Escape is the dialog's cancel.
      if (wParam == VK_ESCAPE || wParam == VK_RETURN || wParam == VK_SPACE)
        SendMessageW(hwnd, WM_COMMAND, kCancelId, 0);
      return 0;
    case WM_CLOSE:
      // Default handling would destroy the window; cancelling only hides it, so it can be shown
      // again.
      SendMessageW(hwnd, WM_COMMAND, kCancelId, 0);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == kCancelId) self->OnCancel();
      return 0;
    case WM_DESTROY:
      // Also reached when the window goes without the destructor, as when its owner is destroyed.
      // Clearing the handle and count lets a later Create start over.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      self->m_hWnd = nullptr;
      self->m_nShowCount = 0;
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}
