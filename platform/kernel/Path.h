// Device paths and where they live on the host.
//
// The device's file system is one tree under the device root (DeviceRoot.h).
// Every path the system uses is a device path: backslashes or slashes separate
// its parts, "C:\x", "\x" and "x" (relative to the current folder, "\" unless
// changed) are all understood. Rules of the translation:
//  - A drive letter is dropped: the device has one tree, so "C:\Temp" and
//    "\Temp" are the same folder (also for "C:Temp"). A leading "\\" (a network
//    path) is read as an ordinary absolute path: "\\srv\share\x" is "\srv\share\x".
//  - "." is dropped and ".." climbs one level but never above the root, so no
//    device path can name anything outside the device's tree.
//  - Names ignore case like the device's: each part that already exists is found
//    whatever its case ("\TEMP\a.txt" finds "<root>/Temp/a.txt"); parts that do
//    not exist keep the case the caller wrote, so a new file gets that case.
//    Where two host entries differ only by case, the exact spelling wins, else
//    the first in byte order.
//  - The characters < > : " | ? * and control characters are refused in names
//    (ERROR_INVALID_NAME), as on the device.
//  - The install folder kInstallFolder shows the running program's own host
//    folder, where the programs and libraries of the system are. Directly in it,
//    "X.dll" names the host library "libX.so" and "X.exe" the host program "X"
//    (an entry literally called "X.dll" or "X.exe" wins when it exists), so
//    "<install folder>\VexloEnv.dll" can be tested for, loaded and replaced.
//    Listings of that folder show the device names. (A host folder
//    "<root>/Program Files/Vexlo5" would be hidden behind it.)
// Symbolic links inside the tree are followed; the system itself never makes any.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/WinTypes.h"

namespace vx {

// The device folder that shows the running program's host folder.
inline constexpr WCHAR kInstallFolder[] = u"\\Program Files\\Vexlo5";

// Host folder shown as kInstallFolder: the folder of the running program.
const std::string& InstallFolderHost();

// The normalised parts of a device path ("\a\b" -> {"a","b"}; the root -> {}),
// relative paths resolved against the current folder. False for a null or empty
// path (error ERROR_PATH_NOT_FOUND) or a refused name (ERROR_INVALID_NAME);
// the last error is not touched, the caller decides.
bool SplitDevicePath(const WCHAR* devicePath, std::vector<std::u16string>& parts, DWORD& error);

// The host path of a device path. On failure returns false and sets the last error.
bool DeviceToLinuxPath(const WCHAR* devicePath, std::string& linuxPath);
// The same, with an empty result on failure.
std::string DeviceToLinuxPath(const WCHAR* devicePath);

// The device path ("\a\b", the root is "\") of a host path under the device root
// or the install folder. False for host paths outside both.
bool LinuxToDevicePath(std::string_view linuxPath, std::u16string& devicePath);
// The same, with an empty result for host paths outside both.
std::u16string LinuxToDevicePath(std::string_view linuxPath);

// The device name under which a host entry is listed: the host name itself,
// except directly in the install folder (see above).
std::u16string DeviceNameOf(const std::string& hostFolder, const std::string& hostName);

// The folder that relative device paths start from ("\" at start-up).
std::u16string CurrentDeviceFolder();
// Changes it to an existing folder; false with the last error set otherwise.
bool SetCurrentDeviceFolder(const WCHAR* devicePath);

// Whether `name` matches a pattern of '*' (any run) and '?' (one character),
// ignoring case; "*.*" matches every name, with or without a dot.
bool MatchWildcard(std::u16string_view pattern, std::u16string_view name);

}  // namespace vx

// "\Temp\": the device's temporary folder, created when missing. Returns the
// length without the terminator, or the room needed (with it) when `bufferLength`
// is too small.
DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer);

// Special folders of the device. `path` must hold MAX_PATH units.
#define CSIDL_PROGRAMS 0x0002
#define CSIDL_PERSONAL 0x0005
#define CSIDL_STARTUP 0x0007
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_FONTS 0x0014
#define CSIDL_APPDATA 0x001A
#define CSIDL_LOCAL_APPDATA 0x001C
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_PROGRAM_FILES 0x0026
BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int csidl, BOOL create);
