#include "engine/runtime/CmClient.h"

#include <algorithm>

#include "common/Check.h"
#include "common/CmCommon.h"
#include "common/CmDynArray.h"
#include "engine/runtime/CmEnvironment.h"
#include "engine/runtime/CmKeys.h"
#include "engine/screens/CmPromptDataGrid.h"
#include "engine/screens/CmTermWriter.h"
#include "interfaces/ScreenWire.h"
#include "platform/kernel/Clock.h"
#include "platform/window/Reentry.h"

using namespace ScreenWire;

namespace {

// Drops the bytes before the read position of a queue. The rest moves to the
// front of the queue's own block: the decoded record holds copies, nothing
// points into the queue, and no block is allocated per record.
void DropConsumed(CbyteBuf& queue) {
  if (queue.Remaining() > 0)
    queue.SetData(queue.ReadPtr(), queue.Remaining());
  else
    queue.Empty();
}

// A row or column the client moved: a list's move is input its script hears
// of; other prompts (a grid's cell) just take the position.
void MoveRowWithEvents(CmEnvironment& env, CmPrompt& p, const CmInputRecord& rec) {
  if (!env.RowColChange(rec.prompt, rec.row, rec.column, false)) p.Select(rec.row, rec.column);
}

}  // namespace

// ---- The main loop ----------------------------------------------------------------------

CmClient::CmClient(CmEnvironment* env) : m_pEnv(env), m_IpWatch(env ? env->m_hEngineWnd : nullptr) {}

UINT CmClient::WatchDueIn() const {
  if (!m_pEnv || !m_pEnv->m_hEngineWnd || m_pEnv->m_nMainLoopDepth > 0) return 0;
  const DWORD due = m_IpWatch.NextCheckIn();
  return due > 0 ? static_cast<UINT>(due) : 1;
}

void CmClient::Run(bool force) {
  CmEnvironment& env = *m_pEnv;
  if (!force && env.m_nMainLoopDepth > 0) return;
  ++env.m_nMainLoopDepth;
  int steps = 0;
  try {
    m_IpWatch.HasChanged();
    while (steps < kMaxSteps) {
      // An answered list or box ends its wait before anything else is taken.
      if (env.ShownAnswered()) {
        DropRepeatedAnswers();
        break;
      }
      // The answer to a shown list or box comes before any action pending.
      if (env.m_ClientInput.GetLength() > 0 && ShownWaits()) {
        DispatchInput();
        steps = 1;
        continue;
      }
      if (env.m_nCommandByte) HandleCommandByte();
      if (env.m_bDisplayOnlyFocus && !ShownWaits()) env.FocusFirst();
      // Not under a shown list or box: its wait only takes input, and what it
      // was shown for (a default macro's prompt, the form a failed call left)
      // must still be there when it ends. The main loop's own step acts then.
      if (env.m_nPendingAction != kActNone && env.m_nEventDepth <= 0 && !ShownWaits()) {
        const LONG action = env.m_nPendingAction;
        const bool acted = RunPendingAction(true);
        if (env.m_nPendingAction == kActCloseForm) break;
        // An action that has to wait (a validation event runs) waits for the next step.
        if (!acted && env.m_nPendingAction == action) break;
        ++steps;
        continue;
      }
      if (!env.m_bAppActive) {
        env.m_ClientInput.Empty();
        break;
      }
      if (env.m_bSuspended) {
        // The user is told once; the box ends when collection resumes.
        if (!env.m_MsgBox.Busy())
          env.m_MsgBox.ShowSuspension(g_Common.TranslateText(u"Data collection is currently suspended, please wait..."));
        break;
      }
      // Form input waits while an event runs: the event's wait (for the
      // device's reply, on a channel of its own) must not run the next scan or
      // key inside it, where its own event is dropped as a re-entry and its
      // characters land before those of the record the event is for.
      if (env.m_nEventDepth > 0) break;
      if (env.m_ClientInput.GetLength() > 0) {
        DispatchInput();
        steps = 1;
        continue;
      }
      CmScreenState& screen = env.ScreenState();
      if (env.m_nDisplayMode != kModeForm) {
        // A client out of step gets the form and the list or box over it again;
        // other changes the list or box redraws itself.
        if ((screen.Refresh() & kRefreshResync) == kRefreshResync) {
          SendScreen();
          env.RefreshShown();
          screen.ResyncSent();
        }
        break;
      }
      if (screen.Refresh() != 0) {
        SendScreen();
      } else if (env.m_strSystemMessage.NotEmpty() && env.m_MsgBox.CanShow()) {
        // The host's message, once: taken before the box waits for its answer.
        CstrBuf text(env.m_strSystemMessage);
        env.m_strSystemMessage.Empty();
        env.m_MsgBox.Show(text.GetText(), 0, 1, nullptr, nullptr);
      } else {
        break;
      }
      ++steps;
    }
    if (steps >= kMaxSteps) Runaway();
  } catch (...) {
    // A failing step ends the loop; the depth comes down below in every case.
    vx::LogCaught(u"CmClient::Run");
  }
  if (env.m_nMainLoopDepth > 0) --env.m_nMainLoopDepth;
}

