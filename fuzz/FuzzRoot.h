// A fuzz program's device root: a fresh temporary folder set as VEXLO_ROOT,
// removed with everything in it when the program exits.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzroot {

// `name` becomes part of the folder's name (/tmp/vexlo-fuzz-<name>-XXXXXX).
inline void UseTemporaryRoot(const char* name) {
  static std::string root;
  std::string pattern = std::string("/tmp/vexlo-fuzz-") + name + "-XXXXXX";
  if (const char* dir = mkdtemp(pattern.data())) {
    root = dir;
    setenv("VEXLO_ROOT", dir, 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(root, ignored);
    });
  }
}

}  // namespace fuzzroot
