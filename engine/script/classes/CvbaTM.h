// TM: the scripts' view of the transaction queues of the transaction
// database: the items of a day and user, a query of their own on the queue
// tables, and where a queued item stands.
#pragma once

#include "engine/script/CvbaObject.h"
#include "engine/script/classes/CvbaDB.h"

class CvbaTM : public vx::DispatchObject<CvbaTM>, public CvbaLink {
 public:
  static const vx::DispInterface kDispInterface;

  CvbaTM();

  HRESULT get_QueueName(BSTR* name);
  HRESULT get_SeqNo(LONG* seqNo);
  HRESULT get_MacroName(BSTR* name);
  HRESULT AbortTrans(vx::DispCall& call);
  HRESULT GetItems(LONG itemStatus, VARIANT* tranDate, BSTR userId, VARIANT* rsTran, VARIANT_BOOL* ok);
  HRESULT GetItemsEx(BSTR sql, VARIANT* rsTran, VARIANT_BOOL* ok);
  HRESULT MoveQueue(vx::DispCall& call);
  HRESULT QueueMacro(vx::DispCall& call);
  HRESULT CheckStatus(BSTR queue, LONG seqNo, LONG* status);

  // ---- For the engine ----
  // The transaction database (connection 0); not owned.
  void SetTransactionDb(CvbaDbConnector* connector) { m_pTranDb = connector; }
  // The query of GetItems (before " order by SeqNo").
  void BuildItemsSql(LONG itemStatus, LONG yyyymmdd, const WCHAR* userId, CstrBuf& sql);

 private:
  // A new DataRecord in rsTran, filled by the query; ok when the query ran.
  HRESULT RunItems(const WCHAR* sql, const WCHAR* call, VARIANT* rsTran, VARIANT_BOOL* ok);
  void Trace(const WCHAR* argument, const WCHAR* call, LONG elapsed);

  CvbaDbConnector* m_pTranDb = nullptr;
  LONG m_nTraceThreshold = 0;
  LONG m_nLastElapsed = 0;
  LONG m_nSeqNo = 0;
  CstrBuf m_strQueueName;
  CstrBuf m_strMacroName;
  CmErrorInfo m_ErrorInfo;
  CmTraceInfo m_TraceInfo;
};
