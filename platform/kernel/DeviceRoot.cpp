#include "platform/kernel/DeviceRoot.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace vx {

namespace {

// Read each time: tests point VEXLO_ROOT at a fresh folder before anything runs,
// and a child process inherits it.
std::string ComputeRoot() {
  if (const char* r = std::getenv("VEXLO_ROOT"); r && *r) return r;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return std::string(x) + "/vexlo";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share/vexlo";
}

std::string Ensure(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return path;
}

// The run folder holds every named mutex and window socket: anything else in
// its place (a file another tool left) would fail them all without a word.
// It is moved aside as "<root>/.run.aside"
// and the folder made; where even that fails, the path is named once.
std::string EnsureRunFolder(const std::string& root) {
  namespace fs = std::filesystem;
  const std::string path = root + "/.run";
  std::error_code ec;
  if (fs::is_directory(path, ec)) return path;
  // Only what is no folder: another process may have just made it.
  const fs::file_status found = fs::symlink_status(path, ec);
  if (fs::exists(found) && !fs::is_directory(found)) fs::rename(path, path + ".aside", ec);
  fs::create_directory(path, ec);
  static std::atomic<bool> named{false};
  std::error_code ignored;
  if (!fs::is_directory(path, ignored) && !named.exchange(true))
    std::fprintf(stderr, "Vexlo: the run folder %s cannot be made (%s); named mutexes and the windows of other "
                 "programs will fail\n", path.c_str(), ec.message().c_str());
  return path;
}

}  // namespace

std::string DeviceRoot() { return Ensure(ComputeRoot()); }

std::string DeviceRunFolder() { return EnsureRunFolder(DeviceRoot()); }

}  // namespace vx
