// The window table, window classes and the life of a window.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/base/Utf16.h"
#include "platform/kernel/Thread.h"
#include "platform/window/UiHooks.h"
#include "platform/window/WindowInternal.h"

namespace vx::win {

namespace {

// Process-wide state lives on the heap and is never freed: window procedures
// and detached link threads may still run while static objects are destroyed.
struct Table {
  // Not recursive, and Lookup takes it itself, so code that holds it must not call Lookup, a
  // window procedure or a hook. It also guards the fields of a window that change during its life,
  // such as its title and its destroying flag.
  std::mutex lock;
  std::map<uintptr_t, std::shared_ptr<WindowObj>> windows;
  // Handles are never reused, so a stale HWND cannot reach a newer window.
  uintptr_t nextId = 0x20000;
  std::map<std::u16string, std::shared_ptr<ClassInfo>> classes;  // by folded name
  ATOM nextAtom = 0xC000;
  std::map<std::u16string, UINT> registeredMessages;
  UINT nextMessage = 0xC000;
};

Table& T() {
  static Table* t = new Table;
  return *t;
}

// Gives the key under which classes and registered messages are stored, so "Edit" and "EDIT" meet
// in one entry. A null name becomes the empty string.
std::u16string Folded(LPCWSTR s) {
  std::u16string r = s ? s : u"";
  WStrLowerInPlace(r.data());
  return r;
}

// Class by name or atom; the table lock is held.
std::shared_ptr<ClassInfo> FindClassLocked(LPCWSTR name) {
  auto& t = T();
  if (!name) return nullptr;
  // An atom travels in the pointer itself, so this test has to come before Folded, which would
  // read memory at that address. The map is keyed by name, hence the linear search.
  if (IS_INTRESOURCE_ATOM(name)) {
    ATOM atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
    for (auto& [k, c] : t.classes)
      if (c->atom == atom) return c;
    return nullptr;
  }
  auto it = t.classes.find(Folded(name));
  return it == t.classes.end() ? nullptr : it->second;
}

ATOM RegisterClassCommon(UINT style, WNDPROC proc, int wndExtra, HINSTANCE instance, HBRUSH background, LPCWSTR name) {
  // The name must be real text here: an atom stands for a class that exists already and cannot
  // name a new one.
  if (!proc || !name || IS_INTRESOURCE_ATOM(name) || !*name || wndExtra < 0 || wndExtra > 4096) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  std::u16string key = Folded(name);
  if (t.classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<ClassInfo>();
  // Keeps the caller's spelling, which GetClassNameW hands back; only the map key is folded.
  c->name = name;
  c->atom = t.nextAtom++;
  c->proc = proc;
  c->wndExtra = wndExtra;
  c->style = style;
  c->instance = instance;
  c->background = background;
  t.classes[key] = c;
  return c->atom;
}

bool IsTopLevel(const WindowObj& w) { return !(w.style & WS_CHILD); }

// Copies a text into a caller's buffer, truncated and terminated.
int CopyOut(const std::u16string& s, LPWSTR out, int maxCount) {
  // The count includes the terminator: "Hello" with maxCount 4 copies min(5, 3) = 3 characters,
  // writes "Hel" and a zero, and returns 3. Without room for even the terminator nothing is
  // written.
  if (!out || maxCount <= 0) return 0;
  size_t n = std::min(s.size(), static_cast<size_t>(maxCount - 1));
  std::memcpy(out, s.data(), n * sizeof(WCHAR));
  out[n] = 0;
  return static_cast<int>(n);
}

// Takes down a window with its children and the windows it owns. For A with child B and owned
// window C, the procedures see WM_DESTROY A, WM_DESTROY B, WM_NCDESTROY B, WM_DESTROY C,
// WM_NCDESTROY C, WM_NCDESTROY A. The lock is dropped before each procedure runs, because
// procedures call back into the window layer.
void DestroyTree(HWND hwnd) {
  auto w = Lookup(hwnd);
  if (!w) return;
  {
    std::lock_guard<std::mutex> g(TableLock());
    // Test and set happen under one lock, so a WM_DESTROY handler that destroys its own window
    // again returns here instead of recursing.
    if (w->destroying) return;
    w->destroying = true;
  }
  // Done before the procedure runs, so that other programs cannot find a window that is already
  // going away.
  Unpublish(hwnd);
  KillTimersOf(hwnd, w->tid);
  CallProc(hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> dependants;
  {
    // Collected only after WM_DESTROY, since the handler may have made or destroyed windows
    // itself. The child list is copied because each child's EraseWindow removes it from the
    // original. Owned windows are in no list of their owner, so the table is scanned for them.
    std::lock_guard<std::mutex> g(TableLock());
    dependants = w->children;
    for (auto& [id, o] : T().windows)
      if (o->owner == hwnd && !o->remote) dependants.push_back(ToHwnd(id));
  }
  for (HWND d : dependants) DestroyTree(d);
  CallProc(hwnd, WM_NCDESTROY, 0, 0);
  NotifyWindowChanged(hwnd, WindowChange::Destroyed);
  // From here on only the local shared pointer is sure to keep the object, and the late-timer
  // report below still reads it.
  EraseWindow(hwnd);
  // A timer set while the window was being destroyed goes with it; its
  // setter expected it to fire, which it never will.
  const size_t late = KillTimersOf(hwnd, w->tid);
  if (late && WatchingLeftBehind())
    NoteLeftBehind(LeftKind::Timer, std::to_string(late) + " timer(s) set on " + DescribeWindow(*w) +
                                        " while it was being destroyed");
}

}  // namespace

std::mutex& TableLock() { return T().lock; }

// The result stays valid after the window leaves the table, so holding it does not prove that the
// window still exists. Fields that change must still be read under TableLock, taken after this
// call returns.
std::shared_ptr<WindowObj> Lookup(HWND hwnd) {
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.windows.find(IdOf(hwnd));
  return it == t.windows.end() ? nullptr : it->second;
}

HWND InsertWindow(const std::shared_ptr<WindowObj>& w) {
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  w->id = t.nextId;
  // Handles run 0x20000, 0x20004, 0x20008 and so on. As they only grow, a higher id means a later
  // window, which FindWindowW and the lifetime marks of the tests rely on.
  t.nextId += 4;
  t.windows[w->id] = w;
  // UnregisterClassW refuses while this count is above zero. Proxies for windows of other programs
  // have no class object and are not counted.
  if (w->cls) ++w->cls->windows;
  if (w->parent) {
    auto p = t.windows.find(IdOf(w->parent));
    if (p != t.windows.end()) p->second->children.push_back(ToHwnd(w->id));
  }
  return ToHwnd(w->id);
}

// Undoes InsertWindow under a single lock. A second call for the same handle finds nothing and
// returns, so the class count drops once per window.
void EraseWindow(HWND hwnd) {
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.windows.find(IdOf(hwnd));
  if (it == t.windows.end()) return;
  auto w = it->second;
  t.windows.erase(it);
  if (w->cls) --w->cls->windows;
  if (w->parent) {
    auto p = t.windows.find(IdOf(w->parent));
    if (p != t.windows.end()) std::erase(p->second->children, hwnd);
  }
}

// A snapshot in ascending id order. Callers can run hooks or erase windows while they walk it, but
// an entry may have left the table in the meantime.
std::vector<std::shared_ptr<WindowObj>> AllWindows() {
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  std::vector<std::shared_ptr<WindowObj>> r;
  r.reserve(t.windows.size());
  for (auto& [id, w] : t.windows) r.push_back(w);
  return r;
}

// Removes the windows of a thread that has ended. Their procedures get no WM_DESTROY or
// WM_NCDESTROY. `timers` holds a window once for each timer still set on it, so a handle listed
// twice is reported with 2 timers.
void DropWindowsOfThread(DWORD tid, const std::vector<HWND>& timers) {
  for (auto& w : AllWindows()) {
    if (w->remote || w->tid != tid) continue;
    const HWND hwnd = ToHwnd(w->id);
    if (WatchingLeftBehind()) {
      const auto set = std::count(timers.begin(), timers.end(), hwnd);
      NoteLeftBehind(LeftKind::Window, DescribeWindow(*w) + " left by its thread " + std::to_string(tid) +
                                           " when it ended" +
                                           (set ? " (" + std::to_string(set) + " timer(s) still set)" : ""));
    }
    NotifyWindowChanged(hwnd, WindowChange::Destroyed);
    // Has to precede EraseWindow: Unpublish looks the window up to learn the path of its socket
    // file, and would leave the file in place if the window were gone.
    Unpublish(hwnd);
    EraseWindow(hwnd);
  }
}

uintptr_t NextWindowId() {
  std::lock_guard<std::mutex> g(T().lock);
  return T().nextId;
}

// Yields text such as "window 0x20000 of class 'Main' titled 'Home'", with "?" for a proxy, which
// has no class object. Takes the table lock itself, so the caller must not hold it.
std::string DescribeWindow(const WindowObj& w) {
  char handle[32];
  std::snprintf(handle, sizeof handle, "%#llx", static_cast<unsigned long long>(w.id));
  std::u16string title;
  {
    std::lock_guard<std::mutex> g(T().lock);
    title = w.title;
  }
  std::string r = "window " + std::string(handle) + " of class '" + (w.cls ? Utf16ToUtf8(w.cls->name) : "?") + "'";
  if (!title.empty()) r += " titled '" + Utf16ToUtf8(title) + "'";
  return r;
}

}  // namespace vx::win

using namespace vx::win;

ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return RegisterClassCommon(wc->style, wc->lpfnWndProc, wc->cbWndExtra, wc->hInstance, wc->hbrBackground,
                             wc->lpszClassName);
}

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return RegisterClassCommon(wc->style, wc->lpfnWndProc, wc->cbWndExtra, wc->hInstance, wc->hbrBackground,
                             wc->lpszClassName);
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  auto c = FindClassLocked(className);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (c->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  // The key is rebuilt from the stored name because the caller may have passed an atom.
  t.classes.erase(Folded(c->name.c_str()));
  return TRUE;
}

BOOL GetClassInfoW(HINSTANCE, LPCWSTR className, LPWNDCLASSW wc) {
  std::shared_ptr<ClassInfo> c;
  {
    std::lock_guard<std::mutex> g(T().lock);
    c = FindClassLocked(className);
  }
  if (!c || !wc) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *wc = WNDCLASSW{};
  wc->style = c->style;
  wc->lpfnWndProc = c->proc;
  wc->cbWndExtra = c->wndExtra;
  wc->hInstance = c->instance;
  wc->hbrBackground = c->background;
  // The caller's own pointer or atom goes back, so the result holds no pointer into the class
  // object, which may be unregistered later.
  wc->lpszClassName = className;
  return TRUE;
}

// Makes the window in stages: check class and parent, fill the object, insert it in the table,
// then let the procedure accept or refuse it through WM_NCCREATE and WM_CREATE. Only then is it
// marked created, published to other programs and reported to the drawing layer.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  auto w = std::make_shared<WindowObj>();
  {
    std::lock_guard<std::mutex> g(T().lock);
    w->cls = FindClassLocked(className);
  }
  if (!w->cls) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  // HWND_MESSAGE is a marker and not a window in the table, so it is handled before the Lookup
  // below would reject it.
  if (parent == HWND_MESSAGE) {
    w->messageOnly = true;
    style &= ~(WS_VISIBLE | WS_CHILD);
  } else if (parent) {
    auto p = Lookup(parent);
    if (!p || p->remote) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // A child is linked into its parent's list; any other window merely remembers its owner. Both
    // are destroyed along with the window named here.
    if (style & WS_CHILD)
      w->parent = parent;
    else
      w->owner = parent;
  } else if (style & WS_CHILD) {
    SetLastError(ERROR_TLW_WITH_WSCHILD);
    return nullptr;
  }
  // The queue exists from the first window on, so other threads can post to it.
  vx::win::CurrentQueue();
  w->tid = GetCurrentThreadId();
  // Each window has its own copy, so replacing the procedure through GWL_WNDPROC leaves other
  // windows of the class alone.
  w->proc = w->cls->proc;
  w->title = windowName ? windowName : u"";
  w->style = style;
  w->exStyle = exStyle;
  w->instance = instance;
  w->extra.assign(static_cast<size_t>(w->cls->wndExtra), 0);
  // For a child window the menu argument carries the control id.
  if (style & WS_CHILD) w->ctrlId = reinterpret_cast<LONG_PTR>(menu);
  // CW_USEDEFAULT counts as 0 for position and size alike: x = CW_USEDEFAULT with width 200 gives
  // left 0 and right 200.
  auto dim = [](int v) { return v == CW_USEDEFAULT ? 0 : v; };
  w->rect = RECT{dim(x), dim(y), dim(x) + dim(width), dim(y) + dim(height)};
  // The window must be in the table before its first message, so that the procedure can use the
  // handle. Until `created` is set, FindWindowW passes it over and UpdatePublication does not
  // publish it.
  HWND hwnd = InsertWindow(w);

