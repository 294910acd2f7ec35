// A stand-in for the client program in the device-management tests, built as
// "VexloClient" beside the test program so that the library starts it where
// it would start the real client. It owns one top-level window through the
// window layer, as the client does:
//   -batch                    the engine's batch window "VexloBATCH"; every
//                             control message it gets becomes a line
//                             "message wParam lParam" of $VEXLO_ROOT/batch.txt,
//                             and the start message ends the program.
//                             With VEXLO_STANDIN_NO_WINDOW set it ends at
//                             once instead (a client that never gets there).
//   -node                     the node program's window "VexloCNC": its exit
//                             message 1524 becomes a line of batch.txt as
//                             above and ends the program.
//   -title <text> [-refuse]   a window with that title that closes on WM_CLOSE,
//                             or with -refuse ignores it (a program that will
//                             not stop); WM_USER + 1 ends it in every case.
// It never outlives a test that lost track of it by more than a minute, and
// holds none of the test's output streams. The exit code is 0 after an
// orderly end, 2 for arguments it does not know, 3 when the window could not
// be made, 4 when it gave up waiting.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/base/Utf16.h"
#include "platform/window/Window.h"

namespace {

constexpr UINT kFirstControl = 1524, kStartDebugging = 1524 + 53, kEnd = WM_USER + 1;
constexpr UINT_PTR kGiveUpTimer = 1;
constexpr UINT kGiveUpMs = 60000;

bool g_refuse = false;
bool g_batch = false;
bool g_node = false;
int g_exitCode = 0;

void Record(UINT message, WPARAM wParam, LPARAM lParam) {
  const char* root = std::getenv("VEXLO_ROOT");
  std::ofstream out(std::string(root ? root : ".") + "/batch.txt", std::ios::app);
  out << message << ' ' << wParam << ' ' << lParam << '\n';
}

LRESULT CALLBACK StandInProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (g_batch && message >= kFirstControl && message <= kStartDebugging) {
    Record(message, wParam, lParam);
    if (message == kStartDebugging) DestroyWindow(hwnd);
    return 0;
  }
  if (g_node && message == kFirstControl) {
    Record(message, wParam, lParam);
    DestroyWindow(hwnd);
    return 0;
  }
  switch (message) {
    case WM_CLOSE:
      if (!g_refuse) DestroyWindow(hwnd);
      return 0;
    case kEnd:
      DestroyWindow(hwnd);
      return 0;
    case WM_TIMER:
      g_exitCode = 4;
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A test's output pipe would stay open (and its reader waiting) as long as we run.
  const int nowhere = open("/dev/null", O_WRONLY);
  if (nowhere >= 0) {
    dup2(nowhere, STDOUT_FILENO);
    dup2(nowhere, STDERR_FILENO);
    close(nowhere);
  }
  std::u16string title;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-batch") == 0) {
      g_batch = true;
      title = u"VexloBATCH";
    } else if (std::strcmp(argv[i], "-node") == 0) {
      g_node = true;
      title = u"VexloCNC";
    } else if (std::strcmp(argv[i], "-title") == 0 && i + 1 < argc) {
      title = Utf8ToUtf16(argv[++i]);
    } else if (std::strcmp(argv[i], "-refuse") == 0) {
      g_refuse = true;
    } else {
      return 2;
    }
  }
  if (title.empty()) return 2;
  if (g_batch && std::getenv("VEXLO_STANDIN_NO_WINDOW")) return 0;
  WNDCLASSW wc{};
  wc.lpfnWndProc = StandInProc;
  wc.lpszClassName = u"VexloStandInClient";
  RegisterClassW(&wc);
  HWND window = CreateWindowW(u"VexloStandInClient", title.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                              nullptr);
  if (!window) return 3;
  SetTimer(window, kGiveUpTimer, kGiveUpMs, nullptr);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  return g_exitCode;
}
