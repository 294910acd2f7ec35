// An upgrade session's decoders over hostile bytes: the first half goes to
// the handshake parser as the upgrade server's replies would arrive, the
// second as the records of a received item. No input may crash, hang, write
// a registry value outside the product's key or a file outside the transfer
// and install folders. Record 16 is turned into a skipped type: it waits
// three seconds on the clock. Every error box is answered at once.
#include <cstdint>
#include <vector>

#include "cnc/CcncUpgrade.h"
#include "fuzz/FuzzRoot.h"
#include "platform/ui/UiTestHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool rooted = [] {
    fuzzroot::UseTemporaryRoot("cnc-upgrade");
    vx::uitest::UseOffscreen();
    return true;
  }();
  (void)rooted;
  const size_t half = size / 2;
  {
    CcncUpgrade session;
    session.SetState(CsktBase::kStateHandshake);
    for (size_t at = 0; at < half;) {
      const LONG taken = session.Feed(data + at, static_cast<LONG>(half - at));
      if (taken <= 0) break;
      at += static_cast<size_t>(taken);
    }
  }
  std::vector<BYTE> bytes(data + half, data + size);
  for (BYTE& b : bytes)
    if (b == CcncUpgrade::kRecordClose) b = 0x90;
  vx::uitest::AnswerMessageBoxes(std::vector<int>(bytes.size() + 1, 1));
  {
    CcncUpgrade session;
    CbyteBuf item;
    if (!bytes.empty() && item.WriteRaw(bytes.data(), static_cast<LONG>(bytes.size()))) {
      item.SetReadPos(0);
      bool result = false, hadResult = false;
      session.RunRecords(item, result, hadResult);
    }
  }
  vx::uitest::TakeMessageBoxes();
  return 0;
}
