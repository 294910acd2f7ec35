// Forms, menus and the focus change only through the pending action: an
// operation stores one action and sets the stop flag, and the main loop's next
// step performs it here. Called forms stack in the value store and return to
// their caller; a form that was not called goes back along the menu stack, and
// from the last menu or the login form to the login form.
#include "common/CmCommon.h"
#include "common/CmDynArray.h"
#include "data/CioDataConn.h"
#include "data/CioVexlo.h"
#include "engine/runtime/CmClient.h"
#include "engine/runtime/CmEnvironment.h"

namespace {

constexpr WCHAR kAttrMark = 0x0001;

bool IsMenuForm(const WCHAR* name) { return CstrBuf(name ? name : u"").Equals(u"VxMenu", false); }

// Value v of the first attribute of a menu stack.
const WCHAR* StackValue(const CstrBuf& stack, int v) { return CmDynArray::Shared().Extract(stack.GetText(), 1, v, 0); }

}  // namespace

// ---- The dispatcher ---------------------------------------------------------------------------

bool CmEnvironment::RunPendingAction() {
  // A prompt's validation event decides first; its requests wait for it.
  if (m_pForms && m_pForms->Screen().IsValidating()) return false;
  const LONG action = m_nPendingAction;
  if (action != kActCloseForm && action != kActReturn) m_nPendingAction = kActNone;
  switch (action) {
    case kActGoToPrompt: {
      if (!m_pForms) return false;
      const LONG last = m_pForms->LastPrompt();
      if (m_nTargetPrompt > last) m_nTargetPrompt = last;
      if (m_nTargetPrompt < 1) m_nTargetPrompt = 1;
      return PerformGoTo();
    }
    case kActNextPrompt:
      return NextPrompt();
    case kActLogin:
      return ShowLoginForm();
    case kActShowMenu:
      m_strMenuName.SetFromBuf(m_strNextName);
      return ShowMenu();
    case kActCallForm:
      return CallForm();
    case kActReturn:
      return ReturnFromForm();
    case kActStartApplication:
      InitApplication();
      return true;
    case kActCloseForm:
      if (m_nEventDepth > 0) {
        // Carried out once the running event is over.
        m_bStop = true;
        return false;
      }
      m_nPendingAction = kActNone;
      CloseForm();
      return true;
    case kActEnterKey: {
      WCHAR enter = 13;
      ProcessChar(enter, 0);
      return true;
    }
    case kActSmLogOn:
    case kActSmLogOff:
      RunScreenMappingAction(action == kActSmLogOn);
      return true;
    default:
      return false;
  }
}

// The session of a screen-mapping client is the host session: logging it on
// or off ends the engine's session, whose end closes the connection.
void CmEnvironment::RunScreenMappingAction(bool logOn) {
  if (m_pScreenMapping) {
    m_pScreenMapping->TrySetSession(m_nSmSession);
    if (logOn)
      m_pScreenMapping->TryLogOn(nullptr, nullptr, nullptr);
    else
      m_pScreenMapping->TryLogOff();
  }
  CioDataEnv* data = DataConnections();
  if (CioDataConn* conn = m_nSmSession >= 0 ? data->Connection(static_cast<int>(m_nSmSession)) : nullptr) conn->SetIdle();
  m_ScriptHost.RequestExit();
  m_ScriptHost.ScheduleTick();  // the tick ends the session
}

// ---- Login --------------------------------------------------------------------------------------

bool CmEnvironment::ShowLoginForm() {
  LeaveForm();
  m_strUserId.Empty();
  m_strMenuName.Empty();
  m_strMenuStack.Empty();
  m_strMenuRecord.Empty();
  m_strUserRecord.Empty();
  m_nUserLevel = 0;
  if (!m_pForms) m_pForms = std::make_unique<CmForms>(this);
  if (!m_pForms->LoadForm(m_strLoginForm.GetBuffer())) {
    // Closing would only ask for the login form again: without one the
    // session cannot go on.
    FormLoadFailed(m_strLoginForm.GetBuffer());
    m_nPendingAction = kActNone;
    ExitSession();
    return false;
  }
  OpenForm();
  return true;
}

bool CmEnvironment::CheckLogin() {
  if (!m_pForms) return false;
  m_pForms->LeavePrompt();
  CstrBuf user(m_pForms->FindFieldValue(u"User"));
  CstrBuf password(m_pForms->FindFieldValue(u"Password"));
  user.Trim();
  m_strUserRecord.Empty();
  if (user.IsEmpty()) return false;
  CstrBuf record;
  m_Host.ReadData(kObjUsers, user.GetBuffer(), &record, nullptr, nullptr);
  if (record.IsEmpty()) return false;
  CmDynArray& dyn = CmDynArray::Shared();
  CstrBuf stored(dyn.Extract(record.GetText(), 2, 0, 0));
  // A stored password that is not pairs of hexadecimal digits matches nothing.
  if (stored.NotEmpty() && !stored.FromHex()) return false;
  if (!stored.Equals(password.GetText(), false) || m_bStop) return false;
  CstrBuf menu(dyn.Extract(record.GetText(), 3, 0, 0));
  SetUser(user.GetBuffer());
  CallMenu(menu.GetBuffer());
  return true;
}

