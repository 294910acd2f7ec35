// What the house tests share: reading a source file whole, the tree's sources
// as the rules read them, and faults joined one a line for a failure message.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace housetest {

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

// Every .h and .cpp below the root (build folders, hidden folders and the given
// fixture folders left out), by path relative to the root.
inline std::map<std::string, std::string> SourceTree(const std::filesystem::path& root,
                                                     const std::vector<std::filesystem::path>& skip = {}) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name == "build" || name.front() == '.' ||
                               std::find(skip.begin(), skip.end(), it->path()) != skip.end())) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string ext = it->path().extension().string();
    if (!it->is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    tree[fs::relative(it->path(), root).generic_string()] = ReadFile(it->path());
  }
  return tree;
}

}  // namespace housetest
