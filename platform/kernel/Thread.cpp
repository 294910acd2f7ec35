/*
 * Runs each thread as a detached std::thread whose state sits in one shared object, reached both
 * through the handle and from the thread itself. The starter inserts the handle, launches the
 * thread and waits until it has published its id; a suspended thread then sleeps until
 * ResumeThread clears its flag. When the body ends, its exit code and the signalled state are set
 * together under WaitLock(), the lock that guards that state throughout, and the waiters are
 * woken.
 */
#include "platform/kernel/Thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

#include "platform/kernel/Handle.h"
#include "platform/kernel/Sync.h"

namespace vx {

namespace {

// State is read and changed under WaitLock().
class ThreadObject : public WaitableObject {
 public:
  bool IsSignalled(DWORD) const override { return done; }

  DWORD id = 0;
  bool suspended = false;
  bool done = false;
  DWORD exitCode = STILL_ACTIVE;
};

// What a body that throws leaves as its exit code (the exception stops there).
constexpr DWORD kUncaughtExceptionExit = 0xE0000001u;

}  // namespace

HANDLE StartThreadFunction(std::function<DWORD()> body, DWORD flags, DWORD* threadId) {
  auto obj = std::make_shared<ThreadObject>();
  obj->suspended = (flags & CREATE_SUSPENDED) != 0;
  // Inserted before the thread exists, so the failure path below has to take the handle out again.
  HANDLE h = InsertHandle(obj);
  try {
    std::thread([obj, body = std::move(body)]() mutable {
      {
        std::unique_lock<std::mutex> lk(WaitLock());
        obj->id = GetCurrentThreadId();
        // Wakes the starter, which waits below for the id. This comes before the suspend wait, so
        // creating a suspended thread still returns.
        NotifyWaitersLocked();
        while (obj->suspended) WaitCondition().wait(lk);
      }
      DWORD rc;
      try {
        rc = body();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "thread %u ended by an exception: %s\n", static_cast<unsigned>(obj->id), e.what());
        rc = kUncaughtExceptionExit;
      } catch (...) {
        std::fprintf(stderr, "thread %u ended by an exception\n", static_cast<unsigned>(obj->id));
        rc = kUncaughtExceptionExit;
      }
      body = nullptr;  // what the body holds goes before anyone learns that the thread ended
      // Before done is set: whoever sees the thread ended finds its mutexes already given up.
      AbandonMutexesOfThisThread();
      {
        std::lock_guard<std::mutex> g(WaitLock());
        obj->exitCode = rc;
        obj->done = true;
      }
      NotifyWaiters();
    }).detach();
  } catch (...) {
    RemoveHandle(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The id is the new thread's own, so wait until it has told us.
  std::unique_lock<std::mutex> lk(WaitLock());
  while (obj->id == 0) WaitCondition().wait(lk);
  if (threadId) *threadId = obj->id;
  return h;
}

}  // namespace vx

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD flags,
                    LPDWORD threadId) {
  if (!routine) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return vx::StartThreadFunction([routine, parameter] { return routine(parameter); }, flags, threadId);
}

DWORD ResumeThread(HANDLE thread) {
  auto t = vx::LookupHandleAs<vx::ThreadObject>(thread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  bool was;
  {
    std::lock_guard<std::mutex> g(vx::WaitLock());
    // The flag is no counter: a second call finds it clear and returns 0.
    was = t->suspended;
    t->suspended = false;
  }
  if (was) vx::NotifyWaiters();
  return was ? 1 : 0;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  auto t = vx::LookupHandleAs<vx::ThreadObject>(thread);
  if (!t || !exitCode) {
    SetLastError(t ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(vx::WaitLock());
  *exitCode = t->exitCode;
  return TRUE;
}

DWORD GetCurrentThreadId() {
  // One system call per thread; later calls read the cached id.
  thread_local DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
  return id;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
