// Every #include "..." of the tree obeys tools/include-rules.txt: an area may
// include its own headers and those of the areas its rule lists, and of what
// those may include in turn. A wrong include fails here with the file, the line
// and the rule it breaks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/house/HouseFiles.h"

namespace fs = std::filesystem;
using housetest::Joined;
using housetest::ReadFile;

namespace {

struct Rules {
  std::map<std::string, std::vector<std::string>> allowed;  // area -> areas it lists
  std::set<std::string> open;                               // areas marked "*"
  std::vector<std::string> problems;                        // faults of the table itself
};

Rules ParseRules(const std::string& text) {
  Rules rules;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string area, dep;
    if (!(words >> area)) continue;
    if (rules.allowed.count(area)) rules.problems.push_back("line " + std::to_string(number) + ": " + area + " twice");
    auto& deps = rules.allowed[area];
    while (words >> dep) {
      if (dep == "*") rules.open.insert(area);
      else deps.push_back(dep);
    }
  }
  for (auto& [area, deps] : rules.allowed)
    for (auto& d : deps)
      if (!rules.allowed.count(d)) rules.problems.push_back(area + " lists " + d + ", which has no rule");
  return rules;
}

// The area of a path: the longest listed prefix that ends at a folder boundary.
std::string AreaOf(const Rules& rules, const std::string& path) {
  std::string best;
  for (auto& [area, deps] : rules.allowed)
    if (path.size() > area.size() && path.compare(0, area.size(), area) == 0 && path[area.size()] == '/' &&
        area.size() > best.size())
      best = area;
  return best;
}

// Everything an area may include: itself and the closure of what it lists.
std::set<std::string> Reach(const Rules& rules, const std::string& area) {
  std::set<std::string> seen{area};
  std::vector<std::string> todo{area};
  while (!todo.empty()) {
    std::string a = todo.back();
    todo.pop_back();
    auto it = rules.allowed.find(a);
    if (it == rules.allowed.end()) continue;
    for (auto& d : it->second)
      if (seen.insert(d).second) todo.push_back(d);
  }
  return seen;
}

// The quoted includes of a source text with their line numbers.
std::vector<std::pair<int, std::string>> QuotedIncludes(const std::string& text) {
  std::vector<std::pair<int, std::string>> out;
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    size_t p = line.find_first_not_of(" \t");
    if (p == std::string::npos || line[p] != '#') continue;
    p = line.find_first_not_of(" \t", p + 1);
    if (p == std::string::npos || line.compare(p, 7, "include") != 0) continue;
    size_t open = line.find('"', p + 7);
    if (open == std::string::npos) continue;  // <...>: outside the tree
    size_t close = line.find('"', open + 1);
    if (close == std::string::npos) continue;
    out.emplace_back(number, line.substr(open + 1, close - open - 1));
  }
  return out;
}

// Checks a tree given as (path relative to the root -> text). An include names
// a path from the root, or a file beside the including one (which is then of
// the including file's own area).
std::vector<std::string> Check(const Rules& rules, const std::map<std::string, std::string>& files) {
  std::vector<std::string> faults = rules.problems;
  for (auto& [path, text] : files) {
    const std::string area = AreaOf(rules, path);
    if (area.empty()) {
      faults.push_back(path + ": no rule in tools/include-rules.txt covers this folder");
      continue;
    }
    if (rules.open.count(area)) continue;
    const std::set<std::string> reach = Reach(rules, area);
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    for (auto& [line, target] : QuotedIncludes(text)) {
      const std::string beside = fs::path(folder + target).lexically_normal().generic_string();
      if (files.count(beside) && !files.count(target)) {
        // A file beside the including one, or reached from it by a relative path.
        const std::string to = AreaOf(rules, beside);
        if (to == area || reach.count(to)) continue;
        faults.push_back(path + ":" + std::to_string(line) + ": " + area + " may not include \"" + target + "\" (" +
                         to + ")");
        continue;
      }
      const std::string to = AreaOf(rules, target);
      if (to.empty()) {
        faults.push_back(path + ":" + std::to_string(line) + ": includes \"" + target +
                         "\", which is in no area of tools/include-rules.txt");
      } else if (!reach.count(to)) {
        faults.push_back(path + ":" + std::to_string(line) + ": " + area + " may not include \"" + target +
                         "\" (" + to + "); the rules let " + area + " reach only what its line lists");
      }
    }
  }
  return faults;
}

const char* kFixtureRules = R"(
platform/base
platform/kernel   platform/base
common            platform/kernel
data              common
net               common
engine/screens    data net
tests             *
)";

TEST(IncludeRules, AWrongIncludeIsNamedWithItsPlaceAndRule) {
  const Rules rules = ParseRules(kFixtureRules);
  std::map<std::string, std::string> tree = {
      {"platform/base/Types.h", "#pragma once\n"},
      {"platform/kernel/File.h", "#include \"platform/base/Types.h\"\n"},
      {"common/CstrBuf.h", "#include \"platform/kernel/File.h\"\n#include <string>\n"},
      {"data/Db.h", "#include \"common/CstrBuf.h\"\n#include \"Local.h\"\n"},
      {"data/Local.h", "#pragma once\n"},
      {"net/Link.h", "// net is beside data, not above it\n\n#include \"data/Db.h\"\n"},
      {"engine/screens/Prompt.h", "#include \"net/Link.h\"\n#include \"platform/base/Types.h\"\n"},
      {"tests/any.cpp", "#include \"engine/screens/Prompt.h\"\n"},
  };
  EXPECT_EQ(Check(rules, tree),
            std::vector<std::string>{"net/Link.h:3: net may not include \"data/Db.h\" (data); the rules let net "
                                     "reach only what its line lists"});

  // Downward includes pass, however far down (engine/screens -> platform/base).
  tree["net/Link.h"] = "#include \"common/CstrBuf.h\"\n";
  EXPECT_TRUE(Check(rules, tree).empty()) << Joined(Check(rules, tree));

  // A folder no rule covers, and a table that names an unknown area, are faults too.
  tree["client/Main.cpp"] = "\n";
  auto faults = Check(ParseRules(std::string(kFixtureRules) + "mdm common cnc\n"), tree);
  ASSERT_EQ(faults.size(), 2u) << Joined(faults);
  EXPECT_EQ(faults[0], "mdm lists cnc, which has no rule");
  EXPECT_EQ(faults[1], "client/Main.cpp: no rule in tools/include-rules.txt covers this folder");
}

TEST(IncludeRules, TheTreeObeysTheTable) {
  const fs::path root = VEXLO_SOURCE_DIR;
  const Rules rules = ParseRules(housetest::ReadFile(root / "tools" / "include-rules.txt"));
  const std::map<std::string, std::string> tree = housetest::SourceTree(root);
  ASSERT_GT(tree.size(), 100u) << "the source tree was not found at " << root;
  auto faults = Check(rules, tree);
  EXPECT_TRUE(faults.empty()) << Joined(faults);
}

}  // namespace
