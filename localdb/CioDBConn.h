// The state of one local database connection and its hidden message window.
//
// The engine drives a connection by posting control messages (1524 to 1614)
// to this window; the connection tells the engine about its state (1554),
// statement times (1555), finished log-ons and log-offs (1542) and, with the
// statement trace on, a WM_COPYDATA record per statement. Opening and closing
// are requests carried out by a 25 ms timer (timer 2), one step per tick, so
// that a step that must wait for the worker thread is simply tried again; a
// minute timer (timer 1) applies the time windows, the periodic reconnect and
// the idle close.
//
// Everything here runs on the thread that created the window (the engine's
// user-interface thread), except that the worker thread writes the state and
// the not-open flag (both atomic) and posts state 6 or 2 itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/CbyteBuf.h"
#include "common/Check.h"
#include "common/CstrBuf.h"
#include "interfaces/IioDB.h"
#include "localdb/CioTimeWindow.h"
#include "platform/window/PumpingCall.h"
#include "platform/window/Reentry.h"
#include "platform/window/Window.h"

class CioDB;
class CioXmlLog;

// What the state object asks of its connection.
class IioDBCallback {
 public:
  virtual bool WorkerRunning() = 0;
  virtual void CloseConnection() = 0;
  virtual void OpenConnection(bool synchronous) = 0;
  virtual bool ConnValidate() = 0;
  // Commits the transactions begun through the interface and still open.
  virtual void CommitLeftTransactions() = 0;

 protected:
  ~IioDBCallback() = default;
};

class CioDBConn {
 public:
  enum Request : DWORD { kReqShutdown = 1, kReqClose = 2, kReqOpen = 4 };
  enum Notice : DWORD { kNoticeClose = 1, kNoticeOpen = 2 };
  enum Timer : UINT_PTR { kTimerMinute = 1, kTimerRequest = 2 };
  static constexpr UINT kRequestTick = 25;          // ms
  static constexpr DWORD kOpenSpacing = 1000;       // ms between opens
  static constexpr DWORD kIdleCloseSeconds = 1800;  // idle close after 30 minutes

  explicit CioDBConn(IioDBCallback* callback);
  ~CioDBConn();
  CioDBConn(const CioDBConn&) = delete;
  CioDBConn& operator=(const CioDBConn&) = delete;

  // Creates the hidden window named prefix + source + item id + "!" and hands out its handle.
  bool NameWindow(const WCHAR* windowId, HWND* messageWindow);
  // For the re-entry injector: the calls a script event can make on this
  // connection while one of its calls pumps.
  void RegisterNestedCalls();
  void ParseProps();
  static int PropertyField(const WCHAR* key);
  void Request(DWORD bits);
  void SetTimer(UINT_PTR id, UINT ms);
  void NotifyState(LONG state);
  void NotifyTime(DWORD ms);
  bool CheckSchedule();
  void Reopen(bool report);
  void Close();
  void Open();
  bool Shutdown();
  void SendTrace(const WCHAR* statement, DWORD ms);
  void NotifyDone(DWORD bits, bool result);
  // A log-on or log-off waits for its notice; one still pending for another
  // caller is answered first (not done), so no waiting window is left without 1542.
  void TakeNotice(DWORD bits, HWND notify);
  // Pending notices answered "not done" (the window ends, or another caller takes over).
  void EndNotices();
  void MarkStart();
  // A method under way or a transaction open: closes, reopens and opens wait.
  // A transaction lives on the connection object, and one dropped by a close
  // would roll back what the caller still means to commit (a queue move would
  // leave its rows in both queues).
  bool Busy() const { return m_nCalls > 0 || m_nTransactions > 0; }
  // Asked to end (by its owner's close or its idle close): the window goes
  // with the next ticks, and nothing closes what is opened after that.
  bool Ending() const { return m_bShuttingDown || (m_dwRequests & kReqShutdown) != 0; }
  // Carries out a release of the objects asked during a method once no method
  // runs, and an open asked while the connection was busy once it is not.
  void RunDue();
  // Marks a method of the connection as running for as long as it lives. The
  // methods that read many rows work through the window messages on the way
  // (and those that hand rows to a script object let it do so), and a close or
  // open carried out then would delete the objects the method still reads.
  // A release of the objects or an open asked meanwhile is carried out when
  // the last such method returns.
  class CallScope {
   public:
    explicit CallScope(CioDBConn& conn) : m_conn(conn) { ++m_conn.m_nCalls; }
    ~CallScope() {
      --m_conn.m_nCalls;
      m_conn.RunDue();
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

   private:
    CioDBConn& m_conn;
    // What runs at the call's pump runs inside it (the engine's own waits count alike).
    vx::PumpingCall m_pumping;
    // The call's pumps are nested ones wherever it was called from.
    vx::reentry::CallUnderWay m_underWay;
  };
  // A transaction begun before the innermost call under way on this thread
  // (on any connection, or a wait of the engine) began: what that call's pump runs (a script event)
  // must neither write into it nor end it, since its owner may still roll it
  // back (a queue move that fails) or commit it with rows it never meant to.
  bool InOuterTransaction() const {
    return m_nTransactions > 0 && vx::PumpingCall::InsideCallAfter(m_nTransactionCall);
  }
  // Counts a transaction begun or ended through the interface.
  void TransactionBegun();
  void TransactionEnded() { --m_nTransactions; }
  // The call log of a name: an XML entry or a plain text (a statement). A
  // path with a backslash is the file; an empty one means "<name>.xml" in the
  // programs folder, holding the latest entry only; any other path is a file
  // of that folder. Entries are appended in the file's own encoding (a new
  // file: UTF-16LE), without a byte-order mark; a failure loses the entry.
  static void WriteCallLog(const WCHAR* logPath, const WCHAR* logName, const CioXmlLog& root);
  static void WriteCallLogText(const WCHAR* logPath, const WCHAR* logName, const WCHAR* text);

