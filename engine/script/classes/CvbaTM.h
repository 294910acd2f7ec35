// TM: the scripts' view of the transaction queues of the transaction
// database: the items of a day and user, a query of their own on the queue
// tables, and where a queued item stands.
#pragma once

#include <memory>

#include "engine/script/CvbaObject.h"
#include "engine/script/classes/CvbaDB.h"

class CvbaTM : public vx::DispatchObject<CvbaTM>, public CvbaLink {
 public:
  static const vx::DispInterface kDispInterface;

  CvbaTM();

  HRESULT get_QueueName(BSTR* name);
  HRESULT get_SeqNo(LONG* seqNo);
  HRESULT get_MacroName(BSTR* name);
  HRESULT AbortTrans();
  HRESULT GetItems(LONG itemStatus, VARIANT* tranDate, BSTR userId, VARIANT* rsTran, VARIANT_BOOL* ok);
  HRESULT GetItemsEx(BSTR sql, VARIANT* rsTran, VARIANT_BOOL* ok);
  HRESULT MoveQueue(BSTR fromQueue, BSTR toQueue, VARIANT_BOOL* ok);
  HRESULT QueueMacro(BSTR macroName, SAFEARRAY* params, LONG* seqNo);
  HRESULT CheckStatus(BSTR queue, LONG seqNo, LONG* status);

  // ---- For the engine ----
  // The transaction database (connection 0); not owned.
  void SetTransactionDb(CvbaDbConnector* connector) { m_pTranDb = connector; }
  // The query of GetItems (before " order by SeqNo").
  void BuildItemsSql(LONG itemStatus, LONG yyyymmdd, const WCHAR* userId, CstrBuf& sql);
  // A queue reference of MoveQueue: the connection (-1: none) and the table.
  LONG ResolveQueue(const WCHAR* reference, CstrBuf& table);

 private:
  // The record of a queued macro call as a transaction queue takes it: when
  // and where it was made, the macro and its parameters joined by U+0006.
  void QueueItem(const WCHAR* macroName, const WCHAR* params, CbyteBuf& item) const;
  // A new DataRecord in rsTran, filled by the query; ok when the query ran.
  HRESULT RunItems(const WCHAR* sql, const WCHAR* call, VARIANT* rsTran, VARIANT_BOOL* ok);
  void Trace(const WCHAR* argument, const WCHAR* call, LONG elapsed);
  // The transaction database's connector: the one set, else connection 0's.
  CvbaDbConnector* TranDb();
  // Queues a record of the failure of MoveQueue; returns code.
  HRESULT MoveFailed(const WCHAR* parameter, const WCHAR* text, HRESULT code);

  CvbaDbConnector* m_pTranDb = nullptr;
  std::unique_ptr<CvbaDbConnector> m_pOwnTranDb;
  LONG m_nTraceThreshold = 0;
  LONG m_nLastElapsed = 0;
  LONG m_nSeqNo = 0;
  CstrBuf m_strQueueName;
  CstrBuf m_strMacroName;
  CmErrorInfo* ErrorRecord() override { return &m_ErrorInfo; }
  CmErrorInfo m_ErrorInfo;
  CmTraceInfo m_TraceInfo;
};
