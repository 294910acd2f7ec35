// What the tests of the real node program share: starting it (and the other
// programs) without a display, a device root of a case's own, the node beside
// the real management library, its window, its exit, its port and its log.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cnc/CapiReg.h"
#include "cnc/CcncManager.h"
#include "platform/registry/Registry.h"
#include "platform/window/Window.h"
#include "tests/cnc/CncTestUtil.h"
#include "tests/support/TestSupport.h"

namespace cnctest {

namespace fs = std::filesystem;

// The programs a test started and has not yet seen end. A test that stops at
// a failed assertion leaves its node running; at the test program's exit
// those still running are killed, since a child left behind holds the test
// runner's output open and the runner waits on it for ever.
struct StartedPrograms {
  std::vector<pid_t> pids;
  void Ended(pid_t pid) { pids.erase(std::remove(pids.begin(), pids.end(), pid), pids.end()); }
  ~StartedPrograms() {
    for (pid_t pid : pids)
      if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
  }
};
inline StartedPrograms g_started;

// Starts `program` without a display; a device root, a folder put first on
// the search path and a file for its output are the child's alone when given.
inline pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& root = "", const std::string& pathFront = "",
                          const std::string& output = "") {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!output.empty()) {
      const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
    }
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    if (!root.empty()) setenv("VEXLO_ROOT", root.c_str(), 1);
    if (!pathFront.empty()) setenv("PATH", (pathFront + ":" + getenv("PATH")).c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (pid > 0) g_started.pids.push_back(pid);
  return pid;
}

inline pid_t StartNode(const std::vector<std::string>& args = {}) {
  return StartProgram(VEXLO_NODE_PROGRAM, args);
}

// A device root of the case's own, empty.
inline std::string FreshRoot(const std::string& name) {
  const std::string root = vxtest::Root() + "/roots/" + name;
  fs::remove_all(root);
  fs::create_directories(root);
  return root;
}

// What `vexlo-log` prints, without arguments, for the device root `root`.
inline std::string VexloLog(const std::string& root) {
  const std::string command = "VEXLO_ROOT='" + root + "' '" + VEXLO_LOG_PROGRAM + "' 2>&1";
  std::string printed;
  if (FILE* out = popen(command.c_str(), "r")) {
    char chunk[512];
    while (fgets(chunk, sizeof chunk, out)) printed += chunk;
    pclose(out);
  }
  return printed;
}

inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// A folder of the root holding the node and the real management library
// beside it, where the node loads the library from; the node's path.
inline std::string NodeFolder(const std::string& root) {
  const std::string folder = root + "/node";
  fs::create_directories(folder);
  fs::copy_file(VEXLO_NODE_PROGRAM, folder + "/VexloNode");
  fs::copy_file(VEXLO_MDM_LIBRARY, folder + "/" + fs::path(VEXLO_MDM_LIBRARY).filename().string());
  return folder + "/VexloNode";
}

// The exit code within `ms`, or -1 (the process is then killed).
inline int WaitExit(pid_t pid, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      g_started.Ended(pid);
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  g_started.Ended(pid);
  return -1;
}

inline HWND WaitForNodeWindow(int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (HWND h = FindWindowW(nullptr, cnc::kWindowTitle)) return h;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

// A node port free now, set with the loopback bind address in the test's own
// device root; 0 when either cannot be had.
inline USHORT LoopbackNodePort() {
  const USHORT port = FreePort();
  const bool set = port && vx::RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"CNCPort", port) &&
                   vx::RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"CNCBindAddress", u"127.0.0.1");
  return set ? port : 0;
}

}  // namespace cnctest
