// The clipboard, sounds and the input-method context of windows.
#include <cstring>
#include <map>

#include "platform/base/Utf16.h"
#include "platform/kernel/CodePage.h"
#include "platform/kernel/GlobalMemory.h"
#include "platform/kernel/Path.h"
#include "platform/kernel/Thread.h"
#include "platform/ui/UiInternal.h"

namespace vx::ui {

namespace {

// ---- Clipboard ------------------------------------------------------------------

struct Clipboard {
  std::mutex lock;
  bool open = false;
  HWND owner = nullptr;
  // The thread that opened the clipboard holds it, not the owner window. Access checks compare
  // this id with the calling thread.
  DWORD openedBy = 0;
  bool changed = false;  // set since opened
  std::map<UINT, HANDLE> data;  // blocks owned by the clipboard
};

// Allocated once on first use and never deleted, so threads still running at exit can go on using
// the lock and the map.
Clipboard& C() {
  static Clipboard* c = new Clipboard;
  return *c;
}

// The caller holds c.lock, since both fields change together under it.
bool OpenByMe(const Clipboard& c) { return c.open && c.openedBy == GetCurrentThreadId(); }

void FreeAllLocked(Clipboard& c) {
  for (auto& [f, h] : c.data) GlobalFree(h);
  c.data.clear();
}

// Copies n bytes into a new movable block, which has to be locked to get a pointer. The caller
// owns the result; null means the allocation failed.
HANDLE BlockOf(const void* bytes, size_t n) {
  HANDLE h = GlobalAlloc(GMEM_MOVEABLE, n);
  if (!h) return nullptr;
  std::memcpy(GlobalLock(h), bytes, n);
  GlobalUnlock(h);
  return h;
}

// The text of a block up to its first terminator.
std::u16string TextOfUnicode(HANDLE h) {
  // Counts whole 16-bit units, so an odd last byte is left out.
  size_t n = GlobalSize(h) / sizeof(char16_t);
  auto* p = static_cast<const char16_t*>(GlobalLock(h));
  std::u16string t(p, p ? n : 0);
  GlobalUnlock(h);
  // c_str() adds a terminator, so the search ends even when the block holds none. A block with
  // "ab", a zero and "xy" gives n = 5 and is cut to 2.
  t.resize(std::char_traits<char16_t>::length(t.c_str()));
  return t;
}

// CF_TEXT made from CF_UNICODETEXT, or back, in the system code page.
HANDLE ConvertedLocked(Clipboard& c, UINT format) {
  if (format == CF_TEXT && c.data.count(CF_UNICODETEXT)) {
    std::u16string t = TextOfUnicode(c.data[CF_UNICODETEXT]);
    // The first call only measures. Passing size + 1 takes the terminator along: "ab" goes in as 3
    // units and comes out as 3 bytes, the last one zero.
    int n = WideCharToMultiByte(CP_ACP, 0, t.c_str(), static_cast<int>(t.size()) + 1, nullptr, 0, nullptr, nullptr);
    // If the conversion fails, n is 0 and the result is a single zero byte, an empty text rather
    // than a null handle.
    std::string out(n > 0 ? n : 1, '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, t.c_str(), static_cast<int>(t.size()) + 1, out.data(), n, nullptr, nullptr);
    return BlockOf(out.data(), out.size());
  }
  if (format == CF_UNICODETEXT && c.data.count(CF_TEXT)) {
    HANDLE h = c.data[CF_TEXT];
    auto* p = static_cast<const char*>(GlobalLock(h));
    // The block size bounds the search, because a caller's block need not hold a terminator.
    std::string t(p, strnlen(p, GlobalSize(h)));
    GlobalUnlock(h);
    int n = MultiByteToWideChar(CP_ACP, 0, t.c_str(), static_cast<int>(t.size()) + 1, nullptr, 0);
    std::u16string out(n > 0 ? n : 1, u'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, t.c_str(), static_cast<int>(t.size()) + 1, out.data(), n);
    // The block is sized in bytes: "ab" with its terminator is 3 units, so 6 bytes.
    return BlockOf(out.data(), out.size() * sizeof(char16_t));
  }
  return nullptr;
}

// ---- Input-method contexts -----------------------------------------------------

struct ImeContext {
  bool open = false;
  DWORD conversion = IME_CMODE_ALPHANUMERIC;
  DWORD sentence = IME_SMODE_NONE;
  LOGFONTW font{};
  COMPOSITIONFORM composition{};
  CANDIDATEFORM candidates[4]{};
  // Filled by ImmGetDefaultIMEWnd. The window may have been destroyed since, so it is checked with
  // IsWindow before reuse.
  HWND imeWindow = nullptr;
};

// A handle leads to a window and the window to its context, so a handle kept after its window is
// forgotten finds nothing instead of pointing at freed memory.
struct Imes {
  std::mutex lock;
  std::map<HWND, ImeContext> byWindow;
  uintptr_t nextHandle = 0x7000;
  std::map<HIMC, HWND> handles;
};

Imes& M() {
  static Imes* m = new Imes;
  return *m;
}

// The context behind a handle, with the lock held by the caller.
ImeContext* ContextLocked(HIMC h) {
  // The pointer is good only while the lock is held, as ForgetImeOf can erase the entry
  // afterwards.
  auto& m = M();
  auto it = m.handles.find(h);
  if (it == m.handles.end()) return nullptr;
  auto c = m.byWindow.find(it->second);
  return c == m.byWindow.end() ? nullptr : &c->second;
}

// Runs fn on the context with the lock held. The mutex is not recursive, so fn must not call an
// Imm function that locks it again. An unknown handle gives FALSE without running fn.
template <class Fn>
BOOL WithContext(HIMC h, Fn fn) {
  auto& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  ImeContext* c = ContextLocked(h);
  if (!c) return FALSE;
  return fn(*c) ? TRUE : FALSE;
}

const WCHAR kImeClass[] = u"IME";

// The default input-method window of a window: WM_IME_CONTROL sets the
// context of the window it serves (its owner).
LRESULT CALLBACK ImeWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_IME_CONTROL) return DefWindowProcW(hwnd, msg, wParam, lParam);
  // ImmGetDefaultIMEWnd stores the served window here only when that is a child. For a top-level
  // window the value stays 0 and the owner is the served window.
  HWND served = reinterpret_cast<HWND>(GetWindowLongPtrW(hwnd, GWL_USERDATA));
  if (!served) served = GetWindowOwner(hwnd);
  HIMC ctx = ImmGetContext(served);
  // Stays FALSE for a command not listed below, which then returns 1.
  BOOL ok = FALSE;
  switch (wParam) {
    case IMC_SETCOMPOSITIONFONT:
      ok = ImmSetCompositionFontW(ctx, reinterpret_cast<const LOGFONTW*>(lParam));
      break;
    case IMC_SETCOMPOSITIONWINDOW:
      ok = ImmSetCompositionWindow(ctx, reinterpret_cast<const COMPOSITIONFORM*>(lParam));
      break;
    case IMC_SETCANDIDATEPOS:
      ok = ImmSetCandidateWindow(ctx, reinterpret_cast<const CANDIDATEFORM*>(lParam));
      break;
  }
  ImmReleaseContext(served, ctx);
  return ok ? 0 : 1;  // 0 is success for these commands
}

}  // namespace

// Drops the context together with its handles. Otherwise a later window given the same HWND value
// would take over the old settings.
void ForgetImeOf(HWND hwnd) {
  auto& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  m.byWindow.erase(hwnd);
  std::erase_if(m.handles, [&](auto& e) { return e.second == hwnd; });
}

// Has to run before ImmGetDefaultIMEWnd creates a window of this class.
void RegisterImeClass() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = ImeWindowProc;
  wc.lpszClassName = kImeClass;
  RegisterClassW(&wc);
}

}  // namespace vx::ui

