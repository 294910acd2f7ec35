// The parameter blob a connector hands back to an embedded procedure call:
// bytes from a library outside the engine, read by their record structure.
#include <cstddef>
#include <cstdint>

#include "engine/script/classes/CvbaEmbedTree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::pair<int, std::u16string>> scalars;
  bool ok = CvbaParamTree::ReadReply(data, size, scalars);
  // A refused blob hands back nothing.
  if (!ok && !scalars.empty()) __builtin_trap();
  return 0;
}
