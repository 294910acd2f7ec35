// VexloNode: the device agent. Without a display and without a window anyone
// sees, it answers discovery datagrams on the node port and runs until its
// window "VexloCNC" gets message 1524. As a service it also stops cleanly on
// SIGTERM or SIGINT: a watcher thread turns them into that same message.
#include <signal.h>

#include <string>
#include <thread>

#include "cnc/CcncManager.h"
#include "cnc/CcncNode.h"
#include "platform/base/Utf16.h"
#include "platform/window/Reentry.h"

namespace {

// Waits for a stop signal and posts the Exit message to the node's window.
void WatchStopSignals(sigset_t signals) {
  int which = 0;
  if (sigwait(&signals, &which) != 0) return;
  if (HWND node = FindWindowW(nullptr, cnc::kWindowTitle)) PostMessageW(node, cnc::kMsgQuit, 0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  // Started by a test under VEXLO_REENTRY: nested pumps get injected events.
  vx::reentry::StartFromEnvironment();
  // Blocked before any thread starts, so that only the watcher takes them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread(WatchStopSignals, signals).detach();
  // The options are the arguments: the program's path is no option, even
  // when a folder on it is named "vexlo-install".
  std::u16string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += u' ';
    line += Utf8ToUtf16(argv[i]);
  }
  return NodeWinMain(nullptr, line.c_str());
}
