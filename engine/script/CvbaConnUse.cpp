/*
 * Holds one data connection at a time for a script call and gathers steps such calls share:
 * tracing slow calls, waiting for a log-on result and putting values into a statement. The
 * acquiring methods go through Take, and Release hands the connection back.
 */
#include "engine/script/CvbaConnUse.h"

#include "engine/runtime/CmMenu.h"
#include "platform/kernel/Clock.h"

CioDataConn* ConnectionAt(CmEnvironment* env, int index) {
  CioDataEnv* data = DataEnvOf(env);
  return data && index >= 0 && index < data->ConnectionCount() ? data->Connection(index) : nullptr;
}

IDispatch* ErrSink(CmEnvironment* env) { return env ? env->m_pExtensions[kExtErr].Get() : nullptr; }

void TraceSlowCall(CmTraceInfo& record, const WCHAR* object, const WCHAR* method, const WCHAR* argument,
                   LONG elapsed, LONG threshold, bool atLeast) {
  // A threshold of 0 turns the trace off. At exactly the threshold, say 500 of 500, only atLeast
  // lets the record out.
  if (threshold == 0 || elapsed < threshold || (!atLeast && elapsed == threshold)) return;
  record.Clear();
  record.SetMethod(object, method);
  record.detailText.SetText(argument ? argument : u"");
  record.detailNumber = elapsed;
  g_IPC.LogTrace(record);
}

template <class F>
bool CvbaConnUse::Take(int index, F&& acquire) {
  // The old connection goes even when the new index turns out to be invalid. m_pConn is set only
  // after acquire succeeded, so Release does not hand back a connection that was refused.
  Release();
  CioDataConn* conn = ConnectionAt(m_pEnv, index);
  if (!conn || !acquire(*conn)) return false;
  m_pConn = conn;
  return true;
}

bool CvbaConnUse::Database(int index, bool noWait) {
  return Take(index, [&](CioDataConn& c) { return c.AcquireDatabase(noWait, false); });
}
bool CvbaConnUse::Enterprise(int index, bool noWait) {
  return Take(index, [&](CioDataConn& c) { return c.AcquireEnterprise(noWait, false); });
}
bool CvbaConnUse::WebService(int index) {
  return Take(index, [&](CioDataConn& c) { return c.AcquireWebService(false, false); });
}
bool CvbaConnUse::Host(int index, const WCHAR* item, bool noWait) {
  return Take(index, [&](CioDataConn& c) { return c.AcquireHost(noWait, item); });
}

void CvbaConnUse::Release() {
  if (m_pConn) m_pConn->Release();
  m_pConn = nullptr;
}

// True also covers the deadline, so the caller has to look at ConnectorResult again, where -1 is
// still no result. Seconds of 0 or less wait 10 seconds.
bool WaitForLogOnResult(CmEnvironment* env, LONG connection, LONG seconds) {
  if (!env) return false;
  if (env->ConnectorResult(connection) != -1) return true;
  const uint64_t deadline = vx::ClockNow() + static_cast<uint64_t>(seconds > 0 ? seconds : 10) * 1000;
  CmScriptHost::EngineWait engineWait(env->m_ScriptHost);
  for (;;) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    // A quit message waiting means the process is ending: no result will come.
    if (!PumpPendingMessages() || !env->m_bAppActive) return false;
    TakeQueuedNotices(*env);
    // The notices just worked may have ended the application.
    if (!env->m_bAppActive) return false;
    if (env->ConnectorResult(connection) != -1 || vx::ClockNow() >= deadline) return true;
  }
}

void TakeQueuedNotices(CmEnvironment& env) {
  // Past the guard, as a box's wait works the queue: called from a notice
  // (a System event logs on), the answer waits in the queue behind that
  // notice's run, which the guard keeps out.
  env.m_ScriptHost.ProcessSystemMessages(false);
}

void SubstituteStatement(CmEnvironment* env, BSTR* sql, CstrBuf& out) {
  out.SetText(sql && *sql ? *sql : u"");
  if (!env) return;
  env->SubstituteValues(out);
  // The caller's statement is replaced as well; SysReAllocString may free the old string, so
  // pointers into it no longer hold.
  if (sql) SysReAllocString(sql, out.GetText());
}
