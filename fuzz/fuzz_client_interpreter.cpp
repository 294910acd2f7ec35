// The client's screen-command interpreter over arbitrary bytes: every input
// runs on a fresh client that first shows a good screen and then the hostile
// definitions of the newer controls; the input is split into packets at each
// 0xFE byte and drawn after each; nothing may crash, hang or read past the
// data.
#include <cstddef>
#include <cstdint>

#include "client/shell/CappClient.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/client/controls/HostileScreens.h"
#include "tests/client/shell/ClientTestUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    vx::uitest::UseOffscreen();
    return true;
  }();
  (void)once;
  // Enough answers for the message box of too many packet errors.
  vx::uitest::AnswerMessageBoxes(std::vector<int>(8, 1));
  clienttest::RecordingShell shell;
  CappClient client(&shell);
  clienttest::Feed(client, clienttest::LoginScreen());
  // The new controls' hostile definitions first, each drawn, so that the
  // input's commands then meet whatever they left.
  for (const hostile::Screen& screen : hostile::Screens()) {
    clienttest::Feed(client, screen.packet);
    vx::uitest::RunUntilIdle();
  }
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == 0xFE) {
      client.AppendInput(data + start, static_cast<LONG>(i - start));
      client.ProcessScreenCommands();
      // What was read is drawn too: the message box, the list window and
      // the controls paint from the record's texts, counts and sizes.
      vx::uitest::RunUntilIdle();
      start = i + 1;
    }
  }
  vx::uitest::TakeMessageBoxes();
  return 0;
}
