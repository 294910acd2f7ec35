#include "engine/runtime/CmMsgBox.h"

#include "common/Check.h"
#include "common/CmCommon.h"
#include "common/CmDynArray.h"
#include "common/CmUtil.h"
#include "engine/runtime/CmClient.h"
#include "engine/runtime/CmEnvironment.h"
#include "engine/runtime/CmKeys.h"
#include "engine/screens/CmTermWriter.h"
#include "engine/screens/CmTextLayout.h"
#include "platform/window/Reentry.h"

namespace {

constexpr WCHAR kLineMark = 0x0001;

struct ButtonDef {
  const WCHAR* caption;
  const WCHAR* value;
};
// The button sets 0 to 5, in the order they are shown.
const std::vector<ButtonDef>& ButtonsOfSet(int set) {
  static const std::vector<ButtonDef> kSets[] = {
      {{u"OK", u"1"}},
      {{u"OK", u"1"}, {u"Cancel", u"2"}},
      {{u"Abort", u"3"}, {u"Retry", u"4"}, {u"Ignore", u"5"}},
      {{u"Yes", u"6"}, {u"No", u"7"}, {u"Cancel", u"2"}},
      {{u"Yes", u"6"}, {u"No", u"7"}},
      {{u"Retry", u"4"}, {u"Cancel", u"2"}},
  };
  return kSets[set >= 0 && set <= 5 ? set : 0];
}

bool IsTerminal(const CmEnvironment& env) { return IsTerminalClient(env.m_nClientKind); }

// Sends what a refresh wrote (graphic record or terminal text) to the client.
void SendOutput(CmEnvironment& env, CbyteBuf& out) {
  if (env.m_pClient && out.GetLength() > 0) env.m_pClient->Send(out);
}

}  // namespace

// ---- Message box ------------------------------------------------------------------------------

void CmMsgBox::Title() {
  m_nLastButton = -1;
  m_nIcon = 0;
  m_nSelected = 0;
  m_nResult = 0;
  m_strTitle.SetText(g_Common.TranslateText(u"Vexlo Message"));
  m_strText.Empty();
  m_Buttons.clear();
  m_strResult.Empty();
}

void CmMsgBox::Show(const WCHAR* text, LONG buttonType, LONG defaultButton, const WCHAR* custom,
                    const WCHAR* caption) {
  CmEnvironment& env = *m_pEnv;
  if (!CanShow()) {
    // Nothing was asked: the answer to the box before is not this one's.
    m_strResult.Empty();
    m_nResult = 0;
    return;
  }
  m_bBusy = true;
  try {
    Title();
    m_nSequence = NextCounter(m_nSequence);
    m_nPrevMode = env.m_nDisplayMode;
    m_nButtonSet = static_cast<int>(buttonType & 7);
    m_nIcon = static_cast<DWORD>(buttonType) & ~7u;
    m_nSelected = static_cast<int>(defaultButton) - 1;
    if (caption && *caption) m_strTitle.SetText(caption);
    m_strText.SetText(text ? text : u"");
    if (IsTerminal(env)) {
      m_strText.ReplaceCharWith(u'\n', kLineMark);
      // Lines are broken only for a box of a known width.
      if (!m_strText.HasChar(kLineMark) && m_nWidth > 0 && env.m_pForms) {
        CmTextLayout& layout = env.m_pForms->Screen().GetTextLayout();
        POINT caret{0, 0};
        if (layout.SetText(m_strText.GetText())) layout.FormatRuns(m_strText, 0, m_nWidth, 0, caret);
      }
    }
    SetButtons(custom);
    if (m_bCut) ReportCut(env, u"CmMsgBox::Show", u"The box", u"buttons", kMaxButtons);
    if (m_nSelected < 0) m_nSelected = 0;
    if (m_nSelected >= static_cast<int>(m_Buttons.size())) m_nSelected = static_cast<int>(m_Buttons.size()) - 1;
    if (m_nSelected < 0) m_nSelected = 0;
    env.m_nDisplayMode = kDisplayMode;
    if (m_nPrevMode == ScreenWire::kModeForm && env.m_pClient) env.m_pClient->SendScreen();
    CmHeldInput formsInput(env);
    // Cleared before the first run of the loop, so an answer that is already
    // queued ends the box instead of being forgotten.
    m_bDone = false;
    Refresh(true, false);
    if (env.m_pClient) env.m_pClient->Run(true);
    ModalWait(env, m_bDone, false, [this](bool full) { Refresh(full, false); });
    // Whatever arrived while the wait ended chose no other button.
    VX_INVARIANT(!m_bDone || m_nSelected == m_nAnswered);
    m_bDone = false;
    TakeResult();
  } catch (...) {
    // The box ends with what it has; busy comes down below.
    vx::LogCaught(u"CmMsgBox::Show");
  }
  m_Buttons.clear();
  env.m_nDisplayMode = m_nPrevMode;
  env.ScreenState().MarkEndRecord();
  m_bBusy = false;
}

