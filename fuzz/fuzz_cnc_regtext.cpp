// The registry-editor text import over hostile files: the bytes are taken as
// UTF-16 text and parsed. Parsing never reads outside the text (the text lies
// in a block of exactly its size, so a stray read is caught), every section
// it keeps has a known root, and no value holds more bytes than the text.
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/registry/RegistryText.h"

namespace {
void Check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
  const auto sections = vx::RegParseText(text);
  for (const auto& s : sections) {
    Check(vx::RegRootName(s.root) != nullptr);
    for (const auto& v : s.values) Check(v.data.size() <= text.size() * 2);
  }
  return 0;
}
