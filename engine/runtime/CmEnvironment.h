// The running application of one engine object: every piece of the engine's
// state for one client session, and the road by which the runtime parts reach
// each other. The engine object embeds exactly one; the project start fills it
// and the session end empties it again.
//
// Lives on the engine window's thread; nothing here is locked. Workers never
// touch it: they post messages to the engine window.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "common/CbyteBuf.h"
#include "common/CmIPC.h"
#include "common/CstrBuf.h"
#include "engine/runtime/CioHost.h"
#include "engine/runtime/CmConnectorRoads.h"
#include "engine/runtime/CmDataRoad.h"
#include "engine/runtime/CmChannelSink.h"
#include "engine/runtime/CmDataEnv.h"
#include "engine/runtime/CmEvents.h"
#include "engine/runtime/CmForms.h"
#include "engine/runtime/CmMenu.h"
#include "engine/runtime/CmMsgBox.h"
#include "engine/runtime/CmScreenState.h"
#include "engine/runtime/CmScriptEngine.h"
#include "engine/runtime/CmScriptHost.h"
#include "engine/runtime/CmValues.h"
#include "interfaces/EngineWindow.h"
#include "interfaces/IioMC.h"
#include "platform/com/ComObject.h"

class CmProgressOwner;

class CioDataEnv;
class CmClient;
class CmHeldInput;
class CmClientSyncChannel;
class CxyzDebugSession;
struct CxyzDebugSessionDeleter {
  void operator()(CxyzDebugSession* session) const;
};

// The extension objects the environment hands the script engine (created by
// the script object model; a missing one is registered as null).
enum CmExtension : int {
  kExtApp, kExtBase, kExtChart, kExtDataRecord, kExtDB, kExtDevice, kExtDeviceObject, kExtEmbeddedProc, kExtERP,
  kExtErr, kExtFieldEvents, kExtFormEvents, kExtJDEProcOpt, kExtSearchList, kExtMenuStrip, kExtPrinter, kExtPrompt,
  kExtServer, kExtSIP, kExtSM, kExtSocket, kExtSP, kExtStoredProc, kExtSystem, kExtSystemEvents, kExtTM, kExtUI,
  kExtWEB, kExtSmtp, kExtCount
};

// Messages the engine posts to its host window and the splash, numbered as the
// engine window's own (interfaces/EngineWindow.h).
constexpr UINT kMsgSplashClose = kEngineMsgBase + 1;   // 1525
constexpr UINT kMsgShutdownState = kEngineMsgBase + 10;  // 1534 (device number, 0 begins / 1 ends)
constexpr UINT kMsgLocaleChanged = kEngineMsgBase + 16;  // 1540
constexpr UINT kMsgCollection = kEngineMsgBase + 20;     // 1544
constexpr UINT kMsgDataProcessed = kEngineMsgBase + 22;  // 1546

// Client kinds (bit 0x80: reached through the socket protocol).
enum CmClientKind : LONG {
  kClientGraphic = 1,
  kClientTerminal = 2,
  kClientVoice = 4,
  kClientRss = 5,
  kClientSoa = 6,
  kClientTmEvent = 11,
  kClientTmQueue = 12,
  kClientTerminalSocket = 130,
  kClientVoiceSocket = 132,
  kClientSoaSocket = 134,
};

// Pending actions: one at a time, performed by the main loop's next step.
enum CmPendingAction : LONG {
  kActNone = 0,
  kActGoToPrompt = 1,
  kActNextPrompt = 2,
  kActLogin = 4,
  kActShowMenu = 8,
  kActCallForm = 16,
  kActReturn = 32,
  kActStartApplication = 64,
  kActCloseForm = 128,
  kActEnterKey = 256,
  kActSmLogOn = 512,
  kActSmLogOff = 1024,
};

// The text of the "EnvProps" system record (groups separated by U+0004), one
// per module. The engine owns it: it writes it when it reads the record from
// the application database (start, the host's reload). Everything else (the
// script objects, the client's settings record) reads copies, taken under the
// text's lock, so that no reader holds a pointer into a text being replaced.
CstrBuf GetEnvProps();
void SetEnvProps(const WCHAR* text);
// Group n (1-based) of EnvProps.
void EnvProp(int group, CstrBuf& out);
// Group n as a flag (empty or beginning with '0': false).
bool EnvPropFlag(int group);