void CmMsgBox::ShowSuspension(const WCHAR* text) {
  if (!CanShow()) return;
  m_bSuspension = true;
  Show(text, 0, 1, nullptr, nullptr);
  m_bSuspension = false;
}

bool CmMsgBox::CanShow() const {
  const CmEnvironment& env = *m_pEnv;
  return env.m_bAppActive && env.m_bAppInitialised && env.m_bClientActive && !m_bBusy;
}

void CmMsgBox::SetButtons(const WCHAR* custom) {
  m_Buttons.clear();
  m_bCut = false;
  std::u16string list(custom ? custom : u"");
  if (!list.empty()) {
    m_nButtonSet = kCustomSet;
    // Every ']' ends a caption; the caption is what follows the last '[' before it.
    size_t start = 0;
    for (size_t end = list.find(u']'); end != std::u16string::npos; end = list.find(u']', start)) {
      if (m_Buttons.size() == kMaxButtons) {
        m_bCut = true;
        break;
      }
      std::u16string part = list.substr(start, end - start);
      size_t open = part.rfind(u'[');
      auto b = std::make_unique<CmMsgButton>();
      std::u16string captionText = open == std::u16string::npos ? part : part.substr(open + 1);
      b->caption.SetText(captionText.c_str());
      b->value.SetText(captionText.c_str());
      m_Buttons.push_back(std::move(b));
      start = end + 1;
    }
  } else {
    if (m_nButtonSet > 5) m_nButtonSet = 0;
    for (const ButtonDef& d : ButtonsOfSet(m_nButtonSet)) {
      auto b = std::make_unique<CmMsgButton>();
      b->caption.SetText(g_Common.TranslateText(d.caption));
      b->value.SetText(d.value);
      m_Buttons.push_back(std::move(b));
    }
  }
  int position = 0;
  for (auto& b : m_Buttons) {
    b->column = position;
    position += CmTextLayout::StringWidth(b->caption.GetText()) + 3;
  }
  int offset = (m_nWidth - position + 1) / 2;
  if (offset < 0) offset = 0;
  m_nOffset = offset;
  for (auto& b : m_Buttons) b->column += offset;
}

void CmMsgBox::TakeResult() {
  m_strResult.Empty();
  m_nResult = 0;
  if (m_nSelected < 0 || m_nSelected >= static_cast<int>(m_Buttons.size())) return;
  m_strResult.SetFromBuf(m_Buttons[static_cast<size_t>(m_nSelected)]->value);
  if (CmUtil::IsIntegerText(m_strResult.GetText())) m_nResult = m_strResult.ToLong();
}

void CmMsgBox::Refresh(bool full, bool) {
  CmEnvironment& env = *m_pEnv;
  if (env.m_nClientKind == kClientGraphic)
    SendGui(full);
  else if (IsTerminal(env))
    DrawText(full);
  else
    return;
  SendOutput(env, m_Output);
}

