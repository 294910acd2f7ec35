// Server: a script's own session with a host server program, apart from the
// environment's host link: server macros, SQL on the server, lists and files,
// tables moved between the server and the device's databases (as file
// transfers the local database connector imports and exports), the device's
// transaction queue and the synchronisation of its applications.
// The session is a link of the script-server kind with the full protocol
// (hello, security, acknowledged transfers); one request record goes out as a
// transfer and the server's reply record comes back the same way.
#pragma once

#include <string>
#include <vector>

#include "common/ui/CATLProgressDlg.h"
#include "engine/runtime/CmProgressOwner.h"
#include "engine/script/CvbaChannel.h"
#include "engine/script/CvbaObject.h"
#include "net/CsktClient.h"
#include "net/device/CsktLinkDevice.h"

class CvbaServer : public vx::DispatchObject<CvbaServer>, public CvbaLink, public CmProgressOwner {
 public:
  static const vx::DispInterface kDispInterface;

  static constexpr LONG kLinkKind = 5;
  static constexpr LONG kDefaultTimeoutMs = 60000;
  // Request codes.
  static constexpr BYTE kCallMacro = 1, kQueueMacro = 2, kExecuteSql = 3, kQueueExport = 4, kSendTable = 5,
                        kGetTable = 6, kMakeList = 11, kReadFile = 14, kWriteFile = 15, kQueuePurge = 16;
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
  HRESULT GetTable(BSTR sql, BSTR localTable, VARIANT* keyFields, VARIANT_BOOL* result);
  HRESULT SendTable(BSTR sql, BSTR remoteTable, VARIANT* keyFields, VARIANT_BOOL* result);
  HRESULT SendQueue(VARIANT* destQueue, VARIANT_BOOL* result);
  HRESULT SyncApps(VARIANT* profile, VARIANT_BOOL* result);
  HRESULT SetWAN(VARIANT_BOOL enabled, BSTR name, BSTR user, BSTR password);
  HRESULT SetVPN(VARIANT_BOOL enabled, BSTR name, BSTR user, BSTR password);

  // ---- For the engine ----
  void EnsureProgressWindows(HWND parent) override;
  void OnProgress(LONG kind, LONG value) override;
  CATLProgressDlg& Progress() { return m_Progress; }
  // The ids a queue export's reply names, in order and once each, among those
  // sent; reading stops at the first string that is not whole.
  static void ReadTakenIds(CbyteBuf& reply, const std::vector<std::u16string>& sent,
                           std::vector<std::u16string>& taken);
  LONG TimeoutMs() const { return m_nTimeoutMs; }
  LONG LastElapsed() const { return m_nLastElapsed; }
  // The transfer files of a table request (empty outside one).
  const CstrBuf& ImportPath() const { return m_strImportPath; }
  const CstrBuf& ExportPath() const { return m_strExportPath; }
  CsktClient& Link() { return m_Link; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void OnNotify(LONG event, LONG value);
  bool ConnectSession();
  bool EnsureConnected();
  CstrBuf Substituted(BSTR sql) const;
  void CloseSession();
  void StopLink();
  // One request at a time: the request record, its context and the reply
  // buffer are the object's, so a request made inside another one's wait (a
  // timer or an event handler calling the object again) is refused rather
  // than left to take the other's reply. A granted request owns the progress
  // window: the cancel mark cleared on entry, the request's text set, shown
  // when the script asked for it and the request is one that shows, hidden on
  // the way out whatever the way.
  class RequestScope {
   public:
    RequestScope(CvbaServer& server, bool shows, const WCHAR* text);
    ~RequestScope();
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;
    // False, with the refusal queued under the method and parameter, for a
    // request nested in another's wait.
    bool Granted(const WCHAR* method, const WCHAR* parameter) const;

   private:
    CvbaServer& m_server;
    vbachannel::RequestScope m_turn;
  };
  // Starts a request record: the fresh context and the code.
  void BeginRequest(BYTE code);
  // Sends the request and reads the reply's head; true with the reply's
  // fields next to read. Errors are queued with the method and parameter.
  bool Transact(const WCHAR* method, const WCHAR* parameter, bool autoSession);
  void QueueServerError(const WCHAR* method, const WCHAR* parameter, const WCHAR* text);
  // A transfer file of the session: the folder of incoming transfers, the
  // device GUID and the extension.
  void SetTransferPath(CstrBuf& path, const WCHAR* extension);
  // The description of a table transfer the server reads.
  static void TableInfo(CstrBuf& out, const WCHAR* table, const WCHAR* sql, const VARIANT* keyFields);
  // Waits (dispatching messages) until the import file is there, the link
  // fails or the time-out passes.
  bool WaitForImportFile();
  // Runs a connector's table call on a database connection, timed and traced
  // with the SQL text; an unavailable database is reported with the table.
  template <class Call>
  bool OnDatabase(int index, const WCHAR* method, const WCHAR* trace, const WCHAR* parameter, const WCHAR* sql,
                  Call&& call);
  void TakeReceivedFiles();
  HRESULT SetDial(int which, VARIANT_BOOL enabled, BSTR name, BSTR user, BSTR password);
  bool Ready() const { return m_Link.GetState() == CsktBase::kStateReady; }

  HWND m_hWindow = nullptr;
  // The link's device side: the remote connections the Hosts record asks for
  // and the power watch. Made before the link and gone after it.
  CsktLinkDevice m_LinkDevice;
  CsktClient m_Link{&m_hWindow};
  CbyteBuf m_Request, m_Reply;
  LONG m_nContext = 0;
  bool m_bRequesting = false;  // a request is under way (RequestScope)
  LONG m_nTimeoutMs = kDefaultTimeoutMs;
  bool m_bConnecting = false, m_bExplicit = false, m_bConnectedEvent = false, m_bCredentials = false;
  // Bit 0: scripts asked to see the progress window.
  BYTE m_nProgressFlags = 0;
  CATLProgressDlg m_Progress;
  CstrBuf m_strExportPath, m_strImportPath;
  LONG m_nTraceThreshold = 0;
  LONG m_nLastElapsed = 0;
  CmTraceInfo m_TraceInfo;
  CmErrorInfo* ErrorRecord() override { return &m_ErrorInfo; }
  CmErrorInfo m_ErrorInfo;
};
