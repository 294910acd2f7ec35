/*
 * Wraps platform calls for text formatting, folders, library registration, dates, the clipboard,
 * object creation and window layout. The functions are mostly independent: DaysSince rests on
 * DaysBetween, CreateObjectByProgID formats its name through FormatToBuffer, and ScaleDialog
 * applies one rectangle helper to the dialog and then to its children. Whatever is opened, loaded
 * or locked is released again before the return, except memory the clipboard has taken and the
 * font the scaled windows go on using.
 */
#include "cnc/CncHelpers.h"

#include <algorithm>
#include <cstdarg>
#include <string>

#include "common/CmDynArray.h"
#include "common/CstrBuf.h"
#include "common/gdi/CapiDPI.h"
#include "platform/gdi/Gdi.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/File.h"
#include "platform/kernel/GlobalMemory.h"
#include "platform/kernel/Library.h"
#include "platform/ui/Ui.h"
#include "platform/window/Window.h"
#include "platform/window/WindowPos.h"

int FormatToBuffer(WCHAR* buffer, size_t size, bool sizeInBytes, const WCHAR* format, ...) {
  // A size of 20 bytes is room for 10 units: 9 of text and the terminator.
  const size_t room = sizeInBytes ? size / 2 : size;
  if (!buffer || !format || room == 0) return 0;
  va_list args;
  va_start(args, format);
  const int needed = WFormatV(buffer, room, format, args);
  va_end(args);
  if (needed < 0) {
    buffer[0] = 0;
    return 0;
  }
  // What was cut stays cut: the count is of the units really in the buffer.
  return static_cast<size_t>(needed) < room ? needed : static_cast<int>(room - 1);
}

bool CreateFolderPath(const WCHAR* path) {
  if (!path || !*path) return false;
  CmDynArray parts;
  const int count = parts.DCount(path, u'\\');
  CstrBuf folder;
  // The prefix grows by one part each pass, so a parent exists before its child is made.
  for (int i = 1; i <= count; ++i) {
    // A leading backslash gives an empty first part: the root exists.
    if (!parts.Field(folder, path, u'\\', 1, i)) continue;
    if (!CreateDirectoryW(folder.GetText(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return true;
}

bool CallDllRegisterServer(const WCHAR* libraryPath) {
  if (!libraryPath || !*libraryPath) return false;
  HMODULE library = LoadLibraryW(libraryPath);
  if (!library) return false;
  using RegisterFn = HRESULT (*)();
  auto entry = reinterpret_cast<RegisterFn>(GetProcAddress(library, "DllRegisterServer"));
  // Success codes other than S_OK, such as S_FALSE, count as failure. The call must finish before
  // FreeLibrary, which may unmap its code.
  const bool ok = entry && entry() == S_OK;
  FreeLibrary(library);
  return ok;
}

LONG DaysBetween(const SYSTEMTIME& first, const SYSTEMTIME& second) {
  FILETIME a{}, b{};
  SystemTimeToFileTime(&first, &a);
  SystemTimeToFileTime(&second, &b);
  const auto value = [](const FILETIME& f) {
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
  };
  constexpr LONGLONG kDay = 864000000000LL;  // 100-nanosecond units
  // Integer division drops the part day: 47 hours give 1, and 47 hours backwards give -1.
  return static_cast<LONG>((value(b) - value(a)) / kDay);
}

LONG DaysSince(const SYSTEMTIME& time) {
  SYSTEMTIME now{};
  // The time passed in must be local as well, or the zone offset can shift the result by a day.
  GetLocalTime(&now);
  return DaysBetween(time, now);
}

bool GetClipboardText(HWND owner, CstrBuf& text) {
  text.Empty();
  if (!OpenClipboard(owner)) return false;
  bool ok = false;
  if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* units = static_cast<const WCHAR*>(GlobalLock(block))) {
      // The text has to be taken while the block is locked; the block itself stays the clipboard's
      // and is not freed here.
      text.SetText(units);
      ok = true;
      GlobalUnlock(block);
    }
  }
  CloseClipboard();
  return ok;
}

bool SetClipboardText(HWND owner, const WCHAR* text) {
  if (!OpenClipboard(owner)) return false;
  // The old content goes before the new block exists, so a failure further down leaves the
  // clipboard empty.
  EmptyClipboard();
  const std::u16string units(text ? text : u"");
  bool ok = false;
  // SetClipboardData needs a movable block, and the text its terminator: "abc" takes 4 units, 8
  // bytes.
  if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (units.size() + 1) * sizeof(WCHAR))) {
    if (auto* target = static_cast<WCHAR*>(GlobalLock(block))) {
      std::copy(units.c_str(), units.c_str() + units.size() + 1, target);
      GlobalUnlock(block);
      ok = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
    }
    // The clipboard owns the block only once it took it.
    if (!ok) GlobalFree(block);
  }
  CloseClipboard();
  return ok;
}

