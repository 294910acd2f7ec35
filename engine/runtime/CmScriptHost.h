// The engine window: one hidden window titled "VexloBATCH" on the thread that
// created the engine object. Its timer drives the project (the second tick
// starts it, every later tick runs one runtime step, after a stop request the
// ticks run the shut-down steps until the window is gone); other programs and
// workers reach the engine through its messages; it is also the sink of the
// script engine's events.
//
// System messages (interfaces/EngineWindow.h) and WM_COPYDATA records are
// queued and worked through in order, so that no message runs inside another.
#pragma once

#include "common/CbyteBuf.h"
#include "common/Check.h"
#include "common/CmIPC.h"
#include "common/CstrBuf.h"
#include "interfaces/EngineWindow.h"
#include "platform/com/ComObject.h"
#include "platform/kernel/Clock.h"
#include "platform/window/PumpingCall.h"
#include "platform/window/Reentry.h"
#include "platform/window/Window.h"

#include <initializer_list>
#include <memory>

class CmEnvironment;
struct IScriptEngine2;

// The engine's end of a host session: the link of a server program that runs
// this engine for a device (a device itself never has one). The engine makes
// it over the link-sessions library (CmHostLink); a test puts a stand-in in
// its place through SetHostSessionFactory. The engine window owns it and
// reports its events to itself.
class CmHostSession {
 public:
  virtual ~CmHostSession() = default;
  // The host's "Security" settings text.
  virtual void SetSecuritySettings(const WCHAR* text) = 0;
  // Opens with no socket of its own, for the client kind, with an empty host
  // text; events go to the window.
  virtual bool Open(LONG clientKind, HWND eventWindow) = 0;
  virtual void SetDeviceAddress(const WCHAR* address) = 0;
  virtual void SetLocale(LCID locale) = 0;
  // Takes over the socket the host described.
  virtual bool AttachSocket(const BYTE* description, LONG length) = 0;
  // One round of the link's state machine.
  virtual void Step() = 0;
  // Closes the socket link.
  virtual void Close() = 0;
  // The items the device sent, oldest first: the item's type (its channel)
  // and bytes; false when none is left.
  virtual bool PopReceived(DWORD& /*type*/, CbyteBuf& /*bytes*/) { return false; }
  // Bytes on channel 0 taken as if the device had sent them: queued behind
  // what it sent and announced to the window as its link announces them.
  // False when the session cannot take them.
  virtual bool AddReceived(const BYTE* /*bytes*/, LONG /*length*/) { return false; }
  // The device's requests for named items, oldest first; false when none is left.
  virtual bool PopRequest(LONG& /*code*/, LONG& /*value*/, CstrBuf& /*name*/) { return false; }
  virtual void SendNamedItem(LONG /*code*/, const WCHAR* /*name*/, CbyteBuf& /*data*/) {}
  // The attached client's version from its hello (major * 1000000 + minor *
  // 10000 + build * 100 + revision); 0 while it has not said.
  virtual LONG ClientVersion() const { return 0; }
};
using CmHostSessionFactory = std::unique_ptr<CmHostSession> (*)();
// Installs the maker of host sessions (null: none can be made); returns the one before.
CmHostSessionFactory SetHostSessionFactory(CmHostSessionFactory factory);

// Notices of the host session's socket worker: the link's event in wParam, a value in lParam.
constexpr UINT kMsgSessionNotice = WM_USER + 1;

class CmScriptHost {
 public:
  static constexpr UINT_PTR kTimerTick = 1;     // 1 ms while there is work, started by Init
  static constexpr UINT_PTR kTimerRuntime = 2;  // 5 ms
  static constexpr DWORD kWaitMainLoopMs = 2000;
  static constexpr DWORD kWaitScriptMs = 5000;
  static constexpr DWORD kWaitConnectorsMs = 15000;
  static constexpr DWORD kNoticeHoldMs = 30000;

  explicit CmScriptHost(CmEnvironment* env);
  virtual ~CmScriptHost();
  CmScriptHost(const CmScriptHost&) = delete;
  CmScriptHost& operator=(const CmScriptHost&) = delete;

  // Creates the hidden engine window (once); false when it cannot be made.
  bool Create();
  HWND GetHwnd() const { return m_hWnd; }

