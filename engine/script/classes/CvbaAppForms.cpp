// App members that move the script away from the prompt it runs for: calling
// another form, moving the focus, clearing the values. Each sets the event
// dispatcher's redirect flag, so the OnEnter or OnSearch that is running does
// not write its response over what the script has done.
#include "common/VarArgs.h"
#include "engine/script/classes/CvbaApp.h"

namespace {

// The focused prompt keeps its edit (stored in its field) or drops it (its stored value back).
void SettleFocusedPrompt(CmEnvironment& env, bool save) {
  CmPrompt* p = env.m_pForms ? env.m_pForms->GetPrompt(env.m_nCurrentPrompt) : nullptr;
  if (!p || env.m_nCurrentPrompt < 1) return;
  if (save) {
    CstrBuf edit(p->EditText());
    p->SetValue(edit.GetText(), false);
  } else {
    p->ReloadValue();
  }
}

}  // namespace

HRESULT CvbaApp::CallForm(BSTR formName, VARIANT_BOOL returnFromCall, VARIANT_BOOL saveRsp, VARIANT_BOOL initScreen) {
  return GuardMember([&] {
    if (!m_pEnv) return S_OK;
    CmEnvironment& env = *m_pEnv;
    SettleFocusedPrompt(env, saveRsp != VARIANT_FALSE);
    env.m_Events.SetRedirect();
    env.m_Events.LostFocus();
    if (initScreen != VARIANT_FALSE) {
      // Only the called form's own stored values: its name without the argument.
      std::u16string name(TextOf(formName));
      env.m_Values.Remove(name.substr(0, name.find(u" -")).c_str());
    }
    env.m_bStop = true;
    env.m_nPendingAction = kActCallForm;
    env.m_strNextForm.SetText(TextOf(formName));
    env.m_nCallMode = returnFromCall != VARIANT_FALSE ? 1 : 0;
    return S_OK;
  });
}

HRESULT CvbaApp::ClearValues(VARIANT* formName) {
  return GuardMember([&] {
    if (!m_pEnv) return S_OK;
    CmEnvironment& env = *m_pEnv;
    CstrBuf name;
    if (Given(formName) && ArgText(formName, name) && name.NotEmpty()) {
      env.m_Values.Remove(name.GetText());
      return S_OK;
    }
    env.m_Values.Clear();
    if (env.m_pForms) {
      env.ClearPrompts(false);
      if (CmPrompt* p = env.m_pForms->GetPrompt(env.m_nCurrentPrompt); p && env.m_nCurrentPrompt > 0)
        p->ReloadValue();
    }
    env.m_Events.SetRedirect();
    return S_OK;
  });
}

HRESULT CvbaApp::SetFocus(VARIANT* fldId, VARIANT_BOOL saveRsp, VARIANT_BOOL validateRsp, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&]() -> HRESULT {
    if (!m_pEnv || !m_pEnv->m_pForms) return E_INVALIDARG;
    CstrBuf id;
    if (!ArgText(fldId, id)) return E_INVALIDARG;
    // Found as the Prompt object finds it; the form itself takes no focus.
    const LONG n = m_pEnv->FindPromptNumber(id.GetText());
    if (n < 1) return E_INVALIDARG;
    *result = VBool(m_pEnv->ScriptSetFocus(n, saveRsp != VARIANT_FALSE, validateRsp != VARIANT_FALSE));
    return S_OK;
  });
}
