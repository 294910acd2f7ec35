// One local database connection: the object behind the class ioDB.
//
// It owns the engine-neutral connection (CDBConn) and the objects made from
// it, a worker thread that opens the database, and the state object with the
// hidden window through which the engine drives it (CioDBConn). Every IioDB
// method runs on the engine's thread (the one that made the connection); the
// worker only runs EntryPoint. While the worker opens, the not-open flag is
// set and the methods do nothing, so the two threads never share the
// connection objects; WaitWorker lets the engine's thread wait (at most 15 s)
// before it replaces or deletes them.
//
// Opening is serialised across every connection of the process by a named
// mutex ("VxODBCMtx" + process id) taken with a 500 ms limit: a connection
// that cannot take it gives up silently and is retried by its state object.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "common/CThread.h"
#include "common/CapiMutex.h"
#include "common/CbyteBuf.h"
#include "common/CmIPC.h"
#include "common/CstrBuf.h"
#include "data/CDBConn.h"
#include "interfaces/IioDB.h"
#include "localdb/CioDBConn.h"
#include "localdb/CioProcCall.h"
#include "localdb/CioSchemaForms.h"
#include "platform/com/Com.h"
#include "platform/window/Reentry.h"

class CioDB : public vx::ComObject<CioDB, vx::DispatchImpl<CioDB, IioDB>>, public CThread, public IioDBCallback {
 public:
  static const vx::DispInterface kDispInterface;
  static constexpr DWORD kWorkerWait = 15000;   // ms
  static constexpr DWORD kOpenLockWait = 500;   // ms
  static constexpr DWORD kSlowTest = 10000;     // ms
  static constexpr DWORD kSlowTestRepeat = 600000;
  static constexpr LONG kOwnErrorNumber = 3;
  static constexpr DWORD kInProgressReset = 10000;  // ms

  CioDB();

