// ERP: the scripts' road to the enterprise connections (kind 5): transaction
// levels with an optional hard release, and selects that return list or array
// texts on the session connection. Calls with parameters go through
// EmbeddedProc. Log-on and log-off return before the enterprise system has
// answered; the connector posts the outcome to the engine window, and the
// call waits for it.
#pragma once

#include "engine/script/CvbaConnUse.h"
#include "engine/script/CvbaObject.h"
#include "interfaces/IioERP.h"

class CvbaERP : public vx::DispatchObject<CvbaERP>, public CvbaLink, public CmEnterpriseRoad {
 public:
  static const vx::DispInterface kDispInterface;
  CvbaERP();
  ~CvbaERP() override;
  CvbaLink& Attach(CmEnvironment* env) override;

  HRESULT BeginTrans(VARIANT* source, VARIANT_BOOL* ok);
  HRESULT CommitTrans(VARIANT* source, VARIANT_BOOL* ok);
  HRESULT LogOff(VARIANT* source, VARIANT_BOOL* ok);
  HRESULT LogOn(VARIANT* source, VARIANT* user, VARIANT* password, VARIANT* options, VARIANT_BOOL* ok);
  HRESULT MakeList(BSTR* sql, VARIANT_BOOL allColumns, VARIANT_BOOL normalize, VARIANT_BOOL scaleDecimals,
                   LONG maxRows, BSTR* out);
  HRESULT ReadData(BSTR* sql, VARIANT* columns, VARIANT* rows, VARIANT_BOOL* ok);
  HRESULT RollbackTrans(VARIANT* source, VARIANT_BOOL* ok);
  HRESULT SetHardRelease();
  HRESULT SetSession(VARIANT* source, VARIANT_BOOL* ok);

  // Commits one level a script left open on a connection released as a whole.
  void ReleaseConn(int index) override;
  LONG LastElapsed() const { return m_nLastElapsed; }

 private:
  int Resolve(VARIANT* source);
  int SessionConnection();
  HRESULT Invalid(const WCHAR* method, const WCHAR* parameter, bool translate = false);
  // The connector of an acquired enterprise connection.
  static vx::ComPtr<IioERP> Connector(CioDataConn* conn);
  // Runs a log-on or log-off call and waits for the connector's answer; true
  // when the answer was success (1).
  template <class Call>
  bool LogCall(int index, const WCHAR* method, Call&& call);
  void Report(const WCHAR* method, const WCHAR* text, const WCHAR* parameter = u"", bool translate = false);
  void Trace(const WCHAR* method, const WCHAR* argument, DWORD start);
  HRESULT EndTrans(VARIANT* source, VARIANT_BOOL* ok, bool commit);

  bool m_bHardRelease = false;
  LONG m_nTraceThreshold = 0;
  LONG m_nLastElapsed = 0;
  CmErrorInfo* ErrorRecord() override { return &m_ErrorInfo; }
  CmErrorInfo m_ErrorInfo;
  CmTraceInfo m_TraceInfo;
};