class CmEnvironment {
 public:
  CmEnvironment();
  virtual ~CmEnvironment();
  CmEnvironment(const CmEnvironment&) = delete;
  CmEnvironment& operator=(const CmEnvironment&) = delete;

  // ---- Start-up, application start, session end ----
  // The project start, on the engine window's second tick after Init.
  bool Start();
  // (Re)reads the "EnvProps" record through the host into GetEnvProps.
  void ReadEnvProps();
  // Loads the theme named by the display theme name into the form screen.
  void LoadDisplayTheme();
  // Pending action 64: starts the application; answers the application-active flag.
  bool InitApplication();
  // The Server object as owner of the progress window (null without one).
  CmProgressOwner* ProgressOwner() const;
  // Ends the session (fullReset also releases what the project start created).
  void EndSession(bool fullReset);
  // The Server object's own session with a host server ends with the engine's.
  void DisconnectServer();
  // Calls a method (with one argument or none) of an extension object by its
  // name; false when the object is missing or the call failed.
  bool CallExtension(int which, const WCHAR* method, const VARIANT* argument = nullptr);
  // Demultiplexes received entries by channel; with fetch, first takes what
  // waits at the host. Every complete entry is consumed, the buffer emptied.
  void ProcessReceived(bool fetch);
  // The first received entry, taken out of the received data; false when none is whole.
  bool TakeReceived(BYTE& channel, CbyteBuf& data);
  // Applies a client locale (0: the process locale): when it is new, the
  // process, theme and code page follow it, a fixed font is chosen for it,
  // the script's OnLocale runs, the host is told and the form laid out again
  // when another layout fits; the character layouts always get the fixed font.
  void ApplyLocale(LCID locale);
  // The character-screen layout takes the fixed font and the group 8 flag.
  void HandFixedFont(CmTextLayout& layout) const;
  // The fixed font for character screens (owned by the font cache; null until a locale was applied).
  HFONT m_hFixedFont = nullptr;
  // The locale the client asked for in its connect or attach record; applied by ApplyLocale.
  LCID m_lcidRequested = 0;
  // After a form was loaded: a new screen sequence and a full rebuild, the
  // form's saved values back, its call arguments applied, the focus asked for
  // its first prompt.
  void OpenForm();
  // Pending action 4: the login form loaded and opened afresh.
  bool ShowLoginForm();
  // At the application's start with the login values the host handed over.
  void AutoLogin();
  // Pending action 128 and the stop flag, the client's input dropped.
  void RequestCloseForm();
  // Sends the client the end-of-session escape on channel 0.
  void SendEndOfSession();
  // Ends the client's session: the input queue emptied, the end-of-session
  // command sent, the application stopped; a client in this process then gets
  // the whole shut-down, a remote one the session end at the next step.
  void ExitSession();
  // Data another program sent for a prompt of the current form: the form's
  // host-screen prompt shows it. Refused for a prompt number past the form's
  // last prompt and on a form without a host screen. Marks the screen for an update.
  bool SetPromptData(LONG prompt, const BYTE* data, LONG length);
  CmPrompt* HostScreenPrompt();
  // The form's host-screen prompt (when it has one) starts or stops reading
  // its host screen: on at a form's opening and at an attach, off at its close.
  void ScrapeHostScreen(bool on);

