// The application's menus shown as the built-in form "VxMenu": its list view
// gets one entry per menu item the user's level allows, plus "_Back" in
// sub-menus or "_Logout" in the top menu as the theme asks. Choosing an entry
// opens the form of that name or descends into the menu of that name; the
// menu stack (one attribute per level, latest first: the menu names and the
// row chosen there) remembers the way back.
#include <algorithm>

#include "common/CmCommon.h"
#include "common/CmDynArray.h"
#include "data/CioVexlo.h"
#include "engine/runtime/CmEnvironment.h"
#include "engine/screens/CmPromptListView.h"

namespace {

constexpr WCHAR kValueMark = 0x0002;
constexpr const WCHAR* kMenuForm = u"VxMenu";
constexpr BYTE kAddBack = 0x02;
constexpr BYTE kAddLogout = 0x04;
constexpr BYTE kCaptionFromTitle = 2;
constexpr BYTE kCaptionHiddenWhenEmpty = 3;
constexpr LONG kMenuFormKind = 7;

}  // namespace

LONG CmEnvironment::FindMenuPrompt() {
  if (!m_pForms) return 0;
  for (LONG n = 1; n < m_pForms->PromptCount(); ++n)
    if (m_pForms->GetPrompt(n)->GetFieldType() == vxListView) return n;
  return 0;
}

bool CmEnvironment::ShowMenu() {
  LeaveForm();
  CmDynArray& dyn = CmDynArray::Shared();
  CstrBuf names(m_strMenuName);
  m_strMenuRecord.Empty();
  if (!CstrBuf(names).HasChar(u',')) {
    if (names.NotEmpty()) m_Host.ReadData(kObjMenus, names.GetText(), &m_strMenuRecord, nullptr, nullptr);
  } else {
    // Several menus make one: an entry per menu, its text the menu's title.
    m_strMenuRecord.SetFromBuf(names);
    int i = 0;
    for (const std::u16string& piece : CmDynArray::SplitList(names.GetText(), u',')) {
      CstrBuf name(piece.c_str()), record;
      name.Trim();
      if (name.IsEmpty()) continue;
      ++i;
      m_Host.ReadData(kObjMenus, name.GetBuffer(), &record, nullptr, nullptr);
      dyn.Replace(m_strMenuRecord, 4, i, 0, name.GetBuffer());
      dyn.Replace(m_strMenuRecord, 5, i, 0, dyn.Extract(record.GetText(), 1, 0, 0));
    }
  }
  CstrBuf title(dyn.Extract(m_strMenuRecord.GetText(), 1, 0, 0));
  if (!m_pForms) m_pForms = std::make_unique<CmForms>(this);
  if (!m_pForms->LoadForm(kMenuForm)) {
    dyn.DeleteAttr(m_strMenuStack, 1);
    FormLoadFailed(kMenuForm);
    return false;
  }
  OpenForm();
  m_strFormDesc.SetFromBuf(title);
  CmTheme& theme = m_pForms->Screen().GetTheme();
  const BYTE captionMode = theme.GetValue(THM_MENU_HEADERMODE);
  CstrBuf caption;
  MenuCaption(caption);
  CmPropValue v;
  v.SetString(caption.GetText());
  if (CmPrompt* form = m_pForms->GetPrompt(0)) form->SetProperty(PROP_LABEL_CAPTION, 0, 0, v);
  const LONG n = FindMenuPrompt();
  auto* list = dynamic_cast<CmPromptListView*>(n > 0 ? m_pForms->GetPrompt(n) : nullptr);
  if (!list) return true;
  CstrBuf& rec = m_strMenuRecord;
  // Entries above the user's level are left out.
  for (int i = dyn.DCountIn(rec.GetText(), 4, kValueMark); i >= 1; --i) {
    if (CstrBuf(dyn.Extract(rec.GetText(), 6, i, 0)).ToLong() <= m_nUserLevel) continue;
    for (int a = 4; a <= 8; ++a) dyn.DeleteValue(rec, a, i);
  }
  const int items = dyn.DCountIn(rec.GetText(), 4, kValueMark);
  for (int i = 1; i <= items; ++i) {
    CstrBuf key(dyn.Extract(rec.GetText(), 4, i, 0));
    if (key.IsEmpty()) continue;  // an empty menu has one empty value
    CstrBuf text(dyn.Extract(rec.GetText(), 5, i, 0)), image(dyn.Extract(rec.GetText(), 7, i, 0)),
        tag(dyn.Extract(rec.GetText(), 8, i, 0));
    list->AddMenuItem(-1, key.GetText(), image.GetText(), text.GetText(), tag.GetText());
  }
  const BYTE options = theme.GetValue(THM_MENU_ADDITEM);
  const bool subMenu = dyn.DCount(m_strMenuStack.GetText(), 0x0001) > 1;
  if (subMenu && (options & kAddBack)) {
    CstrBuf text(g_Common.TranslateText(theme.GetString(THM_MENU_BACKTEXT)));
    list->AddMenuItem(-1, u"_Back", theme.GetString(THM_MENU_BACKIMAGE), text.GetText(), u"");
  } else if (!subMenu && (options & kAddLogout)) {
    CstrBuf text(g_Common.TranslateText(theme.GetString(THM_MENU_EXITTEXT)));
    list->AddMenuItem(-1, u"_Logout", theme.GetString(THM_MENU_EXITIMAGE), text.GetText(), u"");
  }
  if (theme.GetBool(THM_MENU_HEADER)) {
    // The caption shows above the list, or is hidden and the list starts at the top.
    CmPrompt* form = m_pForms->GetPrompt(0);
    const bool shown = captionMode != kCaptionHiddenWhenEmpty || caption.NotEmpty();
    CmPropValue top;
    top.SetULong(shown && form ? static_cast<ULONG>(std::max<LONG>(0, form->LabelBlock().height)) : 0);
    if (form) form->SetPropertyBool(PROP_CTL_VISIBLE, shown);
    list->SetProperty(PROP_FIELD_TOP, 0, 0, top);
    list->ApplyFieldAnchors();
    if (form) form->ApplyLabelAnchors();
  }
  list->SetIndex(m_nMenuRow, -1, true);
  m_nMenuRow = 0;
  return true;
}

