// Base of every worker thread: the socket links and their sessions, the ping
// worker, the soft input panel thread, the script socket object and the local
// database connections override EntryPoint. Stopping is cooperative: the owner
// signals the stop event, which the body polls, and waits a bounded time.
//
// Exported from libVexloThread.so, which every program and COM server links.
//
// The members are written by the owner (start, stop) and by the worker (CleanUp
// when the body returns), so they are atomic. A body that outlives its stop
// time-out keeps the object alive: the destructor waits for it (and says so on
// stderr) rather than free storage that the worker still uses. Derived classes
// whose EntryPoint uses their own members stop the thread in their own
// destructor, before those members go. A body may destroy its own object: the
// thread is then let go instead of waited for, and ends when the body returns.
#pragma once

#include <atomic>

#include "platform/base/WinTypes.h"

#define VEXLO_THREAD_API __attribute__((visibility("default")))

class VEXLO_THREAD_API CThread {
 public:
  CThread();
  // Handles are shared, not duplicated.
  CThread(const CThread& other);
  CThread& operator=(const CThread& other);
  virtual ~CThread();

  // The thread body; the base does nothing and returns 0.
  virtual unsigned long EntryPoint();
  // Stops a running thread first (1000 ms); false when it does not stop or the
  // thread cannot be created. The routine receives this object.
  virtual bool StartThread(unsigned long (*routine)(void*));
  // Runs EntryPoint on a new thread.
  virtual bool StartThread();

  // Signals the stop event and waits up to ms for the thread to end (0: do not
  // wait). False when it is still running afterwards; true when it has ended,
  // and then its handle is closed. Called from the body itself it only signals
  // (false): the body cannot end while it waits for itself.
  bool TerminateThread(unsigned long ms);
  bool StillRunning();
  // Forgets the thread and closes its handle (called by the worker when
  // EntryPoint has returned; after it the worker no longer touches the object).
  void CleanUp();

  HANDLE CreateEventW(void* security, bool manualReset, bool initialState, void* name);
  bool SetEvent(HANDLE event);
  bool ResetEvent(HANDLE event);
  // Closes *event and sets it to null.
  bool CloseEvent(HANDLE* event);

 protected:
  unsigned long WaitForSingleObject(HANDLE handle, int ms);
  unsigned long WaitForMultipleObjects(unsigned long count, HANDLE* handles, bool waitAll, int ms);
  // Hooks for derived classes; the base does nothing.
  void WaitAddElement(void* a, void* b);
  void WaitRemoveElement(void* a, void* b);

  // Derived bodies skip their periodic work while set; the base never touches it.
  std::atomic<bool> m_bPause;
  std::atomic<HANDLE> m_hThread;
  // Auto-reset: one SetEvent wakes one wait.
  HANDLE m_hStopEvent;
  std::atomic<DWORD> m_dwThreadId;

 private:
  // The routine StartThread() runs: EntryPoint, then CleanUp.
  __attribute__((visibility("hidden"))) static unsigned long ThreadProc(void* object);
  // Whether the calling thread is this object's running worker.
  __attribute__((visibility("hidden"))) bool IsOwnWorker() const;
  // Forgets and closes `thread` unless the worker has done so already.
  __attribute__((visibility("hidden"))) void ForgetThread(HANDLE thread);
};
