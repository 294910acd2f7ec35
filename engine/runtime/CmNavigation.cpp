// Moving through a form prompt by prompt and completing it. Operations that
// move the focus set a pending action and the stop flag; the main loop's next
// step performs it, so that no move happens inside the step that asked for it.
#include "common/CmCommon.h"
#include "engine/runtime/CmClient.h"
#include "engine/runtime/CmEnvironment.h"
#include "platform/base/Utf16.h"

namespace {
constexpr int kFieldTypeListView = 4;
constexpr LONG kFormLogin = 6;
constexpr LONG kFormMenu = 7;
}  // namespace

CmPrompt* CmEnvironment::PromptAt(LONG n) {
  if (!m_pForms) return nullptr;
  if (n == 0) n = m_nCurrentPrompt;
  return n >= 1 && n <= m_pForms->LastPrompt() ? m_pForms->GetPrompt(n) : nullptr;
}

void CmEnvironment::ClearPrompts(bool keepLast) {
  if (!m_pForms) return;
  m_pForms->ClearValues(keepLast);
  for (LONG i = 1; i < m_pForms->PromptCount(); ++i)
    if (CmPrompt* p = m_pForms->GetPrompt(i)) p->ClearValue(false);
}

LONG CmEnvironment::OptionsPrompt() { return m_pForms ? m_pForms->OptionsPrompt() : 0; }

void CmEnvironment::ShowOkMessage(const WCHAR* text) { ShowMessage(u"%s", text ? text : u""); }

bool CmEnvironment::LeavePrompt() {
  if (CmPrompt* p = PromptAt(m_nFocusedPrompt); p && m_nFocusedPrompt > 0) {
    p->Invalidate(CmPrompt::kFieldChanged);
    m_Events.LostFocus();
  }
  return m_bStop || m_nPendingAction == kActGoToPrompt;
}

void CmEnvironment::LeaveForm() {
  if (!m_pForms) return;
  m_pForms->LeavePrompt();
  LeavePrompt();
}

void CmEnvironment::EnterPrompt() {
  m_strEntryValue.Empty();
  m_bStop = false;
  if (LONG options = OptionsPrompt())
    m_pForms->GetPrompt(options)->SetPropertyBool(PROP_CTL_VISIBLE, options == m_nCurrentPrompt);
  if (m_bStop) return;
  CmPrompt* p = PromptAt(0);
  if (!p) return;
  if (p->GetPage() != m_nCurrentPage) {
    m_nCurrentPage = p->GetPage();
    m_ScreenState.MarkEndRecord();
  }
  bool allowChange = true;
  p->LoadDefaultValue(allowChange);
  p->Invalidate(CmPrompt::kFieldChanged);
  m_nFocusedPrompt = m_nCurrentPrompt;
  m_strEntryValue.SetText(p->GetValue());
  const bool stops = (m_bNoSkip || m_bGoto || m_bHold || allowChange) && p->CanFocus(m_bGoto);
  m_bGoto = false;
  m_bNoSkip = false;
  m_ScreenState.MarkChanged();
  if (m_bStop || stops) return;
  NextPrompt();  // passed over
}

bool CmEnvironment::PerformGoTo() {
  if (!PromptAt(m_nTargetPrompt)) return false;
  LeavePrompt();
  m_nCurrentPrompt = m_nTargetPrompt;
  EnterPrompt();
  return true;
}

