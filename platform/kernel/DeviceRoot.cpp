#include "platform/kernel/DeviceRoot.h"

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

}  // namespace

std::string DeviceRoot() { return Ensure(ComputeRoot()); }

std::string DeviceRunFolder() { return Ensure(DeviceRoot() + "/.run"); }

}  // namespace vx
