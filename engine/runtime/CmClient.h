// The client link: the runtime's partner of one client. Its main loop runs the
// application in bounded steps once per runtime step of the engine window
// (at most 200 rounds without client input, else the logic is a runaway),
// takes the client's input records from the environment's queue and sends
// the screen changes back as screen packets on channel 0.
//
// Every record is named and laid out in interfaces/ScreenWire.h. Screen packet:
// the packet head, then in this order the session records (state, theme,
// user, menu, form, scan characters), the build record, the prompts' records,
// the screen end, text output, menu strip and the focus record. What goes in
// is the environment's screen state (CmScreenState): the link reads its marks
// and queues and clears them once the packet is out.
#pragma once

#include <cstdint>

#include "common/CbyteBuf.h"
#include "common/CmIPC.h"
#include "common/CstrBuf.h"
#include "engine/runtime/CmInputRecord.h"
#include "net/CioIpWatch.h"
#include "platform/base/WinTypes.h"

class CmEnvironment;
class CmPrompt;

class CmClient {
 public:
  static constexpr int kMaxSteps = 200;
  // Consecutive stale records after which the whole screen is sent again.
  static constexpr int kDiscardsBeforeRebuild = 2;
  // A click of the screen before is still taken this long after the last one.
  static constexpr uint64_t kClickToleranceMs = 1250;

  // The address watch tells the environment's engine window.
  explicit CmClient(CmEnvironment* env);
  virtual ~CmClient() = default;
  CmClient(const CmClient&) = delete;
  CmClient& operator=(const CmClient&) = delete;

  // One run of the main loop; a run never starts inside another one unless forced.
  void Run(bool force = false);
  // True when a run of the main loop would do something now: the engine's
  // tick need only come while this holds (it reads what Run reads first).
  bool HasWork();
  // Milliseconds until the main loop's address check is due, at least 1; 0
  // while a run is active (its own steps come first) or with no window to tell.
  UINT WatchDueIn() const;
  // A pick list, input box or message box is shown: its modal wait runs the
  // loop, which then takes only input (the answer) and leaves actions pending.
  bool ShownWaits() const;
  // The pending-action step: performs the environment's pending action.
  bool RunPendingAction(bool force = false);

  // ---- Screen packets ----
  // Builds one packet from the current state and sends it (only to the
  // debugging link with debugOnly).
  void SendScreen(bool debugOnly = false);
  // Channel 0: the three header bytes in front; other channels: the bytes as
  // they are. The caller's buffer is emptied; nothing for an empty one.
  void Send(CbyteBuf& buffer, bool noDebugCopy = false, bool noClient = false, LONG channel = 0);
  // Bytes on channel 0 without the header.
  void SendRaw(CbyteBuf& buffer);
  // A keyboard text record (session record kSessionKeyboard), raw.
  void SendText(const WCHAR* text);
  // The end-of-session escape, raw.
  void SendBreak();
  // Every prompt of the form, from prompt 0 on, applies its field anchors,
  // then its label anchors (the screen's size changed).
  void RefreshPrompts();
  // The six session records.
  void WriteSessionRecords(CbyteBuf& out);
  // The first of them, the session's state; also what a graphic client is
  // sent when it becomes active or inactive.
  void WriteStateRecord(CbyteBuf& out);
  // The reply record a client sends when its user takes what the list or box
  // shown offers: the entry selected, the button chosen by default, the text
  // typed so far. False when nothing shown waits for an answer, or when this
  // client's input does not come as reply records.
  bool WriteOfferedAnswer(CbyteBuf& record) const;
  void ShowMenuStrip(bool shown) { m_bStripShown = shown; }
  bool MenuStripShown() const { return m_bStripShown; }
  // Where the client reported its last click (Device.ClickCoordinates).
  POINT LastClick() const { return m_ptClick; }

  // ---- Separators ----
  // The two separator characters from EnvProps groups 33 and 34.
  void LoadSeparator();
  // One separator from its settings text ("\n", "\r", "\t", "\x1F", "\124", or the first character).
  static BYTE SeparatorFrom(const WCHAR* text);
  BYTE Separator(int n) const { return m_nSeparator[n & 1]; }