using namespace vx::ui;

// ---- Clipboard ------------------------------------------------------------------

BOOL OpenClipboard(HWND owner) {
  auto& c = C();
  std::lock_guard<std::mutex> g(c.lock);
  // The thread that already has it open may open it again, which only changes the owner. Opens are
  // not counted, so one CloseClipboard ends them all.
  if (c.open && !OpenByMe(c)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  c.open = true;
  c.owner = owner;
  c.openedBy = GetCurrentThreadId();
  return TRUE;
}

BOOL CloseClipboard() {
  // Text and flag are copied out under the lock so that the backend, which takes a lock of its
  // own, is called after this one is released.
  std::u16string text;
  bool changed = false;
  {
    auto& c = C();
    std::lock_guard<std::mutex> g(c.lock);
    if (!OpenByMe(c)) return FALSE;
    c.open = false;
    if (c.changed) {
      changed = true;
      c.changed = false;
      if (c.data.count(CF_UNICODETEXT)) text = TextOfUnicode(c.data[CF_UNICODETEXT]);
    }
    c.owner = nullptr;
  }
  if (changed) CurrentBackend().ClipboardTextChanged(text);
  return TRUE;
}

BOOL EmptyClipboard() {
  auto& c = C();
  std::lock_guard<std::mutex> g(c.lock);
  if (!OpenByMe(c)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  FreeAllLocked(c);
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  auto& c = C();
  std::lock_guard<std::mutex> g(c.lock);
  // On failure the block still belongs to the caller; on success it passes to the clipboard, which
  // frees it later.
  if (!OpenByMe(c) || !data || !GlobalSize(data)) {
    SetLastError(OpenByMe(c) ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Setting the same handle again must not free it, or the map would keep a freed block.
  if (c.data.count(format) && c.data[format] != data) GlobalFree(c.data[format]);
  c.data[format] = data;
  // A text of ours replaces the other form of it.
  if (format == CF_UNICODETEXT && c.data.count(CF_TEXT)) GlobalFree(c.data[CF_TEXT]), c.data.erase(CF_TEXT);
  // Without this, GetClipboardData would find the old Unicode text in the map and never convert
  // the new one.
  if (format == CF_TEXT && c.data.count(CF_UNICODETEXT)) GlobalFree(c.data[CF_UNICODETEXT]), c.data.erase(CF_UNICODETEXT);
  c.changed = true;
  return data;
}

HANDLE GetClipboardData(UINT format) {
  auto& c = C();
  std::lock_guard<std::mutex> g(c.lock);
  if (!OpenByMe(c)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto it = c.data.find(format);
  // The block stays the clipboard's, so the caller must not free it.
  if (it != c.data.end()) return it->second;
  HANDLE h = ConvertedLocked(c, format);
  // Keeping the converted block gives it an owner that frees it, and a second request gets the
  // same handle. The changed flag stays as it is, since the text is the same.
  if (h) c.data[format] = h;
  return h;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  auto& c = C();
  std::lock_guard<std::mutex> g(c.lock);
  if (c.data.count(format)) return TRUE;
  // Either text form counts for both, because GetClipboardData converts on demand.
  bool text = format == CF_TEXT || format == CF_UNICODETEXT;
  return text && (c.data.count(CF_TEXT) || c.data.count(CF_UNICODETEXT)) ? TRUE : FALSE;
}

namespace vx::ui {

// Text that the person copied on their desktop becomes our clipboard's.
void SetClipboardFromSystem(const std::u16string& text) {
  auto& c = C();
  std::lock_guard<std::mutex> g(c.lock);
  // While a thread has the clipboard open it may be using handles from GetClipboardData, and
  // replacing the text would free them under it.
  if (c.open) return;
  FreeAllLocked(c);
  // The changed flag is not set, so the next CloseClipboard does not send this text back to the
  // desktop. The + 1 copies the terminator: "hi" takes 6 bytes.
  if (HANDLE h = BlockOf(text.c_str(), (text.size() + 1) * sizeof(char16_t))) c.data[CF_UNICODETEXT] = h;
}

}  // namespace vx::ui

// ---- Sounds ------------------------------------------------------------------------

BOOL MessageBeep(UINT type) {
  CurrentBackend().Beep(type);
  return TRUE;
}

BOOL PlaySoundW(LPCWSTR sound, HMODULE, DWORD flags) {
  if (!sound) {
    CurrentBackend().StopSound();
    return TRUE;
  }
  std::string path;
  if (!vx::DeviceToLinuxPath(sound, path)) return FALSE;
  // SND_SYNC is 0 and cannot be tested, so waiting is the absence of SND_ASYNC.
  bool ok = CurrentBackend().PlayFile(path, !(flags & SND_ASYNC));
  // The beep replaces a file that would not play, yet the result is still FALSE. A path that
  // cannot be mapped has returned above, without a beep.
  if (!ok && !(flags & SND_NODEFAULT)) MessageBeep(0);
  return ok ? TRUE : FALSE;
}

BOOL sndPlaySoundW(LPCWSTR sound, UINT flags) {
  return PlaySoundW(sound, nullptr, (flags & (SND_ASYNC | SND_NODEFAULT)) | SND_FILENAME);
}

// ---- Input-method context ------------------------------------------------------

HIMC ImmGetContext(HWND hwnd) {
  if (!IsWindow(hwnd)) return nullptr;
  auto& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  // Makes a context with default settings on first use and leaves an existing one untouched.
  m.byWindow.try_emplace(hwnd);
  // A window keeps one handle: repeated calls find it here instead of making another.
  for (auto& [h, w] : m.handles)
    if (w == hwnd) return h;
  HIMC h = reinterpret_cast<HIMC>(m.nextHandle);
  // Handles are plain numbers, 0x7000 and then 0x7004, that serve as map keys and are never
  // dereferenced.
  m.nextHandle += 4;
  m.handles[h] = hwnd;
  return h;
}

// Only checks that the handle belongs to the window. The context lives on until ForgetImeOf, so
// its settings last from one ImmGetContext to the next.
BOOL ImmReleaseContext(HWND hwnd, HIMC context) {
  auto& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.handles.find(context);
  return it != m.handles.end() && it->second == hwnd ? TRUE : FALSE;
}

BOOL ImmGetOpenStatus(HIMC context) {
  return WithContext(context, [](ImeContext& c) { return c.open; });
}

BOOL ImmSetOpenStatus(HIMC context, BOOL open) {
  // The comma yields true after the assignment, so switching to closed also reports success.
  return WithContext(context, [&](ImeContext& c) { return c.open = open != FALSE, true; });
}

BOOL ImmGetConversionStatus(HIMC context, LPDWORD conversion, LPDWORD sentence) {
  return WithContext(context, [&](ImeContext& c) {
    if (conversion) *conversion = c.conversion;
    if (sentence) *sentence = c.sentence;
    return true;
  });
}

BOOL ImmSetConversionStatus(HIMC context, DWORD conversion, DWORD sentence) {
  return WithContext(context, [&](ImeContext& c) {
    c.conversion = conversion;
    c.sentence = sentence;
    return true;
  });
}

BOOL ImmSetCompositionFontW(HIMC context, const LOGFONTW* font) {
  // A null pointer gives FALSE and changes nothing; the comma turns the copy into true. The
  // getters and setters below follow the same pattern.
  return WithContext(context, [&](ImeContext& c) { return font && (c.font = *font, true); });
}

BOOL ImmGetCompositionFontW(HIMC context, LOGFONTW* font) {
  return WithContext(context, [&](ImeContext& c) { return font && (*font = c.font, true); });
}

BOOL ImmSetCompositionWindow(HIMC context, const COMPOSITIONFORM* form) {
  return WithContext(context, [&](ImeContext& c) { return form && (c.composition = *form, true); });
}

BOOL ImmGetCompositionWindow(HIMC context, COMPOSITIONFORM* form) {
  return WithContext(context, [&](ImeContext& c) { return form && (*form = c.composition, true); });
}

BOOL ImmSetCandidateWindow(HIMC context, const CANDIDATEFORM* form) {
  // The caller's index picks the slot, so it is checked before the array is touched: 3 is the last
  // one accepted and 4 gives FALSE.
  return WithContext(context, [&](ImeContext& c) { return form && form->dwIndex < 4 && (c.candidates[form->dwIndex] = *form, true); });
}

BOOL ImmGetCandidateWindow(HIMC context, DWORD index, CANDIDATEFORM* form) {
  return WithContext(context, [&](ImeContext& c) { return form && index < 4 && (*form = c.candidates[index], true); });
}

HWND ImmGetDefaultIMEWnd(HWND hwnd) {
  if (!IsWindow(hwnd)) return nullptr;
  EnsureInstalled();
  {
    auto& m = M();
    std::lock_guard<std::mutex> g(m.lock);
    ImeContext& c = m.byWindow[hwnd];
    // This block ends before the window is created, because creation runs window procedures, and
    // one that calls an Imm function would need the same lock.
    if (c.imeWindow && IsWindow(c.imeWindow)) return c.imeWindow;
  }
  // Owned by the window it serves, so it goes with it.
  HWND top = hwnd;
  while (GetWindowLongW(top, GWL_STYLE) & WS_CHILD) top = GetParent(top);
  // The loop above has climbed from a child to its first non-child ancestor, since a child cannot
  // own a window. Without WS_VISIBLE the new window stays hidden.
  HWND ime = CreateWindowExW(0, kImeClass, u"", WS_POPUP, 0, 0, 0, 0, top, nullptr, nullptr, nullptr);
  // The served window is remembered as the owner's context holder.
  if (ime && top != hwnd) SetWindowLongPtrW(ime, GWL_USERDATA, reinterpret_cast<LONG_PTR>(hwnd));
  auto& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  // Looked up afresh, as the entry may have been erased while the lock was free. If creation
  // failed, null is stored and the next call tries again.
  m.byWindow[hwnd].imeWindow = ime;
  return ime;
}
