// The common controls the programs use besides the edit control: the progress
// bar ("msctls_progress32") and the push button ("BUTTON"), with the system
// colours they paint in and the frame arithmetic of a layer without frames.
#include <algorithm>
#include <array>

#include "platform/ui/UiInternal.h"

namespace vx::ui {

namespace {

// Implements the progress bar and push button window classes, whose state lives on the heap with
// its pointer in the window's extra bytes. Each window procedure first calls Lifecycle for that
// state, then handles a message by changing it and invalidating; WM_PAINT redraws the control
// whole. RegisterControlClasses has to run before such a window can be created. The global
// functions at the end answer system colours and brushes from one small table.
const WCHAR kProgressClass[] = PROGRESS_CLASSW;
const WCHAR kButtonClass[] = u"BUTTON";

struct Progress {
  int low = 0, high = 100, pos = 0, step = 10;
};

struct Button {
  bool pressed = false;
};

template <class T>
T* StateOf(HWND hwnd) {
  return reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, 0));
}

// Makes the control's state at WM_CREATE and frees it at WM_NCDESTROY; null
// for every other message of a window whose state is gone.
template <class T>
T* Lifecycle(HWND hwnd, UINT msg) {
  // Stored before the read below, so the procedure already has its state while it handles
  // WM_CREATE.
  if (msg == WM_CREATE) SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(new T));
  T* state = StateOf<T>(hwnd);
  if (msg == WM_NCDESTROY) {
    // The slot is cleared before the delete, so a later message finds null and goes to
    // DefWindowProcW instead of touching freed memory.
    SetWindowLongPtrW(hwnd, 0, 0);
    delete state;
    return nullptr;
  }
  return state;
}

void Fill(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH b = CreateSolidBrush(colour);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

// A one-pixel outline of `width` lines in `edge` around the rest in `inside`.
void Outlined(HDC dc, const RECT& r, int width, COLORREF edge, COLORREF inside) {
  Fill(dc, r, edge);
  const RECT in{r.left + width, r.top + width, r.right - width, r.bottom - width};
  // A rectangle no wider or higher than both edges together has no inside and stays wholly in the
  // edge colour.
  if (in.right > in.left && in.bottom > in.top) Fill(dc, in, inside);
}

// std::clamp needs its bounds in order, and a caller may set low above high; a range of 100 to 0
// still limits the value to 0..100.
int Clamp(const Progress& p, int value) { return std::clamp(value, std::min(p.low, p.high), std::max(p.low, p.high)); }

// Sets the position and repaints when it changed; answers the previous one.
LRESULT MoveTo(HWND hwnd, Progress& p, int value) {
  const int old = p.pos;
  p.pos = Clamp(p, value);
  if (p.pos != old) InvalidateRect(hwnd, nullptr, FALSE);
  return old;
}

LRESULT SetRange(HWND hwnd, Progress& p, int low, int high) {
  // Taken before the limits change. Each old limit is cut to 16 bits, low in the low word and high
  // in the high word.
  const LRESULT old = MAKELONG(p.low, p.high);
  p.low = low;
  p.high = high;
  // A position outside the new range is pulled in: 80 becomes 50 when the range turns into 0..50.
  p.pos = Clamp(p, p.pos);
  InvalidateRect(hwnd, nullptr, FALSE);
  return old;
}

void PaintProgress(HWND hwnd, const Progress& p) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r;
  GetClientRect(hwnd, &r);
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE));
  const int edge = (exStyle & WS_EX_CLIENTEDGE) ? 2 : 1;
  Outlined(dc, r, edge, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNFACE));
  const RECT in{r.left + edge, r.top + edge, r.right - edge, r.bottom - edge};
  const long long span = static_cast<long long>(p.high) - p.low;
  const int inner = static_cast<int>(in.right - in.left);
  // With 200 inner pixels, range 0..100 and position 25, this gives 200 * 25 / 100 = 50. The
  // 64-bit arithmetic keeps wide ranges from overflowing, and an empty or reversed range fills
  // nothing instead of dividing by zero.
  const int filled = span > 0 ? static_cast<int>(inner * (static_cast<long long>(p.pos) - p.low) / span) : 0;
  const bool smooth = (GetWindowLongW(hwnd, GWL_STYLE) & PBS_SMOOTH) != 0;
  if (smooth) {
    if (filled > 0) Fill(dc, RECT{in.left, in.top, in.left + filled, in.bottom}, GetSysColor(COLOR_HIGHLIGHT));
  } else {
    // Blocks two thirds of the bar's height wide with a gap of two pixels.
    const int block = std::max(2, static_cast<int>(in.bottom - in.top) * 2 / 3);
    // An inner height of 15 gives blocks of 10, starting at 0, 12 and 24; with 30 pixels filled
    // the last is cut to 24..30. The test on x + 1 drops a last block only one pixel wide.
    for (int x = 0; x + 1 < filled; x += block + 2)
      Fill(dc, RECT{in.left + x, in.top + 1, in.left + std::min(filled, x + block), in.bottom - 1},
           GetSysColor(COLOR_HIGHLIGHT));
  }
  EndPaint(hwnd, &ps);
}

