// An environment for the data connections, data services and macros: host
// records in memory, the connection list, the switches, an error list, a
// window that passes the connectors' state notices on, and a real script
// engine whose modules come from the stored macros.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/CioDataConn.h"
#include "data/CioDataEnv.h"
#include "platform/base/Utf16.h"
#include "platform/script/ScriptEngine.h"
#include "platform/window/Window.h"

namespace datatest {

class FakeEnv : public CioDataEnv {
 public:
  struct Stored {
    std::u16string record, code;
    int type = 0;
  };
  struct Queued {
    std::u16string id, queue;
    std::vector<unsigned char> bytes;
  };

  FakeEnv();
  ~FakeEnv();
  FakeEnv(const FakeEnv&) = delete;
  FakeEnv& operator=(const FakeEnv&) = delete;

  // A record "DataConn<n>" and a connection for it (Load called).
  CioDataConn& AddConnection(const std::u16string& record);
  void Store(int tableKind, const std::u16string& id, const std::u16string& record, const std::u16string& code = u"",
             int type = 0);
  // Registers an object the macros reach as a global name ("DB").
  bool AddGlobal(const std::u16string& name, IDispatch* object);

  std::map<std::pair<int, std::u16string>, Stored> store;
  std::vector<std::unique_ptr<CioDataConn>> conns;
  std::map<std::u16string, IioThread*> connectors;
  std::vector<std::u16string> errors;  // "source|item|text"
  std::vector<Queued> queued;
  bool running = true, quiet = false, hosted = false, noPooling = false, abort = false, auditOn = false;
  bool queueFails = false;
  int audits = 0;
  int defaults[7] = {-1, -1, -1, -1, -1, -1, -1};
  int forced = -1, reserved = -1;
  int retries = 0;
  std::vector<int> endedTransactions;
  HWND window = nullptr;
  IScriptEngine2* engine = nullptr;

  // CioDataEnv
  bool ReadData(int tableKind, const WCHAR* id, CstrBuf* record, CstrBuf* code) override;
  bool GetType(const WCHAR* id, int& type, int& tableKind) override;
  void GetIndex(const WCHAR*, CstrBuf& categoryId, CstrBuf& source) override { categoryId.Empty(), source.Empty(); }
  void GetSource(const WCHAR*, CstrBuf& source) override { source.Empty(); }
  bool WriteQueue(const WCHAR* id, const WCHAR* queue, const CbyteBuf& bytes, LONG& seqNo) override;
  // The host's pool hands out `pooled` (none: nothing); past `poolAskLimit`
  // asks the environment stops, so a caller that never stops asking ends.
  IDispatch* GetConn(int, int, bool, int, LONG& state, LONG& pool) override {
    if (++poolAsks >= poolAskLimit) running = false;
    if (!pooled) return nullptr;
    state = 6;
    pool = 1;
    pooled->AddRef();
    return pooled;
  }
  IDispatch* pooled = nullptr;
  int poolAsks = 0, poolAskLimit = 100000;
  void ReleaseConn(int, LONG) override {}
  void ReleaseReservation(int, int) override {}
  void ScreenIndexes(const WCHAR*, CstrBuf& out) override { out.Empty(); }
  SAFEARRAY* ScreenIds(const WCHAR*) override { return nullptr; }
  void PumpHostLink() override {}
  int RunMode() override { return 1; }
  int TMItemNumber() override { return 0; }
  bool NoPooling() override { return noPooling; }
  bool HostedMode() override { return hosted; }
  bool QuietMode() override { return quiet; }
  bool IsRunning() override { return running; }
  bool IsStopping() override { return false; }
  int DeviceNumber() override { return 12; }
  int ReservedConnection() override { return reserved; }
  HWND ServerWindow() override { return window; }
  HWND OwnerWindow() override { return window; }
  IioThread* GetConnector(const WCHAR* library) override;
  void SetConnector(const WCHAR* library, IioThread* connector) override;
  int ConnectionCount() override { return static_cast<int>(conns.size()); }
  CioDataConn* Connection(int index) override {
    return index >= 0 && index < ConnectionCount() ? conns[static_cast<size_t>(index)].get() : nullptr;
  }
  int DefaultIndex(int kind) override { return kind >= 0 && kind < 7 ? defaults[kind] : -1; }
  void SetDefaultIndex(int kind, int index) override {
    if (kind >= 0 && kind < 7) defaults[kind] = index;
  }
  int ForcedIndex() override { return forced; }
  void SetForcedIndex(int index) override { forced = index; }
  void EndOpenTransaction(int, int index) override { endedTransactions.push_back(index); }
  void ClearErrors() override { errors.clear(); }
  void AddError(const WCHAR* source, const WCHAR* item, const WCHAR* text) override;
  bool AskRetry(const WCHAR*) override { return retries-- > 0; }
  bool TakeAbortTransaction() override {
    bool was = abort;
    abort = false;
    return was;
  }
  void ClearAbortTransaction() override { abort = false; }
  void SetAbortTransaction() override { abort = true; }
  bool PushModules(const WCHAR*, const WCHAR*, const WCHAR*) override { return true; }
  void RestoreModules() override {}
  RunResult RunProcedure(const WCHAR* path, SAFEARRAY* params, VARIANT* result) override;
  bool PostToWindow(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) override { return PostMessageW(w, msg, wParam, lParam); }
  bool WindowExists(HWND w) override { return IsWindow(w); }
  void WaitAndPump(DWORD ms) override;
  bool IsModuleLoaded(const WCHAR* name) override;
  // No screen-mapping object here: each request is noted and refused.
  bool SelectHostSession(int index) override {
    hostCalls.push_back(u"session " + Utf8ToUtf16(std::to_string(index)));
    return false;
  }
  bool GoToHostScreen(const WCHAR* screen) override {
    hostCalls.push_back(u"screen " + std::u16string(screen ? screen : u""));
    return false;
  }
  std::vector<std::u16string> hostCalls;
  bool AuditOn() override { return auditOn; }
  void AuditMacro(int, const WCHAR*, const WCHAR*, const WCHAR*, SAFEARRAY*) override { ++audits; }
  void GetIdentity(CstrBuf& appId, CstrBuf& userId, CstrBuf& address, CstrBuf& guid) override {
    appId.SetText(u"Stock");
    userId.SetText(u"ann");
    address.SetText(u"10.0.0.7");
    guid.SetText(u"{G}");
  }

 private:
  IDispatch* m_sink = nullptr;
  DWORD m_cookie = 0;
};

// Pumps the calling thread's messages for up to ms of real time, or until done.
bool PumpUntil(const std::function<bool()>& done, int ms = 10000);

}  // namespace datatest
