#include "engine/runtime/CmFormScreen.h"

#include "data/CioVexlo.h"
#include "data/CmDataServices.h"
#include "engine/runtime/CmClient.h"
#include "engine/runtime/CmEnvironment.h"
#include "engine/screens/CmPrompt.h"

namespace {
// A scroll bar of a graphic form takes this much of the form's width or height.
constexpr LONG kScrollBarSize = 17;
// The form's scroll-bar setting: 2 horizontal, 4 vertical, 6 both.
constexpr LONG kScrollHorizontal = 2;
constexpr LONG kScrollVertical = 4;
}  // namespace

CmFormScreen::CmFormScreen(CmEnvironment* env) : m_pEnv(env), m_Theme(this) {
  m_Theme.Load(env->m_strThemeText.GetBuffer(), IsTerminalClient(env->m_nClientKind));
  env->HandFixedFont(m_Layout);  // the locale's fixed font, once one was applied
}

CmFormScreen::~CmFormScreen() = default;

// The same pump as the script engine's yield: at most 50 waiting messages,
// the quit message left in the queue. The main loop's depth keeps a message
// from starting another run of it, or the session end, underneath the list.
int CmFormScreen::PumpPendingMessages() {
  m_pEnv->m_ScriptHost.DispatchWaiting(50);
  MSG msg;
  return PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) && msg.message == WM_QUIT ? 0 : 1;
}

int CmFormScreen::GetClientKind() { return m_pEnv->m_nClientKind; }

int CmFormScreen::GetTerminalWidth() { return m_pEnv->m_nScreenWidth; }

UINT CmFormScreen::GetDeviceCodePage() { return m_pEnv->m_nCodePage ? m_pEnv->m_nCodePage : 65001; }

void CmFormScreen::GetScreenSize(LONG& width, LONG& height) {
  width = m_pEnv->m_nScreenWidth;
  height = m_pEnv->m_nScreenHeight;
  // A shown menu strip takes its height off the screen.
  if (m_pEnv->m_pClient && m_pEnv->m_pClient->MenuStripShown()) height -= m_Theme.GetLong(THM_STRIP_HEIGHT);
}

void CmFormScreen::GetFormSize(bool scrollBars, LONG& width, LONG& height) {
  CmPrompt* form = m_pEnv->m_pForms ? m_pEnv->m_pForms->GetPrompt(0) : nullptr;
  // The form's own field; the screen while the form has no size yet.
  if (form && form->FieldBlock().width > 0 && form->FieldBlock().height > 0) {
    width = form->FieldBlock().width;
    height = form->FieldBlock().height;
  } else {
    GetScreenSize(width, height);
  }
  if (!scrollBars || !form || IsTerminalClient(m_pEnv->m_nClientKind)) return;
  const LONG bars = form->GetPropertyLong(PROP_CTL_SCROLLBARS, 0, 0);
  if (bars & kScrollHorizontal) height -= kScrollBarSize;
  if (bars & kScrollVertical) width -= kScrollBarSize;
}

void CmFormScreen::SetScreenFlags(BYTE bits) {
  CmEnvironment& env = *m_pEnv;
  CmScreenState& screen = env.ScreenState();
  if (bits & kRebuild) screen.AskRebuild();
  if (bits & kScreenChanged) screen.MarkChanged();
  if (bits & kFullRefresh) screen.DiscardClientScreen();
  if (bits & kSettingsDue) screen.MarkSessionRecords();
}

bool CmFormScreen::GetEnvPropBool(int field) { return EnvPropFlag(field); }

int CmFormScreen::GetCurrentPromptNumber() { return m_pEnv->m_nCurrentPrompt; }

int CmFormScreen::GetLayoutIndex() { return m_pEnv->m_pForms ? m_pEnv->m_pForms->CurrentLayout() : 0; }

const WCHAR* CmFormScreen::GetFormName() { return m_pEnv->m_strFormName.GetBuffer(); }

bool CmFormScreen::GetField(int fieldNumber, CstrBuf& value, CstrBuf* defaultText, bool* entered) {
  CmFormField* f = m_pEnv->m_pForms ? m_pEnv->m_pForms->GetField(fieldNumber) : nullptr;
  if (!f) return false;
  value.SetText(f->value.GetText());
  if (defaultText) defaultText->Empty();
  if (entered) *entered = f->changed;
  return true;
}

int CmFormScreen::SetFieldValue(int fieldNumber, const WCHAR* text) {
  CmForms* forms = m_pEnv->m_pForms.get();
  if (!forms || !forms->GetField(fieldNumber)) return 1;
  return forms->SetFieldValue(fieldNumber, text) ? 1 : 0;
}

void CmFormScreen::ClearFieldValue(int fieldNumber) {
  if (m_pEnv->m_pForms) m_pEnv->m_pForms->ClearFieldValue(fieldNumber);
}