  // ---- Input routing (the current form's prompts; menus and boxes later) ----
  // A character: Backspace, Tab and Enter move or edit, others are typed in.
  void ProcessChar(WCHAR& c, int flag);
  // A special key (0x10000 + key code).
  void ProcessKey(LONG& key, bool shift, bool noKeyPress);
  // Scanned data fed in as characters; a terminator must be part of the data.
  void ProcessScan(const WCHAR* data);
  // A click on a prompt (0: the current one) and its row and column.
  void Click(LONG prompt, LONG row, bool fromUser, LONG column);
  // A row or column of a list prompt (0: the current one) moved on the
  // client; flag set: the prompt need not tell the client the row again.
  // False when the prompt keeps no list row (or a box took the input).
  bool RowColChange(LONG prompt, LONG row, LONG column, bool flag);
  // A character or a special key given as a script value: a number is the
  // code, a text gives its first character. False when it names none.
  bool ProcessCharV(const VARIANT& value);
  bool ProcessKeyV(const VARIANT& value, bool shift);
  // The search command on the current prompt: OnSearch's answer becomes its
  // text and the focus moves on; a cancel or an empty answer leaves it.
  void Search();
  // Function key n (1 .. 24): OnFkey, then the action the application's key
  // table gives it ("Clear", "Submit", ... or its own, fired as OnMenu).
  void FunctionKey(LONG n);
  // The menu strip of a graphic client shown or hidden, the other of what it is.
  void ToggleMenuStrip();
  // The menu strip of a graphic client shown or hidden: the client is told and
  // the screen size the engine answers follows.
  void ShowMenuStrip(bool shown);
  // A new screen size: the form laid out again when another layout fits it
  // now, every prompt anchored again, the host told, the screen rebuilt.
  void ApplyScreenSize(LONG width, LONG height);
  // The application asks for a layout by name (empty: the one that fits)
  // and, when above 0, a new width or height: the same road as a new screen
  // size, the host told only of a size given, the display marked changed.
  void ApplyDisplay(const WCHAR* layout, LONG width, LONG height);
  // The form takes the layout that fits now, every prompt is anchored again
  // and the screen rebuilt.
  void LayOutAgain();
  LONG m_nLastKey = 0;
  bool m_bInScan = false;

 private:
  // A cursor key by its name: OnCursor may rename it or take it; the prompt's key hook gets it then.
  void CursorKey(CmPrompt& prompt, const WCHAR* name, bool shift);
  // A row given to the shown pick list or message box; true when such a box
  // (or an input box, which has no rows) took the input from the form.
  bool RowToShownBox(LONG row);
  // The connection whose screen-mapping session gets what is typed: that of
  // the form's host-screen prompt while it is current; -1 otherwise.
  LONG HostScreenSession();

 public:

  // ---- Pending actions, form calls, login and the menu form (CmFormCalls.cpp, CmMenuForm.cpp) ----
  // Performs the pending action (the main loop's pending-action step);
  // nothing while a prompt's validation event runs. True when it acted.
  bool RunPendingAction();
  // Pending actions 512 and 1024: the screen-mapping session logged on or off, then the session's end.
  void RunScreenMappingAction(bool logOn);
  // Pending action 16: loads the next form name, stacked (call mode 1) or replacing this one.
  bool CallForm();
  // Pending action 32: back to the form that called the closing one.
  bool ReturnFromForm();
  // The calling form current again: its manager back from the value store,
  // its names, prompt count and the prompt it was on.
  void ResumeCaller();
  // The caller's prompt entered again (unless something else is pending).
  void ReEnterCaller();
  // Closes the current form and chooses what comes next (return, menu or login).
  void CloseForm();
  // Completion of the login form: true when the user is signed in (the user's
  // menu is then on its way); false clears the form for a new try.
  bool CheckLogin();
  // Pending action 8: shows the menu named by the menu names as the menu form.
  bool ShowMenu();
  // The menu form's caption: the menu's own (attribute 2), or its title when
  // that is empty and the theme's caption mode says so.
  void MenuCaption(CstrBuf& caption);
  // A menu form laid out again gets back its caption from the menu's title
  // when the caption mode fills it so (the design's caption came back).
  void RestoreMenuCaption();
  // Completion of the menu form: acts on the chosen entry; false when nothing was done.
  bool SelectMenuItem();
  // The first list-view prompt of the current form (0: none).
  LONG FindMenuPrompt();
  // The user signs in: name, user record and level.
  void SetUser(const WCHAR* user);
  // The menu stack becomes these menus, shown at the next step.
  void CallMenu(const WCHAR* names);
  // The menu names become those of the names given that exist; the others are logged.
  void SetMenu(const WCHAR* names);
  // Asks for a form by name at the next step (mode 1: it returns here).
  void RequestCallForm(const WCHAR* name, LONG mode);
  // A form that did not load: "Form '%s' failed to load properly!" and the current form closed.
  void FormLoadFailed(const WCHAR* name);
  // An OK message box with the text (formatted with one text argument when given).
  void ShowMessage(const WCHAR* format, const WCHAR* argument = nullptr);
  CstrBuf m_strNextName;    // the next form or menu name
  CstrBuf m_strMenuStack;   // one attribute per menu level, latest first: names, row
  CstrBuf m_strMenuRecord;  // the menu being shown
  LONG m_nMenuRow = 0;      // the row to select when the menu is shown
  LONG m_nUserLevel = 0;
  BYTE m_nReturnCount = 0;  // returns from called forms, 0 .. 254
  LONG m_nSmSession = -1;   // the screen-mapping session the log-on and log-off actions use
  CmScreenMappingRoad* m_pScreenMapping = nullptr;  // the screen-mapping object, while it is attached
  CmEnterpriseRoad* m_pEnterprise = nullptr;        // the enterprise object, while it is attached
  std::vector<LONG> m_CallerPrompts;  // the current prompt of each stacked caller, latest first
  CmMenu m_Menu{this};
  CmMsgBox m_MsgBox{this};
  CmInputBox m_InputBox{this};
  // The sequence of the pick list or box shown now (display modes 2 to 4), else 0.
  BYTE ShownCounter() const;
  // The pick list or box shown now has its answer (true) or still waits for
  // it (false); false for both when nothing is shown.
  bool ShownIs(bool answered) const;
  bool ShownAnswered() const { return ShownIs(true); }
  // The client's channel 0 carries its reply records as they are (the voice
  // clients send theirs in blocks).
  bool ClientSendsRecords() const {
    return m_nClientKind < kClientVoice || m_nClientKind == kClientTerminalSocket;
  }
  // The pick list or box shown now sent again in full (nothing in form mode).
  void RefreshShown();
  // One entry received from the host for its channel's consumer.
  void DispatchChannel(BYTE channel, const BYTE* data, LONG length);