bool CmClient::HasWork() {
  CmEnvironment& env = *m_pEnv;
  if (env.m_nMainLoopDepth > 0) return false;  // the running loop does the work
  if (env.m_nCommandByte || (env.m_ClientInput.GetLength() > 0 && ShownWaits())) return true;
  if (!ShownWaits() && (env.m_bDisplayOnlyFocus || env.m_nPendingAction != kActNone)) return true;
  if (!env.m_bAppActive) return env.m_ClientInput.GetLength() > 0;
  if (env.m_bSuspended) return !env.m_MsgBox.Busy();
  if (env.m_nEventDepth > 0) return false;
  if (env.m_ClientInput.GetLength() > 0) return true;
  const LONG refresh = env.ScreenState().Refresh();
  if (env.m_nDisplayMode != kModeForm) return (refresh & kRefreshResync) == kRefreshResync;
  return refresh != 0 || (env.m_strSystemMessage.NotEmpty() && env.m_MsgBox.CanShow());
}

bool CmClient::ShownWaits() const { return m_pEnv->m_nDisplayMode > kModeForm; }

bool CmClient::RunPendingAction(bool force) {
  CmEnvironment& env = *m_pEnv;
  if (!force && env.m_nMainLoopDepth > 0) return false;
  ++env.m_nMainLoopDepth;
  bool done = false;
  try {
    done = env.RunPendingAction();
  } catch (...) {
    // The action is spent either way; the loop goes on with the next step.
    vx::LogCaught(u"CmClient::RunPendingAction");
  }
  if (env.m_nMainLoopDepth > 0) --env.m_nMainLoopDepth;
  return done;
}

void CmClient::Runaway() {
  CmEnvironment& env = *m_pEnv;
  env.m_nPendingAction = kActNone;
  env.m_ClientInput.Empty();
  // The user hears of it first; the box waits for the answer.
  env.ShowMessage(u"Runaway logic condition detected!");
  m_ErrorInfo.Clear();
  m_ErrorInfo.source.SetText(env.m_strFormName.GetBuffer());
  CstrBuf text(u"Runaway logic condition detected, current prompt is ");
  text.AppendInt(env.m_nCurrentPrompt);
  m_ErrorInfo.AddDescription(text.GetBuffer());
  g_IPC.LogError(m_ErrorInfo);
  if (env.m_strFormName.Equals(u"VxLogin", false)) {
    env.ExitSession();
  } else {
    env.m_ClientInput.Empty();
    env.m_nPendingAction = kActCloseForm;
    env.m_bStop = true;
  }
}

// ---- Input ----------------------------------------------------------------------------------

void CmClient::HandleCommandByte() {
  CmEnvironment& env = *m_pEnv;
  switch (env.m_nCommandByte) {
    case kEscEndSession:  // the client is gone
      env.ExitSession();
      env.m_ClientInput.Empty();
      env.m_Host.SocketClosed();
      break;
    case kEscResend:  // the client lost its screen
      env.ScreenState().AskFreshScreen();
      env.m_ClientInput.Empty();
      break;
    default:
      break;
  }
  env.m_nCommandByte = 0;
}

bool CmClient::ClientAppliesOwnInput() const { return m_pEnv->ScreenState().LinkMode() != kLinkModeNone; }

