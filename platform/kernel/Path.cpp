/*
 * Translates between device paths, written with backslashes and an optional drive letter, and
 * paths of the Linux host. A device path is first split into clean parts, then walked part by part
 * from the device root or the install folder, taking the host's spelling where an entry exists.
 * The way back picks the host folder a path lies under and renames each component. Relative paths
 * start from a current folder guarded by a mutex, and the Windows calls at the end build on the
 * same translation.
 */
#include "platform/kernel/Path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "platform/base/Utf16.h"
#include "platform/kernel/DeviceRoot.h"

namespace vx {

namespace {

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

bool IsRefusedInName(WCHAR c) {
  return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*';
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  // The sizes are compared first because the comparison is bounded by a.size(). The views are
  // copied into strings to get the terminating NUL that c_str() provides.
  return a.size() == b.size() && WStrNCmpI(std::u16string(a).c_str(), std::u16string(b).c_str(), a.size()) == 0;
}

bool EndsWithNoCase(std::u16string_view s, std::u16string_view tail) {
  // The text must be longer than the tail, so a bare ".dll" does not count and no empty base name
  // can result.
  return s.size() > tail.size() && EqualNoCase(s.substr(s.size() - tail.size()), tail);
}

std::mutex& CurrentLock() {
  // Allocated once and never destroyed, as is the folder string below, so both stay usable while
  // static objects are torn down at exit.
  static std::mutex* m = new std::mutex;
  return *m;
}

std::u16string& CurrentFolder() {
  // Starts at the root and must always begin with a backslash; SplitDevicePath recurses on it and
  // would not end with a relative value.
  static std::u16string* f = new std::u16string(u"\\");
  return *f;
}

// The install folder's host entry for a device name, or "" when the name has no
// host form ("X.dll" -> "libX.so", "X.exe" -> "X").
std::string InstallHostName(std::u16string_view name) {
  if (EndsWithNoCase(name, u".dll")) return "lib" + Utf16ToUtf8(name.substr(0, name.size() - 4)) + ".so";
  if (EndsWithNoCase(name, u".exe")) return Utf16ToUtf8(name.substr(0, name.size() - 4));
  return {};
}

// Finds `name` among the entries of a host folder ignoring case; `actual` gets
// the host spelling. The exact spelling wins, else the first in byte order.
bool FindEntryNoCase(const std::string& folder, std::u16string_view name, std::string& actual) {
  std::string exact = Utf16ToUtf8(name);
  struct stat st;
  // lstat does not follow links, so a link whose target is missing still counts as an existing
  // entry.
  if (lstat((folder + "/" + exact).c_str(), &st) == 0) {
    actual = exact;
    return true;
  }
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  std::u16string wanted(name);
  bool found = false;
  while (dirent* e = readdir(dir)) {
    std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    // readdir has no fixed order, so the scan goes on after a hit and keeps the smallest spelling:
    // for "readme", "README" wins over "Readme" wherever each is listed.
    if (found && entry >= actual) continue;
    if (WStrCmpI(Utf8ToUtf16(entry).c_str(), wanted.c_str()) == 0) {
      actual = entry;
      found = true;
    }
  }
  closedir(dir);
  return found;
}

// Whether host path `p` is `base` or lies below it; `rest` gets the part after it.
bool UnderHostFolder(const std::string& p, const std::string& base, std::string& rest) {
  if (base.empty()) return false;
  if (p == base) {
    rest.clear();
    return true;
  }
  // The slash test keeps "/data/root2" from counting as lying below "/data/root".
  if (p.size() > base.size() && p.compare(0, base.size(), base) == 0 && p[base.size()] == '/') {
    rest = p.substr(base.size() + 1);
    return true;
  }
  return false;
}

// Works on the text alone, without touching the disk. Trailing slashes are removed so that results
// can be compared as strings.
std::string Normal(const std::string& p) {
  std::string n = std::filesystem::path(p).lexically_normal().string();
  while (n.size() > 1 && n.back() == '/') n.pop_back();
  return n;
}

std::string Canonical(const std::string& p) {
  std::error_code ec;
  // Resolves links in the part of the path that exists and accepts a missing tail. On an error the
  // textual form is used.
  std::string c = std::filesystem::weakly_canonical(p, ec).string();
  return ec ? Normal(p) : Normal(c);
}

}  // namespace

const std::string& InstallFolderHost() {
  // Resolved on first use and kept for the life of the process.
  static const std::string* folder = [] {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return new std::string(ec ? std::string("/") : Normal(exe.parent_path().string()));
  }();
  return *folder;
}

// Parts come out without separators, "." or "..". On failure error is set and false returned; on
// success error is left as it was.
bool SplitDevicePath(const WCHAR* devicePath, std::vector<std::u16string>& parts, DWORD& error) {
  parts.clear();
  if (!devicePath || !*devicePath) {
    error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  std::u16string_view s(devicePath);
  bool absolute = false;
  if (s.size() >= 2 && s[1] == u':' && ((s[0] >= u'A' && s[0] <= u'Z') || (s[0] >= u'a' && s[0] <= u'z'))) {
    // The letter is dropped and the rest counts from the root, so "D:\a" and "\a" give the same
    // parts.
    s.remove_prefix(2);
    absolute = true;
  } else {
    absolute = IsSeparator(s[0]);
  }
  if (!absolute) {
    std::u16string current = CurrentDeviceFolder();
    // Puts the current folder's parts in first, so the loop continues from them: with "\a\b"
    // current, "..\c" gives a, c.
    if (!SplitDevicePath(current.c_str(), parts, error)) return false;
  }
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    while (j < s.size() && !IsSeparator(s[j])) ++j;
    std::u16string_view part = s.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      // At the root there is nothing to remove, so ".." has no effect there.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    for (WCHAR c : part) {
      if (IsRefusedInName(c)) {
        parts.clear();
        error = ERROR_INVALID_NAME;
        return false;
      }
    }
    parts.emplace_back(part);
  }
  return true;
}