void CmMsgBox::SendGui(bool full) {
  CbyteBuf& out = m_Output;
  if (full || m_pEnv->ScreenState().Pending(kRefreshRebuild)) {
    out.WriteRawByte(kRecordBox);
    out.WriteRawByte(m_nSequence);
    out.WriteString(m_strTitle.GetText());
    out.WriteString(m_strText.GetText());
    out.WriteRawByte(static_cast<BYTE>(m_nIcon & 0xFF));
    out.WriteRawByte(static_cast<BYTE>(m_nButtonSet));
    if (m_nButtonSet == kCustomSet) {
      out.WriteRawByte(static_cast<BYTE>(m_Buttons.size()));
      for (auto& b : m_Buttons) out.WriteString(b->caption.GetText());
    }
  }
  out.WriteRawByte(kRecordMode);
  out.WriteRawByte(kDisplayMode);
  out.WriteRawByte(static_cast<BYTE>(m_nSelected));
}

void CmMsgBox::DrawButton(int index, bool selected) {
  if (index < 0 || index >= static_cast<int>(m_Buttons.size()) || !m_pEnv->m_pForms) return;
  CmTermWriter writer(&m_pEnv->m_pForms->Screen(), &m_Output);
  const CmMsgButton& b = *m_Buttons[static_cast<size_t>(index)];
  writer.WriteAt(b.column, m_nButtonRow, u"[", false, false);
  writer.WriteText(b.caption.GetText(), selected, false);
  writer.WriteText(u"]", false, false);
}

void CmMsgBox::DrawText(bool full) {
  CmEnvironment& env = *m_pEnv;
  if (!env.m_pForms) return;
  CmTermWriter writer(&env.m_pForms->Screen(), &m_Output);
  if (full || env.ScreenState().Pending(kRefreshEnd | kRefreshRebuild)) {
    writer.ClearScreen();
    writer.Bell(1);
    int row = 0;
    for (const std::u16string& line : CmDynArray::SplitList(m_strText.GetText(), kLineMark))
      writer.WriteAt(0, row++, line.c_str(), false, false);
    m_nButtonRow = row + 1;
    for (int i = 0; i < static_cast<int>(m_Buttons.size()); ++i) DrawButton(i, i == m_nSelected);
  } else {
    if (m_nLastButton >= 0 && m_nLastButton != m_nSelected) DrawButton(m_nLastButton, false);
    DrawButton(m_nSelected, true);
  }
  if (m_nSelected >= 0 && m_nSelected < static_cast<int>(m_Buttons.size()))
    writer.WriteAt(m_Buttons[static_cast<size_t>(m_nSelected)]->column + 1, m_nButtonRow, u"", true, false);
  m_nLastButton = m_nSelected;
}

void CmMsgBox::Move(int step) {
  const int count = static_cast<int>(m_Buttons.size());
  if (count > 0) m_nSelected = (m_nSelected + step + count) % count;
  m_strResult.Empty();
  Refresh(false, false);
}

void CmMsgBox::End() {
  m_bDone = true;
  m_nAnswered = m_nSelected;
}

void CmMsgBox::ProcessKey(LONG key, bool shift) {
  if (m_bDone) return;  // answered: a key behind the answer is not the box's
  switch (key) {
    case vxkey::kCancel:
      End();
      break;
    case vxkey::kTab:
      Move(shift ? -1 : 1);
      break;
    case vxkey::kLeft:
      Move(-1);
      break;
    case vxkey::kRight:
      Move(1);
      break;
    case vxkey::kPrint:
      Refresh(true, false);
      break;
    default:
      Refresh(false, false);
      break;
  }
}

void CmMsgBox::ProcessChar(WCHAR c) {
  if (c == 13 && !m_bDone) End();
}

void CmMsgBox::Click(LONG index) {
  // A button the box does not have answers nothing; an answered box takes no second.
  if (m_bDone || index < 0 || index >= static_cast<LONG>(m_Buttons.size())) return;
  m_nSelected = static_cast<int>(index);
  Refresh(false, false);
  End();
}

void CmMsgBox::Answer(LONG button, LONG key) {
  // The first answer stands: a second one (Yes, then No) changes nothing.
  if (m_bDone) return;
  // A box without buttons is shown by the graphic client with a stand-in OK,
  // whose index the box has not got: the selection stays, but its key still
  // acts, or such a box could never end.
  if (button >= 0 && button < static_cast<LONG>(m_Buttons.size())) m_nSelected = static_cast<int>(button);
  ProcessKey(key, false);
}