void CmClient::DiscardInput() {
  m_pEnv->m_ClientInput.Empty();
  CountDiscard();
}

void CmClient::CountDiscard() {
  if (++m_nDiscards > kDiscardsBeforeRebuild) {
    m_nDiscards = 0;
    m_pEnv->ScreenState().AskResync();
  }
}

bool CmClient::Accepts(const CmInputRecord& rec) {
  CmEnvironment& env = *m_pEnv;
  BYTE mode = CmInputRecord::ModeOf(rec.code);
  if (mode != 0 && env.m_nDisplayMode != mode) return false;
  switch (CmInputRecord::CheckOf(rec.code)) {
    case CmInputRecord::kSequence:
      if (rec.sequence != env.ScreenState().Sequence()) {
        // A click may still come from the screen before, shortly after the last one.
        bool recentClick = rec.code == kReplyClick && m_bClicked && vx::ClockNow() - m_nLastClick <= kClickToleranceMs;
        if (!recentClick) return false;
      }
      break;
    case CmInputRecord::kCounter:
      if (rec.sequence != env.ShownCounter()) return false;
      break;
    case CmInputRecord::kNone:
      break;
  }
  // Prompt 0 is the form itself; a number past the last prompt names nothing.
  if (rec.hasPrompt && static_cast<LONG>(rec.prompt) >= env.m_nPromptCount) return false;
  return true;
}

void CmClient::DispatchInput() {
  CmEnvironment& env = *m_pEnv;
  CbyteBuf& in = env.m_ClientInput;
  in.SetReadPos(0);
  CmInputRecord rec;
  // A record cut short, claiming more than is there or of no known code cannot
  // be delimited: the queue behind it is not trusted either.
  CmScreenState& screen = env.ScreenState();
  const bool whole = rec.Read(in);
  screen.NoteLinkMode(rec.flag);
  if (!whole) {
    DiscardInput();
    return;
  }
  if (!Accepts(rec)) {
    // The form's input under a list or box waits for it to end. Any other
    // whole record that is stale or misplaced goes alone: what follows it is
    // delimited, and may be the answer a shown box waits for.
    const bool held = ShownWaits() && env.m_pHeldInput && env.m_pHeldInput->Hold(rec, in.GetBuffer(), in.GetReadPos());
    DropConsumed(in);
    if (!held) CountDiscard();
    return;
  }
  m_nDiscards = 0;
  if (rec.hasReply) screen.NoteReplyCounter(rec.reply);
  if (rec.code == kReplyClick || rec.code == kReplyItemClick) {
    m_bClicked = true;
    m_nLastClick = vx::ClockNow();
    m_ptClick = {rec.x, rec.y};
  }
  // Out of the queue before it acts: an event that waits for the client runs
  // the main loop, which must find the records behind it, not this one again.
  DropConsumed(in);
  Apply(rec);
  if (screen.Pending(kRefreshUpdate) && env.m_nDisplayMode == kModeForm) SendScreen();
}

void CmClient::DropRepeatedAnswers() {
  CmEnvironment& env = *m_pEnv;
  CbyteBuf& in = env.m_ClientInput;
  CmInputRecord rec;
  for (in.SetReadPos(0); in.Remaining() > 0; in.SetReadPos(0)) {
    if (!rec.Read(in) || CmInputRecord::CheckOf(rec.code) != CmInputRecord::kCounter || !Accepts(rec)) break;
    DropConsumed(in);
  }
  in.SetReadPos(0);
}

CmHeldInput::CmHeldInput(CmEnvironment& env)
    : m_env(env), m_pOuter(env.m_pHeldInput), m_nSequence(env.ScreenState().Sequence()) {
  env.m_pHeldInput = this;
  CbyteBuf& in = env.m_ClientInput;
  CbyteBuf kept;
  CmInputRecord rec;
  in.SetReadPos(0);
  while (in.Remaining() > 0) {
    const LONG start = in.GetReadPos();
    if (!rec.Read(in)) {
      // What cannot be delimited stays as it is, for the dispatcher to drop.
      kept.WriteRaw(in.GetBuffer() + start, in.GetLength() - start);
      break;
    }
    const BYTE* bytes = in.GetBuffer() + start;
    const LONG length = in.GetReadPos() - start;
    if (!Hold(rec, bytes, length)) kept.WriteRaw(bytes, length);
  }
  if (m_Held.GetLength() > 0) in.SetData(kept.GetBuffer(), kept.GetLength());
  in.SetReadPos(0);
}

