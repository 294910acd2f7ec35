// A shell script standing in for a program the code under test starts by
// name: written into the device root's "bin" folder, which goes first on the
// search path while the object lives. Header-only.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TestSupport.h"

namespace vxtest {

class ScriptOnPath {
 public:
  // `body` follows the "#!/bin/sh" line.
  ScriptOnPath(const std::string& program, const std::string& body) {
    const std::string bin = Root() + "/bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin + "/" + program) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(bin + "/" + program, std::filesystem::perms::owner_all);
    m_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin + ":" + m_path).c_str(), 1);
  }
  ~ScriptOnPath() { setenv("PATH", m_path.c_str(), 1); }
  ScriptOnPath(const ScriptOnPath&) = delete;
  ScriptOnPath& operator=(const ScriptOnPath&) = delete;

 private:
  std::string m_path;
};

}  // namespace vxtest
