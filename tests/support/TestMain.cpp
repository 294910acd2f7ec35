#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <thread>

#include "platform/window/Reentry.h"
#include "platform/window/TestHarness.h"
#include "tests/support/TestSupport.h"

namespace vxtest {
namespace {

std::map<std::string, ChildMain>& Children() {
  static std::map<std::string, ChildMain> m;
  return m;
}

std::string g_root;
std::string g_self;
bool g_ownsRoot = false;
bool g_injected = false;
std::atomic<int> g_brokenInvariants{0};

// What a child on a virtual display leaves for its parent: that it started
// (so the display came up) and, when it cannot run, why. One child of this
// kind runs at a time per test program.
std::string DisplayChildFile(const char* what) { return g_root + "/display-child." + what; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A window or a timer whose owner is gone while it stays: a window its thread
// ended without destroying, one the test made and never destroyed, a timer
// set on a dying window or a thread timer the test left set. Each breaks the
// run as a broken invariant would, naming the test and what it left.
class LeftBehindCheck : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override { m_mark = vx::wintest::MarkLifetimes(); }
  void OnTestEnd(const testing::TestInfo& test) override {
    const vx::wintest::LeftBehind left = vx::wintest::TakeLeftBehind(m_mark);
    const std::string name = std::string(test.test_suite_name()) + "." + test.name();
    for (const std::string& w : left.windows) Report(name + " left a window behind: " + w);
    for (const std::string& t : left.timers) Report(name + " left a timer behind: " + t);
  }

 private:
  static void Report(const std::string& text) { CheckInvariant(false, text.c_str(), __FILE__, __LINE__); }
  vx::wintest::LifetimeMark m_mark;
};

// Under the injector, each program a test starts takes its sequence from the
// seed and the test's name: the programs of different tests meet different
// events, and the test run alone gives them the same ones again.
class RunNaming : public testing::EmptyTestEventListener {
 public:
  RunNaming() {
    // Set once before any test's threads exist: later settings only replace
    // the value, never the environment's array that another thread may read.
    setenv(vx::reentry::kRunVariable, "", 1);
  }
  void OnTestStart(const testing::TestInfo& test) override {
    const std::string name = std::string(test.test_suite_name()) + "." + test.name();
    setenv(vx::reentry::kRunVariable, name.c_str(), 1);
  }
  void OnTestEnd(const testing::TestInfo&) override { setenv(vx::reentry::kRunVariable, "", 1); }
};

}  // namespace

const std::string& Root() { return g_root; }

bool Injected() { return g_injected; }

bool Instrumented() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return g_injected;
#endif
}

bool CheckInvariant(bool holds, const char* text, const char* file, int line) {
  if (holds) return true;
  ++g_brokenInvariants;
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, text);
  ADD_FAILURE_AT(file, line) << "invariant broken: " << text;
  return false;
}
const std::string& SelfPath() { return g_self; }

bool RegisterChild(const char* name, ChildMain fn) {
  Children()[name] = std::move(fn);
  return true;
}

int SpawnChild(const std::string& name, const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::vector<std::string> all{g_self, "--vexlo-child=" + name};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(g_self.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

int SpawnChildOnVirtualDisplay(const std::string& name, const std::string& screen) {
  std::error_code ec;
  std::filesystem::remove(DisplayChildFile("started"), ec);
  std::filesystem::remove(DisplayChildFile("reason"), ec);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setenv("VEXLO_UI_BACKEND", "sdl", 1);
    setenv("VEXLO_DISPLAY_CHILD", "1", 1);
    // Under the leak checker, what SDL and the libraries below it keep is
    // theirs; the GL driver's generated code allocates too, from frames no
    // suppression can name, so the child leaves leak checking to the parent.
    setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
    const std::string server = "-screen 0 " + screen;
    const std::string child = "--vexlo-child=" + name;
    execlp("xvfb-run", "xvfb-run", "-a", "-s", server.c_str(), g_self.c_str(), child.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

void NoteChildCannotRun(const std::string& reason) {
  std::ofstream(DisplayChildFile("reason")) << reason;
}

int WaitDisplayChild(int pid, std::string& skip, int timeoutMs) {
  skip.clear();
  const int code = WaitChild(pid, timeoutMs);
  std::error_code ec;
  if (code == kChildCannotRun) {
    skip = ReadAll(DisplayChildFile("reason"));
    if (skip.empty()) skip = "the child could not open the virtual display";
  } else if (code != 0 && code != -1 && !std::filesystem::exists(DisplayChildFile("started"), ec)) {
    // xvfb-run gave up before the child ran: no X server could be started.
    skip = "the virtual display did not start (xvfb-run exit " + std::to_string(code) + ")";
  }
  return code;
}

int WaitChild(int pid, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace vxtest

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::error_code ec;
  vxtest::g_self = fs::canonical("/proc/self/exe", ec).string();

  // Under VEXLO_REENTRY every nested pump of this program (and of the children
  // it starts, which inherit the variable) may get an event.
  vxtest::g_injected = vx::reentry::StartFromEnvironment();

  // A child inherits the parent's device root and runs one registered function.
  if (argc > 1 && std::strncmp(argv[1], "--vexlo-child=", 14) == 0) {
    const char* root = std::getenv("VEXLO_ROOT");
    vxtest::g_root = root ? root : "";
    auto it = vxtest::Children().find(argv[1] + 14);
    if (it == vxtest::Children().end()) return 126;
    // Running at all shows that the virtual display came up.
    if (std::getenv("VEXLO_DISPLAY_CHILD")) std::ofstream(vxtest::DisplayChildFile("started")) << "1";
    std::vector<std::string> args(argv + 2, argv + argc);
    return it->second(args);
  }

  std::string tmpl = (fs::temp_directory_path() / "vexlo-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 2;
  }
  vxtest::g_root = tmpl;
  vxtest::g_ownsRoot = true;
  setenv("VEXLO_ROOT", tmpl.c_str(), 1);
  // The host's language must not change what a test sees (the ANSI code page and
  // the default locale follow it); tests that want a language set it themselves.
  setenv("LC_ALL", "C", 1);

  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new vxtest::LeftBehindCheck);
  if (vxtest::g_injected) testing::UnitTest::GetInstance()->listeners().Append(new vxtest::RunNaming);
  // The product's invariants fail the test under way, as the tests' own do.
  vx::reentry::SetInvariantHandler(
      [](const char* text, const char* file, int line) { vxtest::CheckInvariant(false, text, file, line); });
  int rc = RUN_ALL_TESTS();
  if (vxtest::g_injected) {
    // Injected events change what a test sees: its assertions are reported
    // above; only a broken invariant fails the run (a crash, a sanitizer's
    // report or a hang fail it on their own).
    if (rc != 0) std::fprintf(stderr, "re-entry: test assertions failed under injection (reported, not failing)\n");
    rc = vxtest::g_brokenInvariants.load() ? 1 : 0;
  }
  if (vxtest::g_ownsRoot && !std::getenv("VEXLO_KEEP_ROOT")) fs::remove_all(vxtest::g_root, ec);
  return rc;
}