bool CmHeldInput::Hold(const CmInputRecord& rec, const BYTE* bytes, LONG length) {
  if (CmInputRecord::CheckOf(rec.code) != CmInputRecord::kSequence || rec.sequence != m_nSequence) return false;
  if (rec.code != kReplyCommand && CmInputRecord::ModeOf(rec.code) != kModeForm) return false;
  m_Held.WriteRaw(bytes, length);
  return true;
}

CmHeldInput::~CmHeldInput() {
  // Lists and boxes end in the reverse order they were shown in.
  VX_INVARIANT(m_env.m_pHeldInput == this);
  m_env.m_pHeldInput = m_pOuter;
  // A session ended or a new form opened meanwhile: what they were for is gone.
  if (m_Held.GetLength() == 0 || !m_env.m_bAppActive || m_env.ScreenState().Sequence() != m_nSequence) return;
  CbyteBuf& in = m_env.m_ClientInput;
  m_Held.WriteRaw(in.GetBuffer(), in.GetLength());
  in.SetData(m_Held.GetBuffer(), m_Held.GetLength());
}

void CmClient::Apply(const CmInputRecord& rec) {
  CmEnvironment& env = *m_pEnv;
  switch (rec.code) {
    case kReplySessionAck: {  // the client asks for the settings record
      CbyteBuf out;
      out.WriteRawByte(kCmdSession);
      out.WriteRawByte(kSessionEnvProps);
      out.WriteString(GetEnvProps().GetBuffer());
      Send(out, true);
      break;
    }
    case kReplyScreenSize:  // the client's screen size
      if (!ClientAppliesOwnInput() && env.m_bHostSession) break;
      if (rec.width <= 0 || rec.height <= 0 || rec.width > 0x7FFF || rec.height > 0x7FFF) break;
      env.ApplyScreenSize(rec.width, rec.height);
      break;
    case kReplyValue:
      ApplyValue(rec);
      break;
    case kReplyClick:
    case kReplyItemClick:
      env.Click(rec.prompt, rec.row, true, rec.column);
      if (rec.flag1) {
        LONG enter = 0x1000D;
        env.ProcessKey(enter, false, false);
      }
      env.ScreenState().MarkChanged();
      break;
    case kReplyFocus:
      if (CmPrompt* p = PromptOf(rec))
        env.Click(rec.prompt, p->GetPropertyLong(PROP_LIST_ROWINDEX, 0, 0), true, -1);
      env.ScreenState().MarkChanged();
      break;
    case kReplyKey:
      if (rec.flag1) {
        // Key codes are 16 bits: a larger or negative number from the client names no key.
        if (rec.key >= 0 && rec.key <= 0xFFFF) {
          LONG key = rec.key + 0x10000;
          env.ProcessKey(key, rec.flag2, false);
        }
      } else {
        TypeChar(static_cast<WCHAR>(rec.key));
      }
      env.ScreenState().MarkChanged();
      break;
    case kReplyText:
      env.ProcessScan(rec.text.GetText());
      env.ScreenState().MarkChanged();
      break;
    case kReplyTypeAhead:
      for (const WCHAR* c = rec.text.GetText(); c && *c && !env.m_bStop; ++c) TypeChar(*c);
      env.ScreenState().MarkChanged();
      break;
    case kReplySelectionRange:
      if (CmPrompt* p = PromptOf(rec)) {
        p->SetSelection(rec.values[0], rec.values[1], rec.values[3], rec.values[3], false);
        ReplyWith(*p, PROP_TEXT_SELSTART, PROP_TEXT_SELEND);
      }
      break;
    case kReplySelection:
      if (CmPrompt* p = PromptOf(rec)) MoveRowWithEvents(env, *p, rec);
      // Read again: the event may have taken the form away.
      if (CmPrompt* p = PromptOf(rec)) ReplyWith(*p, PROP_LIST_ROWINDEX, PROP_LIST_COLINDEX);
      break;
    case kReplyCommand:
      ApplyCommand(rec.text.GetText());
      break;
    case kReplySelectRequest:
      if (CmPrompt* p = PromptOf(rec)) p->Select(rec.row, rec.column);
      env.ScreenState().MarkChanged();
      break;
    case kReplyActivate:
    case kReplyCheck:
      env.Click(rec.prompt, rec.row, false, -1);
      if (CmPrompt* p = PromptOf(rec)) {
        CmPropValue v;
        v.SetBool(rec.flag1);
        if (rec.code == kReplyActivate)
          p->SetProperty(PROP_COMBO_OPEN, 0, 0, v);
        else
          p->SetProperty(PROP_LIST_ROWEXPANDED, 0, rec.row + 1, v);
      }
      env.ScreenState().MarkChanged();
      break;
    case kReplyMsgBox:
      env.m_MsgBox.Answer(static_cast<SHORT>(rec.item), rec.key);
      break;
    case kReplyTerminalText:
      env.m_InputBox.SetAnswer(rec.text.GetText());
      break;
    case kReplyListEvent:
      // An answered list takes no more: its row neither moves nor is echoed.
      if (env.m_Menu.Done()) break;
      if (rec.key == 0) {
        env.m_Menu.ClickRow(static_cast<SHORT>(rec.item));
        CbyteBuf out;
        out.WriteRawByte(kCmdRowIndex);
        out.WriteShort(0);
        out.WriteShort(static_cast<SHORT>(rec.item));
        Send(out, false, ClientAppliesOwnInput());
      } else {
        env.m_Menu.Choose(static_cast<SHORT>(rec.item), rec.key);
      }
      break;
    case kReplyAccept:  // the search command, for the prompt that has the focus only
      if (rec.prompt == env.m_nCurrentPrompt) env.Search();
      break;
    case kReplySignature:  // a signature's strokes
      if (CmPrompt* p = PromptOf(rec)) {
        CbyteBuf bytes;
        bytes.SetData(rec.bytes.GetBuffer(), rec.bytes.GetLength());
        CmPropValue v;
        v.SetArray(bytes.ToSafeArray());
        p->SetProperty(PROP_SIGNATURE_DATA, 0, 0, v);
      }
      env.ScreenState().MarkChanged();
      break;
    case kReplyCellEvent:
      ApplyGridEdit(rec);
      break;
    case kReplyScrollPos:  // asks only whether the prompt exists, which taking the record answered
    default:
      break;
  }
}