bool DeviceToLinuxPath(const WCHAR* devicePath, std::string& linuxPath) {
  std::vector<std::u16string> parts;
  DWORD error = 0;
  if (!SplitDevicePath(devicePath, parts, error)) {
    SetLastError(error);
    return false;
  }
  std::string path = DeviceRoot();
  size_t first = 0;
  // The virtual install folder is served from where the program really lies, not from below the
  // device root.
  bool install = parts.size() >= 2 && EqualNoCase(parts[0], u"Program Files") && EqualNoCase(parts[1], u"Vexlo5");
  if (install) {
    path = InstallFolderHost();
    // Cleared because each part is appended with its own slash.
    if (path == "/") path.clear();
    first = 2;
  }
  bool existing = true;  // once a part is missing, nothing below it exists either
  for (size_t i = first; i < parts.size(); ++i) {
    const std::u16string& part = parts[i];
    // Only entries directly in the install folder (index 2) have an alias; deeper names are used
    // as written.
    std::string hostAlias = install && i == 2 ? InstallHostName(part) : std::string();
    std::string actual;
    if (existing) {
      // An entry with the name as written wins over its alias: a real "X.dll" is taken before
      // "libX.so".
      if (FindEntryNoCase(path, part, actual) ||
          (!hostAlias.empty() && FindEntryNoCase(path, Utf8ToUtf16(hostAlias), actual))) {
        path += "/" + actual;
        continue;
      }
      existing = false;
    }
    actual = hostAlias.empty() ? Utf16ToUtf8(part) : hostAlias;
    // The limit is in UTF-8 bytes, not characters: 100 characters of three bytes each make 300 and
    // are refused. Parts that already exist skip this test.
    if (actual.size() > 255) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
    path += "/" + actual;
  }
  if (path.empty()) path = "/";
  linuxPath = std::move(path);
  return true;
}

std::string DeviceToLinuxPath(const WCHAR* devicePath) {
  std::string out;
  return DeviceToLinuxPath(devicePath, out) ? out : std::string();
}

// The reverse of InstallHostName, applied only to entries directly in the install folder.
std::u16string DeviceNameOf(const std::string& hostFolder, const std::string& hostName) {
  if (Normal(hostFolder) == InstallFolderHost()) {
    // More than 6 characters are needed so that something remains between "lib" and ".so":
    // "libX.so" has 7 and gives "X.dll".
    if (hostName.size() > 6 && hostName.compare(0, 3, "lib") == 0 &&
        hostName.compare(hostName.size() - 3, 3, ".so") == 0)
      return Utf8ToUtf16(hostName.substr(3, hostName.size() - 6)) + u".dll";
    struct stat st;
    // Folders usually carry the execute bit too, so the entry must also be a regular file to get
    // ".exe".
    if (hostName.find('.') == std::string::npos && stat((hostFolder + "/" + hostName).c_str(), &st) == 0 &&
        S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR))
      return Utf8ToUtf16(hostName) + u".exe";
  }
  return Utf8ToUtf16(hostName);
}

bool LinuxToDevicePath(std::string_view linuxPath, std::u16string& devicePath) {
  if (linuxPath.empty() || linuxPath[0] != '/') return false;
  std::string p = Normal(std::string(linuxPath));
  // The longest matching base wins (the install folder may lie inside the root).
  struct Base {
    std::string host;
    std::u16string device;
  };
  std::string root = DeviceRoot();
  // Each folder is listed as written and with links resolved, since the incoming path may use
  // either form.
  const Base bases[] = {{Normal(root), u""},
                        {Canonical(root), u""},
                        {InstallFolderHost(), kInstallFolder},
                        {Canonical(InstallFolderHost()), kInstallFolder}};
  const Base* best = nullptr;
  std::string rest, bestRest;
  for (const Base& b : bases) {
    // Only a strictly longer base replaces the best one, so on equal length the earlier entry
    // stays.
    if (UnderHostFolder(p, b.host, rest) && (!best || b.host.size() > best->host.size())) {
      best = &b;
      bestRest = rest;
    }
  }
  if (!best) return false;
  std::u16string out = best->device;
  std::string folder = best->host;
  size_t i = 0;
  while (i < bestRest.size()) {
    size_t j = bestRest.find('/', i);
    if (j == std::string::npos) j = bestRest.size();
    std::string name = bestRest.substr(i, j - i);
    out += u'\\';
    out += DeviceNameOf(folder, name);
    // Kept in step with the loop, because DeviceNameOf needs the host folder that holds the name.
    folder += "/" + name;
    i = j + 1;
  }
  devicePath = out.empty() ? std::u16string(u"\\") : out;
  return true;
}

