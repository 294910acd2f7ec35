// The client's screen-command interpreter over arbitrary bytes: every input
// runs on a fresh client with its windows that first shows a good screen and
// then the hostile definitions of the newer controls; the input is split into
// packets at each 0xFE byte and drawn after each. Then every command of the
// stream in turn reads the input as its fields, and the main frame takes the
// input as a typed-text WM_COPYDATA record. Nothing may crash, hang or read
// past the data.
#include <cstddef>
#include <cstdint>

#include "client/shell/CappClient.h"
#include "client/shell/CappWindows.h"
#include "fuzz/FuzzRoot.h"
#include "interfaces/ScreenWire.h"
#include "platform/ui/Backend.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/client/controls/HostileScreens.h"
#include "tests/client/shell/ClientTestUtil.h"

// The refused programs and the boxes log their errors: into a device root of
// this program's own, never the developer's.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzroot::UseTemporaryRoot("client_interpreter");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    vx::uitest::UseOffscreen();
    return true;
  }();
  (void)once;
  // Enough answers for the message box of too many packet errors.
  vx::uitest::AnswerMessageBoxes(std::vector<int>(8, 1));
  // The sounds the commands and boxes make are recorded by the off-screen
  // backend: each input starts with an empty record, so memory stays flat.
  vx::ui::TakeSoundLog();
  clienttest::RecordingShell shell;
  CappClient client(&shell);
  // Command 'b' starts the program it names: none that the input names is
  // started here, the refusal takes the logged road.
  client.SetProgramStarter([](const WCHAR*, LONG) -> DWORD { return ERROR_ACCESS_DENIED; });
  if (!client.CreateWindows(240, 320)) return 0;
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
  // Each command with the input as its fields: no command is left to chance.
  using namespace ScreenWire;
  static const BYTE kCommands[] = {
      kCmdPacket,       kCmdBuild,          kCmdUpdate,     kCmdDisplayMode,  kCmdFocus,      kCmdScreenEnd,
      kCmdRowIndex,     kCmdListWindow,     kCmdMessageBox, kCmdStatus,       kCmdBeep,       kCmdClearToEol,
      kCmdClearToEnd,   kCmdClearScreen,    kCmdScreenText, kCmdScreenBox,    kCmdMobileTarget, kCmdSwitchToMobile,
      kCmdScanner,      kCmdPlaySound,      kCmdRunProgram, kCmdBarSetButton, kCmdBarClear,   kCmdBarRemove,
      kCmdBarShow,      kCmdConversion,     kCmdKeyboard,   kCmdSelectPanel,  kCmdListPanels, kCmdReportPanel,
      kCmdSession,      kCmdEscape,
  };
  for (BYTE command : kCommands) {
    client.AppendInput(&command, 1);
    client.AppendInput(data, static_cast<LONG>(size));
    client.ProcessScreenCommands();
    vx::uitest::RunUntilIdle();
  }
  // Typed text from another program: type byte, head and text, in place.
  COPYDATASTRUCT cds{};
  cds.dwData = kCopyDataText;
  cds.cbData = static_cast<DWORD>(size);
  cds.lpData = const_cast<uint8_t*>(data);
  SendMessageW(client.GetMainWindow(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
  vx::uitest::RunUntilIdle();
  client.DestroyWindows();
  vx::uitest::TakeMessageBoxes();
  return 0;
}