  // ---- IioDB ----
  STDMETHODIMP Init(LONG hServer, LONG hOwner, BSTR sWndId, LONG iOwnerType, LONG iSource, LONG iItemId, BSTR sProps,
                  LONG* hMsgId) override;
  STDMETHODIMP BeginTrans(IDispatch* pErr, VARIANT_BOOL bLogIt, VARIANT_BOOL* pbRet) override;
  STDMETHODIMP CallEmbedded(BSTR sFuncName, SAFEARRAY** pSchema, SAFEARRAY** pParams, LONG iLogState, BSTR sLogPath,
                          IDispatch* pErr, VARIANT_BOOL* pbSuccess) override;
  STDMETHODIMP CallSP(BSTR sCmdText, BSTR sExecMthd, VARIANT_BOOL bIsFunction, SAFEARRAY** psaValues, BSTR* psCols,
                    BSTR* psRows, VARIANT* pvRetVal, IDispatch* pErr) override;
  STDMETHODIMP CallSQL(BSTR sMethod, BSTR sTable, VARIANT_BOOL bCheckCurrency, SAFEARRAY** pSchema,
                     SAFEARRAY** pParams, BSTR* psSQL, LONG iLogState, BSTR sLogPath, IDispatch* pErr,
                     VARIANT_BOOL* pbSuccess) override;
  STDMETHODIMP ConnOpen(LONG* piState) override;
  STDMETHODIMP ConnTest(VARIANT_BOOL* pbIsOpen) override;
  STDMETHODIMP CopyRecordset(IDispatch** ppRS, BSTR* sCols, BSTR* sRows) override;
  STDMETHODIMP CommitTrans(IDispatch* pErr, VARIANT_BOOL bLogIt) override;
  STDMETHODIMP Execute(BSTR sSQL, IDispatch* pErr) override;
  STDMETHODIMP ExportData(BSTR sExpInfo, BSTR sFileName, VARIANT_BOOL bAppend, LONG hWnd,
                        VARIANT_BOOL* pbSuccess) override;
  STDMETHODIMP GetConnection(IDispatch** ppConn) override;
  STDMETHODIMP GetBinaryField(BSTR sSQL, SAFEARRAY** psaData, IDispatch* pErr) override;
  STDMETHODIMP GetErrMsg(BSTR* sErrMsg) override;
  STDMETHODIMP GetProcedures(BSTR sCatalog, BSTR sSchema, BSTR sName, IDispatch* pSchema) override;
  STDMETHODIMP GetProcedureSchema(BSTR sCatalog, BSTR sProc, BSTR sOwner, BSTR sId, BSTR* psRecord,
                                SAFEARRAY** psaBlob) override;
  STDMETHODIMP GetProcOpts(IDispatch* pXPOBJ) override;
  STDMETHODIMP GetProcOptSchema(BSTR sObjId, BSTR sDesc, BSTR* psSchema, SAFEARRAY** psaBlob) override;
  STDMETHODIMP GetTables(BSTR sType, BSTR sCatalog, BSTR sSchema, BSTR sName, IDispatch* pSchema) override;
  STDMETHODIMP GetTableSchema(BSTR sCatalog, BSTR sTable, BSTR sOwner, BSTR sId, BSTR* psRecord,
                            SAFEARRAY** psaBlob) override;
  STDMETHODIMP ImportData(BSTR sFileName, LONG hWnd, BSTR sDB, BSTR sOwner, VARIANT_BOOL* pbSuccess) override;
  STDMETHODIMP IndexCatalogs(BSTR* psCatalogs) override;
  STDMETHODIMP IndexTables(BSTR sCatalog, BSTR sOwner, IDispatch* pXPOBJ) override;
  STDMETHODIMP LogOn(LONG hNotify, BSTR sUID, BSTR sPWD, BSTR sOptions) override;
  STDMETHODIMP LogOff(LONG hNotify) override;
  STDMETHODIMP Read(BSTR sSQL, BSTR* psRows, VARIANT_BOOL bLogIt, IDispatch* pErr) override;
  STDMETHODIMP ReleaseObjects() override;
  STDMETHODIMP RollbackTrans(IDispatch* pErr, VARIANT_BOOL bLogIt) override;
  STDMETHODIMP SelectArray(BSTR sSQL, BSTR* psColumns, BSTR* psRows, IDispatch* pErr) override;
  STDMETHODIMP SelectList(BSTR sSQL, LONG iMaxRows, VARIANT_BOOL bRtnAllCols, VARIANT_BOOL bNormalize,
                        VARIANT_BOOL bScaleDecimals, BSTR* psColumns, BSTR* psListData, IDispatch* pErr) override;
  STDMETHODIMP SelectRS(BSTR sSQL, IDispatch** ppResults, LONG iCursorType, LONG iLockType, IDispatch* pErr,
                      VARIANT_BOOL* pbSuccess) override;
  STDMETHODIMP SetBinaryField(BSTR Table, BSTR Field, BSTR Where, SAFEARRAY** Data, IDispatch* pErr,
                            VARIANT_BOOL* pRetVal) override;
  STDMETHODIMP StoredProc(BSTR sCmdText, LONG iType, VARIANT_BOOL bIsPrepared, LONG iTimeOut, SAFEARRAY** psaParams,
                        IDispatch** ppRS, IDispatch* pErr, VARIANT_BOOL* pbSuccess) override;
  STDMETHODIMP tmAddItem(BSTR sQueueName, SAFEARRAY** psaData, LONG* nSeqNo, VARIANT_BOOL* pbSuccess) override;
  STDMETHODIMP tmAddItemRemote(BSTR sGUID, BSTR sId, BSTR sQueueName, SAFEARRAY** psaData,
                             VARIANT_BOOL* pbSuccess) override;
  STDMETHODIMP tmAddStats(BSTR sSource, LONG iRequests, LONG iExecTime, LONG iWaitTime, LONG iMaxTime,
                        LONG iPoolCount) override;
  STDMETHODIMP tmCheckItems(BSTR sTableId) override;
  STDMETHODIMP tmCountItems(BSTR sTableId, BSTR sWhere, LONG* piRows) override;
  STDMETHODIMP tmCreateLogs(VARIANT_BOOL* pbSuccess) override;
  STDMETHODIMP tmCreateQueue(BSTR sQueueName, VARIANT_BOOL* pbSuccess) override;
  STDMETHODIMP tmDeleteItems(BSTR sTableId, BSTR sKeys, VARIANT_BOOL* pbSuccess) override;
  STDMETHODIMP tmDelImport(BSTR sGUID, BSTR sId) override;
  STDMETHODIMP tmGetControl(BSTR sControlId, LONG* nSeqNo, VARIANT_BOOL* pbSuccess) override;
  STDMETHODIMP tmGetImports(BSTR sGUID, SAFEARRAY** ppsa) override;
  STDMETHODIMP tmGetItem(LONG* pnSeqNo, BSTR sTableId, SAFEARRAY** psaData, VARIANT_BOOL* pbSuccess) override;
  STDMETHODIMP tmGetItems(BSTR sSQL, SAFEARRAY** psaData, VARIANT_BOOL* pbSuccess) override;
  STDMETHODIMP tmGetStatus(BSTR sQueueName, LONG* piQueued, LONG* piCompleted, LONG* piFailed) override;
  STDMETHODIMP tmLogSQL(LONG iLevel, BSTR sSource, BSTR sSQL, IDispatch* pErr, VARIANT_BOOL* pbSuccess) override;
  STDMETHODIMP tmLogTransaction(LONG iLevel, BSTR sSource, BSTR sTranId, BSTR sParams, SAFEARRAY** psaData,
                              IDispatch* pErr, VARIANT_BOOL* pbSuccess) override;
  STDMETHODIMP tmMoveItems(BSTR sFromFile, BSTR sToFile, BSTR sKeys, VARIANT_BOOL* pbSuccess) override;
  STDMETHODIMP tmMoveQueueSource(BSTR sQueue, SAFEARRAY** psaData, VARIANT_BOOL* pbSuccess) override;
  STDMETHODIMP tmMoveQueueDest(BSTR sQueue, SAFEARRAY** psaData, VARIANT_BOOL* pbSuccess) override;
  STDMETHODIMP tmPostItem(LONG nSeqNo, BSTR sQueueName, LONG iStatus, SAFEARRAY** psaData,
                        VARIANT_BOOL* pbSuccess) override;
  STDMETHODIMP tmSetControl(BSTR sControlId, LONG nSeqNo, VARIANT_BOOL* pbSuccess) override;
  STDMETHODIMP tmUpdateItem(LONG nSeqNo, BSTR sTableId, SAFEARRAY** psaData, VARIANT_BOOL* pbSuccess) override;
  STDMETHODIMP xpShowLog(LONG iMode, BSTR sTableId, BSTR sWhere, IDispatch* pXPOBJ) override;

