#include "engine/runtime/CmMenu.h"

#include "common/CmCommon.h"
#include "common/CmDynArray.h"
#include "engine/runtime/CmClient.h"
#include "engine/runtime/CmEnvironment.h"
#include "engine/runtime/CmKeys.h"
#include "engine/screens/CmTermWriter.h"
#include "engine/screens/CmTextLayout.h"
#include "platform/window/Window.h"
#include "platform/window/Reentry.h"

namespace {

constexpr WCHAR kItemMark = 0x0001;
constexpr WCHAR kValueMark = 0x0002;
constexpr WCHAR kSubMark = 0x0003;
constexpr WCHAR kPartMark = 0x0004;
constexpr DWORD kWakeAll = 0x3F;
constexpr DWORD kWaitMs = 333;
constexpr int kPumpMax = 50;

}  // namespace

// ---- The modal wait ---------------------------------------------------------------------------

int PumpPendingMessages() {
  vx::reentry::CallUnderWay waiting;  // a wait inside a call: its pumps are nested ones
  MSG msg;
  for (int i = 0; i < kPumpMax; ++i) {
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) break;
    if (msg.message == WM_QUIT) return 0;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, kWakeAll);
  return 1;
}

void ModalWait(CmEnvironment& env, const bool& done, bool endOnStop, const std::function<void(bool)>& refresh) {
  vx::reentry::CallUnderWay waiting;  // its sleeps too are where the user and the host go on
  auto over = [&] { return done || !env.m_bAppActive || (endOnStop && env.m_bStop); };
  // What the list or box was shown over stays while it waits: actions that
  // change the form wait for the main loop's own step (CmClient::ShownWaits).
  const CmForms* shownOver = env.m_pForms.get();
  struct FormKept {
    const CmEnvironment& env;
    const CmForms* form;
    ~FormKept() { VX_INVARIANT(env.m_pForms.get() == form); }
  } formKept{env, shownOver};
  CmScriptHost::EngineWait engineWait(env.m_ScriptHost);
  while (!over()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kWaitMs, kWakeAll);
    // A quit message ends the session: the wait must not hold it up.
    if (!PumpPendingMessages()) break;
    if (over()) break;
    // Past the guard: a box shown by a notice (a System event, a hosted
    // object's event) waits inside the run of the queue, and its answer is
    // itself a queued notice. Each entry leaves the queue before it runs.
    env.m_ScriptHost.ProcessSystemMessages(false);
    if (env.m_pClient) env.m_pClient->Run(true);
    if (over()) break;
    // Taken after the redraw, which may mark the end record again.
    if (env.ScreenState().Pending(kRefreshEnd)) {
      refresh(true);
      env.ScreenState().EndRecordDrawn();
    }
  }
}

LONG ModeAfter(LONG shownOver) {
  switch (shownOver) {
    case ScreenWire::kModeList:
    case ScreenWire::kModeInput:
    case ScreenWire::kModeMessageBox:
      return shownOver;
    default:
      return ScreenWire::kModeForm;
  }
}

void ReportCut(CmEnvironment& env, const WCHAR* source, const WCHAR* whole, const WCHAR* parts, int kept) {
  CstrBuf text;
  text.Format(u"%s has more than %d %s: only the first %d are shown", whole, kept, parts, kept);
  CmErrorInfo record;
  record.source.SetText(source);
  record.description.SetFromBuf(text);
  env.QueueError(record);
}

bool FunctionKeyAction(const CmEnvironment& env, LONG key, CstrBuf& action) {
  action.Empty();
  if (key < vxkey::kF1 || key > vxkey::kF24) return false;
  CstrBuf name;
  name.Format(u"F%d", static_cast<int>(key - vxkey::kF1 + 1));
  CmDynArray& dyn = CmDynArray::Shared();
  const int at = dyn.Locate(name.GetText(), env.m_strFunctionKeys.GetText(), 1, 0, true, false);
  if (at < 1) return false;
  action.SetText(dyn.Extract(env.m_strFunctionKeys.GetText(), 2, at, 0));
  return action.NotEmpty();
}

BYTE CmEnvironment::ShownCounter() const {
  switch (m_nDisplayMode) {
    case CmMenu::kDisplayMode:
      return m_Menu.Sequence();
    case CmInputBox::kDisplayMode:
      return m_InputBox.Sequence();
    case CmMsgBox::kDisplayMode:
      return m_MsgBox.Sequence();
    default:
      return 0;
  }
}

