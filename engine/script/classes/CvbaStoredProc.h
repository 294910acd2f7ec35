// StoredProc and its parameters: one command (by default a stored procedure)
// run on a database connection through the connector's StoredProc call, with
// typed parameters whose output values the connector writes back, and the
// record set it hands out, read as column and row texts on first demand.
#pragma once

#include <memory>

#include "engine/script/CvbaConnUse.h"
#include "engine/script/CvbaObject.h"

// One parameter: direction, data type, size, scale, precision and value, as
// the connector reads and writes them. It needs no environment.
class CvbaStoredParam : public vx::DispatchObject<CvbaStoredParam>, public CvbaLink {
 public:
  static const vx::DispInterface kDispInterface;
  CvbaStoredParam();
  ~CvbaStoredParam() override;

  HRESULT get_Value(VARIANT* out);
  HRESULT put_Value(VARIANT* value);
  HRESULT get_Direction(LONG* out) { return Read(m_nDirection, out); }
  HRESULT put_Direction(LONG v) { return Write(m_nDirection, v); }
  HRESULT get_DataType(LONG* out) { return Read(m_nDataType, out); }
  HRESULT put_DataType(LONG v) { return Write(m_nDataType, v); }
  HRESULT get_Size(LONG* out) { return Read(m_nSize, out); }
  HRESULT put_Size(LONG v) { return Write(m_nSize, v); }
  HRESULT get_NumericScale(LONG* out) { return Read(m_nNumericScale, out); }
  HRESULT put_NumericScale(LONG v) { return Write(m_nNumericScale, v); }
  HRESULT get_Precision(LONG* out) { return Read(m_nPrecision, out); }
  HRESULT put_Precision(LONG v) { return Write(m_nPrecision, v); }

  const VARIANT& Value() const { return m_vValue; }

 private:
  static HRESULT Read(LONG field, LONG* out) {
    if (out) *out = field;
    return S_OK;
  }
  static HRESULT Write(LONG& field, LONG v) {
    field = v;
    return S_OK;
  }
  LONG m_nDirection = 0, m_nDataType = 0, m_nSize = 0, m_nNumericScale = 0, m_nPrecision = 0;
  VARIANT m_vValue;
};

class CvbaStoredProc : public vx::DispatchObject<CvbaStoredProc>, public CvbaLink {
 public:
  static const vx::DispInterface kDispInterface;
  CvbaStoredProc();

  HRESULT get_Param(LONG index, IDispatch** out);
  HRESULT get_CommandText(BSTR* out);
  HRESULT put_CommandText(BSTR text);
  HRESULT get_CommandTimeout(LONG* out);
  HRESULT put_CommandTimeout(LONG v);
  HRESULT get_CommandType(LONG* out);
  HRESULT put_CommandType(LONG v);
  HRESULT get_DataSource(VARIANT* out);
  HRESULT put_DataSource(VARIANT* source);
  HRESULT get_Prepared(VARIANT_BOOL* out);
  HRESULT put_Prepared(VARIANT_BOOL v);
  HRESULT get_Dict(BSTR* out);
  HRESULT get_Data(BSTR* out);
  HRESULT get_Results(IDispatch** out);
  HRESULT CreateParameter(LONG index, LONG type, LONG direction, LONG size, VARIANT* value, VARIANT* scale,
                          VARIANT* precision);
  HRESULT Execute(VARIANT_BOOL* ok);
  HRESULT ParamCount(VARIANT* count);
  HRESULT Init(IDispatch* engine);

  LONG LastElapsed() const { return m_nLastElapsed; }
  // The parameter of an index, made (with every missing lower one) when needed.
  HRESULT ParamAt(LONG index, CvbaStoredParam** out);

 private:
  struct ArrayFree {
    void operator()(SAFEARRAY* a) const { SafeArrayDestroy(a); }
  };
  // The user database DataSource names (the default one for an unknown name); -1 when none.
  int ResolveSource();
  // The parameters' values as an array of VARIANTs (null when memory runs out).
  SAFEARRAY* ParamValues();
  // Fills Dict and Data from the record set when both are still empty.
  void FillTexts(const WCHAR* method);
  void Trace(const WCHAR* method, LONG elapsed);

  std::unique_ptr<SAFEARRAY, ArrayFree> m_pParams;
  vx::ComPtr<IDispatch> m_pResults;
  CstrBuf m_strDataSource, m_strCommandText, m_strDict, m_strData;
  LONG m_nTraceThreshold = 0;
  LONG m_nLastElapsed = 0;
  LONG m_nCommandTimeout = 30;
  LONG m_nCommandType = 4;
  bool m_bPrepared = false;
  CmTraceInfo m_TraceInfo;
};
