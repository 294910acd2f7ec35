// The discovery responder's decoder over hostile datagrams: any bytes of any
// length either build no answer, or (exactly for "Vexlo>CNC" with at most one
// byte more) an answer of the fixed shape whose fields read back whole.
#include <cstdint>
#include <cstring>

#include "cnc/CioDiscovery.h"

namespace {
void Check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CioDiscovery* responder = [] {
    auto* r = new CioDiscovery;
    r->SetHostName(u"fuzzhost");
    return r;
  }();
  CbyteBuf answer;
  const int length = static_cast<int>(size > 64 ? 64 : size);
  const bool answered = responder->BuildAnswer(data, length, u"A000-00000", answer);
  const bool request = length >= 9 && length <= 10 && std::memcmp(data, "Vexlo>CNC", 9) == 0;
  Check(answered == request);
  if (!answered) {
    Check(answer.GetLength() == 0);
    return 0;
  }
  Check(std::memcmp(answer.GetBuffer(), "CNC>Vexlo", 9) == 0);
  answer.Skip(9);
  Check(answer.ReadString(nullptr) != nullptr);
  answer.ReadShort();
  Check(answer.ReadString(nullptr) != nullptr);
  Check(answer.ReadString(nullptr) != nullptr);
  Check(answer.Remaining() == 0);
  return 0;
}