bool CmEnvironment::ShownIs(bool answered) const {
  switch (m_nDisplayMode) {
    case CmMenu::kDisplayMode:
      return m_Menu.Shown() && m_Menu.Done() == answered;
    case CmInputBox::kDisplayMode:
      return m_InputBox.Shown() && m_InputBox.Done() == answered;
    case CmMsgBox::kDisplayMode:
      return m_MsgBox.Busy() && m_MsgBox.Done() == answered;
    default:
      return false;
  }
}

void CmEnvironment::RefreshShown() {
  switch (m_nDisplayMode) {
    case CmMenu::kDisplayMode:
      m_Menu.Refresh(true, false);
      break;
    case CmInputBox::kDisplayMode:
      m_InputBox.Refresh(true);
      break;
    case CmMsgBox::kDisplayMode:
      m_MsgBox.Refresh(true, false);
      break;
    default:
      break;
  }
}

// ---- The pick list ----------------------------------------------------------------------------

CmMenu::CmMenu(CmEnvironment* env) : m_pEnv(env), m_pListData(std::make_unique<CmPromptListData>(this, nullptr)) {}

CmMenu::~CmMenu() = default;

bool CmMenu::GetColumn(int index, CmListColumn*& column) {
  column = index >= 0 && index < GetColumnCount() ? m_Columns[static_cast<size_t>(index)].get() : nullptr;
  return column != nullptr;
}

bool CmMenu::GetRow(int index, CmListItem*& row) {
  row = index >= 0 && index < GetRowCount() ? m_Items[static_cast<size_t>(index)].get() : nullptr;
  return row != nullptr;
}

bool CmMenu::IsTerminal() const {
  return IsTerminalClient(m_pEnv->m_nClientKind);
}

void CmMenu::Yield(int counter) {
  if (counter > 0 && counter % kYieldEvery == 0) PumpPendingMessages();
}

void CmMenu::Reset() {
  m_bRowsCut = false;
  m_bColumnsCut = false;
  m_nLastSelection = -1;
  m_nLastTop = 0;
  m_nOffset = 0;
  m_nTopRow = 0;
  m_nSelection = 0;
  m_Columns.clear();
  m_Items.clear();
}

void CmMenu::Load(const WCHAR* listText) {
  Reset();
  std::u16string text(listText ? listText : u"");
  const size_t part = text.find(kPartMark);
  std::u16string items = text.substr(0, part);
  std::u16string columns = part == std::u16string::npos ? std::u16string() : text.substr(part + 1);
  for (WCHAR& c : items)
    if (c == u'|') c = kValueMark;
  int values = 0;
  if (!items.empty()) {
    int n = 0;
    for (const std::u16string& entry : CmDynArray::SplitList(items, kItemMark)) {
      // The client's list block carries no more rows than a list holds.
      if (n == kMaxItems) {
        m_bRowsCut = true;
        break;
      }
      auto item = std::make_unique<CmListItem>();
      const size_t mark = entry.find(kValueMark);
      item->value.SetText(entry.substr(0, mark).c_str());
      item->text.SetText(mark == std::u16string::npos ? u"" : entry.substr(mark + 1).c_str());
      if (n == 0) values = 1 + static_cast<int>(std::count(entry.begin(), entry.end(), kValueMark));
      m_Items.push_back(std::move(item));
      Yield(++n);
    }
  }
  if (!columns.empty())
    for (const std::u16string& record : CmDynArray::SplitList(columns, kItemMark)) {
      auto column = std::make_unique<CmListColumn>();
      column->Parse(record.c_str(), kValueMark);
      m_Columns.push_back(std::move(column));
    }
  const int wanted = std::max(1, values - 1);
  while (static_cast<int>(m_Columns.size()) < wanted) m_Columns.push_back(std::make_unique<CmListColumn>());
  // Nor more columns: a list record of more is one the client cannot read.
  if (static_cast<int>(m_Columns.size()) > kMaxColumns) {
    m_Columns.resize(kMaxColumns);
    m_bColumnsCut = true;
  }
  m_nVisibleRows = 0;
  if (IsTerminal() && m_pEnv->m_pForms) {
    CmFormScreen& screen = m_pEnv->m_pForms->Screen();
    m_pListData->SetTextLayout(&screen.GetTextLayout());
    m_pListData->LayoutColumns(screen.GetTerminalWidth());
    m_nVisibleRows = std::max<LONG>(m_pEnv->m_nScreenHeight - 1, 0);
  }
}

