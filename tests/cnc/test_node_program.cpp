// The node program as the README starts it: no display, a port and a bind
// address from the registry, a discovery datagram answered, a second start
// ending at once, and a clean stop on its Exit message (1524).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "cnc/CapiReg.h"
#include "cnc/CcncManager.h"
#include "platform/registry/Registry.h"
#include "platform/window/Window.h"
#include "tests/cnc/CncTestUtil.h"

namespace {

using namespace cnctest;

pid_t StartNode(const std::vector<std::string>& args = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::vector<char*> argv{const_cast<char*>(VEXLO_NODE_PROGRAM)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VEXLO_NODE_PROGRAM, argv.data());
    _exit(127);
  }
  return pid;
}

// The exit code within `ms`, or -1 (the process is then killed).
int WaitExit(pid_t pid, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

HWND WaitForNodeWindow(int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (HWND h = FindWindowW(nullptr, cnc::kWindowTitle)) return h;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

TEST(NodeProgram, AnswersDiscoveryWithoutADisplayAndStopsOnItsExitMessage) {
  Winsock winsock;
  const USHORT port = FreePort();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(vx::RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"CNCPort", port));
  ASSERT_TRUE(vx::RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"CNCBindAddress", u"127.0.0.1"));
  const pid_t node = StartNode();
  ASSERT_GT(node, 0);
  HWND window = WaitForNodeWindow(10000);
  ASSERT_NE(window, nullptr);
  // The responder answers within about a second of the request.
  SOCKET s = UdpClient();
  std::vector<BYTE> answer;
  for (int attempt = 0; attempt < 10 && answer.empty(); ++attempt) {
    SendTo(s, port, "Vexlo>CNC");
    answer = Receive(s, 1500);
  }
  closesocket(s);
  ASSERT_GT(answer.size(), 13u);
  EXPECT_EQ(std::string(answer.begin(), answer.begin() + 9), "CNC>Vexlo");
  // A second node ends at once and leaves the first running.
  const pid_t second = StartNode();
  EXPECT_EQ(WaitExit(second, 10000), 0);
  EXPECT_NE(FindWindowW(nullptr, cnc::kWindowTitle), nullptr);
  ASSERT_TRUE(PostMessageW(window, cnc::kMsgQuit, 0, 0));
  EXPECT_EQ(WaitExit(node, 10000), 0);
  EXPECT_EQ(FindWindowW(nullptr, cnc::kWindowTitle), nullptr);
}

TEST(NodeProgram, TheReadmesShellCommandIsAnsweredAndAStopSignalEndsItAsTheExitMessageDoes) {
  Winsock winsock;
  const USHORT port = FreePort();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(vx::RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"CNCPort", port));
  ASSERT_TRUE(vx::RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"CNCBindAddress", u"127.0.0.1"));
  const pid_t node = StartNode();
  ASSERT_NE(WaitForNodeWindow(10000), nullptr);
  // The README's shell command (its script form, for hosts without nc) gets the answer.
  const std::string command =
      "python3 -c \"import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.settimeout(3); "
      "s.sendto(b'Vexlo>CNC', ('127.0.0.1', " + std::to_string(port) + ")); print(s.recv(512))\" 2>&1";
  std::string printed;
  for (int attempt = 0; attempt < 5 && printed.rfind("b'CNC>Vexlo", 0) != 0; ++attempt) {
    printed.clear();
    if (FILE* out = popen(command.c_str(), "r")) {
      char chunk[256];
      while (fgets(chunk, sizeof chunk, out)) printed += chunk;
      pclose(out);
    }
  }
  EXPECT_EQ(printed.rfind("b'CNC>Vexlo", 0), 0u) << printed;
  kill(node, SIGTERM);
  EXPECT_EQ(WaitExit(node, 10000), 0);
  EXPECT_EQ(FindWindowW(nullptr, cnc::kWindowTitle), nullptr);
}

}  // namespace
