// A window class that paints itself in one colour (its user data) and records
// every message with the time stamp it was taken with.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/Clock.h"
#include "platform/ui/Ui.h"
#include "platform/ui/UiTestHarness.h"

namespace uitest {

// Lets a test build plain windows, drive them, and then check what reached them and what they
// drew. Windows from Make run PaintingProc, which appends to the one list behind Log before it
// handles a message; Of picks entries out of that list and PixelAt reads the drawn result. The
// list and the CaptureOnDown flag outlive a single test, so UiTest resets both before each one.
struct Seen {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  LONG time;
};

inline std::vector<Seen>& Log() {
  static std::vector<Seen> v;
  return v;
}

// Pen downs capture the pen when this is set.
inline bool& CaptureOnDown() {
  static bool on = false;
  return on;
}

inline LRESULT CALLBACK PaintingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Log().push_back(Seen{hwnd, msg, wParam, lParam, GetMessageTime()});
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      HBRUSH b = CreateSolidBrush(static_cast<COLORREF>(GetWindowLongPtrW(hwnd, GWL_USERDATA)));
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(dc, &r, b);
      DeleteObject(b);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
      if (CaptureOnDown()) SetCapture(hwnd);
      return 0;
    case WM_LBUTTONUP:
      if (GetCapture() == hwnd) ReleaseCapture();
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Both classes are registered once, on the first call, from one WNDCLASSW, so they differ just in
// name and in CS_DBLCLKS.
inline const WCHAR* PaintingClass(bool doubleClicks = false) {
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = PaintingProc;
    wc.lpszClassName = u"VxPainting";
    RegisterClassW(&wc);
    wc.style = CS_DBLCLKS;
    wc.lpszClassName = u"VxPaintingDbl";
    RegisterClassW(&wc);
    return true;
  }();
  (void)registered;
  return doubleClicks ? u"VxPaintingDbl" : u"VxPainting";
}

// r holds edges, not a size: RECT{10, 10, 30, 30} gives a 20 by 20 window. The colour is stored
// after creation, so messages sent while the window is being created still find user data of zero.
inline HWND Make(COLORREF colour, RECT r, HWND parent = nullptr, DWORD style = WS_VISIBLE, bool dbl = false,
                 DWORD exStyle = 0) {
  HWND h = CreateWindowExW(exStyle, PaintingClass(dbl), u"", style | (parent ? WS_CHILD : WS_POPUP), r.left, r.top,
                           r.right - r.left, r.bottom - r.top, parent, nullptr, nullptr, nullptr);
  SetWindowLongPtrW(h, GWL_USERDATA, static_cast<LONG_PTR>(colour));
  return h;
}

// Messages of the given kinds, in order.
inline std::vector<Seen> Of(std::initializer_list<UINT> msgs) {
  std::vector<Seen> r;
  for (auto& s : Log())
    for (UINT m : msgs)
      if (s.msg == m) r.push_back(s);
  return r;
}

// Answers CLR_INVALID when the capture fails or the point lies past the right or bottom edge.
// Image pixels keep red in bits 16 to 23 while a COLORREF keeps it lowest, so 0xFF0000 comes back
// as 0x0000FF.
inline COLORREF PixelAt(HWND hwnd, int x, int y) {
  vx::Image img;
  if (!vx::ui::CaptureWindow(hwnd, img) || x >= img.width || y >= img.height) return CLR_INVALID;
  uint32_t p = img.pixels[static_cast<size_t>(y) * img.width + x];
  return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

// Every test: off-screen, virtual time, an empty log, no window left over.
struct UiTest : testing::Test {
  std::vector<HWND> made;
  void SetUp() override {
    vx::uitest::UseOffscreen();
    vx::SetVirtualClock(true);
    Log().clear();
    CaptureOnDown() = false;
  }
  void TearDown() override {
    // Destroying a parent also destroys its children, so a kept child may already be gone.
    for (HWND h : made)
      if (IsWindow(h)) DestroyWindow(h);
    vx::uitest::RunUntilIdle();
    vx::SetVirtualClock(false);
  }
  HWND Keep(HWND h) {
    made.push_back(h);
    return h;
  }
};

}  // namespace uitest