void CmMenu::ShowList(const WCHAR* listText, bool force) {
  CmEnvironment& env = *m_pEnv;
  // Before anything of the shown list is touched: its rows, type-ahead and
  // sequence are the ones its answer needs.
  m_bSkipped = m_bShown;
  if (m_bSkipped) return;
  m_nSequence = NextCounter(m_nSequence);
  m_strResult.Empty();
  m_bCancelled = false;
  m_bInterrupted = false;
  if (!env.m_bAppActive || env.m_bStop || !env.m_bAppInitialised || !env.m_bClientActive) return;
  LONG shownOver = ScreenWire::kModeForm;
  // Busy from the load on: the load yields to the pump, and a list asked
  // there (a notice's) would reset the rows being read. Free again however
  // the show ends, also with no list shown (none or one entry).
  m_bShown = true;
  struct ShownScope {
    CmMenu& menu;
    ~ShownScope() {
      menu.m_bShown = false;
      menu.m_bSkipped = false;
    }
  } shownScope{*this};
  try {
    Load(listText);
    if (m_Items.empty() && !force) {
      env.ShowMessage(u"No list data was specified!");
      return;
    }
    if (m_Items.size() == 1 && !force) {
      TakeSelection();
      return;
    }
    if (m_bRowsCut) ReportCut(env, u"CmMenu::ShowList", u"The list", u"entries", kMaxItems);
    if (m_bColumnsCut) ReportCut(env, u"CmMenu::ShowList", u"The list", u"columns", kMaxColumns);
    shownOver = env.m_nDisplayMode;
    env.m_nDisplayMode = kDisplayMode;
    if (env.m_pClient) env.m_pClient->SendScreen();
    CmHeldInput formsInput(env);
    // Cleared before the first run of the loop, so a choice already queued
    // ends the list instead of being forgotten.
    m_bDone = false;
    Refresh(true, false);
    if (env.m_pClient) env.m_pClient->Run(true);
    ModalWait(env, m_bDone, true, [this](bool full) { Refresh(full, false); });
    // What arrived while the wait ended (a stray tap, the row reported as the
    // list closed) never moves the row the user answered on.
    VX_INVARIANT(!m_bDone || m_nSelection == m_nAnswered);
    // The person's answer ends the wait with done, and a wait the session's
    // end cut short keeps what was highlighted. An action an event asked for
    // (a form called, another prompt) ended it without the person: nothing
    // was chosen, and the caller (a default macro) leaves its field alone.
    m_bInterrupted = !m_bDone && env.m_bAppActive;
    if (m_bCancelled || m_bInterrupted)
      m_strResult.Empty();
    else
      TakeSelection();
  } catch (...) {
    m_strResult.Empty();
  }
  m_bDone = false;
  m_Columns.clear();
  m_Items.clear();
  env.m_nDisplayMode = ModeAfter(shownOver);
  env.ScreenState().MarkEndRecord();
}

void CmMenu::TakeSelection() {
  m_strResult.Empty();
  if (m_nSelection >= 0 && m_nSelection < GetRowCount())
    m_strResult.SetFromBuf(m_Items[static_cast<size_t>(m_nSelection)]->value);
}

void CmMenu::Refresh(bool full, bool) {
  CmEnvironment& env = *m_pEnv;
  if (env.m_nClientKind == kClientGraphic)
    SendGui(full);
  else if (IsTerminal())
    DrawText(full);
  else
    return;
  if (env.m_pClient && m_Output.GetLength() > 0) env.m_pClient->Send(m_Output);
}

void CmMenu::SendGui(bool full) {
  CbyteBuf& out = m_Output;
  if (full || m_pEnv->ScreenState().Pending(kRefreshRebuild)) {
    out.WriteRawByte(kRecordList);
    out.WriteRawByte(m_nSequence);
    out.WriteRawByte(static_cast<BYTE>(m_Columns.size()));
    for (auto& c : m_Columns) {
      CdynBuf record(kValueMark);
      c->Write(record);
      out.WriteString(record.GetText());
    }
    out.WriteShort(static_cast<SHORT>(m_Items.size()));
    int n = 0;
    for (auto& item : m_Items) {
      out.WriteString(item->text.GetText());
      Yield(++n);
    }
  }
  out.WriteRawByte(kRecordMode);
  out.WriteRawByte(kDisplayMode);
  out.WriteShort(static_cast<SHORT>(m_nSelection));
}

