// What the prompts of the screen model ask of the environment that owns their
// form: the client's kind and size, the screen flags, the form manager's
// fields, the script events, the macros, the application database and the
// shared text layout and theme. The runtime's environment implements it; the
// screen model sits below the runtime and knows it only through this class.
//
// Every call runs on the engine's thread; none may throw.
#pragma once

#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"
#include "platform/com/Unknown.h"

class CmPrompt;
class CmTextLayout;
class CmTheme;

// Client kinds whose screens are character cells.
inline bool IsTerminalClient(int clientKind) { return clientKind == 2 || clientKind == 130; }

class CmScreenHost {
 public:
  // Screen flag bits (the runtime's refresh bits).
  enum : BYTE { kRebuild = 1, kScreenChanged = 2, kFullRefresh = 4, kSettingsDue = 8 };

  virtual ~CmScreenHost() = default;

  // ---- Client ----
  // 1 graphic, 2 and 130 character terminal, 4 and 132 voice ...
  virtual int GetClientKind() = 0;
  // Runs the window messages waiting now (long list walks call it every 100
  // rows, so the engine stays responsive); 0 when the quit message is next.
  virtual int PumpPendingMessages() { return 1; }
  // Columns of a character terminal.
  virtual int GetTerminalWidth() = 0;
  // Code page of terminal text.
  virtual UINT GetDeviceCodePage() = 0;
  // The form prompt's width and height; with scrollBars on a graphic client
  // less 17 for each scroll bar the form shows.
  virtual void GetFormSize(bool scrollBars, LONG& width, LONG& height) = 0;
  // The client's screen, less the menu strip while one is shown.
  virtual void GetScreenSize(LONG& width, LONG& height) = 0;

  // ---- Screen state ----
  // Or's bits into the screen flags (kScreenChanged asks for an update send).
  virtual void SetScreenFlags(BYTE bits) = 0;
  // A current prompt became invisible or display-only: the main loop puts the
  // focus on the first prompt that takes it.
  virtual void RequestRefocus() = 0;
  virtual void SetValidating(bool on) = 0;
  // Set when the focus reached a prompt by backing up or by a move of the runtime.
  virtual bool GetNoDefaults() = 0;

  // ---- Settings ----
  // One field of the settings record as a switch: 11 Down acts as Enter,
  // 22 entered values are made SQL-safe.
  virtual bool GetEnvPropBool(int field) = 0;
  // Scripts that set a check box raise no Click events.
  virtual bool GetCheckBoxNoClick() = 0;

  // ---- Form manager ----
  virtual int GetCurrentPromptNumber() = 0;
  // The display layout whose design attribute the prompts read.
  virtual int GetLayoutIndex() = 0;
  virtual const WCHAR* GetFormName() = 0;
  // The field record of a 1-based field number: its value, its default text
  // and its entered flag; false when there is no such record.
  virtual bool GetField(int fieldNumber, CstrBuf& value, CstrBuf* defaultText, bool* entered) = 0;
  // Stores the text when it differs; 1 when the stored text changed or the call
  // failed, 0 when it was equal.
  virtual int SetFieldValue(int fieldNumber, const WCHAR* text) = 0;
  virtual void ClearFieldValue(int fieldNumber) = 0;

  // ---- Script events and boxes ----
  // The prompt's validation event; the script may change all three.
  virtual void OnEnter(CmPrompt& prompt, CstrBuf& value, bool& error, CstrBuf& message) = 0;
  // The prompt's got-focus event; the script may clear the result.
  virtual void GotFocus(CmPrompt& prompt, CstrBuf& text, bool& result) = 0;
  // The prompt's "Click" event, then the form's.
  virtual void FormClick(int promptNumber) = 0;
  // The field event "OnRowColChange" of a list prompt (0-based row and column).
  virtual void OnRowColChange(int promptNumber, int row, int column) = 0;
  // The field event "OnAfterCellEdit" of the current grid; the script may
  // change the response. True when the script cancelled the edit.
  virtual bool OnAfterCellEdit(int row, int column, CstrBuf& response) = 0;
  // Back to the previous prompt unless the script cancels.
  virtual void Backup() = 0;
  // A modal message box with the text.
  virtual void ShowMessage(const WCHAR* text) = 0;

  // ---- Macros and data ----
  virtual void RunDefaults(CmPrompt& prompt, const WCHAR* macros, bool& result) = 0;
  virtual void RunEdits(CmPrompt& prompt, const WCHAR* macros, CstrBuf& value, bool& error) = 0;
  // ';' becomes a blank, single quotes are doubled.
  virtual void SanitizeSqlValue(CstrBuf& text) = 0;
  // A stored object of the application database (kind 5: a table's schema record).
  virtual bool ReadObject(int kind, const WCHAR* name, CstrBuf& record) = 0;
  // Runs a query on the application's database and gives the first column of
  // its first row as text (empty when no row came back); false with the
  // database's message when the query failed.
  virtual bool ReadScalar(const WCHAR* sql, CstrBuf& result, CstrBuf& error) = 0;
  // The bytes of an image stored in the application database.
  virtual bool ReadImage(const WCHAR* resourceId, CbyteBuf& bytes) = 0;
  // The icon the host keeps for a menu key: its icon type and resource id;
  // false when there is none.
  virtual bool ReadIcon(const WCHAR* key, int& iconType, CstrBuf& resourceId) = 0;
  // Appends an error to the engine's error log (with the current form and user).
  virtual void LogError(const WCHAR* source, const WCHAR* text) = 0;

  // ---- Host screens (screen-mapping connections) ----
  // The connection index of a host name (a host item's connection, else the
  // first screen-mapping connection); 0 when there is none.
  virtual int ResolveHost(const WCHAR* hostName) = 0;
  // The connector's current screen as a screen stream; false when the
  // connection is missing or its host cannot be had.
  virtual bool CaptureScreen(int sourceId, CbyteBuf& stream) = 0;
  // Starts (with the first screen stream) or stops screen scraping on the
  // connection; false when it is not a usable screen-mapping connection.
  virtual bool Scrape(int sourceId, bool start, CbyteBuf& stream) = 0;
  // The form's host-screen prompt, whose keys go to the screen mapping.
  virtual void SetHostScreenPrompt(int promptNumber) = 0;

  // ---- Script objects ----
  // A new prompt script object bound to the prompt number; false when none
  // could be made.
  virtual bool CreatePromptObject(int promptNumber, IUnknown** object) = 0;
  // Registers an object with the script engine under a name.
  virtual void AddScriptObject(const WCHAR* name, IUnknown* object) = 0;

  // ---- Shared services ----
  virtual CmTextLayout& GetTextLayout() = 0;
  virtual CmTheme& GetTheme() = 0;
};
