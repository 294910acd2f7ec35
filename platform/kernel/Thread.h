// Threads as handles: a thread handle is waitable and becomes signalled when the
// thread has ended; its exit code stays readable until the handle is closed.
// There is deliberately no way to kill a thread from outside.
#pragma once

#include <functional>

#include "platform/base/WinTypes.h"

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);

#define CREATE_SUSPENDED 0x00000004u
#define STILL_ACTIVE 259u

// Stack size and security are accepted and ignored. The thread id is the
// host's (unique among the running threads of the machine).
HANDLE CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stackSize, LPTHREAD_START_ROUTINE routine, LPVOID parameter,
                    DWORD flags, LPDWORD threadId);
// Starts a thread created with CREATE_SUSPENDED; returns the previous suspend
// count (1, or 0 when it was running), or (DWORD)-1 for a bad handle.
DWORD ResumeThread(HANDLE thread);
// STILL_ACTIVE while the thread runs.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

namespace vx {

// CreateThread for a body of any shape (the CThread worker base uses it).
HANDLE StartThreadFunction(std::function<DWORD()> body, DWORD flags, DWORD* threadId);

}  // namespace vx