void CmMenu::ItemLine(int item, CstrBuf& out) {
  CstrBuf line;
  if (item >= 0 && item < GetRowCount()) m_pListData->FormatRow(item, line);
  CmFormScreen& screen = m_pEnv->m_pForms->Screen();
  CmTextLayout& layout = screen.GetTextLayout();
  out.Empty();
  layout.SetText(line.NotEmpty() ? line.GetText() : u" ");
  layout.PadToWidth(out, m_nOffset, screen.GetTerminalWidth(), CmTextLayout::kAlignLeft, u' ');
}

void CmMenu::DrawText(bool full) {
  CmEnvironment& env = *m_pEnv;
  if (!env.m_pForms) return;
  CmFormScreen& screen = env.m_pForms->Screen();
  m_pListData->SetTextLayout(&screen.GetTextLayout());
  CmTermWriter writer(&screen, &m_Output);
  CstrBuf line;
  if (full || m_nTopRow != m_nLastTop) {
    writer.ClearScreen();
    CstrBuf heading;
    m_pListData->FormatHeader(heading);
    CmTextLayout& layout = screen.GetTextLayout();
    layout.SetText(heading.NotEmpty() ? heading.GetText() : u" ");
    layout.PadToWidth(line, m_nOffset, screen.GetTerminalWidth(), CmTextLayout::kAlignLeft, u' ');
    writer.UnderlineOn();
    writer.WriteAt(0, 0, line.GetText(), false, false);
    writer.UnderlineOff();
    for (int j = 1; j <= m_nVisibleRows; ++j) {
      const int item = m_nTopRow + j - 1;
      ItemLine(item, line);
      writer.WriteAt(0, j, line.GetText(), item == m_nSelection, false);
    }
  } else {
    if (m_nLastSelection >= 0 && m_nLastSelection != m_nSelection) {
      ItemLine(m_nLastSelection, line);
      writer.WriteAt(0, m_nLastSelection - m_nLastTop + 1, line.GetText(), false, false);
    }
    ItemLine(m_nSelection, line);
    writer.WriteAt(0, m_nSelection - m_nTopRow + 1, line.GetText(), true, false);
  }
  writer.WriteAt(0, m_nSelection - m_nTopRow + 1, u"", true, false);
  m_nLastSelection = m_nSelection;
  m_nLastTop = m_nTopRow;
}

// ---- Movement ---------------------------------------------------------------------------------

void CmMenu::Step(bool forward) {
  const int count = GetRowCount();
  const int old = m_nSelection;
  if (forward) {
    m_nSelection = old + 1;
    if (m_nSelection < count) {
      if (m_nSelection - m_nTopRow >= m_nVisibleRows) ++m_nTopRow;
    } else if (m_bWrap) {
      m_nSelection = 0;
      m_nTopRow = 0;
    } else {
      m_nSelection = std::max(count - 1, 0);
    }
  } else {
    m_nSelection = old - 1;
    if (m_nSelection >= 0) {
      if (m_nTopRow >= old) --m_nTopRow;
    } else if (m_bWrap) {
      m_nSelection = std::max(count - 1, 0);
      m_nTopRow = std::max(count - m_nVisibleRows, 0);
    } else {
      m_nSelection = 0;
      m_nTopRow = 0;
    }
  }
  m_nTopRow = std::max(std::min(m_nTopRow, std::max(count - m_nVisibleRows, 0)), 0);
  m_strResult.Empty();
}

void CmMenu::NextItem() {
  Step(true);
  Refresh(false, false);
}

void CmMenu::PrevItem() {
  Step(false);
  Refresh(false, false);
}

void CmMenu::MoveTo(int index, int top) {
  const int count = GetRowCount();
  if (index > count - 1) index = count - 1;
  if (index < 0) index = 0;
  // Towards the target one step at a time; no more steps than there are items.
  for (int guard = 0; m_nSelection != index && guard <= count; ++guard) Step(index > m_nSelection);
  if (top != -1) m_nTopRow = top;
}

void CmMenu::SelectIndex(int index, int top) {
  MoveTo(index, top);
  Refresh(false, false);
}

void CmMenu::PageDown() {
  const int count = GetRowCount();
  int target = m_nVisibleRows + std::max(m_nSelection, 0) - 1;
  if (target >= count) target = std::max(count - 1, 0);
  SelectIndex(target, -1);
  m_strResult.Empty();
}

void CmMenu::PageUp() {
  SelectIndex(std::max(std::max(m_nSelection, 0) - m_nVisibleRows + 1, 0), -1);
  m_strResult.Empty();
}

void CmMenu::ScrollLeft() {
  if (m_nOffset > 0) --m_nOffset;
  Refresh(true, false);
}