  // ---- Navigation and form completion (CmNavigation.cpp) ----
  // Completion modes, also the options prompt's answers "F", "N" and "Q".
  enum : LONG { kCompleteSave = 0, kCompleteNext = 1, kCompleteQuit = 2 };
  // The focused prompt lets go (LostFocus); true when a stop or a go-to is pending.
  bool LeavePrompt();
  // The form is left: the prompt's edited value is stored, then the prompt is left.
  void LeaveForm();
  // Enters the form's current prompt: its defaults run, it stops for input or is passed over.
  void EnterPrompt();
  // Enter on the current prompt: validated, stored, and on to the next one or
  // the form's completion; false without a current prompt.
  bool NextPrompt();
  // Enter on the options prompt.
  void AcceptEntry();
  // Completes the form by mode; false when it stays where it is (a missing
  // required value, a cancelled update, a record that could not be written).
  bool CompleteForm(LONG mode);
  // The Backup key: back to the previous prompt that takes the focus.
  void Backup();
  // A go-to of prompt n for the next step; true when it was set.
  bool GotoPrompt(LONG n, bool save, bool validate);
  // The focus placed again after the focused prompt became unusable.
  void FocusFirst();
  // Stores a value in field n through its prompt (or the field record), and
  // reads the form's record once its last key field got a value.
  void SetFieldValue(LONG field, const WCHAR* text);
  // Prompt n of the current form (1 .. last), or the current one for 0; null when none.
  CmPrompt* PromptAt(LONG n);
  // Empties the form's field values (kept as the last ones with keepLast) and
  // then every prompt's own value: a prompt that holds its value itself, as a
  // signature holds its strokes, would otherwise show the old one again.
  void ClearPrompts(bool keepLast);

