// Hostile replies of the client on the device request channels: the inbox
// entries are demultiplexed to two hosted-object proxies (channel 3: events
// and replies by slot) and the Device object (4, 5, 7, 11); the Device's
// readers of status and position replies read the same bytes. The first byte
// picks the reply code the Device waits for; then entries of channel, 2-byte
// length and bytes follow, the length cut to what is left.
#include <cstdint>

#include "engine/runtime/CmEnvironment.h"
#include "engine/runtime/ioMC.h"
#include "engine/script/classes/CvbaDevice.h"
#include "engine/script/classes/CvbaDeviceObject.h"
#include "fuzz/FuzzRoot.h"

namespace {

SAFEARRAY* ArrayOf(const uint8_t* p, size_t n) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(n));
  if (a && n) std::copy(p, p + n, static_cast<uint8_t*>(a->pvData));
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzroot::UseTemporaryRoot("device_replies");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto engine = vx::ComPtr<ioMC>::Adopt(new ioMC());
  CmEnvironment& env = engine->Environment();
  env.m_pHost = static_cast<IioMC*>(engine.Get());
  auto device = vx::ComPtr<CvbaDevice>::Adopt(new CvbaDevice());
  device->Attach(&env);
  vx::ComPtr<CvbaDeviceObject> hosted[2] = {vx::ComPtr<CvbaDeviceObject>::Adopt(new CvbaDeviceObject()),
                                            vx::ComPtr<CvbaDeviceObject>::Adopt(new CvbaDeviceObject())};
  for (auto& h : hosted) {
    h->Attach(&env);
    env.TakeHostedSlot(h.Get());
  }
  size_t pos = 1;
  while (pos + 3 <= size) {
    const LONG channel = data[pos];
    size_t n = static_cast<size_t>(data[pos + 1]) << 8 | data[pos + 2];
    pos += 3;
    if (n > size - pos) n = size - pos;
    SAFEARRAY* a = ArrayOf(data + pos, n);
    VARIANT_BOOL ok = VARIANT_FALSE;
    engine->SendData(channel, &a, &ok);
    SafeArrayDestroy(a);
    // The same bytes through the Device's readers.
    CbyteBuf reply, block;
    reply.SetData(data + pos, static_cast<LONG>(n));
    std::u16string problem;
    LONG kind = 0;
    if (CvbaDevice::ParseStatusReply(reply, data[0], block, problem, kind)) block.ReadString(u"");
    VARIANT values[5];
    for (VARIANT& v : values) VariantInit(&v);
    int count = 0;
    CvbaDevice::ParseGpsReply(reply, values, count);
    for (VARIANT& v : values) VariantClear(&v);
    pos += n;
  }
  env.ProcessReceived(true);
  env.m_HostedObjects.clear();
  device->Attach(nullptr);
  env.m_pHost.Reset();
  return 0;
}
