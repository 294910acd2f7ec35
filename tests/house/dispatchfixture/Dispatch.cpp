// Fixture of the dispatcher check: ordinary C++ around switches whose labels
// are names (Named, Aliased) and one whose labels are raw codes (Raw). It is
// compiled, so that what the check reads stays C++ a compiler takes.
#include <functional>
#include <string>

namespace dispatchfixture {

enum Code : int { kOpen = 1, kClose = 2, kRead = 3 };
constexpr int kWrite = 4;

struct Fixture {
  int Named(int code);
  int Raw(int code);
  int Aliased(int code);
};

using F = Fixture;

// Fixture::Raw(int code) { case 7: } in a comment is not the function.
int Fixture::Named(int code) {
  const std::string text = "} case 5: { \" }";  // braces and a label in a string
  const std::string raw = R"x(} case 6: ")" { )x";
  const char brace = '{';
  std::function<int(int)> inner = [&](int c) {
    switch (c) {
      case kRead: { return static_cast<int>(text.size()); }
      default: return brace == '{' ? 1 : 0;
    }
  };
  /* case 8: } */
  switch (code) {
    case kOpen:
    case kClose: return inner(code) + static_cast<int>(raw.size());
    case kWrite: return Raw(code);
    case static_cast<int>(Code::kRead): return 3;
    default: return 0;
  }
}

int Fixture::Raw(int code) {
  switch (code) {
    case kOpen: return 1;
    case 3: return 2;
    case 0x2F: return 3;
    case 'A': return 4;
    case kWrite + 1: return 5;
    default: return 0;
  }
}

int F::Aliased(int code) {
  switch (code) {
    case kClose: return 1;
    default: return 0;
  }
}

}  // namespace dispatchfixture
