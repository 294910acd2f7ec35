// The seam between the application engine's data connections and the local
// database connector library (VexloLocalDb): the connector object IioThread,
// made once per library, and one IioDB per database connection.
//
// Both are dual interfaces: the engine calls them through these vtables (the
// methods in the order below follow the seven of IDispatch), scripts and
// other late-bound callers through IDispatch with the DISPIDs below.
//
// Handles travel as numbers: window handles are numbers in our window layer,
// and IioDB passes them as 32-bit values as the type library declares them.
//
// Conventions of IioDB: outputs are cleared first; while the connection is not
// open a method does nothing and answers S_OK; failures go to the caller's
// error object (pErr, the script's Err object, possibly null) and the last
// error text; success travels in the VARIANT_BOOL outputs; the HRESULT is
// S_OK unless the connection no longer passes its connectivity test.
#pragma once

#include "interfaces/EngineWindow.h"
#include "platform/com/Com.h"

inline constexpr CLSID CLSID_ioThread = "5E2A7C31-0500-4442-4C77-000000000001"_guid;
inline constexpr CLSID CLSID_ioDB = "5E2A7C31-0500-4442-4C77-000000000002"_guid;
inline constexpr IID IID_IioThread = "5E2A7C31-0500-4F54-4844-100000000001"_guid;
inline constexpr IID IID_IioDB = "5E2A7C31-0500-4F44-4200-100000000001"_guid;
inline constexpr GUID LIBID_VexloLocalDbLib = "5E2A7C31-0500-4442-4C77-000000000000"_guid;

// The connector window's messages (WM_USER based).
enum IioConnMessage : UINT {
  kIoMsgControlFirst = 1524,  // engine -> connection window: 1524 + n
  kIoMsgClose = 1525,         // shut down and close
  kIoMsgOpen = 1526,
  kIoMsgEnd = 1527,           // the window ends, state 0
  kIoMsgTrace = 1528,         // statement trace on (wParam != 0) or off
  kIoMsgReopen = 1537,
  kIoMsgHold = 1538,          // held closed (wParam != 0) or released
  // connection -> waiting window (the engine window): log-on/log-off done
  kIoMsgDone = EngineMessage(kSysMsgConnectorResult),  // 1542
  // connection -> owner (the engine window) and server: state (also a control: re-post)
  kIoMsgState = EngineMessage(kSysMsgConnectionState),  // 1554
  kIoMsgElapsed = 1555,       // connection -> server: elapsed milliseconds
  kIoMsgControlLast = 1614,
};
// Data kind of the statement-trace WM_COPYDATA record.
inline constexpr ULONG_PTR kIoTraceDataKind = 81;

// Connection states (lParam of kIoMsgState).
enum IioConnState : LONG {
  kIoStateGone = 0,
  kIoStateClosed = 1,
  kIoStateRetry = 2,
  kIoStateHeld = 3,
  kIoStateOpen = 6,
};

// wParam of kIoMsgState and kIoMsgElapsed: owner type (bits 0-1), source (2-9), item id (10-19).
constexpr WPARAM IioPackIds(LONG ownerType, LONG source, LONG itemId) {
  return static_cast<WPARAM>((static_cast<ULONG>(ownerType) & 3u) | (static_cast<ULONG>(source) & 0xFFu) << 2 |
                             (static_cast<ULONG>(itemId) & 0x3FFu) << 10);
}

enum IioThreadDispId : DISPID { kDispIdThreadInit = 1, kDispIdNewConn = 2 };

struct IioThread : IDispatch {
  STDMETHOD(Init)(LONGLONG hServer, LONGLONG hOwner, BSTR sWndId, LONG iOwnerType) PURE;
  STDMETHOD(NewConn)(LONG iSource, LONG iItemId, BSTR sProps, LONGLONG* phMsgId, IDispatch** pDispatch) PURE;
};

enum IioDBDispId : DISPID {
  kDispIdInit = 1, kDispIdBeginTrans, kDispIdCallEmbedded, kDispIdCallSP, kDispIdCallSQL, kDispIdConnOpen,
  kDispIdConnTest, kDispIdCopyRecordset, kDispIdCommitTrans, kDispIdExecute, kDispIdExportData,
  kDispIdGetConnection, kDispIdGetBinaryField, kDispIdGetErrMsg, kDispIdGetProcedures, kDispIdGetProcedureSchema,
  kDispIdGetProcOpts, kDispIdGetProcOptSchema, kDispIdGetTables, kDispIdGetTableSchema, kDispIdImportData,
  kDispIdIndexCatalogs, kDispIdIndexTables, kDispIdLogOn, kDispIdLogOff, kDispIdRead, kDispIdReleaseObjects,
  kDispIdRollbackTrans, kDispIdSelectArray, kDispIdSelectList, kDispIdSelectRS, kDispIdSetBinaryField,
  kDispIdStoredProc,  // 33
  kDispIdTmAddItem = 41, kDispIdTmAddItemRemote, kDispIdTmAddStats, kDispIdTmCheckItems, kDispIdTmCountItems,
  kDispIdTmCreateLogs, kDispIdTmCreateQueue, kDispIdTmDeleteItems, kDispIdTmDelImport, kDispIdTmGetControl,
  kDispIdTmGetImports, kDispIdTmGetItem, kDispIdTmGetItems, kDispIdTmGetStatus, kDispIdTmLogSQL,
  kDispIdTmLogTransaction, kDispIdTmMoveItems, kDispIdTmMoveQueueSource, kDispIdTmMoveQueueDest,
  kDispIdTmPostItem, kDispIdTmSetControl, kDispIdTmUpdateItem,  // 62
  kDispIdXpShowLog = 70,
};

