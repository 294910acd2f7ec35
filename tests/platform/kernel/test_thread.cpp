/*
 * Follows one thread from suspended creation through resume, exit and the closing of its handle,
 * with a Probe on the test's stack carrying a number in and the thread's id out. The probe is read
 * only while the thread is suspended or after the wait on its handle, so the two threads never
 * race on it. A second test covers ids, refused arguments and a wait on a full array of threads.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>

#include "platform/kernel/Handle.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"

namespace {

struct Probe {
  DWORD seenId = 0;
  int value = 0;
};

// Runs on the new thread. The doubled value becomes the exit code, so 21 in the probe comes back
// as 42.
DWORD Routine(LPVOID p) {
  auto* probe = static_cast<Probe*>(p);
  probe->seenId = GetCurrentThreadId();
  return static_cast<DWORD>(probe->value * 2);
}

}  // namespace

TEST(Thread, RunsTheRoutineAndIsSignalledWithItsExitCode) {
  Probe probe;
  probe.value = 21;
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, Routine, &probe, CREATE_SUSPENDED, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);  // suspended: cannot have run
  EXPECT_EQ(probe.seenId, 0u);

  // The result is the suspend count before the call: 1 here, 0 once the thread has run.
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // stays signalled
  EXPECT_EQ(ResumeThread(t), 0u);
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(probe.seenId, id);
  EXPECT_TRUE(CloseHandle(t));
  EXPECT_FALSE(GetExitCodeThread(t, &code));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Thread, IdsAndErrors) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  EXPECT_EQ(GetCurrentThreadId(), GetCurrentProcessId());  // the main thread's id is the process id
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ResumeThread(nullptr), static_cast<DWORD>(-1));
  // Every layer thread ends with its handle signalled, so many can be awaited at once.
  HANDLE threads[MAXIMUM_WAIT_OBJECTS];
  std::atomic<int> ran{0};
  // Each thread holds a reference to ran, so the wait for all of them must end before ran goes out
  // of scope.
  for (auto& t : threads) t = vx::StartThreadFunction([&ran] { return static_cast<DWORD>(++ran); }, 0, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, threads, TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(ran.load(), MAXIMUM_WAIT_OBJECTS);
  for (HANDLE t : threads) CloseHandle(t);
}
