// Popup menus: the table of menus, and the menu window that TrackPopupMenu
// shows and runs modally.
#include <algorithm>
#include <functional>
#include <map>
#include <mutex>

#include "platform/ui/UiInternal.h"
#include "platform/ui/UiTestHarness.h"

namespace vx::ui {

namespace {

// Keeps menus as lists of items in one locked table and shows one as a modal popup window.
// CreatePopupMenu, AppendMenuW and CheckMenuItem edit the table. TrackPopupMenu copies a menu's
// items into a Track on its stack, measures and places them, and opens a window whose procedure
// works on that Track until End records the choice and destroys the window. The table's lock is
// not held while the menu is up, so code that runs meanwhile can still change menus. A test
// handler set through OnPopupMenu can take the place of the modal loop.
const WCHAR kMenuClass[] = u"VxPopupMenu";
// Design sizes: the check column, the text's side margins, the extra height
// of an item over its text line, a separator's height and the narrowest menu.
constexpr int kCheckColumn = 20, kRightMargin = 16, kItemPad = 10, kSeparatorH = 7, kMinWidth = 96;

struct Item {
  UINT flags = 0;
  UINT_PTR id = 0;
  std::u16string text;
};

// Handles are the map's keys cast to HMENU, not pointers, so a stale or made-up handle fails the
// lookup instead of reaching freed memory.
struct Table {
  std::mutex lock;
  std::map<uintptr_t, std::vector<Item>> menus;
  uintptr_t next = 0x10000;  // numbers, never reused
  std::function<bool(const vx::uitest::PopupMenuSeen&)> shown;
};

Table& T() {
  // Allocated once and never deleted, so the table can still be used while other static objects
  // are being destroyed at exit.
  static Table* t = new Table;
  return *t;
}

uintptr_t Key(HMENU m) { return reinterpret_cast<uintptr_t>(m); }

// The items of a menu, the table's lock held by the caller; null, with the
// last error set, for a handle that names no menu.
std::vector<Item>* ItemsOf(Table& t, HMENU menu) {
  auto it = t.menus.find(Key(menu));
  if (it != t.menus.end()) return &it->second;
  SetLastError(ERROR_INVALID_MENU_HANDLE);
  return nullptr;
}

// Separators can't be marked or chosen, nor can items with either the grayed or the disabled flag.
bool Selectable(const Item& i) { return !(i.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)); }

// One showing of a menu.
struct Track {
  std::vector<Item> items;
  // Runs parallel to items: Measure adds one rectangle per item, separators included, so one index
  // serves both vectors.
  std::vector<RECT> rects;  // client coordinates
  int hot = -1;             // the marked item, -1 none
  int pressed = -1;         // the item the pen went down on
  // The id of the chosen item; 0 stands for a menu closed without a choice.
  UINT_PTR result = 0;
  // Set by End before it gives up the capture, so that the messages this causes do not end the
  // menu a second time.
  bool done = false;
  // The owner's font (WM_GETFONT), so that a program's menus read like the
  // rest of its screen; the default GUI font when it has none.
  HFONT font = nullptr;
};

HGDIOBJ FontOf(const Track& t) { return t.font ? static_cast<HGDIOBJ>(t.font) : GetStockObject(DEFAULT_GUI_FONT); }

int ItemAt(const Track& t, int x, int y) {
  for (size_t i = 0; i < t.rects.size(); ++i) {
    const RECT& r = t.rects[i];
    // Right and bottom edges are exclusive, so a point on the border between two items belongs to
    // the lower one alone.
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return static_cast<int>(i);
  }
  return -1;
}

// The next selectable item from `from` in direction `step`, wrapping; -1 when none.
int NextSelectable(const Track& t, int from, int step) {
  const int n = static_cast<int>(t.items.size());
  int i = from;
  // Tries each item at most once, `from` itself last, so a menu with a single selectable item
  // stays on it and one with none ends the loop.
  for (int k = 0; k < n; ++k) {
    // A negative index means nothing is marked: start at the first item going down, at the last
    // going up. Otherwise n is added before the remainder to keep it from going negative: with 3
    // items, stepping up from 0 gives (0 - 1 + 3) % 3 = 2.
    i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
    if (Selectable(t.items[static_cast<size_t>(i)])) return i;
  }
  return -1;
}

void End(HWND hwnd, Track& t, UINT_PTR result) {
  if (t.done) return;
  // Must come before ReleaseCapture, which sends WM_CAPTURECHANGED straight back to MenuProc; that
  // handler closes the menu with result 0 unless done is set.
  t.done = true;
  t.result = result;
  if (GetCapture() == hwnd) ReleaseCapture();
  // Ends ModalLoop too, since that runs only while the window exists.
  DestroyWindow(hwnd);
}

void DrawCheck(HDC dc, const RECT& r, COLORREF ink) {
  HPEN pen = CreatePen(PS_SOLID, 2, ink);
  HGDIOBJ old = SelectObject(dc, pen);
  const int cx = r.left + kCheckColumn / 2, cy = (r.top + r.bottom) / 2;
  MoveToEx(dc, cx - 5, cy, nullptr);
  LineTo(dc, cx - 2, cy + 3);
  LineTo(dc, cx + 4, cy - 4);
  // The pen has to be out of the DC before it is deleted.
  SelectObject(dc, old);
  DeleteObject(pen);
}

void PaintMenu(HWND hwnd, HDC dc, const Track& t) {
  RECT all;
  GetClientRect(hwnd, &all);
  HBRUSH frame = CreateSolidBrush(RGB(96, 96, 96)), face = CreateSolidBrush(RGB(255, 255, 255)),
         hot = CreateSolidBrush(GetSysColor(COLOR_HIGHLIGHT)), line = CreateSolidBrush(RGB(200, 200, 200));
  // The whole window gets the frame colour and the face goes on top, inset by one pixel, which
  // leaves a one-pixel border. Measure starts its rectangles at 1 to stay inside it.
  FillRect(dc, &all, frame);
  RECT in{1, 1, all.right - 1, all.bottom - 1};
  FillRect(dc, &in, face);
  HGDIOBJ oldFont = SelectObject(dc, FontOf(t));
  SetBkMode(dc, TRANSPARENT);
  for (size_t i = 0; i < t.items.size(); ++i) {
    const Item& item = t.items[i];
    const RECT& r = t.rects[i];
    if (item.flags & MF_SEPARATOR) {
      const int y = (r.top + r.bottom) / 2;
      RECT l{r.left + 4, y, r.right - 4, y + 1};
      FillRect(dc, &l, line);
      continue;
    }
    const bool marked = static_cast<int>(i) == t.hot;
    if (marked) FillRect(dc, &r, hot);
    // The unselectable colour is tested first, so a grayed item keeps its gray whatever else
    // holds; the check mark is drawn in the same ink as the text.
    const COLORREF ink = !Selectable(item) ? RGB(150, 150, 150) : marked ? RGB(255, 255, 255) : RGB(0, 0, 0);
    if (item.flags & MF_CHECKED) DrawCheck(dc, r, ink);
    SetTextColor(dc, ink);
    RECT text{r.left + kCheckColumn, r.top, r.right - kRightMargin / 2, r.bottom};
    DrawTextW(dc, item.text.c_str(), static_cast<int>(item.text.size()), &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  }
  SelectObject(dc, oldFont);
  for (HBRUSH b : {frame, face, hot, line}) DeleteObject(b);
}

void Mark(HWND hwnd, Track& t, int item) {
  if (item == t.hot) return;
  t.hot = item;
  // No erase is needed, because PaintMenu covers the full client area each time.
  InvalidateRect(hwnd, nullptr, FALSE);
}

LRESULT CALLBACK MenuProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* t = reinterpret_cast<Track*>(GetWindowLongPtrW(hwnd, GWL_USERDATA));
  if (msg == WM_CREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
    // The Track handed to CreateWindowExW is kept as a bare pointer. It lives on TrackPopupMenu's
    // stack, so the window must be gone before that function returns.
    SetWindowLongPtrW(hwnd, GWL_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    return 0;
  }
  // Messages that arrive before WM_CREATE has stored the pointer get the default handling.
  if (!t) return DefWindowProcW(hwnd, msg, wParam, lParam);
  // The casts to short keep the sign: with the capture held, a point left of or above the window
  // arrives negative, 0xFFFF meaning -1. Only the mouse cases use x, y and `inside`; for other
  // messages they carry no meaning.
  const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
  RECT client;
  GetClientRect(hwnd, &client);
  const bool inside = x >= 0 && y >= 0 && x < client.right && y < client.bottom;
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      PaintMenu(hwnd, dc, *t);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      // The menu holds the pen: a tap anywhere else reaches it here and closes it.
      if (!inside) {
        End(hwnd, *t, 0);
        return 0;
      }
      const int at = ItemAt(*t, x, y);
      // A press on a separator or a grayed item counts as no press and clears the mark, but leaves
      // the menu open.
      t->pressed = at >= 0 && Selectable(t->items[static_cast<size_t>(at)]) ? at : -1;
      Mark(hwnd, *t, t->pressed);
      return 0;
    }
    case WM_MOUSEMOVE:
      // The mark follows the pointer only while the button is down; plain hovering changes
      // nothing.
      if (wParam & MK_LBUTTON) {
        const int at = ItemAt(*t, x, y);
        Mark(hwnd, *t, at >= 0 && Selectable(t->items[static_cast<size_t>(at)]) ? at : -1);
      }
      return 0;
    case WM_LBUTTONUP: {
      const int at = ItemAt(*t, x, y), was = t->pressed;
      t->pressed = -1;
      // A release chooses an item if the press began on that same item, or on no selectable one,
      // as when the button went down before the menu opened and was dragged onto it. Pressing item
      // 1 and releasing on item 2 chooses nothing and keeps the menu open.
      if (at >= 0 && Selectable(t->items[static_cast<size_t>(at)]) && (was == at || was == -1))
        End(hwnd, *t, t->items[static_cast<size_t>(at)].id);
      return 0;
    }
    case WM_KEYDOWN:
      switch (wParam) {
        case VK_DOWN: Mark(hwnd, *t, NextSelectable(*t, t->hot, 1)); break;
        case VK_UP: Mark(hwnd, *t, NextSelectable(*t, t->hot, -1)); break;
        // Passing -1 as the start makes the search begin at the first item here, and at the last
        // one for End.
        case VK_HOME: Mark(hwnd, *t, NextSelectable(*t, -1, 1)); break;
        case VK_END: Mark(hwnd, *t, NextSelectable(*t, -1, -1)); break;
        case VK_RETURN:
          if (t->hot >= 0) End(hwnd, *t, t->items[static_cast<size_t>(t->hot)].id);
          break;
        case VK_ESCAPE: End(hwnd, *t, 0); break;
        default: break;
      }
      return 0;
    case WM_CAPTURECHANGED:
      // Another window took the pen: the menu is no longer in charge.
      if (!t->done && reinterpret_cast<HWND>(lParam) != hwnd) End(hwnd, *t, 0);
      return 0;
    case WM_CLOSE: End(hwnd, *t, 0); return 0;
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Item rectangles and the menu's size, in the font it is drawn in.
SIZE Measure(Track& t) {
  HDC probe = CreateCompatibleDC(nullptr);
  HGDIOBJ oldFont = SelectObject(probe, FontOf(t));
  // 13 is the least line height, used when the text measures lower or there is none, as in a menu
  // of separators.
  int textW = 0, lineH = 13;
  for (const Item& i : t.items) {
    SIZE sz{};
    GetTextExtentPoint32W(probe, i.text.c_str(), static_cast<int>(i.text.size()), &sz);
    textW = std::max<int>(textW, sz.cx);
    lineH = std::max<int>(lineH, sz.cy);
  }
  SelectObject(probe, oldFont);
  DeleteDC(probe);
  // A text 100 wide gives 20 + 100 + 16 + 2 = 138, the 2 being the border; one 50 wide gives 88
  // and is raised to 96.
  const int width = std::max(kMinWidth, kCheckColumn + textW + kRightMargin + 2);
  int y = 1;
  for (const Item& i : t.items) {
    const int h = (i.flags & MF_SEPARATOR) ? kSeparatorH : lineH + kItemPad;
    // Appends, so rects must be empty on entry. With a line height of 13, an item takes 23 pixels:
    // the first spans 1 to 24, and a separator after it 24 to 31.
    t.rects.push_back(RECT{1, y, width - 1, y + h});
    y += h;
  }
  return SIZE{width, y + 1};
}

POINT Origin(UINT flags, int x, int y, SIZE size) {
  POINT p{x, y};
  if (flags & TPM_RIGHTALIGN) p.x = x - size.cx;
  else if (flags & TPM_CENTERALIGN) p.x = x - size.cx / 2;
  if (flags & TPM_BOTTOMALIGN) p.y = y - size.cy;
  else if (flags & TPM_VCENTERALIGN) p.y = y - size.cy / 2;
  // Kept whole on the screen, its top-left corner first.
  const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
  // The outer max wins when the menu is wider than the screen: the left edge stays at 0 and the
  // right side runs off. A menu 138 wide asked for at x = 300 on a 320 screen moves to 182.
  if (cx > 0) p.x = std::max(0, std::min<int>(p.x, cx - size.cx));
  if (cy > 0) p.y = std::max(0, std::min<int>(p.y, cy - size.cy));
  return p;
}

bool TellHarness(HWND hwnd, const Track& t) {
  std::function<bool(const vx::uitest::PopupMenuSeen&)> handler;
  {
    // The handler is copied under the lock and called without it, because it may well call menu
    // functions, which take the same non-recursive mutex.
    std::lock_guard<std::mutex> g(T().lock);
    handler = T().shown;
  }
  if (!handler) return false;
  vx::uitest::PopupMenuSeen seen{hwnd, {}, t.rects, {}, t.font};
  for (const Item& i : t.items) {
    seen.items.push_back(i.text);
    seen.checked.push_back((i.flags & MF_CHECKED) != 0);
  }
  // True means the handler has dealt with the menu, and TrackPopupMenu then skips its modal loop.
  return handler(seen);
}

}  // namespace

void RegisterMenuClass() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = MenuProc;
  wc.lpszClassName = kMenuClass;
  RegisterClassW(&wc);
}

}  // namespace vx::ui

