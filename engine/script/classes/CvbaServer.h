// Server: a script's own session with a host server program, apart from the
// environment's host link: server macros, SQL on the server, lists and files.
// The session is a link of the script-server kind with the full protocol
// (hello, security, acknowledged transfers); one request record goes out as a
// transfer and the server's reply record comes back the same way.
#pragma once

#include "engine/script/CvbaObject.h"
#include "net/CsktClient.h"

class CvbaServer : public vx::DispatchObject<CvbaServer>, public CvbaLink {
 public:
  static const vx::DispInterface kDispInterface;

  static constexpr LONG kLinkKind = 5;
  static constexpr LONG kDefaultTimeoutMs = 60000;
  // Request codes.
  static constexpr BYTE kCallMacro = 1, kQueueMacro = 2, kExecuteSql = 3, kMakeList = 11, kReadFile = 14,
                        kWriteFile = 15;
  // Macro results.
  static constexpr LONG kMacroNotProcessed = 1, kMacroFailed = 2, kMacroSucceeded = 8;

  CvbaServer();
  ~CvbaServer() override;
  CvbaLink& Attach(CmEnvironment* env) override;

  HRESULT CallMacro(BSTR macroName, VARIANT_BOOL queueOffline, VARIANT* params, LONG* result);
  HRESULT CommandTimeout(LONG seconds);
  HRESULT Connect(VARIANT_BOOL* result);
  HRESULT Disconnect(VARIANT_BOOL* result);
  HRESULT ExecuteSQL(BSTR sql, VARIANT* cols, VARIANT* rows, VARIANT_BOOL* result);
  HRESULT IsConnected(VARIANT_BOOL* result);
  HRESULT Ping(VARIANT* serverName, VARIANT_BOOL* result);
  HRESULT QueueMacro(BSTR macroName, VARIANT* params, LONG* result);
  HRESULT SetHost(VARIANT* serverName, LONG port, VARIANT_BOOL* result);
  HRESULT ShowProgress(VARIANT_BOOL show);
  HRESULT MakeList(BSTR sql, BSTR* list, VARIANT_BOOL allColumns, VARIANT_BOOL normalize, VARIANT_BOOL* result);
  HRESULT WriteFile(BSTR fileName, VARIANT* data, VARIANT_BOOL overwrite, VARIANT_BOOL* result);
  HRESULT ReadFile(BSTR fileName, VARIANT* data, VARIANT_BOOL* result);
  HRESULT SetCredentials(BSTR domain, BSTR user, BSTR password);
  // Table transfers, the transaction queue, application synchronisation and
  // the dial-up settings need the host's table and queue services on this
  // side; they answer E_NOTIMPL until those are here.
  HRESULT NotYet(vx::DispCall&) { return E_NOTIMPL; }

  // ---- For the engine ----
  LONG TimeoutMs() const { return m_nTimeoutMs; }
  CsktClient& Link() { return m_Link; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void OnNotify(LONG event, LONG value);
  bool ConnectSession();
  bool EnsureConnected();
  void CloseSession();
  void StopLink();
  // Starts a request record: the fresh context and the code.
  void BeginRequest(BYTE code);
  // Sends the request and reads the reply's head; true with the reply's
  // fields next to read. Errors are queued with the method and parameter.
  bool Transact(const WCHAR* method, const WCHAR* parameter, bool autoSession);
  void QueueServerError(const WCHAR* method, const WCHAR* parameter, const WCHAR* text);
  bool Ready() const { return m_Link.GetState() == CsktBase::kStateReady; }

  HWND m_hWindow = nullptr;
  CsktClient m_Link{&m_hWindow};
  CbyteBuf m_Request, m_Reply;
  LONG m_nContext = 0;
  LONG m_nTimeoutMs = kDefaultTimeoutMs;
  bool m_bConnecting = false, m_bExplicit = false, m_bConnectedEvent = false, m_bCredentials = false;
  bool m_bShowProgress = false;
  CmErrorInfo m_ErrorInfo;
};