// The prompts' events go to the form's bound procedures; without one they
// accept what they are given.
void CmFormScreen::OnEnter(CmPrompt&, CstrBuf& value, bool& error, CstrBuf& message) {
  bool cancel = false;
  m_pEnv->m_Events.OnEnter(value, cancel, message);
  if (cancel) error = true;
}
void CmFormScreen::GotFocus(CmPrompt& prompt, CstrBuf& text, bool& result) {
  if (m_pEnv->m_pForms) m_pEnv->m_pForms->NoteFocus(prompt.GetPromptNumber());
  m_pEnv->m_Events.GotFocus(text, result);
}
bool CmFormScreen::GetCheckBoxNoClick() { return m_pEnv->m_bCheckBoxNoClick; }
void CmFormScreen::FormClick(int promptNumber) { m_pEnv->m_Events.FormClick(promptNumber); }
void CmFormScreen::OnRowColChange(int promptNumber, int row, int column) {
  m_pEnv->m_Events.OnRowColChange(promptNumber, row, column);
}
bool CmFormScreen::OnAfterCellEdit(int row, int column, CstrBuf& response) {
  bool cancel = false;
  m_pEnv->m_Events.OnAfterCellEdit(row, column, response, cancel);
  return cancel;
}
void CmFormScreen::RunDefaults(CmPrompt& prompt, const WCHAR* macros, bool& result) {
  m_pEnv->RunDefaults(prompt, macros, result);
}
void CmFormScreen::RunEdits(CmPrompt& prompt, const WCHAR* macros, CstrBuf& value, bool& error) {
  m_pEnv->RunEdits(prompt, macros, value, error);
}
bool CmFormScreen::CreatePromptObject(int promptNumber, IUnknown** object) {
  if (!object) return false;
  *object = nullptr;
  if (!m_pEnv->m_pMakePromptObject) return false;
  return SUCCEEDED(m_pEnv->m_pMakePromptObject(*m_pEnv, promptNumber, object)) && *object;
}

// The script engine takes objects as IDispatch; the prompt objects are.
void CmFormScreen::AddScriptObject(const WCHAR* name, IUnknown* object) {
  vx::ComPtr<IDispatch> disp;
  if (!object || FAILED(object->QueryInterface(IID_IDispatch, disp.PutVoid())) || !disp) return;
  m_pEnv->m_Script.AddExtension(name, disp.Get());
}

void CmFormScreen::Backup() { m_pEnv->Backup(); }

void CmFormScreen::ShowMessage(const WCHAR* text) { m_pEnv->ShowOkMessage(text); }

void CmFormScreen::SanitizeSqlValue(CstrBuf& text) { m_pEnv->SanitizeSqlValue(text); }

bool CmFormScreen::ReadObject(int kind, const WCHAR* name, CstrBuf& record) {
  m_pEnv->m_Host.ReadData(kind, name, &record, nullptr, nullptr);
  return record.NotEmpty();
}

// Lookups run through the application's database object on the connection
// the statement names; without that object there is no database to ask.
bool CmFormScreen::ReadScalar(const WCHAR* sql, CstrBuf& result, CstrBuf& error) {
  result.Empty();
  error.Empty();
  if (!m_pEnv->m_pDataRoad) {
    error.SetText(u"No database connection");
    return false;
  }
  if (m_pEnv->m_pDataRoad->ReadScalar(sql, result)) return true;
  // The database object listed why; the latest reason is the one to keep.
  const auto& errors = m_pEnv->Errors();
  error.SetText(errors.empty() ? u"The lookup failed" : errors.back().description.GetText());
  return false;
}

bool CmFormScreen::ReadImage(const WCHAR* resourceId, CbyteBuf& bytes) {
  m_pEnv->m_Host.ReadImage(resourceId, bytes);
  return bytes.GetLength() > 0;
}

bool CmFormScreen::ReadIcon(const WCHAR* key, int& iconType, CstrBuf& resourceId) {
  LONG type = 0;
  m_pEnv->m_Host.ReadIcon(key, type, resourceId);
  iconType = static_cast<int>(type);
  return resourceId.NotEmpty();
}

void CmFormScreen::LogError(const WCHAR* source, const WCHAR* text) {
  m_pEnv->ReportError(u"%s: %s", source ? source : u"", text ? text : u"");
}

int CmFormScreen::ResolveHost(const WCHAR* hostName) {
  // The connection of a host item, else the first screen-mapping one; 0: none.
  int index = -1;
  CmDataServices services(m_pEnv->DataConnections());
  return services.ResolveHost(hostName ? hostName : u"", index, false) ? index : 0;
}
// The screen-mapping object reaches the connector; without it there is no host screen.
bool CmFormScreen::CaptureScreen(int sourceId, CbyteBuf& stream) {
  stream.Empty();
  return m_pEnv->m_pScreenMapping && m_pEnv->m_pScreenMapping->CaptureScreen(sourceId, stream);
}
bool CmFormScreen::Scrape(int sourceId, bool start, CbyteBuf& stream) {
  stream.Empty();
  return m_pEnv->m_pScreenMapping && m_pEnv->m_pScreenMapping->Scrape(sourceId, start, stream);
}

// The engine's theme draws no background anyone sees, so it is given no
// image: fetching one from the host would only cost the session a read.
void CmFormScreen::LoadThemeObject(const WCHAR*, CbyteBuf& bytes) { bytes.Empty(); }

void CmFormScreen::RequestRefocus() {
  m_bRefocus = true;
  m_pEnv->m_bDisplayOnlyFocus = true;
}

// A prompt reached by explicit navigation stops for input without its defaults.
bool CmFormScreen::GetNoDefaults() { return m_bNoDefaults || m_pEnv->m_bNoSkip; }