// ---- Input box ---------------------------------------------------------------------------------

std::unique_ptr<CmInputBox::State> CmInputBox::TakeState() {
  auto state = std::make_unique<State>();
  state->sequence = m_nSequence;
  state->column = m_nColumn;
  state->row = m_nRow;
  state->maxLength = m_nMaxLength;
  state->drawnLength = m_nDrawnLength;
  state->erase = m_bErase;
  state->done = m_bDone;
  state->shown = m_bShown;
  state->answer.SetFromBuf(m_strAnswer);
  state->answered.SetFromBuf(m_strAnswered);
  state->question.AssignBuf(m_Question);
  return state;
}

void CmInputBox::PutState(State& state) {
  m_nSequence = state.sequence;
  m_nColumn = state.column;
  m_nRow = state.row;
  m_nMaxLength = state.maxLength;
  m_nDrawnLength = state.drawnLength;
  m_bErase = state.erase;
  m_bDone = state.done;
  m_bShown = state.shown;
  m_strAnswer.SetFromBuf(state.answer);
  m_strAnswered.SetFromBuf(state.answered);
  m_Question.AssignBuf(state.question);
}

void CmInputBox::Show(LONG column, LONG row, LONG maxLength, CstrBuf* answer) {
  // The box under this one (its wait ran the event that asks) is put aside
  // whole: one state for both gave it this one's place and answer.
  std::unique_ptr<State> under = m_bShown ? TakeState() : nullptr;
  ShowOne(column, row, maxLength);
  if (answer) answer->SetFromBuf(m_strAnswer);
  if (under) PutState(*under);
}

void CmInputBox::ShowOne(LONG column, LONG row, LONG maxLength) {
  CmEnvironment& env = *m_pEnv;
  m_nIssued = NextCounter(m_nIssued);
  m_nSequence = m_nIssued;
  m_strAnswer.Empty();
  m_Question.Empty();
  m_bDone = false;
  // The script places the box in its own units, the client in its own.
  m_nColumn = env.PutScaledX(column);
  m_nRow = env.PutScaledY(row);
  m_bErase = false;
  m_nMaxLength = maxLength < 0 ? 0 : maxLength;
  m_nDrawnLength = 0;
  if (!env.m_bAppActive || !env.m_bAppInitialised || env.m_bStop || !env.m_bClientActive) return;
  LONG shownOver = ScreenWire::kModeForm;
  try {
    // What the script wrote to the Screen object just before asking is the
    // question: it goes out with the box. Sent with the screen instead, it
    // would be dropped when that screen is a form's first (as in the form's
    // Load event), whose refresh empties the Screen object's output.
    env.ScreenState().TakeScreenOutput(m_Question);
    shownOver = env.m_nDisplayMode;
    env.m_nDisplayMode = kDisplayMode;
    if (env.m_pClient) env.m_pClient->SendScreen();
    CmHeldInput formsInput(env);
    m_bDone = false;
    m_bShown = true;
    m_Output.AddBuf(m_Question);
    Refresh(false);
    if (env.m_pClient) env.m_pClient->Run(true);
    ModalWait(env, m_bDone, true, [this](bool full) { Refresh(full); });
    // What arrived while the wait ended replaced no answer given.
    VX_INVARIANT(!m_bDone || m_strAnswer.Equals(m_strAnswered.GetText(), true));
  } catch (...) {
    // The box ends with the answer it has.
    vx::LogCaught(u"CmInputBox::Show");
  }
  m_bShown = false;
  m_bDone = false;
  env.m_nDisplayMode = ModeAfter(shownOver);
  env.ScreenState().MarkEndRecord();
}

void CmInputBox::Refresh(bool full) {
  CmEnvironment& env = *m_pEnv;
  if (env.m_nClientKind == kClientGraphic)
    SendGui();
  else if (IsTerminal(env))
    DrawText(full);
  else
    return;
  SendOutput(env, m_Output);
}