void CmEnvironment::SetUser(const WCHAR* user) {
  m_strUserId.SetText(user ? user : u"");
  m_strUserRecord.Empty();
  if (m_strUserId.NotEmpty()) m_Host.ReadData(kObjUsers, m_strUserId.GetBuffer(), &m_strUserRecord, nullptr, nullptr);
  m_nUserLevel = CstrBuf(CmDynArray::Shared().Extract(m_strUserRecord.GetText(), 4, 0, 0)).ToLong();
}

void CmEnvironment::AutoLogin() {
  CstrBuf user(m_ScriptHost.GetUser()), menu(m_ScriptHost.GetMenu()), form(m_ScriptHost.GetStartForm());
  if (user.NotEmpty()) {
    SetUser(user.GetBuffer());
    if (menu.IsEmpty()) menu.SetText(CmDynArray::Shared().Extract(m_strUserRecord.GetText(), 3, 0, 0));
    SetMenu(menu.GetBuffer());
    if (form.NotEmpty()) {
      RequestCallForm(form.GetBuffer(), 0);
      // The client's screen is drawn afresh at once, before the form comes.
      CallExtension(kExtUI, u"Refresh");
    } else {
      CallMenu(m_strMenuName.GetBuffer());
    }
  } else {
    ShowLoginForm();
  }
  m_ScriptHost.SetForm(u"", u"", u"");
  if (m_pForms) ShowMenuStrip(m_pForms->Screen().GetTheme().GetLong(THM_STRIP_VISIBLE) != 0 || m_nPlatformClass == 4);
}

// ---- Menus asked for by name ---------------------------------------------------------------

void CmEnvironment::CallMenu(const WCHAR* names) {
  CstrBuf list(names ? names : u"");
  for (WCHAR mark : {u'\x0001', u'\x0002', u'\x0003'}) list.ReplaceCharWith(mark, u',');
  m_strMenuStack.SetFromBuf(list);
  m_Events.LostFocus();
  m_strMenuName.SetFromBuf(list);
  m_strNextName.SetFromBuf(list);
  m_nMenuRow = 0;
  m_nPendingAction = kActShowMenu;
  m_bStop = true;
}

void CmEnvironment::SetMenu(const WCHAR* names) {
  CstrBuf list(names ? names : u"");
  for (WCHAR mark : {u'\x0001', u'\x0002', u'\x0003'}) list.ReplaceCharWith(mark, u',');
  CstrBuf kept;
  int count = 0;
  for (const std::u16string& piece : CmDynArray::SplitList(list.GetText(), u',')) {
    CstrBuf name(piece.c_str()), record;
    name.Trim();
    if (name.IsEmpty()) continue;
    m_Host.ReadData(kObjMenus, name.GetBuffer(), &record, nullptr, nullptr);
    if (record.IsEmpty()) {
      ReportError(u"An invalid menu (%s) was specified in App.SetMenu command.", name.GetBuffer());
      continue;
    }
    if (count++ > 0) kept.AppendChar(u',');
    kept.Append(name.GetBuffer());
    if (count == 1) m_strFormDesc.SetText(CmDynArray::Shared().Extract(record.GetText(), 1, 0, 0));
  }
  if (count == 0) return;
  m_strMenuName.SetFromBuf(kept);
  if (count > 1) m_strFormDesc.SetFromBuf(kept);
  m_Host.UpdateLog();
}

// ---- Form calls ---------------------------------------------------------------------------------

void CmEnvironment::RequestCallForm(const WCHAR* name, LONG mode) {
  m_strNextForm.SetText(name ? name : u"");
  m_nCallMode = mode < 0 ? -mode : mode;
  m_nPendingAction = kActCallForm;
  m_bStop = true;
}

bool CmEnvironment::CallForm() {
  CstrBuf name(m_strNextForm);
  const LONG mode = m_nCallMode;
  LeaveForm();
  m_ClientInput.Empty();
  if (mode == 1) {
    m_CallerPrompts.insert(m_CallerPrompts.begin(), m_nCurrentPrompt);
    m_Values.PushForm();
  } else {
    m_Values.ClearStack();
    m_CallerPrompts.clear();
    m_Values.SaveFormValues();
  }
  if (!m_pForms) m_pForms = std::make_unique<CmForms>(this);
  if (!m_pForms->LoadForm(name.GetBuffer())) {
    if (mode == 1) {
      // The caller carries on as it was, with its modules and objects: a
      // close would return through the empty manager, whose saved module
      // state is the base one, and unload the caller's script with it.
      m_nPendingAction = kActNone;
      m_bStop = false;
      ResumeCaller();
      m_ScreenState.AskFreshScreen();
      ShowMessage(u"Form '%s' failed to load properly!", name.GetBuffer());
      ReEnterCaller();
      return false;
    }
    FormLoadFailed(name.GetBuffer());
    return false;
  }
  m_Host.UpdateLog();
  OpenForm();
  return true;
}

