#include "platform/kernel/Library.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Utf16.h"
#include "platform/kernel/Path.h"

namespace {

// Every module handed out, with the number of LoadLibraryW calls not yet freed
// (0 for modules only named through GetModuleHandleW / ModuleFromAddress).
struct ModuleTable {
  std::mutex lock;
  std::map<void*, int> loads;
  // Held across a library's start and end (its DllMain), so that no other
  // load or unload of any library runs in between, as the device's loader
  // does; recursive, since a start may load other libraries.
  std::recursive_mutex entry;
};

ModuleTable& Modules() {
  static ModuleTable* t = new ModuleTable;  // never destroyed: libraries may be freed during exit
  return *t;
}

void* MainProgram() {
  static void* h = dlopen(nullptr, RTLD_NOW);
  return h;
}

bool Known(void* h) {
  if (!h) return false;
  if (h == MainProgram()) return true;
  auto& t = Modules();
  std::lock_guard<std::mutex> g(t.lock);
  return t.loads.count(h) != 0;
}

bool IsHostLibraryName(const std::u16string& name) {
  return name.size() > 6 && name.compare(0, 3, u"lib") == 0 &&
         (name.compare(name.size() - 3, 3, u".so") == 0 || name.find(u".so.") != std::u16string::npos);
}

// The host names a device library name may stand for, in the order they are tried.
std::vector<std::u16string> HostCandidates(const std::u16string& file) {
  size_t dot = file.rfind(u'.');
  std::u16string stem = dot == std::u16string::npos ? file : file.substr(0, dot);
  std::vector<std::u16string> names;
  if (!stem.empty()) names.push_back(u"lib" + stem + u".so");
  if (names.empty() || names[0] != file) names.push_back(file);
  return names;
}

bool IsFile(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// dlopen with the outcome as a module or an error code.
HMODULE Open(const std::string& path, bool fileFound) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = dlerror();
    bool badFormat = fileFound && why &&
                     (std::strstr(why, "invalid ELF header") || std::strstr(why, "file too short") ||
                      std::strstr(why, "wrong ELF class") || std::strstr(why, "not a dynamic"));
    SetLastError(badFormat ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  auto& t = Modules();
  std::lock_guard<std::recursive_mutex> entry(t.entry);
  bool first = false;
  {
    std::lock_guard<std::mutex> g(t.lock);
    first = ++t.loads[h] == 1;
  }
  // The start runs after dlopen has returned: outside the host loader's lock.
  auto start = first ? reinterpret_cast<PFN_DllMain>(dlsym(h, "DllMain")) : nullptr;
  if (start && !start(static_cast<HMODULE>(h), DLL_PROCESS_ATTACH, nullptr)) {
    // As on the device, a refused start is followed by the library's end.
    start(static_cast<HMODULE>(h), DLL_PROCESS_DETACH, nullptr);
    {
      std::lock_guard<std::mutex> g(t.lock);
      t.loads.erase(h);
    }
    dlclose(h);
    SetLastError(ERROR_DLL_INIT_FAILED);
    return nullptr;
  }
  return static_cast<HMODULE>(h);
}

// Host file of a module.
std::string HostPathOf(void* h) {
  const char* name = nullptr;
  link_map* map = nullptr;
  if (h != MainProgram() && dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map) name = map->l_name;
  std::error_code ec;
  if (!name || !*name) return std::filesystem::read_symlink("/proc/self/exe", ec).string();
  // The folder is resolved (so it can be matched with the device root), the
  // file keeps the name it was loaded by ("libsqlite3.so", not its version link).
  std::filesystem::path p = std::filesystem::absolute(name, ec);
  auto folder = std::filesystem::canonical(p.parent_path(), ec);
  return ec ? p.string() : (folder / p.filename()).string();
}

// Device file name of a module file: "libX.so" -> "X.dll", the program "X" -> "X.exe".
std::u16string ModuleDeviceName(const std::string& hostName, bool program) {
  std::u16string name = Utf8ToUtf16(hostName);
  if (IsHostLibraryName(name) && name.compare(name.size() - 3, 3, u".so") == 0)
    return name.substr(3, name.size() - 6) + u".dll";
  if (program && name.find(u'.') == std::u16string::npos) return name + u".exe";
  return name;
}

std::u16string ModuleDevicePath(void* h) {
  std::string host = HostPathOf(h);
  size_t slash = host.rfind('/');
  std::string folder = slash == std::string::npos || slash == 0 ? std::string("/") : host.substr(0, slash);
  std::u16string name = ModuleDeviceName(host.substr(slash == std::string::npos ? 0 : slash + 1), h == MainProgram());
  std::u16string deviceFolder;
  if (!vx::LinuxToDevicePath(folder, deviceFolder)) {
    deviceFolder = Utf8ToUtf16(folder);
    for (auto& c : deviceFolder)
      if (c == u'/') c = u'\\';
  }
  if (deviceFolder.empty() || deviceFolder.back() != u'\\') deviceFolder += u'\\';
  return deviceFolder + name;
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR libFileName) {
  if (!libFileName || !*libFileName) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::u16string whole(libFileName);
  size_t sep = whole.find_last_of(u"\\/");
  bool drive = whole.size() >= 2 && whole[1] == u':';
  std::u16string folder = sep != std::u16string::npos ? whole.substr(0, sep + 1)
                          : drive                      ? whole.substr(0, 2)
                                                       : std::u16string(vx::kInstallFolder) + u"\\";
  std::u16string file = sep != std::u16string::npos ? whole.substr(sep + 1) : drive ? whole.substr(2) : whole;
  if (file.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::vector<std::u16string> candidates = HostCandidates(file);
  // In the named folder (the program's own folder for a bare name), ignoring case.
  for (const auto& candidate : candidates) {
    std::string host;
    if (vx::DeviceToLinuxPath((folder + candidate).c_str(), host) && IsFile(host)) return Open(host, true);
  }
  if (sep == std::u16string::npos && !drive) {
    // Then the host's own search path, which knows only exact names.
    for (const auto& candidate : candidates) {
      if (!IsHostLibraryName(candidate)) continue;
      if (HMODULE h = Open(Utf16ToUtf8(candidate), false)) return h;
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
  void* h = module;
  if (h && h == MainProgram()) return TRUE;
  auto& t = Modules();
  std::lock_guard<std::recursive_mutex> entry(t.entry);
  bool last = false;
  {
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.loads.find(h);
    if (it == t.loads.end() || it->second <= 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (--it->second == 0) {
      t.loads.erase(it);
      last = true;
    }
  }
  // The end runs before dlclose takes the host loader's lock.
  if (auto end = last ? reinterpret_cast<PFN_DllMain>(dlsym(h, "DllMain")) : nullptr)
    end(static_cast<HMODULE>(h), DLL_PROCESS_DETACH, nullptr);
  dlclose(h);
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  if (!Known(module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (reinterpret_cast<uintptr_t>(procName) < 0x10000) {  // ordinals: the host has none
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  dlerror();
  void* sym = dlsym(module, procName);
  if (!sym) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

FARPROC GetProcAddressW(HMODULE module, LPCWSTR procName) {
  if (reinterpret_cast<uintptr_t>(procName) < 0x10000) return GetProcAddress(module, reinterpret_cast<LPCSTR>(procName));
  std::string name = Utf16ToUtf8(procName);
  return GetProcAddress(module, name.c_str());
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  if (!moduleName) return static_cast<HMODULE>(MainProgram());
  std::u16string whole(moduleName);
  size_t sep = whole.find_last_of(u"\\/:");
  std::u16string file = sep == std::u16string::npos ? whole : whole.substr(sep + 1);
  std::vector<std::u16string> candidates = HostCandidates(file);
  std::vector<void*> handles;
  {
    auto& t = Modules();
    std::lock_guard<std::mutex> g(t.lock);
    for (const auto& entry : t.loads) handles.push_back(entry.first);
  }
  for (void* h : handles) {
    std::string host = HostPathOf(h);
    std::u16string hostName = Utf8ToUtf16(host.substr(host.rfind('/') + 1));
    for (const auto& candidate : candidates)
      if (WStrCmpI(hostName.c_str(), candidate.c_str()) == 0) return static_cast<HMODULE>(h);
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  void* h = module ? static_cast<void*>(module) : MainProgram();
  if (!Known(h)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::u16string path = ModuleDevicePath(h);
  if (!fileName || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  WStrCopy(fileName, size, path.c_str());
  if (path.size() >= size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

namespace vx {

HMODULE ModuleFromAddress(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (!address || !dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) return nullptr;
  if (!map->l_name || !*map->l_name) return static_cast<HMODULE>(MainProgram());
  void* h = dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD);
  if (!h) return nullptr;
  dlclose(h);  // NOLOAD added a reference; the module stays loaded by whoever loaded it
  auto& t = Modules();
  std::lock_guard<std::mutex> g(t.lock);
  t.loads.emplace(h, 0);
  return static_cast<HMODULE>(h);
}

std::u16string ModuleRegistryPath(const void* address, const WCHAR* bareName) {
  HMODULE self = ModuleFromAddress(address);
  WCHAR path[1024] = {};
  if (self && GetModuleFileNameW(self, path, 1024) > 0 && GetLastError() == ERROR_SUCCESS) {
    HMODULE again = LoadLibraryW(path);
    if (again) {
      const bool same = again == self;
      FreeLibrary(again);
      if (same) return path;
    }
  }
  return bareName ? bareName : u"";
}

}  // namespace vx
