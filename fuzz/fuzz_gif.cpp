// The GIF decoder over hostile bytes. Input that begins like a GIF is decoded
// as it comes (a damaged version included); any other input is the body of a
// GIF89a file, so that mutations spent on the signature still reach the
// decoder. A refusal leaves no picture; a picture
// has as many pixels as its size says, each either opaque or clear (a GIF
// has no partial transparency), and fits the pixel bound every format keeps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gdi/Gdi.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void DecodeOnce(const std::vector<BYTE>& bytes) {
  vx::Image img;
  if (!vx::DecodeImage(bytes.data(), bytes.size(), img)) {
    Check(img.width == 0 && img.height == 0 && img.pixels.empty());
    return;
  }
  Check(img.width > 0 && img.height > 0);
  Check(static_cast<unsigned long long>(img.width) * img.height <= (1ull << 26));
  Check(img.pixels.size() == static_cast<size_t>(img.width) * img.height);
  for (uint32_t p : img.pixels) Check((p >> 24) == 0 || (p >> 24) == 0xFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the given bytes in a block of their own, so a stray read is caught.
  std::vector<BYTE> bytes(data, data + size);
  if (size >= 6 && std::memcmp(data, "GIF8", 4) == 0) {
    DecodeOnce(bytes);
    return 0;
  }
  // Anything else is the body of a GIF89a file.
  bytes.insert(bytes.begin(), {'G', 'I', 'F', '8', '9', 'a'});
  DecodeOnce(bytes);
  return 0;
}