bool CmClient::WriteOfferedAnswer(CbyteBuf& record) const {
  const CmEnvironment& env = *m_pEnv;
  record.Empty();
  if (!env.ClientSendsRecords() || !env.ShownIs(false)) return false;
  // The head as the client writes it: kind, its link mode, the counter of what it answers.
  auto head = [&](BYTE kind) {
    return record.WriteRawByte(kind) && record.WriteRawByte(env.ScreenState().LinkMode()) &&
           record.WriteRawByte(env.ShownCounter());
  };
  switch (env.m_nDisplayMode) {
    case kModeMessageBox:
      // The client's box answers with the button it highlights and the key of a choice.
      return head(kReplyMsgBox) &&
             record.WriteShort(env.m_MsgBox.Selected()) && record.WriteLong(vxkey::kCancel);
    case kModeList:
      return head(kReplyListEvent) &&
             record.WriteShort(std::max(env.m_Menu.Selection(), 0)) && record.WriteLong(13);
    case kModeInput:
      return head(kReplyTerminalText) &&
             record.WriteString(env.m_InputBox.Answer());
    default:
      return false;
  }
}

void CmClient::ApplyGridEdit(const CmInputRecord& rec) {
  auto* grid = dynamic_cast<CmPromptDataGrid*>(PromptOf(rec));
  if (!grid || grid->GetFieldType() != vxDataGrid || grid->IsEditing() == rec.flag1) return;
  // Only a cell the grid has: the client's numbers never grow it.
  CmListContent& cells = grid->Content();
  if (rec.row < 0 || rec.row >= cells.GetRowCount() || rec.column < 0 || rec.column >= cells.GetColumnCount()) return;
  // An end of edit only for the cell being edited: one for another cell is
  // an earlier end sent again, which would commit that cell once more and end
  // the edit under way, whose own end would then find nothing to end.
  if (!rec.flag1 && !grid->IsEditedCell(rec.row, rec.column)) return;
  grid->CellEditReported(rec.row, rec.column, rec.flag1);
}

