// Fuzz bytes read as UTF-16 text the way the device keeps it: little-endian
// units, an odd last byte dropped, NULs left out (they would end the text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzztext {

inline std::u16string Units(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t u = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (u != 0) text += u;
  }
  return text;
}

}  // namespace fuzztext
