// A failure swallowed whole: the rule names both catches.
#include <string>

void Quiet(std::u16string& text) {
  try {
    text += u"}";  // a brace in a string is no body
  } catch (...) {
  }
}

void Commented() {
  try {
    Quiet(*new std::u16string);
  } catch (const std::exception&) { /* nothing to do */
    // still nothing
  }
}
