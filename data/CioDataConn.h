// The engine's end of one configured data connection ("DataConn" + n): it
// loads the connection record, starts the connector library by ProgID (one
// connector object per library for the whole environment), hands the
// connector's interface to the scripts with a use count, waits for the
// connection to come up and reports failures to the script's error list.
//
// Connector libraries by kind (and enterprise subtype): 2, 3 VexloLocalDb
// (IioDB), 4 VexloDataB, 5/31 VexloDataC, 5/33 VexloDataD, 5/35 and 5/37
// VexloDataE, 6 VexloDataF. The libraries outside this system are reached
// late-bound by member name (ConnOpen, ConnTest, InitScreens, LogOff).
//
// Runs on the engine's thread only; the connectors report by window messages
// that the environment hands to OnConnectorState and that the waits pump.
#pragma once

#include "common/Check.h"
#include "common/CmIPC.h"
#include "common/CstrBuf.h"
#include "data/CioDataEnv.h"
#include "interfaces/IioDB.h"
#include "platform/com/Com.h"

class CioDataConn {
 public:
  static constexpr DWORD kIdleAfter = 15000;    // ms without use
  static constexpr DWORD kWaitLimit = 15000;    // ms before asking to retry
  static constexpr DWORD kHostWait = 2000;      // ms of waiting for the host per try
  static constexpr DWORD kPumpWait = 50;        // ms between passes
  enum State : LONG { kReleased = 0, kIdle = 1, kRetest = 2, kOpen = 6 };
  // What connectors are told their owner is: the engine. Their state notices
  // carry it with the connection's index and pool index (IioPackIds).
  static constexpr LONG kOwnerType = 2;

  explicit CioDataConn(CioDataEnv* env);
  ~CioDataConn();
  CioDataConn(const CioDataConn&) = delete;
  CioDataConn& operator=(const CioDataConn&) = delete;

  bool Load(int index);
  bool StartConnector(bool open);
  bool AcquireDatabase(bool noPrompt, bool noTest);
  // True for a connection that an acquire of a database takes (kinds 2 and
  // 3); else the refusal goes to the error list under the source name, as
  // the acquire reports it.
  bool CheckDatabase();
  bool AcquireHost(bool noPrompt, const WCHAR* itemName);
  bool AcquireEnterprise(bool noPrompt, bool noTest);
  bool AcquireWebService(bool noPrompt, bool noTest);
  void Release();
  void ReleaseAll();
  void ReleaseAndClose();
  bool IsActive();
  // Whether the connector's own window, which ReleaseAndClose asks to close,
  // still runs: it ends a few ticks after the close (a pooled one is the
  // host pool's and never ends here).
  bool IsEnding();
  bool PostControl(int n, WPARAM wParam, LPARAM lParam);
  int FindItem(const WCHAR* name);
  bool MatchItem(const WCHAR* screen, const WCHAR* item);
  bool LookupItem(const WCHAR* name, CstrBuf& out);
  void Reset();
  void ReleaseConnectors();
  // A state notice of the connector (message 1554 for this connection).
  void OnConnectorState(LONG state);
  // Asks the kind's connector whether the connection is still open (closed when there is none).
  bool ConnTest();

  // The ProgID library of a kind and subtype, null when none serves it.
  static const WCHAR* LibraryFor(int kind, int subtype);

  IioDB* GetDB() const { return m_pDB; }
  IDispatch* GetOther() const { return m_pOther; }
  HWND GetWindow() const { return m_hWnd; }
  int GetIndex() const { return m_nIndex; }
  LONG GetPoolIndex() const { return m_nPoolIndex; }
  int GetKind() const { return m_nKind; }
  int GetSubtype() const { return m_nSubtype; }
  LONG GetState() const { return m_nState; }
  // The lock flag: a connection held for the host (never handed back while set).
  bool IsLocked() const { return m_bLocked; }
  void SetLocked(bool locked) { m_bLocked = locked; }
  int GetUseCount() const { return m_nUseCount; }
  int GetTimeout() const { return m_nTimeout; }  // seconds
  const WCHAR* GetSourceName() const { return m_strSource.GetText(); }
  const WCHAR* GetRecord() const { return m_strRecord.GetText(); }
  bool IsPooled() const { return m_bPooled; }
  // Back to idle with no use held, as when the session that used it ends.
  void SetIdle() {
    m_nUseCount = 0;
    m_nState = kIdle;
  }
  static constexpr DWORD kLoggedOn = 2;  // m_dwFlags: marked by a script's log-on
  int m_nRedirect = -1;    // set by the database script object's RedirectDataSource
  int m_nOpenTrans = 0;    // transactions begun by scripts and not yet ended
  DWORD m_dwFlags = 0;     // bit 0 open option set, bit 1 (kLoggedOn) logged on
  bool m_bLocked = false;

 private:
  // Whether ReleaseAndClose asks this connection's own connector to close.
  bool ClosesItsConnector() const;
  // Posts the close to the connector's window while it still runs (not for a
  // pooled one, which the host's pool owns).
  void AskToEnd();
  bool Acquire(int wantKind, bool noPrompt, bool noTest, const WCHAR* itemName, const WCHAR* wrongKindText);
  bool CheckKind(int wantKind, const WCHAR* wrongKindText);
  bool WaitConnected(bool noPrompt);
  bool WaitForHost(bool noPrompt);
  // Between asks for a pooled connector the host handed out closed: the
  // thread's messages pumped, the user asked once the wait ran out (no-prompt:
  // no second ask at all). False when the asking should end.
  bool WaitToAskAgain(bool noPrompt, bool& waiting, DWORD& since);
  bool ReportUnavailable();
  void MakeConnection(IioThread* connector);
  void OpenConnector();
  bool HasInterface() const { return m_pDB || m_pOther; }
  bool TakeFromHost(bool noTest, const WCHAR* itemName, bool noPrompt);

  CioDataEnv* m_pEnv;
  IioDB* m_pDB = nullptr;        // kinds 2, 3 (one reference)
  IDispatch* m_pOther = nullptr; // kinds 4, 5, 6 (one reference)
  HWND m_hWnd = nullptr;         // the connector's message window
  int m_nIndex = -1;
  int m_nKind = 0;
  int m_nSubtype = 0;
  int m_nOpenOption = 0;
  LONG m_nPoolIndex = -1;
  LONG m_nState = kReleased;
  int m_nUseCount = 0;
  int m_nTimeout = 10;
  DWORD m_dwLastUse = 0;
  DWORD m_dwHostDeadline = 0;
  bool m_bPooled = false;
  bool m_bOption76 = false;
  bool m_bOption58 = false;
  bool m_bWaitingForHost = false;
  CstrBuf m_strRecord;
  CstrBuf m_strSource;
  CstrBuf m_strItems;  // kind 4: menu screens, screens, menu numbers
  // Why the connector object could not be made (its library not registered,
  // or refusing to load); empty when it was made. No wait brings it, so an
  // acquire fails at once with this reason instead of waiting and asking.
  CstrBuf m_strNoConnector;
  CmErrorInfo m_error;
  vx::ThreadAffinity m_affinity;  // the engine's thread
};
