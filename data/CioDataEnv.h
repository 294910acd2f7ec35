// What the data connections, the data services and the macro runner need of
// the engine around them: the environment (connection list, switches, error
// list, script engine, audit) and the host road (records, queues, pooled
// connections). The engine's environment implements it; tests give their own.
//
// Table kinds and record ids are those of the host road: kind 4 is SysFile
// (records such as "DataConn1", settings such as "TMQueues"), kind 9 VxMacros,
// kind 13 VxScreens.
#pragma once

#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "platform/com/Com.h"

class CioDataConn;
struct IioThread;

class CioDataEnv {
 public:
  static constexpr int kTableSysFile = 4;
  static constexpr int kTableMacros = 9;
  static constexpr int kTableScreens = 13;

  // ---- Host road ----
  // The record and code texts of an object; false when there is none.
  virtual bool ReadData(int tableKind, const WCHAR* id, CstrBuf* record, CstrBuf* code) = 0;
  // Object type and table kind of a stored object; false (both 0) when unknown.
  virtual bool GetType(const WCHAR* id, int& type, int& tableKind) = 0;
  virtual void GetIndex(const WCHAR* id, CstrBuf& categoryId, CstrBuf& source) = 0;
  virtual void GetSource(const WCHAR* id, CstrBuf& source) = 0;
  // Stores a queued transaction; false when it was not stored. seqNo: the
  // sequence number the queue gave it (0 when it gives none).
  virtual bool WriteQueue(const WCHAR* id, const WCHAR* queue, const CbyteBuf& bytes, LONG& seqNo) = 0;
  // Pooled connections held by the host: a connector object (one reference for
  // the caller) with its state and pool index, or null.
  virtual IDispatch* GetConn(int deviceNo, int index, bool ignoreState, int screenId, LONG& state, LONG& poolIndex) = 0;
  virtual void ReleaseConn(int index, LONG poolIndex) = 0;
  virtual void ReleaseReservation(int deviceNo, int index) = 0;
  // The screen tree of a screen-mapping source (menu screens, screens, menu
  // numbers) and its screen ids (a byte array for the caller, or null).
  virtual void ScreenIndexes(const WCHAR* source, CstrBuf& out) = 0;
  virtual SAFEARRAY* ScreenIds(const WCHAR* source) = 0;
  // Lets the host link work through what it received (waits for the host).
  virtual void PumpHostLink() = 0;

  // ---- Environment ----
  virtual int RunMode() = 0;             // 11, 12: the transaction manager's modes
  virtual int TMItemNumber() = 0;
  virtual bool NoPooling() = 0;
  virtual bool HostedMode() = 0;
  virtual bool QuietMode() = 0;
  virtual bool IsRunning() = 0;
  virtual bool IsStopping() = 0;
  virtual int DeviceNumber() = 0;
  virtual int ReservedConnection() = 0;  // the index no script may use
  virtual HWND ServerWindow() = 0;
  virtual HWND OwnerWindow() = 0;
  // The connector object of a library ("VexloLocalDb" ...), one per environment.
  virtual IioThread* GetConnector(const WCHAR* library) = 0;
  virtual void SetConnector(const WCHAR* library, IioThread* connector) = 0;  // takes a reference
  virtual int ConnectionCount() = 0;
  virtual CioDataConn* Connection(int index) = 0;  // null outside 0 .. count - 1
  // Default connection of the database (3), screen-mapping (4) and enterprise (5) script objects.
  virtual int DefaultIndex(int kind) = 0;
  virtual void SetDefaultIndex(int kind, int index) = 0;
  // The database object's forced connection (-1 when none): every SQL text
  // and table reference resolves to it, whatever it names.
  virtual int ForcedIndex() = 0;
  virtual void SetForcedIndex(int index) = 0;
  // Ends one transaction a script left open on a connection, through the script object of its kind.
  virtual void EndOpenTransaction(int kind, int index) = 0;
  virtual void ClearErrors() = 0;
  virtual void AddError(const WCHAR* source, const WCHAR* item, const WCHAR* text) = 0;
  // "Unable to get requested connection!" with Retry and Cancel: true for Retry.
  virtual bool AskRetry(const WCHAR* text) = 0;
  // The engine thread's windows: the connectors' message windows are posted
  // to, and the waits let the thread's messages (the connectors' notices) through.
  virtual bool PostToWindow(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  virtual bool WindowExists(HWND window) = 0;
  // Waits up to ms for input, then works through the pending messages.
  virtual void WaitAndPump(DWORD ms) = 0;

  // ---- Macros ----
  virtual bool TakeAbortTransaction() = 0;  // the flag TM.AbortTrans sets, cleared by reading
  virtual void ClearAbortTransaction() = 0;
  virtual void SetAbortTransaction() = 0;
  // Loads the macro's own script and its module list around a run.
  virtual bool PushModules(const WCHAR* path, const WCHAR* script, const WCHAR* modules) = 0;
  virtual void RestoreModules() = 0;
  // Calls the procedure of a path ("**Macro|signature") with the arguments:
  // kNoProcedure when there is none, kFailed when it did not run to its end,
  // kRan with its value in *result.
  enum RunResult { kNoProcedure = 0, kRan = 1, kFailed = 2 };
  virtual RunResult RunProcedure(const WCHAR* path, SAFEARRAY* params, VARIANT* result) = 0;
  virtual bool IsModuleLoaded(const WCHAR* name) = 0;
  // A screen macro's session: the connection of that index becomes the
  // screen-mapping object's current host session; then that session goes to
  // the named screen. False when there is no such object or it did not get there.
  virtual bool SelectHostSession(int index) = 0;
  virtual bool GoToHostScreen(const WCHAR* screen) = 0;
  virtual bool AuditOn() = 0;
  virtual void AuditMacro(int type, const WCHAR* name, const WCHAR* connection, const WCHAR* params, SAFEARRAY* args) = 0;
  virtual void GetIdentity(CstrBuf& appId, CstrBuf& userId, CstrBuf& address, CstrBuf& guid) = 0;

 protected:
  ~CioDataEnv() = default;
};
