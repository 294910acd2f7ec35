// The dispatchers listed in tools/dispatchers.txt dispatch on names only: a
// case label that holds a number or character literal is a raw code and fails
// here with the file, the line and the label. A listed function that cannot
// be found fails too, so that a rename cannot drop it from the rule unseen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/house/HouseFiles.h"

namespace fs = std::filesystem;
using housetest::Joined;
using housetest::ReadFile;

namespace {

struct Dispatcher {
  int line = 0;  // in the list
  std::string file, function;
};

struct List {
  std::vector<Dispatcher> entries;
  std::vector<std::string> problems;  // faults of the list itself
};

List ParseList(const std::string& text) {
  List list;
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    Dispatcher d;
    std::string extra;
    if (!(words >> d.file)) continue;
    if (!(words >> d.function) || (words >> extra)) {
      list.problems.push_back("line " + std::to_string(number) + ": want a file and a function");
      continue;
    }
    d.line = number;
    list.entries.push_back(d);
  }
  return list;
}

bool IdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The text with comments blanked and the insides of string and character
// literals blanked (their quotes stay), newlines kept: what is left is code,
// whose braces and words can be counted without being fooled.
std::string Masked(const std::string& text) {
  std::string out = text;
  const size_t n = text.size();
  auto blank = [&](size_t from, size_t to) {
    for (size_t i = from; i < to && i < n; ++i)
      if (out[i] != '\n') out[i] = ' ';
  };
  size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      size_t end = text.find('\n', i);
      if (end == std::string::npos) end = n;
      blank(i, end);
      i = end;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      size_t end = text.find("*/", i + 2);
      end = end == std::string::npos ? n : end + 2;
      blank(i, end);
      i = end;
    } else if (c == '"' || c == '\'') {
      // A raw string: R"delim( ... )delim", R with its encoding prefix.
      size_t start = i;
      while (start > 0 && IdentChar(text[start - 1])) --start;
      const std::string prefix = text.substr(start, i - start);
      if (c == '"' && (prefix == "R" || prefix == "uR" || prefix == "UR" || prefix == "LR" || prefix == "u8R")) {
        const size_t open = text.find('(', i + 1);
        if (open == std::string::npos) break;
        const std::string close = ")" + text.substr(i + 1, open - i - 1) + "\"";
        size_t end = text.find(close, open + 1);
        end = end == std::string::npos ? n : end + close.size();
        blank(i + 1, end - 1);
        i = end;
        continue;
      }
      // A quote inside a number (1'000) separates digits.
      if (c == '\'' && start < i && std::isdigit(static_cast<unsigned char>(text[start]))) {
        ++i;
        continue;
      }
      size_t j = i + 1;
      while (j < n && text[j] != c && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
      blank(i + 1, j);
      i = j + 1;
    } else {
      ++i;
    }
  }
  return out;
}

int LineAt(const std::string& text, size_t pos) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(pos), '\n'));
}

// The position of the brace that closes the one at `open` (npos when none).
size_t MatchingBrace(const std::string& code, size_t open) {
  int depth = 0;
  for (size_t i = open; i < code.size(); ++i) {
    if (code[i] == '{') ++depth;
    if (code[i] == '}' && --depth == 0) return i;
  }
  return std::string::npos;
}

// The bodies ([open brace, close brace]) of every definition of `function`
// in the masked code: "Class::Name" also under an alias the file declares
// ("using S = Class;"), a plain name as it stands.
std::vector<std::pair<size_t, size_t>> Bodies(const std::string& code, const std::string& function) {
  std::vector<std::string> qualifiers;
  std::string name = function;
  if (auto colons = function.rfind("::"); colons != std::string::npos) {
    const std::string owner = function.substr(0, colons);
    name = function.substr(colons + 2);
    qualifiers.push_back(owner);
    const std::regex alias("\\busing\\s+(\\w+)\\s*=\\s*" + owner + "\\s*;");
    for (auto it = std::sregex_iterator(code.begin(), code.end(), alias); it != std::sregex_iterator(); ++it)
      qualifiers.push_back((*it)[1]);
  }
  std::string pattern = "\\b" + name + "\\s*\\(";
  if (!qualifiers.empty()) {
    std::string any;
    for (auto& q : qualifiers) any += (any.empty() ? "" : "|") + q;
    pattern = "(?:^|[^\\w:])(?:" + any + ")\\s*::\\s*" + name + "\\s*\\(";
  }
  std::vector<std::pair<size_t, size_t>> bodies;
  const std::regex head(pattern);
  for (auto it = std::sregex_iterator(code.begin(), code.end(), head); it != std::sregex_iterator(); ++it) {
    // Past the parameter list, a body begins with the first brace; a call or a
    // declaration meets ';' or another separator first.
    size_t i = static_cast<size_t>(it->position() + it->length()), depth = 1;
    while (i < code.size() && depth > 0) {
      if (code[i] == '(') ++depth;
      if (code[i] == ')') --depth;
      ++i;
    }
    while (i < code.size() && code[i] != '{' && code[i] != ';' && code[i] != '}' && code[i] != ',' && code[i] != ')' &&
           code[i] != '=')
      ++i;
    if (i >= code.size() || code[i] != '{') continue;
    const size_t close = MatchingBrace(code, i);
    if (close != std::string::npos) bodies.emplace_back(i, close);
  }
  return bodies;
}