void CmMenu::ScrollRight() {
  const int columns = m_pEnv->m_pForms ? m_pEnv->m_pForms->Screen().GetTerminalWidth() : 0;
  // The laid-out line, not the terminal it is laid out for, bounds the scroll.
  if (m_nOffset < m_pListData->GetUsedWidth() - columns) ++m_nOffset;
  Refresh(true, false);
}

// ---- Input ------------------------------------------------------------------------------------

void CmMenu::FunctionKey(LONG key) {
  CstrBuf action;
  if (!FunctionKeyAction(*m_pEnv, key, action)) return;
  if (action.Equals(u"Exit", false)) {
    End(true);
  } else if (action.Equals(u"Show Menu", false)) {
    m_pEnv->ToggleMenuStrip();
  }
}

void CmMenu::End(bool cancelled) {
  if (cancelled) m_bCancelled = true;
  m_bDone = true;
  m_nAnswered = m_nSelection;
}

void CmMenu::ProcessKey(LONG key, bool shift) {
  if (m_bDone) return;  // answered: the key is not the list's any more
  switch (key) {
    case vxkey::kCancel:
      End(true);
      break;
    case vxkey::kTab:
      if (shift)
        PrevItem();
      else
        NextItem();
      break;
    case vxkey::kDown:
      NextItem();
      break;
    case vxkey::kClear:
      m_strResult.Empty();
      break;
    case vxkey::kPageUp:
      PageUp();
      break;
    case vxkey::kPageDown:
      PageDown();
      break;
    case vxkey::kEnd:
      SelectIndex(GetRowCount() - 1, -1);
      m_strResult.Empty();
      break;
    case vxkey::kHome:
      SelectIndex(0, -1);
      m_strResult.Empty();
      break;
    case vxkey::kLeft:
      ScrollLeft();
      break;
    case vxkey::kUp:
      PrevItem();
      break;
    case vxkey::kRight:
      ScrollRight();
      break;
    case vxkey::kPrint:
      Refresh(true, false);
      break;
    default:
      FunctionKey(key);
      break;
  }
}

void CmMenu::ProcessChar(WCHAR c) {
  if (m_bDone) return;
  switch (c) {
    case 8:
      m_strResult.DropLast();
      TypeAheadWith(0);
      break;
    case 9:
    case 13:
      End(false);
      break;
    case 27:
      End(true);
      break;
    default:
      if (c >= 32) TypeAheadWith(c);
      break;
  }
}

void CmMenu::ClickRow(LONG row) {
  if (m_bDone) return;
  m_strResult.Empty();
  SelectIndex(static_cast<int>(row), -1);
}

void CmMenu::Choose(LONG row, LONG key) {
  // A list already answered takes no second choice: a client's answer sent
  // again (the user pressed twice) must neither move what was chosen nor
  // have the whole list sent once more.
  if (m_bDone) return;
  const bool ends = key == 9 || key == 13 || key == 27;
  // A choice that ends the list is not drawn: the client shows the row it chose.
  if (row >= 0 && row < GetRowCount()) {
    if (ends)
      MoveTo(static_cast<int>(row), -1);
    else
      SelectIndex(static_cast<int>(row), -1);
  }
  if (ends)
    ProcessChar(static_cast<WCHAR>(key));
  else if (key != 0)
    ProcessKey(key + vxkey::kBase, false);
}

void CmMenu::FirstColumn(const CmListItem& item, CstrBuf& out) {
  out.SetFromBuf(item.text);
  out.TruncateAt(kValueMark);
  out.TruncateAt(kSubMark);
}

int CmMenu::Find(CstrBuf& text) {
  const int n = text.GetLength();
  CstrBuf first;
  for (int pass = 1; pass <= 2; ++pass) {
    for (int i = 0; i < GetRowCount(); ++i) {
      Yield(i);
      FirstColumn(*m_Items[static_cast<size_t>(i)], first);
      if (pass == 2 && first.GetLength() > n) first.Mid(0, n);
      if (first.Equals(text.GetText(), false)) return i;
    }
  }
  return -1;
}

void CmMenu::TypeAheadWith(WCHAR c) {
  if (c != 0) m_strResult.AppendChar(c);
  if (m_strResult.IsEmpty()) return;
  int found = Find(m_strResult);
  if (found < 0 && c > 0) {
    m_strResult.Empty();
    m_strResult.AppendChar(c);
    found = Find(m_strResult);
  }
  if (found < 0) {
    m_strResult.Empty();
    return;
  }
  // A move empties the text; staying on the same item keeps it growing.
  SelectIndex(found, -1);
}
