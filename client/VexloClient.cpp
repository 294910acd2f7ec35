// VexloClient: the handheld client. It keeps a second copy from starting,
// brings up COM and the settings, replaces the node agent when an upgrade of
// it waits, hands control to the application shell and runs the UI thread's
// message loop. Without a display and with a session script
// (VEXLO_CLIENT_SCRIPT, screenshots into VEXLO_CLIENT_SHOTS) it plays that
// session on the off-screen backend and reports each screen; without a
// display, with a script or without, a box nobody can answer ends the run
// with its text and exit code 3.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "client/shell/CappHeadless.h"
#include "client/shell/CappShell.h"
#include "client/shell/CappStartup.h"
#include "client/shell/CappWindows.h"
#include "common/CmCommon.h"
#include "platform/base/Utf16.h"
#include "platform/com/Activation.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/Backend.h"
#include "platform/ui/UiTestHarness.h"
#include "platform/window/Reentry.h"

namespace {

std::u16string CommandLine(int argc, char** argv) {
  std::u16string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += u' ';
    text += Utf8ToUtf16(argv[i]);
  }
  return text;
}

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  // Started by a test under VEXLO_REENTRY: nested pumps get injected events.
  vx::reentry::StartFromEnvironment();
  CappCommandLine cl;
  CappStartup::ParseCommandLine(CommandLine(argc, argv).c_str(), cl);

  const char* script = std::getenv("VEXLO_CLIENT_SCRIPT");
  const bool headless = std::string(vx::ui::CurrentBackend().Name()) == "offscreen";
  auto runsAlready = [&]() {
    if (cl.ignoreGuid || !CappStartup::FindRunningClient()) return false;
    std::cout << "Vexlo Client runs already; it was brought to the front.\n";
    return true;
  };
  if (runsAlready()) return 0;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  g_Common.InitFolders(u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile", u"Client.ini");
  g_Common.InitLocale(0);
  // A running client's title is in the device's language, known only now: a
  // device in another language is looked at once more before anything runs.
  if (std::u16string(CappMainFrame::Title()) != u"Vexlo Client" && runsAlready()) {
    CoUninitialize();
    return 0;
  }
  CappStartup::UpdateNodeAgent(g_strInstallDir.GetBuffer());
  // Without a display the session runs on the off-screen backend on virtual
  // time: the script moves the clock on.
  if (headless) {
    // Each step's line shows as it happens.
    std::cout << std::unitbuf;
    vx::uitest::UseOffscreen();
    vx::SetVirtualClock(true);
  }
  CstrBuf deviceId;
  CappStartup::DeviceIdentifier(cl.ignoreGuid, deviceId);

  CappStartOptions options;
  options.batch = cl.batch;
  static CappShell shell;
  // Nobody answers a box at a headless start, with a session script or
  // without: the watch and the unanswered-box rule hold from here, so a
  // start-up that asks ends the run.
  const bool session = headless && script && *script;
  if (headless) BeginHeadlessRun(shell, std::cout);
  if (!shell.Init(deviceId.GetBuffer(), options)) {
    shell.Shutdown();
    g_splashWnd.Release(true);
    CoUninitialize();
    if (headless) std::cout << "Vexlo Client could not start (see the messages above and VexloErr.log).\n";
    return headless ? (HeadlessBoxEndedRun() ? 3 : 1) : 0;
  }
  g_splashWnd.Release(false);
  // Without a script nothing is played after the start: only the watch ends.
  // Say so, or a client started from a shell without a display seems hung.
  if (headless && !session) {
    EndHeadlessStart();
    std::cout << "No display: Vexlo Client runs off-screen without a session script (VEXLO_CLIENT_SCRIPT), "
                 "so nothing is typed or tapped; it runs until it is stopped.\n";
  }

  int code = 0;
  if (std::getenv("VEXLO_CLIENT_TRACE"))
    shell.SetReplyTap([](BYTE service, const BYTE* bytes, LONG n, bool raw) {
      std::cout << "  reply on service " << int(service) << (raw ? " (raw):" : ":");
      for (LONG i = 0; i < n; ++i) std::cout << ' ' << int(bytes[i]);
      std::cout << "\n";
    });
  if (session) {
    const char* shots = std::getenv("VEXLO_CLIENT_SHOTS");
    CappHeadlessResult r = RunHeadlessScript(shell, ReadFile(script), shots && *shots ? shots : ".", std::cout);
    std::cout << (r.ok ? "The session ran to its end" : "The session did not run as scripted") << "; "
              << r.shots.size() << " screenshots written.\n";
    code = r.ok ? 0 : HeadlessBoxEndedRun() ? 3 : 1;
  } else {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      // Headless, a box nobody answered ends the run wherever it showed.
      if (headless && HeadlessBoxEndedRun()) break;
    }
    code = headless && HeadlessBoxEndedRun() ? 3 : static_cast<int>(msg.wParam);
  }
  shell.MarkExiting();
  shell.Shutdown();
  g_splashWnd.Release(true);
  CoUninitialize();
  return code;
}
