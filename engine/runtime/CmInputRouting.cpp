// Input routing: while a pick list, input box or message box is shown the
// input goes to it; on a form characters, special keys, scanned data and clicks
// pass the form's script events (KeyPress, OnCursor, OnFkey, OnScan, OnSearch,
// OnEscape, OnMenu) first and then reach the current prompt of the screen
// model or move the focus. A script that stops the form or takes the key
// (KeyAscii 0, an empty cursor name) ends the input there.
#include "engine/runtime/CmClient.h"
#include "engine/runtime/CmEnvironment.h"
#include "engine/runtime/CmKeys.h"
#include "engine/screens/CmPromptHostScreen.h"
#include "engine/screens/CmPromptListBox.h"

namespace {
constexpr int kDataGrid = 14;

// The cursor keys and the names a script sees them by in OnCursor.
struct CursorName {
  LONG key;
  const char16_t* name;
};
constexpr CursorName kCursorNames[] = {
    {vxkey::kPageUp, u"PU"}, {vxkey::kPageDown, u"PD"}, {vxkey::kEnd, u"E"},   {vxkey::kHome, u"H"},
    {vxkey::kLeft, u"L"},    {vxkey::kUp, u"U"},        {vxkey::kRight, u"R"}, {vxkey::kDown, u"D"},
};

// The prompts that keep one current row of a list and report its changes.
bool IsRowList(int type) {
  return type == vxListBox || type == vxListView || type == vxComboBox || type == vxMultiList;
}

const char16_t* CursorNameOf(LONG key) {
  for (const CursorName& c : kCursorNames)
    if (c.key == key) return c.name;
  return nullptr;
}

// A cursor name back into its key by its first letter (upper case only); 0 for anything else.
LONG CursorKeyOf(const WCHAR* name) {
  if (!name) return 0;
  switch (name[0]) {
    case u'D': return vxkey::kDown;
    case u'E': return vxkey::kEnd;
    case u'H': return vxkey::kHome;
    case u'L': return vxkey::kLeft;
    case u'R': return vxkey::kRight;
    case u'U': return vxkey::kUp;
    case u'P': return name[1] == u'U' ? vxkey::kPageUp : name[1] == u'D' ? vxkey::kPageDown : 0;
    default: return 0;
  }
}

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
  if (m_nDisplayMode != ScreenWire::kModeForm || !m_pForms) return;
  // Scanned data reaches the script once, through OnScan, not per character.
  if (!m_bInScan) {
    LONG code = c;
    m_Events.KeyPress(code);
    // A code that is no character is taken as swallowed.
    if (code <= 0 || code > 0xFFFF) return;
    c = static_cast<WCHAR>(code);
  }
  if (m_bStop) return;
  m_nLastKey = c;
  CmPrompt* p = m_pForms->GetPrompt(m_nCurrentPrompt);
  if (!p || m_nCurrentPrompt < 1) return;
  if (const LONG session = HostScreenSession(); session > 0) {
    if (m_pScreenMapping) m_pScreenMapping->ForwardChar(session, c);
    return;
  }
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
      m_Events.OnEscape();
      break;
    default:
      p->InsertChar(c, false);
      break;
  }
  m_ScreenState.MarkChanged();
}

