// Hostile client input while a pick list, an input box or a message box is
// shown: the first byte picks the display mode (bits 0-1: 2 list, 3 input
// box, else message box) and the client kind (bit 2: terminal, which draws);
// the second byte is the length n of the list text that follows (each byte
// one character, so the item, value, sub-value and part marks 1 to 4 appear
// as they are), which also gives the message box its custom buttons; the
// rest is the client's input records, dispatched by the main loop against the
// shown object's counter (the seeds carry the counter 0 the objects start
// with), then the same bytes as characters and keys routed to the object.
#include <cstdint>

#include "engine/runtime/CmClient.h"
#include "engine/runtime/CmEnvironment.h"
#include "engine/runtime/ioMC.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  auto engine = vx::ComPtr<ioMC>::Adopt(new ioMC());
  CmEnvironment& env = engine->Environment();
  env.m_pHost = static_cast<IioMC*>(engine.Get());
  env.m_nClientKind = (data[0] & 4) ? kClientTerminal : kClientGraphic;
  env.m_nScreenWidth = 20;
  env.m_nScreenHeight = 16;
  env.m_pForms = std::make_unique<CmForms>(&env);
  env.m_pClient = std::make_unique<CmClient>(&env);
  env.m_bAppInitialised = true;
  env.m_bAppActive = true;
  size_t n = data[1];
  if (n > size - 2) n = size - 2;
  CstrBuf text;
  for (size_t i = 0; i < n; ++i) text.AppendChar(static_cast<WCHAR>(data[2 + i]));
  const int mode = data[0] & 3;
  env.m_nDisplayMode = mode == 2 ? CmMenu::kDisplayMode : mode == 3 ? CmInputBox::kDisplayMode : CmMsgBox::kDisplayMode;
  env.m_Menu.Load(text.GetText());
  env.m_MsgBox.Title();
  env.m_MsgBox.SetButtons(text.GetText());
  const uint8_t* input = data + 2 + n;
  const size_t left = size - 2 - n;
  env.m_ClientInput.WriteRaw(input, static_cast<LONG>(left));
  env.m_pClient->Run(true);
  for (size_t i = 0; i < left && env.m_nDisplayMode != 1; ++i) {
    if (input[i] & 0x80) {
      LONG key = 0x10000 + (input[i] & 0x7F) + 0x10;
      env.ProcessKey(key, (input[i] & 0x40) != 0, false);
    } else {
      WCHAR c = input[i];
      env.ProcessChar(c, 0);
    }
    env.Click(0, input[i] - 64, true, 0);
  }
  env.m_nDisplayMode = 1;
  env.m_pClient.reset();
  env.m_pHost.Reset();
  return 0;
}
