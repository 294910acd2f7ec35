// The file service's request reader over arbitrary bytes, in a temporary
// device root: records of any op, lengths and flags; nothing may crash, read
// past the request or hang.
#include <cstddef>
#include <cstdint>

#include "client/shell/CdevFileService.h"
#include "fuzz/FuzzRoot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    fuzzroot::UseTemporaryRoot("files");
    return true;
  }();
  (void)once;
  CbyteBuf request;
  request.SetData(data, static_cast<LONG>(size));
  request.SetReadPos(0);
  CdevFileService service;
  service.Execute(request);
  // The reply must be readable to its end.
  volatile BYTE sum = 0;
  CbyteBuf& reply = service.Reply();
  for (LONG i = 0; i < reply.GetLength(); ++i) sum = static_cast<BYTE>(sum + reply.GetBuffer()[i]);
  return 0;
}