using namespace vx::ui;

HMENU CreatePopupMenu() {
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  const uintptr_t key = t.next++;
  // Indexing inserts an empty item list, which makes the handle valid at once.
  t.menus[key];
  return reinterpret_cast<HMENU>(key);
}

BOOL DestroyMenu(HMENU menu) {
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  if (t.menus.erase(Key(menu)) == 0) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  std::vector<Item>* items = ItemsOf(t, menu);
  if (!items) return FALSE;
  Item item;
  item.flags = flags;
  // A separator is stored with id 0 and no text, whatever the caller passed.
  item.id = (flags & MF_SEPARATOR) ? 0 : id;
  if (!(flags & MF_SEPARATOR) && text) item.text = text;
  items->push_back(std::move(item));
  return TRUE;
}

int GetMenuItemCount(HMENU menu) {
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  const std::vector<Item>* items = ItemsOf(t, menu);
  return items ? static_cast<int>(items->size()) : -1;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.menus.find(Key(menu));
  if (it == t.menus.end()) return static_cast<DWORD>(-1);
  auto& items = it->second;
  Item* target = nullptr;
  if (flags & MF_BYPOSITION) {
    if (item < items.size()) target = &items[item];
  } else {
    // By command, the first item with the id wins. Separators are passed over, since their stored
    // id of 0 would otherwise match a request for item 0.
    for (Item& i : items)
      if (!(i.flags & MF_SEPARATOR) && i.id == item) {
        target = &i;
        break;
      }
  }
  if (!target) return static_cast<DWORD>(-1);
  const DWORD previous = target->flags & MF_CHECKED;
  // Only the check bit changes; grayed and other flags stay. The return value is the bit as it
  // was, so checking an unchecked item returns 0 and doing so again returns MF_CHECKED.
  target->flags = (target->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
  return previous;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int /*reserved*/, HWND owner, const RECT* /*notUsed*/) {
  EnsureInstalled();
  Track track;
  {
    auto& t = T();
    std::lock_guard<std::mutex> g(t.lock);
    const std::vector<Item>* items = ItemsOf(t, menu);
    if (!items) return FALSE;
    // A copy, so that the owner may change or destroy the menu while it is up without disturbing
    // the showing.
    track.items = *items;
  }
  if (track.items.empty()) return FALSE;
  // The popup is owned by a top-level window, so the loop below climbs from a child control to the
  // first ancestor without WS_CHILD.
  HWND top = owner && IsWindow(owner) ? owner : nullptr;
  while (top && (GetWindowLongW(top, GWL_STYLE) & WS_CHILD)) top = GetParent(top);
  const HWND oldFocus = GetFocus(), oldActive = GetActiveWindow();
  if (owner && IsWindow(owner)) track.font = reinterpret_cast<HFONT>(SendMessageW(owner, WM_GETFONT, 0, 0));
  // Has to run before the window is created: painting indexes rects by item, and the window's size
  // comes from here.
  const SIZE size = Measure(track);
  const POINT at = Origin(flags, x, y, size);
  // A right-to-left owner's menu reads right to left too: its check column
  // and text mirrored with its drawing (items span the width, so taps need
  // no mirroring).
  const DWORD rtl = top ? static_cast<DWORD>(GetWindowLongW(top, GWL_EXSTYLE)) & WS_EX_LAYOUTRTL : 0;
  HWND hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | rtl, kMenuClass, u"", WS_POPUP | WS_VISIBLE, at.x,
                              at.y, size.cx, size.cy, top, nullptr, nullptr, &track);
  if (!hwnd) return FALSE;
  UpdateWindow(hwnd);
  SetCapture(hwnd);
  SetFocus(hwnd);
  bool quit = false;
  if (TellHarness(hwnd, track)) {
    if (IsWindow(hwnd)) End(hwnd, track, 0);
  } else {
    quit = !ModalLoop(hwnd);
  }
  // After WM_QUIT the loop returns with the window still up. It must be destroyed here, because it
  // points at the local Track.
  if (IsWindow(hwnd)) End(hwnd, track, 0);
  const UINT_PTR chosen = quit ? 0 : track.result;
  // Activation comes first because it can move the focus; the saved focus window is then put back
  // on top of that.
  if (oldActive && IsWindow(oldActive)) SetActiveWindow(oldActive);
  if (oldFocus && IsWindow(oldFocus)) SetFocus(oldFocus);
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  // Posted, not sent, so the owner handles the command from its message loop after this call has
  // returned.
  if (chosen && owner && !(flags & TPM_NONOTIFY)) PostMessageW(owner, WM_COMMAND, chosen, 0);
  return chosen != 0;
}

namespace vx::uitest {

void OnPopupMenu(std::function<bool(const PopupMenuSeen&)> handler) {
  auto& t = ui::T();
  std::lock_guard<std::mutex> g(t.lock);
  // Replaces the earlier handler; an empty function removes it and menus run modally again.
  t.shown = std::move(handler);
}

}  // namespace vx::uitest