namespace {

// An entry that did not pass: the prompt shows again with the value it had.
void RejectEntry(CmEnvironment& env, CmPrompt& p) {
  env.m_bNoSkip = true;
  p.SetPropertyBool(PROP_CTL_VISIBLE, true);
  p.SetPropertyBool(PROP_CTL_DISPLAYONLY, false);
  if (*p.GetMessage()) env.ShowOkMessage(p.GetMessage());
  env.m_pForms->SetFieldValue(p.GetFieldNumber(), env.m_strEntryValue.GetText());
  env.EnterPrompt();
}

// After a completion that did not go through: the user stays on the form with
// every value, on the options prompt or the last prompt that takes input.
void ReturnToForm(CmEnvironment& env) {
  env.m_bHold = true;
  if (env.m_nPendingAction != kActNone) return;
  env.m_bNoSkip = true;
  LONG target = env.OptionsPrompt();
  for (LONG i = env.m_pForms->LastPrompt(); target == 0 && i >= 2; --i) {
    CmPrompt* p = env.PromptAt(i);
    if (!p->IsDisplayOnly() && p->IsVisible() && p->CanFocus(false)) target = i;
  }
  env.m_nPendingAction = kActGoToPrompt;
  env.m_nTargetPrompt = target > 0 ? target : 1;
  env.m_bStop = true;
}

}  // namespace

bool CmEnvironment::NextPrompt() {
  CmPrompt* p = PromptAt(0);
  if (!p) return false;
  const bool valid = p->Validate();
  CmForms& form = *m_pForms;
  // "Q" for the user on the login form ends the session: read from the value
  // as it was validated, before storing it may run anything.
  const bool quits = valid && form.Attribute7() == kFormLogin && WStrCmpI(p->GetFieldId(), u"User") == 0 &&
                     WStrCmpI(p->GetValue(), u"Q") == 0;
  if (valid) {
    m_strStoring.SetText(p->GetValue());
    SetFieldValue(p->GetFieldNumber(), m_strStoring.GetText());
  }
  if (m_bStop) return true;
  if (!valid) {
    RejectEntry(*this, *p);
    return true;
  }
  if (quits) {
    ExitSession();
    return true;
  }
  if (form.Attribute7() == kFormMenu && p->GetFieldType() == kFieldTypeListView) {
    CompleteForm(form.Attribute8());
    return true;
  }
  if (m_nCurrentPrompt == OptionsPrompt()) {
    AcceptEntry();
    return true;
  }
  if (m_nCurrentPrompt < form.LastPrompt()) {
    if (LeavePrompt()) return true;
    ++m_nCurrentPrompt;
    EnterPrompt();
    return true;
  }
  CompleteForm(form.Attribute8());
  return true;
}

void CmEnvironment::AcceptEntry() {
  CmPrompt* p = PromptAt(0);
  if (!p) return;
  CstrBuf answer(p->GetValue());
  if (answer.Equals(u"F", false))
    CompleteForm(kCompleteSave);
  else if (answer.Equals(u"Q", false))
    CompleteForm(kCompleteQuit);
  else if (answer.Equals(u"N", false))
    CompleteForm(kCompleteNext);
  else
    RejectEntry(*this, *p);
}

bool CmEnvironment::CompleteForm(LONG mode) {
  if (!m_pForms) return false;
  CmForms& form = *m_pForms;
  LeavePrompt();
  if (mode == kCompleteSave) {
    for (LONG i = 1; i <= form.LastPrompt(); ++i) {
      CmPrompt* p = PromptAt(i);
      if (!p->IsRequired() || p->IsDisplayOnly() || *form.GetFieldValue(p->GetFieldNumber())) continue;
      m_bHold = true;
      ShowOkMessage(g_Common.TranslateText(u"Data required for this field"));
      m_nCurrentPrompt = i;
      EnterPrompt();
      return false;
    }
  }
  if (m_pClient) m_pClient->SendScreen();
  bool cancel = false;
  m_Events.OnUpdate(cancel);
  if (m_bStop) return false;
  if (cancel) {
    ReturnToForm(*this);
    return false;
  }
  const LONG kind = form.Attribute7();
  if (kind == kFormLogin) {
    if (CheckLogin()) return true;
  } else if (kind == kFormMenu) {
    if (SelectMenuItem()) return true;
  } else {
    if (mode == kCompleteSave && !SaveFormRecord()) {
      // The record was not written: the entry stays on the form to be sent again.
      ShowOkMessage(g_Common.TranslateText(u"Unable to process this transaction!"));
      ReturnToForm(*this);
      return false;
    }
    if (mode == kCompleteQuit || (mode == kCompleteNext && m_Values.StackDepth() > 0)) {
      RequestCloseForm();
      return true;
    }
  }
  if (m_bStop) return true;
  // Ready for the next entry; the values are kept as the last ones for @LAST.
  m_nCurrentPrompt = 1;
  m_nCurrentPage = 1;
  ClearPrompts(true);
  m_nPendingAction = kActGoToPrompt;
  m_nTargetPrompt = 1;
  m_bStop = true;
  m_bHold = false;
  m_ScreenState.MarkChanged();
  m_ScreenState.MarkEndRecord();
  return true;
}