  // ---- What the prompt script objects ask of the environment (CmPromptAccess.cpp) ----
  // The prompt a script names: an integer text is the number (0 .. last
  // prompt, else -1), any other text the first prompt whose field id equals
  // it ignoring case (-1 when none, or without a form).
  LONG FindPromptNumber(const WCHAR* id);
  // The first prompt bound to a field, -1 when none (or without a form).
  LONG FindPromptByField(LONG field);
  // The first prompt of the current form whose field id equals the name
  // ignoring case; for a voice client then of its calling forms, the most
  // recent first (unless currentOnly). owner gets the form it belongs to.
  bool FindPromptByName(const WCHAR* name, CmPrompt*& prompt, CmForms** owner = nullptr, bool currentOnly = false);
  // The first prompt (from 1) of a form whose field id equals the name ignoring case.
  static CmPrompt* NamedPrompt(CmForms& form, const WCHAR* name);
  // Script coordinates to and from the client's units: character cells of 8
  // by 22 pixels where the script counts in pixels on a terminal, or in cells
  // (ScriptCellCoordinates, m_bScriptCells) on a graphic client; truncated toward 0.
  LONG GetScaledX(LONG value) const;
  LONG GetScaledY(LONG value) const;
  LONG PutScaledX(LONG value) const;
  LONG PutScaledY(LONG value) const;
  // A script moves the focus to prompt n: without save the focused prompt's
  // edit is dropped first; the running event does not write its response back.
  bool ScriptSetFocus(LONG n, bool save, bool validate);
  // Makes the prompt script object bound to prompt n (set by whoever makes
  // the engine object; null: prompts get none).
  using PromptObjectMaker = HRESULT (*)(CmEnvironment& env, LONG prompt, IUnknown** object);
  PromptObjectMaker m_pMakePromptObject = nullptr;
  // The number of the options prompt (0: none).
  LONG OptionsPrompt();
  // An OK message box with a text taken as it is.
  void ShowOkMessage(const WCHAR* text);
  // Pending action 1: the focus moves to the target prompt.
  bool PerformGoTo();
  LONG m_nFocusedPrompt = 0;  // the prompt last entered (0: none)
  LONG m_nCurrentPage = 1;
  CstrBuf m_strEntryValue;
  // The validated value on its way into its field (NextPrompt): a copy, since
  // some prompts answer their value from a buffer that storing it refills,
  // kept here so that each entry reuses its room.
  CstrBuf m_strStoring;
  bool m_bNoSkip = false, m_bGoto = false, m_bHold = false, m_bDisplayOnlyFocus = false, m_bReadRunning = false;

  // ---- Field macros (CmFieldMacros.cpp) ----
  void RunDefaults(CmPrompt& prompt, const WCHAR* macros, bool& allowChange);
  void RunEdits(CmPrompt& prompt, const WCHAR* macros, CstrBuf& value, bool& invalid);
  bool EvalCondition(const WCHAR* value, const WCHAR* op, const WCHAR* operand);
  void ExpandMacroValue(CstrBuf& operand);
  void ExpandTableArgs(CstrBuf& key, CstrBuf& quote);

  // ---- Value substitution and input filter (CmSubstitute.cpp) ----
  void SubstituteValues(CstrBuf& text);
  void SanitizeSqlValue(CstrBuf& text);
  // Appends a value to a statement as a literal: a plain number as it stands
  // unless it is text, anything else between apostrophes with each apostrophe
  // doubled (a value the SQL-safe option doubled is taken back first).
  void AppendSqlValue(CstrBuf& sql, const WCHAR* value, bool text);
  // A prompt's value by name: the live value of the current prompt, else the
  // stored field value; false when no prompt of the form has that name.
  // With callers, a voice client's calling forms are asked too (App.GetValue).
  bool PromptValueByName(const WCHAR* name, CstrBuf& value, bool* text = nullptr, bool callers = false);

  // ---- Form records and audit log (CmFormRecord.cpp) ----
  bool ReadData();
  bool BuildSelect();
  // Writes the record by the form's kind; true when it was written or there
  // was nothing to write.
  bool SaveFormRecord();
  bool SaveByMacro();
  bool BuildSave();
  // Runs the form's macro (its record source) with the values of its leading
  // bound fields; true when it ran and succeeded, or was queued when allowed.
  bool RunFormMacro(SAFEARRAY* args, bool queueWhenUnavailable);
  void AuditSql(const WCHAR* sql, const WCHAR* source);
  void AuditMacro(const WCHAR* tranId, const WCHAR* source, const WCHAR* params, SAFEARRAY* data);
  void AuditCall(const WCHAR* source, const WCHAR* tranId, const WCHAR* params, SAFEARRAY* data);
  CmDataRoad* m_pDataRoad = nullptr;  // the database object, while it is attached
  // The audit log: data connection 0 (tests may put their own in its place).
  CmAuditConnection m_AuditConn{this};
  CmAuditLog* m_pAuditLog = &m_AuditConn;

