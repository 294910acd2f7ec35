// VexloConfig: the device's configuration program. One instance per device
// root; it edits the system records of the application database in the
// configuration dialog, full screen. Without a display it runs on the
// off-screen backend: with a session script (VEXLO_CONFIG_SCRIPT, PNGs into
// VEXLO_CONFIG_SHOTS) it plays that session on virtual time and reports
// each step; without one it waits for messages as on a screen.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "config/CvxConfigApp.h"
#include "config/CvxConfigSession.h"
#include "common/CmCommon.h"
#include "platform/base/Utf16.h"
#include "platform/com/Activation.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/Backend.h"
#include "platform/ui/UiTestHarness.h"
#include "platform/window/Reentry.h"

namespace {

// The whole session script (empty when there is none).
std::string ReadScript(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main() {
  // Started by a test under VEXLO_REENTRY: nested pumps get injected events.
  vx::reentry::StartFromEnvironment();
  const bool headless = std::string(vx::ui::CurrentBackend().Name()) == "offscreen";
  if (headless) std::cout << std::unitbuf;
  if (CvxConfigApp::BringRunningToFront()) {
    std::cout << "Vexlo Configuration runs already; it was brought to the front.\n";
    return 0;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CvxConfigApp::InitSettings();
  const char* scriptFile = std::getenv("VEXLO_CONFIG_SCRIPT");
  const std::string script = scriptFile && *scriptFile ? ReadScript(scriptFile) : std::string();
  if (headless) {
    vx::uitest::UseOffscreen();
    if (!script.empty()) vx::SetVirtualClock(true);
  }
  static CvxConfigApp app;
  // Leaving: the database is closed by now; the process ends as the device's does.
  app.onEnd = [headless] {
    if (headless) std::cout << "Left the configuration; the database is closed.\n";
    CoUninitialize();
    g_Common.FatalExit();
  };
  // Without a display a start-up message is answered and printed.
  if (headless) vx::uitest::AnswerMessageBoxes({IDOK});
  const bool opened = app.OpenDatabase();
  if (headless) {
    for (const auto& box : vx::uitest::TakeMessageBoxes())
      std::cout << Utf16ToUtf8(box.caption) << ": " << Utf16ToUtf8(box.text) << "\n";
    vx::uitest::AnswerMessageBoxes({});
  }
  if (!opened) {
    CoUninitialize();
    return 0;
  }
  app.ReadEnvironment();
  if (headless) {
    const std::u16string password = SessionPassword(script);
    CuiDialogFrame::SetShownHook([password](HWND, const char* name) {
      std::cout << "The " << name << " prompt is shown.\n";
      if (std::string(name) == "password" && !password.empty()) {
        // A wrong password is told once ("Invalid Password"), then the prompt is cancelled.
        vx::uitest::AnswerMessageBoxes({IDOK});
        vx::uitest::Type(password);
        vx::uitest::KeyPress(VK_RETURN);
        for (const auto& box : vx::uitest::TakeMessageBoxes())
          std::cout << Utf16ToUtf8(box.caption) << ": " << Utf16ToUtf8(box.text) << "\n";
        vx::uitest::AnswerMessageBoxes({});
      }
      if (HWND focus = GetFocus(); focus && IsWindow(focus)) vx::uitest::KeyPress(VK_ESCAPE);
    });
  }
  const bool created = app.CreateWindow();
  CuiDialogFrame::SetShownHook(nullptr);
  if (!created) {
    if (headless) std::cout << "The configuration did not open.\n";
    app.Close();
    CoUninitialize();
    return 0;
  }
  app.Window()->onFront = [headless] {
    if (headless) std::cout << "A second start brought this window to the front.\n";
  };
  int code = 0;
  if (headless && !script.empty()) {
    const char* shots = std::getenv("VEXLO_CONFIG_SHOTS");
    const std::string folder = shots && *shots ? shots : ".";
    // A folder named for the screenshots is made, as a person naming it expects.
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    CvxSessionResult r = RunConfigSession(*app.Window(), script, folder, std::cout);
    std::cout << (r.ok ? "The session ran to its end" : "The session did not run as scripted") << "; "
              << r.shots.size() << " screenshots written.\n";
    code = r.ok ? 0 : 1;
  } else {
    if (headless) std::cout << "Vexlo Configuration is open.\n";
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  app.Close();
  CoUninitialize();
  return code;
}
