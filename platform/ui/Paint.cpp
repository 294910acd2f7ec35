// Update rectangles, WM_PAINT, the window surfaces and their DCs, the caret,
// and the composition of what people see of a window.
#include <algorithm>
#include <cstring>

#include "platform/kernel/Clock.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Thread.h"
#include "platform/ui/UiInternal.h"

namespace vx::ui {

namespace {

// Tracks what each window must repaint, gives it a bitmap to draw on, and puts those bitmaps
// together into the frames people see. InvalidateRect grows a window's one update rectangle;
// NextPaint turns it into WM_PAINT, and BeginPaint clears it and hands out the window's lasting
// DC. Drawing marks windows dirty, and once a thread has nothing left to paint, PresentDirty
// composes its dirty top-level windows and passes them to the backend. The state shared through
// S() is guarded by its mutex, which is not recursive, so messages are sent and surfaces fetched
// only after it is released.
bool IsEmptyRect(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  // Each empty result becomes the zero rectangle, so rectangles that do not meet never come back
  // with inverted edges.
  return IsEmptyRect(r) ? RECT{} : r;
}

RECT Union(const RECT& a, const RECT& b) {
  // An empty rectangle must not take part: its zero corner would stretch the result to the origin.
  // Two real ones give their bounding box: {10,10,20,20} and {30,5,40,15} make {10,5,40,20},
  // including area that neither covers.
  if (IsEmptyRect(a)) return b;
  if (IsEmptyRect(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// The client area is the whole window moved to the origin; nothing is set aside for a frame or
// title.
RECT ClientOf(const UiWindow& w) { return RECT{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top}; }

// The first window of the calling thread, from `list` down (parents before
// children, bottom of the Z order first), that is shown and waits to be
// painted; lock held.
HWND FirstToPaintLocked(const std::vector<HWND>& list, HWND filter, DWORD tid) {
  for (HWND h : list) {
    UiWindow* w = Find(h);
    // A hidden window takes its children with it, however they are marked themselves.
    if (!w || !w->shown) continue;
    // A window that does not match the filter is still searched, since the wanted one may be among
    // its children.
    if (w->tid == tid && !IsEmptyRect(w->invalid) && (!filter || filter == h)) return h;
    if (HWND inner = FirstToPaintLocked(w->zChildren, filter, tid)) return inner;
  }
  return nullptr;
}

// A window and the parts of it that show, in drawing order.
struct Layer {
  HWND hwnd;
  POINT at;   // in the composed image
  RECT clip;  // in the composed image
};

// Adds a window and then its shown children, so parents are drawn first and children over them.
// The clip only shrinks on the way down, which keeps a child inside all its ancestors. Child
// rectangles are relative to the parent: one at left 5 in a parent at 10 lands at 15. The starting
// window's own shown flag is not tested.
void CollectLocked(HWND hwnd, POINT at, RECT clip, std::vector<Layer>& out) {
  UiWindow* w = Find(hwnd);
  if (!w) return;
  RECT own{at.x, at.y, at.x + w->rect.right - w->rect.left, at.y + w->rect.bottom - w->rect.top};
  clip = Intersect(clip, own);
  if (IsEmptyRect(clip)) return;
  out.push_back(Layer{hwnd, at, clip});
  for (HWND c : w->zChildren) {
    UiWindow* cw = Find(c);
    if (cw && cw->shown) CollectLocked(c, POINT{at.x + cw->rect.left, at.y + cw->rect.top}, clip, out);
  }
}

// A bitmap of the size asked, kept for the calling thread between frames (a
// fresh frame-sized allocation each time costs more than the copy itself).
HBITMAP Canvas(int width, int height) {
  struct Kept {
    HBITMAP bmp = nullptr;
    int w = 0, h = 0;
    ~Kept() {
      if (bmp) DeleteObject(bmp);
    }
  };
  // One per thread, so no lock is needed. The bitmap stays owned here: callers must not delete it,
  // and a call for another size replaces it.
  thread_local Kept kept;
  if (kept.bmp && kept.w == width && kept.h == height) return kept.bmp;
  if (kept.bmp) DeleteObject(kept.bmp);
  kept.bmp = CreateCompatibleBitmap(nullptr, width, height);
  kept.w = width, kept.h = height;
  return kept.bmp;
}

// Composes a window with its children into 0x00RRGGBB pixels.
bool Compose(HWND hwnd, std::vector<uint32_t>& pixels, int& width, int& height) {
  std::vector<Layer> layers;
  Caret caret;
  POINT caretAt{};
  {
    auto& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    UiWindow* w = Find(hwnd);
    if (!w) return false;
    // At least one pixel each way, so a window of zero size still gets a valid bitmap.
    width = std::max<LONG>(1, w->rect.right - w->rect.left);
    height = std::max<LONG>(1, w->rect.bottom - w->rect.top);
    CollectLocked(hwnd, POINT{0, 0}, RECT{0, 0, width, height}, layers);
    // The caret is copied under the lock, and below, the copy's owner is cleared when the caret
    // should not be drawn. The shared caret itself is left alone.
    caret = s.caret;
    if (caret.owner && caret.hideCount == 0) {
      POINT a = OffsetInTopLocked(caret.owner), b = OffsetInTopLocked(hwnd);
      // Both offsets count from the top-level window, so their difference is the owner's place in
      // this image. An owner at 30 in an image that starts at 10, with the caret at 4, gives 24.
      caretAt = POINT{a.x - b.x + caret.pos.x, a.y - b.y + caret.pos.y};
      bool inside = false;
      for (auto& l : layers) inside |= l.hwnd == caret.owner;
      // The caret's owner is not among the layers being drawn, for instance because it is hidden
      // or belongs to another window.
      if (!inside) caret.owner = nullptr;
    } else {
      caret.owner = nullptr;
    }
  }
  // One layer (no child shows): its surface is what people see. Otherwise the
  // layers are laid over each other on a canvas kept per thread.
  HBITMAP from = nullptr;
  if (layers.size() == 1) {
    // Called for its effect: it makes the surface or brings it to the window's present size. It
    // takes the lock itself, so the bitmap is read under a separate lock afterwards.
    SurfaceDc(hwnd);
    auto& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    if (UiWindow* w = Find(hwnd)) from = w->surface;
  } else {
    from = Canvas(width, height);
    if (!from) return false;
    HDC out = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(out, from);
    for (auto& l : layers) {
      HDC src = SurfaceDc(l.hwnd);
      if (!src) continue;
      HRGN clip = CreateRectRgnIndirect(&l.clip);
      SelectClipRgn(out, clip);
      // SelectClipRgn keeps a copy of the region, so this one can go at once.
      DeleteObject(clip);
      // Copies from the surface's own origin up to the clip's right and bottom edges, and the clip
      // region cuts off the rest. With at.x = -5 and a clip of 0 to 20, 25 columns are asked for
      // and the first 5 are dropped.
      BitBlt(out, l.at.x, l.at.y, l.clip.right - l.at.x, l.clip.bottom - l.at.y, src, 0, 0, SRCCOPY);
    }
    SelectClipRgn(out, nullptr);
    // The canvas outlives this DC and is read next, so it is taken out before the DC is deleted.
    SelectObject(out, old);
    DeleteDC(out);
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height asks for rows from the top down, which the caret's y * width + x indexing
  // relies on.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  pixels.resize(static_cast<size_t>(width) * height);
  bool ok = from && vx::CopyBitmapToDib(from, &info, pixels.data());
  if (ok && caret.owner) {
    RECT c = Intersect(RECT{caretAt.x, caretAt.y, caretAt.x + caret.width, caretAt.y + caret.height},
                       RECT{0, 0, width, height});
    for (long y = c.top; y < c.bottom; ++y)
      for (long x = c.left; x < c.right; ++x) pixels[static_cast<size_t>(y) * width + x] ^= 0xFFFFFF;
  }
  return ok;
}

}  // namespace

void InvalidateLocked(UiWindow& w, const RECT* rect, bool erase, bool children) {
  RECT r = rect ? Intersect(*rect, ClientOf(w)) : ClientOf(w);
  if (!IsEmptyRect(r)) {
    w.invalid = Union(w.invalid, r);
    // A request to erase sticks: a later call without it does not cancel one still waiting for a
    // paint.
    w.erase = w.erase || erase;
    ++S().paintGeneration;
  }
  if (!children) return;
  for (HWND c : w.zChildren)
    if (UiWindow* cw = Find(c)) InvalidateLocked(*cw, nullptr, erase, true);
}

// Returns the window's own DC, made on first use and kept, so settings left in it carry over to
// the next user. It takes S().lock and must be called without it.
HDC SurfaceDc(HWND hwnd) {
  auto& s = S();
  std::unique_lock<std::mutex> g(s.lock);
  UiWindow* w = Find(hwnd);
  if (!w) return nullptr;
  int width = std::max<LONG>(1, w->rect.right - w->rect.left), height = std::max<LONG>(1, w->rect.bottom - w->rect.top);
  if (w->dc && w->width == width && w->height == height) return w->dc;
  // Made, or remade at the new size keeping what fits of the old pixels.
  HDC dc = w->dc ? w->dc : CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(nullptr, width, height);
  if (!dc || !bmp) {
    if (dc && dc != w->dc) DeleteDC(dc);
    if (bmp) DeleteObject(bmp);
    // If either object can't be made, the old DC and bitmap stay in use at their old size; a
    // window without one gets null.
    return w->dc;
  }
  if (w->dc) {
    HDC tmp = CreateCompatibleDC(nullptr);
    HGDIOBJ o = SelectObject(tmp, bmp);
    BitBlt(tmp, 0, 0, std::min(width, w->width), std::min(height, w->height), w->dc, 0, 0, SRCCOPY);
    // A bitmap can be selected into one DC at a time, so it leaves the temporary one before it
    // goes into the window's.
    SelectObject(tmp, o);
    DeleteDC(tmp);
    // The DC's original bitmap goes back in so that the old surface can be deleted. oldBitmap is
    // kept from the first creation, and DropSurface uses it in the same way.
    SelectObject(w->dc, w->oldBitmap);
    DeleteObject(w->surface);
    SelectObject(dc, bmp);
  } else {
    w->oldBitmap = SelectObject(dc, bmp);
  }
  w->dc = dc;
  w->surface = bmp;
  w->width = width;
  w->height = height;
  HWND h = w->hwnd;
  // Released here so that GetWindowLongW is not called with the lock held.
  g.unlock();
  SetLayout(dc, (GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) ? LAYOUT_RTL : 0);
  return dc;
}

void DropSurface(UiWindow& w) {
  // Makes a second call harmless; SurfaceDc also looks at dc first and will build a new surface if
  // asked again.
  if (!w.dc) return;
  SelectObject(w.dc, w.oldBitmap);
  DeleteDC(w.dc);
  DeleteObject(w.surface);
  w.dc = nullptr;
  w.surface = nullptr;
}

bool NextPaint(HWND filter, MSG* out) {
  HWND h;
  {
    auto& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    h = FirstToPaintLocked(s.topLevel, filter, GetCurrentThreadId());
  }
  if (!h) {
    // Frames go out only when this search finds nothing more to paint, so people see finished
    // drawing rather than each step of it.
    PresentDirty();
    return false;
  }
  *out = MSG{h, WM_PAINT, 0, 0, GetTickCount(), {}};
  return true;
}

void PresentDirty() {
  Backend& b = CurrentBackend();
  std::vector<std::pair<HWND, RECT>> tops;
  {
    auto& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    for (HWND t : s.topLevel) {
      UiWindow* w = Find(t);
      if (!w || !w->dirty || w->tid != GetCurrentThreadId()) continue;
      // Cleared before composing, so anything drawn from here on marks the window again and gets a
      // frame of its own. Hidden windows lose the mark as well, without being presented.
      w->dirty = false;
      if (w->shown) tops.emplace_back(t, w->rect);
    }
  }
  // From here the lock is free, as Compose needs to take it.
  if (tops.empty() || !b.Shows()) return;
  thread_local std::vector<uint32_t> pixels;  // a frame's worth, kept between frames
  for (auto& [t, r] : tops) {
    int width, height;
    if (Compose(t, pixels, width, height)) b.Present(t, r, pixels.data(), width, height);
  }
}

LRESULT DefProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM, bool* handled) {
  *handled = true;
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // The pair clears the update area and has the background erased. Without it, NextPaint would
      // return the same unpainted window again and again.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      WCHAR name[64];
      WNDCLASSW wc{};
      // Returning 0 says nothing was erased, which BeginPaint reports to the painter through
      // fErase.
      if (!GetClassNameW(hwnd, name, 64) || !GetClassInfoW(nullptr, name, &wc)) return 0;
      // Small numbers stand for system colours, which we do not keep.
      if (reinterpret_cast<uintptr_t>(wc.hbrBackground) <= 64) return 0;
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, wc.hbrBackground);
      return 1;
    }
    case WM_ACTIVATE: {
      if (LOWORD(wParam) == WA_INACTIVE) return 0;
      HWND f = GetFocus();
      // The focus moves only if it is outside this window, so activating a window does not take it
      // from one of its own children.
      if (!f || (f != hwnd && !IsChild(hwnd, f))) SetFocus(hwnd);
      return 0;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
      SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 0));
      SetBkColor(reinterpret_cast<HDC>(wParam), RGB(255, 255, 255));
      return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    case WM_IME_SETCONTEXT:
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
    case WM_IME_COMPOSITION:
    case WM_IME_NOTIFY:
      return 0;
  }
  *handled = false;
  return 0;
}