std::u16string LinuxToDevicePath(std::string_view linuxPath) {
  std::u16string out;
  return LinuxToDevicePath(linuxPath, out) ? out : std::u16string();
}

std::u16string CurrentDeviceFolder() {
  // The string is copied under the lock, so the caller's copy is unaffected by later changes.
  std::lock_guard<std::mutex> g(CurrentLock());
  return CurrentFolder();
}

bool SetCurrentDeviceFolder(const WCHAR* devicePath) {
  std::vector<std::u16string> parts;
  DWORD error = 0;
  if (!SplitDevicePath(devicePath, parts, error)) {
    SetLastError(error);
    return false;
  }
  std::u16string normal;
  // Stored without drive letter or dots, in the caller's spelling and not the host's.
  for (const auto& part : parts) normal += u"\\" + part;
  if (normal.empty()) normal.push_back(u'\\');
  std::string host;
  if (!DeviceToLinuxPath(normal.c_str(), host)) return false;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  // Taken only now: SplitDevicePath may call CurrentDeviceFolder, which locks the same
  // non-recursive mutex and would deadlock if it were already held.
  std::lock_guard<std::mutex> g(CurrentLock());
  CurrentFolder() = normal;
  return true;
}

bool MatchWildcard(std::u16string_view pattern, std::u16string_view name) {
  // As on Windows, "*.*" also matches names without a dot.
  if (pattern == u"*.*") pattern = u"*";
  std::u32string p = WStrFolded(pattern), n = WStrFolded(name);
  // Greedy match with one back-track point: the last '*' seen.
  size_t pi = 0, ni = 0, star = std::u32string::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == U'?' || p[pi] == n[ni])) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == U'*') {
      star = pi++;
      mark = ni;
    } else if (star != std::u32string::npos) {
      // On a mismatch the last star takes one more character and matching resumes after it. "*ab"
      // against "aab" fails at the second a, restarts at index 1 and succeeds.
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  // Once the name is used up, only stars may remain in the pattern.
  return pi == p.size();
}

}  // namespace vx

namespace {

// Creates every missing folder along a device path; stops at the first failure.
void CreateDeviceFolders(const std::u16string& devicePath) {
  std::string host;
  if (!vx::DeviceToLinuxPath(devicePath.c_str(), host)) return;
  std::error_code ec;
  // The error_code form does not throw; a failure is dropped and callers are not told.
  std::filesystem::create_directories(host, ec);
}

DWORD CopyOut(const std::u16string& text, DWORD room, LPWSTR buffer) {
  // Too small a buffer yields the size with the NUL, success the length without it: "\Temp\"
  // returns 7 for a room of 6, and 6 for a room of 7.
  if (!buffer || room <= text.size()) return static_cast<DWORD>(text.size() + 1);
  WStrCopy(buffer, room, text.c_str());
  return static_cast<DWORD>(text.size());
}

}  // namespace

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
  CreateDeviceFolders(u"\\Temp");
  return CopyOut(u"\\Temp\\", bufferLength, buffer);
}

BOOL SHGetSpecialFolderPathW(HWND /*owner*/, LPWSTR path, int csidl, BOOL create) {
  const WCHAR* folder = nullptr;
  switch (csidl) {
    case CSIDL_PROGRAMS: folder = u"\\Windows\\Start Menu\\Programs"; break;
    case CSIDL_PERSONAL: folder = u"\\My Documents"; break;
    case CSIDL_STARTUP: folder = u"\\Windows\\StartUp"; break;
    case CSIDL_DESKTOPDIRECTORY: folder = u"\\Windows\\Desktop"; break;
    case CSIDL_FONTS: folder = u"\\Windows\\Fonts"; break;
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA: folder = u"\\Application Data"; break;
    case CSIDL_COMMON_APPDATA: folder = u"\\ProgramData"; break;
    case CSIDL_WINDOWS: folder = u"\\Windows"; break;
    case CSIDL_PROGRAM_FILES: folder = u"\\Program Files"; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (create) CreateDeviceFolders(folder);
  // There is no size parameter, so the caller's buffer must hold MAX_PATH units.
  WStrCopy(path, MAX_PATH, folder);
  return TRUE;
}
