// The GPS and picture services' request readers over arbitrary bytes: the
// GPS op and flag, and camera records of any op and parameter block (the
// native camera off, so a picture request answers at once). Nothing may
// crash, read past the request or hang; every reply must be readable.
#include <cstddef>
#include <cstdint>

#include "client/shell/CdevCamera.h"
#include "client/shell/CdevGps.h"

namespace {

// Reads each reply to its end.
class ReadingServices : public IappServiceHost {
 public:
  void SendReplyArray(BYTE, SAFEARRAY* bytes, bool) override {
    CbyteBuf reply;
    if (bytes) reply.WriteSafeArrayBytes(bytes);
    for (LONG i = 0; i < reply.GetLength(); ++i) sum = static_cast<BYTE>(sum + reply.GetBuffer()[i]);
  }
  void SendInputText(const WCHAR*) override {}
  volatile BYTE sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ReadingServices services;
  CbyteBuf request;
  request.SetData(data, static_cast<LONG>(size));
  request.SetReadPos(0);
  CdevGps gps;
  CbyteBuf reply;
  gps.Execute(reply, request);
  for (LONG i = 0; i < reply.GetLength(); ++i) services.sum = static_cast<BYTE>(services.sum + reply.GetBuffer()[i]);
  request.SetReadPos(0);
  CdevCamera camera(&services, nullptr, [] { return false; });
  camera.Execute(request);
  return 0;
}