  // ---- The state object's callbacks ----
  bool WorkerRunning() override;
  void CloseConnection() override;
  void OpenConnection(bool synchronous) override;
  bool ConnValidate() override;
  void CommitLeftTransactions() override;

  // ---- Shared by the methods ----
  // `askEngine` false: the failure is the connector's own and the engine's
  // last error (a statement still walking elsewhere) has no part in it.
  HRESULT ReportError(CmErrorInfo& record, IDispatch* pErr, bool log, bool askEngine = true);
  void CheckReconnect(LONG code);
  void ApplyOptions();
  void ReportElapsed(const WCHAR* statement);
  bool CreateControl();
  bool GetControl(const WCHAR* controlId, LONG& number, bool increment);
  bool SetControl(LONG number);
  void WaitWorker();
  // ConnOpen's work: the connection opened at once on this thread (held
  // closed inside a closed time window).
  void OpenNow();
  unsigned long EntryPoint() override;
  // An error record of this object: number 3 (own errors), source "CioDB::" + method.
  static void MakeRecord(CmErrorInfo& record, const WCHAR* method, const WCHAR* subject, const WCHAR* description,
                         LONG number = kOwnErrorNumber);

  // A reference of the connection's own, dropped when its window ends.
  void KeepAlive();
  void DropSelf();
  CioDBConn& Conn() { return m_conn; }
  // No connection object is never open, whatever the flag says.
  bool IsNotOpen() const { return m_conn.m_bNotOpen.load() || !m_pConn; }
  int GetDialect() const { return m_nDialect; }
  const WCHAR* GetLastErrorText() const { return m_strLastError.GetText(); }