  // ---- Error report ----
  // '%s'/'%S' take a text argument, any other '%x' a 32-bit integer written in
  // decimal; fills the error record with the form and user names and logs it.
  void ReportError(const WCHAR* format, ...);
  // The same from an argument list already gathered (texts as const WCHAR*).
  void ReportErrorV(const WCHAR* format, va_list args);

  // ---- Script modules (CmModules.cpp) ----
  // Registers the extension objects, type-library references and disabled
  // commands with the engine object; false when something threw.
  bool RegisterExtensions(IUnknown* engine);
  // Loads a module by name (without "**"); true when it is (or was) loaded
  // without error. notify: a form's own module, reported to the debugging link.
  bool LoadModule(const WCHAR* name, bool notify);
  void UnloadModule(const WCHAR* name);
  bool LoadPublicModules();
  // Back to the base module "**None", the value store and the bindings emptied.
  void UnloadAll();
  // Tells the debugging link which form is current (record kind 2).
  void LoadModuleForDebug();
  // A form's or a named script's modules on top of the public ones, with the
  // counts to cut back to; true when every module and the script loaded.
  bool PushFormModules(const WCHAR* form, const WCHAR* modules, LONG& savedNames, LONG& savedModules);
  bool PushModules(const WCHAR* name, const WCHAR* script, const WCHAR* modules, LONG& savedNames,
                   LONG& savedModules);
  void RestoreModules(LONG savedNames, LONG savedModules);
  // The script engine's error event: a run-time error outside a module load is
  // reported with its line and text, so that no script error goes unseen.
  void OnScriptError();
  // Connects the debugging link to the address and port other programs posted.
  bool ConnectDebugger();
  // A script's debug output: logged, and sent to the debugging link when connected.
  void DebugPrint(const WCHAR* text, LONG value);
  // Sends the debugging link a record when it is connected.
  void SendToDebugger(BYTE type, const BYTE* bytes, LONG length);

  // ---- Extension objects (CmExtensions.cpp) ----
  // Makes one extension object of the script object model by its class name
  // ("vbaApp", ...) with the environment handed over; E_NOTIMPL for a class
  // the library does not make. Set by whoever creates the engine object.
  using ExtensionMaker = HRESULT (*)(CmEnvironment& env, const WCHAR* className, IDispatch** object);
  ExtensionMaker m_pMakeExtension = nullptr;
  // Makes the missing extension objects; true when the last of them exists.
  bool CreateExtensions();
  // Lets go of every extension object and empties its slot; false when a
  // release failed (logged), the others released all the same.
  bool ReleaseExtensions();

  // ---- The object list: objects the session keeps until they are finished ----
  // The list holds a reference of its own; an object is finished once that
  // is the only one left (nothing else uses it). An object is kept once.
  void KeepUntilFinished(IUnknown* object);
  // From the last entry to the first, every finished object is removed and
  // released (the runtime step and the environment's end); stops at a failure.
  void ReleaseFinished();
  LONG KeptObjects() const { return static_cast<LONG>(m_Objects.size()); }

  // ---- The error list the script objects queue into and the Err object reads ----
  // A copy of the record goes to the end of the list.
  void QueueError(const CmErrorInfo& record) { m_Errors.push_back(record); }
  // The errors of a call are the ones it reported, and a call judges its
  // outcome by them. An event run inside a call (another event's, or a
  // connector call of the engine's own at its pump) reports into a list of
  // its own, and the call's list comes back untouched when the event ends.
  // Only then: an event run by the main loop leaves its errors as before.
  class OwnErrors {
   public:
    explicit OwnErrors(CmEnvironment& env)
        : m_pEnv(env.m_nEventDepth > 0 || env.m_nConnectorCalls > 0 ? &env : nullptr) {
      if (m_pEnv) m_Saved.swap(m_pEnv->m_Errors);
    }
    ~OwnErrors() {
      if (m_pEnv) m_pEnv->m_Errors.swap(m_Saved);
    }
    OwnErrors(const OwnErrors&) = delete;
    OwnErrors& operator=(const OwnErrors&) = delete;

