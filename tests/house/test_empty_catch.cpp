// No failure is swallowed whole: a catch whose body is empty (or holds only
// comments) loses the reason of what it caught. common/Check.h is the one
// place that turns "catch everything" into a result; everywhere else a catch
// says what became of the failure. A broken rule fails here with file and line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/house/HouseFiles.h"

namespace fs = std::filesystem;

namespace {

// 1'000: a quote between digits is no character literal.
bool DigitSeparator(const std::string& text, size_t i) {
  return i > 0 && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i - 1])) &&
         std::isalnum(static_cast<unsigned char>(text[i + 1]));
}

// The text with comments, string and character literals blanked (newlines
// kept, so line numbers hold): what is left is code alone.
std::string CodeOnly(const std::string& text) {
  std::string out = text;
  auto blank = [&](size_t from, size_t to) {
    for (size_t i = from; i < to && i < out.size(); ++i)
      if (out[i] != '\n') out[i] = ' ';
  };
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "//") == 0) {
      size_t end = text.find('\n', i);
      end = end == std::string::npos ? text.size() : end;
      blank(i, end);
      i = end;
    } else if (text.compare(i, 2, "/*") == 0) {
      size_t end = text.find("*/", i + 2);
      end = end == std::string::npos ? text.size() : end + 2;
      blank(i, end);
      i = end;
    } else if (text[i] == 'R' && i + 1 < text.size() && text[i + 1] == '"') {
      size_t open = text.find('(', i + 2);
      if (open == std::string::npos) break;
      const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
      size_t end = text.find(close, open);
      end = end == std::string::npos ? text.size() : end + close.size();
      blank(i + 1, end);
      i = end;
    } else if (text[i] == '"' || (text[i] == '\'' && !DigitSeparator(text, i))) {
      const char quote = text[i];
      size_t j = i + 1;
      while (j < text.size() && text[j] != quote && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
      blank(i + 1, j);
      i = j + 1;
    } else {
      ++i;
    }
  }
  return out;
}

// "line N" of each catch whose body is only blanks once comments are gone.
std::vector<int> EmptyCatches(const std::string& text) {
  const std::string code = CodeOnly(text);
  std::vector<int> lines;
  for (size_t at = code.find("catch"); at != std::string::npos; at = code.find("catch", at + 5)) {
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(code[at - 1])) || code[at - 1] == '_')) continue;
    size_t p = code.find_first_not_of(" \t\n", at + 5);
    if (p == std::string::npos || code[p] != '(') continue;
    int depth = 0;
    for (; p < code.size(); ++p) {
      if (code[p] == '(') ++depth;
      if (code[p] == ')' && --depth == 0) break;
    }
    p = code.find_first_not_of(" \t\n", p + 1);
    if (p == std::string::npos || code[p] != '{') continue;
    size_t q = code.find_first_not_of(" \t\n", p + 1);
    if (q != std::string::npos && code[q] == '}')
      lines.push_back(static_cast<int>(std::count(code.begin(), code.begin() + static_cast<long>(at), '\n')) + 1);
  }
  return lines;
}

const fs::path kRoot = VEXLO_SOURCE_DIR;
const fs::path kFixtures = kRoot / "tests" / "house" / "catchfixture";

TEST(EmptyCatch, TheRuleNamesACatchThatKeepsNothing) {
  EXPECT_EQ(EmptyCatches(housetest::ReadFile(kFixtures / "EmptyCatch.cpp")), (std::vector<int>{7, 14}));
  EXPECT_EQ(EmptyCatches(housetest::ReadFile(kFixtures / "KeptCatch.cpp")), std::vector<int>{});
}

// A catch quoted in a comment or a text is no catch. The quotes are put
// together here, so that no source of the tree spells one out.
TEST(EmptyCatch, CatchesQuotedInCommentsAndTextsDoNotCount) {
  const std::string quoted = std::string("catch (...) {") + "}";
  const std::string code = "// " + quoted + "\n/* " + quoted + " */\nconst char* a = \"" + quoted +
                           "\";\nconst char* b = R\"(" + quoted + ")\";\nchar c = '{';\n";
  EXPECT_EQ(EmptyCatches(code), std::vector<int>{});
  EXPECT_EQ(EmptyCatches(code + quoted + "\n"), std::vector<int>{6});  // the same text as code counts
}

TEST(EmptyCatch, NoSourceOfTheTreeSwallowsAFailure) {
  const std::map<std::string, std::string> tree = housetest::SourceTree(kRoot, {kFixtures});
  ASSERT_GT(tree.size(), 100u) << "the source tree was not found at " << kRoot;
  std::string faults;
  for (auto& [path, text] : tree) {
    if (path == "common/Check.h") continue;  // the one home of "catch everything"
    for (int line : EmptyCatches(text))
      faults += path + ":" + std::to_string(line) + ": an empty catch loses the failure's reason; keep it (vx::Guard, "
                "vx::KeepCaught) or log it (vx::LogCaught)\n";
  }
  EXPECT_TRUE(faults.empty()) << faults;
}

}  // namespace