void SetRightToLeft(HWND* window, bool on) {
  if (!window) return;
  const LONG style = GetWindowLongW(*window, GWL_EXSTYLE);
  SetWindowLongW(*window, GWL_EXSTYLE, on ? (style | WS_EX_LAYOUTRTL) : (style & ~WS_EX_LAYOUTRTL));
}

bool CenterWindow(HWND parent, HWND child) {
  RECT client{}, own{};
  if (!GetClientRect(parent, &client) || !GetWindowRect(child, &own)) return false;
  const int width = own.right - own.left, height = own.bottom - own.top;
  // The offsets count from the parent's client origin, as MoveWindow expects for a child window. A
  // client width of 400 and a child width of 100 give left 150; a child wider than the parent gets
  // a negative offset.
  const int left = (client.right - client.left - width) / 2, top = (client.bottom - client.top - height) / 2;
  return MoveWindow(child, left, top, width, height, TRUE) != FALSE;
}

void* CreateObjectByProgID(const WCHAR* progIdOrPattern, REFIID iid, DWORD classContext, const WCHAR* argument) {
  // The number 0 selects the other overload; a null pointer here would call this function again
  // without end.
  if (!progIdOrPattern || !argument) return CreateObjectByProgID(progIdOrPattern, iid, classContext, 0);
  WCHAR progId[256];
  FormatToBuffer(progId, 256, false, progIdOrPattern, argument);
  // Number 0: the formatted name is taken as it stands.
  return CreateObjectByProgID(progId, iid, classContext, 0);
}

namespace {

// The rectangle in the client coordinates of `frame` (the parent's for the
// dialog itself), every edge scaled with rounding.
void ScaleWindowRect(HWND window, HWND frame) {
  RECT r{};
  if (!GetWindowRect(window, &r)) return;
  MapWindowPoints(nullptr, frame, reinterpret_cast<POINT*>(&r), 2);
  // Edges are scaled, not sizes, so neighbours that touch still touch. At 125 percent, edges 5 and
  // 11 become 6 and 14, and a control starting at 11 starts at 14 too.
  const int left = g_apiDPI.ScaleRound(r.left), top = g_apiDPI.ScaleRound(r.top);
  MoveWindow(window, left, top, g_apiDPI.ScaleRound(r.right) - left, g_apiDPI.ScaleRound(r.bottom) - top, TRUE);
}

}  // namespace

// Works from the current sizes and font, so a second call scales everything again.
void ScaleDialog(HWND window) {
  if (!window) return;
  ScaleWindowRect(window, GetParent(window));
  HFONT font = nullptr;
  LOGFONTW look{};
  const auto current = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
  // Without a font of its own the window answers null; rectangles are then scaled and fonts left
  // alone.
  if (current && GetObjectW(current, sizeof(look), &look) == sizeof(look)) {
    look.lfHeight = g_apiDPI.ScaleRound(look.lfHeight);
    font = CreateFontIndirectW(&look);
  }
  if (font) SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    ScaleWindowRect(child, window);
    if (font) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
}