  CREATESTRUCTW cs{};
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parent;
  cs.cx = dim(width);
  cs.cy = dim(height);
  cs.x = dim(x);
  cs.y = dim(y);
  cs.style = static_cast<LONG>(style);
  cs.lpszName = windowName;
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;
  if (!CallProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    DestroyTree(hwnd);
    // Set after DestroyTree, because the procedures that run in there may change the last error.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyTree(hwnd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!Lookup(hwnd)) return nullptr;  // destroyed while being created
  {
    std::lock_guard<std::mutex> g(T().lock);
    w->created = true;
  }
  // Needs `created` set first. It reads the title afresh, so a text set during WM_CREATE is the
  // one published.
  UpdatePublication(hwnd);
  NotifyWindowChanged(hwnd, WindowChange::Created);
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  auto w = Lookup(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The procedures of the tree must run on the thread that made the window, so other threads are
  // refused; they can send or post WM_CLOSE instead.
  if (w->remote || w->tid != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DestroyTree(hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  auto w = Lookup(hwnd);
  if (!w) return FALSE;
  // A proxy stands for a window elsewhere and gets no word when that one goes. It is checked on
  // demand and dropped from the table once its socket file or its process is gone.
  if (w->remote && !RemoteAlive(w)) {
    EraseWindow(hwnd);
    return FALSE;
  }
  return TRUE;
}

HWND GetParent(HWND hwnd) {
  auto w = Lookup(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return w->parent ? w->parent : w->owner;
}

BOOL IsChild(HWND parent, HWND hwnd) {
  // Climbs through parents only: an owned window is not a child of its owner, and a window is not
  // its own child.
  for (auto w = Lookup(hwnd); w && w->parent; w = Lookup(w->parent))
    if (w->parent == parent) return TRUE;
  return FALSE;
}

HWND GetWindowOwner(HWND hwnd) {
  auto w = Lookup(hwnd);
  return w ? w->owner : nullptr;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
  auto w = Lookup(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (processId) *processId = w->remote ? w->remotePid : GetCurrentProcessId();
  return w->remote ? w->remoteTid : w->tid;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  auto w = Lookup(hwnd);
  if (!w || w->remote) {
    SetLastError(w ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Goes through the window procedure, which may act on the text or refuse it. The stored title
  // changes when the message reaches DefWindowProcW.
  return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")) ? TRUE : FALSE;
}

int GetWindowTextW(HWND hwnd, LPWSTR text, int maxCount) {
  auto w = Lookup(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    if (text && maxCount > 0) text[0] = 0;
    return 0;
  }
  // Reads the stored title without sending WM_GETTEXT: DefWindowProcW answers that message by
  // calling this function, so sending it here would go round in circles.
  std::u16string title;
  {
    std::lock_guard<std::mutex> g(T().lock);
    title = w->title;
  }
  return CopyOut(title, text, maxCount);
}

int GetWindowTextLengthW(HWND hwnd) {
  auto w = Lookup(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::lock_guard<std::mutex> g(T().lock);
  return static_cast<int>(w->title.size());
}

int GetClassNameW(HWND hwnd, LPWSTR className, int maxCount) {
  auto w = Lookup(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return CopyOut(w->remote ? w->remoteClass : w->cls->name, className, maxCount);
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  auto w = Lookup(hwnd);
  if (!w || w->remote) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::lock_guard<std::mutex> g(T().lock);
  switch (index) {
    case GWL_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWL_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->instance);
    case GWL_HWNDPARENT:
      return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWL_ID:
      return w->ctrlId;
    case GWL_STYLE:
      // The cast to LONG extends the sign: a style with the top bit set comes back as a negative
      // number.
      return static_cast<LONG>(w->style);
    case GWL_EXSTYLE:
      return static_cast<LONG>(w->exStyle);
    case GWL_USERDATA:
      return w->userData;
    default:
      break;
  }
  // The whole value must fit in the extra bytes. With 16 bytes and an 8-byte LONG_PTR, index 8 is
  // the last one accepted, as 9 + 8 = 17 is too many. memcpy is used because the index need not be
  // aligned.
  if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
    LONG_PTR v;
    std::memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  auto w = Lookup(hwnd);
  if (!w || w->remote) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::lock_guard<std::mutex> g(T().lock);
  LONG_PTR old = 0;
  switch (index) {
    case GWL_WNDPROC:
      if (!value) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWL_ID:
      old = w->ctrlId, w->ctrlId = value;
      return old;
    case GWL_STYLE:
      old = static_cast<LONG>(w->style), w->style = static_cast<DWORD>(value);
      return old;
    case GWL_EXSTYLE:
      old = static_cast<LONG>(w->exStyle), w->exStyle = static_cast<DWORD>(value);
      return old;
    case GWL_USERDATA:
      old = w->userData, w->userData = value;
      return old;
    case GWL_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->instance);
      w->instance = reinterpret_cast<HINSTANCE>(value);
      return old;
    // GWL_HWNDPARENT can be read but not set: it lands here and, being negative, ends in
    // ERROR_INVALID_INDEX.
    default:
      break;
  }
  if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
    std::memcpy(&old, w->extra.data() + index, sizeof old);
    std::memcpy(w->extra.data() + index, &value, sizeof value);
    return old;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

namespace {

// The 32-bit forms: window procedures and other pointers do not fit and are
// refused; extra bytes are addressed 4 at a time.
bool IsPointerIndex(int index) {
  return index == GWL_WNDPROC || index == GWL_HINSTANCE || index == GWL_HWNDPARENT;
}

// Runs `use` on the 4 extra bytes at `index` under the table lock; 0 with the
// error set when the window or the index is wrong.
template <class Use>
LONG OnExtraLong(HWND hwnd, int index, Use use) {
  auto w = Lookup(hwnd);
  if (!w || w->remote) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::lock_guard<std::mutex> g(T().lock);
  // Relies on both callers having sent negative indexes elsewhere. With 8 extra bytes index 4
  // passes, as 4 + 4 = 8, and index 5 is refused.
  if (static_cast<size_t>(index) + sizeof(LONG) > w->extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  return use(w->extra.data() + index);
}

}  // namespace

LONG GetWindowLongW(HWND hwnd, int index) {
  if (IsPointerIndex(index)) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  // Negative indexes name fields, which the pointer-sized form handles. User data wider than 32
  // bits loses its upper half here.
  if (index < 0) return static_cast<LONG>(GetWindowLongPtrW(hwnd, index));
  return OnExtraLong(hwnd, index, [](BYTE* at) {
    LONG v;
    std::memcpy(&v, at, sizeof v);
    return v;
  });
}

LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  if (IsPointerIndex(index)) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  if (index < 0) return static_cast<LONG>(SetWindowLongPtrW(hwnd, index, value));
  return OnExtraLong(hwnd, index, [value](BYTE* at) {
    LONG old;
    std::memcpy(&old, at, sizeof old);
    std::memcpy(at, &value, sizeof value);
    return old;
  });
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SETTEXT: {
      auto w = Lookup(hwnd);
      if (!w) return FALSE;
      {
        std::lock_guard<std::mutex> g(T().lock);
        w->title = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
      }
      // Called after the lock is released, because it takes the same lock. The socket file's name
      // contains a hash of the title, so a new title needs a new file.
      UpdatePublication(hwnd);
      return TRUE;
    }
    case WM_GETTEXT:
      return GetWindowTextW(hwnd, reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH:
      return GetWindowTextLengthW(hwnd);
    default: {
      const UiHooks* h = GetUiHooks();
      bool handled = false;
      // The hook's result counts only when it sets `handled`; otherwise, or without a drawing
      // layer, the answer is 0.
      LRESULT r = h && h->defProc ? h->defProc(hwnd, msg, wParam, lParam, &handled) : 0;
      return handled ? r : 0;
    }
  }
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  // The newest matching window first, as the top of the z-order would be.
  auto all = AllWindows();
  std::shared_ptr<WindowObj> best;
  {
    std::lock_guard<std::mutex> g(T().lock);
    for (auto& w : all) {
      // Testing `remote` first also protects the class comparison below, since proxies have no
      // class object.
      if (w->remote || w->messageOnly || !IsTopLevel(*w) || !w->created || w->destroying) continue;
      if (className && WStrCmpI(className, w->cls->name.c_str()) != 0) continue;
      if (windowName && WStrCmpI(windowName, w->title.c_str()) != 0) continue;
      if (!best || w->id > best->id) best = w;
    }
  }
  if (best) return ToHwnd(best->id);
  // Asked only when this process has no match, and with the table lock released: the search may
  // insert a proxy, which takes that lock.
  HWND remote = FindRemoteWindow(className, windowName);
  if (!remote) SetLastError(ERROR_NOT_FOUND);
  return remote;
}

UINT RegisterWindowMessageW(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  // A known name keeps its number, and the counter moves only for a new one: "A" gets 0xC000, "B"
  // 0xC001, and a later "a" gets 0xC000 again.
  auto [it, added] = t.registeredMessages.emplace(Folded(name), t.nextMessage);
  if (added) ++t.nextMessage;
  return it->second;
}