void CmEnvironment::MenuCaption(CstrBuf& caption) {
  CmDynArray& dyn = CmDynArray::Shared();
  caption.SetText(dyn.Extract(m_strMenuRecord.GetText(), 2, 0, 0));
  if (caption.IsEmpty() && m_pForms && m_pForms->Screen().GetTheme().GetValue(THM_MENU_HEADERMODE) == kCaptionFromTitle)
    caption.SetText(dyn.Extract(m_strMenuRecord.GetText(), 1, 0, 0));
}

void CmEnvironment::RestoreMenuCaption() {
  if (!m_pForms || m_pForms->Attribute7() != kMenuFormKind) return;
  if (m_pForms->Screen().GetTheme().GetValue(THM_MENU_HEADERMODE) != kCaptionFromTitle) return;
  CmPrompt* form = m_pForms->GetPrompt(0);
  if (!form) return;
  CstrBuf caption;
  MenuCaption(caption);
  CmPropValue v;
  v.SetString(caption.GetText());
  form->SetProperty(PROP_LABEL_CAPTION, 0, 0, v);
}

bool CmEnvironment::SelectMenuItem() {
  bool cancel = false;
  m_Events.OnUpdate(cancel);
  const LONG n = FindMenuPrompt();
  auto* list = dynamic_cast<CmPromptListView*>(n > 0 && m_pForms ? m_pForms->GetPrompt(n) : nullptr);
  if (cancel || m_bStop || !list) return false;
  CmDynArray& dyn = CmDynArray::Shared();
  CstrBuf key(list->GetValue());
  if (key.IsEmpty()) return false;
  if (CstrBuf(key).Equals(u"_Logout", false)) {
    CloseForm();
    return true;
  }
  if (CstrBuf(key).Equals(u"_Back", false)) {
    dyn.DeleteAttr(m_strMenuStack, 1);
    m_strMenuName.SetText(dyn.Extract(m_strMenuStack.GetText(), 1, 1, 0));
    m_nMenuRow = CstrBuf(dyn.Extract(m_strMenuStack.GetText(), 1, 2, 0)).ToLong();
    if (m_strMenuStack.IsEmpty()) {
      // Back from the top menu: nothing above it but the login.
      CloseForm();
      return true;
    }
    return ShowMenu();
  }
  const int row = list->GetCurrentRow();
  dyn.ReplaceValueInt(m_strMenuStack, 1, 2, row);
  CstrBuf record;
  m_Host.ReadData(kObjForms, key.GetText(), &record, nullptr, nullptr);
  if (record.IsEmpty()) {
    CstrBuf code;
    m_Host.GetDefault(kObjForms, key.GetText(), record, code);
  }
  if (record.NotEmpty()) {
    // The chosen entry's text is the form's call argument; the form is loaded by its name alone.
    m_pForms->SetCallArgument(list->GetCurrentText());
    if (!m_pForms->LoadForm(key.GetText())) {
      FormLoadFailed(key.GetText());
      return false;
    }
    OpenForm();
    return true;
  }
  m_strMenuName.SetFromBuf(key);
  dyn.InsertAttr(m_strMenuStack, 1, key.GetText());
  dyn.ReplaceValueInt(m_strMenuStack, 1, 2, row);
  return ShowMenu();
}