void CmEnvironment::Backup() {
  m_bNoSkip = true;
  bool cancel = false;
  m_Events.OnBackup(cancel);
  if (m_bStop || cancel) {
    EnterPrompt();
    return;
  }
  CmPrompt* p = PromptAt(0);
  if (!p) return;
  p->ClearValue(false);
  LONG target = 0;
  for (LONG i = m_nCurrentPrompt - 1; i >= 1; --i) {
    CmPrompt* q = PromptAt(i);
    if (q->CanFocus(false)) {
      target = i;
      break;
    }
    q->ClearValue(false);  // passed over on the way back: emptied
  }
  if (target == 0) {
    EnterPrompt();
    return;
  }
  if (LeavePrompt()) return;
  m_nCurrentPrompt = target;
  EnterPrompt();
}

bool CmEnvironment::GotoPrompt(LONG n, bool save, bool validate) {
  if (!m_pForms || n < 1 || n > m_pForms->LastPrompt()) return false;
  m_bGoto = true;
  m_bNoSkip = true;
  CmPrompt* p = PromptAt(0);
  if (!p) return false;
  if (validate && !p->Validate()) return false;
  if (save)
    SetFieldValue(p->GetFieldNumber(), CstrBuf(p->GetValue()).GetText());
  else
    p->ReloadValue();
  if (m_bStop) return false;
  m_nPendingAction = kActGoToPrompt;
  m_nTargetPrompt = n;
  m_bStop = true;
  return true;
}

void CmEnvironment::FocusFirst() {
  m_bDisplayOnlyFocus = false;
  CmPrompt* current = PromptAt(0);
  if (!current || current->CanFocus(false)) return;
  for (LONG i = m_nCurrentPrompt - 1; i >= 1; --i)
    if (PromptAt(i)->CanFocus(false)) {
      GotoPrompt(i, true, false);
      return;
    }
  for (LONG i = m_nCurrentPrompt + 1; i <= m_pForms->LastPrompt(); ++i)
    if (PromptAt(i)->CanFocus(false)) {
      GotoPrompt(i, false, false);
      return;
    }
  RequestCloseForm();
}

void CmEnvironment::SetFieldValue(LONG field, const WCHAR* text) {
  if (!m_pForms) return;
  CmForms& form = *m_pForms;
  const LONG prompt = FindPromptByField(field);
  if (prompt < 1) {
    form.SetFieldValue(field, text);
    return;
  }
  form.GetPrompt(prompt)->SetValue(text, false);
  if (prompt == m_nCurrentPrompt) m_Events.SetRedirect();
  // The record is read once its last missing key field got a value; the read
  // itself sets fields, which must not start another.
  CmFormField* f = form.GetField(field);
  if (m_bReadRunning || !f || !f->key || !f->bound) return;
  for (const auto& k : form.Fields())
    if (k->bound && k->key && !k->changed) return;
  const LONG kind = form.Attribute7();
  if (kind != 2 && kind != 4) return;
  m_bReadRunning = true;
  if (kind == 2)
    ReadData();
  else
    BuildSelect();
  m_bReadRunning = false;
}
