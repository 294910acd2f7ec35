// Input routing: while a pick list, input box or message box is shown the
// input goes to it; on a form characters, special keys, scanned data and clicks
// reach the current prompt of the screen model or move the focus. Script
// events (KeyPress, OnCursor, OnFkey, OnScan, Click) come in with the form's
// script binding; without one the input goes on unchanged.
#include "engine/runtime/CmEnvironment.h"

namespace {
constexpr LONG kKeyBase = 0x10000;
constexpr LONG kKeyCancel = kKeyBase + 0x03;
constexpr LONG kKeyBack = kKeyBase + 0x08;
constexpr LONG kKeyTab = kKeyBase + 0x09;
constexpr LONG kKeyClear = kKeyBase + 0x0C;
constexpr LONG kKeyReturn = kKeyBase + 0x0D;
constexpr LONG kKeyPrint = kKeyBase + 0x2A;
constexpr LONG kKeyDelete = kKeyBase + 0x2E;
constexpr int kDataGrid = 14;
}  // namespace

void CmEnvironment::ProcessChar(WCHAR& c, int flag) {
  // A pick list or box shown takes every character.
  switch (m_nDisplayMode) {
    case CmMenu::kDisplayMode:
      m_Menu.ProcessChar(c);
      return;
    case CmInputBox::kDisplayMode:
      m_InputBox.ProcessChar(c);
      return;
    case CmMsgBox::kDisplayMode:
      m_MsgBox.ProcessChar(c);
      return;
    default:
      break;
  }
  if (m_nDisplayMode != 1 || m_bStop || !m_pForms) return;
  m_nLastKey = c;
  CmPrompt* p = m_pForms->GetPrompt(m_nCurrentPrompt);
  if (!p || m_nCurrentPrompt < 1) return;
  switch (c) {
    case 8:
      p->Backspace(false);
      break;
    case 9:
      NextPrompt();
      break;
    case 13:
      if (p->GetFieldType() == kDataGrid)
        p->EnterKey(13, flag);
      else
        NextPrompt();
      break;
    case 27:
      break;
    default:
      p->InsertChar(c, false);
      break;
  }
  m_nRefresh |= kRefreshUpdate;
}

void CmEnvironment::ProcessKey(LONG& key, bool shift, bool) {
  switch (m_nDisplayMode) {
    case CmMenu::kDisplayMode:
      m_Menu.ProcessKey(key, shift);
      return;
    case CmInputBox::kDisplayMode:
      m_InputBox.ProcessKey(key, shift);
      return;
    case CmMsgBox::kDisplayMode:
      m_MsgBox.ProcessKey(key, shift);
      return;
    default:
      break;
  }
  if (m_nDisplayMode != 1 || m_bStop || !m_pForms) return;
  CmPrompt* p = m_pForms->GetPrompt(m_nCurrentPrompt);
  if (!p || m_nCurrentPrompt < 1) return;
  m_nLastKey = key;
  switch (key) {
    case kKeyCancel:
      RequestCloseForm();
      break;
    case kKeyBack:
      p->Backspace(false);
      break;
    case kKeyTab:
      if (shift)
        Backup();
      else
        NextPrompt();
      break;
    case kKeyClear:
      p->SetEditText(u"", -1);
      p->Invalidate(CmPrompt::kValueChanged);
      break;
    case kKeyReturn:
      if (p->GetFieldType() == kDataGrid)
        p->EnterKey(13, 0);
      else
        NextPrompt();
      break;
    case kKeyPrint:
      m_nRefresh |= kRefreshEnd;
      break;
    case kKeyDelete:
      p->DeleteSelection(false);
      break;
    default: {
      // Cursor keys go to the prompt's key hook, which may turn them into Enter.
      LONG k = key;
      if (p->PreTranslateKey(k, shift, m_nLastKey) && k == 13) {
        WCHAR enter = 13;
        ProcessChar(enter, 0);
      }
      break;
    }
  }
  m_nRefresh |= kRefreshUpdate;
}

void CmEnvironment::ProcessScan(const WCHAR* data) {
  // A scan while a pick list or box is shown only draws it again.
  switch (m_nDisplayMode) {
    case CmMenu::kDisplayMode:
      m_Menu.Refresh(false, false);
      return;
    case CmInputBox::kDisplayMode:
      m_InputBox.Refresh(false);
      return;
    case CmMsgBox::kDisplayMode:
      m_MsgBox.Refresh(false, false);
      return;
    default:
      break;
  }
  if (m_nDisplayMode != 1 || !data || !*data) return;
  m_bInScan = true;
  for (const WCHAR* p = data; *p && !m_bStop; ++p) {
    WCHAR c = *p;
    ProcessChar(c, 0);
    if (m_nPendingAction != kActNone) break;
  }
  m_bInScan = false;
}

void CmEnvironment::Click(LONG prompt, LONG row, bool fromUser, LONG column) {
  switch (m_nDisplayMode) {
    case CmMenu::kDisplayMode:
      m_Menu.ClickRow(row);
      return;
    case CmMsgBox::kDisplayMode:
      m_MsgBox.Click(row);
      return;
    default:
      break;
  }
  if (m_nDisplayMode != 1 || !m_pForms) return;
  if (prompt == 0) prompt = m_nCurrentPrompt;
  CmPrompt* p = m_pForms->GetPrompt(prompt);
  if (prompt < 1 || !p || !p->IsVisible()) return;
  (void)fromUser;  // the go-to keeps the value being edited either way
  p->Select(row, column);
  if (prompt != m_nCurrentPrompt && p->CanFocus(false)) GotoPrompt(prompt, true, prompt > m_nCurrentPrompt);
  m_nRefresh |= kRefreshUpdate;
}
