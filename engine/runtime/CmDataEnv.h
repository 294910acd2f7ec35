// The engine's data connections and the environment they see: the numbered
// connections of the application ("DataConn0", "DataConn1" ...), one connector
// object per library, the default connections of the script objects, and what
// the connections, the data services and the macro runner ask of the running
// application (host records, switches, the error list, the script engine).
//
// Owned by the environment; lives on the engine window's thread. Connectors
// report to the engine window, which hands their state notices on here.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/CioDataConn.h"
#include "data/CioDataEnv.h"
#include "data/CmDataServices.h"
#include "platform/com/ComObject.h"

class CmEnvironment;

class CmDataEnv : public CioDataEnv {
 public:
  // Connection numbers run 0 to 255; reading stops at the first empty record after 0.
  static constexpr int kMaxConnections = 256;

  explicit CmDataEnv(CmEnvironment* env);
  ~CmDataEnv();
  CmDataEnv(const CmDataEnv&) = delete;
  CmDataEnv& operator=(const CmDataEnv&) = delete;

  // The application's connections read afresh and their connectors started
  // (none opened yet); then the transaction queues.
  void LoadConnections();
  // Connections first .. last (-1: the ends of the list) reload their records and start their connectors.
  void StartConnectors(int first, int last);
  // Every connection drops all its uses (the open transactions ended).
  void ReleaseAll();
  // The session's end: every connection released, reset and dropped.
  void DropConnections();
  // One step of the notice that closes connections first .. last: true once
  // they are all closed and reset (phase 0 closes, phase 1 waits until none
  // is active any more, at most kNotifyWaitMs).
  bool NotifyConnections(int first, int last);
  static constexpr uint64_t kNotifyWaitMs = 30000;
  // The notice under way is dropped: the next one starts by asking its connections to close.
  void ForgetNotice() { m_nNoticePhase = 0; }
  // A connector's state notice (its wParam names the connection).
  void OnConnectorState(LONG wParam, LONG state);
  CmDataServices& Services() { return m_Services; }

  // ---- CioDataEnv ----
  bool ReadData(int tableKind, const WCHAR* id, CstrBuf* record, CstrBuf* code) override;
  bool GetType(const WCHAR* id, int& type, int& tableKind) override;
  void GetIndex(const WCHAR* id, CstrBuf& categoryId, CstrBuf& source) override;
  void GetSource(const WCHAR* id, CstrBuf& source) override;
  bool WriteQueue(const WCHAR* id, const WCHAR* queue, const CbyteBuf& bytes, LONG& seqNo) override;
  IDispatch* GetConn(int deviceNo, int index, bool ignoreState, int screenId, LONG& state, LONG& poolIndex) override;
  void ReleaseConn(int index, LONG poolIndex) override;
  void ReleaseReservation(int deviceNo, int index) override;
  void ScreenIndexes(const WCHAR* source, CstrBuf& out) override;
  SAFEARRAY* ScreenIds(const WCHAR* source) override;
  void PumpHostLink() override;
  int RunMode() override;
  int TMItemNumber() override { return 0; }
  bool NoPooling() override { return false; }
  bool HostedMode() override;
  bool QuietMode() override { return false; }
  bool IsRunning() override;
  bool IsStopping() override;
  int DeviceNumber() override;
  int ReservedConnection() override;
  HWND ServerWindow() override;
  HWND OwnerWindow() override;
  IioThread* GetConnector(const WCHAR* library) override;
  void SetConnector(const WCHAR* library, IioThread* connector) override;
  int ConnectionCount() override { return static_cast<int>(m_Conns.size()); }
  CioDataConn* Connection(int index) override;
  int DefaultIndex(int kind) override;
  void SetDefaultIndex(int kind, int index) override;
  int ForcedIndex() override { return m_nForced; }
  void SetForcedIndex(int index) override { m_nForced = index; }
  void EndOpenTransaction(int kind, int index) override;
  void ClearErrors() override;
  void AddError(const WCHAR* source, const WCHAR* item, const WCHAR* text) override;
  bool AskRetry(const WCHAR* text) override;
  // The message box's Retry/Cancel button set and the answer of its Retry.
  static constexpr LONG kRetryCancel = 5;
  static constexpr const WCHAR* kRetryAnswer = u"4";
  bool PostToWindow(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) override;
  bool WindowExists(HWND window) override;
  void WaitAndPump(DWORD ms) override;
  bool TakeAbortTransaction() override;
  void ClearAbortTransaction() override { m_bAbort = false; }
  void SetAbortTransaction() override { m_bAbort = true; }
  bool PushModules(const WCHAR* path, const WCHAR* script, const WCHAR* modules) override;
  void RestoreModules() override;
  RunResult RunProcedure(const WCHAR* path, SAFEARRAY* params, VARIANT* result) override;
  bool IsModuleLoaded(const WCHAR* name) override;
  bool SelectHostSession(int index) override;
  bool GoToHostScreen(const WCHAR* screen) override;
  bool AuditOn() override;
  void AuditMacro(int type, const WCHAR* name, const WCHAR* connection, const WCHAR* params, SAFEARRAY* args) override;
  void GetIdentity(CstrBuf& appId, CstrBuf& userId, CstrBuf& address, CstrBuf& guid) override;

 private:
  // The list positions of a notice's range (-1 for the ends), clipped to the list.
  bool Range(int& first, int& last) const;

  CmEnvironment* m_pEnv;
  std::vector<std::unique_ptr<CioDataConn>> m_Conns;
  std::map<std::u16string, vx::ComPtr<IioThread>> m_Connectors;
  CmDataServices m_Services{this};
  int m_nDefaults[7] = {-1, -1, -1, -1, -1, -1, -1};
  int m_nForced = -1;
  bool m_bAbort = false;
  // The module states to go back to after each macro's modules.
  std::vector<std::pair<LONG, LONG>> m_SavedModules;
  // The notice that closes connections: its phase and when phase 1 began.
  int m_nNoticePhase = 0;
  uint64_t m_nNoticeTick = 0;
};
