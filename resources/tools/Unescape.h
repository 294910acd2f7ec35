// The escapes of the build-time generators' text sources: \\ \t \r \n and \xHH.
#pragma once

#include <string>

namespace vexlo_gen {

// Writes the text with its escapes resolved to out; false with a message in
// error when an escape is unknown or cut short.
inline bool Unescape(const std::string& s, std::string& out, std::string& error) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i >= s.size()) {
      error = "a backslash ends the text";
      return false;
    }
    switch (s[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 'x': {
        std::string hex = i + 2 < s.size() ? s.substr(i + 1, 2) : std::string();
        if (hex.size() != 2 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
          error = "\\x needs two hexadecimal digits";
          return false;
        }
        out += static_cast<char>(std::stoi(hex, nullptr, 16));
        i += 2;
        break;
      }
      default:
        error = std::string("unknown escape \\") + s[i];
        return false;
    }
  }
  return true;
}

}  // namespace vexlo_gen