// True when the label holds a number or a character literal.
bool RawLabel(const std::string& label) {
  for (size_t i = 0; i < label.size(); ++i) {
    const bool start = i == 0 || !IdentChar(label[i - 1]);
    if (label[i] == '\'' || (start && std::isdigit(static_cast<unsigned char>(label[i])))) return true;
  }
  return false;
}

std::string Trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\n");
  const size_t b = s.find_last_not_of(" \t\n");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The faults of one listed dispatcher in its file's text.
std::vector<std::string> CheckDispatcher(const Dispatcher& d, const std::string& text) {
  std::vector<std::string> faults;
  const std::string code = Masked(text);
  const auto bodies = Bodies(code, d.function);
  if (bodies.empty())
    faults.push_back(d.file + ": " + d.function + " is not defined there (tools/dispatchers.txt line " +
                     std::to_string(d.line) + ")");
  const std::regex caseWord("\\bcase\\b");
  for (auto [open, close] : bodies) {
    auto begin = code.begin() + static_cast<long>(open), end = code.begin() + static_cast<long>(close);
    for (auto it = std::sregex_iterator(begin, end, caseWord); it != std::sregex_iterator(); ++it) {
      const size_t from = static_cast<size_t>(it->position()) + open + 4;
      // The label ends at the first ':' that is not half of "::".
      size_t to = from;
      while (to < close && !(code[to] == ':' && code[to + 1] != ':' && code[to - 1] != ':')) ++to;
      const std::string label = Trimmed(text.substr(from, to - from));
      if (RawLabel(code.substr(from, to - from)))
        faults.push_back(d.file + ":" + std::to_string(LineAt(text, from)) + ": " + d.function + ": case " + label +
                         " is a raw code; give it a name");
    }
  }
  return faults;
}

std::vector<std::string> CheckList(const List& list, const fs::path& root) {
  std::vector<std::string> faults = list.problems;
  for (const Dispatcher& d : list.entries) {
    if (!fs::is_regular_file(root / d.file)) {
      faults.push_back(d.file + ": no such file (tools/dispatchers.txt line " + std::to_string(d.line) + ")");
      continue;
    }
    for (auto& f : CheckDispatcher(d, ReadFile(root / d.file))) faults.push_back(f);
  }
  return faults;
}

const char* kFixture = "tests/house/dispatchfixture/Dispatch.cpp";

TEST(Dispatchers, RawCodesAndMissingFunctionsAreNamedWithTheirPlace) {
  const std::string list = std::string("# fixture\n") + kFixture + "  Fixture::Named\n" + kFixture +
                           "  Fixture::Raw\n" + kFixture + "  Fixture::Aliased  # under its alias\n" + kFixture +
                           "  Fixture::Renamed\n" + "tests/house/none.cpp  X::Y\n" + "only-a-file.cpp\n";
  const auto faults = CheckList(ParseList(list), VEXLO_SOURCE_DIR);
  const std::string f = kFixture;
  EXPECT_EQ(faults, (std::vector<std::string>{
                        "line 7: want a file and a function",
                        f + ":44: Fixture::Raw: case 3 is a raw code; give it a name",
                        f + ":45: Fixture::Raw: case 0x2F is a raw code; give it a name",
                        f + ":46: Fixture::Raw: case 'A' is a raw code; give it a name",
                        f + ":47: Fixture::Raw: case kWrite + 1 is a raw code; give it a name",
                        f + ": Fixture::Renamed is not defined there (tools/dispatchers.txt line 5)",
                        "tests/house/none.cpp: no such file (tools/dispatchers.txt line 6)",
                    }))
      << Joined(faults);
}

TEST(Dispatchers, CommentsStringsAndRawStringsAreNotCode) {
  // Braces in a character literal, a comment, a string with an escaped quote,
  // a block comment and a raw string are blanked; a digit separator is code.
  const std::string masked = Masked("a('{'); // }\nb(\"}\\\"}\"); /* { */ c(R\"x(})\")x\"); d(1'000);\n");
  EXPECT_EQ(masked, "a(' ');     \nb(\"    \");         c(R\"       \"); d(1'000);\n");
}

TEST(Dispatchers, TheListedDispatchersUseNames) {
  const fs::path root = VEXLO_SOURCE_DIR;
  const List list = ParseList(ReadFile(root / "tools" / "dispatchers.txt"));
  ASSERT_FALSE(list.entries.empty()) << "tools/dispatchers.txt was not found under " << root;
  const auto faults = CheckList(list, root);
  EXPECT_TRUE(faults.empty()) << Joined(faults);
}

}  // namespace