  // ---- State set by the engine object ----
  void RequestStart();
  // The project start: the first call after Init only counts (false).
  bool CountStart() { return m_nStartCount++ > 0; }
  void StartDone() {
    m_bStartPending = false;
    m_nStartCount = 0;
  }
  // What the session end clears here: the exit request, timer 2, the connector notices.
  void EndOfSession();
  void RequestStop() { m_bStop = true; }
  bool IsStopRequested() const { return m_bStop; }
  bool IsStartPending() const { return m_bStartPending; }
  void SetForm(const WCHAR* user, const WCHAR* menu, const WCHAR* form);
  const WCHAR* GetUser() const { return m_strUser.GetText(); }
  const WCHAR* GetMenu() const { return m_strMenu.GetText(); }
  const WCHAR* GetStartForm() const { return m_strForm.GetText(); }
  void RequestExit() { m_bExitRequest = true; }
  bool IsExitRequested() const { return m_bExitRequest; }
  // The App object's form timer: fires the form's OnTimer every `ms` ms while on.
  void SetAppTimer(bool on, LONG ms) {
    m_bAppTimer = on;
    m_nAppTimerMs = ms;
    m_nAppTimerTick = vx::ClockNow();
    ScheduleTick();
  }
  bool IsAppTimerOn() const { return m_bAppTimer; }
  LONG AppTimerMs() const { return m_nAppTimerMs; }
  LONG GetShutdownStep() const { return m_nShutdownStep; }

  // ---- Queues ----
  // Queues a system message (EngineSystemMessage) and works through the queue.
  void QueueSystemMessage(LONG code, LONG value1, LONG value2);
  // Queues a record copied by another program; records too short for their
  // head are ignored.
  void QueueCopyData(ULONG_PTR code, const BYTE* bytes, DWORD count);
  // guarded false: from a modal wait, past the guard of a run it may wait inside.
  void ProcessSystemMessages(bool guarded = true);
  void QueueConnectorNotice(SHORT code, SHORT first, SHORT last);
  void ProcessConnectorNotices();
  // The notices waiting emptied, the one under way with them.
  void DropConnectorNotices();
  bool HasConnectorNotices() { return m_ConnectorNotices.GetLength() > 0; }

  // ---- Module texts offered to the script engine ----
  void SetValue(const WCHAR* name, const WCHAR* text);
  // The text of a requested module ("**Name"): an offered text, else the
  // stored module, else "Option Explicit".
  void GetModuleText(const WCHAR* requested, CstrBuf& out);

  // The script engine created with the window (null when there is none).
  IScriptEngine2* ScriptEngine() const { return m_pScript.Get(); }
  // Opens the host session the host described (the socket description);
  // answers 1 when it opened or there was nothing to open. Any earlier
  // session is dropped first.
  LONG OpenSession(CbyteBuf& socketInfo);
  // Closes and deletes the host session, when there is one.
  void DropSession();
  bool HasSession() const { return m_pSession != nullptr; }

  // ---- The tick ----
  // Arms timer 1 at 1 ms while the engine has work, at the App timer's next
  // firing while that is all there is, and stops it when there is none, so
  // that an idle engine lets its thread sleep. Everything that may give the
  // engine work outside a tick calls it: the window's messages do so themselves.
  void ScheduleTick();
  // 1 ms while the tick has work now, the ms until the App timer fires when
  // only that is ahead, 0 when there is nothing to do.
  UINT TickPeriod();
  // The engine waits inside a step (a box's answer, a connection) and pumps
  // meanwhile: its tick keeps coming, as a modal loop inside a tick always
  // pumped it. The timer stays armed after the wait until a tick finds no work.
  void BeginEngineWait() {
    ++m_nEngineWaits;
    ScheduleTick();
  }
  void EndEngineWait() {
    if (m_nEngineWaits > 0) --m_nEngineWaits;
  }
  // One such wait for as long as it lives. It is a call under way too: a
  // script event run at its pump must leave alone the transaction that the
  // script waiting in it began, as at a connector's own pump.
  class EngineWait {
   public:
    explicit EngineWait(CmScriptHost& host) : m_host(host) { m_host.BeginEngineWait(); }
    ~EngineWait() { m_host.EndEngineWait(); }
    EngineWait(const EngineWait&) = delete;
    EngineWait& operator=(const EngineWait&) = delete;