void CmClient::TypeChar(WCHAR c) {
  CmEnvironment& env = *m_pEnv;
  // The focused prompt sees the character first (a combo box closes its drop-down on Escape).
  if (CmPrompt* p = env.PromptAt(0)) p->OnChar(c, 0);
  env.ProcessChar(c, 0);
}

void CmClient::RefreshPrompts() {
  if (!m_pEnv->m_pForms) return;
  for (LONG i = 0;; ++i) {
    CmPrompt* p = m_pEnv->m_pForms->GetPrompt(i);
    if (!p) break;
    p->ApplyFieldAnchors();
    p->ApplyLabelAnchors();
  }
}

CmPrompt* CmClient::PromptOf(const CmInputRecord& rec) {
  return m_pEnv->m_pForms ? m_pEnv->m_pForms->GetPrompt(rec.prompt) : nullptr;
}

void CmClient::ReplyWith(CmPrompt& prompt, int first, int second) {
  CbyteBuf out;
  prompt.WritePropertyUpdate(out, first, 0, 0);
  prompt.WritePropertyUpdate(out, second, 0, 0);
  Send(out, false, ClientAppliesOwnInput());
}

void CmClient::ApplyCommand(const WCHAR* command) {
  CmEnvironment& env = *m_pEnv;
  CstrBuf c(command ? command : u"");
  const bool form = env.m_nDisplayMode == kModeForm;
  if (form) {
    // The script hears the command first; what it does with its copy does not change the command.
    CstrBuf action(c.GetText());
    env.m_Events.OnMenu(action);
  }
  LONG key = 0;
  if (c.Equals(u"Submit", false)) {
    WCHAR enter = 13;
    env.ProcessChar(enter, 0);
  } else if (c.Equals(u"Clear", false) && form) {
    key = 0x1000C;
  } else if (c.Equals(u"Refresh", false)) {
    key = 0x1002A;
    env.ScreenState().AskResync();
    env.ScreenState().MarkChanged();
  } else if (c.Equals(u"Exit", false)) {
    key = 0x10003;
  } else if (c.Equals(u"Search", false) && form) {
    env.Search();
  } else if (c.Equals(u"Options", false) && form) {
    if (LONG options = env.OptionsPrompt()) {
      env.m_nTargetPrompt = options;
      env.m_nPendingAction = kActGoToPrompt;
    }
  }
  if (key) env.ProcessKey(key, false, false);
  env.ScreenState().MarkChanged();
}

void CmClient::ApplyValue(const CmInputRecord& rec) {
  CmPrompt* p = PromptOf(rec);
  if (!p) return;
  if (rec.kind & kValueKindText) {
    p->SetValue(rec.text.GetText(), false);
    p->SetSelection(rec.values[0], rec.values[1], rec.values[2], rec.values[3], false);
  } else if (rec.kind & kValueKindCell) {
    p->SetCellText(rec.text.GetText(), rec.row, rec.column);
    p->SetSelection(rec.values[0], rec.values[1], rec.values[2], rec.values[3], false);
  } else if (rec.kind & kValueKindSelection) {
    MoveRowWithEvents(*m_pEnv, *p, rec);
  } else if (rec.kind & kValueKindCheck) {
    // The client shows the box already: its Click runs, nothing is sent back.
    p->SetChecked(rec.flag1, false, true);
  } else if (rec.kind & kValueKindBytes) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    CstrBuf hex;
    for (LONG i = 0; i < rec.bytes.GetLength(); ++i) {
      BYTE b = rec.bytes.GetBuffer()[i];
      hex.AppendChar(kHex[b >> 4]);
      hex.AppendChar(kHex[b & 15]);
    }
    p->SetValue(hex.GetBuffer(), false);
  }
}

// ---- Screen packets ---------------------------------------------------------------------

void CmClient::WriteStateRecord(CbyteBuf& out) {
  CmEnvironment& env = *m_pEnv;
  out.WriteRawByte(kCmdSession);
  out.WriteRawByte(kSessionState);
  out.WriteBool(env.m_bClientActive && env.m_bHostSession);
  out.WriteRawByte(env.ScreenState().Sequence());
  out.WriteShort(env.ScreenState().ReplyCounter());
}