struct IioDB : IDispatch {
  STDMETHOD(Init)(LONG hServer, LONG hOwner, BSTR sWndId, LONG iOwnerType, LONG iSource, LONG iItemId, BSTR sProps,
                  LONG* hMsgId) PURE;
  STDMETHOD(BeginTrans)(IDispatch* pErr, VARIANT_BOOL bLogIt, VARIANT_BOOL* pbRet) PURE;
  STDMETHOD(CallEmbedded)(BSTR sFuncName, SAFEARRAY** pSchema, SAFEARRAY** pParams, LONG iLogState, BSTR sLogPath,
                          IDispatch* pErr, VARIANT_BOOL* pbSuccess) PURE;
  STDMETHOD(CallSP)(BSTR sCmdText, BSTR sExecMthd, VARIANT_BOOL bIsFunction, SAFEARRAY** psaValues, BSTR* psCols,
                    BSTR* psRows, VARIANT* pvRetVal, IDispatch* pErr) PURE;
  STDMETHOD(CallSQL)(BSTR sMethod, BSTR sTable, VARIANT_BOOL bCheckCurrency, SAFEARRAY** pSchema,
                     SAFEARRAY** pParams, BSTR* psSQL, LONG iLogState, BSTR sLogPath, IDispatch* pErr,
                     VARIANT_BOOL* pbSuccess) PURE;
  STDMETHOD(ConnOpen)(LONG* piState) PURE;
  STDMETHOD(ConnTest)(VARIANT_BOOL* pbIsOpen) PURE;
  STDMETHOD(CopyRecordset)(IDispatch** ppRS, BSTR* sCols, BSTR* sRows) PURE;
  STDMETHOD(CommitTrans)(IDispatch* pErr, VARIANT_BOOL bLogIt) PURE;
  STDMETHOD(Execute)(BSTR sSQL, IDispatch* pErr) PURE;
  STDMETHOD(ExportData)(BSTR sExpInfo, BSTR sFileName, VARIANT_BOOL bAppend, LONG hWnd,
                        VARIANT_BOOL* pbSuccess) PURE;
  STDMETHOD(GetConnection)(IDispatch** ppConn) PURE;
  STDMETHOD(GetBinaryField)(BSTR sSQL, SAFEARRAY** psaData, IDispatch* pErr) PURE;
  STDMETHOD(GetErrMsg)(BSTR* sErrMsg) PURE;
  STDMETHOD(GetProcedures)(BSTR sCatalog, BSTR sSchema, BSTR sName, IDispatch* pSchema) PURE;
  STDMETHOD(GetProcedureSchema)(BSTR sCatalog, BSTR sProc, BSTR sOwner, BSTR sId, BSTR* psRecord,
                                SAFEARRAY** psaBlob) PURE;
  STDMETHOD(GetProcOpts)(IDispatch* pXPOBJ) PURE;
  STDMETHOD(GetProcOptSchema)(BSTR sObjId, BSTR sDesc, BSTR* psSchema, SAFEARRAY** psaBlob) PURE;
  STDMETHOD(GetTables)(BSTR sType, BSTR sCatalog, BSTR sSchema, BSTR sName, IDispatch* pSchema) PURE;
  STDMETHOD(GetTableSchema)(BSTR sCatalog, BSTR sTable, BSTR sOwner, BSTR sId, BSTR* psRecord,
                            SAFEARRAY** psaBlob) PURE;
  STDMETHOD(ImportData)(BSTR sFileName, LONG hWnd, BSTR sDB, BSTR sOwner, VARIANT_BOOL* pbSuccess) PURE;
  STDMETHOD(IndexCatalogs)(BSTR* psCatalogs) PURE;
  STDMETHOD(IndexTables)(BSTR sCatalog, BSTR sOwner, IDispatch* pXPOBJ) PURE;
  STDMETHOD(LogOn)(LONG hNotify, BSTR sUID, BSTR sPWD, BSTR sOptions) PURE;
  STDMETHOD(LogOff)(LONG hNotify) PURE;
  STDMETHOD(Read)(BSTR sSQL, BSTR* psRows, VARIANT_BOOL bLogIt, IDispatch* pErr) PURE;
  STDMETHOD(ReleaseObjects)() PURE;
  STDMETHOD(RollbackTrans)(IDispatch* pErr, VARIANT_BOOL bLogIt) PURE;
  STDMETHOD(SelectArray)(BSTR sSQL, BSTR* psColumns, BSTR* psRows, IDispatch* pErr) PURE;
  STDMETHOD(SelectList)(BSTR sSQL, LONG iMaxRows, VARIANT_BOOL bRtnAllCols, VARIANT_BOOL bNormalize,
                        VARIANT_BOOL bScaleDecimals, BSTR* psColumns, BSTR* psListData, IDispatch* pErr) PURE;
  STDMETHOD(SelectRS)(BSTR sSQL, IDispatch** ppResults, LONG iCursorType, LONG iLockType, IDispatch* pErr,
                      VARIANT_BOOL* pbSuccess) PURE;
  STDMETHOD(SetBinaryField)(BSTR Table, BSTR Field, BSTR Where, SAFEARRAY** Data, IDispatch* pErr,
                            VARIANT_BOOL* pRetVal) PURE;
  STDMETHOD(StoredProc)(BSTR sCmdText, LONG iType, VARIANT_BOOL bIsPrepared, LONG iTimeOut, SAFEARRAY** psaParams,
                        IDispatch** ppRS, IDispatch* pErr, VARIANT_BOOL* pbSuccess) PURE;
  STDMETHOD(tmAddItem)(BSTR sQueueName, SAFEARRAY** psaData, LONG* nSeqNo, VARIANT_BOOL* pbSuccess) PURE;
  STDMETHOD(tmAddItemRemote)(BSTR sGUID, BSTR sId, BSTR sQueueName, SAFEARRAY** psaData,
                             VARIANT_BOOL* pbSuccess) PURE;
  STDMETHOD(tmAddStats)(BSTR sSource, LONG iRequests, LONG iExecTime, LONG iWaitTime, LONG iMaxTime,
                        LONG iPoolCount) PURE;
  STDMETHOD(tmCheckItems)(BSTR sTableId) PURE;
  STDMETHOD(tmCountItems)(BSTR sTableId, BSTR sWhere, LONG* piRows) PURE;
  STDMETHOD(tmCreateLogs)(VARIANT_BOOL* pbSuccess) PURE;
  STDMETHOD(tmCreateQueue)(BSTR sQueueName, VARIANT_BOOL* pbSuccess) PURE;
  STDMETHOD(tmDeleteItems)(BSTR sTableId, BSTR sKeys, VARIANT_BOOL* pbSuccess) PURE;
  STDMETHOD(tmDelImport)(BSTR sGUID, BSTR sId) PURE;
  STDMETHOD(tmGetControl)(BSTR sControlId, LONG* nSeqNo, VARIANT_BOOL* pbSuccess) PURE;
  STDMETHOD(tmGetImports)(BSTR sGUID, SAFEARRAY** ppsa) PURE;
  STDMETHOD(tmGetItem)(LONG* pnSeqNo, BSTR sTableId, SAFEARRAY** psaData, VARIANT_BOOL* pbSuccess) PURE;
  STDMETHOD(tmGetItems)(BSTR sSQL, SAFEARRAY** psaData, VARIANT_BOOL* pbSuccess) PURE;
  STDMETHOD(tmGetStatus)(BSTR sQueueName, LONG* piQueued, LONG* piCompleted, LONG* piFailed) PURE;
  STDMETHOD(tmLogSQL)(LONG iLevel, BSTR sSource, BSTR sSQL, IDispatch* pErr, VARIANT_BOOL* pbSuccess) PURE;
  STDMETHOD(tmLogTransaction)(LONG iLevel, BSTR sSource, BSTR sTranId, BSTR sParams, SAFEARRAY** psaData,
                              IDispatch* pErr, VARIANT_BOOL* pbSuccess) PURE;
  STDMETHOD(tmMoveItems)(BSTR sFromFile, BSTR sToFile, BSTR sKeys, VARIANT_BOOL* pbSuccess) PURE;
  STDMETHOD(tmMoveQueueSource)(BSTR sQueue, SAFEARRAY** psaData, VARIANT_BOOL* pbSuccess) PURE;
  STDMETHOD(tmMoveQueueDest)(BSTR sQueue, SAFEARRAY** psaData, VARIANT_BOOL* pbSuccess) PURE;
  STDMETHOD(tmPostItem)(LONG nSeqNo, BSTR sQueueName, LONG iStatus, SAFEARRAY** psaData,
                        VARIANT_BOOL* pbSuccess) PURE;
  STDMETHOD(tmSetControl)(BSTR sControlId, LONG nSeqNo, VARIANT_BOOL* pbSuccess) PURE;
  STDMETHOD(tmUpdateItem)(LONG nSeqNo, BSTR sTableId, SAFEARRAY** psaData, VARIANT_BOOL* pbSuccess) PURE;
  STDMETHOD(xpShowLog)(LONG iMode, BSTR sTableId, BSTR sWhere, IDispatch* pXPOBJ) PURE;
};

VX_DECLARE_INTERFACE(IioThread, IDispatch, IID_IioThread)
VX_DECLARE_INTERFACE(IioDB, IDispatch, IID_IioDB)