  // The window procedure's work (also called by tests through the window).
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void OnMinuteTimer();
  void OnRequestTimer();

  // ---- State the connection shares ----
  HWND m_hWnd = nullptr;  // own message window; null once destroyed
  // What can reach the window at any moment, for the re-entry injector.
  vx::reentry::Registrations m_reentry;
  IioDBCallback* m_pCallback;
  CioDB* m_pDB = nullptr;
  CbyteBuf m_record;      // outgoing statement-trace record
  HWND m_hServer = nullptr;
  HWND m_hOwner = nullptr;
  HWND m_hNotify = nullptr;  // the window waiting for a log-on or log-off
  LONG m_nOwnerType = 0;
  std::atomic<LONG> m_nState{0};
  LONG m_nSource = 0;
  LONG m_nItemId = 0;
  LONG m_nSubtype = 0;     // group 2
  LONG m_nEngineType = 0;  // group 35
  DWORD m_dwClosed = 0;    // bit 0 inside a closed window, bit 1 held closed
  DWORD m_dwRequests = 0;
  DWORD m_dwNotices = 0;
  bool m_bLogOnOnly = false;
  bool m_bShuttingDown = false;
  DWORD m_dwLastUse = 0;
  DWORD m_dwLastOpen = 0;
  DWORD m_dwLastReconnect = 0;
  LONG m_nTimeout = 60;     // group 62
  LONG m_nReconnectHours = 0;  // group 7
  CstrBuf m_strWork;        // the record with the log-on options applied
  CstrBuf m_strProps;       // the record as given
  CstrBuf m_strWindows;     // group 12
  CstrBuf m_strOptions;     // "|KEY=value" items of the last log-on
  CstrBuf m_strLang;        // group 50
  CstrBuf m_strReconnectCodes;  // group 38
  CstrBuf m_strSource;      // group 3
  std::vector<std::unique_ptr<CioTimeWindow>> m_windows;
  bool m_bIdleClose = false;
  std::atomic<bool> m_bNotOpen{true};
  bool m_bTimerBusy = false;
  // The owner asked this connection to close (its close message): what it
  // left open is to be committed once no call runs.
  bool m_bOwnerClose = false;
  int m_nCalls = 0;  // methods running (CallScope); requests wait until none is
  int m_nTransactions = 0;  // begun by BeginTrans and not yet ended; requests wait until none is
  uint64_t m_nTransactionCall = 0;  // the pumping calls begun on this thread when the outermost transaction began
  bool m_bOpenDue = false;  // an open asked while busy, carried out when it is not
  bool m_bReleaseDue = false;  // ReleaseObjects asked while a method ran, carried out after it
  bool m_bTrace = false;

 private:
  void DestroyOwnWindow();
  // The window, its timers and the requests live on the thread that made the connection.
  vx::ThreadAffinity m_affinity;
};