   private:
    CmScriptHost& m_host;
    vx::PumpingCall m_pumping;
  };
  void OnTimer(UINT_PTR id);
  void RuntimeStep();
  void ShutdownStep();

  // The sink of the script engine's events (dispatch ids 3, 5, 18, 46).
  HRESULT OnScriptEvent(DISPID id, DISPPARAMS* params);

  // Dispatches at most `max` waiting window messages, the quit message left
  // queued: the script engine's yield and the long list walks use it.
  void DispatchWaiting(int max);

 private:
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  // False: not ours, the default handling follows.
  bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void OnInitDialog();
  void OnDestroy();
  // Registers, for the re-entry injector, what can arrive at the window.
  void RegisterArrivals();
  // A notice of the host session's socket worker (WM_USER + 1).
  void OnSessionNotice(LONG code, LONG value);
  // The host session's received and request events: its received items into the
  // environment's received data, its requests answered from the host.
  void TakeSessionItems();
  void AnswerSessionRequests();
  // The first entry of the system-message queue, taken out of it; data: a
  // prompt data record's bytes.
  bool TakeSystemMessage(LONG& code, LONG& value1, LONG& value2, CbyteBuf& data);
  void RunSystemMessage(LONG code, LONG value1, LONG value2, CbyteBuf& data);
  // kSysMsgClientActive: the flag kept, the screen marked, a list or box shown
  // sent again to a client that came back; a graphic client gets the state record.
  void ClientActivated(LONG value);
  void PostToHost(UINT msg, WPARAM wParam, LPARAM lParam);
  // The client's answer to the list or box shown, taking what it offers, sent
  // by the road the client's records take to this engine. False when nothing
  // shown waits for one or no client road leads here.
  bool SendOfferedAnswer();
  // The same answer with a second one behind it in the packet (another
  // button, another row reported, another line), as a stray tap sends it.
  bool SendAnswerAndAnother();
  // A command of the client's bar for the form (code 11), arriving while a
  // box, list or input box waits, as one sent just before it was shown.
  bool SendFormCommand(const WCHAR* command);
  // Hands client records to this engine by the road the client's take.
  bool SendClientRecords(CbyteBuf& record);
  // Calls a member of a script object with text arguments, as a script event
  // would; true when the call was made and succeeded (or was made, when a
  // failure is what is wanted).
  bool CallScriptObject(int extension, const WCHAR* member, std::initializer_list<const WCHAR*> texts,
                        bool failureWanted = false);
  // An open connection's connector reports it closed, as a connector does
  // when its database goes; false when no connection is open.
  bool PostConnectionClosed();
  bool Waited(bool done);  // the deadline passed or done
  bool ScriptIdle();
  void StopOverdueScript();

  CmEnvironment* m_pEnv;
  vx::ThreadAffinity m_affinity;  // the window's thread: all engine work runs there
  HWND m_hWnd = nullptr;
  bool m_bStop = false;
  LONG m_nShutdownStep = 0;
  uint64_t m_nDeadline = 0;
  bool m_bStartPending = false;
  LONG m_nStartCount = 0;
  bool m_bExitRequest = false;
  bool m_bAppTimer = false;  // the App object's form timer
  LONG m_nAppTimerMs = 0;
  uint64_t m_nAppTimerTick = 0;
  uint64_t m_nStopSeen = 0;  // when a yield first saw the stop request (0: not yet)
  CstrBuf m_strUser, m_strMenu, m_strForm;
  vx::ComPtr<IScriptEngine2> m_pScript;
  vx::ComPtr<IUnknown> m_pSink;
  DWORD m_nSinkCookie = 0;
  std::unique_ptr<CmHostSession> m_pSession;
  // What can reach the engine window at any moment, for the re-entry injector.
  vx::reentry::Registrations m_reentry;
  CbyteBuf m_ModuleTexts;
  CbyteBuf m_ConnectorNotices;
  CbyteBuf m_SystemMessages;
  CmErrorInfo m_ErrorInfo;
  bool m_bInTick = false;
  UINT m_nTickPeriod = 0;  // the period timer 1 runs at (0: stopped)
  LONG m_nEngineWaits = 0;  // waits inside a step now running (BeginEngineWait)
  DWORD m_nGuard = 0;  // bit 1: system messages, bit 2: connector notices
  // The two values kSysMsgControlValues left for the next connection control.
  LONG m_nControlValues[2] = {0, 0};
};
