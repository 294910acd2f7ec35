// The re-entry injector: only pumps inside another message's handling get
// events, the events are those registered for the thread, seen by the pump
// that got them, and a seed gives the same injections every run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest-spi.h>

#include "platform/window/Reentry.h"
#include "tests/platform/window/WindowTestUtil.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr UINT kPumpNow = WM_USER + 300;  // the handler pumps wParam times
constexpr UINT kEventA = WM_USER + 301;
constexpr UINT kEventB = WM_USER + 302;
constexpr UINT kOpenBox = WM_USER + 303;    // a box that waits for its answer
constexpr UINT kAnswerBox = WM_USER + 304;  // the innermost box's answer

struct PumpRun {
  std::vector<std::string> injected;     // the injector's log of this thread
  std::vector<UINT> handled;             // events the window got, in order
  uint64_t nestedPoints = 0;
  uint64_t pointsAfterOuterPumps = 0;    // pump points counted by pumps outside any handling
  std::vector<std::string> injectedOutside;
};

thread_local PumpRun* t_run = nullptr;

LRESULT CALLBACK PumpingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kPumpNow) {
    // A modal wait of its own: the pump runs while kPumpNow is handled.
    for (WPARAM i = 0; i < wParam; ++i) {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) {
        PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
        DispatchMessageW(&m);
      }
    }
    return 0;
  }
  if (msg == kEventA || msg == kEventB) {
    t_run->handled.push_back(msg);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// A window of this test's class `name` (registered the first time) on the calling thread.
HWND MakeWindow(const char16_t* name, WNDPROC proc) {
  WNDCLASSW wc{};
  if (!GetClassInfoW(nullptr, name, &wc)) {
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    if (!RegisterClassW(&wc)) return nullptr;
  }
  return CreateWindowExW(0, name, nullptr, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

PumpRun RunOnFreshThread(uint64_t seed) {
  PumpRun run;
  std::thread([&] {
    t_run = &run;
    vx::reentry::Start(seed);
    HWND w = MakeWindow(u"VxReentryTest", PumpingProc);
    ASSERT_NE(w, nullptr);
    {
      vx::reentry::Registrations events;
      events.Add("a", [w] { return PostMessageW(w, kEventA, 0, 0) != FALSE; });
      events.Add("b", [w] { return PostMessageW(w, kEventB, 0, 0) != FALSE; });
      events.Add("never", [] { return false; });  // cannot arrive now: not counted

      // The thread's own loop is no nested pump: nothing arrives there.
      MSG m;
      for (int i = 0; i < 50; ++i)
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
      run.pointsAfterOuterPumps = vx::reentry::ThreadPoints();
      run.injectedOutside = vx::reentry::ThreadLog();

      SendMessageW(w, kPumpNow, 200, 0);
      // What the nested pumps were given, and nothing left behind for the outer loop.
      run.nestedPoints = vx::reentry::ThreadPoints();
      run.injected = vx::reentry::ThreadLog();
      EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
    }
    DestroyWindow(w);
    vx::reentry::Stop();
  }).join();
  return run;
}

std::vector<UINT> AsMessages(const std::vector<std::string>& names) {
  std::vector<UINT> r;
  for (auto& n : names) r.push_back(n == "a" ? kEventA : kEventB);
  return r;
}

TEST(Reentry, OnlyNestedPumpsGetEventsAndTheSeedRepeatsThem) {
  if (vxtest::Injected()) GTEST_SKIP() << "the injector's own test runs without it";
  const PumpRun first = RunOnFreshThread(1);
  EXPECT_EQ(first.pointsAfterOuterPumps, 0u);
  EXPECT_TRUE(first.injectedOutside.empty());
  // One pump point per look and its taking, 200 of them at least.
  EXPECT_GE(first.nestedPoints, 200u);
  ASSERT_FALSE(first.injected.empty());
  EXPECT_LT(first.injected.size(), first.nestedPoints);
  // Each event posted was seen by the pump it was injected at, in order.
  EXPECT_EQ(first.handled, AsMessages(first.injected));

  const PumpRun again = RunOnFreshThread(1);
  EXPECT_EQ(again.injected, first.injected);
  EXPECT_EQ(again.nestedPoints, first.nestedPoints);

  const PumpRun other = RunOnFreshThread(2);
  EXPECT_NE(other.injected, first.injected);
}

// A window whose boxes wait, one over another, each until its answer comes:
// as a value refused again and again brings its box up again.
struct Boxes {
  int open = 0;
  int most = 0;
  int opened = 0;
  std::vector<bool> answered;
};
thread_local Boxes* t_boxes = nullptr;

LRESULT CALLBACK BoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Boxes& b = *t_boxes;
  if (msg == kOpenBox) {
    const size_t mine = b.answered.size();
    b.answered.push_back(false);
    ++b.opened;
    b.most = std::max(b.most, ++b.open);
    MSG m;
    while (!b.answered[mine] && GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    --b.open;
    return 0;
  }
  if (msg == kAnswerBox) {
    for (size_t i = b.answered.size(); i-- > 0;)
      if (!b.answered[i]) {
        b.answered[i] = true;
        break;
      }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

TEST(Reentry, OnceTheShareIsSpentAWaitGetsOnlyAnswersAndEnds) {
  if (vxtest::Injected()) GTEST_SKIP() << "the injector's own test runs without it";
  Boxes boxes;
  std::vector<std::string> log;
  std::thread([&] {
    t_boxes = &boxes;
    vx::reentry::Start(7);
    HWND w = MakeWindow(u"VxReentryBoxes", BoxProc);
    ASSERT_NE(w, nullptr);
    {
      // The user opens a box more often than they answer one, and answers
      // none before they have opened 150: without an end to the openings the
      // boxes would pile up for as long as events come.
      vx::reentry::Registrations events;
      events.Add("open", [w] { return PostMessageW(w, kOpenBox, 0, 0) != FALSE; });
      events.Add("open again", [w] { return PostMessageW(w, kOpenBox, 0, 0) != FALSE; });
      events.Add("answer",
                 [w] { return t_boxes->opened >= 150 && t_boxes->open > 0 && PostMessageW(w, kAnswerBox, 0, 0) != FALSE; },
                 vx::reentry::Kind::Answer);
      SendMessageW(w, kOpenBox, 0, 0);  // the first box, opened by the program
      log = vx::reentry::ThreadLog();
    }
    DestroyWindow(w);
    vx::reentry::Stop();
  }).join();
  // Every box was answered, and the call came back.
  EXPECT_EQ(boxes.open, 0);
  EXPECT_GE(boxes.opened, 150);
  EXPECT_LE(boxes.opened, 201);
  // What came after the thread's share of 200 was answers alone.
  ASSERT_GT(log.size(), 200u);
  for (size_t i = 200; i < log.size(); ++i) EXPECT_EQ(log[i], "answer") << "event " << i;
}

}  // namespace

// ---- The product's invariants, end to end ----
//
// A call that pumps while it walks a statement of its own, and an event that
// arrives at its pump and moves that statement: the call's VX_INVARIANT
// after the pump sees it, whatever the caller then asserts.
namespace {

constexpr UINT kReadRows = WM_USER + 305;     // the handler reads, pumping between rows
constexpr UINT kMoveStatement = WM_USER + 306;  // another read on the same connection

struct Statement {
  int generation = 0;  // moved on by every other read of the connection
  int rowsRead = 0;
};
thread_local Statement* t_statement = nullptr;

LRESULT CALLBACK ReadingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Statement& s = *t_statement;
  if (msg == kReadRows) {
    const int mine = s.generation;
    for (int row = 0; row < 60; ++row) {
      ++s.rowsRead;
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) {
        PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
        DispatchMessageW(&m);
      }
    }
    return VX_INVARIANT(s.generation == mine) ? 1 : 0;
  }
  if (msg == kMoveStatement) {
    ++s.generation;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Reads on this thread with the injector on (seed 1) for the events named by
// `only`; true when the read's own invariant held.
bool ReadWithEvents(const std::string& only) {
  Statement statement;
  t_statement = &statement;
  vx::reentry::Start(1, only);
  HWND w = MakeWindow(u"VxReentryReads", ReadingProc);
  if (!w) return false;
  bool held = false;
  {
    vx::reentry::Registrations events;
    events.Add("reentry test: a read on the same connection",
               [w] { return PostMessageW(w, kMoveStatement, 0, 0) != FALSE; });
    held = SendMessageW(w, kReadRows, 0, 0) == 1;
  }
  DestroyWindow(w);
  vx::reentry::Stop();
  t_statement = nullptr;
  return held;
}

}  // namespace

TEST(ReentryInvariant, AStateTakenAtAPumpFailsTheTestUnderWay) {
  if (vxtest::Injected()) GTEST_SKIP() << "the injector's own test runs without it";
  // Without the event the read keeps its statement.
  bool held = false;
  std::thread([&] { held = ReadWithEvents("no such event"); }).join();
  EXPECT_TRUE(held);
  // With it, the product's check fails this test through the program's handler.
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(std::thread([&] { held = ReadWithEvents(""); }).join(),
                                         "invariant broken: s.generation == mine");
  EXPECT_FALSE(held);
}

// A deliverable started by a test has no handler: under the injector a broken
// invariant ends it, so that its test fails too; outside it, it only reports.
VEXLO_TEST_CHILD(reentry_invariant_without_handler) {
  vx::reentry::SetInvariantHandler(nullptr);
  const bool injectorStaysOn = !args.empty() && args[0] == "on";
  Statement statement;
  t_statement = &statement;
  vx::reentry::Start(1);
  HWND w = MakeWindow(u"VxReentryReads", ReadingProc);
  if (!w) return 20;
  const int mine = statement.generation;
  {
    vx::reentry::Registration event("reentry test: a read on the same connection",
                                    [w] { return PostMessageW(w, kMoveStatement, 0, 0) != FALSE; });
    vx::reentry::CallUnderWay call;  // a call of the program's own, pumping
    MSG m;
    for (int row = 0; row < 60; ++row)
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  DestroyWindow(w);
  if (!injectorStaysOn) vx::reentry::Stop();
  VX_INVARIANT(statement.generation == mine);
  return 0;
}

TEST(ReentryInvariant, WithoutAHandlerTheInjectedProgramAborts) {
  if (vxtest::Injected()) GTEST_SKIP() << "the injector's own test runs without it";
  for (const char* mode : {"on", "off"}) {
    const int pid = vxtest::SpawnChild("reentry_invariant_without_handler", {mode});
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (std::string(mode) == "on") {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
  }
}

// Run only by the test below, in a program of its own under the injector.
TEST(ReentryProbe, DISABLED_AReadWhoseStatementIsMoved) {
  Statement statement;
  t_statement = &statement;
  HWND w = MakeWindow(u"VxReentryReads", ReadingProc);
  ASSERT_NE(w, nullptr);
  {
    vx::reentry::Registrations events;
    events.Add("reentry test: a read on the same connection",
               [w] { return PostMessageW(w, kMoveStatement, 0, 0) != FALSE; });
    SendMessageW(w, kReadRows, 0, 0);
  }
  DestroyWindow(w);
  t_statement = nullptr;
  // What the test itself asserts is reported, not failed on, under the injector.
  EXPECT_GT(statement.rowsRead, 0);
}

TEST(ReentryInvariant, ABrokenInvariantFailsAnInjectedRunWhateverTheTestAsserts) {
  if (vxtest::Injected()) GTEST_SKIP() << "the injector's own test runs without it";
  // The same program under VEXLO_REENTRY=1, with the event and without it.
  auto run = [](const char* only) {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("VEXLO_REENTRY", "1", 1);
      setenv("VEXLO_REENTRY_ONLY", only, 1);
      const std::string self = vxtest::SelfPath();
      std::string filter = "--gtest_filter=ReentryProbe.DISABLED_AReadWhoseStatementIsMoved";
      std::string disabled = "--gtest_also_run_disabled_tests";
      char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), disabled.data(), nullptr};
      execv(self.c_str(), argv);
      _exit(127);
    }
    return vxtest::WaitChild(pid, 120000);
  };
  EXPECT_EQ(run("a read on the same connection"), 1);
  EXPECT_EQ(run("no such event"), 0);
}

// A program a test starts under the injector: it pumps 200 times inside a
// handling with two events registered, and writes the names it was given.
VEXLO_TEST_CHILD(reentry_started_program) {
  PumpRun run;
  t_run = &run;
  HWND w = MakeWindow(u"VxReentryTest", PumpingProc);
  if (!w || args.empty()) return 20;
  {
    vx::reentry::Registrations events;
    events.Add("a", [w] { return PostMessageW(w, kEventA, 0, 0) != FALSE; });
    events.Add("b", [w] { return PostMessageW(w, kEventB, 0, 0) != FALSE; });
    SendMessageW(w, kPumpNow, 200, 0);
  }
  DestroyWindow(w);
  t_run = nullptr;
  std::ofstream out(args[0]);
  for (const std::string& name : vx::reentry::ThreadLog()) out << name << "\n";
  return out ? 0 : 21;
}

// Run only by the test below, each in a program of its own under the
// injector: two tests that start the same program.
void StartTheProgram() {
  const char* out = std::getenv("VEXLO_TEST_SEQUENCE_FILE");
  ASSERT_NE(out, nullptr);
  const int pid = vxtest::SpawnChild("reentry_started_program", {out});
  ASSERT_GT(pid, 0);
  ASSERT_EQ(vxtest::WaitChild(pid), 0);
}
TEST(ReentryProbe, DISABLED_OneTestStartsAProgram) { StartTheProgram(); }
TEST(ReentryProbe, DISABLED_AnotherTestStartsTheSameProgram) { StartTheProgram(); }

TEST(Reentry, AProgramATestStartsTakesItsSequenceFromTheSeedAndTheTest) {
  if (vxtest::Injected()) GTEST_SKIP() << "the injector's own test runs without it";
  int round = 0;
  // What the program started by `test` was given, the test program running
  // under VEXLO_REENTRY=seed with that test alone.
  auto given = [&](const char* seed, const std::string& test) {
    const std::string file = vxtest::Root() + "/sequence-" + std::to_string(++round);
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("VEXLO_REENTRY", seed, 1);
      setenv("VEXLO_TEST_SEQUENCE_FILE", file.c_str(), 1);
      unsetenv(vx::reentry::kRunVariable);
      const std::string self = vxtest::SelfPath();
      std::string filter = "--gtest_filter=ReentryProbe.DISABLED_" + test;
      std::string disabled = "--gtest_also_run_disabled_tests";
      char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), disabled.data(), nullptr};
      execv(self.c_str(), argv);
      _exit(127);
    }
    EXPECT_EQ(vxtest::WaitChild(pid, 120000), 0) << test;
    std::ifstream in(file);
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) names.push_back(line);
    return names;
  };
  const std::vector<std::string> first = given("5", "OneTestStartsAProgram");
  ASSERT_GE(first.size(), 10u);
  // The same test under the same seed: the same events at the same points.
  EXPECT_EQ(given("5", "OneTestStartsAProgram"), first);
  // Another test's program, or another seed, meets others.
  EXPECT_NE(given("5", "AnotherTestStartsTheSameProgram"), first);
  EXPECT_NE(given("6", "OneTestStartsAProgram"), first);
}
