// Keyboard layouts come from stored texts the server can supply: any bytes
// must read, place and hit-test without fault.
//
// Input: the first byte picks the input mode and the keyboard size, the rest
// is the layout text as UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/ui/CuiKbdLayout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int mode = 2 + data[0] % 9;
  CuiKbdLayout layout;
  layout.ParseUtf8(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), mode);
  const int w = 240 + (data[0] >> 4) * 40;
  layout.Arrange(w, 80 + (data[0] & 15) * 10);
  for (int x = 0; x < w; x += 17) layout.KeyAt(x, x % 100);
  return 0;
}
