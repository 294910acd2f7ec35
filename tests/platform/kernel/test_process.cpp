#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/Utf16.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "tests/support/TestSupport.h"

namespace {

using Words = std::vector<std::u16string>;

std::u16string W(const std::string& s) { return Utf8ToUtf16(s); }

// Runs a command line and returns the exit code, or -1 when it could not start.
long RunToEnd(const std::u16string& commandLine, const WCHAR* app = nullptr, DWORD flags = 0, void* env = nullptr,
              const WCHAR* dir = nullptr) {
  std::u16string buffer = commandLine;  // the command line may be written to, as on the platform
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app, buffer.data(), nullptr, nullptr, FALSE, flags, env, dir, &si, &pi)) return -1;
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<long>(code);
}

std::u16string ChildCommand(const std::string& program, const std::string& child, const std::string& rest) {
  return W("\"" + program + "\" --vexlo-child=" + child + (rest.empty() ? "" : " " + rest));
}

}  // namespace

// 42 when the arguments arrive exactly as the command line in the test below means them.
VEXLO_TEST_CHILD(check_args) {
  const std::vector<std::string> want{"a b", "c\"d", "", "tail\\", "x\\\\y"};
  return args == want ? 42 : 1;
}

VEXLO_TEST_CHILD(env_is) {
  const char* v = std::getenv(args[0].c_str());
  return v && args[1] == v ? 0 : 1;
}

VEXLO_TEST_CHILD(cwd_is) {
  std::error_code ec;
  return std::filesystem::current_path(ec) == std::filesystem::path(args[0]) ? 0 : 1;
}

VEXLO_TEST_CHILD(wait_forever) {
  for (;;) pause();
}

