// Events, mutexes, critical sections and the waits on any waitable handle
// (events, mutexes, threads, processes). All waits go through one loop that
// reads the one clock, so virtual time ends their time-outs as well.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>

#include "platform/base/WinTypes.h"

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_ABANDONED WAIT_ABANDONED_0
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

// Events and mutexes may carry a name. Event names are known within the
// process; mutex names also across the processes of one device root. A name
// that already exists opens the same object and sets ERROR_ALREADY_EXISTS;
// a name held by an object of the other kind fails with ERROR_INVALID_HANDLE.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCWSTR name);
// Fails with ERROR_NOT_OWNER when the calling thread does not own the mutex.
BOOL ReleaseMutex(HANDLE mutex);

// WAIT_OBJECT_0 (+ index), WAIT_ABANDONED_0 (+ index) for a mutex whose owner
// ended holding it (the caller owns it now), WAIT_TIMEOUT, or WAIT_FAILED with
// the last error set (a handle that is not open or cannot be waited on).
DWORD WaitForSingleObject(HANDLE h, DWORD ms);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms);

// A recursive lock for the threads of one process.
struct CRITICAL_SECTION {
  pthread_mutex_t lock;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION cs);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);

namespace vx {

// The wait loop behind WaitForMultipleObjects, for callers that also wake on a
// state of their own (the window layer's message queue): `wake` is checked
// under WaitLock() on every round, and when it returns true the wait ends with
// WAIT_OBJECT_0 + count. Whoever makes `wake` true calls NotifyWaiters().
// count may be 0 when `wake` is given.
DWORD WaitForObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD ms, const std::function<bool()>& wake);

// Real microseconds (monotonic; never the tests' virtual clock): for the
// moments of a look below and the microsecond budgets of the socket layer.
int64_t RealMicros();

// Looks at `arrived` for up to `micros` real microseconds before the caller
// sleeps, yielding the processor between looks; true as soon as it holds.
// A thread in a quick exchange with another (a link's worker and its owner)
// gets the next message moments after its last, and being woken for it costs
// both threads more than the message (on a virtual machine, tens of
// microseconds). Never looks on a machine of one processor, where the look
// would only keep the awaited thread off it, nor on the virtual clock.
bool LookBeforeSleeping(int64_t micros, const std::function<bool()>& arrived);

// Called by a thread that ends: every mutex it still owns becomes free and is
// reported as abandoned to its next owner. Threads of the layer call it
// themselves; for any other thread it runs at thread exit.
void AbandonMutexesOfThisThread();

}  // namespace vx