bool CaptureWindow(HWND hwnd, vx::Image& out) {
  int width, height;
  if (!Compose(hwnd, out.pixels, width, height)) {
    // Clears whatever a failed composition left, so the caller does not get pixels without a size.
    out = vx::Image{};
    return false;
  }
  out.width = width;
  out.height = height;
  // Composed pixels have a zero top byte; setting it makes the image opaque.
  for (uint32_t& p : out.pixels) p |= 0xFF000000u;
  return true;
}

bool SaveWindowPng(HWND hwnd, const std::string& hostPath) {
  vx::Image img;
  return CaptureWindow(hwnd, img) && vx::SavePng(img, hostPath);
}

}  // namespace vx::ui

using namespace vx::ui;

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  EnsureInstalled();
  {
    auto& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    UiWindow* w = Find(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    InvalidateLocked(*w, rect, erase != FALSE, false);
  }
  // Done after the lock is released, so that a thread woken by it does not run straight into the
  // held mutex.
  vx::NotifyWaiters();
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  UiWindow* w = Find(hwnd);
  if (!w) return FALSE;
  // The update area is one rectangle: validating a part of it that spans its
  // full width or height trims it; any other part leaves it as it is.
  if (!rect) {
    w->invalid = RECT{};
  } else {
    RECT& u = w->invalid;
    RECT v = Intersect(*rect, u);
    // With an update area of {0,0,100,50}, validating {0,0,100,20} spans the width and reaches the
    // top, so the top moves to 20. Validating {0,10,100,20} touches neither the top nor the bottom
    // edge, and the area stays whole.
    if (v.left <= u.left && v.right >= u.right) {
      if (v.top <= u.top) u.top = std::max(u.top, v.bottom);
      else if (v.bottom >= u.bottom) u.bottom = std::min(u.bottom, v.top);
    } else if (v.top <= u.top && v.bottom >= u.bottom) {
      if (v.left <= u.left) u.left = std::max(u.left, v.right);
      else if (v.right >= u.right) u.right = std::min(u.right, v.left);
    }
    if (IsEmptyRect(u)) u = RECT{};
  }
  // With nothing left to paint, a pending erase is dropped too; otherwise it would carry over to
  // the next invalidation.
  if (IsEmptyRect(w->invalid)) w->erase = false;
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  UiWindow* w = Find(hwnd);
  if (!w) return FALSE;
  if (rect) *rect = w->invalid;
  // Only looks: the update area stays pending, and the erase argument is ignored.
  return IsEmptyRect(w->invalid) ? FALSE : TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  bool due;
  {
    auto& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    UiWindow* w = Find(hwnd);
    if (!w) return FALSE;
    due = ShownLocked(*w) && !IsEmptyRect(w->invalid);
  }
  // Sent directly, so the window is painted before this returns, and outside the lock, which the
  // paint handler will need.
  if (due) SendMessageW(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
  if (!ps) return nullptr;
  std::memset(ps, 0, sizeof(*ps));
  RECT update;
  bool erase;
  {
    auto& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    UiWindow* w = Find(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    update = w->invalid;
    erase = w->erase;
    // The area is taken and cleared before any drawing, so an invalidation made while painting
    // counts as new and brings another WM_PAINT.
    w->invalid = RECT{};
    w->erase = false;
    MarkDirtyLocked(hwnd);
  }
  HDC dc = SurfaceDc(hwnd);
  if (!dc) return nullptr;
  HRGN clip = CreateRectRgnIndirect(&update);
  // Limits drawing to the update area. When nothing was invalid the region is empty, and drawing
  // through this DC has no effect until EndPaint.
  SelectClipRgn(dc, clip);
  DeleteObject(clip);
  ps->hdc = dc;
  ps->rcPaint = update;
  ps->fErase = TRUE;
  // A nonzero reply means that the window erased its background, and fErase is then FALSE. The
  // message goes out with the clip already set, so only the update area is erased.
  if (erase) ps->fErase = SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (!ps || !ps->hdc) return FALSE;
  // The DC lasts as long as the window's surface, so a clip left in it would cut off later drawing
  // through GetDC.
  SelectClipRgn(ps->hdc, nullptr);
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  MarkDirtyLocked(hwnd);
  return TRUE;
}

HDC GetDC(HWND hwnd) {
  EnsureInstalled();
  HDC dc = SurfaceDc(hwnd);
  if (!dc) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return dc;
}

// Windows have no separate frame area here, so both calls give the same DC.
HDC GetWindowDC(HWND hwnd) { return GetDC(hwnd); }

int ReleaseDC(HWND hwnd, HDC dc) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  UiWindow* w = Find(hwnd);
  if (!w || w->dc != dc) return 0;
  // Nothing is freed, as the DC belongs to the window. Releasing marks the window dirty, which is
  // what gets drawing done outside WM_PAINT presented.
  MarkDirtyLocked(hwnd);
  ++s.paintGeneration;
  return 1;
}

// ---- Carets ---------------------------------------------------------------------

namespace {

// Atomic because it is read and set without taking S().lock.
std::atomic<UINT> g_blinkTime{530};

// Changes the caret under the lock when `hwnd` owns it (null: whoever owns it).
template <class Fn>
BOOL WithCaret(HWND hwnd, Fn fn) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.caret.owner || (hwnd && hwnd != s.caret.owner)) return FALSE;
  // Runs with the lock held, so fn must only touch the caret and not call anything that takes the
  // lock.
  fn(s.caret);
  MarkDirtyLocked(s.caret.owner);
  ++s.paintGeneration;
  return TRUE;
}

}  // namespace

