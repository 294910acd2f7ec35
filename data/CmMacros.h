// Runs a stored macro: a script whose entry point is a function named
// Transaction, carried out against one data connection. The macro is found
// through the host road, its signature checked against the parameters, its
// connection resolved and acquired, its modules loaded and the function
// called. A macro that cannot run (no connection, aborted, the connection
// gone) is stored as a queued transaction when the caller allows it.
//
// Queued transaction record (byte-buffer encoding): date yyyymmdd (4 bytes),
// time hhmmss (4 bytes), connection name, macro name, parameters joined by
// U+0006, application id, user id (strings), device number (2 bytes), IP
// address text, device GUID (strings). Its id is the 17-digit stamp
// yyyymmddhhmmss + three digits of the tick count.
#pragma once

#include <string>

#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "data/CioDataEnv.h"
#include "data/CmDataServices.h"

// A queued transaction's record read back.
struct CmQueuedCall {
  LONG date = 0;
  LONG time = 0;
  CstrBuf connection;
  CstrBuf macro;
  CstrBuf params;  // joined by U+0006
  CstrBuf appId;
  CstrBuf userId;
  LONG device = 0;
  CstrBuf address;
  CstrBuf guid;
};

class CmMacros {
 public:
  enum Status : LONG { kNotRun = 1, kRunning = 2, kQueued = 4, kDone = 8 };

  CmMacros(CioDataEnv* env, CmDataServices* services);

  bool Execute(const WCHAR* name, SAFEARRAY* params, bool queueWhenUnavailable, const WCHAR* queue,
               const WCHAR* connection);
  bool Queue(const WCHAR* name, const WCHAR* params, const WCHAR* queue, const WCHAR* connection);
  bool QueueV(const WCHAR* name, SAFEARRAY* params, const WCHAR* queue, const WCHAR* connection);
  // The parameters as texts joined by U+0006, as a queued call keeps them.
  static std::u16string JoinParams(SAFEARRAY* params);
  void MakeTimeStamp(LONG& date, LONG& time);
  // The record of a queued call (exposed for its byte-for-byte test).
  bool BuildQueueRecord(LONG date, LONG time, const WCHAR* name, const WCHAR* params, const WCHAR* connection,
                        CbyteBuf& out);
  // Reads a record BuildQueueRecord made; false (and `out` empty) when the
  // bytes are not exactly one such record.
  static bool ReadQueueRecord(CbyteBuf& record, CmQueuedCall& out);
  // The call as one line for people: "ReceiveGoods(A-100, 5) by demo,
  // queued 2026-12-07 10:20:30" (the parameters separated by ", ").
  static std::u16string DescribeQueued(const CmQueuedCall& call);

  LONG GetStatus() const { return m_nStatus; }
  // The sequence number the queue gave the last item queued (0 when none).
  LONG GetSeqNo() const { return m_nSeqNo; }
  const WCHAR* GetTimeStamp() const { return m_strStamp.GetText(); }

 private:
  bool Fail(const WCHAR* name, const WCHAR* text);
  // The Transaction function's signature line and its parameter count; false when there is none.
  static bool ReadSignature(const WCHAR* script, std::u16string& line, int& count);

  LONG m_nStatus = kNotRun;
  LONG m_nSeqNo = 0;
  CstrBuf m_strStamp;
  std::u16string m_lastStamp;  // stamps only ever grow, so two never coincide
  CioDataEnv* m_pEnv;
  CmDataServices* m_pServices;
};