void CmInputBox::SendGui() {
  m_Output.WriteRawByte(kRecordMode);
  m_Output.WriteRawByte(kDisplayMode);
  m_Output.WriteRawByte(m_nSequence);
  m_Output.WriteShort(static_cast<SHORT>(m_nColumn));
  m_Output.WriteShort(static_cast<SHORT>(m_nRow));
  m_Output.WriteShort(static_cast<SHORT>(m_nMaxLength));
  m_Output.WriteString(m_strAnswer.GetText());
}

void CmInputBox::DrawText(bool full) {
  CmEnvironment& env = *m_pEnv;
  if (!env.m_pForms) return;
  CmTermWriter writer(&env.m_pForms->Screen(), &m_Output);
  if (full && m_bShown) {
    // The box sits on the form: what covered it (a box over this one) is
    // cleared by drawing the form whole, then the question asked with it.
    writer.ClearScreen();
    env.m_pForms->DrawPrompts(writer, true);
    m_Output.AddBuf(m_Question);
    m_bErase = false;
  }
  const int column = static_cast<int>(m_nColumn), row = static_cast<int>(m_nRow);
  if (m_bErase) {
    // The old, longer text is blanked out first.
    CstrBuf padded(m_strAnswer);
    for (int i = CmTextLayout::StringWidth(m_strAnswer.GetText()); i < m_nDrawnLength; ++i) padded.AppendChar(u' ');
    writer.WriteAt(column, row, padded.GetText(), false, false);
  }
  writer.WriteAt(column, row, m_strAnswer.GetText(), false, false);
  // In cells, as it is blanked: a wide character takes two.
  m_nDrawnLength = CmTextLayout::StringWidth(m_strAnswer.GetText());
  m_bErase = false;
}

void CmInputBox::Finish(const WCHAR* answer) {
  if (m_bDone) return;
  if (answer) m_strAnswer.SetText(answer);
  m_bDone = true;
  m_strAnswered.SetFromBuf(m_strAnswer);
}

void CmInputBox::ProcessKey(LONG key, bool shift) {
  if (m_bDone) return;  // answered: the key is not the box's any more
  switch (key) {
    case vxkey::kCancel:
      Finish(nullptr);
      return;
    case vxkey::kTab:
      Finish(shift ? u"BACKTAB" : u"TAB");
      return;
    case vxkey::kPageUp:
      Finish(u"PU");
      return;
    case vxkey::kPageDown:
      Finish(u"PD");
      return;
    case vxkey::kEnd:
      Finish(u"E");
      return;
    case vxkey::kHome:
      Finish(u"H");
      return;
    case vxkey::kLeft:
      Finish(u"L");
      return;
    case vxkey::kUp:
      Finish(u"U");
      return;
    case vxkey::kRight:
      Finish(u"R");
      return;
    case vxkey::kDown:
      Finish(u"D");
      return;
    case vxkey::kClear:
      m_strAnswer.Empty();
      m_bErase = true;
      Refresh(false);
      return;
    default:
      break;
  }
  if (key >= vxkey::kF1 && key <= vxkey::kF24) {
    CstrBuf name;
    name.Format(u"F%d", static_cast<int>(key - vxkey::kF1 + 1));
    Finish(name.GetText());
    return;
  }
  Refresh(false);
}

void CmInputBox::AddChar(WCHAR c) { m_strAnswer.AppendChar(c); }

void CmInputBox::Backspace() {
  m_strAnswer.DropLast();
  m_bErase = true;
  Refresh(false);
}

void CmInputBox::ProcessChar(WCHAR c) {
  if (m_bDone) return;
  if (c == 8) {
    Backspace();
    return;
  }
  if (c == 13) {
    Finish(nullptr);
    return;
  }
  if (c == 27) {
    Finish(u"ESC");
    return;
  }
  if (c >= 32) AddChar(c);
  if (m_nMaxLength > 0 && m_strAnswer.GetLength() >= m_nMaxLength) Finish(nullptr);
  Refresh(false);
}

void CmInputBox::SetAnswer(const WCHAR* text) { Finish(text ? text : u""); }