BOOL CreateCaret(HWND hwnd, HBITMAP, int width, int height) {
  EnsureInstalled();
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  if (!Find(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // There is one caret for all windows; its former owner needs a new frame to lose the old one.
  if (s.caret.owner) MarkDirtyLocked(s.caret.owner);
  // Starts with a hide count of 1, so it stays unseen until the first ShowCaret. Sizes of zero or
  // less become 1, and the bitmap is ignored.
  s.caret = Caret{hwnd, width > 0 ? width : 1, height > 0 ? height : 1, POINT{0, 0}, 1};
  return TRUE;
}

BOOL DestroyCaret() {
  return WithCaret(nullptr, [](Caret& c) { c = Caret{}; });
}

BOOL ShowCaret(HWND hwnd) {
  return WithCaret(hwnd, [](Caret& c) {
    // Hides add up: after two HideCaret calls it takes two ShowCaret calls to see it again. The
    // count stops at 0, so extra shows are not saved up against a later hide.
    if (c.hideCount > 0) --c.hideCount;
  });
}

BOOL HideCaret(HWND hwnd) {
  return WithCaret(hwnd, [](Caret& c) { ++c.hideCount; });
}

BOOL SetCaretPos(int x, int y) {
  // The position is relative to the owner's client area. The window isn't asked to repaint, since
  // Compose draws the caret at its new place.
  return WithCaret(nullptr, [&](Caret& c) { c.pos = POINT{x, y}; });
}

BOOL GetCaretPos(LPPOINT point) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  if (!point || !s.caret.owner) return FALSE;
  *point = s.caret.pos;
  return TRUE;
}

UINT GetCaretBlinkTime() { return g_blinkTime; }

BOOL SetCaretBlinkTime(UINT ms) {
  g_blinkTime = ms;
  return TRUE;
}