   private:
    CmEnvironment* m_pEnv;
    std::vector<CmErrorInfo> m_Saved;
  };
  // Connector calls in progress that read the list afterwards (they may pump).
  LONG m_nConnectorCalls = 0;
  void ClearErrors() { m_Errors.clear(); }
  const std::vector<CmErrorInfo>& Errors() const { return m_Errors; }

  // ---- The screen session shared with the client ----
  CmScreenState& ScreenState() { return m_ScreenState; }
  const CmScreenState& ScreenState() const { return m_ScreenState; }

  // ---- Members (public as the runtime parts share them) ----
  vx::ComPtr<IioMC> m_pHost;  // the host road goes through it
  void* m_pEngineObject = nullptr;
  HWND m_hEngineWnd = nullptr;
  HWND m_hHostWnd = nullptr;
  HWND m_hSplash = nullptr;
  HWND m_hClip = nullptr;
  LONG m_nHostSession = 0;

  // Declared before the engine window, so that they outlive it: its
  // destruction lets go of the engine through them.
  CmScriptEngine m_Script;  // attached once the engine window created the engine
  CmEvents m_Events{this};
  vx::ComPtr<IDispatch> m_pExtensions[kExtCount];
  CstrBuf m_strLoadedModules;  // names loaded by LoadModule, U+0001-separated, in load order
  LONG m_nModuleLoads = 0;     // module loads running now (their errors are reported by the load)
  std::unique_ptr<CxyzDebugSession, CxyzDebugSessionDeleter> m_pDebug;
  CmScriptHost m_ScriptHost;
  CmValues m_Values{this};
  std::unique_ptr<CmForms> m_pForms;
  std::unique_ptr<CmClient> m_pClient;
  CioHost m_Host;
  // The data connections and what they see of the engine; declared last, so
  // that the connections go before the parts they report to.
  CmDataEnv m_DataEnv{this};
  // Every data connection drops all its uses (a form opens, the session ends).
  void ReleaseConnections();
  // The data connections the data script objects resolve and acquire when
  // set (not owned; tests set their own); null: m_DataEnv.
  CioDataEnv* m_pDataEnv = nullptr;
  CioDataEnv* DataConnections() { return m_pDataEnv ? m_pDataEnv : &m_DataEnv; }
  // Switches the system script object sets: no Click event when a script sets
  // a check box, and the table and column names of the processing options.
  bool m_bCheckBoxNoClick = false;
  CstrBuf m_strProcOptFields;
  // The screen-mapping connector's notice that input is accepted again
  // (system message 19 clears the wait).
  bool m_bHostInputWait = false;
  // The connectors' answers to log-on, log-off and reset requests (system
  // message 18), one per connection: a request expects its connection's
  // answer (-1 until it comes), and its wait reads that one only, so a
  // log-on nested in another's wait (an event run at its pump) neither takes
  // nor gives the other's answer. An answer no request expects is dropped.
  void ExpectConnectorResult(LONG connection) { m_ConnectorResults[connection] = -1; }
  void SetConnectorResult(LONG connection, LONG value) {
    if (auto it = m_ConnectorResults.find(connection); it != m_ConnectorResults.end()) it->second = value;
  }
  LONG ConnectorResult(LONG connection) const {
    auto it = m_ConnectorResults.find(connection);
    return it == m_ConnectorResults.end() ? -1 : it->second;
  }

  // Texts of the session.
  CstrBuf m_strUserId;
  CstrBuf m_strUserRecord;  // the user's record of the user table (App.User reads it)
  CstrBuf m_strMenuName;
  CstrBuf m_strFormName;
  CstrBuf m_strFormDesc;
  CstrBuf m_strFormArgs;
  CstrBuf m_strLoginForm{u"VxLogin"};
  CstrBuf m_strFunctionKeys;
  CstrBuf m_strThemeName{u"Standard"};
  CstrBuf m_strThemeText;  // the theme's text the session records carry
  CstrBuf m_strSystemMessage;
  CstrBuf m_strDeviceGuid;
  CstrBuf m_strDeviceAddress;