 ~CioDB() override;

 private:
  bool EnsureRecordset();
  bool EnsureQueueRecordset();
  // A statement object (recordset, command, schema reader) that a call walks
  // while it works through the window messages, taken out of its member for
  // the call's length: a call that arrives at the pump (a script event that
  // reads the same connection) makes a new one of its own on first need, and
  // cannot close or reopen the rows this call still reads. Given back when
  // the call ends, unless a nested call made a new one meanwhile; then the
  // call's own is closed and dropped.
  template <class T>
  class Walked {
   public:
    Walked(CioDB& db, std::unique_ptr<T>& member) : m_db(db), m_member(member), m_own(std::move(member)),
                                                    m_conn(db.m_pConn.get()) {}
    ~Walked() {
      // A close of the connection waits for every call (CallScope): the
      // connection the walk began on is still the object's.
      VX_INVARIANT(m_db.m_pConn.get() == m_conn);
      if (!m_own) return;
      if (!m_member && m_db.m_pConn.get() == m_conn) {
        m_member = std::move(m_own);
      } else {
        m_own->Close();
      }
    }
    Walked(const Walked&) = delete;
    Walked& operator=(const Walked&) = delete;
    T* operator->() const { return m_own.get(); }
    T& operator*() const { return *m_own; }
    T* get() const { return m_own.get(); }

   private:
    CioDB& m_db;
    std::unique_ptr<T>& m_member;
    std::unique_ptr<T> m_own;
    const CDBConn* m_conn;
  };
  // A report of this object's own (number 3) with the error log; returns what ReportError returns.
  HRESULT Report(const WCHAR* method, const WCHAR* subject, const WCHAR* description);
  HRESULT AddItem(const WCHAR* method, const WCHAR* queueName, SAFEARRAY* data, const WCHAR* guid,
                  const WCHAR* tranId, LONG& seqNo, bool& added);
  void QueueTableDDL(const WCHAR* table, CstrBuf& ddl);
  // Stores the pairs of a column-value record (2-byte count, then name and value strings).
  static bool ApplyPairs(CDBRecordset& rs, CbyteBuf& data);
  // A row record: column count and names, row count, then each row's texts.
  // False when a row could not be read (the rows before it are no answer:
  // `rs` says why) or the walk was cut short.
  static bool WriteRows(CDBRecordset& rs, CbyteBuf& out, bool allRows);
  // Every column of the current row of `from` from position `first` into the column of the same name.
  static void CopyColumns(CDBRecordset& from, CDBRecordset& to, LONG first);
  static std::vector<LONG> KeyList(const WCHAR* keys);
  static void NowNumbers(LONG& date, LONG& time);
  // A value between apostrophes, its own apostrophes doubled.
  static void AppendQuoted(CstrBuf& sql, const WCHAR* value);
  // Opens the shared recordset on a statement (the request start tick set, the elapsed time reported).
  bool OpenShared(const WCHAR* sql, LONG cursorType, LONG lockType, LONG options);
  // `rs` says why it refused (the shared recordset when null).
  HRESULT ReportStatement(const WCHAR* method, const WCHAR* sql, IDispatch* pErr, bool log,
                          CDBRecordset* rs = nullptr);
  HRESULT EndTrans(bool commit, IDispatch* pErr, VARIANT_BOOL bLogIt);
  // A write or a transaction's end asked by what a call's pump runs, while
  // the connection is in a transaction begun before that call: refused with
  // an error to the caller (true), since the transaction's owner may still
  // roll it back and lose what the write was told it kept.
  bool RefuseInOuterTransaction(const WCHAR* method, const WCHAR* subject, IDispatch* pErr);

