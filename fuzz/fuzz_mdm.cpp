// Management requests over hostile bytes, through the session's dispatcher as
// Execute runs it: no read may leave the request, every known command leaves
// exactly one reply that starts with its command byte, and the session holds
// nothing afterwards. Commands that wait on the clock or start programs (7
// and 9) are left to the tests.
#include <cstdint>

#include "fuzz/FuzzRoot.h"
#include "mdm/CmdmSession.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzroot::UseTemporaryRoot("mdm");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size && (data[0] == mdm::kInstallBdf || data[0] == mdm::kStartDebugClient)) return 0;
  static CmdmSession session;
  CbyteBuf request;
  if (size) request.AttachBuffer(const_cast<uint8_t*>(data), static_cast<LONG>(size), static_cast<LONG>(size));
  SAFEARRAY* reply = nullptr;
  session.Dispatch(request, &reply);
  if (reply) {
    CbyteBuf bytes;
    bytes.AttachSafeArray(reply);
    if (bytes.GetLength() < 2 || bytes.ByteAt(0) != data[0]) __builtin_trap();
    bytes.Detach();
    SafeArrayDestroy(reply);
  }
  if (!session.HoldsNothing()) __builtin_trap();
  return 0;
}