  // ---- Input ----
  // Acts on the command byte the client sent outside its records.
  void HandleCommandByte();
  // Drops the whole client-input queue (its head cannot be delimited) and
  // counts it as a discard.
  void DiscardInput();
  // Counts a dropped record: the third in a row brings a full rebuild with the
  // session records.
  void CountDiscard();
  int DiscardCount() const { return m_nDiscards; }
  // Byte 2 of the client's last record is its link mode: a client that sets
  // it applies its own input to its controls, so the immediate echoes of a
  // selection (records 6, 7 and 20) go only to the debugging link, and its
  // screen sizes count even while a host session is active. The one place
  // that reads the byte's meaning.
  bool ClientAppliesOwnInput() const;

 private:
  // Reads one record from the client-input queue and runs its handler.
  void DispatchInput();
  // The list or box shown is answered: answers to it queued behind the one
  // that ended it (sent twice, or a row reported as the list closed) go,
  // and nothing else is taken from the queue until it has ended.
  void DropRepeatedAnswers();
  // The record's display mode, sequence or counter, and prompt fit the screen.
  bool Accepts(const CmInputRecord& rec);
  void Apply(const CmInputRecord& rec);
  // kReplyValue: a value, cell text, row and column, checked state or bytes for a prompt.
  void ApplyValue(const CmInputRecord& rec);
  // kReplyCellEvent: a data grid's cell committed and its edit mode changed.
  void ApplyGridEdit(const CmInputRecord& rec);
  // kReplyCommand: OnMenu, then Submit, Clear, Refresh, Exit, Search and Options.
  void ApplyCommand(const WCHAR* command);
  // A character the client typed: the current prompt's character hook, then the environment.
  void TypeChar(WCHAR c);
  // The record's prompt of the current form, or null.
  CmPrompt* PromptOf(const CmInputRecord& rec);
  // The immediate answer of a selection: the two properties' updates.
  void ReplyWith(CmPrompt& prompt, int first, int second);
  // Step 4 of the loop: a runaway is reported and the form closed, or the
  // session ended on the login form.
  void Runaway();
  // The packet of SendScreen, from the refresh marks it was asked with.
  void WritePacket(CbyteBuf& packet, LONG refresh, bool debugOnly);
  // The same for a character terminal, which is drawn, not described.
  void WriteTerminalPacket(CbyteBuf& packet, LONG refresh, bool debugOnly);
  // A complete screen is on the client: the form's OnRefresh runs (not for a
  // debugging copy); the marks its procedure set, for the next packet.
  LONG ScreenCompleted(LONG refresh, bool debugOnly);

  CmEnvironment* m_pEnv;
  // The device's address table, looked at once a second from the main loop:
  // gaining or losing a network reaches the application's InRange and
  // OutOfRange through the engine window's message.
  CioIpWatch m_IpWatch;
  BYTE m_nSeparator[2] = {0, 0};
  int m_nDiscards = 0;
  bool m_bClicked = false;
  bool m_bStripShown = false;
  uint64_t m_nLastClick = 0;
  POINT m_ptClick = {0, 0};
  CbyteBuf m_SendBuf;
  CbyteBuf m_PacketBuf;
  bool m_bPacketInUse = false;
  CmErrorInfo m_ErrorInfo;
};

// What the user sent the form before a list or box was shown (a scan, a key,
// characters, a field's value, a grid's edit, a command of the client's
// command bar) is the form's, not an answer: while the list or box waits the
// form's records of its screen are set aside, in their order, both those
// already queued and those that come meanwhile, so that the dispatcher looks
// past them for the answer. Once it has ended they are put back in front of
// what is still queued, unless a new form or the session's end came first. A
// command sent after it was shown is the list's or box's. Boxes shown over one
// another each keep their own; what an inner one puts back the outer one's
// wait sets aside again behind its own.
class CmHeldInput {
 public:
  explicit CmHeldInput(CmEnvironment& env);
  ~CmHeldInput();
  CmHeldInput(const CmHeldInput&) = delete;
  CmHeldInput& operator=(const CmHeldInput&) = delete;

  // Sets the record aside when it is the form's input for the screen shown
  // under the list or box; `bytes` are the record as it was queued.
  bool Hold(const CmInputRecord& rec, const BYTE* bytes, LONG length);

 private:
  CmEnvironment& m_env;
  CmHeldInput* m_pOuter;  // the list or box under this one, whose wait resumes after it
  BYTE m_nSequence;       // the screen they were sent for
  CbyteBuf m_Held;
};