void CmEnvironment::ProcessKey(LONG& key, bool shift, bool noKeyPress) {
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
  if (m_nDisplayMode != ScreenWire::kModeForm || !m_pForms) return;
  if (!m_pForms->GetPrompt(m_nCurrentPrompt) || m_nCurrentPrompt < 1) return;
  if (!noKeyPress) {
    m_Events.KeyPress(key);
    if (m_bStop || key == 0) return;
  }
  m_nLastKey = key;
  // Read again: KeyPress may have moved the focus or closed the form.
  CmPrompt* p = m_pForms ? m_pForms->GetPrompt(m_nCurrentPrompt) : nullptr;
  if (!p || m_nCurrentPrompt < 1) return;
  if (const LONG session = HostScreenSession(); session > 0) {
    if (m_pScreenMapping) m_pScreenMapping->ForwardKey(session, key, shift);
    return;
  }
  switch (key) {
    case vxkey::kCancel:
      RequestCloseForm();
      break;
    case vxkey::kBack:
      p->Backspace(false);
      break;
    case vxkey::kTab:
      if (shift)
        Backup();
      else
        NextPrompt();
      break;
    case vxkey::kClear:
      // The value itself goes, not only what is being edited: a list goes back to its first row.
      p->ClearValue(false);
      break;
    case vxkey::kReturn:
      if (p->GetFieldType() == kDataGrid)
        p->EnterKey(13, 0);
      else
        NextPrompt();
      break;
    case vxkey::kMenu:
      ToggleMenuStrip();
      break;
    case vxkey::kEscape:
      m_Events.OnEscape();
      break;
    case vxkey::kPrint:
      m_ScreenState.MarkEndRecord();
      break;
    case vxkey::kDelete:
      p->DeleteSelection(false);
      break;
    default:
      if (key >= vxkey::kF1 && key <= vxkey::kF24) {
        FunctionKey(key - vxkey::kF1 + 1);
      } else if (const char16_t* name = CursorNameOf(key)) {
        CursorKey(*p, name, shift);
      } else {
        // Other keys are the prompt's own (a grid's edit keys, a list's steps).
        LONG k = key;
        if (p->PreTranslateKey(k, shift, m_nLastKey) && k == 13) {
          WCHAR enter = 13;
          ProcessChar(enter, 0);
        }
      }
      break;
  }
  m_ScreenState.MarkChanged();
}

LONG CmEnvironment::HostScreenSession() {
  if (!m_pForms || m_nCurrentPrompt < 1 || m_nCurrentPrompt != m_pForms->Screen().HostScreenPrompt()) return -1;
  const auto* screen = dynamic_cast<const CmPromptHostScreen*>(m_pForms->GetPrompt(m_nCurrentPrompt));
  return screen ? screen->GetSourceId() : -1;
}

void CmEnvironment::CursorKey(CmPrompt& prompt, const WCHAR* name, bool shift) {
  CstrBuf cursor(name);
  m_Events.OnCursor(cursor);
  if (m_bStop || cursor.IsEmpty()) return;
  LONG k = CursorKeyOf(cursor.GetText());
  if (k == 0) return;
  // The event may have moved the focus: the key goes to the prompt that has it now.
  CmPrompt* p = PromptAt(0);
  if (p != &prompt || !p) return;
  if (p->PreTranslateKey(k, shift, m_nLastKey) && k == 13) {
    WCHAR enter = 13;
    ProcessChar(enter, 0);
  }
}

void CmEnvironment::FunctionKey(LONG n) {
  m_Events.OnFkey(n);
  if (m_bStop || n < 1 || n > 24) return;
  CstrBuf action;
  if (!FunctionKeyAction(*this, vxkey::kF1 + n - 1, action)) return;
  LONG key = 0;
  if (action.Equals(u"Clear", false)) {
    key = vxkey::kClear;
  } else if (action.Equals(u"Refresh", false)) {
    key = vxkey::kPrint;
  } else if (action.Equals(u"Exit", false)) {
    key = vxkey::kCancel;
  } else if (action.Equals(u"Show Menu", false)) {
    key = vxkey::kMenu;
  } else if (action.Equals(u"Submit", false)) {
    WCHAR enter = 13;
    ProcessChar(enter, 0);
  } else if (action.Equals(u"Search", false)) {
    Search();
  } else if (action.Equals(u"Options", false)) {
    if (LONG options = OptionsPrompt()) GotoPrompt(options, false, false);
  } else {
    // An action of the application's own.
    m_Events.OnMenu(action);
  }
  if (key) ProcessKey(key, false, true);
}

void CmEnvironment::ToggleMenuStrip() {
  if (m_pClient) ShowMenuStrip(!m_pClient->MenuStripShown());
}

