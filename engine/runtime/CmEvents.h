// The event dispatcher: fires the script procedures bound to the events of the
// form, its prompts and the system ("Form_Load", "Qty_OnEnter",
// "Vexlo_Initialize"), builds their arguments, writes back what a procedure
// changed in its by-reference arguments, keeps an event from re-entering
// itself and times every call.
//
// Bindings come from the script engine (CmScriptEngine::BindEvents): an
// IDispatch whose property 3, read with an event's index, yields the bound
// procedure. The form's and the prompts' bindings live with the form; the
// dispatcher reaches them through CmEventForm. The system binding is its own.
#pragma once


#include "common/CmIPC.h"
#include "common/CstrBuf.h"
#include "platform/com/ComObject.h"

class CmEnvironment;
class CmEventArgs;

// A prompt as the dispatcher sees it.
struct CmEventPrompt {
  IDispatch* binding = nullptr;
  const WCHAR* name = u"";
  LONG fieldType = 0;
};

// The current form, as its manager shows it to the dispatcher.
class CmEventForm {
 public:
  virtual ~CmEventForm() = default;
  virtual IDispatch* FormBinding() = 0;
  // Prompt n of the form (0 the form's own prompt); false when there is none.
  virtual bool Prompt(LONG n, CmEventPrompt& out) = 0;
  // The prompt that had the focus before the current one, taken once (false: none).
  virtual bool TakePreviousPrompt(CmEventPrompt& out) = 0;
  // The screen object's queued character output, emptied before OnRefresh.
  virtual void ClearScreenOutput() {}
};

// Event indexes of the event holders' interfaces (positions of the methods).
enum CmFieldEvent : LONG {
  kFldClick = 0,
  kFldGotFocus,
  kFldKeyPress,
  kFldLostFocus,
  kFldOnBackup,
  kFldOnCursor,
  kFldOnEnter,
  kFldOnEscape,
  kFldOnFkey,
  kFldOnMenu,
  kFldOnRowColChange,
  kFldOnScan,
  kFldOnSearch,
  kFldOnVocollect,
  kFldRowColumnClick,
  kFldAfterCellEdit,
};
enum CmFormEvent : LONG {
  kFrmClick = 0,
  kFrmGotFocus,
  kFrmKeyPress,
  kFrmLoad,
  kFrmLostFocus,
  kFrmOnBackup,
  kFrmOnCursor,
  kFrmOnEnter,
  kFrmOnEscape,
  kFrmOnFkey,
  kFrmOnMenu,
  kFrmOnReadData,
  kFrmOnRefresh,
  kFrmOnReturn,
  kFrmOnScan,
  kFrmOnTimer,
  kFrmOnUpdate,
  kFrmUnload,
};
enum CmSystemEvent : LONG {
  kSysOnConnect = 0,
  kSysOnDisconnect,
  kSysOnLocale,
  kSysOnMenu,
  kSysInitialize,
  kSysTerminate,
  kSysInRange,
  kSysOutOfRange,
};
// Field type of host-screen prompts, whose mask always asks for clicks, keys and cursor moves.
inline constexpr LONG kFieldTypeHostScreen = 16;

class CmEvents {
 public:
  explicit CmEvents(CmEnvironment* env) : m_pEnv(env) {}
  virtual ~CmEvents();
  CmEvents(const CmEvents&) = delete;
  CmEvents& operator=(const CmEvents&) = delete;

  void SetForm(CmEventForm* form) { m_pForm = form; }
  CmEventForm* GetForm() const { return m_pForm; }

  // ---- Form and prompt events ----
  void FormClick(LONG prompt);
  void GridClick(LONG prompt, LONG row, LONG column);
  // The procedure sees a special key (0x10000 + code) as its key code; what
  // it leaves in KeyAscii comes back in the same form (0: the key is taken).
  void KeyPress(LONG& code);
  void OnCursor(CstrBuf& cursor);
  void OnSearch(CstrBuf& response, bool& cancel);
  void OnEscape();
  void OnRowColChange(LONG prompt, LONG row, LONG column);
  void GotFocus(CstrBuf& value, bool& allowChange);
  void Load();
  void LostFocus();
  void OnEnter(CstrBuf& value, bool& cancel, CstrBuf& message);
  void OnFkey(LONG& key);
  void OnReadData(const WCHAR* table);
  void OnRefresh();
  void OnReturn(const WCHAR* form);
  void OnScan(CstrBuf& data);
  void OnTimer();
  void OnUpdate(bool& cancel);
  void Unload();
  void OnBackup(bool& cancel);
  void OnMenu(CstrBuf& action);
  void OnAfterCellEdit(LONG row, LONG column, CstrBuf& cell, bool& cancel);

  // ---- System events ----
  void Initialize();
  void Terminate();
  void SystemConnect();
  void SystemDisconnect();
  void OnLocale(LONG locale);
  void InRange();
  void OutOfRange();

  // Binds the system events anew ("Vexlo_" procedures of "Vexlo.bas") with the holder.
  bool BindSystemEvents(IDispatch* holder);
  void UnbindSystemEvents() {
    m_pSystem.Reset();
    m_nNoticeWaiting = 0;
  }
  IDispatch* SystemBinding() const { return m_pSystem.Get(); }

  // Whether the engine has a procedure for the event.
  static bool IsDefined(IDispatch* binding, LONG index);
  // The events the client must report for prompt n (0: the form), added to `initial`.
  LONG GetEventMask(LONG prompt, LONG initial);

  // Fires one event on one binding; true when the procedure ran without error.
  bool Invoke(IDispatch* binding, LONG index, CmEventArgs* args, const WCHAR* event, const WCHAR* object);

  // Set by whatever moves the focus, calls a form or sets a field value while
  // OnEnter or OnSearch runs: their response is then not written back.
  void SetRedirect() { m_bRedirect = true; }
  bool IsRedirect() const { return m_bRedirect; }
  // No event procedure runs when both guard words are zero.
  DWORD FormGuard() const { return m_nGuard; }
  DWORD SystemGuard() const { return m_nSystemGuard; }
  LONG LastDuration() const { return m_nLastDuration; }
  LONG TraceThreshold() const { return m_nThreshold; }

 private:
  struct Op;
  // Runs an operation under its guard bit: the prompt's event (when it has
  // one), then the form's; `prompt` -1 means the current prompt. Answers
  // whether the prompt's procedure ran; false, touching nothing, when the
  // operation is running already or the prompt it needs is missing.
  template <class Body>
  void RunOp(const Op& op, Body&& body);
  bool Fire(const Op& op, CmEventArgs* args, LONG prompt, bool* promptRan = nullptr);
  void FireSystem(DWORD bit, LONG index, const WCHAR* trace, CmEventArgs* args);
  // The network's notices (InRange, OutOfRange): one that comes while its own
  // event still runs (a box of that event waits) is kept and runs once that
  // event has returned. Only the newest is kept, so that the application's
  // last notice is the true one and a flapping network costs the user at
  // most one more box.
  void FireNetworkNotice(DWORD bit);
  void RunWaitingNotices();
  void Trace(const WCHAR* object, const WCHAR* event);

  bool m_bRedirect = false;
  CmEnvironment* m_pEnv;
  vx::ComPtr<IDispatch> m_pSystem;
  DWORD m_nGuard = 0;
  LONG m_nThreshold = -1;
  LONG m_nLastDuration = 0;
  DWORD m_nSystemGuard = 0;
  DWORD m_nNoticeWaiting = 0;  // guard bit of the network notice kept (0: none)
  CmTraceInfo m_Trace;
  CmEventForm* m_pForm = nullptr;
};
