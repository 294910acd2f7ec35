// The records that carry window messages between programs, over hostile bytes:
// the input is decoded both as a request and as a reply. What decodes must
// encode back to the very same bytes; nothing may be read outside the input.
#include <cstdint>
#include <vector>

#include "platform/window/WindowWire.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace wire = vx::win::wire;
  // A copy of exactly the input's size, so a stray read is caught.
  std::vector<uint8_t> bytes(data, data + size);
  wire::Request req;
  if (wire::DecodeRequest(bytes.data(), bytes.size(), &req)) {
    Check(req.data.size() <= wire::kMaxData);
    Check(wire::EncodeRequest(req) == bytes);
  }
  wire::Reply rep;
  if (wire::DecodeReply(bytes.data(), bytes.size(), &rep)) {
    Check(rep.title.size() <= wire::kMaxText && rep.className.size() <= wire::kMaxText);
    Check(wire::EncodeReply(rep) == bytes);
  }
  return 0;
}
