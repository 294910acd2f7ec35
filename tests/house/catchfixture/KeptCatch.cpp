// The same failure with its reason kept: the rule passes this file.
#include <string>

#include "common/Check.h"

void Quiet(std::u16string& text) {
  try {
    text += u"}";
  } catch (...) {
    vx::LogCaught(u"Quiet");
  }
}