TEST(CommandLine, SplitsByTheWindowsRules) {
  struct Case {
    const char16_t* line;
    Words words;
  };
  const Case cases[] = {
      {u"prog a b", {u"prog", u"a", u"b"}},
      {u"  prog \t a   b  ", {u"prog", u"a", u"b"}},
      {u"\"C:\\Program Files\\x.exe\" -s", {u"C:\\Program Files\\x.exe", u"-s"}},
      {u"\"C:\\dir\\\"x", {u"C:\\dir\\x"}},  // the program: backslashes stay literal, quotes only group
      {u"p \"a b\" c", {u"p", u"a b", u"c"}},
      {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},      // 3 backslashes + quote: one backslash and a quote
      {u"p a\\\\\\\\\"b c\"", {u"p", u"a\\\\b c"}},  // 4 backslashes + quote: two backslashes, quote groups
      {u"p a\\\\b c\\", {u"p", u"a\\\\b", u"c\\"}},  // backslashes before other characters stay
      {u"p \"a\"\"b\"", {u"p", u"a\"b"}},         // "" inside quotes is a quote
      {u"p \"\" x", {u"p", u"", u"x"}},            // an empty quoted word counts
      {u"p ab\"c d\"e f", {u"p", u"abc de", u"f"}},
      {u"p \"unterminated  x", {u"p", u"unterminated  x"}},
      {u"", {}},
      {u"   ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(vx::SplitCommandLine(c.line), c.words) << Utf16ToUtf8(c.line);
  EXPECT_TRUE(vx::SplitCommandLine(nullptr).empty());
}

TEST(CommandLine, JoinIsUndoneBySplit) {
  const Words cases[] = {
      {u"prog", u"plain"},
      {u"C:\\Program Files\\p.exe", u"a b", u""},
      {u"p", u"say \"hi\"", u"trail\\", u"trail space\\", u"\\\\server\\share", u"q\\\"", u"\t"},
  };
  for (const auto& words : cases) EXPECT_EQ(vx::SplitCommandLine(vx::JoinCommandLine(words).c_str()), words);
}

TEST(Process, RunsAProgramWithItsArgumentsAndExitCode) {
  const std::string self = vxtest::SelfPath();
  EXPECT_EQ(RunToEnd(ChildCommand(self, "check_args", "\"a b\" c\\\"d \"\" tail\\ \"x\\\\y\"")), 42);
  // "X.exe" with or without a device folder names the program X of the running program's folder.
  std::string name = std::filesystem::path(self).filename().string();
  EXPECT_EQ(RunToEnd(ChildCommand("\\Program Files\\Vexlo5\\" + name + ".exe", "check_args",
                                  "\"a b\" c\\\"d \"\" tail\\ x\\\\y")),
            42);
  std::u16string app = W(name + ".EXE");
  EXPECT_EQ(RunToEnd(ChildCommand("ignored", "check_args", "\"a b\" c\\\"d \"\" tail\\ x\\\\y"), app.c_str()), 42);
  // ... and else the program X on the PATH.
  EXPECT_EQ(RunToEnd(u"sh.exe -c \"exit 3\""), 3);
  EXPECT_EQ(RunToEnd(u"sh -c \"exit 4\""), 4);
}

TEST(Process, InheritsOrReplacesTheEnvironmentAndTakesAFolder) {
  const std::string self = vxtest::SelfPath();
  EXPECT_EQ(RunToEnd(ChildCommand(self, "env_is", "VEXLO_ROOT \"" + vxtest::Root() + "\"")), 0);
  std::u16string block = W("VEXLO_ROOT=" + vxtest::Root());
  block += u'\0';
  block += u"FOO=bar baz";
  block += u'\0';
  block += u'\0';
  EXPECT_EQ(RunToEnd(ChildCommand(self, "env_is", "FOO \"bar baz\""), nullptr, CREATE_UNICODE_ENVIRONMENT,
                     block.data()),
            0);
  EXPECT_EQ(RunToEnd(ChildCommand(self, "env_is", "FOO \"bar baz\"")), 1);  // not ours to inherit

  std::filesystem::create_directories(vxtest::Root() + "/Temp");
  std::string temp = std::filesystem::canonical(vxtest::Root() + "/Temp").string();
  EXPECT_EQ(RunToEnd(ChildCommand(self, "cwd_is", "\"" + temp + "\""), nullptr, 0, nullptr, u"\\TEMP"), 0);
}

TEST(Process, MissingProgramFails) {
  std::u16string line = u"NoSuchVexloProgram.exe -x";
  PROCESS_INFORMATION pi{};
  SetLastError(0);
  EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(CreateProcessW(nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  EXPECT_EQ(vx::FindProgram(u"NoSuchVexloProgram.exe"), "");
  EXPECT_EQ(vx::FindProgram(u".exe"), "");
}

TEST(Process, AnExeGivenByItsDevicePathIsTheOneFound) {
  std::filesystem::create_directories(vxtest::Root() + "/Agents");
  const std::string host = vxtest::Root() + "/Agents/Tool.exe";
  { std::ofstream(host) << "#!/bin/sh\nexit 0\n"; }
  // Not executable yet: the device path does not name a program.
  EXPECT_EQ(vx::FindProgram(u"\\Agents\\Tool.exe"), "");
  std::filesystem::permissions(host, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  EXPECT_EQ(vx::FindProgram(u"\\Agents\\Tool.exe"), host);
  EXPECT_EQ(vx::FindProgram(u"\\Agents\\Missing.exe"), "");
}

TEST(Process, TerminateSetsTheExitCode) {
  std::u16string line = ChildCommand(vxtest::SelfPath(), "wait_forever", "");
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  EXPECT_NE(pi.dwProcessId, 0u);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(TerminateProcess(pi.hProcess, 77));
  HANDLE both[2] = {pi.hProcess, pi.hThread};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 30000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 77u);
  SetLastError(0);
  EXPECT_FALSE(TerminateProcess(pi.hProcess, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

// A process opened by its id: this program's child is the object its creator
// holds (one exit code for both); another process is waitable and ends with
// the code it was terminated with; this program and no process are refused.
TEST(Process, OpenProcessByIdEndsChildrenAndOtherProcesses) {
  std::u16string line = ChildCommand(vxtest::SelfPath(), "wait_forever", "");
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  HANDLE opened = OpenProcess(PROCESS_TERMINATE, FALSE, pi.dwProcessId);
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(TerminateProcess(opened, 5));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 5u);
  for (HANDLE h : {opened, pi.hThread, pi.hProcess}) CloseHandle(h);

  // Started behind the platform's back, so not one of its children.
  const pid_t other = fork();
  if (other == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(other, 0);
  HANDLE foreign = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(other));
  ASSERT_NE(foreign, nullptr);
  EXPECT_EQ(WaitForSingleObject(foreign, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(GetExitCodeProcess(foreign, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_TRUE(TerminateProcess(foreign, 9));
  EXPECT_EQ(WaitForSingleObject(foreign, 30000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(foreign, &code));
  EXPECT_EQ(code, 9u);
  CloseHandle(foreign);
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFSIGNALED(status));

  SetLastError(0);
  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, GetCurrentProcessId()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(other)), nullptr);  // gone
  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 0), nullptr);
}
