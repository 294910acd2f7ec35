// A management session's decoders over hostile bytes: the first half goes to
// the handshake parser as the server's hello would arrive, the second as the
// records of a received item. No input may crash, hang or write outside the
// transfer folder and the device's own folders. Requests (type 11) are turned
// into a skipped type: each would load the device-management library.
#include <cstdint>
#include <vector>

#include "cnc/CcncSession.h"
#include "fuzz/FuzzRoot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool rooted = [] {
    fuzzroot::UseTemporaryRoot("cnc-session");
    return true;
  }();
  (void)rooted;
  const size_t half = size / 2;
  {
    CcncSession session;
    session.SetState(CsktBase::kStateHandshake);
    for (size_t at = 0; at < half;) {
      const LONG taken = session.Feed(data + at, static_cast<LONG>(half - at));
      if (taken <= 0) break;
      at += static_cast<size_t>(taken);
    }
  }
  std::vector<BYTE> records(data + half, data + size);
  for (BYTE& b : records)
    if (b == CcncSession::kRecordRequest) b = 0x8B;
  CcncSession session;
  session.OnRecord(records.data(), static_cast<LONG>(records.size()));
  return 0;
}