  // ---- Procedure and table calls, schema browsing ----
  bool EnsureCommand();
  bool EnsureSchema();
  // A report of this object (number 3) to the caller's error object and the log.
  HRESULT ReportCall(const WCHAR* method, const WCHAR* subject, const WCHAR* description, IDispatch* pErr);
  // A schema list that did not open: subject "OpenSchema", the restrictions as details.
  HRESULT ReportSchema(const WCHAR* method, const WCHAR* const* detailNames, const WCHAR* const* detailValues,
                       int details, const WCHAR* filter);
  CioSchemaForms::Source SchemaSource(const WCHAR* id) const;
  // A description's list (catalog, owner, name) that did not open: "Owner" and "Object" as details.
  HRESULT ReportDescribe(const WCHAR* method, const WCHAR* const* restrictions);
  // One table or procedure described from a schema list (catalog, owner, name): the record and its binary form.
  HRESULT Describe(const WCHAR* method, LONG schemaType, const WCHAR* const* restrictions,
                   const std::function<void(CstrBuf&)>& makeRecord, bool (*makeForm)(const WCHAR*, CbyteBuf&),
                   BSTR* psRecord, SAFEARRAY** psaBlob);
  void LogEmbeddedCall(const WCHAR* logPath, const WCHAR* funcName, const std::vector<CioSchemaForms::Param>& defs,
                       const std::vector<CioSchemaForms::ValueItem>& inputs, CDBCommand& command,
                       CioProcCall& call, const WCHAR* columns, const WCHAR* rows);
  // The active user as the script's error object gives it (empty without one).
  struct ActiveUserValues {
    CstrBuf formId, userId, address, deviceId;
    bool known = false;  // the error object answered
  };
  static ActiveUserValues ActiveUserOf(IDispatch* pErr);
  // One audit row (and its detail rows when given) in one database transaction
  // with the audit number it takes; false, with nothing left behind, on a failure.
  struct AuditRow {
    const WCHAR* type;
    const WCHAR* source;
    const WCHAR* tranId;
    const WCHAR* data;
  };
  struct AuditDetail {
    std::u16string name, value;
  };
  bool WriteAudit(const WCHAR* method, const AuditRow& row, const std::vector<AuditDetail>* details, IDispatch* pErr);
  // Hands each table or procedure entry to the receiver's SchemaDetail.
  HRESULT ListEntries(const WCHAR* method, bool tables, const WCHAR* type, const WCHAR* catalog, const WCHAR* schema,
                      const WCHAR* name, IDispatch* receiver);

  CioDBConn m_conn;
  std::unique_ptr<CDBConn> m_pConn;
  std::unique_ptr<CDBCommand> m_pCommand;
  std::unique_ptr<CDBRecordset> m_pRS;
  std::unique_ptr<CDBRecordset> m_pQueueRS;
  std::unique_ptr<CDBRecordset> m_pControlRS;
  std::unique_ptr<CDBSchema> m_pSchema;
  std::unique_ptr<CDBCatalog> m_pCatalog;
  CapiMutex m_openLock;
  bool m_bLockMade = false;
  CstrBuf m_strNow;
  CstrBuf m_strLastError;
  DWORD m_dwStart = 0;
  DWORD m_dwCheckDeadline = 0;  // tick when items in progress go back to waiting; 0 when none seen
  DWORD m_dwTick2 = 0;
  LONG m_nCursorType = 3;
  bool m_bNoValidate = false;
  bool m_bQualifySource = false;
  bool m_bQualifyOwner = false;
  bool m_bScratchTried = false;
  DWORD m_dwWarnAfter = 0;
  int m_nDialect = 0;
  bool m_bSelfRef = false;
};
