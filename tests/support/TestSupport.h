// Shared test support: every test program runs with VEXLO_ROOT set to a fresh
// temporary device root, removed again at exit. Tests that need a second
// process re-run their own program as a named child (VEXLO_TEST_CHILD).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/window/Reentry.h"  // VX_INVARIANT

namespace vxtest {

// The device root of this test run (a Linux path).
const std::string& Root();
// Absolute path of the running test program.
const std::string& SelfPath();

using ChildMain = std::function<int(const std::vector<std::string>& args)>;
bool RegisterChild(const char* name, ChildMain fn);

// Starts this test program as the named child with the arguments, inheriting
// the environment (so it shares the device root). Returns the pid, or -1.
int SpawnChild(const std::string& name, const std::vector<std::string>& args = {});
// Starts the named child on a virtual X server of `screen` ("WxHxDepth")
// with the SDL backend, through xvfb-run. Returns the pid, or -1.
int SpawnChildOnVirtualDisplay(const std::string& name, const std::string& screen);
// The exit code of a child on a virtual display that could not open its
// window system (SDL found no display): the machine cannot run the test,
// which is not the test failing.
constexpr int kChildCannotRun = 3;
// Called by such a child before it exits with kChildCannotRun: the reason
// reaches the parent's skip message.
void NoteChildCannotRun(const std::string& reason);
// Waits for a child started by SpawnChildOnVirtualDisplay. `skip` is set
// (and the code is to be ignored) when the child could not run there: it
// exited with kChildCannotRun, or the virtual display never started it.
int WaitDisplayChild(int pid, std::string& skip, int timeoutMs = 120000);
// Waits for a child; returns its exit code, or -1 when it did not exit normally
// within timeoutMs (it is then killed).
int WaitChild(int pid, int timeoutMs = 30000);

// What holds whatever arrives meanwhile (no queue row lost or delivered
// twice, no box left without a way to answer it): a test failure as any
// other, and under the re-entry injector (VEXLO_REENTRY), where a test's own
// assertions are only reported, the one kind that still fails the program.
// Use VX_INVARIANT(cond) (platform/window/Reentry.h): the test program routes
// the product's invariants and the tests' own here alike.
bool CheckInvariant(bool holds, const char* text, const char* file, int line);
// True when this program runs under the re-entry injector.
bool Injected();
// True when this program runs under the injector or was built with a
// sanitizer: every program it starts takes several times as long.
bool Instrumented();

}  // namespace vxtest


#define VXTEST_CONCAT2(a, b) a##b
#define VXTEST_CONCAT(a, b) VXTEST_CONCAT2(a, b)
// VEXLO_TEST_CHILD(name) { ... return exitCode; }   (the arguments are `args`)
#define VEXLO_TEST_CHILD(name)                                                              \
  static int VXTEST_CONCAT(vxchild_, name)(const std::vector<std::string>& args);            \
  static const bool VXTEST_CONCAT(vxchild_reg_, name) =                                      \
      ::vxtest::RegisterChild(#name, VXTEST_CONCAT(vxchild_, name));                         \
  static int VXTEST_CONCAT(vxchild_, name)([[maybe_unused]] const std::vector<std::string>& args)