void CmEnvironment::ShowMenuStrip(bool shown) {
  if (m_nClientKind != kClientGraphic) return;
  // The strip object tells the client, keeps the shown state the screen size
  // follows and lays the screen out again; an engine without one has no strip.
  VARIANT flag;
  VariantInit(&flag);
  flag.vt = VT_BOOL;
  flag.boolVal = shown ? VARIANT_TRUE : VARIANT_FALSE;
  CallExtension(kExtMenuStrip, u"Show", &flag);
}

void CmEnvironment::Search() {
  if (m_nDisplayMode != ScreenWire::kModeForm || !m_pForms || m_nCurrentPrompt < 1) return;
  CmPrompt* p = m_pForms->GetPrompt(m_nCurrentPrompt);
  if (!p) return;
  p->MakeValueSqlSafe();
  CstrBuf response(p->GetValue());
  bool cancel = false;
  m_Events.OnSearch(response, cancel);
  if (cancel || response.IsEmpty()) return;
  // The search may have moved the focus: the answer is for the prompt it was asked on.
  if (PromptAt(0) != p) return;
  p->SetEditText(response.GetText(), -1);
  NextPrompt();
  m_ScreenState.MarkChanged();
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
  if (m_nDisplayMode != ScreenWire::kModeForm || !m_pForms) return;
  CstrBuf scan(data ? data : u"");
  m_Events.OnScan(scan);
  if (scan.IsEmpty()) return;
  m_bInScan = true;
  for (const WCHAR* p = scan.GetText(); *p && !m_bStop; ++p) {
    WCHAR c = *p;
    ProcessChar(c, 0);
    if (m_nPendingAction != kActNone) break;
  }
  m_bInScan = false;
}

namespace {
// A character or key code given as a value: a number as it stands, a text by
// its first unit. False for an empty text or a value that is neither.
bool CodeOfValue(const VARIANT& value, LONG& code) {
  VARIANT v;
  VariantInit(&v);
  bool ok = SUCCEEDED(VariantCopyInd(&v, &value)) && v.vt != VT_EMPTY && v.vt != VT_NULL;
  if (ok && v.vt == VT_BSTR) {
    ok = v.bstrVal && v.bstrVal[0];
    code = ok ? v.bstrVal[0] : 0;
  } else if (ok) {
    ok = SUCCEEDED(VariantChangeType(&v, &v, 0, VT_I4));
    code = ok ? v.lVal : 0;
  }
  VariantClear(&v);
  return ok;
}
}  // namespace

bool CmEnvironment::ProcessCharV(const VARIANT& value) {
  LONG code = 0;
  if (!CodeOfValue(value, code) || code < 0 || code > 0xFFFF) return false;
  WCHAR c = static_cast<WCHAR>(code);
  ProcessChar(c, 0);
  return true;
}

// A plain key code is a special key: 0x10000 is added below it.
bool CmEnvironment::ProcessKeyV(const VARIANT& value, bool shift) {
  LONG key = 0;
  if (!CodeOfValue(value, key) || key < 0 || key > 0x1FFFF) return false;
  if (key < 0x10000) key += 0x10000;
  ProcessKey(key, shift, false);
  return true;
}

bool CmEnvironment::RowToShownBox(LONG row) {
  switch (m_nDisplayMode) {
    case CmMenu::kDisplayMode:
      m_Menu.ClickRow(row);
      return true;
    case CmMsgBox::kDisplayMode:
      m_MsgBox.Click(row);
      return true;
    default:
      // An input box has no rows; a form is not a shown box.
      return m_nDisplayMode != ScreenWire::kModeForm;
  }
}