void CmClient::WriteSessionRecords(CbyteBuf& out) {
  CmEnvironment& env = *m_pEnv;
  WriteStateRecord(out);
  out.WriteRawByte(kCmdSession);
  out.WriteRawByte(kSessionTheme);
  out.WriteString(env.m_strThemeText.GetBuffer());
  const struct {
    SessionCommand sub;
    const CstrBuf& text;
  } texts[] = {{kSessionUser, env.m_strUserId}, {kSessionMenu, env.m_strMenuName}, {kSessionForm, env.m_strFormName}};
  for (const auto& t : texts) {
    out.WriteRawByte(kCmdSession);
    out.WriteRawByte(t.sub);
    out.WriteString(t.text.GetText());
  }
  out.WriteRawByte(kCmdSession);
  out.WriteRawByte(kSessionScanChars);
  out.WriteRawByte(m_nSeparator[0]);
  out.WriteRawByte(m_nSeparator[1]);
}

void CmClient::SendScreen(bool debugOnly) {
  CmEnvironment& env = *m_pEnv;
  if (!env.m_bAppInitialised || !env.m_bAppActive) return;
  CmScreenState& screen = env.ScreenState();
  const LONG refresh = screen.Refresh();
  // A packet of its own: the OnRefresh procedure may show a box, which sends a
  // screen first. The outermost packet is built in the link's kept buffer, so
  // that a packet grows no block of its own.
  CbyteBuf own;
  const bool nested = m_bPacketInUse;
  CbyteBuf& packet = nested ? own : m_PacketBuf;
  // Handed back however the packet ends (a step that fails throws to the loop).
  struct HandBack {
    CmClient& link;
    bool nested;
    ~HandBack() {
      if (nested) return;
      link.m_PacketBuf.Empty();
      link.m_bPacketInUse = false;
    }
  } handBack{*this, nested};
  m_bPacketInUse = true;
  packet.Empty();
  WritePacket(packet, refresh, debugOnly);
}

void CmClient::WritePacket(CbyteBuf& packet, LONG refresh, bool debugOnly) {
  CmEnvironment& env = *m_pEnv;
  if (IsTerminalClient(env.m_nClientKind)) return WriteTerminalPacket(packet, refresh, debugOnly);
  CmScreenState& screen = env.ScreenState();
  if (refresh & kRefreshSession) {
    WriteSessionRecords(packet);
    if (refresh & kRefreshRebuild) screen.DiscardClientScreen();
  }
  if (refresh & kRefreshRebuild) WriteBuildRecord(packet, env.m_strFormName.GetBuffer(), env.m_nPromptCount);
  if (env.m_pForms) env.m_pForms->WritePrompts(packet, (refresh & kRefreshRebuild) != 0);
  LONG marksOfRefresh = 0;
  if (refresh & (kRefreshRebuild | kRefreshEnd)) {
    packet.WriteRawByte(kCmdScreenEnd);
    marksOfRefresh = ScreenCompleted(refresh, debugOnly);
  }
  // The Screen object's text output, then the menu strip's commands.
  screen.TakeScreenOutput(packet);
  // A rebuilt screen with its session settings gets the strip the script
  // built, not the application's default: the strip object writes it.
  if (((refresh & kRefreshRebuild) && (refresh & kRefreshSession)) || debugOnly)
    env.CallExtension(kExtMenuStrip, u"Refresh");
  screen.TakeMenuStripOutput(packet);
  if (env.m_nDisplayMode == kModeForm) {
    WriteFocusRecord(packet, ClientAppliesOwnInput() ? kLinkModeLocal : kLinkModeNone, screen.ReplyCounter(),
                     env.m_nCurrentPrompt);
    screen.ScreenSent();
    screen.KeepMarks(marksOfRefresh);
  }
  Send(packet, false, debugOnly);
}

// The form hears of its complete screen, and what its procedure writes to the
// Screen object goes out with this packet; what else it changes goes with the
// next one.
LONG CmClient::ScreenCompleted(LONG refresh, bool debugOnly) {
  if (debugOnly) return 0;
  m_pEnv->m_Events.OnRefresh();
  return m_pEnv->ScreenState().Refresh() & ~refresh;
}

