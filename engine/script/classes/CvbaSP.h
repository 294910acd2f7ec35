// SP: one-line calls of stored procedures and functions of a database
// connection. The command text names the procedure (optionally after its
// connection), the parameters come as a parameter array whose elements receive
// the output values, and the procedure's rows come back as column and row texts.
#pragma once

#include "engine/script/CvbaConnUse.h"
#include "engine/script/CvbaObject.h"

class CvbaSP : public vx::DispatchObject<CvbaSP>, public CvbaLink {
 public:
  static const vx::DispInterface kDispInterface;
  CvbaSP();

  HRESULT CallAction(vx::DispCall& call);
  HRESULT CallProc(vx::DispCall& call);
  HRESULT CallSelect(vx::DispCall& call);

  // The call method and is-function flag of CallProc's Options.
  static void MethodOf(const WCHAR* options, CstrBuf& method, bool& isFunction);
  LONG LastElapsed() const { return m_nLastElapsed; }

 private:
  // The shared body: cols and rows null for CallAction.
  HRESULT Call(const WCHAR* member, const WCHAR* command, const WCHAR* method, bool isFunction, VARIANT* cols,
               VARIANT* rows, VARIANT& params, VARIANT& result);

  LONG m_nTraceThreshold = 0;
  LONG m_nLastElapsed = 0;
  CmErrorInfo* ErrorRecord() override { return &m_ErrorInfo; }
  CmErrorInfo m_ErrorInfo;
  CmTraceInfo m_TraceInfo;
};
