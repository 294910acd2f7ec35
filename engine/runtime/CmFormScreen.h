// The environment's side of the screen model: what the prompts of the loaded
// form ask of the runtime (client kind and size, the refresh bits, the form
// manager's fields, the application database, the shared text layout and
// theme). The form manager owns one and hands it to every prompt it creates,
// so it outlives them.
//
// The script's events (validation, got-focus, click, cell edits) reach the
// script host once a form binds its script; without a binding they change
// nothing and the prompts keep their values.
#pragma once

#include "engine/screens/CmScreenHost.h"
#include "engine/screens/CmTextLayout.h"
#include "engine/screens/CmTheme.h"

class CmEnvironment;

class CmFormScreen : public CmScreenHost, public CmThemeOwner {
 public:
  explicit CmFormScreen(CmEnvironment* env);
  ~CmFormScreen() override;
  CmFormScreen(const CmFormScreen&) = delete;
  CmFormScreen& operator=(const CmFormScreen&) = delete;

  // A prompt asked for the focus to be placed again (it became hidden or
  // display-only); the flag is taken by whoever places it.
  bool TakeRefocus() {
    bool r = m_bRefocus;
    m_bRefocus = false;
    return r;
  }
  int HostScreenPrompt() const { return m_nHostScreenPrompt; }
  void SetNoDefaults(bool on) { m_bNoDefaults = on; }
  bool IsValidating() const { return m_bValidating; }

  int GetClientKind() override;
  int PumpPendingMessages() override;
  int GetTerminalWidth() override;
  UINT GetDeviceCodePage() override;
  void GetFormSize(bool scrollBars, LONG& width, LONG& height) override;
  void GetScreenSize(LONG& width, LONG& height) override;
  void SetScreenFlags(BYTE bits) override;
  void RequestRefocus() override;
  void SetValidating(bool on) override { m_bValidating = on; }
  bool GetNoDefaults() override;
  bool GetEnvPropBool(int field) override;
  // A script's System object may silence the Click of boxes set from code.
  bool GetCheckBoxNoClick() override;
  int GetCurrentPromptNumber() override;
  int GetLayoutIndex() override;
  const WCHAR* GetFormName() override;
  bool GetField(int fieldNumber, CstrBuf& value, CstrBuf* defaultText, bool* entered) override;
  int SetFieldValue(int fieldNumber, const WCHAR* text) override;
  void ClearFieldValue(int fieldNumber) override;
  void OnEnter(CmPrompt& prompt, CstrBuf& value, bool& error, CstrBuf& message) override;
  void GotFocus(CmPrompt& prompt, CstrBuf& text, bool& result) override;
  void FormClick(int promptNumber) override;
  void OnRowColChange(int promptNumber, int row, int column) override;
  bool OnAfterCellEdit(int row, int column, CstrBuf& response) override;
  void Backup() override;
  void ShowMessage(const WCHAR* text) override;
  void RunDefaults(CmPrompt& prompt, const WCHAR* macros, bool& result) override;
  void RunEdits(CmPrompt& prompt, const WCHAR* macros, CstrBuf& value, bool& error) override;
  void SanitizeSqlValue(CstrBuf& text) override;
  bool ReadObject(int kind, const WCHAR* name, CstrBuf& record) override;
  bool ReadScalar(const WCHAR* sql, CstrBuf& result, CstrBuf& error) override;
  bool ReadImage(const WCHAR* resourceId, CbyteBuf& bytes) override;
  bool ReadIcon(const WCHAR* key, int& iconType, CstrBuf& resourceId) override;
  void LogError(const WCHAR* source, const WCHAR* text) override;
  int ResolveHost(const WCHAR* hostName) override;
  bool CaptureScreen(int sourceId, CbyteBuf& stream) override;
  bool Scrape(int sourceId, bool start, CbyteBuf& stream) override;
  void SetHostScreenPrompt(int promptNumber) override { m_nHostScreenPrompt = promptNumber; }
  bool CreatePromptObject(int promptNumber, IUnknown** object) override;
  void AddScriptObject(const WCHAR* name, IUnknown* object) override;
  CmTextLayout& GetTextLayout() override { return m_Layout; }
  CmTheme& GetTheme() override { return m_Theme; }
  void LoadThemeObject(const WCHAR* imageName, CbyteBuf& bytes) override;

 private:
  CmEnvironment* m_pEnv;
  CmTextLayout m_Layout;
  CmTheme m_Theme;
  int m_nHostScreenPrompt = 0;
  bool m_bRefocus = false;
  bool m_bValidating = false;
  bool m_bNoDefaults = false;
};