bool CmEnvironment::ReturnFromForm() {
  ReleaseConnections();
  m_nReturnCount = NextCounter(m_nReturnCount);
  m_ScreenState.AskFreshScreen();
  m_bNoSkip = false;
  m_bStop = false;
  m_bGoto = false;
  m_nFocusedPrompt = 0;
  m_nPendingAction = kActNone;
  m_ScriptHost.SetAppTimer(false, 0);
  CstrBuf closed(m_strFormName);
  // The closing form's Unload runs while its module is there; then back to
  // the modules saved when it was loaded, and its extension objects go.
  if (m_pForms) m_pForms->EndFormScript();
  ResumeCaller();
  m_Host.UpdateLog();
  m_Events.OnReturn(closed.GetBuffer());
  ReEnterCaller();
  return true;
}

void CmEnvironment::ResumeCaller() {
  // The value store brings the caller's manager back and hands it to the
  // event dispatcher, so that the caller's events run again.
  m_Values.PopForm();
  LONG prompt = 1;
  if (!m_CallerPrompts.empty()) {
    prompt = m_CallerPrompts.front();
    m_CallerPrompts.erase(m_CallerPrompts.begin());
  }
  if (!m_pForms) m_pForms = std::make_unique<CmForms>(this);
  // The caller's screen again, under a new sequence so that the closed form's
  // late input cannot land on it.
  m_ScreenState.NextSequence();
  m_strFormName.SetText(m_pForms->FormName());
  m_strFormDesc.SetText(m_pForms->Attribute1());
  m_strFormArgs.SetText(m_pForms->CallArgument());
  m_nPromptCount = m_pForms->LastPrompt() + 1;
  m_nCurrentPrompt = prompt > 0 && prompt < m_nPromptCount ? prompt : 1;
}

void CmEnvironment::ReEnterCaller() {
  if (m_nPendingAction != kActNone || m_nPromptCount <= 1) return;
  // The prompt the caller was on stops for input even when it holds a value.
  m_bNoSkip = true;
  m_nTargetPrompt = m_nCurrentPrompt;
  PerformGoTo();
}

void CmEnvironment::CloseForm() {
  if (m_pForms) {
    ScrapeHostScreen(false);
    LeaveForm();
  }
  ReleaseConnections();
  m_ClientInput.Empty();
  m_ScriptHost.SetAppTimer(false, 0);
  if (!m_bAppActive) return;
  if (m_Values.StackDepth() > 0) {
    m_nPendingAction = kActReturn;
    m_bStop = true;
    return;
  }
  CstrBuf name(m_strFormName);
  m_Values.ClearStack();
  m_CallerPrompts.clear();
  m_Values.Clear();
  if (m_pForms) m_pForms->UnloadForm();  // with its Unload event and bindings
  m_bStop = true;
  if (CstrBuf(name).Equals(m_strLoginForm.GetBuffer(), false)) {
    m_nPendingAction = kActLogin;
    return;
  }
  CmDynArray& dyn = CmDynArray::Shared();
  if (IsMenuForm(name.GetText())) dyn.DeleteAttr(m_strMenuStack, 1);
  if (m_strMenuStack.IsEmpty()) {
    m_nPendingAction = kActLogin;
    return;
  }
  m_strNextName.SetText(StackValue(m_strMenuStack, 1));
  m_nMenuRow = CstrBuf(StackValue(m_strMenuStack, 2)).ToLong();
  m_nPendingAction = kActShowMenu;
}

void CmEnvironment::FormLoadFailed(const WCHAR* name) {
  // The box runs the main loop while it waits: the close the failed load
  // asked for must not run under it, so it is asked for again afterwards.
  m_nPendingAction = kActNone;
  m_bStop = false;
  ShowMessage(u"Form '%s' failed to load properly!", name);
  RequestCloseForm();
}

// ---- Messages -----------------------------------------------------------------------------------

void CmEnvironment::ShowMessage(const WCHAR* format, const WCHAR* argument) {
  CstrBuf text;
  if (argument)
    text.Format(g_Common.TranslateText(format), argument);
  else
    text.SetText(g_Common.TranslateText(format));
  m_MsgBox.Show(text.GetBuffer(), 0, 1, nullptr, nullptr);
  // Also in the error log: a box on a client that cannot show it says nothing.
  ReportError(u"%s", text.GetBuffer());
}
