// Dynamic libraries and modules. A device library "X.dll" is the host shared
// library "libX.so" (any other extension, as in "X.ocx", is dropped the same
// way; a name without one is taken as the stem). A bare name is looked for in
// the program's own folder first (ignoring case, as the device does), then in
// the host's library search path. A name with a folder part (a device path)
// is looked for only in that folder: "libX.so" beside it, else the file itself.
//
// Libraries are loaded with their symbols kept to themselves (RTLD_LOCAL).
// An HMODULE is the host loader's handle; every call checks it against the
// modules handed out here, so a stale or forged one fails instead of crashing.
// Loading a library again gives the same HMODULE and needs one more
// FreeLibrary, as on the device.
#pragma once

#include <string>

#include "platform/base/WinTypes.h"

#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif

#ifndef ERROR_DLL_INIT_FAILED
#define ERROR_DLL_INIT_FAILED 1114L
#endif
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1

// A library's own start and end: a library that exports
//   extern "C" BOOL DllMain(HMODULE module, DWORD reason, void* reserved)
// is called with DLL_PROCESS_ATTACH after its first LoadLibraryW and with
// DLL_PROCESS_DETACH before the FreeLibrary that unloads it, both outside the
// host loader's lock, so its start and end may start and end threads. A start
// that answers FALSE is ended at once and fails the load
// (ERROR_DLL_INIT_FAILED).
typedef BOOL (*PFN_DllMain)(HMODULE module, DWORD reason, void* reserved);

// Callers always cast an entry point to its real type; a FARPROC of no
// arguments and no result converts to any function type without warnings.
typedef void (*FARPROC)();

// Null with ERROR_MOD_NOT_FOUND when no library is found (or one it needs is
// missing), ERROR_BAD_EXE_FORMAT when the file found is no loadable library.
HMODULE LoadLibraryW(LPCWSTR libFileName);
BOOL FreeLibrary(HMODULE module);
// Null with ERROR_PROC_NOT_FOUND for an unknown name (ordinals are not supported).
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
FARPROC GetProcAddressW(HMODULE module, LPCWSTR procName);
inline FARPROC GetProcAddress(HMODULE module, LPCWSTR procName) { return GetProcAddressW(module, procName); }

// Null name: the running program. Otherwise a library this process loaded
// through LoadLibraryW, by its device file name ("X.dll"); no reference is added.
HMODULE GetModuleHandleW(LPCWSTR moduleName);

// The device path of a module (null: the running program). The program is shown
// in the install folder as "<name>.exe", a library "libX.so" as "X.dll" in the
// device folder it was loaded from. A module outside the device root and the
// install folder shows its host path with backslashes (stable, but it does not
// lead back to the file). A too small buffer gets the truncated text, the
// result is `size` and the last error ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);

namespace vx {

// The module that holds a code or data address (such as a library's own
// function, for a library that must name its own file); no reference is added.
// Null when the address lies in no module.
HMODULE ModuleFromAddress(const void* address);
// The file of the module holding `address` as the registry should name it for
// other programs: its device path when loading that path leads back to the
// same module, else `bareName` (a library outside the device root, found by
// name on the library path).
std::u16string ModuleRegistryPath(const void* address, const WCHAR* bareName);

}  // namespace vx