  // Numbers and flags of the session.
  LONG m_nClientKind = kClientGraphic;
  LONG m_nAuditCalls = 0, m_nAuditMacros = 0, m_nAuditSql = 0;
  LONG m_nDeviceNo = 0;
  LONG m_nPendingAction = kActNone;
  UINT m_nCodePage = 0;  // 0 also for a locale written in Unicode alone
  LCID m_lcidClient = 0;
  bool m_bLocaleApplied = false;  // m_lcidClient's code page, theme and fonts are in use
  LONG m_nMainLoopDepth = 0;
  LONG m_nEventDepth = 0;  // events of the script engine running now
  LONG m_nPlatformClass = 1;
  LONG m_nReservedConnect = 0;
  LONG m_nScreenWidth = 0, m_nScreenHeight = 0;
  LONG m_nDisplayMode = ScreenWire::kModeForm;  // ScreenWire::DisplayMode
  LONG m_nTargetPrompt = 0;
  LONG m_nPromptCount = 0;  // prompts of the current form (0: no form)
  LONG m_nCurrentPrompt = 0;
  BYTE m_nCommandByte = 0;
  BYTE m_nEnvFlag = 0;  // EnvProps group 8
  bool m_bAppActive = false;
  bool m_bClientActive = true;
  bool m_bSuspended = false;
  bool m_bAppInitialised = false;
  bool m_bRemoteClient = false;
  bool m_bHostSession = false;  // a host socket session is active
  bool m_bLocalEngine = false;
  bool m_bDecimalComma = false, m_bNoSavedValues = false, m_bSqlSafe = false;
  // The application's switches (EnvProps groups 11, 15 and 23): Down acts as
  // Enter; scripts count coordinates in character cells (ScriptCellCoordinates,
  // System.UsePixels turns it off); scripts count list rows and items from 1.
  bool m_bDownIsEnter = false, m_bScriptCells = false, m_bOneBasedLists = false;
  bool m_bDebugging = false;
  bool m_bStop = false;
  bool m_bEngineFlag = false;
  bool m_bEndSent = false;
  // The debugging link's address, port and connect request, as other programs post them.
  LONG m_nDebugHost = 0;
  LONG m_nDebugPort = 0;
  bool m_bDebugConnectRequest = false;  // the client has had its end-of-session command

  // Buffers.
  CbyteBuf m_ClientInput;   // input records waiting for the dispatcher
  // What the list or box shown last set aside of the form's input (null when
  // nothing is shown); the dispatcher hands it the form's records meanwhile.
  CmHeldInput* m_pHeldInput = nullptr;
  CbyteBuf m_Received;      // entries of all channels waiting to be demultiplexed
  CbyteBuf m_InputFilter;   // one string per line of FilterInput.ini
  // The form App.CallForm asked for (with its " -" argument) and its call
  // mode (1: the called form returns here), for pending action 16.
  CstrBuf m_strNextForm;
  LONG m_nCallMode = 0;

  CmErrorInfo m_ErrorInfo;

  // ---- Script objects that reach the client ----
  // Reply sinks by channel (channels 0 to 15); set while their object lives.
  CmChannelSink* m_pChannelSinks[16] = {};
  // Answers the client's synchronisation records on their channel, always.
  std::unique_ptr<CmClientSyncChannel> m_pClientSync;
  // Proxies of objects hosted on the client, by slot (the first byte of every
  // channel-3 record). A released slot stays null until a new proxy takes it,
  // so the slots of the others never move.
  std::vector<CmChannelSink*> m_HostedObjects;
  // The slot for a new proxy (lowest free one), -1 when all 256 are taken.
  LONG TakeHostedSlot(CmChannelSink* sink);
  void FreeHostedSlot(LONG slot, CmChannelSink* sink);
  bool m_bClickAndSkip = false;  // Device.ClickAndSkipPrompts
  bool m_bForceLocal = false;    // Device.ForceLocal (kept for scripts only)
  // Version of the client attached to a host session: major * 1000000 +
  // minor * 10000 + build * 100 + revision; 0 while none is known.
  LONG m_nClientVersion = 0;

 private:
  std::vector<CmErrorInfo> m_Errors;
  std::map<LONG, LONG> m_ConnectorResults;
  std::vector<vx::ComPtr<IUnknown>> m_Objects;
  CmScreenState m_ScreenState;
  // EnvProps group 5's face, or "Courier New", or the first fixed face there is.
  void ChooseFixedFont(LCID locale);
  void CopyEnvSettings();
  void LoadInputFilter();
  void ApplyClientKindDefaults();
};
