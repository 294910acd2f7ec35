// The form's script: opening a loaded form (its saved values back, its
// modules stacked on the public ones, its events bound, the masks the client
// needs, Load fired, the focus asked for) and letting the script go again when
// the form is unloaded. The form manager is the event dispatcher's view of the
// current form: it holds the form's binding, the prompts hold theirs.
#include <string>

#include "common/CmCommon.h"
#include "common/CmDynArray.h"
#include "common/CmUtil.h"
#include "engine/runtime/CmEnvironment.h"
#include "engine/runtime/CmForms.h"

namespace {
constexpr WCHAR kAttrMark = 0x0001;
}  // namespace

// ---- The form manager's side --------------------------------------------------------------

void CmForms::ResetModuleState() {
  // The base state: the public modules, over the base module.
  CstrBuf publicModules;
  EnvProp(44, publicModules);
  m_nSavedNames =
      publicModules.IsEmpty() ? 0 : static_cast<LONG>(CmDynArray::SplitList(publicModules.GetBuffer(), kAttrMark).size());
  m_nSavedModules = 1;
}

void CmForms::EndFormScript() {
  // Unload runs the procedures of the dispatcher's current form: only when that is this one.
  if (m_pEnv->m_Events.GetForm() == this) m_pEnv->m_Events.Unload();
  m_pEnv->RestoreModules(m_nSavedNames, m_nSavedModules);
  m_pEnv->m_Script.RemoveExtensions((u"**" + std::u16string(m_strName.GetText())).c_str());
  ReleaseBindings();
  ResetModuleState();
  m_nPrevious = -1;
}

void CmForms::BindFormEvents() {
  ReleaseBindings();
  CmEnvironment& env = *m_pEnv;
  const std::u16string form(m_strName.GetText());
  env.m_Script.BindEvents((u"**" + form + u"|Form_").c_str(), env.m_pExtensions[kExtFormEvents].Get(),
                          m_pFormBinding.Put());
  for (size_t i = 0; i < m_Prompts.size(); ++i) {
    CmPrompt& prompt = *m_Prompts[i];
    prompt.CreateScriptObject(static_cast<int>(i));
    if (i == 0) continue;
    CstrBuf name(prompt.GetFieldId());
    CmUtil::Shared().StripSpecial(name);
    vx::ComPtr<IDispatch> binding;
    env.m_Script.BindEvents((u"**" + form + u"|" + name.GetText() + u"_").c_str(),
                            env.m_pExtensions[kExtFieldEvents].Get(), binding.Put());
    prompt.SetEventBinding(binding.Get());
  }
}

void CmForms::ReleaseBindings() {
  for (size_t i = 1; i < m_Prompts.size(); ++i) m_Prompts[i]->SetEventBinding(nullptr);
  m_pFormBinding.Reset();
}

void CmForms::NoteFocus(LONG prompt) {
  m_nPrevious = prompt > 0 ? prompt : -1;
}

bool CmForms::Prompt(LONG n, CmEventPrompt& out) {
  CmPrompt* p = GetPrompt(n);
  if (!p) return false;
  // The prompts hold their bindings as the IDispatch the engine gave.
  out.binding = static_cast<IDispatch*>(p->GetEventBinding());
  out.name = n == 0 ? u"Form" : p->GetFieldId();
  out.fieldType = p->GetFieldType();
  return true;
}

bool CmForms::TakePreviousPrompt(CmEventPrompt& out) {
  const LONG previous = m_nPrevious;
  m_nPrevious = -1;
  return previous > 0 && Prompt(previous, out);
}

void CmForms::ClearScreenOutput() { m_pEnv->ScreenState().DropScreenOutput(); }

// ---- Opening a form -----------------------------------------------------------------------

namespace {

// From the second '-' piece of the call argument on, each "name=value" with a
// name becomes a form value; a prompt of that name shows it.
void ApplyCallArguments(CmForms& form) {
  std::u16string args(form.CallArgument());
  size_t start = args.find(u'-');
  while (start != std::u16string::npos) {
    size_t end = args.find(u'-', start + 1);
    std::u16string piece = args.substr(start + 1, end == std::u16string::npos ? args.npos : end - start - 1);
    size_t eq = piece.find(u'=');
    if (eq != std::u16string::npos) {
      CstrBuf name(piece.substr(0, eq).c_str()), value(piece.substr(eq + 1).c_str());
      name.Trim();
      value.Trim();
      if (name.NotEmpty()) {
        form.AddValue(name.GetBuffer(), value.GetBuffer());
        for (LONG i = 1; i < form.PromptCount(); ++i) {
          CmPrompt* p = form.GetPrompt(i);
          if (CstrBuf(p->GetFieldId()).Equals(name.GetBuffer(), false)) p->SetValue(value.GetBuffer(), false);
        }
      }
    }
    start = end;
  }
}

// The events the client must report: the form's own, then each prompt's on top of them.
void ApplyEventMasks(CmEnvironment& env, CmForms& form) {
  const LONG formMask = env.m_Events.GetEventMask(0, 0);
  if (CmPrompt* p = form.GetPrompt(0)) p->SetEvents(static_cast<DWORD>(formMask));
  for (LONG i = 1; i < form.PromptCount(); ++i)
    form.GetPrompt(i)->SetEvents(static_cast<DWORD>(env.m_Events.GetEventMask(i, formMask)));
}

}  // namespace

void CmEnvironment::OpenForm() {
  CmForms& form = *m_pForms;
  ReleaseConnections();
  m_ScreenState.NextSequence();
  m_ScreenState.AskFreshScreen();
  m_bStop = false;
  m_ScriptHost.SetAppTimer(false, 0);
  m_strFormName.SetText(form.FormName());
  CstrBuf attr1(form.Attribute1());
  m_strFormDesc.SetFromBuf(attr1);
  m_strFormArgs.SetText(form.CallArgument());
  m_nPromptCount = form.LastPrompt() + 1;
  m_nCurrentPrompt = 1;
  m_nFocusedPrompt = 0;
  m_nCurrentPage = 1;
  m_bHold = false;
  m_Events.SetForm(&form);
  form.BindFormEvents();
  ScrapeHostScreen(true);
  bool loaded = false;
  if (!m_bStop) {
    m_Values.RestoreFormValues();
    // Without a script engine in this process there is no script to load.
    loaded = m_Script.GetKind() == CmScriptEngine::kNone ||
             PushFormModules(form.FormName(), form.ModuleList(), form.m_nSavedNames, form.m_nSavedModules);
  }
  if (!loaded) {
    static const WCHAR kText[] = u"Scripting error in form '%s' - unable to initialize application!";
    const bool login = m_strFormName.Equals(m_strLoginForm.GetBuffer(), false);
    CstrBuf name(form.FormName());
    // The login form's box too: a session that ends while it is open ends its
    // wait. Where no box can show, the log keeps the failure.
    if (m_MsgBox.CanShow()) {
      ShowMessage(kText, name.GetBuffer());
    } else {
      CstrBuf text;
      text.Format(g_Common.TranslateText(kText), name.GetBuffer());
      ReportError(u"%s", text.GetBuffer());
    }
    if (!login) RequestCloseForm();
    return;
  }
  ApplyEventMasks(*this, form);
  ApplyCallArguments(form);
  m_nPendingAction = kActNone;
  m_bStop = false;
  m_Events.Load();
  if (!m_bStop && m_nPendingAction == kActNone) {
    m_nPendingAction = kActGoToPrompt;
    m_nTargetPrompt = 1;
    m_Host.UpdateLog();
  }
}
