// Hostile bytes through the engine object's input road: the client's records
// go into the inbox with SendData, the engine fetches them through its host
// road and demultiplexes the entries by channel, and the main loop decodes
// and checks the input records of channel 0; the same bytes also arrive as a
// record copied by another program. The first byte picks the client kind
// (bit 0: length blocks instead of bare bytes) and, with a high nibble of 3,
// the default login form (a form and two text boxes, focus on prompt 1) shown
// on screen sequence 0, else a form-less prompt count of the high nibble;
// then records of channel, 2-byte length and bytes follow, the length cut to
// what is left. The seeds hold well-formed input records for the login form,
// so mutations reach the dispatcher, the prompts and the focus moves.
#include <cstdint>
#include <vector>

#include "engine/runtime/CmClient.h"
#include "engine/runtime/CmEnvironment.h"
#include "engine/runtime/ioMC.h"

namespace {

SAFEARRAY* ArrayOf(const uint8_t* p, size_t n) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(n));
  void* d = nullptr;
  if (a && n && SUCCEEDED(SafeArrayAccessData(a, &d))) {
    std::copy(p, p + n, static_cast<uint8_t*>(d));
    SafeArrayUnaccessData(a);
  }
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto engine = vx::ComPtr<ioMC>::Adopt(new ioMC());
  CmEnvironment& env = engine->Environment();
  env.m_pHost = static_cast<IioMC*>(engine.Get());
  env.m_nClientKind = (data[0] & 1) ? kClientVoice : kClientGraphic;
  env.m_nPromptCount = data[0] >> 4;
  size_t pos = 1;
  while (pos + 3 <= size) {
    LONG channel = data[pos] == 0xFF ? -1 : data[pos];  // 0xFF tries a channel out of range
    size_t n = static_cast<size_t>(data[pos + 1]) << 8 | data[pos + 2];
    pos += 3;
    if (n > size - pos) n = size - pos;
    SAFEARRAY* a = ArrayOf(data + pos, n);
    VARIANT_BOOL ok = VARIANT_FALSE;
    engine->SendData(channel, &a, &ok);
    SafeArrayDestroy(a);
    pos += n;
  }
  env.ProcessReceived(true);
  env.m_pClient = std::make_unique<CmClient>(&env);
  env.m_bAppInitialised = true;
  env.m_bAppActive = true;
  PostQuitMessage(0);  // see below: no modal wait outlives the input
  if ((data[0] >> 4) == 3) {
    env.m_pForms = std::make_unique<CmForms>(&env);
    if (env.m_pForms->LoadForm(u"VxLogin")) {
      CbyteBuf input;
      input.AssignBuf(env.m_ClientInput);
      env.m_ClientInput.Empty();
      env.OpenForm();
      // The inputs carry screen sequence 0.
      while (env.ScreenState().Sequence() != 0) env.ScreenState().NextSequence();
      env.m_pClient->Run();  // the first packet, then the queued input
      env.m_ClientInput.AssignBuf(input);
    }
  }
  env.m_pClient->Run();
  // A message box or pick list the input brought up waits for a user nobody
  // plays here; the quit message that is left queued ends every such wait.
  MSG quit;
  while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  // The whole input again, as the raw received-data buffer and as a copied record.
  env.m_Received.SetData(data + 1, static_cast<LONG>(size - 1));
  env.ProcessReceived(false);
  std::vector<uint8_t> copy(data + 1, data + size);
  env.m_ScriptHost.QueueCopyData(81, copy.data(), static_cast<DWORD>(copy.size()));
  env.m_pClient.reset();
  env.m_pHost.Reset();
  return 0;
}