// The form and its prompts are drawn (all of it on a rebuild or a full
// refresh, onto a cleared screen; else what changed), then the Screen
// object's text, in the envelope the pick list and the boxes use. The menu
// strip and the focus record are a graphic client's. A pick list or box
// about to show draws itself after this (the input box over the form); the
// form is drawn whole again when it comes back.
void CmClient::WriteTerminalPacket(CbyteBuf& packet, LONG refresh, bool debugOnly) {
  CmEnvironment& env = *m_pEnv;
  CmScreenState& screen = env.ScreenState();
  const bool full = (refresh & (kRefreshRebuild | kRefreshEnd)) != 0;
  CmTermWriter writer(env.m_pForms ? &env.m_pForms->Screen() : nullptr, &packet);
  if (full) writer.ClearScreen();
  if (env.m_pForms) env.m_pForms->DrawPrompts(writer, full);
  const LONG marksOfRefresh = full ? ScreenCompleted(refresh, debugOnly) : 0;
  screen.TakeScreenOutput(packet);
  if (env.m_nDisplayMode == kModeForm) {
    screen.ScreenSent();
    screen.KeepMarks(marksOfRefresh);
  }
  Send(packet, false, debugOnly);
}

void CmClient::Send(CbyteBuf& buffer, bool noDebugCopy, bool noClient, LONG channel) {
  if (buffer.GetLength() == 0) return;
  CmEnvironment& env = *m_pEnv;
  if (channel != kChanScreen) {
    env.m_Host.EchoData(channel, buffer.GetBuffer(), buffer.GetLength(), 0, noClient, noDebugCopy);
    buffer.Empty();
    return;
  }
  m_SendBuf.Empty();
  CmScreenState& screen = env.ScreenState();
  WritePacketHead(m_SendBuf, screen.FullRefresh(), screen.Sequence());
  m_SendBuf.AddBuf(buffer);
  buffer.Empty();
  env.m_Host.EchoData(kChanScreen, m_SendBuf.GetBuffer(), m_SendBuf.GetLength(), 0, noClient, noDebugCopy);
  screen.PacketSent();
}

void CmClient::SendRaw(CbyteBuf& buffer) {
  if (buffer.GetLength() == 0) return;
  m_pEnv->m_Host.EchoData(kChanScreen, buffer.GetBuffer(), buffer.GetLength(), 1);
  buffer.Empty();
}

void CmClient::SendText(const WCHAR* text) {
  CbyteBuf rec;
  rec.WriteRawByte(kCmdSession);
  rec.WriteRawByte(kSessionKeyboard);
  rec.WriteString(text);
  SendRaw(rec);
}

void CmClient::SendBreak() { m_pEnv->SendEndOfSession(); }

// ---- Separators -----------------------------------------------------------------------------

BYTE CmClient::SeparatorFrom(const WCHAR* text) {
  CstrBuf t(text ? text : u"");
  if (t.IsEmpty()) return 0;
  LONG value = 0;
  if (t.Contains(u"\\n", 0, true)) {
    value = 10;
  } else if (t.Contains(u"\\r", 0, true)) {
    value = 13;
  } else if (t.Contains(u"\\t", 0, true)) {
    value = 9;
  } else if (t.Contains(u"\\x", 0, true)) {
    for (const WCHAR* p = t.GetBuffer() + (t.GetLength() > 2 ? 2 : t.GetLength()); *p; ++p) {
      BYTE d = CstrBuf::HexDigit(*p);
      if (d == 0xFF) break;
      value = value * 16 + d;
    }
  } else if (t.HasChar(u'\\')) {
    for (const WCHAR* p = t.GetBuffer() + 1; *p >= u'0' && *p <= u'9'; ++p) value = value * 10 + (*p - u'0');
  }
  // A rule that found no number leaves the first character to decide.
  if (value == 0) value = t.GetBuffer()[0];
  return static_cast<BYTE>(value);
}

void CmClient::LoadSeparator() {
  CstrBuf text;
  EnvProp(33, text);
  m_nSeparator[0] = SeparatorFrom(text.GetBuffer());
  EnvProp(34, text);
  m_nSeparator[1] = SeparatorFrom(text.GetBuffer());
}
