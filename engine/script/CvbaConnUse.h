// What the data script objects (StoredProc, SP, EmbeddedProc, ERP, SYS,
// JDEProcOpt, SM) share on their road to a connector: the configured data
// connections of the environment, one use of a connection held for the length
// of a connector call and released however the call ends, the Err object the
// connectors report into, and the trace of a slow call.
#pragma once

#include "common/CmIPC.h"
#include "data/CioDataConn.h"
#include "data/CmDataServices.h"
#include "engine/runtime/CmEnvironment.h"
#include "platform/com/ComObject.h"

// The environment's data connections (a stand-in when one is set).
inline CioDataEnv* DataEnvOf(CmEnvironment* env) { return env ? env->DataConnections() : nullptr; }
// The connection at an index of the environment's list, else null.
CioDataConn* ConnectionAt(CmEnvironment* env, int index);
// The environment's Err object, through which connectors add their errors.
IDispatch* ErrSink(CmEnvironment* env);

// Fills and appends a trace record when the threshold is not 0 and the call
// took longer (or, with atLeast, at least as long).
void TraceSlowCall(CmTraceInfo& record, const WCHAR* object, const WCHAR* method, const WCHAR* argument,
                   LONG elapsed, LONG threshold, bool atLeast = false);

// Waits for the result that a connector reports to the engine window after a
// log-on or log-off of a connection (system message 18 sets the environment's
// result for the connection it names; the caller expected it first), pumping
// the thread's messages meanwhile: true once it came or the time-out passed
// (seconds; 0 or less counts as 10), false when the application stopped
// running during the wait.
bool WaitForLogOnResult(CmEnvironment* env, LONG connection, LONG seconds);
// Works through the engine window's queued notices from inside a wait that
// its answer arrives there (code 18 of a log-on, 19 of a host screen ready),
// also when the wait runs inside a notice.
void TakeQueuedNotices(CmEnvironment& env);
// A statement with the environment's values put in (%RSP, %USER, the
// prompts' values ...), written back into the script's by-reference argument.
void SubstituteStatement(CmEnvironment* env, BSTR* sql, CstrBuf& out);
// The engine window as connectors take it for their notices.
inline LONG NotifyWindow(CmEnvironment* env) {
  return env ? static_cast<LONG>(reinterpret_cast<LONG_PTR>(env->m_hEngineWnd)) : 0;
}

// One use of a connection; Release (or the end of the holder) gives it back.
class CvbaConnUse {
 public:
  explicit CvbaConnUse(CmEnvironment* env) : m_pEnv(env) {}
  ~CvbaConnUse() { Release(); }
  CvbaConnUse(const CvbaConnUse&) = delete;
  CvbaConnUse& operator=(const CvbaConnUse&) = delete;

  // noWait: a closed connection is not waited for (offline queuing follows).
  bool Database(int index, bool noWait = false);
  bool Enterprise(int index, bool noWait = false);
  bool WebService(int index);
  bool Host(int index, const WCHAR* item, bool noWait = false);
  void Release();

  CioDataConn* Conn() const { return m_pConn; }
  IioDB* DB() const { return m_pConn ? m_pConn->GetDB() : nullptr; }
  // The connector of a connection outside the database kinds, as the interface asked for.
  template <class I>
  vx::ComPtr<I> Other(REFIID iid) const {
    vx::ComPtr<I> out;
    if (m_pConn && m_pConn->GetOther()) m_pConn->GetOther()->QueryInterface(iid, out.PutVoid());
    return out;
  }

 private:
  template <class F>
  bool Take(int index, F&& acquire);
  CmEnvironment* m_pEnv;
  CioDataConn* m_pConn = nullptr;
};