LRESULT CALLBACK ProgressProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Progress* p = Lifecycle<Progress>(hwnd, msg);
  if (!p) return DefWindowProcW(hwnd, msg, wParam, lParam);
  switch (msg) {
    case PBM_SETRANGE: return SetRange(hwnd, *p, LOWORD(lParam), HIWORD(lParam));
    case PBM_SETRANGE32: return SetRange(hwnd, *p, static_cast<int>(wParam), static_cast<int>(lParam));
    case PBM_GETRANGE: {
      // The structure is optional; the return value alone gives the low limit when wParam is
      // nonzero, else the high one.
      if (auto* out = reinterpret_cast<PBRANGE*>(lParam)) *out = PBRANGE{p->low, p->high};
      return wParam ? p->low : p->high;
    }
    case PBM_SETPOS: return MoveTo(hwnd, *p, static_cast<int>(wParam));
    // The cast brings back a negative delta. Unlike a step, a delta past either end stops at that
    // end.
    case PBM_DELTAPOS: return MoveTo(hwnd, *p, p->pos + static_cast<int>(wParam));
    case PBM_STEPIT: {
      // Stepping past the end starts again from the beginning.
      const int next = p->pos + p->step;
      // With range 0..100, step 10 and position 95, next is 105 and the bar goes to 0 + (105 -
      // 100) = 5. Landing exactly on 100 stays there.
      return MoveTo(hwnd, *p, next > std::max(p->low, p->high) ? p->low + (next - p->high) : next);
    }
    case PBM_SETSTEP: {
      const int old = p->step;
      p->step = static_cast<int>(wParam);
      return old;
    }
    case PBM_GETPOS: return p->pos;
    case WM_PAINT: PaintProgress(hwnd, *p); return 0;
    case WM_ERASEBKGND: return 1;  // painted whole in WM_PAINT
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void PaintButton(HWND hwnd, const Button& b) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r;
  GetClientRect(hwnd, &r);
  const bool isDefault = (GetWindowLongW(hwnd, GWL_STYLE) & BS_DEFPUSHBUTTON) != 0;
  Outlined(dc, r, isDefault ? 2 : 1, isDefault ? RGB(0, 0, 0) : GetSysColor(COLOR_BTNSHADOW),
           b.pressed ? GetSysColor(COLOR_BTNSHADOW) : GetSysColor(COLOR_BTNFACE));
  WCHAR text[128] = {};
  // The buffer holds 127 characters and the terminator, so a longer caption is painted cut.
  GetWindowTextW(hwnd, text, 128);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  DrawTextW(dc, text, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  SelectObject(dc, old);
  EndPaint(hwnd, &ps);
}

// Sends the parent WM_COMMAND with the control's id in the low word and BN_CLICKED in the high
// word; the parent's handler has finished when this returns. Without a parent nothing is sent.
void Click(HWND hwnd) {
  if (HWND parent = GetParent(hwnd))
    SendMessageW(parent, WM_COMMAND, MAKELONG(GetWindowLongW(hwnd, GWLP_ID), BN_CLICKED),
                 reinterpret_cast<LPARAM>(hwnd));
}

bool Inside(HWND hwnd, LPARAM lParam) {
  RECT r;
  GetClientRect(hwnd, &r);
  // The coordinates are signed: with the mouse captured, a point left of the button arrives as
  // 0xFFFF and must read as -1, not 65535.
  const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Button* b = Lifecycle<Button>(hwnd, msg);
  if (!b) return DefWindowProcW(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_LBUTTONDOWN:
      b->pressed = true;
      // Capture brings the release here even when the pointer has left the button; without it the
      // button could stay drawn as pressed.
      SetCapture(hwnd);
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_LBUTTONUP: {
      const bool was = b->pressed;
      b->pressed = false;
      if (GetCapture() == hwnd) ReleaseCapture();
      InvalidateRect(hwnd, nullptr, FALSE);
      // Counts as a click only if the press began here and the release is still inside. It comes
      // last because the parent's handler may destroy the button, and `b` with it.
      if (was && Inside(hwnd, lParam)) Click(hwnd);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_SPACE || wParam == VK_RETURN) Click(hwnd);
      return 0;
    case WM_PAINT: PaintButton(hwnd, *b); return 0;
    case WM_ERASEBKGND: return 1;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

struct SysColour {
  int index;
  COLORREF colour;
};
// GetSysColorBrush builds its brushes by position in this table, so an added entry gets a brush
// too once the array size is raised.
constexpr std::array<SysColour, 5> kSysColours{{{COLOR_WINDOW, RGB(255, 255, 255)},
                                                {COLOR_WINDOWTEXT, RGB(0, 0, 0)},
                                                {COLOR_HIGHLIGHT, RGB(0, 120, 215)},
                                                {COLOR_BTNFACE, RGB(240, 240, 240)},
                                                {COLOR_BTNSHADOW, RGB(160, 160, 160)}}};

}  // namespace

void RegisterControlClasses() {
  WNDCLASSW wc{};
  // Room for the state pointer at offset 0, where StateOf and Lifecycle look for it; both classes
  // share the setting.
  wc.cbWndExtra = sizeof(void*);
  wc.lpfnWndProc = ProgressProc;
  wc.lpszClassName = kProgressClass;
  RegisterClassW(&wc);
  wc.lpfnWndProc = ButtonProc;
  wc.lpszClassName = kButtonClass;
  RegisterClassW(&wc);
}

}  // namespace vx::ui

// Without frames the window and client rectangles are the same, so the rectangle is left as it
// came.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD, BOOL, DWORD) { return rect ? TRUE : FALSE; }

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  if (!init || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
  vx::ui::EnsureInstalled();
  return TRUE;
}

DWORD GetSysColor(int index) {
  for (const auto& c : vx::ui::kSysColours)
    if (c.index == index) return c.colour;
  // An index outside the table reads as black, the same value as COLOR_WINDOWTEXT;
  // GetSysColorBrush answers null for it instead.
  return 0;
}

HBRUSH GetSysColorBrush(int index) {
  // Made once per colour and kept for the life of the process, as the
  // system's own brushes are.
  static const auto brushes = [] {
    std::array<HBRUSH, vx::ui::kSysColours.size()> made{};
    for (size_t i = 0; i < made.size(); ++i) made[i] = CreateSolidBrush(vx::ui::kSysColours[i].colour);
    return made;
  }();
  for (size_t i = 0; i < brushes.size(); ++i)
    if (vx::ui::kSysColours[i].index == index) return brushes[i];
  return nullptr;
}
