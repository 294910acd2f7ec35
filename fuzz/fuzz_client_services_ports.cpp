// The serial port service's request reader over arbitrary bytes: every port
// number leads to /dev/null (it opens but is no terminal), time runs on a
// virtual clock that each pause advances, so opens, writes with any declared
// length, closes and refusals all run quickly; nothing may crash or read past
// the request.
#include <cstddef>
#include <cstdint>

#include "client/shell/CdevPortService.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/UiTestHarness.h"

namespace {

struct CountingHost : IappServiceHost {
  void SendReplyArray(BYTE, SAFEARRAY* bytes, bool) override { replies += bytes ? 1 : 0; }
  void SendInputText(const WCHAR*) override {}
  size_t replies = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    vx::uitest::UseOffscreen();
    vx::SetVirtualClock(true);
    return true;
  }();
  (void)once;
  CountingHost host;
  CdevPortService service(&host);
  for (int n = 0; n < 256; ++n) service.SetDevicePath(static_cast<BYTE>(n), "/dev/null");
  service.SetPause([](DWORD ms) { vx::AdvanceClock(ms); });
  CbyteBuf request;
  request.SetData(data, static_cast<LONG>(size));
  request.SetReadPos(0);
  service.Execute(request);
  service.Destroy();
  return 0;
}
