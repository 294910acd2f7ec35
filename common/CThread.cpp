#include "common/CThread.h"

#include <cstdio>

#include "platform/kernel/Handle.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"

namespace {

// How long one start or destruction waits for the previous body to end.
constexpr unsigned long kStopWaitMs = 1000;
// While a body ignores the stop request, the destructor asks again this often.
constexpr DWORD kOverdueRoundMs = 5000;

// The object whose body runs on this thread through StartThread(), and whether
// the body has destroyed it (then the worker must not touch it any more).
thread_local const CThread* t_pRunning = nullptr;
thread_local bool t_bDestroyedByBody = false;

}  // namespace

CThread::CThread() : m_bPause(false), m_hThread(nullptr), m_hStopEvent(nullptr), m_dwThreadId(0) {
  m_hStopEvent = CreateEventW(nullptr, false, false, nullptr);
}

CThread::CThread(const CThread& other)
    : m_bPause(other.m_bPause.load()),
      m_hThread(other.m_hThread.load()),
      m_hStopEvent(other.m_hStopEvent),
      m_dwThreadId(other.m_dwThreadId.load()) {}

CThread& CThread::operator=(const CThread& other) {
  m_bPause = other.m_bPause.load();
  m_hThread = other.m_hThread.load();
  m_hStopEvent = other.m_hStopEvent;
  m_dwThreadId = other.m_dwThreadId.load();
  return *this;
}

CThread::~CThread() {
  if (IsOwnWorker()) {
    // Destroyed by its own body, which cannot wait for itself to end: the
    // thread is let go and ends when the body returns.
    if (t_pRunning == this) t_bDestroyedByBody = true;
    m_dwThreadId = 0;
    if (HANDLE thread = m_hThread.exchange(nullptr)) CloseHandle(thread);
    CloseEvent(&m_hStopEvent);
    return;
  }
  if (!TerminateThread(kStopWaitMs)) {
    // The body still runs and may still use this object: its storage must not
    // go before the body has ended, so wait for it, asking again now and then
    // (the stop event resets itself when a wait takes it).
    std::fprintf(stderr, "CThread: thread %u ignores the stop request; waiting for it to end\n",
                 static_cast<unsigned>(m_dwThreadId.load()));
    HANDLE thread = m_hThread.load();
    while (thread && ::WaitForSingleObject(thread, kOverdueRoundMs) == WAIT_TIMEOUT) {
      std::fprintf(stderr, "CThread: still waiting for thread %u\n", static_cast<unsigned>(m_dwThreadId.load()));
      ::SetEvent(m_hStopEvent);
    }
    if (thread) ForgetThread(thread);
  }
  CloseEvent(&m_hStopEvent);
}

unsigned long CThread::EntryPoint() { return 0; }

bool CThread::StartThread(unsigned long (*routine)(void*)) {
  if (!routine) return false;
  if (!TerminateThread(kStopWaitMs)) return false;
  ::ResetEvent(m_hStopEvent);
  // Created suspended so that handle and id are in place before the body can
  // run, end and clear them.
  DWORD id = 0;
  HANDLE thread = vx::StartThreadFunction([routine, self = this] { return static_cast<DWORD>(routine(self)); },
                                          CREATE_SUSPENDED, &id);
  if (!thread) return false;
  m_dwThreadId = id;
  m_hThread = thread;
  ::ResumeThread(thread);
  return true;
}

bool CThread::StartThread() { return StartThread(&CThread::ThreadProc); }

bool CThread::TerminateThread(unsigned long ms) {
  HANDLE thread = m_hThread.load();
  if (!thread) return true;
  ::SetEvent(m_hStopEvent);
  if (ms == 0) return true;
  if (IsOwnWorker()) return false;  // the body cannot end while it waits here
  // A wait that fails finds the handle closed, which happens only once the body
  // has ended (CleanUp, here or in a copy). Handle values are not reused.
  if (::WaitForSingleObject(thread, static_cast<DWORD>(ms)) == WAIT_TIMEOUT) return false;
  ForgetThread(thread);
  return true;
}

bool CThread::StillRunning() { return m_hThread.load() != nullptr; }

bool CThread::IsOwnWorker() const {
  return m_hThread.load() != nullptr && m_dwThreadId.load() == ::GetCurrentThreadId();
}

void CThread::CleanUp() {
  m_dwThreadId = 0;
  HANDLE thread = m_hThread.exchange(nullptr);
  // From here on the owner may destroy the object: only locals are used.
  if (thread) CloseHandle(thread);
}

void CThread::ForgetThread(HANDLE thread) {
  if (m_hThread.compare_exchange_strong(thread, nullptr)) {
    m_dwThreadId = 0;
    CloseHandle(thread);
  }
}

unsigned long CThread::ThreadProc(void* object) {
  auto* self = static_cast<CThread*>(object);
  if (!self) return 0;
  t_pRunning = self;
  t_bDestroyedByBody = false;
  unsigned long rc = self->EntryPoint();
  if (!t_bDestroyedByBody) self->CleanUp();
  t_pRunning = nullptr;
  return rc;
}

HANDLE CThread::CreateEventW(void* security, bool manualReset, bool initialState, void* name) {
  return ::CreateEventW(static_cast<LPSECURITY_ATTRIBUTES>(security), manualReset, initialState,
                        static_cast<LPCWSTR>(name));
}

bool CThread::SetEvent(HANDLE event) { return ::SetEvent(event) != FALSE; }

bool CThread::ResetEvent(HANDLE event) { return ::ResetEvent(event) != FALSE; }

bool CThread::CloseEvent(HANDLE* event) {
  if (event && *event) {
    CloseHandle(*event);
    *event = nullptr;
  }
  return true;
}

unsigned long CThread::WaitForSingleObject(HANDLE handle, int ms) {
  return ::WaitForSingleObject(handle, static_cast<DWORD>(ms));
}

unsigned long CThread::WaitForMultipleObjects(unsigned long count, HANDLE* handles, bool waitAll, int ms) {
  return ::WaitForMultipleObjects(static_cast<DWORD>(count), handles, waitAll, static_cast<DWORD>(ms));
}

void CThread::WaitAddElement(void*, void*) {}

void CThread::WaitRemoveElement(void*, void*) {}