void CmEnvironment::Click(LONG prompt, LONG row, bool fromUser, LONG column) {
  if (RowToShownBox(row) || !m_pForms) return;
  if (prompt == 0) prompt = m_nCurrentPrompt;
  CmPrompt* p = m_pForms->GetPrompt(prompt);
  if (prompt < 1 || !p || !p->IsVisible()) return;
  // Click and skip: a prompt further on than the next one only once its field holds a value.
  if (m_bClickAndSkip && prompt > m_nCurrentPrompt + 1) {
    CmFormField* field = m_pForms->GetField(p->GetFieldNumber());
    if (!field || !field->changed) return;
  }
  // A tap elsewhere leaves the current prompt before anything else hears of it.
  if (fromUser && prompt != m_nCurrentPrompt) LeavePrompt();
  // A list or grid hears of a row or cell the click moves to before it moves.
  const int type = p->GetFieldType();
  if (IsRowList(type) || type == kDataGrid) {
    const bool rowMoves = row != p->GetPropertyLong(PROP_LIST_ROWINDEX, 0, 0);
    const bool columnMoves = type == kDataGrid && column >= 0 && column != p->GetPropertyLong(PROP_LIST_COLINDEX, 0, 0);
    if (rowMoves || columnMoves) m_Events.OnRowColChange(prompt, row, type == kDataGrid ? column : 0);
    // The event may have taken the form away.
    if (!(p = m_pForms ? m_pForms->GetPrompt(prompt) : nullptr)) return;
  }
  p->Select(row, column);
  if (fromUser) {
    m_Events.FormClick(prompt);
    // A grid's procedure also hears which cell was clicked.
    if (type == kDataGrid && m_pForms && m_pForms->GetPrompt(prompt)) m_Events.GridClick(prompt, row, column);
    if (!(p = m_pForms ? m_pForms->GetPrompt(prompt) : nullptr)) return;
  }
  // The go-to keeps the value being edited either way.
  if (prompt != m_nCurrentPrompt && p->CanFocus(false)) GotoPrompt(prompt, true, prompt > m_nCurrentPrompt);
  m_ScreenState.MarkChanged();
}

// The client moved a list's row (or column) itself: the prompt takes the
// row, and the script hears of the move once, with where it moved to.
bool CmEnvironment::RowColChange(LONG prompt, LONG row, LONG column, bool flag) {
  if (RowToShownBox(row) || !m_pForms) return false;
  if (prompt == 0) prompt = m_nCurrentPrompt;
  CmPrompt* p = m_pForms->GetPrompt(prompt);
  if (prompt < 1 || !p || !IsRowList(p->GetFieldType())) return false;
  const LONG oldRow = p->GetPropertyLong(PROP_LIST_ROWINDEX, 0, 0);
  const LONG oldColumn = p->GetPropertyLong(PROP_LIST_COLINDEX, 0, 0);
  static_cast<CmPromptListBox*>(p)->SelectRow(row, !flag);
  if (column != oldColumn) {
    CmPropValue v;
    v.SetULong(static_cast<ULONG>(column));
    p->SetProperty(PROP_LIST_COLINDEX, 0, 0, v);
  }
  if (row != oldRow || column != oldColumn) m_Events.OnRowColChange(prompt, row, column);
  m_ScreenState.MarkChanged();
  return true;
}

void CmEnvironment::ApplyScreenSize(LONG width, LONG height) {
  m_nScreenWidth = width;
  m_nScreenHeight = height;
  // A turned or resized screen may fit another of the form's layouts.
  LayOutAgain();
  m_Host.SizeChange(width, height);
}

void CmEnvironment::ApplyDisplay(const WCHAR* layout, LONG width, LONG height) {
  if (m_pForms) m_pForms->RequestLayout(layout);
  if (width > 0) m_nScreenWidth = width;
  if (height > 0) m_nScreenHeight = height;
  LayOutAgain();
  if (width > 0 || height > 0) m_Host.SizeChange(m_nScreenWidth, m_nScreenHeight);
  m_ScreenState.DiscardClientScreen();
}

void CmEnvironment::LayOutAgain() {
  if (m_pForms) m_pForms->Relayout();
  RestoreMenuCaption();
  if (m_pClient) m_pClient->RefreshPrompts();
  m_ScreenState.AskRebuild();
}
