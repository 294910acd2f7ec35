// Free helpers of the node program: bounded UTF-16 formatting, folder
// creation, library registration, whole-day time differences, objects made
// by ProgID and dialog scaling. They keep no state of their own.
#pragma once

#include "platform/base/WinTypes.h"
#include "common/VarArgs.h"
#include "platform/com/Unknown.h"
#include "platform/kernel/Clock.h"

// printf-style formatting into the caller's buffer; the capacity in units is
// `size`, or half of it when `sizeInBytes` is set. Returns the units written
// (the terminator not counted); 0 and nothing written without a format or
// room. A text that does not fit is cut at the capacity, terminated.
int FormatToBuffer(WCHAR* buffer, size_t size, bool sizeInBytes, const WCHAR* format, ...);

// Creates every folder of a backslash-separated path, the first part first;
// a folder that exists already counts as created. False for an empty or
// absent path and at the first other failure.
bool CreateFolderPath(const WCHAR* path);

// Loads the library, calls its "DllRegisterServer" and unloads it again.
// True only when the call answers S_OK; false when the library cannot be
// loaded or has no such entry (the library is unloaded all the same).
bool CallDllRegisterServer(const WCHAR* libraryPath);

// Whole days from `first` to `second` (local times), truncated toward zero:
// negative when the second is earlier.
LONG DaysBetween(const SYSTEMTIME& first, const SYSTEMTIME& second);
// Whole days from `time` to now.
LONG DaysSince(const SYSTEMTIME& time);

class CstrBuf;

// The clipboard's Unicode text (the text is emptied first); false when the
// clipboard cannot be opened or holds no Unicode text.
bool GetClipboardText(HWND owner, CstrBuf& text);
// Puts the text (an absent one as the empty text) on the clipboard as
// Unicode text; true when the clipboard took it.
bool SetClipboardText(HWND owner, const WCHAR* text);
// Sets or clears the right-to-left layout of the window; nothing without one.
void SetRightToLeft(HWND* window, bool on);
// Moves the child, keeping its size, to the centre of the parent's client
// area; the result of the move.
bool CenterWindow(HWND parent, HWND child);

// Creates the class named by the ProgID (with an argument, the pattern
// formatted with it, at most 255 units) for IDispatch in the class context.
// With IID_NULL the IDispatch itself is handed out, else the interface of that
// id (null when the object refuses it). Null when the class cannot be found or
// created. The creation itself is the foundation's CreateObjectByProgID (the
// numbered form, common/VarArgs.h); the node names its classes by text.
void* CreateObjectByProgID(const WCHAR* progIdOrPattern, REFIID iid, DWORD classContext, const WCHAR* argument);
// The type library reference of a class, "{libid}#major#minor#0", is the
// foundation's GetTypeLibReference (common/VarArgs.h), which the node uses as is.
// Scales the window's rectangle, and those of its direct children, by the
// display scale (g_apiDPI) and gives them all one font, the window's own font
// with its height scaled. The font stays in use by the windows, so it is not
// freed here.
void ScaleDialog(HWND window);
