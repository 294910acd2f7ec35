// The same failures with their reason kept: the rule passes this file, and
// the catches quoted in comments and texts do not count.
// catch (...) {}
#include <string>

#include "common/Check.h"

const char* kText = "catch (...) {}";
const char* kRaw = R"(catch (...) { })";

void Quiet(std::u16string& text) {
  try {
    text += u"}";
  } catch (...) {
    vx::LogCaught(u"Quiet");
  }
}
