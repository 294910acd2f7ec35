// WEB: a script's call of a web service through a web-service connection
// (kind 6). The script picks the connection, names the service, sets headers,
// credentials and time-outs; Execute hands this object to the connector behind
// the connection (IioWEB), which reads the settings from it by name and may
// leave its answer in Reply while its Execute runs.
#pragma once

#include "engine/script/CvbaConnUse.h"
#include "engine/script/CvbaObject.h"
#include "interfaces/IioWEB.h"

class CvbaWEB : public vx::DispatchObject<CvbaWEB>, public CvbaLink {
 public:
  static const vx::DispInterface kDispInterface;
  static constexpr LONG kDefaultTimeoutMs = 30000;
  enum QueryTypes : LONG { kHttpGet = 0, kHttpPut = 1, kHttpPost = 2 };
  // The header list a call without headers goes out with, as connectors know it.
  static constexpr const WCHAR* kDefaultHeaders = u"Content-Type*pplication/soap+xml;charset=UTF-8\r\n";

  CvbaWEB();

  HRESULT Execute(VARIANT* data, VARIANT_BOOL* ok);
  HRESULT get_ConnectTimeout(LONG* v);
  HRESULT put_ConnectTimeout(LONG v);
  HRESULT get_DataSource(VARIANT* v);
  HRESULT put_DataSource(VARIANT* v);
  HRESULT get_Endpoint(BSTR* v);
  HRESULT put_Endpoint(BSTR v);
  HRESULT get_HeaderValue(BSTR index, BSTR* v);
  HRESULT put_HeaderValue(BSTR index, BSTR v);
  HRESULT get_InParam(VARIANT* index, VARIANT* v);
  HRESULT put_InParam(VARIANT* index, VARIANT* v);
  HRESULT get_InParamArray(VARIANT* param, VARIANT* subName, LONG index, VARIANT* v);
  HRESULT put_InParamArray(VARIANT* param, VARIANT* subName, LONG index, VARIANT* v);
  HRESULT get_OutParam(VARIANT* index, VARIANT* v);
  HRESULT put_OutParam(VARIANT* index, VARIANT* v);
  HRESULT get_QueryType(LONG* v);
  HRESULT put_QueryType(LONG v);
  HRESULT get_ReceiveTimeout(LONG* v);
  HRESULT put_ReceiveTimeout(LONG v);
  HRESULT get_Reply(BSTR* v);
  HRESULT put_Reply(BSTR v);
  HRESULT get_Request(BSTR* v);
  HRESULT put_Request(BSTR v);
  HRESULT get_SendTimeout(LONG* v);
  HRESULT put_SendTimeout(LONG v);
  HRESULT get_ServiceName(BSTR* v);
  HRESULT put_ServiceName(BSTR v);
  HRESULT get_UserName(BSTR* v);
  HRESULT put_UserName(BSTR v);
  HRESULT get_Password(BSTR* v);
  HRESULT put_Password(BSTR v);
  HRESULT Init(IDispatch* engine);

  // ---- For the engine and tests ----
  int SourceIndex() const { return m_nSource; }
  const WCHAR* Headers() const { return m_strHeaders.GetText(); }
  LONG LastElapsed() const { return m_nLastElapsed; }

 private:
  // Selects a connection (-1: none) and takes its time-outs.
  void Select(int index);
  void TraceCall(const WCHAR* method, DWORD start);

  int m_nSource = -1;
  LONG m_nConnectTimeout = kDefaultTimeoutMs, m_nSendTimeout = kDefaultTimeoutMs,
       m_nReceiveTimeout = kDefaultTimeoutMs;
  CstrBuf m_strHeaders;
  CstrBuf m_strEndpoint;
  CstrBuf m_strServiceName;
  LONG m_nQueryType = kHttpPost;
  LONG m_nTraceThreshold = 0;
  LONG m_nLastElapsed = 0;
  CmTraceInfo m_TraceInfo;
  CmErrorInfo* ErrorRecord() override { return &m_ErrorInfo; }
  CmErrorInfo m_ErrorInfo;
  CstrBuf m_strUserName, m_strPassword;
  // The text offered as the request (by ServiceName's schema or Execute's data)
  // and the connector's answer, kept so the connector and the script can read them.
  CstrBuf m_strRequest, m_strReply;
  bool m_bExecuting = false;
};
