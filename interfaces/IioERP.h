// The seam between the engine and the enterprise connectors, libraries
// outside this system that serve ERP systems (JD Edwards, Oracle EBS, SAP,
// Dynamics subtypes of connection kind 5). The data connections start a
// connector by ProgID (for example "VexloDataC.ioThread") and hand each
// connection's object to the engine as IDispatch; the engine asks it for
// IioERP. Errors go to the caller's Err object (pErr); success travels in the
// VARIANT_BOOL outputs. The result of an enterprise function call with table
// parameters is an IioSAPStruct, read by element paths (code 2 and an index:
// a table-valued element; 4 and an index: a row; 7 and an index: a scalar
// cell; 8: the row count; 2-byte big-endian indexes, all 0-based).
#pragma once

#include "platform/com/Com.h"

inline constexpr IID IID_IioERP = "5E2A7C31-0500-4F45-5250-100000000001"_guid;
inline constexpr IID IID_IioSAPStruct = "5E2A7C31-0500-4F53-4150-100000000001"_guid;

struct IioSAPStruct : IDispatch {
  STDMETHOD(GetField)(IDispatch* pErr, SAFEARRAY** pPath, BSTR* psValue) PURE;
  STDMETHOD(RowCount)(IDispatch* pErr, SAFEARRAY** pPath, LONG* pnCount) PURE;
};

struct IioERP : IDispatch {
  STDMETHOD(TranBegin)(IDispatch* pErr, VARIANT_BOOL* pbRet) PURE;
  STDMETHOD(TranCommit)(VARIANT_BOOL bHardRelease, IDispatch* pErr, VARIANT_BOOL* pbRet) PURE;
  STDMETHOD(TranRollback)(VARIANT_BOOL bHardRelease, IDispatch* pErr, VARIANT_BOOL* pbRet) PURE;
  STDMETHOD(LogOn)(LONG hNotify, BSTR sUID, BSTR sPWD, BSTR sOptions) PURE;
  STDMETHOD(LogOff)(LONG hNotify) PURE;
  STDMETHOD(SelectList)(BSTR sSQL, LONG iMaxRows, VARIANT_BOOL bRtnAllCols, VARIANT_BOOL bNormalize,
                        VARIANT_BOOL bScaleDecimals, BSTR* psColumns, BSTR* psList, IDispatch* pErr) PURE;
  STDMETHOD(SelectArray)(BSTR sSQL, BSTR* psCols, BSTR* psRows, IDispatch* pErr) PURE;
  STDMETHOD(GetConnection)(IDispatch** ppConn) PURE;
  STDMETHOD(CallEmbedded)(BSTR sFuncName, SAFEARRAY** pSchema, SAFEARRAY** pParams, IDispatch** ppSAPStruct,
                          LONG iLogLevel, BSTR sLogPath, IDispatch* pErr, VARIANT_BOOL* pbRet) PURE;
};

VX_DECLARE_INTERFACE(IioSAPStruct, IDispatch, IID_IioSAPStruct)
VX_DECLARE_INTERFACE(IioERP, IDispatch, IID_IioERP)
